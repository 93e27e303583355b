// The flash sequence of the capture object without a flash driver: the host's
// request arms it, frame ends and the exposure and white-balance results move
// it on, and only the flash record is written; a second request while it runs
// is refused in its result word.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CaptureStandIn.h"
#include "SensingLens.h"
#include "bases/CAutoFocusDevice.h"
#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/IC/FocusFlashFrameMeta.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

using namespace ictest;

// Posts a result record on a capture input: zeros but the one flag byte.
void PostResult(CPipe& pipe, CBufferPoolStatic& pool, unsigned long bytes, size_t flagAt, bool flag) {
  CBuffer* b = pool.Get(0);
  ASSERT_NE(b, nullptr);
  std::memset(b->address[0], 0, bytes);
  static_cast<u8*>(b->address[0])[flagAt] = flag ? 1 : 0;
  lumoMsgBuffRef m{};
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = b;
  EXPECT_EQ(pipe.Post(reinterpret_cast<lumoMsg*>(&m), 0), 0);
  b->Release();
  Rig::Settle();
}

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

// The focus-assist pre-flash asks auto-focus for its search under the flash:
// the frame after it starts carries flash active, pre-flash active clear,
// and only that frame (a record starts as a copy of the one before it);
// without focus assist no frame of the sequence carries that mark. The
// request's focus flag (its second byte) is the switch. Every frame from
// the first pre-flash to the end of the main flash is marked as one of a
// flash sequence (third digit), and none after it or after a cancel.
TEST(CaptureFlash, TheFocusAssistPreflashMarksOneFrameForAutoFocus) {
  OnBoard([] {
    using V = CImageCaptureVano;
    for (bool const assist : {true, false}) {
      SCOPED_TRACE(assist ? "focus assist" : "no focus assist");
      SensingLens lens(0.0, 0.01);
      Rig rig;
      rig.cap.FocusDeviceSet(&lens);
      rig.Stream();
      std::string marks;  // per frame: flash active, pre-flash active, flash sequence
      auto frame = [&] {
        rig.Frame();
        sMetaData const* r = rig.cap.CurrentRecord();
        ASSERT_NE(r, nullptr);
        sFocusFlashFrameMeta const* m = FocusFlashFrameMeta(r);
        marks += (marks.empty() ? "" : " ") + std::to_string(m->flashActive) + std::to_string(m->preFlashActive) +
                 std::to_string(m->flashSequence);
      };
      frame();
      u8 request[28] = {};
      request[1] = assist ? 1 : 0;
      ASSERT_EQ(rig.cap.DoFlash(0, request), 0);
      rig.Settle();
      frame();  // its end starts the first pre-flash, which its record shows
      rig.cap.FlashPost(V::FlashEvAE);
      rig.cap.FlashPost(V::FlashEvAWB);
      rig.Settle();
      if (assist) {
        EXPECT_EQ(rig.cap.FlashState(), V::FlashPre2);
      }
      for (int i = 0; i < 3; ++i) frame();
      EXPECT_EQ(marks, assist ? "000 001 101 001 001" : "000 001 001 001 001");
      // Cancelled: the next frames are no flash sequence's.
      rig.cap.FlashPost(V::FlashEvCancel);
      rig.Settle();
      marks.clear();
      for (int i = 0; i < 2; ++i) frame();
      EXPECT_EQ(marks, "000 000");
      rig.cap.FocusDeviceSet(nullptr);
    }
  });
}

