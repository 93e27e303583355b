// The controller's statistics commands through their proxies, on the
// controller's task, with a recording statistics driver: window and region
// placement in the decimated grid, the unit configuration, the header and
// stats record they leave, and the refusal of indices out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AlgoControlSetupServices.h"
#include "AlgoControlStandIn.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "fwtest/framework.h"
#include "pdaf/PDAFISPPDP.h"

namespace {

using V = std::vector<u32>;

// Records one call: its kind and arguments. Every operation is also kept
// by name, reads included, in the order the driver saw them: the whole
// traffic one command caused.
using Op = std::pair<std::string, V>;
// The two logs differ in reach. list takes the operations that have a kind constant, with the kind
// as word 0, so each entry must hold at least that word. ops takes reads and plain switches as
// well, under the method's name. Tests that want the latest call of a kind search list; the per-id
// test compares ops whole.
struct Calls {
  std::vector<V> list;
  std::vector<Op> ops;
  void Add(V v) { list.push_back(std::move(v)); }
  void Rec(std::string name, V v) { ops.emplace_back(std::move(name), std::move(v)); }
  // Searches from the newest entry backwards and strips the kind word, so {kAEWin, 2, 100, 200,
  // 500, 500} comes back as {2, 100, 200, 500, 500}. The result is a copy and outlives a later
  // clear of the list.
  V Last(u32 kind) const {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if ((*it)[0] == kind) return V(it->begin() + 1, it->end());
    // With no call of that kind the answer is an empty vector, which is unequal to an expectation
    // that names arguments, so a command that programmed nothing fails the comparison instead of
    // crashing.
    return {};
  }
  size_t Count(u32 kind) const {
    size_t n = 0;
    // The comparison yields a bool, which adds 0 or 1 to the count.
    for (V const& v : list) n += v[0] == kind;
    return n;
  }
};

// Turns a configuration struct into comparable words: its bytes are taken as 16-bit units and each
// is widened to u32. A recorded struct and an expected one can then be compared as vectors, with
// the differing word printed on failure.
template <class T>
V Words16(T const& v) {
  // The count rounds down, so the copy below stays inside v even for a struct of odd size; its
  // last byte would then be left out.
  V out(sizeof v / 2);
  u16 w[sizeof v / 2];
  // memcpy instead of a pointer cast, because reading a struct through a u16 pointer would break
  // the aliasing rules.
  std::memcpy(w, &v, sizeof w);
  for (size_t i = 0; i < out.size(); ++i) out[i] = w[i];
  return out;
}

// Unscoped with u32 as the underlying type, so that a kind can stand in a braced V next to the
// arguments without a narrowing error. AE and AWB windows share kAEWin and kAEOn, since both reach
// the driver through the same two operations.
enum : u32 {
  kAEWin = 1, kAEOn, kAFWin, kAFOn, kTile, kTileInt, kThumbRegion, kThumbFactor, kThumbOn, kBayerSum, kHist,
  kLscInterval, kLscOffset, kLscSpacing, kGain, kOffsets, kClips, kRowSum, kSdec
};

// A black-level unit (BLC, IBLC or AFIBLC by its name).
class RecGOC : public CISPGOCDrv {
 public:
  // The base gets the name "BLC" for each of the three units; tag is what tells their entries
  // apart in ops. The recorder is borrowed from the RecStats that owns this unit.
  RecGOC(Calls* c, char const* tag) : CISPGOCDrv("BLC", nullptr), c(c), tag(tag) {}
  void Enable(bool on) override { c->Rec(tag + ".Enable", {on}); }
  void RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { c->Rec(tag + ".RegionSet", {x0, y0, x1, y1}); }
  // The list entry carries no tag, so Last(kGain) answers for whichever of the three units was
  // programmed last. Where the unit matters, the test has to look at ops, which has "BLC.GainSet"
  // or "IBLC.GainSet".
  void GainSet(u32 ch, u32 g) override {
    c->Add({kGain, ch, g});
    c->Rec(tag + ".GainSet", {ch, g});
  }
  void OffsetsSet(u32 ch, u32 a, u32 b) override {
    c->Add({kOffsets, ch, a, b});
    c->Rec(tag + ".OffsetsSet", {ch, a, b});
  }
  void ClipsSet(u32 ch, u32 a, u32 b) override {
    c->Add({kClips, ch, a, b});
    c->Rec(tag + ".ClipsSet", {ch, a, b});
  }
  // Not owned: points at the calls member of the enclosing RecStats, which holds this unit as a
  // member and so lives as long as it does.
  Calls* c;
  std::string tag;
};

// Records the lens-shading unit into the same Calls as the statistics driver, so the order of
// operations across units is kept. One grid command reaches it as five calls: interval, offset,
// spacing, first pixel and table.
class RecLSC : public CISPLSCDrv {
 public:
  explicit RecLSC(Calls* c) : CISPLSCDrv("LSC", nullptr), c(c) {}
  void Enable(bool on) override { c->Rec("LSC.Enable", {on}); }
  void RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { c->Rec("LSC.RegionSet", {x0, y0, x1, y1}); }
  void ConfigFirstPix(u32 p) override { c->Rec("LSC.ConfigFirstPix", {p}); }
  // The table address is cut to its low 32 bits to fit a u32 word. The explicit cast is needed, as
  // a u64 in a braced V would be a narrowing error. The test's address, 0x1000, is unchanged by
  // it.
  void LSCTableSet(u64 t, u32 n) override { c->Rec("LSC.LSCTableSet", {u32(t), n}); }
  // The third argument goes to ops but not to list, so Last(kLscInterval) is compared with two
  // words while the per-id test expects three.
  void GridIntervalSet(u32 x, u32 y, u32 z) override {
    c->Add({kLscInterval, x, y});
    c->Rec("LSC.GridIntervalSet", {x, y, z});
  }
  void GridOffsetSet(u32 x, u32 y) override {
    c->Add({kLscOffset, x, y});
    c->Rec("LSC.GridOffsetSet", {x, y});
  }
  void GridSpacingSet(u32 x, u32 y) override {
    c->Add({kLscSpacing, x, y});
    c->Rec("LSC.GridSpacingSet", {x, y});
  }
  Calls* c;
};

// The statistics driver as a recording stand-in: every operation a
// statistics command reaches is recorded with its arguments, and what the
// settings operations set is stored so that the reads answer it back.
class RecStats : public CISPFEStatsDrvVuno {
 public:
  // The cast gives the null pointer a type, which settles the base constructor's parameter. The
  // four units receive the address of this object's calls, so their traffic and the driver's own
  // land in one sequence.
  RecStats()
      : CISPFEStatsDrvVuno("FEStatsProcDrv00", nullptr, static_cast<CIspHWRegConfigVuno*>(nullptr), 0x3000),
        goc(&calls, "BLC"), iblcDrv(&calls, "IBLC"), afiblcDrv(&calls, "AFIBLC"), lscDrv(&calls) {}
  // Shorthand for the ops log alone. Operations that also need a kind entry call calls.Add beside
  // it.
  void R(char const* name, V v) { calls.Rec(name, std::move(v)); }
  // Serves AE and AWB windows alike. The corners arrive with the far one exclusive and are stored
  // as origin and size for the read: 100, 200, 500, 500 becomes {100, 200, 400, 300}.
  void AWBAEWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kAEWin, w, x0, y0, x1, y1});
    R("AWBAEWindowCongfig", {w, x0, y0, x1, y1});
    // The call is recorded whatever the index, so that a window which should have been refused is
    // seen by the test; the bound only protects the array of 8.
    if (w < 8) ae[w] = {x0, y0, x1 - x0, y1 - y0};
  }
  void AWBAECongfig(u32 w, bool on) override {
    calls.Add({kAEOn, w, on});
    R("AWBAECongfig", {w, on});
  }
  // Answers what the last placement of that window stored, or a rectangle a test wrote into ae
  // directly. A window not placed yet reads as zeros, as does an index of 8 or more.
  void AWBAEWindowGet(u32 w, sBTRect* r) override {
    R("AWBAEWindowGet", {w});
    *r = w < 8 ? ae[w] : sBTRect{};
  }
  // The same scheme as for the AE windows, with 16 places. The rectangle stored here is in the
  // block's own grid; turning it back into sensor coordinates is the controller's work and is what
  // the read tests check.
  void AFWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kAFWin, w, x0, y0, x1, y1});
    R("AFWindowCongfig", {w, x0, y0, x1, y1});
    if (w < 16) af[w] = {x0, y0, x1 - x0, y1 - y0};
  }
  void AFCongfig(u32 w, bool on) override {
    calls.Add({kAFOn, w, on});
    R("AFCongfig", {w, on});
  }
  void AFWindowGet(u32 w, sBTRect* r) override {
    R("AFWindowGet", {w});
    *r = w < 16 ? af[w] : sBTRect{};
  }
  // The region is recorded but not stored: RegionGet has a fixed answer for the tiles, whatever is
  // set here.
  void TileRegisonSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kTile, x0, y0, x1, y1});
    R("TileRegisonSet", {x0, y0, x1, y1});
  }
  // The vertical interval comes first. A command given 64 across and 48 down at shift 1 therefore
  // arrives here as {24, 32}.
  void TileIntervalSet(u32 v, u32 h) override {
    calls.Add({kTileInt, v, h});
    R("TileIntervalSet", {v, h});
  }
  // The tile answer is a fixed origin of 20, 24 that differs from the regions the tests request,
  // so a header that shows it must have been filled from this read and not from the request. Other
  // components answer the region member, which a test sets beforehand.
  void RegionGet(u32 comp, sBTRect* r) override {
    R("RegionGet", {comp});
    *r = comp == CFESTAT_COMP_TILE ? sBTRect{20, 24, 0, 0} : region;
  }
  void ThumbnailRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kThumbRegion, x0, y0, x1, y1});
    R("ThumbnailRegionSet", {x0, y0, x1, y1});
  }
  void ThumbnailDownsampleFactorSet(u32 fx, u32 fy) override {
    calls.Add({kThumbFactor, fx, fy});
    R("ThumbnailDownsampleFactorSet", {fx, fy});
  }
  void ThumbnailEnable(u32 t, bool on) override {
    calls.Add({kThumbOn, t, on});
    R("ThumbnailEnable", {t, on});
  }
  // One call per window; the controller expands its window mask before it comes here, so the order
  // of the list entries shows the order in which the mask's bits were taken.
  void AFBayerYSumModeSet(u32 w, u32 a, u32 b) override {
    calls.Add({kBayerSum, w, a, b});
    R("AFBayerYSumModeSet", {w, a, b});
  }
  void HistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kHist, x0, y0, x1, y1});
    R("HistogramRegionSet", {x0, y0, x1, y1});
  }
  void LumaRowSumRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kRowSum, x0, y0, x1, y1});
    R("LumaRowSumRegionSet", {x0, y0, x1, y1});
  }
  void SDECRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    calls.Add({kSdec, x0, y0, x1, y1});
    R("SDECRegionSet", {x0, y0, x1, y1});
  }
  // From here on, operations without a kind constant go to ops alone. An empty list says nothing
  // about them; the per-id test is where their arguments are compared.
  void ColorHistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override {
    R("ColorHistogramRegionSet", {x0, y0, x1, y1});
  }
  void Histogram1RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { R("Histogram1RegionSet", {x0, y0, x1, y1}); }
  void LocalHistRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { R("LocalHistRegionSet", {x0, y0, x1, y1}); }
  void FPNSRegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override { R("FPNSRegionSet", {x0, y0, x1, y1}); }
  void DPRThresholdSet(u32 c, u32 t, u32 l) override { R("DPRThresholdSet", {c, t, l}); }
  void DPREnable(bool on) override { R("DPREnable", {on}); }
  void ColorHistogramEnable(bool on) override { R("ColorHistogramEnable", {on}); }
  void LumaRowSumEnable(bool on) override { R("LumaRowSumEnable", {on}); }
  void HistogramEnable(bool on) override { R("HistogramEnable", {on}); }
  void Histogram1Enable(bool on) override { R("Histogram1Enable", {on}); }
  void LocalHistogramEnable(bool on) override { R("LocalHistogramEnable", {on}); }
  void SlinEnable(bool on) override { R("SlinEnable", {on}); }
  void AWBAEPixelFilterSel(u32 w, u32 a, u32 b, u32 c, u32 d) override { R("AWBAEPixelFilterSel", {w, a, b, c, d}); }
  void TilePixelFilterSel(u32 a, u32 b, u32 c, u32 d) override { R("TilePixelFilterSel", {a, b, c, d}); }
  void PixelFilterConfig(u32 i, u32 colour, u32 cond, u32 flag) override {
    R("PixelFilterConfig", {i, colour, cond, flag});
  }
  void PixelFilterLumaMinMaxConfig(u32 i, u32 lo, u32 hi) override { R("PixelFilterLumaMinMaxConfig", {i, lo, hi}); }
  void PixelFilterWinConfig(u32 i, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h) override {
    R("PixelFilterWinConfig", {i, a, b, c, d, e, f, g, h});
  }
  // Keeps a copy of the settings, from which both the full read and the matrix read answer. The
  // controller reads the matrix back after setting it, so the store must be filled before that
  // read arrives.
  void CSCSet(sFEStatCSCConfig const* cfg) override {
    csc = *cfg;
    R("CSCSet", Words16(*cfg));
  }
  void CSCGet(sFEStatCSCConfig* cfg) override {
    R("CSCGet", {});
    *cfg = csc;
  }
  // The conversion's matrix as the unit holds it: its first nine words.
  void CCMCoefficientsGet(i16 c[9]) override {
    R("CCMCoefficientsGet", {});
    // 18 bytes are nine 16-bit coefficients.
    std::memcpy(c, csc.c, 18);
  }
  void CSC2Set(sFEStatCSC2Config const* cfg) override {
    csc2 = *cfg;
    R("CSC2Set", Words16(*cfg));
  }
  void CSC2Get(sFEStatCSC2Config* cfg) override {
    R("CSC2Get", {});
    *cfg = csc2;
  }
  // Counterpart of CCMCoefficientsGet for the second conversion: the first nine words of what
  // CSC2Set stored.
  void csc2CoefficientsGet(i16 c[9]) override {
    R("csc2CoefficientsGet", {});
    std::memcpy(c, csc2.c, 18);
  }
  void SetColorHistConfig(sFEStatColorHistConfig const* cfg) override {
    colorHist = *cfg;
    R("SetColorHistConfig", Words16(*cfg));
  }
  void GetColorHistConfig(sFEStatColorHistConfig* cfg) override {
    R("GetColorHistConfig", {});
    *cfg = colorHist;
  }
  // Records the length with the first and last entries in place of the whole table. The count must
  // be at least 1, since entry count - 1 is read. A table of 33 entries in steps of 32 gives {33,
  // 0, 1024}.
  int SetCSCGamma(u16 const* table, u16 count) override {
    R("SetCSCGamma", {count, table[0], table[count - 1]});
    return 0;
  }
  // Three channels, each with its own scale and offset; the controller calls this once per
  // channel. A higher index is recorded but not stored.
  void HistogramScaleOffsetSet(u32 i, u32 scale, u32 offset) override {
    if (i < 3) hist0[i][0] = scale, hist0[i][1] = offset;
    R("HistogramScaleOffsetSet", {i, scale, offset});
  }
  // Both outputs are written in either case, with zeros for an index past the three channels.
  void HistogramScaleOffsetGet(u32 i, u32* scale, u32* offset) override {
    R("HistogramScaleOffsetGet", {i});
    *scale = i < 3 ? hist0[i][0] : 0, *offset = i < 3 ? hist0[i][1] : 0;
  }
  void HistogramConfig(u32 colour) override {
    histColour = colour;
    R("HistogramConfig", {colour});
  }
  u32 HistogramConfigGet() override {
    R("HistogramConfigGet", {});
    return histColour;
  }
  // Like histogram 0 but with four channels and no colour selection.
  void Histogram1ScaleOffsetSet(u32 i, u32 scale, u32 offset) override {
    if (i < 4) hist1[i][0] = scale, hist1[i][1] = offset;
    R("Histogram1ScaleOffsetSet", {i, scale, offset});
  }
  void Histogram1ScaleOffsetGet(u32 i, u32* scale, u32* offset) override {
    R("Histogram1ScaleOffsetGet", {i});
    *scale = i < 4 ? hist1[i][0] : 0, *offset = i < 4 ? hist1[i][1] : 0;
  }
  // Stores the nine taps by space and filter and records them after those two indices, which gives
  // an eleven-word entry.
  void SetAF2DFilterCoef(u32 space, u32 filter, i16 const c[9]) override {
    if (space < 2 && filter < 2) std::memcpy(af2d[space][filter], c, 18);
    // The braces matter: they make a vector of the two indices, where parentheses would make one
    // of space elements, each holding filter.
    V v{space, filter};
    // A negative tap is sign-extended by the cast, so -2 is recorded as 0xFFFFFFFE. Expectations
    // must be written as u32(-2) to match.
    for (int i = 0; i < 9; ++i) v.push_back(u32(c[i]));
    R("SetAF2DFilterCoef", v);
  }
  // For a space or filter above 1 the caller's array is left as it was.
  void GetAF2DFilterCoef(u32 space, u32 filter, i16 c[9]) override {
    R("GetAF2DFilterCoef", {space, filter});
    if (space < 2 && filter < 2) std::memcpy(c, af2d[space][filter], 18);
  }
  void ThumbnailConfig(u32 t, u32 g, u32 in) override { R("ThumbnailConfig", {t, g, in}); }
  void LocalHistogramConfig(u32 in) override { R("LocalHistogramConfig", {in}); }
  void LocalHistogramBlockSizeSet(u32 w, u32 h) override { R("LocalHistogramBlockSizeSet", {w, h}); }
  void AFHorzFiltCoefSet(i16 const c[4][4]) override {
    // The size is taken from the member because the parameter c is really a pointer to rows of
    // four, whose sizeof would be that of a pointer.
    std::memcpy(horz, c, sizeof horz);
    V v;
    // Flattens the 4 x 4 taps row by row: entry 6 is row 1, column 2.
    for (int i = 0; i < 16; ++i) v.push_back(u32(c[i / 4][i % 4]));
    R("AFHorzFiltCoefSet", v);
  }
  void AFHorzFiltCoefGet(i16 c[4][4]) override {
    R("AFHorzFiltCoefGet", {});
    std::memcpy(c, horz, sizeof horz);
  }
  void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d) override { R("AFHorzFiltEnableSet", {a, b, c, d}); }
  void AFHorzFiltSumModeSet(u32 m, u32 a, u32 b, u32 c, u32 d) override {
    R("AFHorzFiltSumModeSet", {m, a, b, c, d});
  }
  void AFHorzFiltThdSet(u32 a, u32 b, u32 c, u32 d) override { R("AFHorzFiltThdSet", {a, b, c, d}); }
  void FPNSConfigSet(sCFEStatFPNSConfig const* cfg) override {
    R("FPNSConfigSet", V(cfg->values, cfg->values + 12));
  }
  void FPNSSizeSet(sCFEStatFPNSSize const* s) override { R("FPNSSizeSet", Words16(*s)); }
  // Records the first data word instead of the address, so expectations do not depend on where the
  // table lies. data must point at one word or more. The answer 0 stands for success.
  int SLinMemAccess(u32 channel, u32* data, u32 offset, u32 count, bool write) override {
    R("SLinMemAccess", {channel, data[0], offset, count, write});
    return 0;
  }
  void DecimationClipPreserveSet(bool on) override { R("DecimationClipPreserveSet", {on}); }
  void AFSumEnableSet(bool on) override { R("AFSumEnableSet", {on}); }
  void AFSum2EnableSet(bool on) override { R("AFSum2EnableSet", {on}); }
  void AFCountValidPixEnableSet(bool on) override { R("AFCountValidPixEnableSet", {on}); }
  void AFCamYSumModeSet(u32 w, u32 a, u32 b) override { R("AFCamYSumModeSet", {w, a, b}); }
  void AFCamYOutputFunctionSet(u32 a, u32 b, u32 c, u32 d) override { R("AFCamYOutputFunctionSet", {a, b, c, d}); }
  bool AFBayerYOutputFunctionSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) override {
    R("AFBayerYOutputFunctionSet", {a, b, c, d, e, f});
    return true;
  }
  // Fills in the grid dimensions alone and leaves the rest of the header as it finds it. The 4 x 3
  // tiles are what the buffer-size check in the unit configuration test counts on. The call is not
  // recorded, so it does not appear in the traffic a configuration read is compared with.
  void StatsHdrGet(_FE_3A_Stats_Vuno* h) override {
    h->tileColumns = 4, h->tileRows = 3;
  }
  // The four getters hand out members of this object, so the pointers are good as long as the
  // driver is. They are not recorded; what is done with the unit is.
  CISPGOCDrv* BLCDrvGet() override { return &goc; }
  CISPGOCDrv* IBLCDrvGet() override { return &iblcDrv; }
  CISPGOCDrv* AFIBLCDrvGet() override { return &afiblcDrv; }
  CISPLSCDrv* LSCDrvGet() override { return &lscDrv; }
  // One recorder for the driver and its four units, which is what makes an expectation such as
  // "IBLC.RegionSet before AFIBLC.RegionSet" possible.
  Calls calls;
  RecGOC goc, iblcDrv, afiblcDrv;
  RecLSC lscDrv;
  // In block coordinates and zero at the start. Tests write here directly when they want a read to
  // answer a known rectangle without placing a window first.
  sBTRect ae[8] = {}, af[16] = {};
  sBTRect region{};
  sFEStatCSCConfig csc{};
  sFEStatCSC2Config csc2{};
  sFEStatColorHistConfig colorHist{};
  u32 hist0[3][2] = {}, hist1[4][2] = {}, histColour = 0;
  // Indexed by space, then filter, then tap.
  i16 af2d[2][2][9] = {};
  i16 horz[4][4] = {};
};

