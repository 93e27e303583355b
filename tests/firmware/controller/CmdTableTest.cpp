// The host command table: count, uniqueness, lookups by id and by name,
// groups, routes, answers and the handler slots.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "controller/target/CDualStreamControllerStrings.h"

namespace {

TEST(CmdTable, HoldsEveryCommandOnceWithItsPrefix) {
  // Adding or removing a command means changing this count and the two set sizes at the end of the
  // test.
  ASSERT_EQ(854u, (unsigned)CISP_CMD_COUNT);
  // Sets drop duplicates, so a repeated id or name leaves fewer than 854 elements.
  std::set<uint64_t> ids;
  std::set<std::string> names;
  for (const sCIspCmdEntry& e : g_CIspCmdTable) {
    // Has to end the test on a null name, because the next line builds a std::string from it.
    ASSERT_NE(nullptr, e.name);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(0u, std::string(e.name).rfind("CISP_CMD_", 0)) << e.name;
    // The table's id type is wider than the 16-bit field a command carries, so the range is
    // checked here.
    EXPECT_LE(e.id, 0xFFFFu);
    ids.insert(e.id);
    names.insert(e.name);
    // Every entry is found by its id and by its name, and it is itself.
    EXPECT_EQ(&e, CIspCmdEntryGet((unsigned)e.id));
    // Compared by address, not content: if two entries shared a name, the lookup could return only
    // one of them and the other would fail.
    EXPECT_EQ(&e, CIspCmdEntryByName(e.name));
    // The group stored in the entry has to agree with the one worked out from the id.
    EXPECT_EQ(e.group, CIspCmdGroupGet((unsigned)e.id));
  }
  EXPECT_EQ(854u, ids.size());
  EXPECT_EQ(854u, names.size());
}

TEST(CmdTable, NamesById) {
  // Names are matched letter for letter, so unusual spellings such as DETECITON are part of the
  // key; changing one breaks the lookup by name.
  struct {
    unsigned id;
    const char* name;
  } cases[] = {
      {0x0000, "CISP_CMD_START"},
      {0x0021, "CISP_CMD_SUSPEND"},
      {0x0100, "CISP_CMD_CH_START"},
      {0x0131, "CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE"},  // spelled as the host does
      {0x0163, "CISP_CMD_CH_REPLAY_SIFDMA_ENABLE"},
      {0x025d, "CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET"},
      {0x0681, "CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_MARGIN_SET"},
      {0x0740, "CISP_CMD_CH_OIS_POSITION_SET"},
      {0x07a9, "CISP_CMD_CH_LENS_TEMPERATURE_GET"},
      {0x0c00, "CISP_CMD_CH_DRC_START"},
      {0x0e09, "CISP_CMD_CH_ISP_LINE_INTERRUPT"},
      {0x3406, "CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET"},
      {0x5006, "CISP_CMD_CH_BODY_DETECITON_CONTROL"},
      {0x7000, "CISP_CMD_BACK_CHANNEL_RPC"},
      {0x8000, "CISP_CMD_NORROW_SET_FILE_LOAD"},
      {0x8208, "CISP_CMD_NORROW_CH_AE_FLICKER_FREQ_SET"},
      {0x8324, "CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET"},
      {0xc11a, "CISP_CMD_NORROW_CH_TNR_TURNING_PARAM_SET"},
      {0xc601, "CISP_CMD_NORROW_CH_RAW_PDP_ENABLE"},
  };
  for (const auto& c : cases) {
    // Stops at the first unknown or different name, before the result of the lookup by name is
    // dereferenced.
    ASSERT_STREQ(c.name, GetString_eCIspCmdID(c.id)) << std::hex << c.id;
    EXPECT_EQ(c.id, CIspCmdEntryByName(c.name)->id);
  }
  // The rows above use plain numbers and wouldn't notice a shifted enumerator, so two constants
  // are tied to their values here.
  EXPECT_EQ(0x0e09u, (unsigned)CISP_CMD_CH_ISP_LINE_INTERRUPT);
  EXPECT_EQ(0x3406u, (unsigned)CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET);
}

TEST(CmdTable, UnknownIdsAndNamesFindNothing) {
  // Gaps inside groups, just past a group, above the highest id, past u16.
  for (unsigned id : {0x0022u, 0x00ffu, 0x0164u, 0x01ffu, 0x0629u, 0x067fu, 0x0710u, 0x0c01u, 0x1100u, 0x300cu, 0xc602u,
                      0xc6ffu, 0xffffu, 0x10000u, 0xffffffffu}) {
    // Ids above 16 bits must not be cut down: 0x10000 would become 0, which is CISP_CMD_START.
    EXPECT_EQ(nullptr, GetString_eCIspCmdID(id)) << std::hex << id;
    EXPECT_EQ(nullptr, CIspCmdEntryGet(id));
    EXPECT_EQ(0u, CIspCmdFlagsGet(id));
    EXPECT_EQ(CISP_CMD_ROUTE_CHANNEL, CIspCmdRouteGet(id));  // unknown ids take the channel route
  }
  // The caller chooses the fallback text, and it is used only when the id has no entry. Id 0 is a
  // real command, so it must not be taken for "none".
  EXPECT_STREQ("UNKNOWN ID", CIspCmdNameOr(0x01ff, CISP_CMD_UNKNOWN_ID_STRING));
  EXPECT_STREQ("UNKNOWN_COMMAND", CIspCmdNameOr(0xc602, CISP_CMD_UNKNOWN_COMMAND_STRING));
  EXPECT_STREQ("CISP_CMD_START", CIspCmdNameOr(0, CISP_CMD_UNKNOWN_ID_STRING));
  // Only the full exact name matches: no missing prefix, bare prefix, trailing space, other case
  // or empty string.
  for (const char* name : {"START", "CISP_CMD_", "CISP_CMD_START ", "cisp_cmd_start", ""})
    EXPECT_EQ(nullptr, CIspCmdEntryByName(name)) << name;
  EXPECT_EQ(nullptr, CIspCmdEntryByName(nullptr));
}

TEST(CmdTable, KeptInGroupsWithNotificationsAndSessionsLast) {
  // Ascending inside a group; the notification group follows the last
  // statistics group; the multi-camera session group closes the table.
  const sCIspCmdEntry* t = g_CIspCmdTable;
  EXPECT_EQ(0x0000u, t[0].id);
  EXPECT_EQ(0x3406u, t[CISP_CMD_COUNT - 1].id);
  unsigned last0e = 0, firstC6 = 0, first34 = 0;
  for (unsigned i = 0; i < CISP_CMD_COUNT; i++) {
    // Order is required only between neighbours with the same high byte. The table as a whole
    // isn't sorted by id, since 0xc600 comes before the last 0x0e entry and 0x3406 is at the end,
    // so a binary search over all of it would miss entries. The strict comparison also rules out
    // equal neighbours.
    if (i > 0 && (t[i].id >> 8) == (t[i - 1].id >> 8)) {
      EXPECT_LT(t[i - 1].id, t[i].id) << "out of order at " << i;
    }
    // Overwritten on each match, so it ends as the index of the last 0x0e entry.
    if ((t[i].id >> 8) == 0x0e) last0e = i;
    if (t[i].id == 0xc600) firstC6 = i;
    if (t[i].id == 0x3400) first34 = i;
  }
  EXPECT_LT(firstC6, last0e);
  // The session group takes the last seven places, 0x3400 to 0x3406.
  EXPECT_EQ(CISP_CMD_COUNT - 7, first34);
}

TEST(CmdTable, GroupByHighByte) {
  // The group comes from the number alone, so 0x00ff has one without being a command. High bytes
  // 0x81 to 0x84 share one group and 0xc0 to 0xc6 another; 0x85 and 0xc7 fall just outside.
  // 0x10000 has no group, although its low 16 bits are 0.
  struct {
    unsigned id;
    eCIspCmdGroup group;
  } cases[] = {
      {0x0000, CISP_CMD_GROUP_00},   {0x00ff, CISP_CMD_GROUP_00},    {0x0163, CISP_CMD_GROUP_01},
      {0x0680, CISP_CMD_GROUP_06},   {0x0750, CISP_CMD_GROUP_07},    {0x0e09, CISP_CMD_GROUP_0E},
      {0x300b, CISP_CMD_GROUP_30},   {0x4605, CISP_CMD_GROUP_46},    {0x7003, CISP_CMD_GROUP_70},
      {0x8100, CISP_CMD_GROUP_81},   {0x8324, CISP_CMD_GROUP_81},    {0x84ff, CISP_CMD_GROUP_81},
      {0xc000, CISP_CMD_GROUP_C0},   {0xc6ff, CISP_CMD_GROUP_C0},    {0x1100, CISP_CMD_GROUP_NONE},
      {0x8500, CISP_CMD_GROUP_NONE}, {0xbf00, CISP_CMD_GROUP_NONE},  {0xc700, CISP_CMD_GROUP_NONE},
      {0xff00, CISP_CMD_GROUP_NONE}, {0x10000, CISP_CMD_GROUP_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.group, CIspCmdGroupGet(c.id)) << std::hex << c.id;
}

TEST(CmdTable, RoutesOfTheHostsCommands) {
  std::set<unsigned> global, ignored;
  for (const sCIspCmdEntry& e : g_CIspCmdTable) {
    if (e.route == CISP_CMD_ROUTE_GLOBAL) global.insert((unsigned)e.id);
    if (e.route == CISP_CMD_ROUTE_IGNORED) ignored.insert((unsigned)e.id);
  }
  std::set<unsigned> expect;
  // 34 ids less three gives 31, and the 13 added below make 44 global commands. The three left out
  // are checked as channel commands further down.
  for (unsigned id = 0; id <= 0x21; id++)
    if (id != 0x05 && id != 0x17 && id != 0x18) expect.insert(id);
  for (unsigned id : {0x3200u, 0x3201u, 0x3202u, 0x3203u, 0x3400u, 0x3401u, 0x3402u, 0x3403u, 0x4601u, 0x4602u, 0x4603u,
                      0x4604u, 0x4605u})
    expect.insert(id);
  // Comparing whole sets catches a command that wrongly became global as well as one that is no
  // longer global.
  EXPECT_EQ(expect, global);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::set<unsigned>{0x300a, 0x300b}), ignored);
  // Ids of the system group and the notification group that the host may send
  // still go the channel route.
  for (unsigned id : {0x0005u, 0x0017u, 0x0018u, 0x0e00u, 0x3404u, 0x4600u, 0x7000u, 0x8000u})
    EXPECT_EQ(CISP_CMD_ROUTE_CHANNEL, CIspCmdRouteGet(id)) << std::hex << id;
}

