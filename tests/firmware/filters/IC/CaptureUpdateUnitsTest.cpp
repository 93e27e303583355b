// The capture object's frame-timed updates with recording neighbours: the
// update multi-queue, the split of exposure results over the sensor's
// delays, the trigger and its retries, exposure limits and gain
// distribution, black level, the binned defect table and the frame windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CaptureStandIn.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "common/Unaligned.h"
#include "common/misc/IspTimeBase.h"
#include "filters/AlgoControl/AlgoControlImageSize.h"
#include "bases/CAutoFocusDevice.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/rtxc/CEnvironment.h"
#include <board/board.h>
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CBuffer.h"
#include "fwtest/framework.h"

namespace {

using namespace ictest;

// The shared run, with the log emptied first.
void OnBoard(std::function<void()> body) {
  fwtest::LogText().clear();
  ictest::OnBoard(std::move(body));
}

bool Logged(char const* text) { return fwtest::LogText().find(text) != std::string::npos; }

// ---- the multi-queue ----

// Groups whose exposure units carry 100 + position, queued in order.
void QueueGroups(CImageCaptureAEMultiQ& q, int n) {
  for (int i = 0; i < n; ++i) {
    sUpdateGroup g;
    ASSERT_EQ(q.UpdateFetchFromPool(g, false), 1);
    g[kUpdateUnitExposure]->kind = kUpdateUnitExposure;
    g[kUpdateUnitExposure]->Set<u32>(kUnitExposure, u32(100 + i));
    ASSERT_EQ(q.UpdatePut(g), 1);
  }
}

TEST(CaptureUpdateQueue, InsertRewritesOneQueuedGroupAndKeepsTheOrder) {
  OnBoard([] {
    CImageCaptureAEMultiQ q(kUpdateUnitKinds, 64);
    QueueGroups(q, 3);
    u32 gain[2] = {512 | 0u << 16, 7};
    u8 atStart = 1;
    EXPECT_EQ(q.UpdateUnitInsert(gain, nullptr, &atStart, 0, kUpdateUnitGain), 1);
    // A frame not queued yet is refused and nothing moves.
    EXPECT_EQ(q.UpdateUnitInsert(gain, nullptr, &atStart, 3, kUpdateUnitGain), 0);
    EXPECT_EQ(q.UpdateUnitInsert(gain, nullptr, &atStart, -1, kUpdateUnitGain), 0);
    EXPECT_EQ(q.UpdateQueueSize(), 3u);
    for (int i = 0; i < 3; ++i) {
      sUpdateGroup g;
      ASSERT_EQ(q.UpdateGet(g), 1);
      EXPECT_EQ(g[kUpdateUnitExposure]->Get<u32>(kUnitExposure), u32(100 + i));
      bool first = i == 0;
      EXPECT_EQ(g[kUpdateUnitGain]->kind, first ? u32(kUpdateUnitGain) : u32(kUpdateUnitEmpty));
      EXPECT_EQ(g[kUpdateUnitMarker]->kind, first ? u32(kUpdateUnitMarker) : u32(kUpdateUnitEmpty));
      if (first) {
        EXPECT_EQ(g[kUpdateUnitGain]->Get<u16>(kUnitAnalogGain), 512);
        EXPECT_EQ(g[kUpdateUnitGain]->Get<u32>(kUnitSifrSkipRatio), 7u);
        EXPECT_EQ(g[kUpdateUnitMarker]->Get<u8>(kUnitMarkerAtFrameStart), 1);
      }
      q.UpdateReturn(g);
    }
    sUpdateGroup g;
    EXPECT_EQ(q.UpdateGet(g), 0);
    EXPECT_EQ(q.UpdatePeek(g), 0);
    EXPECT_EQ(q.PoolFree(), 576u);
  });
}

TEST(CaptureUpdateQueue, OverwritingASettingIsLoggedButFramesAndMetadataAreNot) {
  struct Case {
    eUpdateUnitID kind;
    bool logged;
  } const cases[] = {{kUpdateUnitExposure, true},
                     {kUpdateUnitGain, true},
                     {kUpdateUnitFrameLength, false},
                     {kUpdateUnitFrameMeta, false}};
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      CImageCaptureAEMultiQ q(kUpdateUnitKinds, 64);
      sUpdateGroup g;
      ASSERT_EQ(q.UpdateFetchFromPool(g, false), 1);
      ASSERT_EQ(q.UpdatePut(g), 1);
      u32 v[2] = {1, 2};
      ASSERT_EQ(q.UpdateUnitInsert(v, v, v, 0, k->kind), 1);  // into an empty unit: silent
      bool before = Logged("Overwrite settings in Q type");
      ASSERT_EQ(q.UpdateUnitInsert(v, v, v, 0, k->kind), 1);
      EXPECT_FALSE(before);
      EXPECT_EQ(Logged("Overwrite settings in Q type"), k->logged) << k->kind;
    });
  }
}

TEST(CaptureUpdateQueue, AFullQueueRefusesANewGroupWhole) {
  OnBoard([] {
    CImageCaptureAEMultiQ q(kUpdateUnitKinds, 4);
    QueueGroups(q, 4);
    sUpdateGroup g;
    EXPECT_EQ(q.UpdateFetchFromPool(g, true), 0);  // the pool is as deep as the rings
    EXPECT_EQ(g[0], nullptr);
    EXPECT_EQ(q.UpdateQueueSize(), 4u);
    q.UpdateFlush();
    EXPECT_EQ(q.UpdateQueueSize(), 0u);
    EXPECT_EQ(q.PoolFree(), 36u);
  });
}

// ---- split and trigger against a recording sensor ----

// Records every frame-timed write with the boundary it was made on.
class DelaySensor : public StubSensor {
 public:
  u32 e = 1, g = 0, h = 0;
  u32 boundary = 0;
  int IsHDRConfiguration(u32) override { return h != 0; }
  u32 HDRUpdateDelayGet() override { return h; }
  int UpdateHdrRatio(u16 v) override {
    writes.push_back({'r', v, boundary});
    return 0;
  }
  int failExposure = 0;  // the next n exposure writes fail
  struct Write {
    char what;  // 'e' exposure, 'l' exposure with frame length, 'g' analog gain, 'd' digital gain
    u32 value, boundary;
  };
  std::vector<Write> writes;
  u32 ExposureUpdateDelayGet() override { return e; }
  u32 GainUpdateDelayGet() override { return g; }
  int ExposureUpdate(u32 clocks) override {
    if (failExposure > 0) {
      --failExposure;
      return 4;
    }
    writes.push_back({'e', clocks, boundary});
    return 0;
  }
  int ExposureWithTotalVUpdate(u32 lines, u32 clocks) override {
    writes.push_back({'l', clocks, boundary});
    frameLength = lines;
    return 0;
  }
  int AnalogGainUpdate(u16 v) override {
    writes.push_back({'g', v, boundary});
    return 0;
  }
  int DigitalGainUpdate(u16 v) override {
    writes.push_back({'d', v, boundary});
    return 0;
  }
  int TotalVSizeSet(u32 lines) override {
    writes.push_back({'l', lines, boundary});
    frameLength = lines;
    return 0;
  }
  int InfoGet(sCImageSensorInfo* info) override {
    *info = {};
    info->maxAnalogGain = 8 * 256;
    return 0;
  }
  u16 gainStep = 0;  // the analog stage's steps (8.8); 0: any gain
  u16 SensorAnalogGainObtained(u16 v) override { return gainStep != 0 ? u16(v / gainStep * gainStep) : v; }
  using StubSensor::AnalogGainUpdate;
  using StubSensor::DigitalGainUpdate;
  using StubSensor::ExposureUpdate;
  using StubSensor::ExposureWithTotalVUpdate;
  using StubSensor::TotalVSizeSet;
  // The boundary of the first write of `what` (with `value`, when given).
  int At(char what, u32 value = 0) const {
    for (auto const& w : writes)
      if (w.what == what && (value == 0 || w.value == value)) return int(w.boundary);
    return -1;
  }
  u32 ValueOf(char what) const {
    for (auto const& w : writes)
      if (w.what == what) return w.value;
    return 0;
  }
};

struct UpdRig : Rig {
  DelaySensor ds;
  UpdRig() { cap.SensorSet(&ds); }
  // Streaming, with the start-up's own writes forgotten.
  void Stream() {
    Rig::Stream();
    ds.writes.clear();
  }
  // One frame: its boundary runs the trigger.
  void Boundary() {
    Frame();
    ds.boundary++;
  }
  static sAEMetaData Result(u32 flags, u32 exposure, u16 gain, u16 frame = 1) {
    sAEMetaData r = {};
    r.Set<u32>(kAEFlags, flags);
    r.Set<u32>(kAEExposure, exposure);
    r.Set<u16>(kAEAnalogGain, gain);
    r.Set<u16>(kAEDigitalGain, 256);
    r.Set<u16>(kAEFrameNumber, frame);
    r.Set<u32>(kAEResultKind, kAEResultNoGainAdjust);
    return r;
  }
};

