// The main of test programs whose cases each need a process of their own: a
// board is a process-wide singleton and the firmware (like the stand-ins of
// the applications' platforms) keeps its state in singletons. CTest runs every
// case on its own. Run directly with more than one case selected, the program
// says so at once instead of running cases on used state.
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
                 "%s: %d cases selected, but each case needs its own process (the board, the firmware and the "
                 "platform stand-ins keep process-wide state): run them through ctest, or pick one with "
                 "--gtest_filter=Suite.Case\n",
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
