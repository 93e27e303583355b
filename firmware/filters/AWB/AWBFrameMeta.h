// The frame values the white-balance filter reads from the per-frame
// metadata record, and the host metadata record's section table. The
// values live in the white-balance filter's share of the record's owner
// area, at a fixed place every writer and reader uses.
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/3A/CAWBAFE/CDualLEDsWhitePointProjector.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAWBFrameMeta {
  u8 msStatsMasterFrame;  // the frame carries the white-balance event
  u8 captureMode;         // 5: reprocessing
  u8 aeStable;
  u8 aeTrigger[2];        // first capture flag, second AE-trigger flag
  u8 hold;
  u8 replayMarker[2];
  u8 secondCapture;
  u8 slaveAWBValid;
  u8 cropDomain;
  u8 reserved0;
  u32 requestWord;
  u32 awbFlashPhase;  // 1 normal, 2/3 preflash 1 frame/end, 4/5 preflash 2, 6 main flash
  u32 ledType;
  u32 flashMode;  // 2 and 4: flash on
  float flashValue[2];
  u16 flashBrightness[3];
  sPerModuleLEDCalibData ledCal;
  u32 matchedGains[3];
  u16 lux[3];
  u16 gain[3];
  u32 exposureTime;
  u32 exposureIndex;
};
#pragma pack(pop)

enum : u32 { kAWBFrameMetaOffset = 6144 };  // within sMetaData::owners
static_assert(kAWBFrameMetaOffset + sizeof(sAWBFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sAWBFrameMeta* AWBFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAWBFrameMeta*>(m->owners + kAWBFrameMetaOffset);
}

// The host metadata record starts with the byte offsets of its sections
// (0 = section absent): 4 the white-balance section, 11 the statistics.
enum : u32 { kHostSections = 16, kHostSectionAWB = 4, kHostSectionStats = 11, kHostAWBSectionSize = 876,
             kHostAWBHoldWord = 0x48 };
struct sCIspMetaDataSharedHeader {
  u32 sectionOffset[kHostSections];
};
