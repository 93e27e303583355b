// The command face of a capture object: one proxy per capture command. A
// proxy packs its arguments into a command message, posts it to the capture
// object's task and, as a rule, waits for the acknowledgement; results and
// the command's status come back in the same message.
#pragma once

#include "lumo/CMultiFilter.h"

class CAutoFocusDevice;
class CImageSensor;
class COisModelDrv;

// Layout of a capture command inside sCIOObjectCmd::args.
enum : u32 {
  kCICArgChannel = 0,  // u64 absolute channel number
  kCICArgApply = 8,    // u8: 1 = next frame boundary, 0 = hold until a trigger
  kCICArgStatus = 12,  // u32: 0, or the failure the capture task answered
  kCICArgs = 16,       // the argument area
  kCICArgsMax = LUMO_MSG_CMD_ARGS_MAX - kCICArgs,
  kCICCmdBytesEmpty = 0x14,  // byte count of a command without arguments
  // Commands without a channel carry their arguments from offset 0 (at most
  // 16 bytes); their status word follows at kCICArgs.
  kCICArgStatusNoChannel = kCICArgs,
};

// Status a capture command answers through its message.
enum eCICStatus : u32 {
  kCICStatusOk = 0,
  kCICStatusFailed = 1,   // refused: wrong state, bad arguments, not supported
  kCICStatusDropped = 2,  // no room to queue it
};

// Image capture's debug hook (`SpecialFn` (0, code, marker, 0)) for the
// host's proximity off: the marker closes the projector's proximity window,
// 0 opens it again.
enum : u32 { kProximityOffCode = 0x20171013, kProximityOffMarker = 0xDEADBEEF };

enum eCICCmdId : u32 {
  kCICCmdTrigger = 0,
  kCICCmdReset = 1,
  kCICCmdConfigurationSet = 4,
  kCICCmdCaptureStart = 7,
  kCICCmdStreamingStart = 8,
  kCICCmdCaptureStop = 9,
  kCICCmdStreamingModeSet = 16,
  kCICCmdStreamingModeGet = 17,
  kCICCmdManualExposureTimeSet = 18,
  kCICCmdManualAnalogGainSet = 21,
  kCICCmdManualSensorDigitalGainSet = 22,
  kCICCmdManualDigitalGainSet = 23,
  kCICCmdManualFrameRateSet = 24,
  kCICCmdExposureGainSet = 92,
  kCICCmdExposureGainProjectorSet = 93,
  kCICCmdInitFrameRateSet = 88,
  kCICCmdSensorInstall = 75,
  kCICCmdPropertyWrite = 89,
  kCICCmdPropertyRead = 90,
  kCICCmdCapturePrepare = 166,
  kCICCmdPostStreamingStart = 195,
  kCICCmdStatusLEDBrightnessManSet = 156,
  kCICCmdNVStorageInfoGet = 159,
  kCICCmdIdMax = 214,
};

// The status-LED and NV-storage commands carry no channel.
inline bool CICCmdHasChannel(unsigned long id) {
  return id < kCICCmdStatusLEDBrightnessManSet || id > kCICCmdNVStorageInfoGet;
}
inline u32 CICStatusOffset(unsigned long id) {
  return CICCmdHasChannel(id) ? (u32)kCICArgStatus : (u32)kCICArgStatusNoChannel;
}

// The argument area of a command being packed: fields at their offsets, the
// end of the last one counted for the byte count.
struct sCICArgPack {
  u8 b[kCICArgsMax] = {};
  u32 end = 0;
  template <class T>
  sCICArgPack& Put(u32 off, T v) {
    return Copy(off, &v, sizeof v);
  }
  sCICArgPack& Ptr(u32 off, void const* p) { return Put<u64>(off, (u64)(uintptr_t)p); }
  // A record copied in; zeros when none is given.
  sCICArgPack& Copy(u32 off, void const* p, u32 n) {
    if (off + n > sizeof b) return *this;
    if (p != nullptr) memcpy(b + off, p, n);
    if (off + n > end) end = off + n;
    return *this;
  }
  template <class T>
  T Get(u32 off) const {
    T v;
    memcpy(&v, b + off, sizeof v);
    return v;
  }
};

class CICBase : public CMultiFilter {
 public:
  CICBase(char const* name, CObject* parent, int priority, unsigned long firstChannel, unsigned long channelCount,
          unsigned long poolCount, int cameraIndex);
  ~CICBase() override;

