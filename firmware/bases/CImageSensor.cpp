/*
 * Supplies the behaviour sensor drivers inherit: register lists sent in bursts, timing derived
 * from the current configuration, module memory and its decoded contents, and neutral answers for
 * features a sensor lacks. A driver's table is reached through the virtual ConfigGet; TakeConfig
 * copies one of its rows into the clock, line and frame fields, and the exposure, frame-time and
 * shutter calculations then work from those fields or look the row up again. Until a configuration
 * is taken, the lookups of the current row give null and their callers answer zero. The probe
 * lists pair each chip probe with the tuning factory for that chip.
 */
#include "bases/CImageSensor.h"

#include <string.h>

#include "bases/CImageSensorDummy.h"
#include "bases/CSensorTuningParamModels.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX354.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"
#include "drivers/SENSOR/IMX505/CImageSensorIMX505.h"
#include "drivers/SENSOR/IMX514/CImageSensorIMX514.h"
#include "drivers/SENSOR/OV7739/CImageSensorOV7739.h"
#include "drivers/SENSOR/OV9762/CImageSensorOV9762.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56G0.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"

namespace {
// Converts a pixel format code to its bit depth, the unit in which PixelMaxValueGet and
// UpdateHdrRatio calculate.
u32 Bits(u32 format) { return RawPixelCountGet(format); }
}  // namespace

// The sensor parts' probes join these lists as their drivers join the image.
sImageSensorProbeEntry const _sensorArray[] = {
    {&CImageSensorIMX356::IsAttached, &CSensorTuningParamIMX356::Create},
    {&CImageSensorIMX354::IsAttached, &CSensorTuningParamIMX354::Create},
    {&CImageSensorIMX229::IsAttached, &CSensorTuningParamIMX229::Create},
    {&CImageSensorOV7736::IsAttached, &CSensorTuningParam::Create},
    {&CImageSensorOV7739::IsAttached, &CSensorTuningParam::Create},
    {&CImageSensorOV9762::IsAttached, &CSensorTuningParamOV9762::Create},
    {&CImageSensorVD56G0::IsAttached, &CSensorTuningParam::Create},
    {nullptr, nullptr},
};
// The header exports these lists without a length, so the null row is what marks the end and must
// stay last.
sImageSensorProbeEntry const _sensorArrayZorvu_CH2[] = {
    {&CImageSensorIMX354::IsAttached, &CSensorTuningParamIMX354::Create},
    {&CImageSensorIMX314::IsAttached, &CSensorTuningParamIMX314::Create},
    {nullptr, nullptr},
};
sImageSensorProbeEntry const _sensorArrayZorvu_CH3[] = {
    {&CImageSensorVD56G0::IsAttached, &CSensorTuningParam::Create},
    {nullptr, nullptr},
};
// A channel whose sensor sits on the display link: the display-link sensors
// first, then the others.
sImageSensorProbeEntry const _sensorArrayDisplayLink[] = {
    {&CImageSensorIMX405::IsAttached, &CSensorTuningParamIMX405::Create},
    {&CImageSensorIMX414::IsAttached, &CSensorTuningParamIMX414::Create},
    {&CImageSensorIMX505::IsAttached, &CSensorTuningParamIMX505::Create},
    {&CImageSensorIMX514::IsAttached, &CSensorTuningParamIMX514::Create},
    {&CImageSensorIMX229::IsAttached, &CSensorTuningParamIMX229::Create},
    {nullptr, nullptr},
};
// The simulated sensor is paired with the real IMX314 tuning factory, so it takes the same tuning
// path as the hardware.
sImageSensorProbeEntry const _fakeSensorArray[] = {
    {&CImageSensorIMX314::IsFakeAttached, &CSensorTuningParamIMX314::Create},
    {nullptr, nullptr},
};

