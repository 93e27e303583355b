/*
 * Turns the raw NVM image of a camera module into bounds-checked block pointers and decoded
 * calibration records. The constructor checks the header, resolves the offset tables and then
 * parses the revision 1 distortion and extrinsic blocks into two member records, which stay zeroed
 * when nothing is accepted. The getters work from those pointers and records, so an absent block
 * usually shows up as zeros rather than as an error. Stabiliser data is decoded on request by
 * ReadOISCal, which covers several calibration versions. Info and SpecialFn print the same state
 * as text or as C arrays.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV1.h"

#include <math.h>
#include <string.h>

#include "drivers/NVMParser/NVMCheck.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

namespace {

// Record chart of each block chart in the five-chart layout: 400, 700,
// 1000, 1500 and 2000 mm.
constexpr int kChartDistance[5] = {400, 700, 1000, 1500, 2000};

// Project codes whose stored autofocus limits are raised by 1024 in GetAFLimits and
// GetAFPeakLimits.
bool InSet(u32 project) { return project == 23 || project == 24 || project == 25 || project == 35 || project == 36; }

}  // namespace

// The image is used in place, not copied: it must outlive the parser, and it must be writable
// because one branch below changes a revision byte in it. The size is taken as 0 for a null image,
// so one size test also covers that case.
CNVMParserV1::CNVMParserV1(char const* name, CObject* parent, u8* image, size_t size)
    : CObject(name, parent),
      pNVM(image),
      pNVMHeader(image),
      nvmSize(image != nullptr ? size : 0),
      pBuildInfo(nullptr),
      pColorAFCal(nullptr),
      pOverrideColorAFCal(nullptr),
      pColorShading(nullptr),
      pDefectMap(nullptr),
      pFPCGainTable(nullptr),
      pFPCXTalkMap(nullptr),
      pSphereCal(nullptr),
      pAPSWideCal(nullptr),
      pAPSTeleCal(nullptr),
      pDualHeader(nullptr),
      pDualCamera(nullptr),
      pSphereReCal(nullptr),
      pDualColorReCal(nullptr),
      pFPDC(nullptr),
      pDistCal(nullptr),
      pExtCal(nullptr) {
  // A zero version in either record means that no parse accepted its block; GetExtBaseCalData
  // relies on this.
  memset(&distCalData, 0, sizeof distCalData);
  memset(&extBaseCalData, 0, sizeof extBaseCalData);
  if (image == nullptr) pNVM = nullptr;
  // The size test comes first because it keeps image[0] and image[1] from being read on a null or
  // tiny image. A first byte of 0xFE or 0xFF followed by 0 marks the supported header. On any
  // other start the block pointers stay null, and the null pNVMHeader makes GetRevision return 0
  // and Info stop after its title.
  if (nvmSize < 2 || image[0] < 0xFE || image[1] != 0) {
    pNVMHeader = nullptr;
    CLogger::Print("%s:  NVM is old format\n", "CNVMParserV1");
    return;
  }
  // The header's offset table reaches byte 29: a shorter image has no
  // table to read.
  if (nvmSize < kHeaderLength) {
    pNVMHeader = nullptr;
    CLogger::Print("%s: NVM of %u bytes is shorter than its header\n", "CNVMParserV1", (unsigned)nvmSize);
    return;
  }
  // The second argument is the header byte that holds the block's 16-bit offset, the third is how
  // much of the block must lie inside the image. Blocks requested with kRevisionLength are checked
  // for that much alone, so code that reads deeper has to call Fits first, as the distortion,
  // extrinsic and stabiliser readers do.
  pBuildInfo = BlockAt(pNVM, 6, kBuildInfoLength, "BuildInfo");
  pColorAFCal = BlockAt(pNVM, 8, kColorAFCalLength, "ColorAFCal");
  pOverrideColorAFCal = BlockAt(pNVM, 10, kOverrideLength, "ColorCalSpec");
  pColorShading = BlockAt(pNVM, 12, kColorShadingLength, "ColorShading");
  pDefectMap = BlockAt(pNVM, 16, kRevisionLength, "DefectMap");
  pFPCGainTable = BlockAt(pNVM, 18, kRevisionLength, "FPCGainTable");
  pFPCXTalkMap = BlockAt(pNVM, 20, kRevisionLength, "FPCXTalkMap");
  pSphereCal = BlockAt(pNVM, 22, kRevisionLength, "SphereCal");
  pAPSWideCal = BlockAt(pNVM, 24, kRevisionLength, "APSWideCal");
  pAPSTeleCal = pAPSWideCal;
  pFPDC = BlockAt(pNVM, 28, kFPDCLength, "FPDC");
  // A block with another revision is treated as absent.
  if (pFPDC != nullptr && pFPDC[0] != 1) pFPDC = nullptr;
  // The dual header sits at a fixed place instead of being found through the offset table. It
  // carries a second offset table, whose entries also count from the start of the image and not
  // from the dual header.
  pDualHeader = Block(kFixedDualHeader, kDualHeaderLength, "DualHeader");
  if (pDualHeader != nullptr) pDualCamera = BlockAt(pDualHeader, 2, kDualCameraLength, "DualCamera");

  // Without build info the build code is 0, which passes the distortion test below and takes the
  // last extrinsic branch, so both blocks are still looked up.
  u8 build = pBuildInfo != nullptr ? pBuildInfo[5] : 0;
  if (build != 'B' && build != '1' && pDualHeader != nullptr) {
    // BlockAt would return null for offset 0 as well; testing it here lets absence be reported
    // separately from a block that runs past the end.
    if (U16At(pDualHeader + 10) == 0)
      infoOutputter("Distortion Calibration Data not available.\n");
    else
      pDistCal = BlockAt(pDualHeader, 10, kRevisionLength, "DistCal");
  }
  // Build 0x40 keeps its extrinsic block at a fixed place, so this branch does not need the dual
  // header. The later error message therefore has to test pDualHeader before reading from it.
  if (build == 0x40) {
    u8* fixed = Block(kFixedExtCal, kRevisionLength, "ExtCal");
    if (fixed != nullptr && fixed[0] == 1) {
      pExtCal = fixed;
      fixed[0] = 2;  // relabelled: the later versions read it as revision 2
    } else if (fixed != nullptr && fixed[0] == 2) {
      pExtCal = fixed;  // relabelled by an earlier parser over this image
    }
  } else if (build != 'B' && pDualHeader != nullptr && U16At(pDualHeader + 8) != 0) {
    pExtCal = BlockAt(pDualHeader, 8, kRevisionLength, "ExtCal");
  }
  if (pDualHeader != nullptr) pSphereReCal = BlockAt(pDualHeader, 6, kRevisionLength, "SphereReCal");

  // A block whose revision is not 1 is dropped only when the build info is itself revision 1.
  // Otherwise the pointer is kept but the record stays empty, so GetExtBaseCalData still reports
  // no data.
  bool buildInfoV1 = pBuildInfo != nullptr && pBuildInfo[0] == 1;
  if (pExtCal != nullptr) {
    if (pExtCal[0] == 1) {
      // While a constructor runs, a call cannot reach an override in a derived class; the
      // qualified name makes that visible.
      CNVMParserV1::ParseExtBaseCalData();
    } else if (buildInfoV1) {
      LUMO_ERR("Extrinsic data revision not match V1! %d(%x)", pExtCal[0],
               pDualHeader != nullptr ? U16At(pDualHeader + 8) : 0);
      pExtCal = nullptr;
    }
  }
  if (pDistCal != nullptr) {
    if (pDistCal[0] == 1) {
      CNVMParserV1::ParseDistCalData();
    } else if (buildInfoV1) {
      // pDualHeader needs no test here, because pDistCal can only have been set through it.
      LUMO_ERR("Distortion data revision not match V1! %d(%x)", pDistCal[0], U16At(pDualHeader + 10));
      pDistCal = nullptr;
    }
  }
}

CNVMParserV1::~CNVMParserV1() {}

// The bounds check that BlockAt and Fits both end in. A block may end exactly at the image end: in
// an image of 0x1000 bytes, offset 0xFF0 with length 16 fits and length 17 gives null. A null
// image gives null without a message.
u8* CNVMParserV1::Block(u32 offset, u32 length, char const* label) const {
  // Sizes are compared in 64 bits: offset + length cannot wrap.
  if (pNVM == nullptr || (u64)offset + length > (u64)nvmSize) {
    if (pNVM != nullptr)
      CLogger::Print("%s: %s block at 0x%04x (%u bytes) runs past the NVM end (%u bytes)\n", name, label,
                     (unsigned)offset, (unsigned)length, (unsigned)nvmSize);
    return nullptr;
  }
  return pNVM + offset;
}

// Checks a pointer obtained earlier against a larger length, by turning it back into an offset
// from pNVM. Null passes through as null, so optional blocks can be handed in without a test. The
// pointer must point into this parser's image, or the subtraction has no meaning.
u8 const* CNVMParserV1::Fits(u8 const* p, u32 length, char const* label) const {
  if (p == nullptr || p < pNVM) return nullptr;
  return Block((u32)(p - pNVM), length, label);
}

// The table itself is not checked here: the caller must know that the two bytes at table + field
// can be read. The stored offset has 16 bits, so a block found this way starts within the first 64
// KiB.
u8* CNVMParserV1::BlockAt(u8 const* table, u32 field, u32 length, char const* label) const {
  // Offset 0 is the header itself, never a block: the block is absent.
  u16 offset = U16At(table + field);
  return offset != 0 ? Block(offset, length, label) : nullptr;
}

// The bytes are stored low byte first and are joined by shifts, so neither the alignment of p nor
// the byte order of the processor matters. The bytes 00 00 80 3F form 0x3F800000, which is 1.0.
// The memcpy reinterprets the bits without breaking the aliasing rules.
float CNVMParserV1::F32(u8 const* p) {
  u32 bits = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

double CNVMParserV1::F64(u8 const* p) {
  u64 bits = 0;
  // Starting at the last byte leaves p[0] in the low bits, the same order as F32. Six zero bytes
  // followed by F0 3F give 1.0.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// The module-memory number formats and the block checksum are the same in
// both parser families: one definition, in the dual-camera parser.
float CNVMParserV1::Float16ToFloat32(tagRCAM_FLOAT_16 value) { return CNVMParserDualCamera::Float16ToFloat32(value); }

float CNVMParserV1::Float24ToFloat32(tagRCAM_FLOAT_24 value) { return CNVMParserDualCamera::Float24ToFloat32(value); }

// Signed with eight fraction bits: 384 gives 1.5 and -128 gives -0.5. All 16-bit inputs convert
// exactly.
float CNVMParserV1::Fixed8_8ToFloat32(short value) { return (float)((double)value / 256.0); }

u8 CNVMParserV1::ComputeCRC8(u8 const* data, size_t length, u8 polynomial) {
  return CNVMParserDualCamera::ComputeCRC8(data, length, polynomial);
}

// Chooses between the wide and tele labels in the debug output. Any other project counts as tele,
// including the 0 returned when there is no build info.
bool CNVMParserV1::WideProject() {
  u32 project = GetBuildInfoCameraProject();
  return project == 23 || project == 25 || project == 35;
}

// Needs pDualCamera, so the constructor must resolve that block before it parses the distortion
// data. If the copy is refused or the block is absent, the posture keeps its old value, which is
// zero after construction.
void CNVMParserV1::CopyPosture(bool allowed) {
  if (allowed && pDualCamera != nullptr) distCalData.dual_info_CalibrationPosture = pDualCamera[25];
}

// ---- distortion and extrinsic blocks ----

void CNVMParserV1::ParseDistCalData() {
  // The constructor checked no more than the revision length, so the full length is tested before
  // anything is written. On failure the record keeps version 0.
  u8 const* b = Fits(pDistCal, kDistCalALength, "DistCal");
  if (b == nullptr) {
    LUMO_ERR("Distortion Calibration Data parse failed.");
    return;
  }
  sDistortionCalLayoutC30x& r = distCalData.c30x;
  distCalData.version = kDistVersionV1;
  r.error_reprojection_mean = F16(b + 2);
  r.error_reprojection_max = F16(b + 4);
  r.efl = F32(b + 6);
  r.radius = F24(b + 10);
  r.dis_oc_x = F24(b + 13);
  r.dis_oc_y = F24(b + 16);
  r.oc_x = F24(b + 19);
  r.oc_y = F24(b + 22);
  // Four sets of seven doubles lie back to back, 56 bytes apart: 25, 81, 137 and 193. The last
  // ends at 249, where the chart arrays begin.
  for (int j = 0; j < 7; ++j) {
    r.base_approx_coef_order[j] = F64(b + 25 + 8 * j);
    r.dynamic_approx_coef_order[j] = F64(b + 81 + 8 * j);
    r.base_approx_inverse_coef_order[j] = F64(b + 137 + 8 * j);
    r.dynamic_approx_inverse_coef_order[j] = F64(b + 193 + 8 * j);
  }
  for (int i = 0; i < 5; ++i) ParseDistChartData(&r.chart[i], i);
  r.aps_model_linear_m = F32(b + 409);
  r.aps_model_linear_b = F32(b + 413);
  // The reference temperature is the one of the 1000 mm chart, so the chart loop has to run first.
  distCalData.refSensorTemp = r.chart[2].focus3_sensor_temp;
  CopyPosture(true);
}

// The block holds one array per quantity rather than one record per chart, so the values of a
// chart are gathered with different strides. For i = 2 they come from bytes 261 and 264 for the
// centre, 319 onwards for the focus lengths, 385 for the estimate and 400 for the temperature. A
// bad index or a short block leaves the chart untouched.
void CNVMParserV1::ParseDistChartData(sDistortionChartC3* chart, int i) {
  u8 const* b = Fits(pDistCal, kDistCalALength, "DistCal");
  if (b == nullptr || i < 0 || i > 4) return;
  chart->mag_oc_x = F24(b + 249 + 6 * i);
  chart->mag_oc_y = F24(b + 252 + 6 * i);
  for (int k = 0; k < 5; ++k) chart->focus_pfl[k] = F32(b + 279 + 20 * i + 4 * k);
  chart->focus3_pfl_zestimate = F24(b + 379 + 3 * i);
  chart->focus3_sensor_temp = F24(b + 394 + 3 * i);
}

// Reads a more compact form of the main data. It makes no length check of its own: the caller must
// have verified b up to byte 401. It leaves the version, the reference temperature and the posture
// of the record for the caller to set.
void CNVMParserV1::ParseDistMainB(u8 const* b, sDistortionCalData* record) {
  sDistortionCalLayoutC30x& r = record->c30x;
  r.error_reprojection_mean = F16(b + 2);
  r.error_reprojection_max = F16(b + 4);
  r.efl = F32(b + 6);
  r.radius = F24(b + 10);
  r.dis_oc_x = F24(b + 13);
  r.dis_oc_y = F24(b + 16);
  r.oc_x = F24(b + 19);
  r.oc_y = F24(b + 22);
  // Orders 2 to 8 as singles, 10 to 14 as doubles.
  for (int j = 0; j < 4; ++j) {
    // Each coefficient set takes 40 bytes, four singles (16) and then three doubles (24). The
    // first set therefore runs from 25 to 65, with its doubles starting at 41, and the fourth ends
    // at 185, where ParseDistChartB starts reading.
    r.base_approx_coef_order[j] = F32(b + 25 + 4 * j);
    r.dynamic_approx_coef_order[j] = F32(b + 65 + 4 * j);
    r.base_approx_inverse_coef_order[j] = F32(b + 105 + 4 * j);
    r.dynamic_approx_inverse_coef_order[j] = F32(b + 145 + 4 * j);
  }
  for (int j = 0; j < 3; ++j) {
    r.base_approx_coef_order[4 + j] = F64(b + 41 + 8 * j);
    r.dynamic_approx_coef_order[4 + j] = F64(b + 81 + 8 * j);
    r.base_approx_inverse_coef_order[4 + j] = F64(b + 121 + 8 * j);
    r.dynamic_approx_inverse_coef_order[4 + j] = F64(b + 161 + 8 * j);
  }
  r.aps_model_linear_m = F32(b + 393);
  r.aps_model_linear_b = F32(b + 397);
}

// Handles four charts, 0 to 3, where ParseDistChartData handles five. Apart from null, b is not
// checked, so its length is the caller's responsibility. focus3_pfl_zestimate is not written.
void CNVMParserV1::ParseDistChartB(u8 const* b, sDistortionChartC3* chart, int i) {
  if (b == nullptr || i < 0 || i > 3) return;
  chart->mag_oc_x = F24(b + 185 + 6 * i);
  chart->mag_oc_y = F24(b + 188 + 6 * i);
  for (int k = 0; k < 5; ++k) {
    chart->focus_pfl[k] = F32(b + 209 + 20 * i + 4 * k);
    // The cast to i16 restores the sign before widening: 0xFFF0 becomes -16, not 65520.
    chart->focusDAC[k] = (double)(i16)U16At(b + 289 + 10 * i + 2 * k);
    // Unlike the arrays above, this one is ordered by focus first: a step in focus moves 8 bytes,
    // a step in chart moves 2.
    chart->chartAux[k] = F16(b + 345 + 8 * k + 2 * i);
  }
  chart->focus3_sensor_temp = F16(b + 369 + 2 * i);
  chart->chartCodeA = (double)(i16)U16At(b + 377 + 4 * i);
  chart->chartCodeB = (double)(i16)U16At(b + 379 + 4 * i);
}

// Fills transX alone, so the other fields stay zero. Setting the version is what makes
// GetExtBaseCalData hand the record out; a short block leaves it at 0.
void CNVMParserV1::ParseExtBaseCalData() {
  u8 const* b = Fits(pExtCal, kExtCalV1Length, "ExtCal");
  if (b == nullptr) return;
  extBaseCalData.version = kExtVersionV1;
  extBaseCalData.v9020.transX = F24(b + 2);
}

// ---- getters ----

u8 CNVMParserV1::GetRevision() { return pNVMHeader != nullptr ? pNVMHeader[2] : 0; }

// These build-info getters return 0 when the block is absent, which a caller cannot tell from a
// stored 0.
u32 CNVMParserV1::GetBuildInfoCameraProject() { return pBuildInfo != nullptr ? pBuildInfo[2] : 0; }
u32 CNVMParserV1::GetBuildInfoProjectVersion() { return pBuildInfo != nullptr ? pBuildInfo[3] : 0; }
// The code is in the upper five bits of the byte: 0x10 gives 2.
u32 CNVMParserV1::GetBuildInfoIntegratorPlantCode() { return pBuildInfo != nullptr ? (u32)(pBuildInfo[4] >> 3) : 0; }
u32 CNVMParserV1::GetBuildInfoCameraBuild() { return pBuildInfo != nullptr ? pBuildInfo[5] : 0; }
u32 CNVMParserV1::GetBuildInfoConfigNumber() { return pBuildInfo != nullptr ? pBuildInfo[6] : 0; }
u32 CNVMParserV1::GetBuildInfoIRCF() { return pBuildInfo != nullptr ? pBuildInfo[18] : 0; }
u32 CNVMParserV1::GetBuildInfoSubstrate() { return pBuildInfo != nullptr ? pBuildInfo[18] : 0; }
// Comes from the header and not from the build-info block, so it is available even without build
// info.
u32 CNVMParserV1::GetBuildInfoSensor() { return GetRevision(); }
// The upper three bits hold the number: 0x40 gives 2. The lens number is packed the same way in
// the next byte.
u32 CNVMParserV1::GetBuildInfoActuator() { return pBuildInfo != nullptr ? (u32)(pBuildInfo[21] >> 5) : 0; }
u32 CNVMParserV1::GetBuildInfoLens() { return pBuildInfo != nullptr ? (u32)(pBuildInfo[22] >> 5) : 0; }
u32 CNVMParserV1::GetBuildInfoDriver() { return pBuildInfo != nullptr ? pBuildInfo[23] : 0; }
u32 CNVMParserV1::GetBuildInfoSphereSensor() { return pBuildInfo != nullptr ? pBuildInfo[24] : 0; }
u32 CNVMParserV1::GetBuildInfoAPS() { return pBuildInfo != nullptr ? pBuildInfo[25] : 0; }
u32 CNVMParserV1::GetBuildInfoFlex() { return pBuildInfo != nullptr ? pBuildInfo[26] : 0; }
u32 CNVMParserV1::GetBuildInfoStiffener() { return pBuildInfo != nullptr ? pBuildInfo[27] : 0; }
// The packed codes here and in the next two getters are stored high byte first, the opposite of
// the calibration numbers read by F32 and F64.
u32 CNVMParserV1::GetBuildInfoPPPYWW() {
  if (pBuildInfo == nullptr) return 0;
  return ((u32)pBuildInfo[7] << 24) | ((u32)pBuildInfo[8] << 16) | ((u32)pBuildInfo[9] << 8) | pBuildInfo[10];
}
u32 CNVMParserV1::GetBuildInfoDSSSS() {
  if (pBuildInfo == nullptr) return 0;
  return ((u32)pBuildInfo[11] << 16) | ((u32)pBuildInfo[12] << 8) | pBuildInfo[13];
}
u32 CNVMParserV1::GetBuildInfoEEEERX() {
  if (pBuildInfo == nullptr) return 0;
  return ((u32)pBuildInfo[14] << 24) | ((u32)pBuildInfo[15] << 16) | ((u32)pBuildInfo[16] << 8) | pBuildInfo[17];
}

// Only a null destination is an error. Without build info the fields are set to 0 and the result
// is still 0.
int CNVMParserV1::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) {
  if (info == nullptr) return 1;
  info->moduleIntegrator = (u16)GetBuildInfoIntegratorPlantCode();
  info->moduleActuator = (u16)GetBuildInfoActuator();
  info->moduleLensID = (u16)GetBuildInfoLens();
  info->moduleIRFilterID = (u16)GetBuildInfoIRCF();
  info->moduleDriver = (u16)GetBuildInfoDriver();
  info->moduleBuild = (u16)GetBuildInfoCameraBuild();
  return 0;
}

int CNVMParserV1::GetABSColorCal(u16* bgA, u16* bgD50, u16* rgA, u16* rgD50) {
  // Bit 0 of the override block's first byte redirects all four colour values to that block. Its
  // bit 1 redirects the autofocus limits independently, so one block can override either group.
  // With no block to read the outputs are 0 and the call still succeeds. Results are cut to 16
  // bits after the multiplication by 8, so stored values up to 0x1FFF keep their full size.
  u8 const* b = pOverrideColorAFCal != nullptr && (pOverrideColorAFCal[0] & 1) != 0 ? pOverrideColorAFCal : pColorAFCal;
  *bgA = b != nullptr ? (u16)(U16At(b + 4) * 8u) : 0;
  *bgD50 = b != nullptr ? (u16)(U16At(b + 8) * 8u) : 0;
  *rgA = b != nullptr ? (u16)(U16At(b + 2) * 8u) : 0;
  *rgD50 = b != nullptr ? (u16)(U16At(b + 6) * 8u) : 0;
  return 0;
}

int CNVMParserV1::GetAFLimits(u16* infDown, u16* macroUp) {
  // The bias is applied to whichever block is chosen: a stored 100 in project 23 gives 1124. If
  // there is no block the limits are plain 0, without the bias.
  u32 bias = InSet(GetBuildInfoCameraProject()) ? 1024 : 0;
  bool useOverride = pOverrideColorAFCal != nullptr && (pOverrideColorAFCal[0] & 2) != 0;
  u8 const* b = useOverride ? pOverrideColorAFCal : pColorAFCal;
  *infDown = b != nullptr ? (u16)(U16At(b + 10) + bias) : 0;
  *macroUp = b != nullptr ? (u16)(U16At(b + 12) + bias) : 0;
  if (useOverride) CLogger::Print("override af limits %4x %4x\n", *infDown, *macroUp);
  return 0;
}

int CNVMParserV1::GetAFPeakLimits(u16* infDownPeak, u16* macroUpPeak) {
  u32 project = GetBuildInfoCameraProject();
  // There are three cases: a bias of 1024, no bias for project 26, and 0xFFFFFFFF as a marker for
  // projects without peak limits. The marker must be tested before it is used as a bias. The
  // override block plays no part here.
  u32 bias = InSet(project) ? 1024 : project == 26 ? 0 : 0xFFFFFFFFu;
  if (pColorAFCal == nullptr || bias == 0xFFFFFFFFu) {
    *infDownPeak = 0;
    *macroUpPeak = 0;
    return 1;
  }
  *infDownPeak = (u16)(U16At(pColorAFCal + 16) + bias);
  *macroUpPeak = (u16)(U16At(pColorAFCal + 18) + bias);
  return 0;
}

int CNVMParserV1::GetDualColorReCalData(sDualColorReCalData* out) {
  memset(out, 0, sizeof *out);
  return 0;
}

// Returns 1 only when the block is flagged as carrying a checksum and the checksum matches. An
// absent, unflagged or mismatching block gives 0, and in the last two cases the table has been
// copied all the same. The destination must hold kShadingTableLength bytes.
int CNVMParserV1::GetLSC(u8* destination) {
  if (pColorShading == nullptr) {
    memset(destination, 0, kShadingTableLength);
    return 0;
  }
  memcpy(destination, pColorShading + kShadingTableOffset, kShadingTableLength);
  if ((pColorShading[0] & 3) == 0) return 0;
  // The sum starts at byte 2 because byte 0 holds the flags and byte 1 the stored checksum.
  return ComputeCRC8(pColorShading + 2, kColorShadingLength - 2, 0xEA) == pColorShading[1] ? 1 : 0;
}

u8 const* CNVMParserV1::GetFocusPixelGainMap() { return pFPCGainTable; }
u8 const* CNVMParserV1::GetFocusPixelXtalk() { return pFPCXTalkMap; }
// Returns the raw header offset, so it can be non-zero even when the block did not fit and
// GetFocusPixelXtalk returns null.
u16 CNVMParserV1::GetFocusPixelXtalkAddress() { return pNVMHeader != nullptr ? U16At(pNVMHeader + 20) : 0; }

int CNVMParserV1::GetOISCalData(sOisCalData* out) {
  // The re-calibration block is read over its first eight bytes.
  u8 const* S = Fits(pSphereCal, kSphereCalLength, "SphereCal");
  if (out == nullptr || S == nullptr) return 1;
  // Passing a null re-calibration block is allowed: ReadOISCal then stays with the factory values.
  return ReadOISCal(1, S, Fits(pSphereReCal, 8, "SphereReCal"), nullptr, out);
}

// Succeeds even if no distortion block was parsed, so callers have to look for version 0 in the
// copy. GetExtBaseCalData instead reports that case as an error.
int CNVMParserV1::GetDistortionCalData(sDistortionCalData* out) {
  if (out == nullptr) return 1;
  memcpy(out, &distCalData, sizeof distCalData);
  return 0;
}

int CNVMParserV1::GetExtBaseCalData(sExtBaseCalData* out) {
  // A block that no parse accepted leaves an empty record: no data.
  if (out == nullptr || pExtCal == nullptr || extBaseCalData.version == 0) return 1;
  memcpy(out, &extBaseCalData, sizeof extBaseCalData);
  return 0;
}

int CNVMParserV1::GetFPDCCoeffs(u32* revision, uCIspFPDCCoeff* coeffs, u32* crcValid) {
  // Each output is cleared on its own before the result is decided, so the pointers that were
  // given hold zeros even when another one is null and the call returns 1.
  if (revision != nullptr) *revision = 0;
  if (coeffs != nullptr) memset(coeffs, 0, sizeof *coeffs);
  if (crcValid != nullptr) *crcValid = 0;
  return revision != nullptr && coeffs != nullptr && crcValid != nullptr ? 0 : 1;
}

// ---- debug output ----

void CNVMParserV1::InfoPointer(char const* label, void const* p, bool revision) const {
  if (revision)
    infoOutputter("    %-20s%p / %3d\n", label, p, Revision(static_cast<u8 const*>(p)));
  else
    infoOutputter("    %-20s%p\n", label, p);
}

int CNVMParserV1::Info() const {
  CObject::Info();
  infoOutputter("\n");
  infoOutputter("CNVMParserV1\n");
  // A non-null pNVMHeader implies that the constructor saw a full header, which is what makes the
  // direct reads from pNVM below possible.
  if (pNVMHeader == nullptr) return 0;
  infoOutputter("  FlagECC                                 0x%02X\n", pNVM[0]);
  infoOutputter("  NVM Type                                0x%02X\n", pNVM[1]);
  infoOutputter("  Revision                                0x%02X\n", pNVM[2]);
  if (pBuildInfo != nullptr && pBuildInfo[0] == 1) {
    infoOutputter("  Camera Project                          0x%02X\n", pBuildInfo[2]);
    infoOutputter("  Camera Version                          0x%02X\n", pBuildInfo[3]);
    infoOutputter("  Camera Build                            0x%02X\n", pBuildInfo[5]);
    infoOutputter("  Camera Config                           0x%02X\n", pBuildInfo[6]);
  }
  infoOutputter("  NVM offsets\n");
  // Entry i labels the offset stored at header byte 6 + 2 * i; the null entry skips byte 14. The
  // last entry prints byte 26, while the constructor takes the dual header from its fixed place,
  // so the two can differ.
  char const* const labels[] = {"BuildInfo",    "ColorAFCal",  "ColorCalSpec", "ColorShading", nullptr,     "DefectMap",
                                "FPCGainTable", "FPCXTalkMap", "SphereCal",    "APSWideCal",   "DualHeader"};
  for (int i = 0; i < 11; ++i)
    if (labels[i] != nullptr) infoOutputter("    %-20s%04x\n", labels[i], U16At(pNVMHeader + 6 + 2 * i));
  infoOutputter("    %-20s%04x\n", "APSTeleCal", U16At(pNVMHeader + 24));
  infoOutputter("  NVM pointer         addresses / Revision\n");
  InfoPointer("pBuildInfo", pBuildInfo, true);
  InfoPointer("pColorAFCal", pColorAFCal, true);
  InfoPointer("pOverrideColorAFCal", pOverrideColorAFCal, true);
  InfoPointer("pColorShading", pColorShading, true);
  InfoPointer("pDefectMap", pDefectMap, true);
  InfoPointer("pFPCGainTable", pFPCGainTable, false);
  InfoPointer("pFPCXTalkMap", pFPCXTalkMap, false);
  InfoPointer("pSphereCal", pSphereCal, true);
  InfoPointer("pAPSWideCal", pAPSWideCal, true);
  InfoPointer("pAPSTeleCal", pAPSTeleCal, true);
  InfoPointer("pDualHeader", pDualHeader, true);
  InfoPointer("pDualCamera", pDualCamera, true);
  InfoPointer("pSphereReCal", pSphereReCal, true);
  InfoPointer("pExtCal", pExtCal, true);
  InfoPointer("pDistCal", pDistCal, true);
  return 0;
}

// Acts only when a is 0: b = 1 shows the distortion record and b = 0 the extrinsic one. If d
// equals kDumpKey, the raw bytes follow as C arrays. The third argument is ignored.
int CNVMParserV1::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long, unsigned long long d) {
  if (a != 0) return 0;
  bool wide = WideProject();
  if (b == 1) {
    char const* heading = distCalData.version == 0xC305   ? "I90 V3 - %s Distortion Calibrateion Data:\n"
                          : distCalData.version == 0xC304 ? "I90 V2 - %s Distortion Calibrateion Data:\n"
                                                          : "I90 V1 - %s Distortion Calibrateion Data:\n";
    infoOutputter(heading, wide ? "Wide" : "Tele");
    ShowDistortionData(&distCalData, 0);
    for (int i = 0; i < 5; ++i) ShowDistortionData(&distCalData.c30x.chart[i], kChartDistance[i]);
    if (d == kDumpKey) {
      // The dump begins four bytes into the record, at the same place where ShowDistortionData
      // finds the first double.
      CStyleByteMapDump(reinterpret_cast<u8 const*>(&distCalData) + 4, 1664,
                        wide ? "unsigned char DistCalDataWide" : "unsigned char DistCalDataTele");
      char const* const names[5] = {"unsigned char Chart400", "unsigned char Chart700", "unsigned char Chart1000",
                                    "unsigned char Chart1500", "unsigned char Chart2000"};
      for (int i = 0; i < 5; ++i)
        CStyleByteMapDump(reinterpret_cast<u8 const*>(&distCalData.c30x.chart[i]), 208, names[i]);
    }
  } else if (b == 0) {
    ShowExtBaseData();
    if (d == kDumpKey)
      CStyleByteMapDump(extBaseCalData.raw, 296,
                        wide ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
  }
  return 0;
}

void CNVMParserV1::ShowExtBaseData() const {
  // Tests the pointer and not the record version, so a block that is present but was not parsed
  // prints as zeros under version 0000.
  if (pExtCal == nullptr) {
    infoOutputter("No extrinsic calibration data.\n");
    return;
  }
  // The record is printed as a flat array of doubles, so these names must stay in storage order.
  // The 37 values take 296 bytes, the length SpecialFn dumps.
  static char const* const kNames[37] = {"transX",
                                         "transY",
                                         "transZ",
                                         "rotX",
                                         "rotY",
                                         "rotZ",
                                         "disChart400",
                                         "disChart700",
                                         "disChart1000",
                                         "disChart1500",
                                         "disChart2000",
                                         "errEuclideanMean",
                                         "errParallelMean",
                                         "errPerpendicularMean",
                                         "errEuclideanMax",
                                         "errParallelMax",
                                         "errPerpendicularMax",
                                         "wideThermCoefOrder0",
                                         "wideThermCoefOrder1",
                                         "wideThermCoefOrder2",
                                         "wideThermCoefOrder3",
                                         "wideThermCoefOrder4",
                                         "teleThermCoefOrder0",
                                         "teleThermCoefOrder1",
                                         "teleThermCoefOrder2",
                                         "teleThermCoefOrder3",
                                         "teleDEFLdt",
                                         "teleTempCorrectedEFL",
                                         "teleTempCorrectedTemp",
                                         "wideDEFLdt",
                                         "wideTempCorrectedEFL",
                                         "wideTempCorrectedTemp",
                                         "refTemp",
                                         "wideAPSEFL",
                                         "wideAPSOffset",
                                         "teleAPSEFL",
                                         "teleAPSOffset"};
  infoOutputter("Extrinsic calibration data(ver %04x):\n", extBaseCalData.version);
  for (int i = 0; i < 37; ++i) infoOutputter("       %s = %.16f\n", kNames[i], NVMGetDouble(extBaseCalData.raw, i));
}

// A distance of 0 means that record is a whole sDistortionCalData; any other value means it is a
// single chart, and the number goes into the printed names. Passing the wrong pair would read the
// wrong layout.
void CNVMParserV1::ShowDistortionData(void const* record, int chartDistance) const {
  // WideProject is not a const method, although it only reads; the cast is there for that call.
  CNVMParserV1* self = const_cast<CNVMParserV1*>(this);
  char const* prefix = self->WideProject() ? "wide_" : "tele_";
  if (chartDistance != 0) {
    sDistortionChartC3 c;
    memcpy(&c, record, sizeof c);
    infoOutputter("       %schart%d_mag_oc_x = %.16f\n", prefix, chartDistance, c.mag_oc_x);
    infoOutputter("       %schart%d_mag_oc_y = %.16f\n", prefix, chartDistance, c.mag_oc_y);
    // The three arrays of five doubles follow the two centre values: bytes 16, 56 and 96, 40 bytes
    // apart.
    for (int k = 0; k < 5; ++k)
      infoOutputter("       %schart%d_focus%d_pfl = %.16f\n", prefix, chartDistance, k + 1,
                    NVMGetDouble(static_cast<u8 const*>(record) + 16, k));
    for (int k = 0; k < 5; ++k)
      infoOutputter("       %schart%d_focus%dDAC = %.16f\n", prefix, chartDistance, k + 1,
                    NVMGetDouble(static_cast<u8 const*>(record) + 56, k));
    for (int k = 0; k < 5; ++k)
      infoOutputter("       %schart%d_focus%d_pfl_zestimate = %.16f\n", prefix, chartDistance, k + 1,
                    NVMGetDouble(static_cast<u8 const*>(record) + 96, k));
    infoOutputter("       %schart%d_focus3_sensor_temp = %.16f\n", prefix, chartDistance, c.focus3_sensor_temp);
    return;
  }
  sDistortionCalData const& r = *static_cast<sDistortionCalData const*>(record);
  static char const* const kMain[8] = {
      "error_reprojection_mean", "error_reprojection_max", "efl", "radius", "oc_x", "oc_y", "dis_oc_x", "dis_oc_y"};
  // Name i labels the double at byte 4 + 8 * i, so efl is read from byte 20. Reordering the names
  // would mislabel the values.
  for (int i = 0; i < 8; ++i)
    infoOutputter("       %s%s = %.16f\n", prefix, kMain[i], NVMGetDouble(reinterpret_cast<u8 const*>(&r) + 4, i));
  static char const* const kSets[4] = {"base_approx_inverse_coef", "dynamic_approx_inverse_coef", "base_approx_coef",
                                       "dynamic_approx_coef"};
  // Each set takes eight slots of which seven are printed, hence 8 * s: set 2 starts at byte 292 +
  // 128 = 420. The printed orders are the even powers 2 to 14.
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 7; ++j)
      infoOutputter("       %s%s_order%d = %.16f\n", prefix, kSets[s], 2 * j + 2,
                    NVMGetDouble(reinterpret_cast<u8 const*>(&r) + 292, 8 * s + j));
  infoOutputter("       %saps_model_linear_m = %.16f\n", prefix, r.c30x.aps_model_linear_m);
  infoOutputter("       %saps_model_linear_b = %.16f\n", prefix, r.c30x.aps_model_linear_b);
  if (r.version == kDistVersionV3) {
    static char const* const kTemp[16] = {"apsOpticalOffset",
                                          "lensTempEFLTempCo_um_degC",
                                          "lensTempEFLTempCo_mA_ohm",
                                          "lensTempEFLTempCo_um_ohm",
                                          "lensTempT1EFLmm",
                                          "lensTempT1Bz_mA",
                                          "lensTempT1AFRESohm",
                                          "lensTempT1ze_um",
                                          "lensTempT1degC",
                                          "lensTempChangeEFLmm",
                                          "lensTempChangeBz_mA",
                                          "lensTempChangeAFRESohm",
                                          "lensTempChangeze_um",
                                          "lensTempChangedegC",
                                          "pixSize_um",
                                          nullptr};
    // The null entry ends the list, so a new name has to go before it and the array has to grow
    // with it.
    for (int i = 0; kTemp[i] != nullptr; ++i)
      infoOutputter("       %s%s = %.16f\n", prefix, kTemp[i], NVMGetDouble(reinterpret_cast<u8 const*>(&r) + 1604, i));
  }
  // Printed for tele modules from the block itself, not from the copy in the record.
  if (!self->WideProject() && pDualCamera != nullptr)
    infoOutputter("       %sdual_info_CalibrationPosture = 0x%02x\n", prefix, pDualCamera[25]);
}

// Prints the bytes in rows of 16. A full row is written when the next byte arrives and the last
// row after the loop, so 20 bytes give rows of 16 and 4. A null title leaves out the array
// declaration and its closing brace.
void CNVMParserV1::CStyleByteMapDump(u8 const* data, int length, char const* title) const {
  if (title != nullptr) infoOutputter("\n%s[%d] = {\n", title, length);
  // An entry takes four characters, so a full row needs 64 plus the terminator and fits. Wider
  // rows would need a larger buffer.
  char line[80];
  size_t used = 0;
  int entries = 0;
  for (int i = 0; i < length; ++i) {
    if (entries == 16) {
      infoOutputter("%s\n", line);
      used = 0;
      entries = 0;
    }
    used += (size_t)lumo_snprintf(line + used, sizeof line - used, " %02x,", data[i]);
    ++entries;
  }
  if (entries != 0) infoOutputter("%s\n", line);
  if (title != nullptr) infoOutputter("};\n");
}

// ---- stabiliser calibration ----

namespace {

constexpr float kPi = 3.1415927f;
constexpr i32 kStop = 23040;  // 90 um in Q24.8


// One Hall channel of a hard-stop row: which reading (b or a), negated,
// and the drive at the stop (0: the channel is not corrected for coupling).
struct sStopChannel {
  u8 useB;
  u8 negate;
  i16 drive;
};
// Rows PX, PY, NX, NY; channels X, Y.
typedef sStopChannel sStopTable[4][2];

// Version 1 uses the first two tables; the later versions use the three after them, one for each
// orientation.
sStopTable const kStopsV1A = {{{1, 0, -1023}, {0, 1, -1023}},
                              {{1, 0, 1023}, {0, 1, -1023}},
                              {{1, 0, 1023}, {0, 1, 1023}},
                              {{1, 0, -1023}, {0, 1, 1023}}};
sStopTable const kStopsV1B = {{{0, 1, -1023}, {1, 0, -1023}},
                              {{1, 1, 1023}, {0, 0, 1023}},
                              {{0, 1, 1023}, {1, 0, 1023}},
                              {{0, 1, -1023}, {1, 0, -1023}}};
sStopTable const kStopsA = {{{1, 0, -1023}, {0, 1, 1023}},
                            {{1, 0, 1023}, {0, 1, 1023}},
                            {{1, 0, 1023}, {0, 1, -1023}},
                            {{1, 0, -1023}, {0, 1, -1023}}};
// In each row here one channel has drive 0, so its reading is used without the coupling
// correction.
sStopTable const kStopsB = {
    {{0, 1, 0}, {1, 0, 1023}}, {{0, 1, -1023}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, -1023}}, {{0, 1, 1023}, {1, 0, 0}}};
sStopTable const kStopsC = {{{0, 0, -1023}, {1, 0, -1023}},
                            {{0, 0, 1023}, {1, 0, -1023}},
                            {{0, 0, 1023}, {1, 0, 1023}},
                            {{0, 0, -1023}, {1, 0, 1023}}};

// Block offset of the readings of stops PX, PY, NX, NY.
constexpr u32 kStopOffset[4] = {0x3C, 0x44, 0x40, 0x48};

}  // namespace

// Decodes one stabiliser block for versions 1 to 4 and 7. S must be non-null and long enough for
// the version, which the caller checks; R and C may be null. The steps depend on each other: the
// neutral position decides the fudge factor, that scales the conversions, and the hard stops use
// all three. Fields that do not apply to a version or orientation keep what the caller had in out.
int CNVMParserV1::ReadOISCal(int version, u8 const* S, u8 const* R, u8 const* C, sOisCalData* out) {
  u32 project = GetBuildInfoCameraProject();
  u32 plant = GetBuildInfoIntegratorPlantCode();
  u32 build = GetBuildInfoCameraBuild();
  bool later = version >= 4;  // versions 4 and 7
  out->oisCalFlags |= 0x08;
  out->hallOffsetTrim[0] = S[4];
  out->hallOffsetTrim[1] = S[5];
  float f = F16(S + 6);
  // From version 4 on, a re-calibration block is enough to replace the factor; earlier versions
  // also need bit 2 of its first byte. This value is final only if the orientation is unknown, as
  // the fixed factors below may replace it.
  if (R != nullptr && (later || (R[0] & 4) != 0)) f = F16(R + 2);
  out->calFudgeFactor = f;
  if (version >= 3) {
    // Set early because the controller choice at the end reads it back for version 3 and up. Older
    // versions fill it just before returning.
    out->focusActuatorId = (u8)GetBuildInfoActuator();
    out->sphResFreqHz[0] = F16(S + 0x38);
    out->sphResFreqHz[1] = F16(S + 0x3A);
    out->sphResQ[0] = F16(S + 0x20);
    out->sphResQ[1] = F16(S + 0x22);
    if (later && C != nullptr) {
      out->afResFreqHz[0] = F16(C + 0x34);
      out->afResFreqHz[1] = F16(C + 0x38);
      out->afResQ[0] = F16(C + 0x36);
      out->afResQ[1] = F16(C + 0x3A);
    }
  }
  // Cleared here and set again at the end for orientations A and B, so it stays clear for C and
  // for the early return.
  out->oisCalFlags &= (u8)~0x40;

  // Projects 35 and 36 have an orientation only from version 4 on, and project 25 only from
  // version 2 on. Project 35 with version 3, for example, returns early with just the trims, the
  // factor and the resonance data.
  char orientation = 0;
  if (project == 23 || (later && project == 35)) orientation = 'A';
  if (project == 24 || (later && project == 36)) orientation = 'B';
  if (project == 25 && version >= 2) orientation = 'C';
  if (orientation == 0) {
    if (version <= 2) out->focusActuatorId = (u8)GetBuildInfoActuator();
    return 0;
  }

  // Neutral position: factory or re-calibrated.
  bool exception = plant == 2 && build == 0x50;
  bool bit1 = R != nullptr && (R[0] & 2) != 0;
  // Bit 1 of the re-calibration block offers a new neutral position, but plant 2 with build 0x50
  // normally refuses it. Orientation C and, from version 4 on, projects 35 and 36 accept it
  // regardless: for that plant and build in version 4, project 35 uses the new position and
  // project 23 the factory one.
  bool useRe;
  if (version == 1 || orientation == 'C' || !later)
    useRe = bit1 && (orientation == 'C' ? true : !exception);
  else if (orientation == 'A')
    useRe = bit1 && (project == 35 || (project == 23 && !exception));
  else
    useRe = bit1 && (project == 36 || (project == 24 && !exception));
  // Brings the sensor axes into a common frame. A swaps the two readings and negates y, B negates
  // x, and C takes them as they are. With 3 at 0x18 and 5 at 0x1A, orientation A gives x = 5 and y
  // = -3.
  float sx = orientation == 'B' ? -1.0f : 1.0f, sy = orientation == 'A' ? -1.0f : 1.0f;
  float factoryX = orientation == 'A' ? F16(S + 0x1A) : F16(S + 0x18);
  float factoryY = orientation == 'A' ? F16(S + 0x18) : F16(S + 0x1A);
  if (useRe) {
    float rx = orientation == 'A' ? F16(R + 6) : F16(R + 4);
    float ry = orientation == 'A' ? F16(R + 4) : F16(R + 6);
    // The result has eight fraction bits. Version 1 keeps the fraction, so 2.25 becomes 576; later
    // versions convert to a whole number first, so the result is a multiple of 256. The factory
    // path keeps the fraction in every version.
    if (version == 1) {
      out->neutralHallPosition[0] = NVMToS32((double)(sx * rx * 256.0f));
      out->neutralHallPosition[1] = NVMToS32((double)(sy * ry * 256.0f));
    } else {
      out->neutralHallPosition[0] = NVMToS32((double)NVMToS32((double)(sx * rx)) * 256.0);
      out->neutralHallPosition[1] = NVMToS32((double)NVMToS32((double)(sy * ry)) * 256.0);
    }
  } else {
    out->neutralHallPosition[0] = NVMToS32((double)(sx * factoryX * 256.0f));
    out->neutralHallPosition[1] = NVMToS32((double)(sy * factoryY * 256.0f));
  }
  // Fixed fudge factors.
  if (version == 1 && !useRe) f = 1.0f;
  // Version 2 ignores the stored factor and uses constants, chosen by orientation and by whether
  // the re-calibrated position is in use.
  if (version == 2) {
    if (orientation == 'A') f = useRe ? 0.9637f : 1.0f;
    if (orientation == 'B') f = 1.0f;
    if (orientation == 'C') f = useRe ? 0.9794f : 1.0f;
  }
  if (version == 3 && orientation == 'B' && plant == 2) f = 0.87f;
  if (later && project == 35 && build == 0x50) f = 1.0f;
  // Replaces the value stored near the top, so that the reported factor is the one the conversions
  // below divide by.
  out->calFudgeFactor = f;

  if (version >= 2) {
    float n4e = F16(S + 0x4E), n50 = F16(S + 0x50), n52 = F16(S + 0x52), n54 = F16(S + 0x54);
    // The four readings get the same swap and signs as the neutral position. The first two
    // elements become the n pair and the last two the p pair.
    float aux[4];
    if (orientation == 'A') {
      aux[0] = n52, aux[1] = -n4e, aux[2] = n54, aux[3] = -n50;
    } else if (orientation == 'B') {
      aux[0] = -n4e, aux[1] = n52, aux[2] = -n50, aux[3] = n54;
      // For these two builds only aux[2], the x value of the p pair, is kept.
      if (later && (build == 0x31 || build == 0x20)) aux[0] = aux[1] = aux[3] = 0.0f;
    } else {
      aux[0] = n4e, aux[1] = n52, aux[2] = n50, aux[3] = n54;
    }
    out->sph_BzH_emCoupling_n[0] = aux[0];
    out->sph_BzH_emCoupling_n[1] = aux[1];
    out->sph_BzH_emCoupling_p[0] = aux[2];
    out->sph_BzH_emCoupling_p[1] = aux[3];
  }

  // Conversions.
  float k = orientation == 'B' && version != 1 ? 1.0f : 1.22f;
  // G and M follow the axis swap of the neutral position, whereas Bc is taken in stored order for
  // every orientation.
  float G[2], M[2], Bc[2] = {F16(S + 8), F16(S + 0x0A)};
  if (orientation == 'A') {
    G[0] = F16(S + 0x1E), M[0] = F16(S + 0x34), G[1] = F16(S + 0x1C), M[1] = F16(S + 0x32);
  } else {
    G[0] = F16(S + 0x1C), M[0] = F16(S + 0x30), G[1] = F16(S + 0x1E), M[1] = F16(S + 0x36);
  }
  // These signs are applied to the coupling alone, further down.
  float s[2] = {1.0f, 1.0f};
  if (orientation == 'A' && version == 1) s[1] = -1.0f;
  if (orientation == 'B' && version == 1) s[0] = -1.0f;
  if (orientation == 'C') s[0] = -1.0f;
  float degToRad = kPi / 180.0f;
  float h24 = F32(S + 0x24) * degToRad, h28 = F32(S + 0x28) * degToRad;
  // Subtracting pi negates both sine and cosine. It falls on the axis whose neutral position was
  // negated, y for A and x for B, so the two sign changes cancel when the stops are projected.
  out->radiansFromXtoH[0] = orientation == 'A' ? h28 : orientation == 'B' ? h24 - kPi : h24;
  out->radiansFromXtoH[1] = orientation == 'A' ? h24 - kPi : h28;
  out->radiansFromXtoB[0] = F32(S + 0x0C) * degToRad;
  out->radiansFromXtoB[1] = F32(S + 0x10) * degToRad;
  for (int a = 0; a < 2; ++a) {
    // The scale has 16 fraction bits: with G = 4, M = 0.5, f = 1 and k = 1 it is 32768, or 0.5.
    // The drive scale on the next line has eight, so Bc = 1.5 gives 384.
    out->hToMicrons[a] = NVMToS32((double)(65536.0f / ((G[a] / f) * M[a]) * k));
    out->micronsToB[a] = NVMToS16((double)(((Bc[a] / f) / k) * 256.0f));
  }

  // Extended layout of orientation B: version 3 from the re-calibration
  // block (build 'B'), version 4 from the calibration block (bit 7).
  u8 const* ext = nullptr;
  // The caller did not check this far, hence the new Fits. Sixteen 24-bit values take 0x30 bytes,
  // which ends at 0x3C from 0x0C in version 3 and at 0x86 from 0x56 in version 4. If the block is
  // too short, the standard values computed above stay in force.
  if (orientation == 'B' && version == 3 && bit1 && build == 0x42) ext = Fits(R, 0x3C, "SphereReCal");
  if (orientation == 'B' && version == 4 && (S[0] & 0x80) != 0) ext = Fits(S, 0x86, "SphereCal");
  if (ext != nullptr) ext += version == 3 ? 0x0C : 0x56;
  if (orientation == 'B' && version >= 3) {
    // The stop calculation for orientation B reads these terms back, so without an extended layout
    // they must be zero and not whatever out held.
    for (int i = 0; i < 2; ++i) out->sph_H0_quad_y[i] = out->sph_H1_quad_x[i] = 0.0f;
    out->sph_B1_quad_y[0] = out->sph_B1_quad_y[1] = out->sph_B2_quad_x[0] = out->sph_B2_quad_x[1] = 0.0f;
  }
  // Replaces the angles and scales computed above and adds the quadratic terms. Bc is updated as
  // well because the coupling is derived from it afterwards.
  if (ext != nullptr) {
    float v[16];
    for (int i = 0; i < 16; ++i) v[i] = F24(ext + 3 * i);
    out->radiansFromXtoB[0] = v[0] * degToRad;
    Bc[0] = v[1];
    out->micronsToB[0] = NVMToS16((double)((v[1] / f) * 256.0f));
    out->radiansFromXtoB[1] = v[2] * degToRad;
    Bc[1] = v[3];
    out->micronsToB[1] = NVMToS16((double)((v[3] / f) * 256.0f));
    out->sph_B2_quad_x[0] = v[4] * f * 256.0f;
    out->sph_B2_quad_x[1] = v[5] * f * 256.0f;
    out->sph_B1_quad_y[0] = v[6] * f * 256.0f;
    out->sph_B1_quad_y[1] = v[7] * f * 256.0f;
    out->radiansFromXtoH[0] = v[8] * degToRad - kPi;
    out->hToMicrons[0] = NVMToS32((double)(65536.0f / (M[0] * (v[9] / f))));
    out->radiansFromXtoH[1] = v[10] * degToRad;
    out->hToMicrons[1] = NVMToS32((double)(65536.0f / (M[1] * (v[11] / f))));
    out->sph_H1_quad_x[0] = v[12] * f * 256.0f / M[1];
    out->sph_H1_quad_x[1] = v[13] * f * 256.0f / M[1];
    out->sph_H0_quad_y[0] = -v[14] * f * 256.0f / M[0];
    out->sph_H0_quad_y[1] = -v[15] * f * 256.0f / M[0];
    // Makes the coupling use the extended values in version 4; version 3 keeps those of the
    // standard block for it.
    if (version == 4) G[0] = v[9], G[1] = v[11];
  }
  for (int a = 0; a < 2; ++a)
    out->emCoupling[a] = NVMToS32((double)((G[a] / f) / (Bc[a] / f) * (1.0f - M[a]) * 65536.0f * s[a]));

  // Hard stops.
  out->hardStopPX = kStop;
  // The stops start at 90 um either way. Measured values can move them outwards but not inwards.
  out->hardStopNX = -kStop;
  out->hardStopPY = kStop;
  out->hardStopNY = -kStop;
  i32 n[2];
  // From version 4 on the stops are taken relative to the factory position even if a re-calibrated
  // one was reported. Earlier versions use the reported position with its fraction dropped, so 640
  // becomes 2.
  if (later) {
    n[0] = NVMToS32((double)(sx * factoryX));
    n[1] = NVMToS32((double)(sy * factoryY));
  } else {
    n[0] = out->neutralHallPosition[0] / 256;
    n[1] = out->neutralHallPosition[1] / 256;
  }
  // Version 1 never has orientation C, so its second table serves B alone.
  sStopTable const& table = version == 1         ? (orientation == 'A' ? kStopsV1A : kStopsV1B)
                            : orientation == 'A' ? kStopsA
                            : orientation == 'B' ? kStopsB
                                                 : kStopsC;
  float cosX = cosf(out->radiansFromXtoH[0]), sinX = sinf(out->radiansFromXtoH[0]);
  float cosY = cosf(out->radiansFromXtoH[1]), sinY = sinf(out->radiansFromXtoH[1]);
  // Dividing by 256 leaves eight fraction bits, the same format as kStop. A scale of 32768 gives
  // 128 per count, so 180 counts make 23040, exactly 90 um.
  double hx = out->hToMicrons[0] / 256.0, hy = out->hToMicrons[1] / 256.0;
  i32* stops[4] = {&out->hardStopPX, &out->hardStopPY, &out->hardStopNX, &out->hardStopNY};
  // Meaningful only for orientation B from version 3 on, where they were set above; the other
  // cases do not use them.
  float qY[2] = {out->sph_H1_quad_x[0], out->sph_H1_quad_x[1]};  // used for the X stops
  float qX[2] = {out->sph_H0_quad_y[0], out->sph_H0_quad_y[1]};  // used for the Y stops
  for (int row = 0; row < 4; ++row) {
    // The row order PX, PY, NX, NY is shared by the tables, kStopOffset and the stops array, and
    // these tests depend on it: even rows are X stops and the first two are positive.
    bool xStop = row == 0 || row == 2, positive = row < 2;
    double tX = xStop ? cosX : sinX, tY = xStop ? cosY : sinY;
    float z[2];
    for (int a = 0; a < 2; ++a) {
      sStopChannel const& ch = table[row][a];
      i16 reading = (i16)U16At(S + kStopOffset[row] + (ch.useB ? 2 : 0));
      float e = (float)(ch.negate ? -reading : reading) - (float)n[a];
      float c = (float)out->emCoupling[a];
      // Removes the part of the reading caused by the drive current. With e = 100, coupling 640
      // and drive 1023 the correction is 9.99 and the result is cut to 90; with drive -1023 it is
      // 109.
      z[a] = ch.drive == 0 ? e : truncf(e - c * (float)ch.drive / 65536.0f);
    }
    double candidate = hx * z[0] * tX + hy * z[1] * tY;
    // Corrects the estimate once: p is the uncorrected stop in microns, and the quadratic in p
    // adjusts the scale of the cross-axis channel, the second for X stops and the first for Y
    // stops.
    if (orientation == 'B' && version == 3) {
      float p = (float)NVMToS32(hx * z[0] * tX + hy * z[1] * tY) / 256.0f;
      if (xStop) {
        double corr = qY[0] * p + qY[1] * p * p;
        candidate = hx * tX * z[0] + (hy * tY + corr) * z[1];
      } else {
        double corr = qX[0] * p + qX[1] * p * p;
        candidate = hy * tY * z[1] + (hx * tX + corr) * z[0];
      }
    }
    if (orientation == 'B' && later) {
      double K = xStop ? hy * tY : hx * tX;
      double F = xStop ? hx * tX * z[0] : hy * tY * z[1];
      double other = xStop ? z[1] : z[0];
      float q0 = xStop ? qY[0] : qX[0];
      double limit = xStop ? 0.1 : 0.02;
      double p = (double)NVMToS32(hx * z[0] * tX + hy * z[1] * tY) / 256.0 / f;
      double value = 0.0;
      // The correction depends on the position it corrects, so the second pass repeats it with the
      // result of the first. Holding the value at 90 um or beyond inside the loop also means that
      // the second pass starts from a permitted stop.
      for (int pass = 0; pass < 2; ++pass) {
        double q = q0 * p;
        // Limits the change of scale to 10 percent of K for X stops and 2 percent for Y stops. The
        // limit is multiplied by K so the sign of q survives: with a limit of 0.1, K = -100 and q
        // = 15 the ratio is -0.15 and d becomes 10.
        double d = q / K > limit ? limit * K : q / K < -limit ? -limit * K : q;
        value = F + (K + d) * other;
        if (positive && value < kStop) value = kStop;
        if (!positive && value > -kStop) value = -kStop;
        p = (double)NVMToS32(value) / 256.0 / f;
      }
      *stops[row] = NVMToS32(value);
      // The value is already held to the minimum stop, so the comparison below is skipped.
      continue;
    }
    if (positive && candidate > kStop) *stops[row] = NVMToS32(candidate);
    if (!positive && candidate < -kStop) *stops[row] = NVMToS32(candidate);
  }

  // Controller set by actuator.
  u32 actuator = version >= 3 ? out->focusActuatorId : GetBuildInfoActuator();
  u32 index = 0;
  // The meaning of 7 and 8 changes with the version: orientation A gets 7 in version 1 but 8 in
  // version 2.
  if (version == 1) index = orientation == 'A' ? 7 : 8;
  if (version == 2) index = orientation == 'B' ? 7 : 8;
  // From version 3 on the actuator number matters too: orientation A in version 3 gives 12 for
  // actuator 2, 15 for actuator 1 and 11 for the rest.
  if (version == 3) {
    if (orientation == 'A') index = actuator == 2 ? 12 : actuator == 1 ? 15 : 11;
    if (orientation == 'B') index = actuator == 2 ? 17 : actuator == 1 ? 19 : 16;
    if (orientation == 'C') index = actuator == 1 ? 10 : 9;
  }
  if (later) {
    if (orientation == 'A') index = actuator == 1 ? 15 : 13;
    if (orientation == 'B') index = actuator == 1 ? 19 : 17;
    if (orientation == 'C') index = actuator == 1 ? 10 : 9;
  }
  out->controllerVersion = (i32)index;

  // Video stops (version 7, orientation C).
  if (version == 7 && orientation == 'C') {
    // The flag tells whether the contact stops were filled in: they are computed for project
    // version 17 only and left alone otherwise.
    out->oisCalFlags &= (u8)~0x20;
    if (GetBuildInfoProjectVersion() == 17) {
      out->oisCalFlags |= 0x20;
      out->hardStopMargin = 35;
      // Each row gives the block offsets of reading and drive for the first channel, then for the
      // second. PX, for example, takes its first reading from 0x66 and the drive from 0x56. The
      // last value ends at 0x76, which S must cover.
      static u16 const kVideo[4][4] = {
          {0x66, 0x56, 0x68, 0x58}, {0x6E, 0x5E, 0x70, 0x60}, {0x6A, 0x5A, 0x6C, 0x5C}, {0x72, 0x62, 0x74, 0x64}};
      i32* video[4] = {&out->contactHardStopPX, &out->contactHardStopPY, &out->contactHardStopNX,
                       &out->contactHardStopNY};
      for (int row = 0; row < 4; ++row) {
        bool xStop = row == 0 || row == 2, positive = row < 2;
        double tX = xStop ? cosX : sinX, tY = xStop ? cosY : sinY;
        float z[2];
        for (int a = 0; a < 2; ++a) {
          float reading = (float)(i16)U16At(S + kVideo[row][2 * a]);
          float drive = (float)(i16)U16At(S + kVideo[row][2 * a + 1]);
          // The same correction as for the ordinary stops, but with the drive stored in the block
          // instead of the fixed 1023, and with no change of sign.
          z[a] = truncf((reading - (float)n[a]) - drive * (float)out->emCoupling[a] / 65536.0f);
        }
        double candidate = hx * z[0] * tX + hy * z[1] * tY;
        *video[row] = positive ? (candidate > kStop ? NVMToS32(candidate) : kStop)
                               : (candidate < -kStop ? NVMToS32(candidate) : -kStop);
      }
    }
  }
  if (orientation != 'C') out->oisCalFlags |= 0x40;
  if (version <= 2) out->focusActuatorId = (u8)GetBuildInfoActuator();
  return 0;
}
