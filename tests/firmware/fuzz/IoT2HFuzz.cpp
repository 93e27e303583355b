// "IO_T2H" answers of the host under bad input: each record the firmware
// sends (notifications, traces, remote calls, host file requests) is
// answered at once, kept and answered later, answered with a spoiled
// address, length or argument, answered twice, or never; the host may also
// answer records it was never sent.
//
// Input: a u8 count n and n answer modes (a u8 mode and a u32 value), used in
// turn for the records (then plain answers); then a first byte (bit 0: the
// channels are started first, on a stand-in flow whose steps succeed) and a
// sequence of ops, by op byte modulo 4:
//   0  a host command on "IO": u16 length and its bytes;
//   1  the host answers the oldest record it kept;
//   2  the host answers with a slot of its own: u32 address, length, argument;
//   3  the board runs for u8 milliseconds.
#include <deque>
#include <memory>

#include "FuzzBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  auto modes = fuzz::ReadAnswerModes(in);
  auto kept = std::make_shared<std::deque<host::Slot>>();
  fuzz::BoardOptions options;
  options.workingFlow = true;
  // The answers are spoiled from the firmware's first record on (the traces
  // of the bring-up among them): each input starts where the host took the
  // channel table.
  options.start = fuzz::BoardOptions::Start::kTable;
  options.prepare = [modes, kept](host::HostDriver& h) {
    h.onIoT2H = [mode = fuzz::InTurn(modes), kept, &h](host::Slot const& s) -> bool {
      fuzz::AnswerMode m = mode();
      switch (m.mode % 7) {
        case 1: kept->push_back(s); return false;  // later
        case 2: h.AnswerIoT2H(m.value, s.length, s.argument); return false;
        case 3: h.AnswerIoT2H(s.address, m.value, s.argument); return false;
        case 4: h.AnswerIoT2H(s.address, s.length, m.value); return false;
        case 5: h.AnswerIoT2H(s.address, s.length, s.argument); return true;  // twice
        case 6: return false;                                                 // never
        default: return true;
      }
    };
  };
  return fuzz::Run(data, size, options, [&](fuzz::Board& board) {
    if (!board.Ready()) fuzz::Fail("no CTRL READY");
    host::HostDriver& h = board.Host();
    if (in.U8() & 1) {
      uint8_t start[12] = {};
      start[8] = 0xf1;
      board.Command(start, sizeof start);
    }
    while (in.More() && board.Left() != 0) {
      switch (in.U8() % 4) {
        case 0: board.CommandFrom(in); break;
        case 1:
          if (!kept->empty()) {
            host::Slot s = kept->front();
            kept->pop_front();
            h.AnswerIoT2H(s.address, s.length, s.argument);
          }
          break;
        case 2: {
          uint32_t a = in.U32(), l = in.U32(), g = in.U32();
          h.AnswerIoT2H(a, l, g);
          break;
        }
        default: board.Run(in.U8() * board::kMillisecond); break;
      }
      board.Run(board::kMillisecond);
    }
    board.Run(10 * board::kMillisecond);
  });
}
