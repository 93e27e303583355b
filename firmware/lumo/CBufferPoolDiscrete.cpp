#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/lumoFwkPort.h"

static uintptr_t RoundUp(uintptr_t v, unsigned long a)
{
    return a ? (v + a - 1) / a * a : v;
}

unsigned long CBufferPoolDiscrete::BufferSizeGet(unsigned long planes, unsigned long const size[],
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
        total += (a - 1) + (line - 1) + RoundUp(size[i], a);
    }
    return total;
}

CBufferPoolDiscrete::CBufferPoolDiscrete(char const* name, CObject* parent, unsigned long n,
                                         unsigned long planes, unsigned long const size[],
                                         unsigned long const alignment[],
                                         unsigned long const stride[])
    : CBufferPool(name, parent, true, n), spareStorage(nullptr), spareQueue(0), added(0)
{
    CBufferPoolDiscreteInit(planes, size, alignment, stride);
}

int CBufferPoolDiscrete::CBufferPoolDiscreteInit(unsigned long planes, unsigned long const size[],
                                                 unsigned long const alignment[],
                                                 unsigned long const stride[])
{
    spareQueue = QueueCreate(&spareStorage, count);
    for (unsigned long k = 0; k < count; k++) {
        CBuffer* b = BufferCreate();
        if (b && spareQueue)
            KS_enqueuew(spareQueue, &b);
    }
    LayoutSet(planes, size, alignment, stride);
    return spareQueue ? 0 : -1;
}

int CBufferPoolDiscrete::Add(void* memory, uint64_t tag)
{
    if (!spareQueue || !freeQueue)
        return -1;
    CBuffer* b = nullptr;
    KS_dequeuew(spareQueue, &b);
    unsigned long line = lumoCacheLine();
    uintptr_t base = (uintptr_t)memory;
    void* addr[4] = {nullptr, nullptr, nullptr, nullptr};
    for (unsigned long i = 0; i < planeCount; i++) {
        if (planeSize[i] == 0)
            continue;
        uintptr_t start = RoundUp(base, planeAlignment[i]);
        addr[i] = (void*)start;
        base = start + RoundUp(ContainerGet(planeSize[i], planeAlignment[i]), line);
    }
    BufferAssign(b, tag, addr);
    Enqueue(b);
    added++;
    return 0;
}

void CBufferPoolDiscrete::TakeBack()
{
    if (added == 0)
        return;
    if ((unsigned long)BufferInPoolGet() != added)
        Info();
    for (unsigned long k = 0; k < added; k++) {
        CBuffer* b = nullptr;
        KS_dequeuew(freeQueue, &b);
        KS_enqueuew(spareQueue, &b);
    }
    added = 0;
}

int CBufferPoolDiscrete::Configure(unsigned long planes, unsigned long const size[],
                                   unsigned long const alignment[], unsigned long const stride[])
{
    TakeBack();
    LayoutSet(planes, size, alignment, stride);
    return 0;
}

int CBufferPoolDiscrete::Return(CBuffer* buffer)
{
    exchanged++;
    Enqueue(buffer);
    return 0;
}

CBufferPoolDiscrete::~CBufferPoolDiscrete()
{
    TakeBack();
    QueueDestroy(spareQueue, spareStorage);
}

int CBufferPoolDiscrete::Info() const
{
    lumoPrintFn out = infoOutputter;
    int n = InfoBase();
    long avail = BufferInPoolGet();
    n += out("  available = %d\n", (int)avail);
    n += out("  in-use = %zu, watermark = %zu\n", (size_t)(added - (unsigned long)avail),
             (size_t)(count - lowWater));
    n += InfoActive();
    return n;
}
