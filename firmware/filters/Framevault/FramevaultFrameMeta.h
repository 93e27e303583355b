// The frame values the frame history reads and writes in the per-frame
// metadata record: they live in the frame history's share of the record's
// owner area, at a fixed place every writer and reader uses.
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
// One camera's white balance as the slave cameras take it from the 3A master.
struct sFramevaultAWB {
  u16 redMul;   // 2.14
  u16 blueMul;  // 2.14
  u32 cct;
  u32 gains[3];   // R, G, B (4.12)
  u32 gains2[3];  // second triple
  s32 ccm[9];     // 4.12, row by row
  u8 valid;       // read only in the 3A master's blocks
  float xy[2];
  u32 word;
};

// The white-balance fields of a frame the frame history writes.
struct sFramevaultFrameAWB {
  u32 cct;
  u16 gains[4];    // first triple as R, G, G, B
  u16 gains2[4];   // second triple as R, G, G, B
  u16 normGains[4];
  u16 applied[4];  // the set the frame is processed with
  s16 ccm[9];
  u16 redMul, blueMul;
  float xy[2];
  u32 word;
  u16 ratio;  // (largest << 12) / smallest of the second triple
};

struct sFramevaultFrameMeta {
  u8 inputMode;      // 1 memory, 2 on the fly, 4 memory on the fly, 5 raw image from the host
  u8 sourceChannel;
  u8 stillMaster;
  u8 threeAMaster;
  u8 queueFrame;
  u8 hueMap;
  u8 syncBypass;
  u8 trigger[4];     // AE capture flags 1 and 2, image capture's flag (3), the capture command's
  u8 multiCapture[2];  // set by auto exposure, by the capture command
  u8 followUpRequest;  // 1 or 2: a second output of a capture-command frame
  u8 followUp;
  u8 sifrOutput;
  u32 hostMetaGiven;  // 1: the host metadata record came with the frame
  u32 settingId;
  u64 focusValues[16];
  u8 focusFullSum;
  u8 focusMode;
  u8 depthEngine;
  u32 streamingMode;  // not written: the delivered mode is FvStreamingMode's
  u32 captureStatus;  // sync tag bits 0-23, group size bits 24-27
  u8 captureTypeByte;
  u32 capturedFrameType;
  u8 bracketingCapture;
  u32 bracketMode;
  u8 bracketSubMode;
  u8 bracketIndex;
  u8 metadataReady;
  s16 exposureBias;
  u64 afSemaphore;  // 0: none
  s16 temperature;
  s16 partnerTemperature;
  u16 sifrWidth, sifrHeight;
  u32 sifrExposure;
  u32 exposureRatio;
  u16 section7Value;
  u32 section2Marker;
  u32 awbFrameNumber;
  u8 awbLocked;
  u8 awbFromMaster;
  sFramevaultFrameAWB awb;
  sFramevaultAWB channelAWB[4];  // the 3A master's blocks, one per channel
  // Multi-camera processing information: up to four (channel, value) pairs.
  u8 mcInfoValid;
  u8 mcInfoEnqueue;
  struct {
    u16 channel;
    u32 value;
  } mcInfo[4];
  // A general-processing request's levels and exposure (the frame history
  // builds the record from the host's parameter record).
  struct {
    u32 gain88;  // black-to-white gain, 8.8
    u32 clip;    // clip factor
    u8 flags;    // bit 0 range expansion, bit 1 the per-channel black levels are the scaled black level
    u8 bayer;    // first pixel, 0-3
    u16 white;
    u16 extra[2];
    u32 exposure;
    u32 sensorTuningId;
  } gp;
};
#pragma pack(pop)

// Within sMetaData::owners: the record's byte 6552, after the statistics
// share and before the white-balance share.
enum : u32 { kFramevaultFrameMetaOffset = 6552 - offsetof(sMetaData, owners) };
static_assert(kFramevaultFrameMetaOffset + sizeof(sFramevaultFrameMeta) <= 6144, "ends before the white-balance share");
static_assert(kFramevaultFrameMetaOffset + sizeof(sFramevaultFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sFramevaultFrameMeta* FramevaultFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFramevaultFrameMeta*>(m->owners + kFramevaultFrameMetaOffset);
}

// The frame's delivered streaming mode: capture writes it into the record's
// mode word (bits 8-15).
inline u32 FvStreamingMode(sMetaData const* m) { return (u32)((m->modeWord >> 8) & 0xFF); }

// Capture status word fields.
inline u32 FvGroupSize(u32 status) { return (status >> 24) & 0xF; }
inline u32 FvGroupSizeSet(u32 status, u32 n) { return (status & ~(0xFu << 24)) | ((n & 0xF) << 24); }
inline u32 FvSyncTag(u32 status) { return status & 0xFFFFFF; }
