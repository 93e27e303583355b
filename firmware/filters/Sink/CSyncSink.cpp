#include "filters/Sink/CSyncSink.h"

#include <string.h>

#include "common/misc/CIspMetaDataCrc.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

static_assert(sizeof(CSyncSink::SyncBuffer) == 200, "a sync record is 200 bytes");

namespace {

bool IsSynchronised(unsigned long index) { return index == 0 || index == 2 || index == 3 || index == 6; }

long PortIdOf(CBuffer const* b) {
  long id = CSyncSink::BufferId(b);
  return id < 0 ? -1 : id % CSyncSink::kPortIdsPerChannel;
}

// The host metadata record in plane 0 of `b`, with its size; null when the
// plane cannot hold the record's header and section table.
u8* MetaDataRecord(CBuffer* b, u32* size) {
  if (b == nullptr || b->planes == 0 || b->address[0] == nullptr) return nullptr;
  u32 n = b->size[0];
  if (n < (u32)kMetaDataHeaderSize + 4u * kMetaDataSectionCount) return nullptr;
  *size = n;
  return static_cast<u8*>(b->address[0]);
}

}  // namespace

void CSyncSink::SyncBuffer::Callback(void* record, CBuffer* buffer) {
  SyncBuffer* r = static_cast<SyncBuffer*>(record);
  if (r == nullptr || r->sink == nullptr || buffer == nullptr) return;
  if (buffer->GetRetain() == 1 && r->sink->semaphore != 0) KS_signal(r->sink->semaphore);
}

CSyncSink::CSyncSink(char const* name, CObject* parent, int priority, unsigned long channels,
                     CBufferPoolDynamicManager* manager)
    : CMultiSink(name, parent, priority, channels > kChannelsMax ? (unsigned long)kChannelsMax : channels, 1,
                 kInputsPerChannel),
      manager(manager),
      records(nullptr),
      semaphore(0),
      logInterval(30) {
  for (u32 c = 0; c < kChannelsMax; c++) {
    queue[c] = c < sinkChannels ? new CFifo(kQueueDepth) : nullptr;
    waterMark[c] = 0;
    drops[c] = 0;
    lastDelivery[c] = 0;
    pairMaster[c] = -1;
  }
  records = new CPool((int)(sinkChannels * kQueueDepth), sizeof(SyncBuffer), 8);
  if (CSemaphorePool::instance != nullptr) semaphore = CSemaphorePool::instance->ObjectAcquire();
  if (records == nullptr || semaphore == 0) LUMO_ERR("%s: no sync records or semaphore", this->name);
  // Without a channel's queue or the records the sink could pair no frame:
  // short of memory, its maker deletes it.
  bool made = records != nullptr && records->Ready();
  for (u32 c = 0; c < sinkChannels && c < kChannelsMax; c++) made = made && queue[c] != nullptr && queue[c]->Ready();
  if (!made) {
    LUMO_ERR("%s: no memory for its channel queues or sync records", this->name);
    shortOfMemory = true;
  }
}

