// 2-D graphics value types: points, sizes, rectangles, affine transforms, paths.
#pragma once
#include <cmath>
#include <functional>
#include <string>
#include <vector>

struct TrPoint {
  double x = 0, y = 0;
  bool operator==(const TrPoint& o) const { return x == o.x && y == o.y; }
};
struct TrSize {
  double width = 0, height = 0;
  bool operator==(const TrSize& o) const { return width == o.width && height == o.height; }
};
struct TrRect {
  TrPoint origin;
  TrSize size;
  TrRect() = default;
  TrRect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  double minX() const { return std::fmin(origin.x, origin.x + size.width); }
  double minY() const { return std::fmin(origin.y, origin.y + size.height); }
  double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  bool operator==(const TrRect& o) const { return origin == o.origin && size == o.size; }
};

extern const TrRect TrRectNull;  // the null rectangle (infinite origin)
bool TrRectIsNull(const TrRect& r);
bool TrRectIsEmpty(const TrRect& r);  // null, or zero width or height
TrRect TrRectUnion(const TrRect& a, const TrRect& b);
TrRect TrRectInset(const TrRect& r, double dx, double dy);
bool TrRectContainsPoint(const TrRect& r, const TrPoint& p);
TrPoint ZvRectGetCenter(const TrRect& r);
TrRect ZvRectCenteredRect(const TrRect& outer, const TrSize& size);
std::string TrRectDescription(const TrRect& r);
std::string TrPointDescription(const TrPoint& p);

// Affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct TrAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const TrAffineTransform& o) const {
    return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
  }
};
TrAffineTransform TrAffineTransformMakeRotation(double angle);
TrAffineTransform TrAffineTransformMakeScale(double sx, double sy);
TrAffineTransform TrAffineTransformScale(const TrAffineTransform& t, double sx, double sy);
TrAffineTransform TrAffineTransformTranslate(const TrAffineTransform& t, double tx, double ty);
TrAffineTransform TrAffineTransformConcat(const TrAffineTransform& first, const TrAffineTransform& then);
TrPoint TrPointApplyAffineTransform(const TrPoint& p, const TrAffineTransform& t);
TrRect TrRectApplyAffineTransform(const TrRect& r, const TrAffineTransform& t);

// Path: a list of elements (move, line, quadratic, cubic, close).
enum class TrPathElementType { MoveTo, LineTo, QuadCurveTo, CurveTo, Close };
struct TrPathElement {
  TrPathElementType type;
  TrPoint points[3];
};
class TrPath {
 public:
  void moveTo(TrPoint p);
  void lineTo(TrPoint p);
  void quadTo(TrPoint c, TrPoint p);
  void curveTo(TrPoint c1, TrPoint c2, TrPoint p);
  void close();
  void addRect(const TrRect& r);
  void addRoundedRect(const TrRect& r, double radius);
  void addEllipse(const TrRect& r);
  const std::vector<TrPathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  TrRect boundingBox() const;  // of all points (control points included); null when empty
  bool operator==(const TrPath& o) const;

 private:
  std::vector<TrPathElement> elements_;
};
void TrPathApplyWithBlock(const TrPath& path, const std::function<void(const TrPathElement&)>& block);

// Group completion: hands the body a maker of named completions; the final
// completion runs once every made completion was called (at once if none).
using DwCompletion = std::function<void(bool finished, bool retargeted)>;
class DwC2GroupCompletion {
 public:
  using Maker = std::function<DwCompletion(const std::string& name)>;
  static void perform(const std::function<void(const Maker&)>& body, DwCompletion finalCompletion);
};
