// The face-authentication flow started and stopped by the host on the
// streaming infrared camera (channel 3): the start reaches the infrared
// exposure filter, which enters the face-AE step of matching and puts its
// core on the face rule; a second start while the flow runs is refused and
// logged, the flow going on; the stop returns it to idle and the core to
// its rule outside a flow. The colour cameras' exposure filter refuses both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <board/sim.h>

#include "CamerasTest.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIR.h"
#include "filters/AE/CAENorrow.h"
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

}  // namespace
