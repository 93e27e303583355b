// The registry of event loggers of the debug interface. Nothing registers a
// logger in this system: the list is empty and the count 0.
#pragma once

#include "lumo/lumoTypes.h"

class EventLogger {
 public:
  virtual ~EventLogger() {}
  virtual u32 PagesRecorded() const { return 0; }
  virtual void Report() {}
  // Recording control of one logger (the host's debug properties).
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Reset() {}
  virtual char const* Name() const { return "EventLogger"; }

  enum : u32 { kStateIdle = 0, kStateRunning = 1, kStatePaused = 2 };
  u32 state = kStateIdle;
  bool resetOnResume = false;  // a resume starts the recording over

  static void ShowEventLoggerList();
  static void ShowEventLoggerInfo(int index);
  static void ReportAll();
  // The logger in slot i, or null (also for a slot outside the list).
  static EventLogger* Slot(int i);

  static EventLogger** mEventLoggerList;
  static s32 mEventLoggerCnt;
  static bool mbAllPaused;
};
