/*
 * Works out how many bytes a host command needs and compares that with what arrived. The id in the
 * header selects a table entry whose route picks the rule: ignored ids pass, channel commands need
 * 12 bytes, and global ones need the entry's minimum plus any counted entries. The buffer is only
 * read; the caller gets a result code and, when it is too short, the needed length.
 */
#include "common/controller/target/CIspCmdCheck.h"

#include "common/controller/target/CIspCmd.h"
#include "controller/target/CDualStreamControllerStrings.h"

// Global commands that carry a count of fixed-size entries.
struct sCIspCmdCounted {
  uint32_t id;
  uint16_t countOffset;
  uint8_t countWidth;  // 1 or 2 bytes
  uint16_t entryOffset;
  uint16_t entrySize;
  uint16_t maxEntries;  // 0 = as many as the count field can name
};

static const sCIspCmdCounted s_counted[] = {
    {CISP_CMD_SET_ISP_SPMI_BASE, 20, 1, 24, 8, 0},        // bus bases
    {CISP_CMD_MULTICAM_SESSION_CREATE, 36, 2, 40, 8, 3},  // sync groups
    {CISP_CMD_MULTICAM_ZOOM, 8, 2, 10, 8, 6},             // zoom entries
};

eCIspCmdCheck CIspCmdLengthCheck(const void* buffer, uint32_t length, uint32_t* needed) {
  if (!buffer || length < CISP_CMD_HDR_SIZE) {
    if (needed) *needed = CISP_CMD_HDR_SIZE;
    return CISP_CMD_CHECK_NO_HEADER;
  }
  uint32_t id = CIspCmdRead16(buffer, CISP_CMD_ID_OFFSET);
  const sCIspCmdEntry* e = CIspCmdEntryGet(id);
  // An id without a table entry counts as a channel command, so e is not null once the channel
  // branch is passed.
  eCIspCmdRoute route = e ? e->route : CISP_CMD_ROUTE_CHANNEL;

  if (route == CISP_CMD_ROUTE_IGNORED) return CISP_CMD_CHECK_OK;
  if (route == CISP_CMD_ROUTE_CHANNEL) {
    if (length < CISP_CMD_HDR_CH_SIZE) {
      if (needed) *needed = CISP_CMD_HDR_CH_SIZE;
      return CISP_CMD_CHECK_NO_CHANNEL_WORD;
    }
    return CISP_CMD_CHECK_OK;
  }

  uint32_t need = e->minLength;
  if (length < need) {
    if (needed) *needed = need;
    return CISP_CMD_CHECK_SHORT;
  }
  for (const sCIspCmdCounted& c : s_counted) {
    if (c.id != id) continue;
    // The length has only been checked against minLength here, so that minimum has to cover the
    // count field of the ids in s_counted.
    uint32_t count =
        c.countWidth == 1 ? static_cast<const uint8_t*>(buffer)[c.countOffset] : CIspCmdRead16(buffer, c.countOffset);
    if (c.maxEntries && count > c.maxEntries) return CISP_CMD_CHECK_COUNT;
    if (count == 0) break;
    // Three sync groups need 40 + 3 * 8 = 64 bytes; a fourth is refused above, with *needed left
    // unset.
    need = c.entryOffset + count * c.entrySize;
    if (length < need) {
      if (needed) *needed = need;
      return CISP_CMD_CHECK_SHORT;
    }
  }
  return CISP_CMD_CHECK_OK;
}

const char* CIspCmdCheckString(eCIspCmdCheck check) {
  switch (check) {
    case CISP_CMD_CHECK_OK: return "OK";
    case CISP_CMD_CHECK_NO_HEADER: return "NO HEADER";
    case CISP_CMD_CHECK_NO_CHANNEL_WORD: return "NO CHANNEL WORD";
    case CISP_CMD_CHECK_SHORT: return "TOO SHORT";
    case CISP_CMD_CHECK_COUNT: return "COUNT TOO LARGE";
  }
  return "UNKNOWN";
}
