#include "filters/AlgoControl/CAlgoControlVuno.h"

CAlgoControlVuno::CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue,
                                   unsigned long channels)
    : CAlgoControl(name, parent, priority, queue, channels) {
  // The statistics headers are the channel's header buffers, whose bytes
  // cover every word the set-ups and the block write.
  static_assert(u32(kFEStatHdrUsed) <= u32(kStatHeaderBytes));
  for (unsigned long c = 0; c < kAlgoSetupChannels; ++c) {
    sAlgoSetupChannel& s = mSetup[c];
    // Due until a per-frame initialisation says otherwise.
    s.processingUpdateDue = s.statisticsUpdateDue = 1;
    for (sAlgoStatBlock& b : s.stats) b.floatAfWin = b.fdAfWin = 0xFFFF;
    if (c < Channels())
      for (u32 b = 0; b < 2; ++b) s.stats[b].header = reinterpret_cast<_FE_3A_Stats_Vuno*>(Descriptor(c)->statHdr[b]);
  }
}
CAlgoControlVuno::~CAlgoControlVuno() { DriversRelease(); }
int CAlgoControlVuno::ChannelInit(unsigned long) { return -1; }
int CAlgoControlVuno::ReturnIspClientReq(unsigned long, i32) { return -1; }
int CAlgoControlVuno::StatsBuffFree(unsigned long, sEntry*) { return -1; }

CAlgoControlProc::CAlgoControlProc(char const* name, CObject* parent, unsigned long, u32) : CObject(name, parent) {}
CAlgoControlProc::~CAlgoControlProc() {}
int CAlgoControlProc::InitHandle(u32, CAlgoControl*, CObject*) { return -1; }

CAlgoControlBayerProc::CAlgoControlBayerProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
CAlgoControlNoiClrProc::CAlgoControlNoiClrProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
int CAlgoControlNoiClrProc::HITHBufferSizeGet(unsigned long, u32* size) {
  if (size != nullptr) *size = 0;
  return -1;
}
CAlgoControlBESProc::CAlgoControlBESProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
CAlgoControlBEFDProc::CAlgoControlBEFDProc(char const* name, CObject* parent, u32, u32, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
int CAlgoControlBEFDProc::InitHandle(u32, CAlgoControl*, CObject*, CObject*) { return -1; }

CAlgoControlFEStat::CAlgoControlFEStat(char const* name, CObject* parent, u32, u32, unsigned long)
    : CObject(name, parent) {}
CAlgoControlFEStat::~CAlgoControlFEStat() {}
int CAlgoControlFEStat::InitHandle(CAlgoControl*, CObject*, CObject*, unsigned long, u32) { return -1; }
int CAlgoControlFEStat::ConfigGet(void*) { return -1; }
