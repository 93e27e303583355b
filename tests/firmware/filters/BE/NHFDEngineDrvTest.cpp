// The face-detection engine driver on the board's plain register space:
// the words it programs for PRE, TME and NORM, the sizes and layouts it
// computes, and the batches it refuses.
#include <gtest/gtest.h>

#include "fd_engine.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/BE/CNHFD1p4Drv.h"
#include "board/sim.h"
#include "fwtest/board_test.h"
#include "lumo/lumoRegs.h"

namespace {

using Drv = CNHFD1p4Drv;
using FDEngineDriver = fwtest::BoardTest;
constexpr u64 kA = Drv::kWindowA, kB = Drv::kWindowB;

u32 Reg(u64 a) { return lumoRegRead32(a); }

// body(driver) on a board task, the driver of `channel` made as the engine
// filter makes it (the channel is also the bank swap).
template <typename F>
void WithDriver(fwtest::BoardTest* t, u32 channel, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        Drv d("NHFDDrv", nullptr, kA, 0x1000, kB, 0x100, channel != 0, channel);
        body(d);
      },
      {}, 10 * board::kSecond));
}

// Output sizes from the crop and the asked sizes; the hypothetical
// computation agrees; w = 0 gives 0 rather than a division by 0.
TEST_F(FDEngineDriver, PREOutputSizesFollowTheCropAndTheLimits) {
  struct Case {
    u32 cropW, cropH;
    u16 w, h, w2;
    u32 o1w, o1h, o2w, o2h;
  };
  Case const kCases[] = {
      {100, 100, 100, 75, 200, 96, 72, 64, 48},
      {2000, 1500, 1920, 1440, 3840, 1280, 960, 1984, 1488},
      {4000, 3000, 4000, 3000, 4000, 1280, 960, 2560, 1920},
      {40, 40, 640, 480, 1280, 64, 48, 64, 48},  // the crop is raised to 64
      {640, 480, 0, 480, 640, 0, 0, 0, 0},
  };
  WithDriver(this, 0, [&](Drv& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.cropW << " " << c.w << "x" << c.h);
      sBTRect const crop = {0, 0, c.cropW, c.cropH};
      u32 a[4] = {};
      d.GetActualMapSize(0, 0, crop, c.w, c.h, c.w2, 0, &a[0], &a[1], &a[2], &a[3]);
      d.SetInputPictureSize(4000, 3000, crop);
      u32 o[4] = {};
      d.SetPREOutputSize(c.w, c.h, c.w2, 0, &o[0], &o[1], &o[2], &o[3]);
      u32 const want[4] = {c.o1w, c.o1h, c.o2w, c.o2h};
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o[i], want[i]) << i;
        EXPECT_EQ(a[i], want[i]) << i;
      }
      EXPECT_EQ(Reg(kA + 0x1E040), (c.o1w & 0x7FF) | (c.o1h & 0x7FF) << 16);
      EXPECT_EQ(Reg(kA + 0x1E018), (c.o2w & 0xFFF) | (c.o2h & 0xFFF) << 16);
    }
    EXPECT_EQ(d.Crop().width, 640u);
  });
}

