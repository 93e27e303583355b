// The two inputs of the depth engine's register generator: the host's depth
// calibration record (13,128 bytes) and the 380-byte depth preset; and the
// camera model record the generator builds from them.
#pragma once

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)

// One calibrated camera: pitch, focal length, principal point, and the
// ideal- and distorted-radius tables of its radial distortion.
struct sGlentCameraModel {
  double pixelPitch;
  double focalLength;
  double principalX;
  double principalY;
  double radiusIdeal[256];
  double radiusDistorted[256];
};

struct sCIspCmdChGlentCalibration {
  u32 version;
  u32 reserved0;
  u8 uuid[16];
  sGlentCameraModel camera1;  // 24
  u8 reserved1[136];
  sGlentCameraModel camera2;  // 4,288
  u8 reserved2[128];
  u16 camera2Width;  // 8,544
  u16 camera2Height;
  u8 reserved3[4];
  double camera2Rotation[9];  // 8,552
  double camera2Centre[3];    // 8,624
  double camera1Centre3[3];   // 8,648
  double planeDistance;       // 8,672
  double planeNormal[3];      // 8,680
  u8 marginLeft;              // 8,704
  u8 reserved4;
  u8 marginRight;  // 8,706
  u8 reserved5[13];
  double colourReferenceInput;  // 8,720: the colour compensation's reference input
  double colourBaseFocal;       // 8,728: camera 2's focal length at that input
  double colourCoefficient;     // 8,736: focal length per input step
  sGlentCameraModel camera3;  // 8,744
  u8 reserved6[128];
  u16 imageWidth;  // 13,000
  u16 imageHeight;
  u8 reserved7[4];
  double camera1Rotation[9];  // 13,008
  double camera1Centre[3];    // 13,080
  u8 reserved8[24];
};

struct WCEDepthConfig {
  u32 headerWord;
  u32 reserved0;
  double predOffsetX;
  double predOffsetY;
  i16 winScaleLo[3];
  i16 winScaleHi[3];
  u8 reserved1[4];
  i16 winLo1[3];
  i16 winHi1[3];
  i16 winLo2[3];
  i16 winHi2[3];
  i16 winLo3[3];
  i16 winHi3[3];
  i16 winLo4[3];
  i16 winHi4[3];
  i16 regionSplit[4];
  u16 gmsWindows[8];
  u16 gmsMode;
  u8 gmsShiftA;
  u8 gmsShiftB;
  u32 reserved2;
  u32 rgMask;
  u8 validHigh;
  u8 rgLevels[3];
  u8 validLow;
  u8 reserved3[7];
  double searchRangeX[2];
  double searchRangeY[2];
  i16 crop[4];  // first column, last column, first row, last row
  double scale;
  u32 shiftParam1;
  u32 shiftParam2;
  double nearDistance;
  double farDistance;
  double rgsWeight0;
  double rgsWeight1;
  double pixelCenterX;
  double pixelCenterY;
  u16 outWidth;
  u16 outHeight;
  u16 targetWidth;
  u16 targetHeight;
  double targetScaledWidth;
  double targetScaledHeight;
  i16 scanMarginX;
  i16 scanMarginY;
  u16 reserved4;
  u16 unread270;
  i16 imageShiftX;
  i16 imageShiftY;
  u16 dmaMode;
  u8 scanSearchRange;
  u8 predictionEnable;
  u8 predictionRgFlag;
  u8 unread281[5];
  u8 keepCameras;
  u8 reserved5;
  u8 swapInputs;
  u8 rgs0Off;
  u8 rgs1Off;
  u8 dxcBypass;
  u8 reserved6;
  u8 cropValid;
  u8 useTargetCamera;
  u8 rgEnable;
  u8 validScale;
  u8 upscaleCheck;
  u8 psbEnable;
  u8 reserved7;
  double inputShift;
  u8 mode;
  u8 rgSecondary;
  u8 reserved8[70];
};

// The 28-byte shift parameters handed from the generator to the driver.
struct sGlentShiftParams {
  u32 shift;  // imageShiftX and imageShiftY as one word
  u32 shiftParam1;
  u32 shiftParam2;
  double s2dOffset;
  double negS2dSlope;
};

#pragma pack(pop)

static_assert(sizeof(sCIspCmdChGlentCalibration) == 13128, "calibration record size");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, camera2) == 4288, "camera 2");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, camera2Width) == 8544, "camera 2 size");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, planeDistance) == 8672, "plane");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, marginRight) == 8706, "margins");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, camera3) == 8744, "camera 3");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, colourReferenceInput) == 8720, "colour input");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, imageWidth) == 13000, "image size");
static_assert(__builtin_offsetof(sCIspCmdChGlentCalibration, camera1Centre) == 13080, "camera 1 centre");
static_assert(sizeof(WCEDepthConfig) == 380, "depth preset size");
static_assert(__builtin_offsetof(WCEDepthConfig, gmsWindows) == 96, "GMS windows");
static_assert(__builtin_offsetof(WCEDepthConfig, rgMask) == 120, "RG mask");
static_assert(__builtin_offsetof(WCEDepthConfig, searchRangeX) == 136, "search range");
static_assert(__builtin_offsetof(WCEDepthConfig, scale) == 176, "scale");
static_assert(__builtin_offsetof(WCEDepthConfig, outWidth) == 240, "output size");
static_assert(__builtin_offsetof(WCEDepthConfig, imageShiftX) == 272, "image shift");
static_assert(__builtin_offsetof(WCEDepthConfig, keepCameras) == 286, "keep cameras");
static_assert(__builtin_offsetof(WCEDepthConfig, swapInputs) == 288, "swap");
static_assert(__builtin_offsetof(WCEDepthConfig, inputShift) == 300, "input shift");
static_assert(__builtin_offsetof(WCEDepthConfig, mode) == 308, "mode");
static_assert(sizeof(sGlentShiftParams) == 28, "shift parameters");

namespace MathLibs {

template <typename T>
struct _CamParams {
  T focal;
  T centerX;
  T centerY;
  u32 lutSize = 0;
  T* radiusIdeal = nullptr;
  T* radiusDistorted = nullptr;
  T pixelScale;
  T position[3] = {0, 0, 0};
  T auxVector[3] = {0, 0, 0};
  T rotation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  u64 calibWord;
  u32 width, height;
  u32 sourceWidth, sourceHeight;
};

// Sets lutSize to 256 and takes both radius tables from the heap (not
// cleared); false when the heap has no room (the record then has none).
bool AllocCamParams(_CamParams<double>& p);
void FreeCamParams(_CamParams<double>& p);
// Copies the whole record; the destination then shares the source's tables.
int CopyCamParams(_CamParams<double>& dst, _CamParams<double> const& src);

}  // namespace MathLibs
