// The host buffer exchange manager, as the host-fed pools see it. The
// exchange itself (its task, the records on the host channels, the frame
// deliveries) is not built yet: until it is, the operations below answer
// failure and do nothing else.
#ifndef LUMO_CBUFFERPOOLDYNAMICMANAGER_H
#define LUMO_CBUFFERPOOLDYNAMICMANAGER_H

#include "lumo/CObject.h"

class CBuffer;
class CBufferPool;
class CBufferPoolDynamic;

class CBufferPoolDynamicManager : public CObject {
public:
    enum eRecycleMode { kRecycleOff = 0, kRecycleEmpty = 1, kRecycleAll = 2 };

    CBufferPoolDynamicManager(char const* name, CObject* parent);
    ~CBufferPoolDynamicManager() override;

    virtual int GiveAccessToHost(unsigned long pin, unsigned long count, CBuffer** buffers,
                                 unsigned long privateSize, void* privateData) = 0;
    // Called by a host pool at a buffer's last release; answers whether the
    // buffer was recycled into its pool.
    virtual bool Return(CBufferPool const* pool, unsigned long long tag, unsigned long planes,
                        void const** address, bool empty);
    virtual int ProcessH2T(void* message, unsigned int size, unsigned int argument) = 0;

    int Attach(unsigned long poolIndex, CBufferPoolDynamic* pool);
    int Detach(unsigned long poolIndex);
};

#endif
