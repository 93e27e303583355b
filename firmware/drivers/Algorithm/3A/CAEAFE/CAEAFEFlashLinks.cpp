// Skeletons of the AE core operations the flash exposure calls and that are
// built with the results and the controls. They are weak: the full
// definitions replace them wherever those are linked. Until then they do
// nothing.
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"

__attribute__((weak)) void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashMetaData*,
                                               sCIspMetaDataSharedCTMStats*) {}

__attribute__((weak)) void CAEAFE::Configure() {}
