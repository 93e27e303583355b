// The suspend hook of the top controller and its tunable patch step.
#pragma once

#include "lumo/lumoTypes.h"

// The environment's hook: forwards to the controller's SuspendHook.
extern "C" void suspendWrapper(void* controller, int phase);

// Applies (offset, mask, value) triples of a register patch list to a
// register image: each write keeps the image's bits outside the mask.
// Returns the number of triples applied.
u32 SuspendTunablePatchApply(u32 const* words, u32 count, u32 (*read)(void*, u32), void (*write)(void*, u32, u32),
                             void* context);
