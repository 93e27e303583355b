// The firmware's environment singleton "VARDO": kernel object counts, boot
// arguments and platform ID from the host, channel lookup by name, build
// texts, the configuration listing, idle, shutdown and suspend. The platform
// environment's constructor is the bring-up of the whole framework.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CChannelManager;
class CMMU;
class CLogger;
class CTimerManager;
class CGPIOManager;
class CISRManager;
class CIPIManager;
class CSharedMemory;
class CDebugAgent;
class CFSM;
class CQueuePool;
class CMailboxPool;
class CResourcePool;
class CSemaphorePool;
class CSignalPool;
class CTimerPool;
class CTaskPool;

typedef CChannelManager* (*lumoChannelManagerGetter)(char const* name);
typedef int (*lumoChannelIndexGetter)(char const* name);
typedef void (*lumoSuspendHook)(void* argument, int phase);

class CEnvironment : public CObject {
 public:
  struct sResourceConfiguration {
    u64 partitions, semaphores, signals, tasks, resources, timers, mailboxes, queues;
  };

  CEnvironment(char const* name, bool pageWiring, u64 bootArgCapacity, int gpTimers,
               sResourceConfiguration const* configuration, bool mmuLogger);
  ~CEnvironment() override;
  using CObject::Info;
  int Info() const override;
  // Where the environment stands: running its bring-up, idle (the boot
  // context has become the idle context), suspended (its context saved, until
  // the resume) or shut down (the core halted for good).
  enum eState { kStateRunning = 0, kStateIdle = 1, kStateSuspended = 2, kStateShutDown = 3 };
  eState State() const { return state; }

  virtual void Idle();
  virtual void Shutdown();
  virtual void Suspend();
  virtual void InstallExceptionPrinter() {}
  virtual void EnvDbgMode(bool) {}

  int BootArg(u64 index, u32* value) const;
  u32 RestartCounter() const;
  void ChannelMatching(lumoChannelManagerGetter managerGetter, lumoChannelIndexGetter indexGetter);
  CChannelManager* ChannelManagerGet(char const* name) const;
  int ChannelIndexGet(char const* name) const;
  static size_t LinkTime(char* buffer, size_t size);
  static size_t ToolChainName(char* buffer, size_t size);
  static size_t ToolChainVersion(char* buffer, size_t size);
  static size_t Release(char* buffer, size_t size);
  static size_t RepositoryInfo(char* buffer, size_t size);
  void UnitTestStatusGet(bool* complete, u32* passes, u32* fails, u32* elapsed) const;
  int Configuration(lumoPrintFn print, bool delimited) const;
  void LogToGPR(u32 value, u32 reg);
  bool IsDiagsImage() const { return diagsImage; }
  CTimerManager* GPTimerGet(int i) const { return i >= 0 && i < gpTimerCount ? gpTimers[i] : nullptr; }

  static CEnvironment* instance;

  // Members other parts read directly.
  sResourceConfiguration resources;
  CQueuePool* queuePool;
  CMailboxPool* mailboxPool;
  CResourcePool* resourcePool;
  CSemaphorePool* semaphorePool;
  CSignalPool* signalPool;
  CTimerPool* timerPool;
  CTaskPool* taskPool;
  CMMU* mmu;
  CLogger* logger;
  lumoSuspendHook suspendHook;
  void* suspendHookArg;
  lumoChannelManagerGetter channelManagerGetter;
  lumoChannelIndexGetter channelIndexGetter;
  CTimerManager** gpTimers;
  int gpTimerCount;
  CGPIOManager* gpio;
  CISRManager* isrManager;
  CIPIManager* ipiManager;
  CTimerManager* tickTimer;
  u64 sharedBase, sharedSize;
  u64 extraHeapRequest;
  u64 extraHeapBase, extraHeapSize;
  u64 logArea, logSize, logEntrySize;
  u64 systemClock;
  u32 hwId[2];
  u32 platformID;
  u32* bootArgs;
  u64 bootArgCount;
  u64 bootArgCapacity;
  bool unitTestComplete;
  u32 unitTestPasses, unitTestFails, unitTestElapsed;
  CSharedMemory* sharedMemory;
  CDebugAgent* debugAgent;
  CFSM* fsmManager;
  bool pageWiring;
  bool mmuLoggerOn;
  bool diagsImage;
  // Non-zero when a bring-up step failed (its number).
  int bringUpFailure;
  eState state;
  // Raw reprocessing from host frames: on, and the frame being reprocessed.
  u8 reprocessFlag = 0;
  u32 reprocessFrameNumber = 0;
  // Companion-clock pairs: two slots, the next to write and the last
  // written (-1: none yet); nothing is stored while the lock word is set.
  // One per processor, kept whether or not the environment object exists.
  struct sClockPairs {
    struct sPair {
      u64 value[2];
    };
    sPair pairs[2];
    int next;
    int last;
    u32 lock;
    void Store(u64 first, u64 second) {
      if (lock != 0) return;
      int const slot = next < 0 ? 0 : next;
      pairs[slot].value[0] = first, pairs[slot].value[1] = second;
      last = slot;
      next = 1 - slot;
    }
  };
  static sClockPairs clockPairs;
};

class CPlatformEnvironment : public CEnvironment {
 public:
  static CEnvironment* Create(u64 bootArgCapacity, sResourceConfiguration const* configuration, bool pageWiring,
                              bool unused, bool mmuLogger);
  CPlatformEnvironment(char const* name, u64 bootArgCapacity, sResourceConfiguration const* configuration,
                       bool pageWiring, bool mmuLogger);
  ~CPlatformEnvironment() override;
  void Idle() override;
  void Shutdown() override;
  void Suspend() override;
  void InstallExceptionPrinter() override;
  static int PlatformExceptionPrinter(int kind, struct sExceptionFrame* frame);
#if !LUMO_TARGET
  // A second warm resume with no suspend between, on the host build: the
  // caches back on and the ready code into mailbox register 7.
  static void ResumeAgain();
#endif

 private:
  void BringUp(sResourceConfiguration const* configuration);
};
