/*
 * Answers debug requests that the host leaves as records in shared memory. The task takes each
 * record from the channel and checks where it lies; Process then finds the request in a table by
 * its id and runs the handler, which writes its results into the same record at fixed offsets. The
 * record goes back with a status. Handles are 32-bit addresses, looked up in the object tree or
 * the machine list before they are used. Text goes through a plain print function, either the
 * logger or Print, which fills the record's text area through static fields.
 */
#include "lumo/CDebugAgent.h"

#include <board/board.h>

#include "lumo/CChannelManager.h"
#include "lumo/CFSM.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoPMU.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

// Static because a lumoPrintFn carries no agent: the text area of one request at a time is open,
// and Print appends to it. debugBufferFilled is the offset of the next character and
// debugBufferAvailable the bytes left, so while an area is open their sum stays the size given by
// the host.
char* CDebugAgent::debugBuffer;
u64 CDebugAgent::debugBufferAvailable;
u64 CDebugAgent::debugBufferFilled;

namespace {

// Byte by byte, so any alignment works and the low byte comes first: 78 56 34 12 reads as
// 0x12345678.
u32 Get32(u8 const* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
u64 Get64(u8 const* p) { return (u64)Get32(p) | ((u64)Get32(p + 4) << 32); }
void Put32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}
// Always fills 32 bytes, with zeros after the name, or zeros alone for null. A name of 32
// characters or more is cut and leaves no ending zero.
void PutName(u8* p, char const* name) {
  u32 i = 0;
  for (; name != nullptr && name[i] != '\0' && i < 32; ++i) p[i] = (u8)name[i];
  for (; i < 32; ++i) p[i] = 0;
}
// Keeps the low 32 bits, which ObjectOf and MachineOf later take as the whole address.
u32 Handle(void const* p) { return (u32)(uintptr_t)p; }
// A name of fewer than 32 characters, or null.
char const* NameIn(u8 const* p) {
  // The ending zero has to lie within the field, or printing and comparing the name would run on
  // into the rest of the record.
  for (u32 i = 0; i < 32; ++i)
    if (p[i] == 0) return reinterpret_cast<char const*>(p);
  return nullptr;
}
u32 Clamp255(u32 v) { return v > 255 ? 255 : v; }

}  // namespace

CDebugAgent::CDebugAgent(char const* name, CObject* parent, int priority, CChannelManager* chMan, int chIndex)
    : CObject(name, parent),
      manager(chMan),
      index(chIndex),
      task(0),
      channelSema(0),
      exitSema(0),
      channel(nullptr),
      served(0),
      rejected(0) {
  debugBuffer = nullptr;
  debugBufferAvailable = 0;
  debugBufferFilled = 0;
  // Both semaphores come before the task, which reads them as soon as it runs.
  if (CSemaphorePool::instance != nullptr) {
    channelSema = CSemaphorePool::instance->ObjectAcquire();
    exitSema = CSemaphorePool::instance->ObjectAcquire();
  }
  if (CTaskPool::instance != nullptr)
    task = CTaskPool::instance->Spawn(this->name, priority, 1536, &CDebugAgent::Task, this, true);
}

CDebugAgent::~CDebugAgent() {
  if (task != 0) {
    // Read before the signal: once the task has ended, its number can be given to another task,
    // and the serial tells them apart. The wait that follows keeps the semaphores out of the pool
    // while the task may still use them.
    u64 const serial = CTaskPool::instance != nullptr ? CTaskPool::instance->SerialGet(task) : 0;
    KS_signal(exitSema);
    while (CTaskPool::instance != nullptr && CTaskPool::instance->IsAlive(task, serial)) KS_delay(0, 2);
  }
  if (CSemaphorePool::instance != nullptr) {
    if (channelSema != 0) CSemaphorePool::instance->Return(channelSema);
    if (exitSema != 0) CSemaphorePool::instance->Return(exitSema);
  }
}

// Gets the ids that the table does not hold; its result becomes the record's status.
u32 CDebugAgent::CustomCmdProcess(sCDebugAgentCmdHdr*, unsigned int, unsigned int*) { return kUnknown; }

void CDebugAgent::Signal(void* semaphore) { KS_signal((SEMA)(uintptr_t)semaphore); }

