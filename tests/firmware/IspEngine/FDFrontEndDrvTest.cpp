// The face-detection front-end driver on a face-detection shadow image and
// the back-end interface driver on a main shadow configuration: the words
// each operation programs, from a cleared and from a filled image, so that
// rebuilt words and kept bits both show.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPBEIFDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "ShadowRead.h"
#include "fwtest/board_test.h"

namespace {

using Fd = CISPNHFD1p4Drv;
using FDFrontEndDriver = fwtest::BoardTest;

u32& At(CIspFDRegConfigVuno& c, u32 offset) { return c.Image()[offset / 4]; }

// body(image, driver) on a board task: a face-detection shadow image and a
// front-end driver over it.
template <typename F>
void WithFd(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(CIspFDRegConfigVuno::Init(4), 0);
        CIspFDRegConfigVuno image("FD", nullptr, 0, 0);
        ASSERT_NE(image.Image(), nullptr);
        Fd d("FDDrv00", nullptr, &image);
        body(image, d);
      },
      {}, 10 * board::kSecond));
}

// The crop is stored with x and width even, width and height at least 64,
// and programmed as first and last pixel into both crop copies; the input
// size goes to its own word.
TEST_F(FDFrontEndDriver, TheCropIsStoredEvenAndAtLeast64AndProgrammedAsFirstAndLastPixel) {
  struct Case {
    sBTRect in, stored;
    u32 x, y;
  };
  Case const kCases[] = {
      {{3, 0, 50, 20}, {2, 0, 64, 64}, 2 | 65u << 16, 0 | 63u << 16},
      {{100, 51, 1921, 1080}, {100, 51, 1920, 1080}, 100 | 2019u << 16, 51 | 1130u << 16},
  };
  WithFd(this, [&](CIspFDRegConfigVuno& img, Fd& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.in.width);
      At(img, 0x230) = At(img, 0x258) = 0xFFFFFFFF;
      d.SetInputPictureSize(4000, 3000, c.in);
      sBTRect const s = d.Crop();
      EXPECT_EQ(s.x, c.stored.x);
      EXPECT_EQ(s.y, c.stored.y);
      EXPECT_EQ(s.width, c.stored.width);
      EXPECT_EQ(s.height, c.stored.height);
      EXPECT_EQ(At(img, 0x228), c.x);
      EXPECT_EQ(At(img, 0x250), c.x);
      EXPECT_EQ(At(img, 0x22C), c.y);
      EXPECT_EQ(At(img, 0x254), c.y);
      EXPECT_EQ(At(img, 0x230), 0u);
      EXPECT_EQ(At(img, 0x258), 0u);
      EXPECT_EQ(At(img, 0x280), 4000u | 3000u << 16);
    }
  });
}

// Map sizes from a crop and the asked sizes; the hypothetical computation
// answers the same and leaves the driver and the image alone.
TEST_F(FDFrontEndDriver, MapSizesFollowTheCropTheAskedAspectAndTheLimits) {
  struct Case {
    u32 cropW, cropH;
    u16 w, h, w1;
    u32 w0, h0, m1w, m1h;
  };
  Case const kCases[] = {
      {4000, 3000, 4000, 3000, 4000, 1280, 960, 2560, 1920},  // both limits
      {100, 100, 100, 75, 200, 96, 72, 64, 48},               // multiples of 8 and 64
      {2000, 1500, 1920, 1440, 3840, 1280, 960, 1984, 1488},  // w above 1280
      {1920, 1080, 640, 360, 1280, 640, 360, 1280, 720},
      {640, 480, 0, 480, 640, 0, 0, 0, 0},               // w = 0
      {640, 480, 320, 4000, 640, 320, 1280, 640, 2560},  // height capped
  };
  WithFd(this, [&](CIspFDRegConfigVuno& img, Fd& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.cropW << " " << c.w << "x" << c.h);
      sBTRect const crop = {0, 0, c.cropW, c.cropH};
      u32 a[4] = {9, 9, 9, 9};
      d.GetActualMapSize(0, 0, crop, c.w, c.h, c.w1, 0, &a[0], &a[1], &a[2], &a[3]);
      EXPECT_EQ(At(img, 0x240), 0u) << "the hypothetical sizes wrote a register";
      d.SetInputPictureSize(4000, 3000, crop);
      u32 o[4] = {};
      d.SetPREOutputSize(c.w, c.h, c.w1, 0, &o[0], &o[1], &o[2], &o[3]);
      u32 const want[4] = {c.w0, c.h0, c.m1w, c.m1h};
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o[i], want[i]) << i;
        EXPECT_EQ(a[i], want[i]) << i;
      }
      EXPECT_EQ(At(img, 0x268), (c.w0 & 0x7FF) | (c.h0 & 0x7FF) << 16);
      EXPECT_EQ(At(img, 0x240), (c.m1w & 0xFFF) | (c.m1h & 0xFFF) << 16);
      At(img, 0x240) = 0;
    }
  });
}

