// The driver of one raw scaler of the raw-processing block (block base 0x2000
// or 0x6000): PDC with its fixed-pattern tables, static and dynamic defect
// pixel correction, SLIN, FPNR, the FHS horizontal scaler, and the crop and
// merge units that split a wide frame between the two scalers. It owns the
// scaler's phase-detection pixel stage ("PDP") and black-level stage
// ("BLC"). Every write goes into the shadow register configuration; a
// driver without a configuration does nothing.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPFEStatsDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPGOCDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspHWRegConfigVuno;
struct sRawProcDPCVicoSettings;
struct sRawProcDPCVicoConfig;

// Input or output geometry of the raw path.
struct sRawProcIOConfig {
  u16 width;
  u16 height;
  u32 firstPixel;  // eFEFirstPixelType, 2 bits used
};

class CISPRawScaleDrv : public CISPDriver {
 public:
  CISPRawScaleDrv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
};

class CISPRawScaleDrvVuno : public CISPRawScaleDrv {
 public:
  enum : u32 {
    kBase0 = 0x2000,
    kBase1 = 0x6000,
    // The fixed-pattern (PDC) register image as the phase-detection
    // subsystem lays it out: a flag byte, then u32 words 1..1602.
    kPdcWords = 1603,
    kPdcRecordBytes = kPdcWords * 4,
  };
  CISPRawScaleDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config = nullptr, u32 section = 0,
                      u64 base = kBase0);
  ~CISPRawScaleDrvVuno() override;
  // Whether construction got its stage drivers.
  bool Ready() const { return InTree() && StageReady(pdp) && StageReady(blc); }

  virtual int Reset();
  virtual int Standby() { return 0; }
  virtual void IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out);
  virtual void DPCRegionSet(u16, u16, u16, u16) {}
  virtual void DPCRegionGet(sBTRect*) {}
  // The static defect table's address; 0 turns the static input off.
  virtual void DPCInputStaticTableConfig(u32 address);
  virtual void DPCOutputConfig(u32 address);
  virtual void DPCDefectivePixelCountGet(u32* a, u32* b, u32* c, u32* d);
  virtual void PDCBypass(bool on);
  virtual u32 IsPDCBypass() const;
  virtual void DPCDisable();
  virtual void DPCConfigSettings(sRawProcDPCVicoSettings const* settings);
  virtual void DPCConfig(sRawProcDPCVicoConfig const* config);
  virtual void SLINBypass(bool on);
  virtual void FPNRBypass(bool on);
  virtual void SlinEnable(bool on);
  // (channel, data, unused, count, write): channel 4 or more reaches every
  // instance; the table's result.
  virtual int SLinMemAccess(u32 channel, u32* data, u32 unused, u32 count, bool write);
  virtual void SLinOffsetInSet(u32 channel, u32 value);
  virtual void ZeroBiasSet(u16 bias);
  virtual void CheckProcessingStart() {}
  virtual void BlockInit() {}
  // The PDC register image (kPdcRecordBytes bytes); -1 for none.
  virtual int PDCSetFP(void const* pdc);
  virtual int PDCSetConfigFP(void const* pdc);
  virtual bool IsFPCEnabled() const;
  virtual bool IsDPCEnabled() const;
  virtual void PDPBypass(bool on);
  virtual u32 IsPDPBypass() const;
  virtual int PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& input);
  virtual void PDPSetParams(PDAF::ISP::PDP const* record, i32 dx, i32 dy);
  virtual void PDPSetBlackLevel(i16 level);
  virtual void DynamicDPCOutputConfig(bool on, u32 address);
  virtual void FHSBypass(bool on);
  // Output widths of 0 program a zero ratio; wider than the input are refused.
  virtual void FHSConfig(u16 inWidth, u16 outWidth);
  virtual void MergeConfig(bool on, u32 start, u32 end, u32 width, u32 height, bool flag);
  virtual CISPGOCDrv* BLCGet() { return blc; }
  virtual void SetSrcSize(u32 width, u32 height);
  virtual void SetCropSrcSize(u32 width, u32 height);
  virtual void CropConfig(bool on, u32 x, u32 y, u32 width, u32 height);

  u32 Index() const { return index; }
  u64 Base() const { return base; }
  u32 Section() const { return section; }

 protected:
  // Table id of the instance (the RSCL1 tables follow RSCL0's by 25).
  u32 Table(u32 id0) const { return id0 + 25 * index; }
  template <typename T>
  int TableWrite(u32 id0, T* data, u32 count, u32 instance);

  CIspHWRegConfigVuno* cfg;
  u32 section;
  u32 index;
  u64 base;
  CISPPDPDrvVuno* pdp;
  CISPGOCDrvVuno* blc;
  CISPShadowWords regs;  // the scaler's block
  CISPShadowWords abs;   // the crop and merge units at absolute offsets
};
