/*
 * Takes the host's commands one at a time, drives a firmware-wide state machine and one machine
 * per channel with them, and hands each answered buffer back once. CmdProcessor stores the command
 * in the current members, checks its route and length, then runs a table handler or lets
 * ChannelRoute post events to the target channels. A result known at once is answered on the spot;
 * an event that was taken leaves the answer to its completion callback. The current members
 * describe only the latest command, and Answer and StatusMerge work on them. Channel notifications
 * travel separately, from a pipe's semaphore through SignalProcessor to the host or the channel
 * controller.
 */
#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/controller/target/CDualStreamControllerInternal.h"

#include <stdarg.h>
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CParallelTaskProc.h"
#include "common/controller/target/CIspCmdCheck.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "common/controller/target/CIspTraceEvents.h"
#include "common/controller/target/CDualStreamControllerSuspend.h"
#include "lumo/rtxc/CEnvironment.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "common/framework/CRPCClient.h"
#include "lumo/CSharedMemory.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CTimeProfiler.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

// Builds everything the commands rely on before Spawn is called. The channel count is capped at
// kMaxChannels, and flags is split into two bytes: 0x0103 gives sharedCached 3 and poolFlag 1. The
// pools, the state machine manager and the environment are reached through instance pointers that
// may be null, so each is tested first.
CDualStreamControllerBase::CDualStreamControllerBase(char const* name, CObject* parent, int priority,
                                                     CChannelManager* ioManager, unsigned long ioIndex,
                                                     CChannelManager* t2hManager, unsigned long t2hIndex,
                                                     CChannelManager* h2tBufManager, unsigned long h2tBufIndex,
                                                     CChannelManager* t2hBufManager, unsigned long t2hBufIndex,
                                                     u16 flags, unsigned long channelCount, bool flag3)
    : CController(name, parent, priority, true, ioManager, ioIndex, nullptr, 0),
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
      setupFailMask(0),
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
  // Paired with the call passing false at the end of the destructor.
  DualStreamGlobalCmdsInstall(true);
  // The environment calls the suspend hook around a suspend.
  if (CEnvironment::instance != nullptr) {
    // The hook and its argument belong together: the argument is this controller, and the
    // destructor uses it to tell whether the hook is still its own.
    CEnvironment::instance->suspendHook = suspendWrapper;
    CEnvironment::instance->suspendHookArg = this;
  }

  profiler =
      new CTimeProfiler("TimeProfiler", this, 256, IspTimeCodeGet, IspTimestampFrequency, ClockToMicroSecondConvert);
  if (profiler != nullptr) profiler->ProfilingBegin();
  // The remote-call client does not exist yet, so this event reaches the profiler only and is not
  // posted to the host.
  RecordEvent(CISP_TRACE_PROFILE_START, "PROFILE_START");
  // Host-shared block held for the controller's lifetime.
  if (CSharedMemory::instance != nullptr) sharedBlock = CSharedMemory::MallocSynchronous(2716, 0x43434d44u);
  // The remote-call client needs the "IO_T2H" channel.
  if (t2hManager != nullptr) rpcClient = new CRPCClient("RPCDaemon", this, priority, t2hManager, t2hIndex, 20);

  char fsmName[kNameSize];
  // Without the manager, construction stops here: no machine, pipe or worker is made and Spawn is
  // not reached. MainState and ChannelState then return -1.
  if (CFSM::instance == nullptr) {
    LUMO_ERR("[%s] no state machine manager\n", name);
    return;
  }
  fsmMain = CFSM::instance->Create(fsmDualStreamMain, NameAppend(fsmName, "FSM"), this, CISP_MAIN_STATE_OFF, 32, 0, 20);
  CSemaphorePool* semaphores = CSemaphorePool::instance;
  // The this-> matters: the plain name is the constructor's parameter, which has not been capped,
  // and using it here could run past the channel records.
  for (unsigned long ch = 0; ch < this->channelCount; ++ch) {
    sDualStreamChannel& r = channels[ch];
    r.channel = (u32)ch;
    r.controller = this;
    // The channel machine gets its record as context, not the controller; the record's controller
    // pointer, set just above, leads back.
    r.fsm = CFSM::instance->Create(fsmDualStreamChannel, NameAppend(fsmName, "FSMCh", (int)ch), &r, CISP_CH_STATE_IDLE,
                                   32, 0, 20);
    r.semaphore = semaphores != nullptr ? semaphores->ObjectAcquire() : 0;
    if (CSignalPool::instance != nullptr) CSignalPool::instance->Acquire();
    char pipeName[kNameSize];
    r.notificationPipe = new CPipe(NameAppend(pipeName, "NotifCh", (int)ch), this, 10);
    if (r.notificationPipe != nullptr) {
      // Ties the pipe to the channel's semaphore, the value by which SignalProcessor later finds
      // the channel.
      r.notificationPipe->AttachSemaphore(r.semaphore);
      r.notificationPipe->AttachFilter(this);
    }
    semaphoreList[ch] = r.semaphore;
    char workerName[kNameSize];
    r.worker = new CParallelTaskProc(NameAppend(workerName, "ParallelTask", (int)ch), this, 110);
  }
  // Comes after the loop because it takes the finished semaphore list, one entry per channel.
  Spawn(14336, this->channelCount, semaphoreList, true);
  // Kept out of semaphoreList, so it is not among the semaphores SignalProcessor matches to a
  // channel.
  ownSemaphore = semaphores != nullptr ? semaphores->ObjectAcquire() : 0;
}

