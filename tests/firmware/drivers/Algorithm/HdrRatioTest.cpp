// The HDR exposure-ratio search as a pure function of clip histograms, tone
// curves and the frame's exposure values.
#include <cmath>
#include <vector>

#include "ToneCoreFixture.h"
#include "drivers/Algorithm/3A/CAEHdrExposureRatio/CAEHdrExposureRatio.h"

namespace {

using namespace tonetest;

// A curve rising to 64639 at point 200, then 16 per point to 65535 at 256:
// below clip level 254 up to point 239, below 253 up to point 223.
sToneCurveMetaData const& BandedCurve() {
  static sToneCurveMetaData c = [] {
    sToneCurveMetaData m{};
    for (int i = 0; i < 257; i++) m.curve[i] = u16(i < 200 ? i * 64639 / 200 : 65535 - 16 * (256 - i));
    return m;
  }();
  return c;
}

class HdrRatio : public ToneCore {
 protected:
  void SetUp() override {
    ToneCore::SetUp();
    hdr = new CAEHdrExposureRatio("ToneCurve00HDRRatioDrv", nullptr);
    ASSERT_NE(hdr, nullptr);
    hdr->Initialize();
  }
  void TearDown() override {
    delete hdr;
    ToneCore::TearDown();
  }
  // Clipping scores: the top 16 bins full (far above target), nothing, or a
  // little in the top bin (between the two thresholds).
  enum Score { kHigh, kLow, kMid };
  sAEHDRExposureOutputMeta Frame(Score s, sAEHdrFrameInput in) {
    auto h = s == kHigh ? Band(240, 255, 1000) : s == kMid ? Band(255, 255, 81) : Empty();
    hdr->BuildEndHist(h.get(), &BandedCurve());
    sAEHDRExposureOutputMeta out;
    std::memset(&out, 0xA5, sizeof out);
    EXPECT_EQ(hdr->Process(in, &out), 0);
    return out;
  }
  static sAEHdrFrameInput In(float ratio, u16 lux = 2000, u8 aeStable = 1, u8 aeSecond = 0, u8 mode = 0) {
    return {u16(ratio * 256), 256, lux, aeStable, aeSecond, mode, 100, 100};
  }
  CAEHdrExposureRatio* hdr = nullptr;
};

TEST_F(HdrRatio, ClipFeaturesCountTheNearAndClippedBands) {
  auto h = Hist([](int) { return 0u; });
  for (int i = 0; i < 256; i++) h->r[i] = 1, h->g[i] = 2, h->b[i] = 3;
  hdr->BuildEndHist(h.get(), &BandedCurve());
  // Near band: bins 223..237; clipped: 239..255.
  float const want[6] = {15, 17, 30, 34, 45, 51};
  for (u32 k = 0; k < 6; k++) EXPECT_FLOAT_EQ(hdr->Feature(k), want[k]) << k;

  // A curve that never reaches the clip level: the top two bins add up
  // over frames instead.
  sToneCurveMetaData low{};
  for (int i = 0; i < 257; i++) low.curve[i] = u16(i * 200);
  CAEHdrExposureRatio fresh("HDR", nullptr);
  fresh.BuildEndHist(h.get(), &low);
  fresh.BuildEndHist(h.get(), &low);
  float const twice[6] = {2, 2, 4, 4, 6, 6};
  for (u32 k = 0; k < 6; k++) EXPECT_FLOAT_EQ(fresh.Feature(k), twice[k]) << k;
}

// With auto-exposure applying each recommendation, a clipping scene raises
// the ratio 2 % a frame up to the lux limit (4.5 at 750 lux), where it stays.
TEST_F(HdrRatio, ClippingRaisesTheRatioTwoPercentAFrameUpToTheLuxLimit) {
  float want = 4.0f, frameRatio = 4.0f;
  for (int n = 1; n <= 8; n++) {
    auto out = Frame(kHigh, In(frameRatio, 750));
    want = std::fmin(4.5f, want * 1.02f);
    EXPECT_EQ(out.mode, 1u);
    EXPECT_EQ(out.value, u16(i32(want * 256))) << n;
    EXPECT_EQ(out.changed, n <= 6 ? 1 : 0) << n;
    EXPECT_EQ(out.held, 0);
    EXPECT_EQ(out.target, 92);  // 0.36
    EXPECT_EQ(out.filterStrength, 128);
    frameRatio = out.value / 256.0f;
  }
  // Auto-exposure that does not follow: past 1.02^2 above the frame's ratio
  // the search stops and keeps reporting.
  hdr->Initialize();
  std::vector<u16> values;
  for (int n = 0; n < 5; n++) {
    auto out = Frame(kHigh, In(2.0f, 2000));
    values.push_back(out.value);
    if (n >= 3) {
      EXPECT_EQ(out.changed, 1);
    }
  }
  EXPECT_EQ(values[0], 522);  // 2.04
  EXPECT_EQ(values[3], values[4]);
  EXPECT_GE(values[4], 532);
  EXPECT_LE(values[4], 543);
}

TEST_F(HdrRatio, RatioSettlesAtTheLuxLimit) {
  struct {
    u16 lux;
    u16 want;
  } const cases[] = {{0, 256}, {500, 256}, {600, 614}, {750, 1152}, {999, 2044}, {1000, 2048}, {65535, 2048}};
  for (auto const& c : cases) {
    CAEHdrExposureRatio h("HDR", nullptr);
    float r = 8.0f;
    sAEHDRExposureOutputMeta out{};
    for (int n = 0; n < 400; n++) {
      h.BuildEndHist(Band(240, 255, 1000).get(), &BandedCurve());
      h.Process(In(r, c.lux), &out);
      r = out.value / 256.0f;
    }
    EXPECT_EQ(out.value, c.want) << c.lux;
  }
}

// A scene without clipping lowers the ratio 1 % a frame, only while
// auto-exposure is stable or its second flag is set.
TEST_F(HdrRatio, DownStepsWaitForAutoExposure) {
  struct {
    u8 aeStable, aeSecond;
    bool down;
  } const cases[] = {{1, 0, true}, {0, 1, true}, {0, 0, false}, {1, 1, true}};
  for (auto const& c : cases) {
    CAEHdrExposureRatio h("HDR", nullptr);
    sAEHDRExposureOutputMeta out{};
    float r = 4.0f;
    for (int n = 0; n < 3; n++) {
      h.BuildEndHist(Empty().get(), &BandedCurve());
      h.Process(In(r, 2000, c.aeStable, c.aeSecond), &out);
      r = out.value / 256.0f;
    }
    EXPECT_EQ(out.value, c.down ? u16(i32(4.0f * 0.99f * 0.99f * 0.99f * 256)) : 1024)
        << int(c.aeStable) << int(c.aeSecond);
  }
  // Between the thresholds nothing moves.
  for (int n = 0; n < 3; n++) EXPECT_EQ(Frame(kMid, In(4.0f)).value, 1024);
  EXPECT_EQ(hdr->Counter(), 0);
}

TEST_F(HdrRatio, PropertiesPinHoldAndReset) {
  // Minimum = maximum pins the ratio and resets the filter every frame.
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropRatioMin, 768);
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropRatioMax, 768);
  for (int n = 0; n < 3; n++) {
    auto out = Frame(kHigh, In(1.0f));
    EXPECT_EQ(out.value, 768);
    EXPECT_EQ(out.filteredScore, 0);
  }
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropRatioMax, 8 * 256);

  // Hold: nothing moves and the record says held.
  Frame(kHigh, In(3.0f));
  u32 before = 0;
  hdr->PropertyRead(CAEHdrExposureRatio::kPropRatioRead, &before);
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropHoldOn, 0);
  for (int n = 0; n < 3; n++) {
    auto out = Frame(kHigh, In(3.0f));
    EXPECT_EQ(out.held, 1);
    EXPECT_EQ(out.value, before);
  }
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropHoldOff, 0);
  EXPECT_GT(Frame(kHigh, In(3.0f)).value, before);

  // A reset to 2000/256 starts from 7.5; a reprocessing frame takes no reset.
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropResetTo, 2000);
  auto out = Frame(kLow, In(3.0f));
  EXPECT_EQ(out.value, 1920);
  EXPECT_EQ(out.held, 0);
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropReset, 0);
  EXPECT_NE(Frame(kLow, In(3.0f, 2000, 0, 0, 5)).value, 256);
  EXPECT_EQ(Frame(kLow, In(3.0f, 2000, 0, 0, 0)).value, 1920);  // the request was used up

  // Limits and strengths are bounded; unknown ids change nothing.
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropRatioMin, 0);
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropRatioMax, 100 * 256);
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropFilterStrength, 1000);
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropTarget, 512);
  hdr->PropertyWrite(9999, 7);
  hdr->Initialize();
  out = Frame(kHigh, In(100.0f));
  EXPECT_EQ(out.filterStrength, 256);
  EXPECT_EQ(out.target, 256);
  u32 r = 0, untouched = 77;
  hdr->PropertyRead(CAEHdrExposureRatio::kPropRatioRead, &r);
  EXPECT_EQ(r, 2048u);  // the frame's 100 limited to the maximum 8
  hdr->PropertyRead(2643, &untouched);
  EXPECT_EQ(untouched, 77u);
}

