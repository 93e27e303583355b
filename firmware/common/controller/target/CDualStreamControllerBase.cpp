#include "common/controller/target/CDualStreamControllerBase.h"

#include <stdarg.h>
#include <string.h>

#include "bases/CPowerSupply.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CParallelTaskProc.h"
#include "common/controller/target/CIspCmdCheck.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/controller/target/CIspTraceEvents.h"
#include "common/misc/IspTimeBase.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "common/framework/CRPCClient.h"
#include "filters/Flow/CSystemConfiguratorVuno.h"
#include "lumo/CSharedMemory.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CChannelManager.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/lumoBuildInfo.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

#define CTRL_SOURCE "common/controller/target/CDualStreamControllerBase"

// ---------------------------------------------------------------- state machines

enum : int { kMainStart = 0, kMainStop = 1, kMainReset = 2, kMainPowerOn = 3, kMainPowerOff = 4 };

static double SecondsNow() {
  unsigned int f = IspTimestampFrequency();
  return f == 0 || f == 0xFFFFFFFFu ? 0.0 : (double)IspTimeCodeGet() / (double)f;
}

struct CDualStreamControllerFSM {
  static CDualStreamControllerBase* C(void* context) { return static_cast<CDualStreamControllerBase*>(context); }
  static sDualStreamChannel* R(void* context) { return static_cast<sDualStreamChannel*>(context); }

  static int PowerOnEvent(void* context) {
    CDualStreamControllerBase* c = C(context);
    c->RecordEvent(CISP_TRACE_POWER_ON_START, "POWER_ON_START");
    c->Print("[%s] POWERON (this=%p)\n", c->name, (void*)c);
    char poolName[CObject::kNameSize];
    CBufferPoolDynamicManagerSynch* pools = new CBufferPoolDynamicManagerSynch(
        c->NameAppend(poolName, "PoolMan"), c, c->priority - 16, c->h2tBufManager, (int)c->h2tBufIndex,
        c->t2hBufManager, (int)c->t2hBufIndex, 31 * c->channelCount, c->poolFlag != 0);
    c->poolManager = pools;
    if (pools == nullptr) LUMO_ERROR(c->DbgLevelGet(), "[%s] no host buffer manager\n", c->name);
    c->RecordEvent(CISP_TRACE_DYNPOOL_CREATED, "DYNPOOL_CREATED");
    c->msc = c->ControllerCreate("MSC", c->priority - 11, c->poolManager, c->sharedCached != 0, c->channelCount);
    if (pools != nullptr && c->msc != nullptr) pools->InstallCallback(CDSControllerBase::BuffersToHost, c->msc);
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) {
      c->channels[ch].channel = (u32)ch;
      c->channels[ch].controller = c;
      c->channels[ch].msc = c->msc;
    }
    if (CPowerSupply::instance != nullptr) {
      u32 rails = (u32)((1ul << c->channelCount) - 1) & ~0x8u;
      CPowerSupply::instance->TurnOffSelRail(rails, c->channelCount);
    }
    c->Print("[%s] CTRL READY\n", c->name);
    c->RecordEvent(CISP_TRACE_MSC_READY, "MSC_READY");
    CLogger::Log("[%s] CTRL READY\n", c->name);
    return 0;
  }

  static int ResetEvent(void* context) {
    CDualStreamControllerBase* c = C(context);
    if (c->msc != nullptr) c->msc->Reset();
    return 0;
  }

  static int PowerOffEvent(void* context) {
    CDualStreamControllerBase* c = C(context);
    c->ControllerDelete(c->msc);
    c->msc = nullptr;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) c->channels[ch].msc = nullptr;
    delete c->poolManager;
    c->poolManager = nullptr;
    return 0;
  }

  static void SetupPair(CDualStreamControllerBase* c, unsigned long first) {
    // Runs on the worker of channel `first`.
    for (unsigned long ch = first; ch < first + 2 && ch < c->channelCount; ++ch) {
      CFSM::instance->PostCallback(c->channels[ch].fsm, CISP_CH_EVENT_SETUP, nullptr);
      c->setupMask |= 1u << ch;
    }
  }

  static void ChannelSetup01(void* controller, void*) { SetupPair(C(controller), 0); }
  static void ChannelSetup23(void* controller, void*) { SetupPair(C(controller), 2); }

  static int StartEvent(void* context) {
    CDualStreamControllerBase* c = C(context);
    CDSControllerBase* m = c->msc;
    if (m == nullptr) return -1;
    u32 s = c->startMask;
    bool first = c->setupMask == 0 && s != 0;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) {
      m->SensorInfoGet(ch);
      if (s & (1u << ch)) {
        m->HardwareSetup(ch);
        c->RecordEvent(CISP_TRACE_IMAGEFLOW_HW_STARTED, "IMAGEFLOW_HW_STARTED");
      }
    }
    if (first) m->Setup(s);
    if (s >= 15) {
      // Channels 0-1 and 2-3 are set up side by side on the workers of
      // channels 0 and 2, whether or not sensors are there.
      CParallelTaskProc* w0 = c->channelCount > 0 ? c->channels[0].worker : nullptr;
      CParallelTaskProc* w2 = c->channelCount > 2 ? c->channels[2].worker : nullptr;
      if (w0 == nullptr || w0->Submit(ChannelSetup01, c, &c->channels[0]) != 0) ChannelSetup01(c, nullptr);
      if (w2 == nullptr || w2->Submit(ChannelSetup23, c, &c->channels[2]) != 0) ChannelSetup23(c, nullptr);
      if (w0 != nullptr) w0->Wait();
      if (w2 != nullptr) w2->Wait();
    } else {
      for (unsigned long ch = 0; ch < c->channelCount; ++ch) {
        if (!m->SensorAvailableGet(ch)) {
          LUMO_WARN(c->DbgLevelGet(), "\033[31m\"ch[%zu] sensor not available\"\033[39m", (size_t)ch);
        } else if (s & (1u << ch)) {
          CFSM::instance->PostCallback(c->channels[ch].fsm, CISP_CH_EVENT_SETUP, nullptr);
          c->setupMask |= 1u << ch;
        }
      }
    }
    return first ? m->Start() : 0;
  }

  static int StopEvent(void* context) {
    CDualStreamControllerBase* c = C(context);
    CDSControllerBase* m = c->msc;
    u32 s = c->startMask;
    u32 u0 = c->setupMask;
    for (unsigned long ch = 0; ch < c->channelCount && c->setupMask != 0; ++ch) {
      if (!(s & (1u << ch))) continue;
      if (CFSM::instance->Get(c->channels[ch].fsm) == (int)CISP_CH_STATE_STREAMING)
        CFSM::instance->PostCallback(c->channels[ch].fsm, CISP_CH_EVENT_STOP, nullptr);
      c->setupMask &= ~(1u << ch);
    }
    bool stopped = false;
    if (u0 != 0 && c->setupMask == 0 && m != nullptr) {
      m->Stop();
      stopped = true;
    }
    int last = 0;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch)
      if (s & (1u << ch)) last = CFSM::instance->PostCallback(c->channels[ch].fsm, CISP_CH_EVENT_TEARDOWN, nullptr);
    if (stopped) return m->TearDown(s);
    return last;
  }

  static int ForcePowerOffEvent(void* context) {
    StopEvent(context);
    return PowerOffEvent(context);
  }

  // Channel machine actions (context: the channel record).
  static int ChannelCmd(void* context) {
    sDualStreamChannel* r = R(context);
    CDualStreamControllerBase* c = r->controller;
    c->Print("[%s: %.6f] CH = %zx CMD = %#04x [%s]\n", c->name, SecondsNow(), (size_t)c->current->hdrCh.channel,
             c->currentID, c->CmdStringGet(c->currentID));
    if (r->msc == nullptr) return -1;
    return (int)r->msc->ChannelCommand(c->current, c->currentLength, &c->currentAnswerLength, &c->currentAux,
                                       false);
  }
  static int ChannelCmdInvalid(void* context) {
    CDualStreamControllerBase* c = R(context)->controller;
    c->Print("CH = %zx NOT READY, CMD = %#04x [%s]\n", (size_t)c->current->hdrCh.channel, c->currentID,
             c->CmdStringGet(c->currentID));
    return -1;
  }
  static int ChannelSetup(void* context) {
    sDualStreamChannel* r = R(context);
    if (r->msc == nullptr) return -1;
    int rc = r->msc->ChannelSetup(r->channel);
    r->msc->NotificationPipeInstall(r->channel, r->notificationPipe);
    return rc;
  }
  static int ChannelReset(void* context) {
    sDualStreamChannel* r = R(context);
    return r->msc != nullptr ? r->msc->ChannelReset(r->channel, 0) : -1;
  }
  static int ChannelStart(void* context) {
    sDualStreamChannel* r = R(context);
    return r->msc != nullptr ? r->msc->ChannelStart(r->channel) : -1;
  }
  static int ChannelTearDown(void* context) {
    sDualStreamChannel* r = R(context);
    if (r->msc == nullptr) return -1;
    int rc = r->msc->ChannelTearDown(r->channel);
    r->msc->NotificationPipeInstall(r->channel, nullptr);
    return rc;
  }
  static int ChannelStop(void* context) {
    sDualStreamChannel* r = R(context);
    return r->msc != nullptr ? r->msc->ChannelStop(r->channel, false) : -1;
  }
  static int ChannelStandby(void* context) {
    sDualStreamChannel* r = R(context);
    return r->msc != nullptr ? r->msc->ChannelStop(r->channel, true) : -1;
  }

  // Completions.
  static void CmdQuickCallback(void* context, int result) {
    CDualStreamControllerBase* c = C(context);
    if (result == kFSMNoTransition) c->current->hdr.status = CISP_CMD_STATUS_INVALID_NOW;
    else if (result != kFSMDone) c->current->hdr.status = CISP_CMD_STATUS_FAILED;
    c->Answer(c->currentAnswerLength);
  }
  static void ChCmdQuickCallback(void* context, int result) {
    CDualStreamControllerBase* c = R(context)->controller;
    u16 status = CISP_CMD_STATUS_FAILED;
    if (result == kFSMDone) status = CISP_CMD_STATUS_DONE;
    else if (result == kFSMNoTransition) status = CISP_CMD_STATUS_INVALID_NOW;
    c->StatusMerge(status);
    if (c->currentLastTarget) c->Answer(c->currentAnswerLength);
  }
};

