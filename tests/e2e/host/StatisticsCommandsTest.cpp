// The host's statistics-filter commands in a host driver's session: the
// colour-space conversion and focus filters read back what was set, a
// colour space the filter does not have is taken without effect, a gamma
// shorter than its 257 entries is refused; the host's 2-D focus filter taps
// are in the statistics block of every streamed frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <board/sim.h>

#include "CamerasTest.h"
#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "imx229.h"
#include "isp_model.h"
#include "service/CCameraServices.h"
#include "world.h"

namespace {

class StatisticsCommands : public e2e::SmallStreamTest {};

uint16_t U16(std::vector<uint8_t> const& a, uint32_t at) {
  return a.size() >= at + 2 ? uint16_t(a[at] | a[at + 1] << 8) : 0xDEAD;
}

TEST_F(StatisticsCommands, ConversionAndFocusFiltersReadBack) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  // Failing answers are what some rows check: only the answers count here.
  auto send = [&](uint32_t id, uint32_t length, std::function<void(uint8_t*)> fill = {}) {
    return s.Send(id, 0, length, fill, [](std::vector<uint8_t> const&) { return std::string(); });
  };
  // The last command's status (a refused one's answer carries no bytes).
  auto Status = [&](std::vector<uint8_t> const&) { return s.Steps().back().status; };

  // The second conversion: twenty coefficients and its flag.
  std::vector<uint8_t> back = send(CISP_CMD_NORROW_CH_CSC2_CONFIG_SET, 53, [](uint8_t* p) {
    for (uint16_t k = 0; k < 20; ++k) {
      uint16_t const v = uint16_t(k + 1);
      std::memcpy(p + 12 + 2 * k, &v, 2);
    }
    p[52] = 1;
  });
  EXPECT_EQ(Status(back), 0);
  back = send(CISP_CMD_NORROW_CH_CSC2_CONFIG_GET, 53);
  EXPECT_EQ(Status(back), 0);
  EXPECT_EQ(U16(back, 12), 1);
  EXPECT_EQ(U16(back, 50), 20);
  ASSERT_GT(back.size(), 52u);
  EXPECT_EQ(back[52], 1);

  // The 2-D focus filter of colour space 1, filter 1, set and read; colour
  // space 2 is taken, nothing read back.
  int16_t const taps[9] = {-2, 2, 3, 4, 5, 6, 7, 8, 9};
  auto filter = [&](uint32_t id, uint32_t space, bool withTaps) {
    return send(id, 36, [&](uint8_t* p) {
      std::memcpy(p + 12, &space, 4);
      uint16_t const entry = 1;
      std::memcpy(p + 16, &entry, 2);
      if (withTaps) std::memcpy(p + 18, taps, sizeof taps);
    });
  };
  EXPECT_EQ(Status(filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_SET, 1, true)), 0);
  back = filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_GET, 1, false);
  EXPECT_EQ(Status(back), 0);
  EXPECT_EQ(int16_t(U16(back, 18)), -2);
  EXPECT_EQ(U16(back, 34), 9);
  back = filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_GET, 2, false);
  EXPECT_EQ(Status(back), 0);
  EXPECT_EQ(U16(back, 18), 0);

  // Horizontal focus filter thresholds and switches; raw averaging.
  EXPECT_EQ(Status(send(CISP_CMD_NORROW_CH_AFHORZFILT_THD_SET, 20, [](uint8_t* p) { p[12] = 9; })), 0);
  EXPECT_EQ(Status(send(CISP_CMD_NORROW_CH_AFHORZFILT_ENABLE_SET, 16, [](uint8_t* p) { p[12] = 1; })), 0);
  EXPECT_EQ(Status(send(CISP_CMD_NORROW_CH_RAW_AVERAGE_ENABLE, 13, [](uint8_t* p) { p[12] = 1; })), 0);
  // A gamma without room for its 257 entries is refused unread.
  EXPECT_EQ(Status(send(CISP_CMD_NORROW_CH_CSC_GAMMA_SET, 100)), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Status(send(CISP_CMD_NORROW_CH_CSC_GAMMA_SET, 12 + 514)), 0);
}

