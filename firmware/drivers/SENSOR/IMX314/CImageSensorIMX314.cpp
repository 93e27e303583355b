/*
 * Runs the IMX314 from probe to streaming: IsAttached tells it from an IMX354, ModuleInfoGet reads
 * the silicon level and the module memory, ConfigSet programs a mode and StreamingStart starts the
 * output. The shared esLevel selects configuration table, readout windows and register lists, so
 * ModuleInfoGet has to run before ConfigSet for the second silicon to get its own set. W8 and W16
 * write directly, while Q collects registers that the next Trigger sends as one batch. Cached
 * link, charge-pump and gain choices decide whether a request is written now, later or not at all.
 */
#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"

#include "common/misc/IspUtilities.h"
#include "drivers/I2C/CSMBusController.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"

namespace {

constexpr u32 kWait = CSMBusController::kForever;

// One row of a register list. Rows are sent in order, so a later row for the same register
// replaces an earlier one; the mode lists below rely on that.
struct sReg {
  u16 reg;
  u16 value;
  u8 bytes;  // 1: one register; 2: the value across the register and the next
};

// Common list of the first silicon: clocks, lanes, raw format, PLL, line
// length, the test-pattern window, then its analogue settings.
constexpr u32 kEs1CommonCount = 59;
// Both totals count registers, not rows: a two-byte row counts twice, as RegistersOf adds it up.
constexpr u32 kEs2CommonCount = 144;
// The PLL rows are the pair PllFor gives for formats 2 and 3: 0x0B is 11, and 0x05 with 0xB8 makes
// 0x05B8, 1464.
sReg const kEs1CommonHead[] = {
    {0x0112, 0x0A0A, 2}, {0x0114, 0x03, 1},   {0x0136, 0x0C00, 2}, {0x0301, 0x07, 1}, {0x0303, 0x01, 1},
    {0x0304, 0x01, 1},   {0x0305, 0x0B, 1},   {0x0306, 0x00, 1},   {0x0307, 0x66, 1}, {0x030B, 0x01, 1},
    {0x030C, 0x05, 1},   {0x030D, 0xB8, 1},   {0x0342, 0x1200, 2}, {0x0624, 0x0F10, 2}, {0x0626, 0x0924, 2},
};
// Here the PLL rows equal entry 0 of kMipiTable10 (12 and 0x0613, 1555), and 0x1208 is 4616, the
// line length of every row in kConfigsEs2.
sReg const kEs2CommonHead[] = {
    {0x0112, 0x0A0A, 2}, {0x0114, 0x03, 1}, {0x0136, 0x0C00, 2}, {0x0301, 0x07, 1},   {0x0303, 0x01, 1},
    {0x0304, 0x01, 1},   {0x0305, 0x0C, 1}, {0x0306, 0x00, 1},   {0x0307, 0x66, 1},   {0x030B, 0x01, 1},
    {0x030C, 0x0613, 2}, {0x0342, 0x1208, 2}, {0x0624, 0x0F10, 2}, {0x0626, 0x0924, 2},
};

// Base of first-silicon modes 0 to 3, holding mode 0's numbers: 0x0F10 by 0x0924 is 3856 by 2340,
// the frame is 0x09E4, 2532 lines, and the exposure starts four lines shorter at 2528.
sReg const kListP[] = {
    {0x0309, 0x0A, 1}, {0x015E, 0x09, 1}, {0x015F, 0xE0, 1}, {0x0166, 0x09, 1}, {0x0167, 0xE4, 1}, {0x016A, 0x12, 1},
    {0x016B, 0x00, 1}, {0x0174, 0x0F, 1}, {0x0175, 0x10, 1}, {0x5856, 0x0F, 1}, {0x5857, 0x10, 1}, {0x0176, 0x09, 1},
    {0x0177, 0x24, 1}, {0x017C, 0x00, 1}, {0x017D, 0x00, 1}, {0x0183, 0x00, 1}, {0x018A, 0x0F, 1}, {0x018B, 0x10, 1},
    {0x018C, 0x09, 1}, {0x018D, 0x24, 1}, {0x0198, 0x0A, 1}, {0x0199, 0x0A, 1}, {0x019B, 0x00, 1}, {0x019E, 0x01, 1},
    {0x019F, 0x3C, 1}, {0xD586, 0x20, 1},
};
sReg const kListQ[3][8] = {
    {{0x016C, 0x0170, 2}, {0x0170, 0x0000, 2}, {0x0172, 0x0923, 2}, {0x0174, 0x0C30, 2}, {0x0176, 0x0920, 2},
     {0x0188, 0x0002, 2}, {0x018A, 0x0C30, 2}, {0x018C, 0x0920, 2}},
    {{0x016C, 0x0008, 2}, {0x0170, 0x0058, 2}, {0x0172, 0x08CF, 2}, {0x0174, 0x0F00, 2}, {0x0176, 0x0870, 2},
     {0x0188, 0x0000, 2}, {0x018A, 0x0F00, 2}, {0x018C, 0x0870, 2}},
    {{0x016C, 0x0180, 2}, {0x0170, 0x0000, 2}, {0x0172, 0x091B, 2}, {0x0174, 0x0C10, 2}, {0x0176, 0x0910, 2},
     {0x0188, 0x000A, 2}, {0x018A, 0x0C10, 2}, {0x018C, 0x0910, 2}},
};
// Full-height timing: 0x09E0 is 2528 frame lines and 0x0924 is 2340 output lines.
sReg const kListR[] = {{0x015E, 0x09DC, 2}, {0x0166, 0x09E0, 2}, {0x0176, 0x0924, 2},
                       {0x017D, 0x00, 1},   {0x018C, 0x0924, 2}, {0x0626, 0x0924, 2}};
// Half-height timing over the same six registers as kListR, so it has to follow that list: 0x04F0
// is 1264 frame lines, 0x0492 is 1170 output lines, and 0x017D turns to 1.
sReg const kListS[] = {{0x015E, 0x04EC, 2}, {0x0166, 0x04F0, 2}, {0x0176, 0x0492, 2},
                       {0x017D, 0x01, 1},   {0x018C, 0x0492, 2}, {0x0626, 0x0492, 2}};

template <unsigned N>
constexpr u32 Count(sReg const (&)[N]) {
  return N;
}

u32 RegistersOf(sReg const* list, u32 n) {
  u32 r = 0;
  for (u32 i = 0; i < n; ++i) r += list[i].bytes;
  return r;
}

constexpr u32 kInputClockR1 = 1056000000u, kInputClockR2 = 1600000000u;

// The rate bounds are frames per second in Q8 and follow from clock, line and frame. 349714284 /
// (4616 * 2528) is 29.97, which is 7672 in Q8; a 65535-line frame at that line length gives
// 295.95, rounded up to the minimum of 296. A changed line length therefore needs a new minimum as
// well.
constexpr sCImageSensorConfig MakeConfig(u16 w, u16 h, u8 binH, u16 maxFps, u16 minFps, u16 line, u32 frame, u32 index, u16 x,
                               u16 y) {
  return {0x314, w, h, 0, binH, 0x100, maxFps, minFps, line, frame, 349714284u, index, 64, 5, 1, x, y, 0x01000416u, 1};
}

// Indexed by configuration, like the table for the second silicon below; the two differ in length,
// and ReadoutWindowGet checks each against its own.
CImageSensorIMX314::sReadoutWindow const kWindowsEs1[7] = {
    {0, 3855, 0, 2339, 0, 0},   {368, 3855, 0, 2339, 0, 0}, {8, 3855, 88, 2255, 0, 0}, {0, 3855, 0, 2339, 0, 0},
    {368, 3855, 0, 2339, 0, 0}, {0, 3855, 84, 2257, 0, 0},  {0, 3855, 0, 2339, 0, 0},
};
CImageSensorIMX314::sReadoutWindow const kWindowsEs2[5] = {
    {0, 3855, 0, 2339, 0, 0},    {368, 3855, 0, 2339, 0, 2}, {8, 3855, 88, 2255, 0, 0},
    {384, 3855, 0, 2331, 0, 10}, {0, 3855, 0, 2339, 0, 0},
};

char const kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

}  // namespace

