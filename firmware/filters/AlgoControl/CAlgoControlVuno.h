// The processing controller's hardware subclass and its per-block adapters.
// The core (filters/AlgoControl) serves the pins, the channels and their
// start and stop; the hardware share here initialises a channel's tables,
// switches components, decides which block set-ups a frame runs, takes and
// returns the engine requests, builds the request sent to the video flow
// and distributes the statistics of returned frames. It also creates each
// channel's block drivers and sets up its processing pipe, and runs the
// per-block set-ups of each frame: the front-end statistics with their
// decimation, crop and windows, the raw, noise and colour blocks, the
// back-end scalers, vision and destinations, and the face-detection front
// end.
#pragma once

#include <string.h>

#include "common/BTRect.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/BE/CBEFDProcVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/CLogger.h"
#include "lumo/lumoTypes.h"

namespace PDAF {
struct Sensor;
}

class CIspHWRegConfigVuno;
class CIspFDRegConfigVuno;
struct sMetaData;
struct sAlgoBESRect;
struct sAlgoBESOutput;

// The side record of a frame's entry copied into x; null when the entry has
// none.
inline sFrameExtraInfo const* AlgoVunoExtraOf(sEntry const* entry, sFrameExtraInfo* x) {
  if (entry == nullptr || entry->type != CLIST_MSG_BUFFREF || entry->buffRef.extraSize < sizeof *x) return nullptr;
  memcpy(x, entry->buffRef.extra, sizeof *x);
  return x;
}

// A refusal or a loss the controller reports whatever its debug level.
#define VUNO_ERR(format, ...) CLogger::Error("ERR: ", "CAlgoControlVuno", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The block set-ups of a frame, in the order of the controller's table.
#define ALGO_VUNO_SETUPS(X) \
  X(FEStatSetup) X(LTMSetup) X(BESSetup) X(VisionSetup) X(MainProcessingDestSetup) ALGO_VUNO_FRAME_SETUPS(X) \
      ALGO_VUNO_LSC_FRAME_SETUPS(X) X(FDSetup)
// The raw, noise and colour set-ups: each unpacks the frame's entry into
// its metadata, host metadata and (index 4) lens-shading buffers.
#define ALGO_VUNO_FRAME_SETUPS(X)                                                                               \
  X(RsclCropMergeSetup) X(BLCSetup) X(PDPSetup) X(PDCSetup) X(FHSSetup) X(RNFSetup) X(RVFSetup) X(HRDSetup)      \
  X(WBGSetup) X(DemosaicSetup) X(FSCLSetup) X(CTFSetup) X(NFSetup) X(CCMSetup) X(GOCSetup) X(ToneCurveSetup)     \
  X(YSHSetup) X(ColorRangeSetup) X(SBMSetup)
#define ALGO_VUNO_LSC_FRAME_SETUPS(X) X(LSCSetup) X(HRSetup) X(CCFSetup)

// A back-end scaler output or the alternate output as the set-ups leave it.
struct sAlgoVunoOutput {
  u8 enable;
  u8 format;  // index into the flow's format table
  u16 width, height;
  u16 cropX, cropY, cropW, cropH;
  u32 stride;
};

struct sAlgoVunoRect {
  u32 x, y, width, height;
};

