// Device discovery, module memory and the host metadata record of each frame.
#include <board/board.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/STROBE/CStrobeDriver.h"
#include "bases/CSensorTuningParam.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "service/CCameraServices.h"
#include "service/CLensService.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
// Boot arguments holding the module record of channels 0-7.
constexpr u32 kModuleRecordArg[8] = {3, 4, 6, 7, 8, 9, 10, 11};
// The largest module record data the sensors take.
constexpr u32 kModuleRecordMax = 0x10000;
// The module memory is read as four banks of 1024 bytes, at offsets 0, 1024, 2048 and 3072. Each
// bank is tried as a further copy of the same four sections.
constexpr u32 kNVCopies = 4, kNVStride = 1024;
}  // namespace

// ---- module memory window ----

CNVStorageWindow::CNVStorageWindow(char const* name, CObject* parent, CNVStorageON24LS128_256* m, u32 format)
    : CDeviceDriver(name, parent, nullptr), memory(m) {
  // Formats 1 to 3 open 32 bytes and format 4 opens 128. For other formats the size is 0, so
  // Inside then refuses every access that has a length.
  size = (format >= 1 && format <= 3) ? 32 : format == 4 ? 128 : 0;
}

// The order of the tests matters: once offset <= size is known, size - offset cannot wrap. With
// size 32, offset 30 and length 4 are refused because only 2 bytes remain, while offset 32 with
// length 0 passes.
bool CNVStorageWindow::Inside(int offset, u32 length) const {
  return offset >= 0 && (u32)offset <= size && length <= size - (u32)offset;
}

// Offsets are relative to the window, and kBase moves them to their place in the device. A refused
// access returns 0 and leaves the buffer untouched.
u32 CNVStorageWindow::Read(int offset, u8* buffer, u32 length) {
  if (memory == nullptr || !Inside(offset, length)) return 0;
  return memory->Read((int)kBase + offset, buffer, length);
}

u32 CNVStorageWindow::Write(int offset, u8 const* data, u32 length) {
  if (memory == nullptr || !Inside(offset, length)) return 0;
  return memory->Write((int)kBase + offset, data, length);
}

// ---- module record ----

sSensorModuleDeviceData const* CImageCaptureVuno::ModuleRecordCheck(u64 address, u32 bufferSize) {
  // The fixed header must lie in the shared window before its length word may be read. The full
  // extent can be checked only after that.
  if (address == 0 || !board_in_shared_window(address, sizeof(sHostModuleRecordHeader))) return nullptr;
  sHostModuleRecordHeader const* h = (sHostModuleRecordHeader const*)(uintptr_t)address;
  u32 length = h->length;
  // The sum is made in 64 bits so that a huge length cannot wrap to a small total and pass the
  // tests below. A bufferSize of 0 means that the caller knows no buffer size, and then just the
  // record limit and the window bound the length.
  u64 total = (u64)sizeof(sHostModuleRecordHeader) + length;
  if (length > kModuleRecordMax || (bufferSize != 0 && total > bufferSize) || !board_in_shared_window(address, total)) {
    CLogger::Print("ERR: module record at %#llx: length %u does not fit its buffer\n", (unsigned long long)address,
                   length);
    return nullptr;
  }
  // The sensors' view: the length word, then the data.
  return (sSensorModuleDeviceData const*)(uintptr_t)(address + offsetof(sHostModuleRecordHeader, length));
}

// ---- sensor ----

void CImageCaptureVuno::TuningParamsInstall(CSensorTuningParam* (*create)(char const*, CObject*)) {
  // Without a factory of its own, a sensor gets the default tuning set.
  CSensorTuningParam* t =
      create != nullptr ? create("SensorTuning", this) : CSensorTuningParam::Create("SensorTuning", this);
  // On a failed creation the previous set stays in place. Otherwise the new set gets the sensor
  // and is registered for the channel before the old one is deleted. Callers therefore assign the
  // sensor member first.
  if (t == nullptr) return;
  if (sensor != nullptr) t->SetImageSensorHandle(sensor);
  if (CTuningParamService::instance != nullptr) CTuningParamService::instance->TuningParamRegister((u32)channel, t);
  delete tuning;
  tuning = t;
}

