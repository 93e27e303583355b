// A channel's host pools and pipes: creation at set-up and binding into the
// image flow, teardown, giving the host back its buffers, host-pool
// recycling, the raw pool layouts, the channel reset to its default outputs
// and the local raw copy that image capture writes.
#include <stdarg.h>

#include <initializer_list>
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/IC/CICBase.h"
#include "filters/Sink/CSyncSink.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rtxcapi.h"

namespace {

u64 RoundUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

enum : u32 {
  kEventSetup = 425,
  kEventChannelResetBegin = 427,
  kEventChannelResetEnd = 428,
};

// The host pools that set-up creates, in creation order.
struct sPoolSpec {
  u32 slot;
  char const* name;
  bool toBeSynced;
};
const sPoolSpec kLayoutLaterPools[] = {
    {DSC_POOL_SENSOR_RAW, "SensorRaw", true},
    {DSC_POOL_RAW_PROC, "RawProc", false},
    {DSC_POOL_RAW_PROC2, "RawProc", false},
    {DSC_POOL_PREVIEW, "Preview", true},
    {DSC_POOL_PREVIEW_SCL1, "PreviewScl1", true},
    {DSC_POOL_YCC_PROC_DMA, "YCCProcDMA", true},
    {DSC_POOL_CAPTURE_OUTPUT, "CaptureOutput", true},
    {DSC_POOL_CAPTURE_OUTPUT_YCC, "CaptureOutputYCC", true},
    {DSC_POOL_RENDERED_RAW, "RenderedRaw", false},
    {DSC_POOL_VISION_RESIZE_RAW, "VisionResizeRaw", false},
    {DSC_POOL_SPLIT_PD, "splitPD", true},
};

struct sPipeSpec {
  char const* name;
  int depth;
  eCImageFlowInput input;
};
// Record order of the pipes: reprocess, offline FD, general process,
// user agent GPGP, offline FD DCN.
const sPipeSpec kPipes[DSC_PIPE_COUNT] = {
    {"PipeReprocess", 16, IMAGEFLOW_INPUT_REPROCESS},
    {"PipeOfflineFD", 5, IMAGEFLOW_INPUT_OFFLINE_FD},
    {"GeneralProcessPipe", 8, IMAGEFLOW_INPUT_GENERAL_PROCESS},
    {"UserAgentGPGP", 8, IMAGEFLOW_INPUT_USER_AGENT_GPGP},
    {"PipeOfflineFDDcn", 5, IMAGEFLOW_INPUT_OFFLINE_FD_DCN},
};
enum : u32 { kPipeReprocess = 0, kPipeOfflineFD = 1, kPipeGeneral = 2, kPipeGPGP = 3, kPipeOfflineFDDcn = 4 };

}  // namespace

CICBase* CDSControllerBase::ImageCapture(sDSCChannelInfo const* record) const {
  return record != nullptr ? static_cast<CICBase*>(record->imageCapture) : nullptr;
}

CImageFlowVuno* CDSControllerBase::FlowVuno() const { return static_cast<CImageFlowVuno*>(imageFlow); }

// Each step makes only what is not there yet, so a set-up that failed (for
// lack of memory, logged) is completed by the next one.
int CDSControllerBase::Setup(u32) {
  if (imageFlow == nullptr) return -1;
  int rc = ProcessBackEndInit();
  if (rc == 0) rc = imageFlow->Setup();
  if (rc == 0) rc = imageFlow->SetupAE();
  if (rc == 0) rc = imageFlow->SetupAWB();
  TraceEventMark(kEventSetup);
  return rc;
}

int CDSControllerBase::TearDown(u32) {
  if (imageFlow != nullptr) imageFlow->TearDown();
  ProcessBackEndDeInit();
  return 0;
}

void CDSControllerBase::SwitchOverZoomFactorsGet(u32 platformID, u64 channel, u16 factors[2]) {
  factors[0] = 1024;
  factors[1] = 2048;
  switch (platformID) {
    case 145:
    case 161:
    case 172:
    case 173:
    case 194:
    case 195:
      if (channel <= 1) factors[0] = 2048;
      break;
    case 162:
    case 164: factors[0] = 1843; break;
    default: break;
  }
}

