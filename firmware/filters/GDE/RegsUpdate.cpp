// The register generator: build order, target-camera update, the exchange of
// the picture and reference sides, the S2D words and the copy to the engine.
#include "filters/GDE/RegsUpdate.h"

#include <string.h>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace MathLibs {

// Builds the depth engine's register image in memory and copies it out on request. RegsUpdate
// guards RegsUpdateImpl: its build, update and copy calls return -1 unless the image and camera
// tables were allocated. A full build records the chosen preset, derives the camera data, writes
// the preset words and lets the block generators overwrite them in a fixed order, stopping at the
// first error. Generators pass results to each other through the object's camera, plane and S2D
// members as well as the image. A target-camera update reworks the image left by an earlier full
// build, so that build must come first.
bool AllocCamParams(_CamParams<double>& p) {
  p.lutSize = 256;
  p.radiusIdeal = static_cast<double*>(_lumoMalloc(256 * sizeof(double)));
  p.radiusDistorted = static_cast<double*>(_lumoMalloc(256 * sizeof(double)));
  // If just one allocation succeeded, FreeCamParams releases it, so a failed call leaves both
  // pointers null.
  if (p.radiusIdeal != nullptr && p.radiusDistorted != nullptr) return true;
  FreeCamParams(p);
  return false;
}

// Nulling the pointers makes a second call on the same object harmless, which lets the destructor
// run after a failed AllocCamParams.
void FreeCamParams(_CamParams<double>& p) {
  if (p.radiusIdeal != nullptr) _lumoFree(p.radiusIdeal);
  if (p.radiusDistorted != nullptr) _lumoFree(p.radiusDistorted);
  p.radiusIdeal = nullptr;
  p.radiusDistorted = nullptr;
}

int CopyCamParams(_CamParams<double>& dst, _CamParams<double> const& src) {
  dst = src;
  return 0;
}

}  // namespace MathLibs

