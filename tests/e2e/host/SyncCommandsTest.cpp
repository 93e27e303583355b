// The master/slave synchronisation commands on the back pair of the default
// board with sensors in both sockets: mode 1 on channel 0 starts the pair's
// synchronisation (its master machine synchronised) and puts the pair's
// channels (channel 0 is in no sync group: channels 0 and 1) on the
// frame-sync mask; a mode above 4 does nothing; mode 0 ends it and takes the
// channel off the mask; then the channel's multi-camera membership, set by
// the byte at +12 of a command of 13 bytes or more.
#include <gtest/gtest.h>

#include <string>

#include "CamerasTest.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "lumo/CObject.h"

namespace {

class SyncCommands : public e2e::CamerasTest {};

TEST_F(SyncCommands, ModesStartAndStopThePairsSynchronisation) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart);
  BootToReady();
  std::optional<fwtest::Answer> start = Command(CISP_CMD_START, 12, {0x11}, 0, 3 * board::kSecond);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->Status(), 0) << TerminalText();
  auto* prime = static_cast<CImageCaptureVunoDualPrime*>(CObject::GetByName("ICWrapperDualPrime"));
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(prime, nullptr);
  ASSERT_NE(msc, nullptr);
  msc->VerboseSet(true);  // the handlers' message lines
  CSystemConfigurator::syncChannelMask = 0;
  struct Step {
    u32 mode;
    u32 syncMode;    // the pair's
    int masterState;  // its master machine's
    u32 mask;        // the configurator's frame-sync channels
  } const steps[] = {{1, 1, 4, 0x3}, {5, 1, 4, 0x3}, {0, 0, 0, 0x2}, {3, 0, 0, 0x2}};
  for (Step const& s : steps) {
    std::optional<fwtest::Answer> a = Command(CISP_CMD_CH_MS_SYNC_SET, 16, {0, s.mode});
    ASSERT_TRUE(a) << s.mode;
    RunFor(20 * board::kMillisecond);
    EXPECT_EQ(prime->SyncModeGet(), s.syncMode) << "mode " << s.mode;
    EXPECT_EQ(prime->MasterStateGet(), s.masterState) << "mode " << s.mode;
    EXPECT_EQ(CSystemConfigurator::syncChannelMask, s.mask) << "mode " << s.mode;
    EXPECT_TRUE(Has("MS_SYNC_SET mode [" + std::to_string(s.mode) + "]"))
        << "mode " << s.mode;
  }
  // The membership flag is the byte at +12: 13 bytes carry it, 12 do not
  // and are refused without touching the record.
  struct Member {
    u32 length;
    u32 flag;
    bool refused;
    u8 member;  // the record's afterwards
  } const members[] = {{16, 0, false, 0}, {13, 1, false, 1}, {12, 0, true, 1}};
  for (Member const& c : members) {
    std::optional<fwtest::Answer> m = Command(CISP_CMD_CH_MULTI_CAM_ENABLE, c.length, {0, c.flag});
    ASSERT_TRUE(m) << c.length;
    RunFor(20 * board::kMillisecond);
    EXPECT_EQ(m->Status() != 0, c.refused) << c.length << " bytes, flag " << c.flag;
    EXPECT_EQ(msc->ChannelRecord(0)->multiCameraMember, c.member) << c.length << " bytes, flag " << c.flag;
  }
}

}  // namespace
