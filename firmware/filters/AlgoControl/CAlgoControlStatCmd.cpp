// The statistics commands of the processing controller: the proxies that
// post them to its task, and the handlers that place the windows and
// regions of a channel's statistics unit (0 or 1) and configure the unit.
// A rectangle comes in full-resolution sensor coordinates and goes to the
// unit's driver in its decimated grid (shifts decX, decY) after the pre-ISP
// crop; what the 3A filters need to read the next statistics goes into the
// unit's header and its stats record.
//
// The handlers are served from one table (id, block size, driver needed,
// handler) at the end of the file: a new command is a row there.
//
// Every index the caller gives (unit, window, component, colour channel,
// thumbnail) is checked: one out of range is refused with a logged error,
// nothing changes, and the proxy answers -1.
#include <string.h>

#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "common/CmdTable.h"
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
// Stands for no window. It lies above the valid focus window indexes, so comparing a window's
// index with it does not match.
enum : u16 { kNoWindow = 65535 };
// Numbers of valid indexes; a handler refuses an index equal to or above its limit.
enum : u32 { kAEWindows = 8, kAFWindows = 16, kBracketWindows = 16, kComponents = 16, kThumbs = 6 };

// The mask works for alignments that are powers of two: 1 aligned to 4 is 4, and 4 stays 4.
constexpr u32 AlignUp(u32 n, u32 a) { return (n + a - 1) & ~(a - 1); }

// Lays the arguments out as the handler reads them back.
class Pack {
 public:
  // Returns the offset at which the value was placed. The get proxies need that of their reply.
  template <class T>
  u32 Put(T const& v) {
    return Bytes(&v, sizeof v, alignof(T));
  }
  // Sizes, alignments and order have to agree in three places: here in the proxy, in the handler's
  // reads and in the command's row of statCmds. A field changed in just one of them shifts those
  // behind it. A null p reserves zeroed room for a reply.
  u32 Bytes(void const* p, u32 size, u32 align) {
    n = AlignUp(n, align);
    u32 const at = n;
    // An overflow copies nothing and is only noted. STAT_PROXY tests the flag before it sends.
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
  // Just the address travels, widened to 64 bits, so the object it points to must still exist when
  // the handler reads it.
  u32 Ptr(void const* p) { return Put<u64>(reinterpret_cast<uintptr_t>(p)); }
  template <class T>
  void Out(u32 at, T* out) const {
    // A null out is accepted and drops the value.
    if (out != nullptr) memcpy(out, b + at, sizeof *out);
  }
  // Offset 0 here corresponds to offset kArgs of the block a handler receives.
  u8 b[kRoom] = {};
  u32 n = 0;
  bool overflow = false;
};

// Walks the arguments in the order in which Pack laid them out, with offsets counted from kArgs.
// It checks no bounds; CmdStat has compared the block's size with the command's row before the
// first read.
class Read {
 public:
  explicit Read(void* args) : b(static_cast<u8*>(args) + kArgs) {}
  template <class T>
  T Get() {
    T v;
    // Copying the bytes avoids relying on how the block itself is aligned in memory.
    memcpy(&v, Bytes(sizeof v, alignof(T)), sizeof v);
    return v;
  }
  // The pointer leads into the argument block, so a get handler replies by writing through it.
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

// Signed 64-bit arithmetic lets a coordinate less the crop's origin go below zero and then be
// clamped, where unsigned values would wrap.
i64 Min(i64 a, i64 b) { return a < b ? a : b; }
i64 Max(i64 a, i64 b) { return a > b ? a : b; }
// Rounds down to a multiple of 4, and anything negative to 0: 1083 gives 1080, -3 gives 0.
u32 Down4(i64 v) { return v <= 0 ? 0u : u32(v) & ~3u; }
// The width goes to the upper half and the height to the lower: 640 by 480 is 0x028001E0.
u32 Packed(u32 w, u32 h) { return (h & 0xFFFF) | (w << 16); }

// The result may be null. CmdStat tests it for commands whose row asks for a driver.
CISPFEStatsDrvVuno* Drv(sAlgoControlChDescr& d, u32 u) {
  return static_cast<CISPFEStatsDrvVuno*>(d.drivers[kDrvFEStats0 + u]);
}
_FE_3A_Stats_Vuno* Hdr(sAlgoControlChDescr& d, u32 u) { return reinterpret_cast<_FE_3A_Stats_Vuno*>(d.statHdr[u]); }

// A block rectangle back in sensor coordinates.
sBTRect ToSensor(sAlgoControlStatsStream const& st, sBTRect r, bool shift = true) {
  // The shift has to come before the crop's origin is added, because the origin is in sensor
  // pixels. With decX = 1 and a crop at 100, a grid position of 50 is 200 on the sensor.
  if (shift) r = {r.x << st.decX, r.y << st.decY, r.width << st.decX, r.height << st.decY};
  r.x += st.preCrop.x, r.y += st.preCrop.y;
  return r;
}
sAlgoRect AsAlgo(sBTRect const& r) { return {r.x, r.y, r.width, r.height}; }
sBTRect AsBT(sAlgoRect const& r) { return {r.x, r.y, r.w, r.h}; }

// The corners of a component region in the block's grid: the pre-ISP crop
// taken off, the far corner at least 8 and inside the crop, then shifted.
struct Corners {
  // x1 and y1 mark the far corner, so x1 - x0 is the width.
  u32 x0, y0, x1, y1;
};
// With a crop at 100 that is 1000 wide and decX = 1, a region at 300 of width 400 gives x0 = 200
// >> 1 = 100 and x1 = 600 >> 1 = 300.
Corners Clip(sAlgoControlStatsStream const& st, sBTRect const& r) {
  i64 const cx = st.preCrop.x, cy = st.preCrop.y, cw = st.preCrop.w, ch = st.preCrop.h;
  i64 x1 = Max(i64(r.x) + r.width - cx, 8), y1 = Max(i64(r.y) + r.height - cy, 8);
  // A crop size of 0 means that no crop is set, and then it puts no limit on the corner.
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
  // CmdStat indexes the channel descriptors with ch and does not test it again, so the channel has
  // to be checked here.
  if (ch >= mChannels) {
    LUMO_ERR("%s: statistics command %u for ch=%lu out of range", Name(), id, ch);
    return -1;
  }
  // A command can fail in two ways, in the sending or by the flag a handler sets in the block, and
  // the caller sees -1 for both.
  u8 refused = 0;
  // The same buffer serves as input and output, which is how the get proxies find the reply in
  // their Pack after the call.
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
// Room for the rectangle is reserved behind the arguments, and its offset is kept to read the
// reply from. On failure r is left untouched. The other get proxies follow the same pattern.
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
// The list is sent by address, not by value: it has to stay valid until the handler has copied it,
// which matters when the command is deferred.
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
  // thr is cut to 8 bits and lim to 16, so a thr of 256 arrives as 0.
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
  // The gain and the depth travel as 16-bit values, and each puts padding before the next 32-bit
  // field. The casts therefore decide the layout the handler reads.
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
// The common form of a get whose only argument is the unit and whose reply is one T. The reply
// sits at T's own alignment, just as the handler places it, and out is written only on success.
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
// The table goes by address and must still be there when the handler passes it to the driver.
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
// Just the address is sent. The counts arrive with a later frame's read-out, so the area has to
// stay valid until then.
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
  // Nine 16-bit taps are 18 bytes. The ranges of space and index are checked by the handler.
  STAT_PROXY(144, true, p.Put(space), p.Put(index), p.Bytes(c, 18, 2));
}
int CAlgoControl::AF2DFilterCoefGet(unsigned long ch, u8 unit, u32 space, u16 index, i16 c[9]) {
  Pack p;
  p.Put<u8>(unit), p.Put(space), p.Put(index);
  u32 const at = p.Bytes(nullptr, 18, 2);
  int const rc = SendStatCmd(145, ch, p.b, p.n);
  // A null c is accepted; the taps are then dropped although the command succeeded.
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
  // The 16 taps are sent as one run of 32 bytes, which the handler views as 4 rows of 4.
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
  // The sw array alone is sent; other members of the configuration do not reach the handler.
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
  // A sensor description larger than 48 bytes stops the build here.
  static_assert(sizeof(PDAF::Sensor) <= 48);
  STAT_PROXY(171, true, p.Bytes(s, sizeof *s, 8));
}
int CAlgoControl::StatEnable(unsigned long ch, u32 unit, bool on) {
  // The unit is wider here than the byte that is sent. Limiting it to 255 keeps a unit of 256 from
  // turning into unit 0; the handler side then refuses 255.
  if (unit > 0xFF) unit = 0xFF;
  STAT_PROXY(172, true, p.Put<u8>(on ? 1 : 0));
}
int CAlgoControl::StatZoomUpdate(unsigned long ch, u8 unit, u16 const ab[2], u16 const cd[2], u16 const r[5][4],
                                 u16 const ef[2], bool df) {
  if (ab == nullptr || cd == nullptr || r == nullptr || ef == nullptr) return -1;
  // The first grid number takes the lower half and the second the upper: {16, 12} becomes
  // 0x000C0010.
  u32 const grid = u32(ef[0]) | u32(ef[1]) << 16;
  // The order is what ZoomUpdate reads: ab, the first row of r, cd, the other four rows as one run
  // of 32 bytes, then the grid word. The rows of r lie next to each other, which allows the single
  // copy.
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
  // Putting a zero reserves the room for the reply and yields its offset.
  u32 const at = p.Put<u64>(0);
  int const rc = SendStatCmd(195, ch, p.b, p.n);
  if (rc == 0) p.Out(at, source);
  return rc;
}
#undef STAT_PROXY

// ---- handlers ----

void CAlgoControl::UpdateAFWindow(unsigned long c, sBTRect const& rect, u32 i, u32 u) {
  // Records and places one focus window, then refreshes what hangs on it: the overlays for windows
  // 0 and 15, and the rectangles kept for the face window and the floating window.
  sAlgoControlChDescr& d = mpChDescr[c];
  sAlgoControlStatsStream& st = d.stats[u];
  _FE_3A_Stats_Vuno* hdr = Hdr(d, u);
  CISPFEStatsDrvVuno* drv = Drv(d, u);
  // Compared before anything moves. If the face rectangle still equals its default, the default
  // has to follow the window's new place further down.
  bool const same = st.faceAfRect == st.faceAfDefault;
  if (i <= 16) {
    st.afWinReq[i] = rect;
    ConfigAFWindow(c, u, i, AsAlgo(rect));
  }
  u32 X, Y, W, H;
  // Overlays are made for channels 0 and 1 alone, and need a crop that can be read and is not
  // empty.
  bool const crop = c <= 1 && GetAdjustedPreISPCropInput(c, u, &X, &Y, &W, &H) == 0 && W != 0 && H != 0;
  if (crop && (i == 0 || (i == 15 && rect.width != 0 && rect.height != 0 && hdr->afSize[15] != 0))) {
    sAlgoRect const full{X, Y, W, H};
    // The centre region is the middle half in both directions: X = 0 and W = 4000 give a start of
    // 1000 and a width of 2000.
    float const fx = float(X) + float(W) / 4.0f, fy = float(Y) + float(H) / 4.0f;
    sAlgoRect const centre{u32(fx), u32(fy), u32(float(W) / 2.0f), u32(float(H) / 2.0f)};
    u32 hook[4] = {1, 0, 0, 0};
    if (i == 0) {
      AFWindowHook(c, u, full);
      AFRegionHook(c, u, centre);
    } else {
      // The header packs the width into the upper half of the word and the height into the lower.
      u32 const w15 = hdr->afSize[15] >> 16, h15 = hdr->afSize[15] & 0xFFFF;
      sAlgoRect const win15{hdr->afStartX[15], hdr->afStartY[15], w15, h15};
      // The full window and the centre region are handed over only when the centre's bottom edge
      // lies above that of window 15. Window 15's own region follows in either case.
      if (centre.y + centre.h < win15.y + win15.h) {
        AFWindowHook(c, u, full);
        AFRegionHook(c, u, centre);
      }
      AFRegionHook(c, u, win15);
      hook[2] = 1;
    }
    // The first overlay word is set for both windows, the third for window 15 only.
    memcpy(reinterpret_cast<u8*>(hdr) + kFEStatHdrOverlays, hook, sizeof hook);
  }
  if (drv != nullptr && i < kAFWindows && i == st.fdAfWin) {
    sBTRect r{};
    // The rectangle is read back from the driver instead of taken from rect, so the record shows
    // what was programmed, in sensor coordinates.
    drv->AFWindowGet(i, &r);
    st.faceAfRect = AsAlgo(ToSensor(st, r));
    if (same) st.faceAfDefault = st.faceAfRect;
  }
  // The same refresh for the floating window, which has no default to keep in step.
  if (drv != nullptr && i < kAFWindows && i == st.floatAfWin) {
    sBTRect r{};
    drv->AFWindowGet(i, &r);
    st.floatAfRect = AsAlgo(ToSensor(st, r));
  }
}

// One statistics command being served: the unit's record, header and
// driver, the argument reader, and what several handlers share.
struct sAlgoStatCall {
  CAlgoControl* self;
  unsigned long id, c;
  void* args;
  // Already past the unit byte: CmdStat reads that before it copies the reader in, so a handler's
  // first read is its first own argument.
  Read a;
  u32 u;
  sAlgoControlChDescr& d;
  sAlgoControlStatsStream& st;
  _FE_3A_Stats_Vuno* hdr;
  CISPFEStatsDrvVuno* drv;
  // The stream's decX and decY, taken when the call is built: a shift of 1 halves a length.
  u32 sx, sy;