TEST(CmdTable, AnswersOfGlobalCommands) {
  // `answer` is either a marker or a number. It can't be derived from the minimum length: both are
  // 28 for CONFIG_GET, but CONFIG_GET_EXT answers 1056 while the length check asks for 32.
  struct {
    unsigned id;
    unsigned answer;
  } cases[] = {
      {CISP_CMD_START, CISP_CMD_ANSWER_COMPLETION},
      {CISP_CMD_STOP, CISP_CMD_ANSWER_COMPLETION},
      {CISP_CMD_RESET, CISP_CMD_ANSWER_COMPLETION},
      {CISP_CMD_CONFIG_GET, 28},
      {CISP_CMD_PRINT_ENABLE, 12},
      {CISP_CMD_BUILDINFO, 168},
      {CISP_CMD_GET_BES_PARA, 16},
      {CISP_CMD_PLATFORM_INFO, 48},
      {CISP_CMD_CONFIG_GET_EXT, 1056},
      {CISP_CMD_TRACE_ENABLE, 12},
      {CISP_CMD_POWER_DEVICE_ON, 12},
      {CISP_CMD_POWER_DEVICE_OFF, 12},
      {CISP_CMD_POWER_DOWN, CISP_CMD_ANSWER_NONE},
      {CISP_CMD_CH_MC_SNC_ISP_INFO_SET, CISP_CMD_ANSWER_NONE},
      {CISP_CMD_IPC_ENDPOINT_SET, CISP_CMD_ANSWER_NONE},
      {CISP_CMD_CLOCK_SET, CISP_CMD_ANSWER_SLOT},
      {CISP_CMD_SUSPEND, CISP_CMD_ANSWER_SLOT},
      {CISP_CMD_SPMI_READ, CISP_CMD_ANSWER_SLOT},
      {CISP_CMD_CH_START, CISP_CMD_ANSWER_COMPLETION},
  };
  // The entry is dereferenced without a null check, so rows may only use ids that are in the
  // table.
  for (const auto& c : cases) EXPECT_EQ(c.answer, CIspCmdEntryGet(c.id)->answer) << GetString_eCIspCmdID(c.id);
  unsigned noAnswer = 0;
  for (const sCIspCmdEntry& e : g_CIspCmdTable) noAnswer += (e.flags & CISP_CMD_FLAG_NO_ANSWER) != 0;
  EXPECT_EQ(4u, noAnswer);
}