// (delays, groups queued before) -> the boundary of each write, counted from
// the result, and the boundary whose record first carries the new exposure.
TEST(CaptureUpdateSplit, UnitsGoWhereTheSensorsDelaysPutThem) {
  struct Case {
    u32 e, g, h;      // exposure, gain and HDR-ratio delays (h > 0: an HDR mode)
    int queuedAhead;  // boundaries consumed after a first result (its groups left queued)
    int exposureAt, gainAt, metaAt, ratioAt;
  } const cases[] = {
      {2, 1, 0, -1, 0, 1, 2, -1},  // empty queue: exposure first, gain second, metadata third
      {1, 0, 0, -1, 0, 1, 1, -1},  // the IMX229's own delays
      {0, 0, 0, -1, 0, 0, 0, -1},  // everything in one group
      {3, 0, 0, -1, 0, 3, 3, -1},  // gain waits three boundaries for the exposure
      {2, 1, 0, 0, 0, 1, 2, -1},   // two groups still queued: exposure and gain go into them
      {4, 4, 0, -1, 0, 0, 4, -1},  // equal delays: one group
      {6, 0, 0, -1, 0, 4, 4, -1},  // more than five groups: clamped
      {1, 0, 1, -1, 1, 2, 2, 0},   // HDR: the ratio goes out before the exposure
      {2, 1, 2, -1, 2, 3, 4, 0},   // ... by its own delay
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      UpdRig rig;
      rig.ds.e = k->e;
      rig.ds.g = k->g;
      rig.ds.h = k->h;
      rig.Stream();
      if (k->queuedAhead >= 0) {
        sAEMetaData first = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 123000, 300);
        rig.cap.AEUpdateSplitAndEnque(&first, false);
        for (int i = 0; i <= k->queuedAhead; ++i) rig.Boundary();
        rig.ds.writes.clear();
        rig.ds.boundary = 0;
      }
      u32 queuedBefore = rig.cap.ExposureQueue()->UpdateQueueSize();
      sAEMetaData r = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 200000, 512);
      r.Set<u16>(kAEExposureRatio, 1024);
      ASSERT_EQ(rig.cap.AEUpdateSplitAndEnque(&r, false), 0);
      if (k->queuedAhead >= 0) {
        EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), queuedBefore + 1);
      }
      int metaAt = -1;
      for (int b = 0; b < 7; ++b) {
        rig.Boundary();
        if (metaAt < 0 && rig.cap.CurrentRecord()->exposureClocks == 200000) metaAt = b;
      }
      SCOPED_TRACE(testing::Message() << "delays " << k->e << "/" << k->g << " queued " << k->queuedAhead);
      EXPECT_EQ(rig.ds.At('e', 200000), k->exposureAt);
      EXPECT_EQ(rig.ds.At('g', 512), k->gainAt);
      EXPECT_EQ(metaAt, k->metaAt);
      EXPECT_EQ(rig.ds.At('r', 1024), k->ratioAt);
      EXPECT_EQ(+rig.cap.CurrentRecord()->gains[0], 512);
      EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
    });
  }
}

TEST(CaptureUpdateSplit, AGroupWithoutMarkerIsNotAppliedAtTheRisingSync) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 0;
    rig.Stream();
    sAEMetaData r = UpdRig::Result(kAEUpdFrameLength, 0, 0);
    r.Set<u32>(kAETotalVSize, 600);
    rig.cap.AEUpdateSplitAndEnque(&r, false);
    EXPECT_EQ(rig.cap.AEUpdateTrigger(true), 0);
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 1u);
    rig.Boundary();
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
    EXPECT_EQ(rig.cap.FrameRate(), 15000000u * 256u / (600u * 1000u));  // recomputed from the new frame length
  });
}

// A requested total gain beyond the analog stage's limit goes on to the
// digital stage, and beyond the digital limit into the remaining gain.
TEST(CaptureUpdateSplit, TotalGainIsSpreadOverAnalogDigitalAndRemaining) {
  struct Case {
    u32 total;
    u16 maxA, maxD;
    u16 analog, digital, remaining;
    u32 e, g;    // sensor delays
    int gainAt;  // the boundary of the analog and digital writes
  } const cases[] = {
      {3 * 256, 4 * 256, 8 * 256, 3 * 256, 256, 256, 0, 0, 0},
      {8 * 256, 4 * 256, 8 * 256, 4 * 256, 512, 256, 0, 0, 0},
      {16 * 256, 4 * 256, 2 * 256, 4 * 256, 511, 513, 0, 0, 0},
      {1000 * 256, 1 * 256, 2 * 256, 256, 511, 65535, 0, 0, 0},
      {8 * 256, 4 * 256, 8 * 256, 4 * 256, 512, 256, 2, 1, 1},  // the gains keep their own delay
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      UpdRig rig;
      rig.ds.e = k->e;
      rig.ds.g = k->g;
      rig.cap.MaxGainsSet(k->maxA, k->maxD);
      rig.Stream();
      sAEMetaData r = UpdRig::Result(kAEUpdExposure | kAEUpdTotalGainSplit, 100000, 0);
      r.Set<u32>(kAETotalGain, k->total);
      rig.cap.AEUpdateSplitAndEnque(&r, false);
      for (u32 b = 0; b <= std::max(k->e, k->g); ++b) rig.Boundary();
      EXPECT_EQ(rig.ds.At('g'), k->gainAt);
      EXPECT_EQ(rig.ds.At('d'), k->gainAt);
      SCOPED_TRACE(testing::Message() << "total " << k->total);
      EXPECT_EQ(rig.ds.ValueOf('g'), k->analog);
      EXPECT_EQ(+rig.cap.CurrentRecord()->gains[0], k->analog);
      EXPECT_EQ(+rig.cap.CurrentRecord()->gains[2], k->digital);
      EXPECT_EQ(+rig.cap.CurrentRecord()->gains[1], k->remaining);
      int digitalWrites = 0;
      for (auto const& w : rig.ds.writes) digitalWrites += w.what == 'd' && w.value == k->digital;
      EXPECT_EQ(digitalWrites, 1);
    });
  }
}

// A write that fails leaves the group for the next boundary; after four
// retries the group is dropped, and the gain of the same result with it.
TEST(CaptureUpdateSplit, AFailingGroupIsRetriedFourTimesThenDroppedWithItsResult) {
  struct Case {
    int failures;
    bool dropped;
  } const cases[] = {{1, false}, {4, false}, {5, true}, {100, true}};
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      UpdRig rig;
      rig.Stream();
      rig.ds.failExposure = k->failures;
      sAEMetaData r = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 200000, 512);
      rig.cap.AEUpdateSplitAndEnque(&r, false);
      for (int b = 0; b < 10; ++b) rig.Boundary();
      SCOPED_TRACE(testing::Message() << k->failures << " failures");
      EXPECT_EQ(rig.cap.TriggerGroupsDropped(), k->dropped ? 1u : 0u);
      EXPECT_EQ(Logged("dropped after 5 failed frames"), k->dropped);
      EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
      if (k->dropped) {
        EXPECT_EQ(rig.ds.At('e'), -1);
        EXPECT_EQ(rig.ds.At('g'), -1);  // no half of the result
        EXPECT_NE(+rig.cap.CurrentRecord()->exposureClocks, 200000u);
      } else {
        EXPECT_EQ(rig.ds.At('e'), k->failures);
        EXPECT_EQ(rig.ds.At('g'), k->failures + 1);  // still one frame behind the exposure
        EXPECT_EQ(+rig.cap.CurrentRecord()->exposureClocks, 200000u);
      }
      // The queue keeps working once the sensor answers again.
      rig.ds.failExposure = 0;
      rig.ds.writes.clear();
      sAEMetaData next = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 300000, 256);
      rig.cap.AEUpdateSplitAndEnque(&next, false);
      rig.Boundary();
      rig.Boundary();
      EXPECT_EQ(+rig.cap.CurrentRecord()->exposureClocks, 300000u);
    });
  }
}

// The stand-in sensor: 66.6 us lines, 500 lines a frame, 48 active lines,
// latch point 0: the blank is 452 lines.
class MarginSensor : public StubSensor {
 public:
  int allowed = 1;
  int IsUpdateAllowed() override { return allowed; }
};

// (type, time since the frame end, check on, updates allowed) -> the
// microseconds left for a queued write.
TEST(CaptureUpdateSplit, VerticalBlankMarginFromTheFrameEdges) {
  constexpr u32 kNever = 0xFFFFFFFFu;
  struct Case {
    u32 type;
    u32 sinceFallUs;
    bool check, allowed;
    u32 margin;  // 0xFFFFFFFF: no limit
    u32 slack;
  } const cases[] = {
      {1, 0, true, true, u32(66.6 * (452 - 2)), 2},      // at the frame end: the whole blank less the latch lines
      {1, 1000, true, true, u32(66.6 * 450 - 1000), 2},  // a millisecond into the blank
      {1, 4000, true, true, u32(66.6 * 450 - (7200 - 66.6 * 48)), 2},  // beyond the readout time: from the frame start
      {1, 40000, true, true, 0, 0},                                    // past the blank: nothing left
      {4, 0, true, true, u32(66.6 * 450), 2},
      {0, 0, true, true, 0xFFFFFFFFu, 0},  // untimed writes
      {5, 0, true, true, 0xFFFFFFFFu, 0},
      {1, 0, false, true, 0xFFFFFFFFu, 0},      // margin checking off
      {1, 0, true, false, 0, 0},                // the sensor takes no update now
      {1, kNever, true, true, 0xFFFFFFFFu, 0},  // no frame edges from the interrupt path yet
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      Rig rig;
      MarginSensor ms;
      ms.allowed = k->allowed;
      rig.cap.SensorSet(&ms);
      rig.cap.VBlankMarginCheckSet(k->check);
      rig.Stream();
      u64 now = IspTimeCodeGet();
      if (k->sinceFallUs != kNever) {
        rig.cap.VsyncMark(true, now - 6 * (3200 + u64(k->sinceFallUs)));
        rig.cap.VsyncMark(false, now - 6 * u64(k->sinceFallUs));
      }
      u32 m = CImageCaptureVano::GetVBlankMargin(&rig.cap, eDeviceI2CUpdateType(k->type));
      SCOPED_TRACE(testing::Message() << "type " << k->type << " since " << k->sinceFallUs);
      if (k->margin == 0xFFFFFFFFu || k->slack == 0)
        EXPECT_EQ(m, k->margin);
      else
        EXPECT_NEAR(double(m), double(k->margin), double(k->slack) + 1);
    });
  }
}

// ---- exposure control ----

