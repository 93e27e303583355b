// The network faces and the attention result in the host metadata record:
// the section bytes and check values written for known results, the sections
// a record lacks or places outside its buffer, and the region-of-interest
// node of the frame's face.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/DCN/CDcnGAZNMetaManager.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/bytes.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "service/CROIService.h"

namespace {

using fwtest::At;
using fwtest::Set;

// A host record: the header, the section table and the sections at the
// offsets a test chooses (0 leaves a section out).
struct HostRecord {
  std::vector<u8> bytes;
  explicit HostRecord(u32 size) : bytes(size, 0) { Set<u32>(bytes.data(), 16, kMetaDataSectionCount); }
  void Place(u32 section, u32 offset) { Set<u32>(bytes.data(), kMetaDataHeaderSize + 4 * section, offset); }
  u8* Section(u32 section) { return bytes.data() + At<u32>(bytes.data(), kMetaDataHeaderSize + 4 * section); }
  sCIspMetaDataSharedCRCEntry Node(u32 section) {
    return At<sCIspMetaDataSharedCRCEntry>(Section(kMetaDataCrcSection), 4 * section);
  }
  u16 CheckOf(u32 section, u32 length) {
    return CRC16Truncated(reinterpret_cast<u32 const*>(Section(section)), length, kMetaDataCrcMaxLength);
  }
  sDcnFaceMetaRecord Resolve(int level = kDcnMetaDbgLevel) {
    sDcnFaceMetaRecord m;
    dcnFaceMetaResolve(bytes.data(), static_cast<u32>(bytes.size()), &m, level);
    return m;
  }
};

// Every section of the path, odd offsets included (host offsets need not be aligned).
constexpr u32 kAt0 = 0x200, kAt28 = 0x600, kAt35 = 0x800 + 2, kAt38 = 0x3000, kAt40 = 0x28000 + 1, kAt41 = 0x29000,
              kAt47 = 0x68000 + 2, kRecordBytes = 0x69000;

HostRecord FullRecord() {
  HostRecord r(kRecordBytes);
  u32 const places[][2] = {{0, kAt0}, {28, kAt28}, {35, kAt35}, {38, kAt38}, {40, kAt40}, {41, kAt41}, {47, kAt47}};
  for (auto const& p : places) r.Place(p[0], p[1]);
  for (u32 i = 0; i < kDcnMetaCommonBytes; ++i) r.Section(0)[i] = static_cast<u8>(i * 7 + 1);
  for (u32 i = 0; i < kDcnMetaSection28Bytes; ++i) r.Section(28)[i] = static_cast<u8>(i * 3 + 5);
  return r;
}

sCIspFwDetectorFace Face(bool primary, float x, float y, float w, float h) {
  sCIspFwDetectorFace f{};
  f.primary = primary ? 1 : 0, f.x = x, f.y = y, f.w = w, f.h = h;
  f.score = 0.875f, f.orientation = 2, f.pose[0] = 10.5f, f.pose[1] = -4.25f, f.pose[2] = 30.0f, f.z = 412.5f;
  f.trackReset = 1, f.reserved1 = 0xA1A2A3A4u, f.reserved2 = 0xB1B2B3B4u;
  return f;
}

sCIspFwDetectorFDResults Results(std::vector<sCIspFwDetectorFace> const& faces) {
  sCIspFwDetectorFDResults r{};
  std::memcpy(r.configVersion, "cfg-0042", 8);
  for (size_t i = 0; i < faces.size() && i < 16; ++i) r.faces[i] = faces[i];
  r.faceCount = static_cast<u32>(faces.size());
  r.validFaceCount = static_cast<u32>(faces.size());
  r.selectionThreshold = 0.6f, r.candidateThreshold = 0.3f, r.singleFrameMode = 1;
  r.distanceScale = 1.25f, r.distanceOffset = -3.0f;
  r.checkpoint.trackValid = 1, r.checkpoint.lastTimestamp = 0x1122334455667788ull;
  return r;
}

class FaceMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
  }
  void TearDown() override { delete logger; }
  static bool Logged(char const* text) { return fwtest::LogText().find(text) != std::string::npos; }

  CLogger* logger = nullptr;
};

