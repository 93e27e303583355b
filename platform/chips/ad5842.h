// The AD5842 combined focus and stabilisation actuator, and the AD5840 and
// AD5841 that share its stabilisation stream.
//
// AD5842: the register port at 0x1C (8-bit register numbers, 16-bit values,
// high byte first): identity at 0x00 (second byte 2, 3 or 4), revision at
// 0x01, control 0x02, the signed 11-bit focus drive at 0x06 (bits 11..12 the
// PWM mode), the coil measurement at 0x1D, and test registers 0xB0, 0xC5 and
// 0xE0 that take writes only while the lock 0xA0 holds its unlock code. The
// focus lens rests at `restUm` from the infinity stop with no drive and moves
// `umPerCode` a drive code (a second-order `Lens` between its stops).
//
// The stream port at 0x1D takes 3-byte coil drives (PWM mode, the high bits of
// X and Y, their low bytes) and answers 6-byte packets: Hall X and Y and the
// West and East position sensors, each signed 12-bit. Each position sensor
// follows its own curve: the module's calibration gives the lens position as
// a polynomial of the sensor value, and the model answers the value whose
// curve position is where the lens is (with the lens's sensing noise).
#pragma once

#include <cstdint>
#include <vector>

#include "actuators.h"

namespace chips {

// A position sensor's curve: microns = sum of k[i] v^i for the raw value v
// (-2048..2047), as the calibration scales it.
struct SensorCurve {
  double k[6] = {150.0, 0.0733, 0, 0, 0, 0};
  double At(double v) const;
  // The raw value whose curve position is `um` (the curve held monotonic
  // over the raw range; clamped to the range's ends).
  double Inverse(double um) const;
};

// The stabilised lens of the AD584x chips: two axes in a +-`rangeUm` square,
// each a second-order lens between its end stops; coil drives move it as
// `cal` describes, the Hall sensors see it through the inverse of the
// calibration's Hall map.
class OisStage {
 public:
  // How the Hall readings see the lens: the newer calculation (Hall counts
  // to microns through `hToMicrons` / 256, the coil's field on its own axis
  // or, crossed, on the other), the AD5841's older one (gain `hToMicrons`
  // x 256 / `emCoupling`, the other axis's drive two-thirds coupled) and the
  // AD5840's (the same gain, the drive coupled through `micronsToB`).
  enum class HallForm { kNew, kNewCrossed, kOld5841, k5840 };
  OisStage();
  HallForm form = HallForm::kNew;
  Lens x, y;
  double rangeUm = 100.0;
  OisCalibration cal;
  int16_t drive[2] = {0, 0};
  void Drive(int16_t dx, int16_t dy);
  double PositionUm(int axis) { return (axis == 0 ? x : y).Position() - rangeUm; }
  // Hall readings (12-bit two's complement) of the lens as it is sensed now.
  void Hall(int* hx, int* hy);
  void Disturb(double ux, double uy) { x.Disturb(ux), y.Disturb(uy); }
  // The end stops in micrometres from the centre, for the half-axes +X,
  // -X, +Y, -Y (0 to 3): the lens rests on a stop however far beyond it the
  // coils drive; without them the travel ends at +-rangeUm. A broken stop
  // gives way, up to the end of the travel (SetOisEndStops).
  void EndStops(double px, double nx, double py, double ny) { SetOisEndStops(x, y, rangeUm, px, nx, py, ny); }
  double EndStopUm(int half) const { return OisEndStopOf(x, y, rangeUm, half); }
  void EndStopBroken(int half) { BreakOisEndStop(x, y, half); }
};

class AD5842Chip : public WordRegisterChip {
 public:
  explicit AD5842Chip(uint8_t identity = 3, uint16_t revision = 2, uint8_t address = 0x1C);
  Lens lens;
  OisStage ois;
  SensorCurve west, east{{150.0, -0.0733, 0, 0, 0, 0}};
  double restUm = 85.0;
  double umPerCode = 2.2 / 8.9;
  double coilOhms = 14.0;  // the focus coil's resistance now
  // The position sensors drift with temperature: counts per degree away
  // from the calibration's temperature.
  double temperatureC = 25.0, referenceC = 25.0;
  double westDrift = 0.0, eastDrift = 0.0;
  double westShift = 0.0, eastShift = 0.0;  // counts the sensors moved since calibration (a knock, ageing)
  // The stabilised lens's magnets seen by the position sensors: counts per
  // micron of its X and Y position.
  double westPerUm[2] = {0, 0}, eastPerUm[2] = {0, 0};
  int16_t FocusDrive() const;
  std::vector<int16_t> drives;                             // every focus drive, in bus order
  std::vector<std::pair<uint8_t, uint16_t>> lockedWrites;  // test-register writes refused while locked
  unsigned packets = 0;                                    // 6-byte packets answered
  double measuredUm[3] = {0, 0, 0};                        // focus, X, Y where the lens was at the last packet
  int16_t lastSensors[4] = {0, 0, 0, 0};                   // Hall X, Y, West, East of the last packet

  class Stream : public Chip {
   public:
    Stream(AD5842Chip& owner, uint8_t address) : Chip(address), owner_(owner) {}
    bool Select(bool read) override { return owner_.Powered() && Chip::Select(read); }

   protected:
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;
    void StopCondition() override { phase_ = 0, readPhase_ = 0; }

   private:
    AD5842Chip& owner_;
    uint8_t in_[3] = {};
    uint8_t out_[6] = {};
    unsigned phase_ = 0, readPhase_ = 0;
  } stream;

 protected:
  uint8_t ReadByte() override;

 private:
  std::map<uint8_t, uint16_t> held_;
};

// The AD5840 and AD5841 at 0x0E, the stabilisation stream at 0x0F (3-byte
// drives; 3- or 5-byte measurements: Hall X and Y, then the temperature in
// bits 0..11 of bytes 3 and 4). Identity at 0x00, hardware version at 0x01.
// The focus drive: AD5840 register 0x0D (11-bit two's complement, or on
// version 1 and below 10 bits with the sign in register 0x0F), AD5841
// register 0x06. The focus lens rests mid-travel: -1023 pulls it to the
// infinity stop, +1023 to the macro stop.
class AD5840Chip : public WordRegisterChip {
 public:
  AD5840Chip(bool ad5841, uint16_t version, uint16_t identity = 0);
  bool ad5841;
  Lens lens;
  OisStage ois;
  double temperatureC = 25.0;
  int16_t FocusDrive() const;
  std::vector<int16_t> drives;  // every focus drive, in bus order
  unsigned measurements = 0, longMeasurements = 0;
  double measuredUm[2] = {0, 0};

  class Stream : public Chip {
   public:
    Stream(AD5840Chip& owner, uint8_t address) : Chip(address), owner_(owner) {}
    bool Select(bool read) override { return owner_.Powered() && Chip::Select(read); }

   protected:
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;
    void StopCondition() override;

   private:
    AD5840Chip& owner_;
    uint8_t in_[3] = {};
    uint8_t out_[5] = {};
    unsigned phase_ = 0, readPhase_ = 0;
  } stream;
};

}  // namespace chips
