// The host's statistics-window and focus commands: AE, AWB and AF windows
// in thousandths of the picture, mapped into statistics coordinates and
// given to the channel's statistics filter; the AF weights, face and
// floating windows, focus-now; the statistics tile region, the row/column
// sum window and the local-histogram switch.
#include <string.h>

#include "common/Unaligned.h"
#include "common/controller/target/CIspPlatform.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "common/controller/target/CIspCmdChOutputs.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/FESTAT/CFEStat.h"
#include "lumo/CLogger.h"
#include "service/CProcWindowService.h"
#include "service/CROIService.h"

using namespace zoommath;

namespace {

u16 const s_statWindowCommands[] = {
    CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET,      CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET,
    CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET,     CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_GET,
    CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET,      CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET,
    CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET,     CISP_CMD_NORROW_CH_AF_WINDOW_FD_CONFIG,
    CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, CISP_CMD_NORROW_CH_AF_FOCUS_NOW,
    CISP_CMD_NORROW_CH_TILE_REGION_SET,          CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET,
    CISP_CMD_NORROW_CH_LOCAL_HISTOGRAM_ENABLE,   CISP_CMD_NORROW_CH_ROW_COL_SUM_ENABLE,
    CISP_CMD_NORROW_CH_FESTAT_CONFIG_GET,        CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_SOURCE_SET,
    CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET, CISP_CMD_NORROW_BUFFER_INFO_SET_GET,
};

// Bytes of the command each handler reads or writes.
u32 NeededLength(u32 id) {
  switch (id) {
    case CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET:
    case CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET:
    case CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET:
    case CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_GET:
    case CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET:
    case CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET:
    case CISP_CMD_NORROW_CH_TILE_REGION_SET:
    case CISP_CMD_NORROW_CH_FESTAT_CONFIG_GET: return 24;
    case CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET: return 28;
    case CISP_CMD_NORROW_CH_AF_FOCUS_NOW: return 44;
    case CISP_CMD_NORROW_CH_AF_WINDOW_FD_CONFIG:
    case CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET: return 16 + (id == CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET ? 4 : 0);
    case CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG: return 14;
    case CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_SOURCE_SET: return 16;
    case CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET: return 36;
    case CISP_CMD_NORROW_BUFFER_INFO_SET_GET: return sizeof(sCIspCmdNorrowBufferInfoSetGet);
    default: return 13;
  }
}

sCIspRectNormalized NormAt(u8 const* b) {
  return {UnalignedLoad<u16>(b), UnalignedLoad<u16>(b + 2), UnalignedLoad<u16>(b + 4), UnalignedLoad<u16>(b + 6)};
}
void NormStore(u8* b, sCIspRectNormalized const& n) {
  UnalignedStore<u16>(b, n.x);
  UnalignedStore<u16>(b + 2, n.y);
  UnalignedStore<u16>(b + 4, n.width);
  UnalignedStore<u16>(b + 6, n.height);
}
sBTRect ToBT(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }
sBTRect ToTable(sCIspRectNormalized const& n) { return {n.x, n.y, n.width, n.height}; }
bool Invalid(sCIspRectNormalized const& n) {
  u16 const v[4] = {n.x, n.y, n.width, n.height};
  return CDSControllerBase::WindowParamsValidate(v);
}

// A statistics rectangle in thousandths of the statistics frame.
void NormaliseBack(sBTRect const& r, u32 fw, u32 fh, u8* out) {
  auto n = [](u32 v, u32 d) { return d == 0 ? 0u : (u32)((u64)v * 1000 / d); };
  UnalignedStore<u16>(out, (u16)n(r.x, fw));
  UnalignedStore<u16>(out + 2, (u16)n(r.y, fh));
  UnalignedStore<u16>(out + 4, (u16)n(r.width, fw));
  UnalignedStore<u16>(out + 6, (u16)n(r.height, fh));
}

}  // namespace

bool CDSControllerVico::IsStatWindowCommand(u32 id) {
  for (u16 v : s_statWindowCommands)
    if (v == id) return true;
  return false;
}

CFEStat* CDSControllerVico::PairedStatisticsFilterGet(unsigned long ch) {
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  if (flow == nullptr || ch > 1) return nullptr;
  sImageFlowChannelDescrVuno const* d = flow->ChannelDescrVunoGet(ch);
  return d != nullptr && d->secondaryStatEnable ? StatisticsFilterGet(ch == 0 ? 1 : 0) : nullptr;
}