  // Setting the flag in the block is what carries the refusal back to SendStatCmd. The -1 lets a
  // handler end with this call.
  int Refuse(char const* what, u32 v) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: statistics command %lu of ch=%lu unit %u: %s %u refused", self->Name(), id,
               c, u, what, v);
    static_cast<u8*>(args)[kRefusal] = 1;
    return -1;
  }
  sBTRect Back(sBTRect r, bool shift) const { return ToSensor(st, r, shift); }
  void TileInterval(u16 h, u16 v) {
    // Both the record and the driver take the vertical interval first. The record keeps
    // full-resolution values while the driver gets shifted ones: h = 64 with sx = 1 is programmed
    // as 32.
    st.tileInterval[0] = v, st.tileInterval[1] = h;
    drv->TileIntervalSet(v >> sy, h >> sx);
  }
  void RegionProgram(u32 comp, sBTRect const& r);

  // ---- windows and regions ----

  // 103 (AE form) and 112 (AWB form).
  static int WindowSet(sAlgoStatCall& k) {
    sAlgoControlStatsStream& st = k.st;
    i32 const i = k.a.Get<i32>();
    sBTRect r = k.a.Get<sBTRect>();
    if (i < 0 || u32(i) >= kAEWindows) return k.Refuse("window", u32(i));
    // The record keeps the request as it came, before the crop adjustment and the shifts.
    st.aeAwbWinReq[i] = r;
    sAlgoRect const& cr = st.preCrop;
    // The adjustment runs only when a crop is set and differs from the full input; otherwise the
    // request is used as it is.
    if (cr.w != 0 && cr.h != 0 && (cr.w != st.fullW || cr.h != st.fullH)) {
      sAlgoRect out;
      k.self->AdjustWindowForPreISPCrop(k.c, k.u, AsAlgo(r), &out);
      r = AsBT(out);
    }
    u32 const sx = k.sx, sy = k.sy;
    // The AWB form shifts the corners without clamping them to the input. The far corner is
    // shifted as a sum, so it can differ from start plus shifted width: x = 1 and width = 1 with
    // sx = 1 give a corner of 1, but a start and a size of 0.
    if (k.id == 112) {
      k.hdr->awbSize[i] = Packed(r.width >> sx, r.height >> sy);
      k.drv->AWBAEWindowCongfig(u32(i), (r.x >> sx) & 0xFFFF, (r.y >> sy) & 0xFFFF, ((r.x + r.width) >> sx) & 0xFFFF,
                                ((r.y + r.height) >> sy) & 0xFFFF);
      return 0;
    }
    // The AE form fits the window into the crop, or into the full input when no crop is set,
    // working in signed numbers so that the differences may go negative.
    i64 const W = cr.w != 0 ? cr.w : st.fullW, H = cr.h != 0 ? cr.h : st.fullH;
    i64 const Lw = Down4(W >> sx), Lh = Down4(H >> sy);
    // The start stays at least 4 short of the far edge, and the size is then cut to what is left.
    // With W = 1000 and sx = 1 the limit is 500: an x of 1200 becomes 600, then 496, and a width
    // of 100 becomes 50, then 4.
    i64 const x0 = Max(Min(Lw - 4, r.x >> sx), 0), y0 = Max(Min(Lh - 4, r.y >> sy), 0);
    i64 w = r.width >> sx, h = r.height >> sy;
    if (x0 + w > Lw) w = Max(Lw - x0, 0);
    if (y0 + h > Lh) h = Max(Lh - y0, 0);
    // The header receives the size after clamping, the same one the driver's corners span.
    k.hdr->aeSize[i] = Packed(u32(w), u32(h));
    k.drv->AWBAEWindowCongfig(u32(i), u32(x0), u32(y0), u32(x0 + w), u32(y0 + h));
    return 0;
  }
  // 104, 113 (AE/AWB) and 108 (AF).
  static int WindowGet(sAlgoStatCall& k) {
    i32 const i = k.a.Get<i32>();
    u8* out = k.a.Bytes(sizeof(sBTRect), 4);
    u32 const n = k.id == 108 ? kAFWindows : kAEWindows;
    if (i < 0 || u32(i) >= n) return k.Refuse("window", u32(i));
    sBTRect r{};
    if (k.id == 108)
      k.drv->AFWindowGet(u32(i), &r);
    else
      k.drv->AWBAEWindowGet(u32(i), &r);
    // The shift back cannot restore low bits: with decX = 1, an x of 101 is programmed as 50 and
    // reported as 100.
    r = k.Back(r, true);
    memcpy(out, &r, sizeof r);
    return 0;
  }
  // 105, 114 (AE/AWB) and 109 (AF).
  static int WindowEnable(sAlgoStatCall& k) {
    _FE_3A_Stats_Vuno* hdr = k.hdr;
    i32 const i = k.a.Get<i32>();
    u32 const en = k.a.Get<u32>();
    u32 const n = k.id == 109 ? kAFWindows : kAEWindows;
    if (i < 0 || u32(i) >= n) return k.Refuse("window", u32(i));
    if (k.id == 109) {
      // A size of 0 in the header marks a window as off; UpdateAFWindow tests window 15 this way.
      // Enabling the window again does not bring the size back here.
      if (en == 0) hdr->afSize[i] = 0;
      k.drv->AFCongfig(u32(i), en != 0);
      hdr->afEnable[i] = u8(en);
      return 0;
    }
    // Commands 105 and 114 switch the same driver windows and differ in which header arrays they
    // update.
    u32* size = k.id == 105 ? hdr->aeSize : hdr->awbSize;
    if (en == 0) size[i] = 0;
    k.drv->AWBAECongfig(u32(i), en != 0);
    (k.id == 105 ? hdr->aeEnable : hdr->awbEnable)[i] = u8(en);
    return 0;
  }
  // 106, 111: the pixel thresholds, accepted with nothing to do.
  static int Nothing(sAlgoStatCall&) { return 0; }
  static int AFWindowSet(sAlgoStatCall& k) {
    i32 const i = k.a.Get<i32>();
    sBTRect const r = k.a.Get<sBTRect>();
    if (i < 0 || u32(i) >= kAFWindows) return k.Refuse("window", u32(i));
    k.self->UpdateAFWindow(k.c, r, u32(i), k.u);
    return 0;
  }
  static int AFWindowsSet(sAlgoStatCall& k) {
    sCFEStatAFWindowsSet const* src = k.a.Ptr<sCFEStatAFWindowsSet>();
    if (src == nullptr) return k.Refuse("window list", 0);
    sCFEStatAFWindowsSet ws;
    // The list is copied once, so the loop works on one state of it.
    memcpy(&ws, src, sizeof ws);
    for (u32 i = 0; i < kAFWindows; ++i) {
      // The window is placed first and its size cleared afterwards, so that the 0 of a disabled
      // window is what remains in the header.
      k.self->UpdateAFWindow(k.c, ws.rectangle[i], i, k.u);
      if (ws.enable[i] == 0) k.hdr->afSize[i] = 0;
      k.drv->AFCongfig(i, ws.enable[i] != 0);
      k.hdr->afEnable[i] = ws.enable[i];
    }
    return 0;
  }
  static int DPRConfig(sAlgoStatCall& k) {
    u32 const colour = k.a.Get<u32>();
    u8 const thr = k.a.Get<u8>();
    u16 const lim = k.a.Get<u16>();
    k.drv->DPRThresholdSet(colour, thr, lim);
    return 0;
  }
  static int ComponentEnable(sAlgoStatCall& k) {
    CISPFEStatsDrvVuno* drv = k.drv;
    _FE_3A_Stats_Vuno* hdr = k.hdr;
    u32 const comp = k.a.Get<u32>(), en = k.a.Get<u32>();
    bool const on = en != 0;
    switch (comp) {
      case CFESTAT_COMP_DPR: drv->DPREnable(on); break;
      case CFESTAT_COMP_BLC:
        // Sub-unit drivers may be absent. The switch is then dropped without a refusal, here and
        // for the other sub-units below.
        if (drv->BLCDrvGet()) drv->BLCDrvGet()->Enable(on);
        break;
      case CFESTAT_COMP_IBLC:
        // One component switches both inverse units, each if it is present.
        if (drv->IBLCDrvGet()) drv->IBLCDrvGet()->Enable(on);
        if (drv->AFIBLCDrvGet()) drv->AFIBLCDrvGet()->Enable(on);
        break;
      // ColorHistCapture looks at this header flag before it accepts a capture.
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
        if (comp >= kComponents) return k.Refuse("component", comp);
        break;  // 7, 9, 11, 13, 14, 15: nothing to switch
    }
    return 0;
  }
  static int ComponentRegionSet(sAlgoStatCall& k) {
    u32 const comp = k.a.Get<u32>();
    sBTRect const r = k.a.Get<sBTRect>();
    // Component 0 is refused for setting a region, though reading its region is accepted.
    if (comp == 0 || comp >= kComponents) return k.Refuse("component", comp);
    k.RegionProgram(comp, r);
    return 0;
  }
  static int ComponentRegionGet(sAlgoStatCall& k) {
    u32 const comp = k.a.Get<u32>();
    u8* out = k.a.Bytes(sizeof(sBTRect), 4);
    if (comp >= kComponents) return k.Refuse("component", comp);
    sBTRect r{};
    k.drv->RegionGet(comp, &r);
    // SDEC is programmed without the decimation shift in RegionProgram, so its region must not be
    // shifted back.
    r = k.Back(r, comp != CFESTAT_COMP_SDEC);
    memcpy(out, &r, sizeof r);
    return 0;
  }
  static int AWBAEPixelFilterSel(sAlgoStatCall& k) {
    u32 const i = k.a.Get<u32>();
    sCFEStatPixelFilterSelect const s = k.a.Get<sCFEStatPixelFilterSelect>();
    if (i >= kAEWindows) return k.Refuse("window", i);
    k.drv->AWBAEPixelFilterSel(i, s.s[0], s.s[1], s.s[2], s.s[3]);
    return 0;
  }
  static int TilePixelFilterSel(sAlgoStatCall& k) {
    sCFEStatPixelFilterSelect const s = k.a.Get<sCFEStatPixelFilterSelect>();
    k.drv->TilePixelFilterSel(s.s[0], s.s[1], s.s[2], s.s[3]);
    return 0;
  }
  static int TileIntervalSet(sAlgoStatCall& k) {
    // The two declarators run from left to right, so h is read before v. As arguments of a single
    // call, the two reads would have no fixed order.
    u16 const h = k.a.Get<u16>(), v = k.a.Get<u16>();
    k.TileInterval(h, v);
    return 0;
  }
  static int ConfigGet(sAlgoStatCall& k) {
    u8* out = k.a.Bytes(sizeof(sCFEStatConfig), 8);
    // The header buffer has to be filled successfully before its size is reported; a failure
    // refuses the command.
    if (k.self->StatHdrBufferFill(k.c, u8(k.u)) != 0) return k.Refuse("statistics header of stream", k.u);
    sCFEStatConfig const cfg{k.d.statsBufSize[k.u], 64};
    memcpy(out, &cfg, sizeof cfg);
    return 0;
  }

