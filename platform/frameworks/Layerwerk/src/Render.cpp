/*
 * Draws layer trees into premultiplied 32-bit pixel buffers with cairo image surfaces, and reads
 * and writes such buffers as PNG. A render entry point wraps a pixel buffer in a surface and hands
 * a layer to renderLayer, which works out matrix and opacity, calls drawContent for the layer's
 * own pixels, then recurses into the sublayers. Layers that need filters, a mask, group opacity or
 * a compositing filter are first drawn to an offscreen surface and then composited onto their
 * target. One Canvas is passed by reference through the whole recursion and carries the backdrop
 * source, the pixel scale and the portal depth. Drawing order matters, because a backdrop sees
 * just what has already reached the root surface.
 */
#include "Layerwerk/Render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Pixshare/Pixshare.h"

const char* const kLmSnapshotMode = "mode";
const char* const kLmSnapshotModeLayer = "layer";
const char* const kLmSnapshotDisplayName = "displayName";
const char* const kLmSnapshotDestination = "destination";
const char* const kLmSnapshotTransform = "transform";
const char* const kLmSnapshotContextId = "contextId";
const char* const kLmSnapshotLayerId = "layerId";

// The function-local static is built on the first call and shared by all later callers, so changes
// made through the reference are seen everywhere.
LmDisplay& LmDisplay::mainDisplay() {
  static LmDisplay d;
  return d;
}

namespace {

// State shared by one render pass. It owns neither the root surface nor the listed layers, so both
// must outlive the pass.
struct Canvas {
  cairo_surface_t* root = nullptr;  // what backdrops sample
  double scale = 1;
  // Counts the portals currently being followed. It is raised and lowered around the nested
  // renderLayer call, so it is back to its old value once a portal is done.
  int depth = 0;
  // Layers that are skipped in the normal tree walk and appear only through a portal. They are
  // matched by address.
  std::vector<const LmLayer*> sourcesOnly;
};

// Keeps the 2D affine part only: z and perspective terms are dropped, so a layer tilted in depth
// is drawn as its flat affine projection.
cairo_matrix_t toCairo(const LmTransform3D& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.m11, m.m12, m.m21, m.m22, m.m41, m.m42);
  return c;
}

void roundedRect(cairo_t* cr, const TrRect& r, double radius) {
  // The radius is held between 0 and half the shorter side, so that opposite arcs cannot overlap.
  // A 100 by 40 rect with radius 30 gets 20.
  double rad = std::fmax(0, std::fmin(radius, std::fmin(r.size.width, r.size.height) / 2));
  double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  if (rad <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo would join an existing current point to the start of the first
  // arc with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - rad, y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, x + w - rad, y + h - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, x + rad, y + h - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, x + rad, y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void addPath(cairo_t* cr, const TrPath& p) {
  for (auto& e : p.elements()) {
    switch (e.type) {
      case TrPathElementType::MoveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
      case TrPathElementType::LineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
      case TrPathElementType::QuadCurveTo: {
        double x0, y0;
        // A curve with no preceding point starts at its own control point.
        if (cairo_has_current_point(cr))
          cairo_get_current_point(cr, &x0, &y0);
        else {
          x0 = e.points[0].x;
          y0 = e.points[0].y;
        }
        const TrPoint& c = e.points[0];
        const TrPoint& q = e.points[1];
        // Cairo has only cubic curves, so the quadratic is raised to an equal cubic: each new
        // control point lies two thirds of the way from an end point to the old control point.
        // Start (0,0), control (3,3) and end (6,0) give controls (2,2) and (4,2).
        cairo_curve_to(cr, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0), q.x + 2.0 / 3 * (c.x - q.x),
                       q.y + 2.0 / 3 * (c.y - q.y), q.x, q.y);
        break;
      }
      case TrPathElementType::CurveTo:
        cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
        break;
      case TrPathElementType::Close: cairo_close_path(cr); break;
    }
  }
}

