// The upper half of the gyro-based stabilisation library: once a video
// frame, the measured attitude over the frame's readout and the stabiliser
// lens's shift become one projective transform per band of output rows, so
// that the output crop follows a smoothed virtual camera. Plain functions
// over caller-owned records (no allocation); the records are plain memory
// with 4-byte packing because the driver copies them whole into the host's
// metadata.
#pragma once

#include <stddef.h>

#include "drivers/VIS/GVSQuaternion.h"

#pragma pack(push, 4)

// Set-up options (68 bytes).
struct _sGVSOptionIn {
  u8 cropFromMargin;  // non-zero: the crop always from the margin
  u8 reserved1;
  u8 binned;  // halves the pixel scale
  u8 reserved3;
  u8 reserved4;
  u8 cropFitEnabled;
  u8 reserved6;
  u8 pad7;
  i32 strengthPercent;
  i32 timeOffsetMs;
  u32 useCurrentTimes;
  float pixelScale;  // input lines per sensor output line
  u32 slices;        // 0..6
  u32 rowsPerBand;   // 1..1200
  u8 bypass;
  u8 pad33[3];
  u32 reserved36;  // -1: not given
  u32 inputWidth, inputHeight;
  float marginRatio;  // 0: 0.05
  u32 cropMode;       // 1: crop from the output size
  u32 outputWidth, outputHeight;
  u8 applyLensShift;
  u8 pad65[3];
};

// The camera model (56 bytes): focal length f = (c0 + c1 p) scale at lens
// position p, the pair below the threshold while threshold > p.
struct _sCameraCharacterizationData {
  double cx, cy;  // principal point, pixels
  u32 reserved16;
  u16 reserved20;
  u16 pad22;
  float threshold;
  float c0Below, c1Below;
  float c0Above, c1Above;
  float scale;  // model pixels to input pixels
  float sag;    // lens positions per unit of mean gravity along the optical axis
  u32 mirror;   // the device x and z rotation components change sign
};

struct _sGVSAttitudeSample {
  _sQuaternion q;
  double time;
  u8 valid;
  u8 reserved[3];
};
struct _sGVSHallSample {
  float x, y;
  double time;
};

// The frame input as the driver fills it (7,968 bytes).
struct _sGVSPicInRaw {
  u32 width, height;
  float zoom;
  u32 lensPosition;
  _sCameraCharacterizationData camera;
  double exposure;
  u32 readoutUs;
  u16 readoutLines;  // lines covered by the readout time
  u16 sensorLines;
  u16 readoutLines2;
  u16 firstLine;  // first line of the used image
  float gravityZ;
  double frameTime;
  i32 adjustNs;
  u32 attitudeCount;  // at most 128
  _sGVSAttitudeSample attitudes[128];
  u32 lensTableCount;
  i32 lensTablePositions[20];
  float lensTableValues[20];
  u32 hallCount;  // at most 128
  _sGVSHallSample hall[128];
  i32 extraX, extraY;
};

// The frame input as the core uses it (8,224 bytes); its first 60 bytes are
// the picture metadata.
struct _sPicMetadata {
  i32 lensPosition;  // after sag compensation, 0..255
  i32 lensPositionPassed;
  float focalLength;  // pixels
  float zoom;
  double referenceTime;  // when the first used line was read
  double exposure;
  double readout;
  double captureMiddle, captureStart;
  float lineRatio;
};
struct _sGVSPicInData {
  _sPicMetadata meta;
  _sGVSAttitudeSample attitudes[128];
  float zero5692[2];
  float gravityZ;
  i32 attitudeCount;
  i32 lensTableCount;
  i32 lensTablePositions[20];
  float lensTableValues[20];
  // In: slice i's measured attitude and, at the slice count, the centre
  // attitude; out: slice i's correction.
  _sQuaternion slices[7];
  i32 width, height;
  i32 extraX, extraY;
  _sGVSHallSample hall[128];
  i32 hallCount;
  _sPosition sliceShift[7];
  u32 fullScaleShift;  // the lens-shift factor over 1.0 when set, 1.22 when clear
};

