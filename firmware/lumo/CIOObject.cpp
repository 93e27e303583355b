/*
 * Gives an object a task of its own: other tasks queue command records in its mailbox, and
 * TaskLoop wakes on the mailbox, an extra semaphore or an input pipe and handles one event per
 * turn. Framework commands bind pipes and pools and start or stop the object; other ids go to the
 * virtual CmdProcessor. A waiting sender is released by CmdAcknowledge, straight after the handler
 * or later if the handler asked for deferral. Commands are refused until Spawn has made the task,
 * and the destructor ends that task before it frees the pin arrays.
 */
#include "lumo/CIOObject.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFwkPort.h"

namespace {

// A timed command travels as a heap copy shared by the sender and the object:
// when the sender gives up waiting, the object still processes (and may still
// write its reply into) valid memory, and the last of the two frees it.
constexpr uint32_t kCmdCopyMark = 0x43434D44u;

struct sCmdCopy {
  // CmdProcess, CmdAcknowledge and CmdRelease cast the command pointer back to sCmdCopy, which
  // works only while this member is at offset 0.
  sCIOObjectCmd cmd;  // first: the object only sees this part
  long semaphore;
  // Starts at 2 for a timed command (sender and object) and at 1 for a detached one.
  int refs;
  uint8_t received;  // set by the object's task when it takes the command
};

// Drops one reference. The count changes with interrupts masked, so that exactly one of the two
// holders sees it reach 0 and frees the copy.
void CopyRelease(sCmdCopy* cp) {
  int s = lumoIrqMask();
  int left = --cp->refs;
  lumoIrqRestore(s);
  if (left != 0) return;
  if (cp->semaphore) {
    // An acknowledgement that nobody waited for can leave the semaphore signalled; it goes back to
    // the pool pending.
    KS_pend(cp->semaphore);
    CSemaphorePool::instance->Return(cp->semaphore);
  }
  _lumoFree(cp);
}

// Returns 0 when there is no pool or the pool has nothing to give. The semaphore is set pending
// first, so that a signal from its previous use does not end the next wait early.
long SemaphoreTake() {
  if (!CSemaphorePool::instance) return 0;
  long s = CSemaphorePool::instance->ObjectAcquire();
  if (s) KS_pend(s);
  return s;
}

void SemaphoreGive(long s) {
  if (s && CSemaphorePool::instance) CSemaphorePool::instance->Return(s);
}

char const* TaskName(long t) {
  char const* n = CTaskPool::instance ? CTaskPool::instance->AbsoluteLabelGet(t) : nullptr;
  return n ? n : "?";
}

}  // namespace

// Builds the records only; the task and its kernel objects come with Spawn. The object begins
// stopped (notStarted is 1), so input arriving before the Start command is dropped.
CIOObject::CIOObject(char const* name, CObject* parent, int prio, unsigned long in, unsigned long out, unsigned long pl)
    : CObject(name, parent),
      running(0),
      deferred(0),
      stopDeferred(0),
      acknowledged(0),
      current(nullptr),
      extraCount(0),
      waitListLength(0),
      waitList(nullptr),
      mailbox(0),
      mailboxSema(0),
      ackSema(0),
      goSema(0),
      exitSema(0),
      priority(prio),
      commandsProcessed(0),
      cmdLog(nullptr),
      inCommand(0),
      messagesProcessed(0),
      buffersProcessed(0),
      dataProcessed(0),
      inlineCmdsProcessed(0),
      signalsProcessed(0),
      messagesDropped(0),
      buffersDropped(0),
      firstSender(0),
      warnSecondSender(true),
      task(0),
      cmdSequence(0),
      msgSequence(0),
      notStarted(1),
      inputs(in),
      outputs(out),
      pools(pl),
      inputsBound(0),
      outputsBound(0),
      poolsBound(0),
      inputEnabled(nullptr),
      inputPipes(nullptr),
      outputPipes(nullptr),
      bufferPools(nullptr),
      channels(0),
      channelActive(nullptr),
      shortOfMemory(false),
      spawnShort(false) {
  cmdLog = (uint32_t*)_lumoCalloc(8, sizeof(uint32_t));
  if (inputs) {
    inputEnabled = (uint8_t*)_lumoMalloc(inputs);
    // Without channels each input is enabled from the outset; ChannelsSet turns them off again for
    // objects whose channels are started one by one.
    if (inputEnabled) memset(inputEnabled, 1, inputs);
    inputPipes = (CPipe**)_lumoCalloc(inputs, sizeof(CPipe*));
  }
  if (outputs) outputPipes = (CPipe**)_lumoCalloc(outputs, sizeof(CPipe*));
  if (pools) bufferPools = (CBufferPool**)_lumoCalloc(pools, sizeof(CBufferPool*));
  // Pin counts the arrays could not be made for are treated as absent, and
  // the object is short of memory.
  if ((inputs && (!inputEnabled || !inputPipes)) || (outputs && !outputPipes) || (pools && !bufferPools) || !cmdLog)
    shortOfMemory = true;
  if (!inputEnabled || !inputPipes) inputs = 0;
  if (!outputPipes) outputs = 0;
  if (!bufferPools) pools = 0;
}

