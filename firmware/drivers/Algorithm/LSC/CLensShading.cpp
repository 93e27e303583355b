/*
 * Turns lens-shading calibration grids into four-plane gain profiles and packs gains into byte
 * tables with their configuration records. SetLSParamFullImage fills fullTable from the
 * calibration, while the cropped generators re-grid it for another output size. GenerateLSProfile
 * blends either source into a profile, NormalizeAdjustedProfile can rescale one, and
 * GetLSConfigsFromProfiles packs the base and adjusted profiles. Gains are Q13, so 8192 is 1.0.
 * The tables, the cropped steps and the full grid size are members read by later calls, so the
 * step that fills them has to come first.
 */
#include "drivers/Algorithm/LSC/CLensShading.h"

#include <string.h>

#include "common/misc/CInterpolation.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "lumo/CLogger.h"

namespace {

// The record is written byte by byte, low byte first, so its layout depends neither on the
// processor's byte order nor on alignment.
void Put16(uLensShadingConfiguration* r, u32 at, u32 v) {
  r->bytes[at] = u8(v), r->bytes[at + 1] = u8(v >> 8);
}
void Put32(uLensShadingConfiguration* r, u32 at, u32 v) {
  for (u32 i = 0; i < 4; ++i) r->bytes[at + i] = u8(v >> (8 * i));
}
void Put64(uLensShadingConfiguration* r, u32 at, u64 v) {
  for (u32 i = 0; i < 8; ++i) r->bytes[at + i] = u8(v >> (8 * i));
}
u64 Get64(uLensShadingConfiguration const* r, u32 at) {
  u64 v = 0;
  for (u32 i = 0; i < 8; ++i) v |= u64(r->bytes[at + i]) << (8 * i);
  return v;
}
void Store16(u8* at, u16 v) { at[0] = u8(v), at[1] = u8(v >> 8); }

inline u16 Sat16(u64 v) { return v > 65535 ? 65535 : u16(v); }
// Capping at 15 keeps the shift counts valid for the 32-bit values they are applied to.
inline u32 Shift(u16 s) { return s > 15 ? 15 : s; }

// 2^32 over the area of one cell in the record's (step - 1) units.
u32 CellReciprocal(u16 stepXm1, u16 stepYm1) {
  // The + 1 undoes the stored "step - 1" and keeps the area above 0. Stored steps 63 and 47 give
  // 2^32 / 3072 = 1398101; an area of 1 would give 2^32 and is held at 0xFFFFFFFF.
  u64 const area = (u64(stepXm1) + 1) * (u64(stepYm1) + 1);
  u64 const q = (u64(1) << 32) / area;
  return q > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(q);
}

// The largest of the four descriptors' maximum gains x 1.1: the divisor of
// the normalised full-image and cropped tables.
u32 TableNormaliser(sLSCPlaneDescr const* d) {
  u32 m = 0;
  for (u32 p = 0; p < 4; ++p) m = d[p].maxGain > m ? d[p].maxGain : m;
  // The extra tenth leaves headroom: with a largest gain of 20000 the divisor is 22000, and
  // NormaliseTo maps 20000 to 7447, just below 1.0.
  return u32(float(m) * 1.1f);
}

// A divisor of 0 keeps the value (the neutral factor).
inline u16 NormaliseTo(u32 v, u32 m) { return m != 0 ? Sat16(((u64(v) << 13) + m / 2) / m) : u16(v); }

}  // namespace

CLensShading::CLensShading() {
  memset(fullTable, 0, sizeof fullTable);
  memset(&base, 0, sizeof base);
  memset(&adjusted, 0, sizeof adjusted);
  memset(cropped, 0, sizeof cropped);
  memset(croppedFlash, 0, sizeof croppedFlash);
  // The plane pointers refer to the profile's own arrays, so they have to be set per object and
  // again after a raw copy.
  for (u32 k = 0; k < 4; ++k) base.planePointers[k] = base.planes[k], adjusted.planePointers[k] = adjusted.planes[k];
}

CLensShading::~CLensShading() = default;

