#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

CNVMParserDistCal_H2V3::CNVMParserDistCal_H2V3(char const* name, CObject* parent, u8 const* block)
    : CNVMParserDistCal_H2V2(name, parent, block) {}

// Adds the distortion code and value of bytes 433-436.
int CNVMParserDistCal_H2V3::GetAPSCalData(sApsCalData* out) {
  int result = CNVMParserDistCal_H2V1::GetAPSCalData(out);
  if (pDistCal == nullptr) return result;
  out->distCalCode = (i16)NVMReadU16(pDistCal + 433);
  out->distCalValue = CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pDistCal + 435));
  return result;
}
