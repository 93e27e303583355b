// A pool whose buffers' memory is added one buffer at a time.
#ifndef LUMO_CBUFFERPOOLDISCRETE_H
#define LUMO_CBUFFERPOOLDISCRETE_H

#include "lumo/CBufferPool.h"

class CBufferPoolDiscrete : public CBufferPool {
 public:
  CBufferPoolDiscrete(char const* name, CObject* parent, unsigned long count, unsigned long planes,
                      unsigned long const size[], unsigned long const alignment[], unsigned long const stride[]);
  ~CBufferPoolDiscrete() override;

  using CObject::Info;
  int Info() const override;
  int Return(CBuffer* buffer) override;
  virtual int CBufferPoolDiscreteInit(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                                      unsigned long const stride[]);

  int Configure(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                unsigned long const stride[]);
  int Add(void* memory, uint64_t tag);
  static unsigned long BufferSizeGet(unsigned long planes, unsigned long const size[], unsigned long const alignment[]);
  unsigned long Added() const { return added; }

 protected:
  unsigned long added;
};

#endif
