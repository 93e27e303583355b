// The parts of the graph that live from power-on to power-off, the back end
// created at the first host start, the flow-wide set-up and each channel's
// initialisation.
#include "common/imageflow/ImageFlowFrameFlows.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspUtilities.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LTM/CLTMVodo.h"
#include "bases/CAutoFocusDevice.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "filters/PDAF/CPDAF.h"
#include "filters/Sink/CSyncSink.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "filters/VisionProc/CVisionResize.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "drivers/POWER/CPowerSupply.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

#define FLOW_ASSERT(condition, text)                                  \
  do {                                                                \
    if (!(condition)) {                                               \
      CLogger::Assert("ASSERT: ", LUMO_FILE, __LINE__, "%s\n", text); \
      lumoAssertHalt();                                               \
    }                                                                 \
  } while (0)

// After a set-up step that made an object: one the heap had no room for, or
// that is not ready (its own records missing), fails the step (logged).
#define FLOW_MADE(object, text)                                          \
  do {                                                                   \
    object = lumoReadyOrNull(object);                                    \
    if ((object) == nullptr) {                                           \
      LUMO_ERR("%s: no memory for %s", name, text);                      \
      return kNoMemory;                                                  \
    }                                                                    \
  } while (0)

// The counterpart of FLOW_MADE for plain memory, without the readiness test. It returns from the
// function it stands in, so it fits methods that return an int and have the flow's name in scope.
#define FLOW_NOMEM(block, text)                     \
  do {                                              \
    if ((block) == nullptr) {                       \
      LUMO_ERR("%s: no memory for %s", name, text); \
      return kNoMemory;                             \
    }                                               \
  } while (0)

namespace {

// 0 when there is no environment, in which case Setup leaves out the pool kept for platforms 162
// and 164.
u32 PlatformID() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

// Picks between two kinds of pool. With no memory given and a real size, the pool brings its own
// memory. With memory given, it is laid over that. A null memory together with size 0 also takes
// the second way and yields an empty pool, which AllocateDPMBuffers and AllocateGDEBuffers
// configure later.
CBufferPoolStatic* Static(char const* name, CObject* parent, void* memory, unsigned long bytes, unsigned long count,
                          unsigned long size, unsigned long alignment, unsigned long stride) {
  unsigned long sz[1] = {size}, al[1] = {alignment}, st[1] = {stride};
  if (memory == nullptr && size != 0) return new CBufferPoolStatic(name, parent, count, 1, sz, al, st);
  return new CBufferPoolStatic(name, parent, memory, bytes, count, 1, sz, al, st);
}

// Host memory of a pool's whole size; null address when the host refuses.
sImageFlowHostBlock HostTake(u64 bytes, u32 tag, u32 mode) {
  sImageFlowHostBlock b{nullptr, 0};
  b.address = CSharedMemory::Malloc(bytes, tag, 0, &b.handle, mode, LUMO_FILE, __LINE__);
  return b;
}

// Leaves the block empty, so blocks that were never taken, or were given back before, pass through
// TearDown and the destructor without effect.
void HostGive(sImageFlowHostBlock& b) {
  if (b.address != nullptr) CSharedMemory::Free(b.address, b.handle);
  b = {nullptr, 0};
}

}  // namespace

// Builds the parts that outlive a host session: motion capture, the two capture wrappers, the lens
// controller and the empty common raw pools. The pointers are cleared before the body runs because
// it may return at any step, and the destructor then has to tell what was made from what was not.
CImageFlowVuno::CImageFlowVuno(char const* name, CObject* parent, int P, CBufferPoolDynamicManager* poolManager,
                               unsigned long channels)
    : CImageFlow(name, parent, P, poolManager, channels),
      buffPools{},
      hBayerProc(nullptr),
      hNoiClrProc(nullptr),
      hBESProc(nullptr),
      hUserAgent(nullptr),
      hDpmProc(nullptr),
      hKeypoint(nullptr),
      hDcnAgent(nullptr),
      hDcnPerfEstimator(nullptr),
      hFDDcnProc(nullptr),
      hGAZNDcnProc(nullptr),
      hADDcnProc(nullptr),
      hLensController(nullptr),
      hMotionCapture(nullptr),
      hICDualPrime(nullptr),
      hICDualFront(nullptr),
      hGDEProc(nullptr),
      hFOD(nullptr),
      hBEFDProc(nullptr),
      hAF(nullptr),
      hAEBCAM(nullptr),
      hAEFCAMRGB(nullptr),
      hAEFCAMIR(nullptr),
      hAWBBCAM(nullptr),
      hAWBFCAMRGB(nullptr),
      icFPCBufferMem{},
      icAFEBufferMem{},
      icFPCBufferPool(nullptr),
      icAFEBufferPool(nullptr),
      commonRawPool{},
      commonRawBuffer{},
      commonRawCount{},
      commonRawBufSize{},
      chDescrVuno(nullptr),
      descrCommon(nullptr) {
  // What the heap had no room for leaves the flow short of memory (logged):
  // nothing more is made, and its maker deletes it.
  auto missing = [&](bool gone, char const* what) {
    // Hands its argument back so that one condition can test, log, mark the flow short and leave.
    // A constructor has no result to return, so flowShort carries the failure out.
    if (gone) {
      LUMO_ERR("%s: no memory for %s", name, what);
      flowShort = true;
    }
    return gone;
  };
  // The base class may have run short already; then nothing is added to it.
  if (flowShort) return;
  // At least one record is asked for, since an allocation of zero bytes may come back null and
  // would be taken for a lack of memory.
  chDescrVuno = static_cast<sImageFlowChannelDescrVuno*>(
      _lumoCalloc(channelCount ? channelCount : 1, sizeof(sImageFlowChannelDescrVuno)));
  if (missing(chDescrVuno == nullptr, "chDescrVuno")) return;

  char n[kNameSize];
  NameAppend(n, "MotionCaptureSNC");
  hMotionCapture = lumoReadyOrNull(new CMotionCaptureSNC(n, this, P, 8, false));
  if (missing(hMotionCapture == nullptr, "hMotionCapture")) return;
  ImageFlowTracePoint(384);
  hMotionCapture->Start();

  hICDualPrime = lumoReadyOrNull(new CImageCaptureVunoDualPrime("ICWrapperDualPrime", this, P - 16, 0, 2));
  // A wrapper that exists but does not get running is handled like one that could not be made.
  if (missing(hICDualPrime == nullptr || hICDualPrime->Run(false) != 0, "hICDualPrime")) return;
  hICDualFront = lumoReadyOrNull(new CImageCaptureVunoDualFront("ICWrapperDualFront", this, P - 16, 2, 2));
  if (missing(hICDualFront == nullptr || hICDualFront->Run(false) != 0, "hICDualFront")) return;
  for (unsigned long c = 0; c < channelCount; c++) {
    // Each wrapper numbers its cameras from 0, so channels 0 and 1 are cameras 0 and 1 of the
    // dual-prime wrapper, and channel 3 is camera 3 - 2 = 1 of the dual-front one. The same shift
    // appears in SetupHardware, WaitHardware and TeardownHardware.
    chDescr[c].hIC = c < 2 ? hICDualPrime->CameraGet(c) : hICDualFront->CameraGet(c - 2);
    if (missing(chDescr[c].hIC == nullptr, "a camera")) return;
  }

  NameAppend(n, "VunoLensController");
  hLensController = new CLensControllerVuno(n, this, P - 14, 96, 4);
  if (missing(hLensController == nullptr, "hLensController")) return;
  ImageFlowTracePoint(385);

  // The common raw pools start with buffers of size 0 and no memory; only their capacity,
  // kCommonRawBuffersMax, is settled here. No channel draws from them yet, which RAW_POOL_NONE
  // records.
  for (u32 i = 0; i < 2; i++) {
    unsigned long sz[1] = {0}, al[1] = {rawAlignment}, st[1] = {0};
    commonRawPool[i] =
        lumoReadyOrNull(new CBufferPoolDiscrete("CommonLocalRaw", this, kCommonRawBuffersMax, 1, sz, al, st));
    if (missing(commonRawPool[i] == nullptr, "commonRawPool")) return;
    for (unsigned long c = 0; c < channelCount; c++) chDescrVuno[c].localRawPool = RAW_POOL_NONE;
  }
}

