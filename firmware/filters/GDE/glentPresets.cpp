// The depth engine's reset values and working presets. The short blocks are
// written word for word; the long tuning runs (scaler filter phases, the DR
// curve, the DSC, RGS/RFV and prediction tables) are generated from their
// tuning rules into the same words.
#include <string.h>

#include "filters/GDE/glentRegs.h"

namespace {

struct sWord {
  u32 offset, value;
};

void Put(glentRegs_t* r, sWord const* words, u32 count) {
  for (u32 i = 0; i < count; ++i) r->at(words[i].offset) = words[i].value;
}
template <u32 N>
void Put(glentRegs_t* r, sWord const (&words)[N]) {
  Put(r, words, N);
}

// Scaler of one input: control, sizes, steps and the filter table at 0x100:
// 64 words inside the block's 512 copied bytes, two a phase (the weight of
// the nearer tap, then of the farther, in units of 2^-28).
void Scaler(glentRegs_t* r, u32 base, u32 control) {
  sWord const w[] = {{base + 0x00, control}, {base + 0x0C, 0x28FC5F}, {base + 0x10, 0x51F45F},
                     {base + 0x14, 0x3FFE0000}, {base + 0x18, 0x3FFE0000}, {base + 0x1C, 0x20000},
                     {base + 0x20, 0x20000}};
  Put(r, w);
  for (u32 p = 0; p < 32; ++p) {
    r->at(base + 0x100 + 8 * p) = (32 - p) << 23;
    r->at(base + 0x104 + 8 * p) = p << 23;
  }
}

// DR block of one input: controls and its 519-word companding curve.
void Dr(glentRegs_t* r, u32 base, u32 control) {
  sWord const w[] = {{base + 0x00, control},  {base + 0x10, 0x83FF21FF}, {base + 0x14, 0x83FF21FF},
                     {base + 0x2C, 0x7FF07FF}, {base + 0x30, 0x1010007}};
  Put(r, w);
  for (u32 at = 0x100, i = 0; at < 0x91C; at += 4, ++i) r->at(base + at) = ((i * 8) & 0xFFF) | (((i * 8 + 4) & 0xFFF) << 16);
}

// An RGS/RFV unit: control, size and its cost-aggregation weights.
void Rgs(glentRegs_t* r, u32 base, u32 control, u32 weights) {
  r->at(base + 0x00) = control;
  r->at(base + 0x0C) = 0x28F0227;
  for (u32 i = 0; i < weights; ++i) r->at(base + 0x100 + 4 * i) = 0x01010101u * ((i % 15) + 1);
}

void Stats(glentRegs_t* r, u32 base, u32 col, u32 row) {
  r->at(base) = 0;
  for (u32 w = 0; w < 4; ++w) {
    r->at(base + 0x10 + 8 * w) = col;
    r->at(base + 0x14 + 8 * w) = row;
  }
}

}  // namespace

void PresetVintal1(glentRegs_t* r) {
  Scaler(r, kGlentScaler0, 0x20000001);
  r->at(0x24014) = 0;
  r->at(0x2401C) = 0;
}

void PresetVintal2(glentRegs_t* r) { Dr(r, kGlentDr0, 0x3FF41F); }

void PresetVintal3(glentRegs_t* r) { Scaler(r, kGlentScaler1, 0x40000001); }

void PresetVintal4(glentRegs_t* r) { Dr(r, kGlentDr1, 0x3FFC1F); }

void PresetVintal5(glentRegs_t* r) {
  sWord const w[] = {{0x080B0, 0x2280000}, {0x080B4, 0x2880000}, {0x080B8, 0x28F022F}};
  Put(r, w);
  // Matching-cost levels of the RG block (words 0 to 43 and 47 to 79).
  for (u32 i = 0; i < 44; ++i) r->at(kGlentRg + 4 * i) = 0x100 + 8 * i;
  for (u32 i = 47; i < 80; ++i) r->at(kGlentRg + 4 * i) = 0x10 + i;
  // Word 51 (0x080CC) is the image shift the shift map's values stand
  // above: the rear sets' -56 columns, 0 rows. A full build replaces it
  // with the depth configuration's.
  r->at(kGlentRg + 4 * 51) = static_cast<u32>(-56) & 0xFFFu;
}

void PresetVintal6(glentRegs_t* r) {
  r->at(kGlentDsc) = 0x401;
  // Radial correction table: 266 rising entries of 1/1024 pixel.
  for (u32 i = 0; i < 266; ++i) r->at(kGlentDsc + 0x40 + 4 * i) = i * 3 + 1;
}

