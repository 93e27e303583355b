// The colour processing block driver of a channel (block 0xE000-0xE9FF and
// the tile bit of top-level word 0x180): local tone mapping, the two
// gain-offset-clip stages, the colour matrix, the colour look-up, gamma,
// the output conversion, histograms and thumbnails, HPP, SBM, CPP, HDEC,
// tiles and the luma filter YSH. Writes go into the channel's shadow
// register image; offsets are absolute byte offsets in it.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"

// Declares the abstract colour processing driver and its Vuno version, which turns per-block
// settings into writes to the channel's shadow registers. Public setters take plain values or
// small arrays. Private helpers, given a unit's base or register offset, let units with the same
// layout share code. Lookup tables go through separate access calls that take an offset, a count
// and a direction flag. Register access relies on the configuration held in regs, so one must be
// attached before settings can take effect, and Ready() should be checked after construction.
class CIspHWRegConfigVuno;

// Zero selects every component, so a single component is its zero-based index plus one: index 2 is
// kClutComponent2 = 3. The pre-gamma enum has the same values but is a separate type, so the
// compiler rejects one passed for the other.
enum eClrProcCLUT_CLUTMemConfig_Component : u32 { kClutAll = 0, kClutComponent0 = 1, kClutComponent1 = 2, kClutComponent2 = 3 };
enum eClrProcCLUT_PreGammaMemConfig_Component : u32 {
  kClutPreGammaAll = 0,
  kClutPreGamma0 = 1,
  kClutPreGamma1 = 2,
  kClutPreGamma2 = 3,
};

// The abstract colour processing driver of the framework.
class CISPCLRProcDrv : public CISPDriver {
 public:
  CISPCLRProcDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  // Pure virtual, so a concrete driver must supply it; the other hooks have defaults and may be
  // left alone.
  virtual int Reset() = 0;
  virtual void DMAInfo() {}
  virtual void HostMetaDataDMAConfigInfoSet() {}
  // The Vuno driver doesn't override this, so standby there returns 0 and changes no registers.
  virtual int Standby() { return 0; }
};

class CISPCLRProcDrvVuno : public CISPCLRProcDrv {
 public:
  enum : u32 {
    kTableWMix = 90,
    kTableTone = 91,
    kTableBlendWhite = 94,
    kTableCompGain = 95,
    kTableCLut = 97,
    kTableCLutPreGamma = 98,
    kTableGamma = 99,
    kTableHist = 100,
    kTableSBM = 101,
    kTableSBMWMix = 102,
    kTableYSHCurve = 103,
    kTableYSH104 = 104,
    kTableYSH105 = 105,
    kTableYSH106 = 106,
    kTableBHist = 110,
    // An element count, not a table id, although it shares the enum: valid indexes of blend run
    // from 0 to 128.
    kBlendEntries = 129,
    kThumbnails = 6,
  };
  // Bases of the colour matrix units.
  enum : u32 { kGOC1 = 0xE2D4, kGOC2 = 0xE444, kCCM = 0xE33C, kCSC = 0xE504 };

