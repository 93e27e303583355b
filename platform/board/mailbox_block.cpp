// Mailbox registers, status words and doorbells shared with the host.
#include <board/board_devices.h>

namespace board {

namespace {
// Status words of the sources on lines 8 .. 11.
constexpr uint64_t kStatusOffsets[4] = {0x014, 0x034, 0x054, 0x074};
constexpr uint64_t kMailbox0 = 0x100;
constexpr uint64_t kHostRingsFirmware = 0x500;  // host side: set
constexpr uint64_t kFirmwarePending = 0x504;    // firmware: read pending, write 1 to clear
constexpr uint64_t kFirmwareRingsHost = 0x508;  // firmware: set
constexpr uint64_t kHostPending = 0x50C;        // host side: read pending, write 1 to clear
constexpr uint64_t kBlockReset = 0x300;
}  // namespace

void MailboxBlock::Reset() {
  for (auto& m : mailbox_) m = 0;
  for (auto& s : status_) s = 0;
  toFirmware_ = toHost_ = 0;
  latch_.clear();
  IrqInputsChanged();
}

void MailboxBlock::HostWriteMailbox(unsigned i, uint32_t value) {
  if (i < 8) mailbox_[i] = value;
}

void MailboxBlock::HostRing(unsigned manager) {
  if (manager >= 32) return;
  toFirmware_ |= 1u << manager;
  Ic().Update();
}

// Bits for the host feed no controller line, so no Update is needed.
void MailboxBlock::HostClear(uint32_t bits) { toHost_ &= ~bits; }

void MailboxBlock::SetStatusWord(unsigned source, uint32_t value) {
  if (source >= 4) return;
  status_[source] = value;
  Ic().Update();
}

uint64_t MailboxBlock::Read(uint64_t offset, unsigned width) {
  // An attached timer block takes the whole range below 0x80, including the four status offsets;
  // status words are then set through SetStatusWord, not through register writes.
  if (offset < 0x80 && timerBlock != nullptr) return timerBlock->Read(offset, width);
  if (offset == kBlockReset && blockReset != nullptr) return blockReset->Read(0, width);
  for (unsigned k = 0; k < 4; ++k)
    if (offset == kStatusOffsets[k]) return status_[k];
  // Eight words at aligned offsets: 0x10C is mailbox 3, while 0x10D falls through to the latch.
  if (offset >= kMailbox0 && offset < kMailbox0 + 32 && (offset & 3) == 0) return mailbox_[(offset - kMailbox0) / 4];
  // Both offsets of a doorbell pair read the same word, so reading the set register shows what is
  // still pending.
  if (offset == kFirmwarePending || offset == kHostRingsFirmware) return toFirmware_;
  if (offset == kFirmwareRingsHost || offset == kHostPending) return toHost_;
  for (auto const& [o, v] : latch_)
    if (o == offset) return v;
  return 0;
}

void MailboxBlock::Write(uint64_t offset, uint64_t value64, unsigned width) {
  if (offset < 0x80 && timerBlock != nullptr) {
    timerBlock->Write(offset, value64, width);
    return;
  }
  if (offset == kBlockReset && blockReset != nullptr) {
    blockReset->Write(0, value64, width);
    return;
  }
  uint32_t value = uint32_t(value64);
  for (unsigned k = 0; k < 4; ++k)
    if (offset == kStatusOffsets[k]) {
      SetStatusWord(k, value);
      return;
    }
  if (offset >= kMailbox0 && offset < kMailbox0 + 32 && (offset & 3) == 0) {
    mailbox_[(offset - kMailbox0) / 4] = value;
    // Runs after the store, so the callback can read the new value back; HostWriteMailbox does not
    // trigger it.
    if (onFirmwareMailboxWrite) onFirmwareMailboxWrite(unsigned((offset - kMailbox0) / 4), value);
    return;
  }
  switch (offset) {
    case kHostRingsFirmware:
      toFirmware_ |= value;
      Ic().Update();
      return;
    case kFirmwarePending:
      // Clears just the bits written as 1: with 0x5 pending, writing 0x4 leaves 0x1, so the ring
      // of another manager survives.
      toFirmware_ &= ~value;
      Ic().Update();
      return;
    case kFirmwareRingsHost:
      toHost_ |= value;
      // Gets the bits of this write, not the sum in toHost_, so ringing a bit that is still
      // pending notifies the host again.
      if (value && onHostDoorbell) onHostDoorbell(value);
      return;
    case kHostPending: toHost_ &= ~value; return;
    default: break;
  }
  for (auto& [o, v] : latch_)
    if (o == offset) {
      v = value;
      return;
    }
  latch_.emplace_back(offset, value);
}

}  // namespace board
