// The frame values the white-balance filter reads from the per-frame
// metadata record, and the host metadata record's section table. The
// values live in the white-balance filter's share of the record's owner
// area, at a fixed place every writer and reader uses.
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/3A/CAWBAFE/CDualLEDsWhitePointProjector.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
// A slave camera's frame: the white balance its master's core matched to it
// (the processing controller copies it in, CAWBNorrow::SetStatsSlaveCameraAWBSetting).
struct sAWBMatchedFrameMeta {
  u32 cct;
  u16 gains[4];     // R, Gr, Gb, B (4.12)
  u16 calGains[4];  // R', G, G, B'
  u16 ccm[9];
  u16 calR, calB;   // 2.14
  u32 ratio;        // (max << 12) / min of the calibrated gains
  u16 ratio16;
  u16 normGains[4];
  u16 outGains[4];  // the gains the frame is to be processed with
  float x, y;
  u32 zero;
};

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
  u16 lux[3];
  u16 gain[3];
  u32 exposureTime;
  u32 exposureIndex;
  u8 normalise;  // output gains normalised to the smallest
  sAWBMatchedFrameMeta matched;  // valid when slaveAWBValid is set
};
#pragma pack(pop)

enum : u32 { kAWBFrameMetaOffset = 6144 };  // within sMetaData::owners
static_assert(kAWBFrameMetaOffset + sizeof(sAWBFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sAWBFrameMeta* AWBFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAWBFrameMeta*>(m->owners + kAWBFrameMetaOffset);
}

// The frame's total gain as one code in 1/256: the product of its three
// gains (analogue, the gain past the sensor's digital limit, the ISP digital
// gain with the range gain), a gain left at 0 counting as unity, kept within
// 1-65535. The LTM filter stamps its result with it.
inline u16 AWBFrameGainCode(sAWBFrameMeta const* f) {
  u64 g = 256;
  for (u32 i = 0; i < 3; ++i) g = g * (f->gain[i] != 0 ? f->gain[i] : 256) / 256;
  return u16(g > 65535 ? 65535 : (g == 0 ? 1 : g));
}

// The exposure level of a total gain code: 2^18 / sqrt(code), so unity
// gain is 16384 and the level falls as the gain rises (within 1-65535: gains
// of 1/16 and below share the top level). A frame's LTM level and the level
// reference of an LTM result are both given in it, so the LTM set-up's GOC1
// scale, level / reference, is the square root of the result's gain over
// the frame's. The frame's pixels already carry its own gain; the scale
// takes back the part of a gain change that the result's curves, made for
// the other gain, would add to it. The full ratio would hold a frame at the
// brightness of the result's frame for as long as the result lags (a frame
// over-exposed by a brighter light stays so and clips); the square root
// halves the change in the scale's log, which keeps the picture between
// the two frames' brightness both ways.
inline u16 AWBExposureLevel(u16 gainCode) {
  if (gainCode == 0) return 65535;
  u64 n = (u64(1) << 36) / gainCode;  // the level squared
  // Integer square root, rounded down.
  u64 r = 0;
  for (u64 bit = u64(1) << 36; bit != 0; bit >>= 2) {
    if (n >= r + bit) {
      n -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return u16(r > 65535 ? 65535 : (r == 0 ? 1 : r));
}

// The host metadata record (sCIspMetaDataShared.h) sections the filter
// reaches, always through the record's checked section access: 4 the
// white-balance section, 11 the statistics. The reprocessing words are the
// core's (CAWBAFE::GetHostMetaData4Reprocess).
enum : u32 { kHostSectionAWB = 4, kHostSectionStats = 11, kHostAWBSectionSize = 876, kHostAWBHoldWord = 0x48 };
// The white-balance section's matching entries: the channel of entries 0-2,
// their count, then three 68-byte entries.
enum : u32 { kHostAWBMatchChannel = 0x25C, kHostAWBMatchCount = 0x25F, kHostAWBMatch = 0x260,
             kHostAWBMatchSize = 68, kHostAWBMatchMax = 3 };
static_assert(u32(kHostSectionAWB) < u32(kHostMetaSections) && u32(kHostSectionStats) < u32(kHostMetaSections));
static_assert(kHostAWBMatch + kHostAWBMatchMax * kHostAWBMatchSize <= kHostAWBSectionSize);

// The colour a frame is to be processed with, read from its record's
// white-balance block. The block holds capture's defaults at their own
// places (sMetaDataWB) until a white-balance result is copied over it whole;
// a result starts with the core's kind word 5 and gives its calibrated
// gains (R', G, G, B') and colour matrix. False, nothing written, when the
// gains hold a 0: a gain of 0 would black a colour plane out. A matrix
// whose rows do not each sum to 1.0 within 1/16 would tint grey: it is
// marked not valid.
struct sAWBFrameColour {
  u16 gains[4];  // R, Gr, Gb, B (4.12)
  i16 ccm[9];    // 3 x 3 (4.12)
  u8 ccmValid;
  u32 cct;       // 0 when the block holds capture's defaults
};
bool AWBFrameColourGet(sMetaData const* m, sAWBFrameColour* out);
// Whether the block holds a copied white-balance result.
bool AWBFrameHoldsResult(sMetaData const* m);

// Capture's share of the values at each new record: the frame is its own
// statistics master unless the system configuration forces another channel
// as the statistics master, and its flash phase is normal (capture writes no
// flash phases yet).
void AWBFrameMetaNewFrame(sMetaData* m);