// The order carries this destructor. Channels are stopped, unbound and torn down first, because
// DeInit and TearDown both refuse while a channel still has its pipes. The flow-wide set-up
// follows, then the back end, then the parts the constructor made. The null tests in the loops
// cover a constructor that stopped before the channel records existed.
CImageFlowVuno::~CImageFlowVuno() {
  // What a controller left behind goes first: stop, unbind and tear down
  // channels, the flow-wide set-up and the back end.
  for (unsigned long c = 0; c < channelCount && chDescr != nullptr && chDescrVuno != nullptr; c++) {
    if (chDescr[c].pipe == nullptr) continue;
    if (chDescr[c].streaming) ChannelStop(c);
    Unbind(c);
    ChannelTearDown(c);
  }
  for (unsigned long c = 0; c < channelCount && chDescr != nullptr && chDescrVuno != nullptr; c++) DeInit(c);
  TearDown();
  DeleteProcessBackEnd();
  // The capture objects' semaphores go with them.
  for (unsigned long c = 0; hLensController != nullptr && c < CLensController::kChannels; c++)
    hLensController->OisInterruptAttach(c, 0);
  // The captures go while the lens controller still exists, after the loop above has detached
  // their signals from it; otherwise it would hold signals that are gone.
  delete hICDualFront;
  delete hICDualPrime;
  hICDualFront = nullptr;
  hICDualPrime = nullptr;
  for (u32 i = 0; i < 2; i++) {
    // Bounded by the count and by the array's size, whichever is smaller.
    for (u64 k = 0; k < commonRawCount[i] && k < kCommonRawBuffersMax; k++) HostGive(commonRawBuffer[i][k]);
    commonRawCount[i] = 0;
    delete commonRawPool[i];
    commonRawPool[i] = nullptr;
  }
  if (hMotionCapture != nullptr) hMotionCapture->Stop();
  delete hMotionCapture;
  hMotionCapture = nullptr;
  if (hLensController != nullptr) hLensController->Stop();
  delete hLensController;
  hLensController = nullptr;
  // Freed last, since the channel teardown, DeInit, TearDown and DeleteProcessBackEnd above still
  // read these records.
  _lumoFree(chDescrVuno);
  chDescrVuno = nullptr;
}

// Adds up what the outputter returns, starting from the base class's own sum. Before the back end
// is created the three names print as "-".
int CImageFlowVuno::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CImageFlow::Info();
  n += out("  RawProc = %p, [%s]\n", (void*)hBayerProc, hBayerProc != nullptr ? hBayerProc->Name() : "-");
  n += out("  NoiClrProc = %p, [%s]\n", (void*)hNoiClrProc, hNoiClrProc != nullptr ? hNoiClrProc->Name() : "-");
  n += out("  BESProc = %p, [%s]\n", (void*)hBESProc, hBESProc != nullptr ? hBESProc->Name() : "-");
  return n;
}

CObject* CImageFlowVuno::MotionCaptureGet() { return hMotionCapture; }
CObject* CImageFlowVuno::LensControllerGet() { return hLensController; }
CAlgoControlFEStat* CImageFlowVuno::AlgoCtrlFEStatGet(unsigned long ch) const {
  // A channel out of range gives null rather than an error, here and in the two getters below.
  return ch < channelCount ? chDescrVuno[ch].hAlgoCtrlFEStat : nullptr;
}
CFEStatVuno* CImageFlowVuno::FEStatGet(unsigned long ch) const {
  return ch < channelCount ? chDescrVuno[ch].hFEStat : nullptr;
}
sImageFlowChannelDescrVuno const* CImageFlowVuno::ChannelDescrVunoGet(unsigned long ch) const {
  return ch < channelCount ? &chDescrVuno[ch] : nullptr;
}

// Before Setup has made the motion pipes both results are null while the return value is still 0,
// so callers have to look at the pointers and not at the return value.
int CImageFlowVuno::MotionCaputreInputInfoGet(CBufferPool** pool, CPipe** pipe) {
  if (pool == nullptr || pipe == nullptr) return 0;
  *pool = descrCommon != nullptr ? descrCommon->motionCaptureInPool : nullptr;
  *pipe = descrCommon != nullptr ? descrCommon->motionCaptureInPipe : nullptr;
  return 0;
}

