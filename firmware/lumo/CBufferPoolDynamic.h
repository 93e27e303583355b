// Host-fed pools: the host driver lends the buffers; at its last release a
// buffer goes back to the host through the exchange manager.
#ifndef LUMO_CBUFFERPOOLDYNAMIC_H
#define LUMO_CBUFFERPOOLDYNAMIC_H

#include "lumo/CBufferPool.h"

class CBufferPoolDynamicManager;
class CMMU;

class CBufferPoolDynamic : public CBufferPool {
 public:
  CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* manager, bool cached,
                     unsigned long poolIndex, unsigned long count, unsigned long planes, unsigned long const size[],
                     unsigned long const alignment[], unsigned long const stride[], bool toBeSynced);
  CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* manager, bool cached,
                     unsigned long poolIndex, unsigned long count, bool toBeSynced);
  ~CBufferPoolDynamic() override;

  using CObject::Info;
  int Info() const override;
  int Return(CBuffer* buffer) override;

  int Configure(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                unsigned long const stride[]);
  int Configure(unsigned long planes, unsigned long const size[], unsigned long const alignment[],
                unsigned long const stride[], sCompressBufferConfig const compress[]);
  int Add(uint64_t tag, void* const address[]);
  // Also false when the manager had no memory to take the pool.
  bool Ready() const override;

  CBufferPoolDynamicManager* Manager() const { return manager; }
  unsigned long Received() const { return received; }
  bool NeverFed() const override { return received == 0; }
  unsigned long Returned() const { return returned; }
  bool ToBeWired() const { return toBeWired; }
  bool ToBeSynced() const { return toBeSynced; }
  bool OwnSizes() const { return ownSizes; }
  // Fed only by BufferLink from host commands, never by lends on "BUF_H2T".
  bool LinkFed() const { return linkFed; }

 protected:
  // For pools fed only by BufferLink: marked before the pool is attached,
  // so that no lend is ever taken for it.
  CBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* manager, bool cached,
                     unsigned long poolIndex, unsigned long count, bool toBeSynced, bool linkFed);
  CBuffer* BufferLinkSpare(uint64_t tag, unsigned long planes, void* const address[], unsigned long const size[],
                           unsigned long const stride[], unsigned long const payload[]);

  CBufferPoolDynamicManager* manager;
  CMMU* mmu;
  unsigned long received;
  unsigned long returned;
  bool toBeWired;
  bool toBeSynced;
  bool ownSizes;
  bool linkFed;

 private:
  void Init();
  void AttachToManager();
  bool attachShort;  // the manager had no memory for the pool's table
};

// Host pools whose buffers the controller links one by one from addresses
// named in host commands.
class CBufferPoolDynamicDummy : public CBufferPoolDynamic {
 public:
  CBufferPoolDynamicDummy(char const* name, CObject* parent, CBufferPoolDynamicManager* manager, bool cached,
                          unsigned long poolIndex, unsigned long count);
  CBuffer* BufferLink(uint64_t tag, unsigned long planes, void* const address[], unsigned long const size[],
                      unsigned long const stride[], unsigned long const payload[]);
};

class CVideoBufferPoolDynamic : public CBufferPoolDynamic {
 public:
  CVideoBufferPoolDynamic(char const* name, CObject* parent, CBufferPoolDynamicManager* manager, bool cached,
                          unsigned long poolIndex, unsigned long count, bool ownSizes);
};

class CVideoBufferPoolDynamicDummy : public CBufferPoolDynamic {
 public:
  CVideoBufferPoolDynamicDummy(char const* name, CObject* parent, CBufferPoolDynamicManager* manager, bool cached,
                               unsigned long poolIndex, unsigned long count);
  CBuffer* BufferLink(uint64_t tag, unsigned long planes, void* const address[], unsigned long const size[],
                      unsigned long const stride[], unsigned long const payload[]);
};

#endif
