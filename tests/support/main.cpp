// The main of firmware test programs. A board is a process-wide singleton and
// the firmware keeps its state in singletons, so each case needs a process of
// its own: CTest runs every case on its own. Run directly with more than one
// case selected, the program says so at once instead of running cases on a
// used board.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Told once the filter has chosen the cases (listing the cases never gets here).
class OneCasePerProcess : public ::testing::EmptyTestEventListener {
 public:
  explicit OneCasePerProcess(char const* program) : program_(program) {}
  void OnTestProgramStart(::testing::UnitTest const& unit) override {
    int selected = unit.test_to_run_count();
    if (selected <= 1) return;
    std::fprintf(stderr,
                 "%s: %d cases selected, but each case needs its own process (the board and the firmware are "
                 "process-wide): run them through ctest, or pick one with --gtest_filter=Suite.Case\n",
                 program_, selected);
    std::fflush(stderr);
    std::_Exit(2);
  }

 private:
  char const* program_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new OneCasePerProcess(argv[0]));
  return RUN_ALL_TESTS();
}
