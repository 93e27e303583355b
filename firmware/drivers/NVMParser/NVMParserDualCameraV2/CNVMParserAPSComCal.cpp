// The body of the APS common calibration readers: build information and
// registers, the controller types by project, the block's fields, the VCM
// polynomial, the OIS-interaction routing, the Q-saddle correction and the
// visco-elastic model, with the extension revisions' additions.
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"

// clang-format off
sNVMApsLayout const kNVMApsLayoutV6 = {
    .generation = 1, .revision = 6, .vcmSensitivity = -1, .vcmSensitivityInv = -1, .auxTemp = 40,
    .afResFrequency = 50, .afResFrequencyQ = 52, .afResFrequencyHTemp = -1, .afResFrequencyQHTemp = -1,
    .bottomEndStopDAC = 152, .topEndStopDAC = 158, .bottomEndStopZ = 160, .topEndStopZ = 166, .bZ = 103,
    .linearBottomDAC = 154, .linearTopDAC = 156, .c0 = 62, .c1 = 65, .c2 = 68, .a1 = 115, .a2 = 118, .alpha = 112,
    .beta = 109, .rho = 121, .initialTemp = 124, .coilResistance = 126, .lin0 = 71, .lin1 = 74, .bzP = 168,
    .bzN = 171, .bzCodeP = -1, .bzCodeN = -1, .vcmMAum = 268, .vcmUmMA = -1, .endstopCodeA = 134,
    .endstopCodeB = 136, .endstopTempA = 146, .endstopTempB = 148, .zLaserBottom = 162, .zLaserTop = 164,
    .endstopMI = 128, .endstopAPSTemp = 144, .endstopCodeC = 138, .endstopTempC = 150, .chartDistance2 = 34,
    .qSaddle = -1, .qSaddleHTemp = -1, .phaseSaddle = -1, .fullBottomZ = -1, .fullTopZ = -1, .fullBottomADC = -1,
    .fullTopADC = -1, .fullBottomDAC = -1, .fullTopDAC = -1, .viscoLow = -1, .viscoHigh = -1, .set1 = 196,
    .set2 = 232, .b1 = 184, .length = 298};
// Matches revision 6 up to byte 298, except that the two coupling codes at 174 and 176 are now
// given. Six two-byte fields for the full linear region follow, which brings the length to 298 +
// 12 = 310. An offset of -1 marks a field that the block does not have.
sNVMApsLayout const kNVMApsLayoutV7 = {
    .generation = 1, .revision = 7, .vcmSensitivity = -1, .vcmSensitivityInv = -1, .auxTemp = 40,
    .afResFrequency = 50, .afResFrequencyQ = 52, .afResFrequencyHTemp = -1, .afResFrequencyQHTemp = -1,
    .bottomEndStopDAC = 152, .topEndStopDAC = 158, .bottomEndStopZ = 160, .topEndStopZ = 166, .bZ = 103,
    .linearBottomDAC = 154, .linearTopDAC = 156, .c0 = 62, .c1 = 65, .c2 = 68, .a1 = 115, .a2 = 118, .alpha = 112,
    .beta = 109, .rho = 121, .initialTemp = 124, .coilResistance = 126, .lin0 = 71, .lin1 = 74, .bzP = 168,
    .bzN = 171, .bzCodeP = 174, .bzCodeN = 176, .vcmMAum = 268, .vcmUmMA = -1, .endstopCodeA = 134,
    .endstopCodeB = 136, .endstopTempA = 146, .endstopTempB = 148, .zLaserBottom = 162, .zLaserTop = 164,
    .endstopMI = 128, .endstopAPSTemp = 144, .endstopCodeC = 138, .endstopTempC = 150, .chartDistance2 = 34,
    .qSaddle = -1, .qSaddleHTemp = -1, .phaseSaddle = -1, .fullBottomZ = 308, .fullTopZ = 306, .fullBottomADC = 304,
    .fullTopADC = 302, .fullBottomDAC = 300, .fullTopDAC = 298, .viscoLow = -1, .viscoHigh = -1, .set1 = 196,
    .set2 = 232, .b1 = 184, .length = 310};
// Generation 2 blocks carry their own sensitivities and both VCM polynomials, so VcmPolynomial is
// not run for them. There is no coil resistance, and this revision has a single interaction set,
// shown by set2 being -1.
sNVMApsLayout const kNVMApsLayoutH2V2 = {
    .generation = 2, .revision = 2, .vcmSensitivity = 281, .vcmSensitivityInv = 266, .auxTemp = 38,
    .afResFrequency = 46, .afResFrequencyQ = 48, .afResFrequencyHTemp = 336, .afResFrequencyQHTemp = 338,
    .bottomEndStopDAC = 138, .topEndStopDAC = 144, .bottomEndStopZ = 146, .topEndStopZ = 152, .bZ = 91,
    .linearBottomDAC = 140, .linearTopDAC = 142, .c0 = 58, .c1 = 61, .c2 = 64, .a1 = 103, .a2 = 106, .alpha = 100,
    .beta = 97, .rho = 109, .initialTemp = 112, .coilResistance = -1, .lin0 = 67, .lin1 = 70, .bzP = 154,
    .bzN = 157, .bzCodeP = 160, .bzCodeN = 162, .vcmMAum = 254, .vcmUmMA = 269, .endstopCodeA = 120,
    .endstopCodeB = 122, .endstopTempA = 132, .endstopTempB = 134, .zLaserBottom = 148, .zLaserTop = 150,
    .endstopMI = 114, .endstopAPSTemp = 130, .endstopCodeC = 124, .endstopTempC = 136, .chartDistance2 = 32,
    .qSaddle = 296, .qSaddleHTemp = 340, .phaseSaddle = 298, .fullBottomZ = 294, .fullTopZ = 292,
    .fullBottomADC = 290, .fullTopADC = 288, .fullBottomDAC = 286, .fullTopDAC = 284, .viscoLow = 300,
    .viscoHigh = 318, .set1 = 182, .set2 = -1, .b1 = 170, .length = 342};
