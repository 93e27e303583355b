// What the capture commands keep in the capture object: the values set by
// the plain settings, the manual exposure kept for stream start, the merged
// zoom record, the characterisation table and the device references the
// commands reach beyond the sensor.
#pragma once

#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/IC/CICQueryRecords.h"

class CStrobeDriver;
class CSMBusController;

// Fields of the exposure record the command handlers fill besides those the
// exposure split reads.
constexpr u32 kAETag = 6;               // u16 result tag
constexpr u32 kAEUpdateFlagA = 12;      // u8, cleared per command
constexpr u32 kAEUpdateFlagB = 13;      // u8
constexpr u32 kAEGainWord = 16;         // u16
constexpr u32 kAETotalProduct = 48;     // u64 total exposure (exposure x gains x ratio)
constexpr u32 kAEHdrRatio1 = 1210;      // u16, the second ratio word (kAEExposureRatio is the first)
constexpr u32 kAEExposureCap = 1212;    // u32, 0xDEADBEEF without an exposure result
constexpr u32 kAEExtraWord = 1216;      // u32 from the command
constexpr u32 kAESecondPresent = 2428;  // u8
constexpr u32 kAESecondFlag = 2429;     // u8
// The part of a result a frame-rate change starts from.
constexpr u32 kAEFrameRateCopy = 2480;

// They sit in gaps between the split's own fields.
static_assert(kAETag >= kAEFrameNumber + 2 && kAETag + 2 <= kAEExposure);
static_assert(kAEUpdateFlagA >= kAEExposure + 4 && kAEGainWord + 2 <= kAEAnalogGain);
static_assert(kAETotalProduct >= kAETotalVSize + 4 && kAETotalProduct + 8 <= kAEFlashRequest);
static_assert(kAEHdrRatio1 == kAEExposureRatio + 2 && kAEExposureRatio >= kAEHistogram + 1024);
static_assert(kAEExtraWord + 4 <= kAEProjectorLog);
static_assert(kAESecondPresent >= kAEResultKind + 4 && kAESecondFlag < kAESecondTotalVSize);

// One entry of the sensor characterisation table (ids 59-61).
struct sICCharacterisation {
  u8 noiseModel[16];
  u32 iso[2];
};

struct sICCmdState {
  enum : u32 { kCharacterisationEntries = 16, kUBProperties = 12 };
  // The manual sensor digital gain kept while not streaming; the exposure
  // time, analog and ISP digital gains and frame rate are the capture
  // object's own, which stream start applies.
  u16 manualSensorDigitalGain;
  u32 initialExposureUs;
  u16 requestedFrameRate;  // 8.8
  u32 captureConfigWord;
  sCICRect captureCrop;
  u8 captureConfigChanged;
  u8 warmStartup;
  u32 pixelFormat;
  u32 sifBits;  // stored bits per pixel of the sensor-interface format
  sCICRect imageRect[2];
  u32 orientation;
  u32 previewStream;
  u32 quadFullResMode;
  u8 quadConfig;
  u8 statsForBlc;
  u8 afStatistics;
  u8 lscTableSource;
  float fovFactor[2], fovInverse[2];
  u32 focusTarget, focusNativeTarget;
  u16 focusMode;
  u8 stillCaptureByte;
  u8 preparePending;
  u8 sifrOn;
  // Exposure records: scratch and the last auto-exposure result.
  sAEMetaData scratch;
  sAEMetaData const* lastAe;  // &lastAeCopy, or null before the first result
  sAEMetaData lastAeCopy;
  u8 aeOption;
  u8 flashInProgress;
  // Plain settings of the immediate commands.
  u8 ntcEnable;
  u8 dynamicBlcEnable, dynamicBlcMode;
  u8 sensorBlcRead;
  u8 highFpsAf, highFpsAfRestore;
  u8 metaNvmEnable;
  u32 metaNvmSize;
  u32 bankOpMode;
  sCICRect fesCrop1x;
  sCICRect fsclRect;
  u16 fsclWidth, fsclHeight;
  u16 blackLevel, blackLevel16;
  u8 sbsEnable;
  u8 visionRawResize;
  u8 previewScaler;
  sCICRect controlRoi;
  u8 ubProperties[kUBProperties];
  u16 ubValues[kUBProperties];
  u8 ubCount;
  u8 vhdr[2];
  u64 torchOnTime, torchOffTime;
  u32 projectorStatus;  // the last projector status word
  u32 fullResCaptures;  // full-resolution captures asked for
  u8 captureActive;
  u32 miscOutputLevel;  // the requested miscellaneous output level
  u8 miscOutputSet;
  u32 apsWord;
  u8 apsByte;
  u8 replaySifDma;  // replayed frames through the sensor interface's DMA
  u8 hwInfoRead;  // the module-information read of the first hardware query ran
  sICCharacterisation characterisation[kCharacterisationEntries];
  // Zoom: the merged record with its section flags and the whole copy.
  sZoomParam zoomMerged;
  u8 zoomSectionUpdated[8];
  sZoomParam zoomWhole;
  u8 zoomWholePending;
  // Devices the commands reach besides the sensor and focus actuator.
  CStrobeDriver* strobe;
  CSMBusController* bus;
};
