// This generation's side of a channel's life: the depth engine's shift-map
// pools around the channel set-up, the back end, the flow-type choice, and
// the sensor-interface, bandwidth and clock requests around the first start
// and the last stop.
#include <string.h>

#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "common/framework/CRPCClient.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/Vuno/CDSControllerVunoFlowRules.h"
#include "filters/IC/CICBase.h"
#include "filters/LTM/CLTMVodo.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/GDE/CGDEProc.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"
#include "bases/CSensorTuningParam.h"
#include "service/CCameraServices.h"


namespace {

// Trace event numbers of the steps (KTRACE_EVENT_*).
constexpr u32 kTraceComponentsCreated = 365;
constexpr u32 kTraceImageFlowHwInited = 366;
constexpr u32 kTraceFSMCreated = 0x16B;  // KTRACE_EVENT_MSC_FSM_CREATED

CImageFlowVuno* Flow(CImageFlow* f) { return static_cast<CImageFlowVuno*>(f); }

}  // namespace

namespace {
// The depth filter's pool a host shift-map pool (12 + k) feeds: pools 12-15
// and 17 its pools 0-4, pool 16 its pool 6, the front pair's second
// normalised map, which no other host pool reaches.
u32 GdePoolOf(u32 k) { return k < 4 ? k : k == 4 ? 6 : 4; }
}  // namespace

int CDSControllerVuno::ChannelSetup(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) {
    LUMO_ERR("[%s] ChannelSetup: no channel %lu or no image flow\n", name, ch);
    return -1;
  }
  // The depth engine's shift maps: host pools ch x 31 + 12 .. 17.
  bool made = true;
  if (ch < 4)
    for (u32 k = 0; k < 6 && made; ++k) {
      if (shiftMapPools[ch][k] != nullptr) continue;
      char poolName[] = "GDEShifts0";
      poolName[sizeof poolName - 2] = (char)('0' + k);
      shiftMapPools[ch][k] = lumoReadyOrNull(
          new CBufferPoolDynamic(poolName, this, poolManager, sharedCached, ch * 31 + 12 + k, 16, false));
      made = shiftMapPools[ch][k] != nullptr;
    }
  if (!made) LUMO_ERR("[%s] CH = 0x%lx ChannelSetup: no memory for the shift-map pools\n", name, ch);
  // Init's other failures (no back end) leave the channel as they always
  // did; one for lack of memory fails the set-up.
  int rc = made ? Flow(imageFlow)->Init(ch) : -1;
  if (rc != CImageFlowVuno::kNoMemory && made) rc = 0;
  // The hardware's asynchronous start ends before anything goes on (or is
  // taken down again); one short of memory fails the set-up.
  if (imageFlow->WaitHardware(ch) == CImageFlowVuno::kNoMemory && rc == 0) rc = CImageFlowVuno::kNoMemory;
  if (rc == 0) {
    r->setUpFlag = 1;
    TraceEventMark(kTraceImageFlowHwInited);
    Flow(imageFlow)->BindICMotionCapture(ch);
    sImageFlowChannelDescrVuno const* dv = Flow(imageFlow)->ChannelDescrVunoGet(ch);
    if (sDSCChannelInfoVico* x = ChannelRecordVico(ch)) x->visionResize = dv != nullptr ? dv->hVisionRes : nullptr;
    rc = CDSControllerVico::ChannelSetup(ch);
  }
  // The depth engine's outputs take the shift-map pools the host lends to
  // (12-15 the maps of kinds 1-4 to the filter's slots 0-3, 17 the depth
  // map to slot 4): into the flow's table, whose empty slots the base set-up
  // bound, and to the filter, whose pools that binding already set.
  if (rc == 0 && ch < 4) {
    CGDEProc* gde = Flow(imageFlow)->GDEProcGet();
    for (u32 k = 0; k < 6; ++k) {
      CBufferPool* pool = static_cast<CBufferPool*>(shiftMapPools[ch][k]);
      if (k != 4) imageFlow->BindDynamicBufferPool(ch, (CImageFlowDynamicPooID)(12 + k), pool);
      if (gde != nullptr) gde->BindBufferPool(ch, 0, GdePoolOf(k), pool);
    }
  }
  if (rc != 0) {
    LUMO_ERR("[%s] CH = 0x%lx ChannelSetup failed (%d): what it built is released\n", name, ch, rc);
    ChannelSetupUndo(ch);
  }
  return rc;
}

