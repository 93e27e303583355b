// The depth-engine processing filter: inputs (0, 0..3), outputs (0, 0..4),
// pools (0, 0..11) per channel. Not part of this image yet: it serves its
// pins and does nothing else.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CGDEProc : public CMultiFilter {
 public:
  enum : u32 { kInputs = 6, kOutputs = 5, kPools = 12, kChannels = 4 };
  CGDEProc(char const* name, CObject* parent, int priority, u32 mode);
  ~CGDEProc() override;
};