TEST_F(HdrRatio, OtherModesSearchNothingAndFramesWithoutCountsScoreNothing) {
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropMode, 2);
  for (int n = 0; n < 3; n++) EXPECT_EQ(Frame(kHigh, In(2.0f)).changed, 0);
  EXPECT_FLOAT_EQ(hdr->Ratio(), 1.0f);

  hdr->PropertyWrite(CAEHdrExposureRatio::kPropMode, 1);
  Frame(kHigh, In(2.0f));
  float const filtered = hdr->Filtered();
  i16 const counter = hdr->Counter();
  auto in = In(2.0f);
  in.normP = 0;
  Frame(kHigh, in);
  in.normP = 100, in.normQ = 0;
  Frame(kHigh, in);
  EXPECT_TRUE(std::isfinite(hdr->Filtered()));
  EXPECT_FLOAT_EQ(hdr->Filtered(), filtered);
  EXPECT_EQ(hdr->Counter(), counter);
}

// The AE-bias mode swaps in its own model and walks the 1/8-stop candidates
// between the bias limits 1 and 4, starting from the frame's own bias.
TEST_F(HdrRatio, AEBiasModeStepsThroughTheCandidates) {
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropMode, 0);
  auto in = In(1.0f);
  in.aeBias = 512;
  auto out = Frame(kHigh, in);
  EXPECT_EQ(out.mode, 0u);
  EXPECT_EQ(out.target, 89);  // 0.35
  EXPECT_EQ(out.filterStrength, 0);
  EXPECT_EQ(hdr->ClipLevel(), 253);
  EXPECT_EQ(out.value, u16(i32(2.181f * 256)));
  EXPECT_EQ(hdr->CandidateIndex(), 9);
  for (int n = 0; n < 12; n++) out = Frame(kHigh, in);
  EXPECT_EQ(out.value, 1024);  // 4.0, the bias maximum
  EXPECT_EQ(out.changed, 0);
  for (int n = 0; n < 30; n++) out = Frame(kLow, in);
  EXPECT_EQ(out.value, 256);
  EXPECT_EQ(hdr->CandidateIndex(), 0);
  // The model stays after a switch back.
  hdr->PropertyWrite(CAEHdrExposureRatio::kPropMode, 1);
  EXPECT_EQ(Frame(kLow, In(1.0f)).target, 89);
}

}  // namespace