TEST(CmdTable, PropertySetsStayInTheirGroups) {
  unsigned powered = 0, noop = 0, t2h = 0;
  for (const sCIspCmdEntry& e : g_CIspCmdTable) {
    unsigned hb = (unsigned)e.id >> 8;
    // Each property may appear in two groups, the plain one and its counterpart with the top bit
    // set, such as 0x03 and 0x83.
    if (e.flags & CISP_CMD_FLAG_NEEDS_AWB) {
      EXPECT_TRUE(hb == 0x03 || hb == 0x83) << e.name;
    }
    if (e.flags & CISP_CMD_FLAG_NEEDS_FOCUS) {
      EXPECT_TRUE(hb == 0x04 || hb == 0x84) << e.name;
    }
    // An entry with either flag counts once. Only channel commands may carry them, because the
    // state rules belong to channel routing.
    if (e.flags & (CISP_CMD_FLAG_POWERED_CONFIG | CISP_CMD_FLAG_ANY_STATE)) {
      EXPECT_EQ(CISP_CMD_ROUTE_CHANNEL, e.route) << e.name;
      powered++;
    }
    if (e.flags & CISP_CMD_FLAG_VERBOSE_LINE) {
      EXPECT_EQ(CISP_CMD_ROUTE_GLOBAL, e.route) << e.name;
    }
    noop += (e.flags & CISP_CMD_FLAG_NOOP) != 0;
    t2h += (e.flags & CISP_CMD_FLAG_T2H) != 0;
  }
  // The same 26 that the routing test counts by asking for each command's route.
  EXPECT_EQ(26u, powered);  // accepted while powered and not started
  EXPECT_EQ(13u, noop);
  EXPECT_EQ(11u, t2h);  // the notification group and the remote call
  EXPECT_TRUE(CIspCmdFlagsGet(CISP_CMD_CH_BPC_START) & CISP_CMD_FLAG_NOOP);
  EXPECT_TRUE(CIspCmdFlagsGet(CISP_CMD_CH_SENSOR_NVM_GET) & CISP_CMD_FLAG_NOT_STREAMING);
  EXPECT_TRUE(CIspCmdFlagsGet(CISP_CMD_CH_AE_INTEGRATION_TIME_SET) & CISP_CMD_FLAG_STREAMING_ONLY);
  EXPECT_TRUE(CIspCmdFlagsGet(CISP_CMD_CH_CAMERA_CONFIG_SELECT) & CISP_CMD_FLAG_POWERED_CONFIG);
  EXPECT_TRUE(CIspCmdFlagsGet(CISP_CMD_CH_INFO_GET) & CISP_CMD_FLAG_ANY_STATE);
  // Start carries neither flag, in line with the routing test, where it is invalid while powered
  // but not started.
  EXPECT_FALSE(CIspCmdFlagsGet(CISP_CMD_CH_START) & (CISP_CMD_FLAG_POWERED_CONFIG | CISP_CMD_FLAG_ANY_STATE));
}

