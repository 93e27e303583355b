// The face-detection set-up on the real front-end driver over a face shadow
// image and the real back-end interface driver over a main shadow
// configuration: the words the frame's crop and map sizes program, the
// detector feedback's PRE words, the map record published in the frame, and
// the frames that get sizes but no engine programming or record; and the
// host's face-detection commands through the controller's dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AlgoSetupBench.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/driver/Vuno/CISPBEIFDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "filters/AlgoControl/AlgoControlLTM.h"
#include "filters/AlgoControl/AlgoFDSetup.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "lumo/CBuffer.h"
#include "lumo/lumoMsg.h"

namespace {

using Fd = CISPNHFD1p4Drv;
constexpr unsigned long kCh = 0;

// A frame: its metadata with the face-detection crop and output size, and
// the map record a predecessor left in it.
struct Frame {
  std::vector<u8> meta = std::vector<u8>(sizeof(sMetaData));
  CBuffer mb{nullptr, false};
  sFrameExtraInfo x{};
  Frame(std::vector<i32> crop, u16 ow, u16 oh, u8 valid = 1) {
    setupbench::AttachBytes(&mb, meta);
    sAlgoFDFrameMeta* f = F();
    std::memcpy(f->fdCrop, crop.data(), sizeof f->fdCrop);
    f->fdOutputWidth = ow, f->fdOutputHeight = oh, f->fdCropValid = valid;
    std::memset(&f->fdMapInfo, 0xA5, sizeof f->fdMapInfo);
  }
  sMetaData* Meta() { return reinterpret_cast<sMetaData*>(meta.data()); }
  sAlgoFDFrameMeta* F() { return AlgoFDFrameMeta(Meta()); }
  sAlgoFDMapInfo Info() {
    sAlgoFDMapInfo i;
    std::memcpy(&i, &F()->fdMapInfo, sizeof i);
    return i;
  }
};

struct Rig {
  CIspFDRegConfigVuno* image = nullptr;
  CIspHWRegConfigVuno* main = nullptr;
  Fd* fd = nullptr;
  CISPBEIFDrvVuno* beif = nullptr;
  CAlgoControlVuno* a = nullptr;
  sAlgoSetupChannel* s = nullptr;
  sAlgoControlChDescr* d = nullptr;