// Exposure results arrive on input 0 and focus results on input 1, in
// buffers that may be shorter than the records.
TEST(CaptureExposureControl, ResultsFromTheInputPipesAreSplitAndQueued) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 1;
    rig.Stream();
    CBufferPoolStatic* pool = Rig::Pool("AE2IC", 2, kAEMetaDataSize);
    CBufferPoolStatic* shortPool = Rig::Pool("AEShort", 1, 16);
    CBuffer* b = pool->Get(0);
    ASSERT_NE(b, nullptr);
    sAEMetaData r = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 150000, 512);
    memcpy(b->address[0], &r, kAEMetaDataSize);
    rig.cap.BufferProcessor(0, 1, &b, 0, nullptr);
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 2u);
    EXPECT_EQ(pool->BufferInPoolGet(), 2);  // released after use
    // Sixteen bytes: the flags and the exposure, no gain; nothing is read
    // past the buffer.
    CBuffer* s = shortPool->Get(0);
    ASSERT_NE(s, nullptr);
    memcpy(s->address[0], &r, 16);
    rig.cap.BufferProcessor(0, 1, &s, 0, nullptr);
    EXPECT_EQ(shortPool->BufferInPoolGet(), 1);
    for (int i = 0; i < 4; ++i) rig.Boundary();
    EXPECT_EQ(+rig.cap.CurrentRecord()->exposureClocks, 150000u);
  });
}

TEST(CaptureExposureControl, BadExposuresAndGainsAreRefusedOrBounded) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 0;
    rig.Stream();
    // Exposure 0: refused, nothing queued.
    sAEMetaData zero = UpdRig::Result(kAEUpdExposure, 0, 256);
    EXPECT_EQ(rig.cap.AeControl(0, &zero, false), 0);
    EXPECT_TRUE(Logged("exposure 0 refused"));
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
    // Longer than the frame: cut to (frame length - margin) lines, the gain
    // takes up the difference.
    sAEMetaData longer = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 1000 * 1000, 256);
    longer.Set<u32>(kAEResultKind, kAEResultRegular);
    longer.Set<u32>(kAETotalVSize, 500);
    rig.cap.AdjustExposure(&longer, true);
    EXPECT_EQ(longer.Get<u32>(kAEExposure), 500u * 1000u);
    EXPECT_EQ(longer.Get<u16>(kAEAnalogGain), 512);
    // A gain above the sensor's table: the analog stage stops at 8x, the
    // rest is digital.
    sAEMetaData high = UpdRig::Result(kAEUpdGain, 0, 32 * 256);
    rig.cap.AdjustAEGains(&high);
    EXPECT_EQ(high.Get<u16>(kAEAnalogGain), 8 * 256);
    EXPECT_EQ(high.Get<u16>(kAEDigitalGain), 4 * 256);
  });
}

TEST(CaptureExposureControl, GainDistributionOverTheStages) {
  struct Case {
    u16 analog, digital, third, minDigital;
    float factor;
    u16 maxA, maxD;
    u16 outA, outD, outT;
  } const cases[] = {
      {2048, 256, 256, 0, 0.0f, 1024, 4096, 1024, 512, 256},    // 8x over a 4x analog limit: 4x and 2x
      {512, 256, 256, 0, 0.0f, 1024, 4096, 512, 256, 256},      // within the limits: unchanged
      {2048, 256, 256, 0, 2.0f, 1024, 4096, 512, 1024, 256},    // the factor lowers the analog limit
      {100, 100, 100, 0, 0.0f, 1024, 4096, 256, 256, 256},      // below 1.0: raised to 1.0
      {1024, 256, 256, 512, 0.0f, 1024, 4096, 512, 512, 256},   // digital raised to its minimum
      {256, 256, 256, 512, 0.0f, 1024, 4096, 256, 256, 256},    // nothing to move into the digital stage
      {1024, 2048, 256, 0, 0.0f, 1024, 1024, 1024, 1023, 512},  // digital above its limit: the rest is third
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      UpdRig rig;
      rig.cap.MaxGainsSet(k->maxA, k->maxD);
      u16 a = k->analog, d = k->digital, t = k->third;
      rig.cap.AdjustAEGainsHelper(&a, &d, &t, k->minDigital, k->factor);
      SCOPED_TRACE(testing::Message() << k->analog << " " << k->digital << " min " << k->minDigital);
      EXPECT_EQ(a, k->outA);
      EXPECT_EQ(d, k->outD);
      EXPECT_NEAR(t, k->outT, 1);
    });
  }
}

// The analog stage gives its own steps: the record carries the step the
// sensor takes, the digital stage makes up the shortfall.
TEST(CaptureExposureControl, TheAnalogGainIsTheSensorsStep) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.gainStep = 64;
    rig.cap.MaxGainsSet(1024, 4096);
    struct {
      u16 analog, digital, outA, outD;
    } const cases[] = {
        {600, 256, 576, 267},   // 2.34x: 2.25x and the rest digital
        {2048, 256, 1024, 512},  // over the limit: the limit is a step
        {640, 300, 640, 300},    // on a step: unchanged
    };
    for (auto const& c : cases) {
      u16 a = c.analog, d = c.digital, t = 256;
      rig.cap.AdjustAEGainsHelper(&a, &d, &t, 0, 0.0f);
      EXPECT_EQ(a, c.outA) << c.analog;
      EXPECT_EQ(d, c.outD) << c.analog;
    }
  });
}

TEST(CaptureExposureControl, BracketEntriesQueueConsecutiveFramesAndClampTheFocus) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 0;
    rig.Stream();
    sAEMetaData r = {};
    r.Set<u32>(kAEResultKind, kAEResultSequence);
    r.Set<u16>(kAEFrameNumber, 40);
    r.Set<u8>(kAEBracketCount, 13);  // one more than a list holds
    for (u32 i = 0; i < 13; ++i) {
      u32 b = kAEBracketEntries + i * kAEBracketEntrySize;
      r.Set<u32>(b + kEITFlags, kAEUpdExposure | kAEUpdFocus);
      r.Set<u32>(b + kEITExposure, 1000 * (10 + i));
      r.Set<u16>(b + kEITAnalogGain, 256);
      r.Set<u32>(b + kEITTotalVSize, 500);
      r.Set<i8>(b + kEITFocusOffset, i8(i == 0 ? -100 : 100));
    }
    EXPECT_EQ(rig.cap.AeControl(0, &r, false), 0);
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 12u);
    sUpdateUnit* first = rig.cap.ExposureQueue()->UnitAt(kUpdateUnitFrameMeta, 0);
    sUpdateUnit* last = rig.cap.ExposureQueue()->UnitAt(kUpdateUnitFrameMeta, 11);
    EXPECT_EQ(first->Get<u16>(kMetaFrameNumber), 40);
    EXPECT_EQ(last->Get<u16>(kMetaFrameNumber), 51);
    EXPECT_EQ(rig.cap.ExposureQueue()->UnitAt(kUpdateUnitFocus, 0)->Get<u16>(kUnitLensPosition), 0);
    EXPECT_EQ(rig.cap.ExposureQueue()->UnitAt(kUpdateUnitFocus, 1)->Get<u16>(kUnitLensPosition), 100);
  });
}

// A bracket result's per-entry projector words: the four lists (kind,
// level, second kind, marker) hold 10 + j, 200 + j, 30 + j and 40 + j for
// entry j; or, in place of the lists, entry j's 72-byte block holds bytes
// j * 72 + k.
enum : u32 { kPulseLists = 8028, kEntryBlocks = 8080 };
void ProjectorEntries(sAEMetaData& r, bool blocks) {
  for (u32 j = 0; j < kAEBracketMax; ++j) {
    if (blocks) {
      for (u32 k = 0; k < 72; ++k) r.Set<u8>(kEntryBlocks + 72 * j + k, u8(72 * j + k));
    } else {
      r.Set<u32>(kPulseLists + 4 * j, 10 + j);
      r.Set<u32>(kPulseLists + 48 + 4 * j, 200 + j);
      r.Set<u32>(kPulseLists + 96 + 4 * j, 30 + j);
      r.Set<u32>(kPulseLists + 144 + 4 * j, 40 + j);
    }
  }
}
std::vector<u8> EntryBlock(u32 j) {
  std::vector<u8> v(72);
  for (u32 k = 0; k < 72; ++k) v[k] = u8(72 * j + k);
  return v;
}

// GetEitParams puts the entry's block (flag 0x200, which wins over 0x400)
// or its four pulse words (0x400) into the projector area at +8008; an
// entry with neither leaves the area as it was.
TEST(CaptureExposureControl, BracketEntriesCarryTheirProjectorWordsIntoTheProjectorArea) {
  struct Case {
    u32 entry, flags;
    bool blocks;
    std::vector<u32> words;  // the area's first four words afterwards (pulse and untouched cases)
  } const cases[] = {
      {0, kAEUpdProjectorPulse, false, {10, 200, 30, 40}},
      {11, kAEUpdProjectorPulse, false, {21, 211, 41, 51}},
      {0, kAEUpdProjectorBlock, true, {}},
      {11, kAEUpdProjectorBlock, true, {}},  // the last block ends at the end of the record
      {3, kAEUpdProjectorBlock | kAEUpdProjectorPulse, true, {}},
      {3, kAEUpdExposure, false, {0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5}},
  };
  OnBoard([&] {
    UpdRig rig;
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "entry " << c.entry << " flags 0x" << std::hex << c.flags);
      static sAEMetaData r;
      r = {};
      memset(r.At(kAEProjectorMode), 0xA5, 20);
      ProjectorEntries(r, c.blocks);
      r.Set<u32>(kAEBracketEntries + c.entry * kAEBracketEntrySize + kEITFlags, c.flags);
      rig.cap.GetEitParams(&r, c.entry, 0);
      EXPECT_EQ(r.Get<u32>(kAEFlags), c.flags);
      if (c.flags & kAEUpdProjectorBlock) {
        EXPECT_EQ(std::vector<u8>(r.At(kAEProjectorMode), r.At(kAEProjectorMode) + 72), EntryBlock(c.entry));
      } else if (!c.words.empty()) {
        for (u32 w = 0; w < 4; ++w) EXPECT_EQ(r.Get<u32>(kAEProjectorMode + 4 * w), c.words[w]) << "word " << w;
      }
      if (!(c.flags & kAEUpdProjectorBlock)) {
        EXPECT_EQ(r.Get<u32>(kAEProjectorMode + 16), 0xA5A5A5A5u) << "the fifth word is a block's only";
      }
    }
  });
}

