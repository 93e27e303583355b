// The sensor noise model service. The noise model itself needs the sensor
// tuning parameters, which are not part of this image yet: every operation
// answers failure.
#pragma once

#include "lumo/CObject.h"

class CNoiseModel : public CObject {
 public:
  CNoiseModel(char const* name, CObject* parent, u32 channels);
  ~CNoiseModel() override;
  // Fills the noise standard-deviation table of a channel's frame: -1.
  virtual int NoiseModelGet(u32 channel, void* model);
  static CNoiseModel* instance;
};