// The crop and input size go to the selected bank; channel 0 keeps the
// bank order, channel 1 exchanges it in both windows.
TEST_F(FDEngineDriver, BankedWordsGoToTheSelectedBankInTheChannelsOrder) {
  struct Case {
    u32 channel, bank;
    u64 a, b;
  };
  Case const kCases[] = {
      {0, 0, kA, kB}, {0, 1, kA + 0x1000, kB + 0x100}, {1, 0, kA + 0x1000, kB + 0x100}, {1, 1, kA, kB}};
  ASSERT_TRUE(RunInTask(
      [&] {
        for (Case const& c : kCases) {
          SCOPED_TRACE(testing::Message() << "channel " << c.channel << " bank " << c.bank);
          Drv d("NHFDDrv", nullptr, kA, 0x1000, kB, 0x100, c.channel != 0, c.channel);
          lumoRegWrite32(c.a + 0x1E008, 0xFFFFFFFF);
          d.RegisterBankSelect(c.bank);
          d.SetInputPictureSize(1920, 1080, {3, 10, 101, 50});  // stored as {2, 10, 100, 64}
          EXPECT_EQ(Reg(c.a + 0x1E104), 1920u | 1080u << 16);
          EXPECT_EQ(Reg(c.a + 0x1E000), 2u | 101u << 16);
          EXPECT_EQ(Reg(c.a + 0x1E004), 10u | 73u << 16);
          EXPECT_EQ(Reg(c.a + 0x1E028), 2u | 101u << 16);
          EXPECT_EQ(Reg(c.a + 0x1E02C), 10u | 73u << 16);
          EXPECT_EQ(Reg(c.a + 0x1E008), 0u);
          u64 maps[7];
          d.ComputePREMapsAddr(maps, 0x10000000);
          d.SetPREMapWriteAddress(maps);
          EXPECT_EQ(Reg(c.b + 0x300), Drv::EngineAddress(maps[0]));
          EXPECT_EQ(Reg(c.b + 0x304), Drv::EngineAddress(maps[4]));
          EXPECT_EQ(Reg(c.b + 0x324), Drv::EngineAddress(maps[3]));
          // Out of range: the selection stays.
          d.RegisterBankSelect(2);
          EXPECT_EQ(d.Bank(), c.bank);
        }
      },
      {}, 10 * board::kSecond));
}

// Map buffer size and the seven map addresses for outputs 96x72 and 64x48,
// written in the engine's order with the output 1 strides.
TEST_F(FDEngineDriver, MapSizeAndAddressesForSmallOutputs) {
  WithDriver(this, 0, [&](Drv& d) {
    d.SetInputPictureSize(100, 100, {0, 0, 100, 100});
    u32 o[4];
    d.SetPREOutputSize(100, 75, 200, 0, &o[0], &o[1], &o[2], &o[3]);
    EXPECT_EQ(d.GetPREMapSize(), 28608u);
    u64 m[7];
    d.ComputePREMapsAddr(m, 0x10000010);
    u64 const m0 = 0x10000040;
    u64 const want[7] = {m0, m0 + 9216, m0 + 11520, m0 + 25536, m0 + 13824, m0 + 15552, m0 + 22464};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m[i], want[i]) << i;
    EXPECT_LE(m[3] + 3072, m0 + d.GetPREMapSize());
    d.SetPREMapWriteAddress(m);
    u64 const order[7] = {0x300, 0x304, 0x308, 0x318, 0x31C, 0x320, 0x324};
    int const index[7] = {0, 4, 1, 2, 5, 6, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Reg(kB + order[i]), Drv::EngineAddress(m[index[i]])) << i;
    EXPECT_EQ(Reg(kB + 0x30C), 128u);
    EXPECT_EQ(Reg(kB + 0x310), 64u);
    EXPECT_EQ(Reg(kB + 0x314), 64u);
  });
}

// Input formats set the banked code and, from 3 on, the fixed one.
TEST_F(FDEngineDriver, InputFormatsSetBothFormatRegisters) {
  int const kCodes[10][2] = {{1, -1}, {0, -1}, {2, -1}, {1, 1}, {1, 3}, {1, 0}, {0, 3}, {0, 0}, {2, 0}, {-1, -1}};
  WithDriver(this, 0, [&](Drv& d) {
    for (u32 f = 0; f < 10; ++f) {
      SCOPED_TRACE(f);
      lumoRegWrite32(kA + 0x1E100, 0xFFFFFFFF);
      lumoRegWrite32(kA + 0x17004, 0xA5A5A5A6);
      d.SetInputPictureFormat(f);
      EXPECT_EQ(Reg(kA + 0x1E100), kCodes[f][0] < 0 ? 0xFFFFFFFFu : 0xFFFFFFFCu | u32(kCodes[f][0]));
      EXPECT_EQ(Reg(kA + 0x17004), 0xA5A5A5A4u | u32(kCodes[f][1] < 0 ? 2 : kCodes[f][1]));
    }
  });
}

