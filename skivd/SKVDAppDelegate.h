// Program start-up: the application, its delegate that requests and collects
// the two scenes, builds the two windows and streams, and creates the pointer
// controller.
#pragma once
#include <memory>

#include "Inputhub/Inputhub.h"
#include "Panewerk/Application.h"
#include "SKVDPointerController.h"
#include "SKVDPointerEventStream.h"
#include "SKVDSystemPointerRootViewController.h"

extern const char* const kSKVDSystemPointerSceneIdentifier;
extern const char* const kSKVDPointerRenderingSceneIdentifier;
enum { SKVDExitStatusPortalSceneRefused = 70 };

// Passes its work on to the delegate. sendEvent and workspaceDidCreateScene look the delegate up
// by cast on each call, so one of another type receives nothing from them.
class SKVDApplication : public ZvApplication {
 public:
  bool _isSystemUIService() const override { return true; }
  // Names the rendering scene; the portal scene is the one the delegate requests at launch.
  std::string _systemUIServiceIdentifier() const override { return kSKVDPointerRenderingSceneIdentifier; }
  ZvMutableApplicationSceneClientSettings _systemUIServiceClientSettings() const override { return {-1000.0}; }
  void sendEvent(const ZvEvent& event) override;
  void workspaceDidCreateScene(const QsmSceneRef& scene) override;
};

// Created through make() alone, as the constructor is private. The weak_from_this() calls rely on
// a shared_ptr owning the object.
class SKVDAppDelegate : public ZvApplicationDelegate,
                        public QsmSceneDelegate,
                        public std::enable_shared_from_this<SKVDAppDelegate> {
 public:
  static std::shared_ptr<SKVDAppDelegate> make();
  bool applicationDidFinishLaunchingWithOptions(ZvApplication& app) override;
  void applicationDidCreateQsmScene(const QsmSceneRef& scene);
  void handleEvent(const ZvEvent& event);
  void sceneDidUpdateWithDiff(QsmScene& scene, std::function<void(int)> completion) override;
  void sceneDidReceiveActions(QsmScene&) override {}
  void _setEventFetchThreadPriorityWhenPossible();

  bool didFinishSceneCreation() const { return didFinishSceneCreation_; }
  // Null until both scenes have arrived and the commit handler added by the window build has run.
  const std::shared_ptr<SKVDPointerController>& pointerController() const { return pointerController_; }
  const std::shared_ptr<SKVDPointerEventStreamController>& pointerEventStreamController() const {
    return pointerEventStreamController_;
  }
  // Null, like the system pointer window and the touch stream, until the second of the two scenes
  // arrives.
  const std::shared_ptr<SKVDSecurePassthroughWindow>& pointerRenderingWindow() const { return pointerRenderingWindow_; }
  const std::shared_ptr<SKVDSecurePassthroughWindow>& systemPointerWindow() const { return systemPointerWindow_; }
  const std::shared_ptr<HvwTouchStream>& touchStream() const { return touchStream_; }
  // Goes to 1 with the window build and stays there, as didFinishSceneCreation_ lets the build run
  // only once.
  int windowBuilds = 0;
  // Counts every try, the failed ones included.
  int eventFetchPriorityAttempts = 0;

 private:
  SKVDAppDelegate() = default;
  void _skivServiceDidFinishSceneCreation();
  bool didFinishSceneCreation_ = false;
  std::shared_ptr<SKVDPointerController> pointerController_;
  std::shared_ptr<SKVDPointerEventStreamController> pointerEventStreamController_;
  HvwAssertionRef pointerEventStream_;
  std::shared_ptr<HvwTouchStream> touchStream_;
  std::shared_ptr<SKVDSecurePassthroughWindow> pointerRenderingWindow_, systemPointerWindow_;
  // Each slot is filled once and then kept; a second scene with the same identifier is turned
  // away.
  std::shared_ptr<ZvWindowScene> portalWindowScene_, renderingWindowScene_;
};

// The program entry: user directory suffix, priorities, application main.
int SKVDMain(int argc, char** argv, const std::function<int(ZvApplication&)>& runLoop);
