#include "IspEngine/CIspEngineAgentVuno.h"

#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspUUId.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CIspEngineAgentVuno::CIspEngineAgentVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, 2, 1, 0) {
  Spawn(2048, 0, nullptr, false);
}
CIspEngineAgentVuno::~CIspEngineAgentVuno() {}

// ---- neural-network agent ----

CIspEngineDCNAgentVuno* CIspEngineDCNAgentVuno::pInstance = nullptr;

namespace {
constexpr u32 kTagDcnc = 0x44434E43;  // 'DCNC'
constexpr u32 kKindNone = 0x7FFFFFFF;
struct sDcnMessage {
  u32 count;
  u32 reserved;
  _sDCNProcedureCallParam* calls[4];
};
static_assert(sizeof(sDcnMessage) == 40);
}  // namespace

CIspEngineDCNAgentVuno::CIspEngineDCNAgentVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CMultiFilter(name, parent, priority, 4, 4, 1, 1, 1, 0, 0),
      lock(0),
      client(nullptr),
      pipe(nullptr),
      tokenCount(0),
      dualBank(true),
      slots(nullptr),
      sequence(0),
      waits(0),
      mismatches(0) {
  dmaIndex[0] = dmaIndex[1] = -1;
  lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  for (SEMA& s : semaphores) s = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  for (u32 t = 0; t < kSlots; ++t) tokens[tokenCount++] = t + 1;
  slots = static_cast<sSlot*>(_lumoCalloc(kSlots, sizeof(sSlot)));
  if (slots == nullptr) LUMO_ERR("%s: no memory for its network slots\n", name);
  Spawn(16384, 2, semaphores, false);
  Setup();
  Start();
  ChannelStart(0);
  pipe = new CPipe("DCNPipeIn", this, 10);
  BindInput(0, 0, 0, pipe);
  pInstance = this;
}

CIspEngineDCNAgentVuno::~CIspEngineDCNAgentVuno() {
  if (pInstance == this) pInstance = nullptr;
  ChannelStop(0, -1);
  BindInput(0, 0, 0, nullptr);
  Stop();
  delete pipe;
  for (u32 s = 0; slots != nullptr && s < kSlots; ++s)
    if (slots[s].state != 0) FreeSlot(s);
  _lumoFree(slots);
  if (client != nullptr) {
    for (long i : dmaIndex)
      if (i >= 0) client->DmaIndexReturn(i);
    client->Mask(kIspIrqSourceDone);
    delete client;
  }
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  // The semaphores went back with the task.
}

// The engine client and its two DMA managers are made with the first
// network: an agent that never runs one holds no configurations.
bool CIspEngineDCNAgentVuno::Engine() {
  if (client != nullptr) return true;
  char n[64];
  lumo_snprintf(n, sizeof(n), "%sIspEngClient", Name());
  auto* c = new CIspEngineClientVuno(n, this, 2);
  if (!c->Ready() || c->Connection() < 0) {
    LUMO_ERR("%s: no engine client\n", Name());
    delete c;
    return false;
  }
  for (long& i : dmaIndex) {
    i = c->DmaIndexGet();
    CISPLogicalDMAManagerVuno* m = i >= 0 ? c->DmaManager((u32)i) : nullptr;
    if (m == nullptr) continue;
    m->DisableAllDMABySource(31);
    m->DisableAllDMABySource(34);
    m->DisableAllDMAByDestination(552);
    m->DisableAllDMAByDestination(558);
  }
  if (dmaIndex[0] < 0 || dmaIndex[1] < 0) {
    LUMO_ERR("%s: no DMA managers\n", Name());
    for (long i : dmaIndex)
      if (i >= 0) c->DmaIndexReturn(i);
    delete c;
    return false;
  }
  c->InterruptRegister(kIspIrqSourceDone, &ISRVisProcDoneIspEngine, this);
  c->Unmask(kIspIrqSourceDone);
  client = c;
  return true;
}

