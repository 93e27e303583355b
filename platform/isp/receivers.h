// Models of the ISP's pixel inputs: the four sensor interfaces (SIF), the two
// MIPI CSI-2 receivers and the display-link receiver. A sensor model streams
// into a receiver (chips::SensorLink); the receiver passes frames to the SIF
// it is wired to while its link is up, and the SIF raises its interrupt
// sources and writes the raw frame through its output DMA into the buffer the
// firmware armed.
//
// SIF s (registers in the ISP banks at 0x700, 0xA00, 0xD00, 0x1000; word 0
// bit 0 "disable", word 18 bit 0 enable, word 19 the input: 0 MIPI receiver
// 0, 2 MIPI receiver 1 or the display link: the link's while a trained
// link is routed to the SIF, else receiver 1's; words 29/30 the time code
// of the last frame start; output DMA block at +216). Each receiver carries two
// CSI-2 virtual channels: channel 0 reaches SIFs 0 and 1, channel 1 SIFs 2
// and 3, so a SIF takes the frames of one sensor, the one on its input's
// receiver and its virtual channel:
//  - a go of data source 14 + s arms the SIF for the next frame in the bank
//    of the go's bit 1 (the go reads back 0: taken; 1 when the SIF is
//    disabled, and the arming is then dropped);
//  - at frame start (while enabled) the time code is latched and source
//    55 + s gets 0x4; an armed SIF captures the frame with the output DMA's
//    programming of that moment, an unarmed one reports 0x400 (not armed);
//  - at frame end source 55 + s gets 0x8; a captured frame is rendered from
//    the sensor's scene at the DMA's size into its buffer (16-bit words when
//    unpacked or RAW16; packed RAW8, 10, 12 and 14 as a bit stream, least
//    significant bit first, of the sensor's top bits) and after the write's time
//    source 74 + s gets 0x10 (DMA done). A buffer outside the shared window
//    moves nothing and sets the DMA's bit in the AXI write-error register.
//
// MIPI receiver r (host block 0x2_122A_0000 + 0x400 r, receiver block
// 0x2_122A_4000 + 0x2000 r, interrupt line 19 + r): passes frames (to every
// SIF, which picks its own by input and virtual channel) while the
// PHY is on and out of reset (host words 2, 3, 4 bit 0) and the receiver is
// on (receiver word 0 bit 0); a reset or switch-off while a frame passes
// cuts that frame (every virtual channel's): it reaches no SIF's frame end
// and is counted (Cut). Receiver word 3 is the write-one-to-clear
// status (bit 13 frame end, bit 0 error), word 4 its enable, word 7 the
// write-one-to-clear error word. Receiver word 12 is the largest frame the
// receiver takes (width | height << 16, 14 bits each; one setting for both
// virtual channels, 0 = no limit): a larger frame is not passed, counted
// (Oversized) and reported as an error (status bit 0, error bit 11). A lost
// link (a fault a test injects) passes no frame on any virtual channel and
// reports an error (error bit 1) until the PHY is held in reset (host word 3
// bit 0 clear). The D-PHY's test registers are decoded from
// the test-control and test-data words (host words 12, 13).
//
// Display-link receiver (0x2_1240_0000 .. 0x2_1255_0000 and 0x2_1291_0000 ..
// 0x2_12A0_0000): registers latch; link power control (0x2_1254_4028) reads
// bit 21 set 500 us after bit 0 is set; per-lane error counters count what
// a test injects (control 7 latches the count, 2 clears it); the adaptive
// coefficients read back what a test sets. A front end passes frames while
// it is started (A(f) + 0x408 = 0x40) with link power on (bit 8); at its
// frame end a side-band input that is enabled, has its go bit set and a
// destination routes one transfer of the output's stream size into that
// output's DMA buffer and raises its source with bit 1. Back-end port b
// feeds SIF b with the front end its selection field (0x2_1254_0000 bits
// 4b+4..4b+6) names, unless a test wired the front end to a SIF itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <board/sim.h>

#include "imx229.h"
#include "isp_fe_stats.h"

namespace isp {

class SensorInterface {
 public:
  // Input word values: receiver 0, receiver 1 (shared with the display link).
  enum Input : uint32_t { kFromMipi = 0, kFromMipi1 = 2, kFromDisplayLink = 2 };
  // The virtual channel a SIF takes from its receiver.
  static unsigned VirtualChannelOf(unsigned sif) { return sif >= 2 ? 1 : 0; }
  static constexpr uint32_t kBlock[4] = {0x700, 0xA00, 0xD00, 0x1000};
  static constexpr uint32_t kDmaIndex[4] = {0, 4, 8, 11};  // logical DMA ids of the output DMAs

