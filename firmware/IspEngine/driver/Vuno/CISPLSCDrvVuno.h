// The lens-shading stage of a block: the geometry of its gain grid, as plain
// 32-bit stores into the stage's words of a shadow register image (the
// creator hands over the address of the first word, not owned). The gain
// grid itself is not loaded through this stage.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CISPLSCDrvVuno : public CISPLSCDrv {
 public:
  enum : u32 {
    kBypass = 0x00, kRegionStart = 0x0C, kRegionEnd = 0x10, kFirstPix = 0x14, kIntervalH = 0x18,
    kIntervalV = 0x1C, kSpacing = 0x20, kOffsetH = 0x24, kOffsetV = 0x28, kWords = 0x2C / 4
  };
  CISPLSCDrvVuno(char const* name, CObject* parent, u32* block) : CISPLSCDrv(name, parent), block(block) {}

  void Enable(bool enable) override;
  bool IsEnabled() override { return (Rd(kBypass) & 1u) == 0; }
  void ConfigFirstPix(u32 type) override { Wr(kFirstPix, type & 3); }
  void RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override;
  void RegionGet(sBTRect* rect) override;
  // The grid steps as the hardware takes them (2^32 / cell size), unmasked.
  void GridIntervalSet(u32 h, u32 v, u32 = 0) override {
    Wr(kIntervalH, h);
    Wr(kIntervalV, v);
  }
  void GridOffsetSet(u32 h, u32 v) override {
    Wr(kOffsetH, h & 0x1FFFFFFF);
    Wr(kOffsetV, v & 0x1FFFFFFF);
  }
  void GridSpacingSet(u32 h, u32 v) override { Wr(kSpacing, (u16(h) & 3u) | (u32(u16(v) & 3u) << 16)); }
  // Nothing to program in this generation.
  void GridAccessSet(u32, u32) override {}
  void LSCTableSet(u64, u32) override {}
  void ConfigPixelFormat(u32, u32) override {}
  u32 Word(u32 word) const { return Rd(4 * word); }
  u32* Block() const { return block; }

 private:
  u32 Rd(u32 offset) const { return block != nullptr ? block[offset / 4] : 0; }
  void Wr(u32 offset, u32 value) {
    if (block != nullptr) block[offset / 4] = value;
  }
  u32* block;
};