sCImageSensorConfig const CImageSensorIMX314::kConfigsEs1[kConfigs] = {
    MakeConfig(3856, 2340, 0, 7672, 297, 4608, 2532, 0, 0, 0),
    MakeConfig(3120, 2336, 0, 7672, 297, 4608, 2532, 1, 368, 2),
    MakeConfig(3840, 2160, 0, 7672, 289, 4736, 2532, 2, 8, 44),
    MakeConfig(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    MakeConfig(3088, 1170, 1, 15344, 296, 4616, 1264, 4, 384, 10),
};
// Mode 4 is mode 0 at half height: 1264 frame lines instead of 2528 double the rate from 7672 to
// 15344. These two are the pair IsContextSwitchRequired accepts.
sCImageSensorConfig const CImageSensorIMX314::kConfigsEs2[kConfigs] = {
    MakeConfig(3856, 2340, 0, 7672, 296, 4616, 2528, 0, 0, 0),
    MakeConfig(3120, 2336, 0, 7672, 296, 4616, 2528, 1, 368, 2),
    MakeConfig(3840, 2160, 0, 7672, 296, 4616, 2528, 2, 8, 44),
    MakeConfig(3088, 2320, 0, 7672, 296, 4616, 2528, 3, 384, 10),
    MakeConfig(3856, 1170, 1, 15344, 296, 4616, 1264, 4, 8, 44),
};
// Pre-divider and multiplier on the input clock: with 12 MHz, entry 0 gives 12000000 * 1555 / 12,
// or 1555 MHz. The entries are not sorted by rate, so an index says nothing about faster or
// slower.
CImageSensorIMX314::sMipiFreq const CImageSensorIMX314::kMipiTable10[kMipiEntries] = {
    {12, 0, 1555}, {12, 0, 1546}, {12, 0, 1552}, {12, 0, 1584}, {12, 0, 1585}, {12, 0, 1586},
    {12, 0, 1588}, {12, 0, 1590}, {12, 0, 1591}, {12, 0, 1592}, {12, 0, 1593}, {12, 0, 1543},
    {12, 0, 1582}, {12, 0, 1570}, {12, 0, 1569}, {12, 0, 1532}, {12, 0, 1545},
};
// The first number is the register value, the last the rate reported for it: 349714284 divided by
// 14 and by 16, rounded down.
CImageSensorIMX314::sChargePump const CImageSensorIMX314::kChargePump[kChargePumpEntries] = {
    {5, {0, 0, 0}, 24979591u},
    {6, {0, 0, 0}, 21857142u},
};

// ---- probe and life cycle ----

CImageSensor* CImageSensorIMX314::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64) {
  if (bus == nullptr) return nullptr;
  // The module's part number is checked before the bus is touched, so a module naming another part
  // causes no traffic here.
  if (!PartAllowed(module, kPartNumber)) return nullptr;
  u8 id[2] = {0, 0};
  if (!ProbeRead(bus, kAddress, 0x0000, id, 2)) return nullptr;
  if (id[0] != 0x03 || id[1] != 0x14) {
    ChipIdRefused(name, "IMX314", id, 2);
    return nullptr;
  }
  KS_delay(0, 4);
  // The same three writes as Unlock, sent through the bus directly because no driver object exists
  // yet. They come before the read of 0xD400, which tells the two parts apart.
  bus->Write(kAddress, 0x30EB, u8(0x05), kWait);
  bus->Write(kAddress, 0x30EB, u8(0x0C), kWait);
  bus->Write(kAddress, 0x300A, u16(0xFFFF), kWait);
  u8 die[2] = {0, 0};
  u8 dreg[2] = {0xD4, 0x00};
  if (bus->Read(kAddress, dreg, 2, die, 2, kWait) != 0) return nullptr;
  if (die[0] == 0x03 && die[1] == 0x54) return nullptr;  // an IMX354, left to its own probe
  return new CImageSensorIMX314(name, parent, bus, module);
}

// Attaches without hardware. The module data starts with two little-endian words: the part number,
// where 0 accepts this driver too, and a simulation flag that must not be 0. The driver then runs
// on the configurator's dummy bus.
CImageSensor* CImageSensorIMX314::IsFakeAttached(CSMBusController*, char const* name, CObject* parent,
                                                 sSensorModuleDeviceData const* module, u8, u64) {
  if (module == nullptr || module->size < 8 || CSystemConfigurator::instance == nullptr) return nullptr;
  u8 const* d = module->data;
  u32 part = u32(d[0]) | u32(d[1]) << 8 | u32(d[2]) << 16 | u32(d[3]) << 24;
  u32 sim = u32(d[4]) | u32(d[5]) << 8 | u32(d[6]) << 16 | u32(d[7]) << 24;
  if (sim == 0 || (part != 0 && part != kPartNumber)) return nullptr;
  auto* vuno = static_cast<CSystemConfiguratorVuno*>(CSystemConfigurator::instance);
  CSMBusController* dummy = vuno->DummyInstanceGet();
  if (dummy == nullptr) return nullptr;
  return new CImageSensorIMX314(name, parent, dummy, module, true);
}

