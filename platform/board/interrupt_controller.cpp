// Interrupt controller model.
#include <algorithm>

#include <board/board_devices.h>

namespace board {

namespace {

constexpr uint32_t kTypeExternal = 1, kTypeMailbox = 4, kTypeTimer = 7;
// Mailbox interrupt sources 0 .. 3 (lines 107 .. 110) and their mask bits.
constexpr uint32_t kMailboxBits[4] = {0x10, 0x1, 0x1000, 0x100};
constexpr unsigned kControllerLines = 104;

uint32_t Get(std::vector<std::pair<uint64_t, uint32_t>> const& latch, uint64_t offset) {
  for (auto const& [o, v] : latch)
    if (o == offset) return v;
  return 0;
}

// Overwrites in place, so an offset has at most one entry and Get may stop at its first match.
void Set(std::vector<std::pair<uint64_t, uint32_t>>& latch, uint64_t offset, uint32_t value) {
  for (auto& [o, v] : latch)
    if (o == offset) {
      v = value;
      return;
    }
  latch.emplace_back(offset, value);
}

}  // namespace

// Leaves each source masked, and routing 0 keeps the timers back as well: the firmware has to
// unmask a source, and also route a timer, before NextEvent reports it.
void InterruptController::Reset() {
  std::fill(std::begin(mask_), std::end(mask_), ~0u);
  std::fill(std::begin(edge_), std::end(edge_), 0u);
  timerMasked_[0] = timerMasked_[1] = true;
  routing_[0] = routing_[1] = 0;
  mailboxMask_ = 0x1111;
  mailboxPending_ = 0;
  injected_.clear();
  latch_.clear();
  extLatch_.clear();
  Update();
}

bool InterruptController::LineMasked(unsigned line) const {
  if (line < 128) return (mask_[line / 32] >> (line % 32)) & 1;
  return true;
}

uint32_t InterruptController::Latched(uint64_t offset) const { return Get(latch_, offset); }
uint32_t InterruptController::ExtLatched(uint64_t offset) const { return Get(extLatch_, offset); }

// Level sources: the host doorbells (lines 4 .. 7) and the status words
// (lines 8 .. 11) of the mailbox block.
// Other device models raise the board's lines.
void InterruptController::LevelLines(uint32_t out[4]) const {
  uint32_t const* raised = RaisedLines();
  for (unsigned w = 0; w < 4; ++w) out[w] = raised[w];
  MailboxBlock const& m = Mailbox();
  out[0] |= (m.FirmwarePending() & 0xFu) << 4;
  for (unsigned s = 0; s < 4; ++s)
    if (m.StatusWord(s) >= 2) out[0] |= 1u << (8 + s);
}

// The next deliverable event; with `take`, the event is consumed and its
// source masked, as the handlers expect (they unmask when done).
uint32_t InterruptController::NextEvent(bool take) {
  // Injected events come first, oldest first, and are not subject to the masks.
  if (!injected_.empty()) {
    uint32_t e = injected_.front();
    if (take) injected_.erase(injected_.begin());
    return e;
  }
  for (int t = 0; t < 2; ++t) {
    // Bits 1 .. 5 of the routing register must hold 7: 0x0E lets the timer through, the reset
    // value 0 does not.
    bool routed = ((routing_[t] >> 1) & 0x1F) == 0x7;
    if (!timerMasked_[t] && routed && Timers().Asserted(t)) {
      // The timer may stay asserted after this; without the mask the next read would return the
      // same event again.
      if (take) timerMasked_[t] = true;
      return (kTypeTimer << 16) | (t == 0 ? 1u : 9u);
    }
  }
  for (unsigned k = 0; k < 4; ++k) {
    uint32_t bit = kMailboxBits[k];
    // A source raised while masked stays pending and is delivered once a write to 0x4104 opens its
    // bit.
    if ((mailboxPending_ & bit) && !(mailboxMask_ & bit)) {
      if (take) {
        mailboxPending_ &= ~bit;
        mailboxMask_ |= bit;
      }
      return (kTypeMailbox << 16) | k;
    }
  }
  // The unmasked lines in ascending order, a mask word at a time: a line
  // with a latched edge or a raised level.
  uint32_t level[4];
  LevelLines(level);
  for (unsigned word = 0; word * 32 < kControllerLines; ++word) {
    uint32_t open = ~mask_[word];
    if (kControllerLines - word * 32 < 32) open &= (1u << (kControllerLines - word * 32)) - 1;
    uint32_t ready = open & (edge_[word] | level[word]);
    if (ready == 0) continue;
    unsigned const line = word * 32 + unsigned(__builtin_ctz(ready));
    if (take) {
      // Taking clears the latched edge but not a level: a line whose device still holds it raised
      // comes back once it is unmasked.
      edge_[line / 32] &= ~(1u << (line % 32));
      mask_[line / 32] |= 1u << (line % 32);
    }
    return (kTypeExternal << 16) | line;
  }
  return 0;
}

bool InterruptController::Pending() { return NextEvent(false) != 0; }

void InterruptController::RaiseLine(unsigned line) {
  if (line >= kControllerLines) return;
  // Latched even while the line is masked, so the edge is not lost and shows up after unmasking.
  edge_[line / 32] |= 1u << (line % 32);
  Update();
}

void InterruptController::RaiseMailbox(unsigned source) {
  if (source >= 4) return;
  mailboxPending_ |= kMailboxBits[source];
  Update();
}

void InterruptController::RaiseExternalInput() {
  // The external block passes its input while its mask control (0x404) is 1.
  if (Get(extLatch_, 0x404) & 1) RaiseLine(12);
}

void InterruptController::InjectEvent(uint32_t event) {
  injected_.push_back(event);
  Update();
}

void InterruptController::ExtWrite(uint64_t offset, uint32_t value) { Set(extLatch_, offset, value); }

uint64_t InterruptController::Read(uint64_t offset, unsigned) {
  if (offset == 0x81C) {
    // Reading this register acknowledges: the event is consumed and its source masked, hence the
    // Update, since the IRQ input may have dropped.
    uint32_t e = NextEvent(true);
    Update();
    return e;
  }
  if (offset >= 0xA00 && offset < 0xA10) return mask_[(offset - 0xA00) / 4];
  if (offset >= 0xA80 && offset < 0xA90) return mask_[(offset - 0xA80) / 4];
  if (offset == 0xC00 || offset == 0xC04) return routing_[(offset - 0xC00) / 4];
  if (offset == 0x4100 || offset == 0x4104) return mailboxMask_;
  return Get(latch_, offset);
}

void InterruptController::Write(uint64_t offset, uint64_t value64, unsigned) {
  uint32_t value = uint32_t(value64);
  if (offset >= 0xA00 && offset < 0xA10) {
    // Ones set mask bits and zeros change nothing, so one line can be masked without a
    // read-modify-write; the range at 0xA80 clears bits the same way.
    mask_[(offset - 0xA00) / 4] |= value;
  } else if (offset >= 0xA80 && offset < 0xA90) {
    mask_[(offset - 0xA80) / 4] &= ~value;
  } else if (offset == 0xC00 || offset == 0xC04) {
    routing_[(offset - 0xC00) / 4] = value;
  } else if (offset == 0xC10 || offset == 0xC14) {
    if (value & 2) timerMasked_[(offset - 0xC10) / 4] = true;
  } else if (offset == 0xC18 || offset == 0xC1C) {
    if (value & 2) timerMasked_[(offset - 0xC18) / 4] = false;
  } else if (offset == 0x4100) {
    mailboxMask_ |= value & 0x1111;
  } else if (offset == 0x4104) {
    mailboxMask_ &= ~(value & 0x1111);
  } else if (offset == 0x81C) {
    // read-only
  } else {
    Set(latch_, offset, value);
  }
  Update();
}

}  // namespace board
