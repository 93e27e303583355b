/*
 * Decodes a module-memory image into the calibration records inherited from the base parser, and
 * prints them on request. The constructor checks size and variant, sets pointers into the image
 * and then runs the parsers, so the pointers act as the validity flag: after a refusal they stay
 * null, the getters return 0 and the parsers do nothing. Distortion fields go through a table that
 * maps image offsets to record offsets, and the five charts are computed from an index. The image
 * is not copied here, so it must outlive the parser, whose getters keep reading it.
 */
#include "drivers/NVMParser/CNVMParserI65V1.h"

#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"

namespace {

// Build setting that adds the raw byte maps to the debug dumps.
constexpr unsigned long long kDebugKey = 0x4E564D49363544ull;

// Negative values share the width column with real byte counts and mark a plain signed 16-bit
// number; the magnitude is the number of fraction bits.
enum : int { kPlain22 = -22, kPlain12 = -12, kPlain8 = -8 };
// Selects the nominal value added to a field: none, the focal length of the variant, or the fixed
// radius.
enum : int { kNoConstant, kEflConstant, kRadiusConstant };

// A distortion field: block offset, width (or a plain signed 16-bit scale),
// integer bits, constant kind, record offset.
struct sField {
  u16 block;
  // 2, 4 or 6 bytes for DecodeFixed, or one of the negative kPlain codes for ReadPlain.
  i8 bytes;
  // Not used for the plain fields, whose scale is already in the width column.
  u8 integerBits;
  u8 constant;
  u16 record;
};

// Five 4-byte terms and two 6-byte terms of one polynomial set.
#define NVM_I65_POLY(block, record)                                                                         \
  {(block), 4, 8, kNoConstant, (record)}, {(block) + 4, 4, 7, kNoConstant, (record) + 8},                   \
      {(block) + 8, 4, 6, kNoConstant, (record) + 16}, {(block) + 12, 4, 5, kNoConstant, (record) + 24},    \
      {(block) + 16, 4, 2, kNoConstant, (record) + 32}, {(block) + 20, 6, 1, kNoConstant, (record) + 40}, { \
    (block) + 26, 6, 1, kNoConstant, (record) + 48                                                          \
  }

// Image offsets run on without gaps except from 150 to 349, where ParseDistChartData reads the
// charts, and end at 498, the block length. A polynomial set takes 32 image bytes and 56 record
// bytes. Record offsets start at 4 and skip from 548 to 1588, which is 1040 bytes or five charts
// of 208. An entry changed on one side must keep these sums intact.
sField const kMainFields[] = {
    {0, 4, 7, kNoConstant, 4},
    {4, 4, 7, kNoConstant, 12},
    {8, 4, 1, kEflConstant, 20},
    {12, 2, 1, kRadiusConstant, 28},
    {14, 2, 1, kNoConstant, 36},
    {16, 2, 1, kNoConstant, 44},
    {18, 2, 1, kNoConstant, 52},
    {20, 2, 1, kNoConstant, 60},
    NVM_I65_POLY(22, 68),
    NVM_I65_POLY(54, 124),
    NVM_I65_POLY(86, 180),
    NVM_I65_POLY(118, 236),
    NVM_I65_POLY(350, 292),
    {382, 4, 7, kNoConstant, 348},
    NVM_I65_POLY(386, 356),
    {418, 4, 7, kNoConstant, 412},
    NVM_I65_POLY(422, 420),
    {454, 4, 7, kNoConstant, 476},
    NVM_I65_POLY(458, 484),
    {490, 4, 7, kNoConstant, 540},
    {494, kPlain22, 0, kNoConstant, 1588},
    {496, kPlain12, 0, kNoConstant, 1596},
};
#undef NVM_I65_POLY

// Copies bytes because record offsets such as 4 and 12 are not multiples of 8, so a direct store
// through a double pointer could be misaligned.
void PutDouble(void* record, size_t offset, double value) {
  memcpy(static_cast<u8*>(record) + offset, &value, sizeof value);
}

// Big-endian two's complement, divided by 2 to the power of -scale; scale must be negative. Bytes
// FF 80 with scale -8 give -128 / 256 = -0.5.
double ReadPlain(u8 const* p, int scale) {
  i16 v = (i16)(u16)((p[0] << 8) | p[1]);
  return (double)v / (double)(1u << -scale);
}

}  // namespace