// After this an input delivers nothing until a ChannelStart command names a pin range that
// includes it. If the flags cannot be allocated, channels stays 0 and ChannelActive answers false
// for each channel.
void CIOObject::ChannelsSet(unsigned long count) {
  channelActive = count ? (uint8_t*)_lumoCalloc(count, 1) : nullptr;
  channels = channelActive ? count : 0;
  if (count && !channelActive) shortOfMemory = true;
  if (inputEnabled) memset(inputEnabled, 0, inputs);
}

CIOObject::~CIOObject() {
  if (task) {
    // The serial, as the task's number may be another task's by the time
    // this one has ended.
    u64 const serial = CTaskPool::instance->SerialGet(task);
    // Returns once the task has acknowledged the command. The task then leaves its loop and stops
    // at exitSema until the signal below, so it gives its mailbox and semaphores back only after
    // this call is done with them. The arrays are freed last, as the task uses them until it ends.
    FrameworkCmd(kCIOObjectCmdExit, 0);
    KS_signal(exitSema);
    while (CTaskPool::instance->IsAlive(task, serial)) KS_delay(0, 1);
    task = 0;
  }
  if (cmdLog) _lumoFree(cmdLog);
  if (inputEnabled) _lumoFree(inputEnabled);
  if (inputPipes) _lumoFree(inputPipes);
  if (outputPipes) _lumoFree(outputPipes);
  if (bufferPools) _lumoFree(bufferPools);
  if (channelActive) _lumoFree(channelActive);
}

// Takes the kernel objects, builds the wait list and starts the task; a failure on the way hands
// back what was taken and returns -1. A second call while a task exists is refused.
int CIOObject::Spawn(unsigned long stackSize, unsigned long nExtra, long const* extras, bool fpu) {
  if (task || !CSemaphorePool::instance || !CMailboxPool::instance || !CTaskPool::instance) return -1;
  // An object short of its records or of its node in the tree is deleted by
  // its maker: no task, which the deletion would have to take down.
  if (shortOfMemory || !InTree()) {
    LUMO_ERR("%s: no memory for its records: task not spawned", name);
    return -1;
  }
  goSema = SemaphoreTake();
  ackSema = SemaphoreTake();
  mailboxSema = SemaphoreTake();
  exitSema = SemaphoreTake();
  mailbox = CMailboxPool::instance->ObjectAcquire();
  if (!extras) nExtra = 0;
  // The two additional slots are the mailbox semaphore in front and the closing 0. With 2 inputs
  // and 1 extra the length is 5: mailbox, extra, pin 0, pin 1, 0. PinOfSemaphore, Sources and the
  // release code all rely on this order.
  waitListLength = inputs + nExtra + 2;
  waitList = (long*)_lumoCalloc(waitListLength, sizeof(long));
  if (!goSema || !ackSema || !mailboxSema || !exitSema || !mailbox || !waitList) {
    LUMO_ERR("%s: no kernel objects for the task", name);
    spawnShort = true;
    SpawnRelease(false);
    return -1;
  }
  // Ties the mailbox to its semaphore, so that a queued command wakes the task through slot 0 of
  // the wait list.
  KS_defmboxsema(mailbox, mailboxSema);
  extraCount = nExtra;
  unsigned long k = 0;
  waitList[k++] = mailboxSema;
  for (unsigned long i = 0; i < nExtra; i++) waitList[k++] = extras[i];
  for (unsigned long i = 0; i < inputs; i++) waitList[k++] = SemaphoreTake();
  waitList[k] = 0;

  task = CTaskPool::instance->Spawn(name, priority, stackSize, &CIOObject::TaskEntry, this, fpu);
  if (!task) {
    // No stack or task record: the object is no use without its task.
    LUMO_ERR("%s: task not spawned", name);
    spawnShort = true;
    SpawnRelease(true);
    return -1;
  }
  spawnShort = false;
  // The new task signals ackSema and then waits for goSema, so it enters its loop only after the
  // task number has been stored above. From here on ackSema is free to serve as the fallback for
  // waiting senders.
  KS_wait(ackSema);
  KS_signal(goSema);
  return 0;
}

