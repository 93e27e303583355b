#include "isp_config_block.h"

#include <board/board_devices.h>

#include "depth_engine.h"
#include "fd_engine.h"
#include "isp_attention_response.h"
#include "isp_body_response.h"
#include "isp_face_response.h"
#include "isp_fe_stats.h"
#include "isp_model.h"
#include "isp_timers.h"
#include "raw_input.h"
#include "receivers.h"

namespace isp {

namespace {
// The 24 MHz reference as the generic counter counts it.
uint64_t Reference() { return board::Timers().Counter(); }
}  // namespace

void ConfigBlock::Reset() {
  chipId_ = 10u << 16;
  control_ = kTimerResetValue;
  count_ = 0;
  since_ = Reference();
  latchedHigh_ = 0;
  stuck_ = false;
  speed_ = 1;
  latch_.clear();
}

uint64_t ConfigBlock::TimeCode() const {
  if (!(control_ & kTimerEnable) || stuck_) return count_;
  uint64_t elapsed = Reference() - since_;
  return count_ + ((elapsed * speed_) >> (control_ & 15));
}

void ConfigBlock::Fold() {
  uint64_t now = Reference();
  if ((control_ & kTimerEnable) && !stuck_) {
    // Keep the divider's remainder: only whole ticks move the count.
    unsigned d = control_ & 15;
    uint64_t ticks = ((now - since_) * speed_) >> d;
    count_ += ticks;
    since_ += speed_ == 1 ? ticks << d : now - since_;
  } else {
    since_ = now;
  }
}

void ConfigBlock::InjectStuck(bool stuck) {
  Fold();
  stuck_ = stuck;
}

void ConfigBlock::InjectSpeed(uint32_t factor) {
  Fold();
  speed_ = factor == 0 ? 1 : factor;
}

uint64_t ConfigBlock::Read(uint64_t offset, unsigned width) {
  switch (offset) {
    case kChipId: return chipId_;
    case kTimerControl: return control_;
    case kTimeCodeLow: {
      // Reading the low word latches the high word, so a pair read low
      // first is one consistent count.
      uint64_t t = TimeCode();
      latchedHigh_ = t >> 32;
      return width == 8 ? t : uint32_t(t);
    }
    case kTimeCodeHigh: return uint32_t(latchedHigh_);
    default: {
      auto it = latch_.find(offset);
      return it == latch_.end() ? 0 : it->second;
    }
  }
}

void ConfigBlock::Write(uint64_t offset, uint64_t value, unsigned) {
  switch (offset) {
    case kChipId:
    case kTimeCodeLow:
    case kTimeCodeHigh: return;  // read-only
    case kTimerControl:
      Fold();
      control_ = uint32_t(value);
      return;
    default: latch_[offset] = uint32_t(value);
  }
}

ConfigBlock& Config() {
  static ConfigBlock block;
  return block;
}

uint64_t BlockResetRegister::Read(uint64_t, unsigned) { return value_; }

void BlockResetRegister::Write(uint64_t, uint64_t value64, unsigned) {
  uint32_t const value = uint32_t(value64);
  uint32_t const released = value_ & ~value;
  writes_.push_back({board::Now(), value});
  value_ = value;
  for (unsigned b = 0; b < 32; ++b)
    if (released >> b & 1) ++pulses_[b];
  // Bit 3 holds the first statistics block, bit 4 the second.
  if (released >> 3 & 1) FEStats().BlockReset(0);
  if (released >> 4 & 1) FEStats().BlockReset(1);
}

void BlockResetRegister::Reset() {
  value_ = 0;
  for (auto& p : pulses_) p = 0;
  writes_.clear();
}

BlockResetRegister& BlockReset() {
  static BlockResetRegister reg;
  return reg;
}

void Install() {
  Config().Reset();
  Model().Reset();
  Pio().Reset();
  InstallReceivers();
  InstallRawInputs();
  InstallDepthEngine();
  InstallFdEngine();
  BodyResponseModel().Reset();
  FaceResponseModel().Reset();
  for (uint32_t h = 0; h < AttentionResponse::kHeads; ++h) AttentionResponseModel(h).Reset();
  // The configuration block is the start of bank 0: one device decodes both banks.
  board::MapDevice(kIspBase, kIspSpan, &Model());
  board::MapDevice(kPioBase, kPioSize, &Pio());
  Timers().Reset();
  // A new board starts with no events: the models' event ids of the last
  // board are dropped by these resets, not cancelled.
  board::Mailbox().timerBlock = &Timers();
  BlockReset().Reset();
  board::Mailbox().blockReset = &BlockReset();
}

}  // namespace isp
