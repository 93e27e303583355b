// The focus (APS) model driver of one channel: builds the controllers its
// module calibration names, selects the one the run mode needs, schedules it
// by resonance, gravity and target, and steps it once per control tick.
// Built: the model-based ZORVU family (versions 8 to 11), the HAXELO family,
// the fixed state-space versions (0 and 3 to 7), and the ZEMBA shaping
// controller (18 to 20) with its visco-elastic plant model, which follows the
// lens temperature and the target, and the Rusel family (21, 22), run with
// the actuator's hardware inner loop.
#pragma once

#include "drivers/LensCtrlDrv/CApsController.h"
#include "drivers/LensCtrlDrv/CApsZEMBAModel.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "lumo/CObject.h"

class CApsModelDrv : public CObject {
 public:
  CApsModelDrv(char const* name, CObject* parent);
  ~CApsModelDrv() override;
  using CObject::Info;
  int Info() const override;

  void SetMode(u32 mode);
  void SetCalibrationData(sApsCalData const* cal);
  // With the controller parameters already built from the record.
  void SetCalibrationData(sApsCalData const* cal, CNVMAPSControllerParam const& params);
  // The law of a version, on the framework heap (null for an unsupported
  // version or no memory); DestroyController gives it back.
  CApsController* CreateController(u32 version);
  static void DestroyController(CApsController* law);
  // A plant model for ZEMBA versions 18 to 20 with the version's
  // temperature coefficients, on the framework heap; none for the others.
  // DestroyVeModel gives it back.
  CApsZEMBAModel* CreateVeModel(u32 version);
  static void DestroyVeModel(CApsZEMBAModel* model);
  void SelectController(u32 version);
  u32 SelectedControllerVer() const { return selectedVersion; }
  bool QueryFFWDEnabled() const { return ffEnabled; }
  bool QueryUseWithInnerLoop() const { return withInnerLoop; }
  // The inner-loop controller's hardware inner-loop parameters, as the last
  // calibration with an inner-loop controller left them (enabled flag 0
  // before); nothing when out is null.
  void QueryInnerLoopParam(sInnerLoopParams* out) const {
    if (out != nullptr) *out = ilParams;
  }
  bool QueryInnerLoopEnabled() const { return (ilParams.word & 0xFF) != 0; }
  float QueryInnerLoopGain() const { return ilParams.gain; }
  void ResetController();
  void InitController(float y0);
  void SetControlArch(APSControlArchTypes arch);
  APSControlArchTypes ControlArchGet() const { return arch; }
  void SetGravity(float g);
  int StepZEMBA(int x);
  void Step(int r, int y, int* u, int* ff);
  void SetTemperature(float t);
  float ModifyControllerForTemperture(float z);
  CApsController* SelectedGet() const { return selected; }
  CApsController* ZembaGet() const { return zemba; }
  CApsZEMBAModel const* VeModelGet() const { return veModel; }
  bool ZembaEnabledGet() const { return zembaEnabled; }

  static CNVMAPSControllerParam ParamsFromCalibration(sApsCalData const& cal);

 private:
  sApsCalData const* cal;
  CApsController* selected;
  CApsController* zemba;
  CApsController* mainLoop;
  CApsController* innerLoop;
  u32 mode;
  u32 selectedVersion;
  bool withInnerLoop;
  sInnerLoopParams ilParams;
  APSControlArchTypes arch;
  bool ffEnabled;
  bool zembaEnabled;
  CApsZEMBAModel* veModel;
  float lastTemperature, scheduledTemperature, scheduledPosition;
};
