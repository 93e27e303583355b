// The adaptive lens-shading object of a channel.
#pragma once

#include "drivers/Algorithm/LSC/CAdaptiveLS.h"
