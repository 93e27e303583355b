// The AD5844 actuator: the AD5843's focus coil, stabilisation coils, Hall and
// position sensors, plus a control loop inside the chip.
//
// Control address 0x3C (or 0x1C): identity at register 0 (second byte 5),
// revision at 1, control at 2 (its low 13 bits read back: zero means the chip
// is inactive), the signed 11-bit focus drive at 6, the focus loop's target
// at 9, the stabilisation drives at 4 and 5, the loop image at 0x1B..0x56,
// status at 0xFF (bit 6 of the second byte: thermal shutdown). The lens rests
// mid-travel: -1023 pulls it to the infinity stop, +1023 to the macro stop.
//
// Stream address (control + 1): 3-byte stabilisation drives (PWM mode, high
// bits of X and Y, then their low bytes) and 14-byte position packets: Hall
// X and Y and the two position sensors as signed 12-bit values, the
// temperature in bytes 7 and 8.
//
// The inner loop. A loop is closed when its control register is enabled
// (focus 0x55 bit 0 and bit 5; stabilisation 0x54 bits 0, 2 and 12) and its
// open bit in 0x56 is clear (focus bit 1, stabilisation bit 0). A closed loop
// runs every `loopPeriod` on the board clock with its loop filter's P and Q
// (registers 0x47..0x49 for focus, the axes' equivalents; P a signed 19-bit
// number / 2^14). The focus loop damps the lens: its drive is the target
// less 1.325 P / 2^14 times the sensed position through the high-pass
// s / (s + K), where Q, a signed 19-bit number / 2^18, is the pole -a of the
// chip's 0.2 ms discrete loop and K = 10000 (1 + a) / (1 - a) its continuous
// image; it holds no position of its own, so a steady push stays for the
// outer loop. A stabilisation loop drives toward its target from its own
// sensor and the lens's speed (proportional gain P; Q / 2^18, read unsigned,
// sets the derivative time, Q / 2^18 x 4 ms; a fixed integral action removes
// a steady push). Focus targets (register 9) are codes on the open-loop
// scale: the travel that drive would hold with no push. Stabilisation targets (stream
// codes while that loop is closed) are field units: code x 65536 /
// micronsToB / 256 microns. While the focus loop is closed the first
// position word reports the loop's own signal, p x (APS 1 - APS 2), with p
// the focus loop parameter of registers 0x42/0x43 (signed 20 bits / 2^14).
// The stabilised lens rests on its end stops (`OisEndStops`), one of which a
// test can break (`OisEndStopBroken`).
#pragma once

#include <vector>

#include "actuators.h"

namespace chips {

class AD5844Chip : public WordRegisterChip {
 public:
  explicit AD5844Chip(uint8_t address = 0x3C, uint8_t identity = 5, uint16_t revision = 0x0201);
  ~AD5844Chip() override;
  Lens lens;
  Lens oisX, oisY;
  double oisRangeUm = 100.0;
  double temperatureC = 25.0;
  double countsPerUm = 8.0;  // position sensors, either side of mid-travel
  // The position sensors' error: an offset, and an offset and a relative
  // gain that drift a degree away from 25 degrees (the chip's temperature
  // reading follows `temperatureC`).
  double sensorOffsetUm = 0.0, sensorOffsetUmPerC = 0.0, sensorGainPerC = 0.0;
  double SensedUm(double x) const;  // the travel the sensors read for a lens at x
  // The stabiliser's field at the focus position sensors: counts added to
  // the West (row 0) and East (row 1) readings per x, x^2, y, x y and y^2 of
  // the stage's position in micrometres from its centre, with the lens at
  // mid-travel; the coupling grows by `oisCouplingPerUm` of itself per
  // micrometre of lens travel above mid-travel.
  double oisToFocusSensors[2][5] = {};
  double oisCouplingPerUm = 0.0;
  OisCalibration ois;
  double hToBScaling[2] = {1.0, 1.0};  // Hall scaling of the closed stabilisation loop
  board::Time loopPeriod = 100 * board::kMicrosecond;
  double integralPerS = 300.0;  // integral action of a closed stabilisation loop (1/s)

  // A chip that stays inactive: register 2 reads 0 whatever is written.
  bool inactive = false;

  bool FocusLoopClosed() const;
  bool OisLoopClosed() const;
  int16_t FocusDrive() const;        // register 6
  int16_t FocusTarget() const;       // register 9
  double FocusTargetUm() const;      // where a closed focus loop holds the lens (no push)
  double OisPositionUm(int axis);    // from the centre
  void OisDisturb(double x, double y);
  // The stabiliser's end stops in micrometres from the centre, for the
  // half-axes +X, -X, +Y, -Y (0 to 3): the lens rests on a stop however far
  // beyond it the coils drive. Without them the travel ends at
  // +-oisRangeUm.
  void OisEndStops(double px, double nx, double py, double ny);
  double OisEndStopUm(int half);
  // Fault: the stop of a half-axis gives way; the lens there goes as far as
  // the coils push it, up to the end of the travel.
  void OisEndStopBroken(int half);
  // Thermal shutdown: the status bit, and the packets' sensor words read 0.
  void ThermalShutdown(bool on) { Set(0xFF, on ? uint16_t(Value(0xFF) | 0x40) : uint16_t(Value(0xFF) & ~0x40)); }
  // Time from the last target change of the closed focus loop to the last
  // loop tick with the lens outside +-band of its target.
  board::Time LoopSettlingTime(double bandUm) const;
  unsigned loopTicks = 0;
  int16_t oisDrive[2] = {0, 0};   // coil drives while the stabilisation loop is open
  int16_t oisTarget[2] = {0, 0};  // targets while it is closed
  std::vector<int16_t> drives;    // every focus drive, in bus order
  std::vector<int16_t> targets;   // every focus target, in bus order
  unsigned packets = 0;           // 14-byte reads answered
  std::vector<std::vector<uint8_t>> streamWrites;  // every 3-byte stream write

  class Stream : public Chip {
   public:
    Stream(AD5844Chip& owner, uint8_t address) : Chip(address), owner_(owner) {}
    // A read takes its packet when the chip acknowledges its address: the
    // position words are those of that instant, however long the bytes take.
    bool Select(bool read) override;

   protected:
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;
    void StopCondition() override;

   private:
    void Latch();
    AD5844Chip& owner_;
    uint8_t in_[3] = {};
    uint8_t out_[14] = {};
    unsigned phase_ = 0, readPhase_ = 0;
  } stream;

  // Stops the loop's clock (before the board goes).
  void Halt();

 private:
  void Changed(uint8_t reg);
  void OisDriveFromCodes();
  void Tick();
  void Schedule();
  static double Gain(uint16_t r0, uint16_t r2, bool second);
  static double Pole(uint16_t r1, uint16_t r2);
  bool focusClosed_ = false, oisClosed_ = false;
  double focusHighPass_ = 0, focusLastSensed_ = 0, oisIntegral_[2] = {0, 0};
  board::EventId event_ = 0;
  board::Time targetAt_ = 0;
  std::vector<std::pair<board::Time, double>> loopTrack_;  // (time, error) since the last target
};

}  // namespace chips
