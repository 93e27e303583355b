// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
#pragma once

#include "common/controller/target/CIspCmd.h"
#include "common/BTRect.h"
#include "filters/IC/CICQueryRecords.h"
#include "lumo/CObject.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;
// Objects the configuration and information commands reach.
class CPDAF;
class CAlgoControl;
class CLensController;
class CFramevault;
class CAEBase;

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up

  // Configuration, information, sensor-clock and property commands.
  u32 previousConfiguration;  // 0xFFFF: none
  u32 currentConfiguration;   // 0xFFFF: none
  sCICConfigurationGet configurationInformation;
  u16 frameRate[2];  // u8.8 frames per second: minimum, maximum
  u32 flowType;
  u16 rawSize[2];  // width, height
  u8 localRawOn;
  u8 compressionOverride;  // 0xFF: follow the host
  u8 sensorInterfaceCompression;
  u8 sensorInterfaceCompanding;
  u8 isoCharacterisationTable[14][8];
  u32 streamingMode;
  u32 inputMode;  // 2: replay input
  u32 lastFormat;
  u32 lastPackType;
  u32 cameraControlValue;
  u8 cameraControlFlag;

  // Generation controller: the per-channel window arrays and the
  // generation's starting values.
  sBTRect* extraWindows;  // 8, normalised
  u64* extraWindowWords;  // 8
  sBTRect* afWindows;     // 16
  u8* afWindowEnables;    // 16
  u8 (*windowRecords)[16];         // 13
  u32 forcedFlowType;              // all ones: automatic
  u32 forcedStatisticsDecimation;  // all ones: automatic
  u8 statisticsDecimationFlags[2];
  sBTRect fpnsWindow;
  u8 fpnsEnable;
  u8 localHistogramOn;
  u8 localHistogramForce;
  u8 sbsFlag;
  u8 sbsRequest;  // 0xFF: follow the tuning
  u8 preScaleShift;
  CAEBase* autoExposure;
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
  // Configuration, information, sensor-clock and property commands: the
  // handlers, the controller's objects and the operations they call.
  friend struct CDSControllerBaseConfigCmds;
  // Installs (or removes) the handlers of these commands in the command table.
  static void ConfigCmdsInstall(bool install);
  // The image flow's depth metadata buffer size of a channel (0 without a flow).
  static u32 DepthMetaDataBufferSizeGet(CImageFlow* flow, u32 channel);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual int PropertyRead(unsigned long channel, u32 property, u32* value);
  virtual int PerformDiagnosis(sDSCChannelInfo* record, u32 mode, u32 value);
  virtual int SlaveCameraFrameSkippingControl(sDSCChannelInfo* record);
  virtual int PipelineFrequencyRequest(sDSCChannelInfo* record);
  virtual int LocalStreamingBufferCountGet(sDSCChannelInfo* record, bool inSync);
  virtual int AEConfigure(sDSCChannelInfo* record, u32 configuration, sCICConfigurationGet* information);
  u32 GetAEMaxGain(sDSCChannelInfo* record, u32 configuration);
  int AEMinMaxFrameRateSet(sDSCChannelInfo* record, u32 rate, bool maximum);

 protected:
  CPDAF* phaseDetectionEngine = nullptr;
  CAlgoControl* processingControl = nullptr;
  CObject* motionCapture = nullptr;
  CLensController* lensController = nullptr;
  CFramevault* frameHistory = nullptr;
};
