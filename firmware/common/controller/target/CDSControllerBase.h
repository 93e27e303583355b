// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
//
// Field names: each field is its meaning camelCased ("current
// configuration" -> currentConfiguration). Several named values give one
// field per name ("set-up flag, started flag" -> setUpFlag, startedFlag);
// one name over several values of one type is an array ("frame rate", two
// u16 -> frameRate[2]; sizes are [0] width, [1] height); one name over
// values of different types is a small struct of that name (zoomFactors,
// colourCalibration, ...).
//
// Adding a channel command handler of the base layer (see ChannelCommand):
//  1. declare the handler in the class, in the block of its command group:
//       u32 CmdConfigGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
//  2. add one line to the group's table in the group's own source file:
//       {CISP_CMD_CH_CAMERA_CONFIG_GET, 172, &CDSControllerBase::CmdConfigGet},
//     (id, bytes of the buffer the handler reads or writes, handler). A
//     command shorter than that is refused before the handler runs.
//  A new group: declare its table and count below (channelCmds...),
//  define them in the group's file and list the group once in
//  s_channelCmdGroups (CDSControllerBaseChannelCmd.cpp).
// A handler returns 0 done, 1 not valid now (host status 2), anything
// else failed (status 1); -1 for a failure it finds itself. It reads its
// parameters from and writes its answer into the command buffer, never
// past the table's byte count, and sets *extraStatus only where its
// command says so. It does not change the reply length.
#pragma once

#include "common/BTRect.h"
#include "common/controller/target/CIspCmd.h"
#include "filters/IC/CICQueryRecords.h"
#include "lumo/CObject.h"
#include "pdaf/PDAFISPPDP.h"
#include "service/CProcWindowService.h"
// Channel set-up, face detection and the host's outputs and pools.
#include "common/controller/target/CIspCmdChOutputs.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;

// Types of the channel record and of the controller's own fields.
class CICBase;
class CBEFDProcessorVuno;
class CAFNorrow;
class CAENorrow;
class CAWBNorrow;
class CLSC2;
class CLTMVodo;
class CToneCurve;
class CBufferPoolDynamic;
class CBufferPoolDynamicDummy;
class CBufferPoolStatic;
class CAlgoControlBEFDProc;
class CAlgoControl;
class CPDAF;
class CFramevault;
class CMultiFilter;
class CFile;
class CTimeProfiler;
class CServices;
class CLensController;
class CBuffer;
struct sCICHwInfo;
// Channel set-up, face detection and the host's outputs and pools.
class CImageFlowVuno;

// The back-end outputs the host configures.
enum eBackEndOutput : u32 {
  BACKEND_OUTPUT_PREVIEW = 0,  // scaler 0
  BACKEND_OUTPUT_SCALER1 = 1,  // the second scaler
  BACKEND_OUTPUT_CAPTURE = 2,  // still capture
  BACKEND_OUTPUT_NONE = 3,     // no pool, no table entry
};

// Host pool slots of a channel; slot k of channel c is host pool c x 31 + k.
enum : u32 {
  DSC_POOL_SLOTS = 29,
  DSC_HOST_POOLS_PER_CHANNEL = 31,
  DSC_PIPE_COUNT = 5,
  DSC_POOL_META = 0,
  DSC_POOL_PREVIEW = 1,
  DSC_POOL_FACEDET = 2,
  DSC_POOL_SENSOR_RAW = 3,
  DSC_POOL_STAT_PIXEL = 4,
  DSC_POOL_RAW_PROC = 5,
  DSC_POOL_YCC_PROC_DMA = 6,
  DSC_POOL_CAPTURE_OUTPUT = 7,
  DSC_POOL_FULL_RES_META = 8,
  DSC_POOL_PREVIEW_SCL1 = 9,
  DSC_POOL_RAW_PROC2 = 18,
  DSC_POOL_CAPTURE_OUTPUT_YCC = 19,
  DSC_POOL_RENDERED_RAW = 20,
  DSC_POOL_VISION_RESIZE_RAW = 21,
  DSC_POOL_RENDERED_RAW2 = 22,
  DSC_POOL_SPLIT_PD = 26,
  DSC_POOL_DEPTH_META = 28,
};
inline u32 DSCHostPoolIndex(u64 channel, u32 slot) { return (u32)channel * DSC_HOST_POOLS_PER_CHANNEL + slot; }

// The largest zoom factors of a channel (1/1024), as ComputeMaxZoomFactor
// fills them.
struct sMaxZoomFactor {
  u16 feHorizontal, feVertical;
  u16 scaler0Horizontal, scaler1Horizontal;
  u16 scaler0Vertical, scaler1Vertical;
  u16 overall, scaler0, scaler1, frontEnd;
};

// A rectangle in pixels of the zoom and crop code.
struct sCIspRect {
  u32 x;
  u32 y;
  u32 width;
  u32 height;
};