// The scaler words of both maps: steps crop x 64 / map, inverse steps
// map << 14 / crop, sizes, the on bits; a map equal to the crop sets its
// bypass bits. Before any crop is set the steps are 0, not a division by 0.
TEST_F(FDFrontEndDriver, ScalerWordsCarryStepsInverseStepsAndBypassBits) {
  WithFd(this, [&](CIspFDRegConfigVuno& img, Fd& d) {
    d.ConfigPREOutputSize();
    for (u32 off : {0x238u, 0x23Cu, 0x260u, 0x264u}) EXPECT_EQ(At(img, off), 0u) << std::hex << off;

    d.SetInputPictureSize(1920, 1080, {0, 0, 1920, 1080});
    u32 w0, h0, w1, h1;
    d.SetPREOutputSize(640, 360, 1280, 0, &w0, &h0, &w1, &h1);  // 640x360 and 1280x720
    EXPECT_EQ(At(img, 0x234), 1u);
    EXPECT_EQ(At(img, 0x238), 96u | 96u << 16);
    EXPECT_EQ(At(img, 0x23C), 10922u | 10922u << 16);
    EXPECT_EQ(At(img, 0x240), 1280u | 720u << 16);
    EXPECT_EQ(At(img, 0x24C), 1u);
    EXPECT_EQ(At(img, 0x25C), 0u);
    EXPECT_EQ(At(img, 0x260), 192u | 192u << 16);
    EXPECT_EQ(At(img, 0x264), 5461u | 5461u << 16);
    EXPECT_EQ(At(img, 0x268), 640u | 360u << 16);
    EXPECT_EQ(At(img, 0x274), 1u);

    d.SetInputPictureSize(640, 480, {0, 0, 640, 480});
    d.SetPREOutputSize(640, 480, 640, 0, &w0, &h0, &w1, &h1);  // both maps 640x480
    EXPECT_EQ(At(img, 0x234), 7u);
    EXPECT_EQ(At(img, 0x25C), 6u);
    EXPECT_EQ(At(img, 0x260), 64u | 64u << 16);
  });
}

