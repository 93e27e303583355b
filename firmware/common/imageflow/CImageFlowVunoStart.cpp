// Starting and stopping the graph's tasks and one channel's data path, in
// the order the filters depend on each other.
#include "common/imageflow/ImageFlowTrace.h"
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
#include "filters/IC/CICBase.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/PDAF/CPDAF.h"
#include "filters/Sink/CSyncSink.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "filters/VisionProc/CVisionResize.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "lumo/CLogger.h"

namespace {

constexpr int kStopLimit = 1500;

template <class T>
void StartIf(T* o) {
  if (o != nullptr) o->Start();
}
template <class T>
void StopIf(T* o) {
  if (o != nullptr) o->Stop();
}
void ChannelStartIf(CMultiFilter* o, unsigned long ch) {
  if (o != nullptr) o->ChannelStart(ch);
}
void ChannelStopIf(CMultiFilter* o, unsigned long ch) {
  if (o != nullptr) o->ChannelStop(ch, kStopLimit);
}

}  // namespace

int CImageFlowVuno::Start() {
  if (mpAlgoControl == nullptr || descrCommon == nullptr) {
    LUMO_ERR("%s: Start: the back end is not created and set up", name);
    return -1;
  }
  // The sink's task first: without it no frame reaches the host, and
  // nothing is started.
  if (sink->Task() == 0 && sink->Run() != 0) {
    LUMO_ERR("%s: Start: no memory for the sink's task", name);
    return kNoMemory;
  }
  for (unsigned long c = 0; c < channelCount; c++) StartIf(chDescr[c].hIC);
  StartIf(hAEBCAM);
  StartIf(hAEFCAMRGB);
  StartIf(hAEFCAMIR);
  StartIf(hAWBFCAMRGB);
  StartIf(hAWBBCAM);
  sink->Start();
  StartIf(hFDProcMap);
  StartIf(hPDAF);
  StartIf(mpAlgoControl);
  StartIf(mpVideoFlow);
  StartIf(mpStillFlow);
  StartIf(hFramevault);
  StartIf(hGDEProc);
  StartIf(hDpmProc);
  StartIf(hKeypoint);
  StartIf(hFOD);
  StartIf(hFDDcnProc);
  StartIf(hADDcnProc);
  StartIf(hGAZNDcnProc);
  StartIf(hUserAgent);
  StartIf(hLensController);
  return 0;
}

int CImageFlowVuno::Stop() {
  for (unsigned long c = 0; c < channelCount; c++) StopIf(chDescr[c].hIC);
  StopIf(hAEBCAM);
  StopIf(hAEFCAMRGB);
  StopIf(hAEFCAMIR);
  StopIf(hAWBFCAMRGB);
  StopIf(hAWBBCAM);
  StopIf(hAF);
  StopIf(mpVideoFlow);
  StopIf(mpStillFlow);
  StopIf(mpAlgoControl);
  StopIf(hFDProcMap);
  StopIf(hPDAF);
  sink->Stop();
  StopIf(hFramevault);
  StopIf(hGDEProc);
  StopIf(hKeypoint);
  StopIf(hDpmProc);
  StopIf(hFDDcnProc);
  StopIf(hADDcnProc);
  StopIf(hGAZNDcnProc);
  StopIf(hFOD);
  StopIf(hUserAgent);
  if (mbnrChannelMask != 0 && descrCommon != nullptr &&
      (descrCommon->nrLowCount != 0 || descrCommon->nrHighCount != 0)) {
    mbnrChannelMask = 0;
    ReleaseMBNRBuffers();
  }
  return 0;
}

