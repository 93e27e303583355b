// Time conversions, pixel formats, raw buffer sizes, configuration modes, the
// integer parser, the base-34 serial text and the trace-event names, as pure
// functions on tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/misc/IspUtilities.h"

namespace {

TEST(TimeBase, TicksToMicrosecondsInSinglePrecision) {
  struct {
    uint32_t ticks, divider, us;
  } const cases[] = {
      {6000, 2, 1000},        {6, 2, 1}, {1, 2, 0}, {4294967295u, 2, 715827904u},  // not 715,827,882
      {24000000, 0, 1000000}, {0, 2, 0},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CConfigDrvVuno::TicksToMicroseconds(c.ticks, c.divider), c.us) << c.ticks << " >> " << c.divider;
  // At 24 MHz >> 15 one tick is 1365 us: large counts saturate.
  EXPECT_EQ(CConfigDrvVuno::TicksToMicroseconds(4294967295u, 15), 0xFFFFFFFFu);
  EXPECT_EQ(CConfigDrvVuno::FrequencyForDivider(2), 6000000u);
  EXPECT_EQ(CConfigDrvVuno::FrequencyForDivider(0x12), 6000000u);  // only bits 0-3 count
}

TEST(Formats, BitsPerPixelAndBayerPhase) {
  uint32_t const fe[][2] = {{0, 8}, {1, 10}, {2, 12}, {3, 14}, {15, 16}, {4, 0}, {14, 0}, {16, 0}};
  for (auto const& c : fe) EXPECT_EQ(RawPixelCountGet(c[0]), c[1]) << c[0];
  uint32_t const dma[][2] = {{0, 8}, {4, 16}, {5, 0}, {15, 0}, {16, 8}, {17, 10}, {20, 8}, {21, 10}, {22, 0}};
  for (auto const& c : dma) EXPECT_EQ(DMAPixelCountGet(c[0]), c[1]) << c[0];
  uint32_t const bayer[][2] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {7, 1}};
  for (auto const& c : bayer) EXPECT_EQ(BayerFirstPixelConvert(c[0]), c[1]) << c[0];
  EXPECT_EQ(MaxStatSizeGet(), 10366680u);
}

TEST(Formats, RawBufferSizesForSensorConfigurations) {
  struct {
    uint32_t w, h, format, pack;
    uint64_t size;
  } const cases[] = {
      {4032, 3024, 1, 0, 5056ull * 3024},  // 5040 bytes a line, stride 5056
      {4032, 3024, 1, 1, 8064ull * 3024},  // whole bytes: 8064, already aligned
      {1920, 1080, 0, 0, 1920ull * 1080},  // 8 bits
      {1920, 1080, 2, 0, 2880ull * 1080},  // 12 bits packed
      {1280, 800, 3, 1, 2560ull * 800},    // 14 bits in whole bytes
      {1001, 1, 1, 0, 1280},               // 10010 bits: 1251 + 1 -> 1252, stride 1280
      {640, 480, 15, 0, 1280ull * 480},    // 16 bits
      {640, 480, 9, 0, 0},                 // unknown format: no bytes
  };
  for (auto const& c : cases)
    EXPECT_EQ(RawImageBufferSizeGet(c.w, c.h, c.format, c.pack), c.size) << c.w << "x" << c.h << " f" << c.format;
}

TEST(SensorConfigMode, TableOfInputs) {
  struct {
    uint16_t a, b;
    uint8_t kind;
    bool p, q;
    uint32_t mode;
  } const cases[] = {
      {1, 1, 3, false, false, 12}, {0, 0, 2, false, false, 0}, {0, 0, 9, false, false, 0}, {1, 1, 2, false, false, 1},
      {1, 0, 2, false, false, 2},  {0, 1, 2, false, false, 3}, {1, 1, 1, false, false, 4}, {1, 0, 1, false, false, 5},
      {0, 1, 1, false, false, 6},  {1, 1, 4, false, false, 7}, {1, 0, 4, false, false, 8}, {0, 1, 4, false, false, 9},
      {2, 1, 2, false, false, 12}, {1, 1, 2, true, true, 10},  {0, 0, 0, true, false, 10}, {1, 1, 2, false, true, 11},
  };
  for (auto const& c : cases)
    EXPECT_EQ(GetSensorConfigMode(c.a, c.b, c.kind, c.p, c.q, true), c.mode)
        << c.a << "," << c.b << " kind " << int(c.kind) << " p" << c.p << " q" << c.q;
}

