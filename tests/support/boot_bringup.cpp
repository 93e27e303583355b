// Power-on with the framework's bring-up (no host): the logger on the UART,
// the kernel and the pools.
#include <board/board_devices.h>
#include "fwtest/board.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/lumoMain.h"

namespace fwtest {
namespace {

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

int Board::BootBringUp(std::function<void()> body, board::Time limit) {
  gBody = std::move(body);
  gBringUp = -1;
  board::CoreBoot(Entry);
  board::RunFor(limit);
  return gBringUp;
}

}  // namespace fwtest
