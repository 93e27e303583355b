/*
 * Brings the sensor from power-up to streaming, then steers its exposure, gain, frame length and
 * readout rows. IsAttached powers and identifies the chip and builds the object; ConfigSet then
 * takes a mode into the shared state, resets the chip, loads the register lists and recomputes the
 * window. Set-up writes go out through W8 and W16, while Q gathers writes that a Trigger on the
 * bus controller releases as a group. The timing methods share currentConfig, lineLength,
 * frameLength and mainClock, so a mode must be taken first. lastGain and lastWindow hold what was
 * last sent and must be invalidated when the chip is reset.
 */
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"

#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

constexpr u32 kWait = 0x7FFFFFFFu;
constexpr u16 kAbsent = 0xFFFF;
constexpr u32 kVersionEs2 = 0x010101, kVersion24MHzEs2 = 0x210101;

struct sPair {
  u16 reg;
  u8 value;
};

// The common list of later silicon as far as this driver relies on it: the
// unlock writes, the 12 MHz input clock and PLL, the link set-up, thumbnail
// outputs off. (The analogue and pixel-array tuning is the sensor maker's.)
sPair const kCommonEs2[] = {
    {0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0x0124, 0x0C}, {0x0125, 0x00},
    {0x0304, 0x01}, {0x0306, 0x00}, {0x0307, 0xAA}, {0x0303, 0x01}, {0x0301, 0x08}, {0x0511, 0x82},
    {0x0514, 0x18}, {0x0524, 0x01}, {0x0525, 0x01}, {0x01D0, 0x00}, {0x01DC, 0x00}, {0xD640, 0x00},
    {0x0106, 0x00}, {0x0107, 0x00},
};

// Per mode: exposure, row window, 0x018A-0x018B, 0x018F, 0x03B1/0x03C1 (3
// bytes), 0x03B7, 0x03C6-0x03C7, 0x01D2, 0x01DD, 0x01DE.
struct sModeValues {
  u16 exposure, rowStart, rowEnd, r018A;
  u8 r018F;
  u32 r03B1;
  u8 r03B7;
  u16 r03C6;
  u8 r01D2, r01DD, r01DE;
};
// Indexed like kConfigTable. The row windows are only a starting point, because ConfigSet calls
// ReadOutWindowSet after this list and recomputes them from the mode's height and offset: mode 5
// moves from 400-2775 to 384-2791.
sModeValues const kModeValues[9] = {
    {4, 0, 3175, 0x0002, 0x20, 8, 0x48, 3264, 8, 16, 4},          {4, 0, 3175, 0x0002, 0x20, 8, 0x48, 3264, 8, 16, 4},
    {4, 400, 2775, 0x0002, 0x20, 0xFFFFF8, 0x48, 2480, 12, 16, 12}, {4, 400, 2775, 0x0002, 0x20, 0xFFFFF8, 0x48, 2480, 12, 16, 12},
    {4, 0, 3175, 0x0400, 0x20, 8, 0x48, 3264, 12, 8, 8},           {4, 400, 2775, 0x0400, 0x20, 8, 0x48, 2464, 12, 8, 4},
    {8, 400, 2783, 0x0002, 0x10, 40, 0x68, 2504, 12, 8, 8},        {8, 0, 3175, 0x0002, 0x10, 40, 0x68, 2504, 12, 8, 8},
    {4, 0, 3175, 0x0002, 0x20, 8, 0x48, 3264, 8, 16, 4},
};

// Rails are asked for by the key 0xAA550000 + k; the sequences below use k from 1 to 6. A result
// of kAbsent means that the channel has no such line.
u16 Rail(sPowerRailInfo const& r, u32 k) { return CPowerSupply::RailLineGet(r, 0xAA550000u + k); }

}  // namespace

