/*
 * Plays the host's side against firmware on a simulated board. Poll() steps through the handshake:
 * the firmware announces itself, the host publishes a boot block, checks the channel table that
 * comes back and waits for the release. Doorbells from the firmware lead to Serve(), which drains
 * the rings of the managers named in the bits. Blocks sent to the firmware come from memory_,
 * which also answers the firmware's own allocation requests. Work runs as board events, so replies
 * need the board's scheduler to advance.
 */
#include "host_driver.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

#include <board/board_devices.h>

namespace host {

namespace {
// The offsets below bound the areas: the table area has 0x1F000 bytes before the log area, and the
// log area 0xE0000 bytes before the extra heap.
constexpr uint32_t kWindow = uint32_t(BOARD_SHARED_BASE);
constexpr uint32_t kBootBlockAt = kWindow;
constexpr uint32_t kTableAreaAt = kWindow + 0x1000;
constexpr uint32_t kLogAreaAt = kWindow + 0x20000;
constexpr uint32_t kExtraHeapAt = kWindow + 0x100000;
// The extra heap may take everything up to the host's buffer pool.
constexpr uint32_t kPoolAt = kExtraHeapAt + kExtraHeapRoom;
}  // namespace

// ---- host memory ----

void HostMemory::Reset(uint64_t base, uint64_t size) {
  base_ = base;
  size_ = size;
  blocks_.clear();
  nextHandle_ = 1;
}

// First fit over blocks_ in address order. Returns 0 when no gap is large enough, so 0 is never a
// valid block.
uint32_t HostMemory::Allocate(uint32_t size, uint32_t tag) {
  // Rounds up to whole pages in 64 bits, so a size near 4 GiB can't wrap; a size of 0 still takes
  // one page.
  uint64_t need = (uint64_t(size) + kPage - 1) / kPage * kPage;
  if (need == 0) need = kPage;
  uint64_t at = base_;
  for (const auto& [addr, b] : blocks_) {
    // The gap before this block is large enough; otherwise the search goes on from the block's
    // end.
    if (addr >= at + need) break;
    at = uint64_t(addr) + b.size;
  }
  if (at + need > base_ + size_) return 0;
  // Handles keep counting up until Reset(), so a reused address still gets a different handle.
  blocks_[uint32_t(at)] = Block{uint32_t(need), tag, nextHandle_++};
  Zero(at, need);
  return uint32_t(at);
}

// A block is handed out zeroed. A large one is given back to the window's
// memory object instead (both views read zeroes until written), which costs
// neither the stores nor the pages of a block the firmware never fills.
void HostMemory::Zero(uint64_t at, uint64_t size) {
  constexpr uint64_t kRemoveFrom = 16 * kPage;
  // Window addresses are used directly as pointers. If madvise() fails, the stores below zero the
  // block instead.
  if (size < kRemoveFrom || madvise(reinterpret_cast<void*>(uintptr_t(at)), size, MADV_REMOVE) != 0)
    std::memset(reinterpret_cast<void*>(uintptr_t(at)), 0, size);
}

// Needs the exact start of a block; an address inside one frees nothing and returns false.
bool HostMemory::Free(uint32_t address) { return blocks_.erase(address) != 0; }

uint32_t HostMemory::TagOf(uint32_t address) const {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? 0 : it->second.tag;
}
uint32_t HostMemory::SizeOf(uint32_t address) const {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? 0 : it->second.size;
}
uint32_t HostMemory::HandleOf(uint32_t address) const {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? 0 : it->second.handle;
}

// ---- driver ----

HostDriver::HostDriver(Config config) : config_(std::move(config)) {
  refuseAllocations = config_.refuseAllocations;
  // The base the host hands the firmware is the one the board's devices
  // translate with.
  board::SetPhysicalBase(config_.physicalBase);
  board_region w = board_shared_window();
  uint64_t const room = w.base + w.size - kPoolAt;
  // A configured size of 0, or one beyond the window's end, means all the room that is left.
  memory_.Reset(kPoolAt, config_.hostMemorySize != 0 && config_.hostMemorySize < room ? config_.hostMemorySize : room);
  std::memset(At(kBootBlockAt), 0, 0x1000);
  board::Mailbox().onHostDoorbell = [this](uint32_t bits) {
    // Defers the work to a board event of its own, so rings aren't drained from inside the mailbox
    // callback.
    board::ScheduleIn(0, [this, bits] {
      if (alive_) Serve(bits);
    });
  };
  poll_ = board::ScheduleIn(0, [this] { Poll(); });
  pollArmed_ = true;
}

HostDriver::~HostDriver() {
  alive_ = false;
  // The scheduled poll captures this, so it must not outlive the driver.
  if (pollArmed_) board::Cancel(poll_);
  board::Mailbox().onHostDoorbell = nullptr;
}

void HostDriver::Snap(Phase p) {
  Snapshot s{p, {}, board::Now()};
  for (unsigned i = 0; i < 8; ++i) s.reg[i] = board::Mailbox().HostReadMailbox(i);
  handshake_.push_back(s);
}

void HostDriver::Fail(const std::string& why) {
  failure_ = why;
  phase_ = Phase::kFailed;
}

bool HostDriver::InWindow(uint32_t address, uint32_t size) const {
  // The cached alias of the window is refused as well: the firmware must pass plain addresses.
  return address != 0 && board_in_shared_window(address, size) && (address & BOARD_SHARED_CACHED_ALIAS) == 0;
}

// Takes at most one handshake step per call, from one reading of the registers, and schedules
// itself again until the driver is running or has failed.
void HostDriver::Poll() {
  pollArmed_ = false;
  uint32_t reg[8];
  for (unsigned i = 0; i < 8; ++i) reg[i] = board::Mailbox().HostReadMailbox(i);
  switch (phase_) {
    case Phase::kWaitAnnounce:
      if (reg[kMbReady] == kReadyCode) Announce(reg);
      break;
    case Phase::kWaitTable:
      if (reg[kMbReady] == kReadyCode) TakeTable(reg);
      break;
    case Phase::kWaitRelease:
      // Register 0 held the table start and TakeTable() wrote kReadyCode to the other, so zeroes
      // in both show that the firmware has moved on.
      if (reg[0] == 0 && reg[kMbExtraHeap] == 0) {
        Snap(Phase::kRunning);
        phase_ = Phase::kRunning;
      }
      break;
    default: break;
  }
  if (phase_ != Phase::kRunning && phase_ != Phase::kFailed) {
    poll_ = board::ScheduleIn(config_.pollInterval, [this] { Poll(); });
    pollArmed_ = true;
  }
}

void HostDriver::Announce(const uint32_t* reg) {
  Snap(Phase::kWaitAnnounce);
  if (reg[kMbCount] != kChannelCount || reg[kMbTableSize] != kTableSize || reg[kMbDescriptorSize] != kDescriptorSize)
    return Fail("firmware announced an unexpected table");
  uint8_t* b = At(kBootBlockAt);
  std::memset(b, 0, boot::kSize);
  // The firmware asks for the least it needs on the device; on the simulated
  // board every task stack takes RTXC_STACK_BLOCK times its size from the
  // heap, so the host gives all the room it has set aside for it.
  if (config_.extraHeapSize != ~0u)
    extraHeapSize_ = config_.extraHeapSize;
  else
    extraHeapSize_ = reg[kMbExtraHeap] > kExtraHeapRoom ? reg[kMbExtraHeap] : kExtraHeapRoom;
  // Without an extra heap the base is 0 too, rather than an address with no room behind it.
  extraHeapBase_ = extraHeapSize_ ? kExtraHeapAt : 0;
  // A non-zero misalignment obliges the firmware to round the address up, which TakeTable()
  // checks.
  tableAddress_ = kTableAreaAt + config_.tableMisalign;
  std::memset(At(kTableAreaAt), 0, config_.tableAreaSize);
  Store32(b + boot::kPhysicalBase, config_.physicalBase);
  Store32(b + boot::kTableAddress, tableAddress_);
  Store32(b + boot::kSharedBase, kWindow);
  Store32(b + boot::kSharedSize, uint32_t(board_shared_window().size));
  Store32(b + boot::kExtraHeapBase, extraHeapBase_);
  Store32(b + boot::kExtraHeapSize, extraHeapSize_);
  Store32(b + boot::kPlatformId, config_.platformId);
  if (config_.logAreaSize) {
    logArea_ = kLogAreaAt;
    std::memset(At(logArea_), 0, config_.logAreaSize);
    Store32(b + boot::kLogArea, logArea_);
    Store32(b + boot::kLogSize, config_.logAreaSize);
    Store32(b + boot::kLogEntrySize, config_.logEntrySize);
  }
  Store32(b + boot::kTableAreaSize, config_.tableAreaSize);
  // Arguments beyond kMaxArgs are dropped, so the block's fixed array can't overflow.
  uint32_t n = uint32_t(std::min<size_t>(config_.bootArgs.size(), boot::kMaxArgs));
  Store32(b + boot::kArgCount, n);
  for (uint32_t i = 0; i < n; ++i) Store32(b + boot::kArgs + 4 * i, config_.bootArgs[i]);
  // Runs after the fields are filled in and before the address is published, so the hook has the
  // last word.
  if (editBootBlock) editBootBlock(b);
  bootBlock_ = kBootBlockAt;
  board::Mailbox().HostWriteMailbox(0, bootBlock_);
  // Written after the block's address, so a reader that sees the change finds the address in
  // place. It also replaces kReadyCode, which the firmware must write again before Poll() takes
  // the table.
  board::Mailbox().HostWriteMailbox(kMbReady, ~kReadyCode);
  phase_ = Phase::kWaitTable;
}

void HostDriver::TakeTable(const uint32_t* reg) {
  Snap(Phase::kWaitTable);
  tableStart_ = reg[0];
  // Rounds up to 64 bytes: an address ending in 0x1004 gives one ending in 0x1040, and an aligned
  // one stays as it is.
  uint32_t expect = (tableAddress_ + 63) & ~63u;
  if (tableStart_ != expect) return Fail("table start is not the rounded table address");
  std::string why = CheckTable(At(tableStart_), tableStart_);
  if (!why.empty()) return Fail(why);
  for (uint32_t i = 0; i < kChannelCount; ++i) {
    const ChannelSpec& s = kChannels[i];
    uint8_t* ring = At(tableStart_ + s.ringOffset);
    // The host sends first on host-request rings; it reads the others.
    rings_[i] = HostRing(ring, s.slots, s.type == kHostRequest ? 1 : 0, s.type == kOneWay);
  }
  board::Mailbox().HostWriteMailbox(kMbExtraHeap, kReadyCode);
  phase_ = Phase::kWaitRelease;
}

// Returns null for an unknown name, and for a known one until the firmware has reported its table.
HostRing* HostDriver::Ring(const std::string& name) {
  for (uint32_t i = 0; i < kChannelCount; ++i)
    if (name == kChannels[i].name) return tableStart_ ? &rings_[i] : nullptr;
  return nullptr;
}

uint32_t HostDriver::ManagerOf(const std::string& name) const {
  for (const auto& s : kChannels)
    if (name == s.name) return s.manager;
  return ~0u;
}

void HostDriver::Ring(uint32_t manager) { board::Mailbox().HostRing(manager); }

void HostDriver::Serve(uint32_t bits) {
  // Cleared before the rings are drained, so a bell rung meanwhile raises a new event instead of
  // being lost.
  board::Mailbox().HostClear(bits);
  ++doorbells;
  if (tableStart_ == 0) return;
  for (uint32_t m = 0; m < 4; ++m)
    if (bits & (1u << m)) {
      ++bells[m];
      ServeManager(m);
    }
}

void HostDriver::ServeManager(uint32_t manager) {
  Slot s;
  if (manager == 0) {
    // Entries stay in the ring while the terminal is held.
    if (holdTerminal_) return;
    HostRing& r = *Ring("TERMINAL");
    while (r.OneWayReceive(&s)) {
      if (!InWindow(s.address, kTerminalEntry) || s.length > kTerminalEntry) {
        ++terminalRejected;
        continue;
      }
      const char* text = reinterpret_cast<const char*>(At(s.address));
      // The text ends at the first NUL or at the entry's limit, while the recorded length is what
      // the firmware claimed.
      TerminalLine line{s.argument, s.length, std::string(text, strnlen(text, std::min(s.length, kTerminalEntry))),
                        s.address};
      terminal_.push_back(line);
      terminalText_ += terminal_.back().text;
      if (onTerminal) onTerminal(terminal_.back());
    }
  } else if (manager == 1) {
    while (Ring("IO")->Receive(&s)) {
      // The command's block isn't freed here; it stays with the caller of SendCommand().
      ioAnswers.push_back(s);
      if (onIoAnswer) onIoAnswer(s);
    }
    while (Ring("DEBUG")->Receive(&s)) debugAnswers.push_back(s);
  } else if (manager == 2) {
    while (Ring("BUF_H2T")->Receive(&s)) {
      h2tAnswers.push_back(s);
      // Frees the host's own blocks, such as those from LendRecord(), once they come back; other
      // lent addresses are left alone.
      if (s.address != 0 && memory_.Owns(s.address)) memory_.Free(s.address);
    }
  } else if (manager == 3) {
    // Collects whether anything was sent, so one doorbell at the end covers the whole batch.
    bool answered = false;
    while (Ring("BUF_T2H")->Receive(&s)) {
      if (!InWindow(s.address, kRecordSize)) {
        ++t2hRejected;
      } else {
        const uint8_t* p = At(s.address);
        BufferRecord rec;
        rec.type = Load32(p);
        rec.argument = s.argument;
        uint32_t n = Load32(p + 4);
        // Whatever count the record claims, reading stops at offset 8 + 48 * 9 = 440.
        if (n > 9) n = 9;
        if (rec.type == kRecordReturn && n > 1) n = 1;
        for (uint32_t i = 0; i < n; ++i) rec.descriptors.push_back(BufferDescriptor::Read(p + 8 + 48 * i));
        if (rec.type == kRecordDelivery) {
          // The private data is capped at 52 bytes and so ends by offset 396 + 52 = 448.
          uint32_t len = std::min<uint32_t>(Load32(p + 392), 52);
          rec.privateData.assign(p + 396, p + 396 + len);
        }
        if (onBufferRecord) onBufferRecord(rec);
        if (keepReturned) returned.push_back(std::move(rec));
      }
      // Rejected records are answered too. The t2hAnswerTimes hook overrides answerT2H: 0
      // withholds the answer and 2 sends it twice.
      unsigned times = t2hAnswerTimes ? t2hAnswerTimes(s.address) : answerT2H ? 1 : 0;
      for (unsigned i = 0; i < times; ++i)
        answered |= Ring("BUF_T2H")->Send(spoilT2HAnswer ? spoilT2HAnswer(s.address) : s.address, 0, 0);
    }
    while (Ring("SHAREDMALLOC")->Receive(&s)) {
      MemoryRequest q{s.address, s.length, s.argument, 0};
      uint32_t handle = 0;
      // Address 0 asks for a new block; any other address is one to free, and is echoed back with
      // length 0.
      if (s.address == 0) {
        q.answer = refuseAllocations ? 0 : memory_.Allocate(s.length, s.argument);
        // Read before spoilAllocation can alter the answer, so the handle still belongs to the
        // real block; a refused request gets 0.
        handle = memory_.HandleOf(q.answer);
        if (spoilAllocation) q.answer = spoilAllocation(q.answer);
      } else {
        memory_.Free(s.address);
        q.answer = s.address;
      }
      memoryRequests.push_back(q);
      Ring("SHAREDMALLOC")->Send(s.address == 0 ? q.answer : s.address, s.address == 0 ? s.length : 0, handle);
      if (answerTwice) Ring("SHAREDMALLOC")->Send(q.answer, 0, handle);
      answered = true;
    }
    while (Ring("IO_T2H")->Receive(&s)) {
      ioT2H.push_back(s);
      // Without a hook, or when it returns false, the request stays open until AnswerIoT2H() is
      // called.
      if (onIoT2H && onIoT2H(s)) answered |= Ring("IO_T2H")->Send(s.address, s.length, s.argument);
    }
    if (answered) Ring(3u);
  }
}

// Searches the joined text of all lines, so a match may span two of them; from skips output seen
// earlier.
bool HostDriver::TerminalHas(const std::string& text, size_t from) const {
  return terminalText_.find(text, from) != std::string::npos;
}

// Passing ring as false lets several entries be queued before one doorbell.
bool HostDriver::SendRaw(const std::string& name, uint32_t address, uint32_t length, uint32_t argument, bool ring) {
  HostRing* r = Ring(name);
  if (r == nullptr || !r->Send(address, length, argument)) return false;
  if (ring) Ring(ManagerOf(name));
  return true;
}

// Returns the block's address, or 0 if memory or the ring is full or the table isn't up yet; a
// failed send gives the block back.
uint32_t HostDriver::SendCommand(const void* command, uint32_t length, uint32_t argument) {
  uint32_t at = memory_.Allocate(length, 0x434D4400u);  // "CMD"
  if (at == 0) return 0;
  std::memcpy(At(at), command, length);
  if (!SendRaw("IO", at, length, argument)) {
    memory_.Free(at);
    return 0;
  }
  return at;
}

bool HostDriver::AnswerIoT2H(uint32_t address, uint32_t length, uint32_t argument) {
  if (!Ring("IO_T2H") || !Ring("IO_T2H")->Send(address, length, argument)) return false;
  Ring(3u);
  return true;
}

uint32_t HostDriver::SendDebug(const void* record, uint32_t length, uint32_t argument) {
  uint32_t at = memory_.Allocate(length, 0x44424700u);  // "DBG"
  if (at == 0) return 0;
  std::memcpy(At(at), record, length);
  if (!SendRaw("DEBUG", at, length, argument)) {
    memory_.Free(at);
    return 0;
  }
  return at;
}

std::vector<uint8_t> HostDriver::Debug(uint16_t id, const std::function<void(uint8_t*)>& fill, uint32_t size,
                                       board::Time limit) {
  // At least 64 bytes are sent, with the id at offset 4; fill runs afterwards and may overwrite
  // it.
  std::vector<uint8_t> r(std::max<uint32_t>(size, 64), 0);
  std::memcpy(&r[4], &id, 2);
  if (fill) fill(r.data());
  size_t before = debugAnswers.size();
  uint32_t at = SendDebug(r.data(), uint32_t(r.size()));
  if (at == 0) return {};
  // Any new DEBUG answer ends the wait, so no other debug request should be outstanding. On a
  // time-out the block stays allocated, so a late write can't land in a reused one.
  if (!board::RunUntil([&] { return debugAnswers.size() > before; }, board::Now() + limit)) return {};
  std::memcpy(r.data(), At(at), r.size());
  memory_.Free(at);
  return r;
}

std::string HostDriver::DebugText(uint16_t id, uint32_t handle, uint32_t area) {
  // Requests about one object carry the handle at 12 and the area at 16.
  const bool objectRequest = id == 8 || id == 9 || id == 10 || id == 19;
  // The text follows the size field: a handle request with an area of 256 sends 16 + 4 + 256 = 276
  // bytes and reads from offset 20.
  const uint32_t sizeAt = objectRequest ? 16 : 12;
  auto r = Debug(
      id,
      [&](uint8_t* p) {
        if (objectRequest) Store32(p + 12, handle);
        Store32(p + sizeAt, area);
      },
      sizeAt + 4 + area);
  if (r.empty()) return {};
  const char* text = reinterpret_cast<const char*>(&r[sizeAt + 4]);
  return std::string(text, strnlen(text, area));
}

bool HostDriver::LendBuffer(uint32_t pool, uint32_t tag, uint32_t address) {
  // The tag travels in the length field and the pool in the argument, whose top four bits are kept
  // clear.
  return SendRaw("BUF_H2T", address, tag, pool & 0x0FFFFFFFu);
}

uint32_t HostDriver::LendRecord(const std::vector<BufferDescriptor>& descriptors, uint32_t countOverride) {
  uint32_t at = memory_.Allocate(kRecordSize, 0x42554600u);  // "BUF"
  if (at == 0) return 0;
  uint8_t* p = At(at);
  uint32_t n = uint32_t(std::min<size_t>(descriptors.size(), 9));
  // Any countOverride but ~0u is written as given, so the record can claim a count that differs
  // from the descriptors it holds; at most nine are written.
  Store32(p + 4, countOverride == ~0u ? n : countOverride);
  for (uint32_t i = 0; i < n; ++i) descriptors[i].Write(p + 8 + 48 * i);
  if (!SendRaw("BUF_H2T", at, 0, kH2TRecordFlag)) {
    memory_.Free(at);
    return 0;
  }
  return at;
}

}  // namespace host
