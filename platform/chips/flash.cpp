/*
 * Turns register contents and the strobe level into LED currents. Register writes, strobe changes,
 * injected faults and the safety time-out all end in Update, which has the chip class decode its
 * registers and hands the currents to Light, where pulses are opened and closed.
 */
#include "flash.h"

namespace chips {

FlashChip::FlashChip(uint8_t address) : RegisterChip(address, 1) {
  onWrite = [this](uint16_t, uint8_t) { Update(); };
}

void FlashChip::StrobeSignal(bool high) {
  strobe_ = high;
  Update();
}

void FlashChip::Inject(Fault fault) {
  LatchFault(fault);
  // Set stores a value without calling onWrite, so the light changes only through the explicit
  // Update.
  OutputsOff();
  Update();
}

void FlashChip::Light(double a, double b, bool flash) {
  if (a == lit1_ && b == lit2_) return;
  board::Time const now = board::Now();
  // A change of current closes the open pulse before another starts, so a step from 100 to 150 mA
  // leaves two adjoining pulses.
  if (!pulses.empty() && pulses.back().end == 0) pulses.back().end = now;
  lit1_ = a;
  lit2_ = b;
  if (a > 0.0 || b > 0.0) pulses.push_back({now, 0, a, b, flash});
  if (onLight) onLight(a, b);
}

void FlashChip::Update() {
  if (!Powered()) {
    firing_ = false;
    Light(0, 0, false);
    return;
  }
  Drive const d = Decode();
  if (d.torch1 > 0.0 || d.torch2 > 0.0) {
    firing_ = false;
    Light(d.torch1, d.torch2, false);
    return;
  }
  if (d.armed && strobe_ && (d.flash1 > 0.0 || d.flash2 > 0.0)) {
    // Only the step into firing starts the timer; register writes during a flash neither extend it
    // nor count its codes again.
    if (!firing_) {
      firing_ = true;
      if ((d.flash1 > 0.0 && d.code1 > FlashCodeLimit()) || (d.flash2 > 0.0 && d.code2 > FlashCodeLimit()))
        ++codesAboveLimit;
      // Torch mode and power loss clear firing_ but leave the timer pending, so an old one must go
      // before it can cut this flash short.
      if (timeout_ != 0) board::Cancel(timeout_);
      timeout_ = board::ScheduleIn(safetyTimeout, [this] {
        timeout_ = 0;
        if (!firing_) return;
        LatchFault(Fault::kTimeout);
        OutputsOff();
        Update();
      });
    }
    Light(d.flash1, d.flash2, true);
    return;
  }
  firing_ = false;
  if (timeout_ != 0) board::Cancel(timeout_);
  timeout_ = 0;
  Light(0, 0, false);
}

// ---- LM3566 ----

Lm3566Chip::Lm3566Chip(uint8_t address, uint8_t revision) : FlashChip(address) {
  Define(0x01, 0x80);
  DefineRange(0x02, 8);
  Define(0x0A, 0, Access::kReadOnly);
  Define(0x0B, 0, Access::kReadOnly);
  Define(0x0C, revision, Access::kReadOnly);
  // Runs after ReadByte has taken the value, so the master gets the flags once and then zeros.
  onRead = [this](uint16_t reg) {
    if (reg == 0x0A || reg == 0x0B) Set(reg, 0);
  };
}

FlashChip::Drive Lm3566Chip::Decode() const {
  uint8_t const e = Value(0x01);
  Drive d{};
  bool const o1 = (e & 1) != 0, o2 = (e & 2) != 0;
  // Torch wins when both mode bits are set.
  if (e & 0x08) {
    d.torch1 = o1 ? TorchmA(Value(0x05) & 0x7F) : 0.0;
    d.torch2 = o2 ? TorchmA(Value(0x06) & 0x7F) : 0.0;
  } else if (e & 0x20) {
    d.armed = true;
    d.code1 = Value(0x03) & 0x7F;
    d.code2 = Value(0x04) & 0x7F;
    // Code 0 still means 10.9 mA, so only the output bit makes an LED dark.
    d.flash1 = o1 ? FlashmA(d.code1) : 0.0;
    d.flash2 = o2 ? FlashmA(d.code2) : 0.0;
  }
  return d;
}

void Lm3566Chip::LatchFault(Fault fault) {
  switch (fault) {
    case Fault::kTimeout: Set(0x0A, Value(0x0A) | 0x01); break;
    case Fault::kShort: Set(0x0A, Value(0x0A) | 0x08); break;
    case Fault::kOverTemperature: Set(0x0B, Value(0x0B) | 0x01); break;
    case Fault::kNtcOpen: Set(0x0B, Value(0x0B) | 0x10); break;
  }
}

// Bit 5 stays set: the chip still decodes as armed, but with zero current until an output is
// enabled again.
void Lm3566Chip::OutputsOff() { Set(0x01, Value(0x01) & ~0x0B); }

// ---- LM3567 ----

Lm3567Chip::Lm3567Chip(uint8_t revision) : FlashChip(kAddress) {
  Define(0x00, 0x80);
  DefineRange(0x01, 0x13);
  Define(0x14, 0, Access::kReadOnly);
  Define(0x15, 0, Access::kReadOnly);
  Define(0x16, 0, Access::kReadOnly);
  Define(0x1B, revision, Access::kReadOnly);
  onRead = [this](uint16_t reg) {
    if (reg >= 0x14 && reg <= 0x16) Set(reg, 0);
  };
}

FlashChip::Drive Lm3567Chip::Decode() const {
  uint8_t const e = Value(0x01);
  Drive d{};
  // Either bit of a pair lights the whole LED, with the sum of both its outputs' currents.
  bool const o1 = (e & 0x03) != 0, o2 = (e & 0x0C) != 0;
  if (Value(0x02) == 0xFF) {
    d.armed = true;
    d.code1 = Value(0x05);
    d.code2 = Value(0x07);
    d.flash1 = o1 ? FlashmA(Value(0x05)) + FlashmA(Value(0x06)) : 0.0;
    d.flash2 = o2 ? FlashmA(Value(0x07)) + FlashmA(Value(0x08)) : 0.0;
  } else {
    d.torch1 = o1 ? TorchmA(Value(0x09)) + TorchmA(Value(0x0A)) : 0.0;
    d.torch2 = o2 ? TorchmA(Value(0x0B)) + TorchmA(Value(0x0C)) : 0.0;
  }
  return d;
}

void Lm3567Chip::LatchFault(Fault fault) {
  switch (fault) {
    case Fault::kTimeout: Set(0x14, Value(0x14) | 0x01); break;
    case Fault::kShort: Set(0x15, Value(0x15) | 0x01); break;
    case Fault::kOverTemperature: Set(0x16, Value(0x16) | 0x04); break;
    case Fault::kNtcOpen: Set(0x16, Value(0x16) | 0x10); break;
  }
}

void Lm3567Chip::OutputsOff() { Set(0x01, Value(0x01) & ~0x0F); }

}  // namespace chips