int CIspEngineDCNAgentVuno::ISRVisProcDoneIspEngine(void*, u32 status, u32, u32, u32 userValue) {
  // Data sources 30, 31, 33 and 34.
  if (status & (1u << 16 | 1u << 17 | 1u << 19 | 1u << 20)) KS_signal((SEMA)userValue);
  return 1;
}

CIspEngineDCNAgentVuno::sSlot* CIspEngineDCNAgentVuno::SlotOf(u64 handle) {
  u32 s = (u32)handle, id = (u32)(handle >> 32);
  if (slots == nullptr || s >= kSlots || slots[s].state != 2 || slots[s].unitId != id) return nullptr;
  return &slots[s];
}

void CIspEngineDCNAgentVuno::FreeSlot(u32 s) {
  sSlot& slot = slots[s];
  for (u32 i = 0; i < slot.operationCount; ++i) delete slot.operations[i];
  if (slot.block != nullptr) CSharedMemory::Free(slot.block, slot.blockHandle);
  memset(&slot, 0, sizeof(slot));
}

u64 CIspEngineDCNAgentVuno::AddDCN(ns_dcn_common::sDCNConfig const* config) {
  if (config == nullptr || config->header == nullptr || slots == nullptr) {
    LUMO_ERR("%s: network without its configuration\n", Name());
    return kNoHandle;
  }
  if (!Engine()) return kNoHandle;
  u32 token = 0;
  if (lock) KS_lockw(lock);
  if (tokenCount != 0) {
    token = tokens[0];
    memmove(tokens, tokens + 1, (tokenCount - 1) * sizeof(u32));
    tokenCount--;
  }
  if (lock) KS_unlock(lock);
  if (token == 0) {
    LUMO_ERR("%s: all %u network slots are taken\n", Name(), kSlots);
    return kNoHandle;
  }
  u32 s = token - 1;
  sSlot& slot = slots[s];
  memset(&slot, 0, sizeof(slot));
  slot.unitId = CIspUUId::instance ? CIspUUId::instance->Take() : IspFreshStamp();
  slot.state = 1;
  for (u32 g = 0; g < 4; ++g) {
    u8 const* d = config->header + 16 + 72 * g;
    u32 bytes;
    u16 a, b, c;
    memcpy(&bytes, d + 20, 4);
    memcpy(&a, d + 24, 2);
    memcpy(&b, d + 2, 2);
    memcpy(&c, d + 0, 2);
    slot.layout.words[3 * g] = bytes;
    slot.layout.words[3 * g + 1] = a | (u32)b << 16;
    slot.layout.words[3 * g + 2] = c;
  }
  u32 ops = config->operationCount > kMaxOperations ? kMaxOperations : config->operationCount;
  u32 acts = config->actionCount > kMaxActions ? kMaxActions : config->actionCount;
  if (ops != config->operationCount || acts != config->actionCount)
    LUMO_ERR("%s: network of %u operations and %u actions: only %u and %u kept\n", Name(), config->operationCount,
             config->actionCount, ops, acts);
  u32 pio = CIspOperationVuno_Hog_Res_Conv::GetPIOMemroySize(nullptr, nullptr) * 4;
  u64 bytes = (u64)slot.layout.words[3] + slot.layout.words[6] + (u64)ops * pio + 192;
  slot.block = bytes > 0xFFFFFFFFull ? nullptr
                                     : static_cast<u8*>(CSharedMemory::Malloc(bytes, kTagDcnc, 0, &slot.blockHandle, 0,
                                                                             "network", 1));
  bool ok = slot.block != nullptr && (ops == 0 || (config->operations != nullptr && config->operationBytes != nullptr));
  for (u32 i = 0; ok && i < ops; ++i) {
    auto* op = new CIspOperationVuno_Hog_Res_Conv("MyOp", CRoot::Instance(), config->operations[i],
                                                  config->operationBytes[i], slot.block + (u64)i * pio);
    slot.operations[slot.operationCount++] = op;
    ok = op->Ready();
  }
  if (ok) {
    uintptr_t rest = reinterpret_cast<uintptr_t>(slot.block) + (u64)ops * pio;
    slot.internal = (rest + 63) & ~(uintptr_t)63;
    for (u32 i = 0; i < acts && config->actions != nullptr; ++i) slot.actions[i] = config->actions[i];
    slot.actionCount = config->actions != nullptr ? acts : 0;
    slot.external = config->externalBuffer;
    slot.state = 2;
    return (u64)s | (u64)slot.unitId << 32;
  }
  LUMO_ERR("%s: network not built (memory or an operation it could not make)\n", Name());
  FreeSlot(s);
  if (lock) KS_lockw(lock);
  tokens[tokenCount++] = token;
  if (lock) KS_unlock(lock);
  return kNoHandle;
}