void CDSControllerVuno::ChannelSetupUndo(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  sImageFlowChannelDescr const* d = Flow(imageFlow)->ChannelDescrGet(ch);
  // The host pools and pipes, then the flow's channel and the channel's
  // filters, as a tear-down takes them down.
  if (d != nullptr && d->pipe != nullptr) {
    if (r != nullptr) ChannelTearDownBase(r);
    Flow(imageFlow)->ChannelSetupUndo(ch);
  }
  imageFlow->TeardownHardware(ch);
  Flow(imageFlow)->DeInit(ch);
  ChannelFiltersForget(r);
  ShiftMapPoolsDelete(ch);
  if (r != nullptr) r->setUpFlag = 0;
}

// The depth engine's pools of a channel go with it: the host's buffers in
// them go back to the host first (a short wait for those still on their way
// back), as the channel's other pools return theirs.
void CDSControllerVuno::ShiftMapPoolsDelete(unsigned long ch) {
  if (ch >= 4) return;
  CGDEProc* gde = imageFlow != nullptr ? Flow(imageFlow)->GDEProcGet() : nullptr;
  for (u32 k = 0; k < 6; ++k) {
    auto* pool = static_cast<CBufferPoolDynamic*>(shiftMapPools[ch][k]);
    if (pool == nullptr) continue;
    // The depth filter lives on: it must not take from a deleted pool.
    if (gde != nullptr) gde->BindBufferPool(ch, 0, GdePoolOf(k), nullptr);
    while (CBuffer* b = pool->Get(0)) b->Release();
    u32 const index = (u32)ch * 31 + 12 + k;
    for (int i = 0; i < 6 && poolManager != nullptr && poolManager->InFlight(index) != 0; ++i) KS_delay(0, 3);
    delete pool;
    shiftMapPools[ch][k] = nullptr;
  }
}

// The record lets go of the channel's filters the flow has deleted.
void CDSControllerVuno::ChannelFiltersForget(sDSCChannelInfo* r) {
  if (r == nullptr) return;
  r->faceDetection = nullptr;
  r->lensShading = nullptr;
  r->localToneMapping = nullptr;
  r->toneCurve = nullptr;
}

int CDSControllerVuno::ChannelTearDown(unsigned long ch) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || imageFlow == nullptr) return -1;
  CDSControllerVico::ChannelTearDown(ch);
  imageFlow->TeardownHardware(ch);
  Flow(imageFlow)->DeInit(ch);
  ChannelFiltersForget(r);
  ShiftMapPoolsDelete(ch);
  r->setUpFlag = 0;
  return 0;
}

int CDSControllerVuno::ProcessBackEndInit() {
  if (imageFlow == nullptr) return -1;
  int rc = imageFlow->CreateProcessBackEnd();
  char poolName[kNameSize];
  unsigned long const ioSize[1] = {256}, infoSize[1] = {176}, align[1] = {64}, stride[1] = {0};
  if (genProIODescrPool == nullptr)
    genProIODescrPool = lumoReadyOrNull(
        new CBufferPoolStatic(NameAppend(poolName, "ControllerGenProIODescrBP"), this, 8, 1, ioSize, align, stride));
  CImageFlowVuno* flow = Flow(imageFlow);
  processingControl = flow->AlgoControlGet();
  backEndScalerProcessor = flow->BESProcGet();
  bayerProcessor = flow->BayerProcGet();
  noiseColourProcessor = flow->NoiClrProcGet();
  faceDetectionBackEndControl = flow->BEFDProcGet();
  videoFlow = flow->VideoFlowGet();
  stillFlow = flow->StillFlowGet();
  frameHistory = flow->FramevaultGet();
  phaseDetectionEngine = flow->PDAFGet();
  TraceEventMark(kTraceComponentsCreated);
  if (videoDummyPool == nullptr)
    videoDummyPool = lumoReadyOrNull(
        new CBufferPoolDynamicDummy(NameAppend(poolName, "BPVideoDummy"), this, poolManager, sharedCached, 30, 128));
  if (genProcInfoPool == nullptr)
    genProcInfoPool = lumoReadyOrNull(
        new CBufferPoolStatic(NameAppend(poolName, "ControllerGenProcInfo"), this, 8, 1, infoSize, align, stride));
  backEndBuilt = true;
  if (rc == 0 && (genProIODescrPool == nullptr || videoDummyPool == nullptr || genProcInfoPool == nullptr)) {
    LUMO_ERR("[%s] no memory for the controller's processing pools\n", name);
    rc = -1;
  }
  return rc;
}

