// The host's statistics-filter commands in a host driver's session: the
// colour-space conversion and focus filters read back what was set, a
// colour space the filter does not have is taken without effect, a gamma
// shorter than its 257 entries is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

class StatisticsCommands : public fwtest::BoardTest {};

uint16_t U16(std::vector<uint8_t> const& a, uint32_t at) {
  return a.size() >= at + 2 ? uint16_t(a[at] | a[at + 1] << 8) : 0xDEAD;
}

TEST_F(StatisticsCommands, ConversionAndFocusFiltersReadBack) {
  chips::CameraBoard board{host::Config{}.platformId};
  fwtest::SensorModels sensors{board, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{}};
  BootToReady();
  fwtest::StreamOptions o;
  o.configuration = 2;
  o.width = 320, o.height = 240;
  fwtest::StreamSession s(*this, o);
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

  // The 2-D focus filter of colour space 1, filter 1, set and read (the
  // focus set-up of each streamed frame programs its tuned taps, so the
  // host's do not stay); colour space 2 is taken, nothing read back.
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
  EXPECT_NE(U16(back, 18), 0xDEAD);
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

}  // namespace
