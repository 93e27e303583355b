// The convolution run-time model as a pure function of a stage's register
// image: off stages, the kernel heights it is defined for, its arithmetic
// helpers, and estimates that grow with the work (printed with their ratio
// to the ISP model's duration of the same job).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "isp_m2m.h"
#include "isp_model.h"

namespace {

// A convolution image: kernel kw x kh, `filters` filters, output ow x oh.
std::vector<u32> Image(u32 kw, u32 kh, u32 filters, u32 ow, u32 oh, bool on = true) {
  std::vector<u32> img(440, 0);
  img[0] = (on ? 1u : 0u) | (filters - 1) << 8;
  img[3] = kh | kw << 6;
  img[138] = ow | oh << 15;
  img[140] = oh;
  return img;
}

TEST(ConvPerfModel, OffStagesCostNothingAndHeightsOutsideTheModelAreRefused) {
  CIspConvPerfModelVuno m(0);
  EXPECT_EQ(m.Estimate(Image(3, 3, 1, 638, 478, false).data(), 640, 480), 0);
  struct {
    u32 kh;
    bool defined;
  } const cases[] = {{0, false}, {1, true}, {31, true}, {32, false}, {63, false}};
  for (auto const& c : cases) {
    int e = m.Estimate(Image(3, c.kh, 1, 638, 478).data(), 640, 480);
    if (c.defined)
      EXPECT_GE(e, 139) << c.kh;
    else
      EXPECT_EQ(e, -1) << c.kh;
  }
  EXPECT_EQ(m.Estimate(nullptr, 640, 480), -1);
}

TEST(ConvPerfModel, HelpersAndTheStartTerm) {
  EXPECT_EQ(CIspConvPerfModelVuno::Lcm(6, 4), 12);
  EXPECT_EQ(CIspConvPerfModelVuno::P2(6, 4), 2);
  EXPECT_EQ(CIspConvPerfModelVuno::Lcm(16, 1), 16);
  EXPECT_EQ(CIspConvPerfModelVuno::P2(0, 0), 1);
  CIspConvPerfModelVuno m(0);
  EXPECT_GE(m.Estimate(Image(1, 1, 1, 4, 4).data(), 4, 4), 139);  // never below the start term
}

TEST(ConvPerfModel, EstimatesGrowWithTheWork) {
  CIspConvPerfModelVuno m(0);
  struct Case {
    u32 k, filters, w, h;
  } const cases[] = {{3, 1, 320, 240}, {3, 1, 640, 480}, {5, 1, 640, 480}, {3, 4, 640, 480}};
  // Four times the pixels or four times the filters cost more; a 5 x 5
  // kernel costs about what a 3 x 3 does (the engine's passes hide the
  // taps), so it is printed only.
  int e[4] = {};
  for (u32 i = 0; i < 4; ++i) {
    Case const& c = cases[i];
    e[i] = m.Estimate(Image(c.k, c.k, c.filters, c.w - c.k + 1, c.h - c.k + 1).data(), c.w, c.h);
    u64 bytes = u64(c.w) * c.h + u64(c.w - c.k + 1) * c.filters * (c.h - c.k + 1);
    // The model's job: its bytes and the convolution engine's work.
    std::vector<u32> image = Image(c.k, c.k, c.filters, c.w - c.k + 1, c.h - c.k + 1);
    std::vector<uint32_t> bank(0x20000 / 4, 0);
    std::copy(image.begin(), image.end(), bank.begin() + 0x18068 / 4);
    isp::m2m::Engine const* engine = isp::m2m::EngineOf(34);
    ASSERT_NE(engine, nullptr);
    double job = double(isp::Isp::JobDuration(bytes) + engine->work(bank)) / board::kMicrosecond;
    std::printf("%ux%u kernel %u, %u filters: estimate %d clocks, model job %.1f us, ratio %.2f clocks/us\n", c.w, c.h,
                c.k, c.filters, e[i], job, e[i] / job);
  }
  EXPECT_GT(e[1], e[0]);
  EXPECT_GT(e[2], 0);
  EXPECT_GT(e[3], e[1]);
}

}  // namespace
