// Fixed-capacity containers, storage taken once from the framework heap.
// None of them locks: each is used by one task.
#pragma once

#include "lumo/CDbgBase.h"
#include "lumo/lumoTypes.h"

// FIFO of pointer-sized, non-null values.
class CFifo : public CDbgBase {
 public:
  struct sNode {
    sNode* next;
    void const* value;
  };

  explicit CFifo(unsigned long capacity);
  ~CFifo() override;
  // Whether construction got its nodes.
  bool Ready() const { return nodes != nullptr; }

  int Put(void const* value);  // 0, or -1 when full
  void* Get();                 // oldest value, null when empty
  void* PeekByIndex(unsigned long i) const;
  void Flush();

  u64 Count() const { return count; }
  u64 Capacity() const { return capacity; }

 protected:
  sNode* nodes;
  sNode* freeList;
  sNode* head;
  sNode* tail;
  u64 count;
  u64 capacity;
};

class CList : public CFifo {
 public:
  explicit CList(unsigned long capacity) : CFifo(capacity) {}
};

// Pool of equal-size zeroed elements; the FIFO holds the free ones.
class CPool : public CFifo {
 public:
  CPool(int count, unsigned long size, unsigned long alignment);
  ~CPool() override;
  // Also needs the block its entries are carved from.
  bool Ready() const { return CFifo::Ready() && block != nullptr; }

  void* Get();
  int Return(void const* element);

  i64 NetReturns() const { return netReturns; }
  u64 Stride() const { return stride; }

 protected:
  u8* block;
  i64 netReturns;
  u64 stride;
};

// Pool of the indexes 0 .. n-1; the FIFO holds index + 1.
class CIndexPool : public CFifo {
 public:
  explicit CIndexPool(unsigned long entries);

  long Get();                       // a free index, or -1
  int Return(unsigned long index);  // 0, or -1 (logged) for a bad index

  u64 InUse() const { return inUse; }
  u64 Entries() const { return entries; }

 protected:
  u64 inUse;
  u64 entries;
};

// The smallest power of two not below n (2 for n <= 0).
extern "C" int MGB2(int n);
