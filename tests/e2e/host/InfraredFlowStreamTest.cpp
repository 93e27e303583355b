// The face-authentication flow started and stopped by the host on the
// streaming infrared camera (channel 3): the start reaches the infrared
// exposure filter, which enters the face-AE step of matching and puts its
// core on the face rule; a second start while the flow runs is refused and
// logged, the flow going on; the stop returns it to idle and the core to
// its rule outside a flow. The colour cameras' exposure filter refuses both.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <board/sim.h>

#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "filters/AE/AEFrameMeta.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AlgoControl/AlgoMiscFrameMeta.h"
#include "filters/DCN/DcnFrameMeta.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/CImageCaptureVano.h"
#include "fwtest/stream.h"
#include "lumo/CObject.h"
#include "world.h"

namespace {

class InfraredFlowStream : public e2e::CamerasTest {};

TEST_F(InfraredFlowStream, HostStartsRefusesAndStopsTheFlowOnTheStreamingInfraredCamera) {
  world::Scene card;
  sensors.emplace(cameras, host::Config{}.platformId, 0x9, card);
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = 0x9;
  o.configuration = 2;
  o.perCamera[3].configuration = 0;
  fwtest::StreamSession s(*this, o);
  uint32_t frames3 = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) { frames3 += f.camera == 3 ? 1 : 0; };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  RunUntil([&] { return frames3 >= 5; }, 2 * board::kSecond);
  auto* ir = static_cast<CAENorrowIR*>(CObject::GetByName("FlowAEIR03"));
  ASSERT_NE(ir, nullptr);
  ASSERT_NE(ir->IRCore(), nullptr);
  ir->DbgLevelSet(10);
  auto gazn = [&](uint32_t id, int channel, uint32_t type) {
    s.Send(id, channel, id == uint32_t(CISP_CMD_CH_GAZN_START) ? 28 : 12, [&](uint8_t* p) {
      if (id != uint32_t(CISP_CMD_CH_GAZN_START)) return;
      uint32_t const words[4] = {type, 0, 1, 0};  // type, no rate, session 1, no retry
      std::memcpy(p + 12, words, sizeof words);
    });
    RunFor(5 * board::kMillisecond);
    fwtest::Step const& step = s.Steps().back();
    return step.answered ? int(step.status) : -1;
  };
  EXPECT_EQ(ir->GAZNState(), int(CAENorrowIR::GAZNIdle));
  EXPECT_EQ(gazn(CISP_CMD_CH_GAZN_START, 3, 0), 0);
  EXPECT_EQ(ir->GAZNState(), int(CAENorrowIR::MatchFaceAE));
  EXPECT_EQ(ir->IRCore()->aeMode, 3u);
  EXPECT_EQ(ir->IRCore()->flowType, 0u);
  size_t const from = TerminalText().size();
  EXPECT_EQ(gazn(CISP_CMD_CH_GAZN_START, 3, 1), 0);
  EXPECT_EQ(ir->GAZNState(), int(CAENorrowIR::MatchFaceAE));
  EXPECT_NE(TerminalText().find("Receive GAZNStart for ENROLLMENT during active AUTHENTICATION flow!", from),
            std::string::npos)
      << TerminalText().substr(from);
  // The flow runs on the stream's frames (unlit: it waits for the lit face).
  uint32_t const at = frames3;
  RunUntil([&] { return frames3 >= at + 5; }, 2 * board::kSecond);
  EXPECT_EQ(ir->GAZNState(), int(CAENorrowIR::MatchFaceAE));
  EXPECT_EQ(gazn(CISP_CMD_CH_GAZN_STOP, 3, 0), 0);
  EXPECT_EQ(ir->GAZNState(), int(CAENorrowIR::GAZNIdle));
  EXPECT_EQ(ir->IRCore()->aeMode, 2u);
  EXPECT_EQ(ir->IRCore()->flowType, 0xFFFFFFFFu);
  // The colour camera's filter serves no flow.
  EXPECT_NE(gazn(CISP_CMD_CH_GAZN_START, 0, 0), 0);
  EXPECT_NE(gazn(CISP_CMD_CH_GAZN_STOP, 0, 0), 0);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
}