// Three box passes approximate a Gaussian of the given sigma (pixels).
void blurSurface(cairo_surface_t* s, double sigma) {
  // Written as a negated comparison so that NaN also returns here, along with zero, negative and
  // invisibly small values.
  if (!(sigma > 0.25)) return;
  sigma = std::fmin(sigma, 200.0);
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Sigma 10 gives a box radius of 9, so each output pixel averages 19 samples and three passes
  // reach 27 pixels.
  int r = std::max(1, static_cast<int>(std::lround(sigma * 0.8660254)));  // sqrt(3)/2 * sigma per pass
  // Holds one finished row or column, four channels per pixel, hence sized by the longer side.
  std::vector<float> tmp(static_cast<size_t>(std::max(w, h)) * 4);
  for (int pass = 0; pass < 3; ++pass) {
    for (int dir = 0; dir < 2; ++dir) {
      int lines = dir == 0 ? h : w, len = dir == 0 ? w : h;
      for (int l = 0; l < lines; ++l) {
        // Addresses pixel i of the current line, so the same code serves rows (dir 0) and columns
        // (dir 1).
        auto px = [&](int i) -> unsigned char* {
          return dir == 0 ? data + l * stride + i * 4 : data + i * stride + l * 4;
        };
        double sum[4] = {0, 0, 0, 0};
        // Fills the window for pixel 0. Indices beyond either end repeat the edge pixel, so the
        // divisor stays 2r+1 everywhere and edges do not darken.
        for (int i = -r; i <= r; ++i) {
          int k = std::clamp(i, 0, len - 1);
          for (int c = 0; c < 4; ++c) sum[c] += px(k)[c];
        }
        for (int i = 0; i < len; ++i) {
          for (int c = 0; c < 4; ++c) tmp[i * 4 + c] = static_cast<float>(sum[c] / (2 * r + 1));
          // Sliding the window by one adds the entering sample and subtracts the leaving one,
          // which makes the cost per pixel independent of the radius.
          int out = std::clamp(i - r, 0, len - 1), in = std::clamp(i + r + 1, 0, len - 1);
          for (int c = 0; c < 4; ++c) sum[c] += px(in)[c] - px(out)[c];
        }
        // Results are written back only after the whole line is averaged, because the sliding sum
        // still reads the unblurred samples.
        for (int i = 0; i < len; ++i)
          for (int c = 0; c < 4; ++c)
            px(i)[c] = static_cast<unsigned char>(std::lround(std::clamp(tmp[i * 4 + c], 0.f, 255.f)));
      }
    }
  }
  cairo_surface_mark_dirty(s);
}

// Runs fn on each 4-byte pixel in place. Cairo requires the flush before and the mark_dirty after
// direct access to the pixels. Rows are found by stride, which may exceed width times 4.
void eachPixel(cairo_surface_t* s, const std::function<void(unsigned char* bgra)>& fn) {
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fn(data + y * stride + x * 4);
  cairo_surface_mark_dirty(s);
}

// Applies a row-major matrix of 4 rows by 5 columns to RGBA, where the fifth column is a constant
// offset in the 0 to 1 range. With fewer than 20 values the surface is left as it is.
void colorMatrix(cairo_surface_t* s, const LmValue& m) {
  if (m.size() < 20) return;
  eachPixel(s, [&](unsigned char* p) {
    double a = p[3] / 255.0;
    // Fully transparent pixels are skipped: their colour cannot be recovered by dividing, and so
    // an alpha offset does not make them visible.
    if (a <= 0) return;
    // Stored channels are in B, G, R, A order and premultiplied. They are reordered and divided by
    // alpha here, and multiplied by the new alpha when written back.
    double rgba[4] = {p[2] / 255.0 / a, p[1] / 255.0 / a, p[0] / 255.0 / a, a};
    double out[4];
    for (int row = 0; row < 4; ++row) {
      double v = m[row * 5 + 4];
      for (int c = 0; c < 4; ++c) v += m[row * 5 + c] * rgba[c];
      out[row] = std::clamp(v, 0.0, 1.0);
    }
    p[3] = static_cast<unsigned char>(std::lround(out[3] * 255));
    p[2] = static_cast<unsigned char>(std::lround(out[0] * out[3] * 255));
    p[1] = static_cast<unsigned char>(std::lround(out[1] * out[3] * 255));
    p[0] = static_cast<unsigned char>(std::lround(out[2] * out[3] * 255));
  });
}

// Makes each pixel either fully opaque or fully clear. At level 0.5, alpha 128 (0.502) passes and
// 127 (0.498) is cleared.
void alphaThreshold(cairo_surface_t* s, double level) {
  eachPixel(s, [&](unsigned char* p) {
    double a = p[3] / 255.0;
    if (a >= level && a > 0) {
      // Dividing by alpha restores the full colour now that alpha becomes 255: a stored 100 at
      // alpha 128 becomes 199. The test a > 0 above prevents a division by zero when level is 0.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255.0, std::lround(p[c] / a) * 1.0));
      p[3] = 255;
    } else {
      p[0] = p[1] = p[2] = p[3] = 0;
    }
  });
}

