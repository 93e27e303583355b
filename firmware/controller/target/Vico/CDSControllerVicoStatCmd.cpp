// The host's statistics-window and focus commands: AE, AWB and AF windows
// in thousandths of the picture, mapped into statistics coordinates and
// given to the channel's statistics filter; the AF weights, face and
// floating windows, focus-now; the statistics tile region, the row/column
// sum window and the local-histogram switch; the statistics filter's colour
// conversions, colour histogram, gamma, focus filters and pixel outputs
// (the edge map's among them).
#include <string.h>

#include "common/CmdTable.h"
#include "common/Unaligned.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "common/controller/target/CIspCmdChOutputs.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AWB/CAWBNorrow.h"
#include "filters/FESTAT/CFEStat.h"
#include "filters/FESTAT/FEStatAWBRecords.h"
#include "lumo/CLogger.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"

using namespace zoommath;

namespace {

// Reads x, y, width and height as four consecutive u16 values, eight bytes in all. The unaligned
// loads let the rectangle start at any byte of a command: the window commands carry it at +16, the
// tile region and the row/column sum window at +12.
sCIspRectNormalized NormAt(u8 const* b) {
  return {UnalignedLoad<u16>(b), UnalignedLoad<u16>(b + 2), UnalignedLoad<u16>(b + 4), UnalignedLoad<u16>(b + 6)};
}
// The inverse of NormAt, with the same field order and the same eight bytes, so a rectangle stored
// here reads back unchanged.
void NormStore(u8* b, sCIspRectNormalized const& n) {
  UnalignedStore<u16>(b, n.x);
  UnalignedStore<u16>(b + 2, n.y);
  UnalignedStore<u16>(b + 4, n.width);
  UnalignedStore<u16>(b + 6, n.height);
}
// sBTRect serves two units in this code: through ToBT it holds statistics coordinates for a
// filter, through ToTable it holds the host's thousandths for the channel's record. Neither helper
// scales anything, so a rectangle must be mapped before it goes from the record to a filter.
sBTRect ToBT(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }
sBTRect ToTable(sCIspRectNormalized const& n) { return {n.x, n.y, n.width, n.height}; }
// A true answer from WindowParamsValidate is taken as "refuse this rectangle", the reverse of what
// its name suggests; the callers test Invalid accordingly. The four values must be passed in the
// order x, y, width, height.
bool Invalid(sCIspRectNormalized const& n) {
  u16 const v[4] = {n.x, n.y, n.width, n.height};
  return CDSControllerBase::WindowParamsValidate(v);
}

// A statistics rectangle in thousandths of the statistics frame.
void NormaliseBack(sBTRect const& r, u32 fw, u32 fh, u8* out) {
  // The product is formed in 64 bits because v * 1000 leaves 32 bits once v passes 4294967. The
  // division rounds down, and a zero frame size gives 0 instead of dividing: 1008 in a frame 4032
  // wide gives 250, 1009 also gives 250.
  auto n = [](u32 v, u32 d) { return d == 0 ? 0u : (u32)((u64)v * 1000 / d); };
  UnalignedStore<u16>(out, (u16)n(r.x, fw));
  UnalignedStore<u16>(out + 2, (u16)n(r.y, fh));
  UnalignedStore<u16>(out + 4, (u16)n(r.width, fw));
  UnalignedStore<u16>(out + 6, (u16)n(r.height, fh));
}

}  // namespace

// One host statistics-window command being served: the channel's record, the
// command's bytes, the window number at byte 12, the channel's statistics
// filter and the answer's extra status.
struct sDSCVicoStatCall {
  CDSControllerVico* self;
  // The record of the channel the command was sent to. Handlers that serve a camera group look up
  // the records of the other channels themselves.
  sDSCChannelInfo* r;
  u8* b;
  // The word is the header's channel field as the host sent it, and its top bit can address a
  // camera group. It is used for log lines and group tests, while table and filter accesses go by
  // ch.
  u32 id, word;
  unsigned long ch;
  // The signed 32-bit value at byte 12, loaded before the command is known to have a window number
  // there. It means something only to the AE, AWB and AF window handlers; the others read byte 12
  // in their own width.
  i32 n;
  // False while the record's currentConfiguration is 0xFFFF. Handlers that map into statistics
  // coordinates stop on it, since the sizes they map with belong to a configuration.
  bool configured;
  // Null when the channel has no statistics filter. A handler may use it untested only if its row
  // in the command table asks for the filter; the others have to test it and answer through
  // NoFilter.
  CFEStat* fes;
  // Points at the caller's status word. It is written only to report a 2, so a handler that
  // succeeds leaves it as the caller set it.
  u32* extraStatus;
  // Width and height of the sensor crop, the frame against which WindowGet turns statistics
  // coordinates back into thousandths.
  u32 sw, sh;

