#include "service/CNoiseModel.h"

#include <math.h>
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "service/CCameraServices.h"

CNoiseModel* CNoiseModel::instance = nullptr;

u16 const CNoiseModel::noiseLevelGrid[kNoiseLevels] = {0,   32,  64,  96,  128, 160, 192, 224, 256, 288,
                                                       320, 352, 384, 416, 448, 480, 512, 768, 1023};
u16 const CNoiseModel::noiseGainGrid[kNoiseGains] = {256, 512, 1024, 2048, 4096};

namespace {
float Bits(u32 v) {
  float f;
  memcpy(&f, &v, 4);
  return f;
}
constexpr float kQ16 = 1.0f / 65536.0f;

// Float to u64 by truncation; not-a-number (a negative variance) gives 0.
u64 ToU64(float v) {
  if (!(v >= 0.0f)) return 0;
  if (v >= 1.8446744e19f) return ~0ull;
  return (u64)v;
}

void BuildTable(sSensorNoiseModel const& m, u64 (*table)[kNoiseLevels]) {
  for (int r = 0; r < kNoiseGains; ++r)
    for (int i = 0; i < kNoiseLevels; ++i)
      table[r][i] =
          CNoiseModel::Entry(m, float(CNoiseModel::noiseGainGrid[r]) / 256.0f, float(CNoiseModel::noiseLevelGrid[i]));
}

// The tuning parameters registered under the sensor's id, if any.
CSensorTuningParam* Tuning(u32 sensorId) {
  return CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByID(sensorId) : nullptr;
}
}  // namespace

CNoiseModel::CNoiseModel(char const* name, CObject* parent, u32 n) : CObject(name, parent), count(0), entries(nullptr) {
  if (n > 255) n = 255;
  entries = (sNoiseModelEntry*)_lumoCalloc(n, sizeof(sNoiseModelEntry));
  if (entries != nullptr) count = u8(n);
  for (u32 i = 0; i < count; ++i) {
    entries[i].sensorId = 0xFFFFFFFFu;
    entries[i].cacheValid = 0;
  }
  instance = this;
}

CNoiseModel::~CNoiseModel() {
  if (entries != nullptr) _lumoFree(entries);
  if (instance == this) instance = nullptr;
}

u64 CNoiseModel::Entry(sSensorNoiseModel const& m, float g, float level) {
  float c = float(m.c) * kQ16, a = float(m.a) * kQ16, b = float(m.b) * kQ16;
  float k1 = Bits(0x3F820821u), k2 = Bits(0xBC820821u);
  float p = sqrtf(a * a * k1 + b * b * k2);
  float q = sqrtf(b * b * k1 - a * a * k1);
  float base = q * q + g * (g * p * p);
  float inv = c > 0.0f ? 1.0f / c : 0.0f;
  return ToU64(c * 4194304.0f * sqrtf(base + inv * (g * level)) + 0.5f);
}

void CNoiseModel::sd_estimate_dGain(u64 const* in, u64* out, u16 d) {
  if (in == nullptr || out == nullptr) return;
  if (d == 0) {  // no gain to apply: the table stays as it is
    if (out != in) memmove(out, in, sizeof(u64) * kNoiseLevels);
    return;
  }
  float s0 = float(in[0]) * kQ16;
  for (int i = 0; i < kNoiseLevels; ++i) {
    float s = float(in[i]) * kQ16;
    out[i] = ToU64(float(d) * 256.0f * sqrtf(s0 * s0 + (256.0f / float(d)) * (s * s - s0 * s0)));
  }
}

void CNoiseModel::SensorNoiseModelSet(u8 channel, u32 sensorId, sSensorNoiseModel const* model,
                                      eCIspCameraConfigModeEnum mode, bool alternate) {
  if (channel >= count || model == nullptr) {
    LUMO_ERR("%s: no noise model entry for channel %u\n", name, channel);
    return;
  }
  sNoiseModelEntry& e = entries[channel];
  e.sensorId = sensorId;
  // The cached query was made on the entry's earlier models: a general-
  // processing request sets its sensor's model with every request.
  e.cacheValid = 0;
  CSensorTuningParam* t = Tuning(sensorId);
  e.nonMonotonic = t != nullptr && t->NoiseModelNonMonotonicGet() ? 1 : 0;
  if (alternate) {
    e.alternateModel = *model;
    BuildTable(e.alternateModel, e.alternateTable);
  } else {
    e.primaryModel = *model;
    BuildTable(e.primaryModel, e.currentModeTable);
    if (mode == 0) memcpy(e.defaultModeTable, e.currentModeTable, sizeof e.defaultModeTable);
  }
}

sSensorNoiseModel const* CNoiseModel::SensorNoiseModelGet(u8 channel) const {
  return channel < count ? &entries[channel].primaryModel : nullptr;
}

