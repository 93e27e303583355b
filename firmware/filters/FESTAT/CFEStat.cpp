#include "filters/FESTAT/CFEStat.h"

#include <string.h>

#include "filters/FESTAT/CFEStatPayload.h"

using namespace festat;

CFEStat::CFEStat(char const* name, CObject* parent, int priority, u32 depth, unsigned long ch, unsigned long in,
                 unsigned long out, unsigned long pools)
    : CFilter(name, parent, priority, in, out, pools),
      cmdPool(new CPool((int)depth, sizeof(sEntry), 8)),
      inputPool(new CPool(kInputDepth, sizeof(sEntry), 8)),
      nextFrameQueue(new CMsgQueue(cmdPool, this, depth)),
      inputQueue(new CMsgQueue(inputPool, this, kInputDepth)),
      heldQueue(new CMsgQueue(cmdPool, this, depth)),
      cmdDepth(depth),
      channel(ch) {
  // Short of memory without its entry pools and queues: no task, and its
  // maker deletes it.
  if (cmdPool == nullptr || !cmdPool->Ready() || inputPool == nullptr || !inputPool->Ready() ||
      nextFrameQueue == nullptr || !nextFrameQueue->Ready() || inputQueue == nullptr || !inputQueue->Ready() ||
      heldQueue == nullptr || !heldQueue->Ready())
    shortOfMemory = true;
}

CFEStat::~CFEStat() {
  delete heldQueue;
  delete inputQueue;
  delete nextFrameQueue;
  delete inputPool;
  delete cmdPool;
}

int CFEStat::Info() const {
  int n = CFilter::Info();
  n += infoOutputter("  channel = %d\n", (int)channel);
  return n;
}

int CFEStat::Send(u32 id, void* payload, unsigned size, bool copyBack) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  if (size > sizeof c.args) return -1;
  memcpy(c.args, payload, size);
  u64 const seq = sequence++;
  c.header = (u32)((seq << 8) & 0xFFFF00) | 0x04000000u | ((4 + size) & 0xFF);
  c.id = (i32)id;
  if (Cmd(&c, -1) != 0) return -1;
  if (c.args[0] == kRefused) return -1;
  if (copyBack) memcpy(payload, c.args, size);
  return 0;
}

