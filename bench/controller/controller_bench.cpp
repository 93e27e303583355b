// Cost of one host command round trip through the top controller on the
// simulated board: the host queues a command buffer and rings, the
// controller's task takes it, answers it and the host sees the answer.
// Reported: wall-clock time per round trip and task switches per round trip,
// through the host driver model and with the host channel played in process.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <memory>
#include <vector>

#include <board/sim.h>
#include <rtxc/sim.h>

#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"
#include "fwtest/controller.h"

namespace {

constexpr int kRounds = 1000;

size_t Runs(std::string const& trace) {
  size_t n = 0;
  for (size_t p = trace.find(" run "); p != std::string::npos; p = trace.find(" run ", p + 1)) ++n;
  return n;
}

void RoundTrips(benchmark::State& state, uint32_t id, uint32_t length, uint32_t word) {
  double switches = 0;
  for (auto _ : state) {
    double seconds = 0;
    fwtest::RunController([&](CDualStreamController*) {
      fwtest::Cmd cmd(id);
      rtxc::EnableTrace(true);
      size_t before = Runs(rtxc::Trace());
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; ++i) {
        cmd.SetU32(8, word);
        fwtest::Exchange(cmd, length, length);
        fwtest::IOHost().answers.clear();
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      switches = (double)(Runs(rtxc::Trace()) - before) / kRounds;
      rtxc::EnableTrace(false);
    });
    state.SetIterationTime(seconds / kRounds);
  }
  state.counters["task_switches"] = switches;
}

// A firmware-wide command answered inline.
void BM_GlobalCommandRoundTrip(benchmark::State& state) { RoundTrips(state, CISP_CMD_CONFIG_GET, 28, 0); }
// A channel command refused by the firmware state (powered, not started).
void BM_ChannelCommandRoundTrip(benchmark::State& state) { RoundTrips(state, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 64, 0); }

// The whole road through the host driver model: the host copies the command
// into its memory, puts it on "IO" and rings; the channel manager wakes the
// controller, which answers in the slot; the host takes the answer.
void BM_HostModelRoundTrip(benchmark::State& state) {
  fwtest::Board b;
  b.BootFromReset();
  b.RunToReady();
  auto& host = b.host;
  std::vector<uint8_t> cmd(28, 0);
  cmd[4] = CISP_CMD_CONFIG_GET;
  rtxc::EnableTrace(true);
  size_t before = Runs(rtxc::Trace());
  long rounds = 0;
  for (auto _ : state) {
    size_t answers = host->ioAnswers.size();
    uint32_t at = host->SendCommand(cmd.data(), 28, 28);
    board::RunUntil([&] { return host->ioAnswers.size() > answers; }, board::Now() + board::kSecond);
    host->Memory().Free(at);
    host->ioAnswers.clear();
    ++rounds;
  }
  state.counters["task_switches"] = rounds ? (double)(Runs(rtxc::Trace()) - before) / rounds : 0;
  rtxc::EnableTrace(false);
  b.Shutdown();
}

}  // namespace

BENCHMARK(BM_HostModelRoundTrip)->Iterations(2000);
BENCHMARK(BM_GlobalCommandRoundTrip)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ChannelCommandRoundTrip)->UseManualTime()->Iterations(3);

// A process holds one firmware run: booting a second board in the same
// process finds the first one's singletons. Without a filter, each benchmark
// is run in a child process of its own.
int main(int argc, char** argv) {
  bool filtered = getenv("ORVAN_BENCH_CHILD") != nullptr;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_filter", 0) == 0 ||
        std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0)
      filtered = true;
  if (!filtered) {
    std::string list = std::string("'") + argv[0] + "' --benchmark_list_tests=true";
    FILE* names = popen(list.c_str(), "r");
    if (names == nullptr) return 1;
    std::vector<std::string> benchmarks;
    char line[512];
    while (fgets(line, sizeof line, names) != nullptr) {
      std::string n(line);
      while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
      if (!n.empty()) benchmarks.push_back(n);
    }
    if (pclose(names) != 0) return 1;
    int status = 0;
    for (auto const& n : benchmarks) {
      std::string regex = "^";
      for (char c : n) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) regex += '\\';
        regex += c;
      }
      regex += "$";
      std::vector<std::string> args{argv[0], "--benchmark_filter=" + regex};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      std::vector<char*> cargs;
      for (auto& a : args) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        setenv("ORVAN_BENCH_CHILD", "1", 1);
        execv("/proc/self/exe", cargs.data());
        _exit(127);
      }
      int child = 0;
      if (pid < 0 || waitpid(pid, &child, 0) < 0 || !WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
    }
    return status;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
