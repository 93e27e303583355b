/*
 * Turns frame histograms into a 16-bit tone curve. BuildHistogram folds new counts into smoothed
 * cumulative RGB and luma arrays, and Process reads those arrays, so it belongs after it in each
 * frame. Process takes five parameters from the lux tables or the manual set, derives a target of
 * black, scale and two slopes, and moves the applied state towards it in limited steps. The cubic
 * drawn from that state is resampled through the gamma table into outputCurve, which GetMetaData
 * copies out. While firstFrame is set, neither the smoothing nor the step limits look at earlier
 * frames.
 */
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

namespace {
char const kSource[] = "CToneCurveDrv";

char const* const kParamName[TONE_CURVE_PARAM_COUNT] = {
    "TONE_CURVE_PARAM_BLACKLEVEL", "TONE_CURVE_PARAM_WHITEWEIGHT", "TONE_CURVE_PARAM_LINEARITYWHITE",
    "TONE_CURVE_PARAM_MAXADJUSTMENT", "TONE_CURVE_PARAM_LINEARITYBLACK",
};

i16 const kDefaultParams[TONE_CURVE_PARAM_COUNT] = {12, 160, 192, 260, 72};

i64 Clamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }
i64 Abs(i64 v) { return v < 0 ? -v : v; }

// Moves `from` towards `to` by at most `step`.
i64 Step(i64 from, i64 to, i64 step) {
  if (to > from + step) return from + step;
  if (to < from - step) return from - step;
  return to;
}
}  // namespace

CToneCurveDrv::CToneCurveDrv(char const* name, CObject* parent) : CObject(name, parent) {
  state = {};
  memset(cumRGB, 0, sizeof cumRGB);
  memset(cumY, 0, sizeof cumY);
  report = {};
  memset(toneCurve, 0, sizeof toneCurve);
  memset(outputCurve, 0, sizeof outputCurve);
  memset(tables, 0, sizeof tables);
  memset(biases, 0, sizeof biases);
  memset(rgbSum, 0, sizeof rgbSum);
  memcpy(base, baseGammaTable1, sizeof base);
  target = {};
  Reset();
}

CToneCurveDrv::~CToneCurveDrv() {}

// Clears the whole table first, so no rows of a longer predecessor survive. rows is not checked
// here and has to stay within the 8 array entries.
void CToneCurveDrv::TableSet(u32 param, u16 rows, u16 const* lux, i16 const* value) {
  sToneCurveLuxAdapationTable& t = tables[param];
  memset(&t, 0, sizeof t);
  t.rows = rows;
  for (u16 i = 0; i < rows; i++) t.lux[i] = lux[i], t.value[i] = value[i];
}

void CToneCurveDrv::WorkingSet(i16 const* p) {
  for (u32 i = 0; i < TONE_CURVE_PARAM_COUNT; i++) working[i] = p[i];
}

// Leaves state and the cumulative arrays as they are: with firstFrame raised, the next full
// BuildHistogram overwrites the sums and the next Process takes its target without step limits.
void CToneCurveDrv::Reset() {
  firstFrame = 1;
  updatePending = 0;
  manualControl = 0;
  luxScale = LUX_SCALE_LOG2;
  memset(biases, 0, sizeof biases);
  WorkingSet(kDefaultParams);
  memcpy(manual, kDefaultParams, sizeof manual);
  static u16 const lux3[3] = {0, 160, 256}, lux2[2] = {0, 256};
  static i16 const bl[3] = {0, 12, 16}, ww[3] = {128, 80, 80}, lw[2] = {192, 192}, ma[2] = {260, 260},
                   lb[3] = {128, 72, 72};
  TableSet(TONE_CURVE_PARAM_BLACKLEVEL, 3, lux3, bl);
  TableSet(TONE_CURVE_PARAM_WHITEWEIGHT, 3, lux3, ww);
  TableSet(TONE_CURVE_PARAM_LINEARITYWHITE, 2, lux2, lw);
  TableSet(TONE_CURVE_PARAM_MAXADJUSTMENT, 2, lux2, ma);
  TableSet(TONE_CURVE_PARAM_LINEARITYBLACK, 3, lux3, lb);
}