// Offsets from bZ onward are 8 higher than in revision 2; those before it are unchanged. A second
// interaction set is given at 226, which is set1 plus 12 values of 3 bytes: 190 + 36.
sNVMApsLayout const kNVMApsLayoutH2V3 = {
    .generation = 2, .revision = 3, .vcmSensitivity = 289, .vcmSensitivityInv = 274, .auxTemp = 38,
    .afResFrequency = 46, .afResFrequencyQ = 48, .afResFrequencyHTemp = 344, .afResFrequencyQHTemp = 346,
    .bottomEndStopDAC = 146, .topEndStopDAC = 152, .bottomEndStopZ = 154, .topEndStopZ = 160, .bZ = 99,
    .linearBottomDAC = 148, .linearTopDAC = 150, .c0 = 58, .c1 = 61, .c2 = 64, .a1 = 111, .a2 = 114, .alpha = 108,
    .beta = 105, .rho = 117, .initialTemp = 120, .coilResistance = -1, .lin0 = 67, .lin1 = 70, .bzP = 162,
    .bzN = 165, .bzCodeP = 168, .bzCodeN = 170, .vcmMAum = 262, .vcmUmMA = 277, .endstopCodeA = 128,
    .endstopCodeB = 130, .endstopTempA = 140, .endstopTempB = 142, .zLaserBottom = 156, .zLaserTop = 158,
    .endstopMI = 122, .endstopAPSTemp = 138, .endstopCodeC = 132, .endstopTempC = 144, .chartDistance2 = 32,
    .qSaddle = 304, .qSaddleHTemp = 348, .phaseSaddle = 306, .fullBottomZ = 302, .fullTopZ = 300,
    .fullBottomADC = 298, .fullTopADC = 296, .fullBottomDAC = 294, .fullTopDAC = 292, .viscoLow = 308,
    .viscoHigh = 326, .set1 = 190, .set2 = 226, .b1 = 178, .length = 350};
// Like revision 3 without the second interaction set: the fields that followed it move down by its
// 36 bytes, for example vcmMAum from 262 to 226 and the length from 350 to 314.
sNVMApsLayout const kNVMApsLayoutH2V19 = {
    .generation = 2, .revision = 19, .vcmSensitivity = 253, .vcmSensitivityInv = 238, .auxTemp = 38,
    .afResFrequency = 46, .afResFrequencyQ = 48, .afResFrequencyHTemp = 308, .afResFrequencyQHTemp = 310,
    .bottomEndStopDAC = 146, .topEndStopDAC = 152, .bottomEndStopZ = 154, .topEndStopZ = 160, .bZ = 99,
    .linearBottomDAC = 148, .linearTopDAC = 150, .c0 = 58, .c1 = 61, .c2 = 64, .a1 = 111, .a2 = 114, .alpha = 108,
    .beta = 105, .rho = 117, .initialTemp = 120, .coilResistance = -1, .lin0 = 67, .lin1 = 70, .bzP = 162,
    .bzN = 165, .bzCodeP = 168, .bzCodeN = 170, .vcmMAum = 226, .vcmUmMA = 241, .endstopCodeA = 128,
    .endstopCodeB = 130, .endstopTempA = 140, .endstopTempB = 142, .zLaserBottom = 156, .zLaserTop = 158,
    .endstopMI = 122, .endstopAPSTemp = 138, .endstopCodeC = 132, .endstopTempC = 144, .chartDistance2 = 32,
    .qSaddle = 268, .qSaddleHTemp = 312, .phaseSaddle = 270, .fullBottomZ = 266, .fullTopZ = 264,
    .fullBottomADC = 262, .fullTopADC = 260, .fullBottomDAC = 258, .fullTopDAC = 256, .viscoLow = 272,
    .viscoHigh = 290, .set1 = 190, .set2 = -1, .b1 = 178, .length = 314};
// clang-format on

namespace {
// For values stored as full 32-bit floats, unlike the packed 16-bit and 24-bit ones read by F16
// and F24.
float Raw(u8 const* p) { return NVMReadF32(p); }
// Reinterprets the stored word as signed: 0xFFFE reads as -2.
i16 S16(u8 const* p) { return (i16)NVMReadU16(p); }
}  // namespace

// The parent must really be a CNVMParserBase, as the cast is not checked at run time, and
// GetAPSCalData asks it for build information. An `ext` of 0 means that no extension fields are
// read.
CNVMParserAPSComCal::CNVMParserAPSComCal(char const* name, CObject* parent, u8 const* block, sNVMApsLayout const& l,
                                         u8 ext)
    : CNVMParserAPSComCalBase(name, parent, block),
      pAPSCommonCal(block),
      pParent(static_cast<CNVMParserBase*>(parent)),
      layout(l),
      extension(ext) {}

