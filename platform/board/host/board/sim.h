// The simulated board, seen from the host side: tests, tools, device models
// and the kernel. Firmware code includes <board/board.h> only.
//
// One core, one board per process. Time is virtual (nanoseconds) and moves only
// when no firmware context can run: the clock then jumps to the next event.
// Events due at the same instant run in the order they were scheduled. Events
// and idle-time interrupts run on the host context, never inside firmware code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <board/board.h>

namespace board {

using Time = uint64_t;  // nanoseconds since boot
using EventId = uint64_t;

constexpr Time kMicrosecond = 1000;
constexpr Time kMillisecond = 1000 * kMicrosecond;
constexpr Time kSecond = 1000 * kMillisecond;
constexpr int kLineCount = 128;

// ---- clock and events ----
Time Now();
// Runs fn at the absolute time `at` (not before now). Returns an id for Cancel.
EventId ScheduleAt(Time at, std::function<void()> fn);
EventId ScheduleIn(Time delay, std::function<void()> fn);
// True when the event was still pending.
bool Cancel(EventId id);
// Time of the next pending event, or UINT64_MAX.
Time NextEventTime();

// ---- interrupt lines and the core's IRQ input ----
// Level-triggered lines 0 .. kLineCount-1, raised and lowered by device models.
void RaiseLine(int line);
void LowerLine(int line);
bool LineRaised(int line);
// The raised lines, kLineCount / 32 words: bit n of word w is line 32 * w + n.
uint32_t const* RaisedLines();
// Told of every level change (for an interrupt controller model).
void SetLineListener(std::function<void(int line, bool raised)> listener);
// The core's IRQ input. Without a source it is "some line is raised"; an
// interrupt controller model installs its own (masking, event register).
// With `tracked`, the source's answer changes only where its model says so
// (IrqInputsChanged), a line moves or the core switches contexts: the board
// then asks it again only after such a change.
void SetIrqSource(std::function<bool()> pending, bool tracked = false);
// A tracked source's inputs changed (masks, latched events, timers, doorbells).
void IrqInputsChanged();
// A board-level handler for a line: runs on every interrupt taken while the
// line is raised, before the firmware's entry, and must lower the line (or
// whatever raised it). Lines served this way do not count for the IRQ source
// above. Null removes it. The kernel tick is served like this until the
// firmware's own tick path takes line 105 over.
void SetLineHandler(int line, std::function<void()> handler);
// True when an interrupt would be taken now if the core were unmasked.
bool IrqPending();
// Number of interrupts taken since boot.
uint64_t InterruptsTaken();

// ---- register banks ----
class Device {
 public:
  virtual ~Device() = default;
  // offset from the registered base; width in bytes (1, 2, 4, 8)
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, uint64_t value, unsigned width) = 0;
  // True where a read itself changes the device (a FIFO's data register):
  // repeated equal reads there are progress, not a busy wait.
  virtual bool ReadHasSideEffects(uint64_t offset) const {
    (void)offset;
    return false;
  }
};
// Registers a model for [base, base + size); a later registration over the same
// range replaces it. The board does not own the device.
void MapDevice(uint64_t base, uint64_t size, Device* device);
void UnmapDevice(Device* device);
// Register access from the host side (a model or a test): same dispatch as the
// firmware's accessors, but no interrupt is taken.
uint64_t HostRead(uint64_t pa, unsigned width);
void HostWrite(uint64_t pa, uint64_t value, unsigned width);
// Hears every write into [base, base + size) after it took effect, from the
// firmware or the host side, whatever holds the range (a model or plain
// latching memory): wiring that a register drives (a shutdown line, a clock
// gate). Watches outlive Shutdown; the watcher removes its own.
using WriteWatch = std::function<void(uint64_t pa, uint64_t value, unsigned width)>;
uint64_t WatchWrites(uint64_t base, uint64_t size, WriteWatch watch);
void Unwatch(uint64_t id);

// ---- UART ----
// Receives every byte of board_uart_putc; the default collects them (UartText).
void SetUartSink(std::function<void(char)> sink);
const std::string& UartText();

// ---- memory ----
// Sets `size` bytes at `at` to `fill`, as memset does. In firmware RAM the
// whole pages of a large range are mapped from a memory object holding the
// fill instead (copied when first written), so that painting a block costs
// neither the stores nor the pages the firmware never touches.
void Fill(void* at, uint64_t size, unsigned char fill);
// The shared window is one memory object mapped twice, which a forked child
// shares with its parent. SaveWindow records its contents (the pages that
// hold data); RestoreWindow, in the parent once a child ended, puts it back
// as it was saved: pages changed since are copied back, pages taken since
// are given back (they read zero).
void SaveWindow();
void RestoreWindow();

// ---- boot and run ----
// Starts a board: memory mapped, clock 0, `entry` as the first firmware context
// (the start-up context, later the kernel's task 0). Nothing runs until Run*.
void Boot(void (*entry)());
bool Booted();
enum class RunResult { kCondition, kIdle, kLimit };
// Runs the board until cond() holds (checked whenever no firmware context can
// run and after every group of events), until nothing can happen any more
// (every context waits and no event is scheduled), or until `limit` nanoseconds
// of virtual time have passed; the clock then stands at the limit.
// cond may be empty. Must be called from the host side.
RunResult Run(const std::function<bool()>& cond, Time limit);
inline bool RunUntil(const std::function<bool()>& cond, Time limit) {
  return Run(cond, limit) == RunResult::kCondition;
}
inline RunResult RunFor(Time limit) { return Run({}, limit); }
// Ends the board: firmware contexts are dropped (their stacks freed without
// unwinding), events, lines, handlers and devices cleared, the kernel told.
// Memory mappings stay for the process. Runs at process end as well.
void Shutdown();
// Called at Shutdown, most recent first (models and the kernel clear themselves).
void AtShutdown(std::function<void()> fn);

// ---- firmware contexts (for the kernel) ----
struct Context;
Context* CreateContext(void (*fn)(void*), void* arg);
// A context that runs on the caller's memory [stack, stack + size): the
// board neither frees it nor guards it; the owner frees it after the context
// is destroyed (or has ended).
Context* CreateContextOn(void (*fn)(void*), void* arg, void* stack, size_t size);
void DestroyContext(Context* c);  // not the running one
Context* CurrentContext();        // null on the host side
Context* StartContext();          // the start-up context
bool OnHost();

// The kernel decides which context runs; the board asks it.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // The context that should run now (the most urgent ready one, or the idle
  // context), or null when every context waits.
  virtual Context* Pick() = 0;
  // An interrupt handler ran (interrupt level left); the kernel may account for it.
  virtual void InterruptDone() {}
};
void SetScheduler(Scheduler* s);
// From a firmware context: hand the core to whatever Pick() says (the host side
// when nothing can run). Returns when this context is picked again.
void Reschedule();
// A context whose function returned (or that left through ExitContext) never
// runs again.
bool ContextEnded(Context* c);
// Ends the running firmware context; its stack is freed once another runs.
[[noreturn]] void ExitContext();
// The kernel's own word per context.
void* ContextData(Context* c);
void SetContextData(Context* c, void* data);
// A defined point for interrupts: takes a pending interrupt when the running
// firmware context has IRQs unmasked (the kernel calls it on service entry).
namespace detail {
extern bool irqQuiet;  // no interrupt can be pending until the IRQ input changes
void InterruptPointSlow();
}  // namespace detail
inline void InterruptPoint() {
  if (!detail::irqQuiet) detail::InterruptPointSlow();
}
// Interrupt nesting: non-zero while an interrupt handler runs.
int InterruptLevel();

}  // namespace board
