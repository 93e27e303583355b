// The colour and luminance model of the LM3566 on its default tables: the
// colour temperature into the two current words by every colour mode, the
// luminance conversions, and the module calibration record.
#include <cstring>
#include <string>
#include <vector>

#include "StrobeFixture.h"

namespace {

using strobetest::SetPlatform;
using ColorModel = fwtest::BoardTest;

// Each word packs two LED codes, the high byte for the first LED and the low byte for the second,
// so 0x3818 means codes 0x38 and 0x18.
struct Words {
  u32 flash, torch;
};

TEST_F(ColorModel, ColourTemperatureAndModesGiveTheTableWords) {
  struct Case {
    char const* what;
    std::function<void(CStrobeLM3566*)> call;
    Words want;
  };
  // Static, like the results below, because the lambda given to RunInTask captures nothing and so
  // can use only variables with static storage.
  static std::vector<Case> const cases = {
      {"reference", [](CStrobeLM3566*) {}, {0x5000, 0x2200}},
      {"3500 K", [](CStrobeLM3566* d) { d->SetCCT(u16(3500), 3u); }, {0x3818, 0x1909}},
      {"4500 K level 5", [](CStrobeLM3566* d) { d->SetCCT(u16(4500), 5u); }, {0x4F01, 0x2200}},
      {"4500 K level 1", [](CStrobeLM3566* d) { d->SetCCT(u16(4500), 1u); }, {0x430D, 0x1D05}},
      {"6000 K level 2", [](CStrobeLM3566* d) { d->SetCCT(u16(6000), 2u); }, {0x4A06, 0x2002}},
      {"mode 1 4321 K",
       [](CStrobeLM3566* d) {
         d->SetColorMode(u8(1), u16(4321));
         // The mode is set first and SetCCT then gets 0 K and level 0, so the expected words rest
         // on the mode's own 4321 K and not on a temperature passed here.
         d->SetCCT(u16(0), 0u);
       },
       {0x4C04, 0x2200}},
      {"mode 2 30 %",
       [](CStrobeLM3566* d) {
         d->SetColorMode(u8(2), u16(30));
         d->SetCCT(u16(0), 0u);
       },
       {0x411C, 0x5926}},
      {"mode 2 150 %",
       [](CStrobeLM3566* d) {
         // A share above 100 % leaves the first LED nothing: both expected high bytes are 0, and
         // the second LED gets 0x5D = 93 for flash and 0x7F = 127 for torch.
         d->SetColorMode(u8(2), u16(150));
         d->SetCCT(u16(0), 0u);
       },
       {0x005D, 0x007F}},
      {"mode 3",
       [](CStrobeLM3566* d) {
         // In this mode the argument is itself a current word: 0x1111 comes back unchanged as the
         // torch word, while the flash word becomes 0x2E2E.
         d->SetColorMode(u8(3), u16(0x1111));
         d->SetCCT(u16(0), 0u);
       },
       {0x2E2E, 0x1111}},
      {"mode 7 leaves the words",
       [](CStrobeLM3566* d) {
         d->SetColorMode(u8(7), u16(0));
         d->SetCCT(u16(2500), 0u);
       },
       {0x5000, 0x2200}},
  };
  static std::vector<Words> seen;
  // The vector outlives the test body, so a repeated run in the same process would otherwise
  // append to the old results.
  seen.clear();
  ASSERT_TRUE(RunInTask([] {
    for (auto const& c : cases) {
      // A new driver for each case keeps a colour mode or temperature from carrying over into the
      // next one.
      auto* d = new CStrobeLM3566("Strobe", CEnvironment::instance, nullptr);
      c.call(d);
      seen.push_back({d->GetCStrMax(), d->GetCPreMax()});
      delete d;
    }
  }));
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].flash, cases[i].want.flash) << cases[i].what << std::hex << " got " << seen[i].flash;
    EXPECT_EQ(seen[i].torch, cases[i].want.torch) << cases[i].what << std::hex << " got " << seen[i].torch;
  }
}

TEST_F(ColorModel, LuminanceConversionsAndGains) {
  static u16 lum[2];
  static u32 adjusted, roundTrip, gain, ref;
  static float a, b;
  ASSERT_TRUE(RunInTask([] {
    auto* d = new CStrobeLM3566("Strobe", CEnvironment::instance, nullptr);
    d->RegisterToNormalizedLuminance(0, 0x5000, lum);
    // The first argument is a scale in which 256 means unchanged. At 128 the first LED's code
    // drops from 0x50 = 80 to 0x1C = 28, not to 40, so the scaling is not a plain halving of the
    // code.
    adjusted = d->AdjustMainFlash(128, 0x5000);
    roundTrip = d->AdjustMainFlash(256, 0x5000);
    gain = d->gStrLookup(0x2200, 0x5000);
    ref = d->ColorModelGet().refFlashCurrent;
    eFlashLEDType type;
    sPerModuleLEDCalibData cal;
    // The word is the 3500 K flash word from the table test. The type and the calibration data are
    // filled in too but not checked.
    d->GetWhitePointProjector(0x3818, &a, &b, &type, &cal);
    delete d;
  }));
  EXPECT_EQ(lum[0], 1000);
  EXPECT_EQ(lum[1], 14);
  EXPECT_EQ(adjusted, 0x1C00u);
  EXPECT_EQ(roundTrip, 0x5000u);
  EXPECT_EQ(ref, 949u);
  EXPECT_GT(gain, 256u);  // the flash is brighter than the torch
  EXPECT_NEAR(b, 292.0 / 960.0, 1e-6);
  EXPECT_FLOAT_EQ(a, 1.0f);
}