int CFEStat::Reset(bool keepHardware) {
  sU8 p{1, keepHardware ? (u8)1 : (u8)0};
  return Send(CFESTAT_CMD_RESET, &p, sizeof p);
}
int CFEStat::ModeSet(u32 mode, bool apply) {
  sU32x2 p{apply, mode, 0};
  return Send(CFESTAT_CMD_MODE_SET, &p, 8);
}
int CFEStat::ModeGet(u32* mode) {
  sU32x2 p{1, 0, 0};
  int rc = Send(CFESTAT_CMD_MODE_GET, &p, 8, true);
  if (rc == 0 && mode != nullptr) *mode = p.a;
  return rc;
}
int CFEStat::AEPixelThresholdSet(u32 a, u32 b) {
  sU32x2 p{1, a, b};
  return Send(CFESTAT_CMD_AE_PIXEL_THRESHOLD_SET, &p, sizeof p);
}
int CFEStat::AFPixelThresholdSet(u32 a, u32 b) {
  sU32x2 p{1, a, b};
  return Send(CFESTAT_CMD_AF_PIXEL_THRESHOLD_SET, &p, sizeof p);
}
int CFEStat::AEWindowSet(i32 index, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sIdxRect p{apply, index, *r};
  return Send(CFESTAT_CMD_AE_WINDOW_SET, &p, sizeof p);
}
int CFEStat::AEWindowGet(i32 index, sBTRect* r) {
  sIdxRect p{1, index, {}};
  int rc = Send(CFESTAT_CMD_AE_WINDOW_GET, &p, sizeof p, true);
  if (rc == 0 && r != nullptr) *r = p.r;
  return rc;
}
int CFEStat::AFWindowSet(i32 index, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sIdxRect p{apply, index, *r};
  return Send(CFESTAT_CMD_AF_WINDOW_SET, &p, sizeof p);
}
int CFEStat::AFWindowGet(i32 index, sBTRect* r) {
  sIdxRect p{1, index, {}};
  int rc = Send(CFESTAT_CMD_AF_WINDOW_GET, &p, sizeof p, true);
  if (rc == 0 && r != nullptr) *r = p.r;
  return rc;
}
int CFEStat::AWBWindowSet(i32 index, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sIdxRect p{apply, index, *r};
  return Send(CFESTAT_CMD_AWB_WINDOW_SET, &p, sizeof p);
}
int CFEStat::TileIntervalSet(u16 horizontal, u16 vertical, bool apply) {
  sU16x2 p{apply, horizontal, vertical};
  return Send(CFESTAT_CMD_TILE_INTERVAL_SET, &p, sizeof p);
}
int CFEStat::AF4FDWindowSet(u16 index, u16 scale, bool apply) {
  sU16x2 p{apply, index, scale};
  return Send(CFESTAT_CMD_AF4FD_WINDOW_SET, &p, sizeof p);
}
int CFEStat::AF4FDEnableSet(u8 on, bool apply) {
  sU8 p{apply, on};
  return Send(CFESTAT_CMD_AF4FD_ENABLE_SET, &p, sizeof p);
}
int CFEStat::AFFloatingWindowSet(u16 mask, bool apply) {
  sU16 p{apply, mask};
  return Send(CFESTAT_CMD_AF_FLOATING_WINDOW_SET, &p, sizeof p);
}
int CFEStat::CropScaleWindowSet(u16 first, u16 second, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sCropScale p{apply, first, second, *r};
  return Send(CFESTAT_CMD_CROP_SCALE_WINDOW_SET, &p, sizeof p);
}
int CFEStat::LSCConfig(sCLSCConfig const* config, bool apply) {
  if (config == nullptr) return -1;
  sRec<sCLSCConfig> p{apply, *config};
  return Send(CFESTAT_CMD_LSC_CONFIG, &p, sizeof p);
}
int CFEStat::ThumbnailDownsampleSet(u16 x, u16 y, bool apply) {
  sU16x2 p{apply, x, y};
  return Send(CFESTAT_CMD_THUMBNAIL_DOWNSAMPLE_SET, &p, sizeof p);
}
int CFEStat::AEWindowEnable(i32 index, u32 enable, bool apply) {
  sIdxEnable p{apply, index, enable};
  return Send(CFESTAT_CMD_AE_WINDOW_ENABLE, &p, sizeof p);
}
int CFEStat::AFWindowEnable(i32 index, u32 enable, bool apply) {
  sIdxEnable p{apply, index, enable};
  return Send(CFESTAT_CMD_AF_WINDOW_ENABLE, &p, sizeof p);
}
int CFEStat::AWBWindowEnable(i32 index, u32 enable, bool apply) {
  sIdxEnable p{apply, index, enable};
  return Send(CFESTAT_CMD_AWB_WINDOW_ENABLE, &p, sizeof p);
}
int CFEStat::ComponentEnable(u32 component, u32 enable, bool apply) {
  sU32x2 p{apply, component, enable};
  return Send(CFESTAT_CMD_COMPONENT_ENABLE, &p, sizeof p);
}
int CFEStat::AWBAEPixelFilterSel(u32 index, sCFEStatPixelFilterSelect const* sel, bool apply) {
  if (sel == nullptr) return -1;
  struct {
    u8 apply;
    u32 index;
    sCFEStatPixelFilterSelect s;
  } p{apply, index, *sel};
  return Send(CFESTAT_CMD_AWBAE_PIXEL_FILTER_SEL, &p, sizeof p);
}
int CFEStat::TilePixelFilterSel(sCFEStatPixelFilterSelect const* sel, bool apply) {
  if (sel == nullptr) return -1;
  sRec<sCFEStatPixelFilterSelect> p{apply, *sel};
  return Send(CFESTAT_CMD_TILE_PIXEL_FILTER_SEL, &p, sizeof p);
}
int CFEStat::ConfigGet(sCFEStatConfig* config) {
  sRec<sCFEStatConfig> p{1, {}};
  int rc = Send(CFESTAT_CMD_CONFIG_GET, &p, sizeof p, true);
  if (rc == 0 && config != nullptr) *config = p.r;
  return rc;
}
int CFEStat::PixelFilterConfig(sCFEStatPixelFilterConfig const* cfg) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatPixelFilterConfig> p{1, *cfg};
  return Send(CFESTAT_CMD_PIXEL_FILTER_CONFIG, &p, sizeof p);
}
int CFEStat::BLCConfig(u32 ch, u32 gain, u32 a, u32 b, u32 low, u32 high, u32 white, u32 depth) {
  sBlc p{1, {ch, gain, a, b, low, high, white, depth}};
  return Send(CFESTAT_CMD_BLC_CONFIG, &p, sizeof p);
}
int CFEStat::IBLCConfig(u32 ch, u32 gain, u32 a, u32 b, u32 low, u32 high) {
  sBlc p{1, {ch, gain, a, b, low, high, 0, 0}};
  return Send(CFESTAT_CMD_IBLC_CONFIG, &p, 28);
}
int CFEStat::AFIBLCConfig(u32 ch, u32 gain, u32 a, u32 b, u32 low, u32 high) {
  sBlc p{1, {ch, gain, a, b, low, high, 0, 0}};
  return Send(CFESTAT_CMD_AFIBLC_CONFIG, &p, 28);
}
int CFEStat::CSCGammaSet(u16 const* table, u16 count) {
  sGamma p{1, table, count};
  return Send(CFESTAT_CMD_CSC_GAMMA_SET, &p, sizeof p);
}
int CFEStat::Hist0ConfigSet(sCFEStatHist0Config const* cfg) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatHist0Config> p{1, *cfg};
  return Send(CFESTAT_CMD_HIST0_CONFIG_SET, &p, sizeof p);
}
int CFEStat::Hist0ConfigGet(sCFEStatHist0Config* cfg) {
  if (cfg == nullptr) return -1;
  sPtr<sCFEStatHist0Config> p{1, cfg};
  return Send(CFESTAT_CMD_HIST0_CONFIG_GET, &p, sizeof p);
}
int CFEStat::Hist1ConfigSet(sCFEStatHist1Config const* cfg) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatHist1Config> p{1, *cfg};
  return Send(CFESTAT_CMD_HIST1_CONFIG_SET, &p, sizeof p);
}
int CFEStat::Hist1ConfigGet(sCFEStatHist1Config* cfg) {
  if (cfg == nullptr) return -1;
  sPtr<sCFEStatHist1Config> p{1, cfg};
  return Send(CFESTAT_CMD_HIST1_CONFIG_GET, &p, sizeof p);
}
int CFEStat::StatPixelOutputConfig(u32 destination, u32 source) {
  sU32x2 p{1, source, destination};
  return Send(CFESTAT_CMD_STAT_PIXEL_OUTPUT_CONFIG, &p, sizeof p);
}
int CFEStat::InputSizeConfig(u32 w, u32 h) {
  sU32x2 p{1, w, h};
  return Send(CFESTAT_CMD_INPUT_SIZE_CONFIG, &p, sizeof p);
}
int CFEStat::AF2DFilterCoefSet(u32 space, u16 index, i16 const c[9]) {
  if (c == nullptr) return -1;
  sCoef p{1, space, index, {}};
  memcpy(p.c, c, sizeof p.c);
  return Send(CFESTAT_CMD_AF2D_FILTER_COEF_SET, &p, sizeof p);
}
int CFEStat::AF2DFilterCoefGet(u32 space, u16 index, i16 c[9]) {
  sCoef p{1, space, index, {}};
  int rc = Send(CFESTAT_CMD_AF2D_FILTER_COEF_GET, &p, sizeof p, true);
  if (rc == 0 && c != nullptr) memcpy(c, p.c, sizeof p.c);
  return rc;
}
int CFEStat::StatInDMAGo(bool apply) {
  u8 p = apply;
  return Send(CFESTAT_CMD_STAT_IN_DMA_GO, &p, 1);
}
int CFEStat::RegisterBankOpModeSet(u32 mode) {
  sU32x2 p{1, mode, 0};
  return Send(CFESTAT_CMD_REGISTER_BANK_OP_MODE_SET, &p, 8);
}
int CFEStat::LocalHistMetaDataEnable(u8 on) {
  sU8 p{1, on};
  return Send(CFESTAT_CMD_LOCAL_HIST_METADATA_ENABLE, &p, sizeof p);
}
int CFEStat::OutputStatsConfig(sCFEStatsOutConfig const* cfg) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatsOutConfig> p{1, *cfg};
  return Send(CFESTAT_CMD_OUTPUT_STATS_CONFIG, &p, sizeof p);
}
int CFEStat::DecimationConfig(u8 x, u8 y) {
  sU8x2 p{1, x, y};
  return Send(CFESTAT_CMD_DECIMATION_CONFIG, &p, sizeof p);
}
int CFEStat::DecimationClipPreserveSet(u8 on) {
  sU8 p{1, on};
  return Send(CFESTAT_CMD_DECIMATION_CLIP_PRESERVE_SET, &p, sizeof p);
}
int CFEStat::AFBayerYSumModeSet(u16 mask, u8 mode, u8 second) {
  sMask p{1, mask, mode, second};
  return Send(CFESTAT_CMD_AF_BAYERY_SUM_MODE_SET, &p, sizeof p);
}
int CFEStat::AFSumEnableSet(u8 on) {
  sU8 p{1, on};
  return Send(CFESTAT_CMD_AF_SUM_ENABLE_SET, &p, sizeof p);
}
int CFEStat::AFSum2EnableSet(u8 on) {
  sU8 p{1, on};
  return Send(CFESTAT_CMD_AF_SUM2_ENABLE_SET, &p, sizeof p);
}
int CFEStat::AFCountValidPixEnableSet(u8 on) {
  sU8 p{1, on};
  return Send(CFESTAT_CMD_AF_COUNT_VALID_PIX_ENABLE_SET, &p, sizeof p);
}
int CFEStat::AFCamYSumModeSet(u16 mask, u8 mode, u8 second) {
  sMask p{1, mask, mode, second};
  return Send(CFESTAT_CMD_AF_CAMY_SUM_MODE_SET, &p, sizeof p);
}
int CFEStat::RawAvgModeEnable(u8 on) {
  sU8 p{1, on};
  return Send(CFESTAT_CMD_RAW_AVG_MODE_ENABLE, &p, sizeof p);
}
int CFEStat::AF4FDSourceSet(u8 use, u64 source, bool apply) {
  sSource p{apply, use, source};
  return Send(CFESTAT_CMD_AF4FD_SOURCE_SET, &p, sizeof p);
}
int CFEStat::AF4FDSourceGet(u64* source) {
  sSource p{1, 0, 0};
  int rc = Send(CFESTAT_CMD_AF4FD_SOURCE_GET, &p, sizeof p, true);
  if (rc == 0 && source != nullptr) *source = p.source;
  return rc;
}