// The rig with the controller's own command sender, for blocks of any
// size; it checks that each proxy's block is its table row's size.
class TableRig : public algotest::Rig {
 public:
  using Rig::Rig;
  using CAlgoControl::SendCmd;
  // Looks at each command on its way to the base rig and then passes it on unchanged. An id
  // without a row in the table is passed on without a size check.
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override {
    sAlgoStatCmd const* row = StatCmdGet(id);
    if (proxies && row != nullptr) {
      EXPECT_EQ(size, row->argBytes) << "the proxy of id " << id;
    }
    return Rig::CmdProcessor(id, size, room, args);
  }
  // Cleared by the test that walks the table, since it sends blocks one byte too short on purpose
  // and would trip the size check above.
  bool proxies = true;
};

// Ties the rig, the recording driver and channel 1 together. The driver sits in the slot of
// statistics unit 0, so tests send their commands to unit 0; with unit 2 they expect a refusal.
struct Fixture {
  TableRig* a = new TableRig(4, 4, 2);
  RecStats* drv = new RecStats;
  sAlgoControlChDescr* d = a->Descriptor(1);
  // A view into the descriptor's header for unit 0, not a copy: what a command writes there is
  // visible through hdr at once, and the pointer ends with the rig.
  _FE_3A_Stats_Vuno* hdr = reinterpret_cast<_FE_3A_Stats_Vuno*>(d->statHdr[0]);
  Fixture() {
    // The slot must be filled before the first command, as commands that need a driver are refused
    // without one.
    d->drivers[kDrvFEStats0] = drv;
    Stream(4000, 3000, 0);
  }
  ~Fixture() {
    // The rig must not be left with a pointer to a deleted driver, so the slot is emptied first,
    // then the driver goes, then the rig. ServicesEnd comes last, when the rig no longer exists.
    d->drivers[kDrvFEStats0] = nullptr;
    delete drv;
    delete a;
    algotest::ServicesEnd();
  }
  sAlgoControlStatsStream& St() { return d->stats[0]; }
  // Sets the geometry that the placement arithmetic reads: the full size, one shift for both axes
  // and the crop ahead of the block. The default crop is all zeros. Other stream fields keep what
  // earlier commands left, so calling this again does not reset the stream.
  void Stream(u16 w, u16 h, u8 shift, sAlgoRect crop = {0, 0, 0, 0}) {
    St().fullW = w, St().fullH = h;
    St().decX = St().decY = shift;
    St().preCrop = crop;
  }
};

