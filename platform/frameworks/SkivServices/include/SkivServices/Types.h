// Pointer client services: pointer shapes, hover regions, portal and
// match-move sources, the two services' names, and their wire forms.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Drawwerk/Geometry.h"
#include "Layerwerk/Layer.h"
#include "Shellkern/Base.h"

// The numbers are part of the wire form: encodeShape writes the type as its first field.
// Renumbering would make peers built with different values misread each other, and a fifth type
// would also need the 1 to 4 range test in okShape widened.
enum : int64_t {
  SqPointerShapeTypeSystem = 1,
  SqPointerShapeTypeCircle = 2,
  SqPointerShapeTypeRoundedRect = 3,
  SqPointerShapeTypeCustomPath = 4
};

// The factories return pointers to const, so one shape can be shared between regions without being
// changed through any of them. The fields are public so that the factories and SqWire::decodeShape
// can fill a mutable instance before handing it out.
class SqPointerShape {
 public:
  static std::shared_ptr<const SqPointerShape> systemShape();
  static std::shared_ptr<const SqPointerShape> circleWithBounds(const TrRect& b);
  static std::shared_ptr<const SqPointerShape> roundedRectWithBounds(const TrRect& b, double radius,
                                                                     const std::string& curve);
  static std::shared_ptr<const SqPointerShape> customShapeWithPath(const TrPath& p, bool evenOdd);
  int64_t shapeType = SqPointerShapeTypeSystem;
  TrRect bounds;
  // Half the longer side for a circle and the caller's value for a rounded rect. The system and
  // custom path factories leave it at 0.
  double cornerRadius = 0;
  std::string cornerCurve = kLmCornerCurveCircular;
  TrPath path;
  bool usesEvenOddFillRule = false;
  bool isEqual(const SqPointerShape& o) const;
  std::string description() const;
};
using SqPointerShapeRef = std::shared_ptr<const SqPointerShape>;
bool SqShapesEqual(const SqPointerShapeRef& a, const SqPointerShapeRef& b);

// Both numbers together identify a source, as the same render ID may appear under two contexts.
// Default construction gives 0/0, which is also what the client substitutes for a source it cannot
// decode.
struct SqPortalSource {
  uint32_t sourceContextID = 0;
  uint64_t sourceLayerRenderID = 0;
  bool operator==(const SqPortalSource& o) const {
    return sourceContextID == o.sourceContextID && sourceLayerRenderID == o.sourceLayerRenderID;
  }
  // Orders by context first and by layer only within one context, so 1/9 sorts before 2/3. It
  // agrees with operator==, which lets sources serve as keys in ordered containers.
  bool operator<(const SqPortalSource& o) const {
    return sourceContextID != o.sourceContextID ? sourceContextID < o.sourceContextID
                                                : sourceLayerRenderID < o.sourceLayerRenderID;
  }
};
using SqMatchMoveSource = SqPortalSource;
using SqMatchMoveSourceRef = std::shared_ptr<const SqMatchMoveSource>;

struct SqPointerPortalSourceCollection {
  SqPortalSource pointerPortalSource;
  SqPortalSource overlayEffectPortalSource;
  SqMatchMoveSource samplingMatchMoveSource;
  // The three arguments have the same underlying type, so swapping two of them compiles without
  // complaint. The order here is also the order used on the wire.
  static std::shared_ptr<const SqPointerPortalSourceCollection> initWithPointerPortalSource(SqPortalSource p,
                                                                                            SqPortalSource o,
                                                                                            SqMatchMoveSource s);
  bool operator==(const SqPointerPortalSourceCollection& x) const {
    return pointerPortalSource == x.pointerPortalSource && overlayEffectPortalSource == x.overlayEffectPortalSource &&
           samplingMatchMoveSource == x.samplingMatchMoveSource;
  }
  std::string description() const;
};
using SqPortalCollectionRef = std::shared_ptr<const SqPointerPortalSourceCollection>;
bool SqCollectionsEqual(const SqPortalCollectionRef& a, const SqPortalCollectionRef& b);

