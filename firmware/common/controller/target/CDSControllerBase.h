// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
#pragma once

#include "common/controller/target/CIspCmd.h"
#include "lumo/CObject.h"
#include "common/BTRect.h"
#include "filters/IC/CICQueryRecords.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;
class CBufferPool;
class CBuffer;
class CMultiFilter;
class CAlgoControl;
class CFramevault;
class CBufferPoolDynamicDummy;
class CPDAF;
class CBEFDProcessorVuno;
class CAlgoControlBEFDProc;
class CObject;
struct sCICHwInfo;

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up

  // Configuration select, set files, 3A limits and the buffer/capture commands.
  CBufferPool** pools;              // the channel's pool table (29 slots)
  CPipe* pipes[5];                  // "PipeReprocess", "PipeOfflineFD", ...
  u8 recyclingOn;                   // host pools are being recycled
  u8 recycleEmptyOnly;              // 1 = recycle mode 1, 0 = recycle mode 2
  u8 dualFlow;                      // the channel is one of a two-channel pair
  u32 previousConfiguration;        // 0xFFFF = none
  u32 currentConfiguration;         // 0xFFFF = none
  sCICConfigurationGet configurationInformation;
  u8 selectRunning;                 // a configuration select is in progress
  u16 updateMarks;
  u32 updateMarkWord;
  u32 contextSwitchMode;
  u32 aeFrameLengthWord;            // 0xFFFF = none
  u64 largestWidth, largestHeight;  // over the configuration contexts
  sBTRect sensorCrop;
  sBTRect processingWindow;
  u8 outputEnableFlags[9];
  u8 previewOnScaler1;
  sBTRect regionOfInterest;
  sBTRect faceDetectionRegion;  // 1/1000 of the frame
  u16 binning[2];
  u32 timing;
  u16 timing2;
  u32 sensorModel;
  u32 firstPixel;
  u32 shortestFrameTime, longestFrameTime;
  u16 frameRate[2];  // u8.8 frames per second
  u16 frameRateFurther[3];
  sBTRect windowRectangles[5];  // R0-R4
  sBTRect* previewWindow;
  u16 faceDetectionMapSizes[4];
  u16 scalerInputSize[2];
  u16 rawSize[2];
  u16 preScaledCropWidth;
  sBTRect savedWindows[3];
  u16 processingSize[2];
  u16 faceDetectionSourceSize[2];
  u16 processingWindowLimit[2];
  u64 processingReserved;
  u8 phaseDetectionSensorDescription[48];
  u8 quadFullResolutionFlag;
  u32 quadFullResolutionMode;
  u8 sbsFlag;
  u8 preScaleShift;
  u32 sensorKind;
  u8 splitPdFlag;
  u32 splitPdSize;
  u8 secondaryRawPath[2];
  u16 secondaryRawPathMode;
  u8 highFrameRateAutoFocusFlag;
  u32 setFileIdentifiers[2][4];  // set-file and version identifier per channel
  u32 aeMaximumGain, gainCap;    // 4096 = 1.0
  struct {
    u64 exposure;
    u32 gain;
  } aeExposureTable[16];  // the host's exposure table
  u16 aeExposureTableCount;
  u8 aeExposureTablePresent;
  u8 aeRunning, aeSuspended, awbRunning;
  u8 toneCurveRunning, toneCurveSuspended;
  u8 ltmToneCurveFlag;
  u8 colourCalibrationIdealPresent;
  u16 colourCalibrationIdeal[4];  // low-CCT R/G, B/G, high-CCT R/G, B/G
  u8 colourCalibrationOverrideEnable;
  u16 colourCalibrationOverride[4];
  u16* autoFocusWindow;  // four u16, given by the generation controller
  u8* autoFocusWindowSet;
  u32 inputMode;  // 2 = replay input
  u32 rawPixelFormat;
  u32 minimumFrameSkippingRatio;
  u32 pendingCaptureRequestId;  // all ones = none
  u32 quadraCaptureMode;
  u8 capturePrepared;
  u8 setUpFlag;  // set by the channel set-up
};

