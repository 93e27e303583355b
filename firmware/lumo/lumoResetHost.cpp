// The reset sequence of the host build: the board's stand-in for the AArch64
// reset code, with the same order and the same cold / warm decision.
#include "lumo/lumoStartup.h"

#if !LUMO_TARGET

#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"

extern "C" {
void* lumo_suspend_context[5];
}

namespace {

constexpr uint64_t kMailbox7 = 0x2122A8100ull + 7 * 4;

// No-init section: the system-register save area and whether the
// general-register area holds a context (x30 non-zero).
struct sSaveArea {
  uint64_t sysregs[9];
  bool contextSaved;
};
sSaveArea noinitSave;

}  // namespace

extern "C" void lumo_suspend_save(void) {
  lumo_host_sysregs_save(noinitSave.sysregs);
  noinitSave.contextSaved = true;
}

extern "C" void lumo_reset(void) {
  ArmDisableInterrupts();
  ArmDisableDataCache();
  ArmInvalidateInstructionCache();
  SetEL1MAIR(0xF0F404FFull);
  // Initial translation control with a 40-bit physical address size.
  ArmSetTranslationControlRegisterEL1(0x804327ull | (2ull << 32));
  if (!lumoResetIsWarm(lumoRegRead32(kMailbox7))) {
    low_level_init();
    cstartup();
  }
  low_level_init();
  // The resume the host asked for is taken once: a later reset without a
  // new suspend starts cold instead of restoring this context again.
  suspended = 0;
  lumo_host_sysregs_restore(noinitSave.sysregs);
  if (!noinitSave.contextSaved) ArmHalt();
  noinitSave.contextSaved = false;
  __builtin_longjmp(lumo_suspend_context, 1);
}

#endif