// Unlike Reset, this keeps manualControl, luxScale and the biases, so a bias set earlier also acts
// on the tables installed here. Tables given through SetLuxAdaptationTable are replaced.
void CToneCurveDrv::Initialize(int mode) {
  firstFrame = 1;
  updatePending = 0;
  WorkingSet(kDefaultParams);
  memcpy(manual, kDefaultParams, sizeof manual);
  static u16 const lux3[3] = {0, 160, 256}, lux2[2] = {0, 256}, lux4[4] = {0, 64, 160, 256};
  static i16 const lw[2] = {192, 192}, ma[2] = {260, 260}, lb[3] = {112, 88, 72};
  if (mode == 1) {
    static i16 const bl[4] = {0, 6, 12, 12};
    // The flash-tone white weight has no value of its own above 160 (log2
    // lux); it stays at the value of 160 there.
    static i16 const ww[4] = {255, 224, 128, 128};
    TableSet(TONE_CURVE_PARAM_BLACKLEVEL, 4, lux4, bl);
    TableSet(TONE_CURVE_PARAM_WHITEWEIGHT, 4, lux4, ww);
  } else {
    static i16 const bl[3] = {6, 12, 12}, ww[3] = {80, 112, 128};
    TableSet(TONE_CURVE_PARAM_BLACKLEVEL, 3, lux3, bl);
    TableSet(TONE_CURVE_PARAM_WHITEWEIGHT, 3, lux3, ww);
  }
  TableSet(TONE_CURVE_PARAM_LINEARITYWHITE, 2, lux2, lw);
  TableSet(TONE_CURVE_PARAM_MAXADJUSTMENT, 2, lux2, ma);
  TableSet(TONE_CURVE_PARAM_LINEARITYBLACK, 3, lux3, lb);
}

void CToneCurveDrv::BuildHistogram(sRGBHistStats const* h, eHistSelSrc source, bool sumsOnly) {
  if (h == nullptr) return;
  u64 c = 0, c2 = 0;
  for (u32 i = 0; i < kToneHistBins; i++) {
    u32 const s = h->r[i] + h->g[i] + h->b[i];
    rgbSum[i] = s;
    if (sumsOnly) continue;
    c += s;
    c2 += source == HIST_SEL_SRC_RGBG ? u64(s) + h->g[i] : h->y[i];
    // Process clears firstFrame, so until it has run the sums are simply replaced. Afterwards
    // 11/16 of the old sum is kept and 5/16 of the new one added: 1600 followed by 3200 gives
    // (16000 + 17600 + 4) >> 4 = 2100.
    if (firstFrame) {
      cumRGB[i] = u32(c);
      cumY[i] = u32(c2);
    } else {
      // Intermediates in 64 bits: large frames must not wrap the blend.
      cumRGB[i] = u32((5 * u64(u32(c)) + 11 * u64(cumRGB[i]) + 4) >> 4);
      cumY[i] = u32((5 * u64(u32(c2)) + 11 * u64(cumY[i]) + 4) >> 4);
    }
  }
}

// Returns log2 of v in 4.4 fixed point. Squaring x / r doubles its logarithm, so whether the ratio
// reaches 2 gives the next fraction bit; five bits are taken and rounded to four. For v = 100, n
// is 6 and 100 / 64 yields the bits 10100, or 20, rounded to 10: the result is 6 * 16 + 10 = 106.
u8 CToneCurveDrv::EstimateLog2(u32 v) {
  if (v < 2) return 0;
  u32 n = 31 - u32(__builtin_clz(v));
  // x / r is v / 2^n in [1, 2); r stays a power of two.
  u64 x = v, r = u64(1) << n;
  u32 bits = 0;
  for (int i = 0; i < 5; i++) {
    if (r >= (u64(1) << 24)) {
      x >>= 16, r >>= 16;
    } else if (r >= (u64(1) << 16)) {
      x >>= 12, r >>= 12;
    }
    x *= x, r *= r;
    bits <<= 1;
    if (x >= 2 * r) {
      // Halving the square is doubling its reference: no bit is lost.
      bits |= 1;
      r <<= 1;
    }
  }
  u32 const fraction = (bits + 1) >> 1;
  // Rounding can carry the fraction to 16; the cap keeps it from spilling into the integer part
  // and limits the result to 255.
  return u8((n < 15 ? n : 15) * 16 + (fraction < 15 ? fraction : 15));
}