// The channel's state of the hardware share.
struct sAlgoVunoCh {
  CIspEngineClientVuno* engineClient;
  CIspHWRegConfigVuno* request;  // the request of the frame being built (resource)
  u16 rnfRadialGainsApplied[257];
  u8 hrdKnob;
  // Components 1 to 44.
  u8 compEnable[45];
  u8 compBypassValue[45];  // 21, 26, 29, 34: the host bypassed the table
  u8 mbnrFlags[3];
  u32 compRegion[45][4];  // x0, y0, x1, y1
  // The slave processing mode in force and as configured are the core's
  // (sAlgoControlChDescr::slaveProcMode, slaveCamProcMode), as is the
  // frame's processing kind (procKind).
  u32 slaveProcApplied;
  u8 slaveProcValid;
  u8 fullRefreshA, fullRefreshB;
  u8 gdeEnPreview, gdeEnStill, keyEn, keyRun, dpmEn, rawResizeEn;
  u8 sbmInStep, hppOn;
  // Channel tables and request state reset by ChannelInit.
  u8 tableChanged[4];
  u32 pairWords[2];
  u64 pairTail;
  u32 curve74[257];
  u32 lastMpMode, lastMsMode, lastWords[2];
  // The request to the video flow.
  u32 mainDestMask, lastDestMask;
  u8 flowRestart;
  u8 stats0En, stats1En, stats0Applied, stats1Applied;
  // DMA enables the set-ups want: main 0-41, stream 0, stream 1, group 9
  // (the seven face-detection map DMAs, from kFDMapWanted) (applied: the
  // core's dmaEnable of the video flow and statsDma).
  enum : u32 { kFDMapWanted = 42 + 7 + 7 };
  u8 dmaWanted[kFDMapWanted + 7];
  CBuffer* algSlot[7];  // the channel's buffers of the algorithm-data record
  // (The statistics buffers' sizes are the core's statsBufSize.)
  u8 fdEn, visResEnable[2], gdeRun, visAltSource, dualRsclActive, msRoleChanged;
  u8 fdProc, fdProcApplied;
  u8 ctfStopped, noiFlags, ctfOption, rawOutBlocked;
  u16 ctfSize[2], ctfSizeStarted[2];
  sAlgoVunoRect rawWindow, rawCrop, rawWindowApplied, rawCropApplied;
  u32 rawDescr[2], rawStride;
  u32 rawDescrApplied[2], rawStrideApplied;  // as last given to the flow
  u8 rawFormat;
  u32 rawOutWord;
  u16 stepSize[2];
  sAlgoVunoOutput bes[2], alt;
  u8 syncOutputApplied;
  // The request to the still flow: its destinations, the still output's
  // size and crop (width, height, x, y), the early-pass output record
  // (x, y, width, height), the raw input, each with the copy last given.
  u32 mainDestMaskStill, lastDestMaskStill;
  u16 stillOut[4], stillOutApplied[4];
  sAlgoVunoRect earlyOut, earlyOutApplied;
  sAlgoVunoRect stillInApplied;
  u8 syncOutputStillApplied;
  u32 stillSetups, stillUpdates, stillRefused;
  CBuffer* heldLtm;
  CBuffer* auxBuf;
  CBuffer* ltmOut;
  u32 ltmSelect;  // 2: the request carries the held LTM buffer
  u8 flowJustStarted;
  u32 requestsBuilt, setupsDone, updatesDone;
  // Statistics of returned frames.
  u32 defectLimit;
  u8 awbHostMeta, awbResetPending, hithDropFlag;
  u16 toneCurveId;
  u16 toneFrameWord;
  u8 fdScheduling;
  u32 keyParamWord;
  // The part-model image's size as the part-model set-up last ran it
  // (0 x 0: never): the flow writes it, the body detector reads it.
  u16 dpmImageWidth, dpmImageHeight;
  u32 fdFaceCount, fdCounter, fdHeaderSize;
  s32 decimationIndex, decimationSet;  // the decimation service's slot 16
  u32 hithThumbOffset, hithHistOffset;
  u32 metaRequired[2][2];  // 64-bit masks of required host sections, video and still
  u32 statsPosted, ltmDropped, postsLost;
};

class CAlgoControlVuno : public CAlgoControl {
 public:
  enum : u32 {
    kComponents = 44,
    kDefectWord = 2637,       // defect count in the request's register image
    kDpcTrailer = 16384,      // the defect statistics' payload, trailer after it
    kDpcStatWanted = 1,       // main DMA enable of raw scaler 0's defect statistics (DMA 24)
    kRGBHistTable = 100,
    kGlobalHistTable = 96,
    kBHistTable = 110,
    kHostSection1 = 1,
    kHostSectionBHist = 37,
    kHostSectionLocalHist = 15,
    kHostSectionThumb = 24,
  };
  CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channels);
  ~CAlgoControlVuno() override;

  int ChannelInit(unsigned long channel) override;
  int CreateHWDriver(unsigned long channel) override;
  int ReturnIspClientReq(unsigned long channel, i32 index) override;
  int StatsBuffFree(unsigned long channel, sEntry* entry) override;
  u64 HostMetaRequired(unsigned long c, u32 still) const override {
    if (!mpVunoCh || c >= mChannels) return 0;
    u32 const* m = mpVunoCh[c].metaRequired[still ? 1 : 0];
    return u64(m[0]) | u64(m[1]) << 32;
  }
  void ParamReset(unsigned long channel) override;

  int GetResource(unsigned long channel) override;
  int ChannelProcess(unsigned long channel, sEntry* entry) override;
  int ChannelMultiStepProcess(unsigned long channel, sEntry* entry) override;
  int SendReqToFlow(unsigned long channel) override;
  // The request of a still frame: its register sections, the bypasses of
  // a nine-step capture's step, and the still flow set up once, then
  // updated, with the capture's pass and step shape. -1 (nothing given to
  // the flow) without a request, metadata or still flow, or for a frame
  // whose pass or step mode has no shape.
  int SendReqToStillFlow(unsigned long channel) override;
  // The raw input the flow reads for the frame: the picture the image-size
  // set-up fixed, at the frame image's stride, in the DMA format of the
  // frame's raw format word.
  void RawInputTake(unsigned long channel, sEntry* entry);
  int ChannelStatProcess(unsigned long channel, sEntry* entry, CBuffer** buffers, unsigned long count) override;
  int ChannelStatStillProcess(unsigned long channel, sEntry* entry, CBuffer** buffers, unsigned long count) override;

  int EnableComponent(unsigned long channel, int component, bool enable) override;
  int OutputConversionStore(unsigned long channel, u32 flowType, i16 const* coefficients,
                            sCLRProcCSCSettings const* settings) override;
  int GammaTableAccess(unsigned long channel, u16* data, u16 start, u16 read, u16 count, bool b) override;
  int SetComponentRegion(unsigned long channel, int component, sBTRect const* region) override;
  // The channel commands' settings the set-ups read from the channel's
  // hardware share (depth, key points, vision outputs, required metadata).
  void ChannelSettingsChanged(unsigned long channel, unsigned long id) override;
  void FDDrivers(unsigned long channel, CISPNHFDDrv** frontEnd, CISPBEIFDrv** backEndIF) override;
  int GetComponentRegion(unsigned long channel, int component, sBTRect* out);