// The offset counts from the first byte of the block. A layout offset of -1 must not get here,
// since it would read the byte before the block; callers test for it first or use layouts that
// have the field.
float CNVMParserAPSComCal::F16(int offset) const {
  return CNVMParserDualCamera::Float16ToFloat32(NVMReadU16(pAPSCommonCal + offset));
}
float CNVMParserAPSComCal::F24(int offset) const {
  return CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(pAPSCommonCal + offset));
}

void CNVMParserAPSComCal::Registers(sApsCalData* out, u32 project) {
  u8 const* b = pAPSCommonCal;
  bool gen1 = layout.generation == 1;
  // Revision 7 and generation 2 read these registers for any project, revision 6 just for the
  // listed ones.
  bool first = !gen1 || layout.revision == 7 || project == 23 || project == 24 || project == 25 || project == 35;
  if (first) {
    // High byte first: bytes 0x01 and 0x2C give 0x012C, which is 300.
    out->apsCurrentBiasReg = (u16)((b[10] << 8) | b[11]);
    out->afeOffsetReg = NVMReadU16(b + 14);
    out->afeGainReg = NVMReadU16(b + 16);
  }
  // Project 26 places its registers differently: the bias is a single byte and the offset sits at
  // 12, not 14. Under revision 7 the branch above has already run, so this one has to come second
  // to overwrite its values.
  if (gen1 && project == 26) {
    out->apsCurrentBiasReg = b[10];
    out->afeOffsetReg = NVMReadU16(b + 12);
    out->afeAuxReg = NVMReadU16(b + 14);
    out->afeGainReg = NVMReadU16(b + 16);
  }
}

// Fills the fields that depend on the project and build instead of on block contents. Revision 6
// sets just controllerVersion and projectScale. Other layouts start from defaults, then override
// them by project, so an unsupported project logs an error and keeps the defaults.
void CNVMParserAPSComCal::ProjectTable(sApsCalData* out, u32 project, u32 version, u32 build, u32 plant) {
  auto controllers = [out](u32 a, u32 b, u32 c) {
    out->controllerVersion = a;
    out->controllerVersionIL = b;
    out->controllerVersionZEMBA = c;
  };
  if (layout.generation == 1 && layout.revision == 6) {
    switch (project) {
      case 23: out->controllerVersion = 8; break;
      case 24:
      case 36: out->controllerVersion = 9; break;
      case 25: out->controllerVersion = 10; break;
      case 26: out->controllerVersion = 11; break;
      case 35:
        // Needs version 25 and build 80 (0x50). Otherwise controllerVersion keeps the value the
        // caller had in the structure, while projectScale is still set below.
        if (version != 25)
          LUMO_ERR("%s: Unsupport TX project version 0x%02x", "GetAPSCalData", version);
        else if (build != 80)
          LUMO_ERR("%s: Unsupport TX build 0x%02x", "GetAPSCalData", build);
        else
          out->controllerVersion = 8;
        break;
      default: break;
    }
    out->projectScale = project == 23 || project == 25 || project == 35 ? 100.0f
                        : project == 24 || project == 26                ? 400.0f
                                                                        : 0.0f;
    return;
  }
  // 23 is the default for all three versions; it stays wherever a branch below logs an error or
  // sets fewer than three.
  controllers(23, 23, 23);
  out->apsModeFlagB = out->apsModeFlagC = 0;
  out->apsModeFlagF = 0;
  out->projectScale = 0.0f;
  out->apsModeFlagA = 1;
  out->ratioLimitLow = 0.8f;
  out->ratioLimitHigh = 1.2f;
  out->EFL_Temp_Delta_Offset = 0.0f;
  out->apsModeFlagD = 0;
  out->apsExtraCode = 0;
  out->apsModeFlagE = 0;
  out->apsModeFlagG = 1;
  if (layout.generation == 2) {
    if (project == 54) {
      controllers(15, 21, 20);
      out->projectScale = 400.0f;
      out->apsModeFlagB = 1;
      out->ratioLimitHigh = 1.25f;
      out->apsModeFlagE = 1;
      out->apsModeFlagF = 1;
    } else if (project == 44) {
      // Another version of project 44 logs an error and keeps controller 23, yet still receives
      // the scale, flags and limits below.
      if (version == 21 || version == 16)
        controllers(15, 22, 19);
      else
        LUMO_ERR("%s: Unsupport ON project version 0x%02x", "GetAPSCalData", version);
      out->projectScale = 100.0f;
      out->apsModeFlagB = 1;
      out->ratioLimitLow = 0.9f;
      out->ratioLimitHigh = 1.2f;
      out->apsModeFlagE = 1;
    } else {
      LUMO_ERR("%s: Unsupport project 0x%02x", "GetAPSCalData", project);
    }
    return;
  }
  switch (project) {
    case 23:
      controllers(8, 23, 23);
      out->projectScale = 100.0f;
      out->apsModeFlagC = 1;
      break;
    case 24:
      controllers(9, 23, 23);
      out->projectScale = 400.0f;
      out->apsModeFlagC = 1;
      break;
    case 25:
      controllers(10, 23, 23);
      out->projectScale = 100.0f;
      break;
    case 26:
      controllers(11, 23, 23);
      out->projectScale = 400.0f;
      break;
    case 35:
    case 44:
      // Build 81 is told apart by its actuator. Just the first controller version changes, to 12
      // or 14; with any other actuator code it stays 23.
      if (version == 25 && build == 81) {
        u32 actuator = pParent->GetBuildInfoActuator();
        if (actuator == 1) out->controllerVersion = 12;
        if (actuator == 2) out->controllerVersion = 14;
      } else if (version == 25) {
        // Accepts builds with a high digit of 0 to 4 and a low digit of 0 or 1. 0x41 passes; 0x42
        // fails the 0x0E mask, and 0x50 fails the last test because it is neither below 64 nor of
        // the form 0x4x.
        if (build < 96 && (build & 0x0E) == 0 && (build < 64 || (build & 0xF0) == 0x40))
          controllers(15, 16, 18);
        else
          LUMO_ERR("%s: Unsupport TX build 0x%02x", "GetAPSCalData", build);
      } else if (version == 27) {
        controllers(15, 16, 18);
      } else {
        LUMO_ERR("%s: Unsupport TX project version 0x%02x", "GetAPSCalData", version);
      }
      out->projectScale = 100.0f;
      out->apsModeFlagB = 1;
      out->ratioLimitLow = 0.8f;
      out->ratioLimitHigh = 1.25f;
      break;
    case 36:
      controllers(9, 17, 23);
      out->projectScale = 400.0f;
      out->apsModeFlagA = 1;
      out->apsModeFlagC = 1;
      // For plant 1, this accepts 0x00, 0x01, 0x10, 0x11, 0x20, 0x21 and 0x31. 0x30 is left out
      // because the 0x3x case needs a non-zero low digit.
      if (plant == 1 && build < 96 && (build & 0x0E) == 0 &&
          (build < 48 || ((build & 0xF0) == 0x30 && (build & 0x0F) != 0)))
        out->EFL_Temp_Delta_Offset = 2.25f;
      break;
    default: LUMO_ERR("%s: Unsupport project 0x%02x", "GetAPSCalData", project); break;
  }
}