void CNoiseModel::GetStdTable(u8 channel, bool combined, bool useAlt, bool scaleFlagA, bool useGainRows,
                              bool scaleFlagB, u16 scaleKey, u16 sensorGain, u16 digitalGain, u16 keyGain, u16 postGain,
                              u16 const* levels, u8 levelCount, u32* out, bool perLevel) {
  if (channel >= count) {
    LUMO_ERR("%s: no noise model entry for channel %u\n", name, channel);
    return;
  }
  Run(entries[channel], combined, useAlt, scaleFlagA, useGainRows, scaleFlagB, scaleKey, sensorGain, digitalGain,
      keyGain, postGain, levels, levelCount, out, perLevel);
}

void CNoiseModel::GetStdTableByID(u32 sensorId, bool combined, bool useAlt, bool scaleFlagA, bool useGainRows,
                                  bool scaleFlagB, u16 scaleKey, u16 sensorGain, u16 digitalGain, u16 keyGain,
                                  u16 postGain, u16 const* levels, u8 levelCount, u32* out, bool perLevel) {
  if (count == 0) return;
  u8 found = 0;
  bool match = false;
  for (u8 i = 0; i < count && !match; ++i)
    if (entries[i].sensorId == sensorId) {
      found = i;
      match = true;
    }
  if (!match)
    LUMO_ERR("No matched sensor found for ID=%#x! Choose the default sensorID=%#x", sensorId, entries[0].sensorId);
  Run(entries[found], combined, useAlt, scaleFlagA, useGainRows, scaleFlagB, scaleKey, sensorGain, digitalGain, keyGain,
      postGain, levels, levelCount, out, perLevel);
}

