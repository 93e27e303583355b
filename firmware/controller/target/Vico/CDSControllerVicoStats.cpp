// The statistics filter of a channel: its set-up for a configuration, all
// its measurement windows placed in the zoom window, the local histogram
// and the host's AF windows.
#include <string.h>

#include <initializer_list>

#include "common/Unaligned.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/Vico/CDSControllerVicoZoomMath.h"
#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/AlgoControl/CAlgoControlFEStat.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "filters/IC/CICBase.h"
#include "filters/PDAF/CPDAF.h"
#include "lumo/CLogger.h"

using namespace zoommath;

namespace {

sBTRect ToBT(sCIspRect const& r) { return {r.x, r.y, r.width, r.height}; }

// The pixel-filter configuration every channel starts with.
u8 const kPixelFilterDefaults[44] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,  //
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF,  //
    0x01, 0x00, 0x00, 0x00,
};
static_assert(sizeof(sCFEStatPixelFilterConfig) == sizeof kPixelFilterDefaults);

bool AtLeastVGA(u32 w, u32 h) { return w >= 640 && h >= 432; }

// A normalised window kept as a rectangle of thousandths.
sCIspRectNormalized Norm(sBTRect const& r) {
  auto c = [](u32 v) { return (u16)(v > 0xFFFF ? 0xFFFF : v); };
  return {c(r.x), c(r.y), c(r.width), c(r.height)};
}

}  // namespace

// The channel's statistics object: the image flow's adapter, which reaches
// whichever of the statistics filter and processing control computes the
// channel's statistics; the filter itself where there is no adapter.
CFEStat* CDSControllerVico::StatisticsFilterGet(unsigned long ch) {
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  if (flow == nullptr) return nullptr;
  CFEStat* adapter = flow->AlgoCtrlFEStatGet(ch);
  return adapter != nullptr ? adapter : flow->FEStatGet(ch);
}

// The sensor format's raw bit count and its black and white levels, for
// the statistics' black level: the record's when set; else the bit count and
// white level of image capture's configuration, and the black level the host
// set (property 0xC03) or, when it set none, a sixteenth of full scale (the
// pedestal of this system's sensors, 64 at 10 bits).
void CDSControllerVico::SensorLevelsGet(sDSCChannelInfo const* r, u32 configuration, u32* bits, u32* black,
                                        u32* white) {
  *bits = r->rawPixelBits;
  *black = r->sensorBlackLevel;
  *white = r->sensorWhiteLevel;
  if (*bits != 0 && *white != 0) return;
  CICBase* ic = r->imageCapture;
  static sCICConfigurationGet cfg;  // on the controller's task only
  memset(&cfg, 0, sizeof cfg);
  if (ic == nullptr || ic->ConfigurationGet((unsigned long)r->channel, configuration, 0, &cfg) != 0) return;
  u32 const n = cfg.pixelFormat >= 1 && cfg.pixelFormat <= 3 ? 8 + 2 * cfg.pixelFormat : 0;
  if (n == 0) return;
  *bits = n;
  *white = cfg.maxPixelValue != 0 && cfg.maxPixelValue < (1u << n) ? cfg.maxPixelValue : (1u << n) - 1;
  if (*black == 0) *black = sensorBlackLevel != 0 ? sensorBlackLevel : (1u << n) / 16;
}

