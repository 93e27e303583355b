// Morphs one pointer outline into another: both outlines drawn additively,
// blurred, then cut by an alpha threshold, driven by one sprung progress value.
#pragma once
#include <memory>
#include <mutex>
#include <optional>

#include "Layerwerk/Keyframe.h"
#include "Panewerk/View.h"
#include "SKVDPointerSettings.h"

class SKVDShapeView : public ZvView {
 public:
  static std::shared_ptr<SKVDShapeView> make();
  LmLayer& shapeLayer() const { return layer(); }
  std::optional<ZvColor> fillColor() const;
  std::optional<ZvBezierPath> path() const;
  void setPath(const std::optional<ZvBezierPath>& p);

 protected:
  SKVDShapeView() : ZvView(ZvLayerClass::Shape) {}
};

class _SKVDPointerShapeMorphingAnimationProxy : public LmValueSink {
 public:
  void setValueForKeyPath(const std::string& keyPath, const std::optional<LmValue>& v) override;
  std::optional<LmValue> valueForKeyPath(const std::string& keyPath) const;
  void reset() { storage_.clear(); }

 private:
  std::map<std::string, LmValue> storage_;
};

// The intermediate rectangle and the affine maps of a morph.
struct SKVDMorphGeometry {
  static TrRect intermediateRect(const TrRect& O, const TrRect& N);
  // Carries A onto B (about the origin); a degenerate axis of A is only moved, not scaled.
  static LmTransform3D map(const TrRect& A, const TrRect& B);
  // Places the unit disc view over R.
  static LmTransform3D disc(const TrRect& R);
  static std::vector<LmKeyframeAnimation> timelines(const TrRect& O, const TrRect& N);
  // Pixel size and row stride of the bitmap that captures rectangle S (rows aligned to 1024 bytes).
  static bool surfaceLayout(const TrRect& S, uint64_t* width, uint64_t* height, uint64_t* bytesPerRow);
};

class SKVDPointerShapeMorphingView : public ZvView {
 public:
  static std::shared_ptr<SKVDPointerShapeMorphingView> make(const TrRect& frame = TrRect());
  ~SKVDPointerShapeMorphingView() override;
  void setPath(const ZvBezierPath& path, bool animated, std::function<void(bool finished)> completion);
  const std::optional<ZvBezierPath>& path() const { return path_; }
  void _resetToStableStateWithPath(const ZvBezierPath& path);
  bool isMorphing() const { return animatableProperty_ != nullptr; }
  double progressPresentationValue() const {
    return animatableProperty_ ? animatableProperty_->presentationValue() : 1.0;
  }

  // Views (read by tests and by the pointer shape view).
  ZvViewRef animationCircleView, animationContainerView, animationSnapshotView, containerView, filteredView;
  std::shared_ptr<SKVDShapeView> animationShapeView, shapeView;
  std::shared_ptr<Pixshare> lastSnapshot;  // the bitmap of the last interruption
  uint64_t animationGenerationID() {
    std::lock_guard<std::mutex> g(lock_);
    return animationGenerationID_;
  }
  const ZvFloatPropertyRef& animatableProperty() const { return animatableProperty_; }
  // Shows the running morph at a chosen progress (what a frame at that progress presents).
  void presentProgress(double t) {
    if (timelines_) applyPresentation(*timelines_, t);
  }

 protected:
  SKVDPointerShapeMorphingView() : ZvView(ZvLayerClass::Plain) {}

 private:
  void build();
  void applyModel(const std::vector<LmKeyframeAnimation>& tl, double t, bool forcing);
  void applyPresentation(const std::vector<LmKeyframeAnimation>& tl, double t);
  ZvView* targetFor(size_t index) const;
  std::shared_ptr<Pixshare> snapshot(const TrRect& S);

  ZvFloatPropertyRef animatableProperty_;
  std::shared_ptr<ZvViewFloatAnimatableProperty::Transformer> transformer_;
  uint64_t animationGenerationID_ = 0;
  std::mutex lock_;
  std::shared_ptr<SKVDPointerSettings> settings_;
  std::optional<ZvBezierPath> path_;
  std::shared_ptr<std::vector<LmKeyframeAnimation>> timelines_;
};