  struct Captured {
    uint32_t sequence = 0;
    int receiver = -1;            // the MIPI receiver it came through; -1 the display link
    unsigned virtualChannel = 0;  // and its CSI-2 virtual channel
    uint64_t address = 0;  // device address the DMA wrote
    uint32_t width = 0, height = 0, stride = 0, format = 0;
    double mean = -1;  // of the written pixels; -1 when nothing was written
    board::Time start = 0, end = 0, done = 0;
    int rawInput = -1;  // the raw input DMA it came from (raw_input.h); -1 a sensor's
  };

  void Reset(unsigned index);
  // The frame edges from a receiver of the given kind (MIPI: receiver and
  // virtual channel in `from` and the frame); frames the SIF's input and
  // virtual channel do not select are not its own and are ignored.
  void FrameStart(chips::SensorFrame const& f, Input from, int receiver = -1);
  void FrameEnd(chips::SensorFrame const& f, Input from, int receiver = -1);
  // A go of the SIF's data source; returns the go bit as it reads back.
  bool Go(unsigned bank);

  // A frame read from memory by raw input DMA `input` (raw_input.h): at its
  // start the time code is latched, source 55 + s gets 0x4 and the output
  // DMA's words are taken (the raw input's go is the arming); at its end
  // 0x8, and `samples` (width x height, `depth` bits each) are written
  // through the output DMA in its format, followed by DMA done (0x10).
  void MemoryFrameStart(unsigned input);
  void MemoryFrameEnd(std::shared_ptr<std::vector<uint16_t> const> samples, uint32_t width, uint32_t height,
                      unsigned depth);

  bool Takes(chips::SensorFrame const& f, Input from, int receiver) const;
  bool Armed() const { return armed_; }
  bool Enabled() const;
  uint64_t UnarmedFrames() const { return unarmed_; }
  uint64_t FramesSeen() const { return seen_; }
  std::vector<Captured> captured;  // every frame written (kept while keepCaptures)
  bool keepCaptures = true;
  uint64_t CapturedFrames() const { return capturedCount_; }
  // Frames whose pixels came from the render begun at their start.
  uint64_t RenderedAhead() const { return renderedAhead_; }

 private:
  uint32_t Reg(uint32_t word) const;
  unsigned index_ = 0, bank_ = 0;
  bool armed_ = false, capturing_ = false, inFrame_ = false;
  int frameReceiver_ = -1;
  uint32_t dma_[10] = {};  // the output DMA's words taken at frame start
  uint32_t memoryDma_[10] = {};  // and those of a frame from a raw input DMA
  int memoryInput_ = -1;         // the raw input of the frame in progress; -1 none
  board::Time memoryStart_ = 0;
  uint64_t unarmed_ = 0, seen_ = 0, capturedCount_ = 0, renderedAhead_ = 0;
  uint64_t generation_ = 0;  // one more at each reset: a DMA's done of before it leaves the captures alone
  // The frame's renders begun at its start on background threads (its
  // inputs are fixed then), taken at its end.
  struct Ahead;
  std::shared_ptr<Ahead> ahead_;
  std::shared_ptr<FEStatsBlocks::Ahead> statsAhead_;
};

class MipiReceiver : public chips::SensorLink {
 public:
  static constexpr uint64_t kHostBase = 0x2122A0000ull, kHostStride = 0x400, kRxBase = 0x2122A4000ull,
                            kRxStride = 0x2000;
  void Reset(unsigned index);
  void FrameStart(chips::SensorFrame const& f) override;
  void FrameEnd(chips::SensorFrame const& f) override;
  bool Ready() const;
  uint32_t Host(uint32_t word) const { return word < 256 ? host_[word] : 0; }
  uint32_t Rx(uint32_t word) const { return word < 2048 ? rx_[word] : 0; }
  // The D-PHY test register `code` as last written (0 when never).
  uint32_t PhyTest(uint32_t code) const;
  uint64_t Dropped() const { return dropped_; }
  // Frames cut short by a reset or switch-off of the receiver mid-frame, on
  // virtual channel vc.
  uint64_t Cut(unsigned vc) const { return cut_[vc & 3u]; }
  // Faults: an error on the link (receiver status bit 0, the error bits in word 7).
  void InjectError(uint32_t errorBits);
  // The link lost: frames stop (the one in flight is cut) until a PHY reset.
  void InjectLinkLoss();
  bool LinkLost() const { return linkLost_; }
  // Frames larger than the size setting, on virtual channel vc.
  uint64_t Oversized(unsigned vc) const { return oversized_[vc & 3u]; }
  // Times the PHY was put into reset (host word 3 bit 0 cleared).
  uint64_t PhyResets() const { return phyResets_; }

