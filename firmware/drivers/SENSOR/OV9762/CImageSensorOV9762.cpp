#include "drivers/SENSOR/OV9762/CImageSensorOV9762.h"

#include "bases/CPowerSupply.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspUtilities.h"
#include "drivers/I2C/CSMBusController.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"

namespace {

using sRegByte = CImageSensorOV9762::sRegByte;
using sMipiFreq = CImageSensorOV9762::sMipiFreq;

constexpr u32 kWait = CSMBusController::kForever;
constexpr u16 kAbsent = 0xFFFF;
constexpr u16 kNoGain = 0xFFFF;

// PLL, timing, analogue and black-level set-up; exposure 64 lines at 1x.
sRegByte const kCommon[] = {
    {0x0300, 0x02}, {0x0302, 0x32}, {0x0303, 0x00}, {0x3001, 0x00}, {0x3002, 0x00}, {0x3005, 0x00}, {0x3012, 0x08},
    {0x3013, 0x90}, {0x3014, 0xC4}, {0x3016, 0x32}, {0x3017, 0x00}, {0x3018, 0x00}, {0x3022, 0x01}, {0x3031, 0x0A},
    {0x3080, 0x02}, {0x3090, 0x01}, {0x3091, 0x27}, {0x3094, 0x00}, {0x30B3, 0x99}, {0x30B4, 0x02}, {0x3500, 0x00},
    {0x3501, 0x04}, {0x3502, 0x00}, {0x3503, 0x07}, {0x350B, 0x10}, {0x3600, 0x08}, {0x3610, 0x80}, {0x3632, 0x44},
    {0x3660, 0x80}, {0x3662, 0x10}, {0x3700, 0x14}, {0x3705, 0x20}, {0x3709, 0x44}, {0x3718, 0x10}, {0x3800, 0x00},
    {0x3801, 0x00}, {0x3802, 0x00}, {0x3803, 0x00}, {0x3827, 0x00}, {0x4001, 0x40}, {0x4008, 0x02}, {0x4009, 0x09},
    {0x4300, 0xFF}, {0x4800, 0x04}, {0x4837, 0x15}, {0x4D00, 0x04}, {0x4D01, 0x50}, {0x4D07, 0x04}, {0x5000, 0x06},
    {0x5001, 0x01},
};
static_assert(sizeof kCommon / sizeof kCommon[0] == 50, "the common list has 50 registers");

// Per configuration: frame and line length, the window (start, end, output
// size), the ISP window offsets, sub-sampling and binning.
#define OV9762_WORD(reg, v) \
  {reg, u8((v) >> 8)}, { u16((reg) + 1), u8(v) }
#define OV9762_WINDOW(x0, y0, w, h)                                                    \
  OV9762_WORD(0x0344, x0), OV9762_WORD(0x0346, y0), OV9762_WORD(0x0348, (x0) + (w)-1), \
      OV9762_WORD(0x034A, (y0) + (h)-1), OV9762_WORD(0x034C, w), OV9762_WORD(0x034E, h)
#define OV9762_FULL(x0, y0, w, h)                                                                          \
  {                                                                                                        \
    OV9762_WORD(0x0340, 0x0432), OV9762_WORD(0x0342, 0x0748), OV9762_WINDOW(x0, y0, w, h), {0x0383, 0x01}, \
        {0x0387, 0x01}, {0x3820, 0x00}, {0x3821, 0x00}, {0x3810, 0x00}, {0x3811, 0x08}, {0x3812, 0x00}, {  \
      0x3813, 0x04                                                                                         \
    }                                                                                                      \
  }
sRegByte const kMode0[] = OV9762_FULL(48, 0, 1280, 960);
sRegByte const kMode1[] = OV9762_FULL(0, 92, 1376, 776);
sRegByte const kMode2[] = OV9762_FULL(0, 0, 640, 360);
sRegByte const kMode3[] = OV9762_FULL(368, 300, 640, 360);
sRegByte const kMode4[] = OV9762_FULL(0, 0, 1376, 960);
// Binned 2 x 2: 1280 x 960 of the array at 48, 0 read as 640 x 480.
sRegByte const kMode5[] = {
    OV9762_WORD(0x0340, 0x049A),
    OV9762_WORD(0x0342, 0x0748),
    // The window's end is that of the 1280 x 960 array area it bins.
    OV9762_WORD(0x0344, 48),
    OV9762_WORD(0x0346, 0),
    OV9762_WORD(0x0348, 1327),
    OV9762_WORD(0x034A, 959),
    OV9762_WORD(0x034C, 640),
    OV9762_WORD(0x034E, 480),
    {0x0383, 0x03},
    {0x0387, 0x03},
    {0x3820, 0x01},
    {0x3821, 0x01},
    {0x3810, 0x00},
    {0x3811, 0x04},
    {0x3812, 0x00},
    {0x3813, 0x02},
    {0x3814, 0x31},
    {0x3815, 0x31},
    {0x3708, 0x66},
    {0x3709, 0x52},
    {0x4501, 0x48},
};
#undef OV9762_FULL
#undef OV9762_WINDOW
#undef OV9762_WORD
static_assert(sizeof kMode0 / sizeof kMode0[0] == 24 && sizeof kMode5 / sizeof kMode5[0] == 29, "mode lists");

struct sModeList {
  sRegByte const* list;
  u32 count;
};
sModeList const kModes[CImageSensorOV9762::kConfigs] = {
    {kMode0, sizeof kMode0 / sizeof kMode0[0]}, {kMode1, sizeof kMode1 / sizeof kMode1[0]},
    {kMode2, sizeof kMode2 / sizeof kMode2[0]}, {kMode3, sizeof kMode3 / sizeof kMode3[0]},
    {kMode4, sizeof kMode4 / sizeof kMode4[0]}, {kMode5, sizeof kMode5 / sizeof kMode5[0]},
};

// Configuration rows; the tables differ in the minimum rate, the frame
// length, the pixel clock and the clock divisor.
#define OV9762_ROWS(minFps, frame, pclk, div)                                                             \
  {                                                                                                       \
    {0x9762, 1280, 960, 0, 0, 0x100, 7672, minFps, 1864, frame, pclk, 0, 16, 15, 0, 48, 0, div, 1},       \
        {0x9762, 1376, 776, 0, 0, 0x100, 7672, minFps, 1864, frame, pclk, 1, 16, 15, 0, 0, 92, div, 1},   \
        {0x9762, 640, 360, 0, 0, 0x100, 7672, minFps, 1864, frame, pclk, 2, 16, 15, 0, 0, 0, div, 1},     \
        {0x9762, 640, 360, 0, 0, 0x100, 7672, minFps, 1864, frame, pclk, 3, 16, 15, 0, 368, 300, div, 1}, \
        {0x9762, 1376, 960, 0, 0, 0x100, 7672, minFps, 1864, frame, pclk, 4, 16, 15, 0, 0, 0, div, 1},    \
        {0x9762, 640, 480, 1, 1, 0x80, 7672, minFps, 1864, frame, pclk, 5, 16, 15, 0, 48, 0, div, 1},     \
  }
sCImageSensorConfig const kTableA[CImageSensorOV9762::kConfigs] = OV9762_ROWS(256, 1068, 59693878, 0x71C);
sCImageSensorConfig const kTableB[CImageSensorOV9762::kConfigs] = OV9762_ROWS(256, 1074, 60000000, 0x51A);
sCImageSensorConfig const kTableC[CImageSensorOV9762::kConfigs] = OV9762_ROWS(276, 1178, 65816327, 0x71C);
#undef OV9762_ROWS

sMipiFreq const kMipiWexlo[] = {
    {0x02, 0x99, {}, 961224490}, {0x02, 0x9E, {}, 991836735}, {0x07, 0xAE, {}, 871836735}, {0x03, 0xDB, {}, 910204082},
    {0x02, 0x97, {}, 948979592}, {0x07, 0xB3, {}, 896326531}, {0x03, 0xDE, {}, 922448980}, {0x07, 0xBB, {}, 935510204},
};
// The same entries serve two platform families.
sMipiFreq const kMipiVesk[] = {
    {0x03, 0xE4, {}, 951794848}, {0x01, 0x4A, {}, 959999976}, {0x01, 0x49, {}, 947692284}, {0x03, 0xDC, {}, 918974336},
    {0x01, 0x46, {}, 910769208}, {0x03, 0xD9, {}, 906666644}, {0x03, 0xD3, {}, 882051260}, {0x03, 0xD6, {}, 894358952},
    {0x03, 0xD0, {}, 869743568}, {0x01, 0x42, {}, 861538440}, {0x03, 0xCD, {}, 857435876}, {0x03, 0xEE, {}, 992820488},
    {0x03, 0xEA, {}, 974769206}, {0x03, 0xEB, {}, 980512796}, {0x01, 0x4D, {}, 996923052}, {0x02, 0x99, {}, 966153822},
};
sMipiFreq const* const kMipiYelts = kMipiVesk;
sMipiFreq const kMipiYelt[] = {
    {0x07, 0xC6, {}, 989387755}, {0x07, 0xC3, {}, 974693878}, {0x01, 0x4D, {}, 991836735}, {0x02, 0x99, {}, 961224490},
    {0x05, 0x70, {}, 946938776}, {0x02, 0x93, {}, 924489796}, {0x03, 0xDB, {}, 910204082}, {0x01, 0x4C, {}, 979591837},
    {0x07, 0xC1, {}, 964897959}, {0x03, 0xE5, {}, 951020408}, {0x07, 0xC7, {}, 994285714}, {0x02, 0x97, {}, 948979592},
    {0x03, 0xEB, {}, 975510204}, {0x05, 0x72, {}, 963265306}, {0x07, 0xB6, {}, 911020408},
};

sRegByte const kPlatformB[4] = {{0x0340, 0x04}, {0x0341, 0x32}, {0x30B3, 0x99}, {0x3091, 0x27}};
sRegByte const kPlatformA[4] = {{0x0340, 0x04}, {0x0341, 0x2C}, {0x30B3, 0x99}, {0x3091, 0x27}};
sRegByte const kPlatformC[4] = {{0x0340, 0x04}, {0x0341, 0x9A}, {0x30B3, 0x99}, {0x3091, 0x2B}};

CImageSensorOV9762::sPlatformTables const kYelts = {kMipiYelts, 16, kTableB, kPlatformB};
CImageSensorOV9762::sPlatformTables const kWexlo = {kMipiWexlo, 8, kTableA, kPlatformA};
CImageSensorOV9762::sPlatformTables const kVesk = {kMipiVesk, 16, kTableB, kPlatformB};
CImageSensorOV9762::sPlatformTables const kYelt = {kMipiYelt, 15, kTableC, kPlatformC};

char const kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// Rail lines are switched through the configurator's GPIO lines; absent
// lines are skipped.

u16 Line(sPowerRailInfo const& r, u32 token) { return CPowerSupply::RailLineGet(r, token); }

bool Bins(sCImageSensorConfig const* c) { return c != nullptr && (c->binW || c->binH); }

}  // namespace