  // ---- the unit's configuration ----

  static int LSCConfig(sAlgoStatCall& k) {
    sAlgoControlStatsStream& st = k.st;
    u32 const sx = k.sx, sy = k.sy;
    sCLSCConfig const g = k.a.Get<sCLSCConfig>();
    CISPLSCDrv* lsc = k.drv->LSCDrvGet();
    // The sub-unit is tested apart from the main driver, before anything is written to the record.
    if (lsc == nullptr) return k.Refuse("lens-shading unit", 0);
    st.lscGrid[0] = g.gridWidth, st.lscGrid[1] = g.gridHeight;
    // Copies a run of words that starts at offsetX, so the order of the members from there on in
    // sCLSCConfig matters.
    memcpy(st.lscGridWords, &g.offsetX, sizeof st.lscGridWords);
    u32 const dx = g.gridWidth >> sx, dy = g.gridHeight >> sy;
    // The interval is given as a reciprocal, 2^32 / (d + 1): a shifted grid width of 127 gives
    // 2^32 / 128 = 33554432. Adding 1 also keeps a width of 0 from dividing by zero.
    lsc->GridIntervalSet(u32((u64(1) << 32) / (dx + 1)), u32((u64(1) << 32) / (dy + 1)), 0);
    u64 const vx = u64(st.preCrop.x + g.offsetX) >> sx, vy = u64(st.preCrop.y + g.offsetY) >> sy;
    // The offset is expressed in grid cells with 15 fraction bits, rounded to nearest: vx = 64
    // with dx = 128 is half a cell and gives 65536, then 32768, then 16384. A cell width of 0
    // gives 0 instead of dividing.
    u32 const qx = dx != 0 ? u32(((((vx << 17) / dx) >> 1) + 1) >> 1) : 0;
    u32 const qy = dy != 0 ? u32(((((vy << 17) / dy) >> 1) + 1) >> 1) : 0;
    lsc->GridOffsetSet(qx, qy);
    lsc->GridSpacingSet(g.spacingX >> sx, u16(g.spacingY >> sy));
    lsc->ConfigFirstPix(g.firstPixel);
    lsc->LSCTableSet(g.table, u32(g.tableSize));
    return 0;
  }
  static int PixelFilterConfig(sAlgoStatCall& k) {
    sCFEStatPixelFilterConfig const r = k.a.Get<sCFEStatPixelFilterConfig>();
    // The index is checked once here for the three driver calls that follow.
    if (r.index >= CISPFEStatsDrvVuno::kPixelFilters) return k.Refuse("pixel filter", r.index);
    k.drv->PixelFilterConfig(r.index, r.colour, r.condition, r.enable);
    k.drv->PixelFilterLumaMinMaxConfig(r.index, r.lumaMin, r.lumaMax);
    k.drv->PixelFilterWinConfig(r.index, r.a[0], r.a[1], r.a[2], r.a[3], u32(r.b[0]), u32(r.b[1]), u32(r.b[2]),
                                u32(r.b[3]));
    return 0;
  }
  static int BLCConfig(sAlgoStatCall& k) {
    sAlgoControlStatsStream& st = k.st;
    u32 const n = k.a.Get<u32>();
    u16 const g = k.a.Get<u16>();
    u32 const b1 = k.a.Get<u32>(), b2 = k.a.Get<u32>(), clip1 = k.a.Get<u32>(), clip2 = k.a.Get<u32>(),
              w = k.a.Get<u32>();
    u16 const depth = k.a.Get<u16>();
    if (n > 3) return k.Refuse("colour channel", n);
    // Both shifts need a depth of 8 to 16 bits.
    if (depth < 8 || depth > 16) return k.Refuse("bit depth", depth);
    CISPGOCDrv* blc = k.drv->BLCDrvGet();
    if (blc == nullptr) return k.Refuse("black-level unit", 1);
    u32 const s = 16 - depth;
    // The white level is widened to 16 bits by repeating its top bits. At depth 10, 1023 gives
    // 65472 from the shift plus 63 from the repeat, 65535 in all; the shift alone would stop short
    // of full scale.
    u32 const W = (w >> (2 * depth - 16)) | (w << s);
    // The range counts both ends. At depth 10 with white 1023 and black 64 it is 65535 - 4096 + 1
    // = 61440, which makes scale 2^32 / 61440 = 69905.
    u32 const r = W - (b1 << s) + 1;
    u32 const scale = r != 0 ? u32((u64(1) << 32) / r) : 0;
    // The scale is recorded without the command's gain, while the driver gets the product of the
    // two.
    st.sBlcScale[n] = scale, st.sBlcBlack[n] = b1 << s, st.sBlcBlack2[n] = b2 << s;
    // The product needs 64 bits before the shift: 69905 * 4096 >> 16 gives 4369.
    blc->GainSet(n, u32((u64(scale) * g) >> 16));
    // Offsets are the negated black levels in 17-bit two's complement: a black of 4096 becomes
    // 0x1F000.
    blc->OffsetsSet(n, (0u - (b1 << s)) & 0x1FFFF, (0u - (b2 << s)) & 0x1FFFF);
    blc->ClipsSet(n, clip1, clip2);
    return 0;
  }
  // 126 (unit 2) and 127 (unit 3).
  static int IBLCConfig(sAlgoStatCall& k) {
    u32 const n = k.a.Get<u32>();
    u16 const g = k.a.Get<u16>();
    u32 const oa = k.a.Get<u32>(), ob = k.a.Get<u32>(), lo = k.a.Get<u32>(), hi = k.a.Get<u32>();
    if (n > 3) return k.Refuse("colour channel", n);
    // Both commands share the argument layout and differ in the unit they program.
    CISPGOCDrv* goc = k.id == 126 ? k.drv->IBLCDrvGet() : k.drv->AFIBLCDrvGet();
    if (goc == nullptr) return k.Refuse("inverse black-level unit", k.id == 126 ? 2 : 3);
    // Unlike the black level above, these values go to the unit as they come, with no scaling by
    // depth.
    goc->GainSet(n, g), goc->OffsetsSet(n, oa, ob), goc->ClipsSet(n, lo, hi);
    return 0;
  }
  // A configuration read from the driver into the reply.
  template <class T, void (CISPFEStatsDrvVuno::*get)(T*)>
  static int Reply(sAlgoStatCall& k) {
    // Zeroed first, so a field that the driver does not fill is returned as 0.
    T v{};
    (k.drv->*get)(&v);
    // The block position is aligned to T, matching the room that GetInto reserved behind the unit
    // byte.
    memcpy(k.a.Bytes(sizeof v, alignof(T)), &v, sizeof v);
    return 0;
  }
  static int CSCConfigSet(sAlgoStatCall& k) {
    sFEStatCSCConfig const g = k.a.Get<sFEStatCSCConfig>();
    k.drv->CSCSet(&g);
    // Read back after the set, so the record holds the coefficients as the driver has them; the
    // two calls cannot change places.
    k.drv->CCMCoefficientsGet(k.st.cscCoef);
    k.st.cscCoefPending = 1;
    return 0;
  }
  static int CSC2ConfigSet(sAlgoStatCall& k) {
    sFEStatCSC2Config const g = k.a.Get<sFEStatCSC2Config>();
    k.drv->CSC2Set(&g);
    // The read-back has to follow the set here as well, and the pending flag is raised for this
    // matrix alone.
    k.drv->csc2CoefficientsGet(k.st.csc2Coef);
    k.st.csc2CoefPending = 1;
    return 0;
  }
  static int ColorHistConfigSet(sAlgoStatCall& k) {
    sFEStatColorHistConfig const g = k.a.Get<sFEStatColorHistConfig>();
    k.drv->SetColorHistConfig(&g);
    return 0;
  }
  static int CSCGammaSet(sAlgoStatCall& k) {
    u16 const* table = k.a.Ptr<u16 const>();
    u16 const n = k.a.Get<u16>();
    if (table == nullptr) return k.Refuse("gamma table", 0);
    k.drv->SetCSCGamma(table, n);
    return 0;
  }
  static int Hist0ConfigSet(sAlgoStatCall& k) {
    sCFEStatHist0Config const g = k.a.Get<sCFEStatHist0Config>();
    for (u32 n = 0; n < 3; ++n) k.drv->HistogramScaleOffsetSet(n, g.scale[n], g.offset[n]);
    k.drv->HistogramConfig(g.colour);
    return 0;
  }
  static int Hist0ConfigGet(sAlgoStatCall& k) {
    sCFEStatHist0Config g{};
    for (u32 n = 0; n < 3; ++n) {
      // The driver returns the offset in 32 bits while the configuration stores 16, hence the
      // local variable in between.
      u32 off = 0;
      k.drv->HistogramScaleOffsetGet(n, &g.scale[n], &off);
      g.offset[n] = u16(off);
    }
    g.colour = k.drv->HistogramConfigGet();
    memcpy(k.a.Bytes(sizeof g, alignof(sCFEStatHist0Config)), &g, sizeof g);
    return 0;
  }
  static int Hist1ConfigSet(sAlgoStatCall& k) {
    sCFEStatHist1Config const g = k.a.Get<sCFEStatHist1Config>();
    for (u32 n = 0; n < 4; ++n) k.drv->Histogram1ScaleOffsetSet(n, g.scale[n], g.offset[n]);
    return 0;
  }
  static int Hist1ConfigGet(sAlgoStatCall& k) {
    sCFEStatHist1Config g{};
    for (u32 n = 0; n < 4; ++n) {
      u32 off = 0;
      k.drv->Histogram1ScaleOffsetGet(n, &g.scale[n], &off);
      g.offset[n] = u16(off);
    }
    memcpy(k.a.Bytes(sizeof g, alignof(sCFEStatHist1Config)), &g, sizeof g);
    return 0;
  }
  static int PixelOutputConfig(sAlgoStatCall& k) {
    // Two statements fix the order of the reads, destination first. Just the record changes, so no
    // driver is needed.
    k.st.rawOutDest = k.a.Get<u32>();
    k.st.rawOutSrc = k.a.Get<u32>();
    return 0;
  }
  static int InputSizeConfig(sAlgoStatCall& k) {
    u32 const w = k.a.Get<u32>(), h = k.a.Get<u32>();
    // The record keeps the size in 16 bits, and a larger one would lose its upper bits there.
    if (w > 0xFFFF || h > 0xFFFF) return k.Refuse("input size", w > 0xFFFF ? w : h);
    k.st.fullW = u16(w), k.st.fullH = u16(h);
    // A new input size resets the pre-ISP crop to the whole input, so a crop set earlier does not
    // survive this command.
    k.st.preCrop = {0, 0, w, h};
    return 0;
  }
  static int ColorHistCapture(sAlgoStatCall& k) {
    void* area = k.a.Ptr<void>();
    if (area == nullptr) return k.Refuse("colour histogram area", 0);
    // A waiting sender is held until a frame's read-out has copied the
    // counts: only a started channel gathering the histogram has one to
    // come, and one capture at a time.
    if (!k.d.started || k.hdr == nullptr || k.hdr->colorHistEnable == 0)
      return k.Refuse("colour histogram capture without a histogram coming, started", k.d.started);
    if (k.st.colorHistCapture) return k.Refuse("colour histogram capture while one waits, unit", k.u);
    k.st.colorHistCapture = 1, k.st.colorHistDest = area;
    sCIOObjectCmd* const cmd = k.self->CurrentCmd();
    // If a task is waiting, its command is remembered and its completion put off. A command
    // without a sending task leaves the request in the record and finishes at once.
    if (cmd != nullptr && cmd->sendingTask) {
      k.st.colorHistCmd = cmd;
      k.self->CmdDeferringRequest();
    }
    return 0;
  }
  static int AF4FDWindowSet(sAlgoStatCall& k) {
    sAlgoControlStatsStream& st = k.st;
    st.fdAfWin = k.a.Get<u16>();
    st.fdScale = k.a.Get<u16>();
    // As long as the face rectangle is still the default one, both move to the newly chosen
    // window. A rectangle that differs from the default is left alone.
    if (st.faceAfRect == st.faceAfDefault && st.fdAfWin < kAFWindows) {
      sBTRect r{};
      k.drv->AFWindowGet(st.fdAfWin, &r);
      st.faceAfRect = AsAlgo(k.Back(r, true));
      st.faceAfDefault = st.faceAfRect;
    }
    return 0;
  }
  static int CropScaleWindowSet(sAlgoStatCall& k) {
    _FE_3A_Stats_Vuno* hdr = k.hdr;
    u16 const first = k.a.Get<u16>(), second = k.a.Get<u16>();
    sBTRect const r = k.a.Get<sBTRect>();
    // The record keeps both words in one, first in the lower half, and the rectangle at full
    // resolution. The header gets the shifted size.
    k.st.cropScaleWord = u32(first) | u32(second) << 16;
    k.st.cropScaleWin = r;
    FEStatHdr32Set(hdr, kFEStatHdrScaleX, 0x10000), FEStatHdr32Set(hdr, kFEStatHdrScaleX + 4, 0x10000);
    hdr->decimationShiftX = u8(k.sx), hdr->decimationShiftY = u8(k.sy);
    FEStatHdr32Set(hdr, kFEStatHdrCropScaleSize, Packed(r.width >> k.sx, r.height >> k.sy));
    k.st.cropScaleChanged = 1;
    return 0;
  }
  // 144 (set) and 145 (get). The set keeps the taps for the frame set-ups,
  // which program them over the default or tuned ones, and programs the
  // driver now when there is one.
  static int AF2DFilterCoef(sAlgoStatCall& k) {
    u32 const space = k.a.Get<u32>();
    u16 const index = k.a.Get<u16>();
    u8* coef = k.a.Bytes(18, 2);
    // Both values are checked before they index the record's table and form the bit number below.
    if (space > 1) return k.Refuse("2-D focus filter colour space", space);
    if (index > 1) return k.Refuse("2-D focus filter", index);
    i16 f[9];
    if (k.id == 144) {
      memcpy(f, coef, sizeof f);
      memcpy(k.st.af2DCoef[space][index], f, sizeof f);
      // One bit per filter marks the taps as given by the host: space 1 with index 0 sets bit 2.
      k.st.af2DCoefHost = u8(k.st.af2DCoefHost | 1u << (2 * space + index));
      // Command 144 may run without a driver and tests for one. Command 145 needs one by its row,
      // so the get below does not test.
      if (k.drv != nullptr) k.drv->SetAF2DFilterCoef(space, index, f);
    } else {
      memset(f, 0, sizeof f);
      k.drv->GetAF2DFilterCoef(space, index, f);
      memcpy(coef, f, sizeof f);
    }
    return 0;
  }
  static int ThumbnailConfigSet(sAlgoStatCall& k) {
    sCFEStatThumbnailConfig const g = k.a.Get<sCFEStatThumbnailConfig>();
    if (g.index >= kThumbs) return k.Refuse("thumbnail", g.index);
    u8* en = reinterpret_cast<u8*>(k.hdr) + kFEStatHdrThumbEnables + g.index;
    u8 const on = g.enable != 0;
    // The count moves only when the state really changes, so enabling the same thumbnail twice
    // counts it once. It does not go below 0.
    if (*en != on) {
      u32 count = FEStatHdr32(k.hdr, kFEStatHdrThumbCount);
      count = on ? count + 1 : (count != 0 ? count - 1 : 0);
      FEStatHdr32Set(k.hdr, kFEStatHdrThumbCount, count);
    }
    *en = on;
    k.drv->ThumbnailEnable(g.index, on != 0);
    k.drv->ThumbnailConfig(g.index, g.generator, g.input);
    return 0;
  }
  static int ThumbnailDownsampleSet(sAlgoStatCall& k) {
    u16 const h = k.a.Get<u16>(), v = k.a.Get<u16>();
    // The record holds the full-resolution factors, while the header and the driver share the
    // shifted ones: 32 with sx = 1 becomes 16.
    k.st.thumbDownsample[0] = h, k.st.thumbDownsample[1] = v;
    Hdr16(k.hdr, kFEStatHdrThumbFactorX, h >> k.sx), Hdr16(k.hdr, kFEStatHdrThumbFactorX + 2, v >> k.sy);
    k.drv->ThumbnailDownsampleFactorSet(h >> k.sx, v >> k.sy);
    return 0;
  }
  static int LocalhistConfigSet(sAlgoStatCall& k) {
    sCFEStatLocalhistConfig const g = k.a.Get<sCFEStatLocalhistConfig>();
    // The block size follows the same split, unshifted in the record and shifted in the header and
    // the driver.
    k.st.localHistBlock[0] = g.blockWidth, k.st.localHistBlock[1] = g.blockHeight;
    Hdr16(k.hdr, kFEStatHdrLocalBlockW, g.blockWidth >> k.sx), Hdr16(k.hdr, kFEStatHdrLocalBlockH, g.blockHeight >> k.sy);
    k.drv->LocalHistogramConfig(g.input);
    k.drv->LocalHistogramBlockSizeSet(g.blockWidth >> k.sx, g.blockHeight >> k.sy);
    return 0;
  }
  static int AFHorzFiltCoefSet(sAlgoStatCall& k) {
    i16 f[4][4];
    memcpy(f, k.a.Bytes(32, 2), sizeof f);
    k.drv->AFHorzFiltCoefSet(f);
    // The record takes the taps from the driver, not from the block, so this has to follow the
    // set.
    k.drv->AFHorzFiltCoefGet(k.st.afHorzCoef);
    return 0;
  }
  static int AFHorzFiltEnableSet(sAlgoStatCall& k) {
    u8 const* on = k.a.Bytes(4, 1);
    k.drv->AFHorzFiltEnableSet(on[0] != 0, on[1] != 0, on[2] != 0, on[3] != 0);
    return 0;
  }
  static int AFHorzFiltSumModeSet(sAlgoStatCall& k) {
    u16 const mode = k.a.Get<u16>();
    u8 const* on = k.a.Bytes(4, 1);
    k.drv->AFHorzFiltSumModeSet(mode, on[0] != 0, on[1] != 0, on[2] != 0, on[3] != 0);
    return 0;
  }
  static int AFHorzFiltThdSet(sAlgoStatCall& k) {
    u16 t[4];
    memcpy(t, k.a.Bytes(8, 2), sizeof t);
    k.drv->AFHorzFiltThdSet(t[0], t[1], t[2], t[3]);
    return 0;
  }
  static int AFWindow4BracketCaptureSet(sAlgoStatCall& k) {
    i32 const i = k.a.Get<i32>();
    sBTRect const r = k.a.Get<sBTRect>();
    if (i < 0 || u32(i) >= kBracketWindows) return k.Refuse("bracket window", u32(i));
    // Window rectangles are just collected here, in sensor coordinates; command 170 sets the flag
    // that goes with them.
    k.st.bracketAfWin[i] = AsAlgo(r);
    return 0;
  }
  static int FPNSConfigSet(sAlgoStatCall& k) {
    sCFEStatFPNSConfig g = k.a.Get<sCFEStatFPNSConfig>();
    // The copy is stored before the shifts below change g, so the record keeps full-resolution
    // values. The first four values shift with the width and the last four with the height.
    k.st.fpnsConfig = g;
    for (u32 n = 0; n < 4; ++n) g.values[n] >>= k.sx;
    for (u32 n = 4; n < 8; ++n) g.values[n] >>= k.sy;
    k.drv->FPNSConfigSet(&g);
    return 0;
  }
  static int FPNSSizeSet(sAlgoStatCall& k) {
    sBTRect const r = k.a.Get<sBTRect>();
    sCFEStatFPNSSize const sizes = k.a.Get<sCFEStatFPNSSize>();
    k.st.fpnsRegion = r;
    Corners const q = Clip(k.st, r);
    k.drv->FPNSRegionSet(q.x0, q.y0, q.x1, q.y1);
    // The header's size comes from the requested rectangle, while the driver's corners are the
    // clipped ones.
    FEStatHdr32Set(k.hdr, kFEStatHdrFPNSRegion, Packed(r.width >> k.sx, r.height >> k.sy));
    k.drv->FPNSSizeSet(&sizes);
    return 0;
  }
  static int LocalHistMetaDataEnable(sAlgoStatCall& k) {
    k.st.localHistMetaEn = k.a.Get<u8>() != 0;
    return 0;
  }
  static int SlinMemSet(sAlgoStatCall& k) {
    u32* table = k.a.Ptr<u32>();
    u16 const first = k.a.Get<u16>(), second = k.a.Get<u16>();
    if (table == nullptr) return k.Refuse("linearisation table", 0);
    // The driver takes the two numbers in the opposite order, second before first.
    k.drv->SLinMemAccess(4, table, second, first, true);
    return 0;
  }
  static int AFFloatingWindowSet(sAlgoStatCall& k) {
    sAlgoControlStatsStream& st = k.st;
    u16 const mask = k.a.Get<u16>();
    // The lowest set bit picks the window, so a mask of 0x0010 gives 4. The empty mask needs its
    // own branch, since __builtin_ctz has no defined result for 0.
    st.floatAfWin = mask == 0 ? u16(kNoWindow) : u16(__builtin_ctz(mask));
    if (st.floatAfWin != kNoWindow) {
      // The chosen window's place is read at once, so the record is right before the window next
      // moves; UpdateAFWindow keeps it current afterwards.
      sBTRect r{};
      k.drv->AFWindowGet(st.floatAfWin, &r);
      st.floatAfRect = AsAlgo(k.Back(r, true));
    }
    return 0;
  }
  static int OutputStatsConfig(sAlgoStatCall& k) {
    memcpy(k.st.statsOut, k.a.Bytes(sizeof k.st.statsOut, 1), sizeof k.st.statsOut);
    return 0;
  }
  static int DecimationConfig(sAlgoStatCall& k) {
    k.st.statDecimation[0] = k.a.Get<u8>();
    k.st.statDecimation[1] = k.a.Get<u8>();
    // The new values are noted and flagged. The shifts that the other handlers use, decX and decY,
    // do not change here.
    k.st.decimationChanged = 1;
    return 0;
  }
  static int AF4FDEnableSet(sAlgoStatCall& k) {
    u8 const on = k.a.Get<u8>() != 0;
    // The flag is raised only by a real change and is not taken back here, even if a second
    // command restores the old state.
    if (on != k.st.fdEnable) k.st.fdEnableChanged = 1;
    k.st.fdEnable = on;
    return 0;
  }
  // A one-byte switch of the driver.
  template <void (CISPFEStatsDrvVuno::*set)(bool)>
  static int Switch(sAlgoStatCall& k) {
    (k.drv->*set)(k.a.Get<u8>() != 0);
    return 0;
  }
  // 163 (Bayer) and 167 (camera): the sum mode of each window of the mask.
  static int YSumModeSet(sAlgoStatCall& k) {
    u16 const mask = k.a.Get<u16>();
    u8 const m = k.a.Get<u8>(), s2 = k.a.Get<u8>();
    for (u32 i = 0; i < 16; ++i) {
      // Windows whose bit is clear keep their mode: a mask of 0x8001 touches windows 0 and 15.
      if ((mask >> i & 1) == 0) continue;
      if (k.id == 163)
        k.drv->AFBayerYSumModeSet(i, m, s2);
      else
        k.drv->AFCamYSumModeSet(i, m, s2);
    }
    return 0;
  }
  static int AFCamYOutputFunctionSet(sAlgoStatCall& k) {
    u8 const* f = k.a.Bytes(4, 1);
    k.drv->AFCamYOutputFunctionSet(f[0], f[1], f[2], f[3]);
    return 0;
  }
  static int AFBayerYOutputFunctionSet(sAlgoStatCall& k) {
    u8 const* f = k.a.Bytes(6, 1);
    k.drv->AFBayerYOutputFunctionSet(f[0], f[1], f[2], f[3], f[4], f[5]);
    return 0;
  }
  static int AFWindow4BracketCaptureConfigured(sAlgoStatCall& k) {
    k.st.bracketAfApplied = 1;
    return 0;
  }
  static int PDPInfoSet(sAlgoStatCall& k) {
    // Copied as plain bytes; the alignment of 8 is the one that the proxy and the table row use as
    // well.
    memcpy(k.st.pdpInfo, k.a.Bytes(sizeof(PDAF::Sensor), 8), sizeof(PDAF::Sensor));
    return 0;
  }
  static int Enable(sAlgoStatCall& k) {
    k.st.enable = k.a.Get<u8>() != 0;
    return 0;
  }
  static int ZoomUpdate(sAlgoStatCall& k);
  static int RawAvgModeEnable(sAlgoStatCall& k) {
    k.st.rawAvgEn = k.a.Get<u8>() != 0;
    return 0;
  }
  static int TileSetup(sAlgoStatCall& k) {
    u16 const h = k.a.Get<u16>(), v = k.a.Get<u16>();
    sBTRect const r = k.a.Get<sBTRect>();
    // Does the work of the interval command and of a tile region in one step, so both are changed
    // within one command.
    k.TileInterval(h, v);
    k.RegionProgram(CFESTAT_COMP_TILE, r);
    return 0;
  }
  static int AFTileSetup(sAlgoStatCall& k) {
    // For this component RegionProgram records the region and refreshes the overlays; no unit of
    // its own is programmed.
    k.RegionProgram(CFESTAT_COMP_FACEAF, k.a.Get<sBTRect>());
    return 0;
  }
  static int AF4FDSourceSet(sAlgoStatCall& k) {
    // The switch is read before the source, in the order of the proxy, with the source aligned to
    // 8.
    k.st.roiOverride = k.a.Get<u8>() != 0;
    k.st.roiSource = k.a.Get<u64>();
    return 0;
  }
  static int AF4FDSourceGet(sAlgoStatCall& k) {
    u64 const v = k.st.roiSource;
    memcpy(k.a.Bytes(8, 8), &v, sizeof v);
    return 0;
  }
};

