/*
 * Models the sensor's reaction to register bytes and, separately, builds images of its module
 * memory. Accepted bus bytes arrive in OnWrite, which follows the unlock sequence, refills the
 * memory window from otp and starts or halts streaming. While frames run, LatchFrame samples the
 * registers at each frame start and returns that frame's timing. Build shares no state with the
 * sensor, so its image is seen on the bus only once it is placed in otp.
 */
#include "imx314.h"

namespace chips {

Imx314::Imx314(Die die, uint8_t revision) : StreamingSensor(kAddress), die_(die) {
  DefineAll();
  Set(0x0002, revision);
  Set(0x0008, die == Die::kImx314Es1 ? 1 : 2);
  Set(0x1007, die == Die::kImx314Es1 ? 0x10 : 0x16);
  onWrite = [this](uint16_t reg, uint8_t value) { OnWrite(reg, value); };
  Set(0x0141, temperatureCode);
}

void Imx314::DefineAll() {
  Define(0x0000, 0x03, Access::kReadOnly);
  Define(0x0001, 0x14, Access::kReadOnly);
  Define(0x0002, 0x00, Access::kReadOnly);
  Define(0x0008, 0x00, Access::kReadOnly);
  Define(0x0103, 0x00, Access::kWriteOnly);
  DefineRange(0x0100, 1);
  DefineRange(0x0104, 0x24C);  // clocks, gains, timing, window, PLL, strobe
  DefineRange(0x0400, 0x60);   // black-level readout
  DefineRange(0x0600, 0x30);   // test pattern
  Define(0x1007, 0x00, Access::kReadOnly);
  DefineRange(0x3000, 0x100);  // unlock and control
  DefineRange(0x3200, 0x44);   // module memory control and page window
  DefineRange(0x40D5, 2);
  DefineRange(0x4500, 0x40);
  DefineRange(0x4D00, 0x20);
  DefineRange(0x4E80, 0x20);
  DefineRange(0x5850, 0x10);
  DefineRange(0x5E60, 0x10);
  DefineRange(0x6170, 0x10);
  Define(0xD400, 0x00, Access::kReadOnly);
  Define(0xD401, 0x00, Access::kReadOnly);
  DefineRange(0xD580, 0x10);
  // Out of reset: 2528 lines of 4616 clocks, full window, gain 1.
  SetWord(0x0166, 2528);
  SetWord(0x0342, 4616);
  SetWord(0x015E, 2524);
  SetWord(0x0174, 3856);
  SetWord(0x0176, 2340);
  SetWord(0x0158, 0x0100);
}

void Imx314::Lock() {
  unlocked_ = false;
  unlockStep_ = 0;
  Set(0xD400, 0);
  Set(0xD401, 0);
}

void Imx314::OnWrite(uint16_t reg, uint8_t value) {
  // The unlock sequence opens the hidden die register.
  if (reg == 0x30EB) {
    // Any other value here restarts the sequence; writes to unrelated registers between the steps
    // leave it where it is.
    if (value == 0x05)
      unlockStep_ = 1;
    else if (value == 0x0C && unlockStep_ == 1)
      unlockStep_ = 2;
    else
      unlockStep_ = 0;
  } else if (reg == 0x300A && unlockStep_ == 2 && value == 0xFF) {
    unlockStep_ = 3;
  } else if (reg == 0x300B && unlockStep_ == 3 && value == 0xFF) {
    unlocked_ = true;
    Set(0xD400, 0x03);
    Set(0xD401, die_ == Die::kImx354 ? 0x54 : 0x14);
  }
  if (reg == 0x0140 && (value & 1)) Set(0x0141, temperatureCode);  // the next reading
  if (reg == 0x0103 && (value & 1)) {
    Halt();
    Set(0x0100, 0);
    Lock();
    return;
  }
  // The window is a copy, so a change to otp shows only after the next page or enable write. Page
  // 2, byte 5 takes otp[133] into 0x3209; a disabled memory or a page past the end reads 0.
  if (reg == 0x3202 || (reg == 0x3200 && (value & 1))) {
    unsigned page = Value(0x3202);
    bool on = Value(0x3200) & 1;
    for (unsigned i = 0; i < 64; ++i) {
      size_t at = size_t(page) * 64 + i;
      Set(uint16_t(0x3204 + i), on && at < otp.size() ? otp[at] : 0);
    }
    return;
  }
  if (reg == 0x0100) {
    if ((value & 1) && !streaming_) StartStream();
    if (!(value & 1)) Halt();
  }
}

void Imx314::StartStream() {
  // Seeding both values gives the first frame the programmed exposure, not one left from an
  // earlier stream.
  activeExposure_ = pendingExposure_ = CoarseRegister();
  StartFrames(LineLengthRegister() / kPixelClock);
}

StreamingSensor::FrameTiming Imx314::LatchFrame(SensorFrame& f) {
  f.frameLength = FrameLengthRegister();
  f.lineLength = LineLengthRegister();
  f.width = OutputWidth();
  f.height = OutputHeight();
  uint8_t code = Value(0x0157);
  if (code > 224) code = 224;
  f.analogCode = code;
  f.analogGain = 256.0 / (256.0 - code);
  f.digitalGain = Word(0x0158) / 256.0;
  // Order matters: a coarse value written during frame 5 is latched at the start of frame 6 and
  // exposes frame 7.
  activeExposure_ = pendingExposure_;
  pendingExposure_ = CoarseRegister();
  // Keeps the exposure a line short of the frame (2527 of 2528); lengths 0 and 1 give 1, as
  // subtracting from 0 would wrap.
  uint32_t limit = f.frameLength > 1 ? f.frameLength - 1u : 1u;
  f.exposureLines = activeExposure_ < limit ? activeExposure_ : limit;
  f.lineTimeSeconds = f.lineLength / kPixelClock;
  f.seed = uint64_t(die_ == Die::kImx354 ? 0x354 : 0x314) << 32 | f.sequence;
  // A zero frame or line length counts one line per frame so time still moves.
  double lines = f.frameLength != 0 ? f.frameLength : 1;
  double lineTime = f.lineLength != 0 ? f.lineTimeSeconds : 1.0 / kPixelClock;
  // The reset values give 2528 x 4616 clocks, about 33.4 ms a frame, with readout over after 2340
  // lines, about 30.9 ms.
  return {lines, lineTime, double(f.height)};
}

StreamingSensor::SyncRole Imx314::SyncRoleGet() const {
  uint8_t const mode = Value(0x012C);
  if (mode == 2 && (Value(0x40D5) & 1)) return SyncRole::kMaster;
  if (mode == 3) return SyncRole::kSlave;
  return SyncRole::kNone;
}

Imx314Module::Map Imx314Module::MapOf(uint8_t version) {
  if (version >= 0xF0) return {0x001, 0x003, 0x002, 0x004, 0x005, 0x00A, 0x006, 0x013, 0x047, 0x050, 0x051, 0x060};
  // Config offset 0 means this map has no config item; Build then skips it and so keeps the
  // version byte.
  return {0x001, 0x002, 0x000, 0x010, 0x011, 0x003, 0x004, 0x040, 0x020, 0x030, 0x031, 0x120};
}

namespace {

struct BlockLayout {
  uint16_t setOffset, clearOffset;
  unsigned bits;
  unsigned typeBits;
};
// Each entry is 12 column bits, 12 row bits and the type bits. Block 0 spans 66 bytes up to block
// 1: the count and room for 20 entries of 26 bits.
BlockLayout const kBlocks[7] = {
    {0x3C0, 0x600, 26, 2}, {0x402, 0x642, 24, 0}, {0x412, 0x652, 24, 0}, {0x48B, 0x6CB, 24, 0},
    {0x53D, 0x77D, 26, 2}, {0x572, 0x7B2, 25, 1}, {0, 0x5E0, 24, 0},
};

// Writes the most significant bit first, at any bit position, and stops silently at the end of the
// image. Bit 26 is mask 0x20 of byte 3.
void PutBits(std::vector<uint8_t>& m, size_t bitPos, uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    size_t b = bitPos + i;
    if (b / 8 >= m.size()) return;
    uint8_t mask = uint8_t(0x80u >> (b % 8));
    if ((value >> (bits - 1 - i)) & 1)
      m[b / 8] |= mask;
    else
      m[b / 8] &= uint8_t(~mask);
  }
}

}  // namespace

