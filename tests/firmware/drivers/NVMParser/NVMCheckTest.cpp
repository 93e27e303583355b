// Check values against independent computations: the block CRCs, the
// Hamming codes (clean, one bit corrected, two bits refused), base-34
// serial text and the packed floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NVMTestSupport.h"
#include "drivers/NVMParser/NVMCheck.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"

namespace {

// Bit by bit, straight from the polynomial.
uint32_t BitwiseCrc32(uint8_t const* d, size_t n) {
  if (n == 0) return 0;
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    r ^= (uint32_t)d[i] << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return ~r;
}

// The code of a block from its definition: check bits are the XOR of the
// positions of the set data bits; parity covers the data bits and the check
// bits placed before the last data bit.
uint32_t HammingCode(std::vector<uint8_t> const& data, int checkBits) {
  uint32_t syndrome = 0, parity = 0, position = 0, last = 0;
  for (size_t i = 0; i < data.size(); ++i)
    for (int b = 0; b < 8; ++b) {
      do ++position;
      while ((position & (position - 1)) == 0);
      last = position;
      if ((data[i] >> b) & 1) {
        syndrome ^= position;
        parity ^= 1;
      }
    }
  for (int k = 0; k < checkBits; ++k)
    if ((1u << k) < last) parity ^= (syndrome >> k) & 1;
  return (syndrome & ((1u << checkBits) - 1)) | (parity << checkBits);
}

// Position of data bit `bit` (counted over the whole block).
uint32_t DataPosition(size_t bit) {
  uint32_t position = 0;
  for (size_t n = 0; n <= bit; ++n) do
      ++position;
    while ((position & (position - 1)) == 0);
  return position;
}

std::string Base34ByLongDivision(std::vector<uint8_t> bytes, size_t outLength) {
  static char const alphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  std::string out;
  auto zero = [&] {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  };
  if (zero()) return out;
  while (!zero() && out.size() < outLength) {
    unsigned remainder = 0;
    for (size_t i = bytes.size(); i-- > 0;) {
      unsigned v = remainder * 256 + bytes[i];
      bytes[i] = (uint8_t)(v / 34);
      remainder = v % 34;
    }
    out += alphabet[remainder];
  }
  return out;
}

std::vector<uint8_t> Random(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = (uint8_t)rng();
  return v;
}

using NVMChecks = nvmtest::ParserTest;

TEST_F(NVMChecks, Crc32MatchesTheBitwiseDefinition) {
  uint8_t const check[] = "123456789";
  EXPECT_EQ(CRC32(check, 9), 0xFC891918u);
  EXPECT_EQ(CRC32(check, 0), 0u);
  std::mt19937 rng(7);
  for (size_t n : {1u, 2u, 3u, 17u, 64u, 255u, 1024u}) {
    auto d = Random(rng, n);
    EXPECT_EQ(CRC32(d.data(), n), BitwiseCrc32(d.data(), n)) << n;
  }
}

TEST_F(NVMChecks, Crc8IsDvbS2) {
  uint8_t const check[] = "123456789";
  EXPECT_EQ(CNVMParserDualCamera::ComputeCRC8(check, 9, 0xEA), 0xBC);
  EXPECT_EQ(CNVMParserDualCamera::ComputeCRC8(reinterpret_cast<uint8_t const*>("abc"), 3, 0xEA), 0x5A);
  EXPECT_EQ(CNVMParserDualCamera::ComputeCRC8(check, 0, 0xEA), 0);
  std::mt19937 rng(3);
  auto d = Random(rng, 56);
  EXPECT_EQ(CNVMParserDualCamera::ComputeCRC8(d.data(), 56, 0xEA), nvmgen::Crc8(d.data(), 56));
}

struct EccWidth {
  int checkBits;
  size_t maxBytes;
  u32 (*check)(u8 const*, size_t, u32);
  int (*fix)(u8*, size_t, u32*, int);
};

int Fix8(u8* d, size_t n, u32* code, int position) {
  u8 c = (u8)*code;
  int r = eccFix8(d, n, &c, position);
  *code = c;
  return r;
}
int Fix16(u8* d, size_t n, u32* code, int position) {
  u16 c = (u16)*code;
  int r = eccFix16(d, n, &c, position);
  *code = c;
  return r;
}

TEST_F(NVMChecks, HammingCodesCorrectOneBitAndRefuseTwo) {
  EccWidth const widths[] = {{7, 15, eccCheck8, Fix8}, {15, 200, eccCheck16, Fix16}};
  std::mt19937 rng(11);
  for (EccWidth const& w : widths) {
    for (size_t n : {(size_t)1, (size_t)2, (size_t)7, w.maxBytes}) {
      SCOPED_TRACE("width " + std::to_string(w.checkBits) + " length " + std::to_string(n));
      auto data = Random(rng, n);
      u32 code = HammingCode(data, w.checkBits);
      EXPECT_EQ(w.check(data.data(), n, code), 0u);
      // Every single data bit flipped is found and put back.
      for (size_t bit = 0; bit < n * 8; bit += (n > 20 ? 37 : 1)) {
        auto bad = data;
        bad[bit / 8] ^= (uint8_t)(1u << (bit % 8));
        u32 position = w.check(bad.data(), n, code);
        ASSERT_EQ(position, DataPosition(bit)) << bit;
        u32 c = code;
        EXPECT_EQ(w.fix(bad.data(), n, &c, (int)position), 1);
        EXPECT_EQ(bad, data);
        EXPECT_EQ(c, code);
      }
      // A flipped check bit is found and put back in the code.
      for (int k = 0; (1u << k) < DataPosition(n * 8 - 1); ++k) {
        u32 bad = code ^ (1u << k);
        u32 position = w.check(data.data(), n, bad);
        ASSERT_EQ(position, 1u << k);
        auto d = data;
        EXPECT_EQ(w.fix(d.data(), n, &bad, (int)position), 1);
        EXPECT_EQ(bad, code);
        EXPECT_EQ(d, data);
      }
      // Two data bits: uncorrectable.
      if (n * 8 >= 2) {
        auto bad = data;
        bad[0] ^= 0x01;
        bad[n - 1] ^= 0x80;
        EXPECT_EQ(w.check(bad.data(), n, code), 0xFFFFFFFFu);
      }
      // The parity bit alone is no error.
      EXPECT_EQ(w.check(data.data(), n, code ^ (1u << w.checkBits)), 0u);
    }
  }
}

TEST_F(NVMChecks, HammingEdgeCases) {
  u8 one = 0x01;
  EXPECT_EQ(HammingCode({0x01}, 7), 0x83u);
  EXPECT_EQ(eccCheck8(&one, 1, 0x83), 0u);
  u8 code = 0x83;
  // Position 1 is check bit 0; position 0, negative ones and positions past
  // the data change nothing.
  EXPECT_EQ(eccFix8(&one, 1, &code, 1), 1);
  EXPECT_EQ(code, 0x82);
  code = 0x83;
  EXPECT_EQ(eccFix8(&one, 1, &code, 0), 0);
  EXPECT_EQ(eccFix8(&one, 1, &code, -3), 0);
  EXPECT_EQ(eccFix8(&one, 1, &code, 13), 0);
  EXPECT_EQ(eccFix8(&one, 1, &code, 8 + 32), 0);
  EXPECT_EQ(eccFix8(&one, 0, &code, 3), 0);
  EXPECT_EQ(one, 0x01);
  EXPECT_EQ(code, 0x83);
  // Length 0: the stored code alone.
  EXPECT_EQ(eccCheck8(&one, 0, 0x00), 0u);
  EXPECT_EQ(eccCheck8(&one, 0, 0x85), 5u);
  EXPECT_EQ(eccCheck8(&one, 0, 0x05), 0xFFFFFFFFu);
}

TEST_F(NVMChecks, Base34SerialText) {
  struct Case {
    std::vector<uint8_t> in;
    size_t outLength;
    int result;
    std::string text;
  } const cases[] = {
      {{34}, 8, 2, "01"},
      {{0x21}, 8, 1, "Z"},
      {{0, 0, 0}, 8, 0, ""},
      {{0xFF, 0xFF}, 2, 2, ""},  // four digits, cut to the two least significant
      {std::vector<uint8_t>(16, 0xFF), 40, 26, ""},
      {std::vector<uint8_t>(17, 0x01), 40, -2, ""},
      {{5}, 0, 0, ""},
  };
  for (Case const& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    int n = stringDecodeBase34(c.in.data(), c.in.size(), out, c.outLength);
    EXPECT_EQ(n, c.result);
    if (n >= 0) {
      std::string expected = Base34ByLongDivision(c.in, c.outLength);
      EXPECT_EQ(std::string(out, (size_t)n), expected);
      if (!c.text.empty()) {
        EXPECT_EQ(expected, c.text);
      }
      EXPECT_EQ(out[n], '#');  // no terminator, nothing past the digits
    }
  }
  // The serial reader's use: 11 bytes into an 18-character field.
  std::mt19937 rng(5);
  for (int i = 0; i < 20; ++i) {
    auto in = Random(rng, 11);
    char out[18];
    int n = stringDecodeBase34(in.data(), 11, out, 18);
    EXPECT_EQ(std::string(out, (size_t)n), Base34ByLongDivision(in, 18));
  }
}

TEST_F(NVMChecks, PackedFloats) {
  struct F16 {
    uint16_t bits;
    float value;
  } const f16[] = {{0x3C00, 1.0f},     {0xC000, -2.0f},     {0x0001, 0.0f},
                   {0x7C01, INFINITY}, {0xFC00, -INFINITY}, {0x3555, (float)std::ldexp(1.0 + 0x155 / 1024.0, -2)}};
  for (F16 const& c : f16) EXPECT_EQ(CNVMParserDualCamera::Float16ToFloat32(c.bits), c.value) << c.bits;
  EXPECT_TRUE(std::signbit(CNVMParserDualCamera::Float16ToFloat32(0x8001)));
  struct F24 {
    uint32_t bits;
    float value;
  } const f24[] = {{0x3F0000, 1.0f}, {0x400000, 2.0f}, {0xBF8000, -1.5f}, {0x7F1234, INFINITY}, {0x000001, 0.0f}};
  for (F24 const& c : f24) EXPECT_EQ(CNVMParserDualCamera::Float24ToFloat32(c.bits), c.value) << c.bits;
  // Against the definition for every exponent and some fractions.
  for (uint32_t e = 1; e < 31; ++e)
    for (uint32_t m : {0u, 1u, 0x200u, 0x3FFu}) {
      uint16_t bits = (uint16_t)((e << 10) | m);
      EXPECT_EQ(CNVMParserDualCamera::Float16ToFloat32(bits), (float)std::ldexp(1.0 + m / 1024.0, (int)e - 15));
      EXPECT_EQ(nvmgen::EncodeFloat16(CNVMParserDualCamera::Float16ToFloat32(bits)), bits);
    }
  for (uint32_t e = 1; e < 127; e += 7)
    for (uint32_t m : {0u, 1u, 0x8000u, 0xFFFFu}) {
      uint32_t bits = (e << 16) | m | 0x800000u;
      EXPECT_EQ(CNVMParserDualCamera::Float24ToFloat32(bits), -(float)std::ldexp(1.0 + m / 65536.0, (int)e - 63));
      EXPECT_EQ(nvmgen::EncodeFloat24(CNVMParserDualCamera::Float24ToFloat32(bits)), bits);
    }
}

TEST_F(NVMChecks, ByteMapDumpLines) {
  CNVMParserDualCamera parser("P", nullptr, nullptr, 0);
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = (uint8_t)i;
  Log().clear();
  parser.CStyleByteMapDump(bytes, 17, "unsigned char X");
  EXPECT_EQ(Log(),
            "\nunsigned char X[17] = {\n"
            " 00, 01, 02, 03, 04, 05, 06, 07, 08, 09, 0a, 0b, 0c, 0d, 0e, 0f,\n"
            " 10,\n"
            "};\n");
  Log().clear();
  parser.CStyleByteMapDump(bytes, 0, "E");
  EXPECT_EQ(Log(), "\nE[0] = {\n};\n");
}

// Values a module memory holds as floats become integers without undefined
// conversions: in range truncated toward zero, beyond it the nearest end,
// NaN 0.
TEST_F(NVMChecks, FloatsToIntegersSaturate) {
  struct Case {
    double value;
    s32 expected;
  } const cases[] = {{0.0, 0},           {1.9, 1},          {-1.9, -1},          {2147483647.0, 0x7FFFFFFF},
                     {3e9, 0x7FFFFFFF},  {5.4e42, 0x7FFFFFFF}, {-3e9, INT32_MIN}, {-2147483648.0, INT32_MIN},
                     {INFINITY, 0x7FFFFFFF}, {-INFINITY, INT32_MIN}, {NAN, 0}};
  for (Case const& c : cases) EXPECT_EQ(NVMToS32(c.value), c.expected) << c.value;
}

}  // namespace
