// Raw ring-slot fields: the host writes whatever it likes into the slots of
// the seven channel rings (word 0 with its address and ownership bits, the
// length, the argument) and rings any doorbells, between ordinary commands.
//
// Input: a sequence of ops, by op byte modulo 4:
//   0  a slot written: u8 channel (modulo 7), u16 slot (modulo its ring's
//      slots), u32 word 0, u32 length, u32 argument; an address whose top
//      byte is 0xFF becomes a host block of 4 KB plus offset (bits 0-11);
//   1  doorbells rung: u8 manager bits (0-3);
//   2  a host command on "IO": u16 length and its bytes;
//   3  the board runs for u8 milliseconds.
#include "FuzzBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  return fuzz::Run(data, size, {}, [&](fuzz::Board& board) {
    if (!board.Ready()) fuzz::Fail("no CTRL READY");
    host::HostDriver& h = board.Host();
    uint32_t block = h.Memory().Allocate(4096, 0x52415700u);
    while (in.More() && board.Left() != 0) {
      switch (in.U8() % 4) {
        case 0: {
          const host::ChannelSpec& c = host::kChannels[in.U8() % host::kChannelCount];
          uint32_t slot = in.U16() % c.slots;
          uint32_t w0 = in.U32(), length = in.U32(), argument = in.U32();
          if ((w0 >> 24) == 0xFF) w0 = (block + (w0 & 0xFFF)) | (w0 & 3);
          uint8_t* s = reinterpret_cast<uint8_t*>(uintptr_t(h.TableStart() + c.ringOffset + 64 * slot));
          host::Store32(s + 4, length);
          host::Store32(s + 8, argument);
          host::Store32(s, w0);
          break;
        }
        case 1: {
          uint8_t bits = in.U8();
          for (uint32_t m = 0; m < 4; ++m)
            if (bits & (1u << m)) h.Ring(m);
          break;
        }
        case 2: board.CommandFrom(in); break;
        default: board.Run(in.U8() * board::kMillisecond); break;
      }
      board.Run(board::kMillisecond);
    }
    board.Run(10 * board::kMillisecond);
  });
}
