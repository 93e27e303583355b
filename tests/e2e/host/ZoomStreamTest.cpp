// The host's zoom on the streamed board, as the host sees it in its frames:
// at 2.0x the preview shows the middle of what it showed at 1.0x, twice as
// large, whether the zoom was sent while streaming or before the start,
// and the output configurations that re-apply the zoom while streaming
// keep it; stills show the zoom, and a host crop after a zoom takes effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CamerasTest.h"
#include "OutputJobBank.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"
#include "isp_back_end.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A preview frame's luma plane, copied out of the host's buffer.
struct Luma {
  uint32_t frame = ~0u, width = 0, height = 0;
  std::vector<uint8_t> y;
  double At(uint32_t x, uint32_t row) const { return y[size_t(row) * width + x]; }
  // The mean of the n x n block at (n x, n row).
  double Block(uint32_t n, uint32_t x, uint32_t row) const {
    double sum = 0;
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) sum += At(n * x + i, n * row + j);
    return sum / double(n * n);
  }
};
Luma Copy(fwtest::ReceivedFrame const& f) {
  Luma l;
  l.frame = f.frame, l.width = f.width, l.height = f.height;
  l.y.resize(size_t(f.width) * f.height);
  for (uint32_t r = 0; r < f.height; ++r) std::memcpy(&l.y[size_t(r) * f.width], f.luma + size_t(r) * f.lumaStride, f.width);
  return l;
}

class ZoomStream : public e2e::CamerasTest {
 protected:
  // The colour chart under a 4,000 K lamp at 250 lux.
  void Boot(uint32_t cameraMask = 0x1) {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    world::Illuminant light;
    light.colourTemperature = 4000, light.lux = 250;
    sensors.emplace(cameras, host::Config{}.platformId, cameraMask, chart, light);
    BootToReady();
  }
  // Boots and streams at 1.0x until the exposure settles (1,200 ms); `one`
  // keeps the last preview frame, `last` follows every later one and
  // `still` takes each still. Options with a still size configure the still
  // output and keep frames for it.
  void StreamOneTimes(StreamOptions const& o = StreamOptions{});
  // Under 4.0x, the preview re-sized from 240 x 180 to 320 x 240 while
  // streaming, by the session's step or by a plain 0x0b01.
  void ResizeUnderAZoom(bool plain);
  // A still of the frame before the request, as the host asks for one.
  Luma TakeStill();
  void EndSession() {
    if (s) {
      EXPECT_TRUE(s->Stop() && s->TearDown() && s->PowerOff()) << s->StepsText();
    }
    s.reset();
  }
  void TearDown() override {
    s.reset();
    CamerasTest::TearDown();
  }
  std::unique_ptr<StreamSession> s;
  Luma one, last, still;
};

// The frame zoomed n times, downscaled by n in each direction, against the
// middle 1/n of the 1.0x frame (`centre`), and against the whole 1.0x
// frame downscaled by n (`whole`: what an unzoomed frame would match): the
// mean absolute luma
// difference left after each zoomed level is mapped to the reference's by
// rank (the exposure and the tone curve follow the zoomed picture, so its
// levels need not be the 1.0x frame's); `shift` is the mean level change.
struct Match {
  double centre = 0, whole = 0, shift = 0;
};
Match Compare(Luma const& one, Luma const& zoomed, uint32_t n) {
  uint32_t const w = one.width / n, h = one.height / n;
  uint32_t const x0 = (one.width - w) / 2, y0 = (one.height - h) / 2;
  std::vector<double> b;
  b.reserve(size_t(w) * h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) b.push_back(zoomed.Block(n, x, r));
  std::vector<double> sortedB = b;
  std::sort(sortedB.begin(), sortedB.end());
  auto error = [&](auto&& reference, double* shift) {
    std::vector<double> a;
    a.reserve(b.size());
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t x = 0; x < w; ++x) a.push_back(reference(x, r));
    std::vector<double> sortedA = a;
    std::sort(sortedA.begin(), sortedA.end());
    // Each zoomed level stands for the mean of the reference levels over
    // the ranks it takes.
    std::map<double, double> level;
    for (size_t i = 0; i < sortedB.size();) {
      size_t j = i;
      double sum = 0;
      for (; j < sortedB.size() && sortedB[j] == sortedB[i]; ++j) sum += sortedA[j];
      level[sortedB[i]] = sum / double(j - i);
      i = j;
    }
    double e = 0, d = 0;
    for (size_t i = 0; i < a.size(); ++i) e += std::fabs(a[i] - level[b[i]]), d += b[i] - a[i];
    if (shift) *shift = d / double(a.size());
    return e / double(a.size());
  };
  Match m;
  m.centre = error([&](uint32_t x, uint32_t r) { return one.At(x0 + x, y0 + r); }, &m.shift);
  m.whole = error([&](uint32_t x, uint32_t r) { return one.Block(n, x, r); }, nullptr);
  return m;
}

