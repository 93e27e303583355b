// The statistics filter's region and component commands as a caller sends
// them: what reaches the block's registers and the header, the AF window
// record copied when the command arrives, and the refusals of components,
// thumbnails and records that do not exist.
#include <gtest/gtest.h>

#include <cstring>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/isp/CFEStatsDrvVuno.h"
#include "filters/FESTAT/CFEStatPayload.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "fwtest/board_test.h"

namespace {

using namespace festat;
using FEStatRegionCommands = fwtest::BoardTest;

// An ASSERT that fails inside the body returns from that lambda only, so the body's remaining
// checks are skipped while the task itself still ends normally.
template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        // Init runs before the body, and the bodies build their filter themselves, so no filter is
        // constructed ahead of the register configuration. If Init fails, the body is not run at
        // all.
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
        body();
      },
      {}, 20 * board::kSecond));
}

// A 640 x 480 input, unscaled and uncropped: block pixels are input pixels.
struct Rig {
  CFEStatVuno stat{"FEStat00", nullptr, 30, 96, 0};
  // EXPECT and not ASSERT, because a fatal assertion expands to a return statement that a
  // constructor cannot hold. The test therefore goes on after a failed size configuration.
  Rig() { EXPECT_EQ(stat.InputSizeConfig(640, 480), 0); }
  CFEStatsDrvVuno* D() { return stat.Driver(); }
  // Asks the driver rather than the filter's stored windows, so a test sees what was programmed.
  // The rectangle starts at zero and would show as zeros if the driver left it unwritten.
  sBTRect Region(u32 c) {
    sBTRect r{};
    D()->RegionGet(c, &r);
    return r;
  }
};

// The checks are non-fatal, so one wrong rectangle reports each of its differing fields, labelled
// with the caller's text.
void ExpectRect(sBTRect const& got, sBTRect const& want, char const* what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.width, want.width) << what;
  EXPECT_EQ(got.height, want.height) << what;
}

TEST_F(FEStatRegionCommands, ComponentRegionsAndTilesReachTheBlockAndReadBack) {
  OnBoard(this, [] {
    Rig rig;
    sComponentRect hist{1, CFESTAT_COMP_HIST0, {64, 32, 320, 200}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_COMPONENT_REGION_SET, &hist, sizeof hist), 0);
    ExpectRect(rig.Region(CFESTAT_COMP_HIST0), {64, 32, 320, 200}, "histogram region");
    // The row sum's height and column-sum width go into the header.
    sComponentRect rows{1, CFESTAT_COMP_ROWSUM, {0, 8, 640, 472}};
    // The region ends exactly on the input's lower edge, 8 + 472 = 480, and spans its full width.
    // The height expected in the header is that of the region, 472, not the input's 480.
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_COMPONENT_REGION_SET, &rows, sizeof rows), 0);
    ExpectRect(rig.Region(CFESTAT_COMP_ROWSUM), {0, 8, 640, 472}, "row-sum region");
    _FE_3A_Stats_Vuno const* h = rig.stat.Header();
    EXPECT_EQ(h->lumaRowSumHeight, 472u);
    u16 colWidth;
    // The width is copied out by its byte offset into a u16, which avoids reading the header
    // through a pointer of another type.
    std::memcpy(&colWidth, reinterpret_cast<u8 const*>(h) + 0x446, 2);
    EXPECT_EQ(colWidth, 640u);
    // Tiles over 640 x 400 from (16, 24): the header takes the origin the
    // block reports.
    sTileSetup tiles{1, 64, 50, {16, 24, 608, 376}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_TILE_SETUP, &tiles, sizeof tiles), 0);
    ExpectRect(rig.Region(CFESTAT_COMP_TILE), {16, 24, 608, 376}, "tile region");
    EXPECT_EQ(h->tileStartX, 16u);
    EXPECT_EQ(h->tileStartY, 24u);
    // The AF tile set-up keeps the face-AF limit region only.
    sBTRect const limit{100, 80, 200, 160};
    ASSERT_EQ(rig.stat.AFTileSetup(&limit, true), 0);
    ExpectRect(rig.stat.Windows()->faceAFLimit, limit, "face-AF limit region");
    u32 overlays[4];
    std::memcpy(overlays, reinterpret_cast<u8 const*>(h) + kFEStatHdrOverlays, sizeof overlays);
    EXPECT_EQ(overlays[0], 1u) << "channel 0: the overlay entries (1, 0), (0, 0)";
    // The OR is zero only if all three words are zero, so one check covers channels 1 to 3.
    EXPECT_EQ(overlays[1] | overlays[2] | overlays[3], 0u);

    for (u32 c : {0u, 16u, 99u}) {
      // The 16 x 16 rectangle lies well inside the input, which leaves the component number as the
      // reason for the refusal.
      sComponentRect bad{1, c, {0, 0, 16, 16}};
      EXPECT_EQ(rig.stat.Send(CFESTAT_CMD_COMPONENT_REGION_SET, &bad, sizeof bad), -1) << "component " << c;
    }
    ExpectRect(rig.Region(CFESTAT_COMP_HIST0), {64, 32, 320, 200}, "untouched by the refusals");

    // Read back at once, in input coordinates.
    sComponentRect q{1, CFESTAT_COMP_ROWSUM, {}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_COMPONENT_REGION_GET, &q, sizeof q, true), 0);
    ExpectRect(q.r, {0, 8, 640, 472}, "row-sum region read back");
    sComponentRect q0{1, 0, {}};
    EXPECT_EQ(rig.stat.Send(CFESTAT_CMD_COMPONENT_REGION_GET, &q0, sizeof q0, true), -1);
    // Regions without a block region answer what was stored.
    sBTRect const r14{8, 16, 64, 32};
    ASSERT_EQ(rig.stat.ComponentRegionSet(CFESTAT_COMP_14, &r14, true), 0);
    sBTRect got{};
    ASSERT_EQ(rig.stat.ComponentRegionGet(CFESTAT_COMP_14, &got), 0);
    ExpectRect(got, r14, "component 14 read back");
    // This relies on the AFTileSetup call above: the limit was never set through
    // ComponentRegionSet, yet it is answered under its component number.
    ASSERT_EQ(rig.stat.ComponentRegionGet(CFESTAT_COMP_FACEAF, &got), 0);
    ExpectRect(got, limit, "face-AF limit read back");
    sBTRect const awb{96, 64, 200, 120};
    ASSERT_EQ(rig.stat.AWBWindowSet(5, &awb, true), 0);
    sIdxRect g{1, 5, {}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_AWB_WINDOW_GET, &g, sizeof g, true), 0);
    ExpectRect(g.r, awb, "AWB window 5 read back");
    sIdxRect g8{1, 8, {}};
    EXPECT_EQ(rig.stat.Send(CFESTAT_CMD_AWB_WINDOW_GET, &g8, sizeof g8, true), -1);
  });
}

