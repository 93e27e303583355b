// The AE core's construction, defaults, per-stream reset, property
// interface, sensor context records, exposure-gain tables and the table
// lookup that turns an EIT into integration time and gain.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

// A zero divisor gives 0 instead of trapping. FlickerPeriodOf and the table lookup rely on this: a
// frequency of 0 Hz becomes a period of 0, which the lookup then reads as "no flicker".
u64 Div(u64 a, u64 b) { return b == 0 ? 0 : a / b; }
u64 Min(u64 a, u64 b) { return a < b ? a : b; }
u64 Max(u64 a, u64 b) { return a > b ? a : b; }

// Per-tile flash corrections: the second grid serves platforms 160 and 161.
const float kFlashTileCorrection[2][16][16] = {
    {
        {1.6138f, 1.4620f, 1.3381f, 1.2523f, 1.2001f, 1.1695f, 1.1505f, 1.1378f, 1.1270f, 1.1157f, 1.1087f, 1.1129f, 1.1330f, 1.1811f, 1.2538f, 1.3507f},
        {1.5078f, 1.3604f, 1.2525f, 1.1759f, 1.1320f, 1.1091f, 1.0923f, 1.0812f, 1.0702f, 1.0563f, 1.0458f, 1.0486f, 1.0676f, 1.1085f, 1.1747f, 1.2679f},
        {1.4268f, 1.2868f, 1.1932f, 1.1260f, 1.0889f, 1.0715f, 1.0579f, 1.0477f, 1.0367f, 1.0226f, 1.0103f, 1.0098f, 1.0241f, 1.0594f, 1.1182f, 1.2067f},
        {1.3641f, 1.2345f, 1.1500f, 1.0928f, 1.0628f, 1.0505f, 1.0407f, 1.0313f, 1.0205f, 1.0078f, 0.9967f, 0.9893f, 0.9943f, 1.0257f, 1.0770f, 1.1593f},
        {1.3188f, 1.1984f, 1.1208f, 1.0714f, 1.0462f, 1.0367f, 1.0301f, 1.0223f, 1.0118f, 0.9989f, 0.9871f, 0.9754f, 0.9753f, 1.0036f, 1.0504f, 1.1273f},
        {1.2892f, 1.1768f, 1.1045f, 1.0610f, 1.0380f, 1.0284f, 1.0239f, 1.0190f, 1.0091f, 0.9927f, 0.9773f, 0.9658f, 0.9667f, 0.9931f, 1.0390f, 1.1114f},
        {1.2701f, 1.1634f, 1.0936f, 1.0535f, 1.0318f, 1.0221f, 1.0198f, 1.0161f, 1.0059f, 0.9874f, 0.9668f, 0.9570f, 0.9609f, 0.9832f, 1.0272f, 1.0967f},
        {1.2602f, 1.1570f, 1.0864f, 1.0467f, 1.0258f, 1.0175f, 1.0178f, 1.0124f, 1.0005f, 0.9824f, 0.9543f, 0.9477f, 0.9565f, 0.9712f, 1.0107f, 1.0789f},
        {1.2550f, 1.1520f, 1.0810f, 1.0411f, 1.0192f, 1.0097f, 1.0107f, 1.0027f, 0.9897f, 0.9740f, 0.9448f, 0.9385f, 0.9471f, 0.9582f, 0.9946f, 1.0628f},
        {1.2523f, 1.1461f, 1.0761f, 1.0362f, 1.0116f, 0.9980f, 0.9970f, 0.9864f, 0.9732f, 0.9617f, 0.9389f, 0.9292f, 0.9317f, 0.9446f, 0.9803f, 1.0496f},
        {1.2527f, 1.1410f, 1.0695f, 1.0292f, 1.0041f, 0.9889f, 0.9832f, 0.9716f, 0.9593f, 0.9492f, 0.9321f, 0.9225f, 0.9232f, 0.9377f, 0.9737f, 1.0431f},
        {1.2580f, 1.1386f, 1.0621f, 1.0207f, 0.9974f, 0.9835f, 0.9707f, 0.9599f, 0.9495f, 0.9379f, 0.9247f, 0.9196f, 0.9239f, 0.9397f, 0.9771f, 1.0456f},
        {1.2773f, 1.1512f, 1.0681f, 1.0218f, 0.9973f, 0.9839f, 0.9669f, 0.9553f, 0.9456f, 0.9346f, 0.9242f, 0.9229f, 0.9316f, 0.9516f, 0.9930f, 1.0628f},
        {1.3139f, 1.1827f, 1.0910f, 1.0349f, 1.0054f, 0.9907f, 0.9734f, 0.9592f, 0.9488f, 0.9414f, 0.9324f, 0.9337f, 0.9468f, 0.9748f, 1.0237f, 1.0975f},
        {1.3641f, 1.2284f, 1.1283f, 1.0624f, 1.0279f, 1.0113f, 0.9923f, 0.9756f, 0.9648f, 0.9604f, 0.9535f, 0.9561f, 0.9720f, 1.0073f, 1.0640f, 1.1433f},
        {1.4316f, 1.2927f, 1.1863f, 1.1116f, 1.0721f, 1.0529f, 1.0285f, 1.0098f, 0.9994f, 0.9969f, 0.9936f, 0.9962f, 1.0118f, 1.0519f, 1.1165f, 1.2026f},
    },
    {
        {1.7330f, 1.5842f, 1.4761f, 1.4072f, 1.3452f, 1.2949f, 1.2728f, 1.2611f, 1.2565f, 1.2624f, 1.2895f, 1.3261f, 1.3774f, 1.4542f, 1.5706f, 1.7267f},
        {1.6205f, 1.4799f, 1.3866f, 1.3258f, 1.2723f, 1.2276f, 1.2028f, 1.1885f, 1.1819f, 1.1854f, 1.2079f, 1.2413f, 1.2881f, 1.3560f, 1.4555f, 1.5977f},
        {1.5336f, 1.4033f, 1.3195f, 1.2615f, 1.2130f, 1.1736f, 1.1495f, 1.1364f, 1.1301f, 1.1318f, 1.1492f, 1.1786f, 1.2209f, 1.2811f, 1.3646f, 1.4913f},
        {1.4610f, 1.3430f, 1.2638f, 1.2055f, 1.1599f, 1.1255f, 1.1059f, 1.0968f, 1.0920f, 1.0919f, 1.1044f, 1.1292f, 1.1663f, 1.2194f, 1.2926f, 1.4052f},
        {1.4036f, 1.2948f, 1.2205f, 1.1635f, 1.1205f, 1.0907f, 1.0767f, 1.0685f, 1.0640f, 1.0634f, 1.0705f, 1.0913f, 1.1248f, 1.1736f, 1.2402f, 1.3426f},
        {1.3559f, 1.2529f, 1.1843f, 1.1307f, 1.0906f, 1.0654f, 1.0578f, 1.0476f, 1.0423f, 1.0428f, 1.0435f, 1.0602f, 1.0914f, 1.1379f, 1.2011f, 1.2971f},
        {1.3217f, 1.2242f, 1.1585f, 1.1055f, 1.0682f, 1.0465f, 1.0408f, 1.0298f, 1.0242f, 1.0250f, 1.0237f, 1.0371f, 1.0652f, 1.1094f, 1.1695f, 1.2607f},
        {1.2999f, 1.2078f, 1.1423f, 1.0868f, 1.0513f, 1.0315f, 1.0219f, 1.0118f, 1.0063f, 1.0060f, 1.0087f, 1.0202f, 1.0447f, 1.0861f, 1.1423f, 1.2304f},
        {1.2843f, 1.1943f, 1.1284f, 1.0731f, 1.0384f, 1.0188f, 1.0079f, 0.9981f, 0.9930f, 0.9931f, 0.9963f, 1.0076f, 1.0318f, 1.0730f, 1.1268f, 1.2117f},
        {1.2732f, 1.1821f, 1.1160f, 1.0635f, 1.0285f, 1.0076f, 0.9981f, 0.9877f, 0.9833f, 0.9850f, 0.9854f, 0.9982f, 1.0251f, 1.0684f, 1.1211f, 1.2030f},
        {1.2708f, 1.1774f, 1.1115f, 1.0617f, 1.0263f, 1.0028f, 0.9902f, 0.9800f, 0.9759f, 0.9775f, 0.9798f, 0.9952f, 1.0247f, 1.0697f, 1.1215f, 1.2044f},
        {1.2778f, 1.1803f, 1.1148f, 1.0676f, 1.0319f, 1.0050f, 0.9861f, 0.9767f, 0.9725f, 0.9726f, 0.9801f, 0.9989f, 1.0307f, 1.0771f, 1.1292f, 1.2170f},
        {1.2927f, 1.1897f, 1.1244f, 1.0778f, 1.0417f, 1.0124f, 0.9884f, 0.9801f, 0.9756f, 0.9741f, 0.9861f, 1.0078f, 1.0406f, 1.0878f, 1.1457f, 1.2404f},
        {1.3186f, 1.2083f, 1.1419f, 1.0935f, 1.0569f, 1.0264f, 0.9988f, 0.9916f, 0.9868f, 0.9837f, 0.9999f, 1.0234f, 1.0560f, 1.1040f, 1.1735f, 1.2772f},
        {1.3609f, 1.2401f, 1.1624f, 1.1113f, 1.0733f, 1.0422f, 1.0147f, 1.0069f, 1.0025f, 1.0011f, 1.0187f, 1.0420f, 1.0754f, 1.1282f, 1.2110f, 1.3224f},
        {1.4187f, 1.2853f, 1.1877f, 1.1319f, 1.0912f, 1.0595f, 1.0353f, 1.0250f, 1.0222f, 1.0263f, 1.0427f, 1.0648f, 1.1006f, 1.1619f, 1.2569f, 1.3753f},
    },
};

