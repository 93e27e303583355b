// The board's core: virtual clock and event queue, interrupt lines and the
// core's IRQ input, the IRQ mask, firmware contexts (fibers) and the run loop.
#include "board_internal.h"
#include <dma_work.h>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BOARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOARD_ASAN 1
#endif
#endif
#ifdef BOARD_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace board {

enum class HwWait { kNone, kWfi, kPoll };

#if defined(__x86_64__)
#define BOARD_FAST_SWITCH 1
// Saves the callee-saved registers on the running stack, stores its pointer in
// *save and continues on the stack `load` (as saved by an earlier switch).
extern "C" void board_context_switch(void** save, void* load);
asm(R"(
  .text
  .globl board_context_switch
  .type board_context_switch,@function
board_context_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size board_context_switch, .-board_context_switch
  .section .note.GNU-stack,"",@progbits
  .text
)");
#endif

struct Context {
#ifdef BOARD_FAST_SWITCH
  void* sp = nullptr;
#else
  ucontext_t uc{};
#endif
  void* stack = nullptr;  // null for the host context
  size_t stack_size = 0;
  bool own_stack = true;  // false: the stack is memory of the context's creator
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
  void* data = nullptr;
  bool masked = false;  // saved DAIF.I while not running
  bool ended = false;
  HwWait hw = HwWait::kNone;
  void* fake_stack = nullptr;
  const void* asan_bottom = nullptr;
  size_t asan_size = 0;
};

namespace {

#ifdef BOARD_ASAN
constexpr size_t kStackSize = 2u << 20;
#else
constexpr size_t kStackSize = 512u << 10;
#endif
constexpr size_t kGuard = 4096;

struct Event {
  std::function<void()> fn;
};

struct LineState {
  bool raised = false;
  std::function<void()> handler;
};

struct Board {
  bool booted = false;
  Time now = 0;
  uint64_t seq = 0;
  std::map<std::pair<Time, uint64_t>, Event> events;
  std::map<uint64_t, Time> event_time;  // id -> time, for Cancel

  LineState lines[kLineCount];
  int raised_plain = 0;    // raised lines without a board handler
  int raised_handled = 0;  // raised lines with one
  uint32_t raised_words[kLineCount / 32] = {};  // the raised lines, a bit each
  std::function<void(int, bool)> line_listener;
  std::function<bool()> irq_source;
  bool irq_tracked = false;    // irq_source changes only as IrqInputsChanged says
  uint64_t irq_version = 1;    // bumped at every change of the source's inputs
  uint64_t irq_asked = 0;      // the version irq_answer was computed at
  bool irq_answer = false;
  board_irq_entry_t irq_entry = nullptr;
  uint64_t interrupts = 0;
  uint64_t storm = 0;  // interrupts taken in a row without the clock moving
  int isr_level = 0;
  bool masked = false;  // DAIF.I of the running context (or of interrupt level)
  uint64_t frame[38] = {};

  Context host;
  Context* current = nullptr;  // null = host
  Context* start = nullptr;
  std::vector<Context*> contexts;
  std::vector<Context*> zombies;
  std::vector<void*> free_stacks;
  Scheduler* scheduler = nullptr;
  Context* held = nullptr;  // the halted core's context: nothing else runs
  std::vector<std::function<void()>> at_shutdown;
  bool atexit_done = false;
  bool in_run = false;
  uint64_t epoch = 0;  // changes whenever something may have changed for a poller
};

Board* g_board = nullptr;  // never destroyed: contexts may outlive statics
inline Board& B() { return g_board != nullptr ? *g_board : *(g_board = new Board); }

// Something the IRQ input depends on may have changed.
inline void IrqChanged(Board& b) {
  b.irq_version++;
  detail::irqQuiet = false;
}

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "board: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void* AllocStack() {
  Board& b = B();
  if (!b.free_stacks.empty()) {
    void* s = b.free_stacks.back();
    b.free_stacks.pop_back();
    return s;
  }
  void* p =
      mmap(nullptr, kStackSize + kGuard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) Fatal("cannot map a context stack");
  mprotect(p, kGuard, PROT_NONE);
  return static_cast<char*>(p) + kGuard;
}

void FreeStack(void* s) {
#ifdef BOARD_ASAN
  // a context dropped without unwinding leaves its frames' red zones behind
  ASAN_UNPOISON_MEMORY_REGION(s, kStackSize);
#endif
  B().free_stacks.push_back(s);
}