CImageSensorIMX314::CImageSensorIMX314(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, bool sim)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, sim),
      esLevel(0),
      revisionLow(0),
      revisionByte(0),
      lastGainCode(kNoCode),
      contextFlag(0),
      pendingMipi(kNoCode),
      loadedFull(false),
      map{},
      memory(nullptr),
      serial{},
      defects{},
      defectCount(0),
      kept{},
      packedRaw(nullptr),
      packed(nullptr),
      lsc{} {
  configCount = kConfigs;
  testPatternCount = kTestPatterns;
  linkFrequencyCount = kMipiEntries;
  linkFrequencyIndex = 0;
  pixelFrequencyCount = 1;
  maxChargePumpIndex = kChargePumpEntries - 1;
  chargePumpIndex = 0;
  // Non-zero timing before the first configuration keeps the exposure arithmetic usable: 42160
  // clocks would be 10 lines.
  lineLength = 4216;
  frameLength = 1320;
  currentConfig = 0;
  inputClock = 12000000u;
  streaming = 0;
  NVMSetMap(3);  // the map until the module names its own version
  // Owned by this object and freed in the destructor. The pointer can be null, and the methods
  // reading module memory test for it or are reached through one that did.
  memory = ModuleMemoryCreate(kModuleMemory);
}

CImageSensorIMX314::~CImageSensorIMX314() {
  if (memory != nullptr) _lumoFree(memory);
  if (packedRaw != nullptr) _lumoFree(packedRaw);
  // Cleared here because the base destructor runs after this body, when the module memory is
  // already freed.
  nvmData = nullptr;
}

// ---- register access ----


void CImageSensorIMX314::Unlock() {
  // The value 0x05 has to precede 0x0C at the same register, so neither write is redundant.
  // InitSettingsSet repeats the sequence after its software reset, which returns registers to
  // their defaults.
  W8(0x30EB, 0x05);
  W8(0x30EB, 0x0C);
  W16(0x300A, 0xFFFF);
}

static void Send(CSMBusController* bus, sReg const* list, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    // The cast selects the bus's two-byte or one-byte Write, so it sets the transfer width as well
    // as the value type.
    if (list[i].bytes == 2)
      bus->Write(CImageSensorIMX314::kAddress, list[i].reg, u16(list[i].value), kWait);
    else
      bus->Write(CImageSensorIMX314::kAddress, list[i].reg, u8(list[i].value), kWait);
  }
}

// A common list: its named rows, then analogue settings in the 0x3040 block
// up to the list's register count.
static void SendCommon(CSMBusController* bus, sReg const* head, u32 n, u32 registers) {
  Send(bus, head, n);
  u32 sent = RegistersOf(head, n);
  // Both heads cover 20 registers. The first silicon's 59 leave 39 writes, 0x3040 to 0x3066; the
  // second's 144 leave 124, up to 0x30BB. Adding a head row shortens this run unless the total
  // grows too.
  for (u32 i = 0; sent + i < registers; ++i) bus->Write(CImageSensorIMX314::kAddress, u16(0x3040 + i), u8(0), kWait);
}

// ---- configuration ----

sCImageSensorConfig const* CImageSensorIMX314::ConfigGet(u32 index) {
  if (index >= kConfigs) return nullptr;
  // Until ModuleInfoGet has read the level, esLevel is 0 and the first table answers. The same
  // index can therefore give other timing afterwards.
  return esLevel >= 2 ? &kConfigsEs2[index] : &kConfigsEs1[index];
}

CImageSensorIMX314::sReadoutWindow const* CImageSensorIMX314::ReadoutWindowGet(u32 config) const {
  if (esLevel >= 2) return config < 5 ? &kWindowsEs2[config] : nullptr;
  return config < 7 ? &kWindowsEs1[config] : nullptr;
}

// Reading the first table serves both silicon levels, since MakeConfig gives every row the same
// format. An index outside the table yields 0, which PllFor rejects.
u32 CImageSensorIMX314::RawFormatOf(u32 config) {
  return config < kConfigs ? kConfigsEs1[config].pixelFormat : 0;
}

void CImageSensorIMX314::ConfigUpdate(u32 index) {
  sCImageSensorConfig const* c = TakeConfig(index);
  if (c == nullptr) return;
  // Forgetting the code makes the next AnalogGainUpdate write, even for an unchanged gain.
  lastGainCode = kNoCode;
  // The top byte picks the source rate and the two low bytes divide it. For 0x01000416 that is
  // 1056000000 / 4 / 22, or 12 MHz; a zero divider gives a clock of 0 instead of a division by
  // zero.
  u32 top = c->clockDivisor >> 24, a = (c->clockDivisor >> 8) & 0xFF, b = c->clockDivisor & 0xFF;
  u32 r = top == 1 || top == 2 ? kInputClockR1 : kInputClockR2;
  inputClock = a != 0 && b != 0 ? r / a / b : 0;
}

int CImageSensorIMX314::ConfigSet(u32 index) {
  // An index outside the table cannot be applied; refuse it rather than
  // program a half mode.
  sCImageSensorConfig const* c = ConfigGet(index);
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return 1;
  }
  // The order matters: InitSettingsSet takes its PLL format from the current configuration, and
  // its reset and lists would overwrite an output size written earlier.
  ConfigUpdate(index);
  InitSettingsSet(c->initSettings);
  OutputSizeSet(c->width, c->height);
  return 0;
}

// Finds the PLL pair for a raw format and link index. On false the outputs stay untouched, so
// callers start them at 0.
bool CImageSensorIMX314::PllFor(u32 format, u16 index, u8* pre, u16* mul) const {
  // These formats have a single rate: 12 MHz * 1464 / 11 is about 1597 MHz. Any other index is
  // refused.
  if (format == 2 || format == 3) {
    if (index != 0) return false;
    *pre = 11;
    *mul = 1464;
    return true;
  }
  if (format == 1 && index < kMipiEntries) {
    *pre = MipiTable()[index].preDivider;
    *mul = MipiTable()[index].multiplier;
    return true;
  }
  return false;
}

int CImageSensorIMX314::InitSettingsSet(u32 index) {
  // The software reset clears what earlier modes left behind. The delay and Unlock have to come
  // before the lists.
  W8(0x0103, 1);
  KS_delay(0, 10);
  Unlock();
  u32 build = memory != nullptr ? u32(memory[map.buildHigh]) * 256u + memory[map.buildLow] : 0;
  if (esLevel < 2) {
    CLogger::Print("NH ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", build, 0, 2, 3, int(index));
    SendCommon(currentBus, kEs1CommonHead, Count(kEs1CommonHead), kEs1CommonCount);
    // Modes 0 to 3 begin with the full-frame list, and modes 1 to 3 then overwrite its window.
    // Mode 4 takes the full-height list and then its half-height replacement.
    if (index <= 3) Send(currentBus, kListP, Count(kListP));
    if (index >= 1 && index <= 3) Send(currentBus, kListQ[index - 1], 8);
    if (index == 4) {
      Send(currentBus, kListR, Count(kListR));
      Send(currentBus, kListS, Count(kListS));
    }
  } else {
    CLogger::Print("NH ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", build, 2, 1, 0, int(index));
    SendCommon(currentBus, kEs2CommonHead, Count(kEs2CommonHead), kEs2CommonCount);
    // On this silicon kListR is the base of all five modes, followed by a window or by the
    // half-height list.
    if (index <= 4) Send(currentBus, kListR, Count(kListR));
    if (index >= 1 && index <= 3) Send(currentBus, kListQ[index - 1], 8);
    if (index == 4) Send(currentBus, kListS, Count(kListS));
    // An index past the table falls back to entry 0. Both registers take the same value, as in
    // ChargePumpFreqConfigSet.
    u8 cp = ChargePumpTable()[chargePumpIndex < kChargePumpEntries ? chargePumpIndex : 0].value;
    W8(0x4531, cp);
    W8(0x452D, cp);
    if (memory != nullptr && memory[map.config] == 0x0A) {
      W8(0x4D10, 8);
      W8(0x4E8D, 8);
    }
  }
  u8 pre = 0;
  u16 mul = 0;
  // The PLL goes last, replacing the pair from the common head, so a link frequency chosen while
  // stopped takes effect here. Formats other than 1 use index 0, the one entry PllFor has for
  // formats 2 and 3. If no pair is found, the head's stays.
  u32 format = RawFormatOf(u32(currentConfig));
  if (PllFor(format, format == 1 ? linkFrequencyIndex : 0, &pre, &mul)) {
    W8(0x0305, pre);
    W16(0x030C, mul);
  }
  return 0;
}