TEST_F(FaceMeta, FaceSectionFromDecoderResults) {
  HostRecord rec = FullRecord();
  sDcnFaceMetaRecord const m = rec.Resolve();
  ASSERT_NE(m.face, nullptr);
  // A stale third face from an earlier frame must not survive.
  ASSERT_TRUE(fdWriteResult(m, Results({Face(false, 1, 2, 3, 4), Face(false, 1, 2, 3, 4), Face(true, 5, 6, 7, 8)}),
                            kDcnFaceDecoded, kDcnMetaDbgLevel));
  sCIspFwDetectorFDResults const results = Results({Face(false, 50, 60, 70, 80), Face(true, 100, 200, 300, 400)});
  ASSERT_TRUE(fdWriteResult(m, results, kDcnFaceDecoded, kDcnMetaDbgLevel));

  u8 const* f = rec.Section(35);
  EXPECT_EQ(At<u32>(f, 0), 16u | 1u << 16);
  EXPECT_EQ(At<u16>(f, 4), 2);
  EXPECT_EQ(At<u32>(f, 9260), 2u);
  EXPECT_EQ(At<u32>(f, 9264), 1u);
  EXPECT_EQ(At<u32>(f, 9268), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(f + 8968), 8), "cfg-0042");
  EXPECT_STREQ(reinterpret_cast<char const*>(f + 8988), fwDetectorVersion());
  EXPECT_EQ(std::memcmp(f + 9008, reinterpret_cast<u8 const*>(&results) + 1368, 116), 0);
  EXPECT_EQ(At<u64>(f, 9028 + 32), 0x1122334455667788ull);  // the checkpoint's time stamp

  u8 const* e = f + 8 + 44;  // the second entry: primary, orientation 2, track reset
  EXPECT_EQ(At<u32>(e, 0), 1u | 2u << 1 | 1u << 5);
  float const expect[] = {10.5f, -4.25f, 30.0f, 412.5f, 100, 200, 300, 400, 0.875f};
  for (u32 k = 0; k < 9; ++k) EXPECT_EQ(At<f32>(e, 4 + 4 * k), expect[k]) << "field at " << 4 + 4 * k;
  EXPECT_EQ(At<u32>(f + 8, 0), 2u << 1 | 1u << 5);  // the first face is not primary
  u8 const* record = f + 712 + 516;
  EXPECT_EQ(At<f32>(record, 4), 100.0f);
  EXPECT_EQ(At<f32>(record, 16), 400.0f);
  EXPECT_EQ(record[26], 0);
  for (u32 i = 0; i < 44; ++i) ASSERT_EQ(f[8 + 88 + i], 0) << "stale third entry, byte " << i;

  // Checks of sections 28, 0 and 35 over at most 512 bytes.
  u32 const covered[][2] = {{28, 116}, {0, 512}, {35, 512}};
  for (auto const& c : covered) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(rec.Node(c[0]).length, c[1]);
    EXPECT_EQ(rec.Node(c[0]).check, rec.CheckOf(c[0], c[1]));
  }
  EXPECT_NE(rec.Node(35).check, 0);
}

TEST_F(FaceMeta, FaceSectionHoldsAtMostSixteenFaces) {
  HostRecord rec = FullRecord();
  sCIspFwDetectorFDResults r = Results(std::vector<sCIspFwDetectorFace>(16, Face(false, 1, 1, 1, 1)));
  r.faceCount = 20;  // more than the results can hold
  ASSERT_TRUE(fdWriteResult(rec.Resolve(), r, kDcnFaceDecoded, kDcnMetaDbgLevel));
  u8 const* f = rec.Section(35);
  // Entry 16 would overlay the first per-face record.
  EXPECT_EQ(At<u32>(f, 712), 0xB1B2B3B4u);
  EXPECT_EQ(At<f32>(f, 712 + 4), 1.0f);
}