// The horizontal focus filter's coefficients and sum mode are taken (the
// filter scales the coefficients by each frame's gains at its set-up); the row and column sums go on
// and off as their mode says (another mode keeps them on only when they
// were) and their window is kept in thousandths.
TEST_F(StatisticsCommands, HorizontalFocusAndRowColumnSumRowsReachTheBlock) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_TRUE(flow != nullptr && msc != nullptr && flow->FEStatGet(0) != nullptr);
  sDSCChannelInfo const* r = msc->ChannelRecord(0);
  auto send = [&](uint32_t id, uint32_t length, std::function<void(uint8_t*)> fill) {
    s.Send(id, 0, length, fill, [](std::vector<uint8_t> const&) { return std::string(); });
    return s.Steps().back().status;
  };
  int16_t coefficients[16];
  for (int k = 0; k < 16; ++k) coefficients[k] = int16_t(k % 2 ? -k : k + 1);
  EXPECT_EQ(send(CISP_CMD_NORROW_CH_AFHORZFILT_COEFF_SET, 44,
                 [&](uint8_t* p) { std::memcpy(p + 12, coefficients, sizeof coefficients); }),
            0);
  EXPECT_EQ(send(CISP_CMD_NORROW_CH_AFHORZFILT_SUMMODE_SET, 18,
                 [](uint8_t* p) { p[12] = 1, p[14] = 1, p[15] = 0, p[16] = 1, p[17] = 0; }),
            0);
  struct Sums {
    uint8_t mode, on;
  } const sums[] = {{1, 1}, {7, 1}, {0, 0}, {7, 0}, {2, 1}};
  for (Sums const& k : sums) {
    EXPECT_EQ(send(CISP_CMD_NORROW_CH_ROW_COL_SUM_ENABLE, 13, [&](uint8_t* p) { p[12] = k.mode; }), 0) << int(k.mode);
    EXPECT_EQ(r->fpnsEnable, k.on) << "mode " << int(k.mode);
  }
  uint16_t const window[4] = {100, 50, 800, 900};
  EXPECT_EQ(send(CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20,
                 [&](uint8_t* p) { std::memcpy(p + 12, window, sizeof window); }),
            0);
  EXPECT_TRUE(r->fpnsWindow.x == 100 && r->fpnsWindow.y == 50 && r->fpnsWindow.width == 800 &&
              r->fpnsWindow.height == 900);
  uint16_t const outside[4] = {500, 0, 800, 100};
  send(CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20,
       [&](uint8_t* p) { std::memcpy(p + 12, outside, sizeof outside); });
  EXPECT_EQ(r->fpnsWindow.x, 100u) << "a window past the frame is not kept";
}

// The nine taps of a 2-D focus filter in a bank's statistics block 0 (one
// word a tap, the tap in bits 0-15).
std::vector<int16_t> TapsIn(unsigned bank, uint32_t space, uint32_t filter) {
  static const uint32_t kWords[2][2] = {{0x9F4, 0xA18}, {0xA48, 0xA6C}};
  std::vector<int16_t> t(9);
  for (uint32_t i = 0; i < 9; ++i)
    t[i] = int16_t(isp::Model().BankRead(bank, 0x3000 + kWords[space][filter] + 4 * i) & 0xFFFF);
  return t;
}

// Taps the host sets before streaming and while streaming are what every
// frame's statistics block uses (the frame set-up programs them over its
// default kernels) and what the host reads back; a filter other than 0 and
// 1 is refused, set or read.
TEST_F(StatisticsCommands, HostFocusFilterTapsStayInTheStreamedFrames) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  std::vector<int16_t> const before = {-2, 2, 3, 4, 5, 6, 7, 8, 9}, during = {11, -12, 13, 0, 0, 0, -13, 12, -11};
  // One 2-D focus filter command: its status and, for a read, the taps.
  auto filter = [&](uint32_t id, uint32_t space, uint16_t index, std::vector<int16_t> const& taps = {}) {
    std::vector<uint8_t> const a = s.Send(
        id, 0, 36,
        [&](uint8_t* p) {
          std::memcpy(p + 12, &space, 4);
          std::memcpy(p + 16, &index, 2);
          if (!taps.empty()) std::memcpy(p + 18, taps.data(), 18);
        },
        [](std::vector<uint8_t> const&) { return std::string(); });
    std::vector<int16_t> read(9);
    for (uint32_t i = 0; i < 9; ++i) read[i] = int16_t(U16(a, 18 + 2 * i));
    return std::make_pair(s.Steps().back().status, read);
  };
  EXPECT_EQ(filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_SET, 1, 1, before).first, 0);
  EXPECT_EQ(filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_SET, 1, 2, during).first, CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_GET, 0, 2).first, CISP_CMD_STATUS_FAILED);

  // The banks the frames were set up in: those whose filter 0 of colour
  // space 0 the frame set-up programmed (never all zero).
  auto framesBanks = [] {
    std::vector<unsigned> banks;
    for (unsigned bank = 0; bank < 2; ++bank)
      if (TapsIn(bank, 0, 0) != std::vector<int16_t>(9, 0)) banks.push_back(bank);
    return banks;
  };
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(300 * board::kMillisecond);
  std::vector<unsigned> banks = framesBanks();
  ASSERT_FALSE(banks.empty());
  for (unsigned bank : banks) EXPECT_EQ(TapsIn(bank, 1, 1), before) << "bank " << bank;
  auto back = filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_GET, 1, 1);
  EXPECT_EQ(back.first, 0);
  EXPECT_EQ(back.second, before);

  EXPECT_EQ(filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_SET, 0, 0, during).first, 0);
  s.Stream(200 * board::kMillisecond);
  banks = framesBanks();
  ASSERT_FALSE(banks.empty());
  for (unsigned bank : banks) {
    EXPECT_EQ(TapsIn(bank, 0, 0), during) << "bank " << bank;
    EXPECT_EQ(TapsIn(bank, 1, 1), before) << "bank " << bank;
  }
  back = filter(CISP_CMD_NORROW_CH_AFFILTER_COEFF_GET, 0, 0);
  EXPECT_EQ(back.first, 0);
  EXPECT_EQ(back.second, during);
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