  void Build() {
    ASSERT_EQ(CIspFDRegConfigVuno::Init(4), 0);
    ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
    image = new CIspFDRegConfigVuno("FD", nullptr, 0, 0);
    main = new CIspHWRegConfigVuno("S", nullptr, 0, 0);
    fd = new Fd("FDDrv00", nullptr, image);
    beif = new CISPBEIFDrvVuno("BEIFProcDrv00", nullptr, main);
    a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
    s = a->SetupState(kCh);
    d = a->Descriptor(kCh);
    s->fd = fd, s->beif = beif;
    Picture(1920, 1080);
    a->Vuno(kCh)->fdEn = 1;
  }
  void Release() {
    s->fd = nullptr, s->beif = nullptr;
    delete a, delete fd, delete beif, delete image, delete main;
  }
  void Picture(u32 w, u32 h) { s->bes.clrOutWidth = w, s->bes.clrOutHeight = h; }
  // The detector's feedback: scan-parameter word 28, coefficient K, and the
  // generation and work size it asks the maps for.
  void Feedback(u16 generation, u32 w, u32 h, u32 word28 = 0x1234, u8 k = 0x5A) {
    u8* f = d->fdFeedback;
    std::memset(f, 0, AlgoFD::kFeedbackBytes);
    std::memcpy(f + 28 * 4, &word28, 4);
    f[AlgoFD::kCoefKByte] = k;
    std::memcpy(f + AlgoFD::kGenerationAt, &generation, 2);
    std::memcpy(f + AlgoFD::kWorkWidthAt, &w, 4);
    std::memcpy(f + AlgoFD::kWorkHeightAt, &h, 4);
    d->fdFeedbackNew = 1;
  }
  u32 Word(u32 offset) { return image->Image()[offset / 4]; }
  u32 FrameSize() {
    u32 v = 0;
    main->ReadRegValue(CISPBEIFDrvVuno::kFrameSize, &v);
    return v;
  }
  void Clean() {
    std::memset(image->Image(), 0, CIspFDRegConfigVuno::kImageBytes);
    main->WriteRegValue(CISPBEIFDrvVuno::kFrameSize, 0);
  }
  void Run(Frame& f) { a->FDSetupFrame(kCh, &f.mb, nullptr, &f.x); }
};

using AlgoFDSetup = fwtest::BoardTest;

auto const OnBoard = &setupbench::OnBoard<Rig>;

// 1920 x 1080 picture, crop 1600 x 900 at (100, 60), output 320 x 240: map 0
// is 320 x 240, map 1 (TME) 640 x 480.
constexpr u32 kCropX = 100 | 1699u << 16, kCropY = 60 | 959u << 16, kInput = 1920 | 1080u << 16;
constexpr u32 kMap0 = 320 | 240u << 16, kMap1 = 640 | 480u << 16;

TEST_F(AlgoFDSetup, FrameCropAndFeedbackProgramTheFrontEndAndPublishTheMaps) {
  OnBoard(this, [&](Rig& r) {
    r.Feedback(7, 320, 240);
    Frame f({100, 60, 1600, 900}, 320, 240);
    r.Run(f);
    EXPECT_EQ(r.FrameSize(), kInput);
    EXPECT_EQ(r.Word(Fd::kCropX), kCropX);
    EXPECT_EQ(r.Word(Fd::kCropY), kCropY);
    EXPECT_EQ(r.Word(Fd::kCropX2), kCropX);
    EXPECT_EQ(r.Word(Fd::kInputSize), kInput);
    EXPECT_EQ(r.Word(Fd::kMap0Size), kMap0);
    EXPECT_EQ(r.Word(Fd::kMap1Size), kMap1);
    EXPECT_EQ(r.Word(Fd::kMap0On) & 1, 1u);
    // The feedback's PRE part: the set-up word, its scan parameter and K,
    // with all three optional maps on.
    EXPECT_EQ(r.Word(Fd::kSetUp), 16 | 2u << 16);
    EXPECT_EQ(r.Word(Fd::kCoef), 0x5Au | 0x1234u << 8 | 7u << 27);
    EXPECT_EQ(r.Word(Fd::kFormat1) & 3, 1u);  // the default picture format

    EXPECT_EQ(r.d->fdApplied, 1);
    sAlgoFDMapInfo const i = f.Info();
    u32 offsets[7], sizes[7];
    u16 layout[7];
    bool flags[7];
    r.fd->ComputePREMapsInfo(offsets, sizes, layout, flags);
    EXPECT_EQ(std::vector<u32>(i.mapOffsets, i.mapOffsets + 7), std::vector<u32>(offsets, offsets + 7));
    EXPECT_EQ(i.mapOffsets[0], 192u);
    EXPECT_EQ(i.mapSize, r.fd->GetPREMapSize());
    EXPECT_GT(i.mapSize, 320u * 240 + 640u * 480);
    EXPECT_EQ((std::vector<u32>{i.srcWidth, i.srcHeight, i.preWidth, i.preHeight, i.tmeWidth, i.tmeHeight,
                                i.mapCount}),
              (std::vector<u32>{1920, 1080, 320, 240, 640, 480, 7}));
    for (u32 k = 0; k < 7; ++k) EXPECT_EQ(r.d->fdMapFlags[k], 1) << k;
    EXPECT_EQ(r.d->fdMapSizes[6], 640u * 480);
  });
}

// Frames that take the crop and map sizes but no engine programming and no
// record, beside the one that publishes.
TEST_F(AlgoFDSetup, FramesWithoutTheEngineProgrammingStillTakeTheirSizes) {
  struct Case {
    char const* what;
    std::function<void(Rig&, Frame&)> set;
    bool preInit, published;
  } const cases[] = {
      {"face detection on", [](Rig&, Frame&) {}, true, true},
      {"suspended for every channel", [](Rig& r, Frame&) { r.a->mFdSuspended = 1; }, false, false},
      {"off for the channel", [](Rig& r, Frame&) { r.a->Vuno(kCh)->fdEn = 0; }, false, false},
      {"still step", [](Rig&, Frame& f) { f.x.kind = kFrameKindStill; }, false, false},
      {"bracketed frame", [](Rig&, Frame& f) { AlgoLtmFrameMeta(f.Meta())->bracketCapture = 1; }, false, false},
      {"capture flag C", [](Rig&, Frame& f) { AlgoLtmFrameMeta(f.Meta())->captureFlagC = 1; }, false, false},
      {"no detector feedback yet", [](Rig& r, Frame&) { r.d->fdFeedbackNew = 0; }, false, false},
      {"feedback for other maps", [](Rig& r, Frame&) { r.Feedback(8, 256, 192); }, true, false},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      r.Clean();
      r.a->mFdSuspended = 0, r.a->Vuno(kCh)->fdEn = 1;
      std::memset(r.d->fdRequested, 0, sizeof r.d->fdRequested);
      r.Feedback(7, 320, 240);
      Frame f({100, 60, 1600, 900}, 320, 240);
      c.set(r, f);
      r.Run(f);
      EXPECT_EQ(r.FrameSize(), kInput);
      EXPECT_EQ(r.Word(Fd::kCropX), kCropX);
      EXPECT_EQ(r.Word(Fd::kMap0Size), kMap0);
      EXPECT_EQ(r.d->fdPreWidth, 320u);
      EXPECT_EQ(r.Word(Fd::kSetUp) != 0, c.preInit);
      EXPECT_EQ(r.d->fdApplied, c.published);
      // Only a frame whose maps are laid out streams its picture into PRE.
      EXPECT_EQ(r.Word(Fd::kMode) & 2, c.published ? 2u : 0u);
      sAlgoFDMapInfo const i = f.Info();
      if (c.published) {
        EXPECT_EQ(i.preWidth, 320u);
      } else {
        // The predecessor's record is gone too.
        sAlgoFDMapInfo none{};
        EXPECT_EQ(std::memcmp(&i, &none, sizeof i), 0);
      }
    }
  });
}