// Each part is made only when missing, and FLOW_MADE leaves the pointer null when a part fails. A
// call after a failure therefore keeps what exists and goes on from the missing part, and a call
// with everything present makes nothing new. Priorities are offsets from the flow's own, except
// where a fixed number is passed.
int CImageFlowVuno::CreateProcessBackEnd() {
  int const P = priority;
  unsigned long const C = channelCount;
  char n[kNameSize];
  if (hFramevault == nullptr) {
    NameAppend(n, "Framevault");
    hFramevault = new CFramevaultVodo(n, this, P + 4, 16, 16);
    FLOW_MADE(hFramevault, "hFramevault");
    ImageFlowTracePoint(386);
  }
  if (hFDProcMap == nullptr) {
    NameAppend(n, "FDProcMapVuno");
    hFDProcMap = new CBEFDProcVuno(n, this, P + 35, 96, C, 0);
    FLOW_MADE(hFDProcMap, "hFDProcMap");
    ImageFlowTracePoint(387);
  }
  if (hPDAF == nullptr) {
    NameAppend(n, "PDAF");
    hPDAF = new CPDAF(n, this, 122, 4);
    FLOW_MADE(hPDAF, "hPDAF");
    CPDAF::rpcSetupChanged();
    ImageFlowTracePoint(281);
  }
  if (mpVideoFlow == nullptr) {
    NameAppend(n, "VFlow");
    mpVideoFlow = ImageFlowFrameFlowCreate(n, this, P + 4, C);
    FLOW_MADE(mpVideoFlow, "mpVideoFlow");
    ImageFlowTracePoint(388);
  }
  if (mpStillFlow == nullptr) {
    NameAppend(n, "SFlow");
    mpStillFlow = ImageFlowFrameFlowCreate(n, this, P + 4, C);
    FLOW_MADE(mpStillFlow, "mpStillFlow");
    ImageFlowTracePoint(389);
  }
  if (hUserAgent == nullptr) {
    NameAppend(n, "UserAgent");
    hUserAgent = new CIspEngineAgentVuno(n, this, P + 2, 96, 4);
    FLOW_MADE(hUserAgent, "hUserAgent");
    ImageFlowTracePoint(390);
  }
  if (hDpmProc == nullptr) {
    NameAppend(n, "Dpm");
    hDpmProc = new CDpmProcVuno(n, this, P + 2, 96, 4);
    FLOW_MADE(hDpmProc, "hDpmProc");
    ImageFlowTracePoint(392);
  }
  if (hKeypoint == nullptr) {
    NameAppend(n, "Key");
    hKeypoint = new CKeypointVuno(n, this, P + 5, 96, 4);
    FLOW_MADE(hKeypoint, "hKeypoint");
    ImageFlowTracePoint(393);
  }
  if (hDcnAgent == nullptr) {
    NameAppend(n, "DcnAgent");
    hDcnAgent = new CIspEngineDCNAgentVuno(n, this, P + 4, 96, 4);
    FLOW_MADE(hDcnAgent, "hDcnAgent");
    ImageFlowTracePoint(391);
  }
  if (hFDDcnProc == nullptr) {
    NameAppend(n, "FDDcn");
    hFDDcnProc = new CFDDcnProcVuno(n, this, P + 80, 96, 4);
    FLOW_MADE(hFDDcnProc, "hFDDcnProc");
    ImageFlowTracePoint(394);
  }
  if (hADDcnProc == nullptr) {
    NameAppend(n, "ADDcn");
    hADDcnProc = new CDcnAttnVuno(n, this, 2, P + 79, 96, 4);
    FLOW_MADE(hADDcnProc, "hADDcnProc");
    ImageFlowTracePoint(395);
  }
  if (hDcnPerfEstimator == nullptr) {
    hDcnPerfEstimator = new CIspConvPerfModelVuno(0);
    FLOW_MADE(hDcnPerfEstimator, "hDcnPerfEstimator");
  }
  hGAZNDcnProc = nullptr;  // no such network on this generation
  if (hGDEProc == nullptr) {
    hGDEProc = new CGDEProc("GDE", this, P + 12, 0);
    FLOW_MADE(hGDEProc, "hGDEProc");
    ImageFlowTracePoint(398);
  }
  if (hFOD == nullptr) {
    hFOD = new FOD("FOD", this, P + 76, 4);
    FLOW_MADE(hFOD, "hFOD");
    ImageFlowTracePoint(400);
  }
  if (hAF == nullptr) {
    NameAppend(n, "AFDualPrime");
    hAF = new CAFNorrow(n, this, P + 3, 0, 4);
    FLOW_MADE(hAF, "hAF");
  }
  // Setup, SetupAE, SetupAWB and Init take this pointer as the sign that the back end exists.
  if (mpAlgoControl == nullptr) {
    mpAlgoControl = new CAlgoControlVuno("AlgoCtrl", this, P + 5, 16, C);
    FLOW_MADE(mpAlgoControl, "mpAlgoControl");
    ImageFlowTracePoint(401);
  }
  if (hBayerProc == nullptr) {
    NameAppend(n, "AlgoCtrlBayerProc");
    hBayerProc = new CAlgoControlBayerProc(n, this, C, 1);
    FLOW_MADE(hBayerProc, "hBayerProc");
  }
  if (hNoiClrProc == nullptr) {
    NameAppend(n, "AlgoCtrlNoiClrProc");
    hNoiClrProc = new CAlgoControlNoiClrProc(n, this, C, 1);
    FLOW_MADE(hNoiClrProc, "hNoiClrProc");
  }
  if (hBESProc == nullptr) {
    NameAppend(n, "AlgoCtrlBESProc");
    hBESProc = new CAlgoControlBESProc(n, this, C, 1);
    FLOW_MADE(hBESProc, "hBESProc");
  }
  if (hBEFDProc == nullptr) {
    NameAppend(n, "AlgoCtrlBEFDProc");
    hBEFDProc = new CAlgoControlBEFDProc(n, this, 255, 10, C, 1);
    FLOW_MADE(hBEFDProc, "hBEFDProc");
  }
  // Linked on each successful pass, not just after creation, so the four drivers point at the
  // present processing control even if it was made in a later call than they were. The last one
  // also needs the face-detection map filter, made near the top.
  if (hBayerProc != nullptr) hBayerProc->InitHandle(0, mpAlgoControl, nullptr);
  if (hNoiClrProc != nullptr) hNoiClrProc->InitHandle(0, mpAlgoControl, nullptr);
  if (hBESProc != nullptr) hBESProc->InitHandle(0, mpAlgoControl, nullptr);
  if (hBEFDProc != nullptr) hBEFDProc->InitHandle(0, mpAlgoControl, nullptr, hFDProcMap);
  ImageFlowTracePoint(402);
  return 0;
}

// Deleting null does nothing, so this may be used on parts that were never made. The cleared
// pointer is what lets CreateProcessBackEnd, Setup and InitFilters make the part again.
template <class T>
static void Drop(T*& p) {
  delete p;
  p = nullptr;
}