// A set top bit means positive, and the sign applies to the integer part only; the fraction, less
// one step, is added either way. With 2 bytes and 1 integer bit there are 14 fraction bits: 0xC001
// gives 1 + 0 = 1.0, 0x4001 gives -1.0 and 0x6001 gives -1 + 0.5 = -0.5. The constant is added
// last.
double CNVMParserI65V1::DecodeFixed(u8 const* p, int bytes, int integerBits, float constant) {
  u64 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  int fractionBits = 8 * bytes - 1 - integerBits;
  bool positive = ((v >> (8 * bytes - 1)) & 1u) != 0;
  u64 integer = (v >> fractionBits) & ((1ull << integerBits) - 1);
  u64 fraction = v & ((1ull << fractionBits) - 1);
  double scale = 1.0 / (double)(1ull << fractionBits);
  // Six-byte fields have 46 fraction bits with 1 integer bit, far more than a float holds, so they
  // are computed in double.
  if (bytes == 6) {
    double t = ((double)fraction - 1.0) * scale;
    t += positive ? (double)integer : -(double)integer;
    return t + (double)constant;
  }
  // The cast to signed comes before the subtraction, since a fraction of 0 would otherwise wrap to
  // a huge number instead of giving -1. Shorter fields are rounded to float at each step, so
  // moving this path to double would change the low digits of the results.
  float t = (float)((i64)fraction - 1);
  t = t * (float)scale;
  t = t + (positive ? (float)integer : -(float)integer);
  t = t + constant;
  return (double)t;
}

// The pointers start as null so that each early return leaves an object whose getters and parsers
// can still be called.
CNVMParserI65V1::CNVMParserI65V1(char const* name, CObject* parent, u8* image, size_t size)
    : CNVMParserV1(name, parent, image, size),
      pBuildInfo(nullptr),
      pTeleExtCal(nullptr),
      pWideExtCal(nullptr),
      pDistCalI65(nullptr) {
  // The layout reaches byte 1937; a shorter image is refused whole.
  if (image == nullptr || size < kMinimumSize) {
    LUMO_ERR("%s: I65 image of %zu bytes is shorter than its layout (%u bytes)", this->name,
             image == nullptr ? (size_t)0 : size, (unsigned)kMinimumSize);
    return;
  }
  // Only the two variants have this layout; anything else is not read.
  if (image[0] != kTele && image[0] != kWide) {
    LUMO_ERR("%s: module variant %u is neither tele nor wide", this->name, image[0]);
    return;
  }
  pBuildInfo = image;
  // Exactly one extrinsic pointer is set, and later code uses it to tell which variant's block is
  // present.
  if (image[0] == kTele)
    pTeleExtCal = image + kTeleExtrinsic;
  else
    pWideExtCal = image + kWideExtrinsic;
  pDistCalI65 = image + kDistortion;
  // Must come after the pointers are set, because both parsers return at once on null. Called from
  // a constructor, they resolve to this class's versions even if a further class overrides them.
  ParseExtBaseCalData();
  ParseDistCalData();
}

CNVMParserI65V1::~CNVMParserI65V1() {}

