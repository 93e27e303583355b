// The kernel resource that guards a camera service: taken from the
// framework's resource pool, and taken again by its holder without waiting.
// Without a pool (a service built outside a running kernel) it does nothing.
#pragma once

#include <rtxcapi.h>

#include "lumo/rtxc/CRTOSObjectPool.h"

class CServiceLock {
 public:
  CServiceLock() : resource(0) {
    if (CResourcePool::instance != nullptr) resource = CResourcePool::instance->ObjectAcquire();
    if (resource != 0) KS_defres(resource, 1);
  }
  ~CServiceLock() {
    if (resource != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(resource);
  }
  void Lock() const {
    if (resource != 0) KS_lockw(resource);
  }
  void Unlock() const {
    if (resource != 0) KS_unlock(resource);
  }

 private:
  RESOURCE resource;
};

// Holds a service lock for a scope.
class CServiceLockHold {
 public:
  explicit CServiceLockHold(CServiceLock const& lock) : lock(lock) { lock.Lock(); }
  ~CServiceLockHold() { lock.Unlock(); }

 private:
  CServiceLock const& lock;
};
