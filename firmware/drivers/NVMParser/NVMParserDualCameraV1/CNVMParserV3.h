// Whole-image parser, third layout version: the revision-5 distortion block
// with its lens-temperature terms, the extrinsic block located by the dual
// header, and its own focus-sensor and re-calibration pointers.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV2.h"

class CNVMParserV3 : public CNVMParserV2 {
 public:
  CNVMParserV3(char const* name, CObject* parent, u8* image, size_t size);
  ~CNVMParserV3() override;

  using CObject::Info;
  int Info() const override;
  void ParseDistCalData() override;
  void ParseDistChartData(sDistortionChartC3* chart, int index) override;
  int GetOISCalData(sOisCalData* out) override;
  int GetAPSCalData(sApsCalData* out) override;
  // The APS values derived from the calibration points, the stored sag and
  // the colour block: vcmSag, vcmSagStereo, calibration temperatures and
  // chart distances.
  virtual void GetAPSCalFromColorAFCal(sApsCalData* out);

 protected:
  // Image + the dual header's extrinsic offset (+12): 0 drops the block;
  // revision 2 is parsed; another revision is dropped when `dropOther`.
  void LocateExtCal(u8 const* dualHeader, bool dropOther);

  u8 const* pAPSCommonCal;
  u8 const* pSphereReCal;
  u8 const* pDistCalV5;
};
