// Processing-window queries of the controller (none when the window
// service is absent).
#pragma once

#include "lumo/lumoTypes.h"

// Maps a rectangle (x, y, width, height) from the front-end statistics
// output of a channel's frame to its raw frame; false without the service.
bool AlgoMapFesCropToRaw(u8 channel, u32 const in[4], u32 out[4], u32 frame, bool still);