// The colour histogram's settings in the host's layout (x and y scales at
// +12 and +16, sixteen luma thresholds from +20 of which the filter has
// fifteen, sixteen bin codes from +52) are the statistics block's registers
// and what the host reads back; the pan words the host does not carry stay
// as they were. A scale of 0 or past 17 bits changes nothing.
TEST_F(StatisticsCommands, ColourHistogramSettingsAreTheFiltersInTheHostsLayout) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  auto send = [&](uint32_t id, uint32_t length, std::function<void(uint8_t*)> fill = {}) {
    std::vector<uint8_t> a = s.Send(id, 0, length, fill, [](std::vector<uint8_t> const&) { return std::string(); });
    return std::make_pair(s.Steps().back().status, a);
  };
  // One bank of channel 0's statistics block holding what the frames' set-up wrote.
  auto reg = [](unsigned bank, uint32_t word) { return isp::Model().BankRead(bank, 0x3000 + word); };
  uint32_t const pans[2][2] = {{reg(0, 0x660), reg(0, 0x668)}, {reg(1, 0x660), reg(1, 0x668)}};
  auto set = [&](uint32_t xScale, uint32_t yScale) {
    return send(CISP_CMD_NORROW_CH_COLOR_HIST_CONFIG_SET, 68, [&](uint8_t* p) {
      std::memcpy(p + 12, &xScale, 4);
      std::memcpy(p + 16, &yScale, 4);
      for (uint16_t k = 0; k < 16; ++k) {
        uint16_t const t = uint16_t(37 * k);
        std::memcpy(p + 20 + 2 * k, &t, 2);
        p[52 + k] = uint8_t(15 - k);
      }
    }).first;
  };
  ASSERT_EQ(set(0x1ABCD, 0x00321), 0u);
  auto holds = [&](unsigned bank, uint32_t xScale, uint32_t yScale) {
    bool ok = reg(bank, 0x664) == xScale && reg(bank, 0x66C) == yScale;
    for (uint32_t k = 0; k < 15; ++k) ok = ok && (reg(bank, 0x5DC + 4 * k) & 0xFFFF) == 37 * k;
    for (uint32_t k = 0; k < 16; ++k) ok = ok && (reg(bank, 0x61C + 4 * k) & 0xF) == 15 - k;
    return ok;
  };
  auto back = send(CISP_CMD_NORROW_CH_COLOR_HIST_CONFIG_GET, 68);
  ASSERT_EQ(back.first, 0u);
  ASSERT_GE(back.second.size(), 68u);
  uint32_t scales[2];
  std::memcpy(scales, back.second.data() + 12, 8);
  EXPECT_EQ(scales[0], 0x1ABCDu);
  EXPECT_EQ(scales[1], 0x321u);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_EQ(U16(back.second, 20 + 2 * k), 37 * k) << "threshold " << k;
  EXPECT_EQ(U16(back.second, 50), 0) << "the filter has fifteen thresholds";
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(back.second[52 + k], 15 - k) << "bin " << k;

  for (auto const& bad : {std::make_pair(0u, 0x321u), std::make_pair(0x1ABCDu, 0x20000u)})
    EXPECT_EQ(set(bad.first, bad.second), CISP_CMD_STATUS_FAILED) << bad.first << ", " << bad.second;
  EXPECT_EQ(send(CISP_CMD_NORROW_CH_COLOR_HIST_CONFIG_SET, 60).first, CISP_CMD_STATUS_FAILED) << "short command";

  // The frames' banks: the refused sets changed nothing.
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(200 * board::kMillisecond);
  unsigned streamed = 0;
  for (unsigned bank = 0; bank < 2; ++bank) {
    if (!holds(bank, 0x1ABCD, 0x321)) continue;
    ++streamed;
    EXPECT_EQ(reg(bank, 0x660), pans[bank][0]) << "bank " << bank;
    EXPECT_EQ(reg(bank, 0x668), pans[bank][1]) << "bank " << bank;
  }
  EXPECT_GT(streamed, 0u) << "no bank holds the host's colour histogram";
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

