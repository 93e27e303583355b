// A streamed channel's back end as the camera controller's channel reset
// programs it through the Bayer and noise/colour processors, read from the
// ISP model's registers of the channel's processing jobs; and the host's
// colour range, which goes from the output configuration through the
// noise/colour processor to the colour block's output conversion, so the
// YUV the host receives is in the range it asked for and decodes to the
// same picture in each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "CamerasTest.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_image.h"
#include "isp_model.h"
#include "OutputJobBank.h"
#include "service/CNoiseModel.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

using BackEndSetUp = e2e::DimChartTest;

// One frame's planes as the host received them.
struct Planes {
  std::vector<uint8_t> luma, chroma;
  uint32_t width = 0, height = 0, lumaStride = 0, chromaStride = 0;
  host::RgbImage Decode(bool fullRange, bool bt709) const {
    return host::YuvToRgb(luma.data(), lumaStride, uint32_t(luma.size()), chroma.data(), chromaStride,
                          uint32_t(chroma.size()), width, height, fullRange, bt709);
  }
  // Smallest and largest code over the picture's rows (luma) and chroma pairs.
  void Extremes(uint8_t y[2], uint8_t c[2]) const {
    y[0] = c[0] = 255, y[1] = c[1] = 0;
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t const v = luma[size_t(r) * lumaStride + x];
        y[0] = std::min(y[0], v), y[1] = std::max(y[1], v);
      }
    for (uint32_t r = 0; r < height / 2; ++r)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t const v = chroma[size_t(r) * chromaStride + x];
        c[0] = std::min(c[0], v), c[1] = std::max(c[1], v);
      }
  }
};

using e2e::LatestOutputJobBank;

// The switches of the reset: the colour block's histogram on, its colour
// post-processing and hue/saturation table off, the front scaler on, the
// raw noise filter on as the channel's set-up leaves it, defect correction
// on, and highlight recovery off, in the registers every frame's job runs
// with. The steps
// this image does not have (the sensor noise model, the face-detection
// time budget) are refused in the log, not passed over.
TEST_F(BackEndSetUp, TheChannelResetsSwitchesAreInEveryFramesRegisters) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  struct Seen {
    unsigned bank = 2;
    uint32_t hist = 0, cpp = 0, fscl = 0, rnf = 0, hr = 0, dpc = 0;
  };
  std::vector<Seen> seen;
  StreamSession s(*this, o);
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || f.frame < 3 || f.frame > 8) return;
    Seen v;
    v.bank = LatestOutputJobBank();
    if (v.bank < 2) {
      isp::Isp& m = isp::Model();
      v.hist = m.BankRead(v.bank, 0xE4BC), v.cpp = m.BankRead(v.bank, 0xE954), v.fscl = m.BankRead(v.bank, 0xB328);
      v.rnf = m.BankRead(v.bank, 0xA040), v.hr = m.BankRead(v.bank, 0xA644), v.dpc = m.BankRead(v.bank, 0x22C0);
    }
    seen.push_back(v);
  };
  ASSERT_TRUE(s.Run(board::kSecond, 9)) << s.StepsText();
  ASSERT_FALSE(seen.empty());
  for (Seen const& v : seen) {
    ASSERT_LT(v.bank, 2u) << "no processing job wrote the frame";
    EXPECT_EQ(v.hist & 1, 0u) << "histogram bypassed";
    EXPECT_EQ(v.cpp & 1, 1u) << "colour post-processing on";
    EXPECT_EQ(v.cpp >> 18 & 1, 0u) << "hue/saturation table on";
    EXPECT_EQ(v.fscl & 1, 0u) << "front scaler bypassed";
    EXPECT_EQ(v.rnf & 1, 0u) << "raw noise filter bypassed";
    EXPECT_EQ(v.dpc & 1, 0u) << "defect correction bypassed";
    EXPECT_EQ(v.hr & 1, 1u) << "highlight recovery on";
  }
  std::printf("%zu frames: histogram 0x%x, post-processing 0x%x, front scaler 0x%x (bank %u)\n", seen.size(),
              seen.back().hist, seen.back().cpp, seen.back().fscl, seen.back().bank);
  std::string const log = TerminalText();
  EXPECT_NE(log.find("ProcessingPipeInit: no sensor noise model"), std::string::npos) << log;
  EXPECT_EQ(log.find("ProcessingPipeInit: black level failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("switch failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("ChannelSetup: defect correction"), std::string::npos) << log;
  EXPECT_EQ(log.find("ChannelSetup: raw noise filter"), std::string::npos) << log;
  EXPECT_EQ(log.find("defect correction not set up"), std::string::npos) << log;
}

