// The exposure carried across a readout switch, as a pure function on
// tables of readouts: the product exposure x gain is kept after the clock
// and binning ratios, and a zero clock, binning word, frame or flicker word
// divides nothing.
#include <gtest/gtest.h>

#include "filters/IC/CImageCaptureVano.h"

namespace {

using V = CImageCaptureVano;

double Product(V::sContextExposure const& e) {
  return double(e.exposure) * e.analog / 256.0 * e.digital / 256.0 * e.third / 256.0;
}

struct Case {
  char const* what;
  V::sContextExposure in;
  V::sReadoutTiming from, to;
  u32 flicker;
  double ratio;  // expected product after / before
};

constexpr V::sReadoutTiming kFull{65816327, 1864, 1178, 0x100};
constexpr V::sReadoutTiming kBinned{65816327, 1864, 1178, 0x80};

TEST(ContextExposure, ProductKeptAfterTheReadoutRatios) {
  Case const cases[] = {
      {"full to binned", {400000, 512, 256, 256, 1178}, kFull, kBinned, 0, 0.5},
      {"binned to full", {400000, 512, 256, 256, 1178}, kBinned, kFull, 0, 2.0},
      {"gains folded into analog", {300000, 300, 384, 320, 1178}, kFull, kFull, 0, 1.0},
      {"clock doubled", {200000, 256, 256, 256, 1178}, kFull, {131632654, 1864, 1178, 0x100}, 0, 2.0},
      {"old clock 0: ratio 1", {200000, 256, 256, 256, 1178}, {0, 1864, 1178, 0x100}, kFull, 0, 1.0},
      {"old binning 0: ratio 1", {200000, 256, 256, 256, 1178}, {65816327, 1864, 1178, 0}, kBinned, 0, 1.0},
  };
  for (Case const& c : cases) {
    V::sContextExposure out = V::ContextExposureRescale(c.in, c.from, c.to, c.flicker);
    EXPECT_NEAR(Product(out) / Product(c.in), c.ratio, 0.01 * c.ratio) << c.what;
    EXPECT_EQ(out.digital, 256) << c.what;
    EXPECT_EQ(out.third, 256) << c.what;
    EXPECT_GE(out.analog, 256) << c.what;
    EXPECT_EQ(out.frameLength, c.to.frameLength) << c.what;
  }
}

TEST(ContextExposure, ExposureCutToTheFrameAndToWholeFlickerPeriods) {
  // 3 frames' worth of light: the exposure is the frame, the rest gain.
  u32 const frame = 1864u * 1178u;
  V::sContextExposure out = V::ContextExposureRescale({3 * frame, 256, 256, 256, 1178}, kFull, kFull, 0);
  EXPECT_EQ(out.exposure, frame);
  EXPECT_EQ(out.analog, 768);
  // 100 Hz flicker: periods of pixel clock / 100 (word 100 x 2^15).
  u32 const period = 65816327u / 100u;
  out = V::ContextExposureRescale({period * 2 + period / 2, 256, 256, 256, 1178}, kFull, kFull, 100u << 15);
  EXPECT_NEAR(double(out.exposure), 2.0 * period, 2.0);
  EXPECT_NEAR(Product(out), 2.5 * period, 0.01 * 2.5 * period);
  // Shorter than one period: kept.
  out = V::ContextExposureRescale({period / 2, 256, 256, 256, 1178}, kFull, kFull, 100u << 15);
  EXPECT_EQ(out.exposure, period / 2);
}

TEST(ContextExposure, ZeroesDivideNothing) {
  // Exposure 0: gain at unity; flicker word 0: no cut; a readout with no
  // frame: no cap.
  V::sContextExposure out = V::ContextExposureRescale({0, 512, 256, 256, 0}, kFull, kBinned, 0);
  EXPECT_EQ(out.exposure, 0u);
  EXPECT_EQ(out.analog, 256);
  out = V::ContextExposureRescale({123456, 256, 256, 256, 0}, kFull, {65816327, 0, 0, 0x100}, 0);
  EXPECT_EQ(out.exposure, 123456u);
  EXPECT_EQ(out.analog, 256);
  // A configuration without timing has no frame rate.
  sCImageSensorConfig c{};
  EXPECT_EQ(V::ConfigFrameRateQ8(&c), 0u);
  EXPECT_EQ(V::ConfigFrameRateQ8(nullptr), 0u);
  c.mainClock = 65816327;
  c.lineLength = 1864;
  c.frameLength = 1178;
  EXPECT_EQ(V::ConfigFrameRateQ8(&c), u32(u64(65816327) * 256 / (1864u * 1178u)));
}

}  // namespace
