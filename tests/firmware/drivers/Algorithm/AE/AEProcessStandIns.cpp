// Stand-ins for the AE core's set-up, split and metering operations that
// these tests do not exercise. They are weak, so the core's own definitions
// take their place wherever they are linked in; the fixtures set every field
// they rely on and override the virtual ones.
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

#define AE_STAND_IN __attribute__((weak))

AE_STAND_IN CAEAFE::CAEAFE(char const* n, CObject* parent) : CObject(n, parent) {}
AE_STAND_IN CAEAFE::~CAEAFE() {}
AE_STAND_IN void CAEAFE::Reset() {}
AE_STAND_IN void CAEAFE::InitExposureModeRanges(EITModeRanges*) {}
AE_STAND_IN void CAEAFE::SetParamsToMeetTargetEIT(u64, EITUpdateParams*, u32) {}
AE_STAND_IN void CAEAFE::SetParamsToMeetTargetEIT(u64, eCAETableType, EITUpdateParams*, bool, bool, u32, u32, float,
                                                  int) {}
AE_STAND_IN u64 CAEAFE::DetermineSifrTurnoffEIT(float, eCAETableType) { return 0; }
AE_STAND_IN void CAEAFE::EstimateCurrentBrightness() {}
AE_STAND_IN void CAEAFE::AdjustTileWeightingMatrix(u16, u16, u16, u16) {}
AE_STAND_IN u16 CAEAFE::centreWeights[16][16];
