// A still taken while streaming, as a host driver takes one: it configures
// a full-size still output, lends still and full-size metadata buffers,
// keeps frames in the frame history and asks for the one nearest a past
// time stamp. The still arrives at full size on "BUF_T2H" and the stream
// goes on without losing a frame or a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CamerasTest.h"
#include "PlaneLikeness.h"
#include "ShadingScene.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Flow/CFlowBase.h"
#include "filters/Flow/CVideoFlowVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "lumo/CObject.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "host_metadata.h"

namespace {

// The frame history keeps four frames (scheme 1), the minimum frame-skipping
// ratio 1: the set-up every still case here starts from.
void KeepFramesForStills(fwtest::StreamSession& s) {
  s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
    uint16_t const depth = 4, scheme = 1;
    std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
  });
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
}

// A still's luma, packed (width bytes a row).
struct PackedStill {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> luma;
};

class StillCapture : public e2e::CamerasTest {
 protected:
  // Boots (again, after a first boot) with the camera on a checkerboard.
  void BootOnCheckerboard() {
    if (booted_) sensors.reset(), Shutdown();
    booted_ = true;
    world::Scene board;
    board.kind = world::SceneKind::kCheckerboard;
    board.reflectance = 0.3;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, board);
    BootToReady();
  }
  // Keeps the session's first still with an image in `still`.
  static void KeepFirstStill(fwtest::StreamSession& s, PackedStill& still) {
    s.onFrame = [&still](const fwtest::ReceivedFrame& f) {
      if (!f.still || !f.hasImage || !f.luma || !still.luma.empty()) return;
      still.width = f.width, still.height = f.height;
      for (uint32_t y = 0; y < f.height; ++y)
        still.luma.insert(still.luma.end(), f.luma + size_t(y) * f.lumaStride,
                          f.luma + size_t(y) * f.lumaStride + f.width);
    };
  }

 private:
  bool booted_ = false;
};

TEST_F(StillCapture, APastFrameArrivesAtFullSizeWhileTheStreamGoesOn) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
  BootToReady();
  fwtest::StreamOptions o;
  o.stillWidth = 3264, o.stillHeight = 2456;  // the sensor's whole frame
  fwtest::StreamSession s(*this, o);
  // What the host knows of each streamed frame, and of the still: its
  // record's frame number, time stamp, exposure and input size.
  struct Seen {
    uint32_t frame = ~0u, exposureUs = 0, metaBytes = 0;
    uint64_t timestamp = 0;
    uint16_t gain = 0, width = 0, height = 0;
  };
  auto seen = [](const fwtest::ReceivedFrame& f) {
    Seen v{f.frame, f.exposureUs, f.metadataSize, f.timestamp, f.gain, 0, 0};
    if (f.hasMetadata) {
      host::HostMetadata m(f.metadata, f.metadataSize);
      m.Read(0, 0x18, &v.width), m.Read(0, 0x1A, &v.height);
    }
    return v;
  };
  std::vector<Seen> streamed;
  Seen still;
  uint32_t stills = 0, stillW = 0, stillH = 0, stillLuma = 0;
  board::Time stillAt = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.still) {
      streamed.push_back(seen(f));
      return;
    }
    ++stills, stillW = f.width, stillH = f.height, stillLuma = f.lumaSize, stillAt = board::Now();
    still = seen(f);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  // A history of four frames, picked by time stamp; frames reach it at every rate.
  KeepFramesForStills(s);
  s.Stream(300 * board::kMillisecond);
  ASSERT_GE(streamed.size(), 4u);
  Seen const asked = streamed[streamed.size() - 2];
  uint64_t const past = asked.timestamp;
  uint32_t const framesBefore = s.Counts().at(0).frames;
  size_t const logged = host->Terminal().size();
  board::Time const askedAt = board::Now();
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
    uint16_t const retain = 0, count = 1, byTimeStamp = 1;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
    std::memcpy(p + 20, &past, 8);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return stills != 0; }, board::kSecond);
  s.Stream(300 * board::kMillisecond);
  ASSERT_EQ(stills, 1u);
  std::printf("still %ux%u (%u luma bytes) %.1f ms after the request; %u frames streamed before it, %u after\n",
              stillW, stillH, stillLuma, double(stillAt - askedAt) / 1e6, framesBefore,
              s.Counts().at(0).frames - framesBefore);
  EXPECT_EQ(stillW, 3264u);
  EXPECT_EQ(stillH, 2456u);
  EXPECT_EQ(stillLuma, 3264u * 2456u);  // rows of 3264 bytes (a multiple of 64)
  // The still is the frame the time stamp named: its full-size record
  // carries that frame's number, time stamp, exposure and input size.
  std::printf("asked for frame %u (%llu ns, %u us, gain %u, %ux%u); the still's record: %u bytes, frame %u (%llu ns, "
              "%u us, gain %u, %ux%u)\n",
              asked.frame, (unsigned long long)asked.timestamp, asked.exposureUs, asked.gain, asked.width,
              asked.height, still.metaBytes, still.frame, (unsigned long long)still.timestamp, still.exposureUs,
              still.gain, still.width, still.height);
  EXPECT_GE(still.metaBytes, host::HostMetadata::kFirstSection);
  EXPECT_EQ(still.frame, asked.frame);
  EXPECT_EQ(still.timestamp, past);
  EXPECT_EQ(still.exposureUs, asked.exposureUs);
  EXPECT_EQ(still.gain, asked.gain);
  EXPECT_EQ(still.width, 3264u);
  EXPECT_EQ(still.height, 2456u);
  EXPECT_EQ(still.width, asked.width);
  EXPECT_EQ(still.height, asked.height);
  // The stream went on: no frame lost, repeated or out of order, and
  // capture never ran short of raw buffers.
  auto const& n = s.Counts().at(0);
  EXPECT_GE(n.frames - framesBefore, 8u);  // 30 frames a second
  EXPECT_EQ(n.gaps, 0u);
  EXPECT_EQ(n.repeated, 0u);
  EXPECT_EQ(n.outOfOrder, 0u);
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    EXPECT_EQ(host->Terminal()[i].text.find("Raw buffer unavailable"), std::string::npos) << host->Terminal()[i].text;
    EXPECT_EQ(host->Terminal()[i].text.find("cannot be sized"), std::string::npos) << host->Terminal()[i].text;
    EXPECT_EQ(host->Terminal()[i].text.find("not programmed"), std::string::npos) << host->Terminal()[i].text;
  }
  // Every buffer lent, the still's too, comes back.
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host lends 2 full-size metadata records and keeps a history of 4
// frames, so a frame can join the history while every record is held and
// keep none. Whatever a still request picks (the oldest frame, the newest,
// or the one nearest a past frame's time stamp), the still reaches the host
// with the record of a frame from the history: its frame number and time
// stamp are a streamed frame's, never the default all-ones number.
TEST_F(StillCapture, AStillFromAHistoryWithFewerRecordsThanFramesCarriesItsRecord) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 816, o.stillHeight = 614;
  ASSERT_EQ(o.stillBuffers, 2u);
  fwtest::StreamSession s(*this, o);
  struct Seen {
    uint32_t frame = ~0u, metaBytes = 0;
    uint64_t timestamp = 0;
    bool metadata = false;
  };
  std::vector<Seen> streamed;
  std::vector<Seen> stills;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    (f.still ? stills : streamed).push_back(Seen{f.frame, f.metadataSize, f.timestamp, f.hasMetadata});
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Stream(300 * board::kMillisecond);
  struct Case {
    char const* what;
    uint16_t selection;
    size_t back;  // for selection 1: the streamed frame, counted back from the last, whose time stamp is asked
  } const cases[] = {
      {"the oldest frame", 0, 0},           {"the newest frame", 2, 0},
      {"nearest the last frame", 1, 1},     {"nearest the frame before it", 1, 2},
      {"nearest three frames back", 1, 3},  {"the oldest frame again", 0, 0},
  };
  size_t const logged = host->Terminal().size();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(streamed.size(), 4u);
    Seen const asked = c.selection == 1 ? streamed[streamed.size() - c.back] : Seen{};
    std::vector<Seen> const before = streamed;
    size_t const stillsBefore = stills.size();
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
      uint16_t const retain = 0, count = 1;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &c.selection, 2);
      std::memcpy(p + 20, &asked.timestamp, 8);
    });
    ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return stills.size() > stillsBefore; }, board::kSecond);
    ASSERT_EQ(stills.size(), stillsBefore + 1) << "no still";
    Seen const still = stills.back();
    // The streamed frame the still's record names: one of the last four
    // before the request, or one that reached the history before the host.
    Seen const* same = nullptr;
    for (size_t i = before.size() - 4; i < streamed.size(); ++i)
      if (streamed[i].frame == still.frame) same = &streamed[i];
    std::printf("%s: frames %u-%u streamed, asked %u; the still's record: %u bytes, frame %u\n", c.what,
                before[before.size() - 4].frame, before.back().frame, asked.frame, still.metaBytes, still.frame);
    EXPECT_TRUE(still.metadata);
    EXPECT_GE(still.metaBytes, host::HostMetadata::kFirstSection);
    EXPECT_NE(still.frame, ~0u);
    ASSERT_NE(same, nullptr) << "frame " << still.frame << " was not in the history";
    EXPECT_EQ(still.timestamp, same->timestamp);
    s.Stream(300 * board::kMillisecond);  // the history fills again
  }
  size_t skipped = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& t = host->Terminal()[i].text;
    EXPECT_EQ(t.find("hostMeta buf unavailable for still capture"), std::string::npos) << t;
    if (t.find("holds no host metadata") != std::string::npos) ++skipped;
  }
  std::printf("%zu stills taken from the nearest frame with a record\n", skipped);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A scaled still on a scene the tuning was not made for is the scene: its