// The starting values carry meaning. A current configuration of -1 means none taken, and 256 is a
// ratio of 1.0 in Q8. Link and agile counts of 1 let their setters accept index 0, while a pixel
// frequency count of 0 makes PixFreqConfigSet refuse every index until a driver fills in its
// count.
CImageSensor::CImageSensor(char const* name, CObject* parent, void* base, CSMBusController* bus, u16 address,
                           sSensorModuleDeviceData const* module, bool sim)
    : CDeviceDriverPeripheral(name, parent, base),
      eventLog(nullptr),
      eventCount(0),
      eventCapacity(kEventCapacity),
      moduleDeviceData(module),
      simulatedCore(nullptr),
      mainClock(0),
      busAddress(address),
      lineLength(0),
      frameLength(0),
      exposureMargin(0),
      currentConfig(-1),
      configCount(0),
      linkFrequencyCount(1),
      linkFrequencyIndex(0),
      pixelFrequencyCount(0),
      maxChargePumpIndex(0),
      chargePumpIndex(0),
      pixelFrequencyIndex(0),
      agileCount(1),
      agileIndex(0),
      previousAgileIndex(0),
      inverseBinningGain(256),
      inputClock(0),
      binningFactor(1),
      nvmLoaded(0),
      testPatternCount(0),
      moduleInfo(nullptr),
      customCount(0),
      moduleLsc(nullptr),
      temperature(-1),
      temperatureF(0),
      streaming(0),
      temperatureReadEnable(0),
      lineTime(0),
      hdrColourGains(0),
      requestedHdrRatio(256),
      activeHdrRatio(256),
      streamInfo{},
      syncMode(0),
      syncParam(0),
      syncFlag(0),
      driverWord(0xFFFF),
      simulated(sim ? 1 : 0),
      driverByte0(0),
      driverWord1(0xFFFFFFFFu),
      driverByte1(0xFF),
      driverWord2(0),
      sensorCookie(0xFFFFFFFFu),
      ownedBuffer(nullptr),
      ownedBufferSize(0) {
  currentBus = defaultBus = bus;
  memset(customValues, 0, sizeof customValues);
  memset(customRegisters, 0, sizeof customRegisters);
  // Filling with 0xFF turns each 16-bit line number into 0xFFFF, which PowerLine skips, so no line
  // is switched before PowerRailUpdate or a driver supplies real ones.
  memset(&rails, 0xFF, sizeof rails);
  streamInfo.bytes[0] = 1;
  linkFlags[0] = 1;
  linkFlags[1] = 0;
  focusValues[0] = focusValues[1] = focusValues[2] = 0;
  eventLog = (sSensorEvent*)_lumoCalloc(kEventCapacity, sizeof(sSensorEvent));
  // Logging is optional: without its buffer the driver still works and EventLog returns at once.
  if (eventLog == nullptr) eventCapacity = 0;
  moduleInfo = (sCImageSensorModuleInfo*)_lumoCalloc(1, sizeof(sCImageSensorModuleInfo));
  if (moduleInfo != nullptr) moduleInfo->moduleOption = 0xFF;
  if (sim) simulatedCore = new CImageSensorDummyCore("fakeSensorCore", this);
}

// Frees what the driver owns: the simulated core, the module memory, the module information, the
// extra buffer and the event log. The host's module record and the lens-shading calibration are
// borrowed and stay untouched.
CImageSensor::~CImageSensor() {
  if (simulatedCore != nullptr) delete simulatedCore;
  simulatedCore = nullptr;
  Standby(true);
  if (nvmData != nullptr) _lumoFree(nvmData);
  nvmData = nullptr;
  if (moduleInfo != nullptr) _lumoFree(moduleInfo);
  moduleInfo = nullptr;
  if (ownedBuffer != nullptr) {
    _lumoFree(ownedBuffer);
    ownedBuffer = nullptr;
    ownedBufferSize = 0;
  }
  if (eventLog != nullptr) _lumoFree(eventLog);
  eventLog = nullptr;
}

// Writes into a ring. eventCount keeps the running total and is not wrapped, so a reader can tell
// how many events were overwritten; with 256 places, event number 300 lands in place 44.
void CImageSensor::EventLog(u32 type, u64 value, u32 word) {
  if (eventLog == nullptr || eventCapacity == 0) return;
  sSensorEvent& e = eventLog[eventCount % eventCapacity];
  e.type = type;
  // Types 0 to 3 keep the full 64-bit value; for higher types the upper half of value is dropped.
  // A reader must pick the union member by the same rule.
  if (type <= 3) {
    e.wide.value = value;
    e.wide.word = word;
  } else {
    e.pair.first = u32(value);
    e.pair.second = word;
  }
  ++eventCount;
}

void CImageSensor::PowerRailUpdate(sPowerRailInfo const* r) {
  if (r != nullptr) rails = *r;
}

// ---- register lists ----

// Consecutive registers go out as one burst of at most 59 bytes: the start
// register (2 bytes, most significant first), then the low byte of each value.
int CImageSensor::SendBursts(u32 count, sCImageSensorRegister* list, bool queued) {
  // An empty list succeeds before the pointers are checked, so a null list with a count of 0 is
  // fine.
  if (count == 0) return 0;
  if (list == nullptr || currentBus == nullptr) {
    LUMO_ERR("%s: register list of %u entries without %s\n", name, count, list == nullptr ? "a list" : "a bus");
    return 1;
  }
  u32 i = 0;
  while (i < count) {
    u16 start = list[i].address;
    // Extends the run while each address is one above the last. Addresses 0x0340, 0x0341, 0x0342,
    // 0x0350 give a burst of three and a burst of one. List order is kept, so entries out of
    // address order just make shorter bursts.
    u32 n = 1;
    while (i + n < count && n < kBurst && list[i + n].address == u16(list[i + n - 1].address + 1)) ++n;
    u8 sub[2] = {u8(start >> 8), u8(start)};
    u8 local[kBurst];
    u8* data = local;
    if (queued) {
      // Packed in place: the bytes must stay alive until the trigger.
      u8* raw = (u8*)&list[i];
      u8 firstValue = u8(list[i].value);
      // Entry j's value starts at byte 4j + 2 and the packed byte goes to 2 + j, so going upwards
      // no value is overwritten before it is read. Going downwards would destroy some.
      for (u32 j = 0; j < n; ++j) {
        u8 v = j == 0 ? firstValue : u8(list[i + j].value);
        raw[2 + j] = v;
      }
      // The address bytes go in last, most significant first, replacing the first entry's own
      // address field; the copy in sub was taken before packing began.
      raw[0] = sub[0];
      raw[1] = sub[1];
      data = raw + 2;
      currentBus->EnqueueWrite(busAddress, raw, 2, data, n, CSMBusController::kForever);
    } else {
      for (u32 j = 0; j < n; ++j) local[j] = u8(list[i + j].value);
      currentBus->Write(busAddress, sub, 2, data, n, CSMBusController::kForever);
    }
    // One event per burst, with the earlier byte in the lower position: register 0x0340 is logged
    // as 0x4003, and first values 0x12, 0x34 as 0x3412. A burst of one leaves the second value
    // byte 0.
    EventLog(5, u32(sub[0]) | u32(sub[1]) << 8, u32(data[0]) | (n > 1 ? u32(data[1]) << 8 : 0));
    i += n;
  }
  return 0;
}

