// The capture command proxies: each packs its arguments at their offsets in
// the argument area, posts the command and reads its results back.
#include "filters/IC/CICBase.h"

namespace {
// Turns typed method calls into numbered commands. Each method builds a new sCICArgPack on its own
// stack and hands it to Send or SendNoChannel, so nothing is kept here between calls. Values and
// some fixed-size records travel inside the pack, while other data goes as the caller's addresses
// and must stay valid until the handler is done with it. Answers return either through such an
// address or inside the pack, from which the method copies them once Send is back. Offsets, widths
// and command numbers form a contract with the handlers, so a change here needs the same change
// there.
constexpr int kNoFlag = -1;  // apply flag left unwritten: handled at once
}  // namespace

// A command without arguments.
#define CIC_PLAIN(Name, Id, Flag)            \
  int CICBase::Name(unsigned long channel) { \
    sCICArgPack p;                           \
    return Send(Id, channel, Flag, p);       \
  }
// One argument at offset 0.
#define CIC_ONE(Name, Id, T, Flag)                \
  int CICBase::Name(unsigned long channel, T v) { \
    sCICArgPack p;                                \
    p.Put<T>(0, v);                               \
    return Send(Id, channel, Flag, p);            \
  }
// The caller picks the flag here: the bool turns into 0 or 1, so a method made by this macro never
// passes kNoFlag.
#define CIC_ONE_APPLY(Name, Id, T)                            \
  int CICBase::Name(unsigned long channel, T v, bool apply) { \
    sCICArgPack p;                                            \
    p.Put<T>(0, v);                                           \
    return Send(Id, channel, apply, p);                       \
  }
// Two arguments at offsets 0 and sizeof the first.
#define CIC_TWO(Name, Id, T, Flag)                     \
  int CICBase::Name(unsigned long channel, T a, T b) { \
    sCICArgPack p;                                     \
    p.Put<T>(0, a).Put<T>(sizeof(T), b);               \
    return Send(Id, channel, Flag, p);                 \
  }
// A record the handler reads or fills, by pointer at offset 0.
#define CIC_PTR(Name, Id, Flag)                            \
  int CICBase::Name(unsigned long channel, void* record) { \
    sCICArgPack p;                                         \
    p.Ptr(0, record);                                      \
    return Send(Id, channel, Flag, p);                     \
  }
// An index at 0 and a record pointer at 8.
#define CIC_INDEX_PTR(Name, Id, Flag)                                 \
  int CICBase::Name(unsigned long channel, u32 index, void* record) { \
    sCICArgPack p;                                                    \
    p.Put<u32>(0, index).Ptr(8, record);                              \
    return Send(Id, channel, Flag, p);                                \
  }
// A record copied in at offset 0.
#define CIC_COPY(Name, Id, Bytes)                                \
  int CICBase::Name(unsigned long channel, void const* record) { \
    sCICArgPack p;                                               \
    p.Copy(0, record, Bytes);                                    \
    return Send(Id, channel, 1, p);                              \
  }
// An argument at 0 and a u32 result at 4 (sent too: the handler checks that
// the message holds the result's place).
#define CIC_ONE_RESULT(Name, Id, T, Flag)                      \
  int CICBase::Name(unsigned long channel, T v, u32* result) { \
    sCICArgPack p;                                             \
    p.Put<T>(0, v).Put<u32>(4, 0);                             \
    int rc = Send(Id, channel, Flag, p);                       \
    if (result != nullptr) *result = p.Get<u32>(4);            \
    return rc;                                                 \
  }
// A u32 result at 0.
#define CIC_RESULT(Name, Id)                              \
  int CICBase::Name(unsigned long channel, u32* result) { \
    sCICArgPack p;                                        \
    int rc = Send(Id, channel, 1, p);                     \
    if (result != nullptr) *result = p.Get<u32>(0);       \
    return rc;                                            \
  }

int CICBase::ConfigurationGet(unsigned long channel, u32 index, u32 contextSwitch, void* configuration) {
  sCICArgPack p;
  // The two words fill bytes 0 to 7, which puts the address on an 8-byte boundary. Nothing is
  // copied out after Send, so an answer can reach the caller only through configuration.
  p.Put<u32>(0, index).Put<u32>(4, contextSwitch).Ptr(8, configuration);
  return Send(2, channel, 1, p);
}

int CICBase::ConfigurationCurrentGet(unsigned long channel, u32* index) {
  sCICArgPack p;
  // The address itself is the argument, so the number has to be written straight into the caller's
  // variable. The CIC_RESULT methods differ: they read the answer from the pack and accept a null
  // pointer.
  p.Ptr(0, index);
  return Send(3, channel, 1, p);
}