int CDSControllerVuno::ProcessBackEndDeInit() {
  if (!backEndBuilt) return 0;
  delete genProIODescrPool;
  delete videoDummyPool;
  delete genProcInfoPool;
  genProIODescrPool = videoDummyPool = genProcInfoPool = nullptr;
  // The LTM filters go with the back end: the next ones are set up afresh.
  memset(ltmLast, 0, sizeof ltmLast);
  processingControl = nullptr;
  backEndScalerProcessor = nullptr;
  bayerProcessor = nullptr;
  noiseColourProcessor = nullptr;
  faceDetectionBackEndControl = nullptr;
  videoFlow = stillFlow = nullptr;
  frameHistory = nullptr;
  phaseDetectionEngine = nullptr;
  int rc = imageFlow != nullptr ? imageFlow->DeleteProcessBackEnd() : -1;
  backEndBuilt = false;
  return rc;
}

int CDSControllerVuno::UpdateLTMParam(unsigned long ch, sCIspRect const* rect) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || rect == nullptr || ch >= 4) return -1;
  // Below 640 x 432 the colour block keeps no LTM grid.
  if (rect->width < 640 || rect->height < 432 || rect->width > 0xFFFF || rect->height > 0xFFFF) return 0;
  u16 const w = u16(rect->width), h = u16(rect->height), mode = r->ltmMode;
  int rc = 0;
  if (noiseColourProcessor != nullptr) {
    sLTMBlockGeometry const g = CLTMCoreLTM5::GetLTMBlockSize(w, h, eLTMMode(mode));
    rc |= noiseColourProcessor->LTMGridConfig(ch, i32(g.scaleX), i32(g.scaleY), u16(g.blockWidth),
                                              u16(g.blockHeight), false);
    rc |= noiseColourProcessor->LTMCompGainConfig(ch, u16(w >> 3), u16(h >> 3), false);
  }
  sLtmLast& last = ltmLast[ch];
  if (last.valid && last.width == w && last.height == h && last.mode == mode) return rc;
  CLTMVodo* ltm = dscfilters::LTM(imageFlow, ch);
  if (ltm == nullptr) return rc;
  rc |= ltm->InitParamsSet(w, h, eLTMMode(mode));
  rc |= ltm->ParamsReset(w, h);
  if (rc == 0) last = {w, h, mode, 1};
  return rc;
}