// Gives a dropped context's stack back: the board's own to its free list,
// a creator's stack stays with the creator.
void ReleaseStack(Context* c) {
  if (c->own_stack) {
    FreeStack(c->stack);
    return;
  }
#ifdef BOARD_ASAN
  // the frames left on it keep their red zones; the memory goes back to its owner clean
  ASAN_UNPOISON_MEMORY_REGION(c->stack, c->stack_size);
#endif
}

void ReapZombies() {
  Board& b = B();
  while (!b.zombies.empty()) {
    Context* z = b.zombies.back();
    b.zombies.pop_back();
    ReleaseStack(z);
    delete z;
  }
}

// Switches the core from the running context to `to` (null = host).
void SwitchTo(Context* to) {
  Board& b = B();
  Context* from = b.current ? b.current : &b.host;
  Context* dest = to ? to : &b.host;
  if (from == dest) return;
  from->masked = b.masked;
  b.masked = dest->masked;
  b.current = to;
  b.epoch++;
  IrqChanged(b);
#ifdef BOARD_ASAN
  __sanitizer_start_switch_fiber(from->ended ? nullptr : &from->fake_stack, dest->asan_bottom, dest->asan_size);
#endif
#ifdef BOARD_FAST_SWITCH
  board_context_switch(&from->sp, dest->sp);
#else
  swapcontext(&from->uc, &dest->uc);
#endif
#ifdef BOARD_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(from->fake_stack, &bottom, &size);
  // the context that switched to us: learn the host stack's bounds the first time
  if (!b.host.asan_bottom && bottom) {
    // only the host's bounds are unknown; fibers set theirs at creation
  }
#endif
  ReapZombies();
}

void Trampoline() {
  Board& b = B();
#ifdef BOARD_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
  if (!b.host.asan_bottom) {
    b.host.asan_bottom = bottom;
    b.host.asan_size = size;
  }
#endif
  ReapZombies();
  Context* self = b.current;
  self->fn(self->arg);
  ExitContext();
}

bool Runnable(Context* c) { return c && !c->ended && c->hw == HwWait::kNone; }

Context* PickNext() {
  Board& b = B();
  if (b.held) return b.held;
  if (b.scheduler) return b.scheduler->Pick();
  return (b.start && !b.start->ended) ? b.start : nullptr;
}

bool SourcePending() {
  Board& b = B();
  if (b.irq_source) {
    if (!b.irq_tracked) return b.irq_source();
    if (b.irq_asked != b.irq_version) {
      b.irq_answer = b.irq_source();
      b.irq_asked = b.irq_version;
    }
    return b.irq_answer;
  }
  return b.raised_plain > 0;
}

// Takes one interrupt at the current point (IRQs are unmasked and one is pending).
void DeliverOnce() {
  Board& b = B();
  if (++b.storm > 1000000) Fatal("interrupt storm: a raised line is never lowered");
  b.isr_level++;
  bool saved = b.masked;
  b.masked = true;
  b.interrupts++;
  b.epoch++;
  IrqChanged(b);
  if (b.raised_handled) {
    for (int l = 0; l < kLineCount; ++l) {
      if (b.lines[l].raised && b.lines[l].handler) {
        auto h = b.lines[l].handler;  // the handler may replace itself
        h();
      }
    }
  }
  if (SourcePending()) {
    if (!b.irq_entry) Fatal("interrupt pending but the firmware installed no IRQ entry");
    std::memset(b.frame, 0, sizeof b.frame);
    b.irq_entry(b.frame);
  }
  b.masked = saved;
  b.isr_level--;
  if (b.scheduler) b.scheduler->InterruptDone();
}

// Takes every pending interrupt at this point; then lets the scheduler switch
// when the handlers readied a more urgent context.
void TakeInterrupts() {
  Board& b = B();
  while (!b.masked && b.isr_level == 0 && IrqPending()) DeliverOnce();
  if (b.current && b.isr_level == 0) {
    Context* next = PickNext();
    if (next != b.current) Reschedule();
  }
}