int CDSControllerBase::ChannelSetupBase(sDSCChannelInfo* record) {
  if (record == nullptr || imageFlow == nullptr) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  if (record->pools == nullptr)
    record->pools = static_cast<CBufferPoolDynamic**>(_lumoCalloc(DSC_POOL_SLOTS, sizeof(CBufferPoolDynamic*)));
  if (record->pools == nullptr) {
    LUMO_ERR("[%s] ch=%lu: no pool table\n", name, ch);
    return -1;
  }
  // A second set-up would leak the pools and pipes of the first and give
  // the manager's indexes to new pools while the host's buffers sit in
  // the old ones.
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k)
    if (record->pools[k] != nullptr && (k < 12 || k > 17)) {  // 12-17: the generation's own
      LUMO_ERR("[%s] ch=%lu: channel already set up (pool %u exists)\n", name, ch, k);
      return -1;
    }
  for (CPipe* p : record->pipes)
    if (p != nullptr) {
      LUMO_ERR("[%s] ch=%lu: channel already set up (pipes exist)\n", name, ch);
      return -1;
    }

  // 1. The record's set-up fields.
  record->faceDetectionSize[0] = 448;
  record->faceDetectionSize[1] = 336;
  record->faceDetectionSource = 1;
  record->aeRunning = 1;
  record->aeSuspended = 0;
  record->aeBracketingMode = -1;
  record->awbRunning = 1;
  record->toneCurveLockByte = 1;
  record->highFrameRateAutoFocusFlag = 0;
  record->localRawOn = 1;
  record->frameSkippingAllowed = 1;
  record->frameSkipRatio = 0;
  record->frameDivider = 1;
  record->secondaryRawMode = 0;
  record->ltmToneCurveFlag = 0;
  record->forcedFlowType3Byte = 0;
  record->colourCalibration.idealPresent = 0;
  for (u16& v : record->colourCalibration.ideal) v = 0x4000;
  record->colourCalibration.overrideEnable = 0;
  for (u16& v : record->colourCalibration.overrideGains) v = 0;
  for (u16& v : record->zoomFactors.pending) v = 1024;
  for (u16& v : record->zoomFactors.twoChannel) v = 1024;
  record->zoomFactors.perOutput = 0;
  record->phaseDetectionSensorDescription = PDAF::Sensor{};

  // 2. The hardware information of the channel.
  CICBase* ic = ImageCapture(record);
  int status = -1;
  sCICHwInfo hw{};
  if (ic != nullptr) status = ic->HwInfoGet(ch, &hw, false);
  record->sensorKind = 0;
  if (status == 0 && hw.sensorPresent) {
    u8 const* raw = reinterpret_cast<u8 const*>(&hw);
    record->sensorKind = (u32)raw[4] | (u32)raw[5] << 8 | (u32)raw[6] << 16 | (u32)raw[7] << 24;
    record->firstPixel = BayerFirstPixelConvert(hw.sensorWords[3]);
    // The capture's record carries no AWB gains of the unit: both are out
    // of range and take 1.0.
    u16 gains[2] = {0, 0};
    if (gains[0] < 0x3333 || gains[0] > 0x3333 + 0x199A || gains[1] < 0x3333 || gains[1] > 0x3333 + 0x199A)
      gains[0] = gains[1] = 0x4000;
    for (int i = 0; i < 2; ++i) record->inverseSensorAwbGains[i] = (u16)(0x10000000u / gains[i]);
    if (record->sensorKind == 1 || record->sensorKind == 3) record->awbRunning = 0;
    record->sensorModel = hw.sensorIdentity;
  } else {
    record->inverseSensorAwbGains[0] = record->inverseSensorAwbGains[1] = 0x4000;
    record->sensorModel = 0;
    record->firstPixel = 3;
  }
  record->afCapable = status == 0 && hw.sensorPresent && (hw.focusCapabilities & 1) != 0;
  if (record->afCapable) {
    u16 nearLimit = 0, farLimit = 0, shift = 0;
    status = ic->NativeFocusLimitsGet(ch, &nearLimit, &farLimit, &shift, true);
    if (status == 0) {
      record->nativeFocusRange[0] = nearLimit;
      record->nativeFocusRange[1] = farLimit;
      // The third word is the DAC's width in bits; a shift that carries the
      // far limit past 16 bits would hand the actuator codes it cannot take,
      // so the limits then go as they are, in DAC units.
      if (shift >= 16 || (u32(farLimit) << shift) > 0xFFFFu) shift = 0;
      if (farLimit > nearLimit)
        status = ic->NativeFocusLimitsSet(ch, (u16)(nearLimit << shift), (u16)(farLimit << shift), true);
    }
  }
  record->splitPdFlag = 0;
  record->splitPdSize = 0;
  record->splitPdAlignment = 0;

  // 3. The pools.
  char n[kNameSize];
  u64 metaSize = 0;
  if (ic == nullptr || ic->MetaDataSizeGet(ch, &metaSize) != 0) {
    LUMO_ERR("[%s] ch=%lu: no image capture metadata size\n", name, ch);
    metaSize = 0;
  }
  unsigned long size[4] = {}, align[4] = {}, stride[4] = {};
  auto onePlane = [&](u64 bytes, u64 alignment, u64 divider) {
    size[0] = (unsigned long)bytes;
    align[0] = (unsigned long)alignment;
    stride[0] = (unsigned long)(bytes / divider);
  };
  // An object the heap had no room for (or one short of its own records)
  // fails the set-up; the caller releases what was made.
  bool missing = false;
  auto made = [&](auto* object, char const* what) {
    auto* ready = lumoReadyOrNull(object);
    if (ready == nullptr) {
      LUMO_ERR("[%s] ch=%lu: no memory for %s\n", name, ch, what);
      missing = true;
    }
    return ready;
  };
  auto make = [&](u32 slot, char const* base, bool synced, bool layout) {
    char const* full = NameAppend(n, base, (int)ch);
    CBufferPoolDynamic* p =
        layout ? new CBufferPoolDynamic(full, this, poolManager, sharedCached, DSCHostPoolIndex(ch, slot),
                                        maxBufferCount, 1, size, align, stride, synced)
               : new CBufferPoolDynamic(full, this, poolManager, sharedCached, DSCHostPoolIndex(ch, slot),
                                        maxBufferCount, synced);
    record->pools[slot] = made(p, full);
  };
  u64 const metaRounded = RoundUp(metaSize, 64);
  onePlane(metaRounded, metaDataAlignment, metaDataStrideDivider);
  make(DSC_POOL_META, "BPMeta", false, true);
  make(DSC_POOL_FULL_RES_META, "FullResMeta", true, true);
  onePlane(FlowVuno()->FDBufferOutputSize(), fdDataAlignment, fdDataStrideDivider);
  make(DSC_POOL_FACEDET, "BPFaceDet", false, true);
  onePlane(RoundUp(FlowVuno()->GetDepthMetaDataBufferSize(ch), 64), metaDataAlignment, metaDataStrideDivider);
  make(DSC_POOL_DEPTH_META, "DepthMeta", false, true);
  for (sPoolSpec const& s : kLayoutLaterPools) make(s.slot, s.name, s.toBeSynced, false);

  // 4. Every slot, empty ones too, into the image flow.
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k)
    imageFlow->BindDynamicBufferPool(ch, (CImageFlowDynamicPooID)k, record->pools[k]);

  // 5. The pipes.
  for (u32 i : {kPipeReprocess, kPipeGeneral, kPipeGPGP})
    record->pipes[i] = made(new CPipe(NameAppend(n, kPipes[i].name, (int)ch), this, kPipes[i].depth), kPipes[i].name);
  imageFlow->Bind(ch);
  // The sink's task is made at the first channel's binding: one the kernel
  // or the heap had no room for leaves no way for frames to the host.
  CSyncSink const* sink = imageFlow->SinkGet();
  if (sink != nullptr && sink->Task() == 0 && !sink->Ready()) {
    LUMO_ERR("[%s] ch=%lu: no memory for the sink's task\n", name, ch);
    missing = true;
  }
  for (u32 i : {kPipeReprocess, kPipeGeneral, kPipeGPGP}) imageFlow->BindInput(ch, kPipes[i].input, record->pipes[i]);
  for (u32 i : {kPipeOfflineFD, kPipeOfflineFDDcn}) {
    record->pipes[i] = made(new CPipe(NameAppend(n, kPipes[i].name, (int)ch), this, kPipes[i].depth), kPipes[i].name);
    imageFlow->BindInput(ch, kPipes[i].input, record->pipes[i]);
  }

  // 6. The face-detection processor's input image.
  if (record->faceDetection != nullptr) record->faceDetection->SetInputImageSize(448, 336, 896, 672, true);

  // 7. The controller's own metadata pool.
  unsigned long metaPlane[4] = {controllerMetaDataSize, 0, 0, 0}, metaAlign[4] = {64, 0, 0, 0},
                metaStride[4] = {controllerMetaDataSize, 0, 0, 0};
  record->controllerMetadataPool = made(
      new CBufferPoolStatic(NameAppend(n, "ControllerMetaBP", (int)ch), this, 2, 1, metaPlane, metaAlign, metaStride),
      "ControllerMetaBP");

  // 8. The back-end interface.
  if (CConfigDrv* drv = CConfigDrv::Instance(this)) drv->BEIFConfig((u32)ch, 2, 0, 1, 0);

  // 9. The camera switch-over zoom factors.
  SwitchOverZoomFactorsGet(CIspPlatformIDGet(), ch, record->cameraSwitchOverZoomFactors);
  return missing ? kChannelSetupNoMemory : status;
}