// The edge map's two statistics pixel outputs: source A on channel 0
// answered at +20 (ratios, bytes a pixel, channel 0's pool 4, alignment 64),
// source B on the pair's other camera at +40 (its pool 35); a source outside
// 1..9 is refused before either camera is touched.
TEST_F(StatisticsCommands, EdgeMapAnswersBothCamerasPixelOutputs) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  auto edge = [&](uint32_t a, uint32_t b) {
    std::vector<uint8_t> r = s.Send(
        CISP_CMD_NORROW_CH_EDGE_MAP_CONFIGURE, 0, 60,
        [&](uint8_t* p) {
          std::memcpy(p + 12, &a, 4);
          std::memcpy(p + 16, &b, 4);
        },
        [](std::vector<uint8_t> const&) { return std::string(); });
    return std::make_pair(s.Steps().back().status, r);
  };
  auto u32At = [](std::vector<uint8_t> const& a, uint32_t at) {
    uint32_t v = 0xDEADBEEF;
    if (a.size() >= at + 4) std::memcpy(&v, a.data() + at, 4);
    return v;
  };
  for (auto const& bad : {std::make_pair(0u, 8u), std::make_pair(6u, 10u)})
    EXPECT_EQ(edge(bad.first, bad.second).first, CISP_CMD_STATUS_FAILED) << bad.first << ", " << bad.second;
  auto r = edge(6, 8);
  std::printf("edge map: status %u, A pool %u, B pool %u\n", r.first, u32At(r.second, 32), u32At(r.second, 52));
  ASSERT_EQ(r.first, 0u);
  uint32_t const want[] = {2, 2, 1, 4, 64, 4, 4, 1, 35, 64};
  uint32_t const at[] = {20, 24, 28, 32, 36, 40, 44, 48, 52, 56};
  for (unsigned i = 0; i < 10; ++i)
    EXPECT_EQ(i == 2 || i == 7 ? U16(r.second, at[i]) : u32At(r.second, at[i]), want[i]) << "+" << at[i];
}

}  // namespace

namespace {

class StatisticsCapture : public e2e::SmallStreamTest {};

// Total, peak bin and the share of the counts within one bin of the peak.
struct HistogramShape {
  uint64_t total = 0;
  uint32_t peak = 0;
  double nearPeak = 0;
};
HistogramShape ShapeOf(uint32_t const* bins) {
  HistogramShape h;
  for (uint32_t i = 0; i < 4096; ++i) {
    h.total += bins[i];
    if (bins[i] > bins[h.peak]) h.peak = i;
  }
  uint64_t near = 0;
  for (uint32_t i = 0; i < 4096; ++i) {
    int const du = int(i % 64) - int(h.peak % 64), dv = int(i / 64) - int(h.peak / 64);
    if (du >= -1 && du <= 1 && dv >= -1 && dv <= 1) near += bins[i];
  }
  h.nearPeak = h.total != 0 ? double(near) / double(h.total) : 0;
  return h;
}

// The colour-histogram capture of a streamed grey card answers with the 64 x
// 64 counts from +12: the chromaticity cells the statistics block counted
// for the frames (its own histogram table), the grey's cell holding nearly
// all of them. A command without room for the counts is refused unwritten,
// and so is a capture with no frames coming (it would wait for good).
TEST_F(StatisticsCapture, ColourHistogramCaptureAnswersTheFramesCounts) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  uint32_t const length = 12 + 16384;
  auto capture = [&](uint32_t bytes) {
    std::vector<uint8_t> a = s.Send(CISP_CMD_NORROW_CH_COLOR_HIST_CAPTURE, 0, bytes, {},
                                    [](std::vector<uint8_t> const&) { return std::string(); });
    return std::make_pair(s.Steps().back().status, a);
  };
  EXPECT_EQ(capture(length).first, CISP_CMD_STATUS_FAILED) << "not streaming";
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(200 * board::kMillisecond);
  EXPECT_EQ(capture(12 + 100).first, CISP_CMD_STATUS_FAILED) << "no room for the counts";