using F = CDualStreamControllerFSM;

static const sCFSMElem fsmMain[] = {
    FSMHeader("fsmMain"),
    FSMState(CISP_MAIN_STATE_OFF, "", nullptr),
    FSMTransition(kMainPowerOn, "", CISP_MAIN_STATE_POWERED, "", F::PowerOnEvent),
    FSMState(CISP_MAIN_STATE_POWERED, "", nullptr),
    FSMTransition(kMainReset, "", CISP_MAIN_STATE_POWERED, "", F::ResetEvent),
    FSMTransition(kMainStop, "", CISP_MAIN_STATE_POWERED, "", nullptr),
    FSMTransition(kMainStart, "", CISP_MAIN_STATE_STARTED, "", F::StartEvent),
    FSMTransition(kMainPowerOff, "", CISP_MAIN_STATE_OFF, "", F::PowerOffEvent),
    FSMState(CISP_MAIN_STATE_STARTED, "", nullptr),
    FSMTransition(kMainStart, "", CISP_MAIN_STATE_STARTED, "", F::StartEvent),
    FSMTransition(kMainStop, "", CISP_MAIN_STATE_STARTED, "", F::StopEvent),
    FSMTransition(kMainPowerOff, "", CISP_MAIN_STATE_OFF, "", F::ForcePowerOffEvent),
    FSMEnd(),
};

#define T(event, dest, action) FSMTransition(CISP_CH_EVENT_##event, "", CISP_CH_STATE_##dest, "", action)
static const sCFSMElem fsmChannel[] = {
    FSMHeader("fsmChannel"),
    FSMState(CISP_CH_STATE_IDLE, "", nullptr),
    T(ANY_CMD, IDLE, F::ChannelCmd),
    T(SETUP_CMD, IDLE, F::ChannelCmdInvalid),
    T(STOP, IDLE, nullptr),
    T(SETUP, SETUP, F::ChannelSetup),
    FSMState(CISP_CH_STATE_SETUP, "", nullptr),
    T(RESET, SETUP, F::ChannelReset),
    T(ANY_CMD, CONFIGURED, F::ChannelCmd),
    T(SETUP_CMD, CONFIGURED, F::ChannelCmd),
    T(STOP, SETUP, nullptr),
    T(START, STREAMING, F::ChannelStart),
    T(TEARDOWN, IDLE, F::ChannelTearDown),
    FSMState(CISP_CH_STATE_CONFIGURED, "", nullptr),
    T(RESET, SETUP, F::ChannelReset),
    T(ANY_CMD, CONFIGURED, F::ChannelCmd),
    T(SETUP_CMD, CONFIGURED, F::ChannelCmd),
    T(STOP, CONFIGURED, nullptr),
    T(START, STREAMING, F::ChannelStart),
    T(TEARDOWN, IDLE, F::ChannelTearDown),
    FSMState(CISP_CH_STATE_STANDBY, "", nullptr),
    T(STOP, CONFIGURED, F::ChannelStop),
    T(START, STREAMING, F::ChannelStart),
    T(ANY_CMD, STANDBY, F::ChannelCmd),
    T(SETUP_CMD, STANDBY, F::ChannelCmd),
    FSMState(CISP_CH_STATE_STREAMING, "", nullptr),
    T(START, STREAMING, nullptr),
    T(ANY_CMD, STREAMING, F::ChannelCmd),
    T(SETUP_CMD, STREAMING, F::ChannelCmd),
    T(STANDBY, STANDBY, F::ChannelStandby),
    T(STOP, CONFIGURED, F::ChannelStop),
    FSMEnd(),
};
#undef T

