// Focus-sensor (APS) calibration readers of the whole-image parsers, layout
// versions 1 to 7, and the values derived from the calibration points.
//
// The APS block's fields are read through tables of (record field, encoding,
// offset): one table for the two layouts of version 1 and one with a column
// per later layout. Before any field is read the block's extent under the
// layout in use is checked against the image; the other blocks a reader
// looks into (stabiliser, distortion, extrinsic, colour, image-wide values)
// are checked for the bytes read from them.
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7.h"
#include "drivers/NVMParser/NVMCheck.h"
#include "lumo/CLogger.h"

namespace {

// How a field lies in the image. Read turns it into a float or an integer before Store sees it.
// The last two end as 256ths: kF16Q8 makes 1.5 into 384, and kS16Q8 makes the integer 3 into 768.
enum Enc : u8 { kNone, kU8, kU16, kU16BE, kS16F, kF32, kF16, kF24, kFx88, kF16Q8, kS16Q8 };
enum Dst : u8 { kFloat, kU8Dst, kU16Dst, kI16Dst, kU32Dst, kI32Dst };

// Sorts a field type by size and arithmetic: 0.5 survives the cast only in a floating type, and -1
// stays negative only in a signed one. A wider scalar would fall through to the 32-bit cases, so
// table fields must be 1, 2 or 4 bytes wide.
template <typename T>
constexpr Dst DstOf() {
  if constexpr (sizeof(T) == 4 && static_cast<T>(0.5) != 0)
    return kFloat;
  else if constexpr (sizeof(T) == 1)
    return kU8Dst;
  else if constexpr (sizeof(T) == 2 && static_cast<T>(-1) < 0)
    return kI16Dst;
  else if constexpr (sizeof(T) == 2)
    return kU16Dst;
  else if constexpr (static_cast<T>(-1) < 0)
    return kI32Dst;
  else
    return kU32Dst;
}

// Gives a table row its offset and type together, both taken from the record itself, so a field
// that moves or changes type needs no edit in the tables. The offset must fit in 16 bits.
#define APS_FIELD(f) (u16) offsetof(sApsCalData, f), DstOf<decltype(sApsCalData::f)>()

// Put together from single bytes, so it works at odd offsets and in any host byte order.
u16 U16(u8 const* p) { return (u16)(p[0] | (p[1] << 8)); }
u16 U16BE(u8 const* p) { return (u16)((p[0] << 8) | p[1]); }
float F16(u8 const* p) { return CNVMParserV1::Float16ToFloat32(U16(p)); }
float F24(u8 const* p) { return CNVMParserV1::Float24ToFloat32((u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16)); }
// The copy allows unaligned addresses such as offset 0x199, but unlike the integer readers it
// takes the bytes in the host's order.
float F32(u8 const* p) {
  float f;
  memcpy(&f, p, sizeof f);
  return f;
}
// The cast to short carries the sign: bytes 80 FF reach the converter as -128, not 65408.
float Fx88(u8 const* p) { return CNVMParserV1::Fixed8_8ToFloat32((short)U16(p)); }

// Stores one decoded value into the record field at `offset` of type `dst`.
void Store(sApsCalData* out, u16 offset, Dst dst, float f, i32 n, bool isFloat) {
  u8* at = (u8*)out + offset;
  switch (dst) {
    case kFloat: {
      float v = isFloat ? f : (float)n;
      memcpy(at, &v, 4);
      break;
    }
    case kU8Dst: {
      // NVMToS32 bounds the float to 32 bits and the cast then keeps the low byte, so 300.0 is
      // stored as 44.
      u8 v = (u8)(isFloat ? NVMToS32(f) : n);
      memcpy(at, &v, 1);
      break;
    }
    case kU16Dst:
    case kI16Dst: {
      // Signed and unsigned fields share a case because the low 16 bits are the same: -2 is stored
      // as 0xFFFE in both.
      u16 v = (u16)(isFloat ? NVMToS32(f) : n);
      memcpy(at, &v, 2);
      break;
    }
    case kU32Dst:
    case kI32Dst: {
      u32 v = (u32)(isFloat ? NVMToS32(f) : n);
      memcpy(at, &v, 4);
      break;
    }
  }
}

// Decodes one value and hands it to Store in either the float or the integer argument, with the
// flag telling which one counts. kNone returns before p is used, so the record field keeps what it
// held.
void Read(sApsCalData* out, u16 offset, Dst dst, Enc enc, u8 const* p) {
  switch (enc) {
    case kNone: return;
    case kU8: return Store(out, offset, dst, 0, p[0], false);
    case kU16: return Store(out, offset, dst, 0, U16(p), false);
    case kU16BE: return Store(out, offset, dst, 0, U16BE(p), false);
    case kS16F: return Store(out, offset, dst, (float)(i16)U16(p), 0, true);
    case kF32: return Store(out, offset, dst, F32(p), 0, true);
    case kF16: return Store(out, offset, dst, F16(p), 0, true);
    case kF24: return Store(out, offset, dst, F24(p), 0, true);
    case kFx88: return Store(out, offset, dst, Fx88(p), 0, true);
    case kF16Q8: return Store(out, offset, dst, 0, NVMToS32(F16(p) * 256.0f), false);
    case kS16Q8: return Store(out, offset, dst, 0, (i32)(i16)U16(p) * 256, false);
  }
}

// ---- version 1: wide (project 23) and tele (project 24) ----

struct sV1Row {
  u16 field;
  Dst dst;
  Enc enc;
  u16 wide, tele;  // 0xFFFF: not in that layout
};
constexpr u16 kNo = 0xFFFF;

// Several offsets appear in two rows on purpose of the layout: 0x21 fills one field as a signed
// integer and another as fixed point, and the value at 0xf3 (tele 0xf9) goes to both sensitivity
// fields.
sV1Row const kV1Rows[] = {
    {APS_FIELD(apsCalibrationOption), kU8, 0x0c, 0x0c},
    {APS_FIELD(apsCurrentBiasReg), kU16BE, 0x0e, 0x0e},
    {APS_FIELD(afeAuxReg), kU16, kNo, 0x10},
    {APS_FIELD(afeOffsetReg), kU16, 0x12, 0x12},
    {APS_FIELD(afeGainReg), kU16BE, 0x14, 0x14},
    {APS_FIELD(afResFrequency), kS16F, 0x16, 0x16},
    {APS_FIELD(eflAuxValue), kU16, 0x1a, 0x1a},
    {APS_FIELD(aps_EFL_Model_T), kS16F, 0x21, 0x21},
    {APS_FIELD(EFL_Temp_Delta), kFx88, 0x21, 0x21},
    {APS_FIELD(APS_Delta_C0), kF24, 0x2c, 0x2c},
    {APS_FIELD(APS_Delta_C1), kF24, 0x2f, 0x2f},
    {APS_FIELD(APS_Delta_C2), kF24, 0x32, 0x32},
    {APS_FIELD(APS_Lin_C0), kF24, 0x102, 0x38},
    {APS_FIELD(APS_Lin_C1), kF24, 0x105, 0x3b},
    {APS_FIELD(coilInitialRes_Delta), kFx88, 0x38, 0x3e},
    {APS_FIELD(ApsInitialTemp_Delta), kFx88, 0x3a, 0x40},
    {APS_FIELD(coilInitTemp_Delta), kFx88, 0x3a, kNo},
    {APS_FIELD(alpha_Delta), kF24, 0x54, 0x5a},
    {APS_FIELD(beta_Delta), kF24, 0x57, 0x5d},
    {APS_FIELD(APS_Delta_A1), kF24, 0x5a, 0x60},
    {APS_FIELD(APS_Delta_A2), kF24, 0x5d, 0x63},
    {APS_FIELD(rho_Delta), kF24, 0x60, 0x66},
    {APS_FIELD(Cross_AF_emCoupling_C0), kF24, 0x69, 0x69},
    {APS_FIELD(Cross_AF_emCoupling_C1), kF24, 0x6c, 0x6c},
    {APS_FIELD(endstop_MI_Delta), kU16, 0x6f, 0x75},
    {APS_FIELD(endstopCodeA), kU16, 0x6f, 0x75},
    {APS_FIELD(endstopCodeB), kU16, 0x71, 0x77},
    {APS_FIELD(endstop_coil_res), kU16, 0x75, 0x7b},
    {APS_FIELD(endstop_APS_DeltaTemp), kFx88, 0x77, 0x7d},
    {APS_FIELD(endstopTempA), kF24, 0x7b, 0x81},
    {APS_FIELD(endstopTempB), kF24, 0x7e, 0x84},
    {APS_FIELD(Bz_emCoupling_p_Delta), kF24, 0x93, 0x99},
    {APS_FIELD(Bz_emCoupling_n_Delta), kF24, 0x96, 0x9c},
    {APS_FIELD(ois_inter_b1), kF24, 0x99, 0x9f},
    {APS_FIELD(ois_inter_b2), kF24, 0x9c, 0xa2},
    {APS_FIELD(vcmSensitivityHP), kF24, 0xf3, 0xf9},
    {APS_FIELD(vcmSensitivity), kF24, 0xf3, 0xf9},
    {APS_FIELD(Bottom_endStop_DAC), kU16, 0xf6, 0xfc},
};
// These follow from the last byte read: the wide table ends with three bytes at 0x105, the tele
// table with two at 0xfc, and other projects read two at 0x16. A row placed further out needs a
// larger extent here.
constexpr u32 kV1WideExtent = 0x108, kV1TeleExtent = 0xfe, kV1OtherExtent = 0x18;

// Six consecutive f24 values into six consecutive floats of the record.
void Six(sApsCalData* out, float* first, u8 const* p) {
  // Writes past `first` into the five floats after it, so the record must keep each such group of
  // six adjacent and in order. Uses 18 bytes of the block.
  for (int k = 0; k < 6; ++k) first[k] = F24(p + 3 * k);
  (void)out;
}

// ---- versions 2 to 7: one column per layout (2, 3, 4 to 7) ----

struct sComRow {
  u16 field;
  Dst dst;
  Enc enc[3];
  u16 at[3];
};

// Column() picks the entry of both arrays. Where a layout lacks a field, kNone makes Read skip it
// and the offset 0 is a filler that is never read.
sComRow const kComRows[] = {
    {APS_FIELD(apsCalibrationOption), {kU8, kU8, kU8}, {0x02, 0x02, 0x02}},
    {APS_FIELD(apsBlockFlags), {kNone, kNone, kU8}, {0, 0, 0x03}},
    {APS_FIELD(pflChartDistance), {kS16F, kS16F, kS16F}, {0x12, 0x12, 0x12}},
    {APS_FIELD(singleModulePFL), {kF32, kF32, kF32}, {0x14, 0x14, 0x14}},
    {APS_FIELD(aps_EFL_Model_T), {kF16, kF16, kF16}, {0x18, 0x18, 0x18}},
    {APS_FIELD(EFL_Temp_Delta), {kF16, kF16, kF16}, {0x18, 0x18, 0x18}},
    {APS_FIELD(eflAuxValue), {kU16, kU16, kU16}, {0x1a, 0x1a, 0x1a}},
    {APS_FIELD(PFL_Temp_Delta), {kF16, kF16, kF16}, {0x1c, 0x1c, 0x1c}},
    {APS_FIELD(pflAuxQ8), {kF16Q8, kF16Q8, kF16Q8}, {0x1e, 0x1e, 0x1e}},
    {APS_FIELD(afResFrequency), {kF16, kF16, kF16}, {0x32, 0x32, 0x32}},
    {APS_FIELD(afResFrequencyQ), {kNone, kF16, kF16}, {0, 0x34, 0x34}},
    {APS_FIELD(APS_Delta_C0), {kF24, kF24, kF24}, {0x3e, 0x3e, 0x3e}},
    {APS_FIELD(APS_Delta_C1), {kF24, kF24, kF24}, {0x41, 0x41, 0x41}},
    {APS_FIELD(APS_Delta_C2), {kF24, kF24, kF24}, {0x44, 0x44, 0x44}},
    {APS_FIELD(APS_Lin_C0), {kF24, kF24, kF24}, {0x47, 0x47, 0x47}},
    {APS_FIELD(APS_Lin_C1), {kF24, kF24, kF24}, {0x4a, 0x4a, 0x4a}},
    {APS_FIELD(pAps_B_zPos), {kNone, kNone, kF16}, {0, 0, 0x67}},
    {APS_FIELD(beta_Delta), {kF24, kF24, kF24}, {0x6d, 0x6d, 0x6d}},
    {APS_FIELD(alpha_Delta), {kF24, kF24, kF24}, {0x70, 0x70, 0x70}},
    {APS_FIELD(APS_Delta_A1), {kF24, kF24, kF24}, {0x73, 0x73, 0x73}},
    {APS_FIELD(APS_Delta_A2), {kF24, kF24, kF24}, {0x76, 0x76, 0x76}},
    {APS_FIELD(rho_Delta), {kF24, kF24, kF24}, {0x79, 0x79, 0x79}},
    {APS_FIELD(ApsInitialTemp_Delta), {kF16, kF16, kF16}, {0x7c, 0x7c, 0x7c}},
    {APS_FIELD(coilInitTemp_Delta), {kF16, kF16, kF16}, {0x7c, 0x7c, 0x7c}},
    {APS_FIELD(coilInitialRes_Delta), {kF16, kF16, kF16}, {0x7e, 0x7e, 0x7e}},
    {APS_FIELD(endstop_MI_Delta), {kU16, kU16, kU16}, {0x80, 0x80, 0x80}},
    {APS_FIELD(endstopCodeA), {kU16, kU16, kU16}, {0x82, 0x86, 0x86}},
    {APS_FIELD(endstopCodeB), {kU16, kU16, kU16}, {0x84, 0x88, 0x88}},
    {APS_FIELD(endstopCodeC), {kNone, kNone, kU16}, {0, 0, 0x8a}},
    {APS_FIELD(endstop_APS_DeltaTemp), {kF16, kF16, kF16}, {0x88, 0x90, 0x90}},
    {APS_FIELD(endstopTempA), {kF16, kF16, kF16}, {0x8a, 0x92, 0x92}},
    {APS_FIELD(endstopTempB), {kF16, kF16, kF16}, {0x8c, 0x94, 0x94}},
    {APS_FIELD(endstopTempC), {kNone, kNone, kF16}, {0, 0, 0x96}},
    {APS_FIELD(Bottom_endStop_DAC), {kU16, kU16, kU16}, {0x90, 0x98, 0x98}},
    {APS_FIELD(linear_Bottom_Delta_DAC), {kNone, kNone, kU16}, {0, 0, 0x9a}},
    {APS_FIELD(linear_Top_Delta_DAC), {kNone, kNone, kU16}, {0, 0, 0x9c}},
    {APS_FIELD(Top_endStop_DAC), {kNone, kNone, kU16}, {0, 0, 0x9e}},
    {APS_FIELD(aps_bottomEndStop_zPos), {kNone, kNone, kF16}, {0, 0, 0xa0}},
    {APS_FIELD(linear_zLaser_BottomLin), {kNone, kS16Q8, kF16Q8}, {0, 0xa2, 0xa2}},
    {APS_FIELD(linear_zLaser_TopLin), {kNone, kS16Q8, kF16Q8}, {0, 0xa4, 0xa4}},
    {APS_FIELD(aps_topEndStop_zPos), {kNone, kNone, kF16}, {0, 0, 0xa6}},
    {APS_FIELD(Bz_emCoupling_p_Delta), {kF24, kF24, kF24}, {0x98, 0xa8, 0xa8}},
    {APS_FIELD(Bz_emCoupling_n_Delta), {kF24, kF24, kF24}, {0x9b, 0xab, 0xab}},
    {APS_FIELD(Cross_AF_emCoupling_C0), {kF24, kF24, kF24}, {0xa4, 0xbe, 0xbe}},
    {APS_FIELD(Cross_AF_emCoupling_C1), {kF24, kF24, kF24}, {0xa7, 0xc1, 0xc1}},
    {APS_FIELD(aps_vcm_c0_mAum), {kF24, kF24, kF24}, {0xf2, 0x10c, 0x10c}},
    {APS_FIELD(aps_vcm_c1_mAum), {kF24, kF24, kF24}, {0xf5, 0x10f, 0x10f}},
    {APS_FIELD(aps_vcm_c2_mAum), {kF24, kF24, kF24}, {0xf8, 0x112, 0x112}},
    {APS_FIELD(aps_vcm_c3_mAum), {kF24, kF24, kF24}, {0xfb, 0x115, 0x115}},
};
// Bytes each layout is read over.
constexpr u32 kComExtent[3] = {0x101, 0x11b, 0x12a};

// Versions other than 2 and 3 share the last column; the callers here pass 4, 6 and 7 for it.
int Column(int version) { return version == 2 ? 0 : version == 3 ? 1 : 2; }

bool In(u32 v, std::initializer_list<u32> set) {
  for (u32 s : set)
    if (s == v) return true;
  return false;
}

// The intercept fit of the four calibration points 0, 1, 2 and 4 (codes less
// `c`): 2 x (b - bottom reference); false when the codes are all equal and
// the line has no intercept.
bool FittedSag(sApsCalData const* r, i32 c, float* sag) {
  // Point 3 is left out because ReadAPSCal fills it from the same bytes as point 2, and using both
  // would count that chart twice.
  static int const kIndex[4] = {0, 1, 2, 4};
  float sx = 0, sz = 0, sxx = 0, sxz = 0;
  for (int i : kIndex) {
    float x = (float)((i32)r->focusRefDAC[i] - c);
    float z = r->focusRefZ[i];
    sx += x;
    sz += z;
    sxx += x * x;
    sxz += x * z;
  }
  // Least squares over four points. Codes 0, 1, 2, 3 after the subtraction with heights 5, 7, 9,
  // 11 give sums 6, 32, 14 and 58, so den is 56 - 36 = 20 and b is (448 - 348) / 20 = 5; a
  // reference of 1 then makes the sag 8.
  float den = 4.0f * sxx - sx * sx;
  if (den == 0.0f) return false;
  float b = (sxx * sz - sxz * sx) / den;
  *sag = 2.0f * (b - r->pAps_B_zPos);
  return true;
}

// The version matters for two projects: 35 gives 100 under version 4 but 0 under version 7, and 36
// gives 400 from version 6 on.
float ProjectConstant(int version, u32 project) {
  if (project == 23 || project == 25 || (version == 4 && project == 35)) return 100.0f;
  if (project == 24 || project == 26 || (version >= 6 && project == 36)) return 400.0f;
  return 0.0f;
}

char const kV7Source[] = "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7";
char const kNoDistortion[] = "Some APS data not updated due to distortion calibration data not available.\n";

}  // namespace

