#include "nvmimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace nvmgen {

namespace {

struct Failure {
  std::string text;
};

[[noreturn]] void Fail(std::string const& text) { throw Failure{text}; }

uint32_t U(Json const& fields, char const* key, uint32_t fallback = 0) {
  if (!fields.contains(key)) return fallback;
  Json const& v = fields.at(key);
  if (!v.is_number_integer() && !v.is_number_unsigned()) Fail(std::string("field ") + key + " is not an integer");
  int64_t n = v.get<int64_t>();
  if (n < 0 || n > 0xFFFFFFFFll) Fail(std::string("field ") + key + " is out of range");
  return (uint32_t)n;
}

double D(Json const& fields, char const* key, double fallback = 0.0) {
  if (!fields.contains(key)) return fallback;
  Json const& v = fields.at(key);
  if (!v.is_number()) Fail(std::string("field ") + key + " is not a number");
  return v.get<double>();
}

void Put16(Image& image, size_t at, uint16_t v) {
  image.at(at) = (uint8_t)v;
  image.at(at + 1) = (uint8_t)(v >> 8);
}
void PutBE16(Image& image, size_t at, uint16_t v) {
  image.at(at) = (uint8_t)(v >> 8);
  image.at(at + 1) = (uint8_t)v;
}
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
  std::memcpy(&bits, &f, 4);
  for (int i = 0; i < 4; ++i) image.at(at + i) = (uint8_t)(bits >> (8 * i));
}

// Generation of the block layouts under a header revision.
int Generation(Json const& d, int header) {
  if (header == 1) return 1;
  if (header == 4) return (int)U(d, "generation", 2);
  return 2;
}

uint8_t RevisionByte(std::string const& kind, int revision, int header) {
  if (kind == "overrideCal") return (uint8_t)(revision << 2);
  if (kind == "colorShading") return (uint8_t)(header == 1 ? revision << 2 : (revision & 0x1F) << 2);
  if (kind == "sphereReCal") return (uint8_t)(revision << 4);
  if (kind == "sphereCal") return (uint8_t)(revision & 0x7F);
  return (uint8_t)revision;
}

int MultiPosture(int revision) {
  switch (revision) {
    case 1: return 37;
    case 2: return 26;
    case 3: return 48;
    case 4: return 15;
    default: return -1;
  }
}

struct Placed {
  std::string kind;
  size_t offset;
  size_t length;
  int field;  // directory field, or -1
  bool dual;  // the field is in the dual directory
};

void WriteBuildInfo(Image& im, size_t o, Json const& f, int generation) {
  if (generation == 1) {
    im.at(o + 2) = (uint8_t)U(f, "cameraProject");
    im.at(o + 3) = (uint8_t)U(f, "projectVersion");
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
    if (code > 15) Fail(std::string("field ") + codes[i] + " is a 4-bit code");
    // The low twelve bits are not read; fill them so a reader that looks
    // there is caught.
    Put16(im, o + 19 + 2 * i, (uint16_t)((code << 12) | 0x0A5A));
  }
}

void PutF24(Image& im, size_t at, double v) {
  uint32_t b = EncodeFloat24((float)v);
  im.at(at) = (uint8_t)b;
  im.at(at + 1) = (uint8_t)(b >> 8);
  im.at(at + 2) = (uint8_t)(b >> 16);
}
void PutF16(Image& im, size_t at, double v) { Put16(im, at, EncodeFloat16((float)v)); }
void PutF64(Image& im, size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) im.at(at + i) = (uint8_t)(bits >> (8 * i));
}
std::vector<double> Vec(Json const& f, char const* key, size_t n) {
  std::vector<double> v = f.value(key, std::vector<double>{});
  if (v.size() > n) Fail(std::string(key) + ": at most " + std::to_string(n) + " values");
  v.resize(n, 0.0);
  return v;
}
// Singles, then doubles.
void PutCoefficients(Image& im, size_t at, std::vector<double> const& v, size_t singles) {
  for (size_t i = 0; i < singles; ++i) PutF32(im, at + 4 * i, (float)v[i]);
  for (size_t i = singles; i < v.size(); ++i) PutF64(im, at + 4 * singles + 8 * (i - singles), v[i]);
}

void WriteExtCal(Image& im, size_t o, Json const& f, int revision, int generation) {
  if (generation == 1) {
    char const* const f24[] = {"transX", "transY",      "transZ",      "rotX",         "rotY",
                               "rotZ",   "disChart400", "disChart700", "disChart1000", "disChart2000"};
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
    int teleWide, wideSwide, deflDt, efl, temp, ref;
  };
  static Layout const layouts[] = {{-1, 0x1E, 0x33, 0x36, 0x3A, 0x4B}, {0x0C, 0x1E, 0x33, 0x36, 0x3A, 0x3C},
                                   {0x0C, -1, 0x21, 0x24, 0x28, 0x30}, {0x0C, -1, 0x21, 0x24, 0x28, 0x2A},
                                   {0x0C, -1, 0x21, 0x24, 0x28, 0x2A}, {0x0C, 0x1E, 0x33, 0x36, 0x3A, 0x3C}};
  Layout const& l = layouts[revision - 2];
  im.at(o + 0x0B) = (uint8_t)U(f, "model", 3);
  int const sets[2] = {l.teleWide, l.wideSwide};
  char const* const names[2] = {"teleWide", "wideSwide"};
  for (int s = 0; s < 2; ++s) {
    if (sets[s] < 0) {
      if (f.contains(names[s])) Fail(std::string("this revision has no ") + names[s] + " set");
      continue;
    }
    Json const set = f.value(names[s], Json::object());
    std::vector<double> t = Vec(set, "trans", 3), r = Vec(set, "rot", 3);
    for (int i = 0; i < 3; ++i) {
      PutF24(im, o + sets[s] + 3 * i, t[i]);
      PutF24(im, o + sets[s] + 9 + 3 * i, r[i]);
    }
  }
  PutF24(im, o + l.deflDt, D(f, "DEFLdt"));
  PutF32(im, o + l.efl, (float)D(f, "tempCorrectedEFL"));
  PutF16(im, o + l.temp, D(f, "tempCorrectedTemp"));
  PutF16(im, o + l.ref, D(f, "refTemp"));
  if (revision == 7) {
    Json const serial = f.value("serial", Json::object());
    PutBE32(im, o + 0x3E, U(serial, "pppyww"));
    PutBE24(im, o + 0x42, U(serial, "dssss"));
    PutBE32(im, o + 0x45, U(serial, "eeeerx"));
  }
}

void WriteDistCalH2(Image& im, size_t o, Json const& f, int revision) {
  PutF32(im, o + 11, (float)D(f, "efl"));
  PutF24(im, o + 15, D(f, "radius"));
  PutF24(im, o + 18, D(f, "dis_oc_x"));
  PutF24(im, o + 21, D(f, "dis_oc_y"));
  PutF24(im, o + 24, D(f, "oc_x"));
  PutF24(im, o + 27, D(f, "oc_y"));
  PutCoefficients(im, o + 30, Vec(f, "baseCoef", 8), 5);
  PutCoefficients(im, o + 74, Vec(f, "dynCoef", 8), 5);
  PutCoefficients(im, o + 118, Vec(f, "baseInverseCoef", 8), 5);
  PutCoefficients(im, o + 162, Vec(f, "dynInverseCoef", 8), 5);
  std::vector<double> bo = Vec(f, "basePolynomialOrder", 8), dyo = Vec(f, "dynPolynomialOrder", 8),
                      pfl = Vec(f, "pflChartData", 8);
  for (int i = 0; i < 8; ++i) {
    im.at(o + 206 + i) = (uint8_t)bo[i];
    im.at(o + 214 + i) = (uint8_t)dyo[i];
    PutF16(im, o + 222 + 2 * i, pfl[i]);
  }
  PutF32(im, o + 238, (float)D(f, "aps_model_linear_m"));
  PutF32(im, o + 242, (float)D(f, "aps_model_linear_b"));
  PutF32(im, o + 246, (float)D(f, "apsOpticalOffset"));
  PutF32(im, o + 250, (float)D(f, "pflChartMin"));
  PutF32(im, o + 254, (float)D(f, "pflChartMax"));
  if (revision == 4 || revision == 9 || revision == 10) {
    PutF16(im, o + 275, D(f, revision == 4 ? "pixelSize" : "pixelSizeFirst"));
    if (revision != 4) {
      PutF16(im, o + 271, D(f, "pixelSize"));
      PutF16(im, o + 281, D(f, "distScale"));
    }
  } else {
    PutF16(im, o + 437, D(f, "pixelSize"));
  }
  if (revision == 3) {
    Put16(im, o + 433, (uint16_t)(int16_t)D(f, "distCalCode"));
    PutF16(im, o + 435, D(f, "distCalValue"));
  }
}

