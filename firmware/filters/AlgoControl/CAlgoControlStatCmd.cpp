// The statistics commands of the processing controller: the proxies that
// post them to its task, and the handlers that place the windows and
// regions of a channel's statistics unit (0 or 1) and configure the unit.
// A rectangle comes in full-resolution sensor coordinates and goes to the
// unit's driver in its decimated grid (shifts decX, decY) after the pre-ISP
// crop; what the 3A filters need to read the next statistics goes into the
// unit's header and its stats record.
//
// Every index the caller gives (unit, window, component, colour channel,
// thumbnail) is checked: one out of range is refused with a logged error,
// nothing changes, and the proxy answers -1.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "lumo/CIOObject.h"
#include "lumo/CLogger.h"
#include "lumo/lumoMsg.h"

namespace {

// The argument block: channel (u64) at 0, the deferred flag at 8, the
// refusal flag the handler sets at 9, the command's own arguments from 16,
// each at its natural alignment.
enum : u32 { kArgs = 16, kRefusal = 9, kRoom = LUMO_MSG_CMD_ARGS_MAX - kArgs };
enum : u16 { kNoWindow = 65535 };
enum : u32 { kAEWindows = 8, kAFWindows = 16, kBracketWindows = 16, kComponents = 16, kThumbs = 6 };

u32 AlignUp(u32 n, u32 a) { return (n + a - 1) & ~(a - 1); }

// Lays the arguments out as the handler reads them back.
class Pack {
 public:
  template <class T>
  u32 Put(T const& v) {
    return Bytes(&v, sizeof v, alignof(T));
  }
  u32 Bytes(void const* p, u32 size, u32 align) {
    n = AlignUp(n, align);
    u32 const at = n;
    if (at + size > kRoom) {
      overflow = true;
      return at;
    }
    if (p != nullptr)
      memcpy(b + at, p, size);
    else
      memset(b + at, 0, size);
    n += size;
    return at;
  }
  u32 Ptr(void const* p) { return Put<u64>(reinterpret_cast<uintptr_t>(p)); }
  template <class T>
  void Out(u32 at, T* out) const {
    if (out != nullptr) memcpy(out, b + at, sizeof *out);
  }
  u8 b[kRoom] = {};
  u32 n = 0;
  bool overflow = false;
};

class Read {
 public:
  explicit Read(void* args) : b(static_cast<u8*>(args) + kArgs) {}
  template <class T>
  T Get() {
    T v;
    memcpy(&v, Bytes(sizeof v, alignof(T)), sizeof v);
    return v;
  }
  u8* Bytes(u32 size, u32 align) {
    n = AlignUp(n, align);
    u8* p = b + n;
    n += size;
    return p;
  }
  template <class T>
  T* Ptr() {
    return reinterpret_cast<T*>(uintptr_t(Get<u64>()));
  }
  u8* b;
  u32 n = 0;
};

i64 Min(i64 a, i64 b) { return a < b ? a : b; }
i64 Max(i64 a, i64 b) { return a > b ? a : b; }
u32 Down4(i64 v) { return v <= 0 ? 0u : u32(v) & ~3u; }
u32 Packed(u32 w, u32 h) { return (h & 0xFFFF) | (w << 16); }

CISPFEStatsDrvVuno* Drv(sAlgoControlChDescr& d, u32 u) {
  return static_cast<CISPFEStatsDrvVuno*>(d.drivers[kDrvFEStats0 + u]);
}
_FE_3A_Stats_Vuno* Hdr(sAlgoControlChDescr& d, u32 u) { return reinterpret_cast<_FE_3A_Stats_Vuno*>(d.statHdr[u]); }

// A block rectangle back in sensor coordinates.
sBTRect ToSensor(sAlgoControlStatsStream const& st, sBTRect r, bool shift = true) {
  if (shift) r = {r.x << st.decX, r.y << st.decY, r.width << st.decX, r.height << st.decY};
  r.x += st.preCrop.x, r.y += st.preCrop.y;
  return r;
}
sAlgoRect AsAlgo(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }
sBTRect AsBT(sAlgoRect const& r) { return {r.x, r.y, r.w, r.h}; }

// The corners of a component region in the block's grid: the pre-ISP crop
// taken off, the far corner at least 8 and inside the crop, then shifted.
struct Corners {
  u32 x0, y0, x1, y1;
};
Corners Clip(sAlgoControlStatsStream const& st, sBTRect const& r) {
  i64 const cx = st.preCrop.x, cy = st.preCrop.y, cw = st.preCrop.w, ch = st.preCrop.h;
  i64 x1 = Max(i64(r.x) + r.width - cx, 8), y1 = Max(i64(r.y) + r.height - cy, 8);
  if (cw != 0) x1 = Min(x1, cw);
  if (ch != 0) y1 = Min(y1, ch);
  Corners c;
  c.x0 = u32(Max(i64(r.x) - cx, 0) >> st.decX) & 0xFFFF;
  c.y0 = u32(Max(i64(r.y) - cy, 0) >> st.decY) & 0xFFFF;
  c.x1 = u32(Max(x1, 0) >> st.decX) & 0xFFFF;
  c.y1 = u32(Max(y1, 0) >> st.decY) & 0xFFFF;
  return c;
}

template <class T>
void Hdr16(_FE_3A_Stats_Vuno* h, u32 at, T v) {
  FEStatHdr16Set(h, at, u16(v));
}

}  // namespace

// ---- proxies ----

int CAlgoControl::SendStatCmd(u32 id, unsigned long ch, void* fields, u32 bytes, bool deferred) {
  if (ch >= mChannels) {
    LUMO_ERR("%s: statistics command %u for ch=%lu out of range", Name(), id, ch);
    return -1;
  }
  u8 refused = 0;
  if (SendCmd(id, ch, fields, bytes, fields, bytes, deferred, &refused) != 0) return -1;
  return refused != 0 ? -1 : 0;
}

// One proxy: the unit, then the arguments in the handler's order.
#define STAT_PROXY(id, deferred, ...) \
  Pack p;                             \
  p.Put<u8>(u8(unit));                \
  __VA_ARGS__;                        \
  if (p.overflow) return -1;          \
  return SendStatCmd(id, ch, p.b, p.n, deferred)

