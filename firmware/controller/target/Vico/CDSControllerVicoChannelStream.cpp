// This generation's channel life: set-up and tear-down over the image flow,
// the per-start configuration, start and stop (through the two-channel
// stream machine, or directly while the configurator asks for independent
// starts), reset, and the machine's actions on the pipelines.
#include <string.h>

#include "common/framework/CRPCClient.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vuno/CDSControllerVunoFlowRules.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"
#include "drivers/POWER/CPowerSupply.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "filters/IC/CICBase.h"
#include "filters/dpc/CDPCNorrowVodo.h"
#include "filters/dpc/DPCSettings.h"
#include "filters/LSC/CLSC2.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "filters/LTM/CLTMVodo.h"
#include "filters/ToneCurve/CToneCurve.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"
#include "service/CNoiseModel.h"
#include "common/misc/IspUtilities.h"

namespace {

// Trace events of the steps (KTRACE_EVENT_*).
enum : u32 {
  kTraceVicoStart = 367,
  kTraceVicoChannelStart = 368,
  kTraceCaptureStart = 369,
  kTraceFlowChannelSetup = 370,
  kTraceChBaseSetup = 371,
  kTraceDefaultConfig = 372,
  kTraceChSetupDone = 373,
  kTraceStatInit = 374,
  kTracePPInit = 375,
  kTraceCtrlLoopInit = 376,
  k3AEnable = 377,
};

constexpr ePowerRail kSensorRail = 5;
// Ticks a capture stop may wait for the frame in progress.
constexpr int kCaptureStopLimit = 1500;

CImageFlowVuno* Flow(CImageFlow* f) { return static_cast<CImageFlowVuno*>(f); }
CICBase* IC(sDSCChannelInfo const* r) { return r != nullptr ? static_cast<CICBase*>(r->imageCapture) : nullptr; }

int Or(int a, int b) { return a != 0 ? a : b; }

// The lens controller and motion capture of the flow (null: none).
CLensController* LensControllerOf(CImageFlow* f) {
  return f != nullptr ? static_cast<CLensController*>(f->LensControllerGet()) : nullptr;
}
CMotionCaptureBase* MotionCaptureOf(CImageFlow* f) {
  return f != nullptr ? static_cast<CMotionCaptureBase*>(f->MotionCaptureGet()) : nullptr;
}

// The done callback of a start or stop posted to the stream machine keeps
// the machine's result, so that a request the machine did not carry out is
// not reported to the host as done.
int gStreamResult;
void StreamDone(void*, int result) { gStreamResult = result; }

}  // namespace

bool CDSControllerVico::IndependentStart() const {
  return configurator == nullptr || configurator->SysConfigGet()->valid != 0;
}

int CDSControllerVico::PostToStreamMachine(u32 event) {
  if (dscMachine == nullptr || CFSM::instance == nullptr) {
    LUMO_ERR("[%s] no stream machine for event %u\n", name, event);
    return -1;
  }
  gStreamResult = kFSMDone;
  int rc = CFSM::instance->PostCallback(dscMachine, (int)event, StreamDone);
  if (rc != 0) return rc;
  if (gStreamResult != kFSMDone) {
    LUMO_ERR("[%s] CH = 0x%zx stream event %u refused (%d) in state %d\n", name, (size_t)currentChannel, event,
             gStreamResult, CFSM::instance->Get(dscMachine));
    return -1;
  }
  return 0;
}

// ---- set-up and tear-down ----

int CDSControllerVico::ChannelSetup(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  TraceEventMark(kTraceFlowChannelSetup);
  if (imageFlow->ChannelSetup(ch, 3) < 0) {
    LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: the image flow's channel is not set up\n", name, ch);
    return -1;
  }
  if (CObject* ic = imageFlow->ICGet(ch)) r->imageCapture = static_cast<CICBase*>(ic);
  if (sImageFlowChannelDescr const* d = Flow(imageFlow)->ChannelDescrGet(ch)) {
    r->faceDetection = d->hFDProc;
    r->autoFocus = d->hAF;
    r->autoExposure = d->hAE;
    // The white-balance filter exists from the flow's set-up on: without it
    // here the channel's white-balance commands are answered and dropped.
    r->awb = d->hAWB;
    r->lensShading = d->hLSC;
    r->localToneMapping = d->hLTM;
    r->toneCurve = d->hGammaCurve;
    if (sDSCChannelInfoVico* x = ChannelRecordVico(ch)) {
      x->frontEndStatistics = Flow(imageFlow)->FEStatGet(ch);
      x->defectPixelCorrection = d->hDpc;
    }
  }
  r->forcedFlowType3Byte = 0;
  for (u16& z : r->zoomFactors.pending) z = 0x400;
  r->zoomFactors.perOutput = 0;
  ExtensionDefaultsSet(ch);
  RawNoiseFilterSetup(ch);
  TraceEventMark(kTraceChBaseSetup);
  if (ChannelSetupBase(r) == kChannelSetupNoMemory) {
    LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: the channel's host pools and pipes are not made\n", name, ch);
    return -1;
  }
  CICBase* ic = IC(r);
  int rc = ic != nullptr ? ic->MultiCamFOVDeltaSet(ch, r->multiCameraFovDelta[0], r->multiCameraFovDelta[1]) : -1;
  if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: image capture refused the field-of-view delta (%d)\n", name, ch, rc);
  TraceEventMark(kTraceDefaultConfig);
  DefaultConfigurationSetup(r);
  TraceEventMark(kTraceChSetupDone);
  return rc;
}

// The extension's set-up values: the raw noise filter on (with the byte
// before it), no statistics pixel output, no host-set front-end blocks,
// local histograms suppressed, no vision-resize crop.
void CDSControllerVico::ExtensionDefaultsSet(unsigned long ch) {
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  if (x == nullptr) return;
  x->temporalFilterOne = 1;
  x->rawNoiseFilterEnable = 1;
  x->temporalFilterZero = 0;
  x->statisticsPixelOutputSelector = 0xFFFFFFFFu;
  x->setUpClearedWord = 0;
  x->setUpClearedByte = 0;
  x->colourSpaceConversionSet = x->colourHistogramSet = x->gammaSet = x->secondConversionSet = 0;
  x->localHistogramSuppression = 1;
  memset(x->visionResizeInputCrop, 0, sizeof x->visionResizeInputCrop);
  x->visionResizeOutputSize[0] = x->visionResizeOutputSize[1] = 0;
  x->visionResizeFour = 4;
}