// Interpolates between the rows around lux and holds the end values outside them. Rows (0, 0) and
// (160, 12) turn lux 106 into 106 * 12 / 160 = 7, truncated. Lux biases act before the search,
// value biases after it, and in the scale modes 256 means unchanged.
i16 CToneCurveDrv::LuxAdaptation(sToneCurveLuxAdapationTable const* t, sToneCurveLuxAdapationTableBias const* b,
                                 u16 lux) {
  if (t == nullptr || t->rows == 0) return 0;
  u32 const n = t->rows <= u32(kTableRowsMax) ? t->rows : u32(kTableRowsMax);
  u32 const mode = b ? b->mode : u32(TONE_CURVE_BIAS_NONE);
  i64 const bias = b ? b->bias : 0;
  i64 L = lux;
  if (mode == TONE_CURVE_BIAS_LUX_OFFSET) L = Clamp(L + bias, 0, 65535);
  if (mode == TONE_CURVE_BIAS_LUX_SCALE) L = (L * bias) >> 8;
  i64 v;
  if (L <= t->lux[0]) {
    v = t->value[0];
  } else if (L >= t->lux[n - 1]) {
    v = t->value[n - 1];
  } else {
    // lux[k - 1] < L <= lux[k]: the span is never empty.
    u32 k = 1;
    while (k < n - 1 && t->lux[k] < L) k++;
    i64 const l0 = t->lux[k - 1], l1 = t->lux[k];
    v = ((l1 - L) * t->value[k - 1] + (L - l0) * t->value[k]) / (l1 - l0);
  }
  if (mode == TONE_CURVE_BIAS_VALUE_OFFSET) v = Clamp(v + bias, -32768, 32767);
  if (mode == TONE_CURVE_BIAS_VALUE_SCALE) v = i16((v * bias) >> 8);
  return i16(v);
}