// Auto-focus's results on "AF2IC": one with the flash focus done moves
// the focus-assist pre-flash on (its focus update: stage 4 and the focus
// pre-flash, so that the exposure's second pre-flash can start), after
// which the sequence goes on to the main flash. A done that comes before
// the focus-assist pre-flash starts is dropped by its start, a second one
// repeats the update, and one after the pre-flashes or with the sequence
// off moves nothing.
TEST(CaptureFlash, AFlashFocusDoneMovesTheFocusAssistPreflashOn) {
  OnBoard([] {
    using V = CImageCaptureVano;
    SensingLens lens(0.0, 0.01);
    Rig rig;
    rig.cap.FocusDeviceSet(&lens);
    rig.Stream();
    CPipe af("AF2IC", nullptr, 4);
    rig.cap.BindInput(0, 0, 1, &af);
    unsigned long const bytes[1] = {kAFMetaDataSize};
    CBufferPoolStatic results("AFResult", nullptr, 2, 1, bytes, nullptr, nullptr);
    auto result = [&](bool done) { PostResult(af, results, kAFMetaDataSize, kAFFlashAfComplete, done); };
    auto stages = [&] {
      return std::to_string(rig.cap.FlashState()) + " " + std::to_string(Stage(rig.cap, V::kFlashRecStage)) + " " +
             std::to_string(Stage(rig.cap, V::kFlashRecDriverStage));
    };
    u8 request[28] = {};
    request[1] = 1;  // focus assistance
    ASSERT_EQ(rig.cap.DoFlash(0, request), 0);
    rig.Settle();
    rig.Frame();
    ASSERT_EQ(rig.cap.FlashState(), V::FlashPre1);
    result(true);  // too early: the focus-assist pre-flash's start drops it
    rig.cap.FlashPost(V::FlashEvAE);
    rig.cap.FlashPost(V::FlashEvAWB);
    rig.Settle();
    std::string const pre2 = std::to_string(V::FlashPre2) + " 3 2";
    EXPECT_EQ(stages(), pre2) << "the focus-assist pre-flash waits for auto-focus";
    rig.Frame();
    result(false);
    rig.Frame();
    EXPECT_EQ(stages(), pre2) << "a result without the done";
    result(true);
    std::string const focused = std::to_string(V::FlashPre2) + " 4 4";
    EXPECT_EQ(stages(), focused) << "the flash focus done";
    result(true);
    EXPECT_EQ(stages(), focused) << "a second done repeats the update";
    rig.cap.FlashPost(V::FlashEvAE);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecStage), 5u);
    rig.cap.FlashPost(V::FlashEvAWB);
    rig.Settle(60);  // the main-flash delay
    ASSERT_EQ(rig.cap.FlashState(), V::FlashMainAE);
    result(true);
    EXPECT_EQ(stages(), std::to_string(V::FlashMainAE) + " 6 0") << "a done past the pre-flashes";
    rig.cap.FlashPost(V::FlashEvAE);
    rig.cap.FlashPost(V::FlashEvApplied);
    for (int i = 0; i < 6 && rig.cap.FlashState() != V::FlashOff; ++i) rig.Frame();
    ASSERT_EQ(rig.cap.FlashState(), V::FlashOff);
    result(true);
    EXPECT_EQ(rig.cap.FlashState(), V::FlashOff) << "a done with the sequence off";
    rig.cap.BindInput(0, 0, 1, nullptr);
    rig.cap.FocusDeviceSet(nullptr);
  });
}

// White-balance results on input 2: only one that says its white balance
// is final (the filter's pre-flash white balance, its done byte) moves a
// pre-flash waiting for it on; the results of the frames before, not final,
// leave it waiting, so that the filter sees the pre-flash's own frames.
TEST(CaptureFlash, OnlyAFinalWhiteBalanceMovesAPreflashOn) {
  OnBoard([] {
    using V = CImageCaptureVano;
    SensingLens lens(0.0, 0.01);
    Rig rig;
    rig.cap.FocusDeviceSet(&lens);
    rig.Stream();
    CPipe awb("AWB2IC", nullptr, 4);
    rig.cap.BindInput(0, 0, 2, &awb);
    unsigned long const bytes[1] = {kAWBResultSize};
    CBufferPoolStatic results("AWBResult", nullptr, 2, 1, bytes, nullptr, nullptr);
    auto result = [&](bool final) {
      PostResult(awb, results, kAWBResultSize, kAWBFilterFieldsOffset + offsetof(sAWBFilterFields, done), final);
    };
    u8 request[28] = {};
    request[1] = 1;  // focus assistance
    ASSERT_EQ(rig.cap.DoFlash(0, request), 0);
    rig.Settle();
    rig.Frame();
    ASSERT_EQ(rig.cap.FlashState(), V::FlashPre1);
    rig.cap.FlashPost(V::FlashEvAE);
    result(false);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecWBStage), 2u) << "a result that is not final";
    result(true);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecWBStage), 3u);
    ASSERT_EQ(rig.cap.FlashState(), V::FlashPre2);
    result(true);
    EXPECT_EQ(rig.cap.FlashState(), V::FlashPre2) << "the first pre-flash's again, before the second's exposure";
    rig.cap.FlashPost(V::FlashEvAE);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecWBStage), 4u);
    result(false);
    EXPECT_EQ(rig.cap.FlashState(), V::FlashPre2);
    result(true);
    EXPECT_EQ(Stage(rig.cap, V::kFlashRecWBStage), 5u);
    EXPECT_GE(rig.cap.FlashState(), V::FlashPreDone) << "the pre-flashes done";
    rig.cap.FlashPost(V::FlashEvCancel);
    rig.Settle();
    rig.cap.BindInput(0, 0, 2, nullptr);
    rig.cap.FocusDeviceSet(nullptr);
  });
}