// Probes the channel's list in a ring, starting at the entry that answered last time, and returns
// the index to start from next time. The channel still gets a tuning set when no sensor is found.
int CImageCaptureVuno::SensorDiscover() {
  // The index tables are addressed by the low two bits of the channel, so channel 5 uses slot 1.
  u32 ch = (u32)channel & 3;
  if (smb == nullptr || !smb->SmbHwOK()) {
    LUMO_ERROR(DbgLevelGet(), "%s: SMB HW not ok!", name);
    TuningParamsInstall(nullptr);
    return 0;
  }
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  // Remembers whether the input clock was requested here, so that the clock is turned off after
  // the probes just in that case.
  bool clockStarted = false;
  if (conf != nullptr) {
    conf->IspSensorInputClockInit((u32)channel, 18, false);
    clockStarted = true;
  }
  // The record is fetched anew on each discovery. A channel of 8 or above, a missing argument or a
  // refused record leaves it null, and the probes then receive null.
  moduleRecord = nullptr;
  u32 arg = 0;
  if (channel < 8 && CEnvironment::instance != nullptr &&
      CEnvironment::instance->BootArg(kModuleRecordArg[channel], &arg) == 0 && arg != 0)
    moduleRecord = ModuleRecordCheck(arg, 0);
  // The option byte comes from the serial section of the module memory. It stays 0 unless that
  // section was validated, so the module memory must be parsed before this call for the byte to
  // count.
  u8 option = 0;
  if (nvm.serial != nullptr && nvm.valid[0]) {
    u8 config[9] = {};
    if (nvm.serial->GetModuleConfig(config)) option = config[0];
  }
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
  sImageSensorProbeEntry const* list = k != nullptr ? k->probeList : nullptr;
  u32 count = 0;
  while (list != nullptr && list[count].probe != nullptr) count++;
  // An empty list gives start 0 without dividing by zero. With three entries and a stored index of
  // 2, the probe order is 2, 0, 1.
  u32 start = count != 0 ? sensorDiscoverIndex[ch] % count : 0, found = start;
  CImageSensor* s = nullptr;
  char n[64];
  // The loop ends at the first sensor that answers. If none does, found keeps the value of start
  // and the next discovery begins at the same entry.
  for (u32 i = 0; i < count && s == nullptr; ++i) {
    u32 at = (start + i) % count;
    s = list[at].probe(smb, NameAppend(n, "Sensor"), this, moduleRecord, option, channel);
    if (s != nullptr) found = at;
  }
  if (s != nullptr) {
    sensor = s;
    attached[5] = s;
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->RegisterDevice(s, (u32)channel, 0);
    TuningParamsInstall(list[found].tuning);
    // Hands over sections parsed before the sensor was found. ProcessNVStorage does the same for
    // the opposite order, when the sensor is there first.
    if (nvm.serial != nullptr) s->NVStorageInit(nvm.serial, nvm.colour, nvm.lsc, nvm.dpc);
    bool af = false, ois = false;
    u32 kind = 0;
    s->GetBasicModuleInfo(&af, &ois, &kind);
    // Bit 0 tells of autofocus, bit 1 of stabilisation, and the kind starts at bit 8. A module
    // with both and kind 2 gives 0x203.
    moduleFlags = (af ? 1u : 0u) | (ois ? 2u : 0u) | (kind << 8);
  } else {
    CLogger::Print("No sensor found on channel %zu !\n", (size_t)channel);
    TuningParamsInstall(nullptr);
  }
  if (clockStarted) conf->IspSensorInputClockOff((u32)channel);
  sensorDiscoverIndex[ch] = found;
  ImageFlowTracePoint(0x140);  // IC_SensorDiscover
  return (int)found;
}

// ---- the reset action's discovery ----