// Buffer size and layout of the maps for 96x72 and 64x48.
TEST_F(FDFrontEndDriver, MapBufferSizeAndLayout) {
  WithFd(this, [&](CIspFDRegConfigVuno&, Fd& d) {
    d.SetInputPictureSize(100, 100, {0, 0, 100, 100});
    u32 w0, h0, w1, h1;
    d.SetPREOutputSize(100, 75, 200, 0, &w0, &h0, &w1, &h1);
    ASSERT_EQ(w0, 96u);
    ASSERT_EQ(w1, 64u);
    EXPECT_EQ(d.GetPREMapSize(), 28608u);
    d.PREMapEnable(true, false, true);
    u32 off[7], size[7];
    u16 layout[7];
    bool flags[7];
    d.ComputePREMapsInfo(off, size, layout, flags);
    u32 const wantOff[7] = {192, 9408, 11712, 14016, 15744, 22656, 25728};
    u32 const wantSize[7] = {9216, 2304, 2304, 1728, 6912, 3072, 3072};
    u16 const wantLayout[7] = {128, 64, 64, 1, 1, 1, 64};
    bool const wantFlags[7] = {true, true, true, true, false, true, true};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(off[i], wantOff[i]) << i;
      EXPECT_EQ(size[i], wantSize[i]) << i;
      EXPECT_EQ(layout[i], wantLayout[i]) << i;
      EXPECT_EQ(flags[i], wantFlags[i]) << i;
    }
    EXPECT_EQ(d.GetTMEMapSize(), 0x6000u);
  });
}

// Input formats 0..8 set the format code and, from 3 on, the two flags of
// the second format word; 9 changes nothing.
TEST_F(FDFrontEndDriver, InputFormatsSetTheirCodeAndFlags) {
  struct Case {
    u32 f, code, flags;  // flags 4: left as they were (2)
  };
  Case const kCases[] = {{0, 1, 4}, {1, 0, 4}, {2, 2, 4}, {3, 1, 1}, {4, 1, 3},
                         {5, 1, 0}, {6, 0, 3}, {7, 0, 0}, {8, 2, 0}, {9, 3, 4}};
  WithFd(this, [&](CIspFDRegConfigVuno& img, Fd& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.f);
      At(img, 0x27C) = 0xFFFFFFFF;
      At(img, 0x204) = 0xA5A5A5A6;
      d.SetInputPictureFormat(c.f);
      EXPECT_EQ(At(img, 0x27C), 0xFFFFFFFC | c.code);
      EXPECT_EQ(At(img, 0x204), 0xA5A5A5A4 | (c.flags == 4 ? 2 : c.flags));
    }
  });
}

// The remaining single-word operations, from a cleared and a filled image:
// rebuilt words come out the same, fields keep the bits around them.
TEST_F(FDFrontEndDriver, SingleWordOperationsRebuildOrKeepTheirWords) {
  u32 block[32] = {};
  block[28] = 0x12345;
  struct Case {
    char const* what;
    std::function<void(Fd&)> op;
    u32 offset, fromZeros, fromOnes;
  };
  Case const kCases[] = {
      {"stride 0", [](Fd& d) { d.SetInputPictureStride(0x1234, 0x5678, 0x9ABC); }, 0x208, 0x12340000, 0x12340000},
      {"strides 1, 2", [](Fd& d) { d.SetInputPictureStride(0x1234, 0x5678, 0x9ABC); }, 0x20C, 0x9ABC5678, 0x9ABC5678},
      {"streaming", [](Fd& d) { d.SetInputStreamingMode(3); }, 0x224, 2, 0xFFFFFFFF},
      {"playback", [](Fd& d) { d.SetInputStreamingMode(0); }, 0x224, 0, 0xFFFFFFFD},
      {"UV alignment", [](Fd& d) { d.SetUVAlignment(1, 0, 3); }, 0x284, 5, 5},
      {"coefficient K", [](Fd& d) { d.SetCoefK(0x5A); }, 0x278, 0x5A, 0xFFFFFF5A},
      {"map enables", [](Fd& d) { d.PREMapEnable(true, false, true); }, 0x278, 0x28000000, 0xEFFFFFFF},
      {"AXI cache", [](Fd& d) { d.ConfigPREAXIGenCache(0xB); }, 0x200, 0x2C000, 0xFFFEFFFF},
      {"PRE set-up", [&](Fd& d) { d.PREInit(block); }, 0x210, 0x20010, 0x20010},
      {"PRE coefficients", [&](Fd& d) { d.PREInit(block); }, 0x278, 0x39234500, 0xF92345FF},
  };
  WithFd(this, [&](CIspFDRegConfigVuno& img, Fd& d) {
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.what);
      memset(img.Image(), 0, CIspFDRegConfigVuno::kImageBytes);
      c.op(d);
      EXPECT_EQ(At(img, c.offset), c.fromZeros);
      memset(img.Image(), 0xFF, CIspFDRegConfigVuno::kImageBytes);
      c.op(d);
      EXPECT_EQ(At(img, c.offset), c.fromOnes);
    }
    memset(img.Image(), 0xFF, CIspFDRegConfigVuno::kImageBytes);
    d.PREInit(nullptr);  // refused, nothing written
    EXPECT_EQ(At(img, 0x210), 0xFFFFFFFFu);
  });
}

