// The noise block driver of a channel (block 0xD000-0xD9FF): colour
// conversions and gammas of the YCbCr sub-components, the temporal filter
// (CTF) with its motion table, the spatial noise filter (NF) and the chroma
// noise filter (CNF). Writes go into the channel's shadow register image;
// table read-backs come from the same configuration. Offsets are absolute
// byte offsets in the register image.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"

class CIspHWRegConfigVuno;

enum eNoiProcMLUTMode : u32 { kNoiProcMLUTMode0 = 0, kNoiProcMLUTMode1 = 1, kNoiProcMLUTMode2 = 2 };

// Sub-components of the block: conversions at 0, 2, 5 and 7, gammas at 1 and 6.
enum eCNoiClrProcComponent : u32 {
  kNoiCSC0 = 0,
  kNoiGamma1 = 1,
  kNoiCSC2 = 2,
  kNoiCSC5 = 5,
  kNoiGamma6 = 6,
  kNoiCSC7 = 7,
};

struct sNOIProcIOConfig {
  u16 width, height;
};

// Spatial noise filter switches and limits (byte offsets in the names).
struct sNFConfiguration {
  u8 f0, f1, f2, f3, f4, f5, f6, f7;
  u32 w8;
  u8 f12, f13, pad14[2];
  u32 w16, w20, w24;
  u16 h28, h30, h32, h34;
};
static_assert(sizeof(sNFConfiguration) == 36);

// Chroma noise filter set-up (byte offsets in the names).
struct sCNFConfiguration {
  u8 en[3], pad3;
  u32 w4, w8, w12, w16;
  u8 f20, pad21[3];
  u32 w24;
  u8 b28[6], pad34[2];
  u32 w36, w40;
  u16 h44, h46;
  u32 w48, w52, w56, w60;
  u8 b64[11], pad75;
  u16 h76;
  u8 b78[3], pad81;
};
static_assert(__builtin_offsetof(sCNFConfiguration, b28) == 28);
static_assert(__builtin_offsetof(sCNFConfiguration, w36) == 36);
static_assert(__builtin_offsetof(sCNFConfiguration, b64) == 64);
static_assert(__builtin_offsetof(sCNFConfiguration, h76) == 76);
static_assert(__builtin_offsetof(sCNFConfiguration, b78) == 78);

// The abstract noise block driver of the framework.
class CISPNOIProcDrv : public CISPDriver {
 public:
  CISPNOIProcDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual int Reset() = 0;
  virtual void DMAInfo() {}
  virtual void HostMetaDataDMAConfigInfoSet() {}
  virtual int Standby() { return 0; }
};

class CISPNOIProcDrvVuno : public CISPNOIProcDrv {
 public:
  enum : u32 {
    kDotLutEntries = 33,
    kLumaLutEntries = 33,
    kChromaSide = 17,
    kVertFiltEntries = 65,
    kYCoeffs = 25,
    kCTFStats = 6,
    kNoiseLevels = 19,
    kCTFLevels = 33,
  };
  // Table ids of the block.
  enum : u32 {
    kTableGamma1 = 74,
    kTableMotion = 76,
    kTableCTFStd = 77,
    kTableCTFChroma = 79,
    kTableCTFStat = 81,
    kTableStdY = 83,
    kTableCb = 85,
    kTableCr = 86,
    kTableVertFilt = 88,
    kTableGamma6 = 89,
  };

