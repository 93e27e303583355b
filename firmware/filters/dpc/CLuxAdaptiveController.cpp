#include "filters/dpc/CLuxAdaptiveController.h"

CLuxAdaptiveController::~CLuxAdaptiveController() = default;
int CLuxAdaptiveController::SetLuxLevel(u16) { return -1; }
int CLuxAdaptiveController::GetLuxLevel(u16*) const { return -1; }
int CLuxAdaptiveController::GetLuxScale(u16*) const { return -1; }
int CLuxAdaptiveController::CalculateKnobFromCurrentLux(u32) { return -1; }