#define ALGO_VUNO_DECLARE(name) virtual int name(unsigned long channel, sEntry* entry);
  ALGO_VUNO_SETUPS(ALGO_VUNO_DECLARE)
#undef ALGO_VUNO_DECLARE
  virtual int ComputeRNFRadialGain(unsigned long channel);

  // ---- block drivers and the processing pipe ----
  // Binds the channel to its flows and engine client, then creates its
  // drivers and sets up its pipe: 0, or -1 (nothing bound) for a channel out
  // of range or a missing client.
  int DownstreamInit(unsigned long channel, CObject* videoFlow, CObject* stillFlow,
                     CIspEngineClientVuno* client) override;
  virtual void ProcessingPipeInit(unsigned long channel);
  // Bypasses the fixed-pattern noise reduction of raw processing.
  virtual void FPNRSetup(unsigned long channel, sEntry* entry);

  // ---- back end: scalers, vision and destinations ----
  // The back-end, vision and destination set-ups of a frame from its
  // metadata and host metadata buffers and its extra info.
  void BESSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  void VisionSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  // The stabilisation driver's step for a live video frame (its host
  // sections), when channel property 2050 switched stabilisation on; with
  // its warp switched on too, the band transforms go to the back-end
  // scaler and the warp table into a "WarperM3Buf" buffer the channel
  // holds for the frame's flow request (`warpBuffer`, `warpBytes`).
  void VisFrame(unsigned long channel, sMetaData* meta, CBuffer* hostMeta, u32 frameWidth, u32 frameHeight,
                sAlgoBESRect const& crop, sAlgoBESOutput const& out, CISPBESScalerDrvVuno* bes, sAlgoBESChannel& b);
  virtual void VisionRawResize(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  void MainProcessingDestSetupFrame(unsigned long channel, CBuffer* meta, sFrameExtraInfo const* extra);
  // The depth-engine and part-model set-ups that feed the vision pipe or the
  // back end's scaler 0. GDESetup answers whether the depth input goes
  // through the vision pipe (depthPath: through the scaler); it records the
  // depth window in the frame and host section 30. DPMSetup programs the
  // part-model input and the key-point detector when they run.
  // Each fills its processing windows: crops (x, y, width, height) and
  // output sizes (width, height), kAlgoProcWindowCrops and kAlgoProcWindowSizes of them.
  virtual bool GDESetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra,
                        u32 width, u32 height, bool depthPath, u32 (*rects)[4], u32 (*sizes)[2]);
  virtual void DPMSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, u32 width, u32 height, bool depth,
                        u32 (*rects)[4], u32 (*sizes)[2]);
  // The face-detection front end and the back-end interface for the frame
  // (FDSetup's work): the frame's crop and map size are programmed whenever
  // the frame gives them; with face detection on for the channel and not
  // suspended, and the frame neither a still step, bracketed nor marked
  // with capture flag C, the detector feedback's PRE part is applied and,
  // once the detector asks for the maps PRE makes, the map layout is
  // computed, the picture programmed and fdMapInfo published in the frame.
  void FDSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  // The scaler of a back-end output (0 main, 1 secondary, 2 still): the
  // back end has two, and the still output shares the main output's.
  virtual u32 GetOuputScaler(u32 output) const { return CAlgoControl::GetOuputScaler(output) ? 1u : 0u; }
  using CAlgoControl::Info;
  int Info() const override;

  // ---- front-end statistics ----
  // The statistics set-up of a frame from its metadata, host metadata and
  // lens-shading buffers and its extra info (FEStatSetup's work).
  void FEStatSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                        sFrameExtraInfo const* extra);
  virtual void StatDecimationProcess(unsigned long channel, u8 block, sMetaData* meta);
  virtual void DecimationAndCropUpdate(unsigned long channel, u8 block);
  void ValidateFloatingWindow(unsigned long channel, u8 block);

  // The statistics windows are the core's (ConfigAFWindow, ConfigAWBWindow,
  // the floating, face and bracket-capture windows), on its streams.
  void StatHdrTileOffsetUpdate(unsigned long channel, u32 block) override;
  virtual void UpdateMiscStatDMASize(unsigned long channel, u32 block);

  // ---- raw black level, raw scalers, raw processing ----
  virtual void RsclCropMergeSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void BLCSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void FHSSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void RNFSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void RVFSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void HRDSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void LSCSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                        sFrameExtraInfo const* extra);
  // A still's profile regenerated from the calibration for its readout into
  // the channel's still tables; `fields` then hold its grid. False (fields
  // untouched) without a calibration, a readout or room.
  // The HPP gain grid from the LTM gain grid into the channel's grid buffer,
  // and the SBM mix it goes with; false (HPP then bypassed) when the grid
  // does not fit its source or buffer.
  bool HPPGridRefresh(unsigned long channel, sAlgoControlChDescr const& descriptor);
  bool LSCStillRegenerate(unsigned long channel, sAlgoRawFrameMeta const* frame, bool bypass, sAlgoLSCFields* fields);
  virtual void WBGSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void HRSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                       sFrameExtraInfo const* extra);
  virtual void DemosaicSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void CCFSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                        sFrameExtraInfo const* extra);
  virtual void FSCLSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  // ---- focus pixels and defect pixels ----
  virtual void PDPSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void PDCSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void PrepareStaticDPCBuffer(unsigned long channel, sMetaData* meta, sFrameExtraInfo const* extra);
  // ---- noise and colour ----
  virtual void CTFSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void YSHSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void NFSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void CCMSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void GOCSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void ToneCurveSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void SBMSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void ColorRangeSetupFrame(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);

  // The frame's sizes from the image-size set-up (once it has run), as the
  // raw, noise and colour set-ups read them.
  void RawSetupSizesTake(unsigned long channel);
  // The noise settings of the command set into the set-ups' state.
  void NoiseSettingsChanged(unsigned long channel) override;
  // LTM set-up step 11 for a replayed frame: true when its record held the LTM.
  bool LtmFromHostRecord(unsigned long channel, sAlgoControlChDescr& d, sMetaData* meta, CBuffer* host);
  u16 mLtmHostCurve[257] = {};
  // The setting of an output colour range (MapColorRange) as the colour set-up applies it.
  static void ColourRangeFromMode(u32 mode, sAlgoColourRangeSetting* out);
  // The frame's white-balance gains and colour matrix into the set-ups' share of its record.
  static void FrameWhiteBalanceTake(sMetaData* meta);
  // The frame's scene lux into the shares of its record that follow the light.
  static void FrameLuxTake(sMetaData* meta);
  // The frame's two gain levels into the LTM and raw set-ups' shares of its record.
  static void FrameLevelsTake(sMetaData* meta);
  sAlgoRawSetupChannel* RawSetupState(unsigned long channel) {
    return channel < Channels() && channel < kAlgoSetupChannels ? &mRawSetup[channel] : nullptr;
  }

  // The controller's statistics stream of a block (what its windows are
  // fitted to) and the channel's header of it; null out of range (the
  // header: blocks 0 and 1 only).
  sAlgoControlStatsStream* StatStream(unsigned long channel, u32 block) {
    return channel < mChannels && block < kAlgoStatBlocks ? &mpChDescr[channel].stats[block] : nullptr;
  }
  _FE_3A_Stats_Vuno* StatHeader(unsigned long channel, u32 block) {
    return channel < mChannels && block < 2 ? reinterpret_cast<_FE_3A_Stats_Vuno*>(mpChDescr[channel].statHdr[block])
                                            : nullptr;
  }

  // The channel's set-up state; null for a channel out of range.
  sAlgoSetupChannel* SetupState(unsigned long channel) {
    return channel < mChannels && channel < kAlgoSetupChannels ? &mSetup[channel] : nullptr;
  }
  // Whether key points run with the frame: the flow's vision sections and
  // destinations follow keyRun, the key detector's enable and the
  // destination mask's vision outputs follow the set-up's destFlagA, so
  // both take the same value; the detector's record DMA (main DMA enable
  // kKeyRecordWanted, DMA 100) is wanted with them.
  // The part-model image (main DMA enable kDpmImageWanted, DMA 101) goes
  // with the key-output flags, which only the part-model set-up raises: a
  // frame that runs no vision set-up has them clear.
  enum : u32 { kKeyRecordWanted = 19, kDpmImageWanted = 13, kDpmImageWidth = 512 };
  // The back end's read of the frame's warp table (main DMA enable 18, DMA
  // 86), wanted with a frame that carries one.
  enum : u32 { kWarpTableWanted = 18 };
  void KeyRunSet(unsigned long channel, u8 run) {
    if (mpVunoCh != nullptr && channel < mChannels) {
      sAlgoVunoCh& v = mpVunoCh[channel];
      v.keyRun = run, v.dmaWanted[kKeyRecordWanted] = run;
      v.dmaWanted[kDpmImageWanted] = 0;
    }
    if (sAlgoSetupChannel* s = SetupState(channel)) s->bes.destFlagA = run, s->bes.keyOutput = s->bes.destFlagC = 0;
  }
  bool LensShadingObjects(unsigned long channel, CLensShadingVano** ls, CAdaptiveLS2** als) override {
    sAlgoSetupChannel* s = SetupState(channel);
    *ls = s != nullptr ? s->lsProfile : nullptr;
    *als = s != nullptr ? s->adaptiveLs : nullptr;
    return s != nullptr;
  }

  // Statistics of a returned frame.
  virtual int HITHStatProcess(unsigned long channel, CBuffer* buffer, sEntry* entry, u32 mpMode, u32 pass);
  virtual int RGBHistProcess(unsigned long channel, sEntry* entry);
  virtual int BHistProcess(unsigned long channel, sEntry* entry);
  virtual int AFEStatProcess(unsigned long channel, CBuffer** partA, CBuffer** partB, sEntry* entry);
  int DPCStatProcess(unsigned long channel, CBuffer** pair, sEntry* entry);
  int TFDoneProcess(unsigned long channel, sEntry* entry);
  int FEStatProcess(unsigned long channel, CBuffer** pair, sEntry* entry);
  void KeyConfigTake(unsigned long channel);
  int VisionStatProcess(unsigned long channel, CBuffer* resize, CBuffer* depth, CBuffer* key, sEntry* entry);
  int FDProcess(unsigned long channel, CBuffer* buffer, sEntry* entry);

  // What DownstreamInit and CreateHWDriver bind for a channel.
  void EngineClientSet(unsigned long channel, CIspEngineClientVuno* client);
  void RegConfigSet(unsigned long channel, CIspHWRegConfigVuno* hw, CIspFDRegConfigVuno* fd);
  CIspHWRegConfigVuno* HWConfig(unsigned long channel) const { return mpRegConfig[channel].hwConfig; }
  sAlgoVunoCh* Vuno(unsigned long channel) { return &mpVunoCh[channel]; }

  // Local tone mapping of the colour block for one frame: its statistics,
  // luma weights, the LTM result in use (held, followed from the master, from
  // the frame history or the channel's own), gains, gain grid and tone curve.
  // The LTM set-up on the frame's buffers (0 metadata, 1 host metadata) and
  // side record.
  void LTMSetupFrame(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata, sFrameExtraInfo const* extra);
  // Writes the LTM tone curve (257 entries) into the channel's LUT 91.
  virtual int LtmToneTableWrite(unsigned long channel, u16* table);
  void AdjustMasterStillLTMSizeAndGrid(unsigned long channel, void* metadata, sAlgoRegion* region) override;
  void AdjustSlavePreviewLTMSizeAndGrid(unsigned long channel, void* metadata) override;
  // A stopped stream gives back the LTM buffers the set-up holds (a held
  // result, the host or manual grid) and programs the LTM afresh next time.
  void StreamStopParamReset(unsigned long channel) override;

  // Master/slave operation of a camera group, and the blend curve its master
  // shares with the group.
  u8 msEnabled = 0;
  u32 msChannelMask = 0;
  u32 msMasterChannel = 0;
  u16 mLtmSharedBlend[257] = {};
  // Luma weights by the platform's colour standard (set from the platform).
  u8 mLtmBt709Weights = 0;

 protected:
  // Posts a buffer list on an output of the channel; 0 when posted.
  // A full pipe loses the message: logged unless the caller handles it.
  int PostOut(unsigned long channel, u32 output, u32 count, CBuffer* const* buffers, void const* extra,
              u32 extraBytes, u32 payload, bool logFull = true);
  bool OutputBound(unsigned long channel, u32 output) const;
  // The register configuration a returned frame ran with, null when the
  // side record's request is not one of the client's.
  CIspHWRegConfigVuno* RequestConfig(unsigned long channel, sEntry* entry);
  void BuildAlgData(unsigned long channel, sEntry* entry, sFlowBaseAlgData* out);
  u32 FlowFlagWord(unsigned long channel) const;
  void StopVideoFlow(unsigned long channel);
  void VisDstConfig(unsigned long channel, CFlowBase* flow = nullptr);
  void RawOutStream(unsigned long channel, sMetaData* meta, bool enable, CFlowBase* flow = nullptr);
  // The bypasses of a nine-step capture's step, in the request's image.
  void NineStepBypass(unsigned long channel, CIspHWRegConfigVuno* request, u32 step);

  struct sRegConfig {
    CIspHWRegConfigVuno* hwConfig;
    CIspFDRegConfigVuno* fdConfig;
  };
  static_assert(sizeof(sRegConfig) == 16);
  sRegConfig* mpRegConfig = nullptr;
  sAlgoVunoCh* mpVunoCh = nullptr;
  u32 mSyncOutput = 0;
  u32 mSyncOutputStill = 0;  // the still side's synchronised output
  u32 mMsgSequence = 0;
  sAlgoSetupChannel mSetup[kAlgoSetupChannels] = {};
  sAlgoRawSetupChannel mRawSetup[kAlgoSetupChannels] = {};

 private:
  void FEStatBlockSetup(unsigned long channel, u32 block, sMetaData* meta, CBuffer* hostMeta, CBuffer* lensShading,
                        sFrameExtraInfo const* extra, bool hostRawPreCorrected, bool* stop);
  void FEStatTunedAF(unsigned long channel, u32 block, sMetaData* meta);
  // The drivers and objects CreateHWDriver made, with the controller.
  void DriversRelease();
};