// TME sizes, limits, counters, start; the interrupt status keeps PRE bits
// pending when asked.
TEST_F(FDEngineDriver, TMEWordsAndTheInterruptStatus) {
  WithDriver(this, 0, [&](Drv& d) {
    d.SetTMEInputSize(0x8A0, 0x7FF, 704);
    EXPECT_EQ(Reg(kA + 0x028), 0x0A0u | 0x7FFu << 16);
    EXPECT_EQ(Reg(kA + 0x008), 704u);
    u16 const limits[6] = {512, 512, 0x1FFF, 1, 2, 3};
    d.SetTMMMaxFaces(limits);
    EXPECT_EQ(Reg(kA + 0x0E8), 0xFFFu);
    EXPECT_EQ(Reg(kA + 0x0F4), 3u);
    lumoRegWrite32(kA + 0x0FC, 0xF123);
    u32 counts[6];
    d.GetTMEFaceCount(counts);
    EXPECT_EQ(counts[1], 0x123u);
    lumoRegWrite32(kA + 0x010, 0);
    d.TMETMMEnable(true, false, true, false, true);
    EXPECT_EQ(Reg(kA + 0x010), 0x15u << 19);
    lumoRegWrite32(kA + 0x01C, 1);
    lumoRegWrite32(kA + 0x124, 0);
    d.TMEStart();
    EXPECT_EQ(Reg(kA + 0x01C), 0u);
    EXPECT_EQ(Reg(kA + 0x124), 1u);
    d.SetTMEMapWriteAddress(0x10002000);
    EXPECT_EQ(Reg(kB + 0x200), Drv::EngineAddress(0x10002000));

    isp::FdEngine().RaiseStatus(0x3F03);
    u32 s = 0;
    EXPECT_EQ(d.ClearInterruptStatusBitsVuno(&s, true), 0x2E00u);
    EXPECT_EQ(Reg(kA + 0x18004), 0x1103u) << "the PRE bits are kept";
    EXPECT_EQ(d.ClearInterruptStatusBitsVuno(&s, false), 0x1103u);
    EXPECT_EQ(Reg(kA + 0x18004), 0u);
    d.EnableTMEDoneInterrupt(true);
    d.EnableNORMDoneInterrupt(true);
    d.EnableTMEDoneInterrupt(false);
    EXPECT_EQ(Reg(kA + 0x18008), 1u << 14);
  });
}

// NORM configurations: the word, the masks and the fixed words; invalid
// ones are ignored.
TEST_F(FDEngineDriver, NormInitWritesValidConfigurationsOnly) {
  struct Case {
    u8 b[4];
    bool valid;
    u32 word;
  };
  Case const kCases[] = {{{0x80, 1, 1, 0}, true, 0x80},       {{0x80, 2, 4, 3}, true, 0x04020180},
                         {{0x10, 4, 2, 5}, true, 0x10010210}, {{0x80, 3, 1, 0}, false, 0},
                         {{0x80, 1, 0, 0}, false, 0},         {{0x80, 1, 1, 6}, false, 0}};
  WithDriver(this, 0, [&](Drv& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << int(c.b[1]) << " " << int(c.b[2]) << " " << int(c.b[3]));
      lumoRegWrite32(kA + 0x16014, 0xDEAD);
      lumoRegWrite32(kA + 0x16068, 0xFFFFFFFF);
      u32 cfg[9] = {u32(c.b[0]) | u32(c.b[1]) << 8 | u32(c.b[2]) << 16 | u32(c.b[3]) << 24,
                    0xFF800003,
                    0x1C,
                    0xE0,
                    0x700,
                    0x3800,
                    0x1C000,
                    0xE0000,
                    0x700000};
      d.NormInit(cfg);
      if (!c.valid) {
        EXPECT_EQ(Reg(kA + 0x16014), 0xDEADu);
        continue;
      }
      EXPECT_EQ(Reg(kA + 0x16014), c.word);
      EXPECT_EQ(Reg(kA + 0x16018), 0x800003u);
      EXPECT_EQ(Reg(kA + 0x16034), 0x700000u);
      EXPECT_EQ(Reg(kA + 0x16038), 0xFF000800u);
      EXPECT_EQ(Reg(kA + 0x16068), 0xFFE0210Au);
    }
  });
}

