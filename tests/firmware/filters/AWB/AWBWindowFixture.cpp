/*
 * Gives the processing-window service one channel's frame geometry: WindowSet makes the service
 * when there is none and WindowDrop deletes it, both working through the service's shared instance
 * pointer.
 */
#include "AWBWindowFixture.h"

#include "service/CProcWindowService.h"

namespace awbtest {

void WindowSet(uint32_t channel, uint32_t width, uint32_t height, int32_t crop0x, int32_t crop0y, int32_t crop1x,
               int32_t crop1y) {
  // The result of new is kept in no variable: the calls below reach the object through instance.
  if (!CProcWindowService::instance) new CProcWindowService("ProcWin", nullptr, 4, 8);
  sProcWindowRect crops[eProcWindowCropCount] = {};
  sProcWindowSize sizes[eProcWindowSizeCount] = {};
  crops[0] = {uint32_t(crop0x), uint32_t(crop0y), width, height};
  crops[1] = {uint32_t(crop1x), uint32_t(crop1y), width, height};
  sizes[0] = {width, height};
  CProcWindowService::instance->ProcWindowSet(uint8_t(channel), 0, crops, sizes, false, ~0u, ~0u, 0, 0, false, false,
                                              false, false);
}

void WindowDrop() { delete CProcWindowService::instance; }

}  // namespace awbtest
