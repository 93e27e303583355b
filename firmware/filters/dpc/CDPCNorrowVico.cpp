// The defect-correction settings of this generation: thresholds by
// intensity from the noise model, replacement kernels blended by gain and
// light and scaled by white balance, and the configuration word.
#include <initializer_list>
#include <string.h>

#include "bases/CSensorTuningParam.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoArm.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"

CDPCNorrowVico* CDPCNorrowVico::inst[CDPCNorrow::kChannels];
CDPCNorrowVodo* CDPCNorrowVodo::instVodo[CDPCNorrow::kChannels];

namespace {
// A kernel lists a 5 x 5 window row by row without its centre, so indexes 0-4, 5-9, 10-13, 14-18
// and 19-23 are its five rows.
constexpr u32 kW = kDPCKernelWeights;
typedef s32 Kernel[kW];

// Q16 kernels: family A (green positions) and B (red and blue), levels 0
// (bright) to 2 (dark).
constexpr Kernel kA0 = {-5461, -5461, -5461, -5461, -5461, -5461, 27307, 10923, 27307, -5461, -5461, 10923,
                        10923, -5461, -5461, 27307, 10923, 27307, -5461, -5461, -5461, -5461, -5461, -5461};
constexpr Kernel kB0 = {5461,  -10923, 10923, -10923, 5461,   -10923, 0,     21845,  0,      -10923, 10923, 21845,
                        21845, 10923,  -10923, 0,     21845,  0,      -10923, 5461,  -10923, 10923,  -10923, 5461};
constexpr Kernel kA1 = {-2731, -2731, -2731, -2731, -2731, -2731, 21845, 5461,  21845, -2731, -2731, 5461,
                        5461,  -2731, -2731, 21845, 5461,  21845, -2731, -2731, -2731, -2731, -2731, -2731};
constexpr Kernel kB1 = {5461,  -5461, 10923, -5461, 5461,  -5461, 0,     10923, 0,     -5461, 10923, 10923,
                        10923, 10923, -5461, 0,     10923, 0,     -5461, 5461,  -5461, 10923, -5461, 5461};
// Both families share this darkest level: 8192, an eighth of 65536, on the eight neighbours whose
// row and column offsets are both even. The other kernels also sum to about 65536, so a flat area
// keeps its value before white balance.
constexpr Kernel kL2 = {8192, 0, 8192, 0, 8192, 0, 0, 0, 0, 0, 8192, 0, 0, 8192, 0, 0, 0, 0, 0, 8192, 0, 8192, 0, 8192};
Kernel const* const kFamilyA[3] = {&kA0, &kA1, &kL2};
Kernel const* const kFamilyB[3] = {&kB0, &kB1, &kL2};

// The first table reverses each row and the second exchanges the rows. Applied together they turn
// index i into 23 - i, a half turn of the window.
constexpr u8 kMirrorLR[kW] = {4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 13, 12, 11, 10, 18, 17, 16, 15, 14, 23, 22, 21, 20, 19};
constexpr u8 kMirrorTB[kW] = {19, 20, 21, 22, 23, 14, 15, 16, 17, 18, 10, 11, 12, 13, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4};

// White-balance ratio index of each weight, per channel.
constexpr u8 kRatio[4][kW] = {
    {6, 0, 6, 0, 6, 1, 6, 1, 6, 1, 6, 0, 0, 6, 1, 6, 1, 6, 1, 6, 0, 6, 0, 6},
    {6, 2, 6, 2, 6, 2, 4, 2, 4, 2, 6, 2, 2, 6, 2, 4, 2, 4, 2, 6, 2, 6, 2, 6},
    {6, 3, 6, 3, 6, 3, 5, 3, 5, 3, 6, 3, 3, 6, 3, 5, 3, 5, 3, 6, 3, 6, 3, 6},
    {6, 1, 6, 1, 6, 0, 6, 0, 6, 0, 6, 1, 1, 6, 0, 6, 0, 6, 0, 6, 1, 6, 1, 6},
};

constexpr u16 kPoints[5] = {0, 256, 512, 768, 1024};

// The alternate-pattern forms A' and B'.
void AltA(s64 const* a, s64* o) {
  // S is the diagonal sum; P and Q are each the sum of one symmetric pair and stand for the other
  // pairs of equal weight too. The shares keep the kernel's total apart from truncation: S is
  // split 4, 1, 11 and 4 twentieths, so kA0's 109228 becomes 21845, 5461, 60075 and 21845.
  s64 const S = a[6] + a[8] + a[15] + a[17], P = a[1] + a[3], Q = a[11] + a[12];
  s64 const p4 = P >> 2, q4 = Q >> 2, p34 = (3 * P) >> 2, q34 = (3 * Q) >> 2;
  for (u32 i : {0u, 2u, 4u, 10u, 13u, 19u, 21u, 23u}) o[i] = a[i];
  o[1] = p34, o[3] = p4, o[5] = o[9] = p4, o[6] = S / 5, o[7] = q4, o[8] = S / 20;
  o[11] = q34, o[12] = q4, o[14] = o[18] = p34, o[15] = 11 * S / 20, o[16] = q34, o[17] = S / 5;
  o[20] = p34, o[22] = p4;
}
void AltB(s64 const* b, s64* o) {
  // Here the diagonals stay as they are; only the P and Q weights are split into quarters and
  // three quarters, again keeping their total.
  s64 const P = b[1] + b[3], Q = b[11] + b[12];
  s64 const p4 = P >> 2, q4 = Q >> 2, p34 = (3 * P) >> 2, q34 = (3 * Q) >> 2;
  for (u32 i : {0u, 2u, 4u, 6u, 8u, 10u, 13u, 15u, 17u, 19u, 21u, 23u}) o[i] = b[i];
  o[1] = p4, o[3] = p34, o[5] = o[9] = p4, o[7] = q4, o[11] = q4, o[12] = q34;
  o[14] = o[18] = p34, o[16] = q34, o[20] = p4, o[22] = p34;
}
}  // namespace