// The colour-conversion, colour-histogram, AF horizontal filter, defect and
// pre-scale commands are served: what is set reads back through the block,
// and the pre-scale moves the windows programmed after it.
TEST_F(FEStatRegionCommands, ConversionHistogramFilterAndPreScaleCommandsAreServed) {
  OnBoard(this, [] {
    Rig rig;
    sFEStatCSCConfig csc{};
    // Nine different values, 0x100 to 0x118 in steps of 3, so that two matrix words exchanged on
    // the way to the block or back would show.
    for (u32 i = 0; i < 9; i++) csc.c[i] = u16(0x100 + 3 * i);
    csc.flag = 1;
    ASSERT_EQ(rig.stat.CSCConfigSet(&csc), 0);
    sFEStatCSCConfig cscBack{};
    ASSERT_EQ(rig.stat.CSCConfigGet(&cscBack), 0);
    for (u32 i = 0; i < 9; i++) EXPECT_EQ(cscBack.c[i], csc.c[i]) << "matrix word " << i;

    sFEStatColorHistConfig ch{};
    for (u32 i = 0; i < 15; i++) ch.thresholds[i] = u16(100 * (i + 1));
    ASSERT_EQ(rig.stat.ColorHistConfigSet(&ch), 0);
    sFEStatColorHistConfig chBack{};
    ASSERT_EQ(rig.stat.ColorHistConfigGet(&chBack), 0);
    for (u32 i = 0; i < 15; i++) EXPECT_EQ(chBack.thresholds[i], ch.thresholds[i]) << "threshold " << i;

    i16 coef[16];
    // The subtraction is done in unsigned arithmetic and wraps for i up to 5; the cast to i16
    // brings the negative value back. The coefficients run from -40 (i = 0) to 65 (i = 15), so a
    // lost sign would show as well.
    for (u32 i = 0; i < 16; i++) coef[i] = i16(i * 7 - 40);
    ASSERT_EQ(rig.stat.AFHorzFiltCoefSet(coef), 0);
    i16 got[4][4];
    rig.D()->AFHorzFiltCoefGet(got);
    // The flat list fills the 4 x 4 array row by row: coefficient 6, which is 6 * 7 - 40 = 2, is
    // expected at got[1][2].
    for (u32 i = 0; i < 16; i++) EXPECT_EQ(got[i / 4][i % 4], coef[i]) << "coefficient " << i;

    EXPECT_EQ(rig.stat.DPRConfig(1, 40, 900, true), 0);
    EXPECT_EQ(rig.stat.DPRConfig(4, 40, 900, true), -1) << "no defect channel 4";
    EXPECT_EQ(rig.stat.SlinMemSet(nullptr, 0, 257), -1) << "no table";
    // The null area has to be refused at once. With a real area the call holds its caller until a
    // read-out, and no frame runs in this test to release it.
    EXPECT_EQ(rig.stat.ColorHistCapture(nullptr), -1) << "no area";

    // The host's decimation waits for the next frame's decimation step.
    ASSERT_EQ(rig.stat.DecimationConfig(1, 2), 0);
    EXPECT_EQ(rig.stat.Decimation()->PendingShiftX(), 1u);
    EXPECT_EQ(rig.stat.Decimation()->PendingShiftY(), 2u);
    EXPECT_TRUE(rig.stat.Decimation()->UpdatePending(0));
    EXPECT_TRUE(rig.stat.Decimation()->UpdatePending(1));
    EXPECT_EQ(rig.stat.DecimationConfig(32, 0), -1) << "a shift the scale cannot take";
    // The refused call must leave the earlier request in place, so the shift across is still the 1
    // given before.
    EXPECT_EQ(rig.stat.Decimation()->PendingShiftX(), 1u);

    // Half the input on the block: an AE window at (96, 64, 200, 120) of
    // the input lands at (48, 32) with a 100 x 60 size.
    ASSERT_EQ(rig.stat.PreScaleSet(0x8000, 0x8000, 0, 0), 0);
    sBTRect const w{96, 64, 200, 120};
    ASSERT_EQ(rig.stat.AEWindowSet(6, &w, true), 0);
    // Width sits in the upper half and height in the lower: 200 / 2 = 100 and 120 / 2 = 60 give
    // 0x0064003C.
    EXPECT_EQ(rig.stat.Header()->aeSize[6], 100u << 16 | 60u);
    sBTRect back{};
    ASSERT_EQ(rig.stat.AEWindowGet(6, &back), 0);
    // The window's values are all even, so halving them and doubling them again loses nothing and
    // the comparison can be exact.
    ExpectRect(back, w, "AE window 6 back in input coordinates");
  });
}

