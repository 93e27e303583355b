#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV2.h"

#include <string.h>

#include "lumo/CLogger.h"

namespace {
bool InSet(u32 project) { return project == 23 || project == 24 || project == 25 || project == 35 || project == 36; }
}  // namespace

CNVMParserV2::CNVMParserV2(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV1(name, parent, image, size),
      pBuildInfo(nullptr),
      pDualHeader(nullptr),
      pColorAFCal(nullptr),
      pSphereCal(nullptr),
      pAPSCommonCal(nullptr),
      pSphereReCal(nullptr),
      pDualColorReCal(nullptr),
      pDistCal(nullptr) {
  if (pNVMHeader == nullptr) return;
  pBuildInfo = BlockAt(pNVM, 6, kBuildInfoLength, "BuildInfo");
  if (pBuildInfo != nullptr && pBuildInfo[0] != 2 && pBuildInfo[0] != 3) pBuildInfo = nullptr;

  u32 project = GetBuildInfoCameraProject(), version = GetBuildInfoProjectVersion();
  u32 build = GetBuildInfoCameraBuild(), plant = GetBuildInfoIntegratorPlantCode();
  if (build > 63 || (project == 25 && version == 14 && build == 4))
    pDualHeader = Block(kFixedDualHeader, kDualHeaderLength, "DualHeader");
  else
    pDualHeader = BlockAt(pNVM, 26, kDualHeaderLength, "DualHeader");
  if (pDualHeader != nullptr && pDualHeader[0] != 1 && pDualHeader[0] != 2) pDualHeader = nullptr;

  pColorAFCal = BlockAt(pNVM, 8, kColorAFCalLength, "ColorAFCal");
  if (Revision(pColorAFCal) != 2) pColorAFCal = nullptr;
  pAPSCommonCal = BlockAt(pNVM, 24, kRevisionLength, "APSCommonCal");
  if (Revision(pAPSCommonCal) != 3 && Revision(pAPSCommonCal) != 4) pAPSCommonCal = nullptr;
  pSphereCal = BlockAt(pNVM, 22, kRevisionLength, "SphereCal");
  bool special = project == 25 && version == 14 && plant == 2 && build == 4;
  if (Revision(pSphereCal) != 3 && !special) pSphereCal = nullptr;
  pSphereReCal = Block(kFixedSphereReCal, kRevisionLength, "SphereReCal");
  if (pSphereReCal != nullptr && (pSphereReCal[0] & 0xE0) != 0x20) pSphereReCal = nullptr;

  if (pDualHeader == nullptr) return;
  pDualColorReCal = BlockAt(pDualHeader, 6, kDualColorReCalLength, "DualColorReCal");
  if (Revision(pDualColorReCal) != 2) pDualColorReCal = nullptr;
  pDualCamera = BlockAt(pDualHeader, 2, kDualCameraLength, "DualCamera");
  if (pBuildInfo == nullptr || pBuildInfo[5] == 'B') return;
  pDistCal = BlockAt(pDualHeader, 14, kRevisionLength, "DistCal");
  if (pExtCal != nullptr) {
    if (pExtCal[0] == 2)
      CNVMParserV2::ParseExtBaseCalData();
    else
      pExtCal = nullptr;
  }
  if (Revision(pDistCal) == 2 || (Revision(pDistCal) == 1 && (build & 0xF0) == 0x40))
    CNVMParserV2::ParseDistCalData();
  else
    pDistCal = nullptr;
}

CNVMParserV2::~CNVMParserV2() {}

void CNVMParserV2::ParseDistCalData() {
  if (pBuildInfo == nullptr) {
    CNVMParserV1::ParseDistCalData();
    return;
  }
  u8 const* b = Fits(pDistCal, kDistCalBLength, "DistCal");
  if (b == nullptr) {
    LUMO_ERR("Distortion Calibration Data parse failed.\n");
    return;
  }
  distCalData.version = kDistVersionV2;
  ParseDistMainB(b, &distCalData);
  static int const kRecordChart[4] = {0, 1, 2, 4};
  for (int i = 0; i < 4; ++i) ParseDistChartData(&distCalData.c30x.chart[kRecordChart[i]], i);
  distCalData.refSensorTemp = distCalData.c30x.chart[2].focus3_sensor_temp;
  CopyPosture(true);
}

void CNVMParserV2::ParseDistChartData(sDistortionChartC3* chart, int index) {
  ParseDistChartB(Fits(pDistCal, kDistCalBLength, "DistCal"), chart, index);
}

void CNVMParserV2::ParseExtBaseCalData() {
  if (pBuildInfo == nullptr) {
    CNVMParserV1::ParseExtBaseCalData();
    return;
  }
  u8 const* b = Fits(pExtCal, kExtCalV2Length, "ExtCal");
  if (b == nullptr) return;
  sExtBaseLayout9020& e = extBaseCalData.v9020;
  extBaseCalData.version = kExtVersionV2;
  e.transX = F24(b + 2);
  e.transY = F24(b + 5);
  e.transZ = F24(b + 8);
  e.rotX = F24(b + 11);
  e.rotY = F24(b + 14);
  e.rotZ = F24(b + 17);
  e.disChart400 = F24(b + 20);
  e.disChart700 = F24(b + 23);
  e.disChart1000 = F24(b + 26);
  e.disChart2000 = F24(b + 29);
  e.errEuclideanMean = F16(b + 32);
  e.errParallelMean = F16(b + 34);
  e.errPerpendicularMean = F16(b + 36);
  e.errEuclideanMax = F16(b + 38);
  e.errParallelMax = F16(b + 40);
  e.errPerpendicularMax = F16(b + 42);
  e.wideDEFLdt = F24(b + 44);
  e.teleDEFLdt = F24(b + 47);
  e.wideTempCorrectedEFL = F32(b + 50);
  e.wideTempCorrectedTemp = F16(b + 54);
  e.teleTempCorrectedEFL = F32(b + 56);
  e.teleTempCorrectedTemp = F16(b + 60);
  e.refTemp = F16(b + 62);
  e.wideAPSEFL = F32(b + 64);
  e.teleAPSEFL = F32(b + 68);
  e.wideAPSOffset = F32(b + 72);
  e.teleAPSOffset = F32(b + 76);
}

#define NVM_V2_BYTE(Getter, expression) \
  u32 CNVMParserV2::Getter() { return pBuildInfo != nullptr ? (u32)(expression) : CNVMParserV1::Getter(); }
NVM_V2_BYTE(GetBuildInfoCameraProject, pBuildInfo[2])
NVM_V2_BYTE(GetBuildInfoProjectVersion, pBuildInfo[3])
NVM_V2_BYTE(GetBuildInfoIntegratorPlantCode, pBuildInfo[4] >> 3)
NVM_V2_BYTE(GetBuildInfoCameraBuild, pBuildInfo[5])
NVM_V2_BYTE(GetBuildInfoConfigNumber, pBuildInfo[6])
NVM_V2_BYTE(GetBuildInfoIRCF, pBuildInfo[18])
NVM_V2_BYTE(GetBuildInfoSubstrate, pBuildInfo[18])
NVM_V2_BYTE(GetBuildInfoActuator, pBuildInfo[21] >> 5)
NVM_V2_BYTE(GetBuildInfoLens, pBuildInfo[22] >> 5)
NVM_V2_BYTE(GetBuildInfoDriver, pBuildInfo[23])
NVM_V2_BYTE(GetBuildInfoSphereSensor, pBuildInfo[24])
NVM_V2_BYTE(GetBuildInfoAPS, pBuildInfo[25])
NVM_V2_BYTE(GetBuildInfoFlex, pBuildInfo[26])
NVM_V2_BYTE(GetBuildInfoStiffener, pBuildInfo[27])
NVM_V2_BYTE(GetBuildInfoPPPYWW,
            ((u32)pBuildInfo[7] << 24) | ((u32)pBuildInfo[8] << 16) | ((u32)pBuildInfo[9] << 8) | pBuildInfo[10])
NVM_V2_BYTE(GetBuildInfoDSSSS, ((u32)pBuildInfo[11] << 16) | ((u32)pBuildInfo[12] << 8) | pBuildInfo[13])
NVM_V2_BYTE(GetBuildInfoEEEERX,
            ((u32)pBuildInfo[14] << 24) | ((u32)pBuildInfo[15] << 16) | ((u32)pBuildInfo[16] << 8) | pBuildInfo[17])
#undef NVM_V2_BYTE

int CNVMParserV2::GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  if (pColorAFCal == nullptr) return CNVMParserV1::GetABSColorCal(bgA, bgD50, rgA, rgD50);
  *bgA = (u16)(U16At(pColorAFCal + 4) * 8u);
  *bgD50 = (u16)(U16At(pColorAFCal + 8) * 8u);
  *rgA = (u16)(U16At(pColorAFCal + 2) * 8u);
  *rgD50 = (u16)(U16At(pColorAFCal + 6) * 8u);
  return 0;
}

