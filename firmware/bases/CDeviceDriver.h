// The base of every driver: an identifier, a register base that can point at
// one of two banks, the data read from the device's own memory and an error
// count. CDeviceDriverPeripheral adds the bus controller through which a chip
// behind the I2C bus is reached, and the power hooks.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CSMBusController;

enum eRegisterBankSelection : u32 { kRegisterBank0 = 0, kRegisterBank1 = 1 };

// The board GPIO lines that feed a device: ten indices, 0xFFFF when absent.
struct sPowerRailInfo {
  u16 gpio[10];
};

class CDeviceDriver : public CObject {
 public:
  using CObject::Info;
  CDeviceDriver(char const* name, CObject* parent, void* registerBase);
  CDeviceDriver(char const* name, CObject* parent, void* bank0, void* bank1);
  CDeviceDriver(char const* name, CObject* parent, u32 identifier);
  ~CDeviceDriver() override;
  // Its node in the object tree was made (its maker deletes it otherwise).
  bool Ready() const { return InTree(); }

  int Info() const override;

  virtual int IDGet();
  virtual int ReservedGet();
  virtual u32 NVMDataSizeGet();
  virtual u8* NVMDataBufferGet();
  virtual u32 ErrorCountGet();
  virtual void ErrorCountAdd(u32 delta);
  virtual void ErrorCountClear();
  virtual void* RegisterBaseGet();
  virtual int Reset() = 0;
  virtual int Standby(bool enter) = 0;
  virtual u32 PowerStateGet();
  virtual void RegisterSettingsLoad(u32 const* table, u32 sizeBytes);
  virtual void RegisterBankSelect(eRegisterBankSelection selection);

  // Writes (offset, value) pairs at base + offset, in table order.
  static void RegisterSettingsLoad(void* base, u32 const* table, u32 sizeBytes);

  u32 UpperBankGet() const { return upperBank; }
  u32 BankInUseGet() const { return bankInUse; }

 protected:
  u64 identifier;
  u8* registerBase;
  u8* bank0Base;
  u8* bank1Base;
  u32 bankInUse;
  u32 upperBank;
  u32 powerState;
  u8* nvmData;
  u32 nvmDataSize;
  u32 errorCount;
};

class CDeviceDriverPeripheral : public CDeviceDriver {
 public:
  CDeviceDriverPeripheral(char const* name, CObject* parent, void* registerBase);
  CDeviceDriverPeripheral(char const* name, CObject* parent, u32 identifier);
  ~CDeviceDriverPeripheral() override;

  virtual void BusControllerSet(CSMBusController* controller);
  virtual void BusControllerRestore();
  virtual void PeripheralReservedHook();
  virtual void PowerRailUpdate(sPowerRailInfo const* rails);
  virtual void PowerOn();
  virtual void PowerOff();

  CSMBusController* BusControllerGet() const { return currentBus; }
  CSMBusController* DefaultBusControllerGet() const { return defaultBus; }

 protected:
  CSMBusController* currentBus;
  CSMBusController* defaultBus;
};
