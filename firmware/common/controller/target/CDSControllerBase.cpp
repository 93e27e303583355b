/*
 * Holds the per-channel records of a camera controller and the default behaviour that generation
 * classes override. Construction leaves the controller without records; CommonInitialization then
 * allocates them and fills in their starting values, and until that point ChannelRecord answers
 * null. Sensor and hardware requests pass to the image flow and give a failure or empty answer
 * when there is none. The destructor releases the records, the services and the configurator.
 */
#include "common/controller/target/CDSControllerBase.h"

#include <stdarg.h>

#include <new>

#include "bases/CSensorTuningParam.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/framework/CRPCClient.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/IC/CICBase.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CFile.h"
#include "lumo/CLogger.h"
#include "lumo/CMultiFilter.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoHeap.h"
#include "rtxcapi.h"
#include "service/CCameraServices.h"
#include "service/CServices.h"

// Trace events of the controller's life cycle.
static constexpr u64 kEventInitialisation = 424;

CDSControllerBase::CDSControllerBase(char const* name, CObject* parent, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool fourthFlag)
    : CObject(name, parent),
      poolManager(poolManager),
      channelCount(channelCount),
      sharedCached(sharedCached),
      verbose(verbose),
      fourthFlag(fourthFlag),
      currentChannel(0),
      channelInfo(nullptr),
      configurator(nullptr),
      imageFlow(nullptr),
      propertyFlag(0),
      previewFrameRateDefault(0xFFFF),
      poolSlots(0),
      faceDetectionBackEndControl(nullptr),
      phaseDetectionEngine(nullptr),
      frameHistory(nullptr),
      processingControl(nullptr),
      videoFlow(nullptr),
      stillFlow(nullptr),
      profilerHandle(nullptr),
      profiler(CTimeProfiler::instance),
      services(nullptr),
      dummyPool(nullptr),
      motionCapture(nullptr),
      lensController(nullptr),
      reservedPointers{0, 0},
      multiBitFlag(0),
      masterSlaveSyncFlag(0),
      statisticsFlag7(0),
      statisticsFlag8(0),
      previewFrameRate(0),
      visionResizeOn(0),
      syncChannelCount(0),
      activeChannelMask(0),
      syncGroupOfEachChannel{},
      syncGroupMasks{},
      multiCameraSession(0),
      reserved(0) {
  // Zero is a valid group number, so the zeros from the initialiser list would put each channel in
  // group 0.
  for (u8& g : syncGroupOfEachChannel) g = kNoSyncGroup;
}

CDSControllerBase::~CDSControllerBase() {
  if (channelInfo != nullptr) {
    // The pool tables are reachable only through the records, so they go first. This frees the
    // pointer tables, not the pools they point to.
    for (unsigned long c = 0; c < channelCount; ++c) _lumoFree(channelInfo[c].pools);
    _lumoFree(channelInfo);
    // From here on ChannelRecord returns null instead of a pointer into freed memory.
    channelInfo = nullptr;
  }
  delete dummyPool;
  dummyPool = nullptr;
  IspClockOff();
  delete profilerHandle;  // a text destination: nothing to close
  profilerHandle = nullptr;
  delete services;
  services = nullptr;
  if (configurator != nullptr) {
    // The engine is deleted through the configurator, so this must come before the configurator
    // itself goes.
    configurator->DeleteISPEngine();
    delete configurator;
    configurator = nullptr;
  }
}

// Feeds two independent sinks, the local profiler and the host trace; either may be absent. The
// host record carries only the low 32 bits of the event, together with the current task's number.
void CDSControllerBase::TraceEventMark(u64 event) {
  if (CTimeProfiler::instance != nullptr) {
    char const* label = GetString_eKTraceEventLog(event);
    CTimeProfiler::instance->Profiling(label != nullptr ? label : "UNKNOWN_EVENT");
  }
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, (u32)event, (u32)KS_inqtask(), 0, 0);
}

// Platforms whose channel records carry the platform byte.
static bool PlatformByteSet(u32 platformID) {
  return platformID == 44 || platformID == 45 || (platformID >= 180 && platformID <= 183);
}

