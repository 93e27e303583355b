// The focus (APS) model driver of one channel: builds the controllers its
// module calibration names, selects the one the run mode needs, schedules it
// by resonance, gravity and target, and steps it once per control tick.
// Built: the model-based ZORVU family (versions 8 to 11). The fixed
// state-space versions (0, 3 to 7), the HAXELO (12 to 17) and Rusel (21, 22)
// families and the ZEMBA shaping controller with its visco-elastic plant
// model (18 to 20) are not built yet: those versions create nothing and say
// so.
#pragma once

#include "drivers/LensCtrlDrv/CApsController.h"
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
  CApsController* CreateController(u32 version);
  void SelectController(u32 version);
  u32 SelectedControllerVer() const { return selectedVersion; }
  bool QueryFFWDEnabled() const { return ffEnabled; }
  bool QueryUseWithInnerLoop() const { return withInnerLoop; }
  void ResetController();
  void InitController(float y0);
  void SetControlArch(APSControlArchTypes arch);
  void SetGravity(float g);
  int StepZEMBA(int x);
  void Step(int r, int y, int* u, int* ff);
  void SetTemperature(float t);
  float ModifyControllerForTemperture(float z);
  CApsController* SelectedGet() const { return selected; }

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
  APSControlArchTypes arch;
  bool ffEnabled;
  float lastTemperature;
};