// Output maps laid out in the engine's order, each for every region, the
// mode word and the total; the side of the map of bits 7-8 follows the
// configuration's codes.
TEST_F(FDEngineDriver, NormAllocRequestLaysOutTheAskedMaps) {
  struct Case {
    u8 codes[2];  // configuration bytes 1 and 2
    u32 s, flags, path, n;
    u64 maps[8];
    u32 mode, size;
  };
  Case const kCases[] = {
      // maps 0 and 2 and 7-8 (27 x 27) for two regions
      {{1, 1}, 32, 0x085, 2, 2, {0, 2048, 0, 0, 0, 0, 4096, 0}, 0x10024, 15808},
      // maps 1, 3 and 8 (6 x 3) for one region, from 64
      {{2, 4}, 16, 0x10A, 0, 1, {0, 0, 128, 0, 0, 0, 1152, 64}, 0x20010, 1344},
      // maps 4, 5, 6 for three regions
      {{1, 1}, 10, 0x070, 2, 3, {0, 0, 0, 64, 1280, 1664, 0, 0}, 0x34, 1856},
  };
  WithDriver(this, 0, [&](Drv& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags);
      u32 cfg[9] = {0x80u | u32(c.codes[0]) << 8 | u32(c.codes[1]) << 16};
      d.NormInit(cfg);
      _NHIP_NORM_REQ e;
      memset(&e, 0xAB, sizeof e);
      ASSERT_EQ(d.NormAllocRequest(c.s, c.flags, c.path, c.n, &e), 0);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(e.maps[i], c.maps[i]) << i;
      EXPECT_EQ(e.mode, c.mode);
      EXPECT_EQ(e.size, c.size);
      EXPECT_EQ(e.laidOut, 0u);
    }
  });
}

// Bad batches are refused with -2 and leave the descriptor area alone; the
// copy path writes the source address and the patch size per region.
TEST_F(FDEngineDriver, NormConvertROIsRefusesBadBatches) {
  std::vector<sNhipRoi> rois(256);
  for (sNhipRoi& r : rois) r = {0, 0, 0, 0, 256, 1, 1, {0, 0}};
  struct Case {
    char const* what;
    u32 s, flags, count;
    u64 lut;
    u8 border;
    int rc;
  };
  Case const kCases[] = {
      {"patch 7", 7, 1, 1, 0, 1, -2},          {"patch 65", 65, 1, 1, 0, 1, -2},
      {"no region", 16, 1, 0, 0, 1, -2},       {"256 regions", 16, 1, 256, 0, 1, -2},
      {"no output", 16, 0x200, 1, 0, 1, -2},   {"normalised, no table", 16, 4, 1, 0, 1, -2},
      {"borders too wide", 8, 2, 1, 0, 2, -2}, {"borders fit", 9, 2, 1, 0, 2, 0},
      {"80 regions", 16, 1, 80, 0, 1, 0},      {"81 regions, past the area", 16, 1, 81, 0, 1, -2},
  };
  WithDriver(this, 0, [&](Drv& d) {
    std::vector<u8> area(255 * 32);
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.what);
      memset(area.data(), 0xAB, area.size());
      rois[0].border0 = rois[0].border1 = c.border;
      sNhipBatch const b = {c.s, c.flags, c.count, 0, c.lut, 0};
      EXPECT_EQ(d.NormConvertROIs(&b, rois.data(), 640, 0x10004000, 1, area.data()), c.rc);
      u32 w[2];
      memcpy(w, area.data(), 8);
      if (c.rc != 0) {
        EXPECT_EQ(w[0], 0xABABABABu);
      } else {
        EXPECT_EQ(w[0], Drv::EngineAddress(0x10004000));
        EXPECT_EQ(w[1], c.s);
        EXPECT_EQ(area[8 * c.count], 0xAB);
      }
    }
  });
}

