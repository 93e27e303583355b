// The distortion driver of the back lens pair: lens 0 the source camera,
// lens 1 the destination camera. Built: construction, the calibration load
// (the extrinsic pose of lens 1 and each lens's model: focal length, pixel
// size, image distance at 1 m), the sensor sizes with the optical centres
// they give, Reset, the static and working records the capture's distortion
// queries read, the pending marks of the static tables, the image sizes
// with the image scale and the shared radius table they select, and the
// posture and centre correction of both lenses' centres. Not built yet: the
// GDC memory tables (so no static table is computed or marked new), the
// output windows and the crop window between the cameras; those operations
// answer failure and change nothing.
#pragma once

#include "drivers/NVMParser/NVMCalData.h"
#include "lumo/CObject.h"

#include "drivers/VIS/GVSQuaternion.h"

struct sBTRect;

// A measured shift of a lens's optical centre in micrometres, with the
// temperature of the frame it was measured on.
struct sCenterCorrection {
  float x, y;
  float temperature;
};

enum : u32 { kDistCalBytes = 1764 };

#pragma pack(push, 1)
// What a lens is, from its calibration.
struct sDistStatic {
  float pixelSizeMm;
  u8 poseValid;
  double pose[3][4];  // rotation beside translation
  float focalPx;
  u8 calibration[kDistCalBytes];
};

// A lens's working parameters.
struct sDistortion {
  u32 version;  // 261
  char name[12];
  u32 sensorSize[2];
  float imageScale;
  float imageDistancePx;
  float pixelSizeMm;
  float centre1[2], centre2[2];
  float principal[2];
  float centre1Shifted[2];
  float centre2Adjusted[2];
  float postureShift[2];
  float gravity[3];
  u32 window[4];
  u32 sensorCopy[2];
  i16 cropOffset[2];
  float principalOffset[2];
  float focalScale;
  float maxRadiusMm;
  i32 imageDistance;  // 1/256,000 mm
  u32 offsetValid;
  float focalScaledPx;
};
#pragma pack(pop)
static_assert(sizeof(sDistortion) == 38 * 4, "the working record is 38 words");

class CDistDrv : public CObject {
 public:
  enum : u16 {
    kExtrinsicSet = 1u << 0,
    kLens0Cal = 1u << 1,
    kLens1Cal = 1u << 2,
    kLens0Sensor = (1u << 3) | (1u << 5),
    kLens1Sensor = (1u << 4) | (1u << 6),
    kLens1Image = 1u << 7,
    kLens0Centres = 1u << 8,
    kLens1Centres = 1u << 9,
    kNewTable0 = 1u << 14,
    kNewTable1 = 1u << 15,
  };
  static constexpr u32 kRecordVersion = 261;

  CDistDrv(char const* name, CObject* parent, u32 pairType, bool ownsCopies);
  ~CDistDrv() override;

  void Reset();
  // Lens 0 or 1 (2 means 1); ext may be null. Records of versions other
  // than 0xC301-0xC306 and 0xC401 are refused with a log line.
  void SetCalibrationData(u32 lens, sDistortionCalData const* dist, sExtBaseCalData const* ext);
  void SetSensorSize(u32 lens, u16 width, u16 height);
  // 0 with the lens's calibration set; 1 (logged) with only the other
  // lens's, or with none (the copy's pose-valid byte then 0).
  int GetDistortionStatic(u32 lens, sDistStatic* out) const;
  // 0 when any of the lens's ready bits is set, else 1; -1 for a null record.
  int GetDistortionParams(u32 lens, sDistortion* out) const;
  bool NewStaticGDCTable(u32 lens) const { return (flags & (lens == 1 ? kNewTable1 : kNewTable0)) != 0; }
  void StaticGDCTableDone(u32 lens) { flags &= (u16)~(lens == 1 ? kNewTable1 : kNewTable0); }

  // Lens 0 or 1 (2 means 1). A new lens-1 width sets both image scales and
  // the shared radius table; 0, or -1 (logged, nothing changed) for an
  // unknown lens, a zero size or a half diagonal above 4080.
  int SetImageSize(u32 lens, u16 width, u16 height);
  // The posture shift of both lenses from the gravity (given, else the
  // motion service's newest, else none), then the centres of the lens given a
  // correction (both when none is). 0, or -1 (logged, nothing changed) for a
  // correction that is not a number.
  int CenterXYAdjust(sCenterCorrection const* lens0, sCenterCorrection const* lens1, _sVector3d const* gravity);
  // The radius table shared by every distortion driver: entry i = i R / 255.
  static float const* RadiusTable() { return radiusTable; }

  // Not built yet: each logs once and answers failure.
  int GetCropWindow(sBTRect* crop, sBTRect* window, int distance1, int distance0, sBTRect* requested, float focal);
  int GetGDCMemTable(s16* table, u32 lens, int imageDistance, u32* maxRadius, bool adjusted);
  int GetStaticGDCMemTable(s16* table, u32 lens, u32* maxRadius);

  u16 Flags() const { return flags; }
  double const (&Extrinsic() const)[3][4] { return extrinsic; }

 private:
  static u32 Kind(u32 version);  // 0 A, 1 B, 2 C, 3 none
  bool LensReady(u32 lens) const;
  void SetExtrinsic(u32 lens, sExtBaseCalData const* ext);
  void InitializeDistortionData(u32 lens);
  void UpdateMiscStaticData(u32 lens);
  static void FillRadiusTable(float radius);
  void PostureCorrection(u32 lens, _sVector3d const& g, float shift[2]) const;
  int NotBuilt(char const* op) const;

  u8 ownsCopies;
  u16 flags;
  u32 pairType;
  u16 sensor[2][2];
  u16 sensorCopy[2][2];
  sDistortionCalData const* cal[2] = {nullptr, nullptr};
  u8* copy[2] = {nullptr, nullptr};
  u32 extVersion = 0;
  double translation[3] = {}, angles[3] = {};
  u32 orientation = 0;
  double extrinsic[3][4] = {};
  i32 imageDistance1m[2] = {0, 0};
  u16 image0[2] = {0, 0};  // lens 0's image width, height
  u32 image1[2] = {0, 0};  // lens 1's image width, height
  static float radiusTable[256];
  sDistStatic st[2];
  sDistortion dist[2];
  mutable u8 notBuiltLogged = 0;
};
