/*
 * Reads numbers from the JSON description and writes them into an image as integers, floats of 16
 * to 64 bits and whole calibration blocks. U, D and Vec check the input, the Put functions set the
 * byte order, and the block writers combine the two at fixed offsets from a block start o.
 * Multi-byte values are little-endian except in the PutBE functions. The Put functions and block
 * writers never grow the image: it must already be large enough, and at() throws on a write past
 * its end. Description errors are thrown as Failure through Fail.
 */
#include "nvmwrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace nvmgen {

// Never returns, so callers can rely on the checked condition in the code after it.
void Fail(std::string const& text) { throw Failure{text}; }

uint32_t U(Json const& fields, char const* key, uint32_t fallback) {
  // Only a missing key gets the fallback; a key that is present with null or a string is an error.
  if (!fields.contains(key)) return fallback;
  Json const& v = fields.at(key);
  if (!v.is_number_integer() && !v.is_number_unsigned()) Fail(std::string("field ") + key + " is not an integer");
  // Read as signed 64-bit so that -1 is seen as negative and rejected, not wrapped to 0xFFFFFFFF.
  int64_t n = v.get<int64_t>();
  if (n < 0 || n > 0xFFFFFFFFll) Fail(std::string("field ") + key + " is out of range");
  return (uint32_t)n;
}

double D(Json const& fields, char const* key, double fallback) {
  if (!fields.contains(key)) return fallback;
  Json const& v = fields.at(key);
  // Integers are accepted as well as fractions, unlike in U.
  if (!v.is_number()) Fail(std::string("field ") + key + " is not a number");
  return v.get<double>();
}

// Low byte first: 0x1234 is stored as 34 12.
void Put16(Image& image, size_t at, uint16_t v) {
  image.at(at) = (uint8_t)v;
  image.at(at + 1) = (uint8_t)(v >> 8);
}
void PutBE16(Image& image, size_t at, uint16_t v) {
  image.at(at) = (uint8_t)(v >> 8);
  image.at(at + 1) = (uint8_t)v;
}
// Stores the low 24 bits, high byte first; anything above them is dropped.
void PutBE24(Image& image, size_t at, uint32_t v) {
  image.at(at) = (uint8_t)(v >> 16);
  image.at(at + 1) = (uint8_t)(v >> 8);
  image.at(at + 2) = (uint8_t)v;
}
void PutBE32(Image& image, size_t at, uint32_t v) {
  PutBE16(image, at, (uint16_t)(v >> 16));
  PutBE16(image, at + 2, (uint16_t)v);
}
void PutF32(Image& image, size_t at, float f) {
  uint32_t bits;
  // Copies the bit pattern; the shifts then fix the byte order on any host. 1.0 is 0x3F800000 and
  // is stored as 00 00 80 3F.
  std::memcpy(&bits, &f, 4);
  for (int i = 0; i < 4; ++i) image.at(at + i) = (uint8_t)(bits >> (8 * i));
}

void PutF24(Image& im, size_t at, double v) {
  uint32_t b = EncodeFloat24((float)v);
  im.at(at) = (uint8_t)b;
  im.at(at + 1) = (uint8_t)(b >> 8);
  im.at(at + 2) = (uint8_t)(b >> 16);
}
// Narrows to float first and then to half, so the value is rounded twice.
void PutF16(Image& im, size_t at, double v) { Put16(im, at, EncodeFloat16((float)v)); }
void PutF64(Image& im, size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) im.at(at + i) = (uint8_t)(bits >> (8 * i));
}
std::vector<double> Vec(Json const& f, char const* key, size_t n) {
  std::vector<double> v = f.value(key, std::vector<double>{});
  if (v.size() > n) Fail(std::string(key) + ": at most " + std::to_string(n) + " values");
  // Callers can index all n entries without checking, as a short or missing list is filled up with
  // zeros.
  v.resize(n, 0.0);
  return v;
}
// The first values are floats and the rest doubles, without padding. Seven values with four
// singles take 16 + 24 = 40 bytes, with none 56; these are the strides the distortion blocks use.
// singles must not exceed the number of values.
void PutCoefficients(Image& im, size_t at, std::vector<double> const& v, size_t singles) {
  for (size_t i = 0; i < singles; ++i) PutF32(im, at + 4 * i, (float)v[i]);
  for (size_t i = singles; i < v.size(); ++i) PutF64(im, at + 4 * singles + 8 * (i - singles), v[i]);
}