// ---------------------------------------------------------------- global commands

struct CDualStreamControllerCmds {
  typedef CDualStreamControllerBase Ctl;
  static Ctl* C(void* owner) { return static_cast<Ctl*>(owner); }
  static u8* B(uCIspCmd* cmd) { return reinterpret_cast<u8*>(cmd); }

  static u32 Start(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u32 word = CIspCmdRead32(cmd, 8);
    u32 mode = CIspStartWordMode(word), mask = CIspStartWordChannelMask(word);
    if (mode != 0) c->startMask = mask;
    else CIspStartMaskByPlatform(CIspPlatformIDGet(), &c->startMask);
    u64 t0 = IspTimeCodeGet(), u0 = SystemTimeUsGet();
    c->Print("[%s: %.6f] CMD = %#04x [%s], mode %d (0x%x)\n", c->name, SecondsNow(), c->currentID,
             c->CmdStringGet(c->currentID), (int)mode, mask);
    c->PostMain(kMainStart);
    if (mode == 0 || mask == (1u << (c->channelCount - 1))) {
      c->RecordEvent(CISP_TRACE_CISP_CMD_START_DONE, "CISP_CMD_START_Done");
      if (c->profiler != nullptr) {
        c->profiler->Show();
        c->profiler->ProfilingEnd();
      }
    }
    // The ISP time base must not run faster than the generic counter.
    u64 t1 = IspTimeCodeGet(), u1 = SystemTimeUsGet();
    if (t1 - t0 > 11 * (u1 - u0))
      CLogger::Log("ERR: FASTER ISP TIMER DETECTED! %llu vs %llu\n", (unsigned long long)((t1 - t0) / 6),
                   (unsigned long long)(u1 - u0));
    return 0;
  }
  static u32 Stop(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u32 word = CIspCmdRead32(cmd, 8);
    u32 mode = CIspStartWordMode(word), mask = CIspStartWordChannelMask(word);
    c->startMask = mode != 0 ? mask : 0xFFFFFFFFu;
    c->Print("[%s] CMD = %#04x [%s], mode %d (0x%x)\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             (int)mode, mask);
    c->PostMain(kMainStop);
    return 0;
  }
  static u32 Reset(void* owner, uCIspCmd*, u32, u32*, u32*) {
    C(owner)->PostMain(kMainReset);
    return 0;
  }
  static u32 ConfigGet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    CIspCmdWrite32(cmd, 8, IspTimestampFrequency());
    CIspCmdWrite32(cmd, 12, (u32)C(owner)->channelCount);
    CIspCmdWrite32(cmd, 16, 8);
    CIspCmdWrite32(cmd, 20, 0);
    CIspCmdWrite32(cmd, 24, 1);
    return 0;
  }
  static u32 ConfigGetExt(void* owner, uCIspCmd* cmd, u32 length, u32* answer, u32* extra) {
    ConfigGet(owner, cmd, length, answer, extra);
    // The coprocessor-to-ISP interrupt comes from motion capture, which is
    // not built: no interrupt number.
    CIspCmdWrite32(cmd, 28, 0xFFFFFFFFu);
    return 0;
  }
  static u32 PrintEnable(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u8 previous = c->verbose;
    c->verbose = CIspCmdRead32(cmd, 8) != 0;
    CIspCmdWrite32(cmd, 8, previous);
    if (c->msc != nullptr) c->msc->VerboseSet(c->verbose != 0);
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    return 0;
  }
  static void Text32(uCIspCmd* cmd, u32 offset, char const* text) {
    memset(B(cmd) + offset, 0, 32);
    if (text == nullptr) return;
    size_t n = 0;
    while (n < 31 && text[n] != '\0') ++n;
    memcpy(B(cmd) + offset, text, n);
  }
  // The environment's build texts, each in 32 bytes (cut texts are empty).
  static void EnvText(uCIspCmd* cmd, u32 offset, size_t (*text)(char*, size_t)) {
    char buffer[32] = {};
    text(buffer, sizeof buffer);
    Text32(cmd, offset, buffer);
  }
  static u32 BuildInfo(void*, uCIspCmd* cmd, u32, u32*, u32*) {
    Text32(cmd, 8, GetApplication());
    EnvText(cmd, 40, CEnvironment::LinkTime);
    EnvText(cmd, 72, CEnvironment::Release);
    EnvText(cmd, 104, CEnvironment::ToolChainName);
    EnvText(cmd, 136, CEnvironment::ToolChainVersion);
    return 0;
  }
  static u32 ProfileStart(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->profiler != nullptr) C(owner)->profiler->ProfilingBegin();
    return 0;
  }
  static u32 ProfileStop(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->profiler != nullptr) C(owner)->profiler->ProfilingEnd();
    return 0;
  }
  static u32 ProfileShow(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->profiler != nullptr) {
      C(owner)->profiler->ProfilingEnd();
      C(owner)->profiler->Show();
    }
    return 0;
  }
  static u32 DMAInfoShow(void* owner, uCIspCmd*, u32, u32*, u32*) {
    if (C(owner)->msc != nullptr) C(owner)->msc->DMAInfo();
    return 0;
  }
  static u32 ClockSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    u64 v;
    memcpy(&v, B(cmd) + 8, 8);
    C(owner)->clockWord = v;
    return 0;
  }
  static u32 CompanionClockSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    if (c->clockPairLock != 0) return 0;
    int slot = c->clockPairNext < 0 ? 0 : c->clockPairNext;
    memcpy(&c->clockPairs[slot].value[0], B(cmd) + 8, 8);
    memcpy(&c->clockPairs[slot].value[1], B(cmd) + 16, 8);
    c->clockPairLast = slot;
    c->clockPairNext = 1 - slot;
    return 0;
  }
  static u32 CoalesceFreqSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s] [%d]\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             (int)CIspCmdRead32(cmd, 8));
    if (c->t2hBufManager != nullptr) c->t2hBufManager->DoorBellCadenceSet(CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 RunMode(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    if (c->verbose)
      CLogger::Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
                     CIspCmdRead16(cmd, 8));
    return 0;
  }
  static u32 BesPara(void*, uCIspCmd* cmd, u32, u32*, u32*) {
    // The chip id comes from the configuration driver, which is not built:
    // not a chip with fixed parameters.
    CIspCmdWrite16(cmd, 8, 0);
    return 0;
  }
  // Never answered: the environment shuts the core down and does not return.
  static u32 PowerDown(void* owner, uCIspCmd*, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    if (CEnvironment::instance != nullptr) CEnvironment::instance->Shutdown();
    return 0;
  }
  static u32 PMUBase(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    u64 base;
    memcpy(&base, B(cmd) + 8, 8);
    C(owner)->Print("PMU base is 0x%x\n", (unsigned)base);
    // The memory map checks the host's address before wiring it; the power
    // control service that uses it is not built.
    if (CMMU::instance != nullptr) CMMU::instance->WireShared(base, 1, 0, __LINE__, false);
    return 0;
  }
  static u32 RPCCheck(void* owner, uCIspCmd* cmd, u32, u32* answer, u32*) {
    Ctl* c = C(owner);
    u32 procedure = CIspCmdRead32(cmd, 8);
    c->Print("RPC Id is 0x%x\n", procedure);
    c->Answer(*answer);
    if (procedure == 1 || c->rpcClient == nullptr) return 0;
    void* description = CSharedMemory::MallocSynchronous(196, 0x52504343u);
    void* arguments = CSharedMemory::MallocSynchronous(1024, 0x52504342u);
    if (description == nullptr || arguments == nullptr) {
      CLogger::Assert("ASSERT: ", CTRL_SOURCE, __LINE__, "%s\n", "host-shared memory for the remote-call check");
      lumoAssertHalt();
    }
    memset(description, 0, 196);
    memset(arguments, 0, 1024);
    CRPCClient::_sRPCUserRequestCmd request;
    memset(&request, 0, sizeof request);
    KS_pend(c->ownSemaphore);
    request.semaphore = (u64)c->ownSemaphore;
    request.procedure = procedure;
    request.argumentCount = 1;
    request.arguments[0].address = (u32)(uintptr_t)arguments;
    request.arguments[0].size = 1024;
    c->rpcClient->SendUserRequest(&request);
    CSharedMemory::FreeSynchronous(arguments);
    CSharedMemory::FreeSynchronous(description);
    return 0;
  }
  static u32 RPCEnable(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    if (c->rpcClient != nullptr) c->rpcClient->EnableSet(CIspCmdRead32(cmd, 8));
    c->Print("[%s] CMD = %#04x [%s] [0x%llx]\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             (unsigned long long)CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 FlickerFreqSet(void* owner, uCIspCmd* cmd, u32 length, u32* answer, u32*) {
    Ctl* c = C(owner);
    u32 result = 0;
    if (c->msc == nullptr || length < CISP_CMD_HDR_CH_SIZE) return 0;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) {
      if (!(c->setupMask & (1u << ch))) continue;
      cmd->hdrCh.cmdID = CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET;
      cmd->hdrCh.channel = (u32)ch;
      result = c->msc->ChannelCommand(cmd, length, answer, &c->currentAux, false);
    }
    return result;
  }
  static u32 PreviewFrameRate(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u16 rate = CIspCmdRead16(cmd, 8);
    c->Print("[%s]  CMD = %#04x [%s] : previewFrameRate=%#x, buffPoolId=%d\n", c->name, c->currentID,
             c->CmdStringGet(c->currentID), rate, (int)CIspCmdRead32(cmd, 12));
    if (c->msc != nullptr) c->msc->SetPreviewFrameRate(rate);
    return 0;
  }
  static u32 PlatformInfo(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    u32 id = CIspCmdRead32(cmd, 8), rev = CIspCmdRead32(cmd, 12);
    if (CPowerSupply::instance != nullptr) {
      CPowerSupply::instance->GetBoardInfo(&id, &rev);
      CIspCmdWrite32(cmd, 8, id);
      CIspCmdWrite32(cmd, 12, rev);
    }
    C(owner)->Print(" PlatForm ID = %#08x, rev %04x\n", id, rev);
    return 0;
  }
  static u32 DevicePowerOn(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x, hPSD: %p\n", c->name, c->currentID,
             c->CmdStringGet(c->currentID), CIspCmdRead32(cmd, 8), (void*)CPowerSupply::instance);
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->TurnOnDevicePower(CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 DevicePowerOff(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             CIspCmdRead32(cmd, 8));
    if (CPowerSupply::instance != nullptr) CPowerSupply::instance->TurnOffDevicePower(CIspCmdRead32(cmd, 8));
    return 0;
  }
  static CSystemConfigurator* Configurator(Ctl* c) { return c->msc != nullptr ? c->msc->Configurator() : nullptr; }
  static void NoConfigurator(Ctl* c) {
    LUMO_ERROR_AT(c->DbgLevelGet(), CTRL_SOURCE, __LINE__, "No CSystemConfigurator is created yet!");
  }
  static u32 PMPCtrlSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    if (CSystemConfigurator* s = Configurator(C(owner))) s->PMPControlSetup(B(cmd) + 8, B(cmd) + 28);
    return 0;
  }
  static u32 TraceEnable(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s] flags 0x%x \n", c->name, c->currentID, c->CmdStringGet(c->currentID),
             CIspCmdRead32(cmd, 8));
    if (c->rpcClient != nullptr) c->rpcClient->PropertyWrite(CRPCClient::kPropertyTraceMask, CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 StatsMasterSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    CSystemConfigurator* s = Configurator(c);
    if (s == nullptr) {
      NoConfigurator(c);
      return 0;
    }
    u32 ch = CIspCmdRead32(cmd, 8), mode = CIspCmdRead32(cmd, 12);
    s->StatsMasterModeSet(mode);
    s->StatsMasterSet(ch);
    if (ch == 0 || ch == 1 || ch == 4) c->msc->SetStatsMaster(ch, mode);
    CLogger::Log("[%s]  CMD = %#04x [%s] : statsMasterMode=%d statsMasterCh %d\n", c->name, c->currentID,
                 c->CmdStringGet(c->currentID), (int)mode, (int)ch);
    c->Print("[%s]  CMD = %#04x [%s] : statsMasterMode=%d statsMasterCh %d\n", c->name, c->currentID,
             c->CmdStringGet(c->currentID), (int)mode, (int)ch);
    return 0;
  }
  static u32 StereoDepth(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    CSystemConfigurator* s = Configurator(C(owner));
    if (s == nullptr) NoConfigurator(C(owner));
    else s->StereoDepthEnable(CIspCmdRead32(cmd, 8));
    return 0;
  }
  static u32 IspClockSet(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    if (CSystemConfigurator* s = Configurator(C(owner))) s->DefaultISPClkControlSet(B(cmd)[8], 0);
    return 0;
  }
  static u32 Suspend(void* owner, uCIspCmd*, u32, u32* answer, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    if (c->rpcClient != nullptr) c->rpcClient->Suspend();
    c->Answer(*answer);
    return 0;
  }
  static u32 Spmi(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u16 bus = CIspCmdRead16(cmd, 8);
    c->Print("[%s]  CMD = %#04x [%s] : BUS = 0x%x\n", c->name, c->currentID, c->CmdStringGet(c->currentID), bus);
    u8 const* b = B(cmd);
    if (c->currentID == CISP_CMD_SPMI_READ)
      c->Print("SPMI read slave 0x%x, addr 0x%04x, addrLen %u, dataLen %u\n", b[10], CIspCmdRead16(cmd, 12), b[14],
               b[20]);
    else
      c->Print("SPMI write slave 0x%x, addr 0x%04x, addrLen %u, data 0x%08x dataLen %u\n", b[10],
               CIspCmdRead16(cmd, 12), b[14], CIspCmdRead32(cmd, 16), b[20]);
    CSystemConfigurator* s = Configurator(c);
    if (s == nullptr) NoConfigurator(c);
    else if (s->SPMIInstanceGet(bus) == nullptr)
      LUMO_ERROR_AT(c->DbgLevelGet(), CTRL_SOURCE, __LINE__, "SPMI controller %u does not exisit!", bus);
    CIspCmdWrite32(cmd, 24, 1);
    return 0;
  }
  static u32 SpmiBase(void* owner, uCIspCmd* cmd, u32 length, u32*, u32*) {
    Ctl* c = C(owner);
    u64 base;
    memcpy(&base, B(cmd) + 8, 8);
    c->Print("SPMI conf base %p\n", (void*)(uintptr_t)base);
    u32 buses = length > 20 ? B(cmd)[20] : 0;
    for (u32 b = 0; b < buses && 24 + 8 * (b + 1) <= length; ++b) {
      memcpy(&base, B(cmd) + 24 + 8 * b, 8);
      c->Print("SPMI bus %u base %p\n", b, (void*)(uintptr_t)base);
    }
    return 0;
  }
  static u32 DsidClrRegBase(void* owner, uCIspCmd* cmd, u32 length, u32*, u32*) {
    CSystemConfigurator* s = Configurator(C(owner));
    if (length == 40 && s != nullptr)
      for (u32 i = 0; i < 4; ++i) s->dsidClearReg[i] = CIspCmdRead32(cmd, 8 + 4 * i);
    return 0;
  }
  static u32 SessionCreate(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    u16 count = CIspCmdRead16(cmd, 8), mask = CIspCmdRead16(cmd, 10), groups = CIspCmdRead16(cmd, 36);
    c->Print("[%s]  CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    c->Print("[%s] Create Session numCh %d, chMask %x numGrps %d\n", c->name, count, mask, groups);
    if (c->msc == nullptr) return 0;
    c->msc->MaxDataRateGet(mask, count);
    c->msc->EnableMultiCamSession(true, cmd);
    for (unsigned long ch = 0; ch < c->channelCount; ++ch)
      if (mask & (1u << ch)) c->msc->SetMultiCamBit(ch, count, true);
    return 0;
  }
  static u32 SessionDestroy(void* owner, uCIspCmd*, u32, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    c->Print("[%s] Destroy Session\n", c->name);
    if (c->msc == nullptr) return 0;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) c->msc->SetMultiCamBit(ch, 0, false);
    c->msc->EnableMultiCamSession(false, nullptr);
    return 0;
  }
  static u32 MultiCamZoom(void* owner, uCIspCmd* cmd, u32 length, u32*, u32*) {
    Ctl* c = C(owner);
    c->Print("[%s]  CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    u16 n = CIspCmdRead16(cmd, 8);
    u8 flags[6] = {};
    // Entries beyond six, or beyond the buffer, are left out.
    for (u32 e = 0; e < n && e < 6 && 10 + 8 * (e + 1) <= length; ++e) {
      u16 ch = CIspCmdRead16(cmd, 10 + 8 * e);
      sDSCChannelInfo* r = c->msc != nullptr ? c->msc->ChannelRecord(ch) : nullptr;
      flags[e] = r != nullptr && r->started == 0 ? 1 : 0;
    }
    if (c->msc != nullptr) c->msc->ProcessMulitCamZoomCommand(cmd, flags);
    return 0;
  }
  static u32 SessionStatus(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    if (C(owner)->msc != nullptr) C(owner)->msc->ProcessMultiCamSessionStatusCommand(cmd);
    return 0;
  }
  static u32 SncInfoObsolete(void* owner, uCIspCmd*, u32, u32*, u32*) {
    LUMO_ERROR(C(owner)->DbgLevelGet(), "Obsolete CMD that should not occur: CISP_CMD_CH_MC_SNC_ISP_INFO_SET");
    return 0;
  }
  static u32 SncEndpoint(void* owner, uCIspCmd* cmd, u32, u32*, u32*) {
    Ctl* c = C(owner);
    CLogger::Log("SNC: Endpoint Config\n");
    c->Print("[%s] CMD = %#04x [%s]\n", c->name, c->currentID, c->CmdStringGet(c->currentID));
    c->Print("[%s] CMD = %#04x endPointId %d\n", c->name, c->currentID, (int)CIspCmdRead32(cmd, 8));
    c->Print("[%s] CMD = %#04x readRingBuffer Addr 0x%x len 0x%x\n", c->name, c->currentID, CIspCmdRead32(cmd, 20),
             CIspCmdRead32(cmd, 24));
    c->Print("[%s] CMD = %#04x writeRingBuffer Addr 0x%x len 0x%x\n", c->name, c->currentID, CIspCmdRead32(cmd, 28),
             CIspCmdRead32(cmd, 32));
    c->Print("[%s] CMD = %#04x mappedWriteNogtifierRegiterAddr 0x%x value %x\n", c->name, c->currentID,
             CIspCmdRead32(cmd, 36), CIspCmdRead32(cmd, 40));
    return 0;
  }
  // Motion capture is not built: the command's effect is skipped.
  static u32 MotionCapture(void*, uCIspCmd*, u32, u32*, u32*) { return 0; }

  struct sEntry {
    u16 id;
    tCIspCmdHandler handler;
  };
  static const sEntry table[];
  static const unsigned tableSize;
};

