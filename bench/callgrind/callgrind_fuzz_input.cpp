// One input of a fuzz target (isp_debug_fuzz's, tests/firmware/fuzz), measured
// apart under callgrind (bench/callgrind.sh): the input is run twice, the
// second time collected. The first run boots the board the inputs start from
// (tests/firmware/fuzz/FuzzBoard.h); the second costs, in this process,
// handing the input over and taking its coverage back ("fuzz input"), in the
// fork server, waiting for the input's process and putting the shared window
// back ("fuzz input server"), and in the input's own forked process, running
// it from the booted state ("fuzz input child"); the last two are collected
// there when FUZZ_CALLGRIND is set. The forks themselves are the kernel's.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: callgrind_fuzz_input INPUT\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::vector<uint8_t> input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.good() && !f.eof()) {
    std::fprintf(stderr, "callgrind_fuzz_input: cannot read %s\n", argv[1]);
    return 2;
  }
  LLVMFuzzerTestOneInput(input.data(), input.size());
  CALLGRIND_TOGGLE_COLLECT;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("fuzz input");
  std::printf("fuzz input: %zu bytes run twice\n", input.size());
  return 0;
}
