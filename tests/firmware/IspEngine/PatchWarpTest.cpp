// The patch-warp operation: its register image and warp-table upload as PIO
// packets, its refusals, and runs on the ISP model against a reference
// computed from the model's definition (platform/isp/README.md, "Vision
// engines", the patch-warp engine).
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EngineServer.h"
#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_PatchWarp.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "fwtest/board_test.h"
#include "isp_model.h"

namespace {

using PatchWarp = fwtest::BoardTest;
using Op = CIspOperationVuno_PatchWarp;
using enginetest::Engine;
using enginetest::SharedBlock;

// A host primitive: W[0..4], then 4 warp-table words a patch from W[16].
struct Primitive {
  std::vector<u32> w;
  // The vector starts zeroed, so words nobody sets, W[5..15] among them, stay 0. The upper half of
  // control holds the patch count and bit 0 keeps the loaded table. W[3] and W[4] are the same in
  // each primitive; the register image test sees them come out as 5 and 6 (from 70).
  Primitive(u32 control, u32 width, u32 height, u32 records = 0) : w(16 + 4 * records) {
    w[0] = control, w[1] = width, w[2] = height, w[3] = 5, w[4] = 70;
  }
  // Points into the vector itself, so it holds only while this Primitive lives and w isn't
  // resized.
  u8 const* Bytes() const { return reinterpret_cast<u8 const*>(w.data()); }
  u32 Size() const { return u32(w.size() * 4); }
  // Positions and steps are in 1/256 pixel, so 256 is one whole pixel. Two signed 16-bit steps
  // share a word, and the low one is masked so that the sign bits of a negative step don't run
  // into the upper half: bx = -128 with by = 222 packs to 0x00DEFF80. n isn't checked and must be
  // below the records given to the constructor.
  void Record(u32 n, int x, int y, int ax, int ay, int bx, int by) {
    w[16 + 4 * n] = u32(x), w[17 + 4 * n] = u32(y);
    w[18 + 4 * n] = (u32(ax) & 0xFFFF) | u32(ay) << 16, w[19 + 4 * n] = (u32(bx) & 0xFFFF) | u32(by) << 16;
  }
};

struct Packet {
  // A byte offset, and the real number of data words, not the header's count minus one.
  u32 offset, count;
  bool increment;
  std::vector<u32> words;
};
// Decodes the operation's PIO list into copies, which stay usable after the operation is gone. The
// walk trusts each header's count to find the next header, so PioUsed() has to include the headers
// and end exactly on a packet.
std::vector<Packet> Packets(CIspOperationVuno const& op) {
  std::vector<Packet> list;
  for (u32 at = 0; at < op.PioUsed();) {
    // A header stores its word count less one: 4,096 data words are written as 4,095.
    PIODMA_PacketHeader_u h{op.PioList()[at]};
    u32 n = h.bits.count + 1;
    list.push_back({u32(h.bits.offset) << 2, n, h.bits.increment != 0,
                    std::vector<u32>(op.PioList() + at + 1, op.PioList() + at + 1 + n)});
    at += n + 1;
  }
  return list;
}

// Runs body in a board task with an Engine that lives only for that call, so results must be
// copied out through captures. A failing ASSERT inside body returns from body alone; the test then
// still runs its checks on whatever was filled in.
template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        Engine e;
        body(e);
      },
      {}, 10 * board::kSecond));
}

