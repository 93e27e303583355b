// Recording stand-ins for what the exposure filter's sequence actions call
// in the filter task: weak, so that the filter task's own definitions win
// wherever they are linked. The exposure core is the firmware's own.
#pragma once

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/sMetaData.h"

namespace seqstand {

struct Calls {
  // Filter.
  u32 process, processPreflash, processSkip, processNoContextSwitch;
  bool skipNext;         // the next Process reports a skipped frame
  u16 processMask;       // update mask Process leaves in the output
  u32 posts;
  int postResult;
  u32 restores, restoreFlashOff;
  u32 estimates;
  u32 slave, slaveBracketing, slaveBracketingMode;
  u32 postExposureControl;
};

Calls& C();
void Reset();
// The frame metadata FrameMeta answers (null: none).
sMetaData*& Meta();

}  // namespace seqstand
