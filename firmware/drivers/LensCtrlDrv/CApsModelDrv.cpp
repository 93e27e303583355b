#include "drivers/LensCtrlDrv/CApsModelDrv.h"

#include <math.h>
#include <string.h>

#include "lumo/CLogger.h"

#undef LUMO_FILE
#define LUMO_FILE "CApsModelDrv"

CApsModelDrv::CApsModelDrv(char const* name, CObject* parent)
    : CObject(name, parent),
      cal(nullptr),
      selected(nullptr),
      zemba(nullptr),
      mainLoop(nullptr),
      innerLoop(nullptr),
      mode(1),
      selectedVersion(kApsControllerNone),
      withInnerLoop(false),
      arch(1),
      ffEnabled(false),
      lastTemperature(-200.0f) {}

CApsModelDrv::~CApsModelDrv() {
  delete mainLoop;
  delete innerLoop;
  delete zemba;
}

int CApsModelDrv::Info() const {
  CObject::Info();
  CLogger::Print("  controller [z]: %s\n", selected != nullptr ? selected->name() : "Unknown");
  return 0;
}

void CApsModelDrv::SetMode(u32 m) {
  mode = m;
  if (m == 0 && selected != nullptr) selected->reset();
}

CApsController* CApsModelDrv::CreateController(u32 version) {
  static char const* const kZorvu[4] = {"QJ controller 01", "XV controller 01", "ZQ controller 01",
                                        "JZ controller 01"};
  if (version >= 8 && version <= 11) return new CApsControllerZORVUNamed(kZorvu[version - 8]);
  if (version >= 18 && version <= 20) return new CApsControllerZEMBA();
  using F = CApsControllerPositionStabilizationFixed;
  if (version == 4) return new F("ApsControllerQHv04", &F::kVersion4);
  if (version == 5) return new F("APS_QW_HighFreq", &F::kVersion5);
  using H = CApsControllerPositionStabilizationHAXELO;
  if (version == 12) return new H("Haxelo Controller: MTM", &H::kVersion12, false);
  if (version == 13) return new H("Haxelo Controller: ALPS", &H::kVersion13, false);
  if (version == 14) return new H("Haxelo Controller: ALPS Low Q", &H::kVersion14, false);
  if (version == 15) return new H("Haxelo Controller ALPS+MTM: C4.0", &H::kVersion15, false);
  if (version == 16) return new H("Haxelo Controller ALPS+MTM: C4.1 w/ inner-loop", &H::kVersion16, true);
  if (version == 17) return new H("Haxelo Controller XV-P: C4.1 w/ inner-loop", &H::kVersion17, true);
  if (version == 1 || version == 2 || version > 22) {
    LUMO_ERR("%s: %s: Unsupported controller version %u", name, "CreateController", version);
    return nullptr;
  }
  LUMO_ERR("%s: %s: controller version %u is not built yet", name, "CreateController", version);
  return nullptr;
}

CNVMAPSControllerParam CApsModelDrv::ParamsFromCalibration(sApsCalData const& c) {
  CNVMAPSControllerParam p;
  memset(&p, 0, sizeof p);
  p.afResFrequency = c.afResFrequency;
  p.afResFrequencyQ = c.afResFrequencyQ;
  p.qSaddle = c.afResFrequencyQSaddle;
  p.phaseSaddle = c.afResFrequencyPhaseSaddle;
  p.afResFrequencyHTemp = c.afResFrequencyHTemp;
  p.afResFrequencyQHTemp = c.afResFrequencyQHTemp;
  p.qSaddleHTemp = c.afResFrequencyQSaddleHTemp;
  return p;
}

void CApsModelDrv::SetCalibrationData(sApsCalData const* c) {
  if (c == nullptr) return;
  cal = c;
  CNVMAPSControllerParam const p = ParamsFromCalibration(*c);
  // The ZEMBA shaping controller and its plant model are not built yet.
  if ((u32)c->controllerVersionIL < kApsControllerNone) {
    delete innerLoop;
    selected = innerLoop = CreateController((u32)c->controllerVersionIL);
    if (innerLoop != nullptr) {
      innerLoop->setF0(c->afResFrequency);
      innerLoop->setGravitySag(c->vcmSag);
    }
  }
  delete mainLoop;
  selected = mainLoop = CreateController((u32)c->controllerVersion);
  selectedVersion = (u32)c->controllerVersion;
  if (mainLoop != nullptr) {
    mainLoop->setNVMParameters(&p);
    mainLoop->setF0(c->afResFrequency);
    mainLoop->setGravitySag(c->vcmSag);
  }
}

void CApsModelDrv::SelectController(u32 version) {
  withInnerLoop = false;
  ffEnabled = false;
  selectedVersion = version;
  if (version == 10) {
    selected = mainLoop;
    if (selected != nullptr) selected->setControlArch(arch);
  } else if (version == 16 || version == 17) {
    selected = innerLoop;
    withInnerLoop = true;
  } else if (version >= 18 && version <= 20) {
    selected = zemba;
  } else if (version == 21 || version == 22) {
    selected = innerLoop;
    withInnerLoop = true;
    if (selected != nullptr) {
      selected->setControlArch(arch);
      ffEnabled = selected->feedForwardEnabled();
    }
  } else {
    selected = mainLoop;
  }
}

void CApsModelDrv::ResetController() {
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "ResetController");
    return;
  }
  selected->reset();
}

void CApsModelDrv::InitController(float y0) {
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "InitController");
    return;
  }
  selected->init(y0);
}

void CApsModelDrv::SetControlArch(APSControlArchTypes a) {
  arch = a;
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "SetControlArch");
    return;
  }
  selected->setControlArch(a);
}

void CApsModelDrv::SetGravity(float g) {
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "SetGravity");
    return;
  }
  selected->setGravity(g);
}

int CApsModelDrv::StepZEMBA(int x) { return zemba != nullptr ? (int)zemba->run((float)x, 0.0f) : 0; }

void CApsModelDrv::Step(int r, int y, int* u, int* ff) {
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "Step");
    return;
  }
  float f = 0.0f;
  float const out = selected->run((float)r, (float)y, &f);
  // A law that diverged drives nothing: no NaN or overflow reaches a drive.
  if (!isfinite(out) || !isfinite(f) || fabsf(out) > 2.0e9f || fabsf(f) > 2.0e9f) {
    LUMO_ERR("%s: %s: non-finite controller output, controller reset", name, "Step");
    selected->reset();
    if (u != nullptr) *u = 0;
    if (ff != nullptr) *ff = 0;
    return;
  }
  if (u != nullptr) *u = (int)out;
  if (ff != nullptr) *ff = (int)f;
}

// The visco-elastic plant model is not built yet: the temperature is only
// remembered.
void CApsModelDrv::SetTemperature(float t) {
  float const d = t - lastTemperature;
  if (d >= 5.0f || d <= -5.0f) lastTemperature = t;
}

float CApsModelDrv::ModifyControllerForTemperture(float z) {
  if (selected == nullptr) return 0.0f;
  selected->setZTarget(z);
  return selected->getILGain(z);
}