struct _sGvsRect {
  i32 x, y, width, height;
};

// What the band transforms are computed from (the core's bytes 144..199).
struct _sTransformContext {
  i32 width, height;
  i32 cropX, cropY;
  i32 warpMode;
  i32 pad164;
  i32 slices;
  i32 rowsPerBand;
  float fitScale;
  u8 cropFitEnabled;
  u8 fallback;  // the plain zoom transform
  u8 pad182[2];
  _sGvsRect valid;
};

// All state of one stabilised stream (16,384 bytes).
struct _sGVSStorageCore {
  u32 reserved0;
  u8 resetPending;
  u8 pad5[3];
  i32 cropX, cropY;
  float marginRatio;
  u8 geometrySet;
  u8 pad21[3];
  float baseStrength;
  _sQuaternion reserved28;
  _sQuaternion virtualAttitude;
  u32 reserved92;
  double cosLimit;
  u8 reserved104[16];
  u32 cropMode;
  i32 reserved124;
  u8 bypass;
  u8 pad129[3];
  u32 reserved132;
  u32 frameCounter;
  u32 reserved140;
  _sTransformContext context;
  u8 pad200[4];
  _sCameraCharacterizationData camera;
  _sMotionDataContext attitudeRing;
  u8 stabilisationOn, stabilisationWasOn;
  _sHallDataContext hallRing;
  u8 pad14608[12];
  u8 hallFirst, hallRaw;
  u8 pad14622[2];
  float hallMean[2];
  u8 applyLensShift;
  u8 pad14633[3];
  float referenceShift[2];
  float pixelScale;
  u8 binned;
  u8 pad14649[3];
  i32 cropWidth, cropHeight;
  u8 pad14660[4];
  double delayLine[4][3];  // frame time, middle, start, end; three frames each
  u32 delayIndex;
  u8 delayFilled;
  u8 useCurrentTimes;
  u8 pad14766[2];
  double timeOffset;
  u8 cropFromMargin;
  u8 pad14777[7];
  i32 bandCount;
  float sliceTransforms[7][9];
  _sQuaternion smoothed[7];
  _sQuaternion lightlySmoothed[7];
  _sQuaternion corrections[7];
  u8 reserved15712;
  u8 pad15713[3];
  u8 adaptive;
  u8 stillSlow, stillFast;
  u8 panning;
  u8 tripod;
  u8 pad15721[3];
  i32 framesSinceLarge;
  float decayStep;
  float working;
  float minimumStrength;
  float target;
  float panningScale;
  float maximumStrength;
  double largeMotion;
  u8 stillWindow[60];
  i32 stillIndex, stillCount;
  float translationWindow[10][2];
  i32 translationIndex, translationCount;
  float applied;
  double rateRatio;
  double previousReference;
  u8 reserved15936[56];
  u8 option3;
  u8 option36Given;
  u8 pad15994[2];
  _sPosition bandShift[48];
  u8 pad16380[4];
};

#pragma pack(pop)

static_assert(sizeof(_sGVSOptionIn) == 68, "option layout");
static_assert(sizeof(_sCameraCharacterizationData) == 56, "camera layout");
static_assert(sizeof(_sGVSAttitudeSample) == 44 && sizeof(_sGVSHallSample) == 16, "sample layouts");
static_assert(sizeof(_sGVSPicInRaw) == 7968 && offsetof(_sGVSPicInRaw, hallCount) == 5908, "raw frame input layout");
static_assert(sizeof(_sPicMetadata) == 60, "picture metadata layout");
static_assert(sizeof(_sGVSPicInData) == 8224 && offsetof(_sGVSPicInData, slices) == 5872 &&
                  offsetof(_sGVSPicInData, width) == 6096 && offsetof(_sGVSPicInData, sliceShift) == 8164,
              "frame input layout");