// Also copes with a constructor that stopped early: the channel records and pointers start out
// zeroed, so whatever was not made is skipped.
CDualStreamControllerBase::~CDualStreamControllerBase() {
  // No hook into a controller that is gone.
  if (CEnvironment::instance != nullptr && CEnvironment::instance->suspendHookArg == this) {
    CEnvironment::instance->suspendHook = nullptr;
    CEnvironment::instance->suspendHookArg = nullptr;
  }
  delete profiler;
  CSemaphorePool* semaphores = CSemaphorePool::instance;
  if (ownSemaphore != 0 && semaphores != nullptr) semaphores->Return(ownSemaphore);
  delete rpcClient;
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    sDualStreamChannel& r = channels[ch];
    delete r.worker;
    if (r.notificationPipe != nullptr) {
      // The filter and the semaphore are detached first, so the pipe refers to neither while it is
      // being deleted.
      r.notificationPipe->AttachFilter(nullptr);
      r.notificationPipe->AttachSemaphore(0);
      delete r.notificationPipe;
    }
    if (r.fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(r.fsm);
  }
  if (fsmMain != nullptr && CFSM::instance != nullptr) CFSM::instance->Delete(fsmMain);
  if (sharedBlock != nullptr) CSharedMemory::FreeSynchronous(sharedBlock);
  DualStreamGlobalCmdsInstall(false);
}

// Prints only while verbose is set and returns 0 otherwise, so a 0 does not mean that printing
// failed.
int CDualStreamControllerBase::Print(char const* format, ...) {
  if (!verbose) return 0;
  va_list ap;
  va_start(ap, format);
  int n = CLogger::VPrint(format, ap);
  va_end(ap);
  return n;
}

// The two outputs are independent, and either may be missing. The profiler gets the label, with a
// stand-by text for null; the host trace gets the event number and the current task.
void CDualStreamControllerBase::RecordEvent(u32 event, char const* label) {
  if (profiler != nullptr) profiler->Profiling(label != nullptr ? label : "UNKNOWN_EVENT");
  if (rpcClient != nullptr) rpcClient->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}

// A result of -1 means there is no machine; it is not a state.
int CDualStreamControllerBase::MainState() const { return fsmMain != nullptr ? CFSM::instance->Get(fsmMain) : -1; }

// The range test comes first, so a channel number that is too large yields -1 without indexing the
// records.
int CDualStreamControllerBase::ChannelState(unsigned long channel) const {
  return channel < channelCount && channels[channel].fsm != nullptr ? CFSM::instance->Get(channels[channel].fsm) : -1;
}

