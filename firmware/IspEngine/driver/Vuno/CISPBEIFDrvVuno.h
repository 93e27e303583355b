// The back-end interface of a channel's main ISP: the source frame size and
// the output configuration, read-modify-written in the channel's shadow
// register configuration. A driver made without a configuration writes
// nothing.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPBEIFDrvVuno : public CISPBEIFDrv {
 public:
  enum : u32 { kFrameSize = 0x14670, kOutput = 0x14674 };
  CISPBEIFDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config);
  // Width 12 bits, height 13 bits; the bits around them are kept.
  void SrcFrameSizeSet(u16 width, u16 height) override;
  // Output format in bits 10:9; bit 4 set when the flag is false.
  void BEIFConfig(u64 unused, u32 format, bool flag) override;
  u32 Section() const { return section; }

 private:
  void Field(u32 offset, u32 mask, u32 value);
  CIspHWRegConfigVuno* config;
  u32 section;
};
