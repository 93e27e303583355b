// The processing controller of the ISP back end: one task for every camera
// channel. Frames, statistics and 3A results arrive on its inputs, a state
// machine per channel decides when a frame may run, the hardware subclass
// configures the back end for it and sends it to the channel's video or
// still flow, and the frame waits in the sent queue until the flow returns it.
#pragma once

#include <cstddef>

#include "filters/AlgoControl/AlgoControlHostMeta.h"
#include "filters/AlgoControl/AlgoControlLTM.h"
#include "filters/FESTAT/CFEStat.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CFSM.h"
#include "lumo/CFifo.h"
#include "lumo/CMsgQueue.h"
#include "lumo/CMultiFilter.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "drivers/Algorithm/LSC/CLensShading.h"

class CAdaptiveLS2;

class AlgoMisc;
class CBuffer;
struct sMetaData;

class CAlgoControl;
class CBuffer;
class CDistDrv;
class CISPBEIFDrv;
class CISPNHFDDrv;
class CFlowBase;
class CIspEngineClientVuno;
class CLuxAdaptiveController;
struct sLATable;
struct sLATableBias;
class CVisCtrlDrv;

enum eAlgoControlOutput : u32 {
  CALGOCONTROL_OUTPUT_LTM = 0,
  CALGOCONTROL_OUTPUT_FLOW = 1,
  CALGOCONTROL_OUTPUT_DPC_STAT = 2,
  CALGOCONTROL_OUTPUT_FPCAFE = 3,
  CALGOCONTROL_OUTPUT_RGBHIST = 4,
  CALGOCONTROL_OUTPUT_FLOW_STILL = 5,
  CALGOCONTROL_OUTPUT_AE = 6,
  CALGOCONTROL_OUTPUT_AF_STAT0 = 7,
  CALGOCONTROL_OUTPUT_AWB = 9,
  CALGOCONTROL_OUTPUT_LSC = 10,
  CALGOCONTROL_OUTPUT_TME = 11,
  CALGOCONTROL_OUTPUT_GDE = 12,
  CALGOCONTROL_OUTPUT_DPM = 13,
  CALGOCONTROL_OUTPUT_FD_SINK = 14,
  CALGOCONTROL_OUTPUT_FOD = 15,
  CALGOCONTROL_OUTPUT_VISION_RESIZE = 16,
  CALGOCONTROL_OUTPUT_KEY = 17,
};

enum eAlgoControlFlowType : u32 { kAlgoFlowVideo = 0, kAlgoFlowStill = 1, kAlgoFlowOther = 2, kAlgoFlowTypes = 3 };

// Input pins of port 1, by index.
enum eCAlgoControlInputPin : u32 {
  CALGOCONTROL_INPUT_LTM = 0,
  CALGOCONTROL_INPUT_AWB = 1,
  CALGOCONTROL_INPUT_DPC = 2,
  CALGOCONTROL_INPUT_TONECURVE = 3,
  CALGOCONTROL_INPUT_FRAME = 6,
  CALGOCONTROL_INPUT_FD = 7,
  CALGOCONTROL_INPUT_FD_FEEDBACK = 8,
  CALGOCONTROL_INPUT_AUX = 9,
  CALGOCONTROL_INPUT_FOD = 11,
  CALGOCONTROL_INPUT_KEY = 12,
  CALGOCONTROL_INPUT_WAKEUP = 13,
};
// Inputs of port 0: processed frames coming back from the flows.
enum : u32 { CALGOCONTROL_INPUT_VFLOW_DATA = 4, CALGOCONTROL_INPUT_SFLOW_DATA = 5 };

// Inputs a multi-pass frame waits for (dataExp / dataAct bits).
enum : u32 { kAlgoDataLTM = 1, kAlgoDataAWB = 2, kAlgoDataToneCurve = 8 };

enum : u32 { kMultiPassModes = kMultiPassModeCount, kMultiStepModes = kMultiStepModeCount };

// The record that travels with a frame from the frame history: the extra
// bytes of its message, kept in the queue entry.
struct sAlgoControlFrameSide {
  u8 noOrderSync;  // byte 0
  u8 reserved[35];
  u8 syncMask;     // 36: channels of a multi-camera still capture
  u8 kind;         // 37: 2 still, else video
  u8 flags;        // 38: bit 3 multi-band noise reduction on
  u8 reserved2;
};
static_assert(sizeof(sAlgoControlFrameSide) == 40);
enum : u8 { kAlgoKindStill = 2 };

// What goes with a frame the controller has configured (the extra bytes of
// the entry in the sent queue).
struct sAlgoControlProcessedFrame {
  u16 requestId;  // engine client request of the frame: matches the flow's return
  u16 flowRetries;  // failed posts to the flow so far (kept by the controller)
  u32 side[2];      // the first two words of the frame's side record
  u8 hith[24];
  u16 procLow;      // bits 0-3 mpMode, 4-7 passId, 8-11 msMode, 12-15 stepId
  u8 procHigh;      // bit 0 side byte 38 bit 0, bit 1 channel flag, bit 2 !side bit 2, bits 3-5 kind
  u8 statRunFlags;  // bit i = statRun[i + 2]
};
static_assert(sizeof(sAlgoControlProcessedFrame) == 40);

// The extra bytes of a processed frame coming back from a flow: the flow's
// 40-byte notice, whose register-configuration index is the request the
// controller gave the frame.
struct sAlgoControlFlowReturn {
  u32 channel;
  u32 frameNumber;
  u32 requestId;
  u8 dropped;  // frames the flow dropped; non-zero: this one was not processed
  u8 pad0[3];
  u32 mpMode;
  u32 msMode;
  u8 passId;  // the flow's stream index
  u8 stepId;
  u8 pad1[2];
  u32 pad2;
  u64 word19;
};
static_assert(sizeof(sAlgoControlFlowReturn) == 40);

// What lays out a front-end statistics buffer: the sections that the
// statistics header enables and sizes.
struct sAlgoStatsLayoutIn {
  u16 tilesX, tilesY;
  u8 histAOn, histBOn;
  u32 histASize, histBSize;
  u8 hist3On, hist4On, hist5On, hist6On;
  u8 subWindowEnable[8][2];
  u8 wideWindowMask;
  u16 regionEnableMask;  // 16 region statistics
  u16 regionExtMask[3];
  u32 focusWindows;
  u32 width, height, blockWidth, blockHeight;
  u8 localHistOn;
};
struct sAlgoStatsLayout {
  u32 tileOffset, tileSize;
  u32 miscOffset, miscSize;  // miscSize is the DMA size: the sections' sum + 5,248
  u32 focusOffset, focusSize;
  u32 localHistOffset, localHistSize;
  u32 total;
};

// The RGB to YCbCr set of the colour-processing block's output range.
enum eCIspVOutputColorRangeModes : u32 { kColorRangeFull601 = 0, kColorRangeLimited601 = 1, kColorRangeLimited709 = 2 };
struct sCLRProcColorRangeSetting {
  i16 coef[9];  // 1/4096, rows Y, Cb, Cr; columns R, G, B
  u16 zero[3];
  u16 lumaOffset;
  u16 chromaOffset[2];
  u16 clipMin[3];
  u16 clipMax[3];
};

// The settings of an output colour-space conversion besides its matrix:
// input and output offsets, lower and upper clips.
struct sCLRProcCSCSettings {
  i32 inOffset[3];
  i32 outOffset[3];
  i32 lowClip[3];
  u32 highClip[3];
};
static_assert(sizeof(sCLRProcCSCSettings) == 48);

// Channel states and events.
enum eAlgoChState : u32 { kAlgoChStopped = 0, kAlgoChIdle = 1, kAlgoChProcess = 2, kAlgoChHold = 3, kAlgoChWaitResource = 4 };
enum eAlgoChEvent : u32 {
  kAlgoEvStart = 0,
  kAlgoEvStop = 1,
  kAlgoEvProcess = 2,
  kAlgoEvDone = 3,
  kAlgoEvRelease = 4,
  kAlgoEvStartOfPass = 7,
  kAlgoEvStartOfStep = 8,
  kAlgoEvRetry = 9,
  kAlgoEvNoResource = 10,
  kAlgoEvHold = 11,
};

// The block drivers of a channel, in the descriptor's order.
enum eAlgoDriver : u32 {
  kDrvRawProc, kDrvNoiProc, kDrvClrProc, kDrvBESProc, kDrvBEIFProc, kDrvBLC0, kDrvBLC1, kDrvRscl0, kDrvRscl1,
  kDrvLSCAdaptive, kDrvLSC, kDrvFD, kDrvVisStats, kDrvFEStats0, kDrvFEStats1, kDrvWBG, kAlgoDrivers
};

struct sAlgoRect {
  u32 x, y, w, h;
  bool operator==(sAlgoRect const&) const = default;
};

// What a frame's metadata tells the statistics windows.
struct sAlgoWindowFrame {
  u32 frame;
  u64 timeStamp;
  u8 afMode;            // 0, 1 or 2: face-size hysteresis
  u8 faceAfEnable;      // the frame asks for face AF
  u8* hookRequest;      // the frame's face-window hook request byte
  u8 bracketCapture, bracketSecond, bracketEnd;
  float fovRatio[4];
};

// What a master camera shares with its slaves for their reports.
#pragma pack(push, 1)
struct sAlgoMasterShare {
  u16 shared;  // also goes to the host report
  u8 captureFlag;
  u8 exp0, exp1;
  u32 exp2;
  u16 exp3, exp4;
  u32 exp5;
};
#pragma pack(pop)

// The key-point input size of the vision parameters.
struct sAlgoVisionParams {
  u32 keyWidth, keyHeight;
};

// A multi-scale noise-reduction pyramid of up to five levels.
struct sMsMbnrM$ConfigInfo {
  u8 levelOn[5];
  u8 topLevel;
  u16 margin[5];
  u16 marginTop;
  u32 lineStart[6];
  u16 levelH[5];
  u16 levelW[5];
  u16 nextH;
};
struct sFrameCompanionM$ConfigInfo {
  u32 word[2];
};