const CDualStreamControllerCmds::sEntry CDualStreamControllerCmds::table[] = {
    {CISP_CMD_START, Start},
    {CISP_CMD_STOP, Stop},
    {CISP_CMD_RESET, Reset},
    {CISP_CMD_CONFIG_GET, ConfigGet},
    {CISP_CMD_PRINT_ENABLE, PrintEnable},
    {CISP_CMD_BUILDINFO, BuildInfo},
    {CISP_CMD_TIMEPROFILE_START, ProfileStart},
    {CISP_CMD_TIMEPROFILE_STOP, ProfileStop},
    {CISP_CMD_TIMEPROFILE_SHOW, ProfileShow},
    {CISP_CMD_DMAINFO_SHOW, DMAInfoShow},
    {CISP_CMD_CLOCK_SET, ClockSet},
    {CISP_CMD_HESTLE2_CLOCK_SET, CompanionClockSet},
    {CISP_CMD_FRAME_COALESCE_FREQ_SET, CoalesceFreqSet},
    {CISP_CMD_FW_RUN_MODE, RunMode},
    {CISP_CMD_GET_BES_PARA, BesPara},
    {CISP_CMD_POWER_DOWN, PowerDown},
    {CISP_CMD_SET_ISP_PMU_BASE, PMUBase},
    {CISP_CMD_SET_ISP_RPC_CHECK_CMD, RPCCheck},
    {CISP_CMD_RPC_ENABLE, RPCEnable},
    {CISP_CMD_FLICKER_FREQ_SET, FlickerFreqSet},
    {CISP_CMD_PREVIEW_FRAME_RATE_SET, PreviewFrameRate},
    {CISP_CMD_PLATFORM_INFO, PlatformInfo},
    {CISP_CMD_CONFIG_GET_EXT, ConfigGetExt},
    {CISP_CMD_POWER_DEVICE_ON, DevicePowerOn},
    {CISP_CMD_POWER_DEVICE_OFF, DevicePowerOff},
    {CISP_CMD_PMP_CTRL_SET, PMPCtrlSet},
    {CISP_CMD_TRACE_ENABLE, TraceEnable},
    {CISP_CMD_STATS_MASTER_SET, StatsMasterSet},
    {CISP_CMD_IR_RGB_STEREO_DEPTH_ENABLE, StereoDepth},
    {CISP_CMD_ISP_CLOCK_SET, IspClockSet},
    {CISP_CMD_SUSPEND, Suspend},
    {CISP_CMD_SPMI_READ, Spmi},
    {CISP_CMD_SPMI_WRITE, Spmi},
    {CISP_CMD_SET_ISP_SPMI_BASE, SpmiBase},
    {CISP_CMD_SET_DSID_CLR_REG_BASE, DsidClrRegBase},
    {CISP_CMD_MULTICAM_SESSION_CREATE, SessionCreate},
    {CISP_CMD_MULTICAM_SESSION_DESTROY, SessionDestroy},
    {CISP_CMD_MULTICAM_ZOOM, MultiCamZoom},
    {CISP_CMD_MULTICAM_SESSION_STATUS, SessionStatus},
    {CISP_CMD_CH_MC_ACCELERATE_SET, MotionCapture},
    {CISP_CMD_CH_MC_SNC_ISP_INFO_SET, SncInfoObsolete},
    {CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, SncEndpoint},
    {CISP_CMD_CH_MC_DATARATE_SET, MotionCapture},
    {CISP_CMD_CH_MC_DATARATE_GET, MotionCapture},
};
const unsigned CDualStreamControllerCmds::tableSize = sizeof table / sizeof table[0];