  char const* Me() const { return self->name; }
  // Windows of a number the tables do not have: refused, nothing stored.
  bool BadIndex(i32 limit, char const* kind) {
    // The number is signed, so the lower bound matters: -1 must not become a table index. With the
    // AE limit of 4, numbers 0 to 3 pass and 4 is refused with the range logged as 0..3.
    if (n >= 0 && n < limit) return false;
    LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x %s window #%d not in 0..%d\n", Me(), word, kind, n, limit - 1);
    *extraStatus = 2;
    return true;
  }
  // Logs and returns the failure code but leaves the extra status alone, unlike BadIndex and
  // Unconfigured. Callers return its value directly.
  u32 NoFilter() const {
    LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x CMD = %#04x: the channel has no statistics filter\n", Me(), word,
               id);
    return 0xFFFFFFFFu;
  }
  // Not configured yet: kept for the configuration, answered with status 2.
  u32 Unconfigured() const {
    *extraStatus = 2;
    // The command itself counts as served, hence 0; only the extra status tells the host that
    // nothing has reached the hardware filter yet.
    return 0;
  }

  // AE_WINDOW_PARAM_SET and AWB_WINDOW_PARAM_SET.
  static u32 WindowSet(sDSCVicoStatCall& k) {
    // One handler serves both commands, and the order of its steps matters: check the number,
    // check the rectangle, store it, and only then ask for a configuration and a filter. A window
    // sent before the channel is configured is therefore kept in the record.
    CDSControllerVico* self = k.self;
    sDSCChannelInfo* r = k.r;
    i32 const n = k.n;
    bool const ae = k.id == CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET;
    if (k.BadIndex(ae ? 4 : (i32)sDSCChannelInfo::kAwbWindows, ae ? "AE" : "AWB")) return 0xFFFFFFFFu;
    sCIspRectNormalized rect = NormAt(k.b + 16);
    // A zero size switches the window off; any other invalid rectangle is refused.
    bool const off = rect.width == 0 || rect.height == 0;
    // The zero-size test has to come first, because a rectangle that switches a window off must
    // get through even if the validator would reject it.
    if (!off && Invalid(rect)) {
      *k.extraStatus = 2;
      LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x %s window #%d [%u, %u, %u, %u] refused\n", k.Me(), k.word,
                 ae ? "AE" : "AWB", n, rect.x, rect.y, rect.width, rect.height);
      return 1;
    }
    // The host's AE windows 0 to 3 are windows 4 to 7 of the filter and of extraWindows, so host
    // window 1 is entry 5. AWB numbers are used as they are. WindowGet applies the same offset of
    // 4.
    i32 const w = ae ? n + 4 : n;
    // The AE table may be absent, in which case the window still goes to the filter but is not
    // kept. The AWB table is part of the record and needs no such test.
    sBTRect* stored = ae ? (r->extraWindows != nullptr ? &r->extraWindows[w] : nullptr) : &r->awbWindows[w];
    // The record keeps the rectangle as the host gave it, before any mapping to another camera. A
    // window that is switched off is stored with its zero size.
    if (stored != nullptr) *stored = ToTable(rect);
    if (!k.configured) return k.Unconfigured();
    CFEStat* fes = k.fes;
    if (fes == nullptr) return k.NoFilter();
    if (off) return (u32)(ae ? fes->AEWindowEnable(w, 0, true) : fes->AWBWindowEnable(w, 0, true));
    sCIspRect mapped;
    if (ae) {
      // For a group the AE rectangle is in the reference camera's picture and is moved into this
      // camera's. If that mapping fails, the host's own rectangle is used instead.
      if (self->GroupAddressed(k.word, k.ch)) {
        sCIspRectNormalized own;
        if (self->MapRefCamNormalizedRect2TargetCam(k.ch, &rect, &own) == 0) rect = own;
        // After the move to another camera the window may have become very thin; 10 thousandths,
        // one percent of the picture, is the least width and height passed on. A width of 4
        // becomes 10, while x and y stay.
        if (rect.width < 10) rect.width = 10;
        if (rect.height < 10) rect.height = 10;
      }
      // AE windows are mapped by the configuration's output size, AWB windows by the channel's
      // zoom window, so a change to the zoom handling reaches only the AWB branch here.
      mapped = MapNormalizedRawRect2Stat(r->configurationOutputSize[0], r->configurationOutputSize[1], rect);
    } else {
      mapped = StatWindowMap(self->StatZoomWindow(r), rect);
    }
    sBTRect s = ToBT(mapped);
    int rc = ae ? fes->AEWindowSet(w, &s, true) : fes->AWBWindowSet(w, &s, true);
    // A window the filter turned down is given zero size in the record, which is how a
    // switched-off window looks there. Its x and y remain.
    if (rc != 0 && stored != nullptr) stored->width = stored->height = 0;
    // The window is enabled only after its rectangle was accepted, so the filter is not told to
    // gather over a region it refused.
    if (rc == 0) rc = ae ? fes->AEWindowEnable(w, 1, true) : fes->AWBWindowEnable(w, 1, true);
    self->Print("[%s] CH = 0x%x   %s Window Set [#%d: %u, %u, %u, %u] %s\n", k.Me(), k.word, ae ? "AE" : "AWB", w,
                s.x, s.y, s.width, s.height, CDSControllerBase::FailSuffix((u32)rc));
    return (u32)rc;
  }
  // AE_WINDOW_PARAM_GET and AWB_WINDOW_PARAM_GET.
  static u32 WindowGet(sDSCVicoStatCall& k) {
    bool const ae = k.id == CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET;
    if (k.BadIndex(ae ? 4 : (i32)sDSCChannelInfo::kAwbWindows, ae ? "AE" : "AWB")) return 0xFFFFFFFFu;
    if (!k.configured) return k.Unconfigured();
    if (k.fes == nullptr) return k.NoFilter();
    // Starting from an empty rectangle keeps the answer defined if the filter fills nothing in:
    // the command then carries four zeros next to the error code.
    sBTRect s = {};
    int const rc = ae ? k.fes->AEWindowGet(k.n + 4, &s) : k.fes->AWBWindowGet(k.n, &s);
    NormaliseBack(s, k.sw, k.sh, k.b + 16);
    return (u32)rc;
  }
  static u32 AFWindowGet(sDSCVicoStatCall& k) {
    if (k.BadIndex(16, "AF")) return 0xFFFFFFFFu;
    if (!k.configured) return k.Unconfigured();
    // When the channel is paired with the other camera, the focus windows are read from that
    // camera's filter; the channel's own filter is the fallback. No filter is reported only if
    // both are missing.
    CFEStat* from = k.self->PairedStatisticsFilterGet(k.ch);
    if (from == nullptr) from = k.fes;
    if (from == nullptr) return k.NoFilter();
    sBTRect s = {};
    int const rc = from->AFWindowGet(k.n, &s);
    // The filter's rectangle is in statistics coordinates and goes back through the zoom window to
    // the host's thousandths, so the answer depends on the zoom in force at the time of the read.
    NormStore(k.b + 16, StatWindow2User(k.self->StatZoomWindow(k.r), sCIspRect{s.x, s.y, s.width, s.height}));
    // The overlay is drawn here from the filter's windows, as the last argument says. After a
    // weight change it is drawn from the record's windows instead.
    if (k.self->drawAFWindows) k.self->DrawAFWindows(k.r, 5, true);
    return (u32)rc;
  }
  static u32 AFWindowSet(sDSCVicoStatCall& k) {
    CDSControllerVico* self = k.self;
    i32 const n = k.n;
    if (k.BadIndex(16, "AF")) return 0xFFFFFFFFu;
    if (k.r->afWindows == nullptr) return 0xFFFFFFFFu;
    sCIspRectNormalized const rect = NormAt(k.b + 16);
    // Without group addressing the window goes to this channel's record alone. An invalid
    // rectangle and a channel without a configuration get the same answer, result 0 with extra
    // status 2, and neither changes the stored window.
    if (!self->GroupAddressed(k.word, k.ch)) {
      if (Invalid(rect) || !k.configured) {
        if (Invalid(rect))
          LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x AF window #%d [%u, %u, %u, %u] refused\n", k.Me(), k.word, n,
                     rect.x, rect.y, rect.width, rect.height);
        return k.Unconfigured();
      }
      // Taken by the AF weights and the next window placement.
      k.r->afWindows[n] = ToTable(rect);
      // The filter is not called here: this command only changes the record.
      return 0;
    }
    // For a group the same window is converted for each camera in the mask separately, so one
    // camera may take it while another cannot.
    u32 const mask = self->GroupMask(k.ch);
    for (unsigned long c = 0; c < CDSControllerVico::kSyncChannels; c++) {
      if (!(mask & (1u << c))) continue;
      sDSCChannelInfo* t = self->ChannelRecord(c);
      // Other cameras of the group are skipped silently if they cannot focus. The addressed
      // channel is exempt from that test and needs only its record and window table.
      if (t == nullptr || t->afWindows == nullptr || (c != k.ch && !t->afCapable)) continue;
      sCIspRectNormalized mapped = {};
      // The mapping is tried first, then its result is validated, and the camera must have a
      // configuration. If one of these fails, the camera keeps its previous window.
      bool const ok = self->MapRefCamNormalizedRect2TargetCam(c, &rect, &mapped) == 0 && !Invalid(mapped) &&
                      t->currentConfiguration != 0xFFFF;
      if (ok) t->afWindows[n] = ToTable(mapped);
      // The camera's focus filter is told through property 0x727 whether its window was taken: 1
      // if so, 0 if not. A refusal is thus passed on too, rather than leaving an earlier 1 in
      // force.
      if (t->autoFocus != nullptr) t->autoFocus->PropertyWrite(c, 0x727, ok ? 1 : 0, -1);
      // One refusing camera is enough to raise the status for the whole command, though the
      // windows the other cameras accepted stay stored and the result is still 0.
      if (!ok) *k.extraStatus = 2;
    }
    return 0;
  }
  static u32 AFWindowWeightSet(sDSCVicoStatCall& k) {
    // Both tables are required before the weights are processed; DrawAFWindows, called below,
    // needs the same two.
    if (k.r->afWindows == nullptr || k.r->afWindowEnables == nullptr) return 0xFFFFFFFFu;
    u32 const rc = (u32)k.self->ProcessAFWindowWeightSet(k.r, k.b);
    if (k.self->drawAFWindows) k.self->DrawAFWindows(k.r, 5, false);
    return rc;
  }
  static u32 AFWindowFDConfig(sDSCVicoStatCall& k) {
    CDSControllerVico* self = k.self;
    u8* b = k.b;
    i16 const window = UnalignedLoad<i16>(b + 12);
    u16 scale = UnalignedLoad<u16>(b + 14);
    // A scale of 0 stands for the default 0x1000. It is written back into the command, so the
    // sender can read the scale that was used.
    if (scale == 0) {
      scale = 0x1000;
      UnalignedStore<u16>(b + 14, scale);
    }
    // -1 is a request to switch the face window off and must pass the range test; apart from it
    // only 0 to 15 are windows. 16 and -2 are both refused before a filter is touched.
    if (window != -1 && (window < 0 || window >= 16)) {
      LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x   AF FD window %d out of range\n", k.Me(), k.word, window);
      *k.extraStatus = 2;
      return 0xFFFFFFFFu;
    }
    CFEStat* fes = k.fes;
    if (fes == nullptr) return k.NoFilter();
    // The enable follows from the window number: -1 disables, anything else that got this far
    // enables. Results are gathered with |=, so the calls after a failure still run and the answer
    // is nonzero if one of them failed.
    int rc = fes->AF4FDEnableSet(window != -1, true);
    rc |= fes->AF4FDWindowSet((u16)window, scale, true);
    // The paired camera's filter gets the same window and scale, which keeps both statistics
    // sources alike for focus. Without a pair this step is skipped and is no error.
    if (CFEStat* paired = self->PairedStatisticsFilterGet(k.ch)) {
      rc |= paired->AF4FDEnableSet(window != -1, true);
      rc |= paired->AF4FDWindowSet((u16)window, scale, true);
    }
    // Kept as u16, so a window switched off is recorded as 0xFFFF; a reader has to compare with
    // that value, not with -1.
    k.r->afFaceDetectionWindow = (u16)window;
    self->Print("[%s] CH = 0x%x   AF FD Config [win %u] [scale %d]\n", k.Me(), k.word, (unsigned)(u16)window, scale);
    return (u32)rc;
  }
  static u32 AFWindowFloatingConfig(sDSCVicoStatCall& k) {
    u16 const mask = UnalignedLoad<u16>(k.b + 12);
    // The filter is used without a test because this command's table row demands one. Clearing
    // that flag in the row would let a null pointer reach this line.
    int rc = k.fes->AFFloatingWindowSet(mask, true);
    if (CFEStat* paired = k.self->PairedStatisticsFilterGet(k.ch)) rc |= paired->AFFloatingWindowSet(mask, true);
    k.self->Print("[%s] CH = 0x%x   AF Floating Config [mask %u]\n", k.Me(), k.word, mask);
    return (u32)rc;
  }
  static u32 AFFocusNow(sDSCVicoStatCall& k) {
    CDSControllerVico* self = k.self;
    bool const group = self->GroupAddressed(k.word, k.ch);
    // The value passed with property 0x72B: the top bit of the channel word gives 1, otherwise a
    // multi-camera session gives its own flag, and outside a session it is 0.
    u32 const g = (k.word & 0x80000000u) ? 1u : self->multiCameraSession ? self->multiBitFlag : 0u;
    // A command to a single channel is turned into a mask with one bit, so that one loop serves
    // both cases: channel 1 gives 0x2.
    u32 const mask = group ? self->GroupMask(k.ch) : (1u << k.ch);
    for (unsigned long c = 0; c < CDSControllerVico::kSyncChannels; c++) {
      if (!(mask & (1u << c))) continue;
      sDSCChannelInfo* t = self->ChannelRecord(c);
      // A channel that cannot focus is passed over without a status, even the addressed one. A
      // channel that can focus but has no configuration raises the status, and the loop goes on to
      // the next.
      if (t == nullptr || !t->afCapable) continue;
      if (t->currentConfiguration == 0xFFFF) {
        *k.extraStatus = 2;
        continue;
      }
      // The property is written before the focus request is processed, so the group setting is
      // already in place when ProcessFocusNow runs.
      if (t->autoFocus != nullptr) t->autoFocus->PropertyWrite(c, 0x72B, g, -1);
      self->ProcessFocusNow(t, k.b);
    }
    return 0;
  }
  static u32 TileRegionSet(sDSCVicoStatCall& k) {
    CDSControllerVico* self = k.self;
    u8* b = k.b;
    sCIspRectNormalized const rect = NormAt(b + 12);
    u16 const across = UnalignedLoad<u16>(b + 20), down = UnalignedLoad<u16>(b + 22);
    if (Invalid(rect)) {
      *k.extraStatus = 2;
      LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x tile region [%u, %u, %u, %u] refused\n", k.Me(), k.word, rect.x,
                 rect.y, rect.width, rect.height);
      return 1;
    }
    // The tile counts and the region in thousandths go into the record before the configuration is
    // tested, so an early command is kept for later. The record holds what the host asked for, not
    // the mapped region.
    sDSCChannelInfoVico* v = self->ChannelRecordVico(k.ch);
    if (v != nullptr) {
      v->statisticsGrid[0] = across;
      v->statisticsGrid[1] = down;
      v->statisticsGridRegion[0] = rect.x;
      v->statisticsGridRegion[1] = rect.y;
      v->statisticsGridRegion[2] = rect.width;
      v->statisticsGridRegion[3] = rect.height;
    }
    if (!k.configured) return k.Unconfigured();
    // Both counts are divisors below, so zero has to be refused before the intervals are worked
    // out.
    if (across == 0 || down == 0) {
      LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x   tile counts %u x %u refused\n", k.Me(), k.word, across, down);
      *k.extraStatus = 2;
      return 0xFFFFFFFFu;
    }
    CFEStat* fes = k.fes;
    if (fes == nullptr) return k.NoFilter();
    sBTRect s = ToBT(StatWindowMap(self->StatZoomWindow(k.r), rect));
    int rc = fes->ComponentRegionSet(CFESTAT_COMP_TILE, &s, true);
    // The interval is the region's size divided by the tile count, cut down to a multiple of 4. A
    // mapped region 4000 wide with 64 tiles across gives 62, which becomes 60, so the tiles may
    // cover slightly less than the region.
    rc |= fes->TileIntervalSet((u16)((s.width / across) & ~3u), (u16)((s.height / down) & ~3u), true);
    return (u32)rc;
  }
  static u32 RowColSumWindowSet(sDSCVicoStatCall& k) {
    sCIspRectNormalized const rect = NormAt(k.b + 12);
    bool const off = rect.width == 0 || rect.height == 0;
    if (!off && Invalid(rect)) {
      *k.extraStatus = 2;
      LUMO_ERROR(k.self->DbgLevelGet(), "[%s] CH = 0x%x row/column sum window [%u, %u, %u, %u] refused\n", k.Me(),
                 k.word, rect.x, rect.y, rect.width, rect.height);
      return 1;
    }
    // A zero size is stored as well, which leaves the record without a window. On a configured
    // channel it then ends with success before the filter is needed; the row/column sums
    // themselves are switched by RowColSumEnable.
    k.r->fpnsWindow = ToTable(rect);
    if (!k.configured) return k.Unconfigured();
    if (off) return 0;
    if (k.fes == nullptr) return k.NoFilter();
    sBTRect s = ToBT(StatWindowMap(k.self->StatZoomWindow(k.r), rect));
    sCFEStatFPNSSize sizes = {};
    sizes.sizes[4] = sizes.sizes[5] = (u16)k.sh;
    return (u32)k.fes->FPNSSizeSet(&s, &sizes, true);
  }
  static u32 RowColSumEnable(sDSCVicoStatCall& k) {
    u8 const mode = k.b[12];
    // Modes 1 and 2 are taken as given and 0 switches the sums off. Another value depends on the
    // present state: it selects mode 2 if the sums are already on and leaves them off if not.
    u32 use = 0;
    if (mode == 1 || mode == 2)
      use = mode;
    else if (mode != 0 && k.r->fpnsEnable)
      use = 2;
    // This must follow the choice above, which reads the previous state from the same field.
    k.r->fpnsEnable = use != 0;
    CFEStat* fes = k.fes;
    if (fes == nullptr) return k.NoFilter();
    int rc = 0;
    // The configuration is given only when the sums are to run, and before the component is
    // enabled, so it does not start with older settings.
    if (use != 0) {
      sCFEStatFPNSConfig c;
      memset(&c, 0, sizeof c);
      c.mode = use;
      c.flags[0] = c.flags[1] = c.flags[2] = c.flags[3] = 1;
      rc = fes->FPNSConfigSet(&c, true);
    }
    rc = fes->ComponentEnable(CFESTAT_COMP_FPNS, k.r->fpnsEnable, true);
    return (u32)rc;
  }
  static u32 FEStatConfigGet(sDSCVicoStatCall& k) {
    if (!k.configured) return k.Unconfigured();
    if (k.fes == nullptr) return k.NoFilter();
    sCFEStatConfig c = {};
    int const rc = k.fes->ConfigGet(&c);
    // The same channel-to-pool formula is used by the pixel outputs: channel 0 gives 4, channel 1
    // gives 35 and channel 4 gives 128.
    UnalignedStore<u32>(k.b + 12, 31 * (u32)k.ch + 4);
    UnalignedStore<u32>(k.b + 16, (u32)c.bufferSize);
    UnalignedStore<u32>(k.b + 20, (u32)c.alignment);
    return (u32)rc;
  }
  // STATPIXELDMAOUTPUT_SOURCE_SET and STATPIXELDMAOUTPUT_INFO_GET.
  static u32 StatPixelOutput(sDSCVicoStatCall& k) {
    CDSControllerVico* self = k.self;
    u8* b = k.b;
    u32 const source = UnalignedLoad<u32>(b + 12);
    // Converts the host's source number into the filter's selector, with 0xFFFFFFFF for a number
    // that has none. The filter takes the converted value, while the ratio query below takes the
    // host's number.
    u32 const s = CDSControllerBase::StatPixelOutputSrcConvert(source);
    // Sources 1-9 only: any other would select no statistics pixel output.
    if (s == 0xFFFFFFFFu) {
      LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x statistics pixel source %u not in 1..9\n", k.Me(), k.word,
                 source);
      *k.extraStatus = 2;
      return 0xFFFFFFFFu;
    }
    // The query is answered from the channel's record and returns before the filter is looked at,
    // so it works on a channel without one.
    if (k.id == CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET) {
      sDSCStatPixelOutputInfo info = {};
      self->StatPixelOutputWidthRatioGet(k.r, source, &info);
      UnalignedStore<u32>(b + 16, info.horizontalRatio);
      UnalignedStore<u32>(b + 20, info.verticalRatio);
      UnalignedStore<u16>(b + 24, (u16)info.bytesPerPixel);
      UnalignedStore<u32>(b + 28, 31 * (u32)k.ch + 4);
      UnalignedStore<u32>(b + 32, 64);
      return 0;
    }
    // The selector is recorded before the filter test, so the choice is kept even when the command
    // then fails for want of a filter.
    if (sDSCChannelInfoVico* v = self->ChannelRecordVico(k.ch)) v->statisticsPixelOutputSelector = s;
    if (k.fes == nullptr) return k.NoFilter();
    return (u32)k.fes->StatPixelOutputConfig(0, s);
  }
  // The edge map: statistics pixel source A on this camera, source B on the
  // other camera of the pair (channel 1 for channel 0, else channel 0), each
  // answered as STATPIXELDMAOUTPUT_INFO_GET answers it (ratios, bytes a
  // pixel, pool number, alignment 64) at +20 and +40, and each given its
  // pixel-output pool.
  static void PixelOutputInfoStore(CDSControllerVico* self, sDSCChannelInfo* r, u32 source, u32 pool, u8* at) {
    // Writes a block of 20 bytes, of which the two after the u16 at +8 are left untouched. The
    // edge map's blocks at +20 and +40 therefore lie end to end and finish at byte 60, the length
    // its table row demands.
    sDSCStatPixelOutputInfo info = {};
    self->StatPixelOutputWidthRatioGet(r, source, &info);
    UnalignedStore<u32>(at, info.horizontalRatio);
    UnalignedStore<u32>(at + 4, info.verticalRatio);
    UnalignedStore<u16>(at + 8, (u16)info.bytesPerPixel);
    UnalignedStore<u32>(at + 12, pool);
    UnalignedStore<u32>(at + 16, 64);
  }
  static u32 EdgeMapConfigure(sDSCVicoStatCall& k) {
    CDSControllerVico* self = k.self;
    u32 const a = UnalignedLoad<u32>(k.b + 12), b = UnalignedLoad<u32>(k.b + 16);
    u32 const sa = CDSControllerBase::StatPixelOutputSrcConvert(a), sb = CDSControllerBase::StatPixelOutputSrcConvert(b);
    unsigned long const other = k.ch == 0 ? 1 : 0;
    // Resolves to the record of channel 0 or channel 1, the opposite of the other camera. For
    // channel 0 the pair is 0 and 1, for channel 1 it is 1 and 0.
    sDSCChannelInfo* from = self->ChannelRecord(k.ch == 0 ? 0 : 1);
    sDSCChannelInfo* to = self->ChannelRecord(other);
    CFEStat* otherFes = self->StatisticsFilterGet(other);
    // Sources 1-9 only (another selects no pixel output); both cameras of
    // the pair must be there before either is touched.
    if (sa == 0xFFFFFFFFu || sb == 0xFFFFFFFFu || from == nullptr || to == nullptr || otherFes == nullptr) {
      LUMO_ERROR(self->DbgLevelGet(), "[%s] CH = 0x%x edge map sources %u, %u refused (pair camera %s)\n", k.Me(),
                 k.word, a, b, to != nullptr && otherFes != nullptr ? "present" : "missing");
      *k.extraStatus = 2;
      return 0xFFFFFFFFu;
    }
    k.r->edgeMapOn = 1;
    PixelOutputInfoStore(self, k.r, a, 31 * (u32)k.ch + 4, k.b + 20);
    int rc = k.fes->StatPixelOutputConfig(0, sa);
    // If this camera's output is refused, the handler ends before its buffers are configured and
    // before the other camera is touched.
    if (rc != 0) return (u32)rc;
    self->StatPixelOutputBufferConfigure(k.r, k.r, a);
    // The second block describes source B by the first record's geometry but names the other
    // camera's pool: on channel 0 that is pool 35, with pool 4 in the first block.
    PixelOutputInfoStore(self, from, b, 31 * (u32)other + 4, k.b + 40);
    rc = otherFes->StatPixelOutputConfig(0, sb);
    self->StatPixelOutputBufferConfigure(from, to, b);
    return (u32)rc;
  }
  static u32 BufferInfoSetGet(sDSCVicoStatCall& k) {
    // The plane layout of an output buffer of the host's pixel format at
    // the sensor crop, answered in the command.
    sCIspCmdNorrowBufferInfoSetGet q;
    // Working on a local copy gives OutputBufferInfoGet a properly aligned structure wherever the
    // command lies in memory. The whole structure is copied back, request fields included.
    memcpy(&q, k.b, sizeof q);
    CDSControllerBase::OutputBufferInfoGet(k.r, &q);
    memcpy(k.b, &q, sizeof q);
    return 0;
  }
  // The statistics colour-space conversions: the host's set is kept in the
  // generation record (applied again at channel start) and reaches the
  // white-balance filter, which owns the conversion; the reads come from the
  // statistics filter.
  static u32 CSCConfigSet(sDSCVicoStatCall& k) {
    sDSCChannelInfoVico* v = k.self->ChannelRecordVico(k.ch);
    if (v == nullptr || k.r->awb == nullptr) return 0xFFFFFFFFu;
    sFEStatCSCConfig c = {};
    // 27 values of two bytes after the 12-byte header end at byte 66, the length in the table. A
    // change to the count has to be made there and in CSCConfigGet too.
    memcpy(c.c, k.b + 12, 27 * 2);
    // The record keeps the conversion as raw storage, so the compiler checks that it is large
    // enough for the copy that follows.
    static_assert(sizeof v->colourSpaceConversion >= sizeof c);
    memcpy(v->colourSpaceConversion, &c, sizeof c);
    v->colourSpaceConversionSet = 1;
    return (u32)k.r->awb->CSCConfigUpdate(k.ch, &c);
  }
  static u32 CSCConfigGet(sDSCVicoStatCall& k) {
    sFEStatCSCConfig c = {};
    int const rc = k.fes->CSCConfigGet(&c);
    // The command's bytes are replaced only on success; after an error the host finds its own data
    // there.
    if (rc == 0) memcpy(k.b + 12, c.c, 27 * 2);
    return (u32)rc;
  }
  static u32 CSC2ConfigSet(sDSCVicoStatCall& k) {
    sDSCChannelInfoVico* v = k.self->ChannelRecordVico(k.ch);
    if (v == nullptr || k.r->awb == nullptr) return 0xFFFFFFFFu;
    sFEStatCSC2Config c = {};
    memcpy(c.c, k.b + 12, sizeof c.c);
    // The flag is the single byte at 52, the last byte of the 53 the table demands. CSC2ConfigGet
    // answers it at the same place.
    c.flag = k.b[52];
    static_assert(sizeof v->secondConversion >= sizeof c);
    memcpy(v->secondConversion, &c, sizeof c);
    v->secondConversionSet = 1;
    k.fes->CSC2ConfigSet(&c);
    return (u32)k.r->awb->CSC2ConfigUpdate(k.ch, &c);
  }
  static u32 CSC2ConfigGet(sDSCVicoStatCall& k) {
    sFEStatCSC2Config c = {};
    int const rc = k.fes->CSC2ConfigGet(&c);
    if (rc == 0) memcpy(k.b + 12, c.c, sizeof c.c), k.b[52] = c.flag;
    return (u32)rc;
  }
  // The colour histogram as the host carries it: the x and y scales (u32
  // at +12 and +16, 17 bits), sixteen u16 luma thresholds from +20 of which
  // the filter has the first 15, and the 16 bin codes from +52. The block
  // kept in the generation record and given to the statistics and
  // white-balance filters is the filter's record: the host's fields are laid
  // over the filter's current one, so the two pan words it does not carry
  // stay as they are.
  static constexpr u32 kHistScaleMax = 0x1FFFF;
  static u32 ColorHistConfigSet(sDSCVicoStatCall& k) {
    sDSCChannelInfoVico* v = k.self->ChannelRecordVico(k.ch);
    if (v == nullptr || k.r->awb == nullptr) return 0xFFFFFFFFu;
    u32 const xScale = UnalignedLoad<u32>(k.b + 12), yScale = UnalignedLoad<u32>(k.b + 16);
    // A zero scale is one the white-balance filter cannot divide by; one past
    // 17 bits the statistics filter would cut: neither is taken.
    if (xScale == 0 || yScale == 0 || xScale > kHistScaleMax || yScale > kHistScaleMax) {
      LUMO_ERROR(k.self->DbgLevelGet(), "[%s] CH = 0x%x colour histogram scales %u, %u not in 1..%u\n", k.Me(),
                 k.word, xScale, yScale, kHistScaleMax);
      *k.extraStatus = 2;
      return 0xFFFFFFFFu;
    }
    sFEStatColorHistConfig c = {};
    // The filter's current configuration is the base for the new one, so it must be read before
    // the host's fields are laid over it. If the read fails, the record and both filters stay as
    // they were.
    if (k.fes->ColorHistConfigGet(&c) != 0) return 0xFFFFFFFFu;
    c.zoomPan1 = xScale;
    c.zoomPan3 = yScale;
    // Fifteen thresholds fill bytes 20 to 49. The host's sixteenth, at 50, is not read, and the
    // bin codes start at 52.
    for (u32 i = 0; i < 15; ++i) c.thresholds[i] = UnalignedLoad<u16>(k.b + 20 + 2 * i);
    memcpy(c.bins, k.b + 52, sizeof c.bins);
    static_assert(sizeof v->colourHistogram == sizeof c);
    memcpy(v->colourHistogram, &c, sizeof c);
    v->colourHistogramSet = 1;
    k.fes->ColorHistConfigSet(&c);
    return (u32)k.r->awb->ColorHistConfigUpdate(k.ch, &c);
  }
  static u32 ColorHistConfigGet(sDSCVicoStatCall& k) {
    sFEStatColorHistConfig c = {};
    int const rc = k.fes->ColorHistConfigGet(&c);
    if (rc != 0) return (u32)rc;
    UnalignedStore<u32>(k.b + 12, c.zoomPan1);
    UnalignedStore<u32>(k.b + 16, c.zoomPan3);
    for (u32 i = 0; i < 15; ++i) UnalignedStore<u16>(k.b + 20 + 2 * i, c.thresholds[i]);
    // The filter has no sixteenth threshold, so its place in the answer is cleared rather than
    // left with whatever the command held.
    UnalignedStore<u16>(k.b + 50, 0);
    memcpy(k.b + 52, c.bins, sizeof c.bins);
    return 0;
  }
  // The colour histogram of the next frame whose statistics carry one: the
  // filter writes its 64 x 64 counts over the command from +12 and answers
  // once they are there.
  static u32 ColorHistCapture(sDSCVicoStatCall& k) { return (u32)k.fes->ColorHistCapture(k.b + 12); }
  static u32 CSCGammaSet(sDSCVicoStatCall& k) {
    // The table is copied to a local array first, so the filter gets aligned u16 values. 257
    // entries take 514 bytes, which with the header makes the 526 the table demands.
    u16 table[257];
    memcpy(table, k.b + 12, sizeof table);
    int const rc = k.fes->CSCGammaSet(table, 257);
    // The table is also kept in the channel's record with a mark that it was set; without a record
    // only the filter receives it.
    if (sDSCChannelInfoVico* v = k.self->ChannelRecordVico(k.ch)) {
      static_assert(sizeof v->hostGamma == sizeof table);
      memcpy(v->hostGamma, table, sizeof table);
      v->gammaSet = 1;
    }
    return (u32)rc;
  }
  // The focus filters: the 2-D filter 0 or 1 of colour space 0 or 1 (another
  // space is taken and nothing done, another filter refused), the
  // horizontal filter's taps, switches, sum modes and thresholds.
  static u32 AFFilterCoeff(sDSCVicoStatCall& k) {
    u32 const space = UnalignedLoad<u32>(k.b + 12);
    if (space > 1) return 0;
    u16 const index = UnalignedLoad<u16>(k.b + 16);
    if (index > 1) {
      LUMO_ERROR(k.self->DbgLevelGet(), "[%s] CH = 0x%x 2-D focus filter #%u not in 0..1\n", k.Me(), k.word, index);
      return 0xFFFFFFFFu;
    }
    i16 c[9];
    // Nine coefficients fill bytes 18 to 35. They are loaded for a read as well, where a
    // successful answer overwrites them.
    memcpy(c, k.b + 18, sizeof c);
    if (k.id == CISP_CMD_NORROW_CH_AFFILTER_COEFF_SET) return (u32)k.fes->AF2DFilterCoefSet(space, index, c);
    int const rc = k.fes->AF2DFilterCoefGet(space, index, c);
    if (rc == 0) memcpy(k.b + 18, c, sizeof c);
    return (u32)rc;
  }
  static u32 AFHorzFilt(sDSCVicoStatCall& k) {
    u8 on[4];
    switch (k.id) {
      case CISP_CMD_NORROW_CH_AFHORZFILT_COEFF_SET: {
        i16 c[16];
        memcpy(c, k.b + 12, sizeof c);
        return (u32)k.fes->AFHorzFiltCoefSet(c);
      }
      case CISP_CMD_NORROW_CH_AFHORZFILT_ENABLE_SET:
        // The switches are reduced to 0 or 1, so a host byte such as 0x80 reaches the filter as 1.
        // The sum modes below are treated alike.
        for (u32 i = 0; i < 4; ++i) on[i] = k.b[12 + i] != 0;
        return (u32)k.fes->AFHorzFiltEnableSet(on);
      case CISP_CMD_NORROW_CH_AFHORZFILT_SUMMODE_SET:
        // The four mode bytes start at 14 because a u16, passed as the first argument, comes
        // before them at 12.
        for (u32 i = 0; i < 4; ++i) on[i] = k.b[14 + i] != 0;
        return (u32)k.fes->AFHorzFiltSumModeSet(UnalignedLoad<u16>(k.b + 12), on);
      // The fourth command of this handler, the thresholds, has no case label. A further command
      // routed here would be treated as thresholds unless it gets its own case.
      default: {
        u16 t[4];
        memcpy(t, k.b + 12, sizeof t);
        return (u32)k.fes->AFHorzFiltThdSet(t);
      }
    }
  }
  static u32 RawAverageEnable(sDSCVicoStatCall& k) {
    // The switch is noted in the record as well as given to the filter; a missing record does not
    // stop the filter call.
    if (sDSCChannelInfoVico* v = k.self->ChannelRecordVico(k.ch)) v->rawAverageOn = k.b[12] != 0 ? 1 : 0;
    return (u32)k.fes->RawAvgModeEnable(k.b[12] != 0 ? 1 : 0);
  }
  static u32 LocalHistogramEnable(sDSCVicoStatCall& k) {
    // Only the record changes here. No filter is called, so the command succeeds on a channel that
    // has none.
    k.r->localHistogramOn = k.b[12] != 0;
    return 0;
  }
};

