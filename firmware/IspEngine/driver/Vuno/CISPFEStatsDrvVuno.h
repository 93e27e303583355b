// The front-end statistics block driver on a shadow register configuration,
// and its small sub-drivers (gain-offset-clip, lens shading, phase-detection
// pixel). Every write is a read-modify-write of one 32-bit shadow word that
// widens the configuration's dirty range; tables go through AccessTable;
// result registers and table read-backs come from the read configuration.
// Register offsets are relative to the block base (0x3000 or 0x7000).
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/FE3AStatsVuno.h"
#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPLSCDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
class CDMADrvVunoSrc;

// Shadow-word access shared by the block driver and its sub-drivers.
// The same words on the live registers of a bank (`live` the address of
// the block's first register), or a sub-block of another accessor (at
// `base` from its start), which follows that accessor's bank.
class CISPShadowWords {
 public:
  CISPShadowWords(CIspHWRegConfigVuno* config, u32 base) : cfg(config), base(base) {}
  CISPShadowWords(CISPShadowWords* block, u32 offset) : cfg(nullptr), base(offset), parent(block) {}
  explicit CISPShadowWords(u64 liveAddress, u32 blockBase) : cfg(nullptr), base(blockBase), live(liveAddress) {}
  u32 Rd(u32 offset) const;
  void Wr(u32 offset, u32 value);
  // Bits lo..lo+width-1 of the word := value.
  void Field(u32 offset, u32 lo, u32 width, u32 value);
  u32 Bits(u32 offset, u32 lo, u32 width) const { return (Rd(offset) >> lo) & Mask(width); }
  // A region word pair: start (x bits 12:0, y bits 28:16) and end.
  void Region(u32 offset, u32 x0, u32 y0, u32 x1, u32 y1, u32 mask);
  void RegionRead(u32 offset, sBTRect* rect) const;
  static u32 Mask(u32 width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

  bool IsLive() const { return parent != nullptr ? parent->IsLive() : live != 0; }
  CIspHWRegConfigVuno* Config() const { return parent != nullptr ? parent->Config() : cfg; }

  CIspHWRegConfigVuno* cfg;
  u32 base;
  CISPShadowWords* parent = nullptr;
  u64 live = 0;
};

// The gain-offset-clip and lens-shading stages of a live block (the
// direct-register driver): the stage fields of CISPGOCDrvVuno and
// CISPLSCDrvVuno on the words of the bank in use; the live lens-shading
// stage takes the cell size minus one and programs the step 2^32 / size.
class CGOCDrvVuno : public CISPGOCDrv {
 public:
  CGOCDrvVuno(char const* name, CObject* parent, CISPShadowWords* block, u32 offset);
  void Enable(bool on) override;
  void RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override;
  void RegionGet(sBTRect* rect) override;
  void GainSet(u32 channel, u32 gain) override;
  void GainGet(u16* out) override;
  void OffsetsSet(u32 channel, u32 a, u32 b) override;
  void ClipsSet(u32 channel, u32 low, u32 high) override;

 private:
  CISPShadowWords regs;
};

class CLSCDrvVuno : public CISPLSCDrv {
 public:
  // `dmaBank0` and `dmaBank1`: the registers of the stage's table DMA
  // ("LSCDMA", a source DMA the stage owns) in each bank; none without them.
  CLSCDrvVuno(char const* name, CObject* parent, CISPShadowWords* block, u32 offset, u64 dmaBank0 = 0,
              u64 dmaBank1 = 0);
  ~CLSCDrvVuno() override;
  // Disabling also stops the table DMA.
  void Enable(bool on) override;
  bool IsEnabled() override;
  void RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override;
  void RegionGet(sBTRect* rect) override;
  void ConfigFirstPix(u32 type) override;
  // Grid step reciprocals 2^32 / (interval + 1).
  void GridIntervalSet(u32 x, u32 y, u32 unused) override;
  void GridOffsetSet(u32 x, u32 y) override;
  void GridSpacingSet(u32 x, u32 y) override;
  // The table DMA's base and stride; it runs while the address is not null.
  void LSCTableSet(u64 address, u32 stride) override;
  void ConfigPixelFormat(u32 format, u32 packing) override;
  // The table DMA's source size and offset: the part of the table the
  // stage's region needs (GetLSCDMASetting on the stage's words; a region
  // left empty is the block's frame).
  void LSCDMASizeConfig() override;
  void DMAInfo() override;
  // The table DMA follows the block's bank.
  void RegisterBankSelect(u32 bank);
  CDMADrvVunoSrc* TableDMA() const { return dma; }
  u32 Word(u32 word) const { return regs.Rd(4 * word); }

