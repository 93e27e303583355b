/*
 * Boots the simulated board on Entry, which sets up the heap, brings the framework up and then
 * runs the test body. The heap must come first, and the body runs only when the bring-up returned
 * 0. Entry takes no arguments, so body and result pass through file-level variables. Separate
 * helpers put the heap on a static block and collect printed text.
 */
#include "LumoTestBoard.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "LumoTestSupport.h"
#include "board_devices.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/lumoMain.h"

namespace lumotest {

namespace {
alignas(64) unsigned char gTestHeap[8 << 20];
std::string gCaptured;

std::function<void()> gBody;
int gBringUp = -1;

void Entry() {
  board_region r = board_heap_region();
  _lumoHeapInit(reinterpret_cast<void*>(static_cast<uintptr_t>(r.base)), r.size);
  gBringUp = lumoBringUp(nullptr);
  if (gBringUp == 0 && gBody) gBody();
  lumoIdle();
}
}  // namespace

void HeapOnTestMemory(size_t size) { _lumoHeapInit(gTestHeap, std::min(size, sizeof gTestHeap)); }

std::string& Captured() { return gCaptured; }

int CaptureVPrint(char const* format, va_list args) {
  char line[1024];
  int n = lumo_vsnprintf(line, sizeof line, format, args);
  gCaptured += line;
  return n;
}

int CapturePrint(char const* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = CaptureVPrint(format, ap);
  va_end(ap);
  return n;
}

int RunOnBoard(std::function<void()> body, board::Time limit) {
  gBody = std::move(body);
  board::CoreBoot(Entry);
  board::RunFor(limit);
  return gBringUp;
}

}  // namespace lumotest
