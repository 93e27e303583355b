#include "IspEngine/CIspHwResourceServiceVuno.h"

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/lumoKernel.h"
#include "service/PowerControlService/CPowerControlService.h"

CIspHwResourceService* CIspHwResourceService::instance = nullptr;

const u32 gIspSectionDomain[kIspSectionCount] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1,
                                                 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const sIspPowerDomain gIspPowerDomains[2] = {{0, {}},
                                             {16, {9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 20, 22, 23, 24, 26}}};

namespace {
constexpr u32 kPowerDomain = 3;
RESOURCE TakeResource() { return CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0; }
void GiveResource(RESOURCE r) {
  if (r && CResourcePool::instance) CResourcePool::instance->Return(r);
}
SEMA TakeSema() {
  if (CSignalPool::instance) CSignalPool::instance->Acquire();
  return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
}
void GiveSema(SEMA s) {
  if (s && CSemaphorePool::instance) CSemaphorePool::instance->Return(s);
  if (CSignalPool::instance) CSignalPool::instance->Return();
}
struct Lock {
  RESOURCE r;
  explicit Lock(RESOURCE res) : r(res) {
    if (r) KS_lockw(r);
  }
  ~Lock() {
    if (r) KS_unlock(r);
  }
};
}  // namespace

// ---- ring ----

CIspInterruptRing::CIspInterruptRing(char const* name, CObject* parent, u32 cap)
    : CObject(name, parent), capacity(cap + 1), writeIndex(0), readIndex(0), pushes(0), pops(0), overflow(false) {
  nodes = static_cast<sInterruptBufferNode*>(_lumoCalloc(capacity, sizeof(sInterruptBufferNode)));
  if (nodes == nullptr) capacity = 1;
}
CIspInterruptRing::~CIspInterruptRing() { _lumoFree(nodes); }

bool CIspInterruptRing::Push(sInterruptBufferNode const& n) {
  u32 next = (writeIndex + 1) % capacity;
  if (next == readIndex || nodes == nullptr) {
    overflow = true;
    return false;
  }
  nodes[writeIndex] = n;
  writeIndex = next;
  pushes++;
  return true;
}

bool CIspInterruptRing::Pop(sInterruptBufferNode* n) {
  if (readIndex == writeIndex) return false;
  *n = nodes[readIndex];
  readIndex = (readIndex + 1) % capacity;
  pops++;
  return true;
}

// ---- hardware state ----

CIspHWState::CIspHWState(char const* name, CObject* parent, u32 banks, u32 sections)
    : CObject(name, parent), bankCount(banks), sectionCount(sections) {
  lock = TakeResource();
  section = static_cast<sEntry*>(_lumoCalloc(sections, sizeof(sEntry)));
  power = static_cast<sEntry*>(_lumoCalloc(sections, sizeof(sEntry)));
  bank = static_cast<sEntry*>(_lumoCalloc(sections * (banks ? banks : 1), sizeof(sEntry)));
  if (section == nullptr || power == nullptr || bank == nullptr) return;  // not ready: its maker deletes it
  for (u32 s = 0; s < sections; ++s) {
    section[s] = {0, kFree};
    power[s] = {0, 0};
    for (u32 b = 0; b < banks; ++b) BankState(s, b) = {0, kFree};
  }
}

CIspHWState::~CIspHWState() {
  _lumoFree(section);
  _lumoFree(power);
  _lumoFree(bank);
  GiveResource(lock);
}

bool CIspHWState::SectionHeld(u32 s) const {
  if (section[s].inUse) return true;
  for (u32 b = 0; b < bankCount; ++b)
    if (bank[b + bankCount * s].inUse) return true;
  return false;
}

int CIspHWState::Info() const {
  for (u32 s = 0; s < sectionCount; ++s) {
    CLogger::Print("sectionState[%d] = %d\n", s, section[s].inUse);
    CLogger::Print("sectionPowerState[%d] = %d\n", s, power[s].inUse);
    for (u32 b = 0; b < bankCount; ++b) CLogger::Print("bankState[%d][%d] = %d\n", s, b, bank[b + bankCount * s].inUse);
  }
  return 0;
}

