// The kit's NORM callbacks over started detectors: which detector takes a
// frame, the request buffer it sends to the engine filter, the results a
// request gets as the engine filter completes or drops it, the 73rd request
// and the requests of a stopped detector.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"

namespace {

using FDNormRequest = fwtest::BoardTest;
constexpr u64 kMaps = 0x10000000;  // the step's first map; its fourth at +0x40000

// Filled inside the task and checked after it. Results start at 99, which none of the checks
// expects, so a step that never ran fails its check instead of passing by accident.
struct Seen {
  int inside = 99, outside = 99, idle = 99, badStride = 99, noHandle = 99;
  u32 channel = 0, entry = 0, regions = 0, roiX = 0, frameWidth = 0;
  u64 entryAddress = 0, handle = 0;
  int doneResult = 99, mapsMatch = 0, droppedResult = 99, freeDropped = 99, nullResult = 99, strangerResult = 99;
  int nullFree = 99, accepted = 0, seventyThird = 99, afterStopFree = 99, afterCompleteFree = 99;
};

TEST_F(FDNormRequest, CallbacksServeTheDetectorOfTheFrame) {
  // Static because the lambda captures nothing and can reach only objects with static storage.
  static Seen s;
  ASSERT_TRUE(RunInTask(
      [] {
        // Sink, pipe and pool are declared before the detectors bound to them, so they are
        // destroyed after them.
        CObject sink("SINK", nullptr);
        CPipe norm("FDProcNorm", nullptr, 80);
        norm.AttachFilter(&sink);
        // One buffer holds the whole request: the last field read below is 8 bytes at offset 544,
        // which ends at 552.
        unsigned long size[1] = {552};
        CBufferPoolStatic pool("NORMREQ", nullptr, 80, 1, size, nullptr, nullptr);
        CBEFDProcessorVuno d0("FDProcVuno00", nullptr, 123, 0, 10);
        CBEFDProcessorVuno d1("FDProcVuno01", nullptr, 123, 1, 10);
        // Both detectors are started and bound alike, so only the step input set below can tell
        // them apart.
        for (CBEFDProcessorVuno* d : {&d0, &d1}) {
          d->BindOutput(2, &norm);
          d->BindBufferPool(2, &pool);
          d->Start();
        }
        sNhfdInput in{};
        in.size = sizeof in;
        for (u32 i = 0; i < 7; ++i) in.maps[i] = kMaps + 0x10000 * i;
        d1.DetectionInputSet(&in, 320, 240);  // d1 is inside a detection step

        sNhipRoi rois[3] = {};
        // Only the second region gets a nonzero x, so reading 77 back shows that regions after the
        // first are carried over too.
        rois[1].x = 77;
        sNhipBatch batch{};
        batch.patchSize = 24, batch.flags = 1, batch.count = 3, batch.rois = u64(uintptr_t(rois));
        // The frame starts 16 rows of 320 bytes, or 5120 bytes, into maps[3].
        sNhipFrame frame = {320, 240, 320, 0, kMaps + 0x30000 + 320 * 16};
        void* h = nullptr;
        s.inside = NhipNormSubmitRequest(&frame, &batch, &h);
        s.handle = u64(uintptr_t(h));
        lumoMsg m;
        // If no message was sent, the fields stay 0 and the channel check, which expects 1, fails.
        if (norm.Pend(&m, 0) == 0) {
          CBuffer* b = reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0];
          u8 const* p = static_cast<u8 const*>(b->address[0]);
          memcpy(&s.channel, p, 4);
          memcpy(&s.entry, p + 4, 4);
          memcpy(&s.frameWidth, p + 8, 4);
          memcpy(&s.regions, p + 32 + 8, 4);
          // Regions start at offset 64 and are 24 bytes apart, so this is x of rois[1].
          memcpy(&s.roiX, p + 64 + 24 + 8, 4);
          memcpy(&s.entryAddress, p + 544, 8);
          b->Release();
        }
        sNhipFrame outside = frame;
        // 320 * 240 = 76800 bytes, a full map of that size beyond the start of maps[3].
        outside.address = kMaps + 0x30000 + 320 * 240;  // past PRE output 2
        void* h2 = nullptr;
        s.outside = NhipNormSubmitRequest(&outside, &batch, &h2);
        // With d1's input cleared, the frame accepted above belongs to no detector's step and is
        // refused with -2.
        d1.DetectionInputSet(nullptr, 0, 0);
        s.idle = NhipNormSubmitRequest(&frame, &batch, &h2);
        // Puts the step back, so that the next two refusals come from the stride and the null
        // handle pointer and not from an idle detector.
        d1.DetectionInputSet(&in, 320, 240);
        sNhipFrame badStride = frame;
        badStride.stride = 328;
        s.badStride = NhipNormSubmitRequest(&badStride, &batch, &h2);
        s.noHandle = NhipNormSubmitRequest(&frame, &batch, nullptr);

        // The engine filter completes the first request, drops a second.
        _NHIP_NORM_REQ* e = CBEFDProcessorVuno::EntryOf(h);
        // Nothing else reads the pipe, so the test plays the engine filter and finishes the entry
        // itself.
        nhipnorm::Complete(e);
        u64 const* maps = nullptr;
        s.doneResult = NhipNormGetResult(h, &maps);
        // The caller gets a pointer into the entry, not a copy, so it is compared before the
        // request is freed.
        s.mapsMatch = maps == e->maps;
        void* h3 = nullptr;
        NhipNormSubmitRequest(&frame, &batch, &h3);
        while (norm.Pend(&m, 0) == 0) reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0]->Release();
        nhipnorm::Drop(CBEFDProcessorVuno::EntryOf(h3));
        s.droppedResult = NhipNormGetResult(h3, &maps);
        // A dropped request still holds its entry until the caller frees it, and that free
        // succeeds.
        s.freeDropped = NhipNormFreeRequest(h3);
        s.nullResult = NhipNormGetResult(nullptr, &maps);
        // A valid address that is not a request handle gives -2, unlike the -1 of a dropped
        // request.
        s.strangerResult = NhipNormGetResult(rois, &maps);
        s.nullFree = NhipNormFreeRequest(nullptr);
        // Frees the first request; otherwise its entry would still be taken and fewer than 72
        // submits would succeed below.
        NhipNormFreeRequest(h);

        // 72 outstanding requests, then none.
        std::vector<void*> all;
        for (u32 i = 0; i < 72; ++i) {
          void* r = nullptr;
          if (NhipNormSubmitRequest(&frame, &batch, &r) == 0) ++s.accepted, all.push_back(r);
        }
        void* r73 = nullptr;
        // Pipe and pool were both made with 80, more than 72, so it is the request entries that
        // run out here, giving -8.
        s.seventyThird = NhipNormSubmitRequest(&frame, &batch, &r73);
        while (norm.Pend(&m, 0) == 0) reinterpret_cast<lumoMsgBuffRef*>(&m)->buffers[0]->Release();
        // The detector stops with them in NORM: no entry is handed out
        // until the engine filter completes them.
        d1.Stop();
        // FindFree gives -1 when no entry is free and otherwise an index, so 0 after the
        // completions means the first entry is available again, without any call to
        // NhipNormFreeRequest.
        s.afterStopFree = nhipnorm::FindFree(CBEFDProcessorVuno::reqEntry, nhipnorm::kEntries);
        for (void* r : all) nhipnorm::Complete(CBEFDProcessorVuno::EntryOf(r));
        s.afterCompleteFree = nhipnorm::FindFree(CBEFDProcessorVuno::reqEntry, nhipnorm::kEntries);
        d0.Stop();
      },
      {}, 10 * board::kSecond));
  EXPECT_EQ(s.inside, 0);
  EXPECT_EQ(s.channel, 1u);
  EXPECT_EQ(s.entry, 0u);
  EXPECT_EQ(s.frameWidth, 320u);
  EXPECT_EQ(s.regions, 3u);
  EXPECT_EQ(s.roiX, 77u);
  // The engine filter finds the entry through this address, which has to equal the handle the
  // caller received.
  EXPECT_EQ(s.entryAddress, s.handle);
  EXPECT_EQ(s.outside, -2);
  EXPECT_EQ(s.idle, -2);
  EXPECT_EQ(s.badStride, -2);
  EXPECT_EQ(s.noHandle, -2);
  EXPECT_EQ(s.doneResult, 0);
  EXPECT_TRUE(s.mapsMatch);
  EXPECT_EQ(s.droppedResult, -1);  // not the maps NORM never wrote
  EXPECT_EQ(s.freeDropped, 0);
  EXPECT_EQ(s.nullResult, -2);
  EXPECT_EQ(s.strangerResult, -2);
  EXPECT_EQ(s.nullFree, -2);
  EXPECT_EQ(s.accepted, 72);
  EXPECT_EQ(s.seventyThird, -8);
  EXPECT_TRUE(Has("No NORM resource!"));
  EXPECT_EQ(s.afterStopFree, -1);
  EXPECT_EQ(s.afterCompleteFree, 0);
}

}  // namespace