// ---- version 1 ----

int CNVMParserV1::GetAPSCalData(sApsCalData* out) {
  if (out == nullptr) return 1;
  u32 project = (u8)GetBuildInfoCameraProject();
  bool wide = project == 23, tele = project == 24;
  u8 const* a = Fits(pAPSWideCal, wide ? kV1WideExtent : tele ? kV1TeleExtent : kV1OtherExtent, "APSCal");
  // A block that is present but refused fails the call before the record is touched. With no block
  // pointer at all the call goes on, fills the build, distortion and distance fields and returns
  // 0.
  if (pAPSWideCal != nullptr && a == nullptr) return 1;  // the block runs past the image: nothing read
  out->cameraVer = (u8)GetBuildInfoProjectVersion();
  out->cameraBuild = (u8)GetBuildInfoCameraBuild();
  out->cameraModule = (u8)project;
  out->integratorPlantCode = (u8)GetBuildInfoIntegratorPlantCode();
  int rc = 0;
  // For a project that is neither wide nor tele just this one calibration field is taken from the
  // block, which is why the smaller extent is enough.
  if (a != nullptr && !wide && !tele) {
    out->afResFrequency = (float)(i16)U16(a + 0x16);
    out->rsvdFlags16 = 0;
    out->rsvdWord32 = 0;
  } else if (a != nullptr) {
    out->rsvdFlags16 = 0;
    out->rsvdWord32 = 0;
    for (auto const& r : kV1Rows) {
      u16 at = wide ? r.wide : r.tele;
      if (at != kNo) ::Read(out, r.field, r.dst, r.enc, a + at);
    }
    // In the tele layout these groups lie 6 bytes further on: the first is at 0x9f for wide and
    // 0xa5 for tele. The four groups follow one another at 0x12 bytes, the size of six f24 values.
    u16 k = wide ? 0 : 6;
    Six(out, &out->ois_inter_c0, a + 0x9f + k);
    Six(out, &out->ois_inter_c0_M, a + 0xb1 + k);
    Six(out, &out->tele_ois_inter_c0, a + 0xc3 + k);
    Six(out, &out->tele_ois_inter_c0_M, a + 0xd5 + k);
    // Runs on from the first coefficient through the next three, so the four floats must stay
    // adjacent in the record.
    float* vcm = &out->aps_vcm_c0_mAum;
    for (int i = 0; i < 4; ++i) vcm[i] = F24(a + 0xe7 + k + 3 * i);
    // Needs the sensitivity the table loop has stored, so it can't move above the loop.
    out->vcmSensitivityInv = 1.0f / out->vcmSensitivityHP;
    u8 const* s = Fits(pSphereCal, 4, "SphereCal");
    if (s != nullptr) out->oisBiasReg = U16BE(s + 2);
    out->controllerVersion = wide ? 8 : 9;
  }
  u8 const* d = Fits(pDistCal, kDistCalALength, "DistCal");
  if (d != nullptr) {
    // Stored as a count of 65536ths: 4.25 becomes 278528. NVMToS32 holds a value too large for the
    // field at the end of its range.
    out->EFL = NVMToS32((double)F32(d + 6) * 65536.0);
    out->dynamicDistortionFactor_m = F32(d + 0x199);
    out->dynamicDistortionFactor_b = F32(d + 0x19d);
    out->pflZEstimate = F24(d + 0x181);
    out->singleModulePFL = F32(d + 0x147);
    out->PFL_Temp_Delta = F24(d + 0x190);
    // The third of these values lies at 0x181, the same bytes that pflZEstimate was read from.
    for (int i = 0; i < 5; ++i) out->focusRefZ[i] = F24(d + 0x17b + 3 * i);
  } else {
    infoOutputter(kNoDistortion);
  }
  // Here entry 3 is a chart of its own at 1500; in ReadAPSCal it repeats the 1000 of entry 2.
  static float const kDistances[5] = {400, 700, 1000, 1500, 2000};
  for (int i = 0; i < 5; ++i) out->focusRefTable[i] = kDistances[i];
  GetAFPeakLimits(&out->infdPeak, &out->mcupPeak);
  out->projectScale = ProjectConstant(1, project);
  return rc;
}