int CICBase::CaptureConfig(unsigned long channel, u16 width, u16 height, void const* crop, u16 a, u16 b, bool apply) {
  sCICArgPack p;
  // The 16 crop bytes lie between the sizes and a, at 4 to 19, so the fields run to byte 23
  // without a gap. Because crop is copied, the caller may reuse its record after the call.
  p.Put<u16>(0, width).Put<u16>(2, height).Copy(4, crop, 16).Put<u16>(20, a).Put<u16>(22, b);
  return Send(6, channel, apply, p);
}

int CICBase::FocusPositionSet(unsigned long channel, u32 position, u16 moveMode, bool apply) {
  sCICArgPack p;
  p.Put<u32>(0, position).Put<u16>(4, moveMode);
  return Send(10, channel, apply, p);
}

// The type named in the macro call sets how many bytes are written, two for u16. Changing it
// changes the message the handler gets, even where callers still compile.
CIC_ONE_APPLY(FocusStepSizeSet, 11, u16)

int CICBase::FocusLimitsSet(unsigned long channel, u16 low, u16 high, bool apply) {
  sCICArgPack p;
  p.Put<u16>(0, low).Put<u16>(2, high);
  return Send(12, channel, apply, p);
}

// The two Get commands hand over the caller's address, while the Set between them copies 12 bytes
// into the pack. Its record must therefore have at least 12 readable bytes.
CIC_PTR(FocusConfigGet, 13, 1)
CIC_COPY(FocusSoftLandingConfigSet, 14, 12)
CIC_PTR(FocusSoftLandingConfigGet, 15, 1)
CIC_ONE_APPLY(InitExposureTimeSet, 20, u32)
CIC_ONE_APPLY(ManualAnalogGainSet, 21, u16)
CIC_ONE_APPLY(ManualSensorDigitalGainSet, 22, u16)
CIC_ONE_APPLY(ManualDigitalGainSet, 23, u16)

int CICBase::TestPatternConfig(unsigned long channel, u16 enable, u16 pattern, bool apply) {
  sCICArgPack p;
  p.Put<u16>(0, enable).Put<u16>(2, pattern);
  return Send(25, channel, apply, p);
}

int CICBase::HwInfoGet(unsigned long channel, void* info, bool readFlashSerial) {
  sCICArgPack p;
  // The address takes bytes 0 to 7, so the switch sits at 8. It is written as a u8 of 1 or 0,
  // which keeps its width independent of the size of bool.
  p.Ptr(0, info).Put<u8>(8, readFlashSerial ? 1 : 0);
  return Send(26, channel, 1, p);
}

CIC_PTR(InfoGet, 27, 1)

int CICBase::DeviceNVMGet(unsigned long channel, u32 device, void* buffer, u64 offset, u64 size, u64* bytesRead) {
  sCICArgPack p;
  // Bytes 4 to 7 stay unused after the 32-bit device, so that the address and both 64-bit values
  // begin at multiples of 8.
  p.Put<u32>(0, device).Ptr(8, buffer).Put<u64>(16, offset).Put<u64>(24, size);
  int rc = Send(28, channel, 1, p);
  // Offset 24 works in both directions: the requested size goes in and the number of bytes read
  // comes out. If 256 is asked for and the handler stores 100, the caller gets 100. If the handler
  // stores nothing, the caller gets 256 back, so check rc before using the number.
  if (bytesRead != nullptr) *bytesRead = p.Get<u64>(24);
  return rc;
}

int CICBase::DeviceNVMReload(unsigned long channel, u32 device, u64 offset, u64 size) {
  sCICArgPack p;
  // With no buffer to pass, offset and size each sit 8 bytes lower than in DeviceNVMGet. The two
  // layouts are not interchangeable.
  p.Put<u32>(0, device).Put<u64>(8, offset).Put<u64>(16, size);
  return Send(29, channel, 1, p);
}

CIC_ONE_APPLY(WarmStartupSet, 30, u8)
CIC_ONE(LEDTorchSet, 33, u32, 1)

int CICBase::LEDIndicatorSet(unsigned long channel, u8 a, u8 b, u8 c) {
  sCICArgPack p;
  p.Put<u8>(0, a).Put<u8>(1, b).Put<u8>(2, c);
  return Send(34, channel, 1, p);
}

CIC_PLAIN(LEDTurnOff, 35, 1)

// The result word, cleared on the way in, OR-ed with the post result.
int CICBase::DoFlash(unsigned long channel, void const* param) {
  sCICArgPack p;
  // The 28 record bytes and the result word make 32 bytes. Starting the word at 0 means that a
  // handler that leaves it alone adds nothing to the return value.
  p.Copy(0, param, 28).Put<u32>(28, 0);
  int rc = Send(36, channel, 1, p);
  // The return value is zero only when both parts are zero. A post result of 0 with a word of 5
  // gives 5, but 1 with 4 also gives 5, so a nonzero value cannot always be split back into its
  // sources.
  return rc | (int)p.Get<u32>(28);
}

