// Recording stand-ins of the raw-processing, raw-scaler, noise and colour
// block drivers the raw, noise and colour set-ups call: each call is logged
// as "Tag.Name(arg,...)" into a shared list.
#pragma once

#include "filters/dpc/DPCSettings.h"
#include "pdaf/PDAFISPPDC.h"

#include <string>
#include <vector>

#include "AlgoSetupStandIn.h"
#include "IspEngine/driver/Vuno/CISPProcDrvVuno.h"

namespace rawtest {

using setuptest::Call;
using setuptest::Log;

// A recorded table. The drivers live on the board's heap and are never
// destroyed, so what they record holds no memory of the host's.
template <class T, size_t N>
struct RecTable {
  // Elements from n onwards are indeterminate until an assign reaches them, so read just the first
  // size() entries.
  T v[N];
  size_t n = 0;
  // Copies the range [b, e) into the table from index 0, replacing the previous recording. A
  // longer range is cut to N without any sign: 2000 values into a table of 1024 leave n at 1024,
  // so a test that needs the true length must take it from the logged count.
  void assign(T const* b, T const* e) {
    n = size_t(e - b) < N ? size_t(e - b) : N;
    for (size_t i = 0; i < n; ++i) v[i] = b[i];
  }
  size_t size() const { return n; }
  // No range check: i must be below size(). After a shorter assign, entries past n still hold the
  // older, longer recording.
  T operator[](size_t i) const { return v[i]; }
};

// Shared recording half of each driver below, inherited privately. The log is borrowed, not owned,
// and must outlive the driver; passing the same one to several drivers keeps their calls in one
// overall order.
struct Rec {
  Log* log;
  std::string tag;
  // Arguments are braced into long long, so bools show as 0 or 1. With tag "RAW", FHSBypass(true,
  // 2) is logged as RAW.FHSBypass(1,2).
  void L(char const* n, std::vector<long long> const& a) const { log->push_back(Call((tag + "." + n).c_str(), a)); }
};

class RecGOC : public CISPGOCDrv, Rec {
 public:
  RecGOC(CObject* parent, Log* log, std::string tag) : CISPGOCDrv(tag.c_str(), parent), Rec{log, tag} {}
  void Enable(bool on) override { L("Enable", {on}); }
  // The log gets the full values, the store a checked and narrowed copy. Channel 4 is logged but
  // changes no gain; a gain of 0x12000 is logged whole and kept as 0x2000.
  void GainSet(u32 c, u32 g) override {
    L("GainSet", {c, g});
    if (c < 4) gains[c] = u16(g);
  }
  // Reads back what GainSet stored and leaves no log entry. The caller's array must hold four
  // values.
  void GainGet(u16* out) override {
    for (u32 i = 0; i < 4; ++i) out[i] = gains[i];
  }
  // Preset so that a read before any GainSet gives a known value.
  u16 gains[4] = {0x1000, 0x1000, 0x1000, 0x1000};
  void OffsetsSet(u32 c, u32 a, u32 b) override { L("OffsetsSet", {c, a, b}); }
  void ClipsSet(u32 c, u32 a, u32 b) override { L("ClipsSet", {c, a, b}); }
};

class RecRscl : public CISPRawScaleDrvVuno, Rec {
 public:
  RecRscl(CObject* parent, Log* log, std::string tag)
      : CISPRawScaleDrvVuno(tag.c_str(), parent, nullptr), Rec{log, tag} {}
  void DPCInputStaticTableConfig(u32 b) override { L("DPCInputStaticTableConfig", {b}); }
  // The settings' static count, channel 0's first threshold of table 1 and
  // kernel weight 6, and the configuration word.
  void DPCConfigSettings(sRawProcDPCVicoSettings const* s) override {
    L("DPCConfigSettings", {s->staticDefectCount, s->thresholdTables[1][0][0], s->replacementKernels[0][6]});
  }
  void DPCConfig(sRawProcDPCVicoConfig const* c) override { L("DPCConfig", {c->controlWord}); }
  void DPCDisable() override { L("DPCDisable", {}); }
  // A focus-pixel correction block: its stage flags and control word.
  int PDCSetConfigFP(void const* b) override { return PDC("PDCSetConfigFP", b); }
  int PDCSetFP(void const* b) override { return PDC("PDCSetFP", b); }
  // Common body of the two setters above, which pass its result on. A null block is logged with no
  // arguments and answered with -1, so a caller's failure path can be exercised; otherwise b must
  // really point to a PDC, since the cast is unchecked.
  int PDC(char const* what, void const* b) {
    auto const* p = static_cast<PDAF::ISP::PDC const*>(b);
    if (p == nullptr) {
      L(what, {});
      return -1;
    }
    L(what, {p->flags, p->control});
    return 0;
  }
  void PDPBypass(bool on) override { L("PDPBypass", {on}); }
  // The parameter block is not recorded, just the two offsets.
  void PDPSetParams(PDAF::ISP::PDP const*, i32 dx, i32 dy) override { L("PDPSetParams", {dx, dy}); }
  void PDPSetBlackLevel(i16 b) override { L("PDPSetBlackLevel", {b}); }
  void PDCBypass(bool on) override { L("PDCBypass", {on}); }
  void DynamicDPCOutputConfig(bool on, u32 step) override { L("DynamicDPCOutputConfig", {on, step}); }
  void SLINBypass(bool on) override { L("SLINBypass", {on}); }
  // Captures the buffer whatever w says, and never fills t on a read. Each call overwrites ramp
  // from index 0, ignoring ch and o, so after several channels it holds the last one's data, while
  // the log keeps every call's channel, offset and count.
  int SLinMemAccess(u32 ch, u32* t, u32 o, u32 n, bool w) override {
    ramp.assign(t, t + n);
    L("SLinMemAccess", {ch, o, n, w});
    return 0;
  }
  void SLinOffsetInSet(u32 c, u32 o) override { L("SLinOffsetInSet", {c, o}); }
  RecTable<u32, 1024> ramp;
};

class RecRaw : public CISPRawProcDrvVuno, Rec {
 public:
  RecRaw(CObject* parent, Log* log) : CISPRawProcDrvVuno("RAW", parent, nullptr), Rec{log, "RAW"} {}
  // Answers from the field below, not from PDPBypass calls logged by the scaler. The using line
  // keeps the base's other overloads visible, which this override would otherwise hide.
  u32 IsPDPBypass(u32) override { return pdpBypass; }
  using CISPRawProcDrvVuno::IsPDPBypass;
  u32 pdpBypass = 1;
  void FHSConfig(u16 w, u16 h, u32 n) override { L("FHSConfig", {w, h, n}); }
  void FHSBypass(bool on, u32 n) override { L("FHSBypass", {on, n}); }
  // A null c is logged with the switch alone, so the two forms differ in argument count: one
  // against eight.
  void DualRsclCropConfig(u8 on, sDualRsclCropConfigInfo const* c) override {
    if (c == nullptr) return L("DualRsclCropConfig", {on});
    L("DualRsclCropConfig", {on, c->inputWidth, c->inputHeight, c->crop[0].x, c->crop[0].width, c->crop[1].x,
                             c->crop[1].width, c->crop[1].height});
  }
  void DualRsclMergeConfig(bool on, sDualRsclMergeConfigInfo const* m) override {
    if (m == nullptr) return L("DualRsclMergeConfig", {on});
    // Braces matter here: they make one element holding the flag, where parentheses would make a
    // vector of that length.
    std::vector<long long> a{on};
    for (u32 w : m->word) a.push_back(w);
    L("DualRsclMergeConfig", a);
  }
  void RNFBypass(bool on) override { L("RNFBypass", {on}); }
  void RNFConfig(bool a, bool b, bool c, bool d) override { L("RNFConfig", {a, b, c, d}); }
  void RNFRadiusScaleSet(u32 v) override { L("RNFRadiusScaleSet", {v}); }
  // The two unnamed trailing flags are left out of the log. cg must point to three readable
  // values.
  void RNFProcess(u32 id, bool k3, u8 knob, u32 sg, u32 ga, u32 gb, u32 isp, u32 smv, u32 res, u16 const cg[3],
                  u32 lb, u32 la, bool nm, bool cap, u16 mode, bool sbs, bool mb, u8 bt, bool, bool) override {
    L("RNFProcess", {id, k3, knob, sg, ga, gb, isp, smv, res, cg[0], cg[1], cg[2], lb, la, nm, cap, mode, sbs, mb, bt});
  }
  void RNFApply(bool a, u8 b) override { L("RNFApply", {a, b}); }
  // The 257 gains go to radial instead of the log, whose entry just marks when the call came.
  void RNFRadialGainsInit(u16 const g[257]) override {
    radial.assign(g, g + 257);
    L("RNFRadialGainsInit", {});
  }
  // Logs the first 32-bit word of the block, so p must be non-null and aligned for a u32.
  int HRParamSet(void const* p) override {
    L("HRParamSet", {*static_cast<u32 const*>(p)});
    return 0;
  }
  void HRBypass(bool on) override { L("HRBypass", {on}); }
  void DemosaicGainAdaptiveSet(u32 id, bool k3, u32 g, u32 ga, u32 gb, u32 smv, u32 h, u32 p, u32 la, bool nm,
                               bool cap, bool sbs, u16 mode, u16 const wb[4]) override {
    L("DemosaicGainAdaptiveSet", {id, k3, g, ga, gb, smv, h, p, la, nm, cap, sbs, mode, wb[0], wb[3]});
  }
  void SetPictureSize(u32 x, u32 y, u32 w, u32 h, u32 ow, u32 oh, u32 g, bool f) override {
    L("SetPictureSize", {x, y, w, h, ow, oh, g, f});
  }
  void FsclProcess(u32 id, u16 m, u32 a, u32 b, u32 i, u32 l, u32 s) override { L("FsclProcess", {id, m, a, b, i, l, s}); }
  void MBNRBypass(bool on) override { L("MBNRBypass", {on}); }
  void MBNRSetup(u32 l, bool a, bool b) override { L("MBNRSetup", {l, a, b}); }
  void MBNRConfig(void const*, u32 a, u32 q) override { L("MBNRConfig", {a, q}); }
  // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix, so this returns an identity with 4096 as
  // unity. Not logged.
  void CCFCoeffGet(i16 out[9]) override {
    for (u32 i = 0; i < 9; ++i) out[i] = i % 4 == 0 ? 4096 : 0;
  }
  // The diagonal, and each kernel's centre and its neighbour.
  void MBNRCSC2CoeffSet(i16 const c[9]) override { L("MBNRCSC2CoeffSet", {c[0], c[4], c[8]}); }
  void MBNRNFCoeffSet(i8 const a[25], i8 const b[25]) override { L("MBNRNFCoeffSet", {a[12], a[13], b[12], b[13]}); }
  void SBSBypass(bool on) override { L("SBSBypass", {on}); }
  void SBSSetup(bool a, bool b, bool c) override { L("SBSSetup", {a, b, c}); }
  // Index 3 is off the diagonal and differs from index 1, so a transposed matrix can show up in
  // the log.
  void PostLTMCSC1CoefficientsSet(i16 const c[9]) override { L("PostLTMCSC1CoefficientsSet", {c[0], c[3], c[8]}); }
  RecTable<u16, 1024> radial;
};

class RecNoi : public CISPNOIProcDrvVuno, Rec {
 public:
  RecNoi(CObject* parent, Log* log) : CISPNOIProcDrvVuno("NOI", parent, nullptr), Rec{log, "NOI"} {}
  // Also remembers the state, so IsCTFBypass agrees with the last call; until the first one it
  // reports bypassed.
  void CTFBypass(bool on) override {
    bypassed = on;
    L("CTFBypass", {on});
  }
  u32 IsCTFBypass() override { return bypassed; }
  void CTFConfig(u16 a, u16 b, bool f, bool g, eNoiProcMLUTMode m, u32, u32, u32, u32) override {
    L("CTFConfig", {a, b, f, g, m});
  }
  void CTFProcess(u8 cam, u16 w, u16 h, u64 t, u64 p, bool, bool, u32, u32, u32, u32, bool, bool, u16, u32 lvl,
                  u32 ratio, bool sbs, bool colour) override {
    // The casts are needed because a u64 may not narrow to long long inside braces.
    L("CTFProcess", {cam, w, h, (long long)t, (long long)p, lvl, ratio, sbs, colour});
  }
  void NFBypass(bool on) override { L("NFBypass", {on}); }
  void EnableCNF(bool on) override { L("EnableCNF", {on}); }
  void NFProcess(u32, bool k3, u8 nf, u8 cnf, u32 ga, u32 isp, u32 gb, u32, bool, bool, u16, u32 lvl, u32 ratio,
                 bool sbs, u16 const[4], i16 const m[9]) override {
    L("NFProcess", {k3, nf, cnf, ga, isp, gb, lvl, ratio, sbs, m[0], m[8]});
  }
  int NFApply() override {
    L("NFApply", {});
    return 0;
  }
  void CSCCoefficientsSet(u32 comp, i16 const c[9]) override { L("CSCCoefficientsSet", {comp, c[0], c[1], c[4]}); }
  bool bypassed = true;
};

class RecClr : public CISPCLRProcDrvVuno, Rec {
 public:
  RecClr(CObject* parent, Log* log) : CISPCLRProcDrvVuno("CLR", parent, nullptr), Rec{log, "CLR"} {}
  u32 IsLTMBypass() override { return ltmBypassed; }
  void GOC1GainsSet(u32 a, u32 b, u32 c) override { L("GOC1GainsSet", {a, b, c}); }
  // Fixed at 0, so callers always see gamma as running; unlike LTM, a test can't switch it.
  u32 IsGammaBypass() override { return 0; }
  // Logs the first and last entries, so n must be at least 1. On a read the buffer is left as it
  // was.
  int GammaMemAccess(u16* c, u16, u16, u16 n, bool w) override {
    L("GammaMemAccess", {c[0], c[n - 1], n, w});
    return 0;
  }
  void YSHBypass(bool on) override { L("YSHBypass", {on}); }
  void YSHProcess(void const*, u8 knob, u32 g, u32 isp, u32, u32, u32, bool, bool) override {
    L("YSHProcess", {knob, g, isp});
  }
  void CSCCoefficientsSet(i16 const c[9]) override { L("CSCCoefficientsSet", {c[0], c[1], c[2], c[3], c[8]}); }
  void CSCOffsetSet(i32 const in[3], i32 const out[3]) override { L("CSCOffsetSet", {in[0], out[0]}); }
  void CSCClipSet(i32 const lo[3], u32 const hi[3]) override { L("CSCClipSet", {lo[0], hi[0]}); }
  void SBMBypass(bool on) override { L("SBMBypass", {on}); }
  u32 IsLTCEnable() override { return ltc; }
  void SBMConfig(u16 w, u16 h, u32 g, u32 k, bool a, bool b) override { L("SBMConfig", {w, h, g, k, a, b}); }
  void HPPBypass(bool on) override { L("HPPBypass", {on}); }
  void HPPConfig(u16 x, u16 y, u16 const r[4], bool large) override { L("HPPConfig", {x, y, r[0], r[1], r[2], r[3], large}); }
  // Reads return a ramp by absolute position: offset 2 and count 3 give 256, 384, 512. From
  // position 512 the product no longer fits 16 bits and wraps to 0. Writes are accepted and
  // dropped, and neither is logged.
  int WMixMemAccess(u16* data, u32 offset, u32 count, bool write) override {
    if (!write)
      for (u32 i = 0; i < count; ++i) data[i] = u16(128 * (offset + i));
    return 0;
  }
  int SBMWMixMemAccess(u16* data, u32 offset, u32 count, bool write) override {
    // Entry 1 is logged because entry 0 of a ramp read from offset 0 is 0 and would hide any
    // scaling; entry 1 starts as 128. The buffer therefore needs at least two entries.
    L("SBMWMixMemAccess", {data[1], offset, count, write});
    return 0;
  }
  void CSCOffsetGet(i32 pre[3], i32 post[3]) override {
    // Different bases tell the two vectors apart: handed on unchanged to SBMwMixCSCOffsetSet they
    // log as (100,200), swapped as (200,100).
    for (u32 i = 0; i < 3; ++i) pre[i] = i32(100 + i), post[i] = i32(200 + i);
  }
  void CSCCoefficientsGet(i16 c[9]) override {
    for (u32 i = 0; i < 9; ++i) c[i] = i % 4 == 0 ? 8192 : 0;  // twice unity
  }
  void SBMwMixCSCOffsetSet(i32 const pre[3], i32 const post[3]) override { L("SBMwMixCSCOffsetSet", {pre[0], post[0]}); }
  void SBMwMixCSCCoefficientsSet(i16 const c[9]) override { L("SBMwMixCSCCoefficientsSet", {c[0], c[1]}); }
  // Answers for IsLTMBypass and IsLTCEnable. No call changes them; a test sets them before running
  // the set-up to choose its path.
  u32 ltmBypassed = 1;
  u32 ltc = 0;
};

}  // namespace rawtest
