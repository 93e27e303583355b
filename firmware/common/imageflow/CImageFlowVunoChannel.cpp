// A channel's pipes and pools: set-up, binding to the filters, the flow
// connections and streaming mode, unbinding and tear-down. Binding follows
// the named-pipe table: each pipe's producer and consumer are wired from it.
#include "common/imageflow/ImageFlowFrameFlows.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/PDAF/CPDAF.h"
#include "filters/Sink/CSyncSink.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "filters/VisionProc/CVisionResize.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "filters/DHP/CDepthHistProc.h"

#include <initializer_list>

namespace {

CBufferPoolStatic* Empty(char const* name, CObject* parent, unsigned long count, unsigned long alignment) {
  unsigned long sz[1] = {0}, al[1] = {alignment}, st[1] = {0};
  return lumoReadyOrNull(new CBufferPoolStatic(name, parent, nullptr, 0, count, 1, sz, al, st));
}

CBufferPoolStatic* Own(char const* name, CObject* parent, unsigned long count, unsigned long size,
                       unsigned long alignment, unsigned long stride = 0) {
  unsigned long sz[1] = {size}, al[1] = {alignment}, st[1] = {stride};
  return lumoReadyOrNull(new CBufferPoolStatic(name, parent, count, 1, sz, al, st));
}

// A pool the heap had no room for: the set-up fails (logged), the host is
// told, and what the channel built so far is released.
int PoolMissing(char const* flow, unsigned long ch, u32 filter, char const* index) {
  CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "%s: ChannelSetup: channel %lu: no memory for pool %s[%s]", flow, ch,
                 ImageFlowFilterName(filter), index);
  return -1;
}

bool Is(sImageFlowPipeEntry const& e, char const* suffix) { return strcmp(e.suffix, suffix) == 0; }

// Pipes whose ends the flow connection, face detection or the secondary
// statistics wire, not the channel's binding.
char const* const kConnectionProducers[] = {"GDEDepth", "GDENormalizedDepth", "FDDCN",  "FDDCN_D",
                                            "ADDCN",    "ADDCN-AE",           "GAZNDCN"};
char const* const kConnectionConsumers[] = {"Framevault2FDDcn",
                                            "Algo2FDDCN",
                                            "GDEDepth",
                                            "GDENormalizedDepth",
                                            "ICStatOut1",
                                            "IC2LC",
                                            "FDDCN",
                                            "FDDCN_D",
                                            "ADDCN",
                                            "ADDCN-AE",
                                            "GAZNDCN",
                                            "Algo2AE",
                                            "Algo2AF",
                                            "Algo2AWB",
                                            "Algo2LSC"};

template <size_t N>
bool In(sImageFlowPipeEntry const& e, char const* const (&list)[N]) {
  for (char const* s : list)
    if (Is(e, s)) return true;
  return false;
}

// The filter at the end of each pool array.
u32 const kPoolEnd[FILTER_COUNT] = {
    kEndIC,     kEndAE,        kEndAF,    kEndAWB,       kEndLSC,         kEndFramevault, kEndToneCurve,
    kEndDPC,    kEndLTM,       kEndPDAF,  kEndDHP,       kEndFEStat,      kEndGDEProc,    kEndFDMap,
    kEndFDProc, kEndVideoFlow, kEndNone,  kEndStillFlow, kEndAlgoControl, kEndNone,       kEndUserAgent,
    kEndNone,   kEndVisionRes, kEndFDDcn, kEndADDcn,     kEndGAZNDcn,     kEndKey,
};

}  // namespace

bool CImageFlowVuno::BoundByBind(unsigned long ch, sImageFlowPipeEntry const& e, bool producer) const {
  sImageFlowEndpoint const& end = producer ? e.producer : e.consumer;
  if (end.end == kEndNone || end.end == kEndSink || end.end == kEndVideoFlowCallback ||
      end.end == kEndStillFlowCallback)
    return false;
  if (producer) return !In(e, kConnectionProducers);
  if (In(e, kConnectionConsumers)) return false;
  if (Is(e, "GDE2AEIR")) {
    // Only an infrared sensor (kind 1) feeds its AE from the depth engine.
    u32 kind = 0;
    return CaptureSensorKindGet(ch, &kind) && kind == 1;
  }
  return true;
}

int CImageFlowVuno::EndBind(unsigned long ch, sImageFlowEndpoint const& e, bool output, CPipe* pipe) {
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  CMultiFilter* multi = nullptr;
  CFilter* single = nullptr;
  switch (e.end) {
    case kEndIC:
      if (d.hIC == nullptr) return 0;
      return output ? d.hIC->BindOutput(ch, e.port, e.index, pipe) : d.hIC->BindInput(ch, e.port, e.index, pipe);
    case kEndAF:
      if (d.hAF == nullptr) return 0;
      return output ? d.hAF->BindOutput(ch, e.port, e.index, pipe) : d.hAF->BindInput(ch, e.port, e.index, pipe);
    case kEndSink: return output ? 0 : sink->BindInput(ch, e.port, e.index, pipe);
    case kEndAE: multi = d.hAE; break;
    case kEndAWB: multi = d.hAWB; break;
    case kEndFramevault: multi = hFramevault; break;
    case kEndPDAF: multi = hPDAF; break;
    case kEndGDEProc: multi = hGDEProc; break;
    case kEndFDMap: multi = hFDProcMap; break;
    case kEndVideoFlow: multi = mpVideoFlow; break;
    case kEndStillFlow: multi = mpStillFlow; break;
    case kEndAlgoControl: multi = mpAlgoControl; break;
    case kEndUserAgent: multi = hUserAgent; break;
    case kEndFDDcn: multi = hFDDcnProc; break;
    case kEndADDcn: multi = hADDcnProc; break;
    case kEndGAZNDcn: multi = hGAZNDcnProc; break;
    case kEndKey: multi = hKeypoint; break;
    case kEndPartModel: multi = hDpmProc; break;
    case kEndLensController: multi = hLensController; break;
    case kEndFOD: multi = hFOD; break;
    case kEndLSC: single = d.hLSC; break;
    case kEndToneCurve: single = d.hGammaCurve; break;
    case kEndDPC: single = d.hDpc; break;
    case kEndLTM: single = d.hLTM; break;
    case kEndDHP: single = d.hDepthHist; break;
    case kEndFEStat: single = v.hFEStat; break;
    case kEndFDProc: single = d.hFDProc; break;
    case kEndVisionRes: single = v.hVisionRes; break;
    default: return 0;
  }
  if (multi != nullptr)
    return output ? multi->BindOutput(ch, e.port, e.index, pipe) : multi->BindInput(ch, e.port, e.index, pipe);
  if (single != nullptr) return output ? single->BindOutput(e.index, pipe) : single->BindInput(e.index, pipe);
  return 0;
}

