/*
 * Programs the vision block by read-modify-write of 32-bit registers, addressed as word indexes
 * from the base of the bank in use. The statistics driver creates its DMA, resizer and
 * phase-detection sub-drivers at fixed byte offsets in both banks, and passes a bank selection on
 * to the DMAs and resizers so that they write the same bank as the block itself. Setters mask each
 * argument to its field, so a value that is too large is cut down, not refused. Neighbouring bits
 * are kept, which lets setters that share a word run in either order.
 */
#include "drivers/isp/CVisionStatsDrvVuno.h"

#include "drivers/isp/CDMADrvVuno.h"
#include "lumo/lumoRegs.h"

namespace {
void* At(void* base, u32 bytes) { return (void*)((uintptr_t)base + bytes); }
// Single-precision rounding, halves away from zero.
u32 Round(float v) { return (u32)(i32)(v < 0 ? v - 0.5f : v + 0.5f); }
}  // namespace

// ---- resizer ----

u32 CVisionResDrvVuno::Word(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CVisionResDrvVuno::WordSet(u32 word, u32 value) {
  lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value);
}

// Bit 0 of word 0 is a disable bit, so turning the resizer on clears it. The mode bits of
// SetResMode in the same word survive.
void CVisionResDrvVuno::Enable(bool on) { WordSet(0, (Word(0) & ~1u) | (on ? 0u : 1u)); }

void CVisionResDrvVuno::SetResMode(bool horizontal, bool vertical) {
  WordSet(0, (Word(0) & ~0x30u) | (horizontal ? 0x10u : 0u) | (vertical ? 0x20u : 0u));
}

// Each size has 13 bits: 8191 is the largest, and 8192 would be stored as 0.
void CVisionResDrvVuno::SetSrcSize(u32 width, u32 height) {
  WordSet(1, (Word(1) & ~0x1FFF1FFFu) | (width & 0x1FFFu) | (height & 0x1FFFu) << 16);
}

// Takes values already in fixed point and overwrites words 2 to 8 whole, with no read first.
// Offsets keep 17 bits, steps and inverses 19.
void CVisionResDrvVuno::SetupRes(u32 xOffset, u32 yOffset, u32 xStep, u32 yStep, u32 xInverse, u32 yInverse,
                                 u32 outputWidth, u32 outputHeight) {
  WordSet(2, (outputWidth & 0x1FFFu) | (outputHeight & 0x1FFFu) << 16);
  WordSet(3, xOffset & 0x1FFFFu);
  WordSet(4, yOffset & 0x1FFFFu);
  WordSet(5, xStep & 0x7FFFFu);
  WordSet(6, yStep & 0x7FFFFu);
  WordSet(7, xInverse & 0x7FFFFu);
  WordSet(8, yInverse & 0x7FFFFu);
}

// Converts to fixed point: offsets in eighths of a pixel, steps and inverses with 16 fraction
// bits. A source 1920 wide and an output of 640 give sx = 3.0, a step of 196608 and an inverse of
// 21845. With 19 bits kept, a ratio or its inverse must stay below 8.0.
void CVisionResDrvVuno::SetupRes(float xOffset, float yOffset, float sourceWidth, float sourceHeight,
                                 u32 outputWidth, u32 outputHeight) {
  // An output of 0 pixels has no step: nothing is programmed.
  if (outputWidth == 0 || outputHeight == 0) return;
  float sx = sourceWidth / (float)outputWidth, sy = sourceHeight / (float)outputHeight;
  // A source size of 0 gives a step of 0; its inverse is then set to 0 instead of dividing by
  // zero.
  u32 ix = sx != 0.0f ? Round((1.0f / sx) * 65536.0f) : 0, iy = sy != 0.0f ? Round((1.0f / sy) * 65536.0f) : 0;
  SetupRes(Round(xOffset * 8.0f), Round(yOffset * 8.0f), Round(sx * 65536.0f), Round(sy * 65536.0f), ix, iy,
           outputWidth, outputHeight);
}

// ---- vision statistics ----

CVisionStatsDrvVuno::CVisionStatsDrvVuno(char const* name, CObject* parent, void* bank0, void* bank1)
    : CVisionStatsDrv(name, parent, bank0, bank1),
      inputDMA(new CDMADrvVunoSrc("ProcDMAIn", this, At(bank0, kInputDMA), At(bank1, kInputDMA))),
      outputDMA(new CDMADrvVunoDst("ProcDMAOut", this, At(bank0, kOutputDMA), At(bank1, kOutputDMA))),
      pipe0ResOut(new CDMADrvVunoDst("ProcPipe0ResOut", this, At(bank0, kPipe0ResOutDMA), At(bank1, kPipe0ResOutDMA))),
      keyResOut(new CDMADrvVunoDst("ProcKeyResOut", this, At(bank0, kKeyResOutDMA), At(bank1, kKeyResOutDMA))),
      pipe0Res(new CVisionResDrvVuno("ProcPipe0Res", this, At(bank0, kPipe0Res), At(bank1, kPipe0Res))),
      keyRes(new CVisionResDrvVuno("ProcKeyRes", this, At(bank0, kKeyRes), At(bank1, kKeyRes))),
      pdp(new CPDPDrvVuno("PDP", this, At(bank0, kPDP), At(bank1, kPDP))) {}

CVisionStatsDrvVuno::~CVisionStatsDrvVuno() {
  delete inputDMA;
  delete outputDMA;
  delete pipe0ResOut;
  delete keyResOut;
  delete pipe0Res;
  delete keyRes;
  delete pdp;
}