// ---------------------------------------------------------------- controller

CDualStreamControllerBase::CDualStreamControllerBase(char const* name, CObject* parent, int priority,
                                                     CChannelManager* ioManager, unsigned long ioIndex,
                                                     CChannelManager* t2hManager, unsigned long t2hIndex,
                                                     CChannelManager* h2tBufManager, unsigned long h2tBufIndex,
                                                     CChannelManager* t2hBufManager, unsigned long t2hBufIndex,
                                                     u16 flags, unsigned long channelCount, bool flag3)
    : CController(name, parent, priority, true, ioManager, ioIndex, nullptr, 0),
      clockPairs{},
      clockPairNext(-1),
      clockPairLast(-1),
      clockPairLock(0),
      clockWord(~0ull),
      channelCount(channelCount > (unsigned long)kMaxChannels ? (unsigned long)kMaxChannels : channelCount),
      verbose(0),
      sharedCached((u8)(flags & 0xFF)),
      poolFlag((u8)(flags >> 8)),
      flag3(flag3),
      fsmMain(nullptr),
      channels{},
      startMask(0),
      setupMask(0),
      current(nullptr),
      currentID(0),
      currentLength(0),
      currentAnswerLength(0),
      currentOffered(0),
      currentAux(0),
      currentAnswered(false),
      currentLastTarget(false),
      history{},
      historyCount(0),
      ownSemaphore(0),
      rpcClient(nullptr),
      profiler(nullptr),
      poolManager(nullptr),
      msc(nullptr),
      h2tBufManager(h2tBufManager),
      h2tBufIndex(h2tBufIndex),
      t2hBufManager(t2hBufManager),
      t2hBufIndex(t2hBufIndex),
      semaphoreList{},
      sharedBlock(nullptr) {
  for (unsigned i = 0; i < CDualStreamControllerCmds::tableSize; ++i)
    CIspCmdHandlerSet(CDualStreamControllerCmds::table[i].id, CDualStreamControllerCmds::table[i].handler);

  profiler = new CTimeProfiler("TimeProfiler", this, 256, IspTimeCodeGet, IspTimestampFrequency,
                               ClockToMicroSecondConvert);
  if (profiler != nullptr) profiler->ProfilingBegin();
  RecordEvent(CISP_TRACE_PROFILE_START, "PROFILE_START");
  // Host-shared block held for the controller's lifetime.
  if (CSharedMemory::instance != nullptr) sharedBlock = CSharedMemory::MallocSynchronous(2716, 0x43434d44u);
  // The remote-call client needs the "IO_T2H" channel.
  if (t2hManager != nullptr) rpcClient = new CRPCClient("RPCDaemon", this, priority, t2hManager, t2hIndex, 20);

  char fsmName[kNameSize];
  if (CFSM::instance == nullptr) {
    LUMO_ERR("[%s] no state machine manager\n", name);
    return;
  }
  fsmMain = CFSM::instance->Create(::fsmMain, NameAppend(fsmName, "FSM"), this, CISP_MAIN_STATE_OFF, 32, 0, 20);
  CSemaphorePool* semaphores = CSemaphorePool::instance;
  for (unsigned long ch = 0; ch < this->channelCount; ++ch) {
    sDualStreamChannel& r = channels[ch];
    r.channel = (u32)ch;
    r.controller = this;
    r.fsm = CFSM::instance->Create(::fsmChannel, NameAppend(fsmName, "FSMCh", (int)ch), &r, CISP_CH_STATE_IDLE, 32,
                                   0, 20);
    r.semaphore = semaphores != nullptr ? semaphores->ObjectAcquire() : 0;
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
    char pipeName[kNameSize];
    r.notificationPipe = new CPipe(NameAppend(pipeName, "NotifCh", (int)ch), this, 10);
    if (r.notificationPipe != nullptr) {
      r.notificationPipe->AttachSemaphore(r.semaphore);
      r.notificationPipe->AttachFilter(this);
    }
    semaphoreList[ch] = r.semaphore;
    char workerName[kNameSize];
    r.worker = new CParallelTaskProc(NameAppend(workerName, "ParallelTask", (int)ch), this, 110);
  }
  Spawn(14336, this->channelCount, semaphoreList, true);
  ownSemaphore = semaphores != nullptr ? semaphores->ObjectAcquire() : 0;
}