// The command's length is the bytes its handler reads or writes; a command
// that needs the filter is answered 0xFFFFFFFF without one before its
// handler runs.
constexpr sDSCVicoStatCmd CDSControllerVico::statWindowCmds[] = {
    {CISP_CMD_NORROW_BUFFER_INFO_SET_GET, sizeof(sCIspCmdNorrowBufferInfoSetGet), false,
     &sDSCVicoStatCall::BufferInfoSetGet},
    {CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 24, false, &sDSCVicoStatCall::WindowSet},
    {CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET, 24, false, &sDSCVicoStatCall::WindowGet},
    {CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_GET, 24, false, &sDSCVicoStatCall::WindowGet},
    {CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, 24, false, &sDSCVicoStatCall::WindowSet},
    {CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET, 24, false, &sDSCVicoStatCall::AFWindowGet},
    {CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, 24, false, &sDSCVicoStatCall::AFWindowSet},
    {CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, 28, false, &sDSCVicoStatCall::AFWindowWeightSet},
    {CISP_CMD_NORROW_CH_AF_WINDOW_FD_CONFIG, 16, false, &sDSCVicoStatCall::AFWindowFDConfig},
    {CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, 14, true, &sDSCVicoStatCall::AFWindowFloatingConfig},
    {CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, false, &sDSCVicoStatCall::AFFocusNow},
    {CISP_CMD_NORROW_CH_FESTAT_CONFIG_GET, 24, false, &sDSCVicoStatCall::FEStatConfigGet},
    {CISP_CMD_NORROW_CH_TILE_REGION_SET, 24, false, &sDSCVicoStatCall::TileRegionSet},
    {CISP_CMD_NORROW_CH_CSC_CONFIG_SET, 66, false, &sDSCVicoStatCall::CSCConfigSet},
    {CISP_CMD_NORROW_CH_CSC_CONFIG_GET, 66, true, &sDSCVicoStatCall::CSCConfigGet},
    {CISP_CMD_NORROW_CH_CSC2_CONFIG_SET, 53, true, &sDSCVicoStatCall::CSC2ConfigSet},
    {CISP_CMD_NORROW_CH_CSC2_CONFIG_GET, 53, true, &sDSCVicoStatCall::CSC2ConfigGet},
    {CISP_CMD_NORROW_CH_COLOR_HIST_CONFIG_SET, 68, true, &sDSCVicoStatCall::ColorHistConfigSet},
    {CISP_CMD_NORROW_CH_COLOR_HIST_CONFIG_GET, 68, true, &sDSCVicoStatCall::ColorHistConfigGet},
    {CISP_CMD_NORROW_CH_CSC_GAMMA_SET, 12 + 257 * 2, true, &sDSCVicoStatCall::CSCGammaSet},
    {CISP_CMD_NORROW_CH_COLOR_HIST_CAPTURE, 12 + kFEStatColorHistBytes, true, &sDSCVicoStatCall::ColorHistCapture},
    {CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_SOURCE_SET, 16, false, &sDSCVicoStatCall::StatPixelOutput},
    {CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET, 36, false, &sDSCVicoStatCall::StatPixelOutput},
    {CISP_CMD_NORROW_CH_AFFILTER_COEFF_SET, 36, true, &sDSCVicoStatCall::AFFilterCoeff},
    {CISP_CMD_NORROW_CH_AFFILTER_COEFF_GET, 36, true, &sDSCVicoStatCall::AFFilterCoeff},
    {CISP_CMD_NORROW_CH_EDGE_MAP_CONFIGURE, 60, true, &sDSCVicoStatCall::EdgeMapConfigure},
    {CISP_CMD_NORROW_CH_AFHORZFILT_COEFF_SET, 44, true, &sDSCVicoStatCall::AFHorzFilt},
    {CISP_CMD_NORROW_CH_AFHORZFILT_ENABLE_SET, 16, true, &sDSCVicoStatCall::AFHorzFilt},
    {CISP_CMD_NORROW_CH_AFHORZFILT_SUMMODE_SET, 18, true, &sDSCVicoStatCall::AFHorzFilt},
    {CISP_CMD_NORROW_CH_AFHORZFILT_THD_SET, 20, true, &sDSCVicoStatCall::AFHorzFilt},
    {CISP_CMD_NORROW_CH_RAW_AVERAGE_ENABLE, 13, true, &sDSCVicoStatCall::RawAverageEnable},
    {CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20, false, &sDSCVicoStatCall::RowColSumWindowSet},
    {CISP_CMD_NORROW_CH_ROW_COL_SUM_ENABLE, 13, false, &sDSCVicoStatCall::RowColSumEnable},
    {CISP_CMD_NORROW_CH_LOCAL_HISTOGRAM_ENABLE, 13, false, &sDSCVicoStatCall::LocalHistogramEnable},
};