int CDSControllerVuno::DetermineFlowType(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  unsigned long const ch = (unsigned long)r->channel;
  u16 const configuration = (u16)r->currentConfiguration;
  CSensorTuningParam* tuning =
      CTuningParamService::instance != nullptr ? CTuningParamService::instance->TuningParamsByChannel((u32)ch) : nullptr;
  if (tuning != nullptr) {
    r->useSecondaryStatisticsForAF = tuning->UseSecondaryStatAF() != 0;
    r->sbsFlag = r->sbsRequest == 0xFF ? tuning->EnableSBS(configuration) != 0 : r->sbsRequest != 0;
  }
  CICBase* ic = r->imageCapture;
  if (ic != nullptr) {
    ic->AFStatConfig(ch, r->useSecondaryStatisticsForAF);
    ic->SBSEnable(ch, r->sbsFlag);
  }
  // Dual rescaling follows the pre-scale shift; processing control offers
  // no request for it in this image.
  r->preScaleShiftCopy = r->preScaleShift;
  r->streamingKind = r->fourKindFlag ? 4 : 3;
  r->afStatisticsFlags[0] = r->afStatisticsFlags[1] = r->useSecondaryStatisticsForAF;
  r->generationFlowWord = 4;
  r->ltmMode = kLTMModeVideo;
  r->cropOptionEnabled = 0;
  if (tuning != nullptr) {
    bool force = false, second = false, useCase = false;
    u16 alignX = 0, alignY = 0, c = 0, d = 0;
    tuning->CropOptionGet(configuration, &force, &second, &alignX, &alignY, &c, &d);
    tuning->SensorCropUseCaseGet(configuration, &useCase);
    r->cropOptionEnabled = force && (alignX != 0 || alignY != 0);
  }
  sIspConfigurationParam const* pipeline = tuning != nullptr ? tuning->IspConfigurationParamGet(configuration) : nullptr;
  r->flowType = DSCFlowTypeChoose(r->forcedFlowType, r->sensorModel, pipeline != nullptr,
                                  pipeline != nullptr ? pipeline->word[2] : 0);
  // A fresh choice supersedes the one kept while raw reprocessing runs.
  if (sDSCChannelInfoVico* x = ChannelRecordVico(ch)) x->rawFlowSaved = 0;
  int rc = imageFlow != nullptr
               ? Flow(imageFlow)->StreamingModeSet(ch, r->flowType, r->useSecondaryStatisticsForAF != 0,
                                                   DSCFlowStatsFromController(r->flowType))
               : -1;
  if (r->forcedStatisticsDecimation != 0xFFFFFFFFu) {
    r->statisticsDecimationFlags[0] = r->forcedStatisticsDecimation & 1;
    r->statisticsDecimationFlags[1] = (r->forcedStatisticsDecimation >> 1) & 1;
  } else if (tuning != nullptr) {
    tuning->StatDecimationGet(configuration, &r->statisticsDecimationFlags[0], &r->statisticsDecimationFlags[1],
                              r->flowType == 3);
  } else {
    r->statisticsDecimationFlags[0] = 0;
  }
  PipelineRateClassSelect(r);
  return rc;
}

// The decimation set of the slowest channel: the smallest maximum frame rate
// of this channel and the started ones picks the pipeline rate class. Each
// frame then steps the set's patterns by the pipeline frames it stands for
// (that rate over the stream's own), so a stream slower than its class still
// runs its statistics as often as the class's patterns mean in time.
void CDSControllerVuno::PipelineRateClassSelect(sDSCChannelInfo const* r) {
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  if (d == nullptr) return;
  u16 smallest = r->frameRate[0];
  for (unsigned long c = 0; c < channelCount; ++c)
    if (channelInfo[c].startedFlag && channelInfo[c].frameRate[0] < smallest) smallest = channelInfo[c].frameRate[0];
  sDSCRateClass const k = DSCRateClassOf(smallest);
  // A service without the class's set keeps its current one.
  d->CurrentSetSelect(k.rateClass, k.rate);
}

bool CDSControllerVuno::AnyChannelStarted() const {
  for (unsigned long c = 0; c < channelCount; ++c)
    if (channelInfo[c].startedFlag) return true;
  return false;
}

u32 CDSControllerVuno::CountedChannels(unsigned long ch, u32* mask) const {
  u32 k = 0, m = 0;
  for (unsigned long c = 0; c < channelCount && c < 4; ++c)
    if (c == ch || (channelInfo[c].setUpFlag && channelInfo[c].multiCameraMember)) {
      ++k;
      m |= 1u << c;
    }
  if (mask != nullptr) *mask = m;
  return k;
}