int CAlgoControl::AEWindowSet(unsigned long ch, u8 unit, i32 w, sBTRect const* r, bool df) {
  if (r == nullptr) return -1;
  STAT_PROXY(103, df, p.Put(w), p.Put(*r));
}
int CAlgoControl::AEWindowGet(unsigned long ch, u8 unit, i32 w, sBTRect* r) {
  Pack p;
  p.Put<u8>(unit), p.Put(w);
  u32 const at = p.Bytes(nullptr, sizeof(sBTRect), 4);
  int const rc = SendStatCmd(104, ch, p.b, p.n);
  if (rc == 0) p.Out(at, r);
  return rc;
}
int CAlgoControl::AEWindowEnable(unsigned long ch, u8 unit, i32 w, u32 en, bool df) {
  STAT_PROXY(105, df, p.Put(w), p.Put(en));
}
int CAlgoControl::AEPixelThresholdSet(unsigned long ch, u8 unit, u32 a, u32 b, bool df) {
  STAT_PROXY(106, df, p.Put(a), p.Put(b));
}
int CAlgoControl::AFWindowSet(unsigned long ch, u8 unit, i32 w, sBTRect const* r, bool df) {
  if (r == nullptr) return -1;
  STAT_PROXY(107, df, p.Put(w), p.Put(*r));
}
int CAlgoControl::AFWindowGet(unsigned long ch, u8 unit, i32 w, sBTRect* r) {
  Pack p;
  p.Put<u8>(unit), p.Put(w);
  u32 const at = p.Bytes(nullptr, sizeof(sBTRect), 4);
  int const rc = SendStatCmd(108, ch, p.b, p.n);
  if (rc == 0) p.Out(at, r);
  return rc;
}
int CAlgoControl::AFWindowEnable(unsigned long ch, u8 unit, i32 w, u32 en, bool df) {
  STAT_PROXY(109, df, p.Put(w), p.Put(en));
}
int CAlgoControl::AFWindowsSet(unsigned long ch, u8 unit, sCFEStatAFWindowsSet const* ws, bool df) {
  if (ws == nullptr) return -1;
  STAT_PROXY(110, df, p.Ptr(ws));
}
int CAlgoControl::AFPixelThresholdSet(unsigned long ch, u8 unit, u32 a, u32 b, bool df) {
  STAT_PROXY(111, df, p.Put(a), p.Put(b));
}
int CAlgoControl::AWBWindowSet(unsigned long ch, u8 unit, i32 w, sBTRect const* r, bool df) {
  if (r == nullptr) return -1;
  STAT_PROXY(112, df, p.Put(w), p.Put(*r));
}
int CAlgoControl::AWBWindowGet(unsigned long ch, u8 unit, i32 w, sBTRect* r) {
  Pack p;
  p.Put<u8>(unit), p.Put(w);
  u32 const at = p.Bytes(nullptr, sizeof(sBTRect), 4);
  int const rc = SendStatCmd(113, ch, p.b, p.n);
  if (rc == 0) p.Out(at, r);
  return rc;
}
int CAlgoControl::AWBWindowEnable(unsigned long ch, u8 unit, i32 w, u32 en, bool df) {
  STAT_PROXY(114, df, p.Put(w), p.Put(en));
}
int CAlgoControl::StatDPRConfig(unsigned long ch, u8 unit, u32 colour, u32 thr, u32 lim, bool df) {
  STAT_PROXY(115, df, p.Put(colour), p.Put(u8(thr)), p.Put(u16(lim)));
}
int CAlgoControl::StatComponentEnable(unsigned long ch, u8 unit, u32 comp, u32 en, bool df) {
  STAT_PROXY(116, df, p.Put(comp), p.Put(en));
}
int CAlgoControl::StatComponentRegionSet(unsigned long ch, u8 unit, u32 comp, sBTRect const* r, bool df) {
  if (r == nullptr) return -1;
  STAT_PROXY(117, df, p.Put(comp), p.Put(*r));
}
int CAlgoControl::StatComponentRegionGet(unsigned long ch, u8 unit, u32 comp, sBTRect* r) {
  Pack p;
  p.Put<u8>(unit), p.Put(comp);
  u32 const at = p.Bytes(nullptr, sizeof(sBTRect), 4);
  int const rc = SendStatCmd(118, ch, p.b, p.n);
  if (rc == 0) p.Out(at, r);
  return rc;
}
int CAlgoControl::AWBAEPixelFilterSel(unsigned long ch, u8 unit, u32 i, sCFEStatPixelFilterSelect const* s, bool df) {
  if (s == nullptr) return -1;
  STAT_PROXY(119, df, p.Put(i), p.Put(*s));
}
int CAlgoControl::StatTilePixelFilterSel(unsigned long ch, u8 unit, sCFEStatPixelFilterSelect const* s, bool df) {
  if (s == nullptr) return -1;
  STAT_PROXY(120, df, p.Put(*s));
}
int CAlgoControl::StatTileIntervalSet(unsigned long ch, u8 unit, u16 h, u16 v, bool df) {
  STAT_PROXY(121, df, p.Put(h), p.Put(v));
}
int CAlgoControl::StatConfigGet(unsigned long ch, u8 unit, sCFEStatConfig* config) {
  Pack p;
  p.Put<u8>(unit);
  u32 const at = p.Bytes(nullptr, sizeof(sCFEStatConfig), 8);
  int const rc = SendStatCmd(122, ch, p.b, p.n);
  if (rc == 0) p.Out(at, config);
  return rc;
}
int CAlgoControl::StatLSCConfig(unsigned long ch, u8 unit, sCLSCConfig const* c, bool df) {
  if (c == nullptr) return -1;
  STAT_PROXY(123, df, p.Put(*c));
}
int CAlgoControl::PixelFilterConfig(unsigned long ch, u8 unit, sCFEStatPixelFilterConfig const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(124, true, p.Put(*c));
}
int CAlgoControl::StatBLCConfig(unsigned long ch, u8 unit, u32 colour, u32 gain, u32 b1, u32 b2, u32 lo, u32 hi,
                                u32 white, u32 depth) {
  STAT_PROXY(125, true, p.Put(colour), p.Put(u16(gain)), p.Put(b1), p.Put(b2), p.Put(lo), p.Put(hi), p.Put(white),
             p.Put(u16(depth)));
}
int CAlgoControl::StatIBLCConfig(unsigned long ch, u8 unit, u32 colour, u32 gain, u32 a, u32 b, u32 lo, u32 hi) {
  STAT_PROXY(126, true, p.Put(colour), p.Put(u16(gain)), p.Put(a), p.Put(b), p.Put(lo), p.Put(hi));
}
int CAlgoControl::StatAFIBLCConfig(unsigned long ch, u8 unit, u32 colour, u32 gain, u32 a, u32 b, u32 lo, u32 hi) {
  STAT_PROXY(127, true, p.Put(colour), p.Put(u16(gain)), p.Put(a), p.Put(b), p.Put(lo), p.Put(hi));
}

namespace {
template <class T>
int GetInto(CAlgoControl* a, int (CAlgoControl::*send)(u32, unsigned long, void*, u32, bool), u32 id,
            unsigned long ch, u8 unit, T* out) {
  Pack p;
  p.Put<u8>(unit);
  u32 const at = p.Bytes(nullptr, sizeof(T), alignof(T));
  int const rc = (a->*send)(id, ch, p.b, p.n, true);
  if (rc == 0) p.Out(at, out);
  return rc;
}
}  // namespace