// Entries are applied in order, so a later one wins where two overlap. Offsets count from base.
void WriteTyped(Image& im, size_t base, Json const& list) {
  for (Json const& e : list) {
    if (!e.is_array() || e.size() != 3) Fail("a typed value is [type, offset, value]");
    std::string type = e[0].get<std::string>();
    size_t at = base + e[1].get<size_t>();
    double v = e[2].get<double>();
    if (type == "u8")
      im.at(at) = (uint8_t)(int64_t)v;
    else if (type == "u16")
      Put16(im, at, (uint16_t)(int64_t)v);
    else if (type == "u16be")
      PutBE16(im, at, (uint16_t)(int64_t)v);
    else if (type == "s16")
      Put16(im, at, (uint16_t)(int16_t)(int64_t)v);
    else if (type == "u32") {
      Put16(im, at, (uint16_t)(uint32_t)(int64_t)v);
      Put16(im, at + 2, (uint16_t)((uint32_t)(int64_t)v >> 16));
    } else if (type == "f32")
      PutF32(im, at, (float)v);
    else if (type == "F16")
      PutF16(im, at, v);
    else if (type == "F24")
      PutF24(im, at, v);
    else if (type == "f64")
      PutF64(im, at, v);
    else
      Fail("unknown value type " + type);
  }
}

// Handles the variants that need no knowledge of the blocks. True means the image is finished; on
// false the caller must try its own variants. The position at must lie inside the image, as it is
// not checked here.
bool DamageCommon(Image* im, std::string const& variant, size_t at, uint8_t unknown) {
  if (variant == "blank") {
    std::fill(im->begin(), im->end(), 0xFF);
    return true;
  }
  if (variant == "version") {
    (*im)[at] = unknown;
    return true;
  }
  return false;
}

// Returns the end of the furthest typed value, or the given end if that is larger, so a block can
// be sized before the image exists. ["F24", 30, 1.5] stretches a 16-byte block to 33.
size_t TypedEnd(Json const& list, size_t end) {
  // Must list the same types as WriteTyped, or a type that can be written would be refused here.
  static std::map<std::string, size_t> const width = {{"u8", 1},  {"u16", 2}, {"u16be", 2}, {"s16", 2}, {"u32", 4},
                                                      {"f32", 4}, {"F16", 2}, {"F24", 3},   {"f64", 8}};
  for (Json const& e : list) {
    if (!e.is_array() || e.size() != 3) Fail("a typed value is [type, offset, value]");
    auto w = width.find(e[0].get<std::string>());
    if (w == width.end()) Fail("unknown value type " + e[0].get<std::string>());
    end = std::max(end, e[1].get<size_t>() + w->second);
  }
  return end;
}

void WriteBuildInfo(Image& im, size_t o, Json const& f, int generation) {
  if (generation == 1) {
    im.at(o + 2) = (uint8_t)U(f, "cameraProject");
    im.at(o + 3) = (uint8_t)U(f, "projectVersion");
    // The code takes the upper five bits: 3 is stored as 0x18. Actuator and lens below take the
    // upper three.
    im.at(o + 4) = (uint8_t)(U(f, "integratorPlantCode") << 3);
    im.at(o + 5) = (uint8_t)U(f, "cameraBuild");
    im.at(o + 6) = (uint8_t)U(f, "configNumber");
    PutBE32(im, o + 7, U(f, "pppyww"));
    PutBE24(im, o + 11, U(f, "dssss"));
    PutBE32(im, o + 14, U(f, "eeeerx"));
    im.at(o + 18) = (uint8_t)U(f, "ircf");
    im.at(o + 19) = (uint8_t)U(f, "substrate");
    im.at(o + 20) = (uint8_t)U(f, "sensor");
    im.at(o + 21) = (uint8_t)(U(f, "actuator") << 5);
    im.at(o + 22) = (uint8_t)(U(f, "lens") << 5);
    im.at(o + 23) = (uint8_t)U(f, "driver");
    im.at(o + 24) = (uint8_t)U(f, "sphereSensor");
    im.at(o + 25) = (uint8_t)U(f, "aps");
    im.at(o + 26) = (uint8_t)U(f, "flex");
    im.at(o + 27) = (uint8_t)U(f, "stiffener");
    return;
  }
  // Here the project number takes two bytes, which moves each later field up by one compared with
  // generation 1. Bytes 0 and 1 are left to the caller.
  Put16(im, o + 2, (uint16_t)U(f, "cameraProject"));
  im.at(o + 4) = (uint8_t)U(f, "projectVersion");
  im.at(o + 5) = (uint8_t)(U(f, "integratorPlantCode") << 3);
  im.at(o + 6) = (uint8_t)U(f, "cameraBuild");
  im.at(o + 7) = (uint8_t)U(f, "configNumber");
  PutBE32(im, o + 8, U(f, "pppyww"));
  PutBE24(im, o + 12, U(f, "dssss"));
  PutBE32(im, o + 15, U(f, "eeeerx"));
  char const* const codes[] = {"ircf",   "substrate",    "sensor", "actuator", "lens",
                               "driver", "sphereSensor", "aps",    "flex",     "stiffener"};
  for (int i = 0; i < 10; ++i) {
    uint32_t code = U(f, codes[i]);
    // Checked because a larger code would lose its upper bits in the shift below. Code 3 is stored
    // as 0x3A5A.
    if (code > 15) Fail(std::string("field ") + codes[i] + " is a 4-bit code");
    // The low twelve bits are not read; fill them so a reader that looks
    // there is caught.
    Put16(im, o + 19 + 2 * i, (uint16_t)((code << 12) | 0x0A5A));
  }
}