// Adapters of the controller to the ISP blocks (no task of their own).
class CAlgoControlProc : public CObject {
 public:
  CAlgoControlProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  ~CAlgoControlProc() override;
  // Its node in the object tree was made.
  bool Ready() const { return InTree(); }
  virtual int InitHandle(u32 index, CAlgoControl* controller, CObject* other);
  // Properties: a write fans out; a read asks the main controller only
  // (-1 when none is bound).
  int PropertyWrite(unsigned long channel, u32 property, u32 value);
  int PropertyRead(unsigned long channel, u32 property, u32* value);
  // Component switches and regions: nothing here (0); the raw and the
  // noise-and-colour adapters translate their numbering and fan out.
  virtual int ComponentEnable(unsigned long channel, int component, bool enable, bool deferred);
  virtual int ComponentRegionSet(unsigned long channel, int component, sBTRect const* region, bool deferred);

 protected:
  // Mapping 0: one controller a camera channel (slot c, controller channel
  // 0); any other mapping: every camera channel reaches the controller of
  // slot 0 under its own number. False for a camera channel the adapter
  // does not have (or, with mapping 0, no slot for).
  bool MapChannel(unsigned long channel, CAlgoControl** main, CAlgoControl** second, unsigned long* mapped) const;
  u32 mapping;
  enum : u32 { kHandles = 4 };
  struct {
    CAlgoControl* main;
    CAlgoControl* second;
  } handles[kHandles] = {};
  unsigned long channelCount;
};

