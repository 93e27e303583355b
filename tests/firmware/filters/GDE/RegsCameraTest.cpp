// The generator's camera set-up from a calibration built from a rig's
// numbers (sizes, pitch, margins, the disparity code of the reference
// plane, the inverse-depth line, thresholds, the swapped and target-camera
// variants, refusals), and the scaler, statistics, DR, GMS and PSB fields
// it leads to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "filters/GDE/GlentGeometry.h"
#include "filters/GDE/RegsUpdate.h"
#include "fwtest/depth_calibration.h"
#include "fwtest/framework.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

WCEDepthConfig Preset(unsigned i) { return *RegsUpdate::GetDepthConfigPreset(static_cast<DepthCfgPreset>(i)); }

std::unique_ptr<sCIspCmdChGlentCalibration> Calibration(fwtest::DepthRig const& rig) {
  auto c = std::make_unique<sCIspCmdChGlentCalibration>();
  fwtest::BuildDepthCalibration(rig, c.get());
  return c;
}

double Cubic(double x) {
  double a = std::fabs(x);
  if (a <= 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
  if (a <= 2) return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
  return 0;
}

TEST(GlentCameras, SetUpFollowsTheRig) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    fwtest::DepthRig rig;
    auto cal = Calibration(rig);
    struct Case {
      double scale, baseline;
      u8 validScale;
      u32 width, height;  // camera 0 at the scale
    };
    Case const cases[] = {{0.8, 40.0, 16, 896, 1056}, {1.0, 40.0, 8, 1120, 1312}, {0.5, -25.0, 16, 560, 656}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.scale);
      rig.baseline = c.baseline;
      cal = Calibration(rig);
      WCEDepthConfig cfg = Preset(1);
      cfg.scale = c.scale, cfg.validScale = c.validScale, cfg.swapInputs = 0, cfg.useTargetCamera = 0;
      cfg.nearDistance = 150.0, cfg.farDistance = 2000.0;
      cfg.validHigh = 200, cfg.validLow = 40;
      g.depthCfg = &cfg;
      ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
      EXPECT_EQ(g.cam0.width, c.width);
      EXPECT_EQ(g.cam0.height, c.height);
      EXPECT_DOUBLE_EQ(g.cam0.pixelScale, rig.irPitch / c.scale);
      EXPECT_DOUBLE_EQ(g.cam0.focal, rig.irFocal);
      EXPECT_EQ(g.cam1.sourceWidth, rig.width + 32);
      EXPECT_DOUBLE_EQ(g.cam1.centerX, rig.projCx + rig.projPitch * rig.marginLeft);
      EXPECT_EQ(g.cam5.width, c.width / 2);
      EXPECT_DOUBLE_EQ(g.cam5.pixelScale, 2 * g.cam0.pixelScale);
      EXPECT_EQ(g.cam6.width % 4, 0u);
      EXPECT_GE(g.cam6.width, 552u + unsigned(c.scale * 16));
      EXPECT_EQ(g.cam8.width, 552u);
      EXPECT_EQ(g.cam8.height, 656u);
      EXPECT_DOUBLE_EQ(g.baselineX, c.baseline);
      // Code 0 is the near (positive baseline) or far limit, the disparity
      // offset the reference plane.
      double const zLim = c.baseline > 0 ? 150.0 : 2000.0;
      double const perCode = g.cam0.pixelScale / (g.cam0.focal * std::fabs(c.baseline));
      EXPECT_NEAR(g.s2dOffset + g.s2dSlope * g.disparityOffset, 1.0 / rig.plane, 1e-12);
      EXPECT_NEAR(g.s2dOffset, 1.0 / zLim, perCode);
      EXPECT_EQ(g.disparityOffset,
                u16(i32(std::ceil(c.baseline * rig.irFocal / g.cam0.pixelScale * (1 / zLim - 1 / rig.plane)))));
      u32 k = c.validScale;
      EXPECT_EQ(g.validThresholdHigh, u8(std::ceil(k * 200.0 * k / 256)));
      EXPECT_EQ(g.validThresholdLow, u8(std::floor(40.0 * k * k / 256)));
    }
    // An odd valid scale stops the set-up and keeps the line it had.
    WCEDepthConfig cfg = Preset(1);
    cfg.validScale = 15;
    g.depthCfg = &cfg;
    double const slope = g.s2dSlope;
    EXPECT_EQ(g.ProduceDefaultChipConfig(*cal), -101);
    EXPECT_EQ(g.s2dSlope, slope);
  });
}

// Calibrations and presets that would divide by zero are refused.
TEST(GlentCameras, DegenerateCalibrationsAreRefused) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    struct Case {
      char const* what;
      std::function<void(fwtest::DepthRig&, WCEDepthConfig&)> spoil;
    };
    Case const cases[] = {
        {"infrared pitch", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.irPitch = 0; }},
        {"projector pitch", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.projPitch = 0; }},
        {"infrared focal length", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.irFocal = 0; }},
        {"projector focal length", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.projFocal = 0; }},
        {"plane", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.plane = 0; }},
        {"plane NaN", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.plane = std::nan(""); }},
        {"baseline", [](fwtest::DepthRig& r, WCEDepthConfig&) { r.baseline = 0; }},
        {"scale", [](fwtest::DepthRig&, WCEDepthConfig& c) { c.scale = 0; }},
        {"depth limit", [](fwtest::DepthRig&, WCEDepthConfig& c) { c.nearDistance = 0; }},
        {"target height", [](fwtest::DepthRig&, WCEDepthConfig& c) { c.useTargetCamera = 1, c.targetScaledHeight = 0; }},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      fwtest::DepthRig rig;
      WCEDepthConfig cfg = Preset(1);
      cfg.nearDistance = 150, cfg.farDistance = 2000;
      c.spoil(rig, cfg);
      auto cal = Calibration(rig);
      g.depthCfg = &cfg;
      EXPECT_EQ(g.ProduceDefaultChipConfig(*cal), -102);
      EXPECT_TRUE(std::isfinite(g.s2dSlope) && std::isfinite(g.s2dOffset));
    }
  });
}

