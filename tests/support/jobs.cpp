#include "fwtest/jobs.h"

#include <rtxcapi.h>

#include <deque>

#include "lumo/rtxc/CTaskPool.h"

namespace fwtest {
namespace {

std::deque<std::function<void()>> gJobs;
size_t gJobsDone;

void JobTask() {
  for (;;) {
    while (!gJobs.empty()) {
      auto job = std::move(gJobs.front());
      gJobs.pop_front();
      job();
      ++gJobsDone;
    }
    KS_delay(0, 1);
  }
}

}  // namespace

void SpawnJobTask(uint32_t stack) {
  gJobs.clear();
  gJobsDone = 0;
  CTaskPool::instance->Spawn("TESTJOBS", 50, stack, &JobTask, nullptr, false);
}

bool RunJob(Board& board, std::function<void()> job, board::Time limit) {
  gJobs.push_back(std::move(job));
  size_t want = gJobsDone + gJobs.size();
  return board.RunUntil([want] { return gJobsDone >= want; }, limit);
}

}  // namespace fwtest