  virtual int Run() = 0;
  // The devices the camera's start found (none in this base).
  virtual CAutoFocusDevice* FocusDeviceGet() const { return nullptr; }
  virtual CImageSensor* SensorDeviceGet() { return nullptr; }
  // The capture's own focus state machine, when it runs focus moves itself.
  virtual void* FocusStateMachineGet() const { return nullptr; }
  // The semaphore the lens controller raises when a stabilisation mode
  // switch posted to it is done (0: none).
  virtual long OisInterruptSignalGet() const { return 0; }
  // The stabiliser's model driver of the channel's lens control (null: none),
  // which the damping detection switches.
  virtual void OisModelDrvSet(COisModelDrv*) {}
  virtual int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool);
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, int timeout);
  virtual int SensorPowerStateSet(bool on);
  virtual int ChannelReset(unsigned long channel);
  int Start() override;
  int Stop() override;
  // Posts a copy of the command without waiting (a camera without a task
  // of its own posts it to the task that serves it).
  virtual int CmdNoWait(sCIOObjectCmd* cmd) { return CmdDetached(cmd); }

  // Any capture command: id, channel, apply flag (negative: left unwritten),
  // argument bytes copied into the argument area and read back from it
  // (results), time-out as for Cmd. Returns the post result when the post
  // failed, else the status the capture task answered.
  int Command(u32 id, unsigned long channel, int flag, void* args, u32 argBytes, int timeout = -1);

  // The proxies. Records passed by pointer (void*) are read or filled by the
  // handler while the caller waits; records passed as void const* with a size
  // are copied into the message. Results come back through the caller's
  // pointers; the return value is the post result or the command's status.
  int Trigger(unsigned long channel);
  int Reset(unsigned long channel, bool apply);
  int ConfigurationGet(unsigned long channel, u32 index, u32 contextSwitch, void* configuration);
  int ConfigurationCurrentGet(unsigned long channel, u32* index);
  int ConfigurationSet(unsigned long channel, u32 index, bool apply);
  int CaptureConfig(unsigned long channel, u16 width, u16 height, void const* crop, u16 a, u16 b, bool apply);
  int CaptureStart(unsigned long channel);
  int StreamingStart(unsigned long channel);
  int CaptureStop(unsigned long channel, int timeout);
  int FocusPositionSet(unsigned long channel, u32 position, u16 moveMode, bool apply);
  int FocusStepSizeSet(unsigned long channel, u16 step, bool apply);
  int FocusLimitsSet(unsigned long channel, u16 low, u16 high, bool apply);
  int FocusConfigGet(unsigned long channel, void* config);
  int FocusSoftLandingConfigSet(unsigned long channel, void const* config);
  int FocusSoftLandingConfigGet(unsigned long channel, void* config);
  int StreamingModeSet(unsigned long channel, u32 mode, bool apply);
  int StreamingModeGet(unsigned long channel, u32* mode, bool apply);
  int ManualExposureTimeSet(unsigned long channel, u32 exposure, bool apply);
  int InitExposureTimeSet(unsigned long channel, u32 exposure, bool apply);
  int ManualAnalogGainSet(unsigned long channel, u16 gain, bool apply);
  int ManualSensorDigitalGainSet(unsigned long channel, u16 gain, bool apply);
  int ManualDigitalGainSet(unsigned long channel, u16 gain, bool apply);
  int ManualFrameRateSet(unsigned long channel, u16 rate, u32 mode, bool apply);
  int TestPatternConfig(unsigned long channel, u16 enable, u16 pattern, bool apply);
  int HwInfoGet(unsigned long channel, void* info, bool readFlashSerial);
  int InfoGet(unsigned long channel, void* info);
  int DeviceNVMGet(unsigned long channel, u32 device, void* buffer, u64 offset, u64 size, u64* bytesRead);
  int DeviceNVMReload(unsigned long channel, u32 device, u64 offset, u64 size);
  int WarmStartupSet(unsigned long channel, u8 warm, bool apply);
  int LEDTorchSet(unsigned long channel, u32 level);
  int LEDIndicatorSet(unsigned long channel, u8 a, u8 b, u8 c);
  int LEDTurnOff(unsigned long channel);
  int DoFlash(unsigned long channel, void const* param);
  int StrobeNTCStatusGet(unsigned long channel, u8* status);
  int StrobeNTCStatusGetEnable(unsigned long channel, u8 enable);
  int LEDParmsSet(unsigned long channel, u16 a, u16 b);
  int SensorCustomSettingsSet(unsigned long channel, u16 count, u16 const* addresses, u8 const* values);
  int SensorTemperatureGet(unsigned long channel, void* temperature);
  int SensorInterfaceConfig(unsigned long channel, u32 pixelFormat, u32 packType, bool first, bool second);
  int ISPConfigured(unsigned long channel, u8 configured);
  int SetfileInfoSet(unsigned long channel, u32 mainVersion, u32 subVersion);
  int SensorDefectTableGet(unsigned long channel, u32 configuration, void* info, u32* count, void* dpc, bool binned);
  int SensorCurrentMipiFreqGet(unsigned long channel, void* current);
  int SensorMipiFrequencyGet(unsigned long channel, u32 index, void* freq);
  int SensorMipiFreqSet(unsigned long channel, u32 index, u32* result);
  int SensorCurrentMipiFrequencyTotalGet(unsigned long channel, void* total);
  int SensorCurrentChargePumpFreqGet(unsigned long channel, void* current);
  int SensorChargePumpFrequencyGet(unsigned long channel, u32 index, void* freq);
  int SensorChargePumpFreqSet(unsigned long channel, u32 index, u32* result);
  int SensorCurrentChargePumpFrequencyTotalGet(unsigned long channel, void* total);
  int SensorCurrentAgileFreqArrayGet(unsigned long channel, void* current);
  int SensorCurrentAgileFreqArraySet(unsigned long channel, u32 index, u32 count, void const* array, u32* result);
  int SensorAgileFreqArrayTotalGet(unsigned long channel, void* total);
  int SensorChareterizationSet(unsigned long channel, u8 index, void const* noiseModel);
  int ISOChareterizationSet(unsigned long channel, u8 index, u32 a, u32 b);
  int ISOBaseGet(unsigned long channel, u32 configuration, u32* baseIso);
  int LSCTableSourceSet(unsigned long channel, u8 source);
  int SensorPerModuleLSCInfoGet(unsigned long channel, u8* a, u8* b, u16* c);
  int SensorPerModuleLSCGet(unsigned long channel, u8* a, u8* b, float* c, float* d);
  int SensorCurrentPixFreqGet(unsigned long channel, void* current);
  int SensorPixFrequencyGet(unsigned long channel, u32 index, void* freq);
  int SensorPixFreqSet(unsigned long channel, u32 index);
  int ErrorCountGet(unsigned long channel, u32 source, u32* count);
  int DeviceReset(unsigned long channel, u32 device);
  int SensorBLCUpdateSuspend(unsigned long channel);
  int SensorBLCUpdateResume(unsigned long channel);
  int DynamicBLCEnable(unsigned long channel, u8 enable);
  int DynamicBLCConfig(unsigned long channel, u8 enable, u8 depth);
  int SensorBLCReadEnable(unsigned long channel, u8 enable);
  int SensorInstall(unsigned long channel, u32 sensorId);
  int SensorPublicKey(unsigned long channel, u64 a, bool get, void* key, u32* length, void* p, u32 v);
  int SensorFPDCGet(unsigned long channel, void* fpdc);
  int LEDTorchManualSet(unsigned long channel, u16 level);
  int LEDTorchColorModeSet(unsigned long channel, u8 mode, u16 v);
  int LEDTorchCurrentsGet(unsigned long channel, u16* a, u16* b);
  int HighFPSAFConfig(unsigned long channel, bool on);
  int HighFPSAFRestoreAEEnable(unsigned long channel, u8 enable);
  int SensorHdrRatioSet(unsigned long channel, u16 ratio);
  int SensorBinningModeSet(unsigned long channel, u32 binning);
  int SensorBinningModeSupportGet(unsigned long channel, u32 configuration, u32* support);
  int MetaDataNVMEnable(unsigned long channel, u8 enable);
  int MetaDataSizeGet(unsigned long channel, u64* size);
  int InitFrameRateSet(unsigned long channel, u32 rate);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual int PropertyRead(unsigned long channel, u32 property, u32* value);
  int RegisterBankOpModeSet(unsigned long channel, u32 mode);
  int ManualExposureGainSet(unsigned long channel, u32 exposure, u16 analogGain, u16 ispDigitalGain,
                            u16 sensorDigitalGain, u32 frameRate, u32 extra, bool apply);
  int ManualExposureGainProjectorSet(unsigned long channel, u32 exposure, u16 analogGain, u16 ispDigitalGain,
                                     u16 sensorDigitalGain, u32 frameRate, void const* modes, u32 extra, bool apply);
  int Zoom1xFESCropSet(unsigned long channel, void const* rect);
  int ZoomUpdate(unsigned long channel, void* param);
  int MultiCamZoomUpdate(u8 camera, void* param);
  int FSCLSizeSet(unsigned long channel, void const* rect, u16 width, u16 height);
  int ProcWindowSizeSet(unsigned long channel, u32 window, void* rect, void* size);
  // 101: a raw drive of the stabiliser; starts capture's stabilisation loop
  // when it is stopped.
  int OisActuatorSet(unsigned long channel, i16 x, i16 y);
  int OisStatusGet(unsigned long channel, u32* status);
  int ProjectorScriptSet(unsigned long channel, u32 address, u32 size);
  int SensorSecureBootSequenceSet(unsigned long channel, u32 address, u32 size);
  int SetImageOrientation(unsigned long channel, u32 orientation);
  int CameraAlignmentCalSet(unsigned long channel, void const* data, u64 size);
  int PDAFInfoGet(unsigned long channel, i32 configuration, void* sensor, u64 size);
  int FocusDACLimitingEnable(unsigned long channel, u8 enable, bool apply);
  int SensorEnableSideband(unsigned long channel, u8 enable);
  int ProjectorWDTSet(unsigned long channel, u32 milliseconds);
  int ProjectorForceOff(unsigned long channel);
  int ProjectorAllowOn(unsigned long channel);
  int ProjectorLUTSet(unsigned long channel, void const* modes, u32 count);
  int ProjectorSequenceSet(unsigned long channel, u16 const* modes, u16 const* currents);
  int ProjectorCalCurrentSet(unsigned long channel, u32 const* currents);
  int ProjectorSerialNumSet(unsigned long channel, u32 kind, u32 length, void const* data);
  int ProjectorTemperatureGet(unsigned long channel, void* temperature);
  int ProjectorSpecGet(unsigned long channel, u16* a, u16* b, u32* c, u32* d, u32* e, u16* f);
  int ProjectorRequest(unsigned long channel, u32 kind, u32 subKind, void* r0, void* r1, void* r2, void* r3);
  int TarloParamsSet(unsigned long channel, u32 length, void const* bytes);
  int ProjectorUsageGet(unsigned long channel, void* usage);
  int ProjectorChangeOTPPage(unsigned long channel, u32 page);
  int ProjectorEnableTestMode(unsigned long channel, u8 enable);
  int PreviewStreamSet(unsigned long channel, u32 stream);
  int QudraFullResCaptureEnable(unsigned long channel, u32 mode);
  int CaptureNow(unsigned long channel, void const* options);
  int CreateNewConfig(unsigned long channel, u8 a, u16 b, u16 c, u16 d, u16 e);
  int StatusLEDBrightnessManSet(u16 brightness);
  int StatusLEDBrightnessManGet(u16* brightness);
  int StatusLEDDebugSet(u8 a, u16 b, u16 c);
  int NVStorageInfoGet(void* info);
  int SensorPowerOffCmd(unsigned long channel);
  int SensorPowerOnCmd(unsigned long channel);
  int FocusEnable(unsigned long channel, u8 enable, u16 v, u32* state, bool apply);
  int StatsUseSlinForBLC(unsigned long channel, u8 on);
  int QuadraFullResCaptureConfig(unsigned long channel, u8 config);
  int FocusGravityZOverride(unsigned long channel, u8 enable, i16 gravity, bool apply);
  int CapturePrepare(unsigned long channel, u32 type, bool apply);
  int AFStatConfig(unsigned long channel, u8 config);
  int CameraOisVideoExtendedStroke(unsigned long channel, u8 on);
  int NativeFocusLimitsSet(unsigned long channel, u16 low, u16 high, bool apply);
  int NativeFocusLimitsGet(unsigned long channel, u16* a, u16* b, u16* c, bool apply);
  int LEDFlashlightSelectSet(unsigned long channel, u32 select);
  int LEDPreFlashCurrentSet(unsigned long channel, u16 first, u16 second);
  int LEDMainFlashCurrentSet(unsigned long channel, u16 first, u16 second);
  int LEDTorchCurrentSet(unsigned long channel, u16 first, u16 second);
  int LEDTotalStrobeOverrideSet(unsigned long channel, u32 a, u32 b);
  int LEDFlashlightCurrentSet(unsigned long channel, u16 first, u16 second);
  int DistortionInfoGet(unsigned long channel, void* info);
  int LEDColorConfigParamsSet(unsigned long channel, u16 a, u16 b, u16 c, void const* p);
  int LEDLumaConfigParamsSet(unsigned long channel, u16 a, u16 b, void const* p);
  int LEDPerModuleCalibDataSet(unsigned long channel, void const* data, u64 size);
  int SensorBlackLevelUpdate(unsigned long channel, u16 level);
  int DistortionDataGet(unsigned long channel, void* data);
  int SensorHsOutputLevelSet(unsigned long channel, u16 level, u32* result);
  int PowerSupplyInfoGet(unsigned long channel, void* info);
  int SBSEnable(unsigned long channel, u8 enable);
  int ProjectorValidateConfig(unsigned long channel, u32 config, u32* result);
  int SensorValidateConfig(unsigned long channel, u32* result);
  int PowerSupplyValidateConfig(unsigned long channel, u32* result);
  int VisionRawResizeEnable(unsigned long channel, u8 enable);
  int DevAccessAllowed(unsigned long channel, u32 device, u8* allowed);
  int Replay(unsigned long channel, char const* file, u64 count, u8 a, u32 option, char const* name, CBuffer* first,
             CBuffer* second);
  int ReplayPixelFormatGet(unsigned long channel, u32* pixelFormat, u32* packType, bool* flag, u32* compand);
  int ReplaySifDMAEn(unsigned long channel, u8 enable);
  int PostStreamingStart(unsigned long channel);
  int MultiCamFOVDeltaSet(unsigned long channel, u16 a, u16 b);
  int PreviewScalerSet(unsigned long channel, u8 on);
  int CameraCalibrationDataSet(unsigned long channel, void const* data);
  int SensorInfoGet(unsigned long channel, void* info);
  int CameraControlROISet(unsigned long channel, void const* rect);
  int InitSifrBufferConfig(unsigned long channel);
  int UBCaptureFramePropertySet(unsigned long channel, u8 const* properties, u16 const* values, u8 count);
  int TofPreloadFrameSet(unsigned long channel, void* bank, void* frame);
  int TofFrameSet(unsigned long channel, void* bank, void* frame, u32 v);
  int TofOffsetFrameSet(unsigned long channel, void* bank, void* shift, void* bytes, void* global, u32 a, u32 b);
  int TofFrameSequenceSet(unsigned long channel, void* sequences);
  int TofComplianceModeSet(unsigned long channel, u32 mode, u8 enable);
  int TofBuiltinSequenceSet(unsigned long channel, u32 a, u32 b, u32 c, u32 d, u32 e);
  int VHDREnable(unsigned long channel, u8 enable);
  int SensorLpdpFrequencyGet(unsigned long channel, u32 index, void* freq);
  int SensorStreamingStandby(unsigned long channel, u8 standby);
  int WaitDeviceReady(unsigned long channel, u32 device);
  int MasterSlaveParamsSet(unsigned long channel, void const* master, u8 v, void const* slave);

  u64 FirstChannel() const { return firstChannel; }
  bool SensorPowered() const { return sensorPowered != 0; }

 protected:
  // Fills the header, id, channel and flag of a message.
  void CmdHeaderFill(sCIOObjectCmd* m, u32 id, unsigned long channel, int flag, u32 argBytes);
  // Posts a packed command and reads the whole argument area back into it.
  int Send(u32 id, unsigned long channel, int flag, sCICArgPack& p, int timeout = -1);
  // The same for a command without a channel.
  int SendNoChannel(u32 id, sCICArgPack& p);

  u64 firstChannel;
  int cameraIndex;
  u8 flag;
  u8 sensorPowered;
  u8 tornDown;
  sCIOObjectCmd postStreamingMessage;
};
