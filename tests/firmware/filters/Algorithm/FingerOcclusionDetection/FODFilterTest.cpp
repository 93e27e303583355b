// The finger-occlusion filter on a firmware task, fed as processing control
// feeds it: per frame a statistics record and a metadata record on the
// channel's input, results on its output. Pairs of a covered and an open
// camera, equal cameras, exposures off their ratio, a repeated camera and
// records beyond the grid.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/Algorithm/FingerOcclusionDetection/FOD.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"
#include "FODRecords.h"

namespace {

using FingerOcclusionFilter = fwtest::BoardTest;

using fodtest::Buf;

constexpr u32 kDataAt = 0x420, kGridW = 8, kGridH = 6, kCell = 16, kStride = 4;

// A statistics record of `cells` cells (8 x 6 in a 128 x 96 window) whose
// four sums come from `value` (cell, channel), a plane of cells a channel.
template <typename F>
void Statistics(Buf& s, u32 cells, F value) {
  std::fill(s.mem.begin(), s.mem.end(), 0);
  s.Put<u32>(0xCC, (kGridW * kCell) << 16 | (kGridH * kCell));
  s.Put<u16>(0xE0, kCell), s.Put<u16>(0xE2, kCell);
  s.Put<u32>(0xE4, kStride);
  s.Put<u32>(0x400, kDataAt), s.Put<u32>(0x404, cells * kStride * 2);
  for (u32 k = 0; k < 4; ++k)
    for (u32 i = 0; i < cells; ++i) s.Put<u16>(kDataAt + 2 * (k * cells + i), value(i, k));
}
u16 Open(u32 i, u32) { return ((i % kGridW) / 2 + (i / kGridW) / 2) % 2 ? 40000 : 2000; }
u16 Covered(u32, u32 k) { return k == 0 ? 2500 : 800; }

struct Result {
  u32 byte;
  float p;
  u8 valid;
};

TEST_F(FingerOcclusionFilter, PairsOfBackCameras) {
  std::vector<std::vector<Result>> steps;
  bool readBack = false;
  ASSERT_TRUE(RunInTask(
      [&] {
        FOD fod("FOD", nullptr, 60, 4);
        fod.DbgLevelSet(10);
        CPipe in("In", nullptr, 8), out("Out", nullptr, 8);
        fod.Setup();
        fod.BindInput(1, 0, 0, &in);
        fod.BindOutput(1, 0, 0, &out);
        out.AttachFilter(CRoot::Instance());
        fod.Start();
        fod.ChannelStart(1);
        Buf stat(kDataAt + 800 * kStride * 2), meta(sizeof(sMetaData));
        u32 counter = 1;
        // One frame; what the filter posted for it.
        auto frame = [&](u8 camera, u8 pair, u16 (*value)(u32, u32), u16 exposure, u32 cells = kGridW * kGridH,
                         u32 syncCounter = 0) {
          Statistics(stat, cells, value);
          fodtest::Meta(meta, camera, pair, syncCounter != 0 ? syncCounter : counter++, exposure);
          fodtest::Post(in, stat, meta);
          std::vector<Result> got;
          lumoMsg back{};
          while (out.Pend(&back, 0) == 0) {
            Result r;
            std::memcpy(&r.byte, back.payload, 4), std::memcpy(&r.p, back.payload + 4, 4);
            r.valid = back.payload[8];
            got.push_back(r);
          }
          return got;
        };
        auto pair = [&](u16 (*a)(u32, u32), u16 (*b)(u32, u32), u16 exposureB) {
          frame(0, 0, a, 1000);
          steps.push_back(frame(1, 1, b, exposureB));
        };
        steps.push_back(frame(0, 0, Open, 1000));  // 0: switched off
        fod.Enable(true);
        fod.EnableGet(&readBack);
        pair(Covered, Open, 2829);  // 1: finger over camera 0
        pair(Open, Open, 2829);     // 2: equal grids
        pair(Covered, Open, 2914);  // 3: exposures 3 % off their ratio
        // 4: camera 0 twice: the pair starts again; 5: a frame of that
        // counter and older ones are ignored.
        frame(0, 0, Covered, 1000);
        steps.push_back(frame(0, 0, Covered, 1000));
        u32 const reset = fod.LastResetCounter();
        steps.push_back(frame(1, 1, Open, 2829, reset));
        // 6: 769 cells: refused, nothing posted; 7: the next pair is whole.
        steps.push_back(frame(0, 0, Covered, 1000, 769));
        pair(Covered, Open, 2829);
        // An unknown command is logged and completes.
        sCIOObjectCmd c;
        std::memset(&c, 0, sizeof c);
        c.header = 0x04000000u | 6;
        c.id = 5;
        fod.Cmd(&c, -1);
        stat.b.Release(), meta.b.Release();
        fod.ChannelStop(1, -1);
        fod.Stop();
        fod.BindInput(1, 0, 0, nullptr);
        fod.BindOutput(1, 0, 0, nullptr);
      },
      {}, 2 * board::kSecond));
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_TRUE(readBack);
  ASSERT_EQ(steps[0].size(), 1u);
  EXPECT_EQ(steps[0][0].valid, 0);
  ASSERT_EQ(steps[1].size(), 1u);
  std::printf("finger over camera 0: probability %.4f (byte %u)\n", steps[1][0].p, steps[1][0].byte);
  EXPECT_GT(steps[1][0].p, 0.8f);
  EXPECT_EQ(steps[1][0].byte, u32(steps[1][0].p * 255.0f));
  EXPECT_EQ(steps[1][0].valid, 1);
  ASSERT_EQ(steps[2].size(), 1u);
  EXPECT_EQ(steps[2][0].p, 0.0f);
  ASSERT_EQ(steps[3].size(), 1u);
  EXPECT_EQ(steps[3][0].p, 0.0f);
  EXPECT_EQ(steps[3][0].valid, 1);
  ASSERT_EQ(steps[4].size(), 1u);
  EXPECT_EQ(steps[4][0].p, 0.0f);
  EXPECT_EQ(steps[4][0].valid, 1);
  EXPECT_TRUE(steps[5].empty());
  EXPECT_TRUE(steps[6].empty());
  ASSERT_EQ(steps[7].size(), 1u);
  EXPECT_GT(steps[7][0].p, 0.8f);
  EXPECT_TRUE(Has("statistics record refused (769 cells"));
  EXPECT_TRUE(Has("unsupported command=5"));
}

// Records the grids cannot be read from are refused with a line, nothing is
// posted, and the next whole pair is detected as usual.
TEST_F(FingerOcclusionFilter, DamagedRecordsAreRefused) {
  struct Damage {
    char const* name;
    void (*apply)(Buf& stat);
    char const* line;
  };
  Damage const damages[] = {
      {"no planes", [](Buf& s) { s.Put<u32>(0xE4, 0); }, "record refused"},
      {"three planes for four channels", [](Buf& s) { s.Put<u32>(0xE4, 3); }, "record refused"},
      {"cells of no width", [](Buf& s) { s.Put<u16>(0xE0, 0); }, "record refused"},
      {"a window of more cells than carried", [](Buf& s) { s.Put<u32>(0xCC, 256u << 16 | 256u); }, "record refused"},
      {"data beyond the record", [](Buf& s) { s.Put<u32>(0x400, 0x10000); }, "beyond the"},
  };
  std::vector<u32> posted;
  std::vector<bool> logged;
  float after = -1.0f;
  ASSERT_TRUE(RunInTask(
      [&] {
        FOD fod("FOD", nullptr, 60, 4);
        fod.DbgLevelSet(10);
        CPipe in("In", nullptr, 8), out("Out", nullptr, 8);
        fod.Setup();
        fod.BindInput(0, 0, 0, &in);
        fod.BindOutput(0, 0, 0, &out);
        out.AttachFilter(CRoot::Instance());
        fod.Start();
        fod.ChannelStart(0);
        fod.Enable(true);
        Buf stat(kDataAt + 800 * kStride * 2), meta(sizeof(sMetaData));
        u32 counter = 1;
        auto frame = [&](u8 camera, u8 pair, u16 (*value)(u32, u32), u16 exposure, void (*damage)(Buf&)) {
          Statistics(stat, kGridW * kGridH, value);
          if (damage != nullptr) damage(stat);
          fodtest::Meta(meta, camera, pair, counter++, exposure);
          fodtest::Post(in, stat, meta);
          u32 n = 0;
          lumoMsg back{};
          while (out.Pend(&back, 0) == 0) {
            ++n;
            std::memcpy(&after, back.payload + 4, 4);
          }
          return n;
        };
        for (Damage const& d : damages) {
          size_t const from = TerminalText().size();
          posted.push_back(frame(0, 0, Covered, 1000, d.apply));
          logged.push_back(TerminalSince(from).find(d.line) != std::string::npos);
        }
        frame(0, 0, Covered, 1000, nullptr);
        frame(1, 1, Open, 2829, nullptr);
        stat.b.Release(), meta.b.Release();
        fod.ChannelStop(0, -1);
        fod.Stop();
        fod.BindInput(0, 0, 0, nullptr);
        fod.BindOutput(0, 0, 0, nullptr);
      },
      {}, 2 * board::kSecond));
  ASSERT_EQ(posted.size(), std::size(damages));
  for (size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i], 0u) << damages[i].name;
    EXPECT_TRUE(logged[i]) << damages[i].name;
  }
  EXPECT_GT(after, 0.8f);
}

}  // namespace
