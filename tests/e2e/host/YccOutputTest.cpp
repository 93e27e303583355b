// The host's YCC DMA output on the streamed board: the output configured
// with a stride of the host's and switched on, its frames arrive in the
// host's YCC buffers laid out with that stride; and the host's crop, zoom
// and output commands of the generation layer, answered as the host sees
// them, bad input included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <board/sim.h>

#include "CamerasTest.h"
#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CObject.h"
#include "fwtest/board_test.h"
#include "fwtest/flows.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "isp_config_block.h"
#include "isp_model.h"
#include "service/CProcWindowService.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;
using fwtest::streamcmd::kYccFill;

using YccOutput = e2e::DimChartTest;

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

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutRect(uint8_t* p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Put32(p, x), Put32(p + 4, y), Put32(p + 8, w), Put32(p + 12, h);
}
uint32_t Get32(std::vector<uint8_t> const& a, size_t at) {
  uint32_t v = 0;
  if (a.size() >= at + 4) std::memcpy(&v, a.data() + at, 4);
  return v;
}
uint16_t Get16(std::vector<uint8_t> const& a, size_t at) {
  uint16_t v = 0;
  if (a.size() >= at + 2) std::memcpy(&v, a.data() + at, 2);
  return v;
}

// The crop, zoom and output commands on a channel that is set up and
// configured (front scaler output 1280 x 960), each answered as the host
// sees it: bad values and short commands refused, crops outside the front
// scaler's output logged and taken, a zoom factor below 1.0x raised.
TEST_F(YccOutput, CropZoomAndOutputCommandsAnswerTheHost) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  struct Case {
    char const* what;
    uint32_t id, length;
    std::vector<uint32_t> words;  // from +12
    uint16_t status;
    char const* logged;  // a line the firmware logs, or null
  } const cases[] = {
      {"YCC output, stride 0", CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 32, {0, 0, 960, 0, 0}, 1,
       "YCC DMA output refused: stride 0"},
      {"YCC output, height 0", CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 32, {1280, 0, 0, 0, 0}, 1,
       "YCC DMA output refused: stride 1280, height 0"},
      {"YCC output, 4 GB planes", CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 32, {0x10000, 0, 0x10000, 0, 0}, 1, nullptr},
      {"YCC output, short", CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 24, {1280, 0, 960}, 1, "24 bytes, 28 needed"},
      {"YCC capture, stride 0", CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, {0, 0, 960}, 1,
       "YCC capture output refused"},
      {"YCC capture", CISP_CMD_CH_YCC_CAPTURE_DMAOUT_CONFIG_SET, 24, {1280, 0, 960}, 0, nullptr},
      {"preview scaler 3", CISP_CMD_CH_PREVIEW_SCALER_SET, 16, {3}, 1, "preview scaler 3 refused"},
      {"preview scaler 1", CISP_CMD_CH_PREVIEW_SCALER_SET, 16, {1}, 0, nullptr},
      {"BES crop past the FES output", CISP_CMD_CH_CROP_SET, 28, {800, 0, 640, 480}, 0,
       "Invalid BES[0] crop [800 0 640 480]  FES output [1280 960]"},
      {"YCC crop past the FES output", CISP_CMD_CH_YCC_DMAOUT_CROP_SET, 28, {0, 600, 1280, 480}, 0,
       "Invalid YCC crop [0 600 1280 480]  FES output [1280 960]"},
      {"BES crop, short", CISP_CMD_CH_CROP_SCL1_SET, 20, {0, 0}, 1, "20 bytes, 28 needed"},
      {"output index 7", CISP_CMD_CH_OUTPUT_ENABLE, 20, {7, 1}, 0, nullptr},
      {"chroma offsets of output 9", CISP_CMD_CH_SCALER_CHROMA_SAMPLE_OFFSET_SET, 20, {0x0101, 9}, 0, nullptr},
      {"valid rectangle, short", CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET, 68, {}, 1, "68 bytes, 84 needed"},
  };
  for (Case const& c : cases) {
    size_t const logged = host->Terminal().size();
    s.Send(c.id, 0, c.length, [&](uint8_t* p) {
      for (size_t i = 0; i < c.words.size() && 16 + 4 * i <= c.length; ++i) Put32(p + 12 + 4 * i, c.words[i]);
    });
    fwtest::Step const& step = s.Steps().back();
    EXPECT_TRUE(step.answered) << c.what;
    EXPECT_EQ(step.status, c.status) << c.what;
    if (c.logged == nullptr) continue;
    bool found = false;
    for (size_t i = logged; i < host->Terminal().size(); ++i)
      found = found || host->Terminal()[i].text.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": no \"" << c.logged << "\"";
  }
  // The scalers' windows and the active area read back (0x0800, 0x080b):
  // scaler 0's as the crop above left it, scaler 1's as the host sets it,
  // the sensor's whole frame.
  s.Send(CISP_CMD_CH_CROP_SCL1_SET, 0, 28, [](uint8_t* p) { PutRect(p + 12, 64, 32, 960, 720); });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  struct Window {
    uint32_t id, rect[4];
  } const windows[] = {{CISP_CMD_CH_CROP_GET, {800, 0, 640, 480}}, {CISP_CMD_CH_CROP_SCL1_GET, {64, 32, 960, 720}}};
  for (Window const& w : windows) {
    std::vector<uint8_t> const back = s.Send(w.id, 0, 44);
    EXPECT_EQ(s.Steps().back().status, 0u) << std::hex << w.id;
    ASSERT_GE(back.size(), 44u) << std::hex << w.id;
    uint32_t v[8];
    std::memcpy(v, back.data() + 12, sizeof v);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>(w.rect, w.rect + 4)) << std::hex << w.id;
    EXPECT_EQ(std::vector<uint32_t>(v + 4, v + 8), (std::vector<uint32_t>{0, 0, 3264, 2456})) << std::hex << w.id;
  }
  // A zoom factor below 1.0x is raised to 1.0x in the answer; the smallest
  // factor is 1.0x. (The largest is printed: the record's front-end output
  // size it divides is not filled in this image, so it answers 0.)
  std::vector<uint8_t> a = s.Send(CISP_CMD_CH_ZOOM_FACTOR_SET, 0, 16, [](uint8_t* p) { p[12] = 0x00, p[13] = 0x03; });
  EXPECT_EQ(s.Steps().back().status, 0u);
  EXPECT_EQ(Get16(a, 12), 0x400u);
  a = s.Send(CISP_CMD_CH_MAX_ZOOM_FACTOR_GET, 0, 16);
  std::printf("largest zoom factor 0x%x, smallest 0x%x\n", Get16(a, 12), Get16(a, 14));
  EXPECT_EQ(Get16(a, 14), 0x400u);
  // A back-end output's valid rectangle: with no distortion configuration,
  // the size the configuration's last two words give, at the origin.
  a = s.Send(CISP_CMD_CH_BES_OUTPUT_VALID_RECT_GET, 0, 84, [](uint8_t* p) {
    for (uint32_t i = 0; i < 13; ++i) Put32(p + 12 + 4 * i, 1000 + i);
  });
  EXPECT_EQ(s.Steps().back().status, 0u);
  ASSERT_GE(a.size(), 84u);
  uint32_t valid[4];
  std::memcpy(valid, a.data() + 68, sizeof valid);
  EXPECT_EQ(valid[0], 0u);
  EXPECT_EQ(valid[1], 0u);
  EXPECT_EQ(valid[2], 1011u);
  EXPECT_EQ(valid[3], 1012u);
  // On this board (none of the paired platforms) channel 0 switches over at 1.0x.
  a = s.Send(CISP_CMD_CH_MS_SWITCHOVER_ZOOM_FACTOR_GET, 0, 16);
  EXPECT_EQ(s.Steps().back().status, 0u);
  EXPECT_EQ(Get16(a, 12), 0x400u);
  a = s.Send(CISP_CMD_CH_MAX_SYNC_ZOOM_FACTOR_GET, 0, 16);
  EXPECT_EQ(s.Steps().back().status, 0u);
  EXPECT_EQ(Get16(a, 14), 0x400u);
  a = s.Send(CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET, 0, 16);
  EXPECT_EQ(Get16(a, 12), 0x400u) << "1.0x after the 1.0x zoom";
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The compression constraint: a YCC crop whose origin is not on the 32 x 8
// grid is logged when the host switches compression on; with the front
// scaler's auto-adjust on, the crop is moved onto the grid first and
// nothing is logged.
TEST_F(YccOutput, CompressionWantsTheYccCropOnItsGrid) {
  for (uint8_t autoAdjust : {0, 1}) {
    if (autoAdjust) sensors.reset(), Shutdown();
    Boot();
    StreamSession s(*this, StreamOptions{});
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
    s.Send(CISP_CMD_CH_FES_OUTPUT_SIZE_AUTO_ADJUST_ENABLE, 0, 13, [&](uint8_t* p) { p[12] = autoAdjust; });
    s.Send(CISP_CMD_CH_YCC_DMAOUT_CROP_SET, 0, 28, [](uint8_t* p) { PutRect(p + 12, 40, 12, 640, 480); });
    size_t const logged = host->Terminal().size();
    s.Send(CISP_CMD_CH_YCC_DMAOUT_CONFIG_SET, 0, 32, [](uint8_t* p) {
      Put32(p + 12, 1280), Put32(p + 20, 960);
      p[28] = 1;
    });
    EXPECT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    std::string text;
    for (size_t i = logged; i < host->Terminal().size(); ++i) text += host->Terminal()[i].text;
    bool const refused = text.find("YCC compression constraint not met! crop = [40 12 640 480]") !=
                         std::string::npos;
    EXPECT_EQ(refused, autoAdjust == 0) << "auto-adjust " << int(autoAdjust) << ":\n" << text;
    if (autoAdjust) {
      EXPECT_EQ(text.find("constraint not met"), std::string::npos) << text;
    }
    EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  }
}

