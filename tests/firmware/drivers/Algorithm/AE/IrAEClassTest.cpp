// The infrared AE core as its filter drives it: a statistics record per
// frame built from a scene (a face at a distance under ambient infrared and
// the flood illuminator, which lights only the frames the core lights), the
// frame's applied exposure and illuminator in its metadata, Process, then the
// result record. Also the result's infrared words, the probe, bracket and
// repeat sequences, the properties and the pass-through words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/Unaligned.h"
#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "world.h"

namespace {

constexpr u32 kTileOffset = kFEStatHeaderSize;
constexpr u32 kMiscOffset = kTileOffset + 512 * 64;
constexpr u32 kRecordSize = kMiscOffset + 0x1300 + 0x400;
constexpr u32 kClock = 24000000;
constexpr u32 kLine = 800;  // 33.3 µs a line
constexpr u32 kLines = 450;  // 15 ms: a lit frame must be lengthened for its dark time
constexpr u32 kMaxLines = 4000;
constexpr u32 kGridW = 640;
constexpr u32 kGridH = 480;

// Brightness a tile meters per unit of (irradiance x exposure µs x gain);
// a pixel saturates at 1023.
struct Scene {
  double ambient;      // infrared irradiance without the illuminator
  double flood;        // illuminator irradiance at 1 m
  double faceDistance;  // m
  double faceReflect, backReflect;
  double backDistance;
};

class IrAEClass : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
    core = new CAEAFEIR("AEIR3", nullptr);
    ASSERT_NE(core, nullptr);
    core->minEIT = 4 * kLine;
    core->maxAGC = 1024;
    core->maxHighAGC = 4096;
    core->minAG = 256;
    core->maxEITFactor = core->nominalMaxEITFactor = 256;
    core->SetVirtualFrameSize(kLine, kLines, kMaxLines, kClock);
    u32 const maxUs = kIrAEMaxIntegrationUs;
    core->SetMaxIntegrationTime(&maxUs);
    core->InitExposureModeRanges(&core->eitModeRanges);
    core->flickerFreq = 60u << 16;
    core->SetOneFrameAEEnable(false);
    core->currentContext = kCSConfigNormal;
    core->firstFrame = false;
    memset(record, 0, sizeof record);
    memset(&meta, 0, sizeof meta);
    sFEStatFrameMeta fm{};
    fm.statsPreGain = 256;
    fm.digitalGainMultiplier = 256;
    fm.statsGainR = fm.statsGainB = 0x4000;
    fm.digitalGain = 0x2000;
    memcpy(meta.owners + kFEStatFrameMetaOffset, &fm, sizeof fm);
    AEFrameMeta(&meta)->aeActive = 1;
    UnalignedStore(&AECoreFrameMeta(&meta)->binningFactor, u16(256));
    Hdr16(kFEStatTileCols, 16);
    Hdr16(kFEStatTileRows, 16);
    Hdr16(kFEStatTileRegionW, kGridW);
    Hdr16(kFEStatTileRegionH, kGridH);
    Hdr32(kFEStatTileOffset, kTileOffset);
    Hdr32(kFEStatMiscOffset, kMiscOffset);
    Hdr32(kFEStatScaleX, 0x10000);
    Hdr32(kFEStatScaleY, 0x10000);
    out = new sAEMetaData();
    host = new sCIspMetaDataSharedAE();
  }
  void TearDown() override {
    delete host;
    delete out;
    delete core;
    delete logger;
  }
  void Fresh() {
    TearDown();
    SetUp();
    frame = 0;
  }
  void Hdr16(u32 at, u16 v) { memcpy(record + at, &v, 2); }
  void Hdr32(u32 at, u32 v) { memcpy(record + at, &v, 4); }
  // A tile whose pixels average v (sums of 100 pixels, so fractions count).
  void Tile(u32 r, u32 c, double v) {
    _TILE_Stat_Elem e{};
    u32 const s = u32(std::lround(std::min(v, 1023.0) * 100));
    e.r[0] = e.g[0] = e.b[0] = s;
    e.n[0] = 100;
    memcpy(record + kTileOffset + 64 * (r * 16 + c), &e, sizeof e);
  }
  // The face: tile columns 6-9, rows 5-10 of the 40 x 30 pixel tiles.
  void Face(bool present) {
    sCIspFDProcDescr d{};
    sCIspFDProcFaceDescr f[1]{};
    d.width = kGridW, d.height = kGridH;
    d.faceCount = present ? 1 : 0;
    f[0].x = 240, f[0].y = 150, f[0].w = 160, f[0].h = 180;
    core->SetFaceData(&d, f, nullptr);
  }
  static bool FaceTile(u32 r, u32 c) { return r >= 5 && r <= 10 && c >= 6 && c <= 9; }
  // One frame exposed with (ticks, gain), lit or not, through the core.
  void Frame(const Scene& s, u32 ticks, u16 gain, bool lit) {
    double const us = double(ticks) * 1e6 / kClock;
    double const k = us * gain / 256.0 * 1e-3;
    auto irr = [&](double d) { return s.ambient + (lit ? s.flood / (d * d) : 0.0); };
    if (world != nullptr) {
      RenderTiles(ticks, gain, lit);
    } else {
      for (u32 r = 0; r < 16; ++r)
        for (u32 c = 0; c < 16; ++c)
          Tile(r, c, FaceTile(r, c) ? s.faceReflect * irr(s.faceDistance) * k : s.backReflect * irr(s.backDistance) * k);
    }
    UnalignedStore(&meta.frameNumber, frame);
    UnalignedStore(&meta.exposureClocks, ticks);
    UnalignedStore(&meta.gains[0], gain);
    UnalignedStore(&meta.gains[1], u16(256));
    UnalignedStore(&meta.frameLengthLines, lines);
    UnalignedStore(&meta.frameType, u32(lit ? 4 : 0));
    core->SetStats(&meta, reinterpret_cast<_FE_3A_Stats_Vuno const*>(record), nullptr, nullptr, 0);
    core->paramsChanged = true;
    core->Process(60u << 16, &meta, nullptr, 0, false, false);
    memset(static_cast<void*>(out), 0, sizeof *out);
    core->GetMetaData(&meta, out, host, nullptr, nullptr);
    ++frame;
  }

  // The loop: each result is applied to the next frame, which is lit when
  // the result lights it. frames: the first frame from which the face's
  // metered brightness stays within 10 % of the target (99: never).
  struct LoopResult {
    u32 frames;
    double error;      // of the last frame
    double minDarkUs;  // smallest unexposed time of a lit frame or the one after, 1e9 when none
    u32 litFrames;
  };
  LoopResult Loop(const Scene& s, u32 ticks, u16 gain, u32 frames) {
    bool lit = false, afterLit = false;
    LoopResult r{99, 0, 1e9, 0};
    for (u32 n = 0; n < frames; ++n) {
      Frame(s, ticks, gain, lit);
      double const face = core->irMeta.faceBrightness;
      r.error = std::fabs(face - 48.0) / 48.0;
      if (r.error > 0.10) r.frames = 99;
      else if (r.frames == 99) r.frames = n;
      bool const nextLit = core->NextFrameLit();
      if (out->updateMask != 0) {
        if (nextLit || afterLit) {
          // The frame's time less its exposure, on both sides of a lit exposure.
          double const frameUs = double(out->vFrameSize) * kLine * 1e6 / kClock;
          r.minDarkUs = std::min(r.minDarkUs, frameUs - double(out->exposure) * 1e6 / kClock);
        }
        if (nextLit) ++r.litFrames;
        afterLit = nextLit;
        ticks = out->exposure, gain = out->analogGain ? out->analogGain : 256;
      }
      lit = nextLit;
    }
    return r;
  }

  // The tiles of a frame of the world's infrared scene (a 160 x 128
  // monochrome render with its noise, 10 x 8 pixels a tile, less the black
  // level), the flood lit when the core lit the frame.
  void RenderTiles(u32 ticks, u16 gain, bool lit) {
    constexpr u32 kW = 160, kH = 128;
    static std::vector<uint16_t> px(size_t(kW) * kH);
    world::Scene s = *world;
    s.flood.lit = lit;
    world::RawRequest rq;
    rq.width = kW, rq.height = kH;
    rq.exposureSeconds = double(ticks) / kClock;
    rq.analogGain = gain / 256.0;
    rq.monochrome = true;
    rq.seed = 1000 + frame;
    world::RenderRaw(s, ambient, rq, px.data(), kW * 2);
    for (u32 r = 0; r < 16; ++r)
      for (u32 c = 0; c < 16; ++c) {
        double sum = 0;
        for (u32 y = r * 8; y < r * 8 + 8; ++y)
          for (u32 x = c * 10; x < c * 10 + 10; ++x) sum += px[size_t(y) * kW + x];
        Tile(r, c, std::max(0.0, sum / 80 - rq.blackLevel));
      }
  }
  // The face's rectangle of the world handed to the core as detected.
  void WorldFace() {
    world::InfraredFace const& f = world->infraredFaces[0];
    sCIspFDProcDescr d{};
    sCIspFDProcFaceDescr fd[1]{};
    d.width = kGridW, d.height = kGridH;
    d.faceCount = 1;
    fd[0].x = u32(f.u0 * kGridW), fd[0].y = u32(f.v0 * kGridH);
    fd[0].w = u32((f.u1 - f.u0) * kGridW), fd[0].h = u32((f.v1 - f.v0) * kGridH);
    core->SetFaceData(&d, fd, nullptr);
  }
  world::Scene const* world = nullptr;
  world::Illuminant ambient;
  u32 lines = kLines;

  CLogger* logger = nullptr;
  CAEAFEIR* core = nullptr;
  sAEMetaData* out = nullptr;
  sCIspMetaDataSharedAE* host = nullptr;
  u32 frame = 0;
  alignas(64) static inline u8 record[kRecordSize];
  static inline sMetaData meta;
};


}  // namespace