int CImageFlowVuno::EndBindPool(unsigned long ch, u32 end, u32 port, u32 index, CBufferPool* pool) {
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  CMultiFilter* multi = nullptr;
  CFilter* single = nullptr;
  switch (end) {
    case kEndIC: return d.hIC != nullptr ? d.hIC->BindBufferPool(ch, port, index, pool) : 0;
    case kEndAF: return d.hAF != nullptr ? d.hAF->BindBufferPool(ch, port, index, pool) : 0;
    case kEndAE: multi = d.hAE; break;
    case kEndAWB: multi = d.hAWB; break;
    case kEndFramevault: multi = hFramevault; break;
    case kEndPDAF: multi = hPDAF; break;
    case kEndGDEProc: multi = hGDEProc; break;
    case kEndFDMap: multi = hFDProcMap; break;
    case kEndVideoFlow: multi = mpVideoFlow; break;
    case kEndStillFlow: multi = mpStillFlow; break;
    case kEndAlgoControl: multi = mpAlgoControl; break;
    case kEndKey: multi = hKeypoint; break;
    case kEndLSC: single = d.hLSC; break;
    case kEndToneCurve: single = d.hGammaCurve; break;
    case kEndDPC: single = d.hDpc; break;
    case kEndLTM: single = d.hLTM; break;
    case kEndDHP: single = d.hDepthHist; break;
    case kEndFEStat: single = v.hFEStat; break;
    case kEndFDProc: single = d.hFDProc; break;
    case kEndVisionRes: single = v.hVisionRes; break;
    default: return 0;
  }
  if (multi != nullptr) return multi->BindBufferPool(ch, port, index, pool);
  if (single != nullptr) return single->BindBufferPool(index, pool);
  return 0;
}

// Every pool slot of the channel to its filter's pool of the same index;
// the capture object's pool 7 belongs to the secondary statistics.
int CImageFlowVuno::BindPools(unsigned long ch, bool unbind) {
  int rc = 0;
  bool const still = mpStillFlow != nullptr;
  for (u32 f = 0; f < FILTER_COUNT; f++) {
    u32 n = ImageFlowPoolArrayLength(f, still);
    for (u32 i = 0; i < n; i++) {
      if (f == FILTER_IC && i == 7) continue;
      CBufferPool* p = unbind ? nullptr : Pool(ch, f, i);
      if (!unbind && p == nullptr) continue;
      rc = EndBindPool(ch, kPoolEnd[f], 0, i, p);
    }
  }
  // The FD processor's face-detection pool is also the controller's; the FD
  // map pool also the FD map filter's.
  rc = EndBindPool(ch, kEndAlgoControl, 0, 2, unbind ? nullptr : Pool(ch, FILTER_BEFDPROC, 0));
  rc = EndBindPool(ch, kEndFDMap, 0, 0, unbind ? nullptr : Pool(ch, FILTER_VIDEOFLOW, 15));
  return rc;
}

int CImageFlowVuno::ChannelSetup(unsigned long ch, int depth) {
  if (!ChannelValid(ch, "ChannelSetup")) return -1;
  if (chDescr[ch].pipe != nullptr) {
    LUMO_ERR("%s: ChannelSetup: channel %lu is already set up", name, ch);
    return -1;
  }
  int const rc = ChannelBuild(ch, depth);
  if (rc < 0) {
    // A set-up that failed leaves nothing behind, so that it can be tried
    // again (with more memory).
    if (chDescr[ch].pipe != nullptr) ChannelRelease(ch, false);
    return rc;
  }
  channelSetupCnt++;
  return rc;
}

