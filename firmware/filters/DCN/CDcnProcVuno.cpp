#include "filters/DCN/CDcnProcVuno.h"

#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#define DCN_SOURCE "filters/DCN/CDcnProcVuno"
#define DCN_ERR(format, ...) LUMO_ERROR_AT(DbgLevelGet(), DCN_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The image carries none of the network tables yet: every entry is null,
// and a filter that needs one registers no network and says so.
u8 const* _fd2dBufdescGroup[1] = {nullptr};
sDcnOperationList const* _fd2dOperationGroup[1] = {nullptr};
sDcnActionList const* _fd2dActionGroup[1] = {nullptr};
u8 const* _fd2dKernelGroup[1] = {nullptr};
u8 const* _fd2dInputGroup[1] = {nullptr};
u8 const* _fd2dOutput = nullptr;
FwDetectorFdPostProcConfig const* _fd2dPostProcConfig = nullptr;
u8 const* _mtBufdescGroup[2] = {nullptr, nullptr};
sDcnOperationList const* _mtOperationGroup[2] = {nullptr, nullptr};
sDcnActionList const* _mtActionGroup[2] = {nullptr, nullptr};
u8 const* _mtKernelGroup[2] = {nullptr, nullptr};

sDcnNetGroup DcnFd2dGroup() {
  return {1, _fd2dBufdescGroup, _fd2dOperationGroup, _fd2dActionGroup, _fd2dKernelGroup};
}
sDcnNetGroup DcnMtGroup() { return {2, _mtBufdescGroup, _mtOperationGroup, _mtActionGroup, _mtKernelGroup}; }

int DcnSendCmd(CIOObject* object, u64* sequence, i32 id, u64 channel, void const* data, u32 bytes) {
  if (object == nullptr || bytes > LUMO_MSG_CMD_ARGS_MAX - kDcnCmdArgsOffset) return -1;
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  memcpy(c.args, &channel, 8);
  c.args[8] = 1;
  if (bytes != 0 && data != nullptr) memcpy(c.args + kDcnCmdArgsOffset, data, bytes);
  u64 const seq = sequence != nullptr ? (*sequence)++ : 0;
  c.header = lumoMsgHeader(LUMO_MSG_CMD, seq, 4 + kDcnCmdArgsOffset + bytes);
  c.id = id;
  return object->Cmd(&c, -1);
}

CDcnProc::CDcnProc(char const* name, CObject* parent, int priority, u32 value, u32 channels, u32 inputs,
                   u32 outputs, u32 pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputs, outputs, pools),
      constructionValue(value),
      cmdCounter(0) {}

int CDcnProc::PropertyWrite(unsigned long channel, u32 property, u32 value) {
  u32 const d[2] = {property, value};
  return DcnSendCmd(this, &cmdCounter, kDcnCmdPropertyWrite, channel, d, sizeof d);
}

CFDDcnProc::CFDDcnProc(char const* name, CObject* parent, int priority, u32 value, u32 channels, u32 inputs,
                       u32 outputs, u32 pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputs, outputs, pools),
      constructionValue(value),
      cmdCounter(0) {}

int CFDDcnProc::PropertyWrite(unsigned long channel, u32 property, u32 value) {
  u32 const d[2] = {property, value};
  return DcnSendCmd(this, &cmdCounter, kDcnCmdPropertyWrite, channel, d, sizeof d);
}

void DcnCallBlockPrepare(uDcnCallBlock* b, u64 handle, ns_dcn_common::sDCNActionBufInfo const& l) {
  memset(b, 0, sizeof *b);
  b->call.handle = handle;
  memcpy(b->bytes + kDcnCallLayout0, &l.words[0], 12);
  memcpy(b->bytes + kDcnCallLayout6, &l.words[6], 12);
  memcpy(b->bytes + kDcnCallLayout6b, &l.words[6], 12);
  memcpy(b->bytes + kDcnCallLayout3, &l.words[3], 12);
}

void* DcnCallObject(_sDCNProcedureCallParam const* call) {
  void* o;
  memcpy(&o, reinterpret_cast<u8 const*>(call) + kDcnCallObject, sizeof o);
  return o;
}

