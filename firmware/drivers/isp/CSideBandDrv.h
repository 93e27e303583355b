// The four side-band channels that carry a sensor's side-band data
// (embedded statistics, metadata streams of the display link) to memory: a
// side-band input selects stream ids and routes them to a destination, a
// side-band output writes its destination's stream through its DMA.
// Channels 0-3 have registers; a driver of another index programs nothing.
#pragma once

#include "bases/CDeviceDriver.h"

// Side-band output a stream goes to: 0-3, or none (all ones).
enum eSBDataDestination : u32 { kSBDestinationNone = 0xFFFFFFFFu };

class CSideBandInDrv : public CDeviceDriver {
 public:
  CSideBandInDrv(char const* name, CObject* parent, u32 channel, void* registers)
      : CDeviceDriver(name, parent, registers), channel(channel), mode(1) {}
  int SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d) override;

  virtual void StreamIDSelect(bool on, u32 slot, u32 streamId, eSBDataDestination destination) = 0;
  virtual void Destination(eSBDataDestination destination) = 0;
  virtual void Go() = 0;
  virtual void Enable(bool on) = 0;

  u32 Channel() const { return channel; }
  u32 Mode() const { return mode; }

 protected:
  u32 channel;
  u32 mode;
};

class CSideBandOutDrv : public CDeviceDriver {
 public:
  CSideBandOutDrv(char const* name, CObject* parent, eSBDataDestination served, void* registers)
      : CDeviceDriver(name, parent, registers), destination(served) {}

  virtual void StreamSize(u32 bytes) = 0;
  virtual void ReservedA() {}
  virtual void ReservedB() {}
  virtual void OutputDMAConfig(u64 address, u32 size) = 0;
  virtual void OutputDMAEnable(bool on) = 0;
  virtual void Enable(bool on) = 0;

 protected:
  eSBDataDestination destination;
};

class CSideBandInDrvVuno : public CSideBandInDrv {
 public:
  CSideBandInDrvVuno(char const* name, CObject* parent, u32 channel);
  int Reset() override;
  int Standby(bool) override { return 0; }
  void StreamIDSelect(bool on, u32 slot, u32 streamId, eSBDataDestination destination) override;
  void Destination(eSBDataDestination destination) override;
  void Go() override;
  void Enable(bool on) override;

  // ISP register offsets (bank 0) of channel 0-3: control block, go
  // register, and the interrupt source of the channel's input.
  static constexpr u32 kControl[4] = {0x0960, 0x0C60, 0x0EE0, 0x11E0};
  static constexpr u32 kGo[4] = {0x012C, 0x0130, 0x0134, 0x0138};
  static constexpr u32 kSource[4] = {63, 66, 69, 72};

 private:
  bool Valid() const { return channel < 4; }
  u32 Control(u32 word) const;
  void ControlSet(u32 word, u32 value);
  u64 GoRegister() const;
};

class CSideBandOutDrvVuno : public CSideBandOutDrv {
 public:
  CSideBandOutDrvVuno(char const* name, CObject* parent, u32 channel);
  int Reset() override;
  int Standby(bool) override { return 0; }
  void StreamSize(u32 bytes) override;
  void OutputDMAConfig(u64 address, u32 size) override;
  void OutputDMAEnable(bool on) override;
  void Enable(bool on) override;

  static constexpr u32 kControl[4] = {0x08F8, 0x0BF8, 0x0E78, 0x1178};
  static constexpr u32 kDMA[4] = {0x08E0, 0x0BE0, 0x0E60, 0x1160};
  static constexpr u32 kSource[4] = {64, 67, 70, 73};

  u32 Channel() const { return channel; }

 private:
  bool Valid() const { return channel < 4; }
  u32 Reg(u32 block, u32 word) const;
  void RegSet(u32 block, u32 word, u32 value);
  u32 channel;
};
