// The flash sequence of the capture object without a flash driver: the host's
// request arms it, frame ends and the exposure and white-balance results move
// it on, and only the flash record is written; a second request while it runs
// is refused in its result word.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "CaptureStandIn.h"
#include "fwtest/framework.h"

namespace {

using namespace ictest;

u32 Stage(TestCapture const& c, u32 at) {
  u32 v = 0;
  std::memcpy(&v, c.FlashRecord() + at, 4);
  return v;
}

TEST(CaptureFlash, RunsWithoutADriverFromTheRequestToTheCoolDown) {
  OnBoard([] {
    using V = CImageCaptureVano;
    Rig rig;
    rig.Stream();
    u8 request[28] = {};
    ASSERT_EQ(rig.cap.DoFlash(0, request), 0);
    rig.Settle();
    EXPECT_EQ(rig.cap.FlashState(), V::FlashArmed);
    EXPECT_NE(rig.cap.DoFlash(0, request), 0) << "a second request while the first runs";
    rig.Frame();
    ASSERT_EQ(rig.cap.FlashState(), V::FlashPre1);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecStage), 2u);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecCurrent), 256u) << "no driver: unity current";
    // Pre-flash exposure done, then its white balance: without focus assist
    // straight to the delay, which without a timer ends at once.
    rig.cap.FlashPost(V::FlashEvAE);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecStage), 3u);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecWBStage), 2u);
    rig.cap.FlashPost(V::FlashEvAWB);
    rig.Settle(4);
    ASSERT_EQ(rig.cap.FlashState(), V::FlashMainAE);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecStage), 6u);
    rig.cap.FlashPost(V::FlashEvAE);
    EXPECT_EQ(rig.cap.FlashState(), V::FlashMainApply);
    rig.cap.FlashPost(V::FlashEvApplied);
    EXPECT_EQ(rig.cap.FlashState(), V::FlashMainSet);
    for (int i = 0; i < 6 && rig.cap.FlashState() != V::FlashOff; ++i) rig.Frame();
    EXPECT_EQ(rig.cap.FlashState(), V::FlashOff);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecStage), 1u) << "after the main flash";
    EXPECT_EQ(rig.cap.DoFlash(0, request), 0) << "a new request once it ended";
  });
}

}  // namespace