u64 DcnCallContext(_sDCNProcedureCallParam const* call) {
  u64 i;
  memcpy(&i, reinterpret_cast<u8 const*>(call) + kDcnCallContext, sizeof i);
  return i;
}

u32 DcnControlWord(u32 word, u32 mode, u32 frame) {
  return (word & ~0x3FFFFu) | (mode & 15u) << 2 | (frame & 0xFFFu) << 6;
}

CDcnFrameContext::CDcnFrameContext() { Clear(); }

void CDcnFrameContext::Clear() {
  inUse = 0;
  memset(&completion, 0, sizeof completion);
  memset(buffers, 0, sizeof buffers);
  memset(input, 0, sizeof input);
  memset(output, 0, sizeof output);
  side = nullptr;
  sideLength = 0;
  memset(sideCopy, 0, sizeof sideCopy);
  channel = 0;
  callCount = 0;
  memset(network, 0, sizeof network);
  memset(mode, 0, sizeof mode);
  frameNumber = 0;
  startTime = doneTime = 0;
  memset(calls, 0, sizeof calls);
}

CDcnProcVuno::CDcnProcVuno(char const* name, CObject* parent, u32 networks, int priority, u32 value, u32 channels)
    : CDcnProc(name, parent, priority, value, channels, 4, 2, 1),
      semaphore(0),
      networkCount(0),
      configs(nullptr),
      agent(CIspEngineDCNAgentVuno::pInstance),
      postProcPipe(nullptr),
      postProcInput(0),
      contextPool(nullptr),
      messageCounter(0) {
  memset(&statistics, 0, sizeof statistics);
  if (CSemaphorePool::instance != nullptr) semaphore = (SEMA)CSemaphorePool::instance->ObjectAcquire();
  if (semaphore != 0) KS_pend(semaphore);
  // The task owns the semaphore and the signal from its spawn on and gives
  // both back when it ends.
  if (semaphore != 0 && CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
  long const extras[1] = {(long)semaphore};
  if (Spawn(kStackBytes, semaphore != 0 ? 1 : 0, extras, false) == 0) semaphoreOwned = false;
  // The configurations, with their count in front of them.
  u8* block = static_cast<u8*>(_lumoCalloc(1, 8 + (size_t)networks * sizeof(sDcnRunTimeCfg)));
  if (block != nullptr) {
    memcpy(block, &networks, sizeof networks);
    configs = reinterpret_cast<sDcnRunTimeCfg*>(block + 8);
    for (u32 i = 0; i < networks; ++i) configs[i].handle = CIspEngineDCNAgentVuno::kNoHandle;
    networkCount = networks;
  } else {
    DCN_ERR("%s: no memory for %u network configurations", Name(), networks);
  }
  postProcPipe = new CPipe("PostProcPipe", this, kPostProcDepth);
  if (channels > kPostProcChannel && postProcPipe != nullptr && postProcPipe->Ready()) {
    postProcInput = IndexCompose(kPostProcChannel, 0, kPostProcIndex);
    BindInput(kPostProcChannel, 0, kPostProcIndex, postProcPipe);
  }
  contextPool = new CIndexPool(kContexts);
}

CDcnProcVuno::~CDcnProcVuno() {
  delete contextPool;
  contextPool = nullptr;
  if (postProcPipe != nullptr) {
    if (inChannels > kPostProcChannel && BindInput(kPostProcChannel, 0, kPostProcIndex, nullptr) != 0)
      DCN_ERR("BindInput failed");
    delete postProcPipe;
    postProcPipe = nullptr;
  }
  if (configs != nullptr) {
    for (u32 i = 0; i < networkCount; ++i)
      if (agent != nullptr && configs[i].handle != CIspEngineDCNAgentVuno::kNoHandle) agent->DeleteDCN(configs[i].handle);
    _lumoFree(reinterpret_cast<u8*>(configs) - 8);
    configs = nullptr;
  }
  if (semaphoreOwned && semaphore != 0 && CSemaphorePool::instance != nullptr) {
    CSemaphorePool::instance->Return(semaphore);
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Return();
  }
}

int CDcnProcVuno::SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block) {
  if (block == nullptr) return -1;
  int const rc = DcnSendCmd(this, &cmdCounter, kDcnCmdOnlineCustomizationSet, channel, block, kDcnOnlineCustomBytes);
  if (rc != 0) CLogger::Print("AD: online custom cmd failed\n");
  return rc;
}

