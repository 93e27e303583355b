// The block-format layout: a header of revision 1 to 4 whose directory
// (and, for revision 1, the dual directory) gives each block's offset.
#include <algorithm>
#include <map>

#include "nvmwrite.h"

namespace nvmgen {

namespace {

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

void WriteDistCalH2(Image& im, size_t o, Json const& f, int revision) {
  static char const* const kSets[4] = {"baseCoef", "dynCoef", "baseInverseCoef", "dynInverseCoef"};
  PutDistOptics(im, o + 11, f);
  PutCoefficientSets(im, o + 30, 44, f, kSets, 8, 5);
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
    if (b.contains("typed")) length = TypedEnd(b.at("typed"), length);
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

}  // namespace

Image BuildBlockImage(Json const& d) { return BuildBlocks(d, nullptr); }

Image DamageBlockImage(Json const& d, std::string const& variant) {
  std::vector<Placed> placed;
  Image im = BuildBlocks(d, &placed);
  if (DamageCommon(&im, variant, 2, 5)) return im;  // version: an unknown header revision
  if (placed.empty()) Fail("the description has no block to damage");
  Placed const& last = LastPlaced(placed);
  auto field = [&](Image const& m) {
    int header = m[2];
    size_t dual = header == 1 ? (size_t)(m[26] | (m[27] << 8)) : 0;
    return last.dual ? dual + last.field : (size_t)last.field;
  };
  if (DamageLast(&im, variant, last.offset, last.length, field)) return im;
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

}  // namespace nvmgen