void WriteExtCal(Image& im, size_t o, Json const& f, int revision, int generation) {
  if (generation == 1) {
    char const* const f24[] = {"transX", "transY",      "transZ",      "rotX",         "rotY",
                               "rotZ",   "disChart400", "disChart700", "disChart1000", "disChart2000"};
    // Ten 3-byte values from 2 to 31, so the half floats can start at 0x20. The whole block ends
    // at 0x4C + 4 = 80 bytes; the revision plays no part in this generation.
    for (int i = 0; i < 10; ++i) PutF24(im, o + 2 + 3 * i, D(f, f24[i]));
    char const* const f16[] = {"errEuclideanMean", "errParallelMean", "errPerpendicularMean",
                               "errEuclideanMax",  "errParallelMax",  "errPerpendicularMax"};
    for (int i = 0; i < 6; ++i) PutF16(im, o + 0x20 + 2 * i, D(f, f16[i]));
    PutF24(im, o + 0x2C, D(f, "wideDEFLdt"));
    PutF24(im, o + 0x2F, D(f, "teleDEFLdt"));
    PutF32(im, o + 0x32, (float)D(f, "wideTempCorrectedEFL"));
    PutF16(im, o + 0x36, D(f, "wideTempCorrectedTemp"));
    PutF32(im, o + 0x38, (float)D(f, "teleTempCorrectedEFL"));
    PutF16(im, o + 0x3C, D(f, "teleTempCorrectedTemp"));
    PutF16(im, o + 0x3E, D(f, "refTemp"));
    PutF32(im, o + 0x40, (float)D(f, "wideAPSEFL"));
    PutF32(im, o + 0x44, (float)D(f, "teleAPSEFL"));
    PutF32(im, o + 0x48, (float)D(f, "wideAPSOffset"));
    PutF32(im, o + 0x4C, (float)D(f, "teleAPSOffset"));
    return;
  }
  struct Layout {
    // Offsets from the block start; -1 marks a set the revision does not have.
    int teleWide, wideSwide, deflDt, efl, temp, ref;
  };
  static Layout const layouts[] = {{-1, 0x1E, 0x33, 0x36, 0x3A, 0x4B}, {0x0C, 0x1E, 0x33, 0x36, 0x3A, 0x3C},
                                   {0x0C, -1, 0x21, 0x24, 0x28, 0x30}, {0x0C, -1, 0x21, 0x24, 0x28, 0x2A},
                                   {0x0C, -1, 0x21, 0x24, 0x28, 0x2A}, {0x0C, 0x1E, 0x33, 0x36, 0x3A, 0x3C}};
  // The first row is revision 2 and the last is 7, so the revision must be in that range here.
  Layout const& l = layouts[revision - 2];
  im.at(o + 0x0B) = (uint8_t)U(f, "model", 3);
  int const sets[2] = {l.teleWide, l.wideSwide};
  char const* const names[2] = {"teleWide", "wideSwide"};
  for (int s = 0; s < 2; ++s) {
    if (sets[s] < 0) {
      // A set the revision cannot hold is an error, so that it does not vanish unnoticed.
      if (f.contains(names[s])) Fail(std::string("this revision has no ") + names[s] + " set");
      continue;
    }
    Json const set = f.value(names[s], Json::object());
    std::vector<double> t = Vec(set, "trans", 3), r = Vec(set, "rot", 3);
    for (int i = 0; i < 3; ++i) {
      // A set is 18 bytes, three translations and then three rotations, so teleWide at 0x0C ends
      // where wideSwide starts, at 0x1E.
      PutF24(im, o + sets[s] + 3 * i, t[i]);
      PutF24(im, o + sets[s] + 9 + 3 * i, r[i]);
    }
  }
  PutF24(im, o + l.deflDt, D(f, "DEFLdt"));
  PutF32(im, o + l.efl, (float)D(f, "tempCorrectedEFL"));
  PutF16(im, o + l.temp, D(f, "tempCorrectedTemp"));
  PutF16(im, o + l.ref, D(f, "refTemp"));
  if (revision == 7) {
    // The serial follows refTemp directly: 0x3C + 2 = 0x3E.
    Json const serial = f.value("serial", Json::object());
    PutBE32(im, o + 0x3E, U(serial, "pppyww"));
    PutBE24(im, o + 0x42, U(serial, "dssss"));
    PutBE32(im, o + 0x45, U(serial, "eeeerx"));
  }
}