sDSCVicoStatCmd const* CDSControllerVico::StatWindowCommandGet(u32 id) {
  // The order of the rows is checked while compiling, so a row inserted out of id order stops the
  // build instead of upsetting the lookup.
  static_assert(CmdTableInOrder(statWindowCmds), "statistics-window commands out of id order");
  return CmdTableFind(statWindowCmds, id);
}

CFEStat* CDSControllerVico::PairedStatisticsFilterGet(unsigned long ch) {
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  // Pairing exists only between channels 0 and 1; another channel gets null, which callers treat
  // as "no pair" and not as an error.
  if (flow == nullptr || ch > 1) return nullptr;
  sImageFlowChannelDescrVuno const* d = flow->ChannelDescrVunoGet(ch);
  // The channel's own descriptor must have its secondary statistics switched on. Even then the
  // result can be null, if the other channel has no filter.
  return d != nullptr && d->secondaryStatEnable ? StatisticsFilterGet(ch == 0 ? 1 : 0) : nullptr;
}

bool CDSControllerVico::GroupAddressed(u32 word, unsigned long ch) const {
  // Only channels 0, 1 and 4 can stand for a group, the same three that GroupMask lets through
  // with 0x13. On another channel the top bit of the word has no effect here.
  if (ch != 0 && ch != 1 && ch != 4) return false;
  return (word & 0x80000000u) != 0 || (multiCameraSession && multiBitFlag);
}

