#include "drivers/POWER/CPowerSupply.h"

#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/CTaskPool.h"

CPowerSupply* CPowerSupply::instance;

namespace {
constexpr u32 kCommandAt = 0, kFirstAt = 4, kSecondAt = 12, kReplyAt = 159;  // payload offsets
constexpr u64 kNever = ~0ull;

u32 Load32(lumoMsg const& m, u32 at) {
  u32 v;
  memcpy(&v, m.payload + at, 4);
  return v;
}
u64 Load64(lumoMsg const& m, u32 at) {
  u64 v;
  memcpy(&v, m.payload + at, 8);
  return v;
}
}  // namespace

// ---- construction ----

CPowerSupply::CPowerSupply(char const* name, CObject* parent)
    : CDeviceDriverPeripheral(name, parent, (void*)(uintptr_t)kPinBlock),
      pipe(nullptr),
      task(0),
      reply{},
      ready(0),
      cameraPowerBitEnable(0),
      spare{},
      rails{},
      devices{},
      replyLock(0),
      replyBusy{},
      replyRefused(0),
      signalsTaken(0),
      driverReady(false) {
  for (auto& t : powerOnTime) t = kNever;
  if (CSemaphorePool::instance != nullptr) {
    for (auto& s : reply) s = CSemaphorePool::instance->ObjectAcquire();
    ready = CSemaphorePool::instance->ObjectAcquire();
  }
  if (CSignalPool::instance != nullptr)
    for (u32 i = 0; i < kReplySemaphores; ++i) signalsTaken += u32(CSignalPool::instance->Acquire());
  if (CResourcePool::instance != nullptr) replyLock = CResourcePool::instance->ObjectAcquire();
  if (replyLock != 0) KS_defres(replyLock, 1);
  pipe = new CPipe("PMUCmdPipe", this, kPipeDepth);
  if (pipe != nullptr) pipe->AttachFilter(this);
}