void PutDistOptics(Image& im, size_t at, Json const& f) {
  // Writes 19 bytes, a float and five 3-byte values. Placed at 6 by PutApproxDistHead, they end at
  // 25, where the coefficient sets begin.
  PutF32(im, at, (float)D(f, "efl"));
  char const* const f24[] = {"radius", "dis_oc_x", "dis_oc_y", "oc_x", "oc_y"};
  for (size_t i = 0; i < 5; ++i) PutF24(im, at + 4 + 3 * i, D(f, f24[i]));
}

void PutCoefficientSets(Image& im, size_t at, size_t stride, Json const& f, char const* const names[4], size_t n,
                        size_t singles) {
  for (size_t s = 0; s < 4; ++s) PutCoefficients(im, at + stride * s, Vec(f, names[s], n), singles);
}

void PutApproxDistHead(Image& im, size_t o, Json const& f, size_t stride, size_t singles) {
  static char const* const kSets[4] = {"base_approx_coef_order", "dynamic_approx_coef_order",
                                       "base_approx_inverse_coef_order", "dynamic_approx_inverse_coef_order"};
  PutF16(im, o + 2, D(f, "error_reprojection_mean"));
  PutF16(im, o + 4, D(f, "error_reprojection_max"));
  PutDistOptics(im, o + 6, f);
  PutCoefficientSets(im, o + 25, stride, f, kSets, 7, singles);
}

