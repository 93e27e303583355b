// A core whose computed split is a recorded sensor model (integration first
// up to a limit, then analogue gain up to maxHighAGC) and whose mode-range
// initialisation is counted.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

namespace aestand {

struct SplitCall {
  u64 target;
  u32 hint;
};

struct Record {
  SplitCall splits[64];
  u32 splitCount;
  u32 initRangesCount;
  u32 maxIntegration;  // ticks the modelled sensor integrates at most
};

Record& Rec();
void Reset();

}  // namespace aestand

class RecordingCore : public CAEAFE {
 public:
  using CAEAFE::CAEAFE;
  using CAEAFE::SetParamsToMeetTargetEIT;
  void SetParamsToMeetTargetEIT(u64 target, EITUpdateParams* out, u32 frameSizeHint) override;
  void InitExposureModeRanges(EITModeRanges* ranges) override;
  using CAEAFE::BktSnapOtherCamera;
};
