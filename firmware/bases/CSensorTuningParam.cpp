/*
 * Supplies the default answer for the tuning items a camera module can be asked for, from constant
 * tables or fixed numbers. Table getters hand out addresses, and a few pick a row by chip ID or by
 * an argument; the getters with output pointers accept null for them. The black-level curve can be
 * replaced at run time: PropertyWrite takes a count, then the points, then the override switch,
 * and BLCOffsetAdjustmentGet reads the result. The focus-statistics table is built on first use
 * and shared between objects.
 */
#include "bases/CSensorTuningParam.h"

#include <string.h>

#include "bases/AfStatsConfig.h"
#include "bases/CImageSensor.h"
#include "common/misc/IspUtilities.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEControlTypes.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"
#include "drivers/Algorithm/LSC/sLSCModulation.h"
#include "lumo/lumoHeap.h"

namespace {
// The default tables. Their layouts belong to the filters that read them;
// the numbers are tuning data.
// The AE's lux conversion {scale, shift}, the record its reader takes: the
// sensor's response to light, so that the lux estimate of a settled
// exposure on an average (18 % grey) scene reads the light falling on it.
sLuxCalcParams const kLuxCalc = {174, 0};
// Lens shading eases off in the dark: by the metered brightness once the
// total gain reaches 16 (full down to 80, 3/4 at 40, 5/8 at 20 and below,
// followed at half speed), and by the scene lux (0.6 at 5 lux or less, 0.8
// at 20, full from 100).
sLSCModulationTable const kLSCModulation = {3, 128, {80, 40, 20}, {256, 192, 160}};
sLSCLuxModulationTable const kLSCLuxModulation = {3, {5.0f, 20.0f, 100.0f}, {0.6f, 0.8f, 1.0f}};
// One lux-adaptation table and bias per tone-curve parameter, the layout the
// tone-curve filter reads (the driver's own reset curves, no bias).
sToneCurveLuxAdapationTable const kToneCurveLux[TONE_CURVE_PARAM_COUNT] = {
    {3, {0, 160, 256}, {0, 12, 16}},
    {3, {0, 160, 256}, {128, 80, 80}},
    {2, {0, 256}, {192, 192}},
    {2, {0, 256}, {260, 260}},
    {3, {0, 160, 256}, {128, 72, 72}},
};
sToneCurveLuxAdapationTableBias const kToneCurveLuxBias[TONE_CURVE_PARAM_COUNT] = {};
sAWBBlendTable const kAWBLowLight = {3, {10, 20, 30}, {0, 256, 256}};
sAWBBlendTable const kAWBCCMStrength = {2, {0, 1000}, {256, 256}};
sAWBParameters const kAWB = {{2800, 7500, 256}, 256, 0, 0, 0, 0, &kAWBLowLight, &kAWBCCMStrength, 0, 0};
// The two rows are alternatives, not a matrix: the getter returns eight words, row 1 for chip ID 4
// and row 0 for other chips.
u32 const kSNF[2][8] = {{128, 64, 32, 16, 8, 4, 2, 1}, {160, 80, 40, 20, 10, 5, 2, 1}};
u32 const kRNF[8] = {64, 64, 48, 32, 16, 8, 4, 0};
u32 const kSNFRadial[8] = {256, 264, 272, 288, 304, 320, 352, 384};
u32 const kDPCVano[8] = {1, 2, 4, 8, 16, 32, 64, 128};
u32 const kDPCVebo[8] = {2, 4, 8, 16, 32, 64, 128, 255};
u32 const kDPCLux2Knob[2][8] = {{0, 10, 100, 1000, 0, 64, 128, 255}, {0, 20, 200, 2000, 0, 32, 96, 255}};
u32 const kDPCKnob2Settings[2][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}};
u32 const kDemosaic[2][8] = {{256, 128, 64, 32, 0, 0, 0, 0}, {256, 160, 80, 40, 0, 0, 0, 0}};
u32 const kYSharpening[2][8] = {{64, 32, 16, 8, 4, 2, 1, 0}, {80, 40, 20, 10, 5, 2, 1, 0}};
u32 const kCS[8] = {256, 256, 128, 64, 0, 0, 0, 0};
u32 const kCNR[8] = {32, 32, 64, 64, 128, 128, 255, 255};
u32 const kLuxAdaptation[2][8] = {{0, 1, 10, 100, 1000, 10000, 0, 0}, {0, 10, 100, 1000, 10000, 100000, 0, 0}};
u32 const kTNRCore[8] = {16, 16, 32, 32, 64, 64, 128, 128};
u32 const kHRD[2][8] = {{1, 1, 2, 2, 4, 4, 8, 8}, {2, 2, 4, 4, 8, 8, 16, 16}};
u32 const kRVF[8] = {128, 128, 96, 96, 64, 64, 32, 32};
// The scaler defaults: chroma-suppression coefficients falling by row and
// column, and a flat high-frequency gain.
sFSCLTuning const kFSCL = {{64, 48, 32, 16, 48, 36, 24, 12, 32, 24, 16, 8, 16, 12, 8, 4},
                           {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                            256, 256, 256, 256, 256, 256, 256, 256, 256}};