void PresetVintal7(glentRegs_t* r) {
  sWord const dxc[] = {
      {0x0A000, 0x00000003}, {0x0A004, 0x000D8F80}, {0x0A008, 0x000D6F80}, {0x0A00C, 0x000DD000},
      {0x0A010, 0x000D7000}, {0x0A014, 0x000FFF74}, {0x0A018, 0x00000000}, {0x0A01C, 0x00000000},
      {0x0A020, 0x001FF7AC}, {0x0A024, 0x0007FF78}, {0x0A028, 0x00000000}, {0x0A02C, 0x00000000},
      {0x0A030, 0x007FFFFF}, {0x0A038, 0x00FF0000}, {0x0A040, 0x00FFEAFB}, {0x0A044, 0x03FC1E44},
      {0x0A048, 0x000C4400}, {0x0A04C, 0x000021FA}, {0x0A050, 0x7FFFFF72}, {0x0A054, 0x00400000},
      {0x0A058, 0x00FFF746}, {0x0A05C, 0x03FBD170}, {0x0A060, 0x07FFBF55}, {0x0A064, 0x00042E91},
      {0x0A068, 0x00FFF748}, {0x0A06C, 0x07FF4054}, {0x0A070, 0x000021FA}, {0x0A074, 0x7FFFFF72},
      {0x0A078, 0x00400000}};
  Put(r, dxc);
  Rgs(r, kGlentRgs1, 0xC74AB, 180);
}

void PresetVintal8(glentRegs_t* r) { Rgs(r, kGlentRgs0, 0x742B, 46); }

void PresetVintal9(glentRegs_t* r) {
  sWord const gms[] = {{0x0E000, 0x0417193F}, {0x0E004, 1}, {0x0E008, 1}, {0x0E00C, 0x41},
                       {0x0E01C, 1}, {0x0E020, 0x02290007}, {0x0E024, 0x02890007}, {0x0E028, 0x02290007},
                       {0x0E02C, 0x02890007}};
  Put(r, gms);
  for (u32 b = 0; b < kGlentStatsBlocks; ++b) Stats(r, kGlentStats0 + b * kGlentPage, 0x045F0000, 0x051F0000);
}

void PresetVintal10(glentRegs_t* r) {
  sWord const w[] = {{0x1B010, 0x21}, {0x1B024, 0x2201FF7C}, {0x1B028, 1}, {0x1B034, 0x10}, {0x1B038, 3},
                     {0x1B03C, 0xFF58F922}, {0x1B040, 0xADDB}, {0x1C000, 0x010C0804}, {0x1C004, 0x1C181410}};
  Put(r, w);
  // Prediction tables: per-region cost weights.
  for (u32 i = 1; i < 404; ++i) r->at(kGlentPrediction + 4 * i) = 0x55660505u - 0x01010000u * ((i - 1) % 5);
}

void PresetVintal11(glentRegs_t* r) {
  sWord const w[] = {
      {0x24014, 0x20},       {0x2401C, 0x50},       {0x24020, 0x05200460}, {0x24034, 0x05200460},
      {0x25014, 2},          {0x2E000, 1},          {0x2E004, 0x36},       {0x2E04C, 0x00010400},
      {0x2E050, 0x00A00000}, {0x2E054, 0x000008C0}, {0x2E05C, 0x05200460}, {0x2E070, 0x00010400},
      {0x2E074, 0x01400000}, {0x2E078, 0x000008C0}, {0x2E080, 0x01480460}, {0x2F054, 0x03200000},
      {0x2F058, 0x00000480}, {0x2F060, 0x02900230}, {0x2F07C, 0x02800000}, {0x2F080, 0x00000480},
      {0x2F088, 0x02900230}, {0x2F124, 0x03C00000}, {0x2F128, 0x00005DC0}, {0x2F130, 0x00010BB8},
      {0x2F19C, 0x01E00000}, {0x2F1A0, 0x00000480}, {0x2F1A8, 0x02900230}};
  Put(r, w);
}

void PresetVintal(glentRegs_t* r) {
  if (r == nullptr) return;
  memset(r, 0, sizeof(*r));
  PresetVintal1(r);
  PresetVintal2(r);
  PresetVintal3(r);
  PresetVintal4(r);
  PresetVintal5(r);
  PresetVintal6(r);
  PresetVintal7(r);
  PresetVintal8(r);
  PresetVintal9(r);
  PresetVintal10(r);
  PresetVintal11(r);
}

void glentResetValues(glentRegs_t* r) {
  if (r == nullptr) return;
  u32 const scalers[2] = {kGlentScaler0, kGlentScaler1};
  for (u32 base : scalers) {
    r->at(base) = 0;  // disabled
    r->at(base + 0x0C) = 0x1FFCFF;
    r->at(base + 0x10) = 0x5996FF;
  }
  for (u32 b = 0; b < kGlentStatsBlocks; ++b) Stats(r, kGlentStats0 + b * kGlentPage, 0x5000000, 0x3FF0000);
  r->at(kGlentRgs0) = 0x400;
  r->at(kGlentRgs1) = 0x400;
  r->at(kGlentDsc) = 2;
  r->at(0x2E05C) = 0x1E00280;
  r->at(0x2E080) = 0x1E00280;
  r->at(0x24028) = 0xFFFFFFFF;
  u32 const controls[3] = {kGlentDmaControl0, kGlentDmaControl1, kGlentDmaControl2};
  for (u32 base : controls) {
    r->at(base + 0x04) = 0x280;
    r->at(base + 0x10) = 0xFFFF0000;
    r->at(base + 0x18) = 0xFFFF;
  }
}
