// The gain-offset-clip stage of a block (white-balance gains, black level):
// plain 32-bit stores into the stage's words of a shadow register image.
// The creator hands over the address of the stage's first word (not owned);
// the stage neither widens the configuration's dirty range nor touches live
// registers. Channels are the four Bayer channels 0..3; any other channel is
// refused and leaves the words alone.
// A unit of three components (the colour block's GOC1, GOC2) keeps its
// words in the gains form: three gains from +0x0C, pre- and post-offsets
// from +0x18 and +0x24, clip minima and maxima from +0x30 and +0x3C, low
// and high counters from +0x48 and +0x54, and no region. An instance made
// with that layout addresses those words, takes components 0..2 only and
// refuses the region.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CISPGOCDrvVuno : public CISPGOCDrv {
 public:
  // Word offsets (bytes from the stage's first word).
  enum : u32 {
    kBypass = 0x00, kRegionStart = 0x0C, kRegionEnd = 0x10, kGain = 0x14, kOffset0 = 0x24, kOffset1 = 0x34,
    kClip0 = 0x44, kClip1 = 0x54, kLowCount = 0x64, kHighCount = 0x74, kWords = 0x84 / 4
  };
  enum Layout : u8 { kBayer4, kGains3 };
  CISPGOCDrvVuno(char const* name, CObject* parent, u32* block, Layout layout = kBayer4)
      : CISPGOCDrv(name, parent), block(block), layout(layout) {}

  void Enable(bool enable) override;
  void RegionSet(u32 x0, u32 y0, u32 x1, u32 y1) override;
  void RegionGet(sBTRect* rect) override;
  // Unsigned fixed point, 4096 = 1.0; the whole word takes the 16-bit value.
  void GainSet(u32 channel, u32 gain) override;
  void GainGet(u16* out) override;
  void OffsetsSet(u32 channel, u32 first, u32 second) override;
  void ClipsSet(u32 channel, u32 first, u32 second) override;
  u32 GetLowCount(u32 channel) override;
  u32 GetHighCount(u32 channel) override;
  u32* Block() const { return block; }

 private:
  u32 Rd(u32 offset) const { return block != nullptr ? block[offset / 4] : 0; }
  void Wr(u32 offset, u32 value) {
    if (block != nullptr) block[offset / 4] = value;
  }
  bool Channel(u32 channel) const;
  // Byte offset of the word of `field` (a kBayer4 offset) for a channel in this layout.
  u32 At(u32 field, u32 channel) const;
  u32* block;
  Layout layout;
};
