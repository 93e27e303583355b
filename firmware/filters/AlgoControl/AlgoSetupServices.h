// The camera services the set-ups ask, behind plain calls (each false when
// the service is absent or has no answer).
#pragma once

#include "lumo/lumoTypes.h"

// The output size of a processing stage of the channel for a frame.
bool AlgoSetupStageSize(u8 channel, u32 kind, u32 frame, u32* width, u32* height);
// A rectangle (x, y, width, height) from one coordinate domain to another.
bool AlgoSetupMapRect(u8 channel, u32 from, u32 to, u32 const in[4], u32 out[4], u32 frame, bool still = false);
// The processing windows of a frame: every crop (x, y, width, height) and
// every output size (width, height) of the chain.
enum : u32 { kAlgoProcWindowCrops = 15, kAlgoProcWindowSizes = 13 };
bool AlgoSetupProcWindowSet(u8 channel, u32 frame, u32 const crops[][4], u32 const sizes[][2], u32 cropMask,
                            u32 sizeMask, u32 vision, u32 gde, bool sbs, bool fesHalfWidth);
// The stabilisation lens position of a camera over an interval of ISP time,
// else its newest sample.
bool AlgoSetupLensXY(u32 camera, u64 start, u64 end, float* x, float* y);
