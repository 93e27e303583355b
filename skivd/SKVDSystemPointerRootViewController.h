// The system pointer window's root view controller (a portal onto the drawn
// pointer plus a luminance probe that follows it) and the window class of both
// of the daemon's windows.
#pragma once
#include <functional>
#include <memory>

#include "Panewerk/View.h"
#include "SkivServices/Types.h"

// Gives the daemon a window that declines focus and key status, and a controller that fills such a
// window with the pointer's image. Other code can drive the controller through the small rendering
// interface, which takes the portal source, the sampling switch and the handler for brightness
// changes. Window and controller are both created through make(), as their constructors are
// protected.
class SKVDSecurePassthroughWindow : public ZvWindow {
 public:
  static std::shared_ptr<SKVDSecurePassthroughWindow> make(const std::shared_ptr<ZvWindowScene>& scene);
  bool _isSecure() const override { return true; }
  bool _isSystemWindow() const override { return true; }
  bool _supportsFocus() const override { return false; }
  bool canBecomeFocused() const override { return false; }
  bool _canBecomeKeyWindow() const override { return false; }

 protected:
  explicit SKVDSecurePassthroughWindow(const std::shared_ptr<ZvWindowScene>& s) : ZvWindow(s) {}
};

// Lets a caller hand over sources and receive brightness levels without depending on the view
// controller or its views.
class SKVDSystemPointerPortalRendering {
 public:
  virtual ~SKVDSystemPointerPortalRendering() = default;
  virtual void setSystemPointerPortalSourceCollection(const SqPortalCollectionRef& c) = 0;
  virtual void setSamplingLuma(bool on, uint64_t seedLevel) = 0;
  virtual void setLumaChangedHandlerBlock(std::function<void(uint64_t)> block) = 0;
};

class SKVDSystemPointerRootViewController : public ZvViewController,
                                            public _ZvLumaTrackingBackdropViewDelegate,
                                            public SKVDSystemPointerPortalRendering {
 public:
  static std::shared_ptr<SKVDSystemPointerRootViewController> make();
  void viewDidLoad() override;
  bool _canShowWhileLocked() const override { return true; }
  void setSystemPointerPortalSourceCollection(const SqPortalCollectionRef& c) override;
  void setSamplingLuma(bool on, uint64_t seedLevel) override;
  // Holds one handler: a new block replaces the old one, and an empty function stops the
  // notifications. Whatever the block captures stays alive until then.
  void setLumaChangedHandlerBlock(std::function<void(uint64_t)> block) override {
    lumaChangedHandlerBlock_ = std::move(block);
  }
  void backgroundLumaViewDidTransitionToLevel(_ZvLumaTrackingBackdropView& view, uint64_t level) override;
  void _addMatchMoveAnimationFromSource(const std::optional<SqMatchMoveSource>& source, ZvView& view);

  // Returns the controller's own copy, so its address differs from that of the collection passed
  // in. Null when no source is set.
  const SqPortalCollectionRef& systemPointerPortalSourceCollection() const {
    return systemPointerPortalSourceCollection_;
  }
  bool isSampling() const { return sampling_; }
  // Both views are null until viewDidLoad has run, so test them before use.
  std::shared_ptr<_ZvLumaTrackingBackdropView> pointerLumaMeasurementView;
  std::shared_ptr<_ZvPortalView> systemPointerPortalView;
  int portalRebuilds = 0;
  int matchMoveRebuilds = 0;

 protected:
  SKVDSystemPointerRootViewController() = default;

 private:
  std::function<void(uint64_t)> lumaChangedHandlerBlock_;
  bool sampling_ = false;
  SqPortalCollectionRef systemPointerPortalSourceCollection_;
};