// What a Spawn that made no task took goes back to its pools: semaphores,
// mailbox and wait list (with the inputs' semaphores once it was filled in).
// The extra semaphores stay the caller's, as no task took them over.
void CIOObject::SpawnRelease(bool waitListFilled) {
  // The flag is false when Spawn failed before the inputs' slots were filled, and there is then
  // nothing in them to give back.
  if (waitList != nullptr && waitListFilled)
    for (unsigned long i = 0; i < inputs; i++) SemaphoreGive(waitList[1 + extraCount + i]);
  _lumoFree(waitList);
  waitList = nullptr;
  waitListLength = 0;
  extraCount = 0;
  if (mailbox) {
    // The mailbox is parted from its semaphore before either returns to its pool, so the next
    // owner of the mailbox does not signal a semaphore that is no longer its own.
    KS_defmboxsema(mailbox, 0);
    CMailboxPool::instance->Return(mailbox);
  }
  mailbox = 0;
  long* const own[4] = {&goSema, &ackSema, &mailboxSema, &exitSema};
  for (long* s : own) {
    SemaphoreGive(*s);
    *s = 0;
  }
}

void CIOObject::TaskEntry() {
  // The task entry is a static function, so the object arrives as the task argument that Spawn
  // passed.
  CIOObject* self = (CIOObject*)KS_inqtask_arg(0);
  KS_signal(self->ackSema);
  KS_wait(self->goSema);
  // goSema serves only this handshake and goes back at once; the other semaphores stay until the
  // loop has ended.
  SemaphoreGive(self->goSema);
  self->goSema = 0;
  self->TaskLoop();
  CTaskPool::instance->Terminate(0);
}

// Pins follow the mailbox and extra semaphores: with 1 extra, slot 2 is pin 0 and slot 3 is pin 1.
// A result of -1 marks an extra semaphore.
int CIOObject::PinOfSemaphore(long s) const {
  unsigned long first = 1 + extraCount;
  for (unsigned long i = 0; i < inputs; i++)
    if (waitList[first + i] == s) return (int)i;
  return -1;
}

