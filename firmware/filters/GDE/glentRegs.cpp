// The depth engine's block table, its copy into the register window and the
// field helpers of the image.
#include "filters/GDE/glentRegs.h"

#include "lumo/lumoArm.h"
#include "lumo/lumoRegs.h"

u32 const kGlentWmaRecord[12] = {0x2F040, 0x2F068, 0x2F090, 0x2F0B8, 0x2F0E4, 0x2F110,
                                 0x2F138, 0x2F160, 0x2F188, 0x2F1B0, 0x2F1D8, 0x2F200};

sGlentBlock const kGlentBlocks[kGlentBlockCount] = {
    {kGlentScaler0, 512, 0},  {kGlentDr0, 2332, 0},     {kGlentScaler1, 512, 0}, {kGlentDr1, 2332, 0},
    {kGlentRg, 704, 0},       {kGlentDsc, 2560, 0},     {kGlentDxc, 124, 0},     {kGlentRgs1, 2560, 0},
    {kGlentRgs0, 2560, 0},    {kGlentGms, 60, 0},       {0x0F000, 144, 0},       {0x10000, 144, 0},
    {0x11000, 144, 0},        {0x12000, 144, 0},        {0x13000, 144, 0},       {0x14000, 144, 0},
    {0x15000, 144, 0},        {0x16000, 144, 0},        {0x17000, 144, 0},       {0x18000, 144, 0},
    {kGlentOutput, 84, 0},    {kGlentControl, 8, 0},    {kGlentPrediction, 2816, 0},
    {0x24000, 32, 0},         {0x24020, 20, 0},         {0x24034, 20, 0},        {0x24048, 36, 0},
    {0x2406C, 36, 0},         {kGlentWma, 108, 0},      {kGlentDmaControl0, 48, 0},
    {kGlentDmaControl1, 48, 0}, {kGlentDmaControl2, 48, 0}, {kGlentRma, 8, 0},
    {kGlentRmaChannel0, 36, 1}, {kGlentRmaChannel1, 36, 1}, {0x2F040, 40, 1},      {0x2F068, 40, 1},
    {0x2F090, 40, 1},         {0x2F0B8, 44, 1},         {0x2F0E4, 44, 1},        {0x2F110, 40, 1},
    {0x2F138, 40, 1},         {0x2F160, 40, 1},         {0x2F188, 40, 1},        {0x2F1B0, 40, 1},
    {0x2F1D8, 40, 1},         {0x2F200, 40, 1},
};

namespace {

void CopyBlock(u64 window, glentRegs_t const* image, sGlentBlock const& b) {
  for (u32 at = 0; at < b.bytes; at += 4) {
    if (b.channel && (at == 4 || at == 8)) continue;  // owned by the hardware
    lumoRegWrite32(window + b.offset + at, image->at(b.offset + at));
  }
  WriteBackDataCacheRange(reinterpret_cast<void const*>(static_cast<uintptr_t>(window + b.offset)), b.bytes);
}

}  // namespace

i32 glentRegs_memcpy(u64 window, glentRegs_t const* image, bool partial) {
  if (window == 0 || image == nullptr) return -1;
  if (partial) {
    CopyBlock(window, image, sGlentBlock{kGlentRgs0, kGlentRgsBytes, 0});
    CopyBlock(window, image, sGlentBlock{kGlentPsb, kGlentStatsBytes, 0});
    return 0;
  }
  for (sGlentBlock const& b : kGlentBlocks) CopyBlock(window, image, b);
  return 0;
}

void glentSetField(glentRegs_t* regs, u32 offset, u32 lo, u32 width, u32 value) {
  if (regs == nullptr || offset + 4 > kGlentRegsBytes || lo >= 32 || width == 0 || lo + width > 32) return;
  u32 mask = (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lo;
  u32& w = regs->at(offset);
  w = (w & ~mask) | ((value << lo) & mask);
}

u32 glentFixed(double value, int scale) {
  double v = value;
  for (int i = 0; i < scale; ++i) v *= 2.0;
  for (int i = 0; i > scale; --i) v *= 0.5;
  if (!(v == v)) return 0;  // NaN: no field value
  constexpr double kLimit = 9.2e18;
  if (v > kLimit) v = kLimit;
  if (v < -kLimit) v = -kLimit;
  i64 r = v >= 0 ? static_cast<i64>(v + 0.5) : -static_cast<i64>(-v + 0.5);
  return static_cast<u32>(static_cast<u64>(r));
}