class CAlgoControlBayerProc : public CAlgoControlProc {
 public:
  CAlgoControlBayerProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  // The black level of one colour channel (levels in `depth` bits).
  int BLCConfig(unsigned long channel, u32 colour, u16 gain, u32 black, u32 black2, u32 clip, u32 white, u32 depth);
  // The front-end scaler's crop and output size.
  int FSCLCropSet(unsigned long channel, sBTRect const* rect);
  int FSCLOutputSizeSet(unsigned long channel, u16 width, u16 height);
  // A raw-block component on or off (this adapter's numbering).
  int ComponentEnable(unsigned long channel, int component, bool enable, bool deferred) override;
  int RNFEnable(unsigned long channel, bool enable, bool deferred);
  int RNFBinningModeSet(unsigned long channel, u8 horizontal, u8 vertical);
  int PDAFSensorSet(unsigned long channel, PDAF::Sensor const* sensor);
  int SBSEnable(unsigned long channel, bool enable);
  int DPCEnable(unsigned long channel, bool enable, bool deferred);
  int RNFKnobSet(unsigned long channel, u8 knob);
  int RNFKnobGainAdaptationTableSet(unsigned long channel, u16 count, u16 const* gains, u8 const* knobs);
  int DefectivePixelTableConfig(unsigned long channel, void const* table, u32 size, u32 captureType, u32 param);
  int RNFOptCenterSet(unsigned long channel, u16 x, u16 y);
  int RNFRadiusScaleSet(unsigned long channel, u16 scale);
  int RNFKnobGainAdaptationEnable(unsigned long channel, bool on);
  int RNFRadialGainsInit(unsigned long channel, u16 const* gains);
  // Getters of the main controller only: 0 and the outputs untouched when
  // none is bound.
  int RNFKnobGainAdaptationTableGet(unsigned long channel, u16* count, u16 gains[8], u8 knobs[8]);
  int RNFKnobGet(unsigned long channel, u8* knob);
  int ComponentRegionSet(unsigned long channel, int component, sBTRect const* region, bool deferred) override;
  // Lens shading and adaptive lens shading (the controller's ids 27-37).
  int LsParamsFullImageSet(unsigned long channel, sCIspCmdNorrowChLSCConfigure const* calibration);
  int FlashLsParamsFullImageSet(unsigned long channel, sCIspCmdNorrowChFlashLSCConfigure const* calibration);
  int LSParamsCroppedImageSet(unsigned long channel, sLSParamsCropped const* readout);
  int LensShadingModeSet(unsigned long channel, u32 mode);
  int ALSEnableSet(unsigned long channel, bool enable, u32 method);
  int ALSCOperationModeSet(unsigned long channel, u32 mode);
  int ALSPolynomialTableSet(unsigned long channel, u8 table, u8 count, u32 cct, i64 const* coefficients);
  int ALSTestPatternSet(unsigned long channel, u32 pattern);
  int ALS2ProfileSet(unsigned long channel, void const* profile);
  int ALSFastmodeEnable(unsigned long channel, bool enable);
  int FlashLSCEnable(unsigned long channel, bool enable);
  // The controller's component number of an adapter component.
  static int MapComponent(int component);
};