// The host's tuning of bracketed captures: per bracketing entry the noise,
// focus-pixel, knob and tone settings that replace the use case's.
#pragma pack(push, 1)
struct sCIspBracketingTuningEntry {
  u8 nrStrength[10];
  u8 rnfStrength;
  u8 mbnrMode;  // 2: the noise-reduction hardware off
  u8 pdcRawEn, fpcDataEn;
  u8 knob[2];
  u32 metaWord;
  u8 toneFlag;  // set: the 709 tone curve
  u8 toneType;  // 1 square-root, 2 709
  u8 hrEnable;
  u8 reserved[17];
  u8 kind4Select;   // with kindOverride: the frame history's pass kind 4, else 3
  u8 kindOverride;  // set: the entry decides the bracket frame's pass kind
  u8 reserved2[10];
};
// One layout for processing control and the frame history (which keeps the
// record as bytes): the count first, the entries from byte 8.
struct sCIspBracketingTuningInfo {
  u8 count;  // entries in use, at most 21; the frame history clears it after the last bracket
  u8 present;
  u8 reserved[6];
  sCIspBracketingTuningEntry entry[21];
};
#pragma pack(pop)
static_assert(offsetof(sCIspBracketingTuningInfo, entry) == 8, "the frame history reads the entries from byte 8");
static_assert(offsetof(sCIspBracketingTuningEntry, kind4Select) == 40 &&
              offsetof(sCIspBracketingTuningEntry, kindOverride) == 41, "read by the frame history");
static_assert(sizeof(sCIspBracketingTuningEntry) == 52);
static_assert(sizeof(sCIspBracketingTuningInfo) == 1100);

struct sAlgoControlStatsStream {
  u8 enable;
  u8 decX, decY, decPad;
  u8 decimation, decimationOff;
  u16 fullW, fullH, curW, curH;
  u16 windowCount;
  u16 gains[4];
  u16 lumaWeights[3];
  u16 windowLimit;
  u8 statsDma[kAlgoFlowTypes][7];
  // Statistics windows (full-resolution sensor coordinates unless noted).
  sAlgoRect preCrop;  // width 0: none
  sAlgoRect inCrop;
  u8 fdEnable, fdAfActive, bigFace, faceRequest;
  u16 fdScale;  // 1/4096
  u16 fdAfWin;  // 65535: none
  u32 faceNorm[4];  // thousandths of the output
  sAlgoRect faceAfRect, faceAfDefault;  // output pixels
  float faceDiag;
  u8 roiOverride;
  u64 roiSource;
  struct {
    u8 enable;
    sAlgoRect rect;
  } savedAfWin[16];
  sAlgoRect bracketAfWin[16];  // all zero: window off
  u8 bracketApplied, bracketRestore;
  sAlgoRect faceAwbRect;  // output pixels
  u16 floatAfWin;         // 65535: none
  // The full-resolution windows last asked for: fitted again whenever the
  // decimation or the crop changes. Width or height 0: none.
  sAlgoRect afReq[16];
  sAlgoRect awbReq[8];
  // What the statistics commands last asked for (sensor coordinates) and
  // what the per-frame statistics processing takes from them.
  sBTRect aeAwbWinReq[9];  // AE and AWB windows share the hardware windows
  sBTRect afWinReq[17];
  sBTRect compRegion[16];  // components 1-15
  u16 tileInterval[2];     // vertical, horizontal
  u8 fdEnableChanged, bracketAfApplied;
  sBTRect cropScaleWin;
  u32 cropScaleWord;
  u8 cropScaleChanged;
  u16 zoomWord[2];
  u8 zoomChanged;
  u16 thumbGrid[2];  // columns, rows
  u8 thumbGridChanged;
  sAlgoRect floatAfRect;  // the floating window read back
  u16 lscGrid[2];
  u32 lscGridWords[2];
  u32 sBlcScale[4], sBlcBlack[4], sBlcBlack2[4];
  i16 cscCoef[9], csc2Coef[9];
  // A colour conversion (the first, or the second) landed since the
  // per-frame set-up last took it: that matrix base follows it from the next
  // frame.
  u8 cscCoefPending, csc2CoefPending;
  i16 afHorzCoef[4][4];
  // The 2-D focus filters' taps the host set ([colour space][filter]), kept
  // for every frame's set-up to program; bit 2 * space + filter marks one.
  i16 af2DCoef[2][2][9];
  u8 af2DCoefHost;
  u32 rawOutSrc, rawOutDest;
  u8 colorHistCapture;
  void* colorHistDest;
  sCIOObjectCmd* colorHistCmd;  // the capture's sender, held until the copy
  u16 thumbDownsample[2];
  u16 localHistBlock[2];
  u8 localHistMetaEn;
  sCFEStatFPNSConfig fpnsConfig;
  sBTRect fpnsRegion;
  u8 statsOut[9];
  u8 statDecimation[2], decimationChanged;
  u8 pdpInfo[48];
  u8 rawAvgEn;
};

// The settings of the channel-control, raw, tone and back-end commands that
// no older field of the descriptor holds.
struct sAlgoCmdSettings {
  u8 visResEnable[4];
  sBTRect visResCrop[4];
  u32 visResWidth[4], visResHeight[4];
  u8 visResSizeChanged;
  u8 rawResizeEn, keyEn;
  u16 keyParams[4];  // third, fourth, first, second argument
  u8 focusPixelEn[7];
  u8 rawPdpEn;
  u64 metaRequired[2];  // per metadata use case: bit n = host section n required
  struct {
    u32 mode[6];  // per control type
    u16 wbGain[2][4];
    i16 ccm[9];
    u16 gtc[257];
    u16 ltmGtc[257];
    u8* pLTMData;  // heap table of 9-byte entries
    u32 ltmCapacity;
    u8 ltmEnable;
    u16 ltmCount;
    u8 ltmUpdated;
  } paramManual;
  u8 ctfStopped, ctfStoppedToo, ctfStopPending;
  u8 vioEnable;
  u32 spareWord;  // id 215
  // Property switches: 5122, 5123, 5124, 5132, 5134, 5135, 5140, 5155.
  u8 propSwitch[8];
  u32 prop2050, prop2059;
  // Raw commands.
  u8 rnfKnobGainAdaptEn;
  u8 hrEn[3];
  u8 rnfWidthShift;
  u8 msMbnrSwitch[3];
  // Noise, tone and colour commands.
  u8 noiFlags, tfConfigBool, bypassTF;
  u32 tfConfig, tfRestartCount;
  u8 tnrAvgEn;
  u32 tnrAvgMode, tnrAvgCount, tnrAvgFrames;
  u8 ctfPixFmt;
  float ctfParams[16];
  u8 ctfParamsSet;
  u8 lceKnob[3];
  u8 cnfKnob;  // the chroma-filter knob in effect at the last frame
  u8 laSuspended[5];  // per lux table; table 4's holds the chroma-filter knob
  u16 hithSel[6], hithCount, hithDownsample[2], hithSel2[2];
  u32 hithRect[2][4];
  u32 localHistWord;
  u32 hithLayout[5];
  i32 ltmGrid[2];
  u16 ltmGridSize[2];
  u32 ltmProcMode;
  u8 ltmMetaEn;
  // Back-end commands.
  u8 scalerSharpness, interleave;
  u8 tileGDC[4];
  float gdcStrength[2];
  u8 gdcStrengthSet;
  u32 auxSclCascade;
  u8 yuvReplayChanged;
  u32 maxInputTileLines;
  u16 vioSize[2];  // an explicit VIO size (both non-zero)
  // The commands whose acknowledgement waits: re-processing (0) and an
  // output change (1), each released by its own record.
  sCIOObjectCmd* deferred[2];
};

