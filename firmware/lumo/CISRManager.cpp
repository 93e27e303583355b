// The interrupt manager and the IRQ entry.
#include "lumo/CISRManager.h"

#include <string.h>

#include "board/board.h"
#include "lumo/CLogger.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "rtxcapi.h"

CISRManager* CISRManager::instance = nullptr;
u32 CISRManager::irq_flag = 0;
extern "C" {
u64 timercounts[4] = {};
}

namespace {

// Interrupt controller registers (offsets from its base).
[[maybe_unused]] constexpr u64 kBringUp = 0x040;
constexpr u64 kSetUpClear = 0x808;
constexpr u64 kSetUpOr = 0x80C;
constexpr u64 kEvent = 0x81C;
constexpr u64 kMaskSet = 0xA00;
constexpr u64 kMaskClear = 0xA80;
constexpr u64 kTimerMask[2] = {0xC10, 0xC14};
constexpr u64 kTimerUnmask[2] = {0xC18, 0xC1C};
constexpr u64 kMailboxMask = 0x4100;
constexpr u64 kMailboxUnmask = 0x4104;
constexpr u32 kMailboxAll = 0x1111;

constexpr u64 kExtBase = 0x212298000ull;
constexpr u64 kExtTrigger = 0x300;
constexpr u64 kExtMask0 = 0x400;
constexpr u64 kExtMask1 = 0x404;

constexpr u64 kIpiBase = 0x2122A8000ull;
constexpr u64 kHostDoorbells = 0x504;
constexpr u64 kStatusWords[4] = {0x014, 0x034, 0x054, 0x074};

constexpr u32 kTypeExternal = 1, kTypeMailbox = 4, kTypeTimer = 7;
constexpr int kControllerLines = 104;
constexpr int kTickLine = 105, kGpLine = 106, kFirstMailboxLine = 107;
constexpr int kExternalInputLine = 12;

// Mailbox line bits of lines 107 .. 110.
constexpr u32 kMailboxBits[4] = {0x10, 0x1, 0x1000, 0x100};

inline u32 Ic(u64 offset) { return lumoRegRead32(CPlatformISRManager::kBase + offset); }
inline void Ic(u64 offset, u32 value) { lumoRegWrite32(CPlatformISRManager::kBase + offset, value); }

}  // namespace

// ---- CISRManagerBase ----

CISRManagerBase::CISRManagerBase(char const* name, CObject* parent, int groupTotal)
    : CObject(name, parent), groups(nullptr), groupCount(0), dropped(0) {
  if (groupTotal > 0) groups = static_cast<sGroup*>(_lumoCalloc(size_t(groupTotal), sizeof(sGroup)));
  if (groups == nullptr) return;
  groupCount = groupTotal;
  for (int g = 0; g < groupCount; ++g) {
    for (int l = 0; l < kLinesPerGroup; ++l) {
      sLine& line = groups[g].lines[l];
      line.freeList = nullptr;
      for (int e = 0; e < kCallbacksPerLine; ++e) {
        sCallback& cb = line.entries[e];
        cb.handle = u32(g) << 16 | u32(l) << 8 | u32(e + 1);
        cb.next = line.freeList;  // entry 5 ends up first
        line.freeList = &cb;
      }
    }
  }
}

CISRManagerBase::~CISRManagerBase() { _lumoFree(groups); }

int CISRManagerBase::PendingInterrupts() { return 0; }
void CISRManagerBase::Mask(int) {}
void CISRManagerBase::Unmask(int) {}
void CISRManagerBase::EndOfInterrupt(int) {}
void CISRManagerBase::SetExtIntMode(int, eExternalInterruptTriggerMode) {}
void CISRManagerBase::ExtIntMask(int) {}
void CISRManagerBase::ExtIntUnmask(int) {}
void CISRManagerBase::ServiceRoutine() {}

CISRManagerBase::sLine* CISRManagerBase::Line(int line) const {
  if (line < 0 || line >= groupCount * kLinesPerGroup) return nullptr;
  return &groups[line / kLinesPerGroup].lines[line % kLinesPerGroup];
}

u32 CISRManagerBase::Register(int lineNumber, lumoISRFunction function, void* argument, bool twoArguments) {
  sLine* line = Line(lineNumber);
  if (line == nullptr || function == nullptr) {
    LUMO_ERR("Register: no interrupt line %d\n", lineNumber);
    return 0;
  }
  int irq = ArmDisableInterrupts();
  sCallback* cb = line->freeList;
  if (cb != nullptr) {
    line->freeList = cb->next;
    if (twoArguments) {
      cb->function = nullptr;
      cb->function2 = reinterpret_cast<lumoISRFunction2>(reinterpret_cast<void*>(function));
    } else {
      cb->function = function;
      cb->function2 = nullptr;
    }
    cb->argument = argument;
    cb->count = 0;
    cb->next = line->active;
    line->active = cb;
    line->registered++;
  }
  if (irq) ArmEnableInterrupts();
  return cb != nullptr ? cb->handle : 0;
}