int CDSControllerBase::ChannelTearDownBase(sDSCChannelInfo* record) {
  if (record == nullptr || imageFlow == nullptr) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  for (eCImageFlowInput in : {IMAGEFLOW_INPUT_REPROCESS, IMAGEFLOW_INPUT_OFFLINE_FD, IMAGEFLOW_INPUT_OFFLINE_FD_DCN,
                              IMAGEFLOW_INPUT_USER_AGENT, IMAGEFLOW_INPUT_USER_AGENT_GPGP})
    imageFlow->BindInput(ch, in, nullptr);
  imageFlow->Unbind(ch);
  for (CPipe*& p : record->pipes) {
    delete p;
    p = nullptr;
  }
  FDStop(record);
  BufferReturn(record);
  int rc = 0;
  if (record->pools != nullptr)
    for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) {
      rc = imageFlow->BindDynamicBufferPool(ch, (CImageFlowDynamicPooID)k, nullptr);
      delete record->pools[k];
      record->pools[k] = nullptr;
    }
  delete record->controllerMetadataPool;
  record->controllerMetadataPool = nullptr;
  return rc;
}

int CDSControllerBase::BufferReturn(sDSCChannelInfo* record) {
  if (record == nullptr || poolManager == nullptr || record->pools == nullptr) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  bool const wasRecycling = record->recyclingOn != 0;
  if (wasRecycling) {
    for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) poolManager->Recycle(DSCHostPoolIndex(ch, k), 0);
    if (!record->recycleEmptyOnly && FlowVuno() != nullptr) FlowVuno()->BindSink(ch);
    record->recyclingOn = 0;
  }
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) {
    CBufferPoolDynamic* pool = record->pools[k];
    if (pool == nullptr) continue;
    while (CBuffer* b = pool->Get(0)) b->Release();
    u32 const index = DSCHostPoolIndex(ch, k);
    for (int i = 0; i < 6 && poolManager->InFlight(index) != 0; ++i) KS_delay(0, 3);
    u64 const inFlight = poolManager->InFlight(index);
    if (inFlight != 0) {
      if (DbgLevelGet() >= 10)
        CLogger::Log("ch=%ld, %s Buffer pool %zu not empty (%zu,%ld)\n", (long)ch, name, (size_t)k,
                     (size_t)pool->BufferInPoolGet(), (long)inFlight);
      pool->Info();
    }
  }
  if (wasRecycling) {
    if (!record->recycleEmptyOnly && FlowVuno() != nullptr) FlowVuno()->UnbindSink(ch);
    u32 const mode = record->recycleEmptyOnly ? 1u : 2u;
    for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) poolManager->Recycle(DSCHostPoolIndex(ch, k), mode);
    record->recyclingOn = 1;
  }
  return 0;
}

