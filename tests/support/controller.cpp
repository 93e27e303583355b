/*
 * Runs the dual-stream controller on the simulated board with the test acting as its host. The
 * channel operations in kOps connect the controller to gHost: a test queues a request and rings,
 * the controller's callback leads it to Receive, and its Send lands in gHost.answers, where
 * Exchange picks it up. Run() resets the channel and the log, installs the operations and a
 * latching register block before the main task starts, and then lets Body build the controller or
 * run a bare test. RecordingFlow replaces the image flow with one that writes its calls to
 * FlowCalls().
 */
#include "fwtest/controller.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <board/sim.h>

#include "common/controller/target/CIspPlatform.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "fwtest/flows.h"
#include "fwtest/framework.h"
#include "fwtest/standins.h"

namespace fwtest {
namespace {

HostChannel gHost;
int gManagerToken;
std::function<void(CDualStreamController*)> gBody;
std::function<void()> gBare;
uint32_t gPlatform;

// Accepts a single registration, and only from the IOManager() token; anything else gets null. The
// endpoint handed back is the address of gHost, which the other operations compare against to
// recognise their channel.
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
// Keeps only the address and length, not the bytes, so a test reads the answer from the command
// buffer itself.
int Send(void* endpoint, u64 address, u32 length, u32) {
  if (endpoint != &gHost) return -1;
  gHost.answers.push_back({address, length});
  return 0;
}
// Takes requests in the order they were queued; -1 tells the caller that the queue is empty.
int Receive(void* endpoint, u64* address, u32* length, u32* argument) {
  if (endpoint != &gHost || gHost.requests.empty()) return -1;
  HostChannel::Request r = gHost.requests.front();
  gHost.requests.pop_front();
  *address = r.address;
  *length = r.length;
  *argument = r.argument;
  return 0;
}
char const* ManagerName(CChannelManager*) { return "IOMAN"; }

// The face-detection engine's registers on this board without the ISP's
// models: they latch, but a stage's reset bit (bit 1 of 0x124, 0x16070,
// 0x1703C) reads back idle at once, as the engine's does. Plain latches
// would hold it busy for ever, and the engine filter, which resets the
// engine when the pipeline makes it, would wait out its limit at every start.
class FdEngineRegisters : public board::Device {
 public:
  static constexpr uint64_t kBase = 0x212600000ull, kSpan = 0x20000;
  uint64_t Read(uint64_t offset, unsigned) override { return offset < kSpan ? words_[offset / 4] : 0; }
  void Write(uint64_t offset, uint64_t value, unsigned) override {
    if (offset >= kSpan) return;
    bool const reset = offset == 0x124 || offset == 0x16070 || offset == 0x1703C;
    // Registers are 32 bits wide, so offset 0x124 is word 73. Writing 3 there stores 1, because
    // bit 1 is dropped; at an ordinary offset 3 stays 3.
    words_[offset / 4] = uint32_t(value) & (reset ? ~2u : ~0u);
  }

