// A named, bounded queue of framework messages with one consumer, the IO
// object whose input it is bound to.
#ifndef LUMO_CPIPE_H
#define LUMO_CPIPE_H

#include <stdint.h>
#include "lumo/CObject.h"
#include "lumo/lumoMsg.h"

class CPipe : public CObject {
 public:
  CPipe(char const* name, CObject* parent, int depth);
  ~CPipe() override;
  // Whether construction got its message storage and kernel queue.
  bool Ready() const { return storage != nullptr && queue != 0 && InTree(); }

  using CObject::Info;
  int Info() const override;

  void AttachFilter(CObject* consumer);
  void AttachSemaphore(long semaphore);
  int Post(lumoMsg const* message, int timeout);
  int Pend(lumoMsg* message, int timeout);

  CObject* Consumer() const { return consumer; }
  // Outputs of IO objects bound to this pipe (Consumers keeps the count), so
  // that a consumer can tell a pipe that something feeds from one nothing does.
  void ProducerAttach(bool on) { producers = on ? producers + 1 : (producers ? producers - 1 : 0); }
  uint32_t Producers() const { return producers; }
  long Semaphore() const { return semaphore; }
  int Depth() const { return depth; }
  uint64_t Posted() const { return posted; }
  uint64_t Exchanged() const { return exchanged; }
  uint64_t InUse() const { return inUse; }
  uint64_t Watermark() const { return watermark; }
  uint64_t BuffersPosted() const { return buffersPosted; }
  uint64_t BuffersExchanged() const { return buffersExchanged; }
  uint64_t BuffersInUse() const { return buffersInUse; }
  uint64_t BuffersWatermark() const { return buffersWatermark; }

 private:
  // A post waiting for room, queued in arrival order on the pipe.
  struct sWaiter {
    sWaiter* next;
  };
  void WaiterRemove(sWaiter* w);
  bool Enqueue(lumoMsg const* message);
  void Retain(lumoMsg const* message, uint64_t n);
  void Unretain(lumoMsg const* message, uint64_t n);

  lumoMsg* storage;
  long lock;
  long queue;
  int depth;
  CObject* consumer;
  long semaphore;
  uint64_t posted;
  uint64_t exchanged;
  uint64_t inUse;
  uint64_t watermark;
  uint64_t buffersPosted;
  uint64_t buffersExchanged;
  uint64_t buffersInUse;
  uint64_t buffersWatermark;
  sWaiter* waiters;
  uint32_t producers = 0;
};

#endif