int CICBase::StrobeNTCStatusGet(unsigned long channel, u8* status) {
  sCICArgPack p;
  int rc = Send(37, channel, 1, p);
  // A null status only drops the answer; the command has been posted all the same. The byte is
  // copied whatever rc says.
  if (status != nullptr) *status = p.Get<u8>(0);
  return rc;
}

// The second argument of a CIC_TWO method follows the first directly, so its place depends on the
// type: offset 2 for the u16 pair of LEDParmsSet, 4 for a u32 pair and 1 for a u8 pair.
CIC_ONE(StrobeNTCStatusGetEnable, 38, u8, 1)
CIC_TWO(LEDParmsSet, 39, u16, 1)

int CICBase::SensorCustomSettingsSet(unsigned long channel, u16 count, u16 const* addresses, u8 const* values) {
  sCICArgPack p;
  // Only the count and two addresses travel. Both arrays remain in the caller's memory and must
  // stay readable until the handler has used them.
  p.Put<u16>(0, count).Ptr(8, addresses).Ptr(16, values);
  return Send(40, channel, 1, p);
}

CIC_PTR(SensorTemperatureGet, 41, 1)

int CICBase::SensorInterfaceConfig(unsigned long channel, u32 pixelFormat, u32 packType, bool first, bool second) {
  sCICArgPack p;
  // The mode is 0 whenever second is false, whatever the pixel format. With second true, format 1
  // gives 1 and any other format, such as 0 or 3, gives 2.
  u32 mode = !second ? 0 : pixelFormat == 1 ? 1 : 2;
  // The message order differs from the parameter order: first goes last, as one byte at 12. The
  // second switch is not sent itself and shows only through mode.
  p.Put<u32>(0, pixelFormat).Put<u32>(4, packType).Put<u32>(8, mode).Put<u8>(12, first ? 1 : 0);
  return Send(42, channel, 1, p);
}

CIC_ONE(ISPConfigured, 44, u8, 1)
CIC_TWO(SetfileInfoSet, 45, u32, 1)

int CICBase::SensorDefectTableGet(unsigned long channel, u32 configuration, void* info, u32* count, void* dpc,
                                  bool binned) {
  sCICArgPack p;
  // The count goes in as well as out, so the caller must set *count before the call. A null count
  // sends 0.
  p.Put<u32>(0, configuration).Ptr(8, info).Put<u32>(16, count != nullptr ? *count : 0).Ptr(24, dpc);
  p.Put<u8>(32, binned ? 1 : 0);
  int rc = Send(46, channel, 1, p);
  // The caller's count is replaced even when rc reports an error. If 64 was sent and the handler
  // stored 10, *count becomes 10.
  if (count != nullptr) *count = p.Get<u32>(16);
  return rc;
}

// The frequency commands in this group pass kNoFlag instead of 1. The two setters made with
// CIC_ONE_RESULT clear a word at offset 4 and copy it out after Send, while the getters rely on
// the caller's address.
CIC_PTR(SensorCurrentMipiFreqGet, 47, kNoFlag)
CIC_INDEX_PTR(SensorMipiFrequencyGet, 48, kNoFlag)
CIC_ONE_RESULT(SensorMipiFreqSet, 49, u32, kNoFlag)
CIC_PTR(SensorCurrentMipiFrequencyTotalGet, 50, kNoFlag)
CIC_PTR(SensorCurrentChargePumpFreqGet, 51, kNoFlag)
CIC_INDEX_PTR(SensorChargePumpFrequencyGet, 52, kNoFlag)
CIC_ONE_RESULT(SensorChargePumpFreqSet, 53, u32, kNoFlag)
CIC_PTR(SensorCurrentChargePumpFrequencyTotalGet, 54, kNoFlag)
CIC_PTR(SensorCurrentAgileFreqArrayGet, 55, kNoFlag)

int CICBase::SensorCurrentAgileFreqArraySet(unsigned long channel, u32 index, u32 count, void const* array,
                                            u32* result) {
  sCICArgPack p;
  // The result word at 16 travels in the message: the handler writes it.
  p.Put<u32>(0, index).Put<u32>(4, count).Ptr(8, array).Put<u32>(16, 0);
  int rc = Send(56, channel, kNoFlag, p);
  // The handler's word and rc stay apart here, unlike in DoFlash, where they are OR-ed. A caller
  // that passes null sees only rc.
  if (result != nullptr) *result = p.Get<u32>(16);
  return rc;
}

CIC_PTR(SensorAgileFreqArrayTotalGet, 57, kNoFlag)

int CICBase::SensorChareterizationSet(unsigned long channel, u8 index, void const* noiseModel) {
  sCICArgPack p;
  // The index uses a single byte, but the 16 model bytes begin at 4, so bytes 1 to 3 carry nothing
  // and the message ends at byte 19.
  p.Put<u8>(0, index).Copy(4, noiseModel, 16);
  return Send(59, channel, 1, p);
}

