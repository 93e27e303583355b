// "DEBUG" requests from the host into the booted firmware's debug agent.
//
// Input: a sequence of requests, each an op byte, a u16 slot length (at most
// 16 KB), a u32 slot argument and up to the slot length of record bytes (the
// rest of the record is zero). Op bit 0 set: the request's handle (offset 12)
// is taken from the previous answer (offset 12, 16, 20 or 44 by op bits 1-2),
// so that handles of real objects and state machines reach the agent.
//
// Each request lies in host memory with a pattern behind its length. Every
// request must be answered, in order, in its slot, with the length and
// argument it came with; nothing may be written past the length; and at the
// end the agent must still answer a root request.
#include <cstring>
#include <deque>

#include "FuzzBoard.h"

namespace {

struct Sent {
  fuzz::Guarded block;
  uint32_t length, argument;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  return fuzz::Run(data, size, {}, [&](fuzz::Board& board) {
    if (!board.Ready()) fuzz::Fail("no CTRL READY");
    host::HostDriver& h = board.Host();
    std::deque<Sent> outstanding;
    std::vector<uint8_t> last(64, 0);
    size_t seen = 0;
    auto collect = [&] {
      for (; seen < h.debugAnswers.size(); ++seen) {
        const host::Slot& a = h.debugAnswers[seen];
        if (outstanding.empty()) fuzz::Fail("DEBUG answer %#x with no request outstanding", a.address);
        // Strictly in order, every request (they all lie in host memory).
        Sent& s = outstanding.front();
        if (s.block.address != a.address)
          fuzz::Fail("DEBUG answer %#x out of order: %#x is the oldest request", a.address, s.block.address);
        if (a.length != s.length || a.argument != s.argument)
          fuzz::Fail("DEBUG answer %#x: length %u argument %#x, sent %u %#x", a.address, a.length, a.argument, s.length,
                     s.argument);
        s.block.Check("DEBUG request");
        last.assign(s.block.Data(), s.block.Data() + std::max<uint32_t>(s.length, 64));
        last.resize(std::max<size_t>(last.size(), 64));
        h.Memory().Free(s.block.address);
        outstanding.pop_front();
      }
    };
    while (in.More() && board.Left() != 0) {
      uint8_t op = in.U8();
      uint32_t length = in.U16() & 0x3FFF;
      uint32_t argument = in.U32();
      fuzz::Guarded g = fuzz::Guarded::Allocate(h, std::max<uint32_t>(length, 64), 0x44424700u);
      if (g.address == 0) break;
      g.length = length;  // the pattern starts at the slot length
      std::memset(g.Data() + length, 0xA5, g.size - length);
      std::memset(g.Data(), 0, length);
      in.Bytes(g.Data(), length);
      if ((op & 1) && length >= 16) {
        static const uint32_t kFrom[4] = {12, 16, 20, 44};
        std::memcpy(g.Data() + 12, last.data() + kFrom[(op >> 1) & 3], 4);
      }
      if (!h.SendRaw("DEBUG", g.address, length, argument)) {
        h.Memory().Free(g.address);
        board.Run(10 * board::kMillisecond);
        collect();
        continue;
      }
      outstanding.push_back({g, length, argument});
      size_t before = h.debugAnswers.size();
      board.Run(100 * board::kMillisecond, [&] { return h.debugAnswers.size() > before; });
      collect();
    }
    board.Finish(100 * board::kMillisecond, [&] { return h.debugAnswers.size() == seen + outstanding.size(); });
    collect();
    if (!outstanding.empty()) fuzz::Fail("%zu DEBUG requests unanswered", outstanding.size());
    // The agent still serves.
    std::vector<uint8_t> root = h.Debug(4);
    if (root.size() < 8 || root[6] != 0 || root[7] != 0) fuzz::Fail("the debug agent no longer answers a root request");
  });
}
