#pragma once

#include <vector>

#include "lumo/lumoTypes.h"

namespace algotest {

struct FaceRect {
  float v[4];  // normalised x, y, width, height
};
// Output size (stage 0) of a channel's frames.
void OutputSizeSet(u8 channel, u32 width, u32 height);
// A face record of a channel at a time stamp (later than the last one).
void FacesAdd(u32 channel, u64 timeStamp, std::vector<FaceRect> const& faces);
// The regions of a channel's face record at a time stamp: (type, rectangle).
std::vector<std::pair<u32, FaceRect>> FacesOf(u32 channel, u64 timeStamp);
void ServicesEnd();

}  // namespace algotest