int CDebugAgent::Print(char const* format, ...) {
  if (debugBuffer == nullptr || debugBufferAvailable == 0) return 0;
  va_list ap;
  va_start(ap, format);
  int n = lumo_vsnprintf(debugBuffer + debugBufferFilled, (size_t)debugBufferAvailable, format, ap);
  va_end(ap);
  if (n <= 0) return 0;
  // The formatter may report more than fitted, so the count is cut to the room: 25 characters with
  // 10 bytes left count as 10, and nothing is left for the next call.
  u64 written = (u64)n < debugBufferAvailable ? (u64)n : debugBufferAvailable;
  debugBufferFilled += written;
  debugBufferAvailable -= written;
  return (int)written;
}

int CDebugAgent::ObjectListInternal(CObject* object, int* count, int depth, int indent, lumoPrintFn printer) {
  if (object == nullptr || printer == nullptr) return 0;
  // Nine bars and the ending zero. Deeper objects keep nine bars, so depth 12 looks like depth 9.
  char bars[10];
  int n = depth < 9 ? depth : 9;
  for (int i = 0; i < n; ++i) bars[i] = '|';
  bars[n] = '\0';
  printer("  [%03d] %s+ %p - %s\n", *count, bars, (void*)object, object->Name());
  *count += 1;
  // Parents print before their children, and the shared count numbers the whole tree in that
  // order.
  for (int i = 0; i < object->ChildTot(); ++i) ObjectListInternal(object->Child(i), count, depth + 1, indent, printer);
  return 0;
}

// True when all size bytes lie in the main or the extra heap and the handle is a non-zero multiple
// of 8. With a region of 0x100 bytes at 0x1000 and size 64, 0x10C0 is the last handle accepted,
// since 0x10C8 would end at 0x1108. The callers here pass 32-bit handles, so the sum cannot wrap
// in 64 bits.
bool CDebugAgent::HandleInHeap(u64 handle, u64 size) {
  if (handle == 0 || (handle & 7) != 0) return false;
  board_region r = board_heap_region();
  if (handle >= r.base && handle + size <= r.base + r.size) return true;
  CEnvironment const* env = CEnvironment::instance;
  if (env != nullptr && env->extraHeapSize != 0) {
    // The extra heap is compared by its BOARD_SHARED_CACHED_ALIAS address, not by the plain base.
    u64 const base = env->extraHeapBase | BOARD_SHARED_CACHED_ALIAS;
    if (handle >= base && handle + size <= base + env->extraHeapSize) return true;
  }
  return false;
}

namespace {
int SameObject(CObject* object, void* handle) { return (void*)object == handle ? 0 : 1; }
}  // namespace

CObject* CDebugAgent::ObjectOf(u64 handle) {
  // The range check comes first and reads nothing at the handle, and the tree search compares
  // addresses only. IsObject, which looks at the object itself, runs last.
  if (!HandleInHeap(handle, sizeof(CObject))) return nullptr;
  void* p = (void*)(uintptr_t)handle;
  // Only the object of a node of the tree is read: a marker word alone (which
  // host data copied into the heap may hold) does not make an object.
  if (CObjectTree::Base()->Match(&SameObject, p) == nullptr) return nullptr;
  return CObject::IsObject(p) ? static_cast<CObject*>(p) : nullptr;
}

void* CDebugAgent::MachineOf(u64 handle) {
  if (!HandleInHeap(handle, 64) || CFSM::instance == nullptr) return nullptr;
  void* p = (void*)(uintptr_t)handle;
  int const n = CFSM::instance->TotGet();
  for (int i = 0; i < n; ++i)
    if (CFSM::instance->FSMByIndexGet(i) == p) return CFSM::IsFSM(p) ? p : nullptr;
  return nullptr;
}

bool CDebugAgent::TextArea(u8* record, u32 length, u32 at, lumoPrintFn* printer) {
  // Four bytes at this offset are there: Process has checked the length against recordSize, which
  // covers the size word in each request that has one.
  u32 const size = Get32(record + at);
  debugBuffer = nullptr;
  debugBufferAvailable = 0;
  if (size == 0) {
    *printer = &CLogger::Print;
    return true;
  }
  // The first test keeps length - at - 4 from wrapping below 0. A record of 100 bytes with its
  // size word at 12 has room for 84 bytes of text.
  if (at + 4 > length || size > length - at - 4) {
    LUMO_ERR("%s: text area of %u bytes is larger than the request\n", name, size);
    return false;
  }
  // The text follows its size word. debugBufferFilled is already 0, set by Task for each record.
  debugBuffer = reinterpret_cast<char*>(record + at + 4);
  debugBufferAvailable = size;
  *printer = &CDebugAgent::Print;
  return true;
}

