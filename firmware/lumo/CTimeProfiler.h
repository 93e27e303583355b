// Records labelled events with a time stamp into a ring while a profiling run
// is open, and prints them with their elapsed times.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CTimeProfiler : public CObject {
 public:
  struct sEvent {
    char label[64];
    u32 time;
  };

  CTimeProfiler(char const* name, CObject* parent, int depth, unsigned long long (*timeFn)(),
                unsigned int (*frequencyFn)(), unsigned int (*convertFn)(unsigned int));
  ~CTimeProfiler() override;
  int Info() const override;
  using CObject::Info;

  void ProfilingBegin();
  void ProfilingEnd();
  unsigned long long QuickProfilingBegin();
  void Profiling(char const* label);
  void Profiling(char const* label, unsigned int time);
  int Show() const;

  // 32-bit difference, later minus earlier across one wrap of the counter.
  static u32 Diff(u32 earlier, u32 later);

  u32 StartTime() const { return startTime; }
  u32 WriteIndex() const { return writeIndex; }
  u32 OldestIndex() const { return oldestIndex; }
  sEvent const* Event(int slot) const { return slot >= 0 && slot < depth ? &events[slot] : nullptr; }
  bool RunOpen() const { return runOpen != 0; }

  static CTimeProfiler* instance;

 private:
  void Record(char const* label, u32 time);

  RESOURCE lock;
  u32 startTime;
  u32 endTime;
  u64 quickStartTime;
  sEvent* events;
  u32 writeIndex;
  u32 oldestIndex;
  int depth;
  u32 runOpen;
  unsigned long long (*timeRoutine)();
  unsigned int (*frequencyRoutine)();
  unsigned int (*conversionRoutine)(unsigned int);
};