// The LTM state, and the image-size state under it, come first
// (AlgoControlLTM.h, AlgoControlImageSize.h).
struct sAlgoControlChDescr : sAlgoControlLTMChState {
  CAlgoControl* owner;
  CFlowBase* videoFlow;
  CFlowBase* stillFlow;
  u8 videoFlowRunning, stillFlowRunning;
  u64 channel;
  void* fsm;
  CMsgQueue* inQueue;
  CMsgQueue* sentQueue;
  CMsgQueue* stillQueue;
  sEntry* curEntry;
  sEntry* stillPassEntry;
  sEntry* videoPassEntry;
  u8 mpActive, msActive, stillActive, prevStill;
  CObject* drivers[kAlgoDrivers];
  CLuxAdaptiveController* luxCtrl;
  CVisCtrlDrv* visCtrl;
  u8* statHdr[2];
  sAlgoControlStatsStream stats[3];
  u16* toneWork;
  u16* ctfTable;
  u8* setupScratch;
  u8* dpcTable[2];
  u32 dpcTableSize[2];
  u32 dpcTableParam[2];
  struct {
    u32 mpMode;
    u16 passId;
    i32 frame, frame2;
    u32 dataExp, dataAct;
    void* request;
    i32 requestIndex;
    u8 going, awbCopied;
  } mpInfo;
  struct {
    u32 msMode, stepId;
    i32 frame;
    u8 going;
  } msInfo;
  u8 stepGate, stepCredit;
  void* resource;
  i32 resourceIndex;
  u8 awbCopy[912];
  u8 msEnabled, msMaster;
  u8 started;
  u64 stillReq, bufRecvd, frameDropped;
  u32 sentVideo, sentStill;
  u8 orderSync;
  u32 camProcMode;
  u8 dmaEnable[kAlgoFlowTypes][42 + 7];
  // Intake.
  CMsgQueue* flowRetryQueue;  // configured frames the flow's pipe had no room for
  CBuffer* ltmBuf[2];         // older, newer
  CBuffer* ltmNext;
  CBuffer* ltmForStill;
  CBuffer* passLtm;
  CBuffer* toneBuf;
  CBuffer* dpcBuf;
  CBuffer* auxBuf;
  CBuffer* fdSide[2];
  CBuffer* setupBufs[3];
  u8 newLtm, toneUpdated, toneFrozen, bUseLtmRgbGTC, noiConfig, awbFrame2Only, awbPinning;
  u16 toneCurveId;
  u32 toneWords[2];
  i32 toneFrame;
  u8 fdExtra[16];
  u32 faceCount;
  u8 fdFeedback[544];
  u8 fdFeedbackNew;  // a feedback record came: the face set-up applies its PRE part
  // The face-detection front end as the face set-up leaves it (the channel's
  // switch is the hardware share's fdEn): the picture, its half-scale, the
  // map sizes, the feedback generation adopted and what the detector's
  // feedback asks for (generation, work width and height), the picture
  // format, and the frame's map layout with the maps' flags.
  u8 fdHalfScale;
  // As the host's face-detection commands set them: the channel's enable
  // (the hardware share's fdEn follows it), the crop region with its target
  // count (the half-scale flag above is its sixth argument) and the
  // back-end interface's input selection next to the pixel format.
  u8 fdEnable;
  sBTRect fdCropRect;
  u16 fdTargetCount;
  u32 fdInputSelect;
  u16 fdSrcWidth, fdSrcHeight;
  u16 fdMapCount;
  u16 fdPreWidth, fdPreHeight, fdTmeWidth, fdTmeHeight;
  u32 fdMapSize;
  u16 fdRequested[3];
  u32 fdPixelFormat;
  u8 fdApplied;
  u8 fdMapFlags[7];
  u32 fdMapOffsets[7], fdMapSizes[7];
  u16 fdMapLayout[7];
  u16 keyParams[1 + 25 + 25 + 4];
  // The keypoint configuration's whole id (keyParams[0] keeps its low half)
  // and whether one came since the detector was last programmed.
  u32 keyConfigId;
  u8 keyConfigNew;
  u8 fodNew;
  u32 slaveProcMode;     // slave camera processing mode in force for the frame
  u32 slaveCamProcMode;  // as the host configured it
  u8 still;  // the channel has a still flow
  u8 hrEnable[2];
  u8 nrHwEnable[3];
  u8 tdcEnable[2];
  u8 auxPyr[3];        // auxiliary scaler pyramid: on, and two settings
  u8 auxPyramid[16];   // its block (holds auxPyr [1] and [2] too)
  u8 auxPyramidFollow;  // a slave follows its master's pyramid
  u8 slot22Use;
  u8 roleChanged;
  u16 blendRamp, blendStep;  // multi-camera blend, 0 to 1024
  u32 blendStart;
  u8 vioReplay;
  u8 outChangeWait;
  u32 outputChangeFrame;
  u32 procKind;
  u8 statRun[8];
  u8 channelFrameFlag;
  CBuffer* ltmInUse;  // the LTM result the channel processing used for the frame
  // Latched per frame (dualRsclActive, sbsEn and noiFlags are the image-size
  // state's, which this descriptor derives from).
  u8 sbsFlag, pyramidFlag, tdcFlag, flashAwbLock, sqrtToneCurve;
  u32 slaveProcWord;
  u8 slaveProcChanged;
  u32 procCrop[4];
  u32 totalGain, ispGain, pedestalScale;
  float fsclScale;
  u16 fsclIn[2], fsclOut[2];
  u8 fsclOn;
  u16 blackLevel0, zeroBias;
  // The raw-domain commands' settings: the black level of each colour
  // channel (16-bit scale, both offsets) with its range-restoring gain, and
  // the front scaler's crop and output size (width | height << 16; the flag
  // is set by the output-size command).
  u16 blackLevel[4], blackLevel2[4];
  u32 blcGain[4];
  u8 blcConfigured;
  sBTRect fsclCrop;
  u32 fsclOutSize;
  u8 fsclOutSizeChanged;
  u8 pdcRawEn[2], fpcDataEn[2], latchedPdcRaw, latchedFpc;
  u8 dualRsclEn2;
  u32 statsBufSize[2];
  u32 hithSize[3], hithOffset[3];
  i32 lastSentTag[2];
  u64 flowDropped, refused;
  u8 ctfRunning, ctfFlushPending;  // the video flow's temporal filter

  // Per-frame set-up: what the frame's metadata gave for the later set-ups
  // and the host report.
  u32 rawFormat, rawFormatLow, rawFormatHigh;
  u8 rawFormatBit;
  u32 rawFormatWordCopy;
  u32 setupFrame;
  u16 frameW, frameH;
  float fovRatioCopy[4];
  sAlgoRect sensorCropSetup, feCropSetup, procCropSetup;
  u8 fullRefreshA, fullRefreshB, slaveRefreshNow;  // periodic full refreshes of a slave
  u64 fullRefreshStampA, fullRefreshStampB;
  u8 temporalHint;
  sAlgoMasterShare shareCopy;
  u32 captureFrame;
  u8 captureFrameFlag;
  u8 flowRestart;             // the video flow is set up again before the frame
  u8 besChanged, yccChanged;  // an output's size or enable changed since
  // The back-end scaler outputs as the output commands leave them (the size
  // and enable are the image-size state's outW, outH, ..., En).
  u32 besFormat[3], besPack[3];
  u8 besFormatBool[3], besFormatGiven[3];
  sBTRect besScalerCrop[4], zoom1xCrop[3];
  u8 besBothEn, besPendingEn[3];
  u32 besEnFrame[3];
  // Output and depth settings of the command set that the set-up reads.
  u8 yccEn, besEn[3];
  u8 gdeEnPreview, gdeEnStill, dpmEn;
  u8 ctfManual;               // the temporal filter's motion breakpoints from the host
  float ctfManualTable[16];   // gain axis and values (5, 5), motion axis and values (3, 3)
  // Noise and tone settings per use case (video, still, third), and what
  // the start of frame latched of them.
  u8 nrStrength[3][10], rnfStrength[3], knob[3][2];
  u8 sqrtToneCurveEn;
  u32 bracketMetaWord;  // the channel word a bracketing entry may replace
  sCIspBracketingTuningInfo bracketing;
  struct {
    u8 nrStrength[10], rnfStrength, mbnrHwEn, knob[2], toneMode;
    u32 metaWord;
  } latched;
  u32 luxNoiseKnob;           // the lux-adapted noise knob of the frame

  u16 rnfRadiusScale;
  u16 rnfRadialGains[257];
  // Lens shading of the raw-processing commands: the caller's calibrations
  // (referenced, kept alive by the caller), the readout and the mode.
  sCIspCmdNorrowChLSCConfigure const* lsFullParams;
  sCIspCmdNorrowChFlashLSCConfigure const* lsFlashParams;
  u8 lsFlashPresent;
  sLSParamsCropped lsCroppedParams;
  u8 lsCroppedPresent;
  u32 lsMode;
  u8 lsAdaptive;  // lsMode is 1
  // Noise settings of the command set (the raw-noise and noise commands).
  u8 rnfEn, rnfKnob, rnfKnobApplied;
  // Defect correction on, and the raw noise filter's gain-to-knob table.
  u8 dpcEn;
  u16 rnfKnobGainAdaptCount;  // at most 8
  u16 rnfKnobGainAdaptGains[8];
  u8 rnfKnobGainAdaptKnobs[8];
  u8 shKnob[3];     // per sharpening use case
  u8 nfKnob;
  u8 cnfEn[2];      // video, still
  u8 awbSuspended;  // white-balance updates suspended by the host
  u8 mbnrHwEn[3];   // per use case: mode != 2
  u8 mbnrChanged;   // the MBNR records (hostMeta.mbnrState) changed since the set-up took them
  u16 wbGainManual[4];
  i16 ccmManual[9];
  u16 gammaTable[257];
  // The focus-pixel sensor description (the PDAF layout's).
  enum : u32 { kPDAFSensorBytes = 48 };
  u8 pdafSensor[kPDAFSensorBytes];
  sAlgoHostMetaChState hostMeta;
  // The colour-processing (YCC) output as its commands leave it: format and
  // compression, the crop of each flow type, the requested switch-on and
  // the frame token it waits for; the chroma sample offsets of each
  // back-end output.
  u32 clrOutFormat;
  u8 bCmp;
  sBTRect clrCrop[3];
  u8 yccReq;
  u32 yccValue;
  u8 chromaOffset[3][2];
  sAlgoCmdSettings ctl;
};

// One statistics command being served (the handlers' own).
struct sAlgoStatCall;

class CAlgoControl;

// A row of the processing controller's command routing: the ids `id` to
// `last` go to one handler, on a channel the controller has.
struct sAlgoProcCmd {
  enum Refusal : u8 {
    kUnmarked,            // a refusal is only logged
    kBadChannel,          // a channel out of range marks the refusal byte (the handler marks its own)
    kBadChannelOrFailed,  // and so does the handler's failure
  };
  enum : u8 { kNoLimit = 0xFF };
  u16 id, last;
  Refusal refusal;
  int (CAlgoControl::*handler)(unsigned long id, unsigned long channel, unsigned long size, void* args);
  // Null, or the ids of the range that have a handler (the others are unknown).
  bool (*holds)(unsigned long id);
  // Bytes of the command's own arguments from byte 16 (the proxy's; a
  // shorter block is refused); 0 where the handler checks its own.
  u8 argBytes = 0;
  // An index argument at byte 16 + limitAt, limitBytes wide (1, 2 or 4),
  // accepted up to limitMax; a larger one is refused before the handler runs.
  u8 limitAt = kNoLimit, limitBytes = 0;
  u16 limitMax = 0;
  // The command names no channel (its block's first word is its own).
  bool noChannel = false;
};

// A row of the statistics command table: the commands that place the
// windows and regions of a channel's statistics unit and configure it.
struct sAlgoStatCmd {
  u16 id;
  u16 argBytes;      // bytes of the argument block the handler reads or writes, from its start
  bool needsDriver;  // refused when the unit has no statistics driver or header
  int (*handler)(sAlgoStatCall& call);
};