// Zoom: sizes, crop alignment and the channel's largest factors (Q10,
// 1024 = 1.0x).
struct sRectSize {
  u32 width, height;
};
// How the sensor crop and the second-stage (FES input) crop are aligned.
struct sCropOption {
  u8 cropEnabled;
  u8 secondStageAlignmentEnabled;
  u16 horizontalAlignment;
  u16 verticalAlignment;
  u16 secondStageHorizontalAlignment;
  u16 secondStageVerticalAlignment;
  u8 force;
  u8 useCase;  // a first apply or a reconfiguration uses 1.0x
};

// One back-end output of a channel: the host's output configuration.
struct sDSCOutputEntry {
  u32 x;
  u32 y;
  u32 width;
  u32 height;
  u32 paddingRows;
  u8 compression;
  u32 pixelFormat;
  u32 colourRange;
  u32 bytesPerRow[3];
  u32 bufferWidth;
  u32 bufferHeight;
};
static_assert(sizeof(sDSCOutputEntry) == 52, "an output table entry is 52 bytes");

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CICBase* imageCapture;    // the channel's image capture, from the image flow
  CAWBNorrow* awb;          // white-balance filter (support check)
  u8 afCapable;             // the module has a focus actuator (support check)
  u8 startedFlag;           // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up

  // The rest of the record, in record order.
  CBufferPoolDynamic** pools;  // pool table, poolSlots entries
  CBEFDProcessorVuno* faceDetection;
  CAFNorrow* autoFocus;
  CAENorrow* autoExposure;
  CLSC2* lensShading;
  CLTMVodo* localToneMapping;
  CToneCurve* toneCurve;
  // "PipeReprocess", "PipeOfflineFD", "GeneralProcessPipe", "UserAgentGPGP", "PipeOfflineFDDcn"
  CPipe* pipes[5];
  u8 multiCameraMember;
  u8 localRawOn;
  u8 afStatisticsFlags[2];
  u8 forcedFlowType3Byte;
  u8 frameSkippingAllowed;
  u32 frameSkipRatio;
  u16 slaveCameraLimit;   // the most slave cameras of a session active at once
  u16 frameHistoryLimit;  // the frame history's active members
  u32 frameDivider;
  u32 streamingKind;
  u8 recyclingOn;
  u8 recycleEmptyOnly;
  u32 previousConfiguration;  // 0xFFFF = none
  u32 currentConfiguration;   // 0xFFFF = none
  sCICConfigurationGet configurationInformation;
  u32 contextSwitchMode;
  u32 aeFrameLengthWord;  // 0xFFFF = none
  u64 largestWidth;
  u64 largestHeight;
  sBTRect sensorCrop;
  sBTRect processingWindow;
  u8 outputEnableFlags[9];  // [3] output 0, [4] output 1, [8] FES zoom
  u8 previewOnScaler1;
  sBTRect regionOfInterest;
  sBTRect faceDetectionRegion;  // thousandths of the picture
  struct {
    u16 binning[2];
    u32 timing;
    u16 timing2;
  } binningAndTiming;
  u32 sensorModel;
  u32 firstPixel;
  u32 shortestFrameTime;
  u32 longestFrameTime;
  u16 requestedFrameRate;     // u8.8: the rate capture holds the frames to (0 none)
  u16 frameRate[2];           // u8.8 frames per second
  u16 configurationWords[3];  // the three u16 of the configuration after the frame rate
  u32 forcedFlowType;         // all ones = automatic
  u32 multiCameraGroupWord;   // all ones = not a member
  u32 flowType;
  u32 forcedStatisticsDecimation;  // all ones = automatic
  u8 statisticsDecimationFlags[2];
  sDSCOutputEntry outputTable[3];
  sBTRect windowRectangles[5];  // R0-R4
  sBTRect* previewWindow;       // R0 or R1
  u16 faceDetectionMapSizes[4];
  u32 faceDetectionSource;
  u16 scalerInputSize[2];
  u16 inverseSensorAwbGains[2];
  u16 nativeFocusRange[2];
  u32 faceDetectionState;
  u32 faceDetectionParameters[2];  // the second is the host's value
  u32 faceDetectionSize[2];        // width, height
  u32 faceDetectionMask;
  u8 aeRunning;
  u8 aeSuspended;
  // All ones = none. Set by the host's AE bracketing mode command; the next
  // frame-history capture request carries it as its pending request id and
  // clears it.
  i32 aeBracketingMode;
  u32 sphereMode;        // stabilisation bracketing mode
  u8 awbRunning;
  u32 secondaryRawMode;
  u8 toneCurveLockByte;
  u8 highFrameRateAutoFocusFlag;
  // What the host's focus hint starts without phase detection: 1 a one-shot
  // search, 2 a peak track with these direction and speed words, else
  // nothing.
  u32 focusHintMode;
  u32 focusHintPeakTracking[2];
  u8 toneCurveRunning;
  u8 toneCurveSuspended;
  u32 aeMaximumGain;  // 1/4096
  u32 gainCap;        // 1/4096
  CBufferPoolStatic* controllerMetadataPool;
  struct {
    u8 idealPresent;
    u16 ideal[4];
    u8 overrideEnable;
    u16 overrideGains[4];
  } colourCalibration;
  struct {
    u8 set;
    u16 description[4];  // the host's +16, +18, +12, +14
  } fullResolutionLSCTable;
  u16 rawSize[2];
  u8 ltmToneCurveFlag;
  u32 frontEndOutputSize[2];
  sCIspRect backEndScalerRectangles[2];
  u16 preScaledCropWidth;
  u8 setUpFlag;
  struct {
    u16 pending[3];  // main output, auxiliary output, YCC; 1/1024
    u8 perOutput;
    u16 twoChannel[2];
  } zoomFactors;
  sBTRect savedWindows[3];
  u16 processingSize[2];
  u16 faceDetectionSourceSize[2];
  u16 processingWindowLimit[2];
  PDAF::Sensor phaseDetectionSensorDescription;
  u8 cfovByte;
  u8 quadFullResolutionFlag;
  u32 quadFullResolutionMode;
  u8 sbsFlag;
  u8 sbsRequest;
  u8 preScaleShift;
  u32 rawSource;
  u32 rawFormat;
  u32 rawPackType;
  u8 sensorInterfaceCompression;
  u8 sensorInterfaceCompanding;
  u32 sensorKind;
  u16 cameraSwitchOverZoomFactors[2];
  u8 compressionOverride;  // 0xFF = follow the host
  struct {
    u8 on;
    u8 secondStep;
    u8 levels;
  } auxiliaryPyramid;
  u8 splitPdFlag;
  u32 splitPdSize;
  u16 splitPdAlignment;
  struct {
    u8 flag[2];
    u16 mode;
  } secondaryRawPath;
  u8 secondaryScalerCascadeByte;
  u8 hrBufferCount;
  u32 setFileIdentifiers[2][4];
  // Record words whose users are the generation controllers' code.
  u8 platformByte;           // set on platforms 44, 45 and 180-183
  u32 generationWordAllOnes;  // all ones
  u16 generationFlowWord;     // 0xFF; 4 once the flow type is chosen
  u16 generationWord2048;
  u32 generationWord5000;
  u32 generationWord2;
  u64 generationLongWord;  // 1
  u32 generationWord1;
  u8 generationByte1;
  u16 generationShort1;

  // Fields of the channel command handlers.
  sBTRect faceDetectionWindow;

  // Zoom and crops: the rectangles last applied and what they derive from
  // (the 1.0x BES rectangles are backEndScalerRectangles).
  u8 cropPending;
  u8 multiOutput;
  u8 multiOutputKeep;
  u16 multiCamZoomPending;
  u16 multiCamZoomEntry[4];
  sCIspRect zoomSensorCrop;
  sCIspRect fesCrop;
  sCIspRect fesInput;
  sCIspRect besInput[2];
  sCIspRect yccCrop;
  sCIspRect fes1xRect;
  sCIspRect hostSensorCrop;
  sCIspRect multiOutputRects[2];
  sCIspRect outputWindows[3];
  sCropOption cropOption;
  u8 fullHeight;
  u8 yccInUnion;
  u8 r2InUnion;
  u8 r4InUnion;
  u8 yccAlignment;
  u32 outputResize;
  u8 zoomMode;  // 0 raw, 1 BES output 0, 2 BES output 1
  u32 zoomUpdateSequence;
  u8 outputConfigurationPending;
  u8 windowReset;
  u8 statisticsWindowsPlaced;
  u16 fovDelta[2];  // multi-camera field of view (Q10)
  // The host's own crops and which of them it has set (BES output 0, BES
  // output 1, YCC DMA, YCC capture).
  sCIspRect hostBesCrop[2];
  u8 cropSetByHost[4];
  sCIspRect yccDmaCrop;
  sCIspRect hostFesCrop;
  u16 hostFesSize[2];
  u8 fesAutoAdjust;  // the host's FES output-size auto-adjust switch
  // Statistics windows and AF windows.
  u32 configurationOutputSize[2];
  u8 fullImageLensShading;  // set by the host's lens-shading calibration
  u8 lensShadingMode;       // of the configuration: 1 = the calibration as the full image
  u16 ltmMode;
  u8 secondaryStatisticsBound;
  u16 maxFrameRate;  // 8.8
  u8 rawPixelBits;
  u16 sensorBlackLevel, sensorWhiteLevel;
  u16 afTileBlockWidth, afTileBlockHeight;  // 16, 16
  u16 afTileOrigin[2];                      // thousandths of the zoom window: 50, 50
  u16 afTileSize[2];                        // thousandths: 900, 900
  u8 colourHistogramWindowEnable;
  u8 colourStatisticsComponent6Enable;
  u16 localHistogramSuppression;
  // Configuration, information, sensor-clock and property commands.
  u8 isoCharacterisationTable[14][8];
  u32 streamingMode;
  u32 lastFormat;
  u32 lastPackType;
  u32 cameraControlValue;
  u8 cameraControlFlag;

  // Generation controller: the per-channel window arrays and the
  // generation's starting values.
  sBTRect* extraWindows;    // 8, normalised
  u64* extraWindowWords;    // 8
  sBTRect* afWindows;       // 16
  u8* afWindowEnables;      // 16
  u8 (*windowRecords)[16];  // 13
  sBTRect fpnsWindow;
  u8 fpnsEnable;
  u8 localHistogramOn;
  u8 localHistogramForce;
  u8 edgeMapOn;  // the host configured the edge map's pixel outputs
  // Configuration select, 3A limits and the buffer/capture commands.
  u8 dualFlow;  // the channel is one of a two-channel pair
  u8 selectRunning;
  u16 updateMarks;
  u32 updateMarkWord;
  u64 processingReserved;
  struct {
    u64 exposure;
    u32 gain;
  } aeExposureTable[16];  // the host's exposure table
  u16 aeExposureTableCount;
  u8 aeExposureTablePresent;
  u16* autoFocusWindow;  // four u16 in 1/1000, given by the generation controller
  u8* autoFocusWindowSet;
  u32 inputMode;  // 2 = replay input
  u32 rawPixelFormat;
  u32 minimumFrameSkippingRatio;
  u32 quadraCaptureMode;
  u8 capturePrepared;
  // Channel set-up, teardown, reset and the host pools.
  u32 extraBufferCount;     // local streaming buffers beyond the base count
  u8 yccDmaOutCompression;  // the YCC DMA-out compression flag

  // Generation set-up, start, stop, flow type and the two-channel stream machine.
  u8 standbyFlag;                       // sensor parked, pipeline kept
  u8 stopToStandbyFlag;                 // the pending stop parks instead of stopping
  u8 fourKindFlag;                      // the channel streams as kind 4
  u8 useSecondaryStatisticsForAF;       // from tuning at the flow-type choice
  u8 preScaleShiftCopy;                 // kept at the flow-type choice
  u8 cropOptionEnabled;                 // the tuning's crop option is in force
  u32 processingConfigurationSelector;  // 2 = processing handled by processing control alone
  u32 rawReprocessSelector;             // 1 = raw reprocessing source
  u8 ltmEnabled;                        // the LTM filter runs with it
  u8 aeEnable;                          // AE runs after the per-start configuration
  u8 awbEnable;                         // AWB runs after the per-start configuration
  u16 multiCameraFovDelta[2];           // field-of-view delta pair sent to image capture
  u8 performanceByte;                   // high-performance block request at first start
  u8 contextSwitchParameters[8];        // the last sensor context switch reported
  // Channel properties.
  u8 tileDistortionFlag;
  // Exposure bracketing: bits 0-3 a sequence counter, bit 16 armed, bit 17
  // frame-history capture requested.
  u32 bracketState;
  // The host's sensor noise model by sensor configuration mode (entry 0 is
  // the default mode's), as image capture's characterisation table holds
  // it: words a, b, d, c of the host's command. All zeros: no model.
  enum : u32 { kNoiseModelEntries = 16 };
  u32 noiseModelTable[kNoiseModelEntries][4];
  // The host's statistics windows: the AWB windows (normalised, by window
  // number) and the AF face-detection window number (0xFFFF = off).
  enum : u32 { kAwbWindows = 8 };
  sBTRect awbWindows[kAwbWindows];
  u16 afFaceDetectionWindow;
  // The host's YCC outputs: the DMA output's stride, format and range
  // words, the capture output's stride and crop, and whether either was
  // configured; the YCC output's enable byte; the scaler crops the host
  // gave each output; the preview-scaler selector (0-2); the last zoom
  // command (16 bytes) and whether one came; the output-stream change
  // token passed to the processors.
  u32 yccDmaStride;
  u32 yccDmaFormat;
  u32 yccDmaRange;
  u32 yccCaptureStride;
  sCIspRect yccCaptureCrop;
  u8 yccOutputConfigured;
  u8 yccOutputEnable;
  sCIspRect hostScalerCrop[2];
  u8 previewScalerSelector;
  // The preview stream the host selected (0x0b0d).
  u32 previewStreamSelection;
  u8 lastZoomCommand[16];
  u8 lastZoomCommandSet;
  u32 outputStreamChangeToken;
};