TEST_F(FEStatRegionCommands, TheAFWindowRecordIsTakenWhenTheCommandArrives) {
  OnBoard(this, [] {
    Rig rig;
    sCFEStatAFWindowsSet rec{};
    rec.rectangle[3] = {100, 60, 80, 40};
    rec.rectangle[7] = {400, 300, 120, 100};
    rec.enable[3] = rec.enable[7] = 1;
    // Only this small wrapper travels with the command, hence sizeof p; the record itself is
    // reached through the pointer and has to be valid while Send runs.
    sPtr<sCFEStatAFWindowsSet> p{1, &rec};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_AF_WINDOWS_SET, &p, sizeof p), 0);
    // If the filter looked at the record later, the 0xFF bytes would turn up as nonzero enables
    // and huge rectangles in the checks that follow.
    std::memset(&rec, 0xFF, sizeof rec);  // the caller's record may go at once
    _FE_3A_Stats_Vuno const* h = rig.stat.Header();
    // All sixteen flags are checked because the record replaces the whole set: a window it does
    // not enable is switched off, not left as it was.
    for (u32 w = 0; w < 16; w++) EXPECT_EQ(h->afEnable[w], (w == 3 || w == 7) ? 1 : 0) << "window " << w;
    EXPECT_EQ(rig.D()->IsAFWindowEnable(3), 1u);
    EXPECT_EQ(rig.D()->IsAFWindowEnable(0), 0u) << "window 0, on by default, is off";
    sBTRect got{};
    rig.D()->AFWindowGet(7, &got);
    ExpectRect(got, {400, 300, 120, 100}, "AF window 7");

    sPtr<sCFEStatAFWindowsSet> none{1, nullptr};
    EXPECT_EQ(rig.stat.Send(CFESTAT_CMD_AF_WINDOWS_SET, &none, sizeof none), -1);
  });
}

// Bracket windows given one by one, then marked configured: the first
// frame of a burst programs them in place of the AF windows.
TEST_F(FEStatRegionCommands, BracketWindowsGivenOneByOneTakeOverTheBurst) {
  OnBoard(this, [] {
    Rig rig;
    sIdxRect w3{1, 3, {120, 80, 64, 48}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET, &w3, sizeof w3), 0);
    sIdxRect w16{1, 16, {0, 0, 8, 8}};
    EXPECT_EQ(rig.stat.Send(CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET, &w16, sizeof w16), -1);
    // Neither the accepted window nor the refused one marks the set as configured; that takes the
    // separate command below.
    EXPECT_FALSE(rig.stat.Windows()->BracketConfigured());
    sU8 done{1, 0};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_CONFIGURED, &done, sizeof done), 0);
    ASSERT_TRUE(rig.stat.Windows()->BracketConfigured());
    // The frame's bracket step is called directly, so the test needs neither an input message nor
    // interrupts.
    rig.stat.Windows()->ConfigAFWindow4BracketCapture({true, 0, false});
    sBTRect got{};
    rig.D()->AFWindowGet(3, &got);
    ExpectRect(got, {120, 80, 64, 48}, "bracket window 3");
    EXPECT_EQ(rig.D()->IsAFWindowEnable(3), 1u);
    // Window 0 was never given a rectangle, so it takes this path although AF windows have it on
    // by default.
    EXPECT_EQ(rig.D()->IsAFWindowEnable(0), 0u) << "an empty bracket rectangle disables its window";
  });
}