int CImageFlowVuno::ChannelBuild(unsigned long ch, int depth) {
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (depth <= 0) {
    LUMO_ERR("%s: ChannelSetup: channel %lu: depth %d", name, ch, depth);
    return -1;
  }
  if (descrCommon == nullptr || mpAlgoControl == nullptr || !d.initialised || v.hFEStat == nullptr) {
    LUMO_ERR("%s: ChannelSetup: channel %lu: the flow or the channel is not initialised", name, ch);
    return -1;
  }
  u32 const D = (u32)depth;
  d.pipe = static_cast<CPipe**(*)[FILTER_COUNT]>(_lumoCalloc(1, sizeof(tImageFlowPipeTable)));
  d.pool = static_cast<CBufferPool**(*)[FILTER_COUNT]>(_lumoCalloc(1, sizeof(tImageFlowPoolTable)));
  if (d.pipe == nullptr || d.pool == nullptr) {
    LUMO_ERR("%s: ChannelSetup: channel %lu: no memory for the pipe and pool tables", name, ch);
    _lumoFree(d.pipe);
    _lumoFree(d.pool);
    d.pipe = nullptr;
    d.pool = nullptr;
    return -1;
  }
  if (ChannelSetupCommon(ch, depth, false) < 0) return -1;
  tImageFlowPoolTable& pools = *d.pool;
  char n[kNameSize];
  pools[FILTER_FRAMEVAULT][1] = buffPools[BUFFPOOL_FV_META];

  lumo_snprintf(n, sizeof n, "%s%02lu%s", hKeypoint != nullptr ? hKeypoint->Name() : name, ch, "keyPool");
  pools[FILTER_KEY][0] = Own(n, this, D, 108, 64);
  if (pools[FILTER_KEY][0] == nullptr) return PoolMissing(name, ch, FILTER_KEY, "0");
  pools[FILTER_ALGOCONTROL][0] = buffPools[BUFFPOOL_RGBHIST];
  pools[FILTER_ALGOCONTROL][1] = buffPools[BUFFPOOL_STATIC_DPC];
  pools[FILTER_ALGOCONTROL][3] = buffPools[VunoBUFFPOOL_HPP];

  char const* vflow = mpVideoFlow != nullptr ? mpVideoFlow->Name() : name;
  lumo_snprintf(n, sizeof n, "%s%02lu%s", vflow, ch, "VFlowhithStat");
  pools[FILTER_VIDEOFLOW][8] = Empty(n, this, 10, 64);
  if (pools[FILTER_VIDEOFLOW][8] == nullptr) return PoolMissing(name, ch, FILTER_VIDEOFLOW, "8");
  if (icFPCBufferPool == nullptr) {
    icFPCBufferPool = Empty("FPCCommonPool", this, 7, rawAlignment);
    if (icFPCBufferPool == nullptr) return PoolMissing(name, ch, FILTER_VIDEOFLOW, "9");
  }
  if (icAFEBufferPool == nullptr) {
    icAFEBufferPool = Empty("AFECommonPool", this, 7, rawAlignment);
    if (icAFEBufferPool == nullptr) return PoolMissing(name, ch, FILTER_VIDEOFLOW, "10");
  }
  pools[FILTER_VIDEOFLOW][9] = icFPCBufferPool;
  pools[FILTER_VIDEOFLOW][10] = icAFEBufferPool;
  pools[FILTER_VIDEOFLOW][11] = buffPools[BUFFPOOL_DPC_STAT];
  {
    unsigned long sz[2] = {0, 0}, al[2] = {64, 64}, st[2] = {0, 0};
    lumo_snprintf(n, sizeof n, "%s%02lu%s", vflow, ch, "CTFRef");
    pools[FILTER_VIDEOFLOW][12] = lumoReadyOrNull(new CBufferPoolDiscrete(n, this, 2, 2, sz, al, st));
    if (pools[FILTER_VIDEOFLOW][12] == nullptr) return PoolMissing(name, ch, FILTER_VIDEOFLOW, "12");
  }
  pools[FILTER_VIDEOFLOW][19] = buffPools[VunoBUFFPOOL_VISSDET_KEY];
  pools[FILTER_VIDEOFLOW][16] = buffPools[VunoBUFFPOOL_DPM];
  pools[FILTER_VIDEOFLOW][17] = buffPools[VunoBUFFPOOL_GDE];
  pools[FILTER_VIDEOFLOW][6] = buffPools[VunoBUFFPOOL_ALGO_BUF];
  pools[FILTER_VIDEOFLOW][21] = buffPools[VunoBUFFPOOL_IR_GDE];
  pools[FILTER_GDEPROC][11] = buffPools[VunoBUFFPOOL_GDE_INTERNAL];

  if (mpStillFlow != nullptr) {
    lumo_snprintf(n, sizeof n, "%s%02lu%s", vflow, ch, "SFlowhithStat");
    pools[FILTER_STILLFLOW][8] = Empty(n, this, 10, 64);
    if (pools[FILTER_STILLFLOW][8] == nullptr) return PoolMissing(name, ch, FILTER_STILLFLOW, "8");
    pools[FILTER_STILLFLOW][12] = nullptr;
    pools[FILTER_STILLFLOW][11] = buffPools[BUFFPOOL_DPC_STAT];
    pools[FILTER_STILLFLOW][19] = buffPools[VunoBUFFPOOL_VISSDET_KEY];
    pools[FILTER_STILLFLOW][16] = buffPools[VunoBUFFPOOL_DPM];
    pools[FILTER_STILLFLOW][17] = buffPools[VunoBUFFPOOL_GDE];
    pools[FILTER_STILLFLOW][6] = buffPools[VunoBUFFPOOL_ALGO_BUF];
    pools[FILTER_STILLFLOW][21] = buffPools[VunoBUFFPOOL_IR_GDE];
    pools[FILTER_STILLFLOW][22] = buffPools[VunoBUFFPOOL_SBS_LOW];
    pools[FILTER_STILLFLOW][23] = buffPools[VunoBUFFPOOL_SBS_HIGH];
  }

  {
    unsigned long sz[1] = {nhfdSize}, al[1] = {fdAlignment};
    fdMapPoolSize = CBufferPoolStatic::PoolSizeGet(5, 1, sz, al);
  }
  if (fdMapPool == nullptr) {
    lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "FDMapPool", ch);
    fdMapPool = Empty(n, this, 5, fdAlignment);
    if (fdMapPool == nullptr) return PoolMissing(name, ch, FILTER_VIDEOFLOW, "VFLOWVuno_BUFFER_POOL_FDMAP");
  }
  pools[FILTER_VIDEOFLOW][15] = fdMapPool;

  lumo_snprintf(n, sizeof n, "%s%s%02lu", name, "FDProcVuno", ch);
  if (d.hFDProc == nullptr) d.hFDProc = lumoReadyOrNull(new CBEFDProcessorVuno(n, this, 123, ch, 10));
  if (d.hFDProc == nullptr) {
    LUMO_ERR("%s: ChannelSetup: channel %lu: no memory for the FD processor", name, ch);
    return -1;
  }
  lumo_snprintf(n, sizeof n, "%s%s", d.hFDProc->Name(), "BPBEFDFeedback");
  // Each holds the detector's whole feedback record (the engine filter
  // refuses a shorter one).
  pools[FILTER_BEFDPROC][1] = Own(n, this, 4, CBEFDProcessorVuno::kFeedbackBytes, 8);
  lumo_snprintf(n, sizeof n, "%s%s", d.hFDProc->Name(), "BPBEFDNormReq");
  pools[FILTER_BEFDPROC][2] = Own(n, this, 72, 552, 8);
  if (pools[FILTER_BEFDPROC][1] == nullptr) return PoolMissing(name, ch, FILTER_BEFDPROC, "1");
  if (pools[FILTER_BEFDPROC][2] == nullptr) return PoolMissing(name, ch, FILTER_BEFDPROC, "2");

  sCFEStatConfig cfg{};
  int const rc = v.hFEStat->ConfigGet(&cfg);
  lumo_snprintf(n, sizeof n, "%s%02lu%s", v.hFEStat->Name(), ch, "FEStatsAll");
  pools[FILTER_FESTAT][0] = Empty(n, this, 10, rc == 0 && cfg.alignment != 0 ? cfg.alignment : 64);
  if (pools[FILTER_FESTAT][0] == nullptr) return PoolMissing(name, ch, FILTER_FESTAT, "0");

  lumo_snprintf(n, sizeof n, "%s%02lu%s", hGDEProc != nullptr ? hGDEProc->Name() : name, ch, "GAZN");
  pools[FILTER_GDEPROC][5] = Own(n, this, D, 32768, 64, 256);
  if (pools[FILTER_GDEPROC][5] == nullptr) return PoolMissing(name, ch, FILTER_GDEPROC, "5");

  if (hICDualPrime != nullptr) mpAlgoControl->DistortionDriverSet(hICDualPrime->DistortionDriverGet());
  pools[FILTER_VISRESIZE][0] = buffPools[VunoBUFFPOOL_DOWNSCALE_RAW];
  pools[FILTER_VIDEOFLOW][18] = buffPools[VunoBUFFPOOL_DOWNSCALE_RAW];
  return rc;
}

