// Input preparation of the attention networks: the square crop around the
// primary face and the crop-and-resize settings that bring it to the
// networks' input (from the full frame, or from the face network's
// downscaled frame when the crop is too large to shrink from the full one),
// the gain-offset-clip settings that normalise the crop, and the turn that
// sets a face rolled by a quarter turn upright.
#pragma once

#include "filters/DCN/modules/fd/FwDetectorCommon.h"

struct FwDetectorAdPreProcConfig {
  char version[8];
  u8 aspectRatioChange;  // nonzero: one scale factor per axis
  u8 rotateUpright;      // nonzero: turn rolled faces upright
  u8 reserved[2];
  u32 srcHeight;
  u32 srcWidth;
  u32 downscaledHeight;  // the face network's input
  u32 downscaledWidth;
  u32 dstHeight;  // the attention networks' input
  u32 dstWidth;
  f32 rangeLow;  // normalised range
  f32 rangeHigh;
  u8 tensors[360];  // the networks' tensor descriptions; not read here
};
static_assert(sizeof(FwDetectorAdPreProcConfig) == 404);

struct FwDetectorCropResizeCfg {
  i32 srcX;     // eighths of a pixel
  i32 srcY;
  u32 stepX;    // source step per destination pixel, 16.16
  u32 stepY;
  u32 scaleX;   // 16.16
  u32 scaleY;
  u32 dstX;
  u32 dstY;
  u32 dstWidth;
  u32 dstHeight;
  u8 upscaleX;
  u8 upscaleY;
};
static_assert(offsetof(FwDetectorCropResizeCfg, upscaleY) == 41);

struct FwDetectorAdPreProcMmsCfg {
  u32 word[5];
};

struct FwDetectorAdPreProcGocCfg {
  u32 gain;  // 12 fraction bits, at most 65535
  i32 inputOffset;
  i32 outputOffset;
  u16 clipLow;
  u16 clipHigh;
};
static_assert(sizeof(FwDetectorAdPreProcGocCfg) == 16);

extern FwDetectorAdPreProcConfig const gFwDetectorAdPreProcConfig;

class FwDetectorAdPreProc {
 public:
  FwDetectorAdPreProc();
  ~FwDetectorAdPreProc() {}

  bool start(FwDetectorAdPreProcConfig const* config, SysPlatformId platform);
  bool generateCropResizeMmsCfgs(sCIspFwDetectorBoundingBox const* box, bool* fullResolution,
                                 FwDetectorCropResizeCfg* crop, FwDetectorAdPreProcMmsCfg* mms) const;
  bool generateCropResizeCfg(sCIspFwDetectorBoundingBox const* box, bool* fullResolution,
                             FwDetectorCropResizeCfg* crop) const;
  bool generateCropResizeCfgNoAspectRatioChange(sCIspFwDetectorBoundingBox const* box, bool* fullResolution,
                                                FwDetectorCropResizeCfg* crop) const;
  void generateGocParam(float mean, float stddev, FwDetectorBufferPixelFormatType format,
                        FwDetectorAdPreProcGocCfg* goc) const;
  static void computeMeanStddev(unsigned count, u64 sum, u64 sumOfSquares, f32* mean, f32* stddev);
  void rotateUpright(FwDetectorBuffer const* src, eCIspFwDetectorFaceOrientation orientation,
                     FwDetectorBuffer const* dst) const;

 private:
  FwDetectorAdPreProcConfig m_config;
};
