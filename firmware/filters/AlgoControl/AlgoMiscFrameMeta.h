// The frame values the processing controller's per-frame set-up and its
// statistics windows read (and a few they write) in the per-frame metadata
// record: a share of the record's owner area of its own.
#pragma once

#include "filters/AlgoControl/AlgoFrameMeta.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sAlgoMiscFrameMeta {
  u8 firstPixel;     // Bayer phase of the first pixel
  u8 rawFormatCode;  // index of the raw format table
  u8 rawFormatBits;  // low and high nibble
  u8 rawFormatFlag;  // bit 0
  u32 rawFormatWord;
  float fovRatio[4];
  u32 rawPathMode;  // 1 or 3: raw pass-through
  u8 channelIndex;  // the camera channel, 0 to 3
  u16 totalGainParts[3];  // their product x 2^-24 is the total gain
  u32 motionMeasure;
  u16 luxLevel;
  sAlgoMasterShare masterShare;
  u8 temporalHints[3];
  u8 captureFlag;
  u8 auxPyramidFlag;
  u8 auxPyramidFollow;  // written: the slave follows its master's pyramid
  u8 depthSuppress;
  u8 excludedChannel;
  u8 frameMode;  // written: 0 no colour output, 2 colour only, 3 with a scaler output
  u32 crops[3][4];  // sensor, front end, processing: x, y, width, height
  u16 colourGain;   // a single colour gain, 4.12
  u32 colourGainPair;  // two 4.12 gains
  // Statistics windows.
  u8 afMode;
  u8 faceAfEnable;
  u8 afHookRequest;
  u8 bracketCapture, bracketSecond, bracketEnd;
  i32 masterAwbFrame;  // written: the frame of the master's white balance a slave still took
};
#pragma pack(pop)

// Within sMetaData::owners, between the image-size share and the
// controller's frame values.
enum : u32 { kAlgoMiscFrameMetaOffset = 4944 };
static_assert(kAlgoMiscFrameMetaOffset >= kFEStatFrameMetaOffset + sizeof(sFEStatFrameMeta));
static_assert(kAlgoMiscFrameMetaOffset + sizeof(sAlgoMiscFrameMeta) <= kAlgoSizeMetaOffset || kAlgoMiscFrameMetaOffset >= kAlgoSizeMetaOffset + sizeof(sAlgoSizeMeta),
              "clear of the image-size share");
static_assert(kAlgoMiscFrameMetaOffset + sizeof(sAlgoMiscFrameMeta) <= kAlgoFrameMetaOffset);

inline sAlgoMiscFrameMeta* AlgoMiscFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoMiscFrameMeta*>(m->owners + kAlgoMiscFrameMetaOffset);
}

// The window values of a frame.
inline sAlgoWindowFrame AlgoWindowFrame(sMetaData* m) {
  sAlgoMiscFrameMeta* s = AlgoMiscFrameMeta(m);
  sAlgoWindowFrame f;
  f.frame = m->frameNumber;
  f.timeStamp = m->frameTimestamp;
  f.afMode = s->afMode;
  f.faceAfEnable = s->faceAfEnable;
  f.hookRequest = &s->afHookRequest;
  f.bracketCapture = s->bracketCapture, f.bracketSecond = s->bracketSecond, f.bracketEnd = s->bracketEnd;
  for (u32 i = 0; i < 4; ++i) f.fovRatio[i] = s->fovRatio[i];
  return f;
}
