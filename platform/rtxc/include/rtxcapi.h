/*
 * RTXC kernel services, as the firmware calls them.
 *
 * Objects (queues, mailboxes, resources, semaphores, tasks) are numbered from 1;
 * 0 means "none" (and, where a task is expected, "the calling task").
 * Times are kernel ticks of 1 ms. Waiting services come in three forms:
 * no wait, wait for ever ("...w") and wait at most some ticks ("...t"); a
 * non-zero result means the service did not do its work (full, empty, timed out).
 *
 * Priorities: a smaller number is more urgent; tasks of one priority run first
 * come, first served. Task 0 is the start-up context, which idles below every task.
 *
 * Freestanding: only <stddef.h>/<stdint.h>.
 */
#ifndef RTXCAPI_H
#define RTXCAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long TASK;
typedef long SEMA;
typedef long MBOX;
typedef long QUEUE;
typedef long RESOURCE;
typedef int PRIORITY;
typedef long TICKS;
typedef int KSRC;

/* Length of a kernel tick. */
#define RTXC_TICK_NS 1000000L
#define RTXC_TICKS_PER_SECOND 1000L

/* Results of the services. */
#define RC_GOOD 0        /* done */
#define RC_QUEUE_FULL 1  /* no-wait enqueue into a full queue */
#define RC_QUEUE_EMPTY 2 /* no-wait dequeue from an empty queue */
#define RC_BUSY 3        /* no-wait lock of a resource held by another task */
#define RC_NO_OBJECT 4   /* object number out of range or object not defined */
#define RC_TIMEOUT 5     /* a timed wait ran out */
#define RC_ILLEGAL 6     /* not allowed in this state (e.g. a wait at interrupt level) */
#define RC_ACTIVE 7      /* the task is already running */

/* Semaphore states (KS_inqsema). A positive value is the number of the waiting task. */
#define SEMA_PENDING (-1L) /* not signalled, nobody waiting */
#define SEMA_DONE 0L       /* signalled, nobody waiting */

/* Queue conditions a semaphore can be attached to (KS_defqsema). */
#define QNE 0 /* not empty: signalled while entries remain */
#define QF 1  /* full: signalled when the queue becomes full (and while it stays full) */
#define QNF 2 /* not full */
#define QE 3  /* empty */

/* Task state word (rtxc_task_state): 0 = ready or running; otherwise the reasons it is blocked. */
#define RTXC_TS_INACTIVE 0x0001u /* defined or free, not started */
#define RTXC_TS_SUSPENDED 0x0002u
#define RTXC_TS_SEMAPHORE 0x0004u /* waits on one or more semaphores */
#define RTXC_TS_QUEUE 0x0008u     /* waits for a queue entry or free place */
#define RTXC_TS_MAILBOX 0x0010u   /* waits for a message */
#define RTXC_TS_RESOURCE 0x0020u  /* waits for a lock */
#define RTXC_TS_DELAY 0x0040u     /* sleeps */
#define RTXC_TS_TIMEOUT 0x0080u   /* the wait has a time limit */

/*
 * Mailbox message header: every message sent through a mailbox starts with it.
 * The kernel owns its fields while the message is queued; the message memory
 * stays the sender's.
 */
typedef struct rtxcmsg {
  struct rtxcmsg *link; /* kernel: next message in the mailbox */
  TASK task;            /* kernel: the sending task */
  PRIORITY priority;    /* kernel: smaller is delivered first */
  int state;            /* kernel: 0 idle, 1 queued, 2 received, 3 acknowledged */
  SEMA sema;            /* kernel: semaphore signalled by KS_ack (0 = none) */
} RTXCMSG;

/* Kernel timer block; its content is the kernel's. */
struct _clkblk;
typedef struct _clkblk CLKBLK;

/* Table sizes given when the kernel is created. */
typedef struct rtxc_sysgen {
  long queues;
  long mailboxes;
  long resources;
  long semaphores;
  long signals; /* interrupt-level signal budget */
  long timers;
  long tasks; /* task numbers 1 .. tasks */
} RTXC_SYSGEN;

#define RTXC_DEFAULT_QUEUES 1040
#define RTXC_DEFAULT_MAILBOXES 128
#define RTXC_DEFAULT_RESOURCES 512
#define RTXC_DEFAULT_SEMAPHORES 2688
#define RTXC_DEFAULT_SIGNALS 2176
#define RTXC_DEFAULT_TIMERS 32
#define RTXC_DEFAULT_TASKS 128