void sAlgoStatCall::RegionProgram(u32 comp, sBTRect const& r) {
  // The corners are clipped once for all components, and the record then keeps the request as it
  // came. comp indexes that record, so callers must pass a value below kComponents.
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
      // The row and column sums take their sizes from the clipped corners, unlike the components
      // whose header size comes from the request.
      hdr->lumaRowSumHeight = u16(k.y1 - k.y0);
      Hdr16(hdr, kFEStatHdrColSumWidth, k.x1 - k.x0);
      break;
    case CFESTAT_COMP_HIST0: drv->HistogramRegionSet(k.x0, k.y0, k.x1, k.y1); break;
    case CFESTAT_COMP_HIST1: drv->Histogram1RegionSet(k.x0, k.y0, k.x1, k.y1); break;
    case CFESTAT_COMP_TILE: {
      drv->TileRegisonSet(k.x0, k.y0, k.x1, k.y1);
      sBTRect t{};
      // The header's tile start is taken from the driver after programming, not from the corners
      // passed in.
      drv->RegionGet(CFESTAT_COMP_TILE, &t);
      hdr->tileStartX = u16(t.x), hdr->tileStartY = u16(t.y);
      break;
    }
    case CFESTAT_COMP_LSC:
      if (drv->LSCDrvGet()) drv->LSCDrvGet()->RegionSet(k.x0, k.y0, k.x1, k.y1);
      break;
    case CFESTAT_COMP_THUMBNAIL:
      drv->ThumbnailRegionSet(k.x0, k.y0, k.x1, k.y1);
      // The size written is that of the request, while the start below is the clipped one.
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
    // This region goes out in sensor coordinates, with neither the crop taken off nor a shift.
    case CFESTAT_COMP_SDEC: drv->SDECRegionSet(r.x, r.y, r.x + r.width, r.y + r.height); break;
    case CFESTAT_COMP_FACEAF: {
      u32 X, Y, W, H;
      // The clipped rectangle serves as both window and region of the overlay. Other channels, or
      // an empty crop, leave the overlays as they were.
      if (c <= 1 && self->GetAdjustedPreISPCropInput(c, u, &X, &Y, &W, &H) == 0 && W != 0 && H != 0) {
        sAlgoRect const clipped{k.x0, k.y0, k.x1 - k.x0, k.y1 - k.y0};
        self->AFWindowHook(c, u, clipped);
        self->AFRegionHook(c, u, clipped);
        u32 const hook[4] = {1, 0, 0, 0};
        memcpy(reinterpret_cast<u8*>(hdr) + kFEStatHdrOverlays, hook, sizeof hook);
      }
      break;
    }
    // A component without a case here changes the record and nothing else.
    default: break;
  }
}