// The zoom the channel reports (0x0811): output 0's factor. In zoom mode 0
// (the raw dimension, the mode of a streamed channel) that is the front
// scaler's part of the zoom; in zoom mode 1 (back-end output 0, as a raw
// reprocess can set it) it is that part times output 0's back-end part.
uint16_t CurrentZoom(StreamSession& s) {
  std::vector<uint8_t> const a = s.Send(CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET, 0, 16);
  uint16_t f = 0;
  if (a.size() >= 14) std::memcpy(&f, a.data() + 12, 2);
  return f;
}

void SendZoom(StreamSession& s, uint16_t factor) {
  s.Send(CISP_CMD_CH_ZOOM_FACTOR_SET, 0, 16, [&](uint8_t* p) { std::memcpy(p + 12, &factor, 2); });
}

// The frame zoomed n times matches the middle of the 1x frame within 2
// levels and the whole 1x frame at least five times worse, at a like
// brightness.
void ExpectZoomed(char const* what, Luma const& one, Luma const& zoomed, uint32_t n = 2) {
  ASSERT_EQ(zoomed.width, one.width) << what;
  ASSERT_EQ(zoomed.height, one.height) << what;
  Match const m = Compare(one, zoomed, n);
  std::printf("%s: frame %u downscaled by %u against the middle 1/%u of 1.0x frame %u: mean error %.2f levels "
              "(levels %+.1f); against the whole 1.0x frame %.2f\n",
              what, zoomed.frame, n, n, one.frame, m.centre, m.shift, m.whole);
  EXPECT_LT(m.centre, 2.0) << what;
  EXPECT_GT(m.whole, 5 * m.centre) << what;
  EXPECT_LT(std::fabs(m.shift), 25.0) << what;
}

void ZoomStream::StreamOneTimes(StreamOptions const& o) {
  Boot();
  s = std::make_unique<StreamSession>(*this, o);
  one = last = still = Luma{};
  s->onFrame = [this](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || !f.luma) return;
    (f.still ? still : last) = Copy(f);
  };
  ASSERT_TRUE(s->PowerOn() && s->SetUp() && s->Configure() && s->Lend() && s->Start()) << s->StepsText();
  if (o.stillWidth != 0) {
    // A history of four frames; frames reach it at every rate.
    s->Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 0, 16, [](uint8_t* p) {
      uint16_t const depth = 4, scheme = 1;
      std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
    });
    s->Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
  }
  s->Stream(1200 * board::kMillisecond);  // the exposure settles
  one = last;
  ASSERT_FALSE(one.y.empty());
}

Luma ZoomStream::TakeStill() {
  still = Luma{};
  s->Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 32, [](uint8_t* p) {
    uint16_t const retain = 0, count = 1, byTimeStamp = 0;
    std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
  });
  EXPECT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  RunUntil([&] { return !still.y.empty(); }, board::kSecond);
  EXPECT_FALSE(still.y.empty()) << "no still";
  // The still comes with its frame's record: a real frame number.
  EXPECT_NE(still.frame, ~0u) << "a still without its metadata record";
  return still;
}

// A 2.0x zoom sent while streaming, and one sent while the channel is
// stopped (taken at the next start): each frame after it shows the middle
// of the 1.0x frame before it, magnified twice.
TEST_F(ZoomStream, TwoTimesShowsTheMiddleOfTheOneTimesPictureMagnified) {
  for (bool beforeStart : {false, true}) {
    if (beforeStart) s.reset(), sensors.reset(), Shutdown();
    ASSERT_NO_FATAL_FAILURE(StreamOneTimes());
    if (beforeStart) {
      ASSERT_TRUE(s->Stop()) << s->StepsText();
    }
    SendZoom(*s, 0x800);
    ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
    if (beforeStart) {
      ASSERT_TRUE(s->Start()) << s->StepsText();
    }
    s->Stream((beforeStart ? 1500 : 800) * board::kMillisecond);  // a start settles the exposure again
    ExpectZoomed(beforeStart ? "2.0x sent before the start" : "2.0x sent while streaming", one, last);
    EndSession();
  }
}

// A 4.0x zoom sent while streaming goes past the front scaler's limit; the
// back-end scaler's input rectangle takes the rest: each frame after it
// shows the middle quarter of the 1.0x frame, magnified four times.
TEST_F(ZoomStream, FourTimesBeyondTheFrontScalerShowsTheMiddleQuarterMagnified) {
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes());
  SendZoom(*s, 0x1000);
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  s->Stream(800 * board::kMillisecond);
  ExpectZoomed("4.0x sent while streaming", one, last, 4);
  EndSession();
}

