/*
 * Turns zoom factors, held in Q10 where 1024 is 1.0x, into crop rectangles and maps windows
 * between zoom, statistics and normalised coordinates. Both zoom mappers split a factor between
 * the front-end and back-end scalers, build the back-end rectangles, then take one of two paths:
 * the FES-zoom path crops in the front end, while the plain path reads one union large enough for
 * what it has to serve. Rectangles are rebased stage by stage, first to the sensor crop and then
 * to the FES input, so those steps must keep their order. The functions keep no state between
 * calls; results go back by value or through pointers and array arguments.
 */
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"

#include <math.h>

namespace zoommath {

namespace {

inline u32 Min(u32 a, u32 b) { return a < b ? a : b; }
inline u32 Max(u32 a, u32 b) { return a > b ? a : b; }
inline u32 Even(u32 v) { return v & ~1u; }
// a - b, not below 0.
inline u32 Sub0(u32 a, u32 b) { return a > b ? a - b : 0; }
// A quotient too large for 16 bits saturates at 0xFFFF instead of wrapping, and a zero divisor
// gives 0. For example 4096 over 2048 gives 2048, which is 2.0x.
inline u16 Q10Div(u32 a, u32 b) { return (u16)Min((u32)Div((u64)a << 10, b), 0xFFFF); }

// The bounding box of both. An empty rectangle still counts with its origin, so callers start from
// the first real rectangle rather than from a zeroed one.
sCIspRect Union(sCIspRect const& a, sCIspRect const& b) {
  u32 x0 = Min(a.x, b.x), y0 = Min(a.y, b.y);
  u32 x1 = Max(a.x + a.width, b.x + b.width), y1 = Max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The sensor crop of one axis from the rectangle's origin v and size n in
// scaler-input coordinates (a frame of `full`), aligned to a, the origin
// at most limit; v becomes relative to the crop. heightAxis: the crop size
// is rounded to a multiple of 4 (never past the frame).
void SensorCropAxis(u32* v, u32 n, u32 full, u32 a, u32 limit, bool heightAxis, u32* origin, u32* size) {
  *origin = AlignDown(Min(*v, limit), a);
  // The crop stays inside the frame: at most half of it on each side.
  if (2 * *origin > full) *origin = AlignDown(full / 2, a);
  // Cutting the same amount from both sides keeps the crop centred: a frame of 4000 with origin
  // 480 leaves 3040. A rectangle longer than that wins and makes the crop uneven, for instance
  // 3200 from the same origin.
  u32 s = Max(full - 2 * *origin, n);
  if (heightAxis) s = (s + 3) & ~3u;
  // Rounding up to 4, or a large n, can push the end past the frame, so the size falls back to
  // what remains behind the origin. The height is then rounded down to keep its multiple of 4.
  if (*origin + s > full) s = heightAxis ? ((full - *origin) & ~3u) : full - *origin;
  *size = s;
  *v -= *origin;
}

// The FES input around rectangle c (in sensor-crop coordinates) inside the
// sensor crop sc; c becomes relative to it and is clipped into it.
sCIspRect SecondStage(sCIspRect* c, sCIspRect const& sc, sCropOption const& o, bool fullHeight) {
  sCIspRect fi = {0, 0, sc.width, sc.height};
  if (o.secondStageAlignmentEnabled) {
    u32 a = o.secondStageHorizontalAlignment;
    // An axis is narrowed only if the rectangle starts at least one alignment step in; otherwise
    // the input spans the whole sensor crop on that axis. With a = 32, x = 100 and width 200, the
    // input starts at 96, x becomes 4 and the input width is 204 rounded up to 224.
    if (a != 0 && c->x >= a) {
      fi.x = AlignDown(c->x, a);
      c->x -= fi.x;
      fi.width = AlignUp(c->x + c->width, a);
      if (fi.x + fi.width > sc.width) fi.width = Sub0(sc.width, fi.x);
    }
    a = o.secondStageVerticalAlignment;
    if (!fullHeight && a != 0 && c->y >= a) {
      fi.y = AlignDown(c->y, a);
      c->y -= fi.y;
      fi.height = AlignUp(c->y + c->height, a);
      if (fi.y + fi.height > sc.height) fi.height = Sub0(sc.height, fi.y);
    }
  }
  // This runs after the origin has been rebased, because it compares c with the size of fi. A
  // rectangle that starts beyond the input ends up with size 0 instead of a wrapped value.
  if (c->x + c->width > fi.width) c->width = Sub0(fi.width, c->x);
  if (c->y + c->height > fi.height) c->height = Sub0(fi.height, c->y);
  return fi;
}

// The BES input of one output for factors bh, bv from a source of w x h
// (the 1.0x rectangle limited as the path requires) at origin l.
sCIspRect BESInput(sCIspRect const& l, u32 w, u32 h, u16 bh, u16 bv, u32 outW, u32 outH) {
  sCIspRect b;
  // Never wider than its source: an output larger than the source is
  // scaled up, not read past the source's edge.
  b.width = Min(Max(outW, Even((u32)Div((u64)w << 10, bh))), Even(w));
  // Same rule as for the width: the zoomed size, raised to the output size, then capped by the
  // source. From 3000 lines at 2048 this gives 1500 for a 1080-line output; at 4096 the 750 lines
  // are raised to 1080, and the missing zoom has to show up elsewhere.
  b.height = Min(Max(outH, Even((u32)Div((u64)h << 10, bv))), Even(h));
  // Centres the smaller rectangle in its source, so zooming keeps the middle of the picture.
  b.x = l.x + Sub0(w, b.width) / 2;
  b.y = l.y + Sub0(h, b.height) / 2;
  return b;
}

// While a reconfiguration is pending, the host's crop is ignored and the crop is computed here;
// both mappers also force the factor to 1024 in that case.
bool UseHostCrop(sZoomMapInput const& in) { return in.crop.useCase && !in.reconfigure; }

// Steps common to both kinds of factors, FES-zoom path: fc is the FES crop
// in scaler-input coordinates.
void FESZoomPath(sZoomMapInput const& in, sCIspRect fc, sZoomMapResult* out) {
  sCIspRect sc = {0, 0, in.inputWidth, in.inputHeight};
  if (in.crop.cropEnabled && fc.y >= in.crop.verticalAlignment) {
    if (UseHostCrop(in)) {
      sc = in.hostSensorCrop;
    } else {
      // SensorCropAxis rebases the value it is given, so it works on copies. The subtraction below
      // then rebases fc once for either source of the crop. The size passed is 0, which leaves the
      // crop purely symmetrical about the frame's centre.
      u32 x = fc.x, y = fc.y;
      SensorCropAxis(&x, 0, in.inputWidth, in.crop.horizontalAlignment, in.limitX, false, &sc.x, &sc.width);
      SensorCropAxis(&y, 0, in.inputHeight, in.crop.verticalAlignment, in.limitY, true, &sc.y, &sc.height);
    }
    fc.x = Sub0(fc.x, sc.x);
    fc.y = Sub0(fc.y, sc.y);
  }
  out->sensorCrop = sc;
  // SecondStage moves and clips fc, so the FES crop may be stored only after this call.
  out->fesInput = SecondStage(&fc, sc, in.crop, in.fullHeight);
  out->fesCrop = fc;
  out->yccCrop = in.ycc;
}

// Path without FES zoom from the BES inputs in b (scaler-input coordinates).
void PlainPath(sZoomMapInput const& in, u16 factor, sCIspRect b[2], sZoomMapResult* out) {
  bool any = false;
  // The whole scaler input stands in when neither output is enabled. The first enabled output
  // replaces it, since a union with the full frame could never shrink.
  sCIspRect u = {0, 0, in.inputWidth, in.inputHeight};
  for (int k = 0; k < 2; k++) {
    if (!in.outputEnabled[k]) continue;
    u = any ? Union(u, b[k]) : b[k];
    any = true;
  }
  if (in.yccInUnion) u = Union(u, in.ycc);
  // This window counts only at exactly 1.0x; one step above, at 1025, it is left out.
  if (factor == 1024 && in.r2InUnion) u = Union(u, in.r2);
  if (in.r4InUnion) u = Union(u, in.r4);
  // The union has a minimum of 1280 x 864 and grows about its centre. A width of 1000 at x = 500
  // grows by 280 and moves to x = 360; near the left edge the origin stops at 0.
  if (u.width < 1280) {
    u32 grow = 1280 - u.width;
    u.width = 1280;
    u.x = Sub0(u.x, grow / 2);
  }
  if (u.height < 864) {
    u32 grow = 864 - u.height;
    u.height = 864;
    u.y = Sub0(u.y, grow / 2);
  }
  sCIspRect sc = {0, 0, in.inputWidth, in.inputHeight};
  if (in.crop.cropEnabled) {
    // Each axis is decided by itself here, so the crop can be narrowed in one direction and stay
    // full in the other. Either branch leaves u relative to the sensor crop, as SecondStage
    // expects.
    if (u.x >= in.crop.horizontalAlignment) {
      if (UseHostCrop(in)) {
        sc.x = in.hostSensorCrop.x;
        sc.width = in.hostSensorCrop.width;
        u.x = Sub0(u.x, sc.x);
      } else {
        SensorCropAxis(&u.x, u.width, in.inputWidth, in.crop.horizontalAlignment, in.limitX, false, &sc.x, &sc.width);
      }
    }
    if (u.y >= in.crop.verticalAlignment) {
      if (UseHostCrop(in)) {
        sc.y = in.hostSensorCrop.y;
        sc.height = in.hostSensorCrop.height;
        u.y = Sub0(u.y, sc.y);
      } else {
        SensorCropAxis(&u.y, u.height, in.inputHeight, in.crop.verticalAlignment, in.limitY, true, &sc.y,
                       &sc.height);
      }
    }
  }
  out->sensorCrop = sc;
  sCIspRect fi = SecondStage(&u, sc, in.crop, in.fullHeight);
  out->fesInput = fi;
  // There is no zoom in the front end on this path: the crop is the entire FES input, its width
  // counted after the horizontal pre-scaling.
  out->fesCrop = {0, 0, fi.width >> in.preScaleShift, fi.height};
  for (int k = 0; k < 2; k++) {
    out->besInput[k] = b[k];
    if (!in.outputEnabled[k]) continue;
    // The rectangles are still in scaler-input coordinates, so both the sensor-crop and the
    // FES-input origins come off. A disabled output keeps its coordinates as they were, as it had
    // no part in the union.
    out->besInput[k].x = Sub0(b[k].x, sc.x + fi.x);
    out->besInput[k].y = Sub0(b[k].y, sc.y + fi.y);
  }
  sCIspRect y = {Sub0(in.ycc.x, sc.x + fi.x), Sub0(in.ycc.y, sc.y + fi.y), in.ycc.width, in.ycc.height};
  // Only the origin is aligned, and downwards, so the window may start up to 31 pixels and 7 lines
  // early; its size stays unchanged.
  if (in.yccAlignment) {
    y.x = AlignDown(y.x, 32);
    y.y = AlignDown(y.y, 8);
  }
  out->yccCrop = y;
}

// The FES crop of the FES-zoom path for factors fh, fv.
sCIspRect FESCropFor(sZoomMapInput const& in, u16 fh, u16 fv) {
  sCIspRect const& f = in.fes1x;
  sCIspRect fc;
  // The crop never gets smaller than the processing size, so the front end does not have to
  // enlarge. If the processing size exceeds the 1.0x crop, Sub0 below leaves the origin at that of
  // f.
  fc.width = Max(in.fesOutWidth, Even((u32)Div((u64)f.width << 10, fh)));
  fc.height = Max(in.fesOutHeight, Even((u32)Div((u64)f.height << 10, fv)));
  fc.x = f.x + Sub0(f.width, fc.width) / 2;
  fc.y = f.y + Sub0(f.height, fc.height) / 2;
  return fc;
}

u16 Residual(u16 r, u16 a, u16 fa, u16 b, u16 fb) {
  // Shifting by 20 cancels the two Q10 factors in the divisor and leaves a Q10 result: 8192
  // requested with 2048 in each stage gives 2048, so 2.0x is still to be done. The axis that fell
  // further behind decides, because one residual serves both.
  u64 x = Div((u64)r << 20, (u64)a * fa), y = Div((u64)r << 20, (u64)b * fb);
  return (u16)Min((u32)(x > y ? x : y), 0xFFFF);
}

}  // namespace

void MapZoomFactor(sZoomMapInput const& in, sZoomMapResult* out) {
  *out = {};
  sMaxZoomFactor const& m = in.limits;
  u16 r = in.factor;
  // With the host crop use case, a reconfiguration is mapped at 1.0x whatever factor was
  // requested.
  if (in.crop.useCase && in.reconfigure) r = 1024;
  u16 z = (u16)Min(r, m.overall);
  u16 zp = z;
  // Both outputs share the front end, so its factor must not exceed the limit of an enabled
  // output. A disabled output does not hold it back.
  if (in.outputEnabled[0]) zp = (u16)Min(zp, m.scaler0);
  if (in.outputEnabled[1]) zp = (u16)Min(zp, m.scaler1);
  u16 fh = (u16)Min(zp, m.feHorizontal), fv = (u16)Min(zp, m.feVertical);
  u16 const outMax[2] = {m.scaler0, m.scaler1}, hMax[2] = {m.scaler0Horizontal, m.scaler1Horizontal},
            vMax[2] = {m.scaler0Vertical, m.scaler1Vertical};
  u16 bh[2], bv[2];
  for (int k = 0; k < 2; k++) {
    // The back end supplies what the shared front end left over, up to its own limits. With 4096
    // allowed and 2048 taken by the front end, the output gets 2048 here.
    u16 zk = (u16)Min(z, outMax[k]);
    bh[k] = (u16)Min(hMax[k], Q10Div(zk, fh));
    bv[k] = (u16)Min(vMax[k], Q10Div(zk, fv));
  }
  if (in.fesZoom) {
    FESZoomPath(in, FESCropFor(in, fh, fv), out);
    for (int k = 0; k < 2; k++) {
      // The back end reads the front end's output on this path, so its source cannot be larger
      // than the processing size.
      u32 w = Min(in.bes1x[k].width, in.fesOutWidth), h = Min(in.bes1x[k].height, in.fesOutHeight);
      out->besInput[k] = BESInput(in.bes1x[k], w, h, bh[k], bv[k], in.outWidth[k], in.outHeight[k]);
    }
  } else {
    sCIspRect b[2];
    for (int k = 0; k < 2; k++)
      b[k] = BESInput(in.bes1x[k], in.bes1x[k].width, in.bes1x[k].height, bh[k], bv[k], in.outWidth[k],
                      in.outHeight[k]);
    // Passes the requested factor rather than the limited one, so the 1.0x-only window depends on
    // the request.
    PlainPath(in, r, b, out);
  }
  out->residual[0] = Residual(r, bh[0], fh, bv[0], fv);
  // The axes are swapped compared with output 0, which makes no difference since Residual takes
  // the larger of the two.
  out->residual[1] = Residual(r, bv[1], fv, bh[1], fh);
}

void ComputeBESZoomParam(sBESZoomInput const& in, u16 zh[2], u16 zv[2], sCIspRect b[2], sRectSize s[2],
                         sCIspRect win[2]) {
  auto limitW = [&](u32 w) { return in.limitToProcessing ? Min(w, in.procWidth) : w; };
  auto limitH = [&](u32 h) { return in.limitToProcessing ? Min(h, in.procHeight) : h; };
  auto besOf = [&](sCIspRect const& l, u32 w, u32 h, u16 fh, u16 fv, u32 ow, u32 oh) {
    sCIspRect r;
    // Works like BESInput, except that widths are multiples of 4, and so is the cap taken from the
    // source width.
    r.width = Min(Max(AlignDown((u32)Div((u64)w << 10, fh), 4), ow), AlignDown(w, 4));
    r.height = Min(Max(Even((u32)Div((u64)h << 10, fv)), oh), Even(h));
    r.x = l.x + Sub0(w, r.width) / 2;
    r.y = l.y + Sub0(h, r.height) / 2;
    return r;
  };
  // Independent outputs each get their own crop and fill their whole configured size. The factors
  // in zh and zv are left as passed in.
  if (!in.multiOutput) {
    for (int k = 0; k < 2; k++) {
      b[k] = besOf(in.l[k], limitW(in.l[k].width), limitH(in.l[k].height), zh[k], zv[k], in.outWidth[k],
                   in.outHeight[k]);
      s[k] = {in.outWidth[k], in.outHeight[k]};
      win[k] = {0, 0, in.outWidth[k], in.outHeight[k]};
    }
    return;
  }
  sCIspRect const& l0 = in.l[0];
  sCIspRect const& l1 = in.l[1];
  // Output 1 is cut from output 0's picture, so the shared crop follows the smaller factor; the
  // larger one would cut away what the other output still needs.
  u16 h = (u16)Min(zh[0], zh[1]), v = (u16)Min(zv[0], zv[1]);
  b[0] = besOf(l0, limitW(l0.width), limitH(l0.height), h, v, in.outWidth[0], in.outHeight[0]);
  // The factor really reached by the crop, after rounding and clamping. It replaces the requested
  // one from here on: a width of 4000 cut to 2000 gives 2048.
  u32 gh = (u32)Div((u64)l0.width << 10, b[0].width), gv = (u32)Div((u64)l0.height << 10, b[0].height);
  u32 mh = 1024, mv = 1024;
  if (!in.output0Enabled) {
    s[0] = {b[0].width, b[0].height};
    win[0] = {0, 0, b[0].width, b[0].height};
  } else {
    // What output 0 still lacks after the shared crop is met by scaling to a larger picture and
    // showing a window of it. Take factors 4096 and 2048, a 4000-wide source and a 1920-wide
    // output: the crop is 2000 wide, mh is 2048, the picture is limited to 2000 instead of 3840,
    // and the window is 1920 wide at x = 40.
    mh = Max(1024, (u32)Div((u64)zh[0] << 10, gh));
    mv = Max(1024, (u32)Div((u64)zv[0] << 10, gv));
    s[0].width = Min(b[0].width, AlignDown((u32)(((u64)mh * in.outWidth[0]) >> 10), 4));
    s[0].height = Min(b[0].height, Even((u32)(((u64)mv * in.outHeight[0]) >> 10)));
    sCIspRect& w0 = win[0];
    w0.width = Min(s[0].width, Max(Even((u32)Div((u64)s[0].width << 10, mh)), in.outWidth[0]));
    w0.height = Min(s[0].height, Max(Even((u32)Div((u64)s[0].height << 10, mv)), in.outHeight[0]));
    w0.x = (s[0].width - w0.width) / 2;
    w0.y = (s[0].height - w0.height) / 2;
  }
  u32 ah = Max(1024, (u32)Div((u64)zh[1] << 10, gh)), av = Max(1024, (u32)Div((u64)zv[1] << 10, gv));
  // Output 1's source in output 0's scaled picture (its rectangle is given
  // in output-0 pixels).
  auto ratio = [](u32 a, u32 b) { return b == 0 ? 0.0f : (float)a / (float)b; };
  // Three steps: from output-0 pixels to the 1.0x source, then zoomed by the shared crop, then
  // scaled as output 0's picture is. With the widths above and a 960-wide rectangle, 4000 / 1920
  // times 480 gives 1000, and the last ratio is 2000 / 2000.
  float sw = ratio(l0.width, in.outWidth[0]) * (float)Div((u64)l1.width << 10, gh) * ratio(s[0].width, b[0].width);
  float sh =
      ratio(l0.height, in.outHeight[0]) * (float)Div((u64)l1.height << 10, gv) * ratio(s[0].height, b[0].height);
  u32 swi = (u32)lroundf(sw), shi = (u32)lroundf(sh);
  b[1].width = Max(AlignDown((u32)Div((u64)swi << 10, ah), 4), in.outWidth[1]);
  b[1].height = Max(Even((u32)Div((u64)shi << 10, av)), in.outHeight[1]);
  // The origin is in output 0's scaled picture, not in the scaler input, and is centred there; the
  // origin of l1 is not used.
  b[1].x = Sub0(s[0].width, b[1].width) / 2;
  b[1].y = Sub0(s[0].height, b[1].height) / 2;
  s[1] = {in.outWidth[1], in.outHeight[1]};
  win[1] = {0, 0, in.outWidth[1], in.outHeight[1]};
  // The requested factors are overwritten last, since the steps above still read them. Each
  // becomes the product of its own part and the shared crop's: 2048 times 2048 shifted down by 10
  // gives 4096.
  zh[0] = (u16)((mh * gh) >> 10);
  zv[0] = (u16)((mv * gv) >> 10);
  zh[1] = (u16)((ah * gh) >> 10);
  zv[1] = (u16)((av * gv) >> 10);
}

void MapPerOutputZoomFactor(sZoomMapInput const& in, sZoomMapResult* out) {
  *out = {};
  u16 main = in.factor, aux = in.auxFactor;
  if (in.crop.useCase && in.reconfigure) main = aux = 1024;
  sMaxZoomFactor const& m = in.limits;
  // The FES takes what it can of the main factor on the FES-zoom path.
  u16 fh = 1024, fv = 1024;
  // Without FES zoom both factors stay at 1024, and the divisions below hand the full request to
  // the back end.
  if (in.fesZoom) {
    fh = (u16)Min(main, m.feHorizontal);
    fv = (u16)Min(main, m.feVertical);
  }
  // The auxiliary factor is also divided by what the front end took for the main one, so it can
  // fall below 1.0x: 1024 over 2048 gives 512. The back-end crop is then limited by its source.
  u16 zh[2] = {Q10Div(main, fh), Q10Div(aux, fh)}, zv[2] = {Q10Div(main, fv), Q10Div(aux, fv)};
  sBESZoomInput b = {};
  b.l[0] = in.bes1x[0];
  b.l[1] = in.bes1x[1];
  for (int k = 0; k < 2; k++) {
    b.outWidth[k] = in.outWidth[k];
    b.outHeight[k] = in.outHeight[k];
  }
  b.limitToProcessing = in.fesZoom;
  b.procWidth = in.fesOutWidth;
  b.procHeight = in.fesOutHeight;
  b.multiOutput = in.multiOutput;
  b.output0Enabled = in.outputEnabled[0];
  sCIspRect bes[2];
  ComputeBESZoomParam(b, zh, zv, bes, out->source, out->window);
  // Must follow the call above, which replaces zh and zv in multi-output mode. Otherwise these are
  // the requested factors, not measured ones.
  out->achieved[0] = zh[0];
  out->achieved[1] = zv[0];
  out->achieved[2] = zh[1];
  out->achieved[3] = zv[1];
  if (in.fesZoom) {
    FESZoomPath(in, FESCropFor(in, fh, fv), out);
    out->besInput[0] = bes[0];
    out->besInput[1] = bes[1];
  } else {
    // The rectangles go in with scaler-input origins and come back rebased in the result; on the
    // FES-zoom path they are stored unchanged.
    PlainPath(in, main, bes, out);
  }
  out->residual[0] = Residual(main, zh[0], fh, zv[0], fv);
  out->residual[1] = Residual(aux, zv[1], fv, zh[1], fh);
}

sCIspRect OutputWindow(u32 width, u32 height, u16 residual, bool resize) {
  if (!resize || residual <= 1024) return {0, 0, width, height};
  float f = (float)residual / 1024.0f;
  auto axis = [f](u32 n) {
    // Rounded up, then to an even size, so the window is never smaller than the zoom asks for. At
    // a residual of 1536 a length of 1000 gives 666.7, then 667, then 668, placed at offset 166.
    u32 s = (u32)ceilf((float)n / f);
    s = (s + 1) & ~1u;
    if (s < 2) s = 2;
    return s > n ? n : s;
  };
  u32 w = axis(width), h = axis(height);
  return {(width - w) / 2, (height - h) / 2, w, h};
}

sCIspRect ZoomWindowToStat(sStatGeometry const& g, sCIspRect const& w) {
  sCIspRect const& c = g.fesCrop;
  sCIspRect r;
  // Undoes the processing scale, adds the crop's origin and then undoes the pre-scaling, which
  // affects only the horizontal values. With a crop at 100 of width 2000, a processing width of
  // 1000, x = 50 and a shift of 1, the result is (100 + 100) * 2 = 400.
  r.x = (u32)((c.x + Div((u64)c.width * w.x, g.procWidth)) << g.preScaleShift);
  r.y = (u32)(c.y + Div((u64)c.height * w.y, g.procHeight));
  r.width = (u32)(Div((u64)w.width * c.width, g.procWidth) << g.preScaleShift);
  r.height = (u32)Div((u64)w.height * c.height, g.procHeight);
  return r;
}

sCIspRect StatWindowMap(sCIspRect const& z, sCIspRectNormalized const& n) {
  u32 x = z.x + (u32)((u64)z.width * n.x / 1000), y = z.y + (u32)((u64)z.height * n.y / 1000);
  // The far edge is held inside the zoom window: for a window at 100 of width 1000, an origin of
  // 500 and a width of 600 thousandths give x = 600 and a width of 500. The final alignment rounds
  // down to multiples of 4 but keeps sizes at 4 or more.
  u32 w = Min((u32)((u64)z.width * n.width / 1000), Sub0(z.x + z.width, x));
  u32 h = Min((u32)((u64)z.height * n.height / 1000), Sub0(z.y + z.height, y));
  return {AlignDown(x, 4), AlignDown(y, 4), Max(AlignDown(w, 4), 4), Max(AlignDown(h, 4), 4)};
}

sCIspRectNormalized StatWindow2User(sCIspRect const& z, sCIspRect const& r) {
  // A rectangle that starts before the zoom window reports origin 0. The trip through
  // StatWindowMap and back is not exact, because both directions round down and the mapping also
  // aligns to 4.
  auto rel = [](u32 v, u32 o, u32 n) { return v < o ? 0u : (u32)Div((u64)(v - o) * 1000, n); };
  sCIspRectNormalized n;
  n.x = (u16)Min(rel(r.x, z.x, z.width), 0xFFFF);
  n.y = (u16)Min(rel(r.y, z.y, z.height), 0xFFFF);
  n.width = (u16)Min((u32)Div((u64)r.width * 1000, z.width), 1000);
  n.height = (u16)Min((u32)Div((u64)r.height * 1000, z.height), 1000);
  return n;
}

sCIspRect MapNormalizedRawRect2Stat(u32 w, u32 h, sCIspRectNormalized const& n) {
  // Measured from the origin of a w x h picture, with the same multiples of 4 and minimum of 4 as
  // StatWindowMap, but with no clipping at the far edge.
  return {AlignDown((u32)((u64)w * n.x / 1000), 4), AlignDown((u32)((u64)h * n.y / 1000), 4),
          Max(AlignDown((u32)((u64)w * n.width / 1000), 4), 4), Max(AlignDown((u32)((u64)h * n.height / 1000), 4), 4)};
}

sAFTileLayout AFTileLayout(sCIspRect const& z, sAFTileParams const& p, sRectSize const* clipTo) {
  sAFTileLayout t;
  u32 ax = z.x + (u32)((u64)z.width * p.originX / 1000), ay = z.y + (u32)((u64)z.height * p.originY / 1000);
  // Block counts are rounded down to multiples of 4, and the area is rebuilt from them so that it
  // holds whole blocks. A 1920-wide window at 900 thousandths with 16-pixel blocks gives 1728 / 16
  // = 108.
  u32 cx = AlignDown((u32)Div((u64)z.width * p.sizeW / 1000, p.blockWidth), 4);
  u32 cy = AlignDown((u32)Div((u64)z.height * p.sizeH / 1000, p.blockHeight), 4);
  u32 w = cx * p.blockWidth, h = cy * p.blockHeight;
  if (clipTo != nullptr) {
    ax = AlignDown(ax, 4);
    ay = AlignDown(ay, 4);
    // Whole blocks inside the frame.
    while (cx > 0 && ax + w > clipTo->width) {
      // Dropping four at a time keeps the count a multiple of 4 and makes it land on 0 exactly, so
      // it cannot wrap. An area starting beyond the frame ends with no blocks.
      cx -= 4;
      w = cx * p.blockWidth;
    }
    while (cy > 0 && ay + h > clipTo->height) {
      cy -= 4;
      h = cy * p.blockHeight;
    }
  }
  t.countX = (u16)cx;
  t.countY = (u16)cy;
  t.area = {ax, ay, w, h};
  return t;
}

void OutputStatsRecord(u16 rate, u8 out[9]) {
  // The threshold 0x7800 is 120 in 8.8 format. Up to and including it the count is 1, above it 4
  // with 3 in the m slot.
  u8 n = rate <= 0x7800 ? 1 : 4, m = rate <= 0x7800 ? 0 : 3;
  // Exactly 120 differs from lower rates here: it takes 0 like the higher ones, while its other
  // fields match the lower rates.
  u16 first = rate < 0x7800 ? 1 : 0;
  out[0] = (u8)first;
  out[1] = (u8)(first >> 8);
  out[2] = n;
  out[3] = 0;
  out[4] = n;
  out[5] = rate > 0x7800 ? 2 : 0;
  out[6] = n;
  out[7] = m;
  out[8] = n;
}

sAFIBLC AFIBLCFor(u32 black, u32 white, u32 bits) {
  sAFIBLC r = {0, 0};
  // Other depths return zeros, as the shift below would otherwise wrap.
  if (bits == 0 || bits > 16) return r;
  u32 s = 16 - bits;
  u64 lo = (u64)black << s;
  // The white level spread over 16 bits (its top bits repeated below).
  u64 hi = ((u64)white << s) | (s <= bits ? ((u64)white >> (bits - s)) : 0);
  u64 range = hi >= lo ? hi - lo + 1 : 0;
  // Goes through a 16-bit reciprocal, and the next line inverts it again, so the gain is about a
  // sixteenth of the range. For 10 bits with black 64 and white 1023, lo is 4096, hi is 65535 and
  // the range 61440; g is 4369 and the gain 3840.
  u32 g = range == 0 ? 0 : (u32)(((1ull << 32) / range) >> 4) & 0xFFFF;
  r.gain = g == 0 ? 0 : (0x1000000u / g) & 0xFFFF;
  r.low = (u32)lo;
  return r;
}

sLocalHist LocalHistogramFor(sCIspRect const& z, u8 a, u8 b) {
  sLocalHist l;
  l.blockWidth = (u16)AlignDown(z.width >> 3, 8);
  l.blockHeight = (u16)((z.height / 48) * 8);
  // The region is exactly 8 blocks wide and 6 high before decimation: a 1920 x 1080 window gives
  // blocks of 240 x 176 and a region of 1920 x 1056. The block sizes themselves are not decimated.
  l.region = {z.x >> a, z.y >> b, AlignDown(z.width, 64) >> a, (AlignDown((z.height / 48) * 8, 8) * 6) >> b};
  return l;
}

float RefCamScale(u32 mode, u32 channel, u16 const fov[3][2]) {
  auto ratio = [](float a, float b) { return b == 0.0f ? 0.0f : a / b; };
  float dx0 = fov[0][0], dy0 = fov[0][1], dx1 = fov[1][0], dy1 = fov[1][1], dx4 = fov[2][0], dy4 = fov[2][1];
  // Bit 0x10 takes precedence over bit 0. A zero delta in a divisor gives scale 0, which
  // RefCamRectMap answers with an empty rectangle; channels without a case of their own keep 1.0.
  if (mode & 0x10) {
    if (channel == 0) return ratio(1024.0f, dy0);
    if (channel == 1) return ratio(1048576.0f, dx1 * dy1);
    return 1.0f;
  }
  if (!(mode & 1)) {
    if (channel == 0) return dx0 / 1024.0f;
    if (channel == 4) return dx4 * dy4 / 1048576.0f;
    return 1.0f;
  }
  if (channel == 1) return ratio(1024.0f, dx1);
  if (channel == 4) return dy4 / 1024.0f;
  return 1.0f;
}

sCIspRectNormalized RefCamRectMap(float scale, sCIspRectNormalized const& reference) {
  sCIspRectNormalized out = {0, 0, 0, 0};
  // No field of view to map into.
  if (!(scale > 0.0f)) return out;
  CProcWindowService::MapRawNormalizedRect(scale, &reference, &out);
  return out;
}

namespace {
float Scale(u32 a, u32 b) { return b == 0 ? 0.0f : (float)a / (float)b; }
u32 RoundF(float v) { return v <= 0.0f ? 0 : (u32)lroundf(v); }
}  // namespace

sRectSize SinglePipelineMaxFESOutputSize(sFESHostCrops const& in) {
  float hs = Scale(in.hostFesCrop.width, in.hostFesWidth), vs = Scale(in.hostFesCrop.height, in.hostFesHeight);
  // Without the host's FES crop and size there is nothing to fit.
  if (hs == 0.0f || vs == 0.0f) return {in.maxWidth, in.maxHeight};
  // The statistics frame in host FES output pixels, plus a margin of 5%: a width of 4000 at 2
  // sensor pixels per output pixel gives 2100.
  u32 w = RoundF(((float)(in.statWidth >> in.preScaleShift) / hs) * 1.05f);
  u32 h = RoundF(((float)in.statHeight / vs) * 1.05f);
  u32 minW = in.sbs ? 1280 : 640, minH = in.sbs ? 864 : 432;
  if (h < minH || w < minW) w = h = minW;
  u32 a = in.sbs ? 4 : 2;
  // The configurator's maximum is applied last, so it wins over both the minimum and the
  // alignment.
  return {Min(AlignUp(w, a), in.maxWidth), Min(AlignUp(h, a), in.maxHeight)};
}

bool OptimizeFESSize(sFESHostCrops const& in, sCIspRect* crop, sRectSize* size) {
  bool any = false;
  sCIspRect u = {};
  for (int k = 0; k < 3; k++) {
    if (!in.cropSet[k]) continue;
    u = any ? Union(u, in.crops[k]) : in.crops[k];
    any = true;
  }
  // Without a crop there is nothing to hold, and *crop and *size are left untouched.
  if (!any) return false;
  float hs = Scale(in.hostFesCrop.width, in.hostFesWidth), vs = Scale(in.hostFesCrop.height, in.hostFesHeight);
  sCIspRect const& hc = in.hostFesCrop;
  sCIspRect c;
  // Moves the union from host FES-output pixels to sensor pixels. Rounding to even could step
  // below an odd host origin, 101 becoming 100, so Max holds it at the host's edge.
  c.x = Max(hc.x, Even(hc.x + RoundF(hs * (float)u.x)));
  c.y = Max(hc.y, Even(hc.y + RoundF(vs * (float)u.y)));
  c.width = Even(RoundF(hs * (float)u.width));
  c.height = Even(RoundF(vs * (float)u.height));
  // These two are merged only after the conversion, as they are already in sensor coordinates.
  if (in.r2InUnion) c = Union(c, in.r2);
  if (in.r4InUnion) c = Union(c, in.r4);
  u32 a = in.sbs ? 4 : 2;
  // The size follows from the possibly enlarged crop, but never drops below the host's union,
  // which the even rounding above could otherwise cause.
  u32 w = AlignUp(Max(u.width, hs == 0.0f ? 0 : RoundF((float)c.width / hs)), a);
  u32 h = AlignUp(Max(u.height, vs == 0.0f ? 0 : RoundF((float)c.height / vs)), a);
  u32 minW = in.sbs ? 1280 : 640, minH = in.sbs ? 864 : 432;
  bool shortW = w < minW, shortH = h < minH;
  // The zero checks protect the aspect division. As an example with sbs, 1000 x 800 needs 1.28
  // times the width but only 1.08 times the height, so width leads: it becomes 1280 and the height
  // 1024.
  if ((shortW || shortH) && w != 0 && h != 0) {
    float aspect = (float)w / (float)h;
    // The dimension further below its minimum takes it; the other keeps the
    // aspect.
    bool widthLeads = shortW && (!shortH || (float)minW / (float)w >= (float)minH / (float)h);
    if (widthLeads) {
      w = minW;
      h = AlignUp(RoundF((float)minW / aspect), a);
    } else {
      h = minH;
      w = AlignUp(RoundF((float)minH * aspect), a);
    }
    // The crop grows to match, centred on the old one and inside the frame.
    u32 frameW = in.statWidth >> in.preScaleShift, frameH = in.statHeight;
    u32 cw = Min(Even(RoundF(hs * (float)w)), frameW), ch = Min(Even(RoundF(vs * (float)h)), frameH);
    u32 x = Sub0(c.x, Sub0(cw, c.width) / 2), y = Sub0(c.y, Sub0(ch, c.height) / 2);
    // Shifts the crop back inside the frame without shrinking it; cw and ch were capped to the
    // frame, so the subtraction cannot wrap.
    if (x + cw > frameW) x = frameW - cw;
    if (y + ch > frameH) y = frameH - ch;
    c = {x, y, cw, ch};
  }
  *crop = c;
  *size = {w, h};
  return true;
}

void ScalerFormatFor(u32 host, u32* format, u8* packing) {
  struct Row {
    u32 host, format;
    u8 packing;
  };
  static Row const rows[] = {{0, 4, 1}, {18, 5, 1}, {19, 5, 0}, {25, 2, 1}, {26, 2, 0}, {27, 1, 1}, {28, 6, 1}};
  *format = 0;
  *packing = 1;
  // A host format not in the table keeps the defaults set above, format 0 with packing 1.
  for (Row const& r : rows)
    if (r.host == host) {
      *format = r.format;
      *packing = r.packing;
    }
}

}  // namespace zoommath
