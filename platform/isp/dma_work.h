// Model work that reads or writes the board's memory off the board's
// thread: a sensor interface's frame, a job's reads of its input and writes
// of its outputs, a statistics block's read of a job's raw frame.
//
// Each piece names the host memory it reads and writes. It runs after every
// piece started before it whose memory overlaps its own where either
// writes, so the bytes are those of running each piece, in the order they
// were started, at its start: the same whatever the threads and their
// timing. The board's thread waits for a piece where virtual time needs its
// result (a job's completion, a DMA's done); what the firmware or the host
// read of that memory before then is undefined, as it is on the hardware
// while a DMA runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "background.h"

namespace isp {

class DmaWork {
 public:
  struct Range {
    uint8_t const* at;
    uint64_t bytes;
    bool write;
  };
  // Starts `work` on a background thread, or holds it until Wait while
  // there are none; called on the board's thread. Work begun `ahead` of its
  // need (world::Pending) gives way to the rest until it is waited for.
  static std::shared_ptr<DmaWork> Start(std::vector<Range> ranges, std::function<void()> work, bool ahead = false);
  // Returns once the work (and all it waited for) has run.
  void Wait();
  // Waits for every piece started (a reset, a board torn down).
  static void WaitAll();
  // Starts a piece whose result virtual time has already reached (a job's
  // pictures for the host, written after the job's completion was raised),
  // so that the writes overlap the board's next work. The host waits for it
  // where it reads a picture (WaitLate): the firmware never reads those
  // bytes, and any other model's piece on them is ordered after it. At most
  // kLateHeld run at once (each holds its picture): the oldest is waited
  // for first. With one worker the piece runs at once.
  static constexpr size_t kLateHeld = 2;
  // The memory whose readers wait for late pieces (the buffers the host
  // lends for pictures: the host reads them through hostdrv::PictureBytes,
  // the other models through Isp::Memory): only writes that lie wholly in
  // one may be late. A window's removal waits for the writes into it.
  static void AddLateWindow(uint8_t const* at, uint64_t bytes);
  static void RemoveLateWindow(uint8_t const* at);
  static bool InLateWindow(uint8_t const* at, uint64_t bytes);
  // Waits for the late pieces that write any of [at, at + bytes).
  static void WaitLateOver(uint8_t const* at, uint64_t bytes);
  static std::shared_ptr<DmaWork> StartLate(std::vector<Range> ranges, std::function<void()> work);
  // Waits for every piece StartLate began (at once when there is none):
  // where the host reads a picture, and whenever the board's run returns.
  static void WaitLate();

  struct State;
  explicit DmaWork(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

}  // namespace isp