// A 28-byte configuration lays the pool out and sets the range but leaves
// the output off: the lent YCC buffers stay lent, none is filled, and all
// come back after tear-down. The 32-byte one switches it on; the host's
// output switch (index 2) then stops and restarts it while the preview
// streams on.
TEST_F(YccOutput, TheOutputRunsOnlyWhileSwitchedOn) {
  Boot();
  {
    StreamOptions o;
    o.yccStride = 1280, o.yccHeight = 960, o.yccConfigLength = 28;
    uint32_t ycc = 0, frames = 0;
    StreamSession s(*this, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasImage, ycc += f.hasYcc; };
    ASSERT_TRUE(s.Run(board::kSecond, 6)) << s.StepsText();
    EXPECT_GE(frames, 6u);
    EXPECT_EQ(ycc, 0u);
    EXPECT_EQ(s.Outstanding(), 0u);
  }
  sensors.reset(), Shutdown();
  Boot();
  StreamOptions o;
  o.yccStride = 1280, o.yccHeight = 960;
  uint32_t ycc = 0, frames = 0;
  StreamSession s(*this, o);
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasImage, ycc += f.hasYcc; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  uint32_t const on = ycc;
  auto outputSwitch = [&](uint32_t enable) {
    s.Send(CISP_CMD_CH_OUTPUT_ENABLE, 0, 20, [&](uint8_t* p) { Put32(p + 12, 2), p[16] = uint8_t(enable); });
    EXPECT_EQ(s.Steps().back().status, 0u);
  };
  outputSwitch(0);
  s.Stream(100 * board::kMillisecond);  // frames under way when it went off
  uint32_t const offFrom = ycc, framesOff = frames;
  s.Stream(300 * board::kMillisecond);
  uint32_t const whileOff = ycc - offFrom, previewWhileOff = frames - framesOff;
  outputSwitch(1);
  s.Stream(300 * board::kMillisecond);
  uint32_t const after = ycc - offFrom - whileOff;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  std::printf("YCC buffers: %u while on, %u while off (%u preview frames), %u after it came on again\n", on,
              whileOff, previewWhileOff, after);
  EXPECT_GE(on, 5u);
  EXPECT_EQ(whileOff, 0u);
  EXPECT_GE(previewWhileOff, 5u);
  EXPECT_GE(after, 5u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

// The preview output made half its size while streaming (0x0b01 with the
// same buffers), without a zoom and after a 1.0x zoom command: the
// processing window of the frames after it gives the new size, and the
// picture follows it: in the buffer's top-left 320 x 240 the whole board
// the 640 x 480 one showed, every square where it was and as light or dark,
// at the same brightness, with the zoom applied again over the new output.
TEST_F(YccOutput, AnOutputMadeSmallerWhileStreamingShowsTheWholePicture) {
  for (bool zoomed : {false, true}) {
    if (zoomed) sensors.reset(), Shutdown();
    world::Scene board;
    board.kind = world::SceneKind::kCheckerboard;
    board.reflectance = 0.3;
    world::Illuminant light;
    light.colourTemperature = 4300, light.lux = 300;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, board, light);
    BootToReady();
    StreamSession s(*this, StreamOptions{});
    // Mean luma of a w x h picture, the darkest dark square's and the mean
    // light square's level (centres at u = 0.15 + 0.1 i, v = 0.1 + 0.8 (j +
    // 0.5) / 6), and the squares on the wrong side of the midway between them.
    struct Picture {
      uint32_t frame = ~0u;
      double mean = 0, dark = 255, light = 0;
      int wrong = 0;
    };
    auto measure = [](fwtest::ReceivedFrame const& f, uint32_t w, uint32_t h) {
      Picture p;
      p.frame = f.frame;
      double sum = 0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) sum += f.luma[size_t(y) * f.lumaStride + x];
      p.mean = sum / (double(w) * h);
      double level[6][8];
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) {
          uint32_t const cx = uint32_t((0.15 + 0.1 * i) * w), cy = uint32_t((0.1 + 0.8 * (j + 0.5) / 6) * h);
          double a = 0;
          for (uint32_t y = cy - 2; y < cy + 2; ++y)
            for (uint32_t x = cx - 2; x < cx + 2; ++x) a += f.luma[size_t(y) * f.lumaStride + x];
          level[j][i] = a / 16;
          if ((i + j) & 1)
            p.light += level[j][i] / 24;
          else
            p.dark = std::min(p.dark, level[j][i]);
        }
      double const mid = (p.dark + p.light) / 2;
      for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) p.wrong += (level[j][i] > mid) != bool((i + j) & 1);
      return p;
    };
    bool halved = false;
    std::vector<Picture> before, after;
    std::vector<std::pair<uint32_t, uint32_t>> windows;  // the window service's scaler 0 size of each frame after
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasImage || !f.luma || f.still) return;
      if (!halved) {
        before.push_back(measure(f, 640, 480));
        return;
      }
      after.push_back(measure(f, 320, 240));
      sProcWindowSize const* size = CProcWindowService::instance->ProcWindowOutputSizeGet(0, 2, f.frame);
      windows.emplace_back(size ? size->width : 0, size ? size->height : 0);
    };
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
    if (zoomed) s.Send(CISP_CMD_CH_ZOOM_FACTOR_SET, 0, 16, [](uint8_t* p) { p[12] = 0x00, p[13] = 0x04; });
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Stream(1200 * board::kMillisecond);  // the exposure settles
    ASSERT_GE(before.size(), 4u);
    // The lent buffers keep their layout: 640-byte rows, 480 rows.
    s.Send(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 56, [](uint8_t* p) {
      Put32(p + 12, 320), Put32(p + 16, 240), Put32(p + 28, 640), Put32(p + 32, 640);
      Put32(p + 44, 480), Put32(p + 52, 320);
    });
    ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    halved = true;
    s.Stream(200 * board::kMillisecond);  // the frames already under way
    after.clear(), windows.clear();
    s.Stream(500 * board::kMillisecond);
    ASSERT_GE(after.size(), 4u);
    Picture const& was = before.back();
    std::printf("%s: before, frame %u at 640 x 480: mean %.1f, dark %.1f, light %.1f, %d squares wrong\n",
                zoomed ? "1.0x zoom" : "no zoom", was.frame, was.mean, was.dark, was.light, was.wrong);
    EXPECT_EQ(was.wrong, 0);
    for (size_t k = 0; k < after.size(); ++k) {
      Picture const& p = after[k];
      std::printf("  frame %u at 320 x 240: mean %.1f, dark %.1f, light %.1f, %d squares wrong; window service %u x "
                  "%u\n",
                  p.frame, p.mean, p.dark, p.light, p.wrong, windows[k].first, windows[k].second);
      EXPECT_EQ(windows[k], std::make_pair(320u, 240u)) << "frame " << p.frame;
      EXPECT_EQ(p.wrong, 0) << "frame " << p.frame;
      EXPECT_NEAR(p.mean, was.mean, 0.05 * was.mean) << "frame " << p.frame;
      EXPECT_NEAR(p.light, was.light, 0.05 * was.light) << "frame " << p.frame;
    }
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  }
}