// Copies the block's fields to the output through the layout's offsets. Optional groups are
// guarded by one offset each, and a group that is absent leaves its output fields as they were.
// VcmPolynomial, QSaddle, Visco and Extension write some of the same fields later, so this has to
// run before them.
void CNVMParserAPSComCal::Block(sApsCalData* out) {
  u8 const* b = pAPSCommonCal;
  sNVMApsLayout const& l = layout;
  out->rsvdFlags16 = 0;
  out->rsvdWord32 = 0;
  out->Cross_AF_emCoupling_C0 = out->Cross_AF_emCoupling_C1 = 0.0f;
  out->apsCalibrationOption = b[2];
  // Fixed reference values, not read from the block.
  static float const kFocusRef[5] = {400.0f, 700.0f, 1000.0f, 1000.0f, 2000.0f};
  for (int i = 0; i < 5; ++i) out->focusRefTable[i] = kFocusRef[i];
  // The generation 1 layouts have no offset here; VcmPolynomial supplies their sensitivities.
  if (l.vcmSensitivity >= 0) {
    out->vcmSensitivity = out->vcmSensitivityHP = F24(l.vcmSensitivity);
    out->vcmSensitivityInv = F24(l.vcmSensitivityInv);
  }
  out->aps_EFL_Model_T = F16(24);
  out->auxTempInt = (i16)NVMFloatToInt(F16(l.auxTemp));
  out->eflTempInt = (i16)NVMFloatToInt(F16(24));
  out->apsBlockFlags = b[3];
  out->afResFrequency = F16(l.afResFrequency);
  out->afResFrequencyQ = F16(l.afResFrequencyQ);
  if (l.afResFrequencyHTemp >= 0) {
    out->afResFrequencyHTemp = F16(l.afResFrequencyHTemp);
    out->afResFrequencyQHTemp = F16(l.afResFrequencyQHTemp);
  }
  out->Bottom_endStop_DAC = S16(b + l.bottomEndStopDAC);
  out->Top_endStop_DAC = S16(b + l.topEndStopDAC);
  out->aps_bottomEndStop_zPos = F16(l.bottomEndStopZ);
  out->aps_topEndStop_zPos = F16(l.topEndStopZ);
  out->pAps_B_zPos = F16(l.bZ);
  out->linear_Bottom_Delta_DAC = S16(b + l.linearBottomDAC);
  out->linear_Top_Delta_DAC = S16(b + l.linearTopDAC);
  out->APS_Delta_C0 = F24(l.c0);
  out->APS_Delta_C1 = F24(l.c1);
  out->APS_Delta_C2 = F24(l.c2);
  out->APS_Delta_A1 = F24(l.a1);
  out->APS_Delta_A2 = F24(l.a2);
  out->alpha_Delta = F24(l.alpha);
  out->beta_Delta = F24(l.beta);
  out->rho_Delta = F24(l.rho);
  out->ApsInitialTemp_Delta = F16(l.initialTemp);
  if (l.coilResistance >= 0) out->coilInitialRes_Delta = F16(l.coilResistance);
  // The block stores one initial temperature, which serves both the APS and the coil model.
  out->coilInitTemp_Delta = F16(l.initialTemp);
  out->APS_Lin_C0 = F24(l.lin0);
  out->APS_Lin_C1 = F24(l.lin1);
  out->Bz_emCoupling_p_Delta = F24(l.bzP);
  out->Bz_emCoupling_n_Delta = F24(l.bzN);
  if (l.bzCodeP >= 0) {
    out->bzCouplingCodeP = NVMReadU16(b + l.bzCodeP);
    out->bzCouplingCodeN = NVMReadU16(b + l.bzCodeN);
  }
  // Four consecutive 3-byte coefficients, so with vcmMAum at 268 they lie at 268, 271, 274 and
  // 277.
  out->aps_vcm_c0_mAum = F24(l.vcmMAum);
  out->aps_vcm_c1_mAum = F24(l.vcmMAum + 3);
  out->aps_vcm_c2_mAum = F24(l.vcmMAum + 6);
  out->aps_vcm_c3_mAum = F24(l.vcmMAum + 9);
  if (l.vcmUmMA >= 0) {
    out->aps_vcm_c0_ummA = F24(l.vcmUmMA);
    out->aps_vcm_c1_ummA = F24(l.vcmUmMA + 3);
    out->aps_vcm_c2_ummA = F24(l.vcmUmMA + 6);
    out->aps_vcm_c3_ummA = F24(l.vcmUmMA + 9);
  }
  out->endstopCodeA = NVMReadU16(b + l.endstopCodeA);
  out->endstopCodeB = NVMReadU16(b + l.endstopCodeB);
  out->endstopTempA = F16(l.endstopTempA);
  out->endstopTempB = F16(l.endstopTempB);
  // Converted to an integer with 8 fractional bits: 1.5 becomes 384.
  out->linear_zLaser_BottomLin = NVMFloatToInt(F16(l.zLaserBottom) * 256.0f);
  out->linear_zLaser_TopLin = NVMFloatToInt(F16(l.zLaserTop) * 256.0f);
  out->endstop_MI_Delta = S16(b + l.endstopMI);
  out->endstop_APS_DeltaTemp = F16(l.endstopAPSTemp);
  out->endstopCodeC = NVMReadU16(b + l.endstopCodeC);
  out->endstopTempC = F16(l.endstopTempC);
  out->eflAuxValue = NVMReadU16(b + 26);
  out->EFL_Temp_Delta = F16(24);
  out->PFL_Temp_Delta = F16(28);
  out->singleModulePFL = Raw(b + 20);
  // Stored as a signed 16-bit integer, not as a packed float, so it is read with S16 and then
  // converted.
  out->pflChartDistance = (float)S16(b + 18);
  out->pflAuxQ8 = NVMFloatToInt(F16(30) * 256.0f);
  out->eflTempRef = F16(24);
  out->auxTempRef = F16(l.auxTemp);
  out->chartDistanceRef = (float)S16(b + 18);
  out->chartDistance2 = (float)S16(b + l.chartDistance2);
  if (l.qSaddle >= 0) {
    out->afResFrequencyQSaddle = F16(l.qSaddle);
    out->afResFrequencyQSaddleHTemp = F16(l.qSaddleHTemp);
    out->afResFrequencyPhaseSaddle = F16(l.phaseSaddle);
  }
  if (l.fullBottomZ >= 0) {
    // Scaled by 256 like the laser positions above, but kept as a float.
    out->aps_bottomFullLinearRegionZPos = F16(l.fullBottomZ) * 256.0f;
    out->aps_topFullLinearRegionZPos = F16(l.fullTopZ) * 256.0f;
    out->aps_bottomFullLinearRegionADC = S16(b + l.fullBottomADC);
    out->aps_topFullLinearRegionADC = S16(b + l.fullTopADC);
    out->aps_bottomFullLinearRegionDAC = S16(b + l.fullBottomDAC);
    out->aps_topFullLinearRegionDAC = S16(b + l.fullTopDAC);
  }
}

