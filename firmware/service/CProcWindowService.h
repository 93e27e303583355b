// The processing-window service: per camera channel the rectangle of every
// crop and the output size of every scaler of the processing chain, for the
// channel's configuration and frame by frame for the last frames; each
// crop's position normalised to the raw frame; and the mapping of
// rectangles between the coordinate frames of the chain.
#pragma once

#include "common/BTRect.h"
#include "lumo/CObject.h"

enum eProcWindowCrop : u32 {
  eProcWindowCropSensor = 0,
  eProcWindowCropIspInput,
  eProcWindowCropFes,
  eProcWindowCropScaler0,
  eProcWindowCropScaler1,
  eProcWindowCropScaler2,
  eProcWindowCropYcc0,
  eProcWindowCropYcc1,
  eProcWindowCropFaceDetect,
  eProcWindowCropPyramid,
  eProcWindowCropVision0,
  eProcWindowCropVision1,
  eProcWindowCropVision2,
  eProcWindowCropVision3,
  eProcWindowCropScaler0Out,
  eProcWindowCropCount
};

enum eProcWindowSize : u32 {
  eProcWindowSizeRaw = 0,
  eProcWindowSizeFesOut,
  eProcWindowSizeScaler0Out,
  eProcWindowSizeScaler1Out,
  eProcWindowSizeScaler2Out,
  eProcWindowSizeYcc0Out,
  eProcWindowSizeYcc1Out,
  eProcWindowSizeFaceDetect,
  eProcWindowSizePyramid,
  eProcWindowSizeVision0Out,
  eProcWindowSizeVision1Out,
  eProcWindowSizeVision2Out,
  eProcWindowSizeVision3Out,
  eProcWindowSizeCount
};

enum eProcWindowDomain : u32 {
  eProcWindowDomainRaw = 0,
  eProcWindowDomainSensorCrop = 1,
  eProcWindowDomainIspInput = 2,
  eProcWindowDomainFesInput = 3,
  eProcWindowDomainFesOutputSbs = 4,
  eProcWindowDomainFesOutput = 5,
  eProcWindowDomainScaler0 = 6,
  eProcWindowDomainScaler1 = 7,
  eProcWindowDomainScaler2 = 8,
  eProcWindowDomainYcc0 = 9,
  eProcWindowDomainYcc1 = 10,
  eProcWindowDomainFaceDetect = 11,
  eProcWindowDomainPyramid = 12,
  eProcWindowDomainVision0 = 13,
  eProcWindowDomainVision1 = 14,
  eProcWindowDomainVision2 = 16,
  eProcWindowDomainVision3 = 17,
};

typedef u32 eVisionPipe0Config;
typedef u32 eGDEPipelineConfig;

// x and y are used as signed numbers.
typedef sBTRect sProcWindowRect;
struct sProcWindowSize {
  u32 width, height;
};
struct sFloatRect {
  float x, y, width, height;
};
struct sCIspRectNormalized {
  u16 x, y, width, height;  // thousandths of the frame
};

struct sProcWindowRectDatabase {
  u32 frameId;  // 0xFFFFFFFF: an empty history entry
  sProcWindowRect crop[eProcWindowCropCount];
  sProcWindowSize size[eProcWindowSizeCount];
  sFloatRect normCrop[eProcWindowCropCount];
  u32 visionPipe0Config;
  u32 gdePipelineConfig;
  u8 sbsEnable;
  u8 sbsStillEnable;
  u8 fesHalfWidth;
  u8 sbsFesScale;
  u8 fsclEnable;
  u8 fsclStillEnable;
  sBTRect ispInputCrop;
  u8 auxScalerCascade;
};

struct sProcWindowChannel {
  u8 databaseMode;
  u16 writeIndex;
  sProcWindowRectDatabase current;
  sProcWindowRectDatabase* entries;
};

class CProcWindowService : public CObject {
 public:
  CProcWindowService(char const* name, CObject* parent, u8 channelCount, u16 entryCount);
  ~CProcWindowService() override;

  void ProcWindowSet(u8 channel, u32 frameId, sProcWindowRect const* crops, sProcWindowSize const* sizes,
                     bool useDatabase, u32 cropMask, u32 sizeMask, eVisionPipe0Config vision, eGDEPipelineConfig gde,
                     bool sbsEnable, bool fesHalfWidth, bool setVision, bool setGde);
  void FlushData(u8 channel);
  void FsclEnableSet(u8 channel, bool preview, bool still);
  void SbsStillEnableSet(u8 channel, bool enable);
  void AuxSclCascadeEn(u8 channel, bool enable);
  void ISPInputCropSet(u8 channel, sBTRect const* crop);
  // Null for a channel, size or crop number out of range.
  sProcWindowSize const* ProcWindowOutputSizeGet(u8 channel, u32 size, u32 frameId) const;
  sProcWindowRect const* ProcWindowAbsoluteCropGet(u8 channel, u32 crop, u32 frameId) const;
  void GetRelativeFOV(u8 channelA, u8 channelB, u32 crop, u32 frameA, u32 frameB, float zoom, float out[4][2]) const;
  static void MapRawNormalizedRect(float zoom, sCIspRectNormalized const* in, sCIspRectNormalized* out);
  void NormalizeRawRect(u8 channel, sBTRect const* rect, sFloatRect* out, u32 frameId) const;
  void MapAbsoluteRect(u8 channel, u32 source, u32 destination, sBTRect const* in, sBTRect* out, u32 frameId,
                       bool still) const;

  // The record a reader of that frame gets (null for a channel out of range).
  sProcWindowRectDatabase const* RecordGet(u8 channel, u32 frameId) const;
  static void Normalise(sProcWindowRectDatabase* r, u32 cropMask);

  static CProcWindowService* instance;

 private:
  u8 channelCount;
  u16 entryCount;
  sProcWindowChannel* channels;
};

// The chip identifier ProcWindowSet records (sbsFesScale); ChipIDGet.
extern int (*CProcWindowServiceChipId)();

// The mapping as a pure function of one record.
void ProcWindowMapRect(sProcWindowRectDatabase const* r, u32 source, u32 destination, sBTRect const* in, sBTRect* out,
                       bool still);
