// The active object of the firmware: an object with its own task that serves
// mailbox commands, extra semaphores and input pipes, one event at a time.
#ifndef LUMO_CIOOBJECT_H
#define LUMO_CIOOBJECT_H

#include <stdint.h>
#include <string.h>
#include "lumo/CObject.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

class CPipe;
class CBuffer;
class CBufferPool;

// The command sent to an IO object's mailbox (208 bytes, in the sender's
// memory): the kernel's message header, then a framework message of kind 0x04.
struct sCIOObjectCmd {
  RTXCMSG kernel;        // owned by the kernel's mailbox while queued
  uint32_t header;       // 0x04 << 24 | sequence << 8 | 4 + argument bytes
  uint32_t reserved;     // written by Cmd; the sender leaves it alone
  uint64_t sendingTask;  // 0 when no acknowledgement is awaited
  int32_t id;
  uint8_t args[LUMO_MSG_CMD_ARGS_MAX];

  uint64_t Arg(unsigned i) const {
    uint64_t v;
    memcpy(&v, args + 8 * i, sizeof v);
    return v;
  }
  void ArgSet(unsigned i, uint64_t v) { memcpy(args + 8 * i, &v, sizeof v); }
};
static_assert(sizeof(RTXCMSG) == 32, "kernel message header is 32 bytes");
static_assert(sizeof(sCIOObjectCmd) == 208, "sCIOObjectCmd is 208 bytes");
static_assert(offsetof(sCIOObjectCmd, header) == 32, "lumoMsg at offset 32");
static_assert(offsetof(sCIOObjectCmd, id) == 48, "command id at offset 48");

enum eCIOObjectCmd : int32_t {
  kCIOObjectCmdChannelStop = -11,
  kCIOObjectCmdChannelStart = -10,
  kCIOObjectCmdBindOutput = -9,
  kCIOObjectCmdBindBufferPool = -8,
  kCIOObjectCmdBindInput = -7,
  kCIOObjectCmdStop = -6,
  kCIOObjectCmdStart = -5,
  kCIOObjectCmdSetup = -3,
  kCIOObjectCmdTearDown = -2,
  kCIOObjectCmdExit = -1,
};

class CIOObject : public CObject {
 public:
  CIOObject(char const* name, CObject* parent, int priority, unsigned long inputs, unsigned long outputs,
            unsigned long pools);
  ~CIOObject() override;