int CImageFlowVuno::Bind(unsigned long ch) {
  if (!ChannelValid(ch, "Bind")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: Bind: channel %lu is not set up", name, ch);
    return -1;
  }
  u32 n = 0;
  sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
  for (u32 k = 0; k < n; k++) {
    sImageFlowPipeEntry const& e = table[k];
    CPipe* p = ImageFlowPipeGet(*d.pipe, e.filter, e.slot);
    if (p == nullptr) continue;
    if (BoundByBind(ch, e, true)) EndBind(ch, e.producer, true, p);
    if (BoundByBind(ch, e, false)) EndBind(ch, e.consumer, false, p);
  }
  BindPools(ch, false);
  d.bound = 1;
  return BindSink(ch);
}

int CImageFlowVuno::Unbind(unsigned long ch) {
  if (!ChannelValid(ch, "Unbind")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr || !d.bound) return 0;
  // A frame flow whose channel is still set up holds DMA managers of the
  // channel's engine client and frames of its pools: it stops and lets go
  // while its pins are still wired, before the client and pools go.
  for (CMultiFilter* f : {mpVideoFlow, mpStillFlow}) {
    unsigned const was = ImageFlowFrameFlowChannelEnd(f, ch);
    if (was >= FLOW_CH_SET_UP)
      LUMO_ERR("%s: Unbind: channel %lu of %s was still %s: stopped", name, ch, f->Name(),
               was == FLOW_CH_SET_UP ? "set up" : "running");
  }
  UnbindSink(ch);
  u32 n = 0;
  sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
  for (u32 k = 0; k < n; k++) {
    sImageFlowPipeEntry const& e = table[k];
    if (e.producer.end != kEndSink) EndBind(ch, e.producer, true, nullptr);
    if (e.consumer.end != kEndSink) EndBind(ch, e.consumer, false, nullptr);
  }
  BindPools(ch, true);
  // The general-processing input is the controller's pipe, which goes with
  // the channel: the frame history must not keep it (it would drain a queue
  // the kernel has handed to someone else by the next set-up).
  if (hFramevault != nullptr) hFramevault->BindInput(ch, 0, 1, nullptr);
  // The secondary statistics and the controller's own inputs.
  if (d.hIC != nullptr) {
    d.hIC->BindOutput(ch, 0, 2, nullptr);
    d.hIC->BindBufferPool(ch, 0, 7, nullptr);
  }
  if (d.hAWB != nullptr) d.hAWB->BindInput(ch, 0, 1, nullptr);
  PairBindingsRelease(ch);
  // The lens controller's motion inputs are the flow's (bound by Setup,
  // unbound by TearDown): unbinding them here would stop motion reaching
  // the lens of every channel, streaming or not, until the next Setup.
  int rc = 0;
  if (hLensController != nullptr) rc = hLensController->BindInput(ch, 0, 0, nullptr);
  d.bound = 0;
  return rc;
}