// Through a sequence result each frame's projector unit and metadata carry
// its own entry's words: a pulse (form 1: exposure, kind, level; the four
// words in the metadata), none for an entry without the flags, a block
// (form 0, the 72 bytes in unit and metadata).
TEST(CaptureExposureControl, EachBracketFrameQueuesItsOwnEntrysProjectorWords) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 0;
    rig.Stream();
    static sAEMetaData r;
    auto sequence = [&](bool blocks, std::vector<u32> const& flags) {
      r = {};
      r.Set<u32>(kAEResultKind, kAEResultSequence);
      r.Set<u8>(kAEBracketCount, u8(flags.size()));
      ProjectorEntries(r, blocks);
      for (u32 i = 0; i < flags.size(); ++i) {
        u32 b = kAEBracketEntries + i * kAEBracketEntrySize;
        r.Set<u32>(b + kEITFlags, kAEUpdExposure | flags[i]);
        r.Set<u32>(b + kEITExposure, 100000 + 1000 * i);
        r.Set<u16>(b + kEITAnalogGain, 256);
        r.Set<u32>(b + kEITTotalVSize, 500);
      }
      rig.cap.ExposureQueue()->UpdateFlush();
      ASSERT_EQ(rig.cap.AeControl(0, &r, false), 0);
      ASSERT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), flags.size());
    };
    CImageCaptureAEMultiQ* q = rig.cap.ExposureQueue();
    sequence(false, {kAEUpdProjectorPulse, 0, kAEUpdProjectorPulse});
    for (int i : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "pulse frame " << i);
      sUpdateUnit* p = q->UnitAt(kUpdateUnitProjector, i);
      ASSERT_EQ(p->kind, kUpdateUnitProjector);
      EXPECT_EQ(p->Get<u32>(kUnitProjectorForm), 1u);
      EXPECT_EQ(p->Get<u32>(kUnitProjectorData), 100000u + 1000u * u32(i));
      EXPECT_EQ(p->Get<u32>(kUnitProjectorData + 4), 10u + u32(i));
      EXPECT_EQ(p->Get<u32>(kUnitProjectorData + 8), 200u + u32(i));
      sUpdateUnit* m = q->UnitAt(kUpdateUnitFrameMeta, i);
      for (u32 w = 0; w < 4; ++w)
        EXPECT_EQ(m->Get<u32>(kMetaProjector + 4 * w), (std::vector<u32>{10, 200, 30, 40}[w]) + u32(i)) << w;
    }
    EXPECT_NE(q->UnitAt(kUpdateUnitProjector, 1)->kind, kUpdateUnitProjector);
    sequence(true, {kAEUpdProjectorBlock, kAEUpdProjectorBlock});
    for (int i : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "block frame " << i);
      sUpdateUnit* p = q->UnitAt(kUpdateUnitProjector, i);
      ASSERT_EQ(p->kind, kUpdateUnitProjector);
      EXPECT_EQ(p->Get<u32>(kUnitProjectorForm), 0u);
      EXPECT_EQ(std::vector<u8>(p->At(kUnitProjectorData), p->At(kUnitProjectorData) + 72), EntryBlock(u32(i)));
      sUpdateUnit* m = q->UnitAt(kUpdateUnitFrameMeta, i);
      EXPECT_EQ(std::vector<u8>(m->At(kMetaProjector), m->At(kMetaProjector) + 72), EntryBlock(u32(i)));
    }
  });
}

// A bracket queues a frame per entry, from a flash result's bracket list or
// from a sequence result (kind 256, whose every frame is an entry's); the
// record of each bracket frame carries its entry's marks: the bracket kind
// for the face networks (an entry of kind 0xFF none), its place in the
// burst for the statistics and the processing controller, and on the last
// one the bracket's end the exposure filter and auto-focus wait for. The
// frames after the burst carry none.
TEST(CaptureExposureControl, EachBracketFrameCarriesItsEntrysMarks) {
  struct Case {
    char const* name;
    u32 kind;
    bool flash;
  } const cases[] = {{"flash bracket", kAEResultNoGainAdjust, true}, {"sequence", kAEResultSequence, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    OnBoard([&] {
      UpdRig rig;
      rig.ds.e = 0;
      rig.Stream();
      static sAEMetaData r;
      r = UpdRig::Result(kAEUpdExposure, 90000, 256, 20);
      r.Set<u32>(kAEResultKind, c.kind);
      r.Set<u8>(kAEFlashActive, c.flash ? 1 : 0);
      u8 const kinds[4] = {13, 0xFF, 11, 11};
      r.Set<u8>(kAEBracketCount, 4);
      for (u32 i = 0; i < 4; ++i) {
        u32 b = kAEBracketEntries + i * kAEBracketEntrySize;
        r.Set<u32>(b + kEITFlags, kAEUpdExposure);
        r.Set<u32>(b + kEITExposure, 100000 + 1000 * i);
        r.Set<u16>(b + kEITAnalogGain, 256);
        r.Set<u32>(b + kEITTotalVSize, 500);
        r.Set<u8>(b + kEITBracketKind, kinds[i]);
        r.Set<u8>(b + kEITFrameIndex, u8(i));
        r.Set<u8>(b + kEITIsLastFrame, i == 3 ? 1 : 0);
      }
      rig.Boundary();
      ASSERT_EQ(rig.cap.AeControl(0, &r, false), 0);
      // Per frame, the record armed with it (as the frame starts the sensor
      // interface): its exposure in thousands, its bracket mode, its place
      // in the burst (- none) and its end mark.
      static std::string seen;
      seen.clear();
      rig.cap.onGo = [](TestCapture* t) {
        sMetaData* m = t->CurrentRecord();
        if (m == nullptr) return;
        sFEStatFrameMeta const* st = FEStatFrameMeta(m);
        sAlgoMiscFrameMeta const* am = AlgoMiscFrameMeta(m);
        char part[48];
        std::snprintf(part, sizeof part, "%u:%u/%c%s ", m->exposureClocks / 1000, FDDcnFrameMeta(m)->bracketMode,
                      st->bracket != 0 && am->bracketCapture != 0 ? char('0' + st->bracketIndex) : '-',
                      AEFrameMeta(m)->lastBracketingCapture != 0 && st->lastBracket != 0 && am->bracketEnd != 0 ? "!"
                                                                                                              : "");
        seen += part;
      };
      for (int b = 0; b < 7; ++b) rig.Boundary();
      rig.cap.onGo = nullptr;
      EXPECT_NE(seen.find("100:13/0 101:255/1 102:11/2 103:11/3! "), std::string::npos) << seen;
      EXPECT_NE(seen.find("103:11/3! 103:255/- "), std::string::npos) << seen;  // the frame after holds none
    });
  }
}

// ---- the infrared camera's repeating cycle ----

// An infrared result: its kind, the pulse mode it was metered under, and
// the cycle's entries (exposure, frame length, gain, illuminator word).
struct IrEntry {
  u32 exposure, lines;
  u16 gain;
  u32 word;
};
sAEMetaData* IrResult(u32 kind, std::vector<IrEntry> const& entries, u32 pulseMode = 0, u32 exposure = 0) {
  static sAEMetaData r;
  r = {};
  r.Set<u32>(kAEResultKind, kind);
  r.Set<u32>(kAEFlags, 0x45E);
  r.Set<u16>(kAEFrameNumber, 7);
  r.Set<u32>(kAEExposure, exposure);
  r.Set<u16>(kAEAnalogGain, 384);
  r.Set<u32>(kAETotalVSize, 800);
  r.Set<u32>(8008, pulseMode);
  r.Set<u8>(kAEBracketCount, u8(entries.size()));
  for (u32 i = 0; i < entries.size() && i < 12; ++i) {
    u32 b = kAEBracketEntries + i * kAEBracketEntrySize;
    r.Set<u32>(b + kEITExposure, entries[i].exposure);
    r.Set<u32>(b + kEITTotalVSize, entries[i].lines);
    r.Set<u16>(b + kEITAnalogGain, entries[i].gain);
    r.Set<u32>(8028 + 4 * i, entries[i].word);
  }
  return &r;
}

// Streams and starts a repeating infrared cycle of two pairs: 200000 clocks
// with the illuminator word 3, then 100000 clocks with none.
void StartTwoPairCycle(UpdRig& rig) {
  rig.Stream();
  ASSERT_EQ(rig.cap.AeControl(0, IrResult(1, {{200000, 600, 512, 3}, {100000, 700, 256, 0}}), false), 0);
}

// The exposures and gains written on `boundaries` boundaries, in order.
std::pair<std::vector<u32>, std::vector<u32>> IrWrites(UpdRig& rig, int boundaries) {
  rig.ds.writes.clear();
  for (int i = 0; i < boundaries; ++i) rig.Boundary();
  std::vector<u32> e, g;
  for (auto const& w : rig.ds.writes) {
    if (w.what == 'l' || w.what == 'e') e.push_back(w.value);
    if (w.what == 'g') g.push_back(w.value);
  }
  return {e, g};
}

TEST(CaptureRepeatingIR, ACycleLeadsOnceThenRepeatsItsPairsUntilCancelled) {
  OnBoard([] {
    UpdRig rig;
    ASSERT_NO_FATAL_FAILURE(StartTwoPairCycle(rig));
    CImageCaptureAEMultiQ* q = rig.cap.RepeatIRQueue();
    EXPECT_TRUE(rig.cap.RepeatingIRRunning());
    EXPECT_EQ(q->UpdateQueueSize(), 6u);  // two leading groups, two pairs
    // The projector unit and the frame record of an entry carry the exposure
    // of the entry before it (the leading one for the first).
    EXPECT_EQ(q->UnitAt(kUpdateUnitProjector, 2)->Get<u32>(kUnitProjectorData), 200000u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitProjector, 2)->Get<u32>(kUnitProjectorData + 4), 3u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameMeta, 5)->Get<u32>(kMetaExposure), 200000u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameMeta, 5)->Get<u32>(kMetaProjector), 0u);
    auto [e, g] = IrWrites(rig, 10);
    EXPECT_EQ(e, (std::vector<u32>{200000, 200000, 100000, 200000, 100000}));
    EXPECT_EQ(g, (std::vector<u32>{512, 256, 512, 256}));
    EXPECT_EQ(q->UpdateQueueSize(), 4u) << "the leading groups are used once, the pairs go back";
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);

    // A new exposure metered on a lit frame goes into the lit entry only.
    ASSERT_EQ(rig.cap.AeControl(0, IrResult(2, {}, 3, 250000), false), 0);
    std::tie(e, g) = IrWrites(rig, 4);
    EXPECT_EQ(e, (std::vector<u32>{250000, 100000}));
    EXPECT_EQ(g, (std::vector<u32>{384, 256}));

    // The two-camera wrapper's frame length goes into every repeating group.
    sAEMetaData* len = IrResult(3, {});
    len->Set<u32>(kAETotalVSize, 650);
    ASSERT_EQ(rig.cap.AEUpdateRepeatingIRVsize(len), 0);
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameLength, 0)->Get<u32>(kUnitTotalV), 650u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameMeta, 1)->Get<u32>(kMetaTotalV), 650u);
    len->Set<u32>(kAEResultKind, 5);
    len->Set<u32>(kAETotalVSize, 900);
    ASSERT_EQ(rig.cap.AEUpdateRepeatingIRVsize(len), 0);
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameLength, 0)->Get<u32>(kUnitTotalV), 650u) << "kind 5 leaves a cycle alone";
    EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);

    // A cancel keeps the group due next, then leads out with the result's
    // own exposure; nothing repeats after it.
    ASSERT_EQ(rig.cap.AeControl(0, IrResult(6, {}, 0, 120000), false), 0);
    EXPECT_FALSE(rig.cap.RepeatingIRRunning());
    EXPECT_EQ(q->UpdateQueueSize(), 3u);
    std::tie(e, g) = IrWrites(rig, 6);
    EXPECT_EQ(e, (std::vector<u32>{250000, 120000}));
    EXPECT_EQ(q->UpdateQueueSize(), 0u);
    EXPECT_EQ(rig.cap.CurrentRecord()->exposureClocks, 120000u);
  });
}

