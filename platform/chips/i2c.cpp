/*
 * Plays an I2C master with FIFOs on the virtual clock, and the chips it talks to. Write queues a
 * word and calls Kick, which times one word at a time; when its event fires, Step applies the word
 * to the addressed chip and Kick takes the next. EndTransfer and Abort close the transfer and set
 * status bits, which UpdateLine turns into the interrupt level. inFlight_ marks a word being timed
 * and inTransfer_ an open transfer, while generation_ lets an event from before a reset recognise
 * itself and return.
 */
#include "i2c.h"

#include <algorithm>

namespace chips {

// ---- chips ----

bool Chip::Select(bool) {
  dataBytes_ = 0;
  return Powered() && !faults.nackAddress;
}

bool Chip::Write(uint8_t byte) {
  if (!Powered()) return false;
  // With a limit of 2, two bytes pass and the third is refused before WriteByte sees it. Register
  // address bytes count as well.
  if (faults.nackDataAfter >= 0 && dataBytes_ >= faults.nackDataAfter) return false;
  ++dataBytes_;
  return WriteByte(byte);
}

uint8_t Chip::Read() {
  if (!Powered()) return 0xFF;
  uint8_t byte = ReadByte();
  return faults.spoilRead ? faults.spoilRead(byte) : byte;
}

// The bus also calls this at a repeated start, so StopCondition runs between the two halves of a
// combined transfer.
void Chip::Stop() {
  dataBytes_ = 0;
  StopCondition();
}

void RegisterChip::Define(uint16_t reg, uint8_t reset, Access access) { regs_[reg] = {reset, access, reset}; }

void RegisterChip::PowerLoss() {
  for (auto& r : regs_) r.second.value = r.second.reset;
  phase_ = 0;
  pointer_ = 0;
}

void RegisterChip::DefineRange(uint16_t first, unsigned count, uint8_t reset, Access access) {
  for (unsigned i = 0; i < count; ++i) Define(uint16_t(first + i), reset, access);
}

uint8_t RegisterChip::Value(uint16_t reg) const {
  auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second.value;
}

// Ignores the access kind, calls no callback and leaves no entry in writes; an undefined register
// is left undefined.
void RegisterChip::Set(uint16_t reg, uint8_t value) {
  auto it = regs_.find(reg);
  if (it != regs_.end()) it->second.value = value;
}

bool RegisterChip::WriteByte(uint8_t byte) {
  if (phase_ < addressBytes_) {
    if (addressBytes_ == 1)
      pointer_ = byte;
    else
      pointer_ = phase_ == 0 ? uint16_t(byte << 8) : uint16_t(pointer_ | byte);
    ++phase_;
    return true;
  }
  // The pointer moves on even when the write is refused, so later bytes of a burst still reach
  // their own registers.
  uint16_t reg = pointer_++;
  auto it = regs_.find(reg);
  if (it == regs_.end() || it->second.access == Access::kReadOnly) {
    ++refusedWrites;
    return true;
  }
  // Recorded before onHold is asked, so held bytes are listed too.
  writes.emplace_back(reg, byte);
  // A chip that holds the byte elsewhere (a register group) keeps the
  // register as it is.
  if (onHold && onHold(reg, byte)) return true;
  it->second.value = byte;
  if (onWrite) onWrite(reg, byte);
  return true;
}

uint8_t RegisterChip::ReadByte() {
  uint16_t reg = pointer_++;
  auto it = regs_.find(reg);
  if (it == regs_.end() || it->second.access == Access::kWriteOnly) return 0;
  // Copied before onRead runs, because that callback may clear the register.
  uint8_t const value = it->second.value;
  if (onRead) onRead(reg);
  return value;
}

// ---- the master ----

void I2cBus::Reset() {
  if (event_ != 0) board::Cancel(event_);
  event_ = 0;
  ++generation_;
  tx_.clear();
  rx_.clear();
  status_ = enable_ = control_ = xfer_ = 0;
  for (auto& t : timing_) t = 0;
  inFlight_ = inTransfer_ = reading_ = false;
  current_ = nullptr;
  jam = sclStuck = masterTimeout = false;
  transfers.clear();
  onTransfer = nullptr;
  if (board::LineRaised(line_)) board::LowerLine(line_);
}

void I2cBus::Attach(Chip* chip) {
  if (std::find(chips_.begin(), chips_.end(), chip) == chips_.end()) chips_.push_back(chip);
}

void I2cBus::Detach(Chip* chip) {
  chips_.erase(std::remove(chips_.begin(), chips_.end(), chip), chips_.end());
  // The transfer itself stays open: further reads give 0xFF and a further data byte is refused.
  if (current_ == chip) current_ = nullptr;
}

Chip* I2cBus::Find(uint8_t address) const {
  for (Chip* c : chips_)
    if (c->Address() == address) return c;
  return nullptr;
}

double I2cBus::SclHz() const { return double(board::kSecond) / double(BitTime()); }

board::Time I2cBus::BitTime() const {
  uint64_t divider = control_ & 0xFF;
  // A divider of 0 counts as 1, which also keeps SclHz from dividing by zero.
  if (divider == 0) divider = 1;
  // A divider of 2 with 4 in this field makes one bit last 2 x 20 = 40 functional clocks.
  uint64_t period = 16 + ((timing_[1] >> 16) & 0xFF);
  return board::kSecond * divider * period / kFunctionalClock;
}

uint64_t I2cBus::Read(uint64_t offset, unsigned) {
  switch (offset) {
    case kRxFifo: {
      // Bit 8 cannot occur in a data byte, so it tells an empty FIFO from a received 0.
      if (rx_.empty()) return 0x100;
      uint8_t b = rx_.front();
      rx_.pop_front();
      return b;
    }
    case kFifoStatus: {
      // Three queued words, one on the wire and an open transfer give 5; the field is 0 only when
      // nothing is left to do.
      uint32_t busy = uint32_t(std::min<size_t>(255, tx_.size() + (inFlight_ ? 1 : 0) + (inTransfer_ ? 1 : 0)));
      return busy | uint32_t(std::min<size_t>(255, tx_.size())) << 8 |
             uint32_t(std::min<size_t>(255, rx_.size())) << 16;
    }
    case kTransferStatus: return xfer_;
    case kIntStatus: return status_;
    case kIntEnable: return enable_;
    case kControl: return control_ & 0xFF;
    case kTiming2C: return timing_[0];
    case kTiming30: return timing_[1];
    case kTiming34: return timing_[2];
    case kTiming38: return timing_[3];
    case kTiming3C: return timing_[4];
    default: return 0;
  }
}

void I2cBus::Write(uint64_t offset, uint64_t value64, unsigned) {
  uint32_t value = uint32_t(value64);
  switch (offset) {
    case kTxFifo:
      if (tx_.size() >= kTxDepth) {
        status_ |= kMtf;  // overrun: the word is lost
      } else {
        tx_.push_back(value & 0x7FF);
        Kick();
      }
      break;
    case kCommand:
      if (value & 0x80000000u) {
        // A chip that never answers holds SCL low for as long as its transfer is open, so the
        // sampled line shows low.
        bool stalled = inTransfer_ && current_ != nullptr && current_->faults.neverAnswers;
        status_ = (status_ & ~uint32_t(kSda | kScl)) | (jam ? 0u : uint32_t(kSda)) |
                  (sclStuck || stalled ? 0u : uint32_t(kScl));
      }
      break;
    // Writing a 1 clears that bit; zeros leave theirs alone.
    case kIntStatus: status_ &= ~value; break;
    case kIntEnable: enable_ = value; break;
    case kControl:
      control_ = value & 0xFF;
      if (value & 0x700) {
        // Master reset: both FIFOs flushed, the transfer in progress dropped.
        if (event_ != 0) board::Cancel(event_);
        event_ = 0;
        ++generation_;
        // The chip gets its stop before current_ is cleared, so it does not stay in the middle of
        // a transfer.
        if (inTransfer_ && current_ != nullptr) current_->Stop();
        tx_.clear();
        rx_.clear();
        inFlight_ = inTransfer_ = reading_ = false;
        current_ = nullptr;
        xfer_ = 0;
      }
      break;
    case kTiming2C: timing_[0] = value; break;
    case kTiming30: timing_[1] = value; break;
    case kTiming34: timing_[2] = value; break;
    case kTiming38: timing_[3] = value; break;
    case kTiming3C: timing_[4] = value; break;
    default: break;
  }
  // A write can change the status or the enable mask, so the interrupt level is worked out again
  // after each one.
  UpdateLine();
}

void I2cBus::UpdateLine() {
  bool level = (status_ & enable_) != 0;
  if (level && !board::LineRaised(line_)) board::RaiseLine(line_);
  if (!level && board::LineRaised(line_)) board::LowerLine(line_);
}

// Starts the next word when the engine is free. A transfer whose words stop
// coming (the FIFO ran empty before its stop) ends with MTF after the master
// time-out.
void I2cBus::Kick() {
  if (inFlight_) return;
  uint64_t gen = generation_;
  if (tx_.empty()) {
    // A time-out already running is left alone, so the wait counts from when the words ran out.
    if (inTransfer_ && event_ == 0)
      event_ = board::ScheduleIn(kMasterTimeout, [this, gen] {
        if (gen != generation_) return;
        event_ = 0;
        Abort(kXsTimeout, kMtf | kXferEnd);
      });
    return;
  }
  if (event_ != 0) {  // a pending underrun time-out: the next word came in time
    board::Cancel(event_);
    event_ = 0;
  }
  uint32_t word = tx_.front();
  tx_.pop_front();
  board::Time bit = BitTime();
  board::Time d = 0;
  bool stalls = false;
  if (word & kTxStart) {
    // Start condition, eight bits and the acknowledge.
    d = 10 * bit;
    Chip* c = Find(uint8_t((word & 0xFF) >> 1));
    // A missing, unpowered or refusing chip does not stall the bus; its word runs its normal time
    // and Step reports the address as not acknowledged.
    if (masterTimeout || (c != nullptr && c->Powered() && !c->faults.nackAddress && c->faults.neverAnswers))
      stalls = true;
  } else if (word & kTxRead) {
    unsigned n = word & 0xFF;
    // Eight bits and an acknowledge per byte: reading 4 bytes with a stop takes 37 bit times.
    d = n * 9 * bit;
    if (current_ != nullptr) d += n * current_->faults.stretch;
    if (current_ != nullptr && current_->faults.stretch > kMasterTimeout) stalls = true;
  } else {
    d = 9 * bit;
    if (current_ != nullptr) d += current_->faults.stretch;
    if (current_ != nullptr && current_->faults.stretch > kMasterTimeout) stalls = true;
  }
  if (word & kTxStop) d += bit;
  inFlight_ = true;
  if (stalls) {
    // SCL held low past the master's time-out.
    if (word & kTxStart) {
      Chip* c = Find(uint8_t((word & 0xFF) >> 1));
      current_ = c;
      inTransfer_ = true;
      // A stalled start never reaches Step, so the transfer is recorded here for Abort to close.
      transfers.push_back({uint8_t((word & 0xFF) >> 1), bool(word & 1), true, {}, board::Now(), 0});
    }
    event_ = board::ScheduleIn(10 * bit + kMasterTimeout, [this, gen] {
      if (gen != generation_) return;
      event_ = 0;
      inFlight_ = false;
      Abort(kXsTimeout, kMto | kXferEnd);
    });
    return;
  }
  event_ = board::ScheduleIn(d, [this, gen, word] {
    if (gen != generation_) return;
    event_ = 0;
    // Must come before Step: an Abort inside it calls Kick, which does nothing while a word is in
    // flight.
    inFlight_ = false;
    Step(word);
    UpdateLine();
    Kick();
  });
}

void I2cBus::Step(uint32_t word) {
  board::Time now = board::Now();
  if (word & kTxStart) {
    // Lets the chip finish its write before it is selected again; the EEPROM commits its page here
    // and keeps its address pointer.
    if (inTransfer_ && current_ != nullptr) current_->Stop();  // repeated start
    uint8_t address = uint8_t((word & 0xFF) >> 1);
    bool read = word & 1;
    if (jam) {
      // SDA held low: no start condition; the rest of the FIFO is dropped.
      xfer_ = uint32_t(kXsJam) << 28;
      status_ |= kJam;
      tx_.clear();
      inTransfer_ = false;
      current_ = nullptr;
      return;
    }
    Chip* c = Find(address);
    bool ack = c != nullptr && c->Select(read);
    // Recorded before the acknowledge is checked, so refused addresses are listed too. The start
    // is dated back by the ten bits already spent.
    transfers.push_back({address, read, ack, {}, now - 10 * BitTime(), 0});
    inTransfer_ = true;
    current_ = c;
    reading_ = read;
    xfer_ = 1;
    if (!ack) {
      Abort(kXsNackAddress, kNack | kXferEnd);
      return;
    }
    if (word & kTxStop) EndTransfer(true);
    return;
  }
  if (!inTransfer_) {
    status_ |= kMtf;  // a byte with no transfer to go in
    return;
  }
  if (word & kTxRead) {
    unsigned n = word & 0xFF;
    for (unsigned i = 0; i < n; ++i) {
      uint8_t b = current_ != nullptr ? current_->Read() : 0xFF;
      // Bytes that do not fit are lost to the master but still appear in the transfer record.
      if (rx_.size() < kRxDepth) rx_.push_back(b);
      if (!transfers.empty()) transfers.back().bytes.push_back(b);
    }
    xfer_ = 1 | uint32_t(std::min<size_t>(255, transfers.back().bytes.size())) << 8;
  } else {
    uint8_t b = uint8_t(word & 0xFF);
    // Stored before the chip answers, so the record includes the refused byte.
    if (!transfers.empty()) transfers.back().bytes.push_back(b);
    xfer_ = 1 | uint32_t(std::min<size_t>(255, transfers.back().bytes.size())) << 8;
    if (current_ == nullptr || !current_->Write(b)) {
      Abort(kXsNackData, kNack | kXferEnd);
      return;
    }
  }
  if (word & kTxStop) EndTransfer(true);
}

void I2cBus::EndTransfer(bool) {
  if (current_ != nullptr) current_->Stop();
  inTransfer_ = false;
  current_ = nullptr;
  // Bit 0 means a transfer is running; the byte count in bits 8 to 15 stays readable.
  xfer_ &= ~1u;
  status_ |= kXferEnd;
  // Raised at the end of the transfer, not as each byte arrives.
  if (!rx_.empty()) status_ |= kMrne;
  if (!transfers.empty()) {
    transfers.back().end = board::Now();
    if (onTransfer) onTransfer(transfers.back());
  }
}

// Ends the transfer in progress with an error: a stop is sent, the rest of
// the transfer's words (repeated starts included) are dropped from the FIFO
// up to its stop, and the status shows the error with transfer end.
void I2cBus::Abort(uint32_t error, uint32_t bits) {
  while (!tx_.empty()) {
    uint32_t w = tx_.front();
    tx_.pop_front();
    if (w & kTxStop) break;
  }
  if (current_ != nullptr) current_->Stop();
  inTransfer_ = false;
  current_ = nullptr;
  // Drops the running bit and any old error but keeps the byte count: 0x301 with error 2 becomes
  // 0x20000300.
  xfer_ = (xfer_ & ~1u & 0x0FFFFFFFu) | error << 28;
  status_ |= bits;
  if (!transfers.empty()) {
    transfers.back().end = board::Now();
    if (onTransfer) onTransfer(transfers.back());
  }
  // Abort also runs from the time-out events, which do not update the line or start the next word
  // themselves.
  UpdateLine();
  Kick();
}

I2cBus& Bus(int n) {
  static I2cBus buses[kBusCount] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  // An index out of range gives bus 0.
  return buses[n < 0 || n >= kBusCount ? 0 : n];
}

void Install() {
  for (int n = 0; n < kBusCount; ++n) {
    Bus(n).Reset();
    // The mapping keeps a pointer to the bus, which stays good because the array in Bus is static.
    board::MapDevice(kI2cBase + kI2cStride * uint64_t(n), kI2cStride, &Bus(n));
  }
}

}  // namespace chips