CDPCNorrowVico::CDPCNorrowVico(char const* name, CObject* parent, int priority, unsigned long ch)
    : CDPCNorrow(name, parent, priority, ch) {
  if (ch < kChannels) inst[ch] = this;
}
CDPCNorrowVico::~CDPCNorrowVico() {
  // The slot is cleared only while it still names this object, so destroying an older filter does
  // not unregister a newer one on the same channel.
  if (channel < kChannels && inst[channel] == this) inst[channel] = nullptr;
}

int CDPCNorrowVico::Info() const { return CDPCNorrow::Info(); }

u8 CDPCNorrowVico::LightMode(u32 sensorId, u16 gainA, u16 gainB, u32 gainC, u16 lux, u32 exposureTime) {
  u16 const c = gainC > 65535 ? 65535 : u16(gainC);
  CSensorTuningParam* t =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByID(sensorId) : nullptr;
  if (t != nullptr) {
    // Low light is the preset, and stays the answer if DPCSettings leaves mode untouched.
    u8 mode = 2;
    t->DPCSettings(gainA, gainB, c, lux, exposureTime, &mode);
    return mode;
  }
  // The product of three x 256 gains shifted by 16 is again x 256: 1024, 256 and 256 (4x, 1x, 1x)
  // give 1024. Mode 1 needs every limit met at once, among them a total of at most 8192 (32x).
  u64 const p = u64(gainA) * gainB * c;
  return gainA < 1536 && gainB < 257 && p < 0xFFFF0000ull && (p >> 16) <= 8192 && exposureTime <= 66667 && lux >= 5
             ? 1
             : 2;
}