// Internal power requests: 0 posts power-on and 1 power-off, without a completion callback since
// no host command waits for an answer. Other values are ignored and also return 0.
int CDualStreamControllerBase::CmdInternalProcessor(unsigned int command) {
  if (fsmMain == nullptr) return -1;
  if (command == 0) return CFSM::instance->PostCallback(fsmMain, kMainPowerOn, nullptr);
  if (command == 1) return CFSM::instance->PostCallback(fsmMain, kMainPowerOff, nullptr);
  return 0;
}

// A firmware-wide event with the completion that answers the command; an
// event the machine cannot take is answered as failed at once.
void CDualStreamControllerBase::PostMain(int event) {
  // When the post succeeds nothing is answered here; DualStreamMainCmdDone is left to do it.
  // Answering here as well would hand the buffer back before the event had run.
  if (fsmMain == nullptr || CFSM::instance->PostCallback(fsmMain, event, DualStreamMainCmdDone) != 0) {
    current->hdr.status = CISP_CMD_STATUS_FAILED;
    Answer(currentAnswerLength);
  }
}

void CDualStreamControllerBase::Answer(u32 length) {
  // Both a handler and the code after it can arrive here for one command. The first call wins and
  // later ones do nothing, until CmdProcessor clears the flag for the next command.
  if (currentAnswered) return;
  currentAnswered = true;
  // Nothing goes back past the buffer the host offered.
  if (length > currentOffered) length = currentOffered;
  Post(current, length);
}

void CDualStreamControllerBase::StatusMerge(u16 status) {
  // Keeps the numerically larger status, so one target's failure survives a later target's
  // success. This relies on the failure codes being greater than the DONE that CmdProcessor
  // presets.
  if (status > current->hdr.status) current->hdr.status = status;
}

int CDualStreamControllerBase::CmdProcessor(void* buffer, unsigned int length, unsigned int* word) {
  uCIspCmd* cmd = static_cast<uCIspCmd*>(buffer);
  // On entry word holds the slot argument, used below as the default answer length, so it has to
  // be read before it is cleared.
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
  // The larger of the two lengths bounds what may go back: a 32-byte command with a slot argument
  // of 64 offers 64 bytes, and Answer cuts a longer reply to that.
  currentOffered = length > slotArgument ? length : slotArgument;
  currentAux = 0;
  currentAnswered = false;
  currentLastTarget = false;
  // A ring: the slot is taken from the count before it is raised, so from here on the current
  // entry is historyCount - 1.
  sHistory& h = history[historyCount % kHistory];
  h.id = currentID;
  h.channelWord = 0;
  ++historyCount;
  // Preset to success, so later code writes the status only when something goes wrong. It must
  // follow the header check, which proves the field lies inside the buffer.
  cmd->hdr.status = CISP_CMD_STATUS_DONE;
  if (rpcClient != nullptr) rpcClient->TracePost2Host(8, 9, currentID, (u32)KS_inqtask(), 0, 0);
  if (profiler != nullptr) profiler->Profiling(CIspCmdNameOr(currentID, CISP_CMD_UNKNOWN_COMMAND_STRING));

  eCIspCmdRoute route = CIspCmdRouteGet(currentID);
  // An ignored command has been logged and traced by now, but no Answer is made for it.
  if (route == CISP_CMD_ROUTE_IGNORED) return 0;

  u32 needed = 0;
  // Checked before either route runs, because the handlers and ChannelRoute read fields beyond the
  // common header.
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

  // Real channel numbers lie below channelCount, so this value marks a firmware-wide command, and
  // Info prints it without a channel.
  h.channelWord = channelCount;
  sCIspCmdEntry const* entry = CIspCmdEntryGet(currentID);
  if (entry->flags & CISP_CMD_FLAG_VERBOSE_LINE)
    Print("[%s] CMD = %#04x [%s]\n", name, currentID, CmdStringGet(currentID));
  bool const fixedAnswer = entry->answer != CISP_CMD_ANSWER_SLOT && entry->answer != CISP_CMD_ANSWER_COMPLETION &&
                           entry->answer != CISP_CMD_ANSWER_NONE;
  // Tested before the handler runs, so a refused command has no effect. With 64 bytes offered, an
  // entry that answers 128 stops here.
  if (fixedAnswer && entry->answer > currentOffered) {
    // An answer longer than the buffer: refused like a short command, and
    // nothing is written.
    LUMO_ERR("[%s] CMD = %#04x [%s]: %s (%u bytes offered, %u answered)\n", name, currentID, CmdStringGet(currentID),
             CIspCmdCheckString(CISP_CMD_CHECK_SHORT), currentOffered, (u32)entry->answer);
    cmd->hdr.status = CISP_CMD_STATUS_FAILED;
    Answer(slotArgument);
    return 0;
  }
  // Zero means no answer is sent from this function: either the completion sends it later or the
  // command has none. Any other entry value is itself the answer's length in bytes.
  u32 answer = entry->answer == CISP_CMD_ANSWER_SLOT         ? slotArgument
               : entry->answer == CISP_CMD_ANSWER_COMPLETION ? 0
               : entry->answer == CISP_CMD_ANSWER_NONE       ? 0
                                                             : entry->answer;
  if (entry->answer == CISP_CMD_ANSWER_COMPLETION) currentAnswerLength = slotArgument;
  u32 extra = 0;
  // The handler may change currentAnswerLength, but answer was settled before the call, so such a
  // change only affects answers made through the member.
  u32 result = entry->handler != nullptr ? entry->handler(this, cmd, length, &currentAnswerLength, &extra) : 0;
  if (entry->handler == nullptr) cmd->hdr.status = CISP_CMD_STATUS_FAILED;
  if (answer != 0) Answer(answer);
  // The handler's result leaves this function for one command only; for the others it is dropped,
  // and the host learns the outcome from the status field.
  return currentID == CISP_CMD_FLICKER_FREQ_SET ? (int)result : 0;
}