// Defect correction on and the raw noise filter at the sensor tuning's
// default knob, the same knob at every gain of its adaptation table. A
// refused step is logged; set-up goes on.
void CDSControllerVico::RawNoiseFilterSetup(unsigned long ch) {
  CSensorTuningParam* t =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel((u32)ch) : nullptr;
  CAlgoControlBayerProc* bayer = bayerProcessor;
  if (t == nullptr || bayer == nullptr) {
    LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: no %s: raw noise filter and defect correction not set up\n", name, ch,
             t == nullptr ? "sensor tuning" : "Bayer processor");
    return;
  }
  u8 const knob = t->SNFDefaultKnobGet();
  u16 gains[CAlgoControl::kRNFGainPoints];
  u8 knobs[CAlgoControl::kRNFGainPoints];
  for (u32 i = 0; i < CAlgoControl::kRNFGainPoints; ++i) gains[i] = 0x100, knobs[i] = knob;
  auto step = [&](int rc, char const* what) {
    if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: %s failed (%d)\n", name, ch, what, rc);
  };
  step(bayer->DPCEnable(ch, true, true), "defect correction enable");
  step(bayer->RNFKnobSet(ch, knob), "raw noise filter knob");
  step(bayer->RNFKnobGainAdaptationTableSet(ch, CAlgoControl::kRNFGainPoints, gains, knobs),
       "raw noise filter gain adaptation table");
}

int CDSControllerVico::ChannelTearDown(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  ChannelTearDownBase(r);
  r->multiCameraMember = 0;
  r->multiCameraGroupWord = 0xFFFFFFFFu;
  if (syncChannelCount != 0) {
    --syncChannelCount;
    activeChannelMask &= ~(1u << ch);
  }
  return imageFlow->ChannelTearDown(ch);
}

// ---- per-start configuration ----

int CDSControllerVico::ChannelConfigurationApply(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  if (r->processingConfigurationSelector == 2) {
    // Processing control alone handles this channel's processing; it has no
    // camera-processing request in this image.
    LUMO_ERR("[%s] CH = 0x%lx processing control has no camera processing configuration\n", name, ch);
    return -1;
  }
  CFEStatVuno* fes = imageFlow != nullptr ? Flow(imageFlow)->FEStatGet(ch) : nullptr;
  int rc = fes != nullptr ? fes->ModeSet(2, true) : -1;
  rc = Or(rc, SecondaryStatPipeConfig(r));
  rc = Or(rc, CDSControllerBase::ChannelConfigurationApply(r));
  bool zoomPending = r->cropPending != 0;
  for (u16 z : r->zoomFactors.pending) zoomPending = zoomPending || z != 0x400;
  if (zoomPending) {
    rc = Or(rc, ApplyZoomFactor(ch, r->zoomFactors.pending, true, true, r->zoomFactors.twoChannel,
                                r->multiOutput != 0 || r->zoomFactors.perOutput != 0));
    for (u16& z : r->zoomFactors.pending) z = 0x400;
  }
  rc = Or(rc, FlowConfigurationApply(r));
  TraceEventMark(k3AEnable);
  rc = Or(rc, AEEnable(ch, r->aeEnable != 0));
  rc = Or(rc, AWBEnable(ch, r->awbEnable != 0));
  if (imageFlow != nullptr) FocusStart(ch, r->useSecondaryStatisticsForAF != 0);
  return rc;
}

// Starts the channel's focus filter, and its partner's when the channel's
// focus reads the secondary statistics.
void CDSControllerVico::FocusStart(unsigned long ch, bool withPartner) {
  CAFNorrow* af = static_cast<CAFNorrow*>(imageFlow->AFGet(ch));
  if (af != nullptr) af->Start();
  if (withPartner) {
    CAFNorrow* partner = static_cast<CAFNorrow*>(imageFlow->AFGet(ch == 0 ? 1 : 0));
    if (partner != nullptr) partner->Start();
  }
}

