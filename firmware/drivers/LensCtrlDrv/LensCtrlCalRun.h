// What the factory calibrations share about a run: the temperature it ran
// at and the module's serial text.
#pragma once

#include "lumo/lumoTypes.h"

class CImageSensor;

constexpr int kCalSerialChars = 18;

// The run temperature (read over I2C even while the sensor does not stream;
// the first read dropped, the second kept 10 ms later) and the module
// serial text of the sensor information record; 0.0 and no text without an
// image sensor.
float CalRunTemperature(CImageSensor* sensor, char (&serial)[kCalSerialChars]);
