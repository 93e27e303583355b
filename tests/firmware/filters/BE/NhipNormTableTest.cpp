// The NORM request table as pure functions on a table: the requests it
// refuses, the entries it hands out, and every state change, in particular
// that a request the engine filter dropped is never answered with maps and
// that no entry is lost.
#include <gtest/gtest.h>

#include <vector>

#include "filters/BE/NhipNormTable.h"

namespace {

using namespace nhipnorm;

sNhipFrame Frame() { return {640, 480, 640, 0, 0x10000000}; }
sNhipBatch Batch(u32 count) {
  sNhipBatch b{};
  b.patchSize = 24, b.flags = 1, b.count = count, b.rois = 0x2000;
  return b;
}

TEST(NhipNormTable, RequestsItRefuses) {
  struct Case {
    char const* name;
    sNhipFrame frame;
    u32 regions;
    int expected;
  };
  Case const kCases[] = {
      {"good", Frame(), 20, 0},
      {"address 0", {640, 480, 640, 0, 0}, 1, -2},
      {"address not a multiple of 16", {640, 480, 640, 0, 0x10000008}, 1, -2},
      {"stride 10240", {640, 480, 10240, 0, 0x10000000}, 1, 0},
      {"stride above 10240", {640, 480, 10256, 0, 0x10000000}, 1, -2},
      {"stride not a multiple of 16", {640, 480, 648, 0, 0x10000000}, 1, -2},
      {"width above the stride", {656, 480, 640, 0, 0x10000000}, 1, -2},
      {"no region", Frame(), 0, -2},
      {"21 regions", Frame(), 21, -2},
      {"256 regions", Frame(), 256, -2},
  };
  for (Case const& c : kCases) {
    sNhipBatch const b = Batch(c.regions);
    EXPECT_EQ(CheckRequest(&c.frame, &b), c.expected) << c.name;
  }
  sNhipFrame const f = Frame();
  sNhipBatch const b = Batch(1);
  EXPECT_EQ(CheckRequest(nullptr, &b), -2);
  EXPECT_EQ(CheckRequest(&f, nullptr), -2);
  sNhipBatch noRegions = Batch(1);
  noRegions.rois = 0;
  EXPECT_EQ(CheckRequest(&f, &noRegions), -2);
}

// 72 entries, their result areas apart and aligned; the 73rd outstanding
// request finds none, and one freed is found again.
TEST(NhipNormTable, SeventyTwoEntriesThenNone) {
  std::vector<_NHIP_NORM_REQ> t(kEntries);
  Init(t.data(), kEntries, 0x1000010);
  EXPECT_EQ(t[0].result, 0x1000040u);
  EXPECT_EQ(t[71].result - t[70].result, u64(kResultBytes));
  EXPECT_EQ(t[5].owner, kNoOwner);
  for (u32 i = 0; i < kEntries; ++i) {
    int const k = FindFree(t.data(), kEntries);
    ASSERT_EQ(k, int(i));
    Claim(&t[k], i % 4, Frame());
  }
  EXPECT_EQ(FindFree(t.data(), kEntries), -1);
  EXPECT_EQ(t[9].frameAddress, 0x10000000u);
  EXPECT_EQ(t[9].owner, 1u);
  Complete(&t[30]);
  Free(&t[30]);
  EXPECT_EQ(FindFree(t.data(), kEntries), 30);
}

// Every event in every state, for the owner 1: what the entry becomes, and
// whether a reader of its result gets maps (0), waits (1) or fails (-1).
TEST(NhipNormTable, StateChanges) {
  enum Event { kFreeIt, kStepEnd, kOtherStepEnd, kNormDone, kDropIt, kOwnerStops, kOtherStops };
  struct Case {
    u32 from;
    Event event;
    u32 to;
  };
  Case const kCases[] = {
      {kSubmitted, kFreeIt, kGivenUp},   {kDone, kFreeIt, kFree},          {kDropped, kFreeIt, kFree},
      {kGivenUp, kFreeIt, kGivenUp},     {kSubmitted, kStepEnd, kGivenUp}, {kDone, kStepEnd, kFree},
      {kDropped, kStepEnd, kFree},       {kGivenUp, kStepEnd, kGivenUp},   {kSubmitted, kOtherStepEnd, kSubmitted},
      {kDone, kOtherStepEnd, kDone},     {kSubmitted, kNormDone, kDone},   {kGivenUp, kNormDone, kFree},
      {kFree, kNormDone, kFree},         {kSubmitted, kDropIt, kDropped},  {kGivenUp, kDropIt, kFree},
      {kSubmitted, kOwnerStops, kGivenUp}, {kDone, kOwnerStops, kFree},    {kDropped, kOwnerStops, kFree},
      {kGivenUp, kOwnerStops, kGivenUp}, {kDone, kOtherStops, kDone},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << "state " << c.from << ", event " << c.event);
    std::vector<_NHIP_NORM_REQ> t(2);
    Init(t.data(), 2, 0);
    t[1].owner = 1, t[1].state = c.from;
    switch (c.event) {
      case kFreeIt: Free(&t[1]); break;
      case kStepEnd: EndOfStep(t.data(), 2, 1); break;
      case kOtherStepEnd: EndOfStep(t.data(), 2, 0); break;
      case kNormDone: Complete(&t[1]); break;
      case kDropIt: Drop(&t[1]); break;
      case kOwnerStops: ReleaseOwner(t.data(), 2, 1); break;
      case kOtherStops: ReleaseOwner(t.data(), 2, 3); break;
    }
    EXPECT_EQ(t[1].state, c.to);
    EXPECT_EQ(t[0].state, u32(kFree));
  }
  struct Reading {
    u32 state;
    int result;
  } const kReadings[] = {{kDone, 0}, {kSubmitted, 1}, {kDropped, -1}, {kGivenUp, -1}, {kFree, -1}};
  for (Reading const& r : kReadings) {
    _NHIP_NORM_REQ e{};
    e.state = r.state;
    EXPECT_EQ(ResultState(&e), r.result) << "state " << r.state;
  }
}

// A dropped request: the reader fails instead of getting maps NORM never
// wrote, and freeing it (or the step's end) gives the entry back.
TEST(NhipNormTable, DroppedRequestFailsAndIsNotLost) {
  std::vector<_NHIP_NORM_REQ> t(kEntries);
  Init(t.data(), kEntries, 0);
  int const k = FindFree(t.data(), kEntries);
  Claim(&t[k], 2, Frame());
  EXPECT_EQ(ResultState(&t[k]), 1);
  Drop(&t[k]);
  EXPECT_EQ(ResultState(&t[k]), -1);
  EXPECT_EQ(FindFree(t.data(), kEntries), 1);  // not handed out while the kit may still read it
  Free(&t[k]);
  EXPECT_EQ(FindFree(t.data(), kEntries), 0);
}

}  // namespace