void CIOObject::TaskLoop() {
  running = 1;
  while (running) {
    long s = KS_waitm(waitList);
    if (s == mailboxSema) {
      CmdProcess();
      continue;
    }
    int pin = PinOfSemaphore(s);
    // While stopped, commands are still served above, but input is drained and discarded so that
    // stale messages do not pile up for the next Start.
    if (notStarted) {
      if (pin >= 0) {
        InputPipeDrop(pin);
      } else if (stopDeferred) {
        // A Stop whose acknowledgement was deferred may need further signals to complete, so they
        // still reach SignalProcessor until CmdAcknowledge clears stopDeferred.
        SignalProcessor(s);
        signalsProcessed++;
      }
      continue;
    }
    if (pin < 0) {
      SignalProcessor(s);
      signalsProcessed++;
      continue;
    }
    // The object runs but this pin is disabled, as with a stopped channel: its messages are
    // dropped and counted.
    if (!inputEnabled[pin]) {
      InputPipeDrop(pin);
      continue;
    }
    CPipe* p = inputPipes[pin];
    lumoMsg m;
    // Takes at most one message per wake-up and does not wait; a wake-up that finds the pipe
    // unbound or empty is ignored.
    if (!p || p->Pend(&m, 0) != 0) continue;
    uint32_t size = lumoMsgSize(m.header);
    switch (lumoMsgKind(m.header)) {
      case LUMO_MSG_DATA:
        DataProcessor((unsigned long)pin, size, m.payload);
        dataProcessed++;
        break;
      case LUMO_MSG_CMD: {
        int32_t id;
        memcpy(&id, m.payload, sizeof id);
        // The payload starts with the 4-byte id, so a size of 12 leaves 8 argument bytes. The
        // reply capacity is 0 because no sender waits for an in-line command.
        CmdProcessor((unsigned long)(long)id, size >= 4 ? size - 4 : 0, 0, m.payload + 4);
        inlineCmdsProcessed++;
        break;
      }
      case LUMO_MSG_BUFFREF: {
        lumoMsgBuffRef* r = (lumoMsgBuffRef*)&m;
        // The count comes from the message, so it is limited to the list's capacity before it is
        // used as a length.
        uint64_t n = (uint32_t)r->count;
        if (n > LUMO_MSG_BUFFREF_MAX) n = LUMO_MSG_BUFFREF_MAX;
        // Bytes beyond the fixed part of the message are extra data. A size at or below the base
        // gives 0 instead of wrapping around in the unsigned subtraction.
        unsigned long extra = size > LUMO_MSG_BUFFREF_BASE ? size - LUMO_MSG_BUFFREF_BASE : 0;
        if (extra > LUMO_MSG_BUFFREF_EXTRA_MAX) extra = LUMO_MSG_BUFFREF_EXTRA_MAX;
        BufferProcessor((unsigned long)pin, n, r->buffers, extra, r->extra);
        buffersProcessed += n;
        break;
      }
      default: break;
    }
    messagesProcessed++;
  }

  // The object owns the extra semaphores given to Spawn.
  for (unsigned long i = 0; i < extraCount; i++) {
    long e = waitList[1 + i];
    if (KS_inqsema(e) != -1) KS_wait(e);
    SemaphoreGive(e);
    if (CSignalPool::instance) CSignalPool::instance->Return();
  }
  // The Exit command has already unbound each input through Sources, so no pipe still holds these
  // semaphores when they return to the pool.
  for (unsigned long i = 0; i < inputs; i++) SemaphoreGive(waitList[1 + extraCount + i]);
  _lumoFree(waitList);
  waitList = nullptr;
  // Holds the task until the destructor's Exit call has returned; the mailbox and semaphores
  // released below were in use by that call.
  KS_wait(exitSema);
  KS_defmboxsema(mailbox, 0);
  CMailboxPool::instance->Return(mailbox);
  mailbox = 0;
  SemaphoreGive(mailboxSema);
  SemaphoreGive(ackSema);
  SemaphoreGive(exitSema);
  mailboxSema = ackSema = exitSema = 0;
}

void CIOObject::CmdProcess() {
  inCommand = 1;
  sCIOObjectCmd* c = (sCIOObjectCmd*)KS_receivew(mailbox, 0);
  // Tells a timed sender whose wait has run out that the task has the command, so that it does not
  // queue the copy a second time.
  if (c && c->reserved == kCmdCopyMark) ((sCmdCopy*)c)->received = 1;
  acknowledged = 0;
  deferred = 0;
  current = c;
  if (!c) {
    inCommand = 0;
    return;
  }
  // The log is a ring of 8 ids indexed by the running count: command number 10 goes into slot 2.
  if (cmdLog) cmdLog[commandsProcessed % 8] = (uint32_t)c->id;
  // Ids -11 to -1 belong to the framework, except -4, which goes to CmdProcessor with all the
  // others.
  if (c->id >= kCIOObjectCmdChannelStop && c->id <= kCIOObjectCmdExit && c->id != -4) {
    FrameworkCmdExecute(c);
  } else {
    uint32_t size = lumoMsgSize(c->header);
    // Passes on the argument bytes without the id. The capacity for a reply, which is written over
    // the arguments, is 0 when the record names no sender.
    CmdProcessor((unsigned long)(long)c->id, size >= 4 ? size - 4 : 0, c->sendingTask ? LUMO_MSG_CMD_ARGS_MAX : 0,
                 c->args);
  }
  // A handler that called CmdDeferringRequest keeps its sender waiting; the object must later call
  // CmdAcknowledge or CmdRelease for it.
  if (!deferred) CmdAcknowledge();
  inCommand = 0;
  commandsProcessed++;
}