CImageSensorOV9762::sGainRow const CImageSensorOV9762::kGainTable[kGainRows] = {
    {0x10, 256},  {0x11, 272},  {0x12, 290},  {0x13, 305},  {0x14, 327},  {0x15, 341},  {0x16, 356},  {0x17, 371},
    {0x18, 387},  {0x19, 403},  {0x1A, 413},  {0x1B, 436},  {0x1C, 450},  {0x1D, 477},  {0x1E, 483},  {0x1F, 499},
    {0x20, 517},  {0x21, 560},  {0x23, 585},  {0x25, 618},  {0x27, 650},  {0x29, 675},  {0x2B, 707},  {0x2D, 755},
    {0x2F, 779},  {0x31, 811},  {0x33, 843},  {0x35, 875},  {0x37, 907},  {0x39, 939},  {0x3B, 979},  {0x3D, 1001},
    {0x3F, 1029}, {0x41, 1100}, {0x45, 1167}, {0x49, 1231}, {0x4D, 1289}, {0x51, 1361}, {0x55, 1418}, {0x59, 1481},
    {0x5D, 1554}, {0x61, 1624}, {0x65, 1685}, {0x69, 1749}, {0x6D, 1803}, {0x71, 1877}, {0x75, 1937}, {0x79, 2001},
    {0x7D, 2041}, {0x81, 2178}, {0x89, 2311}, {0x91, 2440}, {0x99, 2567}, {0xA1, 2699}, {0xA9, 2820}, {0xB1, 2948},
    {0xB9, 3087}, {0xC1, 3211}, {0xC9, 3338}, {0xD1, 3471}, {0xD9, 3589}, {0xE1, 3718}, {0xE9, 3842}, {0xF1, 3963},
};

