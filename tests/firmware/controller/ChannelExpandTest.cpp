// Channel word expansion and the id sets it uses.
#include <gtest/gtest.h>

#include <vector>

#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"

namespace {

// Four channels, all with white balance and focus, each its own master, in
// no sync group, no statistics master, not in sync mode.
sCIspChannelExpandState Base() {
  // Zeroing leaves syncMode and statsMasterMode off and the group masks empty. Where 0 already has
  // a meaning, the lines below overwrite it: 0 is a real sync group and a real master channel.
  sCIspChannelExpandState s = {};
  s.channelCount = 4;
  // All ones matches no channel, whereas 0 would name channel 0 as the statistics master.
  s.statsMaster = ~0ull;
  s.platformID = 0xa2;
  // The loop runs to the array bound, not to channelCount, so entries past the four channels, if
  // any, look fully capable and only the count can rule them out.
  for (uint32_t c = 0; c < CISP_EXPAND_CHANNEL_MAX; c++) {
    s.syncGroup[c] = CISP_EXPAND_NO_GROUP;
    s.masterChannel[c] = c;
    s.hasAWB[c] = true;
    s.hasFocus[c] = true;
  }
  return s;
}

// Channels 0 and 1 in sync group 0, channels 2 and 3 in group 1; the back
// cameras' master is 0, the front cameras' 2.
sCIspChannelExpandState Synced() {
  sCIspChannelExpandState s = Base();
  s.syncMode = true;
  // Group number and group mask have to agree: channels 0 and 1 point at mask 0x3 (bits 0 and 1),
  // channels 2 and 3 at mask 0xc (bits 2 and 3).
  s.syncGroup[0] = s.syncGroup[1] = 0;
  s.syncGroup[2] = s.syncGroup[3] = 1;
  s.syncGroupMask[0] = 0x3;
  s.syncGroupMask[1] = 0xc;
  // Only the followers change; channels 0 and 2 are still their own masters from Base().
  s.masterChannel[1] = 0;
  s.masterChannel[3] = 2;
  return s;
}

// The channels keep the order in which the expansion returned them, because the tests check order
// as well as membership.
struct Result {
  std::vector<uint64_t> channels;
  uint32_t notes;
};

// The length is passed apart from the buffer, which is 16 bytes whatever the caller claims, so a
// test can announce a short command.
Result Expand(const sCIspChannelExpandState& s, unsigned id, uint32_t word, uint32_t param0 = 0, uint32_t length = 16) {
  uint8_t b[16] = {};
  CIspCmdWrite16(b, CISP_CMD_ID_OFFSET, (uint16_t)id);
  CIspCmdWrite32(b, CISP_CMD_CHANNEL_OFFSET, word);
  CIspCmdWrite32(b, CISP_CMD_CH_PARAM_OFFSET, param0);
  // 99 is no valid channel: if the returned count exceeds the entries written, a 99 turns up in
  // the result and the comparison fails.
  uint64_t ch[CISP_EXPAND_TARGET_MAX] = {99, 99, 99};
  // The start value is neither 0 nor one of the expected notes, so the call has to store notes
  // even when it has nothing to report.
  uint32_t notes = 0xdead;
  uint32_t n = CIspChannelWordExpand(s, b, length, ch, &notes);
  EXPECT_LE(n, (uint32_t)CISP_EXPAND_TARGET_MAX);
  return {std::vector<uint64_t>(ch, ch + n), notes};
}

const uint32_t MULTI = CISP_CH_WORD_MULTI;
// Mask bit n stands for channel n, so Mask(0x4) names channel 2.
uint32_t Mask(uint32_t m) { return m << CISP_CH_WORD_MASK_SHIFT; }

using V = std::vector<uint64_t>;

TEST(ChannelExpand, OutsideSyncModeOneChannel) {
  sCIspChannelExpandState s = Base();
  // A statistics master is set on purpose: the strobe read on channel 1 below still has to stay on
  // 1, although the same setting moves it to 0 in sync mode.
  s.statsMasterMode = true;
  s.statsMaster = 0;
  EXPECT_EQ(V{2}, Expand(s, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 2).channels);
  // Both the multi flag and the mask for channels 0 and 1 are ignored here; only the channel
  // number 2 in the low bits counts.
  EXPECT_EQ(V{2}, Expand(s, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, MULTI | Mask(0x3) | 2).channels);
  EXPECT_EQ(V{1}, Expand(s, CISP_CMD_CH_AE_STROBE_PARAM_GET, 1).channels);  // no redirect outside sync
  // Not even the support check applies here (it is the dispatcher's).
  s.hasAWB[3] = false;
  EXPECT_EQ(V{3}, Expand(s, CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, 3).channels);
}

TEST(ChannelExpand, SyncModeTable) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can convert to it only as long as they
    // capture nothing.
    void (*tweak)(sCIspChannelExpandState&);
    unsigned id;
    uint32_t word;
    uint32_t param0;
    V expect;
    uint32_t notes;
  };
  auto none = [](sCIspChannelExpandState&) {};
  auto statsMaster0 = [](sCIspChannelExpandState& s) {
    s.statsMasterMode = true;
    s.statsMaster = 0;
  };
  auto statsMaster1 = [](sCIspChannelExpandState& s) {
    s.statsMasterMode = true;
    s.statsMaster = 1;
  };
  auto noAwbOn1 = [](sCIspChannelExpandState& s) { s.hasAWB[1] = false; };
  // Makes channel 1 the master of the back pair. Master-channel commands are still expected on
  // channel 0, which shows that they do not follow masterChannel.
  auto master1 = [](sCIspChannelExpandState& s) {
    s.masterChannel[0] = 1;
    s.masterChannel[1] = 1;
  };
  // Channel 0, the base of the word, loses focus while group member 1 keeps it, so the base is
  // skipped without ending the expansion.
  auto focusOnly1 = [](sCIspChannelExpandState& s) {
    for (auto& f : s.hasFocus) f = false;
    s.hasFocus[1] = true;
  };
  auto noFocus = [](sCIspChannelExpandState& s) {
    for (auto& f : s.hasFocus) f = false;
  };
  // syncGroupMask[0] is still 0x3 but no channel refers to it any more, so the expected {0, 1} has
  // to come from the default mask.
  auto ungrouped = [](sCIspChannelExpandState& s) { s.syncGroup[0] = s.syncGroup[1] = CISP_EXPAND_NO_GROUP; };
  auto ungroupedAlt = [](sCIspChannelExpandState& s) {
    s.syncGroup[0] = s.syncGroup[1] = CISP_EXPAND_NO_GROUP;
    s.platformID = CISP_EXPAND_PLATFORM_ALT;
  };
  // Channels 0 and 1 stay in group 0, but a mask of 0 counts as no group and the default mask
  // applies.
  auto emptyGroup = [](sCIspChannelExpandState& s) { s.syncGroupMask[0] = 0; };
  // With four channels, master 5 does not exist: it is dropped with a note, and the expansion
  // still goes on to channel 2.
  auto master5 = [](sCIspChannelExpandState& s) { s.masterChannel[3] = 5; };
  // Master 3 has to come before its partner 2, so the result is {3, 2} and not in ascending order.
  auto master3 = [](sCIspChannelExpandState& s) { s.masterChannel[2] = 3; };

  // For a multi word the master comes first, then the members of the mask. With MULTI | Mask(0x4)
  // | 1, channel 1 leads to master 0, and mask 0x4 replaces group mask 0x3, giving {0, 2}; channel
  // 1 itself gets nothing. Mask 0xf would give four targets, so channel 3 is cut off and noted,
  // whereas mask bits beyond the channel count vanish without a note.
  const Case cases[] = {
      {"single word stays", none, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 1, 0, {1}, 0},
      {"single word, stats-master-only to 0", statsMaster0, CISP_CMD_CH_AE_STROBE_PARAM_GET, 1, 0, {0}, 0},
      {"single word, front camera keeps its channel", statsMaster0, CISP_CMD_CH_AE_STROBE_PARAM_GET, 2, 0, {2}, 0},
      {"single word, stats master is 1", statsMaster1, CISP_CMD_CH_AE_STROBE_PARAM_GET, 1, 0, {1}, 0},
      {"capture prepare 1 is stats-master-only", statsMaster0, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 1, 1, {0}, 0},
      {"capture prepare 0 is not", statsMaster0, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 1, 0, {1}, 0},
      {"group command to master and group", none, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, MULTI | 1, 0, {0, 1}, 0},
      {"explicit mask replaces the group", none, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, MULTI | Mask(0x4) | 1, 0, {0, 2}, 0},
      {"non-group command to the master only", none, CISP_CMD_CH_AE_START, MULTI | 1, 0, {0}, 0},
      {"channel without AWB left out", noAwbOn1, CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, MULTI | 0, 0, {0}, 0},
      {"master-channel command goes to 0 first", master1, CISP_CMD_NORROW_CH_AF_FOCUS_HINT, MULTI | 1, 0, {0}, 0},
      {"AF window: 0 then its group", master1, CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, MULTI | 1, 0, {0}, 0},
      {"front master 2 and its partner", none, CISP_CMD_CH_AE_UPDATE_SUSPEND, MULTI | 3, 0, {2, 3}, 0},
      {"front master 3 and its partner", master3, CISP_CMD_CH_AE_UPDATE_SUSPEND, MULTI | 2, 0, {3, 2}, 0},
      {"front master, non-group command", none, CISP_CMD_CH_AE_START, MULTI | 3, 0, {2}, 0},
      {"master that does not exist",
       master5,
       CISP_CMD_CH_AE_UPDATE_SUSPEND,
       MULTI | 3,
       0,
       {2},
       CISP_EXPAND_NOTE_DROPPED},
      {"unsupported base, supported member", focusOnly1, CISP_CMD_CH_AF_EARLYOUT_SET, MULTI | 0, 0, {1}, 0},
      {"nobody supports it", noFocus, CISP_CMD_CH_AF_EARLYOUT_SET, MULTI | 0, 0, {}, 0},
      {"no group: default mask", ungrouped, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, MULTI | 0, 0, {0, 1}, 0},
      {"no group on the alternative platform", ungroupedAlt, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, MULTI | 0, 0, {0}, 0},
      {"empty group: default mask", emptyGroup, CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, MULTI | 1, 0, {0, 1}, 0},
      {"four channels clipped to three",
       none,
       CISP_CMD_CH_AE_BIAS_EXPOSURE_SET,
       MULTI | Mask(0xf) | 0,
       0,
       {0, 1, 2},
       CISP_EXPAND_NOTE_CLIPPED},
      {"mask bits of missing channels ignored",
       none,
       CISP_CMD_CH_AE_BIAS_EXPOSURE_SET,
       MULTI | Mask(0x7ff2) | 0,
       0,
       {0, 1},
       0},
      {"single word naming a missing channel", none, CISP_CMD_CH_AE_START, 7, 0, {}, CISP_EXPAND_NOTE_DROPPED},
      {"multi word naming a missing channel",
       none,
       CISP_CMD_CH_AE_START,
       MULTI | 0xffff,
       0,
       {},
       CISP_EXPAND_NOTE_DROPPED},
      {"multi word naming a missing channel, group command",
       none,
       CISP_CMD_CH_AE_UPDATE_SUSPEND,
       MULTI | 0xffff,
       0,
       {},
       CISP_EXPAND_NOTE_DROPPED},
  };
  for (const Case& c : cases) {
    // Each case tweaks a fresh state, so no change carries over into the next one.
    sCIspChannelExpandState s = Synced();
    c.tweak(s);
    Result r = Expand(s, c.id, c.word, c.param0);
    // Comparing whole vectors checks count, members and order together.
    EXPECT_EQ(c.expect, r.channels) << c.what;
    EXPECT_EQ(c.notes, r.notes) << c.what;
  }
}

