/*
 * Drives an image sensor over I2C: probes it, loads one of five modes, then adjusts exposure,
 * gain, frame length and link frequency while it runs. ConfigSet resets the sensor and writes
 * common registers, mode values and link settings in that order, later writes replacing earlier
 * ones. Running updates are queued with Q and released by a Trigger on the bus. ModuleInfoGet
 * copies the module's memory and decodes from it the serial number, the defect list and the flag
 * that sets the exposure limit, so the methods using these depend on it having run.
 */
#include "lumo/rtxc/CEnvironment.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"

#include "common/misc/IspUtilities.h"
#include "bases/CPowerSupply.h"
#include "bases/CStrobeDriver.h"
#include "drivers/I2C/CSMBusController.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kWait = CSMBusController::kForever;
// Line number of a rail that the board does not have, tested before the delays that belong to that
// rail.
constexpr u16 kAbsent = 0xFFFF;

struct sRegByte {
  u16 reg;
  u8 value;
};

// Sent strictly in order. Register 0x30EB appears several times with different values as a
// sequence, so the table must not be sorted or stripped of duplicates. Registers 0x0305, 0x030C
// and 0x030D are written again later from kMipiTable.
sRegByte const kCommon[] = {
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x30EB, 0x05}, {0x30EB, 0x09}, {0x0114, 0x03},
    {0x0128, 0x00}, {0x012A, 0x0C}, {0x012B, 0x00}, {0x0157, 0x00}, {0x0162, 0x0D}, {0x0164, 0x00}, {0x0170, 0x01},
    {0x0171, 0x01}, {0x018C, 0x0A}, {0x018D, 0x0A}, {0x0301, 0x05}, {0x0303, 0x01}, {0x0304, 0x02}, {0x0305, 0x02},
    {0x0306, 0x00}, {0x0307, 0x75}, {0x0309, 0x0A}, {0x030B, 0x01}, {0x030C, 0x00}, {0x030D, 0x98}, {0x4767, 0x0F},
    {0x4750, 0x14}, {0x47B4, 0x14}, {0x4540, 0x00}, {0x5E54, 0x00},
};

// Per configuration: registers in list order; 0x0164 (its high byte) only in
// configuration 4.
u16 const kModeRegs[] = {0x015A, 0x015B, 0x0160, 0x0161, 0x0163, 0x0164, 0x0165, 0x0166, 0x0167, 0x0168,
                         0x0169, 0x016A, 0x016B, 0x016C, 0x016D, 0x016E, 0x016F, 0x0174, 0x0175, 0xD01F};
constexpr u32 kModeRegCount = sizeof kModeRegs / sizeof kModeRegs[0];
// Signed 16-bit so that -1 can mean "do not write", as every byte value is a valid setting.
// Columns match kModeRegs: in the last row 0x05, 0x00 and 0x02, 0xD0 land in 0x016C to 0x016F and
// give 1280 by 720.
i16 const kModeValues[5][kModeRegCount] = {
    {0x0A, 0xA0, 0x0A, 0xA0, 0x78, -1,   0x04, 0x0C, 0xC3, 0x00,
     0x04, 0x09, 0x9B, 0x0C, 0xC0, 0x09, 0x98, 0x00, 0x00, 0x10},
    {0x0A, 0xA0, 0x0A, 0xA0, 0x78, -1,   0x04, 0x0C, 0xCB, 0x01,
     0x36, 0x08, 0x69, 0x0C, 0xC8, 0x07, 0x34, 0x00, 0x00, 0x10},
    {0x02, 0x80, 0x02, 0x90, 0xF0, -1,   0x04, 0x0C, 0xCB, 0x01,
     0x30, 0x08, 0x67, 0x06, 0x64, 0x03, 0x9C, 0x03, 0x03, 0xAF},
    {0x0A, 0x32, 0x0A, 0x42, 0xF0, -1,   0x04, 0x0C, 0xCB, 0x00,
     0x00, 0x09, 0x97, 0x06, 0x64, 0x04, 0xCC, 0x03, 0x03, 0xAF},
    {0x0A, 0xA0, 0x0A, 0xA0, 0x78, 0x03, 0xE4, 0x08, 0xEB, 0x03,
     0x64, 0x06, 0x3B, 0x05, 0x00, 0x02, 0xD0, 0x00, 0x00, 0x10},
};

// Tied to row positions 2 and 3 of the configuration tables; moving a row means changing this test
// and the one in InitSettingsSet.
bool Binned(i16 config) { return config == 2 || config == 3; }

}  // namespace

