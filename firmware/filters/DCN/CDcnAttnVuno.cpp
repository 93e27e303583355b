#include "filters/DCN/CDcnAttnVuno.h"

#include <string.h>

#include "common/Debug/CDebugUtility.h"
#include "common/Unaligned.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspTimeBase.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "lumo/lumoFormat.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "service/CROIService.h"

#define AD_SOURCE "filters/DCN/CDcnAttnVuno"
#define AD_ERR(format, ...) LUMO_ERROR_AT(DbgLevelGet(), AD_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define AD_WRN(format, ...) LUMO_WARN_AT(DbgLevelGet(), AD_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Fields of the per-frame metadata (sMetaData) the filter reads.
enum : u32 {
  kMetaFrame = 1,
  // The face network's share, which capture writes.
  kMetaBracket = kFDDcnBracketByte,
  kMetaDepthEmptyIn = kFDDcnDepthEmptyInByte,
  kMetaDepthEmptyOut = kFDDcnDepthEmptyOutByte,
  kMetaFlowType = kFDDcnFlowTypeByte,
  kMetaBytes = 10744,
  kCommonReplay = 0x288,
  kReplayMode = 2,
  kSection44 = 44,
  kSection44Bytes = 452,
  kSection44Pass = 0x1C0,
  kSection44Status = 0x4C,
};
// The attention section's fields written by the filter.
enum : u32 {
  kAttnArrival = 1044,
  kAttnDone = 1052,
  kAttnDuration = 1060,
  kAttnDepthFrame = 1084,
};

u8 MetaU8(u8 const* m, u32 at) { return m != nullptr ? m[at] : 0; }
u32 MetaU32(u8 const* m, u32 at) { return m != nullptr ? UnalignedLoadAt<u32>(m, at) : 0; }
u8 const* MetaOf(CBuffer* b) {
  return b != nullptr && b->address[0] != nullptr && b->size[0] >= (u32)kMetaBytes ? static_cast<u8 const*>(b->address[0])
                                                                                    : nullptr;
}
template <typename T>
T* At(u64 address) {
  return reinterpret_cast<T*>((uintptr_t)address);
}

}  // namespace

CDcnAttnVuno::CDcnAttnVuno(char const* name, CObject* parent, u32, int priority, u32 value, u32 channels)
    : CDcnProcVuno(name, parent, kNetworks, priority, value, channels),
      ready(false),
      postState{},
      managers{CDcnGAZNMetaManager(this), CDcnGAZNMetaManager(this), CDcnGAZNMetaManager(this),
               CDcnGAZNMetaManager(this), CDcnGAZNMetaManager(this)},
      arena(0, CAllocatorLinear::kSharedMemory),
      addresses{},
      depthAddress(0),
      depthCache(nullptr),
      depthStamp(0),
      depthFrame(0xFFFFFFFFu),
      depthStatus(kDepthNone),
      engaged(0),
      skipOnceEngaged(1),
      skipAttnNet(0),
      saveOutputs(0),
      disablePdp(0),
      perfTest(0),
      fakeAttn(0),
      depthCheck(0),
      cropFromDebug(0),
      allowOnlineCustom(0),
      retryType(0),
      value1900(0),
      channelStartUs(0),
      netWarned(0) {
  memset(&ocStorage, 0, sizeof ocStorage);
  memset(&spare, 0, sizeof spare);
  // The networks are data this image may not carry; without them every
  // frame ends without networks and says so.
  sDcnNetGroup const g = DcnMtGroup();
  if (agent != nullptr && g.bufdesc[0] != nullptr && g.bufdesc[1] != nullptr)
    NetInitialize(kNetworks, configs, agent, g, this);
  u64 const bytes[5] = {kNetInputBytes, kAttnBytes, kCropBytes, kCropBytes, kLoBytes};
  for (u32 i = 0; i < kContexts; ++i)
    for (u32 k = 0; k < 5; ++k) arena.request(&addresses[i][k], bytes[k], 64);
  arena.request(&depthAddress, kDepthBytes, 64);
  bool const memory = arena.allocate() != 0;
  for (u32 i = 0; i < kContexts; ++i) {
    FrameContext& c = contexts[i];
    c.netInput = At<u8>(addresses[i][0]);
    c.attnOutput = At<u8>(addresses[i][1]);
    c.crop = At<u8>(addresses[i][2]);
    c.upright = At<u8>(addresses[i][3]);
    c.loOutput = At<u8>(addresses[i][4]);
    c.meta = &managers[i];
  }
  depthCache = At<u8>(depthAddress);
  bool const started = memory && pre.start(&gFwDetectorAdPreProcConfig, kPlatform) &&
                       post.start(&gFwDetectorAdPostProcConfig, &ocStorage, &postState, kPlatform) &&
                       ux.start(&gFwDetectorUxFeedbackProcConfig, false, kPlatform);
  ready = started;
  if (!ready) AD_ERR("%s: attention filter without its memory or modules", Name());
}

