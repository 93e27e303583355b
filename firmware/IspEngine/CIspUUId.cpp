#include "IspEngine/CIspUUId.h"

#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CIspUUId* CIspUUId::instance = nullptr;

CIspUUId::CIspUUId(char const* name, CObject* parent) : CObject(name, parent), next(0) {
  lock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  instance = this;
}

CIspUUId::~CIspUUId() {
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
  if (instance == this) instance = nullptr;
}

CIspUUId* CIspUUId::defaultInstance() {
  if (instance == nullptr) new CIspUUId("CIspUUIDGlobal", nullptr);
  return instance;
}

u32 CIspUUId::Take() {
  if (lock) KS_lockw(lock);
  u32 v = next++;
  if (lock) KS_unlock(lock);
  return v;
}

u32 IspFreshStamp() { return CIspUUId::defaultInstance()->Take(); }

CPoolSecured::CPoolSecured(unsigned long count, unsigned long size, unsigned long alignment)
    : CFifo(count), memory(nullptr), counter(0), stride(0) {
  if (alignment == 0) alignment = 1;
  stride = (size + alignment - 1) / alignment * alignment;
  memory = static_cast<u8*>(_lumoCalloc(1, count * (stride + alignment - 1) + alignment));
  if (memory == nullptr) return;
  uintptr_t first = ((uintptr_t)memory + alignment - 1) / alignment * alignment;
  for (unsigned long i = 0; i < count; ++i) CFifo::Put((void*)(first + i * stride));
}

CPoolSecured::~CPoolSecured() {
  Flush();
  _lumoFree(memory);
}

void* CPoolSecured::Get() {
  void* b = CFifo::Get();
  if (b != nullptr) counter--;
  return b;
}

int CPoolSecured::Return(void* block) {
  int r = CFifo::Put(block);
  if (r == 0) counter++;
  return r;
}