CImageSensorOV9762::sPlatformTables const& CImageSensorOV9762::TablesFor(u32 p) {
  if (p == 35 || p == 36 || p == 44 || p == 45) return kYelts;
  if (p == 17) return kWexlo;
  if (p == 132) return kVesk;
  return kYelt;
}

void CImageSensorOV9762::PowerUp(sPowerRailInfo const& r) {
  PowerLine(Line(r, 0xAA550001u), true);
  if (Line(r, 0xAA550002u) != kAbsent) {
    KS_delay(0, 2);
    PowerLine(Line(r, 0xAA550002u), true);
  }
  KS_delay(0, 6);
}

void CImageSensorOV9762::PowerDown(sPowerRailInfo const& r) {
  if (Line(r, 0xAA550002u) != kAbsent) {
    PowerLine(Line(r, 0xAA550002u), false);
    KS_delay(0, 2);
  }
  PowerLine(Line(r, 0xAA550001u), false);
  KS_delay(0, 2);
}

CImageSensor* CImageSensorOV9762::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  // Without a rail description of this channel the probe goes on without
  // any power-up (and without its delays).
  bool const railed = ChannelRails(channel, &rails);
  if (railed) {
    PowerUp(rails);
  }
  u8 id[2] = {0, 0};
  bool const answered = ProbeRead(bus, kAddress, 0x0000, id, 2);
  if (!answered || id[0] != 0x97 || id[1] != 0x62) {
    if (answered) ChipIdRefused(name, "OV9762", id, 2);
    if (railed) PowerDown(rails);
    return nullptr;
  }
  if (module != nullptr) CLogger::Print("loading customDeviceData\n");
  auto* s = new CImageSensorOV9762(name, parent, bus, module);
  s->ModuleInfoGet(nullptr);
  s->PowerRailUpdate(&rails);
  return s;
}