CIspHWStateVuno::CIspHWStateVuno(char const* name, CObject* parent, u32 banks, u32 sections)
    : CIspHWState(name, parent, banks, sections), powerOns(0), powerOffs(0) {
  powerOnTime[0] = powerOnTime[1] = powerOffTime[0] = powerOffTime[1] = 0;
}

int CIspHWStateVuno::Info() const { return CObject::Info(); }

void CIspHWStateVuno::PowerOnSection(u32 s) {
  if (s >= sectionCount || s >= kIspSectionCount) return;
  u32 d = gIspSectionDomain[s];
  sIspPowerDomain const& dom = gIspPowerDomains[d];
  if (dom.count == 0 || power[dom.sections[0]].inUse == 0) return;  // powered already
  if (CPowerControlService::instance) CPowerControlService::instance->PowerControl(kPowerDomain, true);
  powerOnTime[d] = IspTimeCodeGet();
  powerOns++;
  for (u32 i = 0; i < dom.count; ++i) power[dom.sections[i]].inUse = 0;
}

u32 const* CIspHWStateVuno::PowerOffOneDomain(u32 d, u32* count) {
  *count = 0;
  if (d >= 2) return nullptr;
  sIspPowerDomain const& dom = gIspPowerDomains[d];
  if (dom.count == 0 || power[dom.sections[0]].inUse != 0) return nullptr;
  for (u32 i = 0; i < dom.count; ++i)
    if (SectionHeld(dom.sections[i])) return nullptr;
  if (CPowerControlService::instance) CPowerControlService::instance->PowerControl(kPowerDomain, false);
  powerOffTime[d] = IspTimeCodeGet();
  powerOffs++;
  for (u32 i = 0; i < dom.count; ++i) power[dom.sections[i]].inUse = 1;
  *count = dom.count;
  return dom.sections;
}

// ---- service ----

CIspHwResourceService::CIspHwResourceService(char const* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 1, 0, 0), busy(0) {
  lock = TakeResource();
  instance = this;
}

CIspHwResourceService::~CIspHwResourceService() {
  GiveResource(lock);
  if (instance == this) instance = nullptr;
}

CIspHwResourceServiceVuno::CIspHwResourceServiceVuno(char const* name, CObject* parent, int priority, bool dualBank)
    : CIspHwResourceService(name, parent, priority), held(0), irqHandle(0), delivered(0), dropped(0) {
  states[0] = lumoReadyOrNull(new CIspHWStateVuno("VunoZisp", this, dualBank ? 2 : 1, kIspSectionCount));
  states[1] = lumoReadyOrNull(new CIspHWStateVuno("VunoGDE", this, 1, kIspSectionCount));
  indexes = new CIndexPool(kSlots);
  for (u32 i = 0; i < kSlots; ++i) slots[i] = {0, 0, 0, i, 0, TakeSema(), 0, 0, nullptr, 0};
  for (u32& o : owner) o = kNone;
  doneRing = new CIspInterruptRing("IspHWDoneRing", this, kRing);
  if (states[0] == nullptr || states[1] == nullptr || indexes == nullptr || !indexes->Ready() ||
      doneRing == nullptr) {
    // No task and no interrupt: its maker deletes it.
    LUMO_ERR("%s: no memory for its hardware states", name);
    shortOfMemory = true;
    return;
  }
  signal = TakeSema();
  Spawn(4096, 1, &signal, false);
  CConfigDrv* drv = CConfigDrv::Instance(nullptr);
  if (drv != nullptr) {
    irqHandle = drv->InterruptRegister(kIspIrqSourceDone, &SourceDoneISR2, this);
    drv->Unmask(kIspIrqSourceDone);
  }
  Setup();
  Start();
}

CIspHwResourceServiceVuno::~CIspHwResourceServiceVuno() {
  Stop();
  if (CConfigDrv* drv = CConfigDrv::instance; drv != nullptr && irqHandle != 0) {
    drv->InterruptUnregister(irqHandle);
    drv->Mask(kIspIrqSourceDone);
  }
  for (auto& s : slots) GiveSema(s.wait);
  delete indexes;
  delete states[0];
  delete states[1];
  delete doneRing;
}

