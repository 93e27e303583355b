// The power-management processor's requests around a stream: the camera's
// start asks for the stream's bandwidth, its stop gives it back, each
// through the request block the host named, with the clock asked for first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "CamerasTest.h"
#include "board/board_devices.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"

namespace {

using PowerRequests = e2e::DimChartTest;

TEST_F(PowerRequests, AStreamAsksForItsBandwidthAndGivesItBack) {
  Boot();
  fwtest::StreamSession s(*this, fwtest::StreamOptions{});
  ASSERT_TRUE(s.PowerOn()) << s.StepsText();
  // Frequency on interrupt bit 3, bandwidth on bit 5 of the block's
  // interrupt register; the firmware reaches the addresses with bit 34.
  uint64_t const base = board::kPmpBase & ~0x400000000ull;
  uint64_t const freq = base + board::PmpBlock::kFrequency, bw = base + board::PmpBlock::kBandwidth,
                 irq = base + board::PmpBlock::kInterrupt;
  s.Send(CISP_CMD_PMP_CTRL_SET, -1, 48, [&](uint8_t* p) {
    uint32_t bit = 3;
    std::memcpy(p + 8, &freq, 8), std::memcpy(p + 16, &irq, 8), std::memcpy(p + 24, &bit, 4);
    bit = 5;
    std::memcpy(p + 28, &bw, 8), std::memcpy(p + 36, &irq, 8), std::memcpy(p + 44, &bit, 4);
  });
  EXPECT_EQ(s.Steps().back().status, 0u);
  ASSERT_TRUE(s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  s.Stream(200 * board::kMillisecond);
  ASSERT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (auto const& r : board::Pmp().Requests()) {
    got.push_back({r.bits, r.bits == 8 ? r.frequency : r.bandwidth});
    std::printf("PMP request at %.3f ms: bits %#x, frequency %u MHz, bandwidth word %#x\n", r.at / 1e6, r.bits,
                r.frequency, r.bandwidth);
  }
  // One camera: 2408 MB/s for read and write, then none.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), std::make_pair(8u, 411u));
  EXPECT_EQ(got[got.size() - 2], std::make_pair(32u, 2408u | 2408u << 16));
  EXPECT_EQ(got.back(), std::make_pair(32u, 0u));
}

}  // namespace