TEST(NewAtoi, LenientParsing) {
  struct {
    char const* text;
    int32_t value;
  } const cases[] = {{"-12", -12}, {"+-12", 12}, {"-+-12", -12}, {"0x1F", 31},   {"0X1f", 31}, {"0", 0},
                     {" 5", 0},    {"12ab", 12}, {"", 0},        {"-0x10", -16}, {"0xg", 0},   {"4294967295", -1}};
  for (auto const& c : cases) EXPECT_EQ(NewAtoi(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(NewAtoi(nullptr), 0);
}

// The check character recomputed here from the rule: weights 3 and 1 from
// the right, modulo 34.
char CheckCharacter(std::string const& first16) {
  static char const alphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  unsigned sum = 0;
  for (size_t k = 1; k <= first16.size(); ++k) {
    unsigned v = unsigned(std::strchr(alphabet, first16[first16.size() - k]) - alphabet);
    sum += (k % 2 == 1) ? 3 * v : v;
  }
  unsigned r = sum % 34;
  return r == 0 ? '0' : alphabet[34 - r];
}

TEST(SerialText, Base34WithCheckCharacter) {
  struct {
    uint8_t bytes[11];
    char const* text;
    int valid;
  } const cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "00000000000000000", 1},
      // A = 34, B = 1, C = 33: "000010" "00001" "00000Z": check of the first 16 is 'L'... computed below
      {{0, 0, 0, 34, 0, 0, 1, 0, 0, 0, 33}, nullptr, -1},
      // Digits of 34 or more in the first place of A give '?', which ends the check.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0},
  };
  for (auto const& c : cases) {
    char text[18];
    int r = Base34SNString(c.bytes, text, sizeof text);
    EXPECT_EQ(std::strlen(text), 17u);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
    }
    if (c.valid >= 0)
      EXPECT_EQ(r, c.valid) << text;
    else
      EXPECT_EQ(r, CheckCharacter(std::string(text, 16)) == text[16] ? 1 : 0) << text;
  }
  // A record whose last digit is its own check character, and the same with
  // a wrong one: C's last base-34 digit is chosen to match, then moved by one.
  uint8_t bytes[11] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x00, 0x12, 0x34, 0x00};
  char text[18];
  Base34SNString(bytes, text, sizeof text);
  static char const alphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  unsigned want = unsigned(std::strchr(alphabet, CheckCharacter(std::string(text, 16))) - alphabet);
  unsigned have = unsigned(std::strchr(alphabet, text[16]) - alphabet);
  uint32_t c = uint32_t(bytes[7]) << 24 | bytes[8] << 16 | bytes[9] << 8 | bytes[10];
  c = c - have + want;
  bytes[7] = uint8_t(c >> 24), bytes[8] = uint8_t(c >> 16), bytes[9] = uint8_t(c >> 8), bytes[10] = uint8_t(c);
  EXPECT_EQ(Base34SNString(bytes, text, sizeof text), 1) << text;
  c = c - want + (want + 1) % 34;
  bytes[7] = uint8_t(c >> 24), bytes[8] = uint8_t(c >> 16), bytes[9] = uint8_t(c >> 8), bytes[10] = uint8_t(c);
  EXPECT_EQ(Base34SNString(bytes, text, sizeof text), 0) << text;
  // A buffer too small for the text is not written.
  char small[17];
  std::memset(small, 'q', sizeof small);
  EXPECT_EQ(Base34SNString(bytes, small, sizeof small), 0);
  EXPECT_EQ(small[0], 'q');
}

TEST(TraceEvents, NamesByIdAndUnknownIds) {
  EXPECT_STREQ(GetString_eKTraceEventLog(0x100), "KTRACE_EVENT_B_FD");
  EXPECT_STREQ(GetString_eKTraceEventLog(380), "KTRACE_EVENT_MSC_CONFIGDRV_AVAILABLE");
  EXPECT_STREQ(GetString_eKTraceEventLog(417), "KTRACE_EVENT_PROFILE_START");
  EXPECT_STREQ(GetString_eKTraceEventLog(418), "KTRACE_EVENT_CISP_CMD_START_Done");
  EXPECT_STREQ(GetString_eKTraceEventLog(0x1BB), "KTRACE_EVENT_IMAGEFLOW_SETUPAWBEND");
  EXPECT_EQ(GetString_eKTraceEventLog(0xFF), nullptr);
  EXPECT_EQ(GetString_eKTraceEventLog(0x1BC), nullptr);
  for (int i = 0; i < kKTraceEventCount; ++i) {
    EXPECT_EQ(gKTraceEventNames[i].id, uint64_t(0x100 + i));
    EXPECT_EQ(std::strncmp(gKTraceEventNames[i].name, "KTRACE_EVENT_", kKTracePrefixLength), 0);
  }
}

}  // namespace
