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
  void SetUp() override {
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    StartCameras();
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
  CDSControllerVico* msc = nullptr;
  CImageCaptureVunoDualPrime* prime = nullptr;
};

TEST_F(MultiCamSession, BackPairSessionGroupsBothChannelsAndEndingItClearsThem) {
  auto* fv = static_cast<CFramevaultVodo*>(msc->FrameHistory());
  ASSERT_NE(fv, nullptr);
  ASSERT_NE(msc->ProcessingControl(), nullptr);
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

  std::optional<Answer> d = Command(CISP_CMD_MULTICAM_SESSION_DESTROY, 12, {0});
  ASSERT_TRUE(d);
  RunFor(20 * board::kMillisecond);
  EXPECT_EQ(msc->MultiCameraSession(), 0);
  EXPECT_EQ(msc->SyncGroupCountGet(), 0u);
  for (unsigned long c = 0; c < 6; ++c) EXPECT_EQ(msc->SyncGroupGet(c), 255) << c;
  EXPECT_EQ(msc->SyncGroupMaskGet(0), 0u);
  EXPECT_EQ(fv->SessionOf(0), CFramevaultVodo::kNoSession);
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
