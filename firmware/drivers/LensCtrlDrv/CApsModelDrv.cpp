/*
 * Turns a module's calibration record into up to three controllers (main loop, inner loop and
 * ZEMBA) plus a plant model, and routes each control tick to one of them. SetCalibrationData
 * builds and tunes them, SelectController points selected at the one to run, and Step calls it.
 * The driver owns the three controllers and the model; selected is only an alias and can be null.
 * SetTemperature and ModifyControllerForTemperture carry temperature and target through the plant
 * model into the running laws. Calibration leaves the main loop selected, so SelectController
 * belongs after it.
 */
#include "drivers/LensCtrlDrv/CApsModelDrv.h"

#include <math.h>
#include <string.h>

#include <new>

#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

#undef LUMO_FILE
#define LUMO_FILE "CApsModelDrv"

namespace {
// A plain object on the framework heap; null when the heap is out.
template <class T, class... Args>
T* HeapNew(Args... args) {
  // Allocation and construction are separate steps, so a full heap gives null with no constructor
  // run. Callers must test the result.
  void* p = _lumoMalloc(sizeof(T));
  return p != nullptr ? new (p) T(args...) : nullptr;
}

// Reverses HeapNew. For a controller held by its base class, this needs a virtual destructor and a
// base that starts at the allocated address, because that pointer goes straight to _lumoFree. The
// caller's own pointer is not cleared.
template <class T>
void HeapDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  _lumoFree(object);
}
}  // namespace

// The -200 start values lie far from real readings, so the first SetTemperature passes its 5
// degree step: 25 - (-200) = 225.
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
      zembaEnabled(false),
      veModel(nullptr),
      lastTemperature(-200.0f),
      scheduledTemperature(-200.0f),
      scheduledPosition(-200.0f) {
  memset(&ilParams, 0, sizeof ilParams);
}

// selected is left out because it aliases one of these; destroying it too would free that
// controller twice.
CApsModelDrv::~CApsModelDrv() {
  DestroyController(mainLoop);
  DestroyController(innerLoop);
  DestroyController(zemba);
  DestroyVeModel(veModel);
}

void CApsModelDrv::DestroyController(CApsController* law) { HeapDelete(law); }

void CApsModelDrv::DestroyVeModel(CApsZEMBAModel* model) { HeapDelete(model); }

int CApsModelDrv::Info() const {
  CObject::Info();
  CLogger::Print("  controller [z]: %s\n", selected != nullptr ? selected->name() : "Unknown");
  return 0;
}

// Entering mode 0 clears the history of the selected controller only; the others keep theirs.
void CApsModelDrv::SetMode(u32 m) {
  mode = m;
  if (m == 0 && selected != nullptr) selected->reset();
}