// Processing control's waits for an output change (its command 204), as a
// recording subclass sees them arrive.
size_t gChangeWaits = 0;
class WaitRecordingControl : public CAlgoControlVuno {
 public:
  using CAlgoControlVuno::CAlgoControlVuno;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override {
    if (id == 204) ++gChangeWaits;
    return CAlgoControlVuno::CmdProcessor(id, size, replyCapacity, args);
  }
};
class WaitRecordingFlow : public CImageFlowVuno {
 public:
  WaitRecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                    unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n) {
    mpAlgoControl = new WaitRecordingControl("AlgoCtrl", this, priority + 5, 16, n);
  }
};

// A scaler output configured again while the channel streams waits for the
// output change to reach the frames before it answers; its first
// configuration, and any before the start, do not wait. The preview streams
// on through both.
TEST_F(YccOutput, AnOutputConfiguredAgainWhileStreamingWaitsForTheChange) {
  gChangeWaits = 0;
  CDSControllerVuno::tImageFlowCreate const saved = CDSControllerVuno::imageFlowCreate;
  CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<WaitRecordingFlow>;
  Boot();
  CDSControllerVuno::imageFlowCreate = saved;
  StreamSession s(*this, StreamOptions{});
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasImage && !f.still; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  // The waits one configuration of scaler 0 (0x0b01) or 1 (0x0b09) caused.
  auto configure = [&](uint32_t id) {
    size_t const before = gChangeWaits;
    s.Send(id, 0, 56, [](uint8_t* p) {
      Put32(p + 12, 640), Put32(p + 16, 480), Put32(p + 28, 640), Put32(p + 32, 640);
      Put32(p + 44, 480), Put32(p + 52, 640);
    });
    EXPECT_TRUE(s.Steps().back().answered) << s.StepsText();
    EXPECT_EQ(s.Steps().back().status, 0u);
    return gChangeWaits - before;
  };
  EXPECT_EQ(configure(CISP_CMD_CH_OUTPUT_CONFIG_SET), 0u) << "again, before the start";
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  EXPECT_EQ(configure(CISP_CMD_CH_OUTPUT_CONFIG_SET), 1u) << "again, streaming";
  EXPECT_EQ(configure(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET), 0u) << "first, streaming";
  EXPECT_EQ(configure(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET), 1u) << "again, streaming";
  uint32_t const from = frames;
  s.Stream(300 * board::kMillisecond);
  EXPECT_GE(frames - from, 5u);
  std::printf("output change waits: %zu in all; %u preview frames in the 300 ms after the reconfigurations\n",
              gChangeWaits, frames - from);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The scaler outputs' configuration on a channel set up and not started,
// at exactly the 52 bytes the base layer reads: each switches its output on
// in processing control (outputs 0 and 1) and answers 0; one byte short is
// refused and leaves the output as it was.
TEST_F(YccOutput, ScalerOutputsConfiguredOnAStoppedChannelAtTheirLeastLength) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* pc = static_cast<CAlgoControl*>(flow->AlgoControlGet());
  ASSERT_NE(pc, nullptr);
  struct Case {
    char const* what;
    uint32_t id, length, width;
    uint32_t status;
    uint8_t en0, en1;  // processing control's output switches after it
  } const cases[] = {
      {"scaler 1, one byte short", CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 51, 640, 1, 0, 0},
      {"scaler 0, one byte short", CISP_CMD_CH_OUTPUT_CONFIG_SET, 51, 640, 1, 0, 0},
      {"scaler 0, 52 bytes", CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, 640, 0, 1, 0},
      {"scaler 1, 52 bytes", CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 52, 320, 0, 1, 1},
  };
  for (Case const& c : cases) {
    uint32_t const w = c.width, h = c.width * 3 / 4;
    s.Send(c.id, 0, c.length, [&](uint8_t* p) {
      Put32(p + 12, w), Put32(p + 16, h), Put32(p + 28, w), Put32(p + 32, w), Put32(p + 44, h);
    });
    EXPECT_TRUE(s.Steps().back().answered) << c.what;
    EXPECT_EQ(s.Steps().back().status, c.status) << c.what;
    EXPECT_EQ(pc->Descriptor(0)->En[0], c.en0) << c.what;
    EXPECT_EQ(pc->Descriptor(0)->En[1], c.en1) << c.what;
  }
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// An output configuration of no width or no height (0 x 0, 0 x 480,
// 640 x 0) is refused with status 1 and leaves the output as it was: off
// before a good configuration, on and at its size after one. The scalers'
// sizes are read back through 0x0b00 / 0x0b08; the still output's (0x0b07)
// switch is processing control's third.
TEST_F(YccOutput, AnOutputOfNoSizeIsRefusedAndLeftAsItWas) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* pc = static_cast<CAlgoControl*>(flow->AlgoControlGet());
  ASSERT_NE(pc, nullptr);
  uint32_t const getIds[2] = {CISP_CMD_CH_OUTPUT_CONFIG_GET, CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET};
  auto sizeOf = [&](uint32_t output) {
    std::vector<uint8_t> const back = s.Send(getIds[output], 0, 56);
    EXPECT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    return back.size() >= 20 ? std::make_pair(Get32(back, 12), Get32(back, 16)) : std::make_pair(~0u, ~0u);
  };
  std::pair<uint32_t, uint32_t> const before[2] = {sizeOf(0), sizeOf(1)};
  std::printf("output sizes before any configuration: %ux%u, %ux%u\n", before[0].first, before[0].second,
              before[1].first, before[1].second);
  struct Case {
    uint32_t id, output, width, height;
    uint32_t status;
    uint8_t on;  // the output's switch in processing control after it
  } const cases[] = {
      {CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 0, 0, 1, 0},        {CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 0, 480, 1, 0},
      {CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 640, 0, 1, 0},      {CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 640, 480, 0, 1},
      {CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 0, 0, 1, 1},        {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 1, 0, 0, 1, 0},
      {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 1, 0, 480, 1, 0}, {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 1, 640, 0, 1, 0},
      {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 1, 320, 240, 0, 1}, {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 1, 640, 0, 1, 1},
      {CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 2, 0, 0, 1, 0}, {CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 2, 0, 480, 1, 0},
  };
  std::pair<uint32_t, uint32_t> kept[2] = {before[0], before[1]};
  for (Case const& c : cases) {
    size_t const logged = host->Terminal().size();
    s.Send(c.id, 0, 56, [&](uint8_t* p) {
      Put32(p + 12, c.width), Put32(p + 16, c.height), Put32(p + 28, c.width), Put32(p + 32, c.width);
      Put32(p + 44, c.height), Put32(p + 52, c.width);
    });
    char what[40];
    std::snprintf(what, sizeof what, "0x%04x %ux%u", c.id, c.width, c.height);
    fwtest::Step const& step = s.Steps().back();
    EXPECT_TRUE(step.answered) << what;
    EXPECT_EQ(step.status, c.status) << what;
    EXPECT_EQ(pc->Descriptor(0)->En[c.output], c.on) << what;
    std::printf("%s: status %u, output %u %s\n", what, step.status, c.output,
                pc->Descriptor(0)->En[c.output] ? "on" : "off");
    if (c.status != 0) {
      bool found = false;
      for (size_t i = logged; i < host->Terminal().size(); ++i)
        found = found || host->Terminal()[i].text.find("refused") != std::string::npos;
      EXPECT_TRUE(found) << what << ": the refusal is not logged";
    }
    if (c.output == 2) continue;
    if (c.status == 0) kept[c.output] = {c.width, c.height};
    EXPECT_EQ(sizeOf(c.output), kept[c.output]) << what;
  }
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

// An output that was enabled and is disabled (0x0b12) waits for the change
// to reach the frames before it answers; disabling one already off,
// enabling one, and an index beyond the three outputs do not wait. The
// preview streams on throughout.
TEST_F(YccOutput, AnEnabledOutputDisabledWaitsForTheChange) {
  gChangeWaits = 0;
  CDSControllerVuno::tImageFlowCreate const saved = CDSControllerVuno::imageFlowCreate;
  CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<WaitRecordingFlow>;
  Boot();
  CDSControllerVuno::imageFlowCreate = saved;
  StreamSession s(*this, StreamOptions{});
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames += f.hasImage && !f.still; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
  s.Send(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 0, 56, [](uint8_t* p) {
    Put32(p + 12, 640), Put32(p + 16, 480), Put32(p + 28, 640), Put32(p + 32, 640);
    Put32(p + 44, 480), Put32(p + 52, 640);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  struct Case {
    uint32_t index;
    uint8_t enable;
    size_t waits;
  } const cases[] = {
      {1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1},  // scaler 1: enabled by its configuration
      {2, 1, 0}, {2, 0, 1}, {2, 0, 0},             // YCC
      {3, 0, 0},                                   // no such output
  };
  for (Case const& c : cases) {
    size_t const before = gChangeWaits;
    s.Send(CISP_CMD_CH_OUTPUT_ENABLE, 0, 20, [&](uint8_t* p) { Put32(p + 12, c.index), p[16] = c.enable; });
    EXPECT_TRUE(s.Steps().back().answered) << c.index << " " << int(c.enable);
    EXPECT_EQ(s.Steps().back().status, 0u) << c.index << " " << int(c.enable);
    EXPECT_EQ(gChangeWaits - before, c.waits) << "output " << c.index << " enable " << int(c.enable);
  }
  uint32_t const from = frames;
  s.Stream(300 * board::kMillisecond);
  EXPECT_GE(frames - from, 5u);
  std::printf("output enables: %zu change waits in all; %u preview frames in the 300 ms after them\n", gChangeWaits,
              frames - from);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// On chip 10 the second scaler's output configuration warns when the output
// is less than half its window in either direction: exactly half is quiet,
// one step under half warns, and another chip never warns.
TEST_F(YccOutput, TheSecondScalerWarnsOfATwoStepPyramidOnChip10) {
  Boot();
  StreamSession s(*this, StreamOptions{});
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  // The second scaler's window: the front scaler's whole output.
  uint32_t const window[2] = {1280, 960};
  s.Send(CISP_CMD_CH_CROP_SCL1_SET, 0, 28, [&](uint8_t* p) { PutRect(p + 12, 0, 0, window[0], window[1]); });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  struct Case {
    uint32_t family, width, height;
    char const* warning;  // null: none
  };
  char wide[64], tall[64];
  std::snprintf(wide, sizeof wide, "AuxScl x=%4.2f y=%4.2f, PYR gen will take 2 steps",
                double(window[0]) / double(window[0] / 2 + 2), double(window[1]) / double(window[1] / 2));
  std::snprintf(tall, sizeof tall, "AuxScl x=%4.2f y=%4.2f, PYR gen will take 2 steps", 2.0,
                double(window[1]) / double(window[1] / 2 + 2));
  Case const cases[] = {
      {9, window[0] / 2, window[1] / 2, nullptr},
      {9, window[0] / 2 + 2, window[1] / 2, wide},
      {9, window[0] / 2, window[1] / 2 + 2, tall},
      {10, window[0], window[1], nullptr},
  };
  for (Case const& c : cases) {
    isp::Config().SetChipId(c.family, 0);
    size_t const logged = host->Terminal().size();
    s.Send(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 0, 56, [&](uint8_t* p) {
      Put32(p + 12, c.width), Put32(p + 16, c.height), Put32(p + 28, c.width), Put32(p + 32, c.width);
      Put32(p + 44, c.height), Put32(p + 52, c.width);
    });
    EXPECT_EQ(s.Steps().back().status, 0u);
    std::string text;
    for (size_t i = logged; i < host->Terminal().size(); ++i) text += host->Terminal()[i].text;
    std::printf("chip family %u, window %u x %u, output %u x %u: %s\n", c.family, window[0], window[1], c.width,
                c.height, c.warning ? c.warning : "no warning");
    if (c.warning)
      EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("PYR gen"), std::string::npos) << text;
  }
  isp::Config().SetChipId(10, 0);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
