// The channel's statistics object for whoever configures statistics: it
// stands where the channel's front-end statistics filter would, and hands
// every configuration call on to whichever of the processing controller and
// the statistics filter is bound to compute the channel's statistics. The
// image flow binds it: both at channel initialisation and stop, the
// controller alone while it computes the statistics, the filter alone when
// they are handed back. It owns none of them and has no lock: the image
// flow rebinds it only on its own task.
//
// Settings go to every bound target (controller with channel and unit
// first) and answer the OR of their results, 0 with nothing bound; reads
// are answered by the filter when bound, else by the controller, else -1
// with the output untouched; the filter's own operations (mode, bank mode,
// DMA go, pre-scale) reach the filter alone.
#pragma once

#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/FESTAT/CFEStatVano.h"

class CAlgoControlFEStat : public CFEStatVano {
 public:
  CAlgoControlFEStat(char const* name, CObject* parent, int priority, u64 depth, u64 channel);
  ~CAlgoControlFEStat() override;
  // Overwrites the whole binding; the filter is the channel's CFEStat.
  int InitHandle(CAlgoControl* main, CAlgoControl* second, CObject* statistics, u32 channel, u32 unit);
  CAlgoControl* MainController() const { return handle.main; }
  CAlgoControl* SecondController() const { return handle.second; }
  CFEStat* StatisticsFilter() const { return handle.stat; }
  u32 BoundChannel() const { return handle.channel; }
  u32 BoundUnit() const { return handle.unit; }

