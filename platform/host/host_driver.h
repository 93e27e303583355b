// The host camera driver model: boots the firmware over the mailbox
// registers, serves the host ends of the seven channels, answers host-memory
// requests from an allocator of its own, lends and takes back buffers, sends
// debug-agent requests and offers later work a plain command API.
//
// It runs as the other processor: it never runs inside firmware code. The
// firmware's doorbells schedule its work as board events, and a board event
// polls the mailbox registers while the handshake is in progress.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <board/board_devices.h>
#include <board/sim.h>

#include "host_layout.h"
#include "host_ring.h"

namespace host {

// Room the host sets aside in the shared window for the firmware's extra heap.
// Under AddressSanitizer every task stack takes twice the heap it takes in the
// normal build (larger frames, see RTXC_STACK_HOST_FACTOR); the room doubles
// with it, so the firmware has the same headroom in both.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kExtraHeapRoom = 2 * 0x5F00000u;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint32_t kExtraHeapRoom = 2 * 0x5F00000u;
#else
constexpr uint32_t kExtraHeapRoom = 0x5F00000u;
#endif
#else
constexpr uint32_t kExtraHeapRoom = 0x5F00000u;
#endif

// First-fit allocator over a part of the shared window, in pages.
class HostMemory {
 public:
  static constexpr uint32_t kPage = 4096;
  void Reset(uint64_t base, uint64_t size);
  // 0 when there is no room.
  uint32_t Allocate(uint32_t size, uint32_t tag);
  bool Free(uint32_t address);
  bool Owns(uint32_t address) const { return blocks_.count(address) != 0; }
  uint32_t TagOf(uint32_t address) const;
  uint32_t SizeOf(uint32_t address) const;
  size_t Outstanding() const { return blocks_.size(); }
  size_t Outstanding(uint32_t tag) const {
    size_t n = 0;
    for (auto const& [at, b] : blocks_) n += b.tag == tag;
    return n;
  }
  uint32_t HandleOf(uint32_t address) const;

 private:
  struct Block {
    uint32_t size, tag, handle;
  };
  static void Zero(uint64_t at, uint64_t size);
  uint64_t base_ = 0, size_ = 0;
  uint32_t nextHandle_ = 1;
  std::map<uint32_t, Block> blocks_;
};

struct Config {
  uint32_t platformId = 0x0000C3A1;
  std::vector<uint32_t> bootArgs;
  // Where the host maps the camera processor's memory (the board's devices
  // translate with the same base).
  uint32_t physicalBase = uint32_t(board::kDefaultPhysicalBase);
  // Extra heap given to the firmware; ~0u = what the firmware asks for, at
  // least the room below the host pool (the simulated task stacks need it).
  uint32_t extraHeapSize = ~0u;
  // Misalignment of the table address (the firmware rounds it up to 64).
  uint32_t tableMisalign = 0x10;
  uint32_t tableAreaSize = 0x10000;
  // A shared log area: 0 = none (lines go to "TERMINAL").
  uint32_t logAreaSize = 0, logEntrySize = 0;
  // Interval of the host's poll of the mailbox registers during the handshake.
  board::Time pollInterval = 1 * board::kMicrosecond;
  // Answer every "SHAREDMALLOC" allocation with 0 (refused), from the start.
  bool refuseAllocations = false;
  // Bytes of the host's memory pool ("SHAREDMALLOC" answers, lent buffers,
  // commands): 0 = the whole window above the firmware's areas; a smaller
  // pool models a host with less memory to give.
  uint32_t hostMemorySize = 0;
};

struct TerminalLine {
  uint32_t kind;
  uint32_t length;
  std::string text;
  uint32_t address;  // the entry in host memory
};

// A record seen on "BUF_T2H".
struct BufferRecord {
  uint32_t type = 0;
  uint32_t argument = 0;
  std::vector<BufferDescriptor> descriptors;
  std::vector<uint8_t> privateData;
};

class HostDriver {
 public:
  // Registers for the firmware's doorbells and starts watching the mailbox
  // registers. Call after the board is booted and its devices installed.
  explicit HostDriver(Config config = {});
  Config const& Configuration() const { return config_; }
  ~HostDriver();
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;

  // ---- boot ----
  enum class Phase { kWaitAnnounce, kWaitTable, kWaitRelease, kRunning, kFailed };
  Phase phase() const { return phase_; }
  bool Running() const { return phase_ == Phase::kRunning; }
  // Register snapshots at each step of the handshake (all eight registers).
  struct Snapshot {
    Phase phase;
    uint32_t reg[8];
    board::Time at;
  };
  const std::vector<Snapshot>& Handshake() const { return handshake_; }
  uint32_t BootBlock() const { return bootBlock_; }
  uint32_t TableAddress() const { return tableAddress_; }
  uint32_t TableStart() const { return tableStart_; }
  uint32_t ExtraHeapBase() const { return extraHeapBase_; }
  uint32_t ExtraHeapSize() const { return extraHeapSize_; }
  uint32_t LogArea() const { return logArea_; }
  const std::string& Failure() const { return failure_; }
  // Lets a test spoil the boot block after the host wrote it (bad input).
  std::function<void(uint8_t* bootBlock)> editBootBlock;

  // ---- channels ----
  HostRing* Ring(const std::string& name);
  // Rings the firmware's doorbell of a manager.
  void Ring(uint32_t manager);
  uint32_t ManagerOf(const std::string& name) const;