void WriteDistCalV5(Image& im, size_t o, Json const& f) {
  PutF16(im, o + 2, D(f, "error_reprojection_mean"));
  PutF16(im, o + 4, D(f, "error_reprojection_max"));
  PutF32(im, o + 6, (float)D(f, "efl"));
  PutF24(im, o + 10, D(f, "radius"));
  PutF24(im, o + 13, D(f, "dis_oc_x"));
  PutF24(im, o + 16, D(f, "dis_oc_y"));
  PutF24(im, o + 19, D(f, "oc_x"));
  PutF24(im, o + 22, D(f, "oc_y"));
  PutCoefficients(im, o + 25, Vec(f, "base_approx_coef_order", 7), 4);
  PutCoefficients(im, o + 65, Vec(f, "dynamic_approx_coef_order", 7), 4);
  PutCoefficients(im, o + 105, Vec(f, "base_approx_inverse_coef_order", 7), 4);
  PutCoefficients(im, o + 145, Vec(f, "dynamic_approx_inverse_coef_order", 7), 4);
  Json const charts = f.value("charts", Json::array());
  if (charts.size() > 4) Fail("distCal revision 5: four charts (400, 700, 1000, 2000 mm)");
  for (size_t k = 0; k < charts.size(); ++k) {
    Json const& c = charts[k];
    PutF24(im, o + 185 + 6 * k, D(c, "mag_oc_x"));
    PutF24(im, o + 188 + 6 * k, D(c, "mag_oc_y"));
    std::vector<double> pfl = Vec(c, "focus_pfl", 5), dac = Vec(c, "focusDAC", 5), aux = Vec(c, "chartAux", 5);
    for (size_t i = 0; i < 5; ++i) {
      PutF32(im, o + 209 + 20 * k + 4 * i, (float)pfl[i]);
      Put16(im, o + 289 + 10 * k + 2 * i, (uint16_t)(int16_t)dac[i]);
      PutF16(im, o + 345 + 8 * i + 2 * k, aux[i]);
    }
  }
  // The chart codes share bytes with the last group of half floats; they
  // are written only when given, after it.
  for (size_t k = 0; k < charts.size(); ++k) {
    Json const& c = charts[k];
    if (c.contains("chartCodeA")) Put16(im, o + 377 + 4 * k, (uint16_t)(int16_t)D(c, "chartCodeA"));
    if (c.contains("chartCodeB")) Put16(im, o + 379 + 4 * k, (uint16_t)(int16_t)D(c, "chartCodeB"));
  }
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

// Values at offsets with a type: "u8", "u16", "u16be", "s16", "u32",
// "f32", "F16", "F24", "f64". Used for any block and for the image itself.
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

void WriteKind(Image& im, Placed const& p, Json const& block, int revision, int header, int generation);

void WriteBlock(Image& im, Placed const& p, Json const& block, int revision, int header, int generation) {
  size_t o = p.offset;
  if (block.contains("raw")) {
    std::vector<int> bytes = block.at("raw").get<std::vector<int>>();
    for (size_t i = 0; i < bytes.size(); ++i) im.at(o + i) = (uint8_t)bytes[i];
  } else {
    WriteKind(im, p, block, revision, header, generation);
  }
  if (block.contains("typed")) WriteTyped(im, o, block.at("typed"));
}

void WriteKind(Image& im, Placed const& p, Json const& block, int revision, int header, int generation) {
  Json const fields = block.contains("fields") ? block.at("fields") : Json::object();
  size_t o = p.offset;
  im.at(o) = RevisionByte(p.kind, revision, header);
  std::string const& k = p.kind;
  if (k == "buildInfo") {
    WriteBuildInfo(im, o, fields, generation);
  } else if (k == "dualBuildInfo") {
    im.at(o + 8) = (uint8_t)U(fields, "config");
    im.at(o + 25) = (uint8_t)U(fields, "posture");
  } else if (k == "multiBuildInfo") {
    im.at(o + 9) = (uint8_t)U(fields, "config");
    im.at(o + MultiPosture(revision)) = (uint8_t)U(fields, "posture");
  } else if (k == "colorReCal") {
    Put16(im, o + 2, (uint16_t)U(fields, "rg"));
    Put16(im, o + 4, (uint16_t)U(fields, "bg"));
    Put16(im, o + (generation == 1 ? 6 : 10), EncodeFloat16((float)D(fields, "aeRatio")));
  } else if (k == "fpdc") {
    std::vector<double> c = fields.value("coeffs", std::vector<double>{});
    if (c.size() > 14) Fail("fpdc: at most 14 coefficients");
    c.resize(14, 0.0);
    for (int i = 0; i < 14; ++i) PutF32(im, o + 2 + 4 * i, (float)c[i]);
    im.at(o + 1) = fields.contains("crc") ? (uint8_t)U(fields, "crc") : Crc8(&im[o + 2], 56);
  } else if (k == "dpcTagging") {
    im.at(o + 4) = (uint8_t)U(fields, "d50Count");
    im.at(o + 26) = (uint8_t)U(fields, "darkCount");
    std::vector<int> d50 = fields.value("d50", std::vector<int>{});
    std::vector<int> dark = fields.value("dark", std::vector<int>{});
    if (d50.size() > 19 || dark.size() > 19) Fail("dpcTagging: a list holds 19 bytes");
    for (size_t i = 0; i < d50.size(); ++i) im.at(o + 5 + i) = (uint8_t)d50[i];
    for (size_t i = 0; i < dark.size(); ++i) im.at(o + 27 + i) = (uint8_t)dark[i];
  } else if (k == "colorShading") {
    // Fixed grids for the first revisions, width x height for the others.
    bool sized = generation == 2 && revision >= 2;
    size_t grid =
        sized ? (size_t)4 * U(fields, "width") * U(fields, "height") : (generation == 1 && revision == 34 ? 884 : 660);
    if (sized) {
      im.at(o + 2) = (uint8_t)U(fields, "width");
      im.at(o + 3) = (uint8_t)U(fields, "height");
    }
    for (size_t i = 0; i < grid; ++i) im.at(o + 4 + i) = (uint8_t)(i * 7 + U(fields, "seed", 3));
    if (fields.value("crc", false)) {
      im.at(o) |= 1;
      size_t length = 2 + grid + U(fields, "crcExtra", 0);
      im.at(o + 1) = Crc8(&im.at(o + 2), length);
    }
  } else if (k == "sphereReCal") {
    im.at(o) |= (uint8_t)((fields.contains("fudge") ? 0x04 : 0) | (fields.contains("neutral") ? 0x02 : 0));
    if (fields.contains("fudge")) PutF16(im, o + 2, D(fields, "fudge"));
    std::vector<double> n = Vec(fields, "neutral", 2);
    PutF16(im, o + 4, n[0]);
    PutF16(im, o + 6, n[1]);
  } else if (k == "colorAFCal" || k == "overrideCal" || k == "sphereCal") {
    // Written through "typed" values.
  } else if (k == "apsComCal") {
    // Written through "typed" values.
  } else if (k == "extCal") {
    WriteExtCal(im, o, fields, revision, generation);
  } else if (k == "distCal") {
    if (generation == 1)
      WriteDistCalV5(im, o, fields);
    else
      WriteDistCalH2(im, o, fields, revision);
  } else {
    Fail("block kind " + k + " needs \"raw\" bytes");
  }
}

// Lays out and writes a block-format image; the placement of every block
// is returned for the damaged variants.
Image BuildBlocks(Json const& d, std::vector<Placed>* placed) {
  int header = (int)U(d, "header", 2);
  if (header < 1 || header > 4) Fail("header revision must be 1 to 4");
  int generation = Generation(d, header);
  Json const blocks = d.value("blocks", Json::array());
  size_t cursor = (size_t)U(d, "dataStart", 64);
  size_t dualOffset = 0;
  bool anyDual = false;
  for (Json const& b : blocks)
    if (header == 1 && DualField(b.value("kind", "")) >= 0) anyDual = true;
  if (anyDual) {
    dualOffset = d.contains("dualHeaderOffset") ? U(d, "dualHeaderOffset") : cursor;
    cursor = std::max(cursor, dualOffset + 16);
  }
  std::vector<Placed> list;
  for (Json const& b : blocks) {
    std::string kind = b.value("kind", "");
    int revision = (int)U(b, "revision", 1);
    size_t length = b.contains("raw") ? b.at("raw").size() : BlockLength(kind, revision, generation);
    if (kind == "colorShading" && !b.contains("raw")) {
      Json const f = b.value("fields", Json::object());
      bool sized = generation == 2 && revision >= 2;
      length = 4 +
               (sized ? (size_t)4 * U(f, "width") * U(f, "height") : (generation == 1 && revision == 34 ? 884 : 660)) +
               U(f, "crcExtra", 0);
    }
    // Typed values may reach past the reader's bytes; the block holds them.
    if (b.contains("typed"))
      for (Json const& e : b.at("typed")) {
        static std::map<std::string, size_t> const width = {{"u8", 1},  {"u16", 2}, {"u16be", 2},
                                                            {"s16", 2}, {"u32", 4}, {"f32", 4},
                                                            {"F16", 2}, {"F24", 3}, {"f64", 8}};
        if (!e.is_array() || e.size() != 3) Fail("a typed value is [type, offset, value]");
        auto w = width.find(e[0].get<std::string>());
        if (w == width.end()) Fail("unknown value type " + e[0].get<std::string>());
        length = std::max(length, e[1].get<size_t>() + w->second);
      }
    if (length == 0) Fail("unknown block kind or revision: " + kind + " " + std::to_string(revision));
    Placed p{kind, 0, length, -1, false};
    if (header == 1 && DualField(kind) >= 0) {
      p.field = DualField(kind);
      p.dual = true;
    } else {
      p.field = DirectoryField(kind, header);
      if (p.field < 0) Fail("header revision " + std::to_string(header) + " has no field for " + kind);
    }
    if (b.contains("offset")) {
      p.offset = U(b, "offset");
    } else {
      p.offset = (cursor + 15) & ~(size_t)15;
      cursor = p.offset + length;
    }
    if (p.offset > 0xFFFF) Fail("block offset beyond 16 bits");
    list.push_back(p);
  }
  size_t end = std::max(HeaderSize(header), anyDual ? dualOffset + 16 : 0);
  for (Placed const& p : list) end = std::max(end, p.offset + p.length);
  size_t size = d.contains("size") ? (size_t)U(d, "size") : end;
  if (size < end) Fail("size " + std::to_string(size) + " is smaller than the layout (" + std::to_string(end) + ")");
  Image im(size, (uint8_t)U(d, "fill", 0));
  for (size_t i = 0; i < HeaderSize(header); ++i) im[i] = 0;
  im[2] = (uint8_t)header;
  if (header == 4) {
    Put16(im, 4, (uint16_t)U(d, "module", 0xFFFF));
    im[6] = (uint8_t)generation;
  }
  if (anyDual) {
    for (int i = 0; i < 16; ++i) im[dualOffset + i] = 0;
    im[dualOffset] = (uint8_t)U(d, "dualRevision", 1);
    Put16(im, 26, (uint16_t)dualOffset);
  }
  if (d.contains("sensorCalAddress")) {
    int field = DirectoryField("sensorCal", header);
    if (field < 0) Fail("header revision has no sensor calibration address");
    Put16(im, field, (uint16_t)U(d, "sensorCalAddress"));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    Json const& b = blocks[i];
    WriteBlock(im, list[i], b, (int)U(b, "revision", 1), header, generation);
    Put16(im, list[i].dual ? dualOffset + list[i].field : (size_t)list[i].field, (uint16_t)list[i].offset);
  }
  if (d.contains("imageTyped")) WriteTyped(im, 0, d.at("imageTyped"));
  if (placed != nullptr) *placed = list;
  return im;
}

// I65 distortion fields: block offset, width (negative: plain signed 16-bit
// big-endian over 2^-width), integer bits, constant (1 = EFL, 2 = 2.8).
struct I65Field {
  std::string name;
  int block;
  int bytes;
  int k;
  int constant;
};

std::vector<I65Field> I65MainFields() {
  std::vector<I65Field> v = {
      {"error_reprojection_mean", 0, 4, 7, 0},
      {"error_reprojection_max", 4, 4, 7, 0},
      {"efl", 8, 4, 1, 1},
      {"radius", 12, 2, 1, 2},
      {"oc_x", 14, 2, 1, 0},
      {"oc_y", 16, 2, 1, 0},
      {"dis_oc_x", 18, 2, 1, 0},
      {"dis_oc_y", 20, 2, 1, 0},
      {"aps_model_linear_m", 494, -22, 0, 0},
      {"aps_model_linear_b", 496, -12, 0, 0},
  };
  static char const* const kSets[] = {"base_inverse_order", "dynamic_inverse_order", "base_order", "dynamic_order"};
  static int const kSetBlock[] = {22, 54, 86, 118};
  static int const kK[] = {8, 7, 6, 5, 2};
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 7; ++j) {
      v.push_back({std::string(kSets[s]) + "_" + std::to_string(2 * j + 2),
                   kSetBlock[s] + (j < 5 ? 4 * j : 20 + 6 * (j - 5)), j < 5 ? 4 : 6, j < 5 ? kK[j] : 1, 0});
    }
  static char const* const kApprox[] = {"base_approx_inverse_coef_order", "dynamic_approx_inverse_coef_order",
                                        "base_approx_coef_order", "dynamic_approx_coef_order"};
  static int const kApproxBlock[] = {350, 386, 422, 458};
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 8; ++j) {
      int block = kApproxBlock[s] + (j < 5 ? 4 * j : j < 7 ? 20 + 6 * (j - 5) : 32);
      v.push_back({std::string(kApprox[s]) + "_" + std::to_string(2 * j + 2), block, j < 5 || j == 7 ? 4 : 6,
                   j < 5   ? kK[j]
                   : j < 7 ? 1
                           : 7,
                   0});
    }
  return v;
}