// Takes the back end down and leaves its pointers null, ready for another CreateProcessBackEnd.
// The channels' own filters go first, then the two frame flows, then processing control, then the
// rest. A channel that still has its pipes is passed over, as DeInit would refuse it.
int CImageFlowVuno::DeleteProcessBackEnd() {
  // A channel's filters reach the back end: they go with it.
  for (unsigned long c = 0; c < channelCount && chDescr != nullptr && chDescrVuno != nullptr; c++)
    if (chDescr[c].pipe == nullptr) DeInit(c);
  ImageFlowFrameFlowDelete(mpStillFlow);
  mpStillFlow = nullptr;
  ImageFlowFrameFlowDelete(mpVideoFlow);
  mpVideoFlow = nullptr;
  Drop(mpAlgoControl);
  Drop(hAF);
  Drop(hAEFCAMIR);
  Drop(hAEFCAMRGB);
  Drop(hAEBCAM);
  Drop(hAWBBCAM);
  Drop(hAWBFCAMRGB);
  // These are borrowed pointers to the filters just deleted, and several channels may share one:
  // channels 0 and 1 both name hAEBCAM. They are cleared here so that Reset, which tests them for
  // null, does not reach a deleted filter.
  for (unsigned long c = 0; c < channelCount && chDescr != nullptr; c++) {
    chDescr[c].hAE = nullptr;
    chDescr[c].hAF = nullptr;
    chDescr[c].hAWB = nullptr;
  }
  Drop(hUserAgent);
  Drop(hDpmProc);
  Drop(hKeypoint);
  Drop(hDcnPerfEstimator);
  Drop(hFDDcnProc);
  Drop(hADDcnProc);
  Drop(hGAZNDcnProc);
  Drop(hDcnAgent);
  Drop(hBESProc);
  Drop(hNoiClrProc);
  Drop(hBayerProc);
  Drop(hFDProcMap);
  Drop(hPDAF);
  Drop(hBEFDProc);
  Drop(hGDEProc);
  Drop(hFOD);
  Drop(hFramevault);
  return 0;
}

// The motion capture's pools and pipes, made whole or not at all.
int CImageFlowVuno::MotionSetup() {
  // Needs descrCommon and hMotionCapture, which Setup has checked. The parts are built in local
  // variables and stored in descrCommon once complete, so a non-null motionCapturePool means the
  // whole set exists. Setup relies on that to skip this step and TearDown to decide whether there
  // is anything to undo.
  sImageFlowDescrCommon& dc = *descrCommon;
  char n[kNameSize];
  sImageFlowMotionPipes mp{};
  CBufferPool** pools = static_cast<CBufferPool**>(_lumoCalloc(1, sizeof(CBufferPool*)));
  CPipe** out = static_cast<CPipe**>(_lumoCalloc(CMOTIONCAPTURE_OUTPUT_COUNT, sizeof(CPipe*)));
  CBufferPoolStatic* frame = nullptr;
  CBufferPoolStatic* in = nullptr;
  if (pools != nullptr && out != nullptr) {
    // The names are the flow's name, two digits and a suffix, so a flow called "Flow" gets
    // "Flow00MotionOut".
    lumo_snprintf(n, sizeof n, "%s%02d%s", name, 0, "MotionOut");
    frame = lumoReadyOrNull(Static(n, this, nullptr, 0, 3, 168, 8, 0));
    lumo_snprintf(n, sizeof n, "%s%02d%s", name, 0, "MotionIn");
    in = lumoReadyOrNull(Static(n, this, nullptr, 0, 3, 168, 8, 0));
  }
  // Any part may be missing at this point; deleting or freeing a null one is harmless, so a single
  // exit serves the pools and arrays alike.
  if (frame == nullptr || in == nullptr || ImageFlowMotionPipesCreate(mp, name, this) == 0) {
    LUMO_ERR("%s: no memory for the motion capture's pools and pipes", name);
    delete frame;
    delete in;
    _lumoFree(pools);
    _lumoFree(out);
    return -1;
  }
  dc.motionCapturePool = pools;
  dc.motionCaptureOutuPipe = out;
  dc.motionCapturePool[CMOTIONCAPTURE_POOL_FRAME] = frame;
  dc.motionCaptureInPool = in;
  dc.motionCaptureInPipe = mp.in;
  for (u32 k = 0; k < CMOTIONCAPTURE_OUTPUT_COUNT; k++) dc.motionCaptureOutuPipe[k] = mp.out[k];
  hMotionCapture->BindInput(0, 0, 0, dc.motionCaptureInPipe);
  // The input takes the motion samples a handed-back frame's record
  // replays; an input not started drops whatever arrives on it.
  hMotionCapture->ChannelStart(0);
  hMotionCapture->BindBufferPool(0, 0, CMOTIONCAPTURE_POOL_FRAME, dc.motionCapturePool[0]);
  for (u32 k = 0; k < CMOTIONCAPTURE_OUTPUT_COUNT; k++) hMotionCapture->BindOutput(0, 0, k, dc.motionCaptureOutuPipe[k]);
  // Each channel has its own output for the lens controller, starting at
  // CMOTIONCAPTURE_OUTPUT_LC0: channel 2 reads output LC0 + 2. The capture of the same channel
  // takes output 2 itself, in BindICMotionCapture.
  if (hLensController != nullptr)
    for (unsigned long c = 0; c < channelCount; c++)
      hLensController->BindInput(c, 0, 1, dc.motionCaptureOutuPipe[CMOTIONCAPTURE_OUTPUT_LC0 + c]);
  return 0;
}