// Points at one of the constant tables below or at the caller's entries. It owns nothing, so it
// must not outlive the call that fills it.
struct sBuiltIn {
  u16 count;
  sCAEExpGainEntry const* entries;
};
// Takes the count from sizeof, so the argument must be a real array; a pointer would give a wrong
// count without an error.
#define BUILTIN(a) sBuiltIn{u16(sizeof(a) / sizeof(a[0])), a}

// Each row is exposure in nanoseconds, gain in 8.8 and a reserved word. Times must rise from row
// to row, but the gain may fall, as from 512 to 384 here; the lookup has its own handling for such
// a drop.
const sCAEExpGainEntry kType0[] = {{8333333, 512, 0},    {16666666, 384, 0},  {25000000, 341, 0},
                                   {30000000, 512, 0},   {60000000, 1280, 0}, {100000000, 1194, 0},
                                   {120000000, 1092, 0}, {245000000, 24576, 0}, {256666666, 24576, 0}};
const sCAEExpGainEntry kType1[] = {{8333333, 2048, 0},  {16666666, 5120, 0},  {25000000, 4778, 0},
                                   {30000000, 8192, 0}, {60000000, 24576, 0}, {71666666, 24576, 0}};
const sCAEExpGainEntry kType2[] = {{8333333, 256, 0},   {16666666, 2048, 0},  {30000000, 2560, 0},
                                   {38333333, 3072, 0}, {121666666, 4367, 0}, {128333333, 4367, 0}};
const sCAEExpGainEntry kType2P161[] = {{8333333, 512, 0},    {16666666, 384, 0},  {25000000, 341, 0},
                                       {30000000, 512, 0},   {60000000, 1280, 0}, {100000000, 1194, 0},
                                       {120000000, 1092, 0}, {125000000, 24576, 0}, {128333333, 24576, 0}};
const sCAEExpGainEntry kType3[] = {{833333, 512, 0},    {6666666, 4096, 0},   {13333333, 10240, 0},
                                   {21666666, 9559, 0}, {30000000, 16384, 0}, {36666666, 16384, 0}};
const sCAEExpGainEntry kType3P161[] = {{833333, 512, 0}, {8333333, 4096, 0}, {16666666, 16384, 0}, {20833333, 16384, 0}};
// The Long and Short arrays are halves of one setting: ExposureGainTableSet loads the long one
// into the type's own slot and the short one into the shared short block.
const sCAEExpGainEntry kPair0Long[] = {{4900000, 256, 0},   {8233333, 1024, 0},  {16566666, 4096, 0},
                                       {24900000, 4778, 0}, {33233333, 8192, 0}, {66666666, 24576, 0}};
