/*
 * Builds the firmware's one environment object and takes it through bring-up, idle, shutdown,
 * suspend and resume. The base constructor gives the members an empty state and publishes the
 * object in `instance`; the platform constructor then runs BringUp, which creates the managers,
 * starts the kernel and its pools, and obtains memory regions and boot arguments through the
 * channel set-up. The getters and the configuration listing read what those steps left behind, so
 * their results depend on how far bring-up came. Shutdown and Suspend quiet timers, interrupts and
 * caches before they signal the host through a mailbox register.
 */
#include "lumo/rtxc/CEnvironment.h"

#include <board/board.h>

#include "lumo/CDebugAgent.h"
#include "lumo/CFSM.h"
#include "lumo/CGPIOManager.h"
#include "lumo/CIPSynchro.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CLoggerInterProcessor.h"
#include "lumo/CSharedMemory.h"
#include "lumo/CTimerManager.h"
#include "lumo/lumoArm.h"
#include "lumo/lumoBuildInfo.h"
#include "lumo/lumoChannelTable.h"
#include "lumo/CDbgBase.h"
#include "lumo/lumoException.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "lumo/lumoStartup.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "lumo/rtxc/lumoKernel.h"
#include "lumo/rtxc/lumoMMU.h"
#include "lumo/rtxc/lumoMain.h"

CEnvironment* CEnvironment::instance;
CEnvironment::sClockPairs CEnvironment::clockPairs = {{}, -1, -1, 0};

