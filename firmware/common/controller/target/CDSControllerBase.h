// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
#pragma once

#include "common/controller/target/CIspCmd.h"
#include "lumo/CObject.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;
class CTimeProfiler;

// Back-end scaler input rectangle.
struct sCIspRect {
  u32 x, y, width, height;
};

// The largest zoom factors of a channel (1/1024), as ComputeMaxZoomFactor
// fills them.
struct sMaxZoomFactor {
  u16 feHorizontal, feVertical;
  u16 scaler0Horizontal, scaler1Horizontal;
  u16 scaler0Vertical, scaler1Vertical;
  u16 overall, scaler0, scaler1, frontEnd;
};

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up

  // Channel properties: forced choices, read-back values and flags.
  u32 forcedFlowType;              // all ones = automatic
  u32 flowType;
  u32 forcedStatisticsDecimation;  // all ones = automatic
  u8 statisticsDecimationFlags[2];
  u8 highFrameRateAutoFocusFlag;
  u8 ltmToneCurveFlag;
  u8 sbsRequest;           // 0xFF = follow the tuning
  u8 compressionOverride;  // 0xFF = follow the host
  struct {
    u8 on, secondStep, levels;
  } auxiliaryPyramid;
  u8 tileDistortionFlag;
  u32 contextSwitchMode;
  u8 forcedFlowType3Byte;

  // Zoom limits, front-end size and multi-camera helpers.
  u8 outputEnableFlags[9];  // [3] output 0, [4] output 1, [8] FES zoom
  u32 outputSize[3][2];     // width, height of outputs 0, 1, 2
  u8 cfovByte;
  sCIspRect backEndScalerRectangles[2];
  u8 secondaryScalerCascadeByte;
  u32 frontEndOutputSize[2];
  u16 processingSize[2];
  u16 preScaledCropWidth;
  u16 processingWindowLimit[2];
  u8 sbsFlag;
  u32 sensorModel;
  u32 currentConfiguration;
  u16 frameRate[2];  // u8.8 frames per second
  u8 multiCameraMember;
  u32 multiCameraGroupWord;  // all ones for a non-member
  u8 frameSkippingAllowed;
  u32 frameSkipRatio;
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
  virtual int MaxDataRateGet(u32 mask, u32 count, u64* rates = nullptr);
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

 public:
  // Channel properties.
  virtual int PropertyWrite(unsigned long channel, u32 number, u32 value);
  virtual int PropertyRead(unsigned long channel, u32 number, u32* result);
  virtual int ProcessDataFile(sDSCChannelInfo* record, uCIspCmd* cmd);
  virtual int PerformDiagnosis(sDSCChannelInfo* record, u32 mode, u32 argument);
  virtual int LTMRGBToneCurveEnable(unsigned long channel, bool on);
  u8 StatisticsFlag7() const { return statisticsFlag7; }
  u8 StatisticsFlag8() const { return statisticsFlag8; }
  u8 MultiBitFlag() const { return multiBitFlag; }
  u8 PropertyFlag() const { return propertyFlag; }

 protected:
  u8 statisticsFlag7 = 1;
  u8 statisticsFlag8 = 0;
  u8 multiBitFlag = 0;
  u8 propertyFlag = 0;

 public:
  // Zoom limits, front-end size and multi-camera helpers.
  void ComputeMaxZoomFactor(unsigned long channel, sMaxZoomFactor* result);
  void GetMaxFESOutputSize(u32& width, u32& height);
  virtual bool UseWideAsStats3AMaster(sDSCChannelInfo* record);
  virtual void SlaveCameraFrameSkippingControl(sDSCChannelInfo* record);
  virtual u32 GetNumberOfChannelsInSync(unsigned long channel);
  virtual void MasterChannelReset(unsigned long channel);
  u8 MultiCameraSession() const { return multiCameraSession; }
  void SyncGroupSet(unsigned long channel, u8 group) {
    if (channel < kSyncChannels) syncGroup[channel] = group;
  }
  void SyncGroupMaskSet(u32 group, u32 mask) {
    if (group < kSyncGroups) syncGroupMasks[group] = mask;
  }
  u32 SyncChannelCount() const { return syncChannelCount; }
  u32 ActiveChannelMask() const { return activeChannelMask; }
  enum : u32 { kSyncChannels = 6, kSyncGroups = 3, kNoSyncGroup = 255 };

 protected:
  u8 multiCameraSession = 0;
  u32 syncChannelCount = 0;
  u32 activeChannelMask = 0;
  u8 syncGroup[kSyncChannels] = {kNoSyncGroup, kNoSyncGroup, kNoSyncGroup, kNoSyncGroup, kNoSyncGroup, kNoSyncGroup};
  u32 syncGroupMasks[kSyncGroups] = {};
  CTimeProfiler* profiler = nullptr;
};