namespace {

// The presets: one common record and, per preset, the fields that differ.
struct sPresetRow {
  bool wide;  // search windows of +-15 everywhere
  u8 shiftA, shiftB, validHigh, levels[3];
  double scale, nearDistance, rgsWeight0;
  u16 outWidth, outHeight;
  u8 swapInputs, rgs0Off, useTargetCamera, rgEnable, upscaleCheck;
};

// The row number becomes the preset's mode in MakePreset, and modes 11 to 16 take a separate build
// path, so inserting or reordering rows changes behaviour as well as values.
constexpr sPresetRow kRows[kDepthCfgPresetCount] = {
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 0.8, 160.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {true, 11, 10, 111, {120, 123, 120}, 0.8, 160.0, 0.25, 552, 656, 0, 0, 0, 0, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 216, 256, 0, 0, 0, 1, 1},
    {false, 11, 10, 111, {120, 123, 120}, 0.8, 160.0, 0.25, 216, 256, 0, 0, 0, 1, 1},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 128, 128, 0, 0, 0, 1, 1},
    {false, 11, 10, 111, {120, 123, 120}, 0.8, 160.0, 0.25, 128, 128, 0, 0, 0, 1, 1},
    {false, 7, 6, 101, {110, 116, 110}, 1.0, 200.0, 0.5, 552, 982, 0, 0, 1, 1, 0},
    {false, 7, 6, 101, {110, 116, 110}, 0.8, 160.0, 0.5, 552, 982, 0, 0, 1, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 1, 1, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 0.8, 160.0, 0.25, 552, 656, 1, 1, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
    {false, 11, 10, 111, {120, 123, 120}, 1.0, 200.0, 0.25, 552, 656, 0, 0, 0, 1, 0},
};

// Sets three symmetric windows: v = 15 gives -15 to 15 in each entry.
constexpr void Window(i16 (&lo)[3], i16 (&hi)[3], i16 v) {
  for (int i = 0; i < 3; ++i) lo[i] = static_cast<i16>(-v), hi[i] = v;
}

// Expands one row into a full configuration: the constants shared by the presets are written here,
// the rest comes from the row. Being constexpr, it lets the preset table be built at compile time,
// before any run-time initialiser could read it.
constexpr WCEDepthConfig MakePreset(u32 index) {
  sPresetRow const& r = kRows[index];
  WCEDepthConfig c{};
  c.headerWord = 4;
  Window(c.winScaleLo, c.winScaleHi, r.wide ? 15 : 5);
  Window(c.winLo1, c.winHi1, r.wide ? 15 : 5);
  Window(c.winLo2, c.winHi2, r.wide ? 15 : 6);
  Window(c.winLo3, c.winHi3, r.wide ? 15 : 5);
  for (int i = 0; i < 4; ++i) c.regionSplit[i] = 1;
  u16 const gms[8] = {10, 542, 10, 646, 10, 542, 10, 646};
  for (int i = 0; i < 8; ++i) c.gmsWindows[i] = gms[i];
  c.gmsMode = 1;
  c.gmsShiftA = r.shiftA;
  c.gmsShiftB = r.shiftB;
  c.rgMask = 0xFFFFFFFFu;
  c.validHigh = r.validHigh;
  for (int i = 0; i < 3; ++i) c.rgLevels[i] = r.levels[i];
  c.validLow = 101;
  c.searchRangeX[0] = -200.0;
  c.searchRangeX[1] = 200.0;
  c.searchRangeY[0] = -30.0;
  c.searchRangeY[1] = 30.0;
  c.scale = r.scale;
  c.nearDistance = r.nearDistance;
  c.farDistance = 5000.0;
  c.rgsWeight0 = r.rgsWeight0;
  c.rgsWeight1 = 0.25;
  c.pixelCenterX = 0.5;
  c.pixelCenterY = 0.5;
  c.outWidth = r.outWidth;
  c.outHeight = r.outHeight;
  c.targetWidth = 1920;
  c.targetHeight = 1080;
  c.targetScaledWidth = 360.0;
  c.targetScaledHeight = 640.0;
  c.scanMarginX = 2;
  c.scanMarginY = 5;
  c.unread270 = 32;
  c.imageShiftX = -212;
  c.predictionEnable = 1;
  c.predictionRgFlag = 1;
  u8 const unread[5] = {1, 1, 0, 0, 32};
  for (int i = 0; i < 5; ++i) c.unread281[i] = unread[i];
  c.swapInputs = r.swapInputs;
  c.rgs0Off = r.rgs0Off;
  c.useTargetCamera = r.useTargetCamera;
  c.rgEnable = r.rgEnable;
  c.validScale = 16;
  c.upscaleCheck = r.upscaleCheck;
  c.psbEnable = 1;
  // CreateRegistersList and GetNormalizedDxToCanoncialDisparity branch on this value, so it must
  // stay equal to the table index.
  c.mode = static_cast<u8>(index);
  return c;
}

// Exchanges two register ranges word by word. The byte count must be a multiple of 4 and the
// ranges must not overlap; 36 bytes means nine words.
void Swap(glentRegs_t* r, u32 a, u32 b, u32 bytes) {
  for (u32 at = 0; at < bytes; at += 4) {
    u32 t = r->at(a + at);
    r->at(a + at) = r->at(b + at);
    r->at(b + at) = t;
  }
}

}  // namespace

WCEDepthConfig const _depthPresets[kDepthCfgPresetCount] = {
    MakePreset(0),  MakePreset(1),  MakePreset(2),  MakePreset(3),  MakePreset(4),  MakePreset(5),
    MakePreset(6),  MakePreset(7),  MakePreset(8),  MakePreset(9),  MakePreset(10), MakePreset(11),
    MakePreset(12), MakePreset(13), MakePreset(14), MakePreset(15), MakePreset(16),
};

// ---- RegsUpdateImpl ----

