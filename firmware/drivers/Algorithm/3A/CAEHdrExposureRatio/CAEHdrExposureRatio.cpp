#include "drivers/Algorithm/3A/CAEHdrExposureRatio/CAEHdrExposureRatio.h"

#include <math.h>
#include <string.h>

#include "drivers/Algorithm/3A/ToneFrameMeta.h"
#include "lumo/CLogger.h"

namespace {
char const kSource[] = "CAEHdrExposureRatio";

float const kRatioWeights[7] = {0.29835f, 0.16013f, -0.09528f, 0.65193f, 0.51854f, 0.36083f, 0.018096f};
float const kBiasWeights[7] = {-0.45963f, 0.3119f, -0.062908f, 0.87485f, -0.18034f, 0.26814f, -0.029948f};

float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a > b ? a : b; }
float Limit(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
u16 Times256(float v) { return u16(i32(v * 256.0f)); }
}  // namespace

// 2^(k / 8), k = 0..24.
float const CAEHdrExposureRatio::candidates[kCandidates] = {
    1.0f,    1.0905f, 1.1892f, 1.2968f, 1.4142f, 1.5422f, 1.6818f, 1.834f,  2.0f,
    2.181f,  2.3784f, 2.5937f, 2.8284f, 3.0844f, 3.3636f, 3.668f,  4.0f,   4.362f,
    4.7568f, 5.1874f, 5.6569f, 6.1688f, 6.7272f, 7.336f,  8.0f,
};

CAEHdrExposureRatio::CAEHdrExposureRatio(char const* name, CObject* parent) : CObject(name, parent) {
  memcpy(weights, kRatioWeights, sizeof weights);
  target = 0.36f;
  memset(features, 0, sizeof features);
  raw = filtered = 0.0f;
  ratio = 1.0f;
  bias = 1.0f;
  initial = 1.0f;
  lastReported = 0;
  upFactor = 1.1f;
  downFactor = 1.2f;
  strength = 0.5f;
  counter = 0;
  upCount = downCount = 1;
  ratioMax = 8.0f, ratioMin = 1.0f;
  biasMax = 4.0f, biasMin = 1.0f;
  filterReset = 1, refresh = 1, resetRequest = 0, candidateIndex = 0, clipLevel = 254, hold = 0;
  mode = kModeRatio;
}

CAEHdrExposureRatio::~CAEHdrExposureRatio() {}

void CAEHdrExposureRatio::Initialize() {
  lastReported = 0;
  filterReset = 1;
  refresh = 1;
}

sAEHdrFrameInput CAEHdrExposureRatio::FrameInput(sMetaData const* m) {
  sAEHdrFrameInput in{};
  if (m == nullptr) return in;
  sToneFrameMeta const* t = ToneFrameMeta(m);
  sAWBFrameMeta const* a = ToneSharedFrameMeta(m);
  in.exposureRatio = t->exposureRatio;
  in.aeBias = t->aeBias;
  in.sceneLux = a->lux[0];
  in.aeStable = a->aeStable;
  in.aeSecond = t->aeSecond;
  in.captureMode = a->captureMode;
  in.normP = t->histNormP;
  in.normQ = t->histNormQ;
  return in;
}

void CAEHdrExposureRatio::BuildEndHist(sRGBHistStats const* h, sToneCurveMetaData const* c) {
  if (h == nullptr || c == nullptr) return;
  u16 const* T = c->curve;
  i64 const q = i64(clipLevel) * 65535;
  // The highest curve point below the clip level (0 when none is).
  i32 i = kToneCurvePoints - 1;
  while (i > 0 && i64(T[i]) * 255 >= q) i--;
  i32 j = i;
  if (i64(T[i]) * 255 >= q - 65535) {
    j = i - 1;
    while (j > 0 && i64(T[j]) * 255 >= q - 65535) j--;
    if (j < 0) j = 0;
  }
  if (i < i32(kToneHistBins)) {
    memset(features, 0, sizeof features);
    for (i32 k = i; k < i32(kToneHistBins); k++) {
      features[1] += float(h->r[k]);
      features[3] += float(h->g[k]);
      features[5] += float(h->b[k]);
    }
  } else {
    // The curve never reaches the clip level: the top two bins add to what
    // the previous frame left.
    features[0] += float(h->r[254]), features[2] += float(h->g[254]), features[4] += float(h->b[254]);
    features[1] += float(h->r[255]), features[3] += float(h->g[255]), features[5] += float(h->b[255]);
  }
  for (i32 k = j; k <= i - 2 && k < i32(kToneHistBins); k++) {
    features[0] += float(h->r[k]);
    features[2] += float(h->g[k]);
    features[4] += float(h->b[k]);
  }
}

void CAEHdrExposureRatio::CalcDirectionCounter(sAEHdrFrameInput const& in) {
  if (in.normP == 0 || in.normQ == 0) {
    // No normalising counts: the frame gives no score, and the filtered
    // score and the counter stay as they are.
    if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, __LINE__, "%s: frame without histogram counts, no score", Name());
    return;
  }
  float const pq = float(in.normP) * float(in.normQ);
  float s = weights[6];
  for (u32 k = 0; k < kFeatures; k++) {
    features[k] = sqrtf(sqrtf(features[k] / pq));
    s += weights[k] * features[k];
  }
  raw = s;
  if (filterReset) {
    filtered = raw;
    filterReset = 0;
  } else {
    filtered = (1.0f - strength) * raw + strength * filtered;
  }
  i32 const up = upCount < 32767 ? upCount : 32767, down = downCount < 32767 ? downCount : 32767;
  i32 n = counter;
  if (filtered >= target * upFactor)
    n = n + 1 < up ? n + 1 : up;
  else if (filtered <= target / downFactor)
    n = n - 1 > -down ? n - 1 : -down;
  counter = i16(n);
}

