// The infrared exposure filter's face-authentication flow on the board: the
// host's start, stop and bracket commands through the filter's command
// proxy, lit and unlit frames and bracket completions as the frame path
// reports them, the kernel timer's pauses in virtual time, the exposure rule
// each step sets on the infrared core and what image capture is told.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/framework.h"
#include "lumo/CFSM.h"
#include "rtxcapi.h"

namespace {

using G = CAENorrowIR;

class IRUnderTest : public CAENorrowIR {
 public:
  IRUnderTest() : CAENorrowIR("AEIR03", nullptr, 30, 3, 1) {}
  using CAMFBase::Post;
};

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 600 * board::kSecond));
}

void Wait(u32 ms) { KS_delay(0, rtxc_timer_convert_ms_to_ticks(ms)); }

struct Flow {
  IRUnderTest ae;
  sMetaData meta{};
  std::vector<int> states;

  Flow() {
    ae.DbgLevelSet(20);
    ae.Start();  // a filter not started drops its signals
    Note();
  }
  ~Flow() { ae.Stop(); }
  void Note() {
    int s = ae.GAZNState();
    if (states.empty() || states.back() != s) states.push_back(s);
  }
  int Start(u32 type, u32 sub = 0, u32 param = 0) {
    u32 d[4] = {type, 0, sub, param};
    int rc = ae.Post(62, 3, 1, d, sizeof d);
    Wait(1);
    Note();
    return rc;
  }
  int Stop() {
    int rc = ae.Post(63, 3, 1, nullptr, 0);
    Wait(1);
    Note();
    return rc;
  }
  // A bracket request of the host's layout (tables by address).
  int Bracket(u32 mode, u8 count) {
    u8 d[48] = {};
    std::memcpy(d, &mode, 4);
    d[16] = count;
    int rc = ae.Post(40, 3, 1, d, sizeof d);
    Wait(1);
    Note();
    return rc;
  }
  void Frame(bool lit, bool bracketDone = false, bool skipped = false) {
    std::memset(&meta, 0, sizeof meta);
    meta.frameType = lit ? 4 : 0;
    meta.exposureUs = 4000;
    AEFrameMeta(&meta)->lastBracketingCapture = bracketDone ? 1 : 0;
    ae.PostExposureControlProcess(3, &meta, nullptr, skipped);
    Wait(1);
    Note();
  }
  u32 AEMode() { return ae.IRCore()->aeMode; }
  // The pause just started lasts `ms`: the flow is still paused shortly
  // before and has moved on shortly after.
  void ExpectPause(u32 ms, int paused) {
    Wait(ms - 10);
    EXPECT_EQ(ae.GAZNState(), paused) << ms;
    Wait(20);
    EXPECT_NE(ae.GAZNState(), paused) << ms;
    Note();
  }
  bool Told(u32 word0, u32 word1) const {
    u32 n = ae.icNoteCount < 16 ? ae.icNoteCount : 16;
    for (u32 i = 0; i < n; ++i)
      if (ae.icNotes[i].word0 == word0 && ae.icNotes[i].word1 == word1) return true;
    return false;
  }
};