int CICBase::ISOChareterizationSet(unsigned long channel, u8 index, u32 a, u32 b) {
  sCICArgPack p;
  p.Put<u8>(0, index).Put<u32>(4, a).Put<u32>(8, b);
  return Send(60, channel, 1, p);
}

// The argument must fit in four bytes, since the result word always starts at 4. A u32 just fills
// that room; a wider type would be overwritten by the cleared result.
CIC_ONE_RESULT(ISOBaseGet, 61, u32, 1)
CIC_ONE(LSCTableSourceSet, 62, u8, 1)

int CICBase::SensorPerModuleLSCInfoGet(unsigned long channel, u8* a, u8* b, u16* c) {
  sCICArgPack p;
  // The addresses go out untested, each in its own 8-byte slot, and nothing is copied after Send.
  p.Ptr(0, a).Ptr(8, b).Ptr(16, c);
  return Send(63, channel, 1, p);
}

int CICBase::SensorPerModuleLSCGet(unsigned long channel, u8* a, u8* b, float* c, float* d) {
  sCICArgPack p;
  p.Ptr(0, a).Ptr(8, b).Ptr(16, c).Ptr(24, d);
  return Send(64, channel, 1, p);
}

// SensorPixFreqSet is a plain CIC_ONE, so unlike the MIPI and charge pump setters it brings back
// rc alone and no result word.
CIC_PTR(SensorCurrentPixFreqGet, 65, kNoFlag)
CIC_INDEX_PTR(SensorPixFrequencyGet, 66, kNoFlag)
CIC_ONE(SensorPixFreqSet, 67, u32, kNoFlag)

int CICBase::ErrorCountGet(unsigned long channel, u32 source, u32* count) {
  sCICArgPack p;
  p.Put<u32>(0, source).Ptr(8, count);
  return Send(68, channel, 1, p);
}

CIC_ONE(DeviceReset, 69, u32, 1)
CIC_PLAIN(SensorBLCUpdateSuspend, 70, 1)
CIC_PLAIN(SensorBLCUpdateResume, 71, 1)
CIC_ONE(DynamicBLCEnable, 72, u8, 1)
CIC_TWO(DynamicBLCConfig, 73, u8, 1)
CIC_ONE(SensorBLCReadEnable, 74, u8, 1)
CIC_ONE(SensorInstall, 75, u32, 1)

int CICBase::SensorPublicKey(unsigned long channel, u64 a, bool get, void* key, u32* length, void* q, u32 v) {
  sCICArgPack p;
  // The get switch takes one byte at 8, and bytes 9 to 15 stay free so that key can start at 16.
  // Since length is an address and not a value, the handler can both read it and change it.
  p.Put<u64>(0, a).Put<u8>(8, get ? 1 : 0).Ptr(16, key).Ptr(24, length).Ptr(32, q).Put<u32>(40, v);
  return Send(76, channel, 1, p);
}

CIC_PTR(SensorFPDCGet, 77, 1)
CIC_ONE(LEDTorchManualSet, 78, u16, 1)

int CICBase::LEDTorchColorModeSet(unsigned long channel, u8 mode, u16 v) {
  sCICArgPack p;
  p.Put<u8>(0, mode).Put<u16>(2, v);
  return Send(79, channel, 1, p);
}

int CICBase::LEDTorchCurrentsGet(unsigned long channel, u16* a, u16* b) {
  sCICArgPack p;
  int rc = Send(80, channel, 1, p);
  // Both answers share the first four bytes of the pack, a in bytes 0 and 1 and b in 2 and 3.
  // Either pointer may be null without affecting the other.
  if (a != nullptr) *a = p.Get<u16>(0);
  if (b != nullptr) *b = p.Get<u16>(2);
  return rc;
}

int CICBase::HighFPSAFConfig(unsigned long channel, bool on) {
  sCICArgPack p;
  // This switch is written as two bytes, while HighFPSAFRestoreAEEnable sends one. The widths
  // belong to the separate commands and should not be made alike.
  p.Put<u16>(0, on ? 1 : 0);
  return Send(81, channel, 1, p);
}

CIC_ONE(HighFPSAFRestoreAEEnable, 82, u8, 1)
CIC_ONE(SensorHdrRatioSet, 83, u16, 1)
CIC_ONE(SensorBinningModeSet, 84, u32, 1)

int CICBase::SensorBinningModeSupportGet(unsigned long channel, u32 configuration, u32* support) {
  sCICArgPack p;
  p.Put<u32>(0, configuration).Ptr(8, support);
  return Send(85, channel, 1, p);
}

CIC_ONE(MetaDataNVMEnable, 86, u8, 1)

int CICBase::MetaDataSizeGet(unsigned long channel, u64* size) {
  u64 local = 0;
  sCICArgPack p;
  // The handler writes into a local through its address, which works only while this call is
  // running, so the write has to be finished when Send returns. The local also lets size be null,
  // and leaves 0 as the answer if nothing is written.
  p.Ptr(0, &local);
  int rc = Send(87, channel, 1, p);
  if (size != nullptr) *size = local;
  return rc;
}

