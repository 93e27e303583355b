// The processing controller's lens-shading commands (ids 27-37) through its
// dispatcher on a board: what the descriptor keeps and what reaches the
// channel's lens-shading generator and adaptive corrector.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "filters/AlgoControl/AlgoControlSetup.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "fwtest/board_test.h"

namespace {

constexpr unsigned long kCh = 1;

// Build makes the register pools first, then the engine server, its client and the controller, and
// DownstreamInit comes last because it hands the client to channel kCh. Each ASSERT there leaves
// Build alone, so a caller has to look for a fatal failure before it uses the pointers.
struct Rig {
  CIspEngineClientVuno* client = nullptr;
  CAlgoControlVuno* a = nullptr;
  void Build() {
    ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 10), 0);
    ASSERT_EQ(CIspFDRegConfigVuno::Init(8), 0);
    new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10);
    client = new CIspEngineClientVuno("C", nullptr, 1);
    a = new CAlgoControlVuno("AlgoCtrl", nullptr, 25, 16, 4);
    ASSERT_EQ(a->DownstreamInit(kCh, nullptr, nullptr, client), 0);
  }
  // LensShadingObjects fills both pointers in one call; this helper and Als each return one half.
  CLensShadingVano* Ls() {
    CLensShadingVano* ls;
    CAdaptiveLS2* als;
    a->LensShadingObjects(kCh, &ls, &als);
    return ls;
  }
  CAdaptiveLS2* Als() {
    CLensShadingVano* ls;
    CAdaptiveLS2* als;
    a->LensShadingObjects(kCh, &ls, &als);
    return als;
  }
};

using AlgoLensShadingCmd = fwtest::BoardTest;

void OnBoard(fwtest::BoardTest* t, std::function<void(Rig&)> body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        // The rig lives on the task's stack, so the body has to finish with it before the lambda
        // returns.
        Rig r;
        r.Build();
        if (!::testing::Test::HasFatalFailure()) body(r);
      },
      {}, 20 * board::kSecond));
}

// A flat calibration in which only the column count varies. Plane p starts at entry p * 221, and
// 221 is 17 x 13, so at width 17 the four planes lie end to end at 0, 221, 442 and 663.
std::unique_ptr<sCIspCmdNorrowChLSCConfigure> Calibration(u16 width) {
  auto c = std::make_unique<sCIspCmdNorrowChLSCConfigure>();
  std::memset(c.get(), 0, sizeof *c);
  c->calibWidth = 1024, c->calibHeight = 768;
  for (u32 p = 0; p < 4; ++p) c->planes[p] = {8192, 32, 32, u16(p * 221), 34, 0, 0, width, 13};
  for (u16& v : c->data) v = 8192;
  return c;
}

TEST_F(AlgoLensShadingCmd, CalibrationReadoutAndMode) {
  OnBoard(this, [](Rig& r) {
    ASSERT_NE(r.Ls(), nullptr);
    ASSERT_NE(r.Als(), nullptr);
    auto cal = Calibration(17);
    EXPECT_EQ(r.a->LensShadingModeSet(kCh, 1), 0);
    EXPECT_EQ(r.a->LsParamsFullImageSet(kCh, cal.get()), 0);
    sAlgoControlChDescr* d = r.a->Descriptor(kCh);
    // The descriptor keeps the caller's address rather than a copy, so cal has to outlive its use
    // by the channel.
    EXPECT_EQ(d->lsFullParams, cal.get());
    EXPECT_EQ(d->lsAdaptive, 1);
    EXPECT_EQ(r.Ls()->FullGridWidth(), 17);
    // The full-image table is normalised in mode 1: 8192 over 8192 x 1.1.
    u16 v;
    std::memcpy(&v, r.Ls()->FullImageTable(), 2);
    // 8192 x 1.1 is 9011 in whole numbers, and adding 4505, half of that, rounds to nearest:
    // 67108864 / 9011 gives 7447, about 0.909 with 8192 as 1.0.
    EXPECT_EQ(v, ((8192u << 13) + 4505) / 9011);
    // Beyond 64 columns: refused, the channel keeps its calibration.
    auto big = Calibration(65);
    // A refused calibration still answers 0; the refusal shows only in the pointer that stays at
    // cal.
    EXPECT_EQ(r.a->LsParamsFullImageSet(kCh, big.get()), 0);
    EXPECT_EQ(d->lsFullParams, cal.get());
    sLSParamsCropped ro{};
    ro.outputWidth = 640;
    EXPECT_EQ(r.a->LSParamsCroppedImageSet(kCh, &ro), 0);
    EXPECT_EQ(d->lsCroppedPresent, 1);
    EXPECT_EQ(d->lsCroppedParams.outputWidth, 640u);
    EXPECT_EQ(r.a->FlashLsParamsFullImageSet(kCh, nullptr), 0);
    // The flag is set even for a null table, so it does not prove that flash calibration data
    // exists.
    EXPECT_EQ(d->lsFlashPresent, 1);
    EXPECT_EQ(r.a->FlashLSCEnable(kCh, false), 0);
    EXPECT_FALSE(r.Ls()->FlashLSCEnabled());
  });
}