u16 const CImageSensorIMX405::kLinkCode[kLinkCodes] = {31050, 30050, 30500, 30800, 31350};
u32 const CImageSensorIMX405::kFineIntegration[kConfigs] = {6128, 6128, 6128, 6128, 6128, 6128, 6632, 6632, 6128};
i16 const CImageSensorIMX405::kReadoutRows[kConfigs][6] = {
    {0, 4223, 0, 3175, 0, 0},   {0, 4223, 0, 3175, 0, 0}, {0, 4223, 400, 2775, 0, 0},
    {0, 4223, 400, 2775, 0, 0}, {0, 4223, 0, 3175, 0, 4}, {0, 4223, 384, 2791, 0, 12},
    {0, 4223, 400, 2775, 0, 0}, {0, 4223, 0, 3175, 0, 0}, {0, 4223, 80, 3111, 96, 0},
};
// clang-format off
sCImageSensorConfig const CImageSensorIMX405::kConfigTable[kConfigs] = {
    {0x405, 4224, 3176, 0, 0, 256, 15344, 256, 4712, 3608, 1020000000, 0, 16, 5, 1, 0, 0, 0x01000416, 1},
    {0x405, 4224, 3176, 0, 0, 256, 7672, 256, 4712, 7216, 1020000000, 1, 16, 5, 1, 0, 0, 0x01000416, 1},
    {0x405, 4224, 2376, 0, 0, 256, 15344, 256, 4712, 3608, 1020000000, 2, 16, 5, 1, 0, 400, 0x01000416, 1},
    {0x405, 4224, 2376, 0, 0, 256, 7672, 256, 4712, 7216, 1020000000, 3, 16, 5, 1, 0, 400, 0x01000416, 1},
    {0x405, 4224, 6336, 0, 0, 256, 7672, 256, 4712, 7216, 1020000000, 4, 16, 5, 1, 0, 4, 0x01000416, 1},
    {0x405, 4224, 4768, 0, 0, 256, 7672, 256, 4712, 7216, 1020000000, 5, 16, 5, 1, 0, 396, 0x01000416, 1},
    {0x405, 2112, 1188, 1, 1, 256, 61440, 512, 2556, 1664, 1020000000, 6, 16, 5, 1, 0, 400, 0x01000416, 1},
    {0x405, 2112, 1588, 1, 1, 256, 30720, 512, 2556, 3328, 1020000000, 7, 16, 5, 1, 0, 0, 0x01000416, 1},
    {0x405, 4032, 3024, 0, 0, 256, 15344, 256, 4712, 3608, 1020000000, 8, 16, 5, 1, 96, 80, 0x01000416, 1},
};
// clang-format on

CImageSensorIMX405* CImageSensorIMX405::instance = nullptr;

// Raises the lines in the order 6, 5, 3, 4, then 1 and 2 after a 2 ms pause. PowerOffSequence
// walks the exact reverse, so a change to one order has to be made in both.
void CImageSensorIMX405::PowerOnSequence(sPowerRailInfo const& r) {
  static u32 const kFirst[4] = {6, 5, 3, 4};
  for (u32 k : kFirst) PowerLine(Rail(r, k), true);
  KS_delay(0, 2);
  PowerLine(Rail(r, 1), true);
  PowerLine(Rail(r, 2), true);
  KS_delay(0, 5);
}

void CImageSensorIMX405::PowerOffSequence(sPowerRailInfo const& r) {
  PowerLine(Rail(r, 2), false);
  PowerLine(Rail(r, 1), false);
  // The pause only serves rail 1, so it is skipped on a channel that has no such line.
  if (Rail(r, 1) != kAbsent) KS_delay(0, 1);
  static u32 const kLast[4] = {4, 3, 5, 6};
  for (u32 k : kLast) PowerLine(Rail(r, k), false);
  KS_delay(0, 1);
}

CImageSensor* CImageSensorIMX405::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, u8, u64 channel) {
  if (bus == nullptr) return nullptr;
  sPowerRailInfo rails;
  if (ChannelRails(channel, &rails)) {
    PowerOnSequence(rails);
  }
  // From here on each exit that does not return a sensor must power the rails down again; the
  // successful one leaves them up and hands them to the new object.
  u8 id[2] = {0, 0};
  if (!ProbeRead(bus, kAddress, 0x0000, id, 2)) {
    PowerOffSequence(rails);
    return nullptr;
  }
  CLogger::Print("IMX405:%s ID: 0x%02X%02X ch %zu\n", "IsAttached", id[0], id[1], (size_t)channel);
  // The two identification bytes arrive high byte first, so 0x0405 reads as 0x04, 0x05. A matching
  // part must also serve its module memory: page 0 is selected at 0x3202, the read is started at
  // 0x3200, and bit 0 of 0x3201 has to be set, otherwise the probe fails.
  if (id[0] == 0x04 && id[1] == 0x05) {
    bus->Write(kAddress, u16(0x3202), u8(0), kWait);
    bus->Write(kAddress, u16(0x3200), u8(1), kWait);
    u8 sub[2] = {0x32, 0x01};
    u8 ready = 0;
    if (bus->Read(kAddress, sub, 2, &ready, 1, kWait) != 0) ready = 0;
    if (ready & 1) {
      auto* s = new CImageSensorIMX405(name, parent, bus, module);
      s->ChannelSet(channel);
      s->PowerRailUpdate(&rails);
      return s;
    }
    LUMO_ERROR(10, "Sensor NVM Data not accessible\n");
  }
  PowerOffSequence(rails);
  return nullptr;
}

// Passes this sensor's own tables to the protected constructor: no defect shift, modes 6 and 7
// binned (0xC0), no centring rows, and mode 6 as the one with the halved 0x03C1 value. Only this
// constructor sets instance, so an object built from other tables is not published there.
CImageSensorIMX405::CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorIMX405(name, parent, bus, module,
                         {kAddress, kConfigs, kConfigTable, kReadoutRows, kFineIntegration, 0, 0, 0xC0, 0, 6}) {
  instance = this;
}