// A camera whose devices were attached without a bus controller has no bus
// to wait for.
bool CImageCaptureVuno::DiscoveryBusReady() { return smb == nullptr || smb->SmbHwOK(); }

// An existing memory device is kept. The stored index moves only when a probe answers, since a
// failed discovery returns the index it was given.
void CImageCaptureVuno::ModuleMemoryDiscover() {
  u32 const ch = (u32)channel & 3;
  if (nvDevice == nullptr)
    nvStorageDiscoverIndex[ch] = (u32)NVStorageDiscover((int)nvStorageDiscoverIndex[ch], "NVStorage");
}

// Probes only for the devices still absent, so it can be repeated after a partial discovery. The
// sensor must be found first: the focus, strobe and LED steps all do nothing without one.
void CImageCaptureVuno::ModuleDevicesDiscover() {
  u32 const ch = (u32)channel & 3;
  if (FocusDeviceGet() == nullptr) {
    autoFocusDiscoverIndex[ch] =
        (u32)AutoFocusDiscover((int)autoFocusDiscoverIndex[ch], "AutoFocus", focusArray, (u32)channel);
    ImageFlowTracePoint(0x13D);  // IC_AutoFocusDiscover
  }
  if (cmdState.strobe == nullptr) {
    strobeDiscoverIndex[ch] = (u32)StrobeDiscover((int)strobeDiscoverIndex[ch], "Strobe");
    ImageFlowTracePoint(0x13E);  // IC_StrobeDiscover
  }
  if (ledHandle == 0) LEDDiscover(0, "LED");
}

// ---- focus, flash and LED ----

namespace {
// Device kinds for the power supply's registration; the sensor registers with kind 0.
constexpr u32 kPowerKindFocus = 2, kPowerKindStrobe = 3;
}  // namespace

int CImageCaptureVuno::AutoFocusDiscover(int start, char const* suffix, AutoFocusProbeFn const* list, u32 argument) {
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
  // Each failure in this method returns start unchanged, so the caller can store the result
  // without checking whether a device was found.
  if (sensor == nullptr || conf == nullptr || k == nullptr || start < 0) return start;
  sCImageSensorInfo info = {};
  if (sensor->InfoGet(&info) != 0) return start;
  CSMBusController* bus = conf->SMBInstanceGet(k->focusBus);
  if (bus == nullptr) return start;
  char n[64];
  CAutoFocusDevice* found = nullptr;
  // The leading :: picks the free function that walks the probe list. Without it the name would
  // resolve to this method.
  u32 index = ::AutoFocusDiscover((u32)start, NameAppend(n, suffix), list, argument, bus, &info, this, &found);
  if (found == nullptr) return start;
  // A stabilisation actuator found in place of a focus one serves as both.
  FocusDeviceSet(found);
  OisDeviceSet(found->StabilisationDeviceGet());
  attached[6] = found;
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->RegisterDevice(found, (u32)channel, kPowerKindFocus);
  return (int)index;
}

int CImageCaptureVuno::StrobeDiscover(int start, char const* suffix) {
  CSystemConfigurator* conf = CSystemConfigurator::instance;
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
  // The range test comes before the table is indexed. The entry is tested just for presence; the
  // driver itself comes from the configurator, and the method returns start whether or not one was
  // made.
  if (sensor == nullptr || conf == nullptr || start < 0 || start >= 6 || _strobeArray[start] == nullptr) return start;
  sCImageSensorInfo info = {};
  // A module whose information reports no LED gets no strobe driver.
  if (sensor->InfoGet(&info) != 0 || info.module.ledPresent == 0) return start;
  CSMBusController* bus = k != nullptr ? conf->SMBInstanceGet(k->strobeABus) : nullptr;
  // Without a strobe bus in the connectivity table, the driver shares the sensor's bus.
  if (bus == nullptr) bus = smb;
  char n[64];
  CStrobeDriver* d = conf->StrobeConfiguratorGet(bus, NameAppend(n, suffix), (u16)sensor->IDGet(), (u32)channel);
  if (d != nullptr) {
    StrobeSet(d);
    // A structured-light projector's frames carry its section.
    if (ProjectorPresent() && !hostDir.Enabled(28)) hostDir.Toggle(28);
    attached[7] = d;
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->RegisterDevice(d, (u32)channel, kPowerKindStrobe);
  }
  return start;
}

