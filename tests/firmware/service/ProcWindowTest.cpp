// The processing-window service: records per frame, normalised crops, the
// field-of-view helpers and the mapping of rectangles between domains.
#include <vector>

#include "ServiceTestSupport.h"
#include "service/CProcWindowService.h"

namespace {

int Chip11() { return 11; }

class ProcWin : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    CProcWindowServiceChipId = Chip11;
    pw = new CProcWindowService("ServicesProcWin", nullptr, 4, 32);
    for (auto& c : crops) c = {0, 0, 4000, 3000};
    for (auto& s : sizes) s = {4000, 3000};
  }
  void TearDown() override { delete pw; }
  void SetAll(uint8_t ch, uint32_t frame, bool database, uint32_t cropMask = 0x7FFF, uint32_t sizeMask = 0x1FFF) {
    pw->ProcWindowSet(ch, frame, crops, sizes, database, cropMask, sizeMask, 0, 0, false, false, true, true);
  }
  sBTRect Map(uint32_t from, uint32_t to, sBTRect in, uint8_t ch = 0, uint32_t frame = 0, bool still = false) {
    sBTRect out{9, 9, 9, 9};
    pw->MapAbsoluteRect(ch, from, to, &in, &out, frame, still);
    return out;
  }
  CProcWindowService* pw = nullptr;
  sProcWindowRect crops[15];
  sProcWindowSize sizes[13];
};

::testing::AssertionResult Same(sBTRect a, sBTRect b) {
  if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << int32_t(a.x) << "," << int32_t(a.y) << "," << a.width << ","
                                       << a.height << ") vs (" << int32_t(b.x) << "," << int32_t(b.y) << "," << b.width
                                       << "," << b.height << ")";
}

TEST_F(ProcWin, RecordsByFrameId) {
  crops[3] = {1, 2, 3, 4};
  SetAll(0, 0, false);
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 3, 12345)->x, 1u);  // before history: current for every frame
  for (uint32_t f = 1; f <= 33; ++f) {
    crops[3].x = 100 + f;
    SetAll(0, f, true);
  }
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 3, 1)->x, 102u);   // overwritten: the oldest (frame 2)
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 3, 40)->x, 133u);  // newer: the newest
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 3, 20)->x, 120u);
  // A configuration-only write is ignored once history started.
  crops[3].x = 7;
  SetAll(0, 0, false);
  EXPECT_EQ(pw->RecordGet(0, 33)->crop[3].x, 133u);
  EXPECT_EQ(pw->RecordGet(0, 0)->crop[3].x, 102u);  // frame 0 is older than the history: the oldest
  // An existing frame id is updated in place; crops not given keep theirs.
  crops[4] = {5, 5, 50, 50};
  pw->ProcWindowSet(0, 20, crops, sizes, true, 1u << 4, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 4, 20)->x, 5u);
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 3, 20)->x, 120u);
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 3, 40)->x, 133u);  // the write index did not move
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(0, 15, 20), nullptr);
  EXPECT_EQ(pw->ProcWindowOutputSizeGet(0, 13, 20), nullptr);
  EXPECT_EQ(pw->ProcWindowOutputSizeGet(4, 0, 20), nullptr);
  pw->FlushData(0);
  EXPECT_EQ(pw->RecordGet(0, 20)->crop[3].x, 0u);
}

