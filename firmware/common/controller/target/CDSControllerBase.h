// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
#pragma once

#include "common/controller/target/CIspCmd.h"
#include "lumo/CObject.h"
// Channel set-up, face detection and the host's outputs and pools.
#include "common/BTRect.h"
#include "common/controller/target/CIspCmdChOutputs.h"
#include "filters/IC/CICQueryRecords.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;
// Channel set-up, face detection and the host's outputs and pools.
class CBufferPoolDynamic;
class CBufferPoolStatic;
class CBEFDProcessorVuno;
class CAlgoControlBEFDProc;
class CImageFlowVuno;
class CICBase;

// The back-end outputs the host configures.
enum eBackEndOutput : u32 {
  BACKEND_OUTPUT_PREVIEW = 0,  // scaler 0
  BACKEND_OUTPUT_SCALER1 = 1,  // the second scaler
  BACKEND_OUTPUT_CAPTURE = 2,  // still capture
  BACKEND_OUTPUT_NONE = 3,     // no pool, no table entry
};

// One back-end output as the host configured it (52 bytes).
struct sDSCOutputEntry {
  u32 x, y;
  u32 width, height;
  u32 paddingRows;
  u8 compression;
  u32 pixelFormat;
  u32 colourRange;
  u32 bytesPerRow[3];
  u32 bufferWidth;
  u32 bufferHeight;
};
static_assert(sizeof(sDSCOutputEntry) == 52, "an output table entry is 52 bytes");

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

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up

  // Channel set-up, teardown, reset and the host pools.
  CBufferPoolDynamic** pools;  // DSC_POOL_SLOTS entries
  CBEFDProcessorVuno* faceDetection;
  CPipe* pipes[DSC_PIPE_COUNT];  // reprocess, offline FD, general process, user agent GPGP, offline FD DCN
  u8 multiCameraMember;
  u8 localRawOn;
  u8 frameSkippingAllowed;
  u32 frameSkipRatio;
  u32 frameDivider;
  u8 recyclingOn;
  u8 recycleEmptyOnly;
  u32 previousConfiguration;
  u32 currentConfiguration;
  sCICConfigurationGet configurationInformation;
  u32 contextSwitchMode;
  u64 largestWidth, largestHeight;
  sBTRect sensorCrop;
  u8 forcedFlowType3Byte;
  u32 flowType;
  u32 sensorModel;
  u32 firstPixel;
  u16 inverseSensorAWBGains[2];
  u16 nativeFocusRange[2];
  u8 aeRunning, aeSuspended, awbRunning;
  u32 secondaryRawMode;
  u8 toneCurveLockByte;
  u8 highFrameRateAutoFocusFlag;
  CBufferPoolStatic* controllerMetadataPool;
  u8 colourCalibrationIdealPresent;
  u16 colourCalibrationIdeal[4];
  u8 colourCalibrationOverrideEnable;
  u16 colourCalibrationOverride[4];
  u16 rawSize[2];
  u8 ltmToneCurveFlag;
  u16 zoomFactors[3];
  u8 zoomPerOutputFlag;
  u16 zoomTwoChannelFactors[2];
  u16 processingSize[2];
  u32 rawSource;
  u32 rawFormat, rawPackType;
  u8 sensorInterfaceCompression, companding;
  u32 sensorKind;
  u16 cameraSwitchOverZoomFactors[2];
  u8 splitPDFlag;
  u32 splitPDSize;
  u16 splitPDAlignment;
  u8 secondaryRawPathOn, secondaryRawPathSecond;
  u16 secondaryRawPathWord;
  u8 hrBufferCount;
  u32 extraBufferCount;  // local streaming buffers beyond the base count
  u8 yccDmaOutCompression;  // the YCC DMA-out compression flag

  // Outputs and host pool descriptions.
  sDSCOutputEntry outputTable[3];
  u8 outputEnableFlags[9];  // [3] output 0, [4] output 1, [8] FES zoom
  u32 frontEndOutputSize[2];
  u8 preScaleShift;

  // Face-detection control.
  u32 faceDetectionState;  // 0 disabled, 1 enabled, 2 started
  u32 faceDetectionParameters[2];
  u32 faceDetectionSize[2];
  u32 faceDetectionMask;  // bit 0 face detection, bit 1 vision raw resize
  u32 faceDetectionSource;  // 1 = the scaler-1 output
  sBTRect faceDetectionRegion;  // 1/1000 of the preview window
  sBTRect regionOfInterest;     // also the face-detection crop
  sBTRect windowRectangles[5];
  sBTRect* previewWindow;
  u16 faceDetectionMapSizes[4];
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
  // Channel set-up, teardown, reset and the host pools.
  static constexpr u64 maxBufferCount = 16;
  static constexpr u64 minBufferCount = 4;
  static constexpr u64 metaDataStrideDivider = 1;
  static constexpr u64 metaDataAlignment = 64;
  static constexpr u64 fdDataStrideDivider = 1;
  static constexpr u64 fdDataAlignment = 64;
  static constexpr u64 rawStrideDivider = 64;
  static constexpr u64 rawAlignment = 64;
  static constexpr u64 outputStrideDivider[3] = {64, 64, 64};
  static constexpr u64 outputAlignment[3] = {64, 64, 64};
  static constexpr u32 controllerMetaDataSize = 10744;  // one sMetaData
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

  // Operations of other parts this one calls.
  virtual int ChannelConfigSelect(unsigned long channel, u32 configuration, bool apply, u32 mode);
  virtual int Set1xZoomFactor(unsigned long channel);
  virtual int InitProcWindowService(unsigned long channel);
  virtual int ProcessBackEndInit();
  virtual int ProcessBackEndDeInit();
  virtual int GetNumberOfChannelsInSync(unsigned long channel);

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
  u8 visionResizeOn;
  CAlgoControlBEFDProc* faceDetectionBackEndControl;

  // Outputs and host pool descriptions.
  int BufferOutputConfigure(sDSCChannelInfo* record, sCIspCmdChOutputConfigSet const* cfg, eBackEndOutput output);
  virtual int BufferPoolConfig(sDSCChannelInfo* record, sCIspCmdChBufferPoolInfoSet* cmd);
  virtual u32 BufferPoolInfoGet(sDSCChannelInfo* record, sCIspCmdChBufferPoolInfoGet* cmd);
  static int OutputBufferInfoGet(sDSCChannelInfo* record, sCIspCmdNorrowBufferInfoSetGet* req);
  // Planes of an output's buffers for a host pixel format: count, sizes, rows.
  static u32 OutputPlaneLayout(u32 format, u32 height, u32 padding, u32 bufferHeight, u32 const bytesPerRow[3],
                               unsigned long size[4], unsigned long stride[4]);
  static u32 StatPixelOutputSrcConvert(u32 source);
  int StatPixelOutputWidthRatioGet(sDSCChannelInfo* record, u32 source, sDSCStatPixelOutputInfo* info);
  int StatPixelOutputBufferConfigure(sDSCChannelInfo* record, sDSCChannelInfo* target, u32 source);
};
