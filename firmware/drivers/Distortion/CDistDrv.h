// The distortion driver of the back lens pair: lens 0 the source camera,
// lens 1 the destination camera. From the module's calibration it derives
// the extrinsic pose of lens 1 and each lens's model (focal length, pixel
// size, image distance at 1 m), the centres the sensor sizes give, the image
// scale and shared radius table the image sizes select, the posture and
// centre correction of both lenses' centres, the output windows, the GDC
// memory tables (cached per lens as the static tables), and the crop window
// on lens 1 that shows the field of lens 0's output window.
#pragma once

#include "drivers/NVMParser/NVMCalData.h"
#include "lumo/CObject.h"

#include "common/BTRect.h"
#include "drivers/VIS/GVSQuaternion.h"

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
  // the shared radius table, a new lens-0 size the output windows; with
  // every lens ready after a new lens-1 width both static tables are
  // recomputed and marked new. 0, or -1 (logged, nothing changed) for an
  // unknown lens, a zero size or a half diagonal above 4080.
  int SetImageSize(u32 lens, u16 width, u16 height);
  // The posture shift of both lenses from the gravity (given, else the
  // motion service's newest, else none), then the centres of the lens given a
  // correction (both when none is). 0, or -1 (logged, nothing changed) for a
  // correction that is not a number.
  int CenterXYAdjust(sCenterCorrection const* lens0, sCenterCorrection const* lens1, _sVector3d const* gravity);
  // The radius table shared by every distortion driver: entry i = i R / 255.
  static float const* RadiusTable() { return radiusTable; }

  // The output windows for an aspect (width / height; 0 or less: lens 0's
  // image, else 4:3): from both calibration records' window words when they
  // have them, else from the platform table once lens 0 has an image size.
  void UpdateOutputSize(float aspect);
  // Window 1 (lens 1) then window 2 (lens 0): width, height.
  u16 const (&OutputWindows() const)[2][2] { return windows; }

  // The crop window on lens 1 (and, when window is given, lens 0's output
  // window) for the image distances d1 and d0 (1/256,000 mm); a requested
  // rectangle of lens 0 zooms the crop. 0, or -1 (logged; the records keep
  // their last crop and window) for a null crop, an empty requested
  // rectangle, or windows, sensor sizes or focal lengths the mapping cannot
  // use.
  int GetCropWindow(sBTRect* crop, sBTRect* window, int d1, int d0, sBTRect* requested, float focal);
  // 256 radial corrections (1/256 pixel) of lens 0 or 1 at an image distance,
  // about centre 1 or the adjusted centre 2. 0; -1 (logged) not ready, a null
  // table, or a pair whose extrinsic names another model kind than the
  // lens's record; -2 (logged) another lens.
  int GetGDCMemTable(s16* table, u32 lens, int imageDistance, u32* maxRadius, bool adjusted);
  // The cached table of lens 0 or 1 at the 1 m image distance, computed when
  // not yet cached. 0 (another lens: nothing copied); -1 lens not ready or
  // the table cannot be computed; -2 null table.
  int GetStaticGDCMemTable(s16* table, u32 lens, u32* maxRadius);
  // Lens 1's principal-point offset and focal scale; both focal lengths
  // follow, both offset-valid flags become flag. -1 (logged, nothing
  // changed) for values that are not numbers or a scale not above 0.
  int UpdatePrincipalOffsetAndPFLScale(float offsetX, float offsetY, float focalScale, u16 flag);
  // Debug crop: xy = x << 16 | y (all ones: unchanged), wh = width << 16 |
  // height (all ones or 0xFFFFFFFE: unchanged). A crop with width and height
  // is what GetCropWindow answers.
  void DbgFixedCropWindow(u32 xy, u32 wh);
  // The debug crop as kept: x, y, width, height.
  u32 const* DbgFixedCropGet() const { return fixedCrop; }
  // Debug commands, printed through the info output: 0 turns the crop's
  // vertical dead band on (sub non-zero) or off; 1.0 prints the extrinsic
  // and lens 1's pose, 1.1 the sizes, pixel sizes and centres, 1.2 the
  // translation, the angles and each loaded lens's coefficients at its
  // current image distance; 12.0 and 12.1 set both sensors to 4032 x 3024
  // and both images to 4032 x 3024 or 1440 x 1080 and print the crop for the
  // image distances b (lens 1) and a (lens 0); 12.10 prints both GDC tables
  // after the 1440 x 1080 set-up. 0; -1 (logged) for another command or sub,
  // an image distance outside 0 to INT32_MAX, or a crop or table the driver
  // refuses.
  int SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long a,
                unsigned long long b) override;
  int Info() const override { return CObject::Info(); }
  // A lens's radius tables in mm, undistorted then distorted (pair type 1).
  float const* RadiusTables(u32 lens, bool distorted) const { return radiusTables[lens == 0 ? 0 : 1][distorted]; }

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
  bool PlatformWindows(bool wide);
  bool AllReady() const { return (flags & 0x7F) == 0x7F; }
  void StaticTables();
  void BuildLens0RadiusTables();
  void CalcDstROINew2(sBTRect* crop, sBTRect* window, float centre[2]);
  void ApplyHomgraphyBetweenCams(float focal, float centre[2]) const;
  void AdjustCropForZoom(sBTRect* crop, sBTRect const& requested, float const centre[2]) const;
  static void Distort(float const* in, u32 n, float const* keys, float const* values, float clip, float* out);
  void Fit(u32 lens, u32 out[2]) const;
  // The eight coefficients of a lens's record read as model kind `kind` at
  // an image distance of s mm.
  void Coefficients(u32 lens, u32 kind, double s, float coef[8]) const;
  void DebugSetUp(u16 width, u16 height);
  int PrintTable(u32 lens, int imageDistance);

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
  u16 windows[2][2] = {};  // window 1 (lens 1), window 2 (lens 0): width, height
  float rot1[3][3] = {}, trans1[3] = {};  // lens 1's pose in single precision
  float lastCropTop = 0;
  u32 deadBand = 1;
  u32 fixedCrop[4] = {};
  u32 staticRadius[2] = {0, 0};  // 0: not computed
  s16 staticTable[2][256] = {};
  u32 radiusTablesBuilt = 0;
  static float radiusTable[256];
  sDistStatic st[2];
  sDistortion dist[2];
  float radiusTables[2][2][256] = {};  // lens, undistorted / distorted
};
