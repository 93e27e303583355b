// Buffer pools: named objects that own CBuffer objects and keep the free
// ones on a kernel queue. The kinds differ in where plane memory comes from.
#ifndef LUMO_CBUFFERPOOL_H
#define LUMO_CBUFFERPOOL_H

#include <stdint.h>
#include "lumo/CObject.h"
#include "lumo/CBuffer.h"

class CBufferPool : public CObject {
 public:
  struct sCompressBufferConfig {
    uint64_t param[8];
    uint32_t enabled;
  };

  CBufferPool(char const* name, CObject* parent, bool cached, unsigned long count, unsigned long planes,
              unsigned long const size[], unsigned long const alignment[], unsigned long const stride[]);
  CBufferPool(char const* name, CObject* parent, bool cached, unsigned long count);
  ~CBufferPool() override;

  using CObject::Info;
  int Info() const override;
  virtual int Return(CBuffer* buffer) = 0;

  CBuffer* Get(int timeout);
  bool WaitUntilFull(long semaphore, int timeout);
  long BufferInPoolGet() const;
  static uint64_t TagGet(CBuffer const* buffer) { return buffer->tag; }
  static void* IPCSyncEntry(CBuffer const* buffer) { return buffer->syncEntry; }
  static void IPCSyncEntrySet(CBuffer* buffer, void* entry) { buffer->syncEntry = entry; }
  static unsigned long AlignmentGet(unsigned long a);
  static unsigned long ContainerGet(unsigned long size, unsigned long a);
  void BufferAssign(CBuffer* buffer, uint64_t tag, void* const address[]);
  void Link(CBuffer* buffer, uint64_t tag, unsigned long planes, void* const address[], unsigned long const size[],
            unsigned long const stride[], unsigned long const payload[]);
  void Enqueue(CBuffer* buffer);

  unsigned long BufferCount() const { return count; }
  unsigned long PlaneCount() const { return planeCount; }
  unsigned long PlaneSize(unsigned long i) const { return i < 4 ? planeSize[i] : 0; }
  unsigned long PlaneAlignment(unsigned long i) const { return i < 4 ? planeAlignment[i] : 0; }
  unsigned long PlaneStride(unsigned long i) const { return i < 4 ? planeStride[i] : 0; }
  unsigned long Exchanged() const { return exchanged; }
  unsigned long LowWaterMark() const { return lowWater; }
  unsigned long PoolIndex() const { return poolIndex; }
  sCompressBufferConfig const* CompressConfig() const { return compress; }
  // Whether construction got all it needed (plane records, buffer objects,
  // queues, and for a static pool its memory): a pool that did not is
  // deleted by its maker, which fails with it.
  virtual bool Ready() const;
  // A pool fed by the host that has never received a buffer from it.
  virtual bool NeverFed() const { return false; }

 protected:
  void LayoutSet(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                 unsigned long const stride[]);
  // Buffer objects the pool made; they live until the pool is destroyed.
  CBuffer* BufferCreate();
  void BuffersDelete();
  long QueueCreate(uint64_t** storage, unsigned long depth);
  // The spare queue, holding the pool's buffer objects while no memory is
  // theirs; filled with count new buffer objects.
  void SparesCreate();
  // Moves the n buffers handed to the free list back to the spare queue,
  // waiting for those still in use (printing Info first when some are).
  void TakeBack(unsigned long& n);
  int ReturnToFreeList(CBuffer* buffer);
  int InfoCounts(unsigned long handedOut) const;
  static uintptr_t RoundUp(uintptr_t v, unsigned long a) { return a ? (v + a - 1) / a * a : v; }
  // Bytes for count buffers of the layout, each plane aligned and padded to the line.
  static unsigned long LayoutBytes(unsigned long count, unsigned long planes, unsigned long const size[],
                                   unsigned long const alignment[]);
  void QueueDestroy(long queue, uint64_t* storage);
  int InfoBase() const;    // the common lines, without the subclass' own
  int InfoActive() const;  // the active-buffer list

  uint64_t* freeStorage;
  uint64_t* planeAddress;
  uint64_t* planeAlignment;
  uint64_t* planeSize;
  uint64_t* planeStride;
  sCompressBufferConfig* compress;
  unsigned long planeCount;
  unsigned long poolIndex;
  bool cached;
  unsigned long count;
  unsigned long exchanged;
  unsigned long lowWater;
  long freeQueue;
  uint64_t* spareStorage;
  long spareQueue;
  CBuffer** created;
  unsigned long createdCount;

 private:
  // Plane records used when the heap had none to give, so that a pool short
  // of memory is still safe to query and delete.
  uint64_t planeFallback[16];
  bool planesAllocated;
  void Init(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
            unsigned long const stride[]);
};

#endif