CDualStreamControllerBase::~CDualStreamControllerBase() {
  delete profiler;
  CSemaphorePool* semaphores = CSemaphorePool::instance;
  if (ownSemaphore != 0 && semaphores != nullptr) semaphores->Return(ownSemaphore);
  delete rpcClient;
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    sDualStreamChannel& r = channels[ch];
    delete r.worker;
    if (r.notificationPipe != nullptr) {
      r.notificationPipe->AttachFilter(nullptr);
      r.notificationPipe->AttachSemaphore(0);
      delete r.notificationPipe;
    }
    if (r.fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(r.fsm);
  }
  if (fsmMain != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(fsmMain);
  if (sharedBlock != nullptr) CSharedMemory::FreeSynchronous(sharedBlock);
  for (unsigned i = 0; i < CDualStreamControllerCmds::tableSize; ++i)
    CIspCmdHandlerSet(CDualStreamControllerCmds::table[i].id, nullptr);
}

int CDualStreamControllerBase::Print(char const* format, ...) {
  if (!verbose) return 0;
  va_list ap;
  va_start(ap, format);
  int n = CLogger::VPrint(format, ap);
  va_end(ap);
  return n;
}

void CDualStreamControllerBase::RecordEvent(u32 event, char const* label) {
  if (profiler != nullptr) profiler->Profiling(label != nullptr ? label : "UNKNOWN_EVENT");
  if (rpcClient != nullptr) rpcClient->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}

int CDualStreamControllerBase::MainState() const {
  return fsmMain != nullptr ? CFSM::instance->Get(fsmMain) : -1;
}

int CDualStreamControllerBase::ChannelState(unsigned long channel) const {
  return channel < channelCount && channels[channel].fsm != nullptr ? CFSM::instance->Get(channels[channel].fsm)
                                                                    : -1;
}

int CDualStreamControllerBase::CmdInternalProcessor(unsigned int command) {
  if (fsmMain == nullptr) return -1;
  if (command == 0) return CFSM::instance->PostCallback(fsmMain, kMainPowerOn, nullptr);
  if (command == 1) return CFSM::instance->PostCallback(fsmMain, kMainPowerOff, nullptr);
  return 0;
}

// A firmware-wide event with the completion that answers the command; an
// event the machine cannot take is answered as failed at once.
void CDualStreamControllerBase::PostMain(int event) {
  if (fsmMain == nullptr || CFSM::instance->PostCallback(fsmMain, event, F::CmdQuickCallback) != 0) {
    current->hdr.status = CISP_CMD_STATUS_FAILED;
    Answer(currentAnswerLength);
  }
}

void CDualStreamControllerBase::Answer(u32 length) {
  if (currentAnswered) return;
  currentAnswered = true;
  // Nothing goes back past the buffer the host offered.
  if (length > currentOffered) length = currentOffered;
  Post(current, length);
}

void CDualStreamControllerBase::StatusMerge(u16 status) {
  if (status > current->hdr.status) current->hdr.status = status;
}

int CDualStreamControllerBase::CmdProcessor(void* buffer, unsigned int length, unsigned int* word) {
  uCIspCmd* cmd = static_cast<uCIspCmd*>(buffer);
  u32 slotArgument = *word;
  *word = 0;
  if (length < CISP_CMD_HDR_SIZE) {
    // No room for a status: handed back as it came, so that its slot is answered.
    LUMO_ERR("[%s] command of %u bytes: no header\n", name, length);
    Post(buffer, length);
    return 0;
  }
  current = cmd;
  currentID = cmd->hdr.cmdID;
  currentLength = length;
  currentAnswerLength = slotArgument;
  currentOffered = length > slotArgument ? length : slotArgument;
  currentAux = 0;
  currentAnswered = false;
  currentLastTarget = false;
  sHistory& h = history[historyCount % kHistory];
  h.id = currentID;
  h.channelWord = 0;
  ++historyCount;
  cmd->hdr.status = CISP_CMD_STATUS_DONE;
  if (rpcClient != nullptr) rpcClient->TracePost2Host(8, 9, currentID, (u32)KS_inqtask(), 0, 0);
  if (profiler != nullptr) profiler->Profiling(CIspCmdNameOr(currentID, CISP_CMD_UNKNOWN_COMMAND_STRING));

  eCIspCmdRoute route = CIspCmdRouteGet(currentID);
  if (route == CISP_CMD_ROUTE_IGNORED) return 0;

  u32 needed = 0;
  eCIspCmdCheck check = CIspCmdLengthCheck(buffer, length, &needed);
  if (check != CISP_CMD_CHECK_OK) {
    LUMO_ERR("[%s] CMD = %#04x [%s]: %s (%u bytes, %u needed)\n", name, currentID, CmdStringGet(currentID),
             CIspCmdCheckString(check), length, needed);
    cmd->hdr.status = CISP_CMD_STATUS_FAILED;
    Answer(slotArgument);
    return 0;
  }

  if (route == CISP_CMD_ROUTE_CHANNEL) {
    ChannelRoute(cmd, currentID);
    return 0;
  }

  h.channelWord = channelCount;
  sCIspCmdEntry const* entry = CIspCmdEntryGet(currentID);
  if (entry->flags & CISP_CMD_FLAG_VERBOSE_LINE)
    Print("[%s] CMD = %#04x [%s]\n", name, currentID, CmdStringGet(currentID));
  bool const fixedAnswer = entry->answer != CISP_CMD_ANSWER_SLOT && entry->answer != CISP_CMD_ANSWER_COMPLETION &&
                           entry->answer != CISP_CMD_ANSWER_NONE;
  if (fixedAnswer && entry->answer > currentOffered) {
    // An answer longer than the buffer: refused like a short command, and
    // nothing is written.
    LUMO_ERR("[%s] CMD = %#04x [%s]: %s (%u bytes offered, %u answered)\n", name, currentID, CmdStringGet(currentID),
             CIspCmdCheckString(CISP_CMD_CHECK_SHORT), currentOffered, (u32)entry->answer);
    cmd->hdr.status = CISP_CMD_STATUS_FAILED;
    Answer(slotArgument);
    return 0;
  }
  u32 answer = entry->answer == CISP_CMD_ANSWER_SLOT         ? slotArgument
               : entry->answer == CISP_CMD_ANSWER_COMPLETION ? 0
               : entry->answer == CISP_CMD_ANSWER_NONE       ? 0
                                                             : entry->answer;
  if (entry->answer == CISP_CMD_ANSWER_COMPLETION) currentAnswerLength = slotArgument;
  u32 extra = 0;
  u32 result = entry->handler != nullptr ? entry->handler(this, cmd, length, &currentAnswerLength, &extra) : 0;
  if (entry->handler == nullptr) cmd->hdr.status = CISP_CMD_STATUS_FAILED;
  if (answer != 0) Answer(answer);
  return currentID == CISP_CMD_FLICKER_FREQ_SET ? (int)result : 0;
}

void CDualStreamControllerBase::ChannelRoute(uCIspCmd* cmd, u32 id) {
  history[(historyCount - 1) % kHistory].channelWord = cmd->hdrCh.channel;
  int mainState = MainState();
  if (msc == nullptr || mainState == (int)CISP_MAIN_STATE_OFF) {
    LUMO_ERR("[%s] CMD = %#04x [%s]: Received at wrong status\n", name, id, CmdStringGet(id));
    cmd->hdr.status = CISP_CMD_STATUS_INVALID_NOW;
    Answer(currentAnswerLength);
    return;
  }
  u64 targets[CISP_EXPAND_TARGET_MAX];
  u32 n = msc->MultiChannelCommandCheck(cmd, currentLength, targets);
  if (n == 0) {
    // No channel to run it on: refused, so that the host does not wait for it.
    cmd->hdr.status = CISP_CMD_STATUS_INVALID_NOW;
    Answer(currentAnswerLength);
    return;
  }
  u32 param0 = currentLength >= 16 ? CIspCmdRead32(cmd, CISP_CMD_CH_PARAM_OFFSET) : 0;
  for (u32 k = 0; k < n; ++k) {
    u64 ch = targets[k];
    bool last = k + 1 == n;
    currentLastTarget = last;
    cmd->hdrCh.channel = CIspChWordWithChannel(cmd->hdrCh.channel, (u32)ch);
    msc->CurrentChannelSet(ch);
    sDualStreamChannel& r = channels[ch];
    sCIspChRoute route = CIspCmdChannelRouteGet((u32)mainState, (u32)CFSM::instance->Get(r.fsm), id, param0);
    switch (route.kind) {
      case CISP_CH_ROUTE_EVENT:
        if (id == CISP_CMD_CH_START) {
          if (profiler != nullptr) profiler->ProfilingBegin();
          RecordEvent(CISP_TRACE_CISP_CMD_CH_START, "CISP_CMD_CH_START");
        }
        if (id == CISP_CMD_CH_START || id == CISP_CMD_CH_STOP)
          Print("[%s: %.6f] CH = 0x%x CMD = %#04x [%s]\n", name, SecondsNow(), cmd->hdrCh.channel, id,
                CmdStringGet(id));
        else if (id == CISP_CMD_CH_RESET || id == CISP_CMD_CH_STANDBY)
          Print("[%s] CH = 0x%x CMD = %#04x [%s]\n", name, cmd->hdrCh.channel, id, CmdStringGet(id));
        // Every target's result is kept in the status; the buffer goes back
        // once, after the last target.
        if (CFSM::instance->PostCallback(r.fsm, (int)route.event,
                                         route.completionOnEveryTarget || last ? F::ChCmdQuickCallback : nullptr) !=
            0) {
          // Not taken (its queue is full): no completion will come.
          StatusMerge(CISP_CMD_STATUS_FAILED);
          if (last) Answer(currentAnswerLength);
        }
        break;
      case CISP_CH_ROUTE_INVALID:
        LUMO_ERR("[%s] CH = 0x%x CMD = %#04x [%s]: INVALID AT THIS TIME\n", name, cmd->hdrCh.channel, id,
                 CmdStringGet(id));
        StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
        if (last) Answer(currentAnswerLength);
        break;
      case CISP_CH_ROUTE_REFUSED:
        StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
        if (last) Answer(currentAnswerLength);
        break;
      case CISP_CH_ROUTE_WRONG_STATUS:
      default:
        LUMO_ERR("[%s] CMD = %#04x [%s]: Received at wrong status\n", name, id, CmdStringGet(id));
        if (last) {
          StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
          Answer(currentAnswerLength);
        }
        break;
    }
  }
}

int CDualStreamControllerBase::SignalProcessor(long semaphore) {
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    if (channels[ch].semaphore != semaphore) continue;
    lumoMsg message;
    if (channels[ch].notificationPipe == nullptr || channels[ch].notificationPipe->Pend(&message, 0) != 0) return 0;
    return NotificationProcessor(ch, &message);
  }
  return -1;
}

