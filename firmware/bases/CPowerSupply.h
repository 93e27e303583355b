// The camera power supply lives with its drivers.
#pragma once

#include "drivers/POWER/CPowerSupply.h"
