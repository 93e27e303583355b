// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing, colour processing and the back-end scaler, each in a header of
// its own, included below; and the face-detection front end.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNHFD1p4Drv.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"
