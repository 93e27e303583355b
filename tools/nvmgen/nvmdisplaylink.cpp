// The module memories of the display-link sensors. The IMX405's 6144 bytes
// at fixed offsets: the build header, the serial with its check character,
// the colour and focus calibration, the SFR and VCM values, the APS block,
// the two lens-shading grids with their CRC-8 and the packed static defect
// groups. The IMX414's 5120 bytes behind its offset map (0x0200 = 0xF2): the
// module bytes, serial, colour blocks, the 15 x 11 shading grid with its
// check byte and the packed defect types.
#include <string>

#include "nvmwrite.h"

namespace nvmgen {

namespace {

constexpr size_t kSize = 6144;
char const kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

int Digit(char c) {
  for (int i = 0; i < 34; ++i)
    if (kAlphabet[i] == c) return i;
  return -1;
}

// The check character of 16 serial characters: from the right, every odd
// position (the rightmost is 1) weighs 3, the others 1; modulo 34.
char CheckCharacter(std::string const& s) {
  unsigned sum = 0;
  for (size_t k = 1; k <= s.size(); ++k) {
    int const v = Digit(s[s.size() - k]);
    if (v < 0) Fail("serial character outside the alphabet: " + s);
    sum += (k & 1) ? 3u * unsigned(v) : unsigned(v);
  }
  return kAlphabet[(34 - sum % 34) % 34];
}

uint64_t Number(std::string const& s, size_t from, size_t n) {
  uint64_t v = 0;
  for (size_t i = from; i < from + n; ++i) v = v * 34 + uint64_t(Digit(s[i]));
  return v;
}

// The 11 serial bytes of a 17-character text: 6 characters in a
// big-endian u32, 5 in a big-endian 24-bit value, 6 in a big-endian u32.
void PutSerial(Image& im, size_t at, std::string const& text) {
  uint64_t const a = Number(text, 0, 6), b = Number(text, 6, 5), c = Number(text, 11, 6);
  if (b > 0xFFFFFF) Fail("serial characters 7-11 do not fit 24 bits: " + text);
  if (a > 0xFFFFFFFFu || c > 0xFFFFFFFFu) Fail("serial group does not fit 32 bits: " + text);
  PutBE32(im, at, uint32_t(a));
  PutBE24(im, at + 4, uint32_t(b));
  PutBE32(im, at + 7, uint32_t(c));
}

std::string SerialText(Json const& d, bool wrongCheck) {
  std::string s = d.value("serial", std::string("C0H5140XAB12CDE0"));
  if (s.size() != 16) Fail("serial must have 16 characters (the check character is computed)");
  char check = CheckCharacter(s);
  if (wrongCheck) check = kAlphabet[(Digit(check) + 1) % 34];
  return s + check;
}

uint8_t Byte(Json const& d, char const* key, uint32_t fallback) {
  if (!d.contains(key)) return uint8_t(fallback);
  if (d[key].is_string()) {
    std::string const t = d[key];
    if (t.size() != 1) Fail(std::string(key) + ": one character or a number");
    return uint8_t(t[0]);
  }
  return uint8_t(U(d, key, fallback));
}

void PutColour(Image& im, size_t at, std::vector<double> const& v) {
  for (size_t i = 0; i < 4; ++i) {
    uint32_t const x = uint32_t(v[i]) & 0xFFF;
    im[at + 2 * i] = uint8_t(x);
    im[at + 2 * i + 1] = uint8_t(x >> 8);
  }
}

// A shading block: valid bits and version, CRC-8 over the checked range,
// the four channel grids (a smooth bowl per channel) and, for version 2 and
// below, 8 further covered bytes.
void PutShading(Image& im, size_t at, Json const& s) {
  int const version = int(U(s, "version", 2));
  bool const small = version <= 2;
  size_t const nx = small ? 15 : 17, ny = small ? 11 : 13;
  size_t const covered = small ? 670 : 886;
  if (at + 2 + covered > kSize) Fail("shading block runs past the memory");
  im[at] = uint8_t((s.value("valid", true) ? 3 : 0) | (version & 0x1F) << 2);
  im[at + 2] = uint8_t(U(s, "info", 0x5A));
  im[at + 3] = 0;
  uint32_t const seed = U(s, "seed", 7);
  for (size_t c = 0; c < 4; ++c)
    for (size_t y = 0; y < ny; ++y)
      for (size_t x = 0; x < nx; ++x) {
        double const dx = double(x) / double(nx - 1) - 0.5, dy = double(y) / double(ny - 1) - 0.5;
        double const v = 64.0 + 120.0 * (dx * dx + dy * dy) + double((seed + c * 5 + x + 3 * y) % 7);
        im[at + 4 + c * nx * ny + y * nx + x] = uint8_t(v > 255 ? 255 : v);
      }
  im[at + 1] = Crc8(im.data() + at + 2, covered);
}

struct Defect {
  unsigned group, row, col;
};

// Writes `bits` bits of value most significant first from bit position
// *pos (counted from bit 7 of the first byte).
void PutBits(Image& im, size_t* pos, unsigned bits, uint32_t value) {
  for (unsigned i = 0; i < bits; ++i) {
    size_t const p = *pos + i;
    if (p / 8 >= im.size()) Fail("defect entries run past the memory");
    uint8_t const bit = uint8_t(value >> (bits - 1 - i) & 1u);
    im[p / 8] = uint8_t((im[p / 8] & ~(0x80u >> (p % 8))) | bit << (7 - p % 8));
  }
  *pos += bits;
}

unsigned EntryBits(unsigned group) { return group == 1 || group == 2 ? 27 : group == 3 ? 26 : 25; }

// The defect groups: counts at 0x0E00-0x0E0A (group 5 a big-endian u16 at
// 0x0E05, no group 6) with their entries from 0x0E0B, each group from the
// byte after the last; groups 11 and 12 counted at 0x084C and 0x0862 with
// their entries from bit 5 of the next byte. An entry's last 25 bits are
// the column field (pixel column + 8, 13 bits) and the row field (pixel
// row + 44, 12 bits).
// (The IMX505 counts its rows and columns from the array's centred area:
// biases 228 and 40.)
void PutDefects(Image& im, std::vector<Defect> const& list, unsigned rowBias = 44, unsigned colBias = 8) {
  unsigned counts[13] = {};
  for (auto const& d : list) {
    if (d.group > 12 || d.group == 6) Fail("defect group must be 0-5 or 7-12");
    if (d.row + rowBias > 0xFFF || d.col + colBias > 0x1FFF) Fail("defect outside the entry's fields");
    ++counts[d.group];
  }
  auto entry = [=](Defect const& d) { return uint32_t(d.col + colBias) << 12 | uint32_t(d.row + rowBias); };
  size_t pos = 0x0E0B * 8;
  for (unsigned g = 0; g <= 10; ++g) {
    if (g == 6) continue;
    if (g == 5) {
      PutBE16(im, 0x0E05, uint16_t(counts[5]));
    } else {
      if (counts[g] > 255) Fail("defect group count above 255");
      im[0x0E00 + g] = uint8_t(counts[g]);
    }
    if (counts[g] == 0) continue;
    for (auto const& d : list)
      if (d.group == g) PutBits(im, &pos, EntryBits(g), entry(d));
    pos = (pos + 7) / 8 * 8;
  }
  static size_t const kLate[2][2] = {{0x084C, 0x0862}, {0x0862, 0x0878}};
  for (unsigned k = 0; k < 2; ++k) {
    unsigned const g = 11 + k;
    if (counts[g] == 0) continue;
    size_t p = (kLate[k][0] + 1) * 8 + 2;
    if (p + counts[g] * 25 > kLate[k][1] * 8) Fail("too many defects in group " + std::to_string(g));
    im[kLate[k][0]] = uint8_t(counts[g]);
    for (auto const& d : list)
      if (d.group == g) PutBits(im, &p, 25, entry(d));
  }
}

std::vector<Defect> Defects(Json const& d) {
  std::vector<Defect> out;
  if (!d.contains("defects")) return out;
  for (auto const& e : d["defects"]) out.push_back({U(e, "group", 4), U(e, "row"), U(e, "col")});
  return out;
}

Image Build405(Json const& d, bool wrongCheck) {
  Image im(kSize, uint8_t(U(d, "fill", 0)));
  im[0x02] = Byte(d, "headerRevision", 0);
  im[0x20] = Byte(d, "buildInfoRevision", 3);
  im[0x22] = Byte(d, "project", 0x22);
  im[0x23] = Byte(d, "version", 0x01);
  im[0x24] = Byte(d, "integrator", 0x48);
  im[0x25] = Byte(d, "build", 'P');
  im[0x26] = Byte(d, "config", 0x01);
  PutSerial(im, 0x27, SerialText(d, wrongCheck));
  im[0x32] = uint8_t(U(d, "irFilter", 2) << 5);
  im[0x35] = uint8_t(U(d, "actuator", 3) << 5);
  im[0x36] = uint8_t(U(d, "lens", 5) << 5);
  im[0x37] = Byte(d, "moduleFlag", 0);
  PutColour(im, 0x72, Vec(d, "colour", 4));
  Json const focus = d.value("focus", Json::object());
  Put16(im, 0x7A, uint16_t(U(focus, "inf")));
  Put16(im, 0x7C, uint16_t(U(focus, "macro")));
  Put16(im, 0x7E, uint16_t(U(focus, "infPeak")));
  Put16(im, 0x80, uint16_t(U(focus, "macroPeak")));
  if (d.contains("reCal")) {
    im[0x04C0] = 1;
    PutColour(im, 0x04C4, Vec(d, "reCal", 4));
  }
  Put16(im, 0x98, uint16_t(U(d, "auxWord")));
  Json const sfr = d.value("sfr", Json::object());
  Put16(im, 0x9E, uint16_t(int16_t(D(sfr, "inf"))));
  Put16(im, 0xA0, uint16_t(int16_t(D(sfr, "macro"))));
  PutF32(im, 0xA2, float(D(sfr, "pfl")));
  PutF32(im, 0xA6, float(D(sfr, "efl")));
  PutF16(im, 0xAA, D(sfr, "temp"));
  PutF16(im, 0xAC, D(sfr, "top"));
  PutF16(im, 0xAE, D(d, "vcmResonance"));
  PutF24(im, 0x03F6, D(d, "vcmUp"));
  PutF24(im, 0x042C, D(d, "vcmDown"));
  if (d.contains("shading15x11")) PutShading(im, 0x00C0, d["shading15x11"]);
  if (d.contains("shading")) {
    Json const& s = d["shading"];
    if (U(s, "version", 3) >= 3 && !Defects(d).empty())
      for (auto const& e : Defects(d))
        if (e.group >= 11) Fail("a 17 x 13 grid at 0x0500 covers the counts of defect groups 11 and 12");
    PutShading(im, 0x0500, s);
  }
  PutDefects(im, Defects(d));
  if (d.contains("imageTyped")) WriteTyped(im, 0, d["imageTyped"]);
  if (d.contains("aps")) WriteTyped(im, 0x03D0, d["aps"]);
  return im;
}

// The IMX414 defect types: counts at 0x0E00-0x0E0A (type 5 a big-endian u16
// over bytes 5 and 6) with entries from 0x0E0B, each type from the byte
// after the last; type 11 counted at 0x07E0 with entries from 0x07E1. An
// entry: column + 8 (12 bits), row + 16 (12 bits), then the extra bits
// (2 for types 1 and 2, 1 for type 3).
void PutDefects414(Image& im, std::vector<Defect> const& list, std::vector<unsigned> const& extra,
                   size_t header = 0x0E00) {
  unsigned counts[12] = {};
  unsigned const last = header == 0x0E00 ? 11 : 10;
  for (auto const& d : list) {
    if (d.group > last || d.group == 6) Fail(last == 11 ? "defect type must be 0-5 or 7-11" : "defect type must be 0-5 or 7-10");
    if (d.row + 16 > 0xFFF || d.col + 8 > 0xFFF) Fail("defect outside the entry's fields");
    ++counts[d.group];
  }
  auto bits = [](unsigned t) { return t == 1 || t == 2 ? 26u : t == 3 ? 25u : 24u; };
  auto entry = [&](size_t i) {
    Defect const& d = list[i];
    unsigned const e = bits(d.group) - 24;
    return (uint32_t(d.col + 8) << 12 | uint32_t(d.row + 16)) << e | (extra[i] & ((1u << e) - 1));
  };
  size_t pos = (header + 11) * 8;
  for (unsigned t = 0; t <= 10; ++t) {
    if (t == 6) continue;
    if (t == 5)
      PutBE16(im, header + 5, uint16_t(counts[5]));
    else
      im[header + t] = uint8_t(counts[t]);
    if (counts[t] == 0) continue;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].group == t) PutBits(im, &pos, bits(t), entry(i));
    pos = (pos + 7) / 8 * 8;
  }
  if (counts[11] != 0) {
    size_t p = 0x07E1 * 8;
    im[0x07E0] = uint8_t(counts[11]);
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].group == 11) PutBits(im, &p, 24, entry(i));
    if (p > 0x0E00 * 8) Fail("type 11 defects reach the defect header");
  }
}

