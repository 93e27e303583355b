/*
 * Drives a sensor that answers with the IMX314's identity but carries its own die number, by
 * layering on the IMX314 driver. The static probe powers the channel's rails, tells the two parts
 * apart and creates the object. From then on this code supplies its own configuration table,
 * register lists and power order, and leaves module memory parsing and the bulk of configuration
 * changes to the base class. Settings written during streaming are queued and sent with one bus
 * trigger; settings chosen while stopped are kept as indices that the initial register load reads.
 */
#include "drivers/SENSOR/IMX314/CImageSensorIMX354.h"

#include "bases/CPowerSupply.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/I2C/CSMBusController.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kWait = CSMBusController::kForever;
// Line number that marks a rail as not wired on this board; PowerDown compares against it.
constexpr u16 kAbsent = 0xFFFF;

// A row with bytes equal to 2 goes out as one 16-bit write covering reg and reg + 1; otherwise the
// low byte of value is written alone.
struct sReg {
  u16 reg;
  u16 value;
  u8 bytes;
};

// The common list's named rows: clocks, lanes, raw format, PLL and line
// length; the rest of its 138 registers are analogue settings.
sReg const kCommonHead[] = {
    {0x0112, 0x0A0A, 2}, {0x0114, 0x03, 1}, {0x0136, 0x0C00, 2}, {0x0301, 0x07, 1},   {0x0303, 0x01, 1},
    {0x0304, 0x01, 1},   {0x0305, 0x0C, 1}, {0x0306, 0x00, 1},   {0x0307, 0x66, 1},   {0x030B, 0x01, 1},
    {0x030C, 0x0613, 2}, {0x0342, 0x1208, 2}, {0x0624, 0x0F10, 2},
};

// Per configuration (0 to 4): 16-bit values across register pairs, 0x0171
// and 0x017D single bytes.
u16 const kListRegs[] = {0x015E, 0x0166, 0x016C, 0x016E, 0x0171, 0x0172, 0x0174, 0x5856,
                         0x018A, 0x0176, 0x018C, 0x017D, 0x0626};
// Columns follow kListRegs and rows follow kConfigs354, so all three must change together. Row 1
// reads from column 0x0170 (368) to 0x0D9F (3487), which is 3120 pixels, the width and x offset of
// configuration 1.
u16 const kListValues[5][13] = {
    {0x09DC, 0x09E0, 0x0000, 0x0F0F, 0x00, 0x0923, 0x0F10, 0x0F10, 0x0F10, 0x0924, 0x0924, 0x00, 0x0924},
    {0x09DC, 0x09E0, 0x0170, 0x0D9F, 0x00, 0x0923, 0x0C30, 0x0C30, 0x0C30, 0x0920, 0x0920, 0x00, 0x0924},
    {0x09DC, 0x09E0, 0x0008, 0x0F07, 0x58, 0x08CB, 0x0F00, 0x0F00, 0x0F00, 0x0870, 0x0870, 0x00, 0x0924},
    {0x09DC, 0x09E0, 0x0180, 0x0D8F, 0x08, 0x091B, 0x0C10, 0x0C10, 0x0C10, 0x0910, 0x0910, 0x00, 0x0924},
    {0x04EC, 0x04F0, 0x0000, 0x0F0F, 0x00, 0x0923, 0x0F10, 0x0F10, 0x0F10, 0x0492, 0x0492, 0x01, 0x0492},
};

sReg const kLateRevision[] = {{0x4D10, 0x8A, 1}, {0x4D16, 0x30, 1}, {0x4E8C, 0x30, 1}, {0x4E8D, 0x8A, 1},
                              {0x4E94, 0x38, 1}, {0x4E95, 0x09, 1}, {0x4E96, 0x38, 1}, {0x4E97, 0x09, 1}};