 private:
  std::vector<uint32_t> words_ = std::vector<uint32_t>(kSpan / 4, 0);
};
FdEngineRegisters* gFdEngine;

// Command buffers in firmware memory: no host-window check.
const sCControllerChannelOps kOps = {Register, Unregister, Send, Receive, ManagerName, nullptr};

// A bare body takes precedence and runs without a controller, which is why RunBare must empty
// gBare again before a later RunController.
void Body() {
  if (gBare) {
    gBare();
    return;
  }
  CDualStreamController* isp =
      new CDualStreamController("ISP", nullptr, 56, IOManager(), 1, nullptr, 3, nullptr, 2, nullptr, 3, 0, 4, false);
  gBody(isp);
}

bool Run() {
  FrameworkStart start;
  start.task = "MAIN";
  start.priority = 64;
  start.stack = 8192;
  start.stateMachines = true;
  // This runs after the kernel and pools exist but before the task that executes Body, so the
  // controller's constructor already finds the platform, the channel operations and the engine
  // registers in place.
  start.beforeTask = [] {
    CIspPlatformIDSet(gPlatform);
    CControllerChannelOpsSet(&kOps);
    // A fresh engine a run, gone with the board's devices at its end.
    delete gFdEngine;
    gFdEngine = new FdEngineRegisters;
    board::MapDevice(FdEngineRegisters::kBase, FdEngineRegisters::kSpan, gFdEngine);
  };
  // A fresh channel also clears the registered flag; with it left set from an earlier run,
  // Register would refuse the new controller.
  gHost = HostChannel();
  LogText().clear();
  return RunFramework(start, Body, 60 * board::kSecond);
}

// ---- recording flow

uint32_t gSensorMask;

// Negative arguments are left out of the text: Call("Reset", 1) records "Reset(1)",
// Call("ChannelSetup", 1, 0) records "ChannelSetup(1,0)", and a mode of -1 would give
// "ChannelSetup(1)".
std::string Call(char const* what, long a = -1, long b = -1) {
  char text[96];
  if (b >= 0)
    snprintf(text, sizeof text, "%s(%ld,%ld)", what, a, b);
  else if (a >= 0)
    snprintf(text, sizeof text, "%s(%ld)", what, a);
  else
    snprintf(text, sizeof text, "%s()", what);
  FlowCalls().push_back(text);
  return text;
}

class RecordingFlow : public CImageFlowVuno {
 public:
  RecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n), capture(NewAnsweringCapture()) {}
  CObject* ICGet(unsigned long) override { return capture; }
  CObject* capture;
  // One bit per channel: a mask of 0x5 makes channels 0 and 2 available.
  bool SensorAvailable(unsigned long ch) const override { return (gSensorMask >> ch) & 1; }
  int SetupHardware(unsigned long ch) override { return Call("SetupHardware", (long)ch), 0; }
  int Setup() override { return Call("Setup"), 0; }
  int SetupAE() override { return Call("SetupAE"), 0; }
  int SetupAWB() override { return Call("SetupAWB"), 0; }
  int TearDown() override { return Call("TearDown"), 0; }
  int Start() override { return Call("Start"), 0; }
  int Stop() override { return Call("Stop"), 0; }
  int Reset(unsigned long ch) override { return Call("Reset", (long)ch), 0; }
  // Records the label of the running task just before the call itself, so a test can check which
  // task does the set-up.
  int ChannelSetup(unsigned long ch, int mode) override {
    char const* task = CTaskPool::instance->LabelGet(KS_inqtask());
    FlowCalls().push_back(std::string("on:") + (task != nullptr ? task : "?"));
    return Call("ChannelSetup", (long)ch, mode), 0;
  }
  int ChannelTearDown(unsigned long ch) override { return Call("ChannelTearDown", (long)ch), 0; }
  int ChannelStart(unsigned long ch, int mode) override { return Call("ChannelStart", (long)ch, mode), 0; }
  int ChannelStop(unsigned long ch) override { return Call("ChannelStop", (long)ch), 0; }
  // A null pipe means unbinding and is recorded under its own name.
  int BindNotificationChannel(unsigned long ch, CPipe* pipe) override {
    return Call(pipe != nullptr ? "BindNotificationChannel" : "UnbindNotificationChannel", (long)ch), 0;
  }
};

}  // namespace

HostChannel& IOHost() { return gHost; }
// The manager is only an identity here: the operations above compare the pointer or ignore it, and
// never read through it.
CChannelManager* IOManager() { return reinterpret_cast<CChannelManager*>(&gManagerToken); }

void HostChannel::Queue(void* buffer, uint32_t length, uint32_t slotArgument) {
  requests.push_back({(uint64_t)(uintptr_t)buffer, length, slotArgument});
}
// Separate from Queue so that several requests can wait before one ring. Before a registration
// there is no callback and the ring does nothing.
void HostChannel::Ring() {
  if (callback != nullptr) callback(argument);
}
void HostChannel::Send(void* buffer, uint32_t length, uint32_t slotArgument) {
  Queue(buffer, length, slotArgument);
  Ring();
}

// The buffer comes zeroed from the firmware heap, so a Cmd can only live while that heap is set
// up, as inside a test body. The id occupies bytes 4 and 5 and is cut to 16 bits; the status
// follows in bytes 6 and 7, so n must be at least 8.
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

// Must run on a firmware task, since it yields and delays. It returns only answers that arrived
// after the call began, and an empty list when none came within 20 ticks.
std::vector<ChannelAnswer> Exchange(Cmd& cmd, uint32_t length, uint32_t slotArgument) {
  size_t before = gHost.answers.size();
  gHost.Send(cmd.data, length, slotArgument);
  // The controller's task is more urgent and normally answers at once; a
  // command that waits for the workers is given a few ticks.
  KS_yield();
  for (int tick = 0; tick < 20 && gHost.answers.size() == before; ++tick) KS_delay(0, 1);
  return std::vector<ChannelAnswer>(gHost.answers.begin() + (long)before, gHost.answers.end());
}

// True when the body returned within the 60 seconds of board time that Run allows.
bool RunController(std::function<void(CDualStreamController*)> body, uint32_t platformID) {
  gBody = std::move(body);
  gPlatform = platformID;
  return Run();
}

bool RunBare(std::function<void()> body) {
  gBare = std::move(body);
  gPlatform = 0;
  bool done = Run();
  gBare = nullptr;
  return done;
}

void UseRecordingFlow(uint32_t sensorMask) {
  gSensorMask = sensorMask;
  CDSControllerVuno::imageFlowCreate = NewFlow<RecordingFlow>;
  UseStandInController();
}

// The list carries over from run to run, because Run() does not clear it; a test that needs only
// its own calls clears it first.
std::vector<std::string>& FlowCalls() {
  static std::vector<std::string> calls;
  return calls;
}

}  // namespace fwtest