// Generation 1: the um-to-mA polynomial and the sensitivities, for a few
// builds taken from a fixed place of the whole module image.
void CNVMParserAPSComCal::VcmPolynomial(sApsCalData* out, u32 project, u32 version, u32 build, u32 plant) {
  // Two cases take the polynomial from the module image: project 25 with build 48 under either
  // generation 1 revision, and project 35 with version 25 and build 80 under revision 6 alone.
  bool image =
      (project == 25 && build == 48) || (layout.revision == 6 && project == 35 && version == 25 && build == 80);
  if (image) {
    // Those bytes lie outside the block: the image must hold them.
    u8 const* nvm = pParent->NVMImage();
    // The last value starts at 1236 and takes 3 bytes, so the image needs at least 1239. When it
    // is shorter, the polynomial and all sensitivities are left unwritten.
    if (nvm == nullptr || pParent->NVMImageSize() < 1239) {
      LUMO_ERR("%s: %s: module image of %zu bytes has no VCM polynomial at 1224", name, "GetAPSCalData",
               pParent->NVMImageSize());
      return;
    }
    auto imageF24 = [nvm](int at) { return CNVMParserDualCamera::Float24ToFloat32(NVMReadU24(nvm + at)); };
    out->aps_vcm_c0_ummA = imageF24(1224);
    out->aps_vcm_c1_ummA = imageF24(1227);
    out->aps_vcm_c2_ummA = imageF24(1230);
    out->aps_vcm_c3_ummA = imageF24(1233);
    out->vcmSensitivityHP = out->vcmSensitivity = imageF24(1236);
    // The inverse sensitivity still comes from the block, even when the rest is read from the
    // image.
    out->vcmSensitivityInv = F24(280);
    return;
  }
  out->aps_vcm_c0_ummA = F24(283);
  out->aps_vcm_c1_ummA = F24(286);
  out->aps_vcm_c2_ummA = F24(289);
  out->aps_vcm_c3_ummA = F24(292);
  // These builds hold the two sensitivities in swapped places when bit 7 of byte 3 is clear: the
  // inverse is at 295 and the direct one at 280. With the bit set, or for other builds, 280 holds
  // the inverse and 295 the direct value.
  if ((project == 23 || project == 24) && build == 48 && plant == 2 && (pAPSCommonCal[3] & 0x80) == 0) {
    out->vcmSensitivityInv = F24(295);
    out->vcmSensitivityHP = out->vcmSensitivity = F24(280);
  } else {
    out->vcmSensitivityInv = F24(280);
    out->vcmSensitivityHP = out->vcmSensitivity = F24(295);
  }
}

