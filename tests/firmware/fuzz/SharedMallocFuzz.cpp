// "SHAREDMALLOC" answers of the host under bad input, from the first
// allocation of the bring-up on: each answer to an allocation is kept,
// refused (0), replaced by any address, moved inside or across the block,
// replaced by another block of the host, or given twice (the second answer
// in the next slot).
//
// Input: a u8 count n and n answer modes (a u8 mode and a u32 value), used in
// turn for the allocations (then plain answers); then host commands on "IO"
// (a u16 length and its bytes), some of which allocate host memory.
// The board need not reach "CTRL READY": a bring-up refused its memory may
// stop; it must not crash or write where it should not.
#include <memory>

#include "FuzzBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  auto modes = fuzz::ReadAnswerModes(in);
  fuzz::BoardOptions options;
  options.prepare = [modes](host::HostDriver& h) {
    h.spoilAllocation = [mode = fuzz::InTurn(modes), &h](uint32_t granted) -> uint32_t {
      fuzz::AnswerMode m = mode();
      h.answerTwice = m.mode % 6 == 5;
      switch (m.mode % 6) {
        case 1: return 0;
        case 2: return m.value;
        case 3: return granted + (int32_t)(m.value & 0x1FFFF) - 0x10000;
        case 4: {
          // Another block the host gave out (or the first page of its memory).
          uint32_t other =
              h.memoryRequests.empty() ? granted : h.memoryRequests[m.value % h.memoryRequests.size()].answer;
          return other;
        }
        default: return granted;
      }
    };
  };
  // Each input starts where the host took the channel table, before the
  // firmware's first allocation.
  options.start = fuzz::BoardOptions::Start::kTable;
  return fuzz::Run(data, size, options, [&](fuzz::Board& board) {
    if (!board.Ready()) return;
    while (in.More() && board.Left() != 0) board.CommandFrom(in);
    board.Run(10 * board::kMillisecond);
  });
}