// Half-scale halves the crop's x and width (each rounded down to even) and
// the picture's width; the record keeps the picture as the frame gives it.
TEST_F(AlgoFDSetup, HalfScaleHalvesTheCropAndThePicture) {
  OnBoard(this, [&](Rig& r) {
    r.d->fdHalfScale = 1;
    r.Picture(3840, 1080);
    // Map 0: min(crop 200, 320) wide, 200 * 240 / 320 = 150 -> 148 high.
    r.Feedback(3, 200, 148);
    Frame f({101, 61, 401, 901}, 320, 240);
    r.Run(f);
    EXPECT_EQ(r.FrameSize(), 1920 | 1080u << 16);
    EXPECT_EQ(r.Word(Fd::kInputSize), 1920 | 1080u << 16);
    EXPECT_EQ(r.Word(Fd::kCropX), 50 | 249u << 16);
    EXPECT_EQ(r.Word(Fd::kCropY), 61 | 961u << 16);
    EXPECT_EQ(r.d->fdApplied, 1);
    EXPECT_EQ(f.Info().preHeight, 148u);
    EXPECT_EQ(f.Info().srcWidth, 3840u);
  });
}

// Crops and sizes that cannot be programmed: refused with a log line and
// nothing written, or programmed to empty maps and no record; never a
// division by zero.
TEST_F(AlgoFDSetup, BadCropsAndZeroSizesPublishNothing) {
  struct Case {
    char const* what;
    std::vector<i32> crop;
    u32 pictureW, pictureH;
    u16 ow, oh;
    bool refused;
  } const cases[] = {
      {"crop past the right edge", {400, 0, 1600, 900}, 1920, 1080, 320, 240, true},
      {"crop past the bottom", {0, 200, 1600, 900}, 1920, 1080, 320, 240, true},
      {"negative origin", {-2, 0, 1600, 900}, 1920, 1080, 320, 240, true},
      {"empty crop", {0, 0, 0, 900}, 1920, 1080, 320, 240, true},
      {"no picture size yet", {0, 0, 1600, 900}, 0, 0, 320, 240, true},
      {"picture wider than the interface's field", {0, 0, 1600, 900}, 4096, 1080, 320, 240, true},
      {"output width 0", {0, 0, 1600, 900}, 1920, 1080, 0, 240, false},
      {"output height 0", {0, 0, 1600, 900}, 1920, 1080, 320, 0, false},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      r.Clean();
      r.d->fdPreWidth = r.d->fdPreHeight = 0;
      r.Picture(c.pictureW, c.pictureH);
      r.Feedback(1, 0, 0);  // asks for what empty maps would give
      Frame f(c.crop, c.ow, c.oh);
      size_t mark = fwtest::LogText().size();
      r.Run(f);
      EXPECT_EQ(fwtest::LogText().find("does not fit", mark) != std::string::npos, c.refused);
      if (c.refused) {
        EXPECT_EQ(r.Word(Fd::kCropX), 0u);
        EXPECT_EQ(r.FrameSize(), 0u);
      } else {
        EXPECT_EQ(r.Word(Fd::kInputSize), c.pictureW | c.pictureH << 16);
        u32 const map0 = r.Word(Fd::kMap0Size);
        EXPECT_EQ((map0 & 0x7FF) * (map0 >> 16), 0u) << "an empty map 0";
      }
      EXPECT_EQ(r.d->fdApplied, 0);
      EXPECT_EQ(f.Info().mapSize, 0u);
    }
  });
}