class CDSControllerBase : public CObject {
 public:
  CDSControllerBase(char const* name, CObject* parent, bool sharedCached, CBufferPoolDynamicManager* poolManager,
                    unsigned long channelCount, bool verbose, bool fourthFlag);
  ~CDSControllerBase() override;

  using CObject::Info;
  int Info() const override;

  // The channel command entry (command, length, reply length, extra status,
  // set-file flag): 0 done, 1 not valid now, anything else failed.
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
  // The channel's hardware stopped again, after a START that set nothing up.
  int HardwareTearDown(unsigned long channel);
  // Waits for the channel's hardware start: true when it could not make the
  // capture's devices (no memory; logged).
  bool HardwareStartShortOfMemory(unsigned long channel);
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
  // The master/slave synchronisation command's modes for a channel.
  u32 MasterSlaveSyncSet(sDSCChannelInfo* record, u32 channelWord, u32 mode);
  // The channels synchronisation mode 1 takes with `channel`: its sync
  // group's mask; 0xC for channels 2 and 3 when that mask is 0; otherwise
  // the platform's pair (0x11 on platform 0xAF, else 0x3).
  u32 SyncModeOneMask(unsigned long channel) const;
  // The channels a flash command reaches: with bit 31 of the channel word,
  // or with frame-skipping control (the master/slave sync flag) and a
  // multi-camera session both on, bits 16-30 of the word or, when those are
  // 0, SyncModeOneMask of the channel; otherwise none. Only channels that
  // exist.
  u32 FlashChannelSet(unsigned long channel, u32 channelWord) const;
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
  // Master/slave sync of the channels (0x0138 modes 1 and 2 set it).
  void SyncModeSet(bool on) { masterSlaveSyncFlag = on ? 1 : 0; }
  bool SyncMode() const { return masterSlaveSyncFlag != 0; }
  bool Verbose() const { return verbose; }
  void CurrentChannelSet(u64 channel) { currentChannel = channel; }
  u64 CurrentChannel() const { return currentChannel; }
  unsigned long ChannelCount() const { return channelCount; }
  sDSCChannelInfo* ChannelRecord(unsigned long channel) {
    return channelInfo != nullptr && channel < channelCount ? &channelInfo[channel] : nullptr;
  }
  CSystemConfigurator* Configurator() const { return configurator; }
  CImageFlow* ImageFlow() const { return imageFlow; }

