// libplinthc: queues, groups, semaphores, a controllable clock, categorised
// logs and system notification state.
//
// Clock: every deadline is a pc_time_t in nanoseconds on the process clock,
//   the stand-ins' one clock (Virtclock/Clock.h).
//   pc_time(PC_TIME_NOW, delta) gives now + delta; PC_TIME_FOREVER never
//   passes. By default the clock is the host's monotonic clock. A test or tool
//   calls pc_clock_use_virtual() once (before starting any work) to switch to
//   virtual time: time then moves only when every thread known to the clock
//   (the thread that switched, and the queue workers) is blocked in a
//   libplinthc wait; it jumps to the earliest pending deadline (a timer or a
//   wait's limit). So a 30 s time-out takes no wall time. pc_clock_advance()
//   moves virtual time by hand.
// Queues: pc_queue_create(label, serial/concurrent), pc_get_global_queue(qos),
//   pc_get_main_queue(); pc_async(q, block), pc_sync(q, block),
//   pc_after(deadline, q, block). Blocks run on worker threads (the main queue
//   is drained only by pc_main_drain() on the thread that calls it).
// Semaphores: pc_semaphore_create(n), pc_semaphore_signal(s),
//   pc_semaphore_wait(s, deadline) -> 0, or non-zero when the deadline passed.
// Groups: pc_group_create(), pc_group_enter/leave, pc_group_async(g, q, block),
//   pc_group_wait(g, deadline) -> 0 or non-zero on time-out,
//   pc_group_notify(g, q, block).
// Once: pc_once(&flag, block) runs the block once per flag.
// Sleep: pc_sleep_until(deadline) waits on the clock.
// Logs: pc_log_create(subsystem, category) gives a handle; pc_log_write(h,
//   level, text) records a line (levels default, info, debug, error, fault).
//   Records are kept in memory (pc_log_records(), pc_log_clear()) and echoed
//   to stderr when the environment variable PC_LOG_STDERR is set.
// Notifications: notify_register_check(name, &token), notify_get_state(token,
//   &state); the state of each name is set by notify_set_state_for_name().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using pc_time_t = int64_t;
using pc_block_t = std::function<void()>;

constexpr pc_time_t PC_TIME_NOW = 0;
constexpr pc_time_t PC_TIME_FOREVER = INT64_MAX;
constexpr int64_t PC_NSEC_PER_SEC = 1000000000LL;
constexpr int64_t PC_NSEC_PER_MSEC = 1000000LL;

// ---- clock ----
pc_time_t pc_time(pc_time_t when, int64_t delta_ns);
pc_time_t pc_clock_now();
void pc_clock_use_virtual();
bool pc_clock_is_virtual();
void pc_clock_advance(int64_t delta_ns);
void pc_sleep_until(pc_time_t deadline);

// ---- queues ----
struct pc_queue;
using pc_queue_t = pc_queue*;
enum pc_queue_attr { PC_QUEUE_SERIAL = 0, PC_QUEUE_CONCURRENT = 1 };
enum pc_qos { PC_QOS_BACKGROUND = -2, PC_QOS_UTILITY = -1, PC_QOS_DEFAULT = 0, PC_QOS_USER_INITIATED = 2 };

pc_queue_t pc_queue_create(const char* label, pc_queue_attr attr);
pc_queue_t pc_get_global_queue(long qos, unsigned long flags);
pc_queue_t pc_get_main_queue();
const char* pc_queue_get_label(pc_queue_t q);
void pc_async(pc_queue_t q, pc_block_t block);
void pc_sync(pc_queue_t q, pc_block_t block);
void pc_after(pc_time_t deadline, pc_queue_t q, pc_block_t block);
// Runs the blocks queued on the main queue on the calling thread until none remain.
void pc_main_drain();

// ---- semaphores ----
struct pc_semaphore;
using pc_semaphore_t = std::shared_ptr<pc_semaphore>;
pc_semaphore_t pc_semaphore_create(long value);
long pc_semaphore_signal(const pc_semaphore_t& s);
long pc_semaphore_wait(const pc_semaphore_t& s, pc_time_t deadline);

// ---- groups ----
struct pc_group;
using pc_group_t = std::shared_ptr<pc_group>;
pc_group_t pc_group_create();
void pc_group_enter(const pc_group_t& g);
void pc_group_leave(const pc_group_t& g);
void pc_group_async(const pc_group_t& g, pc_queue_t q, pc_block_t block);
long pc_group_wait(const pc_group_t& g, pc_time_t deadline);
void pc_group_notify(const pc_group_t& g, pc_queue_t q, pc_block_t block);

// ---- once ----
struct pc_once_t {
  int state = 0;
};
void pc_once(pc_once_t* flag, const pc_block_t& block);

// ---- logs ----
enum pc_log_level { PC_LOG_DEFAULT = 0, PC_LOG_INFO = 1, PC_LOG_DEBUG = 2, PC_LOG_ERROR = 16, PC_LOG_FAULT = 17 };
struct pc_log;
using pc_log_t = pc_log*;
struct pc_log_record {
  std::string subsystem;
  std::string category;
  pc_log_level level;
  std::string text;
};
pc_log_t pc_log_create(const char* subsystem, const char* category);
const char* pc_log_category(pc_log_t h);
void pc_log_write(pc_log_t h, pc_log_level level, const std::string& text);
std::vector<pc_log_record> pc_log_records();
void pc_log_clear();
const char* pc_log_level_name(pc_log_level level);

// ---- notifications ----
constexpr uint32_t NOTIFY_STATUS_OK = 0;
constexpr uint32_t NOTIFY_STATUS_INVALID_NAME = 1;
constexpr uint32_t NOTIFY_STATUS_INVALID_TOKEN = 2;
constexpr uint32_t NOTIFY_STATUS_FAILED = 1000000;
uint32_t notify_register_check(const char* name, int* out_token);
uint32_t notify_get_state(int token, uint64_t* state);
// Stand-in control: the state a name reports; `fail_register`/`fail_read` make
// the calls answer NOTIFY_STATUS_FAILED.
void notify_set_state_for_name(const std::string& name, uint64_t state);
void notify_set_failure_for_name(const std::string& name, bool fail_register, bool fail_read);
