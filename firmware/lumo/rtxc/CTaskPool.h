// Task creation and termination: stacks, one record per task, and the task
// "TASKTERMINATOR" that ends tasks (also those that end themselves).
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CTaskPool : public CObject {
 public:
  struct sTaskRecord {
    u8 inUse;
    char name[32];
    u32 priority;
    u8 ownsStack;
    void* stackBase;
    u64 stackSize;
    TASK task;
    // Which spawn made it: a task number is given again once its task has
    // ended, its serial never.
    u64 serial;
  };

  enum : u64 { kTerminatorPriority = 34, kTerminatorStack = 512, kStackFactor = 6 };

  CTaskPool(char const* name, CObject* parent, int count);
  ~CTaskPool() override;
  int Info() const override;
  using CObject::Info;

  TASK Spawn(char const* name, int priority, unsigned long stackSize, void (*entry)(), void* argument, bool fpu);
  // A caller-provided stack of stackSize bytes is a block of RTXC_STACK_BLOCK(stackSize) bytes.
  TASK SpawnPrivate(char const* name, int priority, void* stack, unsigned long stackSize, void (*entry)(),
                    void* argument, bool fpu);
  int Terminate(long task);
  bool IsAlive(long task) const;
  // The serial of the running task `task` (0: no such task), and whether
  // the task of that spawn still runs. Waiting for a task's end by its
  // number alone would wait for whichever task was given the number next.
  u64 SerialGet(long task) const;
  bool IsAlive(long task, u64 serial) const;
  char const* LabelGet(long task) const;
  char const* AbsoluteLabelGet(long task) const;
  int List(lumoPrintFn print, char const* title, bool separators) const;
  void RTOSStats(bool, lumoPrintFn, char const*, bool) {}

  // Read-only views for bookkeeping and tests.
  int Count() const { return count; }
  u64 Terminated() const { return terminated; }
  u64 Watermark() const { return watermark; }
  int InUse() const;
  sTaskRecord const* Record(int slot) const { return slot >= 0 && slot < count ? &records[slot] : nullptr; }

  static CTaskPool* instance;

 private:
  static void Terminator();
  sTaskRecord const* Find(TASK task, int from) const;
  void ClearSlot(int slot);
  static void FreeName(sTaskRecord& r);

  RESOURCE lock;
  sTaskRecord* records;
  QUEUE freeSlots;
  u64* freeSlotStorage;
  QUEUE terminatorQueue;
  u64* terminatorStorage;
  int count;
  u64 terminated;
  u64 watermark;
  u64 spawned;
};