// Runs in the object's task. The hooks' results are not handed on to the sender.
void CIOObject::FrameworkCmdExecute(sCIOObjectCmd* c) {
  switch (c->id) {
    case kCIOObjectCmdChannelStop:
    case kCIOObjectCmdChannelStart: {
      uint64_t ch = c->Arg(0), first = c->Arg(1), n = c->Arg(2);
      bool start = c->id == kCIOObjectCmdChannelStart;
      if (start && ch < channels) channelActive[ch] = 1;
      // Arguments 1 and 2 give the channel's pins as first and count: 4 and 2 switch pins 4 and 5.
      // Pins beyond the object's inputs are left out.
      for (uint64_t p = first; p < first + n && p < inputs; p++) inputEnabled[p] = start ? 1 : 0;
      // Flag and pins change before the hook is called, so ChannelStarted and ChannelStopped both
      // see the new state.
      if (!start && ch < channels) channelActive[ch] = 0;
      if (start)
        ChannelStarted((unsigned long)ch);
      else
        ChannelStopped((unsigned long)ch);
      break;
    }
    case kCIOObjectCmdBindOutput: Consumers((unsigned long)c->Arg(0), (CPipe*)(uintptr_t)c->Arg(1)); break;
    case kCIOObjectCmdBindBufferPool: BufferPool((unsigned long)c->Arg(0), (CBufferPool*)(uintptr_t)c->Arg(1)); break;
    case kCIOObjectCmdBindInput: Sources((unsigned long)c->Arg(0), (CPipe*)(uintptr_t)c->Arg(1)); break;
    case kCIOObjectCmdStop:
      // A Stop for a stopped object skips the hook but is still acknowledged, and Start below
      // treats a started object the same way.
      if (!notStarted) {
        notStarted = 1;
        Stopped();
        // Stopped may have asked for deferral; the loop then goes on delivering extra signals
        // although notStarted is set.
        if (deferred) stopDeferred = 1;
      }
      break;
    case kCIOObjectCmdStart:
      if (notStarted) {
        notStarted = 0;
        Started();
      }
      break;
    case kCIOObjectCmdSetup: SetupExecute(); break;
    case kCIOObjectCmdTearDown: TearDownExecute(); break;
    case kCIOObjectCmdExit:
      for (unsigned long p = 0; p < inputs; p++) Sources(p, nullptr);
      // Takes effect when TaskLoop next tests it, which is after CmdProcess has acknowledged this
      // command.
      running = 0;
      break;
    default: break;
  }
}

// Only a command with a sender on record can be deferred; for others the request has no effect and
// CmdProcess finishes as usual.
void CIOObject::CmdDeferringRequest() {
  if (current && current->sendingTask) deferred = 1;
}

// Releases the sender of the current command. The acknowledged flag and the cleared pointer make a
// second call for the same command harmless to the sender, while the deferral flags are reset in
// either case.
void CIOObject::CmdAcknowledge() {
  sCIOObjectCmd* c = current;
  // Once acknowledged, the sender may already have returned and taken its
  // record with it: the record is neither read nor kept after that.
  if (c && !acknowledged && c->sendingTask) {
    acknowledged = 1;
    current = nullptr;
    bool const copy = c->reserved == kCmdCopyMark;
    KS_ack(&c->kernel);
    // Gives up the object's reference. For a detached command it is the only one, so the copy is
    // freed here.
    if (copy) CopyRelease((sCmdCopy*)c);
  }
  deferred = 0;
  stopDeferred = 0;
}

void CIOObject::CmdRelease(sCIOObjectCmd* c) {
  if (c == nullptr) return;
  // The current command takes the usual way, which also resets the deferral flags and forgets the
  // record.
  if (c == current) {
    CmdAcknowledge();
    return;
  }
  if (!c->sendingTask) return;
  // The acknowledgement may run the sender at once, and a sender's own record
  // ends with its wait: whether it is a copy is read first.
  bool const copy = c->reserved == kCmdCopyMark;
  KS_ack(&c->kernel);
  if (copy) CopyRelease((sCmdCopy*)c);
}

// Remembers the first task that sent a command and logs one warning when a different task sends;
// the command goes ahead regardless.
long CIOObject::SenderCheck() {
  long self = KS_inqtask();
  if (!firstSender) {
    firstSender = self;
  } else if (self != firstSender && warnSecondSender) {
    CLogger::Print("\x1b[31m\">>>>>>> Tasks sending cmd to CIOObject %s task1 name %s task2 name %s\"\x1b[39m\n", name,
                   TaskName(firstSender), TaskName(self));
    warnSecondSender = false;
  }
  return self;
}

// A command for an object whose task was never spawned (the heap or the task
// pool ran out) would wait in its mailbox for good: refused, logged.
bool CIOObject::TaskMissing() {
  if (task) return false;
  LUMO_ERR("%s: no task for a command", name);
  return true;
}