 private:
  CISPShadowWords regs;
  CDMADrvVunoSrc* dma = nullptr;
};

// The part of the lens-shading grid table a region needs, per axis in 32.32
// fixed point: the grid position of pixel p is 0x10000 + (offset << 17) +
// p x reciprocal; out the table window's size and start. Returns the even
// candidate of the y start.
u32 GetLSCDMASetting(u32 xRecip, u32 yRecip, u32 xSpacing, u32 ySpacing, u32 xOffset, u32 yOffset, u32 regionX,
                     u32 regionY, u32 regionEndX, u32 regionEndY, u16* width, u16* height, u16* xStart, u16* yStart);

class CISPPDPDrvVuno : public CISPPDPDrv {
 public:
  CISPPDPDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config, u32 section, u64 offset);
  // A stage of a block reached through the block's words (`offset` from its
  // start; `registerOffset` names its table).
  CISPPDPDrvVuno(char const* name, CObject* parent, CISPShadowWords* block, u32 offset, u32 section,
                 u64 registerOffset);
  virtual int Reset() { return 0; }
  virtual int Standby() { return 0; }
  virtual void PDPBypass(bool on);
  virtual u32 IsPDPBypass();
  // -1 (nothing written) when the record cannot be generated.
  virtual int PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& input);
  virtual void PDPSetParams(PDAF::ISP::PDP const* record, i32 dx, i32 dy);
  virtual void PDPSetBlackLevel(i16 level);
  // The table id of the instance's register offset, -1 for none.
  static int TableId(u64 offset);
  u32 Section() const { return section; }

 private:
  CISPShadowWords regs;
  u32 section;
  PDAF::ISP::PDP record;
  u64 offset;
};

class CISPFEStatsDrv : public CISPDriver {
 public:
  CISPFEStatsDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  // Called after a resume when a statistics driver has registered it.
  static void (*resumeFunc)();
  virtual int Reset() { return 0; }
  virtual void SetReadRegConfig(CIspHWRegConfigVuno* config) { readConfig = config; }
  virtual void DMAInfo() {}
  virtual void HostMetaDataDMAConfigInfoSet() {}
  virtual void RegisterBankSelect(u32) {}
  virtual int Standby() { return 0; }
  virtual void Config(u16, u16, u32, u16, u16) {}
  virtual CISPGOCDrv* BLCDrvGet() { return blc; }
  virtual CISPGOCDrv* IBLCDrvGet() { return iblc; }
  virtual CISPGOCDrv* AFIBLCDrvGet() { return afiblc; }
  virtual CISPLSCDrv* LSCDrvGet() { return lsc; }
  virtual CISPPDPDrv* PDPDrvGet() { return pdp; }
  // Whether construction got its stage drivers.
  bool Ready() const {
    return InTree() && StageReady(blc) && StageReady(iblc) && StageReady(afiblc) && StageReady(lsc) &&
           StageReady(pdp);
  }

 protected:
  CISPGOCDrv *blc = nullptr, *iblc = nullptr, *afiblc = nullptr;
  CISPLSCDrv* lsc = nullptr;
  CISPPDPDrv* pdp = nullptr;
  CIspHWRegConfigVuno* readConfig = nullptr;
};

struct sFEStatCSCConfig {
  u16 c[29];
  u8 flag;
  u8 pad;
};
static_assert(sizeof(sFEStatCSCConfig) == 60);
struct sFEStatCSC2Config {
  u16 c[20];
  u8 flag;
  u8 pad;
};
static_assert(sizeof(sFEStatCSC2Config) == 42);
struct sFEStatColorHistConfig {
  u16 thresholds[15];
  u8 bins[16];
  u16 zoomPan0;
  u32 zoomPan1;
  u16 zoomPan2;
  u16 pad;
  u32 zoomPan3;
};
static_assert(sizeof(sFEStatColorHistConfig) == 60);
static_assert(__builtin_offsetof(sFEStatColorHistConfig, zoomPan1) == 48);
static_assert(__builtin_offsetof(sFEStatColorHistConfig, zoomPan3) == 56);

struct sCFEStatFPNSConfig {
  u32 values[12];
  u32 mode;  // 1 or 2 select a mode, anything else none
  u8 flags[5];  // bytes 52-56
  u8 pad[3];
};
static_assert(__builtin_offsetof(sCFEStatFPNSConfig, flags) == 52);
struct sCFEStatFPNSSize {
  u16 sizes[6];
};

