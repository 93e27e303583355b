// The depth-histogram processor's command front (see CDepthHistProc.h).
#include "filters/DHP/CDepthHistProc.h"

#include <string.h>

#include "bases/CStrobeDriver.h"

// Sends one request that carries the address of the caller's buffer, so the buffer must stay valid
// until Cmd returns. The header only forward-declares the report, so its size of 76 is checked
// here.
static_assert(sizeof(sCIspTofProjectorCompliance) == CDepthHistProc::kReportBytes);

CDepthHistProc::CDepthHistProc(char const* name, CObject* parent, int priority, unsigned long inputs,
                               unsigned long outputs, unsigned long pools)
    : CFilter(name, parent, priority, inputs, outputs, pools), sequence(0) {}

CDepthHistProc::~CDepthHistProc() {}

int CDepthHistProc::TofProjectorComplianceGet(unsigned long channel, sCIspTofProjectorCompliance* report) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  u64 const ch = channel, address = (u64)(uintptr_t)report;
  memcpy(c.args + kChannelAt, &ch, 8);
  c.args[kOneAt] = 1;
  memcpy(c.args + kReportAt, &address, 8);
  // Bits 8 to 23 hold the sequence number, which wraps after 65536 commands; sequence 3 gives
  // 0x0400031C.
  c.header = 0x04000000u | (u32)((sequence++ << 8) & 0xFFFF00) | kPayloadBytes;
  c.id = kCmdTofProjectorComplianceGet;
  return Cmd(&c, -1);
}