// ---- versions 2 to 7 ----

int CNVMParserV2::ReadAPSCal(int version, u8 const* aps, u8 const* sphere, u8 const* dist, sApsCalData* out) {
  // Does the common work of versions 2 to 7. The caller passes the block pointers, since the
  // parser classes hold their own, and afterwards adds the sag. Only an APS block that doesn't fit
  // makes it return 1; when another block is missing, the fields read from it keep their earlier
  // or default values and the result is still 0.
  int col = Column(version);
  // The extents come from the sensitivity reads outside the table: 0xfe, 0x118 and 0x127 plus
  // three bytes each give 0x101, 0x11b and 0x12a.
  u8 const* a = Fits(aps, kComExtent[col], "APSCommonCal");
  if (a == nullptr) return 1;  // the block runs past the image: nothing read
  u32 project = GetBuildInfoCameraProject(), ver = GetBuildInfoProjectVersion();
  u32 build = GetBuildInfoCameraBuild(), plant = GetBuildInfoIntegratorPlantCode();
  out->cameraVer = (u8)ver;
  out->cameraBuild = (u8)build;
  out->cameraModule = (u8)project;
  out->integratorPlantCode = (u8)plant;
  out->cameraConfig = (u8)GetBuildInfoConfigNumber();
  if (version >= 4) out->apsBlockFlags = a[3];

  // Front-end registers by project.
  bool firstRow = In(project, {23, 24, 25}) || (version == 4 && project == 35) || (version >= 6 && project == 36);
  u8 const* s = Fits(sphere, 4, "SphereCal");
  // Without the sphere block the whole group is skipped, including the three registers that come
  // from the APS block.
  if (firstRow && s != nullptr) {
    out->apsCurrentBiasReg = U16BE(a + 0x0a);
    out->afeOffsetReg = U16(a + 0x0e);
    out->afeGainReg = U16(a + 0x10);
    out->oisBiasReg = U16BE(s + 2);
  } else if (project == 26) {
    // For project 26 the bias is a single byte, and offset 0x0e holds the auxiliary register where
    // the other projects have the offset register. oisBiasReg isn't written.
    out->apsCurrentBiasReg = a[0x0a];
    out->afeOffsetReg = U16(a + 0x0c);
    out->afeAuxReg = U16(a + 0x0e);
    out->afeGainReg = U16(a + 0x10);
  }
  out->rsvdFlags16 = 0;
  out->rsvdWord32 = 0;

  // Must come before the blocks below, which replace some of these values, such as the temperature
  // pair taken from the extrinsic block.
  for (auto const& r : kComRows) ::Read(out, r.field, r.dst, r.enc[col], a + r.at[col]);

  // VCM sensitivity and the micrometres-from-milliamperes cubic.
  float* ummA = &out->aps_vcm_c0_ummA;
  if (version <= 3) {
    // These layouts hold one sensitivity, so both fields get it and the inverse is computed; later
    // layouts store the inverse as well.
    out->vcmSensitivityHP = out->vcmSensitivity = F24(a + (version == 2 ? 0xfe : 0x118));
    out->vcmSensitivityInv = 1.0f / out->vcmSensitivityHP;
  } else {
    // Camera build byte of the second-generation build information, read
    // directly; without that block, the build the getter answers.
    u32 rawBuild = pBuildInfo != nullptr ? pBuildInfo[5] : build;
    // These builds take the cubic and the sensitivity from a fixed place in the image instead of
    // from the APS block. Version 7 narrows this to project versions 14 and 15.
    bool imageWide = (version == 4 && ((project == 25 && rawBuild == 0x30) || (project == 35 && rawBuild == 0x50))) ||
                     (version == 6 && project == 25 && rawBuild == 0x30) ||
                     (version == 7 && project == 25 && rawBuild == 0x30 && (ver == 14 || ver == 15));
    u8 const* w = imageWide ? Block(0x4c8, 15, "APS sensitivity") : nullptr;
    // If the image-wide bytes can't be read, neither branch runs: there is no fallback to the APS
    // block, and the cubic, the sensitivities and the inverse stay as they were.
    if (w != nullptr) {
      for (int k = 0; k < 4; ++k) ummA[k] = F24(w + 3 * k);
      out->vcmSensitivityHP = out->vcmSensitivity = F24(w + 12);
      out->vcmSensitivityInv = F24(a + 0x118);
    } else if (!imageWide) {
      for (int k = 0; k < 4; ++k) ummA[k] = F24(a + 0x11b + 3 * k);
      bool swapProject = In(project, {23, 24}) || (version >= 6 && project == 36);
      // When all conditions hold, the sensitivity and its inverse trade places: the inverse is
      // read at 0x127 and the sensitivity at 0x118. Bit 7 of the flag byte turns the exchange off.
      bool swapped = swapProject && build == 0x30 && plant == 2 && !(a[3] & 0x80);
      out->vcmSensitivityInv = F24(a + (swapped ? 0x127 : 0x118));
      out->vcmSensitivityHP = out->vcmSensitivity = F24(a + (swapped ? 0x118 : 0x127));
    }
  }

  // Stabiliser interaction: set A makes the first group this camera's.
  bool setA, setB;
  if (version <= 3) {
    setA = In(project, {23, 25});
    setB = In(project, {24, 26});
  } else if (version == 4) {
    setA = In(project, {23, 25, 35});
    setB = In(project, {24, 26});
  } else {
    // This one combination leaves set A for set B, so a camera is never in both. Projects in
    // neither set keep their interaction fields unchanged.
    bool special = project == 25 && build == 0x31 && ver == 14;
    setA = In(project, {23, 25}) && !special;
    setB = In(project, {24, 26, 36}) || special;
  }
  if (setA || setB) {
    u16 first = version == 2 ? 0xaa : 0xc4, second = version == 2 ? 0xce : 0xe8;
    // Each group is two runs of six values, 0x24 bytes, which is why second is first + 0x24. Under
    // version 4, project 24 is in set B: its own values come from 0xe8 and the pair's from 0xc4.
    u16 own = setA ? first : second, pair = setA ? second : first;
    Six(out, &out->ois_inter_c0, a + own);
    Six(out, &out->ois_inter_c0_M, a + own + 0x12);
    Six(out, &out->tele_ois_inter_c0, a + pair);
    Six(out, &out->tele_ois_inter_c0_M, a + pair + 0x12);
    out->ois_inter_b1 = F24(a + (version == 2 ? 0x9e : 0xb8));
    out->ois_inter_b2 = F24(a + (version == 2 ? 0xa1 : 0xbb));
  }

  // Controller of the main loop.
  if (version == 7) {
    // The first of the three can still change below: project 25 ends with controllerVersion 10
    // while the other two stay at 23.
    out->controllerVersion = out->controllerVersionIL = out->controllerVersionZEMBA = 23;
    out->apsModeFlagA = 1;  // auxiliary byte A
    out->apsModeFlagB = 0;  // assist off
    out->apsModeFlagC = 0;  // fast ramp
    out->esCalDirection = 0;
    out->ratioLimitLow = 0.8f;
    out->ratioLimitHigh = 1.2f;
    out->EFL_Temp_Delta_Offset = 0.0f;
    out->apsModeFlagD = 0;  // dual-position model
    out->apsExtraCode = 0;  // auxiliary words A and B
    out->apsModeFlagE = 0;
    out->maxOffsetEstimate = 20.0f;
    out->projectScale = 0.0f;
  }
  // -1 means no number for this project and version, for example project 35 under version 6;
  // controllerVersion then keeps its value.
  i32 controller = -1;
  if (project == 23)
    controller = 8;
  else if (project == 24)
    controller = 9;
  else if (project == 25)
    controller = version == 2 ? 4 : 10;
  else if (project == 26)
    controller = version == 2 ? 4 : 11;
  else if (project == 35)
    controller = version == 4 ? 8 : version == 7 ? 23 : -1;
  else if (project == 36)
    controller = version >= 6 ? 9 : -1;
  else if (version == 7)
    controller = 23;
  if (controller >= 0) out->controllerVersion = (u32)controller;

  // Distortion block.
  if (version == 6 && project == 25 && ver == 14) {
    // Asks for three bytes more than the read below does in this version, so a block that ends at
    // 0x195 loses this coefficient but still gives everything else.
    u8 const* d = Fits(dist, 0x198, "DistCal");
    if (d != nullptr) out->EFL_Model_Temp_COE = F24(d + 0x195);
  }
  // Each length ends at the last value read: 0x18d + 4 for version 2, 0x191 + 4 for versions 3 to
  // 6, 0x195 + 3 for version 7.
  u8 const* d = Fits(dist, version == 2 ? 0x191 : version == 7 ? 0x198 : 0x195, "DistCal");
  if (d == nullptr) {
    infoOutputter(kNoDistortion);
  } else if (version == 7) {
    // Version 7 takes nothing else from this block. The calibration points keep what the record
    // held on entry, and the later sag fit works on those.
    if (project == 25 && (ver == 14 || ver == 17)) out->EFL_Model_Temp_COE = F24(d + 0x195);
  } else {
    out->EFL = NVMToS32((double)F32(d + 6) * 65536.0);
    out->dynamicDistortionFactor_m = F32(d + 0x189);
    out->dynamicDistortionFactor_b = F32(d + 0x18d);
    out->pflZEstimate = F16(d + 0x15d);
    // Five points: the 1000 mm chart at [2] repeated at [3].
    static u16 const kZ[5] = {0x159, 0x15b, 0x15d, 0x15d, 0x15f};
    static u16 const kCode[5] = {0x125, 0x12f, 0x139, 0x139, 0x143};
    for (int i = 0; i < 5; ++i) {
      out->focusRefZ[i] = F16(d + kZ[i]);
      // The code is read as signed, so 0xFFFF becomes -1.
      out->focusRefDAC[i] = (i16)U16(d + kCode[i]);
    }
    // Version 2 had its block checked up to 0x191, just short of these four bytes.
    if (version >= 3) out->apsOpticalOffset = F32(d + 0x191);
  }
  if (version == 7 && project == 25 && ver == 17) {
    // Dynamic distortion factor from the lens vendor's two factors.
    static double const kFactor[2][2] = {{4.215901047267466, 3.997579049624117},
                                         {4.2377140074165105, 4.020398596793892}};
    u32 lens = GetBuildInfoLens();
    // Also guards the table index, lens - 1. An unknown lens leaves both factors untouched, and
    // the message appears only from debug level 10 on.
    if (lens != 1 && lens != 2) {
      if (DbgLevelGet() >= 10)
        CLogger::Error("ERR: ", kV7Source, __LINE__, "Unknown lens vendor; need to obtain new values");
    } else if (a[0x2e] == a[0x1e] && a[0x2f] == a[0x1f]) {
      if (DbgLevelGet() >= 10)
        CLogger::Error("ERR: ", kV7Source, __LINE__, "ZQ-H zEst values identical: 0x%02X%02X", a[0x2e], a[0x2f]);
    } else {
      double fa = kFactor[lens - 1][0], fb = kFactor[lens - 1][1];
      float za = F16(a + 0x2e), zb = F16(a + 0x1e);
      // The line runs through (za, fa) and (zb, fb). With lens 1, za = 10 and zb = 20, m is about
      // -0.0218 and b about 4.434. Identical stored estimates were turned away above because they
      // would make dz zero.
      float dz = zb - za;
      double m = (fb - fa) / (double)dz;
      double b = fa - m * (double)za;
      out->dynamicDistortionFactor_m = (float)m;
      out->dynamicDistortionFactor_b = (float)b;
    }
  }

  // Calibration distances, then the extrinsic block's charts.
  static float const kDistances[5] = {400, 700, 1000, 1000, 2000};
  for (int i = 0; i < 5; ++i) out->focusRefTable[i] = kDistances[i];
  u8 const* e = Fits(pExtCal, 0x3e, "ExtCal");
  if (e != nullptr && (In(project, {24, 26}) || (version >= 6 && project == 36))) {
    // Fills entries 0 to 2. Entry 3 isn't written and stays at 1000 even when entry 2 changes.
    for (int i = 0; i < 3; ++i) out->focusRefTable[i] = F24(e + 0x14 + 3 * i);
    // The 2000 mm chart's distance goes where that chart's point lies.
    out->focusRefTable[4] = F24(e + 0x1d);
    out->aps_EFL_Model_T = out->EFL_Temp_Delta = F16(e + 0x3c);
    float coe = F24(e + 0x2f);
    // From version 3 on the stored value is scaled up, so 0.002 becomes 2.
    out->EFL_Model_Temp_COE = version == 2 ? coe : coe * 1000.0f;
  }
  GetAFPeakLimits(&out->infdPeak, &out->mcupPeak);
  // Versions 2 and 3 get the first two and last two of these from their callers after this method
  // returns. The integer copies drop the fraction: 24.7 becomes 24.
  if (version >= 4) {
    out->eflTempRef = F16(a + 0x18);  // calibration temperature A
    out->auxTempRef = F16(a + 0x28);  // calibration temperature B
    out->eflTempInt = NVMToS16(out->eflTempRef);
    out->auxTempInt = NVMToS16(out->auxTempRef);
    out->chartDistanceRef = (float)(i16)U16(a + 0x12);
    out->chartDistance2 = (float)(i16)U16(a + 0x22);
  }
  out->projectScale = ProjectConstant(version, project);
  return 0;
}

