// The camera controller of this hardware generation: its channel command
// layer and its share of the controller's life cycle.
#pragma once

#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vico/CDSControllerVicoStreamFSM.h"

struct sLSParamsCropped;

class CAlgoControlBayerProc;
class CAlgoControlBESProc;
class CAlgoControlNoiClrProc;
class CFEStat;
struct sZoomParam;
namespace zoommath {
struct sZoomMapResult;
struct sZoomMapInput;
struct sFESHostCrops;
}  // namespace zoommath

// The members of one synchronised zoom group: channel, factors (main,
// auxiliary, YCC) and flag byte of each.
struct sSyncGroupZoomFactor {
  u16 count;
  u16 channel[4];
  u16 factors[4][3];
  u8 flags[4];
};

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
  CISP_VICO_OUTPUT,       // a crop, zoom or output command of this layer
  CISP_VICO_TUNING,       // a tuning, noise, defect or data-file command of this layer
};

// The generation's part of a channel record.
struct sCIspCmdNorrowChLSCConfigure;
struct sCIspCmdNorrowChFlashLSCConfigure;
struct sCIspCmdChAls2ProfileSet;

struct sDSCChannelInfoVico {
  CFEStatVuno* frontEndStatistics;
  // The host's lens-shading calibration, flash calibration and adaptive
  // lens-shading library, copied out of the command (the filters and the
  // controller keep referring to them); taken from the heap when first sent.
  sCIspCmdNorrowChLSCConfigure* lscCalibration;
  sCIspCmdNorrowChFlashLSCConfigure* lscFlashCalibration;
  sCIspCmdChAls2ProfileSet* als2Profiles;
  u8 colourLscTableSet;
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
  u32 temporalFilterFrame[2];  // the frame size the reference buffer was started for
  // AF tiles
  u16 afBlockWidth, afBlockHeight;
  u16 afOriginX, afOriginY;  // thousandths of the zoom window
  u16 afWidth, afHeight;     // thousandths
  u32 statisticsPixelOutputSelector;
  u8 colourSpaceConversionSet, colourHistogramSet, gammaSet, secondConversionSet;
  u8 colourSpaceConversion[60];
  u16 hostGamma[257];  // the host's statistics gamma, applied again at each start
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
  // The host's statistics grid: tiles across and down, the normalised tile
  // region; the last focus-now command body.
  u16 statisticsGrid[2];
  u16 statisticsGridRegion[4];
  u8 focusNowCommand[44];
  u8 luxTablesSetByHost;  // bit n: lux table n set by the host
  u8 gdcOn;
  u8 vhdrOn[2];
  u8 visionControlOn;
  u8 visionRawResizeOn;
  u8 motionHistoryOn;
  u8 radialGainSetByHost;
  u16 radialGainScale;
  u32 visionResizeStride;
  u8 rawAverageOn;
  u8 focusDelta[64];  // the host's bracket focus deltas, its count held to 12
  // The channel's own flow type, streaming mode and dual flag while raw
  // reprocessing runs on flow type 0 and mode 0 (given back at its end).
  u8 rawFlowSaved;
  u8 dualBeforeRaw;
  u32 flowTypeBeforeRaw;
  u32 streamingModeBeforeRaw;
};

// One host statistics-window command being served (the handlers' own).
struct sDSCVicoStatCall;

// A row of the statistics-window command table.
struct sDSCVicoStatCmd {
  u16 id;
  u16 length;        // bytes of the command the handler reads or writes
  bool needsFilter;  // answered 0xFFFFFFFF when the channel has no statistics filter
  u32 (*handler)(sDSCVicoStatCall& call);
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
  int ChannelSetup(unsigned long channel) override;
  int ChannelTearDown(unsigned long channel) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  int ChannelReset(unsigned long channel, int mode) override;

 protected:
  u32 reserved;