void colorInvert(cairo_surface_t* s) {
  eachPixel(s, [](unsigned char* p) {
    // Subtracting from alpha rather than from 255 is the premultiplied form of inversion and keeps
    // each channel within alpha: 100 at alpha 128 becomes 28.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(p[3] - p[c]);
  });
}

// Runs the filters in list order, each on the result of the one before, so reordering them changes
// the picture. Types not tested here are passed over.
void applyFilters(cairo_surface_t* s, const std::vector<LmFilter>& filters, double scale) {
  for (auto& f : filters) {
    // Reads the first number of an input, falling back to d when the key is absent or its value is
    // empty.
    auto in = [&](const char* k, double d) {
      auto it = f.inputs.find(k);
      return it == f.inputs.end() || it->second.empty() ? d : it->second[0];
    };
    // The radius is in layer units, so it is scaled to pixels: radius 10 at scale 2 blurs with
    // sigma 20.
    if (f.type == kLmFilterGaussianBlur)
      blurSurface(s, in("inputRadius", 0) * scale);
    else if (f.type == kLmFilterColorMatrix) {
      auto it = f.inputs.find("inputColorMatrix");
      if (it != f.inputs.end()) colorMatrix(s, it->second);
    } else if (f.type == kLmFilterAlphaThreshold) {
      if (in("enabled", 0) != 0) alphaThreshold(s, in("inputAmount", 0.5));
    } else if (f.type == kLmFilterColorInvert)
      colorInvert(s);
  }
}

cairo_surface_t* newLike(cairo_surface_t* s) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                    cairo_image_surface_get_height(s));
}

void renderLayer(const LmLayer& layer, cairo_surface_t* target, const LmTransform3D& parent, double parentOpacity,
                 Canvas& cv, bool asMask = false);