// Fills the tables for channel 0 from the noise model's deviation at five intensities, then copies
// them to the other channels. Changing one channel alone therefore has to happen after the copy
// loop.
void CDPCNorrowVico::Gain2ThresholdsVico(u32 sensorId, bool second, u16 gainA, u16 gainB, u32 gainC, u16 noiseParamA,
                                         u32 exposureTime, u16 lux, bool altPattern, bool noiseFlagA, bool noiseFlagB,
                                         u16 noiseParamB, u16 noiseParamC, sRawProcDPCVicoSettings* out) {
  if (out == nullptr) return;
  // Without a noise model these zeros remain and the thresholds derived from sigma come out as 0.
  u32 y[5] = {};
  if (CNoiseModel::instance != nullptr) {
    float const product = float(noiseParamA) * float(gainB) / 256.0f;
    CNoiseModel::instance->GetStdTableByID(sensorId, false, second, altPattern, noiseFlagA, noiseFlagB, noiseParamC,
                                           gainA, u16(product + 0.5f), noiseParamA, noiseParamB, kPoints, 5, y, true);
  }
  u8 const mode = LightMode(sensorId, gainA, gainB, gainC, lux, exposureTime);
  static constexpr u16 kRamp[7] = {1664, 1792, 1920, 2048, 2176, 2304, 2432};
  for (u32 j = 0; j < kDPCNodes; ++j) {
    s64 const x = 32 * s64(j);
    // Finds the segment that holds x; a node on a boundary uses the segment ending there. Node 10
    // is x = 320, so k = 2 and sigma is y[1] plus 64/256 of the step to y[2]. Signed arithmetic
    // lets the curve fall as well as rise.
    u32 k = 1;
    while (k < 4 && x > kPoints[k]) ++k;
    s64 const sigma = s64(y[k - 1]) + (s64(y[k]) - s64(y[k - 1])) * (x - kPoints[k - 1]) / (kPoints[k] - kPoints[k - 1]);
    // Four and five sigma, rounded from Q16 to integers: a sigma of 655360 (10.0) gives 40 and 50.
    u16 const t4 = u16((4 * sigma + 32768) >> 16), t5 = u16((5 * sigma + 32768) >> 16);
    u16 t1 = 1536;
    // In low light the value climbs by 128 per node from 1536 at node 8 to 2560 at node 16; kRamp
    // holds the seven nodes between.
    if (mode == 2) t1 = j <= 8 ? 1536 : j <= 15 ? kRamp[j - 9] : 2560;
    out->thresholdTables[0][0][j] = 0;
    out->thresholdTables[1][0][j] = t1;
    out->thresholdTables[2][0][j] = t4;
    out->thresholdTables[3][0][j] = 0;
    out->thresholdTables[4][0][j] = 3584;
    out->thresholdTables[5][0][j] = t5;
    out->thresholdTable6[0][j] = j < 3 ? 0xFFFF : t5;
  }
  for (u32 c = 1; c < 4; ++c) {
    for (u32 t = 0; t < 6; ++t) memcpy(out->thresholdTables[t][c], out->thresholdTables[t][0], kDPCNodes * 2);
    memcpy(out->thresholdTable6[c], out->thresholdTable6[0], kDPCNodes * 2);
  }
  memset(out->registerFields, 0x0F, sizeof out->registerFields);
  out->finalField = 16;
}

