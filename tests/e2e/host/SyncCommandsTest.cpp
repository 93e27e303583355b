// The master/slave synchronisation commands on the back pair of the default
// board with sensors in both sockets: modes 1 and 2 on channel 0 start the
// pair's synchronisation (its master machine synchronised), mode 1 putting
// the channel's sync group (or, in none, channels 0 and 1; 0x11 on platform
// 0xAF) and mode 2 the front pair's on the frame-sync mask; a mode above 4
// does nothing; modes 0, 3 and 4 end it, mode 0 alone taking the channel off
// the mask, and write the sensor's sync parameter (property 0x540); the
// frame history's multi-camera switch (0xD01) follows; then the channel's
// multi-camera membership, set by the byte at +12 of a command of 13 bytes
// or more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CamerasTest.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "bases/CImageSensor.h"
#include "filters/IC/CImageCaptureVunoStub.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/CObject.h"

namespace {

class SyncCommands : public e2e::CamerasTest {};

// The sensor's and the frame history's protected state, reached through
// member pointers.
struct SensorPeek : CImageSensor {
  static constexpr auto syncMode = &SensorPeek::syncMode;
  static constexpr auto syncParam = &SensorPeek::syncParam;
  static constexpr auto syncFlag = &SensorPeek::syncFlag;
};
struct FramevaultPeek : CFramevaultVodo {
  static constexpr auto multiCam = &FramevaultPeek::multiCamEnabled;
};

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
  auto* fv = static_cast<CFramevaultVodo*>(msc->FrameHistory());
  CAlgoControl* pc = msc->ProcessingControl();
  ASSERT_NE(fv, nullptr);
  ASSERT_NE(pc, nullptr);
  CSystemConfigurator::syncChannelMask = 0;
  constexpr u8 kNone = CFramevaultVodo::kNoSession;
  CImageSensor* sensor = prime->CameraGet(0) != nullptr ? prime->CameraGet(0)->SensorDeviceGet() : nullptr;
  ASSERT_NE(sensor, nullptr);
  ASSERT_NE(CEnvironment::instance, nullptr);
  u32 const platform = CEnvironment::instance->platformID;
  ASSERT_NE(platform, 0xAFu);
  // Modes 0, 3 and 4 stop the pair (0x533 := 2) and write 0x540 (the
  // sensor's sync parameter) := 0, 3 and 1; only mode 0 takes the channel
  // off the frame-sync mask and ends processing control's and the frame
  // history's master/slave control. Modes 1 and 2 start it (0x533 := 3) and
  // leave 0x540 alone. Without a session the frame history's multi-camera
  // switch (0xD01) is on after modes 1 and 2, off after 0, 3 and 4. Mode 2
  // is the front pair's: channels 2 and 3 on the mask and in the frame
  // history's pairing, none in processing control's. Mode 1's mask is the
  // channel's sync group mask when it has one, else 0x3, or 0x11 on
  // platform 0xAF.
  struct Step {
    u32 mode;
    u32 groupMask;    // channel 0's sync group mask; 0: channel 0 in no group
    u32 platform;     // 0: the board's
    u32 syncMode;     // the pair's
    int masterState;  // its master machine's
    u32 mask;         // the configurator's frame-sync channels
    u32 msControl;    // processing control's master/slave channels
    u8 session[3];    // the frame history's session of channels 0-2
    u32 syncParam;    // channel 0's sensor's, from 0x540
    u8 multiCam;      // the frame history's switch, from 0xD01
  } const steps[] = {
      {1, 0, 0, 1, 4, 0x3, 0x3, {0, 0, kNone}, 0, 1},
      {5, 0, 0, 1, 4, 0x3, 0x3, {0, 0, kNone}, 0, 1},
      {3, 0, 0, 0, 0, 0x3, 0x3, {0, 0, kNone}, 3, 0},
      {0, 0, 0, 0, 0, 0x2, 0, {kNone, kNone, kNone}, 0, 0},
      {2, 0, 0, 1, 4, 0xE, 0, {kNone, kNone, 0}, 0, 1},
      {4, 0, 0, 0, 0, 0xE, 0, {kNone, kNone, 0}, 1, 0},
      {1, 0x5, 0, 1, 4, 0xF, 0x5, {0, kNone, 0}, 1, 1},
      {0, 0, 0, 0, 0, 0xE, 0, {kNone, kNone, kNone}, 0, 0},
      {1, 0, 0xAF, 1, 4, 0x1F, 0x11, {0, kNone, kNone}, 0, 1},
      {0, 0, 0, 0, 0, 0x1E, 0, {kNone, kNone, kNone}, 0, 0},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE("mode " + std::to_string(s.mode) + " group mask " + std::to_string(s.groupMask) + " platform " +
                 std::to_string(s.platform));
    msc->SyncGroupSet(0, s.groupMask != 0 ? 0 : 255);
    msc->SyncGroupMaskSet(0, s.groupMask);
    CEnvironment::instance->platformID = s.platform != 0 ? s.platform : platform;
    std::optional<fwtest::Answer> a = Command(CISP_CMD_CH_MS_SYNC_SET, 16, {0, s.mode});
    CEnvironment::instance->platformID = platform;
    ASSERT_TRUE(a);
    RunFor(20 * board::kMillisecond);
    EXPECT_EQ(prime->SyncModeGet(), s.syncMode);
    EXPECT_EQ(msc->SyncMode(), s.syncMode != 0);  // the controller's, for the channel word rules
    EXPECT_EQ(prime->MasterStateGet(), s.masterState);
    EXPECT_EQ(CSystemConfigurator::syncChannelMask, s.mask);
    EXPECT_EQ(pc->MSControlMaskGet(), s.msControl);
    for (u32 c = 0; c < 3; ++c) EXPECT_EQ(fv->SessionOf(c), s.session[c]) << "channel " << c;
    EXPECT_EQ(sensor->*SensorPeek::syncParam, s.syncParam);
    EXPECT_EQ(fv->*FramevaultPeek::multiCam, s.multiCam);
    EXPECT_TRUE(Has("MS_SYNC_SET mode [" + std::to_string(s.mode) + "]"));
  }
  msc->SyncGroupSet(0, 255);
  msc->SyncGroupMaskSet(0, 0);
  // The three sync properties reach channel 0's sensor through the host's
  // property write; a read answers 0.
  u32 const syncModeBefore = sensor->*SensorPeek::syncMode;
  struct Pass {
    u32 id, value;
    u32 mode, param;
    u8 flag;
  } const passes[] = {{0x540, 7, syncModeBefore, 7, 0}, {0x539, 5, syncModeBefore, 7, 1},
                      {0x537, 2, 2, 7, 1},             {0x537, syncModeBefore, syncModeBefore, 7, 1}};
  for (Pass const& p : passes) {
    std::optional<fwtest::Answer> w = Command(CISP_CMD_CH_PROPERTY_WRITE, 20, {0, p.id, p.value});
    ASSERT_TRUE(w);
    RunFor(20 * board::kMillisecond);
    EXPECT_EQ(w->Status(), 0);
    EXPECT_EQ(sensor->*SensorPeek::syncMode, p.mode) << std::hex << p.id;
    EXPECT_EQ(sensor->*SensorPeek::syncParam, p.param) << std::hex << p.id;
    EXPECT_EQ(sensor->*SensorPeek::syncFlag, p.flag) << std::hex << p.id;
  }
  std::optional<fwtest::Answer> r = Command(CISP_CMD_CH_PROPERTY_READ, 20, {0, 0x540, 0xFFFF});
  ASSERT_TRUE(r);
  RunFor(20 * board::kMillisecond);
  EXPECT_EQ(r->Status(), 0);
  EXPECT_EQ(r->U32(16), 0u);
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

// Master selection, the slave's frame-skipping ratio and the minimum-gain
// priority on channel 0 of the back pair.
TEST_F(SyncCommands, MasterSelectionFrameSkippingAndMinimumGainPriority) {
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
  CSystemConfigurator* cfg = msc->Configurator();
  ASSERT_NE(cfg, nullptr);
  msc->VerboseSet(true);  // the handlers' message lines
  auto send = [&](u32 id, u32 value) {
    std::optional<fwtest::Answer> a = Command(id, 16, {0, value});
    RunFor(20 * board::kMillisecond);
    return a ? a->Status() : 0xFFFF;
  };

  // Master 1: the pair's lead camera and the group's master and 3A master;
  // with the statistics master forced to channel 0 the 3A master is that.
  EXPECT_EQ(send(CISP_CMD_CH_MS_SELECT_MASTER, 1), 0);
  EXPECT_EQ(prime->LeadCameraGet(), 1u);
  EXPECT_EQ(CSystemConfigurator::MasterChannelOf(0), 1);
  EXPECT_EQ(CSystemConfigurator::Master3AChannelOf(0), 1);
  ASSERT_EQ(cfg->StatsMasterModeSet(1), 0);
  ASSERT_EQ(cfg->StatsMasterSet(0), 0);
  EXPECT_EQ(send(CISP_CMD_CH_MS_SELECT_MASTER, 1), 0);
  EXPECT_EQ(CSystemConfigurator::Master3AChannelOf(0), 0);
  // A master that names no channel changes nothing.
  EXPECT_NE(send(CISP_CMD_CH_MS_SELECT_MASTER, 9), 0);
  EXPECT_EQ(CSystemConfigurator::MasterChannelOf(0), 1);
  EXPECT_EQ(prime->LeadCameraGet(), 1u);

  // Frame skipping: without the controller's frame-skipping control a ratio
  // is the channel's own; with it ratio 0 hands the ratio to the control,
  // which takes it from the master's frame rate (channel 1 at 30 fps, as its
  // stream would have set it: one frame in 3).
  sDSCChannelInfo* r = msc->ChannelRecord(0);
  msc->ChannelRecord(1)->frameRate[0] = 30 << 8;
  struct Skip {
    bool control;
    u32 ratio;
    u8 allowed;     // the record's afterwards
    u32 skipRatio;  // the record's afterwards
  } const skips[] = {{false, 2, 1, 2}, {true, 4, 0, 4}, {true, 0, 1, 3}, {false, 5, 1, 5}};
  for (Skip const& k : skips) {
    msc->SyncModeSet(k.control);
    EXPECT_EQ(send(CISP_CMD_CH_FRAME_SKIPPING_RATIO, k.ratio), 0);
    EXPECT_EQ(r->frameSkippingAllowed, k.allowed) << "control " << k.control << " ratio " << k.ratio;
    EXPECT_EQ(r->frameSkipRatio, k.skipRatio) << "control " << k.control << " ratio " << k.ratio;
  }
  msc->SyncModeSet(false);

  // The minimum-gain priority is the pair's ratio lock.
  for (u32 on : {1u, 0u}) {
    EXPECT_EQ(send(CISP_CMD_CH_MS_MINIMUM_GAIN_PRIORITY_ENABLE, on), 0);
    EXPECT_EQ(prime->RatioLockGet(), on != 0);
  }
  EXPECT_TRUE(Has("MS MinGain Priority [1]"));
}

// The session rows of group 0x34 on the back pair: the slave-camera and
// frame-history limits go to the channels of the word's mask, or of the
// addressed channel's sync group; a group-relative word for a channel in
// no group is refused; the master parameters set the statistics master,
// the preview master and the 3A master, with the slave count held to the
// cameras other than the master.
TEST_F(SyncCommands, SessionRowsTakeTheirChannelsFromTheWord) {
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart);
  BootToReady();
  std::optional<fwtest::Answer> start = Command(CISP_CMD_START, 12, {0x11}, 0, 3 * board::kSecond);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->Status(), 0) << TerminalText();
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  CSystemConfigurator* cfg = msc->Configurator();
  ASSERT_NE(cfg, nullptr);
  msc->VerboseSet(true);
  // Channels 0 and 1 in group 0; channel 2 in none.
  msc->SyncGroupSet(0, 0);
  msc->SyncGroupSet(1, 0);
  msc->SyncGroupSet(2, 255);
  msc->SyncGroupMaskSet(0, 0x3);
  // The answer's status; no answer is none of the 16-bit statuses.
  auto send = [&](u32 id, u32 length, std::vector<u32> const& words) {
    std::optional<fwtest::Answer> a = Command(id, length, words);
    RunFor(20 * board::kMillisecond);
    return a ? (u32)a->Status() : 0x10000u;
  };
  constexpr u32 kMulti = 0x80000000u;
  constexpr u32 kRefused = 1;  // a handler's -1: host status 1

  struct Row {
    char const* what;
    u32 id, word, limit;
    bool refused;
    u16 after[3];  // channels 0-2's limit of that row afterwards
  } const rows[] = {
      {"slaves, no bit 31: nothing", CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, 0, 5, false, {0, 0, 0}},
      {"slaves, the group of channel 0", CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, kMulti, 2, false, {2, 2, 0}},
      {"slaves, mask 0x6", CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, kMulti | (0x6u << 16), 3, false, {2, 3, 3}},
      {"slaves, channel 2 in no group", CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, kMulti | 2, 7, true, {2, 3, 3}},
      {"history, mask 0x2 from channel 0", CISP_CMD_CH_MULTICAM_FRAMEVAULT_SET, kMulti | (0x2u << 16), 3, false,
       {1, 4, 0}},
      {"history, the group, largest limit", CISP_CMD_CH_MULTICAM_FRAMEVAULT_SET, kMulti, 0xFFFF, false,
       {0xFFFF, 0xFFFF, 0}},
      {"history, channel 2 in no group", CISP_CMD_CH_MULTICAM_FRAMEVAULT_SET, kMulti | 2, 1, true,
       {0xFFFF, 0xFFFF, 0}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    u32 st = send(r.id, 16, {r.word, r.limit});
    EXPECT_EQ(st, r.refused ? kRefused : 0u);
    for (u32 c = 0; c < 3; ++c) {
      sDSCChannelInfo const* rec = msc->ChannelRecord(c);
      u16 got = r.id == CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET ? rec->slaveCameraLimit : rec->frameHistoryLimit;
      EXPECT_EQ(got, r.after[c]) << "channel " << c;
    }
  }
  EXPECT_TRUE(Has("maxNumActiveSlaveCams 3 totalChInGroup 2"));

  // Master parameters: +12 preview master, +13 statistics master, +16 mode,
  // +20 slave count, slave configurations from +24 (64 bytes).
  constexpr u32 kParams = CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET;
  // Channel 0 is its own master to begin with.
  CSystemConfigurator::MasterChannelSet(0, -1);
  CSystemConfigurator::Master3AChannelSet(0, -1);
  ASSERT_EQ(CSystemConfigurator::MasterChannelOf(0), 0);
  // Without bit 31 the row only prints.
  EXPECT_EQ(send(kParams, 88, {0, 1u | (0u << 8), 1, 1}), 0u);
  EXPECT_EQ(CSystemConfigurator::MasterChannelOf(0), 0);
  // Refused, nothing set: a slave count beyond the other cameras, a master
  // that names no channel, a command too short for the configurations.
  EXPECT_EQ(send(kParams, 88, {kMulti, 1u | (0u << 8), 1, 200}), kRefused);
  EXPECT_EQ(send(kParams, 88, {kMulti, 40u | (0u << 8), 1, 1}), kRefused);
  EXPECT_EQ(send(kParams, 40, {kMulti, 1u | (0u << 8), 1, 1}), kRefused);
  EXPECT_EQ(CSystemConfigurator::MasterChannelOf(0), 0);
  EXPECT_EQ(CSystemConfigurator::Master3AChannelOf(0), 0);
  // Preview master 1, statistics master 0: without the statistics mode the
  // 3A master is the preview master, with it the statistics master.
  EXPECT_EQ(send(kParams, 88, {kMulti, 1u | (0u << 8), 0, 1}), 0u);
  EXPECT_EQ(CSystemConfigurator::MasterChannelOf(0), 1);
  EXPECT_EQ(CSystemConfigurator::Master3AChannelOf(0), 1);
  send(kParams, 88, {kMulti, 1u | (0u << 8), 1, 1});
  EXPECT_EQ(cfg->StatsMasterModeGet(), 1);
  EXPECT_EQ(cfg->StatsMasterGet(), 0);
  EXPECT_EQ(CSystemConfigurator::MasterChannelOf(0), 1);
  EXPECT_EQ(CSystemConfigurator::Master3AChannelOf(0), 0);
  EXPECT_TRUE(Has("previewMaster 1 statsMasterMode 1 statsMasterCh 0 totalSlave 1"));

  // The master parameters read no target set: for a channel in no sync
  // group they are taken (where the group rows are refused), and the
  // masters set are those of the addressed channel's camera group, which
  // channel 1 shares.
  msc->SyncGroupSet(0, 255);
  EXPECT_EQ(send(CISP_CMD_CH_MULTICAM_SLAVE_PROPERTY_SET, 16, {kMulti, 4}), kRefused);
  EXPECT_EQ(send(kParams, 88, {kMulti, 0u | (1u << 8), 0, 1}), 0u);
  EXPECT_EQ(cfg->StatsMasterModeGet(), 0);
  EXPECT_EQ(cfg->StatsMasterGet(), 1);
  for (u32 c = 0; c < 2; ++c) {
    EXPECT_EQ(CSystemConfigurator::MasterChannelOf(c), 0) << "channel " << c;
    EXPECT_EQ(CSystemConfigurator::Master3AChannelOf(c), 0) << "channel " << c;
  }
  EXPECT_TRUE(Has("previewMaster 0 statsMasterMode 0 statsMasterCh 1 totalSlave 1"));
}

}  // namespace