TEST(CaptureRepeatingIR, OneEntryMakesTwoPairsAndARestartKeepsOnlyTheGroupDueNext) {
  OnBoard([] {
    UpdRig rig;
    rig.Stream();
    CImageCaptureAEMultiQ* q = rig.cap.RepeatIRQueue();
    ASSERT_EQ(rig.cap.AeControl(0, IrResult(1, {{300000, 600, 256, 3}}), false), 0);
    EXPECT_EQ(q->UpdateQueueSize(), 6u);
    auto [e, g] = IrWrites(rig, 3);
    EXPECT_EQ(e, (std::vector<u32>{300000, 300000}));
    // Restarted while running: the group due next stays in front of the new
    // cycle, once; an exposure longer than its frame is cut to the frame.
    u32 const longest = (600u - rig.ds.ExposureMarginLinesGet()) * 1000u;
    ASSERT_EQ(rig.cap.AeControl(0, IrResult(1, {{900000, 600, 256, 3}, {50000, 600, 256, 0}}), false), 0);
    EXPECT_EQ(q->UpdateQueueSize(), 7u);
    std::tie(e, g) = IrWrites(rig, 9);
    EXPECT_EQ(e, (std::vector<u32>{longest, longest, 50000, longest}));
    EXPECT_EQ(q->UpdateQueueSize(), 4u);
  });
}

// The queued groups, oldest first, by their marker units: the same pointers
// in the same places mean the same order and phase.
std::vector<sUpdateUnit*> IrGroups(CImageCaptureAEMultiQ* q) {
  std::vector<sUpdateUnit*> v;
  for (u32 f = 0; f < q->UpdateQueueSize(); ++f) v.push_back(q->UnitAt(kUpdateUnitMarker, int(f)));
  return v;
}

TEST(CaptureRepeatingIR, TheLeadingBracketReadsFrameRecordExposureFrameRecordAndKeepsThePhase) {
  OnBoard([] {
    UpdRig rig;
    ASSERT_NO_FATAL_FAILURE(StartTwoPairCycle(rig));
    CImageCaptureAEMultiQ* q = rig.cap.RepeatIRQueue();
    sUpdateUnit u[CImageCaptureVano::kIRLeadingUnits];
    // Fresh cycle: the leading frame-start group is passed over; its frame
    // record, the first entry's exposure and that entry's frame record.
    auto before = IrGroups(q);
    ASSERT_EQ(rig.cap.SplitAEIRLeadingBKT(u), 0);
    EXPECT_EQ(IrGroups(q), before);
    ASSERT_EQ(u[0].kind, u32(kUpdateUnitFrameMeta));
    EXPECT_EQ(u[0].Get<u32>(kMetaExposure), 200000u);
    EXPECT_EQ(u[0].Get<u16>(kMetaAnalogGain), 0u) << "the leading record, not an entry's";
    ASSERT_EQ(u[1].kind, u32(kUpdateUnitExposure));
    EXPECT_EQ(u[1].Get<u32>(kUnitExposure), 200000u);
    ASSERT_EQ(u[2].kind, u32(kUpdateUnitFrameMeta));
    EXPECT_EQ(u[2].Get<u16>(kMetaAnalogGain), 512u);
    EXPECT_EQ(u[2].Get<u32>(kMetaProjector), 3u);
    // The cycle runs on as it would have: leading groups once, then pairs.
    auto [e, g] = IrWrites(rig, 10);
    EXPECT_EQ(e, (std::vector<u32>{200000, 200000, 100000, 200000, 100000}));
    EXPECT_EQ(g, (std::vector<u32>{512, 256, 512, 256}));

    // Only the repeating pairs left, read in both phases: from a frame-end
    // group at the head, and passing over a frame-start group there.
    ASSERT_EQ(q->UpdateQueueSize(), 4u);
    bool seen[2] = {};
    for (int boundaries = 0; boundaries < 4 && !(seen[0] && seen[1]); ++boundaries, rig.Boundary()) {
      before = IrGroups(q);
      bool const startAtHead = q->UnitAt(kUpdateUnitFrameLength, 0)->kind == kUpdateUnitFrameLength;
      seen[startAtHead] = true;
      int const b = startAtHead ? 1 : 0;
      u16 const gainFirst = q->UnitAt(kUpdateUnitFrameMeta, b)->Get<u16>(kMetaAnalogGain);
      u32 const exposureNext = q->UnitAt(kUpdateUnitExposure, b + 1)->Get<u32>(kUnitExposure);
      u32 const linesAfter = q->UnitAt(kUpdateUnitFrameMeta, b + 2)->Get<u32>(kMetaTotalV);
      ASSERT_EQ(rig.cap.SplitAEIRLeadingBKT(u), 0);
      EXPECT_EQ(IrGroups(q), before);
      EXPECT_EQ(u[0].Get<u16>(kMetaAnalogGain), gainFirst);
      EXPECT_EQ(u[1].Get<u32>(kUnitExposure), exposureNext);
      EXPECT_EQ(u[2].Get<u32>(kMetaTotalV), linesAfter);
      EXPECT_NE(u[0].Get<u16>(kMetaAnalogGain), u[2].Get<u16>(kMetaAnalogGain)) << "two different entries' records";
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "both phases read";
    EXPECT_EQ(q->UpdateQueueSize(), 4u);

    // Fewer than four groups (the cancel's lead-out): refused and logged,
    // nothing copied, the queue untouched.
    ASSERT_EQ(rig.cap.AeControl(0, IrResult(6, {}, 0, 120000), false), 0);
    ASSERT_EQ(q->UpdateQueueSize(), 3u);
    before = IrGroups(q);
    u[1].kind = kUpdateUnitExposure;
    EXPECT_EQ(rig.cap.SplitAEIRLeadingBKT(u), -1);
    EXPECT_TRUE(Logged("leading bracket: 3 infrared update groups queued, 4 needed"));
    EXPECT_EQ(u[1].kind, u32(kUpdateUnitEmpty));
    EXPECT_EQ(IrGroups(q), before);
    IrWrites(rig, 6);
    EXPECT_EQ(rig.cap.SplitAEIRLeadingBKT(u), -1);
    EXPECT_TRUE(Logged("leading bracket: 0 infrared update groups queued"));
  });
}

// A two-camera entry split with the read-back's units: each unit goes into
// the new group of its index where the split left its kind's slot free; a
// slot the entry fills itself keeps the entry's unit and the refusal is
// logged.
TEST(CaptureRepeatingIR, LeadingUnitsGoIntoTheNewGroupsWhereTheirSlotsAreFree) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 2;
    rig.ds.g = 1;
    ASSERT_NO_FATAL_FAILURE(StartTwoPairCycle(rig));
    sUpdateUnit u[CImageCaptureVano::kIRLeadingUnits];
    ASSERT_EQ(rig.cap.SplitAEIRLeadingBKT(u), 0);
    CImageCaptureAEMultiQ* q = rig.cap.ExposureQueue();
    ASSERT_EQ(q->UpdateQueueSize(), 0u);
    sAEMetaData r = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 300000, 0x180, 7);
    r.Set<u32>(kAEResultKind, kAEResultTwoCamera);
    ASSERT_EQ(rig.cap.AEUpdateSplitAndEnque(&r, true, u), 0);
    ASSERT_EQ(q->UpdateQueueSize(), 3u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitExposure, 0)->Get<u32>(kUnitExposure), 300000u);
    ASSERT_EQ(q->UnitAt(kUpdateUnitFrameMeta, 0)->kind, u32(kUpdateUnitFrameMeta));
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameMeta, 0)->Get<u32>(kMetaExposure), 200000u);
    ASSERT_EQ(q->UnitAt(kUpdateUnitExposure, 1)->kind, u32(kUpdateUnitExposure));
    EXPECT_EQ(q->UnitAt(kUpdateUnitExposure, 1)->Get<u32>(kUnitExposure), 200000u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitGain, 1)->Get<u16>(kUnitAnalogGain), 0x180u);
    EXPECT_EQ(q->UnitAt(kUpdateUnitFrameMeta, 2)->Get<u16>(kMetaAnalogGain), 0x180u) << "the entry's own record";
    EXPECT_TRUE(Logged("leading unit 2 of kind 4 of frame 7 has no free place"));
    // Another kind of result takes no units.
    sAEMetaData plain = UpdRig::Result(kAEUpdExposure | kAEUpdGain, 310000, 0x100, 8);
    ASSERT_EQ(rig.cap.AEUpdateSplitAndEnque(&plain, true, u), 0);
    for (u32 f = 3; f < q->UpdateQueueSize(); ++f)
      EXPECT_NE(q->UnitAt(kUpdateUnitFrameMeta, int(f))->Get<u32>(kMetaExposure), 200000u) << f;
  });
}

