// The module EEPROM's protected sections over images the generator writes:
// the bank-by-bank fill of image capture gives back the description in every
// format, a damaged copy is repaired or replaced by the next bank, and the
// sections' own rules (trailers, text cache, LED factor, defect-list format,
// bank handling) hold without reading outside a bank.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "EepromSupport.h"
#include "NVMTestSupport.h"
#include "drivers/NVMParser/CNVStorage.h"

namespace {

using eepromtest::Sections;
using nvmgen::Json;

class Eeprom : public nvmtest::ParserTest {};

// Reads as the part would: bytes past the image read erased.
eepromtest::ReadFn From(std::vector<uint8_t> const& image) {
  return [&image](int offset, u8* buffer, u32 length) {
    for (u32 i = 0; i < length; ++i) buffer[i] = size_t(offset) + i < image.size() ? image[offset + i] : 0xFF;
    return true;
  };
}

Json Described(int format) {
  Json d = {
      {"layout", "eeprom"},
      {"format", format},
      {"banks", 4},
      {"colorCal", {{"mode", 1}, {"rgA", 0x1234}, {"bgA", 0x0567}, {"rgD50", 0x0ABC}, {"bgD50", 0x0DEF}, {"led", 900}}},
      {"lscCal", {{"seed", 7}}},
      {"dpc", {{"listFormat", 2}, {"count", 3}, {"entries", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}}};
  Json sn = {{"config", {0xA1, 0xB2, 3, 4, 5, 6, 0xC7, 0xD8, 0xE9}}};
  if (format == 1) {
    sn["year"] = 2023;
    sn["week"] = 47;
    sn["day"] = 5;
    sn["moduleId"] = 0xABCDEF;
  } else {
    sn["serial"] = "F3D9KX72ZQ0A1B2C3";
  }
  d["serialNumber"] = sn;
  return d;
}

TEST_F(Eeprom, ImageFormatIsByteZero) {
  struct Case {
    std::vector<uint8_t> bytes;
    u32 format;
  } const cases[] = {{{0x00}, 0}, {{0xFF}, 0},   {{0x01}, 1},   {{0x02}, 2},   {{0x03}, 3},
                     {{0x04}, 4}, {{0x05}, 255}, {{0x7F}, 255}, {{0xFE}, 255}, {{}, 255}};
  for (Case const& c : cases) {
    nvmtest::Buffer b(c.bytes);
    EXPECT_EQ(DetermineNVMFormat(b.data(), u32(b.size())), c.format) << int(c.bytes.empty() ? -1 : c.bytes[0]);
  }
  EXPECT_EQ(DetermineNVMFormat(nullptr, 64), 255u);
}

TEST_F(Eeprom, EveryFormatGivesBackItsDescription) {
  for (int format = 1; format <= 4; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    Json d = Described(format);
    std::vector<uint8_t> image = nvmtest::Build(d);
    ASSERT_EQ(image.size(), 32768u);
    Sections s;
    eepromtest::Load(From(image), s);
    EXPECT_EQ(s.format, u32(format));
    eepromtest::ExpectDescribed(s, d);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.At(i)->GetCurrentBank(), 0u);
    // The lens-shading section holds its region of the bank as it is.
    EXPECT_EQ(std::vector<uint8_t>(s.lsc->GetDataPointer(), s.lsc->GetDataPointer() + 477),
              std::vector<uint8_t>(image.begin() + 49, image.begin() + 526));
    EXPECT_EQ(s.colour->GetIndicatorLEDCorrectionFactor(), (16777216u + 450) / 900);
  }
}

// A damaged section in bank 0 is repaired in place (one bit) or taken from
// the next bank that passes; the others stay in bank 0.
TEST_F(Eeprom, DamagedCopiesAreRepairedOrReplaced) {
  struct Case {
    char const* name;
    Json damage;
    int section;  // the damaged one
    int bank;     // where it validates, -1 never, -2 bank 0 or 1 (see below)
    int fixedAt;  // a byte the code repaired (section offset), -1 none
  } const cases[] = {
      // The 8-bit code's 7-bit syndrome does not reach every bit of a serial
      // number or colour section: a repair the CRC does not confirm is not
      // kept, and the next bank is used.
      {"serial one data bit", {{{"bank", 0}, {"section", "serialNumber"}, {"flip", {9}}}}, 0, -2, -1},
      {"serial check byte bit", {{{"bank", 0}, {"section", "serialNumber"}, {"flip", {29 * 8 + 2}}}}, 0, 0, -1},
      {"serial two bits", {{{"bank", 0}, {"section", "serialNumber"}, {"flip", {9, 40}}}}, 0, 1, -1},
      {"serial erased trailer", {{{"bank", 0}, {"section", "serialNumber"}, {"erase", true}}}, 0, 1, -1},
      {"colour wrong crc", {{{"bank", 0}, {"section", "colorCal"}, {"crc", true}}}, 1, 1, -1},
      {"shading one bit", {{{"bank", 0}, {"section", "lscCal"}, {"flip", {1000}}}}, 2, 0, 125},
      {"shading zeroed", {{{"bank", 0}, {"section", "lscCal"}, {"zero", true}}}, 2, 1, -1},
      {"defects erased trailer, two banks",
       {{{"bank", 0}, {"section", "dpc"}, {"erase", true}}, {{"bank", 1}, {"section", "dpc"}, {"erase", true}}},
       3,
       2,
       -1},
      {"defects bad in every bank",
       {{{"bank", 0}, {"section", "dpc"}, {"crc", true}},
        {{"bank", 1}, {"section", "dpc"}, {"flip", {100, 101}}},
        {{"bank", 2}, {"section", "dpc"}, {"zero", true}},
        {{"bank", 3}, {"section", "dpc"}, {"erase", true}}},
       3,
       -1,
       -1},
  };
  u32 const offsets[4] = {0, 31, 49, 558};
  for (char const* pad : {"zero", "pattern"})
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", pad " + pad);
      Json d = Described(2);
      d["pad"] = pad;
      std::vector<uint8_t> clean = nvmtest::Build(d);
      d["damage"] = c.damage;
      std::vector<uint8_t> image = nvmtest::Build(d);
      Sections s;
      eepromtest::Load(From(image), s);
      u32 const sizes[4] = {30, 18, 477, 465};
      for (int i = 0; i < 4; ++i) {
        bool expected = i != c.section || c.bank != -1;
        EXPECT_EQ(s.valid[i], expected) << i;
        u32 bank = s.At(i)->GetCurrentBank();
        if (i == c.section && c.bank == -2)
          EXPECT_LE(bank, 1u);
        else
          EXPECT_EQ(bank, u32(i == c.section ? (c.bank >= 0 ? c.bank : 3) : 0)) << i;
        // A valid section holds its bank's bytes as they were written (the
        // code bytes aside: a CRC that checks is not repaired).
        if (s.valid[i]) {
          u8 const* data = s.At(i)->GetDataPointer();
          u32 n = sizes[i] - (i < 2 ? 1 : 2);
          EXPECT_EQ(std::vector<uint8_t>(data, data + n),
                    std::vector<uint8_t>(clean.begin() + bank * 1024 + offsets[i],
                                         clean.begin() + bank * 1024 + offsets[i] + n))
              << i;
        }
      }
      if (c.fixedAt >= 0) {
        u8 const* data = s.At(c.section)->GetDataPointer();
        EXPECT_EQ(data[c.fixedAt], clean[offsets[c.section] + c.fixedAt]);
        EXPECT_NE(image[offsets[c.section] + c.fixedAt], clean[offsets[c.section] + c.fixedAt]);
      }
    }
}