int CNVMParserV2::GetAFLimits(u16* infDown, u16* macroUp) {
  if (pColorAFCal == nullptr) return CNVMParserV1::GetAFLimits(infDown, macroUp);
  u32 bias = InSet(GetBuildInfoCameraProject()) ? 1024 : 0;
  *infDown = (u16)(U16At(pColorAFCal + 10) + bias);
  *macroUp = (u16)(U16At(pColorAFCal + 12) + bias);
  return 0;
}

int CNVMParserV2::GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) {
  if (pColorAFCal == nullptr) return CNVMParserV1::GetAFPeakLimits(infDownPeak, macroUpPeak);
  u32 project = GetBuildInfoCameraProject();
  if (!InSet(project) && project != 26) {
    *infDownPeak = 0;
    *macroUpPeak = 0;
    return 1;
  }
  u32 bias = project == 26 ? 0 : 1024;
  *infDownPeak = (u16)(U16At(pColorAFCal + 16) + bias);
  *macroUpPeak = (u16)(U16At(pColorAFCal + 18) + bias);
  return 0;
}

int CNVMParserV2::GetDualColorReCalData(sDualColorReCalData* out) {
  if (pDualColorReCal == nullptr) return CNVMParserV1::GetDualColorReCalData(out);
  out->mode = 2;
  out->D50_R_G = (u16)(U16At(pDualColorReCal + 8) * 8u);
  out->D50_B_G = (u16)(U16At(pDualColorReCal + 10) * 8u);
  out->D50_AE_ratio = F16(pDualColorReCal + 12);
  out->rg2 = (u16)(U16At(pDualColorReCal + 2) * 8u);
  out->bg2 = (u16)(U16At(pDualColorReCal + 4) * 8u);
  out->aeRatio2 = F16(pDualColorReCal + 6);
  return 0;
}