 protected:
  int CommonInitialization();

  CBufferPoolDynamicManager* poolManager;  // hPoolMan
  unsigned long channelCount;
  bool sharedCached;
  bool verbose;
  bool fourthFlag;
  u64 currentChannel;
  sDSCChannelInfo* channelInfo;  // the channel table
  CSystemConfigurator* configurator;
  CImageFlow* imageFlow;

  // Initialisation, the channel records and the event marker.
 public:
  // Puts a record back to its starting values (the generation controller's
  // Reset, for every channel); pools, pipes, filters and limits stay.
  void ChannelCommonInit(unsigned long channel);
  // A profiling point named after trace event `event` and its trace record.
  void TraceEventMark(u64 event);
  // Per-channel pool slots; the dummy pool's index is the same number.
  static constexpr unsigned long kPoolSlots = 29;
  static constexpr unsigned long kSyncChannels = 6;
  static constexpr unsigned long kSyncGroups = 3;
  static constexpr u8 kNoSyncGroup = 255;

  static constexpr u64 maxBufferCount = 16;
  static constexpr u64 minBufferCount = 4;
  static constexpr u64 fifoDepth = 3;
  static constexpr u64 metaDataStrideDivider = 1;
  static constexpr u64 metaDataAlignment = 64;
  static constexpr u64 fdDataStrideDivider = 1;
  static constexpr u64 fdDataAlignment = 64;
  static constexpr u64 rawStrideDivider = 64;
  static constexpr u64 rawAlignment = 64;
  static constexpr u64 outputStrideDivider[3] = {64, 64, 64};
  static constexpr u64 outputAlignment[3] = {64, 64, 64};