Image Build414(Json const& d, bool wrongCheck) {
  Image im(5120, uint8_t(U(d, "fill", 0)));
  im[0x200] = Byte(d, "map", 0xF2);
  im[0x201] = Byte(d, "moduleType", 0x12);
  im[0x203] = Byte(d, "integrator", 0x48);
  im[0x204] = Byte(d, "buildHigh", 0x41);
  im[0x205] = Byte(d, "buildLow", 0x07);
  im[0x20A] = uint8_t(U(d, "lens", 5) << 5);
  im[0x206] = uint8_t(U(d, "irFilter", 2) << 5);
  im[0x209] = uint8_t(U(d, "actuator", 3) << 5);
  PutSerial(im, 0x213, SerialText(d, wrongCheck));
  auto colour = [&](size_t at, std::vector<double> const& v) {
    for (size_t i = 0; i < 4; ++i) {
      uint32_t const x = uint32_t(v[i]) & 0xFFF;
      im[at + 2 * i] = uint8_t(x >> 8);
      im[at + 2 * i + 1] = uint8_t(x);
    }
  };
  colour(0x247, Vec(d, "colour", 4));
  if (d.contains("reCal")) {
    im[0x250] = 1;
    colour(0x251, Vec(d, "reCal", 4));
  }
  // The 15 x 11 grid: header (valid bits, revision), two bytes, 660 gains,
  // and the check byte that makes the 8-bit sum 0.
  im[0x260] = uint8_t(3 | U(d, "lscRevision", 6) << 2);
  for (size_t i = 0; i < 660; ++i) im[0x263 + i] = uint8_t(64 + (i * 13) % 50);
  unsigned sum = 0;
  for (size_t i = 0; i < 663; ++i) sum += im[0x260 + i];
  im[0x4F7] = uint8_t(-int(sum));
  im[0x13C9] = uint8_t(U(d, "colourFilter", 3) << 3);
  std::vector<Defect> list = Defects(d);
  std::vector<unsigned> extra;
  if (d.contains("defects"))
    for (auto const& e : d["defects"]) extra.push_back(U(e, "extra", 0));
  PutDefects414(im, list, extra);
  if (d.contains("imageTyped")) WriteTyped(im, 0, d["imageTyped"]);
  return im;
}