TEST(CaptureRepeatingIR, BadCyclesAndKindsAreRefusedAndQueueNothing) {
  struct Case {
    u32 kind;
    u32 entries;
    char const* logged;
  } const cases[] = {
      {1, 0, "repeating infrared cycle of 0 entries refused"},
      {1, 13, "repeating infrared cycle of 13 entries refused"},
      {4, 2, "exposure result kind 4 not handled"},
      {7, 2, "exposure result kind 7 not handled"},
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      UpdRig rig;
      rig.Stream();
      std::vector<IrEntry> entries(k->entries, IrEntry{100000, 600, 256, 3});
      sAEMetaData* r = IrResult(k->kind, entries);
      r->Set<u8>(kAEBracketCount, u8(k->entries));
      EXPECT_EQ(rig.cap.AeControl(0, r, false), -1);
      EXPECT_TRUE(Logged(k->logged)) << k->logged;
      EXPECT_EQ(rig.cap.RepeatIRQueue()->UpdateQueueSize(), 0u);
      EXPECT_EQ(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
      // Without a cycle, a cancel does nothing and a new exposure is split
      // as an ordinary result.
      EXPECT_EQ(rig.cap.AeControl(0, IrResult(6, {}, 0, 120000), false), 0);
      EXPECT_EQ(rig.cap.RepeatIRQueue()->UpdateQueueSize(), 0u);
      EXPECT_EQ(rig.cap.AeControl(0, IrResult(2, {}, 3, 150000), false), 0);
      EXPECT_GT(rig.cap.ExposureQueue()->UpdateQueueSize(), 0u);
    });
  }
}

// ---- focus ----

// A focus actuator that notes its moves.
class StubFocus : public CAutoFocusDevice {
 public:
  StubFocus() : CAutoFocusDevice("StubFocus", nullptr, 0, nullptr) {}
  int MoveToPosition(u16 p) override {
    if (moveRc == 0) {
      moves.push_back(p);
      currentPosition = p;
    }
    return moveRc;
  }
  using CAutoFocusDevice::MoveToPosition;
  u32 SettlingTimeGet() override { return settle; }
  u32 settle = 0;
  int moveRc = 0;
  std::vector<u16> moves;
};

// (settling time, move kind, overrun rule, asked mid-frame) -> frames the
// move waits; the frames say the lens moves until then.
TEST(CaptureFocus, AMoveWaitsTheFramesItsSettlingTakes) {
  constexpr u32 F = 33333;  // the stand-in sensor's frame, us
  struct Case {
    u32 settle;
    u32 moveType;
    bool overrun, midFrame;
    int result;
    u16 frames;
  } const cases[] = {
      {0, 0, true, false, 1, 0},           // no settling: in force at once
      {F * 3 / 2, 0, false, false, 2, 1},  // one and a half frames: one frame
      {F * 3 / 2, 0, true, false, 2, 2},   // ... and one more when it overruns the readout
      {F * 3 / 2, 4, false, false, 2, 2},  // a move of kind 4: one more
      {F * 3 / 2, 0, false, true, 2, 2},   // asked before this frame's new-frame step
      {F / 10, 0, false, false, 2, 1},     // any settling waits a frame
      {F * 3, 0, false, false, 2, 3},
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      Rig rig;
      StubFocus focus;
      focus.settle = k->settle;
      rig.cap.FocusDeviceSet(&focus);
      rig.cap.FocusFrameOverrunSet(k->overrun);
      rig.Stream();
      rig.Frame();
      if (k->midFrame) rig.Raise(kICSigFrameStart);
      sAFMetaData af = {};
      af.Set<u32>(kAFUpdate, 1);
      af.Set<u16>(kAFTarget, 120);
      af.Set<u32>(kAFMoveType, k->moveType);
      SCOPED_TRACE(testing::Message() << "settle " << k->settle << " kind " << k->moveType << " overrun " << k->overrun
                                      << " mid-frame " << k->midFrame);
      EXPECT_EQ(rig.cap.AfControl(0, &af), k->result);
      EXPECT_EQ(rig.cap.FocusFramesToSettle(), k->frames);
      ASSERT_EQ(focus.moves.size(), 1u);
      if (k->midFrame) {
        rig.Raise(kICSigFrameEnd);
        rig.Raise(kICSigDmaDone);
      }
      // Each boundary counts the move down; the frames after it has settled
      // carry the new position.
      for (u16 i = k->midFrame ? 1 : 0; i < k->frames; ++i) {
        EXPECT_EQ(+rig.cap.CurrentRecord()->focusMoving, 1) << i;
        rig.Frame();
      }
      EXPECT_EQ(+rig.cap.CurrentRecord()->focusPosition, 120);
      EXPECT_EQ(+rig.cap.CurrentRecord()->focusMoving, 0);
      EXPECT_EQ(rig.cap.FocusMovesWaiting(), 0u);
      // A move that waited: the frame it comes in force on carries the time
      // it began instead of the empty marker.
      if (k->frames > 0) {
        EXPECT_NE(+rig.cap.CurrentRecord()->lensMoveMarker, 0xdeadbeefdeadbeefull);
      }
    });
  }
}

TEST(CaptureFocus, RefusedAndFailedMovesKeepThePositionInForce) {
  OnBoard([] {
    Rig rig;
    StubFocus focus;
    rig.cap.FocusDeviceSet(&focus);
    rig.Stream();
    rig.Frame();
    EXPECT_EQ(rig.cap.FocusPositionUpdate(80), 1);
    EXPECT_EQ(+rig.cap.CurrentRecord()->focusPosition, 80);
    EXPECT_EQ(rig.cap.FocusPositionUpdate(256), 1);  // beyond the actuator's logical range
    EXPECT_TRUE(Logged("focus position 256 outside the actuator's range 0..255 refused"));
    focus.moveRc = 5;
    EXPECT_EQ(rig.cap.FocusPositionUpdate(30), -1);
    EXPECT_TRUE(Logged("lens move to 30 failed"));
    rig.Frame();
    EXPECT_EQ(+rig.cap.CurrentRecord()->focusPosition, 80);
    EXPECT_EQ(focus.moves, std::vector<u16>{80});
    // A move asked while the same position is in force does nothing.
    focus.moveRc = 0;
    sAFMetaData af = {};
    af.Set<u32>(kAFUpdate, 1);
    af.Set<u16>(kAFTarget, 80);
    EXPECT_EQ(rig.cap.AfControl(0, &af), 0);
    EXPECT_EQ(focus.moves.size(), 1u);
    // Without an actuator a position is refused.
    rig.cap.FocusDeviceSet(nullptr);
    EXPECT_EQ(rig.cap.FocusPositionUpdate(10), -1);
  });
}

// A main flash waiting for its settings to be applied (the flash machine in
// FlashMainApply) moves on when a waiting lens move comes in force: the
// delayed focus list posts the flash machine's event 8 on that frame, and
// not before.
TEST(CaptureFocus, AMoveComingInForceTellsTheWaitingMainFlash) {
  OnBoard([] {
    using V = CImageCaptureVano;
    Rig rig;
    StubFocus focus;
    focus.settle = 33333 * 3 / 2;  // a frame and a half: the move waits a frame
    rig.cap.FocusDeviceSet(&focus);
    rig.Stream();
    rig.Frame();
    u8 request[28] = {};
    ASSERT_EQ(rig.cap.DoFlash(0, request), 0);
    rig.Settle();
    rig.Frame();
    rig.cap.FlashPost(V::FlashEvAE);
    rig.cap.FlashPost(V::FlashEvAWB);
    rig.Settle(60);  // the main-flash delay
    ASSERT_EQ(rig.cap.FlashState(), V::FlashMainAE);
    rig.cap.FlashPost(V::FlashEvAE);
    ASSERT_EQ(rig.cap.FlashState(), V::FlashMainApply);
    sAFMetaData af = {};
    af.Set<u32>(kAFUpdate, 1);
    af.Set<u16>(kAFTarget, 120);
    ASSERT_EQ(rig.cap.AfControl(0, &af), 2);
    // The frames the move waits (its settling, the flash's frame timing):
    // the flash machine waits with it.
    int frames = 0;
    while (rig.cap.FocusMovesWaiting() != 0 && frames < 4) {
      EXPECT_EQ(rig.cap.FlashState(), V::FlashMainApply) << "frame " << frames << ": the move is not in force yet";
      EXPECT_NE(+rig.cap.CurrentRecord()->focusPosition, 120) << frames;
      rig.Frame();
      ++frames;
    }
    EXPECT_GE(frames, 1);
    EXPECT_EQ(+rig.cap.CurrentRecord()->focusPosition, 120);
    int const s = rig.cap.FlashState();
    EXPECT_TRUE(s == V::FlashMainSet || s == V::FlashMain1) << "the flash machine stayed in " << s;
  });
}