// The version number picks both class and tables. Versions 1, 2 and those above 22 log an error
// and give null; running out of heap gives null without a log line. The names and tables passed
// are static, so a law may hold on to the pointers.
CApsController* CApsModelDrv::CreateController(u32 version) {
  static char const* const kZorvu[4] = {"QJ controller 01", "XV controller 01", "ZQ controller 01",
                                        "JZ controller 01"};
  if (version >= 8 && version <= 11) return HeapNew<CApsControllerZORVUNamed>(kZorvu[version - 8]);
  // These three versions share one law; they differ in the temperature coefficients that
  // CreateVeModel selects.
  if (version >= 18 && version <= 20) return HeapNew<CApsControllerZEMBA>();
  using F = CApsControllerPositionStabilizationFixed;
  if (version == 0) return HeapNew<F>("ApsControllerQW", &F::kVersion0);
  if (version == 3) return HeapNew<F>("ApsControllerQH", &F::kVersion3);
  if (version == 4) return HeapNew<F>("ApsControllerQHv04", &F::kVersion4);
  if (version == 5) return HeapNew<F>("APS_QW_HighFreq", &F::kVersion5);
  if (version == 6) return HeapNew<F>("75hz notch 145 160", &F::kVersion6);
  if (version == 7) return HeapNew<F>("85hz notch 150 190", &F::kVersion7);
  using H = CApsControllerPositionStabilizationHAXELO;
  if (version == 12) return HeapNew<H>("Haxelo Controller: MTM", &H::kVersion12, false);
  if (version == 13) return HeapNew<H>("Haxelo Controller: ALPS", &H::kVersion13, false);
  if (version == 14) return HeapNew<H>("Haxelo Controller: ALPS Low Q", &H::kVersion14, false);
  if (version == 15) return HeapNew<H>("Haxelo Controller ALPS+MTM: C4.0", &H::kVersion15, false);
  if (version == 16) return HeapNew<H>("Haxelo Controller ALPS+MTM: C4.1 w/ inner-loop", &H::kVersion16, true);
  if (version == 17) return HeapNew<H>("Haxelo Controller XV-P: C4.1 w/ inner-loop", &H::kVersion17, true);
  using R = CApsControllerPositionStabilizationRusel;
  if (version == 21) return HeapNew<R>("rusel Controller VQ w/ inner-loop", &R::kVersion21);
  if (version == 22) return HeapNew<R>("rusel Controller ZX w/ inner-loop", &R::kVersion22);
  LUMO_ERR("%s: %s: Unsupported controller version %u", name, "CreateController", version);
  return nullptr;
}

CApsZEMBAModel* CApsModelDrv::CreateVeModel(u32 version) {
  using S = CApsZEMBAModel::sTempSet;
  // Per version: set A (dual-position model), set B (single); each the Q's
  // and the two lead gains' (quadratic, linear) pairs about 30 degrees.
  static S const kSingle = {{0.0f, 0.0f}, {0.00035986f, -0.028385f}, {0.00020883f, -0.017658f}};
  static S const kDual[3] = {
      kSingle,
      {{0.000053643f, 0.015847f}, {0.000090906f, -0.013744f}, {0.00013385f, -0.016447f}},
      {{-0.000051008f, 0.011972f}, {0.000031006f, -0.015360f}, {0.000058390f, -0.015920f}},
  };
  if (version < 18 || version > 20) {
    LUMO_ERR("%s: %s: Unsupported ZEMBA controller version %u", name, "CreateVeModel", version);
    return nullptr;
  }
  auto* m = HeapNew<CApsZEMBAModel>();
  // Version 19 in the dual model, referenced at 30 degrees, scales Q at 40 degrees by 1 +
  // 0.000053643 * 100 + 0.015847 * 10 = 1.164. Version 18 uses the same set for both models.
  if (m != nullptr) m->TempCoeffsSet(kDual[version - 18], kSingle);
  return m;
}