int CToneCurveDrv::Process(u16 lux, u16 gain) {
  memcpy(base, baseGammaTable1, sizeof base);

  // Parameters of this frame.
  if (manualControl) {
    WorkingSet(manual);
  } else {
    u16 const L = luxScale == LUX_SCALE_LOG2 ? EstimateLog2(lux) : lux;
    i16 p[TONE_CURVE_PARAM_COUNT];
    for (u32 i = 0; i < TONE_CURVE_PARAM_COUNT; i++) p[i] = LuxAdaptation(&tables[i], &biases[i], L);
    // Gain 0 is no gain at all: the black level is left as adapted.
    int const lower = gain != 0 ? int(4.0f * log2f(float(gain) / 256.0f) + 0.5f) : 0;
    // Gain 256 is unity and each doubling takes 4 off the black level: at gain 512 an adapted 12
    // becomes 8. The clamp stops high gain from driving it below 0.
    i64 const bl = i64(p[TONE_CURVE_PARAM_BLACKLEVEL]) - lower;
    p[TONE_CURVE_PARAM_BLACKLEVEL] = i16(Clamp(bl, 0, 32767));
    WorkingSet(p);
  }
  i64 const blackLevel = working[TONE_CURVE_PARAM_BLACKLEVEL];
  i64 const whiteWeight = working[TONE_CURVE_PARAM_WHITEWEIGHT];
  i64 const linWhite = working[TONE_CURVE_PARAM_LINEARITYWHITE];
  i64 const linBlack = working[TONE_CURVE_PARAM_LINEARITYBLACK];
  // Below 256 the step limit would shrink or stop the curve every frame.
  i64 maxAdjust = working[TONE_CURVE_PARAM_MAXADJUSTMENT];
  if (maxAdjust < 256) maxAdjust = 256;

  // Black and white percentiles, as fractions of 2^24.
  u32 const* C = cumRGB;
  // T is the smoothed total. The black point lies where about 1/1024 of it has been passed, the
  // white point where about 15/1024 remains. An all-zero histogram makes every count here 0, and
  // the d != 0 tests then avoid a division by zero.
  i64 const T = C[kToneHistBins - 1];
  i64 const tb = (T + 511) >> 10;
  u32 ib = 0;
  while (ib < kToneHistBins - 1 && C[ib] < tb) ib++;
  i64 p = ib ? C[ib - 1] : 0;
  i64 d = i64(C[ib]) - p;
  // The position is interpolated within its bin in 1/256 steps. With tb = 1000, C[3] = 600 and
  // C[4] = 1600, ib is 4 and the position is 400 * 256 / 1000 + 1024 = 1126; a black level of 12
  // makes B 13512.
  i64 B = ((d != 0 ? ((tb - p) * 256) / d : 0) + 256 * i64(ib)) * blackLevel;
  i64 const tw = T - ((15 * T) >> 10);
  u32 iw = ib;
  while (iw < kToneHistBins - 1 && C[iw] < tw) iw++;
  p = iw ? C[iw - 1] : 0;
  d = i64(C[iw]) - p;
  i64 const pos = (d != 0 ? ((tw - p) * 256) / d : 0) + 256 * i64(iw);
  i64 W = (256 - whiteWeight) * pos + whiteWeight * 65536;
  if (B > 94372) B = 94372;
  if (B < 0) B = 0;  // a negative black level has no black point
  // This floor, about 0.63 of 2^24, lies far above the cap on B, so white stays above black and gw
  // - gb further down stays positive.
  if (W < 10568984) W = 10568984;

  // Shadow and highlight shares of the luma.
  u32 const* CY = cumY;
  i64 const N = CY[kToneHistBins - 1];
  // M lies 23/128 of the way from black to white, and the luma bin limits scale with it. B = 0 and
  // W = 2^24 give M = 3014656, hence k2 = 2, k1 = 16, k3 = 129 and k4 = 255 after the clamp. A
  // share of 256 means all of the luma.
  i64 const M = B + (((W - B) * 23) >> 7);
  i64 const k1 = Clamp((90 * M + 0x7FFFFF) >> 24, 0, 255);
  i64 const k2 = Clamp((11 * M + 0x7FFFFF) >> 24, 0, 255);
  i64 const k3 = Clamp((45 * M + 0x7FFFF) >> 20, 0, 255);
  i64 const k4 = Clamp((45 * M + 0xFFFF) >> 17, 0, 255);
  i64 s1 = 0, s2 = 0, s3 = 0;
  if (N != 0) {
    s1 = ((i64(CY[k3]) - CY[k1]) * 256) / N;
    s2 = ((i64(CY[k1]) - CY[k2]) * 256) / N;
    s3 = ((i64(CY[k4]) - CY[k3]) * 256) / N;
  }

  // End slopes of the cubic.
  i64 const slope0 = Clamp(((256 - linBlack) * (307 - s1 - s2) + linBlack * 256) >> 8, 25, 307);
  // Both slopes blend a value that falls as the counted shares grow with 256, the slope of a
  // straight line. For linBlack = 72, s1 = 150 and s2 = 40, slope0 is (184 * 117 + 72 * 256) >> 8
  // = 156.
  i64 const slope1 = Clamp(((256 - linWhite) * (307 - s1 - s3) + linWhite * 256) >> 8, 25, 307);

  // Ends in the gamma domain.
  i64 const gb = i64(4096.0f * powf(float(B / 4096) / 4096.0f, 1.0f / 2.2f) + 0.5f);
  i64 const gw = i64(4096.0f * powf(float(W >> 12) / 4096.0f, 1.0f / 2.2f) + 0.5f);
  // gb and gw are on a 4096 scale, and black drops to a 256 scale. scale is 256 for the full span
  // of 4096 and grows as the span narrows: 3320 gives 315.
  i64 const black = (gb + 7) >> 4;
  i64 const scale = gw != gb ? 0x100000 / (gw - gb) : 0;
  target = {i16(black), i16(Clamp(scale, -32768, 32767)), i16(slope0), i16(slope1)};

  // Differences of up to 6 in black or a slope, or of about 2.3 percent in scale (262 / 256), do
  // not count, so small histogram drifts leave the applied curve alone.
  bool const changed = Abs(black - state.black) > 6 || firstFrame || scale * 262 < i64(state.scale) * 256 ||
                       i64(state.scale) * 262 < scale * 256 || Abs(slope0 - state.slope0) > 6 ||
                       Abs(slope1 - state.slope1) > 6;
  u16 const blParam = u16(blackLevel);
  if (!changed && !updatePending) {
    report = {0, blParam, u16(target.black), u16(target.scale), u16(target.slope0), u16(target.slope1)};
    return 0;
  }

  updatePending = 0;
  sState applied = target;
  if (!firstFrame) {
    applied.slope0 = i16(Step(state.slope0, target.slope0, 4));
    applied.slope1 = i16(Step(state.slope1, target.slope1, 4));
    applied.black = i16(Step(state.black, target.black, 2));
    // The scale is limited by ratio, not by difference. With maxAdjust 260 and an applied scale of
    // 256, a target of 300 stops at 260 and a target of 240 stops at 65536 / 260 = 252.
    if (state.scale > 0) {
      i64 const r = (i64(target.scale) * 256) / state.scale;
      if (r > maxAdjust)
        applied.scale = i16((maxAdjust * state.scale) >> 8);
      else if (r * maxAdjust < 65536)
        applied.scale = i16((i64(state.scale) * 256) / maxAdjust);
    }
    // While a limit holds something back, this flag makes the next frame continue even if the
    // remaining gap is below the change thresholds.
    if (applied.slope0 != target.slope0 || applied.slope1 != target.slope1 || applied.black != target.black ||
        applied.scale != target.scale)
      updatePending = 1;
  }
  state = applied;

  // The cubic through (0, 0) and (256, 65536) with slope a/256 at black and
  // slope1/256 at white.
  i64 const a = state.slope0, c = i64(state.slope0) + state.slope1 - 512;
  for (i64 k = 0; k < i64(kToneHistBins); k++) {
    i64 x = Clamp((k * state.scale + 128) / 255 - state.black, 0, 256);
    // With both slopes at 256, c is 0 and t reduces to 256 * x, so x = 128 gives 32768. At x = 256
    // t is 65536, one more than u16 holds, hence the clamp.
    i64 t = ((((a * 65536 + 127) + (x * c + (256 - a - c) * 256) * x) >> 8) * x + 127) >> 8;
    toneCurve[k] = u16(Clamp(t, 0, 65535));
  }
  // Sampled at the gamma positions.
  for (u32 j = 0; j < kToneHistBins; j++) {
    u32 const g = base[j], h = g >> 8, f = g & 255;
    u32 const t0 = toneCurve[h], t1 = h + 1 < kToneHistBins ? toneCurve[h + 1] : t0;
    u32 const v = (f == 0 || t0 == t1) ? t0 * 256 : (256 - f) * t0 + f * t1;
    outputCurve[j] = u16((v + 128) >> 8);
  }

  firstFrame = 0;
  report = {u8(changed || updatePending), blParam, u16(state.black), u16(state.scale), u16(state.slope0),
            u16(state.slope1)};
  return 1;
}