// Returns 0, or -1 when memory runs out. Without the channel table it stops at once; without one
// channel's pool table it logs, carries on with the remaining channels and reports -1 at the end.
// The configurator is optional, but must be set beforehand if the size limits are to be other than
// 0.
int CDSControllerBase::CommonInitialization() {
  multiCameraSession = 0;
  multiBitFlag = 0;
  masterSlaveSyncFlag = 0;
  statisticsFlag7 = 1;
  statisticsFlag8 = 0;

  char objectName[kNameSize];
  services = new CServices(NameAppend(objectName, "Services"), this);
  TraceEventMark(kEventInitialisation);
  dummyPool = new CBufferPoolDynamicDummy("BPDummy", this, poolManager, sharedCached, kPoolSlots, 64);

  poolSlots = kPoolSlots;
  previewFrameRate = previewFrameRateDefault;
  channelInfo = static_cast<sDSCChannelInfo*>(_lumoCalloc(channelCount, sizeof(sDSCChannelInfo)));
  if (channelInfo == nullptr) {
    LUMO_ERR("[%s] no memory for %zu channel records\n", name, (size_t)channelCount);
    return -1;
  }
  u32 const platform = CIspPlatformIDGet();
  u16 const largestWidth = configurator != nullptr ? (u16)configurator->MaxFESOutputWidthGet() : 0;
  u16 const largestHeight = configurator != nullptr ? (u16)configurator->MaxFESOutputHeightGet() : 0;
  int result = 0;
  for (unsigned long c = 0; c < channelCount; ++c) {
    // Constructs the record in the raw storage and clears it, so this has to precede every
    // assignment below, the pool table pointer included.
    sDSCChannelInfo* r = new (&channelInfo[c]) sDSCChannelInfo();  // every field 0
    r->pools = static_cast<CBufferPoolDynamic**>(_lumoCalloc(kPoolSlots, sizeof(CBufferPoolDynamic*)));
    if (r->pools == nullptr) {
      LUMO_ERR("[%s] no memory for the pool table of channel %zu\n", name, (size_t)c);
      result = -1;
    }
    r->recycleEmptyOnly = 1;
    r->auxiliaryPyramid.on = 1;
    r->auxiliaryPyramid.secondStep = 1;
    r->auxiliaryPyramid.levels = 4;
    // Index 0 is width and 1 is height. With a largest front-end output of 4000 x 3000, all three
    // pairs become {4000, 3000}.
    for (int i = 0; i < 2; ++i) {
      r->processingSize[i] = r->faceDetectionSourceSize[i] = r->processingWindowLimit[i] =
          i == 0 ? largestWidth : largestHeight;
    }
    r->platformByte = PlatformByteSet(platform) ? 1 : 0;
    r->generationWord5000 = 5000;
    r->generationWord2 = 2;
    r->generationLongWord = 1;
    r->generationByte1 = 1;
    r->generationShort1 = 1;
    // Sets the values that a later reset restores. Those assigned in this loop itself lie outside
    // that call, so repeating it on a live channel leaves them alone.
    ChannelCommonInit(c);
    // Configuration select and the capture commands.
    r->aeFrameLengthWord = 0xFFFF;
    // All ones means no request; the cleared value 0 would count as a pending request id.
    r->aeBracketingMode = -1;
  }

  reservedPointers[0] = reservedPointers[1] = 0;
  processingControl = nullptr;
  videoFlow = stillFlow = nullptr;
  visionResizeOn = 0;
  syncChannelCount = 0;
  activeChannelMask = 0;
  for (u8& g : syncGroupOfEachChannel) g = kNoSyncGroup;
  for (u32& m : syncGroupMasks) m = 0;
  reserved = 0;

  CSensorTuningParam* tuning = CSensorTuningParam::Create("DefaultSensorTuning", this);
  // Default tuning is optional: a failed creation or an absent service skips the registration and
  // does not change the result.
  if (tuning != nullptr && CTuningParamService::instance != nullptr)
    CTuningParamService::instance->DefaultTuningParamRegister(tuning);
  return result;
}

// Runs on fresh records and again on used ones, which is why it writes zeros that a new record
// already has. An unknown channel, or a call before the table exists, does nothing.
void CDSControllerBase::ChannelCommonInit(unsigned long channel) {
  sDSCChannelInfo* r = ChannelRecord(channel);
  if (r == nullptr) return;
  r->channel = channel;
  // 0xFFFF marks "no configuration", as 0 is a usable number. ChannelCmdHasConfiguration tests
  // currentConfiguration for it and makes handlers answer extra status 2.
  r->currentConfiguration = r->previousConfiguration = 0xFFFF;
  // Gains count in 1/4096, so 4096 is a gain of 1.0.
  r->aeMaximumGain = r->gainCap = 4096;
  r->faceDetectionState = 0;
  r->faceDetectionMask = 1;
  r->faceDetectionParameters[0] = r->faceDetectionParameters[1] = 10;
  // Points into this same record. A bytewise copy of the record would still refer to the
  // original's rectangle.
  r->previewWindow = &r->windowRectangles[0];
  r->toneCurveLockByte = 1;
  r->rawSource = 0;
  r->rawFormat = 3;
  r->rawPackType = 1;
  r->generationWordAllOnes = 0xFFFFFFFFu;
  r->generationFlowWord = 0xFF;
  r->generationWord2048 = 2048;
  r->generationWord1 = 1;
  r->multiCameraMember = 0;
  r->previewOnScaler1 = 0;
  r->setUpFlag = 0;
  // While this is 0, ChannelCmdIsStarted turns commands away with extra status 1 and Info leaves
  // out the channel's image capture.
  r->startedFlag = 0;
  r->sensorInterfaceCompression = 0;
  r->sensorInterfaceCompanding = 0;
  r->secondaryScalerCascadeByte = 0;
  r->ltmToneCurveFlag = 0;
}

