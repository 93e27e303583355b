#include "IspEngine/CIspEngineAgentVuno.h"

CIspEngineAgentVuno::CIspEngineAgentVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, 2, 1, 0) {
  Spawn(2048, 0, nullptr, false);
}
CIspEngineAgentVuno::~CIspEngineAgentVuno() {}

CIspEngineDCNAgentVuno::CIspEngineDCNAgentVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CMultiFilter(name, parent, priority, 4, 4, 1, 1, 0, 0, 0) {
  Spawn(2048, 0, nullptr, false);
}
CIspEngineDCNAgentVuno::~CIspEngineDCNAgentVuno() {}

CIspConvPerfModelVuno::CIspConvPerfModelVuno(u32) : CObject("ConvPerfModel", nullptr) {}
CIspConvPerfModelVuno::~CIspConvPerfModelVuno() {}
