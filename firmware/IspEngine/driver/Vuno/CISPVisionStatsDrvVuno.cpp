#include "IspEngine/driver/Vuno/CISPVisionStatsDrvVuno.h"

#include <math.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "drivers/PIODMA/CPIODMAVuno.h"

namespace {
constexpr u32 kStatsBlock = 0x13000, kPipe0Res = 0x13348, kKeyRes = 0x144D0, kDetKey = 0x143C8;
constexpr u32 kStatsLut = 112, kDetKeyLut = 115;

// To the nearest integer, halves away from zero, saturating to u32.
u32 RoundU32(float v) {
  if (!(v > 0.0f)) return 0;
  double r = floor((double)v + 0.5);
  return r >= 4294967295.0 ? 0xFFFFFFFFu : (u32)r;
}
}  // namespace

CISPVisionStatsDrvVuno::CISPVisionStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno* config)
    : CISPVisionStatsDrv(name, parent),
      regs(config, kStatsBlock),
      pipe0(nullptr),
      keyRes(nullptr),
      detKey(nullptr) {
  if (config == nullptr) return;
  pipe0 = new CISPVisionResDrvVuno("ProcPipe0Res", this, config, kPipe0Res);
  keyRes = new CISPVisionResDrvVuno("ProcKeyRes", this, config, kKeyRes);
  char n[64];
  u32 at = 0;
  for (char const* c = name; c != nullptr && *c != 0 && at + 7 < sizeof(n); ++c) n[at++] = *c;
  for (char const* c = "DetKey"; *c != 0; ++c) n[at++] = *c;
  n[at] = 0;
  detKey = new CISPVisionDetKeyDrvVuno(n, this, config, kDetKey);
}

CISPVisionStatsDrvVuno::~CISPVisionStatsDrvVuno() {
  delete pipe0;
  delete keyRes;
  delete detKey;
}

void CISPVisionStatsDrvVuno::InputConfig(sISPVisionIOConfig const* c) {
  if (c == nullptr) return;
  regs.Field(0x000, 0, 14, c->width);
  regs.Field(0x000, 16, 13, c->height);
  regs.Field(0x004, 0, 2, c->field0 & 3u);
}

int CISPVisionStatsDrvVuno::GlobalLutMemAccess(u8* data, u8 offset, u8 count, bool write) {
  CIspHWRegConfigVuno* cfg = regs.Config();
  if (cfg == nullptr || data == nullptr) return -1;
  return cfg->AccessTable(kStatsLut, data, count, offset, 0, write);
}

void CISPVisionResDrvVuno::SetupRes(float x, float y, float width, float height, u32 outWidth, u32 outHeight) {
  float sx = outWidth != 0 ? width / (float)outWidth : 0.0f, sy = outHeight != 0 ? height / (float)outHeight : 0.0f;
  SetupRes(RoundU32(x * 8.0f), RoundU32(y * 8.0f), RoundU32(sx * 65536.0f), RoundU32(sy * 65536.0f),
           sx > 0.0f ? RoundU32(65536.0f / sx) : 0, sy > 0.0f ? RoundU32(65536.0f / sy) : 0, outWidth, outHeight);
}

void CISPVisionResDrvVuno::SetupRes(u32 x, u32 y, u32 stepX, u32 stepY, u32 inverseX, u32 inverseY, u32 outWidth,
                                    u32 outHeight) {
  regs.Wr(0x08, (outWidth & 0x1FFF) | (outHeight & 0x1FFF) << 16);
  regs.Wr(0x0C, x & 0x1FFFF);
  regs.Wr(0x10, y & 0x1FFFF);
  regs.Wr(0x14, stepX & 0x7FFFF);
  regs.Wr(0x18, stepY & 0x7FFFF);
  regs.Wr(0x1C, inverseX & 0x7FFFF);
  regs.Wr(0x20, inverseY & 0x7FFFF);
}

void CISPVisionDetKeyDrvVuno::KeyDetectionConfig(u32 mode, u32 suppression, int parameter) {
  if (mode <= 2) regs.Field(0x000, 4, 2, mode);
  if (suppression <= 1) regs.Field(0x000, 6, 1, suppression);
  regs.Field(0x000, 8, 4, (u32)parameter & 0xF);
}

int CISPVisionDetKeyDrvVuno::GlobalLutMemAccess(u8* data, u8 offset, u8 count, bool write) {
  CIspHWRegConfigVuno* cfg = regs.Config();
  if (cfg == nullptr || data == nullptr) return -1;
  return cfg->AccessTable(kDetKeyLut, data, count, offset, 0, write);
}

void CISPVisionDetKeyDrvVuno::DetectRegionSet(u32 x, u32 y, u32 a, u32 b) {
  regs.Field(0x010, 0, 11, x);
  regs.Field(0x010, 16, 12, y);
  regs.Field(0x014, 0, 9, a);
  regs.Field(0x014, 16, 10, b);
}

void CISPVisionDetKeyDrvVuno::DetectThresholdSet(u16 const t[5][5]) {
  if (t == nullptr) return;
  for (u32 i = 0; i < 5; ++i)
    for (u32 k = 0; k < 5; ++k) regs.Field(0x018 + 0x14 * k + 4 * i, 0, 16, t[i][k]);
}

void CISPVisionDetKeyDrvVuno::KeyOutDMAConfig(void const* buffer) {
  regs.Field(0x140, 6, 26, CPIODMA::PhysicalAddress(buffer) >> 6);
}

void CISPVisionDetKeyDrvVuno::ParedGridRegionSet(u32 x, u32 y, u32 w, u32 h, u32 cx, u32 cy) {
  regs.Field(0x0F4, 0, 11, x);
  regs.Field(0x0F4, 16, 12, y);
  regs.Field(0x0F8, 0, 12, w);
  regs.Field(0x0F8, 16, 13, h);
  regs.Field(0x0FC, 0, 7, cx);
  regs.Field(0x0FC, 8, 7, cy);
}