// Stored frames come from memory: the channel runs flow type 0 in streaming
// mode 0, so the raw start's flow start (mode 5) hands the capture mode 5,
// which neither starts nor writes the sensor, and the statistics go to
// processing control. The channel's own flow type, mode and dual flag are
// kept once for the raw stop to give back. The exposure and white-balance
// filters stay as the stream left them: started on stored frames they would
// write their own estimates (frame count, brightness history, tile change,
// lux, white point, colour gains) into the frame's returned record in place
// of the ones the frame was taken and is processed with.
int CDSControllerVico::RawReprocessConfigurationApply(sDSCChannelInfo* r) {
  if (r == nullptr || imageFlow == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  CImageFlowVuno* flow = Flow(imageFlow);
  sImageFlowChannelDescr const* d = flow->ChannelDescrGet(ch);
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  if (x != nullptr && d != nullptr && !x->rawFlowSaved) {
    x->flowTypeBeforeRaw = r->flowType;
    x->streamingModeBeforeRaw = d->streamingMode;
    x->dualBeforeRaw = d->dual;
    x->rawFlowSaved = 1;
  }
  r->flowType = 0;
  int rc = flow->StatAlgoControlEnable(ch, 1);
  rc = Or(rc, flow->StreamingModeSet(ch, 0, r->useSecondaryStatisticsForAF != 0, true));
  rc = Or(rc, UpdateSetFileParams(ch));
  CFEStatVuno* fes = flow->FEStatGet(ch);
  rc = Or(rc, fes != nullptr ? fes->ModeSet(2, true) : -1);
  rc = Or(rc, SecondaryStatPipeConfig(r));
  rc = Or(rc, CDSControllerBase::RawReprocessConfigurationApply(r));
  rc = Or(rc, FlowConfigurationApply(r));
  TraceEventMark(k3AEnable);
  FocusStart(ch, r->useSecondaryStatisticsForAF != 0);
  return rc;
}

// The raw stop gives the channel the flow type, streaming mode and dual flag
// it streamed with before, so that its next live start is the one it had.
int CDSControllerVico::RawReprocessFlowRestore(sDSCChannelInfo* r) {
  sDSCChannelInfoVico* x = ChannelRecordVico((unsigned long)r->channel);
  if (x == nullptr || !x->rawFlowSaved || imageFlow == nullptr) return 0;
  x->rawFlowSaved = 0;
  unsigned long const ch = (unsigned long)r->channel;
  r->flowType = x->flowTypeBeforeRaw;
  int rc = Flow(imageFlow)->StreamingModeSet(ch, x->streamingModeBeforeRaw, r->useSecondaryStatisticsForAF != 0,
                                             x->dualBeforeRaw != 0);
  // The capture leaves its stored-frame mode for the set-up's: a capture
  // start in the stored-frame mode would not start the sensor, and the next
  // live start's capture start comes before the flow gives it its mode.
  CICBase* ic = IC(r);
  return Or(rc, ic != nullptr ? ic->StreamingModeSet(ch, 2, true) : -1);
}

int CDSControllerVico::FlowConfigurationApply(sDSCChannelInfo* r) {
  if (r == nullptr || imageFlow == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  CImageFlowVuno* flow = Flow(imageFlow);
  sImageFlowChannelDescr const* d = flow->ChannelDescrGet(ch);
  // The exposure filter starts without EV-minus and runs every frame (every
  // fourth for sensor model 0x164 in its configuration 9). The streaming
  // kinds' EV-minus is not switched on: no stage of this back end applies the
  // gain that gives the under-exposed highlights back.
  if (r->autoExposure != nullptr) {
    r->autoExposure->PropertyWrite(ch, 0x104, 0, -1);
    u16 const every = r->sensorModel == 0x164 && r->currentConfiguration == 9 ? 4 : 1;
    r->autoExposure->ProcessFreqSet(ch, every, true);
  }
  if (d != nullptr && d->hGammaCurve != nullptr)
    d->hGammaCurve->ProcessFreqSet((unsigned short)(((u32)r->frameRate[0] + 0x1E00) / 0x3C00), true);
  int rc = flow->MakeFlowConnection(ch, r->streamingKind, DSCFlowStatsFromController(r->flowType),
                                    r->rawReprocessSelector == 1);
  CICBase* ic = IC(r);
  if (ic != nullptr) ic->StatsUseSlinForBLC(ch, 0);
  CFEStat* fes = StatisticsFilterGet(ch);
  switch (r->streamingKind) {
    case 0:
    case 1:
    case 3:
    case 4:
      if (fes != nullptr) {
        fes->ComponentEnable(12, 0, true);
        fes->ComponentEnable(1, 1, true);
      }
      if (r->streamingKind == 1) rc = Or(rc, SecondaryStatPipeSetup(r));
      break;
    default: break;
  }
  if (r->useSecondaryStatisticsForAF) rc = Or(rc, SecondaryStatPipeSetup(r));
  return rc;
}

int CDSControllerVico::DefaultConfigurationSetup(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  // The AF tiles: 16 x 16 blocks over 900 thousandths of the zoom window
  // from 50 thousandths in.
  if (x != nullptr) {
    x->afBlockWidth = x->afBlockHeight = 16;
    x->afOriginX = x->afOriginY = 50;
    x->afWidth = x->afHeight = 900;
  }
  DefaultSetupAE(ch);
  DefaultSetupAF(ch);
  DefaultSetupAWB(ch);
  DefaultSetupLSC(ch);
  DefaultSetupToneCurve(ch);
  // Adaptive lens shading starts off; the filter's refusal leaves the set-up
  // as it is (the result is the statistics output's).
  if (r->lensShading != nullptr) {
    r->lensShading->ALSCOperationModeSet(0, true);
    r->lensShading->ALSEnableSet(false, 2, true);
  }
  CFEStat* fes = StatisticsFilterGet(ch);
  StatisticsBlocksDefaultSet(r, fes);
  int const rc = fes != nullptr ? fes->StatPixelOutputConfig(0, 0xFFFFFFFFu) : -1;
  if (ch == 0) DutyCycleTablesLoad(ch);
  return rc;
}

namespace {

// The statistics gamma a channel starts with: the straight line, so the
// statistics that read luma through it see it as it is until the host sets
// a curve.
struct sLinearStatisticsGamma {
  u16 v[257];
  constexpr sLinearStatisticsGamma() : v() {
    for (u32 i = 0; i < 257; ++i) v[i] = (u16)(i < 256 ? i * 256 : 0xFFFF);
  }
};
constexpr sLinearStatisticsGamma kStatisticsGamma;

// The second statistics conversion a channel starts with: RGB to BT.601
// luma and colour differences (Q12), no offsets, no flag.
constexpr i16 kStatisticsCSC2[9] = {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333};

// The pipeline duty-cycle tables: per duty-cycle mode, 22 stages {id, mask
// of the positions of the pattern that run, pattern length}. Slots 16 (the
// depth-engine preview of processing control) and 17 (the preview, set by
// PipelineDutyCyclControlInit from the mode's pipeline rate) are their
// owners'. Mode 0 runs every stage on every frame. Modes 1, 2 and 3 stream
// the pipeline at 240, 60 and 120 frames a second: the statistics stages
// (5, 6, 7 the front-end statistics, 8 the local tone map, 11 the
// multi-camera statistics, 18 and 20 processing control's) run one frame in
// 8, 2 and 4, about 30 a second, the others on every frame. Modes 4 to 6
// have no pipeline rate of their own: every stage on every frame.
constexpr u32 kDutyCycleStages = 22;
constexpr u16 kDutyCycleStageIds[kDutyCycleStages] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                      11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23};
constexpr bool StatisticsStage(u16 id) {
  return id == 5 || id == 6 || id == 7 || id == 8 || id == 11 || id == 18 || id == 20;
}
struct sDutyCycleTable {
  s32 mode;
  u32 entries[kDutyCycleStages][3];
  constexpr sDutyCycleTable(s32 m, u32 statisticsPeriod) : mode(m), entries() {
    for (u32 i = 0; i < kDutyCycleStages; ++i) {
      entries[i][0] = kDutyCycleStageIds[i];
      entries[i][1] = 1;
      entries[i][2] = StatisticsStage(kDutyCycleStageIds[i]) ? statisticsPeriod : 1;
    }
  }
};
// Loaded in this order.
constexpr sDutyCycleTable kDutyCycleTables[] = {{0, 1}, {1, 8}, {6, 1}, {2, 2}, {3, 4}, {4, 1}, {5, 1}};

}  // namespace

// The statistics blocks a channel starts with, kept in the generation record
// (the host's own replace them there) and given to the statistics filter:
// the colour conversion and the colour histogram are the white-balance
// core's starting ones (its chroma space), given to the white balance too;
// the second conversion and the gamma are the tables above. A refusal is
// logged; set-up goes on.
void CDSControllerVico::StatisticsBlocksDefaultSet(sDSCChannelInfo* r, CFEStat* fes) {
  unsigned long const ch = (unsigned long)r->channel;
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  sFEStatCSCConfig csc;
  CAWBAFE::DefaultCSC(&csc);
  sFEStatCSC2Config csc2;
  memset(&csc2, 0, sizeof csc2);
  memcpy(csc2.c, kStatisticsCSC2, sizeof kStatisticsCSC2);
  sFEStatColorHistConfig hist;
  CAWBAFE::DefaultHistConfig(&hist);
  if (x != nullptr) {
    static_assert(sizeof x->colourSpaceConversion == sizeof csc && sizeof x->secondConversion == sizeof csc2);
    static_assert(sizeof x->hostGamma == sizeof kStatisticsGamma.v && sizeof x->colourHistogram == sizeof hist);
    memcpy(x->colourSpaceConversion, &csc, sizeof csc);
    memcpy(x->secondConversion, &csc2, sizeof csc2);
    memcpy(x->hostGamma, kStatisticsGamma.v, sizeof x->hostGamma);
    memcpy(x->colourHistogram, &hist, sizeof hist);
  }
  if (fes == nullptr) {
    LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: no statistics filter: its default blocks are not set\n", name, ch);
    return;
  }
  auto step = [&](int rc, char const* what) {
    if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: default %s refused (%d)\n", name, ch, what, rc);
  };
  step(fes->CSCConfigSet(&csc), "statistics colour conversion");
  step(fes->CSC2ConfigSet(&csc2), "second statistics colour conversion");
  step(fes->CSCGammaSet(kStatisticsGamma.v, 257), "statistics gamma");
  step(fes->ColorHistConfigSet(&hist), "colour histogram");
  if (r->awb != nullptr) {
    step(r->awb->CSCConfigUpdate(ch, &csc), "white-balance colour conversion");
    step(r->awb->ColorHistConfigUpdate(ch, &hist), "white-balance colour histogram");
  }
}

// The seven duty-cycle tables into the decimation service's sets (which
// all channels share).
void CDSControllerVico::DutyCycleTablesLoad(unsigned long ch) {
  for (sDutyCycleTable const& t : kDutyCycleTables)
    if (PipelineDutyCyclControlInit(ch, &t.entries[0][0], kDutyCycleStages, t.mode) != 0)
      LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: duty-cycle table of mode %d not loaded\n", name, ch, (int)t.mode);
}

// The statistics blocks the host set (the two colour conversions, colour
// histogram, gamma), kept in the generation record, are given to the
// channel's statistics object again at each start: the host's first
// conversion reaches it only this way, and whatever the configuration set up
// since is overruled.
int CDSControllerVico::UpdateSetFileParams(unsigned long ch) {
  sDSCChannelInfoVico const* v = ChannelRecordVico(ch);
  CFEStat* fes = StatisticsFilterGet(ch);
  if (v == nullptr || fes == nullptr) return 0;
  if (v->colourSpaceConversionSet) {
    sFEStatCSCConfig c;
    static_assert(sizeof v->colourSpaceConversion >= sizeof c);
    memcpy(&c, v->colourSpaceConversion, sizeof c);
    fes->CSCConfigSet(&c);
  }
  if (v->secondConversionSet) {
    sFEStatCSC2Config c;
    static_assert(sizeof v->secondConversion >= sizeof c);
    memcpy(&c, v->secondConversion, sizeof c);
    fes->CSC2ConfigSet(&c);
  }
  if (v->colourHistogramSet) {
    sFEStatColorHistConfig c;
    static_assert(sizeof v->colourHistogram == sizeof c);
    memcpy(&c, v->colourHistogram, sizeof c);
    fes->ColorHistConfigSet(&c);
  }
  if (v->gammaSet) fes->CSCGammaSet(v->hostGamma, 257);
  return 0;
}
int CDSControllerVico::RestoreSettingsFromSetfile(sDSCChannelInfo*) { return 0; }

int CDSControllerVico::FEStatSWReset(unsigned long ch) {
  CFEStatVuno* fes = imageFlow != nullptr ? Flow(imageFlow)->FEStatGet(ch) : nullptr;
  return fes != nullptr ? fes->Reset(true) : -1;
}

int CDSControllerVico::ImageFlowReset(unsigned long ch) { return imageFlow != nullptr ? imageFlow->Reset(ch) : -1; }

// ---- reset, start, stop of the whole controller ----

int CDSControllerVico::Reset() {
  for (unsigned long ch = 0; ch < channelCount && ch < 4; ++ch) {
    PropertyWrite(ch, 0x6080, 0);
    FEStatSWReset(ch);
    ImageFlowReset(ch);
    MasterChannelReset(ch);
    ChannelCommonInit(ch);
  }
  multiCameraSession = 0;
  masterSlaveSyncFlag = 0;
  faceDetectionOnChannel3 = 0;
  return 0;
}

int CDSControllerVico::Resume() {
  for (unsigned long ch = 0; ch < channelCount && ch < 4; ++ch) channelInfo[ch].setUpFlag = 1;
  return 0;
}

int CDSControllerVico::Start() {
  TraceEventMark(kTraceVicoStart);
  return imageFlow != nullptr ? imageFlow->Start() : -1;
}

int CDSControllerVico::Stop() {
  if (imageFlow == nullptr) return -1;
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    sDSCChannelInfo& r = channelInfo[ch];
    if (!r.standbyFlag) continue;
    imageFlow->ChannelStop(ch);
    r.standbyFlag = 0;
    if (!multiCameraSession) StreamFlowPostStop(ch);
  }
  int rc = imageFlow->Stop();
  StreamMachineReset();
  return rc;
}