// The handle belongs to the sensor's module, so nothing is probed here and start is simply handed
// back.
int CImageCaptureVuno::LEDDiscover(int start, char const*) {
  if (ledHandle == 0 && sensor != nullptr) ledHandle = sensor->ModuleLEDDriverGet();
  return start;
}

// ---- fake sensor ----

int CImageCaptureVuno::FakeSensorDiscover(int start, char const* suffix, sImageSensorProbeEntry const* list, u32 id) {
  // Walks the list in the same ring as SensorDiscover, but with the caller's id as the option byte
  // and without registering the sensor with the power supply. When nothing answers, the sensor
  // member is left as the caller set it.
  u32 count = 0;
  while (list != nullptr && list[count].probe != nullptr) count++;
  if (count == 0 || start < 0) return start;
  u32 first = (u32)start % count;
  char n[64];
  for (u32 i = 0; i < count; ++i) {
    u32 at = (first + i) % count;
    CImageSensor* s = list[at].probe(smb, NameAppend(n, suffix), this, moduleRecord, (u8)id, channel);
    if (s == nullptr) continue;
    sensor = s;
    attached[5] = s;
    TuningParamsInstall(list[at].tuning);
    return (int)at;
  }
  return start;
}

// Takes three kinds of id: 0 is refused, 0xBEEF puts the saved sensor back, and other values probe
// the fake sensor list. Both successful paths end in the common code that attaches the signals and
// resets the capture state.
int CImageCaptureVuno::InstallFakeSensor(u32 id) {
  u32 const ch = (u32)channel & 3;
  if (id == 0) {
    LUMO_WARN(DbgLevelGet(), "restore sensor back is NOT supported yet\n");
    return -1;
  }
  if (id == 0xBEEF) {
    if (savedSensor == nullptr) return -1;
    // The current sensor is deleted before the saved one takes its place. Clearing savedSensor
    // then makes a second 0xBEEF return -1 instead of deleting the sensor in use.
    delete sensor;
    sensor = savedSensor;
    savedSensor = nullptr;
    attached[5] = sensor;
    sensor->ModuleInfoGet(nullptr);
    // The real sensor's tuning set, from its entry of the channel's list.
    sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
    SensorTuningFactory create = nullptr;
    // Walking to the index, rather than addressing it directly, keeps the lookup inside the list.
    // If the index is not reached, create stays null and the default tuning set is installed.
    for (u32 i = 0; k != nullptr && k->probeList != nullptr && k->probeList[i].probe != nullptr; ++i)
      if (i == sensorDiscoverIndex[ch]) create = k->probeList[i].tuning;
    TuningParamsInstall(create);
  } else {
    CImageSensor* before = sensor;
    u32 index = fakeSensorDiscoverIndex[ch];
    // Cleared so that the outcome can be read from the member: the returned index alone does not
    // tell a failure from a find at the starting entry.
    sensor = nullptr;
    int at = FakeSensorDiscover((int)index, "FakeSensor", _fakeSensorArray, id);
    if (sensor == nullptr) {
      // Nothing answered: the channel keeps the sensor it had.
      sensor = before;
      LUMO_ERROR(DbgLevelGet(), "%s: no fake sensor answers for id 0x%x", name, id);
      return -1;
    }
    // The first replaced sensor is kept for 0xBEEF, and later ones are deleted. With real sensor
    // R, then fakes A and B, R stays saved while A is deleted when B takes over.
    if (savedSensor == nullptr)
      savedSensor = before;
    else
      delete before;
    fakeSensorDiscoverIndex[ch] = (u32)at;
    sensor->ModuleInfoGet(nullptr);
    sCImageSensorInfo info = {};
    if (CLensService::instance != nullptr && sensor->InfoGet(&info) == 0)
      CLensService::instance->SetSensorModuleInfo((u32)channel, (u32)sensor->IDGet(), info.module.lensId,
                                                  info.module.actuatorId, info.module.moduleIntegrator);
  }
  // The new sensor object knows nothing of this channel's signals, so they are attached after each
  // swap.
  sensor->AttachSema(signals[kICSigFrameStart], signals[kICSigFrameEnd], signals[kICSigDmaDone]);
  // The capture state starts over with the new sensor.
  currentConfig = lastConfig = 0xFFFFFFFFu;
  frameCounter = -1;
  frameNumber = 0;
  skipCountdown = 3;
  inputSourceWord = 14;
  return 0;
}

