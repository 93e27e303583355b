// Model of the OV9762 image sensor behind its I2C address (0x36).
//
// Register map as far as its driver uses it: the chip id at 0x0000 (97 62),
// mode select 0x0100 (1 streams), software reset 0x0103, frame length
// 0x0340 and line length 0x0342 (16 bits each), the window 0x0344..0x034F
// (output size at 0x034C and 0x034E), sub-sampling 0x0383/0x0387, binning
// 0x3820/0x3821, exposure 0x3500..0x3502 (lines in bits 4 and up), the
// analogue gain code 0x350B (gain = code / 16), the PLL multiplier 0x3091
// and MIPI PLL 0x30B3/0x30B4, the group register 0x3208 (below), the black-level
// registers 0x4003 and 0x4006, the temperature 0x4D0B (converted when the
// stream starts and on each write of 0x80), the test pattern 0x5A80, and the OTP: 0x3D84 selects
// a 16-byte bank (low 6 bits), a write of 1 to 0x3D81 loads it into
// 0x3D00..0x3D0F while the sensor is out of standby.
//
// Register groups, 0x3208 = op << 4 | group (groups 0..3): op 0 opens the
// group (the writes after it are held, the registers keep their values), op
// 1 closes it, op 0xA launches it: its writes apply together at the next
// frame start (at once when not streaming). Op 0xE selects a held readout
// context (bit 0): the sensor holds two copies of the readout registers
// (frame and line length, window and output size, sub-sampling, ISP window
// offsets, binning), context 0 out of reset the full window and context 1
// the 2 x 2 binned readout of the 1280 x 960 area at 48, 0 (640 x 480, 1178
// lines). From the selection on, writes to readout registers go to the
// selected context; at the next frame start the registers in force go to
// their context and the selected one's come in.
//
// While streaming the sensor frames on the board's virtual clock: the pixel
// clock is 0x3091 x `pllStepHz`, a frame lasts frame length x line length /
// pixel clock and its readout ends (height x line length / pixel clock)
// after its start. Frame length and gain latch at each frame start and
// govern that frame; the exposure latched there governs the frame after it
// (one frame of exposure delay). Frame start and end go to the attached
// SensorLink with the frame's parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "streaming_sensor.h"

namespace chips {

class Ov9762 : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x36;
  // Pixel clock per step of the PLL multiplier 0x3091 with the usual input
  // clock (0x27 gives 59.69 MHz, 0x2B 65.82 MHz); a board whose input clock
  // differs sets its own.
  static constexpr double kPllStepHz = 75000000.0 / 49.0;
  static constexpr unsigned kExposureMargin = 4;  // lines the exposure stays below the frame

  Ov9762();

  void Connect(SensorLink* link) { link_ = link; }
  void PowerLoss() override;

  double pllStepHz = kPllStepHz;
  double temperatureC = 35;  // what a conversion reads
  std::vector<uint8_t> otp = std::vector<uint8_t>(1024, 0);
  unsigned otpBankLoads = 0;

  double PixelClock() const { return Value(0x3091) * pllStepHz; }
  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  uint16_t FrameLengthRegister() const { return Word(0x0340); }
  uint16_t LineLengthRegister() const { return Word(0x0342); }
  uint32_t ExposureRegister() const { return uint32_t(Value(0x3500)) << 16 | Word(0x3501); }
  uint16_t OutputWidth() const { return Word(0x034C); }
  uint16_t OutputHeight() const { return Word(0x034E); }
  static double GainOfCode(uint8_t code) { return code < 16 ? 1.0 : code / 16.0; }

 private:
  void DefineAll();
  void OnWrite(uint16_t reg, uint8_t value);
  void StartStream();
  void Convert();
  FrameTiming LatchFrame(SensorFrame& f) override;

  bool OnHold(uint16_t reg, uint8_t value);
  void GroupControl(uint8_t value);
  void ApplyAtFrameStart();
  void ResetContexts();
  static bool InContext(uint16_t reg);

  uint32_t pendingExposure_ = 0, activeExposure_ = 0;

 public:
  static constexpr unsigned kGroups = 4;
  // Host side: the context whose readout is in force, and the writes a group
  // holds.
  unsigned ActiveContext() const { return context_; }
  std::vector<std::pair<uint16_t, uint8_t>> const& GroupHeld(unsigned g) const { return groups_[g % kGroups]; }

 private:
  std::vector<std::pair<uint16_t, uint8_t>> groups_[kGroups];
  int openGroup_ = -1;
  std::vector<unsigned> launched_;  // groups due at the next frame start, in launch order
  // The readout registers of each context (the one in force is the live
  // register map; its copy here is refreshed when it is left).
  std::vector<std::pair<uint16_t, uint8_t>> contexts_[2];
  unsigned context_ = 0;
  int selected_ = -1;  // context due at the next frame start
};

}  // namespace chips
