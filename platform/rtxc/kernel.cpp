// The RTXC kernel services on the simulated board's single core: the kernel's
// creation and end, and its host-side trace. The services live beside it by
// kind (scheduler, tasks, semaphores, queues, mailboxes, resources, timers);
// kernel_internal.h holds the state they share.
#include <new>

#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

void ResetKernel() {
  Kernel& k = K();
  bool trace = k.trace;
  k.~Kernel();
  new (&k) Kernel;
  k.trace = trace;
}

}  // namespace
}  // namespace rtxc::internal

namespace rtxc {

using namespace rtxc::internal;

void EnableTrace(bool on) { K().trace = on; }
const std::string& Trace() { return K().trace_text; }

}  // namespace rtxc

using namespace rtxc;
using namespace rtxc::internal;

extern "C" {

KSRC rtxc_kernel_create(const RTXC_SYSGEN* sizes) {
  Kernel& k = K();
  if (k.running || !board::Booted() || board::OnHost()) return RC_ILLEGAL;
  RTXC_SYSGEN s = sizes ? *sizes : RTXC_SYSGEN{RTXC_DEFAULT_QUEUES,     RTXC_DEFAULT_MAILBOXES, RTXC_DEFAULT_RESOURCES,
                                               RTXC_DEFAULT_SEMAPHORES, RTXC_DEFAULT_SIGNALS,   RTXC_DEFAULT_TIMERS,
                                               RTXC_DEFAULT_TASKS};
  if (s.queues <= 0 || s.mailboxes <= 0 || s.resources <= 0 || s.semaphores <= 0 || s.signals <= 0 || s.timers <= 0 ||
      s.tasks <= 0)
    return RC_ILLEGAL;
  k.sizes = s;
  k.tasks.resize(static_cast<size_t>(s.tasks) + 1);
  for (size_t i = 0; i < k.tasks.size(); ++i) k.tasks[i].id = static_cast<TASK>(i);
  k.semas.resize(static_cast<size_t>(s.semaphores) + 1);
  k.queues.resize(static_cast<size_t>(s.queues) + 1);
  k.mboxes.resize(static_cast<size_t>(s.mailboxes) + 1);
  k.res.resize(static_cast<size_t>(s.resources) + 1);
  k.timers.resize(static_cast<size_t>(s.timers));
  for (size_t i = 0; i < k.timers.size(); ++i) k.timers[i].index = static_cast<int>(i);
  // the caller becomes task 0, the idle context
  Tcb& idle = k.tasks[0];
  idle.allocated = idle.defined = true;
  idle.base = idle.prio = kIdlePriority;
  idle.ctx = board::CurrentContext();
  idle.state = 0;
  board::SetContextData(idle.ctx, &idle);
  k.running = true;
  MakeReady(&idle);
  board::SetScheduler(&KernelScheduler());
  board::AtShutdown([] { ResetKernel(); });
  SetBuiltinTick(k.builtin_tick);
  return RC_GOOD;
}

void rtxc_kernel_sizes(RTXC_SYSGEN* out) {
  if (out) *out = K().sizes;
}

int rtxc_kernel_running(void) { return K().running ? 1 : 0; }

// ---- interrupt level ----
void* KS_ISRexit(void* frame, SEMA s) {
  if (s && ValidSema(s)) SignalInternal(s);
  return frame;
}

int rtxc_in_isr(void) { return board::InterruptLevel() > 0 ? 1 : 0; }

}  // extern "C"