bool CImageFlowVuno::OwnPipe(unsigned long ch, CPipe const* p) const {
  if (p == nullptr || chDescr[ch].pipe == nullptr) return false;
  u32 n = 0;
  sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
  for (u32 k = 0; k < n; k++)
    if (ImageFlowPipeGet(*chDescr[ch].pipe, table[k].filter, table[k].slot) == p) return true;
  return false;
}

// The secondary statistics and connection types 1 and 2 leave pins of the
// paired channel holding this channel's pipes: they let go of them before
// the pipes go.
int CImageFlowVuno::PairBindingsRelease(unsigned long ch) {
  unsigned long const pr = Paired(ch);
  if (pr >= channelCount || pr == ch) return 0;
  if (CFEStatVuno* stat = chDescrVuno[pr].hFEStat) {
    if (OwnPipe(ch, stat->InputPipe(0))) stat->BindInput(0, nullptr);
    for (u32 o = 0; o < CFEStat::kOutputs; o++)
      if (OwnPipe(ch, stat->OutputPipe(o))) stat->BindOutput(o, Pipe(pr, FILTER_FESTAT, o));
  }
  if (CAWBNorrow* awb = chDescr[pr].hAWB) {
    for (u32 i = 0; i < CAWBNorrow::kInputs; i++)
      if (OwnPipe(ch, awb->InputPipe(awb->IndexCompose(pr, 0, i)))) awb->BindInput(pr, 0, i, nullptr);
  }
  return 0;
}

int CImageFlowVuno::BindInput(unsigned long ch, eCImageFlowInput input, CPipe* pipe) {
  if (!ChannelValid(ch, "BindInput")) return -1;
  switch (input) {
    case IMAGEFLOW_INPUT_REPROCESS: return CImageFlow::BindInput(ch, input, pipe);
    case IMAGEFLOW_INPUT_OFFLINE_FD: return hFDProcMap != nullptr ? hFDProcMap->BindInput(ch, 0, 2, pipe) : 0;
    case IMAGEFLOW_INPUT_USER_AGENT: return hUserAgent != nullptr ? hUserAgent->BindInput(ch, 0, 0, pipe) : 0;
    case IMAGEFLOW_INPUT_GENERAL_PROCESS: return hFramevault != nullptr ? hFramevault->BindInput(ch, 0, 1, pipe) : 0;
    case IMAGEFLOW_INPUT_USER_AGENT_GPGP: return hUserAgent != nullptr ? hUserAgent->BindInput(ch, 0, 1, pipe) : 0;
    case IMAGEFLOW_INPUT_OFFLINE_FD_DCN: return hFDDcnProc != nullptr ? hFDDcnProc->BindInput(ch, 0, 2, pipe) : 0;
    default: return 0;
  }
}

int CImageFlowVuno::BindDynamicBufferPool(unsigned long ch, CImageFlowDynamicPooID id, CBufferPool* pool) {
  if (!ChannelValid(ch, "BindDynamicBufferPool")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pool == nullptr) {
    LUMO_ERR("%s: BindDynamicBufferPool: channel %lu is not set up", name, ch);
    return -1;
  }
  tImageFlowPoolTable& t = *d.pool;
  u32 const flow = mpStillFlow != nullptr ? FILTER_STILLFLOW : FILTER_VIDEOFLOW;
  switch ((u32)id) {
    case 0: t[FILTER_IC][5] = pool; break;
    case 1: t[FILTER_VIDEOFLOW][0] = pool; break;
    case 2: t[FILTER_BEFDPROC][0] = pool; break;
    case 3: t[FILTER_IC][0] = pool; break;
    case 4: t[FILTER_IC][6] = pool; break;
    case 5:
      t[FILTER_VIDEOFLOW][20] = pool;
      if (t[FILTER_STILLFLOW] != nullptr) t[FILTER_STILLFLOW][20] = pool;
      break;
    case 6: t[FILTER_VIDEOFLOW][3] = pool; break;
    case 7: t[flow][2] = pool; break;
    case 8:
      t[FILTER_FRAMEVAULT][0] = pool;
      t[FILTER_DHP][0] = pool;
      break;
    case 9: t[FILTER_VIDEOFLOW][1] = pool; break;
    case 12: t[FILTER_GDEPROC][0] = pool; break;
    case 13: t[FILTER_GDEPROC][1] = pool; break;
    case 14: t[FILTER_GDEPROC][2] = pool; break;
    case 15: t[FILTER_GDEPROC][3] = pool; break;
    case 17: t[FILTER_GDEPROC][4] = pool; break;
    case 19: t[flow][5] = pool; break;
    case 20: t[flow][4] = pool; break;
    case 21: t[FILTER_VISRESIZE][2] = pool; break;
    default: break;
  }
  return 0;
}