// Paints one layer's own pixels in a fixed back-to-front order: backdrop, background colour,
// contents image, filled path, border, portal. Opacity, mask and sublayers are left to
// renderLayer.
void drawContent(const LmLayer& layer, cairo_t* cr, cairo_surface_t* target, const LmTransform3D& m, Canvas& cv) {
  auto bv = layer.presentationValueForKeyPath("bounds");
  TrRect b(bv[0], bv[1], bv[2], bv[3]);
  double radius = layer.presentationValueForKeyPath("cornerRadius")[0];
  cairo_matrix_t cm = toCairo(m);
  // Backdrop: filtered copy of what lies behind, cut to the bounds.
  if (layer.isBackdrop && !TrRectIsEmpty(b) && cv.root) {
    // Only the device rectangle under the layer (plus the blur's reach) is copied and filtered.
    TrRect dev = Lm_TrRectApplyTransform(b, m);
    // The margin is three sigmas in pixels for each blur, so that the blur mixes in real
    // neighbours instead of repeated edge pixels. Radius 10 at scale 2 adds 60 pixels per side.
    double reach = 0;
    for (auto& f : layer.filters())
      if (f.type == kLmFilterGaussianBlur) {
        auto it = f.inputs.find("inputRadius");
        if (it != f.inputs.end() && !it->second.empty()) reach += 3 * it->second[0] * cv.scale;
      }
    int W = cairo_image_surface_get_width(cv.root), H = cairo_image_surface_get_height(cv.root);
    // The rect is rounded outwards and clipped to the root surface. A layer entirely outside
    // leaves an empty range and draws no backdrop.
    int x0 = std::max(0, static_cast<int>(std::floor(dev.minX() - reach)));
    int y0 = std::max(0, static_cast<int>(std::floor(dev.minY() - reach)));
    int x1 = std::min(W, static_cast<int>(std::ceil(dev.maxX() + reach)));
    int y1 = std::min(H, static_cast<int>(std::ceil(dev.maxY() + reach)));
    if (x1 > x0 && y1 > y0) {
      // A separate copy is needed because the filters work in place and would otherwise alter the
      // root itself.
      cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
      cairo_surface_flush(cv.root);
      cairo_t* c2 = cairo_create(copy);
      cairo_set_source_surface(c2, cv.root, -x0, -y0);
      cairo_paint(c2);
      cairo_destroy(c2);
      applyFilters(copy, layer.filters(), cv.scale);
      cairo_save(cr);
      cairo_set_matrix(cr, &cm);
      roundedRect(cr, b, radius);
      // Cairo stores the path in device space, so the outline built under the layer's matrix stays
      // put while the matrix is reset. The copy is then placed pixel for pixel at x0, y0.
      cairo_identity_matrix(cr);
      cairo_set_source_surface(cr, copy, x0, y0);
      cairo_fill(cr);
      cairo_restore(cr);
      cairo_surface_destroy(copy);
    }
  }
  auto bg = layer.presentationValueForKeyPath("backgroundColor");
  if (bg.size() == 4 && bg[3] > 0 && !TrRectIsEmpty(b)) {
    cairo_save(cr);
    cairo_set_matrix(cr, &cm);
    roundedRect(cr, b, radius);
    cairo_set_source_rgba(cr, bg[0], bg[1], bg[2], bg[3]);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (layer.contents && !TrRectIsEmpty(b)) {
    auto& px = *layer.contents;
    // The surface borrows the layer's pixel memory without copying it. It serves only as a source,
    // which is why the const_cast does not lead to writes.
    cairo_surface_t* img = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(px.baseAddress()), CAIRO_FORMAT_ARGB32, static_cast<int>(px.width()),
        static_cast<int>(px.height()), static_cast<int>(px.bytesPerRow()));
    cairo_save(cr);
    cairo_set_matrix(cr, &cm);
    cairo_translate(cr, b.origin.x, b.origin.y);
    // Stretches the image to fill the bounds whatever its pixel size: a 200-pixel-wide image in
    // bounds 100 wide is scaled by 0.5.
    cairo_scale(cr, b.size.width / px.width(), b.size.height / px.height());
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
  }
  if (layer.path && layer.hasFillColor) {
    cairo_save(cr);
    cairo_set_matrix(cr, &cm);
    addPath(cr, *layer.path);
    cairo_set_fill_rule(cr, layer.fillRule == kLmFillRuleEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    auto& fc = layer.fillColor;
    // Missing colour components default to 0 and missing alpha to 1, so an empty fill colour
    // paints opaque black.
    cairo_set_source_rgba(cr, fc.size() > 0 ? fc[0] : 0, fc.size() > 1 ? fc[1] : 0, fc.size() > 2 ? fc[2] : 0,
                          fc.size() > 3 ? fc[3] : 1);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  double bw = layer.presentationValueForKeyPath("borderWidth")[0];
  auto bc = layer.presentationValueForKeyPath("borderColor");
  if (bw > 0 && bc.size() == 4 && bc[3] > 0 && !TrRectIsEmpty(b)) {
    cairo_save(cr);
    cairo_set_matrix(cr, &cm);
    // A stroke is centred on its path, so insetting by half the width keeps the border inside the
    // bounds. Width 4 and radius 10 give a path inset by 2 with radius 8.
    roundedRect(cr, TrRectInset(b, bw / 2, bw / 2), std::fmax(0, radius - bw / 2));
    cairo_set_line_width(cr, bw);
    cairo_set_source_rgba(cr, bc[0], bc[1], bc[2], bc[3]);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  // Portal: the source layer drawn where it is in its own window.
  if (layer.isPortal && cv.depth < 4) {
    auto src = layer.portalSourceLayer.lock();
    // The render id is the fallback when the weak reference is unset or its layer is gone.
    if (!src && layer.portalSourceLayerRenderId) src = LmLayer::layerForRenderId(layer.portalSourceLayerRenderId);
    if (src) {
      cv.depth++;
      LmTransform3D sm = src->presentationTransformToRoot();
      double sa = layer.matchesAlpha ? src->presentationValueForKeyPath("opacity")[0] : 1.0;
      LmTransform3D pxScale = LmTransform3DMakeScale(cv.scale, cv.scale, 1);
      // The source's own parent chain places it; render its content and children.
      auto rs = LmTransform3DConcat(sm, pxScale);
      // renderLayer multiplies in the source's own transform again, so it is cancelled here in
      // advance. The source then lands at its root position times the scale.
      LmTransform3D parentOfSrc =
          LmTransform3DConcat(LmTransform3DInvert(src->presentationTransformToSuperlayer()), rs);
      renderLayer(*src, target, parentOfSrc, sa, cv);
      cv.depth--;
    }
  }
}

// Draws a layer and its subtree onto target. The parent matrix maps the superlayer's space to
// target pixels, and parentOpacity is whatever has not yet been applied by an enclosing group.
void renderLayer(const LmLayer& layer, cairo_surface_t* target, const LmTransform3D& parent, double parentOpacity,
                 Canvas& cv, bool asMask) {
  if (layer.isHidden()) return;
  // Applies only outside portals; at depth 1 or more the same layer is drawn, which is how a
  // portal can show it.
  if (cv.depth == 0 && std::find(cv.sourcesOnly.begin(), cv.sourcesOnly.end(), &layer) != cv.sourcesOnly.end()) return;
  double opacity = layer.presentationValueForKeyPath("opacity")[0] * parentOpacity;
  if (opacity <= 0.0005) return;
  LmTransform3D m = LmTransform3DConcat(layer.presentationTransformToSuperlayer(), parent);
  // A backdrop with empty bounds has no area to sample, so its filters act on its sublayers
  // instead, through the group below.
  bool zeroBoundsBackdrop =
      layer.isBackdrop && TrRectIsEmpty(TrRect(layer.valueForKeyPath("bounds")[0], layer.valueForKeyPath("bounds")[1],
                                               layer.valueForKeyPath("bounds")[2], layer.valueForKeyPath("bounds")[3]));
  // Backdrops with real bounds use their filters up in drawContent; running them here as well
  // would filter the sublayers too.
  bool groupFilters = !layer.filters().empty() && (!layer.isBackdrop || zeroBoundsBackdrop);
  // Opacity needs a group so that overlapping parts fade as one picture; faded one by one, a child
  // at 0.5 would let its parent show through.
  bool group = groupFilters || layer.mask || opacity < 0.999 || !layer.compositingFilter.empty();
  cairo_surface_t* dst = target;
  if (group) dst = newLike(target);
  cairo_t* cr = cairo_create(dst);
  // In a group, children are drawn at full strength and the opacity is applied once when the group
  // is composited.
  double childOpacity = group ? 1.0 : opacity;
  if (!zeroBoundsBackdrop || !layer.isBackdrop) {
    if (group)
      drawContent(layer, cr, dst, m, cv);
    else {
      cairo_push_group(cr);
      drawContent(layer, cr, dst, m, cv);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, childOpacity);
    }
  }
  // Sublayers follow the layer's own content, so they cover its border, and later entries cover
  // earlier ones.
  for (auto& s : layer.sublayers()) renderLayer(*s, dst, m, childOpacity, cv);
  cairo_destroy(cr);
  if (!group) return;
  if (groupFilters) applyFilters(dst, layer.filters(), cv.scale);
  cairo_t* out = cairo_create(target);
  // Plus-lighter adds the group's pixels to the target. Another non-empty compositing filter still
  // forces a group but composites with the default operator.
  if (layer.compositingFilter == kLmFilterPlusL) cairo_set_operator(out, CAIRO_OPERATOR_ADD);
  cairo_set_source_surface(out, dst, 0, 0);
  if (layer.mask) {
    // The mask is drawn at the target's size with this layer's matrix as parent, so both surfaces
    // line up at 0,0. Its alpha decides what stays visible.
    cairo_surface_t* ms = newLike(target);
    renderLayer(*layer.mask, ms, m, 1.0, cv, true);
    // The masked picture is collected in a temporary group because cairo_mask_surface takes no
    // opacity; it is applied when that group is painted.
    cairo_push_group(out);
    cairo_set_source_surface(out, dst, 0, 0);
    cairo_mask_surface(out, ms, 0, 0);
    cairo_pop_group_to_source(out);
    cairo_paint_with_alpha(out, opacity);
    cairo_surface_destroy(ms);
  } else {
    cairo_paint_with_alpha(out, opacity);
  }
  cairo_destroy(out);
  cairo_surface_destroy(dst);
  (void)asMask;
}

// Allocates a BGRA buffer whose row length comes from cairo, since
// cairo_image_surface_create_for_data rejects strides with the wrong alignment.
std::shared_ptr<Pixshare> makeSurface(int w, int h) {
  uint64_t stride = static_cast<uint64_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w));
  return Pixshare::initWithProperties({{PixsharePropertyKeyWidth, static_cast<uint64_t>(w)},
                                       {PixsharePropertyKeyHeight, static_cast<uint64_t>(h)},
                                       {PixsharePropertyKeyBytesPerElement, 4},
                                       {PixsharePropertyKeyBytesPerRow, stride},
                                       {PixsharePropertyKeyPixelFormat, PixsharePixelFormatBGRA},
                                       {PixsharePropertyKeyAllocSize, stride * static_cast<uint64_t>(h)}});
}

}  // namespace