void PutI65(Image& im, size_t at, double value, int bytes, int k, double constant, std::string const& name) {
  if (bytes < 0) {
    double scaled = std::round(value * std::ldexp(1.0, -bytes));
    if (scaled < -32768 || scaled > 32767) Fail(name + " does not fit");
    PutBE16(im, at, (uint16_t)(int16_t)scaled);
    return;
  }
  if (!EncodeI65Fixed(value, bytes, k, constant, &im.at(at))) Fail(name + " does not fit its field");
}

Image BuildI65(Json const& d) {
  std::string variant = d.value("variant", "tele");
  bool tele = variant == "tele";
  if (!tele && variant != "wide") Fail("variant must be tele or wide");
  size_t size = d.contains("size") ? (size_t)U(d, "size") : 2048;
  if (size < 1938) Fail("an I65 image holds at least 1938 bytes");
  Image im(size, (uint8_t)U(d, "fill", 0));
  Json const b = d.value("buildInfo", Json::object());
  im[0] = tele ? 20 : 243;
  im[1] = (uint8_t)U(b, "cameraProject");
  im[2] = (uint8_t)U(b, "projectVersion");
  im[3] = (uint8_t)(U(b, "integratorPlantCode") << 3);
  im[4] = (uint8_t)U(b, "cameraBuild", 0x50);
  im[5] = (uint8_t)U(b, "configNumber");
  im[6] = (uint8_t)U(b, "ircf");
  im[8] = (uint8_t)U(b, "sensor");
  im[9] = (uint8_t)(U(b, "actuator") << 5);
  im[10] = (uint8_t)(U(b, "lens") << 5);
  im[11] = (uint8_t)U(b, "driver");
  im[12] = (uint8_t)U(b, "sphereSensor");
  im[13] = (uint8_t)U(b, "aps");
  im[14] = (uint8_t)U(b, "flex");
  im[15] = (uint8_t)U(b, "stiffener");
  PutBE32(im, 19, U(b, "pppyww"));
  PutBE24(im, 23, U(b, "dssss"));
  PutBE32(im, 26, U(b, "eeeerx"));

  size_t const dist = 1440;
  double efl = tele ? (double)6.6f : (double)4.0f;
  Json const dd = d.value("distortion", Json::object());
  for (I65Field const& f : I65MainFields()) {
    double c = f.constant == 1 ? efl : f.constant == 2 ? (double)2.8f : 0.0;
    PutI65(im, dist + f.block, D(dd, f.name.c_str(), f.bytes < 0 ? 0.0 : c), f.bytes, f.k, c, f.name);
  }
  Json const charts = dd.value("charts", Json::array());
  for (int i = 0; i < 5; ++i) {
    Json const ch = i < (int)charts.size() ? charts[i] : Json::object();
    PutI65(im, dist + 150 + 4 * i, D(ch, "mag_oc_x"), 2, 1, 0, "mag_oc_x");
    PutI65(im, dist + 152 + 4 * i, D(ch, "mag_oc_y"), 2, 1, 0, "mag_oc_y");
    std::vector<double> pfl = ch.value("focus_pfl", std::vector<double>(5, efl));
    pfl.resize(5, efl);
    for (int j = 0; j < 5; ++j) PutI65(im, dist + 170 + 20 * i + 4 * j, pfl[j], 4, 1, efl, "focus_pfl");
    PutI65(im, dist + 320 + 4 * i, D(ch, "focus3_pfl_zestimate"), 4, 15, 0, "focus3_pfl_zestimate");
    PutI65(im, dist + 340 + 2 * i, D(ch, "focus3_sensor_temp"), -8, 0, 0, "focus3_sensor_temp");
  }
  if (tele) PutI65(im, 1056, D(d, "transX"), 4, 7, 0, "transX");
  return im;
}

// ---- whole-image layout (layout versions 1 to 7) ----

// Where a block kind's offset is written: a field of the header (table),
// of the dual header (dual), or a fixed image offset (fixed).
struct WholePlace {
  enum Where { kTable, kDual, kFixed, kFixedDual } where;
  size_t at;
};

bool WholePlaceOf(std::string const& kind, int version, WholePlace* p) {
  static std::map<std::string, size_t> const table = {
      {"buildInfo", 6},     {"colorAFCal", 8},   {"overrideCal", 10}, {"colorShading", 12}, {"defectMap", 16},
      {"fpcGainTable", 18}, {"fpcXTalkMap", 20}, {"sphereCal", 22},   {"apsCal", 24},       {"fpdc", 28}};
  auto t = table.find(kind);
  if (t != table.end()) {
    *p = {WholePlace::kTable, t->second};
    return true;
  }
  if (kind == "extCalFixed") {
    *p = {WholePlace::kFixed, 0x45C};
    return true;
  }
  if (kind == "sphereReCalFixed") {
    *p = {WholePlace::kFixed, 0x450};
    return true;
  }
  static std::map<std::string, size_t> const dualV1 = {
      {"dualCamera", 2}, {"sphereReCal", 6}, {"extCal", 8}, {"distCal", 10}};
  static std::map<std::string, size_t> const dualLater = {{"dualCamera", 2},    {"dualColorReCal", 6},
                                                          {"colorOverride", 8}, {"sphereReCal", 10},
                                                          {"extCal", 12},       {"distCal", 14}};
  auto const& dual = version == 1 ? dualV1 : dualLater;
  auto d = dual.find(kind);
  if (d == dual.end()) return false;
  *p = {WholePlace::kDual, d->second};
  return true;
}