  auto got = capture(length);
  ASSERT_EQ(got.first, 0u);
  ASSERT_GE(got.second.size(), length);
  std::vector<uint32_t> bins(4096);
  std::memcpy(bins.data(), got.second.data() + 12, 16384);
  HistogramShape const h = ShapeOf(bins.data());
  std::printf("colour histogram capture: total %llu, peak cell (%u, %u) %u, %.3f within one cell\n",
              (unsigned long long)h.total, h.peak % 64, h.peak / 64, bins[h.peak], h.nearPeak);
  EXPECT_GT(h.nearPeak, 0.9);
  // The statistics block's own counts of the last frames in the banks that gathered one.
  unsigned compared = 0;
  for (unsigned bank = 0; bank < 2; ++bank) {
    std::vector<uint32_t> const& model = isp::Model().TableData(bank, 19);
    if (model.size() != 4096u) continue;
    HistogramShape const m = ShapeOf(model.data());
    std::printf("  bank %u: total %llu, peak cell (%u, %u)\n", bank, (unsigned long long)m.total, m.peak % 64,
                m.peak / 64);
    if (m.total == 0) continue;
    ++compared;
    EXPECT_EQ(h.peak, m.peak) << "bank " << bank;
    EXPECT_NEAR(double(h.total), double(m.total), 0.01 * double(m.total)) << "bank " << bank;
  }
  EXPECT_GT(compared, 0u) << "no bank gathered a colour histogram";
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

// A grey wall of its own level with two skin-coloured faces under a warm
// lamp: the capture's counts fall in two chromaticity clusters, the wall's
// where the lamp's balance puts a neutral and the faces' where their red
// 1.35 x and blue 0.8 x the wall's move it, each cluster holding its share
// of the frame's 2 x 2 cells (the faces' ellipses over the frame's area).
TEST_F(StatisticsCapture, ColourHistogramOfFacesOnAWallHasTheirShares) {
  world::Scene wall;
  wall.kind = world::SceneKind::kGreyCard;
  wall.reflectance = 0.27;
  struct {
    double height, u, v, skin;
  } const faces[] = {{0.42, 0.3, 0.5, 0.33}, {0.3, 0.74, 0.42, 0.22}};
  for (unsigned i = 0; i < 2; ++i) {
    world::Face& f = wall.faces[i];
    f.height = faces[i].height, f.u = faces[i].u, f.v = faces[i].v, f.skin = faces[i].skin;
  }
  world::Illuminant lamp;
  lamp.colourTemperature = 3600;
  lamp.lux = 250;
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, wall, lamp);
  BootToReady();
  session.emplace(*this, e2e::SmallStream());
  fwtest::StreamSession& s = *session;
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(300 * board::kMillisecond);
  uint32_t const length = 12 + 16384;
  std::vector<uint8_t> got = s.Send(CISP_CMD_NORROW_CH_COLOR_HIST_CAPTURE, 0, length, {},
                                    [](std::vector<uint8_t> const&) { return std::string(); });
  ASSERT_EQ(s.Steps().back().status, 0u);
  ASSERT_GE(got.size(), length);
  std::vector<uint32_t> bins(4096);
  std::memcpy(bins.data(), got.data() + 12, 16384);
  uint64_t total = 0;
  for (uint32_t b : bins) total += b;
  chips::Imx229 const* sensor = sensors->Sensor(0);
  ASSERT_NE(sensor, nullptr);
  double const w = sensor->OutputWidth(), h = sensor->OutputHeight();
  EXPECT_EQ(total, uint64_t(w / 2) * uint64_t(h / 2)) << "every cell of the frame counts once";

  // The cell a colour (r, g, b) at the sensor falls in, and the counts
  // within two cells of it.
  auto cellOf = [](world::Linear c) {
    double const sum = c.r + c.g + c.b;
    return std::make_pair(unsigned(64 * c.r / sum), unsigned(64 * c.b / sum));
  };
  auto near = [&](std::pair<unsigned, unsigned> at) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < 4096; ++i)
      if (std::abs(int(i % 64) - int(at.first)) <= 2 && std::abs(int(i / 64) - int(at.second)) <= 2) n += bins[i];
    return n;
  };
  world::Linear const bal = world::IlluminantBalance(lamp);
  auto const wallCell = cellOf(bal), skinCell = cellOf({bal.r * 1.35, bal.g, bal.b * 0.8});
  // Each face an ellipse its height of the frame high and 0.75 as wide in
  // pixels; its darker eyes, brows and mouth keep the skin's chromaticity.
  double skinShare = 0;
  for (auto const& f : faces) skinShare += 3.14159265358979 * (0.75 * f.height * h / 2) * (f.height * h / 2) / (w * h);
  double const wallGot = double(near(wallCell)) / double(total), skinGot = double(near(skinCell)) / double(total);
  std::printf("faces on a wall at %.0f K: wall cell (%u, %u) %.4f of %llu cells (%.4f expected), "
              "skin cell (%u, %u) %.4f (%.4f expected)\n",
              lamp.colourTemperature, wallCell.first, wallCell.second, wallGot, (unsigned long long)total,
              1 - skinShare, skinCell.first, skinCell.second, skinGot, skinShare);
  EXPECT_NEAR(skinGot, skinShare, 0.05 * skinShare);
  EXPECT_NEAR(wallGot, 1 - skinShare, 0.05 * skinShare);
  EXPECT_GT(wallGot + skinGot, 0.995) << "little between the two";
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