/* ---- creation of the kernel (called once by the start-up context) ---- */

/* Creates the kernel tables (null = the default counts) and makes the caller
   task 0, the context that runs when no task is ready. RC_GOOD, or RC_ILLEGAL
   when the kernel already exists or a count is not positive. */
KSRC rtxc_kernel_create(const RTXC_SYSGEN *sizes);
/* The counts the kernel was created with (all zero before). */
void rtxc_kernel_sizes(RTXC_SYSGEN *out);
/* Non-zero once rtxc_kernel_create succeeded. */
int rtxc_kernel_running(void);

/* ---- queues ---- */
KSRC KS_defqueue(QUEUE queue, size_t width, int depth, void *storage, int current);
KSRC KS_enqueue(QUEUE queue, const void *entry);
KSRC KS_enqueuew(QUEUE queue, const void *entry);
KSRC KS_enqueuet(QUEUE queue, const void *entry, TICKS ticks);
KSRC KS_dequeue(QUEUE queue, void *dest);
KSRC KS_dequeuew(QUEUE queue, void *dest);
KSRC KS_dequeuet(QUEUE queue, void *dest, TICKS ticks);
int KS_inqqueue(QUEUE queue);
/* Attaches sema (0 detaches) to a condition of the queue (QNE, QF, QNF, QE).
   Attaching to a condition that already holds signals the semaphore. */
KSRC KS_defqsema(QUEUE queue, SEMA sema, int condition);
/* Removes every entry. */
KSRC KS_purgequeue(QUEUE queue);

/* ---- mailboxes ---- */
/* Attaches sema (0 detaches): signalled while messages wait. */
KSRC KS_defmboxsema(MBOX mbox, SEMA sema);
KSRC KS_send(MBOX mbox, RTXCMSG *msg, PRIORITY priority, SEMA sema);
/* Sends and waits on sema until the receiver acknowledges. */
KSRC KS_sendw(MBOX mbox, RTXCMSG *msg, PRIORITY priority, SEMA sema);
/* As KS_sendw for at most ticks; RC_TIMEOUT when no acknowledgement came. A message
   not yet received by then is taken back out of the mailbox. */
KSRC KS_sendt(MBOX mbox, RTXCMSG *msg, PRIORITY priority, SEMA sema, TICKS ticks);
/* Next message (smaller priority first, arrival order within one); from the
   given sender only, or from any when task is 0. Null when none. */
RTXCMSG *KS_receive(MBOX mbox, TASK task);
RTXCMSG *KS_receivew(MBOX mbox, TASK task);
RTXCMSG *KS_receivet(MBOX mbox, TASK task, TICKS ticks);
/* Signals the sender's semaphore. */
void KS_ack(RTXCMSG *msg);
int KS_inqmbox(MBOX mbox);

/* ---- semaphores ---- */
KSRC KS_signal(SEMA sema);
KSRC KS_signalm(const SEMA *list);
KSRC KS_ISRsignal(SEMA sema);
KSRC KS_wait(SEMA sema);
/* RC_GOOD when signalled, RC_TIMEOUT (5) when the ticks ran out. */
KSRC KS_waitt(SEMA sema, TICKS ticks);
void KS_pend(SEMA sema);
void KS_pendm(const SEMA *list);
/* First signalled semaphore of the 0-terminated list, in list order, taking only
   its signal; waits while none is. */
SEMA KS_waitm(const SEMA *list);
/* As KS_waitm for at most ticks; 0 on timeout. */
SEMA KS_waitmt(const SEMA *list, TICKS ticks);
long KS_inqsema(SEMA sema);

/* ---- resources (locks with priority inheritance, nestable by the holder) ---- */
KSRC KS_defres(RESOURCE resource, int inheritance);
KSRC KS_lock(RESOURCE resource);
KSRC KS_lockw(RESOURCE resource);
KSRC KS_lockt(RESOURCE resource, TICKS ticks);
KSRC KS_unlock(RESOURCE resource);
TASK KS_inqres(RESOURCE resource);

