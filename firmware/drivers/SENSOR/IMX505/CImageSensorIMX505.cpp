#include "drivers/SENSOR/IMX505/CImageSensorIMX505.h"

#include <string.h>

#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX505/IMX505ModuleParser.h"
#include "drivers/POWER/CPowerSupply.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "common/misc/IspTimeBase.h"

namespace {

constexpr u32 kWait = 0x7FFFFFFFu;
constexpr u16 kAbsent = 0xFFFF;

struct sPair {
  u16 reg;
  u8 value;
};

// The common list as far as this driver relies on it: the unlock writes,
// the input clock and PLL, the link set-up and thumbnail outputs off. The
// column end and the output offsets are the mode lists', the link's
// high-speed setting the link training's.
sPair const kCommon[] = {
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x0124, 0x0C}, {0x0125, 0x00},
    {0x0304, 0x01}, {0x0306, 0x00}, {0x0307, 0xAA}, {0x0303, 0x01}, {0x0301, 0x08}, {0x0511, 0x82},
    {0x0524, 0x01}, {0x0525, 0x01}, {0x01D0, 0x00}, {0x01DC, 0x00}, {0xD640, 0x00}, {0x0106, 0x00},
    {0x0107, 0x00},
};

// Per mode the values that vary besides frame length, line length and
// output size: exposure, column and row windows, output offsets,
// 0x018A-0x018B, 0x018F, 0x03B1/0x03C1 (3 bytes), 0x03B7, 0x03C6-0x03C7,
// 0x01D2, 0x01DD, 0x01DE.
struct sModeValues {
  u16 exposure, columnStart, columnEnd, rowStart, rowEnd, xOut, yOut, r018A;
  u8 r018F;
  u32 r03B1;
  u8 r03B7;
  u16 r03C6;
  u8 r01D2, r01DD, r01DE;
};
// clang-format off
sModeValues const kModeValues[CImageSensorIMX505::kConfigs] = {
    {4, 32, 4191, 176, 2999, 0, 8, 0x0002, 0x20, 8, 0x48, 2912, 8, 16, 4},
    {4, 192, 4031, 176, 2999, 0, 8, 0x0002, 0x20, 8, 0x48, 2912, 8, 16, 4},
    {4, 32, 4191, 416, 2759, 0, 4, 0x0002, 0x20, 0xFFFFF8, 0x48, 2448, 12, 16, 12},
    {8, 32, 4191, 416, 2767, 0, 4, 0x0002, 0x10, 40, 0x68, 2472, 12, 8, 8},
    {4, 32, 4191, 176, 2999, 160, 8, 0x0400, 0x20, 8, 0x48, 2912, 12, 8, 8},
    {4, 32, 4191, 416, 2759, 0, 4, 0x0400, 0x20, 8, 0x48, 2432, 12, 8, 4},
    {8, 192, 4031, 176, 3007, 0, 8, 0x0002, 0x10, 40, 0x68, 2952, 12, 8, 8},
    {4, 0, 4223, 208, 3327, 192, 0, 0x0002, 0x20, 8, 0x48, 2912, 8, 16, 4},
};
// clang-format on

u16 Rail(sPowerRailInfo const& r, u32 k) { return CPowerSupply::RailLineGet(r, 0xAA550000u + k); }

u32 Microseconds() { return ClockToMicroSecondConvert(unsigned(IspTimeCodeGet())); }

}  // namespace