int CImageFlowVuno::ChannelStart(unsigned long ch, int mode) {
  if (!ChannelValid(ch, "ChannelStart")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (d.pipe == nullptr || !d.bound) {
    LUMO_ERR("%s: ChannelStart: channel %lu is not set up and bound", name, ch);
    return -1;
  }
  if (d.streaming) {
    LUMO_ERR("%s: ChannelStart: channel %lu is already streaming", name, ch);
    return -1;
  }
  unsigned long const pr = Paired(ch);
  channelStartCnt++;
  if (!d.generalProcess) sink->ChannelStart(ch);
  ImageFlowTracePoint(411);
  ImageCaptureNonImageEnable(ch);
  FPCBufferMalloc(ch);
  AFEBufferMalloc(ch);
  StatsBufferMalloc(ch);
  HITHBufferMalloc(ch);
  if (d.hAF != nullptr) d.hAF->ChannelStart(ch);
  StartIf(v.hFEStat);
  if (v.secondaryStatEnable && pr < channelCount) {
    StatsBufferMalloc(pr);
    StartIf(chDescrVuno[pr].hFEStat);
    if (v.secondaryStatSecond && chDescr[pr].hAF != nullptr) chDescr[pr].hAF->ChannelStart(pr);
  }
  ImageFlowTracePoint(412);
  StartIf(v.hVisionRes);
  StartIf(d.hDpc);
  StartIf(d.hGammaCurve);
  if (!d.generalProcess) {
    ChannelStartIf(hFramevault, ch);
    ChannelStartIf(hGDEProc, ch);
    ChannelStartIf(hKeypoint, ch);
    ChannelStartIf(hFOD, ch);
    ChannelStartIf(hDpmProc, ch);
    ChannelStartIf(hFDDcnProc, ch);
    ChannelStartIf(hADDcnProc, ch);
    ChannelStartIf(hGAZNDcnProc, ch);
    ChannelStartIf(hUserAgent, ch);
  }
  ImageFlowTracePoint(413);
  if (mpAlgoControl != nullptr && !mpAlgoControl->IsChannelStarted(ch)) mpAlgoControl->ChannelStart(ch);
  ChannelStartIf(mpVideoFlow, ch);
  ChannelStartIf(mpStillFlow, ch);
  ImageFlowTracePoint(414);
  StartIf(d.hLSC);
  ChannelStartIf(hPDAF, ch);
  ImageFlowTracePoint(415);
  u32 const captureMode = d.streamingMode == 3 ? 7 : mode == 2 ? 4 : (u32)mode;
  int rc = d.hIC != nullptr ? d.hIC->StreamingModeSet(ch, captureMode, true) : -1;
  StatAlgoControlEnable(ch, d.streamingMode == 3 ? 1 : d.dual);
  if (d.hIC != nullptr) {
    d.hIC->StreamingStart(ch);
    d.hIC->PostStreamingStart(ch);
  }
  d.streaming = 1;
  ImageFlowTracePoint(330);
  return rc;
}

int CImageFlowVuno::ChannelStop(unsigned long ch) {
  if (!ChannelValid(ch, "ChannelStop")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (!d.streaming) {
    LUMO_ERR("%s: ChannelStop: channel %lu is not streaming", name, ch);
    return -1;
  }
  unsigned long const pr = Paired(ch);
  if (channelStartCnt != 0) channelStartCnt--;
  if (d.hIC != nullptr) d.hIC->CaptureStop(ch, kStopLimit);
  if (mpAlgoControl != nullptr) mpAlgoControl->FDSuspend(true);
  ChannelStopIf(hPDAF, ch);
  StopIf(d.hLSC);
  ChannelStopIf(d.hAE, ch);
  ChannelStopIf(d.hAWB, ch);
  if (d.hAF != nullptr) d.hAF->ChannelStop(ch, kStopLimit);
  StopIf(d.hGammaCurve);
  StopIf(d.hDpc);
  StopIf(d.hLTM);
  v.bookkeeping = 0;
  if (d.hLTM != nullptr) d.hLTM->DeInit();
  StopIf(v.hFEStat);
  if (v.secondaryStatEnable && pr < channelCount) {
    StopIf(chDescrVuno[pr].hFEStat);
    if (v.secondaryStatSecond && chDescr[pr].hAF != nullptr) chDescr[pr].hAF->ChannelStop(pr, -1);
  }
  StopIf(v.hVisionRes);
  if (hFDProcMap != nullptr) hFDProcMap->FlushQueues(ch);
  if (hFramevault != nullptr) {
    hFramevault->FlushCapturedFrames(ch);
    if (d.generalProcess) {
      hFramevault->FlushMasterSlaveSyncFrames(ch);
      hFramevault->CmdReleaseInternalBuffers(ch);
    } else {
      hFramevault->ChannelStop(ch, kStopLimit);
    }
  }
  if (mpAlgoControl != nullptr) mpAlgoControl->ChannelStop(ch, kStopLimit);
  ChannelStopIf(mpVideoFlow, ch);
  ChannelStopIf(mpStillFlow, ch);
  if (!d.generalProcess) {
    ChannelStopIf(hGDEProc, ch);
    ChannelStopIf(hDpmProc, ch);
    ChannelStopIf(hKeypoint, ch);
    ChannelStopIf(hFOD, ch);
    ChannelStopIf(hFDDcnProc, ch);
    ChannelStopIf(hADDcnProc, ch);
    ChannelStopIf(hGAZNDcnProc, ch);
    ChannelStopIf(hUserAgent, ch);
    sink->ChannelStop(ch);
  }
  HITHBufferFree(ch);
  StatsBufferFree(ch);
  if (v.secondaryStatEnable && pr < channelCount) StatsBufferFree(pr);
  ImageCaptureNonImageDisable(ch);
  FPCBufferFree(ch);
  AFEBufferFree(ch);
  if (v.hAlgoCtrlFEStat != nullptr) v.hAlgoCtrlFEStat->InitHandle(mpAlgoControl, nullptr, (CObject*)v.hFEStat, ch, 0);
  if (mpAlgoControl != nullptr) mpAlgoControl->FDSuspend(false);
  d.streaming = 0;
  v.noiseReduction = 0;
  u64 const mask = mbnrChannelMask;
  mbnrChannelMask &= ~(1ull << ch);
  if (mask != 0 && mbnrChannelMask == 0 && descrCommon != nullptr &&
      (descrCommon->nrLowCount != 0 || descrCommon->nrHighCount != 0))
    ReleaseMBNRBuffers();
  return 0;
}