// Frame 10 of the chart, in the binned configuration, with the output in
// this range.
constexpr uint32_t kFrame = 10;
std::optional<Planes> StreamInRange(fwtest::BoardTest* t, uint32_t range) {
  StreamOptions o;
  o.configuration = 2;
  o.colourRange = range;
  std::optional<Planes> p;
  StreamSession s(*t, o);
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || f.frame != kFrame || f.luma == nullptr || f.chroma == nullptr) return;
    Planes q;
    q.luma.assign(f.luma.get(), f.luma + f.lumaSize);
    q.chroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
    q.width = f.width, q.height = f.height, q.lumaStride = f.lumaStride, q.chromaStride = f.chromaStride;
    p = std::move(q);
  };
  EXPECT_TRUE(s.Run(2 * board::kSecond, kFrame + 1)) << s.StepsText();
  return p;
}

// Mean RGB of each of the 24 patches, from their centres.
std::vector<double> Patches(host::RgbImage const& img) {
  std::vector<double> m;
  uint32_t const pw = img.width / 6, ph = img.height / 4;
  for (int p = 0; p < 24; ++p) {
    double rgb[3];
    img.Mean((p % 6) * pw + pw / 4, (p / 6) * ph + ph / 4, pw / 2, ph / 2, rgb);
    m.insert(m.end(), rgb, rgb + 3);
  }
  return m;
}
double WorstDifference(std::vector<double> const& a, std::vector<double> const& b) {
  double w = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) w = std::max(w, std::fabs(a[i] - b[i]));
  return w;
}

// Full range, BT.601 video range and BT.709 video range: video range keeps
// luma within 16-235 and chroma within 16-240 and full range spreads the
// picture over 255/219 as many luma codes; each frame decoded as its range
// gives the full-range picture's patches within a few levels, where decoding
// it as another range does not.
TEST_F(BackEndSetUp, EachRangeDecodesToTheSamePicture) {
  // A second session on one boot starts from what the first left (its
  // pictures differ), so each range has a board of its own.
  std::optional<Planes> frames[3];
  for (uint32_t range = 0; range < 3; ++range) {
    if (range != 0) sensors.reset(), Shutdown();
    Boot();
    frames[range] = StreamInRange(this, range);
    ASSERT_TRUE(frames[range].has_value()) << "no frame 10 in range " << range;
  }
  std::vector<double> const reference = Patches(frames[0]->Decode(true, false));
  struct Row {
    uint32_t range;
    bool fullRange, bt709;
  } const asked[3] = {{0, true, false}, {1, false, false}, {2, false, true}};
  double spread[3] = {};
  for (Row const& a : asked) {
    Planes const& p = *frames[a.range];
    uint8_t y[2], c[2];
    p.Extremes(y, c);
    double const own = WorstDifference(Patches(p.Decode(a.fullRange, a.bt709)), reference);
    std::printf("range %u: luma %u-%u, chroma %u-%u; patches decoded as asked within %.1f levels of full range\n",
                a.range, y[0], y[1], c[0], c[1], own);
    spread[a.range] = double(y[1]) - y[0];
    if (!a.fullRange) {
      EXPECT_GE(y[0], 15) << "range " << a.range;
      EXPECT_LE(y[1], 236) << "range " << a.range;
      EXPECT_GE(c[0], 15) << "range " << a.range;
      EXPECT_LE(c[1], 241) << "range " << a.range;
    }
    EXPECT_LT(own, 3.0) << "range " << a.range;
  }
  // Full range spreads the same picture over 255/219 of the video range's luma codes.
  for (uint32_t range = 1; range < 3; ++range) {
    EXPECT_GT(spread[0] / spread[range], 1.1) << "range " << range;
    EXPECT_LT(spread[0] / spread[range], 1.25) << "range " << range;
  }
  // What the checks tell apart: a video-range frame taken as full range,
  // and the BT.709 frame taken with the BT.601 matrix.
  double const asFull = WorstDifference(Patches(frames[1]->Decode(true, false)), reference);
  double const as601 = WorstDifference(Patches(frames[2]->Decode(false, false)), reference);
  std::printf("range 1 decoded as full range: %.1f levels off; range 2 decoded as BT.601: %.1f levels off\n", asFull,
              as601);
  EXPECT_GT(asFull, 12.0);
  EXPECT_GT(as601, 8.0);
}

