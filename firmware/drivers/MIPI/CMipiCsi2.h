// A MIPI CSI-2 receiver that brings a sensor's pixel stream into a sensor
// interface: lane count, D-PHY bring-up for the link rate, data type, frame
// size, lane polarity, interrupts and error reporting. The interrupt handler
// only reads and clears the status, counts errors and calls the owner's
// callback; the owner decides on recovery.
#pragma once

#include "bases/CDeviceDriver.h"
#include "drivers/isp/CSensorInterface.h"

// Interrupt sources of the receiver (0 = all).
typedef u32 eCSI2IntSrc;
// Data lane count codes: 0 one lane, 1 two, 2 three, 3 four.
enum eCSO2LaneCnt : u32 { kCSI2Lanes1 = 0, kCSI2Lanes2 = 1, kCSI2Lanes3 = 2, kCSI2Lanes4 = 3 };

// (user, address of the status register or 0, status)
typedef void (*MipiCsi2Callback)(void* user, u64 statusRegister, u32 status);

class CMipiCsi2 : public CDeviceDriver {
 public:
  CMipiCsi2(char const* name, CObject* parent, u64 registers, u32 line);
  ~CMipiCsi2() override;

  int Reset() override;
  int Standby(bool) override { return 0; }

  virtual void InstallCallback(MipiCsi2Callback function, void* user);
  virtual void InterruptEnable(eCSI2IntSrc sources);
  virtual void InterruptDisable(eCSI2IntSrc sources);
  virtual void ClearAllInt();
  virtual void AnalogControl(u16 a, u16 b);
  virtual void DataFormatSet(eFEPixelFormat format);
  virtual void DataLaneCountSet(eCSO2LaneCnt lanes);
  virtual void ResolSet(u32 width, u32 height);
  virtual void ShadowRegistersUpdate();
  virtual int DphyControl(bool on, eCSO2LaneCnt lanes, u8 unused, u32 rate);
  virtual void DphyPolarityControlData(u32 laneMask) {}
  virtual void DphyPolarityControlClock(bool invert) {}
  virtual int OnOff(bool on);
  virtual u32 VersionGet();
  virtual int AllRegRecover();
  virtual int ErrorRecover();
  virtual void ErrorReport();
  virtual int ErrorCheck() { return 0; }

  u32 LastStatus() const { return lastStatus; }
  u32 Errors() const { return errors; }
  u32 Line() const { return line; }

  // The D-PHY's frequency-range code for a lane rate in bit/s.
  static u32 FrequencyRange(u32 rate);

 protected:
  static int BaseHandler(void* self);
  u32 Word(u32 word) const;
  void WordSet(u32 word, u32 value);

  u32 handle;
  MipiCsi2Callback callback;
  void* user;
  u32 lastStatus;
  u32 errors;
  u32 line;
};

class CMipiCsi2_Vuno : public CMipiCsi2 {
 public:
  static constexpr u64 kHostBase = 0x2122A0000ull, kHostStride = 0x400;
  static constexpr u64 kReceiverBase = 0x2122A4000ull, kReceiverStride = 0x2000;
  static constexpr u32 kLine[2] = {19, 20};

  CMipiCsi2_Vuno(char const* name, CObject* parent, u64 hostBlock, u64 receiverBlock, u32 line);

  // The register blocks and interrupt line of receiver `index`. There are
  // two receivers: a sensor interface above 1 has none (its blocks would
  // fall on the sensor-port block), and the answer is false.
  static bool Blocks(u32 index, u64* hostBlock, u64* receiverBlock, u32* interruptLine);

  int Reset() override;
  int Standby(bool) override { return 0; }
  void InterruptEnable(eCSI2IntSrc sources) override;
  void InterruptDisable(eCSI2IntSrc sources) override;
  void ClearAllInt() override;
  void AnalogControl(u16, u16) override {}
  void DataFormatSet(eFEPixelFormat format) override;
  void DataLaneCountSet(eCSO2LaneCnt lanes) override;
  void ResolSet(u32 width, u32 height) override;
  void ShadowRegistersUpdate() override {}
  int DphyControl(bool on, eCSO2LaneCnt lanes, u8 unused, u32 rate) override;
  void DphyPolarityControlData(u32 laneMask) override;
  void DphyPolarityControlClock(bool invert) override;
  int OnOff(bool on) override;
  u32 VersionGet() override;
  int AllRegRecover() override { return 0; }
  int ErrorRecover() override { return 0; }
  void ErrorReport() override;
  int ErrorCheck() override;

  // Writes `value` to the D-PHY's 12-bit test register `code`.
  void PhyTestWrite(u32 code, u32 value);
  // The size setting as written (receiver word 12).
  void ResolGet(u32* width, u32* height) const;
  // Which receiver the blocks are (0 or 1).
  u32 Index() const { return (u32)((host - kHostBase) / kHostStride); }
  // The PHY on and out of reset and the receiver on: frames pass.
  bool IsOn() const;

 private:
  static int Handler(void* self);
  u32 H(u32 word) const;
  void HSet(u32 word, u32 value);
  u32 R(u32 word) const;
  void RSet(u32 word, u32 value);
  u64 host, receiver;
};
