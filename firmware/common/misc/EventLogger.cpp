#include "common/misc/EventLogger.h"

#include <rtxcapi.h>

#include "lumo/CLogger.h"

EventLogger** EventLogger::mEventLoggerList = nullptr;
s32 EventLogger::mEventLoggerCnt = 0;
bool EventLogger::mbAllPaused = false;

void EventLogger::ShowEventLoggerList() { CLogger::Print("EventLogger is not enabled!\n"); }
void EventLogger::ShowEventLoggerInfo(int) { CLogger::Print("EventLogger is not enabled!\n"); }

EventLogger* EventLogger::Slot(int i) {
  if (mEventLoggerList == nullptr || i < 0 || i >= mEventLoggerCnt) return nullptr;
  return mEventLoggerList[i];
}

void EventLogger::ReportAll() {
  mbAllPaused = true;
  for (s32 i = 0; i < mEventLoggerCnt; ++i) {
    EventLogger* logger = Slot(i);
    if (logger == nullptr || logger->PagesRecorded() == 0) continue;
    KS_delay(0, 2);
    logger->Report();
  }
  mbAllPaused = false;
}
