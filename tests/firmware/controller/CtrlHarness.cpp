/*
 * Runs the controller firmware on a board emulated inside the test process and records what the
 * controller answers, logs and asks of its image flow. RunController stores the test body in file
 * globals and boots Entry, which builds the heap, kernel, pools and the MAIN task; BodyTask then
 * creates the controller, calls the body and sets gDone, which ends the wait. Commands travel
 * through gHost: Send queues a request and rings the registered callback, Receive hands the
 * request over, and replies collect in answers, where Exchange picks out the new ones.
 */
#include "CtrlHarness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/controller/target/CIspPlatform.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/Flow/CImageFlowVuno.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"
#include "rtxcapi.h"

namespace ctrl {
namespace {

HostChannel gHost;
// Only the address of this int is used, as an opaque manager handle; no CChannelManager object
// stands behind it.
int gManagerToken;
std::function<void(CDualStreamController*)> gBody;
bool gDone;
uint32_t gPlatform;

// One endpoint can be registered at a time: a second call before Unregister gets null, and so does
// a foreign manager. The handle returned is &gHost, which the other operations compare against.
void* Register(CChannelManager* manager, u64, void (*callback)(void*), void* argument) {
  if (manager != IOManager() || gHost.registered) return nullptr;
  gHost.callback = callback;
  gHost.argument = argument;
  gHost.registered = true;
  return &gHost;
}
void Unregister(CChannelManager*, void* endpoint) {
  if (endpoint == &gHost) gHost.registered = false;
}
int Send(void* endpoint, u64 address, u32 length, u32) {
  if (endpoint != &gHost) return -1;
  gHost.answers.push_back({address, length});
  return 0;
}
int Receive(void* endpoint, u64* address, u32* length, u32* argument) {
  // An empty queue gives -1 and leaves the three outputs untouched.
  if (endpoint != &gHost || gHost.requests.empty()) return -1;
  HostChannel::Request r = gHost.requests.front();
  gHost.requests.pop_front();
  *address = r.address;
  *length = r.length;
  *argument = r.argument;
  return 0;
}
char const* ManagerName(CChannelManager*) { return "IOMAN"; }

const sCControllerChannelOps kOps = {Register, Unregister, Send, Receive, ManagerName};

int CaptureVPrint(char const* format, va_list args) {
  // Text beyond 2047 characters is cut from the log, while n still reports the full formatted
  // length.
  char line[2048];
  int n = vsnprintf(line, sizeof line, format, args);
  LogText() += line;
  return n;
}

std::function<void()> gBare;

void BodyTask() {
  if (gBare) {
    gBare();
    // Set before the task terminates, because RunController polls this flag to learn that the body
    // returned.
    gDone = true;
    CTaskPool::instance->Terminate(0);
    return;
  }
  CDualStreamController* isp = new CDualStreamController("ISP", nullptr, 56, IOManager(), 1, nullptr, 3, nullptr,
                                                         2, nullptr, 3, 0, 4, false);
  gBody(isp);
  gDone = true;
  CTaskPool::instance->Terminate(0);
}

void Entry() {
  // Static, so the 32 MiB block outlives Entry. Each boot initialises it again, so pointers into
  // the heap must not be carried from one run to the next.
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
  new CFSM("FSMMan", nullptr);
  // Platform and channel operations are installed before MAIN is spawned, so they are in place
  // when BodyTask constructs the controller.
  CIspPlatformIDSet(gPlatform);
  CControllerChannelOpsSet(&kOps);
  CTaskPool::instance->Spawn("MAIN", 64, 8192, BodyTask, nullptr, false);
}

// ---- recording flow

uint32_t gSensorMask;

// A negative argument counts as absent: Call("Reset", 2) records "Reset(2)", and ChannelSetup on
// channel 0 with mode -1 would record "ChannelSetup(0)".
std::string Call(char const* what, long a = -1, long b = -1) {
  char text[96];
  if (b >= 0) snprintf(text, sizeof text, "%s(%ld,%ld)", what, a, b);
  else if (a >= 0) snprintf(text, sizeof text, "%s(%ld)", what, a);
  else snprintf(text, sizeof text, "%s()", what);
  FlowCalls().push_back(text);
  return text;
}

// The overrides record their call and report success without running the base class; the comma
// expressions drop the returned text.
class RecordingFlow : public CImageFlowVuno {
 public:
  RecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n) {}
  // Bit ch of the mask decides, so 0x5 reports sensors on channels 0 and 2 only.
  bool SensorAvailable(unsigned long ch) const override { return (gSensorMask >> ch) & 1; }
  int SetupHardware(unsigned long ch) override { return Call("SetupHardware", (long)ch), 0; }
  int Setup() override { return Call("Setup"), 0; }
  int SetupAE() override { return Call("SetupAE"), 0; }
  int SetupAWB() override { return Call("SetupAWB"), 0; }
  int TearDown() override { return Call("TearDown"), 0; }
  int Start() override { return Call("Start"), 0; }
  int Stop() override { return Call("Stop"), 0; }
  int Reset(unsigned long ch) override { return Call("Reset", (long)ch), 0; }
  int ChannelSetup(unsigned long ch, int mode) override {
    char const* task = CTaskPool::instance->LabelGet(KS_inqtask());
    // The name of the running task is recorded just ahead of the call, so a test can tell which
    // task did the setup.
    FlowCalls().push_back(std::string("on:") + (task != nullptr ? task : "?"));
    return Call("ChannelSetup", (long)ch, mode), 0;
  }
  int ChannelTearDown(unsigned long ch) override { return Call("ChannelTearDown", (long)ch), 0; }
  int ChannelStart(unsigned long ch, int mode) override { return Call("ChannelStart", (long)ch, mode), 0; }
  int ChannelStop(unsigned long ch) override { return Call("ChannelStop", (long)ch), 0; }
  int BindNotificationChannel(unsigned long ch, CPipe* pipe) override {
    return Call(pipe != nullptr ? "BindNotificationChannel" : "UnbindNotificationChannel", (long)ch), 0;
  }
};

CImageFlowVuno* CreateRecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                                    unsigned long n) {
  return new RecordingFlow(name, parent, priority, pools, n);
}

}  // namespace