// ---- the requests ----

struct sCDebugAgentCall {
  // One request under way: Process fills this in, and the handlers below get everything through
  // it. Offsets count from the start of the record, and the fields of each request begin at 12.
  CDebugAgent* agent;
  sCDebugAgentRequest const* request;
  u8* d;  // the record
  u32 length;
  u32* argument;
  u16 id;
  bool verbose;
  lumoPrintFn out;  // where text goes: the logger, or the record's text area
  char const* me;   // the agent's name
  CObject* root;
  CEnvironment* env;

  // Neither this nor Set checks the offset: it has to lie within the recordSize of the request's
  // table row, the length Process has made sure of.
  u32 U32(u32 at) const { return Get32(d + at); }
  void Set(u32 at, u32 v) { Put32(d + at, v); }
  // Takes the request's text area (or the logger when its size is 0).
  bool Text() { return agent->TextArea(d, length, request->textAt, &out); }
  u16 WrongHandle(u64 handle) const {
    if (verbose) CLogger::Print("%s: CMD = %x - Wrong component handle : %p\n", me, id, (void*)(uintptr_t)handle);
    return CDebugAgent::kRefused;
  }
  // The object named by the handle at 12 (0 = root where allowed).
  CObject* Object(bool rootAllowed) const {
    u32 const hd = U32(12);
    if (hd == 0 && rootAllowed) return root;
    return CDebugAgent::ObjectOf(hd);
  }
  void* Machine() const { return CFSM::instance != nullptr ? CDebugAgent::MachineOf(U32(12)) : nullptr; }