 protected:
  u8 propertyFlag;
  u16 previewFrameRateDefault;
  unsigned long poolSlots;
  CAlgoControlBEFDProc* faceDetectionBackEndControl;
  CPDAF* phaseDetectionEngine;
  CFramevault* frameHistory;
  CAlgoControl* processingControl;
  CMultiFilter* videoFlow;
  CMultiFilter* stillFlow;
  CFile* profilerHandle;
  CTimeProfiler* profiler;
  CServices* services;
  CBufferPoolDynamicDummy* dummyPool;
  CMultiFilter* motionCapture;
  CLensController* lensController;
  u64 reservedPointers[2];
  u8 multiBitFlag;
  u8 masterSlaveSyncFlag;
  u8 statisticsFlag7;
  u8 statisticsFlag8;
  u16 previewFrameRate;  // u8.8 frames per second
  u8 visionResizeOn;
  u32 syncChannelCount;
  u32 activeChannelMask;
  u8 syncGroupOfEachChannel[kSyncChannels];  // 0..2, kNoSyncGroup = in none
  u32 syncGroupMasks[kSyncGroups];
  u8 multiCameraSession;
  u32 reserved;

  // The base channel command layer: support checks, dispatch tables.
 public:
  // The id sets of the channel word expansion and of the support check.
  static bool StatsMasterOnlyCommandCheck(u32 id, uCIspCmd const* header, u32 length);
  static bool ChannelCommandSupportCheck(u32 id, sDSCChannelInfo const* record);
  static bool SyncGroupCommandCheck(u32 id);