namespace {

// Both tables are filled by position, in the member order of sResourceConfiguration: partitions,
// semaphores, signals, tasks, resources, timers, mailboxes, queues. Reordering that struct
// silently changes these counts; the platform table, for example, gives 128 tasks and 1040 queues.
constexpr CEnvironment::sResourceConfiguration kGenericDefaults = {0, 255, 127, 63, 255, 16, 39, 319};
constexpr CEnvironment::sResourceConfiguration kPlatformDefaults = {0, 2688, 2176, 128, 512, 32, 128, 1040};
constexpr u64 kInterruptControllerBase = 0x211000000ull;

// Copies all of the text or none of it and returns the length without the terminator. With size 4,
// "abc" is copied and gives 3, while "abcd" leaves an empty string and gives 0. A null text also
// ends as an empty string.
size_t CopyText(char* buffer, size_t size, char const* text) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = 0;
  while (text != nullptr && text[n] != '\0') ++n;
  if (n >= size) n = 0;
  for (size_t i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = '\0';
  return n;
}

char const* Enabled(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

// ---- generic environment ----

CEnvironment::CEnvironment(char const* name, bool wiring, u64 capacity, int timers,
                           sResourceConfiguration const* configuration, bool mmuLogger)
    : CObject(name, nullptr) {
  // Comes first because it points the vector base at the relocated vectors, so an exception during
  // the rest of the construction already goes through them.
  BSP_init();
  // The pairs are static and outlive an environment object, so a new one drops what an earlier one
  // stored. With next at -1 the first Store writes slot 0, the second slot 1, and from then on
  // they alternate.
  clockPairs = {{}, -1, -1, 0};
  queuePool = nullptr;
  mailboxPool = nullptr;
  resourcePool = nullptr;
  semaphorePool = nullptr;
  signalPool = nullptr;
  timerPool = nullptr;
  taskPool = nullptr;
  logger = nullptr;
  suspendHook = nullptr;
  suspendHookArg = nullptr;
  channelManagerGetter = nullptr;
  channelIndexGetter = nullptr;
  gpio = nullptr;
  isrManager = nullptr;
  ipiManager = nullptr;
  tickTimer = nullptr;
  sharedMemory = nullptr;
  debugAgent = nullptr;
  fsmManager = nullptr;
  pageWiring = wiring;
  mmuLoggerOn = mmuLogger;
  diagsImage = false;
  bringUpFailure = 0;
  state = kStateRunning;
  mmu = new CMMU("MMUManager", this, wiring, mmuLogger);
  // The structure is copied, so the caller's need not outlive the constructor. BringUp replaces
  // the generic counts with the platform's when no configuration was given.
  resources = configuration != nullptr ? *configuration : kGenericDefaults;
  bootArgCapacity = capacity;
  // Starts equal to the capacity; BringUp passes its address to the channel set-up, which can
  // replace it with the real count.
  bootArgCount = capacity;
  sharedBase = sharedSize = 0;
  extraHeapRequest = sys_extra_heap_size_min;
  extraHeapBase = extraHeapSize = 0;
  logArea = logSize = logEntrySize = 0;
  systemClock = 0;
  platformID = 0;
  hwId[0] = hwId[1] = 0;
  unitTestComplete = false;
  unitTestPasses = unitTestFails = unitTestElapsed = 0;
  // May be null, either for capacity 0 or after a failed allocation, while bootArgCount is still
  // non-zero in the second case. Readers therefore test the pointer as well as the count.
  bootArgs = capacity != 0 ? static_cast<u32*>(_lumoCalloc(capacity, sizeof(u32))) : nullptr;
  gpTimerCount = timers > 0 ? timers : 0;
  gpTimers =
      gpTimerCount != 0 ? static_cast<CTimerManager**>(_lumoCalloc(gpTimerCount, sizeof(CTimerManager*))) : nullptr;
  logger = new CLoggerInterProcessor(&lumo_vprintf, &lumo_vsnprintf, false);
  CObject::infoOutputterDefault = &CLogger::Print;
  // Set before the platform constructor's body runs, so code called from BringUp can already reach
  // the environment, though many members are null until their step is done.
  instance = this;
}

CEnvironment::~CEnvironment() {
  _lumoFree(bootArgs);
  _lumoFree(gpTimers);
  // The test keeps the destruction of an older object from clearing the pointer to a newer one.
  if (instance == this) instance = nullptr;
}

// Loops without waiting for an event; each turn lets the board's models run,
// as a busy core does not stop the other processors.
void CEnvironment::Idle() {
  state = kStateIdle;
  for (;;) board_poll_wait();
}
// Idle is virtual, so a derived class that overrides only Idle also changes where these two
// defaults end up. None of them returns here.
void CEnvironment::Shutdown() { Idle(); }
void CEnvironment::Suspend() { Idle(); }

// Returns 0 for an existing argument and -1 otherwise, leaving *value untouched on failure. A null
// value pointer turns the call into a pure existence test.
int CEnvironment::BootArg(u64 index, u32* value) const {
  if (bootArgs == nullptr || index >= bootArgCount) return -1;
  if (value != nullptr) *value = bootArgs[index];
  return 0;
}

// The counter is loaded as all ones and cinitialize increments it, so it wraps to 0 on the first
// start and reads 1 after the next cold start.
u32 CEnvironment::RestartCounter() const { return (u32)bsp_restart_cntr; }

void CEnvironment::ChannelMatching(lumoChannelManagerGetter m, lumoChannelIndexGetter i) {
  channelManagerGetter = m;
  channelIndexGetter = i;
}

// Gives null until ChannelMatching has installed a getter, which is why BringUp installs the
// getters before its first lookup by name.
CChannelManager* CEnvironment::ChannelManagerGet(char const* name) const {
  return channelManagerGetter != nullptr ? channelManagerGetter(name) : nullptr;
}

int CEnvironment::ChannelIndexGet(char const* name) const {
  return channelIndexGetter != nullptr ? channelIndexGetter(name) : 0;
}

size_t CEnvironment::LinkTime(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  char const* d = GetLinkDate();
  char const* t = GetLinkTime();
  size_t n = 0, m = 0;
  while (d[n] != '\0') ++n;
  while (t[m] != '\0') ++m;
  // The 3 stands for " - ", and >= leaves room for the terminator. A date of 11 characters and a
  // time of 8 make 22, so 23 bytes are the least that work; anything smaller yields an empty
  // string, not a cut one.
  if (n + m + 3 >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return (size_t)lumo_snprintf(buffer, size, "%s - %s", d, t);
}

size_t CEnvironment::ToolChainName(char* buffer, size_t size) { return CopyText(buffer, size, GetToolchainName()); }
size_t CEnvironment::ToolChainVersion(char* buffer, size_t size) {
  return CopyText(buffer, size, GetToolchainVersion());
}
size_t CEnvironment::Release(char* buffer, size_t size) { return CopyText(buffer, size, GetRelease()); }

// Joins "name:version" entries with commas and stops at the first entry that does not fit, so the
// list ends on a whole entry. The fit test counts the trailing comma too: a:1 and b:2 need 9
// bytes, although the result "a:1,b:2" has length 7.
size_t CEnvironment::RepositoryInfo(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t used = 0;
  buffer[0] = '\0';
  char const* name;
  char const* version;
  for (int i = 0; GetRepositoryInfo(i, &name, &version) == 0; ++i) {
    char piece[80];
    int n = lumo_snprintf(piece, sizeof piece, "%s:%s,", name, version);
    if (n <= 0 || used + (size_t)n >= size) break;
    // Runs to k == n so that the terminator is copied as well; the next piece overwrites it.
    for (int k = 0; k <= n; ++k) buffer[used + k] = piece[k];
    used += (size_t)n;
  }
  if (used > 0) buffer[--used] = '\0';
  return used;
}

void CEnvironment::UnitTestStatusGet(bool* complete, u32* passes, u32* fails, u32* elapsed) const {
  if (complete != nullptr) *complete = unitTestComplete;
  if (passes != nullptr) *passes = unitTestPasses;
  if (fails != nullptr) *fails = unitTestFails;
  if (elapsed != nullptr) *elapsed = unitTestElapsed;
}

// Does nothing until BringUp has created the GPIO manager. The argument order is the reverse of
// Write's, which takes the register first.
void CEnvironment::LogToGPR(u32 value, u32 reg) {
  if (gpio != nullptr) gpio->Write(reg, value);
}

// Prints the whole state through the given routine, so it serves both the bring-up log and Info.
// It needs no completed bring-up for the extra heap and boot arguments, which are tested before
// use.
int CEnvironment::Configuration(lumoPrintFn p, bool delimited) const {
  if (p == nullptr) return 0;
  if (delimited) CObject::StringDelimiter(p, name);
  p("  Restart count : %d\n", (int)RestartCounter());
  p("  Platform : mode = %s, ID = %#08x, HW = %08x.%08x\n", "TARGET", platformID, hwId[0], hwId[1]);
  p("  System Clock : %zu Hz\n", (size_t)systemClock);
  p("  Processor mode : %s\n", BSP_processorMode());
  p("  Cache architecture type : %s\n", BSP_cacheArchitectureType());
  p("  Cache type : %s\n", BSP_cacheType());
  p("  Data Cache Line Size: %zu [%#zx]\n", (size_t)CMMU::cacheLineSize, (size_t)CMMU::cacheLineSize);
  p("  Data Cache Size: %zu \n", (size_t)ArmDataCacheSize());
  p("  Instruction Cache Line Size: %zu \n", (size_t)ArmInstructionCacheLineLength());
  p("  Instruction Cache Size: %zu \n", (size_t)ArmInstructionCacheSize());
  p("  Boot arguments entries : %zu\n", (size_t)bootArgCount);
  if (bootArgCount != 0 && bootArgs != nullptr) {
    size_t i = 0;
    // Full lines take six values but require seven left, so the closing line below has at least
    // one. With 12 arguments there is one full line and a last line of six; with 13, two full
    // lines and a last line of one.
    while (bootArgCount - i >= 7) {
      p("    %04zu: %#08x %#08x %#08x %#08x %#08x %#08x\n", i, bootArgs[i], bootArgs[i + 1], bootArgs[i + 2],
        bootArgs[i + 3], bootArgs[i + 4], bootArgs[i + 5]);
      i += 6;
    }
    char line[81];
    int n = lumo_snprintf(line, sizeof line, "    %04zu:", i);
    // Stopping at n >= 80 keeps the remaining size passed to the formatter above zero, as n is the
    // running length in an 81-byte line.
    for (; i < bootArgCount && n > 0 && n < 80; ++i)
      n += lumo_snprintf(line + n, sizeof line - (size_t)n, " %#0x", bootArgs[i]);
    p("%s\n", line);
  }
  p("  Physical memory base : %p [TLB base %p]\n", (void*)(uintptr_t)bsp_physical_base_get(),
    (void*)(uintptr_t)ArmGetTranslationTableBaseAddress());
  u64 const ram = sys_ram_size;
  p("  Main memory :   base : %p\n", (void*)(uintptr_t)sys_ram_base);
  // The part after the point is the remainder in hundredths of a megabyte. 0xE00000 bytes give 14
  // and 0, and one and a half megabytes give 1 and 50.
  p("                  size : %zu [%#08x] [%zu.%zu MB]\n", (size_t)ram, (unsigned)ram, (size_t)(ram >> 20),
    (size_t)(((ram % (1u << 20)) * 100) >> 20));
  if (extraHeapSize != 0) {
    // extraHeapBase is a physical address; the processor uses the block through its cached virtual
    // mapping, so both are shown.
    p("  Extra heap :    base : %p [phy = %p]\n", (void*)(uintptr_t)BSP_SHARED_CACHED_VIRTUAL_VP(extraHeapBase),
      (void*)(uintptr_t)extraHeapBase);
    p("                  size : %zu [%#08x] [%zu.%zu MB]\n", (size_t)extraHeapSize, (unsigned)extraHeapSize,
      (size_t)(extraHeapSize >> 20), (size_t)(((extraHeapSize % (1u << 20)) * 100) >> 20));
  }
  // With static wiring the window is the fixed range from the layout words and the shared memory
  // is listed separately. With dynamic wiring only the shared region itself is listed as the
  // window.
  if (!pageWiring) {
    p("  Shared window : base : %p [static wiring]\n", (void*)(uintptr_t)sys_shared_base);
    p("                  size : %zu [%#08x]\n", (size_t)sys_shared_size, (unsigned)sys_shared_size);
    p("  Shared memory : base : %p\n", (void*)(uintptr_t)sharedBase);
    p("                  size : %zu [%#08x]\n", (size_t)sharedSize, (unsigned)sharedSize);
  } else {
    p("  Shared window : base : %p [dynamic wiring]\n", (void*)(uintptr_t)sharedBase);
    p("                  size : %zu [%#08x]\n", (size_t)sharedSize, (unsigned)sharedSize);
  }
  sLumoImageSections image = {};
  lumoImageSections(&image);
  u64 const textTotal = image.text + image.cstring + image.constant;
  u64 const dataTotal = image.data + image.bss + image.common + image.noinit;
  p("  TEXT : %zu [%#x] - text %zu, cstring  %zu, const %zu\n", (size_t)textTotal, (unsigned)textTotal,
    (size_t)image.text, (size_t)image.cstring, (size_t)image.constant);
  p("  DATA : %zu [%#x] - data %zu, bss %zu, common %zu, noinit %zu\n", (size_t)dataTotal, (unsigned)dataTotal,
    (size_t)image.data, (size_t)image.bss, (size_t)image.common, (size_t)image.noinit);
  p("  Heap free space : %zu [%#08x]\n", (size_t)heap_space_free(), (unsigned)heap_space_free());
  p("  Heap allocated space : %zu [%#08x]\n", (size_t)heap_space_allocated(), (unsigned)heap_space_allocated());
  p("  Disclaimer : %s\n", GetDisclaimer());
  p("  Application : %s [%s]\n", GetApplication(), GetCompileMode());
  p("  Release : %s\n", GetRelease());
  p("  Device : %s\n", GetDeviceName());
  p("  Linked on : %s - %s\n", GetLinkDate(), GetLinkTime());
  char const* rn;
  char const* rv;
  for (int i = 0; GetRepositoryInfo(i, &rn, &rv) == 0; ++i) p("  %s : %s\n", rn, rv);
  p("  Tool-chain : %s - %s [%s]\n", GetToolchainName(), GetToolchainVersion(), GetToolchainType());
  if (delimited) CObject::StringDelimiter(p, name);
  return 0;
}

int CEnvironment::Info() const {
  CObject::Info();
  return Configuration(&CLogger::Print, false);
}

// ---- the platform environment ----

CEnvironment* CPlatformEnvironment::Create(u64 capacity, sResourceConfiguration const* configuration, bool wiring, bool,
                                           bool mmuLogger) {
  // Bring-up has already run when the constructor returns, so a failed step shows in
  // bringUpFailure and not as a null result. The unnamed flag is ignored.
  CPlatformEnvironment* e = new CPlatformEnvironment("VARDO", capacity, configuration, wiring, mmuLogger);
  CEnvironment::instance = e;
  return e;
}

CPlatformEnvironment::CPlatformEnvironment(char const* name, u64 capacity, sResourceConfiguration const* configuration,
                                           bool wiring, bool mmuLogger)
    : CEnvironment(name, wiring, capacity, 1, configuration, mmuLogger) {
  // Called from this constructor and not from the base one, because virtual calls made there, such
  // as InstallExceptionPrinter, would still reach the base versions.
  BringUp(configuration);
}

// Each step relies on the ones before it, so the order matters. A failure records its number, 7
// for kernel and pools or 10 for the channels, and returns at once, leaving later members null and
// this method's interrupt enable undone.
void CPlatformEnvironment::BringUp(sResourceConfiguration const* configuration) {
  systemClock = 24000000;
  if (configuration == nullptr) resources = kPlatformDefaults;
  // A read-modify-write, so that only bit 0 is set and the register's other bits keep their
  // values.
  lumoRegWrite32(kInterruptControllerBase + 0x40, lumoRegRead32(kInterruptControllerBase + 0x40) | 1u);
  if (mmu != nullptr) mmu->InitLogger();
  gpio = new CPlatformGPIOManager("GPIO", this);
  isrManager = new CPlatformISRManager("ISRManager", this);
  RTXC_SYSGEN counts = {};
  counts.queues = (long)resources.queues;
  counts.mailboxes = (long)resources.mailboxes;
  counts.resources = (long)resources.resources;
  counts.semaphores = (long)resources.semaphores;
  counts.signals = (long)resources.signals;
  counts.timers = (long)resources.timers;
  counts.tasks = (long)resources.tasks;
  if (lumoBringUpKernelAndPools(this, counts) != 0) {
    bringUpFailure = 7;
    return;
  }
  // The pools publish themselves through their static instance pointers; these are copied only
  // after the kernel step has succeeded.
  queuePool = CQueuePool::instance;
  mailboxPool = CMailboxPool::instance;
  resourcePool = CResourcePool::instance;
  semaphorePool = CSemaphorePool::instance;
  signalPool = CSignalPool::instance;
  timerPool = CTimerPool::instance;
  taskPool = CTaskPool::instance;
  ipiManager = new CPlatformIPIManager("IPIManager", this, false);
  tickTimer = new CPlatformTimerManager("RTOSTimer", this, 100, 1000000000u, 105, true);
  if (tickTimer != nullptr) tickTimer->PeriodSet(1000000);
  if (gpTimers != nullptr) gpTimers[0] = new CPlatformTimerManager("GPTimer0", this, 100, 1000000000u, 106, false);

  // Fills in the shared region, extra heap, platform ID, log area and boot arguments through the
  // pointers, so nothing that depends on them may move above this call.
  if (RealChannelCreateTarget(this, kChannelManagerPriority, extraHeapRequest, &sharedBase, &sharedSize, &extraHeapBase,
                              &extraHeapSize, &platformID, &logArea, &logSize, &logEntrySize, bootArgs, &bootArgCount,
                              0) != 0) {
    bringUpFailure = 10;
    return;
  }
  while (gpio->Read(3) != kLumoReadyCode) board_poll_wait();
  if (extraHeapSize != 0)
    _lumoHeapAddExtra((void*)(uintptr_t)BSP_SHARED_CACHED_VIRTUAL_VP(extraHeapBase), extraHeapSize);
  // From here on channels can be found by name; the shared memory manager, debug agent and
  // terminal logger below depend on it.
  ChannelMatching(&RealChannelManagerTargetGet, &RealChannelIndexTargetGet);
  sharedMemory = new CSharedMemory("SharedMemoryManager", this, ChannelManagerGet("SHAREDMALLOC"),
                                   ChannelIndexGet("SHAREDMALLOC"));
  debugAgent = new CDebugAgent("DEBUG AGENT", this, 35, ChannelManagerGet("DEBUG"), ChannelIndexGet("DEBUG"));
  new CIPSynchroReal("IPSynchro", this, true);
  // Clears the register whose ready code ended the wait above.
  gpio->Write(3, 0);
  // The cast holds because the base constructor created this logger type. It must stay ahead of
  // the log-area step, which may point logger at an object of another class.
  static_cast<CLoggerInterProcessor*>(logger)->Channel(ChannelManagerGet("TERMINAL"), ChannelIndexGet("TERMINAL"));
  // Placed after the kernel, ISR manager and channels exist, so that an interrupt finds them
  // built. The tick timer is started later still.
  ArmEnableInterrupts();
  if (logArea != 0)
    logger = new CLoggerSharedBuffer(&lumo_vsnprintf, (void*)(uintptr_t)logArea, (size_t)logSize, (size_t)logEntrySize);
  fsmManager = new CFSM("FSMMan", this);
  if (tickTimer != nullptr) tickTimer->Start();
  Configuration(&CLogger::Print, true);
  InstallExceptionPrinter();
  // The shift turns bytes into megabytes: an extra heap of 0x03400000 bytes is reported as 52.
  CLogger::Print("ExtraHeapAdd():%ld\n", (long)(extraHeapSize >> 20));
  CLogger::Print("page wiring: %s\n", Enabled(pageWiring));
  CLogger::Print("mmu logger : %s\n", Enabled(mmuLoggerOn));
}

CPlatformEnvironment::~CPlatformEnvironment() {}

void CPlatformEnvironment::Idle() {
  state = kStateIdle;
  lumoIdle();
}

// Does not return. Timers are stopped and the ISR manager is deleted before the host is told,
// since the host may cut power as soon as it reads the ready code.
void CPlatformEnvironment::Shutdown() {
  ArmDisableInterrupts();
  ArmDisableMmu();
  if (tickTimer != nullptr) tickTimer->Stop();
  for (int i = 0; i < gpTimerCount; ++i)
    if (gpTimers[i] != nullptr) gpTimers[i]->Stop();
  delete isrManager;
  isrManager = nullptr;
  ArmDisableDataCache();
  ArmDisableInstructionCache();
  // Completes the earlier memory accesses before the ready code goes out; the second barrier does
  // the same for the ready code before the core halts.
  ArmDataSyncBarrierInnerShareable();
  state = kStateShutDown;
  if (gpio != nullptr) gpio->Write(0, kLumoReadyCode);
  ArmDataSyncBarrierInnerShareable();
  // The host removes power once it reads the ready code. With IRQs masked and
  // every interrupt source and timer gone, a return from the wait would only
  // run the caller on a core that can no longer serve anything, so the core
  // waits for interrupt with IRQs masked for good: it halts until the host
  // resets it.
  ArmHalt();
}

// Runs in two halves around suspend(), which returns 1 once the context is saved and 0 when a warm
// reset comes back into it. The hook is called with phase 0 before anything is stopped and with
// phase 1 after everything runs again.
void CPlatformEnvironment::Suspend() {
  if (suspendHook != nullptr) suspendHook(suspendHookArg, 0);
  // Must be set before the core halts: lumoResetIsWarm chooses the warm path only when this is
  // non-zero, and low_level_init then leaves the registered exception handler in place.
  suspended = 1;
  if (tickTimer != nullptr) tickTimer->Stop();
  for (int i = 0; i < gpTimerCount; ++i)
    if (gpTimers[i] != nullptr) gpTimers[i]->Stop();
  // Both locals are set before suspend() and not changed afterwards, so they still hold when it
  // returns the second time.
  int const wasEnabled = ArmDisableInterrupts();
  CPlatformISRManager* isr = static_cast<CPlatformISRManager*>(isrManager);
  if (isr != nullptr) isr->SaveIntMask();
  arm_do_whole_dcache(1, 0);
  // The cache is off before the context is saved, so the saved words do not stay behind in cache
  // lines that a reset could lose.
  ArmDisableDataCache();
  ArmDisableInstructionCache();
#if !LUMO_TARGET
  lumo_warm_again = &CPlatformEnvironment::ResumeAgain;
#endif
  // The branch is the first return and ends in the halt; the code after it belongs to the resume.
  if (suspend()) {
    state = kStateSuspended;
    if (gpio != nullptr) gpio->Write(0, kLumoReadyCode);
    ArmDataSyncBarrierInnerShareable();
    ArmHalt();
  }
  ArmEnableInstructionCache();
  ArmEnableDataCache();
  // The interrupt controller is set up again before IRQs are unmasked and before a timer can raise
  // one.
  if (isr != nullptr) isr->Init(true);
  if (wasEnabled) ArmEnableInterrupts();
  for (int i = 0; i < gpTimerCount; ++i)
    if (gpTimers[i] != nullptr) gpTimers[i]->Start();
  if (tickTimer != nullptr) tickTimer->Start();
  state = kStateRunning;
  if (suspendHook != nullptr) suspendHook(suspendHookArg, 1);
  CLogger::Print("------- Resumed -------\n");
  // Written last, so a host that polls register 7 sees the code only once timers, interrupts and
  // the hook are done.
  if (gpio != nullptr) gpio->Write(7, kLumoReadyCode);
}

#if !LUMO_TARGET
// Called through a plain function pointer without arguments, so it finds the environment through
// `instance`, which may be null. Timers and interrupts are left alone, as the first resume dealt
// with them.
void CPlatformEnvironment::ResumeAgain() {
  auto* env = static_cast<CPlatformEnvironment*>(CEnvironment::instance);
  ArmEnableInstructionCache();
  ArmEnableDataCache();
  if (env != nullptr && env->gpio != nullptr) env->gpio->Write(7, kLumoReadyCode);
}
#endif

int CPlatformEnvironment::PlatformExceptionPrinter(int kind, sExceptionFrame* frame) {
  return lumoPlatformExceptionPrinter(kind, frame);
}

void CPlatformEnvironment::InstallExceptionPrinter() {
  BSP_exception_register(&CPlatformEnvironment::PlatformExceptionPrinter);
}
