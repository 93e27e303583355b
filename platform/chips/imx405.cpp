/*
 * Plays the register side and frame timing of a streaming image sensor. A driver's write reaches
 * OnWrite, which starts or stops the stream, loads a memory page, runs an AUX read, measures the
 * temperature or arms the strobe, and results are left in registers to be read back. While
 * streaming, LatchFrame turns the registers into one frame's settings and FrameBegun turns an
 * armed strobe into a timed event. DefineAll has to run first, since the later setup fills
 * registers it defines.
 */
#include "imx405.h"

namespace chips {

Imx405::Imx405(uint8_t revision) : Imx405(revision, kAddress, 0x04, 0x05) {}

Imx405::Imx405(uint8_t revision, uint8_t address, uint8_t id0, uint8_t id1) : StreamingSensor(address) {
  DefineAll(id0, id1);
  Set(0x0002, revision);
  // Must precede BlackLevelRegisters, which picks its addresses from this low nibble: revision 1
  // gives 0x11 and so the block at 0x0418.
  Set(0x0008, uint8_t(0x10 | (revision & 0x0F)));
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
  Measure();
  BlackLevelRegisters();
}

void Imx405::Measure() {
  double const code = (temperatureC + 9.0) * 2047.0 / 105.0;
  // Clamped before the cast, because converting an out-of-range double to an unsigned integer is
  // undefined. At 40 degrees the code is 955.27, stored as 955: 0x03 and 0xBB.
  uint16_t const c = uint16_t(code < 0 ? 0 : code > 0xFFFF ? 0xFFFF : code + 0.5);
  Set(0x012A, uint8_t(c >> 8));
  Set(0x012B, uint8_t(c));
}

void Imx405::BlackLevelRegisters() {
  bool const a = (Value(0x0008) & 0x0F) == 1;
  auto put16 = [this](uint16_t at, int16_t v) {
    Set(at, uint8_t(uint16_t(v) >> 8));
    Set(uint16_t(at + 1), uint8_t(v));
  };
  auto putSigned = [this](uint16_t at, int16_t v) {
    uint16_t const m = uint16_t(v);  // a sign byte, then the 16-bit two's complement
    // For example, -3 is stored as 01 FF FD.
    Set(at, v < 0 ? 1 : 0);
    Set(uint16_t(at + 1), uint8_t(m >> 8));
    Set(uint16_t(at + 2), uint8_t(m));
  };
  put16(a ? 0x0418 : 0x0400, blackLevel_);
  for (unsigned i = 0; i < 4; ++i) put16(uint16_t((a ? 0x041C : 0x0404) + 2 * i), blackLevel_);
  putSigned(a ? 0x0471 : 0x04B5, secondBlackLevel_);
  for (unsigned i = 0; i < 4; ++i) putSigned(uint16_t((a ? 0x0479 : 0x04BD) + 3 * i), secondBlackLevel_);
}

void Imx405::DefineAll(uint8_t id0, uint8_t id1) {
  Define(0x0000, id0, Access::kReadOnly);
  Define(0x0001, id1, Access::kReadOnly);
  Define(0x0002, 0x00, Access::kReadOnly);
  Define(0x0008, 0x00, Access::kReadOnly);
  Define(0x0018, 0x00, Access::kReadOnly);
  DefineRange(0x0100, 1);
  Define(0x0103, 0x00, Access::kWriteOnly);
  DefineRange(0x0104, 0x2FC);  // clocks, gains, timing, window, PLL, outputs
  DefineRange(0x0400, 0x100);  // black-level readout
  DefineRange(0x7140, 1);
  DefineRange(0xD907, 1);
  DefineRange(0xA000, 0x800);  // link test-pattern set-up
  DefineRange(0xB900, 0x40);
  DefineRange(0x0500, 0xE8);   // link set-up and the AUX bridge
  Define(0x05E8, 0x01, Access::kReadOnly);
  DefineRange(0x05F0, 0x10);
  DefineRange(0x0600, 0x10);  // test pattern
  DefineRange(0x3000, 0x100);
  DefineRange(0x3200, 0x03);
  DefineRange(0x3204, kPage, 0, Access::kReadOnly);
  Define(0x3300, 0x21);
  DefineRange(0x3E18, 0x03);
  DefineRange(0x4500, 0x600);
  DefineRange(0x5204, 0x01);
  DefineRange(0x6100, 0x10);
  DefineRange(0x6200, 0x10);
  DefineRange(0x6400, 0x02);
  DefineRange(0xD640, 0x01);
  // Out of reset: the binned mode's frame at gain 1.
  Set(0x0155, 0);
  SetWord(0x0156, 1664);
  SetWord(0x015A, 2556);
  SetWord(0x014E, 8);
  SetWord(0x0178, 2112);
  SetWord(0x017A, 1188);
  Set(0x014B, 32);
}

void Imx405::OnWrite(uint16_t reg, uint8_t value) {
  if (reg == 0x0103 && (value & 1)) {
    Halt();
    Set(0x0100, 0);
    return;
  }
  if (reg == 0x3200) {
    if (value & 1) LoadPage();
    else Set(0x3201, 0);
    return;
  }
  if (reg == 0x05E3 && (value & 0x80)) {
    Aux(value);
    return;
  }
  if (reg == 0x0129 && (value & 1)) {
    Measure();
    return;
  }
  if (reg == 0x0340) {
    // The two enables are sampled at this write, so setting them afterwards arms nothing until
    // 0x0340 is written again.
    bool const armed = (value & 1) && (Value(0x0348) & 1) && (Value(0x012F) & 1);
    if (!armed && strobeArmed_) {
      if (strobeEvent_ != 0) board::Cancel(strobeEvent_);
      strobeEvent_ = 0;
      strobe.Disarm();
    }
    strobeArmed_ = armed;
    return;
  }
  if (reg == 0x0100) {
    if ((value & 1) && !streaming_) StartStream();
    if (!(value & 1)) Halt();
  }
}

void Imx405::Aux(uint8_t control) {
  ++auxReads_;
  if (auxBusy_) return;
  uint32_t const address = uint32_t(Value(0x05E0) & 0x0F) << 16 | uint32_t(Value(0x05E1)) << 8 | Value(0x05E2);
  // The low nibble holds length minus one: 0x80 asks for 1 byte, 0x8F for 16. Result bytes beyond
  // the length are written as 0 below.
  unsigned const length = (control & 0x0F) + 1u;
  bool const link = (Value(0x0500) & 1) && (Value(0x0510) & 1);
  Set(0x05E4, link ? 1 : 0);
  Set(0x05E5, 0);
  Set(0x05E6, 0);
  bool trained = false;
  for (unsigned i = 0; i < 16; ++i) {
    uint8_t const b = link && i < length && dpcd ? dpcd(address + i) : 0;
    Set(uint16_t(0x05F0 + i), b);
    if (address + i == 0x202 && b == 0x77) trained = true;
  }
  if (trained) {
    Set(0x05C4, 0x4D);
    Set(0x05C5, 0);
    Set(0x05C6, 0);
    Set(0x05C7, 0);
  }
}

void Imx405::LoadPage() {
  ++pageLoads_;
  unsigned const page = Value(0x3202);
  // With 6144 bytes, page 95 ends exactly at the limit and loads; page 96 would need 6208 and
  // fails.
  if (memoryNotReady || (page + 1u) * kPage > memory.size()) {
    Set(0x3201, 0);
    return;
  }
  bool const corrected = Value(0x3300) != 0x29;
  for (unsigned i = 0; i < kPage; ++i) {
    unsigned const at = page * kPage + i;
    uint8_t b = memory[at];
    // Weak entries are offsets into the whole memory, not the page; one listed twice flips twice
    // and reads as stored.
    if (!corrected)
      for (uint16_t w : weakBytes)
        if (w == at) b ^= 1;
    Set(uint16_t(0x3204 + i), b);
  }
  Set(0x3201, 1);
}

void Imx405::StartStream() {
  // Both stages are seeded so the first frame uses the current exposure instead of one left from
  // an earlier stream.
  activeExposure_ = pendingExposure_ = ExposureRegister();
  StartFrames(LineLengthRegister() / kPixelClock);
}

StreamingSensor::FrameTiming Imx405::LatchFrame(SensorFrame& f) {
  Set(0x0018, uint8_t(sequence_));
  uint32_t const length = FrameLengthRegister();
  f.frameLength = uint16_t(length > 0xFFFF ? 0xFFFF : length);
  f.lineLength = LineLengthRegister();
  f.width = OutputWidth();
  f.height = OutputHeight();
  uint8_t code = Value(0x0149);
  if (code > 224) code = 224;
  f.analogCode = code;
  f.analogGain = 256.0 / (256.0 - code);
  f.digitalGain = Value(0x014B) / 32.0;
  // These two steps must keep their order. An exposure written during frame N is read into pending
  // at the start of N+1 and exposes N+2; swapped, it would already expose N+1.
  activeExposure_ = pendingExposure_;
  pendingExposure_ = ExposureRegister();
  // Exposure ends at least one line before the frame does: 1664 lines allow 1663. Lengths 0 and 1
  // give a limit of 1, which also keeps the subtraction from wrapping.
  uint32_t const limit = length > 1 ? length - 1u : 1u;
  f.exposureLines = activeExposure_ < limit ? activeExposure_ : limit;
  f.lineTimeSeconds = f.lineLength / kPixelClock;
  f.blackLevel = uint16_t(blackLevel_);
  f.patternMode = Word(0x0600);
  for (unsigned i = 0; i < 4; ++i) f.patternColour[i] = Word(uint16_t(0x0602 + 2 * i));
  f.bitDepth = 10;
  f.seed = uint64_t(0x405) << 32 | f.sequence;
  // A zero length becomes one line or one clock, so the returned frame time isn't zero.
  double const lines = length != 0 ? length : 1;
  double const lineTime = f.lineLength != 0 ? f.lineTimeSeconds : 1.0 / kPixelClock;
  return {lines, lineTime, double(f.height)};
}

void Imx405::Stopped() {
  // The pending callback captures this, so the destructor also comes through here to cancel it.
  if (strobeEvent_ != 0) board::Cancel(strobeEvent_);
  strobeEvent_ = 0;
  strobe.Halt();
}

// An armed strobe generator fires once, at the first frame start after its
// arming, `delay` lines in and `width` lines long.
void Imx405::FrameBegun(SensorFrame const& f) {
  BlackLevelRegisters();
  if (!strobeArmed_) return;
  strobeArmed_ = false;
  double const line = f.lineTimeSeconds;
  // Lines to nanoseconds: 2556 clocks make a line of about 2.506 us, so a delay of 100 lines is
  // about 250588 ns.
  board::Time const delay = board::Time(Value24(0x0365) * line * 1e9);
  board::Time const width = board::Time(Value24(0x0359) * line * 1e9);
  strobeEvent_ = board::ScheduleAt(f.start + delay, [this, width] {
    strobeEvent_ = 0;
    strobe.FrameStart(true, width);
  });
}

bool Imx405::FrameSent() {
  bool const sent = LinkOut() && link_ != nullptr;
  if (!sent) ++unsent_;
  return sent;
}

}  // namespace chips