// While this is 0, MipiPlatform is false and MipiFreqGet answers 0.
u32 CImageSensorIMX229::platformId = 0;

sCImageSensorConfig const CImageSensorIMX229::kConfigTable[kConfigs] = {
    {0x229, 3264, 2456, 0, 0, 0x100, 7672, 319, 3448, 2717, 280800000, 0, 64, 5, 1, 0, 0, 0x528, 1},
    {0x229, 3264, 1844, 0, 0, 0x100, 7672, 319, 3448, 2717, 280800000, 1, 64, 5, 1, 0, 306, 0x528, 1},
    {0x229, 1632, 924, 1, 1, 0x100, 30689, 615, 1784, 1314, 280800000, 2, 64, 5, 1, 0, 302, 0x528, 1},
    {0x229, 1632, 1228, 1, 1, 0x100, 15352, 615, 1784, 2626, 280800000, 3, 64, 5, 1, 0, 0, 0x528, 1},
    {0x229, 1280, 720, 0, 0, 0x100, 7672, 319, 3448, 2717, 280800000, 4, 64, 5, 1, 992, 868, 0x528, 1},
};

// Not sorted by frequency. Entry 0 is the one selected at construction and the fallback for an
// index out of range, so its position matters.
CImageSensorIMX229::sMipiFreq const CImageSensorIMX229::kMipiTable[kMipiEntries] = {
    {2, 0, 145, 0x10, 0xAF, 0, 870000000}, {2, 0, 143, 0x10, 0xAF, 0, 858000000}, {2, 0, 141, 0x10, 0xAF, 0, 846000000},
    {2, 0, 136, 0x10, 0xAF, 0, 816000000}, {2, 0, 134, 0x96, 0xAF, 0, 786000000}, {2, 0, 130, 0x96, 0xAF, 0, 780000000},
    {2, 0, 121, 0x10, 0xAF, 0, 726000000}, {2, 0, 122, 0x10, 0xAF, 0, 732000000}, {2, 0, 132, 0x96, 0xAF, 0, 792000000},
};

bool CImageSensorIMX229::MipiPlatform() {
  return platformId == 44 || platformId == 45 || (platformId >= 180 && platformId <= 183);
}

// Rail lines: the fields the rail tokens 0xAA550001, 0xAA550002 and
// 0xAA550009 fill; absent lines are skipped, their delays kept as the
// sequence gives them.

void CImageSensorIMX229::PowerUp(sPowerRailInfo const& r) {
  u16 const a = CPowerSupply::RailLineGet(r, 0xAA550001u), b = CPowerSupply::RailLineGet(r, 0xAA550002u),
            c = CPowerSupply::RailLineGet(r, 0xAA550009u);
  PowerLine(a, true);
  // The wait separates the first line from the second and is dropped together with an absent
  // second line.
  if (b != kAbsent) {
    KS_delay(0, 2);
    PowerLine(b, true);
  }
  PowerLine(c, true);
  // Waited even if lines are absent, so that the sensor has settled before the first bus access
  // that follows.
  KS_delay(0, 6);
}

void CImageSensorIMX229::PowerDown(sPowerRailInfo const& r) {
  u16 const a = CPowerSupply::RailLineGet(r, 0xAA550001u), b = CPowerSupply::RailLineGet(r, 0xAA550002u),
            c = CPowerSupply::RailLineGet(r, 0xAA550009u);
  // Lines fall in the reverse of the power-up order: third, second, first.
  if (c != kAbsent) {
    PowerLine(c, false);
    KS_delay(0, 2);
  }
  if (b != kAbsent) {
    PowerLine(b, false);
    KS_delay(0, 2);
  }
  PowerLine(a, false);
  KS_delay(0, 2);
}

// Answers null for a missing bus, a failed read or a foreign chip id, and switches the rails off
// again in the last two cases. On success the sensor stays powered and the new object receives the
// rails, so PowerOn and PowerOff can drive the same lines.
CImageSensor* CImageSensorIMX229::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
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
  if (!ProbeRead(bus, kAddress, 0x0000, id, 2)) {
    if (railed) PowerDown(rails);
    return nullptr;
  }
  // The upper half of the first byte is ignored, so 0x02 0x29 and 0x12 0x29 are both accepted.
  if ((id[0] & 0x0F) != 0x02 || id[1] != 0x29) {
    ChipIdRefused(name, "IMX229", id, 2);
    if (railed) PowerDown(rails);
    return nullptr;
  }
  auto* s = new CImageSensorIMX229(name, parent, bus, module);
  s->PowerRailUpdate(&rails);
  return s;
}