HostChannel& Host() { return gHost; }
CChannelManager* IOManager() { return reinterpret_cast<CChannelManager*>(&gManagerToken); }

void HostChannel::Queue(void* buffer, uint32_t length, uint32_t slotArgument) {
  // The request carries the buffer's address, not a copy, so the buffer must stay alive until the
  // controller has finished with it.
  requests.push_back({(uint64_t)(uintptr_t)buffer, length, slotArgument});
}
void HostChannel::Ring() {
  if (callback != nullptr) callback(argument);
}
void HostChannel::Send(void* buffer, uint32_t length, uint32_t slotArgument) {
  Queue(buffer, length, slotArgument);
  Ring();
}

// The block is zeroed and comes from the firmware heap, so a Cmd can only live inside a run. The
// id is cut to 16 bits and stored at offset 4; Status reads offset 6, so n has to be at least 8.
Cmd::Cmd(uint32_t id, uint32_t n) : data(static_cast<uint8_t*>(_lumoCalloc(1, n))), size(n) {
  uint16_t v = (uint16_t)id;
  memcpy(data + 4, &v, 2);
}
Cmd::~Cmd() { _lumoFree(data); }
uint16_t Cmd::Status() const {
  uint16_t v;
  memcpy(&v, data + 6, 2);
  return v;
}
uint16_t Cmd::Id() const {
  uint16_t v;
  memcpy(&v, data + 4, 2);
  return v;
}
uint32_t Cmd::U32(uint32_t offset) const {
  uint32_t v;
  memcpy(&v, data + offset, 4);
  return v;
}
void Cmd::SetU32(uint32_t offset, uint32_t v) { memcpy(data + offset, &v, 4); }

std::vector<Answer> Exchange(Cmd& cmd, uint32_t length, uint32_t slotArgument) {
  // Counting the answers first keeps replies to earlier commands out of the result, which is empty
  // if nothing arrives in time.
  size_t before = gHost.answers.size();
  gHost.Send(cmd.data, length, slotArgument);
  // The controller's task is more urgent and normally answers at once; a
  // command that waits for the workers is given a few ticks.
  KS_yield();
  for (int tick = 0; tick < 20 && gHost.answers.size() == before; ++tick) KS_delay(0, 1);
  std::vector<Answer> got(gHost.answers.begin() + (long)before, gHost.answers.end());
  return got;
}

bool RunBare(std::function<void()> body) {
  gBare = std::move(body);
  // The empty body is never called, because BodyTask takes the gBare branch first. Clearing gBare
  // afterwards lets the next run build a controller again.
  bool done = RunController(nullptr);
  gBare = nullptr;
  return done;
}

bool RunController(std::function<void(CDualStreamController*)> body, uint32_t platformID) {
  gBody = std::move(body);
  gDone = false;
  gPlatform = platformID;
  // Channel and log are cleared before boot rather than after shutdown, so a test can still read
  // LogText once the run is over. FlowCalls is not cleared here.
  gHost = HostChannel();
  LogText().clear();
  board::Boot(Entry);
  board::RunUntil([] { return gDone; }, 60 * board::kSecond);
  bool done = gDone;
  board::Shutdown();
  if (getenv("CTRL_LOG") != nullptr) fputs(LogText().c_str(), stderr);
  return done;
}

std::string& LogText() {
  static std::string text;
  return text;
}

void UseRecordingFlow(uint32_t sensorMask) {
  gSensorMask = sensorMask;
  CDSControllerVuno::imageFlowCreate = CreateRecordingFlow;
}

std::vector<std::string>& FlowCalls() {
  static std::vector<std::string> calls;
  return calls;
}

}  // namespace ctrl