void CNVMParserV2::ApsSagByBuild(sApsCalData* out) {
  // The flag byte and the bottom reference used by the fit are read from the image only from
  // version 4 on. For versions 2 and 3 the values the record came in with decide. When there is no
  // fit, vcmSag stays as it was.
  if (GetBuildInfoCameraProject() == 26 && !(out->apsBlockFlags & 4)) {
    float sag;
    if (FittedSag(out, 1024, &sag)) out->vcmSag = sag;
    return;
  }
  u32 b = GetBuildInfoCameraBuild();
  // True below 0x40 and for 0x42 to 0x4F. Builds 0x40, 0x41 and those from 0x50 up get a sag of 0.
  if (b < 0x40 || ((b >> 4) == 4 && (b & 0x0E) != 0)) {
    u8 const* p = Block(0x7ba, 2, "stored VCM sag");
    if (p != nullptr) out->vcmSag = F16(p);
  } else {
    out->vcmSag = 0.0f;
  }
}

int CNVMParserV2::GetAPSCalData(sApsCalData* out) {
  if (out == nullptr) return 1;
  // Without its own block each version hands the record to an older one, so a version 7 parser can
  // end up reading by the version 1 layout.
  if (pAPSCommonCal == nullptr) return CNVMParserV1::GetAPSCalData(out);
  int rc = ReadAPSCal(2, pAPSCommonCal, pSphereCal, pDistCal, out);
  if (rc != 0) return rc;
  // Has to follow ReadAPSCal, because the fit uses the calibration points stored there.
  ApsSagByBuild(out);
  u8 const* a = pAPSCommonCal;  // checked by ReadAPSCal
  out->eflTempRef = F16(a + 0x18);
  out->auxTempRef = F16(a + 0x28);
  out->chartDistanceRef = (float)(i16)U16(a + 0x12);
  out->chartDistance2 = (float)(i16)U16(a + 0x22);
  return 0;
}

