// The host buffer exchange of the booted firmware under bad host input. Built
// twice: as the "BUF_H2T" target (lending records and single lends) and, with
// FUZZ_T2H, as the "BUF_T2H" target, where the host's answers to the
// firmware's return and delivery records are spoiled, given twice or never.
//
// Once the controller is powered on, the harness's firmware task attaches a
// host-fed pool of eight one-plane 4 KB buffers at pool index 0 (as a channel
// set-up does), and the host keeps eight buffers of its own to lend.
//
// Input (T2H only first): a u8 count n and n answer modes, each a u8 mode and
// a u32 value, used in turn for the records the firmware sends (then plain
// answers). Then a sequence of ops, by op byte modulo 5:
//   0  lending record: a u8 flags (bit 0: raw slot length and argument as two
//      u32 follow), then up to 448 record bytes; a plane address whose top
//      byte is 0xFF becomes host buffer (bits 0-2) plus offset (bits 8-19);
//   1  single lend: u8 pool index, u32 tag, u32 address (mapped as above);
//   2  the firmware takes up to u8 (bits 0-3) buffers from its pool and
//      either releases them (return records) or, bit 4, hands them to the
//      host as one delivery with up to 52 private bytes, then releases them;
//   3  a host command on "IO": u16 length and its bytes;
//   4  the board runs for u8 milliseconds.
// Every "BUF_H2T" message must be answered once (unless a command powered the
// firmware down), and no record written past its 448 bytes.
#include <cstring>
#include <memory>

#include "FuzzBoard.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

uint32_t gHostBuffers[8];

uint32_t Map(uint32_t a) {
  if ((a >> 24) != 0xFF) return a;
  return gHostBuffers[a & 7] + ((a >> 8) & 0xFFF);
}

CBufferPoolDynamic* gPool;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::BoardOptions options;
  options.firmwareTask = true;
#ifdef FUZZ_T2H
  // The answers are spoiled from the firmware's first record on: each input
  // starts where the host took the channel table.
  options.start = fuzz::BoardOptions::Start::kTable;
  auto mode = fuzz::InTurn(fuzz::ReadAnswerModes(in));
  auto current = std::make_shared<fuzz::AnswerMode>();
  options.prepare = [mode, current](host::HostDriver& h) {
    h.t2hAnswerTimes = [mode, current](uint32_t) -> unsigned {
      *current = mode();
      switch (current->mode % 6) {
        case 4: return 2;  // answered twice
        case 5: return 0;  // never answered
        default: return 1;
      }
    };
    h.spoilT2HAnswer = [current](uint32_t record) -> uint32_t {
      switch (current->mode % 6) {
        case 1: return current->value;                         // any address
        case 2: return record + 448 * (int8_t)current->value;  // another record of the block
        case 3: return record + (current->value & 0x3FF);      // inside or straddling it
        default: return record;
      }
    };
  };
#endif
  return fuzz::Run(data, size, options, [&](fuzz::Board& board) {
    if (!board.Ready()) fuzz::Fail("no CTRL READY");
    host::HostDriver& h = board.Host();
    for (uint32_t& b : gHostBuffers) b = h.Memory().Allocate(4096, 0x46524D00u);
    gPool = nullptr;
    bool attached = board.InTask([] {
      CEnvironment* env = CEnvironment::instance;
      unsigned long sizes[1] = {4096}, align[1] = {64}, stride[1] = {0};
      gPool = new CBufferPoolDynamic("HostPool00", env, fuzz::HostPools(), false, 0, 8, 1, sizes, align, stride, true);
      fuzz::HostPools()->Attach(0, gPool);
      fuzz::HostPools()->Recycle(0, CBufferPoolDynamicManager::kRecycleOff);
    });
    if (!attached) fuzz::Fail("no host pool");

    // Lending records come from an arena of the host's own, one page each, so
    // that the host model, which frees a record once it is answered, does not
    // hand its page to someone else before its pattern is checked (the arena's
    // first page, the block the host would free, holds none).
    constexpr uint32_t kArenaPages = 64;
    uint32_t arena = h.Memory().Allocate((kArenaPages + 1) * 4096, 0x42554600u);
    if (arena == 0) fuzz::Fail("no host memory");
    std::vector<fuzz::Guarded> records(kArenaPages);
    uint32_t nextRecord = 0;
    uint64_t sent = 0;
    while (in.More() && board.Left() != 0) {
      switch (in.U8() % 5) {
        case 0: {
          uint8_t flags = in.U8();
          uint32_t length = 0, argument = host::kH2TRecordFlag;
          if (flags & 1) {
            length = in.U32();
            argument = in.U32();
          }
          fuzz::Guarded& g = records[nextRecord];
          if (g.address != 0) g.Check("lending record");
          g = fuzz::Guarded::At(arena + 4096 * (nextRecord + 1), host::kRecordSize, 4096);
          nextRecord = (nextRecord + 1) % kArenaPages;
          std::memset(g.Data(), 0, host::kRecordSize);
          in.Bytes(g.Data(), host::kRecordSize);
          for (uint32_t d = 0; d < 9; ++d)
            for (uint32_t p = 0; p < 4; ++p) {
              uint8_t* w = g.Data() + 8 + 48 * d + 4 * p;
              host::Store32(w, Map(host::Load32(w)));
            }
          if (h.SendRaw("BUF_H2T", g.address, length, argument)) ++sent;
          break;
        }
        case 1: {
          uint32_t pool = in.U8();
          uint32_t tag = in.U32();
          uint32_t address = Map(in.U32());
          if (h.LendBuffer(pool, tag, address)) ++sent;
          break;
        }
        case 2: {
          uint8_t what = in.U8();
          uint8_t priv[52] = {};
          size_t privLength = (what & 0x10) ? in.Bytes(priv, in.U8() % 53) : 0;
          unsigned long pin = in.U8();
          board.InTask([what, pin, privLength, copy = std::vector<uint8_t>(priv, priv + 52)] {
            CBuffer* got[15] = {};
            unsigned long n = 0;
            for (unsigned i = 0; i < (what & 0x0Fu) && gPool != nullptr; ++i)
              if (CBuffer* b = gPool->Get(0)) got[n++] = b;
            if ((what & 0x10) && n > 0) fuzz::HostPools()->GiveAccessToHost(pin, n, got, privLength, (void*)copy.data());
            for (unsigned long i = 0; i < n; ++i) got[i]->Release();
          });
          break;
        }
        case 3: board.CommandFrom(in); break;
        default: board.Run(in.U8() * board::kMillisecond); break;
      }
      board.Run(2 * board::kMillisecond, [&] { return h.h2tAnswers.size() == sent; });
    }
    board.Finish(20 * board::kMillisecond, [&] { return h.h2tAnswers.size() == sent; });
    // A firmware powered down serves no channel any more.
    if (!board.PoweredDown() && h.h2tAnswers.size() != sent)
      fuzz::Fail("%zu answers to %llu \"BUF_H2T\" messages", h.h2tAnswers.size(), (unsigned long long)sent);
    for (const auto& g : records)
      if (g.address != 0) g.Check("lending record");
  });
}
