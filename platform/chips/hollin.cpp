/*
 * Keeps each 32-bit register as four byte registers, highest byte first, and simulates the
 * capacitance measurement. OnWrite checks the start conditions, Start clears the done bit and
 * schedules the end, and the callback converts picofarads to a count through CountUnit.
 */
#include "hollin.h"

#include <cmath>

namespace chips {

namespace {
constexpr uint16_t kFourByte[] = {0x3FE0, 0x8860, 0x8880, 0x88A0, 0x88C0, 0x88E0, 0x8820, 0x8840, 0x1800,
                                  0x0880, 0x0080, 0x00A0, 0x00C0, 0x0000, 0x0060, 0x00E0};
bool ReadOnly(uint16_t reg) { return reg == 0x3FE0 || reg == 0x8860 || reg == 0x88E0 || reg == 0x1800; }
}  // namespace

HollinChip::HollinChip() : RegisterChip(kAddress, 2) {
  for (uint16_t reg : kFourByte) {
    // Read-only binds the bus master alone; Set32 still changes these registers from the host
    // side.
    bool const ro = ReadOnly(reg) || (reg < 0x0100) || reg == 0x0880;
    DefineRange(reg, 4, 0, ro ? Access::kReadOnly : Access::kReadWrite);
  }
  for (unsigned k = 0; k < 4; ++k) DefineRange(uint16_t(0x4000 + 0x200 * k), 64, 0, Access::kReadOnly);
  // Set ignores registers that are not defined, so the contents go in after the DefineRange calls.
  Set32(0x3FE0, 0x015952A0);
  Set32(0x0000, 0x00000042);
  Set32(0x0060, 0x00000100);
  Set32(0x00E0, 0x00000007);
  SetTrims(500, 610);
  SetThresholdWords(0x12345678, 0x9ABCDEF0, 0x00001234);
  onWrite = [this](uint16_t reg, uint8_t) { OnWrite(reg); };
}

// The scheduled callback holds this, so it must not outlive the chip.
HollinChip::~HollinChip() {
  if (pending_ != 0) board::Cancel(pending_);
}

uint32_t HollinChip::Get32(uint16_t reg) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v = (v << 8) | Value(uint16_t(reg + i));
  return v;
}

void HollinChip::Set32(uint16_t reg, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) Set(uint16_t(reg + i), uint8_t(value >> (24 - 8 * i)));
}

void HollinChip::SetOtp(std::vector<uint8_t> const& bytes) {
  // Byte 70 is in block 1 at offset 6, register 0x4206.
  for (unsigned i = 0; i < bytes.size() && i < kOtpSize; ++i)
    Set(uint16_t(0x4000 + 0x200 * (i / 64) + i % 64), bytes[i]);
}

void HollinChip::SetThresholdWords(uint32_t v1, uint32_t v2, uint32_t v3) {
  Set32(0x0080, v1);
  Set32(0x00A0, v2);
  Set32(0x00C0, v3);
}

// The base version is not called, since it would put every register back to its reset value of 0,
// the fused ones included.
void HollinChip::PowerLoss() {
  // The identifier, trims, thresholds, status and OTP are fused; only the
  // configuration and the measurement are lost.
  if (pending_ != 0) board::Cancel(pending_);
  pending_ = 0;
  for (uint16_t reg : {uint16_t(0x8880), uint16_t(0x88A0), uint16_t(0x88C0), uint16_t(0x88E0), uint16_t(0x8820),
                       uint16_t(0x8840), uint16_t(0x1800)})
    Set32(reg, 0);
}

double HollinChip::CountUnit() const {
  uint32_t const t = Get32(0x0880);
  double const x0 = t & 0x3FF, x1 = (t >> 10) & 0x3FF;
  return (0.04 * x0 + ((0.989 * x1 - x0) * 0.04 / 600) * 200) * 1.957842912754752;
}

void HollinChip::OnWrite(uint16_t reg) {
  // A 4-byte register takes effect with its last byte.
  if (reg == 0x88C0 + 3) {
    // Only a write to 0x88C0 is tested here, so the configuration word and 0x88A0 must already be
    // in place.
    if (Get32(0x88A0) == 3 && Get32(0x88C0) == 3 && Get32(0x8880) == kConfigWord) Start();
  } else if (reg == 0x8840 + 3) {
    unsigned const state = (Get32(0x8860) >> 1) & 7;
    if ((Get32(0x8860) & 0x8) != 0 && state == 6 && Get32(0x8820) == kArmedCommand1 &&
        Get32(0x8840) == kArmedCommand2)
      Start();
  }
}

void HollinChip::Start() {
  ++measurementsStarted;
  // Cleared before the bricked check, so a bricked chip shows no result left from an earlier run.
  Set32(0x88E0, 0);
  if (pending_ != 0) board::Cancel(pending_);
  pending_ = 0;
  if (bricked) return;
  pending_ = board::ScheduleIn(measureTime, [this] {
    pending_ = 0;
    double const unit = CountUnit();
    // With trims 500 and 610 the unit is about 41.85 pF, so 1500 pF gives 35.84, rounded to 36.
    uint32_t const n = unit > 0 ? uint32_t(std::lround(capacitancePf / unit)) : 0;
    Set32(0x1800, n & 0xFFFFF);
    Set32(0x88E0, 1);
  });
}

}  // namespace chips