// While zoomed 2.0x and streaming, the preview's output configuration sent
// again (0x0b01, the same size and buffers), the second scaler's (0x0b09)
// and the still's (0x0b07) each re-apply the zoom: the frames after each
// still show the middle of the 1.0x picture magnified twice.
TEST_F(ZoomStream, OutputConfigurationsWhileStreamingKeepTheZoom) {
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes());
  SendZoom(*s, 0x800);
  s->Stream(600 * board::kMillisecond);
  ExpectZoomed("2.0x", one, last);
  struct Case {
    char const* what;
    uint32_t id, width, height;
  } const cases[] = {
      {"after the preview output's configuration (0x0b01)", CISP_CMD_CH_OUTPUT_CONFIG_SET, 640, 480},
      {"after the second scaler's configuration (0x0b09)", CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 640, 480},
      {"after the still output's configuration (0x0b07)", CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 3264, 2456},
  };
  for (Case const& c : cases) {
    s->Send(c.id, 0, 56, [&](uint8_t* p) {
      Put32(p + 12, c.width), Put32(p + 16, c.height);
      Put32(p + 28, c.width), Put32(p + 32, c.width), Put32(p + 44, c.height), Put32(p + 52, c.width);
    });
    ASSERT_EQ(s->Steps().back().status, 0u) << c.what << "\n" << s->StepsText();
    s->Stream(600 * board::kMillisecond);
    ExpectZoomed(c.what, one, last);
  }
  EndSession();
}

// A still taken while zoomed shows what the zoomed stream shows: against a
// 1.0x still of the same stream, a 2.0x still (the front scaler's zoom) and
// a 4.0x still (past its limit, where the back-end scaler's crop takes the
// rest) show the middle half and quarter, magnified. The stills are a
// quarter of the frame each way: the scaler neither enlarges nor shrinks
// more than four times, so a larger still would zoom less at 4.0x and a
// smaller one would not hold the whole frame at 1.0x.
TEST_F(ZoomStream, StillsShowTheZoomedPicture) {
  StreamOptions o;
  o.stillWidth = 816, o.stillHeight = 614;
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes(o));
  Luma const oneStill = TakeStill();
  ASSERT_FALSE(oneStill.y.empty());
  for (uint32_t n : {2u, 4u}) {
    SendZoom(*s, uint16_t(n << 10));
    ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
    s->Stream(800 * board::kMillisecond);
    Luma const zoomed = TakeStill();
    ASSERT_FALSE(zoomed.y.empty());
    ExpectZoomed(n == 2 ? "2.0x still" : "4.0x still", oneStill, zoomed, n);
  }
  EndSession();
}

// A host crop of the preview's back-end scaler (0x0801) sent while
// streaming after a zoom takes effect at once: at 2.0x its middle half
// makes the preview the middle quarter of the 1.0x picture.
TEST_F(ZoomStream, AHostCropAfterAZoomTakesEffectWhileStreaming) {
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes());
  SendZoom(*s, 0x800);
  s->Stream(600 * board::kMillisecond);
  ExpectZoomed("2.0x", one, last);
  s->Send(CISP_CMD_CH_CROP_SET, 0, 28, [](uint8_t* p) {
    uint32_t const v[4] = {320, 240, 640, 480};  // the middle half of the 1280 x 960 front-scaler output
    std::memcpy(p + 12, v, sizeof v);
  });
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  s->Stream(600 * board::kMillisecond);
  ExpectZoomed("2.0x, then the host's crop of the middle half", one, last, 4);
  EndSession();
}