CImageSensorIMX405::CImageSensorIMX405(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module, sTables const& t)
    : CImageSensor(name, parent, nullptr, bus, t.address, module, false),
      tables(t),
      channel(0),
      nvm(nullptr),
      aps(nullptr),
      dist(nullptr),
      ext(nullptr),
      reCal(nullptr),
      syscfgTaken(0),
      extrinsicModel(0),
      syscfgIntrinsicsCopy{},
      syscfgExtrinsicCopy{},
      syscfgHas(0),
      serialText{},
      lscBase(0),
      lscVersion(0),
      ecc(0),
      defects(nullptr),
      defectCount(0),
      defectRaw(nullptr),
      defectWords(nullptr),
      testPattern(0xFFFF),
      sifrRatio(1024),
      sifrSkipRatio(0),
      sifrFlag(0),
      thumbnailH(8),
      thumbnailV(8),
      thumbnailSize(0),
      thumbnailWidth(0),
      thumbnailHeight(0),
      thumbnailEnabled(1),
      flashHighFrames(1),
      lastGain{0xFFFF, 0xFFFF},
      lastWindow{0xFFFF, 0xFFFF},
      alpm(0xFF),
      overrideCode(0),
      readoutRows(0),
      sifrLineOffset(0),
      revision(0),
      hsOutputLevel(0),
      linkClock(0),
      logNvmHeader(1) {
  configCount = u16(t.configs);
  linkFrequencyCount = kLinkCodes;
  linkFrequencyIndex = 0;
  pixelFrequencyCount = 1;
  lineLength = 4224;
  frameLength = 3176;
  exposureMargin = kIntegrationMargin;
  // The module memory image and the four calibration records belong to this object and are
  // released in the destructor. The records start zeroed.
  nvm = ModuleMemoryCreate(kNvmSize);
  aps = static_cast<sApsCalData*>(_lumoCalloc(1, sizeof(sApsCalData)));
  dist = static_cast<sDistortionCalData*>(_lumoCalloc(1, sizeof(sDistortionCalData)));
  ext = static_cast<sExtBaseCalData*>(_lumoCalloc(1, sizeof(sExtBaseCalData)));
  reCal = static_cast<sDualColorReCalData*>(_lumoCalloc(1, sizeof(sDualColorReCalData)));
}

CImageSensorIMX405::~CImageSensorIMX405() {
  if (nvm != nullptr) _lumoFree(nvm);
  void* const records[6] = {aps, dist, ext, reCal, defects, defectRaw};
  for (void* r : records)
    if (r != nullptr) _lumoFree(r);
  nvmData = nullptr;
  // Another object may have taken over the pointer since, so it is cleared only when it still
  // refers to this one.
  if (instance == this) instance = nullptr;
}


void CImageSensorIMX405::PowerOn() { PowerOnSequence(rails); }
void CImageSensorIMX405::PowerOff() { PowerOffSequence(rails); }

// Turns the two link enables off before pulsing 0x0103, with 2 ms on either side of its release.
// The writes to 0x30EB, 0x300A and 0x300B are repeated here because the reset drops the register
// state. The cached gain and window are not touched; ConfigUpdate invalidates those.
int CImageSensorIMX405::Reset() {
  W8(0x0510, 0);
  W8(0x0500, 0);
  W8(0x0103, 1);
  KS_delay(0, 2);
  W8(0x0103, 0);
  KS_delay(0, 2);
  W8(0x30EB, 0x05);
  W8(0x30EB, 0x0C);
  W8(0x300A, 0xFF);
  W8(0x300B, 0xFF);
  streaming = 0;
  return 0;
}

// Switches the link off whatever the argument. FullLinkTraining undoes it by writing 0xD640 back
// to 0 and setting both enables again.
int CImageSensorIMX405::Standby(bool) {
  W8(0xD640, 1);
  W8(0x0510, 0);
  W8(0x0500, 0);
  return 0;
}

// Runs one read through the bridge: check that it is idle, load address and length, poll until it
// is ready again, then look at the status before fetching data. On a failure out is left as it
// was.
int CImageSensorIMX405::LPDPAuxRead(u32 address, u8 length, u8* out) {
  u8 ready = 0;
  R(0x05E8, &ready, 1);
  if (ready == 0) {
    LUMO_ERR("LPDP:AUX channel is not ready for aux read! \n");
    return -1;
  }
  // The 20-bit address is split over three registers, top four bits first, and the length is
  // stored less one under a flag bit. Reading 6 bytes at 0x202 writes 0x00, 0x02, 0x02 and then
  // 0x85. A length of 0 cannot be expressed.
  W8(0x05E0, u8((address >> 16) & 0x0F));
  W8(0x05E1, u8(address >> 8));
  W8(0x05E2, u8(address));
  W8(0x05E3, u8(((length - 1u) | 0x80u) & 0x8Fu));
  u32 polls = 0;
  for (;;) {
    ready = 0;
    R(0x05E8, &ready, 1);
    KS_delay(0, 1);
    if (ready != 0) break;
    // At most kAuxPolls reads about 1 ms apart, so a stuck bridge costs some 52 ms. Running out
    // does not end the call; the status bytes below decide whether it failed.
    if (++polls >= kAuxPolls) {
      LUMO_ERR("LPDP:AUX ready status stuck! \n");
      break;
    }
  }
  u8 status[3] = {0, 0, 0};
  R(0x05E4, status, 3);
  if (status[0] != 1) {
    LUMO_ERR("::LPDPAuxRead2: 0x%05x failed,  status (0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n", address,
             status[0], status[1], status[2]);
    return -1;
  }
  if (length > 15) return 0;
  if (out != nullptr) R(0x05F0, out, length);
  return 0;
}