CIC_TWO(PropertyWrite, 89, u32, 1)

int CICBase::PropertyRead(unsigned long channel, u32 property, u32* value) {
  sCICArgPack p;
  // The word at 4 carries the caller's current value in and the property's value out, so *value
  // must be set before the call. A null value sends 0 and drops the answer.
  p.Put<u32>(0, property).Put<u32>(4, value != nullptr ? *value : 0);
  int rc = Send(90, channel, 1, p);
  if (value != nullptr) *value = p.Get<u32>(4);
  return rc;
}

CIC_ONE(RegisterBankOpModeSet, 91, u32, 1)

int CICBase::ManualExposureGainSet(unsigned long channel, u32 exposure, u16 analogGain, u16 ispDigitalGain,
                                   u16 sensorDigitalGain, u32 frameRate, u32 extra, bool apply) {
  sCICArgPack p;
  // The last two gains swap places on the way: the sensor gain goes to 6 and the ISP gain to 8,
  // although the parameters come the other way round. An ISP gain of 256 and a sensor gain of 512
  // put 512 at 6 and 256 at 8.
  p.Put<u32>(0, exposure).Put<u16>(4, analogGain).Put<u16>(6, sensorDigitalGain).Put<u16>(8, ispDigitalGain);
  p.Put<u32>(12, frameRate).Put<u32>(16, extra);
  return Send(92, channel, apply, p);
}

int CICBase::ManualExposureGainProjectorSet(unsigned long channel, u32 exposure, u16 analogGain, u16 ispDigitalGain,
                                            u16 sensorDigitalGain, u32 frameRate, void const* modes, u32 extra,
                                            bool apply) {
  sCICArgPack p;
  p.Put<u32>(0, exposure).Put<u16>(4, analogGain).Put<u16>(6, sensorDigitalGain).Put<u16>(8, ispDigitalGain);
  // Up to byte 19 the layout equals that of ManualExposureGainSet. The address of modes then skips
  // bytes 20 to 23 to start at a multiple of 8.
  p.Put<u32>(12, frameRate).Put<u32>(16, extra).Ptr(24, modes);
  return Send(93, channel, apply, p);
}

// The crop is copied, so its 16 bytes are fixed at the time of the call. ZoomUpdate passes an
// address instead, so its handler works on the caller's own record.
CIC_COPY(Zoom1xFESCropSet, 94, 16)
CIC_PTR(ZoomUpdate, 95, 1)

// Channel 0: the camera is named by its index.
int CICBase::MultiCamZoomUpdate(u8 camera, void* param) {
  sCICArgPack p;
  p.Put<u8>(0, camera).Ptr(8, param);
  return Send(96, 0, 1, p);
}

int CICBase::FSCLSizeSet(unsigned long channel, void const* rect, u16 width, u16 height) {
  sCICArgPack p;
  p.Copy(0, rect, 16).Put<u16>(16, width).Put<u16>(18, height);
  return Send(97, channel, 1, p);
}

int CICBase::ProcWindowSizeSet(unsigned long channel, u32 window, void* rect, void* size) {
  sCICArgPack p;
  p.Put<u32>(0, window).Ptr(8, rect).Ptr(16, size);
  return Send(98, channel, 1, p);
}

CIC_TWO(OisActuatorSet, 101, i16, 1)
CIC_RESULT(OisStatusGet, 105)
CIC_TWO(ProjectorScriptSet, 122, u32, kNoFlag)
CIC_TWO(SensorSecureBootSequenceSet, 123, u32, kNoFlag)
CIC_ONE(SetImageOrientation, 133, u32, 1)

int CICBase::CameraAlignmentCalSet(unsigned long channel, void const* data, u64 size) {
  sCICArgPack p;
  // The calibration data is not copied into the pack, whatever its size. The caller has to keep
  // size bytes valid behind data while the command is handled.
  p.Ptr(0, data).Put<u64>(8, size);
  return Send(134, channel, 1, p);
}

// The capture answers 48 bytes; the caller's description may be shorter and
// takes only what fits.
int CICBase::PDAFInfoGet(unsigned long channel, i32 configuration, void* sensor, u64 size) {
  sCICArgPack p;
  // The null source brings in no data; the call covers bytes 8 to 55, where the answer will be
  // placed.
  p.Put<i32>(0, configuration).Copy(8, nullptr, 48);
  int rc = Send(135, channel, 1, p);
  // A size of 32 takes the first 32 bytes of the answer. A size of 64 takes 48 and leaves the
  // caller's last 16 bytes as they were, so they need a value beforehand if they are read later.
  if (sensor != nullptr) memcpy(sensor, p.b + 8, size < 48 ? size : 48);
  return rc;
}