// The machine's Set moves along a listed transition and runs its action: from
// a standby state that would park the channel again, from both streaming it
// would not move at all. A new machine starts idle with no action run.
void CDSControllerVico::StreamMachineReset() {
  if (dscMachine == nullptr || CFSM::instance == nullptr) return;
  CFSM::instance->Delete(dscMachine);
  dscMachine = CFSM::instance->Create(fsmDSC, static_cast<CDSCStreamOps*>(this), DSC_IDLE, 10, 16, 10);
  if (dscMachine == nullptr) LUMO_ERR("[%s] stream machine not created again\n", name);
  for (unsigned long ch = 0; ch < channelCount; ++ch) channelInfo[ch].stopToStandbyFlag = 0;
}

// ---- raw reprocessing ----

int CDSControllerVico::RawReprocessEnable(unsigned long ch, bool on) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  if (!r->setUpFlag) {
    LUMO_ERR("[%s] CH = 0x%lx raw reprocessing: channel not set up\n", name, ch);
    return -1;
  }
  r->rawReprocessSelector = on ? 1 : 0;
  currentChannel = ch;
  if (DSCSlotOf(ch) == 0)
    slot0Channel = ch;
  else
    slot1Channel = ch;
  int const rc = PostToStreamMachine(DSCRawEvent(ch, on));
  if (!on) {
    if (!r->standbyFlag && configurator != nullptr) configurator->UnloadRawReprocessingTunables((u32)ch);
    Flow(imageFlow)->RestoreDefautFlowConnection(ch, r->streamingKind);
    int const restored = RawReprocessFlowRestore(r);
    if (restored != 0)
      LUMO_ERR("[%s] CH = 0x%lx raw reprocessing off: streaming mode not restored (%d)\n", name, ch, restored);
  } else {
    if (CICBase* ic = IC(r)) ic->CaptureStart(ch);
    if (!r->standbyFlag && configurator != nullptr) configurator->LoadRawReprocessingTunables((u32)ch);
  }
  return rc;
}

