#include "lumo/CChannelManager.h"

#include "lumo/CGPIOManager.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CTimerManager.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

namespace {
void CopyName(char* dst, char const* src, int size) {
  int i = 0;
  for (; src != nullptr && src[i] != '\0' && i < size - 1; ++i) dst[i] = src[i];
  for (; i < size; ++i) dst[i] = '\0';
}
SEMA TakeSema() { return CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0; }
void GiveSema(SEMA s) {
  if (s != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(s);
}
}  // namespace

CChannelManager::CChannelManager(char const* name, CObject* parent, int channels)
    : CObject(name, parent),
      entries(nullptr),
      task(0),
      dieRequest(0),
      go(0),
      doorBell(nullptr),
      doorBellArgument(nullptr),
      channelCount(channels > 0 ? channels : 0),
      signalSema(0),
      interruptLine(0xFFFFFFFFu),
      cadenceSema(0),
      cadenceTimer(nullptr),
      cadence(0),
      isrHandle(0),
      signalTaken(false) {
  if (channelCount > 0) entries = static_cast<sChannelEntry*>(_lumoCalloc((size_t)channelCount, sizeof(sChannelEntry)));
  if (entries == nullptr) channelCount = 0;
  dieRequest = TakeSema();
  signalSema = TakeSema();
  cadenceSema = TakeSema();
  signalTaken = CSignalPool::instance != nullptr && CSignalPool::instance->Acquire() != 0;
}

CChannelManager::~CChannelManager() {
  if (task != 0) {
    u64 const serial = CTaskPool::instance != nullptr ? CTaskPool::instance->SerialGet(task) : 0;
    KS_signal(dieRequest);
    while (CTaskPool::instance != nullptr && CTaskPool::instance->IsAlive(task, serial)) KS_delay(0, 1);
  }
  if (signalTaken) CSignalPool::instance->Return();
  GiveSema(signalSema);
  GiveSema(dieRequest);
  GiveSema(cadenceSema);
  for (int i = 0; i < channelCount; ++i) IOProcessorChannelDelete(entries[i].endpoint);
  _lumoFree(entries);
}

sIOProcessorChannel* CChannelManager::Init(int index, char const* channelName, u32 type, void* ring, int slots) {
  if (index < 0 || index >= channelCount) return nullptr;
  sChannelEntry& e = entries[index];
  CopyName(e.name, channelName, sizeof e.name);
  e.type = type;
  e.slots = slots > 0 ? (u64)slots : 0;
  e.registered = 0;
  e.endpoint = IOProcessorChannelCreate(IOProcessorChannelFlags(type), ring, slots, doorBell, doorBellArgument);
  return e.endpoint;
}

u64 CChannelManager::Size(int index) const { return index >= 0 && index < channelCount ? entries[index].slots : 0; }

CChannelManager::sChannelEntry const* CChannelManager::Entry(int index) const {
  return index >= 0 && index < channelCount ? &entries[index] : nullptr;
}

void CChannelManager::Spawn(int priority, u32 line) {
  interruptLine = line;
  go = TakeSema();
  if (CTaskPool::instance == nullptr) return;
  task = CTaskPool::instance->Spawn(name, priority, 384, &CChannelManager::Task, this, true);
  if (task == 0) return;
  KS_wait(dieRequest);
  KS_signal(go);
}

void CChannelManager::Start() {
  if (interruptLine != 0xFFFFFFFFu && CISRManager::instance != nullptr)
    CISRManager::instance->Unmask((int)interruptLine);
}

void CChannelManager::Stop() {
  if (interruptLine != 0xFFFFFFFFu && CISRManager::instance != nullptr) CISRManager::instance->Mask((int)interruptLine);
}

sIOProcessorChannel* CChannelManager::RegisterByIndex(int index, lumoChannelCallback callback, void* argument) {
  if (index < 0 || index >= channelCount) return nullptr;
  sChannelEntry& e = entries[index];
  if (e.endpoint == nullptr || e.registered) return nullptr;
  e.callback = callback;
  e.argument = argument;
  e.registered = 1;
  if (callback != nullptr && IOProcessorChannelMessageAvailable(e.endpoint)) callback(argument);
  return e.endpoint;
}

void CChannelManager::Unregister(sIOProcessorChannel* endpoint) {
  for (int i = 0; i < channelCount; ++i) {
    if (endpoint != nullptr && entries[i].endpoint == endpoint) {
      entries[i].registered = 0;
      entries[i].callback = nullptr;
      entries[i].argument = nullptr;
      return;
    }
  }
}

void CChannelManager::DoorBellSet(lumoDoorBellFn function, void* argument) {
  doorBell = function;
  doorBellArgument = argument;
}

void CChannelManager::DoorBellCadenceSet(u32 microseconds) {
  if (microseconds == cadence) return;
  if (cadenceTimer != nullptr) {
    cadenceTimer->Stop();
  } else {
    cadenceTimer = CEnvironment::instance != nullptr ? CEnvironment::instance->GPTimerGet(0) : nullptr;
  }
  cadence = microseconds;
  if (cadence == 0) {
    cadenceTimer = nullptr;
    // Whatever was counted while the cadence ran goes out now.
    DoorBellCoalesce();
    return;
  }
  // Without a timer nothing would ever ring the counted doorbells: keep ringing at once.
  // The timer's period is a u32 of nanoseconds: a longer cadence would wrap to a
  // few nanoseconds, so it is refused the same way.
  if (cadenceTimer == nullptr || cadence > 0xFFFFFFFFu / 1000u ||
      cadenceTimer->Start(cadence * 1000u, -1, &CChannelManager::TimerISRCallBack, this) != 0) {
    LUMO_ERR("%s: no timer for a doorbell cadence of %u us\n", name, cadence);
    cadence = 0;
    cadenceTimer = nullptr;
    DoorBellCoalesce();
  }
}

int CChannelManager::Signal(void* manager) {
  CChannelManager* self = static_cast<CChannelManager*>(manager);
  self->SignalManage();
  KS_ISRsignal(self->signalSema);
  return 1;
}

void CChannelManager::TimerISRCallBack(u64, void* manager) {
  KS_ISRsignal(static_cast<CChannelManager*>(manager)->cadenceSema);
}

void CChannelManager::Task() {
  CChannelManager* self = static_cast<CChannelManager*>(KS_inqtask_arg(0));
  if (self->interruptLine != 0xFFFFFFFFu && CISRManager::instance != nullptr)
    self->isrHandle = CISRManager::instance->Register((int)self->interruptLine, &CChannelManager::Signal, self);
  KS_signal(self->dieRequest);
  KS_wait(self->go);
  SEMA list[4] = {self->signalSema, self->dieRequest, self->cadenceSema, 0};
  for (;;) {
    SEMA s = KS_waitm(list);
    if (s == self->dieRequest) break;
    if (s == self->cadenceSema) {
      if (self->doorBell != nullptr) self->DoorBellCoalesce();
      continue;
    }
    for (int i = 0; i < self->channelCount; ++i) {
      sChannelEntry& e = self->entries[i];
      if (e.endpoint != nullptr && e.callback != nullptr && IOProcessorChannelMessageAvailable(e.endpoint))
        e.callback(e.argument);
    }
  }
  if (self->cadence != 0 && self->cadenceTimer != nullptr) self->cadenceTimer->Stop();
  GiveSema(self->go);
  self->go = 0;
  if (self->isrHandle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(self->isrHandle);
  if (CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(0);
}

int CChannelManager::Info() const {
  CObject::Info();
  lumoPrintFn p = infoOutputter;
  p("  Max channels = %d\n", channelCount);
  p("  Thread priority = %d\n", task != 0 ? (int)KS_inqpriority(task) : 0);
  p("  Signal semaphore = %#x\n", (unsigned)signalSema);
  p("  Die request semaphore = %#x\n", (unsigned)dieRequest);
  p("  Doorbell cadence = %d us\n", (int)cadence);
  for (int i = 0; i < channelCount; ++i) {
    sChannelEntry const& e = entries[i];
    u32 sent = 0, received = 0, in = 0, out = 0;
    IOProcessorChannelStats(e.endpoint, &sent, &received, &in, &out);
    p("  [%04x]: %s %s\n", i, e.name, e.type == kChannelUnidirectional ? "[UNIDIRECTIONAL]" : "");
    p("    IOP ch = %p, slots = %d\n", (void*)e.endpoint, (int)e.slots);
    p("    tx = %ld [out = %d]\n", (long)sent, (int)out);
    p("    rx = %ld [in = %d]\n", (long)received, (int)in);
  }
  return 0;
}

// ---- the firmware's channel manager ----

CRealChannel::CRealChannel(char const* name, CObject* parent, int priority, bool hostSide, int index,
                           chDescriptor const* channels, int count)
    : CChannelManager(name, parent, count), pending(0), lock(0), doorBellBit((u32)index) {
  if (CResourcePool::instance != nullptr) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock != 0) KS_defres(lock, 1);
  }
  DoorBellSet(&CRealChannel::DoorBellRingThrottled, this);
  for (int i = 0; i < count; ++i) Init(i, channels[i].name, channels[i].type, channels[i].ring, channels[i].slots);
  Spawn(priority, (u32)(hostSide ? index - 1 : index + 4));
  Start();
}

CRealChannel::~CRealChannel() {
  Stop();
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
}

void CRealChannel::DoorBellRing(void* manager) {
  if (CIPIManager::instance != nullptr) CIPIManager::instance->Set(static_cast<CRealChannel*>(manager)->doorBellBit);
}

void CRealChannel::DoorBellRingThrottled(void* manager) {
  CRealChannel* self = static_cast<CRealChannel*>(manager);
  if (self->lock != 0) KS_lock(self->lock);
  self->pending += 1;
  if (self->cadence == 0) {
    self->pending = 0;
    DoorBellRing(self);
  }
  if (self->lock != 0) KS_unlock(self->lock);
}

void CRealChannel::DoorBellCoalesce() {
  if (lock != 0) KS_lock(lock);
  if (pending != 0) {
    pending = 0;
    DoorBellRing(this);
  }
  if (lock != 0) KS_unlock(lock);
}

void CRealChannel::SignalManage() {
  if (CIPIManager::instance != nullptr) CIPIManager::instance->Clear(doorBellBit);
}