const sCAEExpGainEntry kPair0Short[] = {{4066666, 384, 0}, {6150000, 341, 0}, {8233333, 4608, 0}, {16666666, 24576, 0}};
const sCAEExpGainEntry kPair1Long[] = {
    {4900000, 256, 0}, {8233333, 2048, 0}, {16566666, 7680, 0}, {24900000, 9557, 0}, {33333333, 24576, 0}};
const sCAEExpGainEntry kPair1Short[] = {{4066666, 2048, 0}, {8333333, 24576, 0}};
const sCAEExpGainEntry kPair3Long[] = {
    {16566666, 10240, 0}, {24900000, 16384, 0}, {33233333, 32256, 0}, {41666666, 32256, 0}};
const sCAEExpGainEntry kPair3Short[] = {{4066666, 1024, 0}, {8333333, 32256, 0}};
const sCAEExpGainEntry kType6[] = {{29900000, 256, 0},  {33233333, 512, 0},   {66566666, 1024, 0},
                                   {99900000, 1194, 0}, {124900000, 1090, 0}, {250000000, 24576, 0}};
const sCAEExpGainEntry kType7[] = {
    {21566666, 256, 0}, {24900000, 1365, 0}, {33233333, 2560, 0}, {41566666, 3072, 0}, {125000000, 24576, 0}};
const sCAEExpGainEntry kType8[] = {{16566666, 256, 0}, {33233333, 512, 0}, {66666666, 24576, 0}};
const sCAEExpGainEntry kType10[] = {{8333333, 1024, 0}, {33333333, 256, 0}};
const sCAEExpGainEntry kType14[] = {
    {833333, 256, 0}, {4166666, 1024, 0}, {8333333, 2048, 0}, {16666666, 24576, 0}, {18333333, 24576, 0}};

// Rounds to the nearest tick: 8333333 ns at 46700000 Hz is 389166.65, giving 389167. The product
// is formed in 128 bits because at that clock 64 bits would overflow beyond about 395 seconds; a
// result too large for u64 saturates.
u64 NsToTicks(u64 ns, u32 clockHz) {
  unsigned __int128 t = ((unsigned __int128)ns * clockHz + 500000000u) / 1000000000u;
  return t > ~0ull ? ~0ull : (u64)t;
}

// Does not check count, so the caller must have bounded it by the table's capacity. Rows past
// count keep their old contents, and ticks are fixed with the clock given here, so they hold for
// that clock alone.
void LoadEntries(sExposureGainTable* table, u8 source, u16 count, sCAEExpGainEntry const* entries, u32 clockHz) {
  table->tableSource = source;
  table->count = count;
  for (u16 i = 0; i < count; ++i) {
    table->entries[i].timeNs = entries[i].exposure;
    table->entries[i].gain = entries[i].gain;
    table->entries[i].ticks = NsToTicks(entries[i].exposure, clockHz);
  }
}

// Lists the multiples of one light period that fit in a frame. lightHz is the ripple rate in whole
// Hz, not 16.16 mains frequency. At 46700000 Hz and 120 the period is 389167 ticks, and a frame of
// 3832093 ticks holds 9 of them; at 100 it is 467000 and 8.
void BuildFlickerSteps(sFlickerStepTable* table, u32 clockHz, u32 lightHz, u64 maxOneFrame) {
  u64 k = lightHz;
  u64 period = Div((u64)clockHz * 32768 + 32768 * k / 2, 32768 * k);
  // A period longer than the frame still yields one step, so the table is not left empty for a
  // slow light. The next line caps the list at 16.
  u64 n = period > maxOneFrame ? 1 : Div(maxOneFrame, period);
  if (n > 16) n = 16;
  memset(table, 0, sizeof *table);
  table->header = 0x8001C;
  table->count = (u32)n;
  for (u64 i = 0; i < n; ++i) {
    table->steps[i] = (u32)((i + 1) * period);
    if (i + 1 < n) {
      // The ratio of neighbouring steps in 8.8: 512 from step one to two, 384 from two to three.
      // Less 256 and scaled by 2^28 / period it becomes the slope: with period 389167 the first is
      // 256 * 689 = 176384. The last step has no successor and keeps slope 0.
      u64 ratio = Div((i + 2) * period * 256, (i + 1) * period);
      table->slopes[i] = (u32)((ratio - 256) * Div(1ull << 28, period));
    }
  }
}

}  // namespace

// Sets what Initialize does not touch, allocates the face state, then runs Initialize. The order
// matters, because Initialize reads the face state through GetFDMeteringParams. Virtual calls made
// from here reach this class's versions, not those of a derived class.
CAEAFE::CAEAFE(char const* name, CObject* parent) : CObject(name, parent) {
  // Tables and context records start empty; Initialize leaves them alone.
  memset(eitParams, 0, sizeof eitParams);
  memset(expGainTables, 0, sizeof expGainTables);
  memset(&shortExpGainTable, 0, sizeof shortExpGainTable);
  // Until a long/short pair is loaded, a type's short exposure uses the same table as its long
  // one, so these pointers are valid from the start.
  for (u32 t = 0; t < kCAETableTypeCount; ++t) shortTableOf[t] = &expGainTables[t];
  memset(lookupGains, 0, sizeof lookupGains);
  memset(lookupIntegrations, 0, sizeof lookupIntegrations);
  memset(lookupBreakpoints, 0, sizeof lookupBreakpoints);
  metaData = nullptr;
  // Zero means no override: the table lookup then takes maxHighAGC as its gain cap.
  gainCapOverride = 0;
  maxGainCapInIntegration = 0;
  sensorBlankingH = 0;
  preflashLuxThreshold = ~0u;
  flashTimingWord = 0;
  slowSyncFlash = false;
  slowSyncPropertyFactor = 0.0f;
  hdrExposureRatio = 256;
  exposureBiasControl = 0;
  keepLimits = false;
  evMinusConverging = false;
  minTileBrightness = 0;
  maxTileBrightness = 1023;
  sifrLines = 0;
  currentContext = 0;

  tileWeightsHostSet = false;
  oneFrameAEEnable = true;
  aeMetaFloatFactor = 1.0f;
  faceExposureFactor = 1.0f;
  fdaeWeightMultiplier = 1.0f;
  memcpy(flashTileCorrection, kFlashTileCorrection, sizeof flashTileCorrection);
  // Owned by this object and freed in the destructor. If the allocation fails, construction
  // continues with a null pointer, Ready() reports false, and the code here that touches the face
  // state tests the pointer first.
  fdExposureState = static_cast<sCAEFDExposureState*>(_lumoCalloc(1, kCAEFDExposureStateSize));
  if (fdExposureState == nullptr) LUMO_ERR("%s: face-exposure state not allocated", Name());
  Initialize();
  // Must follow Initialize, which has just copied the still zeroed face words into
  // savedFaceTargets.
  if (fdExposureState != nullptr) SetFDMeteringParams(&kFDAEDefaultParams);
  // The face targets a Reset restores are the defaults just set (not the
  // zeros found before them).
  savedFaceTargets[0] = kFDAEDefaultParams.p[0];
  savedFaceTargets[1] = kFDAEDefaultParams.p[7];
  // The lux scale and shift are set here and not in Initialize, so running Initialize again keeps
  // whatever values they have by then.
  luxScale = 472;
  luxShift = 5;
}