CImageSensorIMX229::CImageSensorIMX229(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false),
      bank(0),
      lastExposureLines(0),
      exposureLimitFlag(0),
      memory(nullptr),
      serial{},
      defects{},
      defectCount(0),
      packedRaw(nullptr),
      packed(nullptr) {
  configCount = kConfigs;
  testPatternCount = kTestPatterns;
  linkFrequencyCount = kMipiEntries;
  linkFrequencyIndex = 0;
  pixelFrequencyCount = 1;
  lineLength = 3448;
  frameLength = 2720;
  requestedHdrRatio = activeHdrRatio = 0x400;
  // Other methods test this buffer for null before reading it, so a failed allocation costs the
  // module data but not the sensor.
  memory = ModuleMemoryCreate(kModuleMemory);
}

CImageSensorIMX229::~CImageSensorIMX229() {
  if (memory != nullptr) _lumoFree(memory);
  // Only packedRaw is freed; packed was obtained together with it from DefectBufferCreate and is
  // not released separately.
  if (packedRaw != nullptr) _lumoFree(packedRaw);
  nvmData = nullptr;
}


void CImageSensorIMX229::PowerOn() { PowerUp(rails); }
void CImageSensorIMX229::PowerOff() { PowerDown(rails); }

int CImageSensorIMX229::Reset() {
  W8(0x0103, 1);
  streaming = 0;
  return 0;
}

int CImageSensorIMX229::Standby(bool) { return StreamingStop(); }

int CImageSensorIMX229::StreamingStart() {
  streaming = 1;
  W8(0x0100, 1);
  return 0;
}

// The argument-free stop also serves Standby, which ignores its own flag.
int CImageSensorIMX229::StreamingStop() {
  W8(0x0100, 0);
  streaming = 0;
  return 0;
}

sCImageSensorConfig const* CImageSensorIMX229::ConfigGet(u32 index) {
  return index < kConfigs ? &kConfigTable[index] : nullptr;
}

void CImageSensorIMX229::ConfigUpdate(u32 index) {
  sCImageSensorConfig const* c = TakeConfig(index);
  if (c == nullptr) return;
  // The divisor packs two factors, one per byte: 0x0528 gives 5 and 40, so 2400000000 / 5 / 40 =
  // 12 MHz. A zero factor yields an input clock of 0 instead of a division by zero.
  u32 a = (c->clockDivisor >> 8) & 0xFF, b = c->clockDivisor & 0xFF;
  inputClock = a != 0 && b != 0 ? 2400000000u / a / b : 0;
}

int CImageSensorIMX229::ConfigSet(u32 index) {
  // An index outside the table cannot be applied; refuse it rather than
  // program a half mode.
  if (index >= kConfigs) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return 1;
  }
  ConfigUpdate(index);
  InitSettingsSet(kConfigTable[index].initSettings);
  // Comes last, since InitSettingsSet resets the sensor and writes the mode's own size registers.
  OutputSizeSet(kConfigTable[index].width, kConfigTable[index].height);
  return 0;
}

int CImageSensorIMX229::InitSettingsSet(u32 index) {
  // Streaming is stopped before the software reset, and the flag follows, so later calls that test
  // it see a stopped sensor.
  W8(0x0100, 0);
  W8(0x0103, 1);
  streaming = 0;
  KS_delay(0, 2);
  W8(0x30EB, 0x05);
  KS_delay(0, 20);
  W8(0x30EB, 0x0C);
  KS_delay(0, 2);
  for (auto const& r : kCommon) W8(r.reg, r.value);
  u32 cfgId = memory != nullptr ? u32(memory[0x10]) * 256u + memory[0x11] : 0;
  CLogger::Print("AZ Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", cfgId, 1, 1, 0, int(index));
  // An index outside the table skips just the mode values, while the remaining registers are still
  // written. ConfigSet refuses such an index before getting here.
  if (index < kConfigs)
    for (u32 k = 0; k < kModeRegCount; ++k)
      if (kModeValues[index][k] >= 0) W8(kModeRegs[k], u8(kModeValues[index][k]));
  mainClock = 280800000u;
  W8(0x0172, 3);
  sMipiFreq const& m = kMipiTable[linkFrequencyIndex < kMipiEntries ? linkFrequencyIndex : 0];
  // These link settings must follow both tables, because they replace the values those tables gave
  // 0x0305, 0x030C and 0xD01F.
  W8(0x0305, m.pll0305);
  W16(0x030C, m.pll030C);
  W8(0xD01F, (index == 2 || index == 3) ? m.d01fBinned : m.d01f);
  W8(0x50C3, 7);
  W8(0x50C2, 7);
  W8(0x50C0, 1);
  W8(0x50C1, 1);
  // The same pair of values that AnalogGainUpdate selects for gain codes up to 192.
  Q(0x49A8, 0x00B100B3u, 4);
  Q(0x49AC, 0x00FF0000u, 4);
  W8(0x0123, 0x5F);
  bank = 0;
  return 0;
}