u32 CIspHwResourceServiceVuno::RegisterOneUser(_sUserRegInfo const* info) {
  if (info == nullptr) return kNone;
  Lock l(lock);
  long i = indexes->Get();
  if (i < 0) return kNone;
  sSlot& s = slots[i];
  s.inUse = 1;
  s.waiting = s.notify = 0;
  s.tag = info->tag;
  s.release = info->release;
  s.done = info->done;
  s.ring = info->ring;
  s.pending = 0;
  return (u32)i;
}

void CIspHwResourceServiceVuno::UnRegisterOneUser(u32 slot) {
  Lock l(lock);
  if (!Valid(slot)) return;
  slots[slot].inUse = 0;
  indexes->Return(slot);
}

void CIspHwResourceServiceVuno::SourceGo(u32 slot, u32 source, u32 bank) {
  {
    Lock l(lock);
    if (!Valid(slot)) return;
    if (source >= 14 && source < 37) owner[source - 14] = slot;
  }
  if (CConfigDrv* drv = CConfigDrv::Instance(nullptr)) drv->SourceGo(source, bank, 255);
}

void CIspHwResourceServiceVuno::DataDestinationConfig(u32 slot, u32 source, u32 destination, u32 bank) {
  {
    Lock l(lock);
    if (!Valid(slot)) return;
    if (source >= 14 && source < 37) owner[source - 14] = slot;
  }
  if (CConfigDrv* drv = CConfigDrv::Instance(nullptr)) drv->DataDestinationConfig(source, destination, bank);
}

// One attempt under the service lock and the state lock: 1 granted, 0
// refused, -1 marked waiting (the caller blocks on the slot's semaphore).
int CIspHwResourceServiceVuno::Attempt(u8 const* sections, u32 count, u8* banks, u32 stateIndex, u32 slot, bool wait,
                                       bool notify, bool retry) {
  Lock l(lock);
  busy++;
  if (!Valid(slot) || stateIndex > 1 || (count && sections == nullptr)) {
    busy--;
    return 0;
  }
  sSlot& me = slots[slot];
  if (!retry && me.waiting) {
    busy--;
    return 0;
  }
  CIspHWState* st = states[stateIndex];
  int result = 0;
  {
    Lock sl(st->lock);
    if (count == 0) {
      result = 1;
    } else if (banks != nullptr) {
      for (u32 b = 0; b < st->bankCount && result == 0; ++b) {
        bool free = true;
        for (u32 i = 0; i < count && free; ++i)
          free = sections[i] < st->sectionCount && !st->BankState(sections[i], b).inUse;
        if (!free) continue;
        for (u32 i = 0; i < count; ++i) {
          banks[i] = (u8)b;
          if (st->Power(sections[i]).inUse) st->PowerOnSection(sections[i]);
          st->BankState(sections[i], b) = {1, slot};
        }
        result = 1;
      }
    } else {
      bool free = true;
      for (u32 i = 0; i < count && free; ++i)
        free = sections[i] < st->sectionCount && !st->SectionState(sections[i]).inUse;
      if (free) {
        for (u32 i = 0; i < count; ++i) st->SectionState(sections[i]) = {1, slot};
        result = 1;
      }
    }
  }
  if (result == 1) {
    me.waiting = 0;
  } else if (wait) {
    me.waiting = 1;
    result = -1;
  } else if (notify) {
    me.notify = 1;
  }
  busy--;
  return result;
}

bool CIspHwResourceServiceVuno::AcquireBankSections(u8 const* sections, u32 count, u8* banks, u32 stateIndex, u32 slot,
                                                    bool wait, bool notify) {
  if (banks == nullptr && count != 0) return false;
  for (bool retry = false;; retry = true) {
    int r = Attempt(sections, count, banks, stateIndex, slot, wait, notify, retry);
    if (r >= 0) return r == 1;
    KS_wait(slots[slot].wait);
  }
}

bool CIspHwResourceServiceVuno::ClaimSectionsInBank(u8 const* sections, u32 count, u32 stateIndex, u32 slot, bool wait,
                                                    bool notify) {
  if (slot >= kSlots) return false;
  for (bool retry = false;; retry = true) {
    int r = Attempt(sections, count, nullptr, stateIndex, slot, wait, notify, retry);
    if (r >= 0) return r == 1;
    KS_wait(slots[slot].wait);
    {
      Lock l(lock);
      slots[slot].waiting = 0;
    }
  }
}