// A set is six neutral then six macro values; the primary or the tele
// group takes it.
void CNVMParserAPSComCal::Route(sApsCalData* out, bool primaryFromSet1, bool teleFromSet1, bool withB) {
  // The order of these pointers is the storage order, since entry i is read at the set's start
  // plus 3 * i. With set1 at 196, entry 6, the first macro value, comes from 214. The tele list
  // must keep the same order.
  float* const primary[12] = {&out->ois_inter_c0,   &out->ois_inter_c1,   &out->ois_inter_c2,   &out->ois_inter_c3,
                              &out->ois_inter_c4,   &out->ois_inter_c5,   &out->ois_inter_c0_M, &out->ois_inter_c1_M,
                              &out->ois_inter_c2_M, &out->ois_inter_c3_M, &out->ois_inter_c4_M, &out->ois_inter_c5_M};
  float* const tele[12] = {&out->tele_ois_inter_c0,   &out->tele_ois_inter_c1,   &out->tele_ois_inter_c2,
                           &out->tele_ois_inter_c3,   &out->tele_ois_inter_c4,   &out->tele_ois_inter_c5,
                           &out->tele_ois_inter_c0_M, &out->tele_ois_inter_c1_M, &out->tele_ois_inter_c2_M,
                           &out->tele_ois_inter_c3_M, &out->tele_ois_inter_c4_M, &out->tele_ois_inter_c5_M};
  // The two choices are independent, so the callers pass opposite flags to give each group its own
  // set.
  int const primarySet = primaryFromSet1 ? layout.set1 : layout.set2;
  int const teleSet = teleFromSet1 ? layout.set1 : layout.set2;
  for (int i = 0; i < 12; ++i) {
    // A set the layout lacks has offset -1, and the group that would take it keeps its earlier
    // values.
    if (primarySet >= 0) *primary[i] = F24(primarySet + 3 * i);
    if (teleSet >= 0) *tele[i] = F24(teleSet + 3 * i);
  }
  // The b terms belong to neither set. Callers that only reroute the sets pass false to keep the b
  // values already read.
  if (withB) {
    out->ois_inter_b1 = F24(layout.b1);
    out->ois_inter_b2 = F24(layout.b1 + 3);
  }
}

// Decides by project which interaction set describes the primary group and which the tele group. A
// project that matches no case leaves both groups untouched.
void CNVMParserAPSComCal::Routing(sApsCalData* out, u32 project, u32 version, u32 build) {
  if (layout.generation == 1) {
    bool rev7 = layout.revision == 7;
    // Projects 44 and 36 are routed under revision 7 but not under revision 6.
    bool a = project == 23 || project == 35 || project == 25 || (rev7 && project == 44);
    bool b = project == 26 || project == 24 || (rev7 && project == 36);
    if (a) Route(out, true, false, true);
    // Project 25 has already been routed the other way by the line above. For build 49 with
    // version 14 this second call overwrites all 24 values, so the order of the two calls decides
    // the result.
    if (b || (rev7 && project == 25 && build == 49 && version == 14)) Route(out, false, true, true);
    return;
  }
  if (layout.set2 < 0) {
    // One set: the primary group for project 44, the tele group for 54.
    if (project == 44) Route(out, true, false, true);
    // The primary group is not written for this project, since the single set describes the tele
    // group.
    if (project == 54) {
      float* const tele[12] = {&out->tele_ois_inter_c0,   &out->tele_ois_inter_c1,   &out->tele_ois_inter_c2,
                               &out->tele_ois_inter_c3,   &out->tele_ois_inter_c4,   &out->tele_ois_inter_c5,
                               &out->tele_ois_inter_c0_M, &out->tele_ois_inter_c1_M, &out->tele_ois_inter_c2_M,
                               &out->tele_ois_inter_c3_M, &out->tele_ois_inter_c4_M, &out->tele_ois_inter_c5_M};
      for (int i = 0; i < 12; ++i) *tele[i] = F24(layout.set1 + 3 * i);
      out->ois_inter_b1 = F24(layout.b1);
      out->ois_inter_b2 = F24(layout.b1 + 3);
    }
    return;
  }
  if (project == 44) Route(out, true, false, true);
  if (project == 54) Route(out, false, true, true);
}

