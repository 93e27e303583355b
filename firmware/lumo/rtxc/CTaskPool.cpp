/*
 * Creates and ends kernel tasks and keeps one record for each, with slot 0 held by the pool's own
 * terminator task. Spawning takes a slot number from the freeSlots queue, fills that record and
 * starts the task; ending a task clears the record and then puts the number back. A task that ends
 * itself posts its number to terminatorQueue and the terminator clears its slot, while Terminate
 * clears another task's slot directly. Both paths hold the lock while clearing. The queue and
 * resource pools must exist before this pool is built.
 */
#include "lumo/rtxc/CTaskPool.h"

#include <string.h>

#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CTaskPool* CTaskPool::instance;

void CTaskPool::FreeName(sTaskRecord& r) {
  memset(r.name, 0, sizeof(r.name));
  memcpy(r.name, "---", 3);
}

// A pool that could not get all it needs keeps count at 0, which spawning, Terminate, InUse and
// the record searches treat as an empty pool. What was already acquired stays in the members for
// the destructor.
CTaskPool::CTaskPool(char const* objName, CObject* parentObject, int n)
    : CObject(objName, parentObject),
      lock(0),
      records(nullptr),
      freeSlots(0),
      freeSlotStorage(nullptr),
      terminatorQueue(0),
      terminatorStorage(nullptr),
      count(0),
      terminated(0),
      watermark(0),
      spawned(0) {
  CQueuePool* queues = CQueuePool::instance;
  if (n < 1 || queues == nullptr || CResourcePool::instance == nullptr) return;
  terminatorQueue = queues->ObjectAcquire();
  terminatorStorage = static_cast<u64*>(_lumoCalloc(2, sizeof(u64)));
  records = static_cast<sTaskRecord*>(_lumoCalloc((size_t)n, sizeof(sTaskRecord)));
  freeSlots = queues->ObjectAcquire();
  freeSlotStorage = static_cast<u64*>(_lumoCalloc((size_t)n, sizeof(u64)));
  lock = CResourcePool::instance->ObjectAcquire();
  void* terminatorStack = _lumoMalloc(RTXC_STACK_BLOCK(kTerminatorStack));
  TASK terminatorTask = KS_alloc_task();
  if (terminatorQueue == 0 || terminatorStorage == nullptr || records == nullptr || freeSlots == 0 ||
      freeSlotStorage == nullptr || lock == 0 || terminatorStack == nullptr || terminatorTask == 0) {
    // Bring-up relies on these; a pool without them hands out nothing.
    _lumoFree(terminatorStack);
    if (terminatorTask != 0) KS_terminate(terminatorTask);
    return;
  }
  count = n;
  KS_defqueue(terminatorQueue, sizeof(u64), 2, terminatorStorage, 0);
  sTaskRecord& t = records[0];
  t.inUse = 1;
  lumo_snprintf(t.name, sizeof(t.name), "%s", "TASKTERMINATOR");
  t.priority = kTerminatorPriority;
  t.ownsStack = 1;
  t.stackBase = terminatorStack;
  t.stackSize = kTerminatorStack;
  t.task = terminatorTask;
  t.serial = ++spawned;
  for (int i = 1; i < n; ++i) FreeName(records[i]);
  KS_defqueue(freeSlots, sizeof(u64), n, freeSlotStorage, 0);
  // Slot 0 never enters the queue, so a pool of n runs at most n - 1 spawned tasks.
  for (int i = 1; i < n; ++i) {
    u64 slot = (u64)i;
    KS_enqueue(freeSlots, &slot);
  }
  KS_defres(lock, 1);
  watermark = 1;
  instance = this;
  KS_deftask(terminatorTask, kTerminatorPriority, static_cast<char*>(terminatorStack), kTerminatorStack, Terminator);
  // The argument must be set before the task starts, since Terminator reads the pool from it
  // first.
  KS_deftask_arg(terminatorTask, this);
  KS_execute(terminatorTask);
}

CTaskPool::~CTaskPool() {
  if (instance == this) instance = nullptr;
  if (records != nullptr) {
    // Walking downwards ends the terminator in slot 0 last. The calling task is not terminated, as
    // that would cut the clean-up short.
    for (int i = count - 1; i >= 0; --i) {
      if (records[i].inUse && records[i].task != 0 && records[i].task != KS_inqtask()) KS_terminate(records[i].task);
      if (records[i].ownsStack) _lumoFree(records[i].stackBase);
    }
  }
  _lumoFree(records);
  _lumoFree(freeSlotStorage);
  _lumoFree(terminatorStorage);
  if (CQueuePool::instance != nullptr) {
    if (freeSlots != 0) CQueuePool::instance->Return(freeSlots);
    if (terminatorQueue != 0) CQueuePool::instance->Return(terminatorQueue);
  }
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
}