// Starts the framework with its state machines and runs the body inside it. The Fixture is built
// and destroyed within that run, so the rig is gone before the framework is. The ASSERT macros
// return without a value, which is why this function and the bodies return void; a failed ASSERT
// in a body leaves that body alone.
void OnBoard(std::function<void(Fixture&)> body) {
  fwtest::FrameworkStart start;
  start.stateMachines = true;
  ASSERT_TRUE(fwtest::RunFramework(start, [&] {
    Fixture f;
    body(f);
  }));
}

// Must agree with the descriptor the Fixture takes, which is that of channel 1; otherwise commands
// would change a channel the checks do not look at.
constexpr unsigned long kCh = 1;
// The header's size word: width in the upper 16 bits, height in the lower. 200 x 150 gives
// 0xC80096. The height has to stay below 65536, or it would run into the width.
u32 Packed(u32 w, u32 h) { return w << 16 | h; }

// The AE form cuts a window at the measurable edge (rounded down to 4); the
// AWB form programs the same rectangle uncut; both read back in sensor
// coordinates.
TEST(AlgoControlStatCmd, AEWindowsAreCutAtTheEdgeAWBWindowsAreNot) {
  OnBoard([](Fixture& f) {
    // At shift 1 the 4000 x 3000 stream is 2000 x 1500 in the block. The third case spans rows
    // 1400 to 1600 there: AE is cut at 1500, AWB keeps 1600. In the last case the origin 5000 lies
    // outside, so AE moves it to 3996 and a window 4 wide remains up to the edge at 4000.
    struct Case {
      char const* what;
      u8 shift;
      sBTRect r;
      V ae, awb;  // x0, y0, x1, y1
    } const cases[] = {
        {"inside", 0, {100, 200, 400, 300}, {100, 200, 500, 500}, {100, 200, 500, 500}},
        {"past the right edge", 0, {3900, 100, 400, 100}, {3900, 100, 4000, 200}, {3900, 100, 4300, 200}},
        {"past the bottom, one shift", 1, {200, 2800, 400, 400}, {100, 1400, 300, 1500}, {100, 1400, 300, 1600}},
        {"starting beyond the edge", 0, {5000, 100, 10, 10}, {3996, 100, 4000, 110}, {5000, 100, 5010, 110}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      f.Stream(4000, 3000, c.shift);
      ASSERT_EQ(f.a->AEWindowSet(kCh, 0, 2, &c.r, true), 0);
      // The programmed corners are in the block's grid, after the shift and the cut.
      EXPECT_EQ(f.drv->calls.Last(kAEWin), (V{2, c.ae[0], c.ae[1], c.ae[2], c.ae[3]}));
      // The AE size word follows the cut rectangle: the second case asks for a width of 400 and
      // records 100.
      EXPECT_EQ(f.hdr->aeSize[2], Packed(c.ae[2] - c.ae[0], c.ae[3] - c.ae[1]));
      // The stored request is neither shifted nor cut, so the last case still has 5000 here
      // although 3996 was programmed.
      EXPECT_EQ(f.St().aeAwbWinReq[2].x, c.r.x) << "the request is kept as asked";
      sBTRect back{};
      ASSERT_EQ(f.a->AEWindowGet(kCh, 0, 2, &back), 0);
      // The way back is a shift to the left only; what the cut removed does not return. In the
      // third case 100 becomes 200 and the width of 200 becomes 400.
      EXPECT_EQ(back.x, c.ae[0] << c.shift);
      EXPECT_EQ(back.width, (c.ae[2] - c.ae[0]) << c.shift);
      // AE and AWB windows of the same number share one place in the driver, so this must come
      // after the AE read-back, which it would otherwise overwrite.
      ASSERT_EQ(f.a->AWBWindowSet(kCh, 0, 2, &c.r, true), 0);
      EXPECT_EQ(f.drv->calls.Last(kAEWin), (V{2, c.awb[0], c.awb[1], c.awb[2], c.awb[3]}));
      // Unlike the AE word, this is the requested size shifted, with no regard to the edge: 400
      // stays 400 for a window that reaches to 4300.
      EXPECT_EQ(f.hdr->awbSize[2], Packed(c.r.width >> c.shift, c.r.height >> c.shift));
    }
    // Disabling a window clears its size word; the enable byte follows.
    ASSERT_EQ(f.a->AEWindowEnable(kCh, 0, 2, 0, true), 0);
    EXPECT_EQ(f.hdr->aeSize[2], 0u);
    EXPECT_EQ(f.hdr->aeEnable[2], 0u);
    EXPECT_EQ(f.drv->calls.Last(kAEOn), (V{2, 0}));
    ASSERT_EQ(f.a->AWBWindowEnable(kCh, 0, 5, 1, true), 0);
    EXPECT_EQ(f.hdr->awbEnable[5], 1u);
  });
}

// An index out of its range, a unit above 1 or a channel the controller
// does not have: refused, nothing programmed, nothing recorded.
TEST(AlgoControlStatCmd, IndicesOutOfRangeAreRefusedAndChangeNothing) {
  OnBoard([](Fixture& f) {
    // A rectangle well inside the picture, so that the cases built on it can be refused for their
    // index alone.
    sBTRect const r{16, 16, 64, 64};
    // The first field is the thumbnail's number; 6 is the first one refused.
    sCFEStatThumbnailConfig const thumb{6, 1, 1, 0};
    sCFEStatPixelFilterConfig pf{};
    pf.index = 8;
    struct Case {
      char const* what;
      std::function<int()> call;
    } const cases[] = {
        {"AE window 8", [&] { return f.a->AEWindowSet(kCh, 0, 8, &r, true); }},
        {"AE window -1", [&] { return f.a->AEWindowSet(kCh, 0, -1, &r, true); }},
        {"AWB window 8 enable", [&] { return f.a->AWBWindowEnable(kCh, 0, 8, 1, true); }},
        {"AF window 16", [&] { return f.a->AFWindowSet(kCh, 0, 16, &r, true); }},
        {"AF window 16 read", [&] {
           // Filled with a value the driver does not answer. If the refused read writes to it
           // after all, the lambda answers 0 and the expectation of -1 fails.
           sBTRect out{7, 7, 7, 7};
           int const rc = f.a->AFWindowGet(kCh, 0, 16, &out);
           return out.x == 7 ? rc : 0;  // the output stays untouched
         }},
        {"bracket window 16", [&] { return f.a->AFWindow4BracketCaptureSet(kCh, 0, 16, &r, true); }},
        {"unit 2", [&] { return f.a->AEWindowSet(kCh, 2, 0, &r, true); }},
        {"unit 2 enable", [&] { return f.a->StatEnable(kCh, 2, true); }},
        {"channel 4", [&] { return f.a->AEWindowSet(4, 0, 0, &r, true); }},
        {"region of component 0", [&] { return f.a->StatComponentRegionSet(kCh, 0, 0, &r, true); }},
        {"region of component 16", [&] { return f.a->StatComponentRegionSet(kCh, 0, 16, &r, true); }},
        {"enable of component 99", [&] { return f.a->StatComponentEnable(kCh, 0, 99, 1, true); }},
        {"region read of component 16", [&] {
           sBTRect out{};
           return f.a->StatComponentRegionGet(kCh, 0, 16, &out);
         }},
        {"thumbnail 6", [&] { return f.a->StatThumbnailConfigSet(kCh, 0, &thumb, true); }},
        {"pixel filter 8", [&] { return f.a->PixelFilterConfig(kCh, 0, &pf); }},
        {"black level of colour 4", [&] { return f.a->StatBLCConfig(kCh, 0, 4, 4096, 64, 64, 0, 0xFFFF, 1023, 10); }},
        {"black level at 7 bits", [&] { return f.a->StatBLCConfig(kCh, 0, 0, 4096, 64, 64, 0, 0xFFFF, 127, 7); }},
        {"inverse black level of colour 4", [&] { return f.a->StatIBLCConfig(kCh, 0, 4, 4096, 0, 0, 0, 0xFFFF); }},
        {"input size 65536", [&] { return f.a->StatInputSizeConfig(kCh, 0, 65536, 48); }},
    };
    // Taken once, before the first case. The comparison after the loop therefore covers the
    // refusals together: it shows that one of them left a trace, but not which one.
    sAlgoControlChDescr const before = *f.d;
    _FE_3A_Stats_Vuno const hdrBefore = *f.hdr;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      // Cleared for each case, so that a stray call is reported under the case that caused it.
      f.drv->calls.list.clear();
      // The proxies hand the refusal back as -1.
      EXPECT_EQ(c.call(), -1);
      EXPECT_TRUE(f.drv->calls.list.empty());
    }
    // A comparison of the raw bytes, so that a change in a field the test does not name is caught
    // as well.
    EXPECT_EQ(std::memcmp(&before, f.d, sizeof before), 0) << "the descriptor changed";
    EXPECT_EQ(std::memcmp(&hdrBefore, f.hdr, sizeof hdrBefore), 0) << "the header changed";
  });
}

