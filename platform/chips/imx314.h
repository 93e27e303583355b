// Model of the IMX314 image sensor and its sibling die, the IMX354, behind
// I2C address 0x10.
//
// Both answer 03 14 at the chip id 0x0000; register 0xD400 reads 0 until the
// unlock sequence (0x30EB = 05, 0x30EB = 0C, 0x300A/0x300B = FF FF) and then
// gives the die: 03 14 or 03 54. Register map as far as the drivers use it:
// revision 0x0002, ES level 0x0008, silicon marker 0x1007 (0x10 first
// silicon, 0x16 second), mode select 0x0100 (1 streams), software reset
// 0x0103 (locks 0xD400 again), analogue gain code 0x0157, digital gain 0x0158,
// coarse integration 0x015E, frame length 0x0166, window 0x016C..0x0177, line
// length 0x0342, temperature 0x0141 (0x0140 = 1 starts the next reading),
// black-level readout 0x041A..0x0457, the 2176-byte module memory behind 0x3200
// (enable), 0x3202 (page) and the 64-byte window at 0x3204.
//
// While streaming the sensor frames on the board's virtual clock: a frame
// lasts frame length x line length / pixel clock; its readout ends
// (height x line length / pixel clock) after its start. Frame length and gain
// latch at each frame start and govern that frame; the coarse integration
// latched there governs the frame after it (one frame of exposure delay).
// Frame-sync mode 0x012C (2 master, 3 slave) and the sync output enable
// 0x40D5 give its role on a frame-sync line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "streaming_sensor.h"

namespace chips {

class Imx314 : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr double kPixelClock = 349714284.0;
  static constexpr unsigned kModuleMemory = 2176;
  enum class Die { kImx314Es1, kImx314Es2, kImx354 };

  explicit Imx314(Die die = Die::kImx314Es2, uint8_t revision = 0x20);

  void Connect(SensorLink* link, uint8_t virtualChannel = 0) {
    link_ = link;
    virtualChannel_ = virtualChannel;
  }
  bool Unlocked() const { return unlocked_; }
  Die DieGet() const { return die_; }

  std::vector<uint8_t> otp = std::vector<uint8_t>(kModuleMemory, 0);
  // The die temperature the next reading gives, in the register's code.
  uint8_t temperatureCode = 0x80;

  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  void SetWord(uint16_t reg, uint16_t v) {
    Set(reg, uint8_t(v >> 8));
    Set(uint16_t(reg + 1), uint8_t(v));
  }
  uint16_t FrameLengthRegister() const { return Word(0x0166); }
  uint16_t LineLengthRegister() const { return Word(0x0342); }
  uint16_t CoarseRegister() const { return Word(0x015E); }
  uint16_t OutputWidth() const { return Word(0x0174); }
  uint16_t OutputHeight() const { return Word(0x0176); }
  // Frame-sync role: master with 0x012C = 2 and its sync output enabled
  // (0x40D5 = 1), slave with 0x012C = 3.
  SyncRole SyncRoleGet() const override;

 private:
  void OnWrite(uint16_t reg, uint8_t value);
  void DefineAll();
  void Lock();
  void StartStream();
  FrameTiming LatchFrame(SensorFrame& f) override;

  Die die_;
  bool unlocked_ = false;
  unsigned unlockStep_ = 0;
  uint32_t pendingExposure_ = 0, activeExposure_ = 0;
};

// A module-memory image of the IMX314/IMX354 modules, laid out by the item map
// of its version byte (3, or 0xF0 and above), with the seven bit-packed
// defect blocks and the shading block with its check byte.
struct Imx314Module {
  uint8_t version = 3;
  uint8_t vendor = 0x01, integrator = 0x28, config = 0x03;
  uint16_t build = 0x1234;
  uint8_t lens = 0x40, irFilter = 0x05;
  uint8_t serial[11] = {0x01, 0x23, 0x45, 0x67, 0x00, 0x12, 0x34, 0x00, 0x01, 0x02, 0x03};
  uint8_t calSelector = 0;
  uint16_t cal0[4] = {0x0123, 0x0234, 0x0345, 0x0456};
  uint16_t cal1[4] = {0x0567, 0x0678, 0x0789, 0x089A};
  uint8_t opticalCentre[2] = {0, 0};  // bytes 0x61 and 0x62 (IMX354)
  bool layoutFlag = false;            // low 3 bits of byte 0x866 = 1: the second block layout
  // One defect entry: its base pixel (column, row; the stored fields are
  // those + 8 and + 56) and its type bits.
  struct Defect {
    int column, row;
    unsigned type = 0;
  };
  std::vector<Defect> defects[7];
  // A count byte above the entries given (a count the module claims).
  int countOverride[7] = {-1, -1, -1, -1, -1, -1, -1};
  // Shading: flag byte (low two bits set = present; bits 2.. the kind), the
  // 468 table bytes, and whether the check byte matches.
  uint8_t shadingFlags = 0x03;
  std::vector<uint8_t> shading = std::vector<uint8_t>(468, 0x80);
  bool shadingCheckGood = true;

  std::vector<uint8_t> Build() const;
  // The item offsets of a map version (version 3 or 0xF0 and above).
  struct Map {
    uint16_t vendor, integrator, config, buildHigh, buildLow, lens, irFilter, serial, cal0, calSelector, cal1,
        shading;
  };
  static Map MapOf(uint8_t version);
};

}  // namespace chips