// Copies the record into the controllers' parameter block, deriving only the two positions and the
// linear terms. The block is zeroed first, so whatever is not filled in reads as 0.
CNVMAPSControllerParam CApsModelDrv::ParamsFromCalibration(sApsCalData const& c) {
  CNVMAPSControllerParam p;
  memset(&p, 0, sizeof p);
  p.lowTemp[0] = c.viscoLowTau1, p.lowTemp[1] = c.viscoLowTau2;
  p.lowTemp[2] = c.viscoLowRho1, p.lowTemp[3] = c.viscoLowRho2, p.lowTemp[4] = c.viscoLowTemp;
  p.afResFrequency = c.afResFrequency;
  p.afResFrequencyQ = c.afResFrequencyQ;
  p.qSaddle = c.afResFrequencyQSaddle;
  p.phaseSaddle = c.afResFrequencyPhaseSaddle;
  p.highTemp[0] = c.viscoHighTau1, p.highTemp[1] = c.viscoHighTau2;
  p.highTemp[2] = c.viscoHighRho1, p.highTemp[3] = c.viscoHighRho2, p.highTemp[4] = c.viscoHighTemp;
  p.afResFrequencyHTemp = c.afResFrequencyHTemp;
  p.afResFrequencyQHTemp = c.afResFrequencyQHTemp;
  p.qSaddleHTemp = c.afResFrequencyQSaddleHTemp;
  // The positions of the position-dependent model: the current-to-position
  // cubic at the currents of the two peak codes.
  auto cubic = [&c](float t) {
    return c.aps_vcm_c0_ummA + t * (c.aps_vcm_c1_ummA + t * (c.aps_vcm_c2_ummA + t * c.aps_vcm_c3_ummA));
  };
  u16 const codeA = c.mcupPeak, codeB = c.peakCodeB;
  // Code 1024 stands for zero current and 2048 for 1024 * 0.14655593 = 150.07. The order crosses
  // over: position[0] comes from peakCodeB, with 20 added to its current, and position[1] from
  // mcupPeak.
  p.position[0] = cubic(((float)codeB - 1024.0f) * 0.14655593f + 20.0f);
  p.position[1] = cubic(((float)codeA - 1024.0f) * 0.14655593f);
  p.controllerFlag = c.controllerFlag;
  p.zembaEnabled = c.zembaEnabled;
  p.dualPositionModel = c.dualPositionModel;
  float const l1 = c.APS_Lin_C1;
  // The slope l1 is a divisor; when it is zero or not finite both terms stay 0.
  if (l1 != 0.0f && isfinite(l1)) {
    // linear[0] + linear[1] * y is the slope of Delta_C1 * x + Delta_C2 * x * x against y, with y
    // = Lin_C0 + Lin_C1 * x. With Delta 0.2 and 0.01 and Lin 10 and 2 the terms are 0.05 and
    // 0.005; at y = 30 they give 0.2, as does (0.2 + 0.02 * 10) / 2 at x = 10.
    p.linear[0] = c.APS_Delta_C1 / l1 - 2.0f * c.APS_Delta_C2 * c.APS_Lin_C0 / (l1 * l1);
    p.linear[1] = 2.0f * c.APS_Delta_C2 / (l1 * l1);
  }
  return p;
}

void CApsModelDrv::SetCalibrationData(sApsCalData const* c) {
  if (c != nullptr) SetCalibrationData(c, ParamsFromCalibration(*c));
}

// Builds in a fixed order: ZEMBA and its plant model, then the inner loop, which takes that model
// over, then the main loop. Old controllers are destroyed on the way, so pointers from SelectedGet
// or ZembaGet do not survive this call.
void CApsModelDrv::SetCalibrationData(sApsCalData const* c, CNVMAPSControllerParam const& p) {
  if (c == nullptr) return;
  cal = c;
  // The flag is only ever raised, so a later record without it still builds a ZEMBA controller if
  // it names one.
  if (p.zembaEnabled) zembaEnabled = true;
  // The cast turns a negative version into a very large one: -1 becomes 0xFFFFFFFF and fails the
  // comparison, so no controller is built.
  if ((u32)c->controllerVersionZEMBA < kApsControllerNone && zembaEnabled) {
    DestroyController(zemba);
    selected = zemba = CreateController((u32)c->controllerVersionZEMBA);
    DestroyVeModel(veModel);
    veModel = CreateVeModel((u32)c->controllerVersionZEMBA);
    if (veModel != nullptr) {
      // The calibration has to go in before the coefficients are read, or the law would get the
      // default actuator.
      veModel->setNVMParameters(&p);
      idraModel_t m;
      veModel->getUpdatedModelCoeff(&m);
      if (zemba != nullptr) zemba->setPlantModel(&m);
    }
  }
  if ((u32)c->controllerVersionIL < kApsControllerNone) {
    DestroyController(innerLoop);
    selected = innerLoop = CreateController((u32)c->controllerVersionIL);
    if (innerLoop != nullptr) {
      // For a scheduled HAXELO law the frequency goes first, because setGravitySag rebuilds the
      // matrices at the remembered resonance.
      innerLoop->setF0(c->afResFrequency);
      innerLoop->setGravitySag(c->vcmSag);
      if (zembaEnabled) innerLoop->setNVMParameters(&p);
      innerLoop->innerLoopParams(&ilParams);
      if (veModel != nullptr) {
        idraModel_t m;
        veModel->getUpdatedModelCoeff(&m);
        innerLoop->setPlantModel(&m);
      }
    }
  }
  DestroyController(mainLoop);
  // The main loop is replaced on every call, even when the version is unsupported; then both
  // mainLoop and selected end up null.
  selected = mainLoop = CreateController((u32)c->controllerVersion);
  selectedVersion = (u32)c->controllerVersion;
  if (mainLoop != nullptr) {
    mainLoop->setNVMParameters(&p);
    mainLoop->setF0(c->afResFrequency);
    mainLoop->setGravitySag(c->vcmSag);
  }
}