// Layout A of the distortion block: five charts, all coefficients doubles.
void WriteDistCalA(Image& im, size_t o, Json const& f) {
  PutF16(im, o + 2, D(f, "error_reprojection_mean"));
  PutF16(im, o + 4, D(f, "error_reprojection_max"));
  PutF32(im, o + 6, (float)D(f, "efl"));
  PutF24(im, o + 10, D(f, "radius"));
  PutF24(im, o + 13, D(f, "dis_oc_x"));
  PutF24(im, o + 16, D(f, "dis_oc_y"));
  PutF24(im, o + 19, D(f, "oc_x"));
  PutF24(im, o + 22, D(f, "oc_y"));
  PutCoefficients(im, o + 25, Vec(f, "base_approx_coef_order", 7), 0);
  PutCoefficients(im, o + 81, Vec(f, "dynamic_approx_coef_order", 7), 0);
  PutCoefficients(im, o + 137, Vec(f, "base_approx_inverse_coef_order", 7), 0);
  PutCoefficients(im, o + 193, Vec(f, "dynamic_approx_inverse_coef_order", 7), 0);
  Json const charts = f.value("charts", Json::array());
  if (charts.size() > 5) Fail("distCal layout A: five charts (400, 700, 1000, 1500, 2000 mm)");
  for (size_t i = 0; i < charts.size(); ++i) {
    Json const& c = charts[i];
    PutF24(im, o + 249 + 6 * i, D(c, "mag_oc_x"));
    PutF24(im, o + 252 + 6 * i, D(c, "mag_oc_y"));
    std::vector<double> pfl = Vec(c, "focus_pfl", 5);
    for (size_t k = 0; k < 5; ++k) PutF32(im, o + 279 + 20 * i + 4 * k, (float)pfl[k]);
    PutF24(im, o + 379 + 3 * i, D(c, "focus3_pfl_zestimate"));
    PutF24(im, o + 394 + 3 * i, D(c, "focus3_sensor_temp"));
  }
  PutF32(im, o + 409, (float)D(f, "aps_model_linear_m"));
  PutF32(im, o + 413, (float)D(f, "aps_model_linear_b"));
}

// ---- the APS (focus-sensor) calibration block of the whole-image layout ----

// The block's layout: "wide" or "tele" (layout version 1), "v2", "v3" or
// "v4" (layout versions 4 to 7); by default chosen from the revision.
int ApsLayout(Json const& b) {
  static std::map<std::string, int> const names = {{"wide", 0}, {"tele", 1}, {"v2", 2}, {"v3", 3}, {"v4", 4}};
  if (b.contains("layout")) {
    auto n = names.find(b.at("layout").get<std::string>());
    if (n == names.end()) Fail("apsCal: layout is wide, tele, v2, v3 or v4");
    return n->second;
  }
  int r = (int)U(b, "revision", 1);
  if (r == 6 || r == 7 || r == 17) return 4;
  if (r == 5) return 3;
  if (r == 3 || r == 4) return 2;
  return 0;
}

size_t ApsLength(int layout) {
  static size_t const length[5] = {0x108, 0xfe, 0x101, 0x11b, 0x12a};
  return length[layout];
}

// One named value: its type and its offset in each layout (wide, tele, v2,
// v3, v4), -1 where the layout has none.
struct ApsValue {
  char const* name;
  char const* type;
  int at[5];
};

ApsValue const kApsValues[] = {
    {"apsCalibrationOption", "u8", {0x0c, 0x0c, 0x02, 0x02, 0x02}},
    {"apsFlags", "u8", {-1, -1, -1, -1, 0x03}},
    {"apsCurrentBiasReg", "u16be", {0x0e, 0x0e, 0x0a, 0x0a, 0x0a}},
    {"afeOffsetRegC", "u16", {-1, 0x10, -1, -1, -1}},
    {"afeOffsetReg", "u16", {0x12, 0x12, 0x0e, 0x0e, 0x0e}},
    {"afeGainReg", "u16be", {0x14, 0x14, -1, -1, -1}},
    {"afeGainRegLE", "u16", {-1, -1, 0x10, 0x10, 0x10}},
    {"afResFrequencyS16", "s16", {0x16, 0x16, -1, -1, -1}},
    {"apsModelWord", "u16", {0x1a, 0x1a, 0x1a, 0x1a, 0x1a}},
    {"eflModelTempS16", "s16", {0x21, 0x21, -1, -1, -1}},
    {"pflChartDistance", "s16", {-1, -1, 0x12, 0x12, 0x12}},
    {"singleModulePFL", "f32", {-1, -1, 0x14, 0x14, 0x14}},
    {"calTempA", "F16", {-1, -1, 0x18, 0x18, 0x18}},
    {"PFL_Temp_Delta", "F16", {-1, -1, 0x1c, 0x1c, 0x1c}},
    {"pflValue", "F16", {-1, -1, 0x1e, 0x1e, 0x1e}},
    {"chartDistanceB", "s16", {-1, -1, 0x22, 0x22, 0x22}},
    {"calTempB", "F16", {-1, -1, 0x28, 0x28, 0x28}},
    {"zA", "F16", {-1, -1, -1, -1, 0x2e}},
    {"afResFrequency", "F16", {-1, -1, 0x32, 0x32, 0x32}},
    {"afResFrequencyQ", "F16", {-1, -1, -1, 0x34, 0x34}},
    {"APS_Delta_C0", "F24", {0x2c, 0x2c, 0x3e, 0x3e, 0x3e}},
    {"APS_Delta_C1", "F24", {0x2f, 0x2f, 0x41, 0x41, 0x41}},
    {"APS_Delta_C2", "F24", {0x32, 0x32, 0x44, 0x44, 0x44}},
    {"APS_Lin_C0", "F24", {0x102, 0x38, 0x47, 0x47, 0x47}},
    {"APS_Lin_C1", "F24", {0x105, 0x3b, 0x4a, 0x4a, 0x4a}},
    {"coilInitialRes_Delta", "fx88", {0x38, 0x3e, -1, -1, -1}},
    {"ApsInitialTemp_Delta", "fx88", {0x3a, 0x40, -1, -1, -1}},
    {"pAps_B_zPos", "F16", {-1, -1, -1, -1, 0x67}},
    {"alpha_Delta", "F24", {0x54, 0x5a, 0x70, 0x70, 0x70}},
    {"beta_Delta", "F24", {0x57, 0x5d, 0x6d, 0x6d, 0x6d}},
    {"APS_Delta_A1", "F24", {0x5a, 0x60, 0x73, 0x73, 0x73}},
    {"APS_Delta_A2", "F24", {0x5d, 0x63, 0x76, 0x76, 0x76}},
    {"rho_Delta", "F24", {0x60, 0x66, 0x79, 0x79, 0x79}},
    {"ApsInitialTempF16", "F16", {-1, -1, 0x7c, 0x7c, 0x7c}},
    {"coilInitialResF16", "F16", {-1, -1, 0x7e, 0x7e, 0x7e}},
    {"endstop_MI_Delta", "u16", {0x6f, 0x75, 0x80, 0x80, 0x80}},
    {"endstop_Delta_B", "u16", {-1, -1, 0x82, 0x86, 0x86}},
    {"endstop_Delta_C", "u16", {0x71, 0x77, 0x84, 0x88, 0x88}},
    {"endstop_Delta_D", "u16", {-1, -1, -1, -1, 0x8a}},
    {"endstop_coil_res", "u16", {0x75, 0x7b, -1, -1, -1}},
    {"endstop_APS_Delta_temp", "fx88", {0x77, 0x7d, -1, -1, -1}},
    {"endstop_APS_Delta_tempF16", "F16", {-1, -1, 0x88, 0x90, 0x90}},
    {"endstop_Delta_B_temp", "F24", {0x7b, 0x81, -1, -1, -1}},
    {"endstop_Delta_C_temp", "F24", {0x7e, 0x84, -1, -1, -1}},
    {"endstop_Delta_B_tempF16", "F16", {-1, -1, 0x8a, 0x92, 0x92}},
    {"endstop_Delta_C_tempF16", "F16", {-1, -1, 0x8c, 0x94, 0x94}},
    {"endstop_Delta_D_temp", "F16", {-1, -1, -1, -1, 0x96}},
    {"Bottom_endStop_DAC", "u16", {0xf6, 0xfc, 0x90, 0x98, 0x98}},
    {"linear_Bottom_Delta_DAC", "u16", {-1, -1, -1, -1, 0x9a}},
    {"linear_Top_Delta_DAC", "u16", {-1, -1, -1, -1, 0x9c}},
    {"Top_endStop_DAC", "u16", {-1, -1, -1, -1, 0x9e}},
    {"aps_bottomEndStop_zPos", "F16", {-1, -1, -1, -1, 0xa0}},
    {"linear_zLaser_BottomLin", "s16", {-1, -1, -1, 0xa2, -1}},
    {"linear_zLaser_TopLin", "s16", {-1, -1, -1, 0xa4, -1}},
    {"linear_zLaser_BottomLinF16", "F16", {-1, -1, -1, -1, 0xa2}},
    {"linear_zLaser_TopLinF16", "F16", {-1, -1, -1, -1, 0xa4}},
    {"aps_topEndStop_zPos", "F16", {-1, -1, -1, -1, 0xa6}},
    {"Bz_emCoupling_p_Delta", "F24", {0x93, 0x99, 0x98, 0xa8, 0xa8}},
    {"Bz_emCoupling_n_Delta", "F24", {0x96, 0x9c, 0x9b, 0xab, 0xab}},
    {"Cross_AF_emCoupling_C0", "F24", {0x69, 0x69, 0xa4, 0xbe, 0xbe}},
    {"Cross_AF_emCoupling_C1", "F24", {0x6c, 0x6c, 0xa7, 0xc1, 0xc1}},
    {"ois_inter_b1", "F24", {0x99, 0x9f, 0x9e, 0xb8, 0xb8}},
    {"ois_inter_b2", "F24", {0x9c, 0xa2, 0xa1, 0xbb, 0xbb}},
    {"vcmSensitivity", "F24", {0xf3, 0xf9, 0xfe, 0x118, 0x127}},
    {"vcmSensitivityInverse", "F24", {-1, -1, -1, -1, 0x118}},
};