// picture has the streamed frames' brightness and the board's pattern (a
// still whose job wrote no output came back with its luma all 0).
TEST_F(StillCapture, AScaledStillIsThePictureTheStreamShows) {
  world::Scene board;
  board.kind = world::SceneKind::kCheckerboard;
  board.reflectance = 0.3;
  world::Illuminant light;
  light.colourTemperature = 3800, light.lux = 250;
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, board, light);
  BootToReady();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;  // half the sensor's whole frame
  fwtest::StreamSession s(*this, o);
  // Mean luma, and the levels at the centres of the board's top-left (dark)
  // square and the light one right of it.
  struct Picture {
    uint32_t frame = ~0u;
    double mean = 0, dark = 0, light = 0;
  };
  auto measure = [](const fwtest::ReceivedFrame& f) {
    Picture p;
    p.frame = f.frame;
    double sum = 0;
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x) sum += f.luma[size_t(y) * f.lumaStride + x];
    p.mean = sum / (double(f.width) * f.height);
    auto at = [&](double u, double v) {
      uint32_t const cx = uint32_t(u * f.width), cy = uint32_t(v * f.height);
      double a = 0;
      for (uint32_t y = cy - 4; y < cy + 4; ++y)
        for (uint32_t x = cx - 4; x < cx + 4; ++x) a += f.luma[size_t(y) * f.lumaStride + x];
      return a / 64;
    };
    double const v = 0.1 + 0.4 / 6;  // the first row of squares
    p.dark = at(0.15, v), p.light = at(0.25, v);
    return p;
  };
  std::vector<Picture> streamed;
  Picture still;
  uint32_t stills = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.hasImage || !f.luma) return;
    if (!f.still) {
      streamed.push_back(measure(f));
      return;
    }
    ++stills, still = measure(f);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Stream(1500 * board::kMillisecond);  // the exposure settles
  ASSERT_GE(streamed.size(), 4u);
  uint32_t const asked = streamed[streamed.size() - 2].frame;
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
    uint16_t const retain = 0, count = 1, byTimeStamp = 0;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return stills != 0; }, board::kSecond);
  ASSERT_EQ(stills, 1u);
  // The streamed frame the still was taken from (the last one before the
  // request when the record names none).
  Picture same = streamed[streamed.size() - 1];
  for (auto const& p : streamed)
    if (p.frame == still.frame) same = p;
  std::printf("still of frame %u (asked near %u): mean %.2f, dark %.1f, light %.1f; streamed frame %u: mean %.2f, "
              "dark %.1f, light %.1f\n",
              still.frame, asked, still.mean, still.dark, still.light, same.frame, same.mean, same.dark, same.light);
  EXPECT_GT(still.mean, 20.0);
  EXPECT_NEAR(still.mean, same.mean, 0.03 * same.mean);
  // The pattern: the light square well above the dark one, as streamed.
  EXPECT_GT(still.light, 2 * still.dark);
  EXPECT_NEAR(still.light, same.light, 0.05 * same.light);
  EXPECT_NEAR(still.dark, same.dark, 0.1 * same.dark + 2);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A still of a flat grey card through a lens whose corners keep 0.5, 0.6