// Unlike Cmd with a timeout of 0, which queues the caller's own record, this queues a copy, so the
// caller's record may go out of scope at once. A return of 0 means queued, not carried out.
int CIOObject::CmdDetached(sCIOObjectCmd* cmd) {
  if (!cmd || !mailbox || TaskMissing()) return -1;
  long self = SenderCheck();
  sCmdCopy* cp = (sCmdCopy*)_lumoMalloc(sizeof(sCmdCopy));
  long s = cp ? SemaphoreTake() : 0;
  if (!cp || !s) {
    if (cp) _lumoFree(cp);
    LUMO_ERR("%s: no memory for a command", name);
    return -1;
  }
  memcpy(&cp->cmd, cmd, sizeof(sCIOObjectCmd));
  cp->cmd.reserved = kCmdCopyMark;
  // A non-zero sender makes CmdAcknowledge handle the record, and that is where the copy's
  // reference is dropped.
  cp->cmd.sendingTask = (uint64_t)self;
  cp->semaphore = s;
  cp->refs = 1;  // the object's only: nobody waits
  cp->received = 0;
  KS_send(mailbox, &cp->cmd.kernel, 1, s);
  return 0;
}

// The timeout selects the mode: 0 queues the caller's record and returns, so the record must stay
// valid until it is processed; a negative value waits without limit; a positive one sends a heap
// copy and waits that long. An int argument selects this overload, a long the one taking a
// semaphore.
int CIOObject::Cmd(sCIOObjectCmd* cmd, int timeout) {
  if (!cmd || !mailbox || TaskMissing()) return -1;
  long self = SenderCheck();
  // A record used before could hold any value here; were it the copy mark, the object would treat
  // the caller's record as an sCmdCopy and write beyond its end.
  cmd->reserved = 0;
  if (timeout == 0) {
    cmd->sendingTask = 0;
    KS_send(mailbox, &cmd->kernel, 1, 0);
    return 0;
  }
  cmd->sendingTask = (uint64_t)self;
  if (timeout < 0) {
    // Each waiting sender waits on a semaphore of its own, so that one
    // command's acknowledgement releases only its own sender.
    long s = SemaphoreTake();
    // With no semaphore to be had from the pool, the sender waits on the object's shared ackSema
    // instead.
    KS_sendw(mailbox, &cmd->kernel, 1, s ? s : ackSema);
    SemaphoreGive(s);
    return 0;
  }
  sCmdCopy* cp = (sCmdCopy*)_lumoMalloc(sizeof(sCmdCopy));
  long s = cp ? SemaphoreTake() : 0;
  if (!cp || !s) {
    if (cp) _lumoFree(cp);
    LUMO_ERR("%s: no memory for a timed command", name);
    return -1;
  }
  memcpy(&cp->cmd, cmd, sizeof(sCIOObjectCmd));
  // Set after the memcpy, which brought over the cleared field along with the sending task.
  cp->cmd.reserved = kCmdCopyMark;
  cp->semaphore = s;
  cp->refs = 2;
  cp->received = 0;
  int rc = KS_sendt(mailbox, &cp->cmd.kernel, 1, s, timeout);
  if (rc == 0) {
    // Acknowledged in time: the reply goes back into the sender's record.
    memcpy(cmd->args, cp->cmd.args, sizeof cmd->args);
  } else if (!cp->received) {
    // The kernel took the command back out of the mailbox on the timeout;
    // it goes back in without a waiting sender, so that the object still
    // processes it later. The copy stays the object's until then.
    KS_send(mailbox, &cp->cmd.kernel, 1, s);
  }
  // The sender's reference goes in all outcomes; if the object still holds the copy, the object
  // frees it later. A result of -1 after a timeout therefore does not mean that the command is not
  // carried out.
  CopyRelease(cp);
  return rc == 0 ? 0 : -1;
}

// Waits without limit on a semaphore that the caller supplies and keeps, and makes no
// second-sender check.
int CIOObject::Cmd(sCIOObjectCmd* cmd, long semaphore) {
  if (!cmd || !mailbox || TaskMissing()) return -1;
  cmd->reserved = 0;
  cmd->sendingTask = (uint64_t)KS_inqtask();
  KS_sendw(mailbox, &cmd->kernel, 1, semaphore);
  return 0;
}

// Builds the record on the stack, which is enough because the negative timeout holds the caller
// until the acknowledgement. It must not be called from the object's own task, which would then
// wait for itself. The size field counts the id and 8 bytes per argument: 4 + 8 * 2 = 20 for a
// bind.
int CIOObject::FrameworkCmd(int32_t id, unsigned nargs, uint64_t a0, uint64_t a1, uint64_t a2) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + 8 * nargs);
  c.id = id;
  c.ArgSet(0, a0);
  c.ArgSet(1, a1);
  c.ArgSet(2, a2);
  return Cmd(&c, -1);
}