void CImageSensorIMX314::OutputSizeSet(u16 width, u16 height) {
  W16(0x0174, width);
  W16(0x0176, height);
}

void CImageSensorIMX314::StartPositionSet(u16 x, u16 y) {
  W16(0x016C, x);
  W16(0x0170, y);
}

// ---- streaming ----

int CImageSensorIMX314::Reset() {
  W8(0x0103, 1);
  // The reset also ends streaming and drops the mode, so ConfigSet has to run before the next
  // start. The cached gain code needs no care here, because StreamingStart forgets it.
  streaming = 0;
  return 0;
}

int CImageSensorIMX314::Standby(bool) { return StreamingStop(); }

void CImageSensorIMX314::MultiDeviceSyncConfig() {
  if (syncMode == 2) {
    Q(0x012C, 3, 1);
    Q(0x40D5, 0, 1);
  } else if (syncMode == 1) {
    Q(0x012C, 2, 1);
    Q(0x40D5, 1, 1);
    Q(0x40D6, 0x0E, 1);
  } else {
    Q(0x012C, 0, 1);
    Q(0x40D5, 0, 1);
    Q(0x40D6, 0x0F, 1);
  }
  // The registers queued above go out as one batch, so the sensor does not run on half a sync
  // role.
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

int CImageSensorIMX314::MultiCameraSyncApply() {
  // While stopped there is nothing to do, since StreamingStart sends the sync setup itself.
  if (streaming) MultiDeviceSyncConfig();
  return 0;
}

int CImageSensorIMX314::StreamingStart() {
  lastGainCode = kNoCode;
  streaming = 1;
  // The sync role is sent before 0x0100 starts the output, so the first frame already follows it.
  MultiDeviceSyncConfig();
  W8(0x0100, 1);
  return 0;
}

int CImageSensorIMX314::StreamingStop() {
  W8(0x0100, 0);
  streaming = 0;
  return 0;
}

// ---- exposure, frame length, gains ----

int CImageSensorIMX314::ExposureUpdate(u32 clocks) {
  // Whole lines, rounded down: at 4616 clocks a line, 4620000 clocks are 1000 lines.
  u32 lines = lineLength != 0 ? clocks / lineLength : 0;
  // The comparison keeps the unsigned subtraction from wrapping on a very short frame. The result
  // lies between 1 and this limit, so a zero exposure still integrates one line.
  u32 limit = frameLength > kFrameMargin ? frameLength - kFrameMargin : 1;
  if (lines > limit) lines = limit;
  if (lines < 1) lines = 1;
  Q(0x015E, lines, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorIMX314::ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) {
  // A frame of no lines would stall the sensor's timing: refused.
  if (totalLines == 0 || totalLines > 0xFFFF) {
    LUMO_ERR("%s: frame length %u refused\n", name, totalLines);
    return 1;
  }
  u32 lines = lineLength != 0 ? exposure / lineLength : 0;
  // The limit comes from the new frame length, not the current one, so a longer exposure can
  // arrive together with the longer frame it needs.
  u32 limit = totalLines > kFrameMargin ? totalLines - kFrameMargin : 1;
  if (lines > limit) lines = limit;
  if (lines < 1) lines = 1;
  // Both values share one Trigger. Sent apart, the new exposure could meet the old frame length.
  Q(0x0166, totalLines, 2);
  Q(0x015E, lines, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  // Kept once the batch was accepted, so ExposureUpdate goes on limiting against the length the
  // sensor has.
  if (rc == 0) frameLength = totalLines;
  return rc;
}

int CImageSensorIMX314::TotalVSizeSet(u32 lines) {
  if (lines == 0 || lines > 0xFFFF) {
    LUMO_ERR("%s: frame length %u refused\n", name, lines);
    return 1;
  }
  Q(0x0166, lines, 2);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) frameLength = lines;
  return rc;
}

int CImageSensorIMX314::FrameRateSet(u16 rateQ8) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c == nullptr) return 0;
  u32 fps = RateClamp(c, rateQ8);
  // The clamped Q8 rate becomes a line count: 7672 at a 349714284 Hz clock and 4616 clocks a line
  // gives about 2528 lines.
  u64 fl = LinesForRate(mainClock, lineLength, fps);
  // The register has 16 bits, so a very low rate ends at 65535 lines.
  frameLength = u32(fl > 0xFFFF ? 0xFFFF : fl);
  W16(0x0166, u16(frameLength));
  return int(fps);
}

// Inverts gain = 256 / (256 - code), with the gain in Q8. A request of 512 gives 65536 / 512 = 128
// and so code 128, exactly 2.0; requests below 1.0 count as 1.0.
u16 CImageSensorIMX314::SensorAnalogGainQuery(u16 gain) {
  u32 g = gain < 256 ? 256u : gain;
  u32 code = 256u - 65536u / g;
  // Code 224 leaves a divisor of 32, a gain of 2048 or 8.0, which is the ceiling for larger
  // requests.
  if (code > 223) code = 224;
  u32 actual = 65536u / (256u - code);
  // The truncated division can land above the request, and one step back keeps the gain at or
  // below it. For 1000 the code is first 191, giving 1008, and then 190, giving 992. Code 0 is
  // left out because it would wrap.
  if (actual > g && code != 1 && code != 0) --code;
  return u16(code);
}

int CImageSensorIMX314::AnalogGainUpdate(u16 gain) {
  u16 code = SensorAnalogGainQuery(gain);
  // Compares codes, not gains: 2048 and 4096 both become 224, so the second request sends nothing.
  if (code == lastGainCode) return 0;
  Q(0x0157, code, 1);
  int rc = currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
  // Only a code that reached the sensor counts as written, so a refused
  // batch is sent again on the next request for the same gain.
  if (rc == 0) lastGainCode = code;
  return rc;
}

