#include "drivers/PIODMA/CPIODMAVuno.h"

#include "IspEngine/IspRegMap.h"
#include "lumo/CBundle.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoException.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CPIODMA* CPIODMA::pInstance = nullptr;

namespace {
constexpr u64 kStatus = 0x04, kEnable = 0x08, kSlots = 0x0C, kWindow0 = 0x20, kReadBackLow = 0x30, kReadBackHigh = 0x34,
              kListLow = 0x38, kListHigh = 0x3C, kCommand = 0x40;
constexpr u32 kGo = 1, kReadBack = 2, kInterrupt = 0x10;
constexpr u64 kIspBus = 0x212000000ull;
}  // namespace

u32 CPIODMA::PhysicalAddress(void const* address) {
  return (u32)(bsp_physical_base_get() + ((uintptr_t)address & 0x7FFFFFFFu));
}

CPIODMA::CPIODMA(char const* name, CObject* parent, u64 registers)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>((uintptr_t)registers)),
      base(registers),
      handle(0),
      readIndex(0),
      writeIndex(0),
      lastCounter(0),
      lastStatus(0),
      previousMarked(false),
      submitted(0),
      completed(0) {
  lock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  if (lock) KS_defres(lock, 1);
  sema = CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
  for (auto& e : queue) e = {nullptr, nullptr, false};
  Init(false);
  pInstance = this;
}