// Component regions: the crop taken off, the far corner at least 8, then
// shifted; the header's extras; SDEC untouched; read back in sensor
// coordinates.
TEST(AlgoControlStatCmd, ComponentRegionsInTheBlocksGrid) {
  OnBoard([](Fixture& f) {
    // A crop at 1000, 500 together with a shift of 1, so that a step left out or taken in the
    // wrong order changes the result.
    f.Stream(4000, 3000, 1, {1000, 500, 2000, 1500});
    // Its far corner at 12, 12 lies before the crop's origin at 1000, 500. The near corner becomes
    // 0, the far one is held at 8, and the shift makes that 4.
    sBTRect const narrow{10, 10, 2, 2};  // ends left of and above the crop's origin
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_HIST0, &narrow, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kHist), (V{0, 0, 8 >> 1, 8 >> 1}));
    // Traced: 1100 - 1000 = 100 gives 50, 600 - 500 = 100 gives 50, and the far corner 1900, 1000
    // becomes 900, 500 and then 450, 250. The height of 200 and the width of 400 are what the
    // header must show.
    sBTRect const rows{1100, 600, 800, 400};
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_ROWSUM, &rows, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kRowSum), (V{50, 50, 450, 250}));
    EXPECT_EQ(f.hdr->lumaRowSumHeight, 200u);
    EXPECT_EQ(FEStatHdr16(f.hdr, kFEStatHdrColSumWidth), 400u);
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_TILE, &rows, true), 0);
    // The request would have given 50; 20 is the driver's own answer.
    EXPECT_EQ(f.hdr->tileStartX, 20u) << "the tile origin read back from the block";
    EXPECT_EQ(f.hdr->tileStartY, 24u);
    ASSERT_EQ(f.a->StatComponentRegionSet(kCh, 0, CFESTAT_COMP_SDEC, &rows, true), 0);
    // The corners arrive as requested, with neither the crop taken off nor the shift applied.
    EXPECT_EQ(f.drv->calls.Last(kSdec), (V{1100, 600, 1900, 1000}));
    EXPECT_EQ(f.St().compRegion[CFESTAT_COMP_SDEC].x, 1100u);
    // The recording driver does not carry a region setting over to its read, so the answer is set
    // by hand. Going back, 50 doubled plus the crop's 1000 gives 1100, 50 doubled plus 500 gives
    // 600, and the width of 400 becomes 800.
    f.drv->region = {50, 50, 400, 200};
    sBTRect back{};
    ASSERT_EQ(f.a->StatComponentRegionGet(kCh, 0, CFESTAT_COMP_HIST1, &back), 0);
    EXPECT_EQ(back.x, 1100u);
    EXPECT_EQ(back.y, 600u);
    EXPECT_EQ(back.width, 800u);
    ASSERT_EQ(f.a->StatComponentRegionGet(kCh, 0, CFESTAT_COMP_SDEC, &back), 0);
    // 50 + 1000, without the doubling the other components get.
    EXPECT_EQ(back.x, 1050u) << "SDEC is not shifted, only moved by the crop";
    EXPECT_EQ(back.width, 400u);
    // Components whose enable does nothing.
    f.drv->calls.list.clear();
    // The command still answers 0: having nothing to switch is not an error for these components.
    ASSERT_EQ(f.a->StatComponentEnable(kCh, 0, CFESTAT_COMP_TILE, 1, true), 0);
    ASSERT_EQ(f.a->StatComponentEnable(kCh, 0, CFESTAT_COMP_THUMBNAIL, 1, true), 0);
    EXPECT_TRUE(f.drv->calls.list.empty());
  });
}

// The unit configuration commands that compute what they program.
TEST(AlgoControlStatCmd, UnitConfigurationArithmetic) {
  OnBoard([](Fixture& f) {
    f.Stream(4000, 3000, 1);
    // The floating window follows the lowest set bit of its mask.
    f.drv->af[3] = {10, 20, 30, 40};
    // Bits 3 and 5 are set; window 3 is the one followed. Its rectangle is read from the driver
    // and doubled, so {10, 20, 30, 40} becomes {20, 40, 60, 80}. The seed above has to be in place
    // first.
    ASSERT_EQ(f.a->AFFloatingWindowSet(kCh, 0, 0b0101000, true), 0);
    EXPECT_EQ(f.St().floatAfWin, 3u);
    EXPECT_EQ(f.St().floatAfRect, (sAlgoRect{20, 40, 60, 80}));
    ASSERT_EQ(f.a->AFFloatingWindowSet(kCh, 0, 0, true), 0);
    // An empty mask selects no window, which the record shows as 65535.
    EXPECT_EQ(f.St().floatAfWin, 65535u);
    // Sum modes for the windows of the mask only, in rising order.
    f.drv->calls.list.clear();
    // Bits 0 and 15, the two ends of the 16 windows: a loop that stopped one short would miss the
    // second entry.
    ASSERT_EQ(f.a->AFBayerYSumModeSet(kCh, 0, 0x8001, 2, 1), 0);
    EXPECT_EQ(f.drv->calls.list, (std::vector<V>{{kBayerSum, 0, 2, 1}, {kBayerSum, 15, 2, 1}}));
    // Thumbnail enables count once each way.
    sCFEStatThumbnailConfig on{2, 1, 1, 4}, off{2, 0, 1, 4};
    // The starting value is read and not assumed, since the check is about the difference.
    u32 const count = FEStatHdr32(f.hdr, kFEStatHdrThumbCount);
    // The same thumbnail is switched on twice and may be counted once. That keeps the count equal
    // to the number of enabled thumbnails, so a single switch-off brings it back.
    ASSERT_EQ(f.a->StatThumbnailConfigSet(kCh, 0, &on, true), 0);
    ASSERT_EQ(f.a->StatThumbnailConfigSet(kCh, 0, &on, true), 0);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrThumbCount), count + 1);
    ASSERT_EQ(f.a->StatThumbnailConfigSet(kCh, 0, &off, true), 0);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrThumbCount), count);
    // The lens-shading grid: an interval of 0 gives 2^32 (0 in 32 bits) and no offset.
    sCLSCConfig lsc{};
    // The width of 0 is the edge case. With the shift, the height of 255 gives 127, and 127 + 1 =
    // 128 divides 2^32 into 33554432. The width gives 0 + 1, and 2^32 itself does not fit in 32
    // bits, so 0 is programmed.
    lsc.gridWidth = 0, lsc.gridHeight = 255, lsc.offsetX = 64, lsc.offsetY = 64, lsc.spacingX = 32, lsc.spacingY = 16;
    ASSERT_EQ(f.a->StatLSCConfig(kCh, 0, &lsc, true), 0);
    EXPECT_EQ(f.drv->calls.Last(kLscInterval), (V{0, u32((1ull << 32) / 128)}));
    V const off0 = f.drv->calls.Last(kLscOffset);
    ASSERT_EQ(off0.size(), 2u);
    // A halved width of 0 would be the divisor of the offset, so the offset is 0 in that
    // direction.
    EXPECT_EQ(off0[0], 0u);
    // With the offset 64 halved to 32: (32 << 17) / 127 = 33026, halved to 16513, then plus 1 and
    // halved again, which gives 8257. The last step rounds to nearest.
    EXPECT_EQ(off0[1], u32(((((32ull << 17) / 127) >> 1) + 1) >> 1));
    EXPECT_EQ(f.drv->calls.Last(kLscSpacing), (V{16, 8}));
    // The statistics black level: the stretch to 16 bits and its offsets.
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->StatBLCConfig(kCh, 0, 1, 0x1000, 64, 32, 0x11, 0xFFFF, 1023, 10), 0);
    // White 1023 at 10 bits is widened to 16 by repeating its top bits: 65472 | 63 = 65535. The
    // black level 64 becomes 4096, so the range is 65535 - 4096 + 1 = 61440 and k = 2^32 / 61440 =
    // 69905. The 1ull is needed because 2^32 does not fit in a u32.
    u32 const W = (1023u >> 4) | (1023u << 6), k = u32((1ull << 32) / (W - (64u << 6) + 1));
    EXPECT_EQ(f.St().sBlcScale[1], k);
    // 69905 * 4096 >> 16 = 4369. The product is formed in 64 bits, as it can exceed 32.
    EXPECT_EQ(f.drv->calls.Last(kGain), (V{1, u32((u64(k) * 0x1000) >> 16)}));
    // The offsets are negative black levels in 17-bit two's complement: -4096 is 0x1F000 and -2048
    // is 0x1F800.
    EXPECT_EQ(f.drv->calls.Last(kOffsets), (V{1, (0u - (64u << 6)) & 0x1FFFF, (0u - (32u << 6)) & 0x1FFFF}));
    EXPECT_EQ(f.drv->calls.Last(kClips), (V{1, 0x11, 0xFFFF}));
    // The input size resets the pre-ISP crop; the configuration read lays
    // the header out and answers the buffer size with alignment 64.
    f.Stream(4000, 3000, 0, {100, 100, 2000, 1500});
    ASSERT_EQ(f.a->StatInputSizeConfig(kCh, 0, 4032, 3024), 0);
    EXPECT_EQ(f.St().preCrop, (sAlgoRect{0, 0, 4032, 3024}));
    sCFEStatConfig cfg{};
    ASSERT_EQ(f.a->StatConfigGet(kCh, 0, &cfg), 0);
    EXPECT_EQ(cfg.bufferSize, f.d->statsBufSize[0]);
    // 1152 + 4 * 3 * 64 = 1920 bytes. It is a lower bound, because the buffer may hold other
    // statistics too.
    EXPECT_GE(cfg.bufferSize, 1152u + 4 * 3 * 64) << "the header and the 4 x 3 tiles";
    EXPECT_EQ(cfg.alignment, 64u);
  });
}

// A focus window: placed through the window fitting, kept as asked; window
// 0 (and 15 below the centre) mark the header's hook words; the face and
// floating windows that follow a window are read back.
TEST(AlgoControlStatCmd, FocusWindowsKeepTheFaceAndFloatingWindowsThatFollowThem) {
  OnBoard([](Fixture& f) {
    // The four hook words lie at a byte offset inside the header, so the address is formed on a
    // byte pointer and then read as u32.
    u32* hook = reinterpret_cast<u32*>(reinterpret_cast<u8*>(f.hdr) + kFEStatHdrOverlays);
    f.St().inCrop = {0, 0, 4000, 3000};
    // Makes the face window follow window 0. Without this link, placing window 0 would not be
    // expected to touch the face rectangle.
    f.St().fdAfWin = 0;
    sBTRect const r{400, 300, 800, 600};
    ASSERT_EQ(f.a->AFWindowSet(kCh, 0, 0, &r, true), 0);
    // The corners are multiples of 4 already, so the fitting leaves them alone: 400 + 800 = 1200
    // and 300 + 600 = 900.
    EXPECT_EQ(f.drv->calls.Last(kAFWin), (V{0, 400, 300, 1200, 900}));
    EXPECT_EQ(f.St().afWinReq[0].width, 800u);
    EXPECT_EQ((V{hook[0], hook[1], hook[2], hook[3]}), (V{1, 0, 0, 0}));
    EXPECT_EQ(f.St().faceAfRect, (sAlgoRect{400, 300, 800, 600})) << "the face window follows window 0";
    EXPECT_EQ(f.St().faceAfDefault, f.St().faceAfRect);
    // Window 15 low in the picture: the centre region lies above it.
    sBTRect const low{400, 2400, 800, 400};
    ASSERT_EQ(f.a->AFWindowSet(kCh, 0, 15, &low, true), 0);
    // The first word still holds the mark of window 0: a window sets its own word and leaves the
    // others.
    EXPECT_EQ((V{hook[0], hook[1], hook[2], hook[3]}), (V{1, 0, 1, 0}));
    // A window list: each window placed, the disabled ones off with no size.
    sCFEStatAFWindowsSet ws{};
    // The last window starts at 100 + 200 * 15 = 3100 and ends at 3200, inside the picture, so a
    // size of 0 in the header comes from the window being off and not from a cut. The odd windows
    // are on.
    for (u32 i = 0; i < 16; ++i) ws.rectangle[i] = {100 + 200 * i, 100, 100, 100}, ws.enable[i] = i % 2;
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->AFWindowsSet(kCh, 0, &ws, true), 0);
    // Sixteen placements: the windows that are off are placed as well, and the enable decides
    // afterwards whether the size counts.
    EXPECT_EQ(f.drv->calls.Count(kAFWin), 16u);
    EXPECT_EQ(f.drv->calls.Count(kAFOn), 16u);
    EXPECT_EQ(f.hdr->afSize[2], 0u);
    EXPECT_NE(f.hdr->afSize[3], 0u);
    EXPECT_EQ(f.hdr->afEnable[3], 1u);
    // The bracketed-capture windows are only recorded; their flag is set
    // whatever the boolean.
    ASSERT_EQ(f.a->AFWindow4BracketCaptureSet(kCh, 0, 4, &r, true), 0);
    EXPECT_EQ(f.St().bracketAfWin[4], (sAlgoRect{400, 300, 800, 600}));
    ASSERT_EQ(f.a->AFWindow4BracketCaptureConfigured(kCh, 0, false), 0);
    EXPECT_EQ(f.St().bracketAfApplied, 1u);
  });
}

