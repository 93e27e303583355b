// The host's tone-curve commands in a host driver's session: adaptation on
// and off, the filter's properties and histogram output, the curve
// parameters read back as set, and the bracketing curves taken without
// effect.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera_board.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

class ToneCommands : public fwtest::BoardTest {};

TEST_F(ToneCommands, CurveParametersReadBackAndTheOtherRowsAreTaken) {
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
  BootToReady();
  fwtest::StreamOptions o;
  o.configuration = 2;
  o.width = 320, o.height = 240;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();

  struct Row {
    uint32_t id, length;
  } const rows[] = {
      {CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_START, 12},
      {CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_STOP, 12},
      {CISP_CMD_CH_HISTOGRAM_ENABLE, 13},
      {CISP_CMD_NORROW_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET, 16},
      {CISP_CMD_NORROW_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET, 16},
      {CISP_CMD_NORROW_CH_HDRRATIO_MANUAL_SET, 16},
  };
  for (Row const& r : rows)
    s.Send(r.id, 0, r.length, [&r](uint8_t* p) {
      if (r.length > 12) p[12] = 1;
    });
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();

  int16_t const params[5] = {120, -40, 300, 7, -1};
  auto readBack = [&] {
    std::vector<uint8_t> got = s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_GET, 0, 22);
    int16_t back[5] = {};
    if (got.size() == 22) std::memcpy(back, got.data() + 12, 10);
    return std::vector<int16_t>(back, back + 5);
  };
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_SET, 0, 22, [&](uint8_t* p) { std::memcpy(p + 12, params, 10); });
  EXPECT_EQ(readBack(), std::vector<int16_t>(params, params + 5));
  // The bracketing curves are taken and change nothing.
  s.Send(CISP_CMD_CH_TONE_CURVE_CUSTOM_BRACKETING_SET, 0, 544, [](uint8_t* p) { std::memset(p + 16, 0x5A, 528); });
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  EXPECT_EQ(readBack(), std::vector<int16_t>(params, params + 5));
  // Updates suspended and resumed: the channel's record follows (the tone
  // curve is not locked by the local tone mapping here).
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_SUSPEND, 0, 12);
  EXPECT_EQ(msc->ChannelRecord(0)->toneCurveSuspended, 1);
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_RESUME, 0, 12);
  EXPECT_EQ(msc->ChannelRecord(0)->toneCurveSuspended, 0);
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  // Too short for its parameters: refused.
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_SET, 0, 16);
  EXPECT_FALSE(s.FirstFailure().empty());
}

// The exposure's tile weights: a grid within the 32 x 16 tiles and the
// command is taken; one beyond the tiles or running past the command's end
// is refused.
TEST_F(ToneCommands, TileWeightsWithinTheTilesAndTheCommandAreTaken) {
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
  BootToReady();
  fwtest::StreamOptions o;
  o.configuration = 2;
  o.width = 320, o.height = 240;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  struct Case {
    uint32_t columns, rows, length;
    bool taken;
  } const cases[] = {{4, 2, 32, true}, {32, 16, 24 + 512, true}, {33, 1, 24 + 33, false}, {4, 17, 24 + 68, false},
                     {8, 8, 24 + 63, false}, {0, 4, 24, false}};
  for (Case const& c : cases) {
    fwtest::StreamSession t(*this, o);  // a step list of its own for each case
    t.Send(CISP_CMD_NORROW_CH_TILE_WEIGHT_SET, 0, c.length, [&](uint8_t* p) {
      std::memcpy(p + 16, &c.columns, 4);
      std::memcpy(p + 20, &c.rows, 4);
      std::memset(p + 24, 9, c.length - 24);
    });
    EXPECT_EQ(t.FirstFailure().empty(), c.taken) << c.columns << " x " << c.rows << " in " << c.length;
  }
}

}  // namespace