TEST_F(FaceMeta, MissingSectionsAreSkipped) {
  struct Case {
    char const* name;
    u32 leftOut;
    bool written;
  };
  Case const kCases[] = {
      {"no face section", 35, false},
      {"no common section", 0, true},
      {"no section 28", 28, true},
      {"no check table", 47, true},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    fwtest::LogText().clear();
    HostRecord rec = FullRecord();
    rec.Place(c.leftOut, 0);
    EXPECT_EQ(fdWriteResult(rec.Resolve(), Results({Face(true, 1, 2, 3, 4)}), kDcnFaceDecoded, kDcnMetaDbgLevel),
              c.written);
    std::vector<u8> crc(rec.bytes.begin() + kAt47, rec.bytes.begin() + kAt47 + 248);
    if (!c.written) {
      EXPECT_TRUE(Logged("ERR: filters/DCN/CDcnGAZNMetaManager"));
      EXPECT_EQ(crc, std::vector<u8>(248, 0)) << "no check without the face section";
      continue;
    }
    EXPECT_EQ(At<u32>(rec.bytes.data(), kAt35), 16u | 1u << 16);
    if (c.leftOut == 47) continue;
    // A section the record lacks keeps no check node; the others get theirs.
    for (u32 s : {0u, 28u, 35u}) {
      sCIspMetaDataSharedCRCEntry const n = At<sCIspMetaDataSharedCRCEntry>(crc.data(), 4 * s);
      EXPECT_EQ(n.length != 0, s != c.leftOut) << "section " << s;
    }
  }
}

TEST_F(FaceMeta, SectionsOutsideTheBufferAreRefused) {
  struct Case {
    char const* name;
    u32 offset;
  };
  Case const kCases[] = {
      {"inside the header", 64},
      {"running past the end", kRecordBytes - 100},
      {"beyond the end", kRecordBytes + 8},
      {"wrapping", 0xFFFFFFF0u},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    fwtest::LogText().clear();
    HostRecord rec = FullRecord();
    rec.Place(35, c.offset);
    rec.Place(40, c.offset);
    sDcnFaceMetaRecord const m = rec.Resolve();
    EXPECT_EQ(m.face, nullptr);
    EXPECT_EQ(m.attn, nullptr);
    EXPECT_NE(m.common, nullptr);
    EXPECT_TRUE(Logged("section 35 at")) << fwtest::LogText();
    EXPECT_FALSE(fdWriteResult(m, Results({Face(true, 1, 2, 3, 4)}), kDcnFaceDecoded, kDcnMetaDbgLevel));
  }
  // A section table past the section count counts as absent; a buffer
  // shorter than the table resolves nothing.
  HostRecord rec = FullRecord();
  Set<u32>(rec.bytes.data(), 16, 30);
  EXPECT_EQ(rec.Resolve().face, nullptr);
  EXPECT_NE(rec.Resolve().section28, nullptr);
  sDcnFaceMetaRecord m;
  EXPECT_FALSE(dcnFaceMetaResolve(rec.bytes.data(), kMetaDataFirstSection - 1, &m, kDcnMetaDbgLevel));
  EXPECT_EQ(m.common, nullptr);
}

TEST_F(FaceMeta, ArrivalClearsOrKeepsTheFaceSections) {
  for (bool replay : {false, true}) {
    SCOPED_TRACE(replay ? "replay" : "live");
    HostRecord rec = FullRecord();
    sDcnFaceMetaRecord const m = rec.Resolve();
    ASSERT_TRUE(fdWriteResult(m, Results({Face(true, 1, 2, 3, 4)}), kDcnFaceDecoded, kDcnMetaDbgLevel));
    // The host injects a network input and a decoder time stamp.
    u8* d = rec.Section(38);
    d[4] = 1, d[5] = 1;
    Set<u64>(d, 8, 0xABCDEF01ull);
    std::memset(d + 56, 0x3C, 114688);
    Set<u32>(d, 0, 8u | 1u << 16);

    fdPrepareSections(m, replay);
    u8 const* f = rec.Section(35);
    EXPECT_EQ(At<u32>(f, 0), 16u);
    EXPECT_EQ(At<u32>(d, 0), 8u);
    EXPECT_EQ(At<u32>(f, 9260), replay ? 1u : 0u);
    std::vector<u8> image(114688, 0);
    u64 stamp = 0;
    EXPECT_EQ(fdInjectedInput(m, image.data(), static_cast<u32>(image.size())), replay);
    EXPECT_EQ(fdTimestampOverride(m, &stamp), replay);
    if (replay) {
      EXPECT_EQ(image, std::vector<u8>(114688, 0x3C));
      EXPECT_EQ(stamp, 0xABCDEF01ull);
      EXPECT_FALSE(fdInjectedInput(m, image.data(), 1000)) << "a buffer smaller than the image";
    }
  }
}

