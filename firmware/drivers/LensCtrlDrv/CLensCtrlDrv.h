// Per-channel lens control driver. The focus and stabilisation loops are not
// part of this image: the driver takes no calibration and every operation
// answers failure.
#pragma once

#include "drivers/NVMParser/NVMCalData.h"
#include "lumo/CObject.h"

class CLensCtrlDrv : public CObject {
 public:
  CLensCtrlDrv(char const* name, CObject* parent, int channel);
  ~CLensCtrlDrv() override;

  // Whole copies of the module's focus and stabiliser calibration.
  virtual int APSCalibrationDataSet(sApsCalData const* data);
  virtual int OisCalibrationDataSet(sOisCalData const* data);
  virtual int Start();
  virtual int Stop();

 protected:
  int channel;
};
