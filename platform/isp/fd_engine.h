// The ISP's face-detection engine: register window A at 0x2_1260_0000
// (0x20000 bytes: TME, NORM, PRE and interrupt registers, two banks of
// picture registers) and window B at 0x2_1268_0000 (0x1000 bytes: map write
// addresses). Registers latch; the side effects are:
//  - TME: bit 0 of 0x124 going from 0 to 1 (with 0 at 0x01C) starts a run:
//    the first map (address 0x000, size 0x028, stride 0x008, 8-bit samples)
//    is scanned with the engine's face template at six scales; the
//    candidates go to the TME write address (window B 0x200) as
//    {u32 count, u32 0, count x {u16 x, u16 y, u16 size, u16 score}} in map
//    pixels, best first, the six counters (0x0F8..0x10C) get the count of
//    each scale, and the interrupt status gets 0x2000. 1 written to 0x01C
//    cancels a run.
//  - NORM: bit 0 written to 0x16000 while NORM is enabled (0x16070 bit 0)
//    cuts the patches its descriptors give (copy path: {address, size}
//    pairs; otherwise the 32-byte rotated descriptors) and writes, per
//    region, the raw patch (map 0, when the mode word's bit 16 is set), the
//    patch through the NORM look-up table (the map at offset 0x1604C) and a
//    64-byte record {u32 mean, u32 mean absolute deviation} (the map at
//    0x16064); then status 0x4000. Other maps are not written.
//  - PRE: bit 0 written to the input mode (0x17034, the playback go; it
//    reads back 0) while PRE is enabled (0x1703C bit 0) reads the picture
//    at the read DMA address (0x17014, stride 0x17008 bits 16-31; plane 0
//    as 8-bit luma whatever the format) in the bank 0x17030 bit 1 selects:
//    input size (bank 0x1E104), crop (0x1E000, 0x1E004), output 1 size
//    (0x1E040) and output 2 size (0x1E018). It averages the crop into
//    output 1 at map 0 (window B bank 0x300, stride 0x30C) and output 2 at
//    map 3 (0x324, stride its width), writes the variance of map 0 at
//    0x17020 (the statistic) and sets status 0x1000. The other maps are not
//    written. The run reads and writes at the go with the registers as they
//    are then; the done follows after 20 us and a nanosecond a pixel. A refused read or write sets bit 4 or 5 of 0x18018.
//  - PRE streaming: with bit 1 of the input mode set and a map enable (bits
//    27-29 of the coefficient word 0x1E050) in the bank 0x17030 selects, a
//    back-end job routed to the back-end interface (destination 555, the
//    section of 0x14670) hands PRE its picture as the job ends: the job's
//    luma at the interface's source size (0x14670, the bank's input size
//    when 0). PRE crops and scales it as above, just before the job's
//    source-done; an input size larger than that picture, or a job that
//    read no raw frame, is a refused read.
//  - bit 1 of an enable register (0x124, 0x16070, 0x1703C) resets that
//    stage and reads back 0 at once, unless the busy fault holds it.
//  - the status (0x18004) is cleared by writing ones to 0x1800C or to the
//    status itself (as the configuration driver clears what it serviced).
//    A DMA outside memory sets bit 0 (TME read), 1 (TME write), 2 (NORM
//    read) or 3 (NORM write) of 0x18018; the stage still finishes.
// The interrupt is ISP source 22: status & enable (0x18008) & 0x7000 drives
// its line through the ISP model's line table.
#pragma once

#include <cstdint>
#include <vector>

#include <board/sim.h>

namespace isp {

class FdEngineModel : public board::Device {
 public:
  static constexpr uint64_t kBaseA = 0x212600000ull, kSpanA = 0x20000, kBaseB = 0x212680000ull, kSpanB = 0x1000;
  static constexpr uint32_t kStatus = 0x18004, kEnable = 0x18008, kClear = 0x1800C, kError = 0x18018;
  static constexpr uint32_t kPREDone = 0x1000, kTMEDone = 0x2000, kNORMDone = 0x4000, kLineBits = 0x7000;
  static constexpr uint32_t kSource = 22;
  static constexpr unsigned kScales = 6;
  static constexpr uint32_t kScaleSizes[kScales] = {16, 24, 32, 48, 64, 96};

  struct Candidate {
    uint16_t x, y, size, score;
  };

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();
  // Status & enable & the line's bits: what source 22 asks of its line.
  bool Pending() const { return (reg(kStatus) & reg(kEnable) & kLineBits) != 0; }

