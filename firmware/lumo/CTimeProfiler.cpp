#include "lumo/CTimeProfiler.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CTimeProfiler* CTimeProfiler::instance;

CTimeProfiler::CTimeProfiler(char const* objName, CObject* parentObject, int n, unsigned long long (*timeFn)(),
                             unsigned int (*frequencyFn)(), unsigned int (*convertFn)(unsigned int))
    : CObject(objName, parentObject),
      lock(0),
      startTime(0),
      endTime(0),
      quickStartTime(0),
      events(nullptr),
      writeIndex(0),
      oldestIndex(0),
      depth(0),
      runOpen(0),
      timeRoutine(timeFn),
      frequencyRoutine(frequencyFn),
      conversionRoutine(convertFn) {
  if (CResourcePool::instance != nullptr) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock != 0) KS_defres(lock, 1);
  }
  if (n > 0) {
    events = static_cast<sEvent*>(_lumoCalloc((size_t)n, sizeof(sEvent)));
    if (events != nullptr) depth = n;
  }
  instance = this;
}

CTimeProfiler::~CTimeProfiler() {
  if (instance == this) instance = nullptr;
  _lumoFree(events);
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
}

u32 CTimeProfiler::Diff(u32 earlier, u32 later) {
  return later >= earlier ? later - earlier : later + (0xFFFFFFFFu - earlier);
}

void CTimeProfiler::ProfilingBegin() {
  if (runOpen) return;
  u32 now = timeRoutine != nullptr ? (u32)timeRoutine() : 0;
  if (lock != 0) KS_lockw(lock);
  startTime = now;
  writeIndex = 0;
  oldestIndex = 0;
  runOpen = 1;
  if (lock != 0) KS_unlock(lock);
}

void CTimeProfiler::ProfilingEnd() {
  if (!runOpen) return;
  u32 now = timeRoutine != nullptr ? (u32)timeRoutine() : 0;
  if (lock != 0) KS_lockw(lock);
  endTime = now;
  runOpen = 0;
  if (lock != 0) KS_unlock(lock);
}

unsigned long long CTimeProfiler::QuickProfilingBegin() {
  quickStartTime = timeRoutine != nullptr ? timeRoutine() : 0;
  return quickStartTime;
}

void CTimeProfiler::Profiling(char const* label) {
  u32 now = timeRoutine != nullptr ? (u32)timeRoutine() : 0;
  if (runOpen) Record(label, now);
}

void CTimeProfiler::Profiling(char const* label, unsigned int time) {
  if (runOpen) Record(label, time);
}

void CTimeProfiler::Record(char const* label, u32 time) {
  if (depth == 0) return;
  if (lock != 0) KS_lockw(lock);
  sEvent& e = events[writeIndex];
  e.time = time;
  size_t n = 0;
  if (label != nullptr)
    while (n < sizeof(e.label) - 1 && label[n] != '\0') ++n;
  if (n != 0) memcpy(e.label, label, n);
  e.label[n] = '\0';
  writeIndex = writeIndex + 1 < (u32)depth ? writeIndex + 1 : 0;
  if (writeIndex == oldestIndex) {
    oldestIndex = oldestIndex + 1 < (u32)depth ? oldestIndex + 1 : 0;
    startTime = events[oldestIndex].time;
  }
  if (lock != 0) KS_unlock(lock);
}

int CTimeProfiler::Show() const {
  int n = CLogger::Print("  Profiling: start #%d (%#x) end #%d (%#x)\n", (int)oldestIndex, startTime, (int)writeIndex,
                         endTime);
  if (depth == 0) return n;
  unsigned frequency = frequencyRoutine != nullptr ? frequencyRoutine() : 0;
  for (u32 i = oldestIndex; i != writeIndex; i = i + 1 < (u32)depth ? i + 1 : 0) {
    sEvent const& e = events[i];
    u32 previous = events[i == 0 ? depth - 1 : i - 1].time;
    u32 sinceStart = Diff(startTime, e.time);
    u32 sincePrevious = Diff(previous, e.time);
    n += CLogger::Print("EVT#%d: %s @ %#x, (%f), diff: %d us, delta: %d us\n", (int)i, e.label, e.time,
                        frequency != 0 ? (double)((float)e.time / (float)frequency) : 0.0,
                        (int)(conversionRoutine != nullptr ? conversionRoutine(sinceStart) : sinceStart),
                        (int)(conversionRoutine != nullptr ? conversionRoutine(sincePrevious) : sincePrevious));
  }
  return n;
}

int CTimeProfiler::Info() const {
  int n = CObject::Info();
  n += Show();
  return n;
}