class CDSControllerBase : public CObject {
 public:
  CDSControllerBase(char const* name, CObject* parent, bool sharedCached, CBufferPoolDynamicManager* poolManager,
                    unsigned long channelCount, bool verbose, bool flag3);
  ~CDSControllerBase() override;

  using CObject::Info;
  int Info() const override;

  // The channel command entry (command, length, reply length, extra status,
  // set-file flag): 0 done, non-zero failed.
  virtual u32 ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile);
  // Target channels of a channel command (at most 3); 0 = none.
  virtual u32 MultiChannelCommandCheck(void const* cmd, u32 length, u64* channels);

  virtual int Reset();
  virtual int Resume();
  virtual int Start();
  virtual int Stop();
  virtual int Setup(u32 mask);
  virtual int TearDown(u32 mask);
  virtual void const* SensorInfoGet(unsigned long channel);
  virtual bool SensorAvailableGet(unsigned long channel);
  virtual int HardwareSetup(unsigned long channel);
  virtual int ChannelSetup(unsigned long channel);
  virtual int ChannelTearDown(unsigned long channel);
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, bool standby);
  virtual int ChannelReset(unsigned long channel, int mode);
  virtual int ContextSwitchNotificaiton(unsigned long channel, void const* parameters);
  virtual int NotificationAckProcess(unsigned long channel, int kind);
  virtual int DMAInfo();
  virtual int SetPreviewFrameRate(u16 rate);
  virtual int SetStatsMaster(unsigned long channel, unsigned int mode);
  virtual int EnableMultiCamSession(bool on, void const* session);
  virtual int SetMultiCamBit(unsigned long channel, unsigned long count, bool on);
  virtual int MaxDataRateGet(u32 mask, u32 count);
  virtual int ProcessMulitCamZoomCommand(void* cmd, u8 const* flags);
  virtual int ProcessMultiCamSessionStatusCommand(void* cmd);

  // Installs the channel's notification pipe in its filters (none = remove).
  int NotificationPipeInstall(unsigned long channel, CPipe* pipe);
  // A delivery of finished host buffers from the pool manager.
  static int BuffersToHost(void* context, lumoInterProcMsgBuff const* message);

  int Print(char const* format, ...) __attribute__((format(printf, 2, 3)));

  void VerboseSet(bool on) { verbose = on; }
  // Master/slave sync of the channels (set by the multi-camera commands).
  void SyncModeSet(bool on) { syncMode = on; }
  bool Verbose() const { return verbose; }
  void CurrentChannelSet(u64 channel) { currentChannel = channel; }
  u64 CurrentChannel() const { return currentChannel; }
  unsigned long ChannelCount() const { return channelCount; }
  sDSCChannelInfo* ChannelRecord(unsigned long channel) {
    return channel < channelCount ? &channelInfo[channel] : nullptr;
  }
  CSystemConfigurator* Configurator() const { return configurator; }
  CImageFlow* ImageFlow() const { return imageFlow; }

  // Configuration select, apply and set files.
  virtual int ChannelConfigSelect(unsigned long channel, u32 configuration, bool restore, u32 context);
  virtual int ChannelConfigurationApply(sDSCChannelInfo* record);
  virtual int RawReprocessConfigurationApply(sDSCChannelInfo* record);
  virtual int InitProcWindowService(unsigned long channel);
  int SetFileLoad(sDSCChannelInfo* record, void const* file, u64 length);
  int DeterminePreviewScaler(sDSCChannelInfo* record, unsigned long channel);
  bool UseWideAsStats3AMaster(sDSCChannelInfo* record);
  virtual int PropertyWrite(unsigned long channel, u32 number, u32 value);
  // Hooks of the generation controller used by the select and the apply.
  virtual int OutputConfigSet(sDSCChannelInfo* record);
  virtual int CropRegionSet(sDSCChannelInfo* record);
  virtual int StaticDPCSetup(sDSCChannelInfo* record);
  virtual int DetermineFlowType(sDSCChannelInfo* record);

  // 3A defaults, exposure limits and colour calibration.
  u32 GetAEMaxGain(sDSCChannelInfo* record, u32 configuration);
  int AEConfigure(sDSCChannelInfo* record, u32 configuration, sCICConfigurationGet const* information);
  int AEMinMaxFrameRateSet(sDSCChannelInfo* record, u16 rate, bool maximum);
  u32 AEMinMaxFrameRateGet(sDSCChannelInfo* record, bool maximum);
  virtual int AFOneShot(unsigned long channel);
  virtual int AFEnable(unsigned long channel, bool on);
  virtual int AEEnable(unsigned long channel, bool on);
  virtual int AWBEnable(unsigned long channel, bool on);
  virtual int ToneCurveEnable(unsigned long channel, bool on);
  virtual int LTMRGBToneCurveEnable(unsigned long channel, bool on);
  virtual int AFPeakTrackingEnable(unsigned long channel, bool on);
  virtual int AFPeakTrackingStart(unsigned long channel, u32 a, u32 b);
  virtual int AFFocusModeSet(unsigned long channel, u32 mode);
  virtual int AFFocusModeGet(unsigned long channel, u32* mode);
  virtual int AFMatrixModeConfigSet(unsigned long channel, void const* config);
  virtual int AFMatrixModeConfigGet(unsigned long channel, void* config);
  virtual int AFMatrixModeDebugGet(unsigned long channel, void* debug);
  virtual int AFOverrideFocusPos(unsigned long channel, u32 position);
  virtual int DefaultSetupAE(unsigned long channel);
  virtual int DefaultSetupAF(unsigned long channel);
  virtual int DefaultSetupAWB(unsigned long channel);
  virtual int DefaultSetupLSC(unsigned long channel);
  virtual int DefaultSetupToneCurve(unsigned long channel);
  virtual int ConfigABSColorCal(sDSCChannelInfo* record);
  virtual int ConfigDualColorReCalData(sDSCChannelInfo* record);
  virtual bool GetIdealColorCalData(sDSCChannelInfo* record);
  virtual bool GetAbsColorCalBias(sDSCChannelInfo* record, sCICHwInfo const* hw, u16* lowRG, u16* lowBG, u16* highRG,
                                  u16* highBG);
  int ControlLoopInit(unsigned long channel);
  int PipelineDutyCyclControlInit(unsigned long channel, u32 const* configs, u32 count, s32 mode);
  static bool WindowParamsValidate(u16 const rect[4]);

  // Buffer, reprocessing, replay, frame-history and capture commands:
  // installs (or removes) their handlers in the command table.
  static void BufferCaptureCmdsInstall(bool install);
  virtual int RawReprocessEnable(unsigned long channel, bool on);
  virtual int RawReprocessConfigurationUpdate(sDSCChannelInfo* record, CBuffer* metadata, bool still);
  virtual int BufferReturn(sDSCChannelInfo* record);
  virtual int BufferRecycleStart(sDSCChannelInfo* record);
  virtual int BufferRecycleStop(sDSCChannelInfo* record);
  virtual int BufferPoolInfoGet(sDSCChannelInfo* record, void* command);
  virtual int BufferPoolConfig(sDSCChannelInfo* record, void* command);
  int RawReprocessMetadataProcess(void const* metadata, u64 size);
  CBufferPoolDynamicManager* PoolManager() const { return poolManager; }
  CBufferPoolDynamicDummy* DummyPool() const { return dummyPool; }
  void VisionResizeClear() { visionResizeOn = 0; }

 protected:
  int CommonInitialization();

  CBufferPoolDynamicManager* poolManager;
  unsigned long channelCount;
  bool sharedCached;
  bool verbose;
  bool flag3;
  bool syncMode;
  u64 currentChannel;
  sDSCChannelInfo* channelInfo;
  CSystemConfigurator* configurator;
  CImageFlow* imageFlow;

  // Configuration select, 3A limits and the buffer/capture commands.
  u16 previewFrameRateDefault = 0xFFFF;
  u16 previewFrameRate = 0xFFFF;  // u8.8 frames per second
  u8 visionResizeOn = 0;
  CBufferPoolDynamicDummy* dummyPool = nullptr;  // "BPDummy"
  CAlgoControlBEFDProc* faceDetectionBackEndControl = nullptr;  // set by the generation controller
};
