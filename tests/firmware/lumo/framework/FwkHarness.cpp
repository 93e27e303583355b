/*
 * Boots the simulated board and runs a test body on it as the firmware task TEST. The body, its
 * priority and a done flag travel through globals, because the boot entry and the task are plain
 * functions without parameters. RunFirmware sets them before booting; BodyTask raises the flag
 * after the body returns, which ends the run before the time limit.
 */
#include "FwkHarness.h"

#include <cstdarg>
#include <cstdio>

namespace fwk {
namespace {

std::function<void()> gBody;
bool gDone;
int gPriority = 20;

int CaptureVPrint(char const* format, va_list args) {
  char line[1024];
  int n = vsnprintf(line, sizeof line, format, args);
  LogText() += line;
  return n;
}

void BodyTask() {
  gBody();
  gDone = true;
  CTaskPool::instance->Terminate(0);
}

void Entry() {
  // Static, as 32 MB would not fit on a usual stack; each boot initialises the same memory again.
  alignas(64) static unsigned char heap[32 << 20];
  _lumoHeapInit(heap, sizeof heap);
  rtxc_kernel_create(nullptr);
  new CLogger(CaptureVPrint, vsnprintf);
  CObject::infoOutputterDefault = CLogger::Print;
  new CQueuePool("QueuePool", nullptr, RTXC_DEFAULT_QUEUES);
  new CMailboxPool("MailboxPool", nullptr, RTXC_DEFAULT_MAILBOXES);
  new CResourcePool("ResourcePool", nullptr, RTXC_DEFAULT_RESOURCES);
  new CSemaphorePool("SemaphorePool", nullptr, RTXC_DEFAULT_SEMAPHORES);
  new CSignalPool("SignalPool", nullptr, RTXC_DEFAULT_SIGNALS);
  new CTimerPool("TimerPool", nullptr, RTXC_DEFAULT_TIMERS);
  new CTaskPool("TaskPool", nullptr, RTXC_DEFAULT_TASKS);
  CTaskPool::instance->Spawn("TEST", gPriority, 4096, BodyTask, nullptr, false);
}

}  // namespace

std::string& LogText() {
  static std::string text;
  return text;
}

std::string& InfoText() {
  static std::string text;
  return text;
}

int CaptureInfo(char const* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  InfoText() += line;
  return n;
}

long SpawnTask(char const* name, int priority, std::function<void()> fn) {
  struct Start {
    static void Run() {
      auto* f = static_cast<std::function<void()>*>(KS_inqtask_arg(0));
      (*f)();
      delete f;
      CTaskPool::instance->Terminate(0);
    }
  };
  // The function is moved to the heap because the task may start after this call has returned; the
  // task itself deletes it once it has run.
  return CTaskPool::instance->Spawn(name, priority, 4096, Start::Run, new std::function<void()>(std::move(fn)),
                                    false);
}

bool RunFirmware(std::function<void()> body, int priority, board::Time limit) {
  gBody = std::move(body);
  gDone = false;
  gPriority = priority;
  board::Boot(Entry);
  board::RunUntil([] { return gDone; }, limit);
  bool done = gDone;
  board::Shutdown();
  return done;
}

}  // namespace fwk