// Tells whether the planes can be read without leaving the calibration data. An empty grid passes,
// because nothing is read from it; a null pointer or an oversized grid does not.
bool CLensShading::CalibrationFits(sCIspCmdNorrowChLSCConfigure const* cal) {
  if (cal == nullptr) return false;
  u32 W = 0, H = 0;
  for (auto const& d : cal->planes) W = d.gridWidth > W ? d.gridWidth : W, H = d.gridHeight > H ? d.gridHeight : H;
  if (W > kMaxColumns || H > kMaxRows) return false;
  if (H == 0 || W == 0) return true;
  for (auto const& d : cal->planes) {
    // rowPitch is in bytes and the entries are 16 bits wide, hence the division by 2. Taking the
    // larger of pitch and width covers readers that step by either one. A 33 x 25 grid with pitch
    // 66 and offset 0 ends at 24 * 33 + 33 = 825 entries.
    u32 const stride = d.rowPitch / 2u > W ? d.rowPitch / 2u : W;
    if (u32(d.dataOffset) + (H - 1) * stride + W > kCalibrationEntries) return false;
  }
  return true;
}

// Gives the size from the start of the structure to the end of the furthest plane, at two bytes
// per entry. An empty grid needs just the part before data, and a calibration that does not fit
// gives 0.
u32 CLensShading::CalibrationBytes(sCIspCmdNorrowChLSCConfigure const* cal) {
  if (!CalibrationFits(cal)) return 0;
  u32 W = 0, H = 0;
  for (auto const& d : cal->planes) W = d.gridWidth > W ? d.gridWidth : W, H = d.gridHeight > H ? d.gridHeight : H;
  u32 end = 0;
  if (W != 0 && H != 0)
    for (auto const& d : cal->planes) {
      u32 const stride = d.rowPitch / 2u > W ? d.rowPitch / 2u : W;
      u32 const e = u32(d.dataOffset) + (H - 1) * stride + W;
      end = e > end ? e : end;
    }
  return u32(offsetof(sCIspCmdNorrowChLSCConfigure, data)) + 2 * end;
}