TEST_F(Eeprom, ImagesThatMakeNoSections) {
  Json d = Described(3);
  for (char const* variant : {"blank", "version"}) {
    std::string error;
    std::vector<uint8_t> image = nvmgen::Damage(d, variant, &error);
    ASSERT_EQ(error, "");
    Sections s;
    eepromtest::Load(From(image), s);
    EXPECT_EQ(s.serial, nullptr) << variant;
    EXPECT_EQ(s.format, std::string(variant) == "blank" ? 0u : 255u);
  }
  // Cut half-way through bank 0 (the rest erased): the defect list is valid
  // in no bank. Every serial CRC wrong: the serial number is valid in none.
  struct Case {
    char const* variant;
    bool valid[4];
  } const cases[] = {{"short", {true, true, false, false}}, {"badcheck", {false, true, true, true}}};
  for (Case const& c : cases) {
    std::string error;
    std::vector<uint8_t> image = nvmgen::Damage(d, c.variant, &error);
    ASSERT_EQ(error, "");
    Sections s;
    eepromtest::Load(From(image), s);
    ASSERT_NE(s.serial, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.valid[i], c.valid[i]) << c.variant << " " << i;
  }
}

// The trailer rules on single sections.
TEST_F(Eeprom, TrailerRules) {
  // A type-1 section whose CRC checks but whose code byte is wrong: valid.
  std::vector<uint8_t> image = nvmtest::Build(Described(2));
  std::vector<uint8_t> serial(image.begin(), image.begin() + 30);
  serial[29] ^= 0x81;
  CNVStorageSerialNumber s("S", nullptr, serial.data(), 30, 1);
  EXPECT_TRUE(s.Validate());
  // The same with the last two bytes erased: invalid although the rest checks.
  serial[28] = serial[29] = 0xFF;
  CNVStorageSerialNumber erased("E", nullptr, serial.data(), 30, 1);
  EXPECT_FALSE(erased.Validate());
  // All zero: invalid, and the code is not consulted (the bank stays zero).
  std::vector<uint8_t> zero(477, 0);
  CNVStorageLscCal z("Z", nullptr, zero.data(), 477, 1);
  EXPECT_FALSE(z.Validate());
  EXPECT_EQ(std::vector<uint8_t>(z.GetDataPointer(), z.GetDataPointer() + 477), zero);
  // Type 0 is always valid, unknown types never; SetProtection returns the
  // previous type.
  EXPECT_TRUE(z.Validate(CNVStorageSection::kProtectionNone));
  EXPECT_FALSE(z.Validate(CNVStorageSection::eProtectionType(3)));
  EXPECT_EQ(z.SetProtection(CNVStorageSection::kProtectionNone), CNVStorageSection::kProtection16);
  EXPECT_TRUE(z.Validate());
}