// Makes what the channels share: the common record, the motion capture's plumbing, the buffer
// pools and one statistics filter a channel. It has to follow CreateProcessBackEnd and precede
// Init, which asks for the statistics filter. Parts that exist are kept, so a call after a
// shortage continues with the missing ones.
int CImageFlowVuno::Setup() {
  if (mpAlgoControl == nullptr) {
    LUMO_ERR("%s: Setup: the back end is not created", name);
    return -1;
  }
  ImageFlowTracePoint(403);
  if (descrCommon == nullptr) {
    // Zeroed memory matters: the host blocks inside start as empty, so TearDown can hand them all
    // to HostGive even if some were never taken.
    descrCommon = static_cast<sImageFlowDescrCommon*>(_lumoCalloc(1, sizeof(sImageFlowDescrCommon)));
    FLOW_NOMEM(descrCommon, "descrCommon");
  }
  char n[kNameSize];
  sImageFlowDescrCommon& dc = *descrCommon;
  if (hMotionCapture != nullptr && dc.motionCapturePool == nullptr && MotionSetup() != 0) return kNoMemory;

  // One row describes one shared pool. The memory field is a pointer to a member because the table
  // is constant while descrCommon is allocated at run time; it is applied to dc when the row is
  // used and is null in rows that need no host block.
  struct sShared {
    u32 index;
    char const* suffix;
    char const* assertText;
    u32 count, size, alignment, stride;
    u32 tag;  // 0: the pool's own memory; 1: none yet
    sImageFlowHostBlock sImageFlowDescrCommon::*memory;
    char const* memoryText;
    u32 mode;
  };
  static sShared const kShared[] = {
      {BUFFPOOL_FV_META, "FVMeta", "buffPools[BUFFPOOL_FV_META]", 12, 10744, 8, 0, 0, nullptr, nullptr, 0},
      {BUFFPOOL_DPC_STAT, "VFlowDPCStat", "buffPools[BUFFPOOL_DPC_STAT]", 14, 16444, 64, 0, 0, nullptr, nullptr, 0},
      {BUFFPOOL_RGBHIST, "rgbHist2Tone", "buffPools[BUFFPOOL_RGBHIST]", 6, 4096, 8, 0, 0, nullptr, nullptr, 0},
      {BUFFPOOL_STATIC_DPC, "staticDPC", "buffPools[BUFFPOOL_STATIC_DPC]", 12, 2400, 64, 0, 0, nullptr, nullptr, 0},
      {VunoBUFFPOOL_VISSDET_KEY, "VFlowVisSDetKey", "buffPools[VunoBUFFPOOL_VISSDET_KEY]", 12, 16580, 64, 0, 0x564B4559,
       &sImageFlowDescrCommon::visSDetKeyBuffer, "descrCommon->visSDetKeyBuffer", 0},
      {VunoBUFFPOOL_DPM, "VFlowDPM", "buffPools[VunoBUFFPOOL_DPM]", 12, 0, 64, 0, 1, nullptr, nullptr, 0},
      {VunoBUFFPOOL_GDE, "VFlowGDE", "buffPools[VunoBUFFPOOL_GDE]", 16, 0, 64, 0, 1, nullptr, nullptr, 0},
      {VunoBUFFPOOL_GDE_INTERNAL, "WCEGMS", "buffPools[VunoBUFFPOOL_GDE_INTERNAL]", 1, 64064, 64, 0, 0x474D5342,
       &sImageFlowDescrCommon::gdeGmsInternalBuffer, "descrCommon->gdeGmsInternalBuffer", 0},
      {VunoBUFFPOOL_DOWNSCALE_RAW, "DownScaleRaw", "buffPools[VunoBUFFPOOL_DOWNSCALE_RAW]", 12, 114688, 64, 448,
       0x56524157, &sImageFlowDescrCommon::downScaleRawBuffer, "descrCommon->downScaleRawBuffer", 1},
      {VunoBUFFPOOL_IR_GDE, "IRGDE", "buffPools[VunoBUFFPOOL_IR_GDE]", 3, 2945600, 64, 2240, 0x4952,
       &sImageFlowDescrCommon::irBuffer, "descrCommon->irBuffer", 0},
      {VunoBUFFPOOL_HPP, "HPPGainGrid", "buffPools[VunoBUFFPOOL_HPP]", 10, 9600, 64, 1600, 0, nullptr, nullptr, 0},
      {VunoBUFFPOOL_ALGO_BUF, "algoBuf", "buffPools[VunoBUFFPOOL_ALGO_BUF]", 12, 112, 64, 0, 0, nullptr, nullptr, 0},
  };
  u32 const platform = PlatformID();
  for (sShared const& s : kShared) {
    if (buffPools[s.index] != nullptr) continue;
    // On other platforms this slot stays null, so its users must expect that. AllocateGDEBuffers
    // makes the same platform test to choose its layout.
    if (s.index == VunoBUFFPOOL_IR_GDE && platform != 162 && platform != 164) continue;
    NameAppend(n, s.suffix);
    if (s.tag == 0) {
      buffPools[s.index] = Static(n, this, nullptr, 0, s.count, s.size, s.alignment, s.stride);
    } else if (s.tag == 1) {
      // Size 0 gives a pool without memory, kept that way until AllocateDPMBuffers or
      // AllocateGDEBuffers is called. Channels that never use these features thus cost no host
      // memory for them.
      buffPools[s.index] = Static(n, this, nullptr, 0, s.count, 0, s.alignment, s.stride);
    } else {
      unsigned long sz[1] = {s.size}, al[1] = {s.alignment};
      u64 bytes = CBufferPoolStatic::PoolSizeGet(s.count, 1, sz, al);
      sImageFlowHostBlock& m = dc.*(s.memory);
      // The block is kept in descrCommon and not by the pool, so TearDown has to give it back
      // itself. For the downscaled raw frames the pool holds 12 buffers of 448 x 256 = 114688
      // bytes.
      m = HostTake(bytes, s.tag, s.mode);
      FLOW_NOMEM(m.address, s.memoryText);
      buffPools[s.index] = Static(n, this, m.address, bytes, s.count, s.size, s.alignment, s.stride);
    }
    FLOW_MADE(buffPools[s.index], s.assertText);
  }
  dc.sbsLowSize = 0;
  dc.sbsHighSize = 0;
  dc.nrLowCount = 0;
  dc.nrHighCount = 0;
  // The first plane is 8448 x 1512 = 12773376 bytes and the next ones have 756, 378 and 189 rows.
  // The two pools made from these tables have no memory yet; RequestMBNRBuffers configures them
  // with its own, larger planes when it adds the first buffer.
  static unsigned long const kLow[4] = {12773376, 3193344, 798336, 205632}, kLowStride[4] = {8448, 4224, 2112, 1088};
  static unsigned long const kHigh[4] = {25546752, 12773376, 3193344, 798336},
                             kHighStride[4] = {8448, 8448, 4224, 2112};
  static unsigned long const kAlign[4] = {64, 64, 64, 64};
  ImageFlowTracePoint(404);
  if (buffPools[VunoBUFFPOOL_SBS_LOW] == nullptr) {
    NameAppend(n, "SBSLow");
    buffPools[VunoBUFFPOOL_SBS_LOW] = new CBufferPoolDiscrete(n, this, 2, 4, kLow, kAlign, kLowStride);
    FLOW_MADE(buffPools[VunoBUFFPOOL_SBS_LOW], "buffPools[VunoBUFFPOOL_SBS_LOW]");
    dc.sbsLowSize = CBufferPoolDiscrete::BufferSizeGet(4, kLow, kAlign);
  }
  if (buffPools[VunoBUFFPOOL_SBS_HIGH] == nullptr) {
    NameAppend(n, "SBSHigh");
    buffPools[VunoBUFFPOOL_SBS_HIGH] = new CBufferPoolDiscrete(n, this, 2, 4, kHigh, kAlign, kHighStride);
    FLOW_MADE(buffPools[VunoBUFFPOOL_SBS_HIGH], "buffPools[VunoBUFFPOOL_SBS_HIGH]");
    dc.sbsHighSize = CBufferPoolDiscrete::BufferSizeGet(4, kHigh, kAlign);
  }

  // Made here and not in Init because it outlives a channel's Init and DeInit: Init carries the
  // pointer over, and TearDown deletes the filter.
  for (unsigned long c = 0; c < channelCount; c++) {
    if (chDescrVuno[c].hFEStat != nullptr) continue;
    lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "FEStat", c);
    chDescrVuno[c].hFEStat = new CFEStatVuno(n, this, priority - 15, 96, c);
    FLOW_MADE(chDescrVuno[c].hFEStat, "the statistics filter of a channel");
  }
  ImageFlowTracePoint(405);
  return 0;
}