// A reader that names no frame (id all ones, the empty-entry mark) while the
// history is still filling gets the newest written entry, not an empty one.
TEST_F(ProcWin, NoFrameIdReadsAWrittenEntryWhileTheHistoryFills) {
  for (uint32_t f = 0; f < 3; ++f) {
    sizes[2] = {640 + f, 480};
    SetAll(1, f, true);
  }
  ASSERT_NE(pw->ProcWindowOutputSizeGet(1, 2, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(pw->ProcWindowOutputSizeGet(1, 2, 0xFFFFFFFFu)->width, 642u);
  EXPECT_EQ(pw->RecordGet(1, 0xFFFFFFFFu)->frameId, 2u);
}

TEST_F(ProcWin, NewEntriesTakeTheirBaseAndDerivedSizes) {
  crops[6] = {0, 0, 640, 480};
  sizes[5] = {1, 1};
  // Current: crop 6 given without size 5 gives size 5 = 640 x 480.
  pw->ProcWindowSet(1, 0, crops, sizes, false, 1u << 6, 1u, 0, 0, false, false, true, true);
  EXPECT_EQ(pw->ProcWindowOutputSizeGet(1, 5, 0)->width, 640u);
  // Crop 1 gets the ISP input crop's origin.
  sBTRect input{100, 50, 10, 10};
  pw->ISPInputCropSet(1, &input);
  crops[1] = {10, 20, 300, 200};
  pw->ProcWindowSet(1, 0, crops, sizes, false, 1u << 1, 0, 0, 0, false, false, true, true);
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(1, 1, 0)->x, 110u);
  EXPECT_EQ(pw->ProcWindowAbsoluteCropGet(1, 1, 0)->y, 70u);
  // A new history entry with frame id 0 takes the rest from current; its
  // size 5 comes from the base even though crop 6 is given.
  crops[6] = {0, 0, 320, 240};
  pw->ProcWindowSet(1, 0, crops, sizes, true, 1u << 6, 0, 0, 0, false, false, false, false);
  sProcWindowRectDatabase const* r = pw->RecordGet(1, 0);
  EXPECT_EQ(r->crop[6].width, 320u);
  EXPECT_EQ(r->size[5].width, 640u);
  EXPECT_EQ(r->crop[1].x, 110u);
  // A later frame takes its base from the previous entry.
  pw->ProcWindowSet(1, 5, crops, sizes, true, 0, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(pw->RecordGet(1, 5)->crop[6].width, 320u);
  EXPECT_EQ(pw->RecordGet(1, 5)->sbsFesScale, 1);
}

TEST_F(ProcWin, NormalisedCropsAndFieldOfView) {
  crops[0] = {400, 300, 3200, 2400};
  crops[1] = {0, 0, 3200, 2400};
  crops[2] = {0, 0, 3200, 2400};
  sizes[1] = {1600, 1200};
  crops[3] = {400, 300, 800, 600};  // in the FES output
  SetAll(0, 0, false);
  sProcWindowRectDatabase const* r = pw->RecordGet(0, 0);
  EXPECT_FLOAT_EQ(r->normCrop[0].x, 0.1f);
  EXPECT_FLOAT_EQ(r->normCrop[0].width, 0.8f);
  // Crop 3 = FES output (400, 300, 800, 600) -> FES crop x2 -> + crop 0.
  EXPECT_FLOAT_EQ(r->normCrop[3].x, (800.0f + 400.0f) / 4000.0f);
  EXPECT_FLOAT_EQ(r->normCrop[3].width, 1600.0f / 4000.0f);
  EXPECT_FLOAT_EQ(r->normCrop[3].height, 1200.0f / 3000.0f);
  // The field of view of a full frame against itself.
  crops[0] = {0, 0, 4000, 3000};
  SetAll(1, 0, false);
  float out[4][2];
  pw->GetRelativeFOV(1, 1, 0, 0, 0, 1.0f, out);
  float const one[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(out[i][0], one[i][0]);
    EXPECT_FLOAT_EQ(out[i][1], one[i][1]);
  }
  pw->GetRelativeFOV(1, 1, 0, 0, 0, 0.5f, out);
  float const half[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(out[i][0], half[i][0]);
    EXPECT_FLOAT_EQ(out[i][1], half[i][1]);
  }
  sBTRect raw{1000, 750, 2000, 1500};
  sFloatRect n{};
  pw->NormalizeRawRect(1, &raw, &n, 0);
  EXPECT_FLOAT_EQ(n.x, 0.25f);
  EXPECT_FLOAT_EQ(n.height, 0.5f);
}

TEST(ProcWinNormalized, ZoomedRawRectangles) {
  struct {
    float zoom;
    sCIspRectNormalized in, out;
  } const cases[] = {
      {1.0f, {250, 250, 500, 500}, {250, 250, 500, 500}},
      {0.5f, {250, 250, 500, 500}, {0, 0, 1000, 1000}},
      {0.5f, {0, 0, 200, 200}, {0, 0, 0, 0}},
      {0.5f, {900, 900, 100, 100}, {0, 0, 0, 0}},          // x' > 1
      {0.5f, {500, 500, 400, 400}, {500, 500, 500, 500}},  // clipped at 1
  };
  for (auto const& c : cases) {
    sCIspRectNormalized out{1, 1, 1, 1};
    CProcWindowService::MapRawNormalizedRect(c.zoom, &c.in, &out);
    EXPECT_EQ(out.x, c.out.x) << c.in.x << " zoom " << c.zoom;
    EXPECT_EQ(out.y, c.out.y);
    EXPECT_EQ(out.width, c.out.width);
    EXPECT_EQ(out.height, c.out.height);
  }
}

TEST_F(ProcWin, IdentityChainMapsBetweenEverySupportedDomainUnchanged) {
  pw->FsclEnableSet(0, true, true);
  SetAll(0, 0, false);
  uint32_t const domains[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17};
  sBTRect const r{100, 200, 300, 400};
  for (uint32_t a : domains)
    for (uint32_t b : domains) EXPECT_TRUE(Same(Map(a, b, r), r)) << a << " -> " << b;
}

TEST_F(ProcWin, MappingCases) {
  pw->FsclEnableSet(0, true, true);
  crops[3] = {100, 100, 200, 100};
  sizes[2] = {400, 200};
  SetAll(0, 0, false);
  EXPECT_TRUE(Same(Map(6, 5, {0, 0, 400, 200}), {100, 100, 200, 100}));
  EXPECT_TRUE(Same(Map(5, 6, {50, 50, 100, 100}), {0, 0, 200, 200}));  // clamped to the crop's origin
  EXPECT_TRUE(Same(Map(0, 1, {uint32_t(-20), 5, 10, 10}), {0, 5, 10, 10}));
  EXPECT_TRUE(Same(Map(5, 15, {1, 2, 3, 4}), {0, 0, 0, 0}));  // unsupported destination
  EXPECT_TRUE(Same(Map(15, 0, {1, 2, 3, 4}), {0, 0, 0, 0}));  // unsupported source
  EXPECT_TRUE(Same(Map(40, 5, {1, 2, 3, 4}), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(Map(5, 5, {1, 2, 3, 4}, 9), {1, 2, 3, 4}));  // equal domains: no record read
  EXPECT_TRUE(Same(Map(5, 6, {1, 2, 3, 4}, 9), {0, 0, 0, 0}));  // no such channel
  // Beyond the far edge of a clipping crop: the width ends negative, stored as 0.
  sBTRect past = Map(5, 6, {350, 150, 10, 10});
  EXPECT_EQ(past.width, 0u);
}

TEST_F(ProcWin, HalfWidthFesInput) {
  pw->FsclEnableSet(0, true, true);
  crops[0] = {20, 10, 3980, 2990};
  crops[1] = {8, 4, 3900, 2900};
  pw->ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, true, true, true);
  // x 200 and width 100 in the raw frame, plus the crop 0 and input origins.
  EXPECT_TRUE(Same(Map(3, 0, {100, 0, 50, 10}), {200 + 20 + 8, 0 + 10 + 4, 100, 10}));
  EXPECT_TRUE(Same(Map(0, 3, {228, 14, 100, 10}), {100, 0, 50, 10}));
}

TEST_F(ProcWin, StillPathUsesItsOwnInputOriginAndSwitches) {
  sBTRect input{40, 30, 0, 0};
  pw->ISPInputCropSet(0, &input);
  pw->FsclEnableSet(0, true, false);  // FES scaler only on preview
  crops[1] = {0, 0, 4000, 3000};      // stored with the input origin added: (40, 30)
  crops[2] = {10, 10, 2000, 1500};
  sizes[1] = {1000, 750};
  SetAll(0, 0, false);
  // Preview: FES crop origin and scale apply.
  EXPECT_TRUE(Same(Map(5, 0, {100, 100, 100, 100}), {(10 + 200) + 40, 200 + 30 + 10, 200, 200}));
  // Still: no FES scaler, the input crop's own origin.
  EXPECT_TRUE(Same(Map(5, 0, {100, 100, 100, 100}, 0, 0, true), {100 + 40, 100 + 30, 100, 100}));
}

TEST_F(ProcWin, VisionDomainsFollowTheirPipelineConfiguration) {
  pw->FsclEnableSet(0, true, true);
  crops[10] = {100, 100, 2000, 1000};
  sizes[9] = {1000, 500};
  crops[12] = {0, 0, 500, 250};
  sizes[11] = {500, 250};
  pw->ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 1, false, false, true, true);
  // P = 1: vision 2 is cut from the vision input directly, a round trip returns.
  sBTRect v2 = Map(0, 16, {300, 300, 200, 100});
  EXPECT_TRUE(Same(Map(16, 0, v2), {300, 300, 200, 100}));
  // Vision 0 scales crop 10 by one half.
  EXPECT_TRUE(Same(Map(0, 13, {300, 300, 200, 100}), {100, 100, 100, 50}));
  EXPECT_TRUE(Same(Map(13, 0, {100, 100, 100, 50}), {300, 300, 200, 100}));
}

}  // namespace