int CDSControllerBase::BufferRecycleStart(sDSCChannelInfo* record) {
  if (record == nullptr || poolManager == nullptr) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  if (!record->recycleEmptyOnly && FlowVuno() != nullptr) FlowVuno()->UnbindSink(ch);
  u32 const mode = record->recycleEmptyOnly ? 1u : 2u;
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) poolManager->Recycle(DSCHostPoolIndex(ch, k), mode);
  record->recyclingOn = 1;
  return 0;
}

int CDSControllerBase::BufferRecycleStop(sDSCChannelInfo* record) {
  if (record == nullptr || poolManager == nullptr) return -1;
  unsigned long const ch = (unsigned long)record->channel;
  for (u32 k = 0; k < DSC_POOL_SLOTS; ++k) poolManager->Recycle(DSCHostPoolIndex(ch, k), 0);
  if (!record->recycleEmptyOnly && FlowVuno() != nullptr) FlowVuno()->BindSink(ch);
  record->recyclingOn = 0;
  return 0;
}

int CDSControllerBase::BufferInputConfigure(sDSCChannelInfo* record) {
  if (record == nullptr || record->pools == nullptr) return -1;
  CBufferPoolDynamic* sensorRaw = record->pools[DSC_POOL_SENSOR_RAW];
  if (sensorRaw == nullptr) return -1;
  unsigned long const S = sensorRaw->PlaneStride(0);
  unsigned long const H = record->rawSize[1];
  unsigned long const W2 = record->processingSize[0], H2 = record->processingSize[1];
  unsigned long size[4] = {S * H, 0, 0, 0}, align[4] = {rawAlignment, 0, 0, 0}, stride[4] = {S, 0, 0, 0};
  FreeBuffersBackIfLayoutGrows(sensorRaw, 1, size);
  int rc = sensorRaw->Configure(1, size, align, stride);
  CBufferPoolDynamic* proc = record->pools[DSC_POOL_RAW_PROC];
  CBufferPoolDynamic* proc2 = record->pools[DSC_POOL_RAW_PROC2];
  if (ChipIDGet() != 5) {
    size[0] = S * H2;
    stride[0] = (unsigned long)RoundUp(2 * W2, 64);
    FreeBuffersBackIfLayoutGrows(proc, 1, size);
    FreeBuffersBackIfLayoutGrows(proc2, 1, size);
    if (proc != nullptr) rc = proc->Configure(1, size, align, stride);
    if (proc2 != nullptr) rc = proc2->Configure(1, size, align, stride);
  } else {
    stride[0] = S;
    size[0] = S * H;
    FreeBuffersBackIfLayoutGrows(proc, 1, size);
    if (proc != nullptr) rc = proc->Configure(1, size, align, stride);
    size[0] = S * H2;
    FreeBuffersBackIfLayoutGrows(proc2, 1, size);
    if (proc2 != nullptr) rc = proc2->Configure(1, size, align, stride);
  }
  return rc;
}

