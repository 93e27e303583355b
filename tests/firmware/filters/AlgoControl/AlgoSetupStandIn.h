// Recording stand-ins of the block drivers the set-ups call: each call is
// logged as "Name(arg,...)" into a shared list, then the front-end
// statistics block's own behaviour runs so that read-backs stay true.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"

namespace setuptest {

using Log = std::vector<std::string>;

// Joins the arguments with commas and no spaces, so Call("A", {1, -2}) gives "A(1,-2)" and an
// empty list gives "A()". A bool arrives as 0 or 1, and expected lines have to be spelled that
// way.
inline std::string Call(char const* name, std::vector<long long> const& args) {
  std::string s = name;
  s += '(';
  for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + std::to_string(args[i]);
  return s + ')';
}

// Calls of the log whose name starts with prefix.
inline Log Only(Log const& log, std::string const& prefix) {
  // Matching is by prefix alone: "Histogram" picks up both HistogramRegionSet and
  // Histogram1RegionSet, while "LSC." keeps that block's calls. The order of the log is kept, and
  // an empty prefix keeps every line.
  Log out;
  for (auto const& c : log)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// One class serves three blocks; the tag put before each operation tells their lines apart, as in
// "IBLC.Enable(1)". The overrides only log and do not run the base's versions.
class RecGOC : public CISPGOCDrv {
 public:
  RecGOC(char const* name, CObject* parent, Log* log, std::string tag) : CISPGOCDrv(name, parent), log(log), tag(tag) {}
  void Enable(bool on) override { log->push_back(Call((tag + ".Enable").c_str(), {on})); }
  void RegionSet(u32 a, u32 b, u32 c, u32 d) override { log->push_back(Call((tag + ".RegionSet").c_str(), {a, b, c, d})); }
  void GainSet(u32 c, u32 g) override { log->push_back(Call((tag + ".GainSet").c_str(), {c, g})); }
  void OffsetsSet(u32 c, u32 a, u32 b) override { log->push_back(Call((tag + ".OffsetsSet").c_str(), {c, a, b})); }
  // Borrowed: the list has to outlive the driver.
  Log* log;
  std::string tag;
};

// Logs its calls and remembers just the region, because RegionGet has to answer with what was set
// last.
class RecLSC : public CISPLSCDrv {
 public:
  RecLSC(char const* name, CObject* parent, Log* log) : CISPLSCDrv(name, parent), log(log) {}
  void Enable(bool on) override { log->push_back(Call("LSC.Enable", {on})); }
  void RegionSet(u32 a, u32 b, u32 c, u32 d) override {
    // Two corners become origin and size: RegionSet(16, 8, 116, 58) stores {16, 8, 100, 50}, while
    // the line keeps the four raw arguments. The subtraction is unsigned, so c must not be below
    // a, nor d below b.
    region = {a, b, c - a, d - b};
    log->push_back(Call("LSC.RegionSet", {a, b, c, d}));
  }
  // Before the first RegionSet this answers an all-zero rectangle.
  void RegionGet(sBTRect* r) override { *r = region; }
  void ConfigFirstPix(u32 t) override { log->push_back(Call("LSC.ConfigFirstPix", {t})); }
  // The third argument is left out of the line, so a test cannot see it here.
  void GridIntervalSet(u32 x, u32 y, u32) override { log->push_back(Call("LSC.GridIntervalSet", {x, y})); }
  void GridOffsetSet(u32 x, u32 y) override { log->push_back(Call("LSC.GridOffsetSet", {x, y})); }
  void GridSpacingSet(u32 x, u32 y) override { log->push_back(Call("LSC.GridSpacingSet", {x, y})); }
  Log* log;
  sBTRect region{};
};

class RecPDP : public CISPPDPDrvVuno {
 public:
  // regs is dereferenced while the base is being initialised, so it must not be null.
  RecPDP(char const* name, CObject* parent, CISPShadowWords* regs, u32 section, Log* log)
      : CISPPDPDrvVuno(name, parent, regs, 0x070, section, regs->base + 0x070), log(log) {}
  void PDPBypass(bool on) override { log->push_back(Call("PDP.Bypass", {on})); }
  // Keeps the whole input of the latest call, so a test can check fields beyond the six logged.
  // The sensor is not recorded, and the answer is -1 whatever the input.
  int PDPSet(PDAF::Sensor const&, PDAF::ISP::PDP::Input const& in) override {
    input = in;
    log->push_back(Call("PDP.Set", {in.x, in.y, in.width, in.height, in.lensX, in.lensY}));
    return -1;
  }
  // Only the two offsets are logged; the parameter block is neither read nor recorded.
  void PDPSetParams(PDAF::ISP::PDP const*, i32 dx, i32 dy) override { log->push_back(Call("PDP.SetParams", {dx, dy})); }
  void PDPSetBlackLevel(i16 l) override { log->push_back(Call("PDP.SetBlackLevel", {l})); }
  Log* log;
  PDAF::ISP::PDP::Input input;
};

// The front-end statistics block: its calls logged, its registers written.
class RecFEStats : public CISPFEStatsDrvVuno {
 public:
  using Base = CISPFEStatsDrvVuno;
  // The base constructor runs first; its five sub-drivers are then replaced by recording ones that
  // write to the same list, so the order of calls across blocks can be checked.
  RecFEStats(char const* name, CObject* parent, CIspHWRegConfigVuno* cfg, u32 blockBase, Log* log)
      : Base(name, parent, cfg, blockBase), log(log) {
    // The old drivers are deleted before their pointers are overwritten; afterwards nothing here
    // could reach them.
    delete blc;
    delete iblc;
    delete afiblc;
    delete lsc;
    delete pdp;
    blc = new RecGOC("BLC", this, log, "BLC");
    iblc = new RecGOC("IBLC", this, log, "IBLC");
    afiblc = new RecGOC("AFIBLC", this, log, "AFIBLC");
    lsc = new RecLSC("LSC", this, log);
    pdp = new RecPDP("PDP", this, &regs, section, log);
  }
  // Lines of this block carry no tag, unlike "BLC.Enable(1)" or "PDP.Bypass(0)" from its
  // sub-drivers.
  void L(char const* n, std::vector<long long> const& a) { log->push_back(Call(n, a)); }

  // The comma operator fixes the order: the line is logged first, then the base runs, so calls the
  // base makes in turn to recorded methods are listed after it.
  void Config(u16 w, u16 h, u32 p, u16 x, u16 y) override { L("Config", {w, h, p, x, y}), Base::Config(w, h, p, x, y); }
  void DecimationConfig(u32 h, u32 v) override { L("DecimationConfig", {h, v}), Base::DecimationConfig(h, v); }
  void SDECRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("SDECRegionSet", {a, b, c, d}), Base::SDECRegionSet(a, b, c, d); }
  // This setter and the region, interval and block-size setters after it, down to FPNSRegionSet,
  // only log; the base's version is not run.
  void ColorHistogramRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("ColorHistogramRegionSet", {a, b, c, d}); }
  void LumaRowSumRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("LumaRowSumRegionSet", {a, b, c, d}); }
  void HistogramRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("HistogramRegionSet", {a, b, c, d}); }
  void Histogram1RegionSet(u32 a, u32 b, u32 c, u32 d) override { L("Histogram1RegionSet", {a, b, c, d}); }
  void TileRegisonSet(u32 a, u32 b, u32 c, u32 d) override { L("TileRegisonSet", {a, b, c, d}); }
  void TileIntervalSet(u32 v, u32 h) override { L("TileIntervalSet", {v, h}); }
  void ThumbnailRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("ThumbnailRegionSet", {a, b, c, d}); }
  void ThumbnailDownsampleFactorSet(u32 x, u32 y) override { L("ThumbnailDownsampleFactorSet", {x, y}); }
  void LocalHistRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("LocalHistRegionSet", {a, b, c, d}); }
  void LocalHistogramBlockSizeSet(u32 w, u32 h) override { L("LocalHistogramBlockSizeSet", {w, h}); }
  void FPNSRegionSet(u32 a, u32 b, u32 c, u32 d) override { L("FPNSRegionSet", {a, b, c, d}); }
  void FPNSConfigSet(sCFEStatFPNSConfig const* c) override {
    // Two entries stand for the whole table; a change in another entry does not alter the line.
    L("FPNSConfigSet", {c->values[0], c->values[4]});
  }
  void AWBAEWindowCongfig(u32 w, u32 a, u32 b, u32 c, u32 d) override {
    L("AWBAEWindowCongfig", {w, a, b, c, d}), Base::AWBAEWindowCongfig(w, a, b, c, d);
  }
  void AFWindowCongfig(u32 w, u32 a, u32 b, u32 c, u32 d) override {
    L("AFWindowCongfig", {w, a, b, c, d}), Base::AFWindowCongfig(w, a, b, c, d);
  }
  void CCMCoefficientsSet(i16 const c[9]) override {
    L("CCMCoefficientsSet", {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]}), Base::CCMCoefficientsSet(c);
  }
  void csc2CoefficientsSet(i16 const c[9]) override {
    // Logs the diagonal of the 3 x 3 matrix, but the base still receives all nine coefficients.
    L("csc2CoefficientsSet", {c[0], c[4], c[8]}), Base::csc2CoefficientsSet(c);
  }
  void LocalStatCCMSet(u32 const m[9]) override { L("LocalStatCCMSet", {m[0], m[4], m[8]}); }
  void LTMCoeffAvgYSet(u32 a, u32 b, u32 c) override { L("LTMCoeffAvgYSet", {a, b, c}); }
  int SLinMemAccess(u32 ch, u32* d, u32 o, u32 n, bool w) override {
    // Only the first word of the data is logged, so d must point to at least one. The buffer is
    // left as it was, whatever w says, and the answer is 0.
    L("SLinMemAccess", {ch, d[0], o, n, w});
    return 0;
  }
  void SlinEnable(bool on) override { L("SlinEnable", {on}); }
  // The line shows the last coefficient of each of the four rows.
  void AFHorzFiltCoefSet(i16 const c[4][4]) override { L("AFHorzFiltCoefSet", {c[0][3], c[1][3], c[2][3], c[3][3]}); }
  void AFbayerYCSCCoeffSet(i16 const c[3]) override { L("AFbayerYCSCCoeffSet", {c[0], c[1], c[2]}); }
  void SetAF2DFilterCoef(u32 s, u32 f, i16 const c[9]) override { L("SetAF2DFilterCoef", {s, f, c[0], c[1]}); }
  void AFHorzClipThresSet(u32 a, u32 b, u32 c) override { L("AFHorzClipThresSet", {a, b, c}); }
  void AFInSelSet(u32 s) override { L("AFInSelSet", {s}); }
  void AFLutEnable(bool on) override { L("AFLutEnable", {on}); }
  int AFLutMemAccess(u32* d, u32 o, u32 n, bool w) override {
    L("AFLutMemAccess", {d[0], o, n, w});
    return 0;
  }
  void SetAFYBPHorizCoeff(u32 s, u32 i, i16 const c[8]) override { L("SetAFYBPHorizCoeff", {s, i, c[0]}); }
  void AFHIIRCoeffSet(u32 s, u32 i, i16 const c[6]) override { L("AFHIIRCoeffSet", {s, i, c[0]}); }
  // Logged as "StatsAFHdrUpdate()" without arguments; the base then does the real work on h.
  void StatsAFHdrUpdate(_FE_3A_Stats_Vuno* h) override { L("StatsAFHdrUpdate", {}), Base::StatsAFHdrUpdate(h); }

  Log* log;
};

class RecNOI : public CISPNOIProcDrvVuno {
 public:
  RecNOI(char const* name, CObject* parent, Log* log) : CISPNOIProcDrvVuno(name, parent, nullptr), log(log) {}
  // The line has two forms: with all four w values zero it ends after m, otherwise all four are
  // added. For w values 0, 0, 1, 0 it ends in ",0,0,1,0)".
  void CTFConfig(u16 a, u16 b, bool f, bool g, eNoiProcMLUTMode m, u32 w0, u32 w1, u32 w2, u32 w3) override {
    if ((w0 | w1 | w2 | w3) != 0)
      log->push_back(Call("CTFConfig", {a, b, f, g, m, w0, w1, w2, w3}));
    else
      log->push_back(Call("CTFConfig", {a, b, f, g, m}));
  }
  void CTFBypass(bool on) override { log->push_back(Call("CTFBypass", {on})); }
  // Three input and five output coefficients follow each other in one line, eight numbers in all.
  void CTFChromaCoeffInOutSet(i8 const in[3], i8 const out[5]) override {
    log->push_back(Call("CTFChromaCoeffInOutSet", {in[0], in[1], in[2], out[0], out[1], out[2], out[3], out[4]}));
  }
  Log* log;
};

}  // namespace setuptest