// and 0.65 of the centre's red, green and blue light, taken while
// streaming, scaled to half the sensor's frame
// (0x0b07): with the calibration the host measured on the lens the still is
// even to its corners, as the preview is; without it the corners show the
// falloff.
TEST_F(StillCapture, AStillOfAFlatCardIsEvenToItsCorners) {
  // Green in linear light of the four corner cells (a 16 x 12 grid) over
  // the centre's, the one furthest from 1 last.
  struct Evenness {
    uint32_t frame = ~0u, width = 0, height = 0;
    double corners[5] = {};
  };
  auto measure = [](const fwtest::ReceivedFrame& f) {
    Evenness e;
    e.frame = f.frame, e.width = f.width, e.height = f.height;
    host::RgbImage const img = f.ToRgb();
    uint32_t const w = img.width / 16, h = img.height / 12;
    double m[3];
    img.Mean(img.width / 2 - w / 2, img.height / 2 - h / 2, w, h, m);
    double const centre = shading::Linear(m[1]);
    uint32_t const at[4][2] = {{0, 0}, {15, 0}, {0, 11}, {15, 11}};
    e.corners[4] = 1;
    for (int i = 0; i < 4; ++i) {
      img.Mean(at[i][0] * w + w / 4, at[i][1] * h + h / 4, w / 2, h / 2, m);
      e.corners[i] = centre > 0 ? shading::Linear(m[1]) / centre : 0;
      if (std::fabs(e.corners[i] - 1) > std::fabs(e.corners[4] - 1)) e.corners[4] = e.corners[i];
    }
    return e;
  };
  for (bool calibrated : {false, true}) {
    if (calibrated) sensors.reset(), Shutdown();
    world::Scene const lens = shading::Scene::Lens();
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, lens, world::Illuminant{});
    BootToReady();
    fwtest::StreamOptions o;
    o.stillWidth = 1632, o.stillHeight = 1228;
    fwtest::StreamSession s(*this, o);
    Evenness preview, still;
    uint32_t stills = 0;
    s.onFrame = [&](const fwtest::ReceivedFrame& f) {
      if (!f.hasImage || !f.luma) return;
      if (f.still)
        ++stills, still = measure(f);
      else
        preview = measure(f);
    };
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
    if (calibrated) shading::SendWholeFrameCalibration(s, lens);
    ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
    KeepFramesForStills(s);
    s.Stream(1500 * board::kMillisecond);  // the exposure settles
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
      uint16_t const retain = 0, count = 1, byTimeStamp = 0;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
    });
    ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return stills != 0; }, board::kSecond);
    ASSERT_EQ(stills, 1u);
    for (Evenness const* e : {&preview, &still})
      std::printf("%s, %s of frame %u, %u x %u: corner/centre %.3f %.3f %.3f %.3f (worst %.3f)\n",
                  calibrated ? "calibrated" : "uncalibrated", e == &still ? "still" : "preview", e->frame, e->width,
                  e->height, e->corners[0], e->corners[1], e->corners[2], e->corners[3], e->corners[4]);
    EXPECT_EQ(still.width, 1632u);
    EXPECT_EQ(still.height, 1228u);
    for (int i = 0; i < 4; ++i) {
      if (calibrated)
        EXPECT_NEAR(still.corners[i], 1.0, 0.03) << "corner " << i;
      else
        EXPECT_LT(still.corners[i], 0.9) << "corner " << i << ": the falloff does not show";
    }
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  }
}