void PutTyped(Image& im, size_t at, std::string const& type, double v) {
  if (type == "fx88") {
    Put16(im, at, (uint16_t)(int16_t)std::lround(v * 256.0));
    return;
  }
  Json one = Json::array({Json::array({type, 0, v})});
  WriteTyped(im, at, one);
}

// The APS block from named values; arrays: "ois_inter", "ois_inter_M",
// "pair_ois_inter", "pair_ois_inter_M" (six each, with "set" A or B: which
// camera's group comes first), "aps_vcm_mAum" and "aps_vcm_ummA" (four).
void WriteApsCal(Image& im, size_t o, Json const& b) {
  int layout = ApsLayout(b);
  Json const f = b.value("fields", Json::object());
  for (auto it = f.begin(); it != f.end(); ++it) {
    std::string const& key = it.key();
    if (key == "ois_inter" || key == "ois_inter_M" || key == "pair_ois_inter" || key == "pair_ois_inter_M" ||
        key == "aps_vcm_mAum" || key == "aps_vcm_ummA" || key == "set")
      continue;
    ApsValue const* v = nullptr;
    for (ApsValue const& a : kApsValues)
      if (key == a.name) v = &a;
    if (v == nullptr) Fail("apsCal: unknown field " + key);
    if (v->at[layout] < 0) Fail("apsCal: field " + key + " is not in this layout");
    PutTyped(im, o + (size_t)v->at[layout], v->type, it.value().get<double>());
  }
  bool setA = f.value("set", std::string("A")) == "A";
  // Offsets of the own group and of the other camera's group.
  size_t first = layout <= 1 ? 0x9f + (layout == 1 ? 6 : 0) : layout == 2 ? 0xaa : 0xc4;
  size_t second = layout <= 1 ? 0xc3 + (layout == 1 ? 6 : 0) : layout == 2 ? 0xce : 0xe8;
  size_t own = layout <= 1 || setA ? first : second, pair = layout <= 1 || setA ? second : first;
  size_t const macro = 0x12;  // the macro group follows the neutral one
  static size_t const kMilliamps[5] = {0xe7, 0xed, 0xf2, 0x10c, 0x10c};
  struct Group {
    char const* key;
    size_t at;
    size_t n;
  } const groups[] = {
      {"ois_inter", own, 6},
      {"ois_inter_M", own + macro, 6},
      {"pair_ois_inter", pair, 6},
      {"pair_ois_inter_M", pair + macro, 6},
      {"aps_vcm_mAum", kMilliamps[layout], 4},
      {"aps_vcm_ummA", 0x11b, 4},
  };
  for (Group const& g : groups) {
    if (!f.contains(g.key)) continue;
    if (std::string(g.key) == "aps_vcm_ummA" && layout != 4) Fail("apsCal: aps_vcm_ummA is in layout v4 only");
    std::vector<double> v = Vec(f, g.key, g.n);
    for (size_t k = 0; k < g.n; ++k) PutF24(im, o + g.at + 3 * k, v[k]);
  }
}

// The colour and focus values shared by the colour, override and colour
// override blocks.
void WriteColorAF(Image& im, size_t o, Json const& f) {
  char const* const names[] = {"rgA", "bgA", "rgD50", "bgD50", "infDown", "macroUp"};
  for (int i = 0; i < 6; ++i) Put16(im, o + 2 + 2 * i, (uint16_t)U(f, names[i]));
  Put16(im, o + 16, (uint16_t)U(f, "infDownPeak"));
  Put16(im, o + 18, (uint16_t)U(f, "macroUpPeak"));
}

size_t WholeLength(std::string const& kind, int revision, int version) {
  if (kind == "buildInfo") return 28;
  if (kind == "colorAFCal") return 62;
  if (kind == "overrideCal" || kind == "colorOverride") return 20;  // the colour block's first 20 bytes
  if (kind == "colorShading") return 664;
  if (kind == "fpdc") return 58;
  if (kind == "dualCamera") return 26;
  if (kind == "dualColorReCal") return 14;
  if (kind == "distCal") return version == 1 ? 417 : 442;
  if (kind == "extCalFixed") return 80;  // read as revision 2 once relabelled
  if (kind == "extCal") return revision == 1 ? 5 : 80;
  if (kind == "sphereCal") return 0x86;  // through the extended layout
  if (kind == "apsCal") return 64;       // a block given through typed values
  return 16;                             // defect map, focus-pixel tables, re-calibration blocks
}

struct WholePlaced {
  std::string kind;
  size_t offset;
  size_t length;
  WholePlace place;
};

int DefaultDualRevision(int version) {
  static int const revisions[8] = {0, 1, 2, 2, 2, 2, 3, 4};
  return revisions[version];
}

// The dual header sits at 0x3F0 for version 1, for version 2 when the
// camera build is above 63 or the module is project 25 / version 14 /
// build 4; everywhere else at the header's offset 26.
bool DualFixed(Json const& d, int version) {
  if (d.contains("dualFixed")) return d.at("dualFixed").get<bool>();
  if (version == 1) return true;
  if (version != 2) return false;
  Json const blocks = d.value("blocks", Json::array());
  for (Json const& b : blocks)
    if (b.value("kind", "") == "buildInfo") {
      Json const f = b.value("fields", Json::object());
      uint32_t build = U(f, "cameraBuild"), project = U(f, "cameraProject"), pv = U(f, "projectVersion");
      return build > 63 || (project == 25 && pv == 14 && build == 4);
    }
  return false;
}

