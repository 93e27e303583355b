/*
 * Models a power chip whose register bits switch the supply of other chips and whose ADC answers
 * from preset counts. Accepted writes pass through Written, which logs them, handles the ADC and
 * test-mode registers, and calls Update when an enable may have changed. The fed chips are held as
 * plain pointers, so they must stay alive until Unfeed or Refeed removes them.
 */
#include "tulvane.h"

namespace chips {

TulvaneChip::TulvaneChip() : RegisterChip(kAddress, 2) {
  DefineRange(0x0140, 0x10);
  DefineRange(0x0200, 0x50);
  DefineRange(0x0300, 0x20);
  Define(0x0360, 0x42, Access::kReadOnly);
  Define(0x0361, 0x01, Access::kReadOnly);
  DefineRange(0x0800, 0x01);
  DefineRange(0x0900, 0x20);
  Define(0x09C3, 0x00, Access::kReadOnly);
  DefineRange(0x1900, 0x40);
  for (uint16_t r = 0x2100; r <= 0x2B00; r += 0x100) Define(r, 0);
  Define(0x4000, 0);
  DefineRange(0x4001, 0x20, 0, Access::kReadOnly);
  Define(0x415A, 0, Access::kReadOnly);
  DefineRange(0x5005, 0x1B, 0, Access::kReadOnly);
  Define(0x7000, 0, Access::kReadOnly);
  DefineRange(0x7001, 4);
  DefineRange(0x782A, 2, 0, Access::kReadOnly);
  onWrite = [this](uint16_t reg, uint8_t value) { Written(reg, value); };
}

void TulvaneChip::Feed(RegisterChip* chip, std::vector<uint16_t> enables) {
  // The entry starts as on, so a chip whose enables are off at this moment gets its PowerLoss from
  // the Update below.
  fed_.push_back({chip, std::move(enables), true});
  Update();
}

void TulvaneChip::Refeed(RegisterChip* from, RegisterChip* to) {
  for (auto& f : fed_)
    if (f.chip == from) {
      f.chip = to;
      to->rail = f.on;
    }
}

void TulvaneChip::Unfeed(RegisterChip const* chip) {
  std::erase_if(fed_, [chip](Fed const& f) { return f.chip == chip; });
}

bool TulvaneChip::FedOn(RegisterChip const* chip) const {
  for (auto const& f : fed_)
    if (f.chip == chip) return f.on;
  return false;
}

void TulvaneChip::Written(uint16_t reg, uint8_t value) {
  timeline.push_back({board::Now(), reg, value});
  if (reg == 0x4000) {
    uint16_t count = adc_.count(value) ? adc_[value] : 0;
    auto const ldo = ldoAdc_.find(value);
    // A channel tied to an LDO overrides its SetAdc count, and reads 0 while that LDO is off.
    if (ldo != ldoAdc_.end()) count = (Value(ldo->second.enable) & 1) != 0 ? ldo->second.count : 0;
    // A count of 0xABC gives 0x0C here, joined with the fault flags, and 0xAB in the next
    // register.
    Set(0x4001, uint8_t((count & 0x0F) | adcFlags));
    Set(0x4002, uint8_t(count >> 4));
    Set(0x415A, adcNeverReady ? 0 : 1);
  } else if (reg == 0x7004) {
    // The code is checked only when its last byte is written, so the other three must already be
    // in place; a mismatch clears the mode.
    bool const code = Value(0x7001) == kTestModeCode[0] && Value(0x7002) == kTestModeCode[1] &&
                      Value(0x7003) == kTestModeCode[2] && Value(0x7004) == kTestModeCode[3];
    Set(0x7000, code ? 1 : 0);
  }
  // Enables outside these two ranges would not trigger an update when written.
  if ((reg >= 0x0300 && reg < 0x0320) || (reg >= 0x0900 && reg < 0x0920)) Update();
}

// A rail that goes off takes its chips' power and register contents with it.
void TulvaneChip::Update() {
  for (auto& f : fed_) {
    bool on = true;
    for (uint16_t r : f.enables) on = on && (Value(r) & 1) != 0;
    // PowerLoss runs only on the change from on to off, so repeated writes while off do not repeat
    // it. An empty enable list counts as on.
    if (f.on && !on) f.chip->PowerLoss();
    f.on = on;
    f.chip->rail = on;
  }
}

}  // namespace chips