int CDSControllerVuno::SensorInterfacesConfig(sDSCChannelInfo* r) {
  if (r == nullptr || AnyChannelStarted()) return 0;
  CConfigDrv* drv = CConfigDrv::instance;
  if (drv == nullptr) {
    LUMO_ERR("[%s] SensorInterfacesConfig: no configuration driver\n", name);
    return -1;
  }
  sDSCQueueChainInput in{};
  in.channel = (u32)r->channel;
  CountedChannels((unsigned long)r->channel, &in.counted);
  in.chipRevNonZero = ChipRevGet() != 0;
  for (u32 c = 0; c < 4; ++c) {
    sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)c);
    in.sif[c] = k != nullptr ? k->sif : 0xFFFFFFFFu;
    in.secondSif[c] = k != nullptr ? k->aux : 0xFFFFFFFFu;
  }
  u32 chains[4];
  DSCQueueChainsGet(in, chains);
  int rc = 0;
  for (u32 i = 0; i < 4; ++i) rc |= drv->SensorInterfaceQChainSet(i, 0);
  for (u32 i = 0; i < 4; ++i)
    if (chains[i] != 0) rc |= drv->SensorInterfaceQChainSet(i, chains[i]);
  return rc;
}

int CDSControllerVuno::PreCameraStartConfig(sDSCChannelInfo* r) {
  if (r == nullptr || AnyChannelStarted() || configurator == nullptr) return 0;
  u32 k = CountedChannels((unsigned long)r->channel, nullptr);
  return configurator->PMPBandWidthRequest((int)(2408 * k));
}

int CDSControllerVuno::PostCameraStopConfig(sDSCChannelInfo* r) {
  if (r == nullptr || AnyChannelStarted() || configurator == nullptr) return 0;
  return configurator->PMPBandWidthRequest(0);
}

int CDSControllerVuno::PipelineFrequencyRequest(sDSCChannelInfo*) {
  u32 bootArg5 = 0;
  if (CEnvironment::instance != nullptr) CEnvironment::instance->BootArg(5, &bootArg5);
  if (bootArg5 != 0 || fourthFlag || CRPCClient::instance == nullptr || configurator == nullptr) return 0;
  u64 sum = 0;
  for (unsigned long c = 0; c < channelCount; ++c) {
    sDSCChannelInfo const& s = channelInfo[c];
    if (!s.startedFlag) continue;
    u32 d = 1;
    long master = configurator->MasterChannelGet(c);
    if (master >= 0 && (unsigned long)master != c && s.imageCapture != nullptr) {
      u32 v = 0;
      static_cast<CICBase*>(s.imageCapture)->PropertyRead(c, 0x509, &v);
      d = v;
    }
    u32 rate = d != 0 ? (u32)(s.frameRate[0] >> 8) / d : 0;
    sum += DSCChannelPixelRate(rate, s.processingSize[0], s.processingSize[1], s.sbsFlag, s.scalerInputSize[0],
                               s.scalerInputSize[1], s.preScaleShift);
  }
  if (sum == 0) return 0;
  return configurator->DefaultISPClkControlSet((unsigned char)DSCClockControlLevel(sum), 0);
}

// The stream machine, and the automatic choices of each channel record.
void CDSControllerVuno::StreamMachineCreate() {
  if (channelInfo != nullptr)
    for (unsigned long c = 0; c < channelCount; ++c) {
      sDSCChannelInfo& r = channelInfo[c];
      r.forcedFlowType = 0xFFFFFFFFu;
      r.forcedStatisticsDecimation = 0xFFFFFFFFu;
      r.sbsRequest = 0xFF;
      r.multiCameraGroupWord = 0xFFFFFFFFu;
      r.aeEnable = 1;
      r.awbEnable = 1;
      for (u16& z : r.zoomFactors.pending) z = 0x400;
    }
  if (CFSM::instance == nullptr) {
    LUMO_ERR("[%s] no state machine manager: no stream machine\n", name);
    return;
  }
  dscMachine = CFSM::instance->Create(fsmDSC, static_cast<CDSCStreamOps*>(this), DSC_IDLE, 10, 16, 10);
  if (dscMachine == nullptr) {
    LUMO_ERR("[%s] stream machine not created\n", name);
    return;
  }
  TraceEventMark(kTraceFSMCreated);
}

void CDSControllerVuno::StreamMachineDelete() {
  if (dscMachine != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(dscMachine);
  dscMachine = nullptr;
}
