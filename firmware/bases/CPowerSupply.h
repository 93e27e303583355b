// The camera power supply as the controller uses it: rails and device power.
// The driver framework that implements it is not part of this image yet:
// there is no power supply (the instance stays null) and every operation
// answers failure.
#pragma once

#include "lumo/CObject.h"

class CPowerSupply : public CObject {
 public:
  CPowerSupply(char const* name, CObject* parent);
  ~CPowerSupply() override;

  virtual int TurnOffSelRail(unsigned int railMask, unsigned long channelCount);
  virtual int TurnOnDevicePower(unsigned int devices);
  virtual int TurnOffDevicePower(unsigned int devices);
  virtual int GetBoardInfo(unsigned int* platformID, unsigned int* revision);

  static CPowerSupply* instance;
};
