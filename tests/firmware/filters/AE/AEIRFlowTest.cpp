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
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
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
  // The flow types told to image capture, oldest first (of the last 16
  // notes).
  std::vector<u32> FlowNotes() const {
    std::vector<u32> out;
    for (u32 i = 0; i < ae.icNoteCount && i < 16; ++i)
      if (ae.icNotes[i].word0 == 0x40000000u) out.push_back(ae.icNotes[i].word1);
    return out;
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
    // The host asks for the biometric pair: the GMC step sets up and starts
    // its frame (mode 13, one frame) and moves to the doublet at once; the
    // held request waits until the sequence has run the GMC frame.
    ASSERT_EQ(f.Bracket(11, 12), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioDoublet);
    EXPECT_EQ(f.ae.IRCore()->fdStatus, 2u);
    EXPECT_TRUE(f.ae.IRCore()->gaznValid);
    EXPECT_EQ(f.ae.Record(3)->bracketingMode, 13u);
    EXPECT_EQ(f.ae.Record(3)->legacyFrameCount, 1u);
    EXPECT_TRUE(f.ae.glentActive);
    // A second biometric request while one is pending is ignored.
    ASSERT_EQ(f.Bracket(11, 12), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioDoublet);
    f.Frame(false, true);  // the GMC frame's end: the held bracket starts
    EXPECT_EQ(f.ae.GAZNState(), G::MatchBioDoublet);
    EXPECT_EQ(f.ae.Record(3)->bracketingMode, 11u);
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
    EXPECT_TRUE(f.Told(0x40000000u, 0xFFFFFFFFu));  // the probe's end ends the flow in capture too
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

// A biometric start held for the GMC frame does not outlive its flow: the
// GMC frame ending after the host's stop starts nothing.
TEST(AEIRFlow, ABiometricStartHeldForTheGmcFrameEndsWithTheFlow) {
  OnBoard([] {
    Flow f;
    ASSERT_EQ(f.Start(0), 0);
    f.Frame(true);
    ASSERT_EQ(f.Bracket(11, 12), 0);
    ASSERT_EQ(f.ae.GAZNState(), G::MatchBioDoublet);
    ASSERT_EQ(f.ae.Record(3)->bracketingMode, 13u);
    ASSERT_EQ(f.Stop(), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    f.Frame(false, true);  // the GMC frame's end
    EXPECT_EQ(f.ae.Record(3)->bracketingMode, 13u);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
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

// The GMC step waits for both of its completions, in either order: the
// depth engine's buffer on input kind 2 ("GDE2AEIR", GMC done) and the
// last frame of its one-frame bracket (mode 13, capture done); only then
// does the flow go on to the biometric bracket. The buffer is released, and
// one arriving outside the GMC step changes nothing.
TEST(AEIRFlow, TheGmcStepWaitsForTheDepthEnginesBufferAndItsCapture) {
  OnBoard([] {
    static unsigned long kSize[1] = {64};
    CBufferPoolStatic pool("GDE2AEIR", nullptr, 1, 1, kSize, nullptr, nullptr);
    struct Case {
      u32 type;
      int gmc, next;
      bool depthFirst;
    } const cases[] = {
        {0, G::MatchGMC, G::MatchBioDoublet, true},
        {0, G::MatchGMC, G::MatchBioDoublet, false},
        {1, G::EnrollGMC, G::EnrollBioDoublet, true},
        {1, G::EnrollGMC, G::EnrollBioDoublet, false},
    };
    for (Case const& c : cases) {
      Flow f;
      auto depthDone = [&] {
        CBuffer* b = pool.Get(0);
        ASSERT_NE(b, nullptr) << "the previous buffer was not released";
        f.ae.BufferProcessor(f.ae.IndexCompose(3, 0, 2), 1, &b, 0, nullptr);  // as the pipe binds it
        Wait(1);
        f.Note();
      };
      ASSERT_EQ(f.Start(c.type), 0);
      depthDone();  // before the GMC step: ignored
      EXPECT_NE(f.ae.GAZNState(), c.gmc);
      // The step entered without a biometric request waits for both.
      f.ae.GAZNPost(G::EvBioCaptureRequest);
      Wait(1);
      f.Note();
      ASSERT_EQ(f.ae.GAZNState(), c.gmc) << c.type;
      EXPECT_EQ(f.ae.Record(3)->bracketingMode, 13u);
      if (c.depthFirst) depthDone();
      else f.Frame(false, true);
      EXPECT_EQ(f.ae.GAZNState(), c.gmc) << c.type << " depth first " << c.depthFirst;
      EXPECT_EQ(f.ae.gmcProgress, c.depthFirst ? 1u : 2u);
      if (c.depthFirst) f.Frame(false, true);
      else depthDone();
      EXPECT_EQ(f.ae.GAZNState(), c.next) << c.type << " depth first " << c.depthFirst;
      EXPECT_EQ(f.ae.gmcProgress, 3u);
      CBuffer* last = pool.Get(0);
      EXPECT_NE(last, nullptr);  // the last buffer released too
      if (last != nullptr) last->Release();
    }
  });
}

// A recording stand-in for the coprocessor link: what the filter tells it.
class RecordingLink : public CMotionCaptureSNC {
 public:
  RecordingLink() : CMotionCaptureSNC("TESTRecMC", nullptr, 45, 8, false) {}
  int FlowStart(u32 const words[3]) override {
    calls.push_back("start " + std::to_string(words[0]) + " " + std::to_string(words[1]) + " " +
                    std::to_string(words[2]));
    return 0;
  }
  int FlowStop() override {
    calls.push_back("stop");
    return 0;
  }
  std::vector<std::string> calls;
};

// The coprocessor link hears each flow's start with its type and parameter
// and each stop; a start refused during a flow is not passed on. The link
// itself answers failure: its messages are not built.
TEST(AEIRFlow, TheMotionLinkIsToldOfEachFlowsStartAndStop) {
  OnBoard([] {
    {
      CMotionCaptureSNC plain("TESTMC", nullptr, 45, 8, false);
      u32 const words[3] = {0, 1, 5};
      EXPECT_EQ(plain.FlowStart(words), -1);
      EXPECT_EQ(plain.FlowStop(), -1);
    }
    RecordingLink link;
    ASSERT_EQ(CMotionCaptureSNC::instance, &link);
    Flow f;
    ASSERT_EQ(f.Start(1, 0, 5), 0);
    ASSERT_EQ(f.ae.GAZNState(), G::EnrollFaceAE);
    ASSERT_EQ(f.Start(0, 0, 8), 0);  // refused: a flow is running
    ASSERT_EQ(f.Stop(), 0);
    ASSERT_EQ(f.Start(3, 3, 9), 0);
    ASSERT_EQ(f.Stop(), 0);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"start 0 1 5", "stop", "start 0 3 9", "stop"}));
  });
}

TEST(AEIRFlow, ProjectorRepeatSequenceRunsOnTheFrameOfItsUpdate) {
  OnBoard([] {
    Flow f;
    static unsigned long kMeta[1] = {sizeof(sMetaData)};
    CBufferPoolStatic metaPool("META", nullptr, 1, 1, kMeta, nullptr, nullptr);
    CBuffer* m = metaPool.Get(0);
    ASSERT_NE(m, nullptr);
    std::memset(m->address[0], 0, sizeof(sMetaData));
    sCAESeqContext* x = f.ae.SeqContext(3);
    sCAERec* r = f.ae.Record(3);
    std::vector<u8> result(CAENorrowIR::kIROutputRecordBytes);
    x->bufferCount = 2;
    x->buffers[1] = m;
    r->output = reinterpret_cast<sAEMetaData*>(result.data());
    sAEProjectorRepeatSequenceParams seq{};
    seq.frameCount = 3, seq.counterStep = 3, seq.flag = 1;
    seq.kinds[0] = 3, seq.kinds[1] = 6, seq.kinds[2] = 0;
    u64 addr = reinterpret_cast<uintptr_t>(&seq);
    ASSERT_EQ(f.ae.Post(72, 3, 1, &addr, sizeof addr), 0);
    EXPECT_EQ(f.ae.projSeqCount, 3);
    // The frame of the current update: the sequence, operation mode 5 and
    // the counter advanced by the step.
    f.ae.ProcessRepeatSequence(3);
    sAEMetaData const* out = r->output;
    EXPECT_EQ(out->resultKind, 1u);
    EXPECT_EQ(out->Get<u8>(kAEBktFrameCount), 3u);
    EXPECT_EQ(f.ae.IRCore()->aeMode, 5u);
    EXPECT_EQ(r->operationMode, 5u);
    EXPECT_EQ(r->aeUpdateCounter, 3u);
    EXPECT_EQ(out->Get<u16>(kAEFrameNumber), 3u);
    EXPECT_EQ(out->Get<u32>(kAEFlickerOffset), 0x3C0000u);
    EXPECT_EQ(out->Get<i32>(kAEContextRequest), -1);
    // A frame of an older update gets the plain result without an update.
    std::memset(result.data(), 0, result.size());
    f.ae.ProcessRepeatSequence(3);
    EXPECT_EQ(out->updateMask, 0u);
    EXPECT_NE(out->resultKind, 1u);
    // More than the twelve kinds a sequence holds is refused.
    seq.frameCount = 13;
    EXPECT_EQ(f.ae.Post(72, 3, 1, &addr, sizeof addr), -1);
    EXPECT_EQ(f.ae.projSeqCount, 3);
    x->buffers[1] = nullptr;
    x->bufferCount = 0;
    r->output = nullptr;
    m->Release();
  });
}

}  // namespace

namespace {

TEST(AEIRFlow, TheCoreRunsOnFramesOfTheCurrentUpdateAndInModeFiveOnlyOnLitOnes) {
  OnBoard([] {
    Flow f;
    sCAERec* r = f.ae.Record(3);
    ASSERT_NE(r, nullptr);
    struct Case {
      char const* name;
      u8 firstFrame, locked, active;
      u16 status, counter;
      u32 operationMode, frameType, captureType;
      bool preflash, skip, runs;
    } const cases[] = {
        {"current update, unlit", 0, 0, 1, 0, 7, 2, 0, 1, false, false, true},
        {"current update, lit", 0, 0, 1, 0, 7, 2, 4, 1, false, false, true},
        {"older update", 0, 0, 1, 0, 6, 2, 0, 1, false, false, false},
        {"older update while locked", 0, 1, 1, 0, 6, 2, 0, 1, false, false, true},
        {"older update, locked, preflash", 0, 1, 1, 0, 6, 2, 0, 1, true, false, false},
        {"counter and status share a bit", 0, 0, 1, 4, 7, 2, 0, 1, false, false, false},
        {"older update on the first frame", 1, 0, 1, 0, 6, 2, 0, 1, false, false, true},
        {"AE not active", 0, 0, 0, 0, 7, 2, 0, 1, false, false, false},
        {"skipped", 0, 0, 1, 0, 7, 2, 4, 1, false, true, false},
        {"capture type 2", 0, 0, 1, 0, 7, 2, 4, 2, false, false, false},
        {"mode 5, unlit", 0, 0, 1, 0, 7, 5, 0, 1, false, false, false},
        {"mode 5, lit, AE not active", 0, 0, 0, 0, 7, 5, 4, 1, false, false, true},
    };
    for (Case const& c : cases) {
      sMetaData meta{};
      sAEFrameMeta* fm = AEFrameMeta(&meta);
      fm->aeActive = c.active;
      std::memcpy(fm->applied + 2, &c.status, 2);
      std::memcpy(fm->applied + 4, &c.counter, 2);
      meta.frameType = c.frameType;
      r->firstFrame = c.firstFrame, r->locked = c.locked, r->operationMode = c.operationMode;
      r->aeUpdateCounter = 7;
      EXPECT_EQ(f.ae.RunProcess(3, &meta, c.preflash, c.skip, c.captureType), c.runs) << c.name;
    }
    r->firstFrame = 0, r->locked = 0, r->operationMode = 0;
  });
}

// Image capture hears of each flow as it starts and ends, once per change:
// a refused start, a type that starts no flow and a stop outside a flow tell
// it nothing.
TEST(AEIRFlow, FlowStartAndEndAreToldToImageCapture) {
  OnBoard([] {
    Flow f;
    using V = std::vector<u32>;
    ASSERT_EQ(f.Stop(), 0);  // in Idle: capture already has none
    EXPECT_EQ(f.FlowNotes(), V{});
    ASSERT_EQ(f.Start(4), 0);  // no flow
    EXPECT_EQ(f.FlowNotes(), V{});
    ASSERT_EQ(f.Start(1), 0);
    ASSERT_EQ(f.Start(2), 0);  // refused during the enrolment
    EXPECT_EQ(f.FlowNotes(), V{1u});
    ASSERT_EQ(f.Stop(), 0);
    EXPECT_EQ(f.ae.GAZNState(), G::GAZNIdle);
    ASSERT_EQ(f.Start(2), 0);
    ASSERT_EQ(f.Stop(), 0);
    EXPECT_EQ(f.FlowNotes(), (V{1u, 0xFFFFFFFFu, 2u, 0xFFFFFFFFu}));
  });
}

TEST(AEIRFlow, CaptureStartInsideAFlowTellsImageCaptureItsExposureAndRule) {
  OnBoard([] {
    Flow f;
    // Outside a flow nothing is told.
    u32 const before = f.ae.icNoteCount;
    EXPECT_EQ(f.ae.CaptureStartInit(3, 33000), 0);
    EXPECT_EQ(f.ae.icNoteCount, before);
    // Matching without a lit exposure yet: half the hint, rule 3.
    ASSERT_EQ(f.Start(0), 0);
    f.ae.lastLitExposure = 0;
    EXPECT_EQ(f.ae.CaptureStartInit(3, 20000), 0);
    EXPECT_EQ(f.AEMode(), 3u);
    u32 const rate = f.ae.IRCore()->VsizeToFrameRate(f.ae.IRCore()->virtFrmHeight);
    EXPECT_TRUE(f.Told(0x20030100u, 10000u | (rate & 0xFFFFu) << 16));
    CAENorrowIR::sICNote const& n = f.ae.icNotes[f.ae.icNoteCount < 16 ? f.ae.icNoteCount - 1 : 15];
    EXPECT_EQ(n.word2, 0u);  // the flow type, and no coaching
    EXPECT_EQ(n.word3, 0u);
    EXPECT_EQ(f.ae.IRCore()->irMeta.currentExposure, 10000u);
    EXPECT_EQ(f.ae.litFace, 1);
    // A lit frame's exposure is the next start's.
    f.Frame(true);
    EXPECT_EQ(f.ae.lastLitExposure, 4000u);
    EXPECT_EQ(f.ae.CaptureStartInit(3, 20000), 0);
    EXPECT_TRUE(f.Told(0x20030100u, 4000u | (rate & 0xFFFFu) << 16));
    ASSERT_EQ(f.Stop(), 0);
    // Coached matching: the fixed probe exposure under rule 6, flagged.
    ASSERT_EQ(f.Start(3, 0, 5), 0);
    EXPECT_EQ(f.ae.CaptureStartInit(3, 20000), 0);
    EXPECT_EQ(f.AEMode(), 6u);
    EXPECT_TRUE(f.Told(0x20060100u, 2940u | (rate & 0xFFFFu) << 16));
    CAENorrowIR::sICNote const& c = f.ae.icNotes[f.ae.icNoteCount < 16 ? f.ae.icNoteCount - 1 : 15];
    EXPECT_EQ(c.word2, 3u);
    EXPECT_EQ(c.word3, 1u);
    ASSERT_EQ(f.Stop(), 0);
  });
}

}  // namespace