CSyncSink::~CSyncSink() {
  for (u32 c = 0; c < kChannelsMax; c++) {
    if (queue[c] == nullptr) continue;
    while (SyncBuffer* r = static_cast<SyncBuffer*>(queue[c]->Get())) {
      ReleaseRecordBuffers(r);
      records->Return(r);
    }
    delete queue[c];
  }
  delete records;
  // Once spawned, the task gives the semaphore back as it ends.
  if (semaphore != 0 && Task() == 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(semaphore);
}

int CSyncSink::Run() {
  long extras[1] = {semaphore};
  return Spawn(kStackSize, semaphore != 0 ? 1 : 0, extras, false);
}

void CSyncSink::SyncPairSet(unsigned long channel, long master) {
  if (channel < kChannelsMax) pairMaster[channel] = (master >= 0 && master < (long)kChannelsMax) ? master : -1;
}

long CSyncSink::BufferId(CBuffer const* buffer) {
  if (buffer == nullptr || buffer->pool == nullptr) return -1;
  unsigned long id = buffer->pool->PoolIndex();
  return id == ~0UL ? -1 : (long)id;
}

u64 CSyncSink::QueueCount(unsigned long channel) const {
  return channel < kChannelsMax && queue[channel] != nullptr ? queue[channel]->Count() : 0;
}

void CSyncSink::MetaDataCheckRefresh(unsigned long count, CBuffer* const* buffers) {
  for (unsigned long i = 0; i < count; i++) {
    CBuffer* b = buffers[i];
    if (b == nullptr || PortIdOf(b) != 0) continue;
    u32 size = 0;
    u8* record = MetaDataRecord(b, &size);
    if (record == nullptr) continue;
    // Every section is written by now: the whole check table is filled over
    // the bytes the host is told the buffer holds.
    u32 payload = b->payload[0] & CBufferPoolDynamicManager::kPlanePayloadMask;
    u32 const told = payload != 0 && payload < size ? payload : size;
    MetaDataChecksFill(record, told);
    u32 s0 = MetaDataSectionOffset(record, 0);
    u32 st = MetaDataSectionOffset(record, kMetaDataCrcSection);
    if (s0 == 0 || st == 0 || st > size || size - st < sizeof(sCIspMetaDataSharedCRC)) continue;
    sCIspMetaDataSharedCRCEntry e;
    memcpy(&e, record + st, sizeof e);
    if (e.length == 0) continue;
    u32 length = e.length < (u32)kMetaDataCrcMaxLength ? e.length : (u32)kMetaDataCrcMaxLength;
    // A section that runs past the buffer is checked only as far as it lies in it.
    if (s0 >= size) continue;
    if (length > size - s0) length = (size - s0) & ~3u;
    u16 check = CRC16Truncated(reinterpret_cast<u32 const*>(record + s0), length, kMetaDataCrcMaxLength);
    if (check != e.check) {
      e.check = check;
      memcpy(record + st, &e, sizeof e);
    }
  }
}

CSyncSink::SyncBuffer* CSyncSink::GetSyncBuffer(void const* data, unsigned long dataSize, unsigned long input) {
  unsigned long c = input / kInputsPerChannel;
  if (c >= sinkChannels || queue[c] == nullptr) return nullptr;
  CFifo* q = queue[c];
  if (q->Count() >= kQueueDepth) {
    LUMO_ERR("sync buffer for ch=%ld is full!!", (long)c);
    CLogger::Print("ch=%ld SyncBufQSize=%ld\n", (long)c, (long)q->Count());
    SyncBuffer* old = static_cast<SyncBuffer*>(q->Get());
    if (old != nullptr) {
      CLogger::Print("  SyncBufQ Head: buffers=%ld are dropped to avoid out-of-order delivery\n", (long)old->count);
      for (u64 i = 0; i < old->count; i++)
        CLogger::Print("    ID=%ld, RetainCnt=%d\n", PortIdOf(old->buffers[i]), (int)old->buffers[i]->GetRetain());
      ReleaseRecordBuffers(old);
      records->Return(old);
      drops[c]++;
    }
    waterMark[c] = kQueueDepth;
  } else if (q->Count() + 1 > waterMark[c]) {
    waterMark[c] = q->Count() + 1;
  }
  SyncBuffer* r = static_cast<SyncBuffer*>(records->Get());
  if (r == nullptr) {
    LUMO_ERR("%s: no sync record for ch=%ld", name, (long)c);
    return nullptr;
  }
  memset(r, 0, sizeof *r);
  r->sink = this;
  r->input = input;
  r->dataSize = dataSize > kDataMax ? (u64)kDataMax : (u64)dataSize;
  if (data != nullptr && r->dataSize != 0) memcpy(r->data, data, r->dataSize);
  return r;
}

void CSyncSink::ReleaseRecordBuffers(SyncBuffer* record) {
  for (u64 i = 0; i < record->count; i++) {
    CBuffer* b = record->buffers[i];
    record->buffers[i] = nullptr;
    if (b == nullptr) continue;
    b->releaseCallback = nullptr;
    b->releaseCallbackArg = nullptr;
    b->Release();
  }
  record->count = 0;
  record->state = 0;
  record->retained = 0;
}

void CSyncSink::NoteDelivery(unsigned long channel, SyncBuffer* record) {
  for (u64 i = 0; i < record->count; i++) {
    long port = PortIdOf(record->buffers[i]);
    if (port != 0 && port != 8 && port != 28) continue;
    u64 now = IspTimeCodeGet();
    if (DbgLevelGet() > 20) {
      u32 size = 0;
      u8* meta = port == 0 ? MetaDataRecord(record->buffers[i], &size) : nullptr;
      u32 frame = 0;
      u32 s0 = meta != nullptr ? MetaDataSectionOffset(meta, 0) : 0;
      if (s0 != 0 && s0 < size && size - s0 >= 4) {
        memcpy(&frame, meta + s0, 4);
        frame &= 0xFFFFFFu;
      }
      if (frame % logInterval == 0) {
        u32 freq = IspTimestampFrequency();
        u64 cadence = lastDelivery[channel] != 0 && freq != 0 ? (now - lastDelivery[channel]) * 1000000ull / freq : 0;
        CLogger::Print("SINK: ID=%ld, ch=%d, frame=%d,%d, latency=%d (us), cadence=%d (us)\n", port, (int)channel,
                       (int)frame, (int)record->input, 0, (int)cadence);
      }
    }
    lastDelivery[channel] = now;
    break;
  }
}

void CSyncSink::Deliver(unsigned long channel, SyncBuffer* record) {
  if (record->state != 0 && record->count != 0) {
    MetaDataCheckRefresh(record->count, record->buffers);
    bool metaOnly = record->count == 1 && PortIdOf(record->buffers[0]) == 0;
    if (!metaOnly && manager != nullptr)
      manager->GiveAccessToHost(record->input, record->count, record->buffers, record->dataSize, record->data);
    NoteDelivery(channel, record);
  }
  ReleaseRecordBuffers(record);
  records->Return(record);
}

int CSyncSink::CheckSyncBufferQ() {
  for (unsigned long c = 0; c < sinkChannels; c++) {
    CFifo* q = queue[c];
    if (q == nullptr) continue;
    while (SyncBuffer* head = static_cast<SyncBuffer*>(q->PeekByIndex(0))) {
      u64 sum = 0;
      for (u64 i = 0; i < head->count; i++) sum += (u64)head->buffers[i]->GetRetain();
      head->retained = sum;
      if (sum != head->count) break;
      q->Get();
      Deliver(c, head);
    }
  }
  return 0;
}

int CSyncSink::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long dataSize,
                               void* data) {
  unsigned long c = input / kInputsPerChannel;
  unsigned long index = input % kInputsPerChannel;
  if (count > kBuffersMax) count = kBuffersMax;
  CBuffer* collected[kBuffersMax];
  unsigned long n = 0;
  SyncBuffer* record = nullptr;
  for (unsigned long i = 0; i < count && n < kBuffersMax; i++) {
    CBuffer* b = buffers[i];
    if (b == nullptr || BufferId(b) < 0) continue;
    collected[n++] = b;
    if (record == nullptr && b->releaseCallback == &SyncBuffer::Callback)
      record = static_cast<SyncBuffer*>(b->releaseCallbackArg);
  }
  if (c >= sinkChannels) {
    LUMO_ERR("%s: buffers on input %ld of no channel", name, (long)input);
  } else if (!IsSynchronised(index) || n == 0) {
    if (n != 0) {
      MetaDataCheckRefresh(n, collected);
      if (manager != nullptr) manager->GiveAccessToHost(input, n, collected, dataSize, data);
    }
  } else {
    if (record == nullptr) {
      record = GetSyncBuffer(data, dataSize, input);
      if (record != nullptr) queue[c]->Put(record);
    }
    if (record != nullptr) {
      for (unsigned long i = 0; i < n; i++) {
        CBuffer* b = collected[i];
        bool held = false;
        for (u64 k = 0; k < record->count; k++) held = held || record->buffers[k] == b;
        if (held || record->count >= kBuffersMax) continue;
        b->Retain();
        b->releaseCallbackArg = record;
        b->releaseCallback = &SyncBuffer::Callback;
        record->buffers[record->count++] = b;
      }
      record->state = 1;
    }
  }
  for (unsigned long i = 0; i < count; i++)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return CheckSyncBufferQ();
}