int CAlgoControl::StatCSCConfigSet(unsigned long ch, u8 unit, sFEStatCSCConfig const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(128, true, p.Put(*c));
}
int CAlgoControl::StatCSCConfigGet(unsigned long ch, u8 unit, sFEStatCSCConfig* c) {
  return GetInto(this, &CAlgoControl::SendStatCmd, 129, ch, unit, c);
}
int CAlgoControl::StatCSC2ConfigSet(unsigned long ch, u8 unit, sFEStatCSC2Config const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(130, true, p.Put(*c));
}
int CAlgoControl::StatCSC2ConfigGet(unsigned long ch, u8 unit, sFEStatCSC2Config* c) {
  return GetInto(this, &CAlgoControl::SendStatCmd, 131, ch, unit, c);
}
int CAlgoControl::StatColorHistConfigSet(unsigned long ch, u8 unit, sFEStatColorHistConfig const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(132, true, p.Put(*c));
}
int CAlgoControl::StatColorHistConfigGet(unsigned long ch, u8 unit, sFEStatColorHistConfig* c) {
  return GetInto(this, &CAlgoControl::SendStatCmd, 133, ch, unit, c);
}
int CAlgoControl::StatCSCGammaSet(unsigned long ch, u8 unit, u16 const* table, u16 count) {
  if (table == nullptr) return -1;
  STAT_PROXY(134, true, p.Ptr(table), p.Put(count));
}
int CAlgoControl::StatHist0ConfigSet(unsigned long ch, u8 unit, sCFEStatHist0Config const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(135, true, p.Put(*c));
}
int CAlgoControl::StatHist0ConfigGet(unsigned long ch, u8 unit, sCFEStatHist0Config* c) {
  return GetInto(this, &CAlgoControl::SendStatCmd, 136, ch, unit, c);
}
int CAlgoControl::StatHist1ConfigSet(unsigned long ch, u8 unit, sCFEStatHist1Config const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(137, true, p.Put(*c));
}
int CAlgoControl::StatHist1ConfigGet(unsigned long ch, u8 unit, sCFEStatHist1Config* c) {
  return GetInto(this, &CAlgoControl::SendStatCmd, 138, ch, unit, c);
}
int CAlgoControl::StatPixelOutputConfig(unsigned long ch, u8 unit, u32 dest, u32 src) {
  STAT_PROXY(139, true, p.Put(dest), p.Put(src));
}
int CAlgoControl::StatInputSizeConfig(unsigned long ch, u8 unit, u32 w, u32 h) {
  STAT_PROXY(140, true, p.Put(w), p.Put(h));
}
int CAlgoControl::StatColorHistCapture(unsigned long ch, u8 unit, void* area) {
  if (area == nullptr) return -1;
  STAT_PROXY(141, true, p.Ptr(area));
}
int CAlgoControl::AF4FDWindowSet(unsigned long ch, u8 unit, u16 index, u16 scale, bool df) {
  STAT_PROXY(142, df, p.Put(index), p.Put(scale));
}
int CAlgoControl::StatCropScaleWindowSet(unsigned long ch, u8 unit, u16 a, u16 b, sBTRect const* r, bool df) {
  if (r == nullptr) return -1;
  STAT_PROXY(143, df, p.Put(a), p.Put(b), p.Put(*r));
}
int CAlgoControl::AF2DFilterCoefSet(unsigned long ch, u8 unit, u32 space, u16 index, i16 const c[9]) {
  if (c == nullptr) return -1;
  STAT_PROXY(144, true, p.Put(space), p.Put(index), p.Bytes(c, 18, 2));
}
int CAlgoControl::AF2DFilterCoefGet(unsigned long ch, u8 unit, u32 space, u16 index, i16 c[9]) {
  Pack p;
  p.Put<u8>(unit), p.Put(space), p.Put(index);
  u32 const at = p.Bytes(nullptr, 18, 2);
  int const rc = SendStatCmd(145, ch, p.b, p.n);
  if (rc == 0 && c != nullptr) memcpy(c, p.b + at, 18);
  return rc;
}
int CAlgoControl::StatThumbnailConfigSet(unsigned long ch, u8 unit, sCFEStatThumbnailConfig const* c, bool df) {
  if (c == nullptr) return -1;
  STAT_PROXY(146, df, p.Put(*c));
}
int CAlgoControl::StatThumbnailDownsampleSet(unsigned long ch, u8 unit, u16 x, u16 y, bool df) {
  STAT_PROXY(147, df, p.Put(x), p.Put(y));
}
int CAlgoControl::StatLocalhistConfigSet(unsigned long ch, u8 unit, sCFEStatLocalhistConfig const* c, bool df) {
  if (c == nullptr) return -1;
  STAT_PROXY(148, df, p.Put(*c));
}
int CAlgoControl::AFHorzFiltCoefSet(unsigned long ch, u8 unit, i16 const c[16]) {
  if (c == nullptr) return -1;
  STAT_PROXY(149, true, p.Bytes(c, 32, 2));
}
int CAlgoControl::AFHorzFiltEnableSet(unsigned long ch, u8 unit, u8 const on[4]) {
  if (on == nullptr) return -1;
  STAT_PROXY(150, true, p.Bytes(on, 4, 1));
}
int CAlgoControl::AFHorzFiltSumModeSet(unsigned long ch, u8 unit, u16 mode, u8 const on[4]) {
  if (on == nullptr) return -1;
  STAT_PROXY(151, true, p.Put(mode), p.Bytes(on, 4, 1));
}
int CAlgoControl::AFHorzFiltThdSet(unsigned long ch, u8 unit, u16 const t[4]) {
  if (t == nullptr) return -1;
  STAT_PROXY(152, true, p.Bytes(t, 8, 2));
}
int CAlgoControl::AFWindow4BracketCaptureSet(unsigned long ch, u8 unit, i32 w, sBTRect const* r, bool df) {
  if (r == nullptr) return -1;
  STAT_PROXY(153, df, p.Put(w), p.Put(*r));
}
int CAlgoControl::FPNSConfigSet(unsigned long ch, u8 unit, sCFEStatFPNSConfig const* c, bool df) {
  if (c == nullptr) return -1;
  STAT_PROXY(154, df, p.Put(*c));
}
int CAlgoControl::FPNSSizeSet(unsigned long ch, u8 unit, sBTRect const* r, sCFEStatFPNSSize const* s, bool df) {
  if (r == nullptr || s == nullptr) return -1;
  STAT_PROXY(155, df, p.Put(*r), p.Put(*s));
}
int CAlgoControl::StatLocalHistMetaDataEnable(unsigned long ch, u8 unit, u8 on) {
  STAT_PROXY(156, true, p.Put(on));
}
int CAlgoControl::StatSlinMemSet(unsigned long ch, u8 unit, u32* table, u16 first, u16 second) {
  if (table == nullptr) return -1;
  STAT_PROXY(157, true, p.Ptr(table), p.Put(first), p.Put(second));
}
int CAlgoControl::AFFloatingWindowSet(unsigned long ch, u8 unit, u16 mask, bool df) {
  STAT_PROXY(158, df, p.Put(mask));
}
int CAlgoControl::OutputStatsConfig(unsigned long ch, u8 unit, sCFEStatsOutConfig const* c) {
  if (c == nullptr) return -1;
  STAT_PROXY(159, true, p.Bytes(c->sw, sizeof c->sw, 1));
}
int CAlgoControl::StatDecimationConfig(unsigned long ch, u8 unit, u8 x, u8 y) {
  STAT_PROXY(160, true, p.Put(x), p.Put(y));
}
int CAlgoControl::AF4FDEnableSet(unsigned long ch, u8 unit, u8 on, bool df) { STAT_PROXY(161, df, p.Put(on)); }
int CAlgoControl::StatDecimationClipPreserveSet(unsigned long ch, u8 unit, u8 on) {
  STAT_PROXY(162, true, p.Put(on));
}
int CAlgoControl::AFBayerYSumModeSet(unsigned long ch, u8 unit, u16 mask, u8 mode, u8 second) {
  STAT_PROXY(163, true, p.Put(mask), p.Put(mode), p.Put(second));
}
int CAlgoControl::AFSumEnableSet(unsigned long ch, u8 unit, u8 on) { STAT_PROXY(164, true, p.Put(on)); }
int CAlgoControl::AFSum2EnableSet(unsigned long ch, u8 unit, u8 on) { STAT_PROXY(165, true, p.Put(on)); }
int CAlgoControl::AFCountValidPixEnableSet(unsigned long ch, u8 unit, u8 on) { STAT_PROXY(166, true, p.Put(on)); }
int CAlgoControl::AFCamYSumModeSet(unsigned long ch, u8 unit, u16 mask, u8 mode, u8 second) {
  STAT_PROXY(167, true, p.Put(mask), p.Put(mode), p.Put(second));
}
int CAlgoControl::AFCamYOutputFunctionSet(unsigned long ch, u8 unit, u8 const f[4]) {
  if (f == nullptr) return -1;
  STAT_PROXY(168, true, p.Bytes(f, 4, 1));
}
int CAlgoControl::AFBayerYOutputFunctionSet(unsigned long ch, u8 unit, u8 const f[6]) {
  if (f == nullptr) return -1;
  STAT_PROXY(169, true, p.Bytes(f, 6, 1));
}
int CAlgoControl::AFWindow4BracketCaptureConfigured(unsigned long ch, u8 unit, bool df) {
  STAT_PROXY(170, df, (void)0);
}
int CAlgoControl::StatPDPInfoSet(unsigned long ch, u8 unit, PDAF::Sensor const* s) {
  if (s == nullptr) return -1;
  static_assert(sizeof(PDAF::Sensor) <= 48);
  STAT_PROXY(171, true, p.Bytes(s, sizeof *s, 8));
}
int CAlgoControl::StatEnable(unsigned long ch, u32 unit, bool on) {
  if (unit > 0xFF) unit = 0xFF;
  STAT_PROXY(172, true, p.Put<u8>(on ? 1 : 0));
}
int CAlgoControl::StatZoomUpdate(unsigned long ch, u8 unit, u16 const ab[2], u16 const cd[2], u16 const r[5][4],
                                 u16 const ef[2], bool df) {
  if (ab == nullptr || cd == nullptr || r == nullptr || ef == nullptr) return -1;
  u32 const grid = u32(ef[0]) | u32(ef[1]) << 16;
  STAT_PROXY(173, df, p.Bytes(ab, 4, 2), p.Bytes(r[0], 8, 2), p.Bytes(cd, 4, 2), p.Bytes(r[1], 32, 2), p.Put(grid));
}
int CAlgoControl::RawAvgModeEnable(unsigned long ch, u8 unit, u8 on) { STAT_PROXY(174, true, p.Put(on)); }
int CAlgoControl::StatTileSetup(unsigned long ch, u8 unit, u16 h, u16 v, sBTRect const* r) {
  if (r == nullptr) return -1;
  STAT_PROXY(175, true, p.Put(h), p.Put(v), p.Put(*r));
}
int CAlgoControl::StatAFTileSetup(unsigned long ch, u8 unit, sBTRect const* r) {
  if (r == nullptr) return -1;
  STAT_PROXY(176, true, p.Put(*r));
}
int CAlgoControl::AF4FDSourceSet(unsigned long ch, u8 unit, u8 use, u64 source, bool df) {
  STAT_PROXY(194, df, p.Put(use), p.Put(source));
}
int CAlgoControl::AF4FDSourceGet(unsigned long ch, u8 unit, u64* source) {
  Pack p;
  p.Put<u8>(unit);
  u32 const at = p.Put<u64>(0);
  int const rc = SendStatCmd(195, ch, p.b, p.n);
  if (rc == 0) p.Out(at, source);
  return rc;
}
#undef STAT_PROXY

