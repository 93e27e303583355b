// Power-on through the firmware's reset path.
#include <rtxc/sim.h>

#include <board/board_devices.h>
#include <board/board_tickless.h>
#include "hostdrv/processor.h"
#include "lumo/rtxc/lumoMain.h"

extern "C" void lumo_reset(void);

namespace hostdrv {
namespace {

// The reset code reaches the firmware's main only through a weak reference;
// this keeps it in the image.
int (*volatile const kFirmwareMain)(void) = LUMO_MAIN;

// The core's reset, with the firmware's own tick serving the kernel tick
// (tickless when idle).
void Reset() {
  rtxc::SetBuiltinTick(false);
  board::InstallTicklessTick();
  lumo_reset();
}

}  // namespace

void Processor::BootFromReset(host::Config config) {
  if (kFirmwareMain == nullptr) {
    Fault("the firmware's main is not in the image");
    return;
  }
  board::CoreBoot(Reset);
  NewHost(std::move(config));
}

}  // namespace hostdrv