  using CObject::Info;
  int Info() const override;
  virtual int SetupExecute();
  virtual int TearDownExecute();
  virtual int Flush();
  virtual int Sources(unsigned long pin, CPipe* pipe);
  virtual int Consumers(unsigned long pin, CPipe* pipe);
  virtual int BufferPool(unsigned long pin, CBufferPool* pool);
  virtual int Cmd(sCIOObjectCmd* cmd, int timeout);
  virtual int Cmd(sCIOObjectCmd* cmd, long semaphore);
  virtual int Started();
  virtual int Stopped();
  virtual int ChannelStarted(unsigned long channel);
  virtual int ChannelStopped(unsigned long channel);
  virtual int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                              void* extra);
  virtual int DataProcessor(unsigned long pin, unsigned long size, void* data);
  virtual int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args);
  virtual void CmdDeferringRequest();
  virtual void CmdAcknowledge();
  // Acknowledges a deferred command by its own record, whether or not other
  // commands arrived since (the current one is acknowledged as above).
  void CmdRelease(sCIOObjectCmd* cmd);
  virtual int SignalProcessor(long semaphore);
  // A buffer list on `pin` dropped unprocessed (its channel not running),
  // before its buffers are released: a list whose first buffer names
  // buffers of its own gives those back here.
  virtual void ListDropped(unsigned long pin, unsigned long count, CBuffer* const* buffers) {}
  virtual int Start();
  virtual int Stop();

  int Spawn(unsigned long stackSize, unsigned long extraCount, long const* extras, bool fpu);
  int Setup();
  int TearDown();
  int InputPipeDrop(int pin);
  void ShowCmdSendWarnMsg(bool on) { warnSecondSender = on; }
  static bool IsTrigger(unsigned long size, void* data);

  long Task() const { return task; }
  // Whether construction got all its records (pins, channels, command log)
  // and, when it spawned its task, the task: an object short of its records
  // spawns no task, and its maker deletes it.
  virtual bool Ready() const { return !shortOfMemory && !spawnShort && InTree(); }
  bool IsStarted() const { return !notStarted; }
  unsigned long Inputs() const { return inputs; }
  unsigned long Outputs() const { return outputs; }
  unsigned long Pools() const { return pools; }
  bool InputEnabled(unsigned long pin) const { return pin < inputs && inputEnabled[pin]; }
  bool ChannelActive(unsigned long c) const { return c < channels && channelActive[c]; }
  CPipe* InputPipe(unsigned long pin) const { return pin < inputs ? inputPipes[pin] : nullptr; }
  CPipe* OutputPipe(unsigned long pin) const { return pin < outputs ? outputPipes[pin] : nullptr; }
  CBufferPool* Pool(unsigned long pin) const { return pin < pools ? bufferPools[pin] : nullptr; }
  uint64_t CommandsProcessed() const { return commandsProcessed; }
  uint64_t MessagesProcessed() const { return messagesProcessed; }
  uint64_t BuffersProcessed() const { return buffersProcessed; }
  uint64_t DataProcessed() const { return dataProcessed; }
  uint64_t InlineCmdsProcessed() const { return inlineCmdsProcessed; }
  uint64_t SignalsProcessed() const { return signalsProcessed; }
  uint64_t MessagesDropped() const { return messagesDropped; }
  uint64_t BuffersDropped() const { return buffersDropped; }

 protected:
  // Framework command to this object, waiting without limit.
  int FrameworkCmd(int32_t id, unsigned nargs, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0);
  // Multi-channel objects: one active flag per channel, inputs disabled.
  void ChannelsSet(unsigned long count);
  sCIOObjectCmd* CurrentCmd() const { return current; }
  // Sends a heap copy of the command without waiting, for a record that
  // does not outlive the call; the object frees the copy once it has
  // carried the command out.
  int CmdDetached(sCIOObjectCmd* cmd);
  // True (logged) when the object has no task to carry a command out.
  bool TaskMissing();

  uint8_t running;
  uint8_t deferred;
  uint8_t stopDeferred;
  uint8_t acknowledged;
  sCIOObjectCmd* current;
  uint64_t extraCount;
  uint64_t waitListLength;
  long* waitList;
  long mailbox;
  long mailboxSema;
  long ackSema;
  long goSema;
  long exitSema;
  int priority;
  uint64_t commandsProcessed;
  uint32_t* cmdLog;
  uint8_t inCommand;
  uint64_t messagesProcessed;
  uint64_t buffersProcessed;
  uint64_t dataProcessed;
  uint64_t inlineCmdsProcessed;
  uint64_t signalsProcessed;
  uint64_t messagesDropped;
  uint64_t buffersDropped;
  long firstSender;
  bool warnSecondSender;
  long task;
  uint64_t cmdSequence;
  uint64_t msgSequence;
  uint8_t notStarted;
  uint64_t inputs;
  uint64_t outputs;
  uint64_t pools;
  uint64_t inputsBound;
  uint64_t outputsBound;
  uint64_t poolsBound;
  uint8_t* inputEnabled;
  CPipe** inputPipes;
  CPipe** outputPipes;
  CBufferPool** bufferPools;
  uint64_t channels;
  uint8_t* channelActive;
  bool shortOfMemory;
  bool spawnShort;  // the last Spawn found no memory for the task

 private:
  void SpawnRelease(bool waitListFilled);
  static void TaskEntry();
  void TaskLoop();
  void CmdProcess();
  void FrameworkCmdExecute(sCIOObjectCmd* c);
  long SenderCheck();  // second-sender warning; returns the calling task
  int PinOfSemaphore(long s) const;
};

#endif
