/*
 * Keeps an operation's list of PIO packets, pushes it into a register bank and reads result tables
 * back. A subclass first obtains memory through TakeMemory, then appends register blocks with
 * Write, which records a full list in the overflow flag. WriteRegisterFromPIO later sends the
 * whole list, switching its packets to bank 1 for the push when asked. BindPatchList checks a
 * patch list held in host memory before a DMA is given its entries.
 */
#include "IspEngine/Vuno/CIspOperationVuno.h"

#include <board/board.h>
#include <string.h>

#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"

#include "drivers/PIODMA/CPIODMAVuno.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"

namespace {
constexpr u64 kLiveBank0 = 0x212000000ull;
constexpr u32 kTagOper = 0x4F504552;  // 'OPER'
}  // namespace

CIspOperationVuno::CIspOperationVuno(char const* name, CObject* parent)
    : CIspHWRegConfigVuno(name, parent, 0, 0, true),
      source(kNoSource),
      destinationCount(0),
      sectionCount(0),
      pio(nullptr),
      pioCapacity(0),
      pioUsed(0),
      patch(nullptr),
      patchCapacity(0),
      patchUsed(0),
      supplied(false),
      handle(0),
      overflow(false) {
  memset(destinations, 0, sizeof(destinations));
  memset(sectionList, 0, sizeof(sectionList));
}

CIspOperationVuno::~CIspOperationVuno() { FreeMemory(); }

int CIspOperationVuno::Info() const {
  CIspHWRegConfigVuno::Info();
  CLogger::Print("  source %u, %u destinations, %u sections, %u PIO words\n", source, destinationCount, sectionCount,
                 pioUsed);
  return 0;
}

// Replaces any earlier memory and empties the lists. The size of a supplied block is not known
// here, so the caller must provide patchAt bytes plus the patch words, and pioWords must end at or
// before patchAt or the two lists would overlap.
bool CIspOperationVuno::TakeMemory(void* block, u32 pioWords, u32 patchWords, u32 patchAt) {
  FreeMemory();
  if (block != nullptr) {
    pio = static_cast<u32*>(block);
    patch = reinterpret_cast<u32*>(static_cast<u8*>(block) + patchAt);
    supplied = true;
  } else {
    u32 bytes = patchAt + patchWords * 4;
    void* m = CSharedMemory::Malloc(bytes, kTagOper, 0, &handle, 0, "operation", 1);
    if (m == nullptr) {
      LUMO_ERR("%s: no shared memory for its %u-word PIO list\n", Name(), pioWords);
      return false;
    }
    pio = static_cast<u32*>(m);
    patch = reinterpret_cast<u32*>(static_cast<u8*>(m) + patchAt);
    supplied = false;
  }
  pioCapacity = pioWords;
  patchCapacity = patchWords;
  ResetLists();
  return true;
}

void CIspOperationVuno::FreeMemory() {
  // A supplied block belongs to its creator and is only forgotten here.
  if (pio != nullptr && !supplied) CSharedMemory::Free(pio, handle);
  pio = nullptr;
  patch = nullptr;
  pioCapacity = patchCapacity = 0;
  pioUsed = patchUsed = 0;
  supplied = false;
}

void CIspOperationVuno::ResetLists() {
  pioUsed = 0;
  patchUsed = 0;
  overflow = false;
  destinationCount = 0;
  sectionCount = 0;
  source = kNoSource;
}

void CIspOperationVuno::AddDestination(u32 d) {
  // Entries past the limit are dropped without a log, and the count stays at the limit.
  if (destinationCount < kMaxDestinations) destinations[destinationCount++] = d;
}

void CIspOperationVuno::AddSection(u32 s) {
  if (sectionCount < kMaxSections) sectionList[sectionCount++] = s;
}

u32 CIspOperationVuno::GenPIOOneWrite(u32* destination, u32 room, u32 const* words, u32 count, u32 address) {
  if (count == 0) return 0;
  // Accepts a full register address or a bare offset: 0x12018068 and 0x18068 both become
  // 0x212018068. The mask keeps the target within one bank's 0x100000 bytes.
  u32 offset = address >= kRegisterBase ? address - kRegisterBase : address;
  int n = CPIODMA::GenPIOOneWrite(destination, room, words, count, kLiveBank0 + (offset & 0xFFFFFu));
  if (n < 0) {
    LUMO_ERROR(10, "PIO list: no room for %u words at 0x%x (%u left)\n", count, offset, room);
    return 0;
  }
  return (u32)n;
}

