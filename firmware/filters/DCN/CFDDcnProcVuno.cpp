#include "filters/DCN/CFDDcnProcVuno.h"

#include <string.h>

#include "common/Debug/CDebugUtility.h"
#include "common/Unaligned.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/misc/IspTimeBase.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#define FD_SOURCE "filters/DCN/CFDDcnProcVuno"
#define FD_ERR(format, ...) LUMO_ERROR_AT(DbgLevelGet(), FD_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define FD_WRN(format, ...) LUMO_WARN_AT(DbgLevelGet(), FD_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define FD_OUT_ERR(format, ...) \
  LUMO_ERROR_AT(DbgLevelGet(), "CFDDcnProcVuno", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define FD_CMD_ERR(format, ...) \
  LUMO_ERROR_AT(DbgLevelGet(), "filters/DCN/CFDDcnProcVunoCmd", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Fields of the per-frame metadata (sMetaData) the filter reads.
enum : u32 {
  kMetaStamp = u32(offsetof(sMetaData, frameTimestamp)),
  // The face network's share, which image capture writes.
  kMetaLogWord0 = kFDDcnLogWord0,
  kMetaBracket = kFDDcnBracketByte,
  kMetaLogByte = kFDDcnLogByte,
  kMetaRequest = kFDDcnRequestByte,
  kMetaLogWord1 = kFDDcnLogWord1,
  kMetaValidDepth = kFDDcnValidDepthByte,
  kMetaProjector = kFDDcnProjectorByte,
  kMetaBytes = 10744,
  kHostFrameNumber = 12,
  kCommonReplay = 0x288,
  kReplayMode = 2,
  kProjectorIr = 0x1000,
};

char const* RequestName(u32 r) { return r == 0 ? "N" : (r == 3 ? "I" : "D"); }
u32 Ms(u64 ticks) { return (u32)(ticks / 24000u); }  // time code: 24 MHz

// The first byte where a and b differ, or n when they are equal.
u32 FirstDifference(u8 const* a, u8 const* b, u32 n) {
  u32 i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

CFDDcnProcVuno::CFDDcnProcVuno(char const* name, CObject* parent, int priority, u32 value, u32 channels)
    : CFDDcnProc(name, parent, priority, value, channels, 4, 2, 1),
      enabled(0),
      enableResult(0),
      semaphore(0),
      agent(CIspEngineDCNAgentVuno::pInstance),
      contexts(nullptr),
      contextPool(nullptr),
      postProcPipe(nullptr),
      postProcInput(0),
      post(nullptr),
      postState(nullptr),
      memory(nullptr),
      memoryHandle(0),
      resultsPresent(0),
      inputSource(kSourceFrames),
      inputType(0),
      outputDisconnected(0),
      singleFrame(0),
      allowOnlineCustom(0),
      disableFov(0),
      perfTest(0),
      saveResults(0),
      skipDepth(1),
      testNetOutput(0),
      repeatTest(0),
      logsAtStop(0),
      logsSlow(0),
      fakeBox(0),
      flowType(-1),
      fov{520.0f, 656.0f, 330.0f},
      channelStartUs(0),
      fovWarned(0),
      irSeen(0),
      depthSeen(0),
      lastIr(0),
      lastDepth(0),
      frameLogs(nullptr),
      logIndex(0),
      messageCounter(0) {
  network.handle = CIspEngineDCNAgentVuno::kNoHandle;
  network.layout = {};
  memset(network.call, 0, sizeof network.call);
  memset(&ocStorage, 0, sizeof ocStorage);
  memset(&lastResults, 0, sizeof lastResults);
  memset(&repeatResults, 0, sizeof repeatResults);
  memset(&statistics, 0, sizeof statistics);
  if (CSemaphorePool::instance != nullptr) semaphore = (SEMA)CSemaphorePool::instance->ObjectAcquire();
  if (semaphore != 0) KS_pend(semaphore);
  // The task owns the semaphore and the signal from its spawn on and gives
  // both back when it ends.
  if (semaphore != 0 && CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
  long const extras[1] = {(long)semaphore};
  if (Spawn(kStackBytes, semaphore != 0 ? 1 : 0, extras, false) == 0) semaphoreOwned = false;
  frameLogs = static_cast<sFrameLog*>(_lumoCalloc(kLogEntries, sizeof(sFrameLog)));
  postProcPipe = new CPipe("PostProcPipe", this, kPipeDepth);
  if (channels > kChannel && postProcPipe != nullptr && postProcPipe->Ready()) {
    postProcInput = IndexCompose(kChannel, 0, 3);
    BindInput(kChannel, 0, 3, postProcPipe);
  }
}

CFDDcnProcVuno::~CFDDcnProcVuno() {
  if (postProcPipe != nullptr) {
    if (inChannels > kChannel) BindInput(kChannel, 0, 3, nullptr);
    delete postProcPipe;
    postProcPipe = nullptr;
  }
  FreeResources();
  if (frameLogs != nullptr) _lumoFree(frameLogs);
  if (semaphoreOwned && semaphore != 0 && CSemaphorePool::instance != nullptr) {
    CSemaphorePool::instance->Return(semaphore);
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Return();
  }
}

void CFDDcnProcVuno::FreeResources() {
  if (post != nullptr) {
    post->stop();
    delete post;
    post = nullptr;
  }
  if (postState != nullptr) _lumoFree(postState);
  postState = nullptr;
  if (agent != nullptr && network.handle != CIspEngineDCNAgentVuno::kNoHandle) agent->DeleteDCN(network.handle);
  network.handle = CIspEngineDCNAgentVuno::kNoHandle;
  if (memory != nullptr) CSharedMemory::Free(memory, memoryHandle);
  memory = nullptr;
  if (contexts != nullptr) _lumoFree(contexts);
  contexts = nullptr;
  delete contextPool;
  contextPool = nullptr;
}

int CFDDcnProcVuno::SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block) {
  if (block == nullptr) return -1;
  int const rc = DcnSendCmd(this, &cmdCounter, kDcnCmdOnlineCustomizationSet, channel, block, kDcnOnlineCustomBytes);
  if (rc != 0) CLogger::Print("FD: online custom cmd failed\n");
  return rc;
}

int CFDDcnProcVuno::Enable() {
  if (enabled) return enableResult;
  enabled = 1;
  enableResult = -1;
  if (agent == nullptr) agent = CIspEngineDCNAgentVuno::pInstance;
  if (agent == nullptr || _fd2dPostProcConfig == nullptr) {
    // The face network and its decoder weights are data this image may not
    // carry: without them no frame runs, each is passed on marked skipped.
    FD_ERR("FD: face network not available (agent %p, decoder table %p)", static_cast<void*>(agent),
           static_cast<void const*>(_fd2dPostProcConfig));
    return -1;
  }
  contexts = static_cast<sContext*>(_lumoCalloc(kContexts, sizeof(sContext)));
  contextPool = new CIndexPool(kContexts);
  postState = static_cast<FwDetectorFdPostProcState*>(_lumoMalloc(sizeof(FwDetectorFdPostProcState)));
  post = new FwDetectorFdPostProc();
  // Per context an output and a place for a host-injected input, each on a
  // 64-byte boundary.
  u32 const perContext = ((kOutputBytes + 63) & ~63u) + kInputBytes;
  u64 const bytes = (u64)perContext * kContexts + 64;
  memory = static_cast<u8*>(CSharedMemory::Malloc(bytes, kMemoryTag, 0, &memoryHandle, 0, "FDCN", 1));
  if (contexts == nullptr || contextPool == nullptr || postState == nullptr || post == nullptr || memory == nullptr) {
    FD_ERR("FD: no memory for the face network's contexts");
    FreeResources();
    return -1;
  }
  uintptr_t const base = (reinterpret_cast<uintptr_t>(memory) + 63) & ~(uintptr_t)63;
  for (u32 i = 0; i < kContexts; ++i) {
    contexts[i].output = (u64)(base + (uintptr_t)i * perContext);
    contexts[i].injected = reinterpret_cast<u8*>(base + (uintptr_t)i * perContext + ((kOutputBytes + 63) & ~63u));
  }
  sDcnNetGroup const g = DcnFd2dGroup();
  if (CDcnProcVuno::NetInitialize(1, &network, agent, g, this) != 0) {
    FD_ERR("FD: face network FDNet not registered");
    FreeResources();
    return -1;
  }
  sCIspFwDetectorFdFov const none{0, 0, 0};
  if (!post->start(*_fd2dPostProcConfig, ocStorage, *postState, singleFrame != 0, none, 1)) {
    FD_ERR("FD: face decoder did not start");
    FreeResources();
    return -1;
  }
  enableResult = 0;
  return 0;
}

void CFDDcnProcVuno::SetSingleFrameMode(bool on) {
  singleFrame = on ? 1 : 0;
  if (post != nullptr) post->setSingleFrameMode(on);
}

void CFDDcnProcVuno::SetOnlineCustomization(FwDetectorOcStorage const& s) {
  if (!allowOnlineCustom) return;
  ocStorage = s;
  if (post != nullptr) post->setOnlineCustomization(ocStorage);
}

void CFDDcnProcVuno::SetFov(sCIspFwDetectorFdFov const& f) {
  if (post == nullptr) return;
  sCIspFwDetectorFdFov const none{0, 0, 0};
  post->setFov(disableFov ? none : f);
}

long CFDDcnProcVuno::ContextsInFlight() const { return contextPool != nullptr ? (long)contextPool->InUse() : 0; }

u8* CFDDcnProcVuno::ContextOutput(u32 i) const {
  return contexts != nullptr && i < kContexts ? reinterpret_cast<u8*>((uintptr_t)contexts[i].output) : nullptr;
}

int CFDDcnProcVuno::ISRVisProcDone(void*, u32 status, u32, u32, u32 sema) {
  if ((status & 0x128000u) != 0) KS_ISRsignal((SEMA)sema);
  return 1;
}

int CFDDcnProcVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  switch ((i32)id) {
    case kDcnCmdOnlineCustomizationSet:
      if (args != nullptr && size >= kDcnCmdArgsOffset + kDcnOnlineCustomBytes) {
        FwDetectorOcStorage s;
        memcpy(&s, static_cast<u8 const*>(args) + kDcnCmdArgsOffset, sizeof s);
        SetOnlineCustomization(s);
      } else {
        FD_ERR("FD: online customisation of %lu bytes refused", size);
      }
      break;
    case kDcnCmdPropertyWrite: CmdPropertyWrite(args, (u32)size); break;
    case kDcnCmdReserved: break;
    default: CLogger::Print("FD unrecognized cmd %zu\n", (size_t)id); break;
  }
  return 0;
}

void CFDDcnProcVuno::CmdPropertyWrite(void* args, u32 size) {
  if (args == nullptr || size < kDcnCmdArgsOffset + 8) {
    FD_CMD_ERR("FD: property write of %u bytes refused", size);
    return;
  }
  u8 const* a = static_cast<u8 const*>(args);
  u64 const channel = UnalignedLoadAt<u64>(a, 0);
  u32 const property = UnalignedLoadAt<u32>(a, kDcnCmdArgsOffset);
  u32 const value = UnalignedLoadAt<u32>(a, kDcnCmdArgsOffset + 4);
  if (channel != 0 && channel != kChannel) {
    CLogger::Print("FD Propertywrite only for ch. 3 (0 as well for historial reasons\n");
    return;
  }
  if (property < 0x1800 || property > 0x18B0) return;
  switch (property) {
    case 0x1800:
      inputSource = value;
      CLogger::Print("FD: set input source %d \n", (int)value);
      break;
    case 0x1801:
      inputType = value;
      CLogger::Print("FD: set input type %d \n", (int)value);
      break;
    case 0x1802:
      outputDisconnected = value == 0 ? 1 : 0;
      if (outputDisconnected) CLogger::Print("FD: output disconnected \n");
      break;
    case 0x1803:
      SetSingleFrameMode(value != 0);
      CLogger::Print("FD: force single frame mode %s\n", value != 0 ? "True" : "False");
      break;
    case 0x1806:
      perfTest = value != 0 ? 1 : 0;
      CLogger::Print("FD: PerfTest %d\n", (int)perfTest);
      break;
    case 0x1807:
      // 0xFFFFFFFF resets the override to "not set".
      fakeBox = value == 0xFFFFFFFFu ? 0 : value;
      CLogger::Print("FD: fakeBox %x, (x %.3f y %.3f w %.3f h %.3f) (IR scale)\n", fakeBox,
                     (double)(fakeBox >> 24) / 256.0 * 1104.0, (double)((fakeBox >> 16) & 255) / 256.0 * 1312.0,
                     (double)((fakeBox >> 8) & 255) / 256.0 * 1104.0, (double)(fakeBox & 255) / 256.0 * 1312.0);
      break;
    case 0x1808:
      if (value == 1) {
        CLogger::Print("FD: enable models\n");
        Enable();
      } else {
        CLogger::Print("FD: enable models request ignored, set value = 1\n");
      }
      break;
    case 0x180A: {
      f32 const a1 = 0.99999988f, a2 = 0.999f;
      CLogger::Print("%f %.6f %.3f\n", (double)a1, (double)a1, (double)a1);
      CLogger::Print("%f %.6f %.3f\n", (double)a2, (double)a2, (double)a2);
      break;
    }
    case 0x180B:
      saveResults = 1;
      CLogger::Print("FD: save intermediate results\n");
      break;
    case 0x180C: {
      // 0xFFFFFFFF is -1, the flow type's "not set".
      flowType = (i32)value;
      CLogger::Print("FD: FlowType %d\n", (int)flowType);
      sCIspFwDetectorFdFov const none{0, 0, 0};
      SetFov(value == 1 ? fov : none);
      break;
    }
    case 0x180D: CLogger::Print("FD: GAZN stopped\n"); break;
    case 0x180E:
      skipDepth = value != 0 ? 1 : 0;
      CLogger::Print("FD: skip fd3d for match %d\n", (int)skipDepth);
      break;
    case 0x1810:
      testNetOutput = 1;
      inputSource = kSourceStored;
      inputType = 1;
      CLogger::Print("FD: net input source %d \n", (int)inputSource);
      CLogger::Print("FD: net input type forced as %d \n", (int)inputType);
      CLogger::Print("FD: test network output %d\n", (int)testNetOutput);
      break;
    case 0x1811:
      if (value >= (u32)kFovMax) {
        FD_CMD_ERR("FD: max supported center (999, 999), Radius (999)");
        break;
      }
      Enable();
      fov.cx = (f32)(value / 1000000u);
      fov.cy = (f32)((value % 1000000u) / 1000u);
      fov.radius = (f32)(value % 1000u);
      break;
    case 0x1812:
      repeatTest = value != 0 ? 1 : 0;
      CLogger::Print("FD: test repeated post processing %d\n", (int)repeatTest);
      break;
    case 0x18A0:
      CLogger::Print("FD Meta data size: %d\n", (int)kDcnMetaFaceBytes);
      CLogger::Print("FD Debug Meta data size: %d\n", (int)kDcnMetaFaceDebugBytes);
      CLogger::Print("GAZN Meta data size: %d\n", 4212);
      CLogger::Print("GAZN Debug Meta data size: %d\n", 695440);
      CLogger::Print("MT Meta size: %d\n", (int)kDcnMetaAttnBytes);
      CLogger::Print("MT Meta Debug size: %d\n", (int)kDcnMetaAttnDebugBytes);
      CLogger::Print("sCIspFwDetectorADMetaData size: %d\n", 48);
      CLogger::Print("sCIspFwDetectorFdPostProcCheckpoint size: %d\n", (int)sizeof(sCIspFwDetectorFdPostProcCheckpoint));
      CLogger::Print("sCIspFwDetectorAdPostProcCheckpoint size: %d\n", 36);
      CLogger::Print("sCIspFwDetectorFDDMetaData size: %d\n", 116);
      CLogger::Print("FwDetectorFdPostProc size %zu", (size_t)1216);
      CLogger::Print("FwDetectorFdPostProcState size %zu", sizeof(FwDetectorFdPostProcState));
      break;
    case 0x18A1: showFrameLogs(true); break;
    case 0x18A2: logsAtStop = logsSlow = value != 0 ? 1 : 0; break;
    case 0x18B0:
      if (!enabled) CLogger::Print("FD PCSet: init FD \n");
      Enable();
      SetSingleFrameMode((value & 1u) != 0);
      CLogger::Print("FD PCSet: single frame mode %d\n", (int)(value & 1u));
      allowOnlineCustom = (value & 2u) != 0 ? 1 : 0;
      CLogger::Print("FD PCSet: allow online customization %d\n", (int)(value & 2u));
      if (value & 4u) saveResults = 1;
      CLogger::Print("FD PCSet: save intermediate outputs %d\n", (int)(value & 4u));
      disableFov = (value & 16u) != 0 ? 1 : 0;
      CLogger::Print("FD PCSet: disable fov %d\n", (int)(value & 16u));
      break;
    default: break;
  }
}

void CFDDcnProcVuno::Release(CBuffer** buffers, u32 count) {
  if (buffers == nullptr) return;
  for (u32 i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release(false, false);
}

void CFDDcnProcVuno::ResolveMeta(CBuffer** b, sMetaRecord* r) const {
  memset(r, 0, sizeof *r);
  r->internal = b[1];
  r->host = b[2];
  if (b[1] != nullptr && b[1]->address[0] != nullptr && b[1]->size[0] >= (u32)kMetaBytes)
    r->meta = static_cast<u8 const*>(b[1]->address[0]);
  if (b[2] != nullptr && b[2]->address[0] != nullptr)
    dcnFaceMetaResolve(b[2]->address[0], b[2]->size[0], &r->m, DbgLevelGet());
}

u32 CFDDcnProcVuno::MetaU32(sMetaRecord const& r, u32 at) const {
  return r.meta != nullptr ? UnalignedLoadAt<u32>(r.meta, at) : 0;
}
u8 CFDDcnProcVuno::MetaU8(sMetaRecord const& r, u32 at) const { return r.meta != nullptr ? r.meta[at] : 0; }
u64 CFDDcnProcVuno::MetaU64(sMetaRecord const& r, u32 at) const {
  return r.meta != nullptr ? UnalignedLoadAt<u64>(r.meta, at) : 0;
}

bool CFDDcnProcVuno::Replay(sMetaRecord const& r) const {
  return r.m.common != nullptr && UnalignedLoadAt<u32>(r.m.common, kCommonReplay) == kReplayMode;
}

CFDDcnProcVuno::sFrameLog& CFDDcnProcVuno::Log() {
  static sFrameLog scratch;
  if (frameLogs == nullptr) return scratch;
  return frameLogs[logIndex < kLogEntries ? logIndex : kLogEntries - 1];
}

int CFDDcnProcVuno::ChannelStarted(unsigned long channel) {
  if (channel == kChannel) {
    resultsPresent = 0;
    memset(&statistics, 0, sizeof statistics);
    depthSeen = irSeen = fovWarned = 0;
    lastIr = lastDepth = 0;
    if (frameLogs != nullptr) memset(frameLogs, 0, kLogEntries * sizeof(sFrameLog));
    logIndex = kLogNone;
    channelStartUs = SystemTimeUsGet();
    CLogger::Print("FD ChannelStarted %zu at 0x%llx\n", (size_t)channel, (unsigned long long)IspTimeCodeGet());
  }
  return CFDDcnProc::ChannelStarted(channel);
}

int CFDDcnProcVuno::ChannelStopped(unsigned long channel) {
  if (channel == kChannel && enabled && contexts != nullptr) {
    CLogger::Print("FD ChannelStopped %zu at 0x%llx\n", (size_t)channel, (unsigned long long)IspTimeCodeGet());
    for (u32 i = 0; i < kContexts; ++i) {
      if (!contexts[i].inUse) continue;
      FD_WRN("FD Outstanding Ctx %zu", (size_t)i);
      // The completion may still be queued: wait for it, then give the
      // context up. One that never comes is given up all the same; its late
      // completion names a context no longer in use and is dropped.
      lumoMsg m;
      if (postProcPipe != nullptr) postProcPipe->Pend(&m, 1000);
      if (contexts[i].logIndex < kLogEntries && frameLogs != nullptr) frameLogs[contexts[i].logIndex].flags |= kLogReleased;
      ContextRelease(i);
    }
    if (logsAtStop && depthSeen) showFrameLogs(logsSlow != 0);
  }
  return CFDDcnProc::ChannelStopped(channel);
}

void CFDDcnProcVuno::SkipFrame(sMetaRecord const& r, CBuffer** buffers, u32 sideLength, void const* side,
                               bool depthSet, u32 frame, u32 request, char const* why) {
  u64 const now = IspTimeCodeGet();
  fdWriteTime(r.m, kDcnFaceTimeDone, now);
  u64 const arrival = fdReadTime(r.m, kDcnFaceTimeArrival);
  CLogger::Log("fr %d %s Skipped %s, Q %zu, (%4d/%d), [%s %3d, %d:%d] Fl %d Rsv %d Done %d\n", (int)frame,
               RequestName(request), why, (size_t)ContextsInFlight(), (int)MetaU32(r, kMetaProjector), (int)request,
               (MetaU8(r, kMetaBracket) == 11 || MetaU8(r, kMetaBracket) == 12) ? "BK" : "--",
               (int)MetaU8(r, kMetaBracket), (int)MetaU32(r, kMetaLogWord1), (int)MetaU8(r, kMetaLogByte),
               (int)flowType, (int)Ms(arrival), (int)Ms(now));
  sCIspFwDetectorFDResults empty;
  memset(&empty, 0, sizeof empty);
  fdWriteResult(r.m, empty, kDcnFaceSkipped, DbgLevelGet());
  if (depthSet)
    SendOutput_D(buffers, sideLength, side);
  else if (!outputDisconnected)
    SendOutput(buffers, sideLength, side);
  Release(buffers, kDcnFrameBuffers);
}

int CFDDcnProcVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                    unsigned long sideLength, void* side) {
  if (!enabled) {
    FD_WRN("FDDCN: initialize at first frame");
    Enable();
  }
  if (count != kDcnFrameBuffers || buffers == nullptr) {
    FD_ERR("FD frSkip: null input buffers %zu", (size_t)count);
    Release(buffers, (u32)count);
    return 0;
  }
  unsigned long const ch = IndexChannel(pin);
  u32 const input = (u32)(pin - IndexCompose(ch, 0, 0));
  if (ch != kChannel || input > 1) {
    FD_ERR("FD frSkip: input %u of channel %zu is not an infrared or depth input", input, (size_t)ch);
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  if (buffers[1] == nullptr || buffers[2] == nullptr) {
    FD_ERR("FD frSkip: null meta buffer s %p h %p", static_cast<void*>(buffers[1]), static_cast<void*>(buffers[2]));
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  logIndex = logIndex == kLogNone ? 0 : (logIndex + 1 < kLogEntries ? logIndex + 1 : kLogEntries - 1);
  sMetaRecord r;
  ResolveMeta(buffers, &r);
  // Every record is expected to carry sections 0 and 35 and a whole
  // sMetaData; one that does not is refused before anything is written.
  if (r.m.face == nullptr || r.m.common == nullptr || r.meta == nullptr) {
    FD_WRN("FD meta data missing");
    FD_ERR("FD frSkip: meta data without sections 0/35 (%p %p) or sMetaData (%p)", static_cast<void*>(r.m.common),
           static_cast<void*>(r.m.face), static_cast<void const*>(r.meta));
    Log().flags |= kLogInvalidInput;
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  bool const replay = Replay(r);
  fdPrepareSections(r.m, replay);
  u32 const frame = UnalignedLoadAt<u32>(r.m.base, kHostFrameNumber);
  u32 const request = MetaU32(r, kMetaRequest);
  u64 const arrival = IspTimeCodeGet();
  sFrameLog& e = Log();
  memset(&e, 0, sizeof e);
  e.frame = (u16)frame;
  e.previous = logIndex > 0 && frameLogs != nullptr ? frameLogs[logIndex - 1].frame : 0;
  e.metaStamp = MetaU64(r, kMetaStamp);
  e.arrival = arrival;
  e.inFlight = (u16)ContextsInFlight();
  e.request = (u16)request;
  e.metaBytes[0] = MetaU8(r, kMetaBracket);
  e.metaBytes[1] = (u8)MetaU32(r, kMetaProjector);
  e.metaBytes[2] = (u8)MetaU32(r, kMetaLogWord1);
  e.metaBytes[3] = MetaU8(r, kMetaLogByte);
  u8 const bracket = MetaU8(r, kMetaBracket);
  if (bracket == 11 || bracket == 12) e.flags |= 1u << 4;
  e.flags |= (input & 31u) << 16;

  CBuffer* const net = buffers[3];
  if (buffers[0] == nullptr || net == nullptr) {
    FD_ERR("FD frSkip: invalid inputs Raw %p Ref %p", static_cast<void*>(buffers[0]), static_cast<void*>(net));
    e.flags |= kLogInvalidInput;
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  u32 const projector = MetaU32(r, kMetaProjector);
  u8 const validDepth = MetaU8(r, kMetaValidDepth);
  bool valid = true;
  if (input == 0) {
    if ((projector != 0 && projector != kProjectorIr) || validDepth != 0) {
      FD_ERR("FD: invalid IR input prj mode %d validPDE %d", (int)projector, (int)validDepth);
      valid = false;
    }
    if (irSeen && frame <= lastIr) FD_ERR("FD: invalid IR input last fr %d curr. %d", (int)lastIr, (int)frame);
    irSeen = 1;
    lastIr = frame;
  } else {
    depthSeen = 1;
    if (projector == 0 || projector == kProjectorIr || validDepth == 0) {
      FD_ERR("FD: invalid depth input prj mode %d validPDE %d", (int)projector, (int)validDepth);
      valid = false;
    }
    if (lastDepth != 0 && frame <= lastDepth) FD_ERR("FD: invalid WCE input last fr %d curr. %d", (int)lastDepth, (int)frame);
    lastDepth = frame;
  }
  if (!valid) {
    FD_WRN("FD frSkip: invalid input buffers (IR/Depth mismatch)");
    e.flags |= kLogInvalidInput;
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  if (!replay) {
    fdWriteTime(r.m, kDcnFaceTimeSystem, SystemTimeUsGet());
  } else {
    f32 const rec[3] = {UnalignedLoadAt<f32>(r.m.face, 9288), UnalignedLoadAt<f32>(r.m.face, 9292),
                        UnalignedLoadAt<f32>(r.m.face, 9296)};
    f32 const cur[3] = {fov.cx, fov.cy, fov.radius};
    bool differs = false;
    for (u32 i = 0; i < 3; ++i) differs |= (rec[i] > cur[i] ? rec[i] - cur[i] : cur[i] - rec[i]) >= 0.001f;
    if (differs && !fovWarned) {
      FD_WRN("FD: Fov does not match with recorded value, %.2f %.2f %.2f %.2f %.2f %.2f", (double)rec[0],
             (double)rec[1], (double)rec[2], (double)cur[0], (double)cur[1], (double)cur[2]);
      fovWarned = 1;
    }
  }
  fdWriteTime(r.m, kDcnFaceTimeStart, channelStartUs);
  fdWriteFov(r.m, fov.cx, fov.cy, fov.radius);
  if (saveResults && CDebugUtility::instance != nullptr && net->address[0] != nullptr) {
    char name[64];
    lumo_snprintf(name, sizeof name, "FD-%llu/fdpre-%03d-%llu.raw", (unsigned long long)channelStartUs, (int)frame,
                  (unsigned long long)SystemTimeUsGet());
    u32 const n = net->size[0] < (u32)kInputBytes ? net->size[0] : (u32)kInputBytes;
    CDebugUtility::instance->saveDataFile(name, sizeof name, net->address[0], n);
  }
  fdWriteTime(r.m, kDcnFaceTimeArrival, arrival);
  if (statistics.frames == 0) statistics.firstFrame = arrival;
  statistics.frames++;

  u32 kind = 0;
  if (input == 1 || inputType == 2)
    kind = 2;
  else if (input == 0 || inputType == 1)
    kind = 1;
  e.flags |= kind == 1 ? (u32)kLogInfrared : (kind == 2 ? (u32)kLogDepth : 0u);
  if (kind == 0) {
    FD_WRN("FD frSkip: unknown inputs");
    e.flags |= kLogInvalidInput;
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  if (request == 0 || (kind == 2 && skipDepth)) {
    SkipFrame(r, buffers, (u32)sideLength, side, kind == 2, frame, request, "");
    return 0;
  }
  // The filter holds the face network for the infrared input only: depth
  // sets that would reach it are refused and passed on marked skipped.
  if (kind == 2) {
    FD_ERR("FD frSkip: fr %d depth input has no network configuration", (int)frame);
    SkipFrame(r, buffers, (u32)sideLength, side, true, frame, request, "(depth)");
    return 0;
  }
  if (enableResult != 0) {
    SkipFrame(r, buffers, (u32)sideLength, side, false, frame, request, "(no network)");
    return 0;
  }
  // The network reads 216 x 256 16-bit pixels with a 448-byte line stride;
  // any other input plane is refused.
  if (net->address[0] == nullptr || net->size[0] < (u32)kInputBytes || net->stride[0] != (u32)kInputStride) {
    FD_ERR("FD frSkip: network input of %u bytes, stride %u (needs %u, %u)", net->size[0], net->stride[0],
           (u32)kInputBytes, (u32)kInputStride);
    e.flags |= kLogInvalidInput;
    SkipFrame(r, buffers, (u32)sideLength, side, false, frame, request, "(input)");
    return 0;
  }
  long const index = contextPool->Get();
  if (index < 0) {
    u64 const now = IspTimeCodeGet();
    double const ave =
        statistics.frames != 0 ? (double)(now - statistics.firstFrame) / ((double)statistics.frames * 6000.0) : 0.0;
    FD_ERR("FD frSkip: proc. context not avail., ave interval %.3f (ms) for %d frames", ave, (int)statistics.frames);
    e.flags |= kLogNoContext;
    Release(buffers, kDcnFrameBuffers);
    return 0;
  }
  statistics.taken++;
  sContext& c = contexts[index];
  u64 const output = c.output;
  u8* const injected = c.injected;
  memset(&c, 0, sizeof c);
  c.output = output;
  c.injected = injected;
  for (u32 i = 0; i < kDcnFrameBuffers; ++i) c.buffers[i] = buffers[i];
  c.sideLength = side != nullptr ? (sideLength < kDcnSideBytes ? (u32)sideLength : (u32)kDcnSideBytes) : 0;
  if (c.sideLength != 0) memcpy(c.side, side, c.sideLength);
  c.channel = ch;
  c.frame = frame;
  c.logIndex = logIndex;
  c.meta = r;
  c.bracket = (bracket == 11 || bracket == 12) ? 1 : 0;
  c.kind = kKindInfrared;
  c.input = (u64)reinterpret_cast<uintptr_t>(net->address[0]);
  c.inUse = 1;
  return NetProcess((u32)index);
}

int CFDDcnProcVuno::NetProcess(u32 index) {
  sContext& c = contexts[index];
  Log().flags |= kLogNetStarted;
  u64 input = c.input;
  if (inputSource == kSourceHost) {
    // Section 38 survives only in a played-back record; outside replay it
    // was cleared on arrival and carries no image.
    if (fdInjectedInput(c.meta.m, c.injected, kInputBytes)) {
      c.injectedUsed = true;
      input = (u64)reinterpret_cast<uintptr_t>(c.injected);
    } else {
      FD_ERR("FD: no host-injected input in section 38, frame %d runs on its own input", (int)c.frame);
    }
  }
  if (perfTest || inputSource == kSourceStored) {
    if (_fd2dInputGroup[0] != nullptr)
      input = (u64)reinterpret_cast<uintptr_t>(_fd2dInputGroup[0]), c.storedInput = true;
    else
      FD_ERR("FD: no stored test input in this image, frame %d runs on its own input", (int)c.frame);
  }
  c.start = IspTimeCodeGet();
  u32 const payload[2] = {index, c.frame};
  c.completion.header = lumoMsgHeader(LUMO_MSG_DATA, messageCounter++, sizeof payload);
  memcpy(c.completion.payload, payload, sizeof payload);
  memcpy(c.call.bytes, network.call, sizeof c.call.bytes);
  u32 w;
  memcpy(&w, c.call.bytes, 4);
  w = DcnControlWord(w, c.kind == kKindDepth ? 1u : 0u, c.frame);
  memcpy(c.call.bytes, &w, 4);
  c.call.call.completion = &dcnDone;
  void* self = this;
  u64 const idx = index;
  memcpy(c.call.bytes + kDcnCallObject, &self, sizeof self);
  memcpy(c.call.bytes + kDcnCallContext, &idx, sizeof idx);
  c.call.call.inputBase = input;
  c.call.call.outputBase = c.output;
  agent->CallDCNProcedure(network.handle, &c.call.call);
  return 0;
}

void CFDDcnProcVuno::dcnDone(_sDCNProcedureCallParam* call, u32) {
  if (call == nullptr) return;
  auto* self = static_cast<CFDDcnProcVuno*>(DcnCallObject(call));
  u64 const index = DcnCallContext(call);
  if (self == nullptr || self->contexts == nullptr || index >= (u64)kContexts) return;
  sContext& c = self->contexts[index];
  c.done = IspTimeCodeGet();
  if (self->frameLogs != nullptr && c.logIndex < kLogEntries) self->frameLogs[c.logIndex].flags |= kLogNetDone;
  if (self->postProcPipe == nullptr || self->postProcPipe->Post(&c.completion, 0) != 0)
    LUMO_WARN_AT(self->DbgLevelGet(), FD_SOURCE, __LINE__, "FD: post processing pipe full");
}

int CFDDcnProcVuno::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  if (pin != postProcInput || size < 8 || data == nullptr || contexts == nullptr) return 0;
  u32 payload[2];
  memcpy(payload, data, sizeof payload);
  if (payload[0] >= kContexts) {
    FD_ERR("FD: completion of context %u, which does not exist", payload[0]);
    return 0;
  }
  // A completion left over from a drained context names a frame the
  // context no longer holds.
  if (contexts[payload[0]].inUse && contexts[payload[0]].frame != payload[1]) {
    FD_WRN("FD: stale completion of frame %d for context %u (frame %d)", (int)payload[1], payload[0],
           (int)contexts[payload[0]].frame);
    return 0;
  }
  PostProcess(payload[0]);
  return 0;
}

void CFDDcnProcVuno::PostProcess(u32 index) {
  sContext& c = contexts[index];
  u64 const received = IspTimeCodeGet();
  sFrameLog* e = frameLogs != nullptr && c.logIndex < kLogEntries ? &frameLogs[c.logIndex] : nullptr;
  if (!c.inUse) {
    FD_WRN("FD context already released ctx queued %d ctx released %d", (int)statistics.taken, (int)statistics.released);
    if (e != nullptr) e->flags |= kLogReleased;
    return;
  }
  if (e != nullptr) e->flags |= kLogCompletion, e->completion = received, e->netStart = c.start, e->netDone = c.done;
  statistics.netTime += c.done - c.start;
  memset(&c.results, 0, sizeof c.results);
  sDcnFaceMetaRecord const& m = c.meta.m;
  u64 stamp = IspTimeCodeGet();
  if (Replay(c.meta) && m.face != nullptr) {
    // A played-back frame is decoded from the state the decoder had before
    // it when it was recorded, at its recorded time, so a replay started
    // anywhere in a sequence tracks as the recording did. A record that
    // holds no decoded results has no such state: the frame continues from
    // the running state at the current time.
    sCIspFwDetectorFdPostProcCheckpoint recorded;
    if (fdRecordedCheckpoint(m, &recorded)) {
      stamp = fdReadTime(m, kDcnFaceTimeStamp);
      post->resumeFromCheckpoint(recorded);
    } else {
      FD_WRN("FD: fr %d played back without recorded decoder state", (int)c.frame);
    }
  }
  u64 over = 0;
  if (fdTimestampOverride(m, &over)) {
    FD_WRN("FD: override post processing input timestamp");
    stamp = over;
  }
  fdWriteTime(m, kDcnFaceTimeStamp, stamp);
  FwDetectorBuffer out{c.output, kOutputRows, kOutputColumns, kOutputStride, 5, 1.0f, 0.0f};
  u64 const t0 = IspTimeCodeGet();
  bool const decoded = post->process(out, stamp, kFwDetectorFdSensitivityNormal, c.results);
  if (!decoded) {
    FD_ERR("FD: decoder failed on frame %d", (int)c.frame);
    memset(&c.results, 0, sizeof c.results);
  }
  u64 const t1 = IspTimeCodeGet();
  statistics.decoderTime += t1 - t0;
  if (e != nullptr) e->decoderStart = t0, e->decoderEnd = t1;
  if (testNetOutput) TestNetOutput(c);
  if (repeatTest && decoded) TestRepeatedDecode(c, stamp);
  if (saveResults && CDebugUtility::instance != nullptr) {
    char name[64];
    lumo_snprintf(name, sizeof name, "FD-%llu/fdnet-%03d-%llu.raw", (unsigned long long)channelStartUs, (int)c.frame,
                  (unsigned long long)SystemTimeUsGet());
    CDebugUtility::instance->saveDataFile(name, sizeof name, reinterpret_cast<void const*>((uintptr_t)c.output),
                                          kOutputBytes);
  }
  if (fakeBox != 0) {
    sCIspFwDetectorFace& f = c.results.faces[0];
    memset(&f, 0, sizeof f);
    f.primary = 1;
    f.x = (f32)(fakeBox >> 24) / 256.0f * 1104.0f;
    f.y = (f32)((fakeBox >> 16) & 255u) / 256.0f * 1312.0f;
    f.w = (f32)((fakeBox >> 8) & 255u) / 256.0f * 1104.0f;
    f.h = (f32)(fakeBox & 255u) / 256.0f * 1312.0f;
    f.score = 0.999f;
    f.z = 600.0f;
    c.results.faceCount = 1;
    c.results.validFaceCount = 1;
  }
  if (e != nullptr) e->flags |= (c.results.faceCount & 15u) | kLogDecoded;
  lastResults = c.results;
  resultsPresent = 1;
  c.flags |= kDcnFaceDecoded;
  fdWriteResult(m, c.results, (u32)c.flags, DbgLevelGet());
  if (m.faceDebug != nullptr) {
    sDcnFaceDebugInput d{};
    d.descriptorWord = c.sideLength >= 8 ? UnalignedLoadAt<u32>(c.side, 4) : 0;
    d.inputStride = (u16)kInputStride;
    d.input = c.injectedUsed ? nullptr : reinterpret_cast<u8 const*>((uintptr_t)c.input);
    d.inputBytes = kInputBytes;
    d.output = reinterpret_cast<u8 const*>((uintptr_t)c.output);
    d.outputBytes = kOutputBytes;
    fdWriteDebug(m, d, DbgLevelGet());
  }
  u64 const end = IspTimeCodeGet();
  fdWriteTime(m, kDcnFaceTimeDone, end);
  fdWriteTime(m, kDcnFaceTimeDuration, c.done - c.start);
  u8 const bracket = MetaU8(c.meta, kMetaBracket);
  u32 const request = MetaU32(c.meta, kMetaRequest);
  auto* const line = ((flowType & 15) == 2 || flowType >= 4) ? &CLogger::Print : &CLogger::Log;
  line("fr %d %s Face %d/%d, Q %zu, (%4d/%d), [%s %3d, %d:%d] Fl %d Rsv %d Done %d B %d\n", (int)c.frame,
       RequestName(request), (int)c.results.faceCount, (int)c.results.validFaceCount, (size_t)ContextsInFlight(),
       (int)MetaU32(c.meta, kMetaProjector), (int)request, c.bracket ? "BK" : "--", (int)bracket,
       (int)MetaU32(c.meta, kMetaLogWord1), (int)MetaU8(c.meta, kMetaLogByte), (int)flowType,
       (int)Ms(fdReadTime(m, kDcnFaceTimeArrival)), (int)Ms(end), (int)MetaU32(c.meta, kMetaLogWord0));
  if (!outputDisconnected) {
    if (c.kind == kKindDepth)
      SendOutput_D(c.buffers, c.sideLength, c.side);
    else
      SendOutput(c.buffers, c.sideLength, c.side);
  } else if (c.kind == kKindDepth) {
    SendOutput_D(c.buffers, c.sideLength, c.side);
  }
  if (e != nullptr) e->frameEnd = IspTimeCodeGet();
  statistics.queueTime += end - c.start;
  if (statistics.lastEnd != 0) statistics.intervalTime += end - statistics.lastEnd;
  statistics.lastEnd = end;
  statistics.finished++;
  ContextRelease(index);
}

// The network-output test: the output of a call that ran on the stored test
// input is compared with the stored output; a difference is an error.
void CFDDcnProcVuno::TestNetOutput(sContext const& c) {
  if (_fd2dOutput == nullptr) {
    FD_ERR("FD: no stored test output in this image, fr %d not compared", (int)c.frame);
    return;
  }
  if (!c.storedInput) {
    FD_ERR("FD: fr %d did not run on the stored test input, its output is not compared", (int)c.frame);
    return;
  }
  u8 const* const out = reinterpret_cast<u8 const*>((uintptr_t)c.output);
  statistics.outputTests++;
  u32 const first = FirstDifference(out, _fd2dOutput, kOutputBytes);
  if (first == (u32)kOutputBytes) {
    CLogger::Log("FD: test network output fr %d matches the stored output\n", (int)c.frame);
    return;
  }
  u32 differing = 0;
  for (u32 i = first; i < (u32)kOutputBytes; ++i) differing += out[i] != _fd2dOutput[i] ? 1u : 0u;
  statistics.outputMismatches++;
  FD_ERR("FD: test network output fr %d differs in %u bytes, the first at %u", (int)c.frame,
         differing, first);
}

// The repeated post-processing test: the decoder goes back to the state it
// had before the frame (the checkpoint in the results) and decodes the same
// output again, which must give the same results byte for byte and leaves
// it where the first decode left it.
void CFDDcnProcVuno::TestRepeatedDecode(sContext const& c, u64 stamp) {
  post->resumeFromCheckpoint(c.results.checkpoint);
  memset(&repeatResults, 0, sizeof repeatResults);
  FwDetectorBuffer out{c.output, kOutputRows, kOutputColumns, kOutputStride, 5, 1.0f, 0.0f};
  bool const decoded = post->process(out, stamp, kFwDetectorFdSensitivityNormal, repeatResults);
  if (!decoded) memset(&repeatResults, 0, sizeof repeatResults);
  statistics.repeatTests++;
  u32 const first = FirstDifference(reinterpret_cast<u8 const*>(&c.results), reinterpret_cast<u8 const*>(&repeatResults),
                                    (u32)sizeof repeatResults);
  if (first == (u32)sizeof repeatResults) {
    CLogger::Log("FD: repeated post processing fr %d matches\n", (int)c.frame);
    return;
  }
  statistics.repeatMismatches++;
  FD_ERR("FD: repeated post processing fr %d differs from the first from byte %u", (int)c.frame, first);
}

void CFDDcnProcVuno::ContextRelease(u32 index) {
  sContext& c = contexts[index];
  Release(c.buffers, kDcnFrameBuffers);
  memset(c.buffers, 0, sizeof c.buffers);
  c.inUse = 0;
  statistics.released++;
  contextPool->Return(index);
}

int CFDDcnProcVuno::Post(u32 index, CBuffer* const* buffers, u32 sideLength, void const* side) {
  CPipe* out = OutputPipe(OutputIndexCompose(kChannel, 0, index));
  CBuffer* const second = index == 0 ? buffers[2] : buffers[3];
  if (out == nullptr || buffers[0] == nullptr || second == nullptr) {
    FD_OUT_ERR("FD: output pipe not available ref[0] %p ref[2] %p", static_cast<void*>(buffers[0]),
               static_cast<void*>(buffers[2]));
    return -1;
  }
  lumoMsgBuffRef msg;
  memset(&msg, 0, sizeof msg);
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, messageCounter++, LUMO_MSG_PAYLOAD_MAX);
  msg.count = kDcnFrameBuffers;
  for (u32 i = 0; i < kDcnFrameBuffers; ++i) msg.buffers[i] = buffers[i];
  if (side != nullptr) memcpy(msg.extra, side, sideLength < kDcnSideBytes ? sideLength : kDcnSideBytes);
  if (out->Post(reinterpret_cast<lumoMsg const*>(&msg), 0) != 0) {
    FD_OUT_ERR("FD: FD2AD full!");
    return -1;
  }
  return 0;
}

int CFDDcnProcVuno::SendOutput(CBuffer* const* b, u32 n, void const* s) { return Post(0, b, n, s); }
int CFDDcnProcVuno::SendOutput_D(CBuffer* const* b, u32 n, void const* s) { return Post(1, b, n, s); }

int CFDDcnProcVuno::showFrameLogs(bool slow) {
  CLogger::Print("FD frameLogs %d\n", (int)logIndex);
  if (frameLogs == nullptr || logIndex >= kLogEntries) {
    FD_ERR("FD invalid frameLog count");
    return -1;
  }
  u32 const entries = logIndex + 1;
  for (u32 i = 0; i < entries; ++i) {
    sFrameLog const& e = frameLogs[i];
    CLogger::Print("Fr %d %s BK [%3d %3d:%3d] %s Face %d InvalInput %d noCxt %d Q %d %.1fms,%.1fms\n", (int)e.frame,
                   (e.flags & kLogDecoded) ? "Done" : "Skip", (int)e.metaBytes[0], (int)e.metaBytes[2],
                   (int)e.metaBytes[3], (e.flags & kLogInfrared) ? "I" : "D", (int)(e.flags & 15u),
                   (int)((e.flags >> 6) & 1u), (int)((e.flags >> 8) & 1u), (int)e.inFlight,
                   (double)e.metaStamp / 6000.0, (double)e.arrival / 6000.0);
    if (slow) KS_delay(0, 1);
  }
  u8 seen[kLogEntries];
  memset(seen, 0, sizeof seen);
  for (u32 i = 1; i < entries; ++i) {
    u32 const f = frameLogs[i].frame;
    if (f >= kLogEntries) continue;
    if (seen[f]) CLogger::Print("Duplicate frame %d\n", (int)f);
    seen[f] = 1;
  }
  for (u32 f = 0; f + 1 < entries; ++f)
    if (!seen[f]) CLogger::Print("Missing frame %d\n", (int)f);
  return 0;
}

int CFDDcnProcVuno::Info() const { return const_cast<CFDDcnProcVuno*>(this)->showFrameLogs(true); }