// The IMX514's 5120 bytes: a directory at 0x0302 (0: the map is known;
// then the little-endian offsets of the module bytes, 0x0306, and of the
// colour, selector and shading blocks, 0x0308-0x030D), the module bytes
// from 0x0320, the colour blocks at 0x0362 and 0x0382 with the selector at
// 0x0380, the 15 x 11 grid at 0x0400 (header, CRC-8 over the 662 bytes
// from its third byte, two bytes, 660 gains) and the defect types 0-10
// counted at 0x0F00 with entries from 0x0F0B. The array is read turned by
// 180 degrees: a defect's (row, col) is the pixel the driver keeps, its
// entry holds the turned one.
constexpr size_t kImx514Module = 0x0320, kImx514Lsc = 0x0400;

Image Build514(Json const& d, bool wrongCheck) {
  Image im(5120, uint8_t(U(d, "fill", 0)));
  im[0x302] = 0;
  auto le = [&](size_t at, uint16_t v) {
    im[at] = uint8_t(v);
    im[at + 1] = uint8_t(v >> 8);
  };
  size_t const b = kImx514Module;
  le(0x306, uint16_t(b));
  le(0x308, 0x0360);
  le(0x30A, 0x0380);
  le(0x30C, uint16_t(kImx514Lsc));
  im[b + 4] = uint8_t(U(d, "flag0658", 0));
  im[b + 5] = Byte(d, "integrator", 0x48);
  im[b + 6] = Byte(d, "buildHigh", 0x51);
  im[b + 7] = Byte(d, "buildLow", 0x04);
  im[b + 0x19] = uint8_t(U(d, "lens", 5) << 5);
  im[b + 0x15] = uint8_t(U(d, "irFilter", 2) << 5);
  PutSerial(im, b + 8, SerialText(d, wrongCheck));
  auto colour = [&](size_t at, std::vector<double> const& v) {
    for (size_t i = 0; i < 4; ++i) {
      uint32_t const x = uint32_t(v[i]) & 0xFFF;
      im[at + 2 * i] = uint8_t(x >> 8);
      im[at + 2 * i + 1] = uint8_t(x);
    }
  };
  colour(0x0362, Vec(d, "colour", 4));
  if (d.contains("reCal")) {
    im[0x0380] = 1;
    colour(0x0382, Vec(d, "reCal", 4));
  }
  size_t const l = kImx514Lsc;
  im[l] = uint8_t(3 | U(d, "lscRevision", 6) << 2);
  for (size_t i = 0; i < 660; ++i) im[l + 4 + i] = uint8_t(64 + (i * 13) % 50);
  im[l + 1] = Crc8(im.data() + l + 2, 662);
  im[0x13C9] = uint8_t(U(d, "colourFilter", 3) << 3);
  std::vector<Defect> list = Defects(d);
  for (auto& e : list) {
    if (e.row > 3022 || e.col > 4030) Fail("an imx514 defect lies in rows 0-3022 and columns 0-4030");
    e.row = 3023 - e.row;
    e.col = 4031 - e.col;
  }
  std::vector<unsigned> extra;
  if (d.contains("defects"))
    for (auto const& e : d["defects"]) extra.push_back(U(e, "extra", 0));
  PutDefects414(im, list, extra, 0x0F00);
  if (d.contains("imageTyped")) WriteTyped(im, 0, d["imageTyped"]);
  return im;
}

