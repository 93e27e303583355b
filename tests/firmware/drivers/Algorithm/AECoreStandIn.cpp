/*
 * Answers exposure requests from a simple sensor model and logs them in one shared record; Reset
 * must run first, since maxIntegration starts at zero, which forces exposure to 1.
 */
#include "AECoreStandIn.h"

#include <string.h>

namespace aestand {

Record& Rec() {
  static Record r;
  return r;
}
void Reset() {
  memset(&Rec(), 0, sizeof(Record));
  Rec().maxIntegration = 30000;
}

}  // namespace aestand

using aestand::Rec;

void RecordingCore::SetParamsToMeetTargetEIT(u64 target, EITUpdateParams* out, u32 hint) {
  aestand::Record& r = Rec();
  // Calls past 64 are counted but not stored, so splitCount can exceed the array.
  if (r.splitCount < 64) r.splits[r.splitCount] = {target, hint};
  r.splitCount++;
  u32 cap = gainCapOverride ? gainCapOverride : maxHighAGC;
  u32 exposure = (u32)(target < r.maxIntegration ? target : r.maxIntegration);
  if (exposure == 0) exposure = 1;
  // 256 means 1.0: target 60000 at limit 30000 gives gain 512.
  u64 gain = target * 256 / exposure;
  if (gain < 256) gain = 256;
  // A zero cap means unlimited.
  if (cap && gain > cap) gain = cap;
  out->exposure = exposure;
  out->analogGain = (u16)gain;
  out->digitalGain = 256;
  u32 lines = virtFrmWidth ? exposure / virtFrmWidth + sensorBlankingH : 0;
  out->vFrameSize = lines > hint ? lines : hint;
  out->updateMask = 0;  // left to the caller
}

void RecordingCore::InitExposureModeRanges(EITModeRanges* ranges) {
  Rec().initRangesCount++;
  CAEAFE::InitExposureModeRanges(ranges);
}

