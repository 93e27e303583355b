// A pool that carves all its buffers out of one memory block.
#ifndef LUMO_CBUFFERPOOLSTATIC_H
#define LUMO_CBUFFERPOOLSTATIC_H

#include "lumo/CBufferPool.h"

class CBufferPoolStatic : public CBufferPool {
 public:
  CBufferPoolStatic(char const* name, CObject* parent, unsigned long count, unsigned long planes,
                    unsigned long const size[], unsigned long const alignment[], unsigned long const stride[]);
  CBufferPoolStatic(char const* name, CObject* parent, void* memory, unsigned long memorySize, unsigned long count,
                    unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                    unsigned long const stride[]);
  ~CBufferPoolStatic() override;

  using CObject::Info;
  int Info() const override;
  int Return(CBuffer* buffer) override;
  // Also needs the memory block of its layout.
  bool Ready() const override;
  virtual int CBufferPoolStaticInit(unsigned long const stride[]);

  int Configure(void* memory, unsigned long memorySize, unsigned long count, unsigned long planes,
                unsigned long const size[], unsigned long const alignment[], unsigned long const stride[]);
  static unsigned long PoolSizeGet(unsigned long count, unsigned long planes, unsigned long const size[],
                                   unsigned long const alignment[]);

  void* Memory() const { return memoryInUse; }
  unsigned long Carved() const { return carved; }

 protected:
  void* callerMemory;
  unsigned long memorySize;
  void* memoryInUse;
  unsigned long carved;
  void* ownBlock;  // heap block the pool took itself
};

#endif