// The IMX505's memory: a block-format image (the "block" layout's keys)
// padded to 6144 bytes, its blocks below the defect groups 0-10 at 0x0E00
// (the IMX405's packing, rows + 228 and columns + 40), the module bytes at
// 0x0FCC-0x0FD4 and the tagged lists of the dpcTagging block built from
// "tagged": {"d50": [{"row", "col"}...], "dark": [...]} (25-bit entries
// from bit 5 of the list, at most 5 in its 19 bytes; "d50Count" and
// "darkCount" may claim more).
constexpr size_t kImx505Size = 6144, kImx505Defects = 0x0E00;

// The block-layout description of the memory's block part.
Json BlockPart505(Json d) {
  if (d.contains("tagged")) {
    Json const& t = d["tagged"];
    Json fields = {};
    for (char const* list : {"d50", "dark"}) {
      std::vector<int> bytes(19, 0);
      size_t pos = 5;
      unsigned n = 0;
      if (t.contains(list))
        for (auto const& e : t[list]) {
          if (pos + 25 > 19 * 8) Fail("a tagged list holds 5 entries in its 19 bytes");
          uint32_t const v = uint32_t(U(e, "col") + 40) << 12 | uint32_t(U(e, "row") + 228);
          for (unsigned i = 0; i < 25; ++i, ++pos)
            if (v >> (24 - i) & 1u) bytes[pos / 8] |= 0x80 >> (pos % 8);
          ++n;
        }
      std::string const count = std::string(list) + "Count";
      fields[list] = bytes;
      fields[count] = t.contains(count) ? U(t, count.c_str()) : n;
    }
    d["blocks"].push_back({{"kind", "dpcTagging"}, {"revision", t.value("revision", 1)}, {"fields", fields}});
  }
  d["layout"] = "block";
  d["size"] = kImx505Defects;  // a block past it fails the build
  return d;
}