// ---- module memory ----

int CImageCaptureVuno::NVStorageDiscover(int start, char const* suffix) {
  if (smb == nullptr) return start;
  u32 count = 0;
  while (_nvStorageArray[count] != nullptr) count++;
  if (count == 0) return start;
  // The terminated array is probed in a ring from the last index that answered, and the empty
  // array was already turned away, so the remainder is defined.
  u32 first = (u32)start % count;
  char n[64];
  for (u32 i = 0; i < count; ++i) {
    u32 at = (first + i) % count;
    nvDevice = _nvStorageArray[at](smb, NameAppend(n, suffix), this);
    if (nvDevice != nullptr) {
      // The result is not used: a device that answered stays attached even if its content has an
      // unreadable format.
      ProcessNVStorage();
      return (int)at;
    }
  }
  return start;
}

// Reads through a callback, so the parser does not depend on where the bytes come from. The caller
// supplies bank, which must hold at least 1024 bytes because whole banks are read into it.
void CImageCaptureVuno::ModuleMemoryParse(NVReadFn read, void* context, sModuleMemory* out, u8* bank) {
  // The first 64 bytes are enough to determine the format. Format 255 marks a failed read, and
  // then no sections are created.
  if (!read(context, 0, bank, 64)) {
    out->format = 255;
    return;
  }
  out->format = DetermineNVMFormat(bank, 64);
  if (out->format == 0 || out->format == 255) return;
  bool known = out->format >= 1 && out->format <= 4;
  u32 const sizes[4] = {known ? 30u : 0u, known ? 18u : 0u, known ? 477u : 0u,
                        out->format == 4 ? 369u
                        : known          ? 465u
                                         : 0u};
  // The sections in order are serial, colour, lens shading and dpc. In formats 1 to 3 the last one
  // runs from 558 for 465 bytes, in format 4 from 654 for 369; both end at byte 1023, inside the
  // bank. A changed size or offset must keep that bound.
  u32 const offsets[4] = {0, 31, 49, out->format == 4 ? 654u : 558u};
  out->serial = new CNVStorageSerialNumber("CaptureSerialNumber", nullptr, nullptr, 0, kNVCopies);
  out->colour = new CNVStorageColorCal("CaptureColorCal", nullptr, nullptr, 0, kNVCopies);
  out->lsc = new CNVStorageLscCal("CaptureLscCal", nullptr, nullptr, 0, kNVCopies);
  out->dpc = new CNVStorageDpc("CaptureDpc", nullptr, nullptr, 0, kNVCopies);
  CNVStorageSection* s[4] = {out->serial, out->colour, out->lsc, out->dpc};
  // For a format outside 1 to 4 the section objects exist but are neither sized nor filled, so
  // their valid flags stay false.
  if (!known) return;
  for (u32 i = 0; i < 4; ++i) s[i]->Init(sizes[i]);
  // Each section is taken from the first bank in which it validates. If bank 0 has a good serial
  // section but a damaged dpc one, serial stays from bank 0 and dpc is tried again from bank 1.
  // Reading stops once all four are valid.
  for (u32 b = 0; b < kNVCopies && !out->AllValid(); ++b) {
    // A failed bank read ends the search but keeps the sections already validated.
    if (!read(context, (int)(b * kNVStride), bank, kNVStride)) break;
    for (u32 i = 0; i < 4; ++i) {
      if (out->valid[i]) continue;
      // The bank is selected before the write, and validation comes last because it judges the
      // bytes just written.
      s[i]->SetBank(b);
      s[i]->Write(0, bank + offsets[i], sizes[i]);
      out->valid[i] = s[i]->Validate();
    }
  }
}

