#include "lumo/CDebugAgent.h"

#include <board/board.h>

#include "lumo/CChannelManager.h"
#include "lumo/CFSM.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoPMU.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

char* CDebugAgent::debugBuffer;
u64 CDebugAgent::debugBufferAvailable;
u64 CDebugAgent::debugBufferFilled;

namespace {

u32 Get32(u8 const* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
u64 Get64(u8 const* p) { return (u64)Get32(p) | ((u64)Get32(p + 4) << 32); }
void Put32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}
void PutName(u8* p, char const* name) {
  u32 i = 0;
  for (; name != nullptr && name[i] != '\0' && i < 32; ++i) p[i] = (u8)name[i];
  for (; i < 32; ++i) p[i] = 0;
}
u32 Handle(void const* p) { return (u32)(uintptr_t)p; }
// A name of fewer than 32 characters, or null.
char const* NameIn(u8 const* p) {
  for (u32 i = 0; i < 32; ++i)
    if (p[i] == 0) return reinterpret_cast<char const*>(p);
  return nullptr;
}
u32 Clamp255(u32 v) { return v > 255 ? 255 : v; }

// Bytes each request reads or writes, header included.
constexpr u32 kHeaderSize = 12;
constexpr u32 kRequests = 29;
constexpr u16 kRequestSize[kRequests] = {
    16, 16, 16, 16, 56, 56, 20, 64, 20, 20, 20, 20, 20, 20, 16,
    52, 48, 20, 20, 20, 16, 16, 16, 44, 56, 16, 28, 56, 48,
};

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
  if (CSemaphorePool::instance != nullptr) {
    channelSema = CSemaphorePool::instance->ObjectAcquire();
    exitSema = CSemaphorePool::instance->ObjectAcquire();
  }
  if (CTaskPool::instance != nullptr)
    task = CTaskPool::instance->Spawn(this->name, priority, 1536, &CDebugAgent::Task, this, true);
}

CDebugAgent::~CDebugAgent() {
  if (task != 0) {
    KS_signal(exitSema);
    while (CTaskPool::instance != nullptr && CTaskPool::instance->IsAlive(task)) KS_delay(0, 2);
  }
  if (CSemaphorePool::instance != nullptr) {
    if (channelSema != 0) CSemaphorePool::instance->Return(channelSema);
    if (exitSema != 0) CSemaphorePool::instance->Return(exitSema);
  }
}

u32 CDebugAgent::CustomCmdProcess(sCDebugAgentCmdHdr*, unsigned int, unsigned int*) { return kUnknown; }

void CDebugAgent::Signal(void* semaphore) { KS_signal((SEMA)(uintptr_t)semaphore); }

int CDebugAgent::Print(char const* format, ...) {
  if (debugBuffer == nullptr || debugBufferAvailable == 0) return 0;
  va_list ap;
  va_start(ap, format);
  int n = lumo_vsnprintf(debugBuffer + debugBufferFilled, (size_t)debugBufferAvailable, format, ap);
  va_end(ap);
  if (n <= 0) return 0;
  u64 written = (u64)n < debugBufferAvailable ? (u64)n : debugBufferAvailable;
  debugBufferFilled += written;
  debugBufferAvailable -= written;
  return (int)written;
}

int CDebugAgent::ObjectListInternal(CObject* object, int* count, int depth, int indent, lumoPrintFn printer) {
  if (object == nullptr || printer == nullptr) return 0;
  char bars[10];
  int n = depth < 9 ? depth : 9;
  for (int i = 0; i < n; ++i) bars[i] = '|';
  bars[n] = '\0';
  printer("  [%03d] %s+ %p - %s\n", *count, bars, (void*)object, object->Name());
  *count += 1;
  for (int i = 0; i < object->ChildTot(); ++i) ObjectListInternal(object->Child(i), count, depth + 1, indent, printer);
  return 0;
}

bool CDebugAgent::HandleInHeap(u64 handle, u64 size) {
  if (handle == 0 || (handle & 7) != 0) return false;
  board_region r = board_heap_region();
  if (handle >= r.base && handle + size <= r.base + r.size) return true;
  CEnvironment const* env = CEnvironment::instance;
  if (env != nullptr && env->extraHeapSize != 0) {
    u64 const base = env->extraHeapBase | BOARD_SHARED_CACHED_ALIAS;
    if (handle >= base && handle + size <= base + env->extraHeapSize) return true;
  }
  return false;
}