void CToneCurveDrv::GetMetaData(sToneCurveMetaData* out) const {
  if (out == nullptr) return;
  memcpy(out->curve, outputCurve, sizeof outputCurve);
  out->curve[kToneCurvePoints - 1] = 65535;
}

void CToneCurveDrv::GetHostMetaData(sCIspMetaDataSharedToneCurve* s) const {
  if (s == nullptr) return;
  s->changed = report.changed;
  s->blackLevelParam = report.blackLevelParam;
  s->black = report.black;
  s->scale = report.scale;
  s->slope0 = report.slope0;
  s->slope1 = report.slope1;
  s->whiteWeight = u16(working[TONE_CURVE_PARAM_WHITEWEIGHT]);
  s->linearityWhite = u16(working[TONE_CURVE_PARAM_LINEARITYWHITE]);
  s->maxAdjustment = u16(working[TONE_CURVE_PARAM_MAXADJUSTMENT]);
  s->linearityBlack = u16(working[TONE_CURVE_PARAM_LINEARITYBLACK]);
}

// The channels come from h but rgbSum from the last BuildHistogram, so that has to have run on the
// same statistics for the four to match.
void CToneCurveDrv::MakeRGBYHistogram(sRGBHistStats const* h, sCIspHistMetaData* out) const {
  if (h == nullptr || out == nullptr) return;
  out->header = 0x01000101;
  memcpy(out->r, h->r, sizeof out->r);
  memcpy(out->g, h->g, sizeof out->g);
  memcpy(out->b, h->b, sizeof out->b);
  memcpy(out->rgbSum, rgbSum, sizeof out->rgbSum);
}

