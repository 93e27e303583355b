// What the white-balance filter's face step needs of the processing-window
// service for one frame of a channel: the size of processing stage 0 and the
// positions of the absolute crops of stages 0 and 1 (0 where the service or
// the frame's record is missing).
#pragma once

#include "lumo/lumoTypes.h"

struct sAWBFaceGeometry {
  u32 width, height;
  i32 crop0x, crop0y, crop1x, crop1y;
};

void AWBFaceGeometryGet(u32 channel, u32 frame, sAWBFaceGeometry* g);