// Defects and module bytes after the block part.
Image Rest505(Image im, Json const& d) {
  im.resize(kImx505Defects, 0xFF);
  im.resize(kImx505Size, 0x00);
  PutDefects(im, Defects(d), 228, 40);
  std::vector<int> const module = d.value("moduleBytes", std::vector<int>{});
  if (module.size() > 9) Fail("moduleBytes: 9 bytes at 0x0FCC-0x0FD4");
  for (size_t i = 0; i < module.size(); ++i) im[0x0FCC + i] = uint8_t(module[i]);
  return im;
}

Image Build505(Json const& d) { return Rest505(BuildBlockImage(BlockPart505(d)), d); }

}  // namespace

Image BuildImx405(Json const& d) { return Build405(d, false); }
Image BuildImx505(Json const& d) { return Build505(d); }

// The block layout's variants on the block part ("short" cuts the blocks'
// data, the memory keeps its size), and "toomany": more than 7 entries
// claimed by the D50 tagged list.
Image DamageImx505(Json const& d, std::string const& variant) {
  if (variant == "toomany") {
    Json e = d;
    e["tagged"]["d50Count"] = 9;
    return Build505(e);
  }
  return Rest505(DamageBlockImage(BlockPart505(d), variant), d);
}
Image BuildImx414(Json const& d) { return Build414(d, false); }
Image BuildImx514(Json const& d) { return Build514(d, false); }