  // Text listings: configuration, kernel, heap, interrupt, pool and MMU statistics.
  static u16 Listing(sCDebugAgentCall& c) {
    if (!c.Text()) return CDebugAgent::kRefused;
    // A quiet listing bound for the logger prints only in verbose mode, yet is still answered as
    // done.
    if (c.request->quiet && c.out == &CLogger::Print && !c.verbose) return CDebugAgent::kDone;
    lumoPrintFn out = c.out;
    // A missing instance prints nothing and is no error: the request is still done.
    switch (c.id) {
      case kDbgEnvConfig:
        if (c.env != nullptr) c.env->Configuration(out, true);
        break;
      case kDbgKernelStats:
      case kDbgKernelStatsAll:
        if (CTaskPool::instance != nullptr) CTaskPool::instance->RTOSStats(c.id == kDbgKernelStatsAll, out, c.me, true);
        break;
      case kDbgTaskList:
        if (CTaskPool::instance != nullptr) CTaskPool::instance->List(out, c.me, true);
        break;
      case kDbgHeapStats: heap_stats(out); break;
      case kDbgIrqStats:
        if (CISRManager::instance != nullptr) CISRManager::instance->Stats(out, "", true);
        break;
      case kDbgKernelPools: {
        auto avail = [](CRTOSObjectPool* p) { return p != nullptr ? (int)p->Available() : 0; };
        auto total = [](CRTOSObjectPool* p) { return p != nullptr ? (int)p->Count() : 0; };
        out("  Queues: Total: %d, Available = %d\n", total(CQueuePool::instance), avail(CQueuePool::instance));
        out("  Mailboxes: Total: %d, Available = %d\n", total(CMailboxPool::instance), avail(CMailboxPool::instance));
        // The total comes from the environment's resources, unlike the other pools, which count
        // themselves.
        out("  Signals: Total: %d, Available = %d\n", c.env != nullptr ? (int)c.env->resources.signals : 0,
            CSignalPool::instance != nullptr ? (int)CSignalPool::instance->Free() : 0);
        out("  Mutexes: Total: %d, Available = %d\n", total(CResourcePool::instance), avail(CResourcePool::instance));
        out("  Semaphores: Total: %d, Available = %d\n", total(CSemaphorePool::instance),
            avail(CSemaphorePool::instance));
        if (CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Status(out, c.me, false);
        break;
      }
      case kDbgMMULog:
        if (CMMU::instance != nullptr && CMMU::instance->GetLoggerInstance() != nullptr)
          CMMU::instance->GetLoggerInstance()->MmuLog(true, out);
        break;
      default: break;
    }
    return CDebugAgent::kDone;
  }

  static u16 RootOrEnvGet(sCDebugAgentCall& c) {
    // The cast to CObject matters, since the handle has to equal the address that ObjectOf
    // compares with the tree.
    CObject* o = c.id == kDbgRootGet ? static_cast<CObject*>(c.root) : static_cast<CObject*>(c.env);
    if (o == nullptr) return CDebugAgent::kRefused;
    c.Set(12, Handle(o));
    PutName(c.d + 16, o->Name());
    c.Set(48, (u32)o->DbgLevelGet());
    c.Set(52, (u32)o->ChildTot());
    if (c.verbose)
      CLogger::Print(
          c.id == kDbgRootGet ? "%s: ROOT GET - Root handle : %p\n" : "%s: ENV GET - Environment handle : %p\n", c.me,
          (void*)o);
    return CDebugAgent::kDone;
  }

  static u16 ByName(sCDebugAgentCall& c) {
    char const* n = NameIn(c.d + 12);
    if (n == nullptr) {
      if (c.verbose) CLogger::Print("%s: CMD = %x - String name too long [> %d]\n", c.me, c.id, 31);
      return CDebugAgent::kRefused;
    }
    // Objects and machines share the name at 12 and the handle at 44. The level and child count at
    // 48 and 52 are written for objects only, as the machine request's record ends at 48.
    bool const object = c.id == kDbgObjectByName;
    void* found = object ? static_cast<void*>(CObject::GetByName(n))
                         : (CFSM::instance != nullptr ? CFSM::instance->FSMByNameGet(n) : nullptr);
    if (found == nullptr) {
      if (c.verbose) CLogger::Print("%s: CMD = %x - No object with such name : %s\n", c.me, c.id, n);
      return CDebugAgent::kRefused;
    }
    c.Set(44, Handle(found));
    if (object) {
      CObject* o = static_cast<CObject*>(found);
      c.Set(48, (u32)o->DbgLevelGet());
      c.Set(52, (u32)o->ChildTot());
      if (c.verbose) CLogger::Print("%s: OBJECT BY NAME - handle : %p, name %s\n", c.me, found, n);
    } else if (c.verbose) {
      CLogger::Print("%s: FSM BY NAME - handle : %p, name %s\n", c.me, found, n);
    }
    return CDebugAgent::kDone;
  }

  static u16 ChildCount(sCDebugAgentCall& c) {
    CObject* o = c.Object(false);
    if (o == nullptr) return c.WrongHandle(c.U32(12));
    c.Set(16, (u32)o->ChildTot());
    if (c.verbose)
      CLogger::Print("%s: CHILDREN TOT - handle : %p [%s], children %d\n", c.me, (void*)o, o->Name(), o->ChildTot());
    return CDebugAgent::kDone;
  }

  static u16 ChildByIndex(sCDebugAgentCall& c) {
    CObject* o = c.Object(false);
    if (o == nullptr) return c.WrongHandle(c.U32(12));
    u32 const i = c.U32(16);
    // Unsigned, so a negative index is too large as well. With 3 children, index 2 is the last and
    // index 3 gives handle 0, still with kDone.
    if (i >= (u32)o->ChildTot()) {
      if (c.verbose)
        CLogger::Print("%s:  CMD = %x - handle : %p [%s] - Wrong child index: %d > %d\n", c.me, c.id, (void*)o,
                       o->Name(), (int)i, o->ChildTot());
      c.Set(20, 0);
      return CDebugAgent::kDone;
    }
    CObject* child = o->Child((int)i);
    // A null child clears name, level and count instead of leaving the request's bytes there.
    c.Set(20, Handle(child));
    PutName(c.d + 24, child != nullptr ? child->Name() : "");
    c.Set(56, child != nullptr ? (u32)child->DbgLevelGet() : 0);
    c.Set(60, child != nullptr ? (u32)child->ChildTot() : 0);
    if (c.verbose)
      CLogger::Print("%s: CHILD BY INDEX - handle : %p [%s], child[%03d] %p [%s]\n", c.me, (void*)o, o->Name(), (int)i,
                     (void*)child, child != nullptr ? child->Name() : "");
    return CDebugAgent::kDone;
  }

  // Object tree, information and recursive information.
  static u16 ObjectText(sCDebugAgentCall& c) {
    // Tree and recursive information take handle 0 as the root; plain object information needs a
    // real handle.
    CObject* o = c.Object(c.id != kDbgObjectInfo);
    if (o == nullptr) return c.WrongHandle(c.U32(12));
    if (!c.Text()) return CDebugAgent::kRefused;
    // Information for the logger is answered at once; the object prints after.
    if (c.id == kDbgObjectInfo && c.out == &CLogger::Print) return CDebugAgent::kDone;
    char const* frame = c.env != nullptr ? c.env->Name() : c.me;
    if (c.id != kDbgObjectInfo) CObject::StringDelimiter(c.out, frame);
    if (c.id == kDbgObjectTree) {
      int count = 0;
      CDebugAgent::ObjectListInternal(o, &count, 0, 0, c.out);
    } else if (c.id == kDbgObjectInfo) {
      o->Info(c.out);
    } else {
      o->InfoRecursive(c.out);
    }
    if (c.id != kDbgObjectInfo) CObject::StringDelimiter(c.out, frame);
    return CDebugAgent::kDone;
  }

  static u16 LevelGet(sCDebugAgentCall& c) {
    CObject* o = c.Object(false);
    if (o == nullptr) return c.WrongHandle(c.U32(12));
    c.Set(16, (u32)o->DbgLevelGet());
    if (c.verbose) CLogger::Print("%s: GET DEBUG LEVEL - object: %p - level = %d\n", c.me, (void*)o, o->DbgLevelGet());
    return CDebugAgent::kDone;
  }

  static u16 LevelSet(sCDebugAgentCall& c) {
    bool const recursive = c.id == kDbgLevelSetRecursive;
    CObject* o = c.Object(recursive);
    if (o == nullptr) return c.WrongHandle(c.U32(12));
    // A level of 300 becomes 255. It arrives in the same field that afterwards carries the old
    // level back.
    u32 const level = Clamp255(c.U32(16));
    int const before = o->DbgLevelGet();
    if (!recursive) {
      o->DbgLevelSet((int)level);
      if (c.verbose)
        CLogger::Print("%s: SET DEBUG LEVEL - object: %p - level = %d [before = %d]\n", c.me, (void*)o, (int)level,
                       before);
    } else {
      // The level in before is that of this object alone, not those of the objects under it.
      o->DbgRecursiveSet((int)level);
      if (c.verbose)
        CLogger::Print("%s: SET RECURSIVE DEBUG LEVEL - root: %p - level = %d\n", c.me, (void*)o, (int)level);
    }
    c.Set(16, (u32)before);
    return CDebugAgent::kDone;
  }

  static u16 FSMCount(sCDebugAgentCall& c) {
    int const n = CFSM::instance != nullptr ? CFSM::instance->TotGet() : 0;
    c.Set(12, (u32)n);
    if (c.verbose) CLogger::Print("FSM TOT = %d\n", n);
    return CDebugAgent::kDone;
  }

  static u16 FSMByIndex(sCDebugAgentCall& c) {
    u32 const i = c.U32(12);
    size_t const n = CFSM::instance != nullptr ? (size_t)CFSM::instance->TotGet() : 0;
    // Unlike ChildByIndex, an index past the end is refused, with the handle set to 0.
    if (i >= n) {
      if (c.verbose) CLogger::Print("%s:  CMD = %x - Wrong FSM index: %u > %zu\n", c.me, c.id, i, n);
      c.Set(16, 0);
      return CDebugAgent::kRefused;
    }
    void* m = CFSM::instance->FSMByIndexGet((int)i);
    char const* mn = m != nullptr ? CFSM::instance->NameGet(m) : "";
    c.Set(16, Handle(m));
    PutName(c.d + 20, mn);
    if (c.verbose) CLogger::Print("%s: FSM BY INDEX - FSM[%03d] %p [%s]\n", c.me, (int)i, m, mn);
    return CDebugAgent::kDone;
  }

  static u16 FSMLevel(sCDebugAgentCall& c) {
    void* m = c.Machine();
    if (m == nullptr) return c.WrongHandle(c.U32(12));
    char const* mn = CFSM::instance->NameGet(m);
    if (c.id == kDbgFSMLevelGet) {
      int const level = CFSM::instance->DebugLevelGet(m);
      c.Set(16, (u32)level);
      if (c.verbose) CLogger::Print("%s: GET FSM DEBUG LEVEL - handle: %p [%s] - level = %d\n", c.me, m, mn, level);
      return CDebugAgent::kDone;
    }
    u32 const level = Clamp255(c.U32(16));
    int const before = CFSM::instance->DebugLevelGet(m);
    CFSM::instance->DebugLevelSet(m, (int)level);
    c.Set(16, (u32)before);
    if (c.verbose)
      CLogger::Print("%s: SET DEBUG LEVEL - FSM: %p [%s] - level = %d [before = %d]\n", c.me, m, mn, (int)level,
                     before);
    return CDebugAgent::kDone;
  }

  static u16 FSMLog(sCDebugAgentCall& c) {
    void* m = c.Machine();
    if (m == nullptr) {
      if (c.verbose) CLogger::Print("%s: CMD = %x - Wrong FSM handle : %p\n", c.me, c.id, (void*)(uintptr_t)c.U32(12));
      return CDebugAgent::kRefused;
    }
    if (!c.Text()) return CDebugAgent::kRefused;
    CFSM::instance->Log(m, c.out);
    return CDebugAgent::kDone;
  }

  // The record has eight counter slots, so further hardware counters are ignored and a negative
  // total counts as 0.
  static int Counters() {
    int n = pmuCounterProgrammableTotal();
    return n > 8 ? 8 : n < 0 ? 0 : n;
  }

  static u16 PerfStart(sCDebugAgentCall& c) {
    int const n = Counters();
    // Everything is reset before the first counter starts, so the values read by PerfStop belong
    // to this run.
    pmuEnable();
    pmuCounterCycleReset();
    // With this divider PerfStop prints the cycles as multiples of 64: a count of 1000 stands for
    // 64000 cycles.
    pmuCycleDivider(1);
    pmuCounterProgrammableReset();
    pmuCounterCycleStart();
    for (int i = 0; i < n; ++i) {
      u32 const ev = c.U32(12 + 4 * (u32)i);
      // Event 0 leaves the counter unused; it keeps its slot, so slot i always belongs to counter
      // i.
      if (ev == 0) continue;
      pmuCounterProgrammableConfig((unsigned)i, ev);
      pmuCounterProgrammableStart((unsigned)i);
    }
    if (c.verbose) {
      CObject::StringDelimiter(&CLogger::Print, c.me);
      CLogger::Print("  START CPU PERFORMANCE MONITOR\n");
      CObject::StringDelimiter(&CLogger::Print, c.me);
    }
    return CDebugAgent::kDone;
  }

  static u16 PerfStop(sCDebugAgentCall& c) {
    int const n = Counters();
    pmuCounterCycleStop();
    for (int i = 0; i < n; ++i) pmuCounterProgrammableStop((unsigned)i);
    // All eight slots are written, those without a counter as 0, so no old bytes look like
    // results.
    for (int i = 0; i < 8; ++i) c.Set(24 + 4 * (u32)i, i < n ? pmuCounterProgrammableRead((unsigned)i) : 0);
    u32 const cycles = pmuCounterCycleRead();
    // Bit 31 tells of the cycle counter and bit i of counter i. It is read before the PMU is
    // disabled.
    u32 const overflow = pmuOverflowRead();
    pmuDisable();
    c.Set(12, (u32)n);
    c.Set(16, cycles);
    c.Set(20, overflow);
    if (c.verbose) {
      CLogger::Print("  STOP CPU PERFORMANCE MONITOR\n");
      CLogger::Print("    Cycles        = %12u [* 64] %s\n", cycles, (overflow & 0x80000000u) ? "OVERFLOW" : "");
      for (int i = 0; i < n; ++i)
        CLogger::Print("    Counter %02u = %12u [%s] %s\n", (unsigned)i, c.U32(24 + 4 * (u32)i),
                       pmuCounterProgrammableString((unsigned)i), (overflow & (1u << i)) ? "OVERFLOW" : "");
    }
    return CDebugAgent::kDone;
  }

  static u16 UnitTestStatus(sCDebugAgentCall& c) {
    bool complete = false;
    u32 passes = 0, fails = 0, elapsed = 0;
    if (c.env != nullptr) c.env->UnitTestStatusGet(&complete, &passes, &fails, &elapsed);
    c.Set(12, complete ? 1 : 0);
    c.Set(16, passes);
    c.Set(20, fails);
    c.Set(24, elapsed);
    if (c.verbose) {
      CLogger::Print("Unit Test Status:\n");
      CLogger::Print(" Complete: %s\n", complete ? "YES" : "NO");
      CLogger::Print(" Passes: %4d\n", (int)passes);
      CLogger::Print(" Fails:  %4d\n", (int)fails);
      CLogger::Print(" Time Elapsed (ms): %d\n", (int)elapsed);
    }
    return CDebugAgent::kDone;
  }

  static u16 SpecialFn(sCDebugAgentCall& c) {
    CObject* o = c.Object(false);
    if (o == nullptr) return c.WrongHandle(c.U32(12));
    // The four arguments stand at 16, 24, 32 and 40, eight bytes each with the low word first. The
    // result goes to the log in verbose mode and is not put in the record.
    int r = o->SpecialFn(Get64(c.d + 16), Get64(c.d + 24), Get64(c.d + 32), Get64(c.d + 40));
    if (c.verbose)
      CLogger::Print("%s: SPECIAL FN - object: %p - return = %llX \n", c.me, (void*)o, (unsigned long long)r);
    return CDebugAgent::kDone;
  }
};

using Call = sCDebugAgentCall;

// Each row gives the id, the name, the least record length, the offset of the text size word, the
// quiet flag and the handler. A row has to stand at the index equal to its id, or RequestGet will
// not find it. Where there is text, the size word ends within the record length: 12 + 4 = 16 and
// 16 + 4 = 20. An offset of 0 is for handlers that never open a text area.
sCDebugAgentRequest const CDebugAgent::requests[kDbgRequestCount] = {
    {kDbgEnvConfig, "ENV CONFIG", 16, 12, false, &Call::Listing},
    {kDbgKernelStats, "KERNEL STATS", 16, 12, false, &Call::Listing},
    {kDbgKernelStatsAll, "KERNEL STATS ALL", 16, 12, false, &Call::Listing},
    {kDbgTaskList, "TASK LIST", 16, 12, false, &Call::Listing},
    {kDbgRootGet, "ROOT GET", 56, 0, false, &Call::RootOrEnvGet},
    {kDbgObjectByName, "OBJECT BY NAME", 56, 0, false, &Call::ByName},
    {kDbgChildCount, "CHILDREN TOT", 20, 0, false, &Call::ChildCount},
    {kDbgChildByIndex, "CHILD BY INDEX", 64, 0, false, &Call::ChildByIndex},
    {kDbgObjectTree, "OBJECT TREE", 20, 16, false, &Call::ObjectText},
    {kDbgObjectInfo, "OBJECT INFO", 20, 16, false, &Call::ObjectText},
    {kDbgObjectInfoRecursive, "OBJECT INFO RECURSIVE", 20, 16, false, &Call::ObjectText},
    {kDbgLevelGet, "GET DEBUG LEVEL", 20, 0, false, &Call::LevelGet},
    {kDbgLevelSet, "SET DEBUG LEVEL", 20, 0, false, &Call::LevelSet},
    {kDbgLevelSetRecursive, "SET RECURSIVE DEBUG LEVEL", 20, 0, false, &Call::LevelSet},
    {kDbgFSMCount, "FSM TOT", 16, 0, false, &Call::FSMCount},
    {kDbgFSMByIndex, "FSM BY INDEX", 52, 0, false, &Call::FSMByIndex},
    {kDbgFSMByName, "FSM BY NAME", 48, 0, false, &Call::ByName},
    {kDbgFSMLevelGet, "GET FSM DEBUG LEVEL", 20, 0, false, &Call::FSMLevel},
    {kDbgFSMLevelSet, "SET FSM DEBUG LEVEL", 20, 0, false, &Call::FSMLevel},
    {kDbgFSMLog, "FSM LOG", 20, 16, false, &Call::FSMLog},
    {kDbgHeapStats, "HEAP STATS", 16, 12, true, &Call::Listing},
    {kDbgIrqStats, "IRQ STATS", 16, 12, true, &Call::Listing},
    {kDbgKernelPools, "KERNEL POOLS", 16, 12, true, &Call::Listing},
    {kDbgPerfStart, "START PERFORMANCE MONITOR", 44, 0, false, &Call::PerfStart},
    {kDbgPerfStop, "STOP PERFORMANCE MONITOR", 56, 0, false, &Call::PerfStop},
    {kDbgMMULog, "MMU LOG", 16, 12, true, &Call::Listing},
    {kDbgUnitTestStatus, "UNIT TEST STATUS", 28, 0, false, &Call::UnitTestStatus},
    {kDbgEnvGet, "ENV GET", 56, 0, false, &Call::RootOrEnvGet},
    {kDbgSpecialFn, "SPECIAL FN", 48, 0, false, &Call::SpecialFn},
};

sCDebugAgentRequest const* CDebugAgent::RequestGet(u16 id) {
  // The second test makes a row in the wrong place count as unknown instead of running another
  // request's handler.
  return id < kDbgRequestCount && requests[id].id == id ? &requests[id] : nullptr;
}

u16 CDebugAgent::Process(u8* record, u32 length, u32* argument) {
  sCDebugAgentCmdHdr* h = reinterpret_cast<sCDebugAgentCmdHdr*>(record);
  u16 const id = h->id;
  sCDebugAgentRequest const* request = RequestGet(id);
  // Nothing is read or written past the record the host gave.
  u32 const need = request != nullptr ? request->recordSize : (u32)kHeaderSize;
  // An id outside the table is checked for the header alone; CustomCmdProcess gets the length for
  // anything more.
  if (length < need) {
    rejected += 1;
    LUMO_ERR("%s: CMD = %x - record of %u bytes, %u needed\n", name, id, length, need);
    return kRefused;
  }
  if (request == nullptr) return (u16)CustomCmdProcess(h, length, argument);
  sCDebugAgentCall call{this,
                        request,
                        record,
                        length,
                        argument,
                        id,
                        h->verbose != 0,
                        &CLogger::Print,
                        name,
                        CRoot::Instance(),
                        CEnvironment::instance};
  return request->handler(call);
}

void CDebugAgent::Task() {
  CDebugAgent* self = static_cast<CDebugAgent*>(KS_inqtask_arg(0));
  if (self->manager != nullptr)
    self->channel =
        self->manager->RegisterByIndex(self->index, &CDebugAgent::Signal, (void*)(uintptr_t)self->channelSema);
  SEMA list[3] = {self->channelSema, self->exitSema, 0};
  for (;;) {
    SEMA s = KS_waitm(list);
    if (s == self->exitSema) break;
    u32 address, length, argument;
    while (self->channel != nullptr && IOProcessorChannelReceive(self->channel, &address, &length, &argument) == 0) {
      // TextArea does not reset the offset, so without this the next text would start behind the
      // last one's.
      debugBufferFilled = 0;
      eLumoHostRegion const where = lumoHostMemoryCheck(address, length, 4);
      // The status is written into the header, so a shorter record could not even carry a refusal.
      if (where != LUMO_HOST_REGION_OK || length < 8) {
        // Nothing of the host's can be written: the slot goes back as it came.
        self->rejected += 1;
        LUMO_ERROR(self->dbgLevel, "%s: request at %#x [%u] is not in the shared window: %s\n", self->name, address,
                   length, where != LUMO_HOST_REGION_OK ? lumoHostRegionString(where) : "no header");
      } else {
        u8* record = reinterpret_cast<u8*>((uintptr_t)address);
        u16 const status = self->Process(record, length, &argument);
        // Written after the handler, so the host finds the results and the status together when
        // the record comes back.
        reinterpret_cast<sCDebugAgentCmdHdr*>(record)->status = status;
        u16 const id = reinterpret_cast<sCDebugAgentCmdHdr*>(record)->id;
        self->served += 1;
        // The object information without a text area prints after the answer.
        if (id == kDbgObjectInfo && status == kDone && Get32(record + 16) == 0) {
          // Looked up before the send, after which the host may reuse the record.
          CObject* o = ObjectOf(Get32(record + 12));
          IOProcessorChannelSend(self->channel, address, length, argument);
          if (o != nullptr) o->Info(&CLogger::Print);
          continue;
        }
      }
      while (IOProcessorChannelSend(self->channel, address, length, argument) != 0) KS_delay(0, 1);
      // The record is the host's again, so Print must find no area to write to.
      debugBuffer = nullptr;
      debugBufferAvailable = 0;
    }
  }
  // The callback signals channelSema, which the destructor returns once this task has ended; the
  // channel has to be let go before that.
  if (self->manager != nullptr && self->channel != nullptr) self->manager->Unregister(self->channel);
  if (CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(0);
}
