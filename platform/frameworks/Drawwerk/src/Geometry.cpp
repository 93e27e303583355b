#include "Drawwerk/Geometry.h"

#include <cstdio>
#include <limits>
#include <memory>

const TrRect TrRectNull(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0);

bool TrRectIsNull(const TrRect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
bool TrRectIsEmpty(const TrRect& r) { return TrRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }

TrRect TrRectUnion(const TrRect& a, const TrRect& b) {
  if (TrRectIsNull(a)) return b;
  if (TrRectIsNull(b)) return a;
  double x0 = std::fmin(a.minX(), b.minX()), y0 = std::fmin(a.minY(), b.minY());
  double x1 = std::fmax(a.maxX(), b.maxX()), y1 = std::fmax(a.maxY(), b.maxY());
  return TrRect(x0, y0, x1 - x0, y1 - y0);
}
TrRect TrRectInset(const TrRect& r, double dx, double dy) {
  return TrRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}
bool TrRectContainsPoint(const TrRect& r, const TrPoint& p) {
  return !TrRectIsNull(r) && p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}
TrPoint ZvRectGetCenter(const TrRect& r) { return {r.midX(), r.midY()}; }
TrRect ZvRectCenteredRect(const TrRect& outer, const TrSize& s) {
  return TrRect(outer.midX() - s.width / 2, outer.midY() - s.height / 2, s.width, s.height);
}
std::string TrRectDescription(const TrRect& r) {
  char b[160];
  std::snprintf(b, sizeof b, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return b;
}
std::string TrPointDescription(const TrPoint& p) {
  char b[96];
  std::snprintf(b, sizeof b, "{%g, %g}", p.x, p.y);
  return b;
}

TrAffineTransform TrAffineTransformMakeRotation(double a) {
  TrAffineTransform t;
  t.a = std::cos(a);
  t.b = std::sin(a);
  t.c = -std::sin(a);
  t.d = std::cos(a);
  return t;
}
TrAffineTransform TrAffineTransformMakeScale(double sx, double sy) {
  TrAffineTransform t;
  t.a = sx;
  t.d = sy;
  return t;
}
TrAffineTransform TrAffineTransformConcat(const TrAffineTransform& t1, const TrAffineTransform& t2) {
  TrAffineTransform r;
  r.a = t1.a * t2.a + t1.b * t2.c;
  r.b = t1.a * t2.b + t1.b * t2.d;
  r.c = t1.c * t2.a + t1.d * t2.c;
  r.d = t1.c * t2.b + t1.d * t2.d;
  r.tx = t1.tx * t2.a + t1.ty * t2.c + t2.tx;
  r.ty = t1.tx * t2.b + t1.ty * t2.d + t2.ty;
  return r;
}
TrAffineTransform TrAffineTransformScale(const TrAffineTransform& t, double sx, double sy) {
  return TrAffineTransformConcat(TrAffineTransformMakeScale(sx, sy), t);
}
TrAffineTransform TrAffineTransformTranslate(const TrAffineTransform& t, double tx, double ty) {
  TrAffineTransform m;
  m.tx = tx;
  m.ty = ty;
  return TrAffineTransformConcat(m, t);
}
TrPoint TrPointApplyAffineTransform(const TrPoint& p, const TrAffineTransform& t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
TrRect TrRectApplyAffineTransform(const TrRect& r, const TrAffineTransform& t) {
  if (TrRectIsNull(r)) return r;
  TrPoint pts[4] = {{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}};
  TrRect out = TrRectNull;
  for (auto& p : pts) {
    TrPoint q = TrPointApplyAffineTransform(p, t);
    out = TrRectUnion(out, TrRect(q.x, q.y, 0, 0));
  }
  return out;
}

void TrPath::moveTo(TrPoint p) { elements_.push_back({TrPathElementType::MoveTo, {p}}); }
void TrPath::lineTo(TrPoint p) { elements_.push_back({TrPathElementType::LineTo, {p}}); }
void TrPath::quadTo(TrPoint c, TrPoint p) { elements_.push_back({TrPathElementType::QuadCurveTo, {c, p}}); }
void TrPath::curveTo(TrPoint c1, TrPoint c2, TrPoint p) {
  elements_.push_back({TrPathElementType::CurveTo, {c1, c2, p}});
}
void TrPath::close() { elements_.push_back({TrPathElementType::Close, {}}); }
void TrPath::addRect(const TrRect& r) {
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  close();
}
void TrPath::addRoundedRect(const TrRect& r, double radius) {
  double rad = std::fmax(0, std::fmin(radius, std::fmin(r.size.width, r.size.height) / 2));
  if (rad <= 0) return addRect(r);
  const double k = 0.5522847498 * rad;
  double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  moveTo({x0 + rad, y0});
  lineTo({x1 - rad, y0});
  curveTo({x1 - rad + k, y0}, {x1, y0 + rad - k}, {x1, y0 + rad});
  lineTo({x1, y1 - rad});
  curveTo({x1, y1 - rad + k}, {x1 - rad + k, y1}, {x1 - rad, y1});
  lineTo({x0 + rad, y1});
  curveTo({x0 + rad - k, y1}, {x0, y1 - rad + k}, {x0, y1 - rad});
  lineTo({x0, y0 + rad});
  curveTo({x0, y0 + rad - k}, {x0 + rad - k, y0}, {x0 + rad, y0});
  close();
}
void TrPath::addEllipse(const TrRect& r) {
  const double k = 0.5522847498;
  double cx = r.midX(), cy = r.midY(), rx = r.size.width / 2, ry = r.size.height / 2;
  moveTo({cx + rx, cy});
  curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
  curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
  curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
  curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
  close();
}
TrRect TrPath::boundingBox() const {
  TrRect out = TrRectNull;
  for (auto& e : elements_) {
    int n = e.type == TrPathElementType::MoveTo || e.type == TrPathElementType::LineTo ? 1
            : e.type == TrPathElementType::QuadCurveTo                                 ? 2
            : e.type == TrPathElementType::CurveTo                                     ? 3
                                                                                       : 0;
    for (int i = 0; i < n; ++i) out = TrRectUnion(out, TrRect(e.points[i].x, e.points[i].y, 0, 0));
  }
  return out;
}
bool TrPath::operator==(const TrPath& o) const {
  if (elements_.size() != o.elements_.size()) return false;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i].type != o.elements_[i].type) return false;
    for (int k = 0; k < 3; ++k)
      if (!(elements_[i].points[k] == o.elements_[i].points[k])) return false;
  }
  return true;
}
void TrPathApplyWithBlock(const TrPath& path, const std::function<void(const TrPathElement&)>& block) {
  for (auto& e : path.elements()) block(e);
}

void DwC2GroupCompletion::perform(const std::function<void(const Maker&)>& body, DwCompletion finalCompletion) {
  struct Group {
    int outstanding = 0;
    bool bodyDone = false;
    bool fired = false;
    bool finished = true;
    bool retargeted = false;
    DwCompletion final;
    void maybeFire() {
      if (bodyDone && outstanding == 0 && !fired) {
        fired = true;
        if (final) final(finished, retargeted);
      }
    }
  };
  auto g = std::make_shared<Group>();
  g->final = std::move(finalCompletion);
  Maker maker = [g](const std::string&) -> DwCompletion {
    g->outstanding++;
    auto called = std::make_shared<bool>(false);
    return [g, called](bool finished, bool retargeted) {
      if (*called) return;
      *called = true;
      g->finished = g->finished && finished;
      g->retargeted = g->retargeted || retargeted;
      g->outstanding--;
      g->maybeFire();
    };
  };
  body(maker);
  g->bodyDone = true;
  g->maybeFire();
}
