// Mailboxes: messages queued by priority, received by any or one sender's,
// with the sender's optional wait for the acknowledgement.
#include "kernel_internal.h"

namespace rtxc::internal {
namespace {

// Keeps the attached semaphore in step with the count, so it must run after each change of
// m.count: signalled while messages remain, pending once the last one goes.
void MboxSemaUpdate(Mbox& m) {
  if (!m.sema) return;
  if (m.count > 0)
    SignalIfValid(m.sema);
  else
    PendInternal(m.sema);
}

KSRC SendInternal(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA sema) {
  if (!ValidMbox(mb) || !msg) return RC_NO_OBJECT;
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  // the header's fields may hold anything before the first send; only a message
  // that is really queued here is refused
  for (RTXCMSG* q = m.head; q; q = q->link)
    if (q == msg) return RC_ILLEGAL;
  Tcb* t = Cur();
  msg->task = t ? t->id : 0;
  msg->priority = prio;
  msg->sema = sema;
  msg->state = 1;
  msg->link = nullptr;
  // Stops at the first message with a larger priority number, so equals keep arrival order: with
  // 1, 3, 3 queued, a new 3 goes last and a new 2 goes right after the 1.
  RTXCMSG** pp = &m.head;
  while (*pp && (*pp)->priority <= prio) pp = &(*pp)->link;
  msg->link = *pp;
  *pp = msg;
  m.count++;
  MboxSemaUpdate(m);
  // Only wakes a receiver; the message stays linked until that task runs and takes it in Receive.
  WakeBest(m.receivers);
  return RC_GOOD;
}

// Returns false when the message is no longer queued, and then leaves its header untouched, since
// a receiver may be using it.
bool Withdraw(MBOX mb, RTXCMSG* msg) {
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  for (RTXCMSG** pp = &m.head; *pp; pp = &(*pp)->link)
    if (*pp == msg) {
      *pp = msg->link;
      msg->link = nullptr;
      msg->state = 0;
      m.count--;
      MboxSemaUpdate(m);
      return true;
    }
  return false;
}

RTXCMSG* Receive(MBOX mb, TASK sender, TICKS ticks) {
  Enter();
  if (!ValidMbox(mb)) return nullptr;
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  // -2 marks a deadline not yet computed. It is set once, before the first wait, so a wake-up that
  // finds no matching message does not restart the time limit.
  TICKS dl = -2;
  for (;;) {
    for (RTXCMSG** pp = &m.head; *pp; pp = &(*pp)->link) {
      RTXCMSG* msg = *pp;
      if (sender && msg->task != sender) continue;
      *pp = msg->link;
      msg->link = nullptr;
      msg->state = 2;
      m.count--;
      MboxSemaUpdate(m);
      return msg;
    }
    if (ticks == 0 || !CanBlock()) return nullptr;
    if (dl == -2) dl = DeadlineAfter(ticks);
    AddWait(m.receivers, Cur());
    // A wake-up is no promise of a message: another task may have taken it, or its sender may not
    // match, so the list is searched again.
    if (!Block(RTXC_TS_MAILBOX, dl)) return nullptr;
  }
}

}  // namespace
}  // namespace rtxc::internal

using namespace rtxc::internal;

extern "C" {

KSRC KS_defmboxsema(MBOX mb, SEMA s) {
  Enter();
  if (!ValidMbox(mb) || (s && !ValidSema(s))) return RC_NO_OBJECT;
  Mbox& m = K().mboxes[static_cast<size_t>(mb)];
  m.sema = s;
  if (s && m.count > 0) {
    SignalInternal(s);
    Preempt();
  }
  return RC_GOOD;
}

KSRC KS_send(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA s) {
  Enter();
  KSRC rc = SendInternal(mb, msg, prio, s);
  Preempt();
  return rc;
}

KSRC KS_sendw(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA s) {
  Enter();
  if (s && !ValidSema(s)) return RC_NO_OBJECT;
  // Checked before the message is queued, so a refused call leaves the mailbox unchanged.
  if (s && !CanBlock()) return RC_ILLEGAL;
  KSRC rc = SendInternal(mb, msg, prio, s);
  if (rc != RC_GOOD || !s) {
    Preempt();
    return rc;
  }
  SEMA list[2] = {s, 0};
  WaitAny(list, -1);
  return RC_GOOD;
}

KSRC KS_sendt(MBOX mb, RTXCMSG* msg, PRIORITY prio, SEMA s, TICKS ticks) {
  Enter();
  if (s && !ValidSema(s)) return RC_NO_OBJECT;
  if (s && ticks != 0 && !CanBlock()) return RC_ILLEGAL;
  KSRC rc = SendInternal(mb, msg, prio, s);
  if (rc != RC_GOOD || !s) {
    Preempt();
    return rc;
  }
  SEMA list[2] = {s, 0};
  // A timeout does not prove the message is still queued. If a receiver already took it, Withdraw
  // finds nothing, and a later KS_ack still writes the header and signals s.
  if (WaitAny(list, ticks) == s) return RC_GOOD;
  Withdraw(mb, msg);  // not received yet: it leaves the mailbox
  return RC_TIMEOUT;
}

RTXCMSG* KS_receive(MBOX mb, TASK t) { return Receive(mb, t, 0); }
RTXCMSG* KS_receivew(MBOX mb, TASK t) { return Receive(mb, t, -1); }
RTXCMSG* KS_receivet(MBOX mb, TASK t, TICKS ticks) { return Receive(mb, t, ticks); }

void KS_ack(RTXCMSG* msg) {
  Enter();
  if (!msg || !K().running) return;
  msg->state = 3;
  if (msg->sema && ValidSema(msg->sema)) {
    SignalInternal(msg->sema);
    Preempt();
  }
}

int KS_inqmbox(MBOX mb) {
  // An invalid number gives 0, the same as an empty mailbox.
  if (!ValidMbox(mb)) return 0;
  return K().mboxes[static_cast<size_t>(mb)].count;
}

}  // extern "C"
