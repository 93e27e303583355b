// Stabiliser re-calibration readers: a corrected fudge factor and neutral
// Hall position.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

class CNVMParserSphereReCalV4 : public CNVMParserSphereReCalBase {
 public:
  enum { kBlockLength = 8 };
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserSphereReCalV4(char const* name, CObject* parent, u8 const* block);
  int Info() const override;
  int GetOISCalData(sOisCalData* out, CNVMParserSphereCalBase* sphere) override;
  int GetAPSCalData(sApsCalData*) override { return 0; }
  float GetFudgeFactor() const override;

 protected:
  u8 const* pSphereReCal;
  CObject* pParent;
};

class CNVMParserSphereReCal_H2V4 : public CNVMParserSphereReCalV4 {
 public:
  static CObject* Create(char const* name, CObject* parent, u8 const* block);
  CNVMParserSphereReCal_H2V4(char const* name, CObject* parent, u8 const* block);
};
