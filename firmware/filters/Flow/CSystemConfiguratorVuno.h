// The platform configurator of this generation, as the camera controller
// uses it: ISP engine creation, statistics master, clocks, SPMI buses and the
// stream-id clear registers. The pipeline assembly that implements it is not
// part of this image yet: every operation answers failure and does nothing;
// the configurator only creates the debug utility "DebugUtil".
#pragma once

#include "lumo/CObject.h"

class CSMBusController;

class CSystemConfigurator : public CObject {
 public:
  CSystemConfigurator(char const* name, CObject* parent, bool flag);
  ~CSystemConfigurator() override;

  virtual int CreateISPEngine(int sources);
  virtual int DeleteISPEngine();
  virtual int StatsMasterModeSet(unsigned int mode);
  virtual int StatsMasterSet(unsigned int channel);
  virtual long StatsMasterModeGet() const;
  virtual long StatsMasterGet() const;
  virtual long MasterChannelGet(unsigned long channel) const;
  virtual int StereoDepthEnable(unsigned int enable);
  virtual int DefaultISPClkControlSet(unsigned char clock, int flag);
  virtual int PMPControlSetup(void const* clockDescriptor, void const* bandwidthDescriptor);
  virtual int PMPBandWidthRequest(int units);
  virtual int IsPortraitModeSet(bool on);
  // The SPMI bus of that number, or null.
  virtual void* SPMIInstanceGet(unsigned int bus);
  // The four stream-id clear-register words.
  u32 dsidClearReg[4];

 protected:
  bool flag;
};

class CDebugUtility;

class CSystemConfiguratorVuno : public CSystemConfigurator {
 public:
  CSystemConfiguratorVuno(char const* name, CObject* parent, bool flag);
  ~CSystemConfiguratorVuno() override;

 protected:
  CDebugUtility* debugUtility;
};