CAEAFE::~CAEAFE() {
  if (fdExposureState != nullptr) _lumoFree(fdExposureState);
  fdExposureState = nullptr;
}

// The first part assigns plain defaults; the end derives the face targets, flicker steps and
// exposure ranges from them, so new defaults belong before those calls. Loaded tables, context
// records and the face parameters themselves are left as they are.
void CAEAFE::Initialize() {
  numTilesX = 16;
  numTilesY = 16;
  // The default centre weights into the shared table and tileWeights.
  tileWeightsHostSet = false;
  memset(tileWeights, 0, sizeof tileWeights);
  AdjustTileWeightingMatrix(1, 1, 1, 1);
  static const u16 kLuxKnots[8] = {20, 80, 160, 320, 2600, 2600, 2600, 2600};
  static const u16 kLuxScale[8] = {161, 222, 256, 296, 442, 442, 442, 442};
  memcpy(luxTargetKnots, kLuxKnots, sizeof luxTargetKnots);
  memcpy(luxTargetScale, kLuxScale, sizeof luxTargetScale);
  luxTargetCount = 8;
  luxTargetEnable = false;
  exposureBias = exposureBiasRatio = exposureBiasReference = 256;
  binningFactor = lowLightBinningFactor = 256;
  binningGainThreshold = ~0u;
  binningLuxThreshold = 0;
  luxFaceKnots[0] = 15, luxFaceKnots[1] = 30, luxFaceKnots[2] = 60;
  luxFaceTargets[0] = 92, luxFaceTargets[1] = 140, luxFaceTargets[2] = 184;
  stableRangeGoIn = stableRangeGoOut = 8;
  gainConvSpeed[0] = gainConvSpeed[1] = 255;
  // The saved copies are what Reset restores, so each must start equal to its working value; the
  // same holds for savedTargetBrightness below.
  savedGainConvSpeed[0] = savedGainConvSpeed[1] = 255;
  inputTargetBrightness = savedTargetBrightness = 200;
  maxEITFactor = nominalMaxEITFactor = minAG = 256;
  virtFrmOffsetX = 4;
  virtFrmOffsetY = 3;
  virtFrmWidth = 2348;
  virtFrmHeight = maxVirtFrmHeight = 1632;
  brightnessConvSpeed = 255;
  outlierClipCnt = 0;
  maxAGC = 1920;
  maxHighAGC = 4096;
  gainConvergenceNormalization = false;
  minEIT = 157;
  // These defaults fit together: 2348 * 1632 is the frame area 3831936, and adding minEIT of 157
  // gives 3832093. Change one and the others need to follow.
  maxEITOfOneFrame = maxIntegrationEIT = 3832093;
  maxFrameArea = 3831936;
  sifrRatio = 0.0f;
  sifrTurnoffEIT = 0;
  rangesDirty = false;
  sensorBlankingV = 0;
  // One light period at the default clock and flicker frequency: 46700000 / 120 rounded. It must
  // agree with sensorClockHz and flickerFreq, because the lookup uses it directly when no
  // frequency is passed in.
  flickerPeriod = 389167;
  shutterLimitGain = 256;
  shutterLimitTime = 0;
  shutterLimitTimeUs = 0;
  sensorClockHz = 46700000;
  sensorClockMHz = 47;
  // 60 Hz in 16.16 format; the light itself pulses at twice that rate.
  flickerFreq = 0x3C0000;
  minEITwGainCapInMicroSec = 0;
  maxEVStepPerFrame = ~0u;
  forcedLux = 0;
  currentEIT = evWindowBaseEIT = 300000;
  memset(&currentParams, 0, sizeof currentParams);
  memset(&pendingParams, 0, sizeof pendingParams);
  currentParams.exposure = 300000;
  currentParams.analogGain = currentParams.digitalGain = 256;
  currentParams.vFrameSize = 1632;
  currentParams.sifrExposure = 300000;
  currentParams.sifrAnalogGain = currentParams.sifrDigitalGain = 256;
  // Half of the default frame height of 1632 lines.
  currentParams.sifrLines = 816;
  currentParams.eit = currentEIT;
  lastSplitExposure = 300000;
  lastSplitAnalogGain = lastSplitDigitalGain = 256;
  manualIntegrationTicks = flickerPeriod / 256;
  exposureMode = 1;
  frameAtMax = gainAtCap = integrationAtFrameMax = false;
  evWindowHigh = 256;
  evWindowLow = -256;
  evMinusMinTime = 2083;
  evMinusMaxTime = 7692;
  // About 1.41 in 8.8. PropertyWrite keeps later values at 256 or above.
  evMinusMaxRatio = 362;
  evMinusEnable = false;
  evMinusRatio = 256;
  aeMode = 0;
  meteringMode = 0;
  sceneLux = sceneLuxLow = sceneLuxHigh = 1000;
  static const u32 kSceneDynamic[10] = {96, 48, 64, 96, 12, 8, 2, 2, 0, 0};
  memcpy(sceneDynamicMeteringParams, kSceneDynamic, sizeof sceneDynamicMeteringParams);
  pseudoYWeights[0] = 1024, pseudoYWeights[1] = 2560, pseudoYWeights[2] = 512;
  contextSwitchTransitionPoint = 50;
  slowConvergenceFrames = 2;
  fastConvergenceFrames = 1;
  contextSwitchMode = kCSModeNone;
  currentContext = 0;
  contextSwitchRequest = -1;
  contextSwitchPhase = 0;
  contextSwitchSettleCount = 0;
  contextSwitchActive = 0;
  photometerStatus = kPhotometerStatusDefault;
  flickerEntryCount = 1;
  flickerEntryFreq[0] = flickerFreq;
  flickerEntryFreq[1] = 0;
  flickerEntryFirst[0] = flickerEntryFirst[1] = 0;
  flickerEntrySecond[0] = flickerEntrySecond[1] = 0;
  selectedTableType = kCAETableNone;
  // False for platform 161 alone; with no environment object the flag is true. It decides which
  // built-in tables types 2 and 3 load.
  builtInPlatformFlag = CEnvironment::instance == nullptr || CEnvironment::instance->platformID != 161;
  firstFrame = true;
  paramsChanged = isStable = brighterThanTarget = darkerThanTarget = false;
  pendingValid = false;
  noUpdateFrames = 0;
  sCAEFDExposureParameters fd;
  // Cleared first so that the saved targets become 0, not stack contents, when there is no face
  // state to read.
  memset(&fd, 0, sizeof fd);
  if (fdExposureState != nullptr) GetFDMeteringParams(&fd);
  // Takes the targets from the current face parameters, so a later Initialize makes whatever is
  // set at that moment the values Reset goes back to.
  savedFaceTargets[0] = fd.p[0];
  savedFaceTargets[1] = fd.p[7];
  // Needs sensorClockHz and maxEITOfOneFrame from above. Both lists are built now so that
  // switching between 100 and 120 is a change of pointer; 120 matches the 60 Hz default.
  BuildFlickerSteps(&flickerSteps100, sensorClockHz, 100, maxEITOfOneFrame);
  BuildFlickerSteps(&flickerSteps120, sensorClockHz, 120, maxEITOfOneFrame);
  flickerStepsCurrent = &flickerSteps120;
  InitExposureModeRanges(&eitModeRanges);
}