// The two handlers differ only in their return value; the test compares their addresses and
// doesn't call them.
uint32_t HandlerA(void*, uCIspCmd*, uint32_t, uint32_t*, uint32_t*) { return 0; }
uint32_t HandlerB(void*, uCIspCmd*, uint32_t, uint32_t*, uint32_t*) { return 1; }

TEST(CmdTable, HandlerSlotsAreFilledPerIdAndCleared) {
  // The slots are part of the global table, so a handler left by another test would upset the
  // count below.
  CIspCmdHandlersClear();
  EXPECT_EQ(0, CIspCmdHandlerSet(CISP_CMD_CONFIG_GET, HandlerA));
  EXPECT_EQ(0, CIspCmdHandlerSet(CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET, HandlerB));
  EXPECT_EQ(-1, CIspCmdHandlerSet(0x01ff, HandlerA));
  EXPECT_EQ(-1, CIspCmdHandlerSet(0x10003, HandlerA));  // not a u16 alias of CONFIG_GET
  EXPECT_EQ(&HandlerA, CIspCmdHandlerGet(CISP_CMD_CONFIG_GET));
  EXPECT_EQ(&HandlerB, CIspCmdHandlerGet(CISP_CMD_CH_MULTICAM_MASTER_SLAVE_PARAMS_SET));
  // A known command without a handler and an unknown id both give null, so the getter alone can't
  // tell them apart.
  EXPECT_EQ(nullptr, CIspCmdHandlerGet(CISP_CMD_START));
  EXPECT_EQ(nullptr, CIspCmdHandlerGet(0x01ff));
  unsigned filled = 0;
  for (const sCIspCmdEntry& e : g_CIspCmdTable) filled += e.handler != nullptr;
  // Exactly the two accepted handlers are present, so the refused calls didn't land in some other
  // entry.
  EXPECT_EQ(2u, filled);
  CIspCmdHandlersClear();
  EXPECT_EQ(nullptr, CIspCmdHandlerGet(CISP_CMD_CONFIG_GET));
}

}  // namespace