u32 CISRManagerBase::Register(int line, lumoISRFunction2 function, void* argument) {
  return Register(line, reinterpret_cast<lumoISRFunction>(reinterpret_cast<void*>(function)), argument, true);
}

void CISRManagerBase::Unregister(u32 handle) {
  int group = int(handle >> 16);
  int inGroup = int((handle >> 8) & 0xFF);
  if (group >= groupCount || inGroup >= kLinesPerGroup) return;
  sLine* line = &groups[group].lines[inGroup];
  int irq = ArmDisableInterrupts();
  for (sCallback** link = &line->active; *link != nullptr; link = &(*link)->next) {
    sCallback* cb = *link;
    if (cb->handle != handle) continue;
    *link = cb->next;
    cb->count = 0;
    cb->function = nullptr;
    cb->function2 = nullptr;
    cb->next = line->freeList;
    line->freeList = cb;
    line->registered--;
    break;
  }
  if (irq) ArmEnableInterrupts();
}

void CISRManagerBase::CallLine(int lineNumber) {
  sLine* line = Line(lineNumber);
  for (sCallback* cb = line->active; cb != nullptr;) {
    sCallback* next = cb->next;  // a callback may unregister itself
    int result = cb->function != nullptr ? cb->function(cb->argument) : cb->function2(cb->argument, lineNumber);
    if (result != 0) cb->count++;
    cb = next;
  }
}

u64 CISRManagerBase::LineCount(int line) const {
  sLine* l = Line(line);
  return l ? l->count : 0;
}

u64 CISRManagerBase::GroupCount(int group) const { return group >= 0 && group < groupCount ? groups[group].count : 0; }

u64 CISRManagerBase::CallbackCount(u32 handle) const {
  sLine* l = Line(int(handle >> 16) * kLinesPerGroup + int((handle >> 8) & 0xFF));
  if (!l || (handle & 0xFF) < 1 || (handle & 0xFF) > kCallbacksPerLine) return 0;
  return l->entries[(handle & 0xFF) - 1].count;
}

int CISRManagerBase::PrintStats(lumoPrintFn print) const {
  int n = print("  Interrupts enabled: %s\n", ArmGetInterruptState() ? "YES" : "NO");
  n += print("  IRQs lines = %d\n", groupCount);
  for (int g = 0; g < groupCount; ++g) {
    n += print("  Line %d IRQs = %zu\n", g, size_t(groups[g].count));
    for (int l = 0; l < kLinesPerGroup; ++l) {
      sLine const& line = groups[g].lines[l];
      if (line.count == 0 && line.registered == 0) continue;
      n += print("    [%02d][%02d] count = %zu - registered callbacks = %zu\n", g, l, size_t(line.count),
                 size_t(line.registered));
    }
  }
  if (dropped != 0) n += print("  Dropped events = %zu\n", size_t(dropped));
  return n;
}

int CISRManagerBase::Stats(lumoPrintFn print, char const* prefix, bool delimited) {
  if (print == nullptr) return 0;
  int n = 0;
  if (delimited) n += StringDelimiter(print, prefix);
  n += PrintStats(print);
  if (delimited) n += StringDelimiter(print, nullptr);
  return n;
}

// ---- CISRManager ----

CISRManager::CISRManager(char const* name, CObject* parent, int groupTotal)
    : CISRManagerBase(name, parent, groupTotal) {
  irq_flag = 0;
  instance = this;
}

CISRManager::~CISRManager() {
  if (instance == this) instance = nullptr;
}

int CISRManager::Info() const {
  int n = CObject::Info();
  return n + PrintStats(infoOutputter);
}

// ---- CPlatformISRManager ----

CPlatformISRManager::CPlatformISRManager(char const* name, CObject* parent)
    : CISRManager(name, parent, 4), savedMask{} {
  SetUp();
  board_set_irq_entry(irqc);
}

CPlatformISRManager::~CPlatformISRManager() {
  Ic(kMailboxMask, kMailboxAll);
  for (int g = 0; g < 4; ++g) Ic(kMaskSet + 4 * g, 0xFFFFFFFFu);
}

void CPlatformISRManager::SetUp() {
  Ic(kMailboxMask, kMailboxAll);
  for (int g = 0; g < 4; ++g) Ic(kMaskSet + 4 * g, 0xFFFFFFFFu);
  Ic(kSetUpClear, Ic(kSetUpClear) & ~1u);
  Ic(kSetUpOr, Ic(kSetUpOr) | 0x60000001u);
}

void CPlatformISRManager::Init(bool restore) {
  SetUp();
  if (!restore) return;
  for (int g = 0; g < 4; ++g) Ic(kMaskClear + 4 * g, ~savedMask[g]);
}

void CPlatformISRManager::SaveIntMask() {
  for (int g = 0; g < 4; ++g) savedMask[g] = Ic(kMaskSet + 4 * g);
}

int CPlatformISRManager::Info() const {
  int n = CISRManager::Info();
  return n + infoOutputter("  IRQs base address = %#08x\n", unsigned(kBase));
}