// ---- the focus machine ----

// A stepping voice-coil stand-in: both slew sets on, ringing control on, and
// every move noted with its fraction and the virtual time it went out (us).
class SteppingFocus : public CAutoFocusDevice {
 public:
  SteppingFocus() : CAutoFocusDevice("SteppingFocus", nullptr, 0, nullptr) { powerState = 2; }
  struct Move {
    u16 position;
    u32 fraction;
    u64 us;
  };
  int MoveToPosition(u16 p) override { return MoveToPosition(p, 0); }
  int MoveToPosition(u16 p, u32 fraction) override {
    moves.push_back({p, fraction, board_counter() / 24});
    currentPosition = p;
    return 0;
  }
  void SoftwareSlewRateControlConfigGet(sSlewRateConfig* r, bool down) override {
    *r = {};
    r->enable = 1;
    r->w[1] = down ? 4000 : 2000;  // step delays, us
    r->w[6] = 3;
  }
  u32 SettlingTimeGet() override { return 0; }
  int EnableAFRingingControlGet(u8* on) override {
    *on = 1;
    return 0;
  }
  int InfinityToStandby(u32* delay) override {
    standbyCalls++;
    *delay = 500000;  // ns
    powerState = 1;
    return 1;
  }
  int StandbyToInfinity(u32* delay) override {
    wakeCalls++;
    *delay = 300000;
    if (wakeCalls == 1) return 0;  // the first call starts the wake and needs the delay
    powerState = 2;
    return 1;
  }
  int Standby(bool on) override {
    powerState = on ? 1 : 2;
    return 0;
  }
  std::vector<Move> moves;
  int standbyCalls = 0, wakeCalls = 0;
};

using CaptureFocusMachine = fwtest::BoardTest;

// A capture with the configurator's ISP timers and a stepping actuator.
struct StepRig {
  CSystemConfiguratorVuno* conf;
  Rig rig;
  SteppingFocus focus;
  StepRig() : conf(new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false)) {
    KS_delay(0, 2);
    rig.cap.FocusDeviceSet(&focus);
    rig.cap.FocusChannelSteppingSet(true);
    rig.cap.FocusInit();
  }
  ~StepRig() { delete conf; }
  // Waits for the machine to come back to idle (at most `ms`).
  void Idle(int ms = 100) {
    for (int i = 0; i < ms && rig.cap.FocusState() != CImageCaptureVano::FocusIdle; ++i) KS_delay(0, 1);
  }
};

// (start, target, channel stepping) -> the positions and fractions that go
// out and the delay before each of them.
TEST_F(CaptureFocusMachine, MovesAreSteppedOrMadeAtOnceByTheirSize) {
  struct Case {
    char const* what;
    u16 from, to;
    bool stepping;
    std::vector<std::pair<u16, u32>> moves;  // after the start position
    u32 delayUs;                             // between the steps; then the wait to done
  } const cases[] = {
      // Small moves go in quarter-distance steps, 0.95 x 4000 / 4 us apart.
      {"2 codes down, stepped", 100, 98, true, {{99, 0x8000}, {99, 0}, {98, 0x8000}, {98, 0}}, 950},
      {"2 codes up, stepped", 50, 52, true, {{50, 0x8000}, {51, 0}, {51, 0x8000}, {52, 0}}, 950},
      {"1 code up, stepped", 50, 51, true, {{50, 0x4000}, {50, 0x8000}, {50, 0xC000}, {51, 0}}, 950},
      // Larger moves, or stepping off for the channel: the target at once.
      {"10 codes down", 100, 90, true, {{90, 0}}, 4000},
      {"10 codes up", 90, 100, true, {{100, 0}}, 2000},
      {"2 codes, stepping off", 100, 98, false, {{98, 0}}, 950},
  };
  static Case const* all = cases;
  static size_t n = std::size(cases);
  ASSERT_TRUE(RunInTask([] {
    for (size_t ci = 0; ci < n; ++ci) {
      Case const* k = &all[ci];
      StepRig r;
      r.rig.Up();
      r.rig.cap.FocusChannelSteppingSet(k->stepping);
      r.focus.CurrentPositionSet(k->from);
      SCOPED_TRACE(k->what);
      r.rig.cap.StartMoveToPosition(k->to, false);
      r.Idle();
      EXPECT_EQ(r.rig.cap.FocusState(), CImageCaptureVano::FocusIdle);
      ASSERT_EQ(r.focus.moves.size(), k->moves.size());
      for (size_t i = 0; i < k->moves.size(); ++i) {
        EXPECT_EQ(r.focus.moves[i].position, k->moves[i].first) << i;
        EXPECT_EQ(r.focus.moves[i].fraction, k->moves[i].second) << i;
        if (i > 0) {
          EXPECT_NEAR(double(r.focus.moves[i].us - r.focus.moves[i - 1].us), k->delayUs, 50.0) << i;
        }
      }
      EXPECT_EQ(r.focus.CurrentPositionGet(), k->to);
    }
  })) << TerminalText();
}

// Parking: from 0 at once to standby; from elsewhere the lens steps down
// and then goes to standby; a move asked meanwhile is ignored; the next move
// wakes the actuator before it goes out.
TEST_F(CaptureFocusMachine, ParkingAndWaking) {
  ASSERT_TRUE(RunInTask([] {
    StepRig r;
    r.rig.Up();
    r.focus.CurrentPositionSet(0);
    r.rig.cap.StartMoveToPosition(0, true);
    EXPECT_EQ(r.rig.cap.FocusState(), CImageCaptureVano::FocusParking);
    EXPECT_EQ(r.focus.standbyCalls, 1);
    EXPECT_TRUE(r.focus.moves.empty());
    r.Idle();
    EXPECT_EQ(r.rig.cap.FocusState(), CImageCaptureVano::FocusIdle);
    EXPECT_EQ(r.focus.PowerStateGet(), 1u);

    r.focus.Standby(false);
    r.focus.CurrentPositionSet(40);
    r.rig.cap.StartMoveToPosition(0, true);
    EXPECT_EQ(r.rig.cap.FocusState(), CImageCaptureVano::FocusParking);
    r.rig.cap.StartMoveToPosition(120, false);  // ignored while parking
    r.Idle();
    ASSERT_EQ(r.focus.moves.size(), 1u);
    EXPECT_EQ(r.focus.moves[0].position, 0);
    EXPECT_EQ(r.focus.standbyCalls, 2);
    EXPECT_EQ(r.focus.PowerStateGet(), 1u);

    // Out of standby: the wake takes its delay, then the move goes out.
    u64 const asked = board_counter() / 24;
    r.rig.cap.StartMoveToPosition(60, false);
    EXPECT_EQ(r.rig.cap.FocusState(), CImageCaptureVano::FocusWaking);
    r.Idle();
    EXPECT_EQ(r.focus.wakeCalls, 2);
    ASSERT_EQ(r.focus.moves.size(), 2u);
    EXPECT_EQ(r.focus.moves[1].position, 60);
    EXPECT_GE(r.focus.moves[1].us - asked, 300u);
    EXPECT_EQ(r.rig.cap.FocusState(), CImageCaptureVano::FocusIdle);
  })) << TerminalText();
}

// A stop while streaming parks the lens before the capture goes idle.
TEST_F(CaptureFocusMachine, AStreamStopParksTheLens) {
  ASSERT_TRUE(RunInTask([] {
    StepRig r;
    r.rig.Stream();
    r.rig.Frame();
    r.focus.CurrentPositionSet(80);
    r.rig.cap.CaptureStop(0, 0);
    r.rig.Raise(kICSigDmaDone);
    r.Idle();
    r.rig.Settle();
    EXPECT_EQ(r.rig.cap.MainState(), MainIdle);
    EXPECT_EQ(r.focus.CurrentPositionGet(), 0);
    EXPECT_EQ(r.focus.PowerStateGet(), 1u);
    EXPECT_GE(r.focus.standbyCalls, 1);
  })) << TerminalText();
}

// ---- black level, defects, windows ----

class BlackSensor : public StubSensor {
 public:
  u16 level = 64;
  void ReadBlackLevel(u16* levels, u32 count) override {
    for (u32 i = 0; i < count; ++i) levels[i] = level;
  }
};

TEST(CaptureBlackLevel, AGainChangeBeyondHalfAgainRestartsTheHistory) {
  struct Case {
    u16 gainFrom, gainTo;
    bool restarts;
  } const cases[] = {{512, 896, true}, {512, 742, false}, {512, 340, true}, {512, 350, false}};
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      Rig rig;
      BlackSensor bs;
      rig.cap.SensorSet(&bs);
      auto& blc = rig.cap.BlackLevel();
      blc.correctionOn = 1;
      blc.applyAverage = 1;
      blc.historyLength = 8;
      rig.Stream();
      sMetaData* r = rig.cap.CurrentRecord();
      ASSERT_NE(r, nullptr);
      r->gains[0] = k->gainFrom;
      bs.level = 60;
      for (int i = 0; i < 3; ++i) rig.cap.ComputeBLC();
      u32 countBefore = blc.count;
      r->gains[0] = k->gainTo;
      bs.level = 80;
      rig.cap.ComputeBLC();
      SCOPED_TRACE(testing::Message() << k->gainFrom << " -> " << k->gainTo);
      // 10-bit raw: the 11-bit scale doubles the level.
      if (k->restarts) {
        EXPECT_EQ(blc.count, 1u);
        EXPECT_EQ(+r->dynamicBlc[0][0], 160u);
      } else {
        EXPECT_EQ(blc.count, countBefore + 1);
        EXPECT_EQ(+r->dynamicBlc[0][0], 2u * (60 * countBefore + 80) / (countBefore + 1));
      }
      u32 white;
      memcpy(&white, (u8*)r + 7996, 4);
      EXPECT_EQ(white, 14614272u / (65535u - r->dynamicBlc[0][0]));
    });
  }
}

