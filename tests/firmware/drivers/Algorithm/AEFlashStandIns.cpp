// Recording stand-ins for the AE core operations the flash exposure calls
// and that its neighbours build: the results and the configuration.
#include "AEFlashStandIns.h"

sAEFlashCalls gAEFlashCalls;

void CAEAFE::GetMetaData(sMetaData const*, sAEMetaData*, sCIspMetaDataSharedAE*, sFlashMetaData*,
                         sCIspMetaDataSharedCTMStats*) {
  ++gAEFlashCalls.getMetaData;
}
void CAEAFE::Configure() { ++gAEFlashCalls.configure; }