int CDSControllerVico::FEStatPipeInit(unsigned long ch, u32 configuration, CFEStat* fes) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || fes == nullptr) return -1;
  u32 w = r->sensorCrop.width, h = r->sensorCrop.height;
  int result = 0;
  // The pixel filters of the AE/AWB windows (0-7) and of the tiles (8).
  if (CAENorrow::sPixelFilterSelect const* sel = CAENorrow::GetPixelFilterSeletionConfig(ch, 0)) {
    for (u32 i = 0; i < 8; i++) {
      sCFEStatPixelFilterSelect p;
      memcpy(p.s, sel[i].selectors, sizeof p.s);
      result |= fes->AWBAEPixelFilterSel(i, &p, true);
    }
    sCFEStatPixelFilterSelect p;
    memcpy(p.s, sel[8].selectors, sizeof p.s);
    result |= fes->TilePixelFilterSel(&p, true);
  }
  sBTRect region = {0, 0, AlignDown(w, 4), AlignDown(h, 4)};
  result |= fes->ComponentRegionSet(CFESTAT_COMP_SDEC, &region, true);
  result |= fes->DecimationConfig(r->statisticsDecimationFlags[0], r->statisticsDecimationFlags[1]);
  region = {0, 0, w & ~1u, h & ~1u};
  for (u32 c : {(u32)CFESTAT_COMP_BLC, (u32)CFESTAT_COMP_IBLC}) {
    result |= fes->ComponentRegionSet(c, &region, true);
    result |= fes->ComponentEnable(c, 1, true);
  }
  result |= fes->AFCountValidPixEnableSet(0);
  // Black level per colour plane, when the raw format is known.
  u32 n = 0, black = 0, white = 0;
  SensorLevelsGet(r, configuration, &n, &black, &white);
  if (n != 0 && n <= 16) {
    u32 s = 16 - n;
    sAFIBLC af = AFIBLCFor(black, white, n);
    for (u32 plane = 0; plane < 4; plane++) {
      result |= fes->BLCConfig(plane, 0x1000, black, 0, 0x1FBEF, 0xFF7F, white, n);
      result |= fes->IBLCConfig(plane, 0x1000, 0, 0, 0, 0xFFFF);
      result |= fes->AFIBLCConfig(plane, af.gain, 0, af.low, 0, 0xFFFF);
    }
    sCFEStatHist1Config hist = {};
    for (u32& g : hist.scale) g = 0x10000u >> s;
    result |= fes->Hist1ConfigSet(&hist);
  }
  sCFEStatPixelFilterConfig pf;
  memcpy(&pf, kPixelFilterDefaults, sizeof pf);
  result |= fes->PixelFilterConfig(&pf);
  sCFEStatsOutConfig out;
  OutputStatsRecord(r->maxFrameRate, out.sw);
  result |= fes->OutputStatsConfig(&out);
  return result;
}

