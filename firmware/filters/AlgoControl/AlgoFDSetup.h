// The face-detection share of the hardware controller's set-ups: the
// frame values that place the face-detection front end's picture and maps,
// the map layout the set-up publishes with the frame for the face-detection
// back end, and the set-up's pure arithmetic (shared with the tests).
#pragma once

#include <stddef.h>

#include "common/BTRect.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
// The PRE maps of a frame (fdMapInfo): where each of the seven maps starts
// in the map buffer, the buffer's map bytes, the picture the front end
// took, the two map sizes and the detector feedback generation they follow.
struct sAlgoFDMapInfo {
  u32 mapOffsets[7];
  u32 mapSize;
  u16 srcWidth, srcHeight;
  u16 preWidth, preHeight;  // map 0
  u16 tmeWidth, tmeHeight;  // map 1, the one TME scans
  u16 mapCount;
};

struct sAlgoFDFrameMeta {
  i32 fdCrop[4];  // x, y, width, height in the colour-processing output
  u16 fdOutputWidth, fdOutputHeight;
  u8 fdCropValid;
  sAlgoFDMapInfo fdMapInfo;  // written: all zero when the frame carries no maps
};
#pragma pack(pop)
static_assert(sizeof(sAlgoFDMapInfo) == 46, "28 bytes of offsets, the map size and seven u16");

// Within sMetaData::owners, between the set-ups' frame values and the
// statistics filter's share.
enum : u32 { kAlgoFDFrameMetaOffset = 1792 };
static_assert(kAlgoFDFrameMetaOffset + sizeof(sAlgoFDFrameMeta) <= kFEStatFrameMetaOffset,
              "ends before the statistics filter's share");

inline sAlgoFDFrameMeta* AlgoFDFrameMeta(sMetaData* m) {
  return reinterpret_cast<sAlgoFDFrameMeta*>(m->owners + kAlgoFDFrameMetaOffset);
}

namespace AlgoFD {
// The detector feedback record (544 bytes) as the front end reads it: the
// scan parameters PREInit takes (36 words), the coefficient K byte, and the
// generation and work size the detector asks the maps for.
enum : u32 {
  kFeedbackBytes = 544,
  kPreConfigWords = 36,
  kCoefKByte = 152,
  kGenerationAt = 528,
  kWorkWidthAt = 532,
  kWorkHeightAt = 536,
  // The widest and tallest picture: the back-end interface's frame-size
  // fields (12 and 13 bits; the front end's are 13).
  kWidthLimit = 0xFFF,
  kHeightLimit = 0x1FFF,
};

// The front end's crop of a frame: the frame's crop, halved horizontally
// with half-scale (x and width each halved and rounded down to even). False
// when it is empty or does not lie inside the source picture, or the
// picture does not fit the front end's fields.
bool FrameCrop(i32 const crop[4], bool half, u32 sourceWidth, u32 sourceHeight, sBTRect* out);
}  // namespace AlgoFD
