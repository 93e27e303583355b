// The host buffer exchange: the host lends buffers to the host-fed pools on
// "BUF_H2T" (one buffer per slot, or a record of descriptors); the firmware
// gives them back on "BUF_T2H", one by one when it did not use them (return
// records) or grouped per frame once every buffer of the frame is released
// (delivery records). Records live in host memory, so the host reads them in
// place.
#ifndef LUMO_CBUFFERPOOLDYNAMICMANAGER_H
#define LUMO_CBUFFERPOOLDYNAMICMANAGER_H

#include "lumo/CObject.h"
#include "lumo/lumoIOProcessor.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

class CBuffer;
class CBufferPool;
class CBufferPoolDynamic;
class CChannelManager;

// The 48-byte buffer descriptor of the exchange records (little-endian).
struct lumoInterProcBuffDescr {
  u32 planeAddress[4];
  u32 planeSize[4];  // bits 0..27 payload; bit 30: cleaned from the data cache
  u32 planeCount;    // 0 .. 4; 0 = empty descriptor
  u32 poolIndex;
  u32 tagLow;
  u32 tagHigh;
};
static_assert(sizeof(lumoInterProcBuffDescr) == 48, "a buffer descriptor is 48 bytes");

// The exchange record from offset 4 on: what the delivery callback receives.
struct lumoInterProcMsgBuff {
  u32 count;
  lumoInterProcBuffDescr descriptor[8];
  u32 privateLength;
  u8 privateData[52];
};
static_assert(sizeof(lumoInterProcMsgBuff) == 444, "the record body is 444 bytes");

class CBufferPoolDynamicManager : public CObject {
 public:
  enum eRecycleMode { kRecycleOff = 0, kRecycleEmpty = 1, kRecycleAll = 2 };
  enum : u32 {
    kRecordSize = 448,
    kRecordReturn = 1,
    kRecordDelivery = 2,
    kHostDescriptorsMax = 9,
    kDeliveryDescriptorsMax = 8,
    kPrivateMax = 52,
    kPlanesMax = 4,
    kRecordTag = 0x4D495343u,
    kH2TRecordFlag = 1u << 28,
    kH2TPoolMask = 0x0FFFFFFFu,
    kH2TAnswer = 0x80000000u,
    kT2HReturnArgument = 0x30000000u,
    kT2HDeliveryFlag = 1u << 28,
    kPlanePayloadMask = 0x0FFFFFFFu,
    kPlaneWrittenBack = 1u << 30,
    kStackSize = 768,
  };
  // Record layout.
  enum : u32 { kOffType = 0, kOffCount = 4, kOffDescriptors = 8, kOffPrivateLength = 392, kOffPrivate = 396 };

  ~CBufferPoolDynamicManager() override;

  using CObject::Info;
  int Info() const override;
  virtual int GiveAccessToHost(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long privateSize,
                               void* privateData) = 0;
  // Called by a host pool at a buffer's last release; answers whether the
  // buffer was recycled into its pool.
  virtual bool Return(CBufferPool const* pool, unsigned long long tag, unsigned long planes, void const** address,
                      bool empty);
  virtual int ProcessH2T(void* message, unsigned int size, unsigned int argument) = 0;

  // 0; -1 for an index out of range or a manager without task;
  // kAttachNoMemory (logged) when the held-buffer table could not grow.
  int Attach(unsigned long poolIndex, CBufferPoolDynamic* pool);
  static constexpr int kAttachNoMemory = -2;
  int Detach(unsigned long poolIndex);
  int Recycle(unsigned long poolIndex, u32 mode);
  u64 InFlight(unsigned long poolIndex);
  // Gives one buffer from the host to its pool; -1 when refused (logged).
  // With `size` (the host's plane sizes, bits 0 to 27 valid, 0 = not given)
  // a buffer smaller than the pool's planes is refused and goes straight
  // back to the host in a return record: the firmware would write past its end.
  int AddBuffer(unsigned long poolIndex, u64 tag, u32 const address[], u32 planes, u32 const size[] = nullptr);

  static void Signal(void* semaphore);
  // Whether a host-supplied region may be used: not 0, aligned, inside the
  // shared window and not in firmware RAM. Logs why not.
  bool HostRegionCheck(char const* what, u32 address, u64 size, u64 alignment) const;

  // Read-only views.
  unsigned long PoolCount() const { return poolCount; }
  unsigned long AttachedPools() const { return attachedPools; }
  u64 Received(unsigned long i) const { return i < poolCount ? received[i] : 0; }
  u64 ReturnedCount(unsigned long i) const { return i < poolCount ? returned[i] : 0; }
  u64 H2TMessages() const { return h2tMessages; }
  u64 Rejected() const { return rejected; }
  // Buffers of pool i refused as too small a second time and held.
  u32 RefusedHeld(unsigned long i) const;
  u32 RecordCount() const { return recordCount; }
  u32 RecordsFree() const;
  u8* RecordAt(u32 i) const { return i < recordCount ? records[i] : nullptr; }
  CBufferPoolDynamic* Pool(unsigned long i) const { return i < poolCount ? pools[i] : nullptr; }
  u32 RecycleMode(unsigned long i) const { return i < poolCount ? recycleModes[i] : 0; }