namespace {
// Adapts the memory device to the parser's callback; context must be that device.
u32 ReadDevice(void* context, int offset, u8* buffer, u32 length) {
  return ((CNVStorageON24LS128_256*)context)->Read(offset, buffer, length);
}
}  // namespace

int CImageCaptureVuno::ProcessNVStorage() {
  if (nvDevice == nullptr) return -1;
  delete nvm.serial;
  delete nvm.colour;
  delete nvm.lsc;
  delete nvm.dpc;
  // Drops the pointers deleted above. Without this, the early return on a failed allocation would
  // leave them to be deleted again by the next call.
  nvm = sModuleMemory{};
  u8* bank = (u8*)_lumoMalloc(kNVStride);
  if (bank == nullptr) return -1;
  ModuleMemoryParse(&ReadDevice, nvDevice, &nvm, bank);
  _lumoFree(bank);
  if (nvm.format == 0 || nvm.format == 255) {
    LUMO_ERROR(DbgLevelGet(), "%s: module memory format %u, not read", name, nvm.format);
    return -1;
  }
  // The window's size depends on the format, so it is rebuilt after each successful parse. An
  // unreadable format returns earlier and leaves the existing window alone.
  delete nvWindow;
  char n[64];
  nvWindow = new CNVStorageWindow(NameAppend(n, "NVWindow"), this, nvDevice, nvm.format);
  // Invalid sections are logged but are no failure: the call still returns 0 and the sensor
  // receives all four.
  if (!nvm.AllValid())
    LUMO_ERROR(DbgLevelGet(), "%s: module memory sections valid %d %d %d %d", name, nvm.valid[0], nvm.valid[1],
               nvm.valid[2], nvm.valid[3]);
  if (sensor != nullptr && nvm.serial != nullptr) sensor->NVStorageInit(nvm.serial, nvm.colour, nvm.lsc, nvm.dpc);
  return 0;
}

// ---- host metadata ----

void CImageCaptureVuno::HostMetadataSectionInit() {
  CHostMetaDirectory::sOptions o = {};
  u32 arg = 0;
  if (CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(1, &arg) == 0 && arg != 0)
    o.statSize = MaxStatSizeGet();
  // The options must be complete before Init, as they decide the layout. A non-zero boot argument
  // 1 gives the statistics size; otherwise it stays 0.
  hostDir.Init(o);
}

u8* CImageCaptureVuno::MetaDataOffsetGet(u8* record, u32 section) const {
  // Offset 0 stands for an absent section, since the record's header lies there.
  u32 off = hostDir.Offset(section);
  return (record != nullptr && off != 0) ? record + off : nullptr;
}

int CImageCaptureVuno::HostMetadataOffsetAdjust(u8* record, u32 recordSize) {
  if (record == nullptr || recordSize < kHostMetaFirstSection) return -1;
  // A record already at the current version needs no work, so repeating the call on it changes
  // nothing.
  if (((sCIspMetaDataSharedHeader const*)record)->version == kHostMetaVersion) return 0;
  // The adjustment gets a scratch area as large as the record and must succeed before Migrate
  // runs. On failure its code is returned and the migration is left out.
  u8* scratch = (u8*)_lumoMalloc(recordSize);
  if (scratch == nullptr) return -1;
  int rc = hostDir.OffsetAdjust(record, recordSize, scratch);
  _lumoFree(scratch);
  if (rc != 0) {
    LUMO_ERR("%s: record of %u bytes does not take the current layout", name, recordSize);
    return rc;
  }
  CHostMetaDirectory::Migrate(record, recordSize);
  return 0;
}

