// Pools of kernel objects: every queue, mailbox, resource and semaphore the
// framework uses is taken from one of these and given back when done.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

// A pool of kernel object numbers kept in a kernel queue of free ids.
class CRTOSObjectPool : public CObject {
 public:
  CRTOSObjectPool(char const* name, CObject* parent);
  ~CRTOSObjectPool() override;
  int Info() const override;
  using CObject::Info;

  void Start(long first, unsigned long count);
  void Stop();
  long ObjectAcquire();       // a free id, 0 when none
  int ObjectReturn(long id);  // 0; -1 for an id this pool never held
  unsigned long Available() const;
  u32 Watermark() const { return watermark; }
  u64 Count() const { return count; }

 protected:
  u64 count;
  u64* storage;
  u32 watermark;
  QUEUE queue;
  long first;
};

class CQueuePool : public CRTOSObjectPool {
 public:
  CQueuePool(char const* name, CObject* parent, unsigned long count);
  ~CQueuePool() override;
  int Return(long id) { return ObjectReturn(id); }
  static CQueuePool* instance;
};

class CMailboxPool : public CRTOSObjectPool {
 public:
  CMailboxPool(char const* name, CObject* parent, unsigned long count);
  ~CMailboxPool() override;
  int Return(long id) { return ObjectReturn(id); }
  static CMailboxPool* instance;
};

class CResourcePool : public CRTOSObjectPool {
 public:
  CResourcePool(char const* name, CObject* parent, unsigned long count);
  ~CResourcePool() override;
  int Return(long id) { return ObjectReturn(id); }
  static CResourcePool* instance;
};

class CSemaphorePool : public CRTOSObjectPool {
 public:
  CSemaphorePool(char const* name, CObject* parent, unsigned long count);
  ~CSemaphorePool() override;
  int Info() const override;
  using CObject::Info;
  int Return(long id) { return ObjectReturn(id); }
  static char const* SemaStatus(long sema, long* task);
  int Status(lumoPrintFn print, char const* title, bool separators) const;
  static CSemaphorePool* instance;
};

// A budget of semaphores that interrupt handlers may signal.
class CSignalPool : public CObject {
 public:
  CSignalPool(char const* name, CObject* parent, unsigned long count);
  ~CSignalPool() override;
  int Info() const override;
  using CObject::Info;
  int Acquire();  // 1, or 0 when the budget is spent
  void Return();
  u64 Free() const { return free; }
  u64 Watermark() const { return watermark; }
  static CSignalPool* instance;

 protected:
  u64 total;
  u64 free;
  u64 exchanged;
  u64 watermark;
};

// Kernel timer blocks, handed out from a table.
class CTimerPool : public CObject {
 public:
  CTimerPool(char const* name, CObject* parent, unsigned long count);
  ~CTimerPool() override;
  int Info() const override;
  using CObject::Info;
  CLKBLK* Acquire();  // null when the table is full
  void Return(CLKBLK* block);
  u32 Free() const { return free; }
  u32 Watermark() const { return watermark; }
  static CTimerPool* instance;

 protected:
  RESOURCE lock;
  CLKBLK** table;
  u64 count;
  u32 free;
  u32 exchanged;
  u32 watermark;
  u64 cursor;
};
