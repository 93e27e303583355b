// The debug agent "DEBUG AGENT": serves the host's requests on "DEBUG" on its
// own task: object tree walks, debug levels of objects and state machines,
// information dumps, kernel, heap, interrupt and MMU statistics, the core's
// performance counters and an object's special function. Each request is a
// record in host memory that goes back in its slot with results and a status.
#pragma once

#include <stdarg.h>

#include "lumo/CObject.h"
#include "lumo/lumoIOProcessor.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

class CChannelManager;

struct sCDebugAgentCmdHdr {
  u32 unused;
  u16 id;
  u16 status;
  u32 verbose;
  u8 data[1];  // parameters and results from offset 12
};

class CDebugAgent : public CObject {
 public:
  enum : u16 { kDone = 0, kRefused = 1, kUnknown = 2 };

  CDebugAgent(char const* name, CObject* parent, int priority, CChannelManager* manager, int index);
  ~CDebugAgent() override;
  virtual u32 CustomCmdProcess(sCDebugAgentCmdHdr* request, unsigned int length, unsigned int* argument);

  static int Print(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int ObjectListInternal(CObject* object, int* count, int depth, int indent, lumoPrintFn printer);
  static void Signal(void* semaphore);
  static void Task();

  // Runs one request record of `length` bytes in place; returns the status.
  u16 Process(u8* record, u32 length, u32* argument);

  static char* debugBuffer;
  static u64 debugBufferAvailable;
  static u64 debugBufferFilled;

  u64 Served() const { return served; }
  u64 Rejected() const { return rejected; }

 private:
  // True when the handle is the address of a live firmware object (or machine).
  static bool HandleInHeap(u64 handle, u64 size);
  static CObject* ObjectOf(u64 handle);
  static void* MachineOf(u64 handle);
  // Sets the text area from the size word at `at`; false when it does not fit the record.
  bool TextArea(u8* record, u32 length, u32 at, lumoPrintFn* printer);

  CChannelManager* manager;
  int index;
  TASK task;
  SEMA channelSema;
  SEMA exitSema;
  sIOProcessorChannel* channel;
  u64 served;
  u64 rejected;
};