// Swapped inputs exchange cameras 0 and 1 and give unit 1 the target camera;
// the target camera is the colour camera turned a quarter.
TEST(GlentCameras, SwappedInputsAndTheTargetCamera) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    fwtest::DepthRig rig;
    double const r2[9] = {0.99, -0.1, 0.05, 0.1, 0.99, 0.02, -0.05, -0.02, 1.0};
    std::memcpy(rig.camera2Rotation, r2, sizeof r2);
    auto cal = Calibration(rig);
    WCEDepthConfig cfg = Preset(1);
    cfg.nearDistance = 150, cfg.farDistance = 2000;
    g.depthCfg = &cfg;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    double const irFocal = g.cam0.focal;
    g.cam8.width = 12345;
    cfg.swapInputs = 1;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    EXPECT_DOUBLE_EQ(g.cam1.focal, irFocal);
    EXPECT_DOUBLE_EQ(g.cam0.focal, rig.projFocal);
    EXPECT_EQ(g.cam6.width, g.cam4.width);
    EXPECT_DOUBLE_EQ(g.cam6.pixelScale, g.cam4.pixelScale);
    EXPECT_EQ(g.cam7.width, g.cam5.width);
    EXPECT_EQ(g.cam8.width, 12345u);  // not rewritten

    cfg.swapInputs = 0, cfg.useTargetCamera = 1;
    cfg.targetScaledWidth = 600, cfg.targetScaledHeight = 800, cfg.targetWidth = 1920, cfg.targetHeight = 1080;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    EXPECT_EQ(g.cam4.width, 600u);
    EXPECT_EQ(g.cam4.height, 800u);
    EXPECT_DOUBLE_EQ(g.cam4.pixelScale, rig.colourPitch * 1920 / 800);
    EXPECT_DOUBLE_EQ(g.cam4.focal, rig.colourFocal);
    double const q[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double want = 0;
        for (int k = 0; k < 3; ++k) want += r2[3 * r + k] * q[3 * k + c];
        EXPECT_DOUBLE_EQ(g.cam4.rotation[3 * r + c], want) << r << c;
      }
    EXPECT_EQ(g.cam8.width, 600u);
  });
}

// The scalers pass through at scale 1 and resample otherwise, with the
// step and the anti-alias taps of the scale; the statistics windows end at
// the scaled input's last column and row; DR, GMS and PSB fields.
TEST(GlentCameras, ScalersWindowsAndSmallBlocks) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    auto cal = Calibration(fwtest::DepthRig{});
    struct Case {
      double scale, shift;
      u32 mode, sw, sh;
    };
    for (Case c : {Case{1.0, 0.0, 2, 1120, 1312}, Case{0.8, 0.0, 1, 896, 1056}, Case{1.0, 0.25, 1, 1120, 1312}}) {
      SCOPED_TRACE(c.scale + c.shift);
      WCEDepthConfig cfg = Preset(1);
      cfg.scale = c.scale, cfg.inputShift = c.shift, cfg.psbEnable = 1, cfg.nearDistance = 150;
      g.depthCfg = &cfg;
      ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
      PresetVintal(g.regs);
      u32 const out1B010 = g.regs->at(0x1B010);
      ASSERT_EQ(g.ProduceBaseConfig(), 0);
      glentRegs_t const& r = *g.regs;
      EXPECT_EQ(r.at(0) >> 29, c.mode);
      EXPECT_EQ(r.at(0) & 1, 1u);
      EXPECT_EQ(r.at(0x2000) >> 29, 2u);  // input 1 always passes through
      EXPECT_EQ(g.scaledInputWidth, c.mode == 2 ? 1120u : c.sw);
      EXPECT_EQ(r.at(12) & 0x7FF, 1119u);
      EXPECT_EQ((r.at(12) >> 11) & 0x7FF, 1311u);
      EXPECT_EQ(r.at(16) & 0xFFF, c.sw - 1);
      EXPECT_EQ((r.at(16) >> 12) & 0xFFF, c.sh - 1);
      EXPECT_EQ(r.at(28) & 0x3FFFF, u32(std::lround(1.0 / c.scale * 131072)));
      double const phase = 0.5 / c.scale - 1.5;
      EXPECT_EQ(r.at(20) & 0x3FFFFFFF, u32(std::lround((phase + c.shift / c.scale) * 131072)) & 0x3FFFFFFF);
      EXPECT_EQ(r.at(0x2000 + 20) & 0x3FFFFFFF, u32(std::lround(phase * 131072)) & 0x3FFFFFFF);
      for (int j = -3; j <= 3; ++j) {
        double k = c.scale >= 1 ? Cubic(j) : c.scale * Cubic(c.scale * j);
        i16 tap;
        std::memcpy(&tap, r.bytes() + 0x2000 + 0x44 + 2 * (j + 3), 2);
        EXPECT_EQ(tap, i16(std::lround(k * 16384))) << j;
      }
      EXPECT_EQ(r.at(256) == 0x0FFE07E1u, c.shift != 0);
      for (u32 b = 0; b < 10; ++b) {
        EXPECT_EQ(r.at(0x0F000 + 0x1000 * b + 16) >> 16, c.sw - 1);
        EXPECT_EQ(r.at(0x0F000 + 0x1000 * b + 44) >> 16, c.sh - 1);
      }
      EXPECT_EQ(r.at(0x1B010) & 3, 0u);
      EXPECT_EQ(r.at(0x1B010) & ~3u, out1B010 & ~3u);
      EXPECT_EQ(r.at(0x01030), 0x01010007u);
    }
    // DR, GMS and PSB.
    WCEDepthConfig cfg = Preset(1);
    cfg.gmsShiftA = 0x25, cfg.gmsShiftB = 3, cfg.gmsMode = 0x7FF;
    for (u32 i = 0; i < 8; ++i) cfg.gmsWindows[i] = u16(100 + i);
    g.depthCfg = &cfg;
    PresetVintal(g.regs);
    g.regs->at(0x01000) = 0xFFFFFFFF;
    ASSERT_EQ(g.ProduceDrConfig(), 0);
    EXPECT_EQ(g.regs->at(0x01000), 0xFF3FFDFFu);
    ASSERT_EQ(g.ProduceGmsConfig(), 0);
    u32 const w0 = g.regs->at(0x0E000);
    EXPECT_EQ(w0 & 0x3F, 0x3Fu);
    EXPECT_EQ((w0 >> 8) & 0x1F, 5u);
    EXPECT_EQ((w0 >> 16) & 0x1F, 3u);
    EXPECT_EQ((w0 >> 24) & 7, 4u);
    EXPECT_EQ(g.regs->at(0x0E008) & 0x7FF, 0x3FFu);
    EXPECT_EQ(g.regs->at(0x0E020), 100u | 101u << 16);
    EXPECT_EQ(g.regs->at(0x0E02C), 106u | 107u << 16);
    auto before = std::make_unique<glentRegs_t>(*g.regs);
    cfg.psbEnable = 0;
    ASSERT_EQ(g.ProducePsbConfig(), 0);
    EXPECT_EQ(0, std::memcmp(before.get(), g.regs, sizeof(glentRegs_t)));
    cfg.psbEnable = 1;
    g.regs->at(0x17010) = 0x12345678;
    ASSERT_EQ(g.ProducePsbConfig(), 0);
    EXPECT_EQ(g.regs->at(0x17000) & 0x701, 0x401u);
    EXPECT_EQ(g.regs->at(0x17010), 0x12340000u);
    EXPECT_EQ(g.regs->at(0x17030), 0x3FC00000u);
  });
}