CIC_ONE_APPLY(FocusDACLimitingEnable, 136, u8)
CIC_ONE(SensorEnableSideband, 137, u8, 1)
CIC_ONE(ProjectorWDTSet, 138, u32, 1)
CIC_PLAIN(ProjectorForceOff, 139, 1)
CIC_PLAIN(ProjectorAllowOn, 140, 1)

int CICBase::ProjectorLUTSet(unsigned long channel, void const* modes, u32 count) {
  sCICArgPack p;
  // All 72 bytes are copied whatever count says, so modes must point to a full table even when
  // fewer entries are used.
  p.Copy(0, modes, 72).Put<u32>(72, count);
  return Send(141, channel, 1, p);
}

int CICBase::ProjectorSequenceSet(unsigned long channel, u16 const* modes, u16 const* currents) {
  sCICArgPack p;
  // No element count is sent, so the length of both arrays is a matter of agreement with the
  // handler.
  p.Ptr(0, modes).Ptr(8, currents);
  return Send(142, channel, 1, p);
}

int CICBase::ProjectorCalCurrentSet(unsigned long channel, u32 const* currents) {
  sCICArgPack p;
  p.Ptr(0, currents);
  return Send(143, channel, 1, p);
}

int CICBase::ProjectorSerialNumSet(unsigned long channel, u32 kind, u32 length, void const* data) {
  sCICArgPack p;
  p.Put<u32>(0, kind).Put<u32>(4, length).Ptr(8, data);
  return Send(144, channel, 1, p);
}

CIC_PTR(ProjectorTemperatureGet, 145, 1)

int CICBase::ProjectorSpecGet(unsigned long channel, u16* a, u16* b, u32* c, u32* d, u32* e, u16* f) {
  sCICArgPack p;
  p.Ptr(0, a).Ptr(8, b).Ptr(16, c).Ptr(24, d).Ptr(32, e).Ptr(40, f);
  return Send(146, channel, 1, p);
}

int CICBase::ProjectorRequest(unsigned long channel, u32 kind, u32 subKind, void* r0, void* r1, void* r2, void* r3) {
  sCICArgPack p;
  p.Put<u32>(0, kind).Put<u32>(4, subKind).Ptr(8, r0).Ptr(16, r1).Ptr(24, r2).Ptr(32, r3);
  return Send(147, channel, 1, p);
}

int CICBase::TarloParamsSet(unsigned long channel, u32 length, void const* bytes) {
  sCICArgPack p;
  p.Put<u32>(0, length).Ptr(8, bytes);
  return Send(148, channel, 1, p);
}

CIC_PTR(ProjectorUsageGet, 149, 1)

int CICBase::ProjectorChangeOTPPage(unsigned long channel, u32 page) {
  sCICArgPack p;
  // The word at 4 is the handler's result, cleared first so that the OR below adds only what the
  // handler stores.
  p.Put<u32>(0, page).Put<u32>(4, 0);
  int rc = Send(150, channel, 1, p);
  return rc | (int)p.Get<u32>(4);
}

int CICBase::ProjectorEnableTestMode(unsigned long channel, u8 enable) {
  sCICArgPack p;
  // The argument is one byte, yet the result stays at 4, as in ProjectorChangeOTPPage. Bytes 1 to
  // 3 are left unused.
  p.Put<u8>(0, enable).Put<u32>(4, 0);
  int rc = Send(151, channel, 1, p);
  return rc | (int)p.Get<u32>(4);
}

CIC_ONE(PreviewStreamSet, 152, u32, 1)
CIC_ONE(QudraFullResCaptureEnable, 153, u32, 1)
CIC_COPY(CaptureNow, 154, 4)

int CICBase::CreateNewConfig(unsigned long channel, u8 a, u16 b, u16 c, u16 d, u16 e) {
  sCICArgPack p;
  // Byte 1 is skipped so that the four u16 values start at even offsets, 2 to 8.
  p.Put<u8>(0, a).Put<u16>(2, b).Put<u16>(4, c).Put<u16>(6, d).Put<u16>(8, e);
  return Send(155, channel, 1, p);
}

int CICBase::StatusLEDBrightnessManSet(u16 brightness) {
  sCICArgPack p;
  // These status LED commands have no channel to pass to Send, so they go through SendNoChannel.
  // Their first byte is always 1, and the caller has no say in it.
  p.Put<u8>(0, 1).Put<u16>(2, brightness);
  return SendNoChannel(156, p);
}

int CICBase::StatusLEDBrightnessManGet(u16* brightness) {
  sCICArgPack p;
  p.Put<u8>(0, 1).Ptr(8, brightness);
  return SendNoChannel(157, p);
}

int CICBase::StatusLEDDebugSet(u8 a, u16 b, u16 c) {
  sCICArgPack p;
  p.Put<u8>(0, 1).Put<u8>(1, a).Put<u16>(2, b).Put<u16>(4, c);
  return SendNoChannel(158, p);
}

