#include "service/PowerControlService/CPowerControlService.h"

CPowerControlService* CPowerControlService::instance = nullptr;

CPowerControlService::CPowerControlService(char const* name, CObject* parent)
    : CObject(name, parent), pmuBase(0), serviceEnabled(0) {
  instance = this;
}
CPowerControlService::~CPowerControlService() {
  if (instance == this) instance = nullptr;
}
// Not built: the address is not taken.
void CPowerControlService::SetPMUBaseAddress(void*) {}

CPowerControlServiceVuno::CPowerControlServiceVuno(char const* name, CObject* parent)
    : CPowerControlService(name, parent) {}
CPowerControlServiceVuno::~CPowerControlServiceVuno() {}
bool CPowerControlServiceVuno::PowerControl(_ePowerDomainId, bool) { return false; }
bool CPowerControlServiceVuno::GetPowerStatus(_ePowerDomainId) { return false; }
void CPowerControlServiceVuno::Resume() {}
bool CPowerControlServiceVuno::RegisterDomainClientPriv(_ePowerDomainId, bool) { return false; }
