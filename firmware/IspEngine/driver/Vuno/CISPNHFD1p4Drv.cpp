#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"

#include "IspEngine/CIspFDRegConfigVuno.h"
#include "lumo/CLogger.h"

namespace {
u32 A64(u32 v) { return (v + 63) & ~63u; }
u32 Min(u32 a, u32 b) { return a < b ? a : b; }

// Map 0 width and height: the crop or the asked width (multiple of 8, at
// most 1280), the height in the asked aspect (multiple of 4, at most 1280).
void Map0(u32 cropWidth, u32 w, u32 h, u32* w0, u32* h0) {
  u32 const a = Min(cropWidth, w);
  *w0 = a >= 1280 ? 1280 : a & ~7u;
  *h0 = w != 0 ? Min((*w0 * h / w) & ~3u, 1280) : 0;
}

// Map 1 height in map 0's aspect, even.
u32 Map1Height(u32 w0, u32 h0, u32 w1) { return w0 != 0 ? (h0 * w1 / w0) & ~1u : 0; }

// The widest map 1 the crop and the asked width allow: 2560, or even.
u32 Map1Limit(u32 cropWidth, u32 w1) {
  u32 const b = Min(cropWidth, w1);
  return b >= 2560 ? 2560 : b & ~1u;
}

void Put(u32* out, u32 v) {
  if (out != nullptr) *out = v;
}
}  // namespace

CISPNHFD1p4Drv::CISPNHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigVuno* config)
    : CISPNHFDDrv(name, parent),
      regs(config != nullptr && config->Image() != nullptr ? config->Image() + kBlockStart / 4 : nullptr) {}

void CISPNHFD1p4Drv::SetReadRegConfig(CIspFDRegConfigVuno* config) {
  readRegs = config != nullptr && config->Image() != nullptr ? config->Image() + kBlockStart / 4 : nullptr;
}

void CISPNHFD1p4Drv::SetInputStreamingMode(u32 mode) { Field(kMode, 2, mode != 0 ? 2 : 0); }

void CISPNHFD1p4Drv::SetInputPictureFormat(u32 f) {
  // Per format: the picture format code, then word 0x204's two flags
  // (-1: left as they are).
  static constexpr struct {
    u8 code;
    s8 flags;
  } kFormats[9] = {{1, -1}, {0, -1}, {2, -1}, {1, 1}, {1, 3}, {1, 0}, {0, 3}, {0, 0}, {2, 0}};
  if (f >= 9) return;
  Field(kFormat1, 3, kFormats[f].code);
  if (kFormats[f].flags >= 0) Field(kFormat2, 3, u32(kFormats[f].flags));
}

void CISPNHFD1p4Drv::SetInputPictureStride(u16 a, u16 b, u16 c) {
  Wr(kStride0, u32(a) << 16);
  Wr(kStride12, b | u32(c) << 16);
}

void CISPNHFD1p4Drv::SetInputPictureSize(u16 width, u16 height, sBTRect c) {
  inputWidth = width;
  inputHeight = height;
  crop.x = c.x & ~1u;
  crop.y = c.y;
  crop.width = c.width & ~1u;
  if (crop.width < 64) crop.width = 64;
  crop.height = c.height < 64 ? 64 : c.height;
  ConfigInputPictureSize();
}

void CISPNHFD1p4Drv::ConfigInputPictureSize() {
  u32 const x = (crop.x & 0x1FFF) | ((crop.x + crop.width - 1) & 0x1FFF) << 16;
  u32 const y = (crop.y & 0x1FFF) | ((crop.y + crop.height - 1) & 0x1FFF) << 16;
  Wr(kCropX, x);
  Wr(kCropY, y);
  Wr(kCropZero, 0);
  Wr(kCropX2, x);
  Wr(kCropY2, y);
  Wr(kCropZero2, 0);
  Wr(kInputSize, (inputWidth & 0x1FFF) | (inputHeight & 0x1FFF) << 16);
}

void CISPNHFD1p4Drv::SetUVAlignment(u8 a, u8 b, u16 c) { Wr(kUV, (a & 1u) | (b & 1u) << 1 | (c & 1u) << 2); }

void CISPNHFD1p4Drv::SetPREOutputSize(u16 w, u16 h, u16 w1, u16, u32* w0Out, u32* h0Out, u32* w1Out, u32* h1Out) {
  Map0(crop.width, w, h, &map0Width, &map0Height);
  map1Width = Min(2 * map0Width, Map1Limit(crop.width, w1)) & ~63u;
  map1Height = Map1Height(map0Width, map0Height, map1Width);
  Put(w0Out, map0Width);
  Put(h0Out, map0Height);
  Put(w1Out, map1Width);
  Put(h1Out, map1Height);
  ConfigPREOutputSize();
}