// Chooses among controllers already built and creates none, so selected becomes null if that slot
// is empty. The version picks the slot and is not compared with the one the slot was built for. No
// history is cleared; ResetController or InitController does that.
void CApsModelDrv::SelectController(u32 version) {
  withInnerLoop = false;
  ffEnabled = false;
  selectedVersion = version;
  if (version == 10) {
    selected = mainLoop;
    // An architecture requested while another controller ran is applied now.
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
  // Stored before the null check, so a request made with nothing selected still reaches versions
  // 10, 21 and 22 through SelectController.
  arch = a;
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "SetControlArch");
    return;
  }
  selected->setControlArch(a);
}

// Gravity reaches the selected controller alone and is not remembered here, so it has to be set
// again after a change of selection.
void CApsModelDrv::SetGravity(float g) {
  if (selected == nullptr) {
    LUMO_ERR("%s: %s: Controller not selected.", name, "SetGravity");
    return;
  }
  selected->setGravity(g);
}

// Runs the ZEMBA controller whether or not it is selected, with a measured position of 0. Without
// one the result is 0.
int CApsModelDrv::StepZEMBA(int x) { return zemba != nullptr ? (int)zemba->run((float)x, 0.0f) : 0; }

// One control tick of the selected law. With nothing selected u and ff are not written, so the
// caller must give them a value beforehand. The conversion to int drops the fraction: -3.7 becomes
// -3.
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

// The model follows the temperature in steps of 5 degrees.
void CApsModelDrv::SetTemperature(float t) {
  if (veModel == nullptr || !isfinite(t)) return;
  // Measured from the last accepted temperature, not the last reading, so slow drift adds up:
  // after 25, a reading of 29 is ignored and 30 is taken.
  float const d = t - lastTemperature;
  if (d >= 5.0f || d <= -5.0f) {
    veModel->setTemperature(t);
    lastTemperature = t;
  }
}

// The target goes to the law on every call, but the plant model is rebuilt only when target or
// accepted temperature has moved by more than 5 since the last rebuild. A target that is not
// finite skips the rebuild. The result is the law's inner-loop gain at z, or 0 with nothing
// selected.
float CApsModelDrv::ModifyControllerForTemperture(float z) {
  if (selected != nullptr) selected->setZTarget(z);
  if (veModel != nullptr && isfinite(z) &&
      (fabsf(z - scheduledPosition) > 5.0f || fabsf(lastTemperature - scheduledTemperature) > 5.0f)) {
    idraModel_t m;
    veModel->useTemperature(z, &m);
    if (selected != nullptr) selected->updatePlantModel(&m);
    // The ZEMBA controller can run beside the selected one through StepZEMBA, so it follows the
    // model too; the test avoids updating it twice.
    if (zemba != nullptr && zemba != selected) zemba->updatePlantModel(&m);
    scheduledPosition = z;
    scheduledTemperature = lastTemperature;
  }
  return selected != nullptr ? selected->getILGain(z) : 0.0f;
}
