// Lens shading of the frames that do not come from the live stream, as a
// host driver asks for them: a cropped still of the flat grey card (the
// still step makes its own profile from the calibration) and a stored raw
// frame handed back for processing after the light has changed (the filter
// rebuilds the frame's record from its host record under adaptive method 1).
// The lens's corners keep 0.5, 0.6 and 0.65 of the centre's red, green and
// blue light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ShadingScene.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/LSC/CLSC2.h"
#include "fwtest/board_test.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "hostdrv/shading.h"

namespace {

using shading::Linear;

// A history of four frames and every frame kept in it, as a still needs.
void KeepHistory(fwtest::StreamSession& s) {
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t const depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
}

// The worst departures over a 16 x 12 grid of cells from the centre's
// level (green) and its R/G and B/G, in linear light.
struct Flatness {
  double level = 0, rg = 0, bg = 0;
};
Flatness FlatnessOf(host::RgbImage const& img) {
  constexpr uint32_t kCols = 16, kRows = 12;
  uint32_t const w = img.width / kCols, h = img.height / kRows;
  auto linear = [&](uint32_t x, uint32_t y, uint32_t cw, uint32_t ch, double* out) {
    double m[3];
    img.Mean(x, y, cw, ch, m);
    for (int i = 0; i < 3; ++i) out[i] = Linear(m[i]);
  };
  double c[3];
  linear(img.width / 2 - w / 2, img.height / 2 - h / 2, w, h, c);
  Flatness f;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t k = 0; k < kCols; ++k) {
      double p[3];
      linear(k * w + w / 4, r * h + h / 4, w / 2, h / 2, p);
      f.level = std::max(f.level, std::fabs(p[1] / c[1] - 1));
      f.rg = std::max(f.rg, std::fabs((p[0] / p[1]) / (c[0] / c[1]) - 1));
      f.bg = std::max(f.bg, std::fabs((p[2] / p[1]) / (c[2] / c[1]) - 1));
    }
  return f;
}

CAlgoControlVuno* Control() { return static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl")); }

class ShadingStillReprocess : public fwtest::BoardTest {};

// A still cropped (0x0b0b) to a 16:9 band across the middle of the whole
// frame and scaled to 1632 x 918, taken while streaming with the lens's
// measured calibration: the still step regenerates its profile from the
// calibration for the still's readout (once, for the still; the streamed
// frames use the filter's record), and the still is even over a 16 x 12
// grid: level within 3 % of the centre's, R/G and B/G within 2 %.
TEST_F(ShadingStillReprocess, ACroppedStillRegeneratesItsProfileAndIsFlat) {
  shading::Scene scene;
  BootToReady();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 918;
  fwtest::StreamSession s(*this, o);
  std::vector<host::RgbImage> stills;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.still && f.hasImage && f.luma) stills.push_back(f.ToRgb());
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  shading::SendWholeFrameCalibration(s, scene.lens);
  s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 28, [](uint8_t* p) {
    uint32_t const crop[4] = {0, 310, 3264, 1836};
    std::memcpy(p + 12, crop, sizeof crop);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
  KeepHistory(s);
  s.Stream(1500 * board::kMillisecond);  // the exposure settles
  CAlgoControlVuno* ctl = Control();
  ASSERT_NE(ctl, nullptr);
  sAlgoRawSetupChannel const* raw = ctl->RawSetupState(0);
  ASSERT_NE(raw, nullptr);
  uint32_t const streamedRegenerations = raw->lscStillRegenerations;
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
    uint16_t const retain = 0, count = 1, newest = 0;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &newest, 2);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return !stills.empty(); }, board::kSecond);
  s.Stream(200 * board::kMillisecond);
  ASSERT_EQ(stills.size(), 1u);
  Flatness const f = FlatnessOf(stills[0]);
  std::printf("cropped still %u x %u: profile regenerated %u times by the stream, %u by the still; worst cell level "
              "%.2f %% off the centre's, R/G %.2f %%, B/G %.2f %%\n",
              stills[0].width, stills[0].height, streamedRegenerations,
              raw->lscStillRegenerations - streamedRegenerations, 100 * f.level, 100 * f.rg, 100 * f.bg);
  EXPECT_EQ(stills[0].width, 1632u);
  EXPECT_EQ(stills[0].height, 918u);
  EXPECT_EQ(streamedRegenerations, 0u);
  EXPECT_EQ(raw->lscStillRegenerations, 1u);
  EXPECT_LE(f.level, 0.03);
  EXPECT_LE(f.rg, 0.02);
  EXPECT_LE(f.bg, 0.02);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// Method 1 (the host's reference polynomials) under a manual 3000 K; the