TEST_F(AlgoLensShadingCmd, AdaptiveLensShading) {
  OnBoard(this, [](Rig& r) {
    EXPECT_EQ(r.a->ALSEnableSet(kCh, true, 2), 0);
    EXPECT_TRUE(r.Als()->IsEnabled());
    EXPECT_EQ(r.Als()->Method(), kALSMethodThumbnail);
    // Tables above 3 and counts above 4 answer 1 (refused); the table stays.
    i64 const c[16] = {5, 6, 7, 8};
    // Each refused call breaks one limit only: table 4 with a good count here, then a count of 16
    // on table 0.
    EXPECT_EQ(r.a->ALSPolynomialTableSet(kCh, 4, 4, 5000, c), 1);
    EXPECT_EQ(r.a->ALSPolynomialTableSet(kCh, 0, 16, 5000, c), 1);
    EXPECT_EQ(r.a->ALSPolynomialTableSet(kCh, 2, 4, 5500, c), 0);
    u8 count = 0;
    u32 cct = 0;
    i64 got[4] = {};
    EXPECT_EQ(r.Als()->GetALSPolynomialTable(2, &count, &cct, got), 0);
    EXPECT_EQ(cct, 5500u);
    EXPECT_EQ(got[3], 8);
    EXPECT_EQ(r.Als()->GetALSPolynomialTable(0, &count, &cct, got), 0);
    // Still 2000, not the 5000 that the refused call on table 0 carried.
    EXPECT_EQ(cct, 2000u);
    // Test pattern 2 changes nothing; fast mode reaches the corrector.
    EXPECT_EQ(r.a->ALSTestPatternSet(kCh, 2), 0);
    EXPECT_EQ(r.a->ALSFastmodeEnable(kCh, true), 0);
    EXPECT_TRUE(r.Als()->FastMode());
    EXPECT_EQ(r.a->ALSCOperationModeSet(kCh, 1), 0);
    // A library outside the format is refused; a good one is taken.
    auto lib = std::make_unique<sCIspCmdChAls2ProfileSet>();
    CAdaptiveLS2::BuiltInProfile(1, &lib->body);
    // The built-in profile fills the rest of the library, so the node count is the one field that
    // decides: 70 is refused, 65 taken. Both calls answer 0, so the corrector's library pointer
    // tells them apart.
    lib->body.nodeCountX = 70;
    EXPECT_EQ(r.a->ALS2ProfileSet(kCh, lib.get()), 0);
    EXPECT_NE(r.Als()->Library(), &lib->body);
    lib->body.nodeCountX = 65;
    EXPECT_EQ(r.a->ALS2ProfileSet(kCh, lib.get()), 0);
    EXPECT_EQ(r.Als()->Library(), &lib->body);
    // A channel the controller does not have is refused.
    EXPECT_EQ(r.a->ALSPolynomialTableSet(9, 0, 4, 5000, c), 1);
  });
}

}  // namespace
