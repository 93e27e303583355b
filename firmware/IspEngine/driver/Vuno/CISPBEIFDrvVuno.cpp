/*
 * Turns the frame size and output settings into masked read-modify-writes of two configuration
 * words, so the bits outside each mask survive a call.
 */
#include "IspEngine/driver/Vuno/CISPBEIFDrvVuno.h"

#include "IspEngine/CIspHWRegConfigVuno.h"

CISPBEIFDrvVuno::CISPBEIFDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* cfg)
    : CISPBEIFDrv(name, parent), config(cfg), section(cfg != nullptr ? cfg->GetSectionIdFromOffset(kFrameSize) : 0) {}

void CISPBEIFDrvVuno::Field(u32 offset, u32 mask, u32 value) {
  if (config == nullptr) return;
  u32 v = 0;
  config->ReadRegValue(offset, &v);
  config->WriteRegValue(offset, (v & ~mask) | (value & mask));
}

void CISPBEIFDrvVuno::SrcFrameSizeSet(u16 width, u16 height) {
  Field(kFrameSize, 0x1FFF0FFF, (width & 0xFFFu) | u32(height & 0x1FFF) << 16);
}

void CISPBEIFDrvVuno::BEIFConfig(u64, u32 format, bool flag) {
  // Format 2 with the flag false gives 0x400 | 0x10 = 0x410.
  Field(kOutput, 0x610, (flag ? 0u : 0x10u) | (format & 3) << 9);
}