  struct Block : board::Device {
    MipiReceiver* owner = nullptr;
    bool receiver = false;
    uint64_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint64_t value, unsigned width) override;
  } hostBlock, rxBlock;

 private:
  void Line();
  void PhyControl(uint32_t value);
  unsigned index_ = 0;
  uint32_t host_[256] = {}, rx_[2048] = {};
  bool passing_[4] = {};  // per virtual channel: in a frame that passed
  uint64_t dropped_ = 0, cut_[4] = {};
  bool linkLost_ = false;
  uint64_t oversized_[4] = {}, phyResets_ = 0;
  void ErrorRaise(uint32_t errorBits);
  void CutFrames();
  // D-PHY test interface decoder.
  uint32_t phyHigh_ = 0, phyLow_ = 0;
  int phyState_ = 0;
  std::map<uint32_t, uint32_t> phy_;
};

class DisplayLinkReceiver : public board::Device {
 public:
  static constexpr uint64_t kBase = 0x212400000ull, kSpan = 0x150000, kHighBase = 0x212910000ull,
                            kHighSpan = 0xF0000;
  static constexpr uint64_t kPowerControl = 0x212544028ull;
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, uint64_t value, unsigned width) override;
  void Reset();

  // A display-link sensor's frames on front end f (0-7).
  struct Port : chips::SensorLink {
    DisplayLinkReceiver* owner = nullptr;
    unsigned frontEnd = 0;
    SensorInterface* sif = nullptr;
    int sideBand = -1;  // the side-band input carrying its embedded data
    bool passing = false;
    SensorInterface* target = nullptr;  // where the frame in flight goes
    void FrameStart(chips::SensorFrame const& f) override;
    void FrameEnd(chips::SensorFrame const& f) override;
  };
  Port& FrontEnd(unsigned f) { return ports_[f & 7]; }

  uint32_t At(uint64_t address) const;  // a register as latched
  // The link's configuration space as a sensor on front end f reads it over
  // its AUX channel: the lane status (0x202, 0x203) is 0x77 (clock recovery,
  // equalisation and symbol lock on both lanes) while the front end passes
  // frames, else 0.
  uint8_t Dpcd(unsigned f, uint32_t address) const;
  // The sensor interface a front end feeds: the one a test gave it, else
  // that of the first back-end port (0-3, feeding SIF 0-3) whose selection
  // field names the front end.
  SensorInterface* SifOf(unsigned f) const;
  // A front end with its link up feeds SIF s: the SIF's input 2 is then the
  // display link's, not MIPI receiver 1's.
  bool Feeds(unsigned sif) const;
  bool PowerTriggered() const { return triggered_; }
  uint64_t SideBandTransfers() const { return sideBandTransfers_; }
  // Power-up sequences begun: link power control written 0x200000 with bit 0 clear before.
  uint64_t PowerUps() const { return powerUps_; }
  // Faults and readings a test sets: errors counted per lane, the power
  // trigger that never comes, the adaptive coefficients of each lane.
  uint32_t laneErrors[6] = {};
  bool powerTriggerLate = false;
  uint32_t coefficientControl[6] = {}, coefficientStatus[6] = {};

  struct High : board::Device {
    DisplayLinkReceiver* owner = nullptr;
    uint64_t Read(uint64_t offset, unsigned) override { return owner->At(kHighBase + offset); }
    void Write(uint64_t offset, uint64_t value, unsigned) override { owner->latch_[kHighBase + offset] = uint32_t(value); }
  } high;

 private:
  friend struct Port;
  bool LinkUp(unsigned f) const;
  void SideBand(unsigned channel, uint32_t sequence);
  std::map<uint64_t, uint32_t> latch_;
  bool triggered_ = false;
  uint64_t generation_ = 0, sideBandTransfers_ = 0, powerUps_ = 0;
  Port ports_[8];
};

SensorInterface& Sif(unsigned index);
MipiReceiver& Mipi(unsigned index);
DisplayLinkReceiver& DisplayLink();
// Resets the models, maps their registers and takes the SIF sources' goes
// (the board's device installation calls it through Install()).
void InstallReceivers();

}  // namespace isp