TEST_F(Eeprom, SerialTextIsDecodedOncePerBank) {
  Json d = Described(2);
  d["bankFields"] = {Json::object(), {{"serialNumber", {{"serial", std::string(17, '0')}}}}};
  d["banks"] = 2;
  std::vector<uint8_t> image = nvmtest::Build(d);
  CNVStorageSerialNumber s("S", nullptr, nullptr, 0, 2);
  ASSERT_EQ(s.Init(30), 1u);
  ASSERT_EQ(s.Write(0, image.data(), 30), 1u);
  ASSERT_TRUE(s.Validate());
  EXPECT_STREQ(s.GetSerialNumString(), "F3D9KX72ZQ0A1B2C3");
  // Bank 1: a serial integer of 0.
  ASSERT_EQ(s.SetBank(1), 1u);
  EXPECT_EQ(s.GetSerialNumString(), nullptr);  // format not determined yet
  ASSERT_EQ(s.Write(0, image.data() + 1024, 30), 1u);
  ASSERT_TRUE(s.Validate());
  EXPECT_STREQ(s.GetSerialNumString(), "00000000000000000");
  sNVStorageDate date{};
  ASSERT_TRUE(s.GetDate(&date));
  EXPECT_EQ(date.year, 2010);
  EXPECT_EQ(date.week, 0);
  EXPECT_EQ(date.dayOfWeek, 0);
  EXPECT_EQ(s.GetModuleID(), 0);
  // Cached: a change in the bank is not seen until the next bank selection.
  u8 one = 1;
  s.Write(13, &one, 1);
  EXPECT_STREQ(s.GetSerialNumString(), "00000000000000000");
  s.SetBank(1);
  s.Validate(CNVStorageSection::kProtectionNone);
  s.DetermineFormat();
  EXPECT_STREQ(s.GetSerialNumString(), "10000000000000000");
}

TEST_F(Eeprom, IndicatorLedFactor) {
  struct Case {
    u16 stored;
    u32 factor;
  } const cases[] = {{0, 16384},   {0xFFFF, 16384}, {1024, 16384}, {512, 32768},
                     {100, 32768}, {1280, 13107},   {5000, 13107}, {900, 18641}};
  for (Case const& c : cases) {
    u8 bytes[18] = {};
    bytes[9] = u8(c.stored);
    bytes[10] = u8(c.stored >> 8);
    CNVStorageColorCal colour("C", nullptr, bytes, 18, 1);
    EXPECT_EQ(colour.GetIndicatorLEDCorrectionFactor(), c.factor) << c.stored;
  }
  CNVStorageColorCal none("N", nullptr, nullptr, 0, 1);
  EXPECT_EQ(none.GetIndicatorLEDCorrectionFactor(), 16384u);
  EXPECT_EQ(none.GetMode(), -1);
  EXPECT_EQ(none.GetRgA(), -1);
  EXPECT_FALSE(none.Validate());
}