// Returns the variant byte, 20 or 243, or 0 when the image was refused. For the other getters a 0
// can equally be a stored value.
u8 CNVMParserI65V1::GetRevision() { return Byte(0); }
u32 CNVMParserI65V1::GetBuildInfoCameraProject() { return Byte(1); }
u32 CNVMParserI65V1::GetBuildInfoProjectVersion() { return Byte(2); }
// Only the upper five bits count: a byte of 0x2F gives 5.
u32 CNVMParserI65V1::GetBuildInfoIntegratorPlantCode() { return Byte(3) >> 3; }
u32 CNVMParserI65V1::GetBuildInfoCameraBuild() { return Byte(4); }
u32 CNVMParserI65V1::GetBuildInfoConfigNumber() { return Byte(5); }
u32 CNVMParserI65V1::GetBuildInfoIRCF() { return Byte(6); }
u32 CNVMParserI65V1::GetBuildInfoSubstrate() { return Byte(6); }
u32 CNVMParserI65V1::GetBuildInfoSensor() { return Byte(8); }
// Takes the upper three bits, so the result is 0 to 7; the lens getter does the same with its own
// byte.
u32 CNVMParserI65V1::GetBuildInfoActuator() { return Byte(9) >> 5; }
u32 CNVMParserI65V1::GetBuildInfoLens() { return Byte(10) >> 5; }
u32 CNVMParserI65V1::GetBuildInfoDriver() { return Byte(11); }
u32 CNVMParserI65V1::GetBuildInfoSphereSensor() { return Byte(12); }
u32 CNVMParserI65V1::GetBuildInfoAPS() { return Byte(13); }
u32 CNVMParserI65V1::GetBuildInfoFlex() { return Byte(14); }
u32 CNVMParserI65V1::GetBuildInfoStiffener() { return Byte(15); }
// This and the next two getters read adjoining runs, bytes 19 to 22, 23 to 25 and 26 to 29, most
// significant byte first. Bytes 01 02 03 in the middle run give 0x010203.
u32 CNVMParserI65V1::GetBuildInfoPPPYWW() { return pBuildInfo != nullptr ? NVMReadBE32(pBuildInfo + 19) : 0; }
u32 CNVMParserI65V1::GetBuildInfoDSSSS() {
  return pBuildInfo != nullptr ? ((u32)pBuildInfo[23] << 16) | ((u32)pBuildInfo[24] << 8) | pBuildInfo[25] : 0;
}
u32 CNVMParserI65V1::GetBuildInfoEEEERX() { return pBuildInfo != nullptr ? NVMReadBE32(pBuildInfo + 26) : 0; }

// The version is set for both variants, but transX is decoded only for tele, from the first four
// bytes of its block with 7 integer and 24 fraction bits.
void CNVMParserI65V1::ParseExtBaseCalData() {
  if (pBuildInfo == nullptr) return;
  extBaseCalData.version = kExtrinsicVersion;
  if (pTeleExtCal != nullptr) extBaseCalData.v6550.transX = DecodeFixed(pTeleExtCal, 4, 7, 0.0f);
}

// The image stores focal length and radius as deviations from a nominal value, which is added back
// here. A focal length field of 0x80000001 decodes to 0 and so gives 6.6 for tele and 4.0 for
// wide.
void CNVMParserI65V1::ParseDistCalData() {
  if (pDistCalI65 == nullptr) return;
  float efl = Tele() ? 6.6f : 4.0f;
  for (sField const& f : kMainFields) {
    double value;
    // The sign of the width column chooses the decoder; a negative value must not reach
    // DecodeFixed, which uses it as a byte count.
    if (f.bytes < 0)
      value = ReadPlain(pDistCalI65 + f.block, f.bytes);
    else
      value = DecodeFixed(pDistCalI65 + f.block, f.bytes, f.integerBits,
                          f.constant == kEflConstant      ? efl
                          : f.constant == kRadiusConstant ? 2.8f
                                                          : 0.0f);
    PutDouble(&distCalData, f.record, value);
  }
  distCalData.version = kDistortionVersion;
  for (int i = 0; i < 5; ++i) ParseDistChartData(&distCalData.c30x.chart[i], i);
}

// Each group of values is stored for the five charts in turn, so every group has its own stride.
// For index 2 the centre pair is at 158 and 160, the focal lengths start at 210, the distance
// estimate is at 328 and the temperature at 344. The index check matters because 5 would run into
// the bytes of the following group.
void CNVMParserI65V1::ParseDistChartData(sDistortionChartC3* chart, int index) {
  if (pDistCalI65 == nullptr || chart == nullptr || index < 0 || index > 4) return;
  u8 const* b = pDistCalI65;
  float efl = Tele() ? 6.6f : 4.0f;
  chart->mag_oc_x = DecodeFixed(b + 150 + 4 * index, 2, 1, 0.0f);
  chart->mag_oc_y = DecodeFixed(b + 152 + 4 * index, 2, 1, 0.0f);
  for (int j = 0; j < 5; ++j) NVMPutDouble(chart->focus_pfl, j, DecodeFixed(b + 170 + 20 * index + 4 * j, 4, 1, efl));
  // Fifteen integer bits leave 16 for the fraction, a much wider range than the other chart fields
  // have.
  chart->focus3_pfl_zestimate = DecodeFixed(b + 320 + 4 * index, 4, 15, 0.0f);
  chart->focus3_sensor_temp = ReadPlain(b + 340 + 2 * index, kPlain8);
  // The focusDAC entries are not read from the image. They are set to NaN, built from a fixed bit
  // pattern, so that they cannot pass for a real 0; readers must test for NaN, which compares
  // unequal even to itself.
  u64 const quietNaN = 0x7FF8000000000000ull;
  double nan;
  memcpy(&nan, &quietNaN, sizeof nan);
  for (int j = 0; j < 5; ++j) NVMPutDouble(chart->focusDAC, j, nan);
}

