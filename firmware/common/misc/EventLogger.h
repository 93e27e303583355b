// The registry of event loggers of the debug interface. Nothing registers a
// logger in this system: the list is empty and the count 0.
#pragma once

#include "lumo/lumoTypes.h"

class EventLogger {
 public:
  virtual ~EventLogger() {}
  virtual u32 PagesRecorded() const { return 0; }
  virtual void Report() {}

  static void ShowEventLoggerList();
  static void ShowEventLoggerInfo(int index);
  static void ReportAll();
  // The logger in slot i, or null (also for a slot outside the list).
  static EventLogger* Slot(int i);

  static EventLogger** mEventLoggerList;
  static s32 mEventLoggerCnt;
  static bool mbAllPaused;
};