// The still output's crop (0x0b0b) while the channel is configured: a
// 16:9 band across the middle of the whole frame scaled to 1632 x 918 is
// the matching rows of a 1632 x 1228 still of the whole frame (the scale
// is 1/2 in both directions), not the whole frame squashed into 918 rows.
// Crops that are empty or leave the frame are refused and the crop read
// back (0x0b0c) stays the last one taken; the taken crop sent again is
// answered and leaves the still cropped.
TEST_F(StillCapture, ACroppedStillIsTheMiddleOfTheSceneUnsquashed) {
  using Still = PackedStill;
  uint32_t const kBandY = 310, kBandH = 1836;  // 3264 x 1836 from row 310 of 2456
  auto crop4 = [](uint8_t* p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    uint32_t const v[4] = {x, y, w, h};
    std::memcpy(p + 12, v, sizeof v);
  };
  auto take = [&](bool cropped) -> Still {
    BootOnCheckerboard();
    fwtest::StreamOptions o;
    o.stillWidth = 1632, o.stillHeight = cropped ? 918 : 1228;
    fwtest::StreamSession s(*this, o);
    Still still;
    KeepFirstStill(s, still);
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
    if (cropped) {
      struct Case {
        const char* what;
        uint32_t x, y, w, h;
        uint16_t status;
      } const cases[] = {
          {"the band", 0, kBandY, 3264, kBandH, 0},
          {"empty", 0, 0, 0, 918, 1},
          {"past the right edge", 2, kBandY, 3264, kBandH, 1},
          {"past the bottom", 0, 700, 3264, kBandH, 1},
          {"wrapping 32 bits", 0xFFFFFF00u, 0, 0x200, 918, 1},
          {"narrower than the output (an enlargement)", 0, kBandY, 1630, kBandH, 1},
          // The stored rectangle again: answered, and the still stays cropped.
          {"the band again", 0, kBandY, 3264, kBandH, 0},
      };
      for (Case const& c : cases) {
        s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 28, [&](uint8_t* p) { crop4(p, c.x, c.y, c.w, c.h); });
        EXPECT_EQ(s.Steps().back().status, c.status) << c.what;
        std::vector<uint8_t> const back = s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, 0, 28);
        uint32_t v[4] = {};
        EXPECT_GE(back.size(), 28u) << c.what;
        if (back.size() >= 28) std::memcpy(v, back.data() + 12, sizeof v);
        EXPECT_TRUE(v[0] == 0 && v[1] == kBandY && v[2] == 3264 && v[3] == kBandH)
            << c.what << ": read back [" << v[0] << ", " << v[1] << "][" << v[2] << ", " << v[3] << "]";
      }
    }
    EXPECT_TRUE(s.Lend() && s.Start()) << s.StepsText();
    KeepFramesForStills(s);
    s.Stream(1500 * board::kMillisecond);  // the exposure settles
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
      uint16_t const retain = 0, count = 1, byTimeStamp = 0;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
    });
    EXPECT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return !still.luma.empty(); }, board::kSecond);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    return still;
  };
  Still const whole = take(false), band = take(true);
  ASSERT_EQ(whole.width, 1632u);
  ASSERT_EQ(whole.height, 1228u);
  ASSERT_EQ(band.width, 1632u);
  ASSERT_EQ(band.height, 918u);
  // Mean luma difference of the band's still against rows of the whole
  // frame's: row y of the band is row 155 + y there, a squashed still's row
  // y is row y * 1228 / 918. A margin of 8 pixels stays clear of the edges.
  auto error = [&](auto rowOf) {
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t y = 8; y + 8 < band.height; ++y)
      for (uint32_t x = 8; x + 8 < band.width; ++x, ++n)
        sum += std::fabs(double(band.luma[size_t(y) * band.width + x]) -
                         double(whole.luma[size_t(rowOf(y)) * whole.width + x]));
    return sum / n;
  };
  double const unsquashed = error([&](uint32_t y) { return kBandY / 2 + y; });
  double const squashed = error([&](uint32_t y) { return y * 1228u / 918u; });
  std::printf("cropped still against the whole frame's: mean luma error %.2f at the band's rows, %.2f squashed\n",
              unsquashed, squashed);
  EXPECT_LT(unsquashed, 6.0);
  EXPECT_GT(squashed, 4 * unsquashed);
}

// The back-end scaler shrinks at most 4 times (its largest step, 4.0). A
// still of 816 x 614 (exactly 4 times smaller than the 3264 x 2456 frame)
// shows the whole picture: it matches a 1632 x 1228 still averaged 2 by 2.
// A 640 x 480 still (5.1 times) once showed the top-left 78 % of the
// picture at the capped step; its output configuration is refused
// (status 1).
TEST_F(StillCapture, AStillShrunkPastTheScalersReachIsRefusedAndFourTimesIsWhole) {
  using Still = PackedStill;
  auto take = [&](uint32_t w, uint32_t h) -> Still {
    BootOnCheckerboard();
    fwtest::StreamOptions o;
    o.stillWidth = w, o.stillHeight = h;
    fwtest::StreamSession s(*this, o);
    Still still;
    KeepFirstStill(s, still);
    EXPECT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
    if (w == 816) {
      // The whole frame as the still's crop: exactly 4 times, accepted.
      auto crop = [&](uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch) {
        s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 0, 28, [&](uint8_t* p) {
          uint32_t const v[4] = {cx, cy, cw, ch};
          std::memcpy(p + 12, v, sizeof v);
        });
        return s.Steps().back().status;
      };
      EXPECT_EQ(crop(0, 0, 3264, 2456), 0u);
    }
    EXPECT_TRUE(s.Lend() && s.Start()) << s.StepsText();
    KeepFramesForStills(s);
    s.Stream(600 * board::kMillisecond);
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [&](uint8_t* p) {
      uint16_t const retain = 0, count = 1, byTimeStamp = 0;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
    });
    EXPECT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return !still.luma.empty(); }, board::kSecond);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    return still;
  };
  Still const half = take(1632, 1228), quarter = take(816, 614);
  ASSERT_EQ(half.width, 1632u);
  ASSERT_EQ(half.height, 1228u);
  ASSERT_EQ(quarter.width, 816u);
  ASSERT_EQ(quarter.height, 614u);
  // The quarter still against the half still averaged 2 by 2, and against
  // the top-left 78 % a capped step would have shown.
  auto error = [&](double scale) {
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t y = 8; y + 8 < quarter.height; ++y)
      for (uint32_t x = 8; x + 8 < quarter.width; ++x, ++n) {
        uint32_t const hx = uint32_t(2 * x * scale), hy = uint32_t(2 * y * scale);
        double m = 0;
        for (uint32_t dy = 0; dy < 2; ++dy)
          for (uint32_t dx = 0; dx < 2; ++dx) m += half.luma[size_t(hy + dy) * half.width + hx + dx];
        sum += std::fabs(quarter.luma[size_t(y) * quarter.width + x] - m / 4);
      }
    return sum / n;
  };
  double const whole = error(1.0), part = error(2560.0 / 3264.0);
  std::printf("816x614 still against the 1632x1228 one: mean luma error %.2f whole, %.2f as the top-left 78 %%\n",
              whole, part);
  EXPECT_LT(whole, 6.0);
  EXPECT_GT(part, 3 * whole);

  // Past the reach, shrinking or enlarging: the output configuration is
  // refused.
  BootOnCheckerboard();
  struct Refused {
    const char* what;
    uint32_t w, h;
  } const refused[] = {{"640 x 480, 5.1 times across", 640, 480},
                       {"816 x 613, past 4 times down", 816, 613},
                       {"3266 x 2456, wider than the frame", 3266, 2456}};
  for (Refused const& r : refused) {
    fwtest::StreamOptions o;
    o.stillWidth = r.w, o.stillHeight = r.h;
    fwtest::StreamSession s(*this, o);
    EXPECT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
    EXPECT_FALSE(s.Configure()) << r.what;
    fwtest::Step const* step = nullptr;
    for (auto const& st : s.Steps())
      if (st.id == CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET) step = &st;
    ASSERT_NE(step, nullptr) << r.what << s.StepsText();
    std::printf("%s: capture output configuration answered status %u\n", r.what, step->status);
    EXPECT_EQ(step->status, 1u) << r.what;
    s.PowerOff();
  }
}

}  // namespace