void CPlatformISRManager::Mask(int line) {
  if (line >= 0 && line < kControllerLines) {
    Ic(kMaskSet + 4 * u64(line / 32), 1u << (line % 32));
  } else if (line == kTickLine || line == kGpLine) {
    Ic(kTimerMask[line - kTickLine], 2);
  } else if (line >= kFirstMailboxLine && line < kFirstMailboxLine + 4) {
    Ic(kMailboxMask, kMailboxBits[line - kFirstMailboxLine]);
  }
}

void CPlatformISRManager::Unmask(int line) {
  if (line >= 0 && line < kControllerLines) {
    Ic(kMaskClear + 4 * u64(line / 32), 1u << (line % 32));
  } else if (line == kTickLine || line == kGpLine) {
    Ic(kTimerUnmask[line - kTickLine], 2);
  } else if (line >= kFirstMailboxLine && line < kFirstMailboxLine + 4) {
    Ic(kMailboxUnmask, kMailboxBits[line - kFirstMailboxLine]);
  }
}

void CPlatformISRManager::SetExtIntMode(int line, eExternalInterruptTriggerMode mode) {
  if (line != kExternalInputLine) return;
  static const u32 codes[4] = {2, 0, 3, 1};
  u32 code = unsigned(mode) < 4 ? codes[mode] : 0;
  lumoRegWrite32(kExtBase + kExtTrigger, code);
}

void CPlatformISRManager::ExtIntMask(int) {
  lumoRegWrite32(kExtBase + kExtMask1, 0);
  lumoRegWrite32(kExtBase + kExtMask0, 1);
}

void CPlatformISRManager::ExtIntUnmask(int) {
  lumoRegWrite32(kExtBase + kExtMask0, 1);
  lumoRegWrite32(kExtBase + kExtMask1, 1);
}

void CPlatformISRManager::ServiceRoutine() {
  for (u32 event = Ic(kEvent); event != 0; event = Ic(kEvent)) {
    switch ((event >> 16) & 0x7) {
      case kTypeMailbox: HandleInterruptMailbox(event); break;
      case kTypeExternal: HandleInterruptExternal(event); break;
      case kTypeTimer: HandleTimer(event); break;
      default: break;  // other types are read and dropped
    }
  }
}

// Timer numbers 1 and 9 are the tick and the GP timer; any other names no
// timer of this board and is dropped instead of running line 0's callbacks.
void CPlatformISRManager::HandleTimer(u32 event) {
  u32 number = event & 0xF;
  int line = number == 1 ? kTickLine : number == 9 ? kGpLine : -1;
  if (line < 0) {
    dropped++;
    LUMO_ERR("timer event %#x names no timer\n", event);
    return;
  }
  CallLine(line);
  groups[line / kLinesPerGroup].count++;
  Line(line)->count++;
}

// Mailbox events 0 .. 3 are lines 107 .. 110; other numbers are dropped
// (they name no line of the table).
void CPlatformISRManager::HandleInterruptMailbox(u32 event) {
  u32 number = event & 0x3FF;
  if (number >= 4) {
    dropped++;
    LUMO_ERR("mailbox event %#x names no line\n", event);
    return;
  }
  int line = kFirstMailboxLine + int(number);
  groups[line / kLinesPerGroup].count++;
  CallLine(line);
  Line(line)->count++;
  Unmask(line);
}

void CPlatformISRManager::HandleInterruptExternal(u32 event) {
  int number = int(event & 0x3FF);
  if (number >= 4 && number <= 7) {
    u32 pending = lumoRegRead32(kIpiBase + kHostDoorbells);
    for (int b = 0; b < 4; ++b) {
      if (!(pending & (1u << b))) continue;
      groups[0].count++;
      CallLine(4 + b);
      Line(4 + b)->count++;
    }
    for (int b = 0; b < 4; ++b)
      if (pending & (1u << b)) Unmask(4 + b);
    return;
  }
  if (number >= 8 && number <= 11) {
    bool fired[4];
    for (int k = 0; k < 4; ++k) {
      fired[k] = lumoRegRead32(kIpiBase + kStatusWords[k]) >= 2;
      if (!fired[k]) continue;
      groups[0].count++;
      timercounts[k]++;
      CallLine(8 + k);
      Line(8 + k)->count++;
    }
    for (int k = 0; k < 4; ++k)
      if (fired[k]) Unmask(8 + k);
    return;
  }
  if (number >= Lines()) {
    dropped++;
    LUMO_ERR("external event %#x names no line\n", event);
    return;
  }
  groups[number / kLinesPerGroup].count++;
  CallLine(number);
  Line(number)->count++;
  Unmask(number);
}

extern "C" void* irqc(void* frame) {
  CISRManager::irq_flag |= 0x80;
  if (CISRManager::instance != nullptr) CISRManager::instance->ServiceRoutine();
  return frame != nullptr ? KS_ISRexit(frame, 0) : nullptr;
}
