// The camera module's status (indicator) LED: the capture object hands it a
// frame word at every frame and asks it to update its state. The concrete
// LED drivers override both; this base has no LED to drive and refuses.
#pragma once

#include "bases/CDeviceDriver.h"

class CStatusLEDDriver : public CDeviceDriver {
 public:
  CStatusLEDDriver(char const* name, CObject* parent) : CDeviceDriver(name, parent, (void*)nullptr) {}
  int Reset() override { return -1; }
  int Standby(bool) override { return -1; }
  virtual int FrameWordSet(u32) { return -1; }
  virtual int StateUpdate() { return -1; }
};
