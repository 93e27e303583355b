/*
 * Turns bus traffic into the position of a simulated lens, and lens position back into sensor
 * packets. On the register-based chips a write to the control or code register runs Apply, which
 * drives the lens, and the SensorPort member reads that lens through a callback on its owner. The
 * chip without registers counts the bytes before a stop to tell two-byte words from single-byte
 * commands.
 */
#include "rohm_actuators.h"

#include <algorithm>
#include <cmath>

namespace chips {

namespace {
// A lens on a bidirectional coil: mid-travel without current.
void Bidirectional(Lens& lens, double strokeUm) {
  lens.liftOff = 0.0;
  lens.strokeUm = strokeUm;
  lens.Drive(0.5);
}

uint16_t Sat16(double v) { return uint16_t(int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)))); }
// The mask keeps the top four bits clear, so -100 becomes 0xF9C and goes out as 0x0F, 0x9C.
int Sat12(double v) { return int(std::lround(std::clamp(v, -2048.0, 2047.0))) & 0xFFF; }
}  // namespace

uint8_t SensorPort::ReadByte() {
  // Filling once, at the first byte, keeps the high and low bytes of a packet from one lens
  // position. Select and the stop condition rewind to here.
  if (phase_ == 0) {
    std::fill(std::begin(packet_), std::end(packet_), 0);
    fill_(packet_);
    ++reads;
  }
  uint8_t b = phase_ < sizeof packet_ ? packet_[phase_] : 0;
  ++phase_;
  return b;
}

// ---- ROHM64305 ----

ROHM64305Chip::ROHM64305Chip(uint8_t variant, uint16_t version)
    : WordRegisterChip(0x0C), stream(*this, 0x0D, [this](uint8_t* p) {
        // With the lens at 200 of 300 um and 8 counts per um, x is 400: a = 0x0190 and b = 0xFE70
        // when bzPerCode is 0. The coil's field enters both with the same sign, so a - b cancels
        // it.
        double x = (SensedUm(lens.Sensed()) - lens.strokeUm / 2) * countsPerUm;
        double bz = bzPerCode * (double(Code()) - 1024.0);
        uint16_t a = Sat16(x + bz), b = Sat16(-x + bz);
        p[0] = uint8_t(a >> 8), p[1] = uint8_t(a);
        p[2] = uint8_t(b >> 8), p[3] = uint8_t(b);
      }) {
  Define(0x00, variant, Access::kReadOnly);
  Define(0x01, version, Access::kReadOnly);
  Define(0x0A, 0, Access::kReadOnly);
  for (uint8_t r :
       {0x02, 0x03, 0x04, 0x06, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42})
    Define(r, 0);
  Set(0x02, 0x0101);  // the coil enabled from power-on; 0x0000 stands it by
  Set(0x03, 1024);
  Bidirectional(lens, 300.0);
  onWrite = [this](uint8_t reg, uint16_t) {
    if (reg == 0x03) codes.push_back(Code());
    if (reg == 0x02 || reg == 0x03) Apply();
  };
}

double ROHM64305Chip::SensedUm(double x) const {
  double const mid = lens.strokeUm / 2, dT = temperatureC - 25.0;
  return mid + (x - mid) * (1.0 + sensorGainPerC * dT) + sensorOffsetUm + sensorOffsetUmPerC * dT;
}

void ROHM64305Chip::Apply() {
  bool on = (Value(0x02) & 1) != 0;
  lens.Drive(on ? double(Code()) / 2047.0 : 0.5);
  // The coil's resistance word: what the sense amplifier reads at the
  // coil's temperature (0.4 % a degree).
  double ohms = coilOhms * (1.0 + 0.004 * (temperatureC - 25.0));
  // 10 ohms at 25 degrees gives 21769. A changed temperatureC shows here after the next write to
  // 0x02 or 0x03.
  Set(0x0A, Sat16(ohms * 1.9138 / 3.0 * 4095.0 / 1.2));
}

// ---- ROHM64303 ----

ROHM64303Chip::ROHM64303Chip(uint16_t version)
    : WordRegisterChip(0x0C), stream(*this, 0x0D, [this](uint8_t* p) {
        double x = lens.Sensed() - lens.strokeUm / 2;
        int w = Sat12(x * countsPerUm[0] + offsetCounts[0]), e = Sat12(x * countsPerUm[1] + offsetCounts[1]);
        p[0] = uint8_t(w >> 8), p[1] = uint8_t(w);
        p[2] = uint8_t(e >> 8), p[3] = uint8_t(e);
        p[4] = 0x5A;
      }) {
  Define(0x00, version, Access::kReadOnly);
  for (uint8_t r : {0x02, 0x03, 0x06, 0x14, 0x15, 0x17, 0x34, 0x35}) Define(r, 0);
  Set(0x03, 1024);
  Bidirectional(lens, 300.0);
  onWrite = [this](uint8_t reg, uint16_t) {
    if (reg == 0x03) codes.push_back(Code());
    if (reg == 0x02 || reg == 0x03) Apply();
  };
}

void ROHM64303Chip::Apply() { lens.Drive((Value(0x02) & 1) != 0 ? double(Code()) / 2047.0 : 0.5); }

// ---- ROHM64293 ----

ROHM64293Chip::ROHM64293Chip(uint8_t address) : Chip(address) { Bidirectional(lens, 300.0); }

bool ROHM64293Chip::WriteByte(uint8_t byte) {
  if (count_ < 2) in_[count_] = byte;
  ++count_;
  if (count_ == 2) {
    uint16_t w = uint16_t(in_[0] << 8 | in_[1]);
    words.push_back(w);
    // The mask includes bit 11, so 0xD8xx words are recorded without moving the lens; 0xD200 gives
    // code 512, about mid-travel.
    if ((w & 0xF800) == 0xD000) {
      code = w & 0x3FF;
      standby = false;
      lens.Drive(double(code) / 1023.0);
    } else if ((w & 0xF000) == 0x5000) {
      standby = true;
      lens.Drive(0.5);
    }
    count_ = 0;
  }
  return true;
}

uint8_t ROHM64293Chip::ReadByte() {
  uint8_t b = readPhase_ == 1 && identify_ ? 0x0C : 0x00;
  ++readPhase_;
  return b;
}

void ROHM64293Chip::StopCondition() {
  // A stop after a read or a whole word finds count_ at 0 and leaves identify_ as the last command
  // set it.
  if (count_ == 1) {
    commands.push_back(in_[0]);
    identify_ = in_[0] == 0xC0;
  }
  count_ = 0, readPhase_ = 0;
}

}  // namespace chips