// A host table longer than the driver keeps is cut to its capacity.
TEST_F(ColorModel, AnOversizedHostTableIsCut) {
  static u16 count;
  ASSERT_TRUE(RunInTask([] {
    static CStrobeColorModel::sColorEntry big[100];
    // The first field runs from 2000 to 6950 in steps of 50, and all entries share the same
    // remaining fields.
    for (int i = 0; i < 100; ++i) big[i] = {{u16(2000 + 50 * i), 0, 19000, 0x4000, 0, 19000, 0x1111}};
    auto* d = new CStrobeLM3566("Strobe", CEnvironment::instance, nullptr);
    d->LEDColorParamsConfig(3000, 6000, 100, big);
    count = d->ColorModelGet().count;
    delete d;
  }));
  EXPECT_EQ(count, 61);
}

// Builds a 12-byte record: the head, a zero byte, four 16-bit values and their 16-bit sum, low
// byte first. A nonzero sumDelta spoils the sum: 0x2000 + 0x0800 + 0x1000 + 0x1000 is 0x4800, and
// a delta of 1 stores 0x4801 as 01 48.
std::vector<u8> Record(u8 head, u16 a, u16 b, u16 c, u16 d, int sumDelta) {
  u16 const sum = u16(a + b + c + d + sumDelta);
  return {head, 0, u8(a), u8(a >> 8), u8(b), u8(b >> 8), u8(c), u8(c >> 8), u8(d), u8(d >> 8), u8(sum), u8(sum >> 8)};
}

TEST_F(ColorModel, CalibrationRecordIsCheckedByRangeAndChecksum) {
  struct Case {
    char const* what;
    u32 platform;
    std::vector<u8> record;
    // Passed apart from the record, so a case can announce 8 bytes while the vector still holds
    // all 12.
    unsigned long size;
    u8 valid;
  };
  static std::vector<Case> const cases = {
      {"version 2 exact", 100, Record(0x82, 0x2000, 0x0800, 0x1000, 0x1000, 0), 12, 1},
      {"version 2 one off", 100, Record(0x82, 0x2000, 0x0800, 0x1000, 0x1000, 1), 12, 0},
      {"version 2 one off on 80", 80, Record(0x82, 0x2000, 0x0800, 0x1000, 0x1000, 1), 12, 1},
      {"version 1 no checksum", 100, Record(0x81, 0x2000, 0x0800, 0x1000, 0x1000, 7), 12, 1},
      {"out of range", 100, Record(0x81, 0x7000, 0x0800, 0x1000, 0x1000, 0), 12, 0},
      {"not valid", 100, Record(0x02, 0x2000, 0x0800, 0x1000, 0x1000, 0), 12, 0},
      {"short record", 100, Record(0x81, 0x2000, 0x0800, 0x1000, 0x1000, 0), 8, 0},
  };
  static std::vector<sPerModuleLEDCalibData> seen;
  seen.clear();
  ASSERT_TRUE(RunInTask([] {
    for (auto const& c : cases) {
      SetPlatform(c.platform);
      auto* d = new CStrobeLM3566("Strobe", CEnvironment::instance, nullptr);
      d->SetLEDPerModuleCalibData(c.record.data(), c.size);
      sPerModuleLEDCalibData cal;
      d->GetLEDPerModuleCalibData(&cal);
      seen.push_back(cal);
      delete d;
    }
  }));
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i].valid, cases[i].valid) << cases[i].what;
  // The expected values are the raw ones divided by 0x4000: C is 0x1000, giving 0.25, and A is
  // 0x2000, giving 0.5. The rejected 0x7000 would be 1.75.
  EXPECT_FLOAT_EQ(seen[0].value[0], 0.25f);  // C, D, A, B
  EXPECT_FLOAT_EQ(seen[0].value[2], 0.5f);
  // This case has its own driver, so the value kept is the 0 of a new driver, not the 0.25 of the
  // case before.
  EXPECT_FLOAT_EQ(seen[1].value[0], 0.0f);  // a rejected record leaves the old values
}

}  // namespace