u32 const kCTFTuning[8] = {48, 36, 48, 36, 0, 0, 0, 0};
// The seven lens-shading polynomial coefficients the host reads back.
double const kLSCPolynomial[7] = {0, 0, 0, 0, 0, 0, 0};
u32 const kBCFPurpleFringe[8] = {256, 0, 0, 256, 0, 0, 256, 0};
// The default focus table's band-pass and IIR thresholds (half-scale luma).
u32 const kAfBandPassThreshold[2] = {2000, 1000}, kAfIIRThreshold = 500;
// Peak-tracking speeds: {sweep step, search step} for speeds 0 to 10.
u32 const kPeakTracking[22] = {13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 13, 25, 18, 25};
}  // namespace

// Only 16 of the 65 entries are written out, so entries 16 to 64 are zero. The curve stays at 2048
// up to entry 8, then drops by 256 an entry to 256 at entry 15.
u16 const CSensorTuningParam::defaultNFCurve[kNFCurve] = {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048,
                                                          2048, 1792, 1536, 1280, 1024, 768,  512,  256};

CSensorTuningParam::CSensorTuningParam() : CSensorTuningParam("SensorTuning", nullptr) {}

CSensorTuningParam::CSensorTuningParam(char const* n, CObject* parent)
    : CObject(n, parent),
      curveCount(0),
      curveIndex(0),
      curveX(nullptr),
      curveOffset(nullptr),
      curveOverride(0),
      ispConfig{{0, 0, 1}, {0, 0, 0}},
      identifier(0),
      sensor(nullptr),
      curveCapacity(0) {}

// Each buffer is tested by itself because one of the two allocations in PropertyWrite can fail
// while the other succeeds.
CSensorTuningParam::~CSensorTuningParam() {
  if (curveX != nullptr) _lumoFree(curveX);
  if (curveOffset != nullptr) _lumoFree(curveOffset);
}

CSensorTuningParam* CSensorTuningParam::Create(char const* name, CObject* parent) {
  return new CSensorTuningParam(name, parent);
}

int CSensorTuningParam::MaxDG(u16, u16* out) {
  if (out != nullptr) *out = 256;
  return 0;
}

int CSensorTuningParam::MaxGainCap(u16, u16* out) {
  if (out != nullptr) *out = 4096;
  return 0;
}

