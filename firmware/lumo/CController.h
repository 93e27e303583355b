// Base of the host command controller: a task that serves one host command
// channel. The channel manager wakes the task; the task takes every waiting
// command buffer, hands it to CmdProcessor and, when that gives a reply
// length, sends the same buffer back in its own ring slot. Internal commands
// handed over by other tasks (CmdInternal) and extra semaphores (signals)
// are served on the same task.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CChannelManager;

// The ring operations the controller uses on its channels: the host channel
// layer's by default; a test may put its own in place (null restores them).
struct sCControllerChannelOps {
  // Endpoint of channel `index` of `manager`, with callback(argument) run
  // when the host rang; null when it cannot be registered.
  void* (*registerByIndex)(CChannelManager* manager, u64 index, void (*callback)(void*), void* argument);
  void (*unregister)(CChannelManager* manager, void* endpoint);
  // 0, or -1 when no slot is free / when nothing waits.
  int (*send)(void* endpoint, u64 address, u32 length, u32 argument);
  int (*receive)(void* endpoint, u64* address, u32* length, u32* argument);
  // Name of a manager for Info (may be null).
  char const* (*managerName)(CChannelManager* manager);
  // Where a received buffer of `length` bytes may lie: 0 when the firmware
  // may use it, else the reason it may not (eLumoHostRegion). Null: every
  // buffer is used (a test's channel in firmware memory).
  u32 (*bufferCheck)(u64 address, u64 length);
};
void CControllerChannelOpsSet(sCControllerChannelOps const* ops);
sCControllerChannelOps const* CControllerChannelOpsGet();

class CController : public CObject {
 public:
  enum : u32 { kDieCommand = 0xDEADDEADu };

  CController(char const* name, CObject* parent, int priority, bool startGate, CChannelManager* manager,
              unsigned long index, CChannelManager* managerT2H, unsigned long indexT2H);
  ~CController() override;

  using CObject::Info;
  int Info() const override;

  virtual char const* CmdStringGet(unsigned int id) const;
  virtual int CmdInternalProcessor(unsigned int command);
  virtual int CmdProcessor(void* buffer, unsigned int length, unsigned int* word);
  virtual int PostCmdSynchronous(void* buffer, unsigned int length, unsigned int* word);
  virtual int SignalProcessor(long semaphore);

  // Stack size, number of extra semaphores, the extra semaphores, floating-point context.
  int Spawn(unsigned long stackSize, unsigned long extraCount, long const* extras, bool fpu);
  int CmdInternal(unsigned int command);
  // Sends a command buffer back to the host on the command channel.
  int Post(void* buffer, unsigned int length);

  static void Signal(void* semaphore);

  TASK Task() const { return task; }
  u64 CommandsProcessed() const { return commandsProcessed; }
  u64 SignalsProcessed() const { return signalsProcessed; }
  u64 CommandsRefused() const { return commandsRefused; }
  int Priority() const { return priority; }

 protected:
  static void TaskWrapper();
  void TaskLoop();
  void CmdProcess();

  CChannelManager* chMan;
  u64 chIndex;
  void* chHandle;
  CChannelManager* chManT2H;
  u64 chIndexT2H;
  void* chHandleT2H;
  u64 extraCount;
  u64 waitListLength;
  SEMA internalSema;
  SEMA internalAckSema;
  SEMA channelSema;
  SEMA channelT2HSema;
  SEMA* waitList;
  volatile u32 internalCommand;
  bool startGate;
  int priority;
  TASK task;
  u64 taskSerial;  // the spawn's, as the task's number is given again once it ended
  u64 commandsProcessed;
  u64 signalsProcessed;
  u64 commandsRefused;
};