// Three exposure filters serve four channels. Those that exist are kept, so the call may be
// repeated after a shortage; the channels get their pointers only once all three are there.
int CImageFlowVuno::SetupAE() {
  if (mpAlgoControl == nullptr) {
    LUMO_ERR("%s: SetupAE: the back end is not created", name);
    return -1;
  }
  ImageFlowTracePoint(440);
  char n[kNameSize];
  if (hAEFCAMIR == nullptr) {
    lumo_snprintf(n, sizeof n, "%s%s%s", name, "AEIR", "03");
    hAEFCAMIR = new CAENorrowIR(n, this, priority + 3, 3, 1);
    FLOW_MADE(hAEFCAMIR, "hAEFCAMIR");
  }
  if (hAEFCAMRGB == nullptr) {
    lumo_snprintf(n, sizeof n, "%s%s%s", name, "AE", "02");
    hAEFCAMRGB = new CAENorrow(n, this, priority + 3, 2);
    FLOW_MADE(hAEFCAMRGB, "hAEFCAMRGB");
  }
  if (hAEBCAM == nullptr) {
    lumo_snprintf(n, sizeof n, "%s%s%s", name, "AE", "00");
    hAEBCAM = new CAENorrow(n, this, priority + 3, 4);
    FLOW_MADE(hAEBCAM, "hAEBCAM");
  }
  // Indexed by channel: 0 and 1 share the back filter, 2 has the front colour one and 3 the
  // infrared one. The table has four entries, so the flow must not have more channels than that;
  // kAWB in SetupAWB sets the same limit.
  CAENorrow* const kAE[4] = {hAEBCAM, hAEBCAM, hAEFCAMRGB, hAEFCAMIR};
  for (unsigned long c = 0; c < channelCount; c++) chDescr[c].hAE = kAE[c];
  ImageFlowTracePoint(441);
  return 0;
}

// Works as SetupAE does, with two white-balance filters: one shared by channels 0 and 1, one for
// channel 2.
int CImageFlowVuno::SetupAWB() {
  if (mpAlgoControl == nullptr) {
    LUMO_ERR("%s: SetupAWB: the back end is not created", name);
    return -1;
  }
  ImageFlowTracePoint(442);
  char n[kNameSize];
  if (hAWBFCAMRGB == nullptr) {
    lumo_snprintf(n, sizeof n, "%s%s%s", name, "AWB", "02");
    hAWBFCAMRGB = new CAWBNorrow(n, this, priority + 12, 1);
    FLOW_MADE(hAWBFCAMRGB, "hAWBFCAMRGB");
  }
  if (hAWBBCAM == nullptr) {
    lumo_snprintf(n, sizeof n, "%s%s%s", name, "AWB", "00");
    hAWBBCAM = new CAWBNorrow(n, this, priority + 12, 3);
    FLOW_MADE(hAWBBCAM, "hAWBBCAM");
  }
  // Channel 3 gets none, so code that uses hAWB has to test it for null, as Reset does.
  CAWBNorrow* const kAWB[4] = {hAWBBCAM, hAWBBCAM, hAWBFCAMRGB, nullptr};
  for (unsigned long c = 0; c < channelCount; c++) chDescr[c].hAWB = kAWB[c];
  ImageFlowTracePoint(443);
  return 0;
}

// Undoes Setup; without a Setup before it there is nothing to do. The channels are checked before
// anything is touched, so a refusal because one still has its pipes leaves the set-up whole.
int CImageFlowVuno::TearDown() {
  if (descrCommon == nullptr) return 0;
  for (unsigned long c = 0; c < channelCount; c++) {
    if (chDescr[c].pipe != nullptr) {
      LUMO_ERR("%s: TearDown: channel %lu is still set up", name, c);
      return -1;
    }
  }
  for (unsigned long c = 0; c < channelCount; c++) {
    // The channel's link to its statistics filter goes with the filter.
    DeInit(c);
    Drop(chDescrVuno[c].hFEStat);
  }
  // The pool objects go before the host blocks below, because several of them are laid over that
  // memory.
  for (auto& p : buffPools) Drop(p);
  sImageFlowDescrCommon& dc = *descrCommon;
  HostGive(dc.visSDetKeyBuffer);
  HostGive(dc.dpmBuffer);
  HostGive(dc.gdeBuffer);
  HostGive(dc.gdeGmsInternalBuffer);
  HostGive(dc.downScaleRawBuffer);
  HostGive(dc.irBuffer);
  // Covers noise-reduction buffers that ReleaseMBNRBuffers has not given back; after it has run,
  // the entries are empty and nothing happens.
  for (auto& b : dc.nrLow) HostGive(b);
  for (auto& b : dc.nrHigh) HostGive(b);
  // The pipes are deleted only after their users have let go: the captures' input 7, the lens
  // controller's input 1 and the motion capture's own outputs and input. The pipe pointers are
  // gathered into mp on the way because the delete call takes them as one set. A new binding of
  // one of these pipes needs its unbinding here too.
  if (hMotionCapture != nullptr && dc.motionCapturePool != nullptr) {
    hMotionCapture->BindBufferPool(0, 0, CMOTIONCAPTURE_POOL_FRAME, nullptr);
    Drop(dc.motionCapturePool[0]);
    for (unsigned long c = 0; c < channelCount; c++)
      if (chDescr[c].hIC != nullptr) chDescr[c].hIC->BindInput(c, 0, 7, nullptr);
    if (hLensController != nullptr)
      for (unsigned long c = 0; c < channelCount; c++) hLensController->BindInput(c, 0, 1, nullptr);
    sImageFlowMotionPipes mp{};
    for (u32 k = 0; k < CMOTIONCAPTURE_OUTPUT_COUNT; k++) {
      hMotionCapture->BindOutput(0, 0, k, nullptr);
      mp.out[k] = dc.motionCaptureOutuPipe[k];
    }
    Drop(dc.motionCaptureInPool);
    if (dc.motionCaptureInPipe != nullptr) hMotionCapture->BindInput(0, 0, 0, nullptr);
    mp.in = dc.motionCaptureInPipe;
    ImageFlowMotionPipesDelete(mp);
    _lumoFree(dc.motionCaptureOutuPipe);
    _lumoFree(dc.motionCapturePool);
  }
  if (hLensController != nullptr) hLensController->TearDown();
  // The null pointer afterwards makes a second TearDown return at once and lets Setup start from a
  // fresh record.
  _lumoFree(descrCommon);
  descrCommon = nullptr;
  return 0;
}

