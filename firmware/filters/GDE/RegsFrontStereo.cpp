// The front pair's register sets. Both are the structured-light build of the
// configuration in force with the DMA geometry of the front passes laid over
// it, at the output size W x H:
// - the colour pass reads the colour frame's depth-side image (8-bit luma,
//   one byte a sample, a row a line, at the image's stride: what the image
//   flow writes while the depth output runs) on the reference side only
//   and writes it packed to the reference-side tiled output (channel 4): 4
//   bits a sample, rows of ceil(W / 2) bytes one after the other, cut into
//   lines of L = lcm(ceil(W / 2), 64) bytes at stride L, ceil(H / k) lines
//   of k = L / ceil(W / 2) rows each;
// - the stereo pass reads the stored infrared image as the structured-light
//   set does (the picture) against that packed image (the reference, the
//   same lines), with both tiled outputs off; the filter gives it its maps.
// The maps and the output scale take W x H (RG and RGS/RFV unit 0 sizes).
#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/RegsUpdate.h"
#include "lumo/CLogger.h"

namespace {

enum : u32 {
  kRmaSize0 = 0x24020,
  kRmaSize1 = 0x24034,
  kRmaPack1 = 0x2401C,
  kRgSize = 0x080B8,
  kRgs0Size = kGlentRgs0 + 0x00C,
  kTiledPicture = 0x2F0B8,
  kTiledReference = 0x2F0E4,
  kWmaEnable1 = 0x25004,
  kMaxSide = 1024,  // the RG size fields hold 10 bits
};

}  // namespace

void FrontStereoPackedLayout(u32 width, u32 height, u32* lineBytes, u32* lines) {
  u32 const half = (width + 1) / 2;
  u32 const line = half != 0 ? Algo::Lcm(half, 64) : 0;
  u32 const k = half != 0 ? line / half : 0;
  if (lineBytes != nullptr) *lineBytes = line;
  if (lines != nullptr) *lines = k != 0 ? (height + k - 1) / k : 0;
}

i32 RegsUpdateImpl::ProduceFrontStereoConfig(bool colourPass) {
  if (depthCfg == nullptr || regs == nullptr) return -1;
  u32 const W = depthCfg->outWidth, H = depthCfg->outHeight;
  if (W == 0 || H == 0 || W > kMaxSide || H > kMaxSide) {
    CLogger::Print("Front stereo: output %u x %u outside 1..%u; no register set\n", (unsigned)W, (unsigned)H,
                   (unsigned)kMaxSide);
    return kFrontStereoSizeRefused;
  }
  u32 line = 0, lines = 0;
  FrontStereoPackedLayout(W, H, &line, &lines);
  u32 const ch0 = kGlentRmaChannel0, ch1 = kGlentRmaChannel1;
  glentSetField(regs, kRgSize, 0, 10, W - 1);
  glentSetField(regs, kRgSize, 16, 10, H - 1);
  glentSetField(regs, kRgs0Size, 0, 10, W - 1);
  glentSetField(regs, kRgs0Size, 16, 10, H - 1);
  regs->at(kRmaSize1) = W | H << 16;
  // Neither tiled output writes in a front pass except the colour pass's
  // reference side.
  u32& enable = regs->at(kGlentWma);
  enable &= ~(0x4004u | 0x8008u);
  glentSetField(regs, kTiledPicture, 0, 1, 0);
  glentSetField(regs, kTiledReference, 0, 1, 0);
  if (colourPass) {
    // No picture: read channel 0 is off and sized 0.
    regs->at(kRmaSize0) = 0;
    glentSetField(regs, ch0, 0, 1, 0);
    regs->at(ch0 + 0x1C) = 0;
    // The colour image, W 8-bit luma samples a line (format code 0), H
    // lines; its lines word is its size word, a row a line (the bound the
    // filter checks counts a 16-bit unit a sample, W bytes more than the
    // last row holds).
    regs->at(ch1 + 0x1C) = W | H << 16;
    glentSetField(regs, ch1, 0, 1, 1);
    glentSetField(regs, ch1 + 0x0C, 8, 8, 0);
    glentSetField(regs, ch1 + 0x0C, 16, 1, 0);
    glentSetField(regs, ch1 + 0x14, 6, 24, (W + 63) / 64);
    glentSetField(regs, kRmaPack1, 4, 3, inputAltPack ? 0 : 1);
    // Every write channel off but the packed colour image.
    for (u32 i = 0; i < 12; ++i) glentSetField(regs, kGlentWmaRecord[i], 0, 1, 0);
    enable = 0;
    regs->at(kWmaEnable1) = 0;
    glentSetField(regs, kTiledReference, 0, 1, 1);
    glentSetField(regs, kTiledReference + 0x18, 6, 24, line >> 6);
    regs->at(kTiledReference + 0x20) = (line / 2) | lines << 16;
    return 0;
  }
  // The packed colour image on the reference side.
  regs->at(ch1 + 0x1C) = (line / 2) | lines << 16;
  glentSetField(regs, ch1, 0, 1, 1);
  glentSetField(regs, ch1 + 0x0C, 8, 9, 0x104);
  glentSetField(regs, ch1 + 0x14, 6, 24, line >> 6);
  glentSetField(regs, kRmaPack1, 4, 3, 5);
  return 0;
}

i32 RegsUpdate::CreateFrontStereoRegisters(sCIspCmdChGlentCalibration const& calibration,
                                           WCEDepthConfig const& preset, bool colourPass) {
  if (impl == nullptr) return -1;
  i32 const r = impl->CreateRegistersList(calibration, preset);
  // The front geometry goes over whatever the build left, so that a
  // refused calibration still gives the passes their bounded layout.
  i32 const f = impl->ProduceFrontStereoConfig(colourPass);
  return f != 0 ? f : r;
}