TEST_F(FaceMeta, TimesAndDebugSection) {
  HostRecord rec = FullRecord();
  sDcnFaceMetaRecord const m = rec.Resolve();
  u8 const* f = rec.Section(35);
  ASSERT_TRUE(fdWriteTime(m, kDcnFaceTimeArrival, 0x0102030405060708ull));
  ASSERT_TRUE(fdWriteTime(m, kDcnFaceTimeDuration, 77));
  ASSERT_TRUE(fdWriteFov(m, 552, 656, 700));
  EXPECT_EQ(At<u64>(f, 9300), 0x0102030405060708ull);
  EXPECT_EQ(fdReadTime(m, kDcnFaceTimeDuration), 77u);
  EXPECT_EQ(At<f32>(f, 9292), 656.0f);

  Set<u32>(rec.Section(0), 0x18, 0x11111111u);
  Set<u32>(rec.Section(0), 0x1F0, 0x33333333u);
  std::vector<u8> input(114688, 0x21), output(14336, 0x42);
  sDcnFaceDebugInput in{(1312u << 16) | 1104u, 448, input.data(), 114688, output.data(), 14336};
  ASSERT_TRUE(fdWriteDebug(m, in, kDcnMetaDbgLevel));
  u8 const* d = rec.Section(38);
  EXPECT_EQ(At<u32>(d, 0), 8u | 1u << 16);
  EXPECT_EQ(At<u32>(d, 32), 0x11111111u);
  EXPECT_EQ(At<u32>(d, 40), 0x33333333u);
  EXPECT_EQ(At<u32>(d, 44), (1312u << 16) | 1104u);
  EXPECT_EQ(At<u16>(d, 48), 448);
  EXPECT_EQ(d[56], 0x21);
  EXPECT_EQ(d[56 + 114687], 0x21);
  EXPECT_EQ(d[114744], 0x42);
  EXPECT_EQ(d[114744 + 14335], 0x42);

  // Images larger than their places are refused whole.
  std::vector<u8> const before = rec.bytes;
  std::vector<u8> big(114688 + 2, 0x77);
  sDcnFaceDebugInput const tooBig[] = {{0, 448, big.data(), 114689, output.data(), 14336},
                                       {0, 448, input.data(), 114688, big.data(), 14337}};
  for (auto const& t : tooBig) EXPECT_FALSE(fdWriteDebug(m, t, kDcnMetaDbgLevel));
  EXPECT_EQ(rec.bytes, before);
  EXPECT_TRUE(Logged("do not fit"));

  rec.Place(35, 0);
  rec.Place(38, 0);
  std::vector<u8> const unplaced = rec.bytes;
  sDcnFaceMetaRecord const none = rec.Resolve();
  EXPECT_FALSE(fdWriteTime(none, kDcnFaceTimeDone, 1));
  EXPECT_FALSE(fdWriteFov(none, 1, 2, 3));
  EXPECT_FALSE(fdWriteDebug(none, in, kDcnMetaDbgLevel));
  EXPECT_EQ(rec.bytes, unplaced);
}

// The attention filter's view of one frame: its records and the manager.
class AttentionMeta : public FaceMeta {
 protected:
  void SetUp() override {
    FaceMeta::SetUp();
    meta = new CDcnGAZNMetaManager(nullptr);
    internal.frameNumber = 77;
    internal.frameTimestamp = 123456789ull;
  }
  void TearDown() override {
    delete meta;
    FaceMeta::TearDown();
  }
  void Attach() { meta->initialize(&internal, sizeof internal, rec.bytes.data(), static_cast<u32>(rec.bytes.size())); }
  static sCIspFwDetectorADResults Attention() {
    sCIspFwDetectorADResults a{};
    std::memcpy(a.configVersion, "attn-v03", 8);
    a.tag = 1, a.cropX = -12, a.cropY = 34, a.cropWidth = 560, a.cropHeight = 600;
    a.attentive = 1, a.attention = 0.93f, a.glasses = 1, a.glassesProbability = 0.71f, a.occluded = 0;
    for (u32 i = 0; i < 16; ++i) a.reserved2[i] = static_cast<u8>(0x40 + i);
    a.landmarks.point[3] = {400, 500, 1};
    a.occlusionMap[11][11] = 0.5f, a.occlusionBits = 0x5;
    a.filled = 1, a.pass = 1, a.qualityFlags = 0x10, a.uxFeedback = 3;
    a.attnPresent = 1, a.attentionThreshold = 0.35f, a.mode = 2;
    a.distance = 455.5f;
    return a;
  }