bool CDSControllerVico::GroupAddressed(u32 word, unsigned long ch) const {
  if (ch != 0 && ch != 1 && ch != 4) return false;
  return (word & 0x80000000u) != 0 || (multiCameraSession && multiBitFlag);
}

u32 CDSControllerVico::GroupMask(unsigned long ch) const {
  u8 const g = ch < kSyncChannels ? syncGroupOfEachChannel[ch] : kNoSyncGroup;
  u32 const mask = g < kSyncGroups ? syncGroupMasks[g] : 0;
  if (mask != 0) return mask & 0x13u;
  return CIspPlatformIDGet() == 0xAF ? 0x11u : 0x3u;
}

u32 CDSControllerVico::StatWindowCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  u8* b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  unsigned long const ch = (unsigned long)r->channel;
  if (length < NeededLength(id)) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, word, id, length, NeededLength(id));
    *extraStatus = 2;
    return 0xFFFFFFFFu;
  }
  i32 const n = UnalignedLoad<i32>(b + 12);
  bool const configured = r->currentConfiguration != 0xFFFF;
  CFEStat* fes = StatisticsFilterGet(ch);
  // Windows of a number the tables do not have: refused, nothing stored.
  auto badIndex = [&](i32 limit, char const* kind) {
    if (n >= 0 && n < limit) return false;
    LUMO_ERR("[%s] CH = 0x%x %s window #%d not in 0..%d\n", name, word, kind, n, limit - 1);
    *extraStatus = 2;
    return true;
  };
  auto noFilter = [&]() {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: the channel has no statistics filter\n", name, word, id);
    return 0xFFFFFFFFu;
  };
  u32 const sw = r->sensorCrop.width, sh = r->sensorCrop.height;

  switch (id) {
    case CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET:
    case CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET: {
      bool const ae = id == CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET;
      if (badIndex(ae ? 4 : (i32)sDSCChannelInfo::kAwbWindows, ae ? "AE" : "AWB")) return 0xFFFFFFFFu;
      sCIspRectNormalized rect = NormAt(b + 16);
      // A zero size switches the window off; any other invalid rectangle is refused.
      bool const off = rect.width == 0 || rect.height == 0;
      if (!off && Invalid(rect)) {
        *extraStatus = 2;
        LUMO_ERR("[%s] CH = 0x%x %s window #%d [%u, %u, %u, %u] refused\n", name, word,
                 ae ? "AE" : "AWB", n, rect.x, rect.y, rect.width, rect.height);
        return 1;
      }
      i32 const w = ae ? n + 4 : n;
      sBTRect* stored = ae ? (r->extraWindows != nullptr ? &r->extraWindows[w] : nullptr) : &r->awbWindows[w];
      if (stored != nullptr) *stored = ToTable(rect);
      if (!configured) {
        *extraStatus = 2;
        return 0;
      }
      if (fes == nullptr) return noFilter();
      if (off) return (u32)(ae ? fes->AEWindowEnable(w, 0, true) : fes->AWBWindowEnable(w, 0, true));
      sCIspRect mapped;
      if (ae) {
        if (GroupAddressed(word, ch)) {
          sCIspRectNormalized own;
          if (MapRefCamNormalizedRect2TargetCam(ch, &rect, &own) == 0) rect = own;
          if (rect.width < 10) rect.width = 10;
          if (rect.height < 10) rect.height = 10;
        }
        mapped = MapNormalizedRawRect2Stat(r->configurationOutputSize[0], r->configurationOutputSize[1], rect);
      } else {
        mapped = StatWindowMap(StatZoomWindow(r), rect);
      }
      sBTRect s = ToBT(mapped);
      int rc = ae ? fes->AEWindowSet(w, &s, true) : fes->AWBWindowSet(w, &s, true);
      if (rc != 0 && stored != nullptr) stored->width = stored->height = 0;
      if (rc == 0) rc = ae ? fes->AEWindowEnable(w, 1, true) : fes->AWBWindowEnable(w, 1, true);
      Print("[%s] CH = 0x%x   %s Window Set [#%d: %u, %u, %u, %u] %s\n", name, word, ae ? "AE" : "AWB", w, s.x, s.y,
            s.width, s.height, FailSuffix((u32)rc));
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET:
    case CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_GET: {
      bool const ae = id == CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET;
      if (badIndex(ae ? 4 : (i32)sDSCChannelInfo::kAwbWindows, ae ? "AE" : "AWB")) return 0xFFFFFFFFu;
      if (!configured) {
        *extraStatus = 2;
        return 0;
      }
      if (fes == nullptr) return noFilter();
      sBTRect s = {};
      int const rc = ae ? fes->AEWindowGet(n + 4, &s) : fes->AWBWindowGet(n, &s);
      NormaliseBack(s, sw, sh, b + 16);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET: {
      if (badIndex(16, "AF")) return 0xFFFFFFFFu;
      if (!configured) {
        *extraStatus = 2;
        return 0;
      }
      CFEStat* from = PairedStatisticsFilterGet(ch);
      if (from == nullptr) from = fes;
      if (from == nullptr) return noFilter();
      sBTRect s = {};
      int const rc = from->AFWindowGet(n, &s);
      NormStore(b + 16, StatWindow2User(StatZoomWindow(r), sCIspRect{s.x, s.y, s.width, s.height}));
      if (drawAFWindows) DrawAFWindows(r, 5, true);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET: {
      if (badIndex(16, "AF")) return 0xFFFFFFFFu;
      if (r->afWindows == nullptr) return 0xFFFFFFFFu;
      sCIspRectNormalized const rect = NormAt(b + 16);
      if (!GroupAddressed(word, ch)) {
        if (Invalid(rect) || !configured) {
          if (Invalid(rect))
            LUMO_ERR("[%s] CH = 0x%x AF window #%d [%u, %u, %u, %u] refused\n", name, word, n, rect.x,
                     rect.y, rect.width, rect.height);
          *extraStatus = 2;
          return 0;
        }
        // Taken by the AF weights and the next window placement.
        r->afWindows[n] = ToTable(rect);
        return 0;
      }
      u32 const mask = GroupMask(ch);
      for (unsigned long c = 0; c < kSyncChannels; c++) {
        if (!(mask & (1u << c))) continue;
        sDSCChannelInfo* t = ChannelRecord(c);
        if (t == nullptr || t->afWindows == nullptr || (c != ch && !t->afCapable)) continue;
        sCIspRectNormalized mapped = {};
        bool const ok = MapRefCamNormalizedRect2TargetCam(c, &rect, &mapped) == 0 && !Invalid(mapped) &&
                        t->currentConfiguration != 0xFFFF;
        if (ok) t->afWindows[n] = ToTable(mapped);
        if (t->autoFocus != nullptr) t->autoFocus->PropertyWrite(c, 0x727, ok ? 1 : 0, -1);
        if (!ok) *extraStatus = 2;
      }
      return 0;
    }
    case CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET:
      if (r->afWindows == nullptr || r->afWindowEnables == nullptr) return 0xFFFFFFFFu;
      {
        u32 const rc = (u32)ProcessAFWindowWeightSet(r, b);
        if (drawAFWindows) DrawAFWindows(r, 5, false);
        return rc;
      }
    case CISP_CMD_NORROW_CH_AF_WINDOW_FD_CONFIG: {
      i16 const window = UnalignedLoad<i16>(b + 12);
      u16 scale = UnalignedLoad<u16>(b + 14);
      if (scale == 0) {
        scale = 0x1000;
        UnalignedStore<u16>(b + 14, scale);
      }
      if (window != -1 && (window < 0 || window >= 16)) {
        LUMO_ERR("[%s] CH = 0x%x   AF FD window %d out of range\n", name, word, window);
        *extraStatus = 2;
        return 0xFFFFFFFFu;
      }
      if (fes == nullptr) return noFilter();
      int rc = fes->AF4FDEnableSet(window != -1, true);
      rc |= fes->AF4FDWindowSet((u16)window, scale, true);
      if (CFEStat* paired = PairedStatisticsFilterGet(ch)) {
        rc |= paired->AF4FDEnableSet(window != -1, true);
        rc |= paired->AF4FDWindowSet((u16)window, scale, true);
      }
      r->afFaceDetectionWindow = (u16)window;
      Print("[%s] CH = 0x%x   AF FD Config [win %u] [scale %d]\n", name, word, (unsigned)(u16)window, scale);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG: {
      u16 const mask = UnalignedLoad<u16>(b + 12);
      if (fes == nullptr) return noFilter();
      int rc = fes->AFFloatingWindowSet(mask, true);
      if (CFEStat* paired = PairedStatisticsFilterGet(ch)) rc |= paired->AFFloatingWindowSet(mask, true);
      Print("[%s] CH = 0x%x   AF Floating Config [mask %u]\n", name, word, mask);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_AF_FOCUS_NOW: {
      bool const group = GroupAddressed(word, ch);
      u32 const g = (word & 0x80000000u) ? 1u : multiCameraSession ? multiBitFlag : 0u;
      u32 const mask = group ? GroupMask(ch) : (1u << ch);
      for (unsigned long c = 0; c < kSyncChannels; c++) {
        if (!(mask & (1u << c))) continue;
        sDSCChannelInfo* t = ChannelRecord(c);
        if (t == nullptr || !t->afCapable) continue;
        if (t->currentConfiguration == 0xFFFF) {
          *extraStatus = 2;
          continue;
        }
        if (t->autoFocus != nullptr) t->autoFocus->PropertyWrite(c, 0x72B, g, -1);
        ProcessFocusNow(t, b);
      }
      return 0;
    }
    case CISP_CMD_NORROW_CH_TILE_REGION_SET: {
      sCIspRectNormalized const rect = NormAt(b + 12);
      u16 const across = UnalignedLoad<u16>(b + 20), down = UnalignedLoad<u16>(b + 22);
      if (Invalid(rect)) {
        *extraStatus = 2;
        LUMO_ERR("[%s] CH = 0x%x tile region [%u, %u, %u, %u] refused\n", name, word, rect.x, rect.y,
                 rect.width, rect.height);
        return 1;
      }
      sDSCChannelInfoVico* v = ChannelRecordVico(ch);
      if (v != nullptr) {
        v->statisticsGrid[0] = across;
        v->statisticsGrid[1] = down;
        v->statisticsGridRegion[0] = rect.x;
        v->statisticsGridRegion[1] = rect.y;
        v->statisticsGridRegion[2] = rect.width;
        v->statisticsGridRegion[3] = rect.height;
      }
      if (!configured) {
        *extraStatus = 2;
        return 0;
      }
      if (across == 0 || down == 0) {
        LUMO_ERR("[%s] CH = 0x%x   tile counts %u x %u refused\n", name, word, across, down);
        *extraStatus = 2;
        return 0xFFFFFFFFu;
      }
      if (fes == nullptr) return noFilter();
      sBTRect s = ToBT(StatWindowMap(StatZoomWindow(r), rect));
      int rc = fes->ComponentRegionSet(CFESTAT_COMP_TILE, &s, true);
      rc |= fes->TileIntervalSet((u16)((s.width / across) & ~3u), (u16)((s.height / down) & ~3u), true);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_ROW_COL_SUM_WINDOW_PARAM_SET: {
      sCIspRectNormalized const rect = NormAt(b + 12);
      bool const off = rect.width == 0 || rect.height == 0;
      if (!off && Invalid(rect)) {
        *extraStatus = 2;
        LUMO_ERR("[%s] CH = 0x%x row/column sum window [%u, %u, %u, %u] refused\n", name, word,
                 rect.x, rect.y, rect.width, rect.height);
        return 1;
      }
      r->fpnsWindow = ToTable(rect);
      if (!configured) {
        *extraStatus = 2;
        return 0;
      }
      if (off) return 0;
      if (fes == nullptr) return noFilter();
      sBTRect s = ToBT(StatWindowMap(StatZoomWindow(r), rect));
      sCFEStatFPNSSize sizes = {};
      sizes.sizes[4] = sizes.sizes[5] = (u16)sh;
      return (u32)fes->FPNSSizeSet(&s, &sizes, true);
    }
    case CISP_CMD_NORROW_CH_ROW_COL_SUM_ENABLE: {
      u8 const mode = b[12];
      u32 use = 0;
      if (mode == 1 || mode == 2) use = mode;
      else if (mode != 0 && r->fpnsEnable) use = 2;
      r->fpnsEnable = use != 0;
      if (fes == nullptr) return noFilter();
      int rc = 0;
      if (use != 0) {
        sCFEStatFPNSConfig c;
        memset(&c, 0, sizeof c);
        c.mode = use;
        c.flags[0] = c.flags[1] = c.flags[2] = c.flags[3] = 1;
        rc = fes->FPNSConfigSet(&c, true);
      }
      rc = fes->ComponentEnable(CFESTAT_COMP_FPNS, r->fpnsEnable, true);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_FESTAT_CONFIG_GET: {
      if (!configured) {
        *extraStatus = 2;
        return 0;
      }
      if (fes == nullptr) return noFilter();
      sCFEStatConfig c = {};
      int const rc = fes->ConfigGet(&c);
      UnalignedStore<u32>(b + 12, 31 * (u32)ch + 4);
      UnalignedStore<u32>(b + 16, (u32)c.bufferSize);
      UnalignedStore<u32>(b + 20, (u32)c.alignment);
      return (u32)rc;
    }
    case CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_SOURCE_SET:
    case CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET: {
      u32 const source = UnalignedLoad<u32>(b + 12);
      u32 const s = StatPixelOutputSrcConvert(source);
      // Sources 1-9 only: any other would select no statistics pixel output.
      if (s == 0xFFFFFFFFu) {
        LUMO_ERR("[%s] CH = 0x%x statistics pixel source %u not in 1..9\n", name, word, source);
        *extraStatus = 2;
        return 0xFFFFFFFFu;
      }
      if (id == CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET) {
        sDSCStatPixelOutputInfo info = {};
        StatPixelOutputWidthRatioGet(r, source, &info);
        UnalignedStore<u32>(b + 16, info.horizontalRatio);
        UnalignedStore<u32>(b + 20, info.verticalRatio);
        UnalignedStore<u16>(b + 24, (u16)info.bytesPerPixel);
        UnalignedStore<u32>(b + 28, 31 * (u32)ch + 4);
        UnalignedStore<u32>(b + 32, 64);
        return 0;
      }
      if (sDSCChannelInfoVico* v = ChannelRecordVico(ch)) v->statisticsPixelOutputSelector = s;
      if (fes == nullptr) return noFilter();
      return (u32)fes->StatPixelOutputConfig(0, s);
    }
    case CISP_CMD_NORROW_BUFFER_INFO_SET_GET: {
      // The plane layout of an output buffer of the host's pixel format at
      // the sensor crop, answered in the command.
      sCIspCmdNorrowBufferInfoSetGet q;
      memcpy(&q, b, sizeof q);
      OutputBufferInfoGet(r, &q);
      memcpy(b, &q, sizeof q);
      return 0;
    }
    case CISP_CMD_NORROW_CH_LOCAL_HISTOGRAM_ENABLE:
    default: r->localHistogramOn = b[12] != 0; return 0;
  }
}

int CDSControllerVico::DrawAFWindows(sDSCChannelInfo* r, u32 colour, bool fromStatistics) {
  CROIService* roi = CROIService::instance;
  CProcWindowService* pw = CProcWindowService::instance;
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
  sProcWindowSize const* out = pw->ProcWindowOutputSizeGet(ch, outSize, 0xFFFFFFFFu);
  sProcWindowSize const* raw = pw->ProcWindowOutputSizeGet(ch, eProcWindowSizeRaw, 0xFFFFFFFFu);
  static sROIDisplayNode node;  // on the controller's task only
  memset(&node, 0, sizeof node);
  u32 const count = 16;
  memcpy(node.bytes + 16, &count, 4);
  auto three = [](float v) { return (float)(i32)(v * 1000.0f + 0.5f) / 1000.0f; };
  for (u32 i = 0; i < 16; i++) {
    sBTRect w = {};
    if (fromStatistics) {
      if (fes != nullptr) fes->AFWindowGet((i32)i, &w);
    } else if (raw != nullptr) {
      sBTRect const& n = r->afWindows[i];
      w = {(u32)((float)raw->width * (float)n.x / 1000.0f), (u32)((float)raw->height * (float)n.y / 1000.0f),
           (u32)((float)raw->width * (float)n.width / 1000.0f), (u32)((float)raw->height * (float)n.height / 1000.0f)};
    }
    float f[4] = {};
    if (w.width != 0 && w.height != 0 && out != nullptr && out->width != 0 && out->height != 0) {
      sBTRect m = {};
      pw->MapAbsoluteRect(ch, eProcWindowDomainSensorCrop, to, &w, &m, 0xFFFFFFFFu, false);
      f[0] = three((float)m.x / (float)out->width);
      f[1] = three((float)m.y / (float)out->height);
      f[2] = three((float)m.width / (float)out->width);
      f[3] = three((float)m.height / (float)out->height);
    }
    u32 const tag = !r->afWindowEnables[i] ? 3u : i == 0 ? 4u : i == 15 ? 1u : colour;
    u8* e = node.bytes + 24 + 20 * i;
    memcpy(e, f, sizeof f);
    memcpy(e + 16, &tag, 4);
  }
  roi->DisplaySetNode(ch, 0, &node);
  return 0;
}