CImageSensorOV9762::CImageSensorOV9762(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false),
      tables(&TablesFor(CIspPlatformIDGet())),
      platform(CIspPlatformIDGet()),
      lastGain(kNoGain),
      contextFlag(0),
      memory(nullptr),
      serial{},
      defects{},
      defectCount(0),
      packedRaw(nullptr),
      packed(nullptr) {
  configCount = kConfigs;
  testPatternCount = kTestPatterns;
  linkFrequencyCount = u16(tables->mipiCount);
  linkFrequencyIndex = 0;
  pixelFrequencyCount = 1;
  lineLength = 1864;
  frameLength = 1074;
  exposureMargin = kExposureMargin;
  memory = ModuleMemoryCreate(kModuleMemory);
  packed = DefectBufferCreate(&packedRaw, kMaxDefects);
}

CImageSensorOV9762::~CImageSensorOV9762() {
  if (memory != nullptr) _lumoFree(memory);
  if (packedRaw != nullptr) _lumoFree(packedRaw);
  nvmData = nullptr;
}

void CImageSensorOV9762::Send(sRegByte const* list, u32 count) {
  for (u32 i = 0; i < count; ++i) W8(list[i].reg, list[i].value);
}

void CImageSensorOV9762::PowerOn() { PowerUp(rails); }
void CImageSensorOV9762::PowerOff() { PowerDown(rails); }

int CImageSensorOV9762::Reset() {
  W8(0x0103, 1);
  streaming = 0;
  return 0;
}

int CImageSensorOV9762::Standby(bool enter) {
  if (enter) {
    W8(0x0100, 0);
    W8(0x3014, 0x0D);
  } else {
    W8(0x3014, 0x05);
    W8(0x0100, 1);
  }
  streaming = 0;
  return 0;
}

int CImageSensorOV9762::StreamingStart() {
  KS_delay(0, 6);
  W8(0x0100, 1);
  streaming = 1;
  return 0;
}

int CImageSensorOV9762::StreamingStop() {
  W8(0x0100, 0);
  streaming = 0;
  return 0;
}

sCImageSensorConfig const* CImageSensorOV9762::ConfigGet(u32 index) {
  return index < kConfigs ? &tables->configs[index] : nullptr;
}

void CImageSensorOV9762::ConfigUpdate(u32 index) { TakeConfig(index); }

int CImageSensorOV9762::ConfigSet(u32 index) {
  // An index outside the table cannot be applied: refused rather than a
  // half-programmed mode.
  if (index >= kConfigs) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return 1;
  }
  ConfigUpdate(index);
  InitSettingsSet(tables->configs[index].initSettings);
  OutputSizeSet(tables->configs[index].width, tables->configs[index].height);
  return 0;
}

int CImageSensorOV9762::InitSettingsSet(u32 index) {
  W8(0x0103, 1);
  KS_delay(0, 25);
  streaming = 0;
  lastGain = kNoGain;
  Send(kCommon, sizeof kCommon / sizeof kCommon[0]);
  if (index < kConfigs)
    Send(kModes[index].list, kModes[index].count);
  else
    Send(kCommon, sizeof kCommon / sizeof kCommon[0]);
  u8 const* b = memory;
  if (b != nullptr && b[0x3F9] != 0) {
    W8(0x4D07, 0x04);
  } else {
    static sRegByte const kTemperature[] = {{0x4D00, 0x04}, {0x4D01, 0x50}, {0x4D02, 0xFE}, {0x4D03, 0x05},
                                            {0x4D04, 0x70}, {0x4D05, 0xA2}, {0x4D07, 0x00}};
    Send(kTemperature, sizeof kTemperature / sizeof kTemperature[0]);
  }
  u8 blc = b != nullptr ? b[0x3FA] : 0;
  W8(0x4006, blc != 0 ? blc : 0x40);
  Send(tables->list, 4);
  sMipiFreq const& m = tables->mipi[linkFrequencyIndex < tables->mipiCount ? linkFrequencyIndex : 0];
  W8(0x30B3, m.reg30B3);
  W8(0x30B4, m.reg30B4);
  return 0;
}