  // Without a configuration nothing is written (recording stand-ins).
  CISPCLRProcDrvVuno(char const* name, CObject* parent) : CISPCLRProcDrvVuno(name, parent, nullptr) {}
  CISPCLRProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config);
  ~CISPCLRProcDrvVuno() override;

  // Virtual and separate from construction, so a driver built with the two-argument constructor
  // can be given its configuration later.
  virtual void SetRegConfig(CIspHWRegConfigVuno* config);
  int Reset() override;

  virtual void SBMwMixCSCOffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void SBMwMixCSCCoefficientsSet(i16 const c[9]);
  virtual int SBMWMixMemAccess(u16* data, u32 offset, u32 count, bool write);
  virtual void IOConfigSBM(u16 a, u16 b, u16 c, u16 d);
  virtual void LTCEnable(bool on);
  virtual void LTMGTCEnable(bool on);
  virtual void LTMCCMEnable(bool on);
  // The polarity is opposite to the Enable calls: LTMBypass(false) asks for the block to run, as
  // LTCEnable(true) does for its own.
  virtual void LTMBypass(bool bypass);
  virtual u32 IsLTMBypass();
  // Overload choice follows the constness of the object: a non-const driver gets the u32 form, a
  // const one this bool form. A subclass that overrides just one of them hides the other.
  virtual bool IsLTMBypass() const;
  virtual u32 IsLTCEnable();
  virtual bool IsLTCEnable() const;

  virtual void GOC1Bypass(bool bypass);
  // Takes 32-bit gains, whereas GOC2GainsSet takes 16-bit ones. A value of 0x10000 arrives here
  // intact but would become 0 in the GOC2 call.
  virtual void GOC1GainsSet(u32 a, u32 b, u32 c);
  virtual void GOC1GainsGet(u32 g[3]);
  virtual void GOC1OffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void GOC1OffsetGet(i32 pre[3], i32 post[3]);
  // Low limits are signed and high limits unsigned. Comparing the two directly converts the low
  // one, so -1 would become 4294967295; cast before any lo <= hi check.
  virtual void GOC1ClipSet(i32 const lo[3], u32 const hi[3]);
  virtual void GOC1ClipGet(i32 lo[3], u32 hi[3]);
  virtual void GOC1ClipCountGet(u32 lo[3], u32 hi[3]);

  virtual void CCMBypass(bool bypass);
  // The array bound isn't enforced, since the parameter is really a pointer; the caller must
  // supply nine readable elements.
  virtual void CCMCoefficientsSet(i16 const c[9]);
  virtual void CCMCoefficientsGet(i16 c[9]);
  virtual void CCMOffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void CCMOffsetGet(i32 pre[3], i32 post[3]);
  virtual void CCMClipSet(i32 const lo[3], u32 const hi[3]);
  virtual void CCMClipGet(i32 lo[3], u32 hi[3]);
  virtual void CCMClipCountGet(u32 lo[3], u32 hi[3]);

  virtual void CSCBypass(bool bypass);
  virtual void CSCCoefficientsSet(i16 const c[9]);
  virtual void CSCCoefficientsGet(i16 c[9]);
  virtual void CSCOffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void CSCOffsetGet(i32 pre[3], i32 post[3]);
  virtual void CSCClipSet(i32 const lo[3], u32 const hi[3]);
  virtual void CSCClipGet(i32 lo[3], u32 hi[3]);
  virtual void CSCClipCountGet(u32 lo[3], u32 hi[3]);

  virtual void GammaBypass(bool bypass);
  virtual u32 IsGammaBypass();
  virtual bool IsGammaBypass() const;
  // (curve, offset, instance (0 = all three), count, write)
  virtual int GammaMemAccess(u16* data, u16 offset, u16 instance, u16 count, bool write);

  virtual void GOC2Bypass(bool bypass);
  virtual void GOC2GainsSet(u16 a, u16 b, u16 c);
  virtual void GOC2GainsGet(u32 g[3]);
  virtual void GOC2OffsetSet(i32 const pre[3], i32 const post[3]);
  virtual void GOC2OffsetGet(i32 pre[3], i32 post[3]);
  virtual void GOC2ClipSet(i32 const lo[3], u32 const hi[3]);
  virtual void GOC2ClipGet(i32 lo[3], u32 hi[3]);
  virtual void GOC2ClipCountGet(u32 lo[3], u32 hi[3]);

  virtual void CLUTBypass(bool bypass);
  virtual bool IsCLUTBypass() const;
  virtual void HistBypass(bool bypass);
  virtual bool IsHistBypass() const;
  virtual void HistConfig(u32 location);
  virtual void HistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void HistRegionGet(sBTRect* r);
  virtual void HistScaleOffsetSet(u32 const scales[3], i32 const offsets[3]);
  virtual void HistScaleOffsetGet(u32 scales[3], i32 offsets[3]);
  // Uses 32-bit elements, as BHistMemAccess does, while the other table calls use 16-bit ones. The
  // pointer is non-const because the same buffer is filled when write is false.
  virtual int HistMemAccess(u32* data, u32 offset, u32 count, bool write);

  virtual void LTMRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void LTMRegionGet(sBTRect* r);
  virtual void LTMGridConfig(i32 a, i32 b, u16 c, u16 d);
  virtual void LTMGridSizeSet(u32 w, u32 h);
  virtual void LTMBorderReplicationEnable(bool on);
  virtual void LTMCompGainConfig(u32 a, u32 b);
  virtual void LTMCoeffAvgYSet(i16 a, i16 b, i16 c);
  virtual void LTMCoeffAvgYGet(i16 c[3]);
  // Unsigned, unlike the signed LTMCoeffAvgYSet: a coefficient of -1 passed here would become
  // 65535.
  virtual void LTMCoeffMaxYSet(u16 a, u16 b, u16 c);
  virtual void LTMCoeffMaxYGet(u16 c[3]);
  virtual void LTMPinWhiteEnable(bool on);
  virtual void LTMwMixLUTEnable(bool on);
  virtual void LTMSelMixSet(u32 mode);
  virtual void LTMLumaShiftSet(u32 shift);
  // Takes no buffer, so callers can't supply the weights; BlendWeights() exposes the array the
  // driver keeps.
  virtual int BlendWeightWhiteLUTSet();
  virtual int CompGainMemAccess(u16* data, u32 offset, u32 count, bool write);
  virtual int WMixMemAccess(u16* data, u32 offset, u32 count, bool write);

  // Differs from CLUTBypass only in letter case. They are two separate virtual methods, so a
  // misspelt call or override can still compile and reach the wrong one.
  virtual void CLutBypass(bool bypass);
  virtual void CLutConfig(bool a, u32 b);
  virtual void CLutOffsetSet(i32 const pre[3], i32 const post[3]);
  virtual int CLutMemAccess(u16* data, u32 offset, eClrProcCLUT_CLUTMemConfig_Component c, u32 count, bool write);
  virtual int CLutPreGammaAccess(u16* data, u32 offset, eClrProcCLUT_PreGammaMemConfig_Component c, u32 count,
                                 bool write);

  virtual void YSHBypass(bool bypass);
  // (metadata, strength, gain (256 = 1.0), four values not read, kernel on,
  // sharp kernel)
  virtual void YSHProcess(void const* meta, u8 strength, u32 gain, u32, u32, u32, u32, bool kernelOn,
                          bool sharpKernel);

  virtual void CPPBypass(bool bypass);
  virtual void BHistBypass(bool bypass);
  virtual void HDECBypass(bool bypass);
  virtual void HPPBypass(bool bypass);
  // (grid x, grid y, region x0, y0, x1, y1, flag)
  virtual void HPPConfig(u16 gridX, u16 gridY, u16 const region[4], bool flag);
  virtual void SBMBypass(bool bypass);
  virtual void SBMConfig(u16, u16, u32, u32, bool a, bool b);

  virtual void LocalHistogramEnable(bool on);
  virtual void GlobalHistogramEnable(bool on);
  // (four offsets, four scales)
  virtual void GlobalHistogramOffsetScaleSet(u16 const* offsets, u16 const* scales);
  virtual void BHistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void BHistRegionGet(sBTRect* r);
  virtual int BHistMemAccess(u32* data, u32 offset, u32 count, bool write);
  virtual void ThumbnailRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void ThumbnailRegionGet(sBTRect* r);
  virtual void LocalHistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void LocalHistRegionGet(sBTRect* r);
  virtual void GlobalHistRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void GlobalHistRegionGet(sBTRect* r);
  // Thumbnails 0..5; others are ignored.
  virtual void ThumbnailEnable(u32 n, bool on);
  virtual void ThumbnailConfig(u32 n, u32 generator, u32 input);
  virtual void ThumbnailDownsampleFactorSet(u16 fx, u16 fy);
  virtual void LocalHistogramConfig(u32 input);
  virtual void LocalHistogramBlockSizeSet(u16 w, u16 h);

  virtual void CPPHueSatLutEnable(bool on);
  // The tile bit lies in top-level word 0x180, outside the colour block, so a change must leave
  // the other bits of that word as they are.
  virtual void TileBypass(bool bypass);
  virtual void TileConfig(u32 a, bool b);

  // Returns the stage as its base type, which needs the full Vuno stage class here and not just a
  // forward declaration.
  CISPGOCDrv* GOC1Get() const { return goc1; }
  // Whether construction got its two gain stages.
  bool Ready() const { return InTree() && StageReady(goc1) && StageReady(goc2); }
  CISPGOCDrv* GOC2Get() const { return goc2; }
  u64 State() const { return state; }
  u32 SectionId() const { return section; }
  // Points into the driver itself, not at a copy: it holds kBlendEntries values, is valid only
  // while the driver lives and shows later changes.
  u32 const* BlendWeights() const { return blend; }
  // Can be null when the driver was built without a configuration, so test it before use.
  CIspHWRegConfigVuno* RegConfig() const { return regs.cfg; }

 private:
  void YSHInit();
  // Colour matrix units: gains form (GOC) and matrix form (CCM, CSC).
  void UnitBypass(u32 base, bool b) { regs.Field(base, 0, 1, b); }
  // Gains arrive as u32, so the 16-bit values of the second stage widen without loss.
  void GainsSet(u32 base, u32 a, u32 b, u32 c);
  void GainsGet(u32 base, u32 g[3]);
  void Words17(u32 at, i32 const v[3]);
  void Words17Get(u32 at, i32 v[3]);
  void ClipSet(u32 lo, u32 hi, i32 const l[3], u32 const h[3]);
  void ClipGet(u32 lo, u32 hi, i32 l[3], u32 h[3]);
  void Counts(u32 at, u32 lo[3], u32 hi[3]);
  void CoefficientsSet(u32 at, i16 const c[9]);
  void CoefficientsGet(u32 at, i16 c[9]);
  void AlignedRegion(u32 at, u16 x0, u16 y0, u16 x1, u16 y1);
  // The table argument is one of the kTable ids and instance picks a copy within it. The CLUT
  // component enums convert to u32 implicitly, so they can be passed as the instance.
  int Table16(u32 table, u16* data, u32 offset, u32 instance, u32 count, bool write);
  int Table32(u32 table, u32* data, u32 offset, u32 instance, u32 count, bool write);

  // Holds the configuration pointer that RegConfig() returns, so there is no second copy to keep
  // in step.
  CISPShadowWords regs;
  u32 section;
  CISPGOCDrvVuno* goc1;
  CISPGOCDrvVuno* goc2;
  u64 state;
  u32 blend[kBlendEntries];
};