RegsUpdateImpl::RegsUpdateImpl()
    : depthCfg(nullptr),
      planeDistance(0),
      marginLeft(0),
      marginRight(0),
      baselineX(0),
      disparityOffset(0),
      validThresholdHigh(0),
      validThresholdLow(0),
      s2dOffset(0),
      s2dSlope(0),
      regs(nullptr),
      inputBits(0),
      inputStride(0),
      inputUnpacked(false),
      inputAltPack(false),
      scaledInputWidth(0),
      scaledInputHeight(0),
      shiftParams{} {
  planeNormal[0] = planeNormal[1] = planeNormal[2] = 0;
  // The chain stops at the first failed allocation. Tables already obtained stay with their
  // cameras until the destructor frees them.
  bool tables = MathLibs::AllocCamParams(cam0) && MathLibs::AllocCamParams(cam1) &&
                MathLibs::AllocCamParams(cam2) && MathLibs::AllocCamParams(cam3) && MathLibs::AllocCamParams(cam4);
  if (!tables) return;  // not Ready: no image
  regs = static_cast<glentRegs_t*>(_lumoMalloc(sizeof(glentRegs_t)));
  if (regs == nullptr) return;
  // The image comes from a raw allocation, so it is cleared before glentResetValues fills in only
  // the words that are not zero at reset.
  memset(regs, 0, sizeof(*regs));
  glentResetValues(regs);
}

// Only cam0 to cam4 received tables in the constructor, so only those are freed; cam5 to cam8 are
// left alone.
RegsUpdateImpl::~RegsUpdateImpl() {
  if (regs != nullptr) _lumoFree(regs);
  regs = nullptr;
  MathLibs::FreeCamParams(cam4);
  MathLibs::FreeCamParams(cam3);
  MathLibs::FreeCamParams(cam2);
  MathLibs::FreeCamParams(cam0);
  MathLibs::FreeCamParams(cam1);
}

// Needs depthCfg to be set. Crop bounds are inclusive, hence the +1. At scale 1.0 an output width
// of 216 passes with a 216-column crop, since 216 / 108 is exactly 2.0, while 215 columns give
// slightly more and return -100.
i32 RegsUpdateImpl::CheckUpscale() const {
  WCEDepthConfig const& c = *depthCfg;
  if (!c.upscaleCheck || !c.cropValid) return 0;
  double s = c.scale;
  double cw = static_cast<double>(static_cast<i32>(c.crop[1]) - c.crop[0] + 1);
  double ch = static_cast<double>(static_cast<i32>(c.crop[3]) - c.crop[2] + 1);
  // A crop of no width or height cannot be scaled up at all.
  if (!(s * cw > 0.0) || !(s * ch > 0.0)) return -100;
  if (c.outWidth / (s * cw * 0.5) > 2.0) return -100;
  if (c.outHeight / (s * ch * 0.5) > 2.0) return -100;
  return 0;
}

// Clears only the enable bit and keeps the rest: the preset control word 0x742B becomes 0x742A.
void RegsUpdateImpl::DisableRgs0() { regs->at(kGlentRgs0) &= ~1u; }