CPIODMA::~CPIODMA() {
  if (handle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(handle);
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  if (sema && CSemaphorePool::instance) CSemaphorePool::instance->Return(sema);
  if (pInstance == this) pInstance = nullptr;
}

void CPIODMA::Init(bool reinit) {
  lastCounter = (lumoRegRead32(base + kSlots) >> 16) & 63;
  if (reinit && handle != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(handle);
  handle = 0;
  if (CISRManager::instance != nullptr) {
    handle = CISRManager::instance->Register(kIspIrqPio, &CPIODMA::isrHandler, this);
    CISRManager::instance->Unmask(kIspIrqPio);
  }
  lumoRegWrite32(base + kEnable, 0x1F);
  lumoRegWrite32(base + kWindow0, 0x21200000u);
  lumoRegWrite32(base + kWindow0 + 4, 0x21210000u);
  lumoRegWrite32(base + kWindow0 + 8, 0x21220000u);
  lumoRegWrite32(base + kWindow0 + 12, 0x21100000u);
}

u32 CPIODMA::GeneratebackPIO(u32, u32 count, u32 offset, bool increment, u32 flag, PIODMA_PacketHeader_u* out) {
  u32 bank = 0;
  if (offset >= 0x100000 && offset < 0x200000) {
    bank = 1;
    offset -= 0x100000;
  }
  u32 h = (increment ? 1u : 0u) | (flag & 1u) << 1 | (offset & 0x3FFFCu) | ((count - 1) & 0xFFFu) << 18 | bank << 30;
  if (out != nullptr) out->word = h;
  return h;
}

void CPIODMA::PacketPIOUpdateBank(u32 bank, PIODMA_PacketHeader_u* header) {
  header->word = (header->word & ~(3u << 30)) | (bank != 0 ? 1u << 30 : 0u);
}

int CPIODMA::Submit(void const* list, u32 words, void* destination, u32 destinationWords, void* context,
                    PIOCallback callback, bool clean, bool invalidate, bool readBack) {
  if (words == 0 || list == nullptr) return -1;
  if (lock) KS_lockw(lock);
  u32 free = lumoRegRead32(base + kSlots) & 0x3F;
  if (free == 0) {
    if (lock) KS_unlock(lock);
    return -1;
  }
  if (clean) WriteBackDataCacheRange(list, words * 4ull);
  if (readBack && invalidate) WriteBackInvalidateDataCacheRange(destination, (destinationWords + 1) * 4ull);
  // Every transfer takes a queue entry, so that the completion counter and
  // the queue stay in step; only those with a callback or a waiter ask for
  // the interrupt.
  bool mark = free == 2 && !previousMarked;
  bool wantInterrupt = callback != nullptr || mark;
  queue[writeIndex] = {callback, context, mark};
  writeIndex = (writeIndex + 1) % kQueueDepth;
  if (readBack) {
    lumoRegWrite32(base + kReadBackLow, PhysicalAddress(destination));
    lumoRegWrite32(base + kReadBackHigh, 0);
  }
  lumoRegWrite32(base + kListLow, PhysicalAddress(list));
  lumoRegWrite32(base + kListHigh, 0);
  lumoRegWrite32(base + kCommand,
                 (words & 0x3FFFFFu) << 8 | (wantInterrupt ? kInterrupt : 0) | (readBack ? kReadBack : 0) | kGo);
  submitted++;
  if (previousMarked && sema) KS_wait(sema);
  previousMarked = mark;
  if (lock) KS_unlock(lock);
  return 0;
}

int CPIODMA::UpdatePIO(void const* list, u32 words, void* context, PIOCallback callback, bool clean) {
  return Submit(list, words, nullptr, 0, context, callback, clean, false, false);
}

int CPIODMA::ReadbackPIO(void const* list, u32 words, void* destination, u32 destinationWords, void* context,
                         PIOCallback callback, bool clean, bool invalidate) {
  if (destination == nullptr) return -1;
  return Submit(list, words, destination, destinationWords, context, callback, clean, invalidate, true);
}

int CPIODMA::isrHandler(void* driver) {
  static_cast<CPIODMA*>(driver)->Service();
  return 1;
}

void CPIODMA::Service() {
  lastStatus = lumoRegRead32(base + kStatus);
  lumoRegWrite32(base + kStatus, lastStatus);
  u32 counter = (lumoRegRead32(base + kSlots) >> 16) & 63;
  u32 done = (counter - lastCounter) & 63;
  for (u32 i = 0; i < done && readIndex != writeIndex; ++i) {
    sEntry e = queue[readIndex];
    readIndex = (readIndex + 1) % kQueueDepth;
    completed++;
    if (e.callback != nullptr) e.callback(e.context);
    if (e.signal && sema) KS_ISRsignal(sema);
  }
  lastCounter = counter;
}

int CPIODMA::GenPIOOneWrite(u32* destination, u32 roomWords, u32 const* source, u32 count, u64 ispAddress) {
  if (count == 0) return 0;
  u32 packets = (count + kMaxWords - 1) / kMaxWords;
  if (destination == nullptr || source == nullptr || roomWords < count + packets) return -1;
  u32 offset = (u32)(ispAddress >= kIspBus ? ispAddress - kIspBus : ispAddress);
  u32 at = 0;
  for (u32 done = 0; done < count;) {
    u32 n = count - done < kMaxWords ? count - done : kMaxWords;
    destination[at++] = GeneratebackPIO(0, n, offset + 4 * done, true, 0, nullptr);
    for (u32 i = 0; i < n; ++i) destination[at++] = source[done + i];
    done += n;
  }
  return (int)at;
}

int CPIODMA::GenPIOOneCompOfTableWrite(u32* destination, u32 roomWords, void const* source, u32 elementSize, u32 count,
                                       u32 component, u32 table, u32* packets) {
  if (table >= kIspTableCount || elementSize > 2) return -1;
  sIspTable const& t = gIspTables[table];
  u32 chunks = (count + kMaxWords - 1) / kMaxWords;
  if (destination == nullptr || (count != 0 && source == nullptr) || roomWords < count + chunks + 2) return -1;
  u32 at = 0;
  destination[at++] = GeneratebackPIO(0, 1, t.access, false, 0, nullptr);
  destination[at++] = 0x10000u + (t.components > 1 ? component << 24 : 0u);
  u32 done = 0;
  while (done < count) {
    u32 n = count - done < kMaxWords ? count - done : kMaxWords;
    destination[at++] = GeneratebackPIO(0, n, t.access + 4, false, 0, nullptr);
    for (u32 i = 0; i < n; ++i, ++done) {
      u32 v = elementSize == 0   ? static_cast<u8 const*>(source)[done]
              : elementSize == 1 ? static_cast<u16 const*>(source)[done]
                                 : static_cast<u32 const*>(source)[done];
      destination[at++] = v;
    }
    if (packets) (*packets)++;
  }
  if (packets) (*packets)++;
  return (int)at;
}

u32 CPIODMA::GenPIOTableWriteMaximumSize(u32 table) {
  if (table >= kIspTableCount) return 0;
  sIspTable const& t = gIspTables[table];
  return t.components * (t.entries + (t.entries + kMaxWords - 1) / kMaxWords + 2) * 4;
}

// ---- register actions ----

CISPRegAction::CISPRegAction(char const* name, CObject* parent, u32 actionCapacity, u32 w, u32* pioBuffer, u32 pioBytes,
                             u32 f)
    : CObject(name, parent),
      capacity(actionCapacity),
      actionCount(0),
      word(w),
      pio(pioBuffer),
      pioCapacity(pioBytes / 4),
      pioUsed(0),
      pioPackets(0),
      flag(f) {
  actions = static_cast<sAction*>(_lumoCalloc(actionCapacity ? actionCapacity : 1, sizeof(sAction)));
  if (actions == nullptr) capacity = 0;
}

CISPRegAction::~CISPRegAction() { _lumoFree(actions); }

int CISPRegAction::DumpAction(CBundle* bundle, u32 directory) const {
  if (bundle == nullptr) return -1;
  u32 const n = actionCount < capacity ? actionCount : capacity;
  u32 const bytes = n * (u32)sizeof(sAction);
  u32 f = bundle->CreateFile("Action", 6, bytes, directory, 0);
  if (f == CBundle::kFree) {
    LUMO_ERR("register action %s: no room in the bundle for its %u actions\n", Name(), n);
    return -1;
  }
  return bytes ? bundle->WriteFile(f, bytes, actions, 0, false) : 0;
}

int CISPRegAction::AddContentsUisngPio(u32 offset, u32 const* words, u32 count) {
  if (pio == nullptr) return -1;
  int n = CPIODMA::GenPIOOneWrite(pio + pioUsed, pioCapacity - pioUsed, words, count, kIspBus + offset);
  if (n < 0) return -1;
  pioUsed += (u32)n;
  pioPackets += (count + CPIODMA::kMaxWords - 1) / CPIODMA::kMaxWords;
  return n;
}

int CISPRegAction::AddPioPacketForATable(u32 const* words, u32 count, u32 component, u32 table) {
  if (pio == nullptr) return -1;
  u32 packets = 0;
  int n = CPIODMA::GenPIOOneCompOfTableWrite(pio + pioUsed, pioCapacity - pioUsed, words, 2, count, component, table,
                                             &packets);
  if (n < 0) return -1;
  pioUsed += (u32)n;
  pioPackets += packets;
  return n;
}

int CISPRegAction::AddAction(u32 offset, u32 value) {
  sAction a{offset, value};
  return AddActions(&a, 1);
}

int CISPRegAction::AddActions(sAction const* list, u32 count) {
  if (actionCount + count > capacity) return -1;
  for (u32 i = 0; i < count; ++i) actions[actionCount++] = list[i];
  return 0;
}
