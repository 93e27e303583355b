// The cameras' sensor models and the chart's picture measures of the host
// driver (hostdrv/sensors.h, hostdrv/chart.h), under the names the tests use.
#pragma once

#include "hostdrv/chart.h"
#include "hostdrv/sensors.h"

namespace fwtest {

using hostdrv::ChartDifference;
using hostdrv::ChartGrey;
using hostdrv::ChartGreyPatches;
using hostdrv::SensorModels;

}  // namespace fwtest