int CImageFlowVuno::BindFEStatSecondary(unsigned long ch, u32 enable, u32 second) {
  if (!ChannelValid(ch, "BindFEStatSecondary") || chDescr[ch].pipe == nullptr) return -1;
  unsigned long const pr = Paired(ch);
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (v.secondaryStatEnable && (enable & 1) == 0 && d.hIC != nullptr) {
    d.hIC->BindOutput(ch, 0, 2, nullptr);
    d.hIC->BindBufferPool(ch, 0, 7, nullptr);
    if (d.hAWB != nullptr) d.hAWB->BindInput(ch, 0, 1, nullptr);
  }
  v.secondaryStatEnable = (u8)enable;
  v.secondaryStatSecond = (u8)second;
  if (d.hIC == nullptr) return -1;
  if (enable == 0) return d.hIC->BindOutput(ch, 0, 2, nullptr);
  if (pr >= channelCount) return -1;
  sImageFlowChannelDescr& p = chDescr[pr];
  sImageFlowChannelDescrVuno& pv = chDescrVuno[pr];
  if (p.hIC != nullptr) {
    p.hIC->BindOutput(pr, 0, 1, nullptr);
    p.hIC->BindBufferPool(pr, 0, 6, nullptr);
  }
  if (pv.hFEStat != nullptr)
    for (u32 o : {0u, 1u, 4u, 3u}) pv.hFEStat->BindOutput(o, nullptr);
  if (p.hAWB != nullptr) p.hAWB->BindInput(ch, 0, 0, nullptr);
  if (pv.hFEStat != nullptr) pv.hFEStat->BindInput(0, Pipe(ch, FILTER_IC, 2));
  d.hIC->BindOutput(ch, 0, 2, Pipe(ch, FILTER_IC, 2));
  return d.hIC->BindBufferPool(ch, 0, 7, Pool(pr, FILTER_IC, 6));
}

int CImageFlowVuno::DualStatBindingReset(unsigned long ch) {
  if (!ChannelValid(ch, "DualStatBindingReset")) return -1;
  unsigned long const pr = Paired(ch);
  if (pr >= channelCount || chDescr[pr].hIC == nullptr) return -1;
  sImageFlowChannelDescr& p = chDescr[pr];
  p.hIC->BindOutput(pr, 0, 2, nullptr);
  int rc = p.hIC->BindBufferPool(pr, 0, 7, nullptr);
  if (p.hAWB != nullptr) rc = p.hAWB->BindInput(pr, 0, 1, nullptr);
  return rc;
}

int CImageFlowVuno::MakeFlowConnection(unsigned long ch, u32 type, u32 controllerStats, bool networkFromController) {
  if (!ChannelValid(ch, "MakeFlowConnection")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: MakeFlowConnection: channel %lu is not set up", name, ch);
    return -1;
  }
  unsigned long const pr = Paired(ch);
  bool const paired = pr < channelCount && chDescr[pr].pipe != nullptr;
  int rc = 0;
  if (type == IMAGEFLOW_CONNECTION_AWB && paired) {
    if (chDescr[pr].hAWB != nullptr) chDescr[pr].hAWB->BindInput(pr, 0, 0, nullptr);
    if (d.hAWB != nullptr) d.hAWB->BindInput(ch, 0, 1, Pipe(pr, FILTER_FESTAT, 2));
  } else if (type == IMAGEFLOW_CONNECTION_HDR && paired && v.hFEStat != nullptr && chDescrVuno[pr].hFEStat != nullptr) {
    v.hFEStat->BindOutput(4, nullptr);
    chDescrVuno[pr].hFEStat->BindOutput(4, Pipe(ch, FILTER_FESTAT, 4));
    v.hFEStat->BindOutput(3, nullptr);
    chDescrVuno[pr].hFEStat->BindOutput(3, Pipe(ch, FILTER_FESTAT, 3));
  }
  if (mpAlgoControl != nullptr) rc = mpAlgoControl->BindInput(ch, 1, 6, Pipe(ch, FILTER_FRAMEVAULT, 0));
  bool const frontEnd = (controllerStats & 1) == 0 && !networkFromController;
  if (frontEnd) {
    if (v.hFEStat != nullptr) v.hFEStat->BindInput(0, Pipe(ch, FILTER_IC, 1));
    if (mpVideoFlow != nullptr) mpVideoFlow->BindBufferPool(ch, 0, 13, nullptr);
    if (v.hFEStat != nullptr) v.hFEStat->BindBufferPool(0, Pool(ch, FILTER_FESTAT, 0));
    if (d.hAE != nullptr) d.hAE->BindInput(ch, 0, 0, Pipe(ch, FILTER_FESTAT, 0));
    if (d.hAF != nullptr) d.hAF->BindInput(ch, 0, 0, Pipe(ch, FILTER_FESTAT, 1));
    if (d.hAWB != nullptr) d.hAWB->BindInput(ch, 0, 0, Pipe(ch, FILTER_FESTAT, 2));
    if (d.hLSC != nullptr) d.hLSC->BindInput(1, Pipe(ch, FILTER_FESTAT, 5));
    if (d.hIC != nullptr) {
      if (!v.secondaryStatEnable) {
        d.hIC->BindOutput(ch, 0, 2, nullptr);
      } else {
        d.hIC->BindOutput(ch, 0, 2, Pipe(ch, FILTER_IC, 2));
        if (pr < channelCount && chDescrVuno[pr].hFEStat != nullptr)
          chDescrVuno[pr].hFEStat->BindInput(0, Pipe(ch, FILTER_IC, 2));
      }
    }
  } else {
    if (v.hFEStat != nullptr) {
      v.hFEStat->BindInput(0, nullptr);
      v.hFEStat->BindBufferPool(0, nullptr);
    }
    if (mpVideoFlow != nullptr) mpVideoFlow->BindBufferPool(ch, 0, 13, Pool(ch, FILTER_FESTAT, 0));
    if (d.hAE != nullptr) d.hAE->BindInput(ch, 0, 0, Pipe(ch, FILTER_ALGOCONTROL, 6));
    if (d.hAF != nullptr) d.hAF->BindInput(ch, 0, 0, Pipe(ch, FILTER_ALGOCONTROL, 7));
    if (d.hAWB != nullptr) d.hAWB->BindInput(ch, 0, 0, Pipe(ch, FILTER_ALGOCONTROL, 9));
    if (d.hLSC != nullptr) d.hLSC->BindInput(1, Pipe(ch, FILTER_ALGOCONTROL, 10));
  }
  rc = 0;
  if (hFDDcnProc != nullptr) {
    CPipe* source = networkFromController ? Pipe(ch, FILTER_ALGOCONTROL, 16) : Pipe(ch, FILTER_FRAMEVAULT, 6);
    CPipe *frame = nullptr, *frameD = nullptr, *attention = nullptr;
    if (hADDcnProc != nullptr) {
      frame = Pipe(ch, FILTER_FDDCN, 0);
      frameD = Pipe(ch, FILTER_FDDCN, 1);
      attention = hGAZNDcnProc != nullptr ? Pipe(ch, FILTER_ADDCN, 0) : nullptr;
    } else if (hGAZNDcnProc != nullptr) {
      frame = Pipe(ch, FILTER_FDDCN, 0);
    }
    hFDDcnProc->BindInput(ch, 0, 0, source);
    hFDDcnProc->BindInput(ch, 0, 1, Pipe(ch, FILTER_GDEPROC, 2));
    hFDDcnProc->BindOutput(ch, 0, 0, frame);
    rc = hFDDcnProc->BindOutput(ch, 0, 1, frameD);
    if (hADDcnProc != nullptr) {
      hADDcnProc->BindInput(ch, 0, 0, frame);
      hADDcnProc->BindInput(ch, 0, 1, frameD);
      hADDcnProc->BindOutput(ch, 0, 0, attention);
      hADDcnProc->BindOutput(ch, 0, 1, Pipe(ch, FILTER_ADDCN, 1));
      if (d.hAE != nullptr) rc = d.hAE->BindInput(ch, 0, 3, Pipe(ch, FILTER_ADDCN, 1));
    }
    if (hGAZNDcnProc != nullptr) {
      hGAZNDcnProc->BindInput(ch, 0, 0, attention != nullptr ? attention : frame);
      hGAZNDcnProc->BindInput(ch, 0, 2, Pipe(ch, FILTER_GDEPROC, 3));
      rc = hGAZNDcnProc->BindOutput(ch, 0, 0, Pipe(ch, FILTER_GAZNDCN, 0));
      if (hGDEProc != nullptr) rc = hGDEProc->BindInput(ch, 0, 2, Pipe(ch, FILTER_GAZNDCN, 0));
    }
  }
  if (hLensController != nullptr) {
    hLensController->BindInput(ch, 0, 0, Pipe(ch, FILTER_IC, 9));
    if (d.hIC != nullptr) rc = d.hIC->BindOutput(ch, 0, 9, Pipe(ch, FILTER_IC, 9));
  }
  v.connectionType = type;
  return rc;
}