// Everything queued is carried out first; the task ends before its pipe goes.
CPowerSupply::~CPowerSupply() {
  if (task != 0) {
    lumoMsg m = {};
    m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4);
    u32 const word = u32(kCmdWait) | u32(kSynchronous);
    memcpy(m.payload + kCommandAt, &word, 4);
    Cmd(&m, -1);
    if (CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(task);
    task = 0;
  }
  if (pipe != nullptr) {
    lumoMsg m;
    while (pipe->Pend(&m, 0) == 0) {
    }
    pipe->AttachFilter(nullptr);
    delete pipe;
    pipe = nullptr;
  }
  if (CSemaphorePool::instance != nullptr) {
    for (auto s : reply)
      if (s != 0) CSemaphorePool::instance->Return(s);
    if (ready != 0) CSemaphorePool::instance->Return(ready);
  }
  if (CSignalPool::instance != nullptr)
    for (u32 i = 0; i < signalsTaken; ++i) CSignalPool::instance->Return();
  if (replyLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(replyLock);
  deinit();
  if (instance == this) instance = nullptr;
}

int CPowerSupply::Run() {
  if (task != 0 || pipe == nullptr || CTaskPool::instance == nullptr || ready == 0) return -1;
  task = CTaskPool::instance->Spawn("PowerSupplyDrvTask", kPriority, kStackSize, &CPowerSupply::Task, this, false);
  return task != 0 ? 0 : -1;
}

void CPowerSupply::Task() {
  CPowerSupply* self = static_cast<CPowerSupply*>(KS_inqtask_arg(0));
  // The instance is set before the ready signal: a waiter woken by it may
  // run at once and use the instance.
  instance = self;
  KS_signal(self->ready);
  for (;;) {
    lumoMsg m;
    if (self->pipe->Pend(&m, -1) != 0) continue;
    self->Handle(m);
    u32 const word = Load32(m, kCommandAt);
    if (word & kSynchronous) {
      u8 const r = m.payload[kReplyAt];
      if (r < kReplySemaphores) KS_signal(self->reply[r]);
    }
  }
}

void CPowerSupply::Handle(lumoMsg const& m) {
  u32 const id = Load32(m, kCommandAt) & 0x7FFF;
  switch (id) {
    case kCmdInit: CmdInit(false); break;
    case kCmdReset:
      for (auto& t : powerOnTime) t = kNever;
      memset(rails, 0, sizeof rails);
      cameraPowerBitEnable = 0;
      CmdInit(true);
      SpecialFn(2780, 0, 0, 0);
      break;
    case kCmdTurnOnPower: CmdTurnOnPower(Load64(m, kFirstAt), Load32(m, kSecondAt)); break;
    case kCmdTurnOnDevicePower: CmdTurnOnDevicePower(Load32(m, kFirstAt)); break;
    case kCmdTurnOffPower: CmdTurnOffPower(Load64(m, kFirstAt), Load32(m, kSecondAt)); break;
    case kCmdTurnOffDevicePower: CmdTurnOffDevicePower(Load32(m, kFirstAt)); break;
    case kCmdTurnOnAllRail:
      CmdTurnOnAllRail();
      SpecialFn(2780, 0, 0, 0);
      break;
    case kCmdTurnOffSelRail: CmdTurnOffSelRail(Load32(m, kFirstAt), Load64(m, kSecondAt)); break;
    case kCmdTurnOffAllRail: CmdTurnOffAllRail(); break;
    default: break;
  }
}

// Posts a command. A synchronous one claims a reply semaphore of its own
// (claimed under the reply lock, so two callers never share one) and waits
// for the task's answer; with all of them claimed the caller is refused.
int CPowerSupply::Cmd(lumoMsg* m, int timeout) {
  if (m == nullptr || pipe == nullptr) return -1;
  if (timeout != -1) return pipe->Post(m, -1);
  u32 word = Load32(*m, kCommandAt) | kSynchronous;
  memcpy(m->payload + kCommandAt, &word, 4);
  int pick = -1;
  if (replyLock != 0) KS_lockw(replyLock);
  for (u32 i = 0; i < kReplySemaphores && pick < 0; ++i)
    if (!replyBusy[i] && reply[i] != 0) {
      replyBusy[i] = 1;
      pick = (int)i;
    }
  if (replyLock != 0) KS_unlock(replyLock);
  if (pick < 0) {
    ++replyRefused;
    LUMO_ERR("%s: no reply semaphore free for command %u\n", name, (unsigned)(word & 0x7FFF));
    return -1;
  }
  m->payload[kReplyAt] = (u8)pick;
  int rc = pipe->Post(m, -1);
  if (rc == 0) rc = KS_wait(reply[pick]);
  if (replyLock != 0) KS_lockw(replyLock);
  replyBusy[pick] = 0;
  if (replyLock != 0) KS_unlock(replyLock);
  return rc;
}

int CPowerSupply::Post(u32 id, u32 size, u64 first, u64 second, bool synchronous) {
  lumoMsg m = {};
  m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, size);
  memcpy(m.payload + kCommandAt, &id, 4);
  if (size >= 8) memcpy(m.payload + kFirstAt, &first, 8);
  if (size >= 20) memcpy(m.payload + kSecondAt, &second, 8);
  if (size == 4 && id == kCmdTurnOffSelRail) {
    u32 const mask = (u32)first;
    memcpy(m.payload + kFirstAt, &mask, 4);
    memcpy(m.payload + kSecondAt, &second, 8);
  }
  return Cmd(&m, synchronous ? -1 : 0);
}

// ---- public operations ----