  typedef u32 (CDSControllerBase::*tChannelCmdHandler)(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length,
                                                      u32* extraStatus);
  struct sChannelCmd {
    u16 id;
    u16 length;  // bytes of the buffer the handler reads or writes
    tChannelCmdHandler handler;
  };
  struct sChannelCmdGroup {
    sChannelCmd const* entries;
    u32 const* count;
  };
  // The tables in the order the dispatcher searches them (one id, one
  // handler: a test checks that no id is in two of them).
  static sChannelCmdGroup const* ChannelCmdGroupsGet(u32* count);
  // The handler of `id` in the tables, or null.
  static sChannelCmd const* ChannelCmdFind(u32 id);
  // The end of a handler's message line: "--- FAILED!!!" for a result
  // other than 0, else "".
  static char const* FailSuffix(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }
  // Gates of the handlers that need a selected configuration / a started
  // channel: false (the handler then answers 0 and does nothing) with
  // *extraStatus 2 / 1 when the channel has none / is not started.
  static bool ChannelCmdHasConfiguration(sDSCChannelInfo const* record, u32* extraStatus) {
    if (record->currentConfiguration != 0xFFFF) return true;
    *extraStatus = 2;
    return false;
  }
  static bool ChannelCmdIsStarted(sDSCChannelInfo const* record, u32* extraStatus) {
    if (record->startedFlag != 0) return true;
    *extraStatus = 1;
    return false;
  }

