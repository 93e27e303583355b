// A stand-in for the channel's depth-histogram filter, which is not part of
// this system: it answers the compliance-report command with the report a
// test gives it (as the projector driver would have measured it), written
// through the command's address before the command is acknowledged, and
// records what the command carried.
#pragma once

#include <cstring>

#include "bases/CStrobeDriver.h"
#include "filters/DHP/CDepthHistProc.h"

class DepthHistStandIn : public CDepthHistProc {
 public:
  DepthHistStandIn(char const* name, CObject* parent, int priority) : CDepthHistProc(name, parent, priority, 1, 1, 0) {
    Spawn(2048, 0, nullptr, false);
  }
  sCIspTofProjectorCompliance measured{};
  u32 calls = 0;
  u64 channel = ~0ull;
  u8 one = 0;

  int CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* payload) override {
    if ((long)id < 0) return 0;
    if (id != kCmdTofProjectorComplianceGet || payload == nullptr || size < kReportAt + 8) return -1;
    u8 const* p = static_cast<u8 const*>(payload);
    u64 address;
    std::memcpy(&channel, p + kChannelAt, 8);
    one = p[kOneAt];
    std::memcpy(&address, p + kReportAt, 8);
    if (address != 0) std::memcpy(reinterpret_cast<void*>((uintptr_t)address), &measured, sizeof measured);
    ++calls;
    return 0;
  }
};