// Does nothing either while no configurator instance exists.
void CImageSensor::PowerLine(u16 line, bool on) {
  if (line == 0xFFFF || CSystemConfigurator::instance == nullptr) return;
  CSystemConfigurator::instance->GpioSet(i32(line), on);
}

// currentBus must be set before W8, W16, Q or R is called; the null check in SendBursts does not
// cover them.
int CImageSensor::W8(u16 reg, u8 value) { return currentBus->Write(busAddress, reg, value, CSMBusController::kForever); }

int CImageSensor::W16(u16 reg, u16 value) {
  return currentBus->Write(busAddress, reg, value, CSMBusController::kForever);
}

// The 2 is the length of the register address; bytes is the width of the value itself.
int CImageSensor::Q(u16 reg, u32 value, u32 bytes) {
  return currentBus->EnqueueQuickWrite(busAddress, reg, 2, value, bytes, CSMBusController::kForever);
}

int CImageSensor::R(u16 reg, u8* out, u32 length, u32 wait) {
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  return currentBus->Read(busAddress, sub, 2, out, length, wait);
}

bool CImageSensor::ProbeRead(CSMBusController* bus, u16 address, u16 reg, u8* out, u32 length) {
  u8 sub[2] = {u8(reg >> 8), u8(reg)};
  if (bus->Read(address, sub, 2, out, length, CSMBusController::kForever) == 0) return true;
  // Adding 0xFFFFFFFF counts one down in 32-bit arithmetic. A count of 0 is left alone, since it
  // would wrap to the largest value.
  if (bus->ErrorCountGet() != 0) bus->ErrorCountAdd(u32(-1));
  return false;
}

// A missing record, or one too short to hold the part word, rules nothing out, so the probe goes
// on.
bool CImageSensor::PartAllowed(sSensorModuleDeviceData const* module, u32 part) {
  if (module == nullptr || module->size < 4) return true;
  // Assembled byte by byte, least significant first, so the record needs no alignment: bytes 14 03
  // 00 00 name part 0x314.
  u32 first =
      u32(module->data[0]) | u32(module->data[1]) << 8 | u32(module->data[2]) << 16 | u32(module->data[3]) << 24;
  return first == 0 || first == part;
}

// Without module information the record's module part keeps whatever the caller had in it, while
// the call still succeeds.
int CImageSensor::InfoFill(sCImageSensorInfo* info, sCImageSensorInfoValues const& v) {
  if (info == nullptr) return 1;
  info->busAddress = busAddress;
  info->busClock = v.busClock;
  info->testPatterns = v.testPatterns;
  info->bayerPhase = v.bayerPhase;
  info->maxAnalogGain = v.maxAnalogGain;
  info->sensorValue0 = v.sensorValue0;
  if (moduleInfo != nullptr) info->module = *moduleInfo;
  info->outputSizeRegister = v.outputSizeRegister;
  info->sensorValue1 = v.sensorValue1;
  info->sensorValue2 = v.sensorValue2;
  return 0;
}

// The table needs at least one row. With gains 256, 512 and 1024, a request of 600 stops at the
// row of 512 because the next gain exceeds it, 100 gives the row of 256, and 2000 runs off the
// loop to the last row.
u16 CImageSensor::GainTableSearch(sSensorGainRow const* table, u32 rows, u16 gain, u16* gainOut) {
  for (u32 i = 0; i + 1 < rows; ++i)
    if (table[i + 1].gain > gain) {
      if (gainOut != nullptr) *gainOut = table[i].gain;
      return table[i].code;
    }
  if (gainOut != nullptr) *gainOut = table[rows - 1].gain;
  return table[rows - 1].code;
}

u32 CImageSensor::RateClamp(sCImageSensorConfig const* c, u16 rateQ8) {
  u32 fps = rateQ8;
  if (fps < c->minFrameRate) fps = c->minFrameRate;
  if (fps > c->maxFrameRate) fps = c->maxFrameRate;
  return fps;
}

