// What the controller's frame set-up tests share: a buffer over a test's own
// bytes, a frame's entry as the flow posts it, and a rig built and released
// around a body inside the board's task.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "filters/Flow/CFlowBase.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CBuffer.h"
#include "lumo/CMsgQueue.h"

namespace setupbench {

// Makes b a one-plane buffer over the bytes; they stay the caller's.
inline void AttachBytes(CBuffer* b, std::vector<u8>& bytes) {
  void* addr[1] = {bytes.data()};
  unsigned long size[1] = {bytes.size()}, stride[1] = {0};
  b->Assign(0, 1, addr, size, stride);
}

// A frame's entry of `count` buffers: the metadata in buffer 1, the host
// record in buffer 2, the frame's extra info in the entry's extra bytes.
inline sEntry FrameEntry(u32 count, CBuffer* meta, CBuffer* host, sFrameExtraInfo const& x) {
  sEntry e{};
  e.type = CLIST_MSG_BUFFREF;
  e.buffRef.count = count;
  e.buffRef.buffers[1] = meta;
  e.buffRef.buffers[2] = host;
  e.buffRef.extraSize = sizeof x;
  std::memcpy(e.buffRef.extra, &x, sizeof x);
  return e;
}

// Runs body on a Rig built (Build) inside the board's task with the log
// captured, and releases the rig (Release) after it.
template <class Rig>
void OnBoard(fwtest::BoardTest* t, std::function<void(Rig&)> body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        fwtest::CaptureLogger();
        Rig r;
        r.Build();
        body(r);
        r.Release();
      },
      {}, 20 * board::kSecond));
}

}  // namespace setupbench