void WriteDistCalV5(Image& im, size_t o, Json const& f) {
  // Four sets of 40 bytes end at 25 + 160 = 185, where the chart centres start.
  PutApproxDistHead(im, o, f, 40, 4);
  Json const charts = f.value("charts", Json::array());
  if (charts.size() > 4) Fail("distCal revision 5: four charts (400, 700, 1000, 2000 mm)");
  for (size_t k = 0; k < charts.size(); ++k) {
    Json const& c = charts[k];
    PutF24(im, o + 185 + 6 * k, D(c, "mag_oc_x"));
    PutF24(im, o + 188 + 6 * k, D(c, "mag_oc_y"));
    std::vector<double> pfl = Vec(c, "focus_pfl", 5), dac = Vec(c, "focusDAC", 5), aux = Vec(c, "chartAux", 5);
    for (size_t i = 0; i < 5; ++i) {
      PutF32(im, o + 209 + 20 * k + 4 * i, (float)pfl[i]);
      // The fraction is cut off, not rounded: -3.7 is stored as -3. The value must fit in 16
      // signed bits.
      Put16(im, o + 289 + 10 * k + 2 * i, (uint16_t)(int16_t)dac[i]);
      // Grouped by value and then by chart, the other way round from the two arrays above: the
      // first values of all four charts come first, then the second ones.
      PutF16(im, o + 345 + 8 * i + 2 * k, aux[i]);
    }
  }
  // The chart codes share bytes with the last group of half floats; they
  // are written only when given, after it.
  for (size_t k = 0; k < charts.size(); ++k) {
    Json const& c = charts[k];
    // For chart 0 this replaces the fifth chartAux value of chart 0, and code B that of chart 1.
    // The codes of charts 2 and 3 start at 385, past the shared bytes.
    if (c.contains("chartCodeA")) Put16(im, o + 377 + 4 * k, (uint16_t)(int16_t)D(c, "chartCodeA"));
    if (c.contains("chartCodeB")) Put16(im, o + 379 + 4 * k, (uint16_t)(int16_t)D(c, "chartCodeB"));
  }
  // From here to 442 the values follow each other without gaps, so changing one width moves all
  // those after it.
  PutF32(im, o + 393, (float)D(f, "aps_model_linear_m"));
  PutF32(im, o + 397, (float)D(f, "aps_model_linear_b"));
  PutF32(im, o + 401, (float)D(f, "apsOpticalOffset"));
  PutF24(im, o + 405, D(f, "lensTempEFLTempCo_um_degC"));
  PutF24(im, o + 408, D(f, "lensTempEFLTempCo_mA_ohm"));
  PutF24(im, o + 411, D(f, "lensTempEFLTempCo_um_ohm"));
  PutF32(im, o + 414, (float)D(f, "lensTempT1EFLmm"));
  PutF16(im, o + 418, D(f, "lensTempT1Bz_mA"));
  PutF16(im, o + 420, D(f, "lensTempT1AFRESohm"));
  PutF24(im, o + 422, D(f, "lensTempT1ze_um"));
  PutF16(im, o + 425, D(f, "lensTempT1degC"));
  PutF32(im, o + 427, (float)D(f, "lensTempChangeEFLmm"));
  PutF16(im, o + 431, D(f, "lensTempChangeBz_mA"));
  PutF16(im, o + 433, D(f, "lensTempChangeAFRESohm"));
  PutF24(im, o + 435, D(f, "lensTempChangeze_um"));
  PutF16(im, o + 438, D(f, "lensTempChangedegC"));
  PutF16(im, o + 440, D(f, "pixSize_um"));
}

uint16_t EncodeFloat16(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint16_t sign = (uint16_t)((bits >> 16) & 0x8000u);
  if (std::isinf(value)) return sign | 0x7C00u;
  // NaN gets the same code as positive infinity.
  if (std::isnan(value)) return 0x7C00u;
  // Changes the exponent bias from 127 to 15. 1.5 gives exponent 15 and mantissa 0x200, encoded as
  // 0x3E00.
  int e = (int)((bits >> 23) & 0xFF) - 112;
  uint32_t mant = bits & 0x7FFFFFu;
  uint32_t m = (mant + 0x1000u) >> 13;  // nearest
  // Rounding carried out of the 10 mantissa bits, so the value becomes the next power of two.
  if (m == 0x400u) {
    m = 0;
    ++e;
  }
  // Values below the smallest normal half, 2^-14 after rounding, become a signed zero; no
  // subnormals are written.
  if (e <= 0) return sign;
  // Tested after the carry, so 65520 rounds up and becomes infinity, while 65504 is still encoded.
  if (e >= 31) return sign | 0x7C00u;
  return (uint16_t)(sign | (e << 10) | m);
}

uint32_t EncodeFloat24(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 8) & 0x800000u;
  if (std::isinf(value) || std::isnan(value)) return sign | 0x7F0000u;
  // One sign bit, 7 exponent bits with bias 63 and 16 mantissa bits. -2.5 gives exponent 64 and
  // mantissa 0x4000, encoded as 0xC04000.
  int e = (int)((bits >> 23) & 0xFF) - 64;
  uint32_t m = ((bits & 0x7FFFFFu) + 0x40u) >> 7;
  if (m == 0x10000u) {
    m = 0;
    ++e;
  }
  if (e <= 0) return sign;
  // Exponent 127 is kept for infinity and NaN, so larger values end there too.
  if (e >= 127) return sign | 0x7F0000u;
  return sign | ((uint32_t)e << 16) | m;
}

uint8_t Crc8(uint8_t const* data, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // When the top bit is shifted out, the polynomial is folded in. The single byte 0x01 shifts
    // seven times to 0x80 and then yields 0xD5; empty or all-zero data yields 0.
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80) ? (uint8_t)((crc << 1) ^ 0xD5) : (uint8_t)(crc << 1);
  }
  return crc;
}

}  // namespace nvmgen