// The data messages (mode, enter) on the lens controller's pipe; the
// frames' buffer lists on the same pipe are passed over.
std::vector<std::pair<u32, u32>> ModeSwitches(CPipe& lens) {
  std::vector<std::pair<u32, u32>> out;
  lumoMsg m;
  while (lens.Pend(&m, 0) == 0) {
    if (lumoMsgKind(m.header) != LUMO_MSG_DATA) continue;
    u32 mode = 0, enter = 0;
    std::memcpy(&mode, m.payload, 4);
    std::memcpy(&enter, m.payload + 4, 4);
    out.emplace_back(mode, enter);
  }
  return out;
}

// Runs one flash sequence from the request to the cool-down.
void RunFlash(Rig& rig) {
  using V = CImageCaptureVano;
  u8 request[28] = {};
  ASSERT_EQ(rig.cap.DoFlash(0, request), 0);
  rig.Settle();
  rig.Frame();
  rig.cap.FlashPost(V::FlashEvAE);
  rig.cap.FlashPost(V::FlashEvAWB);
  rig.Settle(60);  // the main-flash delay
  ASSERT_EQ(rig.cap.FlashState(), V::FlashMainAE);
  rig.cap.FlashPost(V::FlashEvAE);
  rig.cap.FlashPost(V::FlashEvApplied);
  for (int i = 0; i < 6 && rig.cap.FlashState() != V::FlashOff; ++i) rig.Frame();
  ASSERT_EQ(rig.cap.FlashState(), V::FlashOff);
  rig.Frame();  // the next frame end restores what the flash changed
}

TEST(CaptureFlash, TheMainFlashSwitchesTheStabiliserIntoTheFlashModeAndBack) {
  OnBoard([] {
    struct Case {
      char const* what;
      u32 mode;
      bool withOis;
      std::vector<std::pair<u32, u32>> posted;
    } const cases[] = {
        {"mode 8", 8, true, {{8, 1}, {0, 0}}},
        {"mode 1", 1, true, {{1, 1}, {0, 0}}},
        {"mode 5 does not switch", 5, true, {}},
        {"no stabiliser", 8, false, {}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Rig rig;
      IdleOis ois;
      CPipe lens("ICLens", nullptr, 32);
      lens.AttachFilter(&lens);  // a consumer: the test reads the pipe
      if (c.withOis) rig.cap.OisDeviceSet(&ois);
      rig.cap.FlashOisModeSet(c.mode);
      rig.Up();
      rig.cap.BindOutput((unsigned long)rig.cap.FirstChannel(), 0, kICOutLC, &lens);
      rig.cap.TriggerOisModeSwitchEnter(8);
      EXPECT_TRUE(ModeSwitches(lens).empty()) << "no switching before streaming";
      rig.cap.ConfigurationSet(rig.cap.FirstChannel(), 0, true);
      rig.cap.CaptureStart(rig.cap.FirstChannel());
      rig.Settle();
      rig.cap.StreamingStart(rig.cap.FirstChannel());
      rig.Settle();
      ModeSwitches(lens);
      RunFlash(rig);
      EXPECT_EQ(ModeSwitches(lens), c.posted);
      EXPECT_EQ(rig.cap.FlashOisModeGet(), c.posted.empty() ? c.mode : 4u) << "the mode after the flash";
    }
  });
}

}  // namespace