// ---- channel start and stop ----

int CDSControllerVico::ChannelStart(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  if (!r->setUpFlag) {
    LUMO_ERR("[%s] CH = 0x%lx ChannelStart: channel not set up\n", name, ch);
    return -1;
  }
  TraceEventMark(kTraceVicoChannelStart);
  TraceEventMark(kTraceCaptureStart);
  currentChannel = ch;
  CICBase* ic = IC(r);
  if (CPowerSupply::instance != nullptr) {
    CPowerSupply::instance->TurnOnPower(ch, kSensorRail);
    CPowerSupply::instance->WaitHWReady();
  }
  if (ic != nullptr) ic->SensorPowerStateSet(true);
  if (r->localToneMapping != nullptr) {
    if (r->fullImageLensShading && r->ltmEnabled)
      r->localToneMapping->Start();
    else
      r->localToneMapping->Stop();
  }
  bool anyStarted = false;
  for (unsigned long c = 0; c < channelCount; ++c) anyStarted = anyStarted || channelInfo[c].startedFlag;
  if ((!anyStarted || faceDetectionOnChannel3) && configurator != nullptr)
    configurator->IspHPerfBlockInit((u32)ch, true, r->flowType, r->performanceByte != 0 || faceDetectionOnChannel3);
  LensMotionStart(ch);
  PreCameraStartConfig(r);
  SensorInterfacesConfig(r);
  r->startedFlag = 1;
  PipelineFrequencyRequest(r);
  UpdateSetFileParams(ch);
  ProjectorPeriodToAE(r);
  // The exposure filter's intermediate-gain request starts cleared.
  if (r->autoExposure != nullptr) r->autoExposure->PropertyWrite(ch, 0x111, 0, -1);
  CaptureStartToAE(r);
  // A failed capture start or local raw set-up is reported with the start.
  int rc = ic != nullptr ? ic->CaptureStart(ch) : -1;
  rc = Or(rc, ImageCaptureInit(ch));
  if (!IndependentStart()) {
    bool const dma = r->flowType == 1 || r->flowType == 3;
    if (DSCSlotOf(ch) == 0)
      slot0Channel = ch;
    else
      slot1Channel = ch;
    rc = Or(rc, PostToStreamMachine(DSCStartEvent(ch, dma)));
  } else {
    // Every channel starts on its own: the DMA start, outside the machine.
    rc = Or(rc, DSCDirectStart(this));
  }
  if (rc == 0) {
    CLensController* lc = LensControllerOf(imageFlow);
    int s = lc != nullptr ? lc->OisMotionProcessStart(ch, true) : 0;
    if (s != 0) LUMO_ERR("[%s] CH = 0x%lx start: stabiliser motion (%d)\n", name, ch, s);
  }
  if (rc != 0) {
    // The channel stays set up, not started: the host may start it again.
    // Whatever did start is stopped again: the machine did not reach a
    // streaming state, so no later stop would reach a flow left running, and
    // its capture would keep the host's buffers (the host's STOP then waits
    // for them for ever).
    LUMO_ERR("[%s] CH = 0x%lx ChannelStart failed (%d)\n", name, ch, rc);
    sImageFlowChannelDescr const* d = Flow(imageFlow)->ChannelDescrGet(ch);
    if (d != nullptr && d->streaming) imageFlow->ChannelStop(ch);
    if (ic != nullptr) ic->CaptureStop(ch, kCaptureStopLimit);
    Flow(imageFlow)->ImageCaptureLocalRawOutDisable(ch);
    LensMotionStop(ch, true);
    r->startedFlag = 0;
  }
  return rc;
}

// The lens controller's channel and motion processing and the motion
// capture's user come with the channel's start. A neighbour that refuses is
// logged; the start goes on (the channel streams without lens loops).
void CDSControllerVico::LensMotionStart(unsigned long ch) {
  CLensController* lc = LensControllerOf(imageFlow);
  CMotionCaptureBase* mc = MotionCaptureOf(imageFlow);
  auto step = [&](int rc, char const* what) {
    if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx start: %s (%d)\n", name, ch, what, rc);
  };
  if (lc != nullptr && ch < 4) step(lc->ChannelStart(ch), "lens channel");
  if (mc != nullptr) step(mc->StartCapture(), "motion capture");
  if (lc != nullptr) step(lc->ApsMotionProcessStart(ch, true), "focus motion");
}

// The reverse, at a channel's stop (or a start that failed): stabilisation
// motion processing and the motion capture's user end, the lens controller
// readies the channel and stops it. A channel with a stabilisation filter
// keeps its lens controller channel until the stop's end (`LensChannelStop`)
// unless `whole` asks for everything now.
void CDSControllerVico::LensMotionStop(unsigned long ch, bool whole) {
  CLensController* lc = LensControllerOf(imageFlow);
  CMotionCaptureBase* mc = MotionCaptureOf(imageFlow);
  auto step = [&](int rc, char const* what) {
    if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx stop: %s (%d)\n", name, ch, what, rc);
  };
  if (lc != nullptr) step(lc->OisMotionProcessStart(ch, false), "stabiliser motion");
  if (mc != nullptr) step(mc->StopCapture(), "motion capture");
  if (lc == nullptr || ch >= 4) return;
  step(lc->ChannelPrepareToStop(ch), "lens prepare");
  if (whole || lc->StabilisationFilterGet(ch) == nullptr) LensChannelStop(ch);
}

