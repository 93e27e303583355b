// The processing controller's hardware subclass and its per-block adapters.
// The core (filters/AlgoControl) serves the pins, the channels and their
// start and stop. Built here: each channel's block drivers and processing
// pipe, and the front-end statistics set-up with its decimation, crop and
// windows. Still answering -1: channel init, client requests, statistics
// buffers, and the adapters.
#pragma once

#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/AlgoRawSetup.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sFrameExtraInfo;

class CAlgoControlVuno : public CAlgoControl {
 public:
  CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channels);
  ~CAlgoControlVuno() override;
  int ChannelInit(unsigned long channel) override;
  int ReturnIspClientReq(unsigned long channel, i32 index) override;
  int StatsBuffFree(unsigned long channel, sEntry* entry) override;

  // ---- block drivers and the processing pipe ----
  // Binds the channel to its flows and engine client, then creates its
  // drivers and sets up its pipe: 0, or -1 (nothing bound) for a channel out
  // of range or a missing client.
  int DownstreamInit(unsigned long channel, CObject* videoFlow, CObject* stillFlow,
                     CIspEngineClientVuno* client) override;
  // Creates what the channel lacks of its drivers (a repeated call creates
  // nothing) and takes their sub-drivers; 0, or -1 for a channel out of
  // range or without an engine client.
  int CreateHWDriver(unsigned long channel) override;
  virtual void ProcessingPipeInit(unsigned long channel);
  // Bypasses the fixed-pattern noise reduction of raw processing.
  virtual void FPNRSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);

  // ---- front-end statistics ----
  virtual void FEStatSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                           sFrameExtraInfo const* extra);
  virtual void StatDecimationProcess(unsigned long channel, u8 block, sMetaData* meta);
  virtual void DecimationAndCropUpdate(unsigned long channel, u8 block);
  void ValidateFloatingWindow(unsigned long channel, u8 block);

  // The statistics-window operations the set-ups call (full-resolution
  // rectangles; converted through the block's crop and decimation).
  virtual void ConfigAWBWindow(unsigned long channel, u32 block, u32 window, sBTRect const* rect);
  virtual void ConfigAFWindow(unsigned long channel, u32 block, u32 window, sBTRect const* rect);
  virtual void StatHdrTileOffsetUpdate(unsigned long channel, u32 block);
  virtual void StatHdrBufferFill(unsigned long channel, u32 block);
  virtual void ProcessAWBFDInput(u32 block, sMetaData* meta);
  virtual void ConfigAFWindow4BracketCapture(unsigned long channel, u32 block, sMetaData* meta);
  virtual void ConfigAF4Floating(unsigned long channel, u32 block, sBTRect const* rect);
  virtual void UpdateAFFD(sMetaData* meta, unsigned long channel, u32 block);
  virtual void ConfigAFWindow4FD(unsigned long channel, u32 block, sMetaData* meta);
  virtual void ConfigAWBWindow4FD(unsigned long channel, u32 block);
  virtual void UpdateMiscStatDMASize(unsigned long channel, u32 block);

  // ---- raw black level, raw scalers, raw processing ----
  virtual void RsclCropMergeSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void BLCSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void FHSSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void RNFSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void ComputeRNFRadialGain(unsigned long channel);
  virtual void RVFSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void HRDSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void LSCSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                        sFrameExtraInfo const* extra);
  virtual void WBGSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void HRSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                       sFrameExtraInfo const* extra);
  virtual void DemosaicSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void CCFSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, CBuffer* lensShading,
                        sFrameExtraInfo const* extra);
  virtual void FSCLSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  // ---- focus pixels and defect pixels ----
  virtual void PDPSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void PDCSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void PrepareStaticDPCBuffer(unsigned long channel, sMetaData* meta, sFrameExtraInfo const* extra);
  // ---- noise and colour ----
  virtual void CTFSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void YSHSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void NFSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void CCMSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void GOCSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void ToneCurveSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void SBMSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);
  virtual void ColorRangeSetup(unsigned long channel, CBuffer* meta, CBuffer* hostMeta, sFrameExtraInfo const* extra);

  sAlgoRawSetupChannel* RawSetupState(unsigned long channel) {
    return channel < Channels() && channel < kAlgoSetupChannels ? &mRawSetup[channel] : nullptr;
  }

  // The channel's set-up state; null for a channel out of range.
  sAlgoSetupChannel* SetupState(unsigned long channel) {
    return channel < Channels() && channel < kAlgoSetupChannels ? &mSetup[channel] : nullptr;
  }

 protected:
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
  virtual int InitHandle(u32 index, CAlgoControl* controller, CObject* other);
};

class CAlgoControlBayerProc : public CAlgoControlProc {
 public:
  CAlgoControlBayerProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
};

class CAlgoControlNoiClrProc : public CAlgoControlProc {
 public:
  CAlgoControlNoiClrProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
  int HITHBufferSizeGet(unsigned long channel, u32* size);
};

class CAlgoControlBESProc : public CAlgoControlProc {
 public:
  CAlgoControlBESProc(char const* name, CObject* parent, unsigned long channels, u32 mapping);
};

class CAlgoControlBEFDProc : public CAlgoControlProc {
 public:
  CAlgoControlBEFDProc(char const* name, CObject* parent, u32 a, u32 b, unsigned long channels, u32 mapping);
  int InitHandle(u32 index, CAlgoControl* controller, CObject* other, CObject* fdMap);
  using CAlgoControlProc::InitHandle;
};

// The statistics filter's link to the controller, one per channel.
class CAlgoControlFEStat : public CObject {
 public:
  CAlgoControlFEStat(char const* name, CObject* parent, u32 a, u32 b, unsigned long channel);
  ~CAlgoControlFEStat() override;
  int InitHandle(CAlgoControl* controller, CObject* other, CObject* statistics, unsigned long channel, u32 kind);
  // The statistics configuration of the filter the link stands for.
  int ConfigGet(void* config);
};
