// The version-5 local tone-mapping core. Only its block geometry is declared
// here, for the controllers that size their windows by it; the core is not
// built yet: the geometry answers all zeros.
#pragma once

#include "lumo/lumoTypes.h"

enum eLTMMode : u32 { kLTMModeVideo = 4 };

struct sLTMBlockGeometry {
  u32 blockWidth, blockHeight;
  u32 scaleX, scaleY;
  u32 words[3];
  u16 blocksAcross, blocksDown;
  u32 originX;
  u16 activeWidth, activeHeight;
  u16 activeWidthCopy, activeHeightCopy;
  u16 thumbWidth, thumbHeight;
  u32 cellWidth, cellHeight;
  u32 originY;
  u16 gridWidth, gridHeight;
  u16 gridWidthCopy, gridHeightCopy;
  u16 blockWidthCopy, blockHeightCopy;
  u16 blockWidthCopy2, blockHeightCopy2;
};

class CLTMCoreLTM5 {
 public:
  static sLTMBlockGeometry GetLTMBlockSize(u32 width, u32 height, eLTMMode mode);
};