void CDSControllerVico::LensChannelStop(unsigned long ch) {
  CLensController* lc = LensControllerOf(imageFlow);
  if (lc == nullptr || ch >= 4) return;
  int rc = lc->ChannelStop(ch, kCaptureStopLimit);
  if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx stop: lens channel (%d)\n", name, ch, rc);
}

// A sensor that describes a projector gives its period to the exposure
// filter. The description's words: variant, version, five currents, five
// pulse widths, the period and a last half-word.
void CDSControllerVico::ProjectorPeriodToAE(sDSCChannelInfo* r) {
  CICBase* ic = IC(r);
  if (ic == nullptr) return;
  unsigned long const ch = (unsigned long)r->channel;
  u16 variant = 0, version = 0, last = 0;
  u32 currents[5] = {}, widths[5] = {}, period[5] = {};
  if (ic->ProjectorSpecGet(ch, &variant, &version, currents, widths, period, &last) != 0) return;
  int rc = r->autoExposure != nullptr ? r->autoExposure->ProjectorPeriodSet(ch, period[0], true) : -1;
  if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx start: AE projector period %u (%d)\n", name, ch, period[0], rc);
}

// The exposure filter learns of the capture start before image capture
// starts the sensor, with the frame period (µs) of the channel's rate as its
// hint: inside a face-authentication flow the infrared filter sends capture
// its one-time start request, which the projector's first start then takes.
// Without a rate there is no period to hint: nothing is sent.
void CDSControllerVico::CaptureStartToAE(sDSCChannelInfo* r) {
  if (r->autoExposure == nullptr) return;
  unsigned long const ch = (unsigned long)r->channel;
  u32 const rate = r->frameRate[0];
  if (rate == 0) {
    LUMO_ERR("[%s] CH = 0x%lx start: no frame rate, AE capture start not sent\n", name, ch);
    return;
  }
  u32 const periodUs = (u32)(256000000ull / rate);
  int rc = r->autoExposure->CaptureStartInit(ch, periodUs);
  if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx start: AE capture start (%d)\n", name, ch, rc);
}

int CDSControllerVico::ChannelStop(unsigned long ch, bool toStandby) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  currentChannel = ch;
  LensMotionStop(ch, false);
  r->previewWindow = &r->windowRectangles[0];
  r->stopToStandbyFlag = toStandby ? 1 : 0;
  int rc;
  if (!IndependentStart())
    rc = PostToStreamMachine(DSCStopEvent(ch, toStandby));
  else
    rc = DSCDirectStop(this);
  Flow(imageFlow)->RestoreDefautFlowConnection(ch, r->streamingKind);
  r->forcedFlowType3Byte = 0;
  r->startedFlag = 0;
  if (ch == 3) faceDetectionOnChannel3 = 0;
  if (!multiCameraSession && syncChannelCount != 0) {
    --syncChannelCount;
    activeChannelMask &= ~(1u << ch);
    if (syncChannelCount == 0) {
      r->multiCameraMember = 0;
      memset(syncGroupOfEachChannel, 0xFF, sizeof syncGroupOfEachChannel);
      memset(syncGroupMasks, 0, sizeof syncGroupMasks);
    }
  }
  PostCameraStopConfig(r);
  // Property 0x6080: the capture device is ready again before its power goes.
  PropertyWrite(ch, 0x6080, 0);
  CLensController* lc = LensControllerOf(imageFlow);
  if (lc != nullptr && lc->StabilisationFilterGet(ch) != nullptr) LensChannelStop(ch);
  if (CPowerSupply::instance != nullptr) CPowerSupply::instance->TurnOffPower(ch, kSensorRail);
  CICBase* ic = IC(r);
  if (ic != nullptr) ic->SensorPowerStateSet(false);
  return rc;
}

int CDSControllerVico::ChannelReset(unsigned long ch, int mode) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  CDSControllerBase::ChannelReset(ch, mode);
  RestoreSettingsFromSetfile(r);
  if (DSCFlowStatsFromController(r->flowType)) Flow(imageFlow)->StatAlgoControlEnable(ch, 1);
  // The luma row sums over the zoom window go with the colour histogram's
  // window: the AE's flicker detector reads them on every frame, and no
  // command switches them, so a channel starts with them on.
  r->colourHistogramWindowEnable = 1;
  FEStatPipeInit(ch, mode, StatisticsFilterGet(ch));
  TraceEventMark(kTraceStatInit);
  ProcessingPipeInit(ch, mode);
  TraceEventMark(kTracePPInit);
  int rc = ControlLoopInit(ch);
  TraceEventMark(kTraceCtrlLoopInit);
  return rc;
}

// ---- context switches ----

int CDSControllerVico::ContextSwitchNotificaiton(unsigned long ch, void const* parameters) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || dscMachine == nullptr || CFSM::instance == nullptr) return -1;
  if (parameters != nullptr) memcpy(r->contextSwitchParameters, parameters, sizeof r->contextSwitchParameters);
  contextSwitchChannel = ch;
  if (ch == 0) return CFSM::instance->PostCallback(dscMachine, DSC_EV_S0_CONTEXT_SWITCH, Ch0ContextSwitchRejected);
  return CFSM::instance->PostCallback(dscMachine, DSC_EV_S1_CONTEXT_SWITCH, Ch1ContextSwitchRejected);
}

int CDSControllerVico::ContextSwitchNotificaitonProcess(unsigned long ch, bool accepted) {
  CICBase* ic = IC(ChannelRecord(ch));
  return ic != nullptr ? ic->ISPConfigured(ch, accepted ? 1 : 0) : -1;
}

// ---- what the stream machine's actions do ----