int CDcnProcVuno::NetInitialize(u32 count, sDcnRunTimeCfg* configs, CIspEngineDCNAgentVuno* agent,
                                sDcnNetGroup const& g, CDbgBase const* owner) {
  int const level = owner != nullptr ? owner->DbgLevelGet() : 10;
  if (configs == nullptr || agent == nullptr || count > g.count) {
    LUMO_ERROR_AT(level, DCN_SOURCE, __LINE__, "DCN: %u networks not registered (agent %p)", count,
                  static_cast<void*>(agent));
    return -1;
  }
  int rc = 0;
  for (u32 i = 0; i < count; ++i) {
    sDcnOperationList const* ops = g.operations != nullptr ? g.operations[i] : nullptr;
    sDcnActionList const* acts = g.actions != nullptr ? g.actions[i] : nullptr;
    u8 const* desc = g.bufdesc != nullptr ? g.bufdesc[i] : nullptr;
    configs[i].handle = CIspEngineDCNAgentVuno::kNoHandle;
    if (desc == nullptr || ops == nullptr || acts == nullptr) {
      LUMO_ERROR_AT(level, DCN_SOURCE, __LINE__, "DCN: network %u is not in this image", i);
      rc = -1;
      continue;
    }
    u8 const* kernel = g.kernels != nullptr ? g.kernels[i] : nullptr;
    ns_dcn_common::sDCNConfig const c{desc,         ops->count, ops->operations, ops->bytes,
                                      acts->count,  acts->actions,
                                      (u64)reinterpret_cast<uintptr_t>(kernel)};
    u64 const h = agent->AddDCN(&c);
    if (h == CIspEngineDCNAgentVuno::kNoHandle) {
      LUMO_ERROR_AT(level, DCN_SOURCE, __LINE__, "DCN: network %u refused by the agent", i);
      rc = -1;
      continue;
    }
    configs[i].handle = h;
    agent->GetDCNBufInfo(h, &configs[i].layout);
    DcnCallBlockPrepare(reinterpret_cast<uDcnCallBlock*>(configs[i].call), h, configs[i].layout);
  }
  return rc;
}

long CDcnProcVuno::PostProcContextAcquire() { return contextPool != nullptr ? contextPool->Get() : -1; }

long CDcnProcVuno::PostProcContextOutstanding() const {
  if (contextPool == nullptr) {
    DCN_ERR("DCN: context pool not init.");
    return -1;
  }
  return (long)contextPool->InUse();
}

void CDcnProcVuno::PostProcContextRelease(u32 index) {
  if (CDcnFrameContext* c = FrameContextGet(index); c != nullptr) c->inUse = 0;
  if (contextPool != nullptr) contextPool->Return(index);
}

int CDcnProcVuno::NetProcessor(u32 index) {
  CDcnFrameContext* c = FrameContextGet(index);
  if (c == nullptr || agent == nullptr || configs == nullptr) {
    DCN_ERR("DCN: no context %u or no agent", index);
    return -1;
  }
  if (c->callCount == 0 || c->callCount > CDcnFrameContext::kCallsMax) {
    DCN_ERR("DCN: %u network calls for one frame", c->callCount);
    return -1;
  }
  for (u32 i = 0; i < c->callCount; ++i)
    if (c->network[i] >= networkCount || configs[c->network[i]].handle == CIspEngineDCNAgentVuno::kNoHandle) {
      DCN_ERR("DCN: call %u names network %u, which is not registered", i, c->network[i]);
      return -1;
    }
  u32 const payload[2] = {index, c->frameNumber};
  memset(&c->completion, 0, sizeof c->completion);
  c->completion.header = lumoMsgHeader(LUMO_MSG_DATA, messageCounter++, sizeof payload);
  memcpy(c->completion.payload, payload, sizeof payload);
  c->startTime = IspTimeCodeGet();
  _sDcnProdcedureReq r{};
  r.count = c->callCount;
  for (u32 i = 0; i < c->callCount; ++i) {
    uDcnCallBlock& b = c->calls[i];
    memcpy(b.bytes, configs[c->network[i]].call, sizeof b.bytes);
    b.call.completion = i + 1 == c->callCount ? &NetProcDone : nullptr;
    b.call.handle = configs[c->network[i]].handle;
    void* self = this;
    u64 const idx = index;
    memcpy(b.bytes + kDcnCallObject, &self, sizeof self);
    memcpy(b.bytes + kDcnCallContext, &idx, sizeof idx);
    b.call.inputBase = c->input[i];
    b.call.outputBase = c->output[i];
    u32 w;
    memcpy(&w, b.bytes, 4);
    w = DcnControlWord(w, c->mode[i], c->frameNumber);
    memcpy(b.bytes, &w, 4);
    r.calls[i] = &b.call;
  }
  agent->CallDCNProcedure(&r);
  return 0;
}