// Runs one channel command on every channel it expands to, while the host's single buffer goes
// back only once. Each target is routed by its own channel state, and results gather in the shared
// status field.
void CDualStreamControllerBase::ChannelRoute(uCIspCmd* cmd, u32 id) {
  // CmdProcessor has already raised the count, hence the minus one. The host's word is saved
  // before the loop below rewrites it.
  history[(historyCount - 1) % kHistory].channelWord = cmd->hdrCh.channel;
  // Read once, so all targets are routed against the same main state.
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
  // A command under 16 bytes may not hold the first parameter, so the route lookup gets 0 instead
  // of bytes past its end.
  u32 param0 = currentLength >= 16 ? CIspCmdRead32(cmd, CISP_CMD_CH_PARAM_OFFSET) : 0;
  for (u32 k = 0; k < n; ++k) {
    u64 ch = targets[k];
    bool last = k + 1 == n;
    currentLastTarget = last;
    // The one buffer is readdressed for each target: for channels 0 and 2 the word names 0, then
    // 2, and still names 2 when the buffer goes back.
    cmd->hdrCh.channel = CIspChWordWithChannel(cmd->hdrCh.channel, (u32)ch);
    msc->CurrentChannelSet(ch);
    sDualStreamChannel& r = channels[ch];
    sCIspChRoute route = CIspCmdChannelRouteGet((u32)mainState, (u32)CFSM::instance->Get(r.fsm), id, param0);
    switch (route.kind) {
      case CISP_CH_ROUTE_EVENT:
        if (id == CISP_CMD_CH_START) {
          // Profiling begins anew before the event is recorded, so the start command falls inside
          // the new run.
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
                                         route.completionOnEveryTarget || last ? DualStreamChannelCmdDone : nullptr) !=
            0) {
          // Not taken (its queue is full): no completion will come.
          StatusMerge(CISP_CMD_STATUS_FAILED);
          // An earlier target that fails leaves only its status behind, since the buffer is still
          // needed for the targets after it.
          if (last) Answer(currentAnswerLength);
        }
        break;
      case CISP_CH_ROUTE_INVALID:
        LUMO_ERR("[%s] CH = 0x%x CMD = %#04x [%s]: INVALID AT THIS TIME\n", name, cmd->hdrCh.channel, id,
                 CmdStringGet(id));
        StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
        if (last) Answer(currentAnswerLength);
        break;
      // Ends like the invalid case, but without an error line.
      case CISP_CH_ROUTE_REFUSED:
        StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
        if (last) Answer(currentAnswerLength);
        break;
      case CISP_CH_ROUTE_WRONG_STATUS:
      default:
        LUMO_ERR("[%s] CMD = %#04x [%s]: Received at wrong status\n", name, id, CmdStringGet(id));
        // Here the status is touched only for the last target, together with the answer.
        if (last) {
          StatusMerge(CISP_CMD_STATUS_INVALID_NOW);
          Answer(currentAnswerLength);
        }
        break;
    }
  }
}