u32 CVisionStatsDrvVuno::Word(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CVisionStatsDrvVuno::WordSet(u32 word, u32 value) {
  lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value);
}

int CVisionStatsDrvVuno::Reset() {
  if (inputDMA != nullptr) inputDMA->PixelScaleOffsetConfig(0, 0, true);
  return 0;
}

void CVisionStatsDrvVuno::RegisterBankSelect(eRegisterBankSelection bank) {
  CDeviceDriver::RegisterBankSelect(bank);
  CDeviceDriver* subs[6] = {inputDMA, outputDMA, pipe0ResOut, keyResOut, pipe0Res, keyRes};
  for (CDeviceDriver* d : subs)
    if (d != nullptr) d->RegisterBankSelect(bank);
}

CDMADrv* CVisionStatsDrvVuno::DMAGet(u32 index) {
  return index == 0 ? (CDMADrv*)inputDMA : index == 1 ? (CDMADrv*)outputDMA : nullptr;
}

CDMADrv* CVisionStatsDrvVuno::Pipe0ResizerOutput() const { return pipe0ResOut; }

// The mapping has gaps and is not in order (4 gives 9, 7 gives 18), so a new format needs its own
// case. InputConfig passes the result to the DMA's Config.
u32 CVisionStatsDrvVuno::DMAFormat(i32 format) {
  switch (format) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 9;
    case 7: return 18;
    case 11: return 16;
    case 14: return 10;
    case 15: return 4;
    default: return kDMAFormatUnknown;
  }
}

// Answers -1 before touching a register when the configuration or the input DMA is missing.
// Otherwise the size, mode and selection are written whatever the DMA's Config returned, and that
// code is the result.
int CVisionStatsDrvVuno::InputConfig(sVisionDrvIOConfig const* c, u32 inputSelect, u32 outputSelect) {
  if (c == nullptr || inputDMA == nullptr) return -1;
  int rc = inputDMA->Config(c->width, c->height, DMAFormat(c->pixelFormat), c->packType, 0);
  Field(0, 0x1FFF3FFFu, (c->width & 0x3FFFu) | (c->height & 0x1FFFu) << 16);
  Field(1, 3u, c->inputMode);
  // These two registers have absolute addresses, so the bank selection does not affect them. An
  // outputSelect of 1 takes the second; other values take the first.
  u64 sel = outputSelect == 1 ? kInputSelect1 : kInputSelect0;
  lumoRegWrite32(sel, (lumoRegRead32(sel) & ~0x3Fu) | (inputSelect & 0x3Fu));
  return rc;
}

void CVisionStatsDrvVuno::PreProcessingConfig(u32 pixelType, u32 downSize) {
  Field(100, 0xFu, (downSize & 3u) | (pixelType & 3u) << 2);
}

// Shares word 100 with PreProcessingConfig, which owns bits 0 to 3. For h = 1, v = 2 and the flag
// set, the value is 0x910.
void CVisionStatsDrvVuno::PreProcessingSubsampleFactorSet(u32 h, u32 v, bool flag) {
  Field(100, 0xF10u, (h & 3u) << 8 | (v & 3u) << 10 | (flag ? 0x10u : 0u));
}

void CVisionStatsDrvVuno::PreProcessingOffsetSet(u32 x, u32 y) { Field(101, 0x77u, (x & 7u) | (y & 7u) << 4); }

void CVisionStatsDrvVuno::PreProcessingLumaCoeffSet(u32 r, u32 g, u32 b) {
  Field(102, 0xFFFFFFu, (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16);
}

// Bypass is the same as factor 0: both clear bits 12 and 13.
void CVisionStatsDrvVuno::DecimationConfig(u32 factor, bool bypass) {
  Field(1266, 0x3000u, bypass ? 0u : (factor & 3u) << 12);
}

void CVisionStatsDrvVuno::GlobalLutConfig(bool on) { Field(104, 1u, on ? 0u : 1u); }

// The start index, taken modulo 128, must be written before the data port at word 106. The loop
// does not write the index again, so it relies on the hardware to step it at each access. A null
// buffer sets the index and moves no data.
void CVisionStatsDrvVuno::GlobalLutMemAccess(u8* buffer, u32 start, u32 count, bool write) {
  WordSet(105, (start & 0x7Fu) | 1u << 16);
  if (buffer == nullptr) return;
  for (u32 i = 0; i < count; ++i) {
    if (write)
      WordSet(106, buffer[i]);
    else
      buffer[i] = (u8)Word(106);
  }
}

void CVisionStatsDrvVuno::PDPEnable(bool on) {
  if (pdp != nullptr) pdp->PDPBypass(!on);
}
void CVisionStatsDrvVuno::PDPSetParams(sPDPParams const* params, i32 xShift, i32 yShift) {
  if (pdp != nullptr) pdp->PDPSetParams(params, xShift, yShift);
}
void CVisionStatsDrvVuno::PDPSetParams(PDAF::ISP::PDP const* record, i32 xShift, i32 yShift) {
  if (pdp != nullptr) pdp->PDPSetParams(record, xShift, yShift);
}
void CVisionStatsDrvVuno::PDPSetBlackLevel(u32 level) {
  if (pdp != nullptr) pdp->PDPSetBlackLevel(level);
}

// Here bit 0 disables, as in GlobalLutConfig, while the bit of MMSEnable enables.
void CVisionStatsDrvVuno::VNFEnable(bool on) { Field(108, 1u, on ? 0u : 1u); }
void CVisionStatsDrvVuno::MMSEnable(bool on) { Field(220, 1u, on ? 1u : 0u); }
