// The white-balance core with slave-camera colour matching: besides its own
// white balance it computes, for the other cameras of a multi-camera
// session, the gains, temperature and matrix that make them render the
// scene like this one, through a per-module colour-matching model and the
// other camera's chroma space.
#pragma once

#include <string.h>

#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"

struct sSlaveCameraColorConfig {
  i16 csc[18];  // words 3, 4, 5: luma weights; 12, 15: rotation cosine, sine (4.12)
  i16 x0, y0;
  u32 scaleX, scaleY;
  u16 luxClip;
  i16 terms[6][9];
  sAWBXToCCTEntry x2cct[8];
  sAWBPoint proj[30];
  u16 unused;
};
static_assert(sizeof(sSlaveCameraColorConfig) == 328);

struct sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry {
  i32 m[6];
  i32 count;
  struct {
    i32 module, scaleR, scaleB;
  } entry[4];
};
static_assert(sizeof(sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry) == 76);

struct sCSensorCalGain {
  u16 r2800, b2800, r5000, b5000;
};

struct SensorConfigAWBParams {
  u16 ideal[4], absolute[4], bias[4];
  sCSensorCalGain calGain;
  u32 fileVersion[2];  // the first carries the module id in its low 20 bits
  sSlaveCameraColorConfig color;
};

struct sSlaveCameraAWBParam {
  u16 calR, calB;
  u32 cct;
  u32 gains[3];
  u32 calGains[3];
  i32 ccm[9];
  u8 valid;
  u64 channel;
  float x, y;
  u32 zero;
};

extern sSlaveCameraColorConfig const slaveCameraColorConfigDefault;
extern sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const slaveCameraColorMatchingModelDefault;

class CAWBAFEVodo : public CAWBAFE {
 public:
  CAWBAFEVodo(char const* name, CObject* parent, u32 channel);
  ~CAWBAFEVodo() override;

  void InitialReset(bool tileHistogram) override;
  void MinimalReset() override;
  // The core's result, then, for a camera that reports itself in the
  // matched form, its own record in the host section.
  void GetMetaData(sAWBMetaData* out, sCIspMetaDataSharedAWB* host = nullptr) override;
  // Channel 1's LED calibration is measured in channel 0's module terms: it
  // is mapped back through the colour-matching model first.
  void ProjectFlashWP(float a, float b, eFlashLEDType type, sPerModuleLEDCalibData const* cal) override;

  // Refuse (-1, the last kept) a model with more than four entries and a
  // chroma space that would divide by zero.
  int SetSlaveCameraColorMatchingModel(sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const* m) override;
  int SetSlaveCameraColorConfig(sSlaveCameraColorConfig const* c) override;

  // One slave's matching entry from this core's current gains, also added
  // to the host section's entries when `host` is given and has room.
  void ProcessMatchSlaveAWB(u8 slave, SensorConfigAWBParams* P, sSlaveCameraAWBParam* E,
                            sCIspMetaDataSharedAWB* host = nullptr) override;
  // Gains of this camera mapped to the slave module.
  void calculateSlaveCameraWBGain(u32 const* gains, float* out, u32 module) const;
  // A white point of gains in a camera's chroma space; false (no output)
  // for gains of 0 or not finite and a mode above 4.
  bool GetBinIndicesWithConfig(float* x, float* y, float const* gains, u32 mode,
                               sSlaveCameraColorConfig const& config) const;
  void setSlaveCameraCSensorCalGain(SensorConfigAWBParams* P) const;
  // This core's own calibration gains, from the per-channel calibration of
  // channel `c` (its own) and of the other camera of the pair.
  void setSlaveCameraCSensorCalGain(u8 c);
  // LED ratios of this camera's module from ratios of the model's other
  // module; false (unchanged) where the model has no inverse.
  bool MapLEDCalibrationThroughModel(sPerModuleLEDCalibData* cal) const;
  void processSlaveCameraWB(u16 lux, u32 const* gains);
  static void GetNewCSensorCalGains(u16* r, u16* b, u32 cct, sCSensorCalGain const& g);

  sSlaveCameraAWBParam const& OwnRecord() const { return own; }
  sCSensorCalGain const& OwnCalibration() const { return ownCal; }

 protected:
  u32 OwnModule() const { return (channel == 0 ? fileVersion[0][1] : fileVersion[0][0]) & 0xFFFFF; }

  u32 channel;
  sSlaveCameraColorConfig ownColor;
  sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry model;
  sSlaveCameraAWBParam own;
  sCSensorCalGain ownCal = {16384, 16384, 16384, 16384};
  float lastX = 15.5f, lastY = 15.5f;
};