  HostRecord rec = FullRecord();
  sMetaData internal{};
  CDcnGAZNMetaManager* meta = nullptr;
};

TEST_F(AttentionMeta, AttentionSectionFromResults) {
  ASSERT_TRUE(fdWriteResult(rec.Resolve(), Results({Face(false, 1, 2, 3, 4), Face(true, 5, 6, 7, 8)}), kDcnFaceDecoded,
                            kDcnMetaDbgLevel));
  Set<u16>(rec.Section(0), 0x27A, 0x1F);  // bits below 5 leave the hint shown
  Attach();
  sCIspFwDetectorADResults const a = Attention();
  ASSERT_TRUE(meta->attnWriteResult(a, 0x1234567890ull));
  u8 const* s = rec.Section(40);
  EXPECT_EQ(At<u32>(s, 0), 20u | 1u << 16 | 1u << 17);
  EXPECT_EQ(At<u32>(s, 4), 1u);
  EXPECT_EQ(At<u32>(s, 8), 0x10u);
  EXPECT_EQ(At<u32>(s, 12), 1u | 1u << 2);
  EXPECT_EQ(At<f32>(s, 16), 0.93f);
  EXPECT_EQ(At<f32>(s, 20 + 4 * 143), 0.5f);
  EXPECT_EQ(At<u32>(s, 596), 1u);
  EXPECT_EQ(At<f32>(s, 600), 0.71f);
  EXPECT_EQ(At<i16>(s, 604), -12);
  EXPECT_EQ(At<i16>(s, 606), 34);
  EXPECT_EQ(At<u16>(s, 608), 560);
  EXPECT_EQ(At<u16>(s, 610), 600);
  EXPECT_EQ(s[612], 0x40);
  EXPECT_EQ(s[627], 0x4F);
  EXPECT_EQ(At<f32>(s, 628 + 36), 400.0f);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(s + 724), 8), "attn-v03");
  EXPECT_STREQ(reinterpret_cast<char const*>(s + 744), fwDetectorVersion());
  EXPECT_EQ(s[764], 1);                   // output-present flag
  EXPECT_EQ(At<f32>(s, 764 + 4), 0.35f);  // attention threshold used
  EXPECT_EQ(At<u64>(s, 972), 0x1234567890ull);
  EXPECT_EQ(At<u32>(s, 980), 0x5u);
  EXPECT_EQ(At<u32>(s, 1068), 3u);
  EXPECT_EQ(At<f32>(s, 1096), 455.5f);
  EXPECT_EQ(At<u16>(rec.Section(41), 0), 10);
  EXPECT_EQ(rec.Node(40).length, 512);
  EXPECT_EQ(rec.Node(40).check, rec.CheckOf(40, 512));
  EXPECT_TRUE(Logged("fr 0 fd 1 ad 16 ux 3 z 455.500 od (0 0.000)"));

  // Bits 5-7 of section 0's word at 0x27A hide the user-feedback hint.
  Set<u16>(rec.Section(0), 0x27A, 0x40);
  ASSERT_TRUE(meta->attnWriteResult(a, 0));
  EXPECT_EQ(At<u32>(rec.Section(40), 1068), 0u);
}

TEST_F(AttentionMeta, FaceIndexBeyondTheFaceCountKeepsPerFaceFields) {
  ASSERT_TRUE(fdWriteResult(rec.Resolve(), Results({Face(true, 5, 6, 7, 8)}), kDcnFaceDecoded, kDcnMetaDbgLevel));
  Attach();
  ASSERT_TRUE(meta->attnWriteResult(Attention(), 0));  // face index 1 of one face
  u8 const* s = rec.Section(40);
  EXPECT_TRUE(Logged("faceId 1, numOfFace 1 frNbr 0 77"));
  EXPECT_EQ(At<u32>(s, 596), 0u);
  EXPECT_EQ(At<f32>(s, 16), 0.0f);
  EXPECT_EQ(At<f32>(s, 764 + 4), 0.35f);
  EXPECT_EQ(At<u16>(rec.Section(41), 0), 10);
}

