/*
 * Turns measured attitude samples and lens positions into one 3 x 3 transform per band of rows, so
 * that the crop follows a smoothed attitude. A stream is set up by _GVSProessInitCore, then
 * _GVSProessInitCore2 for the crop and GVSSetupValidInputRect for the readable area; after that
 * _GVSGetPicIn converts a driver record and _GVSProcessOneFrame consumes the result, frame after
 * frame. The frame step fills the rings first, then looks up attitudes at the slice times, smooths
 * them, derives corrections, fits these to the valid rectangle and lastly interpolates them per
 * band. Rings, smoothed attitudes and strengths carry over in _sGVSStorageCore, so a core belongs
 * to one stream.
 */
#include "drivers/VIS/GVSCore.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {

constexpr _sQuaternion kIdentity = {1, 0, 0, 0};

// The records are packed: quaternions and doubles are copied in and out.
template <typename T>
T Load(void const* at) {
  T v;
  // Attitude samples lie 44 bytes apart, so the doubles of two neighbours cannot both be 8-byte
  // aligned; a plain reference could be misaligned.
  memcpy(&v, at, sizeof v);
  return v;
}
template <typename T>
void Store(void* at, T const& v) {
  memcpy(at, &v, sizeof v);
}

_sQuaternion Between(_sQuaternion const& from, _sQuaternion const& to) {
  return _GVSMultiplyByInverseOfQuaternion(&to, &from);  // conj(from) x to
}

void SetIdentity(float m[9]) {
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

// The zoom about the principal point, and about the frame's centre.
void ZoomTransform(float out[9], float zoom, double cx, double cy) {
  // Output pixels map to input pixels, hence the inverse: zoom 2 gives s = 0.5, and cx maps to 0.5
  // cx + 0.5 cx, itself. A zoom of zero or below counts as 1.
  double const s = zoom > 0 ? 1.0 / zoom : 1.0;
  float const m[9] = {float(s), 0, float(cx * (1 - s)), 0, float(s), float(cy * (1 - s)), 0, 0, 1};
  memcpy(out, m, sizeof m);
}

void Blend(float t[9], float share, float const z[9]) {
  // Share 1 keeps t, share 0 gives z. The bottom row is blended too, which
  // GVSFindBestPerspectiveTransform relies on when it solves for the share.
  for (int i = 0; i < 9; ++i) t[i] = share * t[i] + (1 - share) * z[i];
}

bool Usable(_sTransformContext const& c) {
  // Six is the limit because the seventh per-slice entry holds the centre attitude. A band height
  // of zero would keep the row loops from advancing. Option values too large for i32 turn negative
  // in the cast and are refused here as well.
  return c.slices >= 0 && c.slices <= i32(kGVSMaxSlices) && c.rowsPerBand >= 1 && c.rowsPerBand <= 1200;
}

// Crop geometry for an input W x H.
void Geometry(_sGVSStorageCore* core, i32 w, i32 h, i32 outW, i32 outH) {
  double const m = core->marginRatio;
  i32 cropX, usedH;
  if (!core->cropFromMargin && core->cropMode == 1) {
    cropX = (w - outW) / 2;
    usedH = outH;
  } else {
    // With margin 0.05 an input of 1920 x 1080 gives 1745 x 981, rounded down to 1744 x 976
    // (multiples of 16 and 8), so cropX = 88 and cropY = 52.
    i32 const usedW = i32(floor(w / (2 * m + 1))) & ~15;
    cropX = (w - usedW) / 2;
    usedH = i32(floor(h / (2 * m + 1))) & ~7;
  }
  i32 const cropY = (h - usedH) >> 1;
  core->cropX = core->context.cropX = cropX;
  core->cropY = core->context.cropY = cropY;
  core->context.width = w;
  core->context.height = h;
  core->cropWidth = w - 2 * cropX;
  // Dropping the low bit keeps the height equal to h - 2 * cropY when h - usedH is odd.
  core->cropHeight = h - ((h - usedH) & ~1);
  i32 const rows = core->context.rowsPerBand;
  // Rounds up so that a partial last band counts: 976 rows in bands of 32 give 31.
  core->bandCount = rows > 0 ? (core->cropHeight + rows - 1) / rows : 0;
  core->panningScale = float((cropX > cropY ? cropX : cropY) * 0.5 / 10);
}

}  // namespace

float GVSFocalLength(_sCameraCharacterizationData const* c, i32 p) {
  // A position equal to the threshold takes the upper pair: with threshold 100, p = 99 uses
  // c0Below and p = 100 uses c0Above.
  bool const below = c->threshold > float(p);
  return ((below ? c->c0Below : c->c0Above) + (below ? c->c1Below : c->c1Above) * float(p)) * c->scale;
}

