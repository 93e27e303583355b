// The host's time-of-flight commands on channel 0, as the time-of-flight
// scenarios send them: frames, sequence sets and word commands, each
// answered with its status.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "HostCommandFixture.h"
#include "bases/sCIspTofRecords.h"

class TofHost : public HostCommand {
 protected:
  // A channel-0 command of `length` bytes filled by `fill`; its status.
  uint16_t Send(uint32_t id, uint32_t length, std::function<void(u8*)> const& fill) {
    std::vector<u8> b(length, 0);
    CIspCmdWrite16(b.data(), 4, uint16_t(id));
    if (fill) fill(b.data());
    std::optional<Answer> a = CommandBytes(b, length, 0, 2 * board::kSecond);
    EXPECT_TRUE(a) << std::hex << id;
    if (a) last = *a;
    return a ? a->Status() : 0xFFFF;
  }
  static void Put32(u8* b, u32 at, u32 v) { std::memcpy(b + at, &v, 4); }
  // A frame record at 18 with its bank at 12 and its id behind it at 2068.
  uint16_t FrameSend(u32 id, u8 bank, std::vector<u8> const& config, u32 length = 2072) {
    return Send(CISP_CMD_CH_TOF_FRAME_SET, length, [&](u8* b) {
      b[12] = bank;
      std::memcpy(b + 18, config.data(), std::min<size_t>(config.size(), length - 18));
      if (length >= 2072) Put32(b, 2068, id);
    });
  }
  uint16_t Sequences(std::vector<sCIspTofFrameSequence> const& s, u8 tbc, u32 length = 110) {
    return Send(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, length, [&](u8* b) {
      sCIspTofFrameSequences set = {};
      set.count = u8(s.size());
      set.tbc = tbc;
      for (size_t i = 0; i < s.size() && i < 16; ++i) set.seq[i] = s[i];
      std::memcpy(b + 12, &set, std::min<size_t>(sizeof set, length - 12));
    });
  }
  uint16_t Words(uint32_t id, uint32_t length, std::vector<u32> const& words) {
    return Send(id, length, [&](u8* b) {
      for (size_t i = 0; i < words.size() && 12 + 4 * i + 4 <= length; ++i) Put32(b, u32(12 + 4 * i), words[i]);
    });
  }
  Answer last;
};