// Patch descriptors: a 16-pixel patch centred at (100, 80) over 15 source
// pixels starts at the corner its orientation case names (bit 12, the
// case's low bit, is also the angle's sign), subsamples by 2 when it spans
// twice that, and steps along the rotated row at 45 degrees.
TEST_F(FDEngineDriver, PatchDescriptorsFollowCentreScaleAngleAndCorner) {
  struct Case {
    char const* what;
    u32 angle, scale;
    double sx, sy;  // start corner in source pixels
    u32 k;
    double degrees;
  };
  u32 const span15 = 256 + 15 * 256, span30 = 256 + 30 * 256;
  Case const kCases[] = {
      {"case 0, top left", 0, span15, 92.5, 72.5, 1, 0},
      {"case 2, bottom right", 2u << 12, span15, 107.5, 87.5, 1, 0},
      {"case 5, bottom left, angle -1", 0x5FFF, span15, 92.5, 87.5, 1, 0},
      {"twice the span", 0, span30, 85, 65, 2, 0},
      {"45 degrees", 4095, span15, 100, 69.39, 1, 45},
  };
  WithDriver(this, 0, [&](Drv& d) {
    u32 const stride = 704;
    u64 const src = 0x10400000;
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.what);
      sNhipRoi const r = {3, c.angle, 100, 80, c.scale, 2, 1, {0, 0}};
      sNhipBatch const b = {16, 4, 1, 0, 0x1234, 0};
      u32 w[8];
      memset(w, 0xAB, sizeof w);
      ASSERT_EQ(d.NormConvertROIs(&b, &r, stride, src, 2, reinterpret_cast<u8*>(w)), 0);
      u32 const x0 = w[4] & 0xFFFFFF, y0 = w[5] & 0xFFFFFF;
      EXPECT_NEAR(x0 + (w[3] >> 16) / 16384.0, c.sx, 0.02);
      EXPECT_NEAR(double(y0), c.sy, 1.0);
      EXPECT_EQ(w[0], Drv::EngineAddress(src + x0 + u64(y0) * stride));
      EXPECT_EQ(w[1] >> 16, c.k);
      EXPECT_EQ(w[3] & 0xFFFF, 16384 / c.k);
      double const rad = c.degrees * 3.14159265358979 / 180, step = 4096.0 * c.k;
      EXPECT_NEAR(double(s16(w[2] & 0xFFFF)), step * std::cos(rad), 8.0);
      EXPECT_NEAR(double(s16(w[2] >> 16)), step * std::sin(rad), 8.0);
      EXPECT_NEAR(double(s16(w[1] & 0xFFFF)), 4096 * std::tan(rad), 8.0);
      EXPECT_EQ(w[4] >> 24, 16u);
      EXPECT_EQ(w[5] >> 24, (c.angle >> 12 & 7) | 3u << 4);
      EXPECT_EQ(w[6], 8u << 16 | 8u << 24 | 2u << 8 | 1u);
      EXPECT_EQ(w[7], 0xABABABABu) << "an eighth word was written";
    }
  });
}

// The path: copy for trivial batches without flag bits 0-1, normalised
// when a normalised map is asked, else 0.
TEST_F(FDEngineDriver, NormGetPathTellsCopyFromNormalised) {
  sNhipRoi const plain = {0, 0, 0, 0, (16 << 8) + 256, 0, 0, {0, 0}};
  sNhipRoi const turned = {0, 100, 0, 0, (16 << 8) + 256, 0, 0, {0, 0}};
  struct Case {
    char const* what;
    u32 flags, count;
    sNhipRoi const* roi;
    u32 stride, path;
  };
  Case const kCases[] = {
      {"no region", 4, 0, &plain, 640, 1},      {"trivial", 4, 1, &plain, 16, 1},
      {"stride differs", 4, 1, &plain, 640, 2}, {"rotated", 4, 1, &turned, 16, 2},
      {"flag bit 0", 1, 1, &plain, 16, 0},      {"flag bit 1 and 3", 0xA, 0, &plain, 16, 2},
  };
  WithDriver(this, 0, [&](Drv& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.what);
      sNhipBatch const b = {16, c.flags, c.count, 0, 0, 0};
      EXPECT_EQ(d.NormGetPath(&b, c.roi, c.stride), c.path);
    }
  });
}

