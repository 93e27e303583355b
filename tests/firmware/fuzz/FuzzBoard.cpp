#include "FuzzBoard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "controller/target/Vuno/CDSControllerVuno.h"
#include "i2c.h"
#include <board/board_devices.h>

#include "controller/target/eCIspCmdID.h"
#include "lumo/CDbgBase.h"
#include "fwtest/flows.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

// The program's coverage counters (libFuzzer's inline 8-bit counters), when
// it has them: one section, since the whole program is linked statically.
extern "C" uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
static uint8_t* const gCountersBegin = __start___sancov_cntrs;
static uint8_t* const gCountersEnd = __stop___sancov_cntrs;

namespace fuzz {

namespace {

// The flow the controller would create without the harness (the firmware's
// own, or the working stand-in).
CDSControllerVuno::tImageFlowCreate gInner = nullptr;
bool gTask = false;

// The harness's own firmware task: spawned when the controller creates its
// image flow (at host power-on), it runs what the host side queued.
std::function<void()> gWork;
bool gWorkDone = false;
CBufferPoolDynamicManager* gPools = nullptr;
fwtest::Board* gBoard = nullptr;  // the board of the input being run

void PrintTerminal() {
  // FUZZ_VERBOSE=1: the firmware's terminal, to see what an input did.
  if (getenv("FUZZ_VERBOSE") != nullptr && gBoard != nullptr && gBoard->host != nullptr)
    fprintf(stderr, "%s\n", gBoard->TerminalText().c_str());
}

void FuzzTask() {
  for (;;) {
    if (gWork) {
      auto work = std::move(gWork);
      gWork = nullptr;
      work();
      gWorkDone = true;
    }
    KS_delay(0, 1);
  }
}

CImageFlowVuno* CreateFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                           unsigned long n) {
  gPools = pools;
  if (gTask && CTaskPool::instance != nullptr) CTaskPool::instance->Spawn("FUZZ", 60, 4096, FuzzTask, nullptr, true);
  return gInner(name, parent, priority, pools, n);
}

}  // namespace

CBufferPoolDynamicManager* HostPools() { return gPools; }

size_t Input::Bytes(void* out, size_t n) {
  size_t k = n < Left() ? n : Left();
  if (k) std::memcpy(out, data_ + at_, k);
  at_ += k;
  return k;
}

void Fail(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  PrintTerminal();
  fprintf(stderr, "FUZZ FINDING: ");
  vfprintf(stderr, format, ap);
  fprintf(stderr, "\n");
  va_end(ap);
  abort();
}

