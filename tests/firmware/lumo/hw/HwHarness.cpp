#include "HwHarness.h"

#include "lumo/lumoArm.h"
#include "lumo/lumoStartup.h"

namespace {

std::function<void()>& Body() {
  static std::function<void()> body;
  return body;
}

void Entry() {
  cinitialize();
  Body()();
  ArmHalt();
}

}  // namespace

void HwBoard::TearDown() {
  if (board::Booted()) board::Shutdown();
  Body() = nullptr;
}

void HwBoard::Boot(std::function<void()> body, board::Time limit) {
  Body() = std::move(body);
  board::CoreBoot(Entry);
  board::RunUntil([] { return board::CoreHalted(); }, limit);
}

bool HwBoard::RunUntil(std::function<bool()> condition, board::Time limit) {
  return board::RunUntil(condition, limit);
}
