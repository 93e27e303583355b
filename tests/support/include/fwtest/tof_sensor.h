// The time-of-flight sensor's driver for tests (chip id 0x590; no sensor
// driver of the firmware has the time-of-flight view): the view's
// operations as register writes and reads over the I2C bus to the sensor
// model of platform/chips/tof_sensor.h, at the register map given there.
// A bank load is one update bracket (0x0106 = 1 ... 0): the bank shown in
// the window (0x0108), its bytes written through the window, an offset's
// shift and bytes applied by the sensor (0x0160-0x0166), and whether the
// bank changed read back from 0x0184. The module memory's first 40 bytes
// are the calibration block (sCIspTofModuleInfo) when its version byte is
// neither 0 nor 0xFF. Host property pass-through 0x5D6 switches the
// sensor's DNL mode (0x0140), 0x5D7 reads its frame counter.
#pragma once

#include "bases/CImageSensor.h"

class CSMBusController;

namespace fwtest {

class TofSensorDriver : public CImageSensor {
 public:
  enum : u16 { kAddress = 0x29, kChipId = 0x0590 };
  // The probe a channel's list takes: a driver for a sensor that answers
  // with id 0x590 at 0x29 on the bus; a silent bus or another id: none
  // (another id is logged).
  static CImageSensor* Probe(CSMBusController* bus, char const* name, CObject* parent, sSensorModuleDeviceData const*,
                             u8, u64);
  TofSensorDriver(char const* name, CObject* parent, CSMBusController* bus);

  int IDGet() override { return 0x590; }
  int InitSettingsSet(u32) override { return 0; }
  int ModuleInfoGet(sCImageSensorModuleInfo*) override { return 0; }
  sCImageSensorConfig const* ConfigGet(u32 index) override { return index == 0 ? &cfg : nullptr; }
  int ConfigSet(u32 index) override { return index == 0 ? 0 : 1; }
  int FrameRateSet(u16) override { return 0; }
  int AnalogGainUpdate(u16) override { return 0; }
  int DigitalGainUpdate(u16) override { return 0; }
  int ExposureUpdate(u32) override { return 0; }
  int ExposureWithTotalVUpdate(u32, u32) override { return 0; }
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}
  int TotalVSizeSet(u32) override { return 0; }
  using CImageSensor::TotalVSizeSet;
  // A module with the time-of-flight laser fitted says so (its LED present),
  // so capture probes the laser on the channel's strobe bus; off by default.
  static bool laserFitted;
  int InfoGet(sCImageSensorInfo* info) override {
    if (info != nullptr && laserFitted) info->module.ledPresent = 1;
    return 0;
  }
  u32 LatchPointLineCountGet() override { return 0; }
  u16 SensorAnalogGainQuery(u16 g) override { return g; }
  int StreamingStart() override;
  int StreamingStop() override;
  using CImageSensor::StreamingStart;
  u8 IsStreaming() override { return streaming; }
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;

  // Its frames come over the display link (144 x 3 samples of 12 bits: the
  // phases at the first two modulation entries and the amplitudes, one
  // column a spot); the receiver's end of the link is trained by capture,
  // the sensor's end needs nothing.
  u32 InterfaceType() override { return 1; }
  u64 LpdpFreqGet() override { return kLinkHz; }
  int GetLPDPChannelAssignment() override { return 0; }
  int FullLinkTraining() override { return 0; }
  int FastLinkTraining() override { return 0; }
  enum : u64 { kLinkHz = 5400000000ull };
  int IsTofSensor() override { return 1; }
  int TofRevisionGet(u32* r) override;
  int TofBankFrameSet(sCIspTofBankCommandParams const* p, u8 const* config, bool* changed, u16* id) override;
  int TofBankFrameSetES1(sCIspTofBankCommandParams const* p, u8 const* config, bool* changed) override;
  int TofBankOffsetSet(sCIspTofBankCommandParams const* p, bool* changed, sCIspTofBankXyShiftParams const* shift,
                       u8 const* twoBytes, u32 id, u32 mask, sCIspTofOffsetDurations const* d) override;
  int TofGlobalConfigSet(u8 const* config, bool* changed, u32 mask) override;
  int TofGlobalConfigSetES1(u8 const* config, bool* changed, u32 mask) override;
  int TofBankUpdateBegin() override { return W8(0x0106, 1); }
  int TofBankUpdateEnd() override { return W8(0x0106, 0); }
  int TofBankCycleSet(u8 const* five) override { return Block(0x0130, five, 5); }
  int TofSequencerHold(bool on) override { return W8(0x0104, on ? 1 : 0); }
  int FrameSyncModeSet(u32 mode) override;
  u32 FrameSyncModeGet() override { return syncMode; }
  u32 TofPllGet() override;
  int TofPllSet(u32 pll, bool restart) override;
  int TofSyncRestart(u32 mode, u32 flags) override;
  int TofFrameDelaySet(u32 ns) override;
  int TofInternalFSyncStart() override { return W8(0x0128, 1); }
  int TofModuleNVMSet(u8 const* buffer, u32 size) override;
  int TofModuleInfoGet(sCIspTofModuleInfo* info) override;
  int TofSensorPropertyAccess(u32 id, u32* value, bool write) override;

  // PLL polls before a lock is given up, and the sensor's answers the
  // bank loads drew.
  enum : u32 { kPllPolls = 20 };
  u32 banksChanged = 0;

 private:
  int Block(u16 reg, u8 const* data, u32 length);
  int Select(u8 bank);
  int Changed(bool* changed);
  sCImageSensorConfig cfg;
  u32 syncMode = 3;
  u8 shown = 0xFF;
  bool calValid = false;
  sCIspTofModuleInfo cal = {};
};

}  // namespace fwtest