TEST(AEIRFlow, MatchingWalksToTheProbeCaptureWithGrowingPauses) {
  OnBoard([] {
    Flow f;
    ASSERT_NE(f.ae.IRCore(), nullptr);
    ASSERT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    ASSERT_EQ(f.Start(0), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchFaceAE);
    EXPECT_EQ(f.AEMode(), 3u);
    EXPECT_EQ(f.ae.IRCore()->fdStatus, 1u);  // looking for a face
    // A start during the flow is refused; the flow goes on.
    ASSERT_EQ(f.Start(1), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchFaceAE);
    EXPECT_NE(fwtest::LogText().find("Receive GAZNStart for ENROLLMENT during active AUTHENTICATION flow!"),
              std::string::npos);
    f.Frame(true);  // the lit face
    EXPECT_EQ(f.ae.GAZNState(), G::MatchProjectorOn);
    f.Frame(true);  // the second lit frame locks the exposure
    EXPECT_EQ(f.AEMode(), 8u);
    // Every further lit frame times out: pauses of 100 ms for steps 1-4,
    // 250 for 5-10, 400 for 11-17 and 800 from the 18th.
    std::vector<u32> pauses;
    for (u32 step = 1; step <= 18; ++step) {
      f.Frame(true);
      ASSERT_EQ(f.ae.GAZNState(), G::MatchPause) << step;
      EXPECT_TRUE(f.Told(0x30000000u, 0)) << "streaming paused";
      u32 const ms = f.ae.timerStarts[f.ae.timerStartCount < 16 ? f.ae.timerStartCount - 1 : 15];
      pauses.push_back(ms);
      ASSERT_EQ(fwtest::LogText().find("no timer"), std::string::npos) << fwtest::LogText();
      if (step == 1 || step == 5 || step == 11 || step == 18) f.ExpectPause(ms, G::MatchPause);
      else Wait(ms + 10);
      ASSERT_EQ(f.ae.GAZNState(), G::MatchProjectorOn) << step << " pause " << ms << " count " << f.ae.timerStartCount;
    }
    EXPECT_TRUE(f.Told(0x30000001u, 0)) << "streaming resumed";
    std::vector<u32> const want = {100, 100, 100, 100, 250, 250, 250, 250, 250, 250,
                                   400, 400, 400, 400, 400, 400, 400, 800};
    EXPECT_EQ(pauses, want);
    // The host asks for the biometric pair: GMC, then the doublet at once.
    ASSERT_EQ(f.Bracket(11, 12), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioDoublet);
    EXPECT_EQ(f.ae.IRCore()->fdStatus, 2u);
    EXPECT_TRUE(f.ae.IRCore()->gaznValid);
    EXPECT_EQ(f.ae.Record(3)->bracketingMode, 11u);
    EXPECT_TRUE(f.ae.glentActive);
    // A second biometric request while one is pending is ignored.
    ASSERT_EQ(f.Bracket(11, 12), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioDoublet);
    f.Frame(false, true);  // the bracket's last frame: captured
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioCaptured);
    EXPECT_EQ(f.AEMode(), 4u);
    EXPECT_FALSE(f.ae.glentActive);  // an unlit frame closes the session
    Wait(10);  // the post-capture delay
    f.Note();
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioDone);
    ASSERT_EQ(f.Bracket(12, 2), 0);  // the probe
    EXPECT_EQ(f.ae.GAZNState(), G::MatchSecret);
    EXPECT_EQ(f.ae.Record(3)->bracketingMode, 12u);
    f.Frame(false, true);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    EXPECT_EQ(f.AEMode(), 2u);
    EXPECT_EQ(f.ae.flowType, 0xFFFFFFFFu);
    std::vector<int> const walk = {G::GAZNIdle,       G::MatchFaceAE,      G::MatchProjectorOn, G::MatchPause,
                                   G::MatchProjectorOn, G::MatchBioDoublet, G::MatchBioCaptured, G::MatchBioDone,
                                   G::MatchSecret,     G::GAZNIdle};
    // The pauses repeat in the walk: fold each further pause and return.
    std::vector<int> compact;
    for (int s : f.states) {
      size_t const n = compact.size();
      if (s == G::MatchPause && n >= 2 && compact[n - 1] == G::MatchProjectorOn && compact[n - 2] == G::MatchPause) {
        compact.pop_back();
        continue;
      }
      compact.push_back(s);
    }
    EXPECT_EQ(compact, walk);
  });
}

TEST(AEIRFlow, EnrolmentLoopsBackToTheFaceAfterEachCapture) {
  OnBoard([] {
    Flow f;
    ASSERT_EQ(f.Start(1), 0);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(f.ae.GAZNState(), G::EnrollFaceAE) << pass;
      f.Frame(true);
      EXPECT_EQ(f.ae.GAZNState(), G::EnrollProjectorOn) << pass;
      ASSERT_EQ(f.Bracket(11, 12), 0);
      // The first capture pairs with GMC (kind 100), later ones are plain.
      EXPECT_EQ(f.ae.GAZNState(), pass == 0 ? G::EnrollBioGMCDoublet : G::EnrollBioDoublet) << pass;
      EXPECT_EQ(f.ae.Record(3)->bracketingMode, pass == 0 ? 100u : 11u);
      f.Frame(false, true);
      EXPECT_EQ(f.ae.GAZNState(), G::EnrollBioCaptured) << pass;
      Wait(10);
    }
    EXPECT_EQ(f.ae.GAZNState(), G::EnrollFaceAE);
    ASSERT_EQ(f.Stop(), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    EXPECT_EQ(f.AEMode(), 2u);
  });
}

TEST(AEIRFlow, StartTypesStopInIdleAndBadRequests) {
  OnBoard([] {
    Flow f;
    // Type 4 starts nothing but its words are kept.
    ASSERT_EQ(f.Start(4, 0, 9), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    EXPECT_EQ(f.ae.IRCore()->flowType, 4u);
    EXPECT_EQ(f.ae.IRCore()->flowParam, 9u);
    // A stop in Idle keeps Idle and clears the flags.
    ASSERT_EQ(f.Stop(), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    EXPECT_EQ(f.ae.flowType, 0xFFFFFFFFu);
    // Attention: a face found is reported in the face status.
    ASSERT_EQ(f.Start(2), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::AttentionFaceAE);
    f.ae.GAZNPost(G::EvFaceFound);
    Wait(1);
    EXPECT_EQ(f.ae.IRCore()->fdStatus, 2u);
    ASSERT_EQ(f.Stop(), 0);
    // A coached start runs the matching flow with the counter reset to 1.
    ASSERT_EQ(f.Start(3, 3), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchFaceAE);
    f.Frame(true);
    EXPECT_EQ(f.AEMode(), 6u);  // coached: the probe mode
    ASSERT_EQ(f.Stop(), 0);
    // Bracket requests of no frames are ignored, of more than 12 refused.
    EXPECT_EQ(f.Bracket(11, 0), 0);
    EXPECT_EQ(f.Bracket(11, 13), -1);
    EXPECT_NE(fwtest::LogText().find("bracket request of 13 frames refused"), std::string::npos);
    // A command to a channel the filter does not serve is clamped to its last.
    u32 d[4] = {0, 0, 0, 0};
    EXPECT_EQ(f.ae.Post(62, 0, 1, d, sizeof d), -1);
  });
}

}  // namespace