// The factor 256 cancels the Q8 scale of the rate and is applied before the division to keep
// precision. At 120 MHz, 4000 clocks a line and 30 frames a second (7680), the result is 1000
// lines. A fraction is cut off.
u64 CImageSensor::LinesForRate(u64 clock, u32 lineClocks, u32 rateQ8) {
  u64 div = u64(lineClocks) * rateQ8;
  return div != 0 ? clock * 256u / div : 0;
}

// The duplicate search comes before the capacity check, so a pixel already listed still answers
// true when the list is full.
bool CImageSensor::DefectAdd(u16* pairs, u32* count, u32 capacity, u16 row, u16 col) {
  for (u32 k = 0; k < *count; ++k)
    if (pairs[2 * k] == row && pairs[2 * k + 1] == col) return true;
  if (*count >= capacity) return false;
  pairs[2 * *count] = row;
  pairs[2 * *count + 1] = col;
  ++*count;
  return true;
}

// Insertion sort in place. Row and column join into one 32-bit key, so (0, 9) gives 0x00000009 and
// sorts before (1, 5) with 0x00010005.
void CImageSensor::DefectsSort(u16* pairs, u32 count) {
  for (u32 i = 1; i < count; ++i)
    for (u32 j = i; j > 0; --j) {
      u32 a = u32(pairs[2 * j - 2]) << 16 | pairs[2 * j - 1], b = u32(pairs[2 * j]) << 16 | pairs[2 * j + 1];
      // The pairs below are already in order, so the first one that is not larger ends the search.
      if (a <= b) break;
      u16 r = pairs[2 * j], c = pairs[2 * j + 1];
      pairs[2 * j] = pairs[2 * j - 2];
      pairs[2 * j + 1] = pairs[2 * j - 1];
      pairs[2 * j - 2] = r;
      pairs[2 * j - 1] = c;
    }
}

// *raw must be null or an earlier buffer from the heap, because it is freed first and its contents
// are lost. The caller keeps *raw for freeing and uses the returned pointer for the words.
u32* CImageSensor::DefectBufferCreate(u8** raw, u32 words) {
  if (*raw != nullptr) _lumoFree(*raw);
  *raw = (u8*)_lumoCalloc(u64(words) * 4 + 64, 1);
  // Rounds up to the next multiple of 64, for example 0x1010 to 0x1040. The 64 spare bytes in the
  // allocation cover the at most 63 skipped here.
  return *raw != nullptr ? (u32*)((uintptr_t(*raw) + 63) & ~uintptr_t(63)) : nullptr;
}

CDefectTableWriter::CDefectTableWriter(u32* p, u32* i, u32* c, void* r)
    : packed(p), info(i), count(c), records(static_cast<u16*>(r)), words(0), pixels(0), separated(false) {
  if (info != nullptr) info[0] = info[1] = info[2] = 0;
  if (count != nullptr) *count = 0;
}

// Nothing is checked against the buffers' sizes. The packed buffer needs room for one word more
// than the pixels when rows reach 2048, and the records need five half-words a pixel.
void CDefectTableWriter::Add(u32 row, u32 col) {
  if (info != nullptr && packed != nullptr) {
    // The marker goes out once, and after it rows count from 2048 again. That is why pixels must
    // arrive in row order: a low row added after the marker would read as one 2048 higher.
    if (row >= 2048 && !separated) {
      packed[words++] = 0x00FFFFFFu;
      separated = true;
    }
    // Eleven row bits above thirteen column bits fill 24 bits. Row 2050, column 7 becomes row 2
    // and is packed as 0x4007.
    packed[words++] = ((row % 2048) << 13 | (col & 0x1FFF)) & 0x00FFFFFFu;
  }
  // The records hold the whole row number, so they need no marker.
  if (records != nullptr) {
    u16* r = records + 5 * pixels;
    r[0] = u16(col);
    r[1] = u16(row);
    r[2] = 0;
    r[3] = 0x00FF;
    r[4] = 0x00FF;
  }
  ++pixels;
}

void CDefectTableWriter::Finish() {
  if (info != nullptr) {
    // Descriptor: buffer address (low 32 bits), size in bytes, word count.
    info[0] = u32(uintptr_t(packed));
    info[1] = words * 4;
    info[2] = words;
    // The words were written through the processor's cache and have to reach memory before the ISP
    // reads them.
    if (words != 0) lumoCacheClean(packed, words * 4);
  }
  // With a descriptor the count includes the marker word, so it can be one above the number of
  // pixels.
  if (count != nullptr) *count = info != nullptr ? words : pixels;
}

u8* CImageSensor::ModuleMemoryCreate(u32 size) {
  u8* m = (u8*)_lumoCalloc(size, 1);
  if (m != nullptr && moduleDeviceData != nullptr) {
    // Copies the smaller of the two sizes. A 16-byte record in a 64-byte memory leaves 48 zero
    // bytes; a longer record is cut.
    u32 n = moduleDeviceData->size < size ? moduleDeviceData->size : size;
    memcpy(m, moduleDeviceData->data, n);
  }
  nvmData = m;
  // A size of 0 after a failed allocation agrees with the null pointer, and NVMDataGet then
  // answers 0 bytes.
  nvmDataSize = m != nullptr ? size : 0;
  return m;
}