// The infrared exposure's probe (exposure mode 7, unlit frames): its result
// is a two-frame sequence (kind 256), the first frame the probe frame
// (bracket kind 18), the second the sequence's last. Capture marks both
// frames' records as bracket frames where their readers look: the face
// networks' bracket kind, the statistics' and the processing controller's
// bracket frame, and on the last the bracket's end the exposure filter
// (and, on a focusing camera, auto-focus) waits for. Each frame's record
// (the capture's record in force while the frame ran) is read two frames
// after the frame reached the host, when the exposure updates that belong
// to it have been applied. Figures: the marked frames.
TEST_F(InfraredFlowStream, TheProbesSequenceFramesAreBracketFrames) {
  world::Scene card;
  sensors.emplace(cameras, host::Config{}.platformId, 0x9, card);
  BootToReady();
  fwtest::StreamOptions o;
  o.cameras = 0x9;
  o.configuration = 2;
  o.perCamera[3].configuration = 0;
  fwtest::StreamSession s(*this, o);
  CImageCaptureVano* ic = nullptr;
  // The infrared capture's records as each came into force (the pool's
  // few, each a frame's until the frame is done).
  std::vector<sMetaData*> records;
  uint32_t frames3 = 0;
  std::vector<std::pair<uint32_t, std::string>> marked;  // frame, kind/bracket/end
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.camera != 3) return;
    frames3++;
    // The record of the frame two before, as its readers have it.
    if (f.frame < 2) return;
    uint32_t const n = f.frame - 2;
    sMetaData* m = nullptr;
    for (sMetaData* r : records)
      if (r->frameNumber == n) m = r;
    if (m == nullptr) return;
    sFEStatFrameMeta const* st = FEStatFrameMeta(m);
    sAlgoMiscFrameMeta const* am = AlgoMiscFrameMeta(m);
    bool const end = AEFrameMeta(m)->lastBracketingCapture != 0;
    u8 const kind = FDDcnFrameMeta(m)->bracketMode;
    if (st->bracket == 0 && am->bracketCapture == 0 && !end && kind == kFDDcnBracketNone) return;
    char t[32];
    std::snprintf(t, sizeof t, "%u/%c%s", unsigned(kind), st->bracket != 0 && am->bracketCapture != 0 ? 'b' : '-',
                  end && st->lastBracket != 0 && am->bracketEnd != 0 ? "!" : end ? "?" : "");
    marked.emplace_back(n, t);
  };
  auto watch = [&] {
    sMetaData* m = ic != nullptr ? ic->CurrentRecord() : nullptr;
    if (m != nullptr && std::find(records.begin(), records.end(), m) == records.end()) records.push_back(m);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  auto* ir = static_cast<CAENorrowIR*>(CObject::GetByName("FlowAEIR03"));
  ic = static_cast<CImageCaptureVano*>(CObject::GetByName("FrontIR"));
  ASSERT_TRUE(ir != nullptr && ir->IRCore() != nullptr && ic != nullptr);
  RunUntil([&] {
    watch();
    return frames3 >= 10;
  }, 2 * board::kSecond);
  EXPECT_TRUE(marked.empty()) << "bracket frames before the probe";
  s.Send(CISP_CMD_CH_AE_MODE_SET, 3, 14, [](uint8_t* b) { b[12] = 7, b[13] = 0; });
  ASSERT_EQ(s.Steps().back().status, 0);
  ASSERT_EQ(ir->IRCore()->aeMode, 7u);
  uint32_t const at = frames3;
  RunUntil([&] {
    watch();
    return frames3 >= at + 30;
  }, 5 * board::kSecond);
  std::string all;
  for (auto const& x : marked) all += std::to_string(x.first) + ":" + x.second + " ";
  std::printf("[ figure ] infrared probe: marked frames %s\n", all.c_str());
  ASSERT_EQ(marked.size(), 2u) << "the probe sequence's two frames, and no other: " << all;
  EXPECT_EQ(marked[0].second, "18/b") << all;
  EXPECT_EQ(marked[1].second, "255/b!") << all;
  EXPECT_EQ(marked[1].first, marked[0].first + 1) << all;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.FirstFailure();
}

}  // namespace