i32 RegsUpdateImpl::CreateRegistersList(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset) {
  if (regs == nullptr) return -1;
  // Only the address is kept, and later calls read through it, so the preset must outlive its use
  // by this object.
  depthCfg = &preset;
  WCEDepthConfig const& c = preset;
  if (c.mode >= 11 && c.mode <= 16) {
    PresetVintal(regs);
    (void)ProduceRearSDoFConfig();
    (void)ProduceRearSDoFDmaConfig();
    return 0;
  }
  i32 r = ProduceDefaultChipConfig(calibration);
  if (r == 0) r = CheckUpscale();
  // PresetVintal zeroes the whole image before writing its words, so it has to run ahead of the
  // block generators below. It also runs after a failed check, in which case the previous build's
  // image is lost although an error is returned.
  PresetVintal(regs);
  if (r == 0) r = ProduceBaseConfig();
  if (r == 0) r = ProduceDrConfig();
  if (r == 0) r = ProducePredictionConfig();
  if (r == 0) r = ProduceRgConfig();
  if (r == 0) r = ProduceGmsConfig();
  if (r == 0) r = ProduceDscConfig();
  if (r == 0) r = ProduceDxcConfig();
  // The off switch is applied even when an earlier step failed, whereas the unit's generator runs
  // only while the result is still 0.
  if (c.rgs1Off) {
    regs->at(kGlentRgs1) &= ~1u;
  } else if (r == 0) {
    r = ProduceRgsRfvConfig(cam5, cam6, kRgsRfvMode1, kGlentRgs1);
  }
  if (c.rgs0Off) {
    DisableRgs0();
    // Bit 20 is clear in the preset control word 0xC74AB. It is set after unit 1's generator has
    // had its turn, so that generator cannot overwrite it.
    regs->at(kGlentRgs1) |= 1u << 20;
    if (r != 0) return r;
  } else {
    if (r != 0) return r;
    r = ProduceRgsRfvConfig(cam7, cam8, kRgsRfvMode0, kGlentRgs0);
    if (r != 0) return r;
  }
  r = ProduceS2dConfig();
  if (r == 0) r = ProduceDmaConfig();
  if (r != 0) return r;
  // Moves finished words between the two sides, so the scaler, DR and DMA words must already be in
  // place.
  FixRefToPicDMAs();
  return ProducePsbConfig();
}

// Does not call PresetVintal or the S2D generator, so the image is not cleared and shiftParams
// keeps the values of the last full build.
i32 RegsUpdateImpl::UpdateRegistersForTargetCamera(sCIspCmdChGlentCalibration const& calibration,
                                                   WCEDepthConfig const& preset) {
  if (regs == nullptr) return -1;
  depthCfg = &preset;
  i32 r = ProduceDefaultChipConfig(calibration);
  if (r == 0) r = CheckUpscale();
  if (preset.rgs0Off) {
    DisableRgs0();
    if (r != 0) return r;
  } else {
    if (r != 0) return r;
    r = ProduceRgsRfvConfig(cam7, cam8, kRgsRfvMode0, kGlentRgs0);
    if (r != 0) return r;
  }
  FixRefToPicDMAs();
  return ProducePsbConfig();
}

// Does nothing unless the preset asks for swapped inputs, as presets 9 and 10 do. The image itself
// is not checked here; both build paths test it before calling.
i32 RegsUpdateImpl::FixRefToPicDMAs() {
  if (depthCfg == nullptr || !depthCfg->swapInputs) return 0;
  Swap(regs, kGlentRmaChannel0, kGlentRmaChannel1, 36);
  Swap(regs, 0x2F0B8, 0x2F0E4, 44);
  Swap(regs, 0x24014, 0x2401C, 4);
  Swap(regs, 0x24010, 0x24018, 4);
  Swap(regs, 0x24020, 0x24034, 20);
  Swap(regs, 0x24048, 0x2406C, 36);
  // Whole pages move, so control words, filter tables and DR curves travel with their side.
  Swap(regs, kGlentScaler0, kGlentScaler1, kGlentPage);
  Swap(regs, kGlentDr0, kGlentDr1, kGlentPage);
  // The low six bits hold three neighbouring pairs, and each pair trades places: 000110 has even
  // part 000100 and odd part 000010, giving 001001. Higher bits stay as they are.
  u32& sel = regs->at(kGlentSelection);
  u32 even = sel & 0x15u, odd = sel & 0x2Au;
  sel = (sel & ~0x3Fu) | (even << 1) | (odd >> 1);
  return 0;
}

// Computes the offset as inverse plane distance minus slope times disparity offset: distance 1000,
// slope 0.000001 and disparity offset 200 give 0.001 - 0.0002 = 0.0008. A failure here ends the
// full build before the DMA words are generated.
i32 RegsUpdateImpl::ProduceS2dConfig() {
  double a = s2dSlope;
  double m = static_cast<double>(disparityOffset);
  // A reference plane at distance 0 has no inverse depth: keep the preset.
  if (!(planeDistance != 0.0)) return -1;
  double offset = 1.0 / planeDistance - a * m;
  u32& control = regs->at(kGlentS2dControl);
  // Bit 0 enables the block and bit 1 is set only for a positive slope. Both are cleared first so
  // that a preset value cannot linger.
  control = (control & ~3u) | 1u | (a > 0 ? 2u : 0u);
  regs->at(kGlentS2dSlope) = glentFixed(a * -1.0, 38);
  regs->at(kGlentS2dOffset) = glentFixed(offset, 29);
  // Kept as doubles, before fixed-point conversion, for getShiftParams. The slope is stored
  // negated, matching the sign given to the slope register.
  shiftParams.s2dOffset = offset;
  shiftParams.negS2dSlope = -a;
  return 0;
}