// Wipes the whole core, so it has to come before the other set-up calls. The reset flag it raises
// makes the first frame seed the smoothing state instead of using it.
int _GVSProessInitCore(_sGVSStorageCore* core, _sGVSOptionIn const* o) {
  memset(core, 0, sizeof *core);
  core->resetPending = 1;
  core->marginRatio = o->marginRatio != 0 ? o->marginRatio : 0.05f;
  core->baseStrength = float(o->strengthPercent) / 100.0f;
  Store(&core->reserved28, kIdentity);
  Store(&core->virtualAttitude, kIdentity);
  core->reserved92 = 1;
  Store(&core->cosLimit, 0.99);
  core->cropMode = o->cropMode;
  core->reserved124 = -1;
  core->bypass = o->bypass;
  core->reserved132 = o->useCurrentTimes ? 1 : 4;
  core->reserved140 = o->useCurrentTimes ? 0 : 3;
  core->context.warpMode = 5;
  core->context.slices = i32(o->slices);
  core->context.rowsPerBand = i32(o->rowsPerBand);
  core->context.fitScale = 1.0f;
  core->context.cropFitEnabled = o->cropFitEnabled;
  core->pixelScale = o->pixelScale;
  core->binned = o->binned;
  core->camera.cx = (double(o->inputWidth) - 1) / 2;
  core->camera.cy = (double(o->inputHeight) - 1) / 2;
  core->camera.scale = o->binned ? o->pixelScale / 2 : o->pixelScale;
  core->stabilisationOn = core->stabilisationWasOn = 1;
  core->hallFirst = core->hallRaw = 1;
  core->useCurrentTimes = o->useCurrentTimes != 0;
  Store(&core->timeOffset, o->timeOffsetMs / 1000.0);
  core->cropFromMargin = o->cropFromMargin;
  for (auto& t : core->sliceTransforms) SetIdentity(t);
  for (u32 i = 0; i < 7; ++i) {
    Store(&core->smoothed[i], kIdentity);
    Store(&core->lightlySmoothed[i], kIdentity);
    Store(&core->corrections[i], kIdentity);
  }
  core->adaptive = 1;
  core->decayStep = 0.005f;
  core->working = 0.7808f;
  core->minimumStrength = 0.4f;
  Store(&core->largeMotion, 0.00034641016);
  core->option3 = o->reserved3;
  core->option36Given = o->reserved36 != 0xFFFFFFFFu;
  if (!Usable(core->context)) {
    CLogger::Print("_GVSProessInitCore: %u slices, %u rows a band: refused\n", o->slices, o->rowsPerBand);
    return -1;
  }
  // Reached only with usable slice and band values; after a refusal the memset's zero stays.
  core->applyLensShift = o->applyLensShift;
  return 0;
}

int _GVSProessInitCore2(_sGVSStorageCore* core, _sGVSOptionIn const* o) {
  // Reads the margin, crop mode and band height that _GVSProessInitCore stored, so it must run
  // after it.
  Geometry(core, i32(o->inputWidth), i32(o->inputHeight), i32(o->outputWidth), i32(o->outputHeight));
  core->geometrySet = 1;
  return 0;
}

void _GVSInitHallContext(_sGVSStorageCore* core) { core->hallFirst = core->hallRaw = 1; }

// With raw zero the ring stores positions relative to a running mean. Passing first non-zero along
// with it seeds that mean from the next sample; otherwise it continues from the value held, which
// is zero after set-up.
void _GVSUpdateHallContext(_sGVSStorageCore* core, u8 first, u8 raw) {
  core->hallFirst = first;
  core->hallRaw = raw;
}

void _GVSPrintOptionIn(_sGVSOptionIn const*) {}

// Neither init call fills this rectangle, and the crop fit and the roll limit both measure against
// it. It must be set after _GVSProessInitCore, which clears it.
void GVSSetupValidInputRect(_sGVSStorageCore* core, i32 x, i32 y, i32 w, i32 h) { core->context.valid = {x, y, w, h}; }

void GVSSetupParameters(_sGVSStorageCore* core, i32 width, i32 height, i32 outWidth, i32 outHeight) {
  Geometry(core, width, height, outWidth, outHeight);
}

void _GVSGetPicIn(_sGVSPicInRaw const* raw, _sGVSPicInData* in) {
  memset(in, 0, sizeof *in);
  in->width = i32(raw->width);
  in->height = i32(raw->height);
  // A readout that covers no lines puts the first used line at the frame time.
  double const lineShare = raw->readoutLines != 0 ? double(raw->firstLine) / raw->readoutLines : 0.0;
  // Moves the frame time to the first used line: with a 20000 us readout over 1000 lines and
  // firstLine 100, it adds 2 ms.
  Store(&in->meta.referenceTime,
        Load<double>(&raw->frameTime) + raw->adjustNs / 1e9 + raw->readoutUs * lineShare / 1e6);
  _sCameraCharacterizationData const camera = Load<_sCameraCharacterizationData>(&raw->camera);
  double const sagged = double(raw->lensPosition) - double(raw->gravityZ) * camera.sag;
  double p = floor(sagged + 0.5);
  // Infinite values are clamped here, but a not-a-number passes both comparisons unchanged; the
  // next line then replaces it with the uncompensated position.
  p = p < 0 ? 0 : p > 255 ? 255 : p;
  if (!isfinite(p)) p = double(raw->lensPosition > 255 ? 255 : raw->lensPosition);
  in->meta.lensPosition = i32(p);
  in->meta.lensPositionPassed = i32(raw->lensPosition);
  in->meta.lineRatio = raw->readoutLines2 != 0 ? float(raw->sensorLines) / float(raw->readoutLines2) : 1.0f;
  // The model is evaluated at the compensated position, then scaled by the line ratio to match the
  // lines of this readout.
  in->meta.focalLength = GVSFocalLength(&camera, in->meta.lensPosition) * in->meta.lineRatio;
  in->meta.zoom = raw->zoom;
  Store(&in->meta.exposure, Load<double>(&raw->exposure));
  Store(&in->meta.readout, raw->readoutUs / 1e6);
  in->gravityZ = raw->gravityZ;
  u32 const attitudes = raw->attitudeCount < 128 ? raw->attitudeCount : 128;
  memcpy(in->attitudes, raw->attitudes, attitudes * sizeof(_sGVSAttitudeSample));
  in->attitudeCount = i32(attitudes);
  // The stored count may exceed 128 although at most 128 samples are copied, so a reader has to
  // clamp it again, as GVSAddRawHallDataIntoRing does.
  u32 const hall = raw->hallCount & 0xFFFFu;
  memcpy(in->hall, raw->hall, (hall < 128 ? hall : 128) * sizeof(_sGVSHallSample));
  in->hallCount = i32(hall);
  in->extraX = raw->extraX;
  in->extraY = raw->extraY;
}