// Gives a channel its own filters. CreateProcessBackEnd and Setup must have run. A channel that is
// already initialised is left as it is and gives 0, so callers need not check beforehand.
int CImageFlowVuno::Init(unsigned long ch) {
  if (!ChannelValid(ch, "Init")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.initialised) {
    ImageFlowTracePoint(410);
    return 0;
  }
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (mpAlgoControl == nullptr || v.hFEStat == nullptr) {
    LUMO_ERR("%s: Init: channel %lu: no back end or no set-up yet", name, ch);
    return -1;
  }
  {
    // The channel's record is wiped except for the fields copied back below: the statistics filter
    // from Setup, settings made before Init, and filters left from a failed attempt. A new field
    // that has to survive Init must be added to this list, or its value is lost here.
    sImageFlowChannelDescrVuno keep = v;
    memset(&v, 0, sizeof v);
    v.hFEStat = keep.hFEStat;
    v.secondaryStatEnable = keep.secondaryStatEnable;
    v.secondaryStatSecond = keep.secondaryStatSecond;
    v.localRawPool = keep.localRawPool;
    v.noiseReduction = keep.noiseReduction;
    // What an attempt that ran out of memory made.
    v.hVisionRes = keep.hVisionRes;
    v.hAlgoCtrlFEStat = keep.hAlgoCtrlFEStat;
    v.pIspEngClient = keep.pIspEngClient;
  }
  // Filters made before one the heap had no room for are kept until the
  // set-up's failure is handled (each is made only when missing); DeInit
  // takes them down.
  int const made = InitFilters(ch);
  // initialised stays 0, so the next Init tries again with the filters made so far.
  if (made != 0) return made;
  // The channel's record of the memory-dump registry (128 bytes a channel).
  if (CMemoryDump::instance != nullptr && CMemoryDump::instance->Area() != nullptr &&
      (ch + 1) * 128 <= CMemoryDump::instance->Size()) {
    // The area is counted in 32-bit words, so 32 words make the 128 bytes of a record. Channel 2
    // starts at byte 256 and needs an area of at least 384 bytes, which is what the test above
    // ensures. Pointers are stored as their low 32 bits.
    u32* record = CMemoryDump::instance->Area() + ch * 32;
    record[0] = (u32)(uintptr_t)d.hAE;
    record[1] = (u32)(uintptr_t)d.hAF;
    record[2] = (u32)(uintptr_t)d.hAWB;
    record[3] = (u32)(uintptr_t)v.hFEStat;
  }
  // Set last, so that a channel counts as initialised only with its filters complete.
  d.initialised = 1;
  ImageFlowTracePoint(410);
  return 0;
}

// The channel's own filters and engine client, those missing; -1 (logged) at
// the first one the heap has no room for.
int CImageFlowVuno::InitFilters(unsigned long ch) {
  // The filters get the channel's two-digit number at the end of their names, such as "LSC202" for
  // channel 2 after the flow's name, and each is made only when missing, which makes the method
  // repeatable after a shortage.
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  // The focus filter is shared and borrowed, not made here. It must be set before
  // AFHistoryRequest, which returns at once without it.
  d.hAF = hAF;
  AFHistoryRequest(ch);
  char n[kNameSize];
  int const P = priority;
  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "LSC2", ch);
  if (d.hLSC == nullptr) {
    d.hLSC = new CLSC2(n, this, P + 79);
    FLOW_MADE(d.hLSC, "chDescr[ch].hLSC");
  }
  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "ToneCurve", ch);
  if (d.hGammaCurve == nullptr) {
    d.hGammaCurve = new CToneCurve(n, this, P + 11);
    FLOW_MADE(d.hGammaCurve, "chDescr[ch].hGammaCurve");
  }
  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "DPC", ch);
  if (d.hDpc == nullptr) {
    d.hDpc = new CDPCNorrowVodo(n, this, P + 14, ch);
    FLOW_MADE(d.hDpc, "chDescr[ch].hDpc");
  }
  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "LTM", ch);
  if (d.hLTM == nullptr) {
    d.hLTM = new CLTMVodo(n, this, 120);
    FLOW_MADE(d.hLTM, "chDescr[ch].hLTM");
  }
  v.bookkeeping = 0;
  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "VisionRes", ch);
  if (v.hVisionRes == nullptr) {
    v.hVisionRes = new CVisionResizeVuno(n, this, P + 1, 4, ch, 0);
    FLOW_MADE(v.hVisionRes, "chDescrVuno[ch].hVisionRes");
  }
  ImageFlowTracePoint(406);
  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "AlgoCtrlFEStat", ch);
  if (v.hAlgoCtrlFEStat == nullptr) {
    v.hAlgoCtrlFEStat = new CAlgoControlFEStat(n, this, 255, 1, ch);
    FLOW_MADE(v.hAlgoCtrlFEStat, "chDescrVuno[ch].hAlgoCtrlFEStat");
  }
  ImageFlowTracePoint(407);
  // Called for a driver kept from an earlier attempt as well, so its links to processing control
  // and to the statistics filter are current.
  v.hAlgoCtrlFEStat->InitHandle(mpAlgoControl, nullptr, (CObject*)v.hFEStat, ch, 0);
  if (v.pIspEngClient == nullptr) {
    // The flow's mutex, if it has one, is held while the engine client is made. It is released
    // before FLOW_MADE, since that macro may return from the method and would leave the mutex
    // locked.
    if (mutex != 0) KS_lockw(mutex);
    lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "IspEngClient", ch);
    v.pIspEngClient = new CIspEngineClientVuno(n, this, 6);
    if (mutex != 0) KS_unlock(mutex);
    FLOW_MADE(v.pIspEngClient, "chDescrVuno[ch].pIspEngClient");
  }
  ImageFlowTracePoint(408);
  // Processing control's drivers of the channel: those the heap had no room
  // for fail the channel's set-up (the others' failures are logged there).
  if (mpAlgoControl->DownstreamInit(ch, mpVideoFlow, mpStillFlow, v.pIspEngClient) == CAlgoControl::kDriversNoMemory) {
    // The filters made above stay in place; Init passes the failure on without marking the
    // channel, and a retry or DeInit deals with them.
    LUMO_ERR("%s: no memory for processing control's drivers of channel %lu", name, ch);
    return kNoMemory;
  }
  ImageFlowTracePoint(409);
  return 0;
}

// Deletes what InitFilters made, starting with the engine client, which was made last. hAF is just
// cleared, because the focus filter belongs to the back end and serves other channels too. The
// statistics filter is left to TearDown.
void CImageFlowVuno::ChannelFiltersDrop(unsigned long ch) {
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  Drop(v.pIspEngClient);
  Drop(v.hVisionRes);
  Drop(v.hAlgoCtrlFEStat);
  Drop(d.hLTM);
  Drop(d.hDpc);
  Drop(d.hGammaCurve);
  Drop(d.hLSC);
  d.hAF = nullptr;
}