// An RGS/RFV unit carries a source pixel at depth Z to the target pixel
// H p + t / Z: with the fields read back, points projected into both
// cameras land where the unit puts them. The output size is the target's
// (or the output window's), and a unit without a baseline is refused.
TEST(GlentCameras, RgsRfvUnitMapsPixelsAtTheirDepth) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    fwtest::DepthRig rig;
    auto cal = Calibration(rig);
    WCEDepthConfig cfg = Preset(1);
    cfg.scale = 0.8, cfg.nearDistance = 150, cfg.farDistance = 2000, cfg.upscaleCheck = 0, cfg.swapInputs = 0;
    cfg.useTargetCamera = 0, cfg.rgsWeight0 = 0.5, cfg.outWidth = 300, cfg.outHeight = 400;
    g.depthCfg = &cfg;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    PresetVintal(g.regs);
    ASSERT_EQ(g.ProduceRgsRfvConfig(g.cam7, g.cam8, kRgsRfvMode0, kGlentRgs0), 0);
    auto field = [&](u32 at, u32 lo, u32 width) {
      u32 v = (g.regs->at(kGlentRgs0 + at) >> lo) & ((1u << width) - 1);
      return double(i32(v << (32 - width)) >> (32 - width));  // sign-extended
    };
    double hn[9];
    u32 const hAt[9] = {0x100, 0x104, 0x108, 0x10C, 0x110, 0x114, 0x118, 0x11C, 0x120};
    u32 const hW[9] = {26, 26, 25, 26, 26, 25, 31, 31, 24};
    int const hS[9] = {24, 24, 12, 24, 24, 12, 34, 34, 22};
    for (int i = 0; i < 9; ++i) {
      hn[i] = std::ldexp(field(hAt[i], 0, hW[i]), -hS[i]);
      EXPECT_EQ(field(hAt[i], 0, hW[i]), field(hAt[i] + 0x80, 0, hW[i])) << i;  // both copies
    }
    // The inverse depth per code from the rig alone: sigma of the parallax.
    double const pD = rig.irPitch / 0.8, k = -pD / (rig.irFocal * rig.baseline);
    double const sigma = std::min(std::fabs(k), 1.0);
    double const t0 = std::ldexp(field(0x144, 0, 26), -23) / sigma, t1 = std::ldexp(field(0x148, 0, 26), -23) / sigma;
    EXPECT_EQ(field(0x130, 0, 28), -std::ldexp(1.0, 25));  // b / sigma with |b| < 1
    double const nu = 1.0 / hn[8];  // the cameras are parallel: H(2,2) = 1
    RegsUpdateImpl::Cam const &a = g.cam7, &b = g.cam8;
    double worst = 0;
    for (double z : {300.0, 500.0, 900.0})
      for (double u : {40.0, 300.0, 600.0})
        for (double v : {30.0, 330.0, 640.0}) {
          // The point seen by source pixel (u, v) at depth z, seen by the target.
          double X = a.position[0] + z * (u * a.pixelScale - a.centerX) / a.focal;
          double Y = a.position[1] + z * (v * a.pixelScale - a.centerY) / a.focal;
          double ub = (b.focal * (X - b.position[0]) / z + b.centerX) / b.pixelScale;
          double vb = (b.focal * (Y - b.position[1]) / z + b.centerY) / b.pixelScale;
          double hx = nu * (hn[0] * u + hn[1] * v + hn[2]) + t0 / z;
          double hy = nu * (hn[3] * u + hn[4] * v + hn[5]) + t1 / z;
          double hz = nu * (hn[6] * u + hn[7] * v + hn[8]);
          worst = std::max({worst, std::fabs(hx / hz - ub), std::fabs(hy / hz - vb)});
        }
    std::printf("RGS/RFV unit 0: worst transfer error %.4f px\n", worst);
    EXPECT_LT(worst, 0.01);
    EXPECT_EQ(g.regs->at(kGlentRgs0 + 0x00C), (552u - 1) | (656u - 1) << 16);
    EXPECT_EQ(g.regs->at(kGlentRgs0) & 0x1F, 0x3u | 0u << 3);  // enabled; k < 0 clears bit 3
    EXPECT_EQ((g.regs->at(kGlentRgs0) >> 5) & 0x3FFF, 0x3A1u);
    EXPECT_EQ(g.regs->at(kGlentRgs0 + 0x028) & 0x1F, 16u);
    // The output window of an upscaled output; unit 1's mode bits.
    cfg.upscaleCheck = 1;
    ASSERT_EQ(g.ProduceRgsRfvConfig(g.cam7, g.cam8, kRgsRfvMode0, kGlentRgs0), 0);
    EXPECT_EQ(g.regs->at(kGlentRgs0 + 0x00C), (300u - 1) | (400u - 1) << 16);
    ASSERT_EQ(g.ProduceRgsRfvConfig(g.cam5, g.cam6, kRgsRfvMode1, kGlentRgs1), 0);
    EXPECT_EQ((g.regs->at(kGlentRgs1) >> 5) & 0x7FFF, 0x63A5u);
    EXPECT_EQ(g.regs->at(kGlentRgs1 + 0x00C), (g.cam6.width - 1) | (g.cam6.height - 1) << 16);
    // No baseline: refused, the unit untouched.
    auto before = std::make_unique<glentRegs_t>(*g.regs);
    g.baselineX = 0;
    EXPECT_EQ(g.ProduceRgsRfvConfig(g.cam7, g.cam8, kRgsRfvMode0, kGlentRgs0), -102);
    EXPECT_EQ(0, std::memcmp(before.get(), g.regs, sizeof(glentRegs_t)));
  });
}