u32 const CImageSensorIMX505::kFineIntegration[kConfigs] = {6128, 6128, 6128, 6128, 6128, 6128, 6128, 6128};
i16 const CImageSensorIMX505::kReadoutRows[kConfigs][6] = {
    {32, 4191, 176, 2999, 0, 8},   {192, 4031, 176, 2999, 0, 8}, {32, 4191, 416, 2759, 0, 4},
    {32, 4191, 416, 2759, 0, 2},   {32, 4191, 176, 2999, 160, 12}, {32, 4191, 416, 2759, 0, 4},
    {192, 4031, 176, 2999, 0, 4},  {0, 4223, 208, 2967, 160, 0},
};
// clang-format off
sCImageSensorConfig const CImageSensorIMX505::kConfigTable[kConfigs] = {
    {0x505, 4160, 2808, 0, 0, 256, 15360, 256, 4712, 3608, 1020000000, 0, 16, 5, 1, 0, 0, 0x01000416, 1},
    {0x505, 3840, 2808, 0, 0, 256, 15360, 256, 4712, 3608, 1020000000, 1, 16, 5, 1, 160, 0, 0x01000416, 1},
    {0x505, 4160, 2336, 0, 0, 256, 15360, 256, 4712, 3608, 1020000000, 2, 16, 5, 1, 0, 236, 0x01000416, 1},
    {0x505, 2080, 1168, 1, 1, 256, 61440, 512, 2556, 1664, 1020000000, 3, 16, 5, 1, 0, 236, 0x01000416, 1},
    {0x505, 3840, 5600, 0, 0, 256, 7680, 256, 4712, 7216, 1020000000, 4, 16, 5, 1, 160, 4, 0x01000416, 1},
    {0x505, 4160, 4672, 0, 0, 256, 7680, 256, 4712, 7216, 1020000000, 5, 16, 5, 1, 0, 236, 0x01000416, 1},
    {0x505, 1920, 1404, 1, 1, 256, 15360, 512, 2556, 6648, 1020000000, 6, 16, 5, 1, 160, 0, 0x01000416, 1},
    {0x505, 3840, 2760, 0, 0, 256, 15344, 256, 4712, 3608, 1020000000, 7, 16, 5, 1, 160, 24, 0x01000416, 1},
};
// clang-format on

void CImageSensorIMX505::PowerOnSequence(sPowerRailInfo const& r) {
  static u32 const kFirst[4] = {6, 5, 3, 4};
  for (u32 k : kFirst) PowerLine(Rail(r, k), true);
  if (Rail(r, 1) != kAbsent) {
    KS_delay(0, 5);
    PowerLine(Rail(r, 1), true);
  }
  if (Rail(r, 2) != kAbsent) {
    KS_delay(0, 2);
    PowerLine(Rail(r, 2), true);
  }
  KS_delay(0, 2);
}

void CImageSensorIMX505::PowerOffSequence(sPowerRailInfo const& r) {
  if (Rail(r, 2) != kAbsent) {
    PowerLine(Rail(r, 2), false);
    KS_delay(0, 2);
  }
  if (Rail(r, 1) != kAbsent) {
    PowerLine(Rail(r, 1), false);
    KS_delay(0, 2);
  }
  static u32 const kLast[4] = {4, 3, 5, 6};
  for (u32 k : kLast) PowerLine(Rail(r, k), false);
  KS_delay(0, 2);
}

void CImageSensorIMX505::PowerOn() { PowerOnSequence(rails); }
void CImageSensorIMX505::PowerOff() { PowerOffSequence(rails); }

CImageSensor* CImageSensorIMX505::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  if (ChannelRails(channel, &rails)) PowerOnSequence(rails);
  u8 id[2] = {0, 0};
  if (!ProbeRead(bus, kAddress, 0x0000, id, 2)) {
    PowerOffSequence(rails);
    return nullptr;
  }
  CLogger::Print("IMX505:%s ID: 0x%02X%02X ch %zu\n", "IsAttached", id[0], id[1], (size_t)channel);
  if (id[0] == 0x05 && id[1] == 0x05) {
    bus->Write(kAddress, u16(0x3202), u8(0), kWait);
    bus->Write(kAddress, u16(0x3200), u8(1), kWait);
    u8 sub[2] = {0x32, 0x01};
    u8 ready = 0;
    if (bus->Read(kAddress, sub, 2, &ready, 1, kWait) != 0) ready = 0;
    if (ready & 1) {
      auto* s = new CImageSensorIMX505(name, parent, bus, module);
      s->ChannelSet(channel);
      s->PowerRailUpdate(&rails);
      return s;
    }
    LUMO_ERROR(10, "Sensor NVM Data not accessible\n");
  }
  PowerOffSequence(rails);
  return nullptr;
}