int CPowerSupply::WaitHWReady() { return Post(kCmdWait, 4, 0, 0, true); }
int CPowerSupply::WaitTaskReady() { return ready != 0 ? KS_wait(ready) : -1; }
int CPowerSupply::Init() { return Post(kCmdInit, 4, 0, 0, true); }
int CPowerSupply::Reset() {
  Post(kCmdReset, 4, 0, 0, true);
  return 0;
}
int CPowerSupply::TurnOnAllRail() { return Post(kCmdTurnOnAllRail, 4, 0, 0, false); }
int CPowerSupply::TurnOffAllRail() { return Post(kCmdTurnOffAllRail, 4, 0, 0, true); }
int CPowerSupply::TurnOffSelRail(u32 mask, u64 count) { return Post(kCmdTurnOffSelRail, 4, mask, count, true); }

// A channel whose connectivity record carries a keyed power channel is
// powered as that channel. Switching on, switching off and the rail flags all
// go through this, so that off reaches the rail that on switched.
u64 CPowerSupply::PowerChannelGet(u64 channel) const {
  sConnectivity const* k = CSystemConfigurator::ConnectivitiesGet((i32)channel);
  if (k == nullptr || (k->powerChannel & kPowerChannelKey) != kPowerChannelKey) return channel;
  u64 const mapped = k->powerChannel & 0xFFF;
  if (mapped < kChannels) return mapped;
  LUMO_ERR("%s: power channel %llu of channel %llu refused\n", name, (unsigned long long)mapped,
           (unsigned long long)channel);
  return channel;
}

int CPowerSupply::TurnOnPower(u64 channel, ePowerRail rail) {
  if (channel >= kChannels || rail > kAllRails) {
    LUMO_ERR("%s: TurnOnPower channel %llu rail %u refused\n", name, (unsigned long long)channel, (unsigned)rail);
    return 0;
  }
  return Post(kCmdTurnOnPower, 20, PowerChannelGet(channel), rail, true) == 0 ? 1 : 0;
}
int CPowerSupply::TurnOffPower(u64 channel, ePowerRail rail) {
  if (channel >= kChannels || rail > kAllRails) {
    LUMO_ERR("%s: TurnOffPower channel %llu rail %u refused\n", name, (unsigned long long)channel, (unsigned)rail);
    return 0;
  }
  return Post(kCmdTurnOffPower, 20, PowerChannelGet(channel), rail, true) == 0 ? 1 : 0;
}
int CPowerSupply::TurnOnDevicePower(u32 bits) { return Post(kCmdTurnOnDevicePower, 8, bits, 0, false) == 0 ? 1 : 0; }
int CPowerSupply::TurnOffDevicePower(u32 bits) { return Post(kCmdTurnOffDevicePower, 8, bits, 0, false) == 0 ? 1 : 0; }

bool CPowerSupply::IsPowerOn(u64 channel, ePowerRail rail) {
  if (channel >= kChannels || rail > kAllRails) return false;
  channel = PowerChannelGet(channel);
  if (rail == kAllRails) {
    for (u32 r = 0; r < kRails; ++r)
      if (!rails[channel][r]) return false;
    return true;
  }
  return rails[channel][rail] != 0;
}

int CPowerSupply::RegisterDevice(CDeviceDriverPeripheral* device, u32 channel, ePowerRail rail) {
  if (channel >= kChannels || rail >= kRails) {
    LUMO_ERR("%s: RegisterDevice channel %u rail %u refused\n", name, (unsigned)channel, (unsigned)rail);
    return 0;
  }
  devices[channel][rail] = device;
  return 1;
}

u64 CPowerSupply::GetPowerOnTimeCode(u32 index) { return index < kTimeCodes ? powerOnTime[index] : kNever; }