u64 CDSControllerVico::StreamChannelGet(eWho who) {
  switch (who) {
    case kSlot0: return slot0Channel;
    case kSlot1: return slot1Channel;
    case kContextSwitch: return contextSwitchChannel;
    case kCurrent:
    default: return currentChannel;
  }
}
sDSCChannelInfo* CDSControllerVico::StreamRecordGet(u64 ch) { return ChannelRecord((unsigned long)ch); }
bool CDSControllerVico::StreamMultiCamSession() { return multiCameraSession != 0; }
int CDSControllerVico::StreamConfigurationApply(u64 ch) { return ChannelConfigurationApply(ChannelRecord(ch)); }
int CDSControllerVico::StreamRawConfigurationApply(u64 ch) { return RawReprocessConfigurationApply(ChannelRecord(ch)); }
int CDSControllerVico::StreamFlowStart(u64 ch, u32 mode) {
  return imageFlow != nullptr ? imageFlow->ChannelStart((unsigned long)ch, (int)mode) : -1;
}
int CDSControllerVico::StreamFlowStop(u64 ch) {
  return imageFlow != nullptr ? imageFlow->ChannelStop((unsigned long)ch) : -1;
}
// The image flow's post-stop hook does nothing on this generation.
int CDSControllerVico::StreamFlowPostStop(u64) { return 0; }
int CDSControllerVico::StreamModeSet(u64 ch, u32 mode) {
  CICBase* ic = IC(ChannelRecord((unsigned long)ch));
  return ic != nullptr ? ic->StreamingModeSet((unsigned long)ch, mode, true) : -1;
}
int CDSControllerVico::StreamStopExtras(u64 ch) {
  // The motion history and the temporal filter's reference memory end with
  // the stream.
  if (sDSCChannelInfoVico* x = ChannelRecordVico((unsigned long)ch)) {
    if (x->motionHistoryBuffer != nullptr) TemporalFilterMotionHistoryStop((unsigned long)ch, 0, 0);
    if (x->referenceBuffer != nullptr)
      TemporalFilterStop((unsigned long)ch, x->temporalFilterFrame[0], x->temporalFilterFrame[1]);
  }
  return imageFlow != nullptr ? Flow(imageFlow)->ImageCaptureLocalRawOutDisable((unsigned long)ch) : -1;
}
int CDSControllerVico::StreamContextSwitchAck(u64 ch, bool accepted) {
  return ContextSwitchNotificaitonProcess((unsigned long)ch, accepted);
}

// ---- back-end programming at a channel reset ----

// The back-end programming of a reset, each block through its processor:
// the Bayer component switches; the black level of the four colour planes
// (0, 3, 1, 2) at the sensor's black level (the host's, by property 0xC03)
// and the selected configuration's raw depth and white level; the raw
// noise filter, binning, the DPC filter's low-light level, SBS; the
// noise-and-colour switches and the base gamma; the focus-pixel sensor
// description; the host's sensor noise model; and the face-detection time
// budget.
int CDSControllerVico::ProcessingPipeInit(unsigned long ch, int) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr) return -1;
  u32 const white = r->configurationInformation.maxPixelValue;
  u32 n = 0;
  while (n < 32 && (white >> n) != 0) ++n;
  if (white != 0 && white == (1u << n) - 1 && n <= 16) {
    r->rawPixelBits = (u8)n;
    r->sensorWhiteLevel = (u16)white;
  }
  n = r->rawPixelBits;
  CAlgoControlBayerProc* bayer = bayerProcessor;
  CAlgoControlNoiClrProc* noiClr = noiseColourProcessor;
  if (bayer == nullptr || noiClr == nullptr) {
    LUMO_ERR("[%s] CH = 0x%lx ProcessingPipeInit: no %s processor\n", name, ch,
             bayer == nullptr ? "Bayer" : "noise/colour");
    return -1;
  }
  int result = 0;
  auto step = [&](int rc, char const* what) {
    if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx ProcessingPipeInit: %s failed (%d)\n", name, ch, what, rc);
    result |= rc;
  };
  // Black level on, lens shading as the channel's full-image byte, the
  // front scaler on, fixed-pattern and highlight recovery off.
  step(bayer->ComponentEnable(ch, 0, true, true), "black-level switch");
  step(bayer->ComponentEnable(ch, 5, r->fullImageLensShading != 0, true), "lens-shading switch");
  step(bayer->ComponentEnable(ch, 19, true, true), "front-scaler switch");
  step(bayer->ComponentEnable(ch, 9, false, true), "fixed-pattern switch");
  step(bayer->ComponentEnable(ch, 8, false, true), "highlight-recovery switch");
  if (n == 0 || n > 16) {
    LUMO_ERR("[%s] CH = 0x%lx ProcessingPipeInit: no black level (%u-bit raw)\n", name, ch, n);
    result = -1;
  } else {
    static u32 const kPlanes[4] = {0, 3, 1, 2};
    for (u32 plane : kPlanes)
      step(bayer->BLCConfig(ch, plane, 0x1000, r->sensorBlackLevel, 0, 0x1FE00, r->sensorWhiteLevel, n), "black level");
  }
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  step(bayer->RNFEnable(ch, x != nullptr && x->rawNoiseFilterEnable != 0, true), "raw noise filter");
  step(bayer->RNFBinningModeSet(ch, (u8)r->binningAndTiming.binning[0], (u8)r->binningAndTiming.binning[1]),
       "binning mode");
  sImageFlowChannelDescr const* fd = imageFlow != nullptr ? Flow(imageFlow)->ChannelDescrGet(ch) : nullptr;
  CDPCNorrowVodo* dpc = fd != nullptr ? fd->hDpc : nullptr;
  step(dpc != nullptr ? dpc->LowLightLuxSet(5, r->sensorModel == 0x247) : -1, "DPC low-light level");
  step(bayer->SBSEnable(ch, r->sbsFlag != 0), "SBS");
  // Noise and colour: histogram on, the base gamma, the colour
  // post-processing and its hue/saturation table off.
  step(noiClr->ComponentEnable(ch, 12, true, true), "histogram switch");
  u16* gamma = static_cast<u16*>(_lumoMalloc(kToneCurvePoints * sizeof(u16)));
  if (gamma == nullptr) {
    step(-1, "no memory for the base gamma");
  } else {
    memcpy(gamma, baseGammaTable1, kToneCurvePoints * sizeof(u16));
    step(noiClr->GammaMemAccess(ch, gamma, 0, 0, kToneCurvePoints, true, true), "base gamma");
    _lumoFree(gamma);
  }
  step(noiClr->ComponentEnable(ch, 16, false, true), "colour post-processing switch");
  step(noiClr->ComponentEnable(ch, 17, false, true), "hue/saturation switch");
  step(bayer->PDAFSensorSet(ch, &r->phaseDetectionSensorDescription), "focus-pixel sensor");
  step(SensorNoiseModelApply(r), "sensor noise model");
  // A quarter of the frame period, in microseconds from the u8.8 rate; a
  // channel with no rate has no budget.
  if (r->faceDetection != nullptr) {
    u32 const rate = r->frameRate[0];
    step(rate != 0 ? r->faceDetection->MaxProcessingTimeSet((u32)((256000000ull / rate) / 4)) : -1,
         "face-detection time budget");
  }
  return result;
}

