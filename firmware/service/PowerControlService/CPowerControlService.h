// The power control service of the ISP's power domains. Switching domains
// through the power-management unit is not part of this image yet: the
// service answers failure (no domain is served) and touches no register.
#pragma once

#include "lumo/CObject.h"

typedef u32 _ePowerDomainId;

class CPowerControlService : public CObject {
 public:
  CPowerControlService(char const* name, CObject* parent);
  ~CPowerControlService() override;
  int Info() const override { return CObject::Info(); }
  using CObject::Info;

  virtual bool PowerControl(_ePowerDomainId domain, bool on) = 0;
  virtual bool GetPowerStatus(_ePowerDomainId domain) = 0;
  virtual void Resume() = 0;
  virtual bool RegisterDomainClientPriv(_ePowerDomainId domain, bool add) = 0;

  void SetPMUBaseAddress(void* address);
  void PowerServiceEnable(u8 enable) { serviceEnabled = enable; }
  bool IsPMUValid() const { return false; }

  static CPowerControlService* instance;

 protected:
  u64 pmuBase;
  u8 serviceEnabled;
};

class CPowerControlServiceVuno : public CPowerControlService {
 public:
  CPowerControlServiceVuno(char const* name, CObject* parent);
  ~CPowerControlServiceVuno() override;
  bool PowerControl(_ePowerDomainId domain, bool on) override;
  bool GetPowerStatus(_ePowerDomainId domain) override;
  void Resume() override;
  bool RegisterDomainClientPriv(_ePowerDomainId domain, bool add) override;
};