// Clears a slot the way the terminator does; the lock is held.
void CTaskPool::ClearSlot(int slot) {
  sTaskRecord& r = records[slot];
  // The task has to be stopped before its stack is freed, or it could go on running on memory the
  // heap has given to someone else.
  KS_suspend(r.task);
  KS_terminate(r.task);
  if (r.ownsStack) _lumoFree(r.stackBase);
  r.ownsStack = 0;
  r.priority = 0;
  r.stackBase = nullptr;
  r.stackSize = 0;
  r.task = 0;
  r.serial = 0;
  r.inUse = 0;
  FreeName(r);
  u64 s = (u64)slot;
  // The number goes back only after the record is cleared: SpawnPrivate takes it from the queue
  // without the lock and may fill the record at once.
  KS_enqueuew(freeSlots, &s);
  terminated += 1;
}

void CTaskPool::Terminator() {
  CTaskPool* pool = static_cast<CTaskPool*>(KS_inqtask_arg(0));
  for (;;) {
    u64 task = 0;
    KS_dequeuew(pool->terminatorQueue, &task);
    KS_lockw(pool->lock);
    // Starting at 1 keeps the terminator from clearing its own slot. A number that matches no
    // record is dropped.
    for (int i = 1; i < pool->count; ++i) {
      if (pool->records[i].inUse && pool->records[i].task == (TASK)task) {
        pool->ClearSlot(i);
        break;
      }
    }
    KS_unlock(pool->lock);
  }
}

TASK CTaskPool::Spawn(char const* taskName, int priority, unsigned long stackSize, void (*entry)(), void* argument,
                      bool fpu) {
  return SpawnPrivate(taskName, priority, nullptr, stackSize, entry, argument, fpu);
}

TASK CTaskPool::SpawnPrivate(char const* taskName, int priority, void* stack, unsigned long stackSize, void (*entry)(),
                             void* argument, bool fpu) {
  if (count == 0 || entry == nullptr) return 0;
  // This name is reserved for task number 0, see AbsoluteLabelGet.
  if (taskName != nullptr && strcmp(taskName, "IDLETASK") == 0) return 0;
  u64 slot = 0;
  // Taking the number reserves the record, so each failure below has to put it back.
  if (KS_dequeue(freeSlots, &slot) != RC_GOOD) return 0;
  bool owns = false;
  if (stack == nullptr) {
    // A size that would overflow when scaled becomes 0 and then fails like a request for 0 bytes.
    // Otherwise 512 becomes 512 * 6 = 3072. A stack passed in by the caller is neither scaled here
    // nor freed by the pool.
    if (stackSize > ~0ul / (kStackFactor * RTXC_STACK_HOST_FACTOR)) stackSize = 0;
    stackSize *= kStackFactor;
    // The record and the kernel get the stack's size; the block is what the
    // kernel port needs for a stack of that size.
    stack = stackSize != 0 ? _lumoMalloc(RTXC_STACK_BLOCK(stackSize)) : nullptr;
    if (stack == nullptr) {
      KS_enqueuew(freeSlots, &slot);
      return 0;
    }
    owns = true;
  }
  TASK task = KS_alloc_task();
  if (task == 0) {
    if (owns) _lumoFree(stack);
    KS_enqueuew(freeSlots, &slot);
    return 0;
  }
  // The slot just taken has already left the queue, and the terminator counts too: with 8 slots
  // the first spawn leaves 6 numbers queued, so used is 2.
  u64 used = (u64)count - (u64)KS_inqqueue(freeSlots);
  if (used > watermark) watermark = used;
  sTaskRecord& r = records[slot];
  memset(r.name, 0, sizeof(r.name));
  lumo_snprintf(r.name, sizeof(r.name), "%s", taskName != nullptr ? taskName : "");
  r.priority = (u32)priority;
  r.ownsStack = owns ? 1 : 0;
  r.stackBase = stack;
  r.stackSize = stackSize;
  r.task = task;
  r.serial = ++spawned;
  // Set after the other fields, because searches skip a record until it is in use.
  r.inUse = 1;
  KS_deftask(task, priority, static_cast<char*>(stack), stackSize, entry);
  KS_deftask_arg(task, argument);
  if (fpu) KS_deffpu(task, 1);
  KS_execute(task);
  return task;
}

