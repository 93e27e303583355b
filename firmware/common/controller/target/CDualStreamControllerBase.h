// The firmware's top object: the controller of the "IO" host channel. It
// answers the firmware-wide commands itself, turns every channel command
// into an event of its channel's state machine, and owns the state
// machines, the notification pipes, the pool manager and the camera
// controller.
#pragma once

#include <rtxcapi.h>

#include "common/controller/target/CIspCmd.h"
#include "lumo/CController.h"

class CBufferPoolDynamicManager;
class CDSControllerBase;
class CDualStreamControllerBase;
class CParallelTaskProc;
class CPipe;
class CRPCClient;
class CTimeProfiler;

// One camera channel as the top controller keeps it.
struct sDualStreamChannel {
  u32 channel;
  void* fsm;  // "FSMCh%02d"
  CDualStreamControllerBase* controller;
  CDSControllerBase* msc;     // set at power-on
  CPipe* notificationPipe;    // "NotifCh%02d"
  SEMA semaphore;             // signalled on every post to the pipe
  CParallelTaskProc* worker;  // "ParallelTask%02d"
};

class CDualStreamControllerBase : public CController {
 public:
  enum : u32 { kHistory = 16, kMaxChannels = 4 };
  struct sHistory {
    u32 id;
    u64 channelWord;
  };

  CDualStreamControllerBase(char const* name, CObject* parent, int priority, CChannelManager* ioManager,
                            unsigned long ioIndex, CChannelManager* t2hManager, unsigned long t2hIndex,
                            CChannelManager* h2tBufManager, unsigned long h2tBufIndex, CChannelManager* t2hBufManager,
                            unsigned long t2hBufIndex, u16 flags, unsigned long channelCount, bool flag3);
  ~CDualStreamControllerBase() override;

  using CObject::Info;
  int Info() const override;
  int CmdInternalProcessor(unsigned int command) override;
  int CmdProcessor(void* buffer, unsigned int length, unsigned int* word) override;
  int SignalProcessor(long semaphore) override;
  virtual int NotificationProcessor(unsigned long channel, void const* message);
  virtual CDSControllerBase* ControllerCreate(char const* name, int priority, CBufferPoolDynamicManager* poolManager,
                                              bool sharedCached, unsigned long channelCount);
  virtual void ControllerDelete(CDSControllerBase* controller);

  int Setup() { return CmdInternal(0); }
  int TearDown() { return CmdInternal(1); }
  int Print(char const* format, ...) __attribute__((format(printf, 2, 3)));
  // Profiling point and trace record of a trace event.
  void RecordEvent(u32 event, char const* label);

  // State, for the commands and for tests.
  int MainState() const;
  int ChannelState(unsigned long channel) const;
  u32 StartMask() const { return startMask; }
  u32 SetupMask() const { return setupMask; }
  bool Verbose() const { return verbose != 0; }
  CDSControllerBase* PerChannelController() const { return msc; }
  CBufferPoolDynamicManager* PoolManager() const { return poolManager; }
  unsigned long ChannelCount() const { return channelCount; }
  sDualStreamChannel* ChannelGet(unsigned long channel) {
    return channel < channelCount ? &channels[channel] : nullptr;
  }

  // The environment keeps the companion-clock pairs (CEnvironment).
  u64 clockWord;

 protected:
  friend struct CDualStreamControllerCmds;
  friend struct CDualStreamControllerFSM;

  void ChannelRoute(uCIspCmd* cmd, u32 id);
  void Answer(u32 length);
  void PostMain(int event);
  void StatusMerge(u16 status);

  unsigned long channelCount;
  u8 verbose;
  u8 sharedCached;
  u8 poolFlag;
  u8 flag3;
  void* fsmMain;
  sDualStreamChannel channels[kMaxChannels];
  u32 startMask;
  u32 setupMask;
  // Channels whose set-up on this START failed (heap or tasks ran out).
  u32 setupFailMask;
  // The command being processed.
  uCIspCmd* current;
  u32 currentID;
  u32 currentLength;
  u32 currentAnswerLength;
  u32 currentOffered;  // bytes of the current buffer: its length or the host's answer room, the larger
  u32 currentAux;
  bool currentAnswered;
  bool currentLastTarget;
  sHistory history[kHistory];
  u32 historyCount;
  SEMA ownSemaphore;
  CRPCClient* rpcClient;
  CTimeProfiler* profiler;
  CBufferPoolDynamicManager* poolManager;
  CDSControllerBase* msc;
  CChannelManager* h2tBufManager;
  unsigned long h2tBufIndex;
  CChannelManager* t2hBufManager;
  unsigned long t2hBufIndex;
  SEMA semaphoreList[kMaxChannels];
  void* sharedBlock;

 public:
  // Suspend (phase 0) and resume (any other phase) of the camera hardware.
  void SuspendHook(int phase);

 protected:
  void SuspendPoint(char const* label);
};
