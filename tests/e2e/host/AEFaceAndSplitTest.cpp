// Face metering and the exposure split on the streamed board.
//   face:   a grey card with a darker face-sized patch; the face region is
//           handed in as the face detection would (a region record of the
//           faces kind), the AE meters in face mode and the face's
//           brightness moves toward the face target by the face weight the
//           metering reports; the host's face metering set-up (sent twice
//           back to back) caps that weight
//   split:  a sweep of scene brightness: the exposure and gain each frame
//           carries, and what the sensor did, against the exposure-first
//           split of the tuning's table
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "AEStream.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/faces.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx229.h"
#include "service/CROIService.h"
#include "world.h"

namespace {

// A frame as the face scenarios read it: the AE view plus the face metering
// values of the host AE section and the preview's luma on and off the face.
struct FaceFrame : aee2e::AEFrame {
  uint32_t faceUsed = 0, faceWeight = 0, metered = 0, faceTarget = 0;  // debug words 0, 7, 8, 9
  uint32_t coverage = 0;  // face area over the tiles (full window 65536)
  uint32_t mode = 0, gainAtCap = 0, flickerFreq = 0;  // exposure mode, gain at its cap, mains Hz 16.16
  int32_t faceBox[4] = {};  // the first face in statistics pixels
  double faceLuma = 0, backLuma = 0;
};

// The face patch: centre and size as fractions of the frame.
constexpr double kFaceU = 0.5, kFaceV = 0.5, kFaceW = 0.25, kFaceH = 0.3;

class AEFaceAndSplit : public aee2e::AEStreamTest<FaceFrame> {
 protected:
  void Boot(double lux, double faceReflectance) {
    world::Scene s = aee2e::GreyCard();
    if (faceReflectance > 0) {
      s.patch.width = kFaceW, s.patch.height = kFaceH;
      s.patch.u = kFaceU, s.patch.v = kFaceV;
      s.patch.reflectance = faceReflectance;
    }
    BootScene(s, lux);
  }