// The still flow is set up by the first still after the channel starts and
// only updated by the stills after it; a stop ends it, so the first still of
// the next start sets it up again. Every still reaches the host.
TEST_F(StillCapture, TheStillFlowIsSetUpOnceAStartAndThenUpdated) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;
  fwtest::StreamSession s(*this, o);
  auto history = [&] {  // a history of four frames, every frame reaching it
    KeepFramesForStills(s);
  };
  uint32_t stills = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) { stills += f.still && f.hasImage; };
  auto still = [&] {
    uint32_t const before = stills;
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
      uint16_t const retain = 0, count = 1;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2);
    });
    ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return stills > before; }, board::kSecond);
    ASSERT_EQ(stills, before + 1) << TerminalText();
    s.Stream(100 * board::kMillisecond);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  history();
  s.Stream(200 * board::kMillisecond);
  auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));  // made at power-on
  ASSERT_NE(ctl, nullptr);
  sAlgoVunoCh const& v = *ctl->Vuno(0);
  u32 const setups0 = v.stillSetups, updates0 = v.stillUpdates;
  struct Counts {
    u32 setups, updates;
  } seen[4] = {};
  for (Counts& c : seen) {
    ASSERT_NO_FATAL_FAILURE(still());
    c = {v.stillSetups - setups0, v.stillUpdates - updates0};
  }
  std::printf("stills 1-4 of a start: the still flow set up %u %u %u %u times, updated %u %u %u %u times\n",
              seen[0].setups, seen[1].setups, seen[2].setups, seen[3].setups, seen[0].updates, seen[1].updates,
              seen[2].updates, seen[3].updates);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].setups, 1u) << "still " << i + 1;
    EXPECT_EQ(seen[i].updates, i) << "still " << i + 1;
  }
  EXPECT_EQ(v.stillRefused, 0u);
  // A new start: the first still sets the flow up again.
  ASSERT_TRUE(s.Stop() && s.Start()) << s.StepsText();
  history();
  s.Stream(200 * board::kMillisecond);
  u32 const updates1 = v.stillUpdates;
  ASSERT_NO_FATAL_FAILURE(still());
  ASSERT_NO_FATAL_FAILURE(still());
  std::printf("after a stop and a start: set up %u times in all, updated %u more\n", v.stillSetups - setups0,
              v.stillUpdates - updates1);
  EXPECT_EQ(v.stillSetups - setups0, 2u);
  EXPECT_EQ(v.stillUpdates - updates1, 1u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The host's multi-level noise reduction for stills (0x0a3a, use case 1,
// mode 1) makes a still a nine-step capture: the still flow runs nine
// requests (set up by the first, updated by the other eight) and the host
// receives one still. Preview frames stay single-step.
TEST_F(StillCapture, MultiLevelNoiseReductionMakesAStillNineSteps) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;
  fwtest::StreamSession s(*this, o);
  uint32_t stills = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) { stills += f.still && f.hasImage; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Send(CISP_CMD_CH_MBNR_ENABLE, 0, 24, [](uint8_t* p) {
    uint32_t const useCase = 1, mode = 1;
    std::memcpy(p + 12, &useCase, 4), std::memcpy(p + 16, &mode, 4);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText() << TerminalText();
  s.Stream(200 * board::kMillisecond);
  auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(ctl, nullptr);
  sAlgoVunoCh const& v = *ctl->Vuno(0);
  u32 const setups0 = v.stillSetups, updates0 = v.stillUpdates;
  s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
    uint16_t const retain = 0, count = 1;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2);
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  RunUntil([&] { return stills != 0; }, board::kSecond);
  s.Stream(100 * board::kMillisecond);
  u32 const setups = v.stillSetups - setups0, updates = v.stillUpdates - updates0;
  std::printf("one still with multi-level noise reduction: %u still reaching the host; the still flow set up %u "
              "times, updated %u times, %u refused\n",
              stills, setups, updates, v.stillRefused);
  EXPECT_EQ(stills, 1u) << TerminalText();
  EXPECT_EQ(setups + updates, 9u);
  EXPECT_EQ(setups, 1u);
  EXPECT_EQ(v.stillRefused, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

namespace {

// The capture's multi-pass shape as the still flow holds it: its mode, and
// the streams each pass writes (bit s of mask p: stream s on pass p).
struct FlowShape {
  u32 mode;
  u8 select[4];
};

}  // namespace

// The frame history's processing word reaches processing control: with the
// host's capture mode 1 (0x0140) a still the host asks for is a multi-pass
// capture of mode 1, and the still flow is told its shape (stream 1 on pass
// 0, the main stream on pass 1); capture mode 0 keeps a single pass. Pass 0
// writes stream 1 into the host's rendered-raw pool (id 20), which the host
// lays out and lends; the flow keeps that buffer and hands it over with the
// last pass, so it reaches the host in the still's delivery, written even on
// the first capture after the start (whose first pass must not inherit an
// empty destination mask). Every still reaches the host, the flow refuses none.
// The mean absolute difference of 16 x 12 block means of two luma planes
// of one scene at different sizes (each plane's blocks cover the same share
// of its picture): what two scalers of one frame must agree on.
static double BlockMeanDifference(uint8_t const* a, uint32_t aw, uint32_t ah, uint32_t as, uint8_t const* b, uint32_t bw,
                           uint32_t bh, uint32_t bs) {
  constexpr uint32_t kX = 16, kY = 12;
  auto mean = [](uint8_t const* p, uint32_t w, uint32_t h, uint32_t stride, uint32_t bx, uint32_t by) {
    uint32_t const x0 = bx * w / kX, x1 = (bx + 1) * w / kX, y0 = by * h / kY, y1 = (by + 1) * h / kY;
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) sum += p[size_t(y) * stride + x];
    return sum / double((x1 - x0) * (y1 - y0));
  };
  double d = 0;
  for (uint32_t by = 0; by < kY; ++by)
    for (uint32_t bx = 0; bx < kX; ++bx) d += std::abs(mean(a, aw, ah, as, bx, by) - mean(b, bw, bh, bs, bx, by));
  return d / (kX * kY);
}

TEST_F(StillCapture, TheHostsCaptureModeGivesTheStillItsPasses) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;
  o.captureMode = 1;  // set up for multi-pass stills: the host lends the rendered-raw pool
  fwtest::StreamSession s(*this, o);
  uint32_t stills = 0;
  board::Time stillAt = 0;
  // The rendered-raw buffers delivered: whether with a still, and the share
  // of their 16-bit samples the pass wrote (not 0).
  struct RenderedRaw {
    bool withStill;
    double written;
  };
  std::vector<RenderedRaw> renderedRaw;
  // The streamed frames' luma by time stamp (the last few) and each still's.
  std::map<uint64_t, std::vector<uint8_t>> streamed;
  uint32_t streamW = 0, streamH = 0, streamStride = 0;
  struct Still {
    uint64_t timestamp;
    uint32_t stride;
    std::vector<uint8_t> luma;
  };
  std::vector<Still> pictures;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    for (auto const& x : f.extra) {
      if (x.slot != fwtest::streamcmd::kRenderedRawSlot) continue;
      size_t nonZero = 0;
      for (size_t i = 0; i + 1 < x.size; i += 2) nonZero += x.data[i] != 0 || x.data[i + 1] != 0;

      renderedRaw.push_back({f.still, x.size >= 2 ? double(nonZero) / double(x.size / 2) : 0.0});
    }
    if (!f.hasImage) return;
    if (f.still) {
      ++stills, stillAt = board::Now();
      pictures.push_back({f.timestamp, f.lumaStride, std::vector<uint8_t>(f.luma.get(), f.luma + f.lumaSize)});
      return;
    }
    streamW = f.width, streamH = f.height, streamStride = f.lumaStride;
    streamed[f.timestamp].assign(f.luma.get(), f.luma + f.lumaSize);
    while (streamed.size() > 8) streamed.erase(streamed.begin());
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Stream(1000 * board::kMillisecond);  // exposure settled: consecutive stills see one picture
  auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(ctl, nullptr);
  sAlgoVunoCh const& v = *ctl->Vuno(0);
  CFlowBase* flow = ctl->Descriptor(0)->stillFlow;
  ASSERT_NE(flow, nullptr);
  struct Case {
    uint32_t captureMode, mpMode, passes;
    FlowShape shape;
  } const kCases[] = {
      {1, 1, 2, {1, {2, 1, 0, 0}}},  // as set up: stream 1 on pass 0, the main stream on pass 1
      {0, 0, 1, {0, {1, 0, 0, 0}}},  // the main stream on the only pass
      {1, 1, 2, {1, {2, 1, 0, 0}}},
      {0, 0, 1, {0, {1, 0, 0, 0}}},  // back to one pass
  };
  bool first = true;
  for (Case const& k : kCases) {
    if (!first) {
      s.Send(CISP_CMD_CH_CAPTURE_CONFIG, 0, 20, [&](uint8_t* p) { std::memcpy(p + 12, &k.captureMode, 4); });
      ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    }
    first = false;
    s.Stream(100 * board::kMillisecond);
    uint32_t const before = stills, requests0 = v.stillSetups + v.stillUpdates;
    board::Time const askedAt = board::Now();
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
      uint16_t const retain = 0, count = 1;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2);
    });
    ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    CFlowBase::sChannelInfoBase const* info = flow->ChannelInfoBaseGet(0);
    ASSERT_NE(info, nullptr);
    // The phases: when each pass's job ends on the still flow.
    std::vector<double> passEnds;
    uint32_t jobs = info->jobsDone;
    RunUntil(
        [&] {
          for (; jobs < info->jobsDone; ++jobs) passEnds.push_back(double(board::Now() - askedAt) / board::kMillisecond);
          return stills > before;
        },
        board::kSecond);
    s.Stream(100 * board::kMillisecond);
    uint32_t const requests = v.stillSetups + v.stillUpdates - requests0;
    std::printf("capture mode %u: %u still at the host; %u passes (still-flow requests); the flow's multi-pass mode "
                "%u, stream masks by pass %#x %#x %#x %#x; request to still %.2f ms virtual\n",
                k.captureMode, stills - before, requests, info->multiPassMode, info->outputSelect[0],
                info->outputSelect[1], info->outputSelect[2], info->outputSelect[3],
                stills > before ? double(stillAt - askedAt) / board::kMillisecond : -1.0);
    std::printf("  still-flow passes ended at");
    for (double t : passEnds) std::printf(" +%.2f", t);
    std::printf(" ms\n");
    EXPECT_EQ(stills, before + 1) << TerminalText();
    if (stills > before) {
      Still const& p = pictures.back();
      auto const it = streamed.find(p.timestamp);
      ASSERT_NE(it, streamed.end()) << "no streamed frame of the still's time stamp " << p.timestamp;
      double const blocks = BlockMeanDifference(p.luma.data(), o.stillWidth, o.stillHeight, p.stride,
                                                it->second.data(), streamW, streamH, streamStride);
      std::printf("  still against the streamed frame of its time stamp %llu (%ux%u): block means differ by %.2f\n",
                  (unsigned long long)p.timestamp, streamW, streamH, blocks);
      EXPECT_LT(blocks, 4.0);
    }
    EXPECT_EQ(v.lastMpMode, k.mpMode);
    EXPECT_EQ(requests, k.passes);
    EXPECT_EQ(info->multiPassMode, k.shape.mode);
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(info->outputSelect[p], k.shape.select[p]) << "pass " << p;
  }
  // One scene, one frame history: a two-pass still and a one-pass still
  // render the same picture.
  ASSERT_EQ(pictures.size(), 4u);
  for (size_t a = 0; a < 2; ++a) {
    e2e::Likeness const l = e2e::Compare(pictures[2 * a].luma, pictures[2 * a + 1].luma);
    std::printf("two-pass still %zu against the one-pass still after it: %.1f %% of luma bytes equal, mean "
                "difference %.3f\n",
                a, 100 * l.equal, l.meanDiff);
    EXPECT_LT(l.meanDiff, 1.0);
  }
  // Each two-pass still brings its first pass's rendered raw image along,
  // written on the first capture after the start as on the later ones.
  std::printf("rendered-raw buffers delivered: %zu\n", renderedRaw.size());
  ASSERT_EQ(renderedRaw.size(), 2u);
  for (RenderedRaw const& r : renderedRaw) {
    std::printf("  with the still %d, %.1f %% of its samples written\n", r.withStill, 100 * r.written);
    EXPECT_TRUE(r.withStill);
    EXPECT_GT(r.written, 0.9);
  }
  EXPECT_EQ(v.stillRefused, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A multi-pass still asked for by a host that lent nothing to the
// rendered-raw pool: the still flow drops the pass that needs it with a log
// line instead of waiting for a buffer that never comes; the main-stream
// pass still reaches the host, and the stream and the next still go on.
TEST_F(StillCapture, AMultiPassStillWithoutTheRenderedRawPoolIsDroppedNotAwaited) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;
  o.captureMode = 1, o.renderedRawBuffers = 0;
  fwtest::StreamSession s(*this, o);
  uint32_t stills = 0;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) { stills += f.still && f.hasImage; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Stream(200 * board::kMillisecond);
  auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(ctl, nullptr);
  auto* flow = static_cast<CVideoFlowVuno*>(ctl->Descriptor(0)->stillFlow);
  ASSERT_NE(flow, nullptr);
  auto capture = [&] {
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
      uint16_t const retain = 0, count = 1;
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2);
    });
    return s.Steps().back().status;
  };
  uint32_t const frames0 = s.Counts().at(0).frames;
  ASSERT_EQ(capture(), 0u) << s.StepsText();
  RunUntil([&] { return stills > 0; }, board::kSecond);
  s.Stream(300 * board::kMillisecond);
  std::printf("capture mode 1, no rendered-raw buffer lent: %u stills, %u passes dropped for an unlent pool, %u "
              "streamed frames after\n",
              stills, flow->unlentDrops, s.Counts().at(0).frames - frames0);
  EXPECT_EQ(stills, 1u) << TerminalText();
  EXPECT_EQ(flow->unlentDrops, 1u);
  EXPECT_NE(TerminalText().find("no buffer was ever lent to its select-1 output pool"), std::string::npos);
  EXPECT_GT(s.Counts().at(0).frames - frames0, 5u);
  s.Send(CISP_CMD_CH_CAPTURE_CONFIG, 0, 20, [](uint8_t* p) { p[12] = 0; });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  s.Stream(100 * board::kMillisecond);
  ASSERT_EQ(capture(), 0u) << s.StepsText();
  RunUntil([&] { return stills > 1; }, board::kSecond);
  EXPECT_EQ(stills, 2u) << TerminalText();
  EXPECT_EQ(flow->unlentDrops, 1u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A bracketed capture of one camera, as the host asks for it: the AE
// bracketing mode (0x0234) is the pending request id the next frame-history
// capture (0x012a) carries, which then clears it. The frames of that capture
// are marked as bracketed: each still's record takes the LTM of the first
// frame of the burst (section 4, word at byte 72). The bracketing tuning
// (0x0a3f) gives bracket frames their pass kinds only on streams whose
// frames are neither DMA nor on-the-fly ones: on this DMA stream every
// bracket frame stays one pass and the tuning waits for a capture it serves.
TEST_F(StillCapture, TheHostsBracketingModeMarksTheNextCaptureOnly) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;
  o.stillBuffers = 4;  // a record for each frame of a two-frame capture
  fwtest::StreamSession s(*this, o);
  std::vector<uint32_t> replaced;  // per still: section 4's LTM-replaced word
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.still || !f.hasImage || !f.hasMetadata) return;
    uint32_t w = 0xFFFFFFFFu;
    host::HostMetadata(f.metadata, f.metadataSize).Read(4, 72, &w);
    replaced.push_back(w);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Stream(500 * board::kMillisecond);
  auto* ctl = static_cast<CAlgoControlVuno*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(ctl, nullptr);
  sAlgoVunoCh const& v = *ctl->Vuno(0);
  CFramevaultVodo* fv = nullptr;
  for (char const* n : {"FlowFramevault", "Framevault"})
    if (fv == nullptr) fv = static_cast<CFramevaultVodo*>(CObject::GetByName(n));
  ASSERT_NE(fv, nullptr);
  constexpr uint16_t kFrames = 2;
  s.Send(CISP_CMD_CH_BRACKETING_TUNING_SET, 0, 1112, [](uint8_t* p) {
    p[12] = kFrames;
    uint8_t* e = p + 16;
    e[41] = 1, e[40] = 0;            // bracket 0: kind 3
    e[52 + 41] = 1, e[52 + 40] = 1;  // bracket 1: kind 4
  });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  struct Case {
    char const* what;
    int16_t bracketingMode;  // -1: none sent
    uint32_t replaced;
  } const kCases[] = {
      {"no bracketing mode", -1, 0},
      {"bracketing mode 15", 15, 1},
      {"the next capture, the mode spent", -1, 0},
  };
  for (Case const& k : kCases) {
    if (k.bracketingMode >= 0) {
      s.Send(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 0, 20, [&](uint8_t* p) { std::memcpy(p + 12, &k.bracketingMode, 2); });
      ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    }
    replaced.clear();
    uint32_t const requests0 = v.stillSetups + v.stillUpdates;
    board::Time const askedAt = board::Now();
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 30 + 2 * kFrames, [](uint8_t* p) {
      uint16_t const retain = 0, count = kFrames;  // the two frames ending at the time stamp
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2);
    });
    ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return replaced.size() >= kFrames; }, board::kSecond);
    board::Time const doneAt = board::Now();
    s.Stream(500 * board::kMillisecond);  // the records lent back, the history full of frames holding one
    uint32_t const requests = v.stillSetups + v.stillUpdates - requests0;
    std::printf("%s: %zu stills %.2f ms after the request, %u still-flow requests, LTM-replaced words", k.what,
                replaced.size(), double(doneAt - askedAt) / board::kMillisecond, requests);
    for (uint32_t w : replaced) std::printf(" %u", w);
    std::printf("; tuning count held %u\n", unsigned(fv->Descr(0)->bracketingTuning[0]));
    ASSERT_EQ(replaced.size(), size_t(kFrames)) << k.what << TerminalText();
    for (uint32_t w : replaced) EXPECT_EQ(w, k.replaced) << k.what;
    EXPECT_EQ(requests, uint32_t(kFrames)) << k.what << ": one pass a frame";
    EXPECT_EQ(fv->Descr(0)->bracketingTuning[0], kFrames) << k.what;
  }
  EXPECT_EQ(v.stillRefused, 0u);
  EXPECT_EQ(v.lastMpMode, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// A bracket command (0x0222) that asks for the frame history's capture: the
// brackets are set up and the frames its capture block names reach the host
// as stills, marked with the AE bracketing mode the host set (their records
// take the burst's first LTM) and carrying the bracket state word.
TEST_F(StillCapture, ABracketCommandsFrameHistoryCaptureDeliversItsFrames) {
  BootOnCheckerboard();
  fwtest::StreamOptions o;
  o.stillWidth = 1632, o.stillHeight = 1228;
  o.stillBuffers = 4;
  fwtest::StreamSession s(*this, o);
  std::vector<uint32_t> replaced;
  s.onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.still || !f.hasImage || !f.hasMetadata) return;
    uint32_t w = 0xFFFFFFFFu;
    host::HostMetadata(f.metadata, f.metadataSize).Read(4, 72, &w);
    replaced.push_back(w);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  KeepFramesForStills(s);
  s.Stream(500 * board::kMillisecond);
  s.Send(CISP_CMD_CH_AE_BRACKETING_MODE_SET, 0, 20, [](uint8_t* p) { p[12] = 1; });
  ASSERT_EQ(s.Steps().back().status, 0u) << s.StepsText();
  // Focus settles for the burst within 20 ms: the bracket command answers then.
  s.Send(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 0, 20, [](uint8_t* p) {
    uint32_t const us = 20000;
    std::memcpy(p + 16, &us, 4);
  });
  constexpr uint16_t kFrames = 2;
  s.Send(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 0, 292, [](uint8_t* p) {
    uint16_t const count = 2;
    int16_t const ev[2] = {0, -256};
    std::memcpy(p + 12, &count, 2), std::memcpy(p + 14, ev, 4);
    p[240] = 1;  // capture from the frame history
    uint16_t const retain = 0, frames = kFrames;
    std::memcpy(p + 244 + 12, &retain, 2), std::memcpy(p + 244 + 14, &frames, 2);
  });
  ASSERT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.StepsText() << TerminalText();
  RunUntil([&] { return replaced.size() >= kFrames; }, board::kSecond);
  std::printf("bracket command with a frame-history capture of %u frames: %zu stills, LTM-replaced words", kFrames,
              replaced.size());
  for (uint32_t w : replaced) std::printf(" %u", w);
  std::printf("\n");
  ASSERT_EQ(replaced.size(), size_t(kFrames)) << TerminalText();
  for (uint32_t w : replaced) EXPECT_EQ(w, 1u);
  // The request carried the bracket state word: armed (bit 16), so the
  // frame history keeps it and its held buffers for the burst's frames, and
  // the frame-history capture asked for (bit 17).
  CFramevaultVodo* fv = nullptr;
  for (char const* n : {"FlowFramevault", "Framevault"})
    if (fv == nullptr) fv = static_cast<CFramevaultVodo*>(CObject::GetByName(n));
  ASSERT_NE(fv, nullptr);
  EXPECT_EQ(fv->Descr(0)->captureFlags & 0x3000Fu, 0x30001u);
  // A block naming more frames than it holds is refused.
  s.Send(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 0, 292, [](uint8_t* p) {
    uint16_t const count = 1, frames = 9;
    std::memcpy(p + 12, &count, 2);
    p[240] = 1;
    std::memcpy(p + 244 + 14, &frames, 2);
  });
  EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status != 0) << s.StepsText();
  EXPECT_NE(TerminalText().find("bracket frame-history capture of 9 frames"), std::string::npos);
  s.Stream(200 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}