TEST_F(PatchWarp, TheRegisterImageAndTheWarpTableUploadInPacketsOfAtMost4096Words) {
  std::vector<Packet> kept, uploaded;
  u32 keptUsed = 0, used = 0, tableWords = 0, source = 0, section = 0, sections = 0;
  Primitive keep(0x00030011u | 0xE000FE0Eu, 16, 8);  // keep the table; bits outside the mask are dropped
  // 1,100 records of four words make 4,400, just enough over 4,096 to need a second data packet.
  Primitive up(1100u << 16, 12, 6, 1100);
  // Each table word holds its own index, so the first and last words read back show where each
  // packet begins and ends.
  for (u32 i = 0; i < 4400; ++i) up.w[16 + i] = 0xA0000000u + i;
  OnBoard(this, [&](Engine&) {
    Op a("Keep", nullptr, keep.Bytes(), keep.Size(), nullptr, 0);
    ASSERT_TRUE(a.Ready());
    // The packets are copied here because the operation ends with the lambda, before the checks
    // run.
    kept = Packets(a), keptUsed = a.PioUsed();
    Op b("Upload", nullptr, up.Bytes(), up.Size(), nullptr, 0);
    ASSERT_TRUE(b.Ready());
    uploaded = Packets(b), used = b.PioUsed(), tableWords = b.TableWords();
    source = b.DataSource(), sections = b.SectionCount(), section = b.SectionAt(0);
  });
  // Keep bit set: one header and nine register words.
  EXPECT_EQ(keptUsed, 10u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].offset, 0x199E4u);
  // The first word joins the patch width to the height of all patches stacked: 8 rows times 3
  // patches is 24, shifted up by 15. The fifth word is the control word with only its permitted
  // bits left.
  EXPECT_EQ(kept[0].words,
            (std::vector<u32>{16 | (8 * 3) << 15, 0, 0, 0, 0x00030011u, 16 | 8 << 8 | 5 << 16 | 6 << 24, 0, 0, 0}));
  // 1,100 patches: the image, the table address, then 4,096 + 304 words,
  // every data packet to the port.
  EXPECT_EQ(source, 33u);
  EXPECT_EQ(sections, 1u);
  EXPECT_EQ(section, 37u);
  EXPECT_EQ(tableWords, 4400u);
  // Ten words of image with its header, 4,400 table words, two words for the address packet and
  // one header for each of the two data packets: 4,414.
  EXPECT_EQ(used, 10u + 4400u + 2u + 2u);
  ASSERT_EQ(uploaded.size(), 4u);
  EXPECT_EQ(uploaded[0].words[0], 12u | (6u * 1100u) << 15);
  EXPECT_EQ(uploaded[0].words[4], 1100u << 16);
  // The table address register lies one word below the data port at 0x19A00, and its packet has to
  // come before the data.
  EXPECT_EQ(uploaded[1].offset, 0x199FCu);
  EXPECT_EQ(uploaded[1].words, std::vector<u32>{0x10000u});
  for (u32 k : {2u, 3u}) {
    EXPECT_EQ(uploaded[k].offset, 0x19A00u);
    // Without increment all words of the packet go to the same port. With it they would spill over
    // the registers that follow.
    EXPECT_FALSE(uploaded[k].increment);
  }
  EXPECT_EQ(uploaded[2].count, 4096u);
  // 4,400 less the 4,096 of the full packet.
  EXPECT_EQ(uploaded[3].count, 304u);
  EXPECT_EQ(uploaded[2].words[0], 0xA0000000u);
  EXPECT_EQ(uploaded[3].words.back(), 0xA0000000u + 4399);
}