int CImageSensorIMX405::FullLinkTraining() {
  W8(0x0511, 0x82);
  W8(0xD640, 0x00);
  return LinkTrain();
}

// Enables the link, gives it 20 ms, then reads the receiver's lane status up to kTrainingReads
// times. The return value is 0 whether or not training succeeded; the outcome appears only in the
// log.
int CImageSensorIMX405::LinkTrain() {
  W8(0x051D, 0x00);
  W8(0x052C, 0x11);
  W8(0x0524, 0x01);
  W8(0x0500, 0x01);
  W8(0x0510, 0x01);
  KS_delay(0, 20);
  u8 status[6] = {0, 0, 0, 0, 0, 0};
  for (u32 i = 0; i < kTrainingReads; ++i) {
    if (LPDPAuxRead(0x202, 6, status) != 0) CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x202);
    // In the DisplayPort receiver map 0x202 holds the status of lanes 0 and 1, one nibble each.
    // 0x77 means that both have clock recovery, equalisation and symbol lock.
    if (status[0] == 0x77) break;
  }
  if (status[0] != 0x77) {
    LUMO_ERROR(10, "LPDP full link training had failed: 0x%02x\n", status[0]);
    return 0;
  }
  u8 b[4] = {0, 0, 0, 0};
  R(0x05C4, b, 4);
  if (b[2] == 0 && b[3] == 0 && b[0] == 0x4D)
    CLogger::Print("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", 0, 0, 0x4D);
  else
    CLogger::Print("LPDP full link training error: 0x%02x%02x  0x%02X\n", b[2], b[3], b[0]);
  return 0;
}

int CImageSensorIMX405::InfoGet(sCImageSensorInfo* info) {
  if (moduleInfo != nullptr) memcpy(moduleInfo->moduleSerialNumString, serialText, sizeof serialText);
  return InfoFill(info, {1000000, kConfigs, 1, 2048, 1000000, 0x0178, 0xE6, 0});
}

sCImageSensorConfig const* CImageSensorIMX405::ConfigGet(u32 index) {
  return index < tables.configs ? &tables.modes[index] : nullptr;
}

// Takes the mode into the shared state without writing to the chip. Both caches go to 0xFFFF,
// which no gain code (at most 224) and no window start (a multiple of 16) can equal, so the next
// gain and window are sent even if unchanged.
void CImageSensorIMX405::ConfigUpdate(u32 index) {
  sCImageSensorConfig const* c = TakeConfig(index);
  if (c == nullptr) return;
  lastGain[0] = lastGain[1] = 0xFFFF;
  lastWindow[0] = lastWindow[1] = 0xFFFF;
  // The divisor word packs two divisors and a reference selector. 0x01000416 gives 22, 4 and
  // selector 1, hence 1056000000 / 4 / 22 = 12000000. A zero divisor yields a linkClock of 0
  // instead of a division fault.
  u32 const first = c->clockDivisor & 0xFF, second = (c->clockDivisor >> 8) & 0xFF, ref = c->clockDivisor >> 24;
  u32 const reference = ref == 1 || ref == 2 ? 1056000000u : 1600000000u;
  linkClock = first != 0 && second != 0 ? reference / second / first : 0;
}

int CImageSensorIMX405::ConfigSet(u32 index) {
  // An index outside the table cannot be applied: refused rather than a half mode.
  if (index >= tables.configs) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return 1;
  }
  // Hides the static table of the same name, so the lines below use the modes this object was
  // constructed with.
  sCImageSensorConfig const* const kConfigTable = tables.modes;
  // The order matters: the later calls work from the mode taken here, and InitSettingsSet resets
  // the chip, so window and output size have to be written after it.
  ConfigUpdate(index);
  InitSettingsSet(kConfigTable[index].initSettings);
  ReadOutWindowSet(false, 0, 0, false);
  OutputSizeSet(kConfigTable[index].width, kConfigTable[index].height);
  u8* s = streamInfo.bytes;
  // Width and height are stored low byte first: 4224 becomes 0x80, 0x10.
  s[0] = 1;
  s[2] = u8(kConfigTable[index].width);
  s[3] = u8(kConfigTable[index].width >> 8);
  s[4] = u8(kConfigTable[index].height);
  s[5] = u8(kConfigTable[index].height >> 8);
  Q(0x01D0, 0, 1);
  Q(0x01DC, 0, 1);
  u64 const clocks = u64(lineLength) * linkClock;
  // The line time in linkClock cycles, rounded up. With a lineLength of 4712, a linkClock of
  // 12000000 and a mainClock of 1020000000, 55.4 becomes 56.
  W8(0x0347, u8(mainClock != 0 ? (clocks + mainClock - 1) / mainClock : 0));
  return 0;
}

