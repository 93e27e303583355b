// Processing-window queries of the controller (none when the window
// service is absent).
#pragma once

#include "lumo/lumoTypes.h"

// Maps a rectangle (x, y, width, height) from the front-end statistics
// output of a channel's frame to its raw frame; false without the service.
bool AlgoMapFesCropToRaw(u8 channel, u32 const in[4], u32 out[4], u32 frame, bool still);
// The output size of a processing-window stage of a channel's frame; false
// without the service or that stage.
bool AlgoProcWindowOutputSize(u8 channel, u32 stage, u32 frame, u32* width, u32* height);
// A rectangle in thousandths scaled about the raw frame's centre by a zoom.
void AlgoMapRawNormalizedRect(float zoom, u16 const in[4], u16 out[4]);
// The corners of channel a's crop of a kind in channel b's normalised
// coordinates; false (zero corners) without the service.
bool AlgoRelativeFOV(u8 a, u8 b, u32 crop, u32 frameA, u32 frameB, float ratio, float out[4][2]);
// Maps a rectangle between two coordinate domains of a channel's frame;
// false without the service.
bool AlgoMapRectDomains(u8 channel, u32 from, u32 to, u32 const in[4], u32 out[4], u32 frame, bool still);