// A range the firmware does not know is refused in the log; the output keeps
// the conversion it had (full range) and streaming goes on.
TEST_F(BackEndSetUp, AnUnknownRangeIsRefusedAndTheOutputStaysFullRange) {
  Boot();
  std::optional<Planes> p = StreamInRange(this, 7);
  ASSERT_TRUE(p.has_value()) << "no frame 10";
  uint8_t y[2], c[2];
  p->Extremes(y, c);
  std::printf("range 7: luma %u-%u, chroma %u-%u\n", y[0], y[1], c[0], c[1]);
  EXPECT_LT(y[0], 30) << "the black patch on a video-range code";
  EXPECT_GT(y[1] - y[0], 190);
  EXPECT_NE(TerminalText().find("colour range 7 refused"), std::string::npos);
}

}  // namespace

// The host's sensor noise model (0x8104) goes to the channel record and
// image capture, reads back in the host's order (0x8105), and reaches the
// raw noise filter at the next reset: the noise-model service holds it (its
// third and fourth words are the host's fourth and third) and the filter's
// inverse-noise table of every frame's job carries deviations from it. An
// entry beyond the table is refused. Without a model every entry of that
// table is the zero-deviation code and the step is refused in the log.
namespace noise {
constexpr uint32_t kInverseNoiseTable = 51;  // the raw noise filter's: 4 kernels x 19 levels
constexpr uint32_t kZeroDeviation = 0x001F3FFF;
// word0 (present), conversion 1/1024, read-noise words 8.0 and 4.0 in Q16.
constexpr uint32_t kHost[4] = {1, 0x40, 0x80000, 0x40000};
struct Seen {
  std::vector<uint32_t> stdY;
  std::vector<uint8_t> readBack;
  uint16_t beyondStatus = 0;
};
Seen StreamWithModel(fwtest::BoardTest& b, bool withModel) {
  Seen seen;
  StreamOptions o;
  o.configuration = 2;
  StreamSession s(b, o);
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || f.frame != 6) return;
    unsigned const bank = LatestOutputJobBank();
    if (bank < 2) seen.stdY = isp::Model().TableData(bank, kInverseNoiseTable);
  };
  EXPECT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  if (withModel) {
    auto fill = [](uint32_t index, bool words) {
      return [index, words](uint8_t* p) {
        std::memcpy(p + 12, &index, 4);
        if (words) std::memcpy(p + 16, kHost, sizeof kHost);
      };
    };
    s.Send(CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_SET, 0, 32, fill(0, true));
    seen.readBack = s.Send(CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_GET, 0, 32, fill(0, false));
    s.Send(CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_SET, 0, 32, fill(16, true),
           [](std::vector<uint8_t> const&) { return std::string(); });
    seen.beyondStatus = s.Steps().back().status;
  }
  EXPECT_TRUE(s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(board::kSecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  return seen;
}
}  // namespace noise

TEST_F(BackEndSetUp, AHostNoiseModelReachesTheNoiseBlock) {
  Boot();
  noise::Seen const v = noise::StreamWithModel(*this, true);
  ASSERT_GE(v.readBack.size(), 32u);
  uint32_t back[4];
  std::memcpy(back, v.readBack.data() + 16, sizeof back);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], noise::kHost[i]) << "word " << i;
  EXPECT_NE(v.beyondStatus, 0u) << "entry 16 accepted";
  ASSERT_NE(CNoiseModel::instance, nullptr);
  sSensorNoiseModel const& m = CNoiseModel::instance->EntryGet(0)->primaryModel;
  EXPECT_EQ(m.word0, noise::kHost[0]);
  EXPECT_EQ(m.c, noise::kHost[1]);
  EXPECT_EQ(m.a, noise::kHost[3]);
  EXPECT_EQ(m.b, noise::kHost[2]);
  ASSERT_GE(v.stdY.size(), 19u) << "no frame's job seen";
  EXPECT_EQ(std::count(v.stdY.begin(), v.stdY.end(), noise::kZeroDeviation), 0);
  EXPECT_NE(v.stdY[0], v.stdY[1]) << "level 0 (read noise only) like level 32";
  std::printf("inverse noise, kernel 0: level 0 %#x, level 32 %#x, level 1023 %#x\n", v.stdY[0], v.stdY[1], v.stdY[18]);
  std::string const log = TerminalText();
  EXPECT_EQ(log.find("no sensor noise model"), std::string::npos) << log;
  EXPECT_NE(log.find("noise model entry 16 refused"), std::string::npos) << log;
}