TEST_F(PatchWarp, PrimitivesBeyondTheTableOrTheRecordAndTooSmallBlocksAreRefused) {
  struct Case {
    char const* what;
    Primitive p;
    u32 bytes;  // 0: the primitive's own size
  };
  // Each case breaks one rule. The 2,049 patches set the keep bit, so the count alone is at fault
  // and not an absent table. Three patches need 16 + 12 = 28 words where two records give 24, and
  // 40 bytes stop after ten words, short of the 16 that come before the table.
  std::vector<Case> cases = {
      {"2,049 patches", Primitive(2049u << 16 | 1, 8, 8), 0},
      {"width 0", Primitive(1u << 16, 0, 8, 1), 0},
      {"width 64", Primitive(1u << 16, 64, 8, 1), 0},
      {"height 0", Primitive(1u << 16, 8, 0, 1), 0},
      {"table past the primitive", Primitive(3u << 16, 8, 8, 2), 0},
      {"no record", Primitive(1u << 16 | 1, 8, 8), 40},
  };
  std::vector<std::string> refused;
  // Each flag starts at the value its check rejects, so a body that stops early can't pass.
  bool smallBlock = true, fullBlock = false, inBlock = false, regenerated = false;
  u32 regeneratedWords = 0;
  OnBoard(this, [&](Engine&) {
    for (auto& c : cases) {
      Op op(c.what, nullptr, c.p.Bytes(), c.bytes ? c.bytes : c.p.Size(), nullptr, 0);
      // Names are gathered rather than counted, so a failure prints which cases were refused and
      // the one absent from the list is the one let through.
      if (!op.Ready()) refused.push_back(c.what);
    }
    Primitive ok(2u << 16, 8, 8, 2);
    u32 size = Op::GetPIOMemroySize(nullptr, nullptr);
    u8* block = SharedBlock(size);
    // The block is 65 bytes short of the reported size, so the test says nothing about a shortfall
    // of 64 bytes or less.
    Op small("Small", nullptr, ok.Bytes(), ok.Size(), block, size - 65);
    smallBlock = small.Ready();
    Op full("Full", nullptr, ok.Bytes(), ok.Size(), block, size);
    fullBlock = full.Ready();
    // The list has to begin at the very start of the caller's block, and its length in bytes has
    // to stay within the size reported.
    inBlock = reinterpret_cast<u8 const*>(full.PioList()) == block && full.PioUsed() * 4 <= size;
    // Rebuilt in place from a changed primitive: the table now kept.
    ok.w[0] |= 1;
    // The same object is initialised a second time over the same block. With the keep bit now set,
    // the address and data packets drop out and only the ten words of the image remain, so nothing
    // of the longer first list may be counted.
    full.CommonInit(ok.Bytes(), ok.Size(), nullptr, 0, 1);
    regenerated = full.Ready() && reinterpret_cast<u8 const*>(full.PioList()) == block;
    regeneratedWords = full.PioUsed();
  });
  EXPECT_EQ(refused.size(), cases.size()) << ::testing::PrintToString(refused);
  EXPECT_FALSE(smallBlock);
  EXPECT_TRUE(fullBlock);
  EXPECT_TRUE(inBlock);
  EXPECT_TRUE(regenerated);
  EXPECT_EQ(regeneratedWords, 10u);
}

// The engine's definition: bilinear samples in 1/256 pixel, indices clamped.
u8 Sample(std::vector<u8> const& in, int w, int h, long X, long Y) {
  // The shift rounds down and the mask gives a fraction of 0 to 255 for negative positions too: X
  // = -1310 becomes pixel -6 with fraction 226, since -1536 + 226 = -1310.
  long ix = X >> 8, iy = Y >> 8, fx = X & 255, fy = Y & 255;
  auto px = [&](long x, long y) -> long {
    // Each of the four neighbours is clamped by itself. At pixel -6 both columns fall on column 0,
    // and at the right edge ix + 1 falls back on the last column.
    x = std::clamp(x, 0L, long(w - 1)), y = std::clamp(y, 0L, long(h - 1));
    return in[size_t(y) * w + size_t(x)];
  };
  // The four weights add up to 65,536, so the sum needs one shift by 16 at the end. Adding 32,768
  // first rounds to nearest, and 255 in all four neighbours still gives 255.
  long v = px(ix, iy) * (256 - fx) * (256 - fy) + px(ix + 1, iy) * fx * (256 - fy) + px(ix, iy + 1) * (256 - fx) * fy +
           px(ix + 1, iy + 1) * fx * fy;
  return u8((v + 32768) >> 16);
}

struct RunResult {
  std::vector<u8> out;
  u32 calls = 0, inputDma = 0, outputDma = 0;
  // Neither 0 nor the -1 of a refusal, so a run that never took place can be told apart.
  int prepared = -2;
};