i32 RegsUpdateImpl::CopyToRegs(glentRegs_t* destination, bool partial) const {
  if (regs == nullptr) return -1;
  return glentRegs_memcpy(reinterpret_cast<uintptr_t>(destination), regs, partial);
}

// Only records the input format; no register word changes here.
void RegsUpdateImpl::SetPackMode(i32 bits, bool unpacked, bool altPack, i32 stride) {
  inputBits = bits;
  inputUnpacked = unpacked;
  inputAltPack = altPack;
  inputStride = stride;
}

// Either output pointer may be null. Without a recorded preset the mode counts as 0 and the S2D
// members are used.
void RegsUpdateImpl::GetNormalizedDxToCanoncialDisparity(double* a, double* b) const {
  u32 mode = depthCfg != nullptr ? depthCfg->mode : 0;
  double va, vb;
  if (mode >= 11 && mode <= 16) {
    static double const kF[6] = {0.0066, 0.0066, 0.006, 0.0066, 0.0066, 0.006};
    static double const kB[6] = {0.01026, 0.01026, 0.0133, 0.01026, 0.01026, 0.0133};
    // Modes 11 to 16 use fixed constants instead of calibration. For mode 11, q is about 0.0930,
    // so va is about -5.70 and vb about 0.0029.
    double q = 6.3e-6 / (kF[mode - 11] * kB[mode - 11]);
    va = 1.0 - 72.0 * q;
    vb = q * 0.03125;
  } else {
    va = s2dOffset * 1000.0;
    vb = s2dSlope * 1000.0 * 0.03125;
  }
  if (a != nullptr) *a = va;
  if (b != nullptr) *b = vb;
}

// ---- RegsUpdate ----

RegsUpdate::RegsUpdate() : impl(new RegsUpdateImpl()) {}

RegsUpdate::~RegsUpdate() {
  delete impl;
  impl = nullptr;
}

i32 RegsUpdate::CreateRegistersList(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset) {
  return Ready() ? impl->CreateRegistersList(calibration, preset) : -1;
}

i32 RegsUpdate::UpdateRegistersForTargetCamera(sCIspCmdChGlentCalibration const& calibration,
                                               WCEDepthConfig const& preset) {
  return Ready() ? impl->UpdateRegistersForTargetCamera(calibration, preset) : -1;
}

i32 RegsUpdate::CopyToRegs(glentRegs_t* destination, bool partial) const {
  return Ready() ? impl->CopyToRegs(destination, partial) : -1;
}

// Returns null for an index of 17 or more. Otherwise the pointer refers to the static table, so it
// stays valid after a build has stored it and must not be freed.
WCEDepthConfig const* RegsUpdate::GetDepthConfigPreset(DepthCfgPreset index) {
  return index < kDepthCfgPresetCount ? &_depthPresets[index] : nullptr;
}

void RegsUpdate::SetPackMode(i32 bits, bool unpacked, bool altPack, i32 stride) {
  if (impl != nullptr) impl->SetPackMode(bits, unpacked, altPack, stride);
}

void RegsUpdate::GetNormalizedDxToCanoncialDisparity(double* a, double* b) const {
  if (impl != nullptr) impl->GetNormalizedDxToCanoncialDisparity(a, b);
}

sGlentShiftParams RegsUpdate::getShiftParams() const {
  return impl != nullptr ? impl->getShiftParams() : sGlentShiftParams{};
}
