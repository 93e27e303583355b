// The lens-shading profile generator of a channel.
#pragma once

#include "drivers/Algorithm/LSC/CLensShading.h"