void RunEventsAt(Time t) {
  Board& b = B();
  b.now = t;
  b.storm = 0;
  while (!b.events.empty() && b.events.begin()->first.first == t) {
    auto it = b.events.begin();
    std::function<void()> fn = std::move(it->second.fn);
    b.event_time.erase(it->first.second);
    b.events.erase(it);
    b.epoch++;
    IrqChanged(b);
    fn();
    IrqChanged(b);
  }
}

void WakePollers() {
  Board& b = B();
  for (Context* c : b.contexts)
    if (c->hw == HwWait::kPoll) c->hw = HwWait::kNone;
}

void WakeAll() {
  Board& b = B();
  for (Context* c : b.contexts)
    if (c->hw != HwWait::kNone) c->hw = HwWait::kNone;
}

void AtExit() {
  if (B().booted) Shutdown();
}

}  // namespace

// ---- clock and events ----
Time Now() { return B().now; }

EventId ScheduleAt(Time at, std::function<void()> fn) {
  Board& b = B();
  if (at < b.now) at = b.now;
  EventId id = ++b.seq;
  b.events.emplace(std::make_pair(at, id), Event{std::move(fn)});
  b.event_time.emplace(id, at);
  return id;
}

EventId ScheduleIn(Time delay, std::function<void()> fn) {
  Time now = B().now;
  Time at = delay > UINT64_MAX - now ? UINT64_MAX : now + delay;
  return ScheduleAt(at, std::move(fn));
}

bool Cancel(EventId id) {
  Board& b = B();
  auto it = b.event_time.find(id);
  if (it == b.event_time.end()) return false;
  b.events.erase(std::make_pair(it->second, id));
  b.event_time.erase(it);
  return true;
}

Time NextEventTime() {
  Board& b = B();
  return b.events.empty() ? UINT64_MAX : b.events.begin()->first.first;
}

// ---- lines ----
static bool ValidLine(int line) { return line >= 0 && line < kLineCount; }

void RaiseLine(int line) {
  Board& b = B();
  if (!ValidLine(line) || b.lines[line].raised) return;
  b.lines[line].raised = true;
  b.raised_words[line / 32] |= 1u << (line % 32);
  (b.lines[line].handler ? b.raised_handled : b.raised_plain)++;
  b.epoch++;
  IrqChanged(b);
  if (b.line_listener) b.line_listener(line, true);
}

void LowerLine(int line) {
  Board& b = B();
  if (!ValidLine(line) || !b.lines[line].raised) return;
  b.lines[line].raised = false;
  b.raised_words[line / 32] &= ~(1u << (line % 32));
  (b.lines[line].handler ? b.raised_handled : b.raised_plain)--;
  b.epoch++;
  IrqChanged(b);
  if (b.line_listener) b.line_listener(line, false);
}

bool LineRaised(int line) { return ValidLine(line) && B().lines[line].raised; }

uint32_t const* RaisedLines() { return B().raised_words; }

void SetLineListener(std::function<void(int, bool)> listener) { B().line_listener = std::move(listener); }
void SetIrqSource(std::function<bool()> pending, bool tracked) {
  Board& b = B();
  b.irq_source = std::move(pending);
  b.irq_tracked = tracked;
  IrqChanged(b);
}

void IrqInputsChanged() { IrqChanged(B()); }

void SetLineHandler(int line, std::function<void()> handler) {
  Board& b = B();
  if (!ValidLine(line)) return;
  LineState& l = b.lines[line];
  if (l.raised) (l.handler ? b.raised_handled : b.raised_plain)--;
  l.handler = std::move(handler);
  if (l.raised) (l.handler ? b.raised_handled : b.raised_plain)++;
  IrqChanged(b);
}

bool IrqPending() { return B().raised_handled > 0 || SourcePending(); }
uint64_t InterruptsTaken() { return B().interrupts; }
int InterruptLevel() { return B().isr_level; }

// ---- contexts ----
static Context* NewContext(void (*fn)(void*), void* arg, void* stack, size_t size, bool own) {
  Board& b = B();
  auto* c = new Context;
  c->fn = fn;
  c->arg = arg;
  c->stack = stack;
  c->stack_size = size;
  c->own_stack = own;
  c->asan_bottom = c->stack;
  c->asan_size = size;
#ifdef BOARD_FAST_SWITCH
  // initial frame: six callee-saved registers, then the "return address"
  auto top = (reinterpret_cast<uintptr_t>(c->stack) + size) & ~uintptr_t{15};
  auto* slot = reinterpret_cast<void**>(top - 16);
  slot[0] = reinterpret_cast<void*>(&Trampoline);
  slot[1] = nullptr;
  for (int i = 1; i <= 6; ++i) slot[-i] = nullptr;
  c->sp = slot - 6;
#else
  getcontext(&c->uc);
  c->uc.uc_stack.ss_sp = c->stack;
  c->uc.uc_stack.ss_size = size;
  c->uc.uc_link = nullptr;
  makecontext(&c->uc, Trampoline, 0);
#endif
  b.contexts.push_back(c);
  return c;
}