// Writes the size twice, at the base registers and 0x100 above them, so that both register sets
// agree.
void CImageSensorIMX229::OutputSizeSet(u16 width, u16 height) {
  W16(0x016C, width);
  W16(0x026C, width);
  W16(0x016E, height);
  W16(0x026E, height);
}

void CImageSensorIMX229::StartPositionSet(u16 x, u16 y) {
  W16(0x0164, x);
  W16(0x0264, x);
  W16(0x0168, y);
  W16(0x0268, y);
}

// Longest exposure, in lines, for a frame. With the flag clear it is the frame less 8 (2720 gives
// 2712); with it set, the frame less 1 (2719), or in configurations 2 and 3 half the frame less 4
// (1314 gives 653). Each case stops at 0, because the unsigned subtraction would otherwise wrap.
u32 CImageSensorIMX229::ExposureLimit(u32 frameLines) const {
  if (!exposureLimitFlag) return frameLines > 8 ? frameLines - 8 : 0;
  if (Binned(currentConfig)) return frameLines / 2 > 4 ? frameLines / 2 - 4 : 0;
  return frameLines > 1 ? frameLines - 1 : 0;
}

u16 CImageSensorIMX229::FrameLengthRegisterValue(u32 frameLines) const {
  u32 v = Binned(currentConfig) ? frameLines / 2 : frameLines;
  // Clamped before the lowest bit is cleared, so the register value is even and at most 0xFFFE. In
  // configuration 2 a frame of 1314 lines becomes 657 and then 656, which is the 0x0290 of the
  // mode table.
  if (v > 0xFFFF) v = 0xFFFF;
  return u16(v & ~1u);
}

// In configurations 2 and 3 the frame-length register holds half the frame
// length while the coarse integration counts the configuration's lines: a
// limit computed on the register's half is doubled back to those lines, or
// the exposure could never pass half the frame.
u32 CImageSensorIMX229::CoarseLimit(u32 frameLines) const {
  u32 limit = ExposureLimit(frameLines);
  return exposureLimitFlag && Binned(currentConfig) ? limit * 2 : limit;
}

// Distance between frame length and longest exposure: with the flag set in configuration 2, 1314
// lines allow 653 * 2 = 1306 and the margin is 8.
u16 CImageSensorIMX229::ExposureMarginLinesGet() {
  u32 const limit = CoarseLimit(frameLength);
  return u16(frameLength > limit ? frameLength - limit : 0);
}

