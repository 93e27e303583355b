// The vision agent of the engine's user agent. Not built yet: it keeps its
// dual-bank mode and releases the vision lists it receives without running
// them.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CIspEngineAgentVisionVuno : public CMultiFilter {
 public:
  CIspEngineAgentVisionVuno(char const* name, CObject* parent, int priority, u32 channels);
  ~CIspEngineAgentVisionVuno() override;
  void SetDualBank(bool on);
  bool DualBank() const { return dualBank; }
  u32 Dropped() const { return dropped; }
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

 private:
  bool dualBank;
  u32 dropped;
};
