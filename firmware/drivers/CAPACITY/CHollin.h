// The monitor chip of the structured-light projector module (0x66): its arm
// state, the module's capacitance, and the module's one-time-programmable
// map (sub-part versions, serial number and build, dead emitters, emitter
// test records and the NTC thermistor's calibration), with the conversion
// between thermistor resistance and temperature. The projector driver makes
// one through the probe and owns it; it has no task or lock of its own.
#pragma once

#include "bases/CDeviceDriver.h"

class CHollin : public CDeviceDriverPeripheral {
 public:
  using CObject::Info;
  enum : u16 { kAddress = 0x66 };
  enum : u32 { kMapSize = 216, kSerialSize = 18, kPiece = 64 };
  enum eMeasureHOLCap : u32 { kMeasureAndWait = 0, kMeasureStart = 1, kMeasureCollect = 2 };
  // The chip's configuration word and its two armed-measurement commands.
  enum : u32 { kConfigWord = 0x00C0FFEE, kArmedCommand1 = 0x00000A51, kArmedCommand2 = 0x00000003 };

  static CHollin* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  // The low 10 bits of the status register, one retry; 1 when both reads fail.
  static int GetHollinStatus(CSMBusController* bus, u32* out);

  CHollin(char const* name, CObject* parent, void* unused, CSMBusController* bus, u16 status);
  ~CHollin() override;

  int SpecialFn(unsigned long long command, unsigned long long a, unsigned long long b,
                unsigned long long c) override;
  int Info() const override;
  int Reset() override;
  int Standby(bool) override { return 0; }
  void PowerOn() override;
  void PowerOff() override;

  virtual u32 Status();
  virtual char const* GetTarloSN(u64* length);
  virtual u8 GetTarloBuild();
  virtual void SetTarloParams(void const* data, u32 length);
  virtual u8 const* OTPDataGet(u64* length);
  virtual u32 Capacitance(u32 mode);
  virtual float TemperatureCal(float nominal);
  virtual float TemperatureCal(int ohms);

  void GetOTPMap(bool force);
  u8 const* OTPDataGetV6(u64* length);

  u32 StatusWord() const { return status; }
  u32 State() const { return (status >> 1) & 7; }
  u32 Threshold(u32 i) const { return i < 4 ? thresholds[i] : 0; }
  void NtcGet(float* a, float* b, float* c) const;
  u8 PowerStatus() const { return powered; }

  // The NTC coefficient of (hi, lo) bytes and a decimal exponent.
  static float NtcCoefficient(u8 hi, u8 lo, u32 exponent);

 private:
  int ReadWord(u16 reg, u32* value);
  void WriteWord(u16 reg, u32 value);
  bool MapEmpty() const;
  void DecodeSerialAndNtc();
  void PrintFields(bool v5);

  u8 powered;
  u32 status;
  u32 thresholds[4];
  u8 otpMap[kMapSize];
  char serialText[kSerialSize];
  float ntcA, ntcB, ntcC;
};