  // Configuration, information, sensor clock and property commands.
  static const sChannelCmd channelCmdsConfiguration[];
  static const u32 channelCmdsConfigurationCount;
  // Host buffer, raw reprocessing, replay, frame history and capture commands.
  static const sChannelCmd channelCmdsBuffers[];
  static const u32 channelCmdsBuffersCount;
  // Exposure commands (groups 0x02 and 0x82), one dispatcher.
  static const sChannelCmd channelCmdsExposure[];
  static const u32 channelCmdsExposureCount;
  u32 ExposureCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 StrobeParamSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Output configuration commands.
  static const sChannelCmd channelCmdsOutputs[];
  static const u32 channelCmdsOutputsCount;
  u32 CmdOutputConfigGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdOutputConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Whether an output configuration's width and height are both non-zero.
  static bool OutputSizeGiven(uCIspCmd const* cmd);
  // Whether the back-end scaler can take scaler s's window (its 1.0x crop)
  // to a width x height output; an empty window or size is not judged.
  static bool OutputReachable(sDSCChannelInfo const* record, u32 s, u32 width, u32 height);
  // Whether 0x0b01 / 0x0b09 take this configuration: a size, reachable from
  // the scaler's window.
  static bool OutputConfigTaken(sDSCChannelInfo const* record, uCIspCmd const* cmd);
  u32 CmdCaptureOutputConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdCaptureOutputCropSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdCaptureOutputCropGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdCropGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdPreviewStreamSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdAuxSclPyrConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // White-balance commands (groups 0x03 and 0x83).
  static const sChannelCmd channelCmdsAWB[];
  static const u32 channelCmdsAWBCount;
  u32 AWBCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Sensor noise-model commands (0x8104, 0x8105).
  static const sChannelCmd channelCmdsNoiseModel[];
  static const u32 channelCmdsNoiseModelCount;
  u32 NoiseModelCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Colour calibration commands (0x0804-0x0809), one dispatcher.
  static const sChannelCmd channelCmdsColorCal[];
  static const u32 channelCmdsColorCalCount;
  // Lens shading and adaptive lens shading (group 0x0a).
  u32 ShadingCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  static const sChannelCmd channelCmdsShading[];
  static const u32 channelCmdsShadingCount;
  u32 ToneCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // The raw noise filter's strength and the multi-band noise filter's levels per use case.
  u32 NoiseStrengthCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 BracketingTuningCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  static const sChannelCmd channelCmdsTone[];
  static const u32 channelCmdsToneCount;
  u32 ColorCalCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Local tone-mapping commands (group 0x20), one dispatcher.
  static const sChannelCmd channelCmdsLTM[];
  static const u32 channelCmdsLTMCount;
  u32 LTMCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Device commands: the sensor (group 0x05), torch, flash and status light
  // (group 0x06), direct I2C, module memory and calibration keys, the
  // display-link receiver's tuning, non-volatile storage (group 0x0f), the
  // platform information and the register file load; one dispatcher.
  friend struct CDSControllerBaseDeviceCmds;
  static const sChannelCmd channelCmdsDevices[];
  static const u32 channelCmdsDevicesCount;
  u32 DeviceCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Lens-control commands of group 0x07, one dispatcher.
  static const sChannelCmd channelCmdsLens[];
  static const u32 channelCmdsLensCount;
  u32 LensCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Focus commands (groups 0x04 and 0x84), one dispatcher.
  static const sChannelCmd channelCmdsFocus[];
  static const u32 channelCmdsFocusCount;
  u32 FocusCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // The master flag two-camera focus (0x72B) takes from a focus command: 1
  // with bit 31 of the channel word; otherwise, while frame skipping is
  // controlled (the master/slave sync flag, as the flash and frame-skipping
  // commands read it), the multi-camera session flag; else 0.
  u32 MultiCamFocusMasterFlag(u32 word) const;
  // Face-detection commands (group 0x0d), one dispatcher.
  static const sChannelCmd channelCmdsFaceDetection[];
  static const u32 channelCmdsFaceDetectionCount;
  u32 FaceDetectionCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);

  // Configuration, information, sensor-clock and property commands: the
  // handlers, and the operations they call.
  friend struct CDSControllerBaseConfigCmds;
  u32 ConfigurationCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // The image flow's depth metadata buffer size of a channel (0 without a flow).
  static u32 DepthMetaDataBufferSizeGet(CImageFlow* flow, u32 channel);
  virtual int PipelineFrequencyRequest(sDSCChannelInfo* record);
  // Configuration select, apply and set files.
 public:
  virtual int ChannelConfigurationApply(sDSCChannelInfo* record);
  virtual int RawReprocessConfigurationApply(sDSCChannelInfo* record);
  int SetFileLoad(sDSCChannelInfo* record, void const* file, u64 length);
  int DeterminePreviewScaler(sDSCChannelInfo* record, unsigned long channel);
  // Hooks of the generation controller used by the select and the apply.
  virtual int OutputConfigSet(sDSCChannelInfo* record);
  // The output colour-space conversion of a host colour range for output
  // 0-2; the generation's (none here: -1).
  virtual int OutputColorRangeConfig(sDSCChannelInfo*, u32, u32) { return -1; }
  virtual int CropRegionSet(sDSCChannelInfo* record);
  // The back end's scaler crop of output 0-2 from its window rectangle,
  // and the FES size fitted to the host's crops: the generation's (none
  // here: -1).
  virtual int OutputCropSet(sDSCChannelInfo*, u32) { return -1; }
  virtual int ApplyFESAdjustment(unsigned long) { return -1; }
  virtual int StaticDPCSetup(sDSCChannelInfo* record);
  virtual int DetermineFlowType(sDSCChannelInfo* record);

  // 3A defaults, exposure limits and colour calibration.
  u32 GetAEMaxGain(sDSCChannelInfo* record, u32 configuration);
  int AEConfigure(sDSCChannelInfo* record, u32 configuration, sCICConfigurationGet const* information);
  int AEMinMaxFrameRateSet(sDSCChannelInfo* record, u16 rate, bool maximum);
  // The host's requested frame rate: capture holds every frame to at least
  // its length, and the AE is told it may use frames that long.
  int AERequestedFrameRateSet(sDSCChannelInfo* record, u16 rate);
  u32 RequestedFrameTime(sDSCChannelInfo const* record, sCICConfigurationGet const& information) const;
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

  // Host buffer, raw reprocessing, replay, frame history and capture: the
  // operations their handlers call, and the handlers.
  virtual int RawReprocessEnable(unsigned long channel, bool on);
  virtual int RawReprocessConfigurationUpdate(sDSCChannelInfo* record, CBuffer* metadata, bool still);
  int RawReprocessMetadataProcess(void const* metadata, u64 size);
  void ReprocessMotionReplay(u8 const* samples, u32 count);
  CBufferPoolDynamicManager* PoolManager() const { return poolManager; }
  CBufferPoolDynamicDummy* DummyPool() const { return dummyPool; }
  u32 CmdBufferReturn(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdBufferRecycleModeSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdBufferRecycleStart(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdBufferRecycleStop(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdBufferPoolConfigGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdBufferPoolConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdBufferPoolReturn(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdSetFileLoad(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdRawFrameProcess(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdRawFrameProcessStart(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdRawFrameProcessStop(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdRawFrameProcessGo(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdRawFrameProcessStillFlow(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdReplay(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdYUVReplayEnable(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdVIOSuspendResume(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdReplaySifDMAEnable(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdFramevaultDepthSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdFramevaultCaptureNow(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdFramevaultAttachOldFrame(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdFramevaultSuspendQueue(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdFramevaultPTSRangeGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdMinFrameSkippingRatio(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdCaptureNow(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdCapturePrepare(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdQudraFullResCaptureEnable(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  u32 CmdQuadraFullResCaptureConfig(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus);
  // Channel set-up, teardown, reset and the host pools.
  static constexpr u32 controllerMetaDataSize = 10744;  // one sMetaData
  // The hardware-information status, or kChannelSetupNoMemory (logged) when
  // a pool or pipe could not be made.
  static constexpr int kChannelSetupNoMemory = -12;
  int ChannelSetupBase(sDSCChannelInfo* record);
  int ChannelTearDownBase(sDSCChannelInfo* record);
  int BufferReturn(sDSCChannelInfo* record);
  int BufferRecycleStart(sDSCChannelInfo* record);
  int BufferRecycleStop(sDSCChannelInfo* record);
  int BufferInputConfigure(sDSCChannelInfo* record);
  virtual int ImageCaptureInit(unsigned long channel);
  virtual u32 LocalStreamingBufferCountGet(sDSCChannelInfo* record, bool inSync);
  // The two camera switch-over zoom factors (1/1024) of a channel on a platform.
  static void SwitchOverZoomFactorsGet(u32 platformID, u64 channel, u16 factors[2]);
  // Local streaming buffer count for the given record words.
  static u32 LocalStreamingBufferCount(u32 extra, u16 frameRate, bool secondaryRawPath, u32 secondaryRawMode,
                                       bool inSync, u32 divider);
  // Bytes per row of the local raw copy of a raw width.
  static u64 LocalRawRowBytes(u64 width, u32 rawFormat, u32 packType, bool compressed);
  // The channel's image capture (null when none).
  CICBase* ImageCapture(sDSCChannelInfo const* record) const;
  CImageFlowVuno* FlowVuno() const;

  // Operations of other parts that channel set-up and reset call.
  virtual int ChannelConfigSelect(unsigned long channel, u32 configuration, bool apply, u32 mode);
  virtual int Set1xZoomFactor(unsigned long channel);
  virtual int InitProcWindowService(unsigned long channel);
  virtual int ProcessBackEndInit();
  virtual int ProcessBackEndDeInit();

  // Face-detection control.
  int FDEnable(sDSCChannelInfo* record);
  int FDDisable(sDSCChannelInfo* record);
  int FDStart(sDSCChannelInfo* record);
  int FDStop(sDSCChannelInfo* record);
  int FDConfigGet(sDSCChannelInfo* record, void* reply);
  int FDConfigSet(sDSCChannelInfo* record, void const* cmd);
  int FDInputSizeConfig(sDSCChannelInfo* record);
  int UpdateFDCrop(sDSCChannelInfo* record);
  static int ComputeFDParam(sDSCChannelInfo* record, sBTRect* crop, u32* width, u32* height);
  int FDRecMappingReionSet(sDSCChannelInfo* record);
  bool GetScalerOutputForFaceDetection() { return true; }

  // Outputs and host pool descriptions.
  int BufferOutputConfigure(sDSCChannelInfo* record, sCIspCmdChOutputConfigSet const* cfg, eBackEndOutput output);
  virtual int BufferPoolConfig(sDSCChannelInfo* record, sCIspCmdChBufferPoolInfoSet* cmd);
  virtual u32 BufferPoolInfoGet(sDSCChannelInfo* record, sCIspCmdChBufferPoolInfoGet* cmd);
  // Lays out the channel's two host metadata pools (slots 0 and 8) for a
  // record of `metaSize` bytes rounded up to 64, as the pool description
  // tells the host; buffers lent before keep the size they had.
  void MetaDataPoolsLayout(sDSCChannelInfo* record, u64 metaSize);
  // Before a pool takes a layout with more or larger planes: its free
  // buffers, lent for the smaller one, go back to the host (which lends
  // again at the new size) rather than take frames larger than they are.
  static void FreeBuffersBackIfLayoutGrows(CBufferPoolDynamic* pool, unsigned long planes, unsigned long const size[4]);
  static int OutputBufferInfoGet(sDSCChannelInfo* record, sCIspCmdNorrowBufferInfoSetGet* req);
  // Planes of an output's buffers for a host pixel format: count, sizes, rows.
  static u32 OutputPlaneLayout(u32 format, u32 height, u32 padding, u32 bufferHeight, u32 const bytesPerRow[3],
                               unsigned long size[4], unsigned long stride[4]);
  static u32 StatPixelOutputSrcConvert(u32 source);
  int StatPixelOutputWidthRatioGet(sDSCChannelInfo* record, u32 source, sDSCStatPixelOutputInfo* info);
  int StatPixelOutputBufferConfigure(sDSCChannelInfo* record, sDSCChannelInfo* target, u32 source);

  // Channel properties, data files and diagnosis.
 public:
  virtual int PropertyWrite(unsigned long channel, u32 number, u32 value);
  virtual int PropertyRead(unsigned long channel, u32 number, u32* result);
  virtual int ProcessDataFile(sDSCChannelInfo* record, uCIspCmd* cmd);
  virtual int PerformDiagnosis(sDSCChannelInfo* record, u32 mode, u32 argument);
  u8 StatisticsFlag7() const { return statisticsFlag7; }
  u8 StatisticsFlag8() const { return statisticsFlag8; }
  u8 MultiBitFlag() const { return multiBitFlag; }
  u8 PropertyFlag() const { return propertyFlag; }

  // Zoom limits, front-end size and multi-camera helpers.
 public:
  void ComputeMaxZoomFactor(unsigned long channel, sMaxZoomFactor* result);
  void GetMaxFESOutputSize(u32& width, u32& height);
  virtual bool UseWideAsStats3AMaster(sDSCChannelInfo* record);
  virtual int SlaveCameraFrameSkippingControl(sDSCChannelInfo* record);
  virtual int GetNumberOfChannelsInSync(unsigned long channel);
  virtual void MasterChannelReset(unsigned long channel);
  u8 MultiCameraSession() const { return multiCameraSession; }
  void SyncGroupSet(unsigned long channel, u8 group) {
    if (channel < kSyncChannels) syncGroupOfEachChannel[channel] = group;
  }
  void SyncGroupMaskSet(u32 group, u32 mask) {
    if (group < kSyncGroups) syncGroupMasks[group] = mask;
  }
  u32 SyncChannelCount() const { return syncChannelCount; }
  CFramevault* FrameHistory() const { return frameHistory; }
  CAlgoControl* ProcessingControl() const { return processingControl; }
  u32 ActiveChannelMask() const { return activeChannelMask; }

  // Suspend and resume.
  CMultiFilter* MotionCaptureObject() const { return motionCapture; }
  CLensController* LensControllerObject() const { return lensController; }
};