namespace {

bool NoFork() {
  static bool const noFork = getenv("FUZZ_NO_FORK") != nullptr;
  return noFork;
}

// Boots `b` and runs it to the start point of `options`.
void Boot(fwtest::Board& b, BoardOptions const& options) {
  gTask = options.firmwareTask;
  gWork = nullptr;
  gWorkDone = false;
  gPools = nullptr;
  gBoard = &b;
  // Models render on this thread: a fork carries no other.
  setenv("WORLD_WORKERS", "1", 1);
  if (options.beforeBoot) options.beforeBoot();
  fwtest::UseWorkingFlow(options.workingFlow, options.flowSensors);
  gInner = CDSControllerVuno::imageFlowCreate;
  CDSControllerVuno::imageFlowCreate = CreateFlow;
  b.onFault = [](std::string const&) {};  // what a bad host causes is the fuzzer's to judge
  b.prepareHost = [](host::HostDriver& h) {
    // The host answers every record the firmware sends it.
    h.onIoT2H = [](host::Slot const&) { return true; };
  };
  b.BootFromReset(options.config);
  if (b.host == nullptr) Fail("no firmware");
  host::HostDriver& h = *b.host;
  switch (options.start) {
    case BoardOptions::Start::kReady:
      if (!options.noWait) b.RunToReady();
      break;
    case BoardOptions::Start::kTable:
      b.RunUntil([&h] { return h.phase() != host::HostDriver::Phase::kWaitAnnounce &&
                               h.phase() != host::HostDriver::Phase::kWaitTable; });
      break;
    case BoardOptions::Start::kAnnounce:
      b.RunUntil([&h] {
        return h.phase() != host::HostDriver::Phase::kWaitAnnounce ||
               board::Mailbox().HostReadMailbox(host::kMbReady) == host::kReadyCode;
      });
      if (h.phase() != host::HostDriver::Phase::kWaitAnnounce) Fail("the host went past the announce unprepared");
      break;
    case BoardOptions::Start::kFirstI2c:
      b.RunUntil([] {
        for (int n = 0; n < chips::kBusCount; ++n)
          if (chips::Bus(n).Busy() || !chips::Bus(n).transfers.empty()) return true;
        return false;
      });
      break;
  }
}

// The boot an input asks for, as a key: inputs with the same key start from
// the same booted state.
std::string BootKey(BoardOptions const& o) {
  std::string k;
  for (uint64_t v : {uint64_t(o.start), uint64_t(o.noWait), uint64_t(o.workingFlow), uint64_t(o.flowSensors),
                     uint64_t(o.firmwareTask), uint64_t(o.config.platformId), uint64_t(o.config.physicalBase),
                     uint64_t(o.config.extraHeapSize), uint64_t(o.config.tableMisalign),
                     uint64_t(o.config.tableAreaSize), uint64_t(o.config.logAreaSize),
                     uint64_t(o.config.logEntrySize), uint64_t(o.config.pollInterval),
                     uint64_t(o.config.refuseAllocations), uint64_t(o.config.hostMemorySize)})
    k += std::to_string(v) + ",";
  for (uint32_t v : o.config.bootArgs) k += std::to_string(v) + ";";
  return k;
}

// What a server and the fuzzer's process share: the input, the child's
// coverage counters, and the servers' pipes.
constexpr size_t kMaxInput = 1 << 20;
struct Exchange {
  size_t size;
  uint8_t data[kMaxInput];
};

// A fork server: a process forked from the fuzzer's that booted a board for
// one boot key; for each input it forks a child that runs the input from
// there. Its children re-enter LLVMFuzzerTestOneInput with the input, and
// Run there runs the body on the booted board.
struct Server {
  std::string key;
  pid_t pid = -1;
  int go = -1, done = -1;  // fuzzer -> server, server -> fuzzer
};
std::vector<Server> gServers;
Exchange* gExchange = nullptr;
uint8_t* gCounters = nullptr;  // shared: a child's counters at its end
size_t gCounterBytes = 0;

// In a server and its children: the booted board, the counters as they
// stood once it was booted (each child starts from them), the boot key.
fwtest::Board* gBooted = nullptr;
std::vector<uint8_t> gBootCounters;
std::string gBootKey;
bool gInChild = false;
int gEnded = -1;  // in a child: written once the input is done

extern "C" void DeathInChild() { _exit(1); }

bool Measured() {
  static bool const measured = getenv("FUZZ_CALLGRIND") != nullptr;
  return measured;
}

[[noreturn]] void ChildSignal(int signal) {
  // The input's own process ends; the fuzzer's sees it and keeps the input.
  char line[64];
  int n = snprintf(line, sizeof line, "fuzz: the input's process got signal %d\n", signal);
  if (n > 0) (void)!write(2, line, size_t(n));
  _exit(128 + signal);
}

// The child's libFuzzer does not know the input (its copy of the fuzzer's
// state is the server's): it must not write a crash file of its own. A
// sanitizer report (faults included: the sanitizer handles those signals)
// ends in the death callback; the other signals end the child here.
void LeaveFindingsToTheFuzzer() {
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(DeathInChild);
  for (int sig : {SIGABRT, SIGILL, SIGALRM, SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGXFSZ}) {
    struct sigaction sa = {};
    sa.sa_handler = ChildSignal;
    sigaction(sig, &sa, nullptr);
  }
}

[[noreturn]] void Serve(BoardOptions const& options, int go, int done) {
  gBooted = new fwtest::Board;
  gBootKey = BootKey(options);
  Boot(*gBooted, options);
  board::SaveWindow();
  if (gCounterBytes) gBootCounters.assign(gCountersBegin, gCountersEnd);
  for (;;) {
    char c;
    ssize_t r = read(go, &c, 1);
    if (r == 0) _exit(0);  // the fuzzer is gone
    if (r < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    // Children that said they are done end on their own: reaped here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    int ended[2];
    if (pipe2(ended, O_CLOEXEC) != 0) _exit(1);
    pid_t const child = fork();
    if (child == 0) {
      if (Measured()) {  // bench/callgrind.sh: the input's own process, from here to its end
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
      }
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      LeaveFindingsToTheFuzzer();
      close(ended[0]);
      gEnded = ended[1];
      if (gCounterBytes) std::memcpy(gCountersBegin, gBootCounters.data(), gCounterBytes);
      gInChild = true;
      LLVMFuzzerTestOneInput(gExchange->data, gExchange->size);
      _exit(3);  // Run ends the child
    }
    close(ended[1]);
    if (Measured()) CALLGRIND_TOGGLE_COLLECT;  // this process's part: waiting, the window put back
    // The child says it is done (its counters are out) before it ends, so
    // that its process's teardown does not hold up the next input; a child
    // that ends without saying so failed: its status tells how.
    int status = -1;
    char said = 0;
    ssize_t got;
    while ((got = read(ended[0], &said, 1)) < 0 && errno == EINTR) {
    }
    close(ended[0]);
    if (got == 1) {
      status = 0;
    } else if (child > 0) {
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // The child wrote into the window it shares with this process.
    board::RestoreWindow();
    if (Measured()) {
      CALLGRIND_TOGGLE_COLLECT;
      CALLGRIND_DUMP_STATS_AT("fuzz input server");
    }
    if (write(done, &status, sizeof status) != sizeof status) _exit(1);
  }
}

// The threads of this process (from /proc/self/status), 0 when unknown.
int Threads() {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int n = 0;
  while (fgets(line, sizeof line, f) != nullptr)
    if (sscanf(line, "Threads: %d", &n) == 1) break;
  fclose(f);
  return n;
}

Server& ServerFor(BoardOptions const& options) {
  std::string key = BootKey(options);
  for (Server& s : gServers)
    if (s.key == key) return s;
  // A fork copies only this thread: another one inside the allocator at that
  // moment would leave its lock held in the server and every input's process,
  // which then hang at their next allocation of that size.
  // (A setting, not a finding: no input is blamed.)
  if (int const n = Threads(); n > 1) {
    fprintf(stderr,
            "fuzz: the fuzzer's process has %d threads; its fork servers need it to have one "
            "(libFuzzer's memory thread: run with -rss_limit_mb=0, as scripts/fuzz.sh does)\n",
            n);
    _exit(2);
  }
  if (gExchange == nullptr) {
    void* m = mmap(nullptr, sizeof(Exchange), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) Fail("no memory for the input exchange");
    gExchange = static_cast<Exchange*>(m);
    if (gCountersBegin != nullptr && gCountersEnd > gCountersBegin) {
      gCounterBytes = size_t(gCountersEnd - gCountersBegin);
      void* c = mmap(nullptr, gCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (c == MAP_FAILED) Fail("no memory for the coverage counters");
      gCounters = static_cast<uint8_t*>(c);
    }
  }
  int go[2], done[2];
  if (pipe2(go, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) Fail("pipe: %s", strerror(errno));
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) Fail("fork: %s", strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(go[1]);
    close(done[0]);
    for (Server& s : gServers) {
      close(s.go);
      close(s.done);
    }
    Serve(options, go[0], done[1]);
  }
  close(go[0]);
  close(done[1]);
  gServers.push_back(Server{key, pid, go[1], done[0]});
  return gServers.back();
}

}  // namespace

Board::Board(BoardOptions const& options, fwtest::Board* started) : board_(started) {
  if (board_ == nullptr) {
    own_ = std::make_unique<fwtest::Board>();
    board_ = own_.get();
    Boot(*board_, options);
  }
  gBoard = board_;
}

void Board::Begin(BoardOptions const& options) {
  if (options.prepare) options.prepare(Host());
  if (!options.noWait) {
    if (options.start == BoardOptions::Start::kReady)
      ready_ = board_->Has(fwtest::kControllerReady);
    else
      ready_ = board_->RunToReady();
  }
  end_ = board::Now() + options.budget;
  interruptEnd_ = board::InterruptsTaken() + options.interruptBudget;
}

Board::~Board() {
  PrintTerminal();
  if (own_ == nullptr) return;  // a fork's copy: its process ends with the input
  gBoard = nullptr;
  own_->Shutdown();
  fwtest::UseWorkingFlow(false);
}

int Run(const uint8_t* data, size_t size, BoardOptions const& options, std::function<void(Board&)> const& body) {
  if (gInChild) {
    // A server's child: the input runs on the booted board, and the child ends.
    if (BootKey(options) != gBootKey) Fail("an input asked for another boot than its server's");
    {
      Board b(options, gBooted);
      b.Begin(options);
      body(b);
    }
    fflush(stdout);
    fflush(stderr);
    if (gCounters != nullptr) std::memcpy(gCounters, gCountersBegin, gCounterBytes);
    if (Measured()) {
      CALLGRIND_TOGGLE_COLLECT;
      CALLGRIND_DUMP_STATS_AT("fuzz input child");
    }
    char const done = 1;
    if (write(gEnded, &done, 1) != 1) _exit(4);
    _exit(0);
  }
  if (NoFork()) {
    Board b(options);
    b.Begin(options);
    body(b);
    return 0;
  }
  // The fuzzer's process: the input goes to the server of its boot.
  Server& server = ServerFor(options);
  if (size > kMaxInput) Fail("an input of %zu bytes is larger than the exchange", size);
  gExchange->size = size;
  if (size) std::memcpy(gExchange->data, data, size);
  char c = 1;
  int status = -1;
  if (write(server.go, &c, 1) != 1) Fail("the fork server is gone");
  for (;;) {
    ssize_t r = read(server.done, &status, sizeof status);
    if (r == sizeof status) break;
    if (r < 0 && errno == EINTR) continue;
    Fail("the fork server is gone");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFSIGNALED(status))
      fprintf(stderr, "fuzz: the input's process ended by signal %d\n", WTERMSIG(status));
    else
      fprintf(stderr, "fuzz: the input's process ended with status %d\n", WEXITSTATUS(status));
    abort();  // libFuzzer keeps the input
  }
  if (gCounters != nullptr) std::memcpy(gCountersBegin, gCounters, gCounterBytes);
  return 0;
}

void Board::Finish(board::Time t, const std::function<bool()>& until) { board::Run(until, t); }

board::Time Board::Left() const {
  if (poweredDown_ || board::InterruptsTaken() >= interruptEnd_) return 0;
  return board::Now() < end_ ? end_ - board::Now() : 0;
}

void Board::Run(board::Time t, const std::function<bool()>& until) {
  board::Run([&] { return (until && until()) || Left() == 0; }, std::min(t, Left()));
}

bool Board::Command(const void* command, uint32_t length) {
  size_t before = Host().ioAnswers.size();
  if (Left() == 0 || Host().SendCommand(command, length, length) == 0) return false;
  const uint8_t* c = static_cast<const uint8_t*>(command);
  if (length >= 6 && (c[4] | c[5] << 8) == CISP_CMD_POWER_DOWN) {
    poweredDown_ = true;  // never answered
    board::Run({}, board::kMillisecond);
    return false;
  }
  board::Run([&] { return Host().ioAnswers.size() > before || Left() == 0; },
             std::min(100 * board::kMillisecond, Left()));
  bool const answered = Host().ioAnswers.size() > before;
  // A suspend parks the core after its answer: the host resumes it.
  if (answered && length >= 6 && (c[4] | c[5] << 8) == CISP_CMD_SUSPEND) {
    board::Run([] { return board::CoreHalted(); }, std::min(100 * board::kMillisecond, Left()));
    if (board::CoreHalted()) {
      board::Mailbox().HostWriteMailbox(7, ~kLumoReadyCode);
      board::CoreReset();
      board::Run([] { return board::Mailbox().HostReadMailbox(7) == kLumoReadyCode; },
                 std::min(100 * board::kMillisecond, Left()));
    }
  }
  return answered;
}

bool Board::CommandFrom(Input& in) {
  uint32_t length = in.U16() & 0x7FF;
  std::vector<uint8_t> cmd(length ? length : 1, 0);
  size_t n = in.Bytes(cmd.data(), length);
  if (n == 0) return false;
  return Command(cmd.data(), uint32_t(n));
}

bool Board::InTask(std::function<void()> body, board::Time limit) {
  if (gPools == nullptr) return false;  // the harness's task exists from power-on
  gWorkDone = false;
  gWork = std::move(body);
  // Work once queued runs to its end, whatever the budget.
  return board::RunUntil([] { return gWorkDone; }, limit);
}

Guarded Guarded::Allocate(host::HostDriver& h, uint32_t length, uint32_t tag) {
  Guarded g;
  g.length = length;
  g.address = h.Memory().Allocate(length, tag);
  if (g.address == 0) return g;
  g.size = h.Memory().SizeOf(g.address);
  std::memset(g.Data() + length, 0xA5, g.size - length);
  return g;
}

Guarded Guarded::At(uint32_t address, uint32_t length, uint32_t size) {
  Guarded g;
  g.address = address;
  g.length = length;
  g.size = size;
  std::memset(g.Data() + length, 0xA5, size - length);
  return g;
}

void Guarded::Check(const char* what) const {
  for (uint32_t i = length; i < size; ++i)
    if (Data()[i] != 0xA5) {
      uint32_t end = i;
      while (end < size && Data()[end] != 0xA5) ++end;
      Fail("%s: bytes %u to %u written past the %u bytes of the block at %#x (first %#x)", what, i, end, length,
           address, Data()[i]);
    }
}

std::shared_ptr<std::vector<AnswerMode> const> ReadAnswerModes(Input& in) {
  auto modes = std::make_shared<std::vector<AnswerMode>>();
  for (unsigned n = in.U8(), i = 0; i < n && in.More(); ++i) {
    uint8_t m = in.U8();
    modes->push_back({m, in.U32()});
  }
  return modes;
}

std::function<AnswerMode()> InTurn(std::shared_ptr<std::vector<AnswerMode> const> modes) {
  auto next = std::make_shared<size_t>(0);
  return [modes, next]() -> AnswerMode { return *next < modes->size() ? (*modes)[(*next)++] : AnswerMode{0, 0}; };
}

}  // namespace fuzz