int CNVMParserV3::GetAPSCalData(sApsCalData* out) {
  if (out == nullptr) return 1;
  if (pAPSCommonCal == nullptr) return CNVMParserV2::GetAPSCalData(out);
  // Takes the sphere block from the version 2 class but the distortion block from the newer
  // pointer.
  int rc = ReadAPSCal(3, pAPSCommonCal, CNVMParserV2::pSphereCal, pDistCalV5, out);
  if (rc == 0) GetAPSCalFromColorAFCal(out);
  return rc;
}

void CNVMParserV3::GetAPSCalFromColorAFCal(sApsCalData* out) {
  ApsSagByBuild(out);
  u8 const* c = CNVMParserV2::pColorAFCal;
  // When a later version comes here for lack of its own colour block, these replace the
  // temperatures ReadAPSCal took from the APS block. With no colour block here either, both become
  // 0.
  out->eflTempRef = c != nullptr ? Fx88(c + 0x20) : 0.0f;
  out->auxTempRef = c != nullptr ? Fx88(c + 0x22) : 0.0f;
  // Without this version's APS block (reached from a later version's) the
  // chart distances stay as the reader wrote them.
  u8 const* a = Fits(pAPSCommonCal, 0x24, "APSCommonCal");
  if (a != nullptr) {
    out->chartDistanceRef = (float)(i16)U16(a + 0x12);
    out->chartDistance2 = (float)(i16)U16(a + 0x22);
  }
}

