// The compliance query as the host command controller makes it: the proxy
// sends command 9 with the channel and the report's address, and the
// depth-histogram filter (a stand-in) has written the report by the time
// the proxy returns.
#include <gtest/gtest.h>

#include <cstring>

#include "DepthHistStandIn.h"
#include "fwtest/board_test.h"

namespace {

using DepthHistCompliance = fwtest::BoardTest;

TEST_F(DepthHistCompliance, ReportWrittenBeforeTheProxyReturns) {
  sCIspTofProjectorCompliance report{};
  int rc = -2;
  u32 calls = 0;
  u64 channel = 0;
  u8 one = 0;
  ASSERT_TRUE(RunInTask(
      [&] {
        DepthHistStandIn dhp("FlowDHP", nullptr, 60);
        dhp.measured.laserIntensity = 37;
        dhp.measured.traceVoltage = 3.25f;
        dhp.measured.dieTemperature = 41.5f;
        dhp.measured.faultStatus[1] = 0x20;
        dhp.measured.laserSupplySetting = 1.8f;
        dhp.Setup();
        dhp.Start();
        std::memset(&report, 0xA5, sizeof report);
        rc = dhp.TofProjectorComplianceGet(3, &report);
        calls = dhp.calls, channel = dhp.channel, one = dhp.one;
        dhp.Stop();
      },
      {}, board::kSecond));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(channel, 3u);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(report.laserIntensity, 37);
  EXPECT_FLOAT_EQ(report.traceVoltage, 3.25f);
  EXPECT_FLOAT_EQ(report.dieTemperature, 41.5f);
  EXPECT_EQ(report.faultStatus[1], 0x20);
  EXPECT_FLOAT_EQ(report.laserSupplySetting, 1.8f);
  EXPECT_EQ(report.headroomVoltage, 0.0f);  // the whole report, not only the fields set
}

}  // namespace
