// The top controller's state machines: the firmware-wide one (power on, start,
// stop, reset, power off) and one per channel, their actions and tables.
#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/controller/target/CDualStreamControllerInternal.h"

#include "bases/CPowerSupply.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CParallelTaskProc.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "common/controller/target/CIspTraceEvents.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CLogger.h"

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
    if (c->msc == nullptr) {
      // Not ready: every channel command is refused as sent in the wrong state.
      LUMO_ERROR(c->DbgLevelGet(), "[%s] POWERON failed: no camera controller\n", c->name);
      return -1;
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

  // Posts the set-up of one channel. A channel that stays idle did not get
  // set up (the step failed and logged why): START answers failure. It stays
  // among the channels STOP takes down, with what it built so far.
  static void SetupOne(CDualStreamControllerBase* c, unsigned long ch) {
    void* fsm = c->channels[ch].fsm;
    bool const wasIdle = CFSM::instance->Get(fsm) == (int)CISP_CH_STATE_IDLE;
    CFSM::instance->PostCallback(fsm, CISP_CH_EVENT_SETUP, nullptr);
    if (wasIdle && CFSM::instance->Get(fsm) == (int)CISP_CH_STATE_IDLE) c->setupFailMask |= 1u << ch;
    c->setupMask |= 1u << ch;
  }

  static void SetupPair(CDualStreamControllerBase* c, unsigned long first) {
    // Runs on the worker of channel `first`.
    for (unsigned long ch = first; ch < first + 2 && ch < c->channelCount; ++ch) SetupOne(c, ch);
  }

  static void ChannelSetup01(void* controller, void*) { SetupPair(C(controller), 0); }
  static void ChannelSetup23(void* controller, void*) { SetupPair(C(controller), 2); }

  static int StartEvent(void* context) {
    CDualStreamControllerBase* c = C(context);
    CDSControllerBase* m = c->msc;
    if (m == nullptr) return -1;
    u32 s = c->startMask;
    bool first = c->setupMask == 0 && s != 0;
    c->setupFailMask = 0;
    u32 hwFailed = 0;
    for (unsigned long ch = 0; ch < c->channelCount; ++ch) {
      m->SensorInfoGet(ch);
      if (s & (1u << ch)) {
        if (m->HardwareSetup(ch) != 0) hwFailed |= 1u << ch;
        c->RecordEvent(CISP_TRACE_IMAGEFLOW_HW_STARTED, "IMAGEFLOW_HW_STARTED");
      }
    }
    if (hwFailed != 0) {
      // A capture start that could not be posted (no memory for its copy)
      // is never completed: nothing is set up, the next START begins again.
      for (unsigned long ch = 0; ch < c->channelCount; ++ch)
        if (s & (1u << ch)) m->HardwareTearDown(ch);
      LUMO_ERROR(c->DbgLevelGet(), "[%s] START: no capture start: channels 0x%x not set up\n", c->name,
                 (unsigned)(s & 0xF));
      c->StatusMerge(CISP_CMD_STATUS_FAILED);
      return -1;
    }
    if (first && m->Setup(s) != 0) {
      // Nothing is set up or started (the set-up logged why); the next
      // START sets the flow up again and completes what this one began.
      for (unsigned long ch = 0; ch < c->channelCount; ++ch)
        if (s & (1u << ch)) m->HardwareTearDown(ch);
      LUMO_ERROR(c->DbgLevelGet(), "[%s] START: no flow: channels 0x%x not set up\n", c->name,
                 (unsigned)(s & 0xF));
      c->StatusMerge(CISP_CMD_STATUS_FAILED);
      return -1;
    }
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
          // Its capture started all the same: one that could not make its
          // devices fails the START (the next one makes them).
          if ((s & (1u << ch)) && m->HardwareStartShortOfMemory(ch)) {
            m->HardwareTearDown(ch);
            c->setupFailMask |= 1u << ch;
          }
        } else if (s & (1u << ch)) {
          SetupOne(c, ch);
        }
      }
    }
    int const rc = first ? m->Start() : 0;
    if (rc == CImageFlowVuno::kNoMemory) {
      // Nothing was started (logged); the next START starts the flow.
      LUMO_ERROR(c->DbgLevelGet(), "[%s] START: the flow did not start: channels 0x%x not set up\n", c->name,
                 (unsigned)(s & 0xF));
      c->StatusMerge(CISP_CMD_STATUS_FAILED);
    }
    // The channels set up stay so (STOP tears them down); the host learns
    // that not all of them are.
    if (c->setupFailMask != 0) {
      LUMO_ERROR(c->DbgLevelGet(), "[%s] START: channels 0x%x not set up\n", c->name, (unsigned)c->setupFailMask);
      c->StatusMerge(CISP_CMD_STATUS_FAILED);
    }
    return rc;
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
    u32 result = r->msc->ChannelCommand(c->current, c->currentLength, &c->currentAnswerLength, &c->currentAux, false);
    // 1: not valid at this time, which the host sees as status 2; the
    // machine's step itself went well.
    if (result == 1) {
      c->StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
      return 0;
    }
    return (int)result;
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
    if (result == kFSMNoTransition)
      c->current->hdr.status = CISP_CMD_STATUS_INVALID_NOW;
    else if (result != kFSMDone)
      c->current->hdr.status = CISP_CMD_STATUS_FAILED;
    c->Answer(c->currentAnswerLength);
  }
  static void ChCmdQuickCallback(void* context, int result) {
    CDualStreamControllerBase* c = R(context)->controller;
    u16 status = CISP_CMD_STATUS_FAILED;
    if (result == kFSMDone)
      status = CISP_CMD_STATUS_DONE;
    else if (result == kFSMNoTransition)
      status = CISP_CMD_STATUS_INVALID_NOW;
    c->StatusMerge(status);
    if (c->currentLastTarget) c->Answer(c->currentAnswerLength);
  }
};

using F = CDualStreamControllerFSM;

const sCFSMElem fsmDualStreamMain[] = {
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
const sCFSMElem fsmDualStreamChannel[] = {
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

const lumoFSMDoneFn DualStreamMainCmdDone = F::CmdQuickCallback;
const lumoFSMDoneFn DualStreamChannelCmdDone = F::ChCmdQuickCallback;