TEST_F(BackEndSetUp, WithoutANoiseModelTheFilterSeesNoDeviation) {
  Boot();
  noise::Seen const v = noise::StreamWithModel(*this, false);
  ASSERT_FALSE(v.stdY.empty());
  EXPECT_EQ(std::count(v.stdY.begin(), v.stdY.end(), noise::kZeroDeviation), std::ptrdiff_t(v.stdY.size()));
  EXPECT_NE(TerminalText().find("ProcessingPipeInit: no sensor noise model"), std::string::npos);
}

// The noise model at the frame's gain: the inverse-noise table falls with
// the signal level all the way up (the deviation grows with the shot noise;
// it used to be flat from level 32 up, the model taken at gain 0), and the
// host's processing record (section 7) shows the raw noise filter on, its
// knob, and the sensor gains the filter took: the frame's analogue gain (as
// section 2 gives it) and a sensor digital gain of 1.0.
TEST_F(BackEndSetUp, TheRawNoiseFilterFollowsTheFramesGainAndTheHostSeesIt) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  o.metadataSections = {7};
  std::vector<uint32_t> table;
  struct Record {
    uint8_t enabled = 0, knob = 0;
    uint16_t sensorGain = 0, gainA = 0, gainB = 0, frameGain = 0;
  } last;
  uint32_t records = 0;
  StreamSession s(*this, o);
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasImage || f.frame < 4) return;
    if (f.frame == 6) {
      unsigned const bank = LatestOutputJobBank();
      if (bank < 2) table = isp::Model().TableData(bank, noise::kInverseNoiseTable);
    }
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint8_t const* s7 = m.Section(7, 0x9C);
    if (s7 == nullptr) return;
    Record r;
    r.enabled = s7[0x3E], r.knob = s7[0x42];
    std::memcpy(&r.sensorGain, s7 + 0x4C, 2);
    std::memcpy(&r.gainA, s7 + 0x98, 2);
    std::memcpy(&r.gainB, s7 + 0x9A, 2);
    r.frameGain = f.gain;
    last = r;
    ++records;
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
  s.Send(CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_SET, 0, 32, [](uint8_t* p) {
    uint32_t const index = 0;
    std::memcpy(p + 12, &index, 4);
    std::memcpy(p + 16, noise::kHost, sizeof noise::kHost);
  });
  ASSERT_TRUE(s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(board::kSecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  ASSERT_GE(table.size(), 19u) << "no frame's job seen";
  // m x 2^e, m in [1, 2) from the fraction bits, e a signed 6-bit exponent.
  auto decode = [](uint32_t e) {
    int x = int((e >> 16) & 0x3F);
    if (x >= 32) x -= 64;
    return (1.0 + double(e & 0xFFFF) / 65536.0) * std::ldexp(1.0, x);
  };
  for (size_t j = 2; j < 19; ++j)
    EXPECT_LT(decode(table[j]), decode(table[j - 1])) << "levels " << j - 1 << " and " << j;
  std::printf("inverse noise, kernel 0: level 0 %.4f, 32 %.4f, 512 %.4f, 1023 %.4f\n", decode(table[0]),
              decode(table[1]), decode(table[16]), decode(table[18]));
  ASSERT_GT(records, 10u) << "no section 7 in the records";
  EXPECT_EQ(last.enabled, 1u);
  EXPECT_EQ(last.knob, 128u);
  EXPECT_EQ(last.gainA, last.frameGain);
  EXPECT_EQ(last.gainB, 256u);
  EXPECT_EQ(last.sensorGain, last.gainA);
  std::printf("section 7: filter on %u, knob %u, sensor gain 0x%x (frame's 0x%x), gains 0x%x, 0x%x\n", last.enabled,
              last.knob, last.sensorGain, last.frameGain, last.gainA, last.gainB);
}

namespace noise {
// Luma deviation within the chart's patches (the middle half of each, the
// patch's own mean taken off), averaged over the 24: the frame's noise.
double PatchNoise(Planes const& p) {
  double total = 0;
  uint32_t const pw = p.width / 6, ph = p.height / 4;
  for (int k = 0; k < 24; ++k) {
    uint32_t const x0 = (k % 6) * pw + pw / 4, y0 = (k / 6) * ph + ph / 4;
    double sum = 0, sq = 0;
    uint32_t n = 0;
    for (uint32_t y = y0; y < y0 + ph / 2; ++y)
      for (uint32_t x = x0; x < x0 + pw / 2; ++x, ++n) {
        double const v = p.luma[size_t(y) * p.lumaStride + x];
        sum += v, sq += v * v;
      }
    total += std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
  }
  return total / 24;
}
}  // namespace noise

// The host's noise commands change the noise of the frames it receives (a
// dim chart, the frames after the sixth of two thirds of a second): the
// sensor noise model the host sends sets the raw noise filter's deviations,
// so a model of 16 times the conversion gain (larger deviations at every
// level) leaves less noise in the patches than the model of the set-up;
// the filter stopped by the host leaves more, and started again as much
// as before. The spatial filter's knob (the noise-reduction command) and
// the raw filter's strength of the preview scale the filters' deviations:
// 0 filters nothing, 255 smooths the patches.
TEST_F(BackEndSetUp, TheNoiseCommandsChangeTheNoiseOfTheFrames) {
  Boot();
  struct Case {
    char const* name;
    uint32_t conversionScale;
    std::vector<uint32_t> commands;  // sent before the stream starts
    int nfKnob = -1;                 // the spatial filter's knob the host sets, -1 none
    int rnfStrength = -1;            // the raw filter's strength of the preview, -1 none
    double noise = 0;
    uint32_t inverse = 0;  // the filter's inverse deviation at level 256, green
  } cases[] = {{"noise model of the set-up", 1, {}},
               {"16 x its conversion gain", 16, {}},
               {"that, raw filter stopped", 16, {CISP_CMD_NORROW_CH_SNF_STOP}},
               {"stopped and started again", 16, {CISP_CMD_NORROW_CH_SNF_STOP, CISP_CMD_NORROW_CH_SNF_START}},
               {"x256, raw off, NF knob 0", 256, {CISP_CMD_NORROW_CH_SNF_STOP}, 0},
               {"x256, raw off, NF knob 255", 256, {CISP_CMD_NORROW_CH_SNF_STOP}, 255},
               {"16 x, raw strength 0", 16, {}, -1, 0},
               {"16 x, raw strength 255", 16, {}, -1, 255},
               // The defect correction's margins follow the noise model too.
               {"x256, raw filter stopped", 256, {CISP_CMD_NORROW_CH_SNF_STOP}}};
  for (Case& c : cases) {
    StreamOptions o;
    o.configuration = 2;
    StreamSession s(*this, o);
    std::vector<double> seen;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasImage || f.luma == nullptr || f.frame < 6) return;
      Planes q;
      q.luma.assign(f.luma.get(), f.luma + f.lumaSize);
      q.width = f.width, q.height = f.height, q.lumaStride = f.lumaStride;
      seen.push_back(noise::PatchNoise(q));
      unsigned const bank = LatestOutputJobBank();
      if (bank < 2) c.inverse = isp::Model().TableData(bank, noise::kInverseNoiseTable)[8];
    };
    ASSERT_TRUE(s.PowerOn() && s.SetUp()) << s.StepsText();
    s.Send(CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_SET, 0, 32, [&](uint8_t* p) {
      uint32_t const index = 0;
      uint32_t words[4];
      std::memcpy(words, noise::kHost, sizeof words);
      words[1] *= c.conversionScale;
      std::memcpy(p + 12, &index, 4);
      std::memcpy(p + 16, words, sizeof words);
    });
    ASSERT_TRUE(s.Configure() && s.Lend()) << s.StepsText();
    for (uint32_t id : c.commands) s.Send(id, 0, 16);
    if (c.nfKnob >= 0)
      s.Send(CISP_CMD_CH_NOISE_REDUCTION_SET, 0, 16, [&](uint8_t* p) { p[12] = uint8_t(c.nfKnob); });
    if (c.rnfStrength >= 0)
      s.Send(CISP_CMD_CH_RNF_STRENGTH_SET, 0, 20, [&](uint8_t* p) {
        uint32_t const useCase = 0;
        std::memcpy(p + 12, &useCase, 4);
        p[16] = uint8_t(c.rnfStrength);
      });
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Stream(board::kSecond * 2 / 3);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    EXPECT_EQ(s.FirstFailure(), "") << c.name;
    ASSERT_GE(seen.size(), 5u) << c.name;
    for (double v : seen) c.noise += v / double(seen.size());
    std::printf("%-28s luma noise in the patches %.3f codes over %zu frames (inverse deviation %#x)\n", c.name,
                c.noise, seen.size(), c.inverse);
  }
  EXPECT_NE(cases[1].inverse, cases[0].inverse);
  EXPECT_LT(cases[1].noise, cases[0].noise * 0.97) << "larger deviations, smoother frames";
  EXPECT_GT(cases[2].noise, cases[0].noise) << "the filter stopped";
  EXPECT_DOUBLE_EQ(cases[3].noise, cases[1].noise) << "started again";
  EXPECT_DOUBLE_EQ(cases[4].noise, cases[8].noise) << "knob 0: the spatial filter's deviations are 0";
  EXPECT_LT(cases[5].noise, cases[4].noise * 0.95) << "the spatial filter's knob";
  EXPECT_DOUBLE_EQ(cases[6].noise, cases[2].noise) << "raw strength 0: the raw filter does nothing";
  EXPECT_LT(cases[7].noise, cases[6].noise * 0.95) << "the raw filter's strength";
}