  // Faults (cleared by Reset): TME runs that never finish; busy bits that
  // never clear; NORM finishing `normDelay` later than it would; every DMA
  // of the engine refused.
  bool tmeStall = false;
  bool busyStuck = false;
  board::Time normDelay = 0;
  bool dmaFault = false;
  // PRE runs that never finish (no maps, no statistic, no done).
  bool preStall = false;

  // Status bits set as the engine sets them (for tests of their readers).
  void RaiseStatus(uint32_t bits) { Raise(bits); }

  // The back-end interface's side of streamed PRE. At a job's go: whether
  // PRE takes the picture (the generation to hand back at the end, 0 when
  // not) and the size it takes it at (`fallback` the interface's size).
  uint64_t StreamPREArmed() const;
  void StreamPRESize(uint32_t fallback, uint32_t* width, uint32_t* height) const;
  // At the job's end: PRE on its 8-bit luma (width x height, packed).
  void StreamPRE(uint64_t generation, uint8_t const* luma, uint32_t width, uint32_t height);

  uint64_t PRERuns() const { return preRuns_; }
  uint64_t TMERuns() const { return tmeRuns_; }
  uint64_t NORMRuns() const { return normRuns_; }
  uint64_t NORMPatches() const { return normPatches_; }
  // The wall time the model spent computing each stage's work (PRE's
  // averaging and statistic, TME's scan, NORM's patches) and the runs it
  // computed, since the last Reset: what the benches put beside the stages'
  // instruction counts. A stalled or reset run computes nothing and is not
  // counted here.
  struct StageTime {
    uint64_t runs = 0, nanoseconds = 0;
  };
  enum Stage : unsigned { kPRE, kTME, kNORM, kStages };
  StageTime Time(Stage s) const { return s < kStages ? time_[s] : StageTime{}; }
  uint32_t Reg(uint32_t offset) const { return reg(offset); }
  uint32_t RegB(uint32_t offset) const { return offset / 4 < b_.size() ? b_[offset / 4] : 0; }

  // The TME scan on a plain 8-bit map: candidates best first (overlapping
  // ones of lower score removed), at most `capacity`; `perScale` gets the
  // count of each scale.
  // PRE's scaling: the crop [x0, x0 + cw) x [y0, y0 + ch) of an 8-bit
  // picture averaged into a w x h map (each output pixel the mean of the
  // source pixels its area covers, at least one).
  static void Average(uint8_t const* picture, uint32_t stride, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch,
                      uint8_t* map, uint32_t mapStride, uint32_t w, uint32_t h);

  static std::vector<Candidate> Scan(uint8_t const* map, uint32_t width, uint32_t height, uint32_t stride,
                                     uint32_t capacity, uint32_t perScale[kScales]);

  // Window B's device (map write addresses; latching registers).
  class WindowB : public board::Device {
   public:
    explicit WindowB(FdEngineModel& e) : e_(e) {}
    uint64_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint64_t value, unsigned width) override;

   private:
    FdEngineModel& e_;
  };
  WindowB& B() { return windowB_; }

 private:
  uint32_t reg(uint32_t offset) const { return offset / 4 < a_.size() ? a_[offset / 4] : 0; }
  void StartPRE();
  void FinishPRE();
  // PRE's maps and statistic (errors in 0x18018); the caller raises the done.
  void ComputePRE(uint8_t const* picture, uint32_t stride, uint32_t width, uint32_t height);
  void StartTME();
  void FinishTME();
  void StartNORM(uint32_t mode);
  void FinishNORM();
  void Raise(uint32_t bits);
  void UpdateLine();

  std::vector<uint32_t> a_ = std::vector<uint32_t>(kSpanA / 4, 0);
  std::vector<uint32_t> b_ = std::vector<uint32_t>(kSpanB / 4, 0);
  WindowB windowB_{*this};
  uint64_t preGeneration_ = 0, tmeGeneration_ = 0, normGeneration_ = 0;
  bool preRunning_ = false, tmeRunning_ = false, normRunning_ = false;
  uint64_t preRuns_ = 0, tmeRuns_ = 0, normRuns_ = 0, normPatches_ = 0;
  StageTime time_[kStages];
  // Adds the wall time from its making to its end to a stage's figures.
  class Timed;
};

FdEngineModel& FdEngine();
void InstallFdEngine();

}  // namespace isp
