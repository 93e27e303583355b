/*
 * Carries a raw frame through a statistics block, from arrival to interrupts. The FrameEnd
 * overloads end in FrameEnds, which copies registers and tables, starts the computation and
 * schedules a completion on the board's clock; that event waits for the result and hands it to
 * Complete, which publishes it. SensorFrameEnd feeds the same path with frames it renders, or with
 * those SensorFrameStart began early. Resets cancel scheduled completions by changing generation
 * counters that each event compares with the values it captured.
 */
#include "isp_fe_stats.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "background.h"
#include "isp_back_end.h"
#include "isp_model.h"

namespace isp {

namespace {

constexpr unsigned kHistTable[2] = {22, 47}, kHist1Table[2] = {23, 48}, kColorHistTable[2] = {19, 44};
constexpr unsigned kOutDma[2] = {41, 49};

}  // namespace

constexpr uint32_t FEStatsBlocks::kBlockBase[2];
constexpr uint32_t FEStatsBlocks::kWindowSource[2];
constexpr uint32_t FEStatsBlocks::kAFSource[2];
constexpr uint32_t FEStatsBlocks::kDmaSources[2][5];
constexpr uint32_t FEStatsBlocks::kPipeSource[2];
constexpr unsigned FEStatsBlocks::kSlinTable[2];
constexpr unsigned FEStatsBlocks::kGammaTable[2];

bool FEStatsBlocks::FrameEnd(unsigned block, unsigned bank, RawFrame const& frame) {
  // A frame without pixels or with too short a stride goes on uncopied, and is then counted as
  // refused.
  if (frame.pixels == nullptr || frame.stride < 2 * frame.width) return FrameEnd(block, bank, frame, nullptr);
  auto const* src = reinterpret_cast<uint8_t const*>(frame.pixels);
  auto copy = std::make_shared<std::vector<uint8_t>>(src, src + size_t(frame.stride) * frame.height);
  RawFrame own = frame;
  own.pixels = reinterpret_cast<uint16_t const*>(copy->data());
  return FrameEnd(block, bank, own, std::move(copy));
}

bool FEStatsBlocks::FrameEnd(unsigned block, unsigned bank, RawFrame const& frame, std::shared_ptr<void const> keep) {
  return FrameEnd(block, bank, frame, std::move(keep), {});
}

bool FEStatsBlocks::FrameEnd(unsigned block, unsigned bank, RawFrame const& frame, std::shared_ptr<void const> keep,
                             std::vector<DmaWork::Range> const& reads) {
  // Checked here because FrameEnds looks at bits 0 and 1 alone and would pass over another block
  // without counting it.
  if (block > 1) {
    ++refused_;
    return false;
  }
  return FrameEnds(1u << block, bank, frame, std::move(keep), reads) != 0;
}

unsigned FEStatsBlocks::FrameEnds(unsigned blocks, unsigned bank, RawFrame const& frame,
                                  std::shared_ptr<void const> keep, std::vector<DmaWork::Range> const& reads) {
  bool const valid = bank <= 1 && frame.pixels != nullptr && frame.bitDepth >= 8 && frame.bitDepth <= 16 &&
                     frame.width != 0 && frame.height != 0 && frame.stride >= 2 * frame.width;
  // Each block latches its registers at the frame's end and works from its
  // own copy of the frame: the computation begins now on a background
  // thread where there is one, and the completion takes its result.
  struct Pending {
    std::vector<uint32_t> regs;
    FEStatsTables tables;
    std::shared_ptr<void const> pixels;
    RawFrame frame;
    FEStatsResult result;
    bool computed = false;
    std::shared_ptr<DmaWork> work;
  };
  std::shared_ptr<Pending> pending[2];
  unsigned fed = 0;
  for (unsigned block = 0; block < 2; ++block) {
    if (!((blocks >> block) & 1)) continue;
    if (!valid) {
      ++refused_;
      continue;
    }
    // Set before the stall check, so a stalled block reports the frame as taken although no work
    // or completion follows.
    fed |= 1u << block;
    if (stalled_[block]) continue;
    auto p = std::make_shared<Pending>();
    uint32_t const* bankWords = Model().BankWords(bank);
    p->regs.assign(bankWords, bankWords + kBankBytes / 4);
    p->tables.slin = Model().TableData(bank, kSlinTable[block]);
    p->tables.gamma = Model().TableData(bank, kGammaTable[block]);
    uint32_t gridAt;
    uint64_t gridBytes;
    if (ShadingGrid(p->regs.data() + kBlockBase[block] / 4, &gridAt, &gridBytes)) {
      uint8_t const* grid = Model().Memory(gridAt, gridBytes, false);
      // With no readable memory the grid stays empty; ShadingOn then finds its size different from
      // the one the registers give and leaves the stage off.
      if (grid != nullptr)
        p->tables.shading.assign(grid, grid + gridBytes);
      else
        Model().DmaReadRefused(kShadingDma[block]);
    }
    p->pixels = keep;
    p->frame = frame;
    pending[block] = std::move(p);
  }
  // (The work holds its inputs until it has run, whatever becomes of the event.)
  if (pending[0] && pending[1]) {
    // One job serves both blocks. It reads the frame from a alone, since both entries hold the
    // same one, and sets both flags from a single return value.
    Pending *a = pending[0].get(), *b = pending[1].get();
    std::shared_ptr<DmaWork> work = DmaWork::Start(reads, [a, b, keepA = pending[0], keepB = pending[1]] {
      uint32_t const* const banks[2] = {a->regs.data(), b->regs.data()};
      FEStatsResult* const out[2] = {&a->result, &b->result};
      FEStatsTables const* const tables[2] = {&a->tables, &b->tables};
      a->computed = b->computed = ComputeBoth(banks, a->frame, out, tables);
    });
    a->work = b->work = std::move(work);
  } else {
    for (unsigned block = 0; block < 2; ++block)
      if (Pending* q = pending[block].get())
        q->work = DmaWork::Start(reads, [q, block, keep = pending[block]] {
          q->computed = Compute(q->regs.data(), kBlockBase[block], q->frame, &q->result, &q->tables);
        });
  }
  uint64_t gen = generation_;
  for (unsigned block = 0; block < 2; ++block) {
    std::shared_ptr<Pending> p = pending[block];
    if (!p) continue;
    // The completion time follows the size register, limited to the frame: 0x02D00500 is 1280 x
    // 720, or 921,600 pixels, which adds 460,800 to the fixed 20 microseconds.
    uint32_t w = std::min<uint32_t>(p->regs[kBlockBase[block] / 4] & 0x1FFF, frame.width);
    uint32_t h = std::min<uint32_t>((p->regs[kBlockBase[block] / 4] >> 16) & 0x1FFF, frame.height);
    uint64_t const blockGen = blockGeneration_[block];
    board::ScheduleAt(board::Now() + Duration(uint64_t(w) * h), [this, block, bank, gen, blockGen, p] {
      // The wait must precede any look at the result, which another thread may still be writing.
      // It also runs when the frame turns out to be dropped.
      p->work->Wait();
      // Reset changes the first counter and drops both blocks' frames; BlockReset changes the
      // second and drops one block's.
      if (gen != generation_ || blockGen != blockGeneration_[block]) return;
      if (p->computed) Complete(block, bank, p->result);
    });
  }
  return fed;
}

// The renders begun at one frame start, with the key, route and sizes they were made for, so that
// the frame end can tell which still apply. A block with a null work had nothing started.
struct FEStatsBlocks::Ahead {
  struct Block {
    uint32_t size = 0;  // register 0x000 at the frame start
    std::shared_ptr<std::vector<uint16_t>> pixels;
    std::shared_ptr<world::Pending> work;
  };
  FrameKey key;
  uint32_t route = 0;
  Block blocks[2];
};

std::shared_ptr<FEStatsBlocks::Ahead> FEStatsBlocks::SensorFrameStart(chips::SensorFrame const& f, uint32_t route) {
  // A light of its own may change mid-frame, and a moving device's track is
  // known only at the frame's end.
  if (world::Workers() <= 1 || f.extraLux || f.moving) return nullptr;
  auto ahead = std::make_shared<Ahead>();
  ahead->key = FrameKey(f);
  ahead->route = route;
  unsigned bank = (route >> 1) & 1;
  for (unsigned block = 0; block < 2; ++block) {
    if (!((route >> (16 + block)) & 1)) continue;
    uint32_t size = Model().BankWords(bank)[kBlockBase[block] / 4];
    uint32_t w = size & 0x1FFF, h = (size >> 16) & 0x1FFF;
    if (w == 0 || h == 0) continue;
    Ahead::Block& b = ahead->blocks[block];
    b.size = size;
    b.pixels = std::make_shared<std::vector<uint16_t>>(size_t(w) * h);
    world::RawRequest rq = chips::FrameRequest(f, w, h);
    // The task owns a copy of the frame and a share of the buffer, so it can outlast both the
    // caller's frame and the Ahead.
    auto frame = std::make_shared<chips::SensorFrame>(f);
    std::shared_ptr<std::vector<uint16_t>> px = b.pixels;
    b.work = StartInBackground(
        [frame, rq, px, w] { world::RenderRaw(frame->scene, frame->light, rq, px->data(), w * 2); }, true);
  }
  return ahead;
}

unsigned FEStatsBlocks::SensorFrameEnd(chips::SensorFrame const& f, uint32_t route) {
  return SensorFrameEnd(f, route, nullptr);
}

unsigned FEStatsBlocks::SensorFrameEnd(chips::SensorFrame const& f, uint32_t route, Ahead* ahead) {
  unsigned bank = (route >> 1) & 1, fed = 0;
  for (unsigned block = 0; block < 2; ++block) {
    if (!((route >> (16 + block)) & 1)) continue;
    uint32_t size = Model().BankWords(bank)[kBlockBase[block] / 4];
    uint32_t w = size & 0x1FFF, h = (size >> 16) & 0x1FFF;
    if (w == 0 || h == 0) continue;
    // The frame rendered ahead when nothing it depends on moved since.
    std::shared_ptr<std::vector<uint16_t>> px;
    // The route test compares bit 1 alone, the bank: a start route of 0x30002 still serves block 0
    // under 0x10002. A size register rewritten during the frame forces a new render, as the buffer
    // has the old dimensions.
    if (ahead != nullptr && ahead->key == FrameKey(f) && ((ahead->route ^ route) & 2) == 0 &&
        ahead->blocks[block].size == size && ahead->blocks[block].work) {
      ahead->blocks[block].work->Wait();
      // The pixels are moved out, so an Ahead serves one frame end only.
      px = std::move(ahead->blocks[block].pixels);
      ++ahead_;
    } else {
      px = std::make_shared<std::vector<uint16_t>>(size_t(w) * h);
      world::RawRequest const rq = chips::FrameRequest(f, w, h);
      world::RenderRaw(f.scene, f.light, rq, px->data(), w * 2);
    }
    // Takes the raw pointer before px is moved away in the next statement; FrameEnd then keeps the
    // buffer alive without copying it.
    RawFrame const frame{px->data(), w, h, w * 2, f.bitDepth};
    if (FrameEnd(block, bank, frame, std::move(px))) ++fed;
  }
  return fed;
}

// Publishes registers, tables and memory before raising interrupts, so that code answering one
// finds the results in place. The DMA enables, addresses and sizes come from the bank as it stands
// now, not from the copy the computation used.
void FEStatsBlocks::Complete(unsigned block, unsigned bank, FEStatsResult const& r) {
  Isp& isp = Model();
  uint32_t base = kBlockBase[block];
  uint32_t* regs = isp.BankWords(bank);
  for (auto const& [off, v] : r.words) regs[(base + off) / 4] = v;
  isp.TableStore(bank, kHistTable[block]) = r.hist;
  isp.TableStore(bank, kHist1Table[block]) = r.hist1;
  isp.TableStore(bank, kColorHistTable[block]) = r.colorHist;
  // The statistics DMAs: misc (0x28E8 address, 0x28EC words) and tiles
  // (0x2900, 0x2904), thumbnails (0x2960, 0x2964 in 16-bit words) and the
  // local histogram (0x2978, 0x297C likewise) and the fixed-pattern-noise
  // statistics (0x2948, words at 0x2610), each cut at its programmed size.
  auto dma = [&](uint32_t enableOff, uint32_t addrOff, uint32_t sizeOff, std::vector<uint8_t> const& image,
                 uint64_t unit = 4) -> bool {
    if (!(regs[(base + enableOff) / 4] & 1) || image.empty()) return false;
    // A size of 1000 in 16-bit units leaves room for 2000 bytes, so a 3072-byte image is cut to
    // 2000 and counted as clipped. Size 0 counts as clipped too, but writes nothing and returns
    // false.
    uint64_t room = uint64_t(regs[(base + sizeOff) / 4]) * unit, n = std::min<uint64_t>(room, image.size());
    if (n < image.size()) ++clipped_;
    if (n == 0) return false;
    uint64_t address = regs[(base + addrOff) / 4] & ~63u;
    uint8_t* p = isp.Memory(address, n, false);
    if (p == nullptr) {
      isp.DmaWriteRefused(kOutDma[block]);
      return false;
    }
    std::memcpy(p, image.data(), n);
    return true;
  };
  dma(0x28D8, 0x28E8, 0x28EC, r.misc);
  dma(0x28F0, 0x2900, 0x2904, r.tiles);
  // The thumbnail and local-histogram DMAs say when they have written
  // (status bits 23 and 22).
  uint32_t dmaBits = r.dmaBits;
  if (dma(0x2950, 0x2960, 0x2964, r.thumbs, 2)) dmaBits |= 1u << 23;
  if (dma(0x2968, 0x2978, 0x297C, r.localHist, 2)) dmaBits |= 1u << 22;
  dma(0x2938, 0x2948, 0x2610, r.fpns);
  ++frames_;
  // Window and AF sources stay quiet when they have no bits, while the DMA sources are raised
  // whatever dmaBits holds.
  if (r.statBits) isp.RaiseSource(kWindowSource[block], r.statBits);
  if (r.afBits) isp.RaiseSource(kAFSource[block], r.afBits);
  for (uint32_t s : kDmaSources[block]) isp.RaiseSource(s, dmaBits);
  isp.RaiseSource(kPipeSource[block], 1u << block);
}

void FEStatsBlocks::Reset() {
  // Counted up and never set back, so a completion scheduled before the reset cannot match again.
  // The stall flags clear here, but blockGeneration_ is left as it is.
  ++generation_;
  frames_ = refused_ = clipped_ = ahead_ = 0;
  stalled_[0] = stalled_[1] = false;
}

FEStatsBlocks& FEStats() {
  static FEStatsBlocks blocks;
  return blocks;
}

}  // namespace isp