// Computes one blended kernel per family, lays it out for the four channels and scales each weight
// by a white-balance ratio. Level p is the brighter of the two blended levels and has weight w of
// 256; the darker level q gets the rest.
void CDPCNorrowVico::SetCorrectionCoefficientsVico(u32 sensorId, u16 gainA, u16 gainB, u32 gainC, u32 exposureTime,
                                                   u16 lux, sBTRGGB16 const* wbGains, bool altPattern,
                                                   u32 firstPixelType, sRawProcDPCVicoSettings* out) {
  if (out == nullptr) return;
  // 1-2. The level pair and the weight of level p.
  u64 const product = u64(gainB) * gainA * gainC;
  // Saturates before narrowing to 32 bits. The three factors have at most 64 bits together, so the
  // product itself cannot overflow.
  u32 const total = product > 0xFFFEFFFFull ? 65535u : u32(product >> 16);
  u32 p = 0, q = 1, w;
  // The first matching test decides, so gainB outranks the total gain, and both outrank the light
  // level. A gainB of 384 gives w = 128, an even mix of levels 1 and 2; from 512 on only level 2
  // is left.
  if (gainB > 256) {
    p = 1, q = 2, w = 512 - (gainB < 512 ? gainB : 512);
  } else if (total > 8192) {
    p = 1, q = 2, w = (16384 - (total < 16384 ? total : 16384)) >> 5;
  } else if (lux < lowLightLux) {
    // The multiplication and shift divide 256 x lux by 5 without a division: lux 3 gives 153.
    p = 1, q = 2, w = u32((u64(lux) * 0xCCCCCCCD00ull) >> 34);
  } else {
    u32 const g = gainA < 2048 ? gainA : 2048;
    // Falls from 256 at unity gain to 0 at 2048: gainA 1024 gives 1024 / 7 = 146. Lower gains use
    // the bright level alone.
    w = g >= 256 ? (2048 - g) / 7 : 256;
  }
  // 3. Blend both families.
  s64 A[kW], B[kW];
  for (u32 i = 0; i < kW; ++i) {
    // The 128 rounds to nearest: at w = 128, weights 27307 and 21845 blend to 24576.
    A[i] = (s64(256 - s64(w)) * (*kFamilyA[q])[i] + s64(w) * (*kFamilyA[p])[i] + 128) >> 8;
    B[i] = (s64(256 - s64(w)) * (*kFamilyB[q])[i] + s64(w) * (*kFamilyB[p])[i] + 128) >> 8;
  }
  // 4. Light mode.
  u8 const mode = LightMode(sensorId, gainA, gainB, gainC, lux, exposureTime);
  memset(out->lightMode, mode, sizeof out->lightMode);
  // 5. Layout per channel.
  s64 K[4][kW];
  if (!altPattern) {
    memcpy(K[0], A, sizeof A), memcpy(K[1], B, sizeof B), memcpy(K[2], B, sizeof B), memcpy(K[3], A, sizeof A);
  } else {
    s64 a[kW], b[kW];
    AltA(A, a);
    AltB(B, b);
    for (u32 i = 0; i < kW; ++i) {
      if (firstPixelType == 1 || firstPixelType == 2) {
        // In both branches channel 3 is channel 0 turned by half a turn, and channel 2 is channel
        // 1 turned likewise; the other branch starts from the left-right mirror.
        K[0][i] = a[i], K[1][i] = b[i], K[2][i] = b[kW - 1 - i], K[3][i] = a[kW - 1 - i];
      } else {
        K[0][i] = a[kMirrorLR[i]], K[1][i] = b[kMirrorLR[i]], K[2][i] = b[kMirrorTB[i]], K[3][i] = a[kMirrorTB[i]];
      }
    }
  }
  // 6. White-balance ratios (Q8; 0 for a zero divisor).
  u32 const R = wbGains != nullptr ? wbGains->r : 256, G = wbGains != nullptr ? wbGains->gr : 256,
            Bl = wbGains != nullptr ? wbGains->b : 256;
  auto ratio = [](u32 n, u32 d) -> s64 { return d != 0 ? s64((256ull * n) / d) : 0; };
  // Each ratio is the neighbour's gain over the centre's, and entry 6 leaves a weight unscaled.
  // Q16 weight times Q8 ratio, rounded and shifted by 16, is Q8: 27307 at ratio 256 becomes 107.
  s64 const r[7] = {ratio(R, G), ratio(Bl, G), ratio(G, R), ratio(G, Bl), ratio(Bl, R), ratio(R, Bl), 256};
  // 7. Scaled weights in Q8.
  for (u32 c = 0; c < 4; ++c)
    for (u32 i = 0; i < kW; ++i) out->replacementKernels[c][i] = s16((r[kRatio[c][i]] * K[c][i] + 32768) >> 16);
}

void CDPCNorrowVico::SetConfigurationVico(sRawProcDPCVicoSettings* out) {
  if (out == nullptr) return;
  out->reserved = 0;
  memset(out->channelFieldA, 5, sizeof out->channelFieldA);
  memset(out->channelFieldB, 7, sizeof out->channelFieldB);
  for (u16& l : out->channelLimit) l = 0xFFFF;
  // The two words differ in bits 1 and 2, which are set when either the record or the filter has
  // static defects. The record's count must be filled in before this call.
  out->controlWord = out->staticDefectCount != 0 || staticCount != 0 ? 0x2157Eu : 0x21578u;
}