// Fills the record from the current frame state: the header and section offsets first, then each
// section that fits the buffer. SectionGet answers null for the others, so each write depends on
// its result.
void CImageCaptureVuno::UpdateHostMetaData(CBuffer* buffer) {
  if (buffer == nullptr) return;
  u8* record = (u8*)buffer->address[0];
  u32 size = (u32)buffer->size[0];
  if (record == nullptr || size < kHostMetaFirstSection) {
    LUMO_ERR("%s: host metadata buffer of %u bytes, the layout needs %u", name, size, hostDir.Length());
    return;
  }
  // A buffer lent before a section was switched on is shorter than the
  // layout: its record holds the sections that fit, the others absent.
  if (size < hostDir.Length() && !shortRecordLogged) {
    LUMO_WRN("%s: host metadata buffer of %u bytes, the layout needs %u: sections past its end left out\n", name,
              size, hostDir.Length());
    shortRecordLogged = true;
  } else if (size >= hostDir.Length()) {
    shortRecordLogged = false;
  }
  sCIspMetaDataSharedHeader* h = (sCIspMetaDataSharedHeader*)record;
  h->version = kHostMetaVersion;
  h->chipId = (u16)ChipIDGet();
  // The 64-bit frame start is split in two words: 0x100000002 gives low 2 and high 1.
  h->timestampLow = (u32)lastFrameStart;
  h->timestampHigh = (u32)(lastFrameStart >> 32);
  h->frameNumber = frameNumber;
  // The offsets go in before any section is looked up, because SectionGet is given just the record
  // and its size.
  hostDir.OffsetsWrite(h, size);
  // Pairs of section number and 16-bit mark. The entry {49, 4} puts the value 4 in the first two
  // bytes of section 49.
  static u16 const kMarks[4][2] = {{21, 1}, {49, 4}, {50, 7}, {51, 6}};
  for (auto const& m : kMarks)
    if (u8* p = CHostMetaDirectory::SectionGet(record, size, m[0], 2)) memcpy(p, &m[1], 2);
  sMetaData const* r = currentRecord;
  // In modes 5 and 6 the frame comes from the host, so sizes, stride and exposure of a live
  // capture are not written for it.
  bool live = streamingMode != 5 && streamingMode != 6;
  if (auto* s0 = (sCIspMetaDataSharedInput*)CHostMetaDirectory::SectionGet(record, size, 0, 760)) {
    // Buffers are reused, so the section is cleared first; fields skipped by the conditions below
    // then read 0 instead of an earlier frame's values.
    memset(s0, 0, sizeof *s0);
    if (sensor != nullptr) s0->sensorId = sensor->IDGet();
    if (live) {
      s0->outputWidth = outputWidth;
      s0->outputHeight = outputHeight;
      // The raw frame as captured: a stored frame's processing takes its
      // size back as the channel's sensor crop (what its lens shading is
      // made for).
      s0->captureRect[2] = (u16)outputWidth;
      s0->captureRect[3] = (u16)outputHeight;
      // Readout time is line time multiplied by line count: 10 microseconds and 3000 lines give
      // 30000.
      if (sensor != nullptr && r != nullptr)
        s0->readoutUs = (u32)(sensor->MicrosecondPerLineGet() * (float)r->imageLineCount);
    }
    s0->frameRate = frameRate;
    s0->timestampFrequency = IspTimestampFrequency();
    s0->inputSourceKind = 5;
    s0->cropWidth = s0->cropWidth2 = s0->processedWidth = outputWidth;
    s0->cropHeight = s0->cropHeight2 = s0->processedHeight = outputHeight;
    s0->channel = (u16)channel;
    // Source 1 is a host frame, 2 a replayed one and 0 a streamed one. The host modes win even
    // when replayFrame is set.
    s0->frameSource = !live ? 1 : replayFrame ? 2 : 0;
    // The raw image's format and layout, so that a stored frame can be fed
    // back as it was captured.
    s0->pixelFormat = (u16)((formatWord >> 16) & 0xFF);
    // The format word is taken apart by bit position: pixel format in bits 16-23, packing in
    // 32-35, second packing in 36-39 and the compressed flag in bit 48.
    s0->packing = (u16)((formatWord >> 32) & 0xF);
    s0->compressed = (u8)((formatWord >> 48) & 1);
    s0->packing2 = (u8)((formatWord >> 36) & 0xF);
    if (live && stride != 0) s0->rawStride = (u16)stride;
    u32 const bits = RawPixelCountGet((u32)((formatWord >> 16) & 0xFF));
    // The record holds the black level on a 16-bit scale, and the shift brings it to the raw
    // depth. For 10-bit pixels 4096 becomes 4096 >> 6 = 64. A depth of 0 is skipped and leaves the
    // field 0.
    if (r != nullptr && bits != 0) s0->blackLevel = (u32)r->blackLevel >> (16 - bits);
    // The version tables are written out for channels 0 to 3 only; for others the fields stay 0.
    if (channel < 4) {
      s0->setfileMainVersion = setfileMainVersion[channel];
      s0->setfileSubVersion = setfileSubVersion[channel];
    }
    CEnvironment::Release(s0->fwVersion, sizeof s0->fwVersion);
    CEnvironment::LinkTime(s0->fwLinkedTime, sizeof s0->fwLinkedTime);
    CEnvironment::ToolChainName(s0->fwToolChain, sizeof s0->fwToolChain);
    CEnvironment::RepositoryInfo(s0->fwRepositories, sizeof s0->fwRepositories);
  }
  // The requested length 0x10B4 is exactly the end of the last write, 4 bytes at 0x10B0. A write
  // added further on must raise it.
  if (auto* s1 = CHostMetaDirectory::SectionGet(record, size, 1, 0x10B4)) {
    u16 zero = 0;
    float minus = -1.0f;
    memcpy(s1 + 0x1014, &zero, 2);
    memcpy(s1 + 0x10AC, &minus, 4);
    memcpy(s1 + 0x10B0, &minus, 4);
  }
  if (live && r != nullptr)
    if (auto* s2 = (sCIspMetaDataSharedAE*)CHostMetaDirectory::SectionGet(record, size, 2, sizeof(sCIspMetaDataSharedAE))) {
      s2->exposureUs = r->exposureUs;
      s2->gain0 = r->gains[0];
      s2->gain1 = r->gains[1];
      // The ISP digital gain scaled by the frame's range gain (both 8.8);
      // the divisor word says the gain is in 1/256 units. A stored frame
      // takes its digital gain back from these words.
      u32 const range = r->rangeGain != 0 ? r->rangeGain : 0x100;
      u32 const digital = r->gains[2] != 0 ? r->gains[2] : 0x100;
      // Multiplying two 8.8 gains gives 16 fraction bits, and the shift returns to 8. A range gain
      // of 0x200 (2.0) and a digital gain of 0x180 (1.5) give 0x300 (3.0). A gain of 0 counts as
      // 0x100, or 1.0, so that an unset value does not blank the result.
      u32 const scaled = (range * digital) >> 8;
      // This field keeps only the low 16 bits; the next one holds the full value.
      s2->pedestalGain = (u16)scaled;
      s2->digitalGainScaled = scaled;
      s2->digitalGainDivisor = 0x100;
    }
  // A replayed frame, or one of streaming modes 5 and 6 (whose section
  // holds what the host gave), carries copies of its exposure, first gain,
  // scaled digital gain and second gain; a streamed frame zeros.
  StoredExposureCopiesWrite(record, size, !live || replayFrame != 0);
  if (auto* s7 = CHostMetaDirectory::SectionGet(record, size, 7, 0xDC)) {
    u16 mark = 0x0840;
    memcpy(s7 + 0xDA, &mark, 2);
  }
  if (auto* s30 = CHostMetaDirectory::SectionGet(record, size, 30, 4)) {
    u32 mark = 0x1007;
    memcpy(s30, &mark, 4);
  }
  if (auto* s34 = CHostMetaDirectory::SectionGet(record, size, 34, 1216)) memset(s34, 0, 1216);
}