int CDSControllerVico::StatWindowsSet(unsigned long ch, u32, CFEStat* fes) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || fes == nullptr) return -1;
  u32 sw = r->sensorCrop.width, sh = r->sensorCrop.height;
  sRectSize ref = StatReferenceSize(r);
  sCIspRect zoom = StatZoomWindow(r);
  sBTRect zw = ToBT(zoom);
  fes->InputSizeConfig(sw, sh);
  fes->CropScaleWindowSet((u16)ref.width, (u16)ref.height, &zw, true);
  sBTRect whole = {0, 0, sw, sh};
  fes->ComponentRegionSet(CFESTAT_COMP_LSC, &whole, true);
  fes->ComponentEnable(CFESTAT_COMP_LSC, r->fullImageLensShading, true);

  // Thumbnails: off on frames smaller than 640 x 432.
  if (!AtLeastVGA(sw, sh)) {
    for (u16 i = 0; i < 6; i++) {
      sCFEStatThumbnailConfig t = {i, 0, 1, 2};
      fes->ThumbnailConfigSet(&t, true);
    }
  } else {
    static sCFEStatThumbnailConfig const on[4] = {{0, 1, 1, 4}, {1, 1, 1, 5}, {2, 1, 1, 6}, {3, 1, 1, 0}};
    for (sCFEStatThumbnailConfig const& t : on) fes->ThumbnailConfigSet(&t, true);
    sLTMBlockGeometry g = CLTMCoreLTM5::GetLTMBlockSize(sw, sh, (eLTMMode)r->ltmMode);
    sBTRect t = {0, 0, g.activeWidth, g.activeHeight};
    fes->ComponentRegionSet(CFESTAT_COMP_THUMBNAIL, &t, true);
    fes->ThumbnailDownsampleSet((u16)g.blockWidth, (u16)g.blockHeight, true);
  }
  // The colour block's thumbnails (the LTM statistics) by the processing
  // size after the SBS shift: five on from 640 x 432, else all off and the
  // processor's global histogram with them.
  u32 fw = (u32)r->processingSize[0] >> (r->sbsFlag ? 1 : 0), fh = r->processingSize[1];
  if (noiseColourProcessor != nullptr) {
    struct Thumb {
      u32 enable, generator, input;
    };
    static Thumb const kColourThumbs[6] = {{1, 1, 2}, {1, 1, 4}, {1, 1, 5}, {1, 1, 6}, {1, 1, 0}, {0, 1, 6}};
    bool const vga = AtLeastVGA(fw, fh);
    for (u32 i = 0; i < 6; i++) {
      Thumb const t = vga ? kColourThumbs[i] : Thumb{0, 1, 2};
      noiseColourProcessor->ThumbnailConfigSet(ch, i, t.enable, t.generator, t.input, true);
    }
    if (!vga) noiseColourProcessor->ComponentEnable(ch, 22, false, true);
  }
  CICBase* ic = static_cast<CICBase*>(r->imageCapture);
  if (ic != nullptr) ic->PropertyWrite(ch, 0x507, 1);
  fes->ComponentEnable(CFESTAT_COMP_DPR, 0, true);

  // AF tiles and the face-AF area.
  sAFTileParams p = AFTileParamsOf(r);
  sAFTileLayout tiles = AFTileLayout(zoom, p, nullptr);
  sBTRect area = ToBT(tiles.area);
  fes->TileSetup(tiles.countX, tiles.countY, &area, true);
  fes->ComponentEnable(CFESTAT_COMP_TILE, 1, true);
  fes->AFTileSetup(&zw, true);
  fes->ComponentEnable(CFESTAT_COMP_FACEAF, 1, true);

  sBTRect none = {0, 0, 0, 0};
  u8 hist = r->colourHistogramWindowEnable;
  fes->ComponentRegionSet(CFESTAT_COMP_ROWSUM, hist ? &zw : &none, true);
  fes->ComponentEnable(CFESTAT_COMP_ROWSUM, hist, true);
  fes->ComponentRegionSet(CFESTAT_COMP_COLORHIST, &zw, true);
  fes->ComponentEnable(CFESTAT_COMP_COLORHIST, 1, true);
  for (i32 i : {0, 2, 3}) {
    fes->AEWindowSet(i, &zw, true);
    fes->AEWindowEnable(i, 1, true);
  }
  fes->ComponentRegionSet(CFESTAT_COMP_HIST0, &zw, true);
  fes->ComponentEnable(CFESTAT_COMP_HIST0, 1, true);
  fes->ComponentRegionSet(CFESTAT_COMP_HIST1, &zw, true);
  fes->ComponentEnable(CFESTAT_COMP_HIST1, r->colourStatisticsComponent6Enable, true);
  fes->ComponentEnable(CFESTAT_COMP_SLIN, 0, true);

  // Host AF windows and AE windows 4-7, normalised to the configuration's
  // output size.
  u32 ow = r->configurationOutputSize[0], oh = r->configurationOutputSize[1];
  for (i32 i = 0; i < 16; i++) {
    sCIspRectNormalized n = r->afWindows != nullptr ? Norm(r->afWindows[i]) : sCIspRectNormalized{};
    bool on = n.width != 0 && n.height != 0 && r->afWindowEnables != nullptr && r->afWindowEnables[i];
    sBTRect w = on ? ToBT(MapNormalizedRawRect2Stat(ow, oh, n)) : none;
    fes->AFWindowSet(i, &w, true);
    fes->AFWindowEnable(i, on, true);
  }
  for (i32 i = 4; i < 8; i++) {
    sCIspRectNormalized n = r->extraWindows != nullptr ? Norm(r->extraWindows[i]) : sCIspRectNormalized{};
    bool on = n.width != 0 && n.height != 0;
    sBTRect w = on ? ToBT(MapNormalizedRawRect2Stat(ow, oh, n)) : none;
    fes->AEWindowSet(i, &w, true);
    fes->AEWindowEnable(i, on, true);
  }
  if (r->fpnsEnable && r->fpnsWindow.width != 0 && r->fpnsWindow.height != 0) {
    sBTRect f = ToBT(StatWindowMap(zoom, Norm(r->fpnsWindow)));
    sCFEStatFPNSSize sizes = {};
    sizes.sizes[0] = sizes.sizes[1] = (u16)f.height;
    fes->FPNSSizeSet(&f, &sizes, true);
  }
  if ((r->localHistogramOn || r->localHistogramForce) && AtLeastVGA(fw, fh)) {
    LocalHistogramWindowSet(ch, fes);
    return 0;
  }
  fes->ComponentEnable(CFESTAT_COMP_LOCALHIST, 0, true);
  if (noiseColourProcessor != nullptr) noiseColourProcessor->ComponentEnable(ch, 21, false, true);
  return 0;
}