// Maps a raised semaphore back to its channel and passes on one message. A result of -1 says the
// semaphore belongs to no channel.
int CDualStreamControllerBase::SignalProcessor(long semaphore) {
  for (unsigned long ch = 0; ch < channelCount; ++ch) {
    if (channels[ch].semaphore != semaphore) continue;
    lumoMsg message;
    // The zero timeout means no waiting: a signal with no message behind it returns 0 and counts
    // as handled.
    if (channels[ch].notificationPipe == nullptr || channels[ch].notificationPipe->Pend(&message, 0) != 0) return 0;
    return NotificationProcessor(ch, &message);
  }
  return -1;
}

int CDualStreamControllerBase::NotificationProcessor(unsigned long channel, void const* message) {
  u32 kind;
  // The message arrives untyped: its kind is the 32-bit word at +16, and the kind's own data
  // starts at +20.
  memcpy(&kind, static_cast<u8 const*>(message) + 16, 4);
  switch (kind) {
    case 0:
      LUMO_ERR("%s: Notification (%d) sent back to the host.\n", name, 0);
      // Returns the client's result, or -1 when there is no client to carry the notification.
      return rpcClient != nullptr ? rpcClient->ControllerNotification(CRPCClient::kRecordFrameDoneTimeout, (u32)channel)
                                  : -1;
    case 1:
      if (msc != nullptr) msc->ContextSwitchNotificaiton(channel, static_cast<u8 const*>(message) + 20);
      return 0;
    case 2: {
      LUMO_ERR("%s: Notification (%d) sent back to the host.\n", name, 2);
      // A missing client counts as dropped. The acknowledgement below is processed only after the
      // client has returned 0, so a notification that did not get out is not treated as delivered.
      int dropped = rpcClient != nullptr
                        ? rpcClient->ControllerNotification(CRPCClient::kRecordFocusDriverInitFailed, (u32)channel)
                        : 1;
      if (dropped != 0) return 1;
      return msc != nullptr ? msc->NotificationAckProcess(channel, 2) : -1;
    }
    default: return 0;
  }
}

CDSControllerBase* CDualStreamControllerBase::ControllerCreate(char const*, int, CBufferPoolDynamicManager*, bool,
                                                               unsigned long) {
  // The base supplies no channel controller. While msc is null, ChannelRoute answers channel
  // commands as invalid now, and firmware-wide ones still run.
  return nullptr;
}

void CDualStreamControllerBase::ControllerDelete(CDSControllerBase*) {}

int CDualStreamControllerBase::Info() const {
  CController::Info();
  infoOutputter("  Streams = %d\n", (int)channelCount);
  infoOutputter("  Controller = %p\n", (void*)msc);
  infoOutputter("  Command log [Last issued first]:\n");
  if (historyCount == 0) infoOutputter("    No commands issued so far.\n");
  // The count keeps rising while the ring holds only kHistory entries, so the smaller of the two
  // is the number that can still be shown.
  u32 shown = historyCount < kHistory ? historyCount : kHistory;
  for (u32 i = 0; i < shown; ++i) {
    // Walks back from the newest: with a count of 5 the numbers start at 4. The number printed is
    // the command's position since construction, not its slot in the ring.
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