int CImageSensor::sendSensorConfig(u32 count, sCImageSensorRegister const* list) {
  // Casting const away is sound here because the unqueued path of SendBursts only reads the list.
  SendBursts(count, const_cast<sCImageSensorRegister*>(list), false);
  return 0;
}

// Queues every burst first and then triggers the bus once for all of them. The list is repacked in
// place and must stay alive until the transfer is over, so it cannot be a local array of a caller
// that returns at once.
int CImageSensor::sendSensorConfigQueued(u32 count, sCImageSensorRegister* list) {
  int rc = SendBursts(count, list, true);
  if (rc != 0) return rc;
  if (count == 0 || currentBus == nullptr) return 0;
  return currentBus->Trigger(true, kDeviceI2CUpdateSensor, 0);
}

int CImageSensor::FastLinkTraining() {
  LUMO_ERR("Fast Link Training not supported.\n");
  return 1;
}

// The constructor clears linkFlags[1], so full training is chosen until a driver sets the flag.
int CImageSensor::LpdpLinkTraining() { return linkFlags[1] ? FastLinkTraining() : FullLinkTraining(); }

// The pairs are laid out as register, value, register, value. results[i] belongs to list[i], and
// the first matching pair wins. A register not found takes its default, or, without keepDefaults,
// leaves results[i] as the caller had it.
int CImageSensor::RegisterListSearch(sRegSearchEntry const* list, u16 count, u16 const* pairs, u64 pairCount,
                                     u8* results, bool keepDefaults) {
  if (count != 0 && (list == nullptr || results == nullptr)) return 1;
  if (pairCount != 0 && pairs == nullptr) return 1;
  for (u16 i = 0; i < count; ++i) {
    bool found = false;
    for (u64 k = 0; k < pairCount && !found; ++k)
      if (pairs[2 * k] == list[i].reg) {
        results[i] = u8(pairs[2 * k + 1]);
        found = true;
      }
    if (!found && keepDefaults) results[i] = list[i].defaultValue;
  }
  return 0;
}

u32 CImageSensor::NVMDataGet(u32 offset, u8* destination, u32 length, bool reload) {
  if (nvmData == nullptr || offset >= nvmDataSize) return 0;
  // Subtracting from the size, not adding offset and length, avoids overflow; the earlier offset
  // check keeps it positive. With 256 bytes stored, offset 250 and length 16 give 6.
  u32 n = nvmDataSize - offset < length ? nvmDataSize - offset : length;
  if (reload || !nvmLoaded) NVMDataLoadFromSensor(offset, n);
  // The load is a virtual call that can change nvmData, so the pointer is tested again before the
  // copy.
  if (nvmData == nullptr) return 0;
  if (destination != nullptr) memcpy(destination, nvmData + offset, n);
  return n;
}

// ---- the configuration's record ----

sCImageSensorConfig const* CImageSensor::Record(u32 config) { return ConfigGet(config); }

sCImageSensorConfig const* CImageSensor::CurrentRecord() {
  return currentConfig < 0 ? nullptr : ConfigGet(u32(currentConfig));
}

bool CImageSensor::ChannelRails(u64 channel, sPowerRailInfo* rails) {
  // Runs before the lookup, so after a false return every line reads as absent and PowerLine skips
  // it.
  for (u16& g : rails->gpio) g = 0xFFFF;
  CPowerSupply* power = CPowerSupply::instance;
  u32 const* tokens = nullptr;
  if (power == nullptr || power->GetPowerRail(u32(channel), 0, &tokens) == 0) return false;
  power->PowerRailMapping(tokens, rails);
  return true;
}

void CImageSensor::ChipIdRefused(char const* name, char const* chip, u8 const* id, u32 count) {
  static char const kHex[] = "0123456789ABCDEF";
  // Room for four id bytes as two digits each plus the terminator; further bytes are not printed.
  // Bytes 03 56 come out as 0356.
  char text[2 * 4 + 1];
  u32 n = 0;
  for (u32 i = 0; i < count && i < 4; ++i) {
    text[n++] = kHex[id[i] >> 4];
    text[n++] = kHex[id[i] & 0x0F];
  }
  text[n] = '\0';
  CLogger::Print("%s: chip id 0x%s is not the %s's, probe refused\n", name != nullptr ? name : "?", text, chip);
}

sCImageSensorConfig const* CImageSensor::TakeConfig(u32 index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, index);
    return nullptr;
  }
  // The fields change together, and only after the lookup succeeded, so they describe one and the
  // same configuration.
  currentConfig = i16(index);
  mainClock = c->mainClock;
  lineLength = c->lineLength;
  frameLength = c->frameLength;
  // Microseconds per line: 4000 clocks at 120 MHz take about 33.3. A clock of 0 gives 0 instead of
  // a division by zero.
  lineTime = mainClock != 0 ? float(lineLength) * 1000000.0f / float(mainClock) : 0.0f;
  return c;
}

int CImageSensor::ImageDataRegionGet(u32 config, sSensorRect* rect) {
  sCImageSensorConfig const* r = Record(config);
  if (r == nullptr || rect == nullptr) return 1;
  *rect = {0, 0, r->width, r->height};
  return 0;
}