// A run of `op` over `picture` (W x H, stride W) with an optional patch
// list, the output read back as rows of `pw` bytes.
// The buffers start `inSkip` and `outSkip` bytes past a 64-byte boundary.
RunResult RunOnEngine(Op& op, std::vector<u8> const& picture, u32 W, u32 H, std::vector<u32> const* list, u32 pw,
                u32 rows, u32 inSkip = 0, u32 outSkip = 0) {
  RunResult r;
  CIspEngineClientVuno client("IspEngPatchClient", nullptr, 2);
  // The 64 extra bytes make room for the skip, which therefore may not exceed 64.
  u8* in = SharedBlock(W * H + 64) + inSkip;
  std::memcpy(in, picture.data(), W * H);
  // Output rows are 64 bytes apart whatever the patch width, so pw must not be larger than 64.
  u32 const stride = 64;
  u8* out = SharedBlock(stride * rows + 64) + outSkip;
  // A fill value that shows which bytes the engine never wrote; the run with a patch list relies
  // on it.
  std::memset(out, 0xEE, stride * rows);
  _sBufferInfo input{}, patchList{}, output{};
  input.address = reinterpret_cast<uintptr_t>(in), input.stride = W, input.width = W, input.height = H;
  output.address = reinterpret_cast<uintptr_t>(out), output.stride = stride, output.width = pw, output.height = rows;
  if (list != nullptr) {
    u8* l = SharedBlock(u32(list->size() * 4));
    std::memcpy(l, list->data(), list->size() * 4);
    patchList.address = reinterpret_cast<uintptr_t>(l);
  }
  // Slot order is input, patch list, output. A null list leaves the positions to the warp table.
  _sBufferInfo* slots[Op::kSlots] = {&input, list ? &patchList : nullptr, &output};
  r.prepared = op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true);
  r.inputDma = input.dmaId, r.outputDma = output.dmaId;
  // A refused run is never started: the DMA numbers are filled in as found, and out stays empty.
  if (r.prepared != 0) return r;
  struct D {
    static int On(void* c, u32, u32, u32, u32) {
      ++*static_cast<u32*>(c);
      return 1;
    }
  };
  // The handler is registered and unmasked before the start, so that the completion can't come
  // ahead of it. It counts into r, which is declared before the client and so outlives it.
  client.InterruptRegister(kIspIrqSourceDone, D::On, &r.calls);
  client.Unmask(kIspIrqSourceDone);
  EXPECT_EQ(client.StartAnOperatoin(&op, 0, 1, nullptr, 0, 0, 0), 0);
  // Waits in short steps and gives up after 200 of them. Nothing fails here; a run that didn't
  // finish shows as calls == 0 in the caller's check.
  for (int i = 0; i < 200 && r.calls == 0; ++i) KS_delay(0, 1);
  // Takes only the pw bytes in use from each 64-byte row, which packs the patches one below the
  // other without gaps.
  for (u32 y = 0; y < rows; ++y) r.out.insert(r.out.end(), out + y * stride, out + y * stride + pw);
  return r;
}

// Values rise at different rates along x and y, and the product term bends the ramp, so swapped or
// shifted coordinates change the result. Pixel (8, 1) is 40 + 11 + 1 = 52.
std::vector<u8> Picture(u32 W, u32 H) {
  std::vector<u8> p(W * H);
  for (u32 y = 0; y < H; ++y)
    for (u32 x = 0; x < W; ++x) p[y * W + x] = u8((x * 5 + y * 11 + ((x * y) >> 3)) & 0xFF);
  return p;
}