void CLensShading::GetOrderedCoeffs(eFEFirstPixelType type, sCIspCmdNorrowChLSCConfigure const* cal, sLSCoeffs* out) {
  if (cal == nullptr || out == nullptr) return;
  // Calibration planes: 0 Gr, 1 R, 2 B, 3 Gb.
  static u8 const kOrder[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
  if (u32(type) > 3) return;
  // The results point into the calibration, so they are usable only as long as it is. Type 0
  // yields Gr, R, B, Gb and type 1 yields R, Gr, Gb, B.
  for (u32 i = 0; i < 4; ++i) out->c[i] = cal->data + cal->planes[kOrder[type][i]].dataOffset;
}

void CLensShading::CopyProfile(sLensShadingProfile* to, sLensShadingProfile const* from) {
  if (to == nullptr || from == nullptr) return;
  memcpy(to, from, sizeof *to);
  // The memcpy also copied the source's plane pointers; without this loop the copy would go on
  // referring to the other profile's planes.
  for (u32 k = 0; k < 4; ++k) to->planePointers[k] = to->planes[k];
}
void CLensShading::SetBaseProfile(sLensShadingProfile const* p) { CopyProfile(&base, p); }
void CLensShading::GetBaseProfile(sLensShadingProfile* p) const { CopyProfile(p, &base); }
void CLensShading::SetAdjustedProfile(sLensShadingProfile const* p) { CopyProfile(&adjusted, p); }
void CLensShading::GetAdjustedProfile(sLensShadingProfile* p) const { CopyProfile(p, &adjusted); }

// Builds a profile in out and returns its column count, or 0 when an argument is null or the
// calibration does not fit. Grid steps, origin and size are taken from calibration plane 1 for all
// four output planes.
u16 CLensShading::GenerateLSProfile(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro, bool normalise,
                                    float gain, u16 strength, bool half, sLensShadingProfile* out) {
  if (cal == nullptr || ro == nullptr || out == nullptr || !CalibrationFits(cal)) return 0;
  // The integer blend below computes 256 - strength in unsigned arithmetic, which would wrap for a
  // larger strength.
  if (strength > 256) strength = 256;
  sLSCPlaneDescr const& d = cal->planes[1];
  // 1. Scales from the full-resolution size to the calibration's; a zero
  // calibration size keeps the scale 1.
  float sx = 1, sy = 1;
  bool scaled = false;
  if (ro->binned) {
    sx = sy = 0.5f, scaled = true;
  } else {
    if (ro->outputWidth > cal->calibWidth && cal->calibWidth != 0) {
      // The scale is cut to 1/256 steps: a full width of 8192 over a calibration width of 4096
      // gives 2.0, and 6000 gives 375 / 256. A size that does not divide evenly is logged, and
      // processing goes on.
      u32 const full = ro->outputWidth + 4 * ro->marginX;
      if (full % cal->calibWidth != 0)
        CLogger::Print("CLensShading::GenerateLSProfile ERROR: fullResWidth %d lsCalibWidth %d not match!\n", int(full),
                       int(cal->calibWidth));
      sx = float(u16(full * 256u / cal->calibWidth)) / 256.0f, scaled = true;
    }
    if (ro->outputHeight > cal->calibHeight && cal->calibHeight != 0) {
      u32 const full = ro->outputHeight + 4 * ro->marginY;
      if (full % cal->calibHeight != 0)
        CLogger::Print("CLensShading::GenerateLSProfile ERROR: fullResHeight %d  lsCalibHeight %d not match!\n", int(full),
                       int(cal->calibHeight));
      sy = float(u16(full * 256u / cal->calibHeight)) / 256.0f, scaled = true;
    }
  }
  // 2. Source: the cropped calibration for another output size.
  bool const useCropped = ro->outputWidth != ro->unchangedWidth || ro->outputHeight != ro->unchangedHeight;
  u32 stepX = useCropped ? croppedStepX : d.stepX, stepY = useCropped ? croppedStepY : d.stepY;
  u32 offX = useCropped ? 0 : ro->marginX, offY = useCropped ? 0 : ro->marginY;
  u32 const imgW = useCropped ? ro->outputWidth : ro->imageWidth, imgH = useCropped ? ro->outputHeight : ro->imageHeight;
  // 3.
  if (scaled) {
    stepX = u32(float(stepX) * sx), offX = u32(float(offX) * sx);
    stepY = u32(float(stepY) * sy), offY = u32(float(offY) * sy);
  }
  // 4. Covered cells.
  u32 const gridW = d.gridWidth, gridH = d.gridHeight;
  u32 originX = d.originX, originY = d.originY;
  // Finds the grid points around the image: the first at or before the offset, the last at or
  // beyond the end. With origin 0, offset 100, span 128 and size 1000, first is 0 and last is 8,
  // since 8 * 128 = 1024. If no point reaches the end, the last cell is used.
  auto covered = [](u32 origin, u32 off, u32 span, u32 size, u32 cells, u32* first, u32* last) {
    *first = span != 0 && off > origin ? (off - origin) / span : 0;
    u32 const start = origin + *first * span;
    u32 l = cells > 0 ? cells - 1 : 0;
    for (u32 c = *first; c < cells; ++c)
      if (origin + c * span >= start + size) {
        l = c;
        break;
      }
    *last = l;
  };
  u32 firstCol, lastCol, firstRow, lastRow;
  covered(originX, offX, 2 * stepX, imgW, gridW, &firstCol, &lastCol);
  covered(originY, offY, 2 * stepY, imgH, gridH, &firstRow, &lastRow);
  // 5. Half-column mode.
  bool const halfMode = ro->halfColumnAllowed && half && gridW > 0;
  // Half-column mode keeps every second column plus the right edge. From 33 columns it makes 17:
  // outputs 0 to 15 read columns 0 to 30, and output 16 reads column 32.
  u32 const outW = halfMode ? gridW / 2 + 1 : gridW;
  if (halfMode) originX /= 2, offX /= 2, firstCol /= 2, lastCol /= 2;
  // 6. Rows: Gr, Gb, R, B from the calibration's Gr, R, B, Gb.
  static u8 const kFrom[4] = {0, 3, 1, 2};
  u16 const* src = useCropped ? cropped : cal->data;
  u32 maxVal = 0;
  float const w = float(strength) / 256.0f;
  // Complete groups of four columns use the float formula, the remaining ones and half-column mode
  // the integer formula. Their rounding can differ, so moving this boundary can change output
  // values.
  u32 const vectorCols = halfMode ? 0 : outW / 4 * 4;
  for (u32 r = 0; r < gridH; ++r) {
    for (u32 j = 0; j < outW; ++j) {
      u32 const c = halfMode ? (j + 1 == outW ? gridW - 1 : 2 * j) : j;
      u32 v[4];
      for (u32 k = 0; k < 4; ++k) {
        sLSCPlaneDescr const& pd = cal->planes[kFrom[k]];
        u32 const stride = useCropped ? pd.gridWidth : pd.rowPitch / 2u;
        // cropped keeps the calibration's plane offsets but packs its rows at the grid width,
        // whereas calibration rows follow the byte pitch.
        v[k] = src[pd.dataOffset + c + r * stride];
      }
      u32 const G = v[0];
      u16 o[4];
      if (j < vectorCols) {
        // Strength blends between the calibration (256) and a version scaled so that Gr becomes
        // 8192 (0). With Gr = 16384 and strength 128 the factor is 0.5 + 0.5 * 0.5 = 0.75, giving
        // 12288. One factor serves all four colours, so their ratios are kept apart from rounding
        // and saturation. A zero Gr leaves the point unchanged.
        float const f = G != 0 ? w + (1.0f - w) * 8192.0f / float(G) : 1.0f;
        for (u32 k = 0; k < 4; ++k) o[k] = Sat16(u64(float(v[k]) * f));
      } else {
        // The same blend with 12 fractional bits: for Gr = 16384 and strength 128, (524288 + 2048
        // * 128) >> 8 = 3072, which is 0.75 of 4096.
        u32 const f = G != 0 ? ((u32(strength) << 12) + ((1u << 25) / G) * (256u - strength)) >> 8 : 4096u;
        for (u32 k = 0; k < 4; ++k) o[k] = Sat16((u64(f) * v[k]) >> 12);
      }
      for (u32 k = 0; k < 4; ++k) {
        out->planes[k][r * outW + j] = o[k];
        maxVal = o[k] > maxVal ? o[k] : maxVal;
      }
    }
  }
  // 7-8. Normalisation value and the smallest colour ratios.
  float const Mf = float(maxVal) * gain + 0.5f;
  // Converting a float outside the u32 range is undefined, so large values are held at 4294967040,
  // the largest float below 2^32. A negative or NaN product becomes 0, which turns normalisation
  // off.
  u32 const M = Mf > 0 ? (Mf < 4294967040.0f ? u32(Mf) : 0xFFFFFF00u) : 0;
  u32 ratio[6];
  // The start value is the largest possible, so it remains in place for a ratio that no covered
  // point supplies.
  for (u32& x : ratio) x = 0xFFFFFFFFu;
  // Only covered points count, and the values are read before normalisation, so its truncation
  // does not affect the ratios.
  for (u32 r = firstRow; r <= lastRow && r < gridH; ++r) {
    for (u32 j = firstCol; j <= lastCol && j < outW; ++j) {
      u32 const at = r * outW + j;
      u32 const Gv = (u32(out->planes[0][at]) + out->planes[1][at]) / 2, R = out->planes[2][at], B = out->planes[3][at];
      // num / den as 2^29 / den x num; a zero denominator gives no ratio.
      u32 const pairs[6][2] = {{R, Gv}, {R, B}, {Gv, R}, {Gv, B}, {B, R}, {B, Gv}};
      for (u32 i = 0; i < 6; ++i) {
        if (pairs[i][1] == 0) continue;
        // Ratios carry 29 fractional bits: 4096 over 8192 gives 65536 * 4096 = 2^28, or one half.
        // Ratios of 8 and above no longer fit and saturate.
        u64 const q = u64((1u << 29) / pairs[i][1]) * pairs[i][0];
        u32 const q32 = q > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(q);
        if (q32 < ratio[i]) ratio[i] = q32;
      }
    }
  }
  // 9. M maps to unity; no normalisation by 0.
  bool const normalised = normalise && gridH > 0 && M != 0;
  if (normalised) {
    // With M = 16384, k is 32768, and a gain of 16384 becomes (16384 * 32768) >> 16 = 8192.
    u32 const k = (1u << 29) / M;
    for (u32 p = 0; p < 4; ++p)
      for (u32 i = 0; i < gridH * outW; ++i) out->planes[p][i] = Sat16((u64(out->planes[p][i]) * k) >> 16);
  }
  // 10. Trailer.
  u32 const shX = Shift(ro->shiftX), shY = Shift(ro->shiftY);
  out->normalised = normalised ? 1 : 0;
  out->originX = u16(originX), out->originY = u16(originY);
  out->stepX = u16(stepX), out->stepY = u16(stepY);
  out->gridWidth = u16(outW), out->gridHeight = u16(gridH);
  // Both ends are inclusive, hence the + 1; first 0 and last 8 cover nine columns.
  out->coveredColumns = u16(lastCol >= firstCol ? lastCol - firstCol + 1 : 0);
  out->coveredRows = u16(lastRow >= firstRow ? lastRow - firstRow + 1 : 0);
  out->offsetXShifted = u16(offX >> shX), out->offsetYShifted = u16(offY >> shY);
  // Stored as "step - 1", the form that CellReciprocal and the configuration record take.
  out->stepXShiftedMinus1 = u16((stepX >> shX) - 1), out->stepYShiftedMinus1 = u16((stepY >> shY) - 1);
  for (u32 k = 0; k < 4; ++k) out->planePointers[k] = out->planes[k];
  out->imageWidth = imgW, out->imageHeight = imgH;
  out->offsetX = offX, out->offsetY = offY;
  out->shiftX = ro->shiftX, out->shiftY = ro->shiftY;
  memcpy(out->minRatio, ratio, sizeof ratio);
  out->normalisation = normalised ? M : kUnity;
  return u16(outW);
}

// Divides the four gains of each grid point by a common divisor and reports the type used.
// perPoint, if given, receives the divisor of each point, or kUnity where nothing was divided, and
// needs one entry per grid point.
void CLensShading::NormalizeAdjustedProfile(sLensShadingProfile* pr, bool split, eLSNormSelect select, bool alternate,
                                            u16* perPoint, eLSCNormalizationType* typeOut) {
  if (pr == nullptr) return;
  u32 n = u32(pr->gridWidth) * pr->gridHeight;
  if (n > kPlanePoints) n = kPlanePoints;
  eLSCNormalizationType type;
  bool divide;
  switch (select) {
    case kLSNormAuto:
      // In automatic mode split decides whether anything is divided. With alternate alone, the
      // global-maximum type is reported while the planes stay as they are.
      type = split && alternate ? kLSCNormPointMax : split ? kLSCNormPointMin : alternate ? kLSCNormGlobalMax : kLSCNormNone;
      divide = split;
      break;
    case kLSNormPointMax: type = kLSCNormPointMax, divide = true; break;
    case kLSNormPointMin: type = kLSCNormPointMin, divide = true; break;
    case kLSNormGlobalMax: type = kLSCNormGlobalMax, divide = true; break;
    default: type = kLSCNormNone, divide = false; break;
  }
  if (typeOut != nullptr) *typeOut = type;
  u32 global = 0;
  // The maximum has to be known before the loop below starts to overwrite the planes.
  if (divide && type == kLSCNormGlobalMax)
    for (u32 p = 0; p < 4; ++p)
      for (u32 i = 0; i < n; ++i) global = pr->planes[p][i] > global ? pr->planes[p][i] : global;
  for (u32 i = 0; i < n; ++i) {
    u32 div = kUnity;
    if (divide) {
      u32 mx = 0, mn = 0xFFFF;
      for (u32 p = 0; p < 4; ++p) {
        u32 const v = pr->planes[p][i];
        mx = v > mx ? v : mx, mn = v < mn ? v : mn;
      }
      // For gains 8192, 10000, 16384 and 12000, the minimum leaves them unchanged, while the
      // maximum turns them into 4096, 5000, 8192 and 6000. A divisor of 0 writes 0.
      div = type == kLSCNormGlobalMax ? global : type == kLSCNormPointMin ? mn : mx;
      for (u32 p = 0; p < 4; ++p) pr->planes[p][i] = div != 0 ? Sat16((u64(pr->planes[p][i]) << 13) / div) : 0;
    }
    if (perPoint != nullptr) perPoint[i] = Sat16(div);
  }
}

// Interleaves the calibration planes into fullTable and records the grid size that
// GetLSParamsFromProfile later writes into its records. Returns -1, with the table untouched, when
// the calibration does not fit.
int CLensShadingVano::SetLSParamFullImage(sCIspCmdNorrowChLSCConfigure const* cal, bool normalise) {
  if (!CalibrationFits(cal)) return -1;
  sLSCPlaneDescr const& d = cal->planes[0];
  sLSCoeffs k;
  GetOrderedCoeffs(kFirstPixelRGr, cal, &k);
  u32 const W = d.gridWidth, H = d.gridHeight, pitch = TablePitch(W);
  u32 const m = normalise ? TableNormaliser(cal->planes) : 0;
  for (u32 r = 0; r < H; ++r) {
    // Each grid row takes two table lines of pitch bytes, and each column four bytes in a line,
    // holding two 16-bit gains.
    u8* a = fullTable + 2 * r * pitch;
    u8* b = a + pitch;
    for (u32 c = 0; c < W; ++c) {
      u32 const at = c + r * W;
      u16 v[4];
      for (u32 i = 0; i < 4; ++i) v[i] = normalise ? NormaliseTo(k.c[i][at], m) : k.c[i][at];
      Store16(a + 4 * c, v[0]), Store16(a + 4 * c + 2, v[1]);
      Store16(b + 4 * c, v[2]), Store16(b + 4 * c + 2, v[3]);
    }
  }
  fullGridWidth = u16(W), fullGridHeight = u16(H);
  return 0;
}

namespace {

// Re-grids one plane for the readout: a gain per cropped grid point,
// bilinear between the four calibration points around its sensor position.
struct sRegrid {
  u32 W, H, stepX, stepY, calStepX, calStepY, sx, sy, baseX, baseY;
  void Cell(u32 pos, u32 step, u32 cells, u32* cell, u32* far, u32* frac) const {
    *cell = step != 0 ? pos / step : 0;
    *frac = step != 0 ? pos % step : 0;
    // Positions past the last point take its value instead of extrapolating. Otherwise position
    // 150 with step 64 gives cell 2, remainder 22 and far point 3; a remainder of 0 needs no far
    // point.
    if (*cell >= cells) *cell = cells - 1, *frac = 0;
    *far = *frac != 0 && *cell + 1 < cells ? *cell + 1 : *cell;
  }
  u16 At(u16 const* plane, u32 c, u32 r, u32 m) const {
    // Maps a grid point of the output back to the calibration's coordinates. The scale has 10
    // fractional bits and 512 rounds it: r = 3, sy = 512 and stepY = 64 give 96, to which the
    // crop's base is added.
    u32 const py = u16(((512u + r * sy * stepY) >> 10) + baseY);
    u32 const px = u16(((512u + c * sx * stepX) >> 10) + baseX);
    u32 cy, fy, ry, cx, fx, rx;
    Cell(py, calStepY, H, &cy, &fy, &ry);
    Cell(px, calStepX, W, &cx, &fx, &rx);
    _BIDataPoints p = {plane[cx + fy * W], plane[cx + cy * W], plane[fx + fy * W], plane[fx + cy * W]};
    _BIDataPointsCoord const k = {0, 0, s32(calStepX), s32(calStepY)};
    s32 const v = CInterpolation::BilinearInterpolate(&p, &k, s32(rx), s32(ry));
    u32 const u = v < 0 ? 0 : u32(v);
    return m != 0 ? NormaliseTo(u, m) : Sat16(u);
  }
};

bool MakeRegrid(sLSCPlaneDescr const& d, sLSParamsCropped const* ro, sRegrid* g) {
  g->W = d.gridWidth, g->H = d.gridHeight;
  if (g->W == 0 || g->H == 0) return false;
  u32 const shX = Shift(ro->shiftX), shY = Shift(ro->shiftY);
  // A one-point grid has no spacing: the step stays one shifted pixel.
  g->stepX = ((g->W > 1 ? ro->outputWidth / (2 * g->W - 2) : 0) + 1) << shX;
  g->stepY = ((g->H > 1 ? ro->outputHeight / (2 * g->H - 2) : 0) + 1) << shY;
  // Ratio of cropped to output size with 10 fractional bits: a crop of 2048 shown at 4096 gives
  // 512, or one half.
  g->sx = ro->outputWidth != 0 ? (ro->cropWidth << 10) / ro->outputWidth : 0;
  g->sy = ro->outputHeight != 0 ? (ro->cropHeight << 10) / ro->outputHeight : 0;
  g->calStepX = d.stepX, g->calStepY = d.stepY;
  // The base is halved because grid steps count in units of two pixels, as the 2 * stepX spans in
  // GenerateLSProfile show.
  g->baseX = ro->marginX / 2 + ((ro->cropX << shX) >> 1);
  g->baseY = ro->marginY / 2 + ((ro->cropY << shY) >> 1);
  return true;
}

}  // namespace

int CLensShadingVano::GenerateLSParamFESCroppedImage(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro,
                                                     bool normalise) {
  if (cal == nullptr || ro == nullptr) return -1;
  // At this size no re-gridding is needed; cropped and the cropped steps keep their earlier
  // contents, and the call counts as a success.
  if (ro->outputWidth == ro->noRegridWidth && ro->outputHeight == ro->noRegridHeight) return 0;
  if (!CalibrationFits(cal)) return -1;
  sRegrid g;
  if (!MakeRegrid(cal->planes[0], ro, &g)) return 0;
  croppedStepX = u16(g.stepX), croppedStepY = u16(g.stepY);
  u32 const m = normalise ? TableNormaliser(cal->planes) : 0;
  for (auto const& pd : cal->planes) {
    u16 const* plane = cal->data + pd.dataOffset;
    u32 const stride = pd.gridWidth;
    for (u32 r = 0; r < g.H; ++r)
      for (u32 c = 0; c < g.W; ++c) {
        // Entries are written at the calibration's own plane offsets, so GenerateLSProfile can
        // index either source by the same descriptors.
        u32 const at = pd.dataOffset + c + r * stride;
        if (at < kCalibrationEntries) cropped[at] = g.At(plane, c, r, m);
      }
  }
  return 0;
}

int CLensShadingVano::GenerateLSParamFESCroppedImage_flash(sCIspCmdNorrowChFlashLSCConfigure const* cal,
                                                           sLSParamsCropped const* ro, bool normalise) {
  if (cal == nullptr || ro == nullptr) return -1;
  if (ro->outputWidth == ro->noRegridWidth && ro->outputHeight == ro->noRegridHeight) return 0;
  sLSCPlaneDescr const& d = cal->planes[0];
  // The flash calibration has its own size test, because a single plane read from the start of
  // data is used, with its rows packed at the grid width.
  if (u32(d.gridWidth) * d.gridHeight > kPlanePoints || d.gridWidth > kMaxColumns || d.gridHeight > kMaxRows) return -1;
  sRegrid g;
  if (!MakeRegrid(d, ro, &g)) return 0;
  // These are the same members that GenerateLSParamFESCroppedImage sets, so whichever of the two
  // ran last determines the steps GenerateLSProfile uses.
  croppedStepX = u16(g.stepX), croppedStepY = u16(g.stepY);
  u32 const m = normalise ? TableNormaliser(cal->planes) : 0;
  for (u32 r = 0; r < g.H; ++r)
    for (u32 c = 0; c < g.W; ++c) croppedFlash[c + r * g.W] = g.At(cal->data, c, r, m);
  return 0;
}

int CLensShadingVano::GetLSParamsCroppedImage(sCIspCmdNorrowChLSCConfigure const* cal, sLSParamsCropped const* ro, bool,
                                              uLensShadingConfiguration* out) {
  if (cal == nullptr || ro == nullptr || out == nullptr) return -1;
  sLSCPlaneDescr const& d = cal->planes[0];
  u32 const shX = Shift(ro->shiftX), shY = Shift(ro->shiftY);
  // A step of 64 with shift 1 is stored as 32 - 1 = 31.
  u16 const a = u16((u32(d.stepX) >> shX) - 1), b = u16((u32(d.stepY) >> shY) - 1);
  out->bytes[0] = 1;
  out->bytes[1] = out->bytes[2] = out->bytes[3] = 0;
  Put16(out, 4, a), Put16(out, 6, b);
  Put16(out, 8, ro->marginX >> shX), Put16(out, 10, ro->marginY >> shY);
  Put32(out, 12, 0);
  Put32(out, 16, CellReciprocal(a, b));
  // The record refers to this object's fullTable, so the object has to outlive its use, and
  // SetLSParamFullImage provides the contents.
  Put64(out, 24, u64(reinterpret_cast<uintptr_t>(fullTable)));
  Put32(out, 32, TablePitch(d.gridWidth > u32(kMaxColumns) ? u32(kMaxColumns) : u32(d.gridWidth)));
  return 0;
}

int CLensShadingVano::GetLSConfigsFromProfiles(sLensShadingMeta* m) {
  if (m == nullptr) return -1;
  memset(m->baseConfig.bytes, 0, sizeof m->baseConfig.bytes);
  memset(m->adjustedConfig.bytes, 0, sizeof m->adjustedConfig.bytes);
  // The table address has to be stored after the clearing and before the calls below, because
  // GetLSParamsFromProfile reads it back from byte 24 to find where to write.
  Put64(&m->baseConfig, 24, u64(reinterpret_cast<uintptr_t>(m->baseTable)));
  Put64(&m->adjustedConfig, 24, u64(reinterpret_cast<uintptr_t>(m->adjustedTable)));
  int const a = GetLSParamsFromProfile(&m->base, &m->baseConfig);
  int const b = GetLSParamsFromProfile(&m->adjusted, &m->adjustedConfig);
  // Both profiles are processed even if the first one fails; the result is 0 only when both
  // succeed.
  return a | b;
}

// Fills the record and writes the gains to the table whose address the caller has placed at byte
// 24. A null address or an oversized grid returns -1 before anything is written.
int CLensShadingVano::GetLSParamsFromProfile(sLensShadingProfile const* pr, uLensShadingConfiguration* out) {
  if (pr == nullptr || out == nullptr) return -1;
  u8* table = reinterpret_cast<u8*>(uintptr_t(Get64(out, 24)));
  if (table == nullptr) return -1;
  // A profile beyond the grid would write past the table.
  if (pr->gridWidth > kMaxColumns || pr->gridHeight > kMaxRows) return -1;
  u32 const W = pr->gridWidth, H = pr->gridHeight;
  u32 const pitch = TablePitch(W);
  out->bytes[0] = 1;
  out->bytes[1] = out->bytes[2] = out->bytes[3] = 0;
  Put16(out, 4, pr->stepXShiftedMinus1), Put16(out, 6, pr->stepYShiftedMinus1);
  Put16(out, 8, pr->offsetXShifted), Put16(out, 10, pr->offsetYShifted);
  Put32(out, 12, 0);
  Put32(out, 16, CellReciprocal(pr->stepXShiftedMinus1, pr->stepYShiftedMinus1));
  Put16(out, 20, fullGridWidth), Put16(out, 22, fullGridHeight);
  Put32(out, 32, pitch);
  for (u32 r = 0; r < H; ++r) {
    u8* a = table + 2 * r * pitch;
    u8* b = a + pitch;
    for (u32 c = 0; c < W; ++c) {
      u32 const at = r * W + c;
      // The first line of a row holds R and Gr, the second Gb and B; the profile's planes are in
      // the order Gr, Gb, R, B.
      Store16(a + 4 * c, pr->planes[2][at]), Store16(a + 4 * c + 2, pr->planes[0][at]);
      Store16(b + 4 * c, pr->planes[1][at]), Store16(b + 4 * c + 2, pr->planes[3][at]);
    }
  }
  return 0;
}
