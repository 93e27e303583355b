// The host's YCC DMA output on the streamed board: the output configured
// with a stride of the host's and switched on, its frames arrive in the
// host's YCC buffers laid out with that stride; and the host's crop, zoom
// and output commands of the generation layer, answered as the host sees
// them, bad input included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "isp_model.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;
using fwtest::streamcmd::kYccFill;

class YccOutput : public fwtest::BoardTest {
 protected:
  void Boot() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    world::Illuminant dim;
    dim.lux = 3;
    sensors->SetLight(dim);
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

// The part of a plane the picture filled: rows and the widest row whose
// bytes are not all the host's fill; the mean of what it holds.
struct Filled {
  uint32_t width = 0, rows = 0;
  double mean = 0;
};
Filled FilledPart(uint8_t const* plane, uint32_t size, uint32_t stride) {
  Filled s;
  double sum = 0;
  uint64_t n = 0;
  for (uint32_t r = 0; r < size / stride; ++r) {
    uint8_t const* row = plane + size_t(r) * stride;
    uint32_t w = stride;
    while (w > 0 && row[w - 1] == kYccFill) --w;
    if (w == 0) continue;
    s.rows = r + 1;
    if (w > s.width) s.width = w;
    for (uint32_t x = 0; x < w; ++x) sum += row[x];
    n += w;
  }
  s.mean = n ? sum / double(n) : 0;
  return s;
}
double PreviewLumaMean(fwtest::ReceivedFrame const& f) {
  double sum = 0;
  for (uint32_t r = 0; r < f.height; ++r)
    for (uint32_t x = 0; x < f.width; ++x) sum += f.luma[size_t(r) * f.lumaStride + x];
  return sum / (double(f.width) * f.height);
}

// The YCC output on with a stride of the host's (the tight one and one with
// 960 bytes to spare): every frame's YCC buffer holds the colour block's
// 1280 x 960 picture (the front scaler's output), luma rows and half as many
// chroma rows at the host's stride, nothing written past the picture in any
// row or below its last row, and the same picture as the preview.
TEST_F(YccOutput, TheHostsStrideShowsInTheFramesItReceives) {
  for (uint32_t stride : {1280u, 2240u}) {
    if (stride != 1280u) sensors.reset(), Shutdown();
    Boot();
    StreamOptions o;
    o.yccStride = stride;
    o.yccHeight = 1024;  // 64 rows more than the picture
    uint32_t ycc = 0, misplaced = 0, unlike = 0;
    Filled luma, chroma;
    double worst = 0;
    StreamSession s(*this, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasImage || !f.hasYcc) return;
      ++ycc;
      EXPECT_EQ(f.yccStride, stride);
      luma = FilledPart(f.yccLuma, f.yccLumaSize, f.yccStride);
      chroma = FilledPart(f.yccChroma, f.yccChromaSize, f.yccStride);
      if (luma.width != 1280 || luma.rows != 960 || chroma.width != 1280 || chroma.rows != 480) ++misplaced;
      double const d = std::fabs(luma.mean - PreviewLumaMean(f));
      if (f.frame >= 3 && d > 3.0) ++unlike;
      if (f.frame >= 3 && d > worst) worst = d;
    };
    ASSERT_TRUE(s.Run(board::kSecond, 10)) << s.StepsText();
    EXPECT_GE(ycc, 10u);
    EXPECT_EQ(misplaced, 0u) << "last: luma " << luma.width << " x " << luma.rows << ", chroma " << chroma.width
                             << " x " << chroma.rows;
    EXPECT_EQ(unlike, 0u);
    EXPECT_EQ(s.Outstanding(), 0u);
    std::printf("stride %u: %u frames with a YCC buffer, luma %u x %u (mean %.1f), chroma %u x %u (mean %.1f); "
                "luma mean within %.2f of the preview's\n",
                stride, ycc, luma.width, luma.rows, luma.mean, chroma.width, chroma.rows, chroma.mean, worst);
  }
}

}  // namespace