int CImageSensorIMX229::ExposureUpdate(u32 clocks) {
  u32 lines = lineLength != 0 ? clocks / lineLength : 0;
  u32 limit = CoarseLimit(frameLength);
  if (lines > limit) lines = limit;
  // The minimum is applied after the limit and therefore wins if a very short frame puts the limit
  // below it. A line length of 0 also ends up here, with kMinLines.
  if (lines < kMinLines) lines = kMinLines;
  lastExposureLines = lines;
  Q(u16(0x015A + BankOffset()), lines, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

// Changes exposure and frame length with a single trigger. While the sensor is not streaming it
// does nothing and still reports 0.
int CImageSensorIMX229::ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) {
  if (!streaming) return 0;
  // A frame of no lines would stall the sensor's timing: refused.
  if (totalLines == 0) {
    LUMO_ERR("%s: frame length 0 refused\n", name);
    return 1;
  }
  u32 lines = lineLength != 0 ? exposure / lineLength : 0;
  // The limit comes from the new frame length, not the stored one; otherwise lengthening the frame
  // would not allow the longer exposure that goes with it.
  u32 limit = CoarseLimit(totalLines);
  if (lines > limit) lines = limit;
  if (lines < kMinLines) lines = kMinLines;
  Q(u16(0x015A + BankOffset()), lines, 2);
  Q(u16(0x0160 + BankOffset()), FrameLengthRegisterValue(totalLines), 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  // The stored values change only after a successful trigger, so they keep describing what the
  // sensor was last given.
  if (rc == 0) {
    frameLength = totalLines;
    lastExposureLines = lines;
  }
  return rc;
}

int CImageSensorIMX229::TotalVSizeSet(u32 lines) {
  if (lines == 0) {
    LUMO_ERR("%s: frame length 0 refused\n", name);
    return 1;
  }
  Q(u16(0x0160 + BankOffset()), FrameLengthRegisterValue(lines), 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  // Keeps the full line count, not the halved register value; the limits above start from full
  // lines.
  if (rc == 0) frameLength = lines;
  return rc;
}

int CImageSensorIMX229::FrameRateSet(u16 rateQ8) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  // The cast turns a negative configuration number into a large index, so having no valid
  // configuration ends here with a rate of 0.
  if (c == nullptr) return 0;
  u32 fps = RateClamp(c, rateQ8);
  frameLength = u32(LinesForRate(c->mainClock, c->lineLength, fps));
  W16(u16(0x0160 + BankOffset()), FrameLengthRegisterValue(frameLength));
  return int(fps);
}

// Gain is in 1/256 steps and the sensor applies 256 / (256 - code). A request of 512 gives 65536 /
// 512 = 128 and code 128. Requests below 256 count as 256, which gives code 0.
u16 CImageSensorIMX229::SensorAnalogGainQuery(u16 gain) {
  u32 g = gain < 256 ? 256u : gain;
  u32 code = 256u - 65536u / g;
  if (code > 223) code = kMaxGainCode;
  u32 actual = 65536u / (256u - code);
  // Integer division can round the code up past the request, so it steps back by one: 1000 gives
  // 65 and code 191, which is really 1008; code 190 gives 992. Code 0 is excluded because it would
  // wrap.
  if (actual > g && code != 1 && code != 0) --code;
  return u16(code);
}

int CImageSensorIMX229::AnalogGainUpdate(u16 gain) {
  u32 code = SensorAnalogGainQuery(gain);
  Q(u16(0x0157 + BankOffset()), code, 1);
  // Code 192 is a gain of 4 (65536 / 64 = 1024). Above it the two 4-byte registers take another
  // pair of values, queued with the gain so that one trigger releases them together.
  if (code <= 192) {
    Q(0x49A8, 0x00B100B3u, 4);
    Q(0x49AC, 0x00FF0000u, 4);
  } else {
    Q(0x49A8, 0x000000FFu, 4);
    Q(0x49AC, 0x000000FFu, 4);
  }
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorIMX229::DigitalGainUpdate(u16 gain) {
  Q(u16(0x0158 + BankOffset()), gain, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

int CImageSensorIMX229::MipiFreqConfigSet(u16 index) {
  if (index >= kMipiEntries) return 1;
  linkFrequencyIndex = index;
  // While stopped, the choice is just stored; InitSettingsSet reads the index when the next mode
  // is loaded.
  if (!streaming) return 0;
  if (MipiPlatform()) {
    Q(0x030C, kMipiTable[index].pll030C, 2);
    Q(0xD01F, Binned(currentConfig) ? kMipiTable[index].d01fBinned : kMipiTable[index].d01f, 1);
  }
  Q(0x0314, 1, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

u32 CImageSensorIMX229::MipiFreqGet(u16 index) {
  if (!MipiPlatform() || index >= kMipiEntries) return 0;
  return kMipiTable[index].hz;
}

// Rounds a shutter time down to whole lines, with one line as the minimum: with 3448 clocks per
// line, 10000 becomes 6896.
u32 CImageSensorIMX229::SensorShutterValueQuery(u32 clocks) {
  if (clocks < lineLength) return lineLength;
  return lineLength != 0 ? clocks / lineLength * lineLength : clocks;
}

u32 CImageSensorIMX229::SensorExtraVBGet() {
  return lineLength != 0 ? u32(mainClock * 760u / 1000000u) / lineLength : 0;
}

// Shortest exposure in clocks, scaled by the requested ratio: 0x400 / 128 is 8 lines, or 27584
// clocks with a 3448-clock line. An unknown configuration gives 0.
u32 CImageSensorIMX229::MinEITGet(u32 config) {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c != nullptr ? u32(requestedHdrRatio / 128u) * c->lineLength : 0;
}

int CImageSensorIMX229::BinningModeSupportGet(u32* modes) {
  if (modes != nullptr) *modes = Binned(currentConfig) ? 4 : 0;
  return 0;
}

float CImageSensorIMX229::SensorTemperatureReadGet() {
  if (streaming || temperatureReadEnable) {
    u8 reg[2] = {0x01, 0x40};
    u8 b = 0;
    if (currentBus->Read(kAddress, reg, 2, &b, 1, kWait) == 0) {
      // The top bit is masked off. A zero code or a failed read keeps the previous temperature.
      u32 v = b & 0x7F;
      if (v != 0) {
        u32 t = v * 105u / 127u;
        // Raised to at least 10 before 10 is subtracted, so the unsigned result cannot wrap and
        // the lowest reading is 0. A code of 64 gives 52 and then 42.
        temperature = i16((t > 10 ? t : 10) - 10);
      }
    }
    // Written after the read, so each call returns what the register held before this write.
    W8(0x0140, 0x80);
  }
  return float(temperature);
}

// Copies sensor memory into the module buffer, and does nothing if external data is already loaded
// or there is no buffer. The writes to 0x30EB with their pauses come before the page reads and
// must keep their order.
int CImageSensorIMX229::NVMDataLoadFromSensor(u32 start, u32 length) {
  if (IsExternalNVMDataLoaded() || memory == nullptr) return 0;
  W8(0x30EB, 5);
  KS_delay(0, 20);
  W8(0x30EB, 0x0C);
  KS_delay(0, 2);
  W8(0x300A, 0xFF);
  W8(0x300B, 0xFF);
  W8(0x30EB, 5);
  KS_delay(0, 20);
  W8(0x30EB, 9);
  KS_delay(0, 2);
  W8(0x3200, 1);
  // Reads stay inside the module-memory copy whatever range is asked.
  u32 end = start + length;
  // The second test catches a start + length that wraps past 32 bits.
  if (end > kModuleMemory || end < start) end = kModuleMemory;
  bool first = true;
  // Reads go in whole groups of 4 bytes, so up to 3 bytes at the end of an odd-sized range are
  // left unread.
  for (u32 pos = start; pos + 4 <= end; pos += 4) {
    // The page register is set on every page boundary and before the first
    // read, so an unaligned start reads its own page.
    if (pos % 64 == 0 || first) W8(0x3202, u8(pos / 64));
    first = false;
    // Each page shows 64 bytes from 0x3204 on: position 68 is page 1, register 0x3208.
    u16 reg = u16(0x3204 + pos % 64);
    u8 sub[2] = {u8(reg >> 8), u8(reg)};
    currentBus->Read(kAddress, sub, 2, memory + pos, 4, kWait);
  }
  nvmLoaded = 1;
  return 0;
}

bool CImageSensorIMX229::SerialNumberParse(u8 const* bytes) {
  return Base34SNString(bytes, serial, sizeof serial) != 1;
}

// Rebuilds the defect list from two blocks, each a count byte followed by 3-byte entries. Sorting
// comes last because StaticDefectTableGet relies on the order.
void CImageSensorIMX229::LoadDefectTable(u8 const* blockA, u8 const* blockB) {
  defectCount = 0;
  struct Block {
    u8 const* p;
    u32 max;
  } const blocks[2] = {{blockA, 10}, {blockB, 40}};
  for (auto const& b : blocks) {
    if (b.p == nullptr) continue;
    u32 n = b.p[0] < b.max ? b.p[0] : b.max;  // the chip's count bounded by the block
    for (u32 i = 0; i < n; ++i) {
      u8 const* e = b.p + 1 + 3 * i;
      // Two 12-bit numbers share three bytes: 0x12 0x34 0x56 gives x = 0x123 (291) and y = 0x456
      // (1110).
      u32 x = u32(e[0]) * 16 + e[1] / 16, y = u32(e[1] & 15) * 256 + e[2];
      // Positions outside the array are dropped, since the mirroring below would wrap for them.
      if (x >= 3308 || y >= 2508) continue;
      // Both axes are mirrored and the row is passed first: x 291, y 1110 becomes row 1397, column
      // 3016.
      DefectAdd(defects, &defectCount, kMaxDefects, u16(2507 - y), u16(3307 - x));
    }
  }
  DefectsSort(defects, defectCount);
  packed = DefectBufferCreate(&packedRaw, kMaxDefects + 1);  // the defects and the separator
}

int CImageSensorIMX229::StaticDefectTableGet(u32 config, u32* info, u32* count, void* data) {
  CDefectTableWriter table(packed, info, count, data);
  sCImageSensorConfig const* c = ConfigGet(config);
  if (c == nullptr || Binned(i16(config))) return 0;
  for (u32 i = 0; i < defectCount; ++i) {  // the list is sorted and without duplicates
    // Moves the defect into the configuration's window. Signed arithmetic lets positions above or
    // left of it show up as negative. With offsets 992 and 868, row 1397 and column 3016 become
    // 529 and 2024, which a 1280-wide window drops.
    int row = int(defects[2 * i]) - c->yOffset, col = int(defects[2 * i + 1]) - c->xOffset;
    if (row < 0 || row >= c->height || col < 0 || col >= c->width) continue;
    table.Add(u32(row), u32(col));
  }
  table.Finish();
  return 0;
}

// The grid is 11 by 9 points with 4 bytes each, hence 396; PerModuleLSCGet uses the same size.
int CImageSensorIMX229::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) {
  if (nx != nullptr) *nx = 11;
  if (ny != nullptr) *ny = 9;
  if (bytes != nullptr) *bytes = 396;
  return 0;
}

// Copies the module's shading table (at most `size` bytes of it) and answers
// 1 when it is valid: both flags of byte 0x60 set and the check byte the
// two's complement of the table's 8-bit sum.
u32 CImageSensorIMX229::PerModuleLSCGet(u16* table, u32 size) {
  if (memory == nullptr) return 0;
  u8 sum = 0;
  // The table fills 0x63 to 0x1EE, and its check byte follows directly at 0x1EF.
  for (u32 i = 0; i < 396; ++i) sum = u8(sum + memory[0x63 + i]);
  if (table != nullptr) {
    u32 n = size < 396 ? size : 396;
    u8* out = reinterpret_cast<u8*>(table);
    for (u32 i = 0; i < n; ++i) out[i] = memory[0x63 + i];
  }
  // The copy above is made even for an invalid table, so the caller must look at this result
  // before using it. A sum of 0x30 needs a check byte of 0xD0.
  return (memory[0x60] & 3) == 3 && memory[0x1EF] == u8(-sum) ? 1 : 0;
}

void CImageSensorIMX229::TestPatternSet(u32 pattern) {
  // The interface carries one argument: a pattern the sensor offers enables
  // it, any other value turns the test pattern off.
  bool enable = pattern < kTestPatterns;
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  u16 width = c != nullptr ? c->width : 0, height = c != nullptr ? c->height : 0;
  if (!enable) {
    W16(0x0624, width);
    W16(0x0600, 0);
    currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
    return;
  }
  // Translates the interface's pattern number into the sensor's mode: pattern 0 selects mode 2,
  // pattern 2 selects mode 1.
  static u16 const kModes[6] = {2, 4, 1, 3, 5, 6};
  W16(0x0624, width);
  W16(0x0626, height);
  W16(0x0600, pattern < 6 ? kModes[pattern] : 0);
}

void CImageSensorIMX229::FlashOutRequest(bool on) {
  if (on) {
    // Length of a line in input-clock ticks, plus one: 3448 * 12000000 / 280800000 is 147, so 148.
    // The product exceeds 32 bits, hence the u64.
    u32 v = mainClock != 0 ? u32(u64(lineLength) * inputClock / mainClock) + 1 : 1;
    Q(0x0322, v & 0xFF, 1);
    W16(0x0334, u16(CStrobeDriver::strobe_hi_period_frames * frameLength));
    Q(0x032F, 1, 1);
    Q(0x0338, 1, 1);
    Q(0x0324, 1, 1);
    // Queued after the settings it depends on; this is also the register that the off branch
    // clears.
    Q(0x0320, 1, 1);
  } else {
    Q(0x0320, 0, 1);
  }
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Changes two registers that BLCUpdateResume sets back: 0x63 loses its low two bits to become
// 0x60, and 0x07 gains bit 5 to become 0x27.
int CImageSensorIMX229::BLCUpdateSuspend() {
  Q(0x4954, 0x60, 1);
  Q(0x4956, 0x27, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorIMX229::BLCUpdateResume() {
  Q(0x4954, 0x63, 1);
  Q(0x4956, 0x07, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

void CImageSensorIMX229::GetBasicModuleInfo(bool* first, bool* second, u32* kind) {
  static u32 const kNoSecond[] = {35, 36, 56, 57, 59, 60, 61, 62};
  bool s = true;
  // Becomes false as soon as the platform matches one entry of the list.
  for (u32 p : kNoSecond) s = s && platformId != p;
  if (first != nullptr) *first = true;
  if (second != nullptr) *second = s;
  if (kind != nullptr) *kind = 0;
}

// Fills the caller's record, or the object's own when null is passed, and returns 1 if there is
// neither record nor buffer. It also updates the object itself: exposure flag, serial number and
// defect list.
int CImageSensorIMX229::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  if (m == nullptr || memory == nullptr) return 1;
  NVMDataLoadFromSensor(0, kModuleRead);
  u8 const* b = memory;
  m->moduleYear = b[0x12] & 0x0F;
  m->moduleWorkWeek = b[0x13] & 0x3F;
  m->moduleDayofWeek = b[0x14] & 0x07;
  m->moduleIdBytes[0] = 0;
  m->moduleIdBytes[1] = b[0x02] & 0x0F;
  m->moduleIdBytes[2] = u8(m->moduleYear);
  m->moduleIdBytes[3] = u8(m->moduleWorkWeek);
  m->moduleIdBytes[4] = u8(m->moduleDayofWeek);
  m->moduleIdBytes[5] = b[0x15];
  m->moduleIdBytes[6] = b[0x16];
  m->moduleIdBytes[7] = b[0x17];
  m->moduleIntegrator = b[0x02] >> 4;
  m->actuatorPresent = 1;
  m->actuatorId = b[0x03] >> 4;
  m->lensPresent = 1;
  m->lensId = b[0x04] >> 4;
  m->irFilterPresent = 1;
  m->irFilterId = b[0x06];
  m->moduleAuxWord = b[0x05];
  m->focusId = (b[0x05] >> 4) == 1 ? 0x15 : 0x17;
  // The host model's board (0xC3A1) has an LED flash by this camera.
  m->ledPresent = CEnvironment::instance != nullptr && CEnvironment::instance->platformID == 0xC3A1 ? 1 : 0;
  m->ledId = 1;
  m->moduleBuild = b[0x10];
  m->sensorVersion = b[0x08];
  // Changes the limits used by later exposure updates. Until this runs the flag is 0 and the
  // margin is 8 lines.
  exposureLimitFlag = b[0x11];
  // Bit 1 of byte 0x30 selects the second copy of the calibration at 0x35 over the one at 0x24.
  // Bit 0 does the same below for the auxiliary bytes.
  u8 const* cal = (b[0x30] & 2) ? b + 0x35 : b + 0x24;
  // Four 12-bit values: the high 8 bits in their own byte, the low 4 packed in pairs into bytes 4
  // and 5. With cal[0] = 0x40 and cal[4] = 0x5A the first is 0x405 * 8 = 8232. The largest, 4095 *
  // 8, still fits 16 bits.
  m->colorCal1[0] = u16((cal[0] * 16 + cal[4] / 16) * 8);
  m->colorCal1[1] = u16((cal[1] * 16 + (cal[4] & 15)) * 8);
  m->colorCal1[2] = u16((cal[2] * 16 + cal[5] / 16) * 8);
  m->colorCal1[3] = u16((cal[3] * 16 + (cal[5] & 15)) * 8);
  m->colorCalMode = 1;
  u8 const* aux = (b[0x30] & 1) ? b + 0x31 : b + 0x20;
  m->moduleAuxWords[0] = aux[0];
  m->moduleAuxWords[1] = aux[1] != 0 ? aux[1] : 0xFF;
  m->moduleAuxBytes[0] = m->moduleAuxBytes[1] = 2;
  SerialNumberParse(b + 0x40);
  // The first block holds at most 10 entries, 31 bytes with its count, and so ends before the
  // second begins at 0x220.
  LoadDefectTable(b + 0x200, b + 0x220);
  return 0;
}

int CImageSensorIMX229::InfoGet(sCImageSensorInfo* info) {
  if (info == nullptr) return 1;
  if (moduleInfo != nullptr) {
    moduleInfo->focusPresent = 1;
    // Copies whatever serial number was parsed last; before ModuleInfoGet has run, that is still
    // the zeroed buffer from the constructor.
    for (u32 i = 0; i < sizeof serial; ++i) moduleInfo->moduleSerialNumString[i] = serial[i];
  }
  return InfoFill(info, {400000, kTestPatterns, 2, 0x800, 1000000, 0x016C, 0, 0});
}
