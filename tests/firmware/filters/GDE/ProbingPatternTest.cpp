// The probing pattern detector on rendered infrared frames: the projector's
// spots drawn where the displacement maps put them, the spot database that
// names them, and a calibration whose triangulation gives 40,000 / dx mm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ProbingPatternFixture.h"
#include "filters/GDE/ProbingPatternDetection.h"
#include "fwtest/framework.h"

namespace {

void OnBoard(std::function<void()> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(start, body, 60 * board::kSecond));
}

using namespace probing_fixture;

FaceRoi NoFace() { return FaceRoi{}; }

struct Detector {
  ProbingPatternDetection d;
  std::unique_ptr<sCIspCmdChGlentCalibration> cal = Calibration();
  std::vector<uint8_t> db;
  explicit Detector(uint32_t pair = kWord0 | kWord1 << 10) : db(Database(pair)) {
    EXPECT_TRUE(d.Ready());
    EXPECT_EQ(d.setSpotDB(db.data(), db.size()), 1u);
  }
  int32_t Run(Frame const& f, uint32_t t, uint32_t pattern = 2, uint32_t ref = 0, FaceRoi face = NoFace(),
              WCEDepthConfig const* preset = nullptr) {
    EXPECT_EQ(d.setWceCalib(cal.get(), sizeof(*cal)), 1u);
    int32_t r = 12345;
    d.detect(f.irImage(), preset, pattern, ref, t, f.shiftImage(), f.verticalImage(), face, r);
    return r;
  }
};

TEST(GlentProbing, ScoresMediansAndVerticalDecodeFollowTheirTables) {
  struct Score {
    double v, g;
  };
  Score const scores[] = {{0.49, 0.0},
                          {0.5, -3.4},
                          {0.919, -3.4},
                          {0.92, 9.0 / (1.0 + std::exp(2.869958)) - 4.0},
                          {1.0413, 0.5},
                          {1.2734, 9.0 / (1.0 + std::exp(-23.66 * (1.2734 - 1.0413))) - 4.0},
                          {1.28, 2.0 * 1.28 + 2.42},
                          {2.5, 7.42},
                          {2.6, 8.0}};
  for (Score s : scores) EXPECT_NEAR(ProbingSpotScore(s.v), s.g, 1e-5) << s.v;
  // Signal-to-background values; a background at the floor has none (the
  // division by zero gave infinity, a signal at the floor as well NaN).
  struct Value {
    double signal, background, v;
  };
  Value const values[] = {{9 * 150.0, 100.0, 2.0},   {9 * 50.0, 100.0, 0.0}, {9 * 150.0, 50.0, 0.0},
                          {9 * 50.0, 50.0, 0.0},     {9 * 150.0, 40.0, -10.0},
                          {1e308, 50.0 + 1e-12, 0.0}};
  for (Value s : values) EXPECT_EQ(ProbingSpotValue(s.signal, s.background), s.v) << s.signal << " " << s.background;
  EXPECT_EQ(DecodeVerticalShift(0x1000), 4096);
  EXPECT_EQ(DecodeVerticalShift(0x1001), -4095);
  EXPECT_EQ(DecodeVerticalShift(0x1FFF), -1);
  EXPECT_EQ(DecodeVerticalShift(0xE010), 16);  // above the 13-bit field: ignored
  double const v[] = {5, -1, 3, 9, 7, 2};
  EXPECT_EQ(ComputeMedian(v, 6, -1), 4.0);  // (3 + 5) / 2
  EXPECT_EQ(ComputeMedian(v, 5, -1), 5.0);
  EXPECT_EQ(ComputeMedian(v, 6, 0), -1.0);
  EXPECT_EQ(ComputeMedian(v, 6, 2), 2.5);   // (2 + 3) / 2
  EXPECT_EQ(ComputeMedian(v, 6, 6), 9.0);   // past the end: the largest
  EXPECT_EQ(ComputeMedian(v, 0, -1), 0.0);
}

