// The inter-processor token.
#include "lumo/CIPSynchro.h"

#include "lumo/CGPIOManager.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "rtxcapi.h"

CIPSynchro* CIPSynchro::instance = nullptr;

CIPSynchro::CIPSynchro(char const* name, CObject* parent, bool available) : CObject(name, parent), semaphore(0) {
  if (CSemaphorePool::instance != nullptr) semaphore = CSemaphorePool::instance->ObjectAcquire();
  if (semaphore != 0 && available) KS_signal(semaphore);
  instance = this;
}

CIPSynchro::~CIPSynchro() {
  if (instance == this) instance = nullptr;
  if (semaphore != 0) {
    KS_wait(semaphore);
    if (CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(semaphore);
  }
}

int CIPSynchro::Info() const {
  int n = CObject::Info();
  return n + infoOutputter("  semaphore = %#08x\n", unsigned(semaphore));
}

CIPSynchroReal::CIPSynchroReal(char const* name, CObject* parent, bool available)
    : CIPSynchro(name, parent, available) {
  if (CGPIOManager::instance != nullptr) CGPIOManager::instance->Write(0, 0);
}

int CIPSynchroReal::TokenGet() {
  CGPIOManager* gpio = CGPIOManager::instance;
  if (gpio == nullptr) return -1;
  while (gpio->Read(0) != kToken) {
  }
  gpio->Write(0, 0);
  return 0;
}

int CIPSynchroReal::TokenGive() {
  CGPIOManager* gpio = CGPIOManager::instance;
  if (gpio == nullptr) return -1;
  while (gpio->Read(0) != 0) {
  }
  gpio->Write(0, kToken);
  return 0;
}