int CNVMParserI65V1::Info() const {
  infoOutputter("CNVMParserI65V1\n");
  infoOutputter("Camera Project                          0x%02X\n", Byte(1));
  infoOutputter("Camera Version                          0x%02X\n", Byte(2));
  infoOutputter("Camera Build                            0x%02X\n", Byte(4));
  infoOutputter("Camera Config                           0x%02X\n", Byte(5));
  return 0;
}

// Prints according to which extrinsic pointer is set, so a refused image prints nothing.
void CNVMParserI65V1::ShowExtBaseData() const {
  sExtBaseLayout6550 const& e = extBaseCalData.v6550;
  if (pTeleExtCal != nullptr) {
    infoOutputter("Tele ExtBase:\n");

    static char const* const kNames[] = {"transX",
                                         "transY",
                                         "transZ",
                                         "rotX",
                                         "rotY",
                                         "rotZ",
                                         "colRotX",
                                         "colRotY",
                                         "colRotZ",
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
                                         "errPerpendicularMax"};
    // Treats the start of the record as an array of doubles, so the names must stay in record
    // order and number exactly 20.
    for (int i = 0; i < 20; ++i) infoOutputter("          %s = %.16f\n", kNames[i], NVMGetDouble(&e, i));
    for (int i = 0; i < 9; ++i)
      infoOutputter("          wideThermCoefOrder%d = %.16f\n", i, NVMGetDouble(e.wideThermCoefOrder, i));
    for (int i = 0; i < 9; ++i)
      infoOutputter("          teleThermCoefOrder%d = %.16f\n", i, NVMGetDouble(e.teleThermCoefOrder, i));
    infoOutputter("          teleDEFLdt = %.16f\n", e.teleDEFLdt);
    infoOutputter("          teleTempCorrectedEFL = %.16f\n", e.teleTempCorrectedEFL);
    infoOutputter("          teleTempCorrectedTemp = %.16f\n", e.teleTempCorrectedTemp);
    infoOutputter("          wideDEFLdt = %.16f\n", e.wideDEFLdt);
    infoOutputter("          wideTempCorrectedEFL = %.16f\n", e.wideTempCorrectedEFL);
    infoOutputter("          wideTempCorrectedTemp = %.16f\n", e.wideTempCorrectedTemp);
    infoOutputter("          refTemp = %.16f\n", e.refTemp);
  }
  if (pWideExtCal != nullptr) {
    infoOutputter("Wide ExtBase:\n");
    infoOutputter("          wideDEFLdt = %.16f\n", e.wideDEFLdt);
    infoOutputter("          wideTempCorrectedEFL = %.16f\n", e.wideTempCorrectedEFL);
    infoOutputter("          wideTempCorrectedTemp = %.16f\n", e.wideTempCorrectedTemp);
  }
}

