#include "controller/target/Vuno/CDSControllerVuno.h"

#include "common/controller/target/CIspPlatform.h"
#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/framework/CRPCClient.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "lumo/CMultiFilter.h"
#include "service/CServices.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "filters/IC/CICBase.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/lumoHeap.h"

static CImageFlowVuno* DefaultImageFlowCreate(char const* name, CObject* parent, int priority,
                                              CBufferPoolDynamicManager* poolManager, unsigned long channelCount) {
  return new CImageFlowVuno(name, parent, priority, poolManager, channelCount);
}

CDSControllerVuno::tImageFlowCreate CDSControllerVuno::imageFlowCreate = DefaultImageFlowCreate;

static constexpr u32 kTraceSysConfigCreated = 0x16A;  // KTRACE_EVENT_MSC_SYSCONFIG_CREATED
static constexpr u32 kTraceDSCCreated = 0x16C;        // KTRACE_EVENT_DSC_CREATED

int CDSControllerVuno::ISPEngineSourcesByPlatform(u32 platformID) {
  if (platformID == 0xA0) return 34;
  if (platformID == 0xA1) return 40;
  return 52;
}

CDSControllerVuno::CDSControllerVuno(char const* name, CObject* parent, int priority, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3)
    : CDSControllerVico(name, parent, priority, sharedCached, poolManager, channelCount, verbose, flag3, false),
      backEndBuilt(false),
      ispEngineResult(-1) {
  char objectName[kNameSize];
  configurator = new CSystemConfiguratorVuno(NameAppend(objectName, "SysConfigurator"), this, flag3);
  ImageFlowTracePoint(kTraceSysConfigCreated);
  if (configurator != nullptr)
    ispEngineResult = configurator->CreateISPEngine(ISPEngineSourcesByPlatform(CIspPlatformIDGet()));
  // Nothing runs on a half-made engine: ControllerCreate deletes this.
  // Without the host's memory service at all (the controller on its own,
  // in a host build) there never is an engine, and the controller runs
  // without one as it always has.
  engineFailed = ispEngineResult != 0 && CSharedMemory::instance != nullptr;
  if (engineFailed) {
    LUMO_ERR("[%s] no ISP engine\n", this->name);
    return;
  }
  if (CommonInitialization() != 0) {
    LUMO_ERR("[%s] no memory for the channel records\n", this->name);
    halfMade = true;
    return;
  }
  if (ChannelArraysAllocate() != 0) {
    LUMO_ERR("[%s] no memory for the generation channel records\n", this->name);
    halfMade = true;
    return;
  }
  StreamMachineCreate();
  CImageFlowVuno* flow =
      imageFlowCreate != nullptr ? imageFlowCreate("Flow", this, priority, poolManager, channelCount) : nullptr;
  imageFlow = flow;
  if (flow == nullptr || !flow->Ready()) {
    LUMO_ERR("[%s] no memory for the image flow\n", this->name);
    halfMade = true;
    return;
  }
  motionCapture = static_cast<CMultiFilter*>(flow->MotionCaptureGet());
  lensController = flow->LensController();
  if (channelInfo != nullptr)
    for (unsigned long c = 0; c < channelCount; ++c) {
      sImageFlowChannelDescr const* d = imageFlow->ChannelDescrGet(c);
      if (d == nullptr) continue;
      channelInfo[c].imageCapture = static_cast<CICBase*>(imageFlow->ICGet(c));
      channelInfo[c].awb = d->hAWB;
      channelInfo[c].autoExposure = d->hAE;
    }
  ImageFlowTracePoint(kTraceDSCCreated);
}

// Per channel: the extension record, the five window arrays and the
// generation's starting values.
int CDSControllerVuno::ChannelArraysAllocate() {
  if (channelInfo == nullptr) return -1;
  channelInfoVico = static_cast<sDSCChannelInfoVico*>(_lumoCalloc(channelCount, sizeof(sDSCChannelInfoVico)));
  if (channelInfoVico == nullptr) return -1;
  int rc = 0;
  for (unsigned long c = 0; c < channelCount; ++c) {
    sDSCChannelInfo& r = channelInfo[c];
    r.extraWindows = static_cast<sBTRect*>(_lumoCalloc(8, sizeof(sBTRect)));
    r.extraWindowWords = static_cast<u64*>(_lumoCalloc(8, sizeof(u64)));
    r.afWindows = static_cast<sBTRect*>(_lumoCalloc(16, sizeof(sBTRect)));
    r.afWindowEnables = static_cast<u8*>(_lumoCalloc(16, 1));
    r.windowRecords = static_cast<u8(*)[16]>(_lumoCalloc(13, 16));
    if (r.extraWindows == nullptr || r.extraWindowWords == nullptr || r.afWindows == nullptr ||
        r.afWindowEnables == nullptr || r.windowRecords == nullptr)
      rc = -1;
    r.currentConfiguration = 0xFFFF;
    r.previousConfiguration = 0xFFFF;
    r.forcedFlowType = 0xFFFFFFFFu;
    r.flowType = 1;
    r.forcedStatisticsDecimation = 0xFFFFFFFFu;
    r.statisticsDecimationFlags[0] = r.statisticsDecimationFlags[1] = 0;
    r.fpnsWindow = sBTRect{0, 0, 0, 0};
    r.fpnsEnable = 0;
    r.localHistogramOn = 1;
    r.localHistogramForce = 0;
    r.sbsFlag = 0;
    r.sbsRequest = 0xFF;
    r.preScaleShift = 0;
    r.compressionOverride = 0xFF;
    channelInfoVico[c].enrolmentTemplateAddress = 0;
  }
  return rc;
}

void CDSControllerVuno::ChannelArraysFree() {
  if (channelInfo != nullptr)
    for (unsigned long c = 0; c < channelCount; ++c) {
      sDSCChannelInfo& r = channelInfo[c];
      _lumoFree(r.extraWindows);
      _lumoFree(r.extraWindowWords);
      _lumoFree(r.afWindows);
      _lumoFree(r.afWindowEnables);
      _lumoFree(r.windowRecords);
      r.extraWindows = nullptr;
      r.extraWindowWords = nullptr;
      r.afWindows = nullptr;
      r.afWindowEnables = nullptr;
      r.windowRecords = nullptr;
    }
  if (channelInfoVico != nullptr)
    for (unsigned long c = 0; c < channelCount; ++c) {
      _lumoFree(channelInfoVico[c].lscCalibration);
      _lumoFree(channelInfoVico[c].lscFlashCalibration);
      _lumoFree(channelInfoVico[c].als2Profiles);
    }
  _lumoFree(channelInfoVico);
  channelInfoVico = nullptr;
}


CDSControllerVuno::~CDSControllerVuno() {
  ProcessBackEndDeInit();
  StreamMachineDelete();
  delete imageFlow;
  imageFlow = nullptr;
  ChannelArraysFree();
}

CDSControllerBase* CDSControllerVuno::ControllerCreate(char const* name, CObject* parent, int priority,
                                                       bool sharedCached, CBufferPoolDynamicManager* poolManager,
                                                       unsigned long channelCount, bool verbose, bool flag3) {
  CDSControllerVuno* c =
      new CDSControllerVuno(name, parent, priority, sharedCached, poolManager, channelCount, verbose, flag3);
  if (c != nullptr && (c->engineFailed || c->halfMade)) {
    delete c;
    return nullptr;
  }
  return c;
}

CObject* CDSControllerVuno::MotionCapture() const { return motionCapture; }
CObject* CDSControllerVuno::LensController() const { return lensController; }