  bool ReadFrame(fwtest::ReceivedFrame const& f, FaceFrame* out) override {
    FaceFrame& l = *out;
    if (!aee2e::ReadAEFrame(f, &l)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    m.Read(2, 0x654 + 4 * 0, &l.faceUsed);
    m.Read(2, 0x654 + 4 * 7, &l.faceWeight);
    m.Read(2, 0x654 + 4 * 8, &l.metered);
    m.Read(2, 0x654 + 4 * 9, &l.faceTarget);
    m.Read(2, 0x6D4 + 16, &l.coverage);
    for (int k = 0; k < 4; ++k) m.Read(2, 0x6D4 + 4 * k, &l.faceBox[k]);
    m.Read(2, 0x23C, &l.mode);
    m.Read(2, 0x248, &l.gainAtCap);
    m.Read(2, 0x014, &l.flickerFreq);
    // The inner half of the face and the card well away from it.
    double fs = 0, bs = 0;
    size_t fn = 0, bn = 0;
    for (uint32_t y = 0; y < f.height; ++y)
      for (uint32_t x = 0; x < f.width; ++x) {
        double const du = std::fabs((x + 0.5) / f.width - kFaceU), dv = std::fabs((y + 0.5) / f.height - kFaceV);
        double const v = f.luma[size_t(y) * f.lumaStride + x];
        if (du < kFaceW / 4 && dv < kFaceH / 4) fs += v, ++fn;
        else if (du > kFaceW * 0.75 || dv > kFaceH * 0.75) bs += v, ++bn;
      }
    l.faceLuma = fn ? fs / double(fn) : 0;
    l.backLuma = bn ? bs / double(bn) : 0;
    return true;
  }

  void TraceFrame(FaceFrame const& l) const override {
    std::printf("  luma %5.1f face %5.1f back %5.1f  sensor %7.1f us x %.2f  AE %u/%u  face used %u w %u "
                "metered %u target %u cover %u\n",
                l.meanLuma, l.faceLuma, l.backLuma, l.sensorUs, l.sensorGain, l.current, l.target, l.faceUsed,
                l.faceWeight, l.metered, l.faceTarget, l.coverage);
  }

  // A channel-0 command with `bytes` from byte 12; the answer's status.
  uint16_t Command(uint32_t id, uint32_t length, std::vector<uint8_t> const& bytes = {}) {
    return SendCommand(id, length, [&](uint8_t* p) { std::memcpy(p + 12, bytes.data(), bytes.size()); });
  }

  // The face detection's result for channel 0 as the region service keeps
  // it: the given faces (x, y, width, height as fractions of the output).
  struct Rect {
    float x, y, w, h;
  };
  void GiveFaces(std::vector<Rect> const& faces) {
    CROIService* roi = CROIService::instance;
    ASSERT_NE(roi, nullptr);
    std::vector<fwtest::FaceRecordEntry> entries;
    for (size_t k = 0; k < faces.size(); ++k)
      entries.push_back({faces[k].x, faces[k].y, faces[k].w, faces[k].h, 1, uint32_t(k + 1), 900});
    static _sROIInfoNode n;
    n = fwtest::FaceRecord(0, ++faceStamp, uint32_t(frames.size()), entries, false);
    ASSERT_EQ(roi->AddROI(1, &n), 0u);
  }
  void GiveFace(bool face) {
    if (face)
      GiveFaces({{float(kFaceU - kFaceW / 2), float(kFaceV - kFaceH / 2), float(kFaceW), float(kFaceH)}});
    else
      GiveFaces({});
  }

  // The host's face metering set-up: the twelve words, largest weight at 8.
  static std::vector<uint8_t> FaceConfig(uint16_t largestWeight) {
    uint16_t const w[12] = {184, 614, 716, 512, 2048, 20, 51, 225, largestWeight, 10, 665, 972};
    std::vector<uint8_t> b(24);
    std::memcpy(b.data(), w, 24);
    return b;
  }

  uint64_t faceStamp = 1000;
};

template <class F>
double Mean(std::vector<FaceFrame> const& f, size_t from, F get) {
  double s = 0;
  for (size_t i = from; i < f.size(); ++i) s += get(f[i]);
  return f.size() > from ? s / double(f.size() - from) : 0;
}

uint32_t Sqrti(uint32_t n) {
  uint32_t r = 0;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// What a settled run with a face shows against the same scene settled
// without one: the face weight the metering reports against the face's size
// (capped at the set-up's largest weight), and the metered brightness
// against the blend of the face and frame brightness by that weight, the
// frame's brightness taken from the faceless run scaled by the exposure the
// sensor really used.
struct FaceCheck {
  double weightWanted, meteredWanted, exposureRatio;
};
FaceCheck Check(FaceFrame const& none, FaceFrame const& face, uint32_t largestWeight) {
  FaceCheck c;
  c.weightWanted = std::min<double>(Sqrti(face.coverage) * 8, largestWeight);
  c.exposureRatio = face.Eit() / none.Eit();
  double const frame = none.metered * c.exposureRatio, w = face.faceWeight / 1024.0;
  c.meteredWanted = w * face.faceUsed + (1 - w) * frame;
  return c;
}

// The face region handed in, the AE meters on it: the face's weight follows
// its area; the darker face pulls the exposure up and gets brighter, the AE
// reaching its blended target. The host's face set-up sent twice back to
// back (the second while the first may still wait for the filter) caps the
// weight at the second one's largest weight, and the exposure comes back
// down as much as that weight says.
TEST_F(AEFaceAndSplit, AGivenFaceIsWeightedByItsSizeAndTheHostCapsTheWeight) {
  Boot(100, 0.045);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Command(CISP_CMD_NORROW_CH_AE_METERING_MODE_SET, 13, {3}), 0);
  std::vector<FaceFrame> const none = Next(25);
  ASSERT_EQ(none.size(), 25u);
  GiveFace(true);
  std::vector<FaceFrame> const face = Next(30);
  ASSERT_EQ(face.size(), 30u);
  ASSERT_EQ(Command(CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36, FaceConfig(100)), 0);
  ASSERT_EQ(Command(CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36, FaceConfig(300)), 0);
  std::vector<uint8_t> const back = session->Send(CISP_CMD_NORROW_CH_AE_FD_SCENE_METERING_CONFIG_GET, 0, 36);
  std::vector<FaceFrame> const capped = Next(30);
  ASSERT_EQ(capped.size(), 30u);
  GiveFace(false);
  std::vector<FaceFrame> const lost = Next(60);
  ASSERT_EQ(lost.size(), 60u);
  ASSERT_GE(back.size(), 36u);
  uint16_t words[12];
  std::memcpy(words, back.data() + 12, 24);
  EXPECT_EQ(words[8], 300) << "the second set-up did not win";
  EXPECT_EQ(words[5], 20);

  FaceFrame const& n = none.back();
  ASSERT_GT(n.Eit(), 0);
  ASSERT_EQ(n.faceWeight, 0u) << "a face weight without a face";
  double const area = kFaceW * kFaceH * 65536;
  struct Row {
    char const* name;
    FaceFrame const& f;
    uint32_t largest;
  } const rows[] = {{"face", face.back(), 768}, {"capped", capped.back(), 300}};
  std::printf("no face: %.0f us x %.2f, metered %u target %u, preview face %.1f card %.1f\n", n.sensorUs, n.sensorGain,
              n.metered, n.target, n.faceLuma, n.backLuma);
  for (Row const& r : rows) {
    FaceCheck const c = Check(n, r.f, r.largest);
    std::printf("%s: coverage %u (face %.0f of the frame's 65536), weight %u (wanted %.0f), exposure x%.2f, face %u, "
                "metered %u (blend %.1f), target %u, error %.1f%%, preview face %.1f card %.1f\n",
                r.name, r.f.coverage, area, r.f.faceWeight, c.weightWanted, c.exposureRatio, r.f.faceUsed, r.f.metered,
                c.meteredWanted, r.f.target, 100 * r.f.Error(), r.f.faceLuma, r.f.backLuma);
    EXPECT_GE(r.f.coverage, area * 0.95) << r.name << ": the face covers less than its region";
    EXPECT_LE(r.f.coverage, area * 1.6) << r.name;
    EXPECT_NEAR(r.f.faceWeight, c.weightWanted, c.weightWanted * 0.01 + 2) << r.name;
    EXPECT_NEAR(r.f.metered, c.meteredWanted, c.meteredWanted * 0.04) << r.name;
    EXPECT_LE(r.f.Error(), 0.10) << r.name << ": not settled on the blended target";
  }
  FaceCheck const full = Check(n, face.back(), 768), low = Check(n, capped.back(), 300);
  EXPECT_GT(full.exposureRatio, 1.4) << "the dark face did not pull the exposure up";
  EXPECT_GT(face.back().faceLuma, n.faceLuma * 1.2);
  EXPECT_GT(low.exposureRatio, 1.02);
  EXPECT_LT(low.exposureRatio, full.exposureRatio - 0.2) << "the smaller weight moved the exposure as much";
  // The face lost: its weight decays to none and the exposure goes back to
  // the faceless one (within the AE's stable band and the slow drift of its
  // histogram target).
  size_t gone = lost.size();
  for (size_t i = 0; i < lost.size(); ++i)
    if (lost[i].faceWeight == 0) {
      gone = i;
      break;
    }
  double const home = std::log2(lost.back().Eit() / n.Eit());
  std::printf("face lost: weight %u -> 0 after %zu frames, exposure %.2f EV from the faceless one\n",
              capped.back().faceWeight, gone, home);
  // Without a face the filtered weight falls by 1/16 a frame and drops to
  // 0 under 20: frames from the capped weight to 0.
  size_t decay = 0;
  for (uint32_t w = 300; w != 0; ++decay) {
    uint32_t const v = 15 * w + 7;
    w = (v & 0xFFFC0) <= 0x13F ? 0 : v >> 4;
  }
  EXPECT_LT(gone, lost.size()) << "the face weight never decayed";
  EXPECT_NEAR(double(gone), double(decay), 3) << "the face weight decays at another pace";
  EXPECT_EQ(lost.back().faceWeight, 0u);
  EXPECT_NEAR(home, 0, 0.2);
  EXPECT_LE(lost.back().Error(), 0.10);
}

// Faces the detection should never hand in: running off the frame, one
// covering it all, more than the metering takes: the coverage stays within
// the window, the weight within its cap, and the stream keeps its target.
TEST_F(AEFaceAndSplit, FacesOffTheFrameOrTooManyStayWithinTheWindow) {
  Boot(100, 0.045);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Command(CISP_CMD_NORROW_CH_AE_METERING_MODE_SET, 13, {3}), 0);
  ASSERT_EQ(Next(10).size(), 10u);
  std::vector<Rect> many;
  for (int k = 0; k < 16; ++k) many.push_back({0.05f * float(k), 0.1f, 0.05f, 0.1f});
  // `visible`: the faces' area inside the frame, a fraction of it; the
  // window is a little smaller than the frame (a face of 7.5% of the frame
  // covers 10.4% of the window), so the coverage stays under 1.6 times it.
  struct Case {
    char const* name;
    std::vector<Rect> faces;
    double visible;
  } const cases[] = {
      {"off the right and bottom", {{0.8f, 0.8f, 0.5f, 0.5f}}, 0.04},
      {"off the left and top", {{-0.3f, -0.3f, 0.5f, 0.5f}}, 0.04},
      {"the whole frame and more", {{-1.0f, -1.0f, 3.0f, 3.0f}}, 1},
      {"sixteen, ten taken", many, 10 * 0.05 * 0.1},
  };
  for (Case const& c : cases) {
    GiveFaces(c.faces);
    std::vector<FaceFrame> const f = Next(20);
    ASSERT_EQ(f.size(), 20u) << c.name << ": the stream stopped";
    FaceFrame const& l = f.back();
    std::printf("%s: face box %d,%d %dx%d, coverage %u, weight %u, metered %u target %u, error %.1f%%\n", c.name,
                l.faceBox[0], l.faceBox[1], l.faceBox[2], l.faceBox[3], l.coverage, l.faceWeight, l.metered, l.target,
                100 * l.Error());
    EXPECT_LE(l.coverage, 65536u) << c.name;
    EXPECT_LE(l.coverage, std::min(65536.0, c.visible * 65536 * 1.6)) << c.name << ": more than the visible share";
    EXPECT_LE(l.faceWeight, 768u) << c.name;
    EXPECT_LE(l.Error(), 0.10) << c.name;
  }
}

// The sensor model's line time, frame period (start to next start) and
// analog gain of a frame.
void SensorLines(FaceFrame const& f, std::vector<chips::SensorFrame> const& model, double* frameUs, double* lineUs,
                 double* analog) {
  for (size_t i = 0; i + 1 < model.size(); ++i)
    if (std::fabs(double(model[i].start) * 6e6 / 1e9 - double(f.timestamp)) <= 600) {
      *frameUs = double(model[i + 1].start - model[i].start) / 1e3;
      *lineUs = model[i].lineTimeSeconds * 1e6;
      *analog = model[i].analogGain;
    }
}

// Scene brightness swept from bright to dark (light steps mid-stream): at
// each settled point the integration time and gain the frames carry, and
// what the sensor used, follow the exposure program: whole lines below one
// flicker period with unity gain (bar a fraction of a line), whole flicker
// periods with the gain making up less than a period's step, the one-frame
// longest integration before the gain rises further, the gain stopping at
// the sensor's cap; integration within the frame. Past the sensor's analog
// cap the ISP's digital gain makes up the rest up to the exposure loop's own
// gain cap, which the darkest scene reaches.
TEST_F(AEFaceAndSplit, SplitOfASweepIsExposureFirstThenGain) {
  double const lux0 = 1600;
  Boot(lux0, 0);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  struct Point {
    double lux;
    FaceFrame f;
    double frameUs, lineUs, analog;
  };
  std::vector<Point> points;
  for (double lux : {1600.0, 400.0, 100.0, 50.0, 30.0, 20.0, 12.0, 8.0, 4.0, 2.0, 1.0, 0.5, 0.1}) {
    LightStep(std::log2(lux / lux0));
    std::vector<FaceFrame> const run = Next(20);
    ASSERT_EQ(run.size(), 20u);
    Point p{lux, run[run.size() - 2], 0, 0, 0};  // the next sensor frame has started
    SensorLines(p.f, sensors->Sensor(0)->frames, &p.frameUs, &p.lineUs, &p.analog);
    points.push_back(p);
  }
  ASSERT_GT(points[0].f.flickerFreq, 0u);
  double const periodUs = 1e6 / (2 * points[0].f.flickerFreq / 65536.0);
  double longest = 0;
  for (Point const& p : points) longest = std::max(longest, p.f.sensorUs);
  std::printf("flicker period %.1f us, longest integration %.1f us\n", periodUs, longest);
  std::printf("    lux        EIT  mode  metadata us x gain   sensor us x gain (analog)          frame us  line us  AE metered/target\n");
  for (Point const& p : points)
    std::printf("%7.1f %10.1f  %4u  %8u x %.3f  %10.1f x %.3f (analog %.3f)  %8.0f  %7.2f  %u/%u%s\n", p.lux,
                p.f.Eit(), p.f.mode, p.f.exposureUs, p.f.gain / 256.0, p.f.sensorUs, p.f.sensorGain, p.analog, p.frameUs,
                p.lineUs, p.f.current, p.f.target, p.f.gainAtCap ? "  gain at cap" : "");
  double previousUs = 0, previousGain = 0;
  for (Point const& p : points) {
    FaceFrame const& f = p.f;
    std::string const at = std::to_string(p.lux) + " lux";
    ASSERT_GT(f.sensorUs, 0) << at << ": no sensor frame";
    ASSERT_GT(p.lineUs, 0) << at;
    // The sensor's limits: at least a line, within the frame, gain at most x8.
    EXPECT_GE(f.sensorUs, p.lineUs * 0.99) << at;
    EXPECT_LE(f.sensorUs, p.frameUs) << at;
    EXPECT_LE(f.sensorGain, 8.0 * 1.001) << at;
    EXPECT_GE(f.sensorGain, 0.999) << at;
    // The frame's record carries what the sensor did: the integration to
    // the microsecond, the analog gain to its last 8.8 step.
    EXPECT_NEAR(f.exposureUs, f.sensorUs, 1.0) << at;
    EXPECT_NEAR(f.gain / 256.0, p.analog, 0.5 / 256) << at;
    // Exposure first: below the longest integration the gain makes up less
    // than what the next step of integration would (a line below a period,
    // a period above).
    double const periods = f.sensorUs / periodUs, n = std::round(periods);
    if (f.sensorUs < periodUs - p.lineUs) {
      EXPECT_LE(f.sensorGain, 1 + p.lineUs / f.sensorUs + 0.01) << at << ": gain before the integration is used up";
    } else if (f.sensorUs < longest - p.lineUs) {
      EXPECT_NEAR(periods, n, p.lineUs / periodUs + 0.002) << at << ": not whole flicker periods";
      EXPECT_LE(f.sensorGain, (n + 1) / n + 0.01) << at << ": gain past the next period's step";
    }
    // Darker scenes never get a shorter integration or a lower gain.
    EXPECT_GE(f.sensorUs, previousUs - p.lineUs) << at;
    if (f.sensorUs <= previousUs + p.lineUs) {
      EXPECT_GE(f.sensorGain, previousGain * 0.99) << at;
    }
    previousUs = f.sensorUs, previousGain = f.sensorGain;
    // Settled on the target unless the gain is at its cap.
    if (!f.gainAtCap && f.sensorGain < 8.0 * 0.99) {
      EXPECT_LE(f.Error(), 0.10) << at;
    }
  }
  EXPECT_GE(points.back().f.sensorGain, 8.0 * 0.99) << "the darkest scene does not reach the gain cap";
  EXPECT_TRUE(points.back().f.gainAtCap);
}

// Longest-integration limits the sensor cannot give (none, or shorter than a
// line) are refused with a logged line and leave the exposure as it was; a
// limit it can give is taken and caps the integration, the gain making up.
TEST_F(AEFaceAndSplit, IntegrationLimitsBelowALineAreRefused) {
  Boot(100, 0);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<FaceFrame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = settled.back().Eit(), us = settled.back().sensorUs;
  ASSERT_GT(us, 2000);
  auto limit = [&](uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return Command(CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, b);
  };
  for (uint32_t bad : {0u, 1u}) {
    size_t const from = TerminalText().size();
    uint16_t const status = limit(bad);
    std::vector<FaceFrame> const after = Next(10);
    ASSERT_EQ(after.size(), 10u);
    std::string const said = TerminalSince(from);
    std::printf("limit %u us: status %u, exposure %.0f us x %.2f (was %.0f us x %.2f)\n", bad, status,
                after.back().sensorUs, after.back().sensorGain, settled.back().sensorUs, settled.back().sensorGain);
    EXPECT_NE(status, 0) << bad << " us taken";
    EXPECT_NE(said.find("integration limit " + std::to_string(bad) + " us refused"), std::string::npos) << said;
    EXPECT_NEAR(after.back().Eit() / eit, 1, 0.03) << bad << " us moved the exposure";
  }
  EXPECT_EQ(limit(2000), 0);
  std::vector<FaceFrame> const capped = Next(15);
  ASSERT_EQ(capped.size(), 15u);
  std::printf("limit 2000 us: exposure %.0f us x %.2f, product %.2f EV from before\n", capped.back().sensorUs,
              capped.back().sensorGain, std::log2(capped.back().Eit() / eit));
  EXPECT_LE(capped.back().sensorUs, 2000 + 13);
  EXPECT_NEAR(std::log2(capped.back().Eit() / eit), 0, 0.15);
}

// The host's exposure-gain table for the split (type 4): gain to x4 at one
// flicker period, then integration in whole periods to three at x4, then
// gain to x8. Each settled point of a sweep has the integration and gain
// that table gives its exposure product (the gain first where the table
// says so, unlike the built-in program), in whole periods above one.
TEST_F(AEFaceAndSplit, AHostTableDrivesTheSplit) {
  double const lux0 = 1600;
  Boot(lux0, 0);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  double const P = 1e6 / 120;  // the flicker period under 60 Hz mains, us
  struct Entry {
    uint64_t ns;
    uint32_t gain;
  } const table[] = {{8333333, 256}, {8333333, 1024}, {25000000, 1024}, {25000000, 2048}};
  session->Send(CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 0, 20 + 12 * 4, [&](uint8_t* p) {
    uint32_t const type = 4;  // the split's own table: a host table there replaces the program
    uint16_t const count = 4;
    std::memcpy(p + 12, &type, 4);
    std::memcpy(p + 16, &count, 2);
    p[18] = 1;
    for (int i = 0; i < 4; ++i) {
      std::memcpy(p + 20 + 12 * i, &table[i].ns, 8);
      std::memcpy(p + 28 + 12 * i, &table[i].gain, 4);
    }
  });
  ASSERT_TRUE(session->Steps().back().answered && session->Steps().back().status == 0) << session->Steps().back().Text();
  std::printf("    lux        EIT   sensor us x gain     table us x gain\n");
  for (double lux : {1600.0, 100.0, 30.0, 12.0, 8.0, 4.0, 2.0, 1.0}) {
    LightStep(std::log2(lux / lux0));
    std::vector<FaceFrame> const run = Next(20);
    ASSERT_EQ(run.size(), 20u);
    FaceFrame const& f = run[run.size() - 2];
    double frameUs = 0, lineUs = 0, analog = 0;
    SensorLines(f, sensors->Sensor(0)->frames, &frameUs, &lineUs, &analog);
    ASSERT_GT(f.sensorUs, 0);
    // What the table gives the frame's exposure product.
    double const E = std::min(f.Eit(), 25000.0 * 8);
    double I;
    if (E <= P) I = std::floor(E / lineUs) * lineUs;
    else if (E <= 4 * P) I = P;
    else if (E <= 12 * P) I = std::ceil(E / 4 / P - 1e-3) * P;
    else I = 3 * P;
    double const G = E / I;
    std::printf("%7.1f %10.1f %10.1f x %.3f  %10.1f x %.3f%s\n", lux, f.Eit(), f.sensorUs, f.sensorGain, I, G,
                f.gainAtCap ? "  gain at cap" : "");
    std::string const at = std::to_string(lux) + " lux";
    if (f.Eit() > 25000.0 * 8 * 1.01) {
      // Past the table's last point at the gain cap the integration goes on
      // to the longest whole number of periods the frame holds (4 of them:
      // one frame counts the sensor's least exposure on top of its lines).
      EXPECT_GT(f.sensorUs, 3 * P + 2 * lineUs) << at;
      EXPECT_LE(f.sensorUs, frameUs) << at;
      EXPECT_NEAR(f.sensorGain, 8, 8 * 0.015) << at;
      continue;
    }
    EXPECT_NEAR(f.sensorUs, I, 2 * lineUs) << at;
    EXPECT_NEAR(f.sensorGain, G, G * 0.015) << at;
    if (f.sensorGain < 8 * 0.99) {
      EXPECT_LE(f.Error(), 0.10) << at;
    }
  }
}

}  // namespace
