// The ISP engine's user agent, its neural-network agent and the convolution
// run-time model. Not part of this image yet: the agents serve their pins
// (user agent: inputs (0, 0..1), output (0, 0) per channel) and do nothing
// else.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CIspEngineAgentVuno : public CMultiFilter {
 public:
  enum : u32 { kChannels = 4 };
  CIspEngineAgentVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CIspEngineAgentVuno() override;
};

class CIspEngineDCNAgentVuno : public CMultiFilter {
 public:
  CIspEngineDCNAgentVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CIspEngineDCNAgentVuno() override;
};

class CIspConvPerfModelVuno : public CObject {
 public:
  explicit CIspConvPerfModelVuno(u32 mode);
  ~CIspConvPerfModelVuno() override;
  bool Ready() const { return InTree(); }
};
