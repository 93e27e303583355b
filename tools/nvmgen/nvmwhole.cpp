// The whole-image layout (layout versions 1 to 7): a header table, a dual
// header and blocks at fixed offsets.
#include <algorithm>
#include <map>

#include "nvmwrite.h"

namespace nvmgen {

namespace {

// Where a block kind's offset is written: a field of the header (table),
// of the dual header (dual), or a fixed image offset (fixed).
struct WholePlace {
  // kFixedDual is a field of the dual header at 0x3F0 even when the image's own dual header lies
  // elsewhere; BuildWhole sets it for blocks that ask for "fixedDual".
  enum Where { kTable, kDual, kFixed, kFixedDual } where;
  // Counted from the image start for kTable and kFixed, but from the start of a dual header for
  // kDual and kFixedDual, so the base must be added before writing there.
  size_t at;
};

// Looks the kind up in the header table, then among the fixed kinds, then in the dual header. Only
// the dual header depends on the version: extCal has its field at 8 in version 1 and at 12 later,
// and dualColorReCal has none in version 1. When it returns false, *p is left untouched.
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
  // The head ends where the charts begin: 25 + 4 sets of 7 doubles (56 bytes each) = 249. The
  // arrays then follow without gaps: centres to 279, focus_pfl to 379, the two 3-byte arrays to
  // 394 and 409, and two floats to 417, the length WholeLength gives for version 1.
  PutApproxDistHead(im, o, f, 56, 0);
  Json const charts = f.value("charts", Json::array());
  if (charts.size() > 5) Fail("distCal layout A: five charts (400, 700, 1000, 1500, 2000 mm)");
  // A chart's slot is its index in the list, not a distance read from it. Slots past the end of a
  // shorter list keep the image's fill bytes.
  for (size_t i = 0; i < charts.size(); ++i) {
    Json const& c = charts[i];
    PutF24(im, o + 249 + 6 * i, D(c, "mag_oc_x"));
    PutF24(im, o + 252 + 6 * i, D(c, "mag_oc_y"));
    std::vector<double> pfl = Vec(c, "focus_pfl", 5);
    // Row i holds one chart's five floats (20 bytes), so chart 2 starts at 279 + 40 = 319.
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
  // The numbers index ApsValue::at, the lengths and the group offsets, so their order must match
  // in all of these.
  static std::map<std::string, int> const names = {{"wide", 0}, {"tele", 1}, {"v2", 2}, {"v3", 3}, {"v4", 4}};
  // A given name wins over the revision. "tele" can be had only this way, since no revision maps
  // to 1, and a revision not listed below falls back to wide.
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

// Each length is the end of the layout's last value: in v4 vcmSensitivity at 0x127 takes 3 bytes,
// giving 0x12a. A value added further back needs a larger length here, or the next block is placed
// over it.
size_t ApsLength(int layout) {
  static size_t const length[5] = {0x108, 0xfe, 0x101, 0x11b, 0x12a};
  return length[layout];
}

// One named value: its type and its offset in each layout (wide, tele, v2,
// v3, v4), -1 where the layout has none.
struct ApsValue {
  char const* name;
  // One of the type names of WriteTyped, or "fx88", which PutTyped handles itself.
  char const* type;
  int at[5];
};

// Where the layouts encode a value differently, it has one row per encoding under separate names:
// afeGainReg is big-endian in wide and tele, afeGainRegLE little-endian in the others. WriteApsCal
// rejects a name whose offset is -1 in the chosen layout.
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
  // Signed fixed point with 8 fraction bits, stored low byte first: 1.5 becomes 384 (0x0180) and
  // -0.5 becomes -128 (0xFF80). The value must lie from -128 to just below 128 to survive the
  // 16-bit cast.
  if (type == "fx88") {
    Put16(im, at, (uint16_t)(int16_t)std::lround(v * 256.0));
    return;
  }
  // Every other type goes through WriteTyped as a list of one entry with offset 0, so both paths
  // encode alike.
  Json one = Json::array({Json::array({type, 0, v})});
  WriteTyped(im, at, one);
}

// The APS block from named values; arrays: "ois_inter", "ois_inter_M",
// "pair_ois_inter", "pair_ois_inter_M" (six each, with "set" A or B: which
// camera's group comes first), "aps_vcm_mAum" and "aps_vcm_ummA" (four).
void WriteApsCal(Image& im, size_t o, Json const& b) {
  int layout = ApsLayout(b);
  Json const f = b.value("fields", Json::object());
  // Single values are written first, by name; the arrays are left to the group loop below.
  for (auto it = f.begin(); it != f.end(); ++it) {
    std::string const& key = it.key();
    // These keys hold arrays or a string, which the get<double>() below would reject.
    if (key == "ois_inter" || key == "ois_inter_M" || key == "pair_ois_inter" || key == "pair_ois_inter_M" ||
        key == "aps_vcm_mAum" || key == "aps_vcm_ummA" || key == "set")
      continue;
    ApsValue const* v = nullptr;
    for (ApsValue const& a : kApsValues)
      if (key == a.name) v = &a;
    if (v == nullptr) Fail("apsCal: unknown field " + key);
    // Must come before the cast to size_t, which would turn -1 into a huge offset.
    if (v->at[layout] < 0) Fail("apsCal: field " + key + " is not in this layout");
    PutTyped(im, o + (size_t)v->at[layout], v->type, it.value().get<double>());
  }
  // Any value other than "A" counts as B. In the wide and tele layouts the choice has no effect,
  // as the own group comes first there.
  bool setA = f.value("set", std::string("A")) == "A";
  // Offsets of the own group and of the other camera's group.
  size_t first = layout <= 1 ? 0x9f + (layout == 1 ? 6 : 0) : layout == 2 ? 0xaa : 0xc4;
  // The second group starts 0x24 after the first in every layout: a neutral and a macro set of six
  // 3-byte values each. In tele both move up by 6, to 0xa5 and 0xc9.
  size_t second = layout <= 1 ? 0xc3 + (layout == 1 ? 6 : 0) : layout == 2 ? 0xce : 0xe8;
  // With set B in v2, the own group goes to 0xce and the other camera's to 0xaa.
  size_t own = layout <= 1 || setA ? first : second, pair = layout <= 1 || setA ? second : first;
  size_t const macro = 0x12;  // the macro group follows the neutral one
  // The four values start right after the second group, for example 0xc3 + 0x24 = 0xe7 in wide.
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
    // An array that is not given leaves its bytes as they are, while one given too short is padded
    // with zeros by Vec.
    if (!f.contains(g.key)) continue;
    // In the other layouts offset 0x11b is at or past the block's end, so writing there would
    // spill into whatever follows.
    if (std::string(g.key) == "aps_vcm_ummA" && layout != 4) Fail("apsCal: aps_vcm_ummA is in layout v4 only");
    std::vector<double> v = Vec(f, g.key, g.n);
    for (size_t k = 0; k < g.n; ++k) PutF24(im, o + g.at + 3 * k, v[k]);
  }
}

// The colour and focus values shared by the colour, override and colour
// override blocks.
void WriteColorAF(Image& im, size_t o, Json const& f) {
  // The order of the names sets the offsets, from rgA at 2 to macroUp at 12. Bytes 0, 1, 14 and 15
  // are not written; the last value ends at 20, which is why 20 bytes are enough for the override
  // blocks.
  char const* const names[] = {"rgA", "bgA", "rgD50", "bgD50", "infDown", "macroUp"};
  for (int i = 0; i < 6; ++i) Put16(im, o + 2 + 2 * i, (uint16_t)U(f, names[i]));
  Put16(im, o + 16, (uint16_t)U(f, "infDownPeak"));
  Put16(im, o + 18, (uint16_t)U(f, "macroUpPeak"));
}

// Bytes to reserve for a block without raw bytes. The revision matters only for extCal and the
// version only for distCal; an unknown kind gets the default of 16. A writer that reaches further
// needs its length raised here, since placement and image size both depend on it.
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

// Where one block went. BuildWhole keeps these in the order of the description's blocks, so the
// same index finds both.
struct WholePlaced {
  std::string kind;
  size_t offset;
  size_t length;
  WholePlace place;
};

// Indexed by version, with entry 0 as filler; the version must already be checked to be 1 to 7.
// Versions 2 to 5 share revision 2.
int DefaultDualRevision(int version) {
  static int const revisions[8] = {0, 1, 2, 2, 2, 2, 3, 4};
  return revisions[version];
}

// The dual header sits at 0x3F0 for version 1, for version 2 when the
// camera build is above 63 or the module is project 25 / version 14 /
// build 4; everywhere else at the header's offset 26.
bool DualFixed(Json const& d, int version) {
  // An explicit setting overrides the rule for every version.
  if (d.contains("dualFixed")) return d.at("dualFixed").get<bool>();
  if (version == 1) return true;
  if (version != 2) return false;
  Json const blocks = d.value("blocks", Json::array());
  for (Json const& b : blocks)
    if (b.value("kind", "") == "buildInfo") {
      Json const f = b.value("fields", Json::object());
      uint32_t build = U(f, "cameraBuild"), project = U(f, "cameraProject"), pv = U(f, "projectVersion");
      // Only the first buildInfo block decides. Build 64 gives the fixed place for any project;
      // build 4 does so only together with project 25 and version 14.
      return build > 63 || (project == 25 && pv == 14 && build == 4);
    }
  return false;
}

// Works in two passes: the first places every block and finds the size needed, the second writes
// them into an image allocated once. Both out parameters may be null. Description errors leave as
// exceptions, so no partial image is returned.
Image BuildWhole(Json const& d, std::vector<WholePlaced>* placed, size_t* dualAt) {
  int version = (int)U(d, "version", 7);
  // Checked first because DefaultDualRevision uses the version as an array index.
  if (version < 1 || version > 7) Fail("whole-image layout version must be 1 to 7");
  Json const blocks = d.value("blocks", Json::array());
  bool fixedDual = DualFixed(d, version);
  size_t cursor = (size_t)U(d, "dataStart", 64);
  size_t dual = fixedDual ? 0x3F0 : (d.contains("dualHeaderOffset") ? U(d, "dualHeaderOffset") : cursor);
  // Keeps automatic blocks behind the 16-byte dual header. By default the header takes 64 to 79
  // and blocks start at 80; with dualHeaderOffset 0x600 they start at 0x610.
  if (!fixedDual) cursor = std::max(cursor, dual + 16);
  std::vector<WholePlaced> list;
  for (Json const& b : blocks) {
    std::string kind = b.value("kind", "");
    int revision = (int)U(b, "revision", 1);
    WholePlace where;
    // "fixedDual": the offset goes into the dual header at 0x3F0 with the
    // first version's fields, which every version reads.
    bool inFixedDual = b.value("fixedDual", false);
    // A "fixedDual" block is looked up with version 1's fields, so extCal goes to field 8 there
    // whatever the image's version.
    if (!WholePlaceOf(kind, inFixedDual ? 1 : version, &where))
      Fail("layout version " + std::to_string(version) + " has no place for " + kind);
    if (inFixedDual) {
      if (where.where != WholePlace::kDual) Fail(kind + " has no field in the fixed dual header");
      where = {WholePlace::kFixedDual, where.at};
    }
    // Raw bytes set their own length; otherwise the kind does, or the layout for an APS block with
    // fields. Typed values can then only lengthen it.
    size_t length = b.contains("raw") ? b.at("raw").size() : WholeLength(kind, revision, version);
    if (kind == "apsCal" && b.contains("fields") && !b.contains("raw")) length = ApsLength(ApsLayout(b));
    if (b.contains("typed")) length = TypedEnd(b.at("typed"), length);
    WholePlaced p{kind, 0, length, where};
    if (where.where == WholePlace::kFixed) {
      p.offset = where.at;
    } else if (b.contains("offset")) {
      // Taken as given, without alignment, and the cursor stays put, so later automatic blocks are
      // placed as if this one were not there.
      p.offset = U(b, "offset");
    } else {
      // Rounds up to a multiple of 16: 108 becomes 112. A 28-byte block at 0x3E0 would end at
      // 0x3FC, inside the fixed area, so it moves to 0x4E0, and the blocks after it follow from
      // there.
      p.offset = (cursor + 15) & ~(size_t)15;
      // Blocks leave the fixed area from 0x3F0 to 0x4DC free.
      if (p.offset < 0x4E0 && p.offset + length > 0x3F0) p.offset = 0x4E0;
      cursor = p.offset + length;
    }
    // The header fields are 16 bits wide, and Put16 would silently drop the upper bits.
    if (p.offset > 0xFFFF) Fail("block offset beyond 16 bits");
    list.push_back(p);
  }
  // At least 0x400, so the 16 bytes at 0x3F0 exist even when the dual header is elsewhere; they
  // are cleared below in either case.
  size_t end = std::max<size_t>(0x400, dual + 16);
  for (WholePlaced const& p : list) end = std::max(end, p.offset + p.length);
  size_t size = d.contains("size") ? (size_t)U(d, "size") : end;
  if (size < end) Fail("size " + std::to_string(size) + " is smaller than the layout (" + std::to_string(end) + ")");
  Image im(size, (uint8_t)U(d, "fill", 0));
  // Clears the header up to the end of its last field, fpdc at 28. A block that is not described
  // thus has offset 0, whatever the fill byte.
  for (size_t i = 0; i < 30; ++i) im[i] = 0;
  im[0] = (uint8_t)U(d, "flagECC", 0xFF);
  im[1] = (uint8_t)U(d, "nvmType", 0);
  // Changes only the stored byte; the layout still follows "version".
  im[2] = (uint8_t)U(d, "revision", (uint32_t)version);
  // Has to precede the block loop, which writes the offsets into these bytes.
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
      // Raw bytes are copied as they are: no revision byte is set and no check value computed.
      std::vector<int> bytes = b.at("raw").get<std::vector<int>>();
      for (size_t j = 0; j < bytes.size(); ++j) im.at(o + j) = (uint8_t)bytes[j];
    } else {
      std::string const& k = p.kind;
      // The usual first byte; the override, shading and re-calibration kinds replace it below with
      // their own packing.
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
        // The revision sits above two flag bits: revision 2 with flags 1 gives 9.
        im.at(o) = (uint8_t)((revision << 2) | (U(f, "flags", 1) & 3));
        // A repeating pattern instead of real gains; with seed 3 it starts 3, 10, 17.
        for (size_t j = 0; j < 660; ++j) im.at(o + 4 + j) = (uint8_t)(j * 7 + U(f, "seed", 3));
        // Must follow the pattern, as the check covers bytes 2 to 663; its own byte lies outside
        // that range. A given "crc" is stored unverified.
        im.at(o + 1) = f.contains("crc") ? (uint8_t)U(f, "crc") : Crc8(&im.at(o + 2), 662);
      } else if (k == "fpdc") {
        std::vector<uint32_t> c = f.value("coeffs", std::vector<uint32_t>{});
        if (c.size() > 14) Fail("fpdc: at most 14 coefficients");
        c.resize(14, 0);
        for (int j = 0; j < 14; ++j) {
          // Each coefficient is stored low half first, so 0x12345678 becomes 78 56 34 12.
          Put16(im, o + 2 + 4 * j, (uint16_t)c[j]);
          Put16(im, o + 4 + 4 * j, (uint16_t)(c[j] >> 16));
        }
        im.at(o + 1) = f.contains("crc") ? (uint8_t)U(f, "crc") : Crc8(&im[o + 2], 56);
      } else if (k == "dualCamera") {
        im.at(o + 25) = (uint8_t)U(f, "posture");
      } else if (k == "dualColorReCal") {
        // In revision 2 a second group of three values takes offset 2 and moves the D50 group to
        // 8; otherwise the D50 group is at 2.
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
        // Revision 1 of extCal is just this value, 5 bytes in all. extCalFixed takes the full
        // layout even at revision 1.
        if (revision == 1 && k == "extCal")
          PutF24(im, o + 2, D(f, "transX"));
        else
          WriteExtCal(im, o, f, revision, 1);
      } else if (k == "sphereReCal" || k == "sphereReCalFixed") {
        // The revision is in the upper four bits: 2 is stored as 0x20.
        im.at(o) = (uint8_t)(revision << 4);
      } else if (k == "apsCal") {
        WriteApsCal(im, o, b);
      }
    }
    // Comes last so that typed values override named and raw ones. They also come after the check
    // values, so a typed value inside a checked range changes the data but not its check.
    if (b.contains("typed")) WriteTyped(im, o, b.at("typed"));
    // The stored offset counts from the image start. If a kind occurs twice, both blocks are
    // written and the field points to the later one.
    if (p.place.where == WholePlace::kTable) Put16(im, p.place.at, (uint16_t)o);
    if (p.place.where == WholePlace::kDual) Put16(im, dual + p.place.at, (uint16_t)o);
    if (p.place.where == WholePlace::kFixedDual) Put16(im, 0x3F0 + p.place.at, (uint16_t)o);
  }
  // Can overwrite anything, headers included. These entries did not count towards the size, so one
  // past the end throws from at().
  if (d.contains("imageTyped")) WriteTyped(im, 0, d.at("imageTyped"));
  if (placed != nullptr) *placed = list;
  if (dualAt != nullptr) *dualAt = dual;
  return im;
}

