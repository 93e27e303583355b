// The depth-histogram processor's command front: the one command this
// system sends it, the time-of-flight projector's compliance report. The
// processor itself is not part of this system; whatever filter stands in
// its place answers command 9 and writes the report through the address it
// is given before it acknowledges.
#pragma once

#include "lumo/CFilter.h"
#include "lumo/lumoTypes.h"

// The report (bases/CStrobeDriver.h) is passed through, never read here.
struct sCIspTofProjectorCompliance;

class CDepthHistProc : public CFilter {
 public:
  enum : u32 { kCmdTofProjectorComplianceGet = 9 };
  // Command payload: u64 channel at 0, u8 1 at 8, u64 report address at 16.
  enum : u32 { kPayloadBytes = 28, kChannelAt = 0, kOneAt = 8, kReportAt = 16 };
  enum : u32 { kReportBytes = 76 };  // sizeof(sCIspTofProjectorCompliance)

  CDepthHistProc(char const* name, CObject* parent, int priority, unsigned long inputs, unsigned long outputs,
                 unsigned long pools);
  ~CDepthHistProc() override;

  // Asks the filter for the report into `report` and waits for it: 0 once
  // the filter acknowledged, -1 when the command could not be sent.
  int TofProjectorComplianceGet(unsigned long channel, sCIspTofProjectorCompliance* report);

 private:
  u64 sequence;
};