void CAEHdrExposureRatio::SearchOptExposureRatio(sAEHdrFrameInput const& in, sAEHDRExposureOutputMeta* out) {
  out->mode = kModeRatio;
  float const rf = Limit(float(in.exposureRatio) / 256.0f, ratioMin, ratioMax);
  if (refresh) ratio = rf;
  bool const overshoot = ratio > rf * 1.02f * 1.02f;
  if (ratioMin == ratioMax) {
    ratio = ratioMax;
    filtered = 0.0f;
    counter = 0;
    filterReset = 1;
  } else if (resetRequest && in.captureMode != 5) {
    counter = 0;
    filterReset = 1;
    filtered = 0.0f;
    ratio = initial;
  } else if (!hold) {
    CalcDirectionCounter(in);
    float limit;
    if (in.sceneLux >= 1000)
      limit = ratioMax;
    else if (in.sceneLux > 500)
      limit = ratioMin + float(in.sceneLux - 500) * (ratioMax - ratioMin) / 500.0f;
    else
      limit = ratioMin;
    bool const downAllowed = in.aeStable ? true : in.aeSecond != 0;
    if (ratio > limit) {
      ratio = Max(ratioMin, ratio * 0.99f);
      counter = 0;
    } else if (!overshoot && ratio < limit && counter >= i32(upCount)) {
      ratio = Min(limit, ratio * 1.02f);
      counter = 0;
    } else if (downAllowed && counter <= -i32(downCount) && ratio > ratioMin) {
      ratio = Max(ratioMin, ratio * 0.99f);
      counter = 0;
    }
  }
  u32 const value = u32(i32(ratio * 256.0f));
  out->value = u16(value);
  out->changed = (overshoot || value != lastReported) ? 1 : 0;
  lastReported = value;
}

// The candidate at or just below the bias, so that the next step moves from
// where the bias is.
void CAEHdrExposureRatio::CandidateSync() {
  u16 k = 0;
  while (k + 1u < kCandidates && candidates[k + 1] <= bias) k++;
  candidateIndex = k;
}

void CAEHdrExposureRatio::SearchOptAEBais(sAEHdrFrameInput const& in, sAEHDRExposureOutputMeta* out) {
  memcpy(weights, kBiasWeights, sizeof weights);
  target = 0.35f;
  strength = 0.0f;
  upFactor = downFactor = 1.03f;
  clipLevel = 253;
  out->mode = kModeAEBias;
  if (refresh) {
    bias = Limit(float(in.aeBias) / 256.0f, biasMin, biasMax);
    CandidateSync();
  }
  if (resetRequest && in.captureMode != 5) {
    filtered = 0.0f;
    counter = 0;
    filterReset = 1;
    bias = initial;
    CandidateSync();
  } else if (!hold) {
    CalcDirectionCounter(in);
    bool stepped = false;
    if (counter >= i32(upCount) && bias < biasMax && candidateIndex + 1u < kCandidates) {
      bias = candidates[++candidateIndex];
      counter = 0;
      stepped = true;
    }
    if (!stepped && counter <= -i32(downCount) && bias > biasMin && candidateIndex > 0) {
      bias = candidates[--candidateIndex];
      counter = 0;
    }
  }
  u32 const value = u32(i32(bias * 256.0f));
  out->value = u16(value);
  out->changed = value != lastReported ? 1 : 0;
  lastReported = value;
}

int CAEHdrExposureRatio::Process(sMetaData const* meta, sAEHDRExposureOutputMeta* out) {
  return Process(FrameInput(meta), out);
}

int CAEHdrExposureRatio::Process(sAEHdrFrameInput const& in, sAEHDRExposureOutputMeta* out) {
  sAEHDRExposureOutputMeta scratch;
  if (out == nullptr) out = &scratch;
  memset(out, 0, sizeof *out);
  if (mode == kModeRatio)
    SearchOptExposureRatio(in, out);
  else if (mode == kModeAEBias)
    SearchOptAEBais(in, out);
  else
    out->changed = 0;
  out->held = (hold && !resetRequest) ? 1 : 0;
  refresh = 0;
  out->filterStrength = Times256(strength);
  out->filteredScore = Times256(filtered);
  out->target = Times256(target);
  resetRequest = 0;
  return 0;
}

void CAEHdrExposureRatio::PropertyWrite(u32 id, u32 value) {
  float const v = float(value) / 256.0f;
  switch (id) {
    case kPropHoldOn: hold = 1; break;
    case kPropHoldOff: hold = 0; break;
    case kPropReset:
      resetRequest = 1;
      initial = 1.0f;
      break;
    case kPropUpCount: upCount = u16(value); break;
    case kPropDownCount: downCount = u16(value); break;
    case kPropRatioMin: ratioMin = Min(Max(v, 1.0f), ratioMax); break;
    case kPropRatioMax: ratioMax = Max(Min(v, 8.0f), ratioMin); break;
    case kPropFilterStrength: strength = Min(v, 1.0f); break;
    case kPropTarget: target = Min(v, 1.0f); break;
    case kPropResetTo:
      resetRequest = 1;
      initial = Limit(v, 1.0f, 7.5f);
      break;
    case kPropMode: mode = value; break;
    default: break;
  }
}

void CAEHdrExposureRatio::PropertyRead(u32 id, u32* value) const {
  if (id == kPropRatioRead && value != nullptr) *value = u32(i32(ratio * 256.0f));
}