void GVSAddRawHallDataIntoRing(_sGVSStorageCore* core, _sGVSPicInData const* in) {
  i32 const count = in->hallCount < 128 ? in->hallCount : 128;
  for (i32 i = 0; i < count; ++i) {
    _sGVSHallSample const s = Load<_sGVSHallSample>(&in->hall[i]);
    _sHallDataContext& ring = core->hallRing;
    u32 const slot = ring.writeIndex % 256;
    ring.writeIndex = (slot + 1) % 256;
    // The same 3 ms is part of the capture start in GVSUpdateCaptureTimes, so it cancels out when
    // the lens ring is searched. Changing one without the other shifts the lens data against the
    // image.
    Store(&ring.times[slot], s.time + 0.003);
    if (core->hallFirst) {
      // Seeding the mean with the first sample makes its stored position zero, without a long
      // settling phase.
      if (!core->hallRaw) core->hallMean[0] = s.x, core->hallMean[1] = s.y;
      core->hallFirst = 0;
    }
    _sPosition p = {s.x, s.y};
    if (!core->hallRaw) {
      // The mean is subtracted before it is updated: mean 1 and sample 2 store 1, then the mean
      // becomes 0.006 * 2 + 0.994 * 1 = 1.006. Slow drift is thereby removed while quick movement
      // remains.
      p = {s.x - core->hallMean[0], s.y - core->hallMean[1]};
      core->hallMean[0] = float(0.006000000000000005 * s.x + 0.994 * core->hallMean[0]);
      core->hallMean[1] = float(0.006000000000000005 * s.y + 0.994 * core->hallMean[1]);
    }
    Store(&ring.positions[slot], p);
  }
}