TEST(ChannelExpand, ShortBufferNamesNoChannel) {
  // The channel word fills bytes 8 to 11 and so needs a length of 12; with 11 its last byte is
  // missing and no channel may be read from it.
  EXPECT_TRUE(Expand(Base(), CISP_CMD_CH_AE_START, 1, 0, 11).channels.empty());
  uint64_t ch[CISP_EXPAND_TARGET_MAX];
  // A null command yields no channels even with a plausible length, and the notes pointer may be
  // null here too.
  EXPECT_EQ(0u, CIspChannelWordExpand(Base(), nullptr, 16, ch, nullptr));
  // Capture prepare without its parameter word is not stats-master-only.
  uint8_t b[12] = {};
  // The 12 bytes end right after the channel word, so the parameter at offset 12 is out of bounds
  // and the check has to go by the length before reading it.
  CIspCmdWrite16(b, CISP_CMD_ID_OFFSET, CISP_CMD_CH_COMMAND_CAPTURE_PREPARE);
  EXPECT_FALSE(CIspCmdIsStatsMasterOnly(CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, b, sizeof b));
}

// The check depends only on the id and two capability flags. Most rows take away just one
// capability, so a refusal can be traced to it; the last two have neither and must still pass, as
// their ids need no filter or actuator.
TEST(ChannelExpand, SupportPerChannel) {
  struct {
    unsigned id;
    bool awb, focus, expect;
  } cases[] = {
      {CISP_CMD_CH_AWB_START, false, true, false},
      {CISP_CMD_CH_AWB_WINDOW_PARAM_GET, false, true, true},           // 0x302 needs no filter
      {CISP_CMD_NORROW_CH_AWB_CALIB_TABLE_SET, false, true, true},     // 0x8304 excepted
      {CISP_CMD_NORROW_CH_AWB_LUXTABLE_PARAM_SET, false, true, true},  // 0x8308 excepted
      {CISP_CMD_NORROW_CH_AWB_CCT_MANUAL, false, true, true},          // 0x8301 outside the range
      {CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_GET, false, true, false},
      {CISP_CMD_NORROW_CH_AWB_STABLE_GET, false, true, false},                                 // 0x8323
      {CISP_CMD_NORROW_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, false, true, true},  // 0x8324
      {CISP_CMD_CH_AF_ONE_SHOT, true, false, true},                                            // 0x407
      {CISP_CMD_CH_AF_START, true, false, false},
      {CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, true, false, false},             // 0x418
      {CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, true, false, true},        // 0x8401
      {CISP_CMD_NORROW_CH_AF_FOCUS_NOW, true, false, true},               // 0x8415
      {CISP_CMD_NORROW_CH_AF_FOCUS_TRACKING_ENABLE, true, false, false},  // 0x8414
      {CISP_CMD_CH_AE_START, false, false, true},
      {0x01ff, false, false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expect, CIspCmdChannelSupported(c.id, c.awb, c.focus)) << std::hex << c.id;
  EXPECT_TRUE(CIspCmdIsSyncGroup(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO));
  EXPECT_TRUE(CIspCmdIsSyncGroup(CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_RESUME));
  // The focus hint is no group command, which is why its multi word in SyncModeTable reaches
  // channel 0 alone.
  EXPECT_FALSE(CIspCmdIsSyncGroup(CISP_CMD_NORROW_CH_AF_FOCUS_HINT));
  // Setting the AF window is a master-channel command but reading it is not, so the two ids must
  // not be treated as a pair.
  EXPECT_TRUE(CIspCmdIsMasterChannel(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET));
  EXPECT_FALSE(CIspCmdIsMasterChannel(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET));
}

}  // namespace
