// Lens actuators behind the I2C bus.
//
// `Lens` is the moving part: a lens barrel on a spring, pushed by a voice
// coil, between two hard stops. Its travel follows a second-order response to
// the drive (natural frequency and damping ratio), integrated on the board's
// virtual clock whenever anything looks at it, so a move settles, rings and
// overshoots as on the bench. A step of external force (the device shaken, a
// hand knocking the module) is a disturbance a test can apply. Position
// sensing reads the travel with noise from a fixed-seed generator, so a run is
// repeatable. The world's lens blur reads `Position()`.
//
// The chip models decode their register writes into a drive target for the
// lens: AD5816 (chip id 0x24 at 0x0E, 10-bit DAC at 0x03), AD5823 (DAC at
// 0x04 with its ringing-control bit) and the plain word chips (AD5820 and the
// other actuators that take one 16-bit word without a register address and
// answer a plain read without a chip id).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "i2c.h"

namespace chips {

class Lens {
 public:
  Lens();
  ~Lens();
  // Model figures; change them before the first drive.
  double strokeUm = 300.0;  // travel between the infinity and the macro stop
  double naturalHz = 80.0;  // natural frequency of the spring and barrel
  double damping = 0.35;    // damping ratio: below 1 the lens rings
  double noiseUm = 0.25;    // standard deviation of position sensing
  double liftOff = 0.06;    // drive fraction below which the spring holds the lens on its stop
  // Stops inside the travel (micrometres from the infinity stop): the lens
  // comes to rest on them however hard it is driven beyond. By default the
  // travel's own ends.
  double lowStopUm = 0.0, highStopUm = HUGE_VAL;
  // Visco-elastic suspension: the spring takes the share 1 - rho[0] - rho[1]
  // of a move at once and creeps through the rest, each share rho[i] with
  // its own time constant tauS[i] (seconds). No creep by default.
  double creepRho[2] = {0.0, 0.0};
  double creepTauS[2] = {0.005, 0.05};

  // Drive as a fraction of the full-scale coil current; the lens moves from
  // now on toward the travel that current holds against the spring.
  void Drive(double fraction);
  // Drive toward a travel in micrometres from the infinity stop.
  void DriveUm(double um) { Drive(strokeUm > 0 ? um / strokeUm : 0.0); }
  double Target() const { return target_ * strokeUm; }
  // A steady push, in micrometres of equivalent travel, from now on.
  void Disturb(double um);
  // Where the lens is now, its speed, and a noisy reading of the position.
  double Position();
  double Velocity();
  double Sensed();
  // Settling time of the last drive: from the drive to the last moment the
  // lens was outside +-band of its target (as far as the board has run).
  board::Time SettlingTime(double bandUm);
  // The mean travel over [from, to] (to at most now), from the track kept
  // since the last drive; before the drive the lens is taken where the drive
  // found it.
  double MeanPosition(board::Time from, board::Time to);
  board::Time LastDrive() const { return driveAt_; }

  // Every lens alive, for the world model.
  static std::vector<Lens*>& All();

 private:
  void Advance(board::Time now);
  static void Integrate(double& x, double& v, double target, double wn, double zeta, double low, double high,
                        double dt);
  double Low() const { return std::max(0.0, lowStopUm); }
  double High() const { return std::min(strokeUm, highStopUm); }
  double target_ = 0.0, disturbance_ = 0.0;
  double x_ = 0.0, v_ = 0.0;  // micrometres, micrometres per second
  double creep_[2] = {0.0, 0.0};  // micrometres of the move the creep terms hold
  board::Time at_ = 0, driveAt_ = 0;
  std::vector<std::pair<board::Time, double>> track_;  // samples since the last drive
  std::mt19937 noise_{0x1E45u};
};

// The AD5816: chip id 0x24 at register 0, revision at 1, the control bytes,
// a 16-bit DAC code at 0x03 (most significant byte first, 10 bits used).
class AD5816Chip : public RegisterChip {
 public:
  explicit AD5816Chip(uint8_t revision = 6, uint8_t address = 0x0E);
  Lens lens;
  uint16_t Dac() const { return uint16_t((Value(0x03) << 8 | Value(0x04)) & 0x3FF); }
  std::vector<uint16_t> dacWrites;  // every complete DAC code, in bus order
};

// The AD5823 at 0x0C: mode at 0x01, 16-bit 0x02, DAC code at 0x04 (10 bits,
// bit 10 the ringing control).
class AD5823Chip : public RegisterChip {
 public:
  explicit AD5823Chip(uint8_t address = 0x0C);
  Lens lens;
  uint16_t Word() const { return uint16_t(Value(0x04) << 8 | Value(0x05)); }
  std::vector<uint16_t> dacWrites;  // every complete 16-bit word, in bus order
};

// A chip that takes plain 16-bit words (most significant byte first) and
// answers any plain read with the last word (then zeros). `decode` turns a
// word into a DAC code 0..`fullScale`, -1 for a power-down word or -2 for a
// word that sets a mode and leaves the lens alone.
class WordActuatorChip : public Chip {
 public:
  WordActuatorChip(uint8_t address, unsigned fullScale, std::function<int(uint16_t)> decode);
  Lens lens;
  std::vector<uint16_t> words;  // every complete word, in bus order
  bool poweredDown = false;