/* ---- tasks ---- */
/* A task runs on the stack block given to KS_deftask (none: the kernel finds
   one). On the device a task of stack size N uses N bytes. On the simulated
   board the task is a host fiber on that same block, and host code needs more
   room than the AArch64 image: x86-64 frames, the host C library under the
   firmware's calls, the kernel and board stand-ins that run on the caller's
   stack, and, in the sanitizer build, red zones around every local. So a block
   given for a stack of N bytes must hold RTXC_STACK_BLOCK(N) bytes, and the
   high-water mark comes back in the task's own terms: the share of the block
   used, times N (see rtxc_task_stack_watermark), so a mark of half the stack
   means half the block the task really runs on. The host's overhead is mostly a
   fixed depth of stand-in and library frames, so it weighs most on the smallest
   stacks: the 512-byte terminator's deepest path takes about 1.8 KiB of host
   stack (4.4 KiB with the sanitizer), the factors below keep it near a quarter
   of its block. A task that overruns its block stops the core with its number. */
#if defined(__STDC_HOSTED__) && __STDC_HOSTED__ == 0
#define RTXC_STACK_HOST_FACTOR 1u /* the bare-metal image */
#elif defined(__SANITIZE_ADDRESS__)
#define RTXC_STACK_HOST_FACTOR 32u
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RTXC_STACK_HOST_FACTOR 32u
#endif
#endif
#ifndef RTXC_STACK_HOST_FACTOR
#define RTXC_STACK_HOST_FACTOR 16u
#endif
#define RTXC_STACK_BLOCK(size) ((size)*RTXC_STACK_HOST_FACTOR)

TASK KS_alloc_task(void);
KSRC KS_deftask(TASK task, PRIORITY priority, char *stack, size_t stacksize, void (*entry)(void));
KSRC KS_deftask_arg(TASK task, void *arg);
void *KS_inqtask_arg(TASK task);
KSRC KS_deffpu(TASK task, int on);
KSRC KS_execute(TASK task);
KSRC KS_suspend(TASK task);
KSRC KS_resume(TASK task);
/* Ends the task and frees its number; a task that returns from its entry ends too. */
KSRC KS_terminate(TASK task);
TASK KS_inqtask(void);
PRIORITY KS_inqpriority(TASK task);
KSRC KS_defpriority(TASK task, PRIORITY priority);
/* Lets the other ready tasks of the caller's priority run first. */
void KS_yield(void);
KSRC KS_delay(TASK task, TICKS ticks);

/* ---- time and timers ---- */
/* Ticks since the kernel was created. */
TICKS KS_inqtime(void);
CLKBLK *KS_alloc_timer(void);
KSRC KS_free_timer(CLKBLK *timer);
/* Signals sema after initial ticks, then every cyclic ticks (0 = one shot). */
KSRC KS_start_timer(CLKBLK *timer, TICKS initial, TICKS cyclic, SEMA sema);
KSRC KS_restart_timer(CLKBLK *timer, TICKS initial, TICKS cyclic);
KSRC KS_stop_timer(CLKBLK *timer);
/* Ticks remaining before the timer expires; 0 when stopped. */
TICKS KS_inqtimer(CLKBLK *timer);
/* Milliseconds to ticks, rounded up. */
TICKS rtxc_timer_convert_ms_to_ticks(unsigned long ms);

/* ---- interrupt level ---- */
/* Announces the kernel tick: brings the kernel's time up to the clock and
   expires every timeout and timer that is due. */
void KS_ISRtick(void);
/* End of an interrupt handler: signals sema (0 = none) and gives the frame to
   resume. On the simulated board the switch itself happens when the handler
   returns to the board, so the frame passed in comes back. */
void *KS_ISRexit(void *frame, SEMA sema);
/* Non-zero while an interrupt handler runs. */
int rtxc_in_isr(void);

#if defined(LUMO_TARGET) && LUMO_TARGET
/* What the firmware's exception vectors reach of the kernel on the target: the
   kernel trap (SVC #0x10) takes the saved frame and gives the frame of the task
   to run; the interrupt nesting count goes up on entry and down on exit. */
void *RTXCHandler(void *frame);
extern uint32_t isrcnt;
#endif

/* ---- task table bookkeeping ---- */
void *rtxc_task_tcb(TASK task);
uint32_t rtxc_task_state(TASK task);
/* High-water mark of the task's defined stack in the task's own terms: the
   bytes of its block ever written, divided by RTXC_STACK_HOST_FACTOR and
   rounded up (at most the stack size); 0 for a task without a defined stack. */
size_t rtxc_task_stack_watermark(TASK task);

#ifdef __cplusplus
}
#endif

#endif /* RTXCAPI_H */