u32 CDSControllerVico::GroupMask(unsigned long ch) const {
  // The channel number is tested before it indexes the group table, and the group number before it
  // indexes the masks, so a channel without a group ends with a mask of 0 and takes the default
  // below.
  u8 const g = ch < kSyncChannels ? syncGroupOfEachChannel[ch] : kNoSyncGroup;
  u32 const mask = g < kSyncGroups ? syncGroupMasks[g] : 0;
  // Bits outside channels 0, 1 and 4 are dropped: a group mask of 0x17 becomes 0x13.
  if (mask != 0) return mask & 0x13u;
  // Without a sync group the pair depends on the platform: 0x11 is channels 0 and 4, 0x3 is
  // channels 0 and 1.
  return CIspPlatformIDGet() == 0xAF ? 0x11u : 0x3u;
}

u32 CDSControllerVico::StatWindowCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u8* b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  // The row supplies the least length, the need for a filter and the handler. An id without a row
  // is answered with the failure code and no extra status.
  sDSCVicoStatCmd const* row = StatWindowCommandGet(id);
  if (row == nullptr) return 0xFFFFFFFFu;
  // The handlers do not test the length again, so a handler that starts to read or write further
  // into the command needs a larger length in its row.
  if (length < row->length) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, word, id, length, u32(row->length));
    *extraStatus = 2;
    return 0xFFFFFFFFu;
  }
  unsigned long const ch = (unsigned long)r->channel;
  sDSCVicoStatCall k{this,
                     r,
                     b,
                     id,
                     word,
                     ch,
                     UnalignedLoad<i32>(b + 12),
                     r->currentConfiguration != 0xFFFF,
                     StatisticsFilterGet(ch),
                     extraStatus,
                     r->sensorCrop.width,
                     r->sensorCrop.height};
  // This single test is what lets the handlers of marked rows use the filter directly.
  if (row->needsFilter && k.fes == nullptr) return k.NoFilter();
  return row->handler(k);
}

