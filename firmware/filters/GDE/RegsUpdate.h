// The generator of the depth engine's register image: from the host's depth
// calibration and a depth preset it builds the whole image (presets, then
// the block generators in their order), updates it in place when only the
// target camera changes, and copies it into the engine's register window.
#pragma once

#include "filters/GDE/GlentTypes.h"
#include "filters/GDE/glentRegs.h"
#include "lumo/CDbgBase.h"
#include "lumo/lumoTypes.h"

enum DepthCfgPreset : u32 {
  kDepthCfgPreset0 = 0,
  kDepthCfgPreset1,
  kDepthCfgPreset2,
  kDepthCfgPreset7 = 7,
  kDepthCfgPreset8,
  kDepthCfgPreset9,
  kDepthCfgPreset10,
  kDepthCfgPresetCount = 17,
};

enum RgsRfvMode_t : u32 { kRgsRfvMode0 = 0, kRgsRfvMode1 = 1 };

// The front pair's register sets refuse an output outside 1..1024 in either
// direction (the RG size fields hold 10 bits).
enum : i32 { kFrontStereoSizeRefused = -110 };

// The packed layout of the front colour pass's output of width x height
// (RegsFrontStereo.cpp): lines of `lineBytes` bytes, `lines` of them.
void FrontStereoPackedLayout(u32 width, u32 height, u32* lineBytes, u32* lines);

// The 17 presets; entries 11 to 16 select the rear-portrait generation.
extern WCEDepthConfig const _depthPresets[kDepthCfgPresetCount];

class RegsUpdateImpl : public CDbgBase {
 public:
  using Cam = MathLibs::_CamParams<double>;
  RegsUpdateImpl();
  ~RegsUpdateImpl();
  // The image and its tables were allocated.
  bool Ready() const { return regs != nullptr; }

  i32 CreateRegistersList(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset);
  i32 UpdateRegistersForTargetCamera(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset);
  i32 CopyToRegs(glentRegs_t* destination, bool partial) const;
  void SetPackMode(i32 bits, bool unpacked, bool altPack, i32 stride);
  void GetNormalizedDxToCanoncialDisparity(double* a, double* b) const;
  sGlentShiftParams getShiftParams() const { return shiftParams; }

  // Build steps, public so that the pure ones can be driven on their own.
  i32 FixRefToPicDMAs();
  i32 ProduceS2dConfig();
  i32 ProduceDefaultChipConfig(sCIspCmdChGlentCalibration const& calibration);
  i32 ProduceBaseConfig();
  i32 ProduceDrConfig();
  i32 ProduceGmsConfig();
  i32 ProducePsbConfig();
  i32 ProduceRgsRfvConfig(Cam const& a, Cam const& b, RgsRfvMode_t mode, u32 block);
  i32 ProduceRgConfig();
  i32 ProduceDmaConfig();
  i32 ProducePredictionConfig();
  i32 ProduceDscConfig();
  i32 ProduceDxcConfig();
  i32 ProduceRearSDoFConfig();
  i32 ProduceRearSDoFDmaConfig();
  // The front pair's geometry over the last build: the colour pass's set
  // or the stereo pass's (RegsFrontStereo.cpp).
  i32 ProduceFrontStereoConfig(bool colourPass);

  WCEDepthConfig const* depthCfg;
  Cam cam0, cam1, cam2, cam3;
  double planeDistance;
  double planeNormal[3];
  u8 marginLeft, marginRight;
  Cam cam4, cam5, cam6, cam7, cam8;
  double baselineX;
  u16 disparityOffset;
  u8 validThresholdHigh, validThresholdLow;
  double s2dOffset, s2dSlope;
  glentRegs_t* regs;
  i32 inputBits, inputStride;
  bool inputUnpacked, inputAltPack;
  u32 scaledInputWidth, scaledInputHeight;
  sGlentShiftParams shiftParams;

 private:
  // The output-size check of a cropped, upscaled output: -100 when the
  // output exceeds twice the half-size scaled crop.
  i32 CheckUpscale() const;
  void DisableRgs0();
};

// The rear-portrait register sets (RegsRearSDoF.cpp): the stored set of the
// 640 x 480 device and of the 480 x 640 device, and the fit of RGS/RFV unit
// 0's output scale to the preset's target size.
void RegsUpdate_RearSdofZorvutaCommon(glentRegs_t* regs);
void RegsUpdate_RearSdofZorvuza(glentRegs_t* regs);
void RegsUpdate_RearSdofScaleRgs(WCEDepthConfig const& preset, glentRegs_t* regs);

class RegsUpdate : public CDbgBase {
 public:
  RegsUpdate();
  ~RegsUpdate();
  bool Ready() const { return impl != nullptr && impl->Ready(); }

  i32 CreateRegistersList(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset);
  i32 UpdateRegistersForTargetCamera(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset);
  i32 CopyToRegs(glentRegs_t* destination, bool partial) const;
  // The front pair's sets: the whole build, then the colour or the stereo
  // pass's geometry; the front geometry's refusal, else the build's result.
  i32 CreateFrontStereoRegisters(sCIspCmdChGlentCalibration const& calibration, WCEDepthConfig const& preset,
                                 bool colourPass);
  static WCEDepthConfig const* GetDepthConfigPreset(DepthCfgPreset index);
  void SetPackMode(i32 bits, bool unpacked, bool altPack, i32 stride);
  void GetNormalizedDxToCanoncialDisparity(double* a, double* b) const;
  sGlentShiftParams getShiftParams() const;
  RegsUpdateImpl* Impl() { return impl; }

 private:
  RegsUpdateImpl* impl;
};