class CAlgoControl : public CMultiFilter {
 public:
  // The statistics command table, in id order; null for an id it does not hold.
  static sAlgoStatCmd const* StatCmdGet(unsigned long id);
  // The routing row of a processing-control id; null for an id with no handler.
  static sAlgoProcCmd const* ProcCmdGet(unsigned long id);
  // Declares which metadata a use case requires (command 203).
  int SetMetaDataRequired(unsigned long channel, u32 fields, bool enable, u32 useCase);
  int GDEEnable(unsigned long channel, bool first, bool second);
  int LTMMetaDataConfig(unsigned long channel, bool on);
  int VisionResCropSet(unsigned long channel, sBTRect const& rect, u32 output);
  int VisionResSizeSet(unsigned long channel, u16 width, u16 height, u32 output);
  int KeyPointConfigSet(unsigned long channel, u16 a, u16 b, u16 c, u16 d);
  int KeyPointEnableSet(unsigned long channel, bool on);
  int KeyPointConfigGet(unsigned long channel, u16* a, u16* b, u16* c, u16* d);
  int KeyPointEnableGet(unsigned long channel, u8* on);
  enum : u32 { kInputsPerPort = 14, kInputPorts = 2, kOutputsPerPort = 18, kPoolsPerChannel = 5 };
  enum : u32 { kStatHeaderBytes = 1112, kLTMAuxBytes = 35328, kWarperBytes = 1728, kWarperBuffers = 20 };
  enum : unsigned long { kStackArgument = 10240 };

  CAlgoControl(char const* name, CObject* parent, int priority, unsigned long queueDepth, unsigned long channels);
  ~CAlgoControl() override;

  using CObject::Info;
  int Info() const override;

  int Started() override { return 0; }
  int Stopped() override { return 0; }
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int SignalProcessor(long semaphore) override;

  // Inputs numbered port-major: (port x channels + channel) x 14 + index.
  unsigned long IndexCompose(unsigned long channel, unsigned long port, unsigned long index) override;
  unsigned long IndexChannel(unsigned long pin) override;
  unsigned long IndexPort(unsigned long pin) override;