int CDSControllerBase::ChannelReset(unsigned long channel, int configuration) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  if (record == nullptr) return -1;
  TraceEventMark(kEventChannelResetBegin);
  ChannelConfigSelect(channel, (u32)configuration, false, 0);
  Set1xZoomFactor(channel);
  InitProcWindowService(channel);
  u32 const W = record->sensorCrop.width, H = record->sensorCrop.height;
  for (u32 o = 0; o < 3; ++o) {
    sDSCOutputEntry& e = record->outputTable[o];
    e.x = e.y = 0;
    e.width = W;
    e.height = H;
    e.paddingRows = 0;
    e.bytesPerRow[0] = W;
    e.bytesPerRow[1] = W / 2;
    e.bufferHeight = H;
    e.pixelFormat = o == 1 ? 1 : 0;
  }
  record->yccDmaOutCompression = 0;
  CICBase* ic = ImageCapture(record);
  int rc = ic != nullptr ? ic->StreamingModeSet(channel, 2, true) : -1;
  if (record->faceDetectionState == 1) {
    rc = FDDisable(record);
  } else if (record->faceDetectionState == 2) {
    FDStop(record);
    rc = FDDisable(record);
  }
  record->previousConfiguration = record->currentConfiguration;
  for (u16& v : record->zoomFactors.pending) v = 1024;
  // The statistics windows are placed again at the configuration's crop: the
  // statistics block may have been built afresh (a teardown and a new
  // set-up) since they were, and would meter its reset window.
  record->statisticsWindowsPlaced = 0;
  // The first crop set-up after a reset places every window again and
  // sizes face detection from the crop (OutputCropSet).
  record->windowReset = 1;
  record->secondaryRawMode = 0;
  BufferInputConfigure(record);
  TraceEventMark(kEventChannelResetEnd);
  return rc;
}

u32 CDSControllerBase::LocalStreamingBufferCount(u32 extra, u16 frameRate, bool secondaryRawPath, u32 secondaryRawMode,
                                                  bool inSync, u32 divider) {
  u32 base = 6;
  if (secondaryRawPath) base = secondaryRawMode == 1 ? 4 : 5;
  u32 n = extra + base + (frameRate >= 30720 ? 4 : 0);
  if (!inSync) return n;
  if (divider < 2) return 2 * n;
  return n + (n + divider - 1) / divider;
}