// The colour conversions the host set before streaming (the first goes to
// the white balance at once and to the statistics block at the channel's
// start, the second to both at once) are the frames' from the first start
// on, after the pipe's initialisation read the block's own matrices: the
// frames of the first start and of every restart have the host's matrices
// in their statistics banks (the grey card's unit gains leave them as set).
TEST_F(StatisticsCapture, HostColourConversionsAreTheFramesOfEveryStart) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  struct Conversion {
    char const* name;
    uint32_t id, length, count, matrix;  // the matrix: one coefficient a word
    uint16_t first;                      // coefficient k is first + k
  };
  Conversion const conversions[] = {{"first", CISP_CMD_NORROW_CH_CSC_CONFIG_SET, 66, 27, 0x4A0, 100},
                                    {"second", CISP_CMD_NORROW_CH_CSC2_CONFIG_SET, 53, 20, 0x578, 1000}};
  for (Conversion const& c : conversions) {
    s.Send(
        c.id, 0, c.length,
        [&](uint8_t* p) {
          for (uint16_t k = 0; k < c.count; ++k) {
            uint16_t const v = uint16_t(c.first + k);
            std::memcpy(p + 12 + 2 * k, &v, 2);
          }
        },
        [](std::vector<uint8_t> const&) { return std::string(); });
    ASSERT_EQ(s.Steps().back().status, 0u) << c.name;
  }
  // Banks whose statistics matrix of a conversion is the host's.
  auto holding = [](Conversion const& c) {
    unsigned n = 0;
    for (unsigned bank = 0; bank < 2; ++bank) {
      bool all = true;
      for (uint32_t k = 0; k < 9; ++k)
        all = all && (isp::Model().BankRead(bank, 0x3000 + c.matrix + 4 * k) & 0xFFFF) == c.first + k;
      n += all ? 1 : 0;
    }
    return n;
  };
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE((run == 0 ? s.Lend() : true) && s.Start()) << s.FirstFailure();
    s.Stream(200 * board::kMillisecond);
    for (Conversion const& c : conversions) {
      std::printf("start %d: %u banks hold the host's %s conversion\n", run, holding(c), c.name);
      EXPECT_GT(holding(c), 0u) << c.name << " conversion, start " << run;
    }
    ASSERT_TRUE(s.Stop()) << s.FirstFailure();
  }
}

