// Channel command routing by firmware and channel state, and start masks.
#include <gtest/gtest.h>

#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/CDualStreamControllerStrings.h"

namespace {

const uint32_t POWERED = CISP_MAIN_STATE_POWERED, STARTED = CISP_MAIN_STATE_STARTED;
const uint32_t IDLE = CISP_CH_STATE_IDLE, CONFIGURED = CISP_CH_STATE_CONFIGURED, STREAMING = CISP_CH_STATE_STREAMING;

TEST(CmdRoute, ByStateTable) {
  // `event` is compared only when `kind` is EVENT; other rows hold 0 there. `every` is compared in
  // all rows.
  struct Case {
    uint32_t main, ch;
    unsigned id;
    uint32_t param0;
    eCIspChRouteKind kind;
    uint32_t event;
    bool every;
  };
  // Several ids recur because the same command is answered differently by state. INFO_GET is event
  // 5 both when powered and when started, but completes on every target only in the first, and has
  // the wrong status when off. SENSOR_NVM_GET is refused while streaming and accepted when
  // configured; AE_INTEGRATION_TIME_SET is the reverse.
  const Case cases[] = {
      // Powered, not started: the 26 accepted ids, everything else refused.
      {POWERED, IDLE, CISP_CMD_CH_CAMERA_CONFIG_SELECT, 0, CISP_CH_ROUTE_EVENT, 4, true},
      {POWERED, IDLE, CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 0, CISP_CH_ROUTE_EVENT, 4, true},
      {POWERED, IDLE, CISP_CMD_CH_BUFFER_RETURN, 0, CISP_CH_ROUTE_EVENT, 5, true},
      {POWERED, IDLE, CISP_CMD_CH_INFO_GET, 0, CISP_CH_ROUTE_EVENT, 5, true},
      {POWERED, IDLE, CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE, 0, CISP_CH_ROUTE_EVENT, 5, true},
      {POWERED, IDLE, CISP_CMD_CH_START, 0, CISP_CH_ROUTE_INVALID, 0, true},
      {POWERED, IDLE, CISP_CMD_CH_AE_START, 0, CISP_CH_ROUTE_INVALID, 0, true},
      {POWERED, IDLE, CISP_CMD_REG_FILE_LOAD, 0, CISP_CH_ROUTE_INVALID, 0, true},
      {POWERED, IDLE, 0x01ff, 0, CISP_CH_ROUTE_INVALID, 0, true},
      // Started.
      {STARTED, CONFIGURED, CISP_CMD_CH_START, 0, CISP_CH_ROUTE_EVENT, 0, true},
      {STARTED, STREAMING, CISP_CMD_CH_STOP, 0, CISP_CH_ROUTE_EVENT, 1, true},
      {STARTED, CONFIGURED, CISP_CMD_CH_RESET, 0, CISP_CH_ROUTE_EVENT, 3, true},
      {STARTED, STREAMING, CISP_CMD_CH_STANDBY, 1, CISP_CH_ROUTE_EVENT, 2, true},
      {STARTED, CISP_CH_STATE_STANDBY, CISP_CMD_CH_STANDBY, 0, CISP_CH_ROUTE_EVENT, 0, true},
      {STARTED, STREAMING, CISP_CMD_CH_INFO_GET, 0, CISP_CH_ROUTE_EVENT, 5, false},
      {STARTED, STREAMING, CISP_CMD_CH_SENSOR_NVM_GET, 0, CISP_CH_ROUTE_REFUSED, 0, true},
      {STARTED, CONFIGURED, CISP_CMD_CH_SENSOR_NVM_GET, 0, CISP_CH_ROUTE_EVENT, 4, true},
      {STARTED, STREAMING, CISP_CMD_NORROW_CH_LOCAL_HISTOGRAM_ENABLE, 0, CISP_CH_ROUTE_REFUSED, 0, true},
      {STARTED, CONFIGURED, CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 0, CISP_CH_ROUTE_REFUSED, 0, true},
      {STARTED, STREAMING, CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 0, CISP_CH_ROUTE_EVENT, 4, true},
      {STARTED, CONFIGURED, CISP_CMD_CH_FOCUS_POSITION_SET, 0, CISP_CH_ROUTE_REFUSED, 0, true},
      {STARTED, STREAMING, CISP_CMD_CH_AE_START, 0, CISP_CH_ROUTE_EVENT, 4, false},
      {STARTED, IDLE, 0x01ff, 0, CISP_CH_ROUTE_EVENT, 4, false},
      // Off, and the unused state 2.
      {CISP_MAIN_STATE_OFF, IDLE, CISP_CMD_CH_INFO_GET, 0, CISP_CH_ROUTE_WRONG_STATUS, 0, false},
      {2, IDLE, CISP_CMD_CH_START, 0, CISP_CH_ROUTE_WRONG_STATUS, 0, false},
  };
  for (const Case& c : cases) {
    sCIspChRoute r = CIspCmdChannelRouteGet(c.main, c.ch, c.id, c.param0);
    // 0x01ff is in no table entry, so its name lookup returns null and needs a substitute for the
    // messages.
    const char* name = GetString_eCIspCmdID(c.id) ? GetString_eCIspCmdID(c.id) : "unknown";
    EXPECT_EQ(c.kind, r.kind) << name << " main " << c.main << " ch " << c.ch;
    if (c.kind == CISP_CH_ROUTE_EVENT) {
      EXPECT_EQ(c.event, r.event) << name;
    }
    EXPECT_EQ(c.every, r.completionOnEveryTarget) << name;
  }
}

TEST(CmdRoute, PoweredStateAcceptsExactly26Ids) {
  // Pins the numbers at compile time, so renumbering either id stops the build.
  static_assert(CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE == 0x0510);
  static_assert(CISP_CMD_NORROW_CH_LOCAL_HISTOGRAM_ENABLE == 0xc01a);
  unsigned accepted = 0;
  // Each comparison adds 1 when the entry is routed as an event. The total must match the number
  // of entries flagged POWERED_CONFIG or ANY_STATE, which the command table test counts as 26 too;
  // a newly accepted command changes both.
  for (const sCIspCmdEntry& e : g_CIspCmdTable)
    accepted += CIspCmdChannelRouteGet(POWERED, IDLE, (unsigned)e.id, 0).kind == CISP_CH_ROUTE_EVENT;
  EXPECT_EQ(26u, accepted);
}

// Does no work: the dispatch test only needs a non-null function in the slot.
uint32_t Handler(void*, uCIspCmd*, uint32_t, uint32_t*, uint32_t*) { return 0; }

TEST(CmdRoute, BaseLayerDispatch) {
  // Handler slots sit in the global command table and outlive a test, so they are cleared before
  // use and again at the end.
  CIspCmdHandlersClear();
  ASSERT_EQ(0, CIspCmdHandlerSet(CISP_CMD_CH_AWB_START, Handler));
  ASSERT_EQ(0, CIspCmdHandlerSet(CISP_CMD_CH_INFO_GET, Handler));
  // The rows fix the order of the decisions. AWB_START has a handler, yet without AWB it is
  // UNSUPPORTED. AF_START has none, yet without focus it is also UNSUPPORTED, not UNKNOWN.
  // BPC_START has no handler either and is a NOOP; only what is left over becomes UNKNOWN.
  struct {
    unsigned id;
    bool awb, focus;
    eCIspBaseDispatch expect;
  } cases[] = {
      {CISP_CMD_CH_AWB_START, false, true, CISP_BASE_UNSUPPORTED},  // support before handler
      {CISP_CMD_CH_AWB_START, true, false, CISP_BASE_HANDLER},
      {CISP_CMD_CH_AF_START, true, false, CISP_BASE_UNSUPPORTED},
      {CISP_CMD_CH_INFO_GET, false, false, CISP_BASE_HANDLER},
      {CISP_CMD_CH_BPC_START, false, false, CISP_BASE_NOOP},
      {CISP_CMD_NORROW_CH_COLOR_LSC_IDEAL_TABLE_SET, false, false, CISP_BASE_NOOP},
      {CISP_CMD_CH_STANDBY, true, true, CISP_BASE_UNKNOWN},  // no handler installed
      {0x01ff, true, true, CISP_BASE_UNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expect, CIspCmdBaseDispatchGet(c.id, c.awb, c.focus)) << std::hex << c.id;
  CIspCmdHandlersClear();
}

TEST(CmdRoute, StartMasksByPlatform) {
  struct {
    uint32_t platform;
    bool found;
    uint32_t mask;
  } cases[] = {
      {0x2c, true, 0x05},    {0xb7, true, 0x05}, {0x53, true, 0x3d},    {0xa1, true, 0x07},
      {0xa2, true, 0x0f},    {0xc3, true, 0x0f}, {0xc4, true, 0x0d},    {0xaf, true, 0x3f},
      {0x99, false, 0x1234}, {0, false, 0x1234}, {0xb3, false, 0x1234},
  };
  for (const auto& c : cases) {
    // The preset shows that a platform not found leaves the caller's mask untouched: 0x99 returns
    // false and the mask is still 0x1234.
    uint32_t mask = 0x1234;
    EXPECT_EQ(c.found, CIspStartMaskByPlatform(c.platform, &mask)) << std::hex << c.platform;
    EXPECT_EQ(c.mask, mask) << std::hex << c.platform;
  }
  // The start word carries two values: 0x12 splits into mode 2 and channel mask 1.
  EXPECT_EQ(2u, CIspStartWordMode(0x12));
  EXPECT_EQ(1u, CIspStartWordChannelMask(0x12));
  // With every bit set, the channel mask still stops at 12 bits, so higher bits of the word don't
  // leak into it.
  EXPECT_EQ(0xfffu, CIspStartWordChannelMask(0xffffffff));
}

}  // namespace