void CImageSensorOV9762::OutputSizeSet(u16 width, u16 height) {
  W16(0x034C, width);
  W16(0x034E, height);
}

void CImageSensorOV9762::StartPositionSet(u16 x, u16 y) {
  W16(0x0344, x);
  W16(0x0346, y);
}

// Exposure register value: whole lines in bits 4 and up, bounded by the
// frame less the margin (unsigned, as the sensor compares) and by `cap`.
u32 CImageSensorOV9762::ExposureValue(u32 clocks, u32 frameLines, u32 cap) const {
  u32 lines = lineLength != 0 ? clocks / lineLength : 0;
  u32 limit = frameLines - kExposureMargin;
  if (lines > limit) lines = limit;
  if (lines > cap / 16u) return cap;
  return lines != 0 ? lines * 16u : 16u;
}

int CImageSensorOV9762::ExposureUpdate(u32 clocks) {
  Q(0x3500, ExposureValue(clocks, frameLength, 0x3FFF0), 3);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

// A frame no longer than the exposure margin leaves no exposure bound (and
// a frame of 0 lines stalls the timing): refused, as is one the 16-bit
// register cannot hold.
bool CImageSensorOV9762::FrameLengthRefused(u32 lines) {
  if (lines > kExposureMargin && lines <= 0xFFFF) return false;
  LUMO_ERR("%s: frame length %u refused\n", name, lines);
  return true;
}

int CImageSensorOV9762::ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) {
  if (!streaming) return 0;
  if (FrameLengthRefused(totalLines)) return 1;
  u32 f = totalLines & ~1u;
  Q(0x0340, f, 2);
  Q(0x3500, ExposureValue(exposure, totalLines, 0x3FFE0), 3);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) frameLength = f;
  return rc;
}

int CImageSensorOV9762::TotalVSizeSet(u32 lines) {
  if (FrameLengthRefused(lines)) return 1;
  u32 f = lines & ~1u;
  Q(0x0340, f, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) frameLength = f;
  return rc;
}

int CImageSensorOV9762::FrameRateSet(u16 rateQ8) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c == nullptr) return 0;
  u32 fps = RateClamp(c, rateQ8);
  frameLength = u32(LinesForRate(c->mainClock, c->lineLength, fps));
  W16(0x0340, u16(frameLength));
  return int(fps);
}

int CImageSensorOV9762::AnalogGainUpdate(u16 gain) {
  if (gain == lastGain) return 0;
  Q(0x350B, GainSearch(gain, nullptr), 1);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
  if (rc != 0) return rc;
  // The black-level loop restarts at the new gain.
  Q(0x4003, 0x82, 1);
  Q(0x4003, 0x02, 1);
  rc = currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
  lastGain = gain;
  return rc;
}

int CImageSensorOV9762::MipiFreqConfigSet(u16 index) {
  if (index >= tables->mipiCount) return 1;
  int rc = 0;
  if (streaming && index != linkFrequencyIndex) {
    sMipiFreq const& m = tables->mipi[index];
    W8(0x4807, 3);
    W8(0x301C, 0xF0);
    W8(0x3208, 0x00);
    W8(0x30B3, m.reg30B3);
    W8(0x30B4, m.reg30B4);
    W8(0x3208, 0x10);
    W8(0x3208, 0xA0);
    rc = currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  }
  linkFrequencyIndex = index;
  return rc;
}

u32 CImageSensorOV9762::MipiFreqGet(u16 index) { return index < tables->mipiCount ? tables->mipi[index].hz : 0; }

u32 CImageSensorOV9762::PixFreqGet() {
  if (platform == 17 || platform == 132) return 59693878;
  if (platform == 44 || platform == 45) return 60000000;
  return 65816327;
}

