// Recording stand-ins of the colour, noise and raw block drivers and of the
// controller's tone-table write: every call the LTM set-up makes, with its
// arguments, as a line "Name(a,b,...)".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"

namespace ltmtest {

struct Calls {
  std::vector<std::string> lines;
  void Add(char const* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += "(";
    bool first = true;
    for (long long a : args) {
      if (!first) s += ",";
      s += std::to_string(a);
      first = false;
    }
    s += ")";
    lines.push_back(s);
  }
  // Compares whole lines, arguments included: "LTMBypass(1)" is found only if the call was made
  // with exactly that value.
  bool Has(std::string const& line) const {
    for (auto const& l : lines)
      if (l == line) return true;
    return false;
  }
  // The calls of one operation, in order.
  std::vector<std::string> Of(std::string const& name) const {
    // The opening bracket is part of the comparison, so a name has to match in full: Of("LTM")
    // returns nothing even when LTMBypass was called.
    std::vector<std::string> out;
    for (auto const& l : lines)
      if (l.compare(0, name.size() + 1, name + "(") == 0) out.push_back(l);
    return out;
  }
};

// These overrides log and do nothing else; the base's versions are not run. Parameter lists skip
// the letter c because it would hide the list pointer.
class RecClr : public CISPCLRProcDrvVuno {
 public:
  RecClr(Calls* c) : CISPCLRProcDrvVuno("ClrProcDrv00", nullptr), c(c) {}
  void ThumbnailEnable(u32 k, bool on) override { c->Add("ThumbnailEnable", {k, on}); }
  void LocalHistogramEnable(bool on) override { c->Add("LocalHistogramEnable", {on}); }
  void GlobalHistogramEnable(bool on) override { c->Add("GlobalHistogramEnable", {on}); }
  void ThumbnailDownsampleFactorSet(u16 a, u16 b) override { c->Add("ThumbnailDownsampleFactorSet", {a, b}); }
  void LocalHistogramConfig(u32 a) override { c->Add("LocalHistogramConfig", {a}); }
  void LocalHistogramBlockSizeSet(u16 a, u16 b) override { c->Add("LocalHistogramBlockSizeSet", {a, b}); }
  void ThumbnailConfig(u32 a, u32 b, u32 d) override { c->Add("ThumbnailConfig", {a, b, d}); }
  void LTMwMixLUTEnable(bool on) override { c->Add("LTMwMixLUTEnable", {on}); }
  void LTMSelMixSet(u32 a) override { c->Add("LTMSelMixSet", {a}); }
  // The arguments here are signed and those of LTMCoeffMaxYSet unsigned, so the same bits 0xFFFF
  // are logged as -1 here and as 65535 there.
  void LTMCoeffAvgYSet(i16 a, i16 b, i16 d) override { c->Add("LTMCoeffAvgYSet", {a, b, d}); }
  void LTMCoeffMaxYSet(u16 a, u16 b, u16 d) override { c->Add("LTMCoeffMaxYSet", {a, b, d}); }
  void LTMGridSizeSet(u32 a, u32 b) override { c->Add("LTMGridSizeSet", {a, b}); }
  void LTMBorderReplicationEnable(bool on) override { c->Add("LTMBorderReplicationEnable", {on}); }
  void LTMLumaShiftSet(u32 a) override { c->Add("LTMLumaShiftSet", {a}); }
  // Four offsets come first, then four scales; both arrays must hold at least four entries.
  void GlobalHistogramOffsetScaleSet(u16 const* o, u16 const* s) override {
    c->Add("GlobalHistogramOffsetScaleSet", {o[0], o[1], o[2], o[3], s[0], s[1], s[2], s[3]});
  }
  void LTMBypass(bool on) override { c->Add("LTMBypass", {on}); }
  void LTCEnable(bool on) override { c->Add("LTCEnable", {on}); }
  void LTMCCMEnable(bool on) override { c->Add("LTMCCMEnable", {on}); }
  void LTMPinWhiteEnable(bool on) override { c->Add("LTMPinWhiteEnable", {on}); }
  void LTMGTCEnable(bool on) override { c->Add("LTMGTCEnable", {on}); }
  void LTMRegionSet(u16 a, u16 b, u16 d, u16 e) override { c->Add("LTMRegionSet", {a, b, d, e}); }
  void LTMGridConfig(i32 a, i32 b, u16 d, u16 e) override { c->Add("LTMGridConfig", {a, b, d, e}); }
  // The first and last entries stand for the table: n = 257 logs t[0] and t[256]. n must be at
  // least 1, and a difference in the middle entries does not show.
  int WMixMemAccess(u16* t, u32 s, u32 n, bool w) override {
    c->Add("WMixMemAccess", {t[0], t[n - 1], s, n, w});
    return 0;
  }
  int CompGainMemAccess(u16* t, u32 s, u32 n, bool w) override {
    c->Add("CompGainMemAccess", {t[0], t[n - 1], s, n, w});
    return 0;
  }
  void CLUTBypass(bool on) override { c->Add("CLUTBypass", {on}); }
  void GOC2GainsSet(u16 a, u16 b, u16 d) override { c->Add("GOC2GainsSet", {a, b, d}); }
  // Borrowed: the list must outlive the driver.
  Calls* c;
};

class RecNoi : public CISPNOIProcDrvVuno {
 public:
  RecNoi(Calls* c) : CISPNOIProcDrvVuno("NoiProcDrv00", nullptr), c(c) {}
  // The line holds k, then three input and three output offsets, with their signs.
  void CSCOffsetSet(u32 k, i32 const* in, i32 const* out) override {
    c->Add("CSCOffsetSet", {k, in[0], in[1], in[2], out[0], out[1], out[2]});
  }
  Calls* c;
};

// The operation names contain "Comp", which keeps these lines apart from RecClr's LTMCoeff calls
// in a shared list.
class RecRaw : public CISPRawProcDrvVuno {
 public:
  RecRaw(Calls* c) : CISPRawProcDrvVuno("RawProcDrv00", nullptr), c(c) {}
  void LTMCompCoeffAvgYSet(i16 a, i16 b, i16 d) override { c->Add("LTMCompCoeffAvgYSet", {a, b, d}); }
  void LTMCompCoeffMaxYSet(u16 a, u16 b, u16 d) override { c->Add("LTMCompCoeffMaxYSet", {a, b, d}); }
  Calls* c;
};

// The controller with its writes of LUT 91 recorded per channel.
class RecController : public CAlgoControlVuno {
 public:
  using CAlgoControlVuno::CAlgoControlVuno;
  // Replaces the base's write and always answers 0. The table must have 257 entries, as its first
  // and last are logged; the other numbers in the line are constants.
  int LtmToneTableWrite(unsigned long c, u16* t) override {
    // The range check comes first, so calls is not indexed beyond its two slots. A channel without
    // a list is skipped silently.
    if (c < 2 && calls[c] != nullptr) calls[c]->Add("AccessTable", {91, t[0], t[256], 257, 0, 1});
    return 0;
  }
  // One list per channel, empty until a test sets it; both slots may point to the same list.
  Calls* calls[2] = {nullptr, nullptr};
};

}  // namespace ltmtest