void CDcnProcVuno::NetProcDone(_sDCNProcedureCallParam* call, u32) {
  if (call == nullptr) return;
  auto* self = static_cast<CDcnProcVuno*>(DcnCallObject(call));
  if (self == nullptr) return;
  CDcnFrameContext* c = self->FrameContextGet((u32)DcnCallContext(call));
  if (c == nullptr || self->postProcPipe == nullptr) return;
  c->doneTime = IspTimeCodeGet();
  c->NetDoneCallback();
  self->postProcPipe->Post(&c->completion, -1);
}

int CDcnProcVuno::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  if (pin != postProcInput || size < 8 || data == nullptr) return 0;
  u32 payload[2];
  memcpy(payload, data, sizeof payload);
  CDcnFrameContext* c = FrameContextGet(payload[0]);
  if (c == nullptr) {
    DCN_ERR("DCN: completion of context %u, which does not exist", payload[0]);
    return 0;
  }
  // A completion left over from a context drained at a channel stop names
  // a frame the context no longer holds.
  if (c->inUse && c->frameNumber != payload[1]) {
    LUMO_WARN_AT(DbgLevelGet(), DCN_SOURCE, __LINE__, "DCN: stale completion of frame %d for context %u (frame %d)",
                 (int)payload[1], payload[0], (int)c->frameNumber);
    return 0;
  }
  statistics.netTime += c->doneTime - c->startTime;
  statistics.postProcessed += 1;
  if (PostProcessor(payload[0]) != 0) DCN_ERR("Net post-processing failed");
  return 0;
}

int CDcnProcVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  u32 const n = (u32)size;
  switch ((i32)id) {
    case kDcnCmdOnlineCustomizationSet: CmdOnlineCustomizationSet(this, (u32)id, n, args); break;
    case kDcnCmdPropertyWrite: CmdPropertyWrite(this, (u32)id, n, args); break;
    case kDcnCmdReserved: CmdReserved(this, (u32)id, n, args); break;
    default: CLogger::Print("DCN Unrecognized CMD\n"); break;
  }
  return 0;
}

int CDcnProcVuno::ChannelStarted(unsigned long channel) {
  memset(&statistics, 0, sizeof statistics);
  return CDcnProc::ChannelStarted(channel);
}

int CDcnProcVuno::ChannelStopped(unsigned long channel) { return CDcnProc::ChannelStopped(channel); }

int CDcnProcVuno::SignalOutput(unsigned long channel, u32, CBuffer* const* buffers, u32 sideLength, void const* side) {
  if (buffers == nullptr) return -1;
  for (u32 i = 0; i < kDcnFrameBuffers; ++i)
    if (buffers[i] == nullptr) {
      DCN_ERR("Attn Bail NOT all buffers are valid");
      break;
    }
  CPipe* out = OutputPipe(OutputIndexCompose(channel, 0, 0));
  if (out == nullptr || buffers[0] == nullptr || buffers[2] == nullptr) return -1;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, messageCounter++, LUMO_MSG_PAYLOAD_MAX);
  m.count = kDcnFrameBuffers;
  for (u32 i = 0; i < kDcnFrameBuffers; ++i) m.buffers[i] = buffers[i];
  if (side != nullptr) memcpy(m.extra, side, sideLength < kDcnSideBytes ? sideLength : kDcnSideBytes);
  return out->Post(reinterpret_cast<lumoMsg const*>(&m), 0);
}