namespace sharp {
// Luma range across the chart's five inner vertical patch borders (four
// columns a side, the middle half of each patch row), averaged: the edges'
// contrast, which sharpening's overshoot raises.
double EdgeContrast(Planes const& p) {
  double total = 0;
  uint32_t n = 0;
  uint32_t const pw = p.width / 6, ph = p.height / 4;
  for (uint32_t k = 1; k < 6; ++k)
    for (uint32_t row = 0; row < 4; ++row)
      for (uint32_t y = row * ph + ph / 4; y < row * ph + 3 * ph / 4; ++y, ++n) {
        uint8_t lo = 255, hi = 0;
        for (uint32_t x = k * pw - 4; x < k * pw + 4; ++x) {
          uint8_t const v = p.luma[size_t(y) * p.lumaStride + x];
          lo = std::min(lo, v), hi = std::max(hi, v);
        }
        total += hi - lo;
      }
  return total / n;
}
}  // namespace sharp

// The host's sharpness knob of the preview reaches the luma sharpening of
// the frames it receives: 0 leaves the sharpening's detail curve at 0, and
// the highest knob raises the contrast of the chart's patch borders.
TEST_F(BackEndSetUp, TheSharpnessKnobChangesTheEdgesOfTheFrames) {
  Boot();
  struct Case {
    char const* name;
    int knob;  // -1: the set-up's
    double contrast = 0;
  } cases[] = {{"knob of the set-up", -1}, {"knob 0", 0}, {"knob 255", 255}};
  for (Case& c : cases) {
    StreamOptions o;
    o.configuration = 2;
    StreamSession s(*this, o);
    std::vector<double> seen;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasImage || f.luma == nullptr || f.frame < 6) return;
      Planes q;
      q.luma.assign(f.luma.get(), f.luma + f.lumaSize);
      q.width = f.width, q.height = f.height, q.lumaStride = f.lumaStride;
      seen.push_back(sharp::EdgeContrast(q));
    };
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend()) << s.StepsText();
    if (c.knob >= 0)
      s.Send(CISP_CMD_CH_SHARPNESS_SET, 0, 20, [&](uint8_t* p) {
        uint32_t const useCase = 0;
        std::memcpy(p + 12, &useCase, 4);
        p[16] = uint8_t(c.knob);
      });
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Stream(board::kSecond * 2 / 3);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    EXPECT_EQ(s.FirstFailure(), "") << c.name;
    ASSERT_GE(seen.size(), 5u) << c.name;
    for (double v : seen) c.contrast += v / double(seen.size());
    std::printf("%-20s edge contrast at the patch borders %.3f codes over %zu frames\n", c.name, c.contrast,
                seen.size());
  }
  EXPECT_GT(cases[2].contrast, cases[1].contrast * 1.02) << "the highest knob sharpens";
}
