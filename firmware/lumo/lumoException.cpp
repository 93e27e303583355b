// Exception names and the fatal-exception handler hook.
#include "lumo/lumoException.h"

#include "lumo/CLogger.h"
#include "lumo/lumoArm.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

namespace {

char const* const exceptionNames[5] = {"Synchronous", "IRQ", "FIQ", "SError", "--INVALID--"};

// Names of the exception-frame words; the two trailing null entries end the
// printer's walk.
char const* const contextNames[40] = {
    "LINK", "FLAGS", "LR",  "SP",  "ESR", "FAR", "ELR", "SPSR", "X0",  "X1",  "X2",    "X3",    "X4",  "X5",
    "X6",   "X7",    "X8",  "X9",  "X10", "X11", "X12", "X13",  "X14", "X15", "X16",   "X17",   "X18", "X19",
    "X20",  "X21",   "X22", "X23", "X24", "X25", "X26", "X27",  "X28", "X29", nullptr, nullptr,
};

lumoExceptionHandler registeredHandler = nullptr;
uint64_t physicalBase = 0;

}  // namespace

extern "C" char const* ARM_GetExceptionString(unsigned kind) { return exceptionNames[kind > 4 ? 4 : kind]; }

extern "C" char const* ARM_GetContextString(unsigned index) { return contextNames[index > 39 ? 39 : index]; }

extern "C" lumoExceptionHandler BSP_exception_register(lumoExceptionHandler handler) {
  lumoExceptionHandler previous = registeredHandler;
  registeredHandler = handler;
  return previous;
}

extern "C" int CommonCExceptionHandler(int kind, sExceptionFrame* frame) {
  if (registeredHandler == nullptr) _sys_exit(1);
  int result = registeredHandler(kind, frame);
  if (result == 0) _sys_exit(1);
  return result;
}

extern "C" void bsp_physical_base_set(uint64_t base) { physicalBase = base; }
extern "C" uint64_t bsp_physical_base_get(void) { return physicalBase; }

extern "C" int lumoPlatformExceptionPrinter(int kind, sExceptionFrame* frame) {
  uint64_t const* words = reinterpret_cast<uint64_t const*>(frame);
  CLogger::Print("Exception:\n");
  CLogger::Print("  Type: %d (%s)\n", kind, ARM_GetExceptionString(unsigned(kind)));
  for (unsigned i = 0; ARM_GetContextString(i) != nullptr; ++i)
    CLogger::Print("  %4s: 0x%016zX\n", ARM_GetContextString(i), size_t(words[i]));
  // The task that was running: task 0 (the start-up context) reads "IDLETASK".
  char const* task = "IDLETASK";
  if (CTaskPool::instance != nullptr) task = CTaskPool::instance->AbsoluteLabelGet(KS_inqtask());
  CLogger::Print("Possible Exception TASK = %s, PC: 0x%08zX\n", task ? task : "", size_t(frame->lr));
  CLogger::Print("Backtrace:: \n");
  CLogger::Print("  Physical memory base : %p \n", reinterpret_cast<void*>(uintptr_t(physicalBase)));
  return 0;
}