TEST_F(AttentionMeta, MissingAttentionSectionIsSkipped) {
  rec.Place(40, 0);
  std::vector<u8> const before = rec.bytes;
  Attach();
  EXPECT_TRUE(Logged("ROI: meta data missing: pFd"));
  meta->DbgLevelSet(20);
  fwtest::LogText().clear();
  EXPECT_FALSE(meta->attnWriteResult(Attention(), 0));
  EXPECT_TRUE(Logged("WRN: filters/DCN/CDcnGAZNMetaManager"));
  EXPECT_TRUE(Logged("AD: meta data not enabled"));
  EXPECT_EQ(rec.bytes, before);
}

TEST_F(AttentionMeta, FaceRoundTripAndRegressedBox) {
  ASSERT_TRUE(fdWriteResult(rec.Resolve(), Results({Face(false, 1, 2, 3, 4), Face(true, 100, 200, 300, 400)}),
                            kDcnFaceDecoded, kDcnMetaDbgLevel));
  Attach();
  sCIspFwDetectorFace face{};
  u32 index = 99;
  ASSERT_TRUE(meta->getOneFace(&face, &index));
  EXPECT_EQ(index, 1u);
  sCIspFwDetectorFace const want = Face(true, 100, 200, 300, 400);
  EXPECT_EQ(std::memcmp(&face, &want, 56), 0) << "all but the detector's own face bytes";

  face.x = 110, face.y = 190, face.w = 280, face.h = 410;
  EXPECT_EQ(meta->updateFDWithLandmarkRegressor(face, index), 1);
  u8 const* f = rec.Section(35);
  EXPECT_EQ(At<u32>(f, 9264), 1u | 4u);
  EXPECT_EQ(At<f32>(f, 8 + 44 + 20), 110.0f);
  EXPECT_EQ(At<f32>(f, 8 + 44 + 32), 410.0f);
  EXPECT_EQ(f[712 + 516 + 26], 1);
  EXPECT_EQ(rec.Node(35).check, rec.CheckOf(35, 512));

  // No primary face, or a section never written: no face.
  ASSERT_TRUE(fdWriteResult(rec.Resolve(), Results({Face(false, 1, 2, 3, 4)}), kDcnFaceDecoded, kDcnMetaDbgLevel));
  EXPECT_FALSE(meta->getOneFace(&face, &index));
  Set<u32>(rec.Section(35), 0, 0);
  EXPECT_FALSE(meta->getOneFace(&face, &index));
}

TEST_F(AttentionMeta, DebugSectionRecordsOrReplaces) {
  Attach();
  std::vector<u8> crop(448 * 256);
  for (size_t i = 0; i < crop.size(); ++i) crop[i] = static_cast<u8>(i % 251);
  ASSERT_TRUE(meta->attnResOutputIO(crop.data(), 448, 256, false));
  EXPECT_EQ(std::memcmp(rec.Section(41) + 20, crop.data(), crop.size()), 0);

  // With the replace byte of the attention output set, the section's copy wins.
  u8* d = rec.Section(41);
  std::memset(d + 229396, 0x5A, 64);
  d[6] = 1;
  std::vector<u8> out(64, 0);
  ASSERT_TRUE(meta->attnNetOutputIO(out.data(), 64, 1, false));
  EXPECT_EQ(out, std::vector<u8>(64, 0x5A));

  // Data larger than its place is refused, the section left as it was.
  std::vector<u8> big(114688 + 1, 0xEE);
  EXPECT_FALSE(meta->attnGocOutputIO(big.data(), 114689, 1, false));
  EXPECT_FALSE(meta->attnNetOutputIO(big.data(), 0x10000, 0x10000, false));
  EXPECT_EQ(d[114708], 0);
  rec.Place(41, 0);
  Attach();
  EXPECT_FALSE(meta->attnResOutputIO(crop.data(), 448, 256, false));
}