// A config of 0xFFFFFFFF asks for the current configuration.
int CImageSensor::ReadOutOffsetGet(u16* x, u16* y, u32 config) {
  sCImageSensorConfig const* r = config == 0xFFFFFFFFu ? CurrentRecord() : Record(config);
  if (r == nullptr) return 1;
  if (x != nullptr) *x = r->xOffset;
  if (y != nullptr) *y = r->yOffset;
  return 0;
}

// Takes the frame length from the table row, not from the frameLength field, so a later change to
// that field does not affect the minimum.
float CImageSensor::MinFrameTimeGet() {
  sCImageSensorConfig const* r = CurrentRecord();
  return r != nullptr ? float(r->frameLength) * MicrosecondPerLineGet() : 0.0f;
}

float CImageSensor::ReadOutTimeGet() {
  sCImageSensorConfig const* r = CurrentRecord();
  return r != nullptr ? float(r->height) * lineTime : 0.0f;
}

u32 CImageSensor::GetMinVSizeForBracketing() {
  sCImageSensorConfig const* r = CurrentRecord();
  return r != nullptr ? r->frameLength : 0;
}

// The rate is in Q8, so one second is 256000000 here: a minimum of 30 frames a second (7680)
// allows 33333 microseconds.
u32 CImageSensor::MaxIntegrationTimeGet(u32 config) {
  sCImageSensorConfig const* r = Record(config);
  return r != nullptr && r->minFrameRate != 0 ? 256000000u / r->minFrameRate : 0;
}

// One line, in clocks.
u32 CImageSensor::MinEITGet(u32 config) {
  sCImageSensorConfig const* r = Record(config);
  return r != nullptr ? r->lineLength : 0;
}

u32 CImageSensor::PixelMaxValueGet(u32 config) {
  sCImageSensorConfig const* r = Record(config);
  u32 b = r != nullptr ? Bits(r->pixelFormat) : 0;
  // Ten bits give 1023; an unknown configuration gives 0.
  return b != 0 ? (1u << b) - 1 : 0;
}

int CImageSensor::HDRConfigGet(u32 config, u16, sSensorHDRInfo* info) {
  sCImageSensorConfig const* r = Record(config);
  if (r == nullptr || info == nullptr) return 1;
  u32 white = PixelMaxValueGet(config);
  *info = {0, 256, r->blackLevel, white, white};
  return 0;
}

int CImageSensor::UpdateHdrRatio(u16 ratio) {
  if (currentConfig < 0 || !IsHDRConfiguration(u32(currentConfig))) return 0;
  sCImageSensorConfig const* r = CurrentRecord();
  if (r == nullptr) return 0;
  // The limit grows with the depth beyond 10 bits: 12-bit pixels give a shift of 10 and a limit of
  // 1024, a ratio of 4.0, while 10-bit pixels give 256, a ratio of 1.0.
  int shift = int(Bits(r->pixelFormat)) - int(Bits(1)) + 8;
  u32 limit = shift >= 0 && shift < 31 ? 1u << shift : 0;
  // Records just the request; HdrRatioGet reports activeHdrRatio, which HdrRatioActiveSet changes
  // separately.
  requestedHdrRatio = u16(ratio < limit ? ratio : limit);
  return 0;
}

u16 CImageSensor::HdrRatioGet() {
  return currentConfig >= 0 && IsHDRConfiguration(u32(currentConfig)) ? activeHdrRatio : 256;
}

int CImageSensor::ConfigBinningModeGet(u32 config) {
  sCImageSensorConfig const* r = Record(config);
  return r != nullptr && (r->binW || r->binH) ? 1 : 0;
}

// ---- gains, exposure, frequencies ----

int CImageSensor::AESettingsUpdate(u16 analogGain, u32 exposure, u16 digitalGain) {
  // Stops at the first failure without undoing the steps before it, so a failed exposure leaves
  // the new analog gain in place.
  int rc = AnalogGainUpdate(analogGain);
  if (rc == 0) rc = ExposureUpdate(exposure);
  if (rc == 0) rc = DigitalGainUpdate(digitalGain);
  return rc;
}

int CImageSensor::ExposureTimeUpdate(u32 microseconds) {
  // Microseconds to clocks, with the product in 64 bits: 1000 microseconds at 120 MHz are 120000
  // clocks.
  return ExposureUpdate(u32(mainClock * u64(microseconds) / 1000000ull));
}

int CImageSensor::MipiFreqConfigSet(u16 index) {
  if (index >= linkFrequencyCount) return 1;
  linkFrequencyIndex = index;
  return 0;
}

int CImageSensor::PixFreqConfigSet(u16 index) {
  if (index >= pixelFrequencyCount) return 1;
  pixelFrequencyIndex = index;
  return 0;
}

// The previous index moves only on a real change: selecting 1 and then 1 again after 0 still
// leaves 0 as the previous one.
int CImageSensor::CurrAgileFreqArraySet(u16 index, u32 const*, u16) {
  if (index >= agileCount) return 1;
  if (index != agileIndex) previousAgileIndex = agileIndex;
  agileIndex = index;
  return 0;
}

