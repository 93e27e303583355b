// Remote calls and trace batches: the firmware's records reach the host on
// "IO_T2H" and the host's answer reaches the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "controller/target/eCIspCmdID.h"

namespace {

TEST_F(RemoteCalls, TheRemoteCallCheckReachesTheHostAfterItsAnswer) {
  ASSERT_NE(CObject::GetByName("RPCDaemon"), nullptr);
  std::optional<Answer> a = Command(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, {0x42});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
  board::RunUntil([this] { return !calls.empty(); }, 100 * board::kMillisecond);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], 0x42u);
  // Procedure 1 is answered without a call.
  Command(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, {1});
  board::RunFor(10 * board::kMillisecond);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(RemoteCalls, AnUnansweredCallTimesOutAndServingGoesOn) {
  answerCalls = false;
  std::optional<Answer> a = Command(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, {0x43});
  ASSERT_TRUE(a);
  // The controller waits for the client, which gives the host 500 s.
  board::Time before = board::Now();
  size_t answers = host->ioAnswers.size();
  std::vector<uint8_t> config(28, 0);
  config[4] = CISP_CMD_CONFIG_GET;
  host->SendCommand(config.data(), 28, 28);
  ASSERT_TRUE(board::RunUntil([&] { return host->ioAnswers.size() > answers; }, 600 * board::kSecond));
  EXPECT_GE(board::Now() - before, 499 * board::kSecond);
}

TEST_F(RemoteCalls, ABurstOfSixtyFiveTraceRecordsGoesOutAsSixtyFourAndOne) {
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_TRACE_ENABLE, 12, {1u << 9});
  board::RunFor(50 * board::kMillisecond);  // the trace enable's own record goes out
  records.clear();
  board::Time start = board::Now();
  for (int i = 0; i < 65; ++i) Command(CISP_CMD_CONFIG_GET, 28);
  EXPECT_LT(board::Now() - start, 10 * board::kMillisecond);
  board::RunFor(50 * board::kMillisecond);
  std::vector<uint32_t> batches;
  for (Record const& r : records)
    if (r.id == 0x0e05) batches.push_back(r.word12);
  EXPECT_EQ(batches, (std::vector<uint32_t>{64, 1}));
}

TEST_F(RemoteCalls, SuspendFlushesTheTraceBufferBeforeItsAnswer) {
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_TRACE_ENABLE, 12, {1u << 9});
  board::RunFor(50 * board::kMillisecond);
  records.clear();
  size_t answers = host->ioAnswers.size();
  std::vector<uint8_t> config(28, 0), suspend(8, 0);
  config[4] = CISP_CMD_CONFIG_GET;
  suspend[4] = CISP_CMD_SUSPEND;
  host->SendCommand(config.data(), 28, 28);
  host->SendCommand(suspend.data(), 8, 8);
  // Both are served before the flush period ends: the batch goes out with
  // the suspend, ahead of its answer.
  ASSERT_TRUE(
      board::RunUntil([&] { return host->ioAnswers.size() >= answers + 2; }, 5 * board::kMillisecond));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].id, 0x0e05);
  EXPECT_EQ(records[0].word12, 2u);  // the records of both commands
}

TEST_F(RemoteCalls, TraceRecordsGoOutInBatchesOnceEnabled) {
  Command(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(50 * board::kMillisecond);
  EXPECT_TRUE(seen.empty());  // not enabled: nothing is sent
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_TRACE_ENABLE, 12, {1u << 9});
  for (int i = 0; i < 3; ++i) Command(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(50 * board::kMillisecond);  // one flush period and more
  ASSERT_FALSE(seen.empty());
  host::Slot g = seen.back();
  EXPECT_EQ(RecordId(g), 0x0e05);
  EXPECT_EQ(g.length, 3088u);
  uint32_t count = RecordU32(g, 12);
  ASSERT_GE(count, 3u);
  // Each record: group 8, class 9, the command id.
  uint8_t const* r = reinterpret_cast<uint8_t const*>((uintptr_t)g.address) + 16 + 48 * (count - 1);
  EXPECT_EQ(r[4] | r[5] << 8, 0x0e04);
  EXPECT_EQ(r[12] | r[13] << 8, (8 << 8) | 9);
  uint32_t id;
  std::memcpy(&id, r + 16, 4);
  EXPECT_EQ(id, (uint32_t)CISP_CMD_CONFIG_GET);
}

}  // namespace