// Needs this frame's samples already in both rings, and resetPending still set on the first frame,
// since the lens reference is taken then.
void GVSUpdateCaptureTimes(_sGVSStorageCore* core, _sGVSPicInData* in) {
  double const readout = Load<double>(&in->meta.readout);
  // Half the exposure is subtracted to get from the read time of a line to the middle of its
  // exposure.
  double start = Load<double>(&core->timeOffset) + Load<double>(&in->meta.referenceTime) + 0.003 -
                 Load<double>(&in->meta.exposure) / 2;
  double middle = start + readout / 2, end = start + readout;
  if (!core->useCurrentTimes) {
    double now[4] = {Load<double>(&in->meta.referenceTime), middle, start, end};
    double line[4][3];
    memcpy(line, core->delayLine, sizeof line);
    u32 const k = core->delayIndex % 3;
    // The first frame fills the three slots with its own times, so frames 1 to 3 also get frame
    // 0's times; from then on frame N gets those of frame N - 3.
    if (!core->delayFilled)
      for (u32 j = 0; j < 3; ++j)
        for (u32 q = 0; q < 4; ++q) line[q][j] = now[q];
    core->delayFilled = 1;
    // The slot must be read before it is overwritten, otherwise the delay would vanish.
    middle = line[1][k], start = line[2][k], end = line[3][k];
    for (u32 q = 0; q < 4; ++q) line[q][k] = now[q];
    memcpy(core->delayLine, line, sizeof line);
    core->delayIndex = (k + 1) % 3;
  }
  Store(&in->meta.captureMiddle, middle);
  Store(&in->meta.captureStart, start);
  i32 const n = core->context.slices;
  auto at = [&](double t) {
    _sQuaternion q;
    GVSComputeQuaternionForTimeStamp(&core->attitudeRing, t, &q);
    return q;
  };
  if (n >= 2) {
    // Slices spread evenly over the readout with both ends included: three slices fall on its
    // start, middle and end. The centre attitude goes in the entry after the last slice.
    for (i32 i = 0; i < n; ++i) Store(&in->slices[i], at(start + i * (end - start) / (n - 1)));
    Store(&in->slices[n], at(middle));
  } else {
    Store(&in->slices[0], at(middle));
    if (n == 1) Store(&in->slices[1], Load<_sQuaternion>(&in->slices[0]));
  }
  if (!core->applyLensShift) return;
  _sPosition bands[48];
  u32 count = 0;
  i32 const h = core->context.height, cropY = core->context.cropY, rows = core->context.rowsPerBand;
  if (n != 1) {
    // Time is proportional to the row within the full input height, not within the crop. The array
    // holds 48 bands; later bands get no lens shift in GVSComputeTransforms.
    for (i32 r = cropY; r < h - cropY && count < 48; r += rows)
      GVSComputeLensMovementForTimeStamp(&core->hallRing, start + readout * r / (h > 1 ? h - 1 : 1), &bands[count++]);
  } else {
    GVSComputeLensMovementForTimeStamp(&core->hallRing, middle, &bands[0]);
    Store(&in->sliceShift[0], bands[0]);
    count = 1;
  }
  // The mean lens position of the first frame becomes the zero point, so later shifts are
  // movements relative to it.
  if (core->resetPending) {
    double sx = 0, sy = 0;
    for (u32 k = 0; k < count; ++k) sx += bands[k].x, sy += bands[k].y;
    core->referenceShift[0] = count ? float(sx / count) : 0.0f;
    core->referenceShift[1] = count ? float(sy / count) : 0.0f;
  }
  for (u32 k = 0; k < count; ++k) {
    bands[k].x -= core->referenceShift[0], bands[k].y -= core->referenceShift[1];
    Store(&core->bandShift[k], bands[k]);
  }
  if (n < 2) {
    _sPosition s = Load<_sPosition>(&in->sliceShift[0]);
    s.x -= core->referenceShift[0], s.y -= core->referenceShift[1];
    Store(&in->sliceShift[0], s);
  } else {
    for (i32 i = 0; i < n; ++i) {
      // Picks the band nearest below the slice's share of the list: with 48 bands and 6 slices,
      // slice 1 takes band 47 / 5 = 9 and slice 5 takes band 47.
      _sPosition const s = count ? bands[(count - 1) * u32(i) / u32(n - 1)] : _sPosition{0, 0};
      Store(&in->sliceShift[i], s);
    }
  }
}

// Builds K Q K^-1, which turns a pixel into a ray, rotates it and projects it again, then adds the
// lens shift and appends the zoom. Without a usable focal length, shift and zoom are still applied
// to the identity.
void GVSComputeTransformFromCameraMotion(_sQuaternion const* q, _sGVSStorageCore const* core, _sGVSPicInData const* in,
                                         _sPosition const* shift, float out[9]) {
  float w = float(q->w), x = float(q->x), y = float(q->y), z = float(q->z);
  if (core->camera.mirror) x = -x, z = -z;
  // This is the usual rotation matrix with its first two axes swapped: image x follows device y,
  // and image y follows device x.
  float const Q[9] = {1 - 2 * x * x - 2 * z * z, 2 * x * y + 2 * w * z,     2 * y * z - 2 * w * x,
                      2 * x * y - 2 * w * z,     1 - 2 * y * y - 2 * z * z, 2 * x * z + 2 * w * y,
                      2 * y * z + 2 * w * x,     2 * x * z - 2 * w * y,     1 - 2 * x * x - 2 * y * y};
  double f = in->meta.focalLength;
  if (f == 0) f = GVSFocalLength(&core->camera, in->meta.lensPosition);
  double const cx = Load<double>(&core->camera.cx), cy = Load<double>(&core->camera.cy);
  SetIdentity(out);
  // Without a usable focal length the rotation cannot be put in pixels:
  // the frame keeps the identity (never a transform of not-a-numbers).
  if (isfinite(f) && f > 0 && isfinite(cx + cy)) {
    double const K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    double const Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    double KQ[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += K[r * 3 + k] * Q[k * 3 + c];
        KQ[r * 3 + c] = s;
      }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += KQ[r * 3 + k] * Ki[k * 3 + c];
        out[r * 3 + c] = float(s);
      }
  }
  if (shift != nullptr && core->applyLensShift) {
    // Converts the lens shift to input pixels. It is added before the zoom is multiplied in on the
    // right, so the zoom does not shrink it.
    double const k = core->camera.scale * in->meta.lineRatio / (in->fullScaleShift ? 1.0 : 1.22);
    out[2] = float(out[2] + shift->x * k);
    out[5] = float(out[5] + shift->y * k);
  }
  if (in->meta.zoom > 0) {
    double const s = 1.0 / in->meta.zoom;
    double const M[9] = {s, 0, cx * (1 - s), 0, s, cy * (1 - s), 0, 0, 1};
    float H[9];
    memcpy(H, out, sizeof H);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int k = 0; k < 3; ++k) v += H[r * 3 + k] * M[k * 3 + c];
        out[r * 3 + c] = float(v);
      }
  }
}