int CIspEngineDCNAgentVuno::DeleteDCN(u64 handle) {
  // A second delete, or a handle of a slot since reused, finds no network
  // of its unit id: refused, so that the slot's token is not given twice.
  if (SlotOf(handle) == nullptr) {
    LUMO_ERR("%s: delete of handle %llx, which names no network\n", Name(), (unsigned long long)handle);
    return -1;
  }
  u32 s = (u32)handle;
  FreeSlot(s);
  if (lock) KS_lockw(lock);
  tokens[tokenCount++] = s + 1;
  if (lock) KS_unlock(lock);
  return 0;
}

bool CIspEngineDCNAgentVuno::GetDCNBufInfo(u64 handle, ns_dcn_common::sDCNActionBufInfo* layout) {
  u32 s = (u32)handle;
  if (slots == nullptr || s >= kSlots || slots[s].state == 0) return false;
  if (layout != nullptr) *layout = slots[s].layout;
  return true;
}

void CIspEngineDCNAgentVuno::CallDCNProcedure(_sDcnProdcedureReq const* request) {
  if (request == nullptr || pipe == nullptr) return;
  sDcnMessage p{};
  p.count = request->count > 4 ? 4 : request->count;
  for (u32 i = 0; i < p.count; ++i) p.calls[i] = request->calls[i];
  lumoMsg m{};
  m.header = lumoMsgHeader(LUMO_MSG_DATA, sequence++, sizeof(p));
  memcpy(m.payload, &p, sizeof(p));
  pipe->Post(&m, -1);
}

void CIspEngineDCNAgentVuno::CallDCNProcedure(u64 handle, _sDCNProcedureCallParam* call) {
  if (call == nullptr) return;
  call->handle = handle;
  _sDcnProdcedureReq r{};
  r.count = 1;
  r.calls[0] = call;
  CallDCNProcedure(&r);
}

int CIspEngineDCNAgentVuno::DataProcessor(unsigned long pin, unsigned long size, void* data) {
  if (pin != 0 || size < sizeof(sDcnMessage)) return 0;
  sDcnMessage p;
  memcpy(&p, data, sizeof(p));
  u32 count = p.count > 4 ? 4 : p.count;
  for (u32 i = 0; i < count; ++i) {
    _sDCNProcedureCallParam* call = p.calls[i];
    if (call == nullptr) continue;
    if (SlotOf(call->handle) == nullptr) {
      u32 s = (u32)call->handle;
      LUMO_ERR("\"\x1b[31mNetwork handle expired, handle %llx uuid: (%u, %u)\x1b[39m\"\n",
               (unsigned long long)call->handle, (u32)(call->handle >> 32),
               slots != nullptr && s < kSlots ? slots[s].unitId : 0);
      if (call->completion) call->completion(call, 0);
      return 0;
    }
    Run(call);
  }
  return 0;
}

u64 CIspEngineDCNAgentVuno::Base(sSlot const& slot, _sDCNProcedureCallParam const& call, u32 kind) const {
  switch (kind & 0x7FFFFFFF) {
    case 0: return call.inputBase;
    case 1: return slot.internal;
    case 2: return call.outputBase;
    case 3: return slot.external;
    default: return 0;
  }
}