int CDSControllerVico::LocalHistogramWindowSet(unsigned long ch, CFEStat* fes) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  if (r == nullptr || fes == nullptr) return -1;
  if (!((r->localHistogramOn && r->localHistogramSuppression == 0) || r->localHistogramForce)) return 0;
  sLocalHist l = LocalHistogramFor(StatZoomWindow(r), r->statisticsDecimationFlags[0], r->statisticsDecimationFlags[1]);
  sCFEStatLocalhistConfig c = {2, l.blockWidth, l.blockHeight};
  fes->LocalhistConfigSet(&c, true);
  sBTRect region = ToBT(l.region);
  fes->ComponentRegionSet(CFESTAT_COMP_LOCALHIST, &region, true);
  return fes->ComponentEnable(CFESTAT_COMP_LOCALHIST, 1, true);
}

int CDSControllerVico::ProcessAFWindowWeightSet(sDSCChannelInfo* r, void const* cmd) {
  if (r == nullptr || cmd == nullptr) return -1;
  u8 const* weights = static_cast<u8 const*>(cmd) + 12;
  if (r->afWindows == nullptr || r->afWindowEnables == nullptr) return -1;
  sCFEStatAFWindowsSet set;
  memset(&set, 0, sizeof set);
  u32 ow = r->configurationOutputSize[0], oh = r->configurationOutputSize[1];
  for (int i = 0; i < 16; i++) {
    r->afWindowEnables[i] = weights[i];
    sCIspRectNormalized n = Norm(r->afWindows[i]);
    if (n.width == 0 || n.height == 0) continue;
    set.rectangle[i] = ToBT(MapNormalizedRawRect2Stat(ow, oh, n));
    set.enable[i] = weights[i] != 0;
    sBTRect const& w = set.rectangle[i];
    Print("[%s] CH = 0x%x   AF Window Set [#%d: %u, %u, %u, %u] %s\n\n", name, (unsigned)r->channel, i, w.x, w.y,
          w.width, w.height, set.enable[i] ? "ON" : "OFF");
  }
  // The AF filter weighs the windows; its answer is the command's.
  int result = r->autoFocus != nullptr ? r->autoFocus->WindowWeightSet(r->channel, weights, false) : -1;
  CFEStat* fes = StatisticsFilterGet(r->channel);
  if (fes == nullptr || fes->AFWindowsSet(&set, true) != 0)
    LUMO_WRN("[%s] CH = 0x%x  AF windows not set\n", name, (unsigned)r->channel);
  // Phase detection takes the same windows, still normalised, with their
  // enable bytes (it refuses and logs what it cannot take). The maximum
  // frame rate is the configuration's, or the host's when it set one.
  if (phaseDetectionEngine != nullptr && phaseDetectionEngine->isEnabled(r->channel)) {
    sCIspRectNormalized windows[16];
    for (int i = 0; i < 16; i++) windows[i] = Norm(r->afWindows[i]);
    bool const flag = (r->configurationInformation.nativeFrameRate >> 8) < 0x77 && SyncChannelCount() < 3;
    phaseDetectionEngine->setUserDefinedROI(r->channel, windows, r->afWindowEnables, flag);
  }
  return result;
}

namespace {

unsigned long PartnerOf(unsigned long ch) { return ch == 0 ? 1 : 0; }

// The partner's linearisation for AF statistics: 257 points of the
// identity over 16 bits. The filter reads it when the command is applied.
u32* LinearTable() {
  static u32 table[0x101];
  for (u32 i = 0; i < 0x101; i++) table[i] = i >= 0x100 ? 0xFFFF : i << 8;
  return table;
}

}  // namespace