Context* CreateContext(void (*fn)(void*), void* arg) { return NewContext(fn, arg, AllocStack(), kStackSize, true); }

Context* CreateContextOn(void (*fn)(void*), void* arg, void* stack, size_t size) {
  if (!stack || size < 256) Fatal("CreateContextOn: no room for a stack");
  return NewContext(fn, arg, stack, size, false);
}

static void Forget(Context* c) {
  auto& v = B().contexts;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == c) {
      v.erase(v.begin() + static_cast<long>(i));
      break;
    }
}

void DestroyContext(Context* c) {
  Board& b = B();
  if (!c) return;
  if (c == b.current) Fatal("DestroyContext of the running context");
  Forget(c);
  if (c == b.start) b.start = nullptr;
  ReleaseStack(c);
  delete c;
}

[[noreturn]] void ExitContext() {
  Board& b = B();
  Context* self = b.current;
  if (!self) Fatal("ExitContext on the host side");
  if (b.held == self) b.held = nullptr;
  if (self == b.start) {
    // the start-up context is the kernel's idle context: keep it, never run it
    self->ended = true;
  } else {
    self->ended = true;
    Forget(self);
    b.zombies.push_back(self);
  }
  Reschedule();
  Fatal("an ended context ran again");
}

Context* CurrentContext() { return B().current; }
Context* StartContext() { return B().start; }
bool OnHost() { return B().current == nullptr; }
bool ContextEnded(Context* c) { return c && c->ended; }
void* ContextData(Context* c) { return c ? c->data : nullptr; }
void SetContextData(Context* c, void* data) {
  if (c) c->data = data;
}

void SetScheduler(Scheduler* s) { B().scheduler = s; }

void Reschedule() {
  Board& b = B();
  if (!b.current) return;   // the host loop picks by itself
  if (b.isr_level) return;  // switching waits for the end of the interrupt
  Context* next = PickNext();
  if (next == b.current && Runnable(next)) return;
  SwitchTo(Runnable(next) ? next : nullptr);
}

namespace detail {
bool irqQuiet = false;

void InterruptPointSlow() {
  Board& b = B();
  if (IrqPending()) {
    if (b.current && !b.masked && b.isr_level == 0) TakeInterrupts();
    return;
  }
  // Nothing pending, and a tracked source says so until its inputs change:
  // the next points need not ask again.
  if (b.irq_source && b.irq_tracked && b.raised_handled == 0) irqQuiet = true;
}
}  // namespace detail

// ---- boot and run ----
void Boot(void (*entry)()) {
  Board& b = B();
  if (b.booted) Fatal("Boot: the board is already booted");
  if (!OnHost()) Fatal("Boot from a firmware context");
  MapMemory();
  if (!b.atexit_done) {
    std::atexit(AtExit);
    b.atexit_done = true;
  }
  b.booted = true;
  b.now = 0;
  b.masked = false;
  b.start = CreateContext([](void* e) { reinterpret_cast<void (*)()>(e)(); }, reinterpret_cast<void*>(entry));
  // the core comes out of reset with IRQs masked
  b.start->masked = true;
}

bool Booted() { return B().booted; }