// Also after an Init that failed half-way: the filters it made go.
int CImageFlowVuno::DeInit(unsigned long ch) {
  // A channel out of range counts as already taken down and gives 0.
  if (ch >= channelCount) return 0;
  sImageFlowChannelDescr& d = chDescr[ch];
  // The channel's pipes still name these filters as their consumers.
  if (d.pipe != nullptr) {
    LUMO_ERR("%s: DeInit: channel %lu is still set up", name, ch);
    return -1;
  }
  ChannelFiltersDrop(ch);
  // With the flag cleared, a later Init builds the filters again.
  d.initialised = 0;
  return 0;
}

// Begins a camera's start and returns without waiting for it; WaitHardware completes it and must
// follow before the devices found by the start are used. Channels above 3 have no camera here and
// give 0.
int CImageFlowVuno::SetupHardware(unsigned long ch) {
  if (ch > 3 || ch >= channelCount) return 0;
  if (ch < 2) return hICDualPrime->ChannelStartAsync(ch);
  // The front colour camera's rails come up first (all of channel 2's).
  if (ch == 2 && CPowerSupply::instance != nullptr) {
    CPowerSupply::instance->TurnOnPower(2, 5);
    CPowerSupply::instance->WaitHWReady();
  }
  return hICDualFront->ChannelStartAsync(ch - 2);
}

// Second half of SetupHardware: waits for the camera, then connects its lens devices to the lens
// controller. Trouble with the lens devices is logged and does not fail the call; a start short of
// memory does.
int CImageFlowVuno::WaitHardware(unsigned long ch) {
  if (ch > 3 || ch >= channelCount) return 0;
  CImageCaptureWrapper* w = ch < 2 ? static_cast<CImageCaptureWrapper*>(hICDualPrime) : hICDualFront;
  unsigned long const camera = ch < 2 ? ch : ch - 2;
  if (w == nullptr) return 0;
  // Everything below depends on this wait, as the sensor and focus devices asked for may be found
  // only by the start.
  w->WaitForAsyncStartDone(camera);
  // The front and back colour cameras hand their lens devices to the lens
  // controller: the focus actuator, the same actuator as the stabiliser when
  // it is one, the sensor the start found and the capture's focus state
  // machine: a capture that moves the focus itself gets no focus move driver.
  CLensController* lc = static_cast<CLensController*>(LensControllerGet());
  CICBase* ic = chDescr[ch].hIC;
  // Channel 3 is left out of the lens hand-over, and so is a capture without a focus device.
  if (ch < 3 && lc != nullptr && ic != nullptr && ic->FocusDeviceGet() != nullptr) {
    CAutoFocusDevice* focus = ic->FocusDeviceGet();
    int rc = lc->SetupLensDeviceByChannel(ch, focus, focus->StabilisationDeviceGet(), ic->SensorDeviceGet(),
                                          ic->FocusStateMachineGet());
    if (rc != 0) LUMO_ERR("%s: ch %lu: lens devices not taken (%d)\n", name, ch, rc);
    // The damping detection of capture switches the stabiliser's law in
    // the channel's lens driver.
    auto* drv = static_cast<CLensCtrlDrv*>(lc->LensDriverGet(ch));
    // Without a lens driver the capture is given null, the same value TeardownHardware sets.
    ic->OisModelDrvSet(drv != nullptr ? drv->OisModelGet() : nullptr);
    if (ch == 1) {
      rc = lc->NVMDataExchange();
      if (rc != 0) LUMO_ERR("%s: ch 1: lens module-memory exchange (%d)\n", name, rc);
    }
  }
  // The end of a stabilisation mode switch capture posts comes back to it,
  // also on a channel without lens devices, where the switch ends at once.
  if (lc != nullptr && ic != nullptr) lc->OisInterruptAttach(ch, ic->OisInterruptSignalGet());
  // A start that could not make the camera's devices fails the set-up.
  if (w->StartShortOfMemory(camera)) {
    LUMO_ERR("%s: channel %lu: no memory for the capture's devices at its start", name, ch);
    return kNoMemory;
  }
  // The sensor description read before this start had no module yet on a
  // channel whose capture finds its devices at the start: read again, the
  // module's first state byte asks for the focus history Init could not.
  if (GetSensorInfo(ch) != nullptr) AFHistoryRequest(ch);
  return 0;
}

// The channel's focus history buffers, when its module's first state byte
// asks for them; the AF filter keeps buffers it has, so asking twice is free.
void CImageFlowVuno::AFHistoryRequest(unsigned long ch) {
  // Asked from InitFilters and again from WaitHardware, because the byte may still be 0 before the
  // module is known. A refusal by the filter is logged and does not stop the channel's set-up.
  sImageFlowChannelDescr const& d = chDescr[ch];
  if (d.hAF == nullptr || d.sensorBytes[2] == 0) return;
  if (d.hAF->AllocateAFHistoryBuffers(ch, 1, true) != 0)
    LUMO_ERR("%s: channel %lu: the AF filter has no focus history buffers", name, ch);
}

// Undoes what WaitHardware connected before the camera stops: the lens controller lets go of the
// capture's signal, and the capture of the stabiliser model that lives in the lens driver. The
// wrappers get their own camera number, so channel 3 stops camera 1 of the front one.
int CImageFlowVuno::TeardownHardware(unsigned long ch) {
  if (ch > 3 || ch >= channelCount) return 0;
  CLensController* lc = static_cast<CLensController*>(LensControllerGet());
  if (lc != nullptr) lc->OisInterruptAttach(ch, 0);
  if (chDescr[ch].hIC != nullptr) chDescr[ch].hIC->OisModelDrvSet(nullptr);
  if (ch < 2)
    hICDualPrime->ChannelStop(ch, 1500);
  else
    hICDualFront->ChannelStop(ch - 2, 1500);
  return 0;
}

// Joins the channel's capture to the motion output with the channel's own number, on input 7. The
// pipes come from Setup, so an earlier call gives -1, as does a channel without a capture.
// TearDown unbinds the same input before it deletes the pipes.
int CImageFlowVuno::BindICMotionCapture(unsigned long ch) {
  if (!ChannelValid(ch, "BindICMotionCapture")) return -1;
  if (descrCommon == nullptr || descrCommon->motionCaptureOutuPipe == nullptr || chDescr[ch].hIC == nullptr) return -1;
  return chDescr[ch].hIC->BindInput(ch, 0, 7, descrCommon->motionCaptureOutuPipe[ch]);
}