int CICBase::NVStorageInfoGet(void* info) {
  sCICArgPack p;
  // The address sits at 8 although nothing is written before it. Moving it to 0 would break the
  // agreed layout.
  p.Ptr(8, info);
  return SendNoChannel(159, p);
}

CIC_PLAIN(SensorPowerOffCmd, 160, 1)
CIC_PLAIN(SensorPowerOnCmd, 161, 1)

int CICBase::FocusEnable(unsigned long channel, u8 enable, u16 v, u32* state, bool apply) {
  sCICArgPack p;
  p.Put<u8>(0, enable).Put<u16>(2, v);
  int rc = Send(162, channel, apply, p);
  if (state != nullptr) *state = p.Get<u32>(4);
  return rc;
}

CIC_ONE(StatsUseSlinForBLC, 163, u8, 1)
CIC_ONE(QuadraFullResCaptureConfig, 164, u8, 1)

int CICBase::FocusGravityZOverride(unsigned long channel, u8 enable, i16 gravity, bool apply) {
  sCICArgPack p;
  // Naming i16 keeps the sign in the two bytes sent: a gravity of -1 travels as 0xFF 0xFF.
  p.Put<u8>(0, enable).Put<i16>(2, gravity);
  return Send(165, channel, apply, p);
}

CIC_ONE(AFStatConfig, 167, u8, 1)
CIC_ONE(CameraOisVideoExtendedStroke, 168, u8, 1)

int CICBase::NativeFocusLimitsSet(unsigned long channel, u16 low, u16 high, bool apply) {
  sCICArgPack p;
  p.Put<u16>(0, low).Put<u16>(2, high);
  return Send(169, channel, apply, p);
}

int CICBase::NativeFocusLimitsGet(unsigned long channel, u16* a, u16* b, u16* c, bool apply) {
  sCICArgPack p;
  p.Ptr(0, a).Ptr(8, b).Ptr(16, c);
  return Send(170, channel, apply, p);
}

CIC_ONE(LEDFlashlightSelectSet, 172, u32, 1)
CIC_TWO(LEDPreFlashCurrentSet, 173, u16, 1)
CIC_TWO(LEDMainFlashCurrentSet, 174, u16, 1)
CIC_TWO(LEDTorchCurrentSet, 175, u16, 1)
CIC_TWO(LEDTotalStrobeOverrideSet, 176, u32, 1)
CIC_TWO(LEDFlashlightCurrentSet, 177, u16, 1)
CIC_PTR(DistortionInfoGet, 178, 1)

int CICBase::LEDColorConfigParamsSet(unsigned long channel, u16 a, u16 b, u16 c, void const* q) {
  sCICArgPack p;
  p.Put<u16>(0, a).Put<u16>(2, b).Put<u16>(4, c).Ptr(8, q);
  return Send(179, channel, 1, p);
}

int CICBase::LEDLumaConfigParamsSet(unsigned long channel, u16 a, u16 b, void const* q) {
  sCICArgPack p;
  p.Put<u16>(0, a).Put<u16>(2, b).Ptr(8, q);
  return Send(180, channel, 1, p);
}

int CICBase::LEDPerModuleCalibDataSet(unsigned long channel, void const* data, u64 size) {
  sCICArgPack p;
  p.Ptr(0, data).Put<u64>(8, size);
  return Send(181, channel, 1, p);
}

// SensorHsOutputLevelSet has a two-byte argument, but its result is still read at 4, because
// CIC_ONE_RESULT fixes that place whatever the type. Bytes 2 and 3 stay unused.
CIC_ONE(SensorBlackLevelUpdate, 182, u16, 1)
CIC_PTR(DistortionDataGet, 183, 1)
CIC_ONE_RESULT(SensorHsOutputLevelSet, 184, u16, 1)

int CICBase::PowerSupplyInfoGet(unsigned long channel, void* info) {
  sCICArgPack p;
  // The channel goes out twice, once to Send and once inside the message, where the cast keeps
  // only its low 32 bits.
  p.Put<u32>(0, (u32)channel).Ptr(8, info);
  return Send(185, channel, 1, p);
}

CIC_ONE(SBSEnable, 186, u8, 1)
CIC_ONE_RESULT(ProjectorValidateConfig, 187, u32, 1)
CIC_RESULT(SensorValidateConfig, 188)
CIC_RESULT(PowerSupplyValidateConfig, 189)
CIC_ONE(VisionRawResizeEnable, 190, u8, 1)

int CICBase::DevAccessAllowed(unsigned long channel, u32 device, u8* allowed) {
  sCICArgPack p;
  p.Put<u32>(0, device);
  int rc = Send(191, channel, 1, p);
  // The answer is a single byte just behind the 32-bit device number, so it is read as u8 and not
  // as a word.
  if (allowed != nullptr) *allowed = p.Get<u8>(4);
  return rc;
}

