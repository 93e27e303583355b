/*
 * Runs a test's function on the simulated core. Entry takes no arguments, so Boot parks the
 * function in a static, from which Entry fetches it after cinitialize; ArmHalt then ends the run.
 */
#include "HwHarness.h"

#include <cstdarg>
#include <cstdio>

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

std::string& HwInfoText() {
  static std::string text;
  return text;
}

int HwCaptureInfo(char const* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  HwInfoText() += line;
  return n;
}

void HwBoard::TearDown() {
  // The board goes down before the body is dropped, because a run that stopped at its limit may
  // still be inside that body.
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
