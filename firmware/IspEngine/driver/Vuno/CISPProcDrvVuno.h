// The back-end block drivers of a channel that the processing controller
// switches and frames: raw processing with its raw scalers, noise
// processing, colour processing and the back-end scaler, each in a header of
// its own, included below; and the face-detection front end, whose
// read-backs are not built yet.
#pragma once

#include "IspEngine/driver/CISPDriver.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPCLRProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPNOIProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawProcDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPRawScaleDrvVuno.h"
#include "pdaf/PDAFISPPDP.h"

class CIspFDRegConfigVuno;

// The face-detection front end: read-backs come from the configuration set
// last.
class CISPNHFD1p4Drv : public CISPDriver {
 public:
  CISPNHFD1p4Drv(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  CISPNHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigVuno*) : CISPDriver(name, parent) {}
  virtual void SetReadRegConfig(CIspFDRegConfigVuno*) {}
  virtual u32 GetTMEMapSize() { return 0; }
  virtual u32 GetFVAR() { return 0; }
};