 protected:
  CBufferPoolDynamicManager(char const* name, CObject* parent, CChannelManager* h2tManager, int h2tIndex,
                            CChannelManager* t2hManager, int t2hIndex, unsigned long poolCount, bool keepsEmpty);
  // A manager without channels, pools or task (for stand-ins of the exchange).
  CBufferPoolDynamicManager(char const* name, CObject* parent);
  // Spawns the task and waits until it runs: called by the concrete manager
  // once it is complete.
  void Start(int priority);
  // Takes a "BUF_H2T" message: single buffer or record.
  int TakeH2T(void* message, unsigned int size, unsigned int argument);
  // Takes a free record (waiting until one is free), marked in use.
  u8* RecordTake();
  // Puts a record that was not sent back on the free queue.
  void RecordGive(u8* record);
  // Sends a record on "BUF_T2H", one tick between attempts while the ring is full.
  void RecordSend(u8* record, u32 argument);
  // A return record for a buffer the firmware refused (not counted as
  // received or returned). Only with a free record at hand: the manager's
  // own task would otherwise wait for a record only it can free.
  void RefusedBack(unsigned long poolIndex, u64 tag, u32 const address[], u32 planes);
  // A buffer too small for its pool: given back the first time; lent again
  // unchanged before the pool's layout changed, it is held (the host would
  // lend it back at once, again and again) until the pool is attached or
  // detached anew (ReleaseRefused). Manager task only.
  void RefuseTooSmall(unsigned long poolIndex, u64 tag, u32 const address[], u32 planes);
  void ReleaseRefused(unsigned long poolIndex);
  int RecordIndex(void const* address) const;
  // Bookkeeping of the buffers the firmware holds for the host, by plane 0.
  bool Held(u32 plane0) const;
  void Forget(unsigned long poolIndex, u32 plane0);
  void Lock() const;
  void Unlock() const;

  struct sInternalCmd {
    RTXCMSG header;
    u32 command;
    u64 poolIndex;
    u64 value;
  };
  enum : u32 { kCmdExit = 0, kCmdAttach = 1, kCmdDetach = 2, kCmdRecycle = 3, kCmdInFlight = 4 };
  u64 Command(u32 command, unsigned long poolIndex, u64 value);

  unsigned long attachedPools;
  u32* recycleModes;
  TASK task;
  MBOX mailbox;
  SEMA mailboxSema;
  SEMA startSema;
  SEMA h2tSema;
  SEMA t2hSema;
  SEMA waitList[4];
  bool running;
  bool keepsEmpty;
  CChannelManager* h2tManager;
  int h2tIndex;
  sIOProcessorChannel* h2tChannel;
  CChannelManager* t2hManager;
  int t2hIndex;
  sIOProcessorChannel* t2hChannel;
  CBufferPoolDynamic** pools;
  u64* received;
  u64* returned;
  u8* recordBlock;
  u32 recordHandle;
  u8** records;
  QUEUE freeRecords;
  u64* freeRecordStorage;
  unsigned long poolCount;
  u32 recordCount;
  u64 h2tMessages;

  // Not in the exchange's own accounts: the per-record state (free, in use,
  // on the ring), so that an answer naming anything but a record on the ring
  // is refused, and the plane-0 addresses held per pool.
  enum : u8 { kRecordFree = 0, kRecordInUse = 1, kRecordOnRing = 2 };
  u8* recordState;
  u32** held;
  u32* heldCapacity;
  RESOURCE tableLock;
  u64 rejected;
  // Buffers refused as too small since their pool's layout was set.
  enum : u32 { kRefusedMax = 32 };
  struct sRefused {
    u32 pool, planes, address[4];
    u64 tag;
    bool used, held;
  };
  sRefused refused[kRefusedMax];

 private:
  static void Task();
  void RunCommand(sInternalCmd* cmd);
  void DrainH2T();
  void DrainT2H();
};

// The concrete manager: adds the frame deliveries.
class CBufferPoolDynamicManagerSynch : public CBufferPoolDynamicManager {
 public:
  typedef int (*lumoDeliveryCallback)(void* argument, lumoInterProcMsgBuff const* message);

  CBufferPoolDynamicManagerSynch(char const* name, CObject* parent, int priority, CChannelManager* h2tManager,
                                 int h2tIndex, CChannelManager* t2hManager, int t2hIndex, unsigned long poolCount,
                                 bool keepsEmpty);
  ~CBufferPoolDynamicManagerSynch() override;

  using CObject::Info;
  int Info() const override;
  int GiveAccessToHost(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long privateSize,
                       void* privateData) override;
  bool Return(CBufferPool const* pool, unsigned long long tag, unsigned long planes, void const** address,
              bool empty) override;
  int ProcessH2T(void* message, unsigned int size, unsigned int argument) override;

  void InstallCallback(lumoDeliveryCallback callback, void* argument);
  // Finds the released buffer's plane 0 in the open deliveries; sends
  // those that are complete. Answers whether it was found.
  bool Match(void const* plane0);

  u32 OpenDeliveries() const;

  struct sSyncEntry {
    sSyncEntry* next;
    u32 pin;
    u32 pending;
    u8* record;
    u32 matched;  // descriptors already counted as released (bit per descriptor)
  };

 private:
  void DeliveryFinish(sSyncEntry* entry);
  sSyncEntry* OpenFind(unsigned long count, CBuffer** buffers) const;

  lumoDeliveryCallback callback;
  void* callbackArgument;
  RESOURCE lock;
  sSyncEntry* entries;
  sSyncEntry* freeHead;
  sSyncEntry* freeTail;
  sSyncEntry* openHead;
  unsigned long entryCount;
};

#endif
