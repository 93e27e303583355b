// The depth engine's register image: 193,064 bytes laid out as the engine's
// register map (image offset X is register-window offset X), the blocks the
// copy writes to the hardware, and the preset writers that give the image a
// known content before the block generators compute their fields.
#pragma once

#include "lumo/lumoTypes.h"

enum : u32 {
  kGlentRegsBytes = 0x2F228,
  kGlentRegsWords = kGlentRegsBytes / 4,
};

// Image offsets of the blocks and of the registers named by their users.
enum : u32 {
  kGlentScaler0 = 0x00000,
  kGlentDr0 = 0x01000,
  kGlentScaler1 = 0x02000,
  kGlentDr1 = 0x03000,
  kGlentRg = 0x08000,
  kGlentDsc = 0x09000,
  kGlentDxc = 0x0A000,
  kGlentRgs1 = 0x0B000,
  kGlentRgs0 = 0x0D000,
  kGlentGms = 0x0E000,
  kGlentStats0 = 0x0F000,  // ten blocks, 0x1000 apart
  kGlentPsb = 0x17000,
  kGlentOutput = 0x1B000,
  kGlentSelection = 0x1B034,
  kGlentS2dControl = 0x1B038,
  kGlentS2dSlope = 0x1B03C,
  kGlentS2dOffset = 0x1B040,
  kGlentControl = 0x1C000,
  kGlentPrediction = 0x1D000,
  kGlentReadSetup = 0x24000,
  kGlentWma = 0x25000,
  kGlentDmaControl0 = 0x26000,
  kGlentDmaControl1 = 0x27000,
  kGlentDmaControl2 = 0x28000,
  kGlentRma = 0x2E000,
  kGlentRmaChannel0 = 0x2E040,
  kGlentRmaChannel1 = 0x2E064,
  kGlentWmaChannels = 0x2F040,
  kGlentPage = 0x1000,
  kGlentStatsBlocks = 10,
  kGlentStatsBytes = 144,
  kGlentRgsBytes = 2560,
};

// The register image. Words are little-endian, as the engine reads them.
struct glentRegs_t {
  u32 word[kGlentRegsWords];
  u32& at(u32 offset) { return word[offset / 4]; }
  u32 at(u32 offset) const { return word[offset / 4]; }
  u8* bytes() { return reinterpret_cast<u8*>(word); }
  u8 const* bytes() const { return reinterpret_cast<u8 const*>(word); }
};
static_assert(sizeof(glentRegs_t) == kGlentRegsBytes, "register image size");

// One run of the full copy: a block's leading part that reaches the engine.
// `channel` marks a DMA channel record, whose words at record offsets 4 and
// 8 the copy leaves to the hardware.
struct sGlentBlock {
  u32 offset;
  u32 bytes;
  u8 channel;
};
enum : u32 { kGlentBlockCount = 47, kGlentFullCopyBytes = 19568, kGlentPartialCopyBytes = 2704 };
extern sGlentBlock const kGlentBlocks[kGlentBlockCount];

// The twelve write-DMA channel records, packed one after the other.
extern u32 const kGlentWmaRecord[12];

// Copies the image into the register window at physical address `window`
// with 32-bit stores in ascending order, cleaning each block's written range
// from the data cache. Partial: RGS/RFV unit 0 and the PSB block only.
// Returns the cache-clean result of the last block (0).
i32 glentRegs_memcpy(u64 window, glentRegs_t const* image, bool partial);

// The engine's power-on register state (written once, into a new image).
void glentResetValues(glentRegs_t* regs);
// Clears the whole image, then runs the eleven block presets in order.
void PresetVintal(glentRegs_t* regs);
void PresetVintal1(glentRegs_t* regs);
void PresetVintal2(glentRegs_t* regs);
void PresetVintal3(glentRegs_t* regs);
void PresetVintal4(glentRegs_t* regs);
void PresetVintal5(glentRegs_t* regs);
void PresetVintal6(glentRegs_t* regs);
void PresetVintal7(glentRegs_t* regs);
void PresetVintal8(glentRegs_t* regs);
void PresetVintal9(glentRegs_t* regs);
void PresetVintal10(glentRegs_t* regs);
void PresetVintal11(glentRegs_t* regs);

// Field helpers of the image: read-modify-write of bits [lo, lo + width) of
// a word, and the conversion of a real value to a field (times 2^scale,
// rounded half away from zero, to i32, low bits kept).
void glentSetField(glentRegs_t* regs, u32 offset, u32 lo, u32 width, u32 value);
u32 glentFixed(double value, int scale);
