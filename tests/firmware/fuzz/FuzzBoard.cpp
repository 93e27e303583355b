#include "FuzzBoard.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/target/Vuno/CDSControllerVuno.h"
#include <board/board_devices.h>

#include "controller/target/eCIspCmdID.h"
#include "lumo/CDbgBase.h"
#include "fwtest/flows.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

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

Board::Board(BoardOptions options) {
  gTask = options.firmwareTask;
  gWork = nullptr;
  gWorkDone = false;
  gPools = nullptr;
  gBoard = &board_;
  fwtest::UseWorkingFlow(options.workingFlow);
  gInner = CDSControllerVuno::imageFlowCreate;
  CDSControllerVuno::imageFlowCreate = CreateFlow;
  board_.onFault = [](std::string const&) {};  // what a bad host causes is the fuzzer's to judge
  board_.prepareHost = [prepare = options.prepare](host::HostDriver& h) {
    // The host answers every record the firmware sends it.
    h.onIoT2H = [](host::Slot const&) { return true; };
    if (prepare) prepare(h);
  };
  board_.BootFromReset(options.config);
  if (board_.host == nullptr) Fail("no firmware");
  if (!options.noWait) ready_ = board_.RunToReady();
  end_ = board::Now() + options.budget;
  interruptEnd_ = board::InterruptsTaken() + options.interruptBudget;
}

Board::~Board() {
  PrintTerminal();
  gBoard = nullptr;
  board_.Shutdown();
  fwtest::UseWorkingFlow(false);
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