int CTaskPool::Terminate(long task) {
  if (count == 0) return -1;
  TASK self = KS_inqtask();
  if (task == 0 || task == self) {
    // The start-up context is no task of this pool.
    if (self == 0 || Find(self, 1) == nullptr) return -1;
    u64 t = (u64)self;
    // This task still runs on the stack that is to be freed, so the terminator does the clearing.
    // The loop suspends again should anything resume the task meanwhile.
    KS_enqueuew(terminatorQueue, &t);
    for (;;) KS_suspend(0);
  }
  int matched = 0;
  KS_lockw(lock);
  for (int i = 1; i < count; ++i) {
    if (records[i].inUse && records[i].task == task) {
      ClearSlot(i);
      matched = 1;
    }
  }
  KS_unlock(lock);
  return matched ? 0 : -1;
}

// A start of 0 includes the terminator; Terminate passes 1 so that the terminator cannot end
// itself.
CTaskPool::sTaskRecord const* CTaskPool::Find(TASK task, int from) const {
  for (int i = from; i < count; ++i)
    if (records[i].inUse && records[i].task == task) return &records[i];
  return nullptr;
}

bool CTaskPool::IsAlive(long task) const {
  if (task == 0) task = KS_inqtask();
  return task != 0 && Find(task, 0) != nullptr;
}

u64 CTaskPool::SerialGet(long task) const {
  if (task == 0) task = KS_inqtask();
  sTaskRecord const* r = task != 0 ? Find(task, 0) : nullptr;
  return r != nullptr ? r->serial : 0;
}

// Here 0 does not stand for the caller. If the number now belongs to a later spawn, it matches but
// the serial differs, and the answer is false.
bool CTaskPool::IsAlive(long task, u64 serial) const {
  if (task == 0 || serial == 0) return false;
  sTaskRecord const* r = Find(task, 0);
  return r != nullptr && r->serial == serial;
}

char const* CTaskPool::LabelGet(long task) const {
  if (task == 0) task = KS_inqtask();
  if (task == 0) return nullptr;
  sTaskRecord const* r = Find(task, 0);
  // The pointer leads into the record, so the text turns to "---" once the slot is cleared.
  return r != nullptr ? r->name : nullptr;
}

char const* CTaskPool::AbsoluteLabelGet(long task) const {
  // Here 0 is the idle task, whereas LabelGet takes it as the caller.
  if (task == 0) return "IDLETASK";
  return LabelGet(task);
}

// The terminator is included, so a working pool without spawned tasks gives 1.
int CTaskPool::InUse() const { return count == 0 ? 0 : count - KS_inqqueue(freeSlots); }

int CTaskPool::List(lumoPrintFn print, char const* title, bool separators) const {
  if (print == nullptr) return 0;
  int n = 0;
  if (separators) n += StringDelimiter(print, title);
  n += print("    %-5s _ %-10s _ %-3s _ %-6s _ %-10s %-6s %-6s _ %-s\n", "Task", "Ctrl Block", "Pri", "State",
             "Stack Base", "Size", "Max", "Name");
  for (int i = 0; i < count; ++i) {
    sTaskRecord const& r = records[i];
    if (!r.inUse) continue;
    // A task is marked "!!" once its highest stack use reaches half the size, for example 1536 of
    // 3072.
    size_t high = rtxc_task_stack_watermark(r.task);
    n += print(" %2s [%03x] | %p | %3d | 0x%08x | %p %#08x %#08x | %s\n", high * 2 >= r.stackSize ? "!!" : "",
               (unsigned)r.task, rtxc_task_tcb(r.task), (int)r.priority, (unsigned)rtxc_task_state(r.task), r.stackBase,
               (unsigned)r.stackSize, (unsigned)high, r.name);
  }
  if (separators) n += StringDelimiter(print, nullptr);
  return n;
}

int CTaskPool::Info() const {
  int n = CObject::Info();
  int used = InUse();
  n += infoOutputter("  pool = %d\n", count);
  n += infoOutputter("  in-use = %d, watermark = %d\n", used, (int)watermark);
  n += infoOutputter("  free = %d\n", count - used);
  n += infoOutputter("  exchanged = %d\n", (int)terminated);
  n += List(infoOutputter, nullptr, false);
  return n;
}