int CImageSensorIMX314::DigitalGainUpdate(u16 gain) {
  Q(0x0158, gain, 2);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

int CImageSensorIMX314::InverseBinningGainFactorSet(u16 factor) {
  if (factor == 0x100) {
    inverseBinningGain = 0x100;
    binningFactor = 1;
  } else if (factor == 0x40) {
    // 0x40 is a quarter in Q8, so its inverse is 4.0, stored as 0x400.
    inverseBinningGain = 0x400;
    binningFactor = 2;
  } else {
    binningFactor = 1;
  }
  return 0;
}

// ---- link frequency and charge pump ----

int CImageSensorIMX314::MipiFreqConfigSet(u16 index) {
  if (index >= kMipiEntries) return 1;
  // In the switched context the request is parked. ContextSwitch applies it on the way back, even
  // when the switch itself had saved no index.
  if (contextFlag) {
    pendingMipi = index;
    return 0;
  }
  // While stopped the index is just stored, and InitSettingsSet turns it into PLL registers.
  if (!streaming || index == linkFrequencyIndex) {
    linkFrequencyIndex = index;
    return 0;
  }
  u8 pre = 0;
  u16 mul = 0;
  if (!PllFor(RawFormatOf(u32(currentConfig)), index, &pre, &mul)) return 1;
  // Divider, multiplier and the write to 0x0314 travel in one batch, so a running link does not
  // see a new divider with an old multiplier.
  Q(0x0305, pre, 1);
  Q(0x030C, mul, 2);
  Q(0x0314, 1, 1);
  int rc = currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  linkFrequencyIndex = index;
  return rc;
}

u32 CImageSensorIMX314::MipiFreqGet(u16 index) {
  u8 pre = 0;
  u16 mul = 0;
  if (!PllFor(RawFormatOf(u32(currentConfig)), index, &pre, &mul) || pre == 0) return 0;
  // The product needs 64 bits: 12000000 * 1555 is 18660000000, far beyond 32, though the quotient
  // of 1555000000 fits again.
  return u32(u64(inputClock) * mul / pre);
}

u32 CImageSensorIMX314::ChargePumpFreqGet(u16 index) {
  return index < kChargePumpEntries ? ChargePumpTable()[index].hz : 0;
}

int CImageSensorIMX314::ChargePumpFreqConfigSet(u16 index) {
  if (index >= kChargePumpEntries) return 1;
  // While stopped the choice is stored, and the second silicon's branch of InitSettingsSet writes
  // it.
  if (streaming) {
    Q(0x452D, ChargePumpTable()[index].value, 1);
    Q(0x4531, ChargePumpTable()[index].value, 1);
    currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  }
  chargePumpIndex = index;
  return 0;
}

// ---- context switch ----

u32 CImageSensorIMX314::IsContextSwitchRequired(u32 requested, u32* config) {
  u32 from = u32(currentConfig);
  // Configurations 0 and 4 can trade places. Any other request, including the current
  // configuration, returns 0xFFFF and reports the current one.
  bool quad = (from == 0 && requested == 4) || (from == 4 && requested == 0);
  if (config != nullptr) *config = quad ? requested : from;
  return quad ? u32(currentConfig) : 0xFFFFu;
}

sCImageSensorConfig const* CImageSensorIMX314::ContextSensorConfigGet(u32 index, u32 kind) {
  if (kind != 4) return ConfigGet(index);
  u32 partner = ContextSwitchConfigGet(index);
  // Without a partner the configuration itself answers.
  return ConfigGet(partner < kConfigs ? partner : index);
}

void CImageSensorIMX314::ContextSwitch(u32 old) {
  u32 p = ContextSwitchConfigGet(old);
  if (p >= kConfigs) {
    // No configuration has a partner: nothing to switch to.
    LUMO_ERR("%s: configuration %u has no context partner\n", name, old);
    return;
  }
  ConfigUpdate(p);
  // Flips between normal (0) and switched (1), so each successful call undoes the previous one.
  // The branches below save the link choice going out and restore it coming back.
  contextFlag ^= 1;
  u32 target = RawFormatOf(p), source = RawFormatOf(old);
  u8 pre = 0;
  u16 mul = 0;
  if (contextFlag) {
    if (target == source) {
      // Equal formats keep the PLL, and kNoCode records that nothing has to be restored on return.
      pendingMipi = kNoCode;
      W8(0x0150, 1);
    } else {
      bool deep = target == 2 || target == 3;
      pre = deep ? 11 : 12;
      mul = deep ? 1464 : 1555;
      // The index in use is saved for the return before 0 replaces it, because the switched format
      // starts on its first PLL pair. The PLL is written before 0x0150.
      pendingMipi = linkFrequencyIndex;
      linkFrequencyIndex = 0;
      W8(0x0305, pre);
      W16(0x030C, mul);
      W8(0x0150, 1);
    }
  } else if (pendingMipi == kNoCode) {
    W8(0x0150, 0);
  } else {
    // Restores the saved index, or one that MipiFreqConfigSet parked meanwhile, if the target
    // format accepts it.
    if (PllFor(target, pendingMipi, &pre, &mul)) {
      linkFrequencyIndex = pendingMipi;
      W8(0x0305, pre);
      W16(0x030C, mul);
    }
    pendingMipi = kNoCode;
    W8(0x0150, 0);
  }
  streaming = 1;
}

// ---- test pattern, black level, temperature ----

void CImageSensorIMX314::TestPatternSet(u32 pattern, bool enable) {
  if (!enable || pattern > 6) {
    Unlock();
    W16(0xD589, 0x1F);
    W16(0x0600, 0);
    return;
  }
  W16(0x0624, 0x0F10);
  // An unset or out-of-range configuration falls back to the height of configuration 0.
  u32 cfg = currentConfig >= 0 && u32(currentConfig) < kConfigs ? u32(currentConfig) : 0;
  if (esLevel < 2) {
    W16(0x0626, kConfigsEs1[cfg].height);
    Unlock();
    W16(0xD589, 0x19);
  } else {
    W16(0x0626, kConfigsEs2[cfg].height);
  }
  // Four 10-bit channel levels per solid pattern, 0x3FF being full scale. The pattern number is
  // the row; row 0 just keeps the numbering, as pattern 0 has its own case.
  static u16 const kBars[5][4] = {
      {0, 0, 0, 0}, {0x200, 0x200, 0x200, 0x200}, {0x3FF, 0, 0, 0}, {0, 0x3FF, 0, 0x3FF}, {0, 0, 0x3FF, 0}};
  switch (pattern) {
    case 0:
      W16(0x0600, 2);
      break;
    case 5:
      W16(0x0600, 4);
      break;
    case 6:
      W16(0x0600, 9);
      break;
    default:
      // The levels are in place before 0x0600 selects the solid pattern.
      for (u32 i = 0; i < 4; ++i) W16(u16(0x0602 + 2 * i), kBars[pattern][i]);
      W16(0x0600, 1);
      break;
  }
}

int CImageSensorIMX314::BlackLevelClampEnable(bool on) {
  Q(0xD584, 0x1F, 1);
  Q(0x617E, on ? 1 : 0, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Each output needs room for five values: four channels and a fifth from a separate register.
// Values not asked for, or whose read fails, come back as 0.
void CImageSensorIMX314::ReadBlackLevel(i16* first, i16* second, bool a, bool b, bool c) {
  if (first == nullptr || second == nullptr) return;
  // Big-endian and signed: 0xFF 0xF0 is -16.
  auto be = [](u8 const* p) { return i16(u16(p[0]) << 8 | p[1]); };
  u8 buf[14] = {};
  first[4] = 0;
  if (a && R(0x041A, buf, 2) == 0) first[4] = be(buf);
  for (u32 i = 0; i < 4; ++i) first[i] = 0;
  // One read of 14 bytes carries four values at offsets 0, 4, 8 and 12. They are stored pairwise
  // swapped, as entries 1, 0, 3 and 2.
  if (b && R(0x0422, buf, 14) == 0) {
    first[1] = be(buf);
    first[0] = be(buf + 4);
    first[3] = be(buf + 8);
    first[2] = be(buf + 12);
  }
  for (u32 i = 0; i < 5; ++i) second[i] = 0;
  if (c) {
    if (R(0x0442, buf, 2) == 0) second[4] = be(buf);
    if (R(0x044A, buf, 14) == 0) {
      second[1] = be(buf);
      second[0] = be(buf + 4);
      second[3] = be(buf + 8);
      second[2] = be(buf + 12);
    }
  }
}

float CImageSensorIMX314::SensorTemperatureReadGet() {
  if (streaming || temperatureReadEnable) {
    u8 b = 0;
    // Integer scaling to degrees: 127 gives 127 * 105 / 254 = 52, less 9 is 43. A failed read
    // keeps the last temperature.
    if (R(0x0141, &b, 1, 2) == 0) temperature = i16(i32(b) * 105 / 254 - 9);
    // Written after the read, so the value returned predates this request.
    W8(0x0140, 1);
  }
  return float(temperature);
}

// ---- information ----

void CImageSensorIMX314::GetBasicModuleInfo(bool* first, bool* second, u32* kind) {
  if (first != nullptr) *first = false;
  if (second != nullptr) *second = true;
  if (kind != nullptr) *kind = 0;
}

void CImageSensorIMX314::SensorDigitalCropGet(u32* x, u32* y) {
  sReadoutWindow const* w = currentConfig >= 0 ? ReadoutWindowGet(u32(currentConfig)) : nullptr;
  if (w == nullptr) LUMO_ERR("Sensor readout info not available (confg = %d)!\n", int(currentConfig));
  if (x != nullptr) *x = w != nullptr ? w->cropX : 0;
  if (y != nullptr) *y = w != nullptr ? w->cropY : 0;
}

int CImageSensorIMX314::InfoGet(sCImageSensorInfo* info) {
  if (info == nullptr) return 1;
  if (moduleInfo != nullptr)
    for (u32 i = 0; i < sizeof serial; ++i) moduleInfo->moduleSerialNumString[i] = serial[i];
  return InfoFill(info, {400000, kTestPatterns, 1, 0x800, 1000000, 0x0174, 0x0100, 0});
}

// ---- module memory ----

int CImageSensorIMX314::NVMDataLoadFromSensor(u32 start, u32 length) {
  // External data and a complete earlier copy both win over another read, which makes repeated
  // calls cheap.
  if (IsExternalNVMDataLoaded() || loadedFull || memory == nullptr) return 0;
  // Reads stay inside the module-memory copy whatever range is asked.
  if (start >= kModuleMemory) return 0;
  // Comparing with the room left, not with start + length, avoids overflow for a huge length.
  u32 end = length > kModuleMemory - start ? u32(kModuleMemory) : start + length;
  W8(0x3200, 1);
  KS_delay(0, 2);
  // Whole pages from the start are read 64 bytes at a time; other ranges go in steps of four, and
  // a remainder under four bytes is not read.
  if (start == 0 && length % 64 == 0) {
    for (u32 page = 0; page * 64 < end; ++page) {
      W8(0x3202, u8(page));
      R(0x3204, memory + page * 64, 64);
    }
  } else {
    bool first = true;
    for (u32 pos = start; pos + 4 <= end; pos += 4) {
      // The page register is set on every page boundary and before the first
      // read, so an unaligned start reads its own page.
      if (pos % 64 == 0 || first) W8(0x3202, u8(pos / 64));
      first = false;
      // The 64-byte window at 0x3204 shows the selected page: position 100 is page 1, offset 36,
      // register 0x3228.
      R(u16(0x3204 + pos % 64), memory + pos, 4);
    }
  }
  nvmLoaded = 1;
  // A partial read does not count as complete, so a later full request still goes to the sensor.
  loadedFull = start == 0 && length == kModuleMemory;
  return 0;
}

// Chooses where each item lies in module memory. An unknown version logs the first five bytes and
// keeps the previous map, at first the one the constructor set.
void CImageSensorIMX314::NVMSetMap(u8 version) {
  if (version == 3) {
    map = {0x000, 0x001, 0x002, 0x000, 0x010, 0x011, 0x003, 0x004, {0x005, 0x006, 0x007, 0x008},
           0x040, 0x2F7, 0x020, 0x030, 0x031, 0x120};
  } else if (version >= 0xF0) {
    map = {0x000, 0x001, 0x003, 0x002, 0x004, 0x005, 0x00A, 0x006, {0x007, 0x008, 0x00E, 0x00F},
           0x013, 0x03F, 0x047, 0x050, 0x051, 0x060};
  } else if (memory != nullptr) {
    CLogger::Print("IMX314 NVM: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", memory[0], memory[1], memory[2],
                   memory[3], memory[4]);
  }
}

bool CImageSensorIMX314::SerialNumberParse(u8 const* bytes) {
  Base34SNString(bytes, serial, sizeof serial);
  // The check character: weights 3 and 1 from the right over all but the last.
  u32 sum = 0;
  for (u32 i = 0; i < 16; ++i) {
    char ch = serial[15 - i];
    u32 pos = 34;
    for (u32 k = 0; k < 34; ++k)
      if (kAlphabet[k] == ch) pos = k;
    // A character outside the alphabet has no value, so the check counts as failed.
    if (pos == 34) return true;
    sum += (i % 2 == 0 ? 3u : 1u) * pos;
  }
  u32 s = sum % 34;
  // The check digit brings the weighted sum to a multiple of 34: a sum of 3 needs 31, the
  // character X. A remainder of 0 is handled apart because index 34 would be the string's
  // terminator.
  char check = s == 0 ? '0' : kAlphabet[34 - s];
  return serial[16] != check;
}

void CImageSensorIMX314::FillModuleInfo(sCImageSensorModuleInfo* m) {
  NVMDataLoadFromSensor(0, kModuleMemory);
  // The map has to follow the load, since the first loaded byte names the version, and every
  // offset below comes from the map.
  NVMSetMap(memory[0]);
  u8 const* b = memory;
  u8 integrator = b[map.integrator], buildHigh = b[map.buildHigh];
  m->moduleIntegrator = integrator / 8;
  m->actuatorPresent = 0;
  m->lensPresent = 1;
  m->lensId = b[map.lens] / 32;
  m->irFilterPresent = 1;
  m->irFilterId = b[map.irFilter];
  m->focusPresent = 0;
  m->focusId = 0xFFFF;
  m->ledPresent = 1;
  m->ledId = 1;
  m->moduleBuild = u16(buildHigh * 256u + b[map.buildLow]);
  m->colorCalMode = m->moduleBuild != 0 ? 1 : 0;
  u16 at = (b[map.calSelector] & 0x0F) == 0 ? map.cal0 : map.cal1;
  // Byte order of the calibration words depends on the layout: low byte first for version 3 and
  // for one integrator and build pair, high byte first otherwise.
  bool little = b[0] == 3 || (integrator == 'I' && buildHigh == 'P');
  for (u32 i = 0; i < 4; ++i) {
    u8 lo = b[at + 2 * i], hi = b[at + 2 * i + 1];
    u16 v = little ? u16(hi << 8 | lo) : u16(lo << 8 | hi);
    // The low 12 bits times 8: 0x0200 becomes 4096.
    m->colorCal1[i] = u16((v & 0x0FFF) * 8);
  }
  m->moduleIdBytes[0] = integrator;
  for (u32 i = 1; i < 8; ++i) m->moduleIdBytes[i] = b[map.serial + i - 1];
  SerialNumberParse(b + map.serial);
  // The low four bits of an ASCII digit are its value, so '7' gives 7, and the characters '2' and
  // '5' make work week 25.
  m->moduleYear = u16(serial[3] & 15);
  m->moduleWorkWeek = u16((serial[4] & 15) * 10 + (serial[5] & 15));
  m->moduleDayofWeek = u16(serial[6] & 15);
  m->sensorVersion = u16(revisionByte * 256u + esLevel);
  LoadDefectTable();
}

int CImageSensorIMX314::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  if (m == nullptr || memory == nullptr) return 1;
  u8 v = 0;
  if (R(0x0002, &v, 1) == 0) revisionLow = v & 0x0F;
  v = 0;
  // From here on the level decides which tables the other methods use. A failed read keeps the
  // former level.
  if (R(0x0008, &v, 1) == 0) esLevel = v & 0x0F;
  v = 0;
  R(0x1007, &v, 1);
  if (v == 0x10) {
    CLogger::Print("IMX314 Pellion Identified. ES1 version\n");
  } else if (v == 0x16) {
    // The die identifier at 0xD400 is read after Unlock, as in the probe. A match overrides the
    // level read above with 3, which selects the second silicon's tables.
    Unlock();
    u8 die[2] = {0, 0};
    if (R(0xD400, die, 2) == 0 && die[0] == 0x03 && die[1] == 0x14) {
      CLogger::Print("IMX314 Pellion+ Identified. ES2 selected\n");
      esLevel = 3;
    }
  }
  v = 0;
  if (R(0x0002, &v, 1) == 0) revisionByte = v;
  // Comes last because the sensor version it stores combines revisionByte and esLevel.
  FillModuleInfo(m);
  return 0;
}

// Expands one stored defect into its pixels. Member 0 is the stored position itself; false means
// the kind has no such member, and the caller skips it.
bool CImageSensorIMX314::GetDerivedDefect(u32 kind, u32 member, u32 type, i32 c, i32 r, i32* column, i32* row) {
  if (member == 0) {
    *column = c;
    *row = r;
    return true;
  }
  switch (kind) {
    case 0:
    case 4: {
      if (member != 1) return false;
      // Kinds 0 and 4 are pairs 2 or 4 pixels apart, with the type as direction: right,
      // down-right, down or down-left. Kind 0, type 3 at column 100, row 50 adds column 98, row
      // 52.
      i32 d = kind == 0 ? 2 : 4;
      static i8 const dx[4] = {1, 1, 0, -1}, dy[4] = {0, 1, 1, 1};
      *column = c + dx[type & 3] * d;
      *row = r + dy[type & 3] * d;
      return true;
    }
    case 1:
      // A cluster two columns wide and four rows high: member 5 is one column right and two rows
      // down.
      if (member > 7) return false;
      *column = c + i32(member % 2);
      *row = r + i32(member / 2);
      return true;
    case 5:
      if (member != 1) return false;
      *column = (type & 1) ? c + 6 : c;
      *row = (type & 1) ? r : r + 6;
      return true;
    default:
      return false;
  }
}

namespace {

// One defect block: a count byte, then packed entries of 24 position bits plus typeBits. The
// offsets follow from the sizes: 20 entries of 26 bits fill 65 bytes, so after the count at 0x3C0
// the next block starts at 0x402. Changing max or bits moves what follows.
struct sDefectBlock {
  u16 setOffset, clearOffset;
  u8 max, bits, typeBits, pixels;
};
sDefectBlock const kDefectBlocks[7] = {
    {0x3C0, 0x600, 20, 26, 2, 2}, {0x402, 0x642, 5, 24, 0, 8},  {0x412, 0x652, 40, 24, 0, 1},
    {0x48B, 0x6CB, 59, 24, 0, 1}, {0x53D, 0x77D, 16, 26, 2, 2}, {0x572, 0x7B2, 15, 25, 1, 2},
    {0, 0x5E0, 10, 24, 0, 1},
};

// Bits of an MSB-first stream, bounded by the memory's size.
u32 Bits(u8 const* m, u32 size, u32 bitPos, u32 n) {
  u32 v = 0;
  for (u32 i = 0; i < n; ++i) {
    u32 b = bitPos + i;
    u32 bit = b / 8 < size ? (m[b / 8] >> (7 - b % 8)) & 1 : 0;
    v = v << 1 | bit;
  }
  return v;
}

}  // namespace

void CImageSensorIMX314::LoadDefectTable() {
  defectCount = 0;
  if (memory == nullptr) return;
  bool flag = (memory[0x866] & 7) == 1;
  bool full = false;
  for (u32 k = 0; k < 7 && !full; ++k) {
    sDefectBlock const& b = kDefectBlocks[k];
    // The last block exists in one layout only; its other offset is 0, which is the version byte
    // and not a count.
    if (k == 6 && flag) continue;
    u16 at = flag ? b.setOffset : b.clearOffset;
    u32 n = memory[at] < b.max ? memory[at] : b.max;  // the module's count bounded by the block
    // Entries begin right after the count byte and are not byte-aligned, hence the position in
    // bits.
    u32 bit = (u32(at) + 1) * 8;
    for (u32 e = 0; e < n && !full; ++e, bit += b.bits) {
      u32 v = Bits(memory, kModuleMemory, bit, b.bits);
      u32 type = v & ((1u << b.typeBits) - 1);
      // Column, row and type lie from high to low bits. Without type bits, 0x068064 holds column
      // 0x068 and row 0x064, 104 and 100, which become column 96 and row 44 after the offsets.
      i32 row = i32((v >> b.typeBits) & 0xFFF) - 56, col = i32((v >> (b.typeBits + 12)) & 0xFFF) - 8;
      for (u32 mbr = 0; mbr < b.pixels; ++mbr) {
        i32 c = 0, r = 0;
        if (!GetDerivedDefect(k, mbr, type, col, row, &c, &r)) continue;
        // Positions left of or above the image are dropped, including derived pixels that step
        // over the edge.
        if (i16(c) < 0 || i16(r) < 0) continue;
        // The list holds 220 pixels; the blocks can describe more.
        if (!DefectAdd(defects, &defectCount, kMaxDefects, u16(r), u16(c))) {
          full = true;
          break;
        }
      }
    }
  }
  DefectsSort(defects, defectCount);
  packed = DefectBufferCreate(&packedRaw, defectCount + 1);  // the defects and the separator
}

int CImageSensorIMX314::StaticDefectTableGet(u32 config, u32* info, u32* count, void* data) {
  CDefectTableWriter table(packed, info, count, data);
  sCImageSensorConfig const* c = ConfigGet(config);
  sReadoutWindow const* w0 = ReadoutWindowGet(0);
  sReadoutWindow const* wc = ReadoutWindowGet(config);
  if (c == nullptr || w0 == nullptr || wc == nullptr) return 0;
  u32 n = 0;
  for (u32 i = 0; i < defectCount; ++i) {
    // Stored positions belong to configuration 0's image. Adding its window gives the sensor
    // position, and subtracting the target's start moves it into that readout. On second silicon,
    // row 100, column 500 becomes row 100, column 116 for configuration 3, and row 90 after the
    // crop.
    i32 row = i32(w0->yStart) + defects[2 * i] + w0->cropY - wc->yStart;
    i32 col = i32(w0->xStart) + defects[2 * i + 1] + w0->cropX - wc->xStart;
    // Tested before binning, because division and remainder of negative numbers round toward zero
    // and would fold outside pixels into the image.
    if (row < 0 || col < 0) continue;
    // Binning merges rows of the same colour two apart: rows 5 and 7 both become 3. That is why
    // duplicates have to be removed below.
    if (c->binH) row = 2 * (row / 4) + row % 2;
    if (c->binW) col = 2 * (col / 4) + col % 2;
    row -= wc->cropY;
    col -= wc->cropX;
    if (row < 0 || col < 0 || row >= c->height || col >= c->width) continue;
    // With the row in the high half, comparing keys orders by row and then by column.
    u32 key = u32(row) << 16 | u32(col);
    bool dup = false;
    for (u32 k = 0; k < n && !dup; ++k) dup = kept[k] == key;
    if (!dup) kept[n++] = key;
  }
  // Binning can reorder rows; translation keeps the list's order.
  if (c->binH || c->binW)
    for (u32 i = 1; i < n; ++i)
      for (u32 j = i; j > 0 && kept[j - 1] > kept[j]; --j) {
        u32 t = kept[j];
        kept[j] = kept[j - 1];
        kept[j - 1] = t;
      }
  for (u32 i = 0; i < n; ++i) table.Add(kept[i] >> 16, kept[i] & 0xFFFF);
  table.Finish();
  return 0;
}

int CImageSensorIMX314::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) {
  if (nx != nullptr) *nx = 13;
  if (ny != nullptr) *ny = 9;
  if (bytes != nullptr) *bytes = kShadingBytes;
  return 0;
}

u32 CImageSensorIMX314::PerModuleLSCRead(u8* table, u32 size, u32* xs, u32* ys) {
  if (memory == nullptr) return 0;
  // The block holds three header bytes, then four planes of 13 * 9 = 117 bytes, then the checksum
  // at 3 + 468 = 0x1D7.
  u8 const* blk = memory + map.shading;
  for (u32 i = 0; i < kShadingBytes; ++i) lsc[i] = blk[3 + i];
  PerModuleComputeUniformLSCGridPos(13, 9, 1, 99, 1, 99, xs, ys);  // hundredths: 0.01 to 0.99
  u32 valid = 0;
  u8 integrator = memory[map.integrator];
  u16 build = u16(memory[map.buildHigh] * 256u + memory[map.buildLow]);
  // The mask ignores the integrator's low three bits. An excluded module still delivers its table
  // but is reported as not valid.
  bool excluded = memory[map.vendor] == 0x15 && (integrator & 0xF8) == 0x48 && memory[map.config] == 0x0C &&
                  (build == 0x4060 || build == 0x4080);
  u8 f = blk[0];
  // The low two bits must both be set, and the upper six select the corner correction: 0x13 passes
  // the test and has 4 there.
  if (!excluded && (f & 3) == 3) {
    // Layouts below 0xF0 leave the header out of the checksum. The sum has to be taken before the
    // corners change, as it covers the stored bytes.
    u8 sum = memory[0] < 0xF0 ? 0 : u8(blk[0] + blk[1] + blk[2]);
    for (u32 i = 0; i < kShadingBytes; ++i) sum = u8(sum + lsc[i]);
    i64 a = 0, d = 0;
    if (f / 4 == 4) {
      a = -62;
      d = 274;
    } else if (f / 4 == 3) {
      a = -164;
      d = 172;
    }
    if (d != 0)
      for (u32 p = 0; p < 4; ++p) {
        // Entries 0, 12, 104 and 116 are the corners of a plane. They are extended outward along
        // their row from the neighbour: with -62 / 274, a corner of 200 beside 63 becomes 231. The
        // right side uses 336 because that is 274 + 62, and also 172 + 164.
        u8* v = lsc + 117 * p;
        v[0] = u8(i64(v[0]) + (i64(v[1]) - v[0]) * a / d);
        v[12] = u8(i64(v[11]) + (i64(v[12]) - v[11]) * 336 / d);
        v[104] = u8(i64(v[104]) + (i64(v[105]) - v[104]) * a / d);
        v[116] = u8(i64(v[115]) + (i64(v[116]) - v[115]) * 336 / d);
      }
    // Sum and stored byte must cancel modulo 256: a sum of 0x5A needs 0xA6.
    valid = blk[0x1D7] == u8(-sum) ? 1 : 0;
  }
  // Copied whether or not the checksum matched, so the caller has to look at the returned flag.
  if (table != nullptr)
    for (u32 i = 0; i < size && i < kShadingBytes; ++i) table[i] = lsc[i];
  return valid;
}

u32 CImageSensorIMX314::PerModuleLSCGet(u16* table, u32 size) {
  // The size counts bytes, not 16-bit entries, since the table is filled bytewise.
  return PerModuleLSCRead(reinterpret_cast<u8*>(table), size, nullptr, nullptr);
}
