/*
 * Holds the state shared by register-mapped drivers and bus-attached ones, with default answers
 * that derived drivers override. The constructor chosen decides how a device is reached: a
 * register base, a pair of banks, or an identifier with no base at all. Register loads go through
 * registerBase, which bank selection repoints, so select the bank before loading a table.
 */
#include "bases/CDeviceDriver.h"

#include "lumo/lumoRegs.h"

CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, void* base)
    : CObject(name, parent),
      identifier(0xFFFFFFFFu),
      registerBase((u8*)base),
      bank0Base(nullptr),
      bank1Base(nullptr),
      bankInUse(0),
      upperBank(0),
      powerState(0),
      nvmData(nullptr),
      nvmDataSize(0),
      errorCount(0) {}

// Bank 0 starts selected, so upperBank starts at 1 only when bank 1 does not lie above it.
CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, void* bank0, void* bank1)
    : CObject(name, parent),
      identifier(0xFFFFFFFFu),
      registerBase((u8*)bank0),
      bank0Base((u8*)bank0),
      bank1Base((u8*)bank1),
      bankInUse(0),
      upperBank((uintptr_t)bank1 <= (uintptr_t)bank0 ? 1 : 0),
      powerState(0),
      nvmData(nullptr),
      nvmDataSize(0),
      errorCount(0) {}

CDeviceDriver::CDeviceDriver(char const* name, CObject* parent, u32 id)
    : CObject(name, parent),
      identifier(id),
      registerBase(nullptr),
      bank0Base(nullptr),
      bank1Base(nullptr),
      bankInUse(0),
      upperBank(0),
      powerState(1),
      nvmData(nullptr),
      nvmDataSize(0),
      errorCount(0) {}

// Does not release nvmData; whatever sets that pointer keeps ownership.
CDeviceDriver::~CDeviceDriver() {}

int CDeviceDriver::Info() const {
  CObject::Info();
  if (registerBase != nullptr) {
    infoOutputter("  Base addr: %p (bank0 %p, bank1 %p)\n", (void*)registerBase, (void*)bank0Base, (void*)bank1Base);
    infoOutputter("  Register bank in use: %d\n", (int)bankInUse);
  }
  // All ones marks a device built without an identifier.
  if (identifier != 0xFFFFFFFFu) infoOutputter("  ID: %#08x\n", (unsigned)identifier);
  return 0;
}

// Stays -1 even when an identifier was given to the constructor.
int CDeviceDriver::IDGet() { return -1; }
int CDeviceDriver::ReservedGet() { return -1; }
u32 CDeviceDriver::NVMDataSizeGet() { return nvmDataSize; }
u8* CDeviceDriver::NVMDataBufferGet() { return nvmData; }
u32 CDeviceDriver::ErrorCountGet() { return errorCount; }
void CDeviceDriver::ErrorCountAdd(u32 delta) { errorCount += delta; }
void CDeviceDriver::ErrorCountClear() { errorCount = 0; }
void* CDeviceDriver::RegisterBaseGet() { return registerBase; }
u32 CDeviceDriver::PowerStateGet() { return powerState; }

void CDeviceDriver::RegisterSettingsLoad(void* base, u32 const* table, u32 sizeBytes) {
  if (base == nullptr || table == nullptr) return;
  // A pair takes 8 bytes, so a size of 20 writes two pairs and ignores the last 4 bytes.
  for (u32 i = 0; i < sizeBytes / 8; ++i) lumoRegWrite32((u64)(uintptr_t)base + table[2 * i], table[2 * i + 1]);
}

void CDeviceDriver::RegisterSettingsLoad(u32 const* table, u32 sizeBytes) {
  RegisterSettingsLoad(registerBase, table, sizeBytes);
}

void CDeviceDriver::RegisterBankSelect(eRegisterBankSelection selection) {
  // Only the two banks exist; anything else keeps the selection as it is.
  if (selection != kRegisterBank0 && selection != kRegisterBank1) return;
  bankInUse = selection;
  registerBase = selection == kRegisterBank0 ? bank0Base : bank1Base;
  // Gives 1 when the selected bank has the higher address. With bank 1 above bank 0, selecting
  // bank 0 gives 1 ^ 1 = 0 and selecting bank 1 gives 0 ^ 1 = 1.
  upperBank = ((registerBase == bank0Base) ^ ((uintptr_t)bank1Base > (uintptr_t)bank0Base)) ? 1 : 0;
}

CDeviceDriverPeripheral::CDeviceDriverPeripheral(char const* name, CObject* parent, void* base)
    : CDeviceDriver(name, parent, base), currentBus(nullptr), defaultBus(nullptr) {}

CDeviceDriverPeripheral::CDeviceDriverPeripheral(char const* name, CObject* parent, u32 id)
    : CDeviceDriver(name, parent, id), currentBus(nullptr), defaultBus(nullptr) {}

CDeviceDriverPeripheral::~CDeviceDriverPeripheral() {}

void CDeviceDriverPeripheral::BusControllerSet(CSMBusController* controller) { currentBus = controller; }
// The constructors here leave defaultBus null, so a derived class must set it before a restore can
// bring back a controller.
void CDeviceDriverPeripheral::BusControllerRestore() { currentBus = defaultBus; }
void CDeviceDriverPeripheral::PeripheralReservedHook() {}
void CDeviceDriverPeripheral::PowerRailUpdate(sPowerRailInfo const*) {}
void CDeviceDriverPeripheral::PowerOn() {}
void CDeviceDriverPeripheral::PowerOff() {}