class CAlgoControlNoiClrProc : public CAlgoControlProc {
 public:
  CAlgoControlNoiClrProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  int HITHBufferSizeGet(unsigned long channel, u32* size);
  // A noise-and-colour component on or off (eCNoiClrProcComponent numbering).
  int ComponentEnable(unsigned long channel, int component, bool enable, bool deferred) override;
  int ComponentRegionSet(unsigned long channel, int component, sBTRect const* region, bool deferred) override;
  int TFConfig(unsigned long channel, u16 first, u16 second, bool flag, bool deferred);
  int BufConfig(unsigned long channel, u32 pixelFormat, bool flag);
  int TFEnable(unsigned long channel, bool on, bool deferred);
  int TFTNRAverageEnable(unsigned long channel, u32 on, u32 mode);
  int TFTNRAverageFrameCountSet(unsigned long channel, u32 frames);
  int CNFKnobSet(unsigned long channel, u8 knob);
  int CNFKnobGet(unsigned long channel, u8* knob);  // main controller only
  int CNFEnable(unsigned long channel, bool enable, bool still);
  int SubBlockLock(unsigned long channel, int component, bool lock, bool deferred);
  int ThumbnailConfigSet(unsigned long channel, u32 index, u32 enable, u32 generator, u32 input, bool deferred);
  // The LTM grid (16.16 start, block size) and the compression-gain window.
  int LTMGridConfig(unsigned long channel, i32 startX, i32 startY, u16 blockWidth, u16 blockHeight, bool deferred);
  int LTMCompGainConfig(unsigned long channel, u16 width, u16 height, bool deferred);
  int GammaMemAccess(unsigned long channel, u16* data, u16 start, u16 read, u16 count, bool b, bool deferred);
  // The output colour-space conversion of flow type 0 (video) or 1 (still).
  int CSCCoefficientsSet(unsigned long channel, i16 const coefficients[9], u32 flowType, bool deferred);
  int CSCConfigSet(unsigned long channel, sCLRProcCSCSettings const* settings, u32 flowType, bool deferred);
  // The spatial noise filter's knob.
  int NFKnobSet(unsigned long channel, u8 knob);
  int NFKnobGet(unsigned long channel, u8* knob);  // main controller only
  // The lux adaptation of the noise knobs: tables, bias, input scale and
  // each table's operation mode; the getters ask the main controller only.
  int LuxAdaptationSuspend(unsigned long channel, u32 table);
  int LuxAdaptationResume(unsigned long channel, u32 table);
  int LuxAdaptationTableSet(unsigned long channel, u32 table, sLATable const* t, sLATableBias const* bias);
  int LuxAdaptationTableGet(unsigned long channel, u32 table, sLATable* t, sLATableBias* bias);
  int LuxAdaptationInputModeSet(unsigned long channel, u32 scale);
  int LuxAdaptationInputModeGet(unsigned long channel, u32* scale);
  int LuxAdaptationOpModeSet(unsigned long channel, u32 table, u32 mode);
  static int MapComponent(int component);
};