// The back-end scaler shrinks at most four times and does not enlarge: on
// a 240 x 180 preview, a host crop of the 1280 x 960 front-scaler output
// needing more shrink, or one smaller than the output, is refused with
// status 1, and one within reach is taken. Zooms within reach (2.0x, the
// front scaler's alone, and 4.0x, past its limit, and back to 1.0x) are
// still taken, the zoom read back following them; the crops come after the
// zoom, within its back-end crop.
TEST_F(ZoomStream, ZoomsAndCropsPastTheBackEndScalersReachAreRefused) {
  StreamOptions o;
  o.width = 240, o.height = 180;
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes(o));
  struct Case {
    char const* what;
    bool zoom;
    uint32_t v[4];
    uint32_t status;
    uint16_t zoomAfter;
  } const cases[] = {
      {"2.0x zoom (front scaler only)", true, {0x800}, 0, 0x800},
      {"4.0x zoom (past the front scaler's limit)", true, {0x1000}, 0, 0x1000},
      {"1.0x zoom back from 4.0x", true, {0x400}, 0, 0x400},
      {"4.0x zoom again", true, {0x1000}, 0, 0x1000},
      {"crop of the whole output, 5.3 times", false, {0, 0, 1280, 960}, 1, 0x1000},
      {"crop of 964 x 720, just past 4 times", false, {158, 120, 964, 720}, 1, 0x1000},
      {"crop of 238 x 180, narrower than the output", false, {520, 390, 238, 180}, 1, 0x1000},
      {"crop of 240 x 178, lower than the output", false, {520, 390, 240, 178}, 1, 0x1000},
      {"crop of 800 x 600, 3.3 times", false, {240, 180, 800, 600}, 0, 0x1000},
      {"crop of 240 x 180, the output's own size", false, {520, 390, 240, 180}, 0, 0x1000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.zoom)
      SendZoom(*s, uint16_t(c.v[0]));
    else
      s->Send(CISP_CMD_CH_CROP_SET, 0, 28, [&](uint8_t* p) { std::memcpy(p + 12, c.v, sizeof c.v); });
    uint32_t const status = s->Steps().back().status;
    s->Stream(100 * board::kMillisecond);
    uint16_t const zoom = CurrentZoom(*s);
    std::printf("%s: status %u, zoom read back %.2f\n", c.what, status, zoom / 1024.0);
    EXPECT_EQ(status, c.status);
    EXPECT_NEAR(zoom, c.zoomAfter, 0x20);
  }
  EndSession();
}

}  // namespace