int CDSControllerBase::Print(char const* format, ...) {
  // Returns before the arguments are touched, so a quiet controller does no formatting and reports
  // 0 characters.
  if (!verbose) return 0;
  va_list ap;
  va_start(ap, format);
  int n = CLogger::VPrint(format, ap);
  va_end(ap);
  return n;
}

// Defaults for operations that belong to the generation classes: a class that does not override
// one reports failure to its caller instead of silently succeeding.
int CDSControllerBase::Reset() { return -1; }
int CDSControllerBase::Resume() { return -1; }
int CDSControllerBase::Start() { return -1; }
int CDSControllerBase::Stop() { return -1; }
int CDSControllerBase::ChannelSetup(unsigned long) { return -1; }
int CDSControllerBase::ChannelTearDown(unsigned long) { return -1; }
int CDSControllerBase::ChannelStart(unsigned long) { return -1; }
int CDSControllerBase::ChannelStop(unsigned long, bool) { return -1; }
int CDSControllerBase::ContextSwitchNotificaiton(unsigned long, void const*) { return -1; }
int CDSControllerBase::DMAInfo() { return -1; }
int CDSControllerBase::EnableMultiCamSession(bool, void const*) { return -1; }
int CDSControllerBase::ProcessMulitCamZoomCommand(void*, u8 const*) { return -1; }
int CDSControllerBase::ProcessMultiCamSessionStatusCommand(void*) { return -1; }

// The sensor queries and the hardware set-up forward to the image flow.
void const* CDSControllerBase::SensorInfoGet(unsigned long channel) {
  return imageFlow != nullptr ? imageFlow->GetSensorInfo(channel) : nullptr;
}
bool CDSControllerBase::SensorAvailableGet(unsigned long channel) {
  return imageFlow != nullptr && imageFlow->SensorAvailable(channel);
}
int CDSControllerBase::HardwareSetup(unsigned long channel) {
  return imageFlow != nullptr ? imageFlow->SetupHardware(channel) : -1;
}
int CDSControllerBase::HardwareTearDown(unsigned long channel) {
  return imageFlow != nullptr ? imageFlow->TeardownHardware(channel) : -1;
}
// Tells one failure apart from everything else. False covers a good start, other wait results and
// a missing image flow, so it must not be read as "started".
bool CDSControllerBase::HardwareStartShortOfMemory(unsigned long channel) {
  return imageFlow != nullptr && imageFlow->WaitHardware(channel) == CImageFlowVuno::kNoMemory;
}

int CDSControllerBase::NotificationPipeInstall(unsigned long channel, CPipe* pipe) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  if (record == nullptr) return -1;
  // Stored before the flow is consulted, so the record keeps the pipe even when the call returns
  // -1 for want of a flow. A null pipe clears the entry.
  record->notificationPipe = pipe;
  return imageFlow != nullptr ? imageFlow->BindNotificationChannel(channel, pipe) : -1;
}

// Delivery callback of the host-buffer manager: 0 lets every finished
// delivery go to the host as its record (a non-zero answer would mean the
// callback took the delivery over, and the host would never see the frame).
int CDSControllerBase::BuffersToHost(void*, lumoInterProcMsgBuff const*) { return 0; }

// Prints the controller, then the objects it drives, with kernel delays in between, so the caller
// must be a task that may wait.
int CDSControllerBase::Info() const {
  CObject::Info();
  infoOutputter("  Channels = %d\n", (int)channelCount);
  infoOutputter("  hPoolMan = %p, [%s]\n", (void*)poolManager,
                poolManager != nullptr ? static_cast<CObject const*>(poolManager)->Name() : "");
  infoOutputter("  sharedCached = %s\n", sharedCached ? "YES" : "NO");
  if (processingControl != nullptr) processingControl->Info();
  KS_delay(0, 10);
  if (channelInfo != nullptr) {
    for (unsigned long c = 0; c < channelCount; ++c) {
      sDSCChannelInfo const& r = channelInfo[c];
      // Both tests are needed: the capture pointer may be null, and a channel that is not started
      // is left out.
      if (r.startedFlag && r.imageCapture != nullptr) {
        static_cast<CObject const*>(r.imageCapture)->Info();
        KS_delay(0, 10);
      }
    }
    // Covers all channels, started or not; a configNum of 65535 is the 0xFFFF "none" value.
    for (unsigned long c = 0; c < channelCount; ++c)
      infoOutputter("   configNum=%d,rawFormat=%d,rawPackType=%d\n", (int)channelInfo[c].currentConfiguration,
                    (int)channelInfo[c].rawFormat, (int)channelInfo[c].rawPackType);
  }
  if (videoFlow != nullptr) static_cast<CObject const*>(videoFlow)->Info();
  KS_delay(0, 5);
  if (stillFlow != nullptr) static_cast<CObject const*>(stillFlow)->Info();
  return 0;
}