TEST_F(FEStatRegionCommands, ThumbnailsLocalHistogramAndFPNSSettings) {
  OnBoard(this, [] {
    Rig rig;
    CFEStatWindows* w = rig.stat.Windows();
    // The cases share one filter and must run in this order, as the count carries over. Thumbnail
    // 1 makes it 1 and thumbnail 4 makes it 2; enabling 1 again does not count it twice; 6 is
    // refused and changes nothing; disabling 4 brings it back to 1.
    struct Case {
      u16 index, enable;
      int rc;
      u32 count;
    } const thumbs[] = {{1, 1, 0, 1}, {4, 1, 0, 2}, {1, 1, 0, 2}, {6, 1, -1, 2}, {4, 0, 0, 1}};
    for (auto const& c : thumbs) {
      sRec<sCFEStatThumbnailConfig> t{1, {c.index, c.enable, 0, 0}};
      EXPECT_EQ(rig.stat.Send(CFESTAT_CMD_THUMBNAIL_CONFIG_SET, &t, sizeof t), c.rc) << "thumbnail " << c.index;
      EXPECT_EQ(w->thumbnailCount, c.count) << "thumbnail " << c.index;
    }
    sRec<sCFEStatLocalhistConfig> lh{1, {0, 40, 30}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_LOCALHIST_CONFIG_SET, &lh, sizeof lh), 0);
    EXPECT_EQ(w->localBlockW, 40u);
    EXPECT_EQ(w->localBlockH, 30u);
    sFPNSSize fs{1, {16, 8, 320, 240}, {{1, 2, 3, 4, 5, 6}}};
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_FPNS_SIZE_SET, &fs, sizeof fs), 0);
    ExpectRect(rig.Region(CFESTAT_COMP_FPNS), {16, 8, 320, 240}, "FPNS region");
    // Packed like the AE sizes, width above height: 320 << 16 | 240 = 0x014000F0.
    EXPECT_EQ(w->fpnsPackedSize, 320u << 16 | 240u);
    sRec<sCFEStatFPNSConfig> fc{};
    fc.apply = 1;
    fc.r.values[4] = 100;
    fc.r.mode = 1;
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_FPNS_CONFIG_SET, &fc, sizeof fc), 0);
    // The configuration is looked up in the windows' requested copy; these checks do not read it
    // from the block.
    EXPECT_EQ(w->fpnsRequested.values[4], 100u);
    EXPECT_EQ(w->fpnsRequested.mode, 1u);
  });
}

TEST_F(FEStatRegionCommands, AZoomUpdateMovesCropScaleTilesAndThumbnails) {
  OnBoard(this, [] {
    Rig rig;
    sZoom z{};
    z.apply = 1;
    z.a = 1;
    z.b = 2;
    z.c = 32;  // tile interval across
    z.d = 32;  // and down
    u16 const rects[5][4] = {{80, 60, 480, 360}, {80, 60, 480, 360}, {0, 0, 640, 480}, {0, 0, 640, 480},
                             {80, 60, 480, 360}};
    // Five rectangles of four u16 values, 40 bytes in all, are copied as one run, so their order
    // in the table is their order in the command.
    std::memcpy(z.r, rects, sizeof rects);
    z.e = 4;
    z.f = 3;
    ASSERT_EQ(rig.stat.Send(CFESTAT_CMD_STAT_ZOOM_UPDATE, &z, sizeof z), 0);
    CFEStatWindows* w = rig.stat.Windows();
    EXPECT_TRUE(w->cropScaleConfigured);
    EXPECT_EQ(w->cropScaleFirst, 1u);
    EXPECT_EQ(w->cropScaleSecond, 2u);
    EXPECT_EQ(w->tileIntervalH, 32u);
    EXPECT_EQ(w->tileIntervalV, 32u);
    // Decimation and crop are left to the next frame, whereas the tile region read below is
    // already on the block when Send returns.
    EXPECT_TRUE(w->renewalPending) << "the next frame renews decimation and crop";
    sBTRect t = rig.Region(CFESTAT_COMP_TILE);
    // The origin (80, 60) tells the zoomed rectangles from the two full-size ones, which start at
    // (0, 0).
    EXPECT_EQ(t.x, 80u);
    EXPECT_EQ(t.y, 60u);
  });
}

}  // namespace