// Does not touch currentEIT, currentParams, the gain limits or the sensor timing, so these carry
// over into the next stream. The table selection is dropped while the loaded tables stay, so a
// stream that wants one must select it again through property 264.
void CAEAFE::Reset() {
  selectedTableType = kCAETableNone;
  contextSwitchMode = kCSModeNone;
  contextSwitchRequest = -1;
  contextSwitchActive = 0;
  contextSwitchSettleCount = 0;
  contextSwitchPhase = 0;
  evMinusRatio = 256;
  hdrExposureRatio = 256;
  evMinusConverging = false;
  minTileBrightness = 0;
  maxTileBrightness = 1023;
  exposureBiasControl = 0xDEADBEEF;
  // Goes back to the saved speeds and not to fixed defaults; the target brightness and the two
  // face targets are handled the same way.
  gainConvSpeed[0] = savedGainConvSpeed[0];
  gainConvSpeed[1] = savedGainConvSpeed[1];
  pendingValid = false;
  inputTargetBrightness = savedTargetBrightness;
  if (fdExposureState != nullptr) {
    sCAEFDExposureParameters fd;
    // Reads the whole parameter block, replaces words 0 and 7 and writes it back, so the other
    // face settings survive the reset.
    GetFDMeteringParams(&fd);
    fd.p[0] = savedFaceTargets[0];
    fd.p[7] = savedFaceTargets[1];
    SetFDMeteringParams(&fd);
  }
  keepLimits = false;
  noUpdateFrames = 0;
  aeMode = 0;
  maxEVStepPerFrame = ~0u;
  aeMetaFloatFactor = 1.0f;
}

// With too many entries the first two are still stored and -1 is returned, so an error does not
// mean that nothing changed. A null array is stored as zeros. Slots beyond the new count keep old
// values, so readers must go by flickerEntryCount.
int CAEAFE::StoreFlickerMetaData(eAEPhotometerDataStatus status, u16 count, u32 const* frequencies, u16 const* first,
                                 u16 const* second) {
  int rc = 0;
  if (count > 2) {
    LUMO_ERR("%s: StoreFlickerMetaData: %u flicker entries, 2 kept", Name(), unsigned(count));
    count = 2;
    rc = -1;
  }
  photometerStatus = status;
  flickerEntryCount = count;
  for (u16 i = 0; i < count; ++i) {
    flickerEntryFreq[i] = frequencies != nullptr ? frequencies[i] : 0;
    flickerEntryFirst[i] = first != nullptr ? first[i] : 0;
    flickerEntrySecond[i] = second != nullptr ? second[i] : 0;
  }
  return rc;
}

