// The processing controller's hardware subclass and its per-block adapters.
// The core (filters/AlgoControl) serves the pins, the channels and their
// start and stop; the hardware share here is not built yet: its operations
// answer -1, and so do the adapters.
#pragma once

#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Flow/CFlowBase.h"
#include "lumo/lumoTypes.h"

class CAlgoControlVuno : public CAlgoControl {
 public:
  CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue, unsigned long channels);
  ~CAlgoControlVuno() override;
  int ChannelInit(unsigned long channel) override;
  int CreateHWDriver(unsigned long channel) override;
  int ReturnIspClientReq(unsigned long channel, i32 index) override;
  int StatsBuffFree(unsigned long channel, sEntry* entry) override;

  // Local tone mapping of the colour block for one frame: its statistics,
  // luma weights, the LTM result in use (held, followed from the master, from
  // the frame history or the channel's own), gains, gain grid and tone curve.
  virtual void LTMSetup(unsigned long channel, CBuffer* metadata, CBuffer* hostMetadata, sFrameExtraInfo const* extra);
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