class HdrSensor : public StubSensor {
 public:
  int IsHDRConfiguration(u32) override { return 1; }
  int HDRConfigGet(u32, u16 ratio, sSensorHDRInfo* info) override {
    *info = {};
    info->ratio = ratio;
    info->blackLevel = 64;
    info->whiteLong = 600;
    info->whiteShort = 900;
    return 0;
  }
};

// The two linearisation curves of a 10-bit HDR mode: zero up to the
// pedestal, then the knee's slope, clipped at 65535.
TEST(CaptureBlackLevel, HdrLinearisationCurvesRunFromThePedestalToTheKnees) {
  OnBoard([] {
    Rig rig;
    HdrSensor hs;
    rig.cap.SensorSet(&hs);
    rig.Stream();
    sMetaData* r = rig.cap.CurrentRecord();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(rig.cap.ProcessAtSOF(), 0);
    auto word = [r](u32 off) {
      u32 v;
      memcpy(&v, (u8 const*)r + off, 4);
      return v;
    };
    double k1 = 1024.0 / (600 - 64), k2 = 1024.0 / (900 - 64);
    EXPECT_EQ(word(5236 + 4 * 16), 0u);  // 16 x 256 = the pedestal at 16 bits
    EXPECT_NEAR(word(5236 + 4 * 20), k1 * (20 * 256 - 4096), 1);
    EXPECT_EQ(word(5236 + 4 * 256), 65535u);
    EXPECT_NEAR(word(6264 + 4 * 100), k2 * (100 * 256 - 4096), 1);
    u16 scale1, scale2;
    memcpy(&scale1, (u8 const*)r + 7300, 2);
    memcpy(&scale2, (u8 const*)r + 7302, 2);
    EXPECT_EQ(scale1, u16(k1 * 256));
    EXPECT_EQ(scale2, u16(k2 * 256));
    EXPECT_EQ(+r->blackLevel, 4096);
  });
}

TEST(CaptureBlackLevel, BinnedDefectsCollapseAndSortByRowThenColumn) {
  auto entry = [](u32 x, u32 y, u32 flags) { return x | y << 13 | flags << 24; };
  u32 table[6] = {entry(101, 51, 3), entry(100, 50, 1), entry(20, 80, 0),
                  entry(21, 81, 2),  entry(9, 50, 0),   entry(4095 * 2, 2047, 0)};
  u64 size = sizeof table;
  u32 count = 6;
  ASSERT_EQ(CImageCaptureVano::UpdateDPCForSIFBinning(table, &size, &count), 0);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(table[0], entry(4, 25, 0));
  EXPECT_EQ(table[1], entry(50, 25, 0));
  EXPECT_EQ(table[2], entry(10, 40, 0));
  EXPECT_EQ(table[3], entry(4095, 1023, 0));
  // A count larger than the table's bytes reads no further than the table.
  u32 one[1] = {entry(2, 2, 0)};
  u64 small = 4;
  u32 many = 1000;
  ASSERT_EQ(CImageCaptureVano::UpdateDPCForSIFBinning(one, &small, &many), 0);
  EXPECT_EQ(many, 1u);
}

// Window requests -> the frame's windows, including requests at and beyond
// the sensor's edges (64 x 48 here).
TEST(CaptureWindows, RequestsBecomeTheFramesWindowsAndThoseOutsideTheSensorAreRefused) {
  struct Case {
    char const* what;
    sICRect input, crop, output;
    u16 outW, outH;
    sICRect fes;  // the record's FES crop
    u16 cropRect[4];
    u16 scalerW, scalerH;
    bool refused;
    // The back end's raw input: the crop window's picture, unscaled (0:
    // the scaler's size, where the two are one).
    u16 rawW = 0, rawH = 0;
  } const cases[] = {
      {"full sensor", {0, 0, 64, 48}, {0, 0, 64, 48}, {}, 0, 0, {0, 0, 64, 48}, {0, 0, 64, 48}, 64, 48, false},
      {"zoom 2x centred",
       {16, 12, 32, 24},
       {16, 12, 32, 24},
       {0, 0, 32, 24},
       16,
       12,
       {0, 0, 32, 24},
       {0, 0, 32, 24},
       16,
       12,
       false,
       32,
       24},
      {"smallest window", {63, 47, 1, 1}, {63, 47, 1, 1}, {}, 0, 0, {0, 0, 1, 1}, {0, 0, 1, 1}, 1, 1, false},
      {"one pixel beyond", {1, 0, 64, 48}, {0, 0, 65, 48}, {}, 0, 0, {0, 0, 64, 48}, {0, 0, 64, 48}, 64, 48, true},
      {"zero size", {0, 0, 0, 48}, {0, 0, 64, 0}, {}, 0, 0, {0, 0, 64, 48}, {0, 0, 64, 48}, 64, 48, true},
      {"wrapping offset",
       {0xFFFFFFF0u, 0, 32, 24},
       {0xFFFFFFF0u, 0, 32, 24},
       {},
       0,
       0,
       {0, 0, 64, 48},
       {0, 0, 64, 48},
       64,
       48,
       true},
      {"scaler beyond the crop",
       {0, 0, 64, 48},
       {0, 0, 32, 24},
       {0, 0, 40, 24},
       0,
       0,
       {0, 0, 32, 24},
       {0, 0, 64, 48},
       32,
       24,
       true},
  };
  for (auto const& c : cases) {
    static Case const* k;
    k = &c;
    OnBoard([] {
      Rig rig;
      rig.Stream();
      rig.Frame();
      sProcWindowState& pw = rig.cap.ProcWindow();
      pw.valid = 1;
      pw.input = k->input;
      pw.crop = k->crop;
      pw.inputChanged = pw.cropChanged = 1;
      if (k->output.width != 0) {
        pw.output = k->output;
        pw.outputWidth = k->outW;
        pw.outputHeight = k->outH;
        pw.outputChanged = 1;
      }
      rig.Frame();
      sMetaData* r = rig.cap.CurrentRecord();
      SCOPED_TRACE(k->what);
      // The record of the frame after the boundary carries the windows.
      CBuffer* sent = nullptr;
      (void)sent;
      EXPECT_EQ(+r->fesCrop[0], k->fes.x);
      EXPECT_EQ(+r->fesCrop[2], k->fes.width);
      EXPECT_EQ(+r->fesCrop[3], k->fes.height);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(+r->crop[i], k->cropRect[i]) << i;
      EXPECT_EQ(+r->sensorFrameWidth, k->scalerW);
      EXPECT_EQ(+r->sensorFrameHeight, k->scalerH);
      // The processing controller's share: the front-end crop and the
      // back end's input, which its front scaler crops and scales.
      sAlgoSizeMeta const* be = AlgoSizeMeta(r);
      sBTRect fe = UnalignedLoad<sBTRect>(&be->feCrop);
      EXPECT_EQ(fe.x, k->fes.x);
      EXPECT_EQ(fe.width, k->fes.width);
      EXPECT_EQ(fe.height, k->fes.height);
      EXPECT_EQ(UnalignedLoad<u32>(&be->beInputWidth), k->rawW != 0 ? k->rawW : k->scalerW);
      EXPECT_EQ(UnalignedLoad<u32>(&be->beInputHeight), k->rawH != 0 ? k->rawH : k->scalerH);
      EXPECT_EQ(fwtest::LogText().find("refused") != std::string::npos, k->refused);
    });
  }
}

class FixedWindowSensor : public StubSensor {
 public:
  int IsReadOutWindowSupported() override { return 0; }
};

TEST(CaptureWindows, AReadoutChangeTheSensorCannotTakeOnTheFlyMakesTheNextFrameStandby) {
  OnBoard([] {
    Rig rig;
    FixedWindowSensor fs;
    rig.cap.SensorSet(&fs);
    rig.Stream();
    sProcWindowState& pw = rig.cap.ProcWindow();
    pw.valid = 1;
    rig.Frame();
    int unarms = rig.cap.Count("unarm");
    pw.input = {0, 0, 32, 24};
    pw.inputChanged = 1;
    rig.Frame();
    EXPECT_EQ(rig.cap.MainState(), MainPassFrame);
    EXPECT_EQ(rig.cap.Count("unarm"), unarms + 1);
    EXPECT_EQ(rig.cap.ForceStandbyNext(), 0);
  });
}

// ---- figures ----

// Wall time of the per-frame update path (split of one result, trigger of
// the group due) against a sensor that records its writes.
TEST(CaptureUpdateFigures, PerFrameUpdatePathWallTime) {
  OnBoard([] {
    UpdRig rig;
    rig.ds.e = 2;
    rig.ds.g = 1;
    rig.Stream();
    constexpr int kFrames = 20000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      sAEMetaData r = UpdRig::Result(kAEUpdExposure | kAEUpdGain | kAEUpdFrameLength, u32(100000 + 1000 * (i % 50)),
                                     u16(256 + (i % 7) * 32), u16(i));
      r.Set<u32>(kAETotalVSize, 500);
      rig.cap.AeControl(0, &r, false);
      rig.cap.AEUpdateTrigger(false);
      if (rig.ds.writes.size() > 1000) rig.ds.writes.clear();
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kFrames;
    std::printf("per-frame update path (exposure control, split, trigger): %.0f ns wall per frame\n", ns);
    EXPECT_LE(rig.cap.ExposureQueue()->UpdateQueueSize(), 4u);
  });
}

}  // namespace