Image BuildWhole(Json const& d, std::vector<WholePlaced>* placed, size_t* dualAt) {
  int version = (int)U(d, "version", 7);
  if (version < 1 || version > 7) Fail("whole-image layout version must be 1 to 7");
  Json const blocks = d.value("blocks", Json::array());
  bool fixedDual = DualFixed(d, version);
  size_t cursor = (size_t)U(d, "dataStart", 64);
  size_t dual = fixedDual ? 0x3F0 : (d.contains("dualHeaderOffset") ? U(d, "dualHeaderOffset") : cursor);
  if (!fixedDual) cursor = std::max(cursor, dual + 16);
  std::vector<WholePlaced> list;
  for (Json const& b : blocks) {
    std::string kind = b.value("kind", "");
    int revision = (int)U(b, "revision", 1);
    WholePlace where;
    // "fixedDual": the offset goes into the dual header at 0x3F0 with the
    // first version's fields, which every version reads.
    bool inFixedDual = b.value("fixedDual", false);
    if (!WholePlaceOf(kind, inFixedDual ? 1 : version, &where))
      Fail("layout version " + std::to_string(version) + " has no place for " + kind);
    if (inFixedDual) {
      if (where.where != WholePlace::kDual) Fail(kind + " has no field in the fixed dual header");
      where = {WholePlace::kFixedDual, where.at};
    }
    size_t length = b.contains("raw") ? b.at("raw").size() : WholeLength(kind, revision, version);
    if (kind == "apsCal" && b.contains("fields") && !b.contains("raw")) length = ApsLength(ApsLayout(b));
    if (b.contains("typed"))
      for (Json const& e : b.at("typed")) {
        static std::map<std::string, size_t> const width = {{"u8", 1},  {"u16", 2}, {"u16be", 2},
                                                            {"s16", 2}, {"u32", 4}, {"f32", 4},
                                                            {"F16", 2}, {"F24", 3}, {"f64", 8}};
        if (!e.is_array() || e.size() != 3) Fail("a typed value is [type, offset, value]");
        auto w = width.find(e[0].get<std::string>());
        if (w == width.end()) Fail("unknown value type " + e[0].get<std::string>());
        length = std::max(length, e[1].get<size_t>() + w->second);
      }
    WholePlaced p{kind, 0, length, where};
    if (where.where == WholePlace::kFixed) {
      p.offset = where.at;
    } else if (b.contains("offset")) {
      p.offset = U(b, "offset");
    } else {
      p.offset = (cursor + 15) & ~(size_t)15;
      // Blocks leave the fixed area from 0x3F0 to 0x4DC free.
      if (p.offset < 0x4E0 && p.offset + length > 0x3F0) p.offset = 0x4E0;
      cursor = p.offset + length;
    }
    if (p.offset > 0xFFFF) Fail("block offset beyond 16 bits");
    list.push_back(p);
  }
  size_t end = std::max<size_t>(0x400, dual + 16);
  for (WholePlaced const& p : list) end = std::max(end, p.offset + p.length);
  size_t size = d.contains("size") ? (size_t)U(d, "size") : end;
  if (size < end) Fail("size " + std::to_string(size) + " is smaller than the layout (" + std::to_string(end) + ")");
  Image im(size, (uint8_t)U(d, "fill", 0));
  for (size_t i = 0; i < 30; ++i) im[i] = 0;
  im[0] = (uint8_t)U(d, "flagECC", 0xFF);
  im[1] = (uint8_t)U(d, "nvmType", 0);
  im[2] = (uint8_t)U(d, "revision", (uint32_t)version);
  for (size_t i = 0; i < 16; ++i) im[dual + i] = im[0x3F0 + i] = 0;
  im[dual] = (uint8_t)U(d, "dualRevision", (uint32_t)DefaultDualRevision(version));
  if (!fixedDual) Put16(im, 26, (uint16_t)dual);
  for (size_t i = 0; i < list.size(); ++i) {
    Json const& b = blocks[i];
    WholePlaced const& p = list[i];
    int revision = (int)U(b, "revision", 1);
    Json const f = b.value("fields", Json::object());
    size_t o = p.offset;
    if (b.contains("raw")) {
      std::vector<int> bytes = b.at("raw").get<std::vector<int>>();
      for (size_t j = 0; j < bytes.size(); ++j) im.at(o + j) = (uint8_t)bytes[j];
    } else {
      std::string const& k = p.kind;
      im.at(o) = (uint8_t)revision;
      if (k == "buildInfo") {
        WriteBuildInfo(im, o, f, 1);
      } else if (k == "colorAFCal") {
        WriteColorAF(im, o, f);
      } else if (k == "overrideCal" || k == "colorOverride") {
        // Byte 0 holds flags: bit 0 colour, bit 1 focus limits (override)
        // or valid (colour override).
        im.at(o) = (uint8_t)U(f, "flags", k == "colorOverride" ? 2 : 3);
        WriteColorAF(im, o, f);
      } else if (k == "colorShading") {
        im.at(o) = (uint8_t)((revision << 2) | (U(f, "flags", 1) & 3));
        for (size_t j = 0; j < 660; ++j) im.at(o + 4 + j) = (uint8_t)(j * 7 + U(f, "seed", 3));
        im.at(o + 1) = f.contains("crc") ? (uint8_t)U(f, "crc") : Crc8(&im.at(o + 2), 662);
      } else if (k == "fpdc") {
        std::vector<uint32_t> c = f.value("coeffs", std::vector<uint32_t>{});
        if (c.size() > 14) Fail("fpdc: at most 14 coefficients");
        c.resize(14, 0);
        for (int j = 0; j < 14; ++j) {
          Put16(im, o + 2 + 4 * j, (uint16_t)c[j]);
          Put16(im, o + 4 + 4 * j, (uint16_t)(c[j] >> 16));
        }
        im.at(o + 1) = f.contains("crc") ? (uint8_t)U(f, "crc") : Crc8(&im[o + 2], 56);
      } else if (k == "dualCamera") {
        im.at(o + 25) = (uint8_t)U(f, "posture");
      } else if (k == "dualColorReCal") {
        size_t d50 = revision == 2 ? 8 : 2;
        Put16(im, o + d50, (uint16_t)U(f, "rgD50"));
        Put16(im, o + d50 + 2, (uint16_t)U(f, "bgD50"));
        PutF16(im, o + d50 + 4, D(f, "aeRatioD50"));
        if (revision == 2) {
          Put16(im, o + 2, (uint16_t)U(f, "rg2"));
          Put16(im, o + 4, (uint16_t)U(f, "bg2"));
          PutF16(im, o + 6, D(f, "aeRatio2"));
        }
      } else if (k == "distCal") {
        if (version == 1)
          WriteDistCalA(im, o, f);
        else
          WriteDistCalV5(im, o, f);
      } else if (k == "extCal" || k == "extCalFixed") {
        if (revision == 1 && k == "extCal")
          PutF24(im, o + 2, D(f, "transX"));
        else
          WriteExtCal(im, o, f, revision, 1);
      } else if (k == "sphereReCal" || k == "sphereReCalFixed") {
        im.at(o) = (uint8_t)(revision << 4);
      } else if (k == "apsCal") {
        WriteApsCal(im, o, b);
      }
    }
    if (b.contains("typed")) WriteTyped(im, o, b.at("typed"));
    if (p.place.where == WholePlace::kTable) Put16(im, p.place.at, (uint16_t)o);
    if (p.place.where == WholePlace::kDual) Put16(im, dual + p.place.at, (uint16_t)o);
    if (p.place.where == WholePlace::kFixedDual) Put16(im, 0x3F0 + p.place.at, (uint16_t)o);
  }
  if (d.contains("imageTyped")) WriteTyped(im, 0, d.at("imageTyped"));
  if (placed != nullptr) *placed = list;
  if (dualAt != nullptr) *dualAt = dual;
  return im;
}

Image DamageWhole(Json const& d, std::string const& variant) {
  std::vector<WholePlaced> placed;
  size_t dual = 0;
  Image im = BuildWhole(d, &placed, &dual);
  if (variant == "blank") {
    std::fill(im.begin(), im.end(), 0xFF);
    return im;
  }
  if (variant == "version") {
    im[1] = 1;  // an NVM type no layout version reads
    return im;
  }
  if (variant == "blockversion") {
    for (WholePlaced const& p : placed) im[p.offset] = 0x7E;
    im[dual] = 0x7E;
    return im;
  }
  if (variant == "badcheck") {
    for (WholePlaced const& p : placed)
      if (p.kind == "fpdc" || p.kind == "colorShading") {
        im[p.offset + 1] ^= 0x5A;
        return im;
      }
    Fail("no block with a check value (add an fpdc or colorShading block)");
  }
  std::vector<WholePlaced> movable;
  for (WholePlaced const& p : placed)
    if (p.place.where != WholePlace::kFixed) movable.push_back(p);
  if (movable.empty()) Fail("the description has no block to damage");
  WholePlaced const& last = *std::max_element(
      movable.begin(), movable.end(), [](WholePlaced const& a, WholePlaced const& b) { return a.offset < b.offset; });
  if (variant == "short") {
    im.resize(last.offset + last.length / 2);
    return im;
  }
  if (variant == "pastend") {
    size_t at = im.size() - 1;
    im[at] = im[last.offset];
    size_t field = last.place.where == WholePlace::kTable  ? last.place.at
                   : last.place.where == WholePlace::kDual ? dual + last.place.at
                                                           : 0x3F0 + last.place.at;
    Put16(im, field, (uint16_t)at);
    return im;
  }
  Fail("unknown variant " + variant);
}

// ---- module EEPROM layout (banks of four protected sections) ----

uint32_t EepromCrc32(uint8_t const* d, size_t n) {
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    r ^= (uint32_t)d[i] << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return ~r;
}

// Single-error-correcting code with overall parity: the check bits are the
// XOR of the code positions (powers of two skipped) of the set data bits; the
// parity covers the data bits and the check bits placed before the last data
// bit.
uint32_t EepromHamming(uint8_t const* d, size_t n, int checkBits) {
  uint32_t syndrome = 0, parity = 0, position = 0, last = 0;
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 8; ++b) {
      do ++position;
      while ((position & (position - 1)) == 0);
      last = position;
      if ((d[i] >> b) & 1) {
        syndrome ^= position;
        parity ^= 1;
      }
    }
  for (int k = 0; k < checkBits; ++k)
    if ((1u << k) < last) parity ^= (syndrome >> k) & 1;
  return (syndrome & ((1u << checkBits) - 1)) | (parity << checkBits);
}

struct EepromSection {
  char const* name;
  size_t offset, size;
  int protection;
};

std::vector<EepromSection> EepromSections(int format) {
  return {{"serialNumber", 0, 30, 1},
          {"colorCal", 31, 18, 1},
          {"lscCal", 49, 477, 2},
          {"dpc", format == 4 ? 654u : 558u, format == 4 ? 369u : 465u, 2}};
}

void EepromSeal(Image& im, size_t at, size_t n, int protection) {
  uint8_t* s = &im.at(at);
  (void)im.at(at + n - 1);
  if (protection == 1) {
    s[n - 2] = (uint8_t)EepromCrc32(s, n - 2);
    s[n - 1] = (uint8_t)EepromHamming(s, n - 1, 7);
  } else {
    uint32_t crc = EepromCrc32(s, n - 6);
    for (int i = 0; i < 4; ++i) s[n - 6 + i] = (uint8_t)(crc >> (8 * i));
    uint32_t code = EepromHamming(s, n - 2, 15);
    s[n - 2] = (uint8_t)code;
    s[n - 1] = (uint8_t)(code >> 8);
  }
}

