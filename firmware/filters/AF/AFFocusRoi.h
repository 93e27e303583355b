// Where the camera is focusing, in processing-window coordinates: the
// focus rectangles from the frame's statistics windows, and the windows
// normalised to thousandths of the processing window. Pure code: the
// caller hands in the mapping between the statistics' and the processing
// window's coordinates.
#pragma once

#include "common/BTRect.h"
#include "lumo/lumoTypes.h"

// The statistics header's window words the geometry reads.
struct sAFStatsWindows {
  u32 size[16];           // width << 16 | height; 0: off
  s32 x[16], y[16];
  u16 primary;            // 0xFFFF: none
  u32 primarySize;
  s16 secondary;          // -1: none
  u32 secondaryEnable, secondarySize;
  u16 secondaryX, secondaryY;
  u8 shiftX, shiftY;      // decimation
  u32 scaleX, scaleY;     // 16.16
};

// Maps a rectangle from domain `source` (1 scaled sensor, 2 statistics)
// into the processing window (0); false when it cannot.
using AFRectMapper = bool (*)(void* context, u32 source, sBTRect const& in, sBTRect* out);

// A window's rectangle in the statistics (or, scaled, the sensor's) own
// coordinates, and the domain it is in.
struct sAFStatsRect {
  sBTRect r;
  u32 domain;
};
sAFStatsRect AFStatsRect(sAFStatsWindows const& w, bool statsScaled, s32 x, s32 y, u32 size);

struct sAFFocusRoi {
  sBTRect focusRoi[3];
  sBTRect previousFocusRoi;
};

// The focus rectangles of a frame: the secondary window when it is there;
// else the primary one while phase detection (state 1) serves a focus-now
// of kind 1 or 2; else the union of the weighted windows as the first, the
// matrix-mode window as the second (*matrixWindow, -1: none; reset to -1
// first when the union moved) and the third zero. An empty union is
// origin 0xFFFFFFFF, size 1 (the wrap of its edges). A window index above
// 15 is refused (logged): its rectangle is zero.
void ComputeFocusRoi(sAFStatsWindows const& w, u8 const weights[16], bool statsScaled, u32 pdafState,
                     u32 focusNowKind, AFRectMapper map, void* context, s32* matrixWindow, sAFFocusRoi* out);

// The windows in thousandths of the processing window (W x H) and the
// layout flags.
struct sAFGridWindows {
  u16 grid[16][4];  // 0 for the primary window and empty ones
  u16 host[16][4];  // every window, as the host section gets them
  u16 gridOf15, secondaryInGrid, nestedLayout;
};
void UpdateGridWindows(sAFStatsWindows const& w, bool statsScaled, u32 W, u32 H, AFRectMapper map, void* context,
                       sAFGridWindows* out);

// The windows in thousandths of the blur-metric engine's window (W x H),
// while the blur metric is in use: `toBlur` maps a processing-window
// rectangle into the engine's (its source argument 0). The primary window,
// one empty in the engine's window, and every window while the blur
// metric is not in use read 0.
void UpdateBlurWindows(sAFStatsWindows const& w, bool statsScaled, bool inUse, u32 W, u32 H, AFRectMapper map,
                       AFRectMapper toBlur, void* context, u16 out[16][4]);