CDcnAttnVuno::~CDcnAttnVuno() { arena.deallocate(); }

bool CDcnAttnVuno::NetworksRegistered() const {
  if (configs == nullptr || networkCount < kNetworks) return false;
  for (u32 i = 0; i < kNetworks; ++i)
    if (configs[i].handle == CIspEngineDCNAgentVuno::kNoHandle) return false;
  return true;
}

CDcnFrameContext* CDcnAttnVuno::FrameContextGet(u32 index) { return index < kContexts ? &contexts[index] : nullptr; }

u16 CDcnAttnVuno::DepthPixel(u32 i) const {
  return depthCache != nullptr && i < kDepthBytes / 2 ? UnalignedLoadAt<u16>(depthCache, 2 * i) : 0;
}

void CDcnAttnVuno::Release(CBuffer** buffers, u32 count) {
  if (buffers == nullptr) return;
  for (u32 i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release(false, false);
}

void CDcnAttnVuno::DepthEmpty() {
  depthStamp = 0;
  depthFrame = 0xFFFFFFFFu;
  depthStatus = kDepthNone;
}

int CDcnAttnVuno::ChannelStarted(unsigned long channel) {
  if (channel == kChannel) {
    CLogger::Print("AD ChannelStarted %zu at 0x%llx\n", (size_t)channel, (unsigned long long)IspTimeCodeGet());
    engaged = 0;
    netWarned = 0;
    DepthEmpty();
    channelStartUs = SystemTimeUsGet();
  }
  return CDcnProcVuno::ChannelStarted(channel);
}

int CDcnAttnVuno::ChannelStopped(unsigned long channel) {
  if (channel == kChannel) {
    CLogger::Print("AD ChannelStopped %zu at 0x%llx\n", (size_t)channel, (unsigned long long)IspTimeCodeGet());
    for (u32 i = 0; i < kContexts; ++i) {
      FrameContext& c = contexts[i];
      if (!c.inUse) continue;
      AD_WRN("AD Outstanding Ctx %zu", (size_t)i);
      // A completion still on its way is taken here; one that never comes
      // finds the context free later and is refused by the post-processing.
      lumoMsg m;
      if (postProcPipe != nullptr) postProcPipe->Pend(&m, kStopWaitTicks);
      Release(c.buffers, kDcnFrameBuffers);
      memset(c.buffers, 0, sizeof c.buffers);
      PostProcContextRelease(i);
    }
  }
  return CDcnProcVuno::ChannelStopped(channel);
}

int CDcnAttnVuno::CmdReserved(CDcnProcVuno*, u32, u32, void*) { return 0; }

int CDcnAttnVuno::CmdOnlineCustomizationSet(CDcnProcVuno*, u32, u32 size, void* args) {
  if (args == nullptr || size < kDcnCmdArgsOffset + kDcnOnlineCustomBytes) {
    AD_ERR("AD: online customisation of %u bytes refused", size);
    return -1;
  }
  if (!allowOnlineCustom) return 0;
  memcpy(&ocStorage, static_cast<u8 const*>(args) + kDcnCmdArgsOffset, sizeof ocStorage);
  post.setOnlineCustomization(&ocStorage);
  return 0;
}

int CDcnAttnVuno::CmdPropertyWrite(CDcnProcVuno*, u32, u32 size, void* args) {
  if (args == nullptr || size < kDcnCmdArgsOffset + 8) {
    AD_ERR("AD: property write of %u bytes refused", size);
    return -1;
  }
  u8 const* a = static_cast<u8 const*>(args);
  u64 const channel = UnalignedLoadAt<u64>(a, 0);
  if (channel != 0 && channel != kChannel) {
    AD_ERR("DCN Propertywrite only for ch. 3 (0 as well for historial reasons");
    return -1;
  }
  PropertyApply(UnalignedLoadAt<u32>(a, kDcnCmdArgsOffset), UnalignedLoadAt<u32>(a, kDcnCmdArgsOffset + 4));
  return 0;
}

void CDcnAttnVuno::PropertyApply(u32 property, u32 value) {
  switch (property) {
    case 0x18B0:
      saveOutputs = (value & 4u) != 0 ? 1 : 0;
      CLogger::Print("AD PCSet: save intermediate outputs %d\n", (int)saveOutputs);
      skipAttnNet = (value & 8u) != 0 ? 1 : 0;
      CLogger::Print("AD PCSet: skip AD Nets %d\n", (int)skipAttnNet);
      disablePdp = (value & 32u) != 0 ? 1 : 0;
      CLogger::Print("AD PCSet: disable Pdp %d\n", (int)disablePdp);
      break;
    case 0x1900: value1900 = value; break;
    case 0x1902: AD_WRN("Attn: output mode for A0 obsolete"); break;
    case 0x1903: cropFromDebug = 1; break;
    case 0x1906:
      perfTest = value != 0 ? 1 : 0;
      CLogger::Print("Attn: Perf Test %d\n", (int)perfTest);
      break;
    case 0x1907:
      fakeAttn = value != 0 ? 1 : 0;
      CLogger::Print("Attn: fake attn %d\n", (int)fakeAttn);
      break;
    case 0x1909:
      skipAttnNet = value == 0 ? 1 : 0;
      CLogger::Print("Attn: Enable %d skipAdNet %d\n", (int)value, (int)skipAttnNet);
      break;
    case 0x190A:
      retryType = value;
      CLogger::Print("Attn: RetryType %d\n", (int)retryType);
      break;
    case 0x190B: saveOutputs = 1; break;
    case 0x190C:
      engaged = 0;
      CLogger::Print("Attn: FlowType %d Reset Engagement\n", (int)value);
      break;
    case 0x190D: CLogger::Print("Attn: GAZN stopped\n"); break;
    case 0x1911: depthCheck = value != 0 ? 1 : 0; break;
    default: break;  // outside 0x18B0-0x1911, or not used by this filter
  }
}

int CDcnAttnVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long sideLength,
                                  void* side) {
  statistics.received += 1;
  bool const whole = count == kDcnFrameBuffers && buffers != nullptr && buffers[0] != nullptr &&
                     buffers[1] != nullptr && buffers[2] != nullptr && buffers[3] != nullptr;
  if (!whole) {
    AD_ERR("AD frSkip: invalid input buffers");
    CBuffer* const* b = buffers;
    AD_ERR("Raw %p sMeta %p hMeta %p Bufs %p", b != nullptr && count > 0 ? static_cast<void*>(b[0]) : nullptr,
           b != nullptr && count > 1 ? static_cast<void*>(b[1]) : nullptr,
           b != nullptr && count > 2 ? static_cast<void*>(b[2]) : nullptr,
           b != nullptr && count > 3 ? static_cast<void*>(b[3]) : nullptr);
    Release(buffers, (u32)count);
    return 0;
  }
  unsigned long const ch = IndexChannel(pin);
  u32 const input = (u32)(pin - IndexCompose(ch, 0, 0));
  u8 const* meta = MetaOf(buffers[1]);
  CBuffer* const host = buffers[2];
  sDcnFaceMetaRecord m;
  dcnFaceMetaResolve(host->address[0], host->size[0], &m, DbgLevelGet());
  // Without an attention section the frame has nowhere to report to: it is
  // refused before anything is written.
  if (m.attn == nullptr || meta == nullptr) {
    AD_ERR("AD frSkip: host meta data without an attention section (%p) or frame meta data (%p)",
           static_cast<void*>(m.attn), static_cast<void const*>(meta));
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  u64 const now = IspTimeCodeGet();
  bool const replay = m.common != nullptr && UnalignedLoadAt<u32>(m.common, kCommonReplay) == kReplayMode;
  if (replay)
    UnalignedStoreAt<u32>(m.attn, 0, UnalignedLoadAt<u32>(m.attn, 0) & ~kDcnMetaWrittenBit);
  else
    memset(m.attn, 0, kDcnMetaAttnBytes);
  UnalignedStoreAt<u64>(m.attn, kAttnArrival, now);
  if (MetaU8(meta, kMetaDepthEmptyIn) != 0) DepthEmpty();
  u32 const frame = MetaU32(meta, kMetaFrame);
  u32 const flowType = MetaU32(meta, kMetaFlowType);
  bool const flowMatch = flowType == 3 || flowType == 0;

  if (input == 1) {
    if (depthCheck && flowMatch) {
      u32 const at = UnalignedLoadAt<u32>(m.base, 16) > kSection44 ? MetaDataSectionOffset(m.base, kSection44) : 0;
      u8 const* s44 = at >= (u32)kMetaDataFirstSection && at <= m.size && m.size - at >= (u32)kSection44Bytes
                          ? m.base + at
                          : nullptr;
      if (s44 == nullptr) {
        AD_ERR("AD: fr %d depth set without section 44", (int)frame);
      } else if (s44[kSection44Pass] != 0) {
        // The cache holds one 216 x 256 16-bit image with a 448-byte line
        // stride; a depth plane of any other shape is refused.
        CBuffer* const d = buffers[3];
        bool const shape = d->stride[0] == (u32)kDepthStride && d->size[0] >= (u32)kDepthBytes &&
                           (d->payload[0] == 0 || d->payload[0] == (u32)kDepthBytes);
        if (d->address[0] == nullptr || !shape) {
          AD_ERR("AD: fr %d depth plane of %u bytes, stride %u refused (needs %u, %u)", (int)frame, d->size[0],
                 d->stride[0], (u32)kDepthBytes, (u32)kDepthStride);
        } else if (depthCache != nullptr) {
          memcpy(depthCache, d->address[0], kDepthBytes);
          depthStamp = now;
          depthFrame = frame;
          depthStatus = UnalignedLoadAt<u16>(s44, kSection44Status) == 1 ? (u32)kDepthPass : (u32)kDepthFail;
          UnalignedStoreAt<u32>(m.attn, kAttnDepthFrame, frame);
          CLogger::Log("fr %d D Valid %d fpdPass %d\n", (int)frame, 1, (int)(depthStatus == kDepthPass));
        }
      }
    }
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }

  UnalignedStoreAt<u32>(m.attn, kAttnDepthFrame, depthFrame);
  bool const bracketed = MetaU8(meta, kMetaBracket) != kFDDcnBracketNone;
  bool const onceEngaged = perfTest ? (frame & 1u) != 0 : (skipOnceEngaged && flowMatch && !bracketed && engaged);
  bool const skip = skipAttnNet || onceEngaged;
  u32 const side40 = side != nullptr ? (sideLength < kDcnSideBytes ? (u32)sideLength : (u32)kDcnSideBytes) : 0;

  long const index = ready ? PostProcContextAcquire() : -1;
  if (index < 0) {
    if (ready) AD_ERR("AD frSkip: proc. context not avail. %zu", (size_t)PostProcContextOutstanding());
    FrameDone(ch, 0, buffers, kDcnFrameBuffers, side40, side, kContexts, kResultNoContext);
    return 0;
  }
  FrameContext& c = contexts[index];
  for (u32 i = 0; i < kDcnFrameBuffers; ++i) c.buffers[i] = buffers[i];
  c.bracketed = bracketed ? 1 : 0;
  c.inUse = 1;
  c.sideLength = side40;
  if (side40 != 0) memcpy(c.sideCopy, side, side40);
  c.side = c.sideCopy;
  c.channel = ch;
  c.frameNumber = frame;
  c.skipAttn = skip ? 1 : 0;
  c.flags = kResultContext;
  memset(&c.results, 0, sizeof c.results);
  if (!NetworksRegistered()) {
    // The networks are data this image may not carry: the frame ends
    // without them, once said per channel start.
    if (!netWarned) AD_ERR("AD: attention networks not in this image, frames end without them");
    netWarned = 1;
    FrameDone(ch, 0, c.buffers, kDcnFrameBuffers, c.sideLength, c.side, (u32)index, c.flags | kResultPreFailed);
    return 0;
  }
  if (PreProcessor(&c) != 0) {
    FrameDone(ch, 0, c.buffers, kDcnFrameBuffers, c.sideLength, c.side, (u32)index, c.flags | kResultPreFailed);
    return 0;
  }
  c.callCount = skip ? 1 : 2;
  for (u32 i = 0; i < c.callCount; ++i) {
    c.network[i] = i;
    c.mode[i] = i + 2;
    c.input[i] = fwDetectorAddress(c.netInput);
    c.output[i] = fwDetectorAddress(i == 0 ? c.loOutput : c.attnOutput);
  }
  if (NetProcessor((u32)index) != 0) {
    AD_ERR("AD: fr %d attention networks not run", (int)frame);
    FrameDone(ch, 0, c.buffers, kDcnFrameBuffers, c.sideLength, c.side, (u32)index, c.flags | kResultPreFailed);
  }
  return 0;
}

bool CDcnAttnVuno::Crop(FrameContext& c, FwDetectorCropResizeCfg const& r, bool fullResolution) {
  // The crop samples the source at ((start << 13) + i * step) >> 16, the
  // start in eighths of a pixel and the step in 16.16, as the vision pipe's
  // resizer does, into 128 x 128 16-bit pixels.
  CBuffer* const b = fullResolution ? c.buffers[0] : c.buffers[3];
  u32 width = kDepthWidth, height = kDepthHeight, first = 0;
  if (fullResolution) {
    width = kRawWidth, height = kRawHeight;
    if (b->planes > 1 && (b->stride[1] & 15u) == 0) first = 2;
  }
  u32 const stride = b->stride[0];
  if (b->address[0] == nullptr || stride < 2 * width || (u64)b->size[0] < (u64)stride * (first + height) ||
      r.dstWidth != kSide || r.dstHeight != kSide || r.srcX < 0 || r.srcY < 0) {
    AD_ERR("AD: fr %d crop source of %u bytes, stride %u does not hold %u x %u pixels", (int)c.frameNumber, b->size[0],
           stride, width, height);
    return false;
  }
  u8 const* src = static_cast<u8 const*>(b->address[0]) + (size_t)stride * first;
  u16* out = reinterpret_cast<u16*>(c.crop);
  for (u32 j = 0; j < kSide; ++j) {
    u64 y = (((u64)r.srcY << 13) + (u64)j * r.stepY) >> 16;
    if (y >= height) y = height - 1;
    for (u32 i = 0; i < kSide; ++i) {
      u64 x = (((u64)r.srcX << 13) + (u64)i * r.stepX) >> 16;
      if (x >= width) x = width - 1;
      out[j * kSide + i] = UnalignedLoadAt<u16>(src, (u32)(y * stride + 2 * x));
    }
  }
  return true;
}

int CDcnAttnVuno::PreProcessor(CDcnFrameContext* base) {
  auto* c = static_cast<FrameContext*>(base);
  u64 const start = IspTimeCodeGet();
  if (UnalignedLoadAt<u32>(&gFwDetectorAdPostProcConfig, 60) != 1) {
    AD_ERR("AD: post-processing format %u not supported", UnalignedLoadAt<u32>(&gFwDetectorAdPostProcConfig, 60));
    return -1;
  }
  CDcnGAZNMetaManager* const mm = c->meta;
  mm->reset();
  mm->initialize(c->buffers[1]->address[0], c->buffers[1]->size[0], c->buffers[2]->address[0], c->buffers[2]->size[0]);
  if (!mm->getOneFace(&c->face, &c->faceIndex)) {
    c->faceIndex = 0xFFFF;
    return -1;
  }
  sCIspFwDetectorBoundingBox box;
  memcpy(&box, &c->face, sizeof box);
  bool full = false;
  FwDetectorCropResizeCfg crop;
  FwDetectorAdPreProcMmsCfg mms;
  if (!pre.generateCropResizeMmsCfgs(&box, &full, &crop, &mms)) return -1;
  if (!Crop(*c, crop, full)) return -1;
  if (saveOutputs && CDebugUtility::instance != nullptr) {
    char name[64];
    lumo_snprintf(name, sizeof name, "FD-%llu/adpre-%03d-%llu.raw", (unsigned long long)channelStartUs, (int)c->frameNumber,
                  (unsigned long long)SystemTimeUsGet());
    CDebugUtility::instance->saveDataFile(name, sizeof name, c->crop, kCropBytes);
  }
  mm->attnResOutputIO(c->crop, kSide * 2, kSide, cropFromDebug != 0);
  u16 const* p = reinterpret_cast<u16 const*>(c->crop);
  u64 sum = 0, squares = 0;
  for (u32 i = 0; i < kSide * kSide; ++i) sum += p[i], squares += (u64)p[i] * p[i];
  f32 mean = 0, deviation = 0;
  FwDetectorAdPreProc::computeMeanStddev(kSide * kSide, sum, squares, &mean, &deviation);
  FwDetectorAdPreProcGocCfg goc;
  pre.generateGocParam(mean, deviation, FWDETECTOR_PIXEL_U8, &goc);
  FwDetectorBuffer const from = fwDetectorBufferOf(c->crop, kSide, kSide, kSide * 2, FWDETECTOR_PIXEL_U16);
  FwDetectorBuffer const to = fwDetectorBufferOf(c->upright, kSide, kSide, kSide * 2, FWDETECTOR_PIXEL_U16);
  pre.rotateUpright(&from, (eCIspFwDetectorFaceOrientation)c->face.orientation, &to);
  u16 const* u = reinterpret_cast<u16 const*>(c->upright);
  for (u32 i = 0; i < kSide * kSide; ++i) {
    i64 v = (i64)goc.outputOffset + ((((i64)u[i] + goc.inputOffset) * (i64)goc.gain + 0x800) >> 12);
    if (v < goc.clipLow) v = goc.clipLow;
    if (v > goc.clipHigh) v = goc.clipHigh;
    c->netInput[i] = (u8)v;
  }
  lumoCacheClean(c->crop, kCropBytes);
  lumoCacheClean(c->upright, kCropBytes);
  lumoCacheClean(c->netInput, kNetInputBytes);
  mm->attnGocOutputIO(c->netInput, kSide, kSide, cropFromDebug != 0);
  statistics.preTime += IspTimeCodeGet() - start;
  return 0;
}

int CDcnAttnVuno::PostProcessor(u32 index) {
  FrameContext* c = index < kContexts ? &contexts[index] : nullptr;
  if (c == nullptr || !c->inUse) {
    AD_ERR("AD: all context should be released on ChannelStop");
    return -1;
  }
  u64 const start = IspTimeCodeGet();
  FwDetectorBuffer const lo = fwDetectorBufferOf(c->loOutput, kLoRows, kLoColumns, kLoColumns, FWDETECTOR_PIXEL_U8);
  FwDetectorBuffer const attn = fwDetectorBufferOf(c->attnOutput, 1, kAttnColumns, kAttnStride, FWDETECTOR_PIXEL_U8);
  lumoCacheInvalidate(c->loOutput, kLoBytes);
  if (!c->skipAttn) lumoCacheInvalidate(c->attnOutput, kAttnBytes);
  u8 const* meta = MetaOf(c->buffers[1]);
  u32 const flowType = MetaU32(meta, kMetaFlowType);
  u32 mode = 0;
  if (c->bracketed && (flowType == 0 || flowType == 3)) mode |= FWDETECTOR_AD_MODE_LOW_THRESHOLD;
  if (retryType == 2) mode |= FWDETECTOR_AD_MODE_STRICT;
  if (!post.process(c->skipAttn ? nullptr : &attn, &lo, mode, c->faceIndex, &c->face, &c->results)) {
    AD_ERR("Attention: post-processing failed!\n");
    FrameDone(c->channel, 0, c->buffers, kDcnFrameBuffers, c->sideLength, c->side, index, c->flags | kResultPostFailed);
    return -1;
  }
  c->meta->updateFDWithLandmarkRegressor(c->face, c->faceIndex);
  CDcnGAZNMetaManager::LogFDResult(c->face, DbgLevelGet() < 50 ? 0u : 200u);
  CDcnGAZNMetaManager::LogADResult(c->results, 0);
  if (!c->skipAttn) c->meta->attnNetOutputIO(c->attnOutput, kAttnBytes, 1, cropFromDebug != 0);
  statistics.postTime += IspTimeCodeGet() - start;
  if (fakeAttn) {
    c->results.pass = 1;
    c->results.qualityFlags = 0;
  }
  if (c->results.pass) engaged = 1;
  u64 flags = c->flags;
  if (c->skipAttn) flags |= kResultAttnSkipped;
  flags |= kResultRan;
  FrameDone(c->channel, 0, c->buffers, kDcnFrameBuffers, c->sideLength, c->side, index, flags);
  return 0;
}

void CDcnAttnVuno::FrameDone(unsigned long channel, u32, CBuffer** buffers, u32 count, u32, void const*, u32 index,
                             u64 flags) {
  // Output 0 is not used: the frame set ends here.
  FrameContext* c = (flags & kResultContext) != 0 && index < kContexts ? &contexts[index] : nullptr;
  sCIspFwDetectorADResults& r = c != nullptr ? c->results : spare;
  CDcnGAZNMetaManager* mm = c != nullptr ? c->meta : &managers[kContexts];
  sCIspFwDetectorFace face;
  memset(&face, 0, sizeof face);
  if (c != nullptr) face = c->face;
  u8 const* meta = MetaOf(buffers[1]);
  if ((flags & kResultRan) == 0) {
    mm = &managers[kContexts];
    mm->reset();
    mm->initialize(buffers[1]->address[0], buffers[1]->size[0], buffers[2]->address[0], buffers[2]->size[0]);
    memset(&r, 0, sizeof r);
    u32 faceIndex = 0;
    if (!mm->getOneFace(&face, &faceIndex)) {
      r.qualityFlags = FWDETECTOR_QUALITY_NOT_PRIMARY;
      flags |= kResultNoFace;
    } else if (!post.process(nullptr, nullptr, 0, faceIndex, &face, &r)) {
      flags |= kResultPostFailed;
      memset(&r, 0, sizeof r);
      r.qualityFlags = FWDETECTOR_QUALITY_NOT_ATTENTIVE;
      AD_ERR("AD Error: post-processing failed!");
    }
  } else if (mm->attn() != nullptr) {
    UnalignedStoreAt<u64>(mm->attn(), kAttnDuration, c->doneTime - c->startTime);
  }
  FwDetectorBuffer const depth =
      fwDetectorBufferOf(depthCache, kDepthHeight, kDepthWidth, kDepthStride, FWDETECTOR_PIXEL_U16);
  u64 const now = IspTimeCodeGet();
  if (!ux.process(depthStamp != 0 ? &depth : nullptr, depthStamp, now, depthStatus, 0, &face, &r)) {
    AD_ERR("AD Error: Ux feedback processing failed!");
    flags |= kResultPostFailed;
    memset(&r, 0, sizeof r);
    r.qualityFlags = FWDETECTOR_QUALITY_NOT_ATTENTIVE;
  }
  if (MetaU8(meta, kMetaDepthEmptyOut) != 0) DepthEmpty();
  mm->attnWriteResult(r, flags);
  if (mm->attn() != nullptr) UnalignedStoreAt<u64>(mm->attn(), kAttnDone, IspTimeCodeGet());
  if ((flags & kResultRan) != 0) {
    u32 const flowType = MetaU32(meta, kMetaFlowType);
    u64 const arrival = mm->attn() != nullptr ? UnalignedLoadAt<u64>(mm->attn(), kAttnArrival) : 0;
    auto* const line = ((flowType & 15u) == 2 || flowType >= 4) ? &CLogger::Print : &CLogger::Log;
    line("fr %d I Engage %d Sts %d ux %d Q %zu score %.1f attn %d, Rsv %d Done %d\n", (int)c->frameNumber,
         (int)engaged, (int)r.qualityFlags, (int)r.uxFeedback, (size_t)PostProcContextOutstanding(),
         (double)face.score, (int)r.attentive, (int)(arrival / 24000u), (int)(IspTimeCodeGet() / 24000u));
  }
  mm->roiAdd((u32)channel, CROIService::instance);
  CPipe* out = OutputPipe(OutputIndexCompose(channel, 0, 1));
  if (out != nullptr && buffers[2] != nullptr) {
    lumoMsgBuffRef msg;
    memset(&msg, 0, sizeof msg);
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, messageCounter++, LUMO_MSG_BUFFREF_BASE);
    msg.count = 1;
    msg.buffers[0] = buffers[2];
    if (out->Post(reinterpret_cast<lumoMsg const*>(&msg), 0) != 0) AD_ERR("%s: AD2AE full!", Name());
  } else {
    AD_ERR("FD2AE: pipe/buffer not available %p %p", static_cast<void*>(out), static_cast<void*>(buffers[2]));
  }
  Release(buffers, count);
  if (c != nullptr) {
    memset(c->buffers, 0, sizeof c->buffers);
    PostProcContextRelease(index);
  }
}
