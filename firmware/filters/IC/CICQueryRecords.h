// The records the capture object's query commands fill for their caller, and
// the zoom parameter record of the zoom commands. Each is packed: one layout,
// fixed by the checks at the end of this file.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

#pragma pack(push, 1)

struct sCICRect {
  u32 x, y, width, height;
};

// Configuration query (id 2).
struct sCICConfigurationGet {
  u16 lineLength;
  u16 reserved0;
  u32 frameLength;
  u32 pixelClock;
  u16 width, height;
  u16 outputWidth, outputHeight;
  u8 skipBinning[2];
  u16 reserved1;
  sCICRect imageRegion;
  u32 sensorValue;
  u16 descriptorWords[2];
  u16 nativeFrameRate;  // 8.8 frames per second
  u16 minFrameRate;     // 8.8
  u32 descriptorWord0;
  u16 reserved2;
  u16 contextConfiguration;  // 0xFFFF: none
  u32 descriptorWord1;
  u32 pixelFormat;
  u32 maxPixelValue;
  u8 hdr;
  u8 nonQuad;
  u32 minExposure, maxExposure;
  u64 nonImageDataSize;
  u64 thumbnailWidth, thumbnailHeight;
  u32 pixelClock2;
  u8 sensorFlag;
  u64 focusPixelBuffer;
  u64 focusPixelBuffer2;
  sCICRect imageRegion2;
  u8 sifrOn;
  u8 sifrBinned;
  u16 sensorWord;
  u8 streamPresent;
  u8 streamByte;
  u32 stream[5];
  u8 frameSizeQuery;
  u8 sifrReadoutHeightOffset;
  u32 sifrReadoutOffset;
  u16 sensorWord2;
  u32 fineIntegration;
  u32 sensorValue2;
  u16 streamValue;
};

// Capture information (id 27).
struct sCICInfo {
  u32 frameCount;
  u32 pixelClock;
  u32 exposure;
  u16 analogGain;
  u16 resultWord;
};

// Sensor information (id 199).
struct sCICSensorInfo {
  u8 present;
  u32 identity;
  u8 moduleBytes[2];
  u32 moduleWord;
  u8 moduleByte;
};

// Focus configuration (id 13). The lens position in force (0 .. 255, what
// the frames report) follows the actuator's words; the host's focus
// position query answers it.
struct sCICFocusConfig {
  u16 lowLimit, highLimit;
  u16 stepSize;
  u16 positionMode;
  u16 dacPosition;
  u16 lensPosition;
};

// Hardware information (id 26), 240 bytes.
struct sCICHwInfo {
  u8 sensorPresent;
  u16 sensorWords[6];
  u8 sensorBytes[2];
  u8 one;
  u8 firstWordLow;
  u16 sensorWord6;
  u32 sensorIdentity;
  u32 sensorDesc0, sensorDesc1;
  u16 sensorDescHalf[4];
  u8 sensorDescByte;
  u16 sensorDescHalf2[3];
  u32 sensorDesc2;
  u16 sensorDescHalf3;
  u32 sensorDesc3;
  u32 sensorValue;
  u32 sensorNvmSize;
  u32 focusCapabilities;  // bit 0 actuator, bit 1 position sensing, bit 2 second capability
  u8 focusType;
  u32 focusIdentity, focusNvmSize;
  u8 strobePresent, strobeType;
  u32 strobeIdentity, strobeNvmSize;
  u8 reserved0;
  u32 reserved1, reserved2;
  u8 sensorFlag;
  u8 stabiliserPresent;
  u32 sensorDesc4;
  char strobeSerial[18];
  u32 projectorStatus[2];
  u32 strobeDurations[2];
  u32 sensorWord7;
  i32 mipiFrequencyCount;
  i32 frequencyCount2;
  u8 moduleIdBytes[8];
  u16 moduleBuild;
  char moduleSerial[18];
  u16 sensorFlagWord;
  u32 moduleClass;
  u16 sensorVersion;
  u8 moduleTail[20];
  u8 moduleByte;
  u32 streamWords[2];
  u8 sensorByte;
  u8 reserved3[26];
};

// One NV-storage device of id 159.
struct sCICNVStorageEntry {
  u8 identity[2];
  u8 valid;  // sections: Validate's result; storage and ambient light: with pad, u16 1
  u8 pad;
  u32 size;
};
struct sCICNVStorageInfo {
  sCICNVStorageEntry storage, serialNumber, colourCal, lscCal, defectTable, ambientLightCal;
};

// Power-supply information (id 185).
struct sCICPowerSupplyInfo {
  u32 requestCode;
  u32 measurements[8];
  u32 status[8];
};

// Projector temperatures (id 145) and usage (id 149).
struct sCICProjectorTemp {
  u32 words[7];
};
struct sProjectorUsage {
  u32 counters[8];
  u32 shortCounters[4];
};

