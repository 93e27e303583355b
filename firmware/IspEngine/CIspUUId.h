// The one counter of version stamps of the register configurations, and a
// fixed pool of equal, aligned memory blocks on a first-in-first-out free list.
#pragma once

#include <rtxcapi.h>

#include "lumo/CFifo.h"
#include "lumo/CObject.h"

class CIspUUId : public CObject {
 public:
  CIspUUId(char const* name, CObject* parent);
  ~CIspUUId() override;
  static CIspUUId* instance;
  static CIspUUId* defaultInstance();
  // The next stamp: read and incremented under the counter's lock.
  u32 Take();
  u32 Peek() const { return next; }

 private:
  u32 next;
  RESOURCE lock;
};

// A fresh version stamp from the global counter.
u32 IspFreshStamp();

class CPoolSecured : public CFifo {
 public:
  CPoolSecured(unsigned long count, unsigned long size, unsigned long alignment);
  ~CPoolSecured() override;
  void* Get();
  int Return(void* block);
  u32 Counter() const { return counter; }
  unsigned long Stride() const { return stride; }
  bool Valid() const { return memory != nullptr; }

 private:
  u8* memory;
  u32 counter;
  unsigned long stride;
};