TEST_F(AttentionMeta, RegionOfInterestOfTheFrameFace) {
  CROIService roi("ROI", nullptr, 8, 0);
  ASSERT_TRUE(fdWriteResult(rec.Resolve(), Results({Face(false, 1, 2, 3, 4), Face(true, 100, 200, 300, 400)}),
                            kDcnFaceDecoded, kDcnMetaDbgLevel));
  Attach();
  sCIspFwDetectorADResults a = Attention();
  a.pass = 0;
  ASSERT_TRUE(meta->attnWriteResult(a, 0));
  ASSERT_EQ(meta->roiAdd(3, &roi), 0);
  _sROIInfoNode node;
  ASSERT_EQ(roi.GetByIndex(kDcnRoiFaceHistory, 0, &node, 3, true), 0u);
  u8 const* b = node.bytes;
  EXPECT_EQ(At<u32>(b, 4), 3u);
  EXPECT_EQ(At<u32>(b, 32), 3u);
  EXPECT_EQ(At<u64>(b, 8), 123456789ull);
  EXPECT_EQ(At<u32>(b, 16), 77u);
  EXPECT_EQ(At<u32>(b, 20), 1u);
  EXPECT_EQ(At<u64>(b, 24), 0xFFFFFFFFull);
  EXPECT_EQ(At<f32>(b, 48), 1.0f);
  EXPECT_EQ(At<u32>(b, 1720), 15u);
  float const box[] = {0.0906f, 0.1524f, 0.2717f, 0.3049f};
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_NEAR(At<f32>(b, 72 + 4 * k), box[k], 5e-5f);
    EXPECT_EQ(At<f32>(b, 56 + 4 * k), At<f32>(b, 72 + 4 * k));
  }
  EXPECT_EQ(At<f32>(b, 108), 0.875f);
  float const pose[] = {30.0f, 10.5f, -4.25f, 412.5f};  // roll, yaw, pitch, distance
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(At<f32>(b, 124 + 4 * k), pose[k]);
  EXPECT_EQ(At<u32>(b, 140), 4u);
  EXPECT_EQ(At<u32>(b, 144), 4u);
  EXPECT_EQ(b[104], 0);  // the attention section is written and the face did not pass
  EXPECT_EQ(b[105], 1);
  EXPECT_EQ(b[106], 1);
}

TEST_F(AttentionMeta, FramesWithoutAFinishedFace) {
  CROIService roi("ROI", nullptr, 8, 0);
  _sROIInfoNode node;
  struct Case {
    char const* name;
    u32 flags;
    bool primary;
    int answer;
    char const* message;
  };
  Case const kCases[] = {
      {"skipped frame", kDcnFaceSkipped, true, -1, nullptr},
      {"unfinished frame", 0, true, -1, "ROI: unfinished FD frames"},
      {"no primary face", kDcnFaceDecoded, false, 0, nullptr},
  };
  u32 channel = 0;
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    ++channel;
    sCIspFwDetectorFDResults r =
        c.flags == kDcnFaceSkipped ? sCIspFwDetectorFDResults{} : Results({Face(c.primary, 1, 2, 3, 4)});
    ASSERT_TRUE(fdWriteResult(rec.Resolve(), r, c.flags, kDcnMetaDbgLevel));
    if (c.flags == kDcnFaceSkipped) {
      EXPECT_EQ(At<u32>(rec.Section(35), 0), 16u | 1u << 16 | 1u << 17);
      EXPECT_EQ(At<u32>(rec.Section(35), 9260), 0u);
      EXPECT_EQ(At<u32>(rec.Section(35), 9264), 2u);
    }
    Attach();
    fwtest::LogText().clear();
    EXPECT_EQ(meta->roiAdd(channel, &roi), c.answer);
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message));
    }
    bool const added = roi.GetByIndex(kDcnRoiFaceHistory, 0, &node, channel, true) == 0;
    EXPECT_EQ(added, c.answer == 0);
    if (added) {
      EXPECT_EQ(At<u32>(node.bytes, 20), 0u) << "a record with no face";
    }
  }
  // No internal metadata: refused with an error.
  meta->initialize(nullptr, 0, rec.bytes.data(), static_cast<u32>(rec.bytes.size()));
  EXPECT_TRUE(Logged("ROI: meta data missing: sMeta"));
  EXPECT_EQ(meta->roiAdd(0, &roi), -1);
  EXPECT_TRUE(Logged("Skip ROI pMetaData"));
}

TEST_F(FaceMeta, FaceLogLines) {
  sCIspFwDetectorFace const f = Face(true, 100, 200, 300, 400);
  CDcnGAZNMetaManager::LogFDResult(f, 0);
  EXPECT_TRUE(Logged("Face *(100.0 200.0 300.0 400.0) Score: 0.875\n"));
  EXPECT_TRUE(Logged("\t Pose (10.500 -4.250 30.000) Z 412.500\n"));
  fwtest::LogText().clear();
  CDcnGAZNMetaManager::LogFDResult(f, 2);
  EXPECT_EQ(fwtest::LogText(), "");
}

}  // namespace