namespace {

// The back-end scaler shrinks at most four times and does not enlarge, so
// every command that sets an output or its window is judged against that
// reach, and one past it is refused with status 1, logged, changing
// nothing: a preview of 240 x 180 from a front-scaler output of 960 x 720
// (exactly 4 times) is taken. While streaming: outputs narrower than a
// quarter of the window or larger than it (0x0b01, 0x0b09) are refused and
// the size read back (0x0b00, 0x0b08) stays; a front-scaler size that
// would leave the configured output 5 times its window (0x0901, 1200 x
// 900) is refused and the size read back (0x0902) stays; a second scaler
// switched back on (0x0b12) over a host crop of 1200 x 900 set while it was
// off is refused. A 4.0x zoom is then taken, and an output configured
// again under it (0x0b01, 240 x 180) keeps it: read back (0x0811) as the
// front scaler's share, 3264 / 960 = 3.40, in zoom mode 0 and as the whole
// 4.00 in zoom mode 1 (back-end output 0), where only a raw reprocess puts
// the channel; the test sets the record's byte for the read. Frames go on.
TEST_F(ZoomStream, OutputsAndWindowsPastTheBackEndScalersReachAreRefused) {
  StreamOptions o;
  o.width = 240, o.height = 180, o.fesScale = 4;
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes(o));
  auto config = [&](uint32_t id, uint32_t w, uint32_t h) {
    s->Send(id, 0, 56, [&](uint8_t* p) {
      Put32(p + 12, w), Put32(p + 16, h);
      Put32(p + 28, w), Put32(p + 32, w), Put32(p + 44, h), Put32(p + 52, w);
    });
  };
  auto readSize = [&](uint32_t id, size_t at, uint32_t length) {
    std::vector<uint8_t> const a = s->Send(id, 0, length);
    uint32_t v[2] = {};
    if (a.size() >= at + 8) std::memcpy(v, a.data() + at, sizeof v);
    return std::pair<uint32_t, uint32_t>(v[0], v[1]);
  };
  config(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 240, 180);
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  struct Case {
    char const* what;
    uint32_t id, v[4];
    uint32_t status;
    char const* log;
  } const cases[] = {
      {"0x0b01 238 x 178, a shrink past 4 times", CISP_CMD_CH_OUTPUT_CONFIG_SET, {238, 178}, 1,
       "Scl=0 output 238x178 refused: from 960x720"},
      {"0x0b01 1000 x 750, an enlargement", CISP_CMD_CH_OUTPUT_CONFIG_SET, {1000, 750}, 1,
       "Scl=0 output 1000x750 refused: from 960x720"},
      {"0x0b09 200 x 150, a shrink past 4 times", CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, {200, 150}, 1,
       "Scl=1 output 200x150 refused: from 960x720"},
      {"0x0b01 240 x 180, 4 times", CISP_CMD_CH_OUTPUT_CONFIG_SET, {240, 180}, 0, nullptr},
      {"0x0901 1200 x 900, leaving the output 5 times", CISP_CMD_CH_FES_OUTPUT_SIZE_SET, {1200, 900}, 1,
       "FES output 1200x900 refused: Scl=0 output 240x180"},
      {"0x0b12 second scaler off", CISP_CMD_CH_OUTPUT_ENABLE, {1, 0}, 0, nullptr},
      {"0x080c 1200 x 900 on the second scaler while off", CISP_CMD_CH_CROP_SCL1_SET, {0, 0, 1200, 900}, 0, nullptr},
      {"0x0b12 second scaler on over it", CISP_CMD_CH_OUTPUT_ENABLE, {1, 1}, 1,
       "Scl=1 output 240x180 refused: from 1200x900"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    size_t const logged = host->Terminal().size();
    uint32_t const framesBefore = last.frame;
    if (c.id == CISP_CMD_CH_OUTPUT_CONFIG_SET || c.id == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET)
      config(c.id, c.v[0], c.v[1]);
    else if (c.id == CISP_CMD_CH_OUTPUT_ENABLE)
      s->Send(c.id, 0, 20, [&](uint8_t* p) { Put32(p + 12, c.v[0]), p[16] = uint8_t(c.v[1]); });
    else
      s->Send(c.id, 0, 28, [&](uint8_t* p) { std::memcpy(p + 12, c.v, sizeof c.v); });
    uint32_t const status = s->Steps().back().status;
    s->Stream(100 * board::kMillisecond);
    bool refusal = false;
    for (size_t i = logged; c.log && i < host->Terminal().size(); ++i)
      refusal = refusal || host->Terminal()[i].text.find(c.log) != std::string::npos;
    auto const out0 = readSize(CISP_CMD_CH_OUTPUT_CONFIG_GET, 12, 48);
    auto const out1 = readSize(CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET, 12, 48);
    auto const fes = readSize(CISP_CMD_CH_FES_CROP_SIZE_GET, 28, 36);
    std::printf("%s: status %u%s; outputs %ux%u and %ux%u, front scaler %ux%u; preview frames %u to %u\n", c.what,
                status, refusal ? ", refusal logged" : "", out0.first, out0.second, out1.first, out1.second,
                fes.first, fes.second, framesBefore, last.frame);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(refusal, c.log != nullptr);
    EXPECT_EQ(out0, std::make_pair(240u, 180u));
    EXPECT_EQ(out1, std::make_pair(240u, 180u));
    EXPECT_EQ(fes, std::make_pair(960u, 720u));
    EXPECT_GT(last.frame, framesBefore);
  }
  sDSCChannelInfo* const record = static_cast<CDSControllerVuno*>(CObject::GetByName("MSC"))->ChannelRecord(0);
  ASSERT_NE(record, nullptr);
  SendZoom(*s, 0x1000);
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  s->Stream(150 * board::kMillisecond);
  config(CISP_CMD_CH_OUTPUT_CONFIG_SET, 240, 180);
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  uint32_t const framesBefore = last.frame;
  s->Stream(150 * board::kMillisecond);
  uint16_t const front = CurrentZoom(*s);
  ASSERT_EQ(record->zoomMode, 0u);
  record->zoomMode = 1;
  uint16_t const total = CurrentZoom(*s);
  record->zoomMode = 0;
  std::printf("4.0x, then 0x0b01 again: zoom read back %.2f (%.2f in zoom mode 1), preview frames %u to %u\n",
              front / 1024.0, total / 1024.0, framesBefore, last.frame);
  EXPECT_NEAR(front, 3264 * 1024 / 960, 0x10);
  EXPECT_NEAR(total, 0x1000, 0x20);
  EXPECT_GT(last.frame, framesBefore);
  EndSession();
}

// Under a 4.0x zoom (3.40 on the front scaler, the rest on the back end),
// the preview's output configured again at a new size while streaming
// (0x0b01, 240 x 180 to 320 x 240) answers within the command's limit of
// virtual time (and well inside a wall-clock guard: a command that never
// returns fails the case instead of hanging the run), and the frames after
// it come at the new size.
// Ends the process with a failure when the case is still running after
// `seconds` of wall time: a board that spins at one instant of virtual
// time never reaches the command's limit.
class WallGuard {
 public:
  explicit WallGuard(char const* what, int seconds) : thread_([this, what, seconds] {
      std::unique_lock<std::mutex> lock(m_);
      if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
      std::fprintf(stderr, "FAILED: %s still running after %d s of wall time\n", what, seconds);
      std::_Exit(1);
    }) {}
  ~WallGuard() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The same change both ways a host driver sends it: through the session's
// own step (PreviewOutputNow) and as a plain 0x0b01 (Send), whose layout the
// session learns from the command the firmware took.
void ZoomStream::ResizeUnderAZoom(bool plain) {
  {
    StreamOptions o;
    o.width = 240, o.height = 180, o.fesScale = 4;
    ASSERT_NO_FATAL_FAILURE(StreamOneTimes(o));
    SendZoom(*s, 0x1000);
    ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
    s->Stream(150 * board::kMillisecond);
    ASSERT_EQ(last.width, 240u);
    auto const wallStart = std::chrono::steady_clock::now();
    board::Time const sent = board::Now();
    size_t const logged = host->Terminal().size();
    if (plain)
      s->Send(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 56, [](uint8_t* p) {
        Put32(p + 12, 320), Put32(p + 16, 240);
        Put32(p + 28, 320), Put32(p + 32, 320), Put32(p + 44, 240), Put32(p + 52, 320);
      });
    else
      s->PreviewOutputNow(0, 320, 240);
    double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    fwtest::Step const step = s->Steps().back();
    std::printf("%s 0x0b01 320 x 240 under 4.0x: answered %s, status %u, after %.1f ms of virtual time, %.1f s of wall "
                "time\n",
                plain ? "plain" : "session's", step.answered ? "yes" : "no", step.status,
                double(board::Now() - sent) / board::kMillisecond, wall);
    ASSERT_TRUE(step.answered) << s->StepsText();
    ASSERT_EQ(step.status, 0u) << s->StepsText();
    last = Luma{};
    uint32_t const framesBefore = s->Counts().at(0).frames;
    s->Stream(200 * board::kMillisecond);
    bool tooSmall = false;
    for (size_t i = logged; i < host->Terminal().size(); ++i)
      tooSmall = tooSmall || host->Terminal()[i].text.find("too small") != std::string::npos;
    std::printf("in 200 ms after it: %u frames, the last frame %u of %u x %u%s\n",
                s->Counts().at(0).frames - framesBefore, last.frame, last.width, last.height,
                tooSmall ? ", a buffer refused as too small" : "");
    EXPECT_GT(s->Counts().at(0).frames, framesBefore + 3);
    EXPECT_EQ(last.width, 320u);
    EXPECT_EQ(last.height, 240u);
    EXPECT_FALSE(tooSmall);
    EndSession();
  }
}

TEST_F(ZoomStream, ANewOutputSizeUnderAZoomAnswersAndTheFramesTakeIt) {
  WallGuard const guard("the output configured again under a zoom", 60);
  ResizeUnderAZoom(false);
}

TEST_F(ZoomStream, APlainOutputConfigurationUnderAZoomSetsTheSessionsLayout) {
  WallGuard const guard("a plain 0x0b01 under a zoom", 60);
  ResizeUnderAZoom(true);
}

}  // namespace


namespace {

struct Rect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// The scalers as the bank of the latest output-writing job programs them:
// the front scaler's (FSCL) output size and 16.16 ratios (its input is the
// zoom's sensor crop, which image capture cuts), and each back-end
// scaler's source and output sizes, crop start in the front scaler's
// output and 16.16 steps. `seen` is false when no job has written an
// output yet.
struct Programmed {
  bool seen = false;
  uint32_t frame = 0;
  uint32_t frontW = 0, frontH = 0;
  double ratioX = 0, ratioY = 0;
  struct Back {
    uint32_t srcW = 0, srcH = 0, outW = 0, outH = 0, x = 0, y = 0;
    double stepX = 0, stepY = 0;
  } back[2];
};
Programmed ProgrammedNow() {
  isp::Isp& m = isp::Model();
  unsigned const bank = e2e::LatestOutputJobBank();
  Programmed p;
  if (bank > 1) return p;
  auto r = [&](uint32_t o) { return m.BankRead(bank, o); };
  p.seen = true;
  uint32_t const out = r(isp::be::kFsclOutput);
  p.frontW = out & 0x1FFF, p.frontH = (out >> 16) & 0x1FFF;
  p.ratioX = r(isp::be::kFsclRatioX) / 65536.0, p.ratioY = r(isp::be::kFsclRatioY) / 65536.0;
  for (int k = 0; k < 2; ++k) {
    isp::be::ScalerRegs const& g = isp::be::kScaler[k];
    Programmed::Back& b = p.back[k];
    uint32_t const src = r(g.source), o = r(g.output);
    b.srcW = src & 0x1FFF, b.srcH = (src >> 16) & 0x1FFF, b.outW = o & 0x1FFF, b.outH = (o >> 16) & 0x1FFF;
    b.x = (r(g.cropX) >> 16) & 0x3FFF, b.y = (r(g.cropY) >> 16) & 0x3FFF;
    b.stepX = r(g.stepX) / 65536.0, b.stepY = r(g.stepY) / 65536.0;
  }
  return p;
}

// The window of scaler 0 (0x0800) or 1 (0x080b) and the active area.
void CropOf(StreamSession& s, uint32_t id, Rect* window, Rect* active) {
  std::vector<uint8_t> const a = s.Send(id, 0, 44);
  uint32_t v[8] = {};
  if (a.size() >= 44) std::memcpy(v, a.data() + 12, sizeof v);
  *window = {v[0], v[1], v[2], v[3]};
  *active = {v[4], v[5], v[6], v[7]};
}

// At 1.0x, 2.0x and 4.0x while streaming, the preview's output
// configuration (0x0b01) and the second scaler's (0x0b09), each sent again
// with the 640 x 480 output, answer status 0 and the buffer width at +52,
// and the zoom they re-apply gives the crop computed here from the sizes
// and the zoom z: with the active area A and the front scaler's output F
// (twice the output, 1280 x 960), the front scaler reads max(A / z, F) of
// the sensor in each direction (its ratio that over F) and each back-end
// scaler crops min(A / z, F) from the middle of F, stepping that over the
// output. The scaler windows read back (0x0800, 0x080b) stay the host's
// 1.0x windows, F: the zoom's crops are not the host's.
TEST_F(ZoomStream, OutputConfigurationsReadBackTheZoomsCrop) {
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes());
  Programmed seen;
  s->onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || f.still) return;
    seen = ProgrammedNow();
    seen.frame = f.frame;
  };
  uint32_t const outW = 640, outH = 480;
  for (uint32_t n : {1u, 2u, 4u}) {
    SendZoom(*s, uint16_t(n << 10));
    ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
    s->Stream(300 * board::kMillisecond);
    struct Row {
      char const* what;
      uint32_t id, windowId;
      int output;
    } const rows[] = {{"0x0b01", CISP_CMD_CH_OUTPUT_CONFIG_SET, CISP_CMD_CH_CROP_GET, 0},
                      {"0x0b09", CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, CISP_CMD_CH_CROP_SCL1_GET, 1}};
    for (Row const& row : rows) {
      SCOPED_TRACE(testing::Message() << row.what << " at " << n << ".0x");
      std::vector<uint8_t> const a = s->Send(row.id, 0, 56, [&](uint8_t* p) {
        Put32(p + 12, outW), Put32(p + 16, outH);
        Put32(p + 28, outW), Put32(p + 32, outW), Put32(p + 44, outH), Put32(p + 52, outW);
      });
      uint32_t const status = s->Steps().back().status;
      uint32_t bufferWidth = 0;
      if (a.size() >= 56) std::memcpy(&bufferWidth, a.data() + 52, 4);
      uint32_t const frameAtCommand = seen.frame;
      s->Stream(300 * board::kMillisecond);
      Rect window, active;
      CropOf(*s, row.windowId, &window, &active);
      ASSERT_TRUE(seen.seen);
      ASSERT_GT(seen.frame, frameAtCommand);
      Programmed::Back const& b = seen.back[row.output];
      // What the zoom should give, from the sizes alone.
      double const fw = 2.0 * outW, fh = 2.0 * outH;
      double const sw = active.w / double(n), sh = active.h / double(n);
      double const ratioX = std::max(sw, fw) / fw, ratioY = std::max(sh, fh) / fh;
      double const cw = std::min(sw, fw), ch = std::min(sh, fh);
      std::printf("%s at %u.0x: status %u, buffer width %u; window %u,%u %ux%u in %ux%u; front scaler %ux%u ratios "
                  "%.3f %.3f (want %.3f %.3f); back-end %d crop %u,%u %.0fx%.0f of %ux%u to %ux%u (want %.0f,%.0f "
                  "%.0fx%.0f)\n",
                  row.what, n, status, bufferWidth, window.x, window.y, window.w, window.h, active.w, active.h,
                  seen.frontW, seen.frontH, seen.ratioX, seen.ratioY, ratioX, ratioY, row.output, b.x, b.y,
                  b.stepX * b.outW, b.stepY * b.outH, b.srcW, b.srcH, b.outW, b.outH, (fw - cw) / 2, (fh - ch) / 2,
                  cw, ch);
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(bufferWidth, outW);
      EXPECT_EQ(active.w, 3264u);
      EXPECT_EQ(active.h, 2456u);
      EXPECT_EQ(window.w, uint32_t(fw));
      EXPECT_EQ(window.h, uint32_t(fh));
      EXPECT_EQ(seen.frontW, uint32_t(fw));
      EXPECT_EQ(seen.frontH, uint32_t(fh));
      EXPECT_NEAR(seen.ratioX, ratioX, 0.005);
      EXPECT_NEAR(seen.ratioY, ratioY, 0.005);
      EXPECT_EQ(b.srcW, uint32_t(fw));
      EXPECT_EQ(b.srcH, uint32_t(fh));
      EXPECT_EQ(b.outW, outW);
      EXPECT_EQ(b.outH, outH);
      EXPECT_NEAR(b.stepX * outW, cw, 2.0);
      EXPECT_NEAR(b.stepY * outH, ch, 2.0);
      EXPECT_NEAR(b.x, (fw - cw) / 2, 2.0);
      EXPECT_NEAR(b.y, (fh - ch) / 2, 2.0);
    }
  }
  EndSession();
}

}  // namespace