// The zoom update: the input geometry, the tile grid from the intervals and
// a thumbnail narrower than 16 steps held at 16 and moved left at the edge.
TEST(AlgoControlStatCmd, ZoomUpdateLaysOutTilesAndThumbnails) {
  OnBoard([](Fixture& f) {
    f.Stream(1000, 800, 0);
    // Three pairs: the words kept in the zoom record, the tile intervals across and down, and the
    // thumbnail's steps across and down.
    u16 const ab[2] = {1, 2}, cd[2] = {100, 80}, ef[2] = {4, 4};
    // Each row is x, y, width and height, and the order of the rows is fixed.
    u16 const rects[5][4] = {
        {0, 0, 1000, 800},    // input
        {50, 40, 900, 720},   // tiles
        {0, 0, 1000, 800},    // focus area
        {102, 98, 400, 300},  // histogram
        {900, 0, 80, 80},     // thumbnail: 4 columns of 20, near the right edge
    };
    f.drv->calls.list.clear();
    ASSERT_EQ(f.a->StatZoomUpdate(kCh, 0, ab, cd, rects, ef, true), 0);
    EXPECT_EQ(f.St().zoomWord[0], 1u);
    EXPECT_EQ(f.St().zoomChanged, 1u);
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrCropScaleSize), Packed(1000, 800));
    // Vertical first, the reverse of the order in which the command takes them.
    EXPECT_EQ(f.drv->calls.Last(kTileInt), (V{80, 100}));
    // The start 50 goes down to 48, a multiple of 4. 900 / 100 and 720 / 80 both give 9 tiles, so
    // the region ends at 948 and 760, on whole tiles.
    EXPECT_EQ(f.drv->calls.Last(kTile), (V{48, 40, 48 + 9 * 100, 40 + 9 * 80}));
    // The near corner is rounded down to a multiple of 4 while the far one is taken from the
    // unrounded request: 102 + 400 = 502 and 98 + 300 = 398.
    EXPECT_EQ(f.drv->calls.Last(kHist), (V{100, 96, 502, 398}));
    // The 4 steps asked for across are raised to 16. Down, 4 stays 4, so the lower limit concerns
    // the width.
    EXPECT_EQ(f.drv->calls.Last(kThumbFactor), (V{16, 4}));
    // 16 steps of 20 from 900 pass the edge at 1000: moved left to end there.
    EXPECT_EQ(f.drv->calls.Last(kThumbRegion), (V{1000 - 320, 0, 1000, 80}));
    // The header records the widened size, 16 * 20 = 320, not the 80 that was requested.
    EXPECT_EQ(FEStatHdr32(f.hdr, kFEStatHdrThumbRegion), Packed(320, 80));
    EXPECT_EQ(f.St().thumbGridChanged, 1u);
  });
}

// The command table walked through the dispatcher: each row's id is found
// under its own id and served by its handler with a block of the row's size,
// refused one byte short (nothing programmed, nothing recorded) and, when
// the row needs a driver, refused without one; an id the table does not hold
// (nor any other route) gets the unknown-command answer: not refused.
TEST(AlgoControlStatCmd, EveryRowOfTheTableIsServedAndChecked) {
  OnBoard([](Fixture& f) {
    // The size check for proxies would fail on the short blocks below.
    f.a->proxies = false;
    // Sends a block of zeros straight through the command sender and empties the log first, so
    // that logged() speaks about this command alone. bytes counts the fields without the 16 bytes
    // that precede them in a row's argBytes.
    auto send = [&](u32 id, u32 bytes, u8* refused) {
      u8 fields[LUMO_MSG_CMD_ARGS_MAX] = {};  // unit 0, every argument 0
      fwtest::LogText().clear();
      return f.a->SendCmd(id, kCh, fields, bytes, nullptr, 0, true, refused);
    };
    auto logged = [](char const* what) { return fwtest::LogText().find(what) != std::string::npos; };
    u32 rows = 0;
    for (u32 id = 0; id < 256; ++id) {
      sAlgoStatCmd const* row = CAlgoControl::StatCmdGet(id);
      if (row == nullptr) continue;
      SCOPED_TRACE(testing::Message() << "id " << id);
      ++rows;
      ASSERT_EQ(row->id, id);
      // Also keeps the subtraction of 16 and 1 below from wrapping around, as the sizes are
      // unsigned.
      ASSERT_GT(row->argBytes, 16u) << "the unit byte at least";
      // Taken anew for each row, because the accepted command at the end of the previous pass may
      // have changed the descriptor.
      sAlgoControlChDescr const before = *f.d;
      f.drv->calls.list.clear();
      u8 refused = 0;
      // The sender itself answers 0 even when the command is refused; the refusal arrives through
      // the separate flag.
      ASSERT_EQ(send(id, row->argBytes - 16u - 1u, &refused), 0);
      EXPECT_EQ(refused, 1u);
      EXPECT_TRUE(logged("argument block")) << fwtest::LogText();
      EXPECT_TRUE(f.drv->calls.list.empty());
      // Must stand before the full-sized send, which is allowed to change the descriptor.
      EXPECT_EQ(std::memcmp(&before, f.d, sizeof before), 0) << "the descriptor changed";
      refused = 0;
      ASSERT_EQ(send(id, row->argBytes - 16u, &refused), 0);
      // What is checked is that the size and the driver were accepted. The refused flag is left
      // out on purpose: with each argument at 0 a handler can still say no, as the region command
      // does for component 0.
      EXPECT_FALSE(logged("argument block") || logged("without a statistics driver")) << fwtest::LogText();
    }
    // Guards against an empty walk: if the lookup answered null for each id, the loop would pass
    // without having checked a row.
    EXPECT_GE(rows, 76u);
    // Without a driver only the rows that need none are served.
    f.d->drivers[kDrvFEStats0] = nullptr;
    for (u32 id = 0; id < 256; ++id) {
      sAlgoStatCmd const* row = CAlgoControl::StatCmdGet(id);
      if (row == nullptr) continue;
      SCOPED_TRACE(testing::Message() << "id " << id << " without a driver");
      u8 refused = 0;
      ASSERT_EQ(send(id, row->argBytes - 16u, &refused), 0);
      // Compared for equality, so it works in both directions: a row that needs a driver must
      // complain, and one that does not must stay quiet.
      EXPECT_EQ(logged("without a statistics driver"), row->needsDriver) << fwtest::LogText();
      if (row->needsDriver) {
        EXPECT_EQ(refused, 1u);
      }
    }
    // Put back so that the ids below are tried with a driver present, and an empty call list means
    // that nothing was dispatched to it.
    f.d->drivers[kDrvFEStats0] = f.drv;
    for (u32 id : {218u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "id " << id);
      EXPECT_EQ(CAlgoControl::StatCmdGet(id), nullptr);
      f.drv->calls.list.clear();
      u8 refused = 0;
      ASSERT_EQ(send(id, 64, &refused), 0);
      EXPECT_EQ(refused, 0u);
      EXPECT_TRUE(logged(id < 218 ? "has no handler yet" : "unexpted command")) << fwtest::LogText();
      EXPECT_TRUE(f.drv->calls.list.empty());
    }
  });
}

