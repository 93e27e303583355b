#include "lumo/CBufferPoolStatic.h"
#include "lumo/lumoFwkPort.h"

static uintptr_t RoundUp(uintptr_t v, unsigned long a)
{
    return a ? (v + a - 1) / a * a : v;
}

unsigned long CBufferPoolStatic::PoolSizeGet(unsigned long count, unsigned long planes,
                                             unsigned long const size[],
                                             unsigned long const alignment[])
{
    unsigned long line = lumoCacheLine();
    unsigned long total = 0;
    if (!size)
        return 0;
    for (unsigned long i = 0; i < planes && i < 4; i++) {
        if (size[i] == 0)
            continue;
        unsigned long a = AlignmentGet(alignment ? alignment[i] : 0);
        total += (a - 1) + (line - 1) + count * RoundUp(size[i], a);
    }
    return total;
}

CBufferPoolStatic::CBufferPoolStatic(char const* name, CObject* parent, unsigned long n,
                                     unsigned long planes, unsigned long const size[],
                                     unsigned long const alignment[], unsigned long const stride[])
    : CBufferPool(name, parent, true, n, planes, size, alignment, stride), callerMemory(nullptr),
      memorySize(PoolSizeGet(n, planes, size, alignment)), memoryInUse(nullptr),
      spareStorage(nullptr), spareQueue(0), carved(0), ownBlock(nullptr)
{
    CBufferPoolStaticInit(stride);
}

CBufferPoolStatic::CBufferPoolStatic(char const* name, CObject* parent, void* memory,
                                     unsigned long msize, unsigned long n, unsigned long planes,
                                     unsigned long const size[], unsigned long const alignment[],
                                     unsigned long const stride[])
    : CBufferPool(name, parent, true, n, planes, size, alignment, stride), callerMemory(memory),
      memorySize(msize), memoryInUse(nullptr), spareStorage(nullptr), spareQueue(0), carved(0),
      ownBlock(nullptr)
{
    CBufferPoolStaticInit(stride);
}

int CBufferPoolStatic::CBufferPoolStaticInit(unsigned long const stride[])
{
    void* block = callerMemory;
    if (!block && memorySize != 0) {
        block = _lumoMalloc(memorySize);
        ownBlock = block;
    }
    spareQueue = QueueCreate(&spareStorage, count);
    for (unsigned long k = 0; k < count; k++) {
        CBuffer* b = BufferCreate();
        if (b && spareQueue)
            KS_enqueuew(spareQueue, &b);
    }
    unsigned long size[4], align[4];
    for (int i = 0; i < 4; i++) {
        size[i] = planeSize[i];
        align[i] = planeAlignment[i];
    }
    return Configure(block, memorySize, count, planeCount, size, align, stride);
}

void CBufferPoolStatic::TakeBack()
{
    if (carved == 0)
        return;
    if ((unsigned long)BufferInPoolGet() != carved)
        Info();
    for (unsigned long k = 0; k < carved; k++) {
        CBuffer* b = nullptr;
        KS_dequeuew(freeQueue, &b);
        KS_enqueuew(spareQueue, &b);
    }
    carved = 0;
}

int CBufferPoolStatic::Configure(void* memory, unsigned long msize, unsigned long n,
                                 unsigned long planes, unsigned long const size[],
                                 unsigned long const alignment[], unsigned long const stride[])
{
    TakeBack();
    // A pool never holds more buffer objects than it was made with.
    if (n > count)
        n = count;
    LayoutSet(planes, size, alignment, stride);
    memoryInUse = memory;
    memorySize = msize;
    if (!freeQueue || !spareQueue)
        return -1;

    unsigned long line = lumoCacheLine();
    uintptr_t start[4] = {0, 0, 0, 0};
    unsigned long container[4] = {0, 0, 0, 0};
    uintptr_t base = (uintptr_t)memory;
    uintptr_t end = base + msize;
    for (unsigned long i = 0; i < planeCount; i++) {
        if (planeSize[i] == 0)
            continue;
        start[i] = RoundUp(base, planeAlignment[i]);
        container[i] = ContainerGet(planeSize[i], planeAlignment[i]);
        base = start[i] + RoundUp(n * container[i], line);
    }
    // A block too small for the layout carves nothing rather than handing
    // out planes beyond its end.
    if (planeCount && (memory == nullptr || base > end) && PoolSizeGet(n, planes, size, alignment))
        return -1;

    for (unsigned long k = 0; k < n; k++) {
        CBuffer* b = nullptr;
        if (KS_dequeue(spareQueue, &b) != 0 || !b)
            break;
        void* addr[4];
        for (unsigned long i = 0; i < 4; i++)
            addr[i] = (i < planeCount && planeSize[i]) ? (void*)(start[i] + k * container[i]) : nullptr;
        BufferAssign(b, 0, addr);
        Enqueue(b);
        carved++;
    }
    return 0;
}

int CBufferPoolStatic::Return(CBuffer* buffer)
{
    exchanged++;
    Enqueue(buffer);
    return 0;
}

CBufferPoolStatic::~CBufferPoolStatic()
{
    TakeBack();
    QueueDestroy(spareQueue, spareStorage);
    if (ownBlock)
        _lumoFree(ownBlock);
}

int CBufferPoolStatic::Info() const
{
    lumoPrintFn out = infoOutputter;
    int n = InfoBase();
    long avail = BufferInPoolGet();
    n += out("  available = %d\n", (int)avail);
    n += out("  in-use = %zu, watermark = %zu\n", (size_t)(carved - (unsigned long)avail),
             (size_t)(count - lowWater));
    n += out("  buffers internally allocated = %s\n", (ownBlock && memoryInUse == ownBlock) ? "TRUE" : "FALSE");
    n += InfoActive();
    return n;
}
