// The host's colour calibration commands (0x0804-0x0809) in a host
// driver's session: the module tuning's ideal values read back as sent, an
// override of the absolute values takes the place of the module's and
// turns into the white balance's biases (absolute / ideal, 0x4000 = 1) at
// the channel's reset, and short commands are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_board.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

uint16_t U16(std::vector<uint8_t> const& a, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= a.size()) std::memcpy(&v, a.data() + at, 2);
  return v;
}

class ColourCalibration : public fwtest::BoardTest {};

TEST_F(ColourCalibration, ValuesReadBackAndBecomeTheWhiteBalanceBiases) {
  chips::CameraBoard cameras{host::Config{}.platformId};
  fwtest::SensorModels sensors(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
  BootToReady();
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  msc->VerboseSet(true);  // the bias lines of the channel's start
  fwtest::StreamOptions o;
  o.configuration = 2;
  o.width = 320, o.height = 240;
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.FirstFailure();
  hostdrv::ModuleTuning const& t = hostdrv::WorldModuleTuning();

  // The tuning's ideal values as sent, flagged present.
  std::vector<uint8_t> ideal = s.Send(CISP_CMD_CH_COLOR_CAL_IDEAL_GET, 0, 21);
  ASSERT_EQ(ideal.size(), 21u) << s.FirstFailure();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U16(ideal, 12 + 2 * i), t.ideal[i]) << i;
  EXPECT_EQ(ideal[20], 1);
  // The module's calibration words: the world's modules carry none.
  std::vector<uint8_t> data = s.Send(CISP_CMD_CH_COLOR_CAL_DATA_GET, 0, 20);
  ASSERT_EQ(data.size(), 20u) << s.FirstFailure();
  for (int at = 12; at < 20; ++at) EXPECT_EQ(data[at], 0) << at;

  // An override read back, then switched off: the module's own (none).
  uint16_t const over[4] = {0x6000, 0x3000, 0x5000, 0x2000};
  auto overrideOn = [&](bool on) {
    s.Send(CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 0, 21, [&](uint8_t* p) {
      std::memcpy(p + 12, over, sizeof over);
      p[20] = on ? 1 : 0;
    });
  };
  overrideOn(true);
  std::vector<uint8_t> abs = s.Send(CISP_CMD_CH_COLOR_CAL_ABS_GET, 0, 21);
  ASSERT_EQ(abs.size(), 21u) << s.FirstFailure();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U16(abs, 12 + 2 * i), over[i]) << i;
  EXPECT_EQ(abs[20], 1);
  overrideOn(false);
  abs = s.Send(CISP_CMD_CH_COLOR_CAL_ABS_GET, 0, 21);
  ASSERT_EQ(abs.size(), 21u);
  for (int at = 12; at <= 20; ++at) EXPECT_EQ(abs[at], 0) << at;

  // The override at the channel's reset (the configuration select): biases
  // of absolute over ideal.
  overrideOn(true);
  size_t const before = TerminalText().size();
  s.Send(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, 16, [](uint8_t* p) { p[12] = 2; });
  ASSERT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  RunFor(10 * board::kMillisecond);  // the logger's lines
  char line[80];
  std::snprintf(line, sizeof line, "biases:    %04x  %04x  %04x  %04x", (over[0] << 14) / t.ideal[0],
                (over[1] << 14) / t.ideal[1], (over[2] << 14) / t.ideal[2], (over[3] << 14) / t.ideal[3]);
  EXPECT_NE(TerminalSince(before).find(line), std::string::npos) << line << "\n" << TerminalSince(before);

  // Shorter than what each reads or writes: refused.
  struct Short {
    uint32_t id, length;
  } const shorts[] = {{CISP_CMD_CH_COLOR_CAL_DATA_SET, 14},  {CISP_CMD_CH_COLOR_CAL_DATA_GET, 18},
                      {CISP_CMD_CH_COLOR_CAL_IDEAL_SET, 18}, {CISP_CMD_CH_COLOR_CAL_IDEAL_GET, 20},
                      {CISP_CMD_CH_COLOR_CAL_ABS_GET, 20},   {CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 20}};
  for (Short const& c : shorts) {
    size_t const at = s.Steps().size();
    s.Send(c.id, 0, c.length);
    ASSERT_GT(s.Steps().size(), at);
    EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status != 0) << s.Steps().back().Text();
  }
  s.TearDown();
  s.PowerOff();
}

}  // namespace