// These four return when the object's task has acknowledged the command, which for a deferred Stop
// is only after the stopping is finished.
int CIOObject::Setup() { return FrameworkCmd(kCIOObjectCmdSetup, 0); }
int CIOObject::TearDown() { return FrameworkCmd(kCIOObjectCmdTearDown, 0); }
int CIOObject::Start() { return FrameworkCmd(kCIOObjectCmdStart, 0); }
int CIOObject::Stop() { return FrameworkCmd(kCIOObjectCmdStop, 0); }

int CIOObject::SetupExecute() { return 0; }
int CIOObject::TearDownExecute() { return 0; }
int CIOObject::Flush() { return 0; }
int CIOObject::Started() { return 0; }
int CIOObject::Stopped() { return 0; }
int CIOObject::ChannelStarted(unsigned long) { return 0; }
int CIOObject::ChannelStopped(unsigned long) { return 0; }
int CIOObject::DataProcessor(unsigned long, unsigned long, void*) { return 0; }
int CIOObject::CmdProcessor(unsigned long, unsigned long, unsigned long, void*) { return 0; }
int CIOObject::SignalProcessor(long) { return 0; }

// The loop does not release buffers after this call, so an override takes over that duty for each
// buffer in the list.
int CIOObject::BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  for (unsigned long i = 0; i < count; i++)
    if (buffers[i]) buffers[i]->Release(false, false);
  return 0;
}

int CIOObject::Sources(unsigned long pin, CPipe* pipe) {
  if (pin >= inputs) return -1;
  long s = waitList ? waitList[1 + extraCount + pin] : 0;
  if (inputPipes[pin]) {
    inputsBound--;
    // The old pipe is detached before its signal is cleared and its messages are dropped;
    // otherwise it could signal the pin again, and the loop would take that for input from the new
    // pipe.
    inputPipes[pin]->AttachFilter(nullptr);
    inputPipes[pin]->AttachSemaphore(0);
    if (s) KS_pend(s);
    // Must come before the new pipe is stored, as InputPipeDrop drains whatever pipe the pin
    // holds.
    InputPipeDrop((int)pin);
  }
  inputPipes[pin] = pipe;
  if (pipe) {
    pipe->AttachSemaphore(s);
    pipe->AttachFilter(this);
    inputsBound++;
  }
  return 0;
}

int CIOObject::Consumers(unsigned long pin, CPipe* pipe) {
  if (pin >= outputs) return -1;
  if (outputPipes[pin]) {
    outputsBound--;
    // The old pipe is told first, so binding the same pipe again ends with its producer attached
    // and the bound count unchanged.
    outputPipes[pin]->ProducerAttach(false);
  }
  outputPipes[pin] = pipe;
  if (pipe) {
    outputsBound++;
    pipe->ProducerAttach(true);
  }
  return 0;
}

int CIOObject::BufferPool(unsigned long pin, CBufferPool* pool) {
  if (pin >= pools) return -1;
  // Keeps poolsBound equal to the number of non-null entries, also when a pool is replaced or
  // removed with a null pointer.
  if (bufferPools[pin]) poolsBound--;
  bufferPools[pin] = pool;
  if (pool) poolsBound++;
  return 0;
}

// Empties the pin's pipe without waiting and gives the buffers in it back. Returns -1 for a pin
// out of range or without a pipe, and 0 even if there was nothing to drop.
int CIOObject::InputPipeDrop(int pin) {
  if (pin < 0 || (unsigned long)pin >= inputs || !inputPipes[pin]) return -1;
  CPipe* p = inputPipes[pin];
  lumoMsg m;
  while (p->Pend(&m, 0) == 0) {
    if (lumoMsgKind(m.header) == LUMO_MSG_BUFFREF) {
      lumoMsgBuffRef* r = (lumoMsgBuffRef*)&m;
      uint64_t n = (uint32_t)r->count;
      if (n > LUMO_MSG_BUFFREF_MAX) n = LUMO_MSG_BUFFREF_MAX;
      ListDropped((unsigned long)pin, (unsigned long)n, r->buffers);
      for (uint64_t i = 0; i < n; i++) {
        if (r->buffers[i]) {
          r->buffers[i]->Release(false, false);
          // Empty entries in a list are not counted, so this can grow by less than the message's
          // count.
          buffersDropped++;
        }
      }
    }
    messagesDropped++;
  }
  return 0;
}