// The later silicon's mode list, in its order.
void CImageSensorIMX405::SendModeList(u32 index) {
  sCImageSensorConfig const& c = kConfigTable[index];
  sModeValues const& v = kModeValues[index];
  bool const binned = c.binW != 0;
  W8(0x0149, 0);
  W16(0x014E, v.exposure);
  W16(0x0156, u16(c.frameLength));
  W16(0x015A, c.lineLength);
  W8(0x015D, 0x00);
  W8(0x015F, 0x7F);
  W16(0x0160, v.rowStart);
  W16(0x0162, v.rowEnd);
  W16(0x0164, v.rowStart);
  W16(0x0166, v.rowEnd);
  W8(0x0170, binned ? 1 : 0);
  W8(0x0171, binned ? 1 : 0);
  // Mode 8 is a 4032 x 3024 crop, and 96 is (4224 - 4032) / 2 columns. The 80 rows are skipped on
  // output here; ReadOutWindowSet later starts the readout itself at row 80 and sets the skip to
  // 0.
  if (index == 8) {
    W8(0x0175, 96);
    W8(0x0177, 80);
  }
  W16(0x0178, c.width);
  // Modes 4 and 5 list a height covering two exposures, so the register takes half: 6336 becomes
  // 3168.
  W16(0x017A, u16(IsSifrOnGet() ? c.height / 2 : c.height));
  W16(0x018A, v.r018A);
  W8(0x018F, v.r018F);
  W8(0x01F0, 0x82);
  W16(0x0528, 30500);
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

// Resets the chip and reloads it completely, so anything written earlier is lost. The later writes
// deliberately override the lists: input clock, output level, link code and 0x0550 depend on the
// board or on earlier requests.
int CImageSensorIMX405::InitSettingsSet(u32 index) {
  if (index >= kConfigs) {
    LUMO_ERR("%s: init settings %u outside the table\n", name, index);
    return 1;
  }
  Reset();
  for (auto const& p : kCommonEs2) W8(p.reg, p.value);
  SendModeList(index);
  u32 arg = 0;
  bool const clock24 = CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(0, &arg) == 0 &&
                       (arg & (1u << 30)) != 0;
  u16 const build = nvm != nullptr ? u16(nvm[0x25] << 8 | nvm[0x26]) : 0;
  u32 const ver = clock24 ? kVersion24MHzEs2 : kVersionEs2;
  if (clock24) {
    CLogger::Print("IMX%x ES2 Sensor 24MHz C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kPartNumber, build,
                   (ver >> 16) & 0xFF, (ver >> 8) & 0xFF, ver & 0xFF, int(index));
    // The common list sets 12 MHz with divider 1. Here the input clock is 24 (0x18) and the
    // divider 2, which leaves the PLL the same 12 MHz. Both registers must change together.
    W16(0x0124, 0x1800);
    W8(0x0304, 2);
  } else {
    CLogger::Print("IMX%x ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kPartNumber, build,
                   (ver >> 16) & 0xFF, (ver >> 8) & 0xFF, ver & 0xFF, int(index));
  }
  SetHSOutputReg(hsOutputLevel);
  // An alpm of 0xFF means that nobody has chosen a setting, and 1 is written. An override code
  // takes precedence over the link table.
  if (alpm == 0) {
    W8(0x0550, 0);
  } else {
    u32 const code = overrideCode != 0 ? overrideCode : kLinkCode[linkFrequencyIndex < kLinkCodes ? linkFrequencyIndex : 0];
    W16(0x0528, u16(code));
    W8(0x0550, alpm == 0xFF ? 1 : alpm);
  }
  u8 b[3] = {0, 0, 0};
  R(0x018D, b, 3);
  sifrLineOffset = u32(b[0]) << 16 | u32(b[1]) << 8 | b[2];
  u8 e[2] = {0, 0}, s[2] = {0, 0};
  R(0x0162, e, 2);
  R(0x0160, s, 2);
  u32 const end = u32(e[0]) << 8 | e[1], start = u32(s[0]) << 8 | s[1];
  // Counted from the registers just read back, both ends included: 400 to 2775 is 2376 rows.
  // ReadOutWindowSet replaces the count when it sets the mode's own window.
  readoutRows = end >= start ? end - start + 1 : 0;
  W8(0x5204, 0);
  u32 const board = CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0;
  if (board == 194 || board == 195) {
    W16(0x0124, 0x1800);
    W8(0x0304, 2);
    CLogger::Print("IMX405 running on 24.000MHz\n");
  }
  return 0;
}

// Computes an aligned row window, queues it and sends it. Starts are rounded down to a multiple of
// 16 and ends land on a multiple of 16 plus 7. Cropping to chosen rows is ignored in horizontally
// binned modes.
void CImageSensorIMX405::ReadOutWindowSet(bool windowed, u16 first, u16 last, bool exact) {
  u32 const m = u32(currentConfig) < tables.configs ? u32(currentConfig) : 0;
  sCImageSensorConfig const& c = tables.modes[m];
  bool const vbin = c.binH != 0, sifr = m == 4 || m == 5;
  if (windowed && c.binW != 0) return;
  u32 start, end, rows;
  u16 block;
  if (!windowed) {
    u32 const h = c.height, y0 = c.yOffset + tables.centreRows;
    // Sensor rows the mode covers: twice the output height when binned, half of it in modes 4 and
    // 5, where the height counts two exposures. Mode 5 has offset 396 and height 4768, so span is
    // 2384, start 384 and end 2791.
    u32 const span = vbin ? 2 * h : sifr ? h >> 1 : h;
    start = y0 & 0xFFF0;
    u32 const e = y0 + span + 7;
    end = (e & ~0xFu) | 7;
    if (tables.centreRows != 0) {
      i16 const* w = tables.rows[m];
      CLogger::Print("%s: yAddSta: expected %u, actual %u\n", name, u32(w[2]), start);
      CLogger::Print("%s: yAddEnd: expected %u, actual %u\n", name, u32(w[3]), end);
      CLogger::Print("%s: digScopeYSta: expected %u, actual %u\n", name, u32(w[5]), vbin ? (y0 - start) / 2 : y0 - start);
    }
    rows = vbin ? h : span;
    // Rounding the start down reads extra rows at the top, which are skipped on output, in output
    // rows when binned. For mode 5 this is 396 - 384 = 12.
    Q(0x0176, vbin ? (y0 - start) / 2 : y0 - start, 2);
    readoutRows = ((e & 0xFFF0) | 7) - start + 1;
    block = 0x0160;
  } else {
    start = first & 0xFFF0;
    end = ((u32(last) + 8) & 0x1FFF0) | 7;
    // Without exact, the alignment rows are taken off at both ends: for mode 5, rows 384 to 2791
    // give 2791 - 384 - 24 + 1 = 2384.
    rows = exact ? u32(last) - first + 1 : end - start - 2 * u32(tables.rows[m][5]) + 1;
    block = 0x0164;
  }
  if (start == lastWindow[0] && end == lastWindow[1]) return;
  Q(0x017A, rows, 2);
  Q(block, start, 2);
  Q(u16(block + 2), end, 2);
  // The mode's own window also resets the crop registers, otherwise an earlier crop would stay in
  // force inside the new window.
  if (!windowed) {
    Q(0x0164, start, 2);
    Q(0x0166, end, 2);
  }
  currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
  if (!sifr) {
    u32 value;
    if (exact) {
      value = m == tables.windowBinnedMode ? 4 : 2;
    } else {
      bool const halved = m == tables.windowBinnedMode;
      u32 const base = halved ? 120 : 97, shift = halved ? 1 : 0;
      // Takes half of the rows cropped away off readoutRows. The unsigned subtraction wraps but
      // comes right once readoutRows is added. With 3176 rows and a window of 400 to 2775, 800
      // rows are gone, so the value is 97 + 3176 - 400 = 2873.
      value = base + ((readoutRows - ((start - end - 1 + readoutRows) >> 1)) >> shift);
    }
    Q(0x03C1, value & 0xFFFFFF, 3);
    currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
  }
  lastWindow[0] = u16(start);
  lastWindow[1] = u16(end);
}

void CImageSensorIMX405::OutputSizeSet(u16 width, u16 height) {
  W16(0x0178, width);
  W16(0x017A, IsSifrOnGet() ? u16(height >> 1) : height);
}

void CImageSensorIMX405::StartPositionSet(u16 x, u16 y) {
  W16(0x015C, x);
  W16(0x0164, y);
}

// Accepts three kinds of value: an index into the link table, 0xFFFF to drop the override, or a
// raw code from 4097 up in steps of 200 kHz. When not streaming the choice is only stored, and
// InitSettingsSet writes it.
int CImageSensorIMX405::MipiFreqConfigSet(u16 value) {
  if (value < linkFrequencyCount) {
    alpm = 1;
    if (value != linkFrequencyIndex) {
      if (streaming) {
        Q(0x0528, kLinkCode[value], 2);
        Q(0x0525, 1, 1);
      }
      linkFrequencyIndex = value;
      overrideCode = 0;
    }
  } else if (value == 0xFFFF) {
    overrideCode = 0;
  } else {
    if (value < 4097) return 1;
    CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet", (long long)value * 200000);
    if (streaming) {
      u32 const ref = overrideCode != 0 ? overrideCode : kLinkCode[linkFrequencyIndex];
      u32 const diff = ref > value ? ref - value : value - ref;
      // A running link may move by at most 5 percent. From code 31050 that is 1552 steps either
      // way; anything further is refused and the previous setting stays.
      if (double(diff) > 0.05 * ref) return 1;
      CLogger::Print(overrideCode != 0 ? "NLPDP updated to %lld, reg= 0x%x\n" : "NLPDP update to %lld, reg= 0x%x\n",
                     (long long)value * 200000, value);
      Q(0x0528, value, 2);
      Q(0x0525, 1, 1);
    }
    overrideCode = value;
  }
  if (!streaming) return 0;
  Q(0x0550, alpm, 1);
  return currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

// Half of the rate LpdpFreqGet reports for the same code: 31050 gives 3105000000 here and
// 6210000000 there. An override hides the table, whatever the index.
u32 CImageSensorIMX405::MipiFreqGet(u16 index) {
  if (overrideCode != 0) return overrideCode * 100000u;
  return index < kLinkCodes ? kLinkCode[index] * 100000u : 0;
}

u64 CImageSensorIMX405::LpdpFreqGet() {
  u64 const code = overrideCode != 0 ? overrideCode : kLinkCode[linkFrequencyIndex < kLinkCodes ? linkFrequencyIndex : 0];
  return code * 200000u;
}

int CImageSensorIMX405::FrameRateSet(u16 rateQ8) {
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  if (c == nullptr) return 0;
  u32 fps = RateClamp(c, rateQ8);
  u32 tv;
  if (IsSifrOnGet())
    tv = frameLength > 6384 ? frameLength : 6384;
  else
    tv = u32(LinesForRate(mainClock, lineLength, fps));
  // Queued without a trigger of its own, so it leaves with a later one.
  Q(0x0155, tv & 0x7FFFE, 3);
  frameLength = tv;
  return int(fps);
}

// Converts pixel clocks to whole lines after removing the fine part, then clamps, rounds down to
// even and keeps at least 2. With a fine part of 6128 and 4712 clocks per line, 30000 clocks make
// 5 lines, which become 4.
u32 CImageSensorIMX405::Lines(u32 clocks, u32 limit) const {
  u32 const f = FineIntegration(u32(currentConfig));
  u32 lines = clocks >= f && lineLength != 0 ? (clocks - f) / lineLength : 0;
  if (lines > limit) lines = limit;
  lines &= 0x7FFFE;
  return lines < 2 ? 2 : lines;
}

int CImageSensorIMX405::ExposureUpdate(u32 clocks) {
  u32 const limit = frameLength > kIntegrationMargin ? frameLength - kIntegrationMargin : 0;
  Q(0x014D, Lines(clocks, limit), 3);
  return currentBus->Trigger(true, kDeviceI2CUpdateExposure, 0);
}

int CImageSensorIMX405::ExposureWithTotalVUpdate(u32 totalLines, u32 exposure) {
  i32 const limit = i32(totalLines & 0xFFFF) - i32(kIntegrationMargin);
  u32 lines = Lines(exposure, limit > 0 ? u32(limit) : 0);
  if (limit < 3) lines = 2;
  Q(0x014D, lines, 3);
  Q(0x0155, totalLines & 0x7FFFE, 3);
  // One trigger covers both values, so the exposure goes out together with the frame length it was
  // limited against. frameLength follows only on success, because ExposureUpdate takes its limit
  // from it.
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateExposureFrameLength, 0);
  if (rc == 0) frameLength = totalLines;
  return rc;
}

int CImageSensorIMX405::TotalVSizeSet(u32 lines) {
  Q(0x0155, lines, 3);
  int const rc = currentBus->Trigger(true, kDeviceI2CUpdateFrameLength, 0);
  if (rc == 0) frameLength = lines;
  return rc;
}

// Gains are in 1/256 steps and the sensor applies 256 / (256 - code). 512 gives code 128; the
// limit of 224 is a gain of 8. When rounding would exceed the request the code steps down: 515
// first gives 129, which applies 516, so 128 is used.
u16 CImageSensorIMX405::SensorAnalogGainQuery(u16 gain) {
  u32 const g = gain < 256 ? 256u : gain;
  u32 code = (256u - 65536u / g) & 0xFFFF;
  if (code > kMaxGainCode) code = kMaxGainCode;
  u32 const applied = 65536u / (256u - code);
  if (g < applied && code != 1 && code != 0) --code;
  return u16(code);
}

int CImageSensorIMX405::AnalogGainUpdate(u16 gain) {
  u16 const code = SensorAnalogGainQuery(gain);
  if (code == lastGain[0]) return 0;
  Q(0x0149, code, 1);
  // Modes 4 and 5 carry a second exposure with its own gain register, which must be kept equal.
  if (IsSifrOnGet()) Q(0x0191, code, 1);
  lastGain[0] = code;
  return currentBus->Trigger(true, kDeviceI2CUpdateAnalogGain, 0);
}

int CImageSensorIMX405::DigitalGainUpdate(u16 gain) {
  // The clamp makes the result fit one byte: 2047 >> 3 is 255, and unity gain 256 becomes 32.
  u32 const value = (gain < 2047 ? gain : 2047u) >> 3;
  Q(0x014B, value, 1);
  if (IsSifrOnGet()) Q(0x0193, value, 1);
  return currentBus->Trigger(true, kDeviceI2CUpdateDigitalGain, 0);
}

int CImageSensorIMX405::StreamingStart() {
  lastGain[0] = lastGain[1] = 0xFFFF;
  u32 const role = syncMode;
  Q(0x0108, role == 1 ? 0x0201u : role == 2 || role == 3 ? 0x0300u : 0u, 2);
  currentBus->Trigger(false, kDeviceI2CUpdateSensor, 0);
  // In this role the chip is prepared but not started: 0x0100 stays unwritten and streaming stays
  // clear. Role 3 gets the same 0x0108 value but does start.
  if (role == 2) return 0;
  W8(0x0100, 1);
  streaming = 1;
  return 0;
}

// Exposure, frame length and gain are handed over before 0x0100 is set. The gain cache is cleared
// first so that an unchanged gain is still sent.
int CImageSensorIMX405::StreamingStart(u32 totalLines, u32 exposure, u32 gain) {
  ExposureWithTotalVUpdate(totalLines, exposure);
  lastGain[0] = lastGain[1] = 0xFFFF;
  int const rc = AnalogGainUpdate(u16(gain));
  W8(0x0100, 1);
  streaming = 1;
  return rc;
}

int CImageSensorIMX405::StreamingStop() {
  W8(0x0100, 0);
  W8(0xD640, 1);
  W8(0x0510, 0);
  W8(0x0500, 0);
  sCImageSensorConfig const* c = ConfigGet(u32(currentConfig));
  u64 const lines = u64(lineLength) * ((c != nullptr ? c->height : 0) + frameLength);
  // Waits out one frame length plus the image height before reporting the stop. Mode 0 has 3608 +
  // 3176 lines of 4712 clocks, about 31.3 ms, so the wait is 32 ms. The product needs 64 bits.
  KS_delay(0, mainClock != 0 ? u32(lines * 1000u / mainClock) + 1 : 1);
  streaming = 0;
  return 0;
}

// The gain kept is the reciprocal in 1/256 steps: a factor of 64 (a quarter) stores 1024. Any
// other factor resets binningFactor but leaves the stored gain alone.
int CImageSensorIMX405::InverseBinningGainFactorSet(u16 factor) {
  if (factor == 256) {
    inverseBinningGain = 256;
    binningFactor = 1;
  } else if (factor == 64) {
    inverseBinningGain = 1024;
    binningFactor = 2;
  } else {
    binningFactor = 1;
  }
  return 0;
}

// Rounds down to a multiple of 4 lines with a minimum of 4, coarser than the even counts Lines
// produces. For 30000 clocks in mode 0 this gives 6128 + 4 * 4712 = 24976, the minimum MinEITGet
// returns.
u32 CImageSensorIMX405::SensorShutterValueQuery(u32 clocks) {
  u32 const f = FineIntegration(u32(currentConfig));
  u32 n = clocks >= f && lineLength != 0 ? (clocks - f) / lineLength : 0;
  n &= ~3u;
  if (n < 4) n = 4;
  return f + n * lineLength;
}

u32 CImageSensorIMX405::MinEITGet(u32 config) {
  sCImageSensorConfig const* c = ConfigGet(config);
  return c != nullptr ? FineIntegration(config) + 4u * c->lineLength : 0;
}

int CImageSensorIMX405::BinningModeSupportGet(u32* modes) {
  if (modes == nullptr) return 1;
  *modes = currentConfig == 6 || currentConfig == 7 ? 3 : 0;
  return 0;
}

int CImageSensorIMX405::GetFrameCount() {
  u8 b = 0;
  // The counter is one byte and wraps after 255; -1 marks a failed read.
  return R(0x0018, &b, 1) == 0 ? int(b) : -1;
}

// Only stores the level; the register is written at the next InitSettingsSet. Explicit values must
// be 200 to 450 mV in steps of 25. 0xFFFF picks a default from the module memory or the board's
// connectivity record, and 0 if neither supplies one.
int CImageSensorIMX405::SensorHsOutputLevelSet(u32 mV) {
  if (mV >= 200 && mV <= 450 && mV % 25 == 0) {
    hsOutputLevel = u16(mV);
    return 0;
  }
  if (mV == 0xFFFF) {
    sConnectivity const* k =
        CSystemConfigurator::instance != nullptr ? CSystemConfigurator::ConnectivitiesGet(i32(channel)) : nullptr;
    u32 level = nvm != nullptr && nvm[2] == 12 ? 275 : k != nullptr ? k->outputLevel : 0;
    CLogger::Print("LPDP output level == 0xFFFF: using default: %d mV.\n", int(level));
    hsOutputLevel = u16(level);
    return 0;
  }
  CLogger::Print("ERROR: LPDP Illegal Set Output Level: %d mV\n", int(mV));
  return 1;
}

void CImageSensorIMX405::SetHSOutputReg(int mV) {
  if (mV >= 200 && mV <= 450) {
    // One step is 25 mV above a base of 100 mV: 275 mV becomes 7. A level outside the range is
    // logged and the register keeps its value.
    u8 const v = u8((mV - 100) / 25);
    W8(0x0518, v);
    CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x\n", kPartNumber, mV, v);
  } else {
    CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n", kPartNumber, mV);
  }
}
