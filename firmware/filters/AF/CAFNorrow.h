// The auto-focus filter shared by the channels: inputs (0, 0) statistics,
// (0, 2) phase-detection results; outputs (0, 0) to the capture object,
// (0, 1) to the lens controller; pool (0, 0). Not part of this image yet: it
// serves its pins, and its own operations answer -1.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CAFBase : public CMultiFilter {
 public:
  enum : u32 { kInputs = 4, kOutputs = 2, kPools = 1, kChannels = 4 };
  CAFBase(char const* name, CObject* parent, int priority);
  ~CAFBase() override;
  virtual int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool);
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, int timeout);
  int AllocateAFHistoryBuffers(unsigned long channel, u32 count, bool on);
};

class CAFNorrow : public CAFBase {
 public:
  CAFNorrow(char const* name, CObject* parent, int priority, u32 a, u32 b);
  ~CAFNorrow() override;
};