int sAlgoStatCall::ZoomUpdate(sAlgoStatCall& k) {
  sAlgoControlStatsStream& st = k.st;
  _FE_3A_Stats_Vuno* hdr = k.hdr;
  CISPFEStatsDrvVuno* drv = k.drv;
  unsigned long const c = k.c;
  u32 const u = k.u, sx = k.sx, sy = k.sy;
  // The reads below must stay in the order in which StatZoomUpdate packs: the word pair, the input
  // rectangle, the tile intervals, four rectangles and the grid word.
  u16 z[2], in[4], ti[2], rr[4][4];
  memcpy(z, k.a.Bytes(4, 2), 4);
  memcpy(in, k.a.Bytes(8, 2), 8);
  memcpy(ti, k.a.Bytes(4, 2), 4);
  memcpy(rr, k.a.Bytes(32, 2), 32);
  u32 const grid = k.a.Get<u32>();
  // The two grid numbers come back out of one word, the horizontal one from the lower half.
  u32 const n = grid & 0xFFFF, m = grid >> 16;
  u32 const th = ti[0], tv = ti[1];
  auto rect = [](u16 const* v) { return sBTRect{v[0], v[1], v[2], v[3]}; };
  // 1: the input.
  st.zoomWord[0] = z[0], st.zoomWord[1] = z[1];
  // The start is signed although it travels as 16 unsigned bits: 0xFFFE means -2 and is clamped to
  // 0. The width and height are not shortened for it.
  i16 const ix = i16(in[0]), iy = i16(in[1]);
  st.inCrop = {u32(ix < 0 ? 0 : ix), u32(iy < 0 ? 0 : iy), in[2], in[3]};
  FEStatHdr32Set(hdr, kFEStatHdrCropScaleSize, Packed(u32(in[2]) >> sx, u32(in[3]) >> sy));
  hdr->decimationShiftX = u8(sx), hdr->decimationShiftY = u8(sy);
  FEStatHdr32Set(hdr, kFEStatHdrScaleX, 0x10000), FEStatHdr32Set(hdr, kFEStatHdrScaleX + 4, 0x10000);
  st.zoomChanged = 1;
  // 2, 3: the tiles.
  st.tileInterval[0] = u16(tv), st.tileInterval[1] = u16(th);
  // The programmed interval is rounded down to a multiple of 4 after the shift: 70 with sx = 1
  // gives 35, then 32.
  u32 const dh = Down4(th >> sx), dv = Down4(tv >> sy);
  drv->TileIntervalSet(dv, dh);
  sBTRect const tiles = rect(rr[0]);
  st.compRegion[CFESTAT_COMP_TILE] = tiles;
  // Tiles are counted at full resolution, and the region is then built from that count and the
  // rounded interval, so it holds whole tiles. A width of 1920 with an interval of 70 gives 27
  // tiles, and 27 * 32 = 864. An interval of 0 gives no tiles.
  u32 const nx = th != 0 ? tiles.width / th : 0, ny = tv != 0 ? tiles.height / tv : 0;
  // The crop's origin is taken off in signed arithmetic, so tiles that start before the crop begin
  // at 0.
  u32 const tx0 = Down4(Max(i64(tiles.x) - st.preCrop.x, 0) >> sx);
  u32 const ty0 = Down4(Max(i64(tiles.y) - st.preCrop.y, 0) >> sy);
  drv->TileRegisonSet(tx0, ty0, Down4(tx0 + nx * dh), Down4(ty0 + ny * dv));
  k.self->StatHdrTileOffsetUpdate(c, u);
  // 4: the focus area.
  st.compRegion[CFESTAT_COMP_FACEAF] = rect(rr[1]);
  u32 X, Y, W, H;
  if (c <= 1 && k.self->GetAdjustedPreISPCropInput(c, u, &X, &Y, &W, &H) == 0 && W != 0 && H != 0) {
    sAlgoRect const full{X, Y, W, H};
    // Whole-number arithmetic for the same middle half that UpdateAFWindow hands over.
    sAlgoRect const centre{X + W / 4, Y + H / 4, W / 2, H / 2};
    k.self->AFWindowHook(c, u, full);
    k.self->AFRegionHook(c, u, centre);
    u32 const hook[4] = {1, 0, 0, 0};
    memcpy(reinterpret_cast<u8*>(hdr) + kFEStatHdrOverlays, hook, sizeof hook);
  }
  // 5: the histogram.
  sBTRect const hist = rect(rr[2]);
  st.compRegion[CFESTAT_COMP_HIST0] = hist;
  Corners const hk = Clip(st, hist);
  // The near corner is rounded down to a multiple of 4; the far one stays as clipped.
  drv->HistogramRegionSet(Down4(hk.x0), Down4(hk.y0), hk.x1, hk.y1);
  // 6: the thumbnail grid.
  sBTRect const tr = rect(rr[3]);
  st.compRegion[CFESTAT_COMP_THUMBNAIL] = tr;
  st.thumbGrid[0] = u16(n), st.thumbGrid[1] = u16(m);
  Corners const q = Clip(st, tr);
  i64 x0 = Down4(q.x0), y0 = Down4(q.y0);
  // px and py are how many thumbnail pixels the full-resolution region yields, n and m being the
  // step per pixel: 1920 with n = 16 gives 120.
  i64 const px = n != 0 ? tr.width / n : 0, py = m != 0 ? tr.height / m : 0;
  // The factor in the decimated grid is the clipped width per thumbnail pixel, made even by
  // clearing the lowest bit: 1920 / 120 = 16.
  i64 fx = px != 0 ? ((i64(q.x1) - x0) / px) & ~i64(1) : 0;
  i64 fy = py != 0 ? ((i64(q.y1) - y0) / py) & ~i64(1) : 0;
  // Raising the factor to these minimums can push the end of the region past the input, which the
  // two tests on ex and ey handle.
  fx = Max(fx, 16), fy = Max(fy, 2);
  i64 ex = x0 + fx * px, ey = y0 + fy * py;
  i64 const Wd = i64(st.fullW) >> sx, Hd = i64(st.fullH) >> sy;
  // The region is moved back by what sticks out, as far as 0, and then ends at the edge: 200 to
  // 2000 in an input of 1920 becomes 120 to 1920.
  if (ex > Wd) x0 = Max(x0 - (ex - Wd), 0), ex = Wd;
  if (ey > Hd) y0 = Max(y0 - (ey - Hd), 0), ey = Hd;
  drv->ThumbnailRegionSet(u32(x0), u32(y0), u32(ex), u32(ey));
  drv->ThumbnailDownsampleFactorSet(u32(fx), u32(fy));
  Hdr16(hdr, kFEStatHdrThumbStartX, x0), Hdr16(hdr, kFEStatHdrThumbStartX + 2, y0);
  // The header's size is factor times pixel count, not the distance between the corners, so it
  // remains a whole multiple of the factor.
  FEStatHdr32Set(hdr, kFEStatHdrThumbRegion, Packed(u32(fx * px), u32(fy * py)));
  Hdr16(hdr, kFEStatHdrThumbFactorX, fx), Hdr16(hdr, kFEStatHdrThumbFactorX + 2, fy);
  st.thumbGridChanged = 1;
  return 0;
}

