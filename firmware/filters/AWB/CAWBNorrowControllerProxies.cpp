#include "filters/AWB/CAWBNorrow.h"

// Calibration and tuning commands this AWB does not serve yet.
int CAWBNorrow::SensorCalBiasSet(unsigned long, u16 const*) { return -1; }
int CAWBNorrow::SensorCalBiasChannelSet(unsigned long, u16 const*) { return -1; }
int CAWBNorrow::SensorCalIdealChannelSet(unsigned long, u16 const*) { return -1; }
int CAWBNorrow::MultiSensorColorCalAbsSet(unsigned long, u16 const*, u16 const*) { return -1; }
int CAWBNorrow::SensorClockFreqSet(unsigned long, u32) { return -1; }
int CAWBNorrow::GainsUnderFlashSet(unsigned long, u16 const*, bool) { return -1; }
int CAWBNorrow::CCMDesatThresholdSet(unsigned long, u16, u16, u16) { return -1; }
int CAWBNorrow::PFMixThresholdSet(unsigned long, u16, u16) { return -1; }
int CAWBNorrow::FDAWBEnableSet(unsigned long, bool) { return -1; }
int CAWBNorrow::SpatialCCMEnableSet(unsigned long, bool) { return -1; }
int CAWBNorrow::FlickerAWBEnableSet(unsigned long, bool) { return -1; }
int CAWBNorrow::UnlockWPEnableSet(unsigned long, bool) { return -1; }
int CAWBNorrow::LowLightWPBlendingSet(unsigned long, u32, u32 const*, u32 const*) { return -1; }
int CAWBNorrow::CCMStrengthTuningTableSet(unsigned long, u32, u32 const*, u32 const*) { return -1; }
int CAWBNorrow::CCMDesatForSkinEnableSet(unsigned long, bool, u16) { return -1; }
int CAWBNorrow::FlickerDetectionResultSet(unsigned long, u8, void const*, u32, u16, u16, u16) { return -1; }