u32 CImageSensor::SensorShutterValueQuery(u32 clocks) {
  u32 L = lineLength;
  if (L == 0) return clocks;
  // Rounds down to whole lines, but not below one: with 4000 clocks a line, 9000 becomes 8000 and
  // 3000 becomes 4000.
  return clocks < L ? L : (clocks / L) * L;
}

// Replaces the whole stored set, and a count of 0 clears it. Settings beyond 64 are logged and
// dropped while the call still succeeds. Nothing reaches the sensor until CustomSettingsProgram.
int CImageSensor::CustomSettingsSet(u16 count, u16 const* registers, u8 const* values) {
  if (count != 0 && (registers == nullptr || values == nullptr)) return 1;
  if (count > kCustomSettings) {
    LUMO_ERR("%s: %u sensor settings, %u kept\n", name, count, (unsigned)kCustomSettings);
    count = kCustomSettings;
  }
  customCount = count;
  for (u16 i = 0; i < count; ++i) {
    customRegisters[i] = registers[i];
    customValues[i] = values[i];
  }
  return 0;
}

int CImageSensor::CustomSettingsProgram() {
  if (customCount == 0 || currentBus == nullptr) return 0;
  for (u16 i = 0; i < customCount; ++i) {
    CLogger::Print("%s: sensor setting overwritten! address=%#x, value=%#x.\n", name, customRegisters[i],
                   customValues[i]);
    // The values are stored as u8, which selects the 8-bit Write overload; a wider element type
    // would change how many registers are written.
    currentBus->Write(busAddress, customRegisters[i], customValues[i], CSMBusController::kForever);
  }
  return 0;
}

// ---- defaults with a body ----

int CImageSensor::StaticDefectTableGet(u32, u32* info, u32* count, void*) {
  if (info != nullptr) info[0] = info[1] = info[2] = 0;
  if (count != nullptr) *count = 0;
  return 0;
}

int CImageSensor::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* channels) {
  if (nx != nullptr) *nx = 0;
  if (ny != nullptr) *ny = 0;
  if (channels != nullptr) *channels = 0;
  return 0;
}

u32 CImageSensor::PerModuleLSCGet(u16*, u32) { return 0; }

void CImageSensor::PerModuleComputeUniformLSCGridPos(u8 nx, u8 ny, u32 x0, u32 x1, u32 y0, u32 y1, u32* x, u32* y) {
  if (x == nullptr || y == nullptr) return;
  // Multiplying before dividing puts the last point exactly on x1: five points from 0 to 100 give
  // 0, 25, 50, 75, 100. A single point takes x0, which avoids dividing by zero. The end must not
  // lie below the start, as the arithmetic is unsigned.
  for (u32 i = 0; i < nx; ++i) x[i] = nx > 1 ? x0 + i * (x1 - x0) / (nx - 1u) : x0;
  for (u32 j = 0; j < ny; ++j) y[j] = ny > 1 ? y0 + j * (y1 - y0) / (ny - 1u) : y0;
}

u32 CImageSensor::IsContextSwitchRequired(u32 requested, u32* config) {
  LUMO_ERR("%s: context switch not implemented|", name);
  if (config != nullptr) *config = requested;
  return 65535;
}

u32 CImageSensor::CreateNewConfig(sCImageSensorConfig const*) {
  LUMO_ERR("%s: Custom sensor configuration not supported!\n", name);
  return 0xFFFFFFFFu;
}

int CImageSensor::PDAFInfoGet(u32, PDAF::Sensor* info) {
  if (info != nullptr) *info = PDAF::Sensor{};
  return 0;
}

int CImageSensor::FPDCGet(sCIspCmdChSensorFPDCGet* record) {
  if (record == nullptr) return 1;
  memset(record, 0, sizeof *record);
  return 0;
}

void CImageSensor::ReadBlackLevel(u16* levels, u32 count) {
  if (levels != nullptr) memset(levels, 0, sizeof(u16) * count);
}

void CImageSensor::ReadEVMBlackLevel(u16* levels, u32 count) {
  if (levels != nullptr) memset(levels, 0, sizeof(u16) * count);
}

int CImageSensor::PFLDacValuesGet(u32* values) {
  if (values == nullptr) return 1;
  for (int i = 0; i < 3; ++i) values[i] = focusValues[i];
  return 0;
}

u16 CImageSensor::SensorVersionGet() { return moduleInfo != nullptr ? moduleInfo->sensorVersion : 0; }

// Without a simulated core the three simulation calls succeed and do nothing.
int CImageSensor::StreamingStartSimulate() { return simulatedCore != nullptr ? simulatedCore->StreamingStart() : 0; }

int CImageSensor::StreamingStopSimulate() { return simulatedCore != nullptr ? simulatedCore->StreamingStop() : 0; }

int CImageSensor::AttachSema(SEMA frameStart, SEMA frameEnd1, SEMA frameEnd2) {
  return simulatedCore != nullptr ? simulatedCore->AttachSema(frameStart, frameEnd1, frameEnd2) : 0;
}