TEST(GlentProbing, SpotDatabaseLoaderRefusesBadHeadersAndCountsSpotsPerRow) {
  OnBoard([] {
    ProbingPatternDetection d;
    ASSERT_TRUE(d.Ready());
    uint32_t const pair = kWord0 | kWord1 << 10;
    std::vector<uint8_t> good = Database(pair);
    ASSERT_EQ(d.setSpotDB(good.data(), good.size()), 1u);
    EXPECT_EQ(d.Impl()->SpotsPerRow(), 20u);
    // Two sections: the first entry of 100 records, the second of 216.
    std::vector<uint8_t> two;
    Put32(two, 2), Put32(two, pair), two.push_back(2);
    for (uint32_t n : {100u, 216u}) {
      Put32(two, n == 100 ? 0 : 1), two.push_back(1), Put16(two, n);
      two.insert(two.end(), 6 * n, 0);
    }
    ASSERT_EQ(d.setSpotDB(two.data(), two.size()), 1u);
    EXPECT_EQ(d.Impl()->SpotsPerRow(), 2u);

    struct Case {
      char const* what;
      std::function<void(std::vector<uint8_t>&)> damage;
    };
    Case const cases[] = {
        {"version 3", [](auto& b) { b[0] = 3; }},
        {"version 0", [](auto& b) { b[0] = 0; }},
        {"five sections", [](auto& b) { b[8] = 5; }},
        {"pattern type 4", [](auto& b) { b[9] = 4; }},
        {"28 entries", [](auto& b) { b[13] = 28; }},
        {"records past the size", [](auto& b) { b.pop_back(); }},
        {"header cut short", [](auto& b) { b.resize(8); }},
        {"section header cut short", [](auto& b) { b.resize(12); }},
        {"record count cut short", [](auto& b) { b.resize(15); }},
        {"second section with more entries", [](auto& b) { b[8] = 2, Put32(b, 3), b.push_back(3); }},
        {"word absent from book 0", [](auto& b) { b[4] = 0xFF, b[5] = (b[5] & 0xFC) | 3; }},
        {"word absent from book 1", [](auto& b) { b[5] |= 0xFC, b[6] |= 0x0F; }},
    };
    for (Case const& c : cases) {
      std::vector<uint8_t> b = Database(pair);
      c.damage(b);
      EXPECT_EQ(d.setSpotDB(b.data(), b.size()), 0u) << c.what;
    }
    // A refused load leaves no usable database.
    Frame f = Render(kWord0, 0);
    auto cal = Calibration();
    d.setWceCalib(cal.get(), sizeof(*cal));
    int32_t r = 0;
    d.detect(f.irImage(), nullptr, 2, 0, 0, f.shiftImage(), f.verticalImage(), NoFace(), r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(d.setWceCalib(cal.get(), sizeof(*cal) - 1), 0u);
  });
}

TEST(GlentProbing, RenderedCodeWordIsRecognisedAndAnotherIsNot) {
  OnBoard([] {
    Detector det;
    ProbingPatternDetectionImpl* impl = det.d.Impl();
    for (uint32_t t : {0u, 1u}) {
      SCOPED_TRACE(t);
      uint32_t word = t == 0 ? kWord0 : kWord1;
      EXPECT_EQ(det.Run(Render(word, t), t), 0);
      EXPECT_EQ(impl->MismatchCount(), 0u);
      for (uint32_t i = 0; i < 10; ++i) {
        bool lit = word >> (9 - i) & 1;
        // Twelve bright spots score 8 each; the faint ones below 0.
        if (lit)
          EXPECT_EQ(impl->ChipScore(i), 96.0) << i;
        else
          EXPECT_LT(impl->ChipScore(i), 0.0) << i;
      }
      // The frame shows another word of the book: no match.
      EXPECT_EQ(det.Run(Render(kOtherWord0, t == 0 ? 0 : 1), t), 10);
      EXPECT_GT(impl->MismatchCount(), 0u);
    }
    // Chip 2 lit as well: the book's words 0x354, 0x3D0 and 0x3C4 tie.
    EXPECT_EQ(det.Run(Render(kWord0 | 0x80, 0), 0), 10);
    // A database naming the other word refuses the frame of the first.
    Detector other(kOtherWord0 | kWord1 << 10);
    EXPECT_EQ(other.Run(Render(kWord0, 0), 0), 10);
    EXPECT_EQ(other.Run(Render(kOtherWord0, 0), 0), 0);
    // Argument refusals leave the history untouched.
    uint16_t before = impl->HistoryCount(0);
    Frame f = Render(kWord0, 0);
    EXPECT_EQ(det.Run(f, 7), 999);
    EXPECT_EQ(det.Run(f, 0, 4), -1);
    EXPECT_EQ(det.Run(f, 0, 2, 2), -1);  // two entries
    EXPECT_EQ(det.Run(f, 0, 0), -1);     // no section of pattern type 0
    WCEDepthConfig zero{};
    EXPECT_EQ(det.Run(f, 0, 2, 0, NoFace(), &zero), -1);
    Image bad = f.irImage();
    bad.stride = 2 * (kW - 1);
    int32_t r = 0;
    det.d.detect(bad, nullptr, 2, 0, 0, f.shiftImage(), f.verticalImage(), NoFace(), r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(impl->HistoryCount(0), before);
  });
}

TEST(GlentProbing, SpotCodesForDepthShiftsAndTheFaceLimit) {
  OnBoard([] {
    Detector det;
    ProbingPatternDetectionImpl* impl = det.d.Impl();
    // 40,000 / 30 mm is beyond 850: every spot -6, no chip scores.
    EXPECT_EQ(det.Run(Render(kWord0, 0, 30.0), 0), 10);
    EXPECT_EQ(impl->MismatchCount(), 10u);
    EXPECT_EQ(impl->SpotValue(0, 0), -6.0);
    // A shift map all invalid: -4.
    Frame f = Render(kWord0, 0);
    f.shift.assign(f.shift.size(), 0x3FE0);
    EXPECT_EQ(det.Run(f, 0), 10);
    EXPECT_EQ(impl->SpotValue(3, 5), -4.0);
    // Missing spots lie outside the widened region (x = 0xFFFF): -2 first.
    ASSERT_EQ(det.Run(Render(kWord0, 0), 0), 0);
    EXPECT_EQ(impl->SpotValue(0, kSpotsPerChip), -2.0);
    EXPECT_GT(impl->SpotValue(0, 0), 0.0);
    // A face box over the whole frame: ten spots a chip, then -7.
    FaceRoi face{};
    face.kind = 1;
    face.x = 100, face.y = 60, face.width = 400, face.height = 250;
    ASSERT_EQ(det.Run(Render(kWord0, 0), 0, 2, 0, face), 0);
    for (uint32_t i = 0; i < 10; ++i) {
      EXPECT_GT(impl->SpotValue(i, 9), 0.0) << i;
      EXPECT_EQ(impl->SpotValue(i, 10), -7.0) << i;
      EXPECT_EQ(impl->SpotValue(i, 11), -7.0) << i;
    }
    // A preset's offsets replace the pattern type's: the same shift as the
    // default recognises, -200 puts the spots behind the camera.
    WCEDepthConfig preset{};
    preset.scale = 1.0;
    preset.imageShiftX = -72;
    EXPECT_EQ(det.Run(Render(kWord0, 0), 0, 2, 0, NoFace(), &preset), 0);
    preset.imageShiftX = -200;  // dx = -28: behind the camera
    EXPECT_EQ(det.Run(Render(kWord0, 0), 0, 2, 0, NoFace(), &preset), 10);
  });
}

TEST(GlentProbing, DeadEmitterIsLearnedFromFiftyFailuresAndKept) {
  OnBoard([] {
    Detector det;
    ProbingPatternDetectionImpl* impl = det.d.Impl();
    // Chip 7 of the word 0x354 (chips 0, 1, 3, 5, 7) has died: the book's
    // word 0x3D0 (chips 0, 1, 2, 3, 5) then correlates better.
    Frame f = Render(kWord0, 0, 100.0, 7);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(det.Run(f, 0), 10) << "detection " << i;
      ASSERT_EQ(impl->DeadChip(0), 0xFF) << "detection " << i;
    }
    EXPECT_EQ(impl->HistoryCount(0), 50);
    // The 51st finds fifty entries, learns chip 7 and then matches.
    EXPECT_EQ(det.Run(f, 0), 0);
    EXPECT_EQ(impl->DeadChip(0), 7);
    for (uint32_t w = 0; w < kProbingCodeWords; ++w) EXPECT_EQ(impl->Chip(0, w, 7), 0) << w;
    EXPECT_EQ(impl->Chip(1, 0, 7), 1);  // 0x01F lights chip 7: the other book keeps it
    EXPECT_EQ(impl->DeadChip(1), 0xFF);
    // Another chip failing later does not replace it.
    Frame g = Render(kWord0, 0, 100.0, 3);
    for (int i = 0; i < 60; ++i) det.Run(g, 0);
    EXPECT_EQ(impl->DeadChip(0), 7);
    EXPECT_EQ(impl->HistoryCount(0), 100);
  });
}

}  // namespace
