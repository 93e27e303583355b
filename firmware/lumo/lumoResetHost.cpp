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

// No-init section: the system-register save area, whether the
// general-register area holds a context (x30 non-zero) and whether that
// context can still be returned into: its frames are those of the suspend
// until the first warm resume returns into them and the caller goes on.
struct sSaveArea {
  uint64_t sysregs[9];
  bool contextSaved;
  bool contextLive;
};
sSaveArea noinitSave;

}  // namespace

extern "C" {
void (*lumo_warm_again)(void) = nullptr;
}

extern "C" void lumo_suspend_save(void) {
  lumo_host_sysregs_save(noinitSave.sysregs);
  noinitSave.contextSaved = true;
  noinitSave.contextLive = true;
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
  // `suspended` stays set: every reset with mailbox register 7 non-zero
  // takes this path until a cold start clears it.
  lumo_host_sysregs_restore(noinitSave.sysregs);
  if (!noinitSave.contextSaved) ArmHalt();
  if (noinitSave.contextLive) {
    noinitSave.contextLive = false;
    __builtin_longjmp(lumo_suspend_context, 1);
  }
  // A second resume with no suspend between: the suspend's frames were
  // returned into and left, so its context is not entered again. Nothing
  // but the core was reset; its registers are back from the save area, the
  // environment's step turns the caches on and acknowledges the resume, and
  // the core goes on with what it ran (the board's tasks keep their state).
  if (lumo_warm_again != nullptr) lumo_warm_again();
}

#endif
