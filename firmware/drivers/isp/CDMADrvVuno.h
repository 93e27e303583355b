// The DMA drivers of the directly written ISP blocks: a source DMA reads a
// frame from memory into a block, a destination DMA writes a block's output
// to memory. Each keeps a register block per bank and writes through the
// bank selected. Formats are DMA pixel format codes (RAW8 0, RAW10 1, RAW12
// 2, RAW14 3, RAW16 4, ARGB8888 9, YCC4228_1Plane 16, ...).
#pragma once

#include "bases/CDeviceDriver.h"

enum : u32 {
  kDMAFormatRAW8 = 0,
  kDMAFormatRAW10 = 1,
  kDMAFormatRAW12 = 2,
  kDMAFormatRAW14 = 3,
  kDMAFormatRAW16 = 4,
  kDMAFormatUnknown = 0xFFFFFFFFu,
};

// One entry of the DMA-configuration section of the host metadata record
// (40 bytes): the DMA as its driver last configured it.
struct sDMAConfigInfo {
  char name[32];
  u8 valid;
  u8 packing;       // 1 unpacked
  u8 format;        // pixel format code
  u8 bitsPerPixel;
  u16 width;
  u16 height;
};
static_assert(sizeof(sDMAConfigInfo) == 40, "a DMA-configuration entry is 40 bytes");

class CDMADrv : public CDeviceDriver {
 public:
  CDMADrv(char const* name, CObject* parent, void* bank0, void* bank1) : CDeviceDriver(name, parent, bank0, bank1) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }

  virtual int Config(u32 width, u32 height, u32 format, u32 packing, u32 compandExpand) = 0;
  virtual void ConfigFormat(u32 format, u32 packing, u32 compandExpand) = 0;
  virtual void Enable(bool on) = 0;
  virtual void CmpEnable(bool on) = 0;
  virtual void DMAConfig(u64 address, u32 stride, u32 x, u32 y) = 0;
  virtual void RTTraffic(bool on) = 0;
  virtual void DMACmpConfig(u64 address, u32 offset, u32 secondOffset) = 0;
  virtual void DMACmpConfig(u64 address, u32 offset, u32 secondOffset, u32 unused) = 0;
  virtual void DMAConfigBaseStride(u64 address, u32 stride) = 0;
  virtual void PixelScaleOffsetConfig(u32 offset, u32 scale, bool flag) = 0;
  virtual void RegionSet(u32 x, u32 y, u32 width, u32 height) = 0;
  virtual int DMAConfigInfoGet(u32 section, void* hostMetadata) = 0;
  virtual void CompandSet(bool compand, bool expand) = 0;
  virtual void SrcSizeSet(u32 width, u32 height) = 0;
  virtual void OffsetSet(u32 x, u32 y) = 0;

  // Name and bits per pixel of a format code ("UNKNOWN" and 0 for codes not defined).
  static char const* GetDMAPixelFormatString(u32 format);
  static u32 GetBitsPerPixel(u32 format);
  // The physical address a DMA takes: the platform base plus the address's
  // low 31 bits, aligned down to `align` bytes.
  static u32 PhysicalAddress(u64 address, u32 align);
};

// The shared code of both directions; the word numbers differ.
class CDMADrvVuno : public CDMADrv {
 public:
  struct sLayout {
    u32 format, address, stride, offsets, size, scale;
  };
  CDMADrvVuno(char const* name, CObject* parent, void* bank0, void* bank1, sLayout const& layout)
      : CDMADrv(name, parent, bank0, bank1), words(layout) {}

