// The generator's camera set-up (the nine camera records and the stereo
// scalars every later block reads), the two input scalers with the
// statistics windows, and the DR, GMS and PSB blocks.
#include <math.h>
#include <string.h>

#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/RegsUpdate.h"
#include "lumo/CLogger.h"

namespace {

using Cam = MathLibs::_CamParams<double>;

double F64(sCIspCmdChGlentCalibration const& c, u32 at) {
  double v;
  memcpy(&v, reinterpret_cast<u8 const*>(&c) + at, 8);
  return v;
}
u64 U64(sCIspCmdChGlentCalibration const& c, u32 at) {
  u64 v;
  memcpy(&v, reinterpret_cast<u8 const*>(&c) + at, 8);
  return v;
}
u16 U16(sCIspCmdChGlentCalibration const& c, u32 at) {
  u16 v;
  memcpy(&v, reinterpret_cast<u8 const*>(&c) + at, 2);
  return v;
}
u8 U8(sCIspCmdChGlentCalibration const& c, u32 at) { return reinterpret_cast<u8 const*>(&c)[at]; }

void Tables(sCIspCmdChGlentCalibration const& c, Cam& cam, u32 ideal, u32 distorted) {
  if (cam.radiusIdeal != nullptr) memcpy(cam.radiusIdeal, reinterpret_cast<u8 const*>(&c) + ideal, 256 * 8);
  if (cam.radiusDistorted != nullptr)
    memcpy(cam.radiusDistorted, reinterpret_cast<u8 const*>(&c) + distorted, 256 * 8);
}

// All zero but entries 1 and 255, which are 1.0.
void IdentityTables(Cam& cam) {
  double* const tables[2] = {cam.radiusIdeal, cam.radiusDistorted};
  for (double* t : tables) {
    if (t == nullptr) continue;
    for (u32 i = 0; i < 256; ++i) t[i] = 0.0;
    t[1] = t[255] = 1.0;
  }
}

void Identity(double* r) {
  for (u32 i = 0; i < 9; ++i) r[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// 8 x ceil(s x size / 8).
u32 Scaled(double s, u32 size) { return 8u * static_cast<u32>(ceil(s * static_cast<double>(size) * 0.125)); }

bool Usable(double v) { return v == v && v != 0.0 && v < 1e300 && v > -1e300; }

// Cubic convolution kernel, a = -0.5.
double Cubic(double x) {
  double a = fabs(x);
  if (a <= 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a <= 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}

i32 Round(double v) { return v >= 0 ? static_cast<i32>(v + 0.5) : -static_cast<i32>(-v + 0.5); }

// The scaler's filter table for a sub-pixel shifted input: the phases the
// engine tuning gives at both ends; the phases between keep the preset's.
u32 const kShiftedTableHead[4] = {0x0FFE07E1u, 0x00000022u, 0x0FEA07A9u, 0x07FC0071u};
u32 const kShiftedTableTail[4] = {0x009F07F8u, 0x078F0FDAu, 0x00220000u, 0x07E10FFEu};

}  // namespace

i32 RegsUpdateImpl::ProduceDefaultChipConfig(sCIspCmdChGlentCalibration const& c) {
  if (depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  double const s = p.scale;
  // Every divisor of the set-up must be usable: a zero (or non-finite)
  // scale, pitch, focal length, plane distance or baseline would put
  // infinities and NaN into the fields. The calibration is refused.
  double const pitch3 = F64(c, 8744), pitch1 = F64(c, 24), plane = F64(c, 8672);
  if (!Usable(s) || s < 0 || !Usable(pitch3) || !Usable(pitch1) || !Usable(F64(c, 8752)) || !Usable(F64(c, 32)) ||
      !Usable(plane)) {
    LUMO_ERR("GDE: calibration with a zero scale, pitch, focal length or plane distance refused\n");
    return -102;
  }
  memcpy(&shiftParams.shift, &p.imageShiftX, 4);
  shiftParams.shiftParam1 = p.shiftParam1;
  shiftParams.shiftParam2 = p.shiftParam2;
  u32 const imageW = U16(c, 13000), imageH = U16(c, 13002);
  if (!p.keepCameras) {
    cam0.calibWord = U64(c, 12864);
    Tables(c, cam0, 8776, 10824);
    cam0.focal = F64(c, 8752);
    cam0.centerX = F64(c, 8760);
    cam0.centerY = F64(c, 8768);
    for (double& v : cam0.position) v = 0.0;
    Identity(cam0.rotation);
    Identity(cam1.rotation);
    Identity(cam3.rotation);
    cam0.sourceWidth = imageW, cam0.sourceHeight = imageH;
    cam0.width = Scaled(s, imageW), cam0.height = Scaled(s, imageH);
    cam0.pixelScale = pitch3 / s;
    cam1.calibWord = U64(c, 4144);
    Tables(c, cam1, 56, 2104);
    cam1.focal = F64(c, 32);
  }
  for (double& v : cam1.position) v = 0.0;
  marginLeft = U8(c, 8704), marginRight = U8(c, 8706);
  cam1.sourceWidth = marginLeft + imageW + marginRight, cam1.sourceHeight = imageH;
  cam1.width = Scaled(s, cam1.sourceWidth), cam1.height = Scaled(s, imageH);
  cam1.pixelScale = pitch1 / s;
  cam1.centerX = F64(c, 40) + pitch1 * marginLeft;
  cam1.centerY = F64(c, 48);
  planeDistance = plane;
  for (u32 i = 0; i < 3; ++i) planeNormal[i] = F64(c, 8680 + 8 * i);
  auto fromCam1 = [&](Cam& cam) {
    cam.width = cam1.width, cam.height = cam1.height;
    cam.focal = cam1.focal, cam.centerX = cam1.centerX, cam.centerY = cam1.centerY;
    cam.pixelScale = cam1.pixelScale, cam.calibWord = cam1.calibWord;
    cam.lutSize = 256;
    IdentityTables(cam);
  };
  for (u32 i = 0; i < 3; ++i) cam2.position[i] = F64(c, 13080 + 8 * i);
  for (u32 i = 0; i < 9; ++i) cam2.rotation[i] = F64(c, 13008 + 8 * i);
  fromCam1(cam2);
  for (u32 i = 0; i < 3; ++i) cam3.position[i] = F64(c, 8648 + 8 * i);
  fromCam1(cam3);
  baselineX = cam2.position[0] - cam0.position[0];

  cam4.width = 552;
  if (!p.useTargetCamera) {
    cam4.height = 656;
    for (double& v : cam4.position) v = 0.0;
    Identity(cam4.rotation);
    cam4.pixelScale = pitch3 * imageW / 552.0;
    cam4.centerX = F64(c, 8760), cam4.centerY = F64(c, 8768);
    cam4.focal = F64(c, 8752);
    cam4.lutSize = 0;
  } else {
    cam4.width = static_cast<u32>(static_cast<i32>(p.targetScaledWidth));
    cam4.height = static_cast<u32>(static_cast<i32>(p.targetScaledHeight));
    if (static_cast<i32>(cam4.height) <= 0 || static_cast<i32>(cam4.width) <= 0) {
      LUMO_ERR("GDE: target camera of %d x %d refused\n", (int)cam4.width, (int)cam4.height);
      return -102;
    }
    for (u32 i = 0; i < 3; ++i) cam4.position[i] = F64(c, 8624 + 8 * i);
    double const p2 = F64(c, 4288);
    double const q = p2 * p.targetWidth / cam4.height;
    cam4.pixelScale = q;
    double const midX = q * cam4.width / 2.0, midY = cam4.height / 2.0 * q;
    double const u = F64(c, 4312) - p2 * U16(c, 8546) / 2.0 + p2 * p.targetHeight / 2.0 - midX;
    double const v = p2 * p.targetWidth / 2.0 + F64(c, 4304) - p2 * U16(c, 8544) / 2.0 - midY;
    cam4.centerX = midX - u, cam4.centerY = midY + v;
    // R2 x Q, Q = [0 1 0; -1 0 0; 0 0 1]: column 0 is -R2's column 1,
    // column 1 is R2's column 0.
    double r2[9];
    for (u32 i = 0; i < 9; ++i) r2[i] = F64(c, 8552 + 8 * i);
    for (u32 r = 0; r < 3; ++r) {
      cam4.rotation[3 * r + 0] = -r2[3 * r + 1];
      cam4.rotation[3 * r + 1] = r2[3 * r + 0];
      cam4.rotation[3 * r + 2] = r2[3 * r + 2];
    }
    cam4.focal = F64(c, 4296);
    Tables(c, cam4, 4320, 6368);
    cam4.lutSize = 256;
  }
  if (p.swapInputs) {
    Cam t = cam0;
    cam0 = cam1;
    cam1 = t;
  }
  cam5 = cam0;
  cam5.width = cam0.width / 2, cam5.height = cam0.height / 2;
  cam5.pixelScale = 2.0 * cam0.pixelScale;
  cam5.centerX -= 4.0 * cam5.pixelScale;
  cam5.centerY -= 4.0 * cam5.pixelScale;
  if (!p.swapInputs) {
    cam6 = cam2;
    u32 const w0 = cam2.width, h0 = cam2.height;
    double const q0 = cam2.pixelScale;
    cam6.width = cam4.width, cam6.height = cam4.height;
    double const q = cam5.pixelScale * s * cam0.sourceWidth * 0.5 / cam4.width;
    cam6.centerX = cam2.centerX - q0 * w0 / 2.0 + q * cam4.width / 2.0;
    cam6.centerY = cam2.centerY - q0 * h0 / 2.0 + q * cam4.height / 2.0;
    cam6.pixelScale = q;
    u32 const wide = static_cast<u32>(ceil(s * (marginLeft + marginRight) * 0.5 + cam4.width));
    cam6.width = 4u * static_cast<u32>(ceil(wide / 4.0));
    cam6.centerX += q * s * marginLeft * 0.5;
    memcpy(cam6.rotation, cam4.rotation, sizeof(cam6.rotation));
    cam6.centerX += (cam6.position[0] - cam5.position[0]) * cam6.focal / planeDistance;
    cam7 = cam6;
    MathLibs::CopyCamParams(cam8, cam4);
  } else {
    cam7 = cam5;
    MathLibs::CopyCamParams(cam6, cam4);
  }
  double const zLim = baselineX > 0 ? p.nearDistance : p.farDistance;
  if (!Usable(baselineX) || !Usable(zLim)) {
    LUMO_ERR("GDE: calibration with no baseline or depth limit refused\n");
    return -102;
  }
  double const code = ceil((baselineX * cam0.focal / cam0.pixelScale) * (1.0 / zLim - 1.0 / planeDistance));
  disparityOffset = static_cast<u16>(static_cast<i32>(code > 2e9 ? 2e9 : code < -2e9 ? -2e9 : code));
  u32 const k = p.validScale;
  if (k & 1) return -101;
  validThresholdHigh = static_cast<u8>(static_cast<u32>(ceil(k * p.validHigh * k / 256.0)));
  validThresholdLow = static_cast<u8>(static_cast<u32>(floor(p.validLow * k * k / 256.0)));
  s2dSlope = -cam0.pixelScale / (cam0.focal * baselineX);
  s2dOffset = 1.0 / planeDistance - s2dSlope * disparityOffset;
  return 0;
}

i32 RegsUpdateImpl::ProduceBaseConfig() {
  if (depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  Cam const& src = p.swapInputs ? cam1 : cam0;
  u32 const W = src.sourceWidth, H = src.sourceHeight, SW = src.width, SH = src.height;
  double const s = p.scale, d = 1.0 / s, t = p.inputShift;
  u32 const s0 = kGlentScaler0, s1 = kGlentScaler1;
  u32 const scalers[2] = {s0, s1};
  u32 const phaseWords[2] = {5, 6}, tapAt[2] = {0x34, 0x44};
  u32 const colWords[4] = {4, 6, 8, 10}, rowWords[4] = {5, 7, 9, 11};
  auto word = [](u32 block, u32 n) { return block + 4 * n; };
  bool const pass = s == 1.0 && t == 0.0;
  glentSetField(regs, word(s0, 0), 29, 3, pass ? 2 : 1);
  scaledInputWidth = pass ? W : SW;
  scaledInputHeight = pass ? H : SH;
  for (u32 b : scalers) {
    glentSetField(regs, word(b, 3), 0, 11, W - 1);
    glentSetField(regs, word(b, 3), 11, 11, H - 1);
    glentSetField(regs, word(b, 4), 0, 12, SW - 1);
    glentSetField(regs, word(b, 4), 12, 12, SH - 1);
    glentSetField(regs, word(b, 9), 0, 11, 0);
    glentSetField(regs, word(b, 9), 11, 11, H - 1);
  }
  double const phase = d * 0.5 - 0.5 - 1.0;
  for (u32 n : phaseWords) {
    glentSetField(regs, word(s0, n), 0, 30, glentFixed(phase + d * t, 17));
    glentSetField(regs, word(s1, n), 0, 30, glentFixed(phase, 17));
  }
  if (t != 0.0) {
    for (u32 i = 0; i < 4; ++i) {
      regs->at(word(s0, 64 + i)) = kShiftedTableHead[i];
      regs->at(word(s0, 124 + i)) = kShiftedTableTail[i];
    }
  }
  for (u32 b : scalers) {
    glentSetField(regs, word(b, 7), 0, 18, glentFixed(d, 17));
    glentSetField(regs, word(b, 8), 0, 18, glentFixed(d, 17));
    regs->at(word(b, 11)) = 0x01010000u;
    regs->at(word(b, 12)) = 0x01010000u;
    regs->at(word(b, 21)) = 0x01010004u;
  }
  for (i32 j = -3; j <= 3; ++j) {
    double const c = s >= 1.0 ? Cubic(j) : s * Cubic(s * j);
    u16 const tap = static_cast<u16>(Round(c * 16384.0));
    for (u32 b : scalers)
      for (u32 at : tapAt) memcpy(regs->bytes() + b + at + 2 * (j + 3), &tap, 2);
  }
  glentSetField(regs, word(s0, 0), 0, 1, 1);
  regs->at(kGlentSelection) &= ~0x2Au;
  for (u32 k = 0; k < kGlentStatsBlocks; ++k) {
    u32 const b = kGlentStats0 + k * kGlentPage;
    for (u32 n : colWords) glentSetField(regs, word(b, n), 16, 16, SW - 1);
    for (u32 n : rowWords) glentSetField(regs, word(b, n), 16, 16, SH - 1);
  }
  glentSetField(regs, word(s1, 0), 29, 3, 2);
  glentSetField(regs, word(s1, 0), 0, 1, 1);
  regs->at(kGlentDr0 + 0x30) = 0x01010007u;
  regs->at(kGlentDr1 + 0x30) = 0x01010007u;
  if (p.psbEnable) regs->at(0x1B010) &= ~3u;
  return 0;
}

i32 RegsUpdateImpl::ProduceDrConfig() {
  u32& w0 = regs->at(kGlentDr0);
  w0 = (w0 & 0xFF000DFCu) | 0x003FF003u;
  regs->at(kGlentDr1) |= 3u;
  return 0;
}

i32 RegsUpdateImpl::ProduceGmsConfig() {
  if (depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  u32 const b = kGlentGms;
  glentSetField(regs, b, 0, 6, 0x3F);
  glentSetField(regs, b, 8, 5, p.gmsShiftA & 0x1F);
  glentSetField(regs, b, 16, 5, p.gmsShiftB & 0x1F);
  glentSetField(regs, b, 24, 3, 4);  // bit 26 set, bits 24-25 clear
  glentSetField(regs, b + 4, 0, 14, 1);
  glentSetField(regs, b + 8, 0, 10, p.gmsMode & 0x3FF);
  glentSetField(regs, b + 8, 10, 1, 0);
  glentSetField(regs, b + 12, 0, 7, 0x41);
  glentSetField(regs, b + 28, 0, 10, 1);
  for (u32 i = 0; i < 4; ++i) regs->at(b + 32 + 4 * i) = p.gmsWindows[2 * i] | (u32)p.gmsWindows[2 * i + 1] << 16;
  return 0;
}

i32 RegsUpdateImpl::ProducePsbConfig() {
  if (depthCfg == nullptr) return -1;
  if (!depthCfg->psbEnable) return 0;
  u32 const b = kGlentPsb;
  u32& w0 = regs->at(b);
  w0 = (w0 & ~0x700u) | 0x401u;
  regs->at(b + 16) = (regs->at(b + 16) >> 16) << 16;
  regs->at(b + 20) = (regs->at(b + 20) >> 16) << 16;
  regs->at(b + 48) = 0x3FC00000u;
  return 0;
}

i32 RegsUpdateImpl::ProduceRgConfig() {
  if (depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  // The window mask has 16 rows of 16 bits: a larger valid scale would
  // reach past it.
  if (p.validScale > 16) {
    LUMO_ERR("GDE: valid scale %u above 16 refused\n", (unsigned)p.validScale);
    return -101;
  }
  u32 const W0 = cam0.width, H0 = cam0.height, W1 = cam1.width, H1 = cam1.height & 0xFFFF;
  u32 const b = kGlentRg;
  double const g = p.scale;
  glentSetField(regs, b + 0x0C, 0, 11, H1 - 1);
  glentSetField(regs, b + 0x40, 0, 7, 1);
  glentSetField(regs, b + 0x40, 8, 7, (H0 >> 4) - 2);
  glentSetField(regs, b + 0x40, 16, 7, 1);
  glentSetField(regs, b + 0x40, 24, 7, (W0 >> 4) - 2);
  glentSetField(regs, b + 0xB0, 0, 10, 0);
  glentSetField(regs, b + 0xB0, 16, 10, (W0 >> 1) - 8);
  glentSetField(regs, b + 0xB4, 0, 10, 0);
  glentSetField(regs, b + 0xB4, 16, 10, (H0 >> 1) - 8);
  glentSetField(regs, b + 0xB8, 0, 10, (W0 >> 1) - 1);
  glentSetField(regs, b + 0xB8, 16, 10, (H0 >> 1) - 1);
  if (p.rgEnable) {
    glentSetField(regs, b + 0xC0, 0, 11, 0);
    glentSetField(regs, b + 0xC0, 16, 11, W1 - 1);
  } else {
    u32 const last = cam1.sourceWidth - marginRight - 1;
    glentSetField(regs, b + 0xC0, 0, 11, static_cast<u32>(static_cast<i64>(floor(g * marginLeft))));
    glentSetField(regs, b + 0xC0, 16, 11, static_cast<u32>(static_cast<i64>(ceil(g * last))));
  }
  glentSetField(regs, b + 0xC4, 0, 11, 0);
  glentSetField(regs, b + 0xC4, 16, 11, H1 - 1);
  glentSetField(regs, b + 0x44, 7, 1, 1);
  glentSetField(regs, b + 0xA0, 8, 8, validThresholdHigh);
  glentSetField(regs, b + 0xA4, 0, 8, p.rgLevels[0]);
  glentSetField(regs, b + 0xA8, 0, 8, validThresholdLow);
  glentSetField(regs, b + 0xA8, 16, 8, p.rgLevels[1]);
  glentSetField(regs, b + 0xA8, 24, 8, p.rgLevels[2]);
  regs->at(b + 0x58) = p.swapInputs == 1 ? 0x164562ABu : p.useTargetCamera ? 0x16456003u : 0x96656803u;
  u32 const w5c = (p.swapInputs == 1 || p.useTargetCamera) ? 0x59025465u : 0x59025665u;
  regs->at(b + 0x5C) = (regs->at(b + 0x5C) & 0x00FC0000u) | (w5c & ~0x00FC0000u);
  // Window mask: m ones from bit h in rows h to 15 - h.
  u32 const m = p.validScale, h = (16 - m) >> 1;
  u16 rows[16];
  for (u32 r = 0; r < 16; ++r) rows[r] = (r >= h && r <= 15 - h && m != 0) ? static_cast<u16>(((1u << m) - 1) << h) : 0;
  for (u32 j = 0; j < 8; ++j) regs->at(b + 0x280 + 4 * j) = rows[2 * j] | static_cast<u32>(rows[2 * j + 1]) << 16;
  glentSetField(regs, b + 0x198, 0, 9, 200);
  glentSetField(regs, b + 0x194, 0, 16, 0xFFFF);
  for (u32 j = 0; j < 16; ++j) regs->at(b + 0x1C0 + 4 * j) = p.rgMask;
  u32 const L2 = p.rgSecondary ? 512 : 0, S2 = p.rgSecondary ? 130 : 256;
  u32 const pair[2] = {0x134, 0x144};
  for (u32 at : pair) {
    glentSetField(regs, b + at, 0, 12, 0);
    glentSetField(regs, b + at, 16, 12, 512);
    glentSetField(regs, b + at + 4, 0, 10, 2);
    glentSetField(regs, b + at + 8, 0, 12, 0);
    glentSetField(regs, b + at + 8, 16, 12, L2);
    glentSetField(regs, b + at + 12, 0, 10, S2);
  }
  u16 const one = 1;
  memcpy(regs->bytes() + b + 0xEA, &one, 2);
  glentSetField(regs, b + 0x264, 0, 11, 0);
  glentSetField(regs, b + 0x264, 16, 11, (W0 >> 1) - 1);
  glentSetField(regs, b + 0x268, 0, 11, 0);
  glentSetField(regs, b + 0x268, 16, 11, (H0 >> 1) - 1);
  return 0;
}

i32 RegsUpdateImpl::ProduceDmaConfig() {
  if (depthCfg == nullptr) return -1;
  WCEDepthConfig const& p = *depthCfg;
  Cam const& R1 = p.swapInputs ? cam0 : cam1;
  Cam const& R0 = p.swapInputs ? cam1 : cam0;
  u32 const wR1 = R1.width & 0xFFFF, hR1 = R1.height;
  regs->at(0x24034) = wR1 | hR1 << 16;
  glentSetField(regs, 0x2401C, 4, 3, 5);
  regs->at(0x24020) = (R0.sourceWidth & 0xFFFF) | R0.sourceHeight << 16;
  glentSetField(regs, 0x24010, 0, 1, 0);
  glentSetField(regs, 0x24018, 0, 1, 0);
  glentSetField(regs, 0x24000, 0, 2, 0);
  u32 const ch0 = kGlentRmaChannel0, ch1 = kGlentRmaChannel1;
  glentSetField(regs, ch0 + 0x1C, 0, 14, R0.sourceWidth);
  glentSetField(regs, ch0 + 0x1C, 16, 14, R0.sourceHeight);
  u32 const half = wR1 >> 1;
  u32 const lc = Algo::Lcm(half, 64);
  u32 const k = half != 0 ? lc / half : 0;
  glentSetField(regs, ch1 + 0x1C, 0, 14, k * (R1.width >> 2));
  glentSetField(regs, ch1 + 0x1C, 16, 14, k != 0 ? (hR1 & 0xFFFF) / k : 0);
  glentSetField(regs, ch0, 0, 1, 1);
  glentSetField(regs, ch1, 0, 1, 1);
  glentSetField(regs, ch0 + 0x10, 6, 26, 0xA00000u >> 6);
  glentSetField(regs, ch0 + 0x14, 6, 24, static_cast<u32>(static_cast<i64>(ceil(inputStride / 64.0))));
  glentSetField(regs, ch1 + 0x14, 6, 24, lc >> 6);
  glentSetField(regs, ch1 + 0x0C, 8, 9, 0x104);
  glentSetField(regs, ch1 + 0x10, 6, 26, 0x1400000u >> 6);
  glentSetField(regs, ch0 + 0x0C, 16, 1, inputUnpacked ? 0 : 1);
  if (inputBits == 14) {
    glentSetField(regs, ch0 + 0x0C, 8, 8, 4);
    glentSetField(regs, 0x24014, 4, 3, inputAltPack ? 2 : 3);
  } else if (inputBits == 10) {
    glentSetField(regs, ch0 + 0x0C, 8, 8, 1);
    glentSetField(regs, 0x24014, 4, 3, inputAltPack ? 0 : 1);
  } else {
    CLogger::Print("Input bits %d is not supported!\n", (int)inputBits);
    return -1;
  }
  u32 const mode = p.dmaMode;
  u32 const W = p.upscaleCheck ? p.outWidth : cam4.width, H = p.upscaleCheck ? p.outHeight : cam4.height;
  u32 const W0 = cam0.width, H0 = cam0.height;
  auto ceil64 = [](u32 bytes) { return static_cast<u32>(ceil(bytes / 64.0)); };
  auto channel = [&](u32 record, u32 address, bool writeAddress, u32 strideUnits, u32 w, u32 h) {
    glentSetField(regs, record, 0, 1, 1);
    if (writeAddress) glentSetField(regs, record + 0x14, 6, 26, address >> 6);
    glentSetField(regs, record + 0x18, 6, 24, strideUnits);
    glentSetField(regs, record + 0x20, 0, 14, w);
    glentSetField(regs, record + 0x20, 16, 14, h);
  };
  u32& enable = regs->at(kGlentWma);
  if (mode & (1u << 3)) {
    channel(0x2F0B8, 0, false, ceil64(scaledInputWidth >> 1), scaledInputWidth >> 2, scaledInputHeight);
    channel(0x2F0E4, 0, false, ceil64(R1.width >> 1), R1.width >> 2, R1.height);
  }
  if (mode & (1u << 8)) channel(0x2F188, 0x1E00000, true, ceil64(2 * (W0 >> 1)), W0 >> 1, H0 >> 1), enable |= 0x80000;
  if (mode & (1u << 9)) channel(0x2F1B0, 0x5000000, true, ceil64(2 * (W0 >> 1)), W0 >> 1, H0 >> 1), enable |= 0x100000;
  if (mode & (1u << 10)) channel(0x2F1D8, 0x5A00000, true, ceil64(W0 >> 1), W0 >> 2, H0 >> 1), enable |= 0x200000;
  if (mode & (1u << 1)) channel(0x2F068, 0x2800000, true, ceil64(2 * W), W, H), enable |= 0x800;
  if (mode & (1u << 2)) {
    channel(0x2F090, 0x4600000, true, ceil64(W), static_cast<u32>(static_cast<i32>(W) / 2), H);
    enable = (enable | 0x2000) & ~2u;
  }
  if (mode & (1u << 0)) channel(0x2F040, 0x3200000, true, ceil64(2 * W), W, H), enable |= 0x1000;
  if (mode & (1u << 5)) channel(0x2F110, 0x3C00000, true, 1000, 8000, 1), enable |= 0x10000;
  if (mode & (1u << 3)) enable |= 0x4004;
  if (mode & (1u << 4)) enable |= 0x8008;
  glentSetField(regs, kGlentDmaControl0, 0, 1, 0);
  return 0;
}
