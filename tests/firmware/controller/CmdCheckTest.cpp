// Length checks of host command buffers.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "common/controller/target/CIspChannelExpand.h"
#include "common/controller/target/CIspCmdCheck.h"
#include "controller/target/CDualStreamControllerStrings.h"

namespace {

// A command buffer of `size` bytes (zero filled) with the id in place.
std::vector<uint8_t> Cmd(unsigned id, size_t size = 2048) {
  std::vector<uint8_t> b(size, 0);
  // The id is a 16-bit field that ends at byte 6, so a smaller buffer is left without one instead
  // of being written past its end.
  if (size >= 6) CIspCmdWrite16(b.data(), CISP_CMD_ID_OFFSET, (uint16_t)id);
  return b;
}

// `length` is the size claimed to the check, not the size allocated, so a cut command is a large
// buffer declared shorter.
struct Case {
  const char* what;
  unsigned id;
  uint32_t length;
  unsigned countOffset, countWidth, count;  // countWidth 0 = no count written
  eCIspCmdCheck expect;
  uint32_t needed;  // checked when expect is SHORT
};

TEST(CmdCheck, LengthsAgainstHeaderParametersAndCounts) {
  // Counted commands grow with their count. Zoom entries take 8 bytes from offset 10, so 6 need 10
  // + 6 * 8 = 58 and 2 need 26. A count over the limit gives COUNT even when 2048 bytes are
  // claimed.
  const Case cases[] = {
      {"empty", CISP_CMD_START, 0, 0, 0, 0, CISP_CMD_CHECK_NO_HEADER, 8},
      {"header cut", CISP_CMD_START, 7, 0, 0, 0, CISP_CMD_CHECK_NO_HEADER, 8},
      {"start without its word", CISP_CMD_START, 8, 0, 0, 0, CISP_CMD_CHECK_SHORT, 12},
      {"start", CISP_CMD_START, 12, 0, 0, 0, CISP_CMD_CHECK_OK, 0},
      {"reset is header only", CISP_CMD_RESET, 8, 0, 0, 0, CISP_CMD_CHECK_OK, 0},
      {"config get written to 28", CISP_CMD_CONFIG_GET, 27, 0, 0, 0, CISP_CMD_CHECK_SHORT, 28},
      {"build info 168", CISP_CMD_BUILDINFO, 167, 0, 0, 0, CISP_CMD_CHECK_SHORT, 168},
      {"build info", CISP_CMD_BUILDINFO, 168, 0, 0, 0, CISP_CMD_CHECK_OK, 0},
      {"config get ext writes 32", CISP_CMD_CONFIG_GET_EXT, 31, 0, 0, 0, CISP_CMD_CHECK_SHORT, 32},
      {"companion clock pair", CISP_CMD_HESTLE2_CLOCK_SET, 23, 0, 0, 0, CISP_CMD_CHECK_SHORT, 24},
      {"pmp descriptors", CISP_CMD_PMP_CTRL_SET, 47, 0, 0, 0, CISP_CMD_CHECK_SHORT, 48},
      {"spmi result word", CISP_CMD_SPMI_READ, 27, 0, 0, 0, CISP_CMD_CHECK_SHORT, 28},
      {"endpoint rings", CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, 43, 0, 0, 0, CISP_CMD_CHECK_SHORT, 44},
      {"channel command without word", CISP_CMD_CH_START, 11, 0, 0, 0, CISP_CMD_CHECK_NO_CHANNEL_WORD, 12},
      {"channel command", CISP_CMD_CH_START, 12, 0, 0, 0, CISP_CMD_CHECK_OK, 0},
      {"unknown id is a channel command", 0x01ff, 11, 0, 0, 0, CISP_CMD_CHECK_NO_CHANNEL_WORD, 12},
      {"system id on the channel route", CISP_CMD_REG_FILE_LOAD, 8, 0, 0, 0, CISP_CMD_CHECK_NO_CHANNEL_WORD, 12},
      {"ignored endpoint command", CISP_CMD_IPC_ENDPOINT_SET, 8, 0, 0, 0, CISP_CMD_CHECK_OK, 0},
      {"session of 3 groups", CISP_CMD_MULTICAM_SESSION_CREATE, 64, 36, 2, 3, CISP_CMD_CHECK_OK, 0},
      {"session groups cut", CISP_CMD_MULTICAM_SESSION_CREATE, 63, 36, 2, 3, CISP_CMD_CHECK_SHORT, 64},
      {"session of 4 groups", CISP_CMD_MULTICAM_SESSION_CREATE, 2048, 36, 2, 4, CISP_CMD_CHECK_COUNT, 0},
      {"session of no groups", CISP_CMD_MULTICAM_SESSION_CREATE, 38, 36, 2, 0, CISP_CMD_CHECK_OK, 0},
      {"session count word cut", CISP_CMD_MULTICAM_SESSION_CREATE, 37, 0, 0, 0, CISP_CMD_CHECK_SHORT, 38},
      {"zoom of 6", CISP_CMD_MULTICAM_ZOOM, 58, 8, 2, 6, CISP_CMD_CHECK_OK, 0},
      {"zoom of 7", CISP_CMD_MULTICAM_ZOOM, 2048, 8, 2, 7, CISP_CMD_CHECK_COUNT, 0},
      {"zoom of 0xffff", CISP_CMD_MULTICAM_ZOOM, 2048, 8, 2, 0xffff, CISP_CMD_CHECK_COUNT, 0},
      {"zoom entries cut", CISP_CMD_MULTICAM_ZOOM, 25, 8, 2, 2, CISP_CMD_CHECK_SHORT, 26},
      {"spmi bases", CISP_CMD_SET_ISP_SPMI_BASE, 40, 20, 1, 2, CISP_CMD_CHECK_OK, 0},
      {"spmi bases cut", CISP_CMD_SET_ISP_SPMI_BASE, 39, 20, 1, 2, CISP_CMD_CHECK_SHORT, 40},
      {"255 spmi bases", CISP_CMD_SET_ISP_SPMI_BASE, 24 + 255 * 8, 20, 1, 255, CISP_CMD_CHECK_OK, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Cmd(c.id);
    // A one-byte count can't exceed 255, which is the largest row: 24 + 255 * 8 = 2064 bytes.
    if (c.countWidth == 1)
      b[c.countOffset] = (uint8_t)c.count;
    else if (c.countWidth == 2)
      CIspCmdWrite16(b.data(), c.countOffset, (uint16_t)c.count);
    // Preset to a value no row expects, so a check that fails to write `needed` shows up.
    uint32_t needed = 0xdead;
    // The streamed message is evaluated only on failure. It repeats the check without the out
    // pointer to name the result.
    EXPECT_EQ(c.expect, CIspCmdLengthCheck(b.data(), c.length, &needed))
        << c.what << ": " << CIspCmdCheckString(CIspCmdLengthCheck(b.data(), c.length, nullptr));
    // OK and COUNT rows leave `needed` unchecked; their 0 is only a filler.
    if (c.expect == CISP_CMD_CHECK_SHORT || c.expect == CISP_CMD_CHECK_NO_HEADER ||
        c.expect == CISP_CMD_CHECK_NO_CHANNEL_WORD) {
      EXPECT_EQ(c.needed, needed) << c.what;
    }
  }
  // A null buffer counts as a missing header even when the claimed length would be enough.
  EXPECT_EQ(CISP_CMD_CHECK_NO_HEADER, CIspCmdLengthCheck(nullptr, 64, nullptr));
}

TEST(CmdCheck, EveryGlobalCommandFitsItsOwnMinimum) {
  // A buffer of exactly the minimum passes, one byte less fails; channel
  // commands need their channel word.
  for (const sCIspCmdEntry& e : g_CIspCmdTable) {
    std::vector<uint8_t> b = Cmd((unsigned)e.id);
    if (e.route == CISP_CMD_ROUTE_IGNORED) continue;
    // The zero fill makes each count 0, so a command with a list passes at its bare minimum, as
    // the session command does at 38 bytes.
    EXPECT_EQ(CISP_CMD_CHECK_OK, CIspCmdLengthCheck(b.data(), e.minLength, nullptr)) << e.name;
    // Only "not OK" is asked for, because the failure differs: a header-only command at 7 bytes
    // has no header, a channel command at 11 has no channel word, others are short.
    EXPECT_NE(CISP_CMD_CHECK_OK, CIspCmdLengthCheck(b.data(), e.minLength - 1u, nullptr)) << e.name;
    // 12 is the 8-byte header plus the 4-byte channel word.
    if (e.route == CISP_CMD_ROUTE_CHANNEL)
      EXPECT_EQ(12u, e.minLength) << e.name;
    else
      EXPECT_GE(e.minLength, 8u) << e.name;
  }
}

TEST(CmdCheck, ArbitraryBuffersAreReadWithinTheirLength) {
  // Buffers of exactly their length (so a sanitizer run catches any read
  // past them), random contents, ids drawn from the table and around it.
  uint32_t seed = 12345;
  // The fixed seed makes each run repeat the same buffers. Unsigned arithmetic wraps by
  // definition, and the shift drops the low bits, which vary least in such a generator.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  sCIspChannelExpandState s = {};
  s.channelCount = 4;
  s.syncMode = true;
  s.statsMasterMode = true;
  for (uint32_t c = 0; c < CISP_EXPAND_CHANNEL_MAX; c++) {
    // Channels 0 and 1 form group 0, channels 2 and 3 group 1. Slots past the four channels in use
    // must say they have no group.
    s.syncGroup[c] = (uint8_t)(c < 4 ? c / 2 : CISP_EXPAND_NO_GROUP);
    s.masterChannel[c] = c & ~1u;
    s.hasAWB[c] = s.hasFocus[c] = (c & 1) == 0;
  }
  // These masks must agree with `syncGroup` above: bits 0 and 1, then bits 2 and 3.
  s.syncGroupMask[0] = 0x3;
  s.syncGroupMask[1] = 0xc;
  for (int i = 0; i < 20000; i++) {
    uint32_t length = next() % 80;
    std::vector<uint8_t> b(length);
    for (uint8_t& x : b) x = (uint8_t)next();
    if (length >= 6) {
      // Purely random ids would seldom hit one of the 854 commands among 65536 values, so about
      // half are drawn from the table.
      unsigned id = (next() & 1) ? (unsigned)g_CIspCmdTable[next() % CISP_CMD_COUNT].id : next() & 0xffff;
      CIspCmdWrite16(b.data(), CISP_CMD_ID_OFFSET, (uint16_t)id);
    }
    uint32_t needed = 0;
    eCIspCmdCheck r = CIspCmdLengthCheck(length ? b.data() : nullptr, length, &needed);
    if (r == CISP_CMD_CHECK_SHORT) {
      EXPECT_GT(needed, length);
    }
    // OK alone isn't enough to expand: a header-only command passes with 8 bytes and has no
    // channel word to read.
    if (r == CISP_CMD_CHECK_OK && length >= CISP_CMD_HDR_CH_SIZE) {
      uint64_t ch[CISP_EXPAND_TARGET_MAX];
      uint32_t n = CIspChannelWordExpand(s, b.data(), length, ch, nullptr);
      // Must be an ASSERT, since the loop below reads `ch` up to `n`.
      ASSERT_LE(n, (uint32_t)CISP_EXPAND_TARGET_MAX);
      for (uint32_t k = 0; k < n; k++) EXPECT_LT(ch[k], 4u);
    }
  }
}

}  // namespace