// Settings that bear on the exposure split also raise paramsChanged; the others are just stored. A
// refused or unknown id returns -1 and changes nothing.
int CAEAFE::PropertyWrite(u32 id, u32 value) {
  switch (id) {
    case 256:
      shutterLimitGain = value;
      InitExposureModeRanges(&eitModeRanges);
      paramsChanged = true;
      return 0;
    case 257:
      shutterLimitTimeUs = value;
      // Microseconds to ticks: 10000 at 46700000 Hz gives 467000. The conversion uses the clock of
      // this moment, and the microsecond value is kept beside it for PropertyRead.
      shutterLimitTime = Div((u64)sensorClockHz * value, 1000000);
      InitExposureModeRanges(&eitModeRanges);
      paramsChanged = true;
      return 0;
    case 258:
      aeMode = value;
      // A new mode takes the exposure in force now as the base of its EV window.
      evWindowBaseEIT = currentEIT;
      paramsChanged = true;
      return 0;
    case 259:
      maxEVStepPerFrame = value;
      return 0;
    case 260:
      // The comparison has to come before the assignment; that way writing the same state again
      // does not flag a change.
      if (evMinusEnable != (value != 0)) paramsChanged = true;
      evMinusEnable = value != 0;
      return 0;
    case 261:
      // Held at 1.0 or above, so that the ratio cannot turn into a gain reduction.
      evMinusMaxRatio = value < 256 ? 256 : value;
      paramsChanged = true;
      return 0;
    case 262:
      preflashLuxThreshold = value;
      return 0;
    case 264:
      // Checks the range alone: a type whose table is still empty can be selected, and the lookup
      // then refuses it because it has no entries. The "none" value lies outside the range and is
      // let through explicitly.
      if (value >= kCAETableTypeCount && value != kCAETableNone) {
        LUMO_ERR("%s: table type %u refused", Name(), value);
        return -1;
      }
      if (selectedTableType != value) paramsChanged = true;
      selectedTableType = value;
      return 0;
    case 267:
      flashTimingWord = value;
      return 0;
    case 268:
      slowSyncFlash = value != 0;
      return 0;
    case 271:
      slowSyncPropertyFactor = (float)value / 256.0f;
      return 0;
    case 272:
      // Writes the saved copy too; otherwise the next Reset would bring back the earlier target.
      inputTargetBrightness = savedTargetBrightness = value;
      return 0;
    // Accepted without effect, so that a host sending it gets no error.
    case 274:
      return 0;
    case 275:
      // Clamped before the cast to 16 bits; without it 0x10000 would wrap to 0.
      hdrExposureRatio = value > 0xFFFF ? 0xFFFF : (u16)value;
      return 0;
    case 276:
      forcedLux = value;
      return 0;
    case 277:
      // The camera id comes from the frame's metadata, so before the first frame, and for camera
      // 3, the write reports success and loads nothing. Otherwise type 4 is reloaded from its
      // built-in pairs: value 3 selects the third pair, and other values go by camera id.
      if (metaData != nullptr && metaData->cameraId != 3)
        ExposureGainTableSet(metaData->cameraId, eCAETableType(4), 0, nullptr,
                             (value == 2 || value == 3) ? (u8)value : 0);
      return 0;
    default:
      break;
  }
  LUMO_ERR("%s:PropertyWrite %d not handled!\n", Name(), (int)id);
  return -1;
}

// Covers fewer ids than PropertyWrite: the flash, target brightness, HDR ratio and forced lux
// settings answer -1. On failure *value is left untouched. Id 257 returns the microseconds as
// written, not the ticks derived from them.
int CAEAFE::PropertyRead(u32 id, u32* value) {
  if (value == nullptr) return -1;
  switch (id) {
    case 256: *value = shutterLimitGain; return 0;
    case 257: *value = shutterLimitTimeUs; return 0;
    case 258: *value = aeMode; return 0;
    case 259: *value = maxEVStepPerFrame; return 0;
    case 260: *value = evMinusEnable ? 1 : 0; return 0;
    case 261: *value = evMinusMaxRatio; return 0;
    case 262: *value = preflashLuxThreshold; return 0;
    case 264: *value = selectedTableType; return 0;
    default: return -1;
  }
}

// First picks where the entries come from, then validates, then loads. A refusal therefore leaves
// the previous table of that type intact. A non-zero source means the caller's entries, except for
// type 4, where just source 1 does; source 0 means built-in ones.
int CAEAFE::ExposureGainTableSet(unsigned long variant, eCAETableType type, u16 count, sCAEExpGainEntry const* entries,
                                 u8 source) {
  u32 t = type;
  if (t >= kCAETableTypeCount) {
    LUMO_ERR("%s: exposure-gain table type %u refused", Name(), t);
    return -1;
  }
  sBuiltIn longTable{0, nullptr}, shortTable{0, nullptr};
  bool pair = false;
  if (source != 0 && t != 4) {
    longTable = sBuiltIn{count, entries};
  } else if (t == 4 && source == 1) {
    longTable = sBuiltIn{count, entries};
  } else if (t == 4 || t == 5) {
    pair = true;
    // Source 3 is tested before the variant, so it gives the same pair for every camera.
    if (t == 4 && source == 3) longTable = BUILTIN(kPair3Long), shortTable = BUILTIN(kPair3Short);
    else if (variant == 1) longTable = BUILTIN(kPair1Long), shortTable = BUILTIN(kPair1Short);
    else longTable = BUILTIN(kPair0Long), shortTable = BUILTIN(kPair0Short);
  } else {
    switch (t) {
      case 0: longTable = BUILTIN(kType0); break;
      case 1: longTable = BUILTIN(kType1); break;
      case 2: longTable = builtInPlatformFlag ? BUILTIN(kType2) : BUILTIN(kType2P161); break;
      case 3: longTable = builtInPlatformFlag ? BUILTIN(kType3) : BUILTIN(kType3P161); break;
      case 6: longTable = BUILTIN(kType6); break;
      case 7: longTable = BUILTIN(kType7); break;
      case 8: longTable = BUILTIN(kType8); break;
      case 10: case 11: case 12: longTable = BUILTIN(kType10); break;
      case 14: longTable = BUILTIN(kType14); break;
      // Reported as success although nothing is loaded; whatever the slot held before remains.
      default: return 0;  // 9 and 13 have no built-in table
    }
  }
  // Guards the fixed-size entry array and the lookup, which needs at least one row. The short half
  // needs no such check, since it comes from the small constant tables above.
  if (longTable.count == 0 || longTable.count > kExposureGainTableMax || longTable.entries == nullptr) {
    LUMO_ERR("%s: exposure-gain table type %u with %u entries refused", Name(), t, unsigned(longTable.count));
    return -1;
  }
  LoadEntries(&expGainTables[t], source, longTable.count, longTable.entries, sensorClockHz);
  if (pair) {
    // Types 4 and 5 share one short block, so loading a pair for one of them also replaces the
    // short exposures the other one points to.
    LoadEntries(&shortExpGainTable, source, shortTable.count, shortTable.entries, sensorClockHz);
    shortTableOf[t] = &shortExpGainTable;
  } else {
    // Points the type back at its own table; without this it would go on using the short block of
    // a pair loaded earlier.
    shortTableOf[t] = &expGainTables[t];
  }
  // Marks the SIFR turn-off EIT as outdated, since it depends on the tables; UpdateSifrTurnoffEIT
  // clears the flag.
  rangesDirty = true;
  return 0;
}

