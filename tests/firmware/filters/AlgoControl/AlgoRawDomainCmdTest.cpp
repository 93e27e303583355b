// The processing controller's raw-domain and noise/colour commands, run by
// its dispatcher on a board: what the descriptor keeps, what reaches raw
// scaler 0's black-level unit in the channel's register configuration, and
// what is refused; and the block adapters' component numbering.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/board_test.h"

namespace {

constexpr unsigned long kCh = 1;
constexpr u32 kBlc = 0x2238;  // raw scaler 0's black-level unit: gains at +0x14, offsets at +0x24, +0x34

struct Rig {
  CIspEngineClientVuno* client = nullptr;
  CAlgoControlVuno* a = nullptr;
  CIspHWRegConfigVuno* cfg = nullptr;
  void Build() {
    ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    ASSERT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("C", nullptr, 1);
    a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
    cfg = static_cast<CIspHWRegConfigVuno*>(client->RegConfigGet());
    ASSERT_EQ(a->DownstreamInit(kCh, nullptr, nullptr, client), 0);
  }
  // The command's argument block as the proxies build it.
  // `refused`: byte 9 of the block, which a handler sets when it refuses.
  int Send(u32 id, unsigned long ch, void const* fields, u32 bytes, u8* refused = nullptr) {
    u8 args[128] = {};
    u64 const c = ch;
    std::memcpy(args, &c, sizeof c);
    std::memcpy(args + 16, fields, bytes);
    int const rc = a->CmdProcessor(id, 16 + bytes, 0, args);
    if (refused != nullptr) *refused = args[9];
    return rc;
  }
  int Blc(u32 colour, u32 gain, u32 black, u32 black2, u32 white, u32 depth, unsigned long ch = kCh) {
    u32 const f[7] = {colour, gain, black, black2, 0x1FE00, white, depth};
    return Send(CAlgoControl::kCmdBLCConfig, ch, f, sizeof f);
  }
  u32 Reg(u32 at) {
    u32 v = 0;
    cfg->ReadRegValue(at, &v);
    return v;
  }
};

using AlgoRawDomainCmd = fwtest::BoardTest;

void OnBoard(fwtest::BoardTest* t, std::function<void(Rig&)> body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        Rig r;
        r.Build();
        if (!::testing::Test::HasFatalFailure()) body(r);
      },
      {}, 20 * board::kSecond));
}

// The levels come to 16 bits, the gain stretches black..white over the whole
// range: the descriptor's gain (1/4096 of the command's) and the unit's
// (1/65536), offsets minus the levels in 17 bits.
TEST_F(AlgoRawDomainCmd, BlackLevelStretchesBlackToWhiteOverSixteenBits) {
  OnBoard(this, [](Rig& r) {
    struct Case {
      u32 colour, gain, black, black2, white, depth;
      u16 level, level2;
      u32 descriptorGain, unitGain, pre, post;
    };
    Case const cases[] = {
        {1, 256, 64, 64, 1023, 10, 4096, 4096, 4369, 273, 0x1F000, 0x1F000},     // 10-bit sensor, gain 1/16
        {0, 0x1000, 64, 0, 1023, 10, 4096, 0, 69905, 4369, 0x1F000, 0},          // gain 1.0
        {3, 0x1000, 256, 128, 4095, 12, 4096, 2048, 69905, 4369, 0x1F000, 0x1F800},  // 12-bit
        {2, 0x1000, 0, 0, 0xFFFF, 16, 0, 0, 65536, 4096, 0, 0},                  // no black: unity
    };
    for (Case const& c : cases) {
      ASSERT_EQ(r.Blc(c.colour, c.gain, c.black, c.black2, c.white, c.depth), 0);
      sAlgoControlChDescr const* d = r.a->Descriptor(kCh);
      EXPECT_EQ(d->blackLevel[c.colour], c.level) << "colour " << c.colour;
      EXPECT_EQ(d->blackLevel2[c.colour], c.level2) << "colour " << c.colour;
      EXPECT_EQ(d->blcGain[c.colour], c.descriptorGain) << "colour " << c.colour;
      EXPECT_EQ(r.Reg(kBlc + 0x14 + 4 * c.colour), c.unitGain) << "colour " << c.colour;
      EXPECT_EQ(r.Reg(kBlc + 0x24 + 4 * c.colour), c.pre) << "colour " << c.colour;
      EXPECT_EQ(r.Reg(kBlc + 0x34 + 4 * c.colour), c.post) << "colour " << c.colour;
    }
    EXPECT_EQ(r.a->Descriptor(kCh)->blackLevel0, 4096);  // colour 0's level, for the pedestal scaling
  });
}

