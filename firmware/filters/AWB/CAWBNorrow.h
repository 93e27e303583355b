// The auto-white-balance filter: inputs (0, 0) and (0, 1) statistics, outputs
// (0, 0) to the capture object and (0, 1) to the processing controller, pools
// (0, 0) and (0, 1). Not part of this image yet: it serves its pins only.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CAWBNorrow : public CMultiFilter {
 public:
  enum : u32 { kInputs = 2, kOutputs = 2, kPools = 2, kChannels = 4 };
  CAWBNorrow(char const* name, CObject* parent, int priority, u32 useCase);
  ~CAWBNorrow() override;
  u32 UseCase() const { return useCase; }

 protected:
  u32 useCase;
};
