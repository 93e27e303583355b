// The per-channel camera controller "MSC" as the top controller drives it:
// channel records, the channel word expansion, the channel command entry of
// the lowest command layer (support check, no-op ids, installed handlers,
// unknown commands) and the life-cycle operations that the firmware and
// channel state machines call. The generation classes fill the rest.
#pragma once

#include "common/controller/target/CIspCmd.h"
#include "common/BTRect.h"
#include "lumo/CObject.h"
#include "service/CProcWindowService.h"

class CBufferPoolDynamicManager;
struct lumoInterProcMsgBuff;
class CPipe;
class CSystemConfigurator;
class CImageFlow;

// Zoom: rectangles and factors (Q10, 1024 = 1.0x).
struct sCIspRect {
  u32 x, y, width, height;
};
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
// The largest factors of a channel: FES, each BES output in each direction,
// overall, per output and of the FES.
struct sMaxZoomFactor {
  u16 fesHorizontal, fesVertical;
  u16 bes0Horizontal, bes1Horizontal;
  u16 bes0Vertical, bes1Vertical;
  u16 overall, bes0, bes1, fes;
};

// One back-end output as the host configured it.
struct sOutputTableEntry {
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

// One camera channel as the controller keeps it.
struct sDSCChannelInfo {
  u64 channel;
  CObject* imageCapture;    // the channel's image capture, from the image flow
  CObject* awb;             // white-balance filter (support check)
  bool hasFocus;            // the module has a focus actuator (support check)
  u8 started;               // set by the channel start, cleared by its stop
  CPipe* notificationPipe;  // installed at channel set-up
  // Zoom and crops: pending factors, the rectangles last applied and the
  // sizes they derive from.
  u16 zoomFactors[3];  // main output, auxiliary output, YCC
  u8 perOutputZoomFactor;
  u16 twoChannelZoomFactors[2];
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
  sCIspRect bes1xRect[2];
  sCIspRect hostSensorCrop;
  sCIspRect multiOutputRects[2];
  sCIspRect outputWindows[3];
  u16 scalerInputSize[2];
  u16 processingSize[2];
  u8 preScaleShift;
  u8 sbsFlag;
  u8 outputEnableFlags[9];  // [3] output 0, [4] output 1, [8] FES zoom
  sCIspRect sensorCrop;     // the statistics frame
  sBTRect windowRectangles[5];
  sBTRect* previewWindow;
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
  sOutputTableEntry outputTable[3];
  u16 fovDelta[2];                      // multi-camera field of view (Q10)
  u8 rawReprocessSelector;
  // The host's own crops and which of them it has set (BES output 0, BES
  // output 1, YCC DMA, YCC capture).
  sCIspRect hostBesCrop[2];
  u8 cropSetByHost[4];
  sCIspRect yccDmaCrop;
  u16 preScaledCropWidth;
  u32 streamingKind;
  u32 currentConfiguration;
  // Statistics windows and AF windows.
  sCIspRectNormalized afWindows[16];
  u8 afWindowEnables[16];
  sCIspRectNormalized normalizedWindows[8];
  u32 configurationOutputSize[2];
  u8 fullImageLensShading;
  u8 localHistogram;
  u8 localHistogramForce;
  sCIspRectNormalized fpnsWindow;
  u8 fpnsEnable;
  u16 ltmMode;
  u8 statisticsDecimationFlags[2];
  u8 secondaryStatisticsBound;
  u8 afStatisticsFlags[2];  // [0] AF statistics, [1] use secondary statistics for AF
  u16 maxFrameRate;         // 8.8
  u8 rawPixelBits;
  u16 sensorBlackLevel, sensorWhiteLevel;
  u16 afTileBlockWidth, afTileBlockHeight;  // 16, 16
  u16 afTileOrigin[2];                      // thousandths of the zoom window: 50, 50
  u16 afTileSize[2];                        // thousandths: 900, 900
  u8 colourHistogramWindowEnable;
  u8 colourStatisticsComponent6Enable;
  u16 localHistogramSuppression;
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

  // Zoom limits of a channel.
  int ComputeMaxZoomFactor(unsigned long channel, sMaxZoomFactor* result);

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
};