void const* CSensorTuningParam::LuxCalcParams() { return &kLuxCalc; }
void const* CSensorTuningParam::LSCModulationTable() { return &kLSCModulation; }
void const* CSensorTuningParam::LSCLuxModulationTable() { return &kLSCLuxModulation; }
void const* CSensorTuningParam::ToneCurveLuxAdapationTable() { return kToneCurveLux; }
void const* CSensorTuningParam::ToneCurveLuxAdaptationTableBias() { return kToneCurveLuxBias; }
void const* CSensorTuningParam::AWBParameters() { return &kAWB; }
// Returns -1 and leaves low and high unwritten, so a caller must look at the result before it
// reads them.
int CSensorTuningParam::ExposureLimit(u16, u16*, u16*) { return -1; }
void const* CSensorTuningParam::SNFSettings() { return kSNF[ChipIDGet() == 4 ? 1 : 0]; }
void const* CSensorTuningParam::RNFSettings() { return kRNF; }
void const* CSensorTuningParam::SNFRadialGains() { return kSNFRadial; }
void const* CSensorTuningParam::DPCVanoSettings() { return kDPCVano; }
void const* CSensorTuningParam::DPCVeboSettings() { return kDPCVebo; }
void const* CSensorTuningParam::DPCLux2KnobTable(bool second) { return kDPCLux2Knob[second ? 1 : 0]; }
void const* CSensorTuningParam::DPCKnob2SettingsTable(bool second) { return kDPCKnob2Settings[second ? 1 : 0]; }
void const* CSensorTuningParam::DemosaicParam() { return kDemosaic[ChipIDGet() == 4 ? 1 : 0]; }
void const* CSensorTuningParam::YSharpeningParam() { return kYSharpening[ChipIDGet() == 4 ? 1 : 0]; }
void const* CSensorTuningParam::CSParam() { return kCS; }
void const* CSensorTuningParam::CNRParam() { return kCNR; }
void const* CSensorTuningParam::LuxAdaptationTable(u32 scale) { return kLuxAdaptation[scale == 0 ? 0 : 1]; }
void const* CSensorTuningParam::TNRCoreParam(bool) { return kTNRCore; }
void const* CSensorTuningParam::HRDSetting(bool second) { return kHRD[second ? 1 : 0]; }
void const* CSensorTuningParam::RVFSetting() { return kRVF; }
sFSCLTuning const* CSensorTuningParam::FSCLSetting(u32, u16) { return &kFSCL; }
sFSCLTuning const* CSensorTuningParam::DefaultFSCLSetting() { return &kFSCL; }
void const* CSensorTuningParam::CTFTuningParamGet() { return kCTFTuning; }
u32 CSensorTuningParam::CTFTuningParamSize() { return sizeof kCTFTuning; }
void const* CSensorTuningParam::LSCPolynomialCoeffGet(u16) { return kLSCPolynomial; }
void const* CSensorTuningParam::BCFPurpleFringeCoeffGet() { return kBCFPurpleFringe; }
void const* CSensorTuningParam::PeakTrackingSpeedTable() { return kPeakTracking; }

static_assert(CSensorTuningParam::kAfStatsWords * sizeof(i16) >= sizeof(sAfStatsConfig) &&
                  CSensorTuningParam::kAfStatsWords * sizeof(i16) >= 699 * sizeof(u32),
              "the table holds the whole configuration and the statistics filter's words");

void AfStatsConfigDefaultFill(sAfStatsConfig* c) {
  memset(c, 0, sizeof *c);
  // Sum modes: the horizontal filters' first mode and the band-pass and
  // IIR sums into each window.
  c->modeA = 0x0001u | 0xF000u;
  // The gradient pair (bits 10, 11), the band-pass pair (12, 13) and the
  // horizontal and vertical IIR (14, 15); the line starts of the IIR left
  // out (their zero-state transient).
  c->filterEnable = 0xFC00u;
  c->iirBoundary = 1;
  // Luma at half scale (Q14 weights 4899, 9617, 1868 halved), as the
  // untuned set-up gives it under unity white balance.
  c->bayerToLuma[0] = 2449;
  c->bayerToLuma[1] = 4808;
  c->bayerToLuma[2] = 934;
  c->clip[0] = c->clip[1] = c->clip[2] = 0xFF9C;
  // An identity curve over 257 nodes: node 128 is 32768. The last node would be 65536, which 16
  // bits cannot hold, so the curve ends at 65535.
  for (u32 i = 0; i < 257; ++i) c->lut[i] = i < 256 ? 256 * i : 0xFFFF;
  c->horiz.gainHigh = 0xFFFFFFFFu;
  // Both kernels are 3x3 in row order, and kDown is kAcross transposed. The outer lines weigh 4916
  // against 16384, about 0.3 to 1, and the nine values sum to zero, so a flat area gives no
  // response.
  static i16 const kAcross[9] = {-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916};
  static i16 const kDown[9] = {-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916};
  c->twoD.gainHigh = 0xFFFFFFFFu;
  memcpy(c->twoD.kernel[0], kAcross, sizeof kAcross);
  memcpy(c->twoD.kernel[1], kDown, sizeof kDown);
  c->twoD.bayerThreshold = c->twoD.camThreshold = 1024;
  // Band-pass 0 across the rows (a centre tap less its neighbours two cells
  // away, smoothed down), band-pass 1 down the columns (a second
  // difference); the IIR a second difference with feedback. Every gain
  // takes the same set.
  static i16 const kBandAcross[8] = {-4096, 0, 8192, 0, -4096}, kSmooth[3] = {1, 2, 1};
  static i16 const kBandAlong[8] = {8192}, kSecondDiff[3] = {-1, 2, -1};
  static i16 const kSection[6] = {4096, -8192, 4096, -4096, 0, 0};
  for (u32 k = 0; k < 8; ++k) {
    for (u32 b = 0; b < 2; ++b) {
      sAfStatsBandPassSet& s = c->bandPass[b][k];
      s.gainHigh = 0xFFFFFFFFu;
      // The lengths copied are those of the destination fields, so horiz and vert must not grow
      // beyond the 8 and 3 values these arrays hold.
      memcpy(s.horiz, b == 0 ? kBandAcross : kBandAlong, sizeof s.horiz);
      memcpy(s.vert, b == 0 ? kSmooth : kSecondDiff, sizeof s.vert);
      s.value = b == 0 ? kAfBandPassThreshold[0] : kAfBandPassThreshold[1];
    }
    sAfStatsIIRSet* const sections[2] = {&c->hiir[k], &c->viir[k]};
    for (sAfStatsIIRSet* s : sections) {
      s->gainHigh = 0xFFFFFFFFu;
      memcpy(s->coeff, kSection, sizeof kSection);
      s->threshold = kAfIIRThreshold;
    }
  }
}