// A frame without a crop leaves the front end as the last one programmed
// it, and its maps are published while the detector asks for them.
TEST_F(AlgoFDSetup, FrameWithoutACropKeepsTheLastProgramming) {
  OnBoard(this, [&](Rig& r) {
    r.Feedback(7, 320, 240);
    Frame first({100, 60, 1600, 900}, 320, 240);
    r.Run(first);
    r.Clean();
    Frame next({0, 0, 0, 0}, 0, 0, 0);
    r.Run(next);
    EXPECT_EQ(r.FrameSize(), 0u);                    // not programmed again
    EXPECT_EQ(r.Word(Fd::kCropX), kCropX);           // re-applied from the driver's crop
    EXPECT_EQ(r.Word(Fd::kMap0Size), kMap0);
    EXPECT_EQ(next.Info().preWidth, 320u);
    EXPECT_EQ(next.Info().mapSize, first.Info().mapSize);
  });
}

}  // namespace

namespace {

// A face-detection command's argument block as the proxies build it: the
// channel, the refusal byte 9, the fields from byte 16.
struct Block {
  u8 b[LUMO_MSG_CMD_ARGS_MAX] = {};
  explicit Block(u64 ch) { std::memcpy(b, &ch, sizeof ch); }
  template <class T>
  Block& At(u32 off, T v) {
    std::memcpy(b + 16 + off, &v, sizeof v);
    return *this;
  }
  Block& Out(u32 off, u16* p) { return At<u64>(off, reinterpret_cast<uintptr_t>(p)); }
  Block& Crop(u16 sw, u16 sh, sBTRect r) { return At<u16>(0, sw).At<u16>(2, sh).At<sBTRect>(4, r); }
};

// Runs the block through the controller's dispatcher; the refusal byte.
u8 Dispatch(Rig& r, unsigned long id, Block& blk) {
  EXPECT_EQ(r.a->CmdProcessor(id, sizeof blk.b, sizeof blk.b, blk.b), 0);
  return blk.b[9];
}

}  // namespace