constexpr char kBase34[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// The 17-character text (least significant digit first) as the 88-bit
// little-endian integer at bytes 13-23.
void EepromSerialText(Image& im, size_t at, std::string const& text) {
  if (text.size() != 17) Fail("serial: 17 characters");
  uint8_t value[11] = {};
  for (size_t i = text.size(); i-- > 0;) {
    char const* p = std::strchr(kBase34, text[i]);
    if (p == nullptr || text[i] == '\0') Fail(std::string("serial: '") + text[i] + "' is no base-34 digit");
    uint32_t carry = (uint32_t)(p - kBase34);
    for (uint8_t& b : value) {
      uint32_t v = b * 34u + carry;
      b = (uint8_t)v;
      carry = v >> 8;
    }
    if (carry != 0) Fail("serial: does not fit 88 bits");
  }
  for (int i = 0; i < 11; ++i) im.at(at + 13 + i) = value[i];
}

void EepromBank(Image& im, size_t base, Json const& d, int format) {
  im.at(base) = (uint8_t)format;
  Json const empty = Json::object();
  Json const& sn = d.contains("serialNumber") ? d.at("serialNumber") : empty;
  std::vector<uint32_t> c(9, 0);
  if (sn.contains("config")) {
    Json const& v = sn.at("config");
    if (!v.is_array() || v.size() != 9) Fail("serialNumber.config: nine bytes");
    for (size_t i = 0; i < 9; ++i) c[i] = v[i].get<uint32_t>();
  }
  for (size_t i = 0; i < 9; ++i)
    if (c[i] > ((i >= 2 && i <= 5) ? 15u : 255u)) Fail("serialNumber.config: bytes 2 to 5 are 4-bit");
  im.at(base + 1) = (uint8_t)c[0];
  im.at(base + 2) = (uint8_t)c[1];
  im.at(base + 3) = (uint8_t)(c[2] << 4);
  im.at(base + 7) = (uint8_t)(c[3] << 4);
  im.at(base + 4) = (uint8_t)(c[4] << 4);
  im.at(base + 6) = (uint8_t)(c[5] << 4);
  im.at(base + (format == 1 ? 16 : 11)) = (uint8_t)c[6];
  im.at(base + 26) = (uint8_t)c[7];
  im.at(base + 27) = (uint8_t)c[8];
  if (format == 1) {
    uint32_t year = U(sn, "year", 2010), id = U(sn, "moduleId");
    if (year < 2010 || year > 2025) Fail("serialNumber.year: 2010 to 2025");
    if (U(sn, "week") > 63 || U(sn, "day") > 7 || id > 0xFFFFFF) Fail("serialNumber: week, day or moduleId too large");
    im.at(base + 18) = (uint8_t)(year - 2010);
    im.at(base + 19) = (uint8_t)U(sn, "week");
    im.at(base + 20) = (uint8_t)U(sn, "day");
    for (int i = 0; i < 3; ++i) im.at(base + 21 + i) = (uint8_t)(id >> (8 * i));
  } else {
    EepromSerialText(im, base, sn.value("serial", std::string(17, '0')));
  }
  Json const& cc = d.contains("colorCal") ? d.at("colorCal") : empty;
  size_t o = base + 31;
  im.at(o) = (uint8_t)U(cc, "mode");
  char const* ratios[] = {"rgA", "bgA", "rgD50", "bgD50", "led"};
  for (int i = 0; i < 5; ++i) {
    uint32_t v = U(cc, ratios[i]);
    if (v > 0xFFFF) Fail(std::string("colorCal.") + ratios[i] + " is 16-bit");
    Put16(im, o + 1 + 2 * i, (uint16_t)v);
  }
  Json const& lsc = d.contains("lscCal") ? d.at("lscCal") : empty;
  uint32_t seed = U(lsc, "seed", 1);
  for (size_t i = 0; i < 471; ++i) im.at(base + 49 + i) = (uint8_t)(seed * 131 + i * 7 + (i >> 3));
  Json const& dpc = d.contains("dpc") ? d.at("dpc") : empty;
  auto const sections = EepromSections(format);
  EepromSection const& ds = sections[3];
  uint32_t list = U(dpc, "listFormat", 2);
  im.at(base + ds.offset) = dpc.contains("header") ? (uint8_t)U(dpc, "header") : (uint8_t)(list << 4 | 1);
  Put16(im, base + ds.offset + 1, (uint16_t)U(dpc, "count"));
  if (dpc.contains("entries")) {
    Json const& e = dpc.at("entries");
    if (!e.is_array() || e.size() > ds.size - 9) Fail("dpc.entries: at most " + std::to_string(ds.size - 9) + " bytes");
    for (size_t i = 0; i < e.size(); ++i) im.at(base + ds.offset + 3 + i) = e[i].get<uint8_t>();
  }
  for (EepromSection const& s : sections) EepromSeal(im, base + s.offset, s.size, s.protection);
}

Image BuildEeprom(Json const& d) {
  int format = (int)U(d, "format", 2);
  if (format < 1 || format > 4) Fail("eeprom format must be 1 to 4");
  uint32_t size = U(d, "size", 32768);
  uint32_t banks = U(d, "banks", 1);
  if (banks < 1 || banks > 4) Fail("eeprom banks: 1 to 4");
  if (size < banks * 1024) Fail("eeprom size is smaller than its banks");
  Image im(size, (uint8_t)U(d, "fill", 0xFF));
  for (uint32_t b = 0; b < banks; ++b) {
    size_t base = b * 1024;
    // Bytes no field covers: 0, or with "pad": "pattern" a varying pattern.
    bool pattern = d.value("pad", "zero") == "pattern";
    if (!pattern && d.value("pad", "zero") != "zero") Fail("eeprom pad: zero or pattern");
    for (size_t i = 0; i < 1024; ++i) im[base + i] = pattern ? (uint8_t)(i * 29 + 7 + b) : 0;
    Json bank = d;
    if (d.contains("bankFields") && d.at("bankFields").is_array() && b < d.at("bankFields").size())
      for (auto const& [key, value] : d.at("bankFields")[b].items()) bank[key] = value;
    EepromBank(im, base, bank, format);
  }
  // Damage after the check values: flipped bits (one is repaired by the
  // code), erased trailers, zeroed sections, wrong CRCs.
  if (d.contains("damage"))
    for (Json const& x : d.at("damage")) {
      uint32_t b = U(x, "bank");
      std::string name = x.value("section", "serialNumber");
      EepromSection const* s = nullptr;
      auto const sections = EepromSections(format);
      for (EepromSection const& c : sections)
        if (name == c.name) s = &c;
      if (s == nullptr || b >= banks) Fail("damage: unknown section or bank");
      size_t at = b * 1024 + s->offset;
      if (x.contains("flip"))
        for (Json const& bit : x.at("flip")) {
          uint32_t k = bit.get<uint32_t>();
          if (k >= s->size * 8) Fail("damage.flip: past the section");
          im.at(at + k / 8) ^= (uint8_t)(1u << (k % 8));
        }
      if (x.value("erase", false))
        for (size_t i = s->size - (s->protection == 1 ? 2 : 6); i < s->size; ++i) im.at(at + i) = 0xFF;
      if (x.value("zero", false)) std::fill(im.begin() + at, im.begin() + at + s->size, 0);
      if (x.value("crc", false)) {
        // A wrong CRC under a code that matches it: no single error to repair.
        im.at(at + s->size - (s->protection == 1 ? 2 : 6)) ^= 0x5A;
        uint32_t code = EepromHamming(&im.at(at), s->size - s->protection, s->protection == 1 ? 7 : 15);
        im.at(at + s->size - s->protection) = (uint8_t)code;
        if (s->protection == 2) im.at(at + s->size - 1) = (uint8_t)(code >> 8);
      }
    }
  return im;
}

Image DamageEeprom(Json const& d, std::string const& variant) {
  Image im = BuildEeprom(d);
  uint32_t banks = U(d, "banks", 1);
  if (variant == "blank") {
    std::fill(im.begin(), im.end(), 0xFF);
  } else if (variant == "version") {
    for (uint32_t b = 0; b < banks; ++b) im[b * 1024] = 5;
  } else if (variant == "short") {
    im.resize(512);  // ends half-way through bank 0
  } else if (variant == "badcheck") {
    // Every bank's serial-number CRC byte wrong, with a code that matches it:
    // no single error to repair.
    for (uint32_t b = 0; b < banks; ++b) {
      uint8_t* s = &im.at(b * 1024);
      s[28] ^= 0x5A;
      s[29] = (uint8_t)EepromHamming(s, 29, 7);
    }
  } else {
    Fail("the eeprom layout has no " + variant + " variant");
  }
  return im;
}

}  // namespace

uint16_t EncodeFloat16(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint16_t sign = (uint16_t)((bits >> 16) & 0x8000u);
  if (std::isinf(value)) return sign | 0x7C00u;
  if (std::isnan(value)) return 0x7C00u;
  int e = (int)((bits >> 23) & 0xFF) - 112;
  uint32_t mant = bits & 0x7FFFFFu;
  uint32_t m = (mant + 0x1000u) >> 13;  // nearest
  if (m == 0x400u) {
    m = 0;
    ++e;
  }
  if (e <= 0) return sign;
  if (e >= 31) return sign | 0x7C00u;
  return (uint16_t)(sign | (e << 10) | m);
}