u32 CDSControllerBase::LocalStreamingBufferCountGet(sDSCChannelInfo* record, bool inSync) {
  if (record == nullptr) return 0;
  return LocalStreamingBufferCount(record->extraBufferCount, record->frameRate[0],
                                   record->secondaryRawPath.flag[0] != 0, record->secondaryRawMode, inSync,
                                   record->frameDivider);
}

u64 CDSControllerBase::LocalRawRowBytes(u64 width, u32 rawFormat, u32 packType, bool compressed) {
  u64 row;
  if (compressed)
    row = (width * RawPixelCountGet(rawFormat) + 7) / 8;
  else if (rawFormat == 1 && packType == 0)
    row = (width + 15) / 16 * 20;
  else
    row = width * (rawFormat != 0 ? 2 : 1);
  return RoundUp(row, compressed ? 128 : 64);
}

int CDSControllerBase::ImageCaptureInit(unsigned long channel) {
  sDSCChannelInfo* record = ChannelRecord(channel);
  CImageFlowVuno* flow = FlowVuno();
  if (record == nullptr || flow == nullptr) return -1;
  // 1. The largest raw size the local copy must hold.
  u64 Wl = 0, Hl = 0;
  if (record->contextSwitchMode != 0) {
    Wl = record->largestWidth;
    Hl = record->largestHeight;
  }
  if (record->localRawOn) {
    u64 w = 0, h = 0;
    bool fold = false;
    if (record->flowType == 3) {
      w = record->rawSize[0];
      h = record->rawSize[1];
      fold = true;
    } else if (record->flowType == 1 || record->multiCameraMember) {
      if (record->secondaryRawPath.flag[0]) {
        w = record->rawSize[0];
        h = record->rawSize[1];
      } else {
        w = record->sensorCrop.width;
        h = record->sensorCrop.height;
      }
      fold = true;
    }
    if (fold) {
      if (w > Wl) Wl = w;
      if (h > Hl) Hl = h;
    }
  }
  // 2. Buffer counts and the common raw buffer choice.
  u32 const syncMask = configurator != nullptr ? configurator->SysConfigGet()->syncWord : 0;
  bool const inSync = (syncMask & (1u << channel)) != 0 && (channel <= 1 || channel == 4);
  u32 b, second;
  eLocalRawPool selection;
  if (inSync) {
    b = LocalStreamingBufferCountGet(record, true);
    int n = GetNumberOfChannelsInSync(channel);
    second = record->hrBufferCount * (u32)(n > 0 ? n : 0);
    flow->EnableCommonHRBuffer(channel, true);
    selection = RAW_POOL_COMMON_DUAL_PRIME;
  } else {
    b = LocalStreamingBufferCountGet(record, false);
    second = record->hrBufferCount;
    flow->EnableCommonHRBuffer(channel, false);
    selection = RAW_POOL_NONE;
  }
  // 3. The local raw output.
  int rc = 0;
  if (Wl != 0 && Hl != 0) {
    flow->LocalRawPoolSelect(channel, selection);
    bool const compressed = record->sensorInterfaceCompression != 0;
    u64 const row = LocalRawRowBytes(Wl, record->rawFormat, record->rawPackType, compressed);
    u64 Hs = Hl;
    if (record->secondaryRawPath.flag[0] && record->secondaryRawMode == 1) {
      u32 arg = 0;
      bool keepWhole = record->rawSource == 2 && CEnvironment::instance != nullptr &&
                       CEnvironment::instance->BootArg(16, &arg) == 0 && (arg & 4) != 0;
      if (!keepWhole) Hs = Hl / 2;
    }
    rc = flow->ImageCaptureLocalRawOutEnable(channel, (u32)row, (u32)Wl, (u32)Hs, b, compressed, false);
    if (Hs != Hl && record->hrBufferCount != 0)
      rc = flow->ImageCaptureLocalRawOutEnable(channel, (u32)row, (u32)Wl, (u32)Hl, second, compressed, true);
  }
  // 4. Split-PD and the secondary raw path have no buffer operation in
  // this image flow.
  if (record->splitPdFlag || record->secondaryRawPath.flag[0]) {
    LUMO_ERR("[%s] ch=%lu: split-PD / secondary raw buffers not supported by the image flow\n", name, channel);
    rc = -1;
  }
  return rc;
}

int CDSControllerBase::NotificationAckProcess(unsigned long channel, int notification) {
  if (notification != 2) return 0;
  CICBase* ic = ImageCapture(ChannelRecord(channel));
  return ic != nullptr ? ic->DeviceReset(channel, 1) : -1;
}