int CDSControllerVico::SecondaryStatPipeConfig(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  unsigned long ch = r->channel;
  CFEStat* own = StatisticsFilterGet(ch);
  FEStatPipeInit(ch, r->currentConfiguration, own);
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  if (flow == nullptr) return -1;
  if (r->secondaryStatisticsBound) {
    flow->DualStatBindingReset(ch);
    r->secondaryStatisticsBound = 0;
  }
  if (!r->afStatisticsFlags[0]) return flow->BindFEStatSecondary(ch, 0, 0);
  bool useSecondary = r->afStatisticsFlags[1] != 0;
  int result = flow->BindFEStatSecondary(ch, 1, useSecondary);
  sDSCChannelInfo* partner = ChannelRecord(PartnerOf(ch));
  CFEStat* other = StatisticsFilterGet(PartnerOf(ch));
  if (partner == nullptr || other == nullptr) return -1;
  FEStatPipeInit(ch, r->currentConfiguration, other);
  StatWindowsSet(ch, 14, other);
  partner->secondaryStatisticsBound = 1;
  u32 mode = 0;
  if (own != nullptr && own->ModeGet(&mode) == 0) other->ModeSet(mode, true);
  if (useSecondary) result |= other->SlinMemSet(LinearTable(), 0x101, 0);
  return result;
}

int CDSControllerVico::SecondaryStatPipeSetup(sDSCChannelInfo* r) {
  if (r == nullptr) return -1;
  CFEStat* other = StatisticsFilterGet(PartnerOf(r->channel));
  if (other == nullptr) return -1;
  int result = 0;
  if (r->streamingKind == 1) {
    result |= other->ComponentEnable(CFESTAT_COMP_SLIN, 0, true);
    result |= other->ComponentEnable(CFESTAT_COMP_BLC, 1, true);
  }
  if (r->afStatisticsFlags[1]) {
    result |= other->ComponentEnable(CFESTAT_COMP_SLIN, 1, true);
    for (u32 c : {(u32)CFESTAT_COMP_BLC, (u32)CFESTAT_COMP_DPR, (u32)CFESTAT_COMP_LSC, (u32)CFESTAT_COMP_IBLC})
      result |= other->ComponentEnable(c, 0, true);
    result |= other->DecimationClipPreserveSet(0);
    result |= other->AFBayerYSumModeSet(0xFFFF, 0, 0);
    result |= other->AFCountValidPixEnableSet(0);
    result |= other->AFSumEnableSet(1);
    result |= other->AFSum2EnableSet(1);
    u8 const f[4] = {0, 0, 0, 0};
    result |= other->AFCamYOutputFunctionSet(f);
  }
  return result;
}

int CDSControllerVico::ProcessFocusNow(sDSCChannelInfo* r, void const* cmd) {
  if (r == nullptr || cmd == nullptr) return -1;
  CAFNorrow* af = r->autoFocus;
  if (af == nullptr) return 1;
  unsigned long const ch = (unsigned long)r->channel;
  u8 body[44];
  memcpy(body, cmd, sizeof body);
  // Focus mode 2 is taken as 1.
  if (UnalignedLoad<u32>(body + 32) == 2) UnalignedStore<u32>(body + 32, 1);
  if (sDSCChannelInfoVico* v = ChannelRecordVico(ch)) memcpy(v->focusNowCommand, body, sizeof body);
  u8 const face = UnalignedLoad<u32>(body + 20) == 2;
  if (CFEStat* fes = StatisticsFilterGet(ch)) fes->AF4FDEnableSet(face, true);
  if (r->afStatisticsFlags[1])
    if (CFEStat* partner = StatisticsFilterGet(ch == 0 ? 1 : 0)) partner->AF4FDEnableSet(face, true);
  u32 const kind = UnalignedLoad<u32>(body + 24);
  u8 continuous[16] = {};
  continuous[0] = 1;
  continuous[1] = kind == 1 ? 1 : kind == 2 ? 2 : 0;
  af->ContinuousFocusEnable(ch, continuous);
  // A request marked for phase detection goes to it too; its answer is not
  // the command's.
  if (body[12] != 0 && phaseDetectionEngine != nullptr && phaseDetectionEngine->isEnabled(ch))
    phaseDetectionEngine->focusNow(ch, body);
  return af->FocusNow(ch, body);
}