namespace {

// The size of an argument block: the header, the unit byte, then each
// field at its natural alignment, as the proxies lay them out.
struct Field {
  u32 size, align;
};
// An array type works too: F<i16[9]> is 18 bytes with an alignment of 2.
template <class T>
constexpr Field F = {sizeof(T), alignof(T)};
template <class... Fs>
constexpr u16 Block(Fs... fields) {
  // Starts at 1 for the unit byte. For an i32 and a u32, n goes to 4 + 4 = 8 and then to 12, so
  // the whole block is 16 + 12 = 28 bytes.
  u32 n = 1;
  ((n = AlignUp(n, fields.align) + fields.size), ...);
  return u16(kArgs + n);
}
// The width that Pack::Ptr writes, whatever the size of a pointer is.
constexpr Field kPtr = F<u64>;
constexpr Field kRect = F<sBTRect>;

using K = sAlgoStatCall;
using D = CISPFEStatsDrvVuno;

}  // namespace

// Ids follow the proxies above. Without a driver only the commands that
// change nothing but the stats record run.
constexpr sAlgoStatCmd CAlgoControl::statCmds[] = {
    {103, Block(F<i32>, kRect), true, &K::WindowSet},
    {104, Block(F<i32>, kRect), true, &K::WindowGet},
    {105, Block(F<i32>, F<u32>), true, &K::WindowEnable},
    {106, Block(F<u32>, F<u32>), false, &K::Nothing},
    {107, Block(F<i32>, kRect), true, &K::AFWindowSet},
    {108, Block(F<i32>, kRect), true, &K::WindowGet},
    {109, Block(F<i32>, F<u32>), true, &K::WindowEnable},
    {110, Block(kPtr), true, &K::AFWindowsSet},
    {111, Block(F<u32>, F<u32>), false, &K::Nothing},
    {112, Block(F<i32>, kRect), true, &K::WindowSet},
    {113, Block(F<i32>, kRect), true, &K::WindowGet},
    {114, Block(F<i32>, F<u32>), true, &K::WindowEnable},
    {115, Block(F<u32>, F<u8>, F<u16>), true, &K::DPRConfig},
    {116, Block(F<u32>, F<u32>), true, &K::ComponentEnable},
    {117, Block(F<u32>, kRect), true, &K::ComponentRegionSet},
    {118, Block(F<u32>, kRect), true, &K::ComponentRegionGet},
    {119, Block(F<u32>, F<sCFEStatPixelFilterSelect>), true, &K::AWBAEPixelFilterSel},
    {120, Block(F<sCFEStatPixelFilterSelect>), true, &K::TilePixelFilterSel},
    {121, Block(F<u16>, F<u16>), true, &K::TileIntervalSet},
    {122, Block(F<sCFEStatConfig>), true, &K::ConfigGet},
    {123, Block(F<sCLSCConfig>), true, &K::LSCConfig},
    {124, Block(F<sCFEStatPixelFilterConfig>), true, &K::PixelFilterConfig},
    {125, Block(F<u32>, F<u16>, F<u32>, F<u32>, F<u32>, F<u32>, F<u32>, F<u16>), true, &K::BLCConfig},
    {126, Block(F<u32>, F<u16>, F<u32>, F<u32>, F<u32>, F<u32>), true, &K::IBLCConfig},
    {127, Block(F<u32>, F<u16>, F<u32>, F<u32>, F<u32>, F<u32>), true, &K::IBLCConfig},
    {128, Block(F<sFEStatCSCConfig>), true, &K::CSCConfigSet},
    {129, Block(F<sFEStatCSCConfig>), true, &K::Reply<sFEStatCSCConfig, &D::CSCGet>},
    {130, Block(F<sFEStatCSC2Config>), true, &K::CSC2ConfigSet},
    {131, Block(F<sFEStatCSC2Config>), true, &K::Reply<sFEStatCSC2Config, &D::CSC2Get>},
    {132, Block(F<sFEStatColorHistConfig>), true, &K::ColorHistConfigSet},
    {133, Block(F<sFEStatColorHistConfig>), true, &K::Reply<sFEStatColorHistConfig, &D::GetColorHistConfig>},
    {134, Block(kPtr, F<u16>), true, &K::CSCGammaSet},
    {135, Block(F<sCFEStatHist0Config>), true, &K::Hist0ConfigSet},
    {136, Block(F<sCFEStatHist0Config>), true, &K::Hist0ConfigGet},
    {137, Block(F<sCFEStatHist1Config>), true, &K::Hist1ConfigSet},
    {138, Block(F<sCFEStatHist1Config>), true, &K::Hist1ConfigGet},
    {139, Block(F<u32>, F<u32>), false, &K::PixelOutputConfig},
    {140, Block(F<u32>, F<u32>), false, &K::InputSizeConfig},
    {141, Block(kPtr), false, &K::ColorHistCapture},
    {142, Block(F<u16>, F<u16>), true, &K::AF4FDWindowSet},
    {143, Block(F<u16>, F<u16>, kRect), true, &K::CropScaleWindowSet},
    {144, Block(F<u32>, F<u16>, F<i16[9]>), false, &K::AF2DFilterCoef},
    {145, Block(F<u32>, F<u16>, F<i16[9]>), true, &K::AF2DFilterCoef},
    {146, Block(F<sCFEStatThumbnailConfig>), true, &K::ThumbnailConfigSet},
    {147, Block(F<u16>, F<u16>), true, &K::ThumbnailDownsampleSet},
    {148, Block(F<sCFEStatLocalhistConfig>), true, &K::LocalhistConfigSet},
    {149, Block(F<i16[16]>), true, &K::AFHorzFiltCoefSet},
    {150, Block(F<u8[4]>), true, &K::AFHorzFiltEnableSet},
    {151, Block(F<u16>, F<u8[4]>), true, &K::AFHorzFiltSumModeSet},
    {152, Block(F<u16[4]>), true, &K::AFHorzFiltThdSet},
    {153, Block(F<i32>, kRect), false, &K::AFWindow4BracketCaptureSet},
    {154, Block(F<sCFEStatFPNSConfig>), true, &K::FPNSConfigSet},
    {155, Block(kRect, F<sCFEStatFPNSSize>), true, &K::FPNSSizeSet},
    {156, Block(F<u8>), false, &K::LocalHistMetaDataEnable},
    {157, Block(kPtr, F<u16>, F<u16>), true, &K::SlinMemSet},
    {158, Block(F<u16>), true, &K::AFFloatingWindowSet},
    {159, Block(F<u8[sizeof(sCFEStatsOutConfig::sw)]>), false, &K::OutputStatsConfig},
    {160, Block(F<u8>, F<u8>), false, &K::DecimationConfig},
    {161, Block(F<u8>), false, &K::AF4FDEnableSet},
    {162, Block(F<u8>), true, &K::Switch<&D::DecimationClipPreserveSet>},
    {163, Block(F<u16>, F<u8>, F<u8>), true, &K::YSumModeSet},
    {164, Block(F<u8>), true, &K::Switch<&D::AFSumEnableSet>},
    {165, Block(F<u8>), true, &K::Switch<&D::AFSum2EnableSet>},
    {166, Block(F<u8>), true, &K::Switch<&D::AFCountValidPixEnableSet>},
    {167, Block(F<u16>, F<u8>, F<u8>), true, &K::YSumModeSet},
    {168, Block(F<u8[4]>), true, &K::AFCamYOutputFunctionSet},
    {169, Block(F<u8[6]>), true, &K::AFBayerYOutputFunctionSet},
    {170, Block(), false, &K::AFWindow4BracketCaptureConfigured},
    {171, Block(Field{sizeof(PDAF::Sensor), 8}), false, &K::PDPInfoSet},
    {172, Block(F<u8>), false, &K::Enable},
    {173, Block(F<u16[2]>, F<u16[4]>, F<u16[2]>, F<u16[16]>, F<u32>), true, &K::ZoomUpdate},
    {174, Block(F<u8>), false, &K::RawAvgModeEnable},
    {175, Block(F<u16>, F<u16>, kRect), true, &K::TileSetup},
    {176, Block(kRect), true, &K::AFTileSetup},
    {194, Block(F<u8>, F<u64>), false, &K::AF4FDSourceSet},
    {195, Block(F<u64>), false, &K::AF4FDSourceGet},
};