namespace {
u32 TicksOf(double us) { return u32(us * kClock / 1e6 + 0.5); }

TEST_F(IrAEClass, FaceExposureConvergesFromTwoEVUnderAndOver) {
  // Each scene first at the exposure that meters the face at 48 (lit when the
  // mode lights it), then 2 EV under and over it.
  struct Case {
    const char* name;
    u32 aeMode;
    Scene scene;
      } cases[] = {
      {"near face, flood", 3, {0.2, 1.0, 0.3, 0.5, 0.5, 3.0}},
      {"far face, flood and gain", 3, {0.05, 1.0, 1.2, 0.4, 0.5, 4.0}},
      {"near face, bright background", 3, {2.0, 1.0, 0.35, 0.5, 8.0, 1.0}},
      {"ambient-lit face", 0, {30.0, 0.0, 0.5, 0.4, 0.4, 3.0}},
  };
  for (const Case& c : cases) {
    for (double ev : {-2.0, 2.0}) {
      Fresh();
      core->aeMode = c.aeMode;
      Face(true);
      // The exposure that gives 48 on the face as the scene lights it.
      bool const flood = c.scene.flood > 0;
      double const irr = c.scene.ambient + (flood ? c.scene.flood / (c.scene.faceDistance * c.scene.faceDistance) : 0);
      double const meterPerUs = c.scene.faceReflect * irr * 1e-3 * 4.0;  // a tile meters 4 x its pixel average
      double const us = 48.0 / meterPerUs * std::pow(2.0, ev);
      u32 ticks = TicksOf(std::min(us, 16000.0));
      u16 gain = u16(std::clamp(us / 16000.0 * 256.0, 256.0, 4096.0));
      LoopResult r = Loop(c.scene, ticks, gain, 12);
      std::printf("%-30s %+.0f EV: within 10%% from frame %u, error %.1f%%, face %d, exposure %u us gain 0x%x, "
                  "lit frames %u, min dark %.0f us\n",
                  c.name, ev, r.frames, r.error * 100, core->irMeta.faceBrightness,
                  unsigned(core->irMeta.nextExposure), unsigned(core->irMeta.nextAnalogGain), r.litFrames,
                  r.minDarkUs);
      EXPECT_LE(r.frames, 10u) << c.name << " " << ev;
      EXPECT_LE(r.error, 0.10) << c.name << " " << ev;
      if (r.litFrames) {
        EXPECT_GE(r.minDarkUs, 16500.0 - 1) << c.name;
      }
      if (flood) {
        EXPECT_GT(r.litFrames, 0u) << c.name;
      }
    }
  }
}

// The same loop on the world's infrared scenes, rendered with their noise:
// faces near and far (the far one needs gain), glasses, bright ambient
// infrared, a dark room, and frames of 15 and 33 ms; each from 2 EV under and over the exposure that
// puts the face at the target (found first by letting the loop settle).
TEST_F(IrAEClass, FaceExposureConvergesOnRenderedInfraredScenes) {
  struct Case {
    const char* name;
    double faceMm, ambientLux, floodLux;
    bool glasses;
    u32 lines;
  } const cases[] = {
      {"face at 300 mm, dim room", 300, 0.03, 0.3, false, kLines},
      {"face at 1000 mm, dark room, 33 ms frames", 1000, 0.0, 0.3, false, 1000},
      {"glasses at 400 mm", 400, 0.03, 0.3, true, kLines},
      {"sunlit face at 450 mm", 450, 1.2, 0.3, false, 1000},
  };
  for (const Case& c : cases) {
    world::Scene w;
    w.reflectance = 0.1;
    w.infraredFaceCount = 1;
    w.infraredFaces[0] = {0.36, 0.28, 0.64, 0.72, c.faceMm, 0.45, c.glasses, false};
    w.flood = {false, c.floodLux, 1800};
    Scene const unused{0, 0, 1, 0, 0, 1};
    // A fresh core on the case's scene, ambient light and frame length.
    auto start = [&] {
      Fresh();
      world = &w;
      ambient.lux = c.ambientLux;
      lines = c.lines;
      core->SetVirtualFrameSize(kLine, lines, kMaxLines, kClock);
      core->InitExposureModeRanges(&core->eitModeRanges);
      core->aeMode = 3;
      WorldFace();
    };
    // The settled exposure product of the scene, lit as the loop lights it.
    start();
    LoopResult settle = Loop(unused, TicksOf(2000), 256, 20);
    ASSERT_LE(settle.error, 0.10) << c.name << ": the loop settles";
    double const product = double(core->irMeta.nextExposure) * core->irMeta.nextAnalogGain / 256.0;
    for (double ev : {-2.0, 2.0}) {
      start();
      double const us = product * std::pow(2.0, ev);
      u32 const ticks = TicksOf(std::min(us, 16000.0));
      u16 const gain = u16(std::clamp(us / 16000.0 * 256.0, 256.0, 4096.0));
      LoopResult r = Loop(unused, ticks, gain, 12);
      std::printf("%-40s %+.0f EV: within 10%% from frame %u, error %.1f%%, face %d, exposure %u us gain 0x%x, lit "
                  "frames %u, min dark %.0f us\n",
                  c.name, ev, r.frames, r.error * 100, core->irMeta.faceBrightness,
                  unsigned(core->irMeta.nextExposure), unsigned(core->irMeta.nextAnalogGain), r.litFrames,
                  r.minDarkUs);
      EXPECT_LE(r.frames, 10u) << c.name << " " << ev;
      EXPECT_LE(r.error, 0.10) << c.name << " " << ev;
      EXPECT_GT(r.litFrames, 0u) << c.name;
      EXPECT_GE(r.minDarkUs, 16500.0 - 1) << c.name;
    }
    world = nullptr;
  }
}

TEST_F(IrAEClass, WithoutAFaceTheSceneIsMeteredAndTheHostSectionSaysSo) {
  Scene const s{10.0, 0.0, 0.5, 0.4, 0.4, 3.0};
  Face(false);
  Frame(s, TicksOf(5000), 256, false);
  EXPECT_EQ(core->irMeta.faceBrightness, -1);
  EXPECT_EQ(core->irMeta.meteredBrightness, core->irMeta.sceneBrightness);
  EXPECT_EQ(core->irMeta.histogram90Bin, -1);  // no histogram block
  u32 rect[4];
  memcpy(rect, reinterpret_cast<u8*>(host) + kHostAEIrFaceRect, sizeof rect);
  for (u32 v : rect) EXPECT_EQ(v, 0xFFFFFFFFu);
  // A histogram: 90 % of its pixels at or below bin 40.
  Hdr16(kFEStatHistEnable, 1);
  u32 bins[256] = {};
  bins[10] = 500, bins[40] = 400, bins[200] = 100;
  memcpy(record + kMiscOffset + 0x1300, bins, sizeof bins);
  Face(true);
  Frame(s, TicksOf(5000), 256, false);
  EXPECT_EQ(core->irMeta.histogram90Bin, 40);
  EXPECT_GE(core->irMeta.faceBrightness, 0);
  memcpy(rect, reinterpret_cast<u8*>(host) + kHostAEIrFaceRect, sizeof rect);
  EXPECT_EQ(rect[0], 240u);
  EXPECT_EQ(rect[3], 180u);
  i32 bin;
  memcpy(&bin, reinterpret_cast<u8*>(host) + kHostAEIrHist90Bin, 4);
  EXPECT_EQ(bin, 40);
}

TEST_F(IrAEClass, PropertiesSetTheMinimumExposureAndTheKindFlag) {
  // A face bright enough to want 500 µs: it gets them (the minimum is that
  // of the sensor's exposure ranges until the property sets one), and
  // property 274 holds it at 3000 µs.
  Scene const s{40.0, 0.0, 0.5, 0.6, 0.4, 3.0};
  Face(true);
  for (u32 minimum : {0u, 3000u}) {
    if (minimum) {
      ASSERT_EQ(core->PropertyWrite(274, minimum), 0);
    }
    u32 ticks = TicksOf(8000);
    for (int n = 0; n < 4; ++n) {
      Frame(s, ticks, 256, false);
      if (out->updateMask) ticks = out->exposure;
    }
    EXPECT_NEAR(double(core->irMeta.nextExposure), minimum ? 3000.0 : 500.0, minimum ? 0.0 : 25.0);
  }
  u32 v = 7;
  ASSERT_EQ(core->PropertyWrite(269, 5), 0);
  ASSERT_EQ(core->PropertyRead(269, &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(core->PropertyRead(269, nullptr), -1);
  EXPECT_EQ(core->PropertyWrite(9999, 1), -1);  // the colour core refuses it
}

// The frames on both sides of a lit exposure leave the dark time of their
// period unexposed: the lit frame, the frame after it (which the core does
// not light), and in aeMode 8, where the exposure is not written, the frame
// is long enough for the exposure in force rather than the unwritten one.
TEST_F(IrAEClass, FramesBesideALitExposureKeepTheDarkTime) {
  Scene const s{0.2, 40.0, 0.3, 0.5, 0.5, 3.0};
  Face(true);
  auto unexposedUs = [&](u32 exposureTicks) {
    return double(out->vFrameSize) * kLine * 1e6 / kClock - double(exposureTicks) * 1e6 / kClock;
  };
  core->aeMode = 3;
  Frame(s, TicksOf(4000), 256, true);
  ASSERT_TRUE(core->NextFrameLit());
  ASSERT_NE(out->updateMask & 2, 0);
  EXPECT_GE(unexposedUs(out->exposure), 16500.0);
  // aeMode 2 never lights: the frame after the lit one is still lengthened,
  // the one after that is not.
  core->aeMode = 2;
  Frame(s, out->exposure, 256, true);
  ASSERT_FALSE(core->NextFrameLit());
  EXPECT_GE(unexposedUs(out->exposure), 16500.0);
  Frame(s, out->exposure, 256, false);
  EXPECT_EQ(out->vFrameSize, std::max(kLines, out->exposure / kLine));
  // aeMode 8 writes no exposure: the frame fits the applied 14 ms.
  core->aeMode = 8;
  Frame(s, TicksOf(14000), 256, true);
  ASSERT_TRUE(core->NextFrameLit());
  ASSERT_EQ(out->updateMask, 0x45c);
  ASSERT_NE(out->exposure, TicksOf(14000));
  EXPECT_GE(unexposedUs(TicksOf(14000)), 16500.0);
  EXPECT_LT(unexposedUs(TicksOf(14000)), 16500.0 + 2e6 * kLine / kClock);
}

TEST_F(IrAEClass, ResultCarriesTheIlluminatorFlowAndPassThroughWords) {
  Scene const s{0.2, 40.0, 0.3, 0.5, 0.5, 3.0};
  Face(true);
  sAEIRMiscParam p{0, {1, 77}};
  core->SetMiscAEParams(&p);
  p = {1, {2, 0}};
  core->SetMiscAEParams(&p);
  core->aeMode = 3;
  // Capture's copies of a stored frame's exposure and gains, already there.
  u8* const copies = reinterpret_cast<u8*>(host) + 0x6C8;
  memset(copies, 0x5A, 10);
  Frame(s, TicksOf(4000), 256, true);
  ASSERT_TRUE(core->NextFrameLit());
  ASSERT_NE(out->updateMask & 0x400, 0);
  EXPECT_EQ(out->Get<u32>(kIrAEIlluminatorState), 3u);
  EXPECT_EQ(out->Get<u32>(kIrAEIlluminatorState + 12), 0xFFFFFFFFu);
  EXPECT_EQ(out->Get<u32>(kIrAEFlowTypeWord), 1u);
  EXPECT_EQ(out->resultKind, 0u);
  auto word = [&](u32 at) {
    u32 v;
    memcpy(&v, reinterpret_cast<u8*>(host) + at, 4);
    return v;
  };
  EXPECT_EQ(word(kHostAEIrFlowType), 1u);
  EXPECT_EQ(word(kHostAEIrFlowParam), 77u);
  EXPECT_EQ(word(kHostAEIrFDStatus), 2u);
  EXPECT_EQ(word(kHostAEIrFaceSizeClass), 2u);  // a face of 180 pixels: the small class
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(copies[i], 0x5A) << "byte 0x" << std::hex << 0x6C8 + i;
  // aeMode 2 never lights, and marks nothing.
  core->aeMode = 2;
  Frame(s, TicksOf(4000), 256, true);
  EXPECT_FALSE(core->NextFrameLit());
  // aeMode 5 marks the result 2.
  core->aeMode = 5;
  Frame(s, TicksOf(4000), 256, true);
  EXPECT_EQ(out->resultKind, 2u);
}

TEST_F(IrAEClass, AnUnlitFrameInProbeModesBecomesTheTwoFrameProbe) {
  Scene const s{0.2, 40.0, 0.3, 0.5, 0.5, 3.0};
  Face(true);
  for (u32 mode : {6u, 7u}) {
    core->aeMode = mode;
    Frame(s, TicksOf(4000), 256, false);
    ASSERT_EQ(out->resultKind, 256u) << mode;
    EXPECT_EQ(out->Get<u8>(kAEBktFrameCount), 2u);
    EITUpdateParams f0, f1;
    memcpy(&f0, out->At(kAEBktFrames), sizeof f0);
    memcpy(&f1, out->At(kAEBktFrames + kAEBktFrameSize), sizeof f1);
    EXPECT_EQ(f0.exposure, TicksOf(2940));
    EXPECT_EQ(f0.bracketKind, mode == 7 ? 18 : 255);
    EXPECT_EQ(f1.exposure, out->exposure);
    EXPECT_EQ(f1.bracketKind, 255);
    EXPECT_EQ(out->Get<u32>(kIrAEFrameInfo), 6u);
    EXPECT_EQ(out->Get<u32>(kIrAEFrameInfo + 4), 3u);
    EXPECT_EQ(out->Get<u32>(kIrAEFrameMarker), 0xFFFFFFFFu);
    // The probe is one-shot: a lit frame after it is an ordinary result.
    Frame(s, TicksOf(4000), 256, true);
    EXPECT_EQ(out->resultKind, 0u);
  }
}

TEST_F(IrAEClass, BracketsFillFramesAndListsAndRefuseMoreThanTwelve) {
  Scene const s{0.2, 40.0, 0.3, 0.5, 0.5, 3.0};
  Face(true);
  core->aeMode = 3;
  Frame(s, TicksOf(4000), 256, true);
  core->initGAZNAEParams(5000, 512, 3);
  core->StoreGAZNAEParams(true);
  auto* ext = static_cast<sAEMetaDataExt*>(out);
  struct Case {
    u32 kind;
    u8 count;
    i32 frames;
    u32 markerAdvance;
  } cases[] = {{11, 12, 12, 6}, {100, 12, 11, 5}, {12, 2, 2, 1}, {12, 1, 1, 1}, {12, 3, 0, 1}, {13, 1, 1, 0},
               {11, 13, -1, 0}, {10, 200, -1, 0}};
  for (const Case& c : cases) {
    sAEBracketingParams req{};
    req.bracketKind = c.kind;
    req.frameCount = c.count;
    req.requestWords[0] = 3;  // selector 3: single 6, even and odd 7
    req.requestWords[1] = 4;  // levelled 4
    memset(static_cast<void*>(out), 0, sizeof *out);
    u32 const before = core->probeSequence;
    i32 n = core->GetMetaDataBracketingIR(core->currentEIT, &req, ext, host, nullptr, &meta);
    EXPECT_EQ(n, c.frames) << c.kind << "/" << unsigned(c.count);
    EXPECT_EQ(core->probeSequence - before, c.markerAdvance) << c.kind;
    if (n <= 0) continue;
    EXPECT_EQ(out->Get<u8>(kAEBktFrameCount), u8(n));
    EITUpdateParams last;
    memcpy(&last, out->At(kAEBktFrames + (n - 1) * kAEBktFrameSize), sizeof last);
    EXPECT_EQ(last.isLastFrame, 1);
    if (c.kind == 11) {
      // Plain frames carry the stored setting, projector frames the probe.
      EITUpdateParams f0;
      memcpy(&f0, out->At(kAEBktFrames), sizeof f0);
      EXPECT_EQ(f0.exposure, core->gaznExposureTicks);
      EXPECT_EQ(f0.updateMask, 0x45e);
      EXPECT_EQ(out->Get<u32>(kIrAEFrameInfo), 3u);
      EXPECT_EQ(out->Get<u32>(kIrAEFrameSecondKind), 7u);
      EXPECT_EQ(out->Get<u32>(kIrAEFrameInfo + 4), 7u);
      EXPECT_EQ(out->Get<u32>(kIrAEFrameMarker + 4 * 11), before + 5);
    }
    if (c.kind == 100) {
      EXPECT_EQ(out->Get<u32>(kIrAEFrameInfo), 6u);
    }
  }
  EXPECT_NE(fwtest::LogText().find("secret probe capture count incorrect: 3"), std::string::npos);
  EXPECT_NE(fwtest::LogText().find("infrared bracket of 13 frames refused"), std::string::npos);
}

TEST_F(IrAEClass, RepeatSequenceWritesItsFramesAndRefusesMoreThanTwelve) {
  Scene const s{0.2, 40.0, 0.3, 0.5, 0.5, 3.0};
  Face(true);
  core->aeMode = 3;
  Frame(s, TicksOf(12000), 256, true);
  sAEProjectorRepeatSequenceParams req{};
  req.frameCount = 3;
  req.flag = 1;
  req.kinds[0] = 3, req.kinds[1] = 6, req.kinds[2] = 0;
  memset(static_cast<void*>(out), 0, sizeof *out);
  ASSERT_EQ(core->SetProjectorRepeatSequence(&req, out, host, &meta), 3);
  EXPECT_EQ(out->resultKind, 1u);
  EXPECT_EQ(out->Get<u8>(kAEBktFrameCount), 3u);
  EXPECT_EQ(out->bracketFlag, 1);
  u32 exp[3];
  for (u32 j = 0; j < 3; ++j) {
    EITUpdateParams f;
    memcpy(&f, out->At(kAEBktFrames + j * kAEBktFrameSize), sizeof f);
    exp[j] = f.exposure;
    EXPECT_EQ(f.updateMask, 1118);
    EXPECT_EQ(out->Get<u32>(kIrAEFrameInfo + 4 * j), req.kinds[j]);
  }
  EXPECT_EQ(exp[0], TicksOf(9000));  // plain kinds at most 9 ms
  EXPECT_EQ(exp[1], TicksOf(2940));
  EXPECT_EQ(exp[2], TicksOf(9000));
  req.frameCount = 0;
  ASSERT_EQ(core->SetProjectorRepeatSequence(&req, out, host, &meta), 0);
  EXPECT_EQ(out->resultKind, 6u);
  req.frameCount = 13;
  EXPECT_EQ(core->SetProjectorRepeatSequence(&req, out, host, &meta), -1);
}

TEST_F(IrAEClass, FaceSizeClassAndStoredAuthenticationSettings) {
  sCIspFDProcDescr d{};
  sCIspFDProcFaceDescr f[1]{};
  d.faceCount = 1;
  f[0].w = 420, f[0].h = 300;
  core->SetFaceData(&d, f, nullptr);
  EXPECT_EQ(core->faceSizeClass, 4u);
  d.faceCount = 0;
  core->SetFaceData(&d, f, nullptr);
  EXPECT_EQ(core->faceSizeClass, 2u);
  core->initGAZNAEParams(6000, 768, 3);
  EXPECT_EQ(core->irMeta.projectorLevel, 255u);
  EXPECT_FLOAT_EQ(core->irMeta.product, 18000.0f);
  core->StoreGAZNAEParams(false);
  EXPECT_TRUE(core->gaznValid);
  EXPECT_EQ(core->gaznExposureTicks, TicksOf(6000));
  EXPECT_EQ(core->gaznAnalogGain, 768);
  EXPECT_EQ(core->gaznKind, 0u);
  core->ResetGAZNAEParams();
  EXPECT_FALSE(core->gaznValid);
  core->initGAZNAEParams(6000, 256, 0);
  EXPECT_EQ(core->irMeta.projectorLevel, 0u);
}

}  // namespace