// p is the polynomial without its constant term, which the shift puts back: 0x83 becomes 0x07. The
// register starts at 0 and takes bits most significant first, so the single byte 0x01 gives 0x07.
// Null or empty data gives 0.
u8 CImageSensor::ComputeCRC8(u8 const* data, u32 length, u8 p) {
  u8 crc = 0;
  u8 poly = u8((p << 1) | 1);
  if (data == nullptr) return 0;
  for (u32 i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? u8((crc << 1) ^ poly) : u8(crc << 1);
  }
  return crc;
}

// ---- module memory ----

void CImageSensor::NVStorageInit(CNVStorageSerialNumber* serial, CNVStorageColorCal* colour, CNVStorageLscCal* lsc,
                                 CNVStorageDpc* dpc) {
  // Each section is taken over only if it validates, and numbers that are zero or negative leave
  // their field as it was, so a partly filled module memory still yields its usable parts.
  if (moduleInfo == nullptr) return;
  sCImageSensorModuleInfo& m = *moduleInfo;
  if (serial != nullptr && serial->Validate()) {
    s32 id = serial->GetModuleID();
    if (id > 0) m.moduleIdentifier = u32(id);
    char const* text = serial->GetSerialNumString();
    if (text != nullptr) {
      u32 n = 0;
      // Stops at 17 characters so the terminator fits in the 18-byte field.
      while (n < 17 && text[n] != '\0') {
        m.moduleSerialNumString[n] = text[n];
        ++n;
      }
      m.moduleSerialNumString[n] = '\0';
    }
    sNVStorageDate date{};
    if (serial->GetDate(&date)) {
      m.moduleYear = date.year;
      m.moduleWorkWeek = date.week;
      m.moduleDayofWeek = date.dayOfWeek;
    }
    u8 c[16] = {};
    if (serial->GetModuleConfig(c)) {
      m.configByte0 = c[0];
      m.moduleIntegrator = c[1];
      m.lensId = c[2];
      m.lensPresent = 1;
      m.irFilterId = c[4];
      m.moduleBuild = c[6];
    }
    s32 rev = serial->GetNVMRevision();
    if (rev > 0) m.moduleMemoryRevision = u32(rev);
  }
  if (colour != nullptr && colour->Validate()) {
    s32 mode = colour->GetMode();
    if (mode == 0 || mode == 1) {
      // Mode 0 and mode 1 have separate tables, each in the order A red, A blue, D50 red, D50
      // blue; another mode stores nothing.
      u16* set = mode == 0 ? m.colorCal0 : m.colorCal1;
      u32 shift = colour->GetScaleFactor();
      s32 v[4] = {colour->GetRgA(), colour->GetBgA(), colour->GetRgD50(), colour->GetBgD50()};
      for (int i = 0; i < 4; ++i)
        if (v[i] > 0) set[i] = u16(u32(v[i]) << (shift & 15));
      m.colorCalMode = u8(mode);
    }
  }
  // Keeps the caller's pointer, so the object must live as long as the driver may use it.
  if (lsc != nullptr && lsc->Validate()) moduleLsc = lsc;
  if (dpc != nullptr) (void)dpc->Validate();
}

// ---- Info ----

int CImageSensor::Info() const {
  CDeviceDriver::Info();
  // The getter called below is not const, though the base version changes nothing.
  CImageSensor* self = const_cast<CImageSensor*>(this);
  float frame = lineTime * float(frameLength);
  float readOut = self->ReadOutTimeGet();
  // Clock over clocks per frame: 120 MHz with 4000 clocks and 1000 lines is 30 a second. The
  // product is taken in double, so it cannot overflow an integer.
  double rate = lineLength != 0 && frameLength != 0 ? double(mainClock) / (double(lineLength) * frameLength) : 0.0;
  infoOutputter("  I2C: %p\n", (void*)currentBus);
  infoOutputter("  Main Clock: %d\n", (int)mainClock);
  infoOutputter("  TotalH: %d, microsecondPerHLine (us) %f\n", (int)lineLength, (double)lineTime);
  infoOutputter("  TotalV: %d, OneFrameTime (us) %f\n", (int)frameLength, (double)frame);
  infoOutputter("  ReadOutTime (us): %f, VBlank (us) %f \n", (double)readOut, (double)(frame - readOut));
  infoOutputter("  Frame rate %f, Sensor Temperature %d\n", rate, (int)temperature);
  infoOutputter("  NVM data size: %d\n", (int)nvmDataSize);
  infoOutputter("  numTestPatterns %d\n", (int)testPatternCount);
  if (moduleInfo != nullptr) {
    sCImageSensorModuleInfo const& m = *moduleInfo;
    if (m.actuatorPresent) infoOutputter("  Actuator Id: %d\n", (int)m.actuatorId);
    if (m.lensPresent) infoOutputter("  Lens Id: %d\n", (int)m.lensId);
    if (m.irFilterPresent) infoOutputter("  IRFilter Id: %d\n", (int)m.irFilterId);
    if (m.ledPresent) infoOutputter("  LED Id: %d\n", (int)m.ledId);
    if (m.focusPresent) infoOutputter("  Focus Id: %d\n", (int)m.focusId);
  }
  return 0;
}