class CAlgoControlBESProc : public CAlgoControlProc {
 public:
  CAlgoControlBESProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  // The back-end scaler outputs: 1.0x crop, current crop, size and format.
  int Zoom1xCropSet(unsigned long channel, sBTRect const* rect, u32 output);
  int ScalerCropSet(unsigned long channel, sBTRect const* rect, u32 output);
  int OutputSizeSet(unsigned long channel, u16 width, u16 height, u16 paddingRows, u16 bufferWidth, u16 bufferHeight,
                    u32 output);
  int OutputFormatSet(unsigned long channel, u32 format, u8 packing, u32 output, u8 compression);
  int OutputStreamEnable(unsigned long channel, u32 output, bool enable, u32 frame);
  int ChromaSampleOffsetSet(unsigned long channel, u8 horizontal, u8 vertical, u32 output);
  int ScalerSharpnessKnobSet(unsigned long channel, u8 knob);
  int ScalerSharpnessKnobGet(unsigned long channel, u8* knob);  // fans out: the last bound controller's value
  // The value for a controller channel: the camera channel comes second.
  int InterleaveSet(u32 value, u32 channel);
};

// The face-detection back end as processing control sees it: each host
// request for the output image, the crop or the back-end interface format
// goes first to the channel's processing controllers (which program the
// face-detection front end per frame) and then to the real back end; the
// map sizes come from the main controller, the rest from the back end
// alone. Its own filter base is a shell (no engine of its own).
class CAlgoControlBEFDProc : public CBEFDProcVuno {
 public:
  CAlgoControlBEFDProc(char const* name, CObject* parent, int priority, u32 firstCount, unsigned long channels,
                       u32 mapping);
  ~CAlgoControlBEFDProc() override;
  bool Ready() const override {
    return CBEFDProcVuno::Ready() && mainControllers != nullptr && secondControllers != nullptr;
  }
  // Binds the channel's controllers and the back end (one for every
  // channel: the last call's wins); -1 for a channel the adapter lacks.
  int InitHandle(unsigned long channel, CAlgoControl* main, CAlgoControl* second, CBEFDProcVuno* backEnd);

