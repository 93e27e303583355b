// Record block of an interrupt-fed ring; the owner defines the records and
// the ring operations. One record more than the depth tells full from empty.
#pragma once

#include "lumo/CObject.h"

class CInterruptBuffer : public CObject {
 public:
  enum : u64 { kRecordSize = 24 };

  CInterruptBuffer(char const* name, CObject* parent, unsigned int depth);
  ~CInterruptBuffer() override;
  int Info() const override;
  using CObject::Info;

  u8* block;
  u64 records;
  u64 writeIndex;
  u64 readIndex;
  u32 readCount;
  u32 writeCount;
  u32 errorCode;
};
