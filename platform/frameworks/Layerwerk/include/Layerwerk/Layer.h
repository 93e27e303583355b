// Compositor layers. Numeric properties live in one key-value store so that any
// of them (filter inputs included) can be set, animated and read back by key
// path: "position", "position.x", "opacity", "transform", "cornerRadius",
// "filters.<filter name>.<input>" ...
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Drawwerk/Geometry.h"
#include "Layerwerk/Transform3D.h"

class Pixshare;
using LmValue = std::vector<double>;

extern const char* const kLmFilterGaussianBlur;
extern const char* const kLmFilterColorMatrix;
extern const char* const kLmFilterAlphaThreshold;
extern const char* const kLmFilterColorInvert;
extern const char* const kLmFilterOpacityPair;
extern const char* const kLmFilterPlusL;
extern const char* const kLmCornerCurveCircular;
extern const char* const kLmCornerCurveContinuous;
extern const char* const kLmFillRuleNonZero;
extern const char* const kLmFillRuleEvenOdd;
extern const char* const kLmLineCapRound;
extern const char* const kLmFillModeBoth;

struct LmColorMatrix {  // 4 rows of 5: r, g, b, a, offset
  float m[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
};

struct LmFilter {
  std::string type;
  std::string name;
  bool accessibility = false;
  std::map<std::string, LmValue> inputs;
  static LmFilter filterWithType(const std::string& type);
};

struct LmMatchMoveAnimation {
  uint32_t sourceContextId = 0;
  uint64_t sourceLayerRenderId = 0;
  std::string fillMode;
  bool removedOnCompletion = true;
  double duration = 0;
  bool usesNormalizedCoordinates = false;
  std::vector<TrPoint> sourcePoints;
};

class LmLayer : public std::enable_shared_from_this<LmLayer> {
 public:
  static std::shared_ptr<LmLayer> layer();
  virtual ~LmLayer();

  // Generic numeric properties by key path.
  LmValue valueForKeyPath(const std::string& key) const;
  void setValueForKeyPath(const std::string& key, const LmValue& v);
  // What is on screen now: a running animation, a presentation override, or the model.
  LmValue presentationValueForKeyPath(const std::string& key) const;
  void setPresentationValue(const std::string& key, const LmValue& v);
  void clearPresentationValue(const std::string& key);
  bool hasPresentation() const;

  // Custom (non-numeric) keys.
  void setStringForKey(const std::string& key, const std::string& v);
  std::string stringForKey(const std::string& key) const;

  TrPoint position() const;
  void setPosition(TrPoint p);
  TrRect bounds() const;
  void setBounds(const TrRect& r);
  double opacity() const;
  void setOpacity(double o);
  LmTransform3D transform() const;
  void setTransform(const LmTransform3D& t);
  double cornerRadius() const;
  void setCornerRadius(double r);
  double borderWidth() const;
  void setBorderWidth(double w);
  LmValue backgroundColor() const { return valueForKeyPath("backgroundColor"); }
  void setBackgroundColor(const LmValue& rgba) { setValueForKeyPath("backgroundColor", rgba); }
  LmValue borderColor() const { return valueForKeyPath("borderColor"); }
  void setBorderColor(const LmValue& rgba) { setValueForKeyPath("borderColor", rgba); }
  bool isHidden() const;
  void setHidden(bool h);

  std::string cornerCurve = kLmCornerCurveCircular;
  std::string compositingFilter;
  bool isBackdrop = false;
  bool allowsInPlaceFiltering = false;
  bool allowsGroupBlending = true;
  bool allowsHitTesting = true;
  static double cornerCurveExpansionFactor(const std::string& curve);

  // Filters.
  const std::vector<LmFilter>& filters() const { return filters_; }
  void setFilters(const std::vector<LmFilter>& f);
  LmFilter* filterNamed(const std::string& name);
  const LmFilter* filterNamed(const std::string& name) const;

  // Shape-layer content (also used by plain layers when set).
  std::optional<TrPath> path;
  std::string fillRule = kLmFillRuleNonZero;
  LmValue fillColor = {0, 0, 0, 1};
  bool hasFillColor = true;
  std::string lineCap;
  bool isShapeLayer = false;

  // Bitmap contents.
  std::shared_ptr<Pixshare> contents;

  // Portal: shows another layer (by context and render id) in place.
  bool isPortal = false;
  uint32_t portalSourceContextId = 0;
  uint64_t portalSourceLayerRenderId = 0;
  std::weak_ptr<LmLayer> portalSourceLayer;  // in-process shortcut
  bool matchesAlpha = false, matchesTransform = false, matchesPosition = false, hidesSourceView = false;

  // Animations keyed by name (match-move only).
  std::map<std::string, LmMatchMoveAnimation> animations;
  void addAnimation(const LmMatchMoveAnimation& a, const std::string& key) { animations[key] = a; }
  void removeAnimationForKey(const std::string& key) { animations.erase(key); }

  // Tree.
  std::shared_ptr<LmLayer> mask;
  const std::vector<std::shared_ptr<LmLayer>>& sublayers() const { return sublayers_; }
  void addSublayer(const std::shared_ptr<LmLayer>& l);
  void insertSublayer(const std::shared_ptr<LmLayer>& l, size_t index);
  void removeFromSuperlayer();
  std::shared_ptr<LmLayer> superlayer() const { return superlayer_.lock(); }

  // Identity in the render server.
  uint64_t renderId() const { return renderId_; }
  uint32_t contextId() const;  // of the root layer's context (0 when not in a window)
  void setRootContextId(uint32_t id) { rootContextId_ = id; }
  static std::shared_ptr<LmLayer> layerForRenderId(uint64_t id);
  static std::shared_ptr<LmLayer> rootLayerForContextId(uint32_t id);
  static void registerContext(uint32_t id, const std::shared_ptr<LmLayer>& root);

  // Geometry helpers (presentation): transform from this layer's coordinates
  // to its superlayer's, about the anchor point (the bounds' centre).
  LmTransform3D presentationTransformToSuperlayer() const;
  LmTransform3D presentationTransformToRoot() const;

 protected:
  LmLayer();

 private:
  std::map<std::string, LmValue> values_;
  std::map<std::string, LmValue> presentation_;
  std::map<std::string, std::string> strings_;
  std::vector<LmFilter> filters_;
  std::vector<std::shared_ptr<LmLayer>> sublayers_;
  std::weak_ptr<LmLayer> superlayer_;
  uint64_t renderId_;
  uint32_t rootContextId_ = 0;
};
using LmLayerRef = std::shared_ptr<LmLayer>;

uint64_t LmLayerGetRenderId(const LmLayer& l);

// Commit callbacks run after the current transaction is committed (next main-loop turn).
class LmTransaction {
 public:
  static void addCommitHandler(std::function<void()> handler);
};