// Not a pure test: a 16-byte message whose first word is 0xFFFFFFFC is also answered in place,
// with kLumoReadyCode written at offset 8. Other data is left as it was.
bool CIOObject::IsTrigger(unsigned long size, void* data) {
  if (size != 16 || !data) return false;
  uint32_t first;
  memcpy(&first, data, sizeof first);
  if (first != 0xFFFFFFFCu) return false;
  uint32_t mark = kLumoReadyCode;
  memcpy((uint8_t*)data + 8, &mark, sizeof mark);
  return true;
}

int CIOObject::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CObject::Info();
  if (task) {
    n += out("  Thread = %#x, priority = %d\n", (unsigned)task, (int)KS_inqpriority(task));
    n += out("  Command Mailbox semaphore = %#04x [%s]\n", (unsigned)mailboxSema,
             CSemaphorePool::SemaStatus(mailboxSema, nullptr));
    n += out("  Command reply semaphore = %#04x [%s]\n", (unsigned)ackSema,
             CSemaphorePool::SemaStatus(ackSema, nullptr));
    n += out("  Semaphores\n");
    for (unsigned long i = 0; waitList && waitList[i]; i++)
      n += out("    %#04x [%s]\n", (unsigned)waitList[i], CSemaphorePool::SemaStatus(waitList[i], nullptr));
    n += out("  Started = %s\n", notStarted ? "NO" : "YES");
    n += out("  Commands issued = %zu, processed = %zu %s\n", (size_t)cmdSequence, (size_t)commandsProcessed,
             inCommand ? "[currently processing one]" : "");
    n += out("  Command log [Last issued first]:\n");
    if (commandsProcessed == 0 && !inCommand) {
      n += out("    No commands issued so far.\n");
    } else {
      // A command in progress is already in the log but not yet in commandsProcessed, so it is
      // added here. With 5 processed and one running, the entries go from number 5 down to 0.
      uint64_t last = commandsProcessed + (inCommand ? 1 : 0);
      for (uint64_t k = 0; k < 8 && k < last; k++) {
        uint64_t num = last - 1 - k;
        // Uses the same modulo as CmdProcess: after 10 commands the list runs from number 9 in
        // slot 1 back to number 2 in slot 2.
        n += out("    [%08u] -> %#08x\n", (unsigned)num, cmdLog ? cmdLog[num % 8] : 0u);
      }
    }
    if (inputs) {
      n += out("  Processed signals = %zu\n", (size_t)signalsProcessed);
      if (messagesProcessed) {
        n += out("  Processed messages = %zu\n", (size_t)messagesProcessed);
        n += out("  Processed buffers = %zu\n", (size_t)buffersProcessed);
        n += out("  Processed data messages = %zu\n", (size_t)dataProcessed);
        n += out("  Processed in-line commands = %zu\n", (size_t)inlineCmdsProcessed);
      }
      if (messagesDropped) {
        n += out("  Dropped messages = %zu\n", (size_t)messagesDropped);
        n += out("  Dropped buffers = %zu\n", (size_t)buffersDropped);
      }
    }
    if (outputs) n += out("  Delivered Messages = %zu\n", (size_t)msgSequence);
  }
  if (inputs) {
    n += out("  inputs = %zu, max = %zu\n", (size_t)inputsBound, (size_t)inputs);
    for (unsigned long i = 0; i < inputs; i++)
      if (inputPipes[i])
        n += out("    pin [%02d] - pipe = %p (%s)\n", (int)i, (void*)inputPipes[i], ((CObject*)inputPipes[i])->Name());
  }
  if (outputs) {
    n += out("  outputs = %zu, max = %zu\n", (size_t)outputsBound, (size_t)outputs);
    for (unsigned long i = 0; i < outputs; i++)
      if (outputPipes[i])
        n +=
            out("    pin [%02d] - pipe = %p (%s)\n", (int)i, (void*)outputPipes[i], ((CObject*)outputPipes[i])->Name());
  }
  if (pools) {
    n += out("  buffer pools = %zu, max = %zu\n", (size_t)poolsBound, (size_t)pools);
    for (unsigned long i = 0; i < pools; i++)
      if (bufferPools[i])
        n +=
            out("    pin [%02d] - pool = %p (%s)\n", (int)i, (void*)bufferPools[i], ((CObject*)bufferPools[i])->Name());
  }
  return n;
}