int CICBase::Replay(unsigned long channel, char const* file, u64 count, u8 a, u32 option, char const* name,
                    CBuffer* first, CBuffer* second) {
  sCICArgPack p;
  // After the single byte a, option moves up to 20 to stay on a 4-byte boundary. Both buffers and
  // both strings go as addresses, and this method takes no hold on them, so the caller must keep
  // them alive for as long as the replay uses them.
  p.Ptr(0, file).Put<u64>(8, count).Put<u8>(16, a).Put<u32>(20, option).Ptr(24, name).Ptr(32, first);
  p.Ptr(40, second);
  return Send(192, channel, 1, p);
}

int CICBase::ReplayPixelFormatGet(unsigned long channel, u32* pixelFormat, u32* packType, bool* flag, u32* compand) {
  sCICArgPack p;
  p.Ptr(0, pixelFormat).Ptr(8, packType).Ptr(16, flag).Ptr(24, compand);
  return Send(193, channel, 1, p);
}

CIC_ONE(ReplaySifDMAEn, 194, u8, 1)
CIC_TWO(MultiCamFOVDeltaSet, 196, u16, 1)
CIC_ONE(PreviewScalerSet, 197, u8, 1)
CIC_COPY(CameraCalibrationDataSet, 198, 40)
CIC_PTR(SensorInfoGet, 199, 1)
CIC_COPY(CameraControlROISet, 200, 16)
CIC_PLAIN(InitSifrBufferConfig, 201, 1)

// Up to 12 property bytes and 12 values; the values are zeros when none are given.
int CICBase::UBCaptureFramePropertySet(unsigned long channel, u8 const* properties, u16 const* values, u8 count) {
  // The limit protects the fixed areas below, 12 bytes for properties and 24 for values. It must
  // come before the copies, because count sets their length; a count of 20 becomes 12, and 12 is
  // also what the handler is told.
  if (count > 12) count = 12;
  sCICArgPack p;
  // Both areas are laid out at full size before the caller's data goes in, so the count stays at
  // offset 36 however few entries are given. With a count of 3, three bytes land at 0 and six at
  // 12.
  p.Copy(0, nullptr, 12).Copy(12, nullptr, 24);
  if (properties != nullptr) memcpy(p.b, properties, count);
  if (values != nullptr) memcpy(p.b + 12, values, count * sizeof(u16));
  p.Put<u8>(36, count);
  return Send(202, channel, 1, p);
}

int CICBase::TofPreloadFrameSet(unsigned long channel, void* bank, void* frame) {
  sCICArgPack p;
  p.Ptr(0, bank).Ptr(8, frame);
  return Send(203, channel, 1, p);
}

int CICBase::TofFrameSet(unsigned long channel, void* bank, void* frame, u32 v) {
  sCICArgPack p;
  p.Ptr(0, bank).Ptr(8, frame).Put<u32>(16, v);
  return Send(204, channel, 1, p);
}

int CICBase::TofOffsetFrameSet(unsigned long channel, void* bank, void* shift, void* bytes, void* global, u32 a,
                               u32 b) {
  sCICArgPack p;
  p.Ptr(0, bank).Ptr(8, shift).Ptr(16, bytes).Ptr(24, global).Put<u32>(32, a).Put<u32>(36, b);
  return Send(205, channel, 1, p);
}

// Although this is a setter, the sequence goes by address, so the caller's record has to remain
// valid while the handler reads it.
CIC_PTR(TofFrameSequenceSet, 206, 1)

int CICBase::TofComplianceModeSet(unsigned long channel, u32 mode, u8 enable) {
  sCICArgPack p;
  p.Put<u32>(0, mode).Put<u8>(4, enable);
  return Send(207, channel, 1, p);
}

int CICBase::TofBuiltinSequenceSet(unsigned long channel, u32 a, u32 b, u32 c, u32 d, u32 e) {
  sCICArgPack p;
  p.Put<u32>(0, a).Put<u32>(4, b).Put<u32>(8, c).Put<u32>(12, d).Put<u32>(16, e);
  return Send(209, channel, 1, p);
}

CIC_ONE(VHDREnable, 210, u8, 1)
CIC_INDEX_PTR(SensorLpdpFrequencyGet, 211, kNoFlag)
CIC_ONE(SensorStreamingStandby, 212, u8, 1)
CIC_ONE(WaitDeviceReady, 213, u32, 1)

int CICBase::MasterSlaveParamsSet(unsigned long channel, void const* master, u8 v, void const* slave) {
  sCICArgPack p;
  // The 8 master bytes are followed by v at 8, and the slave record starts at 12 after three
  // unused bytes. It runs to byte 75, so slave must provide 64 readable bytes.
  p.Copy(0, master, 8).Put<u8>(8, v).Copy(12, slave, 64);
  return Send(214, channel, 1, p);
}