CImageSensorIMX505::CImageSensorIMX505(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX405(name, parent, bus, module,
                         // Defects shift by the centring: rows + 184, columns + 32; modes 3 and 6 binned.
                         {kAddress, kConfigs, kConfigTable, kReadoutRows, kFineIntegration,
                          (kArrayHeight - 2808) / 2, 32, 0x48, (kArrayHeight - 2808) / 2, 3}),
      parser(nullptr),
      syscfg(nullptr),
      syscfgCopied(0),
      serialValid(false),
      info(nullptr) {
  logNvmHeader = 0;
  lineLength = kArrayWidth;
  frameLength = kArrayHeight;
}

CImageSensorIMX505::~CImageSensorIMX505() {
  imx505nvm::Destroy(parser);
  if (syscfg != nullptr) _lumoFree(syscfg);
}

int CImageSensorIMX505::FullLinkTraining() {
  W8(0x0511, 0x82);
  W8(0xD640, 0x00);
  W8(0x0514, 0x18);
  return LinkTrain();
}

int CImageSensorIMX505::InfoGet(sCImageSensorInfo* out) {
  if (moduleInfo != nullptr) memcpy(moduleInfo->moduleSerialNumString, serialText, sizeof serialText);
  return InfoFill(out, {1000000, kConfigs, 1, 2048, 1000000, 0x0178, 0xE6, 0});
}

int CImageSensorIMX505::BinningModeSupportGet(u32* modes) {
  if (modes == nullptr) return 1;
  *modes = currentConfig == 3 || currentConfig == 6 ? 3 : 0;
  return 0;
}

void CImageSensorIMX505::SendModeList(u32 index) {
  sCImageSensorConfig const& c = kConfigTable[index];
  sModeValues const& v = kModeValues[index];
  bool const binned = c.binW != 0;
  W8(0x0149, 0);
  W16(0x014E, v.exposure);
  W16(0x0156, u16(c.frameLength));
  W16(0x015A, c.lineLength);
  W8(0x015D, u8(v.columnStart));
  W16(0x015E, v.columnEnd);
  if (index == 7) {
    // Rows first over the whole array, then the readout's own start.
    W16(0x0160, 0);
    W16(0x0162, 3327);
    W16(0x0164, v.rowStart);
    W16(0x0166, v.rowEnd);
  } else {
    W16(0x0160, v.rowStart);
    W16(0x0162, v.rowEnd);
    W16(0x0164, v.rowStart);
    W16(0x0166, v.rowEnd);
  }
  W8(0x0170, binned ? 1 : 0);
  W8(0x0171, binned ? 1 : 0);
  if (index == 7) {
    W16(0x0174, v.xOut);
    W16(0x0176, v.yOut);
  } else {
    W8(0x0175, u8(v.xOut));
    W8(0x0177, u8(v.yOut));
  }
  W16(0x0178, c.width);
  W16(0x017A, u16(index == 4 || index == 5 ? c.height / 2 : c.height));
  W16(0x018A, v.r018A);
  W8(0x018F, v.r018F);
  W8(0x01F0, 0x82);
  W16(0x0528, 30500);
  W8(0x0177, u8(v.yOut));
  W8(0x0552, 2);
  W8(0x0550, 1);
  W8(0x0133, 1);
  currentBus->Write(kAddress, u16(0x03B1), u32(v.r03B1 & 0xFFFFFF), kWait);
  W8(0x03B7, v.r03B7);
  currentBus->Write(kAddress, u16(0x03C1), u32(v.r03B1 & 0xFFFFFF), kWait);
  W16(0x03C6, v.r03C6);
  W8(0x01D2, v.r01D2);
  W8(0x01DD, v.r01DD);
  W8(0x01DE, v.r01DE);
}

int CImageSensorIMX505::InitSettingsSet(u32 index) {
  if (index >= kConfigs) {
    LUMO_ERR("%s: init settings %u outside the table\n", name, index);
    return 1;
  }
  Reset();
  u16 const build = info != nullptr ? info->moduleBuild : 0;
  CLogger::Print("IMX%x ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kPartNumber, build, 1, 0, 4,
                 int(index));
  for (auto const& p : kCommon) W8(p.reg, p.value);
  SendModeList(index);
  SetHSOutputReg(hsOutputLevel);
  W16(0x0525, 0x0101);
  W8(0x0550, alpm == 0xFF ? 1 : alpm);
  W8(0x0551, 2);
  W8(0x0552, 2);
  if (alpm != 0) {
    u32 const code =
        overrideCode != 0 ? overrideCode : kLinkCode[linkFrequencyIndex < kLinkCodes ? linkFrequencyIndex : 0];
    W16(0x0528, u16(code));
  }
  u8 b[3] = {0, 0, 0};
  R(0x018D, b, 3);
  sifrLineOffset = u32(b[0]) << 16 | u32(b[1]) << 8 | b[2];
  u8 e[2] = {0, 0}, s[2] = {0, 0};
  R(0x0162, e, 2);
  R(0x0160, s, 2);
  u32 const end = u32(e[0]) << 8 | e[1], start = u32(s[0]) << 8 | s[1];
  readoutRows = end >= start ? end - start + 1 : 0;
  W8(0x5204, 0);
  return 0;
}

int CImageSensorIMX505::StreamingStart() {
  int const rc = CImageSensorIMX405::StreamingStart();
  CLogger::Print("[%u us] %s %d\n", unsigned(Microseconds()), "StreamingStart", 848);
  return rc;
}

int CImageSensorIMX505::StreamingStart(u32 totalLines, u32 exposure, u32 gain) {
  int const rc = CImageSensorIMX405::StreamingStart(totalLines, exposure, gain);
  CLogger::Print("[%u us] %s %d\n", unsigned(Microseconds()), "StreamingStart", 868);
  return rc;
}

int CImageSensorIMX505::StreamingStart(u32 totalLines, u32 exposure, u32 gain, u32 second) {
  if (IsSifrOnGet())
    ExposureWithTotalVUpdate(totalLines, sifrLineOffset, exposure, second);
  else
    ExposureWithTotalVUpdate(totalLines, exposure);
  lastGain[0] = lastGain[1] = 0xFFFF;
  AnalogGainUpdate(u16(gain));
  W8(0x0100, 1);
  streaming = 1;
  return 0;
}

int CImageSensorIMX505::StreamingStop() {
  W8(0x0100, 0);
  W8(0xD640, 1);
  W8(0x0510, 0);
  W8(0x0500, 0);
  streaming = 0;
  return 0;
}

int CImageSensorIMX505::ReadOutOffsetGet(u16* x, u16* y, u32 m) {
  u32 const mode = m == 0xFFFFFFFFu ? u32(currentConfig) : m;
  if (mode >= kConfigs) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, m);
    return 1;
  }
  sCImageSensorConfig const& c = kConfigTable[mode];
  if (x != nullptr) *x = u16(c.xOffset + (kArrayWidth - kConfigTable[0].width) / 2);
  if (y != nullptr) *y = u16(c.yOffset + (kArrayHeight - kConfigTable[0].height) / 2);
  return 0;
}

void CImageSensorIMX505::GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) {
  if (hasAf != nullptr) *hasAf = false;
  if (hasOis != nullptr) *hasOis = true;
  if (kind != nullptr) *kind = 0;
}