// The IMX314's second-silicon rows with this part's number and offsets.
constexpr sCImageSensorConfig Make354(u16 w, u16 h, u8 binH, u16 maxFps, u32 frame, u32 index, u16 x, u16 y) {
  // The frame rate is in 1/256 frames per second and must agree with the clock, line length and
  // frame length: 349714284 / (4616 x 2528) is about 29.97, times 256 gives 7672. Halving the
  // frame to 1264 lines doubles it to 15344. The line length 4616 is the 0x1208 in kCommonHead.
  return {0x354, w, h, 0, binH, 0x100, maxFps, 296, 4616, frame, 349714284u, index, 64, 5, 1, x, y, 0x01000416u, 1};
}

}  // namespace

u32 CImageSensorIMX354::platformId = 0;

sCImageSensorConfig const CImageSensorIMX354::kConfigs354[kConfigs] = {
    Make354(3856, 2340, 0, 7672, 2528, 0, 0, 0),    Make354(3120, 2336, 0, 7672, 2528, 1, 368, 2),
    Make354(3840, 2160, 0, 7672, 2528, 2, 8, 88),   Make354(3088, 2320, 0, 7672, 2528, 3, 384, 10),
    Make354(3856, 1170, 1, 15344, 1264, 4, 0, 0),
};

u32 const kSupplies[4] = {0xAA550006u, 0xAA550005u, 0xAA550003u, 0xAA550004u};
// Exact reverse of kSupplies; kLinesDown likewise reverses the order in which PowerUp raises its
// last two lines. Keep both in step with PowerUp.
u32 const kSuppliesDown[4] = {0xAA550004u, 0xAA550003u, 0xAA550005u, 0xAA550006u};
u32 const kLinesDown[2] = {0xAA550002u, 0xAA550001u};

// The four supplies come up first and get a delay before the two remaining lines are raised; the
// closing delay lets the part start before the first bus access.
void CImageSensorIMX354::PowerUp(sPowerRailInfo const& r) {
  for (u32 t : kSupplies) PowerLine(CPowerSupply::RailLineGet(r, t), true);
  ISP_delay(0, 2);
  PowerLine(CPowerSupply::RailLineGet(r, 0xAA550001u), true);
  PowerLine(CPowerSupply::RailLineGet(r, 0xAA550002u), true);
  ISP_delay(0, 2);
}

// Drops the two late lines before the supplies. A line absent from the board is skipped together
// with its delay.
void CImageSensorIMX354::PowerDown(sPowerRailInfo const& r) {
  for (u32 t : kLinesDown) {
    u16 line = CPowerSupply::RailLineGet(r, t);
    if (line == kAbsent) continue;
    PowerLine(line, false);
    ISP_delay(0, 2);
  }
  for (u32 t : kSuppliesDown) PowerLine(CPowerSupply::RailLineGet(r, t), false);
  ISP_delay(0, 1);
}

// Returns a new driver object, or nullptr when the bus is missing, the module data excludes this
// part, or either identity check fails.
CImageSensor* CImageSensorIMX354::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  if (!PartAllowed(module, kPartNumber354)) return nullptr;
  sPowerRailInfo rails;
  // Without a rail description of this channel the probe goes on without
  // any power-up (and without its delays).
  bool const railed = ChannelRails(channel, &rails);
  if (railed) {
    PowerUp(rails);
  }
  // Undoes the power-up on refusal, but leaves the power alone when this probe did not switch it
  // on.
  auto fail = [&]() -> CImageSensor* {
    if (railed) PowerDown(rails);
    return nullptr;
  };
  u8 id[2] = {0, 0};
  if (!ProbeRead(bus, kAddress, 0x0000, id, 2)) return fail();
  // Register 0 holds 0x0314 on this part too, so a match here does not settle the type; the die
  // number read further down does.
  if (id[0] != 0x03 || id[1] != 0x14) {
    ChipIdRefused(name, "IMX354", id, 2);
    return fail();
  }
  // Settling: on the boards that record when the rail came up, only what is
  // left of 5 ms since then.
  CPowerSupply* const power = CPowerSupply::instance;
  if (platformId >= 160 && platformId <= 162 && power != nullptr) {
    u64 on = power->GetPowerOnTimeCode(3);
    u64 now = IspTimeCodeGet();
    // A power-on time later than now counts as zero elapsed. The wait is rounded down to whole
    // milliseconds: 1500 us elapsed gives (4999 - 1500) / 1000 = 3 ms, zero gives 4 ms, and from
    // 4000 us on there is no wait.
    u32 e = on <= now ? ClockToMicroSecondConvert(u32(now - on)) : 0;
    if (e < 4000) KS_delay(0, i32((4999 - e) / 1000));
  } else {
    KS_delay(0, 4);
  }
  bus->Write(kAddress, 0x30EB, u8(0x05), kWait);
  bus->Write(kAddress, 0x30EB, u8(0x0C), kWait);
  bus->Write(kAddress, 0x300A, u16(0xFFFF), kWait);
  // Register address 0xD400, high byte first. The die number must read 0x0354, and a failed read
  // is refused like a wrong number.
  u8 dreg[2] = {0xD4, 0x00};
  u8 die[2] = {0, 0};
  if (bus->Read(kAddress, dreg, 2, die, 2, kWait) != 0 || die[0] != 0x03 || die[1] != 0x54) return fail();
  auto* s = new CImageSensorIMX354(name, parent, bus, module);
  CLogger::Print("IMX354 ES2 Sensor Found!\n");
  s->PowerRailUpdate(&rails);
  return s;
}