int CNVMParserV2::Info() const {
  CNVMParserV1::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV2\n");
  if (pBuildInfo != nullptr) {
    infoOutputter("  Camera Project                          0x%02X\n", pBuildInfo[2]);
    infoOutputter("  Camera Version                          0x%02X\n", pBuildInfo[3]);
    infoOutputter("  Camera Build                            0x%02X\n", pBuildInfo[5]);
    infoOutputter("  Camera Config                           0x%02X\n", pBuildInfo[6]);
  }
  infoOutputter("  NVM pointer         addresses / Revision\n");
  InfoPointer("pBuildInfo", pBuildInfo, true);
  InfoPointer("pDualHeader", pDualHeader, true);
  InfoPointer("pColorAFCal", pColorAFCal, true);
  InfoPointer("pSphereCal", pSphereCal, true);
  InfoPointer("pAPSCommonCal", pAPSCommonCal, true);
  InfoPointer("pSphereReCal", pSphereReCal, true);
  InfoPointer("pDualColorReCal", pDualColorReCal, true);
  InfoPointer("pDistCal", pDistCal, true);
  return 0;
}

int CNVMParserV2::GetOISCalData(sOisCalData* out) {
  u8 const* S = Fits(pSphereCal, kSphereCalLength, "SphereCal");
  if (out == nullptr || S == nullptr) return CNVMParserV1::GetOISCalData(out);
  return ReadOISCal(2, S, Fits(pSphereReCal, 8, "SphereReCal"), nullptr, out);
}