// Passing null entries returns just the count and source, so a caller can size its buffer first;
// the buffer must hold count rows. Times come back in the nanoseconds that were loaded, not in
// ticks. An empty slot is no error and gives count 0.
int CAEAFE::ExposureGainTableGet(eCAETableType type, u16* count, sCAEExpGainEntry* entries, u8* source) const {
  u32 t = type;
  if (t >= kCAETableTypeCount || count == nullptr) return -1;
  sExposureGainTable const& table = expGainTables[t];
  *count = table.count;
  if (source != nullptr) *source = table.tableSource;
  if (entries != nullptr)
    for (u16 i = 0; i < table.count && i < kExposureGainTableMax; ++i) {
      entries[i].exposure = table.entries[i].timeNs;
      entries[i].gain = table.entries[i].gain;
      entries[i].reserved = 0;
    }
  return 0;
}

// The factor is 32768 and not 65536 because light pulses twice per mains cycle: 60 Hz at 46700000
// Hz gives 389167 ticks. Half the divisor is added to round to nearest.
u64 CAEAFE::FlickerPeriodOf(u32 clockHz, u32 frequency) {
  return Div((u64)clockHz * 32768 + frequency / 2, frequency);
}

// Counts whole periods, then multiplies the exact fraction and not the rounded period, so errors
// do not add up. At 60 Hz and 46700000 Hz, 1000000 ticks hold 2 periods and give 778333. Below one
// period the result is 0. The f / 2 in the divisor makes a rounded single period of 389167 count
// as 0 periods too.
u64 CAEAFE::FlickerRoundDown(u64 t, u32 f, u64* periods) const {
  u64 c = Div((u64)f * t, (u64)sensorClockHz * 32768 + f / 2);
  if (periods != nullptr) *periods = c;
  return Div(c * 32768 * sensorClockHz + f / 2, f);
}

// Goes one period past the whole count: 1000000 ticks become 3 periods, 1167500. Because of how
// the count is taken, 389167 comes back as 389167 and not as two periods.
u64 CAEAFE::FlickerRoundUp(u64 t, u32 f) const {
  u64 c = Div((u64)f * t, (u64)sensorClockHz * 32768 + f / 2);
  return Div((c + 1) * 32768 * sensorClockHz + f / 2, f);
}

// Turns the table into a curve that alternates between lengthening time at fixed gain and raising
// gain at fixed time, finds the target on it, then applies the time bounds and rounds to flicker
// periods. T is the target, M the time limit, m the minimum and f the flicker frequency. It works
// in the member arrays lookupGains, lookupIntegrations and lookupBreakpoints, so two lookups on
// one object must not overlap.
int CAEAFE::LookUpExposureParamsFromTable(u64 T, sExposureGainLUTEntry const* e, u64 n, u32* integrationOut,
                                          u16* gainOut, u64 M, u32 m, u32 f) {
  // The bound on n matters because the work arrays have one row more than the largest table, and
  // the extension below may use that extra row.
  if (e == nullptr || n == 0 || n > kExposureGainTableMax || integrationOut == nullptr || gainOut == nullptr) {
    LUMO_ERR("%s: table lookup with %u entries refused", Name(), unsigned(n));
    return -1;
  }
  const u64 W = virtFrmWidth;
  const u64 C = gainCapOverride != 0 ? gainCapOverride : maxHighAGC;
  // The last entry's gain limits every row: with kType10, which ends at 256, the 1024 of its first
  // row is cut to 256 as well. The floor of 256 keeps a small cap from pushing the rows below 1.0.
  const u64 Cp = Min(Max(C, 256), e[n - 1].gain);
  u64 P;
  if (f != 0) {
    P = FlickerPeriodOf(sensorClockHz, f);
  } else {
    f = flickerFreq;
    P = flickerPeriod;
  }
  if (f < (40u << 16)) LUMO_ERR("%s: flickerFreq %f < 40", Name(), (double)f / 65536.0);
  // Without a flicker frequency there is no period to round to.
  const bool flicker = f != 0 && P != 0;
  u64 integration, gain;

  // A target within one period cannot be met flicker-free, so the table is bypassed: time is cut
  // to whole lines, at least one, and gain covers the remainder. With 2348 ticks per line, 300000
  // gives 127 lines or 298196 ticks and a gain of 258. M and m play no part on this path.
  if (flicker && T <= P) {
    integration = Max(Div(T, W) * W, W);
    gain = Min(Min(Div(T * 256 + integration / 2, integration), 0xFFFF), C);
    *integrationOut = (u32)Min(integration, 0xFFFFFFFFu);
    *gainOut = (u16)gain;
    return 0;
  }
  // No whole period fits into the table's longest time, for example 8333333 ns or 389167 ticks
  // against a 50 Hz period of 467000. Time is again cut to whole lines, up to that longest time.
  if (flicker && P > e[n - 1].ticks) {
    integration = Max(Min(e[n - 1].ticks, Div(T, W) * W), W);
    gain = Min(Min(Min(Div(T * 256 + integration / 2, integration), maxHighAGC), 0xFFFF), C);
    *integrationOut = (u32)Min(integration, 0xFFFFFFFFu);
    *gainOut = (u16)gain;
    return 0;
  }

  const bool source3 = expGainTables[4].tableSource == 3;
  u64 segments = n;
  // Row i adds two breakpoints: its time at the previous gain, where lengthening ends, and its
  // time at its own gain, where amplification ends. With kType1 at 60 Hz and 46700000 Hz the first
  // three are 389167, 3113336 and 6226664.
  for (u64 i = 0; i < n; ++i) {
    u64 g = Min(e[i].gain, Cp);
    u64 p = i == 0 ? 256 : lookupGains[i - 1];
    u64 ticks = e[i].ticks;
    u64 I = ticks;
    if (flicker && ticks >= P) {
      u64 c = 0;
      u64 down = FlickerRoundDown(ticks, f, &c);
      u64 up = FlickerRoundUp(ticks, f);
      // The count can be 0 even for a time equal to the period, and rounding down would then give
      // a time of 0, so one full period is used.
      I = c >= 1 ? down : up;
      // Where gain does not fall, the row takes the upper multiple, which for a time that is
      // nominally a whole number of periods is that same time. The exception keeps the last but
      // one row of source 3 from growing past the frame.
      if (p <= g && !(i + 2 == n && source3 && up > W * virtFrmHeight)) I = up;
    }
    lookupGains[i] = (u32)g;
    lookupIntegrations[i] = I;
    lookupBreakpoints[2 * i] = (I * p) >> 8;
    // When gain falls between rows this value lies below the one before it: gains 512 then 384 at
    // 389167 ticks give 778334 and 583750. The search then passes over both at once and skips the
    // amplification step.
    lookupBreakpoints[2 * i + 1] = (I * g) >> 8;
  }
  {
    u64 last = lookupIntegrations[n - 1];
    u64 lastGain = lookupGains[n - 1];
    bool extend;
    u64 I = last, g = C;
    if (M != 0) {
      // Adds a final row when the gain cap exceeds the table's last gain or the table stops short
      // of the limit. A last time within 1/256 of M counts as having reached it, so rounding
      // differences do not create a tiny extra step.
      extend = !(C <= Cp && last >= M * 255 / 256);
      I = last < M * 255 / 256 ? M : last;
      g = C <= Cp ? lastGain : C;
    } else {
      extend = !(C <= Cp);
    }
    if (extend) {
      lookupGains[n] = (u32)g;
      lookupIntegrations[n] = I;
      lookupBreakpoints[2 * n] = (I * lastGain) >> 8;
      lookupBreakpoints[2 * n + 1] = (I * g) >> 8;
      segments = n + 1;
    }
  }

  // A target beyond the curve is held at its end, so the settings saturate at the largest exposure
  // it allows.
  const u64 E = Min(T, lookupBreakpoints[2 * segments - 1]);
  u64 j = 0;
  while (j + 1 < 2 * segments && E > lookupBreakpoints[j]) ++j;
  // Below the first breakpoint gain stays at 1.0 and time alone follows the target.
  if (j == 0) {
    gain = 256;
    integration = E;
  } else if ((j & 1) == 0) {
    // An even index means time is growing at the gain of the previous row. With kType1, 4000000
    // lies between 3113336 and 6226664, so gain is 2048 and time 500000.
    u64 g = lookupGains[j / 2 - 1];
    gain = g;
    integration = Div(E * 256 + g / 2, g);
  } else {
    // An odd index means time is fixed and gain fills in: with kType1, 1000000 keeps 389167 ticks
    // and needs gain 658.
    integration = lookupIntegrations[j / 2];
    gain = Div(E * 256 + integration / 2, integration);
  }
  // Gain is recomputed whenever time is forced, so their product still meets E. The limit is
  // applied after the minimum and so wins if the two conflict.
  if (integration < m) {
    integration = m;
    gain = Div(E * 256 + integration / 2, integration);
  }
  if (M != 0 && integration > M) {
    integration = M;
    gain = Div(E * 256 + M / 2, M);
  }

  // Comes after the bounds because both they and the time-growing segments can leave a time
  // between two periods.
  if (flicker) {
    u64 c = 0;
    u64 down = FlickerRoundDown(integration, f, &c);
    u64 up = FlickerRoundUp(integration, f);
    u64 gainDown = Div(E * 256 + down / 2, down);
    u64 gainUp = Div(E * 256 + up / 2, up);
    u64 chosen, chosenGain;
    // Rounding down is chosen if it needs no more gain than already found; otherwise time goes up
    // and gain drops. For 500000 ticks at gain 2048, one period would need 2631, so two periods,
    // 778333 ticks, are taken with gain 1316.
    if (c >= 1 && gain >= gainDown) chosen = down, chosenGain = gainDown;
    else chosen = up, chosenGain = gainUp;
    // Rounding up may pass E, which would need a gain below 1.0, or pass the limit. It then falls
    // back to the lower multiple, or, if not even one period fits, keeps the unrounded time.
    if (chosen > E || (M != 0 && chosen > M)) {
      if (c == 0) chosen = integration, chosenGain = gain;
      else chosen = down, chosenGain = gainDown;
    }
    integration = chosen;
    gain = chosenGain;
  }
  // The cap comes last, since rounding down raises gain. When it takes effect, the result falls
  // short of the target.
  gain = Min(Min(gain, 0xFFFF), C);
  *integrationOut = (u32)Min(integration, 0xFFFFFFFFu);
  *gainOut = (u16)gain;
  return 0;
}