  int ModeSet(u32 mode, bool now) override;
  int Reset(unsigned long channel, bool now) override;
  int SetOutputImage(unsigned long channel, u16 width, u16 height, bool now) override;
  int SetCropRegion(unsigned long channel, u16 width, u16 height, sBTRect crop, u16 targetCount, bool half,
                    bool now) override;
  // Asked of the main controller when there is one, else of the back end;
  // -1 when neither is bound.
  int GetMapSize(unsigned long channel, u16* w1, u16* h1, u16* w2, u16* h2) override;
  int QueryMapSize(unsigned long channel, u16 width, u16 height, sBTRect crop, u16 outWidth, u16 outHeight, u16* w1,
                   u16* h1, u16* w2, u16* h2) override;
  int RegisterBankOpModeSet(unsigned long channel, u32 mode) override;
  int FlushQueues(unsigned long channel) override;
  int SetBEIFPixelFormat(unsigned long channel, u32 format, u32 inputSelect) override;
  int SetProcessFreq(unsigned long channel, u32 frequency) override;
  int PREControlEnable(bool on) override;

 private:
  // The controller of a camera channel and the channel it knows it by:
  // mapping 0, the channel's own controller under channel 0; otherwise the
  // controller of slot 0 under the camera channel. Null for a channel the
  // adapter lacks or a slot not bound.
  CAlgoControl* Controller(CAlgoControl* const* controllers, unsigned long channel, unsigned long* mapped) const;

  CAlgoControl** mainControllers = nullptr;
  CAlgoControl** secondControllers = nullptr;
  CBEFDProcVuno* target = nullptr;
  u32 mapping;
  unsigned long channelCount;
};

#include "filters/AlgoControl/CAlgoControlFEStat.h"