int CFEStat::AFWindowsSet(sCFEStatAFWindowsSet const* windows, bool apply) {
  if (windows == nullptr) return -1;
  sPtr<sCFEStatAFWindowsSet const> p{apply, windows};
  return Send(CFESTAT_CMD_AF_WINDOWS_SET, &p, sizeof p);
}
int CFEStat::AWBWindowGet(i32 index, sBTRect* r) {
  sIdxRect p{1, index, {}};
  int rc = Send(CFESTAT_CMD_AWB_WINDOW_GET, &p, sizeof p, true);
  if (rc == 0 && r != nullptr) *r = p.r;
  return rc;
}
int CFEStat::DPRConfig(u32 channel, u32 threshold, u32 limit, bool apply) {
  sU32x3 p{apply, channel, threshold, limit};
  return Send(CFESTAT_CMD_DPR_CONFIG, &p, sizeof p);
}
int CFEStat::ComponentRegionSet(u32 component, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sComponentRect p{apply, component, *r};
  return Send(CFESTAT_CMD_COMPONENT_REGION_SET, &p, sizeof p);
}
int CFEStat::ComponentRegionGet(u32 component, sBTRect* r) {
  sComponentRect p{1, component, {}};
  int rc = Send(CFESTAT_CMD_COMPONENT_REGION_GET, &p, sizeof p, true);
  if (rc == 0 && r != nullptr) *r = p.r;
  return rc;
}
namespace {
template <typename R>
int SetRec(CFEStat* f, u32 id, R const* r) {
  if (r == nullptr) return -1;
  sRec<R> p{1, *r};
  return f->Send(id, &p, sizeof p);
}
template <typename R>
int GetRec(CFEStat* f, u32 id, R* r) {
  if (r == nullptr) return -1;
  sRec<R> p{1, {}};
  int rc = f->Send(id, &p, sizeof p, true);
  if (rc == 0) *r = p.r;
  return rc;
}
}  // namespace
int CFEStat::CSCConfigSet(sFEStatCSCConfig const* cfg) { return SetRec(this, CFESTAT_CMD_CSC_CONFIG_SET, cfg); }
int CFEStat::CSCConfigGet(sFEStatCSCConfig* cfg) { return GetRec(this, CFESTAT_CMD_CSC_CONFIG_GET, cfg); }
int CFEStat::CSC2ConfigSet(sFEStatCSC2Config const* cfg) { return SetRec(this, CFESTAT_CMD_CSC2_CONFIG_SET, cfg); }
int CFEStat::CSC2ConfigGet(sFEStatCSC2Config* cfg) { return GetRec(this, CFESTAT_CMD_CSC2_CONFIG_GET, cfg); }
int CFEStat::ColorHistConfigSet(sFEStatColorHistConfig const* cfg) {
  return SetRec(this, CFESTAT_CMD_COLOR_HIST_CONFIG_SET, cfg);
}
int CFEStat::ColorHistConfigGet(sFEStatColorHistConfig* cfg) {
  return GetRec(this, CFESTAT_CMD_COLOR_HIST_CONFIG_GET, cfg);
}
int CFEStat::ColorHistCapture(void* area) {
  if (area == nullptr) return -1;
  sPtr<void> p{1, area};
  return Send(CFESTAT_CMD_COLOR_HIST_CAPTURE, &p, sizeof p);
}
int CFEStat::AFHorzFiltCoefSet(i16 const c[16]) {
  if (c == nullptr) return -1;
  sHorzCoef p{1, {}};
  memcpy(p.c, c, sizeof p.c);
  return Send(CFESTAT_CMD_AF_HORZ_FILT_COEF_SET, &p, sizeof p);
}
int CFEStat::AFHorzFiltEnableSet(u8 const on[4]) {
  if (on == nullptr) return -1;
  sU8x4 p{1, {on[0], on[1], on[2], on[3]}};
  return Send(CFESTAT_CMD_AF_HORZ_FILT_ENABLE_SET, &p, sizeof p);
}
int CFEStat::AFHorzFiltSumModeSet(u16 mode, u8 const on[4]) {
  if (on == nullptr) return -1;
  sSumMode p{1, mode, {on[0], on[1], on[2], on[3]}};
  return Send(CFESTAT_CMD_AF_HORZ_FILT_SUM_MODE_SET, &p, sizeof p);
}
int CFEStat::AFHorzFiltThdSet(u16 const t[4]) {
  if (t == nullptr) return -1;
  sU16x4 p{1, {t[0], t[1], t[2], t[3]}};
  return Send(CFESTAT_CMD_AF_HORZ_FILT_THD_SET, &p, sizeof p);
}
int CFEStat::ThumbnailConfigSet(sCFEStatThumbnailConfig const* cfg, bool apply) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatThumbnailConfig> p{apply, *cfg};
  return Send(CFESTAT_CMD_THUMBNAIL_CONFIG_SET, &p, sizeof p);
}
int CFEStat::LocalhistConfigSet(sCFEStatLocalhistConfig const* cfg, bool apply) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatLocalhistConfig> p{apply, *cfg};
  return Send(CFESTAT_CMD_LOCALHIST_CONFIG_SET, &p, sizeof p);
}
int CFEStat::AFWindow4BracketCaptureSet(i32 index, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sIdxRect p{apply, index, *r};
  return Send(CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_SET, &p, sizeof p);
}
int CFEStat::AFWindow4BracketCaptureConfigured(bool apply) {
  sU8 p{apply, 0};
  return Send(CFESTAT_CMD_AF_WINDOW4_BRACKET_CAPTURE_CONFIGURED, &p, sizeof p);
}
int CFEStat::FPNSConfigSet(sCFEStatFPNSConfig const* cfg, bool apply) {
  if (cfg == nullptr) return -1;
  sRec<sCFEStatFPNSConfig> p{apply, *cfg};
  return Send(CFESTAT_CMD_FPNS_CONFIG_SET, &p, sizeof p);
}
int CFEStat::FPNSSizeSet(sBTRect const* r, sCFEStatFPNSSize const* sizes, bool apply) {
  if (r == nullptr || sizes == nullptr) return -1;
  sFPNSSize p{apply, *r, *sizes};
  return Send(CFESTAT_CMD_FPNS_SIZE_SET, &p, sizeof p);
}
int CFEStat::SlinMemSet(u32* table, u16 first, u16 second) {
  if (table == nullptr) return -1;
  sSlin p{1, table, first, second};
  return Send(CFESTAT_CMD_SLIN_MEM_SET, &p, sizeof p);
}
int CFEStat::AFCamYOutputFunctionSet(u8 const f[4]) {
  if (f == nullptr) return -1;
  sU8x4 p{1, {f[0], f[1], f[2], f[3]}};
  return Send(CFESTAT_CMD_AF_CAMY_OUTPUT_FUNCTION_SET, &p, sizeof p);
}
int CFEStat::AFBayerYOutputFunctionSet(u8 const f[6]) {
  if (f == nullptr) return -1;
  sU8x6 p{1, {f[0], f[1], f[2], f[3], f[4], f[5]}};
  return Send(CFESTAT_CMD_AF_BAYERY_OUTPUT_FUNCTION_SET, &p, sizeof p);
}
int CFEStat::PDPInfoSet(PDAF::Sensor const* sensor) { return SetRec(this, CFESTAT_CMD_PDP_INFO_SET, sensor); }
int CFEStat::StatZoomUpdate(u16 const ab[2], u16 const cd[2], u16 const rects[5][4], u16 const ef[2], bool apply) {
  if (ab == nullptr || cd == nullptr || rects == nullptr || ef == nullptr) return -1;
  sZoom p{};
  p.apply = apply;
  p.a = ab[0];
  p.b = ab[1];
  p.c = cd[0];
  p.d = cd[1];
  memcpy(p.r, rects, sizeof p.r);
  p.e = ef[0];
  p.f = ef[1];
  return Send(CFESTAT_CMD_STAT_ZOOM_UPDATE, &p, sizeof p);
}
int CFEStat::PreScaleSet(u32 x, u32 y, u16 limitX, u16 limitY) {
  sPreScale p{1, x, y, limitX, limitY};
  return Send(CFESTAT_CMD_PRE_SCALE_SET, &p, sizeof p);
}
int CFEStat::TileSetup(u16 horizontal, u16 vertical, sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sTileSetup p{apply, horizontal, vertical, *r};
  return Send(CFESTAT_CMD_TILE_SETUP, &p, sizeof p);
}
int CFEStat::AFTileSetup(sBTRect const* r, bool apply) {
  if (r == nullptr) return -1;
  sRec<sBTRect> p{apply, *r};
  return Send(CFESTAT_CMD_AF_TILE_SETUP, &p, sizeof p);
}