// Each statistics id through its proxy, on a stream at shift 1 with no
// crop: the driver traffic it causes (operation and arguments, reads
// included, in order) and the descriptor, header or reply field it leaves.
// The reads answer from what the settings stored in the driver.
TEST(AlgoControlStatCmd, EachIdHasItsEffect) {
  OnBoard([](Fixture& f) {
    // References to the live descriptor, header and driver, which the checks read after the
    // command has run.
    sAlgoControlStatsStream& st = f.St();
    _FE_3A_Stats_Vuno* hdr = f.hdr;
    RecStats& drv = *f.drv;
    CAlgoControl& a = *f.a;
    u8* hb = reinterpret_cast<u8*>(hdr);
    // Multiples of 2, so the halving at shift 1 loses nothing and a read can give back exactly
    // this rectangle. The focus window is the exception: its fitting turns 50 into 48 and the
    // height of 150 into 152, so that case lists its own corners.
    sBTRect const r{100, 200, 400, 300};  // corners 50, 100, 250, 250 in the block
    V const corners{50, 100, 250, 250};
    sBTRect out{};
    // The two rectangle types name their sizes differently; as vectors of four words they can be
    // compared with each other.
    auto rectV = [](sBTRect const& b) { return V{b.x, b.y, b.width, b.height}; };
    auto algoV = [](sAlgoRect const& b) { return V{b.x, b.y, b.w, b.h}; };
    sFEStatCSCConfig csc{};
    // A different value in each word, here and in the structures below, so that swapped or shifted
    // fields cannot pass unnoticed.
    for (u16 i = 0; i < 29; ++i) csc.c[i] = u16(0x100 + i);
    csc.flag = 1;
    sFEStatCSC2Config csc2{};
    for (u16 i = 0; i < 20; ++i) csc2.c[i] = u16(0x200 + i);
    sFEStatColorHistConfig hist{};
    for (u16 i = 0; i < 15; ++i) hist.thresholds[i] = u16(10 * i);
    hist.zoomPan1 = 0x12345, hist.zoomPan3 = 0x6789;
    u16 gamma[33];
    for (u16 i = 0; i < 33; ++i) gamma[i] = u16(i * 32);
    i16 const tap2d[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
    i16 const horz[16] = {1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8};
    // The first word is set and the rest are zero, since the recording driver keeps just the first
    // one.
    u32 slin[16] = {0xABC};
    sCFEStatFPNSConfig fpns{};
    // 100 to 1200. The driver is expected to get the first eight values halved by the shift, 50 to
    // 400, and the last four as they are, 900 to 1200.
    for (u32 i = 0; i < 12; ++i) fpns.values[i] = 100 * (i + 1);
    sCFEStatFPNSSize const fpnsSize{{1, 2, 3, 4, 5, 6}};
    sCFEStatsOutConfig outCfg{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    PDAF::Sensor pdp{};
    // A pattern other than zero shows that the whole structure was copied, since a field that was
    // skipped would differ from it. The cast to void* tells the compiler that overwriting the
    // object's bytes is intended.
    std::memset(static_cast<void*>(&pdp), 0x5A, sizeof pdp);
    sCFEStatAFWindowsSet ws{};
    // Window 4 is the one that is on; it starts at 800, which is 400 in the block.
    for (u32 i = 0; i < 16; ++i) ws.rectangle[i] = {200 * i, 0, 100, 100}, ws.enable[i] = u8(i == 4);
    u8 const on4[4] = {1, 0, 1, 0}, sum4[4] = {0, 1, 0, 1}, camY[4] = {1, 2, 3, 4}, bayerY[6] = {1, 2, 3, 4, 5, 6};
    u16 const thd[4] = {10, 20, 30, 40};
    u16 const zab[2] = {3, 4}, zcd[2] = {200, 100}, zef[2] = {16, 2};
    u16 const zr[5][4] = {{0, 0, 4000, 3000}, {200, 100, 2000, 1000}, {0, 0, 4000, 3000}, {400, 400, 800, 600}, {0, 0, 1600, 400}};
    // Colour 1, gain 0x1000, black levels 64 and 32, clips, white 1023 at 10 bits.
    u32 const W = (1023u >> 4) | (1023u << 6), k = u32((1ull << 32) / (W - (64u << 6) + 1));

    // send issues the command and may first seed the driver or the descriptor, ops is the complete
    // expected traffic, and check looks at what was left behind. The cases share one controller
    // and run in the order listed: reads such as 129, 131, 133, 136, 138, 145 and 195 rely on the
    // setting made just before them.
    struct Case {
      u32 id;
      char const* what;
      std::function<int()> send;
      std::vector<Op> ops;
      std::function<void()> check;  // the stored field or the reply
    };
    auto none = [] {};
    std::vector<Case> const cases = {
        {103, "AE window 1", [&] { return a.AEWindowSet(kCh, 0, 1, &r, true); }, {{"AWBAEWindowCongfig", {1, 50, 100, 250, 250}}},
         [&] { EXPECT_EQ(hdr->aeSize[1], Packed(200, 150)); EXPECT_EQ(rectV(st.aeAwbWinReq[1]), rectV(r)); }},
        {104, "AE window 1 read", [&] { drv.ae[1] = {50, 100, 200, 150}; return a.AEWindowGet(kCh, 0, 1, &out); },
         {{"AWBAEWindowGet", {1}}}, [&] { EXPECT_EQ(rectV(out), rectV(r)); }},
        {105, "AE window 1 on", [&] { return a.AEWindowEnable(kCh, 0, 1, 1, true); }, {{"AWBAECongfig", {1, 1}}},
         [&] { EXPECT_EQ(hdr->aeEnable[1], 1u); }},
        {106, "AE pixel thresholds", [&] { return a.AEPixelThresholdSet(kCh, 0, 5, 6, true); }, {}, none},
        // A focus window starts on a multiple of 4 and its size rounds up to one.
        {107, "AF window 2", [&] { return a.AFWindowSet(kCh, 0, 2, &r, true); }, {{"AFWindowCongfig", {2, 48, 100, 248, 252}}},
         [&] { EXPECT_EQ(rectV(st.afWinReq[2]), rectV(r)); EXPECT_EQ(hdr->afSize[2], Packed(200, 152)); }},
        {108, "AF window 2 read", [&] { drv.af[2] = {50, 100, 200, 150}; return a.AFWindowGet(kCh, 0, 2, &out); },
         {{"AFWindowGet", {2}}}, [&] { EXPECT_EQ(rectV(out), rectV(r)); }},
        {109, "AF window 2 off", [&] { hdr->afSize[2] = 7; return a.AFWindowEnable(kCh, 0, 2, 0, true); }, {{"AFCongfig", {2, 0}}},
         [&] { EXPECT_EQ(hdr->afSize[2], 0u); EXPECT_EQ(hdr->afEnable[2], 0u); }},
        {111, "AF pixel thresholds", [&] { return a.AFPixelThresholdSet(kCh, 0, 5, 6, true); }, {}, none},
        {112, "AWB window 3", [&] { return a.AWBWindowSet(kCh, 0, 3, &r, true); }, {{"AWBAEWindowCongfig", {3, 50, 100, 250, 250}}},
         [&] { EXPECT_EQ(hdr->awbSize[3], Packed(200, 150)); }},
        {113, "AWB window 3 read", [&] { drv.ae[3] = {50, 100, 200, 150}; return a.AWBWindowGet(kCh, 0, 3, &out); },
         {{"AWBAEWindowGet", {3}}}, [&] { EXPECT_EQ(rectV(out), rectV(r)); }},
        {114, "AWB window 3 on", [&] { return a.AWBWindowEnable(kCh, 0, 3, 1, true); }, {{"AWBAECongfig", {3, 1}}},
         [&] { EXPECT_EQ(hdr->awbEnable[3], 1u); }},
        {115, "defect threshold", [&] { return a.StatDPRConfig(kCh, 0, 2, 7, 300, true); }, {{"DPRThresholdSet", {2, 7, 300}}}, none},
        {116, "DPR on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_DPR, 1, true); }, {{"DPREnable", {1}}}, none},
        {116, "BLC on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_BLC, 1, true); }, {{"BLC.Enable", {1}}}, none},
        {116, "IBLC on: both inverse units", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_IBLC, 1, true); },
         {{"IBLC.Enable", {1}}, {"AFIBLC.Enable", {1}}}, none},
        {116, "colour histogram on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_COLORHIST, 1, true); },
         {{"ColorHistogramEnable", {1}}}, [&] { EXPECT_EQ(hdr->colorHistEnable, 1u); }},
        {116, "row sums on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_ROWSUM, 1, true); },
         {{"LumaRowSumEnable", {1}}}, [&] { EXPECT_EQ(hdr->lumaRowSumEnable, 1u); }},
        {116, "histogram 0 on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_HIST0, 1, true); },
         {{"HistogramEnable", {1}}}, [&] { EXPECT_EQ(hdr->histEnable, 1u); }},
        {116, "histogram 1 off", [&] { hdr->hist1Enable = 1; return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_HIST1, 0, true); },
         {{"Histogram1Enable", {0}}}, [&] { EXPECT_EQ(hdr->hist1Enable, 0u); }},
        {116, "lens shading on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_LSC, 1, true); }, {{"LSC.Enable", {1}}}, none},
        {116, "local histogram on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_LOCALHIST, 1, true); },
         {{"LocalHistogramEnable", {1}}}, [&] { EXPECT_EQ(FEStatHdr16(hdr, kFEStatHdrLocalEnable), 1u); }},
        {116, "linearisation on", [&] { return a.StatComponentEnable(kCh, 0, CFESTAT_COMP_SLIN, 1, true); }, {{"SlinEnable", {1}}}, none},
        {117, "BLC region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_BLC, &r, true); }, {{"BLC.RegionSet", corners}},
         [&] { EXPECT_EQ(rectV(st.compRegion[CFESTAT_COMP_BLC]), rectV(r)); }},
        {117, "IBLC region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_IBLC, &r, true); },
         {{"IBLC.RegionSet", corners}, {"AFIBLC.RegionSet", corners}}, none},
        {117, "colour histogram region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_COLORHIST, &r, true); },
         {{"ColorHistogramRegionSet", corners}}, none},
        {117, "histogram 1 region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_HIST1, &r, true); },
         {{"Histogram1RegionSet", corners}}, none},
        {117, "tile region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_TILE, &r, true); },
         {{"TileRegisonSet", corners}, {"RegionGet", {CFESTAT_COMP_TILE}}},
         [&] { EXPECT_EQ(V({hdr->tileStartX, hdr->tileStartY}), V({20, 24})); }},
        {117, "lens-shading region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_LSC, &r, true); },
         {{"LSC.RegionSet", corners}}, none},
        {117, "thumbnail region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_THUMBNAIL, &r, true); },
         {{"ThumbnailRegionSet", corners}}, [&] {
           // 400 x 300 halved; the header carries the size in the block's grid.
           EXPECT_EQ(FEStatHdr32(hdr, kFEStatHdrThumbRegion), Packed(200, 150));
           // Two 16-bit fields side by side: the vertical start lies 2 bytes after the horizontal
           // one.
           EXPECT_EQ(V({FEStatHdr16(hdr, kFEStatHdrThumbStartX), FEStatHdr16(hdr, kFEStatHdrThumbStartX + 2)}), V({50, 100}));
         }},
        {117, "local histogram region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_LOCALHIST, &r, true); },
         {{"LocalHistRegionSet", corners}}, [&] { EXPECT_EQ(FEStatHdr32(hdr, kFEStatHdrLocalRegion), Packed(200, 150)); }},
        {117, "FPNS region", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_FPNS, &r, true); },
         {{"FPNSRegionSet", corners}}, [&] { EXPECT_EQ(FEStatHdr32(hdr, kFEStatHdrFPNSRegion), Packed(200, 150)); }},
        {117, "component 14: kept, nothing programmed", [&] { return a.StatComponentRegionSet(kCh, 0, CFESTAT_COMP_14, &r, true); },
         {}, [&] { EXPECT_EQ(rectV(st.compRegion[CFESTAT_COMP_14]), rectV(r)); }},
        {118, "histogram 1 region read", [&] { drv.region = {50, 100, 200, 150}; return a.StatComponentRegionGet(kCh, 0, CFESTAT_COMP_HIST1, &out); },
         {{"RegionGet", {CFESTAT_COMP_HIST1}}}, [&] { EXPECT_EQ(rectV(out), rectV(r)); }},
        {119, "AE pixel filter select", [&] {
           // Four selectors, passed on in order behind the window number.
           sCFEStatPixelFilterSelect const sel{{1, 2, 3, 0}};
           return a.AWBAEPixelFilterSel(kCh, 0, 4, &sel, true);
         }, {{"AWBAEPixelFilterSel", {4, 1, 2, 3, 0}}}, none},
        {120, "tile pixel filter select", [&] {
           sCFEStatPixelFilterSelect const sel{{3, 2, 1, 0}};
           return a.StatTilePixelFilterSel(kCh, 0, &sel, true);
         }, {{"TilePixelFilterSel", {3, 2, 1, 0}}}, none},
        {121, "tile interval", [&] { return a.StatTileIntervalSet(kCh, 0, 64, 48, true); }, {{"TileIntervalSet", {24, 32}}},
         [&] { EXPECT_EQ(V({st.tileInterval[0], st.tileInterval[1]}), V({48, 64})); }},
        {122, "configuration read", [&] {
           sCFEStatConfig cfg{};
           int const rc = a.StatConfigGet(kCh, 0, &cfg);
           EXPECT_EQ(cfg.bufferSize, f.d->statsBufSize[0]);
           EXPECT_EQ(cfg.alignment, 64u);
           return rc;
         }, {}, none},
        {123, "lens-shading grid", [&] {
           sCLSCConfig g{};
           // At shift 1, 254 gives 127 + 1 = 128 and 126 gives 63 + 1 = 64, the divisors of 2^32
           // expected below. The offsets are left at 0, so 0 is programmed for both. The record
           // keeps 254 and 126 as asked.
           g.firstPixel = 2, g.gridWidth = 254, g.gridHeight = 126, g.spacingX = 32, g.spacingY = 16, g.table = 0x1000, g.tableSize = 0x200;
           return a.StatLSCConfig(kCh, 0, &g, true);
         }, {{"LSC.GridIntervalSet", {u32((1ull << 32) / 128), u32((1ull << 32) / 64), 0}}, {"LSC.GridOffsetSet", {0, 0}},
             {"LSC.GridSpacingSet", {16, 8}}, {"LSC.ConfigFirstPix", {2}}, {"LSC.LSCTableSet", {0x1000, 0x200}}},
         [&] { EXPECT_EQ(V({st.lscGrid[0], st.lscGrid[1]}), V({254, 126})); }},
        {124, "pixel filter 1", [&] {
           // One structure is spread over three driver calls: index, colour, condition and the
           // final flag go to the first, 12 and 13 to the luma limits, and the two groups of four
           // to the window.
           sCFEStatPixelFilterConfig c{1, 2, 3, {4, 5, 6, 7}, {8, 9, 10, 11}, 12, 13, 1};
           return a.PixelFilterConfig(kCh, 0, &c);
         }, {{"PixelFilterConfig", {1, 2, 3, 1}}, {"PixelFilterLumaMinMaxConfig", {1, 12, 13}},
             {"PixelFilterWinConfig", {1, 4, 5, 6, 7, 8, 9, 10, 11}}}, none},
        {125, "statistics black level", [&] { return a.StatBLCConfig(kCh, 0, 1, 0x1000, 64, 32, 0x11, 0xFFFF, 1023, 10); },
         {{"BLC.GainSet", {1, u32((u64(k) * 0x1000) >> 16)}}, {"BLC.OffsetsSet", {1, (0u - (64u << 6)) & 0x1FFFF, (0u - (32u << 6)) & 0x1FFFF}},
          {"BLC.ClipsSet", {1, 0x11, 0xFFFF}}},
         [&] { EXPECT_EQ(V({st.sBlcScale[1], st.sBlcBlack[1], st.sBlcBlack2[1]}), V({k, 64u << 6, 32u << 6})); }},
        {126, "inverse black level", [&] { return a.StatIBLCConfig(kCh, 0, 2, 0x123, 5, 6, 7, 8); },
         {{"IBLC.GainSet", {2, 0x123}}, {"IBLC.OffsetsSet", {2, 5, 6}}, {"IBLC.ClipsSet", {2, 7, 8}}}, none},
        {127, "focus inverse black level", [&] { return a.StatAFIBLCConfig(kCh, 0, 3, 0x321, 1, 2, 3, 4); },
         {{"AFIBLC.GainSet", {3, 0x321}}, {"AFIBLC.OffsetsSet", {3, 1, 2}}, {"AFIBLC.ClipsSet", {3, 3, 4}}}, none},
        {128, "colour conversion", [&] { return a.StatCSCConfigSet(kCh, 0, &csc); }, {{"CSCSet", Words16(csc)}, {"CCMCoefficientsGet", {}}},
         [&] {
           // Nine coefficients of 2 bytes. They come from the read that follows the setting, which
           // is why the expected traffic has CCMCoefficientsGet in second place.
           EXPECT_EQ(std::memcmp(st.cscCoef, csc.c, 18), 0) << "the unit's matrix kept for the frame set-up";
           EXPECT_EQ(st.cscCoefPending, 1u);
         }},
        {129, "colour conversion read", [&] {
           sFEStatCSCConfig back{};
           int const rc = a.StatCSCConfigGet(kCh, 0, &back);
           EXPECT_EQ(Words16(back), Words16(csc));
           return rc;
         }, {{"CSCGet", {}}}, none},
        {130, "second colour conversion", [&] { return a.StatCSC2ConfigSet(kCh, 0, &csc2); },
         {{"CSC2Set", Words16(csc2)}, {"csc2CoefficientsGet", {}}},
         [&] { EXPECT_EQ(std::memcmp(st.csc2Coef, csc2.c, 18), 0); EXPECT_EQ(st.csc2CoefPending, 1u); }},
        {131, "second colour conversion read", [&] {
           sFEStatCSC2Config back{};
           int const rc = a.StatCSC2ConfigGet(kCh, 0, &back);
           EXPECT_EQ(Words16(back), Words16(csc2));
           return rc;
         }, {{"CSC2Get", {}}}, none},
        {132, "colour histogram", [&] { return a.StatColorHistConfigSet(kCh, 0, &hist); }, {{"SetColorHistConfig", Words16(hist)}}, none},
        {133, "colour histogram read", [&] {
           sFEStatColorHistConfig back{};
           int const rc = a.StatColorHistConfigGet(kCh, 0, &back);
           EXPECT_EQ(Words16(back), Words16(hist));
           return rc;
         }, {{"GetColorHistConfig", {}}}, none},
        {134, "conversion gamma", [&] { return a.StatCSCGammaSet(kCh, 0, gamma, 33); }, {{"SetCSCGamma", {33, 0, 1024}}}, none},
        {135, "histogram 0", [&] {
           // Scales first, then offsets, then the colour. The driver gets them channel by channel,
           // so scale 1 travels with offset 4.
           sCFEStatHist0Config const c{{1, 2, 3}, {4, 5, 6}, 2};
           return a.StatHist0ConfigSet(kCh, 0, &c);
         }, {{"HistogramScaleOffsetSet", {0, 1, 4}}, {"HistogramScaleOffsetSet", {1, 2, 5}}, {"HistogramScaleOffsetSet", {2, 3, 6}},
             {"HistogramConfig", {2}}}, none},
        {136, "histogram 0 read", [&] {
           // Reads what the previous case stored, in one call per channel and one for the colour.
           sCFEStatHist0Config back{};
           int const rc = a.StatHist0ConfigGet(kCh, 0, &back);
           EXPECT_EQ(V(back.scale, back.scale + 3), V({1, 2, 3}));
           EXPECT_EQ(V({back.offset[0], back.offset[1], back.offset[2], back.colour}), V({4, 5, 6, 2}));
           return rc;
         }, {{"HistogramScaleOffsetGet", {0}}, {"HistogramScaleOffsetGet", {1}}, {"HistogramScaleOffsetGet", {2}}, {"HistogramConfigGet", {}}},
         none},
        {137, "histogram 1", [&] {
           // Four channels here, and no call for a colour.
           sCFEStatHist1Config const c{{1, 2, 3, 4}, {5, 6, 7, 8}};
           return a.StatHist1ConfigSet(kCh, 0, &c);
         }, {{"Histogram1ScaleOffsetSet", {0, 1, 5}}, {"Histogram1ScaleOffsetSet", {1, 2, 6}}, {"Histogram1ScaleOffsetSet", {2, 3, 7}},
             {"Histogram1ScaleOffsetSet", {3, 4, 8}}}, none},
        {138, "histogram 1 read", [&] {
           sCFEStatHist1Config back{};
           int const rc = a.StatHist1ConfigGet(kCh, 0, &back);
           EXPECT_EQ(V(back.scale, back.scale + 4), V({1, 2, 3, 4}));
           EXPECT_EQ(V(back.offset, back.offset + 4), V({5, 6, 7, 8}));
           return rc;
         }, {{"Histogram1ScaleOffsetGet", {0}}, {"Histogram1ScaleOffsetGet", {1}}, {"Histogram1ScaleOffsetGet", {2}},
             {"Histogram1ScaleOffsetGet", {3}}}, none},
        {139, "pixel output", [&] { return a.StatPixelOutputConfig(kCh, 0, 3, 4); }, {},
         [&] { EXPECT_EQ(V({st.rawOutDest, st.rawOutSrc}), V({3, 4})); }},
        {140, "input size", [&] { return a.StatInputSizeConfig(kCh, 0, 4032, 3024); }, {},
         [&] { EXPECT_EQ(V({st.fullW, st.fullH}), V({4032, 3024})); EXPECT_EQ(algoV(st.preCrop), V({0, 0, 4032, 3024})); }},
        {141, "colour histogram capture on a stopped channel: refused", [&] { return a.StatColorHistCapture(kCh, 0, gamma) == -1 ? 0 : -1; },
         {}, [&] { EXPECT_EQ(st.colorHistCapture, 0u); }},
        {142, "face window 3", [&] { drv.af[3] = {50, 100, 200, 150}; return a.AF4FDWindowSet(kCh, 0, 3, 2048, true); },
         {{"AFWindowGet", {3}}}, [&] {
           EXPECT_EQ(V({st.fdAfWin, st.fdScale}), V({3, 2048}));
           // The driver's {50, 100, 200, 150} doubled is the requested rectangle again.
           EXPECT_EQ(algoV(st.faceAfRect), rectV(r));
         }},
        {143, "crop and scale window", [&] { return a.StatCropScaleWindowSet(kCh, 0, 1, 2, &r, true); }, {}, [&] {
           // The second argument sits in the upper half: 2 << 16 | 1.
           EXPECT_EQ(st.cropScaleWord, 0x20001u);
           EXPECT_EQ(rectV(st.cropScaleWin), rectV(r));
           EXPECT_EQ(FEStatHdr32(hdr, kFEStatHdrCropScaleSize), Packed(200, 150));
           EXPECT_EQ(st.cropScaleChanged, 1u);
         }},
        {144, "2-D focus filter 0 of space 1", [&] { return a.AF2DFilterCoefSet(kCh, 0, 1, 0, tap2d); },
         {{"SetAF2DFilterCoef", {1, 0, 1, u32(-2), 3, u32(-4), 5, u32(-6), 7, u32(-8), 9}}}, [&] {
           // Space first, then filter, the same order as in the driver's store.
           EXPECT_EQ(std::memcmp(st.af2DCoef[1][0], tap2d, 18), 0);
           EXPECT_EQ(st.af2DCoefHost, 1u << 2);
         }},
        {145, "2-D focus filter read", [&] {
           i16 back[9] = {};
           int const rc = a.AF2DFilterCoefGet(kCh, 0, 1, 0, back);
           EXPECT_EQ(std::memcmp(back, tap2d, 18), 0);
           return rc;
         }, {{"GetAF2DFilterCoef", {1, 0}}}, none},
        {146, "thumbnail 2 on", [&] {
           // Thumbnail 2, enable 1, then the two values that ThumbnailConfig receives. The enable
           // is sent before the configuration.
           sCFEStatThumbnailConfig const c{2, 1, 3, 4};
           return a.StatThumbnailConfigSet(kCh, 0, &c, true);
         }, {{"ThumbnailEnable", {2, 1}}, {"ThumbnailConfig", {2, 3, 4}}},
         [&] { EXPECT_EQ(hb[kFEStatHdrThumbEnables + 2], 1u); }},
        {147, "thumbnail downsampling", [&] { return a.StatThumbnailDownsampleSet(kCh, 0, 8, 4, true); },
         {{"ThumbnailDownsampleFactorSet", {4, 2}}}, [&] {
           // The record keeps the factors as asked, 8 and 4, while the driver and the header get
           // them halved, 4 and 2.
           EXPECT_EQ(V({st.thumbDownsample[0], st.thumbDownsample[1]}), V({8, 4}));
           EXPECT_EQ(V({FEStatHdr16(hdr, kFEStatHdrThumbFactorX), FEStatHdr16(hdr, kFEStatHdrThumbFactorX + 2)}), V({4, 2}));
         }},
        {148, "local histogram", [&] {
           sCFEStatLocalhistConfig const c{2, 64, 32};
           return a.StatLocalhistConfigSet(kCh, 0, &c, true);
         }, {{"LocalHistogramConfig", {2}}, {"LocalHistogramBlockSizeSet", {32, 16}}}, [&] {
           // As with the thumbnail factors, the block size is kept unshifted in the record and
           // halved in the header.
           EXPECT_EQ(V({st.localHistBlock[0], st.localHistBlock[1]}), V({64, 32}));
           EXPECT_EQ(V({FEStatHdr16(hdr, kFEStatHdrLocalBlockW), FEStatHdr16(hdr, kFEStatHdrLocalBlockH)}), V({32, 16}));
         }},
        {149, "horizontal focus filter taps", [&] { return a.AFHorzFiltCoefSet(kCh, 0, horz); },
         {{"AFHorzFiltCoefSet", [&] { V v; for (i16 t : horz) v.push_back(u32(t)); return v; }()}, {"AFHorzFiltCoefGet", {}}},
         [&] { EXPECT_EQ(std::memcmp(st.afHorzCoef, horz, sizeof horz), 0) << "the unit's taps kept"; }},
        {150, "horizontal focus filters on", [&] { return a.AFHorzFiltEnableSet(kCh, 0, on4); }, {{"AFHorzFiltEnableSet", {1, 0, 1, 0}}}, none},
        {151, "horizontal focus sum mode", [&] { return a.AFHorzFiltSumModeSet(kCh, 0, 5, sum4); },
         {{"AFHorzFiltSumModeSet", {5, 0, 1, 0, 1}}}, none},
        {152, "horizontal focus thresholds", [&] { return a.AFHorzFiltThdSet(kCh, 0, thd); }, {{"AFHorzFiltThdSet", {10, 20, 30, 40}}}, none},
        {153, "bracket window 4", [&] { return a.AFWindow4BracketCaptureSet(kCh, 0, 4, &r, true); }, {},
         [&] { EXPECT_EQ(algoV(st.bracketAfWin[4]), rectV(r)); }},
        {154, "FPNS configuration", [&] { return a.FPNSConfigSet(kCh, 0, &fpns, true); },
         {{"FPNSConfigSet", {50, 100, 150, 200, 250, 300, 350, 400, 900, 1000, 1100, 1200}}},
         [&] { EXPECT_EQ(V(st.fpnsConfig.values, st.fpnsConfig.values + 12), V(fpns.values, fpns.values + 12)) << "kept unshifted"; }},
        {155, "FPNS size", [&] { return a.FPNSSizeSet(kCh, 0, &r, &fpnsSize, true); },
         {{"FPNSRegionSet", corners}, {"FPNSSizeSet", {1, 2, 3, 4, 5, 6}}}, [&] {
           EXPECT_EQ(rectV(st.fpnsRegion), rectV(r));
           EXPECT_EQ(FEStatHdr32(hdr, kFEStatHdrFPNSRegion), Packed(200, 150));
         }},
        {156, "local histogram metadata", [&] { return a.StatLocalHistMetaDataEnable(kCh, 0, 1); }, {},
         [&] { EXPECT_EQ(st.localHistMetaEn, 1u); }},
        {157, "linearisation table", [&] { return a.StatSlinMemSet(kCh, 0, slin, 3, 10); },
         {{"SLinMemAccess", {4, 0xABC, 10, 3, 1}}}, none},
        {158, "floating window of mask 0b1000", [&] { drv.af[3] = {50, 100, 200, 150}; return a.AFFloatingWindowSet(kCh, 0, 0b1000, true); },
         {{"AFWindowGet", {3}}}, [&] { EXPECT_EQ(st.floatAfWin, 3u); EXPECT_EQ(algoV(st.floatAfRect), rectV(r)); }},
        {159, "statistics output", [&] { return a.OutputStatsConfig(kCh, 0, &outCfg); }, {},
         [&] { EXPECT_EQ(std::memcmp(st.statsOut, outCfg.sw, 9), 0); }},
        {160, "decimation", [&] { return a.StatDecimationConfig(kCh, 0, 2, 3); }, {}, [&] {
           EXPECT_EQ(V({st.statDecimation[0], st.statDecimation[1], st.decimationChanged}), V({2, 3, 1}));
         }},
        {161, "face focus on", [&] { return a.AF4FDEnableSet(kCh, 0, 1, true); }, {},
         [&] { EXPECT_EQ(V({st.fdEnable, st.fdEnableChanged}), V({1, 1})); }},
        {162, "decimation clip preserve", [&] { return a.StatDecimationClipPreserveSet(kCh, 0, 1); }, {{"DecimationClipPreserveSet", {1}}}, none},
        {163, "Bayer sum mode of windows 0 and 2", [&] { return a.AFBayerYSumModeSet(kCh, 0, 0x0005, 2, 1); },
         {{"AFBayerYSumModeSet", {0, 2, 1}}, {"AFBayerYSumModeSet", {2, 2, 1}}}, none},
        {164, "focus sums on", [&] { return a.AFSumEnableSet(kCh, 0, 1); }, {{"AFSumEnableSet", {1}}}, none},
        {165, "second focus sums on", [&] { return a.AFSum2EnableSet(kCh, 0, 1); }, {{"AFSum2EnableSet", {1}}}, none},
        {166, "valid-pixel count on", [&] { return a.AFCountValidPixEnableSet(kCh, 0, 1); }, {{"AFCountValidPixEnableSet", {1}}}, none},
        {167, "camera sum mode of window 15", [&] { return a.AFCamYSumModeSet(kCh, 0, 0x8000, 3, 0); },
         {{"AFCamYSumModeSet", {15, 3, 0}}}, none},
        {168, "camera luma function", [&] { return a.AFCamYOutputFunctionSet(kCh, 0, camY); }, {{"AFCamYOutputFunctionSet", {1, 2, 3, 4}}}, none},
        {169, "Bayer luma function", [&] { return a.AFBayerYOutputFunctionSet(kCh, 0, bayerY); },
         {{"AFBayerYOutputFunctionSet", {1, 2, 3, 4, 5, 6}}}, none},
        {170, "bracket windows configured", [&] { return a.AFWindow4BracketCaptureConfigured(kCh, 0, false); }, {},
         [&] { EXPECT_EQ(st.bracketAfApplied, 1u); }},
        {171, "phase-detection sensor", [&] { return a.StatPDPInfoSet(kCh, 0, &pdp); }, {},
         [&] { EXPECT_EQ(std::memcmp(st.pdpInfo, &pdp, sizeof pdp), 0); }},
        {172, "statistics on", [&] { st.enable = 0; return a.StatEnable(kCh, 0, true); }, {}, [&] { EXPECT_EQ(st.enable, 1u); }},
        {173, "zoom", [&] { return a.StatZoomUpdate(kCh, 0, zab, zcd, zr, zef, true); },
         {{"TileIntervalSet", {48, 100}}, {"TileRegisonSet", {100, 48, 100 + 10 * 100, 48 + 10 * 48}},
          {"HistogramRegionSet", {200, 200, 600, 500}}, {"ThumbnailRegionSet", {0, 0, 1600, 400}},
          {"ThumbnailDownsampleFactorSet", {16, 2}}},
         [&] { EXPECT_EQ(V({st.zoomWord[0], st.zoomWord[1], st.zoomChanged}), V({3, 4, 1})); }},
        {174, "raw averaging", [&] { return a.RawAvgModeEnable(kCh, 0, 1); }, {}, [&] { EXPECT_EQ(st.rawAvgEn, 1u); }},
        {175, "tile set-up", [&] { return a.StatTileSetup(kCh, 0, 64, 48, &r); },
         {{"TileIntervalSet", {24, 32}}, {"TileRegisonSet", corners}, {"RegionGet", {CFESTAT_COMP_TILE}}},
         [&] { EXPECT_EQ(rectV(st.compRegion[CFESTAT_COMP_TILE]), rectV(r)); }},
        {176, "focus tile set-up", [&] { return a.StatAFTileSetup(kCh, 0, &r); }, {},
         [&] { EXPECT_EQ(rectV(st.compRegion[CFESTAT_COMP_FACEAF]), rectV(r)); }},
        {194, "face focus source", [&] { return a.AF4FDSourceSet(kCh, 0, 1, 0x123456789ull, true); }, {},
         [&] { EXPECT_EQ(st.roiOverride, 1u); EXPECT_EQ(st.roiSource, 0x123456789ull); }},
        {195, "face focus source read", [&] {
           u64 v = 0;
           int const rc = a.AF4FDSourceGet(kCh, 0, &v);
           // The value set by the case before this one. It is wider than 32 bits, so a path that
           // cut it to a u32 would show.
           EXPECT_EQ(v, 0x123456789ull);
           return rc;
         }, {}, none},
        {110, "AF window list: window 4 alone on", [&] { return a.AFWindowsSet(kCh, 0, &ws, true); }, {}, [&] {
           // The placements and switches of 16 windows make a long sequence, so this case picks
           // out the switches and checks their order and values instead of the complete traffic.
           std::vector<Op> onOff;
           for (Op const& o : drv.calls.ops)
             if (o.first == "AFCongfig") onOff.push_back(o);
           ASSERT_EQ(onOff.size(), 16u);
           // The bool becomes 1 for window 4 and 0 for the others.
           for (u32 i = 0; i < 16; ++i) EXPECT_EQ(onOff[i].second, (V{i, i == 4}));
           EXPECT_EQ(hdr->afEnable[4], 1u);
           EXPECT_EQ(hdr->afSize[5], 0u);
           EXPECT_EQ(drv.af[4].x, 400u) << "window 4 placed at 800 >> 1";
         }},
    };
    // Collects the ids as they are tried, for the completeness check after the loop.
    std::set<u32> seen;
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "id " << c.id << ": " << c.what);
      seen.insert(c.id);
      // Restored before each case because some change the geometry: the input size command leaves
      // 4032 x 3024 and a new crop, with which later corners would come out differently.
      f.Stream(4000, 3000, 1);
      // Comes before send, so that ops holds the traffic of this command alone.
      drv.calls.ops.clear();
      // A case that expects a refusal turns the -1 into 0 itself, as id 141 does. A failure here
      // ends the loop, since later cases build on what earlier ones stored.
      ASSERT_EQ(c.send(), 0) << fwtest::LogText();
      // The window list has no expected traffic in its case; its check function looks at the
      // calls.
      if (c.id != 110) {
        EXPECT_EQ(drv.calls.ops, c.ops);
      }
      // Runs after the traffic comparison, so reads made by a check cannot disturb it.
      c.check();
    }
    // Every row of the table has its case here.
    for (u32 id = 0; id < 256; ++id)
      if (CAlgoControl::StatCmdGet(id) != nullptr) {
        // A row added to the table without a case above fails here, by its id.
        EXPECT_TRUE(seen.count(id)) << "id " << id << " has no effect case";
      }
  });
}

}  // namespace
