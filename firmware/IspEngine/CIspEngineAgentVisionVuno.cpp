#include "IspEngine/CIspEngineAgentVisionVuno.h"

#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

CIspEngineAgentVisionVuno::CIspEngineAgentVisionVuno(char const* name, CObject* parent, int priority, u32 channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 0), dualBank(true), dropped(0) {
  Spawn(16384, 0, nullptr, false);
  Setup();
}

CIspEngineAgentVisionVuno::~CIspEngineAgentVisionVuno() { Stop(); }

void CIspEngineAgentVisionVuno::SetDualBank(bool on) {
  dualBank = on;
  CLogger::Print("GPVis: dual bank %s\n", on ? "On" : "Off");
}

int CIspEngineAgentVisionVuno::BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long,
                                               void*) {
  // Vision lists are not run yet: the list is released unprocessed.
  LUMO_ERR("%s: vision list not run (not built yet)\n", Name());
  dropped++;
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}