  int Config(u32 width, u32 height, u32 format, u32 packing, u32 compandExpand) override;
  void ConfigFormat(u32 format, u32 packing, u32 compandExpand) override;
  void Enable(bool on) override;
  void CmpEnable(bool) override {}
  void DMAConfig(u64 address, u32 stride, u32 x, u32 y) override;
  void RTTraffic(bool on) override;
  void DMACmpConfig(u64, u32, u32) override {}
  void DMACmpConfig(u64, u32, u32, u32) override {}
  void DMAConfigBaseStride(u64 address, u32 stride) override;
  void PixelScaleOffsetConfig(u32 offset, u32 scale, bool flag) override;
  void RegionSet(u32, u32, u32, u32) override {}
  // While enabled: the next free entry of the DMA-configuration section of
  // the record (the host metadata service's, for `section`) gets this DMA's
  // name, format and size. -1 when disabled, without the service or when the
  // section has no free entry.
  int DMAConfigInfoGet(u32 section, void* hostMetadata) override;
  void CompandSet(bool compand, bool expand) override;
  void SrcSizeSet(u32, u32) override {}
  void OffsetSet(u32 x, u32 y) override;
  using CDeviceDriver::Info;
  int Info() const override;

  bool Enabled() const { return (Word(0) & 1u) != 0; }
  u32 Word(u32 word) const;
  void WordSet(u32 word, u32 value);
  void Field(u32 word, u32 mask, u32 value) { WordSet(word, (Word(word) & ~mask) | (value & mask)); }

 protected:
  sLayout words;
};

class CDMADrvVunoSrc : public CDMADrvVuno {
 public:
  CDMADrvVunoSrc(char const* name, CObject* parent, void* bank0, void* bank1);
  void SrcSizeSet(u32 width, u32 height) override;
};

class CDMADrvVunoDst : public CDMADrvVuno {
 public:
  CDMADrvVunoDst(char const* name, CObject* parent, void* bank0, void* bank1);
  void CmpEnable(bool on) override;
  void DMACmpConfig(u64 address, u32 offset, u32 secondOffset) override;
  void RegionSet(u32 x, u32 y, u32 width, u32 height) override;
};

namespace PDAF {
namespace ISP {
struct PDP;
}
}  // namespace PDAF

// The phase-detection pixel stage. Its parameter record, in the order this
// driver writes it: the stage's sixteen pattern entries of three words
// (first word, position, third word) as three arrays, then the parameter
// words and the four gain tables.
struct sPDPParams {
  u32 control;
  u32 pattern[16];
  u32 position[16];  // x (13 bits) | y (13 bits) << 16
  u32 pattern2[16];
  u32 params4[4];
  u32 params2[2];
  u32 params3[3];
  u16 gain[4][289];
};

class CPDPDrv : public CDeviceDriver {
 public:
  CPDPDrv(char const* name, CObject* parent, void* bank0, void* bank1) : CDeviceDriver(name, parent, bank0, bank1) {}
};

class CPDPDrvVuno : public CPDPDrv {
 public:
  CPDPDrvVuno(char const* name, CObject* parent, void* bank0, void* bank1) : CPDPDrv(name, parent, bank0, bank1) {}
  int Reset() override { return 1; }
  int Standby(bool) override { return 1; }
  virtual void PDPBypass(bool on);
  // The phase-detection library is not part of this image: refused.
  virtual int PDPSet(u32 sensor, u32 input);
  virtual void PDPSetParams(sPDPParams const* params, i32 xShift, i32 yShift);
  // The phase-detection library's record (the frame's parameter set): the
  // same registers, its words mapped to them as their order names them
  // (control; parameters at 4 to 16, 4644, 4648 and 4844 to 4852; S0, S1
  // and S2 the pattern entries' first words, positions and third words),
  // and its 1,156-word table through the table port from entry 0.
  virtual void PDPSetParams(PDAF::ISP::PDP const* record, i32 xShift, i32 yShift);
  virtual void PDPSetBlackLevel(u32 level);

  enum : u32 { kTableAccess = 13, kTableData = 14 };

 private:
  u32 Word(u32 word) const;
  void WordSet(u32 word, u32 value);
  // The stage's registers but its tables.
  void StageWrite(u32 control, u32 const* first, u32 const* position, u32 const* third, u32 const* params4,
                  u32 const* params2, u32 const* params3, i32 xShift, i32 yShift);
};