// Reads the Q value and phase from the given offsets and derives a correction that scales Q to a
// target when Q lies inside a window. Outside the window the correction stays 1. The offsets are
// parameters because extended generation 1 blocks hold these fields where their layout has no
// entry.
void CNVMParserAPSComCal::QSaddle(sApsCalData* out, u32 project, i16 qAt, i16 phaseAt) {
  float q = F16(qAt);
  out->afResFrequencyQSaddle = q;
  out->afResFrequencyPhaseSaddle = F16(phaseAt);
  out->qSaddleCorrection = 1.0f;
  if (layout.generation == 1) {
    // Other generation 1 projects return with the neutral correction and with qSaddleValid left as
    // it was.
    if (project != 35 && project != 44) return;
    out->qSaddleValid = 1;
    // Both bounds are exclusive. A Q of 0.8 gives 0.85 / 0.8 = 1.0625; a Q of 0.75 or 1.0 leaves
    // the correction at 1.
    if (q > 0.75f && (double)q < 0.95) out->qSaddleCorrection = (float)(0.85 / (double)q);
    return;
  }
  out->qSaddleValid = 1;
  if (project == 44 && q > 0.75f && (double)q < 0.95) out->qSaddleCorrection = (float)(0.85 / (double)q);
  // Project 54 has a wider window and a target of 0.91, so a Q of 1.0 gives 0.91 here but would
  // leave project 44 at 1.
  if (project == 54 && q > 0.75f && (double)q < 1.05) out->qSaddleCorrection = (float)(0.91 / (double)q);
}

// Reads two sets of 18 bytes, each made of four 32-bit floats and a 16-bit temperature at +16. In
// the revision 2 layout the low set starts at 300 and the high set at 318. The offsets are used
// without a test, so this is for generation 2 layouts, which all define them.
void CNVMParserAPSComCal::Visco(sApsCalData* out) {
  u8 const* b = pAPSCommonCal;
  int lo = layout.viscoLow, hi = layout.viscoHigh;
  out->viscoLowTau1 = Raw(b + lo);
  out->viscoLowTau2 = Raw(b + lo + 4);
  out->viscoLowRho1 = Raw(b + lo + 8);
  out->viscoLowRho2 = Raw(b + lo + 12);
  out->viscoLowTemp = F16(lo + 16);
  out->viscoHighTau1 = Raw(b + hi);
  out->viscoHighTau2 = Raw(b + hi + 4);
  out->viscoHighRho1 = Raw(b + hi + 8);
  out->viscoHighRho2 = Raw(b + hi + 12);
  out->viscoHighTemp = F16(hi + 16);
  out->viscoElasticValid = out->viscoElasticValid2 = 1;
}

// Adds or replaces fields according to the extension number. Generation 1 steps build on each
// other, so extension 16 also runs the steps for 8 and 9. In generation 2 the first step is either
// the one for 7 or the one for 16 and above, followed by steps that they share.
void CNVMParserAPSComCal::Extension(sApsCalData* out, u32 project, u32 version, u32 plant) {
  u8 const* b = pAPSCommonCal;
  if (layout.generation == 1) {
    if (extension >= 8) {
      out->Cross_AF_emCoupling_C0 = out->Cross_AF_emCoupling_C1 = 0.0f;
      // 310 is the length of the revision 7 layout, so these two fields are the first ones past
      // it.
      QSaddle(out, project, 310, 312);
    }
    if (extension >= 9) {
      out->singleModulePFL = Raw(b + 20);
      out->aps_EFL_Model_T = F16(24);
      out->eflTempInt = (i16)NVMFloatToInt(F16(24));
      out->EFL_Temp_Delta = F16(24);
      out->eflTempRef = F16(24);
      out->auxTempInt = (i16)NVMFloatToInt(F16(40));
      out->auxTempRef = F16(40);
      if (project == 35 || project == 44)
        Route(out, true, false, false);
      else if (project == 36)
        Route(out, false, true, false);
      else
        LUMO_ERR("%s: Unsupport project 0x%02x", "GetAPSCalData", project);
    }
    if (extension >= 16) {
      out->viscoElasticValid = out->viscoElasticValid2 = 1;
      // Same arrangement as in Visco, at fixed places because the generation 1 layouts hold -1 for
      // these offsets. The low set follows the phase at 312, and the high set starts 18 bytes
      // later, at 332.
      out->viscoLowTau1 = Raw(b + 314);
      out->viscoLowTau2 = Raw(b + 318);
      out->viscoLowRho1 = Raw(b + 322);
      out->viscoLowRho2 = Raw(b + 326);
      out->viscoLowTemp = F16(330);
      out->viscoHighTau1 = Raw(b + 332);
      out->viscoHighTau2 = Raw(b + 336);
      out->viscoHighRho1 = Raw(b + 340);
      out->viscoHighRho2 = Raw(b + 344);
      out->viscoHighTemp = F16(348);
      // These high-temperature values have no offset in the generation 1 layouts, so Block skipped
      // them and this is where they get set.
      out->afResFrequencyHTemp = F16(350);
      out->afResFrequencyQHTemp = F16(352);
      out->afResFrequencyQSaddleHTemp = F16(354);
    }
    return;
  }
  float* const primary[6] = {&out->ois_inter_c0, &out->ois_inter_c1, &out->ois_inter_c2,
                             &out->ois_inter_c3, &out->ois_inter_c4, &out->ois_inter_c5};
  float* const tele[6] = {&out->tele_ois_inter_c0, &out->tele_ois_inter_c1, &out->tele_ois_inter_c2,
                          &out->tele_ois_inter_c3, &out->tele_ois_inter_c4, &out->tele_ois_inter_c5};
  // Extension 7 rereads the six neutral values of one group, chosen by project, from 182 onward.
  // The macro values stay as Routing left them.
  if (extension == 7) {
    for (int i = 0; i < 6; ++i) {
      if (project == 44) *primary[i] = F24(182 + 3 * i);
      if (project == 54) *tele[i] = F24(182 + 3 * i);
    }
    // 342 is the length of the revision 2 layout, so this word lies just past it. Other projects
    // keep the 0 set by ProjectTable.
    if (project == 54) out->apsExtraCode = NVMReadU16(b + 342);
    out->afResFrequency = F16(layout.afResFrequency);
    out->afResFrequencyQ = F16(layout.afResFrequencyQ);
  } else if (extension >= 16) {
    // 350 is the length of the revision 3 layout. The loop then fills the neutral values of both
    // groups from 190 and 226, swapped between projects 44 and 54: entry 5 of the primary group
    // comes from 205 for project 44 and from 241 for project 54.
    out->apsExtraCode = NVMReadU16(b + 350);
    for (int i = 0; i < 6; ++i) {
      if (project == 44) {
        *primary[i] = F24(190 + 3 * i);
        *tele[i] = F24(226 + 3 * i);
      } else if (project == 54) {
        *primary[i] = F24(226 + 3 * i);
        *tele[i] = F24(190 + 3 * i);
      }
    }
  }
  if (extension != 0) {
    QSaddle(out, project, layout.qSaddle, layout.phaseSaddle);
    Visco(out);
    out->apsModeFlagD = 1;
  }
  // Revision 19 sets the flag even when the extension number is 0.
  if (layout.revision == 19) out->apsModeFlagD = 1;
  // For this combination the initial temperature replaces both visco-elastic temperatures. It has
  // to come after Visco, which would otherwise write the stored ones back.
  if ((extension != 0 || layout.revision == 19) && project == 44 && version == 16 && plant == 11)
    out->viscoLowTemp = out->viscoHighTemp = F16(layout.initialTemp);
}