sAlgoStatCmd const* CAlgoControl::StatCmdGet(unsigned long id) {
  // The search depends on rows sorted by id, so a new row has to go in at its place; one out of
  // order stops the build. An unknown id gives null.
  static_assert(CmdTableInOrder(statCmds), "statistics commands out of id order");
  return CmdTableFind(statCmds, id);
}

int CAlgoControl::CmdStat(unsigned long id, unsigned long c, unsigned long size, void* args) {
  sAlgoStatCmd const* row = StatCmdGet(id);
  // Serves until an sAlgoStatCall exists, since that takes a checked unit; it marks the block in
  // the same way as Refuse.
  auto refuse = [&](char const* what, unsigned long v) {
    LUMO_ERR("%s: statistics command %lu of ch=%lu: %s %lu refused", Name(), id, c, what, v);
    static_cast<u8*>(args)[kRefusal] = 1;
    return -1;
  };
  if (row == nullptr) return refuse("command", id);
  // Nothing is read or written past the block the sender gave.
  if (size < row->argBytes) return refuse("argument block of bytes", size);
  sAlgoControlChDescr& d = mpChDescr[c];
  Read a(args);
  u32 const u = a.Get<u8>();
  // This has to come before the call is built, because the unit then picks the stream, the header
  // and the driver.
  if (u > 1) return refuse("unit", u);
  sAlgoStatCall k{this, id, c, args, a, u, d, d.stats[u], Hdr(d, u), Drv(d, u), d.stats[u].decX, d.stats[u].decY};
  // The handlers of such rows use the driver and the header without testing them. A handler whose
  // row does not ask for a driver has to test what it uses, as ColorHistCapture does with the
  // header.
  if (row->needsDriver && (k.drv == nullptr || k.hdr == nullptr))
    return k.Refuse("without a statistics driver, id", u32(id));
  return row->handler(k);
}