// Starting NORM: source window, output maps, the entry's table loaded
// big-endian, offsets turned into addresses, the mode word with its start
// bit last.
TEST_F(FDEngineDriver, NormStartProgramsTheRequestAndStartsLast) {
  WithDriver(this, 0, [&](Drv& d) {
    static u8 lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = u8(i);
    _NHIP_NORM_REQ e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(d.NormAllocRequest(32, 0x085, 2, 2, &e), 0);
    e.frame[0] = 640;
    e.frame[1] = 480;
    e.frame[2] = 704;
    e.frameAddress = 0x10100000;
    e.descriptors = 0x10200000;
    e.result = 0x10300000;
    e.lut = uintptr_t(lut);
    u32 const mode = e.mode;
    lumoRegWrite32(kA + 0x16000, 0);
    ASSERT_EQ(d.NormStart(&e), 0);
    EXPECT_EQ(Reg(kA + 0x16004), Drv::EngineAddress(0x10200000));
    EXPECT_EQ(Reg(kA + 0x16008), Drv::EngineAddress(0x10100000));
    EXPECT_EQ(Reg(kA + 0x1600C), Drv::EngineAddress(0x10100000 + 640 + 479 * 704 - 1));
    EXPECT_EQ(Reg(kA + 0x16010), 704u | 640u << 16);
    EXPECT_EQ(Reg(kA + 0x16048), Drv::EngineAddress(0x10300000));
    EXPECT_EQ(Reg(kA + 0x1604C), 2048u);
    EXPECT_EQ(Reg(kA + 0x16060), 4096u);
    EXPECT_EQ(Reg(kA + 0x16100), 0x00010203u);
    EXPECT_EQ(Reg(kA + 0x161FC), 0xFCFDFEFFu);
    EXPECT_EQ(e.maps[0], 0x10300000u);
    EXPECT_EQ(e.maps[1], 0x10300000u + 2048);
    EXPECT_EQ(e.maps[2], 0u);
    EXPECT_EQ(Reg(kA + 0x16000), mode | 1);
  });
}

// The kit's TME programming: scan parameters, configuration and two
// cascades with their arrays, as a test builds them.
struct TmeRecords {
  u8 scan[128] = {}, config[256] = {}, cascades[128] = {};
  u8 tables[3][256];
  u32 first[2][12], second[2][3], third[2][12], fourth[2][96];
  u16 fifth[2][36], sizeA[2][4], sizeB[2][4];
  TmeRecords() {
    for (int i = 0; i < 256; ++i) {
      tables[0][i] = u8(i);
      tables[1][i] = u8(255 - i);
      tables[2][i] = u8(i * 3);
    }
    auto put64 = [](u8* p, u32 at, void const* v) {
      u64 a = uintptr_t(v);
      memcpy(p + at, &a, 8);
    };
    auto put32 = [](u8* p, u32 at, u32 v) { memcpy(p + at, &v, 4); };
    put32(scan, 4, 0x37);  // mode bits 0, 1, 2, 4, 5
    scan[32] = 5;
    for (int i = 0; i < 6; ++i) scan[33 + i] = u8(0x51 + i);
    for (int i = 0; i < 16; ++i) {
      u16 v = u16(100 + i);
      memcpy(scan + 40 + 2 * i, &v, 2);
    }
    scan[104] = 0x11;
    scan[105] = 0x22;
    put32(scan, 106, 0xCAFE);
    put64(scan, 16, tables[1]);
    put64(scan, 24, tables[2]);
    put64(config, 16, tables[0]);
    config[9] = 2;
    for (int i = 0; i < 24; ++i)
      for (int j = 0; j < 7; ++j) config[24 + 7 * i + j] = u8(i < 3 ? i + 1 : 0);
    for (int i = 0; i < 4; ++i) put32(config, 240 + 4 * i, 0xA0 + i);
    u8 const scale[7] = {0, 1, 2, 3, 4, 5, 6};
    memcpy(config + 208, scale, 7);
    for (int set = 0; set < 2; ++set) {
      u8* k = cascades + 64 * set;
      put32(k, 0, 2);  // n = 2, m = 1
      put32(k, 4, 1);
      for (int i = 0; i < 12; ++i) first[set][i] = third[set][i] = 0x100 * set + i;
      for (int i = 0; i < 3; ++i) second[set][i] = 0x200 + i;
      for (int i = 0; i < 96; ++i) fourth[set][i] = 0x300 + i;
      for (int i = 0; i < 36; ++i) fifth[set][i] = u16(0x40 + i);
      for (int i = 0; i < 4; ++i) {
        sizeA[set][i] = u16(20 + i);
        sizeB[set][i] = u16(0x900 + i);
      }
      put64(k, 8, first[set]);
      put64(k, 16, second[set]);
      put64(k, 24, third[set]);
      put64(k, 32, fifth[set]);
      put64(k, 40, fourth[set]);
      put64(k, 48, sizeA[set]);
      put64(k, 56, sizeB[set]);
    }
  }
};