// Builds the table on the first call and returns the same address from then on. It is a function
// static, so objects that use this body share it, and a change made through the pointer stays for
// later callers.
i16* CSensorTuningParam::GetAfStatsConfig() {
  static union {
    sAfStatsConfig config;
    i16 words[kAfStatsWords];
  } table;
  static bool filled;
  if (!filled) {
    memset(&table, 0, sizeof table);
    AfStatsConfigDefaultFill(&table.config);
    filled = true;
  }
  return table.words;
}

// Goes through the virtual GetAfStatsConfig, so the values land at i16 positions 10 to 12 of
// whichever table the model uses, and other objects that share this table see them too.
void CSensorTuningParam::SetAfStatsConfigBayer2YCoeff(i16 a, i16 b, i16 c) {
  i16* t = GetAfStatsConfig();
  t[10] = a;
  t[11] = b;
  t[12] = c;
}

void CSensorTuningParam::ZeroBiasGet(u32* bias, u32* range) {
  if (bias != nullptr) *bias = 512;
  if (range != nullptr) *range = 0x1FE00;
}

void CSensorTuningParam::DynamicBLCSettingGet(u16, bool* out) {
  if (out != nullptr) *out = false;
}

void CSensorTuningParam::StatDecimationGet(u16, u8* first, u8* second, u32) {
  if (first != nullptr) *first = 0;
  if (second != nullptr) *second = 0;
}

void CSensorTuningParam::CropOptionGet(u16, bool* first, bool* second, u16* c, u16* d, u16* e, u16* f) {
  if (first != nullptr) *first = false;
  if (second != nullptr) *second = false;
  u16* outs[4] = {c, d, e, f};
  for (u16* p : outs)
    if (p != nullptr) *p = 0;
}

sIspConfigurationParam const* CSensorTuningParam::IspConfigurationParamGet(u16) { return &ispConfig; }

void CSensorTuningParam::SensorCropLimitGet(u16, u16, u16, u16, u16* x, u16* y) {
  if (x != nullptr) *x = 65535;
  if (y != nullptr) *y = 65535;
}

void CSensorTuningParam::FusionPaddingRequirementGet(u16, u16, u16, u16, u16* a, u16* b) {
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
}

void CSensorTuningParam::SensorCropUseCaseGet(u16, bool* out) {
  if (out != nullptr) *out = false;
}

// False until SetImageSensorHandle has supplied a sensor. For the listed project IDs the two flash
// bytes must be equal, so 0 and 0 also gives true; other IDs answer false.
bool CSensorTuningParam::IsSlowSyncEnabled(sSensorTuningFrameMeta const* meta) {
  if (meta == nullptr || sensor == nullptr) return false;
  switch (sensor->GetProjectID()) {
    case 23:
    case 25:
    case 35:
    case 44:
    case 49:
    case 57:
    case 88: return meta->flash[0] == meta->flash[1];
    default: return false;
  }
}

// ---- algorithms ----

