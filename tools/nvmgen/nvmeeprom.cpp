// The module EEPROM layout: banks of four protected sections.
#include <algorithm>

#include "nvmwrite.h"

namespace nvmgen {

namespace {

// Builds an EEPROM image from 1024-byte banks of four sections, each ending in CRC and code bytes,
// and produces deliberately damaged copies. A bank is padded first, then filled from the JSON
// description and sealed last, so that the check values cover the final bytes. Damage comes after
// sealing and leaves the check values stale unless a step recomputes the code on purpose. The
// section table drives both sealing and damaging, while most field writes use fixed offsets that
// must agree with it.
uint32_t EepromCrc32(uint8_t const* d, size_t n) {
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    // Bytes enter at the top of the register and shift left, so this is the unreflected,
    // most-significant-bit-first CRC; a reflected CRC-32 routine gives other values.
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
      // Data bits, lowest bit of each byte first, take positions 3, 5, 6, 7, 9 and so on. The byte
      // 0x01 alone sets position 3, giving syndrome 3 and parity 1, so with 7 check bits the
      // result is 0x83.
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

// Offsets are relative to the bank. The dpc section starts later in format 4 but ends at byte 1022
// in every format. Callers rely on the order, since dpc is taken as element 3.
std::vector<EepromSection> EepromSections(int format) {
  return {{"serialNumber", 0, 30, 1},
          {"colorCal", 31, 18, 1},
          {"lscCal", 49, 477, 2},
          {"dpc", format == 4 ? 654u : 558u, format == 4 ? 369u : 465u, 2}};
}

// Protection 1 ends in two bytes: the low CRC byte, then an 8-bit code. Protection 2 ends in six:
// a little-endian CRC, then a 16-bit code. The code also covers the stored CRC, so the CRC has to
// be written first.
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
  // Walks from the last, most significant character down, multiplying the value by 34 and adding
  // the digit. "01" followed by fifteen zeros gives 34, so byte 13 becomes 0x22.
  for (size_t i = text.size(); i-- > 0;) {
    char const* p = std::strchr(kBase34, text[i]);
    // strchr also matches the terminating null, so a null inside the text needs its own test or it
    // would count as digit 34.
    if (p == nullptr || text[i] == '\0') Fail(std::string("serial: '") + text[i] + "' is no base-34 digit");
    uint32_t carry = (uint32_t)(p - kBase34);
    for (uint8_t& b : value) {
      // The largest result is 255 * 34 + 33 = 8703, so the carry never exceeds 33. Seventeen
      // digits stay below 2^87 and fit the eleven bytes.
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
  // Without a "config" entry the nine values stay zero and are still written.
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
  // The 4-bit values go in the high nibble, so 0xA is stored as 0xA0. Note that their byte offsets
  // do not follow the order of the array.
  im.at(base + 3) = (uint8_t)(c[2] << 4);
  im.at(base + 7) = (uint8_t)(c[3] << 4);
  im.at(base + 4) = (uint8_t)(c[4] << 4);
  im.at(base + 6) = (uint8_t)(c[5] << 4);
  // Outside format 1 the serial integer fills bytes 13 to 23, so a value at 16 would be
  // overwritten.
  im.at(base + (format == 1 ? 16 : 11)) = (uint8_t)c[6];
  im.at(base + 26) = (uint8_t)c[7];
  im.at(base + 27) = (uint8_t)c[8];
  if (format == 1) {
    uint32_t year = U(sn, "year", 2010), id = U(sn, "moduleId");
    if (year < 2010 || year > 2025) Fail("serialNumber.year: 2010 to 2025");
    if (U(sn, "week") > 63 || U(sn, "day") > 7 || id > 0xFFFFFF) Fail("serialNumber: week, day or moduleId too large");
    // Stored as years since 2010, so 2015 becomes 5 and the accepted range gives 0 to 15.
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
  // Fills the 477-byte section up to its six check bytes with a pattern made from the seed,
  // wrapping at 256. With seed 1 the first byte is 131 and the ninth is 188.
  for (size_t i = 0; i < 471; ++i) im.at(base + 49 + i) = (uint8_t)(seed * 131 + i * 7 + (i >> 3));
  Json const& dpc = d.contains("dpc") ? d.at("dpc") : empty;
  auto const sections = EepromSections(format);
  EepromSection const& ds = sections[3];
  uint32_t list = U(dpc, "listFormat", 2);
  // An explicit header replaces the whole byte; otherwise the list format goes in the high nibble
  // over a low nibble of 1, so 2 gives 0x21.
  im.at(base + ds.offset) = dpc.contains("header") ? (uint8_t)U(dpc, "header") : (uint8_t)(list << 4 | 1);
  // The count is taken from the description and not from the number of entries, so the two can
  // differ.
  Put16(im, base + ds.offset + 1, (uint16_t)U(dpc, "count"));
  if (dpc.contains("entries")) {
    Json const& e = dpc.at("entries");
    // The 9 is three leading bytes plus six check bytes, which leaves 360 bytes in format 4 and
    // 456 in the others.
    if (!e.is_array() || e.size() > ds.size - 9) Fail("dpc.entries: at most " + std::to_string(ds.size - 9) + " bytes");
    for (size_t i = 0; i < e.size(); ++i) im.at(base + ds.offset + 3 + i) = e[i].get<uint8_t>();
  }
  // Must stay after the last field write, because any later change would leave the check values
  // stale.
  for (EepromSection const& s : sections) EepromSeal(im, base + s.offset, s.size, s.protection);
}

}  // namespace

Image BuildEeprom(Json const& d) {
  int format = (int)U(d, "format", 2);
  if (format < 1 || format > 4) Fail("eeprom format must be 1 to 4");
  uint32_t size = U(d, "size", 32768);
  uint32_t banks = U(d, "banks", 1);
  // Limiting the banks first also keeps the multiplication in the size check from overflowing.
  if (banks < 1 || banks > 4) Fail("eeprom banks: 1 to 4");
  if (size < banks * 1024) Fail("eeprom size is smaller than its banks");
  Image im(size, (uint8_t)U(d, "fill", 0xFF));
  for (uint32_t b = 0; b < banks; ++b) {
    size_t base = b * 1024;
    // Bytes no field covers: 0, or with "pad": "pattern" a varying pattern.
    bool pattern = d.value("pad", "zero") == "pattern";
    if (!pattern && d.value("pad", "zero") != "zero") Fail("eeprom pad: zero or pattern");
    for (size_t i = 0; i < 1024; ++i) im[base + i] = pattern ? (uint8_t)(i * 29 + 7 + b) : 0;
    // Each bank starts from the shared description. An override replaces a whole top-level key
    // without merging, so a new "serialNumber" drops the shared one's fields. Format and pad are
    // read from the shared description, so overriding them here has no effect.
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
          // Bits count from the lowest bit of the first section byte: 10 is bit 2 of byte 1.
          // Listing a bit twice restores it.
          im.at(at + k / 8) ^= (uint8_t)(1u << (k % 8));
        }
      // Erases the CRC and the code together: two bytes for protection 1, six for protection 2.
      if (x.value("erase", false))
        for (size_t i = s->size - (s->protection == 1 ? 2 : 6); i < s->size; ++i) im.at(at + i) = 0xFF;
      if (x.value("zero", false)) std::fill(im.begin() + at, im.begin() + at + s->size, 0);
      if (x.value("crc", false)) {
        // A wrong CRC under a code that matches it: no single error to repair.
        im.at(at + s->size - (s->protection == 1 ? 2 : 6)) ^= 0x5A;
        // The protection number is also the code's width in bytes, so this covers everything
        // before the code, including the altered CRC byte and any bits flipped above.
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
    // Format 5 is outside the 1 to 4 that the builder accepts. The section is not sealed again.
    for (uint32_t b = 0; b < banks; ++b) im[b * 1024] = 5;
  } else if (variant == "short") {
    im.resize(512);  // ends half-way through bank 0
  } else if (variant == "badcheck") {
    // Every bank's serial-number CRC byte wrong, with a code that matches it:
    // no single error to repair.
    for (uint32_t b = 0; b < banks; ++b) {
      // The serial section starts at the bank base, so byte 28 is its CRC and byte 29 its code.
      uint8_t* s = &im.at(b * 1024);
      s[28] ^= 0x5A;
      s[29] = (uint8_t)EepromHamming(s, 29, 7);
    }
  } else {
    Fail("the eeprom layout has no " + variant + " variant");
  }
  return im;
}

}  // namespace nvmgen
