// The local tone-mapping filter of one channel. Each frame's colour-block
// statistics (thumbnail and block histograms, in the HITH record the
// processing controller fills) run through the LTM driver, and the driver's
// result buffer goes out on output 0 ("ltmOut", to the frame history and on
// to the processing controller). Inputs: 0 a capture-side statistics pipe, 1
// "AlgoOutLTM" from the processing controller; both carry the same record.
// Pool 0 holds the result buffers. Commands run on the filter's task, at once
// or at the next frame.
#pragma once

#include "drivers/Algorithm/3A/CLTMDrv/CLTMDrv.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sMetaData;
struct sLTMConfigureParams;

// The HITH statistics record's header (the processing controller writes it
// at the start of the HITH buffer; offsets in bytes from the record). The
// thumbnail and the histograms lie at offsets from the record; the thumbnail
// holds `planes` interleaved u16 per cell (luma, R, G, B, ...), the local
// histograms `binsPerBlock` u16 per block.
struct sLTMStatsRecord {
  enum : u32 {
    kThumbSize = 0, kPlanes = 16, kBinsPerBlock = 24, kRegion = 28, kBlockWidth = 32, kBlockHeight = 34,
    kThumbBytes = 48, kThumbOffset = 52, kHistOffset = 56, kHeaderBytes = 128
  };
};

class CLTM : public CAFilterBase {
 public:
  enum : u32 { kCommands = 22, kPropVersion = 514, kPropStrongSmoothing = 515, kMaxFaces = 10 };

  CLTM(char const* name, CObject* parent, int priority, int inputs, int outputs, int pools);
  ~CLTM() override;
  using CObject::Info;
  int Info() const override;
  int DbgLevelSet(int level) override;
  int Started() override;
  int Stopped() override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // Command proxies; each waits for the filter's task unless stated.
  virtual int InitParamsSet(u16 width, u16 height, eLTMMode mode);
  virtual int ParamsReset(u16 width, u16 height);
  virtual int ModeSet(eLTMMode mode);
  virtual int ParamsConfigure(sLTMConfigureParams const* params);
  virtual int DeInit();
  // Returns without waiting; `apply` is the run-now flag.
  virtual int FilterStrengthSet(u32 strength, bool apply);
  virtual int FilterStrengthGet(u32* strength);
  virtual int MSControlEnable(bool on);
  virtual int EnableRGBToneCurve(bool on);
  virtual int StartRGBToneCurve();
  virtual int StopRGBToneCurve();
  virtual int EnableHLGGammaCurve(bool on);
  virtual int ltmUpdateStart();
  virtual int ltmUpdateStop();
  virtual int ltmUpdateSuspend();
  virtual int ltmUpdateResume();
  virtual int ltmNShotUpdate(u16 n);

  // The driver's per-frame values from a frame's metadata (defaults where
  // the frame carries none).
  static void FrameInputFromMeta(sMetaData const* meta, sLTMFrameInput* out);
  // 64 bins a block to 32, in place: bin i = (2i + 2i+1) >> 1 when averaging,
  // else their sum.
  static void HistogramsTo32(u16* histograms, u32 blocks, bool average);

  // What the tests and the host's readback look at.
  CLTMDrv* Driver() const { return driver; }
  bool UpdateSuspended() const { return bUpdateSuspended != 0; }
  bool DeferredAck() const { return deferredAck != 0; }
  u8 MSControl() const { return msControl; }
  u8 RGBToneCurveEnabled() const { return rgbToneCurveEnabled; }
  u32 FramesProcessed() const { return framesProcessed; }
  u32 StatisticsRefused() const { return statisticsRefused; }
  sCIspFDProcDescr const& FaceHeader() const { return fdDescr; }

 protected:
  typedef int (CLTM::*Handler)(u8* a);
  static Handler const commandTable[kCommands + 1];
  static u8 const commandSize[kCommands + 1];

  virtual int ProcessFDInput(sMetaData* meta);
  virtual void ResetInternalState();
  // One frame's statistics: `stats` the HITH buffer, `meta` the frame,
  // `shading` its lens-shading record; `average` the 64-bin rule of the pin.
  void ProcessFrame(unsigned long pin, CBuffer* stats, CBuffer* meta, CBuffer* shading, bool faces, bool retry);
  bool StatisticsLocate(CBuffer* stats, u16** thumbnail, u16** histograms, u32* stride, u32* blocks, u32* bins);
  void PostResult(CBuffer* result, u32 frameNumber, bool retry);

  int CmdReset(u8* a);
  int CmdUpdateSuspend(u8* a);
  int CmdUpdateResume(u8* a);
  int CmdPropertyWrite(u8* a);
  int CmdPropertyRead(u8* a);
  int CmdInitParamsSet(u8* a);
  int CmdModeSet(u8* a);
  int CmdParamsConfigure(u8* a);
  int CmdParamsReset(u8* a);
  int CmdDeInit(u8* a);
  int CmdFilterStrengthSet(u8* a);
  int CmdFilterStrengthGet(u8* a);
  int CmdMSControlEnable(u8* a);
  int CmdEnableRGBToneCurve(u8* a);
  int CmdStartRGBToneCurve(u8* a);
  int CmdStopRGBToneCurve(u8* a);
  int CmdEnableHLGGammaCurve(u8* a);
  int CmdLtmUpdateSuspend(u8* a);
  int CmdLtmUpdateResume(u8* a);
  int CmdLtmUpdateStart(u8* a);
  int CmdLtmUpdateStop(u8* a);
  int CmdLtmNShotUpdate(u8* a);
  int DriverProperty(u32 id, u32 value);

  CLTMDrv* driver = nullptr;
  CLTMDrv* alternate[2] = {nullptr, nullptr};  // empty in this generation
  u8 deferredAck = 0;
  u8 msControl = 0;
  u8 rgbToneCurveEnabled = 0;
  sCIspFDProcDescr fdDescr;
  sCIspFDProcFaceDescr fdFaces[kMaxFaces];
  sCIOObjectCmd strengthCmd;  // FilterStrengthSet's record: it does not wait
  u64 outSequence = 0;
  u32 framesProcessed = 0;
  u32 statisticsRefused = 0;
};

class CLTMVodo : public CLTM {
 public:
  CLTMVodo(char const* name, CObject* parent, int priority);
  ~CLTMVodo() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
};
