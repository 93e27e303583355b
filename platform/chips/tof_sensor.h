// Model of the spot time-of-flight depth sensor behind I2C address 0x29
// (chip id 0x0590 at 0x0000-0x0001, revision at 0x0002: 0 the first
// revision's bank layout, else the later one).
//
// The sensor holds four banks, each one frame configuration of 2,048 bytes
// in sensor byte order (most significant byte first): 144 spot positions
// (x at 6, y at 150), the pulse counts TE (u32 at 1596) and TP (u32 at
// 1600), the frame id (u16 at 4) and the global configuration with the
// modulation (later revision: at 1640, n at +0 and entries {unused, period,
// u16 count} from +1, repetitions at +137, the laser word at +130, least
// significant byte first; first revision: n at 1634, 3-byte entries
// {period, u16 count} from 1635, the laser word at 1683).
//
// Registers (16-bit addresses):
//   0x0100 bit 0 streaming; 0x0104 bit 0 sequencer hold (no frame leaves and
//   the cycle stands while held); 0x0106 bank update: 1 opens it, 0 commits
//   the banks written since (at once); window writes while it is closed are
//   refused; 0x0108 the bank the window shows (0-3);
//   0x0110-0x0111 modulation PLL (the tick is 800 / PLL of 1 / 1.2 GHz);
//   0x0112 bit 0 PLL locked, `kPllLock` after each PLL write;
//   0x0120 frame-sync mode (3 external, 4 internal); 0x0124-0x0127 frame
//   delay in ns (a gap after each bank cycle); 0x0128 write 1 starts the
//   internal frame sync, 2 restarts the cycle at its first place;
//   0x0130-0x0133 the cycle's four banks (4 an empty place), 0x0134 its
//   length (latched when written; places beyond 4 repeat the cycle);
//   0x0140 bit 0 DNL mode (frames measured, none sent on the link);
//   0x0160-0x0161 signed spot shift, 0x0162-0x0163 window bytes,
//   0x0164-0x0165 field mask, 0x0166 write 1: the offset applied to the
//   shown bank (mask bit 0 moves every spot, 8-bit arithmetic; bit 1 puts the
//   two bytes at 438-439 unless either is 0xFF);
//   0x0180-0x0181 frame counter; 0x0182 status: bit 0 update open, bit 1
//   held, bit 2 PLL locked, bit 3 no bank to play; 0x0184 bit b: bank b's
//   pending content differs from what it plays;
//   0x1000-0x17FF the window on the shown bank.
//
// While streaming (in mode 4 once the internal frame sync is started) the
// sensor frames through its cycle: each frame plays one bank, lasts its TE
// pulses at the bank's mean period (R > 0: TE pulses at each of the first R
// periods), integrating for the first TP of them, its three rows read out
// (10 us each) at the start of the blanking after; the last place of a cycle ends its integration and then
// waits the frame delay in place of its blanking (the delay counts from
// the end of integration). Each frame measures every spot: the
// distance of the scene at the spot (a scene laid out in depth, else the
// infrared scene's faces and background), the phase of the light's round
// trip at each of the first two modulation periods (12 bits a turn) and the
// returned amplitude (laser word x integration / distance squared). A
// frame sent leaves on the attached link (a display-link front end) as 144
// x 3 samples of 12 bits: row 0 the phases at entry 0, row 1 those at entry
// 1, row 2 the amplitudes, spot i in column i.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "streaming_sensor.h"

namespace chips {

class TofSensor : public StreamingSensor {
 public:
  static constexpr uint8_t kAddress = 0x29;
  static constexpr uint16_t kChipId = 0x0590;
  static constexpr unsigned kBanks = 4, kBankBytes = 2048, kSpots = 144;
  static constexpr board::Time kPllLock = 100 * board::kMicrosecond;
  static constexpr double kFixedTick = 1.0 / 1.2e9;
  static constexpr unsigned kRows = 3;  // rows of a frame on the link
  static constexpr double kLineSeconds = 10e-6;
  enum : uint16_t {
    kRegId = 0x0000,
    kRegRevision = 0x0002,
    kRegStream = 0x0100,
    kRegHold = 0x0104,
    kRegUpdate = 0x0106,
    kRegBankSelect = 0x0108,
    kRegPll = 0x0110,
    kRegPllStatus = 0x0112,
    kRegSyncMode = 0x0120,
    kRegFrameDelay = 0x0124,
    kRegSyncControl = 0x0128,
    kRegCycle = 0x0130,
    kRegCycleLength = 0x0134,
    kRegDnl = 0x0140,
    kRegShift = 0x0160,
    kRegOffsetBytes = 0x0162,
    kRegOffsetMask = 0x0164,
    kRegOffsetApply = 0x0166,
    kRegFrameCount = 0x0180,
    kRegStatus = 0x0182,
    kRegChanged = 0x0184,
    kWindow = 0x1000,
  };
  enum : uint8_t { kStatusUpdate = 1, kStatusHeld = 2, kStatusLocked = 4, kStatusNoBank = 8 };