// A colour channel beyond the four or a depth no shift brings to 16 bits
// changes nothing; a channel the controller does not have neither.
TEST_F(AlgoRawDomainCmd, BlackLevelOutOfRangeIsRefused) {
  OnBoard(this, [](Rig& r) {
    ASSERT_EQ(r.Blc(0, 0x1000, 64, 64, 1023, 10), 0);
    u32 const gain = r.Reg(kBlc + 0x14);
    r.Blc(4, 0x1000, 16, 16, 1023, 10);
    r.Blc(0, 0x1000, 16, 16, 1023, 0);
    r.Blc(0, 0x1000, 16, 16, 1023, 17);
    r.Blc(0, 0x1000, 16, 16, 1023, 10, 99);
    EXPECT_EQ(r.a->Descriptor(kCh)->blackLevel[0], 4096);
    EXPECT_EQ(r.Reg(kBlc + 0x14), gain);
    EXPECT_EQ(r.Reg(kBlc + 0x24), 0x1F000u);
  });
}

// The front scaler's crop and output size are kept for the frame set-ups;
// only the output size marks them valid.
TEST_F(AlgoRawDomainCmd, FrontScalerCropAndSizeAreKept) {
  OnBoard(this, [](Rig& r) {
    sAlgoControlChDescr const* d = r.a->Descriptor(kCh);
    sBTRect const crop = {8, 4, 3248, 2448};
    ASSERT_EQ(r.Send(CAlgoControl::kCmdFSCLCropSet, kCh, &crop, sizeof crop), 0);
    EXPECT_EQ(std::memcmp(&d->fsclCrop, &crop, sizeof crop), 0);
    EXPECT_EQ(d->fsclOutSizeChanged, 0);
    u16 const size[2] = {1280, 960};
    ASSERT_EQ(r.Send(CAlgoControl::kCmdFSCLOutputSizeSet, kCh, size, sizeof size), 0);
    EXPECT_EQ(d->fsclOutSize, 1280u | 960u << 16);
    EXPECT_EQ(d->fsclOutSizeChanged, 1);
  });
}

