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

// Request ids of "DEBUG" records.
enum eCDebugAgentRequest : u16 {
  kDbgEnvConfig = 0,
  kDbgKernelStats = 1,
  kDbgKernelStatsAll = 2,
  kDbgTaskList = 3,
  kDbgRootGet = 4,
  kDbgObjectByName = 5,
  kDbgChildCount = 6,
  kDbgChildByIndex = 7,
  kDbgObjectTree = 8,
  kDbgObjectInfo = 9,
  kDbgObjectInfoRecursive = 10,
  kDbgLevelGet = 11,
  kDbgLevelSet = 12,
  kDbgLevelSetRecursive = 13,
  kDbgFSMCount = 14,
  kDbgFSMByIndex = 15,
  kDbgFSMByName = 16,
  kDbgFSMLevelGet = 17,
  kDbgFSMLevelSet = 18,
  kDbgFSMLog = 19,
  kDbgHeapStats = 20,
  kDbgIrqStats = 21,
  kDbgKernelPools = 22,
  kDbgPerfStart = 23,
  kDbgPerfStop = 24,
  kDbgMMULog = 25,
  kDbgUnitTestStatus = 26,
  kDbgEnvGet = 27,
  kDbgSpecialFn = 28,
  kDbgRequestCount = 29,
};

// One request being served (the agent's own).
struct sCDebugAgentCall;

// A row of the agent's request table.
struct sCDebugAgentRequest {
  u16 id;
  char const* name;
  u16 recordSize;  // bytes the request reads or writes, header included
  u16 textAt;      // offset of its text-area size word; 0 when it makes no text
  bool quiet;      // with no text area, prints only when verbose
  u16 (*handler)(sCDebugAgentCall& call);
};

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
  enum : u32 { kHeaderSize = 12 };

  // The request table, in id order; null for an id the agent does not know.
  static sCDebugAgentRequest const* RequestGet(u16 id);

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
  friend struct sCDebugAgentCall;
  static sCDebugAgentRequest const requests[kDbgRequestCount];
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