int CDualStreamControllerBase::NotificationProcessor(unsigned long channel, void const* message) {
  u32 kind;
  memcpy(&kind, static_cast<u8 const*>(message) + 16, 4);
  switch (kind) {
    case 0:
      LUMO_ERR("%s: Notification (%d) sent back to the host.\n", name, 0);
      return rpcClient != nullptr ? rpcClient->ControllerNotification(CRPCClient::kRecordFrameDoneTimeout, (u32)channel)
                                  : -1;
    case 1:
      if (msc != nullptr) msc->ContextSwitchNotificaiton(channel, static_cast<u8 const*>(message) + 20);
      return 0;
    case 2: {
      LUMO_ERR("%s: Notification (%d) sent back to the host.\n", name, 2);
      int dropped = rpcClient != nullptr
                        ? rpcClient->ControllerNotification(CRPCClient::kRecordFocusDriverInitFailed, (u32)channel)
                        : 1;
      if (dropped != 0) return 1;
      return msc != nullptr ? msc->NotificationAckProcess(channel, 2) : -1;
    }
    default:
      return 0;
  }
}

CDSControllerBase* CDualStreamControllerBase::ControllerCreate(char const*, int, CBufferPoolDynamicManager*, bool,
                                                               unsigned long) {
  return nullptr;
}

void CDualStreamControllerBase::ControllerDelete(CDSControllerBase*) {}

int CDualStreamControllerBase::Info() const {
  CController::Info();
  infoOutputter("  Streams = %d\n", (int)channelCount);
  infoOutputter("  Controller = %p\n", (void*)msc);
  infoOutputter("  Command log [Last issued first]:\n");
  if (historyCount == 0) infoOutputter("    No commands issued so far.\n");
  u32 shown = historyCount < kHistory ? historyCount : kHistory;
  for (u32 i = 0; i < shown; ++i) {
    u32 number = historyCount - 1 - i;
    sHistory const& h = history[number % kHistory];
    if (h.channelWord == channelCount)
      infoOutputter("    [%08d] ->        %#08x [%s]\n", (int)number, h.id, CmdStringGet(h.id));
    else
      infoOutputter("    [%08d] -> [CH %u] %#08x [%s]\n", (int)number, (unsigned)(h.channelWord & 0xFFFF), h.id,
                    CmdStringGet(h.id));
  }
  if (msc != nullptr) msc->Info();
  return 0;
}