// Draws one layer and its subtree, found by id, into the caller's buffer without clearing it
// first. Returns false if the destination is absent, the id is unknown or cairo cannot wrap the
// buffer.
bool LmRenderServerSnapshot(uint32_t display, const LmSnapshotOptions& o) {
  (void)display;
  if (!o.destination) return false;
  auto layer = LmLayer::layerForRenderId(o.layerId);
  if (!layer) return false;
  auto& d = *o.destination;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(d.baseAddress(), CAIRO_FORMAT_ARGB32, static_cast<int>(d.width()),
                                          static_cast<int>(d.height()), static_cast<int>(d.bytesPerRow()));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  Canvas cv;
  // With no root surface, drawContent skips backdrop sampling.
  cv.root = nullptr;
  auto toRoot = layer->presentationTransformToRoot();
  // Cancels the layer's own transform, which renderLayer applies again, so the layer ends at its
  // root position followed by the caller's transform.
  auto parentOf = LmTransform3DConcat(LmTransform3DInvert(layer->presentationTransformToSuperlayer()), toRoot);
  renderLayer(*layer, s, LmTransform3DConcat(parentOf, o.transform), 1.0, cv);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  return true;
}

// Renders the roots in order, later ones on top, into a new buffer of o.width by o.height pixels.
// Returns null if the buffer cannot be made.
std::shared_ptr<Pixshare> LmRenderLayers(const std::vector<LmLayerRef>& roots, const LmRenderOptions& o) {
  auto out = makeSurface(o.width, o.height);
  if (!out) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_for_data(out->baseAddress(), CAIRO_FORMAT_ARGB32, o.width, o.height,
                                                           static_cast<int>(out->bytesPerRow()));
  cairo_t* cr = cairo_create(s);
  if (o.background) {
    auto& b = *o.background;
    cairo_surface_t* bg = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(b.baseAddress()), CAIRO_FORMAT_ARGB32, static_cast<int>(b.width()),
        static_cast<int>(b.height()), static_cast<int>(b.bytesPerRow()));
    // Stretches the background over the whole output: one 1000 pixels wide in an output of 500 is
    // scaled by 0.5.
    cairo_scale(cr, static_cast<double>(o.width) / b.width(), static_cast<double>(o.height) / b.height());
    cairo_set_source_surface(cr, bg, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(bg);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  // The background scale goes away with this context; renderLayer makes its own contexts and sets
  // its own matrices.
  cairo_destroy(cr);
  Canvas cv;
  cv.root = s;
  cv.scale = o.scale;
  cv.sourcesOnly = o.portalSourcesOnly;
  // The inverse cancels each root's own transform, so its bounds coordinates map straight to
  // pixels: at scale 2, point (10,20) lands on (20,40). Null roots are skipped.
  for (auto& r : roots)
    if (r)
      renderLayer(*r, s,
                  LmTransform3DConcat(LmTransform3DInvert(r->presentationTransformToSuperlayer()),
                                      LmTransform3DMakeScale(o.scale, o.scale, 1)),
                  1.0, cv);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  return out;
}

bool LmWritePNG(const Pixshare& p, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(p.baseAddress()), CAIRO_FORMAT_ARGB32, static_cast<int>(p.width()),
      static_cast<int>(p.height()), static_cast<int>(p.bytesPerRow()));
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

std::shared_ptr<Pixshare> LmReadPNG(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  auto out = makeSurface(w, h);
  if (out) {
    cairo_surface_flush(s);
    int stride = cairo_image_surface_get_stride(s);
    // Copied row by row because the two buffers may pad their rows differently.
    for (int y = 0; y < h; ++y)
      std::memcpy(out->baseAddress() + y * out->bytesPerRow(), cairo_image_surface_get_data(s) + y * stride,
                  static_cast<size_t>(w) * 4);
  }
  cairo_surface_destroy(s);
  return out;
}