  // "TERMINAL": every line, in arrival order.
  const std::vector<TerminalLine>& Terminal() const { return terminal_; }
  std::string TerminalText() const { return terminalText_; }
  // The same text without a copy, and whether it holds `text` at or after
  // byte `from` (a caller polling for a line need not search again what it
  // searched before).
  const std::string& TerminalTextView() const { return terminalText_; }
  bool TerminalHas(const std::string& text, size_t from = 0) const;
  std::function<void(const TerminalLine&)> onTerminal;
  uint64_t terminalRejected = 0;  // slots whose entry lay outside the window
  // While held, "TERMINAL" lines stay in the ring (the host is busy).
  void HoldTerminal(bool hold) { holdTerminal_ = hold; }
  void DrainTerminal() { ServeManager(0); }

  // "IO": command buffers from the host; answers come back in order.
  // Copies the command into host memory and sends it; returns its address (0 when refused).
  uint32_t SendCommand(const void* command, uint32_t length, uint32_t argument = 0);
  std::deque<Slot> ioAnswers;
  std::function<void(const Slot&)> onIoAnswer;

  // "IO_T2H": records from the firmware; the handler answers (true) at once,
  // or later through AnswerIoT2H.
  std::function<bool(const Slot&)> onIoT2H;
  bool AnswerIoT2H(uint32_t address, uint32_t length, uint32_t argument);
  std::deque<Slot> ioT2H;

  // "DEBUG": a request record sent, its answer collected.
  uint32_t SendDebug(const void* record, uint32_t length, uint32_t argument = 0);
  std::deque<Slot> debugAnswers;
  // Sends one debug-agent request, runs the board until it is answered (or
  // `limit` of virtual time passes) and returns the record as answered
  // (empty when unanswered). `fill` writes the parameters from offset 12.
  std::vector<uint8_t> Debug(uint16_t id, const std::function<void(uint8_t*)>& fill = {}, uint32_t size = 64,
                             board::Time limit = 100 * board::kMillisecond);
  // A text request (task list 3, object tree 8, ...): the text the agent
  // wrote into an area of `area` bytes. handle: the object of requests 8 to 10.
  std::string DebugText(uint16_t id, uint32_t handle = 0, uint32_t area = 16384);

  // "BUF_H2T": lending.
  bool LendBuffer(uint32_t pool, uint32_t tag, uint32_t address);
  // A record of up to nine descriptors; returns the record's address (0 when refused).
  uint32_t LendRecord(const std::vector<BufferDescriptor>& descriptors, uint32_t countOverride = ~0u);
  std::deque<Slot> h2tAnswers;
  // "BUF_T2H": what came back.
  std::vector<BufferRecord> returned;
  // Told of each record as it arrives (before the host answers it).
  std::function<void(const BufferRecord&)> onBufferRecord;
  // Off: records are only told, not kept in `returned` (long runs).
  bool keepReturned = true;
  bool answerT2H = true;  // answer each record at once
  // Replaces the address the host answers a "BUF_T2H" record with (bad input).
  std::function<uint32_t(uint32_t record)> spoilT2HAnswer;
  // How many times the host answers a "BUF_T2H" record (bad input: 0 or 2);
  // unset, once (or never without answerT2H).
  std::function<unsigned(uint32_t record)> t2hAnswerTimes;
  uint64_t t2hRejected = 0;

  // "SHAREDMALLOC".
  HostMemory& Memory() { return memory_; }
  bool refuseAllocations = false;
  // Replaces the address the host answers to an allocation (bad input).
  std::function<uint32_t(uint32_t granted)> spoilAllocation;
  // Answers every "SHAREDMALLOC" request a second time, in the next slot (bad input).
  bool answerTwice = false;
  struct MemoryRequest {
    uint32_t address, length, argument, answer;
  };
  std::vector<MemoryRequest> memoryRequests;

  // Raw access for tests: send on a host-request channel without ringing.
  bool SendRaw(const std::string& name, uint32_t address, uint32_t length, uint32_t argument, bool ring = true);

  uint64_t doorbells = 0;
  uint64_t bells[4] = {};  // doorbell events per manager bit

  // Whether [address, address + size) lies in the uncached shared window:
  // the only memory the host reads or writes at the firmware's word.
  bool InWindow(uint32_t address, uint32_t size) const;

 private:
  void Poll();
  void Announce(const uint32_t* reg);
  void TakeTable(const uint32_t* reg);
  void Serve(uint32_t bits);
  void ServeManager(uint32_t manager);
  void Snap(Phase p);
  void Fail(const std::string& why);
  uint8_t* At(uint32_t address) const { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }

  Config config_;
  Phase phase_ = Phase::kWaitAnnounce;
  std::vector<Snapshot> handshake_;
  std::string failure_;
  uint32_t bootBlock_ = 0, tableAddress_ = 0, tableStart_ = 0, extraHeapBase_ = 0, extraHeapSize_ = 0, logArea_ = 0;
  HostRing rings_[kChannelCount];
  std::vector<TerminalLine> terminal_;
  std::string terminalText_;  // the lines' texts, one after another
  HostMemory memory_;
  board::EventId poll_ = 0;
  bool pollArmed_ = false;
  bool alive_ = true;
  bool holdTerminal_ = false;
};

}  // namespace host