bool CIspOperationVuno::Write(u32 offset, u32 const* words, u32 count) {
  if (pio == nullptr) return false;
  u32 n = GenPIOOneWrite(pio + pioUsed, pioCapacity - pioUsed, words, count, kRegisterBase + offset);
  if (count != 0 && n == 0) {
    // The flag stays set until ResetLists, so a builder can issue its writes in a row and test it
    // once at the end.
    overflow = true;
    return false;
  }
  pioUsed += n;
  return true;
}

void CIspOperationVuno::SetListBank(u32 bank) {
  for (u32 at = 0; at < pioUsed;) {
    auto* h = reinterpret_cast<PIODMA_PacketHeader_u*>(pio + at);
    CPIODMA::PacketPIOUpdateBank(bank, h);
    // A packet is one header word plus its data, and its count field is the data words less one: a
    // 24-word write has count 23 and spans 25 words. A wrong step would treat data as a header.
    at += h->bits.count + 2;
  }
}

int CIspOperationVuno::WriteRegisterFromPIO(u32 bank) {
  if (pio == nullptr || pioUsed == 0) return 0;
  // Any non-zero bank means bank 1. The packets are switched back even after a failed push, since
  // the list is kept as a bank-0 list between runs.
  if (bank) SetListBank(1);
  int r = PioWrite(pio, pioUsed, true);
  if (bank) SetListBank(0);
  return r;
}

int CIspOperationVuno::ReadTableRegisterFromPIO(u32 bank, u32 table, u32 start, u32 count, u32* destination) {
  if (table >= kIspTableCount || destination == nullptr || bank > 1) {
    LUMO_ERR("%s: result table %u of bank %u cannot be read\n", Name(), table, bank);
    return -1;
  }
  if (count == 0) return 0;
  sIspTable const& m = gIspTables[table];
  u64 access = kLiveBank0 + (u64)bank * 0x100000 + m.access;
  // Selects the start entry; the data register 4 bytes further on then delivers the words. The
  // first is read directly so that each packet read below has a word of the destination in front
  // of it.
  lumoRegWrite32(access, 0x10000u | (start & 0xFFFFu));
  destination[0] = lumoRegRead32(access + 4);
  for (u32 done = 1; done < count;) {
    u32 n = count - done < CPIODMA::kMaxWords ? count - done : CPIODMA::kMaxWords;
    u32 header = CPIODMA::GeneratebackPIO(0, n, m.access + 4 + bank * 0x100000, false, 0, nullptr);
    // The packet read starts one word early, on a result already stored. That word is saved and
    // put back before the status is tested, so earlier results survive a failed read as well.
    u32* at = destination + done - 1;
    u32 saved = *at;
    int r = PioRead(&header, 1, at, n);
    *at = saved;
    if (r != 0) return -1;
    done += n;
  }
  return 0;
}

int CIspOperationVuno::BindPatchList(CISPLogicalDMAManagerVuno* m, u32 id, _sBufferInfo const* list, u32 maxEntries) {
  CISPLogicalDMAVuno* d = m != nullptr ? m->GetDma(id) : nullptr;
  if (d == nullptr) return -1;
  if (list == nullptr) {
    d->SetupPatchDma(false, 0, 0, 0, nullptr, 0);
    return 0;
  }
  u64 const at = list->address;
  // A zero stride or height gives 0, which means the buffer size is unknown and only the shared
  // window limits the list.
  u64 const room = (u64)list->stride * list->height;
  auto refuse = [&](char const* why) {
    LUMO_ERR("%s: patch list at %#llx %s: not run\n", Name(), (unsigned long long)at, why);
    d->SetupPatchDma(false, 0, 0, 0, nullptr, 0);
    d->Enable(false);
    return -1;
  };
  // The three head words must be known to be readable before the count is taken from them.
  if ((at & 3) != 0 || !board_in_shared_window(at, 12)) return refuse("is not a shared word");
  u32 const* head = reinterpret_cast<u32 const*>(static_cast<uintptr_t>(at));
  u32 const n = head[0];
  if (n == 0) return refuse("is empty");
  if (n > maxEntries) return refuse("holds more entries than the patch table");
  // Computed in 64 bits so a large count cannot wrap: 10 entries need 12 + 40 = 52 bytes.
  u64 const bytes = 12 + 4 * (u64)n;
  if (!board_in_shared_window(at, bytes) || (room != 0 && bytes > room)) return refuse("lies beyond its buffer");
  d->SetupPatchDma(true, head[1], head[2], n, head + 3, 4 * n);
  return 0;
}