// Finds the largest share, up to 1, of h that can be blended with the centred zoom while the four
// crop corners stay inside the valid rectangle. On success h holds the blend and scale the share;
// on -1 scale is not written and h is unblended, though the affine option has already reset its
// bottom row.
int GVSFindBestPerspectiveTransform(float h[9], i32 width, i32 height, i32 x0, i32 y0, _sGvsRect const* valid,
                                    bool affine, float zoom, float* scale) {
  double const s = zoom > 0 ? 1.0 / zoom : 1.0;
  double const tx = (width - 1) * (1 - s) / 2, ty = (height - 1) * (1 - s) / 2;
  if (affine) h[6] = 0, h[7] = 0, h[8] = 1;
  // The limits lie half a pixel inside the first and last valid pixel centres.
  double const lo[2] = {valid->x + 0.5, valid->y + 0.5};
  double const hi[2] = {valid->x + valid->width - 1.5, valid->y + valid->height - 1.5};
  double const corners[4][2] = {{double(x0), double(y0)},
                                {double(width - 1 - x0), double(y0)},
                                {double(x0), double(height - 1 - y0)},
                                {double(width - 1 - x0), double(height - 1 - y0)}};
  double best = 1e300;
  for (int c = 0; c < 4; ++c) {
    double const x = corners[c][0], y = corners[c][1];
    double const d = h[6] * x + h[7] * y + h[8];
    double m[2] = {h[0] * x + h[1] * y + h[2], h[3] * x + h[4] * y + h[5]};
    for (double& v : m) v = fabs(d) <= 1e-8 ? v * d : v / d;
    double t[2];
    for (int a = 0; a < 2; ++a) {
      double bound;
      if (m[a] < lo[a])
        bound = lo[a];
      else if (m[a] > hi[a])
        bound = hi[a];
      else {
        t[a] = 1;
        continue;
      }
      double const p = a == 0 ? x : y, shiftZ = a == 0 ? tx : ty;
      double const row = a == 0 ? (h[0] - s) * x + h[1] * y + h[2] : h[3] * x + (h[4] - s) * y + h[5];
      // Solves the blended projection for the share at which it meets the bound. With s = 1,
      // corner x = 100, a pure shift of -199 and bound 0.5, the share is (0.5 - 100) / -199 = 0.5,
      // and the blended shift of -99.5 lands on 0.5.
      double const den = row - shiftZ - bound * (d - 1);
      // A vanishing denominator means that no share reaches the bound; the negative value makes
      // the whole search return -1.
      t[a] = fabs(den) < 1e-8 ? (a == 0 ? -1.0 : -2.0) : (bound - s * p - shiftZ) / den;
    }
    double v = t[0] < t[1] ? t[0] : t[1];
    if (c == 0 && v > 1) v = 1;
    if (v < best) best = v;
  }
  if (!(best >= 0 && best <= 1)) return -1;
  *scale = float(best);
  if (best < 1) {
    float const z[9] = {float(s), 0, float(tx), 0, float(s), float(ty), 0, 0, 1};
    Blend(h, float(best), z);
  }
  return 0;
}

// Limits how many input lines a band may climb from its left to its right end, by lowering the
// slope t[3] while the band's centre stays in place. Bands within the limit return untouched,
// without the vertical check at the end.
void GVSLimitBandRoll(float t[9], i32 width, i32 cropX, i32 row, _sGvsRect const* valid) {
  double const L = width < 2049 ? 21 : 9, T = width < 2049 ? 20.999 : 8.999;
  double const xL = cropX, xR = width - 1 - cropX, r = row;
  auto ends = [&](double* wL, double* wR, double* yL, double* yR) {
    *wL = t[6] * xL + t[7] * r + t[8];
    *wR = t[6] * xR + t[7] * r + t[8];
    if (fabs(*wL) <= 1e-10 || fabs(*wR) <= 1e-10) return false;
    *yL = (t[3] * xL + t[4] * r + t[5]) / *wL;
    *yR = (t[3] * xR + t[4] * r + t[5]) / *wR;
    return true;
  };
  double wL, wR, yL, yR;
  if (!ends(&wL, &wR, &yL, &yR) || fabs(yR - yL) <= L) return;
  double const xc = (xL + xR) / 2, C = t[3] * xc + t[4] * r + t[5];
  double const den = (xR - xc) * wL - (xL - xc) * wR;
  if (fabs(den) <= 1e-10) return;
  // Solves yR - yL = +/-T for the slope, keeping the direction of tilt. For an affine t, width
  // 1920 and cropX 88 the ends are 1743 apart: a slope of 0.02 climbs 34.9 lines, above 21, and
  // becomes 20.999 / 1743 = 0.01205.
  double const e10 = (wL * wR * (yR > yL ? T : -T) + (wR - wL) * C) / den;
  // Uses the old slope to hold the centre, so it must come before t[3] is replaced.
  t[5] = float(t[5] + xc * (t[3] - e10));
  t[3] = float(e10);
  if (!ends(&wL, &wR, &yL, &yR)) return;
  bool const leftUp = yL < yR;
  double const upper = leftUp ? yL : yR, lower = leftUp ? yR : yL;
  double const xu = leftUp ? xL : xR, wu = leftUp ? wL : wR, xl = leftUp ? xR : xL, wl = leftUp ? wR : wL;
  // The new slope may leave an end outside the valid lines; t[5] is then solved so that this end
  // sits half a line inside. The top edge is tested first.
  if (upper < valid->y)
    t[5] = float((valid->y + 0.5) * wu - t[3] * xu - t[4] * r);
  else if (lower > valid->y + valid->height - 1)
    t[5] = float((valid->y + valid->height - 1.5) * wl - t[3] * xl - t[4] * r);
}