void CISPNHFD1p4Drv::Scaler(u32 control, u32 step, u32 inverse, u32 size, u32 on, u32 controlBit0, u32 width,
                            u32 height, u32 sizeMask) {
  // Steps and inverse steps of a side: 0 while its divisor is 0 (no crop
  // or no map set yet).
  auto stepOf = [](u32 from, u32 to) { return to != 0 ? (from * 64 / to) & 0xFFF : 0; };
  auto inverseOf = [](u32 to, u32 from) { return from != 0 ? ((to << 14) / from) & 0x3FFF : 0; };
  Wr(control, controlBit0 | u32(crop.width == width) << 1 | u32(crop.height == height) << 2);
  Field(step, 0x0FFF0FFF, stepOf(crop.width, width) | stepOf(crop.height, height) << 16);
  Field(inverse, 0x3FFF3FFF, inverseOf(width, crop.width) | inverseOf(height, crop.height) << 16);
  Field(size, sizeMask | sizeMask << 16, (width & sizeMask) | (height & sizeMask) << 16);
  Field(on, 1, 1);
}

void CISPNHFD1p4Drv::ConfigPREOutputSize() {
  Scaler(kMap1Control, kMap1Step, kMap1Inverse, kMap1Size, kMap1On, 1, map1Width, map1Height, 0xFFF);
  Scaler(kMap0Control, kMap0Step, kMap0Inverse, kMap0Size, kMap0On, 0, map0Width, map0Height, 0x7FF);
}

u32 CISPNHFD1p4Drv::GetPREMapSize() {
  u32 const w0 = map0Width, h0 = map0Height;
  return A64(w0 * h0) + A64(w0) * h0 + map1Width * map1Height + A64(w0 * h0 / 4) + ((A64(w0 / 2) * h0 + 126) & ~127u) +
         3072;
}

void CISPNHFD1p4Drv::GetActualMapSize(u16, u16, sBTRect c, u16 w, u16 h, u16 w1, u16, u32* w0Out, u32* h0Out,
                                      u32* w1Out, u32* h1Out) {
  u32 cropWidth = c.width & ~1u;
  if (cropWidth < 64) cropWidth = 64;
  u32 w0 = 0, h0 = 0;
  Map0(cropWidth, w, h, &w0, &h0);
  u32 const limit = Map1Limit(cropWidth, w1);
  u32 const m1w = ((2 * w0) & ~15u) < limit ? (2 * w0) & ~63u : limit & ~63u;
  Put(w0Out, w0);
  Put(h0Out, h0);
  Put(w1Out, m1w);
  Put(h1Out, Map1Height(w0, Min(h0, 1280), m1w));
}

void CISPNHFD1p4Drv::PREMapEnable(bool a, bool b, bool c) {
  Field(kCoef, 7u << 27, u32(a) << 27 | u32(b) << 28 | u32(c) << 29);
}

void CISPNHFD1p4Drv::SetCoefK(u8 k) { Field(kCoef, 0xFF, k); }

void CISPNHFD1p4Drv::ComputePREMapsInfo(u32 offsets[7], u32 sizes[7], u16 layout[7], bool flags[7]) {
  u32 const w0 = map0Width, h0 = map0Height, n = w0 * h0;
  u32 const b = A64(w0) * h0, e = A64(w0 / 2) * h0 / 2;
  if (offsets != nullptr) {
    offsets[0] = 192;
    offsets[1] = (b + 255) & ~63u;
    offsets[2] = A64(offsets[1] + e);
    offsets[3] = A64(offsets[2] + e);
    offsets[4] = A64(offsets[3] + n / 4);
    offsets[5] = A64(offsets[4] + n);
    offsets[6] = A64(offsets[5] + 3072);
  }
  if (sizes != nullptr) {
    u32 const s[7] = {b, e, e, n / 4, n, 3072, map1Width * map1Height};
    for (u32 i = 0; i < 7; ++i) sizes[i] = s[i];
  }
  if (layout != nullptr) {
    u16 const l[7] = {u16(A64(w0)), u16(A64(w0 / 2)), u16(A64(w0 / 2)), 1, 1, 1, u16(map1Width)};
    for (u32 i = 0; i < 7; ++i) layout[i] = l[i];
  }
  if (flags != nullptr) {
    u32 const coef = Rd(kCoef);
    bool const f[7] = {true,
                       true,
                       true,
                       (coef >> 27 & 1) != 0,
                       (coef >> 28 & 1) != 0,
                       (coef >> 29 & 1) != 0,
                       (Rd(kMap1Control) & 1) != 0};
    for (u32 i = 0; i < 7; ++i) flags[i] = f[i];
  }
}

u32 CISPNHFD1p4Drv::GetFVAR() { return readRegs != nullptr ? readRegs[(kFvar - kBlockStart) / 4] : 0; }

void CISPNHFD1p4Drv::PREInit(u32 const* block) {
  if (block == nullptr) {
    LUMO_ERR("%s: no PRE initialisation block\n", Name());
    return;
  }
  Wr(kSetUp, 16 | 2u << 16);
  Field(kCoef, 0x7FFFFu << 8, block[28] << 8);
  PREMapEnable(true, true, true);
  ConfigPREOutputSize();
}

void CISPNHFD1p4Drv::ConfigPREAXIGenCache(u8 cache) { Field(kAxiCache, 0xFu << 14, u32(cache) << 14); }
