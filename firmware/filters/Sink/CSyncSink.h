// The last object of every channel's pipeline: finished output buffers of a
// frame arrive on its inputs (input = channel * 8 + index) and leave for the
// host through the dynamic buffer manager. Inputs 0, 2, 3 and 6 are
// synchronised: a frame's buffers are held until every other user has
// released them, and frames of a channel leave strictly in arrival order.
// Inputs 1, 4, 5 and 7 pass straight through.
#pragma once

#include "lumo/CMultiSink.h"
#include "lumo/lumoTypes.h"

class CBuffer;
class CBufferPoolDynamicManager;
class CFifo;
class CPool;

class CSyncSink : public CMultiSink {
 public:
  enum : u32 {
    kChannelsMax = 4,
    kInputsPerChannel = 8,
    kQueueDepth = 14,
    kBuffersMax = 14,
    kDataMax = 40,
    kPortIdsPerChannel = 31,
    kStackSize = 2048,
  };

  struct SyncBuffer {
    u32 state;  // 0 free, 1 holds buffers
    CSyncSink* sink;
    u64 retained;
    u64 input;
    u64 count;
    CBuffer* buffers[kBuffersMax];
    u64 dataSize;
    u8 data[kDataMax];

    // Release callback of every held buffer: wakes the sink once only the
    // sink holds the buffer. Runs in the releasing task's context.
    static void Callback(void* record, CBuffer* buffer);
  };

  CSyncSink(char const* name, CObject* parent, int priority, unsigned long channels,
            CBufferPoolDynamicManager* manager);
  ~CSyncSink() override;

  using CObject::Info;
  int Info() const override;
  int Stopped() override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long dataSize,
                      void* data) override;
  int SignalProcessor(long semaphore) override;
  virtual int CheckSyncBufferQ();

  // Spawns the sink's task (waiting on its semaphore besides the mailbox).
  int Run();
  // Marks `channel` as the slave of a synchronised pair whose master is
  // `master` (-1: not paired); set from the platform configurator's
  // master-channel mask.
  void SyncPairSet(unsigned long channel, long master);
  void LoggingIntervalSet(u32 frames) { logInterval = frames ? frames : 1; }

  // Identity of a buffer: its pool's id (channel * 31 + port id), -1 when none.
  static long BufferId(CBuffer const* buffer);

  u64 QueueCount(unsigned long channel) const;
  u64 WaterMark(unsigned long channel) const { return channel < kChannelsMax ? waterMark[channel] : 0; }
  u64 Drops(unsigned long channel) const { return channel < kChannelsMax ? drops[channel] : 0; }
  long Semaphore() const { return semaphore; }

 protected:
  SyncBuffer* GetSyncBuffer(void const* data, unsigned long dataSize, unsigned long input);
  void Deliver(unsigned long channel, SyncBuffer* record);
  void ReleaseRecordBuffers(SyncBuffer* record);
  void MetaDataCheckRefresh(unsigned long count, CBuffer* const* buffers);
  void NoteDelivery(unsigned long channel, SyncBuffer* record);

  CBufferPoolDynamicManager* manager;
  CFifo* queue[kChannelsMax];
  u64 waterMark[kChannelsMax];
  u64 drops[kChannelsMax];
  u64 lastDelivery[kChannelsMax];
  long pairMaster[kChannelsMax];
  CPool* records;
  long semaphore;
  u32 logInterval;
};