void GVSComputeTransforms(_sTransformContext* ctx, _sQuaternion const* corrections, float (*out)[9],
                          _sGVSStorageCore* core, _sGVSPicInData const* in) {
  i32 const w = ctx->width, h = ctx->height, n = ctx->slices;
  float const zoom = in->meta.zoom;
  double const s = zoom > 0 ? 1.0 / zoom : 1.0;
  float const centred[9] = {float(s), 0, float((w - 1) * (1 - s) / 2), 0, float(s), float((h - 1) * (1 - s) / 2), 0,
                            0,        1};
  u32 b = 0;
  for (i32 r = ctx->cropY; r < h - ctx->cropY && b < kGVSMaxBands; r += ctx->rowsPerBand, ++b) {
    float* t = out[b];
    // One slice means one transform for the whole frame; band 0 already includes its fallback and
    // roll limit.
    if (n == 1 && b > 0) {
      memcpy(t, out[0], 9 * sizeof(float));
      continue;
    }
    if (ctx->fallback) {
      ZoomTransform(t, zoom, Load<double>(&core->camera.cx), Load<double>(&core->camera.cy));
    } else if (n >= 2) {
      // Places the row between two slices: five slices, height 1080 and row 52 give 4 * 52 / 1079
      // = 0.19, so 19 % of the way from slice 0 to slice 1. Clamping k keeps k + 1 a valid slice.
      double const x = double(n - 1) * r / (h > 1 ? h - 1 : 1);
      i32 k = i32(floor(x));
      if (k > n - 2) k = n - 2;
      if (k < 0) k = 0;
      _sQuaternion const a = Load<_sQuaternion>(&corrections[k]), c = Load<_sQuaternion>(&corrections[k + 1]);
      _sQuaternion const q = GVSInterpolateQuaternionsByAngle(&a, &c, float(x - k), 0);
      _sPosition const shift = b < 48 ? Load<_sPosition>(&core->bandShift[b]) : _sPosition{0, 0};
      GVSComputeTransformFromCameraMotion(&q, core, in, b < 48 && core->applyLensShift ? &shift : nullptr, t);
    } else {
      memcpy(t, core->sliceTransforms[0], 9 * sizeof(float));
    }
    if (ctx->warpMode == 0 || ctx->warpMode == 2 || ctx->warpMode == 3) t[6] = 0, t[7] = 0, t[8] = 1;
    // With several slices the transforms are rebuilt from interpolated corrections, so the
    // smallest share found by the crop fit is applied here. With one slice, sliceTransforms[0] was
    // already blended in place.
    if (n >= 2 && ctx->cropFitEnabled && ctx->fitScale < 1) {
      Blend(t, ctx->fitScale, centred);
      if (ctx->warpMode != 5) continue;
    }
    if (ctx->warpMode == 5) GVSLimitBandRoll(t, w, ctx->cropX, r, &ctx->valid);
  }
}

void GVSComputeTranslationFromCameraMotion(_sQuaternion const* q, _sCameraCharacterizationData const* camera,
                                           _sPicMetadata const* meta, _sPosition* out) {
  float const w = float(q->w), y = float(q->y);
  float x = float(q->x), z = float(q->z);
  if (camera->mirror) x = -x, z = -z;
  float const r22 = 1 - 2 * x * x - 2 * y * y;
  // Close to a quarter turn the projection has no finite value; out is left as it was, so the
  // caller must initialise it.
  if (fabsf(r22) < 1e-8f) return;
  float const f = meta->focalLength != 0 ? meta->focalLength : GVSFocalLength(camera, meta->lensPosition);
  out->x = (2 * y * z - 2 * w * x) * f / r22;
  out->y = (2 * x * z + 2 * w * y) * f / r22;
}