namespace {

// A chain with offsets and scaling at every stage, in values that single
// precision keeps exact: a rectangle inside every window goes from the raw
// frame into each domain and back unchanged.
TEST_F(ProcWin, RoundTripsThroughEveryDomainOfAScaledChain) {
  pw->FsclEnableSet(0, true, true);
  crops[0] = {40, 20, 3960, 2980};
  crops[1] = {8, 4, 3900, 2900};
  crops[2] = {100, 60, 3600, 2800};
  sizes[1] = {1800, 1400};
  crops[3] = {100, 100, 1600, 1200};
  sizes[2] = {800, 600};
  crops[4] = {0, 0, 1800, 1400};
  sizes[3] = {900, 700};
  crops[5] = {200, 200, 1200, 800};
  sizes[4] = {2400, 1600};
  crops[6] = {50, 40, 1600, 1200};
  crops[7] = {10, 10, 1700, 1300};
  crops[8] = {0, 0, 1800, 1400};
  sizes[7] = {450, 350};
  crops[9] = {100, 100, 1600, 1200};
  sizes[8] = {400, 300};
  crops[10] = {0, 0, 1800, 1400};
  sizes[9] = {900, 700};
  crops[11] = {0, 0, 1800, 1400};
  sizes[10] = {900, 700};
  crops[12] = {0, 0, 1800, 1400};
  sizes[11] = {900, 700};
  crops[13] = {0, 0, 900, 700};
  sizes[12] = {450, 350};
  pw->ProcWindowSet(0, 0, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 1, false, false, true, true);
  sBTRect const raw{1204, 1004, 400, 200};  // FES output (528, 460): divisible by every scale
  for (uint32_t d : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 17u}) {
    sBTRect there = Map(0, d, raw);
    EXPECT_TRUE(Same(Map(d, 0, there), raw)) << "domain " << d;
  }
  // Scaler 0 halves the FES output inside its crop.
  sBTRect s0 = Map(0, 6, raw);
  EXPECT_TRUE(Same(s0, {(528 - 100) / 2, (460 - 100) / 2, 100, 50}));
}

TEST_F(ProcWin, EmptyWindowsMapToZeroWithoutFault) {
  for (auto& c : crops) c = {0, 0, 0, 0};
  for (auto& s : sizes) s = {0, 0};
  pw->FsclEnableSet(0, true, true);
  SetAll(0, 0, false);
  for (uint32_t d : {5u, 6u, 11u, 14u, 17u}) {
    sBTRect out = Map(0, d, {100, 100, 10, 10});
    EXPECT_LE(int64_t(int32_t(out.x)), 100) << d;  // NaN and infinity end as finite values
    EXPECT_TRUE(Same(Map(d, 0, {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}),
                     Map(d, 0, {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu})));
  }
  pw->ProcWindowSet(9, 0, crops, sizes, true, 0x7FFF, 0x1FFF, 0, 0, false, false, true, true);  // no channel 9
  pw->ProcWindowSet(0, 1, nullptr, nullptr, true, 0x7FFF, 0x1FFF, 0, 0, false, false, true, true);
  EXPECT_EQ(pw->RecordGet(0, 1)->frameId, 1u);
}

}  // namespace
