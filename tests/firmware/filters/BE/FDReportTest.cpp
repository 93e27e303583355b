// The face detector's result of one detection, over a stand-in of the kit's
// tracker: the face records and header in the result buffer, the message on
// the results pipe, the region-of-interest node of the engine's faces, and
// the rectangle conversion of directly scaled maps.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "service/CROIService.h"

namespace {

using FDReport = fwtest::BoardTest;

// The kit's tracker: its faces in order.
struct Kit {
  sNhfdTracker tracker;
  std::vector<sNhfdFace> faces;
  static sNhfdFace const* Next(sNhfdTracker* t, sNhfdFace const* after) {
    Kit* k = reinterpret_cast<Kit*>(t);
    if (k->faces.empty()) return nullptr;
    if (after == nullptr) return &k->faces[0];
    size_t const i = size_t(after - k->faces.data()) + 1;
    return i < k->faces.size() ? &k->faces[i] : nullptr;
  }
  static constexpr sNhfdTrackerOps kOps = {nullptr, nullptr, &Kit::Next, nullptr, nullptr};
  Kit() { tracker.ops = &kOps; }
};

// A kit face in whole pixels (the kit's values are 1/256 pixel).
sNhfdFace Face(s32 x, s32 y, s32 w, s32 h, u32 id) {
  sNhfdFace f;
  memset(&f, 0, sizeof f);
  f.rect1 = {x * 256, y * 256, w * 256, h * 256};
  f.rect2 = {(x + 1) * 256, y * 256, w * 256 / 2, h * 256 / 2};
  f.rect3 = {x * 256, (y + 1) * 256, w * 256 / 4, h * 256 / 4};
  f.trackId = id;
  f.confidence = 700 + id;
  return f;
}

u32 U32(u8 const* p, u32 at) {
  u32 v;
  memcpy(&v, p + at, 4);
  return v;
}
float F32(u8 const* p, u32 at) {
  float v;
  memcpy(&v, p + at, 4);
  return v;
}

// One detection reported by a detector of channel 2 (at most `faces`
// records) into a result buffer of `bytes`, with an output pipe and the
// region-of-interest service; body(buffer, message, node, node found).
struct Reported {
  std::vector<u8> buffer;
  u32 payload = 0;
  bool posted = false;
  lumoMsgBuffRef message{};
  bool nodeFound = false;
  _sROIInfoNode node{};
};

// On a board task.
Reported Report(Kit& kit, u32 faces, u32 bytes, int status, sFDMetaInfo meta) {
  Reported r;
  [&] {
        CROIService roi("ROI", nullptr, 8, 2);
        CObject consumer("SINK", nullptr);
        CPipe out("FDProc2Algo", nullptr, 4);
        out.AttachFilter(&consumer);
        unsigned long size[1] = {bytes};
        CBufferPoolStatic pool("RES", nullptr, 1, 1, size, nullptr, nullptr);
        CBEFDProcessorVuno d("FDProcVuno02", nullptr, 123, 2, faces);
        d.BindOutput(0, &out);
        d.BindBufferPool(0, &pool);
        sCBEFDProcMappingRegion region{};
        region.width = 1920, region.height = 1080;
        d.SetRectMappingRegion(region, true);
        d.SetConfigurationFlags(true, false, true, faces, true);
        d.SetDetectionFreq(1, true);  // waits: the commands before it are done
        d.KitVersionSet(0x10203);
        d.KitTrackerSet(&kit.tracker);
        CBuffer* b = pool.Get(0);
        ASSERT_NE(b, nullptr);
        memset(b->address[0], 0xAA, bytes);
        b->Retain();  // kept to read after the detector lets it go
        d.ReportFDLibrary(b, &meta, status, 1234);
        r.buffer.assign(static_cast<u8*>(b->address[0]), static_cast<u8*>(b->address[0]) + bytes);
        r.payload = b->payload[0];
        lumoMsg m;
        if (out.Pend(&m, 0) == 0) {
          r.posted = true;
          memcpy(&r.message, &m, sizeof m);
          r.message.buffers[0]->Release();
        }
        r.nodeFound = roi.GetByIndex(CBEFDProcessorVuno::kROIFaceIndex, 0, &r.node, 2, true) == 0;
        b->Release();
  }();
  return r;
}

template <typename F>
void OnBoard(fwtest::BoardTest* t, F body) {
  ASSERT_TRUE(t->RunInTask(body, {}, 10 * board::kSecond));
}

sFDMetaInfo Meta(u32 frame, u64 ts) {
  sFDMetaInfo m{};
  m.frameId = frame, m.timeStamp = ts;
  m.inputWidth = 640, m.inputHeight = 480, m.outputWidth = 1280, m.outputHeight = 960;
  m.directScaling = 1;
  return m;
}

// No face: a 52-byte result with count 0 and no largest face, the header
// words, the reserved word left alone, the message and an empty node.
TEST_F(FDReport, NoFaceGivesAnEmptyResultAndAnEmptyNode) {
  Kit kit;
  Reported r;
  OnBoard(this, [&] { r = Report(kit, 10, 52 + 104 * 10, 0, Meta(77, 0x123456789ull)); });
  u8 const* p = r.buffer.data();
  EXPECT_EQ(r.payload, 52u);
  EXPECT_EQ(U32(p, 0), 0x10203u);
  EXPECT_EQ(U32(p, 4), 77u);
  EXPECT_EQ(U32(p, 8), 0x23456789u);
  EXPECT_EQ(U32(p, 12), 0x1u);
  EXPECT_EQ(U32(p, 16), 1920u);
  EXPECT_EQ(U32(p, 20), 1080u);
  EXPECT_EQ(U32(p, 24), 0u);
  EXPECT_EQ(U32(p, 28), 1234u);
  EXPECT_EQ(i32(U32(p, 32)), -1);
  EXPECT_EQ(U32(p, 36), 1u);
  EXPECT_EQ(U32(p, 40), 0u);
  EXPECT_EQ(U32(p, 44), 1u);
  EXPECT_EQ(U32(p, 48), 0xAAAAAAAAu);
  ASSERT_TRUE(r.posted);
  EXPECT_EQ(lumoMsgKind(r.message.header), LUMO_MSG_BUFFREF);
  EXPECT_EQ(lumoMsgSize(r.message.header), 136u);
  EXPECT_EQ(r.message.count, 1u);
  u32 extra[4];
  memcpy(extra, r.message.extra, sizeof extra);
  EXPECT_EQ(extra[0], 77u);
  EXPECT_EQ(extra[1], 1920u);
  EXPECT_EQ(extra[2], 1080u);
  EXPECT_EQ(extra[3], 0u);
  ASSERT_TRUE(r.nodeFound);
  EXPECT_EQ(U32(r.node.bytes, 4), 2u);
  EXPECT_EQ(U32(r.node.bytes, 16), 77u);
  EXPECT_EQ(U32(r.node.bytes, 20), 0u);
  EXPECT_EQ(i32(U32(r.node.bytes, 24)), -1);
  EXPECT_EQ(U32(r.node.bytes, 32), 2u);
}

// A face's record: the three rectangles scaled from the map input to its
// output and in thousandths of the input, the copied words, the mean toward
// zero, the angles folded into 0..359, and its node entry.
TEST_F(FDReport, FaceRecordCarriesRectanglesAnglesAndTrackIdentity) {
  Kit kit;
  sNhfdFace f = Face(64, 48, 128, 96, 41);
  f.angle1 = -90, f.angle2 = 0;
  f.valueA = 3, f.valueB = -4;
  f.word92 = 0x12345;
  kit.faces = {f};
  Reported r;
  OnBoard(this, [&] { r = Report(kit, 10, 52 + 104 * 10, 0, Meta(5, 1000)); });
  u8 const* p = r.buffer.data() + 52;
  EXPECT_EQ(r.payload, 52u + 104u);
  struct Expect {
    u32 at;
    u32 value;
  } const kWords[] = {
      {0, 128},   {4, 96},    {8, 256},     {12, 192},  // rectangle 1 scaled by 2
      {16, 130},  {20, 96},   {24, 128},    {28, 96},   // rectangle 2
      {32, 128},  {36, 98},   {40, 64},     {44, 48},   // rectangle 3
      {72, 0x2345 << 16 | 1},                           // valid, word 92's low half
      {76, 0},    {80, 3},    {84, 0xFFFFFFFC},         // mean of 3 and -4 toward zero
      {88, 270},  {92, 0},    {96, 741},    {100, 41},
  };
  for (Expect const& e : kWords) EXPECT_EQ(U32(p, e.at), e.value) << "record offset " << e.at;
  u16 norm[4];
  memcpy(norm, p + 48, sizeof norm);
  EXPECT_EQ(norm[0], 100);  // 64 of 640
  EXPECT_EQ(norm[1], 100);  // 48 of 480
  EXPECT_EQ(norm[2], 200);
  EXPECT_EQ(norm[3], 200);
  EXPECT_EQ(i32(U32(r.buffer.data(), 32)), 0);
  ASSERT_TRUE(r.nodeFound);
  u8 const* e = r.node.bytes + 52;
  EXPECT_EQ(U32(r.node.bytes, 20), 1u);
  EXPECT_EQ(U32(e, 0), 41u);
  EXPECT_FLOAT_EQ(F32(e, 20), 0.1f);
  EXPECT_FLOAT_EQ(F32(e, 28), 0.2f);
  EXPECT_EQ(e[54], 1);
  EXPECT_FLOAT_EQ(F32(e, 56), 741.0f);
  EXPECT_EQ(U32(e, 92), 2u);
  EXPECT_EQ(e[96], 1);
}

// How many records fit and which face is the largest: the detector's
// maximum, the buffer's room, the node's 16 entries, ties to the first.
TEST_F(FDReport, RecordCountAndLargestFace) {
  struct Case {
    char const* name;
    u32 faces, maxFaces, bytes;
    std::vector<s32> sides;  // square faces' sides, in order
    u32 records, nodeEntries;
    i32 largest;
  };
  Case const kCases[] = {
      {"12 tracked, 10 allowed", 12, 10, 52 + 104 * 12, {}, 10, 10, 0},
      {"20 allowed: the node keeps 16", 20, 20, 52 + 104 * 20, {}, 20, 16, 0},
      {"room for 3 records", 5, 10, 52 + 104 * 3 + 50, {}, 3, 3, 0},
      {"equal areas: the first", 3, 10, 52 + 104 * 10, {30, 50, 50}, 3, 3, 1},
      {"largest last", 3, 10, 52 + 104 * 10, {30, 40, 60}, 3, 3, 2},
  };
  std::vector<Reported> got(std::size(kCases));
  OnBoard(this, [&] {
    for (size_t n = 0; n < std::size(kCases); ++n) {
      Case const& c = kCases[n];
      Kit kit;
      for (u32 i = 0; i < c.faces; ++i) {
        s32 const side = c.sides.empty() ? 40 : c.sides[i];
        kit.faces.push_back(Face(10 * s32(i), 10, side, side, i + 1));
      }
      got[n] = Report(kit, c.maxFaces, c.bytes, 0, Meta(9, 100));
    }
  });
  for (size_t n = 0; n < std::size(kCases); ++n) {
    Case const& c = kCases[n];
    Reported const& r = got[n];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(U32(r.buffer.data(), 24), c.records);
    EXPECT_EQ(r.payload, 52 + 104 * c.records);
    EXPECT_EQ(i32(U32(r.buffer.data(), 32)), c.largest);
    ASSERT_TRUE(r.nodeFound);
    EXPECT_EQ(U32(r.node.bytes, 20), c.nodeEntries);
    // Each record carries its face's identity, in the kit's order.
    for (u32 i = 0; i < c.records; ++i) EXPECT_EQ(U32(r.buffer.data(), 52 + 104 * i + 100), i + 1);
  }
}

// A failed detection step still reports, with no faces; a detector without
// a result buffer (none given, its pool empty or absent) reports nothing.
TEST_F(FDReport, FailedStepReportsEmptyAndNoBufferReportsNothing) {
  Kit kit;
  kit.faces = {Face(10, 10, 50, 50, 3)};
  Reported failed;
  bool noBufferNode = true, noBufferPosted = true;
  OnBoard(this, [&] {
    failed = Report(kit, 10, 52 + 104 * 10, -3, Meta(4, 50));
    CROIService roi("ROI", nullptr, 8, 2);
    CObject consumer("SINK", nullptr);
    CPipe out("FDProc2Algo", nullptr, 4);
    out.AttachFilter(&consumer);
    CBEFDProcessorVuno d("FDProcVuno01", nullptr, 123, 1, 10);
    d.BindOutput(0, &out);
    d.KitTrackerSet(&kit.tracker);
    sFDMetaInfo const m = Meta(4, 50);
    d.ReportFDLibrary(nullptr, &m, 0, 10);
    _sROIInfoNode node;
    noBufferNode = roi.GetByIndex(CBEFDProcessorVuno::kROIFaceIndex, 0, &node, 1, true) == 0;
    lumoMsg msg;
    noBufferPosted = out.Pend(&msg, 0) == 0;
  });
  EXPECT_EQ(U32(failed.buffer.data(), 24), 0u);
  EXPECT_EQ(failed.payload, 52u);
  EXPECT_EQ(i32(U32(failed.buffer.data(), 32)), -1);
  EXPECT_TRUE(failed.posted);
  ASSERT_TRUE(failed.nodeFound);
  EXPECT_EQ(U32(failed.node.bytes, 20), 0u);
  EXPECT_FALSE(noBufferNode);
  EXPECT_FALSE(noBufferPosted);
}

// Directly scaled maps: the rectangle scaled by output / input and the
// thousandths of the input; an input size of 0 gives 0, not a division.
TEST_F(FDReport, DirectScalingConversionAndZeroInput) {
  struct Case {
    u16 inW, inH, outW, outH;
    GT_RECT in;
    sCIspFDRect out;
    u16 norm[4];
  };
  Case const kCases[] = {
      {640, 480, 1280, 960, {64 * 256, 48 * 256, 128 * 256, 96 * 256}, {128, 96, 256, 192}, {100, 100, 200, 200}},
      {640, 480, 320, 240, {100 * 256 + 127, 0, 64 * 256 + 128, 32 * 256 - 129}, {50, 0, 32, 15}, {156, 0, 101, 64}},
      {0, 480, 1280, 960, {64 * 256, 48 * 256, 128 * 256, 96 * 256}, {0, 96, 0, 192}, {0, 100, 0, 200}},
      {640, 0, 1280, 960, {-10 * 256, 48 * 256, 128 * 256, 96 * 256}, {-20, 0, 256, 0}, {u16(-15), 0, 200, 0}},
  };
  OnBoard(this, [&] {
    CBEFDProcessorVuno d("FDProcVuno00", nullptr, 123, 0, 10);
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.inW << "x" << c.inH << " " << c.in.x);
      sFDMetaInfo m{};
      m.inputWidth = c.inW, m.inputHeight = c.inH, m.outputWidth = c.outW, m.outputHeight = c.outH;
      m.directScaling = 1;
      sCIspFDRect r;
      sCIspRectNormalized n;
      d.PrepareRectForReporting(c.in, &r, &n, m);
      EXPECT_EQ(r.x, c.out.x);
      EXPECT_EQ(r.y, c.out.y);
      EXPECT_EQ(r.width, c.out.width);
      EXPECT_EQ(r.height, c.out.height);
      EXPECT_EQ(n.x, c.norm[0]);
      EXPECT_EQ(n.y, c.norm[1]);
      EXPECT_EQ(n.width, c.norm[2]);
      EXPECT_EQ(n.height, c.norm[3]);
    }
  });
}

}  // namespace
