// Channel managers: the owner of the ring endpoints of the host channels that
// share one manager index. Its task wakes on the host's doorbell and calls
// the registered owner of every channel with a message waiting; sends ring
// the host's doorbell, optionally coalesced to one ring per period.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoIOProcessor.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

class CTimerManager;

typedef void (*lumoChannelCallback)(void* argument);
typedef void (*lumoDoorBellFn)(void* argument);

enum CChannelManagerType : u32 {
  kChannelHostRequest = 0,      // request from the host, answered in the same slot
  kChannelFirmwareRequest = 1,  // request from the firmware, answered by the host
  kChannelUnidirectional = 2,   // one-way from the firmware
};

class CChannelManager : public CObject {
 public:
  struct sChannelEntry {
    char name[32];
    u64 slots;
    u32 type;
    u8 registered;
    sIOProcessorChannel* endpoint;
    lumoChannelCallback callback;
    void* argument;
  };

  CChannelManager(char const* name, CObject* parent, int channels);
  ~CChannelManager() override;
  using CObject::Info;
  int Info() const override;
  virtual void SignalManage() = 0;
  virtual void DoorBellCoalesce() {}

  sIOProcessorChannel* Init(int index, char const* name, u32 type, void* ring, int slots);
  u64 Size(int index) const;
  void Spawn(int priority, u32 line);
  void Start();
  void Stop();
  sIOProcessorChannel* RegisterByIndex(int index, lumoChannelCallback callback, void* argument);
  void Unregister(sIOProcessorChannel* endpoint);
  void DoorBellSet(lumoDoorBellFn function, void* argument);
  void DoorBellCadenceSet(u32 microseconds);
  int Channels() const { return channelCount; }
  sChannelEntry const* Entry(int index) const;

  static int Signal(void* manager);
  static void TimerISRCallBack(u64 count, void* manager);
  static void Task();

 protected:
  sChannelEntry* entries;
  TASK task;
  SEMA dieRequest;
  SEMA go;
  lumoDoorBellFn doorBell;
  void* doorBellArgument;
  int channelCount;
  SEMA signalSema;
  u32 interruptLine;
  SEMA cadenceSema;
  CTimerManager* cadenceTimer;
  u32 cadence;
  u32 isrHandle;
  bool signalTaken;
};

class CRealChannel : public CChannelManager {
 public:
  struct chDescriptor {
    char const* name;
    u32 type;
    void* ring;
    i32 slots;
  };

  CRealChannel(char const* name, CObject* parent, int priority, bool hostSide, int index, chDescriptor const* channels,
               int count);
  ~CRealChannel() override;
  void SignalManage() override;
  void DoorBellCoalesce() override;

  static void DoorBellRing(void* manager);
  static void DoorBellRingThrottled(void* manager);
  u32 DoorBellBit() const { return doorBellBit; }

 private:
  u32 pending;
  RESOURCE lock;
  u32 doorBellBit;
};