RunResult Run(const std::function<bool()>& cond, Time limit) {
  Board& b = B();
  if (!OnHost()) Fatal("Run from a firmware context");
  if (!b.booted) return RunResult::kIdle;
  if (b.in_run) Fatal("Run from inside Run (an event or a condition)");
  // On the way out the pictures of jobs already complete are written: the
  // caller may read any memory the firmware handed over.
  struct InRun {
    bool& f;
    explicit InRun(bool& x) : f(x) { f = true; }
    ~InRun() {
      f = false;
      isp::DmaWork::WaitLate();
    }
  } in_run(b.in_run);
  Time deadline = limit > UINT64_MAX - b.now ? UINT64_MAX : b.now + limit;
  WakePollers();  // the host side may have changed what they poll
  for (;;) {
    if (cond && cond()) return RunResult::kCondition;
    Context* c = PickNext();
    if (Runnable(c)) {
      SwitchTo(c);
      continue;
    }
    bool masked = c && !c->ended ? c->masked : false;
    if (IrqPending()) {
      if (!masked) {
        DeliverOnce();  // at idle, on the host side
        WakeAll();
        continue;
      }
      if (c && c->hw == HwWait::kWfi) {  // a masked WFI wakes without taking it
        c->hw = HwWait::kNone;
        continue;
      }
    }
    Time t = NextEventTime();
    if (t == UINT64_MAX) return RunResult::kIdle;
    if (t > deadline) {
      b.now = deadline;
      return RunResult::kLimit;
    }
    RunEventsAt(t);
    WakePollers();
  }
}

void AtShutdown(std::function<void()> fn) { B().at_shutdown.push_back(std::move(fn)); }

void Shutdown() {
  Board& b = B();
  if (!OnHost()) Fatal("Shutdown from a firmware context");
  auto fns = std::move(b.at_shutdown);
  b.at_shutdown.clear();
  for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
  b.scheduler = nullptr;
  b.held = nullptr;
  for (Context* c : b.contexts) {
    ReleaseStack(c);
    delete c;
  }
  b.contexts.clear();
  ReapZombies();
  b.start = nullptr;
  b.events.clear();
  b.event_time.clear();
  for (auto& l : b.lines) l = LineState{};
  b.raised_plain = b.raised_handled = 0;
  for (auto& w : b.raised_words) w = 0;
  b.line_listener = nullptr;
  b.irq_source = nullptr;
  b.irq_tracked = false;
  IrqChanged(b);
  b.irq_entry = nullptr;
  b.interrupts = 0;
  b.storm = 0;
  b.isr_level = 0;
  b.masked = false;
  ResetRegisters();
  b.booted = false;
  b.now = 0;
}

// ---- firmware-facing core operations ----
void SetIrqEntry(board_irq_entry_t entry) { B().irq_entry = entry; }

uint64_t Epoch() { return B().epoch; }

void PollWait() {
  Board& b = B();
  if (!b.current || b.isr_level) return;
  b.current->hw = HwWait::kPoll;
  Reschedule();
}

void WaitForInterrupt() {
  Board& b = B();
  if (!b.current || b.isr_level) return;
  if (IrqPending()) {
    if (!b.masked) TakeInterrupts();
    return;
  }
  b.current->hw = HwWait::kWfi;
  Reschedule();
  // woken by an interrupt (taken at idle when unmasked, pending when masked)
  InterruptPoint();
}

bool Masked() { return B().masked; }

void Hold(bool on) {
  Board& b = B();
  b.held = on ? b.current : nullptr;
}

void RunAlone(void (*entry)()) {
  Board& b = B();
  Context* c = CreateContext([](void* e) { reinterpret_cast<void (*)()>(e)(); }, reinterpret_cast<void*>(entry));
  c->masked = true;
  b.held = c;
  b.epoch++;
}

void SetMasked(bool masked) {
  Board& b = B();
  if (b.isr_level) {
    b.masked = masked;  // handlers run masked; unmasking inside one is not modelled
    return;
  }
  b.masked = masked;
  if (!masked) InterruptPoint();
}

}  // namespace board

extern "C" {

int board_irq_enabled(void) { return board::Masked() ? 0 : 1; }
int board_irq_disable(void) {
  int was = board_irq_enabled();
  board::SetMasked(true);
  return was;
}
void board_irq_enable(void) { board::SetMasked(false); }
void board_irq_restore(int enabled) {
  if (enabled) board::SetMasked(false);
}
void board_wait_for_interrupt(void) { board::WaitForInterrupt(); }
void board_poll_wait(void) { board::PollWait(); }
uint64_t board_counter(void) {
  // 24 counts per microsecond
  unsigned __int128 n = static_cast<unsigned __int128>(board::Now()) * BOARD_COUNTER_HZ;
  return static_cast<uint64_t>(n / 1000000000u);
}
void board_set_irq_entry(board_irq_entry_t entry) { board::SetIrqEntry(entry); }

}  // extern "C"