// Stores a copy and nothing more: no limit is recomputed and paramsChanged is not raised. The
// unsigned cast makes a negative context fail the range test too.
int CAEAFE::SetEITBoundaries(eContextSwitchConfiguration c, sEITParams const* params) {
  if ((u32)c >= kCSConfigCount || params == nullptr) {
    LUMO_ERR("%s: context %u refused", Name(), unsigned(c));
    return -1;
  }
  memcpy(&eitParams[c], params, sizeof eitParams[c]);
  return 0;
}

// The pointer leads into this object, so it shows later SetEITBoundaries calls and must not be
// kept beyond the object's life.
sEITParams const* CAEAFE::GetEITBoundaries(eContextSwitchConfiguration c) const {
  if ((u32)c >= kCSConfigCount) return nullptr;
  return &eitParams[c];
}

void CAEAFE::ConfigureContextSwitch(eContextSwitchMode mode) {
  contextSwitchMode = mode;
  paramsChanged = true;
}

void CAEAFE::SetBinningGainLuxThreshold(u32 gain, u32 lux) {
  binningGainThreshold = gain;
  binningLuxThreshold = lux;
}

void CAEAFE::SetPreFrame(u32*) { LUMO_ERR("%s: TO BE IMPLEMENTED!\n", "SetPreFrame"); }
void CAEAFE::GetPreFrame(u32*) { LUMO_ERR("%s: TO BE IMPLEMENTED!\n", "GetPreFrame"); }

void CAEAFE::GetControlParam(sAEControlParam* out) const {
  if (out == nullptr) return;
  out->brightnessConvSpeed = brightnessConvSpeed;
  out->stableRangeGoOut = stableRangeGoOut;
  out->outlierClipCnt = outlierClipCnt;
  // Whole milliseconds, rounded down: the default 3832093 ticks at 46700000 Hz report as 82. A
  // clock of 0 reports 0.
  out->maxEITOfOneFrameMs = (u32)Div(maxEITOfOneFrame * 1000, sensorClockHz);
  out->virtFrmWidth = virtFrmWidth;
  out->virtFrmHeight = virtFrmHeight;
  out->maxVirtFrmHeight = maxVirtFrmHeight;
  out->maxAGC = maxAGC;
  out->maxHighAGC = maxHighAGC;
  out->flickerFreq = flickerFreq;
  out->meteringMode = meteringMode;
  out->luxScale = luxScale;
  out->luxShift = luxShift;
}