static_assert(sizeof(_sTransformContext) == 56, "transform context layout");
static_assert(offsetof(_sGVSStorageCore, context) == 144 && offsetof(_sGVSStorageCore, camera) == 204 &&
                  offsetof(_sGVSStorageCore, attitudeRing) == 260 && offsetof(_sGVSStorageCore, hallRing) == 10508 &&
                  offsetof(_sGVSStorageCore, hallFirst) == 14620 && offsetof(_sGVSStorageCore, delayLine) == 14664 &&
                  offsetof(_sGVSStorageCore, bandCount) == 14784 && offsetof(_sGVSStorageCore, smoothed) == 15040 &&
                  offsetof(_sGVSStorageCore, adaptive) == 15716 && offsetof(_sGVSStorageCore, largeMotion) == 15752 &&
                  offsetof(_sGVSStorageCore, translationWindow) == 15828 &&
                  offsetof(_sGVSStorageCore, rateRatio) == 15920 && offsetof(_sGVSStorageCore, option3) == 15992 &&
                  offsetof(_sGVSStorageCore, bandShift) == 15996 && sizeof(_sGVSStorageCore) == 16384,
              "storage core layout");

// Band transforms: row-major 3 x 3, an output pixel (x, y, 1) to input
// coordinates; room for this many bands.
constexpr u32 kGVSMaxBands = 256;
constexpr u32 kGVSMaxSlices = 6;

// Clears the core and applies the options; -1 when the slice count is above
// 6 or the band height outside 1..1200 (both stored all the same, the lens
// shift then left off), else 0.
int _GVSProessInitCore(_sGVSStorageCore* core, _sGVSOptionIn const* option);
// The crop geometry from the option's sizes; 0.
int _GVSProessInitCore2(_sGVSStorageCore* core, _sGVSOptionIn const* option);
void _GVSInitHallContext(_sGVSStorageCore* core);
void _GVSUpdateHallContext(_sGVSStorageCore* core, u8 first, u8 raw);
void _GVSPrintOptionIn(_sGVSOptionIn const* option);
void GVSSetupValidInputRect(_sGVSStorageCore* core, i32 x, i32 y, i32 w, i32 h);
void GVSSetupParameters(_sGVSStorageCore* core, i32 width, i32 height, i32 outWidth, i32 outHeight);
void _GVSGetPicIn(_sGVSPicInRaw const* raw, _sGVSPicInData* picIn);
// The frame step: the band transforms into `out` (room for kGVSMaxBands).
int _GVSProcessOneFrame(_sGVSStorageCore* core, _sGVSPicInData* picIn, float (*out)[9]);

void GVSUpdateCaptureTimes(_sGVSStorageCore* core, _sGVSPicInData* picIn);
void GVSAddRawHallDataIntoRing(_sGVSStorageCore* core, _sGVSPicInData const* picIn);
// The focal length of the camera model at lens position p.
float GVSFocalLength(_sCameraCharacterizationData const* camera, i32 p);
void GVSComputeTransformFromCameraMotion(_sQuaternion const* q, _sGVSStorageCore const* core,
                                         _sGVSPicInData const* picIn, _sPosition const* shift, float out[9]);
int GVSFindBestPerspectiveTransform(float h[9], i32 width, i32 height, i32 x0, i32 y0, _sGvsRect const* valid,
                                    bool affine, float zoom, float* scale);
void GVSComputeTransforms(_sTransformContext* context, _sQuaternion const* corrections, float (*out)[9],
                          _sGVSStorageCore* core, _sGVSPicInData const* picIn);
void GVSComputeTranslationFromCameraMotion(_sQuaternion const* q, _sCameraCharacterizationData const* camera,
                                           _sPicMetadata const* meta, _sPosition* out);
// The band's roll limit (warp mode 5) on transform t at row r.
void GVSLimitBandRoll(float t[9], i32 width, i32 cropX, i32 row, _sGvsRect const* valid);
