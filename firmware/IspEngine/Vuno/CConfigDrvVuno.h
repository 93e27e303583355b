// The driver of the ISP's top-level configuration block: interrupt status
// and enable registers with their callbacks, the go registers that start a
// data source into a bank, the routing of each data source to its
// destinations, the ISP timer and its time code, the AXI error registers,
// the sensor clock and reset lines and the back-end interface format.
// A singleton, created on first use.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/IspRegMap.h"
#include "bases/CDeviceDriver.h"

// Physical address of the ISP register space (bank 0) and of the registers
// of the configuration block that this driver owns.
enum : u64 {
  kIspBlockBase = 0x212000000ull,
  kIspChipIdReg = 0x000,        // bits 16-31 family code, bits 0-15 revision code
  kIspTimerControlReg = 0x070,  // bit 31 enable, bits 0-3 divider
  kIspTimeCodeLowReg = 0x074,   // read first: latches the high word
  kIspTimeCodeHighReg = 0x078,
  kIspSensorLinesBase = 0x2122A8200ull,  // 32 bytes per sensor port
  kIspFDBankRegister = 0x212617030ull,
};

// Interrupt callback: (context, status bits, source); non-zero when handled.
typedef int (*IspInterruptCallback)(void* context, u32 status, u32 source);

// The register base is bank 0 of the ISP block.
class CConfigDrv : public CDeviceDriver {
 public:
  enum : u32 { kCallbacksPerSource = 16 };
  struct sCallbackNode {
    u32 handle;  // (source << 8) | k, k = 1 .. 16
    sCallbackNode* next;
    IspInterruptCallback callback;
    void* context;
  };
  struct sSourceCallbacks {
    sCallbackNode nodes[kCallbacksPerSource];
    sCallbackNode* freeList;
    sCallbackNode* used;
    u32 count;
  };

  // The driver, created as "VunoConfigDrv" on first use (never from an
  // interrupt handler: there the existing driver or null is returned).
  static CConfigDrv* Instance(CObject* parent);
  static CConfigDrv* instance;

  CConfigDrv(char const* name, CObject* parent);
  ~CConfigDrv() override;

  int Standby(bool) override { return 0; }
  virtual int ServiceRoutine(int line) = 0;
  // Handle of the new callback (run first on its source), 0 when the source
  // has 16 callbacks already or is not an interrupt source.
  virtual u32 InterruptRegister(u32 source, IspInterruptCallback callback, void* context);
  virtual void InterruptUnregister(u32 handle);
  virtual void IRQSet(u32 source) = 0;
  virtual void IRQEnable(u32 source, u32 bits) = 0;
  virtual void IRQDisable(u32 source, u32 bits) = 0;
  // Returns bit 0 of the go register read back; -1 for a refused source.
  virtual int SourceGo(u32 source, u32 bank, u32 secondBank) = 0;
  virtual int DataDestinationConfig(u32 source, u32 destination, u32 bank) = 0;
  virtual void InSel(u32 select, u32 destination) = 0;
  virtual void TimerConfig(bool enable, u32 divider) = 0;
  virtual void TimeCodeGet(u32* low, u32* high) = 0;
  virtual u32 AXIRFEError() = 0;
  virtual u32 AXIRBEError() = 0;
  virtual u32 AXIWFEError() = 0;
  virtual u32 AXIWFEError2() = 0;
  virtual u32 AXIWBEError() = 0;
  virtual int Mask(u32 source) = 0;
  virtual int Unmask(u32 source) = 0;
  virtual void SensorReset(u32 port, u32 level) = 0;
  virtual void SensorShutdown(u32 port, u32 level) = 0;
  virtual void SensorMIPICSIClockGating(u32 port, u32 value) = 0;
  virtual void SensorClockEnable(u32 port, bool enable, u32 divider) = 0;
  virtual void BEIFConfig(u32 instance, u32 alignment, u32 pixelFormat, u32 count, u32 inputSelect) = 0;
  virtual int CheckProcessingDestinations(u32 polls) = 0;
  virtual u32 IspTimestampFrequency() = 0;
  virtual void IspClockOff() = 0;
  virtual u32 ClockToMicroSecondConvert(u32 ticks) = 0;
  virtual u32 IspTimerFrequency() = 0;
  virtual u32 IspSMBFrequency() = 0;
  virtual int SensorInterfaceQChainSet(u32 port, u32 value) = 0;