// The statistic is read from the read configuration's image, 0 without one.
TEST_F(FDFrontEndDriver, FvarComesFromTheReadConfiguration) {
  WithFd(this, [&](CIspFDRegConfigVuno& img, Fd& d) {
    At(img, 0x220) = 0x1111;
    EXPECT_EQ(d.GetFVAR(), 0u);
    CIspFDRegConfigVuno read("FDRead", nullptr, 0, 0);
    At(read, 0x220) = 0x4321;
    d.SetReadRegConfig(&read);
    EXPECT_EQ(d.GetFVAR(), 0x4321u);
    d.SetReadRegConfig(nullptr);
    EXPECT_EQ(d.GetFVAR(), 0u);
  });
}

// A driver without a configuration writes nothing and answers sizes.
TEST_F(FDFrontEndDriver, WithoutAConfigurationNothingIsWritten) {
  ASSERT_TRUE(RunInTask(
      [&] {
        Fd d("FDDrv01", nullptr);
        d.SetInputPictureSize(640, 480, {0, 0, 640, 480});
        u32 w0 = 0, h0, w1, h1;
        d.SetPREOutputSize(320, 240, 640, 0, &w0, &h0, &w1, &h1);
        EXPECT_EQ(w0, 320u);
        EXPECT_EQ(d.GetFVAR(), 0u);
      },
      {}, 10 * board::kSecond));
}

using BEIFDriver = fwtest::BoardTest;

// Source frame size and output configuration, read-modify-written.
TEST_F(BEIFDriver, FrameSizeAndOutputFieldsKeepTheBitsAroundThem) {
  struct Case {
    char const* what;
    std::function<void(CISPBEIFDrvVuno&)> op;
    u32 offset, fromZeros, fromOnes;
  };
  Case const kCases[] = {
      {"frame size", [](CISPBEIFDrvVuno& d) { d.SrcFrameSizeSet(0x1ABC, 0x3FFF); }, 0x14670, 0x1FFF0ABC, 0xFFFFFABC},
      {"format 2, flag", [](CISPBEIFDrvVuno& d) { d.BEIFConfig(7, 2, true); }, 0x14674, 0x400, 0xFFFFFDEF},
      {"format 1, no flag", [](CISPBEIFDrvVuno& d) { d.BEIFConfig(0, 5, false); }, 0x14674, 0x210, 0xFFFFFBFF},
  };
  WithShadowDriver<CISPBEIFDrvVuno>(this, "BEIFProcDrv0", [&](CIspHWRegConfigVuno& s, CISPBEIFDrvVuno& d) {
    EXPECT_EQ(d.Section(), s.GetSectionIdFromOffset(0x14670));
    for (Case const& c : kCases) {
      SCOPED_TRACE(c.what);
      s.WriteRegValue(c.offset, 0);
      c.op(d);
      EXPECT_EQ(Word(s, c.offset), c.fromZeros);
      s.WriteRegValue(c.offset, 0xFFFFFFFF);
      c.op(d);
      EXPECT_EQ(Word(s, c.offset), c.fromOnes);
    }
  });
}

}  // namespace