// Each face-detection command keeps what it names in the descriptor and
// programs the front end and back-end interface with the picture it gives.
TEST_F(AlgoFDSetup, FaceDetectionCommandsSetTheDescriptorAndTheDrivers) {
  OnBoard(this, [&](Rig& r) {
    r.Clean();
    r.a->Vuno(kCh)->fdEn = 0;
    Block on(kCh);
    on.At<u8>(0, 1);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdFDEnable, on), 0);
    EXPECT_EQ(r.d->fdEnable, 1);
    EXPECT_EQ(r.a->Vuno(kCh)->fdEn, 1);
    Block off(kCh);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdFDEnable, off), 0);
    EXPECT_EQ(r.a->Vuno(kCh)->fdEn, 0);

    // The output sizes follow the crop the front end has.
    Block full(kCh);
    full.Crop(1920, 1080, {100, 60, 1600, 900});
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdSetFDCropRegion, full), 0);
    EXPECT_EQ(r.Word(Fd::kCropX), kCropX);
    EXPECT_EQ(r.FrameSize(), kInput);
    Block out(kCh);
    out.At<u32>(0, 320).At<u32>(4, 240).At<u8>(8, 1);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdSetFDOutputImage, out), 0);
    EXPECT_EQ((std::vector<u32>{r.d->fdPreWidth, r.d->fdPreHeight, r.d->fdTmeWidth, r.d->fdTmeHeight}),
              (std::vector<u32>{320, 240, 640, 480}));
    EXPECT_EQ(r.Word(Fd::kMap0Size), kMap0);
    EXPECT_EQ(r.d->fdMapSize, r.fd->GetPREMapSize());
    EXPECT_GT(r.d->fdMapSize, 320u * 240 + 640u * 480);

    // Half-scale: the drivers get x 101 -> 50, width 401 -> 200 and half the
    // source width; the descriptor keeps the crop as sent.
    Block crop(kCh);
    crop.Crop(3840, 1080, {101, 61, 401, 901}).At<u16>(20, 5).At<u8>(22, 1).At<u8>(23, 1);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdSetFDCropRegion, crop), 0);
    EXPECT_EQ((std::vector<u32>{r.d->fdCropRect.x, r.d->fdCropRect.y, r.d->fdCropRect.width, r.d->fdCropRect.height}),
              (std::vector<u32>{101, 61, 401, 901}));
    EXPECT_EQ((std::vector<u32>{r.d->fdSrcWidth, r.d->fdSrcHeight, r.d->fdTargetCount, r.d->fdHalfScale}),
              (std::vector<u32>{3840, 1080, 5, 1}));
    EXPECT_EQ(r.FrameSize(), 1920 | 1080u << 16);
    EXPECT_EQ(r.Word(Fd::kInputSize), 1920 | 1080u << 16);
    EXPECT_EQ(r.Word(Fd::kCropX), 50 | 249u << 16);
    EXPECT_EQ(r.Word(Fd::kCropY), 61 | 961u << 16);

    u16 got[4] = {};
    Block get(kCh);
    get.Out(0, &got[0]).Out(8, &got[1]).Out(16, &got[2]).Out(24, &got[3]);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdGetFDMapSize, get), 0);
    EXPECT_EQ(std::vector<u16>(got, got + 4), (std::vector<u16>{320, 240, 640, 480}));

    // A query answers for the picture it names and changes nothing stored.
    u16 q[4] = {};
    Block query(kCh);
    query.Crop(1920, 1080, {100, 60, 1600, 900}).At<u16>(20, 256).At<u16>(22, 192);
    query.Out(24, &q[0]).Out(32, &q[1]).Out(40, &q[2]).Out(48, &q[3]);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdQueryFDMapSize, query), 0);
    EXPECT_EQ(std::vector<u16>(q, q + 4), (std::vector<u16>{256, 192, 512, 384}));
    EXPECT_EQ(r.d->fdPreWidth, 320u);
    EXPECT_EQ(r.Word(Fd::kCropX), 50 | 249u << 16);

    Block fmt(kCh);
    fmt.At<u32>(0, 1).At<u32>(4, 2);
    EXPECT_EQ(Dispatch(r, CAlgoControl::kCmdSetBEIFPixelFormat, fmt), 0);
    EXPECT_EQ(r.d->fdPixelFormat, 1u);
    EXPECT_EQ(r.d->fdInputSelect, 2u);
  });
}

