// The frame values the processing controller reads and writes in the
// per-frame metadata record: its share of the record's owner area, at a fixed
// place every writer and reader uses. The channel, the frame number, the
// white-balance block and the statistics-master and capture-mode marks are
// the record's own fields and the white-balance filter's share.
#pragma once

#include <stddef.h>
#include <string.h>

#include "filters/AWB/AWBFrameMeta.h"
#include "filters/AWB/CAWBNorrowState.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#include "filters/AlgoControl/AlgoControlImageSize.h"

#pragma pack(push, 1)
struct sAlgoFrameMeta {
  u8 msMasterFrame;  // preview master of a multi-camera group
  u8 hrOn;           // high-resolution path
  u8 ms4Request;     // asks for multi-step mode 4
  u8 flashFlag;
  u8 awbLockRequest;
  u8 awbLockMode;
  u8 awbUpdate;      // take the latest white-balance result at start of frame
  u8 reflow;
  u32 syncWord;      // bits 0-23 sync tag, 24-27 channels in sync, 31 tag is a second frame number
  u32 procWord;      // bits 0-3 pass count, 4-7 pass, 8 pass 0 marked, 12-15 multi-pass mode, 16 pass-0 flag
  u16 stepWord;      // bits 0-3 multi-step mode, 4-7 step count, 8-11 step
  u8 step0Flag;
  u8 bGenPyramid;
  u8 multiCamFrame;  // the frame belongs to a multi-camera group
  u8 mcListFlag;
  u8 mcCount;
  struct {
    u16 channel;
    u32 word;
  } mcList[4];
  u8 wakeUp;
  u8 historyCapture;  // the frame history picked the frame for a capture
  u8 statsNibble;
  u8 thirdUseCase;
  u8 forceStats;
  u8 bracketFlag;
  u8 bracketFrameType;
  u8 bracketIndex;
  u8 ownAwb;           // the frame carries its own white-balance result
  u8 decimationRun[3];  // slots 22, 23, 25
  u8 slot25Request;     // the frame asks whether slot 25 runs
  u16 gainFactor[3];   // 8.8
  u32 sensorGain;      // unity 256
  u16 pedestal;
  u32 procKind;        // processing kind: 23 to 27 gate the hardware groups
  u32 masterCrop[4];   // x, y, width, height: the master's processing crop, for a slave
  u32 crop[3][4];       // crops the master maps into its processing crop, by the selector
  u8 cropSelector;      // 0, 1, else the third
  u8 cropFactor[2];     // horizontal, vertical
  u64 arrivalTime;
  float ltmGain;
  u8 awbReset;
};
#pragma pack(pop)

// Within sMetaData::owners, after the image-size share and before the
// white-balance filter's (the statistics filter's linearisation table and
// the hardware controller's share lie after the latter).
enum : u32 { kAlgoFrameMetaOffset = 5120 };
static_assert(kAlgoFrameMetaOffset >= kFEStatFrameMetaOffset + sizeof(sFEStatFrameMeta));
static_assert(kAlgoFrameMetaOffset + sizeof(sAlgoFrameMeta) <= kAlgoSizeMetaOffset || kAlgoFrameMetaOffset >= kAlgoSizeMetaOffset + sizeof(sAlgoSizeMeta),
              "clear of the image-size share");
static_assert(kAlgoFrameMetaOffset + sizeof(sAlgoFrameMeta) <= kAWBFrameMetaOffset);
static_assert(kAlgoFrameMetaOffset + sizeof(sAlgoFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners));

inline sAlgoFrameMeta* AlgoFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoFrameMeta*>(m->owners + kAlgoFrameMetaOffset);
}

// Field helpers of the words above.
inline u32 MetaMpMode(sMetaData* m) { return (AlgoFrameMeta(m)->procWord >> 12) & 0xF; }
inline bool MetaPass0(sMetaData* m) { return (AlgoFrameMeta(m)->procWord >> 16) & 1; }
inline u32 MetaMsMode(sMetaData* m) { return AlgoFrameMeta(m)->stepWord & 0xF; }
inline u32 MetaSyncTag(sMetaData* m) { return AlgoFrameMeta(m)->syncWord & 0xFFFFFF; }
inline u32 MetaChInSync(sMetaData* m) { return (AlgoFrameMeta(m)->syncWord >> 24) & 0xF; }
inline u8 MetaFrameType(sMetaData* m) { return AWBFrameMeta(m)->captureMode; }

// The frame a white-balance result buffer belongs to (the filter's fields
// after the core's record); -1 when none.
inline i32 AWBResultFrame(u8 const* result) {
  u32 f;
  memcpy(&f, result + kAWBFilterFieldsOffset + offsetof(sAWBFilterFields, frameNumber), sizeof f);
  return i32(f);
}
inline void AWBResultFrameSet(u8* result, i32 frame) {
  u32 f = u32(frame);
  memcpy(result + kAWBFilterFieldsOffset + offsetof(sAWBFilterFields, frameNumber), &f, sizeof f);
}