// Runs one frame from statistics buffer to posted settings. It returns -1 when input or output
// memory is lacking, but 0 even if the output pipe is full.
int CDPCNorrowVico::DpcBufferProcessor(CBuffer const* in) {
  if (in == nullptr || in->address[0] == nullptr) return -1;
  sDPCFrameInfo fi;
  memcpy(&fi, static_cast<u8 const*>(in->address[0]) + kDPCStatsBytes, sizeof fi);
  // 1. The frame's parameters.
  frame.control = fi.control;
  frame.lux = fi.lux;
  frame.value0 = fi.frameValue0;
  frame.value1 = fi.frameValue1;
  frame.value2 = fi.frameValue2;
  frame.gainA = fi.gainA, frame.gainB = fi.gainB, frame.gainC = fi.gainC;
  // 2. A settings buffer, waiting as long as it takes.
  CBufferPool* pool = Pool(0);
  CBuffer* b = pool != nullptr ? pool->Get(-1) : nullptr;
  if (b == nullptr) return -1;
  // The size is checked before the first write, because the whole payload is laid over this plane;
  // a refused buffer is released at once.
  if (b->address[0] == nullptr || b->size[0] < sizeof(sDPCSettingsPayload)) {
    LUMO_ERR("%s: settings buffer of %u bytes refused\n", Name(), b->address[0] ? (unsigned)b->size[0] : 0u);
    b->Release(false, false);
    return -1;
  }
  sDPCSettingsPayload* out = static_cast<sDPCSettingsPayload*>(b->address[0]);
  sRawProcDPCVicoSettings* s = &out->settings;
  // 3. The static list, as the host gave it (never beyond the output's 513).
  s->staticDefectCount = 0;
  u32 const n = staticCount < kDPCStaticMax ? staticCount : u32(kDPCStaticMax);
  for (u32 i = 0; i < n; ++i) out->staticDefects[s->staticDefectCount++] = staticTable[i];
  if (n != 0) WriteBackDataCacheRange(out->staticDefects, n * 4);
  // 4-6.
  Gain2ThresholdsVico(fi.sensorId, false, fi.gainA, fi.gainB, fi.gainC, fi.noiseParamA, fi.exposureTime, fi.lux,
                      fi.altPattern != 0, fi.noiseFlagA != 0, fi.noiseFlagB != 0, fi.noiseParamB, fi.noiseParamC, s);
  SetCorrectionCoefficientsVico(fi.sensorId, fi.gainA, fi.gainB, fi.gainC, fi.exposureTime, fi.lux, &fi.wbGains,
                                fi.altPattern != 0, fi.firstPixelType, s);
  SetConfigurationVico(s);
  // 7. The correction-disable property clears the correction enables.
  if (correctionDisable) s->controlWord &= ~0x3Eu;
  // 8-9.
  out->frameTag = NextTag(fi.frameTag);
  // WriteBack cleans as many bytes as the payload says, so the payload is set first.
  b->PayloadSet(kSettingsPayload);
  b->WriteBack();
  CPipe* pipe = OutputPipe(0);
  if (pipe != nullptr) {
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outSequence++, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = b;
    // The zero timeout keeps a full pipe from stalling the task; that frame's settings are
    // dropped.
    if (pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0)
      LUMO_ERR("%s: dpcSettingsOut full, settings of frame %u dropped\n", Name(), (unsigned)fi.frameTag);
  }
  b->Release(false, false);
  return 0;
}

CDPCNorrowVodo::CDPCNorrowVodo(char const* name, CObject* parent, int priority, unsigned long ch)
    : CDPCNorrowVico(name, parent, priority, ch) {
  if (ch < kChannels) instVodo[ch] = this;
  // Spawned in the most derived constructor, after the bases are built and the slot is set, so the
  // task finds the final virtual methods.
  Spawn(kStackBytes, 0, nullptr, false);
}
CDPCNorrowVodo::~CDPCNorrowVodo() {
  if (channel < kChannels && instVodo[channel] == this) instVodo[channel] = nullptr;
}
