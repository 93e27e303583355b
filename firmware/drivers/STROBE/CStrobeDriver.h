// The flash and projector probes the platform configurator chooses from,
// `_strobeArray` in the order they are known, ended by null.
#pragma once

#include "bases/CStrobeDriver.h"
#include "drivers/STROBE/CStrobeLM3566.h"
#include "drivers/STROBE/CStrobeLM3567.h"
#include "drivers/STROBE/CStrobePilvo.h"
#include "drivers/STROBE/CStrobeMorvat.h"
#include "drivers/STROBE/CStrobeQuasso.h"

class CSMBusController;

typedef CStrobeDriver* (*tStrobeProbe)(CSMBusController* bus, char const* name, CObject* parent, unsigned long channel);


extern tStrobeProbe const _strobeArray[7];
