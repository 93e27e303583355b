// The vision statistics driver on a shadow register configuration, with its
// resizers and key-point detector. Not built yet: its operations leave the
// configuration untouched and its sub-driver getters answer null.
#pragma once

#include "IspEngine/driver/CISPDriver.h"

class CIspHWRegConfigVuno;

class CISPVisionResDrvVuno : public CISPDriver {
 public:
  CISPVisionResDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
};

class CISPVisionDetKeyDrvVuno : public CISPDriver {
 public:
  CISPVisionDetKeyDrvVuno(char const* name, CObject* parent) : CISPDriver(name, parent) {}
  virtual void Enable(bool) {}
};

class CISPVisionStatsDrvVuno : public CISPDriver {
 public:
  CISPVisionStatsDrvVuno(char const* name, CObject* parent, CIspHWRegConfigVuno*) : CISPDriver(name, parent) {}
  // "ProcPipe0Res", "ProcKeyRes" and "DetKey".
  virtual CISPVisionResDrvVuno* Pipe0ResDrvGet() { return nullptr; }
  virtual CISPVisionResDrvVuno* KeyResDrvGet() { return nullptr; }
  virtual CISPVisionDetKeyDrvVuno* DetKeyDrvGet() { return nullptr; }
};