CImageSensorIMX354::CImageSensorIMX354(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX314(name, parent, bus, module) {
  // Set after the base constructor has run, so it replaces whatever level that chose.
  esLevel = 2;
}

void CImageSensorIMX354::PowerOn() { PowerUp(rails); }
void CImageSensorIMX354::PowerOff() { PowerDown(rails); }

sCImageSensorConfig const* CImageSensorIMX354::ConfigGet(u32 index) {
  return index < kConfigs ? &kConfigs354[index] : nullptr;
}

void CImageSensorIMX354::ConfigUpdate(u32 index) { CImageSensorIMX314::ConfigUpdate(index); }

// The base class programs the configuration first; if it fails, none of the writes below are sent
// and its error becomes 1.
int CImageSensorIMX354::ConfigSet(u32 index) {
  if (CImageSensorIMX314::ConfigSet(index) != 0) return 1;
  W8(0x0326, 0xB0);
  W16(0x0332, 0x0000);
  W16(0x0333, 0x0001);
  W16(0x033C, 0x0201);
  return 0;
}

// Loads the sensor from reset. The order matters: the common list also holds PLL values, which the
// selected link frequency must overwrite later. An index of 5 or more skips the configuration list
// while the rest is still sent.
int CImageSensorIMX354::InitSettingsSet(u32 index) {
  CLogger::Print("%s::%s TS: %f\n", name, "InitSettingsSet",
                 double(IspTimeCodeGet()) / double(IspTimestampFrequency()));
  // Software reset comes first because it would discard anything written before it.
  W8(0x0103, 1);
  KS_delay(0, 10);
  Unlock();
  u32 build = memory != nullptr ? u32(memory[map.buildHigh]) * 256u + memory[map.buildLow] : 0;
  CLogger::Print("ME ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", build, 1, 1, 1, int(index));
  u32 sent = 0;
  for (auto const& r : kCommonHead) {
    if (r.bytes == 2)
      W16(r.reg, r.value);
    else
      W8(r.reg, u8(r.value));
    // Counts 8-bit registers rather than rows, so a 16-bit row adds two; the 13 rows of
    // kCommonHead add up to 18.
    sent += r.bytes;
  }
  for (u32 i = 0; sent + i < kCommonCount; ++i) W8(u16(0x3040 + i), 0);
  if (index < 5)
    for (u32 k = 0; k < 13; ++k) {
      u16 reg = kListRegs[k], v = kListValues[index][k];
      // A 16-bit write at 0x0171 would spill into 0x0172, which is a separate entry of the list.
      if (reg == 0x0171 || reg == 0x017D)
        W8(reg, u8(v));
      else
        W16(reg, v);
    }
  // An index outside the table falls back to entry 0, here and for the link frequency below. Both
  // charge-pump registers take the same value.
  u8 cp = ChargePumpTable()[chargePumpIndex < kChargePumpEntries ? chargePumpIndex : 0].value;
  W8(0x4531, cp);
  W8(0x452D, cp);
  sMipiFreq const& m = MipiTable()[linkFrequencyIndex < kMipiEntries ? linkFrequencyIndex : 0];
  W8(0x0305, m.preDivider);
  W16(0x030C, m.multiplier);
  // revisionByte is the whole of register 0x0002 as stored by ModuleInfoGet, so that has to run
  // earlier for a late part to get these rows.
  if (revisionByte >= 0xC0)
    for (auto const& r : kLateRevision) W8(r.reg, u8(r.value));
  return 0;
}

// A null info selects the object's own moduleInfo; without a target or a loaded module memory it
// returns 1. Failed revision reads leave the earlier values in place. A register value of 0xC1
// gives revisionLow 1 and revisionByte 0xC1, which selects kLateRevision in InitSettingsSet.
int CImageSensorIMX354::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  if (m == nullptr || memory == nullptr) return 1;
  u8 v = 0;
  if (R(0x0002, &v, 1) == 0) revisionLow = v & 0x0F;
  R(0x0008, &v, 1);
  esLevel = 2;
  v = 0;
  if (R(0x0002, &v, 1) == 0) revisionByte = v;
  configCount = kConfigs;
  FillModuleInfo(m);
  return 0;
}