// The first set-up writes every TME word from the records; a second one
// with nothing changed writes only the control words; a change word asks
// for what it names and is cleared; a cleared TME is written whole again.
TEST_F(FDEngineDriver, TMESetupIsWholeFirstThenIncremental) {
  WithDriver(this, 0, [&](Drv& d) {
    static TmeRecords r;
    std::vector<u64> written;
    u64 const watch = board::WatchWrites(kA, 0x20000, [&](uint64_t pa, uint64_t, unsigned) { written.push_back(pa); });
    ASSERT_EQ(d.TMESetup(r.scan, r.config, r.cascades, false, 320, 240), 0);
    EXPECT_EQ(Reg(kA + 0x004), 0x1600u | 1u << 16 | 6u | 2u << 24);
    EXPECT_EQ(Reg(kA + 0x014), 1u | 2u << 3 | 3u << 6 | 4u << 9 | 5u << 12 | 6u << 15);
    EXPECT_EQ(Reg(kA + 0x018), 5u | 5u << 3 | 5u << 6 | 5u << 9 | 5u << 12 | 5u << 15);
    EXPECT_EQ(Reg(kA + 0x028), 320u | 240u << 16);
    EXPECT_EQ(Reg(kA + 0x008), 320u);
    EXPECT_EQ(Reg(kA + 0x02C), 100u | 101u << 16);
    EXPECT_EQ(Reg(kA + 0x048), 114u | 115u << 16);
    EXPECT_EQ(Reg(kA + 0x0F4), 512u);
    EXPECT_EQ(Reg(kA + 0x05C), 0xCAFEu);
    // mode bits 1, 4, 5, 9 from the scan mode, 6-8 = 5, XOR 0x60413, kinds 1-3, scale byte 2, parity 0
    EXPECT_EQ(Reg(kA + 0x010), ((0x232u | 5u << 6) ^ 0x60413u) | 7u << 19 | 2u << 11);
    EXPECT_EQ(Reg(kA + 0x00C), 1u | 3u << 8 | 4u << 16 | 5u << 24);
    EXPECT_EQ(Reg(kA + 0x04C), 0xA0u);
    EXPECT_EQ(Reg(kA + 0x060), 1u | 1u << 3 | 1u << 5 | 1u << 8 | 1u << 14 | 1u << 20 | 1u << 26);
    EXPECT_EQ(Reg(kA + 0x020), 2u | 1u << 8 | 0x11u << 16);
    EXPECT_EQ(Reg(kA + 0x024), 8u | 0x22u << 16);
    EXPECT_EQ(Reg(kA + 0x1800 + 4 * 11), 11u);
    EXPECT_EQ(Reg(kA + 0xB800 + 4 * 11), 0x10Bu);
    EXPECT_EQ(Reg(kA + 0x4000 + 4 * 95), 0x300u + 95);
    EXPECT_EQ(Reg(kA + 0x6000 + 8), 0x43u | 0x44u << 16);
    EXPECT_EQ(Reg(kA + 0x6000 + 12), 0x45u);
    EXPECT_EQ(Reg(kA + 0x0D0), 20u | 0x100u << 16);
    EXPECT_EQ(Reg(kA + 0x1000 + 4 * 10), 10u << 16 | 245u << 8 | 30u);

    written.clear();
    ASSERT_EQ(d.TMESetup(r.scan, r.config, r.cascades, false, 320, 240), 0);
    EXPECT_EQ(written, (std::vector<u64>{kA + 0x004, kA + 0x010}));
    EXPECT_EQ(Reg(kA + 0x010) >> 2 & 3, 1u);

    // Cascade 1 changed, asked by change-word bit 2: only set 1 is loaded.
    r.fourth[1][0] = 0x777;
    u64 other = uintptr_t(r.fourth[0]);
    memcpy(r.cascades + 64 + 40, &other, 8);
    u32 const change = 4;
    memcpy(r.config + 4, &change, 4);
    written.clear();
    ASSERT_EQ(d.TMESetup(r.scan, r.config, r.cascades, false, 320, 240), 0);
    EXPECT_EQ(Reg(kA + 0xE000), 0x300u);
    EXPECT_EQ(std::count(written.begin(), written.end(), kA + 0x1800), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), kA + 0xE000), 1);
    u32 cleared;
    memcpy(&cleared, r.config + 4, 4);
    EXPECT_EQ(cleared, 0u);

    d.TMEClear();
    EXPECT_EQ(Reg(kA + 0x01C), 1u);
    written.clear();
    ASSERT_EQ(d.TMESetup(r.scan, r.config, r.cascades, false, 320, 240), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), kA + 0x1800), 1);
    EXPECT_EQ(std::count(written.begin(), written.end(), kA + 0x1000), 1);

    // A cascade larger than the template cache is refused.
    u32 const big = 200;
    memcpy(r.cascades, &big, 4);
    d.ParamReset();
    EXPECT_EQ(d.TMESetup(r.scan, r.config, r.cascades, true, 320, 240), -1);
    EXPECT_EQ(d.TMESetup(nullptr, r.config, r.cascades, true, 320, 240), -1);
    board::Unwatch(watch);
  });
}