// Gathers the build fields from the parent, then runs the steps that fill the output, going from
// general to specific so that later steps can override earlier ones. `out`, the block and the
// parent must be non-null. The return value is 0 even when a step has logged an unsupported
// project or build, so callers cannot detect that from it.
int CNVMParserAPSComCal::GetAPSCalData(sApsCalData* out) {
  u32 version = pParent->GetBuildInfoProjectVersion();
  u32 build = pParent->GetBuildInfoCameraBuild();
  u32 project = pParent->GetBuildInfoCameraProject();
  u32 plant = pParent->GetBuildInfoIntegratorPlantCode();
  u32 config = pParent->GetBuildInfoConfigNumber();
  // The output fields are bytes, so just the low 8 bits are kept: 0x119 would be stored as 0x19.
  // The steps below work with the full values.
  out->cameraVer = (u8)version;
  out->cameraBuild = (u8)build;
  out->cameraModule = (u8)project;
  out->integratorPlantCode = (u8)plant;
  out->cameraConfig = (u8)config;
  out->apsBlockFlags = pAPSCommonCal[3];
  Registers(out, project);
  bool rev6 = layout.generation == 1 && layout.revision == 6;
  if (!rev6) ProjectTable(out, project, version, build, plant);
  Block(out);
  if (rev6) ProjectTable(out, project, version, build, plant);
  if (layout.generation == 1) VcmPolynomial(out, project, version, build, plant);
  Routing(out, project, version, build);
  if (layout.generation == 2) {
    // Safe to pass unchecked because the three generation 2 layouts define the Q-saddle offsets.
    QSaddle(out, project, layout.qSaddle, layout.phaseSaddle);
    Visco(out);
  }
  if (!rev6) {
    // The return value of the query is not used, so the zeros are what gets stored if it writes
    // nothing. Revision 6 skips this and leaves the three peak fields as they were.
    u16 a = 0, b = 0, c = 0;
    pParent->GetAFPeakLimits(&a, &b, &c);
    out->infdPeak = a;
    out->mcupPeak = b;
    out->afPeakLimit3 = c;
  }
  // Last, because it rewrites values from Block, Routing, QSaddle and Visco.
  Extension(out, project, version, plant);
  return 0;
}

int CNVMParserAPSComCal::Info() const {
  infoOutputter("\n");
  // A null block prints -1 in place of a revision.
  infoOutputter("  pAPSCommonCal       %p / %3d\n", (void const*)pAPSCommonCal,
                pAPSCommonCal != nullptr ? pAPSCommonCal[0] : -1);
  return 0;
}

// ---------------------------------------------------------------------------

u32 const CNVMParserAPSComCal_H2V1::kBlockLength = 1;

CNVMParserAPSComCal_H2V1::CNVMParserAPSComCal_H2V1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserAPSComCalBase(name, parent, block), pAPSCommonCal(block) {}

// Reads no further than byte 0, which is all that a kBlockLength of 1 covers.
int CNVMParserAPSComCal_H2V1::Info() const {
  infoOutputter("\n");
  infoOutputter("  pAPSCommonCal       %p / %3d\n", (void const*)pAPSCommonCal,
                pAPSCommonCal != nullptr ? pAPSCommonCal[0] : -1);
  return 0;
}