// What channel set-up gives the statistics block before the host sets
// anything: the host reads back the starting colour conversion (the white
// balance's chroma space: luma weights 77, 150, 29, the 45-degree rotation,
// offsets 120, 171), the BT.601 second conversion and histogram scales of
// 16384; the streamed frames' banks hold both matrices (the grey card's
// unit gains leave them as set) and the straight-line gamma. Channel 0's
// set-up loads the duty-cycle tables: mode 0 runs every stage on every
// frame, modes 1-3 thin the statistics stages to one frame in 8, 2 and 4,
// slots 16 and 17 are left to their owners.
TEST_F(StatisticsCapture, SetUpGivesTheStatisticsBlocksAndDutyCyclesTheirDefaults) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  auto get = [&](uint32_t id, uint32_t length) {
    std::vector<uint8_t> a = s.Send(id, 0, length, {}, [](std::vector<uint8_t> const&) { return std::string(); });
    EXPECT_EQ(s.Steps().back().status, 0u) << std::hex << id;
    return a;
  };
  std::vector<uint16_t> const first = {4096, 0, 0, 77, 150, 29, 0, 0, 4096};
  std::vector<uint16_t> const second = {1225, 2404, 467, uint16_t(-691), uint16_t(-1357), 2048, 2048, uint16_t(-1715),
                                        uint16_t(-333)};
  std::vector<uint8_t> const csc = get(CISP_CMD_NORROW_CH_CSC_CONFIG_GET, 66);
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(U16(csc, 12 + 2 * k), first[k]) << "first conversion " << k;
  EXPECT_EQ(U16(csc, 12 + 2 * 12), 2896);
  EXPECT_EQ(U16(csc, 12 + 2 * 15), 2896);
  EXPECT_EQ(U16(csc, 12 + 2 * 19), 120);
  EXPECT_EQ(U16(csc, 12 + 2 * 20), 171);
  std::vector<uint8_t> const csc2 = get(CISP_CMD_NORROW_CH_CSC2_CONFIG_GET, 53);
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(U16(csc2, 12 + 2 * k), second[k]) << "second conversion " << k;
  std::vector<uint8_t> const hist = get(CISP_CMD_NORROW_CH_COLOR_HIST_CONFIG_GET, 68);
  EXPECT_EQ(U16(hist, 12), 16384);
  EXPECT_EQ(U16(hist, 16), 16384);

  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  ASSERT_NE(d, nullptr);
  // The pattern of a stage in a mode's set: {mask, period}, {0, 0} for none.
  auto pattern = [d](uint16_t id, s32 set) {
    s32 index = -1;
    uint32_t mask = 0, period = 0;
    d->GetConfigSetting(id, &index, &set, &mask, &period);
    return std::make_pair(mask, period);
  };
  using P = std::pair<uint32_t, uint32_t>;
  struct Row {
    uint16_t id;
    s32 set;
    P want;
  } const rows[] = {{5, 0, {1, 1}}, {23, 0, {1, 1}}, {5, 1, {1, 8}}, {20, 1, {1, 8}}, {3, 1, {1, 1}},
                    {7, 2, {1, 2}}, {8, 3, {1, 4}}, {11, 3, {1, 4}}, {18, 4, {1, 1}}, {6, 6, {1, 1}},
                    {16, 1, {0, 0}}, {17, 1, {0, 0}}, {24, 0, {0, 0}}};
  for (Row const& r : rows) EXPECT_EQ(pattern(r.id, r.set), r.want) << "stage " << r.id << ", mode " << r.set;

  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(200 * board::kMillisecond);
  std::vector<uint32_t> line(257);
  for (uint32_t i = 0; i < 257; ++i) line[i] = i < 256 ? 256 * i : 0xFFFF;
  unsigned holding = 0;
  for (unsigned bank = 0; bank < 2; ++bank) {
    bool matrices = true;
    for (uint32_t k = 0; k < 9; ++k)
      matrices = matrices && (isp::Model().BankRead(bank, 0x3000 + 0x4A0 + 4 * k) & 0xFFFF) == first[k] &&
                 (isp::Model().BankRead(bank, 0x3000 + 0x578 + 4 * k) & 0xFFFF) == second[k];
    bool const gamma = isp::Model().TableData(bank, 18) == line;
    std::printf("bank %u: default matrices %s, straight-line gamma %s\n", bank, matrices ? "held" : "not held",
                gamma ? "held" : "not held");
    holding += matrices && gamma ? 1 : 0;
  }
  EXPECT_GT(holding, 0u) << "no bank holds the default statistics blocks";
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

}  // namespace