// A channel of 4 is refused and left out of the table; the table forgets a
// driver that goes.
TEST_F(FDEngineDriver, TheChannelTableHoldsChannelsBelow4) {
  ASSERT_TRUE(RunInTask(
      [&] {
        {
          Drv d("NHFDDrv", nullptr, kA, 0x1000, kB, 0x100, true, 2);
          EXPECT_EQ(Drv::inst[2], &d);
          Drv bad("NHFDDrv4", nullptr, kA, 0x1000, kB, 0x100, true, 4);
          EXPECT_EQ(Drv::inst[2], &d);
        }
        EXPECT_EQ(Drv::inst[2], nullptr);
      },
      {}, 10 * board::kSecond));
  EXPECT_TRUE(Has("channel 4 out of range")) << TerminalText();
}

}  // namespace

namespace {
// Busy bits that never clear: the resets and TMEClear give up after their
// bounded wait (with a failure where they answer one) instead of holding
// the engine filter's task for ever; idle bits give success.
TEST_F(FDEngineDriver, BusyBitsThatNeverClearEndTheWaitWithAFailure) {
  static int reset = 0, norm = 0, resetAfter = -1;
  static board::Time waited = 0;
  WithDriver(this, 0, [&](Drv& d) {
    isp::FdEngine().busyStuck = true;
    board::Time const t0 = board::Now();
    reset = d.Reset();
    d.TMEClear();
    norm = d.NORMReset();
    waited = board::Now() - t0;
    isp::FdEngine().busyStuck = false;
    resetAfter = d.Reset();
  });
  EXPECT_EQ(reset, -1);
  EXPECT_EQ(norm, -1);
  EXPECT_LT(waited, 500 * board::kMillisecond);
  EXPECT_EQ(resetAfter, 0);
}
}  // namespace