TEST_F(PatchWarp, PatchesFromTheWarpTableAreCutBitExact) {
  u32 const W = 128, H = 96, PW = 16, PH = 8;
  std::vector<u8> picture = Picture(W, H);
  struct Rec {
    int x, y, ax, ay, bx, by;
  };
  // Identity at a whole pixel, a fractional shift, a rotation by about 30
  // degrees, and one hanging over the picture's top-left corner (clamped).
  std::vector<Rec> recs = {{10 * 256, 20 * 256, 256, 0, 0, 256},
                           {(40 << 8) + 77, (30 << 8) + 200, 256, 0, 0, 256},
                           {64 * 256, 40 * 256, 222, 128, -128, 222},
                           {-5 * 256 - 30, -3 * 256, 300, -20, 10, 240}};
  Primitive p(u32(recs.size()) << 16, PW, PH, u32(recs.size()));
  // ax and ay are the step for each output column, bx and by for each row. In the rotated patch,
  // pixel (3, 1) reads X = 16384 + 3 * 222 - 128 = 16922 and Y = 10240 + 3 * 128 + 222 = 10846,
  // which is pixel (66, 42) with fractions 26 and 94.
  for (u32 n = 0; n < recs.size(); ++n) p.Record(n, recs[n].x, recs[n].y, recs[n].ax, recs[n].ay, recs[n].bx, recs[n].by);
  // Buffers on their 64-byte boundary, then both off it.
  RunResult r[2];
  OnBoard(this, [&](Engine&) {
    Op op("Warp", nullptr, p.Bytes(), p.Size(), nullptr, 0);
    ASSERT_TRUE(op.Ready());
    r[0] = RunOnEngine(op, picture, W, H, nullptr, PW, PH * u32(recs.size()));
    // The same operation is prepared and run again with buffers 7 and 3 bytes off the boundary;
    // the pixels must not change.
    r[1] = RunOnEngine(op, picture, W, H, nullptr, PW, PH * u32(recs.size()), 7, 3);
  });
  // Filled in the order the engine writes: patch by patch, each row by row.
  std::vector<u8> want;
  for (auto const& c : recs)
    for (u32 y = 0; y < PH; ++y)
      for (u32 x = 0; x < PW; ++x)
        want.push_back(Sample(picture, W, H, c.x + long(x) * c.ax + long(y) * c.bx, c.y + long(x) * c.ay + long(y) * c.by));
  for (u32 k = 0; k < 2; ++k) {
    ASSERT_EQ(r[k].prepared, 0) << k;
    EXPECT_EQ(r[k].calls, 1u) << k;
    EXPECT_EQ(r[k].inputDma, 115u);
    EXPECT_EQ(r[k].outputDma, 116u);
    // This must stop the test on a mismatch, because the loop below indexes out by the size of
    // want.
    ASSERT_EQ(r[k].out.size(), want.size());
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += r[k].out[i] != want[i];
    EXPECT_EQ(differ, 0u) << k;
  }
}

TEST_F(PatchWarp, PatchesFromARunsListAreCopiesAtTheirPositions) {
  u32 const W = 128, H = 96, PW = 8, PH = 4;
  std::vector<u8> picture = Picture(W, H);
  std::vector<u32> list = {3, 7, 9, 5 | 6u << 16, 100 | 80u << 16, 120 | 2u << 16};  // the last hangs over the edge
  // The primitive announces eight patches and the list only three, so the output has 32 rows of
  // which 12 are written.
  Primitive p(8u << 16 | 1, PW, PH);  // the table kept: positions come with the run
  RunResult r;
  OnBoard(this, [&](Engine&) {
    Op op("Listed", nullptr, p.Bytes(), p.Size(), nullptr, 0);
    ASSERT_TRUE(op.Ready());
    r = RunOnEngine(op, picture, W, H, &list, PW, PH * 8);
  });
  ASSERT_EQ(r.prepared, 0);
  EXPECT_EQ(r.calls, 1u);
  std::vector<u8> want(PW * PH * 8, 0xEE);  // the five patches the list does not give are not written
  for (u32 n = 0; n < 3; ++n) {
    // Positions begin at word 3 of the list, x in the lower half and y in the upper: 5 | 6 << 16
    // is (5, 6). They are whole pixels, so Sample has no fraction and returns the pixel itself.
    long x0 = list[3 + n] & 0xFFFF, y0 = list[3 + n] >> 16;
    for (u32 y = 0; y < PH; ++y)
      for (u32 x = 0; x < PW; ++x) want[(n * PH + y) * PW + x] = Sample(picture, W, H, (x0 + x) * 256, (y0 + y) * 256);
  }
  EXPECT_EQ(r.out, want);
}