 protected:
  bool WriteByte(uint8_t byte) override;
  uint8_t ReadByte() override;
  void StopCondition() override;

 private:
  unsigned fullScale_;
  std::function<int(uint16_t)> decode_;
  uint8_t high_ = 0;
  unsigned phase_ = 0, readPhase_ = 0;
  uint16_t last_ = 0;
};

// The AD5820's words: bits 4..15 the code (10 bits used), 0x8000 powers down.
WordActuatorChip* NewAD5820(uint8_t address = 0x0C);
// The DW9712's and DW9717A's words: bit 15 powers down, bits 13..4 the code;
// a word with bit 14 set is the DW9717A's mode word.
WordActuatorChip* NewDW9712(uint8_t address = 0x0C);
// The ROHM642xx words: a high byte 0xC0..0xCB moves to the 10-bit code below
// it (direct, slewed, after a slew pre-command), 0x40 stands by, any other
// word sets a mode.
WordActuatorChip* NewROHM642xx(uint8_t address = 0x0C);

// The DW9718 at 0x0C: control 0x00, mode 0x01, the 10-bit code at 0x02 (two
// bytes, most significant first), timing 0x04 and 0x05; 1-byte reads answer.
class DW9718Chip : public RegisterChip {
 public:
  explicit DW9718Chip(uint8_t address = 0x0C);
  Lens lens;
  uint16_t Dac() const { return uint16_t((Value(0x02) << 8 | Value(0x03)) & 0x3FF); }
  std::vector<uint16_t> dacWrites;
};

// A chip with 8-bit register numbers and 16-bit registers (high byte first
// on the bus): a write is the register byte, then pairs of bytes into
// consecutive registers; a read continues from the last register set.
class WordRegisterChip : public Chip {
 public:
  explicit WordRegisterChip(uint8_t address) : Chip(address) {}
  void Define(uint8_t reg, uint16_t reset, Access access = Access::kReadWrite) { regs_[reg] = {reset, access}; }
  uint16_t Value(uint8_t reg) const;
  void Set(uint8_t reg, uint16_t value);
  std::vector<std::pair<uint8_t, uint16_t>> writes;  // every complete register write, in bus order
  std::function<void(uint8_t reg, uint16_t value)> onWrite;
  // Writes to read-only registers (a register that reads one thing and takes another).
  std::function<void(uint8_t reg, uint16_t value)> onReadOnlyWrite;

 protected:
  bool WriteByte(uint8_t byte) override;
  uint8_t ReadByte() override;
  void StopCondition() override { phase_ = 0, readLow_ = false; }

