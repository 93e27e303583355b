// What the core reports beyond its gains: the camera-to-XYZ calibration
// matrices the host asks for, the host's white-balance section and the
// reprocessing words of a host record.
#include <cmath>
#include <cstring>
#include <vector>

#include "AWBCoreFixture.h"
#include "drivers/Algorithm/3A/CAWBAFE/sCIspMetaDataSharedAWB.h"
#include "filters/IC/sCIspMetaDataShared.h"

namespace awbtest {
namespace {

// CIE x, y of the Planckian locus at a CCT, from the rows around it.
void PlanckXY(double cct, double* x, double* y) {
  // Rows are spaced by reciprocal temperature, 1e6 / CCT, in steps of 25 from 150 (about 6667 K)
  // to 400 (2500 K). All the temperatures used below fall in that span.
  struct Row {
    double mired, x, y;
  } static const rows[] = {
      {150, 0.31101, 0.32116}, {175, 0.32775, 0.3369},  {200, 0.3451, 0.35162},  {225, 0.36276, 0.36496},
      {250, 0.38045, 0.37676}, {275, 0.39792, 0.3869},  {300, 0.41502, 0.39535}, {325, 0.43156, 0.40216},
      {350, 0.44746, 0.40742}, {375, 0.46262, 0.41121}, {400, 0.47701, 0.41368},
  };
  double m = 1e6 / cct;
  // Stops at the first row not below m, so rows i - 1 and i enclose it. For 4000 K, m is 250, i
  // ends at 4 and t is 1, giving that row exactly; for 6500 K, m is 153.8, i stays 1 and t is
  // about 0.15. Keeping i within 1 to 10 means both rows exist; an m outside the table would
  // extrapolate from the end pair.
  int i = 1;
  while (i < 10 && m > rows[i].mired) ++i;
  double t = (m - rows[i - 1].mired) / (rows[i].mired - rows[i - 1].mired);
  *x = rows[i - 1].x + (rows[i].x - rows[i - 1].x) * t;
  *y = rows[i - 1].y + (rows[i].y - rows[i - 1].y) * t;
}

TEST_F(AWBCore, RawToXYZTakesTheCameraWhiteToTheIlluminant) {
  // The matrix is requested for cct but judged against the white of asCCT, so the last two rows
  // show requests of 1000 K and 12000 K answered as 2500 K and 6500 K.
  struct Case {
    uint32_t cct, asCCT;  // asCCT: the temperature the table is clamped to
  } const cases[] = {{2500, 2500}, {2800, 2800}, {4000, 4000}, {5000, 5000}, {6500, 6500}, {1000, 2500}, {12000, 6500}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.cct);
    int m[9];
    ASSERT_TRUE(core->GetRawRGBtoXYZCCM(c.cct, m));
    // The raw colour of a white under this light is the inverse of the
    // white point's gains; the matrix must turn it into the light's XYZ.
    float gR, gB;
    ASSERT_TRUE(core->GainsFromWhitePoint(core->GetColorRatioXFromCCT(c.asCCT), core->GetColorRatioYFromCCT(c.asCCT),
                                          &gR, &gB));
    // Green is the reference at 1, so only the red and blue gains need inverting.
    double const raw[3] = {1 / gR, 1, 1 / gB};
    double x, y;
    PlanckXY(c.asCCT, &x, &y);
    // XYZ from chromaticity with Y scaled to 1. At 4000 K, x = 0.38045 and y = 0.37676 give about
    // 1.010, 1, 0.644.
    double const want[3] = {x / y, 1, (1 - x - y) / y};
    for (int r = 0; r < 3; ++r) {
      // Matrix entries are integers with 4096 standing for 1.0, hence the division before
      // comparing with the floating-point white.
      double v = (m[3 * r] * raw[0] + m[3 * r + 1] * raw[1] + m[3 * r + 2] * raw[2]) / 4096;
      EXPECT_NEAR(v, want[r], 0.004) << "row " << r;
    }
  }
  // The two calibration temperatures and their matrices.
  uint32_t t1 = 0, t2 = 0;
  int m1[9], m2[9], r1[9], r2[9];
  ASSERT_TRUE(core->GetCalibrationMatrix(&t1, &t2, m1, m2));
  EXPECT_EQ(t1, 2800u);
  EXPECT_EQ(t2, 6500u);
  ASSERT_TRUE(core->GetRawRGBtoXYZCCM(2800, r1));
  ASSERT_TRUE(core->GetRawRGBtoXYZCCM(6500, r2));
  // Compared byte for byte: the calibration pair must be exactly what a request at 2800 K and 6500
  // K returns, not merely close to it.
  EXPECT_EQ(std::memcmp(m1, r1, sizeof m1), 0);
  EXPECT_EQ(std::memcmp(m2, r2, sizeof m2), 0);
  // Terms whose rows sum to 0 give no matrix: the output is left alone.
  i16 zero[6][9] = {};
  // Kept to the end of the test because it replaces the coefficients that the checks above rely
  // on.
  core->SetCCM2DCoefficient(zero);
  // Recognisable values, so that a write made before the refusal would show.
  int kept[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(core->GetRawRGBtoXYZCCM(4000, kept));
  EXPECT_EQ(kept[8], 9);
}

TEST_F(AWBCore, AdaptationTakesOneWhiteToTheOther) {
  float const d65[3] = {0.95047f, 1.0f, 1.08883f}, a[3] = {1.0985f, 1.0f, 0.35585f};
  // The product expected is scale times dst. In the last row dst is 20 times src and scale is 0.5,
  // so the white comes out at 10 times src: each ratio is held at 10.
  struct Case {
    char const* what;
    float src[3], dst[3];
    float scale;  // dst = scale x src when the ratios are clamped
  } const cases[] = {
      {"same white", {d65[0], d65[1], d65[2]}, {d65[0], d65[1], d65[2]}, 1},
      {"D65 to A", {d65[0], d65[1], d65[2]}, {a[0], a[1], a[2]}, 1},
      {"A to D65", {a[0], a[1], a[2]}, {d65[0], d65[1], d65[2]}, 1},
      {"ratios above 10", {d65[0], d65[1], d65[2]}, {20 * d65[0], 20 * d65[1], 20 * d65[2]}, 0.5f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    float m[9];
    CAWBAFE::GetAdaptationMatrix(c.src, c.dst, m);
    for (int r = 0; r < 3; ++r) {
      float v = m[3 * r] * c.src[0] + m[3 * r + 1] * c.src[1] + m[3 * r + 2] * c.src[2];
      // The tolerance is relative to dst, 0.2 percent of each component, because the components
      // range from about 0.36 to over 21.
      EXPECT_NEAR(v, c.dst[r] * c.scale, 2e-3f * c.dst[r]) << "row " << r;
    }
  }
}

// Reads a field by byte offset instead of by member name, so the test pins the layout the host
// sees. The copy avoids any alignment demand; T must match the field's width and off + sizeof(T)
// must stay inside the record.
template <class T>
T At(sCIspMetaDataSharedAWB const& h, uint32_t off) {
  T v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>(&h) + off, sizeof v);
  return v;
}

TEST_F(AWBCore, HostSectionCarriesTheResultAtItsOffsets) {
  LoadWorldTuning();
  core->SetScheme(kAWBSchemeAuto);
  core->MinimalReset();
  ASSERT_EQ(core->SetRgbColorspace(kAWBColorspaceP3), 0);
  // Class 2 at confidence 0.5 is expected at 0x15C as (2 << 8) + 128 = 640.
  core->SetSceneClassificationHint(false, false, 2, 0.5f);
  core->PropertyWrite(1027, 1);  // snow scene
  int const chroma[2] = {65536, -32768};
  core->SetFlickerDetectionResult(3, chroma, 98304);
  StatsBuffer stats;
  FromWorld(stats, {world::SceneKind::kColourChart}, {4000, 400});
  sAWBFrameInput f = Frame(400);
  // Three different lux values, so that swapped fields would be noticed: 400, 300 and 500 are
  // looked for at 0x38, 0x9C and 0xA0.
  f.lux[1] = 300, f.lux[2] = 500;
  for (int i = 0; i < 20; ++i) {
    core->SetStats(stats.Record(), nullptr);
    // The three numbers are distinct markers that must reappear at 0x5C, 0xA4 and 0xA8.
    core->SetFlashStateForHistAWB(0, 410, 320, 530);
    core->Process(&f);
  }
  sCIspMetaDataSharedAWB h;
  // A non-zero fill tells a field written as 0 from one left alone; the checks for 0xABAB further
  // down depend on it.
  std::memset(&h, 0xAB, sizeof h);
  sAWBMetaData md;
  core->GetMetaData(&md, &h);
  EXPECT_EQ(md.hostRecordPresent, 1);

  EXPECT_EQ(At<uint16_t>(h, 0x00), 1);
  EXPECT_EQ(At<uint16_t>(h, 0x02), 1);  // tile histogram
  EXPECT_EQ(At<uint16_t>(h, 0x04), md.stable);
  EXPECT_EQ(At<uint32_t>(h, 0x08), md.cct);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(At<uint16_t>(h, 0x0C + 2 * i), md.gains2[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(At<uint16_t>(h, 0x12 + 2 * i), 4096);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(At<uint16_t>(h, 0x18 + 2 * i), md.ccm[i]) << i;
  EXPECT_EQ(At<uint16_t>(h, 0x2A), md.calR);
  EXPECT_EQ(At<uint16_t>(h, 0x2C), md.calB);
  EXPECT_EQ(At<uint16_t>(h, 0x2E), 1);
  EXPECT_EQ(At<uint32_t>(h, 0x30), 0u);
  EXPECT_EQ(At<uint32_t>(h, 0x38), 400u);
  EXPECT_EQ(At<uint32_t>(h, 0x48), 0xABABABABu);  // the filter's hold word is not the core's
  EXPECT_EQ(At<uint32_t>(h, 0x5C), 410u);
  EXPECT_EQ(At<uint16_t>(h, 0x70), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(At<uint16_t>(h, 0x8C + 2 * i), md.greyWorldGains[i]);
  EXPECT_EQ(At<uint16_t>(h, 0x92), 1);
  EXPECT_EQ(At<uint32_t>(h, 0x9C), 300u);
  EXPECT_EQ(At<uint32_t>(h, 0xA0), 500u);
  EXPECT_EQ(At<uint32_t>(h, 0xA4), 320u);
  EXPECT_EQ(At<uint32_t>(h, 0xA8), 530u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(At<uint16_t>(h, 0xAC + 2 * i), md.cctRGB[i]);
  EXPECT_EQ(At<uint8_t>(h, 0xB3), 1);  // Display P3
  EXPECT_EQ(At<int32_t>(h, 0xC8), md.statsWPx);
  EXPECT_EQ(At<uint16_t>(h, 0x15C), (2 << 8) + 128);
  EXPECT_EQ(At<uint16_t>(h, 0x19C), 1);
  EXPECT_EQ(At<uint8_t>(h, 0x19F), 3);
  EXPECT_EQ(At<int32_t>(h, 0x1A0), 65536);
  EXPECT_EQ(At<int32_t>(h, 0x1A4), -32768);
  EXPECT_EQ(At<int32_t>(h, 0x1A8), 98304);
  EXPECT_EQ(At<uint16_t>(h, 0x232), 0);  // not flash-matched: no flash gains
  EXPECT_EQ(At<uint16_t>(h, 0x234), 0xABAB);
  // Without faces the face-assist fields are not written.
  EXPECT_EQ(At<uint16_t>(h, 0x224), 0xABAB);

  // Without a host record the same call must clear the flag that was 1 above.
  sAWBMetaData none;
  core->GetMetaData(&none);
  EXPECT_EQ(none.hostRecordPresent, 0);

  // The frame's flags as capture gave them, packed.
  f.frameWord = 0x12345678, f.captureFlag = 1, f.captureFlags3 = 5, f.flashFlag = 1, f.captureWord = 0xFFFE;
  core->Process(&f);
  core->GetMetaData(&md);
  EXPECT_EQ(md.frameWord, 0x12345678u);
  // Low byte of frameWord, then captureFlag at bit 8, captureFlags3 from bit 9, flashFlag at bit
  // 12 and the low three bits of captureWord from bit 13 (0xFFFE gives 6). Together that is
  // 0xDB78.
  EXPECT_EQ(md.frameFlags, 0x78 | 1 << 8 | 5 << 9 | 1 << 12 | 6 << 13);
}

// A host record of `size` bytes whose reprocessing section stands at `offset`.
std::vector<uint8_t> Record(uint32_t size, uint32_t offset) {
  // The 0xEE fill marks bytes nobody has written. The size must be at least that of the header,
  // which is copied in unconditionally.
  std::vector<uint8_t> r(size, 0xEE);
  sCIspMetaDataSharedHeader hdr{};
  hdr.sectionCount = kHostMetaSections;
  hdr.offsets[kHostMetaSectionReprocess] = offset;
  std::memcpy(r.data(), &hdr, sizeof hdr);
  return r;
}

TEST_F(AWBCore, ReprocessingWordsGoOnlyIntoASectionThatFits) {
  sAWBMetaData m{};
  // Each value carries its index, so a word read back names its source: 5003 after 5001 shows that
  // entry 2 is skipped. The calibration and normalised gains follow the same pattern.
  for (int i = 0; i < 4; ++i) m.gains[i] = uint16_t(5000 + i), m.calGains[i] = uint16_t(6000 + i);
  for (int i = 0; i < 4; ++i) m.normGains[i] = uint16_t(4000 + i);
  for (int i = 0; i < 9; ++i) m.ccm[i] = uint16_t(100 * i + 1);
  m.calR = 15000, m.calB = 17000;
  uint32_t const at = 400;
  // The record ends exactly where the section does, the smallest size that must still be accepted.
  std::vector<uint8_t> r = Record(at + kReprocessEnd, at);
  ASSERT_EQ(CAWBAFE::GetHostMetaData4Reprocess(&m, r.data(), uint32_t(r.size())), 0);
  auto word = [&](uint32_t off) {
    uint16_t v;
    std::memcpy(&v, r.data() + at + off, 2);
    return v;
  };
  EXPECT_EQ(word(0x58), 5000);
  EXPECT_EQ(word(0x5A), 5001);
  EXPECT_EQ(word(0x5C), 5003);  // B
  for (int i = 0; i < 9; ++i) EXPECT_EQ(word(0x5E + 2 * i), 100 * i + 1);
  EXPECT_EQ(word(0x70), 15000);
  EXPECT_EQ(word(0x72), 17000);
  EXPECT_EQ(word(0x74), 6000);
  EXPECT_EQ(word(0x76), 6001);
  EXPECT_EQ(word(0x78), 6003);
  EXPECT_EQ(word(0x7A), 4000);
  EXPECT_EQ(word(0x7E), 4003);
  EXPECT_EQ(word(0x56), 0xEEEE);  // nothing before the words

  // Each of these must return -1. The last one misses by the least: its section would end at byte
  // 2050 of 2048.
  struct Bad {
    char const* what;
    uint32_t size, offset;
  } const bad[] = {
      {"no section", 2048, 0},
      {"offset inside the header", 2048, 100},
      {"offset past the record", 2048, 4096},
      {"section running past the record", 2048, 2048 - kReprocessEnd + 2},
  };
  for (Bad const& b : bad) {
    std::vector<uint8_t> q = Record(b.size, b.offset);
    std::vector<uint8_t> before = q;
    EXPECT_EQ(CAWBAFE::GetHostMetaData4Reprocess(&m, q.data(), b.size), -1) << b.what;
    // Comparing the whole record shows that a refusal happens before anything is written, not
    // halfway through.
    EXPECT_EQ(q, before) << b.what;
  }
}

}  // namespace
}  // namespace awbtest
