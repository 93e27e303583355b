// The power control service: switches the ISP's power domains through the
// power-management unit the host names, keeps each domain's last commanded
// state, counts clients per domain and runs the follow-up a domain needs once
// it is up (the back-end warp processor, block re-enables).
#pragma once

#include "lumo/CObject.h"
#include "service/CServiceLock.h"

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
  bool IsPMUValid() const { return pmuBase != 0; }
  u64 PMUBaseGet() const { return pmuBase; }

  static CPowerControlService* instance;

 protected:
  u64 pmuBase;
  u8 serviceEnabled;
};

class CPowerControlServiceVuno : public CPowerControlService {
 public:
  enum : u32 {
    kDomains = 7,
    kWarpDomain = 3,
    kDepthDomain = 4,
    kPowerUp = 0x3FF,
    kPowerDown = 0x3F0,
    kPollLimitMs = 100,  // a domain that is not there after this has failed
  };
  CPowerControlServiceVuno(char const* name, CObject* parent);
  ~CPowerControlServiceVuno() override;
  bool PowerControl(_ePowerDomainId domain, bool on) override;
  bool GetPowerStatus(_ePowerDomainId domain) override;
  void Resume() override;
  bool RegisterDomainClientPriv(_ePowerDomainId domain, bool add) override;

  u32 ClientCountGet(_ePowerDomainId d) const { return d < kDomains ? clientCount[d] : 0; }
  u32 PowerUpCountGet() const { return powerUpCount; }
  u32 PowerDownCountGet() const { return powerDownCount; }

 protected:
  bool Refused(_ePowerDomainId domain) const;
  bool WaitDomain(_ePowerDomainId domain, u32 want, char const* what);

  u8 domainOn[kDomains];
  u32 clientCount[kDomains];
  CServiceLock lock;
  u32 powerUpCount;
  u32 powerDownCount;
};