i16 CSensorTuningParam::BLCOffsetAdjustmentGet(sSensorTuningFrameMeta const* meta,
                                               sBLCTuningCurvePoint const& def) const {
  // Turns the frame's black-level ratio into an offset by linear interpolation on a curve whose x
  // must ascend. Without frame data, or with an empty curve, the offset is 0.
  if (meta == nullptr) return 0;
  bool uploaded = curveOverride && curveCount != 0 && curveX != nullptr && curveOffset != nullptr;
  u16 n = uploaded ? curveCount : (def.count > 3 ? 3 : def.count);
  u16 const* x = uploaded ? curveX : def.x;
  i16 const* o = uploaded ? curveOffset : def.offset;
  if (n == 0) return 0;
  // The ratio is 8.8 fixed point: values 300 and 200 give 300 x 256 / 200 = 384, or 1.5. Widening
  // to 64 bits keeps the shift from losing high bits, and a zero denominator counts as ratio 0,
  // which selects the first offset.
  u32 v = meta->blcValue[1] != 0 ? u32((u64(meta->blcValue[0]) << 8) / meta->blcValue[1]) : 0;
  if (v <= x[0]) return o[0];
  if (v >= x[n - 1]) return o[n - 1];
  for (u16 k = 1; k < n; ++k)
    if (x[k] > v) {
      s32 dx = s32(x[k]) - s32(x[k - 1]);
      if (dx == 0) return o[k];
      // Weights each neighbour by the distance to the other one. Between (256, 10) and (512, 30),
      // v = 384 gives (10 x 128 + 30 x 128) / 256 = 20; the division rounds toward zero.
      return i16((s32(o[k - 1]) * (s32(x[k]) - s32(v)) + s32(o[k]) * (s32(v) - s32(x[k - 1]))) / dx);
    }
  return 0;
}

// Takes the curve one value at a time. The order is override off, count, then x and offset of
// point 0, of point 1 and so on, and at last override on. Unknown IDs are ignored.
void CSensorTuningParam::PropertyWrite(u32 id, i32 value) {
  switch (id) {
    case kPropertyOverride:
      if (value <= 0)
        curveOverride = 0;
      else if (curveCount != 0 && curveX != nullptr && curveOffset != nullptr)
        curveOverride = 1;
      break;
    case kPropertyCount:
      // An active curve is frozen: count and points are ignored until the override is off, so the
      // buffers are not freed or half rewritten while the curve is in use.
      if (curveOverride) break;
      curveIndex = 0;
      if (value <= 0) {
        curveCount = 0;
        break;
      }
      if (value > 0xFFFF) value = 0xFFFF;
      if (u32(value) > curveCapacity) {
        if (curveX != nullptr) _lumoFree(curveX);
        if (curveOffset != nullptr) _lumoFree(curveOffset);
        curveX = (u16*)_lumoCalloc(u32(value), sizeof(u16));
        curveOffset = (i16*)_lumoCalloc(u32(value), sizeof(i16));
        // If either allocation fails, capacity and count become 0. Points are then dropped, the
        // override cannot be switched on, and the next positive count frees the surviving buffer
        // and tries again.
        curveCapacity = curveX != nullptr && curveOffset != nullptr ? u16(value) : 0;
      }
      curveCount = curveX != nullptr && curveOffset != nullptr ? u16(value) : 0;
      break;
    case kPropertyPoint:
      if (curveOverride || curveX == nullptr || curveOffset == nullptr) break;
      if (curveIndex < 2u * curveCount) {
        if ((curveIndex & 1) == 0)
          curveX[curveIndex / 2] = u16(value);
        else
          curveOffset[curveIndex / 2] = i16(value);
        ++curveIndex;
      }
      break;
    default: break;
  }
}

// Reads the curve back in the order it was written. Reading the count rewinds curveIndex, which
// PropertyWrite uses too, so a count read in the middle of an upload sends the next written value
// to x[0].
void CSensorTuningParam::PropertyRead(u32 id, i32* out) {
  if (out == nullptr) return;
  switch (id) {
    case kPropertyOverride: *out = curveOverride; break;
    case kPropertyCount:
      *out = curveCount;
      curveIndex = 0;
      break;
    case kPropertyPoint:
      if (curveX != nullptr && curveOffset != nullptr && curveIndex < 2u * curveCount) {
        *out = (curveIndex & 1) == 0 ? i32(curveX[curveIndex / 2]) : i32(curveOffset[curveIndex / 2]);
        ++curveIndex;
      }
      break;
    default: break;
  }
}

