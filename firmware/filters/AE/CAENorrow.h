// The auto-exposure filters: inputs (0, 0) statistics, (0, 1) HDR tone data,
// (0, 2) infrared depth data, (0, 3) attention-network data; output (0, 0)
// to the capture object; pool (0, 0). Not part of this image yet: they serve
// their pins and nothing else.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CAENorrow : public CMultiFilter {
 public:
  enum : u32 { kInputs = 4, kOutputs = 1, kPools = 1, kChannels = 4 };
  CAENorrow(char const* name, CObject* parent, int priority, u32 useCase);
  ~CAENorrow() override;
  u32 UseCase() const { return useCase; }
  // A property of a channel (wait as for commands); the face-authentication
  // exposure sequence (served by the infrared AE).
  int PropertyWrite(unsigned long channel, u32 property, u32 value, int timeout);
  int GAZNStart(unsigned long channel, u32 mode, u32 frameRate, u32 session, u32 retry);
  int GAZNStop(unsigned long channel);

 protected:
  u32 useCase;
};

class CAENorrowIR : public CAENorrow {
 public:
  CAENorrowIR(char const* name, CObject* parent, int priority, unsigned long channel, u32 useCase);
  ~CAENorrowIR() override;
};
