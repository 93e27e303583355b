// The local tone-mapping drivers: CLTMDrv holds the host-tunable properties,
// the temporal strength and the face data and forwards set-up calls to its
// core; CLTMDrvLTM5 owns the version-5 core and, per frame, chooses the
// temporal strength from the exposure history, builds the core's frame
// record and lays out the result buffer. Used on the LTM filter's task only.
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/3A/CLTMCoreLTM5/CLTMCoreLTM5.h"
#include "filters/BE/sCIspFDProc.h"
#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

struct sLensShadingMeta;

// The result buffer of one frame: the grids, the curves and the header.
struct sLTMMetaDataBuffer {
  enum : u32 { kBracketAt = 30720, kGlobalAt = 61440, kMeanAt = 61960, kRecordAt = 62552 };
  u8 bytes[kRecordAt];
  sLTMMetaData record;
};
static_assert(offsetof(sLTMMetaDataBuffer, record) == sLTMMetaDataBuffer::kRecordAt);
static_assert(sizeof(sLTMMetaDataBuffer) <= 63376, "within one buffer of the LTM pool");

// The values of a frame the version-5 driver reads (the filter fills them from
// the frame's metadata); `image` carries the core's frame record, of which
// the driver computes sceneLevel, gainFactor, strength, heldGain,
// strongSmoothing, the flash map and the exposure.
struct sLTMFrameInput {
  u32 frameNumber;
  u8 kind;             // frame kind: 1 normal, 2 and 4 bracket steps, 6 one of a burst
  u16 sceneLevel;      // scene brightness level
  u16 gainCode;        // 1/256
  u16 thirdGainCode;   // 1/256: the held gain of kind-1 frames
  u16 extraGainWord;   // 1/256: one-shot frames of state 1 or 6
  u8 stateByte;
  u8 irregular;        // flag bits set and the companion byte clear
  u8 quiet;            // either of the two quiet bytes set
  u8 modeBits;         // bits 8-15 of the frame's mode word
  u32 exposureTerms[4];
  float settleValues[2];  // their ratio near 1 settles the stream
  float flashScale;
  u16 frameBits;  // bits 8-15 of frameInfo
  u8 attribute;
  sImageMetaData image;
};

class CLTMDrv : public CObject {
 public:
  enum : u32 { kPropHold = 512, kPropStrength = 513, kPropVersion = 514, kPropStrongSmoothing = 515,
               kPropStrengthMode = 516, kPropManualStrength = 517, kPropWarmup = 518, kPropRgbToneCurve = 519,
               kPropHlg = 520, kPropUpdateStart = 521, kPropUpdateStop = 522, kPropUpdateSuspend = 523,
               kPropUpdateResume = 524, kPropNShot = 525 };

  CLTMDrv(char const* name, CObject* parent);
  ~CLTMDrv() override;
  using CObject::Info;
  int Info() const override;
  virtual int InitParamsSet(u16 width, u16 height, eLTMMode mode);
  virtual int ResetParams(u16 width, u16 height);
  virtual int DeInit();
  virtual int Reset();
  virtual int Process(sLTMFrameInput const* frame, void const* thumbnail, void const* histograms, void const* flare,
                      u32 stride, sLensShadingMeta const* lensShading, void* shared, sLTMMetaDataBuffer* out) {
    return -1;
  }
  virtual int Unused() { return -1; }
  virtual void setFOVCoordinates(float (*)[2]) {}

  void SetMode(eLTMMode mode) {
    if (core != nullptr) core->SetMode(mode);
  }
  int Configure(sLTMConfigureParams const* p) { return core != nullptr ? core->Configure(p) : 0; }
  void SetIIRStrength(u32 v) { strength = u16(v > 256 ? 256 : v); }
  u16 GetIIRStrength() const { return strength; }
  void SetFaceData(sCIspFDProcDescr const* header, sCIspFDProcFaceDescr const* faces);
  int PropertyWrite(u32 id, u32 value);
  int PropertyRead(u32 id, u32* value) const;

  CLTMCoreLTM5* Core() const { return core; }
  fdLTMMetaData const& FaceData() const { return faceData; }
  u8 rgbToneCurveGeneration = 0;
  u32 rgbToneCurveState = 0;

 protected:
  void Defaults(u16 s);
  CLTMCoreLTM5* core = nullptr;
  u16 strength = 192, savedStrength = 192;
  u8 strongSmoothing = 0;
  u16 manualStrength = 0, lastStrength = 0;
  u32 strengthMode = 0;
  u32 warmupFrames = 9;
  u8 hlgGamma = 0;
  u8 updateStarted = 1;
  u8 updateSuspended[2] = {0, 0};
  u16 nShotCount = 0;
  fdLTMMetaData faceData;
};

class CLTMDrvLTM5 : public CLTMDrv {
 public:
  CLTMDrvLTM5(char const* name, CObject* parent);
  ~CLTMDrvLTM5() override;
  int InitParamsSet(u16 width, u16 height, eLTMMode mode) override;
  int ResetParams(u16 width, u16 height) override;
  int Reset() override;
  int Process(sLTMFrameInput const* frame, void const* thumbnail, void const* histograms, void const* flare,
              u32 stride, sLensShadingMeta const* lensShading, void* shared, sLTMMetaDataBuffer* out) override;
  void setFOVCoordinates(float (*corners)[2]) override {
    if (core != nullptr) core->setFOVCoordinates(corners);
  }
  u16 LastStrength() const { return lastStrength; }
  bool Settled() const { return settled != 0; }

 private:
  void ClearTemporal();
  u8 settled = 0;
  u32 frameCounter = 0;
  u8 lastKind6 = 0, lastKind6Before = 0;
  i32 levelOther = 0, levelKind1 = 0, sceneLevel = 0;
  float heldGain = 0;
  u16 ratioIndex = 0;
  float exposureRatios[4] = {1, 1, 1, 1};
  u32 changeCount = 0, quietCount = 0;
  u64 previousExposure = 0;
};