Image DamageWhole(Json const& d, std::string const& variant) {
  std::vector<WholePlaced> placed;
  size_t dual = 0;
  Image im = BuildWhole(d, &placed, &dual);
  if (DamageCommon(&im, variant, 1, 1)) return im;  // version: an NVM type no layout version reads
  if (variant == "blockversion") {
    // Replaces the whole first byte, including any flags packed with the revision, and covers the
    // blocks at fixed offsets too.
    for (WholePlaced const& p : placed) im[p.offset] = 0x7E;
    im[dual] = 0x7E;
    return im;
  }
  if (variant == "badcheck") {
    for (WholePlaced const& p : placed)
      if (p.kind == "fpdc" || p.kind == "colorShading") {
        // XOR with a non-zero value is sure to change the byte. Both kinds keep their check at
        // offset 1, and only the first such block is altered.
        im[p.offset + 1] ^= 0x5A;
        return im;
      }
    Fail("no block with a check value (add an fpdc or colorShading block)");
  }
  // Blocks at fixed offsets have no offset field that could be redirected, so they are left out.
  std::vector<WholePlaced> movable;
  for (WholePlaced const& p : placed)
    if (p.place.where != WholePlace::kFixed) movable.push_back(p);
  if (movable.empty()) Fail("the description has no block to damage");
  WholePlaced const& last = LastPlaced(movable);
  // Gives the image position of the offset field that points to the last block: for extCal in
  // version 7 with the dual header at 64, that is 64 + 12 = 76.
  auto field = [&](Image const&) {
    return last.place.where == WholePlace::kTable  ? last.place.at
           : last.place.where == WholePlace::kDual ? dual + last.place.at
                                                   : 0x3F0 + last.place.at;
  };
  if (DamageLast(&im, variant, last.offset, last.length, field)) return im;
  Fail("unknown variant " + variant);
}

}  // namespace

Image BuildWholeImage(Json const& d) { return BuildWhole(d, nullptr, nullptr); }
Image DamageWholeImage(Json const& d, std::string const& variant) { return DamageWhole(d, variant); }

}  // namespace nvmgen