// The RG block from the cameras: the half-resolution output size the
// driver reads back, region 0, the second input's unpadded column range
// and the square window mask of the valid scale (refused past 16).
TEST(GlentCameras, RgBlockFollowsTheCameras) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    fwtest::DepthRig rig;
    auto cal = Calibration(rig);
    WCEDepthConfig cfg = Preset(1);
    cfg.scale = 0.8, cfg.nearDistance = 150, cfg.swapInputs = 0, cfg.useTargetCamera = 0, cfg.rgEnable = 0;
    struct Case {
      u8 validScale;
      u16 row0, row7;  // window rows 0 and 7
    };
    for (Case c : {Case{16, 0xFFFF, 0xFFFF}, Case{8, 0, 0x0FF0}, Case{2, 0, 0x0180}}) {
      SCOPED_TRACE(int(c.validScale));
      cfg.validScale = c.validScale;
      g.depthCfg = &cfg;
      ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
      PresetVintal(g.regs);
      ASSERT_EQ(g.ProduceRgConfig(), 0);
      glentRegs_t const& r = *g.regs;
      EXPECT_EQ(r.at(0x080B8), (896u / 2 - 1) | (1056u / 2 - 1) << 16);
      EXPECT_EQ(r.at(0x080B0) >> 16 & 0x3FF, 896u / 2 - 8);
      EXPECT_EQ(r.at(0x080B4) >> 16 & 0x3FF, 1056u / 2 - 8);
      EXPECT_EQ(r.at(0x080C0) & 0x7FF, u32(std::floor(0.8 * rig.marginLeft)));
      EXPECT_EQ(r.at(0x080C0) >> 16 & 0x7FF, u32(std::ceil(0.8 * (rig.width + 32 - rig.marginRight - 1))));
      EXPECT_EQ(r.at(0x08280) & 0xFFFF, c.row0);
      EXPECT_EQ(r.at(0x0828C) >> 16, c.row7);
      EXPECT_EQ(r.bytes()[0x080A1], g.validThresholdHigh);
    }
    cfg.validScale = 18;
    auto before = std::make_unique<glentRegs_t>(*g.regs);
    EXPECT_EQ(g.ProduceRgConfig(), -101);
    EXPECT_EQ(0, std::memcmp(before.get(), g.regs, sizeof(glentRegs_t)));
  });
}

// The engine's DMA set-up from the cameras and the input format: the read
// sizes, the picture's stride, the reference packed k rows to a 64-byte
// multiple, the format codes, the write channels of the DMA mode, and an
// input depth other than 10 or 14 bits refused before any write channel.
TEST(GlentCameras, DmaSetUpFollowsTheCamerasAndTheInput) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    auto cal = Calibration(fwtest::DepthRig{});
    WCEDepthConfig cfg = Preset(1);
    cfg.scale = 0.8, cfg.nearDistance = 150, cfg.swapInputs = 0, cfg.upscaleCheck = 0;
    cfg.dmaMode = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 5 | 1u << 8 | 1u << 9 | 1u << 10;
    g.depthCfg = &cfg;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    PresetVintal(g.regs);
    ASSERT_EQ(g.ProduceBaseConfig(), 0);
    struct Case {
      i32 bits;
      bool unpacked, alt;
      u32 code, pack;
    };
    for (Case c : {Case{14, false, false, 4, 3}, Case{14, true, true, 4, 2}, Case{10, false, false, 1, 1},
                   Case{10, true, true, 1, 0}}) {
      SCOPED_TRACE(c.bits * 10 + c.alt);
      g.SetPackMode(c.bits, c.unpacked, c.alt, 2240);
      ASSERT_EQ(g.ProduceDmaConfig(), 0);
      glentRegs_t const& r = *g.regs;
      EXPECT_EQ((r.at(0x2E04C) >> 8) & 0xFF, c.code);
      EXPECT_EQ((r.at(0x2E04C) >> 16) & 1, c.unpacked ? 0u : 1u);
      EXPECT_EQ((r.at(0x24014) >> 4) & 7, c.pack);
    }
    glentRegs_t const& r = *g.regs;
    // Camera 0 reads the 1120 x 1312 source; camera 1 (928 x 1056 scaled)
    // the reference, rows of 464 bytes packed 4 to a 1856-byte line.
    EXPECT_EQ(r.at(0x24020), 1120u | 1312u << 16);
    EXPECT_EQ(r.at(0x24034), 928u | 1056u << 16);
    EXPECT_EQ(r.at(0x2E054) & 0x3FFFFFC0, 2240u);
    EXPECT_EQ(r.at(0x2E078) & 0x3FFFFFC0, 1856u);
    EXPECT_EQ(r.at(0x2E080) & 0x3FFF, 4u * (928 >> 2));
    EXPECT_EQ((r.at(0x2E080) >> 16) & 0x3FFF, 1056u / 4);
    EXPECT_EQ(r.at(0x2E05C) & 0x3FFF, 1120u);
    struct Out {
      u32 record, width, height, stride, enable;
    };
    Out const outs[] = {{0x2F040, 552, 656, 1152, 0x1000},      {0x2F090, 276, 656, 576, 0x2000},
                        {0x2F110, 8000, 1, 64000, 0x10000},     {0x2F188, 448, 528, 896, 0x80000},
                        {0x2F1B0, 448, 528, 896, 0x100000},     {0x2F1D8, 224, 528, 448, 0x200000},
                        {0x2F0B8, 896 / 4, 1056, 448, 0x4004},  {0x2F0E4, 928 / 4, 1056, 512, 0x4004}};
    for (Out const& o : outs) {
      SCOPED_TRACE(o.record);
      EXPECT_EQ(r.at(o.record) & 1, 1u);
      EXPECT_EQ(r.at(o.record + 0x20) & 0x3FFF, o.width);
      EXPECT_EQ((r.at(o.record + 0x20) >> 16) & 0x3FFF, o.height);
      EXPECT_EQ(r.at(o.record + 0x18) & 0x3FFFFFC0, o.stride);
      EXPECT_EQ(r.at(0x25000) & o.enable, o.enable);
    }
    EXPECT_EQ(r.at(0x25000) & 2, 0u);
    EXPECT_EQ(r.at(0x26000) & 1, 0u);
    // 12 bits: refused, no write channel programmed.
    PresetVintal(g.regs);
    auto before = std::make_unique<glentRegs_t>(*g.regs);
    g.SetPackMode(12, false, false, 2240);
    EXPECT_EQ(g.ProduceDmaConfig(), -1);
    EXPECT_EQ(0, std::memcmp(before->word + 0x2F040 / 4, g.regs->word + 0x2F040 / 4, 0x2F228 - 0x2F040));
    EXPECT_EQ(g.regs->at(0x25000), before->at(0x25000));
  });
}

}  // namespace