// ---- handlers ----

void CAlgoControl::UpdateAFWindow(unsigned long c, sBTRect const& rect, u32 i, u32 u) {
  sAlgoControlChDescr& d = mpChDescr[c];
  sAlgoControlStatsStream& st = d.stats[u];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, u);
  CISPFEStatsDrvVuno* drv = Drv(d, u);
  bool const same = st.faceAfRect == st.faceAfDefault;
  if (i <= 16) {
    st.afWinReq[i] = rect;
    ConfigAFWindow(c, u, i, AsAlgo(rect));
  }
  u32 X, Y, W, H;
  bool const crop = c <= 1 && GetAdjustedPreISPCropInput(c, u, &X, &Y, &W, &H) == 0 && W != 0 && H != 0;
  if (crop && (i == 0 || (i == 15 && rect.width != 0 && rect.height != 0 && hdr->afSize[15] != 0))) {
    sAlgoRect const full{X, Y, W, H};
    float const fx = float(X) + float(W) / 4.0f, fy = float(Y) + float(H) / 4.0f;
    sAlgoRect const centre{u32(fx), u32(fy), u32(float(W) / 2.0f), u32(float(H) / 2.0f)};
    u32 hook[4] = {1, 0, 0, 0};
    if (i == 0) {
      AFWindowHook(c, u, full);
      AFRegionHook(c, u, centre);
    } else {
      u32 const w15 = hdr->afSize[15] >> 16, h15 = hdr->afSize[15] & 0xFFFF;
      sAlgoRect const win15{hdr->afStartX[15], hdr->afStartY[15], w15, h15};
      if (centre.y + centre.h < win15.y + win15.h) {
        AFWindowHook(c, u, full);
        AFRegionHook(c, u, centre);
      }
      AFRegionHook(c, u, win15);
      hook[2] = 1;
    }
    memcpy(reinterpret_cast<u8*>(hdr) + kFEStatHdrOverlays, hook, sizeof hook);
  }
  if (drv != nullptr && i < kAFWindows && i == st.fdAfWin) {
    sBTRect r{};
    drv->AFWindowGet(i, &r);
    st.faceAfRect = AsAlgo(ToSensor(st, r));
    if (same) st.faceAfDefault = st.faceAfRect;
  }
  if (drv != nullptr && i < kAFWindows && i == st.floatAfWin) {
    sBTRect r{};
    drv->AFWindowGet(i, &r);
    st.floatAfRect = AsAlgo(ToSensor(st, r));
  }
}