int CPowerSupply::MeasurementsReadGet(void*) { return 0; }
int CPowerSupply::GetState() {
  CLogger::Print("%s: %s Not Supported\n", name, "GetState");
  return 0;
}
int CPowerSupply::GetBoardInfo(unsigned int*, unsigned int*) {
  CLogger::Print("%s: %s Not Supported\n", name, "GetBoardInfo");
  return 0;
}
int CPowerSupply::MiscOutputSet(ePowerOutputSrc, float, int, u64) {
  CLogger::Print("%s: %s Not Supported\n", name, "MiscOutputSet");
  return 0;
}
int CPowerSupply::MiscOutputParamGet() {
  CLogger::Print("%s: %s Not Supported\n", name, "MiscOutputParamGet");
  return 0;
}
int CPowerSupply::ManualConversionRead(u16, u16) {
  CLogger::Print("%s: %s Not Supported\n", name, "ManualConversionRead");
  return 0;
}
int CPowerSupply::ProjectorQuery(i32*) {
  CLogger::Print("%s: %s Not Supported\n", name, "ProjectorQuery");
  return 0;
}
int CPowerSupply::GetPowerRail(u32, u32, u32 const**) {
  CLogger::Print("%s: %s Not Supported\n", name, "GetPowerRail");
  return 0;
}

// Rail tokens 0xAA550001..0xAA55000A name the fields of the rail record.
int CPowerSupply::PowerRailMapping(u32 const* tokens, sPowerRailInfo* info) {
  if (tokens == nullptr || info == nullptr) return 0;
  for (u32 i = 0; tokens[i] != kRailListEnd; i += 2) {
    u32 const t = tokens[i];
    if (t >= kRailTokenFirst && t <= kRailTokenLast)
      info->gpio[kRailField[t - kRailTokenFirst]] = (u16)tokens[i + 1];
    else
      CLogger::Print("Unsupported power rail token %x", t);
  }
  return 0;
}

int CPowerSupply::ForceTurnOnPowerRail(bool on, u32 const* tokens) {
  if (tokens == nullptr) return 0;
  for (u32 i = 0; tokens[i] != kRailListEnd; i += 2) {
    u32 const t = tokens[i];
    if (t >= kRailTokenFirst && t <= kRailTokenLast) {
      if (CSystemConfigurator::instance != nullptr) CSystemConfigurator::instance->GpioSet((i32)tokens[i + 1], on);
    } else {
      CLogger::Print("Unsupported power rail token %x", t);
    }
  }
  return 0;
}

// ---- handlers ----

void CPowerSupply::sendInit(u32, sInitReg const*) {}
void CPowerSupply::readInit(u32, u16 const*) {}
u32 CPowerSupply::setCameraEnable(u32, bool) { return 1; }
void CPowerSupply::CmdInit(bool) {}
u32 CPowerSupply::CmdTurnOnDevicePower(u32) { return 0; }

u32 CPowerSupply::CmdTurnOnPower(u64 channel, ePowerRail rail) {
  u32 const bits = ConvertPowerRailBitfields(channel, rail);
  u32 const rc = setCameraEnable(bits, true);
  CmdTurnOnDevicePower(bits);
  if (channel < kChannels) {
    if (rail == kAllRails)
      memset(rails[channel], 1, kRails);
    else if (rail < kRails)
      rails[channel][rail] = 1;
  }
  return rc;
}

u32 CPowerSupply::CmdTurnOffPower(u64 channel, ePowerRail rail) {
  u32 const bits = ConvertPowerRailBitfields(channel, rail);
  CmdTurnOffDevicePower(bits);
  u32 const rc = setCameraEnable(bits, false);
  if (channel < kChannels) {
    if (rail == kAllRails)
      memset(rails[channel], 0, kRails);
    else if (rail < kRails)
      rails[channel][rail] = 0;
  }
  return rc;
}

void CPowerSupply::CmdTurnOnAllRail() {
  CmdTurnOnDevicePower(0xFFFFFFFFu);
  memset(rails, 1, sizeof rails);
}

void CPowerSupply::CmdTurnOffAllRail() {
  for (u64 c = 0; c < kChannels; ++c) {
    CmdTurnOffDevicePower((ConvertPowerRailBitfields(c, kAllRails) & 0xFFFFFF) | u32(c << 24));
    memset(rails[c], 0, kRails);
  }
}