 public:
  // Zoom and crops: a zoom factor to the crops of every stage, the host's
  // direct crops, the stored crops and output sizes at configuration time.
  int Set1xZoomFactor(unsigned long channel) override;
  int MapZoomFactor(unsigned long channel, u16 factor, bool reconfigure, zoommath::sZoomMapResult* out);
  int MapPerOutputZoomFactor(unsigned long channel, u16 const factors[3], bool reconfigure,
                             zoommath::sZoomMapResult* out);
  virtual int ApplyZoomFactor(unsigned long channel, u16 const factors[3], bool firstApply, bool reconfigure,
                              u16 const outputFactors[2], bool multiOutput);
  int ProcessZoomCommand(void const* cmd, bool reconfigure);
  // Zoom of synchronised channels.
  int ProcessMulitCamZoomCommand(void* cmd, u8 const* flags) override;
  int ProcessSyncGroupZoomCommand(sSyncGroupZoomFactor const* group);
  int ApplySynchronziedZoomFactor(sSyncGroupZoomFactor const* group, u16 const factors[2]);
  int OutputConfigSet(sDSCChannelInfo* record) override;
  virtual int OutputCropSet(sDSCChannelInfo* record);
  int OutputCropSet(sDSCChannelInfo* record, u32 output) override;
  int CropRegionSet(sDSCChannelInfo* record) override;
  // The still output's crop (window rectangle R2) as the current zoom
  // moves and scales it, in the back end's raw picture.
  sBTRect StillCropUnderZoom(sDSCChannelInfo const* record) const;
  // Raw reprocessing on or off: the stream machine's raw event of the
  // channel's slot, the capture started and the tunables loaded.
  int RawReprocessEnable(unsigned long channel, bool on) override;
  // The stored frame's geometry (section 0 of its host record) becomes the
  // channel's crops and sizes when it differs from theirs (or `changed`).
  int RawReprocessConfigurationUpdate(sDSCChannelInfo* record, CBuffer* metadata, bool changed) override;
  // A section of a stored frame's host record by the offset word at
  // `offsetAt`: null when absent or when `need` bytes from it leave the record.
  u8* ReprocessSection(CBuffer* metadata, u32 offsetAt, u32 need);
  // The LTM grid and the LTM filter's image size for a processing rectangle;
  // this generation's controller overrides it.
  virtual int UpdateLTMParam(unsigned long channel, sCIspRect const* rect);
  static void ShadingReadout(sDSCChannelInfo const* record, sLSParamsCropped* filter, sLSParamsCropped* bayer);
  // Statistics: the filter's set-up for a configuration, its windows in the
  // zoom window, the host's AF windows.
  virtual int FEStatPipeInit(unsigned long channel, u32 configuration, CFEStat* fes);
  int StatWindowsSet(unsigned long channel, u32 word, CFEStat* fes);
  int LocalHistogramWindowSet(unsigned long channel, CFEStat* fes);
  // A channel's AF statistics from its partner's statistics unit.
  virtual int SecondaryStatPipeConfig(sDSCChannelInfo* record);
  virtual int SecondaryStatPipeSetup(sDSCChannelInfo* record);
  int ProcessAFWindowWeightSet(sDSCChannelInfo* record, void const* cmd);
  int MapRefCamNormalizedRect2TargetCam(unsigned long channel, sCIspRectNormalized const* reference,
                                        sCIspRectNormalized* out);
  // The host's focus-now on one channel: 1 without an AF filter, else the
  // filter's answer.
  int ProcessFocusNow(sDSCChannelInfo* record, void const* cmd);
  // The host's statistics-window and focus commands (AE, AWB and AF
  // windows, AF weights, face and floating windows, focus-now, tile region,
  // row/column sums, local histogram); 0xFFFFFFFF for a short command or a
  // window number out of range. The command table, in id order; null for an
  // id it does not hold.
  static sDSCVicoStatCmd const* StatWindowCommandGet(u32 id);
  u32 StatWindowCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // The AF windows to the region-of-interest display (layer 0) in the
  // colour given, from the statistics filter or from the host's windows;
  // and the switch that has the AF window commands draw them.
  int DrawAFWindows(sDSCChannelInfo* record, u32 colour, bool fromStatistics);
  void DrawAFWindowsSet(bool on) { drawAFWindows = on ? 1 : 0; }
  u8 drawAFWindows = 0;
  // The partner's statistics filter when the channel's statistics are paired with it.
  CFEStat* PairedStatisticsFilterGet(unsigned long channel);
  // A command for the channel's synchronisation group, and the group's channels.
  bool GroupAddressed(u32 channelWord, unsigned long channel) const;
  u32 GroupMask(unsigned long channel) const;
  // The host's direct crops.
  int ProcessFESSizeCommand(unsigned long channel, u16 width, u16 height);
  int ProcessFESCropCommand(unsigned long channel, sCIspRect const* rect);
  // The host's FES commands (crop, output size, their read-back, the
  // output-size auto-adjust switch); 0xFFFFFFFF for a short command.
  u32 FESCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length);
  // The host's lens-shading calibration, flash calibration and adaptive
  // lens-shading library; 0xFFFFFFFF for a short or malformed one.
  u32 ShadingTableCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length);
  // The projector's mode-table entries and sequence (0x061b, 0x061c, 0x0624).
  u32 ProjectorCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length);
  // The back-end tuning, lux adaptation, vision, temporal averaging, raw
  // noise, defect and focus-pixel commands; the length a command of the
  // group must have (0: not of the group).
  static u16 TuningCommandLength(u32 id);
  u32 TuningCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 HardwareBlockSwitch(sDSCChannelInfo* record, u32 block, bool enable);
  u32 CameraControlROISet(sDSCChannelInfo* record, u8 const* b, u32* extraStatus);
  u32 ManualControlConfig(sDSCChannelInfo* record, u8 const* b, u32 length);
  u32 ManualControlEnable(sDSCChannelInfo* record, u32 type, u32 mode);
  // The host's data files (0x0118, 0x0153) and the configuration check
  // (0x0148); 0xFFFFFFFF for a short command.
  u32 DataFileCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length);
  int DataFileWireAndProcess(sDSCChannelInfo* record, uCIspCmd* single, int* wired);
  u32 ValidateConfigCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length);
  // The temporal filter's reference memory and the motion history, started
  // and stopped by the host (0xc100-0xc103) and by a channel's stop.
  int TemporalFilterStart(unsigned long channel, u32 width, u32 height, bool shared);
  int TemporalFilterStop(unsigned long channel, u32 width, u32 height);
  int TemporalFilterMotionHistoryStart(unsigned long channel, u32 width, u32 height);
  int TemporalFilterMotionHistoryStop(unsigned long channel, u32 width, u32 height);
  u32 TemporalFilterCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32* extraStatus);
  // The temporal filter's data bit count for a raw pixel bit count.
  static u32 GetCTFDataBitDepth(u32 rawBits) { return rawBits + 2; }
  // The reference buffer's line stride at a width and data bit count.
  static u32 TemporalFilterStride(u32 width, u32 bits) { return ((bits * width + 7) / 8 + 95) & ~63u; }
  u8 masterSlaveContrastFocus = 0;  // the host's master/slave contrast focus switch
  // The host's exposure bracket set-ups of the common form (plain, manual,
  // OIS, dual, depth of field) and whether an id is one of them.
  static bool BracketingCommandServed(u32 id);
  u32 BracketingCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Auto-focus settles and holds the lens for the bracket (both channels
  // of a synchronised pair with `multi`), the lens drivers take a
  // stabiliser bracket mode, and the `count` AF windows at `windows`
  // (kBktCmdAFRectSize bytes each) become the burst's; 0, or all ones when
  // the focus filter refused or was stopped first, or a window was refused.
  u32 BracketingCaptureFocusHelper(sDSCChannelInfo* record, u8 const* windows, u32 count, bool multi);
  // The frame-history capture a bracket command asks for: its capture
  // block (`sCIspCmdChFramevaultCapture`, `bytes` long) with the record's
  // AE bracketing mode and bracket state word.
  u32 FramevaultCapture(sDSCChannelInfo* record, u32 channelWord, u8 const* block, u32 bytes);
  // The projector's manual exposure, repeat-sequence cancel and secret
  // validation.
  static bool ProjectorExposureCommandServed(u32 id);
  u32 ProjectorExposureCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 UnifiedBracketingCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // The unified forms' focus block (kUBFocus*): the bracket wait's settle
  // time, then the common focus set-up on its windows.
  u32 UnifiedBracketingFocus(sDSCChannelInfo* record, u8 const* focus, bool multi);
  // The host's crop, zoom and output commands (BES and scaler crops, the
  // preview-scaler selector, zoom factors, the YCC outputs and their crops,
  // output switches, chroma offsets); 0xFFFFFFFF for a short command.
  static bool OutputCommandServed(u32 id);
  u32 OutputCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // The zoom again after an output change of a started channel.
  int OutputZoomReapply(sDSCChannelInfo* record);
  // A zoom with the second scaler cascaded: one factor for every stage.
  int CascadeZoomApply(sDSCChannelInfo* record, u16 factor, bool firstApply);
  // The front scaler's crop and size after a zoom on the FES-zoom path.
  int FESZoomProgram(sDSCChannelInfo const* record);
  // A host crop against the FES output the host set (output -1: the YCC crop).
  void CropAgainstFESCheck(sDSCChannelInfo const* record, sCIspRect const& crop, int output);
  int ProcessBESCropCommand(unsigned long channel, sCIspRect const* rect, u32 output);
  int ProcessYCCCropCommand(unsigned long channel, sCIspRect const* rect);
  // The FES size and crop for the host's crops in a shared pipeline.
  int OptimizeFESSize(unsigned long channel);
  int ComputeSinglePipelineMaxFESOutputSize(unsigned long channel);
  int ApplyFESAdjustment(unsigned long channel) override;
  // The channel's statistics filter (from the image flow).
  virtual CFEStat* StatisticsFilterGet(unsigned long channel);
  // The zoom window of the channel in the statistics frame.
  sCIspRect StatZoomWindow(sDSCChannelInfo const* record) const;
  sCIspRect StatZoomWindow(sDSCChannelInfo const* record, sCIspRect const& window) const;
  // The output size the statistics windows refer to (by zoom mode).
  sRectSize StatReferenceSize(sDSCChannelInfo const* record) const;

 protected:
  // Multi-camera session: each channel's role and the mode word of each role.
  u8 multiCamSessionRole[6] = {};
  u32 multiCamSessionModes[3] = {};
  friend struct sDSCVicoStatCall;
  static sDSCVicoStatCmd const statWindowCmds[];

 private:
  void ZoomInputFill(sDSCChannelInfo const* record, u16 factor, u16 auxFactor, bool reconfigure,
                     zoommath::sZoomMapInput* in);
  void StatZoomFollow(sDSCChannelInfo* record);
  void HostCropsFill(sDSCChannelInfo const* record, zoommath::sFESHostCrops* in);
  // Gives the processing-window service the windows of the mask (bit i:
  // crop i of its chain): the rectangles, and the processing size for size
  // bit 1.
  void ProcWindowsPublish(sDSCChannelInfo const* record, u32 cropMask, u32 sizeMask, sCIspRect const* sensorCrop,
                          sCIspRect const* fesInput, sCIspRect const* fesCrop, sCIspRect const* besInput,
                          sCIspRect const* yccCrop);
  // Maps, stores the crops in the record and builds the zoom update of one
  // channel (the apply without sending).
  int ZoomUpdateBuild(unsigned long channel, u16 const factors[3], bool firstApply, bool reconfigure,
                      bool multiOutput, sZoomParam* update);
 public:
  // This generation's properties and the DMA overview.
  int PropertyWrite(unsigned long channel, u32 number, u32 value) override;
  int PropertyRead(unsigned long channel, u32 number, u32* result) override;
  int DMAInfo() override;
  u16 SensorBlackLevel() const { return sensorBlackLevel; }
  void SensorLevelsGet(sDSCChannelInfo const* r, u32 configuration, u32* bits, u32* black, u32* white);
  struct sCropOption {
    u8 forceFlag;
    u8 enabled;
    u16 alignment[2];
  };
  sCropOption const& CropOption() const { return cropOption; }

 protected:
  u16 sensorBlackLevel = 0;
  sCropOption cropOption = {};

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
  // The configuration stored frames are processed in: flow type 0 and
  // streaming mode 0 (the raw start's capture then reads memory, not the
  // sensor), statistics to processing control, the focus filters started.
  int RawReprocessConfigurationApply(sDSCChannelInfo* record) override;
  int RawReprocessFlowRestore(sDSCChannelInfo* record);
  void FocusStart(unsigned long ch, bool withPartner);
  int ContextSwitchNotificaiton(unsigned long channel, void const* parameters) override;
  int Resume() override;
  int FlowConfigurationApply(sDSCChannelInfo* record);
  int DefaultConfigurationSetup(sDSCChannelInfo* record);
  void StatisticsBlocksDefaultSet(sDSCChannelInfo* record, CFEStat* statistics);
  void DutyCycleTablesLoad(unsigned long channel);
  int UpdateSetFileParams(unsigned long channel);
  int RestoreSettingsFromSetfile(sDSCChannelInfo* record);
  int FEStatSWReset(unsigned long channel);
  int ImageFlowReset(unsigned long channel);
  int ProcessingPipeInit(unsigned long channel, int mode);
  // Channel set-up: the extension's defaults; defect correction and the
  // raw noise filter's knob and gain table.
  void ExtensionDefaultsSet(unsigned long channel);
  void RawNoiseFilterSetup(unsigned long channel);
  int SensorNoiseModelApply(sDSCChannelInfo* record);
  int OutputColorRangeConfig(sDSCChannelInfo* record, u32 range, u32 output) override;
  int StaticDPCSetup(sDSCChannelInfo* record) override;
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
  // The lens controller, motion capture and projector around a channel's
  // start and stop.
  void LensMotionStart(unsigned long channel);
  void LensMotionStop(unsigned long channel, bool whole);
  void LensChannelStop(unsigned long channel);
  void ProjectorPeriodToAE(sDSCChannelInfo* record);
  void CaptureStartToAE(sDSCChannelInfo* record);
  void* dscMachine = nullptr;          // fsmDSC, made by the Vuno constructor
  u64 slot0Channel = 0;                // channel in slot 0 (0 or 3)
  u64 slot1Channel = 1;                // channel in slot 1 (1 or 2)
  u64 contextSwitchChannel = 0;        // channel of the context switch in progress
  u8 faceDetectionOnChannel3 = 0;      // face detection runs on channel 3
  u32 syncGroupCount = 0;              // sessions of the multi-camera session command

 public:
  // Groups channels into multi-camera sessions for the frame history and the
  // 3A filters (the session command's body), or ends every session. A
  // command that names more sessions or channels than the tables hold is
  // refused with -1 and changes nothing.
  int EnableMultiCamSession(bool on, void const* session) override;
  u32 SyncGroupCountGet() const { return syncGroupCount; }
  u8 SyncGroupGet(unsigned long channel) const {
    return channel < kSyncChannels ? syncGroupOfEachChannel[channel] : kNoSyncGroup;
  }
  u32 SyncGroupMaskGet(u32 group) const { return group < kSyncGroups ? syncGroupMasks[group] : 0; }
  u8 FaceDetectionOnChannel3() const { return faceDetectionOnChannel3; }
};