// The zoom parameter record of id 95 (304 bytes): eight sections, their flag
// bytes, a 4-byte field and a word, the whole-record flag and a second
// control byte.
struct sZoomParam {
  sCICRect inputWindow;   // section 0
  sCICRect cropWindow;    // section 1
  sCICRect outputWindow;  // section 2
  u32 outputSize[2];
  sCICRect subWindows[3];  // section 3
  struct {
    u32 offset[2];
    u32 size[2];
  } subBlocks[3];
  u8 block4[32];  // section 4: the two rectangles of windows 5 and 6
  sCICRect roi;   // section 5
  u32 roiSize[2];
  u32 subSizes[3][2];  // section 6
  struct {
    u32 offset[2];
    u32 size[2];
  } subEntries[3];  // section 7
  u8 flags[9];      // sections 0-7, then flag 8
  u8 wholeRecord;
  u8 control2;
  u8 pad0;
  u16 scales[2];  // the 4-byte field
  u32 word;
  u8 reserved[4];
};

// Distortion info (id 178), in millionths unless noted: the lens model's
// six values (focal length, radius, two centre pairs), the calibration's
// reference temperature (whole degrees), four groups of seven distortion
// coefficients, then the lens pose (rotation beside translation).
struct sCICCmdDistortionInfo {
  i32 model[6];
  i32 refTemperature;
  i32 reserved;
  i32 coefficients[3][8];  // seven a group, the eighth word unused
  i32 lastCoefficients[7];
  i32 pose[12];
};

// Distortion data (id 183): the lens's calibration record as the module
// holds it, 15 working parameters of the distortion driver (version, the
// sensor size, pixel size, image scale, both centres, the principal point,
// the adjusted second centre, the image distance and the focal scale; the
// raw words), the 96 bytes of the lens pose and the module's extrinsic
// record in this side's axes.
struct sCICCmdDistortionData {
  u8 calibration[1764];
  u32 parameters[15];
  u8 pose[96];
  u8 extrinsic[384];
};

#pragma pack(pop)

static_assert(sizeof(sCICRect) == 16);
static_assert(sizeof(sCICConfigurationGet) == 187);
static_assert(offsetof(sCICConfigurationGet, imageRegion) == 24);
static_assert(offsetof(sCICConfigurationGet, contextConfiguration) == 58);
static_assert(offsetof(sCICConfigurationGet, minExposure) == 74);
static_assert(offsetof(sCICConfigurationGet, nonImageDataSize) == 82);
static_assert(offsetof(sCICConfigurationGet, focusPixelBuffer) == 111);
static_assert(offsetof(sCICConfigurationGet, imageRegion2) == 127);
static_assert(offsetof(sCICConfigurationGet, stream) == 149);
static_assert(offsetof(sCICConfigurationGet, fineIntegration) == 177);
static_assert(sizeof(sCICInfo) == 16);
static_assert(sizeof(sCICSensorInfo) == 12);
static_assert(sizeof(sCICFocusConfig) == 12);
static_assert(offsetof(sCICFocusConfig, dacPosition) == 8);
static_assert(sizeof(sCICHwInfo) == 240);
static_assert(offsetof(sCICHwInfo, sensorIdentity) == 19);
static_assert(offsetof(sCICHwInfo, focusCapabilities) == 64);
static_assert(offsetof(sCICHwInfo, strobePresent) == 77);
static_assert(offsetof(sCICHwInfo, strobeSerial) == 102);
static_assert(offsetof(sCICHwInfo, projectorStatus) == 120);
static_assert(offsetof(sCICHwInfo, moduleIdBytes) == 148);
static_assert(offsetof(sCICHwInfo, streamWords) == 205);
static_assert(sizeof(sCICNVStorageInfo) == 48);
static_assert(sizeof(sCICPowerSupplyInfo) == 68);
static_assert(sizeof(sCICProjectorTemp) == 28);
static_assert(sizeof(sProjectorUsage) == 48);
static_assert(sizeof(sZoomParam) == 304);
static_assert(offsetof(sZoomParam, subWindows) == 56);
static_assert(offsetof(sZoomParam, block4) == 152);
static_assert(offsetof(sZoomParam, roi) == 184);
static_assert(offsetof(sZoomParam, subSizes) == 208);
static_assert(offsetof(sZoomParam, subEntries) == 232);
static_assert(offsetof(sZoomParam, flags) == 280);
static_assert(offsetof(sZoomParam, scales) == 292);
static_assert(sizeof(sCICCmdDistortionInfo) == 204);
static_assert(offsetof(sCICCmdDistortionInfo, coefficients) == 0x20);
static_assert(offsetof(sCICCmdDistortionInfo, pose) == 0x9C);
static_assert(sizeof(sCICCmdDistortionData) == 2304);