namespace {
int SameObject(CObject* object, void* handle) { return (void*)object == handle ? 0 : 1; }
}  // namespace

CObject* CDebugAgent::ObjectOf(u64 handle) {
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
  u32 const size = Get32(record + at);
  debugBuffer = nullptr;
  debugBufferAvailable = 0;
  if (size == 0) {
    *printer = &CLogger::Print;
    return true;
  }
  if (at + 4 > length || size > length - at - 4) {
    LUMO_ERR("%s: text area of %u bytes is larger than the request\n", name, size);
    return false;
  }
  debugBuffer = reinterpret_cast<char*>(record + at + 4);
  debugBufferAvailable = size;
  *printer = &CDebugAgent::Print;
  return true;
}

u16 CDebugAgent::Process(u8* record, u32 length, u32* argument) {
  sCDebugAgentCmdHdr* h = reinterpret_cast<sCDebugAgentCmdHdr*>(record);
  u16 const id = h->id;
  bool const verbose = length >= kHeaderSize && h->verbose != 0;
  // Nothing is read or written past the record the host gave.
  u32 const need = id < kRequests ? kRequestSize[id] : kHeaderSize;
  if (length < need) {
    rejected += 1;
    LUMO_ERR("%s: CMD = %x - record of %u bytes, %u needed\n", name, id, length, need);
    return kRefused;
  }
  u8* const d = record;
  lumoPrintFn out = &CLogger::Print;
  char const* me = name;
  CObject* root = CRoot::Instance();
  CEnvironment* env = CEnvironment::instance;
  auto wrongHandle = [&](u64 hd) -> u16 {
    if (verbose) CLogger::Print("%s: CMD = %x - Wrong component handle : %p\n", me, id, (void*)(uintptr_t)hd);
    return kRefused;
  };
  // The handle at 12 (0 = root where allowed).
  auto object = [&](bool rootAllowed) -> CObject* {
    u32 const hd = Get32(d + 12);
    if (hd == 0 && rootAllowed) return root;
    return ObjectOf(hd);
  };
  switch (id) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 20:
    case 21:
    case 22:
    case 25: {
      if (!TextArea(d, length, 12, &out)) return kRefused;
      bool const quiet = out == &CLogger::Print && !verbose && (id == 20 || id == 21 || id == 22 || id == 25);
      if (quiet) return kDone;
      if (id == 0 && env != nullptr) env->Configuration(out, true);
      if ((id == 1 || id == 2) && CTaskPool::instance != nullptr)
        CTaskPool::instance->RTOSStats(id == 2, out, me, true);
      if (id == 3 && CTaskPool::instance != nullptr) CTaskPool::instance->List(out, me, true);
      if (id == 20) heap_stats(out);
      if (id == 21 && CISRManager::instance != nullptr) CISRManager::instance->Stats(out, "", true);
      if (id == 22) {
        auto avail = [](CRTOSObjectPool* p) { return p != nullptr ? (int)p->Available() : 0; };
        auto total = [](CRTOSObjectPool* p) { return p != nullptr ? (int)p->Count() : 0; };
        out("  Queues: Total: %d, Available = %d\n", total(CQueuePool::instance), avail(CQueuePool::instance));
        out("  Mailboxes: Total: %d, Available = %d\n", total(CMailboxPool::instance), avail(CMailboxPool::instance));
        out("  Signals: Total: %d, Available = %d\n", env != nullptr ? (int)env->resources.signals : 0,
            CSignalPool::instance != nullptr ? (int)CSignalPool::instance->Free() : 0);
        out("  Mutexes: Total: %d, Available = %d\n", total(CResourcePool::instance), avail(CResourcePool::instance));
        out("  Semaphores: Total: %d, Available = %d\n", total(CSemaphorePool::instance),
            avail(CSemaphorePool::instance));
        if (CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Status(out, me, false);
      }
      if (id == 25 && CMMU::instance != nullptr && CMMU::instance->GetLoggerInstance() != nullptr)
        CMMU::instance->GetLoggerInstance()->MmuLog(true, out);
      return kDone;
    }
    case 4:
    case 27: {
      CObject* o = id == 4 ? static_cast<CObject*>(root) : static_cast<CObject*>(env);
      if (o == nullptr) return kRefused;
      Put32(d + 12, Handle(o));
      PutName(d + 16, o->Name());
      Put32(d + 48, (u32)o->DbgLevelGet());
      Put32(d + 52, (u32)o->ChildTot());
      if (verbose)
        CLogger::Print(id == 4 ? "%s: ROOT GET - Root handle : %p\n" : "%s: ENV GET - Environment handle : %p\n", me,
                       (void*)o);
      return kDone;
    }
    case 5:
    case 16: {
      char const* n = NameIn(d + 12);
      if (n == nullptr) {
        if (verbose) CLogger::Print("%s: CMD = %x - String name too long [> %d]\n", me, id, 31);
        return kRefused;
      }
      void* found = id == 5 ? static_cast<void*>(CObject::GetByName(n))
                            : (CFSM::instance != nullptr ? CFSM::instance->FSMByNameGet(n) : nullptr);
      if (found == nullptr) {
        if (verbose) CLogger::Print("%s: CMD = %x - No object with such name : %s\n", me, id, n);
        return kRefused;
      }
      Put32(d + 44, Handle(found));
      if (id == 5) {
        CObject* o = static_cast<CObject*>(found);
        Put32(d + 48, (u32)o->DbgLevelGet());
        Put32(d + 52, (u32)o->ChildTot());
        if (verbose) CLogger::Print("%s: OBJECT BY NAME - handle : %p, name %s\n", me, found, n);
      } else if (verbose) {
        CLogger::Print("%s: FSM BY NAME - handle : %p, name %s\n", me, found, n);
      }
      return kDone;
    }
    case 6: {
      CObject* o = object(false);
      if (o == nullptr) return wrongHandle(Get32(d + 12));
      Put32(d + 16, (u32)o->ChildTot());
      if (verbose)
        CLogger::Print("%s: CHILDREN TOT - handle : %p [%s], children %d\n", me, (void*)o, o->Name(), o->ChildTot());
      return kDone;
    }
    case 7: {
      CObject* o = object(false);
      if (o == nullptr) return wrongHandle(Get32(d + 12));
      u32 const i = Get32(d + 16);
      if (i >= (u32)o->ChildTot()) {
        if (verbose)
          CLogger::Print("%s:  CMD = %x - handle : %p [%s] - Wrong child index: %d > %d\n", me, id, (void*)o,
                         o->Name(), (int)i, o->ChildTot());
        Put32(d + 20, 0);
        return kDone;
      }
      CObject* c = o->Child((int)i);
      Put32(d + 20, Handle(c));
      PutName(d + 24, c != nullptr ? c->Name() : "");
      Put32(d + 56, c != nullptr ? (u32)c->DbgLevelGet() : 0);
      Put32(d + 60, c != nullptr ? (u32)c->ChildTot() : 0);
      if (verbose)
        CLogger::Print("%s: CHILD BY INDEX - handle : %p [%s], child[%03d] %p [%s]\n", me, (void*)o, o->Name(), (int)i,
                       (void*)c, c != nullptr ? c->Name() : "");
      return kDone;
    }
    case 8:
    case 9:
    case 10: {
      CObject* o = object(id != 9);
      if (o == nullptr) return wrongHandle(Get32(d + 12));
      if (!TextArea(d, length, 16, &out)) return kRefused;
      if (id == 9 && out == &CLogger::Print) {
        // Answered at once; the object then prints to the logger.
        return kDone;
      }
      if (id != 9) CObject::StringDelimiter(out, env != nullptr ? env->Name() : me);
      if (id == 8) {
        int count = 0;
        ObjectListInternal(o, &count, 0, 0, out);
      } else if (id == 9) {
        o->Info(out);
      } else {
        o->InfoRecursive(out);
      }
      if (id != 9) CObject::StringDelimiter(out, env != nullptr ? env->Name() : me);
      return kDone;
    }
    case 11: {
      CObject* o = object(false);
      if (o == nullptr) return wrongHandle(Get32(d + 12));
      Put32(d + 16, (u32)o->DbgLevelGet());
      if (verbose)
        CLogger::Print("%s: GET DEBUG LEVEL - object: %p - level = %d\n", me, (void*)o, o->DbgLevelGet());
      return kDone;
    }
    case 12:
    case 13: {
      CObject* o = object(id == 13);
      if (o == nullptr) return wrongHandle(Get32(d + 12));
      u32 const level = Clamp255(Get32(d + 16));
      int const before = o->DbgLevelGet();
      if (id == 12) {
        o->DbgLevelSet((int)level);
        if (verbose)
          CLogger::Print("%s: SET DEBUG LEVEL - object: %p - level = %d [before = %d]\n", me, (void*)o, (int)level,
                         before);
      } else {
        o->DbgRecursiveSet((int)level);
        if (verbose) CLogger::Print("%s: SET RECURSIVE DEBUG LEVEL - root: %p - level = %d\n", me, (void*)o, (int)level);
      }
      Put32(d + 16, (u32)before);
      return kDone;
    }
    case 14: {
      int const n = CFSM::instance != nullptr ? CFSM::instance->TotGet() : 0;
      Put32(d + 12, (u32)n);
      if (verbose) CLogger::Print("FSM TOT = %d\n", n);
      return kDone;
    }
    case 15: {
      u32 const i = Get32(d + 12);
      size_t const n = CFSM::instance != nullptr ? (size_t)CFSM::instance->TotGet() : 0;
      if (i >= n) {
        if (verbose) CLogger::Print("%s:  CMD = %x - Wrong FSM index: %u > %zu\n", me, id, i, n);
        Put32(d + 16, 0);
        return kRefused;
      }
      void* m = CFSM::instance->FSMByIndexGet((int)i);
      Put32(d + 16, Handle(m));
      PutName(d + 20, m != nullptr ? CFSM::instance->NameGet(m) : "");
      if (verbose)
        CLogger::Print("%s: FSM BY INDEX - FSM[%03d] %p [%s]\n", me, (int)i, m,
                       m != nullptr ? CFSM::instance->NameGet(m) : "");
      return kDone;
    }
    case 17:
    case 18:
    case 19: {
      u32 const hd = Get32(d + 12);
      void* m = CFSM::instance != nullptr ? MachineOf(hd) : nullptr;
      if (m == nullptr) {
        if (id == 19) {
          if (verbose) CLogger::Print("%s: CMD = %x - Wrong FSM handle : %p\n", me, id, (void*)(uintptr_t)hd);
          return kRefused;
        }
        return wrongHandle(hd);
      }
      char const* mn = CFSM::instance->NameGet(m);
      if (id == 17) {
        int const level = CFSM::instance->DebugLevelGet(m);
        Put32(d + 16, (u32)level);
        if (verbose) CLogger::Print("%s: GET FSM DEBUG LEVEL - handle: %p [%s] - level = %d\n", me, m, mn, level);
      } else if (id == 18) {
        u32 const level = Clamp255(Get32(d + 16));
        int const before = CFSM::instance->DebugLevelGet(m);
        CFSM::instance->DebugLevelSet(m, (int)level);
        Put32(d + 16, (u32)before);
        if (verbose)
          CLogger::Print("%s: SET DEBUG LEVEL - FSM: %p [%s] - level = %d [before = %d]\n", me, m, mn, (int)level,
                         before);
      } else {
        if (!TextArea(d, length, 16, &out)) return kRefused;
        CFSM::instance->Log(m, out);
      }
      return kDone;
    }
    case 23:
    case 24: {
      int n = pmuCounterProgrammableTotal();
      if (n > 8) n = 8;
      if (n < 0) n = 0;
      if (id == 23) {
        pmuEnable();
        pmuCounterCycleReset();
        pmuCycleDivider(1);
        pmuCounterProgrammableReset();
        pmuCounterCycleStart();
        for (int i = 0; i < n; ++i) {
          u32 const ev = Get32(d + 12 + 4 * i);
          if (ev == 0) continue;
          pmuCounterProgrammableConfig((unsigned)i, ev);
          pmuCounterProgrammableStart((unsigned)i);
        }
        if (verbose) {
          CObject::StringDelimiter(&CLogger::Print, me);
          CLogger::Print("  START CPU PERFORMANCE MONITOR\n");
          CObject::StringDelimiter(&CLogger::Print, me);
        }
      } else {
        pmuCounterCycleStop();
        for (int i = 0; i < n; ++i) pmuCounterProgrammableStop((unsigned)i);
        for (int i = 0; i < 8; ++i) Put32(d + 24 + 4 * i, i < n ? pmuCounterProgrammableRead((unsigned)i) : 0);
        u32 const cycles = pmuCounterCycleRead();
        u32 const overflow = pmuOverflowRead();
        pmuDisable();
        Put32(d + 12, (u32)n);
        Put32(d + 16, cycles);
        Put32(d + 20, overflow);
        if (verbose) {
          CLogger::Print("  STOP CPU PERFORMANCE MONITOR\n");
          CLogger::Print("    Cycles        = %12u [* 64] %s\n", cycles, (overflow & 0x80000000u) ? "OVERFLOW" : "");
          for (int i = 0; i < n; ++i)
            CLogger::Print("    Counter %02u = %12u [%s] %s\n", (unsigned)i, Get32(d + 24 + 4 * i),
                           pmuCounterProgrammableString((unsigned)i), (overflow & (1u << i)) ? "OVERFLOW" : "");
        }
      }
      return kDone;
    }
    case 26: {
      bool complete = false;
      u32 passes = 0, fails = 0, elapsed = 0;
      if (env != nullptr) env->UnitTestStatusGet(&complete, &passes, &fails, &elapsed);
      Put32(d + 12, complete ? 1 : 0);
      Put32(d + 16, passes);
      Put32(d + 20, fails);
      Put32(d + 24, elapsed);
      if (verbose) {
        CLogger::Print("Unit Test Status:\n");
        CLogger::Print(" Complete: %s\n", complete ? "YES" : "NO");
        CLogger::Print(" Passes: %4d\n", (int)passes);
        CLogger::Print(" Fails:  %4d\n", (int)fails);
        CLogger::Print(" Time Elapsed (ms): %d\n", (int)elapsed);
      }
      return kDone;
    }
    case 28: {
      CObject* o = object(false);
      if (o == nullptr) return wrongHandle(Get32(d + 12));
      int r = o->SpecialFn(Get64(d + 16), Get64(d + 24), Get64(d + 32), Get64(d + 40));
      if (verbose) CLogger::Print("%s: SPECIAL FN - object: %p - return = %llX \n", me, (void*)o, (unsigned long long)r);
      return kDone;
    }
    default:
      return (u16)CustomCmdProcess(h, length, argument);
  }
}