 private:
  struct Reg {
    uint16_t value;
    Access access;
  };
  std::map<uint8_t, Reg> regs_;
  unsigned phase_ = 0;
  uint8_t pointer_ = 0, high_ = 0;
  bool readLow_ = false;
};

// The AD5843 (and the AD5844 with identity byte 5) at its control address
// (0x3C, or 0x1C on the other module variant): identity at 0, revision at 1,
// the signed 11-bit focus drive at register 6 around mid-scale, the two
// stabilisation drives at 4 and 5, status at 40 (bit 6 of the second byte:
// thermal shutdown). The lens's rest is mid-travel: a drive of -1023 pulls
// it to the infinity stop, +1023 to the macro stop.
//
// The stabilisation stream at the control address + 1 takes 3-byte coil
// drives (PWM mode, the high bits of X and Y, then their low bytes) and
// answers 9-byte measurements: Hall X and Y and the two position sensors as
// signed 12-bit values, the temperature in bytes 7 and 8. The stabilised
// lens sits in a +-`oisRangeUm` square around its centre; each axis is a
// second-order lens. The calibration (`OisCalibration`) says how drives move
// the lens and how the Hall sensors see it, as the module's calibration data
// describe it.
struct OisCalibration {
  double hToMicrons[2] = {0, 0};  // as in the module's calibration
  double emCoupling[2] = {61696, 61696};
  double neutralHall[2] = {0, 0};  // 1/256 count
  double micronsToB[2] = {4330, 4361};
  double radiansH[2] = {5 * M_PI / 4, 7 * M_PI / 4};
  double radiansB[2] = {3 * M_PI / 4, 5 * M_PI / 4};
};

// The field each Hall sensor sees for a lens `px`, `py` (1/256 um) from its
// centre: the inverse of the calibration's Hall-to-position map (0, 0 when
// the map is singular).
void OisHallFieldOf(OisCalibration const& c, double px, double py, double* fx, double* fy);

// The end stops of a stabilised lens whose axes are two `Lens` travels
// around a centre `rangeUm` from each infinity stop: micrometres from the
// centre for the half-axes +X, -X, +Y, -Y (0 to 3). The lens rests on a
// stop however far beyond it the coils drive; without stops the travel ends
// at +-rangeUm. A broken stop gives way: the lens there goes as far as the
// coils push it, up to the end of the travel.
void SetOisEndStops(Lens& x, Lens& y, double rangeUm, double px, double nx, double py, double ny);
double OisEndStopOf(Lens const& x, Lens const& y, double rangeUm, int half);
void BreakOisEndStop(Lens& x, Lens& y, int half);

class AD5843Chip : public WordRegisterChip {
 public:
  explicit AD5843Chip(uint8_t address = 0x3C, uint8_t identity = 4, uint16_t revision = 0x0102);
  Lens lens;
  Lens oisX, oisY;
  double oisRangeUm = 100.0;
  double temperatureC = 25.0;
  OisCalibration ois;
  // Lens position in micrometres from the centre, and the coil drives.
  double OisPositionUm(int axis);
  int16_t oisDrive[2] = {0, 0};
  // A push on the stabilised lens (micrometres of equivalent travel).
  void OisDisturb(double x, double y);
  // Its end stops, and the fault of one giving way (SetOisEndStops).
  void OisEndStops(double px, double nx, double py, double ny) { SetOisEndStops(oisX, oisY, oisRangeUm, px, nx, py, ny); }
  double OisEndStopUm(int half) const { return OisEndStopOf(oisX, oisY, oisRangeUm, half); }
  void OisEndStopBroken(int half) { BreakOisEndStop(oisX, oisY, half); }
  unsigned measurements = 0;      // 9-byte reads answered
  board::Time measuredAt = 0;     // when the last measurement was taken
  double measuredUm[2] = {0, 0};  // where the stabilised lens was then (micrometres from the centre)

  class Stream : public Chip {
   public:
    Stream(AD5843Chip& owner, uint8_t address) : Chip(address), owner_(owner) {}
    // Powered with the chip it belongs to.
    bool Select(bool read) override { return owner_.Powered() && Chip::Select(read); }

   protected:
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;
    void StopCondition() override;

   private:
    AD5843Chip& owner_;
    uint8_t in_[3] = {};
    uint8_t out_[9] = {};
    unsigned phase_ = 0, readPhase_ = 0;
  } stream;
  int16_t FocusDrive() const;
  std::vector<int16_t> drives;  // every focus drive, in bus order
  // Thermal shutdown: the status bit, and the measurements' sensor words read 0.
  void ThermalShutdown(bool on) { Set(40, on ? uint16_t(Value(40) | 0x40) : uint16_t(Value(40) & ~0x40)); }
};

// The SX8750 at 0x0C: register 0x00 reads the identity 0x0140 and takes the
// 10-bit focus code; set-up registers 0x01, 0x02, 0x09..0x0C.
class SX8750Chip : public WordRegisterChip {
 public:
  explicit SX8750Chip(uint8_t address = 0x0C);
  Lens lens;
  std::vector<uint16_t> codes;  // every write to register 0x00, in bus order
};

// The STAMFI controller at 0x70: identity 0x08 0x00 at register 0; a
// sequence starts with register 0x0A: register 0x11 bit 7 charge (else
// discharge), its low bits and 0x12/0x13 the count and period fields. A
// discharge lets the lens back to its stop; a charge of count x period
// microseconds drives it out by that charge.
class STAMFIChip : public RegisterChip {
 public:
  explicit STAMFIChip(uint8_t address = 0x70);
  Lens lens;
  unsigned charges = 0, discharges = 0;
  double lastChargeUs = 0;
};

}  // namespace chips