// An empty pointer or optional means the value is not set, and encodeRegion then leaves the entry
// out. The defaults below therefore matter to decoding too: a region read from text keeps them for
// each entry the text lacks.
class SqPointerHoverRegion {
 public:
  SqPortalCollectionRef pointerPortalSourceCollection;
  SqMatchMoveSourceRef contentMatchMoveSource;
  // Starts as the system shape, not null, so a decoded region without a shape entry has the system
  // shape.
  SqPointerShapeRef pointerShape = SqPointerShape::systemShape();
  uint64_t preferredPointerMaterialLuminance = 0;
  double pointerVisualIntensity = 1.0;
  bool shouldPointerUnderlayContent = false;
  TrRect contentBounds;
  // Null means no hit-test rect was given. Unlike contentBounds, this one may be null and still
  // pass isNumericDataValid.
  TrRect hitTestBounds = TrRectNull;
  double contentHoverInverseScale = 1.0;
  std::optional<TrPoint> pointerSlipValue;
  std::optional<TrPoint> contentSlipValue;
  int64_t overlayEffectStyle = 0;
  // Limited to 32 bits, while the layer ID below uses 64. The decoder refuses a larger context
  // number.
  uint32_t coordinateSpaceSourceContextID = 0;
  uint64_t coordinateSpaceSourceLayerRenderID = 0;
  uint64_t pointerRecenteringAxes = 0;
  // Every number finite and within range, sizes not negative, paths bounded.
  bool isNumericDataValid() const;
};
using SqHoverRegionRef = std::shared_ptr<const SqPointerHoverRegion>;
using SqMutablePointerHoverRegion = SqPointerHoverRegion;

// The client sends the reason as a plain decimal number, so these values must stay the same on
// both ends.
enum : uint64_t {
  SqPointerAutohideReasonUnspecified = 0,
  SqPointerAutohideReasonTextInput = 1,
  SqPointerAutohideReasonClientRequest = 2,
  SqPointerAutohideReasonAccessibility = 3
};

double SqIntensityForLuminanceAndUsage(uint64_t luminance, uint64_t usage);
LmColorMatrix SqPointerVibrantColorMatrixForLuminance(uint64_t level);
std::string SqPointerClientInteractionStateToString(int64_t state);
const YtLog& SqLogCommon();
const YtLog& SqLogAutohide();
const YtLog& SqLogMaterial();

// The client's connect uses the domain and service names together, while its in-process variant
// needs only the service name. The names must match what the daemon registers.
struct SqPointerClientDefaultServiceSpecification {
  static std::string domainName() { return "com.norrow.Skiv.skivd"; }
  static std::string serviceName() { return "com.norrow.Skiv.skivd.default-service"; }
  static std::string portName() { return "com.norrow.Skiv.skivd.service"; }
  static std::string interface() { return "SqPointerDefaultServiceClientToServerInterface"; }
  static int serviceQuality() { return 33; }
};
// A separate endpoint with its own domain, over which the client sends its keep-alive request.
struct SqPointerClientDefaultLaunchingServiceSpecification {
  static std::string domainName() { return "com.norrow.Skiv.skivd-launching"; }
  static std::string serviceName() { return "com.norrow.Skiv.skivd.default-service-launching"; }
  static std::string portName() { return "com.norrow.Skiv.skivd.service-launching"; }
  static std::string interface() { return "SqPointerDefaultLaunchingServiceClientToServerInterface"; }
  static int serviceQuality() { return 33; }
};

// Wire forms. Decoders answer false on malformed text (never throw).
namespace SqWire {
std::string encodeDouble(double v);
bool decodeDouble(const std::string& s, double* v);
// All the number decoders require the whole text to be consumed, so "12x" fails, and they leave *v
// untouched when they answer false.
bool decodeInt(const std::string& s, int64_t* v);
bool decodeUInt(const std::string& s, uint64_t* v);
std::string encodePoint(TrPoint p);
bool decodePoint(const std::string& s, TrPoint* p);
std::string encodeShape(const SqPointerShape& s);
bool decodeShape(const std::string& s, SqPointerShapeRef* out);
std::string encodeCollection(const SqPointerPortalSourceCollection& c);
bool decodeCollection(const std::string& s, SqPortalCollectionRef* out);
std::string encodeSource(const SqMatchMoveSource& s);
bool decodeSource(const std::string& s, SqMatchMoveSourceRef* out);
std::string encodeRegion(const SqPointerHoverRegion& r);
bool decodeRegion(const std::string& s, SqHoverRegionRef* out);
// A typed object: "set:" + escaped strings, "str:" text, "num:" number.
std::string encodeStringSet(const std::set<std::string>& s);
bool decodeStringSet(const std::string& s, std::set<std::string>* out);  // false for any other type
// Reverses joinList when given the same separator. Nested forms work because each level escapes
// its own separator and is split again from the outside in.
std::vector<std::string> splitList(const std::string& s, char sep);
std::string joinList(const std::vector<std::string>& v, char sep);
}  // namespace SqWire