  // Port-0 inputs at once; the port-1 inputs through the task.
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, int timeout);

  // Requests of the camera controller's reprocessing, property, replay and
  // tone-curve commands, posted to the controller's task: 0, or -1 when it
  // refused them (a channel out of range).
  virtual int ReProcessingGo(unsigned long channel);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  virtual int YUVReplayEnable(unsigned long channel, bool on);
  // The auxiliary scaler pyramid (on, second step, levels) and the tile
  // distortion correction switches, likewise.
  virtual int AuxSclPyrConfig(unsigned long channel, bool on, bool secondStep, u32 levels);
  virtual int TileGDCEnable(unsigned long channel, bool on, bool second, bool third, bool fourth);
  virtual int LTMRGBToneCurveEnable(unsigned long channel, bool on);
  u8 IsChannelStarted(unsigned long channel) const { return mpChDescr[channel].started; }

  // Sizes of every back-end stage for a frame: written into the descriptor
  // and programmed into the block drivers' region and size registers.
  virtual void ImageSizeSetup(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata,
                              sFrameExtraInfo const* extra);
  // Amends a frame's host metadata record with what the back end did to it.
  virtual void UpdateHostMetaData(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata,
                                  sFrameExtraInfo const* extra);
  // Appends one camera's summary to a multi-camera group's record.
  virtual void FillSlaveMetaData(CBuffer* group, CBuffer* own, sFrameExtraInfo const* extra, unsigned long channel);
  virtual void CopySidebandToHostMetadata(void*, u32) {}
  // The host's required-section mask for the frame's kind (0 video, 1 still).
  virtual u64 HostMetaRequired(unsigned long, u32) const { return 0; }
  void HostMetaLtmCurves(unsigned long channel, CBuffer* host, sHostMetaColour* s8, sHostMetaSection4* s4, bool still);
  // The frame's histogram layout into a processed frame's 24-byte record.
  virtual void FillHITHInfo(unsigned long channel, u8* record);

  // A slave camera's LTM geometry from its master's.
  virtual void ComputeSlavePreviewLTMSizeGridInfo(unsigned long master, unsigned long slave, void* metadata);
  virtual void ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave, void* metadata,
                                                sAlgoRegion* region, u16* blockW, u16* blockH, i32* startX,
                                                i32* startY);
  // The hardware subclass's adjustments of the LTM geometry (none here).
  virtual void AdjustMasterStillLTMSizeAndGrid(unsigned long, void*, sAlgoRegion*) {}
  virtual void AdjustSlavePreviewLTMSizeAndGrid(unsigned long, void*) {}

  // The hardware subclass's share.
  virtual int ChannelInit(unsigned long channel) = 0;
  virtual int CreateHWDriver(unsigned long channel) = 0;
  virtual int ReturnIspClientReq(unsigned long channel, i32 index) = 0;
  virtual int StatsBuffFree(unsigned long channel, sEntry* entry) = 0;

  // Whether the head frame of a channel may start now; latches its settings.
  virtual int StartOfFrameInit(unsigned long channel, void* metadata, bool still);
  void TuningParamsUpdate(unsigned long channel, void* metadata);

  // Statistics buffer layouts and the colour and tone helpers.
  static u32 UpdateMiscStatDMASize(sAlgoStatsLayoutIn const& in);
  static sAlgoStatsLayout StatsLayout(sAlgoStatsLayoutIn const& in);
  // The one statistics header fill of a stream (0 or 1): its front-end
  // statistics driver fills the header, the shared buffer directory lays
  // it out, and the total is the stream's buffer size; -1 without the
  // header or the driver.
  virtual int StatHdrBufferFill(unsigned long channel, u8 stream);
  void GetHITHStatSize(sAlgoControlChDescr* d, u32* sizes);
  static void MapColorRange(u32 mode, sCLRProcColorRangeSetting* out);
  static void MatchToneCurveForExposure(u16 const* in, u16* out, u16* work, u32 count, u32 ratio);

  // Statistics windows of a stream (0 or 1) of a channel.
  void AdjustWindowForPreISPCrop(unsigned long channel, u32 stream, sAlgoRect const& in, sAlgoRect* out);
  int GetAdjustedPreISPCropInput(unsigned long channel, u32 stream, u32* x, u32* y, u32* w, u32* h);
  void ConfigAFWindow(unsigned long channel, u32 stream, u32 window, sAlgoRect const& rect);
  void ConfigAFWindow4FD(unsigned long channel, u32 stream, sAlgoWindowFrame const& frame);
  void UpdateAFFD(sAlgoWindowFrame const& frame, unsigned long channel, u32 stream);
  void ConfigAF4Floating(unsigned long channel, u32 stream, sAlgoRect const& rect);
  void ConfigAFWindow4BracketCapture(unsigned long channel, u32 stream, sAlgoWindowFrame const& frame);
  void RestoreAFStatWindows(unsigned long channel, u32 stream);
  void ConfigAWBWindow(unsigned long channel, u32 stream, u32 window, sAlgoRect const& rect);
  void ConfigAWBWindow4FD(unsigned long channel, u32 stream);
  void ProcessAWBFDInput(unsigned long channel, u32 stream, sAlgoWindowFrame const& frame);
  virtual void AFWindowHook(unsigned long, u32, sAlgoRect const&) {}
  virtual void AFRegionHook(unsigned long, u32, sAlgoRect const&) {}

  // The per-frame set-up of a frame before any block is configured (the
  // host-metadata buffer may be null), and its small computations.
  virtual void MiscSetup(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata, void* extra);
  virtual void MakeMotiontable(u16* table, u32 channelWord, void* metadata, float strength, void* result);
  static void MakeAverageMotiontable(u16* table, u32 count, u32 n);
  virtual u32 GetKeySubsampleFactor(sAlgoRect const& rect, sAlgoVisionParams const& vision);
  static int GenerateLuxAdaptiveParams(sAlgoControlChDescr* d, void* metadata);
  virtual u32 ComputeMsMbnrM$Config(u32 width, u32 height, bool edge, bool extraA, bool extraB,
                                    sMsMbnrM$ConfigInfo* info, u32 reserved, u32 levelLimit);
  virtual void ComputerFrameCmpnM$Config(u32 first, u32 size, sFrameCompanionM$ConfigInfo* info, u32 group,
                                         u32 shift, u32 last);
  static bool GetOuputScaler(u32 output) { return output == 1; }
  static int CompareAddr2(void const* a, void const* b);

  // A master camera's face result as the slave camera sees it: the faces in
  // the slave's output, into the controller's face table, the region
  // service and, when given, the slave's result buffer.
  // True when the slave's buffer was filled.
  bool GenerateSlaveFDResult(unsigned long master, unsigned long slave, CBuffer* masterResult, CBuffer* slaveResult,
                             void const* extra, u32 summary[4]);
  enum : u32 { kSlaveFacesMax = 11, kFDFacesAt = 100, kFDFaceBytes = 104 };
  struct {
    u8 faces[kSlaveFacesMax][kFDFaceBytes];
    i32 largest;
    u32 count, frame, outW, outH;
  } mSlaveFaces = {};
  // Whether a frame generates the pyramid: decimation slot 25 or 23 runs on
  // it, or slot 22 with the channel's pyramid on slot 22.
  virtual bool OkToGeneratePyramid(sAlgoControlChDescr* d, sMetaData* meta);
  virtual bool PyramidStepNeeded(sAlgoControlChDescr*, sMetaData*) { return false; }

  // Intake.
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  virtual int FODDataProcess(unsigned long channel, void* data);
  int ProcInputFrame(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize, void* extra);
  int ProcInputStat(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize, void* extra);
  void MultiPassUpdateData(sAlgoControlChDescr* d, u32 pin, CBuffer** buffers);
  void BuffRefFree(sEntry* entry) { FreeEntry(entry); }

  // Passes and steps.
  virtual void SetMultiPassDataDependency();
  void MultiPassInfoInit(sAlgoControlChDescr* d, u32 mode, i32 frame, bool pass0, bool reflow, i32 frame2);
  void MultiStepInfoInit(sAlgoControlChDescr* d, u32 mode, i32 frame, bool step0);
  virtual void ChannelProcessInit(unsigned long channel, sEntry* entry);
  virtual void ChannelMultiPassProcessInit(unsigned long channel, sEntry* entry);
  virtual int ChannelMultiPassProcess(unsigned long channel, sEntry* entry);
  // Output toward the flows: 0 sent, 1 waiting for room in the flow's pipe,
  // -1 refused (the frame's buffers and engine request are given back).
  virtual int OutputBufferToFlow(unsigned long channel, sEntry* entry);
  virtual int SendFrameBufferToFlow(unsigned long channel, sEntry* entry);
  virtual int SendFrameBufferToStillFlow(unsigned long channel, sEntry* entry);
  void FlushSentQueue(unsigned long channel);
  // Posts the frames that waited for room in a flow's pipe, oldest first.
  void FlowRetry(unsigned long channel);
  long FlowAckSemaphore() const { return mpFlowAckSem; }
  int ChState(unsigned long channel) const;

  // The hardware subclass's per-frame share; not built in the core.
  virtual int GetResource(unsigned long channel);
  virtual int ChannelProcess(unsigned long channel, sEntry* entry);
  virtual int ChannelMultiStepProcess(unsigned long channel, sEntry* entry);
  virtual int SendReqToFlow(unsigned long channel);
  virtual int SendReqToStillFlow(unsigned long channel);
  virtual int ChannelStatProcess(unsigned long channel, sEntry* entry, CBuffer** buffers, unsigned long count);
  virtual int ChannelStatStillProcess(unsigned long channel, sEntry* entry, CBuffer** buffers, unsigned long count);
  virtual int FillHITHInfo(unsigned long channel, sEntry* entry, sAlgoControlProcessedFrame* record);
  virtual void ISPPowerControl();
  virtual void FrameMetaDataHook(unsigned long, void*) {}
  virtual void StartOfFrameHook(unsigned long, void*) {}
  virtual void ProcessedFrameHook(unsigned long, sEntry*) {}
  // Per-frame set-ups of the core on a configured frame's entry (metadata in
  // buffer 1, host metadata in buffer 2, the side record as its extra
  // bytes): -1 for an entry without a metadata record.
  virtual int ImageSizeSetup(unsigned long channel, sEntry* entry);
  virtual int MiscSetup(unsigned long channel, sEntry* entry);
  virtual int UpdateHostMetaData(unsigned long channel, sEntry* entry);

  virtual void ParamReset(unsigned long channel);
  void StatsParamReset(unsigned long channel);
  void ResetDecimationSetting(unsigned long channel, u32 stream);
  virtual void StreamStopParamReset(unsigned long channel);
  virtual void ResetDMAEnableState(unsigned long channel, u32 flowType);

  // What DownstreamInit answers when the heap had no room for a channel's
  // drivers (its other failures answer -1).
  static constexpr int kDriversNoMemory = -12;
  // Operations of the command set, not built: they answer -1.
  virtual int DownstreamInit(unsigned long channel, CObject* videoFlow, CObject* stillFlow, CIspEngineClientVuno* client);
  int Reset(unsigned long channel);
  int FDSuspend(bool on);
  // Statistics unit commands (ids 103-176, 194, 195) of a channel's
  // statistics unit 0 or 1: each proxy takes the arguments of the statistics
  // filter's operation of the same kind and posts them to the controller's
  // task. -1 when the handler refused the command (a unit, window, component
  // or colour channel out of range, a missing table or driver): logged there,
  // nothing changed.
  int AEWindowSet(unsigned long channel, u8 unit, i32 window, sBTRect const* r, bool deferred);
  int AEWindowGet(unsigned long channel, u8 unit, i32 window, sBTRect* r);
  int AEWindowEnable(unsigned long channel, u8 unit, i32 window, u32 enable, bool deferred);
  int AEPixelThresholdSet(unsigned long channel, u8 unit, u32 a, u32 b, bool deferred = true);
  int AFWindowSet(unsigned long channel, u8 unit, i32 window, sBTRect const* r, bool deferred);
  int AFWindowGet(unsigned long channel, u8 unit, i32 window, sBTRect* r);
  int AFWindowEnable(unsigned long channel, u8 unit, i32 window, u32 enable, bool deferred);
  int AFWindowsSet(unsigned long channel, u8 unit, sCFEStatAFWindowsSet const* windows, bool deferred);
  int AFPixelThresholdSet(unsigned long channel, u8 unit, u32 a, u32 b, bool deferred = true);
  int AWBWindowSet(unsigned long channel, u8 unit, i32 window, sBTRect const* r, bool deferred);
  int AWBWindowGet(unsigned long channel, u8 unit, i32 window, sBTRect* r);
  int AWBWindowEnable(unsigned long channel, u8 unit, i32 window, u32 enable, bool deferred);
  int StatDPRConfig(unsigned long channel, u8 unit, u32 colour, u32 threshold, u32 limit, bool deferred);
  int StatComponentEnable(unsigned long channel, u8 unit, u32 component, u32 enable, bool deferred);
  int StatComponentRegionSet(unsigned long channel, u8 unit, u32 component, sBTRect const* r, bool deferred);
  int StatComponentRegionGet(unsigned long channel, u8 unit, u32 component, sBTRect* r);
  int AWBAEPixelFilterSel(unsigned long channel, u8 unit, u32 index, sCFEStatPixelFilterSelect const* sel,
                          bool deferred);
  int StatTilePixelFilterSel(unsigned long channel, u8 unit, sCFEStatPixelFilterSelect const* sel, bool deferred);
  int StatTileIntervalSet(unsigned long channel, u8 unit, u16 horizontal, u16 vertical, bool deferred);
  int StatConfigGet(unsigned long channel, u8 unit, sCFEStatConfig* config);
  int StatLSCConfig(unsigned long channel, u8 unit, sCLSCConfig const* config, bool deferred);
  int PixelFilterConfig(unsigned long channel, u8 unit, sCFEStatPixelFilterConfig const* config);
  int StatBLCConfig(unsigned long channel, u8 unit, u32 colour, u32 gain, u32 black, u32 black2, u32 clipLow,
                    u32 clipHigh, u32 white, u32 bitDepth);
  int StatIBLCConfig(unsigned long channel, u8 unit, u32 colour, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow,
                     u32 clipHigh);
  int StatAFIBLCConfig(unsigned long channel, u8 unit, u32 colour, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow,
                       u32 clipHigh);
  int StatCSCConfigSet(unsigned long channel, u8 unit, sFEStatCSCConfig const* config);
  int StatCSCConfigGet(unsigned long channel, u8 unit, sFEStatCSCConfig* config);
  int StatCSC2ConfigSet(unsigned long channel, u8 unit, sFEStatCSC2Config const* config);
  int StatCSC2ConfigGet(unsigned long channel, u8 unit, sFEStatCSC2Config* config);
  int StatColorHistConfigSet(unsigned long channel, u8 unit, sFEStatColorHistConfig const* config);
  int StatColorHistConfigGet(unsigned long channel, u8 unit, sFEStatColorHistConfig* config);
  int StatCSCGammaSet(unsigned long channel, u8 unit, u16 const* table, u16 count);
  int StatHist0ConfigSet(unsigned long channel, u8 unit, sCFEStatHist0Config const* config);
  int StatHist0ConfigGet(unsigned long channel, u8 unit, sCFEStatHist0Config* config);
  int StatHist1ConfigSet(unsigned long channel, u8 unit, sCFEStatHist1Config const* config);
  int StatHist1ConfigGet(unsigned long channel, u8 unit, sCFEStatHist1Config* config);
  int StatPixelOutputConfig(unsigned long channel, u8 unit, u32 destination, u32 source);
  int StatInputSizeConfig(unsigned long channel, u8 unit, u32 width, u32 height);
  int StatColorHistCapture(unsigned long channel, u8 unit, void* area);
  int AF4FDWindowSet(unsigned long channel, u8 unit, u16 index, u16 scale, bool deferred);
  int AF4FDEnableSet(unsigned long channel, u8 unit, u8 on, bool deferred);
  int AFFloatingWindowSet(unsigned long channel, u8 unit, u16 mask, bool deferred);
  int StatCropScaleWindowSet(unsigned long channel, u8 unit, u16 first, u16 second, sBTRect const* r, bool deferred);
  int AF2DFilterCoefSet(unsigned long channel, u8 unit, u32 space, u16 index, i16 const c[9]);
  int AF2DFilterCoefGet(unsigned long channel, u8 unit, u32 space, u16 index, i16 c[9]);
  int AFHorzFiltCoefSet(unsigned long channel, u8 unit, i16 const c[16]);
  int AFHorzFiltEnableSet(unsigned long channel, u8 unit, u8 const on[4]);
  int AFHorzFiltSumModeSet(unsigned long channel, u8 unit, u16 mode, u8 const on[4]);
  int AFHorzFiltThdSet(unsigned long channel, u8 unit, u16 const t[4]);
  int StatThumbnailConfigSet(unsigned long channel, u8 unit, sCFEStatThumbnailConfig const* config, bool deferred);
  int StatThumbnailDownsampleSet(unsigned long channel, u8 unit, u16 x, u16 y, bool deferred);
  int StatLocalhistConfigSet(unsigned long channel, u8 unit, sCFEStatLocalhistConfig const* config, bool deferred);
  int AFWindow4BracketCaptureSet(unsigned long channel, u8 unit, i32 window, sBTRect const* r, bool deferred);
  int AFWindow4BracketCaptureConfigured(unsigned long channel, u8 unit, bool deferred);
  int FPNSConfigSet(unsigned long channel, u8 unit, sCFEStatFPNSConfig const* config, bool deferred);
  int FPNSSizeSet(unsigned long channel, u8 unit, sBTRect const* r, sCFEStatFPNSSize const* sizes, bool deferred);
  int StatLocalHistMetaDataEnable(unsigned long channel, u8 unit, u8 on);
  int StatSlinMemSet(unsigned long channel, u8 unit, u32* table, u16 first, u16 second);
  int OutputStatsConfig(unsigned long channel, u8 unit, sCFEStatsOutConfig const* config);
  int StatDecimationConfig(unsigned long channel, u8 unit, u8 x, u8 y);
  int StatDecimationClipPreserveSet(unsigned long channel, u8 unit, u8 on);
  int AFBayerYSumModeSet(unsigned long channel, u8 unit, u16 mask, u8 mode, u8 second);
  int AFSumEnableSet(unsigned long channel, u8 unit, u8 on);
  int AFSum2EnableSet(unsigned long channel, u8 unit, u8 on);
  int AFCountValidPixEnableSet(unsigned long channel, u8 unit, u8 on);
  int AFCamYSumModeSet(unsigned long channel, u8 unit, u16 mask, u8 mode, u8 second);
  int AFCamYOutputFunctionSet(unsigned long channel, u8 unit, u8 const f[4]);
  int AFBayerYOutputFunctionSet(unsigned long channel, u8 unit, u8 const f[6]);
  int StatPDPInfoSet(unsigned long channel, u8 unit, PDAF::Sensor const* sensor);
  int StatEnable(unsigned long channel, u32 unit, bool on);
  // The rectangles are the input, tiles, focus area, histogram and thumbnail
  // (x, y, width, height); ab the zoom word, cd the tile intervals
  // (horizontal, vertical), ef the thumbnail grid (columns, rows).
  int StatZoomUpdate(unsigned long channel, u8 unit, u16 const ab[2], u16 const cd[2], u16 const rects[5][4],
                     u16 const ef[2], bool deferred);
  int RawAvgModeEnable(unsigned long channel, u8 unit, u8 on);
  int StatTileSetup(unsigned long channel, u8 unit, u16 horizontal, u16 vertical, sBTRect const* r);
  int StatAFTileSetup(unsigned long channel, u8 unit, sBTRect const* r);
  int AF4FDSourceSet(unsigned long channel, u8 unit, u8 use, u64 source, bool deferred);
  int AF4FDSourceGet(unsigned long channel, u8 unit, u64* source);
  // The dispatcher's share of those ids, through the statistics command
  // table: a block shorter than the row's size, a unit above 1 or a missing
  // driver where the row needs one is refused; -1 for a refused command.
  virtual int CmdStat(unsigned long id, unsigned long channel, unsigned long size, void* args);
  // Places focus window i (0-16) of a unit and keeps the face and floating
  // windows that follow it (ids 107 and 110).
  virtual void UpdateAFWindow(unsigned long channel, sBTRect const& rect, u32 window, u32 unit);
  // The tile origin words of a unit's header after a tile region change;
  // the hardware subclass's.
  virtual void StatHdrTileOffsetUpdate(unsigned long, u32) {}
  void DistortionDriverSet(CDistDrv* d) { distortionDriver = d; }
  CDistDrv* DistortionDriverGet() const { return distortionDriver; }

  // Commands: each proxy posts its command to the controller's task and
  // waits until it has run there; the dispatcher runs the handler.
  enum : u32 {
    kCmdBLCConfig = 8, kCmdFSCLCropSet = 24, kCmdFSCLOutputSizeSet = 25,
    kCmdRNFEnable = 11, kCmdRNFRadiusScaleSet = 13, kCmdRNFRadialGainsInit = 18, kCmdRNFKnobSet = 19,
    kCmdRNFKnobGet = 20, kCmdRNFStrengthSet = 21, kCmdRNFStrengthGet = 22, kCmdMBNREnable = 40,
    kCmdMBNRConfig = 41, kCmdMBNRConfigGet = 42, kCmdSHKnobSet = 49, kCmdSHKnobGet = 50, kCmdNFKnobSet = 51,
    kCmdNFKnobGet = 52, kCmdCNFEnable = 55, kCmdOutputSizeSet = 84, kCmdOutputFormatSet = 85,
    kCmdScalerCropSet = 86, kCmdZoom1xCropSet = 88, kCmdOutputStreamEnable = 93, kCmdSuspendAWB = 189, kCmdIds = 218
  };
  // Defect correction and the raw noise filter's gain adaptation table.
  enum : u32 { kCmdDPCEnable = 6, kCmdRNFKnobGainAdaptationTableSet = 16, kRNFGainPoints = 8 };
  int DPCEnable(unsigned long channel, bool enable, bool deferred);
  // count points (clamped to 8); the 8 gains and 8 knobs are taken whole.
  int RNFKnobGainAdaptationTableSet(unsigned long channel, u16 count, u16 const* gains, u8 const* knobs);
  // Component switches, the raw blocks a channel reset programs, and the
  // noise-and-colour block's gamma and output conversion.
  enum : u32 {
    kCmdComponentEnable = 3, kCmdRNFBinningModeSet = 14, kCmdPDAFSensorSet = 26,
    kCmdSBSEnable = 38, kCmdGammaMemAccess = 64, kCmdCSCCoefficientsSet = 65, kCmdCSCConfigSet = 66
  };
  int ComponentEnable(unsigned long channel, int component, bool enable, bool deferred);
  int RNFBinningModeSet(unsigned long channel, u8 horizontal, u8 vertical);
  int PDAFSensorSet(unsigned long channel, void const* sensor);  // sAlgoControlChDescr::kPDAFSensorBytes
  int SBSEnable(unsigned long channel, bool enable);
  // Writes (read 0) or reads count gamma entries from start; the table has 257.
  int GammaMemAccess(unsigned long channel, u16* data, u16 start, u16 read, u16 count, bool b, bool deferred);
  // The output conversion of flow type 0 (video) or 1 (still).
  int CSCCoefficientsSet(unsigned long channel, i16 const coefficients[9], u32 flowType, bool deferred);
  int CSCConfigSet(unsigned long channel, sCLRProcCSCSettings const* settings, u32 flowType, bool deferred);
  int CmdNoiseColour(unsigned long id, unsigned long channel, void* args);
  // The hardware subclass's share of those: the component switch, and the
  // stored output conversion of a flow type (one of the two null). The
  // base has no blocks: -1.
  virtual int EnableComponent(unsigned long, int, bool) { return -1; }
  virtual int OutputConversionStore(unsigned long, u32, i16 const*, sCLRProcCSCSettings const*) { return -1; }
  // The colour block's gamma table (the driver's); -1 without one.
  virtual int GammaTableAccess(unsigned long, u16*, u16, u16, u16, bool) { return -1; }
  // The back-end scaler outputs (o 0-2; the scaler crop 0-3).
  int OutputSizeSet(unsigned long channel, u16 width, u16 height, u16 extraRows, u16 canvasWidth, u16 canvasHeight,
                    u32 output);
  int OutputFormatSet(unsigned long channel, u32 format, u32 pack, u32 output, bool flag);
  int ScalerCropSet(unsigned long channel, sBTRect const* rect, u32 output);
  int Zoom1xCropSet(unsigned long channel, sBTRect const* rect, u32 output);
  int OutputStreamEnable(unsigned long channel, u32 output, bool enable, u32 frame);
  int CmdBackEndOutput(unsigned long id, unsigned long channel, void* args);
  // The colour-processing (YCC) output: its format, its crop of a flow type
  // (0-2), switched on from frame token `frame` (0: the next frame) or off;
  // the chroma sample offsets of a back-end output (0-2). -1 refused.
  enum : u32 {
    kCmdClrProcOutputFormatSet = 80, kCmdClrProcCropSet = 81, kCmdClrProcOutputEnable = 82,
    kCmdChromaSampleOffsetSet = 87, kCmdBESOutputValidRectGet = 83, kBESValidRectConfigBytes = 56
  };
  int ClrProcOutputFormatSet(unsigned long channel, u32 format, bool compression);
  int ClrProcCropSet(unsigned long channel, sBTRect const* rect, u32 flowType);
  int ClrProcOutputEnable(unsigned long channel, bool enable, u32 frame);
  int ChromaSampleOffsetSet(unsigned long channel, u8 horizontal, u8 vertical, u32 output);
  // The valid rectangle of a back-end output for a configuration record
  // (kBESValidRectConfigBytes); without a distortion configuration it is the
  // size the record's words 11 and 12 give.
  int BESOutputValidRectGet(unsigned long channel, void const* config, sBTRect* rect);
  int CmdColourOutput(unsigned long id, unsigned long channel, void* args);
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  // The raw-noise, noise, sharpening and AWB-suspension commands.
  int CmdNoise(unsigned long id, unsigned long channel, unsigned long size, void* args);
  // A group handler of (id, channel, args) as a routing handler.
  template <int (CAlgoControl::*F)(unsigned long, unsigned long, void*)>
  int Routed(unsigned long id, unsigned long channel, unsigned long, void* args) {
    return (this->*F)(id, channel, args);
  }
  int RNFEnable(unsigned long channel, bool enable, bool deferred = true);
  int RNFRadiusScaleSet(unsigned long channel, u16 scale);
  int RNFRadialGainsInit(unsigned long channel, u16 const* gains);  // 257 gains
  int RNFKnobSet(unsigned long channel, u8 knob);
  int RNFKnobGet(unsigned long channel, u8* knob);
  int RNFStrengthSet(unsigned long channel, u8 strength, u32 useCase);
  int RNFStrengthGet(unsigned long channel, u8* strength, u32 useCase);
  int MBNREnable(unsigned long channel, u32 mode, bool flag, u32 useCase);
  int MBNRConfig(unsigned long channel, u8 first, u8 second, u8 level, u32 useCase);
  int MBNRConfigGet(unsigned long channel, u32 useCase, u8 record[16]);  // mode u32, flag, five pairs
  int SHKnobSet(unsigned long channel, u8 knob, u32 useCase);
  int SHKnobGet(unsigned long channel, u8* knob, u32 useCase);
  int NFKnobSet(unsigned long channel, u8 knob);
  int NFKnobGet(unsigned long channel, u8* knob);
  int CNFEnable(unsigned long channel, bool enable, bool still);
  // Raw-domain blocks: the black level of one colour channel (0-3; levels
  // and white in `depth` bits), the front scaler's crop and output size.
  int BLCConfig(unsigned long channel, u32 colour, u16 gain, u32 black, u32 black2, u32 clip, u32 white, u32 depth);
  int FSCLCropSet(unsigned long channel, sBTRect const* rect);
  int FSCLOutputSizeSet(unsigned long channel, u16 width, u16 height);
  int CmdRawDomain(unsigned long id, unsigned long channel, void* args);
  // Lens shading and adaptive lens shading of a channel (ids 27-37).
  enum : u32 {
    kCmdLsParamsFullImageSet = 27, kCmdFlashLsParamsFullImageSet = 28, kCmdLSParamsCroppedImageSet = 29,
    kCmdLensShadingModeSet = 30, kCmdALSEnableSet = 31, kCmdALSCOperationModeSet = 32,
    kCmdALSPolynomialTableSet = 33, kCmdALSTestPatternSet = 34, kCmdALS2ProfileSet = 35,
    kCmdALSFastmodeEnable = 36, kCmdFlashLSCEnable = 37
  };
  int LsParamsFullImageSet(unsigned long channel, sCIspCmdNorrowChLSCConfigure const* calibration);
  int FlashLsParamsFullImageSet(unsigned long channel, sCIspCmdNorrowChFlashLSCConfigure const* calibration);
  int LSParamsCroppedImageSet(unsigned long channel, sLSParamsCropped const* readout);
  int LensShadingModeSet(unsigned long channel, u32 mode);
  int ALSEnableSet(unsigned long channel, bool enable, u32 method);
  int ALSCOperationModeSet(unsigned long channel, u32 mode);
  // Table 0-3, at most four coefficients: anything else answers 1 (refused).
  int ALSPolynomialTableSet(unsigned long channel, u8 table, u8 count, u32 cct, i64 const* coefficients);
  int ALSTestPatternSet(unsigned long channel, u32 pattern);
  int ALS2ProfileSet(unsigned long channel, void const* profile);
  int ALSFastmodeEnable(unsigned long channel, bool enable);
  int FlashLSCEnable(unsigned long channel, bool enable);
  int CmdLensShading(unsigned long id, unsigned long channel, void* args);
  // The channel's lens-shading generator and adaptive corrector (the hardware
  // controller's); none here.
  virtual bool LensShadingObjects(unsigned long, CLensShadingVano** ls, CAdaptiveLS2** als) {
    *ls = nullptr, *als = nullptr;
    return false;
  }
  int SuspendAWB(unsigned long channel, bool on);

  // Channel control (ids 0-2, 4, 5, 177, 184-192, 196-217 but 213, 214).
  // Each proxy answers -1 when the controller refused the command.
  enum : u32 {
    kCmdDownstreamInit = 0, kCmdPropertyWrite = 1, kCmdPropertyRead = 2, kCmdComponentRegionSet = 4,
    kCmdComponentRegionSetToo = 5, kCmdReProcessingGo = 177, kCmdFDSuspend = 184, kCmdVisionResEnable = 185,
    kCmdVisionResCropSet = 186, kCmdVisionResSizeSet = 187, kCmdGDEEnable = 188, kCmdMSControlEnable = 190,
    kCmdSlaveCameraProcessingConfig = 191, kCmdCameraProcessingConfig = 192, kCmdCTFStop = 196,
    kCmdFocusPixelEnable = 197, kCmdRawPDPEnable = 198, kCmdKeyPointConfigSet = 199, kCmdKeyPointEnableSet = 200,
    kCmdKeyPointConfigGet = 201, kCmdKeyPointEnableGet = 202, kCmdSetMetaDataRequired = 203,
    kCmdWaitOutputStreamChangeReady = 204, kCmdManualControlEnable = 205, kCmdManualControlConfigWB = 206,
    kCmdManualControlConfigCCM = 207, kCmdManualControlConfigGTC = 208, kCmdManualControlConfigLTM = 209,
    kCmdManualControlConfigLTMGTC = 210, kCmdBracketingTuningSet = 211, kCmdBracketingTuningGet = 212,
    kCmdSpareWordSet = 215, kCmdReset = 216, kCmdVIOEnable = 217,
  };
  // Properties a channel keeps (PropertyWrite / PropertyRead). A read of a
  // property without a read-back answers 0.
  enum : u32 { kPropDebugTrace = 5144, kPropStepGate = 5141, kPropStepGateClear = 5142 };
  int PropertyRead(unsigned long channel, u32 property, u32* value);
  int DownstreamInitCmd(unsigned long channel, CObject* videoFlow, CObject* stillFlow, CIspEngineClientVuno* client);
  int ComponentRegionSet(unsigned long channel, int component, sBTRect const* region, bool deferred);
  int VisionResEnable(unsigned long channel, bool on, u32 output);
  int MSControlEnable(u32 mask);
  u32 MSControlMaskGet() const { return mMsControlMask; }
  int SlaveCameraProcessingConfig(unsigned long channel, u32 mode);
  int CameraProcessingConfig(unsigned long channel, u32 mode);
  int CTFStop(unsigned long channel);
  int FocusPixelEnable(unsigned long channel, bool const on[7]);
  int RawPDPEnable(unsigned long channel, u8 on);
  int WaitOutputStreamChangeReady(unsigned long channel);
  int ManualControlEnable(unsigned long channel, u32 type, u32 mode);
  int ManualControlConfigWB(unsigned long channel, u16 const gains[3], bool second);
  int ManualControlConfigCCM(unsigned long channel, i16 const matrix[9]);
  int ManualControlConfigGTC(unsigned long channel, u16 const curve[257]);
  // count entries of 9 bytes.
  int ManualControlConfigLTM(unsigned long channel, bool enable, u16 count, u8 const* data);
  int ManualControlConfigLTMGTC(unsigned long channel, u16 const curve[257]);
  int BracketingTuningSet(unsigned long channel, sCIspBracketingTuningInfo const* info);
  // The record into the reader's own 1,100 bytes.
  int BracketingTuningGet(unsigned long channel, sCIspBracketingTuningInfo* info);
  int SpareWordSet(unsigned long channel, u32 word);
  int VIOEnable(unsigned long channel, bool on);
  int CmdChannelControl(unsigned long id, unsigned long channel, void* args);
  // Face detection (ids 178-183): the channel's enable, the front end's
  // output image (width and height 1 to 15 bits; the flag is not used), its
  // crop region (source sizes 1 to 15 bits, the crop non-empty and inside
  // the source), the stored map sizes, the map sizes a picture would give,
  // and the back-end interface's pixel format and input selection. Each
  // answers -1 when the controller refused it (logged there, nothing
  // changed); one with a null out pointer is refused.
  enum : u32 {
    kCmdFDEnable = 178, kCmdSetFDOutputImage = 179, kCmdSetFDCropRegion = 180, kCmdGetFDMapSize = 181,
    kCmdQueryFDMapSize = 182, kCmdSetBEIFPixelFormat = 183
  };
  int FDEnable(unsigned long channel, bool on);
  int SetFDOutputImage(unsigned long channel, u32 width, u32 height, u8 flag);
  int SetFDCropRegion(unsigned long channel, u16 sourceWidth, u16 sourceHeight, sBTRect crop, u16 targetCount,
                      u8 halfScale, u8 flag);
  int GetFDMapSize(unsigned long channel, u16* preWidth, u16* preHeight, u16* tmeWidth, u16* tmeHeight);
  int QueryFDMapSize(unsigned long channel, u16 sourceWidth, u16 sourceHeight, sBTRect crop, u16 outputWidth,
                     u16 outputHeight, u16* preWidth, u16* preHeight, u16* tmeWidth, u16* tmeHeight);
  int SetBEIFPixelFormat(unsigned long channel, u32 format, u32 inputSelect);
  int CmdFaceDetection(unsigned long id, unsigned long channel, void* args);
  // The channel's face-detection front end and back-end interface drivers
  // (the hardware subclass's; either may be null). The base has none.
  virtual void FDDrivers(unsigned long, CISPNHFDDrv** frontEnd, CISPBEIFDrv** backEndIF) {
    *frontEnd = nullptr, *backEndIF = nullptr;
  }
  // The hardware subclass takes the settings command `id` changed.
  virtual void ChannelSettingsChanged(unsigned long, unsigned long) {}
  // The component region of the hardware subclass; the base has none: -1.
  virtual int SetComponentRegion(unsigned long, int, sBTRect const*) { return -1; }
  // Releases the waiting command of kind `kind` (0 re-processing, 1 output
  // change) of a channel, by its own record.
  void DeferredRelease(unsigned long channel, u32 kind);

  // Raw commands (ids 7, 9, 10, 12, 15, 17, 23, 39, 43, 213, 214).
  enum : u32 {
    kCmdDefectivePixelTableConfig = 7, kCmdZeroBiasSet = 9, kCmdOutputConfig = 10, kCmdRNFOptCenterSet = 12,
    kCmdRNFKnobGainAdaptationEnable = 15, kCmdRNFKnobGainAdaptationTableGet = 17, kCmdHREnable = 23,
    kCmdDualRsclEnable = 39, kCmdMsMBNRConfigGet = 43, kCmdPDCRawEnable = 213, kCmdFPCDataEnable = 214,
    kDpcTableBytes = 2400,
  };
  // Slot 1 for capture type 3, else 0; at most kDpcTableBytes.
  int DefectivePixelTableConfig(unsigned long channel, void const* table, u32 size, u32 captureType, u32 param);
  int RNFOptCenterSet(unsigned long channel, u16 x, u16 y);
  int RNFKnobGainAdaptationEnable(unsigned long channel, bool on);
  int RNFKnobGainAdaptationTableGet(unsigned long channel, u16* count, u16 gains[8], u8 knobs[8]);
  int DualRsclEnable(unsigned long channel, bool first, bool second);
  int PDCRawEnable(unsigned long channel, bool first, bool second);
  int FPCDataEnable(unsigned long channel, bool first, bool second);
  int CmdRawMore(unsigned long id, unsigned long channel, void* args);

  // Noise, tone and colour commands (ids 44-48, 53, 54, 56-63, 67-79, 193).
  enum : u32 {
    kCmdTFConfig = 44, kCmdBufConfig = 45, kCmdTFEnable = 46, kCmdTFTNRAverageEnable = 47,
    kCmdTFTNRAverageFrameCountSet = 48, kCmdCNFKnobSet = 53, kCmdCNFKnobGet = 54, kCmdLuxAdaptationSuspend = 56,
    kCmdLuxAdaptationResume = 57, kCmdLuxAdaptationTableSet = 58, kCmdLuxAdaptationTableGet = 59,
    kCmdLuxAdaptationInputModeSet = 60, kCmdLuxAdaptationInputModeGet = 61, kCmdLuxAdaptationOpModeSet = 62,
    kCmdSubBlockLock = 63, kCmdThumbnailConfigSet = 67, kCmdThumbnailDownsampleSet = 68,
    kCmdLocalHistConfigSet = 69, kCmdLTMGridConfig = 70, kCmdLTMRGBToneCurveEnable = 71,
    kCmdLTMCompGainConfig = 72, kCmdLTMProcModeSet = 73, kCmdHITHBufferSizeGet = 74, kCmdHITHStatConfig = 75,
    kCmdCTFParamSet = 76, kCmdSqrtToneCurveEnable = 77, kCmdLCEKnobSet = 78, kCmdLCEKnobGet = 79,
    kCmdLTMMetaDataConfig = 193, kHITHBufferBytes = 19584,
  };
  int TFConfig(unsigned long channel, u16 first, u16 second, bool flag, bool deferred);
  int BufConfig(unsigned long channel, u32 pixelFormat, bool flag);
  int TFEnable(unsigned long channel, bool on, bool deferred);
  int TFTNRAverageEnable(unsigned long channel, u32 on, u32 mode);
  int TFTNRAverageFrameCountSet(unsigned long channel, u32 frames);
  int CNFKnobSet(unsigned long channel, u8 knob);
  int CNFKnobGet(unsigned long channel, u8* knob);
  int LuxAdaptationSuspend(unsigned long channel, u32 table);
  int LuxAdaptationResume(unsigned long channel, u32 table);
  int LuxAdaptationTableSet(unsigned long channel, u32 table, sLATable const* t, sLATableBias const* bias);
  int LuxAdaptationTableGet(unsigned long channel, u32 table, sLATable* t, sLATableBias* bias);
  int LuxAdaptationInputModeSet(unsigned long channel, u32 scale);
  int LuxAdaptationInputModeGet(unsigned long channel, u32* scale);
  int LuxAdaptationOpModeSet(unsigned long channel, u32 table, u32 mode);
  int SubBlockLock(unsigned long channel, int subBlock, bool lock, bool deferred);
  int ThumbnailConfigSet(unsigned long channel, u32 index, u32 enable, u32 generator, u32 input, bool deferred);
  int LTMGridConfig(unsigned long channel, i32 a, i32 b, u16 c, u16 d, bool deferred);
  int LTMCompGainConfig(unsigned long channel, u16 a, u16 b, bool deferred);
  int LTMProcModeSet(unsigned long channel, u32 mode);
  int HITHBufferSizeGet(unsigned long channel, u32* bytes);
  // Strip frames the back end has processed.
  int StripProcessingFrameCntGet(unsigned long channel, u32* count);
  // Gain axis and values (5, 5), motion axis and values (3, 3), Q16.
  int CTFParamSet(unsigned long channel, u32 const words[16]);
  int SqrtToneCurveEnable(unsigned long channel, bool on);
  int LCEKnobSet(unsigned long channel, u8 knob, u32 useCase);
  int LCEKnobGet(unsigned long channel, u8* knob, u32 useCase);
  int CmdToneColour(unsigned long id, unsigned long channel, void* args);

  // Back-end commands (ids 89-92, 94-102).
  enum : u32 {
    kCmdVisAlgParamSet = 89, kCmdScalerSharpnessKnobSet = 90, kCmdScalerSharpnessKnobGet = 91,
    kCmdStripProcessingFrameCntGet = 92, kCmdInterleaveSet = 94, kCmdAuxSclPyrConfig = 95,
    kCmdPyrVIOOutputConfigGet = 96, kCmdTileGDCEnable = 97, kCmdTileGDCStrengthSet = 98,
    kCmdMaxGDCStrengthGet = 99, kCmdAuxSclCascadeEnable = 100, kCmdYUVReplayEnable = 101,
    kCmdMaxInputTileLinesGet = 102, kMaxInputTileLines = 3176,
  };
  int ScalerSharpnessKnobSet(unsigned long channel, u8 knob);
  int ScalerSharpnessKnobGet(unsigned long channel, u8* knob);
  int InterleaveSet(u32 value, u32 channel);
  int TileGDCStrengthSet(unsigned long channel, float first, float second);
  int MaxGDCStrengthGet(unsigned long channel, float* strength);
  int AuxSclCascadeEnable(unsigned long channel, bool on);
  int CmdBackEndMore(unsigned long id, unsigned long channel, void* args);
  // The level size of the VIO output for selector s (level s >> 10):
  // width, height and 0, or -1 with no output enabled.
  int PyrVIOOutputSize(unsigned long channel, u32 selector, u32* width, u32* height);

  // Controller-wide settings of the command set.
  u8 mFdSuspended = 0;
  u32 mControllerSwitch = 0;
  u32 mVisAlgParams[4] = {};
  u32 mStripFrameCount = 0;

  // Handlers (on the controller's task); 0, or -1 for a refused argument.
  virtual int CmdRNFStrengthSet(void* args);
  virtual int CmdRNFStrengthGet(void* args);
  virtual int CmdMBNREnable(void* args);
  virtual int CmdMBNRConfig(void* args);
  virtual int CmdMBNRConfigGet(void* args);
  // The hardware subclass takes the noise settings a command changed.
  virtual void NoiseSettingsChanged(unsigned long) {}

  // The coefficient calculations of the blocks (the bring-up's instance).
  AlgoMisc* mpAlgoMisc = nullptr;

  sAlgoControlChDescr* Descriptor(unsigned long channel) { return &mpChDescr[channel]; }
  unsigned long Channels() const { return mChannels; }
  long SignalSemaphore() const { return mpSignalSem; }
  CMsgQueue* OutQueue(u32 i) const { return mpOutQueue[i]; }
  CFifo* OrderFifo(u32 i) const { return mpOrderFifo[i]; }
  CPool* EntryPool() const { return mpEntryPool; }
  CBufferPoolStatic* LTMAuxPool() const { return mpLTMAuxPool; }
  CBufferPoolStatic* StatHeaderPool() const { return mpStatHeaderPool; }
  CBufferPoolStatic* WarperPool() const { return mpWarperPool; }

  static sCFSMElem const channelFSMDefinition[];
  // Channel state machine actions; the context is the descriptor.
  static int FSMChStart(void* context);
  static int FSMChStop(void* context);
  static int FSMChGetResource(void* context);
  static int FSMChStartOfPass(void* context);
  static int FSMChStartOfStep(void* context);
  static int FSMChProcess(void* context, long repeat);
  static int FSMChOutput(void* context);
  enum : u32 { kFlowRetryLimit = 3, kFlowAckTicks = 20 };
  u8 mStillForType5 = 0;
  u32 mFodResult[3] = {};
  u32 mFaceCount = 0;

  u8 mPassCount[5];
  u8 mStepCount[6];
  u32 mDataDependency[5][4];
  u32 mDebugMask = 0;
  u8 mSubLogLevel[8] = {};
  u32 mStillInFlight = 0;
  struct {
    u8 enable, master;
    u32 expectMask, masterChannel, statsMasterChannel, doneMask;
    u8 participants;
  } mSyncConfig;
  u8 mLastStarted[2];
  u32 mMsControlMask = 0;  // channels the last MSControlEnable enabled
  u8 mDepthNeeded[2] = {};  // video, still
  CBuffer* mGroupRecord = nullptr;  // the host record of a multi-camera group
  u32 mGroupMask = 0, mGroupCount = 0;
  u8 mFdLevel[4], mFdPeriod[4];
  struct {
    u16 count;
    float ratio;
    u8 flag;
  } mSyncReport = {};
  u16 mBaseGamma[257];

 protected:
  friend struct sAlgoStatCall;
  static sAlgoStatCmd const statCmds[];
  static sAlgoProcCmd const procCmds[];
  void FreeEntry(sEntry* e);
  void ReleaseAll(unsigned long count, CBuffer** buffers);
  void PostPassOrFrame(sAlgoControlChDescr* d);
  void SetSubLogLevels(sAlgoControlChDescr* d, bool frameStart);
  void DropOutput(unsigned long channel, sEntry* entry, char const* why);
  void DrainReturns(unsigned long channel);
  void Post(unsigned long channel, u32 event);
  void ReleaseHeld(CBuffer*& b);
  // The newest LTM result the intake took (newLtm, ltmBuf[1]) becomes the
  // channel's own result for the LTM set-up, with a reference of its own.
  void LtmResultTake(sAlgoControlChDescr& d);
  void MultiCameraRoles(sAlgoControlChDescr* d, void* metadata);
  CBuffer* mMultiCamBuf = nullptr;  // the multi-camera buffer of the current roles

  unsigned long mChannels;
  u64 mQueueDepth;
  CPool* mpEntryPool = nullptr;
  long mpSignalSem = 0;
  long mpFlowAckSem = 0;
  sAlgoControlChDescr* mpChDescr = nullptr;
  CMsgQueue* mpOutQueue[2] = {nullptr, nullptr};
  CFifo* mpOrderFifo[2] = {nullptr, nullptr};
  CBufferPoolStatic* mpLTMAuxPool = nullptr;
  CBufferPoolStatic* mpStatHeaderPool = nullptr;
  CBufferPoolStatic* mpWarperPool = nullptr;
  u16* mGammaWork = nullptr;
  bool mSignalSpawned = false;
  CDistDrv* distortionDriver = nullptr;
  u64 mCmdSequence = 0;
  // Posts command `id` with `fields` from argument byte 16 and waits for it;
  // `reply` gets the answered fields, `refused` the handler's refusal byte (9).
  int SendCmd(u32 id, unsigned long channel, void const* fields, u32 bytes, void* reply, u32 replyBytes,
              bool deferred = true, u8* refused = nullptr);
  // As SendCmd, -1 when the controller refused the command (so the refusal
  // reaches the host as a failure).
  int SendChecked(u32 id, unsigned long channel, void const* fields, u32 bytes, void* reply, u32 replyBytes,
                  bool deferred = true);
  // As SendCmd for the statistics commands, with the handler's refusal
  // (argument block byte 9) as the result.
  int SendStatCmd(u32 id, unsigned long channel, void* fields, u32 bytes, bool deferred = true);
};
