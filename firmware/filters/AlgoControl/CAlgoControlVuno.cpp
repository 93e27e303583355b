#include "filters/AlgoControl/CAlgoControlVuno.h"

CAlgoControlVuno::CAlgoControlVuno(char const* name, CObject* parent, int priority, u32 queue,
                                   unsigned long channels)
    : CAlgoControl(name, parent, priority, queue, channels) {
  for (sAlgoSetupChannel& s : mSetup) {
    // Due until a per-frame initialisation says otherwise.
    s.processingUpdateDue = s.statisticsUpdateDue = 1;
    for (sAlgoStatBlock& b : s.stats) b.floatAfWin = b.fdAfWin = 0xFFFF;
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