  int ModeSet(u32 mode, bool apply) override;
  int ModeGet(u32* mode) override;
  int AEPixelThresholdSet(u32 a, u32 b) override;
  int AEWindowSet(i32 index, sBTRect const* r, bool apply) override;
  int AEWindowGet(i32 index, sBTRect* r) override;
  int AEWindowEnable(i32 index, u32 enable, bool apply) override;
  int AFPixelThresholdSet(u32 a, u32 b) override;
  int AFWindowSet(i32 index, sBTRect const* r, bool apply) override;
  int AFWindowGet(i32 index, sBTRect* r) override;
  int AFWindowEnable(i32 index, u32 enable, bool apply) override;
  int AFWindowsSet(sCFEStatAFWindowsSet const* windows, bool apply) override;
  int AWBWindowSet(i32 index, sBTRect const* r, bool apply) override;
  int AWBWindowGet(i32 index, sBTRect* r) override;
  int AWBWindowEnable(i32 index, u32 enable, bool apply) override;
  int DPRConfig(u32 channel, u32 threshold, u32 limit, bool apply) override;
  int ComponentRegionSet(u32 component, sBTRect const* r, bool apply) override;
  int ComponentRegionGet(u32 component, sBTRect* r) override;
  int ComponentEnable(u32 component, u32 enable, bool apply) override;
  int AWBAEPixelFilterSel(u32 index, sCFEStatPixelFilterSelect const* sel, bool apply) override;
  int TilePixelFilterSel(sCFEStatPixelFilterSelect const* sel, bool apply) override;
  int TileIntervalSet(u16 horizontal, u16 vertical, bool apply) override;
  int ConfigGet(sCFEStatConfig* config) override;
  int LSCConfig(sCLSCConfig const* config, bool apply) override;
  int PixelFilterConfig(sCFEStatPixelFilterConfig const* cfg) override;
  int BLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh, u32 white, u32 bitDepth) override;
  int IBLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh) override;
  int AFIBLCConfig(u32 channel, u32 gain, u32 offsetA, u32 offsetB, u32 clipLow, u32 clipHigh) override;
  int CSCConfigSet(sFEStatCSCConfig const* cfg) override;
  int CSCConfigGet(sFEStatCSCConfig* cfg) override;
  int CSC2ConfigSet(sFEStatCSC2Config const* cfg) override;
  int CSC2ConfigGet(sFEStatCSC2Config* cfg) override;
  int ColorHistConfigSet(sFEStatColorHistConfig const* cfg) override;
  int ColorHistConfigGet(sFEStatColorHistConfig* cfg) override;
  int CSCGammaSet(u16 const* table, u16 count) override;
  int Hist0ConfigSet(sCFEStatHist0Config const* cfg) override;
  int Hist0ConfigGet(sCFEStatHist0Config* cfg) override;
  int Hist1ConfigSet(sCFEStatHist1Config const* cfg) override;
  int Hist1ConfigGet(sCFEStatHist1Config* cfg) override;
  int StatPixelOutputConfig(u32 destination, u32 source) override;
  int InputSizeConfig(u32 width, u32 height) override;
  int ColorHistCapture(void* area) override;
  int AF4FDWindowSet(u16 index, u16 scale, bool apply) override;
  int AF4FDEnableSet(u8 on, bool apply) override;
  int AFFloatingWindowSet(u16 mask, bool apply) override;
  int CropScaleWindowSet(u16 first, u16 second, sBTRect const* r, bool apply) override;
  int AF2DFilterCoefSet(u32 space, u16 index, i16 const c[9]) override;
  int AF2DFilterCoefGet(u32 space, u16 index, i16 c[9]) override;
  int StatInDMAGo(bool apply) override;
  int AFHorzFiltCoefSet(i16 const c[16]) override;
  int AFHorzFiltEnableSet(u8 const on[4]) override;
  int AFHorzFiltSumModeSet(u16 mode, u8 const on[4]) override;
  int AFHorzFiltThdSet(u16 const t[4]) override;
  int ThumbnailConfigSet(sCFEStatThumbnailConfig const* cfg, bool apply) override;
  int ThumbnailDownsampleSet(u16 x, u16 y, bool apply) override;
  int LocalhistConfigSet(sCFEStatLocalhistConfig const* cfg, bool apply) override;
  int AFWindow4BracketCaptureSet(i32 index, sBTRect const* r, bool apply) override;
  int AFWindow4BracketCaptureConfigured(bool apply) override;
  int FPNSConfigSet(sCFEStatFPNSConfig const* cfg, bool apply) override;
  int FPNSSizeSet(sBTRect const* r, sCFEStatFPNSSize const* sizes, bool apply) override;
  int RegisterBankOpModeSet(u32 mode) override;
  int LocalHistMetaDataEnable(u8 on) override;
  int SlinMemSet(u32* table, u16 first, u16 second) override;
  int OutputStatsConfig(sCFEStatsOutConfig const* cfg) override;
  int DecimationConfig(u8 x, u8 y) override;
  int DecimationClipPreserveSet(u8 on) override;
  int AFBayerYSumModeSet(u16 mask, u8 mode, u8 second) override;
  int AFSumEnableSet(u8 on) override;
  int AFSum2EnableSet(u8 on) override;
  int AFCountValidPixEnableSet(u8 on) override;
  int AFCamYSumModeSet(u16 mask, u8 mode, u8 second) override;
  int AFCamYOutputFunctionSet(u8 const f[4]) override;
  int AFBayerYOutputFunctionSet(u8 const f[6]) override;
  int PDPInfoSet(PDAF::Sensor const* sensor) override;
  int StatZoomUpdate(u16 const ab[2], u16 const cd[2], u16 const rects[5][4], u16 const ef[2], bool apply) override;
  int RawAvgModeEnable(u8 on) override;
  int AF4FDSourceSet(u8 use, u64 source, bool apply) override;
  int AF4FDSourceGet(u64* source) override;
  int PreScaleSet(u32 x, u32 y, u16 limitX, u16 limitY) override;
  int TileSetup(u16 horizontal, u16 vertical, sBTRect const* r, bool apply) override;
  int AFTileSetup(sBTRect const* r, bool apply) override;

 private:
  struct {
    CAlgoControl* main;
    CAlgoControl* second;
    CFEStat* stat;
    u32 channel;
    u32 unit;
  } handle;
};
