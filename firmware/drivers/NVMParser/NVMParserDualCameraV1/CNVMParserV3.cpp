/*
 * Locates calibration blocks through offsets held in the image header and the dual header, and
 * decodes the distortion block into distCalData while the object is being built. The constructor
 * clears a block pointer whose revision it does not accept, so later readers test for null instead
 * of checking revisions again. When its own stabiliser block is missing or too short,
 * GetOISCalData hands the request to CNVMParserV2.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV3.h"

#include "lumo/CLogger.h"

CNVMParserV3::CNVMParserV3(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV2(name, parent, image, size), pAPSCommonCal(nullptr), pSphereReCal(nullptr), pDistCalV5(nullptr) {
  if (pNVMHeader == nullptr) return;
  pAPSCommonCal = BlockAt(pNVM, 24, kRevisionLength, "APSCommonCal");
  int aps = Revision(pAPSCommonCal);
  // Revision 5 is accepted on its own; revision 4 needs a build info block whose byte 5 is 'B'.
  bool buildB = CNVMParserV2::pBuildInfo != nullptr && CNVMParserV2::pBuildInfo[5] == 'B';
  if (aps != 5 && !(aps == 4 && buildB)) pAPSCommonCal = nullptr;
  u8 const* dual = CNVMParserV2::pDualHeader;
  if (dual == nullptr) return;
  pSphereReCal = BlockAt(dual, 10, kRevisionLength, "SphereReCal");
  // The high nibble alone decides: 0x31 and 0x3F are kept, 0x41 is dropped.
  if (pSphereReCal != nullptr && (pSphereReCal[0] & 0xF0) != 0x30) pSphereReCal = nullptr;
  pDistCalV5 = BlockAt(dual, 14, kRevisionLength, "DistCal");
  LocateExtCal(dual, CNVMParserV2::pBuildInfo != nullptr);
  if (Revision(pDistCalV5) == 5)
    CNVMParserV3::ParseDistCalData();
  else
    pDistCalV5 = nullptr;
}

CNVMParserV3::~CNVMParserV3() {}

void CNVMParserV3::LocateExtCal(u8 const* dual, bool dropOther) {
  if (U16At(dual + 12) == 0) {
    pExtCal = nullptr;
    return;
  }
  pExtCal = BlockAt(dual, 12, kRevisionLength, "ExtCal");
  if (pExtCal == nullptr) return;
  if (pExtCal[0] == 2)
    CNVMParserV2::ParseExtBaseCalData();
  else if (dropOther)
    pExtCal = nullptr;
}

void CNVMParserV3::ParseDistCalData() {
  // The constructor asked for just kRevisionLength bytes, so the full length is checked here
  // before any field is read. On failure distCalData keeps its earlier contents.
  u8 const* b = Fits(pDistCalV5, kDistCalV5Length, "DistCal");
  if (b == nullptr) {
    LUMO_ERR("Distortion Calibration Data parse failed.\n");
    return;
  }
  sDistortionCalLayoutC30x& r = distCalData.c30x;
  distCalData.version = kDistVersionV3;
  ParseDistMainB(b, &distCalData);
  // Maps stored record to chart slot: record 3 lands in chart[4], and chart[3] is not filled by
  // this loop.
  static int const kRecordChart[4] = {0, 1, 2, 4};
  for (int i = 0; i < 4; ++i) ParseDistChartData(&r.chart[kRecordChart[i]], i);
  // Must follow the loop, which fills chart[2].
  distCalData.refSensorTemp = r.chart[2].focus3_sensor_temp;
  r.apsOpticalOffset = F32(b + 401);
  r.lensTempEFLTempCo_um_degC = F24(b + 405);
  r.lensTempEFLTempCo_mA_ohm = F24(b + 408);
  r.lensTempEFLTempCo_um_ohm = F24(b + 411);
  r.lensTempT1EFLmm = F32(b + 414);
  r.lensTempT1Bz_mA = F16(b + 418);
  r.lensTempT1AFRESohm = F16(b + 420);
  r.lensTempT1ze_um = F24(b + 422);
  r.lensTempT1degC = F16(b + 425);
  r.lensTempChangeEFLmm = F32(b + 427);
  r.lensTempChangeBz_mA = F16(b + 431);
  r.lensTempChangeAFRESohm = F16(b + 433);
  r.lensTempChangeze_um = F24(b + 435);
  r.lensTempChangedegC = F16(b + 438);
  r.pixSize_um = F16(b + 440);
  // Micrometres to nanometres: 1.5 becomes 1500.
  distCalData.pixelSizeNm = r.pixSize_um * 1000.0;
  // Revision 6, which CNVMParserV7 also sends here, passes false.
  CopyPosture(b[0] != 6);
}

void CNVMParserV3::ParseDistChartData(sDistortionChartC3* chart, int index) {
  ParseDistChartB(Fits(pDistCalV5, kDistCalV5Length, "DistCal"), chart, index);
}

int CNVMParserV3::Info() const {
  CNVMParserV2::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV3\n");
  infoOutputter("  NVM pointer         addresses / Revision\n");
  InfoPointer("pAPSCommonCal", pAPSCommonCal, true);
  InfoPointer("pSphereReCal", pSphereReCal, true);
  InfoPointer("pDistCalV5", pDistCalV5, true);
  InfoPointer("pExtCal", pExtCal, true);
  return 0;
}

int CNVMParserV3::GetOISCalData(sOisCalData* out) {
  u8 const* S = Fits(CNVMParserV2::pSphereCal, kSphereCalLength, "SphereCal");
  if (out == nullptr || S == nullptr) return CNVMParserV2::GetOISCalData(out);
  return ReadOISCal(3, S, Fits(pSphereReCal, 8, "SphereReCal"), nullptr, out);
}