int CImageFlowVuno::RestoreDefautFlowConnection(unsigned long ch, u32 type) {
  if (!ChannelValid(ch, "RestoreDefautFlowConnection")) return -1;
  unsigned long const pr = Paired(ch);
  if (pr >= channelCount || chDescr[ch].pipe == nullptr || chDescr[pr].pipe == nullptr) return 0;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (type == IMAGEFLOW_CONNECTION_AWB) {
    if (chDescr[pr].hAWB != nullptr) chDescr[pr].hAWB->BindInput(pr, 0, 0, Pipe(pr, FILTER_FESTAT, 2));
    if (d.hAWB != nullptr) {
      d.hAWB->BindInput(ch, 0, 0, Pipe(ch, FILTER_FESTAT, 2));
      d.hAWB->BindInput(ch, 0, 1, nullptr);
    }
  } else if (type == IMAGEFLOW_CONNECTION_HDR) {
    CFEStatVuno* mine = chDescrVuno[ch].hFEStat;
    CFEStatVuno* theirs = chDescrVuno[pr].hFEStat;
    if (theirs != nullptr) theirs->BindOutput(4, nullptr);
    if (mine != nullptr) mine->BindOutput(4, Pipe(ch, FILTER_FESTAT, 4));
    if (theirs != nullptr) theirs->BindOutput(3, nullptr);
    if (mine != nullptr) mine->BindOutput(3, Pipe(ch, FILTER_FESTAT, 3));
  }
  return 0;
}

int CImageFlowVuno::StreamingModeSet(unsigned long ch, u32 mode, bool pairedStats, bool dual) {
  if (!ChannelValid(ch, "StreamingModeSet")) return -1;
  chDescr[ch].dual = dual ? 1 : 0;
  chDescr[ch].streamingMode = mode;
  u32 const bank = mode == 0 ? 0 : 1;
  if (hFDProcMap != nullptr) hFDProcMap->RegisterBankOpModeSet(ch, bank);
  if (hFramevault != nullptr) hFramevault->RegisterBankOpModeSet(ch, bank);
  if (channelCount > 0 && chDescr[0].hIC != nullptr) chDescr[0].hIC->RegisterBankOpModeSet(ch, bank);
  u32 const statBank = mode <= 1 ? 0 : 1;
  if (chDescrVuno[ch].hFEStat != nullptr) chDescrVuno[ch].hFEStat->RegisterBankOpModeSet(statBank);
  unsigned long const pr = Paired(ch);
  if (pairedStats && pr < channelCount && chDescrVuno[pr].hFEStat != nullptr)
    chDescrVuno[pr].hFEStat->RegisterBankOpModeSet(statBank);
  return 0;
}

