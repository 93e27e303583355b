// The I65 fixed layout: the build information at the start, the
// distortion block at 1440, offset sign-magnitude fixed-point fields.
#include <cmath>

#include "nvmwrite.h"

namespace nvmgen {

namespace {

// I65 distortion fields: block offset, width (negative: plain signed 16-bit
// big-endian over 2^-width), integer bits, constant (1 = EFL, 2 = 2.8).
struct I65Field {
  std::string name;
  // Relative to the distortion block, not to the image.
  int block;
  // A width of -22 stores value * 2^22, so 0.001 becomes 4194.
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
  // Each set takes 32 bytes, five 4-byte and two 6-byte fields, so the starts are 32 apart. For
  // example, dynamic_inverse_order_14 lands at 54 + 26 = 80.
  static int const kSetBlock[] = {22, 54, 86, 118};
  static int const kK[] = {8, 7, 6, 5, 2};
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 7; ++j) {
      v.push_back({std::string(kSets[s]) + "_" + std::to_string(2 * j + 2),
                   kSetBlock[s] + (j < 5 ? 4 * j : 20 + 6 * (j - 5)), j < 5 ? 4 : 6, j < 5 ? kK[j] : 1, 0});
    }
  static char const* const kApprox[] = {"base_approx_inverse_coef_order", "dynamic_approx_inverse_coef_order",
                                        "base_approx_coef_order", "dynamic_approx_coef_order"};
  // These sets are 36 bytes apart, because an eighth coefficient of 4 bytes follows at offset 32.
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
    // Here the negated width is the number of fraction bits, and the constant is not used.
    double scaled = std::round(value * std::ldexp(1.0, -bytes));
    if (scaled < -32768 || scaled > 32767) Fail(name + " does not fit");
    PutBE16(im, at, (uint16_t)(int16_t)scaled);
    return;
  }
  if (!EncodeI65Fixed(value, bytes, k, constant, &im.at(at))) Fail(name + " does not fit its field");
}

}  // namespace

Image BuildI65(Json const& d) {
  std::string variant = d.value("variant", "tele");
  bool tele = variant == "tele";
  if (!tele && variant != "wide") Fail("variant must be tele or wide");
  size_t size = d.contains("size") ? (size_t)U(d, "size") : 2048;
  // The last distortion field is two bytes at 1440 + 496, so it ends exactly at 1938.
  if (size < 1938) Fail("an I65 image holds at least 1938 bytes");
  Image im(size, (uint8_t)U(d, "fill", 0));
  Json const b = d.value("buildInfo", Json::object());
  im[0] = tele ? 20 : 243;
  im[1] = (uint8_t)U(b, "cameraProject");
  im[2] = (uint8_t)U(b, "projectVersion");
  // The shift leaves the low three bits zero, and the cast keeps only the low five bits of the
  // code.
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
  // Starts from the single-precision 6.6, which differs from the double by about 1e-7. That is
  // roughly 100 steps of a field with 30 fraction bits, so dropping the f suffix would change the
  // stored bytes.
  double efl = tele ? (double)6.6f : (double)4.0f;
  Json const dd = d.value("distortion", Json::object());
  for (I65Field const& f : I65MainFields()) {
    double c = f.constant == 1 ? efl : f.constant == 2 ? (double)2.8f : 0.0;
    // A missing fixed-point field defaults to its own constant, so the encoded difference is zero;
    // a 4-byte field then holds 0x80000001.
    PutI65(im, dist + f.block, D(dd, f.name.c_str(), f.bytes < 0 ? 0.0 : c), f.bytes, f.k, c, f.name);
  }
  Json const charts = dd.value("charts", Json::array());
  for (int i = 0; i < 5; ++i) {
    // Five charts are always written: absent ones use defaults, and extra ones are ignored.
    Json const ch = i < (int)charts.size() ? charts[i] : Json::object();
    PutI65(im, dist + 150 + 4 * i, D(ch, "mag_oc_x"), 2, 1, 0, "mag_oc_x");
    PutI65(im, dist + 152 + 4 * i, D(ch, "mag_oc_y"), 2, 1, 0, "mag_oc_y");
    std::vector<double> pfl = ch.value("focus_pfl", std::vector<double>(5, efl));
    // A short list is padded with the nominal length, and a long one is cut to five.
    pfl.resize(5, efl);
    for (int j = 0; j < 5; ++j) PutI65(im, dist + 170 + 20 * i + 4 * j, pfl[j], 4, 1, efl, "focus_pfl");
    PutI65(im, dist + 320 + 4 * i, D(ch, "focus3_pfl_zestimate"), 4, 15, 0, "focus3_pfl_zestimate");
    // Eight fraction bits, so 25.5 is stored as 0x1980.
    PutI65(im, dist + 340 + 2 * i, D(ch, "focus3_sensor_temp"), -8, 0, 0, "focus3_sensor_temp");
  }
  // Lies outside the distortion block; a wide image keeps the fill bytes here.
  if (tele) PutI65(im, 1056, D(d, "transX"), 4, 7, 0, "transX");
  return im;
}

Image DamageI65(Json const& d, std::string const& variant) {
  Image im = BuildI65(d);
  if (DamageCommon(&im, variant, 0, 21)) return im;  // version: an unknown module variant
  if (variant == "short") {
    // One byte under the minimum size, which cuts the last distortion field in half.
    im.resize(1937);
    return im;
  }
  Fail("the I65 layout has no " + variant + " variant (fixed layout, no check values)");
}

// Writes a big-endian field: a top bit that is 1 for zero or above, k integer bits, then the
// fraction. Returns false, leaving out untouched, when the integer part needs more than k bits.
bool EncodeI65Fixed(double value, int bytes, int k, double constant, uint8_t* out) {
  int f = 8 * bytes - 1 - k;
  double t = value - constant;
  bool positive = t >= 0;
  // A negative difference is held as minus an integer plus a fraction, hence the ceil: -0.25
  // becomes 1 and 0.75. With k = 1, 1.5 fits but -1.5 needs an integer of 2 and is rejected.
  double integer = positive ? std::floor(t) : std::ceil(-t);
  double frac = positive ? t - integer : t + integer;
  // The stored fraction is one above the rounded one. In two bytes with k = 1, 0.5 gives 8193 and
  // the field 0xA001.
  double F = std::round(frac * std::ldexp(1.0, f)) + 1;
  double top = std::ldexp(1.0, f);
  if (F >= top) {
    F -= top;
    // A full fraction carries into the integer part, which shrinks on the negative side because it
    // is subtracted.
    integer += positive ? 1 : -1;
  }
  if (integer < 0 || integer >= std::ldexp(1.0, k)) return false;
  uint64_t v = ((uint64_t)(positive ? 1 : 0) << (8 * bytes - 1)) | ((uint64_t)integer << f) | (uint64_t)F;
  for (int i = 0; i < bytes; ++i) out[i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
  return true;
}

}  // namespace nvmgen