namespace {

// With the second scaler cascaded on the first (0x0816, source 1: the
// channel record's cascade byte), a zoom takes the cascade's path, one
// factor for every stage mapped per output, and the preview shows it: at
// 4.0x the middle quarter of the 1.0x picture. A 2.0x zoom sent before the cascade, a 4.0x after it, then the
// preview's configuration again (0x0b01, which re-applies the last zoom):
// the preview stays at 4.0x.
TEST_F(ZoomStream, ACascadedSecondScalerZoomsOnItsOwnPathAndKeepsItsLastZoom) {
  ASSERT_NO_FATAL_FAILURE(StreamOneTimes());
  SendZoom(*s, 0x800);
  s->Stream(400 * board::kMillisecond);
  s->Send(CISP_CMD_CH_SECONDARY_SCALER_SOURCE_SET, 0, 16, [](uint8_t* p) { Put32(p + 12, 1); });
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  sDSCChannelInfo* const record = static_cast<CDSControllerVuno*>(CObject::GetByName("MSC"))->ChannelRecord(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->secondaryScalerCascadeByte, 1u);
  SendZoom(*s, 0x1000);
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  s->Stream(800 * board::kMillisecond);
  ExpectZoomed("4.0x with the second scaler cascaded", one, last, 4);
  s->Send(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 56, [](uint8_t* p) {
    Put32(p + 12, 640), Put32(p + 16, 480);
    Put32(p + 28, 640), Put32(p + 32, 640), Put32(p + 44, 480), Put32(p + 52, 640);
  });
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  s->Stream(800 * board::kMillisecond);
  ExpectZoomed("cascaded 4.0x after the preview's configuration again", one, last, 4);
  EndSession();
}

// The host's multi-camera zoom (0x3402) naming both back cameras while they
// stream: each camera's preview then shows the middle of its own 1.0x
// picture magnified twice, the pair's crops reaching their capture wrapper
// in one update; both channels read the zoom back (0x0811) as 2.0.
TEST_F(ZoomStream, AMultiCameraZoomZoomsEachCameraItNames) {
  Boot(0x3);
  StreamOptions o;
  o.cameras = 0x3;
  s = std::make_unique<StreamSession>(*this, o);
  Luma first[2], latest[2];
  s->onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || !f.luma || f.still || f.camera > 1) return;
    latest[f.camera] = Copy(f);
  };
  ASSERT_TRUE(s->PowerOn() && s->SetUp() && s->Configure() && s->Lend() && s->Start()) << s->StepsText();
  s->Stream(1200 * board::kMillisecond);
  for (int c = 0; c < 2; ++c) {
    first[c] = latest[c];
    ASSERT_FALSE(first[c].y.empty()) << "camera " << c;
  }
  s->Send(CISP_CMD_MULTICAM_ZOOM, -1, 28, [](uint8_t* p) {
    uint16_t const entries[2][4] = {{0, 0x800, 0x800, 0x800}, {1, 0x800, 0x800, 0x800}};
    uint16_t const count = 2;
    std::memcpy(p + 8, &count, 2);
    std::memcpy(p + 10, entries, sizeof entries);
  });
  ASSERT_EQ(s->Steps().back().status, 0u) << s->StepsText();
  s->Stream(800 * board::kMillisecond);
  ExpectZoomed("camera 0 under the multi-camera 2.0x", first[0], latest[0]);
  ExpectZoomed("camera 1 under the multi-camera 2.0x", first[1], latest[1]);
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t> const a = s->Send(CISP_CMD_CH_CURRENT_ZOOM_FACTOR_GET, c, 16);
    uint16_t f = 0;
    if (a.size() >= 14) std::memcpy(&f, a.data() + 12, 2);
    std::printf("camera %d: zoom read back %.2f\n", c, f / 1024.0);
    EXPECT_NEAR(f, 0x800, 0x10) << "camera " << c;
  }
  EndSession();
}

}  // namespace
