// What every fuzz target on the booted board shares: a reader of the input,
// a board booted against the host driver model and run to the target's start
// point ("CTRL READY" for most), and the host's command exchange.
//
// Every input starts from the same booted state, and the board boots once
// per process and boot: the fuzzer's process forks a server for each set of
// boot options it meets (all of BoardOptions but `prepare` and the budgets;
// a target has one or two). The server boots the board to the start point
// and keeps it; for each input it forks a child, which has a copy of
// everything (firmware RAM, the kernel, the board, the models, the host
// model), calls LLVMFuzzerTestOneInput again with the input, and there Run
// runs the body on the booted board and ends the child. The shared window, a
// memory object the child shares with its server, is put back once the child
// ended (board::SaveWindow, RestoreWindow). The child's coverage counters go
// back into the fuzzer's before Run returns (each child starts from the
// counters as they stood once its server had booted), so libFuzzer's coverage
// feedback sees what the input reached, boot included. A child that fails
// (a finding, a sanitizer report, a signal) ends with a status; the fuzzer's
// process then aborts, and libFuzzer writes the input as crash-*. What the
// fork does not carry back: libFuzzer's table of recent comparisons and its
// leak check. With FUZZ_NO_FORK set, each input boots a board afresh in the
// fuzzer's process instead (slower; for a debugger, run one input). With
// FUZZ_VERBOSE set, each input prints the firmware's terminal at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <board/sim.h>

#include "fwtest/board.h"
#include "host_driver.h"

class CBufferPoolDynamicManager;

namespace fuzz {

// Reads the input front to back; past its end every read answers 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  size_t Left() const { return size_ - at_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return uint16_t(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  // Copies up to n bytes into `out` (the rest stays as it was); returns how many.
  size_t Bytes(void* out, size_t n);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// How the host spoils its answers in a bad-input target: a mode and a value
// to spoil the answer with.
struct AnswerMode {
  uint8_t mode;
  uint32_t value;
};
// The input's answer modes: a u8 count n and n modes (a u8 mode and a u32
// value each).
std::shared_ptr<std::vector<AnswerMode> const> ReadAnswerModes(Input& in);
// The modes from the first, one a call, then plain answers ({0, 0}); copies
// of the function share their place.
std::function<AnswerMode()> InTurn(std::shared_ptr<std::vector<AnswerMode> const> modes);

struct BoardOptions {
  host::Config config;
  // Where the state each input starts from is taken: the board is run to it
  // once, and each input runs from there on.
  enum class Start {
    kReady,     // "CTRL READY"
    kTable,     // the host took the channel table, before the firmware's first request on it
    kAnnounce,  // the firmware announced its table, before the host wrote its boot block
    kFirstI2c,  // the firmware queued its first transfer on a chip bus, before a chip answered
  };
  Start start = Start::kReady;
  // Runs once before the board boots (device models of the target's own);
  // every input of a process must give the same.
  std::function<void()> beforeBoot;
  // Runs on the host model at the start point, before the input (bad-input
  // hooks); what the host did before the start point it did without them.
  std::function<void(host::HostDriver&)> prepare;
  // A stand-in image flow whose steps succeed, so that channel commands reach
  // set-up and streaming channels.
  bool workingFlow = false;
  uint32_t flowSensors = 0xF;  // the cameras with sensors on that flow
  // Do not wait for "CTRL READY" (past the start point).
  bool noWait = false;
  // The harness's own firmware task (for InTask), spawned at host power-on.
  // It polls every millisecond, so it costs time: only where it is needed.
  bool firmwareTask = false;
  // Virtual time an input may use after "CTRL READY", so that an input's
  // cost stays bounded; running stops there.
  board::Time budget = 2 * board::kSecond;
  // Interrupts an input may cost (a host may ask for a doorbell cadence of
  // 1 us, which costs an interrupt per microsecond); running stops there too.
  uint64_t interruptBudget = 50000;
};

// The controller's host buffer manager (set once the controller powered on).
::CBufferPoolDynamicManager* HostPools();

class Board {
 public:
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  host::HostDriver& Host() { return *board_->host; }
  bool Ready() const { return ready_; }
  // Runs the board for `t` of virtual time (at most what is left of the
  // budget), or until `until` holds.
  void Run(board::Time t, const std::function<bool()>& until = {});
  // Virtual time left of the budget (0 once the interrupts are spent too).
  board::Time Left() const;
  // Runs for `t` past the budget too: the settling before an input's checks.
  void Finish(board::Time t, const std::function<bool()>& until = {});
  // Sends a command on "IO" and runs until it is answered or 100 ms pass;
  // returns whether it was answered (false too when the host had no room or
  // the budget is spent).
  bool Command(const void* command, uint32_t length);
  // Whether a command powered the firmware down (it then serves nothing more,
  // and the budget counts as spent).
  bool PoweredDown() const { return poweredDown_; }
  // A command read from the input: a u16 length (at most 2 KB) and its bytes.
  bool CommandFrom(Input& in);
  // Runs a firmware task (priority 50) until `body` returned or `limit` passed.
  bool InTask(std::function<void()> body, board::Time limit = board::kSecond);
  // The test library's board, for its host-driver sessions (fwtest::StreamSession).
  fwtest::Board& Raw() { return *board_; }

 private:
  friend int Run(const uint8_t* data, size_t size, BoardOptions const& options,
                 std::function<void(Board&)> const& body);
  // A board booted afresh and run to the start point (owned), or one
  // already there (a fork's copy).
  explicit Board(BoardOptions const& options, fwtest::Board* started = nullptr);
  // From the start point: the input's hooks, then on to "CTRL READY".
  void Begin(BoardOptions const& options);

  std::unique_ptr<fwtest::Board> own_;
  fwtest::Board* board_ = nullptr;
  bool ready_ = false;
  board::Time end_ = 0;
  uint64_t interruptEnd_ = 0;
  bool poweredDown_ = false;
};

// Runs the input `data`: `body` on a board at the state `options` describe
// (see the top of this file). The input's own process calls
// LLVMFuzzerTestOneInput with `data` again, so the target must build the
// same options and body from the same bytes. Returns 0, for
// LLVMFuzzerTestOneInput.
int Run(const uint8_t* data, size_t size, BoardOptions const& options, std::function<void(Board&)> const& body);

// A finding: prints it and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Host memory with a canary: allocates `length` bytes (page-rounded) in the
// host's memory and fills what lies behind them to the end of the page with
// a pattern, so that a write past the length is seen.
struct Guarded {
  uint32_t address = 0, length = 0, size = 0;
  static Guarded Allocate(host::HostDriver& h, uint32_t length, uint32_t tag);
  // The same over `size` bytes of memory the caller holds.
  static Guarded At(uint32_t address, uint32_t length, uint32_t size);
  uint8_t* Data() const { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }
  // Fails when a byte behind the length changed.
  void Check(const char* what) const;
};

}  // namespace fuzz