// The host's noise model of the channel's sensor to the noise-model
// service: the default mode's entry, then the entry of the selected
// configuration's sensor mode (an empty one stands for the default, as the
// HDR and non-quad alternatives do). Without a default entry nothing is set
// and the step is refused, logged.
int CDSControllerVico::SensorNoiseModelApply(sDSCChannelInfo* r) {
  unsigned long const ch = (unsigned long)r->channel;
  auto empty = [](u32 const* e) { return (e[0] | e[1] | e[2] | e[3]) == 0; };
  u32 const* const deflt = r->noiseModelTable[0];
  CSensorTuningParam* t =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel((u32)ch) : nullptr;
  if (empty(deflt) || CNoiseModel::instance == nullptr || t == nullptr || ch >= CNoiseModel::instance->EntryCount()) {
    LUMO_ERR("[%s] CH = 0x%lx ProcessingPipeInit: no sensor noise model for configuration %u\n", name, ch,
             (unsigned)r->currentConfiguration);
    return -1;
  }
  sCICConfigurationGet const& info = r->configurationInformation;
  u32 const mode = GetSensorConfigMode(r->binningAndTiming.binning[0], r->binningAndTiming.binning[1], 2,
                                       info.hdr != 0, false, false);
  u32 const* e = mode < sDSCChannelInfo::kNoiseModelEntries ? r->noiseModelTable[mode] : deflt;
  if (empty(e)) e = deflt;
  sSensorNoiseModel model;
  memcpy(&model, deflt, sizeof model);
  CNoiseModel::instance->SensorNoiseModelSet((u8)ch, t->IDGet(), &model, 0, false);
  memcpy(&model, e, sizeof model);
  CNoiseModel::instance->SensorNoiseModelSet((u8)ch, t->IDGet(), &model, mode, false);
  return 0;
}

// The output colour-space conversion of range 0 (full-range BT.601),
// 1 (limited-range BT.601) or 2 (limited-range BT.709) for output k: the
// scaler outputs 0 and 1 share the video conversion, output 2 (capture)
// has the still one. The range's offsets go with its matrix: limited range
// lifts luma by 16/256 and every range centres chroma.
int CDSControllerVico::OutputColorRangeConfig(sDSCChannelInfo* r, u32 range, u32 k) {
  if (r == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  if (range > 2) {
    LUMO_ERR("[%s] CH = 0x%lx colour range %u refused\n", name, ch, range);
    return -1;
  }
  if (noiseColourProcessor == nullptr) {
    LUMO_ERR("[%s] CH = 0x%lx colour range %u: no noise/colour processor\n", name, ch, range);
    return -1;
  }
  sCLRProcColorRangeSetting set;
  CAlgoControl::MapColorRange(range, &set);
  sCLRProcCSCSettings cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.outOffset[0] = set.lumaOffset;
  cfg.outOffset[1] = set.chromaOffset[0];
  cfg.outOffset[2] = set.chromaOffset[1];
  for (u32 i = 0; i < 3; ++i) cfg.lowClip[i] = 0, cfg.highClip[i] = 0xFFFF;
  u32 const flow = k == 2 ? 1 : 0;
  int rc = noiseColourProcessor->CSCCoefficientsSet(ch, set.coef, flow, false);
  rc |= noiseColourProcessor->CSCConfigSet(ch, &cfg, flow, false);
  return rc;
}
// The sensor's defect list for the current configuration goes to the DPC
// filter as packed words (row << 13 | column). The Bayer processor's copies
// of the table need its block-programming interface, which this image does
// not have; they are left out.
int CDSControllerVico::StaticDPCSetup(sDSCChannelInfo* r) {
  if (r == nullptr || imageFlow == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  CICBase* ic = IC(r);
  sImageFlowChannelDescr const* d = Flow(imageFlow)->ChannelDescrGet(ch);
  CDPCNorrowVodo* dpc = d != nullptr ? d->hDpc : nullptr;
  if (ic == nullptr || dpc == nullptr) {
    LUMO_ERR("[%s] CH = 0x%lx StaticDPCSetup: no image capture or DPC filter\n", name, ch);
    return -1;
  }
  if (r->currentConfiguration == 0xFFFFu) return 0;
  // Five u16 per defect (column, row, flags); the filter holds 513 entries.
  enum : u32 { kMax = kDPCStaticMax };
  u16* records = static_cast<u16*>(_lumoMalloc(kMax * 5 * sizeof(u16)));
  u32* words = static_cast<u32*>(_lumoMalloc(kMax * sizeof(u32)));
  int rc = -1;
  if (records != nullptr && words != nullptr) {
    u32 count = kMax;
    rc = ic->SensorDefectTableGet(ch, r->currentConfiguration, nullptr, &count, records, false);
    if (rc == 0 && count > kMax) {
      LUMO_ERR("[%s] CH = 0x%lx StaticDPCSetup: %u defects, more than the filter holds\n", name, ch, count);
      rc = -1;
    }
    if (rc == 0) {
      for (u32 i = 0; i < count; ++i)
        words[i] = (((u32)records[5 * i + 1] << 13) | ((u32)records[5 * i] & 0x1FFFu)) & 0x00FFFFFFu;
      rc = dpc->StaticDefectsTableSet(words, count);
    }
  }
  _lumoFree(records);
  _lumoFree(words);
  if (rc != 0) LUMO_ERR("[%s] CH = 0x%lx StaticDPCSetup failed (%d)\n", name, ch, rc);
  return rc;
}

// The generation below makes the sensor-interface, bandwidth and clock requests.
int CDSControllerVico::PreCameraStartConfig(sDSCChannelInfo*) { return 0; }
int CDSControllerVico::PostCameraStopConfig(sDSCChannelInfo*) { return 0; }
int CDSControllerVico::SensorInterfacesConfig(sDSCChannelInfo*) { return 0; }
int CDSControllerVico::PipelineFrequencyRequest(sDSCChannelInfo*) { return 0; }