// Every waiter is woken; their retries decide who wins.
void CIspHwResourceServiceVuno::Wake() {
  for (u32 i = 0; i < kSlots; ++i) {
    sSlot& s = slots[i];
    if (!s.inUse) continue;
    if (s.waiting) {
      s.waiting = 0;
      if (s.wait) KS_signal(s.wait);
    }
    if (s.notify && s.release) {
      s.notify = 0;
      KS_signal(s.release);
    }
  }
}

void CIspHwResourceServiceVuno::ReleaseBankSections(u8 const* sections, u32 count, u8 const* banks, u32 stateIndex,
                                                    u32 slot) {
  Lock l(lock);
  if (!Valid(slot) || stateIndex > 1 || (count && (sections == nullptr || banks == nullptr))) return;
  CIspHWState* st = states[stateIndex];
  {
    Lock sl(st->lock);
    for (u32 i = 0; i < count; ++i)
      if (sections[i] < st->sectionCount && banks[i] < st->bankCount)
        st->BankState(sections[i], banks[i]) = {0, CIspHWState::kFree};
  }
  Wake();
}

void CIspHwResourceServiceVuno::ReleaseSectionsInBank(u8 const* sections, u32 count, u32 stateIndex, u32 slot) {
  Lock l(lock);
  if (!Valid(slot) || stateIndex > 1 || (count && sections == nullptr)) return;
  CIspHWState* st = states[stateIndex];
  {
    Lock sl(st->lock);
    for (u32 i = 0; i < count; ++i)
      if (sections[i] < st->sectionCount) st->SectionState(sections[i]) = {0, CIspHWState::kFree};
  }
  Wake();
}

u32 const* CIspHwResourceServiceVuno::PowerOffOneDomain(u32 domain, u32* count) {
  Lock l(lock);
  Lock sl(states[0]->lock);
  return states[0]->PowerOffOneDomain(domain, count);
}

// Interrupt context: the node goes into the ring; when the ring has no room
// the bits are held and taken by the task with the ring's nodes, so that no
// completion is lost.
int CIspHwResourceServiceVuno::SourceDoneISR2(void* context, u32 status, u32 source) {
  auto* self = static_cast<CIspHwResourceServiceVuno*>(context);
  sInterruptBufferNode n{source, status, 0, 0, 0};
  if (!self->doneRing->Push(n)) self->held = self->held | status;
  if (self->signal) KS_ISRsignal(self->signal);
  return 1;
}

void CIspHwResourceServiceVuno::Deliver(u32 slot, u32 bit, u64 extra) {
  sSlot& s = slots[slot];
  sInterruptBufferNode n{kIspIrqSourceDone, bit, extra, 0, 0};
  if (s.ring->Push(n)) {
    delivered++;
    KS_signal(s.done);
  } else {
    s.pending |= bit;  // the user's ring is full: kept until it has room
  }
}

int CIspHwResourceServiceVuno::SignalProcessor(long semaphore) {
  if (semaphore != signal) return 0;
  for (;;) {
    sInterruptBufferNode n{};
    bool got = doneRing->Pop(&n);
    if (!got) {
      u32 h = held;
      if (h == 0) break;
      held = held & ~h;
      n = {kIspIrqSourceDone, h, 0, 0, 0};
    }
    for (u32 b = 0; b < kIspProcessingSourceCount; ++b) {
      if (!(n.status & (1u << b))) continue;
      Lock l(lock);
      u32 o = owner[b];
      if (o < kSlots && slots[o].inUse && slots[o].done && slots[o].ring)
        Deliver(o, 1u << b, n.extra);
      else
        dropped++;
      owner[b] = kNone;
    }
  }
  // Bits kept for full user rings go again.
  for (u32 i = 0; i < kSlots; ++i) {
    Lock l(lock);
    sSlot& s = slots[i];
    if (!s.inUse || s.pending == 0 || s.ring == nullptr) continue;
    for (u32 b = 0; b < 32; ++b) {
      if (!(s.pending & (1u << b))) continue;
      sInterruptBufferNode n{kIspIrqSourceDone, 1u << b, 0, 0, 0};
      if (!s.ring->Push(n)) break;
      s.pending &= ~(1u << b);
      delivered++;
      KS_signal(s.done);
    }
  }
  return 0;
}
