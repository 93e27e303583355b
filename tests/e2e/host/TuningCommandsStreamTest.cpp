// The host's back-end tuning knobs on a streamed board: the chroma noise
// filter's knob the host reads back is the one the frames used, the host's
// fixed knob while the lux adaptation is manual and the lux table's knob
// while it is automatic, held while the host suspends the table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CamerasTest.h"
#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/dpc/CLuxAdaptiveController.h"
#include "host_metadata.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

class TuningCommandsStream : public e2e::SmallStreamTest {
 protected:
  // One command on the session: its status and the byte at +12 of its answer.
  auto Send(uint32_t id, uint32_t length, std::function<void(uint8_t*)> fill = {}) {
    std::vector<uint8_t> const a =
        session->Send(id, 0, length, fill, [](std::vector<uint8_t> const&) { return std::string(); });
    return std::make_pair(session->Steps().back().status, a.size() > 12 ? int(a[12]) : -1);
  }
  // The chroma knob read back after 100 ms more of frames.
  int Knob() {
    session->Stream(100 * board::kMillisecond);
    auto const a = Send(CISP_CMD_CH_CNR_GET, 13);
    EXPECT_EQ(a.first, 0);
    return a.second;
  }
};

TEST_F(TuningCommandsStream, ChromaKnobReadsBackTheKnobTheFramesUsed) {
  fwtest::StreamSession& s = Session();
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  s.Stream(100 * board::kMillisecond);
  auto table4 = [](uint8_t* p) {
    uint32_t const table = 4;
    std::memcpy(p + 12, &table, 4);
  };

  // Manual (the default): the host's fixed knob.
  EXPECT_EQ(Send(CISP_CMD_CH_CNR_SET, 13, [](uint8_t* p) { p[12] = 70; }).first, 0);
  EXPECT_EQ(Knob(), 70);
  // Table 4 with knob 33 at every light, made automatic: the table's knob.
  EXPECT_EQ(Send(CISP_CMD_CH_BE_LASETTING_SET, 44,
                 [](uint8_t* p) {
                   uint16_t const table = 4, lights[2] = {1, 60000};
                   std::memcpy(p + 12, &table, 2);
                   p[14] = 2;
                   std::memcpy(p + 16, lights, sizeof lights);
                   p[32] = p[33] = 33;
                 })
                .first,
            0);
  EXPECT_EQ(Send(CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, 16, table4).first, 0);
  EXPECT_EQ(Knob(), 33);
  // Manual again, with a new fixed knob.
  EXPECT_EQ(Send(CISP_CMD_CH_KNOB_MANUAL_CONTROL_ENABLE, 16, table4).first, 0);
  EXPECT_EQ(Send(CISP_CMD_CH_CNR_SET, 13, [](uint8_t* p) { p[12] = 5; }).first, 0);
  EXPECT_EQ(Knob(), 5);
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

// Table 4 suspended holds the chroma knob the frames use while the lux level
// the lux controller sees changes (the table's bias adds to the scene's
// level); another table's suspension does not hold it; resumed, the knob
// follows again.
TEST_F(TuningCommandsStream, SuspendedChromaTableHoldsTheKnobWhileTheLuxChanges) {
  fwtest::StreamSession& s = Session();
  // The scene's level as the lux controller takes it: the log2 scale (its
  // default) of the lux the exposure loop measured.
  uint32_t sceneLux = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.metadata != nullptr) host::HostMetadata(f.metadata, f.metadataSize).Read(2, 0x24, &sceneLux);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.FirstFailure();
  // Long enough for the exposure loop to settle on the steady scene.
  s.Stream(500 * board::kMillisecond);
  int const level = CLuxAdaptiveController::EstimateLog2(sceneLux);
  EXPECT_GT(level, 0) << "the frames carry the scene's lux";
  // Table 4: knob 0 at lux level 0 rising to 250 at 2500, the level raised
  // by `lux` (bias type 1).
  auto luxTable = [&](uint16_t lux) {
    return Send(CISP_CMD_CH_BE_LASETTING_SET, 44, [lux](uint8_t* p) {
             uint16_t const t = 4, lights[2] = {0, 2500}, bias[2] = {1, lux};
             std::memcpy(p + 12, &t, 2);
             p[14] = 2;
             std::memcpy(p + 16, lights, sizeof lights);
             p[32] = 0, p[33] = 250;
             std::memcpy(p + 40, bias, sizeof bias);
           })
        .first;
  };
  auto table = [&](uint32_t id, uint16_t t) {
    return Send(id, id == CISP_CMD_CH_BE_LA_SUSPEND || id == CISP_CMD_CH_BE_LA_RESUME ? 14 : 16,
                [t](uint8_t* p) { std::memcpy(p + 12, &t, 2); })
        .first;
  };

  auto knobAt = [level](int bias) { return (level + bias) * 250 / 2500; };
  ASSERT_EQ(luxTable(1000), 0);
  ASSERT_EQ(table(CISP_CMD_CH_KNOB_MANUAL_CONTROL_DISABLE, 4), 0);
  EXPECT_EQ(Knob(), knobAt(1000));
  // Table 0 suspended: table 4 still follows.
  ASSERT_EQ(table(CISP_CMD_CH_BE_LA_SUSPEND, 0), 0);
  ASSERT_EQ(luxTable(2000), 0);
  EXPECT_EQ(Knob(), knobAt(2000));
  // Table 4 suspended: the knob holds through two changes.
  ASSERT_EQ(table(CISP_CMD_CH_BE_LA_SUSPEND, 4), 0);
  ASSERT_EQ(luxTable(500), 0);
  EXPECT_EQ(Knob(), knobAt(2000));
  ASSERT_EQ(luxTable(1500), 0);
  EXPECT_EQ(Knob(), knobAt(2000));
  // Resumed: the knob of the level now.
  ASSERT_EQ(table(CISP_CMD_CH_BE_LA_RESUME, 4), 0);
  EXPECT_EQ(Knob(), knobAt(1500));
  EXPECT_TRUE(s.Stop()) << s.FirstFailure();
}

}  // namespace