class CISPFEStatsDrvVuno : public CISPFEStatsDrv {
 public:
  enum : u32 { kAEWindows = 8, kAFWindows = 16, kThumbnails = 6, kPixelFilters = 8, kLumaThresholds = 15 };
  CISPFEStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config, u32 blockBase);
  ~CISPFEStatsDrvVuno() override;

  int Reset() override;
  // The block's hardware reset: its bit of the ISP block-reset register
  // (bit 3 for instances 0 and 3, bit 4 for the others) set, then cleared,
  // both from the value read before; then one tick for the block to settle.
  virtual void ProcBlockReset(u32 instance);
  enum : u64 { kBlockResetRegister = 0x2122A8300ull };
  void Config(u16 w, u16 h, u32 firstPixel, u16 x, u16 y) override;

  void AWBAEStatsGet(_AEAWB_Stat_Elem* element, u32 w);
  void AFStatsGet_8Bit(_AF_Stat_Elem_8Bit_Vuno* element, u32 w);
  void AFStatsGet(_AF_Stat_Elem_Vuno* element, u32 w);
  virtual void StatsHdrGet(_FE_3A_Stats_Vuno* header);
  virtual void StatsAFHdrUpdate(_FE_3A_Stats_Vuno* header);

  virtual void AWBAECongfig(u32 w, bool on);
  virtual u32 IsAWBAEWindowEnable(u32 w);
  virtual void AWBAEWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void AWBAEPixelFilterSel(u32 w, u32 a, u32 b, u32 c, u32 d);
  virtual void AFCongfig(u32 w, bool on);
  virtual u32 IsAFWindowEnable(u32 w);
  virtual void AFWindowCongfig(u32 w, u32 x0, u32 y0, u32 x1, u32 y1);

  virtual void HistogramEnable(bool on);
  virtual void HistogramConfig(u32 colour);
  virtual u32 HistogramConfigGet();
  virtual void HistogramScaleOffsetSet(u32 i, u32 scale, u32 offset);
  virtual void HistogramScaleOffsetGet(u32 i, u32* scale, u32* offset);
  virtual void HistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void Histogram1Enable(bool on);
  virtual void Histogram1ScaleOffsetSet(u32 i, u32 scale, u32 offset);
  virtual void Histogram1ScaleOffsetGet(u32 i, u32* scale, u32* offset);
  virtual void Histogram1RegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void ColorHistogramEnable(bool on);
  virtual void ColorHistogramConfig(u32 colour);
  virtual void ColorHistogramRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void ColorHistograLumaThresholdSet(u32 i, u32 value);
  virtual void ColorHistograZoomPanControl(u32 a, u32 b, u32 c, u32 d);
  virtual void LumaRowSumEnable(bool on);
  virtual void LumaRowSumRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void TileRegisonSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void TileIntervalSet(u32 v, u32 h);
  virtual void TilePixelFilterSel(u32 a, u32 b, u32 c, u32 d);
  virtual void DPREnable(bool on);
  // Nothing to program in this generation.
  virtual void DPRThresholdSet(u32, u32, u32) {}
  virtual u32 DefectivePixelsGet(u32 channel);
  virtual void PixelFilterConfig(u32 i, u32 colour, u32 condition, u32 flag);
  virtual void PixelFilterWinConfig(u32 i, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h);
  virtual void PixelFilterLumaMinMaxConfig(u32 i, u32 min, u32 max);
  virtual void RegionGet(u32 component, sBTRect* rect);
  virtual void AWBAEWindowGet(u32 w, sBTRect* rect);
  virtual void AFWindowGet(u32 w, sBTRect* rect);
  virtual int ColorHistMemAccess(u32* data, u32 offset, u32 count, bool write);
  virtual int ComponentHistMemAccess(u32* data, u32 offset, u32 count, bool write);
  virtual int ComponentHist1MemAccess(u32* data, u32 offset, u32 count, bool write);
  virtual void CCMCoefficientsSet(i16 const c[9]);
  virtual void CCMCoefficientsGet(i16 c[9]);
  virtual void CCMOffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void CCMOffsetGet(i32 pre[3], i32 post[3]);
  virtual void AWBAEStatsDBOffsetSet(i32 const v[6][3]);
  virtual void AWBAEStatsDBOffsetGet(i32 v[6][3]);
  virtual void AWBAEStatsDBGainSet(i32 const v[6][3]);
  virtual void AWBAEStatsDBGainGet(i32 v[6][3]);
  virtual void CSCSet(sFEStatCSCConfig const* cfg);
  virtual void CSCGet(sFEStatCSCConfig* cfg);
  virtual void csc2CoefficientsSet(i16 const c[9]);
  virtual void csc2CoefficientsGet(i16 c[9]);
  virtual void CSC2OffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void CSC2OffsetGet(i32 pre[3], i32 post[3]);
  virtual void CSC2Set(sFEStatCSC2Config const* cfg);
  virtual void CSC2Get(sFEStatCSC2Config* cfg);
  virtual void SetColorHistConfig(sFEStatColorHistConfig const* cfg);
  virtual void GetColorHistConfig(sFEStatColorHistConfig* cfg);
  virtual int SetCSCGamma(u16 const* table, u16 count);

  virtual void SetAF2DFilterCoef(u32 space, u32 filter, i16 const c[9]);
  virtual void GetAF2DFilterCoef(u32 space, u32 filter, i16 c[9]);
  virtual void AFbayerYCSCCoeffSet(i16 const c[3]);
  virtual void AFbayerYCSCCoeffGet(i16 c[3]);
  virtual void AFHorzFiltCoefSet(i16 const c[4][4]);
  virtual void AFHorzFiltCoefGet(i16 c[4][4]);
  virtual void AFHorzFiltEnableSet(bool a, bool b, bool c, bool d);
  virtual void AFHorzFiltSumModeSet(u32 mask, u32 a, u32 b, u32 c, u32 d);
  virtual void AFHorzFiltThdSet(u32 a, u32 b, u32 c, u32 d);

  virtual void ThumbnailRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void ThumbnailEnable(u32 t, bool on);
  virtual void ThumbnailConfig(u32 t, u32 generator, u32 input);
  virtual void ThumbnailDownsampleFactorSet(u32 fx, u32 fy);
  virtual void LocalHistRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void LocalHistogramEnable(bool on);
  virtual void LocalHistogramConfig(u32 input);
  virtual void LocalHistogramBlockSizeSet(u32 w, u32 h);
  virtual void FPNSRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void FPNSEnable(bool on);
  virtual void FPNSConfigSet(sCFEStatFPNSConfig const* cfg);
  virtual void FPNSSizeSet(sCFEStatFPNSSize const* sizes);
  virtual void LocalStatOffsetSet(i32 const a[3], i32 const b[3]);
  virtual void SlinEnable(bool on);
  virtual int SLinMemAccess(u32 channel, u32* data, u32 offset, u32 count, bool write);
  virtual void LTMCoeffAvgYSet(u32 a, u32 b, u32 c);

  virtual void DecimationConfig(u32 h, u32 v);
  virtual void DecimationGet(u32* h, u32* v);
  virtual void SDECRegionSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void DecimationClipPreserveSet(bool on);
  virtual void AFBayerYSumModeSet(u32 w, u32 a, u32 b);
  virtual void AFBayerY_FIRBP_HIIR_VIIR_SumModeSet(u32 w, u32 a, u32 b, u32 c, u32 d);
  virtual void AFSumEnableSet(bool on);
  virtual void AFSum2EnableSet(bool on);
  virtual void AFCountValidPixEnableSet(bool on);
  virtual void AFCamYSumModeSet(u32 w, u32 a, u32 b);
  virtual void AFCamYOutputFunctionSet(u32 a, u32 b, u32 c, u32 d);
  virtual bool AFBayerYOutputFunctionSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f);
  virtual bool AFBayerY_FIRBP_VIIR_OutputFunctionSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f);
  virtual void LocalStatCCMSet(u32 const m[9]);
  virtual void AFBayerYFiltClipThresSet(u32 v);
  virtual void AFCamYFiltClipThresSet(u32 v);
  virtual void AFHorzClipThresSet(u32 a, u32 b, u32 c);

  virtual void AFTileRegisonSet(u32 x0, u32 y0, u32 x1, u32 y1);
  virtual void AFTileIntervalSet(u32 v, u32 h);

  virtual void AFCountCamYValidPixEnableSet(bool on);
  virtual void AFThdModeSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f);
  virtual void AFInSelSet(u32 sel);
  virtual void AFLutEnable(bool on);
  virtual int AFLutMemAccess(u32* data, u32 offset, u32 count, bool write);
  virtual void AFBayerYFiltEnableSet(bool a, bool b);
  virtual void AFCamYFiltEnableSet(bool a, bool b);
  virtual void AFBayerYBPFiltEnableSet(bool a, bool b);
  virtual void AFBayerYHIIRFiltEnableSet(bool on);
  virtual void AFBayerYVIIRFiltEnableSet(bool on);
  virtual void AFFiltIIRBoundarySet(u32 v);
  virtual void AFYBPConfigSet(u32 a, u32 b, u32 c, u32 d);

  virtual void SetAFYBPHorizCoeff(u32 space, u32 index, i16 const c[8]);
  virtual void GetAFYBPHorizCoeff(u32 space, u32 index, i16 c[8]);
  virtual void SetAFYBPVertCoeff(u32 space, u32 index, i16 const c[3]);
  virtual void GetAFYBPVertCoeff(u32 space, u32 index, i16 c[3]);
  virtual void AFHIIRCoeffSet(u32 space, u32 index, i16 const c[6]);
  virtual void AFHIIRCoeffGet(u32 space, u32 index, i16 c[6]);
  virtual void AFVIIRCoeffSet(u32 space, u32 index, i16 const c[6]);
  virtual void AFVIIRCoeffGet(u32 space, u32 index, i16 c[6]);
  virtual void AFbayerYThdF0Set(u32 v);
  virtual void AFbayerYThdF1Set(u32 v);

  // Band-pass filter `filter`'s (0 or 1) threshold; another filter is ignored.
  virtual void AFbayerYBPThdSet(u32 filter, u32 v);
  virtual void AFhiirBayerYThdSet(u32 v);
  virtual void AFviirBayerYThdSet(u32 v);
  virtual void AFcamYThdF0Set(u32 v);
  virtual void AFcamYThdF1Set(u32 v);
  virtual void AFTileConfigHorizSumModeSet(u32 a, u32 b, u32 c, u32 d);
  virtual void AFTileConfigBayerYSumModeSet(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f);
  virtual void AFTileConfigCamYSumModeSet(u32 a, u32 b);
  virtual void AFTileCountValidPixEnableSet(bool on);
  virtual void AFTileCountCamYValidPixEnableSet(bool on);

  virtual void TileMiscStatDMAOutputEnable(bool on);
  // The statistics DMAs (addresses as the firmware sees them, sizes in
  // bytes): the misc block and the tiles; a null address disables its DMA.
  virtual void StatsDMATransfer(u64 misc, u64 tiles, u32 miscBytes, u32 tileBytes, u32 = 0, u32 = 0);
  virtual void ThumbnailDMATransfer(u64 address, u32 bytes);
  virtual void LocalHistogramDMATransfer(u64 address, u32 bytes);
  virtual void AFTileDMATransfer(u64 address, u32 bytes);
  virtual void AFTileDMAOutputEnable(bool on);
  // The FPNS DMA: the words its output takes (also written to 0x2610), 0
  // with the DMA disabled for a null address.
  virtual u32 FPNSDMATransfer(u64 address);

  u32 BlockBase() const { return regs.base; }
  u32 SectionId() const { return section; }
  u16 Width() const { return w; }
  u16 Height() const { return h; }
  // Table ids of this instance: linearisation, gamma, colour histogram, AF
  // lookup table, histogram, histogram 1.
  u32 TableSlin() const { return second ? 41 : 16; }
  u32 TableGamma() const { return second ? 43 : 18; }
  u32 TableColorHist() const { return second ? 44 : 19; }
  u32 TableAFLut() const { return second ? 46 : 21; }
  u32 TableHist() const { return second ? 47 : 22; }
  u32 TableHist1() const { return second ? 48 : 23; }
  // The block's default table: entry `i` (offset from the block base and
  // value) of the first or second block's table; false past its end.
  static bool DefaultTableEntry(bool second, u32 i, u32* offset, u32* value);

 protected:
  // On the live registers of a block: `live` the address of its first
  // register, `otherBank` that of the same register in the other bank (the
  // stages with DMAs of their own keep both).
  CISPFEStatsDrvVuno(char const* name, CObject* parent, u64 live, u64 otherBank, u32 blockBase);
  void CreateStages(u64 otherBank = 0);
  void LoadDefaults();
  // The default table alone (no stage enables) into the live block whose
  // first register is at `live`; `second` selects the second block's table.
  static void DefaultTableLoad(u64 live, bool second);

 private:
  // Result words and table reads come from the read configuration.
  u32 ResultWord(u32 offset);
  int Table(u32 table, u32* data, u32 offset, u32 count, u32 instance, bool write);
  void CoeffWords(u32 offset, u32 count, i16 const* c);
  void CoeffWordsGet(u32 offset, u32 count, i16* c);
  void OffsetWords(u32 offset, i32 const* v, u32 count);
  void OffsetWordsGet(u32 offset, i32* v, u32 count);
  static u32 Size(sBTRect const& r) { return r.width << 16 | (r.height & 0xFFFF); }


 protected:
  CISPShadowWords regs;
  u32 section;
  bool second;
  u16 w = 0, h = 0;
};