namespace {

// A signed field of the image.
double Field(glentRegs_t const* regs, u32 at, u32 lo, u32 width) {
  u32 v = (regs->at(at) >> lo) & (width == 32 ? ~0u : (1u << width) - 1);
  return double(i32(v << (32 - width)) >> (32 - width));
}

// The nine words of a homography from `at` (rows 0 and 2 only for the
// short one), at their fixed-point scales. The (2,2) word holds 1 as 2^22,
// its 23 bits read unsigned.
std::vector<double> Homography(glentRegs_t const* r, u32 at, bool full) {
  std::vector<double> h;
  u32 const widths[3] = {26, 26, 27}, lastWidths[3] = {31, 31, 23};
  int const scales[3] = {24, 24, 14}, lastScales[3] = {34, 34, 22};
  for (u32 row = 0; row < (full ? 2u : 1u); ++row)
    for (u32 c = 0; c < 3; ++c, at += 4) h.push_back(std::ldexp(Field(r, at, 0, widths[c]), -scales[c]));
  for (u32 c = 0; c < 2; ++c, at += 4) h.push_back(std::ldexp(Field(r, at, 0, lastWidths[c]), -lastScales[c]));
  h.push_back(std::ldexp(double(r->at(at) & ((1u << lastWidths[2]) - 1)), -lastScales[2]));
  return h;
}

// The front pair's sets over a full build of the rig's calibration, at
// output sizes whose packed layout packs one, eight and sixteen rows to a
// line: the colour set reads only the reference side (the colour image, an
// 8-bit luma sample a pixel, a row a line) and writes only the reference-side
// tiled output, in lcm(ceil(W / 2), 64)-byte lines; the stereo set keeps
// the build's picture and reads those lines back; both size the maps to the
// output. Outputs of no width or past 1,024 lines get no set.
TEST(GlentFrontRegs, ColourAndStereoSetsLayThePackedImageOverTheBuild) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    auto cal = Calibration(fwtest::DepthRig{});
    struct Case {
      u16 w, h;
      u32 line, lines;
    };
    for (Case c : {Case{1024, 588, 512, 588}, Case{560, 656, 2240, 82}, Case{1000, 602, 8000, 38},
                   Case{321, 7, 10304, 1}}) {
      SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
      WCEDepthConfig cfg = Preset(1);
      cfg.outWidth = c.w, cfg.outHeight = c.h;
      gen.SetPackMode(14, false, false, 2240);
      ASSERT_EQ(gen.CreateRegistersList(*cal, cfg), 0);
      u32 const picture = g.regs->at(0x24020), pictureLines = g.regs->at(0x2E05C);
      ASSERT_NE(picture, 0u);
      gen.SetPackMode(10, true, false, 2 * c.w);
      ASSERT_EQ(gen.CreateFrontStereoRegisters(*cal, cfg, true), 0);
      glentRegs_t const& r = *g.regs;
      u32 const size = c.w | u32(c.h) << 16, rg = u32(c.w - 1) | u32(c.h - 1) << 16;
      EXPECT_EQ(r.at(0x080B8), rg);
      EXPECT_EQ(r.at(0x0D00C) & 0x03FF03FFu, rg);
      EXPECT_EQ(r.at(0x24020), 0u);
      EXPECT_EQ(r.at(0x2E040) & 1, 0u);
      EXPECT_EQ(r.at(0x24034), size);
      EXPECT_EQ(r.at(0x2E080), size);
      EXPECT_EQ((r.at(0x2E070) >> 8) & 0x1FF, 0u) << "8-bit luma samples";
      EXPECT_EQ(r.at(0x25000), 0u);
      for (u32 i = 0; i < 12; ++i) EXPECT_EQ(r.at(kGlentWmaRecord[i]) & 1, i == 4 ? 1u : 0u) << i;
      EXPECT_EQ(r.at(0x2F0E4 + 0x18) & 0x3FFFFFC0u, c.line);
      EXPECT_EQ(r.at(0x2F0E4 + 0x20), c.line / 2 | c.lines << 16);
      EXPECT_GE(u64(c.line) * c.lines, (u64(c.w) + 1) / 2 * c.h) << "the lines hold every row";

      gen.SetPackMode(14, false, false, 2240);
      ASSERT_EQ(gen.CreateFrontStereoRegisters(*cal, cfg, false), 0);
      EXPECT_EQ(r.at(0x24020), picture);
      EXPECT_EQ(r.at(0x2E05C), pictureLines);
      EXPECT_EQ(r.at(0x2E040) & 1, 1u);
      EXPECT_EQ(r.at(0x080B8), rg);
      EXPECT_EQ(r.at(0x24034), size);
      EXPECT_EQ(r.at(0x2E080), c.line / 2 | c.lines << 16);
      EXPECT_EQ(r.at(0x2E078) & 0x3FFFFFC0u, c.line);
      EXPECT_EQ((r.at(0x2401C) >> 4) & 7, 5u) << "packed reference";
      EXPECT_EQ(r.at(0x2F0B8) & 1, 0u);
      EXPECT_EQ(r.at(0x2F0E4) & 1, 0u);
      EXPECT_EQ(r.at(0x25000) & (0x4004u | 0x8008u), 0u);
    }
    for (auto [w, h] : {std::pair<u16, u16>{0, 100}, {100, 0}, {1025, 10}, {500, 1025}}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      WCEDepthConfig cfg = Preset(1);
      cfg.outWidth = w, cfg.outHeight = h;
      EXPECT_EQ(gen.CreateFrontStereoRegisters(*cal, cfg, true), kFrontStereoSizeRefused);
      EXPECT_EQ(gen.CreateFrontStereoRegisters(*cal, cfg, false), kFrontStereoSizeRefused);
    }
  });
}

}  // namespace

