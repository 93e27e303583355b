// The camera controller of this hardware generation: its channel command
// layer and its share of the controller's life cycle.
#pragma once

#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vico/CDSControllerVicoStreamFSM.h"

class CFEStatVuno;
class CDPCNorrowVodo;
class CVisionResizeVuno;
class CAlgoControlBayerProc;
class CAlgoControlNoiClrProc;
class CAlgoControlBESProc;
class CGDEProc;

// What the generation's command layer does with an id.
enum eCIspVicoRoute : u32 {
  CISP_VICO_DONE = 0,     // answered 0 here, nothing done
  CISP_VICO_REFUSED,      // answered -1 here
  CISP_VICO_PASS_DOWN,    // handed to the base layer unchanged
};

// The generation's part of a channel record.
struct sDSCChannelInfoVico {
  CFEStatVuno* frontEndStatistics;
  CDPCNorrowVodo* defectPixelCorrection;
  CVisionResizeVuno* visionResize;
  // temporal filter
  u8 temporalFilterEnabled;
  u8 temporalFilterConfiguration;
  u8 temporalFilterOne;
  u8 rawNoiseFilterEnable;
  u8 temporalFilterZero;
  u16 temporalFilterValues[2];
  void* referenceBuffer;
  u32 temporalFilterState;  // 2 while running
  void* motionHistoryBuffer;
  u32 referenceLineStride;
  u32 motionHistoryStride;
  // AF tiles
  u16 afBlockWidth, afBlockHeight;
  u16 afOriginX, afOriginY;  // thousandths of the zoom window
  u16 afWidth, afHeight;     // thousandths
  u32 statisticsPixelOutputSelector;
  u8 colourSpaceConversionSet, colourHistogramSet, gammaSet;
  u8 colourSpaceConversion[60];
  void* hostGamma;
  u8 secondConversion[42];
  u8 colourHistogram[60];
  u16 setUpClearedWord;
  u8 setUpClearedByte;
  u8 colourStatisticsComponent6Enable;
  u32 localHistogramSuppression;
  u32 visionResizeInputCrop[4];
  u16 visionResizeOutputSize[2];
  u32 visionResizeFour;
  u32 enrolmentTemplateAddress;
  u32 enrolmentTemplateSize;
};

class CDSControllerVico : public CDSControllerBase, public CDSCStreamOps {
 public:
  CDSControllerVico(char const* name, CObject* parent, int priority, bool sharedCached,
                    CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose, bool flag3,
                    bool flag4);
  ~CDSControllerVico() override;

  u32 ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile) override;
  static eCIspVicoRoute ChannelCommandRouteGet(u32 id);

  int Reset() override;
  int Start() override;
  int Stop() override;
  int Setup(u32 mask) override;
  int TearDown(u32 mask) override;
  int ChannelSetup(unsigned long channel) override;
  int ChannelTearDown(unsigned long channel) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  int ChannelReset(unsigned long channel, int mode) override;

 protected:
  u32 reserved;

  // Generation controller: the two-channel stream machine, the extension
  // records and the back-end objects taken from the image flow.
 public:
  sDSCChannelInfoVico* ChannelRecordVico(unsigned long channel) {
    return channelInfoVico != nullptr && channel < channelCount ? &channelInfoVico[channel] : nullptr;
  }

 protected:
  sDSCChannelInfoVico* channelInfoVico = nullptr;
  CAlgoControlBayerProc* bayerProcessor = nullptr;
  CAlgoControlNoiClrProc* noiseColourProcessor = nullptr;
  CAlgoControlBESProc* backEndScalerProcessor = nullptr;
  CGDEProc* depthEngineProcessor = nullptr;
 public:
  // Generation set-up, start, stop and the two-channel stream machine.
  int ChannelConfigurationApply(sDSCChannelInfo* record) override;
  int ContextSwitchNotificaiton(unsigned long channel, void const* parameters) override;
  int Resume() override;
  int FlowConfigurationApply(sDSCChannelInfo* record);
  int DefaultConfigurationSetup(sDSCChannelInfo* record);
  int UpdateSetFileParams(unsigned long channel);
  int RestoreSettingsFromSetfile(sDSCChannelInfo* record);
  int FEStatSWReset(unsigned long channel);
  int ImageFlowReset(unsigned long channel);
  int ProcessingPipeInit(unsigned long channel, int mode);
  int StaticDPCSetup(sDSCChannelInfo* record) override;
  int FEStatPipeInit(unsigned long channel, int mode, CObject* feStat);
  int SecondaryStatPipeConfig(sDSCChannelInfo* record);
  int SecondaryStatPipeSetup(sDSCChannelInfo* record);
  int ApplyZoomFactor(unsigned long channel, u16 const* factors, bool firstApply, bool reconfigure,
                      u16 const* outputFactors, bool perOutput);
  int MasterChannelReset(unsigned long channel);
  int ContextSwitchNotificaitonProcess(unsigned long channel, bool accepted);
  // Hooks of the generation below, called around the first start and the last stop.
  virtual int PreCameraStartConfig(sDSCChannelInfo* record);
  virtual int PostCameraStopConfig(sDSCChannelInfo* record);
  virtual int SensorInterfacesConfig(sDSCChannelInfo* record);
  int PipelineFrequencyRequest(sDSCChannelInfo* record) override;

  void* StreamMachine() const { return dscMachine; }
  bool IndependentStart() const;

  // What the stream machine's actions do (CDSCStreamOps).
  u64 StreamChannelGet(eWho who) override;
  sDSCChannelInfo* StreamRecordGet(u64 channel) override;
  bool StreamMultiCamSession() override;
  int StreamConfigurationApply(u64 channel) override;
  int StreamRawConfigurationApply(u64 channel) override;
  int StreamFlowStart(u64 channel, u32 mode) override;
  int StreamFlowStop(u64 channel) override;
  int StreamFlowPostStop(u64 channel) override;
  int StreamModeSet(u64 channel, u32 mode) override;
  int StreamStopExtras(u64 channel) override;
  int StreamContextSwitchAck(u64 channel, bool accepted) override;

 protected:
  // Generation set-up, start, stop and the two-channel stream machine.
  int PostToStreamMachine(u32 event);
  // Back to the idle state without running a transition's action.
  void StreamMachineReset();
  void* dscMachine = nullptr;          // fsmDSC, made by the Vuno constructor
  u64 slot0Channel = 0;                // channel in slot 0 (0 or 3)
  u64 slot1Channel = 1;                // channel in slot 1 (1 or 2)
  u64 contextSwitchChannel = 0;        // channel of the context switch in progress
  u8 faceDetectionOnChannel3 = 0;      // face detection runs on channel 3
};
