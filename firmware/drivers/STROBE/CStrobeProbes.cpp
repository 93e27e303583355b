#include "drivers/STROBE/CStrobeDriver.h"

// No sensor selects the LM3567 by chip id: it is reached only at its index.
tStrobeProbe const _strobeArray[7] = {
    CStrobeQuasso::IsAttached,
    CStrobeLM3566::IsAttached,
    CStrobePilvo::IsAttached,
    CStrobeDisplay::IsAttached,
    CStrobeMorvat::IsAttached,
    CStrobeLM3567::IsAttached,
    nullptr,
};