void CImageSensorIMX354::GetBasicModuleInfo(bool* first, bool* second, u32* kind) {
  if (first != nullptr) *first = false;
  if (second != nullptr) *second = true;
  if (kind != nullptr) *kind = 0;
}

// Takes one of three paths. With contextFlag set, the index is parked in pendingMipi; while
// stopped, it is stored for InitSettingsSet to write; while streaming, a changed index is sent at
// once.
int CImageSensorIMX354::MipiFreqConfigSet(u16 index) {
  if (index >= kMipiEntries) return 1;
  if (contextFlag) {
    pendingMipi = index;
    return 0;
  }
  if (!streaming || index == linkFrequencyIndex) {
    linkFrequencyIndex = index;
    return 0;
  }
  // Divider and multiplier belong to one frequency, so they are queued together and released by a
  // single trigger.
  Q(0x0305, MipiTable()[index].preDivider, 1);
  Q(0x030C, MipiTable()[index].multiplier, 2);
  Q(0x0314, 1, 1);
  int rc = currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  linkFrequencyIndex = index;
  return rc;
}

u32 CImageSensorIMX354::MipiFreqGet(u16 index) {
  if (index >= kMipiEntries || MipiTable()[index].preDivider == 0) return 0;
  // The product needs 64 bits: a 12 MHz clock with multiplier 1555 gives 18.66 billion before the
  // division by 12 brings it to 1555 MHz. The zero divider is caught above.
  return u32(u64(inputClock) * MipiTable()[index].multiplier / MipiTable()[index].preDivider);
}

void CImageSensorIMX354::FlashOutRequest(bool on) {
  Q(0x0328, on ? 1 : 0, 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

void CImageSensorIMX354::FlashOutTrigger() {
  Q(0x0320, 1, 1);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Types other than 0 and 1 queue no register value, yet the trigger is still issued.
void CImageSensorIMX354::StrobeOutputSelect(u32 type) {
  if (type == 1) Q(0x5E6E, 0x0000, 2);
  if (type == 0) Q(0x5E6E, 0x00E0, 2);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Starts from the middle of the full array (3856 / 2 = 1928, 2340 / 2 = 1170), adds the module's
// stored shift and subtracts the window's offset. With stored bytes 10 and 5 in configuration 2
// (offsets 8 and 88) the result is 1930, 1087. An invalid configuration or missing module memory
// contributes zero.
void CImageSensorIMX354::OpticalCenterGet(u32* x, u32* y) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  u16 xo = c != nullptr ? c->xOffset : 0, yo = c != nullptr ? c->yOffset : 0;
  u8 bx = memory != nullptr ? memory[0x61] : 0, by = memory != nullptr ? memory[0x62] : 0;
  if (x != nullptr) *x = u16(bx - xo + 1928);
  if (y != nullptr) *y = u16(by - yo + 1170);
}