int CNVMParserV4::GetAPSCalData(sApsCalData* out) {
  if (out == nullptr) return 1;
  if (pAPSCommonCal == nullptr) return CNVMParserV3::GetAPSCalData(out);
  int rc = ReadAPSCal(4, pAPSCommonCal, pSphereCal, pDistCalV5, out);
  if (rc == 0) GetAPSCalFromColorAFCal(out);
  return rc;
}

// The colour block's stored sag, the fit of the calibration points for
// every project, and the fit in place of the stored sag for project 26
// unless the block's flag keeps it. When the codes give no fit the fitted
// values stay as they were.
static void SagFromColor(CNVMParserV1* parser, u8 const* colour, sApsCalData* out) {
  // Stored first, so it remains in place when the fit fails or isn't meant to replace it.
  out->vcmSag = F16(colour + 0x3c);
  bool p26 = parser->GetBuildInfoCameraProject() == 26;
  float sag;
  // For project 26 the subtraction makes the intercept the height at code 1024; for the others it
  // is the height at code 0.
  if (FittedSag(out, p26 ? 1024 : 0, &sag)) {
    out->vcmSagStereo = sag;
    if (p26 && !(out->apsBlockFlags & 4)) out->vcmSag = sag;
  }
}

void CNVMParserV4::GetAPSCalFromColorAFCal(sApsCalData* out) {
  // Without a colour block of this version the sag comes from ApsSagByBuild through the version 3
  // method.
  if (pColorAFCal == nullptr) return CNVMParserV3::GetAPSCalFromColorAFCal(out);
  SagFromColor(this, pColorAFCal, out);
}

int CNVMParserV6::GetAPSCalData(sApsCalData* out) {
  if (out == nullptr) return 1;
  if (pAPSCommonCal == nullptr) return CNVMParserV5::GetAPSCalData(out);
  // Reads the sphere block through the version 4 class, while the APS block is this version's own.
  int rc = ReadAPSCal(6, pAPSCommonCal, CNVMParserV4::pSphereCal, pDistCalV5, out);
  if (rc == 0) GetAPSCalFromColorAFCal(out);
  return rc;
}

int CNVMParserV7::GetAPSCalData(sApsCalData* out) {
  if (out == nullptr) return 1;
  if (pAPSCommonCal == nullptr) return CNVMParserV6::GetAPSCalData(out);
  int rc = ReadAPSCal(7, pAPSCommonCal, pSphereCal, pDistCalV5, out);
  if (rc == 0) GetAPSCalFromColorAFCal(out);
  return rc;
}

void CNVMParserV7::GetAPSCalFromColorAFCal(sApsCalData* out) {
  // Goes straight to version 4, which in turn tries its own colour block before falling back to
  // version 3.
  if (pColorAFCal == nullptr) return CNVMParserV4::GetAPSCalFromColorAFCal(out);
  SagFromColor(this, pColorAFCal, out);
}
