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

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up

  // Generation set-up, start, stop, flow type and the two-channel stream machine.
  u8 setUpFlag;                       // set at channel set-up, cleared at tear-down
  u8 standbyFlag;                     // sensor parked, pipeline kept
  u8 stopToStandbyFlag;               // the pending stop parks instead of stopping
  u32 currentConfiguration;           // configuration last selected; 0xFFFF = none
  u16 frameRate;                      // u8.8 frames per second of the selected configuration
  u32 sensorModel;                    // model number of the channel's sensor
  u32 forcedFlowType;                 // all ones = automatic
  u32 flowType;                       // 0-3
  u32 forcedStatisticsDecimation;     // all ones = automatic
  u8 statisticsDecimationFlags[2];    // A and B of the decimation choice
  u32 streamingKind;                  // 3, or 4 with the 4-kind flag
  u8 fourKindFlag;                    // the channel streams as kind 4
  u8 useSecondaryStatisticsForAF;     // from tuning at the flow-type choice
  u8 afStatisticsFlags[2];            // both follow use-secondary
  u8 sbsFlag;                         // side-by-side processing chosen
  u8 sbsRequest;                      // 0xFF = take it from tuning
  u8 preScaleShift;                   // also enables dual rescaling
  u8 preScaleShiftCopy;               // kept at the flow-type choice
  u8 cropOptionEnabled;               // the tuning's crop option is in force
  u32 processingConfigurationSelector;  // 2 = processing handled by processing control alone
  u32 rawReprocessSelector;           // 1 = raw reprocessing source
  u16 zoomFactors[3];                 // pending zoom factors, Q10
  u8 perOutputFlag;                   // pending factors map per output
  u8 cropPending;                     // a crop waits for the next start
  u16 twoChannelFactors[2];           // output factors of the two-channel case
  u8 multiOutput;                     // zoom applies per output
  u8 fullImageLensShading;            // host's lens-shading configuration asks for it
  u8 ltmEnabled;                      // the LTM filter runs with it
  u8 aeEnable;                        // AE runs after the per-start configuration
  u8 awbEnable;                       // AWB runs after the per-start configuration
  u8 forcedFlowType3;                 // cleared at stop
  u8 multiCameraMember;               // member of a multi-camera session
  u32 multiCameraGroupWord;           // all ones for a non-member
  u16 multiCameraFovDelta[2];         // field-of-view delta pair sent to image capture
  u8 performanceByte;                 // high-performance block request at first start
  u8 captureMode;                     // capture mode of the local raw copy
  u8 contextSwitchParameters[8];      // the last sensor context switch reported
  u16 processingSize[2];              // FES output: width, height
  u16 scalerInputSize[2];             // width, height
  u32 setFileVersion[2];              // set-file version words for AWB
  u8 auxiliaryPyramidRequest;         // auxiliary pyramid asked for at start
  u8 auxiliaryPyramid[2];             // second step, levels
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
  // Generation set-up, start and stop: the base halves and neighbours they call.
  int ChannelSetupBase(sDSCChannelInfo* record);
  int ChannelTearDownBase(sDSCChannelInfo* record);
  int ControlLoopInit(unsigned long channel, int mode);
  virtual int ChannelConfigurationApply(sDSCChannelInfo* record);
  virtual int RawReprocessConfigurationApply(sDSCChannelInfo* record);
  virtual int ImageCaptureInit(unsigned long channel, u32 mode);
  virtual int DetermineFlowType(sDSCChannelInfo* record);
  virtual int AEEnable(unsigned long channel, bool on);
  virtual int AWBEnable(unsigned long channel, bool on);
  virtual int DefaultSetupAE(unsigned long channel);
  virtual int DefaultSetupAF(unsigned long channel);
  virtual int DefaultSetupAWB(unsigned long channel);
  virtual int DefaultSetupLSC(unsigned long channel);
  virtual int DefaultSetupToneCurve(unsigned long channel);
  virtual int ProcessBackEndInit();
  virtual int ProcessBackEndDeInit();

 protected:
  // Generation start and stop: channel bookkeeping of the multi-camera helpers.
  u8 multiCameraSession = 0;   // a multi-camera session is enabled
  u32 syncChannelCount = 0;    // channels counted by MaxDataRateGet
  u32 activeChannelMask = 0;   // channels counted by MaxDataRateGet
  u8 syncGroupOfChannel[6] = {255, 255, 255, 255, 255, 255};
  u32 syncGroupMasks[3] = {};
};
