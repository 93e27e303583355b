#include "service/PowerControlService/CPowerControlService.h"

#include <rtxcapi.h>

#include "drivers/ISPBES/CISPBESProcDrvVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"

CPowerControlService* CPowerControlService::instance = nullptr;

namespace {
constexpr u64 kHostWindowBit = 0x400000000ull;
constexpr u64 kBlockEnable = 0x212000008ull, kDepthEnable = 0x21222E000ull, kDomain6Enable = 0x212019A60ull;

void SetBit0(u64 address) { lumoRegWrite32(address, lumoRegRead32(address) | 1u); }
}  // namespace

CPowerControlService::CPowerControlService(char const* name, CObject* parent)
    : CObject(name, parent), pmuBase(0), serviceEnabled(0) {
  instance = this;
}
CPowerControlService::~CPowerControlService() {
  if (instance == this) instance = nullptr;
}

void CPowerControlService::SetPMUBaseAddress(void* address) {
  static int calls;
  if (address == nullptr) return;
  ++calls;
  if (pmuBase != 0) LUMO_ERR("PMU address already set %d", calls);
  pmuBase = (u64)(uintptr_t)address | kHostWindowBit;
  CLogger::Print("PowerControlSet: pPMUAddress %p\n", (void*)(uintptr_t)pmuBase);
  KS_delay(0, 1);
  CLogger::Print("PowerControlSet: Delay 1ms\n");
  PowerControl(CPowerControlServiceVuno::kDepthDomain, false);
}

// ---- this generation ----

CPowerControlServiceVuno::CPowerControlServiceVuno(char const* name, CObject* parent)
    : CPowerControlService(name, parent),
      domainOn{1, 1, 1, 1, 1, 1, 1},
      clientCount{},
      powerUpCount(0),
      powerDownCount(0) {
  DbgLevelSet(30);
}
CPowerControlServiceVuno::~CPowerControlServiceVuno() {}

bool CPowerControlServiceVuno::Refused(_ePowerDomainId domain) const {
  if (pmuBase == 0) return true;
  if (domain >= kDomains) {
    LUMO_ERR("PowerControlSet: domain %u out of range\n", (unsigned)domain);
    return true;
  }
  return domain == kWarpDomain && serviceEnabled == 0;
}

// Polls the domain's register until its low byte reads `want`: at once, then
// once a tick, and gives up after the limit, so that a domain that never
// answers is reported to the caller instead of holding the lock for ever.
bool CPowerControlServiceVuno::WaitDomain(_ePowerDomainId domain, u32 want, char const* what) {
  u64 const reg = pmuBase + 8ull * domain;
  if ((lumoRegRead32(reg) & 0xFF) == want) return true;
  for (u32 ms = 1; ms <= kPollLimitMs; ++ms) {
    KS_delay(0, 1);
    if ((lumoRegRead32(reg) & 0xFF) == want) return true;
    CLogger::Print("PowerControlSet: slow %s,  Failed with %d ms\n", what, (int)ms);
  }
  LUMO_ERR("PowerControlSet: domain %u did not reach 0x%02x in %d ms\n", (unsigned)domain, (unsigned)want,
           (int)kPollLimitMs);
  return false;
}

bool CPowerControlServiceVuno::PowerControl(_ePowerDomainId domain, bool on) {
  if (Refused(domain)) return false;
  CServiceLockHold hold(lock);
  u64 const reg = pmuBase + 8ull * domain;
  lumoRegRead32(reg);
  if ((domainOn[domain] != 0) == on) return true;
  if (on) {
    ++powerUpCount;
    lumoRegWrite32(reg, kPowerUp);
    if (!WaitDomain(domain, 0xFF, "bootup")) return false;
    if (domain == kWarpDomain) CISPBESProcDrvVuno::LoadWarpM3();
    SetBit0(kBlockEnable);
    if (domain == kDepthDomain) lumoRegWrite32(kDepthEnable, 1);
    if (domain == 6) SetBit0(kDomain6Enable);
  } else {
    ++powerDownCount;
    if (domain == kWarpDomain) CISPBESProcDrvVuno::StopWarpM3();
    lumoRegWrite32(reg, kPowerDown);
    if (!WaitDomain(domain, 0x00, "shutdown")) return false;
  }
  domainOn[domain] = on;
  return true;
}

bool CPowerControlServiceVuno::GetPowerStatus(_ePowerDomainId domain) {
  if (Refused(domain)) return false;
  CServiceLockHold hold(lock);
  lumoRegRead32(pmuBase + 8ull * domain);
  return domainOn[domain] != 0;
}

bool CPowerControlServiceVuno::RegisterDomainClientPriv(_ePowerDomainId domain, bool add) {
  if (Refused(domain)) return false;
  CServiceLockHold hold(lock);
  if (add) {
    if (clientCount[domain] == 0 && !PowerControl(domain, true)) return false;
    ++clientCount[domain];
    return true;
  }
  if (clientCount[domain] == 0) {
    LUMO_ERR("PowerControlSet: domain %u has no client to unregister\n", (unsigned)domain);
    return false;
  }
  if (--clientCount[domain] == 0) return PowerControl(domain, false);
  return true;
}

void CPowerControlServiceVuno::Resume() {
  domainOn[kDepthDomain] = 1;
  PowerControl(kDepthDomain, false);
}