// host keeps a frame's raw data and record, turns the manual temperature to
// 6000 K (the tables, and the picture, change), stops, and hands the kept
// frame back (0x0108). The lens-shading filter rebuilds the frame's record
// from the state its host record carries (3000 K, method 1, active) and
// the readout its record gives, not from the stream's last light; the
// handed-back frame is set up with that record, and its picture is the
// streamed one byte for byte (so is the 6000 K frame's).
TEST_F(ShadingStillReprocess, AStoredFrameGetsItsLiveTablesBackUnderMethodOne) {
  shading::Scene scene;
  BootToReady();
  fwtest::StreamOptions o = shading::WholeFrameStream();
  o.rawBuffers = 3;
  fwtest::StreamSession s(*this, o);
  CLSC* lsc = nullptr;
  struct Kept {
    uint32_t frame = ~0u, cct = 0;
    std::vector<uint8_t> raw, meta, luma, chroma;
  };
  Kept warm, cool;
  Kept* keep = nullptr;  // the next frame with its raw data goes here
  std::vector<uint8_t> backLuma, backChroma;
  bool back = false;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) {  // the handed-back frame
      backLuma.assign(f.luma.get(), f.luma + f.lumaSize), backChroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
      back = true;
      return;
    }
    if (keep == nullptr || !f.hasRaw || !f.hasImage) return;
    keep->frame = f.frame, keep->cct = lsc != nullptr ? lsc->State().cct : 0;
    keep->raw.assign(f.raw, f.raw + f.rawSize), keep->meta.assign(f.metadata, f.metadata + f.metadataSize);
    keep->luma.assign(f.luma.get(), f.luma + f.lumaSize), keep->chroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
    keep = nullptr;
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  shading::SendWholeFrameCalibration(s, scene.lens);
  shading::SendMethodOneReferences(s, scene.lens);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
  lsc = static_cast<CLSC*>(CObject::GetByName("FlowLSC200"));
  ASSERT_NE(lsc, nullptr);
  auto manual = [&](uint32_t kelvin) {
    s.Send(CISP_CMD_CH_ALS_CCT_MANUAL, 0, 20, [kelvin](uint8_t* p) {
      uint32_t const on = 1;
      std::memcpy(p + 12, &on, 4), std::memcpy(p + 16, &kelvin, 4);
    });
  };
  // Each light held a second: the temperature has reached it and the
  // exposure has settled before the frame is kept.
  manual(3000);
  s.Stream(board::kSecond);
  keep = &warm;
  s.Stream(200 * board::kMillisecond);
  manual(6000);
  s.Stream(board::kSecond);
  keep = &cool;
  s.Stream(200 * board::kMillisecond);
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  ASSERT_FALSE(warm.raw.empty());
  ASSERT_FALSE(cool.raw.empty());
  EXPECT_EQ(warm.cct, 3000u);
  EXPECT_EQ(cool.cct, 6000u);
  ASSERT_EQ(warm.luma.size(), cool.luma.size());
  size_t moved = 0;
  for (size_t i = 0; i < warm.chroma.size(); ++i) moved += warm.chroma[i] != cool.chroma[i];
  ASSERT_GT(moved, 0u) << "the two temperatures give the same picture";

  s.Send(CISP_CMD_CH_RAW_FRAME_PROCESS_START, 0, 16);
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  auto* msc = static_cast<CDSControllerVuno*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  uint32_t const rawStride = uint32_t(msc->ChannelRecord(0)->rawSize[0]) * 2;
  uint32_t const rb = host->Memory().Allocate(uint32_t(warm.raw.size()), 1);
  uint32_t const mb = host->Memory().Allocate(uint32_t(warm.meta.size()), 1);
  ASSERT_TRUE(rb && mb);
  // Hands a kept frame back and runs until its picture is here; the count
  // of chroma bytes that differ from the frame's streamed picture.
  auto handBack = [&](Kept const& k) -> size_t {
    back = false;
    std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), k.raw.data(), k.raw.size());
    std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), k.meta.data(), k.meta.size());
    s.Send(CISP_CMD_CH_RAW_FRAME_PROCESS, 0, 112, [&](uint8_t* p) {
      uint32_t w[25] = {};  // words from +8
      w[1] = rb, w[2] = uint32_t(k.raw.size()), w[3] = rawStride, w[4] = 0x5241;
      w[6] = mb, w[7] = uint32_t(k.meta.size()), w[8] = 0x4D45;
      w[21] = 1;  // go at once
      std::memcpy(p + 8, w, sizeof w);
    });
    EXPECT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return back; }, 300 * board::kMillisecond);
    EXPECT_TRUE(back) << TerminalText();
    size_t d = backLuma.size() != k.luma.size() || backChroma.size() != k.chroma.size() ? ~size_t(0) : 0;
    for (size_t i = 0; d == 0 && i < backLuma.size(); ++i) d += backLuma[i] != k.luma[i];
    for (size_t i = 0; i < backChroma.size() && i < k.chroma.size(); ++i) d += backChroma[i] != k.chroma[i];
    return d;
  };
  CAlgoControlVuno* ctl = Control();
  ASSERT_NE(ctl, nullptr);
  // The lens-shading record the last frame processed was set up with.
  auto usedRecord = [&]() -> sLensShadingMeta const* {
    CBuffer const* b = ctl->RawSetupState(0)->lscDma.buffer;
    return b != nullptr && b->address[0] != nullptr && b->size[0] >= sizeof(sLensShadingMeta)
               ? static_cast<sLensShadingMeta const*>(b->address[0])
               : nullptr;
  };
  size_t const coolOff = handBack(cool);
  uint32_t const made = lsc->Regenerations();
  size_t const warmOff = handBack(warm);
  sLensShadingMeta const* used = usedRecord();
  ASSERT_NE(used, nullptr) << "the handed-back frame had no lens-shading record";
  std::printf("kept frame %u at %u K, frame %u at %u K: %zu chroma bytes apart; handed back after the change: the "
              "filter rebuilt the 3000 K frame's record at %u K (active %u, method %u, strength %u; %u "
              "regenerations), the frame was set up with a record of %u K (grid cells %u x %u); pictures off their "
              "streamed ones: 6000 K frame %zu bytes, 3000 K frame %zu bytes\n",
              warm.frame, warm.cct, cool.frame, cool.cct, moved, lsc->State().cct, lsc->State().active,
              lsc->State().als2.method, lsc->State().strength, lsc->Regenerations() - made, used->state.cct,
              unsigned(used->adjustedConfig.bytes[4] | used->adjustedConfig.bytes[5] << 8) + 1,
              unsigned(used->adjustedConfig.bytes[6] | used->adjustedConfig.bytes[7] << 8) + 1, coolOff, warmOff);
  // The record's lens-shading state comes back: the stored frame's
  // temperature and method, not the stream's last; and the frame is set up
  // with the record rebuilt for it.
  EXPECT_EQ(lsc->State().cct, 3000u);
  EXPECT_EQ(lsc->State().active, 1u);
  EXPECT_EQ(lsc->State().als2.method, 1u);
  EXPECT_GE(lsc->Regenerations(), made + 1);
  EXPECT_EQ(used->state.cct, 3000u);
  EXPECT_EQ(used->settingsCounter, lsc->SettingsCounter());
  // So both kept frames come back as they were streamed, byte for byte.
  EXPECT_EQ(coolOff, 0u);
  EXPECT_EQ(warmOff, 0u);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