std::vector<uint8_t> Imx314Module::Build() const {
  std::vector<uint8_t> m(Imx314::kModuleMemory, 0);
  Map map = MapOf(version);
  m[0] = version;
  m[map.vendor] = vendor;
  m[map.integrator] = integrator;
  if (map.config != 0) m[map.config] = config;
  m[map.buildHigh] = uint8_t(build >> 8);
  m[map.buildLow] = uint8_t(build);
  m[map.lens] = lens;
  m[map.irFilter] = irFilter;
  for (int i = 0; i < 11; ++i) m[map.serial + i] = serial[i];
  m[map.calSelector] = calSelector;
  bool little = version == 3 || (version >= 0xF0 && integrator == 'I' && uint8_t(build >> 8) == 'P');
  for (int i = 0; i < 4; ++i) {
    // Only the selected calibration set is stored; the other set's place is not filled. 0x0123
    // goes in as 23 01 when little, else 01 23.
    uint16_t const* c = (calSelector & 0x0F) == 0 ? cal0 : cal1;
    uint16_t at = uint16_t(((calSelector & 0x0F) == 0 ? map.cal0 : map.cal1) + 2 * i);
    m[at] = little ? uint8_t(c[i]) : uint8_t(c[i] >> 8);
    m[at + 1] = little ? uint8_t(c[i] >> 8) : uint8_t(c[i]);
  }
  m[0x61] = opticalCentre[0];
  m[0x62] = opticalCentre[1];
  m[0x866] = layoutFlag ? 0x01 : 0x00;
  for (int k = 0; k < 7; ++k) {
    BlockLayout const& b = kBlocks[k];
    // The second layout has no block 6; its offset 0 would overwrite the version byte.
    if (k == 6 && layoutFlag) continue;
    uint16_t at = layoutFlag ? b.setOffset : b.clearOffset;
    m[at] = uint8_t(countOverride[k] >= 0 ? countOverride[k] : int(defects[k].size()));
    size_t bit = size_t(at + 1) * 8;
    for (auto const& d : defects[k]) {
      uint32_t col = uint32_t(d.column + 8) & 0xFFF, row = uint32_t(d.row + 56) & 0xFFF;
      // With 2 type bits, column 100, row 50, type 1 packs as 108, 106, 1, which is 0x1B01A9.
      uint32_t v = (col << (12 + b.typeBits)) | (row << b.typeBits) | (d.type & ((1u << b.typeBits) - 1));
      PutBits(m, bit, v, b.bits);
      bit += b.bits;
    }
  }
  // Shading block: flags, two header bytes, 468 table bytes, check byte.
  uint8_t* s = m.data() + map.shading;
  s[0] = shadingFlags;
  s[1] = 0x11;
  s[2] = 0x22;
  // From version 0xF0 the sum also covers the three header bytes; below that, only the table.
  uint8_t sum = version >= 0xF0 ? uint8_t(s[0] + s[1] + s[2]) : 0;
  for (size_t i = 0; i < 468 && i < shading.size(); ++i) sum = uint8_t(sum + (s[3 + i] = shading[i]));
  // The check byte brings the sum to 0 modulo 256; a bad one is off by 1.
  s[0x1D7] = uint8_t(-sum + (shadingCheckGood ? 0 : 1));
  return m;
}

}  // namespace chips