// Alters its input record: zoom, readout and reference time are adjusted and the slice attitudes
// become corrections. A record passed twice would be scaled twice. A return of -1 leaves out and
// the core untouched.
int _GVSProcessOneFrame(_sGVSStorageCore* core, _sGVSPicInData* in, float (*out)[9]) {
  _sTransformContext& ctx = core->context;
  // The per-slice arrays hold 7 slices and the bands' rows must advance: a
  // core set up outside what the library takes computes nothing.
  if (!Usable(ctx)) {
    CLogger::Print("_GVSProcessOneFrame: %d slices, %d rows a band: frame not processed\n", ctx.slices,
                   ctx.rowsPerBand);
    return -1;
  }
  ++core->frameCounter;
  i32 const w = ctx.width, h = ctx.height, n = ctx.slices;
  float z = in->meta.zoom;
  if (z > 0 && z < 1) {
    // Zooming out is limited so that the enlarged crop still fits the frame: width 1920 and cropX
    // 88 allow no less than 1743 / 1917.5 = 0.909. The result goes back into the metadata because
    // later steps read it there.
    double const zx = (w - 1 - 2.0 * ctx.cropX) / (w - 2.5), zy = (h - 1 - 2.0 * ctx.cropY) / (h - 2.5);
    double const least = zx > zy ? zx : zy;
    if (z < least) z = float(least);
    in->meta.zoom = z;
  }
  if (z > 0) {
    double const readout = Load<double>(&in->meta.readout);
    // Zooming in reads fewer lines around the same middle: zoom 2 turns a 20 ms readout into 10 ms
    // that starts 5 ms later. This has to precede GVSUpdateCaptureTimes.
    Store(&in->meta.readout, readout / z);
    Store(&in->meta.referenceTime, Load<double>(&in->meta.referenceTime) + readout * (1 - 1.0 / z) / 2);
  }
  i32 const attitudes = in->attitudeCount < 128 ? in->attitudeCount : 128;
  for (i32 i = 0; i < attitudes; ++i) {
    _sMotionDataContext& ring = core->attitudeRing;
    u32 const slot = ring.writeIndex % 256;
    ring.writeIndex = (slot + 1) % 256;
    _sGVSAttitudeSample const s = Load<_sGVSAttitudeSample>(&in->attitudes[i]);
    Store(&ring.times[slot], s.time);
    Store(&ring.attitudes[slot], s.q);
  }
  GVSAddRawHallDataIntoRing(core, in);
  GVSUpdateCaptureTimes(core, in);
  ctx.fallback = core->bypass;
  double const reference = Load<double>(&in->meta.referenceTime);
  double const interval = reference - Load<double>(&core->previousReference);
  // Frame interval relative to 30 frames a second: 1 at 30, 2 at 60. Steps below scale with it so
  // that they last equally long in time at either rate.
  double const r = interval > 0 ? (1.0 / 30) / interval : 1.0;
  Store(&core->rateRatio, r);
  Store(&core->previousReference, reference);

  u32 const m = n > 0 ? u32(n) : 0;  // slices stepped
  _sQuaternion q[7], S[7], S1[7], corr[7];
  for (u32 i = 0; i < 7; ++i) {
    q[i] = Load<_sQuaternion>(&in->slices[i]);
    S[i] = Load<_sQuaternion>(&core->smoothed[i]);
    S1[i] = Load<_sQuaternion>(&core->lightlySmoothed[i]);
  }
  if (core->resetPending) {
    core->resetPending = 0;
    for (u32 i = 0; i < 7; ++i) {
      SetIdentity(core->sliceTransforms[i]);
      corr[i] = kIdentity;
      Store(&core->corrections[i], kIdentity);
    }
    // The first frame has no smoothed history, so it gets the plain zoom and its measured
    // attitudes become the starting point for smoothing.
    ctx.fallback = 1;
    GVSComputeTransformFromCameraMotion(&kIdentity, core, in, nullptr, core->sliceTransforms[0]);
    GVSComputeTransforms(&ctx, corr, out, core, in);
    for (u32 i = 0; i < (m > 0 ? m : 1); ++i) {
      Store(&core->smoothed[i], q[i]);
      Store(&core->lightlySmoothed[i], q[i]);
    }
    return 0;
  }

  // The strength: adapted to how still the device is.
  double const base = fmin(0.999, r * 0.0192 + 0.7808), most = fmin(0.999, r * 0.005 + 0.945);
  // At r = 1 the range is 0.8 to 0.95, climbed by 0.005 a frame in 30 frames and left by 0.015 a
  // frame in 10. At r = 2 both take twice as many frames.
  double const up = (most - base) / (30 * r), down = (most - base) / (10 * r);
  core->maximumStrength = float(most);
  if (core->stillCount == 0) core->target = core->working = float(base);
  double minW = 1, minW1 = 1, tx = 0, ty = 0;
  for (u32 i = 0; i < m; ++i) {
    // The absolute value is needed because a quaternion and its negative describe the same
    // rotation; the minimum keeps the slice that deviates furthest.
    double const a = fabs(Between(S[i], q[i]).w), b = fabs(Between(S1[i], q[i]).w);
    minW = fmin(minW, a), minW1 = fmin(minW1, b);
    _sQuaternion const rot = Between(S1[i], q[i]);
    _sPosition p = {0, 0};
    GVSComputeTranslationFromCameraMotion(&rot, &core->camera, &in->meta, &p);
    tx += p.x / m, ty += p.y / m;
  }
  // Rounding can push the cosine slightly above 1, where acos gives not-a-number; fmin prevents
  // that.
  double const slow = acos(fmin(1.0, minW1)) * r, fast = acos(fmin(1.0, minW)) * sqrt(r);
  core->stillSlow = slow <= 0.00447213968;
  core->stillFast = fast <= 0.01095450592;
  u32 const ti = u32(core->translationIndex) % 10, si = u32(core->stillIndex) % 60;
  core->translationWindow[ti][0] = float(tx), core->translationWindow[ti][1] = float(ty);
  if (core->translationCount < 10) ++core->translationCount;
  core->stillWindow[si] = core->stillSlow && core->stillFast;
  if (core->stillCount < 60) ++core->stillCount;
  bool tripod = true;
  // One frame that is not still blocks this until its entry is overwritten 60 frames later. Before
  // the window is full, just the recorded entries count.
  for (i32 k = 0; k < core->stillCount; ++k) tripod = tripod && core->stillWindow[k];
  core->tripod = tripod;
  double magnitude = 0;
  bool panning = false;
  if (core->translationCount == 10) {
    for (int a = 0; a < 2; ++a) {
      double sum = 0;
      int signs = 0;
      for (auto const& e : core->translationWindow) sum += e[a], signs += e[a] >= 0 ? 1 : -1;
      // Panning needs ten translations of one sign along an axis, averaging at least 0.75 pixels;
      // jitter that changes direction does not qualify.
      if ((signs == 10 || signs == -10) && fabs(sum) / 10 >= 0.75) {
        panning = true;
        magnitude = fmax(magnitude, fabs(sum) / 10);
      }
    }
  }
  core->panning = panning;
  double target = core->target;
  if (!tripod)
    target = fmax(base, target - down);
  else if (!panning)
    target = fmin(most, target + up);
  else {
    // The cube makes slow pans reduce the strength gently: half of panningScale gives an eighth of
    // the full step, 0.001875 instead of 0.015 at r = 1.
    double const k = core->panningScale > 0 ? fmin(1.0, magnitude / core->panningScale) : 1.0;
    target = fmax(base, target - down * k * k * k);
  }
  core->target = float(target);
  core->translationIndex = i32((ti + 1) % 10);
  core->stillIndex = i32((si + 1) % 60);

  double working = core->working;
  if (slow >= Load<double>(&core->largeMotion)) {
    core->framesSinceLarge = 0;
    core->decayStep = float(0.005 / r);
    working = fmin(target, working + 0.08 / r);
  } else {
    // After a large motion the strength is held for at least one frame. Then near stillness lowers
    // it by a step growing 1.3 times a frame (0.0065, 0.00845 at r = 1) down to minimumStrength,
    // while motion between the two thresholds leaves it unchanged.
    double const hold = round(r) < 1 ? 1 : round(r);
    if (core->framesSinceLarge < hold) {
      working = fmin(target, working);
    } else if (slow < 0.00019999999) {
      core->decayStep = float(fmin(1.0, core->decayStep * 1.3));
      working = fmax(core->minimumStrength, working - core->decayStep / r);
    }
    ++core->framesSinceLarge;
  }
  core->working = float(working);

  // This frame's strength: no slice's smoothed attitude strays beyond the
  // cosine limit from the measured one.
  double const cosLimit = Load<double>(&core->cosLimit);
  double f = working;
  for (u32 i = 0; i < m; ++i) {
    double const a = fabs(Between(S[i], q[i]).w);
    // Caps the share of the old deviation that is kept: at cosine 0.95 it is 0.1415 / (2 * 0.3176)
    // = 0.22. The cap affects this frame alone, as working is not lowered.
    if (a < cosLimit) f = fmin(f, acos(cosLimit) / (2 * acos(a)));
  }
  core->applied = float(f);
  // Must restart at 1 for each frame, because the loop below only ever lowers it.
  ctx.fitScale = 1.0f;
  // Modes 1 and 5 keep the perspective row, since both give 5 when combined with 4.
  bool const affine = (ctx.warpMode | 4) != 5;
  for (u32 i = 0; i < m; ++i) {
    // The strength is the weight of the previous smoothed attitude, so a higher value gives a
    // steadier view. The second average keeps just 5 % and thus follows the device closely.
    S[i] = GVSInterpolateQuaternionsByAngle(&q[i], &S[i], float(f), 0);
    S1[i] = GVSInterpolateQuaternionsByAngle(&q[i], &S1[i], 0.05f, 0);
    corr[i] = _GVSMultiplyByInverseOfQuaternion(&S[i], &q[i]);
    Store(&in->slices[i], corr[i]);
    Store(&core->corrections[i], corr[i]);
    Store(&core->smoothed[i], S[i]);
    Store(&core->lightlySmoothed[i], S1[i]);
    _sPosition const shift = Load<_sPosition>(&in->sliceShift[i]);
    GVSComputeTransformFromCameraMotion(&corr[i], core, in, &shift, core->sliceTransforms[i]);
    if (ctx.cropFitEnabled) {
      float scale = 1;
      _sGvsRect const valid = ctx.valid;
      if (GVSFindBestPerspectiveTransform(core->sliceTransforms[i], w, h, in->extraX + ctx.cropX,
                                          in->extraY + ctx.cropY, &valid, affine, z, &scale) == 0) {
        if (scale < ctx.fitScale) ctx.fitScale = scale;
      } else {
        // A single slice that cannot be fitted puts the whole frame on the plain zoom, so bands do
        // not mix corrected and uncorrected rows.
        ctx.fallback = 1;
      }
    }
  }
  // Entries past the slice count were not computed in this call and would otherwise be
  // uninitialised.
  for (u32 i = m; i < 7; ++i) corr[i] = Load<_sQuaternion>(&core->corrections[i]);
  GVSComputeTransforms(&ctx, corr, out, core, in);
  return 0;
}