int CDSControllerVico::DrawAFWindows(sDSCChannelInfo* r, u32 colour, bool fromStatistics) {
  CROIService* roi = CROIService::instance;
  CProcWindowService* pw = CProcWindowService::instance;
  // Nothing is drawn unless both services and both window tables are there; the overlay is then
  // left as it was.
  if (r == nullptr || roi == nullptr || pw == nullptr || r->afWindows == nullptr || r->afWindowEnables == nullptr)
    return -1;
  u8 const ch = (u8)r->channel;
  CFEStat* fes = StatisticsFilterGet(ch);
  // The picture the windows are drawn on: scaler 0, scaler 1 or the YCC output by zoom mode.
  u32 const to = r->zoomMode == 0   ? eProcWindowDomainScaler0
                 : r->zoomMode == 1 ? eProcWindowDomainScaler1
                                    : eProcWindowDomainYcc0;
  u32 const outSize = r->zoomMode == 0   ? eProcWindowSizeScaler0Out
                      : r->zoomMode == 1 ? eProcWindowSizeScaler1Out
                                         : eProcWindowSizeYcc0Out;
  // The size of the target picture turns mapped pixels into fractions. It must belong to the same
  // output as the domain chosen above, so the two zoom-mode selections have to be changed
  // together.
  sProcWindowSize const* out = pw->ProcWindowOutputSizeGet(ch, outSize, 0xFFFFFFFFu);
  sProcWindowSize const* raw = pw->ProcWindowOutputSizeGet(ch, eProcWindowSizeRaw, 0xFFFFFFFFu);
  static sROIDisplayNode node;  // on the controller's task only
  // The node is static and keeps the last call's contents, so it is cleared before being filled.
  memset(&node, 0, sizeof node);
  u32 const count = 16;
  memcpy(node.bytes + 16, &count, 4);
  // Rounds to the nearest thousandth for values of zero or more: 0.3336 becomes 334.1, is cut to
  // 334 and gives 0.334.
  auto three = [](float v) { return (float)(i32)(v * 1000.0f + 0.5f) / 1000.0f; };
  for (u32 i = 0; i < 16; i++) {
    sBTRect w = {};
    if (fromStatistics) {
      // Without a filter the rectangle stays empty, and the entry is still written below with zero
      // coordinates.
      if (fes != nullptr) fes->AFWindowGet((i32)i, &w);
    } else if (raw != nullptr) {
      sBTRect const& n = r->afWindows[i];
      // The record's thousandths become raw pixels: x = 250 on a raw picture 4000 wide gives 1000.
      w = {(u32)((float)raw->width * (float)n.x / 1000.0f), (u32)((float)raw->height * (float)n.y / 1000.0f),
           (u32)((float)raw->width * (float)n.width / 1000.0f), (u32)((float)raw->height * (float)n.height / 1000.0f)};
    }
    float f[4] = {};
    // An empty window or an unknown output size leaves the four fractions at zero, which also
    // avoids a division by zero.
    if (w.width != 0 && w.height != 0 && out != nullptr && out->width != 0 && out->height != 0) {
      sBTRect m = {};
      pw->MapAbsoluteRect(ch, eProcWindowDomainSensorCrop, to, &w, &m, 0xFFFFFFFFu, false);
      f[0] = three((float)m.x / (float)out->width);
      f[1] = three((float)m.y / (float)out->height);
      f[2] = three((float)m.width / (float)out->width);
      f[3] = three((float)m.height / (float)out->height);
    }
    // The tag is chosen in order: a disabled window gets 3 whatever its number, then window 0 gets
    // 4, window 15 gets 1, and the rest get the caller's colour.
    u32 const tag = !r->afWindowEnables[i] ? 3u : i == 0 ? 4u : i == 15 ? 1u : colour;
    // Entries start at byte 24 and take 20 bytes, four floats followed by the tag. Window 15
    // starts at 324 and ends at 344.
    u8* e = node.bytes + 24 + 20 * i;
    memcpy(e, f, sizeof f);
    memcpy(e + 16, &tag, 4);
  }
  roi->DisplaySetNode(ch, 0, &node);
  return 0;
}