// The distortion block: the principal points and fixed limits, camera 2's
// table repeated; the rectification block for parallel cameras: a
// translation of the centred principal point, the reference plane's
// disparity, the image offsets, and the inputs exchanged; refusals of a
// rig that cannot be rectified, and the bypass.
TEST(GlentCameras, DscAndDxcBlocksFollowTheCameras) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    fwtest::DepthRig rig;
    auto cal = Calibration(rig);
    WCEDepthConfig cfg = Preset(1);
    cfg.scale = 1.0, cfg.swapInputs = 0, cfg.useTargetCamera = 0, cfg.dxcBypass = 0;
    cfg.nearDistance = 150.0, cfg.farDistance = 2000.0;
    g.depthCfg = &cfg;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    PresetVintal(g.regs);
    ASSERT_EQ(g.ProduceDscConfig(), 0);
    glentRegs_t const* r = g.regs;
    EXPECT_EQ(r->at(0x9000) & 0x1F03, 0x401u);
    double const cx0 = g.cam0.centerX / g.cam0.pixelScale, cy0 = g.cam0.centerY / g.cam0.pixelScale;
    EXPECT_EQ(Field(r, 0x9004, 0, 11), std::round(cx0 - 8));
    EXPECT_EQ(Field(r, 0x9004, 16, 11), std::round(cy0 - 8));
    double const cx1 = g.cam1.centerX / g.cam1.pixelScale;
    EXPECT_EQ(Field(r, 0x9010, 0, 11), std::round(cx1 - cfg.imageShiftX - 8 + cfg.pixelCenterX));
    for (u32 at : {0x9008u, 0x9014u}) EXPECT_EQ(Field(r, at, 16, 12), -2000) << std::hex << at;
    EXPECT_EQ(Field(r, 0x9030, 0, 13), 2000);
    EXPECT_EQ(Field(r, 0x9028, 0, 12), std::round(g.cam2.centerX / g.cam2.pixelScale));
    EXPECT_EQ(Field(r, 0x9100, 0, 21), 0) << "the first sample has radius 0";
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(r->at(0x9700 + 4 * i), r->at(0x9780 + 4 * i)) << i;
    for (u32 at : {0x901Cu, 0x9020u, 0x9024u}) EXPECT_EQ(r->at(at) >> 16, r->at(at) & 0xFFFF) << std::hex << at;

    ASSERT_EQ(g.ProduceDxcConfig(), 0);
    EXPECT_EQ(r->at(0xA000) & 3, 3u);
    // Parallel cameras: camera 0's homography moves its centred principal
    // point to the origin.
    double const ccx = cx0 - g.cam0.width / 2.0, ccy = cy0 - g.cam0.height / 2.0;
    std::vector<double> F = Homography(r, 0xA058, true);
    std::vector<double> const wantF = {1, 0, -ccx, 0, 1, -ccy, 0, 0, 1};
    for (u32 i = 0; i < 9; ++i) EXPECT_NEAR(F[i], wantF[i], 1e-4) << i;
    EXPECT_EQ(Field(r, 0xA004, 0, 20), std::round(256 * (-(g.cam1.width / 2.0) - cfg.pixelCenterX + cfg.imageShiftX)));
    EXPECT_EQ(Field(r, 0xA00C, 0, 20), 256 * -(g.cam0.width / 2.0));
    double const f = g.cam0.focal / g.cam0.pixelScale;
    double const ref = std::min(f * g.baselineX / g.planeDistance + g.disparityOffset, 256.0);
    EXPECT_EQ(Field(r, 0xA020, 0, 21), std::round(1024 * ref));
    double const bx = g.cam2.position[0] - g.cam0.position[0];
    EXPECT_NEAR(std::ldexp(Field(r, 0xA014, 0, 24), -20), std::fabs(g.baselineX / bx), 1e-6);
    EXPECT_EQ(Field(r, 0xA038, 16, 8), -1) << "bits 16-23 all set";
    EXPECT_EQ(r->at(0xA078) & 0x7FFFFF, 1u << 22);

    // Exchanged inputs: the scale turns negative and camera 1's rotation
    // homography is the short one.
    cfg.swapInputs = 1;
    ASSERT_EQ(g.ProduceDxcConfig(), 0);
    EXPECT_LT(Field(r, 0xA014, 0, 24), 0);
    std::vector<double> G = Homography(r, 0xA040, false);
    double const c1x = cx1 - g.cam1.width / 2.0;
    EXPECT_NEAR(G[2], -c1x, 1e-3);
    EXPECT_NEAR(G[5], 1.0, 1e-6);

    // The bypass: identities and the disparity offset unlimited.
    cfg.swapInputs = 0, cfg.dxcBypass = 1;
    g.disparityOffset = 300;
    ASSERT_EQ(g.ProduceDxcConfig(), 0);
    F = Homography(r, 0xA058, true);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(F[i], i % 4 == 0 || i == 8 ? 1.0 : 0.0) << i;
    EXPECT_EQ(Field(r, 0xA020, 0, 21), 300 * 1024);

    // No baseline, or no plane: refused, the block left as it was.
    cfg.dxcBypass = 0;
    u32 const before = r->at(0xA020);
    for (auto spoil : {+[](RegsUpdateImpl& x) { x.baselineX = 0; }, +[](RegsUpdateImpl& x) { x.planeDistance = 0; },
                       +[](RegsUpdateImpl& x) { std::memcpy(x.cam2.position, x.cam0.position, sizeof x.cam0.position); }}) {
      ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
      spoil(g);
      EXPECT_EQ(g.ProduceDxcConfig(), -1);
      EXPECT_EQ(r->at(0xA020), before);
    }
  });
}