namespace {

// A noise stage and the LTM statistics, each thinned to one frame in 4, run
// on every fourth frame the stream captures: each frame is decided once by
// its number, however many set-ups ask (the noise filter and the sharpening
// both ask for the noise stage), and a frame asked again is answered from
// the decisions already made. The pattern counts pipeline frames: each
// frame of the 30 fps stream stands for the current set's rate over 30 of
// them.
TEST_F(StatisticsCapture, ThinnedNoiseStageRunsOnFramesNotCalls) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  ASSERT_NE(d, nullptr);
  uint32_t const ratio = uint32_t(d->CurrentRateGet() / 30.0f);
  ASSERT_GE(ratio, 1u) << "no pipeline rate chosen at the configuration";
  struct Slot {
    char const* what;
    u16 id;
    s32 index = -1, set = -1;
  } slots[] = {{"noise stage", 12}, {"LTM statistics", 8}};
  for (Slot& t : slots) ASSERT_EQ(d->AddOrModifyOneConfig(t.id, 0, 0b0001, 4 * ratio, &t.index, &t.set), 0);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(2 * board::kSecond);
  ASSERT_TRUE(s.Stop()) << s.FirstFailure();
  std::vector<uint32_t> const frames = s.FrameNumbers(0);
  ASSERT_FALSE(frames.empty());
  for (Slot const& t : slots) {
    SCOPED_TRACE(t.what);
    sPipelineDecimationEntry const* e = d->EntryGet(t.set, t.index);
    ASSERT_NE(e, nullptr);
    std::printf("%s: %zu frames delivered, last %u; the last decision at frame %u after %.0f steps\n", t.what,
                frames.size(), frames.back(), e->lastFrame, e->elapsed);
    ASSERT_GE(e->lastFrame, 40u) << "the stage was not decided by frame number";
    EXPECT_LE(e->lastFrame, frames.back() + 3);
    // One step a frame (frame 0 included): the steps stand for the frames
    // decided, not the asks. The stream runs a little under 30 fps (its
    // frame a whole number of lines), so a frame stands for a little over
    // `ratio` pipeline frames.
    EXPECT_LE(e->elapsed, double(e->lastFrame + 1) * ratio * 1.01);
    // The last 32 frames, asked again: every fourth ran.
    std::string pattern;
    uint32_t runs = 0, first = 0xFFFFFFFFu;
    for (uint32_t f = e->lastFrame - 31; f <= e->lastFrame; ++f) {
      s32 i = t.index, st = t.set;
      float interval = 0;
      bool const ran = d->IsSlotReadyToRun(t.id, 0, f, &interval, &i, 1.0f, &st);
      pattern += ran ? '1' : '0';
      if (ran) {
        ++runs;
        if (first == 0xFFFFFFFFu) first = f;
        EXPECT_EQ((f - first) % 4, 0u) << "frame " << f;
      }
    }
    std::printf("%s: frames %u-%u: %s\n", t.what, e->lastFrame - 31, e->lastFrame, pattern.c_str());
    EXPECT_EQ(runs, 8u);
  }
}

}  // namespace

namespace {

// The binned configuration's own rate (119.9 fps) puts the pipeline in its
// 120 fps class at selection, whatever rate the host then asks. Each frame
// steps the statistics patterns by the pipeline frames it stands for: at 30
// fps the exposure statistics' one-in-4 pattern runs on every frame, at the
// mode's own rate on every fourth, about 30 a second either way.
struct RateRow {
  uint32_t fps;
  uint32_t ranOf32;  // of the last 32 frames decided
};
void PrintTo(RateRow const& r, std::ostream* os) { *os << r.fps << " fps"; }

class StatisticsAtStreamRate : public e2e::SmallStreamTest, public ::testing::WithParamInterface<RateRow> {};

TEST_P(StatisticsAtStreamRate, ExposureStatisticsRunAsOftenInTimeAtAnyStreamRate) {
  RateRow const& row = GetParam();
  sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
  BootToReady();
  fwtest::StreamOptions o = e2e::SmallStream();
  o.frameRate = row.fps << 8;
  session.emplace(*this, o);
  fwtest::StreamSession& s = *session;
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->CurrentSetGet(), 3u);
  EXPECT_EQ(d->CurrentRateGet(), 120.0f);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(2 * board::kSecond);
  ASSERT_TRUE(s.Stop()) << s.FirstFailure();
  s32 index = -1, set = -1;
  ASSERT_EQ(d->GetConfigSetting(5, &index, &set, nullptr, nullptr), 0);
  sPipelineDecimationEntry const* e = d->EntryGet(set, index);
  ASSERT_NE(e, nullptr);
  ASSERT_GE(e->lastFrame, 40u) << "the exposure statistics were hardly decided";
  std::string pattern;
  uint32_t runs = 0, first = 0xFFFFFFFFu;
  for (uint32_t f = e->lastFrame - 31; f <= e->lastFrame; ++f) {
    s32 i = index, st = set;
    float interval = 0;
    bool const ran = d->IsSlotReadyToRun(5, 0, f, &interval, &i, 1.0f, &st);
    pattern += ran ? '1' : '0';
    if (ran) {
      ++runs;
      if (first == 0xFFFFFFFFu) first = f;
      EXPECT_EQ((f - first) % (32 / row.ranOf32), 0u) << "frame " << f;
    }
  }
  std::printf("%u fps: %zu frames delivered; exposure statistics over frames %u-%u: %s (%.0f pipeline frames)\n",
              row.fps, s.FrameNumbers(0).size(), e->lastFrame - 31, e->lastFrame, pattern.c_str(), e->elapsed);
  EXPECT_EQ(runs, row.ranOf32);
}

INSTANTIATE_TEST_SUITE_P(Rates, StatisticsAtStreamRate, ::testing::Values(RateRow{30, 32}, RateRow{120, 8}),
                         [](::testing::TestParamInfo<RateRow> const& i) {
                           return "At" + std::to_string(i.param.fps) + "fps";
                         });

}  // namespace