void CIspEngineDCNAgentVuno::Run(_sDCNProcedureCallParam* call) {
  sSlot& slot = *SlotOf(call->handle);
  waits = 0;
  mismatches = 0;
  auto wait = [&](u32 k) {
    if (waits < 16) waited[waits] = k;
    waits++;
    KS_wait(semaphores[k]);
  };
  u32 started = 0;
  for (u32 a = 0; a < slot.actionCount; ++a) {
    sCIspCmdChGeneralProcessDCNAction const& act = slot.actions[a];
    u32 o = act.operation & 0x7FFFFFFF;
    if (o >= slot.operationCount) {
      LUMO_ERR("%s: action %u names operation %u of %u: skipped\n", Name(), a, o, slot.operationCount);
      continue;
    }
    _sBufferInfo info[kMaxReferences];
    _sBufferInfo* list[kMaxReferences] = {};
    u32 refs = act.referenceCount > kMaxReferences ? kMaxReferences : act.referenceCount;
    for (u32 r = 0; r < refs; ++r) {
      sCIspCmdChGeneralProcessDCNBufRef const& b = act.references[r];
      if ((b.kind & 0x7FFFFFFF) == kKindNone) continue;
      memset(&info[r], 0, sizeof(info[r]));
      info[r].stride = b.stride;
      u64 base = Base(slot, *call, b.kind);
      info[r].address = base != 0 ? base + b.offset : 0;
      info[r].format = b.format;
      info[r].width = b.width;
      info[r].height = b.lines;
      list[r] = &info[r];
    }
    u32 k = started % 2;
    CIspOperationVuno_Hog_Res_Conv* op = slot.operations[o];
    CISPLogicalDMAManagerVuno* m = client->DmaManager((u32)dmaIndex[k]);
    if (op->PrepareDMA(m, list, kMaxReferences, true) != 0 ||
        client->StartAnOperatoin(op, (u32)dmaIndex[k], (u32)semaphores[k], nullptr, 0, 1, 0) != 0) {
      LUMO_ERR("%s: action %u not run\n", Name(), a);
      continue;
    }
    if (dualBank) {
      if (started > 0) wait((started - 1) % 2);
    } else {
      wait(k);
    }
    started++;
  }
  if (dualBank && started > 0) wait((started - 1) % 2);
  if (call->verify & 3)
    for (u32 a = 0; a < slot.actionCount; ++a) Verify(slot, slot.actions[a], *call);
  if (call->completion) call->completion(call, 0);
}

void CIspEngineDCNAgentVuno::Verify(sSlot const& slot, sCIspCmdChGeneralProcessDCNAction const& a,
                                    _sDCNProcedureCallParam const& call) {
  u32 refs = a.referenceCount > kMaxReferences ? kMaxReferences : a.referenceCount;
  for (u32 r = 1; r < refs; ++r) {
    sCIspCmdChGeneralProcessDCNBufRef const& b = a.references[r];
    u32 kind = b.kind & 0x7FFFFFFF;
    if (kind != 1 && kind != 2) continue;
    if (b.width == 0) {
      LUMO_ERR("%s: reference %u of width 0: not verified\n", Name(), r);
      continue;
    }
    u64 refBase = kind == 2 ? call.outputReference : call.bufferReference;
    u64 out = Base(slot, call, kind);
    if (refBase == 0 || out == 0) continue;
    u32 per = b.stride / b.width;
    u32 n = (per < 2 ? per : 2) * b.width;
    for (u32 line = 0; line < b.lines; ++line) {
      u8 const* o = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(out + b.offset + (u64)line * b.stride));
      u8 const* ref = reinterpret_cast<u8 const*>(static_cast<uintptr_t>(refBase + b.offset + (u64)line * b.stride));
      for (u32 i = 0; i < n; ++i)
        if (o[i] != ref[i]) {
          mismatches++;
          CLogger::Print("Not Matching : [%d][%d] : Out 0x%x vs Ref %x\n", (int)line, (int)i, o[i], ref[i]);
        }
    }
  }
}

int CIspEngineDCNAgentVuno::CmdProcessor(unsigned long id, unsigned long, unsigned long, void* args) {
  // Property 0x5501 (a debugging aid that loads and saves host files) is
  // not built: it and the other properties do nothing.
  return 0;
}

