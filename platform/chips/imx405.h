// Model of the IMX405 image sensor: I2C control at 0x10, pixels over the
// display link.
//
// Register map as far as its driver uses it: chip id 0x0000 (04 05),
// revision 0x0002, silicon level 0x0008 (low nibble), frame counter 0x0018,
// mode select 0x0100 (1 streams), software reset 0x0103; the frame-timed
// registers analogue gain code 0x0149 (1x to 8x for 0-224), digital gain
// 0x014B (32 = 1x), exposure lines 0x014D-0x014F, frame length
// 0x0155-0x0157 (24-bit, most significant byte first), line length
// 0x015A-0x015B, output size 0x0178/0x017A; link enables 0x0500 (main link)
// and 0x0510 (link out), link power down 0xD640.
//
// Module memory: 6144 bytes (`memory`) in 96 pages of 64. 0x3202 selects a
// page; writing 0x3200 = 1 loads it into the page buffer 0x3204-0x3243 and
// sets bit 0 of 0x3201 (ready); a page past the end, or a memory that never
// gets ready, leaves 0x3201 = 0 and the buffer as it was. 0x3300 latches the
// error-correction setting (0x21 on, 0x29 off); with correction on a byte
// listed in `weakBytes` reads corrected, with it off it reads with its bit 0
// flipped (the stored cell is weak).
//
// The link's AUX bridge: 0x05E8 reads 1 while the channel is ready; a write
// of 0x05E3 (bit 7 set, low nibble length - 1) reads that many bytes of the
// receiver's configuration space at 0x05E0-0x05E2 (20-bit address) into
// 0x05F0.. and puts the transfer's status in 0x05E4 (1 = done; 0 when the
// sensor's link is not enabled). What the receiver answers comes from
// `dpcd`: the lane status at 0x202 is 0x77 once both ends trained. After a
// read that saw a trained link 0x05C4..0x05C7 read 4D 00 00 00.
//
// Test pattern: 0x0600 (16-bit mode: 1 solid colour from 0x0602-0x0608,
// 2 colour bars, 0x100 PN9), latched at frame start and drawn in place of
// the scene. Temperature: 0x012A-0x012B holds the code of `temperatureC`,
// (T + 9) x 2047 / 105, measured again when 0x0129 is written 1. Black
// level readout: with silicon revision 1 at 0x0418 (level) and 0x041C (four
// channels), else at 0x0400 and 0x0404, each a big-endian i16; the second
// exposure's at 0x0471 (sign, level) and 0x0479 (four of sign, high, low),
// or 0x04B5 and 0x04BD; the values `BlackLevels` sets. Flash-out: with 0x0348 and 0x012F set, writing 0x0340
// = 1 arms the strobe generator; at the next frame start the `strobe` line
// rises after 0x0365-0x0367 lines (delay) for 0x0359-0x035B lines (width),
// in the frame's line time; 0x0340 = 0 disarms it.
//
// While streaming with its link out enabled the sensor frames on the board's
// virtual clock: a frame lasts frame length x line length / 1.02 GHz, its
// readout ends (height x line length / 1.02 GHz) after its start. Frame
// length and gains latch at frame start and govern that frame; the exposure
// latched there governs the next frame (one frame of delay). Frame edges go
// to the attached SensorLink (a display-link front end).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "streaming_sensor.h"
#include "strobe_line.h"

namespace chips {

class Imx405 : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr double kPixelClock = 1020000000.0;
  static constexpr uint32_t kFineIntegration = 6128;  // clocks of the binned and full modes alike, as the model has it

  explicit Imx405(uint8_t revision = 2);
  ~Imx405() override { Stopped(); }

  void Connect(SensorLink* link) { link_ = link; }
  // Frames the sensor read out while its link was not enabled (sent nowhere).
  uint32_t FramesUnsent() const { return unsent_; }
  // The receiver's configuration space as the AUX channel reads it (null:
  // no receiver answers, every byte 0).
  std::function<uint8_t(uint32_t address)> dpcd;
  // Faults: the AUX channel never ready (0x05E8 reads 0); the module memory
  // never ready.
  void AuxBusy(bool busy) {
    auxBusy_ = busy;
    Set(0x05E8, busy ? 0 : 1);
  }
  bool memoryNotReady = false;
  static constexpr unsigned kMemorySize = 6144, kPage = 64;
  std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize, 0xFF);
  std::vector<uint16_t> weakBytes;
  // Page loads the driver asked for.
  uint32_t PageLoads() const { return pageLoads_; }
  // Die temperature (degrees C) the thermometer converts.
  double temperatureC = 40.0;
  // Black levels the readout registers report (and the frames carry).
  void BlackLevels(int16_t first, int16_t second) {
    blackLevel_ = first;
    secondBlackLevel_ = second;
    BlackLevelRegisters();
  }
  // The strobe pin.
  StrobeLine strobe;
  // AUX reads the driver made.
  uint32_t AuxReads() const { return auxReads_; }

  uint32_t Value24(uint16_t reg) const {
    return uint32_t(Value(reg)) << 16 | uint32_t(Value(uint16_t(reg + 1))) << 8 | Value(uint16_t(reg + 2));
  }
  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  void SetWord(uint16_t reg, uint16_t v) {
    Set(reg, uint8_t(v >> 8));
    Set(uint16_t(reg + 1), uint8_t(v));
  }
  uint32_t FrameLengthRegister() const { return Value24(0x0155); }
  uint16_t LineLengthRegister() const { return Word(0x015A); }
  uint32_t ExposureRegister() const { return Value24(0x014D); }
  uint16_t OutputWidth() const { return Word(0x0178); }
  uint16_t OutputHeight() const { return Word(0x017A); }
  bool LinkOut() const { return (Value(0x0500) & 1) && (Value(0x0510) & 1) && !(Value(0xD640) & 1); }

 protected:
  // A sibling sensor of the same design at another address with another id.
  Imx405(uint8_t revision, uint8_t address, uint8_t id0, uint8_t id1);
  FrameTiming LatchFrame(SensorFrame& f) override;

 private:
  void OnWrite(uint16_t reg, uint8_t value);
  void DefineAll(uint8_t id0, uint8_t id1);
  void Aux(uint8_t control);
  void LoadPage();
  void Measure();
  void BlackLevelRegisters();
  void FrameBegun(SensorFrame const& f) override;
  void Stopped() override;
  void StartStream();
  // Frames leave only while the link out is enabled.
  bool FrameSent() override;

  bool auxBusy_ = false;
  uint32_t unsent_ = 0, auxReads_ = 0, pageLoads_ = 0;
  uint32_t pendingExposure_ = 0, activeExposure_ = 0;
  int16_t blackLevel_ = 16, secondBlackLevel_ = -3;
  bool strobeArmed_ = false;
  board::EventId strobeEvent_ = 0;
};

}  // namespace chips
