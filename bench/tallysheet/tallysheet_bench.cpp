// Wall time of whole reports of the shipped devices, asked in process through
// the host stand-in (instant answers; platform waits on virtual time).
#include <benchmark/benchmark.h>

#include <string>

#include "host.h"
#include "plinthc/plinthc.h"

namespace {
void openOnce(const std::string& device) {
  static std::string opened;
  if (opened == device) return;
  std::string err;
  if (!tshost::openDevice(tshost::devicesDirectory() + "/" + device + ".json", &err) ||
      !tshost::loadPlugin(tshost::defaultPluginPath(), &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    std::abort();
  }
  opened = device;
}

void BM_FullReport(benchmark::State& state, const char* device) {
  pc_clock_use_virtual();
  openOnce(device);
  for (auto _ : state) {
    for (auto& id : tshost::allIdentities()) benchmark::DoNotOptimize(tshost::toJSON(tshost::ask(id)));
    pc_log_clear();
  }
}
}  // namespace

BENCHMARK_CAPTURE(BM_FullReport, tallyphone_pro, "tallyphone-pro")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
