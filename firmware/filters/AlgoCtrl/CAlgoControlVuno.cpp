/*
 * Gives the controller and its adapters just enough body to be built and wired: the constructors
 * hand name, parent and port counts to the framework bases, and the operations refuse at once. A
 * caller has to be ready for -1 from the int operations and false from IsChannelStarted, whatever
 * it passes in.
 */
#include "filters/AlgoCtrl/CAlgoControlVuno.h"

CAlgoControl::CAlgoControl(char const* name, CObject* parent, int priority)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, kInputPorts, 1, kInputs, kOutputs, kPools),
      distortionDriver(nullptr) {
  // Called in the base constructor, so CAlgoControlVuno, whose own body is empty, needs no second
  // call.
  Spawn(2048, 0, nullptr, false);
}
CAlgoControl::~CAlgoControl() {}
int CAlgoControl::DownstreamInit(unsigned long, CObject*, CObject*, CIspEngineClientVuno*) { return -1; }
int CAlgoControl::Reset(unsigned long) { return -1; }
int CAlgoControl::FDEnable(unsigned long, bool) { return -1; }
int CAlgoControl::FDSuspend(bool) { return -1; }
int CAlgoControl::StatEnable(unsigned long, u32, bool) { return -1; }
int CAlgoControl::ChannelStart(unsigned long) { return -1; }
int CAlgoControl::ChannelStop(unsigned long, int) { return -1; }
bool CAlgoControl::IsChannelStarted(unsigned long) const { return false; }

// The last two arguments are accepted but dropped: the base is built for kChannels, 4, whatever
// count the caller gives.
CAlgoControlVuno::CAlgoControlVuno(char const* name, CObject* parent, int priority, u32, unsigned long)
    : CAlgoControl(name, parent, priority) {}
CAlgoControlVuno::~CAlgoControlVuno() {}

CAlgoControlProc::CAlgoControlProc(char const* name, CObject* parent, unsigned long, u32) : CObject(name, parent) {}
CAlgoControlProc::~CAlgoControlProc() {}
int CAlgoControlProc::InitHandle(u32, CAlgoControl*, CObject*) { return -1; }

CAlgoControlBayerProc::CAlgoControlBayerProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
CAlgoControlNoiClrProc::CAlgoControlNoiClrProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
int CAlgoControlNoiClrProc::HITHBufferSizeGet(unsigned long, u32* size) {
  // Zeroed before the failure is returned, so a caller that looks only at the size finds 0 and not
  // an uninitialised value. A null size is allowed.
  if (size != nullptr) *size = 0;
  return -1;
}
CAlgoControlBESProc::CAlgoControlBESProc(char const* name, CObject* parent, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
CAlgoControlBEFDProc::CAlgoControlBEFDProc(char const* name, CObject* parent, u32, u32, unsigned long c, u32 m)
    : CAlgoControlProc(name, parent, c, m) {}
// This four-argument form does not override the virtual three-argument InitHandle; the using line
// in the class keeps the inherited one callable beside it.
int CAlgoControlBEFDProc::InitHandle(u32, CAlgoControl*, CObject*, CObject*) { return -1; }

CAlgoControlFEStat::CAlgoControlFEStat(char const* name, CObject* parent, u32, u32, unsigned long)
    : CObject(name, parent) {}
CAlgoControlFEStat::~CAlgoControlFEStat() {}
int CAlgoControlFEStat::InitHandle(CAlgoControl*, CObject*, CObject*, unsigned long, u32) { return -1; }
int CAlgoControlFEStat::ConfigGet(void*) { return -1; }