void CNoiseModel::Run(sNoiseModelEntry& e, bool combined, bool useAlt, bool scaleFlagA, bool useGainRows,
                      bool scaleFlagB, u16 scaleKey, u16 sensorGain, u16 digitalGain, u16 keyGain, u16 postGain,
                      u16 const* levels, u8 levelCount, u32* out, bool perLevel) {
  if (out == nullptr || (levelCount != 0 && levels == nullptr)) return;
  bool onGrid = levelCount == kNoiseLevels && !perLevel;
  for (int i = 0; onGrid && i < kNoiseLevels; ++i) onGrid = levels[i] == noiseLevelGrid[i];

  u8 flags[5] = {u8(combined), u8(useAlt), u8(scaleFlagA), u8(useGainRows), u8(scaleFlagB)};
  u16 gains[5] = {scaleKey, sensorGain, digitalGain, keyGain, postGain};
  if (!(e.cacheValid && memcmp(flags, e.keyFlags, 5) == 0 && memcmp(gains, e.keyGains, sizeof gains) == 0)) {
    memcpy(e.keyFlags, flags, 5);
    memcpy(e.keyGains, gains, sizeof gains);
    u64 T[kNoiseLevels];
    bool toScale = true;
    bool resampled = false;
    u32 values[kNoiseLevels];
    if (postGain == 256 && useGainRows) {
      u16 G = combined ? u16((u32(sensorGain) * digitalGain) >> 8) : sensorGain;
      u64(*rows)[kNoiseLevels] = useAlt ? e.alternateTable : e.defaultModeTable;
      int lo = -1, hi = -1;
      if (G <= 256)
        lo = 0;
      else if (G <= 512)
        lo = 0, hi = 1;
      else if (G <= 1024)
        lo = 1, hi = 2;
      else if (G <= 2048)
        lo = 2, hi = 3;
      else if (G < 4096)
        lo = 3, hi = 4;
      else
        lo = 4;
      if (hi < 0) {
        memcpy(T, rows[lo], sizeof T);
      } else {
        u64 gl = noiseGainGrid[lo], gh = noiseGainGrid[hi];
        for (int i = 0; i < kNoiseLevels; ++i) T[i] = (rows[lo][i] * (gh - G) + rows[hi][i] * (G - gl)) / (gh - gl);
      }
      if (combined) {
        u64 R = G > 4096 ? u64(G) * 16 : 65536;
        u64 v0 = (((T[0] * T[0]) >> 16) * R + 32768) >> 16;
        for (int i = 0; i < kNoiseLevels; ++i) {
          u64 v = (((T[i] * T[i]) >> 16) * R + 32768) >> 16;
          u64 u = v + ((v0 * (R - 65536)) >> 16);
          T[i] = ToU64(sqrtf(float(u) * kQ16) * 65536.0f);
        }
        toScale = false;
      } else {
        u16 d = sensorGain > 4096 ? u16((u32(digitalGain) * sensorGain) >> 12) : digitalGain;
        sd_estimate_dGain(T, T, d);
      }
    } else {
      u16 G = u16((u32(sensorGain) * digitalGain) >> 8);
      sSensorNoiseModel const& m = useAlt ? e.alternateModel : e.primaryModel;
      for (int i = 0; i < kNoiseLevels; ++i) T[i] = Entry(m, float(G) / 256.0f, float(noiseLevelGrid[i]));
      toScale = !combined;
    }
    if (toScale) {
      CSensorTuningParam* t = Tuning(e.sensorId);
      u32 F = t != nullptr ? t->NoiseModelScaleFactorGet(scaleFlagA, scaleFlagB, scaleKey) : 256;
      if (F != 256) sd_estimate_dGain(T, T, u16(F));
      if (postGain > 256) {
        // Post gain: the points move to their levels before the gain, the
        // first K drop out, and the curve is resampled on the grid.
        s64 S[2 * kNoiseLevels], V[2 * kNoiseLevels];
        u32 K = ((u32(postGain) >> 2) + 128) >> 8;
        u32 m = K >= kNoiseLevels ? 0 : kNoiseLevels - K;
        int n = 0;
        if (e.nonMonotonic && m > 0) {
          u64 W[kNoiseLevels];
          sd_estimate_dGain(T, W, 512);
          u32 lowPos = (m > 5 ? m : 5) - 5, highPos = (m > 2 ? m : 2) - 2;
          if (lowPos >= m) lowPos = m - 1;
          if (highPos >= m) highPos = m - 1;
          s32 lowLimit = s32((u32(noiseLevelGrid[K + lowPos]) * 256) / postGain);
          s32 highLimit = s32((u32(noiseLevelGrid[K + highPos]) * 256) / postGain);
          for (u32 i = K; i < kNoiseLevels; ++i) {
            s32 s = s32((u32(noiseLevelGrid[i]) * 256) / postGain);
            if (s < lowLimit) {
              S[n] = s;
              V[n++] = s32(u32((T[i] * 256) / postGain));
            }
          }
          for (int j = 0; j < kNoiseLevels; ++j)
            if (s32(noiseLevelGrid[j]) > highLimit) {
              S[n] = noiseLevelGrid[j];
              V[n++] = s32(u32(W[j]));
            }
        } else {
          for (u32 i = K; i < kNoiseLevels; ++i) {
            S[n] = s32((u32(noiseLevelGrid[i]) * 256) / postGain);
            V[n++] = s32(u32((T[i] * 256) / postGain));
          }
        }
        for (int g = 0; g < kNoiseLevels; ++g) {
          s64 L = noiseLevelGrid[g], r;
          if (n == 0) {
            r = 0;
          } else if (n == 1) {
            r = V[0];  // one point left: a flat curve
          } else if (L < S[0]) {
            r = V[0] + ((L - S[0]) * (V[1] - V[0])) / (S[1] - S[0] != 0 ? S[1] - S[0] : 1);
          } else if (L > S[n - 1]) {
            s64 dS = S[n - 1] - S[n - 2];
            r = V[n - 2] + ((L - S[n - 2]) * (V[n - 1] - V[n - 2])) / (dS != 0 ? dS : 1);
          } else {
            int k = 1;
            while (k < n - 1 && S[k] < L) ++k;
            s64 dS = S[k] - S[k - 1];
            r = dS != 0 ? (V[k] * (L - S[k - 1]) + V[k - 1] * (S[k] - L)) / dS : V[k];
          }
          s32 low = s32(u32(u64(r)));
          values[g] = low >= 0 ? u32(low) : 4294967295u;
        }
        resampled = true;
      }
    }
    if (!resampled)
      for (int i = 0; i < kNoiseLevels; ++i) values[i] = T[i] > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(T[i]);
    memcpy(e.cachedStd, values, sizeof values);
    e.cacheValid = 1;
  }

  if (onGrid) {
    memcpy(out, e.cachedStd, sizeof e.cachedStd);
    return;
  }
  for (int j = 0; j < levelCount; ++j) {
    u16 L = levels[j];
    if (L == 0) {
      out[j] = e.cachedStd[0];
    } else if (L >= 1023) {
      out[j] = e.cachedStd[18];
    } else {
      int k = 1;
      while (L > noiseLevelGrid[k]) ++k;
      s64 v0 = s32(e.cachedStd[k - 1]), v1 = s32(e.cachedStd[k]);
      s64 g0 = noiseLevelGrid[k - 1], g1 = noiseLevelGrid[k];
      out[j] = u32((v0 * (g1 - L) + v1 * (L - g0)) / (g1 - g0));
    }
  }
}

void computeNoiseModelCurve(sSensorNoiseModel const* model, u16 gain, u8 shift, u16 const* levels, u8 count, u32* out) {
  if (model == nullptr || levels == nullptr || out == nullptr || gain == 0) return;
  float c = float(model->c) * kQ16, a = float(model->a) * kQ16, b = float(model->b) * kQ16;
  float g = float(gain) * (1.0f / 256.0f);
  float P = b * b + a * a;
  float Q = b * b + a * a * (1.0f / 64.0f);
  float x = sqrtf(P * Bits(0x3F843FE6u) - Q * Bits(0x3F862824u));
  float y = sqrtf(Q * Bits(0x40041893u) - P * Bits(0x3F862824u));
  float r = sqrtf(powf(x, 2.0f) + powf(y / g, 2.0f));
  float scale = float(1u << (shift & 31));
  for (int i = 0; i < count; ++i) {
    float v = float(levels[i]);
    float s = c * sqrtf(powf(g * sqrtf(v / g / c), 2.0f) + powf(g * r, 2.0f)) * scale + 0.5f;
    out[i] = !(s >= 0.0f) ? 0 : s >= 4294967295.0f ? 0xFFFFFFFFu : u32(s);
  }
}