TEST_F(PatchWarp, BadPatchListsAreRefusedAndARunWithoutOutputLeavesItsDmaOff) {
  Primitive p(4u << 16 | 1, 8, 8);
  struct Case {
    char const* what;
    std::vector<u32> list;  // empty: a list outside the shared window
    u32 room;               // the buffer's bytes (stride x height), 0 unknown
  };
  // Word 0 is the number of positions, which start at word 3. The third list therefore needs 7
  // words or 28 bytes, while its buffer declares 20.
  std::vector<Case> cases = {{"empty", {0, 0, 0}, 0},
                             {"past the table", {2049, 0, 0}, 0},
                             {"past its buffer", {4, 0, 0, 1, 2, 3, 4}, 20},
                             {"outside the window", {}, 0}};
  std::vector<int> got;
  std::vector<bool> inputOff;
  bool outputOff = false, inputOn = false;
  std::string log;
  OnBoard(this, [&](Engine&) {
    CIspEngineClientVuno client("IspEngPatchClient", nullptr, 2);
    Op op("Bad", nullptr, p.Bytes(), p.Size(), nullptr, 0);
    ASSERT_TRUE(op.Ready());
    u8* block = SharedBlock(8192);
    _sBufferInfo input{}, list{}, output{};
    // One block serves all three buffers: 1,024 bytes of input at 0, the list at 2,048 and 2,048
    // bytes of output at 4,096.
    input.address = reinterpret_cast<uintptr_t>(block), input.stride = 64, input.width = 64, input.height = 16;
    output.address = reinterpret_cast<uintptr_t>(block + 4096), output.stride = 64, output.width = 8,
    output.height = 32;
    for (auto const& c : cases) {
      u8* l = block + 2048;
      if (c.list.empty()) {
        list.address = 0x1000;  // firmware RAM's unmapped page
      } else {
        std::memcpy(l, c.list.data(), c.list.size() * 4);
        list.address = reinterpret_cast<uintptr_t>(l);
      }
      // With a height of 1 the product stride x height is exactly c.room.
      list.stride = c.room, list.height = c.room ? 1 : 0;
      _sBufferInfo* slots[Op::kSlots] = {&input, &list, &output};
      got.push_back(op.PrepareDMA(client.DmaManager(0), slots, Op::kSlots, true));
      // A refusal must also leave the input DMA disabled, not just return -1.
      inputOff.push_back(client.DmaManager(0)->GetDma(115)->enable == 0);
    }
    // This run comes after the loop because it leaves DMA 115 enabled, which would blur the checks
    // on the refused runs.
    _sBufferInfo* noOutput[Op::kSlots] = {&input, nullptr, nullptr};
    EXPECT_EQ(op.PrepareDMA(client.DmaManager(0), noOutput, Op::kSlots, true), 0);
    outputOff = client.DmaManager(0)->GetDma(116)->enable == 0;
    inputOn = client.DmaManager(0)->GetDma(115)->enable == 1;
  });
  // Comparing whole vectors also fails when the body stopped early and gathered fewer results.
  EXPECT_EQ(got, std::vector<int>(cases.size(), -1));
  EXPECT_EQ(inputOff, std::vector<bool>(cases.size(), true));
  EXPECT_TRUE(outputOff);
  EXPECT_TRUE(inputOn);
}