int CSensorTuningParam::DPCSettings(u16 a, u16 b, u16 c, u16 d, u32 e, u8* out) {
  u8 r = 2;
  u64 p = u64(a) * b * c;
  // The mask drops the bits above 32, so the bound before it has to reject larger products.
  // Together they demand p <= 0x2000FFFF: 1024 x 256 x 2048 = 0x20000000 passes, while c = 2049
  // gives 0x20040000 and fails.
  if (a <= 1535 && b <= 256 && p <= 0xFFFEFFFFull && (p & 0xFFFF0000ull) <= 0x20000000ull)
    r = e <= 66667 && d >= 5 ? 1 : 2;
  if (out != nullptr) *out = r;
  return r;
}

void CSensorTuningParam::CTFScaleFactorGet(bool, u16 value, u8* a, u8* b, u8* c, u8* d) {
  // The cap of 384 holds the results to 48 and 36, the first values of kCTFTuning. Below it a and
  // c are v / 8, b and d are 3v / 32: 256 gives 32 and 24.
  u16 v = value < 384 ? value : 384;
  if (a != nullptr) *a = u8(v >> 3);
  if (c != nullptr) *c = u8(v >> 3);
  if (b != nullptr) *b = u8((3 * v) >> 5);
  if (d != nullptr) *d = u8((3 * v) >> 5);
}

void CSensorTuningParam::NFSettingVuno(bool flag, sCLRProcNFConfigVuno* r) {
  if (r == nullptr) return;
  u32 const on[6] = {1536, 512, 512, 512, 512, 512}, off[6] = {717, 717, 614, 614, 512, 512};
  memcpy(r->w, flag ? on : off, sizeof r->w);
  r->h = flag ? 1024 : 717;
}

// Starts from a fixed record and lets the flags adjust it: c outranks a, and g counts only when a
// is set and c is not. A curve buffer, if given, must have room for 65 entries.
void CSensorTuningParam::NFSetting(u32, u16, bool a, bool, bool c, u16 g, sCLRProcNFConfig* r, u8*, u16* curve) {
  if (r == nullptr) return;
  *r = {0, {716, 716, 614, 512}, 1, 716, 1024, 0, u8(c)};
  auto defaultCurve = [curve] {
    if (curve != nullptr) memcpy(curve, defaultNFCurve, sizeof defaultNFCurve);
  };
  if (c) {
    r->h = 1024;
    r->w[0] = 1536;
    r->w[1] = r->w[2] = r->w[3] = 512;
    defaultCurve();
    return;
  }
  if (!a) {
    defaultCurve();
    return;
  }
  // g is a factor with 256 as 1.0, capped here at 2.0. At g = 384, h, w[0] and w[1] go from 716 to
  // 1074; w[2] and w[3] are not scaled.
  u32 s = g < 512 ? g : 512;
  r->h = u16(u32(r->h) * s / 256);
  r->w[0] = r->w[0] * s / 256;
  r->w[1] = r->w[1] * s / 256;
  // Works on g itself, not on the capped s, and rounds (g - 256) x 171 / 65536 to the nearest
  // whole number. b2 is 0 up to g = 447, 1 from 448 and 2 from 831; the clamp catches the negative
  // results of a small g.
  s32 k = (32768 + (s32(g) - 256) * 171) >> 16;
  r->b2 = u8(k < 0 ? 0 : k > 2 ? 2 : k);
  if (curve == nullptr) return;
  // The node at entry 32, with 8 fraction bits. It rises by 1092 for each step of g above 256 and
  // from g = 1025 on equals the first node, 838861.
  s64 second = (s64(g) - 256) * 1092;
  if (second < 0) second = 0;
  if (second > 838861) second = 838861;
  s64 const kx[4] = {0, 32, 48, 64}, ky[4] = {838861, second, 0, 0};
  for (int i = 0; i < int(kNFCurve); ++i) {
    // Interpolates between nodes at entries 0, 32, 48 and 64, then rounds off the 8 fraction bits.
    // At g = 512, second is 279552, so entry 0 is 3277, entry 32 is 1092, entry 40 is 546 and the
    // entries from 48 on are 0.
    int seg = i <= 32 ? 0 : i <= 48 ? 1 : 2;
    s64 v = (ky[seg] + (ky[seg + 1] - ky[seg]) * (i - kx[seg]) / (kx[seg + 1] - kx[seg]) + 128) >> 8;
    curve[i] = u16(v > 65535 ? 65535 : v < 0 ? 0 : v);
  }
}