void CDebugAgent::Task() {
  CDebugAgent* self = static_cast<CDebugAgent*>(KS_inqtask_arg(0));
  if (self->manager != nullptr)
    self->channel = self->manager->RegisterByIndex(self->index, &CDebugAgent::Signal,
                                                   (void*)(uintptr_t)self->channelSema);
  SEMA list[3] = {self->channelSema, self->exitSema, 0};
  for (;;) {
    SEMA s = KS_waitm(list);
    if (s == self->exitSema) break;
    u32 address, length, argument;
    while (self->channel != nullptr && IOProcessorChannelReceive(self->channel, &address, &length, &argument) == 0) {
      debugBufferFilled = 0;
      if (address == 0 || (address & 3) != 0 || length < 8 || !board_in_shared_window(address, length)) {
        // Nothing of the host's can be written: the slot goes back as it came.
        self->rejected += 1;
        LUMO_ERROR(self->dbgLevel, "%s: request at %#x [%u] is not in the shared window\n", self->name, address,
                   length);
      } else {
        u8* record = reinterpret_cast<u8*>((uintptr_t)address);
        u16 const status = self->Process(record, length, &argument);
        reinterpret_cast<sCDebugAgentCmdHdr*>(record)->status = status;
        u16 const id = reinterpret_cast<sCDebugAgentCmdHdr*>(record)->id;
        self->served += 1;
        // The object information without a text area prints after the answer.
        if (id == 9 && status == kDone && Get32(record + 16) == 0) {
          CObject* o = ObjectOf(Get32(record + 12));
          IOProcessorChannelSend(self->channel, address, length, argument);
          if (o != nullptr) o->Info(&CLogger::Print);
          continue;
        }
      }
      while (IOProcessorChannelSend(self->channel, address, length, argument) != 0) KS_delay(0, 1);
      debugBuffer = nullptr;
      debugBufferAvailable = 0;
    }
  }
  if (self->manager != nullptr && self->channel != nullptr) self->manager->Unregister(self->channel);
  if (CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(0);
}