// Three warp operations from two clients (A, B, A again), the first held
// on the engine: they complete in their order of arrival on the clock, the
// second loaded into the other bank while the first runs, and each output
// is its own operation's.
TEST_F(PatchWarp, OperationsFromTwoClientsCompleteInArrivalOrderInAlternateBanks) {
  u32 const W = 128, H = 96;
  std::vector<u8> picture = Picture(W, H);
  struct Done {
    // 9 is neither of the two banks, so a completion that never came can't look like bank 0.
    u32 calls = 0, bank = 9;
    board::Time at = 0;
  } done[3];
  struct D {
    // Completions are told apart by their user value (1 to 3).
    static int On(void* c, u32, u32, u32, u32 user) {
      if (user < 1 || user > 3) return 1;
      Done& d = static_cast<Done*>(c)[user - 1];
      // Time and bank are read inside the callback, before later jobs can change what the model
      // reports.
      d.calls++, d.at = board::Now(), d.bank = isp::Model().JobOf(33).bank;
      return 1;
    }
  };
  // Operation k cuts (k + 2) x (k + 2) patches at (5 k, 3 k) and (20, 10 + k).
  std::vector<std::vector<u8>> got(3), want(3);
  u32 queued = 0;
  OnBoard(this, [&](Engine& e) {
    CIspEngineClientVuno a("IspEngVisionClient", nullptr, 2), b("IspEngVisionClient", nullptr, 2);
    CIspEngineClientVuno* clients[3] = {&a, &b, &a};
    u8* in = SharedBlock(W * H);
    std::memcpy(in, picture.data(), W * H);
    // The operations are on the heap because they must live from their start to their completion;
    // they are deleted only after the last wait.
    std::vector<Op*> ops;
    std::vector<u8*> outs;
    for (u32 k = 0; k < 3; ++k) {
      u32 s = k + 2;
      // p is gone at the end of each pass, before anything is started, so an operation has to run
      // from what it built while p was there.
      Primitive p(2u << 16, s, s, 2);
      p.Record(0, 5 * k * 256, 3 * k * 256, 256, 0, 0, 256);
      p.Record(1, 20 * 256, (10 + k) * 256, 256, 0, 0, 256);
      ops.push_back(new Op("Warp", nullptr, p.Bytes(), p.Size(), nullptr, 0));
      ASSERT_TRUE(ops[k]->Ready());
      u8* out = SharedBlock(64 * 2 * s);
      outs.push_back(out);
      _sBufferInfo input{}, output{};
      input.address = reinterpret_cast<uintptr_t>(in), input.stride = W, input.width = W, input.height = H;
      output.address = reinterpret_cast<uintptr_t>(out), output.stride = 64, output.width = s, output.height = 2 * s;
      _sBufferInfo* slots[Op::kSlots] = {&input, nullptr, &output};
      // Each client's own DMA manager: B's is another set of DMAs than A's.
      ASSERT_EQ(ops[k]->PrepareDMA(clients[k]->DmaManager(k == 2 ? 1 : 0), slots, Op::kSlots, true), 0);
      // Both records are unscaled and on whole pixels inside the picture, so the expected bytes
      // are plain copies.
      for (u32 n = 0; n < 2; ++n) {
        u32 x0 = n ? 20 : 5 * k, y0 = n ? 10 + k : 3 * k;
        for (u32 y = 0; y < s; ++y)
          for (u32 x = 0; x < s; ++x) want[k].push_back(picture[(y0 + y) * W + x0 + x]);
      }
    }
    a.InterruptRegister(kIspIrqSourceDone, D::On, done);
    b.InterruptRegister(kIspIrqSourceDone, D::On, done);
    a.Unmask(kIspIrqSourceDone), b.Unmask(kIspIrqSourceDone);
    // Holding the first job keeps it on the engine while the second arrives. Without the stall it
    // could finish first, and the second would never have to wait in the other bank.
    isp::Model().InjectJobStall(33, true);
    ASSERT_EQ(a.StartAnOperatoin(ops[0], 0, 1, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(b.StartAnOperatoin(ops[1], 0, 2, nullptr, 0, 0, 0), 0);
    KS_delay(0, 5);
    // Must be read before the stall is lifted, while the second operation is still waiting.
    queued = e.server->Queued(0);
    isp::Model().InjectJobStall(33, false);
    for (int i = 0; i < 200 && done[0].calls == 0; ++i) KS_delay(0, 1);
    // The index 1 matches the DMA manager this operation was prepared with; client A's manager 0
    // belongs to its first operation.
    ASSERT_EQ(a.StartAnOperatoin(ops[2], 1, 3, nullptr, 0, 0, 0), 0);
    for (int i = 0; i < 200 && (done[1].calls == 0 || done[2].calls == 0); ++i) KS_delay(0, 1);
    for (u32 k = 0; k < 3; ++k) {
      u32 s = k + 2;
      for (u32 y = 0; y < 2 * s; ++y) got[k].insert(got[k].end(), outs[k] + 64 * y, outs[k] + 64 * y + s);
      delete ops[k];
    }
  });
  EXPECT_EQ(queued, 0u);  // the second is loaded into bank 1, waiting for the source
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(done[k].calls, 1u) << k;
    EXPECT_EQ(got[k], want[k]) << k;
  }
  // The banks go 0, 1, 0: the third operation takes the bank the first has freed.
  EXPECT_EQ(done[0].bank, 0u);
  EXPECT_EQ(done[1].bank, 1u);
  EXPECT_EQ(done[2].bank, 0u);
  EXPECT_LT(done[0].at, done[1].at);
  EXPECT_LT(done[1].at, done[2].at);
  std::printf("completions at %.1f, %.1f, %.1f us\n", done[0].at / 1e3, done[1].at / 1e3, done[2].at / 1e3);
}

}  // namespace