// A channel the controller lacks, a size of 0 or above 15 bits, a crop
// outside its source, a null out pointer: refused with a log line, the
// descriptor and the front end untouched.
TEST_F(AlgoFDSetup, FaceDetectionCommandsRefuseBadInput) {
  static u16 sink[4];
  auto outs = [](Block& b, u32 at) { b.Out(at, &sink[0]).Out(at + 8, &sink[1]).Out(at + 16, &sink[2]).Out(at + 24, &sink[3]); };
  struct Case {
    char const* what;
    unsigned long id;
    std::function<Block()> make;
  } const cases[] = {
      {"enable on channel 99", CAlgoControl::kCmdFDEnable, [] { return Block(99).At<u8>(0, 1); }},
      {"pixel format on channel 4", CAlgoControl::kCmdSetBEIFPixelFormat, [] { return Block(4).At<u32>(0, 1); }},
      {"output width 0", CAlgoControl::kCmdSetFDOutputImage, [] { return Block(kCh).At<u32>(0, 0).At<u32>(4, 240); }},
      {"output height 0", CAlgoControl::kCmdSetFDOutputImage, [] { return Block(kCh).At<u32>(0, 320).At<u32>(4, 0); }},
      {"output width of 16 bits", CAlgoControl::kCmdSetFDOutputImage,
       [] { return Block(kCh).At<u32>(0, 0x8000).At<u32>(4, 240); }},
      {"source width 0", CAlgoControl::kCmdSetFDCropRegion, [] { return Block(kCh).Crop(0, 1080, {0, 0, 64, 64}); }},
      {"source of 16 bits", CAlgoControl::kCmdSetFDCropRegion,
       [] { return Block(kCh).Crop(0x8000, 1080, {0, 0, 64, 64}); }},
      {"empty crop", CAlgoControl::kCmdSetFDCropRegion, [] { return Block(kCh).Crop(1920, 1080, {0, 0, 0, 64}); }},
      {"crop past the right edge", CAlgoControl::kCmdSetFDCropRegion,
       [] { return Block(kCh).Crop(1920, 1080, {400, 0, 1600, 900}); }},
      {"crop with a negative origin", CAlgoControl::kCmdSetFDCropRegion,
       [] { return Block(kCh).Crop(1920, 1080, {0xFFFFFFFEu, 0, 1600, 900}); }},
      {"map size without a place", CAlgoControl::kCmdGetFDMapSize, [] { return Block(kCh); }},
      {"query without a place", CAlgoControl::kCmdQueryFDMapSize,
       [] { return Block(kCh).Crop(1920, 1080, {0, 0, 640, 480}).At<u16>(20, 320).At<u16>(22, 240); }},
      {"query of output 0", CAlgoControl::kCmdQueryFDMapSize,
       [&] {
         Block b(kCh);
         b.Crop(1920, 1080, {0, 0, 640, 480}).At<u16>(20, 0).At<u16>(22, 240);
         outs(b, 24);
         return b;
       }},
      {"query of a crop past the bottom", CAlgoControl::kCmdQueryFDMapSize,
       [&] {
         Block b(kCh);
         b.Crop(1920, 1080, {0, 700, 640, 480}).At<u16>(20, 320).At<u16>(22, 240);
         outs(b, 24);
         return b;
       }},
  };
  OnBoard(this, [&](Rig& r) {
    for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      r.Clean();
      std::vector<u8> before(sizeof(sAlgoControlChDescr));
      std::memcpy(before.data(), r.d, before.size());
      fwtest::LogText().clear();
      Block b = c.make();
      EXPECT_EQ(Dispatch(r, c.id, b), 1);
      EXPECT_NE(fwtest::LogText(), "");
      EXPECT_EQ(std::memcmp(before.data(), r.d, before.size()), 0);
      EXPECT_EQ(r.Word(Fd::kCropX), 0u);
      EXPECT_EQ(r.Word(Fd::kMap0Size), 0u);
      EXPECT_EQ(r.FrameSize(), 0u);
    }
  });
}
