/*
 * Builds and compares the pointer value types, checks their numbers, and converts them to and from
 * text. The wire forms are nested lists: numbers are joined into points and rects, those into
 * shapes and collections, and those into a region of key and value lines, each level made by
 * joinList and undone by splitList. Decoding tests only that the text is well formed. Ranges,
 * signs and infinities are left to isNumericDataValid, so a decoded region needs that call before
 * its numbers are relied on.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "SkivServices/Types.h"

SqPointerShapeRef SqPointerShape::systemShape() {
  auto s = std::make_shared<SqPointerShape>();
  s->shapeType = SqPointerShapeTypeSystem;
  return s;
}
SqPointerShapeRef SqPointerShape::circleWithBounds(const TrRect& b) {
  auto s = std::make_shared<SqPointerShape>();
  s->shapeType = SqPointerShapeTypeCircle;
  s->bounds = b;
  // Half the longer side, so bounds of 20 by 12 give a radius of 10.
  s->cornerRadius = std::fmax(b.size.width, b.size.height) / 2;
  return s;
}
SqPointerShapeRef SqPointerShape::roundedRectWithBounds(const TrRect& b, double radius, const std::string& curve) {
  auto s = std::make_shared<SqPointerShape>();
  s->shapeType = SqPointerShapeTypeRoundedRect;
  s->bounds = b;
  s->cornerRadius = radius;
  // An empty name selects the circular curve, so cornerCurve always names one after this call
  // unless the caller passed some other text.
  s->cornerCurve = curve.empty() ? kLmCornerCurveCircular : curve;
  return s;
}
SqPointerShapeRef SqPointerShape::customShapeWithPath(const TrPath& p, bool evenOdd) {
  auto s = std::make_shared<SqPointerShape>();
  s->shapeType = SqPointerShapeTypeCustomPath;
  s->path = p;
  s->bounds = p.boundingBox();
  // A path can have a null bounding box. It is replaced by a default rect because okShape refuses
  // null bounds.
  if (TrRectIsNull(s->bounds)) s->bounds = TrRect();
  s->usesEvenOddFillRule = evenOdd;
  return s;
}
// Compares every field exactly, with no tolerance. A NaN radius therefore makes a shape unequal
// even to itself.
bool SqPointerShape::isEqual(const SqPointerShape& o) const {
  return shapeType == o.shapeType && bounds == o.bounds && cornerRadius == o.cornerRadius &&
         cornerCurve == o.cornerCurve && path == o.path && usesEvenOddFillRule == o.usesEvenOddFillRule;
}
std::string SqPointerShape::description() const {
  char b[200];
  // snprintf cuts the text off at 199 characters, so a long bounds description shortens the result
  // but cannot overrun the buffer.
  std::snprintf(b, sizeof b, "<SqPointerShape type=%lld bounds=%s radius=%g>", static_cast<long long>(shapeType),
                TrRectDescription(bounds).c_str(), cornerRadius);
  return b;
}
bool SqShapesEqual(const SqPointerShapeRef& a, const SqPointerShapeRef& b) {
  // Covers the same object and two nulls. After the next line both pointers are known to be set,
  // which the dereference needs.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}

SqPortalCollectionRef SqPointerPortalSourceCollection::initWithPointerPortalSource(SqPortalSource p, SqPortalSource o,
                                                                                   SqMatchMoveSource s) {
  auto c = std::make_shared<SqPointerPortalSourceCollection>();
  c->pointerPortalSource = p;
  c->overlayEffectPortalSource = o;
  c->samplingMatchMoveSource = s;
  return c;
}
std::string SqPointerPortalSourceCollection::description() const {
  char b[160];
  std::snprintf(b, sizeof b, "<SqPointerPortalSourceCollection pointer=%u/%llu>", pointerPortalSource.sourceContextID,
                static_cast<unsigned long long>(pointerPortalSource.sourceLayerRenderID));
  return b;
}
// Follows the same null rule as SqShapesEqual: two nulls are equal, and one null never equals a
// collection.
bool SqCollectionsEqual(const SqPortalCollectionRef& a, const SqPortalCollectionRef& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

namespace {
// Inclusive limit on either side of zero: 10000000 passes and 10000001 does not.
constexpr double kMaxMagnitude = 1e7;
constexpr size_t kMaxPathElements = 4096;
// The finite test rejects NaN and both infinities; the second test bounds what is left.
bool ok(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxMagnitude; }
bool okRect(const TrRect& r, bool allowNull) {
  // Must come first, because a null rect has an infinite origin that the tests below would reject.
  // Where null is allowed, only the form with an infinite x and zero sizes is accepted.
  if (TrRectIsNull(r)) return allowNull && std::isinf(r.origin.x) && r.size.width == 0 && r.size.height == 0;
  // Sizes of zero pass; negative ones do not.
  return ok(r.origin.x) && ok(r.origin.y) && ok(r.size.width) && ok(r.size.height) && r.size.width >= 0 &&
         r.size.height >= 0;
}
bool okShape(const SqPointerShape& s) {
  // decodeShape accepts any integer as the type, so this is where unknown types are stopped.
  if (s.shapeType < 1 || s.shapeType > 4) return false;
  if (!okRect(s.bounds, false) || !ok(s.cornerRadius) || s.cornerRadius < 0) return false;
  // Tested before the loop, so an oversized path is refused without walking through its points.
  if (s.path.elements().size() > kMaxPathElements) return false;
  for (auto& e : s.path.elements())
    for (auto& p : e.points)
      if (!ok(p.x) || !ok(p.y)) return false;
  return true;
}
}  // namespace

// Fields that are not set pass: slip values are tested only when present, and a null shape is
// accepted. The hit-test rect may be null but the content rect may not. Integer fields such as the
// luminance and the axes are not examined here.
bool SqPointerHoverRegion::isNumericDataValid() const {
  if (!okRect(contentBounds, false) || !okRect(hitTestBounds, true)) return false;
  if (!ok(contentHoverInverseScale) || !ok(pointerVisualIntensity)) return false;
  if (pointerSlipValue && (!ok(pointerSlipValue->x) || !ok(pointerSlipValue->y))) return false;
  if (contentSlipValue && (!ok(contentSlipValue->x) || !ok(contentSlipValue->y))) return false;
  if (pointerShape && !okShape(*pointerShape)) return false;
  return true;
}

// Only usage 1 lowers the intensity: 0.8 for luminance 2 and 0.7 for any other level. Every other
// usage gives 1.0, whatever the luminance.
double SqIntensityForLuminanceAndUsage(uint64_t luminance, uint64_t usage) {
  if (usage == 1) return luminance == 2 ? 0.8 : 0.7;
  return 1.0;
}

LmColorMatrix SqPointerVibrantColorMatrixForLuminance(uint64_t level) {
  LmColorMatrix m;
  // Dark: the backdrop pressed towards black; light: lifted towards white.
  double k = level == 2 ? 0.35 : 0.3, off = level == 2 ? 0.62 : 0.0;
  // Four rows of five: three colour weights, the fourth component's weight, then a constant.
  // Entries not written below stay 0.
  float v[20] = {};
  for (int row = 0; row < 3; ++row) {
    // Fills all three weights of the row, so the diagonal has to be written afterwards to replace
    // its entry. The weights of a row add up to k, which keeps greys grey. At level 2 they are
    // 0.28 and twice 0.035, so white becomes 0.35 + 0.62 = 0.97 and black 0.62. At other levels
    // white becomes 0.3 and black stays 0.
    for (int c = 0; c < 3; ++c) v[row * 5 + c] = static_cast<float>(0.1 * k);
    v[row * 5 + row] = static_cast<float>(0.8 * k);
    v[row * 5 + 4] = static_cast<float>(off);
  }
  // Index 18 is row 3, column 3, so the fourth component passes through unchanged.
  v[18] = 1.0f;
  for (int i = 0; i < 20; ++i) m.m[i] = v[i];
  return m;
}

std::string SqPointerClientInteractionStateToString(int64_t state) {
  switch (state) {
    case 0: return "SqPointerClientInteractionStateInactive";
    case 1: return "SqPointerClientInteractionStateActive";
    case 2: return "SqPointerClientInteractionStateActiveMovingFast";
  }
  // An unlisted state keeps its number in the text, so state 7 ends in "Unknown(7)".
  return "SqPointerClientInteractionStateUnknown(" + std::to_string(state) + ")";
}

const YtLog& SqLogCommon() {
  // A function-local static is built on first use, and the language makes that thread-safe. Each
  // call returns the same log, so the reference stays good between calls. The two functions below
  // work in the same way.
  static YtLog l("com.norrow.Skiv", "common");
  return l;
}
const YtLog& SqLogAutohide() {
  static YtLog l("com.norrow.Skiv", "autohide");
  return l;
}
const YtLog& SqLogMaterial() {
  static YtLog l("com.norrow.Skiv", "material");
  return l;
}

namespace SqWire {

// Puts a backslash before each separator and each backslash inside an item. With ';' the items
// "a;b" and "c" become "a\;b;c", which splitList turns back into the same two.
std::string joinList(const std::vector<std::string>& v, char sep) {
  std::string o;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) o += sep;
    for (char c : v[i]) {
      if (c == sep || c == '\\') o += '\\';
      o += c;
    }
  }
  return o;
}
std::vector<std::string> splitList(const std::string& s, char sep) {
  std::vector<std::string> out;
  // Empty text means no items, not one empty item. An empty path or an empty string set relies on
  // this.
  if (s.empty()) return out;
  std::string cur;
  for (size_t i = 0; i < s.size(); ++i) {
    // Takes the next character literally, even if it is the separator. A lone backslash at the
    // very end has nothing to escape and is kept as an ordinary character.
    if (s[i] == '\\' && i + 1 < s.size()) {
      cur += s[++i];
      continue;
    }
    if (s[i] == sep) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += s[i];
  }
  // The last item has no separator after it, so it is added here. Text that ends in a separator
  // gives a final empty item, which is how a shape with an empty path still yields six fields.
  out.push_back(cur);
  return out;
}

std::string encodeDouble(double v) {
  char b[40];
  // Seventeen significant digits are enough to read back the exact same double. The price is
  // longer text: 0.1 becomes 0.10000000000000001.
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}
bool decodeDouble(const std::string& s, double* v) {
  if (s.empty() || s.size() > 64) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // Anything left over after the number, as in "1.5x", makes the whole text invalid.
  if (!end || *end) return false;
  *v = d;  // non-finite values pass: validity is the receiver's rule
  return true;
}
bool decodeInt(const std::string& s, int64_t* v) {
  if (s.empty() || s.size() > 24) return false;
  char* end = nullptr;
  // strtoll limits a number that is too large or too small to the nearest int64_t bound, and the
  // result still counts as decoded.
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (!end || *end) return false;
  *v = x;
  return true;
}
bool decodeUInt(const std::string& s, uint64_t* v) {
  // strtoull would accept "-1" and turn it into the largest unsigned value, so a leading minus is
  // refused beforehand.
  if (s.empty() || s.size() > 24 || s[0] == '-') return false;
  char* end = nullptr;
  unsigned long long x = std::strtoull(s.c_str(), &end, 10);
  if (!end || *end) return false;
  *v = x;
  return true;
}
std::string encodePoint(TrPoint p) { return encodeDouble(p.x) + "," + encodeDouble(p.y); }
// Writes x before y is read, so after a false answer the point may be half changed.
bool decodePoint(const std::string& s, TrPoint* p) {
  auto v = splitList(s, ',');
  return v.size() == 2 && decodeDouble(v[0], &p->x) && decodeDouble(v[1], &p->y);
}
static std::string encodeRect(const TrRect& r) {
  return joinList(
      {encodeDouble(r.origin.x), encodeDouble(r.origin.y), encodeDouble(r.size.width), encodeDouble(r.size.height)},
      ',');
}
// Needs exactly four numbers. As with a point, a failure part way leaves the earlier fields
// already written.
static bool decodeRect(const std::string& s, TrRect* r) {
  auto v = splitList(s, ',');
  return v.size() == 4 && decodeDouble(v[0], &r->origin.x) && decodeDouble(v[1], &r->origin.y) &&
         decodeDouble(v[2], &r->size.width) && decodeDouble(v[3], &r->size.height);
}
static std::string encodePath(const TrPath& p) {
  std::vector<std::string> els;
  for (auto& e : p.elements()) {
    // Each element starts with the numeric value of its type, so the values of TrPathElementType
    // are part of the wire form and must match the cases in decodePath.
    std::vector<std::string> parts{std::to_string(static_cast<int>(e.type))};
    // The number of points that belong to the type. Only these are written, so a close is just its
    // type number and a curve has three points, or seven parts in all.
    int n = e.type == TrPathElementType::Close         ? 0
            : e.type == TrPathElementType::CurveTo     ? 3
            : e.type == TrPathElementType::QuadCurveTo ? 2
                                                       : 1;
    for (int i = 0; i < n; ++i) {
      parts.push_back(encodeDouble(e.points[i].x));
      parts.push_back(encodeDouble(e.points[i].y));
    }
    els.push_back(joinList(parts, ','));
  }
  return joinList(els, ' ');
}
static bool decodePath(const std::string& s, TrPath* out) {
  TrPath p;
  auto els = splitList(s, ' ');
  if (els.size() > 65536) return false;  // the validity rule bounds it further
  for (auto& e : els) {
    auto parts = splitList(e, ',');
    int64_t t;
    // An empty element, such as two spaces in a row produce, has no parts and is refused. The type
    // is limited to 0 to 4 before the point count and the switch depend on it.
    if (parts.empty() || !decodeInt(parts[0], &t) || t < 0 || t > 4) return false;
    int n = t == 4 ? 0 : t == 3 ? 3 : t == 2 ? 2 : 1;
    // The type must have exactly its own number of coordinates: "1,3,4" is a line to 3,4, while
    // "1,3" fails. This also keeps the indexing below within parts.
    if (static_cast<int>(parts.size()) != 1 + 2 * n) return false;
    TrPoint pts[3];
    for (int i = 0; i < n; ++i)
      if (!decodeDouble(parts[1 + 2 * i], &pts[i].x) || !decodeDouble(parts[2 + 2 * i], &pts[i].y)) return false;
    switch (t) {
      case 0: p.moveTo(pts[0]); break;
      case 1: p.lineTo(pts[0]); break;
      case 2: p.quadTo(pts[0], pts[1]); break;
      case 3: p.curveTo(pts[0], pts[1], pts[2]); break;
      case 4: p.close(); break;
    }
  }
  *out = std::move(p);
  return true;
}

// The six fields are told apart by position alone, so decodeShape must read them in this same
// order. Rects use commas and paths use spaces and commas, so neither needs escaping inside the
// ';' list.
std::string encodeShape(const SqPointerShape& s) {
  return joinList({std::to_string(s.shapeType), encodeRect(s.bounds), encodeDouble(s.cornerRadius), s.cornerCurve,
                   s.usesEvenOddFillRule ? "1" : "0", encodePath(s.path)},
                  ';');
}
bool decodeShape(const std::string& str, SqPointerShapeRef* out) {
  auto v = splitList(str, ';');
  if (v.size() != 6) return false;
  auto s = std::make_shared<SqPointerShape>();
  if (!decodeInt(v[0], &s->shapeType) || !decodeRect(v[1], &s->bounds) || !decodeDouble(v[2], &s->cornerRadius))
    return false;
  // Any name other than the continuous curve is read as circular, so a decoded shape has one of
  // these two names.
  s->cornerCurve = v[3] == kLmCornerCurveContinuous ? kLmCornerCurveContinuous : kLmCornerCurveCircular;
  s->usesEvenOddFillRule = v[4] == "1";
  if (!decodePath(v[5], &s->path)) return false;
  *out = s;
  return true;
}
std::string encodeSource(const SqMatchMoveSource& s) {
  return std::to_string(s.sourceContextID) + "," + std::to_string(s.sourceLayerRenderID);
}
bool decodeSource(const std::string& str, SqMatchMoveSourceRef* out) {
  auto v = splitList(str, ',');
  uint64_t c, l;
  // Order matters: c is compared only once it has been decoded. The limit makes sure that the cast
  // to 32 bits below loses nothing.
  if (v.size() != 2 || !decodeUInt(v[0], &c) || !decodeUInt(v[1], &l) || c > 0xffffffffu) return false;
  auto s = std::make_shared<SqMatchMoveSource>();
  s->sourceContextID = static_cast<uint32_t>(c);
  s->sourceLayerRenderID = l;
  *out = s;
  return true;
}
std::string encodeCollection(const SqPointerPortalSourceCollection& c) {
  return joinList({encodeSource(c.pointerPortalSource), encodeSource(c.overlayEffectPortalSource),
                   encodeSource(c.samplingMatchMoveSource)},
                  ';');
}
// All three sources must decode, in the order in which encodeCollection wrote them; otherwise *out
// is left alone.
bool decodeCollection(const std::string& str, SqPortalCollectionRef* out) {
  auto v = splitList(str, ';');
  if (v.size() != 3) return false;
  SqMatchMoveSourceRef a, b, c;
  if (!decodeSource(v[0], &a) || !decodeSource(v[1], &b) || !decodeSource(v[2], &c)) return false;
  *out = SqPointerPortalSourceCollection::initWithPointerPortalSource(*a, *b, *c);
  return true;
}

std::string encodeRegion(const SqPointerHoverRegion& r) {
  std::vector<std::string> kv;
  // Joins key and value with ':', then the final join escapes once more for the line level. A
  // value "a:b" first becomes "a\:b" and then "a\\:b"; decodeRegion undoes the two steps in
  // reverse order.
  auto add = [&](const char* k, const std::string& v) { kv.push_back(joinList({k, v}, ':')); };
  if (r.pointerPortalSourceCollection) add("portals", encodeCollection(*r.pointerPortalSourceCollection));
  if (r.contentMatchMoveSource) add("matchMove", encodeSource(*r.contentMatchMoveSource));
  // A null shape is left out, and the decoder then keeps its default, so it arrives as the system
  // shape.
  if (r.pointerShape) add("shape", encodeShape(*r.pointerShape));
  add("luminance", std::to_string(r.preferredPointerMaterialLuminance));
  add("intensity", encodeDouble(r.pointerVisualIntensity));
  add("underlay", r.shouldPointerUnderlayContent ? "1" : "0");
  add("content", encodeRect(r.contentBounds));
  // Leaving out a null rect keeps its infinite origin off the wire; the decoder's default is the
  // null rect again.
  if (!TrRectIsNull(r.hitTestBounds)) add("hitTest", encodeRect(r.hitTestBounds));
  add("inverseScale", encodeDouble(r.contentHoverInverseScale));
  if (r.pointerSlipValue) add("pointerSlip", encodePoint(*r.pointerSlipValue));
  if (r.contentSlipValue) add("contentSlip", encodePoint(*r.contentSlipValue));
  add("overlay", std::to_string(r.overlayEffectStyle));
  add("contextID", std::to_string(r.coordinateSpaceSourceContextID));
  add("layerID", std::to_string(r.coordinateSpaceSourceLayerRenderID));
  add("axes", std::to_string(r.pointerRecenteringAxes));
  return joinList(kv, '\n');
}
// Starts from a default region and overwrites what the text names, so entries may come in any
// order, a repeated key takes its last value, and empty text gives a plain default region.
bool decodeRegion(const std::string& str, SqHoverRegionRef* out) {
  auto r = std::make_shared<SqPointerHoverRegion>();
  for (auto& item : splitList(str, '\n')) {
    auto kv = splitList(item, ':');
    // Colons inside a value are escaped, so a well-formed line always splits into exactly two
    // parts.
    if (kv.size() != 2) return false;
    const std::string& k = kv[0];
    const std::string& v = kv[1];
    int64_t i;
    uint64_t u;
    // Stays true for a key that no branch knows, so unknown entries are skipped instead of failing
    // the region.
    bool good = true;
    if (k == "portals")
      good = decodeCollection(v, &r->pointerPortalSourceCollection);
    else if (k == "matchMove")
      good = decodeSource(v, &r->contentMatchMoveSource);
    else if (k == "shape")
      good = decodeShape(v, &r->pointerShape);
    else if (k == "luminance") {
      good = decodeUInt(v, &u);
      r->preferredPointerMaterialLuminance = u;
    } else if (k == "intensity")
      good = decodeDouble(v, &r->pointerVisualIntensity);
    else if (k == "underlay")
      r->shouldPointerUnderlayContent = v == "1";
    else if (k == "content")
      good = decodeRect(v, &r->contentBounds);
    else if (k == "hitTest")
      good = decodeRect(v, &r->hitTestBounds);
    else if (k == "inverseScale")
      good = decodeDouble(v, &r->contentHoverInverseScale);
    else if (k == "pointerSlip") {
      TrPoint p;
      good = decodePoint(v, &p);
      r->pointerSlipValue = p;
    } else if (k == "contentSlip") {
      TrPoint p;
      good = decodePoint(v, &p);
      r->contentSlipValue = p;
    } else if (k == "overlay") {
      good = decodeInt(v, &i);
      r->overlayEffectStyle = i;
    } else if (k == "contextID") {
      good = decodeUInt(v, &u) && u <= 0xffffffffu;
      r->coordinateSpaceSourceContextID = static_cast<uint32_t>(u);
    } else if (k == "layerID") {
      good = decodeUInt(v, &u);
      r->coordinateSpaceSourceLayerRenderID = u;
    } else if (k == "axes") {
      good = decodeUInt(v, &u);
      r->pointerRecenteringAxes = u;
    }
    // One bad value rejects the whole region, and *out keeps what it held, since it is assigned
    // only after the loop.
    if (!good) return false;
  }
  *out = r;
  return true;
}

std::string encodeStringSet(const std::set<std::string>& s) {
  // The set iterates in sorted order, so equal sets give identical text. Commas inside a string
  // are escaped: "a,b" and "c" become "set:a\,b,c".
  return "set:" + joinList(std::vector<std::string>(s.begin(), s.end()), ',');
}
bool decodeStringSet(const std::string& s, std::set<std::string>* out) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // runs before the clear, so text of another type leaves *out unchanged.
  if (s.rfind("set:", 0) != 0) return false;
  out->clear();
  for (auto& x : splitList(s.substr(4), ',')) out->insert(x);
  return true;
}

}  // namespace SqWire