int CImageSensorOV9762::InverseBinningGainFactorSet(u16 factor) {
  u8 value = 0x84;
  binningFactor = 1;
  if (factor == 0x100) {
    inverseBinningGain = 0x100;
  } else if (factor == 0x80) {
    inverseBinningGain = 0x200;
    binningFactor = 2;
    value = 0x80;
  }
  Q(0x3660, value, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorOV9762::SetBinningMode(u32 kind) {
  if (kind != 1 && kind != 2) return 1;
  Q(0x3660, kind == 1 ? 0x84 : 0x80, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorOV9762::BinningModeSupportGet(u32* modes) {
  if (modes != nullptr) *modes = Bins(ConfigGet(u32(currentConfig))) ? 3 : 0;
  return 0;
}

int CImageSensorOV9762::ConfigBinningModeGet(u32 config) { return Bins(ConfigGet(config)) ? 2 : 0; }

void CImageSensorOV9762::TestPatternSet(u32 pattern, bool enable) {
  static u8 const kPatterns[kTestPatterns] = {0x80, 0x84, 0x88, 0x8C, 0x82, 0x92};
  Q(0x5A80, enable && pattern < kTestPatterns ? kPatterns[pattern] : 0, 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

u32 CImageSensorOV9762::LatchPointLineCountGet(u32 kind) const {
  static u32 const kLines[5] = {0, 11, 11, 19, 11};
  return kind < 5 ? kLines[kind] : 0;
}

void CImageSensorOV9762::GetBasicModuleInfo(bool* first, bool* second, u32* kind) {
  if (first != nullptr) *first = false;
  if (second != nullptr) *second = platform == 132;
  if (kind != nullptr) *kind = 0;
}

int CImageSensorOV9762::InfoGet(sCImageSensorInfo* info) {
  if (info == nullptr) return 1;
  if (moduleInfo != nullptr)
    for (u32 i = 0; i < sizeof serial; ++i) moduleInfo->moduleSerialNumString[i] = serial[i];
  return InfoFill(info, {400000, kTestPatterns, 2, 0xF7B, 200000, 0x034C, 0, 0});
}

u32 CImageSensorOV9762::ContextSwitchConfigGet(u32 config) {
  if (config == 0) return 5;
  if (config == 5) return 0;
  return 0xFFFF;
}

u32 CImageSensorOV9762::IsContextSwitchRequired(u32 requested, u32* config) {
  u32 const from = u32(currentConfig);
  bool const binned = (from == 0 && requested == 1) || (from == 5 && requested == 0);
  if (config != nullptr) *config = requested;
  return binned ? from : 0xFFFFu;
}

// The sensor holds both register groups: only the driver's timing follows.
void CImageSensorOV9762::ContextSwitch(u32 config) {
  u32 partner = ContextSwitchConfigGet(config);
  if (partner == 0xFFFF) {
    LUMO_ERR("%s: configuration %u has no context partner\n", name, config);
    return;
  }
  ConfigUpdate(partner);
}

void CImageSensorOV9762::ContextSwitchStreamingSuspend() {
  contextFlag ^= 1;
  W8(0x3208, u8(0xE0 | contextFlag));
}

void CImageSensorOV9762::ContextSwitchStreamingResume() { W8(0x0100, 1); }

float CImageSensorOV9762::SensorTemperatureReadGet() {
  if (streaming || temperatureReadEnable) {
    u8 reg[2] = {0x4D, 0x0B};
    u8 b = 0;
    if (currentBus->Read(kAddress, reg, 2, &b, 1, kWait) == 0) temperature = i16((b & 0x80) ? 0 : b);
    W8(0x4D0B, 0x80);
  }
  return float(temperature);
}

int CImageSensorOV9762::NVMDataLoadFromSensor(u32 start, u32 length) {
  if (IsExternalNVMDataLoaded() || memory == nullptr) return 0;
  u8 reg[2] = {0x01, 0x00};
  u8 mode = 0;
  currentBus->Read(kAddress, reg, 2, &mode, 1, kWait);
  if (mode == 0) {
    W8(0x0100, 1);
    KS_delay(0, 4);
  }
  // Reads stay inside the module-memory copy whatever range is asked.
  u32 end = start + length;
  if (end > kModuleMemory || end < start) end = kModuleMemory;
  u32 bank = 0xFFFFFFFFu;
  u16 at = 0;
  for (u32 p = start; p < end; ++p) {
    if (p / 16 != bank) {
      bank = p / 16;
      W8(0x3D84, u8(0xC0 | bank));
      W8(0x3D81, 1);
      at = u16(0x3D00 + p % 16);
    }
    u8 sub[2] = {u8(at >> 8), u8(at)};
    currentBus->Read(kAddress, sub, 2, memory + p, 1, kWait);
    ++at;
  }
  if (mode == 0) W8(0x0100, 0);
  nvmLoaded = 1;
  return 0;
}

// Colour calibration by the module-memory version byte.
void CImageSensorOV9762::Calibration(sCImageSensorModuleInfo* m) const {
  u8 const* b = memory;
  auto zeros = [m] {
    for (u16& v : m->colorCal1) v = 0;
    m->colorCalMode = 1;
  };
  if (b[0] < 2) {
    u8 const* g = b + (b[0x1F] > 15 ? 0x28 : 0x20);
    u16 v[4];
    for (u32 k = 0; k < 4; ++k) {
      u32 w = u32(g[2 * k]) | u32(g[2 * k + 1]) << 8;
      v[k] = u16(b[0x11] == 0x1F ? w >> 1 : w << 3);
    }
    u32 t = b[0x1F] & 15;
    if (t == 1 || t == 0) {
      u16* out = t == 1 ? m->colorCal1 : m->colorCal0;
      for (u32 k = 0; k < 4; ++k) out[k] = v[k];
      m->colorCalMode = u8(t);
    } else {
      zeros();
    }
    return;
  }
  u32 high = b[0x20] >> 4;
  if (high != 0 && high != 15) {
    zeros();
    return;
  }
  u8 const* c = b + (high == 0 ? 0x21 : 0x28);
  u8 check = b[high == 0 ? 0x27 : 0x2F];
  u16 r[4] = {u16((c[0] * 16 + c[4] / 16) * 8), u16((c[1] * 16 + (c[4] & 15)) * 8), u16((c[2] * 16 + c[5] / 16) * 8),
              u16((c[3] * 16 + (c[5] & 15)) * 8)};
  if (b[0] == 2) {
    u8 sum = 0;
    for (u32 k = 0; k < 6; ++k) sum = u8(sum + c[k]);
    u32 low = b[0x20] & 15;
    if (check == u8(-sum) && (low == 0 || low == 1)) {
      u16* out = low == 1 ? m->colorCal1 : m->colorCal0;
      for (u32 k = 0; k < 4; ++k) out[k] = r[k];
      m->colorCalMode = u8(low);
    } else {
      zeros();
    }
    return;
  }
  auto nibbles = [](u8 x) { return u32(x >> 4) + (x & 15); };
  m->colorCalMode = 1;
  bool first = (check >> 4) == (u32(-(nibbles(c[0]) + nibbles(c[1]) + nibbles(c[4]))) & 15);
  bool second = (check & 15) == (u32(-(nibbles(c[2]) + nibbles(c[3]) + nibbles(c[5]))) & 15);
  m->colorCal1[0] = first ? r[0] : 0;
  m->colorCal1[1] = first ? r[1] : 0;
  m->colorCal1[2] = second ? r[2] : 0;
  m->colorCal1[3] = second ? r[3] : 0;
}

int CImageSensorOV9762::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  if (m == nullptr || memory == nullptr) return 1;
  NVMDataLoadFromSensor(0, kModuleRead);
  u8 const* b = memory;
  for (u32 i = 0; i < 4; ++i) m->moduleIdBytes[i] = 0;
  m->moduleIdBytes[4] = b[0x18];
  m->moduleIdBytes[5] = b[0x17];
  m->moduleIdBytes[6] = b[0x16];
  m->moduleIdBytes[7] = b[0x15];
  m->moduleYear = b[0x12] & 15;
  m->moduleWorkWeek = b[0x13] & 63;
  m->moduleDayofWeek = b[0x14] & 7;
  m->moduleIntegrator = b[2];
  m->lensPresent = 1;
  m->lensId = b[3];
  m->irFilterId = b[4];
  m->ledPresent = platform == 132 ? 1 : 0;
  m->moduleBuild = b[0x10];
  m->sensorVersion = b[6];
  Calibration(m);
  SerialNumberBuild();
  LoadDefectTable(b + 0x326, b + 0x3BE);
  return 0;
}

int CImageSensorOV9762::SerialNumberBuild() {
  u8 const* b = memory;
  char t[18] = {};
  int rc = 0;
  auto put = [&t](u32 at, char const* s) {
    for (u32 i = 0; s[i] != 0; ++i) t[at + i] = s[i];
  };
  bool known = b[2] == 'a' || b[2] == 'Q' || b[2] == 'A';
  bool listed = b[16] == 16 || b[16] == 32 || b[16] == 33 || b[16] == 37;
  u32 lens = b[4] & 15;
  if (b[2] == 'a') {
    put(0, "DNM");
    if (b[1] == '!')
      put(12, lens == 0 ? "CQN" : lens == 8 ? "LKF" : "");
    else if (b[1] == '"')
      put(12, listed ? "9V8" : "NQW");
    else
      put(12, "52P");
  } else if (b[2] == 'Q') {
    put(0, "F0W");
    if (b[1] == '"')
      put(12, listed ? "9V9" : "NQY");
    else if (lens == 0 || lens == 8)
      put(12, lens == 0 ? "CQP" : "LKG");
    else
      rc = 1;
  } else if (b[2] == 'A') {
    put(0, "DN3");
    put(12, "7YP");
  }
  if (known) {
    t[3] = kAlphabet[b[0x12] & 15];
    t[4] = kAlphabet[(b[0x13] & 63) / 10];
    t[5] = kAlphabet[(b[0x13] & 63) % 10];
    t[6] = kAlphabet[b[0x14] & 15];
    Base34Digits(u32(b[0x17]) << 16 | u32(b[0x16]) << 8 | b[0x15], 4, t + 7);
    t[11] = 'F';
    if (b[2] == 'A')
      t[15] = char('0' + ((b[17] + (b[1] != '!' ? 2 : 0)) & 15));
    else
      t[15] = char('0' + b[17] % 10);
  }
  // The text ends at its first empty character; the check character follows.
  u32 n = 0;
  while (n < 16 && t[n] != 0) ++n;
  char check = '0';
  if (!Base34CheckCharacter(t, n, &check)) rc = 1;
  for (u32 i = 0; i < n; ++i) serial[i] = t[i];
  serial[n] = check;
  for (u32 i = n + 1; i < sizeof serial; ++i) serial[i] = 0;
  return rc;
}

void CImageSensorOV9762::LoadDefectTable(u8 const* block1, u8 const* block2) {
  defectCount = 0;
  struct Block {
    u8 const* p;
    u32 entries;
    bool second;
  } const blocks[2] = {{block1, 46, false}, {block2, 16, true}};
  for (auto const& k : blocks) {
    if (k.p == nullptr) continue;
    for (u32 i = 0; i < k.entries; ++i) {
      u8 const* e = k.p + 3 * i;
      u32 a, c;
      if (!k.second) {
        a = u32(e[1]) * 16 + (e[2] & 15);
        c = u32(e[0]) * 16 + e[2] / 16;
      } else {
        a = u32(e[0] & 31) * 64 + e[1] / 4;
        c = u32(e[1] & 3) * 256 + e[2];
      }
      if (a < 13 || a >= 1389 || c < 12 || c >= 972) continue;
      DefectAdd(defects, &defectCount, kMaxDefects, u16(c - 12), u16(1388 - a));
    }
  }
  DefectsSort(defects, defectCount);
}

int CImageSensorOV9762::StaticDefectTableGet(u32 config, u32* info, u32* count, void* data) {
  CDefectTableWriter table(packed, info, count, data);
  sCImageSensorConfig const* c = ConfigGet(config);
  if (c == nullptr || Bins(c)) return 0;
  for (u32 i = 0; i < defectCount; ++i) {
    int row = int(defects[2 * i]) - c->yOffset, col = int(defects[2 * i + 1]) - c->xOffset;
    if (row < 0 || row >= c->height || col < 0 || col >= c->width) continue;
    table.Add(u32(row), u32(col));
  }
  table.Finish();
  return 0;
}

int CImageSensorOV9762::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) {
  if (nx != nullptr) *nx = 13;
  if (ny != nullptr) *ny = 9;
  if (bytes != nullptr) *bytes = kLscBytes;
  return 0;
}

// Copies the module's shading table (at most `size` bytes of it) and answers
// 1 when it is valid: both flags of byte 0x31 set and the check byte the
// two's complement of the 8-bit sum of the table (and, before version 2, of
// its two header bytes).
u32 CImageSensorOV9762::PerModuleLSCGet(u16* table, u32 size) {
  if (memory == nullptr) return 0;
  u8 const* b = memory;
  u8 sum = 0;
  for (u32 i = 0; i < kLscBytes; ++i) sum = u8(sum + b[0x34 + i]);
  if (b[0] < 2) sum = u8(sum + b[0x32] + b[0x33]);
  if (table != nullptr) {
    u32 n = size < kLscBytes ? size : u32(kLscBytes);
    u8* out = reinterpret_cast<u8*>(table);
    for (u32 i = 0; i < n; ++i) out[i] = b[0x34 + i];
  }
  return (b[0x31] & 3) == 3 && b[0x208] == u8(-sum) ? 1 : 0;
}