// "checkchar", "shading" (a gain flipped after its CRC), "pastend",
// "toomany", "map" (a directory whose first byte is not 0), "blank".
Image DamageImx514(Json const& d, std::string const& variant) {
  if (variant == "checkchar") return Build514(d, true);
  Image im = Build514(d, false);
  if (DamageCommon(&im, variant, 0x302, 0x01)) return im;
  if (variant == "map") {
    im[0x302] = 0x01;
    return im;
  }
  if (variant == "shading") {
    im[kImx514Lsc + 4 + 100] ^= 0x01;
    return im;
  }
  if (variant == "pastend") {
    PutBE16(im, 0x0F05, 0xFFFF);
    return im;
  }
  if (variant == "toomany") {
    std::vector<Defect> many = Defects(d);
    std::vector<unsigned> extra(many.size(), 0);
    for (unsigned i = 0; i < 160; ++i) {
      many.push_back({0, 3023 - (100 + 8 * (i / 40)), 4031 - (100 + 4 * (i % 40))});
      extra.push_back(0);
    }
    for (unsigned a = 0x0F00; a <= 0x0F0A; ++a) im[a] = 0;
    PutDefects414(im, many, extra, 0x0F00);
    return im;
  }
  Fail("unknown damage variant for the imx514 layout: " + variant);
}

// "checkchar", "pastend" (defect counts past the memory's end), "toomany"
// (more than 500 distinct pixels), "map" (an offset map the driver does not
// know), "shading" (one gain byte flipped after the check byte), "blank".
Image DamageImx414(Json const& d, std::string const& variant) {
  if (variant == "checkchar") return Build414(d, true);
  Image im = Build414(d, false);
  if (DamageCommon(&im, variant, 0x200, 0x00)) return im;
  if (variant == "map") {
    im[0x200] = 0x00;
    return im;
  }
  if (variant == "shading") {
    im[0x263 + 100] ^= 0x01;
    return im;
  }
  if (variant == "pastend") {  // type 5's count: 65535 entries from wherever type 5 starts
    PutBE16(im, 0x0E05, 0xFFFF);
    return im;
  }
  if (variant == "toomany") {
    std::vector<Defect> many = Defects(d);
    std::vector<unsigned> extra(many.size(), 0);
    for (unsigned i = 0; i < 160; ++i) {
      many.push_back({0, 100 + 8 * (i / 40), 100 + 4 * (i % 40)});
      extra.push_back(0);
    }
    for (unsigned a = 0x0E00; a <= 0x0E0A; ++a) im[a] = 0;
    PutDefects414(im, many, extra);
    return im;
  }
  Fail("unknown damage variant for the imx414 layout: " + variant);
}

// "checkchar": the serial's check character wrong; "shading": one byte of
// the grid in use flipped after its CRC; "pastend": defect counts whose
// entries reach past the memory's end; "toomany": more than 500 distinct
// defect pixels (160 blocks of 4 x 2); "blank", "version" as everywhere.
Image DamageImx405(Json const& d, std::string const& variant) {
  if (variant == "checkchar") return Build405(d, true);
  Image im = Build405(d, false);
  if (DamageCommon(&im, variant, 0x20, 9)) return im;
  if (variant == "shading") {  // in the block the driver uses: 0x0500 when described, else 0x00C0
    im[(d.contains("shading") ? 0x0500 : 0x00C0) + 4 + 100] ^= 0x01;
    return im;
  }
  if (variant == "pastend") {  // group 5's count: 65535 entries from wherever group 5 starts
    PutBE16(im, 0x0E05, 0xFFFF);
    return im;
  }
  if (variant == "toomany") {
    std::vector<Defect> many = Defects(d);
    for (unsigned i = 0; i < 160; ++i) many.push_back({0, 100 + 8 * (i / 40), 100 + 4 * (i % 40)});
    for (unsigned a = 0x0E00; a <= 0x0E0A; ++a) im[a] = 0;
    PutDefects(im, many);
    return im;
  }
  Fail("unknown damage variant for the imx405 layout: " + variant);
}

}  // namespace nvmgen