  u32 RouteWord(u32 source) const { return source < kIspDataSourceCount ? route[source] : 0; }
  u32 UnmaskCount(u32 source) const { return source < kIspIrqSourceCount ? unmaskCount[source] : 0; }
  u32 CallbackCount(u32 source) const { return source < kIspIrqSourceCount ? callbacks[source].count : 0; }

 protected:
  RESOURCE lock;
  sSourceCallbacks callbacks[kIspIrqSourceCount];
  u32 unmaskCount[kIspIrqSourceCount];
  u32 route[kIspDataSourceCount];
};

class CConfigDrvVuno : public CConfigDrv {
 public:
  enum : u32 { kLineCount = 49, kFirstLine = 32, kUnmappedLine = 0xFFFF };
  struct sSourceDescriptor {
    u32 line, status, enable, mask;
  };

  CConfigDrvVuno(char const* name, CObject* parent);
  ~CConfigDrvVuno() override;

  int Reset() override;
  int ServiceRoutine(int line) override;
  void IRQSet(u32 source) override;
  void IRQEnable(u32 source, u32 bits) override;
  void IRQDisable(u32 source, u32 bits) override;
  int SourceGo(u32 source, u32 bank, u32 secondBank) override;
  int DataDestinationConfig(u32 source, u32 destination, u32 bank) override;
  void InSel(u32 select, u32 destination) override;
  void TimerConfig(bool enable, u32 divider) override;
  void TimeCodeGet(u32* low, u32* high) override;
  u32 AXIRFEError() override;
  u32 AXIRBEError() override;
  u32 AXIWFEError() override;
  u32 AXIWFEError2() override;
  u32 AXIWBEError() override;
  int Mask(u32 source) override;
  int Unmask(u32 source) override;
  void SensorReset(u32 port, u32 level) override;
  void SensorShutdown(u32 port, u32 level) override;
  void SensorMIPICSIClockGating(u32 port, u32 value) override;
  void SensorClockEnable(u32 port, bool enable, u32 divider) override;
  void BEIFConfig(u32 instance, u32 alignment, u32 pixelFormat, u32 count, u32 inputSelect) override;
  int CheckProcessingDestinations(u32 polls) override;
  u32 IspTimestampFrequency() override;
  void IspClockOff() override;
  u32 ClockToMicroSecondConvert(u32 ticks) override;
  u32 IspTimerFrequency() override;
  u32 IspSMBFrequency() override;
  int SensorInterfaceQChainSet(u32 port, u32 value) override;

  sSourceDescriptor const* Descriptor(u32 source) const {
    return source < kIspIrqSourceCount ? descriptor[source] : &unmapped;
  }

  // The register reads behind the time base, usable without a driver
  // object (interrupt handlers before the driver exists).
  static u64 TimeCodeRead();
  static u32 TimerDivider();
  static void TimerOff();
  // After a reset of the ISP (warm resume, a new board): the control word
  // is read from the register again.
  static void TimerControlForget();
  static u32 FrequencyForDivider(u32 divider) { return 24000000u >> (divider & 15); }
  static u32 TicksToMicroseconds(u32 ticks, u32 divider);

 private:
  static int Service(void* driver, int line);
  u32 AxiError(u32 offset);
  sSourceDescriptor unmapped;
  u32 lineHandle[kLineCount];
  sSourceDescriptor* descriptor[kIspIrqSourceCount];
  sSourceDescriptor* storage;  // the descriptors of the table's sources
};