// The first bank whose CRC passes fixes the list format: 0x12 is format 1
// but not 0x11, and a following bank with 0x21 then fails as well.
TEST_F(Eeprom, DefectListFormatIsFixedByTheFirstCheckedBank) {
  Json d = Described(2);
  d["banks"] = 2;
  d["bankFields"] = {{{"dpc", {{"header", 0x12}, {"count", 3}}}}, Json::object()};
  std::vector<uint8_t> image = nvmtest::Build(d);
  Sections s;
  eepromtest::Load(From(image), s);
  ASSERT_NE(s.dpc, nullptr);
  EXPECT_FALSE(s.valid[3]);
  EXPECT_TRUE(s.valid[0] && s.valid[1] && s.valid[2]);
  EXPECT_EQ(s.dpc->GetCurrentBank(), 3u);  // the last bank tried
  s.dpc->SetBank(0);
  EXPECT_EQ(s.dpc->GetCount(), 3u);  // list format 1: the getters answer
  // A section made from bank 1's bytes alone takes format 2 and passes.
  CNVStorageDpc fresh("D", nullptr, image.data() + 1024 + 558, 465, 1);
  EXPECT_TRUE(fresh.Validate());
  // An unknown list format: no count, no entries.
  u8 bad[465] = {0x31, 5, 0};
  CNVStorageDpc unknown("U", nullptr, bad, 465, 1);
  EXPECT_EQ(unknown.GetCount(), 0xFFFFFFFFu);
  EXPECT_EQ(unknown.GetPixelArray(), nullptr);
}

TEST_F(Eeprom, BankHandlingAndBounds) {
  CNVStorageLscCal s("L", nullptr, nullptr, 0, 2);
  EXPECT_EQ(s.GetBankCount(), 0u);
  EXPECT_EQ(s.SetBank(0), 0u);  // no bank size yet
  EXPECT_EQ(s.Init(0), 0u);
  ASSERT_EQ(s.Init(16), 1u);
  EXPECT_EQ(s.Init(16), 0u);  // bank 0 already there
  EXPECT_EQ(s.GetBankCount(), 1u);
  EXPECT_EQ(s.SetBank(2), 0u);
  EXPECT_EQ(s.GetCurrentBank(), 0u);
  u8 buffer[32] = {};
  struct Case {
    int offset;
    u8* p;
    u32 length;
    u32 result;
  } const cases[] = {
      {0, buffer, 16, 1},         {15, buffer, 1, 1}, {16, buffer, 1, 0}, {-1, buffer, 4, 0},
      {0, nullptr, 4, 0},         {0, buffer, 0, 0},  {8, buffer, 9, 0},  {INT_MAX, buffer, 0xFFFFFFFFu, 0},
      {1, buffer, 0xFFFFFFFFu, 0}};
  for (Case const& c : cases) {
    EXPECT_EQ(s.Read(c.offset, c.p, c.length), c.result) << c.offset << " " << c.length;
    EXPECT_EQ(s.Write(c.offset, c.p, c.length), c.result) << c.offset << " " << c.length;
  }
  ASSERT_EQ(s.SetBank(1), 1u);
  EXPECT_EQ(s.GetBankCount(), 2u);
  EXPECT_EQ(s.Reset(), 0);
  EXPECT_EQ(s.GetBankCount(), 0u);
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetDataPointer(), nullptr);
  EXPECT_EQ(s.Init(477), 1u);
  s.Info();
  EXPECT_NE(Log().find("  Class: CNVStorageSection\n   Bank Size       = 477\n   Bank Count      = 1\n"
                       "   Current Bank    = 0\n   Protection Type = 2\n"),
            std::string::npos)
      << Log();
}

// Sections whose bank is smaller than the fields their getters read answer
// "no data" instead of reading past the bank.
TEST_F(Eeprom, SmallBanksAreNeverReadPastTheirEnd) {
  u8 byte = 2;
  CNVStorageSerialNumber serial("S", nullptr, &byte, 1, 1);
  serial.DetermineFormat();
  u8 config[9];
  sNVStorageDate date;
  EXPECT_EQ(serial.GetNVMRevision(), 2);
  EXPECT_EQ(serial.GetModuleID(), -1);
  EXPECT_FALSE(serial.GetDate(&date));
  EXPECT_FALSE(serial.GetModuleConfig(config));
  EXPECT_EQ(serial.GetSerialNumString(), nullptr);
  EXPECT_FALSE(serial.Validate());
  u8 two[2] = {0x21, 1};
  CNVStorageDpc dpc("D", nullptr, two, 2, 1);
  EXPECT_EQ(dpc.GetCount(), 0xFFFFFFFFu);
  EXPECT_FALSE(dpc.Validate());
  CNVStorageColorCal colour("C", nullptr, two, 2, 1);
  EXPECT_EQ(colour.GetMode(), 1);
  EXPECT_EQ(colour.GetRgA(), -1);
  EXPECT_EQ(colour.GetIndicatorLEDCorrectionFactor(), 16384u);
}

}  // namespace