uint32_t EncodeFloat24(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 8) & 0x800000u;
  if (std::isinf(value) || std::isnan(value)) return sign | 0x7F0000u;
  int e = (int)((bits >> 23) & 0xFF) - 64;
  uint32_t m = ((bits & 0x7FFFFFu) + 0x40u) >> 7;
  if (m == 0x10000u) {
    m = 0;
    ++e;
  }
  if (e <= 0) return sign;
  if (e >= 127) return sign | 0x7F0000u;
  return sign | ((uint32_t)e << 16) | m;
}

uint8_t Crc8(uint8_t const* data, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80) ? (uint8_t)((crc << 1) ^ 0xD5) : (uint8_t)(crc << 1);
  }
  return crc;
}

bool EncodeI65Fixed(double value, int bytes, int k, double constant, uint8_t* out) {
  int f = 8 * bytes - 1 - k;
  double t = value - constant;
  bool positive = t >= 0;
  double integer = positive ? std::floor(t) : std::ceil(-t);
  double frac = positive ? t - integer : t + integer;
  double F = std::round(frac * std::ldexp(1.0, f)) + 1;
  double top = std::ldexp(1.0, f);
  if (F >= top) {
    F -= top;
    integer += positive ? 1 : -1;
  }
  if (integer < 0 || integer >= std::ldexp(1.0, k)) return false;
  uint64_t v = ((uint64_t)(positive ? 1 : 0) << (8 * bytes - 1)) | ((uint64_t)integer << f) | (uint64_t)F;
  for (int i = 0; i < bytes; ++i) out[i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
  return true;
}

int DirectoryField(std::string const& kind, int header) {
  static std::map<std::string, int> const h1 = {
      {"buildInfo", 6},     {"colorAFCal", 8},   {"colorCalSpec", 10}, {"colorShading", 12}, {"defectMap", 16},
      {"fpcGainTable", 18}, {"fpcXTalkMap", 20}, {"sphereCal", 22},    {"apsComCal", 24},    {"fpdc", 28}};
  static std::map<std::string, int> const h23 = {
      {"buildInfo", 6},     {"colorAFCal", 8},      {"colorShading", 10}, {"sphereCal", 14},  {"sphereReCal", 16},
      {"colorReCal", 18},   {"multiBuildInfo", 20}, {"extCal", 22},       {"apsComCal", 24},  {"distCal", 26},
      {"fpcGainTable", 30}, {"fpcXTalkMap", 32},    {"dpcTagging", 34},   {"overrideCal", 38}};
  static std::map<std::string, int> const h4 = {
      {"buildInfo", 9},    {"colorAFCal", 11},     {"colorShading", 13}, {"sphereCal", 17}, {"sphereReCal", 19},
      {"colorReCal", 21},  {"multiBuildInfo", 23}, {"extCal", 25},       {"apsComCal", 29}, {"distCal", 31},
      {"dpcTagging", 35},  {"oisZCal", 37},        {"overrideCal", 39},  {"fpdc", 41},      {"fpcGainTable", 43},
      {"fpcXTalkMap", 45}, {"sensorCal", 49}};
  std::map<std::string, int> const* m = header == 1 ? &h1 : header == 4 ? &h4 : &h23;
  if (header == 3 && kind == "fpdc") return 44;
  if (header == 3 && kind == "sensorCal") return 40;
  auto it = m->find(kind);
  return it == m->end() || header < 1 || header > 4 ? -1 : it->second;
}

int DualField(std::string const& kind) {
  static std::map<std::string, int> const dual = {{"dualBuildInfo", 2}, {"colorReCal", 6}, {"overrideCal", 8},
                                                  {"sphereReCal", 10},  {"extCal", 12},    {"distCal", 14}};
  auto it = dual.find(kind);
  return it == dual.end() ? -1 : it->second;
}

size_t HeaderSize(int header) {
  switch (header) {
    case 1: return 30;
    case 2: return 42;
    case 3: return 46;
    case 4: return 51;
    default: return 0;
  }
}

size_t BlockLength(std::string const& kind, int revision, int generation) {
  if (kind == "buildInfo") return 39;  // either generation's layout fits
  if (kind == "extCal") {
    if (generation == 1) return revision == 2 ? 0x50 : 0;
    static int const length[] = {0, 0, 77, 62, 50, 72, 72, 73};
    return revision >= 2 && revision <= 7 ? (size_t)length[revision] : 0;
  }
  if (kind == "colorAFCal") return generation == 1 ? 62 : 66;
  if (kind == "sphereReCal") return 8;
  if (kind == "sphereCal") {
    if (generation == 1) return revision == 4 ? 134 : revision == 5 || revision == 6 ? 166 : 0;
    switch (revision) {
      case 5:
      case 6: return 166;
      case 7: return 184;
      case 8: return 196;
      case 9:
      case 10:
      case 17: return 220;
      case 16: return 208;
      default: return 0;
    }
  }
  if (kind == "overrideCal") return 10;
  if (kind == "colorShading") return 0;  // sized by its fields: see BuildBlocks
  if (kind == "apsComCal") {
    if (generation == 1) {
      switch (revision) {
        case 6: return 298;
        case 7: return 310;
        case 8:
        case 9: return 314;
        case 16: return 356;
        default: return 0;
      }
    }
    switch (revision) {
      case 1: return 1;
      case 2: return 342;
      case 7: return 344;
      case 3: return 350;
      case 16:
      case 17:
      case 18: return 352;
      case 19: return 314;
      default: return 0;
    }
  }
  if (kind == "distCal") {
    if (generation == 1) return revision == 5 ? 442 : 0;
    switch (revision) {
      case 1:
      case 2:
      case 3: return 439;
      case 4:
      case 9:
      case 10: return 288;
      case 6: return 447;
      default: return 0;
    }
  }
  if (kind == "dualBuildInfo") return 26;
  if (kind == "multiBuildInfo") return MultiPosture(revision) < 0 ? 0 : (size_t)MultiPosture(revision) + 1;
  if (kind == "colorReCal") return 12;
  if (kind == "fpdc") return 58;
  if (kind == "dpcTagging") return 46;
  return 0;
}

Image Build(Json const& d, std::string* error) {
  try {
    if (d.value("layout", "block") == "i65") return BuildI65(d);
    if (d.value("layout", "block") == "whole") return BuildWhole(d, nullptr, nullptr);
    if (d.value("layout", "block") == "eeprom") return BuildEeprom(d);
    if (d.value("layout", "block") != "block") Fail("layout must be block, whole, i65 or eeprom");
    return BuildBlocks(d, nullptr);
  } catch (Failure const& f) {
    if (error != nullptr) *error = f.text;
  } catch (nlohmann::json::exception const& e) {
    if (error != nullptr) *error = e.what();
  }
  return {};
}

std::vector<std::string> DamageVariants() {
  return {"short", "blank", "badcheck", "pastend", "version", "blockversion"};
}

Image Damage(Json const& d, std::string const& variant, std::string* error) {
  try {
    bool i65 = d.value("layout", "block") == "i65";
    if (d.value("layout", "block") == "whole") return DamageWhole(d, variant);
    if (d.value("layout", "block") == "eeprom") return DamageEeprom(d, variant);
    std::vector<Placed> placed;
    Image im = i65 ? BuildI65(d) : BuildBlocks(d, &placed);
    if (variant == "blank") {
      std::fill(im.begin(), im.end(), 0xFF);
      return im;
    }
    if (variant == "version") {
      if (i65)
        im[0] = 21;
      else
        im[2] = 5;
      return im;
    }
    if (i65) {
      if (variant == "short") {
        im.resize(1937);
        return im;
      }
      Fail("the I65 layout has no " + variant + " variant (fixed layout, no check values)");
    }
    if (placed.empty()) Fail("the description has no block to damage");
    Placed const& last = *std::max_element(placed.begin(), placed.end(),
                                           [](Placed const& a, Placed const& b) { return a.offset < b.offset; });
    if (variant == "short") {
      im.resize(last.offset + last.length / 2);
      return im;
    }
    if (variant == "pastend") {
      // The block starts inside the image with its own revision byte and
      // runs past the end.
      size_t at = im.size() - 1;
      im[at] = im[last.offset];
      int header = im[2];
      size_t dual = header == 1 ? (size_t)(im[26] | (im[27] << 8)) : 0;
      size_t field = last.dual ? dual + last.field : (size_t)last.field;
      Put16(im, field, (uint16_t)at);
      return im;
    }
    if (variant == "badcheck") {
      for (Placed const& p : placed)
        if (p.kind == "fpdc") {
          im[p.offset + 1] ^= 0x5A;
          return im;
        }
      Fail("no block with a check value (add an fpdc block)");
    }
    if (variant == "blockversion") {
      for (Placed const& p : placed) im[p.offset] = 0x7E;
      return im;
    }
    Fail("unknown variant " + variant);
  } catch (Failure const& f) {
    if (error != nullptr) *error = f.text;
  } catch (nlohmann::json::exception const& e) {
    if (error != nullptr) *error = e.what();
  }
  return {};
}

}  // namespace nvmgen