  // Without a configuration nothing is written (recording stand-ins).
  CISPNOIProcDrvVuno(char const* name, CObject* parent) : CISPNOIProcDrvVuno(name, parent, nullptr) {}
  CISPNOIProcDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config);

  virtual void SetRegConfig(CIspHWRegConfigVuno* config);
  int Reset() override;

  virtual void IOConfig(sNOIProcIOConfig const* c);
  virtual void SetSrcSize(u32 w, u32 h);

  virtual void CSCBypass(u32 c, bool bypass);
  virtual void CSCOffsetSet(u32 c, i32 const* in, i32 const* out);
  virtual void CSCOffsetGet(u32 c, i32* in, i32* out);
  virtual void CSCCoefficientsSet(u32 c, i16 const m[9]);
  virtual void CSCCoefficientsGet(u32 c, i16 m[9]);
  virtual void CSCClipSet(u32 c, i32 const lo[3], u32 const hi[3]);
  virtual void CSCClipGet(u32 c, i32 lo[3], u32 hi[3]);
  virtual void CSCClipCountGet(u32 c, u32 a[3], u32 b[3]);
  virtual void GammaBypass(u32 c, bool bypass);
  // (component, curve, not read, instance, count, write); -1 for a
  // component without a gamma.
  virtual int GammaMemAccess(u32 c, u16* data, u16, u16 instance, u16 count, bool write);

  virtual void CTFBypass(bool bypass);
  virtual u32 IsCTFBypass();
  virtual bool IsCTFBypass() const;
  virtual void NFBypass(bool bypass);
  virtual void CTFRegionSet(u16 x0, u16 y0, u16 x1, u16 y1);
  virtual void CTFRegionGet(sBTRect* r);
  // Nothing to program in this generation.
  virtual void NFRegionSet(u16, u16, u16, u16) {}
  virtual void NFRegionGet(sBTRect*) {}
  virtual void ConfigNF(sNFConfiguration const* c);
  virtual void ConfigSH() {}
  virtual int NFDotDetectLUTAccess(u16 t[33], bool write);
  virtual int NFstdYLUTAccess(u16 t[33], u16 field, bool write);
  virtual int NFCbLUTAccess(u16 t[17][17], bool write);
  virtual int NFCrLUTAccess(u16 t[17][17], bool write);
  virtual void NFYCoeffAccess(u8 const*, bool const*, u32, bool) {}
  virtual void NFYCoeffAccess(u8 c[25], bool flag[25], bool write);
  virtual void NFLinCoeffAccess() {}
  virtual void NFPhiParamSet() {}
  virtual void NFwLUTAccess() {}
  virtual void NFCoringThresLUTAccess() {}
  virtual void NFGainLUTAccess() {}
  virtual void NFYSharpLUTAccess() {}
  virtual void NFModulationLUTAccess() {}
  virtual void ConfigCNF(sCNFConfiguration const* c);
  virtual void CNFFiltCoeffSet(u16 const c[7]);
  virtual void CNFHorzFiltCoeffSet(u16 v);
  virtual int NFVertFiltLUTAccess(u16 t[65], u8 field, bool write);
  virtual int NFBlockInit();
  virtual int NFApply();
  // (sensor id, noise-model flag A, luma strength, chroma strength, gain A,
  // gain B, not read, noise-model value D, flags B and C, noise-model values
  // A and E, digital gain (1024 = 1.0), tuning select, white-balance gains
  // R, Gr, Gb, B, colour matrix in Q12 with rows Y, Cb, Cr). Refused with a
  // log, the filter state unchanged, for a zero digital gain or a zero R,
  // Gr or B gain.
  virtual void NFProcess(u32 sensorId, bool nmFlagA, u8 lumaStrength, u8 chromaStrength, u32 gainA, u32 gainB, u32,
                         u32 nmParamD, bool nmFlagB, bool nmFlagC, u16 nmParamA, u32 nmParamE, u32 digitalGain,
                         bool tuneSel, u16 const wb[4], i16 const m[9]);
  virtual void EnableCNF(bool on);
  virtual void CTFConfig(u16, u16 a, bool b, bool, eNoiProcMLUTMode mode, u32 c, u32 d, u32 e, u32 f);
  virtual void CTFConfig(u16 x, u16 a, bool b, bool y, eNoiProcMLUTMode mode);
  virtual int CTFMotionMemAccess(u16* data, u16, u16 count, bool write);
  virtual int CTFMotionMemAccess(u16* data, u16, u16 count, u16& lo, u16& hi, bool write);
  // (channel 0..3, not read, not read, numerator, denominator, fixed motion,
  // not read, gain A, gain B, scale select, noise-model value D, flags B and
  // C, noise-model values A and E, digital gain (1024 = 1.0), not read, half
  // motion). Refused with a log for a channel above 3 or a zero digital gain.
  virtual void CTFProcess(u8 channel, u16, u16, u64 num, u64 den, bool fixedMotion, bool, u32 gainA, u32 gainB,
                          u32 scaleSel, u32 nmParamD, bool nmFlagB, bool nmFlagC, u16 nmParamA, u32 nmParamE,
                          u32 digitalGain, bool, bool halfMotion);
  virtual void CTFStatProcess(u16);
  virtual void CTFdTotCoeffSet(u8 const c[3]);
  virtual void CTFChromaCoeffInOutSet(i8 const in[3], i8 const out[5]);

  // The filter state between NFProcess and NFApply, and the CTF results.
  u16 const* LumaLut() const { return lumaLut; }
  u16 const (*CbTable() const)[17] { return cbTable; }
  u16 const (*CrTable() const)[17] { return crTable; }
  u8 const* NFScalars() const { return nfScalars; }
  u16 const* CTFStats() const { return ctfStats; }
  u32 SectionId() const { return section; }
  CIspHWRegConfigVuno* RegConfig() const { return regs.cfg; }

 private:
  // The register group of a conversion component, 0 for none.
  static u32 Group(u32 c);
  int Table16(u32 table, u16* data, u32 count, u32 instance, bool write);

  CISPShadowWords regs;
  u32 section;
  u16 dotLut[kDotLutEntries];
  u16 lumaLut[kLumaLutEntries];
  u16 cbTable[kChromaSide][kChromaSide];
  u16 crTable[kChromaSide][kChromaSide];
  u8 nfScalars[5];
  u16 ctfStats[kCTFStats];
};