// The distance also tells what table points to: 0 means the whole distortion record, anything else
// a single chart. The casts are unchecked, so the two arguments must agree.
void CNVMParserI65V1::ShowDistortionData(void const* table, int distance) const {
  if (distance != 0) {
    sDistortionChartC3 const* c = static_cast<sDistortionChartC3 const*>(table);
    // The longest prefix used by SpecialFn, "chart2000_", takes 11 bytes with its terminator.
    char prefix[16];
    lumo_snprintf(prefix, sizeof prefix, "chart%d_", distance);
    infoOutputter("          %smag_oc_x = %.16f\n", prefix, c->mag_oc_x);
    infoOutputter("          %smag_oc_y = %.16f\n", prefix, c->mag_oc_y);
    for (int j = 0; j < 5; ++j)
      infoOutputter("          %sfocus%d_pfl = %.16f\n", prefix, j + 1, NVMGetDouble(c->focus_pfl, j));
    for (int j = 0; j < 5; ++j)
      infoOutputter("          %sfocus%d_dac = %.16f\n", prefix, j + 1, NVMGetDouble(c->focusDAC, j));
    infoOutputter("          %sfocus3_pfl_zestimate = %.16f\n", prefix, c->focus3_pfl_zestimate);
    infoOutputter("          %sfocus3_sensor_temp = %.16f\n", prefix, c->focus3_sensor_temp);
    return;
  }
  sDistortionCalData const* d = static_cast<sDistortionCalData const*>(table);
  sDistortionCalLayoutC30x const& l = d->c30x;
  infoOutputter("          error_reprojection_mean = %.16f\n", l.error_reprojection_mean);
  infoOutputter("          error_reprojection_max = %.16f\n", l.error_reprojection_max);
  infoOutputter("          efl = %.16f\n", l.efl);
  infoOutputter("          radius = %.16f\n", l.radius);
  infoOutputter("          oc_x = %.16f\n", l.oc_x);
  infoOutputter("          oc_y = %.16f\n", l.oc_y);
  infoOutputter("          dis_oc_x = %.16f\n", l.dis_oc_x);
  infoOutputter("          dis_oc_y = %.16f\n", l.dis_oc_y);
  // Seven coefficients per set belong to the even orders, so index 0 prints as order 2 and index 6
  // as order 14.
  for (int i = 0; i < 7; ++i)
    infoOutputter("          base_inverse_order_%d = %.16f\n", 2 * i + 2, NVMGetDouble(l.base_inverse_order, i));
  for (int i = 0; i < 7; ++i)
    infoOutputter("          dynamic_inverse_order_%d = %.16f\n", 2 * i + 2, NVMGetDouble(l.dynamic_inverse_order, i));
  for (int i = 0; i < 7; ++i)
    infoOutputter("          base_order_%d = %.16f\n", 2 * i + 2, NVMGetDouble(l.base_order, i));
  for (int i = 0; i < 7; ++i)
    infoOutputter("          dynamic_order_%d = %.16f\n", 2 * i + 2, NVMGetDouble(l.dynamic_order, i));
  infoOutputter("          aps_model_linear_m = %.16f\n", l.aps_model_linear_m);
  infoOutputter("          aps_model_linear_b = %.16f\n", l.aps_model_linear_b);
}

// Acts only when a is 0; b selects the extrinsic (0) or distortion (1) dump, and c can add the raw
// bytes. The result is 0 in every case, so it does not tell whether anything was printed.
int CNVMParserI65V1::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long) {
  if (a != 0) return 0;
  bool raw = c == kDebugKey;
  bool tele = Tele();
  if (b == 0) {
    ShowExtBaseData();
    if (raw)
      CStyleByteMapDump(extBaseCalData.raw, 360,
                        tele ? "unsigned char ExtrinsicCalDataTele" : "unsigned char ExtrinsicCalDataWide");
  } else if (b == 1) {
    infoOutputter("I65V1 - %s Distortion Calibrateion Data:\n", tele ? "Tele" : "Wide");
    ShowDistortionData(&distCalData, 0);
    // Labels for the charts by index, so chart 2 prints as "chart1000_". None may be 0, which
    // would make ShowDistortionData read the chart as a whole record.
    static int const kDistance[5] = {400, 700, 1000, 1500, 2000};
    for (int i = 0; i < 5; ++i) ShowDistortionData(&distCalData.c30x.chart[i], kDistance[i]);
    if (raw) {
      CStyleByteMapDump(distCalData.raw, 1664,
                        tele ? "unsigned char DistCalDataTele" : "unsigned char DistCalDataWide");
      static char const* const kChart[5] = {"unsigned char Chart400", "unsigned char Chart700",
                                            "unsigned char Chart1000", "unsigned char Chart1500",
                                            "unsigned char Chart2000"};
      for (int i = 0; i < 5; ++i)
        CStyleByteMapDump(reinterpret_cast<u8 const*>(&distCalData.c30x.chart[i]), 208, kChart[i]);
    }
  }
  return 0;
}