int CAlgoControl::CmdStat(unsigned long id, unsigned long c, void* args) {
  sAlgoControlChDescr& d = mpChDescr[c];
  Read a(args);
  u32 const u = a.Get<u8>();
  auto refuse = [&](char const* what, u32 v) {
    LUMO_ERR("%s: statistics command %lu of ch=%lu unit %u: %s %u refused", Name(), id, c, u, what, v);
    static_cast<u8*>(args)[kRefusal] = 1;
    return -1;
  };
  if (u > 1) return refuse("unit", u);
  sAlgoControlStatsStream& st = d.stats[u];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, u);
  CISPFEStatsDrvVuno* drv = Drv(d, u);
  u32 const sx = st.decX, sy = st.decY;
  // Only these change nothing but the stats record and so need no driver.
  switch (id) {
    case 106: case 111: case 139: case 140: case 141: case 153: case 156: case 159: case 160: case 161:
    case 170: case 171: case 172: case 174: case 194: case 195: break;
    default:
      if (drv == nullptr || hdr == nullptr) return refuse("without a statistics driver, id", u32(id));
  }
  auto regionProgram = [&](u32 comp, sBTRect const& r) {
    Corners const k = Clip(st, r);
    st.compRegion[comp] = r;
    switch (comp) {
      case CFESTAT_COMP_BLC:
        if (drv->BLCDrvGet()) drv->BLCDrvGet()->RegionSet(k.x0, k.y0, k.x1, k.y1);
        break;
      case CFESTAT_COMP_IBLC:
        if (drv->IBLCDrvGet()) drv->IBLCDrvGet()->RegionSet(k.x0, k.y0, k.x1, k.y1);
        if (drv->AFIBLCDrvGet()) drv->AFIBLCDrvGet()->RegionSet(k.x0, k.y0, k.x1, k.y1);
        break;
      case CFESTAT_COMP_COLORHIST: drv->ColorHistogramRegionSet(k.x0, k.y0, k.x1, k.y1); break;
      case CFESTAT_COMP_ROWSUM:
        drv->LumaRowSumRegionSet(k.x0, k.y0, k.x1, k.y1);
        hdr->lumaRowSumHeight = u16(k.y1 - k.y0);
        Hdr16(hdr, kFEStatHdrColSumWidth, k.x1 - k.x0);
        break;
      case CFESTAT_COMP_HIST0: drv->HistogramRegionSet(k.x0, k.y0, k.x1, k.y1); break;
      case CFESTAT_COMP_HIST1: drv->Histogram1RegionSet(k.x0, k.y0, k.x1, k.y1); break;
      case CFESTAT_COMP_TILE: {
        drv->TileRegisonSet(k.x0, k.y0, k.x1, k.y1);
        sBTRect t{};
        drv->RegionGet(CFESTAT_COMP_TILE, &t);
        hdr->tileStartX = u16(t.x), hdr->tileStartY = u16(t.y);
        break;
      }
      case CFESTAT_COMP_LSC:
        if (drv->LSCDrvGet()) drv->LSCDrvGet()->RegionSet(k.x0, k.y0, k.x1, k.y1);
        break;
      case CFESTAT_COMP_THUMBNAIL:
        drv->ThumbnailRegionSet(k.x0, k.y0, k.x1, k.y1);
        FEStatHdr32Set(hdr, kFEStatHdrThumbRegion, Packed(r.width >> sx, r.height >> sy));
        Hdr16(hdr, kFEStatHdrThumbStartX, k.x0), Hdr16(hdr, kFEStatHdrThumbStartX + 2, k.y0);
        break;
      case CFESTAT_COMP_LOCALHIST:
        drv->LocalHistRegionSet(k.x0, k.y0, k.x1, k.y1);
        FEStatHdr32Set(hdr, kFEStatHdrLocalRegion, Packed(r.width >> sx, r.height >> sy));
        break;
      case CFESTAT_COMP_FPNS:
        drv->FPNSRegionSet(k.x0, k.y0, k.x1, k.y1);
        FEStatHdr32Set(hdr, kFEStatHdrFPNSRegion, Packed(r.width >> sx, r.height >> sy));
        break;
      case CFESTAT_COMP_SDEC: drv->SDECRegionSet(r.x, r.y, r.x + r.width, r.y + r.height); break;
      case CFESTAT_COMP_FACEAF: {
        u32 X, Y, W, H;
        if (c <= 1 && GetAdjustedPreISPCropInput(c, u, &X, &Y, &W, &H) == 0 && W != 0 && H != 0) {
          sAlgoRect const clipped{k.x0, k.y0, k.x1 - k.x0, k.y1 - k.y0};
          AFWindowHook(c, u, clipped);
          AFRegionHook(c, u, clipped);
          u32 const hook[4] = {1, 0, 0, 0};
          memcpy(reinterpret_cast<u8*>(hdr) + kFEStatHdrOverlays, hook, sizeof hook);
        }
        break;
      }
      default: break;
    }
  };
  auto tileInterval = [&](u16 h, u16 v) {
    st.tileInterval[0] = v, st.tileInterval[1] = h;
    drv->TileIntervalSet(v >> sy, h >> sx);
  };
  auto back = [&](sBTRect r, bool shift) { return ToSensor(st, r, shift); };

  switch (id) {
    case 103:
    case 112: {
      i32 const i = a.Get<i32>();
      sBTRect r = a.Get<sBTRect>();
      if (i < 0 || u32(i) >= kAEWindows) return refuse("window", u32(i));
      st.aeAwbWinReq[i] = r;
      sAlgoRect const& cr = st.preCrop;
      if (cr.w != 0 && cr.h != 0 && (cr.w != st.fullW || cr.h != st.fullH)) {
        sAlgoRect out;
        AdjustWindowForPreISPCrop(c, u, AsAlgo(r), &out);
        r = AsBT(out);
      }
      if (id == 112) {
        hdr->awbSize[i] = Packed(r.width >> sx, r.height >> sy);
        drv->AWBAEWindowCongfig(u32(i), (r.x >> sx) & 0xFFFF, (r.y >> sy) & 0xFFFF, ((r.x + r.width) >> sx) & 0xFFFF,
                                ((r.y + r.height) >> sy) & 0xFFFF);
        return 0;
      }
      i64 const W = cr.w != 0 ? cr.w : st.fullW, H = cr.h != 0 ? cr.h : st.fullH;
      i64 const Lw = Down4(W >> sx), Lh = Down4(H >> sy);
      i64 const x0 = Max(Min(Lw - 4, r.x >> sx), 0), y0 = Max(Min(Lh - 4, r.y >> sy), 0);
      i64 w = r.width >> sx, h = r.height >> sy;
      if (x0 + w > Lw) w = Max(Lw - x0, 0);
      if (y0 + h > Lh) h = Max(Lh - y0, 0);
      hdr->aeSize[i] = Packed(u32(w), u32(h));
      drv->AWBAEWindowCongfig(u32(i), u32(x0), u32(y0), u32(x0 + w), u32(y0 + h));
      return 0;
    }
    case 104:
    case 113:
    case 108: {
      i32 const i = a.Get<i32>();
      u8* out = a.Bytes(sizeof(sBTRect), 4);
      u32 const n = id == 108 ? kAFWindows : kAEWindows;
      if (i < 0 || u32(i) >= n) return refuse("window", u32(i));
      sBTRect r{};
      if (id == 108)
        drv->AFWindowGet(u32(i), &r);
      else
        drv->AWBAEWindowGet(u32(i), &r);
      r = back(r, true);
      memcpy(out, &r, sizeof r);
      return 0;
    }
    case 105:
    case 114:
    case 109: {
      i32 const i = a.Get<i32>();
      u32 const en = a.Get<u32>();
      u32 const n = id == 109 ? kAFWindows : kAEWindows;
      if (i < 0 || u32(i) >= n) return refuse("window", u32(i));
      if (id == 109) {
        if (en == 0) hdr->afSize[i] = 0;
        drv->AFCongfig(u32(i), en != 0);
        hdr->afEnable[i] = u8(en);
        return 0;
      }
      u32* size = id == 105 ? hdr->aeSize : hdr->awbSize;
      if (en == 0) size[i] = 0;
      drv->AWBAECongfig(u32(i), en != 0);
      (id == 105 ? hdr->aeEnable : hdr->awbEnable)[i] = u8(en);
      return 0;
    }
    case 106:
    case 111: return 0;
    case 107: {
      i32 const i = a.Get<i32>();
      sBTRect const r = a.Get<sBTRect>();
      if (i < 0 || u32(i) >= kAFWindows) return refuse("window", u32(i));
      UpdateAFWindow(c, r, u32(i), u);
      return 0;
    }
    case 110: {
      sCFEStatAFWindowsSet const* src = a.Ptr<sCFEStatAFWindowsSet>();
      if (src == nullptr) return refuse("window list", 0);
      sCFEStatAFWindowsSet ws;
      memcpy(&ws, src, sizeof ws);
      for (u32 i = 0; i < kAFWindows; ++i) {
        UpdateAFWindow(c, ws.rectangle[i], i, u);
        if (ws.enable[i] == 0) hdr->afSize[i] = 0;
        drv->AFCongfig(i, ws.enable[i] != 0);
        hdr->afEnable[i] = ws.enable[i];
      }
      return 0;
    }
    case 115: {
      u32 const colour = a.Get<u32>();
      u8 const thr = a.Get<u8>();
      u16 const lim = a.Get<u16>();
      drv->DPRThresholdSet(colour, thr, lim);
      return 0;
    }
    case 116: {
      u32 const comp = a.Get<u32>(), en = a.Get<u32>();
      bool const on = en != 0;
      switch (comp) {
        case CFESTAT_COMP_DPR: drv->DPREnable(on); break;
        case CFESTAT_COMP_BLC:
          if (drv->BLCDrvGet()) drv->BLCDrvGet()->Enable(on);
          break;
        case CFESTAT_COMP_IBLC:
          if (drv->IBLCDrvGet()) drv->IBLCDrvGet()->Enable(on);
          if (drv->AFIBLCDrvGet()) drv->AFIBLCDrvGet()->Enable(on);
          break;
        case CFESTAT_COMP_COLORHIST: drv->ColorHistogramEnable(on), hdr->colorHistEnable = u16(en); break;
        case CFESTAT_COMP_ROWSUM: drv->LumaRowSumEnable(on), hdr->lumaRowSumEnable = u16(en); break;
        case CFESTAT_COMP_HIST0: drv->HistogramEnable(on), hdr->histEnable = u16(en); break;
        case CFESTAT_COMP_HIST1: drv->Histogram1Enable(on), hdr->hist1Enable = u16(en); break;
        case CFESTAT_COMP_LSC:
          if (drv->LSCDrvGet()) drv->LSCDrvGet()->Enable(on);
          break;
        case CFESTAT_COMP_LOCALHIST: drv->LocalHistogramEnable(on), Hdr16(hdr, kFEStatHdrLocalEnable, en); break;
        case CFESTAT_COMP_SLIN: drv->SlinEnable(on); break;
        default:
          if (comp >= kComponents) return refuse("component", comp);
          break;  // 7, 9, 11, 13, 14, 15: nothing to switch
      }
      return 0;
    }
    case 117: {
      u32 const comp = a.Get<u32>();
      sBTRect const r = a.Get<sBTRect>();
      if (comp == 0 || comp >= kComponents) return refuse("component", comp);
      regionProgram(comp, r);
      return 0;
    }
    case 118: {
      u32 const comp = a.Get<u32>();
      u8* out = a.Bytes(sizeof(sBTRect), 4);
      if (comp >= kComponents) return refuse("component", comp);
      sBTRect r{};
      drv->RegionGet(comp, &r);
      r = back(r, comp != CFESTAT_COMP_SDEC);
      memcpy(out, &r, sizeof r);
      return 0;
    }
    case 119: {
      u32 const i = a.Get<u32>();
      sCFEStatPixelFilterSelect const s = a.Get<sCFEStatPixelFilterSelect>();
      if (i >= kAEWindows) return refuse("window", i);
      drv->AWBAEPixelFilterSel(i, s.s[0], s.s[1], s.s[2], s.s[3]);
      return 0;
    }
    case 120: {
      sCFEStatPixelFilterSelect const s = a.Get<sCFEStatPixelFilterSelect>();
      drv->TilePixelFilterSel(s.s[0], s.s[1], s.s[2], s.s[3]);
      return 0;
    }
    case 121: {
      u16 const h = a.Get<u16>(), v = a.Get<u16>();
      tileInterval(h, v);
      return 0;
    }
    case 122: {
      u8* out = a.Bytes(sizeof(sCFEStatConfig), 8);
      if (StatHdrBufferFill(c, u8(u)) != 0) return refuse("statistics header of stream", u);
      sCFEStatConfig const cfg{d.statsBufSize[u], 64};
      memcpy(out, &cfg, sizeof cfg);
      return 0;
    }
    case 123: {
      sCLSCConfig const k = a.Get<sCLSCConfig>();
      CISPLSCDrv* lsc = drv->LSCDrvGet();
      if (lsc == nullptr) return refuse("lens-shading unit", 0);
      st.lscGrid[0] = k.gridWidth, st.lscGrid[1] = k.gridHeight;
      memcpy(st.lscGridWords, &k.offsetX, sizeof st.lscGridWords);
      u32 const dx = k.gridWidth >> sx, dy = k.gridHeight >> sy;
      lsc->GridIntervalSet(u32((u64(1) << 32) / (dx + 1)), u32((u64(1) << 32) / (dy + 1)), 0);
      u64 const vx = u64(st.preCrop.x + k.offsetX) >> sx, vy = u64(st.preCrop.y + k.offsetY) >> sy;
      u32 const qx = dx != 0 ? u32(((((vx << 17) / dx) >> 1) + 1) >> 1) : 0;
      u32 const qy = dy != 0 ? u32(((((vy << 17) / dy) >> 1) + 1) >> 1) : 0;
      lsc->GridOffsetSet(qx, qy);
      lsc->GridSpacingSet(k.spacingX >> sx, u16(k.spacingY >> sy));
      lsc->ConfigFirstPix(k.firstPixel);
      lsc->LSCTableSet(k.table, u32(k.tableSize));
      return 0;
    }
    case 124: {
      sCFEStatPixelFilterConfig const r = a.Get<sCFEStatPixelFilterConfig>();
      if (r.index >= CISPFEStatsDrvVuno::kPixelFilters) return refuse("pixel filter", r.index);
      drv->PixelFilterConfig(r.index, r.colour, r.condition, r.enable);
      drv->PixelFilterLumaMinMaxConfig(r.index, r.lumaMin, r.lumaMax);
      drv->PixelFilterWinConfig(r.index, r.a[0], r.a[1], r.a[2], r.a[3], u32(r.b[0]), u32(r.b[1]), u32(r.b[2]),
                                u32(r.b[3]));
      return 0;
    }
    case 125: {
      u32 const k = a.Get<u32>();
      u16 const g = a.Get<u16>();
      u32 const b1 = a.Get<u32>(), b2 = a.Get<u32>(), clip1 = a.Get<u32>(), clip2 = a.Get<u32>(), w = a.Get<u32>();
      u16 const depth = a.Get<u16>();
      if (k > 3) return refuse("colour channel", k);
      // Both shifts need a depth of 8 to 16 bits.
      if (depth < 8 || depth > 16) return refuse("bit depth", depth);
      CISPGOCDrv* blc = drv->BLCDrvGet();
      if (blc == nullptr) return refuse("black-level unit", 1);
      u32 const s = 16 - depth;
      u32 const W = (w >> (2 * depth - 16)) | (w << s);
      u32 const r = W - (b1 << s) + 1;
      u32 const scale = r != 0 ? u32((u64(1) << 32) / r) : 0;
      st.sBlcScale[k] = scale, st.sBlcBlack[k] = b1 << s, st.sBlcBlack2[k] = b2 << s;
      blc->GainSet(k, u32((u64(scale) * g) >> 16));
      blc->OffsetsSet(k, (0u - (b1 << s)) & 0x1FFFF, (0u - (b2 << s)) & 0x1FFFF);
      blc->ClipsSet(k, clip1, clip2);
      return 0;
    }
    case 126:
    case 127: {
      u32 const k = a.Get<u32>();
      u16 const g = a.Get<u16>();
      u32 const oa = a.Get<u32>(), ob = a.Get<u32>(), lo = a.Get<u32>(), hi = a.Get<u32>();
      if (k > 3) return refuse("colour channel", k);
      CISPGOCDrv* goc = id == 126 ? drv->IBLCDrvGet() : drv->AFIBLCDrvGet();
      if (goc == nullptr) return refuse("inverse black-level unit", id == 126 ? 2 : 3);
      goc->GainSet(k, g), goc->OffsetsSet(k, oa, ob), goc->ClipsSet(k, lo, hi);
      return 0;
    }
    case 128: {
      sFEStatCSCConfig const k = a.Get<sFEStatCSCConfig>();
      drv->CSCSet(&k);
      drv->CCMCoefficientsGet(st.cscCoef);
      return 0;
    }
    case 129: {
      sFEStatCSCConfig k{};
      drv->CSCGet(&k);
      memcpy(a.Bytes(sizeof k, alignof(sFEStatCSCConfig)), &k, sizeof k);
      return 0;
    }
    case 130: {
      sFEStatCSC2Config const k = a.Get<sFEStatCSC2Config>();
      drv->CSC2Set(&k);
      drv->csc2CoefficientsGet(st.csc2Coef);
      return 0;
    }
    case 131: {
      sFEStatCSC2Config k{};
      drv->CSC2Get(&k);
      memcpy(a.Bytes(sizeof k, alignof(sFEStatCSC2Config)), &k, sizeof k);
      return 0;
    }
    case 132: {
      sFEStatColorHistConfig const k = a.Get<sFEStatColorHistConfig>();
      drv->SetColorHistConfig(&k);
      return 0;
    }
    case 133: {
      sFEStatColorHistConfig k{};
      drv->GetColorHistConfig(&k);
      memcpy(a.Bytes(sizeof k, alignof(sFEStatColorHistConfig)), &k, sizeof k);
      return 0;
    }
    case 134: {
      u16 const* table = a.Ptr<u16 const>();
      u16 const n = a.Get<u16>();
      if (table == nullptr) return refuse("gamma table", 0);
      drv->SetCSCGamma(table, n);
      return 0;
    }
    case 135: {
      sCFEStatHist0Config const k = a.Get<sCFEStatHist0Config>();
      for (u32 n = 0; n < 3; ++n) drv->HistogramScaleOffsetSet(n, k.scale[n], k.offset[n]);
      drv->HistogramConfig(k.colour);
      return 0;
    }
    case 136: {
      sCFEStatHist0Config k{};
      for (u32 n = 0; n < 3; ++n) {
        u32 off = 0;
        drv->HistogramScaleOffsetGet(n, &k.scale[n], &off);
        k.offset[n] = u16(off);
      }
      k.colour = drv->HistogramConfigGet();
      memcpy(a.Bytes(sizeof k, alignof(sCFEStatHist0Config)), &k, sizeof k);
      return 0;
    }
    case 137: {
      sCFEStatHist1Config const k = a.Get<sCFEStatHist1Config>();
      for (u32 n = 0; n < 4; ++n) drv->Histogram1ScaleOffsetSet(n, k.scale[n], k.offset[n]);
      return 0;
    }
    case 138: {
      sCFEStatHist1Config k{};
      for (u32 n = 0; n < 4; ++n) {
        u32 off = 0;
        drv->Histogram1ScaleOffsetGet(n, &k.scale[n], &off);
        k.offset[n] = u16(off);
      }
      memcpy(a.Bytes(sizeof k, alignof(sCFEStatHist1Config)), &k, sizeof k);
      return 0;
    }
    case 139: {
      st.rawOutDest = a.Get<u32>();
      st.rawOutSrc = a.Get<u32>();
      return 0;
    }
    case 140: {
      u32 const w = a.Get<u32>(), h = a.Get<u32>();
      if (w > 0xFFFF || h > 0xFFFF) return refuse("input size", w > 0xFFFF ? w : h);
      st.fullW = u16(w), st.fullH = u16(h);
      st.preCrop = {0, 0, w, h};
      return 0;
    }
    case 141: {
      void* area = a.Ptr<void>();
      if (area == nullptr) return refuse("colour histogram area", 0);
      st.colorHistCapture = 1, st.colorHistDest = area;
      return 0;
    }
    case 142: {
      st.fdAfWin = a.Get<u16>();
      st.fdScale = a.Get<u16>();
      if (st.faceAfRect == st.faceAfDefault && st.fdAfWin < kAFWindows) {
        sBTRect r{};
        drv->AFWindowGet(st.fdAfWin, &r);
        st.faceAfRect = AsAlgo(back(r, true));
        st.faceAfDefault = st.faceAfRect;
      }
      return 0;
    }
    case 143: {
      u16 const first = a.Get<u16>(), second = a.Get<u16>();
      sBTRect const r = a.Get<sBTRect>();
      st.cropScaleWord = u32(first) | u32(second) << 16;
      st.cropScaleWin = r;
      FEStatHdr32Set(hdr, kFEStatHdrScaleX, 0x10000), FEStatHdr32Set(hdr, kFEStatHdrScaleX + 4, 0x10000);
      hdr->decimationShiftX = u8(sx), hdr->decimationShiftY = u8(sy);
      FEStatHdr32Set(hdr, kFEStatHdrCropScaleSize, Packed(r.width >> sx, r.height >> sy));
      st.cropScaleChanged = 1;
      return 0;
    }
    case 144:
    case 145: {
      u32 const space = a.Get<u32>();
      u16 const index = a.Get<u16>();
      u8* coef = a.Bytes(18, 2);
      i16 k[9];
      if (id == 144) {
        memcpy(k, coef, sizeof k);
        drv->SetAF2DFilterCoef(space, index, k);
      } else {
        memset(k, 0, sizeof k);
        drv->GetAF2DFilterCoef(space, index, k);
        memcpy(coef, k, sizeof k);
      }
      return 0;
    }
    case 146: {
      sCFEStatThumbnailConfig const k = a.Get<sCFEStatThumbnailConfig>();
      if (k.index >= kThumbs) return refuse("thumbnail", k.index);
      u8* en = reinterpret_cast<u8*>(hdr) + kFEStatHdrThumbEnables + k.index;
      u8 const on = k.enable != 0;
      if (*en != on) {
        u32 count = FEStatHdr32(hdr, kFEStatHdrThumbCount);
        count = on ? count + 1 : (count != 0 ? count - 1 : 0);
        FEStatHdr32Set(hdr, kFEStatHdrThumbCount, count);
      }
      *en = on;
      drv->ThumbnailEnable(k.index, on != 0);
      drv->ThumbnailConfig(k.index, k.generator, k.input);
      return 0;
    }
    case 147: {
      u16 const h = a.Get<u16>(), v = a.Get<u16>();
      st.thumbDownsample[0] = h, st.thumbDownsample[1] = v;
      Hdr16(hdr, kFEStatHdrThumbFactorX, h >> sx), Hdr16(hdr, kFEStatHdrThumbFactorX + 2, v >> sy);
      drv->ThumbnailDownsampleFactorSet(h >> sx, v >> sy);
      return 0;
    }
    case 148: {
      sCFEStatLocalhistConfig const k = a.Get<sCFEStatLocalhistConfig>();
      st.localHistBlock[0] = k.blockWidth, st.localHistBlock[1] = k.blockHeight;
      Hdr16(hdr, kFEStatHdrLocalBlockW, k.blockWidth >> sx), Hdr16(hdr, kFEStatHdrLocalBlockH, k.blockHeight >> sy);
      drv->LocalHistogramConfig(k.input);
      drv->LocalHistogramBlockSizeSet(k.blockWidth >> sx, k.blockHeight >> sy);
      return 0;
    }
    case 149: {
      i16 k[4][4];
      memcpy(k, a.Bytes(32, 2), sizeof k);
      drv->AFHorzFiltCoefSet(k);
      drv->AFHorzFiltCoefGet(st.afHorzCoef);
      return 0;
    }
    case 150: {
      u8 const* on = a.Bytes(4, 1);
      drv->AFHorzFiltEnableSet(on[0] != 0, on[1] != 0, on[2] != 0, on[3] != 0);
      return 0;
    }
    case 151: {
      u16 const mode = a.Get<u16>();
      u8 const* on = a.Bytes(4, 1);
      drv->AFHorzFiltSumModeSet(mode, on[0] != 0, on[1] != 0, on[2] != 0, on[3] != 0);
      return 0;
    }
    case 152: {
      u16 t[4];
      memcpy(t, a.Bytes(8, 2), sizeof t);
      drv->AFHorzFiltThdSet(t[0], t[1], t[2], t[3]);
      return 0;
    }
    case 153: {
      i32 const i = a.Get<i32>();
      sBTRect const r = a.Get<sBTRect>();
      if (i < 0 || u32(i) >= kBracketWindows) return refuse("bracket window", u32(i));
      st.bracketAfWin[i] = AsAlgo(r);
      return 0;
    }
    case 154: {
      sCFEStatFPNSConfig k = a.Get<sCFEStatFPNSConfig>();
      st.fpnsConfig = k;
      for (u32 n = 0; n < 4; ++n) k.values[n] >>= sx;
      for (u32 n = 4; n < 8; ++n) k.values[n] >>= sy;
      drv->FPNSConfigSet(&k);
      return 0;
    }
    case 155: {
      sBTRect const r = a.Get<sBTRect>();
      sCFEStatFPNSSize const sizes = a.Get<sCFEStatFPNSSize>();
      st.fpnsRegion = r;
      Corners const k = Clip(st, r);
      drv->FPNSRegionSet(k.x0, k.y0, k.x1, k.y1);
      FEStatHdr32Set(hdr, kFEStatHdrFPNSRegion, Packed(r.width >> sx, r.height >> sy));
      drv->FPNSSizeSet(&sizes);
      return 0;
    }
    case 156: st.localHistMetaEn = a.Get<u8>() != 0; return 0;
    case 157: {
      u32* table = a.Ptr<u32>();
      u16 const first = a.Get<u16>(), second = a.Get<u16>();
      if (table == nullptr) return refuse("linearisation table", 0);
      drv->SLinMemAccess(4, table, second, first, true);
      return 0;
    }
    case 158: {
      u16 const mask = a.Get<u16>();
      st.floatAfWin = mask == 0 ? u16(kNoWindow) : u16(__builtin_ctz(mask));
      if (st.floatAfWin != kNoWindow) {
        sBTRect r{};
        drv->AFWindowGet(st.floatAfWin, &r);
        st.floatAfRect = AsAlgo(back(r, true));
      }
      return 0;
    }
    case 159: memcpy(st.statsOut, a.Bytes(sizeof st.statsOut, 1), sizeof st.statsOut); return 0;
    case 160: {
      st.statDecimation[0] = a.Get<u8>();
      st.statDecimation[1] = a.Get<u8>();
      st.decimationChanged = 1;
      return 0;
    }
    case 161: {
      u8 const on = a.Get<u8>() != 0;
      if (on != st.fdEnable) st.fdEnableChanged = 1;
      st.fdEnable = on;
      return 0;
    }
    case 162: drv->DecimationClipPreserveSet(a.Get<u8>() != 0); return 0;
    case 163:
    case 167: {
      u16 const mask = a.Get<u16>();
      u8 const m = a.Get<u8>(), s2 = a.Get<u8>();
      for (u32 i = 0; i < 16; ++i) {
        if ((mask >> i & 1) == 0) continue;
        if (id == 163)
          drv->AFBayerYSumModeSet(i, m, s2);
        else
          drv->AFCamYSumModeSet(i, m, s2);
      }
      return 0;
    }
    case 164: drv->AFSumEnableSet(a.Get<u8>() != 0); return 0;
    case 165: drv->AFSum2EnableSet(a.Get<u8>() != 0); return 0;
    case 166: drv->AFCountValidPixEnableSet(a.Get<u8>() != 0); return 0;
    case 168: {
      u8 const* f = a.Bytes(4, 1);
      drv->AFCamYOutputFunctionSet(f[0], f[1], f[2], f[3]);
      return 0;
    }
    case 169: {
      u8 const* f = a.Bytes(6, 1);
      drv->AFBayerYOutputFunctionSet(f[0], f[1], f[2], f[3], f[4], f[5]);
      return 0;
    }
    case 170: st.bracketAfApplied = 1; return 0;
    case 171: memcpy(st.pdpInfo, a.Bytes(sizeof(PDAF::Sensor), 8), sizeof(PDAF::Sensor)); return 0;
    case 172: st.enable = a.Get<u8>() != 0; return 0;
    case 173: {
      u16 z[2], in[4], ti[2], rr[4][4];
      memcpy(z, a.Bytes(4, 2), 4);
      memcpy(in, a.Bytes(8, 2), 8);
      memcpy(ti, a.Bytes(4, 2), 4);
      memcpy(rr, a.Bytes(32, 2), 32);
      u32 const grid = a.Get<u32>();
      u32 const n = grid & 0xFFFF, m = grid >> 16;
      u32 const th = ti[0], tv = ti[1];
      auto rect = [](u16 const* v) { return sBTRect{v[0], v[1], v[2], v[3]}; };
      // 1: the input.
      st.zoomWord[0] = z[0], st.zoomWord[1] = z[1];
      i16 const ix = i16(in[0]), iy = i16(in[1]);
      st.inCrop = {u32(ix < 0 ? 0 : ix), u32(iy < 0 ? 0 : iy), in[2], in[3]};
      FEStatHdr32Set(hdr, kFEStatHdrCropScaleSize, Packed(u32(in[2]) >> sx, u32(in[3]) >> sy));
      hdr->decimationShiftX = u8(sx), hdr->decimationShiftY = u8(sy);
      FEStatHdr32Set(hdr, kFEStatHdrScaleX, 0x10000), FEStatHdr32Set(hdr, kFEStatHdrScaleX + 4, 0x10000);
      st.zoomChanged = 1;
      // 2, 3: the tiles.
      st.tileInterval[0] = u16(tv), st.tileInterval[1] = u16(th);
      u32 const dh = Down4(th >> sx), dv = Down4(tv >> sy);
      drv->TileIntervalSet(dv, dh);
      sBTRect const tiles = rect(rr[0]);
      st.compRegion[CFESTAT_COMP_TILE] = tiles;
      u32 const nx = th != 0 ? tiles.width / th : 0, ny = tv != 0 ? tiles.height / tv : 0;
      u32 const tx0 = Down4(Max(i64(tiles.x) - st.preCrop.x, 0) >> sx);
      u32 const ty0 = Down4(Max(i64(tiles.y) - st.preCrop.y, 0) >> sy);
      drv->TileRegisonSet(tx0, ty0, Down4(tx0 + nx * dh), Down4(ty0 + ny * dv));
      StatHdrTileOffsetUpdate(c, u);
      // 4: the focus area.
      st.compRegion[CFESTAT_COMP_FACEAF] = rect(rr[1]);
      u32 X, Y, W, H;
      if (c <= 1 && GetAdjustedPreISPCropInput(c, u, &X, &Y, &W, &H) == 0 && W != 0 && H != 0) {
        sAlgoRect const full{X, Y, W, H};
        sAlgoRect const centre{X + W / 4, Y + H / 4, W / 2, H / 2};
        AFWindowHook(c, u, full);
        AFRegionHook(c, u, centre);
        u32 const hook[4] = {1, 0, 0, 0};
        memcpy(reinterpret_cast<u8*>(hdr) + kFEStatHdrOverlays, hook, sizeof hook);
      }
      // 5: the histogram.
      sBTRect const hist = rect(rr[2]);
      st.compRegion[CFESTAT_COMP_HIST0] = hist;
      Corners const hk = Clip(st, hist);
      drv->HistogramRegionSet(Down4(hk.x0), Down4(hk.y0), hk.x1, hk.y1);
      // 6: the thumbnail grid.
      sBTRect const tr = rect(rr[3]);
      st.compRegion[CFESTAT_COMP_THUMBNAIL] = tr;
      st.thumbGrid[0] = u16(n), st.thumbGrid[1] = u16(m);
      Corners const k = Clip(st, tr);
      i64 x0 = Down4(k.x0), y0 = Down4(k.y0);
      i64 const px = n != 0 ? tr.width / n : 0, py = m != 0 ? tr.height / m : 0;
      i64 fx = px != 0 ? ((i64(k.x1) - x0) / px) & ~i64(1) : 0;
      i64 fy = py != 0 ? ((i64(k.y1) - y0) / py) & ~i64(1) : 0;
      fx = Max(fx, 16), fy = Max(fy, 2);
      i64 ex = x0 + fx * px, ey = y0 + fy * py;
      i64 const Wd = i64(st.fullW) >> sx, Hd = i64(st.fullH) >> sy;
      if (ex > Wd) x0 = Max(x0 - (ex - Wd), 0), ex = Wd;
      if (ey > Hd) y0 = Max(y0 - (ey - Hd), 0), ey = Hd;
      drv->ThumbnailRegionSet(u32(x0), u32(y0), u32(ex), u32(ey));
      drv->ThumbnailDownsampleFactorSet(u32(fx), u32(fy));
      Hdr16(hdr, kFEStatHdrThumbStartX, x0), Hdr16(hdr, kFEStatHdrThumbStartX + 2, y0);
      FEStatHdr32Set(hdr, kFEStatHdrThumbRegion, Packed(u32(fx * px), u32(fy * py)));
      Hdr16(hdr, kFEStatHdrThumbFactorX, fx), Hdr16(hdr, kFEStatHdrThumbFactorX + 2, fy);
      st.thumbGridChanged = 1;
      return 0;
    }
    case 174: st.rawAvgEn = a.Get<u8>() != 0; return 0;
    case 175: {
      u16 const h = a.Get<u16>(), v = a.Get<u16>();
      sBTRect const r = a.Get<sBTRect>();
      tileInterval(h, v);
      regionProgram(CFESTAT_COMP_TILE, r);
      return 0;
    }
    case 176: regionProgram(CFESTAT_COMP_FACEAF, a.Get<sBTRect>()); return 0;
    case 194: {
      st.roiOverride = a.Get<u8>() != 0;
      st.roiSource = a.Get<u64>();
      return 0;
    }
    case 195: {
      u64 const v = st.roiSource;
      memcpy(a.Bytes(8, 8), &v, sizeof v);
      return 0;
    }
    default: return refuse("command", u32(id));
  }
}
