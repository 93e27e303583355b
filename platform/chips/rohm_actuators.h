// The ROHM voice-coil focus chips with position sensing or a modelled
// open loop.
//
// ROHM64305 and ROHM64303: a driver chip at 0x0C with 16-bit registers (high
// byte first), the 11-bit coil code at register 0x03 around mid-scale 1024
// (no current: the lens rests mid-travel; 0 pulls it to the infinity stop,
// 2047 to the macro stop), driven while the control register 0x02 has its
// enable bit 0 (set from power-on on the ROHM64305; the ROHM64303's reset
// sets it). The position sensors answer at 0x0D without a register
// address (a register byte written first is ignored):
// - ROHM64305: a 6-byte packet, two signed 16-bit sensor values (high byte
//   first) that see the magnet oppositely: a = +k (x - mid), b = -k (x - mid),
//   plus the coil's own field on both; register 0x0A reads the coil's
//   resistance word, which follows its temperature. The magnet reading
//   carries an offset and a gain error that drift with the temperature
//   (figures the test sets: a differential offset the two sensors do not
//   cancel).
// - ROHM64303: a 5-byte packet, West in byte 0's low nibble and byte 1, East
//   in byte 2's low nibble and byte 3, each 12-bit two's complement; each
//   sensor has its own gain and offset.
// ROHM64293: plain 16-bit words at 0x0C: 0xD000 | mode << 8 | code (10 bits,
// 512 no current), 0x5000 | ... stands by (the coil off), set-up words
// 0xE0xx, 0xD8xx, 0xF821; one command byte 0xC0 makes the next 2-byte read
// answer 0x00 0x0C (its identity), any other byte clears that.
#pragma once

#include <cstdint>
#include <vector>

#include "actuators.h"

namespace chips {

// A position-sensor port at the actuator's address + 1: ignores written
// bytes, answers reads from a packet its owner fills when a read starts.
class SensorPort : public Chip {
 public:
  SensorPort(Chip& owner, uint8_t address, std::function<void(uint8_t*)> fill)
      : Chip(address), owner_(owner), fill_(std::move(fill)) {}
  bool Select(bool read) override {
    phase_ = 0;
    return owner_.Powered() && Chip::Select(read);
  }
  unsigned reads = 0;  // packets begun

 protected:
  bool WriteByte(uint8_t) override { return true; }
  uint8_t ReadByte() override;
  void StopCondition() override { phase_ = 0; }

 private:
  Chip& owner_;
  std::function<void(uint8_t*)> fill_;
  uint8_t packet_[8] = {};
  unsigned phase_ = 0;
};

class ROHM64305Chip : public WordRegisterChip {
 public:
  explicit ROHM64305Chip(uint8_t variant = 9, uint16_t version = 0x00C1);
  Lens lens;
  double countsPerUm = 8.0;  // sensor gain
  double bzPerCode = 0.0;    // the coil's own field seen by both sensors, counts per code from mid-scale
  double coilOhms = 10.0;    // at 25 degrees
  double temperatureC = 25.0;
  double sensorOffsetUm = 0.0;       // the magnet reading's offset at 25 degrees, in microns of travel
  double sensorOffsetUmPerC = 0.0;   // its drift a degree
  double sensorGainPerC = 0.0;       // the relative gain drift a degree
  // The position the sensors report for the lens at x microns.
  double SensedUm(double x) const;
  uint16_t Code() const { return uint16_t(Value(0x03) & 0x7FF); }
  std::vector<uint16_t> codes;  // every coil code written, in bus order
  SensorPort stream;

 private:
  void Apply();
};

class ROHM64303Chip : public WordRegisterChip {
 public:
  explicit ROHM64303Chip(uint16_t version = 3);
  Lens lens;
  double countsPerUm[2] = {8.0, 8.0};  // West, East
  double offsetCounts[2] = {0.0, 0.0};
  uint16_t Code() const { return uint16_t(Value(0x03) & 0x7FF); }
  std::vector<uint16_t> codes;
  SensorPort stream;

 private:
  void Apply();
};

class ROHM64293Chip : public Chip {
 public:
  explicit ROHM64293Chip(uint8_t address = 0x0C);
  Lens lens;
  std::vector<uint16_t> words;    // every 16-bit word, in bus order
  std::vector<uint8_t> commands;  // every single-byte write
  int code = -1;                  // last drive code (-1: none yet)
  bool standby = true;

 protected:
  bool WriteByte(uint8_t byte) override;
  uint8_t ReadByte() override;
  void StopCondition() override;

 private:
  uint8_t in_[2] = {};
  unsigned count_ = 0, readPhase_ = 0;
  bool identify_ = false;
};

}  // namespace chips