int CSyncSink::SignalProcessor(long s) {
  if (s == semaphore) return CheckSyncBufferQ();
  return 0;
}

int CSyncSink::ChannelStopped(unsigned long channel) {
  if (channel >= sinkChannels || queue[channel] == nullptr) return 0;
  while (SyncBuffer* r = static_cast<SyncBuffer*>(queue[channel]->Get())) Deliver(channel, r);
  long master = pairMaster[channel];
  if (master >= 0 && (unsigned long)master != channel && (unsigned long)master < sinkChannels) {
    CFifo* q = queue[master];
    for (u64 i = 0; i < q->Count(); i++) {
      SyncBuffer* r = static_cast<SyncBuffer*>(q->PeekByIndex(i));
      if (r == nullptr || r->count == 0) continue;
      long id = BufferId(r->buffers[0]);
      if (id >= 0 && (unsigned long)(id / kPortIdsPerChannel) == channel) ReleaseRecordBuffers(r);
    }
  }
  return 0;
}

int CSyncSink::Stopped() {
  for (unsigned long c = 0; c < sinkChannels; c++)
    while (SyncBuffer* r = static_cast<SyncBuffer*>(queue[c]->Get())) Deliver(c, r);
  return 0;
}

int CSyncSink::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CMultiSink::Info();
  n += out("  Dynamic manager = %p, [%s]\n", (void*)manager, manager != nullptr ? manager->Name() : "<NONE>");
  for (unsigned long c = 0; c < sinkChannels; c++) {
    CFifo* q = queue[c];
    n += out("ch=%ld SyncBufQSize=%ld, waterMark=%ld,drops=%ld\n", (long)c, (long)q->Count(), (long)waterMark[c],
             (long)drops[c]);
    SyncBuffer* head = static_cast<SyncBuffer*>(q->PeekByIndex(0));
    if (head == nullptr) continue;
    n += out("  SyncBufQ Head: buffers=%ld\n", (long)head->count);
    for (u64 i = 0; i < head->count; i++)
      n += out("    ID=%ld, RetainCnt=%ld\n", PortIdOf(head->buffers[i]), (long)head->buffers[i]->GetRetain());
  }
  return n;
}