void CPowerSupply::CmdTurnOffSelRail(u32 mask, u64 count) {
  if (count > kChannels) count = kChannels;
  for (u64 c = 0; c < count; ++c)
    if (mask & (1u << c)) CmdTurnOffDevicePower((ConvertPowerRailBitfields(c, kAllRails) & 0xFFFFFF) | u32(c << 24));
  setCameraEnable(0, false);
  for (u64 c = 0; c < count; ++c)
    if (mask & (1u << c)) memset(rails[c], 0, kRails);
}

// The script interpreter without chip register writes (the chip driver adds them).
void CPowerSupply::sendScript(u32 count, sConfigScript const* s) {
  if (s == nullptr) return;
  for (u32 i = 0; i < count && s[i].command != kScriptEnd; ++i) {
    switch (s[i].command) {
      case kScriptWrite:
      case kScriptWrite1: break;
      case kScriptDelay: Delay(s[i].value); break;
      case kScriptReset: ResetPinSet(s[i].argument, s[i].value); break;
      case kScriptClock: ClockPinSet(s[i].argument, s[i].value); break;
      case kScriptGpio:
        if (CSystemConfigurator::instance != nullptr)
          CSystemConfigurator::instance->GpioSet((i32)s[i].argument, s[i].value != 0);
        break;
      default: LUMO_ERR("%s: unknown script cmd %x\n", name, s[i].command); break;
    }
  }
}

// ---- helpers ----

void CPowerSupply::ResetPinSet(u32 channel, u32 value) {
  if (CSystemConfigurator::instance == nullptr || channel >= kChannels) return;
  lumoRegWrite32(kPinBlock + CSystemConfigurator::GetDeviceSensorResetMap(channel), value);
}
void CPowerSupply::ClockPinSet(u32 channel, u32 value) {
  if (CSystemConfigurator::instance == nullptr || channel >= kChannels) return;
  lumoRegWrite32(kPinBlock + CSystemConfigurator::GetDeviceSensorClockMap(channel), value);
}
u32 CPowerSupply::ResetPinGet(u32 channel) const {
  return lumoRegRead32(kPinBlock + CSystemConfigurator::GetDeviceSensorResetMap(channel & 3));
}
u32 CPowerSupply::ClockPinGet(u32 channel) const {
  return lumoRegRead32(kPinBlock + CSystemConfigurator::GetDeviceSensorClockMap(channel & 3));
}

void CPowerSupply::TimeCodesSet(u32 bits, u64 value, u32 mask) {
  for (u32 b = 0; b < 6; ++b)
    if ((bits & mask) & (1u << b)) powerOnTime[b] = value;
}

double CPowerSupply::Seconds() {
  u32 const f = IspTimestampFrequency();
  return f != 0 ? double(IspTimeCodeGet()) / double(f) : 0.0;
}

// At least `ms` milliseconds on the time code: a kernel delay starts within a
// tick, so it is topped up until the full span has passed.
void CPowerSupply::Delay(u32 ms) {
  if (ms == 0) return;
  u64 const t0 = IspTimeCodeGet();
  u64 const span = u64(IspTimestampFrequency()) * ms / 1000;
  KS_delay(0, ms);
  while (IspTimeCodeGet() - t0 < span) KS_delay(0, 1);
}

int CPowerSupply::Info() const {
  CDeviceDriver::Info();
  CPowerSupply* self = const_cast<CPowerSupply*>(this);
  for (u32 c = 0; c < kChannels; ++c) {
    u32 const devices = self->ConvertPowerRailBitfields(c, kAllRails);
    infoOutputter("   ch %u: rails %u%u%u%u%u, devices 0x%02x %s\n", (unsigned)c, rails[c][0], rails[c][1], rails[c][2],
                  rails[c][3], rails[c][4], (unsigned)devices,
                  (cameraPowerBitEnable & devices & 0x0F) != 0 ? "powered" : "off");
  }
  return 0;
}