// The output conversion of each flow type is what the colour set-up applies:
// the matrix and the offsets and clips land in that flow type's setting
// only; a third flow type is refused and changes nothing.
TEST_F(AlgoRawDomainCmd, OutputConversionIsKeptPerFlowType) {
  OnBoard(this, [](Rig& r) {
    sAlgoRawSetupChannel* raw = r.a->RawSetupState(kCh);
    sAlgoColourRangeSetting const video = raw->colourRange[0];
    i16 const m[9] = {1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293};
    u8 f[52] = {};
    std::memcpy(f, m, sizeof m);
    u32 flow = 1;
    std::memcpy(f + 20, &flow, 4);
    u8 refused = 9;
    ASSERT_EQ(r.Send(CAlgoControl::kCmdCSCCoefficientsSet, kCh, f, 24, &refused), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(std::memcmp(raw->colourRange[1].coeff, m, sizeof m), 0);
    sCLRProcCSCSettings cfg = {{0, 0, 0}, {4096, 32768, 32768}, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}};
    std::memset(f, 0, sizeof f);
    std::memcpy(f, &cfg, sizeof cfg);
    std::memcpy(f + 48, &flow, 4);
    ASSERT_EQ(r.Send(CAlgoControl::kCmdCSCConfigSet, kCh, f, 52, &refused), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(raw->colourRange[1].outOffset[0], 4096);
    EXPECT_EQ(raw->colourRange[1].outOffset[2], 32768);
    EXPECT_EQ(raw->colourRange[1].highClip[1], 0xFFFFu);
    EXPECT_EQ(std::memcmp(&raw->colourRange[0], &video, sizeof video), 0) << "the video setting moved";
    sAlgoColourRangeSetting const still = raw->colourRange[1];
    flow = 2;
    std::memcpy(f + 48, &flow, 4);
    r.Send(CAlgoControl::kCmdCSCConfigSet, kCh, f, 52, &refused);
    EXPECT_EQ(refused, 1);
    std::memcpy(f + 20, &flow, 4);
    r.Send(CAlgoControl::kCmdCSCCoefficientsSet, kCh, f, 24, &refused);
    EXPECT_EQ(refused, 1);
    r.Send(CAlgoControl::kCmdCSCCoefficientsSet, 99, f, 24, &refused);
    EXPECT_EQ(refused, 1) << "a channel the controller does not have";
    EXPECT_EQ(std::memcmp(&raw->colourRange[1], &still, sizeof still), 0);
  });
}

// A gamma write goes to the descriptor's copy (and the colour block); one
// that would run past the 257 entries is refused before it touches either.
TEST_F(AlgoRawDomainCmd, GammaWritesAreKeptWithinTheTable) {
  OnBoard(this, [](Rig& r) {
    u16 curve[257];
    for (u32 i = 0; i < 257; ++i) curve[i] = u16(i * 255);
    auto gamma = [&](u16 start, u16 count) {
      u8 f[16] = {};
      u64 const p = u64(uintptr_t(curve));
      std::memcpy(f, &p, 8);
      std::memcpy(f + 8, &start, 2), std::memcpy(f + 12, &count, 2);
      f[14] = 1;
      u8 refused = 9;
      r.Send(CAlgoControl::kCmdGammaMemAccess, kCh, f, sizeof f, &refused);
      return refused;
    };
    EXPECT_EQ(gamma(0, 257), 0);
    sAlgoControlChDescr const* d = r.a->Descriptor(kCh);
    EXPECT_EQ(std::memcmp(d->gammaTable, curve, sizeof curve), 0);
    curve[0] = 7;  // a write from 250 takes the data's first entries
    EXPECT_EQ(gamma(250, 8), 1);
    EXPECT_EQ(d->gammaTable[250], 250 * 255);
    EXPECT_EQ(gamma(250, 7), 0);
    EXPECT_EQ(d->gammaTable[250], 7);
  });
}

// The component switch reaches the hardware subclass's (a component it has
// no switch for is refused); SBS and the focus-pixel description are kept.
TEST_F(AlgoRawDomainCmd, ComponentSwitchSBSAndFocusPixelSensor) {
  OnBoard(this, [](Rig& r) {
    auto comp = [&](i32 n, bool on) {
      u8 f[8] = {};
      std::memcpy(f, &n, 4);
      f[4] = on;
      u8 refused = 9;
      r.Send(CAlgoControl::kCmdComponentEnable, kCh, f, sizeof f, &refused);
      return refused;
    };
    EXPECT_EQ(comp(19, true), 0);
    EXPECT_EQ(comp(36, false), 0);
    EXPECT_EQ(comp(0, true), 1);
    EXPECT_EQ(comp(1000, true), 1);
    sAlgoControlChDescr const* d = r.a->Descriptor(kCh);
    u8 const on = 1;
    r.Send(CAlgoControl::kCmdSBSEnable, kCh, &on, 1);
    EXPECT_EQ(d->sbsEn, 1);
    u64 const sensor = 0x1234;
    r.Send(CAlgoControl::kCmdPDAFSensorSet, kCh, &sensor, sizeof sensor);
    EXPECT_EQ(std::memcmp(d->pdafSensor, &sensor, sizeof sensor), 0);
  });
}

// Defect correction on and off reaches raw scaler 0's bypass bit; the
// gain adaptation table keeps at most 8 points, its 8 gains and knobs whole.
TEST_F(AlgoRawDomainCmd, DefectCorrectionAndGainAdaptationTable) {
  OnBoard(this, [](Rig& r) {
    constexpr u32 kPdcDpc = 0x22C0;
    sAlgoControlChDescr const* d = r.a->Descriptor(kCh);
    for (u8 on : {1, 0, 1}) {
      r.Send(CAlgoControl::kCmdDPCEnable, kCh, &on, 1);
      EXPECT_EQ(d->dpcEn, on);
      EXPECT_EQ(r.Reg(kPdcDpc) & 1, on ? 0u : 1u) << "enable " << int(on);
    }
    for (u16 count : {u16(3), u16(12)}) {
      u8 f[26] = {};
      std::memcpy(f, &count, 2);
      for (int i = 0; i < 8; ++i) {
        u16 const g = u16(0x100 * (i + 1));
        std::memcpy(f + 2 + 2 * i, &g, 2);
        f[18 + i] = u8(10 + i);
      }
      r.Send(CAlgoControl::kCmdRNFKnobGainAdaptationTableSet, kCh, f, sizeof f);
      EXPECT_EQ(d->rnfKnobGainAdaptCount, count < 8 ? count : 8);
      EXPECT_EQ(d->rnfKnobGainAdaptGains[7], 0x800);
      EXPECT_EQ(d->rnfKnobGainAdaptKnobs[7], 17);
    }
  });
}

// The adapters' component numbers as the controller receives them.
TEST(BlockAdapters, ComponentNumbersMapToTheControllers) {
  std::pair<int, int> const bayer[] = {{1, 1}, {2, 4}, {5, 11}, {7, 4}, {8, 13}, {9, 2}, {10, 4},
                                       {11, 3}, {16, 14}, {19, 19}, {0, 4}, {20, 4}, {-1, 4}};
  for (auto [in, out] : bayer) EXPECT_EQ(CAlgoControlBayerProc::MapComponent(in), out) << "Bayer " << in;
  std::pair<int, int> const noiClr[] = {{1, 21}, {12, 32}, {16, 36}, {17, 43}, {18, 37}, {23, 42}, {24, 20}, {0, 20}};
  for (auto [in, out] : noiClr) EXPECT_EQ(CAlgoControlNoiClrProc::MapComponent(in), out) << "noise/colour " << in;
}

}  // namespace