// The prediction block for the rig: the preset's search range and image
// shift in the 0x8000 block, the windows and region bounds, and the near
// plane's homography carrying camera 0's pixels to camera 1's as the two
// cameras see the plane; prediction off leaves the block alone; a pair
// without a baseline is refused.
TEST(GlentCameras, PredictionBlockFollowsThePair) {
  OnBoard([] {
    RegsUpdate gen;
    RegsUpdateImpl& g = *gen.Impl();
    fwtest::DepthRig rig;
    auto cal = Calibration(rig);
    WCEDepthConfig cfg = Preset(1);
    cfg.scale = 1.0, cfg.swapInputs = 0, cfg.useTargetCamera = 0;
    cfg.nearDistance = 200.0, cfg.farDistance = 5000.0;
    g.depthCfg = &cfg;
    ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
    // Lenses without distortion: radius tables that map a radius to itself.
    for (RegsUpdateImpl::Cam* c : {&g.cam0, &g.cam1, &g.cam2, &g.cam3})
      for (u32 i = 0; c->radiusIdeal != nullptr && c->radiusDistorted != nullptr && i < c->lutSize; ++i)
        c->radiusIdeal[i] = c->radiusDistorted[i] = 0.02 * i;
    PresetVintal(g.regs);
    ASSERT_EQ(cfg.scanSearchRange, 0);
    ASSERT_EQ(cfg.predictionEnable, 1);
    ASSERT_EQ(g.ProducePredictionConfig(), 0);
    glentRegs_t const* r = g.regs;
    auto raw = [&](u32 at, u32 lo, u32 width) { return (r->at(at) >> lo) & (width == 32 ? ~0u : (1u << width) - 1); };
    auto byte = [&](u32 at) { return int(int8_t(r->bytes()[at])); };
    EXPECT_EQ(raw(0x80D0, 0, 9), u32(std::lround(cfg.searchRangeX[0] - cfg.imageShiftX)));
    EXPECT_EQ(raw(0x80D4, 16, 9), u32(std::lround(cfg.searchRangeX[1] - cfg.imageShiftX)));
    EXPECT_EQ(byte(0x80D8), std::lround(cfg.searchRangeY[0] - cfg.imageShiftY));
    EXPECT_EQ(byte(0x80DE), std::lround(cfg.searchRangeY[1] - cfg.imageShiftY));
    EXPECT_EQ(raw(0x800C, 16, 11), u32(4 * std::ceil(cfg.searchRangeY[1] / 4)));
    EXPECT_EQ(raw(0x80CC, 0, 12), u32(cfg.imageShiftX) & 0xFFF);
    EXPECT_EQ(raw(0x811C, 27, 2), 3u);
    EXPECT_EQ(raw(0x80A0, 19, 1), cfg.predictionRgFlag ? 1u : 0u);
    for (u32 k = 0; k < 9; ++k) {
      SCOPED_TRACE(k);
      u32 const c = (k == 4) ? 0 : (k % 2 == 1) ? 1 : 2;
      EXPECT_EQ(byte(0x1D004 + 4 * k), -cfg.winLo1[c]);
      EXPECT_EQ(byte(0x1D005 + 4 * k), cfg.winHi1[c]);
      EXPECT_EQ(byte(0x1D050 + 4 * k), 4 * cfg.winScaleLo[c]);
      EXPECT_EQ(byte(0x1D051 + 4 * k), 4 * cfg.winScaleHi[c]);
    }
    EXPECT_EQ(r->bytes()[0x1D04C], std::floor((cfg.regionSplit[0] * double(g.cam0.width) - 1) / 8));
    EXPECT_EQ(r->bytes()[0x1D075], std::floor((cfg.regionSplit[2] * double(g.cam0.height) - 1) / 8));
    for (u32 base : {0x1D100u, 0x1D140u, 0x1D180u}) EXPECT_EQ(raw(base + 0x20, 0, 24), 1u << 22) << std::hex << base;
    u32 const widths[9] = {31, 31, 22, 31, 31, 22, 32, 32, 24};
    for (u32 i = 0; i < 9; ++i)
      EXPECT_EQ(raw(0x1D180 + 4 * i, 0, widths[i]), raw(0x1D1C0 + 4 * i, 0, widths[i])) << "E twice, word " << i;
    // The near plane's homography, read back from its fields.
    auto sgn = [&](u32 at, u32 width) { return double(i32(raw(at, 0, width) << (32 - width)) >> (32 - width)); };
    double P[9];
    for (u32 row = 0; row < 2; ++row) {
      u32 const at = 0x1D100 + 12 * row;
      P[3 * row] = std::ldexp(sgn(at, 31), -19), P[3 * row + 1] = std::ldexp(sgn(at + 4, 31), -19);
      P[3 * row + 2] = std::ldexp(sgn(at + 8, 22), -8);
    }
    P[6] = std::ldexp(double(i32(r->at(0x1D118))), -35), P[7] = std::ldexp(double(i32(r->at(0x1D11C))), -35);
    P[8] = 1.0;
    bool const left = g.cam0.position[0] < g.cam2.position[0];
    double const d1 = left ? cfg.nearDistance : cfg.farDistance;
    MathLibs::Vec3 const nZ{{0, 0, 1}}, nP{{g.planeNormal[0], g.planeNormal[1], g.planeNormal[2]}};
    for (double u : {100.0, 560.0, 1000.0})
      for (double v : {100.0, 656.0, 1200.0}) {
        double tx, ty, wx, wy;
        RegsUpdate_ApplyHomographyBetweenCams(d1, nZ, g.cam0, g.cam2, u, v, tx, ty);
        RegsUpdate_ApplyHomographyBetweenCams(g.planeDistance, nP, g.cam3, g.cam1, tx, ty, wx, wy);
        double const w = P[6] * u + P[7] * v + P[8];
        EXPECT_NEAR((P[0] * u + P[1] * v + P[2]) / w, wx - cfg.imageShiftX, 0.05) << u << "," << v;
        EXPECT_NEAR((P[3] * u + P[4] * v + P[5]) / w, wy - cfg.imageShiftY, 0.05) << u << "," << v;
      }

    // The epipolar matrix: with camera 1 turned (its line sloping), the
    // line E (u, v, 1) = (e0, e1, e2) of a camera-0 pixel, row (e0 x + e1)
    // / e2 at column x, passes through the pixels both plane mappings send
    // it to: the dot the pixel sees lies on it whatever its depth.
    auto matrix = [&](u32 base, int first, double* m) {
      for (u32 row = 0; row < 2; ++row) {
        u32 const at = base + 12 * row;
        int const s = row == 0 ? first : 19;
        m[3 * row] = std::ldexp(sgn(at, 31), -s), m[3 * row + 1] = std::ldexp(sgn(at + 4, 31), -s);
        m[3 * row + 2] = std::ldexp(sgn(at + 8, 22), 11 - s);
      }
      m[6] = std::ldexp(double(i32(r->at(base + 0x18))), -35), m[7] = std::ldexp(double(i32(r->at(base + 0x1C))), -35);
      m[8] = std::ldexp(sgn(base + 0x20, 24), -22);
    };
    for (auto [turnX, turnZ] : {std::pair{0.0, 0.015}, std::pair{0.016, -0.015}, std::pair{0.0, 0.0}}) {
      SCOPED_TRACE(turnZ);
      double const cx = std::cos(turnX), sx = std::sin(turnX), cz = std::cos(turnZ), sz = std::sin(turnZ);
      double const rot[9] = {cz, -sz * cx, sz * sx, sz, cz * cx, -cz * sx, 0, sx, cx};  // Rz Rx
      std::memcpy(cal->camera1Rotation, rot, sizeof rot);
      ASSERT_EQ(g.ProduceDefaultChipConfig(*cal), 0);
      for (RegsUpdateImpl::Cam* c : {&g.cam0, &g.cam1, &g.cam2, &g.cam3})
        for (u32 i = 0; c->radiusIdeal != nullptr && c->radiusDistorted != nullptr && i < c->lutSize; ++i)
          c->radiusIdeal[i] = c->radiusDistorted[i] = 0.02 * i;
      ASSERT_EQ(g.ProducePredictionConfig(), 0);
      double E[9], P1[9], P2[9];
      matrix(0x1D180, 29, E), matrix(0x1D100, 19, P1), matrix(0x1D140, 19, P2);
      double worst = 0, slope = 0;
      for (double u : {100.0, 560.0, 1000.0})
        for (double v : {100.0, 656.0, 1200.0}) {
          double const e0 = E[0] * u + E[1] * v + E[2], e1 = E[3] * u + E[4] * v + E[5],
                       e2 = E[6] * u + E[7] * v + E[8];
          ASSERT_GT(e2, 0.0);
          for (double const* P : {P1, P2}) {
            double const w = P[6] * u + P[7] * v + P[8], x = (P[0] * u + P[1] * v + P[2]) / w;
            double const y = (P[3] * u + P[4] * v + P[5]) / w;
            worst = std::max(worst, std::fabs((e0 * x + e1) / e2 - y));
          }
          slope = e0 / e2;
        }
      std::printf(
          "camera 1 turned %.3f rad about X, %.3f about Z: the epipolar line's slope %.4f, its rows at the "
          "plane mappings' pixels off by %.3f px at most\n",
          turnX, turnZ, slope, worst);
      EXPECT_LT(worst, 0.05);
      EXPECT_NEAR(slope, -turnZ, 0.002);
    }

    // Off: the range from the preset, nothing from 0x1D000 touched.
    std::vector<u32> block(r->word + 0x1D000 / 4, r->word + 0x1DA00 / 4);
    std::memset(g.regs->word + 0x1D000 / 4, 0x5A, 0xA00);
    cfg.predictionEnable = 0;
    ASSERT_EQ(g.ProducePredictionConfig(), 0);
    for (u32 at = 0x1D000; at < 0x1DA00; at += 4) ASSERT_EQ(r->at(at), 0x5A5A5A5Au) << std::hex << at;
    EXPECT_EQ(raw(0x80A0, 19, 1), 0u);

    // Measured: the range holds the disparities of the near and far planes.
    cfg.predictionEnable = 1, cfg.scanSearchRange = 1;
    ASSERT_EQ(g.ProducePredictionConfig(), 0);
    double const xmin = sgn(0x80D0, 9) + cfg.imageShiftX, xmax = double(raw(0x80D0, 16, 9)) + cfg.imageShiftX;
    for (double z : {cfg.nearDistance, cfg.farDistance}) {
      double tx, ty, wx, wy;
      RegsUpdate_ApplyHomographyBetweenCams(z, nZ, g.cam0, g.cam2, 560, 656, tx, ty);
      RegsUpdate_ApplyHomographyBetweenCams(g.planeDistance, nP, g.cam3, g.cam1, tx, ty, wx, wy);
      EXPECT_GE(wx - 560, xmin - 1) << z;
      EXPECT_LE(wx - 560, xmax + 1) << z;
    }

    // No baseline between camera 0 and camera 2: no epipolar geometry.
    cfg.scanSearchRange = 0;
    std::memcpy(g.cam2.position, g.cam0.position, sizeof g.cam0.position);
    u32 const before = r->at(0x1D100);
    EXPECT_EQ(g.ProducePredictionConfig(), -1);
    EXPECT_EQ(r->at(0x1D100), before);
  });
}