  // One spot's measurement.
  struct Spot {
    uint8_t x, y;
    double distanceMm;
    uint16_t phase[2];  // of a 4,096-step turn at modulation entries 0 and 1
    uint16_t amplitude;
  };
  // One frame as the sensor measured it.
  struct TofFrame {
    uint32_t sequence = 0;
    uint8_t bank = 0;
    uint16_t id = 0;
    uint16_t pll = 0;
    uint32_t te = 0, tp = 0;
    double seconds = 0;  // the frame's length; the cycle's last: integration and delay
    bool sent = false, dnl = false;
    board::Time start = 0;
    std::array<Spot, kSpots> spots{};
  };

  explicit TofSensor(uint8_t revision = 1);
  void PowerLoss() override;
  // Where its frames go: a display-link front end.
  void Connect(SensorLink* link) { link_ = link; }

  // What the sensor holds: a bank as it plays and as it is being written.
  std::vector<uint8_t> Bank(unsigned b) const { return std::vector<uint8_t>(banks_[b & 3].begin(), banks_[b & 3].end()); }
  std::vector<uint8_t> PendingBank(unsigned b) const {
    return std::vector<uint8_t>(pending_[b & 3].begin(), pending_[b & 3].end());
  }
  uint16_t Pll() const { return uint16_t(Value(kRegPll) << 8 | Value(kRegPll + 1)); }
  bool PllLocked() const { return (Value(kRegStatus) & kStatusLocked) != 0; }
  uint32_t FrameDelayNs() const;
  std::array<uint8_t, 4> Cycle() const { return cycle_; }
  uint8_t CycleLength() const { return cycleLength_; }
  bool Dnl() const { return (Value(kRegDnl) & 1) != 0; }
  // Every frame measured since power-up, and the commits made.
  std::vector<TofFrame> tofFrames;
  unsigned commits = 0;
  unsigned refusedWindowWrites = 0;  // window bytes written with the update closed

  // Faults: the PLL never locks; the sequencer stalls (streaming, no frame
  // starts); the PLL loses its lock at once (no frame starts until the PLL
  // value is written again and it relocks).
  bool pllNeverLocks = false;
  bool stall = false;
  void LoseLock();

  // The tick of the PLL value (0 reads as the fixed clock).
  static double TickSeconds(uint16_t pll) { return pll != 0 ? kFixedTick * 800.0 / pll : kFixedTick; }
  // The distance the scene shows at (u, v) of the frame, in mm.
  static double SceneDistanceMm(world::Scene const& scene, double u, double v);

 protected:
  FrameTiming LatchFrame(SensorFrame& f) override;
  bool FrameSent() override { return sendLatched_; }
  void FrameBegun(SensorFrame const& f) override;
  void Stopped() override;

 private:
  void Written(uint16_t reg, uint8_t value);
  void Commit();
  void ApplyOffset();
  void ShowBank();
  void UpdateChanged();
  void StatusSet(uint8_t bit, bool on);
  void Start();
  // The modulation a bank gives: periods and counts and the repetitions.
  struct Modulation {
    unsigned n = 0;
    uint8_t period[16] = {};
    uint16_t count[16] = {};
    uint8_t repetitions = 0;
    uint16_t laser = 0;
  };
  Modulation ModulationOf(std::array<uint8_t, kBankBytes> const& b) const;
  double DurationSeconds(uint32_t pulses, Modulation const& m, double tick) const;

  uint8_t revision_;
  std::array<std::array<uint8_t, kBankBytes>, kBanks> banks_{}, pending_{};
  uint8_t shown_ = 0;
  std::array<uint8_t, 4> cycle_{{4, 4, 4, 4}};
  uint8_t cycleLength_ = 0;
  unsigned place_ = 0;  // the cycle's next place
  bool fsyncStarted_ = false, sendLatched_ = false, measured_ = false;
  uint64_t pllGeneration_ = 0;
  TofFrame latched_;
};

}  // namespace chips
