// Multi-camera sessions through the host's session commands: the back pair
// (channels 0 and 1, kind 1) becomes sync group 0, its first member's
// capture is told it is the session's first (the back pair's master
// camera), AE's and the frame history's sessions and processing control's
// master/slave control follow; ending the session clears all of it. A
// command that names more sessions or channels than the tables hold is
// refused and changes nothing.
#include <gtest/gtest.h>

#include <vector>

#include "HostCommandFixture.h"
#include "camera_board.h"
#include "fwtest/sensors.h"
#include "world.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"

namespace {

// The session command's words from offset 8: the session count at byte 36,
// then per session (u16 reserved, u16 channel mask) and a u32 kind.
struct Session {
  u16 mask;
  u32 kind;
};
std::vector<uint32_t> Words(std::vector<Session> const& sessions, u16 count) {
  std::vector<uint32_t> w(8 + 2 * 3, 0);
  w[0] = 2 | 0x3u << 16;  // channels and their mask (logged)
  w[7] = count;
  for (size_t s = 0; s < sessions.size() && s < 3; ++s) {
    w[8 + 2 * s] = uint32_t(sessions[s].mask) << 16;
    w[9 + 2 * s] = sessions[s].kind;
  }
  return w;
}

class MultiCamSession : public HostCommand {
 protected:
  // Sensors in both back sockets: a channel without one keeps its AE and
  // AWB session when the session ends.
  void SetUp() override {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart);
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    // With sensors the start takes longer than the fixture's wait.
    std::optional<Answer> start = Command(CISP_CMD_START, 12, {0x11}, 0, 3 * board::kSecond);
    ASSERT_TRUE(start);
    ASSERT_EQ(start->Status(), 0) << TerminalText();
    msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
    prime = static_cast<CImageCaptureVunoDualPrime*>(CObject::GetByName("ICWrapperDualPrime"));
    ASSERT_NE(msc, nullptr);
    ASSERT_NE(prime, nullptr);
  }
  uint16_t Create(std::vector<Session> const& sessions, u16 count) {
    std::optional<Answer> a = Command(CISP_CMD_MULTICAM_SESSION_CREATE, 8 + 4 * 14, Words(sessions, count));
    EXPECT_TRUE(a);
    RunFor(20 * board::kMillisecond);
    return a ? a->Status() : 0xFFFF;
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  CDSControllerVico* msc = nullptr;
  CImageCaptureVunoDualPrime* prime = nullptr;
};

TEST_F(MultiCamSession, BackPairSessionGroupsBothChannelsAndEndingItClearsThem) {
  auto* fv = static_cast<CFramevaultVodo*>(msc->FrameHistory());
  ASSERT_NE(fv, nullptr);
  ASSERT_NE(msc->ProcessingControl(), nullptr);
  CAENorrow* ae[2] = {dscfilters::AE(msc->ImageFlow(), 0), dscfilters::AE(msc->ImageFlow(), 1)};
  CAWBNorrow* awb[2] = {dscfilters::AWB(msc->ImageFlow(), 0), dscfilters::AWB(msc->ImageFlow(), 1)};
  for (unsigned long c = 0; c < 2; ++c) {
    ASSERT_NE(ae[c], nullptr) << c;
    ASSERT_NE(awb[c], nullptr) << c;
    ASSERT_NE(ae[c]->Record(c), nullptr) << c;
    ASSERT_NE(awb[c]->ChannelState(c), nullptr) << c;
  }
  // A session of channel 1 alone makes camera 1 the pair's master; then
  // the back pair's session writes 0x535 := 0 on its first member, channel
  // 0, only (a write on channel 1 as well would leave camera 1).
  EXPECT_EQ(Create({{0x2, 1}}, 1), 0);
  EXPECT_EQ(prime->MasterCameraGet(), 1u);
  std::optional<Answer> end = Command(CISP_CMD_MULTICAM_SESSION_DESTROY, 12, {0});
  ASSERT_TRUE(end);
  RunFor(20 * board::kMillisecond);
  EXPECT_EQ(Create({{0x3, 1}}, 1), 0);
  EXPECT_EQ(msc->MultiCameraSession(), 1);
  EXPECT_EQ(msc->SyncGroupCountGet(), 1u);
  for (unsigned long c = 0; c < 6; ++c) EXPECT_EQ(msc->SyncGroupGet(c), c < 2 ? 0 : 255) << c;
  EXPECT_EQ(msc->SyncGroupMaskGet(0), 0x3u);
  EXPECT_EQ(prime->MasterCameraGet(), 0u);
  EXPECT_EQ(msc->ProcessingControl()->MSControlMaskGet(), 0x3u);
  EXPECT_EQ(fv->SessionOf(0), 0);
  EXPECT_EQ(fv->SessionOf(1), 0);
  EXPECT_EQ(fv->SessionOf(2), CFramevaultVodo::kNoSession);
  for (unsigned long c = 0; c < 2; ++c) {
    EXPECT_EQ(ae[c]->Record(c)->session, 0) << "AE, channel " << c;
    EXPECT_EQ(awb[c]->ChannelState(c)->sessionId, 0) << "AWB, channel " << c;
  }

  std::optional<Answer> d = Command(CISP_CMD_MULTICAM_SESSION_DESTROY, 12, {0});
  ASSERT_TRUE(d);
  RunFor(20 * board::kMillisecond);
  EXPECT_EQ(msc->MultiCameraSession(), 0);
  EXPECT_EQ(msc->SyncGroupCountGet(), 0u);
  for (unsigned long c = 0; c < 6; ++c) EXPECT_EQ(msc->SyncGroupGet(c), 255) << c;
  EXPECT_EQ(msc->SyncGroupMaskGet(0), 0u);
  EXPECT_EQ(fv->SessionOf(0), CFramevaultVodo::kNoSession);
  EXPECT_EQ(msc->ProcessingControl()->MSControlMaskGet(), 0u);
  for (unsigned long c = 0; c < 2; ++c) {
    EXPECT_EQ(ae[c]->Record(c)->session, 255) << "AE, channel " << c;
    EXPECT_EQ(awb[c]->ChannelState(c)->sessionId, 255) << "AWB, channel " << c;
  }
}

// The front pair's single session of another kind only moves face
// detection; four sessions, or a member beyond channel 5, are refused.
TEST_F(MultiCamSession, SessionsBeyondTheTablesAreRefused) {
  EXPECT_EQ(Create({{0xC, 2}}, 1), 0);
  EXPECT_EQ(msc->FaceDetectionOnChannel3(), 1);
  EXPECT_EQ(msc->SyncGroupGet(2), 255);
  struct Bad {
    char const* what;
    std::vector<Session> sessions;
    u16 count;
  } const bad[] = {
      {"four sessions", {{0x3, 1}, {0xC, 1}, {0x10, 1}}, 4},
      {"a member on channel 6", {{0x41, 1}}, 1},
  };
  for (Bad const& b : bad) {
    EXPECT_NE(Create(b.sessions, b.count), 0) << b.what;
    EXPECT_EQ(msc->SyncGroupGet(0), 255) << b.what;
    EXPECT_EQ(msc->SyncGroupMaskGet(0), 0u) << b.what;
  }
}

}  // namespace