int CImageFlowVuno::StatAlgoControlEnable(unsigned long ch, u32 enable) {
  if (!ChannelValid(ch, "StatAlgoControlEnable")) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (v.hAlgoCtrlFEStat != nullptr) {
    if (enable != 0)
      v.hAlgoCtrlFEStat->InitHandle(mpAlgoControl, nullptr, nullptr, ch, 0);
    else
      v.hAlgoCtrlFEStat->InitHandle(nullptr, nullptr, (CObject*)v.hFEStat, ch, 0);
  }
  return mpAlgoControl != nullptr ? mpAlgoControl->StatEnable(ch, 0, enable != 0) : -1;
}

void CImageFlowVuno::LocalRawPoolSelect(unsigned long ch, eLocalRawPool pool) {
  if (ChannelValid(ch, "LocalRawPoolSelect")) chDescrVuno[ch].localRawPool = pool;
}

// The channel's pools of filters 11 to 26, in the tear-down order; the
// flow-wide pools the video flow's array holds are skipped.
void CImageFlowVuno::ChannelPoolsDelete(unsigned long ch) {
  static u32 const kOrder[] = {FILTER_FESTAT,    FILTER_USERAGENT, FILTER_BEFDPROC,    FILTER_BEFDPROC_MAP,
                               FILTER_GDEPROC,   FILTER_KEY,       FILTER_ALGOCONTROL, FILTER_ISPENGINE,
                               FILTER_VIDEOFLOW, FILTER_STILLFLOW, FILTER_FOD,         FILTER_VISRESIZE,
                               FILTER_GAZNDCN,   FILTER_FDDCN,     FILTER_ADDCN};
  tImageFlowPoolTable& pools = *chDescr[ch].pool;
  for (u32 f : kOrder) {
    if (pools[f] == nullptr) continue;
    u32 n = ImageFlowPoolArrayLength(f, true);
    for (u32 i = 0; i < n; i++) {
      if (f == FILTER_VIDEOFLOW && (i == 9 || i == 10 || i == 15)) continue;
      delete pools[f][i];
      pools[f][i] = nullptr;
    }
    _lumoFree(pools[f]);
    pools[f] = nullptr;
  }
}

// What a set-up built, in the tear-down order; also what a set-up that failed
// half-way built (each step copes with the parts it did not get to).
void CImageFlowVuno::ChannelRelease(unsigned long ch, bool counted) {
  sImageFlowChannelDescr& d = chDescr[ch];
  // Filters must not keep pipes and pools that are about to go; face
  // detection of the channel ends with it.
  if (d.bound) Unbind(ch);
  if (d.fdEnabled) FDDisable(ch, 1);
  if (counted && channelSetupCnt != 0) channelSetupCnt--;
  delete d.hFDProc;
  d.hFDProc = nullptr;
  // The slots that hold the flow's shared pools let go of them (arrays a
  // failed set-up did not get are skipped).
  tImageFlowPoolTable& pools = *d.pool;
  auto clear = [&](u32 f, std::initializer_list<u32> slots) {
    if (pools[f] != nullptr)
      for (u32 i : slots) pools[f][i] = nullptr;
  };
  clear(FILTER_FRAMEVAULT, {1u});
  clear(FILTER_ALGOCONTROL, {0u, 1u, 3u});
  clear(FILTER_VIDEOFLOW, {6u, 11u, 16u, 17u, 18u, 19u, 21u, 22u, 23u});
  clear(FILTER_STILLFLOW, {6u, 11u, 16u, 17u, 19u, 21u, 22u, 23u});
  clear(FILTER_VISRESIZE, {0u});
  clear(FILTER_GDEPROC, {11u});
  ImageCaptureLocalRawOutDisable(ch);
  HITHBufferFree(ch);
  StatsBufferFree(ch);
  if (chDescrVuno[ch].secondaryStatEnable && Paired(ch) < channelCount) StatsBufferFree(Paired(ch));
  ImageCaptureNonImageDisable(ch);
  FPCBufferFree(ch);
  AFEBufferFree(ch);
  CTFBufferFree(ch);
  ChannelPoolsDelete(ch);
  if (channelSetupCnt == 0) {
    FreeFDMapPool();
    delete fdMapPool;
    fdMapPool = nullptr;
    delete icAFEBufferPool;
    icAFEBufferPool = nullptr;
    delete icFPCBufferPool;
    icFPCBufferPool = nullptr;
  }
  ChannelTearDownCommon(ch);
  _lumoFree(d.pipe);
  _lumoFree(d.pool);
  d.pipe = nullptr;
  d.pool = nullptr;
  d.depth = 0;
}

int CImageFlowVuno::ChannelTearDown(unsigned long ch) {
  if (!ChannelValid(ch, "ChannelTearDown")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: ChannelTearDown: channel %lu is not set up", name, ch);
    return -1;
  }
  if (d.streaming) {
    LUMO_ERR("%s: ChannelTearDown: channel %lu is streaming: stopped first", name, ch);
    ChannelStop(ch);
  }
  ChannelRelease(ch, true);
  return 0;
}

int CImageFlowVuno::ChannelSetupUndo(unsigned long ch) {
  if (!ChannelValid(ch, "ChannelSetupUndo") || chDescr[ch].pipe == nullptr) return -1;
  ChannelRelease(ch, true);
  return 0;
}