// Without manual control the next Process overwrites the working copy; the manual copy is kept and
// takes effect once SetManualControl turns it on.
void CToneCurveDrv::SetCurveParam(i16 bl, i16 ww, i16 lw, i16 ma, i16 lb) {
  i16 const p[TONE_CURVE_PARAM_COUNT] = {bl, ww, lw, ma, lb};
  WorkingSet(p);
  memcpy(manual, p, sizeof manual);
}

void CToneCurveDrv::GetCurveParam(i16* bl, i16* ww, i16* lw, i16* ma, i16* lb) const {
  if (bl) *bl = working[TONE_CURVE_PARAM_BLACKLEVEL];
  if (ww) *ww = working[TONE_CURVE_PARAM_WHITEWEIGHT];
  if (lw) *lw = working[TONE_CURVE_PARAM_LINEARITYWHITE];
  if (ma) *ma = working[TONE_CURVE_PARAM_MAXADJUSTMENT];
  if (lb) *lb = working[TONE_CURVE_PARAM_LINEARITYBLACK];
}

// Both arguments are checked before either copy, so a refused call leaves the old table and bias
// paired. The lux column has to ascend, because LuxAdaptation's search relies on it.
int CToneCurveDrv::SetLuxAdaptationTable(eToneCurveParam param, sToneCurveLuxAdapationTable const* table,
                                         sToneCurveLuxAdapationTableBias const* bias) {
  if (param >= TONE_CURVE_PARAM_COUNT || table == nullptr || bias == nullptr) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: no lux table for parameter %u", Name(), u32(param));
    return -1;
  }
  if (table->rows == 0 || table->rows > kTableRowsMax) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: lux table of %u rows refused (1 to 8)", Name(),
                   u32(table->rows));
    return -1;
  }
  memcpy(&tables[param], table, sizeof tables[param]);
  memcpy(&biases[param], bias, sizeof biases[param]);
  return 0;
}

int CToneCurveDrv::GetLuxAdaptationTable(eToneCurveParam param, sToneCurveLuxAdapationTable* table,
                                         sToneCurveLuxAdapationTableBias* bias) const {
  if (param >= TONE_CURVE_PARAM_COUNT) {
    CLogger::Error("ERR: ", kSource, __LINE__, "%s: no lux table for parameter %u", Name(), u32(param));
    return -1;
  }
  if (table) memcpy(table, &tables[param], sizeof *table);
  if (bias) memcpy(bias, &biases[param], sizeof *bias);
  return 0;
}

int CToneCurveDrv::Info() const {
  int n = CObject::Info();
  n += infoOutputter("  state.black=%d, state.scale=%d, state.slope0=%d state.slope1=%d\n", state.black, state.scale,
                     state.slope0, state.slope1);
  for (u32 p = 0; p < TONE_CURVE_PARAM_COUNT; p++) {
    sToneCurveLuxAdapationTable const& t = tables[p];
    if (t.rows == 0) continue;
    n += infoOutputter("\n");
    u32 const rows = t.rows <= u32(kTableRowsMax) ? t.rows : u32(kTableRowsMax);
    for (u32 i = 0; i < rows; i++)
      n += infoOutputter("  %s %4d  %8d  %8d\n", kParamName[p], int(i), int(t.lux[i]), int(t.value[i]));
  }
  return n;
}
