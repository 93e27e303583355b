// A one-shot contrast search from the host on the streamed board: an
// AD5816 on the camera's module moves a lens, the world renders each frame
// through it with the blur of the subject's distance, the focus filter
// scores the frame's statistics and steers the lens to the sharpest place.
// Figures: frames from the command to the end of the search, and the final
// position's error against the position of least modelled blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "actuators.h"
#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/controller/target/CIspCmd.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "controller/target/sCIspCmdAEBracketing.h"
#include "lumo/CObject.h"
#include "service/CCameraServices.h"
#include "service/CROIService.h"
#include "bases/CSensorTuningParam.h"
#include "filters/AF/CAFAFE.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CImageCaptureVano.h"
#include "filters/PDAF/CPDAF.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "flash.h"
#include "i2c.h"
#include "host_metadata.h"
#include "fwtest/pdaf_standin.h"
#include "imx229.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

// Host AF section words the focus step writes.
constexpr uint32_t kCBAFDebugSection = 45;
constexpr uint32_t kAFSection = 3, kAFStatsPosition = 0x008, kAFOneShotActive = 0x016, kAFLensPosition = 0x01A,
                   kAFFocusMode = 0xAB0, kAFFocusNowDoneId = 0xAD8, kAFFocusRects = 0xD24, kAFWindows = 0xDC4;

struct FocusFrame {
  uint32_t frame = 0;
  uint16_t statsPosition = 0;  // the lens position the statistics were taken at
  uint16_t lensPosition = 0;   // capture's report
  bool searching = false;
  uint32_t focusMode = 0;  // 1 a one-shot search, 2 a peak track
  uint32_t focusNowDoneId = 0;  // the last focus-now request done
  uint8_t cafEnabled = 0xFF, pdafEnabled = 0xFF;
  uint64_t score = 0;
  double travel = 0;  // the lens when the frame reached the host
  double target = 0;  // where its drive holds it
  uint16_t dac = 0;
  // The focus rectangles and window 0, thousandths of the processing window.
  uint16_t rects[3][4] = {};
  uint16_t window0[4] = {};
  // The contrast-AF debug record's core part, while the host has it on.
  bool cbafDebug = false;
  int32_t matrixDefaultPosition = 0;
  uint32_t noPeakFlag = 0;  // the estimators answered their default position
  // Window 0's sixth count percentage and normalisation latch.
  float pct5 = 0;
  uint32_t normLatch = 0;
  int flashState = -1;      // capture's flash state as the frame arrived
  uint32_t flashStage = 0;  // and its flash record's stage
};

class OneShotFocus : public fwtest::BoardTest {
 protected:
  void Boot(world::Scene scene, double distance, double lux = 400) {
    scene.subjectDistance = distance;
    world::Illuminant light;
    light.lux = lux;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, scene, light);
    sensors->AddFocusActuators(0x1);
    sensors->Sensor(0)->keepFrames = true;
    BootToReady();
    StreamOptions o;
    o.configuration = 2;
    o.width = 320;
    o.height = 240;
    session.emplace(*this, o);
    session->onFrame = [this](fwtest::ReceivedFrame const& f) {
      FocusFrame x;
      x.frame = f.frame;
      host::HostMetadata m(f.metadata, f.metadataSize);
      uint16_t active = 0;
      uint32_t lo = 0, hi = 0;
      m.Read(kAFSection, kAFStatsPosition, &x.statsPosition);
      m.Read(kAFSection, kAFLensPosition, &x.lensPosition);
      m.Read(kAFSection, kAFOneShotActive, &active);
      m.Read(kAFSection, kAFFocusMode, &x.focusMode);
      m.Read(kAFSection, kAFFocusNowDoneId, &x.focusNowDoneId);
      m.Read(kAFSection, 0xAAC, &x.cafEnabled);
      m.Read(kAFSection, 0xAAD, &x.pdafEnabled);
      m.Read(kAFSection, 0, &lo);
      m.Read(kAFSection, 4, &hi);
      x.score = uint64_t(lo) | uint64_t(hi) << 32;
      for (uint32_t i = 0; i < 12; ++i) m.Read(kAFSection, kAFFocusRects + 2 * i, &x.rects[i / 4][i % 4]);
      for (uint32_t i = 0; i < 4; ++i) m.Read(kAFSection, kAFWindows + 2 * i, &x.window0[i]);
      x.searching = active != 0;
      x.cbafDebug = m.Section(kCBAFDebugSection, CAFAFE::kCbafCoreDumpEnd) != nullptr;
      m.Read(kCBAFDebugSection, CAFAFE::kCbafDefaultPosition, &x.matrixDefaultPosition);
      m.Read(kCBAFDebugSection, CAFAFE::kCbafDefaultPosition + 4, &x.noPeakFlag);
      m.Read(kCBAFDebugSection, CAFAFE::kCbafWindowMeasures + (6 + 5 + 5) * 16 * 4, &x.pct5);
      m.Read(kCBAFDebugSection, CAFAFE::kCbafNormLatch, &x.normLatch);
      if (auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("BackWide"))) {
        x.flashState = ic->FlashState();
        std::memcpy(&x.flashStage, ic->FlashRecord() + CImageCaptureVano::kFlashRecStage, 4);
      }
      if (auto* a = sensors->Actuator(0)) {
        x.travel = a->lens.Position();
        x.target = a->lens.Target();
        x.dac = a->Dac();
      }
      frames.push_back(x);
    };
  }
  // The exposure of the sensor's newest frame: time x analogue x digital
  // gain.
  double SensorExposure() const {
    auto const& f = sensors->Sensor(0)->frames;
    if (f.empty()) return 0;
    return f.back().exposureLines * f.back().lineTimeSeconds * f.back().analogGain * f.back().digitalGain;
  }
  // Frames until the exposure has moved by less than 0.5 % over four
  // frames (at most 60): the auto-exposure has converged.
  size_t SettleExposure() {
    std::vector<double> e;
    for (size_t n = 0; n < 60; ++n) {
      e.push_back(SensorExposure());
      if (e.size() >= 4 && std::fabs(e.back() - e[e.size() - 4]) <= 0.005 * e.back()) return n;
      Next(1);
    }
    ADD_FAILURE() << "the exposure did not settle";
    return 60;
  }
  bool Start() { return session->PowerOn() && session->SetUp() && session->Configure() && session->Lend() && session->Start(); }
  void Next(size_t n) {
    size_t const want = frames.size() + n;
    RunUntil([&] { return frames.size() >= want; }, 10 * board::kSecond);
  }
  uint32_t Command(uint32_t id, uint32_t length, std::vector<uint8_t> args = {}, uint32_t channelWord = 0) {
    uint16_t status = 0xFFFF;
    session->Send(
        id, int(channelWord), length,
        [&](uint8_t* b) {
          if (!args.empty()) std::memcpy(b + 12, args.data(), std::min<size_t>(args.size(), length - 12));
        },
        [&](std::vector<uint8_t> const& a) {
      if (a.size() >= 8) std::memcpy(&status, a.data() + 6, 2);
      return std::string();
    });
    return status;
  }
  // The host's focus window 0 at `rect` with weight 1.
  void Window(uint16_t const (&rect)[4]) {
    std::vector<uint8_t> w(12, 0);
    std::memcpy(w.data() + 4, rect, sizeof rect);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, 24, w), 0);
    std::vector<uint8_t> weights(16, 0);
    weights[0] = 1;
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, 28, weights), 0);
  }
  // The grey card at 0.5 m streaming, the lens moved to AF position 120 by
  // the host's manual position.
  void StreamTheGreyCardWithTheLensAt120() {
    Boot(world::Scene{world::SceneKind::kGreyCard}, 0.5);
    ASSERT_TRUE(Start()) << session->FirstFailure();
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {120, 0}), 0);
    Next(6);
    ASSERT_EQ(frames.back().lensPosition, 120);
  }
  // The lens held at AF position `position` by the host: the travel it
  // settles at.
  double Hold(int position) {
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {uint8_t(position), 0}), 0);
    Next(6);
    EXPECT_EQ(frames.back().lensPosition, position);
    return frames.back().target;
  }

  // The contrast-AF debug record (host section 45) in every frame. Its core
  // part needs the channel's focus history buffers, which the flow asks the
  // AF filter for when it sets the channel up.
  void DebugRecordOn() {
    EXPECT_TRUE(session->MetadataSectionOnNow(0, kCBAFDebugSection)) << session->FirstFailure();
    Next(8);
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::optional<StreamSession> session;
  std::vector<FocusFrame> frames;
};

// What a search did: frames from the command to the report of its end, the
// lens where it stopped, and the AF positions of the frames it scored.
struct Search {
  size_t frames = 0;  // 0: it never ended
  uint16_t finalPosition = 0;
  double finalTravel = 0;
  double umPerPosition = 0, umAtZero = 0;  // the driver's map, fitted to the frames
  double Error(double distance) const {  // in AF positions, against the least blur
    double const best = (world::TravelForDistance(distance) - umAtZero) / umPerPosition;
    return finalPosition - best;
  }
};

class OneShotSearch : public OneShotFocus {
 protected:
  // `setup` runs once the window is set, before the lens goes to the start;
  // `after` once the search has ended, before the stream stops.
  Search Run(world::Scene scene, double distance, uint16_t start, std::function<void()> const& setup = {},
             std::function<void()> const& after = {}, double lux = 400) {
    Search out;
    Boot(scene, distance, lux);
    EXPECT_TRUE(Start()) << session->FirstFailure();
    // The host's focus window, weight 1.
    Window(window);
    if (setup) setup();
    // The lens on the stop the search starts from, the exposure settled:
    // the contrast scores are per pixel, so an exposure still converging
    // moves them along the scan.
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {uint8_t(start), uint8_t(start >> 8)}), 0);
    Next(12);
    EXPECT_EQ(frames.back().lensPosition, start) << "the lens did not reach the start stop";
    size_t const settleFrames = SettleExposure();
    double const exposureBefore = SensorExposure();
    size_t const from = frames.size();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
    bool seen = false;
    for (size_t k = 0; k < 80 && out.frames == 0; ++k) {
      Next(1);
      if (frames.size() <= from) continue;
      FocusFrame const& f = frames.back();
      seen = seen || f.searching;
      if (seen && !f.searching) out.frames = frames.size() - from;
    }
    double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Next(2);
    out.finalPosition = frames.back().lensPosition;
    out.finalTravel = sensors->Actuator(0)->lens.Position();
    // The driver's position-to-travel map (linear in the DAC code), through
    // the start stop and the final position.
    double const startUm = frames[from - 1].target;
    if (out.finalPosition != start) {
      out.umPerPosition = (frames.back().target - startUm) / (double(out.finalPosition) - start);
      out.umAtZero = startUm - out.umPerPosition * start;
    }
    std::printf("[ figure ] %.2f m from position %u: search ended after %zu frames (%.2f s wall, %.1f ms a frame); "
                "lens at %u (%.1f um, in focus at %.1f um); exposure settled after %zu more frames, %+.2f %% over "
                "the search\n",
                distance, start, out.frames, wall, out.frames ? 1e3 * wall / out.frames : 0.0, out.finalPosition,
                out.finalTravel, world::TravelForDistance(distance), settleFrames,
                100.0 * (SensorExposure() / exposureBefore - 1));
    if (getenv("AF_TRACE"))
      for (size_t i = from; i < frames.size(); ++i)
        std::printf("  %3zu: stats at %3u lens %3u %s score %llu travel %.1f\n", i - from, frames[i].statsPosition,
                    frames[i].lensPosition, frames[i].searching ? "searching" : "         ",
                    (unsigned long long)frames[i].score, frames[i].travel);
    if (after) after();
    EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
    return out;
  }
  // The interior at 0.5 m streaming, the host's focus window on its middle.
  void StreamTheInteriorAtHalfAMetre() {
    Boot(world::HdrInterior(1, 0), 0.5);
    ASSERT_TRUE(Start()) << session->FirstFailure();
    Window({375, 375, 250, 250});
  }
  // The last frame's lens position against focus at 0.5 m, in AF
  // positions, by the driver's map (linear in the DAC code) through
  // position 0, where the lens settled at `umAtZero`, and that position.
  double ErrorAtHalfAMetre(double umAtZero) const {
    uint16_t const final = frames.back().lensPosition;
    double const umPerPosition = (frames.back().target - umAtZero) / final;
    return final - (world::TravelForDistance(0.5) - umAtZero) / umPerPosition;
  }
  // Continuous focus on the textured scene, the subject stepping from
  // 1.0 m to 0.3 m after the first search; with `hint` the focus hint
  // (property 0x741) is what notices the change.
  void FollowSubjectSteppingCloser(bool hint) {
    Boot(world::HdrInterior(1, 0), 1.0);
    ASSERT_TRUE(Start()) << session->FirstFailure();
    Window({375, 375, 250, 250});
    uint32_t const caf[2] = {0x701, 1};
    std::vector<uint8_t> p(8);
    std::memcpy(p.data(), caf, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
    if (hint) {
      uint32_t const on[2] = {0x741, 1};
      std::memcpy(p.data(), on, 8);
      EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
    }
    // The exposure settles over these frames (the score moves with it): no
    // search may start on that account.
    Next(8);
    size_t const commanded = frames.size();
    for (size_t i = 0; i < commanded; ++i)
      EXPECT_FALSE(frames[i].searching) << "frame " << i << ": a search started while the exposure settled";
    // Continuous focus stays on after the one-shot only under property 0x719.
    uint32_t const restore[2] = {0x719, 1};
    std::memcpy(p.data(), restore, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
    EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
    Next(45);
    if (getenv("AF_TRACE"))
      for (size_t i = 0; i < frames.size(); ++i)
        std::printf("  %3zu: stats at %3u lens %3u %s score %llu travel %.1f\n", i, frames[i].statsPosition,
                    frames[i].lensPosition, frames[i].searching ? "searching" : "         ",
                    (unsigned long long)frames[i].score, frames[i].travel);
    ASSERT_FALSE(frames.back().searching) << "the first search did not end";
    chips::AD5816Chip& chip = *sensors->Actuator(0);
    // The driver's map (linear in the DAC code) through the lowest and the
    // highest position the lens held still at.
    int lo = -1, hi = -1;
    for (size_t i = 1; i < frames.size(); ++i) {
      if (frames[i].lensPosition != frames[i - 1].lensPosition || frames[i].target != frames[i - 1].target) continue;
      if (lo < 0 || frames[i].lensPosition < frames[size_t(lo)].lensPosition) lo = int(i);
      if (hi < 0 || frames[i].lensPosition > frames[size_t(hi)].lensPosition) hi = int(i);
    }
    ASSERT_TRUE(lo >= 0 && hi >= 0 && frames[size_t(hi)].lensPosition > frames[size_t(lo)].lensPosition);
    double const umPerPosition = (frames[size_t(hi)].target - frames[size_t(lo)].target) /
                                 (frames[size_t(hi)].lensPosition - frames[size_t(lo)].lensPosition);
    double const umAtZero = frames[size_t(lo)].target - umPerPosition * frames[size_t(lo)].lensPosition;
    auto errorAt = [&](double distance) {
      return frames.back().lensPosition - (world::TravelForDistance(distance) - umAtZero) / umPerPosition;
    };
    std::printf("[ figure ] continuous focus at 1.0 m: lens at %u, error %+.1f AF positions\n", frames.back().lensPosition,
                errorAt(1.0));
    EXPECT_LE(std::fabs(errorAt(1.0)), 6.0) << "the first search";
    sensors->SetSubjectDistance(0.3);
    size_t const stepped = frames.size();
    size_t back = 0, started = 0;
    for (size_t k = 0; k < 70 && back == 0; ++k) {
      Next(1);
      FocusFrame const& f = frames.back();
      if (started == 0 && f.searching) started = frames.size() - stepped;
      if (!f.searching && f.lensPosition != 0 && std::fabs(errorAt(0.3)) <= 8 && frames.size() - stepped > 3)
        back = frames.size() - stepped;
    }
    std::printf("[ figure ] continuous focus%s 1.0 m -> 0.3 m: search started after %zu frames, back in focus after %zu "
                "frames, error %+.1f AF positions\n",
                hint ? " (focus hint)" : "", started, back, errorAt(0.3));
    EXPECT_GT(started, 0u) << "no search started";
    EXPECT_GT(back, 0u) << "the lens did not come back to focus";
    EXPECT_LE(back, 60u);
    size_t const writes = chip.dacWrites.size();
    Next(60);
    std::printf("[ figure ] continuous focus%s, steady scene: %zu lens commands in 60 frames\n", hint ? " (focus hint)" : "",
                chip.dacWrites.size() - writes);
    EXPECT_EQ(chip.dacWrites.size(), writes) << "the lens moved on a steady scene";
    EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
  }
  // The focus window Run sets (x, y, width, height in thousandths of the
  // frame): the centre quarter unless a test sets another.
  uint16_t window[4] = {375, 375, 250, 250};
};

// A bracket's capture holds search starts: once the bracket command has been
// answered (focus settled), continuous focus starts no search on a subject
// that steps from 1.0 m to 0.3 m until a frame of the bracket's last
// capture has arrived (the 12-frame burst), and then brings the lens to
// the new distance. Figures: frames from the answer to the end of the hold
// and to the search's start, and the error after it.
TEST_F(OneShotSearch, ABracketsCaptureHoldsSearchStartsUntilItsLastFrame) {
  Boot(world::HdrInterior(1, 0), 1.0);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  CAFNorrow* af = dscfilters::AF(static_cast<CImageFlow*>(CObject::GetByName("Flow")), 0);
  ASSERT_NE(af, nullptr);
  std::vector<bool> held;  // per frame: the focus filter holds starts for a bracket
  auto const record = session->onFrame;
  session->onFrame = [&](fwtest::ReceivedFrame const& f) {
    record(f);
    held.push_back(af->SuspendedForBracket(0));
  };
  double const at40 = Hold(40), at200 = Hold(200);
  double const umPerPosition = (at200 - at40) / 160.0;
  ASSERT_GT(umPerPosition, 0);
  auto errorAt = [&](double distance) {
    return frames.back().lensPosition - (40 + (world::TravelForDistance(distance) - at40) / umPerPosition);
  };
  std::vector<uint8_t> p(8);
  for (uint32_t const prop : {0x701u, 0x719u}) {
    uint32_t const w[2] = {prop, 1};
    std::memcpy(p.data(), w, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  }
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
  Next(45);
  ASSERT_FALSE(frames.back().searching);
  EXPECT_LE(std::fabs(errorAt(1.0)), 6.0) << "the first search";
  std::vector<uint8_t> settle(8, 0);
  uint32_t const us = 150000;
  std::memcpy(settle.data() + 4, &us, 4);
  EXPECT_EQ(Command(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20, settle), 0);
  Next(10);
  std::vector<uint8_t> bracket(kBktCmdLength - 12, 0);
  bracket[kBktCmdCount - 12] = 12;  // twelve frames at the AE's exposure
  EXPECT_EQ(Command(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, bracket), 0);
  size_t const answered = frames.size();
  sensors->SetSubjectDistance(0.3);
  size_t holdEnd = 0, started = 0, back = 0;
  for (size_t k = 0; k < 90 && back == 0; ++k) {
    Next(1);
    size_t const n = frames.size() - answered;
    if (holdEnd == 0 && n > 1 && !held.back()) holdEnd = n;
    if (started == 0 && frames.back().searching) started = n;
    if (started != 0 && !frames.back().searching && std::fabs(errorAt(0.3)) <= 8) back = n;
  }
  bool heldAtAnswer = false;
  for (size_t i = answered; i < answered + 2 && i < held.size(); ++i) heldAtAnswer = heldAtAnswer || held[i];
  std::printf("[ figure ] bracket of 12 frames answered, subject 1.0 m -> 0.3 m: starts held until frame %zu, search "
              "from frame %zu, back in focus at frame %zu, error %+.1f AF positions\n",
              holdEnd, started, back, errorAt(0.3));
  EXPECT_TRUE(heldAtAnswer) << "no hold after the answer";
  EXPECT_GE(holdEnd, 12u) << "the hold ended before the burst's last frame";
  EXPECT_LE(holdEnd, 20u);
  EXPECT_GE(started, std::max<size_t>(holdEnd, 12)) << "a search started during the bracket's capture";
  EXPECT_GT(back, 0u) << "the lens did not come back to focus after the capture";
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// A bracket's AF windows take its burst's frames: the statistics of the
// bracket frames carry window 0 as the command gave it (the centre half),
// every frame after the burst the host's own window again (the centre
// quarter), as the focus filter reads them from the statistics (the host's
// focus section, thousandths of the processing window). Figures: the
// window per frame from the answer on.
TEST_F(OneShotFocus, BracketAFWindowsTakeTheBurstsFramesOnly) {
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  std::vector<uint8_t> settle(8, 0);
  uint32_t const us = 50000;
  std::memcpy(settle.data() + 4, &us, 4);
  EXPECT_EQ(Command(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20, settle), 0);
  Next(10);
  auto near = [](uint16_t const (&w)[4], std::array<int, 4> want) {
    for (int k = 0; k < 4; ++k)
      if (std::abs(int(w[k]) - want[size_t(k)]) > 8) return false;
    return true;
  };
  ASSERT_TRUE(near(frames.back().window0, {375, 375, 250, 250})) << "the host's window";
  std::vector<uint8_t> bracket(kBktCmdLength - 12, 0);
  uint16_t const frames3 = 3, windows = 1, rect[4] = {250, 250, 500, 500};
  uint32_t const id = 0;
  std::memcpy(bracket.data() + kBktCmdCount - 12, &frames3, 2);
  std::memcpy(bracket.data() + kBktCmdAFCount - 12, &windows, 2);
  std::memcpy(bracket.data() + kBktCmdAFRects - 12, &id, 4);
  std::memcpy(bracket.data() + kBktCmdAFRects - 12 + 4, rect, 8);
  size_t const from = frames.size();
  EXPECT_EQ(Command(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, bracket), 0);
  Next(15);
  std::string seen;
  size_t burst = 0, first = 0, last = 0, other = 0;
  for (size_t i = from; i < frames.size(); ++i) {
    uint16_t const(&w)[4] = frames[i].window0;
    seen += (seen.empty() ? "" : " ") + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," +
            std::to_string(w[2]) + "," + std::to_string(w[3]);
    if (near(w, {375, 375, 250, 250})) continue;
    if (!near(w, {250, 250, 500, 500})) {
      ++other;
      continue;
    }
    ++burst;
    if (first == 0) first = i;
    last = i;
  }
  std::printf("[ figure ] bracket of 3 frames with AF window 0 at the centre half: window 0 from the answer on: %s\n",
              seen.c_str());
  EXPECT_EQ(burst, 3u) << "frames with the bracket's window";
  EXPECT_EQ(other, 0u) << "frames with neither window";
  if (burst != 0) {
    EXPECT_EQ(last + 1 - first, 3u) << "not one run of frames";
  }
  EXPECT_TRUE(near(frames.back().window0, {375, 375, 250, 250})) << "the host's window was not restored";
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The scenes of the search cases: the textured interior through the centre
// quarter; the colour chart through a window over its patch edges; the
// chart through the centre quarter, which holds one corner where four
// patches meet, a weak peak (about 5 % of the score) on a rough top.
enum class Target { kTextured, kChartEdges, kChartCentre };

struct SearchCase {
  char const* name;
  double distance;
  uint16_t start;
  double lux = 400;
  Target target = Target::kTextured;
  // The error allowed: 6 AF positions, 8 on the weak, rough peak of the
  // chart's centre near the macro end, where the scan's samples lie 21
  // positions apart and the three around the best give the parabola.
  double tolerance = 6.0;
};

class OneShotSearches : public OneShotSearch, public ::testing::WithParamInterface<SearchCase> {};

// The search ends within 40 frames at 30 frames a second, on the lens
// position of least modelled blur within 6 AF positions (see the case's
// tolerance), whichever stop it
// starts from, at distances on either side of 0.5 m, in dim and bright
// light, on texture, on edges and on a low-texture window.
TEST_P(OneShotSearches, EndsOnTheSharpestPosition) {
  SearchCase const c = GetParam();
  world::Scene scene = world::HdrInterior(1, 0);
  if (c.target != Target::kTextured) scene = world::Scene{world::SceneKind::kColourChart};
  if (c.target == Target::kChartEdges) {
    uint16_t const edges[4] = {100, 100, 800, 800};
    std::memcpy(window, edges, sizeof window);
  }
  Search const s = Run(scene, c.distance, c.start, {}, {}, c.lux);
  ASSERT_GT(s.umPerPosition, 0) << "the lens did not follow the positions";
  double const error = s.Error(c.distance);
  std::printf("[ figure ] %s (%.0f lux): %zu frames to focus, final error %+.1f AF positions (%.2f um a position)\n",
              c.name, c.lux, s.frames, error, s.umPerPosition);
  EXPECT_GT(s.frames, 0u) << "the search never ended";
  EXPECT_LE(s.frames, 40u);
  EXPECT_LE(std::fabs(error), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Distances, OneShotSearches,
                         ::testing::Values(SearchCase{"half_metre_from_infinity_stop", 0.5, 0},
                                           SearchCase{"half_metre_from_macro_stop", 0.5, 255},
                                           SearchCase{"thirty_cm_from_infinity_stop", 0.3, 0},
                                           SearchCase{"one_metre_from_macro_stop", 1.0, 255},
                                           SearchCase{"fifteen_cm_from_infinity_stop", 0.15, 0},
                                           SearchCase{"one_metre_from_infinity_stop", 1.0, 0}),
                         [](auto const& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Lights, OneShotSearches,
    ::testing::Values(SearchCase{"dim_half_metre_from_infinity_stop", 0.5, 0, 60},
                      SearchCase{"dim_half_metre_from_macro_stop", 0.5, 255, 60},
                      SearchCase{"dim_thirty_cm_from_infinity_stop", 0.3, 0, 60},
                      SearchCase{"dim_one_metre_from_macro_stop", 1.0, 255, 60},
                      SearchCase{"bright_fifteen_cm_from_infinity_stop", 0.15, 0, 2000},
                      SearchCase{"edges_half_metre_from_infinity_stop", 0.5, 0, 400, Target::kChartEdges},
                      SearchCase{"edges_thirty_cm_from_macro_stop", 0.3, 255, 400, Target::kChartEdges},
                      SearchCase{"dim_edges_half_metre_from_macro_stop", 0.5, 255, 60, Target::kChartEdges},
                      SearchCase{"dim_edges_one_metre_from_infinity_stop", 1.0, 0, 60, Target::kChartEdges},
                      SearchCase{"bright_edges_thirty_cm_from_infinity_stop", 0.3, 0, 2000, Target::kChartEdges},
                      SearchCase{"low_texture_thirty_cm_from_infinity_stop", 0.3, 0, 400, Target::kChartCentre, 8.0},
                      SearchCase{"low_texture_half_metre_from_macro_stop", 0.5, 255, 400, Target::kChartCentre},
                      SearchCase{"dim_low_texture_half_metre_from_infinity_stop", 0.5, 0, 60, Target::kChartCentre},
                      SearchCase{"dim_low_texture_one_metre_from_infinity_stop", 1.0, 0, 60, Target::kChartCentre},
                      SearchCase{"low_texture_fifteen_cm_from_infinity_stop", 0.15, 0, 400, Target::kChartCentre}),
    [](auto const& info) { return std::string(info.param.name); });

// Peak tracking from the host (0x8408) with the lens 20 AF positions off
// the position of least modelled blur, on either side, on the frame score
// and then on the band scores (0x739): the track brings it back and ends
// with the lens held. On the band scores within 8 AF positions; on the
// frame score within 10: the track ends on the parabola through its best
// sample and the two beside it, 25 positions apart, and on the chart's
// patch edges the score stands nearly flat over some 20 positions around
// focus, so a parabola through samples on either side of that top may lie
// 8 off its centre.
TEST_F(OneShotSearch, PeakTrackingBringsTheLensBackToFocus) {
  Boot(world::Scene{world::SceneKind::kColourChart}, 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({100, 100, 800, 800});  // the chart's patch edges
  // The driver's position-to-travel map (linear in the DAC code) through
  // two positions the lens held.
  double const at40 = Hold(40), at200 = Hold(200);
  double const umPerPosition = (at200 - at40) / 160.0;
  ASSERT_GT(umPerPosition, 0);
  int const focus = int(std::lround(40 + (world::TravelForDistance(0.5) - at40) / umPerPosition));
  auto const t0 = std::chrono::steady_clock::now();
  for (int const run : {0, 1, 2, 3}) {
    int const offset = run % 2 == 0 ? -20 : 20;
    bool const bands = run >= 2;
    if (run == 2) {
      // The band scores (0x739): the track ends on the region's band curves.
      uint32_t const on[2] = {0x739, 1};
      std::vector<uint8_t> p(8);
      std::memcpy(p.data(), on, 8);
      EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
    }
    SCOPED_TRACE(testing::Message() << offset << (bands ? " bands" : ""));
    int const start = std::clamp(focus + offset, 0, 255);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {uint8_t(start), 0}), 0);
    Next(6);
    ASSERT_EQ(frames.back().lensPosition, start);
    size_t const from = frames.size();
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_START, 20, {0, 0, 0, 0, 3, 0, 0, 0}), 0);
    size_t ended = 0;
    bool seen = false;
    for (size_t k = 0; k < 80 && ended == 0; ++k) {
      Next(1);
      seen = seen || frames.back().focusMode == 2;
      if (seen && frames.back().focusMode != 2) ended = frames.size() - from;
    }
    Next(2);
    int const final = frames.back().lensPosition;
    std::printf("[ figure ] peak tracking%s from %+d AF positions off focus: ended after %zu frames, error %+d AF "
                "positions\n", bands ? " on the bands" : "", offset, ended, final - focus);
    EXPECT_TRUE(seen) << "no track ran";
    EXPECT_GT(ended, 0u) << "the track did not end";
    EXPECT_LE(std::abs(final - focus), bands ? 8 : 10);
    chips::AD5816Chip& chip = *sensors->Actuator(0);
    size_t const writes = chip.dacWrites.size();
    Next(8);
    EXPECT_EQ(chip.dacWrites.size(), writes) << "the lens moved after the track";
  }
  std::printf("[ figure ] peak tracking: %.1f s wall for the four tracks\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The host's flash with its focus request (0x021c, u16 at +12): the
// sequence runs the focus-assist pre-flash, under which the lens, held well
// off focus, is brought to it by a search; auto-focus's done moves the
// pre-flash on, and the sequence ends. Without the request no search runs
// and the lens stays. No other search starts while the sequence runs (the
// command holds starts back and every frame of it is marked). Figures:
// frames from the command to the pre-flash and to its end, the error.
class FlashFocus : public OneShotSearch {
 protected:
  void TearDown() override {
    if (getenv("AF_LOG") != nullptr) std::fputs(host->TerminalText().c_str(), stderr);
    OneShotSearch::TearDown();
    chips::Bus(1).Detach(&flashChip);
  }
  chips::Lm3566Chip flashChip;
};

TEST_F(FlashFocus, TheFocusAssistPreflashSearchesAndTheSequenceMovesOn) {
  chips::Bus(1).Attach(&flashChip);
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  double const at40 = Hold(40), at200 = Hold(200);
  double const umPerPosition = (at200 - at40) / 160.0;
  ASSERT_GT(umPerPosition, 0);
  double const focus = 40 + (world::TravelForDistance(0.5) - at40) / umPerPosition;
  for (bool const assist : {true, false}) {
    SCOPED_TRACE(assist ? "focus request" : "no focus request");
    Hold(200);
    Next(10);  // the exposure settled at the held lens
    size_t const from = frames.size();
    std::vector<uint8_t> a(32, 0);
    a[0] = assist ? 1 : 0;
    ASSERT_EQ(Command(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, a), 0);
    size_t pre2 = 0, pre2End = 0, off = 0, searchedIn = 0, searchedOut = 0;
    for (size_t k = 0; k < 150 && off == 0; ++k) {
      Next(1);
      FocusFrame const& f = frames.back();
      size_t const n = frames.size() - from;
      if (f.flashState == CImageCaptureVano::FlashPre2 && pre2 == 0) pre2 = n;
      if (pre2 != 0 && pre2End == 0 && f.flashState != CImageCaptureVano::FlashPre2) pre2End = n;
      if (f.searching) ++(f.flashState == CImageCaptureVano::FlashPre2 ? searchedIn : searchedOut);
      if (n > 2 && f.flashState == CImageCaptureVano::FlashOff) off = n;
    }
    Next(10);
    if (getenv("AF_TRACE"))
      for (size_t i = from; i < frames.size(); ++i)
        std::printf("  %3zu: flash %d stage %u lens %3u %s\n", i - from, frames[i].flashState, frames[i].flashStage,
                    frames[i].lensPosition, frames[i].searching ? "searching" : "");
    for (size_t i = from; i < frames.size(); ++i) searchedOut += frames[i].searching && i >= from + off ? 1 : 0;
    double const error = frames.back().lensPosition - focus;
    std::printf("[ figure ] flash%s: pre-flash 2 from frame %zu to %zu, %zu searching frames in it, %zu outside; "
                "sequence over after %zu frames; lens at %u, error %+.1f AF positions\n",
                assist ? " with focus assist" : "", pre2, pre2End, searchedIn, searchedOut, off,
                frames.back().lensPosition, error);
    EXPECT_GT(off, 0u) << "the sequence did not end";
    EXPECT_EQ(searchedOut, 0u) << "a search outside the focus-assist pre-flash";
    if (assist) {
      EXPECT_GT(pre2, 0u) << "no focus-assist pre-flash";
      EXPECT_GT(pre2End, pre2) << "auto-focus's done did not move the pre-flash on";
      EXPECT_GT(searchedIn, 0u) << "no search under the pre-flash";
      EXPECT_LE(std::fabs(error), 6.0);
    } else {
      EXPECT_EQ(pre2, 0u);
      EXPECT_EQ(searchedIn, 0u);
      EXPECT_EQ(frames.back().lensPosition, 200) << "the lens moved without the focus request";
    }
  }
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The search under the focus-assist pre-flash is face-assisted: on its
// first frame (no samples yet) each window's latch is taken from its sixth
// pixel count (below 96 percent: brightness-normalised bands), and it holds
// for the rest of the search; a one-shot from the host is not
// face-assisted and scores plain. The contrast-AF debug record carries the
// latch with the percentages. Here the tuning turns on the windows' sums
// and pixel counts and property 0x739 the band scores; the statistics
// model leaves those groups 0 (platform/isp/README.md), so the percentage
// reads 0. Figures: window 0's percentage and latch over each search.
TEST_F(FlashFocus, TheFlashSearchLatchesEachWindowsNormalisation) {
  chips::Bus(1).Attach(&flashChip);
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  // The tuning the frames name (id 0 on this board: the service's default).
  CSensorTuningParam* tuning = CTuningParamService::instance->TuningParamsByID(0);
  ASSERT_NE(tuning, nullptr);
  uint32_t mode;
  std::memcpy(&mode, tuning->GetAfStatsConfig(), 4);
  mode |= 1u << 8 | 1u << 10;  // the channel sums and the valid-pixel counts
  std::memcpy(tuning->GetAfStatsConfig(), &mode, 4);
  Window({375, 375, 250, 250});
  std::vector<uint8_t> p(8);
  uint32_t const bands[2] = {0x739, 1};
  std::memcpy(p.data(), bands, 8);
  ASSERT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  DebugRecordOn();
  Hold(200);
  Next(10);
  auto* af = static_cast<CAFNorrow*>(static_cast<CImageFlow*>(CObject::GetByName("Flow"))->AFGet(0));
  ASSERT_NE(af, nullptr);
  // Runs frames until a search has started and ended: its first and last
  // frame, and whether the core was face-assisted while it ran.
  auto search = [&](size_t* first, size_t* last, bool* faceAssisted) {
    *first = *last = 0;
    *faceAssisted = false;
    for (size_t k = 0; k < 150; ++k) {
      Next(1);
      if (!frames.back().searching) {
        if (*first != 0) return;
        continue;
      }
      if (*first == 0) *first = frames.size() - 1;
      *last = frames.size() - 1;
      *faceAssisted = *faceAssisted || af->Core(0)->estimators.faceAssisted != 0;
    }
  };
  auto figure = [&](char const* what, size_t first, size_t last) {
    std::printf("[ figure ] %s, window 0 percentage/latch:", what);
    for (size_t i = first; i <= last; ++i) std::printf(" %.0f/%u", frames[i].pct5, frames[i].normLatch);
    std::printf("\n");
  };
  std::vector<uint8_t> a(32, 0);
  a[0] = 1;
  ASSERT_EQ(Command(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, a), 0);
  size_t first, last;
  bool faceAssisted;
  search(&first, &last, &faceAssisted);
  ASSERT_NE(first, 0u) << "no search under the pre-flash";
  ASSERT_TRUE(frames[first].cbafDebug) << "no contrast-AF debug record in the host record";
  figure("flash search", first, last);
  EXPECT_TRUE(faceAssisted) << "the flash search is face-assisted";
  for (size_t i = first; i <= last; ++i) {
    EXPECT_LT(frames[i].pct5, 96.0f) << "frame " << i;
    EXPECT_EQ(frames[i].normLatch, 1u) << "frame " << i;
  }
  Next(20);  // the sequence over
  ASSERT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
  search(&first, &last, &faceAssisted);
  ASSERT_NE(first, 0u) << "no one-shot search";
  figure("one-shot", first, last);
  EXPECT_FALSE(faceAssisted);
  for (size_t i = first; i <= last; ++i) EXPECT_EQ(frames[i].normLatch, 0u) << "frame " << i;
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The search under the focus-assist pre-flash is face-assisted: when the
// statistics' window words change while it runs (here the host turns the
// floating window on, mask 6, and the statistics name it as the primary
// window) it starts again from the lens, once: turning the window off
// again later in the search leaves it running. The new scan still ends on
// focus. Figures: the frames of the search, its restarts and the error.
TEST_F(FlashFocus, TheFlashSearchRestartsOnceWhenTheStatisticsWindowsChange) {
  chips::Bus(1).Attach(&flashChip);
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  double const at40 = Hold(40), at200 = Hold(200);
  double const umPerPosition = (at200 - at40) / 160.0;
  ASSERT_GT(umPerPosition, 0);
  double const focus = 40 + (world::TravelForDistance(0.5) - at40) / umPerPosition;
  Hold(200);
  Next(10);
  auto* af = static_cast<CAFNorrow*>(static_cast<CImageFlow*>(CObject::GetByName("Flow"))->AFGet(0));
  ASSERT_NE(af, nullptr);
  std::vector<uint8_t> a(32, 0);
  a[0] = 1;
  ASSERT_EQ(Command(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, a), 0);
  size_t searched = 0, restarts = 0, ended = 0;
  uint32_t lastCount = 0;
  bool on = false, off = false;
  for (size_t k = 0; k < 150 && ended == 0; ++k) {
    Next(1);
    CAFAFE const* core = af->Core(0);
    if (!frames.back().searching) {
      if (searched != 0) ended = searched;
      continue;
    }
    ++searched;
    if (core->scanCount < lastCount) ++restarts;
    lastCount = core->scanCount;
    if (searched == 3 && !on) {
      on = true;
      ASSERT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, 14, {6, 0}), 0);
    }
    if (restarts == 1 && core->scanCount == 3 && !off) {
      off = true;
      ASSERT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, 14, {0, 0}), 0);
    }
  }
  Next(10);
  double const error = frames.back().lensPosition - focus;
  std::printf("[ figure ] flash search with the window change: %zu searching frames, %zu restart(s), mark %u, "
              "lens at %u, error %+.1f AF positions\n",
              ended, restarts, unsigned(af->Core(0)->singleShotRestartMark), frames.back().lensPosition, error);
  ASSERT_TRUE(on) << "the search ended before the window change";
  EXPECT_TRUE(off) << "the search did not restart or ended before the second change";
  EXPECT_NE(ended, 0u) << "the search did not end";
  EXPECT_EQ(restarts, 1u);
  EXPECT_EQ(af->Core(0)->singleShotRestartMark, 1);
  EXPECT_LE(std::fabs(error), 6.0);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// A flash of the single camera with the focus hint on, the channel word's
// bit 31 and no mask: its set falls back to the pair synchronisation mode 1
// would take (the platform's back pair), but only this camera is
// configured, so the flash is no two-camera flash: the focus-assist
// pre-flash ends on this camera's search and the sequence ends.
TEST_F(FlashFocus, ASingleCamerasGroupFlashIsNoTwoCameraFlash) {
  chips::Bus(1).Attach(&flashChip);
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  CAFNorrow* af = dscfilters::AF(static_cast<CImageFlow*>(CObject::GetByName("Flow")), 0);
  ASSERT_NE(af, nullptr);
  std::vector<uint8_t> p(8);
  uint32_t const hint[2] = {0x741, 1};
  std::memcpy(p.data(), hint, 8);
  ASSERT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  Hold(200);
  Next(10);
  uint32_t const word = 0x80000000u;
  session->Send(CISP_CMD_CH_AE_STROBE_PARAM_SET, -1, 44, [&](uint8_t* b) {
    std::memcpy(b + 8, &word, 4);
    std::memset(b + 12, 0, 32);
  });
  ASSERT_TRUE(session->Steps().back().answered);
  EXPECT_EQ(session->Steps().back().status, 0);
  EXPECT_EQ(af->PreFlashPartner(), 0) << "a two-camera flash of one camera";
  size_t const from = frames.size();
  size_t pre2 = 0, off = 0;
  for (size_t k = 0; k < 150 && off == 0; ++k) {
    Next(1);
    size_t const n = frames.size() - from;
    if (pre2 == 0 && frames.back().flashState == CImageCaptureVano::FlashPre2) pre2 = n;
    if (n > 2 && frames.back().flashState == CImageCaptureVano::FlashOff) off = n;
  }
  std::printf("[ figure ] single camera's flash with bit 31: focus-assist pre-flash from frame %zu, sequence over "
              "after %zu frames, lens at %u\n",
              pre2, off, frames.back().lensPosition);
  EXPECT_GT(pre2, 0u) << "no focus-assist pre-flash";
  EXPECT_GT(off, pre2) << "the sequence did not end";
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The band-pass pair and the two IIR sections (bands 2 to 5 of the score)
// as the board's tuning programs them, read where the host reads them: the
// frame band scores of the contrast-AF debug record (section 45, switched
// on by the host; the history buffers on). With the lens held in focus
// and on either side of it each band is largest in focus; the one-shot
// search then still ends there. Figures: each band at each position, the
// search's frames and error.
TEST_F(OneShotSearch, TunedFocusBandsPeakWhereTheLensIsSharpest) {
  constexpr double kDistance = 0.5;
  struct Sample {
    int position;
    double travel;
    uint64_t band[4];  // bands 2-5: band-pass 0, 1, horizontal IIR, vertical IIR
  };
  std::vector<Sample> sweep;
  Search const s = Run(world::HdrInterior(1, 0), kDistance, 0, [&] {
    DebugRecordOn();
    struct Seen {
      uint16_t statsPosition = 0;
      uint64_t band[4] = {};
      bool debug = false;
    } last;
    auto const base = session->onFrame;
    session->onFrame = [&, base](fwtest::ReceivedFrame const& f) {
      base(f);
      host::HostMetadata m(f.metadata, f.metadataSize);
      last.debug = m.Section(kCBAFDebugSection, CAFAFE::kCbafCoreDumpEnd) != nullptr;
      for (uint32_t b = 0; b < 4; ++b)
        m.Read(kCBAFDebugSection, CAFAFE::kCbafFrameBands + 8 * 16 * (2 + b), &last.band[b]);  // window 0
      last.statsPosition = frames.back().statsPosition;
    };
    for (int p : {0, 46, 140}) {
      double const travel = Hold(p);
      Next(2);
      ASSERT_TRUE(last.debug) << "no contrast-AF debug record in the host record";
      ASSERT_EQ(last.statsPosition, p);
      Sample x{p, travel, {}};
      std::memcpy(x.band, last.band, sizeof x.band);
      sweep.push_back(x);
    }
    session->onFrame = base;
  });
  ASSERT_EQ(sweep.size(), 3u);
  // The position of least blur on the driver's map through the sweep's ends.
  double const umPerPosition = (sweep.back().travel - sweep.front().travel) / (sweep.back().position - sweep.front().position);
  double const best = sweep.front().position + (world::TravelForDistance(kDistance) - sweep.front().travel) / umPerPosition;
  size_t nearest = 0;
  for (size_t i = 1; i < sweep.size(); ++i)
    if (std::fabs(sweep[i].position - best) < std::fabs(sweep[nearest].position - best)) nearest = i;
  char const* const names[4] = {"band-pass 0", "band-pass 1", "horizontal IIR", "vertical IIR"};
  for (int b = 0; b < 4; ++b) {
    std::printf("[ figure ] %s (band %d) by lens position, least blur at %.1f:", names[b], 2 + b, best);
    for (Sample const& x : sweep) std::printf(" %d: %llu", x.position, (unsigned long long)x.band[b]);
    std::printf("\n");
    size_t top = 0;
    for (size_t i = 1; i < sweep.size(); ++i)
      if (sweep[i].band[b] > sweep[top].band[b]) top = i;
    EXPECT_GT(sweep[nearest].band[b], 0u) << names[b];
    EXPECT_EQ(top, nearest) << names[b] << " peaks at " << sweep[top].position;
    EXPECT_LT(sweep.front().band[b], sweep[nearest].band[b]) << names[b];
    EXPECT_LT(sweep.back().band[b], sweep[nearest].band[b]) << names[b];
  }
  ASSERT_GT(s.umPerPosition, 0) << "the lens did not follow the positions";
  std::printf("[ figure ] tuned focus bands, one-shot at %.1f m from the infinity stop: %zu frames, error %+.1f AF positions\n",
              kDistance, s.frames, s.Error(kDistance));
  EXPECT_GT(s.frames, 0u) << "the search never ended";
  EXPECT_LE(s.frames, 40u);
  EXPECT_LE(std::fabs(s.Error(kDistance)), 6.0);
}

// The host's adaptive-scan and jitter-start options (properties 0x743 and
// 0x745) with the band scores (0x739): the frame metadata carries no tuning
// steps, so the search takes the preset positions and still ends on focus.
TEST_F(OneShotSearch, AdaptiveOptionsWithoutTuningStepsTakeThePresetPositions) {
  constexpr double kDistance = 0.5;
  Search const s = Run(world::HdrInterior(1, 0), kDistance, 255, [&] {
    for (uint32_t id : {0x739u, 0x743u, 0x745u}) {
      uint32_t const w[2] = {id, 1};
      std::vector<uint8_t> p(8);
      std::memcpy(p.data(), w, 8);
      EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0) << std::hex << id;
    }
  });
  ASSERT_GT(s.umPerPosition, 0) << "the lens did not follow the positions";
  std::printf("[ figure ] adaptive options without tuning steps, %.1f m from the macro stop: %zu frames, error %+.1f "
              "AF positions\n",
              kDistance, s.frames, s.Error(kDistance));
  EXPECT_GT(s.frames, 0u) << "the search never ended";
  EXPECT_LE(s.frames, 40u);
  EXPECT_LE(std::fabs(s.Error(kDistance)), 6.0);
}

// The flat grey card has no peak: the search ends with the lens on the
// fallback position, not on a noise top.
TEST_F(OneShotSearch, FlatCardEndsOnTheFallbackPosition) {
  Search const s = Run(world::Scene{world::SceneKind::kGreyCard}, 0.5, 255);
  EXPECT_GT(s.frames, 0u) << "the search never ended";
  EXPECT_EQ(s.finalPosition, sAFScanTuning{}.fallback);
}

// In matrix mode (focus mode 1) the estimators find no window past a peak
// on the flat card: the scan runs to its end, the lens goes to their
// fallback (the matrix configuration's default position, moved off the
// scan's fallback here so the two cannot be confused) and the estimators'
// no-peak flag is set.
TEST_F(OneShotSearch, FlatCardInMatrixModeEndsOnTheEstimatorsFallback) {
  uint16_t config[5] = {};
  uint16_t debug[3] = {};
  bool flagged = false, peak = true;
  Search const m = Run(
      world::Scene{world::SceneKind::kGreyCard}, 0.5, 0,
      [&] {
        DebugRecordOn();
        EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_MODE_SET, 14, {1, 0}), 0);
        session->Send(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_GET, 0, 22, {}, [&](std::vector<uint8_t> const& a) {
          if (a.size() >= 22) std::memcpy(config, a.data() + 12, sizeof config);
          return std::string();
        });
        config[4] = 60;
        std::vector<uint8_t> c(10);
        std::memcpy(c.data(), config, sizeof config);
        EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_SET, 22, c), 0);
      },
      [&] {
        session->Send(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_DEBUG_GET, 0, 18, {}, [&](std::vector<uint8_t> const& a) {
          if (a.size() >= 18) std::memcpy(debug, a.data() + 12, sizeof debug);
          return std::string();
        });
        auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
        auto* af = flow != nullptr ? static_cast<CAFNorrow*>(flow->AFGet(0)) : nullptr;
        ASSERT_NE(af, nullptr);
        flagged = af->Core(0)->estimators.matrixDefaultPositionUsed != 0;
        peak = af->Core(0)->peakFound;
      });
  FocusFrame const& last = frames.back();
  std::printf("[ figure ] flat card, matrix mode: %zu frames, lens at %u (default position %u), %u positions "
              "scanned, no-peak flag %d; host debug record: default position %d, no-peak flag %u\n",
              m.frames, m.finalPosition, config[4], debug[2], flagged, last.matrixDefaultPosition, last.noPeakFlag);
  ASSERT_TRUE(last.cbafDebug) << "no contrast-AF debug record in the host record";
  EXPECT_EQ(last.noPeakFlag, 1u) << "the no-peak flag through the host";
  EXPECT_GT(m.frames, 0u) << "the search never ended";
  EXPECT_EQ(m.finalPosition, 60);
  EXPECT_TRUE(flagged) << "the estimators' no-peak flag";
  EXPECT_FALSE(peak);
}

// Matrix mode (focus mode 1) on the interior at 0.5 m: the scan stops on
// the windows' early-out and ends on the matrix estimator's prediction; the
// prediction is within 6 AF positions of the position of least modelled
// blur, and the matrix debug row answers it. (At 0.7 m the peak lies at the
// scan's second position and the window's contrast over the samples taken
// stays below the estimator's minimum: it gives the default position.)
TEST_F(OneShotSearch, MatrixModeEndsOnTheEstimatorsPrediction) {
  uint16_t answer[3] = {};
  uint16_t status = 0xFFFF;
  size_t scanned = 0;
  Search const s = Run(
      world::HdrInterior(2, 0.1, 0.6, 0.5), 0.5, 0,
      [&] {
        DebugRecordOn();
        EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_MODE_SET, 14, {1, 0}), 0);
      },
      [&] {
        session->Send(CISP_CMD_NORROW_CH_AF_MATRIX_MODE_DEBUG_GET, 0, 18, {}, [&](std::vector<uint8_t> const& a) {
          if (a.size() >= 18) {
            std::memcpy(&status, a.data() + 6, 2);
            std::memcpy(answer, a.data() + 12, 6);
          }
          return std::string();
        });
        scanned = answer[2];
      });
  ASSERT_GT(s.umPerPosition, 0) << "the lens did not follow the positions";
  double const error = s.Error(0.5);
  std::printf("[ figure ] matrix mode, 0.5 m from the infinity stop: %zu frames to focus, %zu positions scanned, "
              "estimate %u, error %+.1f AF positions\n",
              s.frames, scanned, answer[0], error);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(answer[0], s.finalPosition) << "the debug row's final position";
  EXPECT_EQ(answer[1], 1) << "one window";
  // A peak found: the host's debug record has the no-peak flag clear.
  ASSERT_TRUE(frames.back().cbafDebug) << "no contrast-AF debug record in the host record";
  EXPECT_EQ(frames.back().noPeakFlag, 0u);
  EXPECT_GT(s.frames, 0u) << "the search never ended";
  EXPECT_LE(s.frames, 40u);
  EXPECT_LE(std::fabs(error), 6.0);
}

// The host's focus commands on a streaming channel: a manual position moves
// the lens and one above 255 is refused and leaves it where it was; window
// weights that are all 0 are refused by the focus filter.
TEST_F(OneShotFocus, HostFocusCommandsAnswerAndRefuseBadInput) {
  ASSERT_NO_FATAL_FAILURE(StreamTheGreyCardWithTheLensAt120());
  // The position query answers the lens position in force.
  uint16_t status = 0xFFFF;
  uint8_t position = 0;
  session->Send(CISP_CMD_CH_AF_FOCUS_POS_GET, 0, 13, {}, [&](std::vector<uint8_t> const& a) {
    if (a.size() >= 13) {
      std::memcpy(&status, a.data() + 6, 2);
      position = a[12];
    }
    return std::string();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(position, 120);
  EXPECT_NE(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {0x2C, 0x01}), 0) << "position 300";
  Next(4);
  EXPECT_EQ(frames.back().lensPosition, 120);
  std::vector<uint8_t> weights(16, 0);
  std::vector<uint8_t> back(16, 0xEE);
  session->Send(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, 0, 28, [](uint8_t*) {});
  Next(2);
  session->Send(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_GET, 0, 28, {}, [&](std::vector<uint8_t> const& a) {
    if (a.size() >= 28) std::memcpy(back.data(), a.data() + 12, 16);
    return std::string();
  });
  EXPECT_EQ(back[0], 1) << "the weights before the refused all-zero table stay";
  // Early-out bytes (enable, force, count, ratio in 64ths): set, read back;
  // a ratio of 0 is refused and the bytes in force stay.
  auto earlyOut = [&]() {
    std::vector<uint8_t> e(4, 0xEE);
    session->Send(CISP_CMD_CH_AF_EARLYOUT_GET, 0, 16, {}, [&](std::vector<uint8_t> const& a) {
      if (a.size() >= 16) std::memcpy(e.data(), a.data() + 12, 4);
      return std::string();
    });
    return e;
  };
  EXPECT_EQ(earlyOut(), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Command(CISP_CMD_CH_AF_EARLYOUT_SET, 16, {1, 0, 3, 56}), 0);
  EXPECT_NE(Command(CISP_CMD_CH_AF_EARLYOUT_SET, 16, {1, 0, 3, 0}), 0) << "ratio 0";
  EXPECT_EQ(earlyOut(), (std::vector<uint8_t>{1, 0, 3, 56}));
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The focus rectangle follows the host's weighted window into the host
// focus section, in thousandths of the processing window, as does the
// window's own entry; without a matrix window the second and third
// rectangles are empty. With 0x734 on, the overlay's display 2 shows the
// first rectangle, in fractions of the display, as kind 8, and in place of
// each empty one the one before it, a little smaller.
TEST_F(OneShotFocus, FocusRectangleFollowsTheWeightedWindow) {
  Boot(world::Scene{world::SceneKind::kGreyCard}, 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  {
    uint32_t const on[2] = {0x734, 1};
    std::vector<uint8_t> p(8);
    std::memcpy(p.data(), on, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  }
  for (auto const& rect : {std::array<uint16_t, 4>{375, 375, 250, 250}, std::array<uint16_t, 4>{100, 200, 800, 600}}) {
    std::vector<uint8_t> w(12, 0);
    std::memcpy(w.data() + 4, rect.data(), 8);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, 24, w), 0);
    std::vector<uint8_t> weights(16, 0);
    weights[0] = 1;
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, 28, weights), 0);
    Next(6);
    FocusFrame const& f = frames.back();
    std::printf("[ figure ] window %u %u %u %u: focus rectangle %u %u %u %u, window 0 %u %u %u %u\n", rect[0], rect[1],
                rect[2], rect[3], f.rects[0][0], f.rects[0][1], f.rects[0][2], f.rects[0][3], f.window0[0],
                f.window0[1], f.window0[2], f.window0[3]);
    for (int i = 0; i < 4; ++i) {
      // Within the statistics block's window alignment.
      EXPECT_NEAR(f.rects[0][i], rect[size_t(i)], 5) << i;
      EXPECT_NEAR(f.window0[i], rect[size_t(i)], 5) << i;
      EXPECT_EQ(f.rects[1][i], 0);
      EXPECT_EQ(f.rects[2][i], 0);
    }
    sROIDisplayNode node{};
    ASSERT_NE(CROIService::instance, nullptr);
    ASSERT_TRUE(CROIService::instance->DisplayNodeGet(0, 2, &node));
    uint32_t count = 0, kind = 0;
    float e[4] = {};
    std::memcpy(&count, node.bytes + 16, 4);
    std::memcpy(e, node.bytes + 24, sizeof e);
    std::memcpy(&kind, node.bytes + 40, 4);
    std::printf("[ figure ] window %u %u %u %u: overlay entry %.3f %.3f %.3f %.3f of kind %u (%u entries)\n", rect[0],
                rect[1], rect[2], rect[3], double(e[0]), double(e[1]), double(e[2]), double(e[3]), kind, count);
    EXPECT_EQ(kind, 8u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i], rect[size_t(i)] / 1000.0, 0.02) << i;
    // The empty second and third rectangles take the one before them,
    // 20 smaller and moved by 10 on the display.
    ASSERT_EQ(count, 3u);
    for (uint32_t k = 1; k < 3; ++k) {
      float n[4] = {};
      uint32_t nk = 0;
      std::memcpy(n, node.bytes + 24 + 20 * k, sizeof n);
      std::memcpy(&nk, node.bytes + 24 + 20 * k + 16, 4);
      EXPECT_EQ(nk, k == 1 ? 13u : 17u);
      EXPECT_GT(n[0], e[0]);
      EXPECT_LT(n[2], e[2]);
      std::memcpy(e, n, sizeof e);
    }
  }
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The rest of the host's focus rows on a streaming channel, as a table:
// each setter is answered, a getter reads back what was set, and a bad
// value is refused with the value in force kept.
TEST_F(OneShotFocus, HostFocusRowsSetReadBackAndRefuse) {
  Boot(world::Scene{world::SceneKind::kGreyCard}, 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  auto read = [&](uint32_t id, uint32_t length, size_t bytes) {
    std::vector<uint8_t> r(bytes, 0xEE);
    uint16_t status = 0xFFFF;
    session->Send(id, 0, length, {}, [&](std::vector<uint8_t> const& a) {
      if (a.size() >= 12 + bytes) {
        std::memcpy(&status, a.data() + 6, 2);
        std::memcpy(r.data(), a.data() + 12, bytes);
      }
      return std::string();
    });
    if (status != 0) r.clear();
    return r;
  };
  struct Row {
    char const* what;
    uint32_t set, setLength;
    std::vector<uint8_t> good, bad;  // bad empty: nothing to refuse
    uint32_t get, getLength;
    std::vector<uint8_t> readBack;  // what the getter answers after good (and bad)
  };
  std::vector<Row> const rows = {
      {"focus-hint switch", CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, {0}, {}, CISP_CMD_CH_AF_FOCUSNOWHINTFW_GET, 13, {0}},
      {"range restriction", CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_SET, 13, {2}, {},
       CISP_CMD_CH_AF_FOCUS_RANGE_RESTRICTION_GET, 13, {2}},
      {"filter-bank estimator", CISP_CMD_CH_AF_TESSRX_SET, 13, {1}, {}, CISP_CMD_CH_AF_TESSRX_GET, 13, {1}},
      {"search options", CISP_CMD_CH_AF_NEWCBAFSEARCH_SET, 17, {1, 0, 1, 0, 1}, {},
       CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, 17, {1, 0, 1, 0, 1}},
      // The platform of the host model has neither AF tiles nor the blur
      // metric: the fifth option goes to 0.
      {"new statistics", CISP_CMD_CH_AF_NEWCBAFSTATS_SET, 13, {1}, {}, CISP_CMD_CH_AF_NEWCBAFSEARCH_GET, 17,
       {1, 1, 1, 1, 0}},
      {"focus mode", CISP_CMD_NORROW_CH_AF_FOCUS_MODE_SET, 14, {1, 0}, {}, CISP_CMD_NORROW_CH_AF_FOCUS_MODE_GET, 14,
       {1, 0}},
      // Percentile 101, then a drop ratio of 0: refused.
      {"matrix mode", CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_SET, 22, {80, 0, 3, 0, 48, 0, 25, 0, 40, 0},
       {101, 0, 3, 0, 48, 0, 25, 0, 40, 0}, CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_GET, 22,
       {80, 0, 3, 0, 48, 0, 25, 0, 40, 0}},
      {"matrix mode ratio 0", CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_SET, 22, {80, 0, 3, 0, 48, 0, 25, 0, 40, 0},
       {80, 0, 3, 0, 0, 0, 25, 0, 40, 0}, CISP_CMD_NORROW_CH_AF_MATRIX_MODE_CONFIG_GET, 22,
       {80, 0, 3, 0, 48, 0, 25, 0, 40, 0}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Command(r.set, r.setLength, r.good), 0);
    if (!r.bad.empty()) {
      EXPECT_NE(Command(r.set, r.setLength, r.bad), 0) << "bad value accepted";
    }
    EXPECT_EQ(read(r.get, r.getLength, r.readBack.size()), r.readBack);
  }
  // Setters and switches without a getter: answered, and bad words refused.
  struct One {
    char const* what;
    uint32_t id, length;
    std::vector<uint8_t> args;
    bool ok;
  };
  std::vector<One> const ones = {
      {"peak prediction off", CISP_CMD_NORROW_CH_AF_PEAK_PREDICT_ENABLE_SET, 13, {0}, true},
      {"peak prediction on", CISP_CMD_NORROW_CH_AF_PEAK_PREDICT_ENABLE_SET, 13, {1}, true},
      {"peak tracking switch", CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_ENABLE, 13, {1}, true},
      {"peak tracking speed 11", CISP_CMD_NORROW_CH_AF_PEAK_TRACKING_START, 20, {0, 0, 0, 0, 11, 0, 0, 0}, false},
      {"continuous focus variant 5", CISP_CMD_NORROW_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, {1, 5}, false},
      {"continuous focus off", CISP_CMD_NORROW_CH_AF_CONTINUOUS_FOCUS_ENABLE, 14, {0, 0}, true},
      {"focus pixels", CISP_CMD_NORROW_CH_AF_FOCUS_PIXELS_ENABLE, 13, {1}, true},
      {"high frame rate", CISP_CMD_CH_AF_HIGH_FRAMERATE_ENABLE, 13, {1}, true},
      {"focus tracking", CISP_CMD_NORROW_CH_AF_FOCUS_TRACKING_ENABLE, 13, {0}, true},
      {"matrix debug", CISP_CMD_NORROW_CH_AF_MATRIX_MODE_DEBUG_GET, 18, {}, true},
      // Phase detection is not part of this image.
      {"focus-pixel control", CISP_CMD_NORROW_CH_AF_FOCUS_PIXELS_CONTROL, 16, {}, false},
  };
  for (One const& o : ones) {
    SCOPED_TRACE(o.what);
    EXPECT_EQ(Command(o.id, o.length, o.args) == 0, o.ok);
  }
  // With the focus-hint switch on, the host's positions are the
  // firmware's to lay out: the set is answered and changes nothing.
  EXPECT_EQ(Command(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, {1}), 0);
  EXPECT_EQ(Command(CISP_CMD_CH_AF_SEARCH_POS_SET, 19, {3, 0, 0, 0, 10, 20, 30}), 0);
  std::vector<uint8_t> const list = read(CISP_CMD_CH_AF_SEARCH_POS_GET, 16 + 256, 4);
  EXPECT_EQ(list, (std::vector<uint8_t>{9, 0, 0, 0})) << "the nine default positions stay";
  EXPECT_EQ(Command(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, {0}), 0);
  // A focus hint without a hint mode starts no contrast search and goes on
  // to phase detection, which this image does not run: refused.
  EXPECT_NE(Command(CISP_CMD_NORROW_CH_AF_FOCUS_HINT, 12), 0);
  Next(3);
  EXPECT_FALSE(frames.back().searching);
  // A one-shot search, then its history: the count of its samples.
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
  constexpr uint32_t kHistoryLength = 528 + 16 * (256 * 8 + 4);
  Next(40);
  uint32_t count = 0xFFFFFFFF;
  std::vector<uint8_t> reply;
  session->Send(CISP_CMD_NORROW_CH_AF_SCAN_HISTORY_GET, 0, kHistoryLength, {}, [&](std::vector<uint8_t> const& a) {
    reply = a;
    return std::string();
  });
  ASSERT_GE(reply.size(), 16u);
  uint16_t status = 0xFFFF;
  std::memcpy(&status, reply.data() + 6, 2);
  std::memcpy(&count, reply.data() + 12, 4);
  EXPECT_EQ(status, 0);
  EXPECT_GE(count, 3u);
  EXPECT_LE(count, 256u);
  EXPECT_NE(Command(CISP_CMD_NORROW_CH_AF_SCAN_HISTORY_GET, 16), 0) << "a reply buffer too short for the history";
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The focus rows with no part of their own in this layer: start and stop
// are answered and change nothing (no search, the lens stays); the window
// get and set of group 0x04 have no handler and are refused as unknown
// commands, logged; the floating window's mask goes to the statistics,
// whose header names its lowest window to the focus filter.
TEST_F(OneShotFocus, FocusRowsWithoutEffectOrHandler) {
  ASSERT_NO_FATAL_FAILURE(StreamTheGreyCardWithTheLensAt120());
  struct Row {
    char const* what;
    uint32_t id, length;
    std::vector<uint8_t> args;
    bool answered;
    char const* logged;  // the refusal's line, or null
    // The floating window the statistics header then names to the focus
    // filter (0xffff: none); -1: not a floating-window row.
    int floating;
  } const rows[] = {
      {"start", CISP_CMD_CH_AF_START, 12, {}, true, nullptr, -1},
      {"stop", CISP_CMD_CH_AF_STOP, 12, {}, true, nullptr, -1},
      {"window get", CISP_CMD_CH_AF_WINDOW_PARAM_GET, 24, {}, false, "CMD = 0x408: UNKNOWN COMMAND", -1},
      {"window set", CISP_CMD_CH_AF_WINDOW_PARAM_SET, 24, {0, 0, 0, 0, 100, 0, 100, 0, 200, 0, 200, 0}, false,
       "CMD = 0x409: UNKNOWN COMMAND", -1},
      {"floating window on", CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, 14, {1, 0}, true, nullptr, 0},
      {"floating window of mask 6", CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, 14, {6, 0}, true, nullptr, 1},
      {"floating window off", CISP_CMD_NORROW_CH_AF_WINDOW_FLOATING_CONFIG, 14, {0, 0}, true, nullptr, 0xFFFF},
  };
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto const* af = static_cast<CAFNorrow const*>(flow->AFGet(0));
  ASSERT_NE(af, nullptr);
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t const status = Command(r.id, r.length, r.args);
    EXPECT_TRUE(session->Steps().back().answered) << "a refusal is answered too";
    std::printf("[ figure ] focus row 0x%04x (%s): status 0x%x\n", r.id, r.what, status);
    EXPECT_EQ(status == 0, r.answered) << std::hex << status;
    if (r.logged != nullptr) {
      EXPECT_NE(TerminalText().find(r.logged), std::string::npos) << r.logged;
    }
    Next(4);
    EXPECT_EQ(frames.back().lensPosition, 120) << "the lens moved";
    EXPECT_FALSE(frames.back().searching) << "a search started";
    if (r.floating >= 0) {
      std::printf("[ figure ] focus row 0x%04x (%s): the statistics name floating window 0x%x\n", r.id, r.what,
                  unsigned(af->Core(0)->primaryWindow));
      EXPECT_EQ(af->Core(0)->primaryWindow, r.floating) << "the mask did not reach the statistics";
    }
  }
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The host's search positions (0x0406, read back with 0x0405): the one-shot
// scan takes them in the list's order, and the search still ends near the
// sharpest position. A count of 0, one above 256 and one beyond the bytes
// the command carries are refused and the list stays.
TEST_F(OneShotSearch, SearchVisitsTheHostPositions) {
  ASSERT_NO_FATAL_FAILURE(StreamTheInteriorAtHalfAMetre());
  auto readList = [&](uint32_t* status) {
    std::vector<uint8_t> out;
    uint16_t st = 0xFFFF;
    session->Send(CISP_CMD_CH_AF_SEARCH_POS_GET, 0, 16 + 256, {}, [&](std::vector<uint8_t> const& a) {
      if (a.size() >= 16 + 256) {
        std::memcpy(&st, a.data() + 6, 2);
        uint32_t n = 0;
        std::memcpy(&n, a.data() + 12, 4);
        out.assign(a.begin() + 16, a.begin() + 16 + std::min<uint32_t>(n, 256));
      }
      return std::string();
    });
    *status = st;
    return out;
  };
  auto setList = [&](uint32_t count, std::vector<uint8_t> const& positions, uint32_t length) {
    std::vector<uint8_t> args(4 + positions.size());
    std::memcpy(args.data(), &count, 4);
    std::copy(positions.begin(), positions.end(), args.begin() + 4);
    return Command(CISP_CMD_CH_AF_SEARCH_POS_SET, length, args);
  };
  uint32_t status = 0xFFFF;
  EXPECT_EQ(readList(&status), (std::vector<uint8_t>{0, 32, 64, 96, 128, 160, 192, 224, 255}));
  EXPECT_EQ(status, 0u);
  std::vector<uint8_t> const list = {6, 27, 45, 70, 93, 118, 141, 170, 199, 228, 250};
  ASSERT_EQ(setList(uint32_t(list.size()), list, uint32_t(16 + list.size())), 0u);
  std::vector<uint8_t> many(257, 40);
  struct Bad {
    char const* name;
    uint32_t count, length;
  } const bad[] = {{"count 0", 0, 16 + 4}, {"count 257", 257, 16 + 257}, {"count 0x10004", 0x10004, 16 + 257},
                   {"beyond the command", 12, 16 + 11}};
  for (Bad const& b : bad) {
    EXPECT_NE(setList(b.count, many, b.length), 0u) << b.name;
    EXPECT_EQ(readList(&status), list) << b.name << ": the list in force stays";
  }
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 14, {0, 0}), 0);
  Next(12);
  size_t const from = frames.size();
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
  size_t ended = 0;
  bool seen = false;
  for (size_t k = 0; k < 60 && ended == 0; ++k) {
    Next(1);
    seen = seen || frames.back().searching;
    if (seen && !frames.back().searching) ended = frames.size() - from;
  }
  Next(2);
  // The positions the search's frames were taken at, each once in turn,
  // up to the first that is not on the list (the fine steps).
  std::vector<uint8_t> visited;
  for (size_t i = from; i < frames.size(); ++i) {
    if (!frames[i].searching) continue;
    uint16_t const p = frames[i].statsPosition;
    if (std::find(list.begin(), list.end(), p) == list.end()) {
      if (!visited.empty()) break;
      continue;  // the lens on its way to the list's first position
    }
    if (visited.empty() || visited.back() != p) visited.push_back(uint8_t(p));
  }
  // The driver's map through the start stop (0) and the final position.
  uint16_t const final = frames.back().lensPosition;
  ASSERT_GT(final, 0);
  double const error = ErrorAtHalfAMetre(frames[from - 1].target);
  std::printf("[ figure ] host list of %zu positions: %zu visited, search ended after %zu frames, lens at %u, "
              "error %+.1f AF positions\n",
              list.size(), visited.size(), ended, final, error);
  EXPECT_LE(std::fabs(error), 6.0);
  EXPECT_GT(ended, 0u) << "the search never ended";
  ASSERT_GE(visited.size(), 3u);
  EXPECT_EQ(visited, std::vector<uint8_t>(list.begin(), list.begin() + long(visited.size())));
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The host's focus suspend (0x040a) in the middle of a one-shot search
// holds the lens where it is: the search stays open and no lens command
// goes out while suspended; resume (0x040b) lets the same search go on to
// the sharpest position.
TEST_F(OneShotSearch, SuspendHoldsTheSearchAndResumeFinishesIt) {
  ASSERT_NO_FATAL_FAILURE(StreamTheInteriorAtHalfAMetre());
  double const umAtZero = Hold(0);
  chips::AD5816Chip& chip = *sensors->Actuator(0);
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
  size_t searchFrames = 0;
  for (size_t k = 0; k < 20 && searchFrames < 4; ++k) {
    Next(1);
    if (frames.back().searching) ++searchFrames;
  }
  ASSERT_EQ(searchFrames, 4u) << "the search did not start";
  EXPECT_EQ(Command(CISP_CMD_CH_AF_UPDATE_SUSPEND, 12), 0);
  // A move posted before the suspend may still be coming in force.
  Next(4);
  uint16_t const held = frames.back().lensPosition;
  size_t const writes = chip.dacWrites.size(), from = frames.size();
  Next(30);
  size_t const heldWrites = chip.dacWrites.size() - writes;
  bool stillSearching = true;
  for (size_t i = from; i < frames.size(); ++i) {
    stillSearching = stillSearching && frames[i].searching;
    EXPECT_EQ(frames[i].lensPosition, held) << "frame " << i - from << " of the suspension";
  }
  EXPECT_EQ(heldWrites, 0u) << "lens commands while suspended";
  EXPECT_TRUE(stillSearching) << "the suspension ended the search";
  EXPECT_EQ(Command(CISP_CMD_CH_AF_UPDATE_RESUME, 12), 0);
  size_t const resumed = frames.size();
  size_t ended = 0;
  for (size_t k = 0; k < 60 && ended == 0; ++k) {
    Next(1);
    if (!frames.back().searching) ended = frames.size() - resumed;
  }
  Next(2);
  uint16_t const final = frames.back().lensPosition;
  ASSERT_GT(final, 0);
  double const error = ErrorAtHalfAMetre(umAtZero);
  std::printf("[ figure ] focus suspended mid-search: lens held at %u for 30 frames, %zu lens commands; after resume "
              "the search ended after %zu frames, lens at %u, error %+.1f AF positions\n",
              held, heldWrites, ended, final, error);
  EXPECT_GT(ended, 0u) << "the search never ended after resume";
  EXPECT_LE(ended, 40u);
  EXPECT_LE(std::fabs(error), 6.0);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// A focus-now from the host (0x8415) with the firmware's focus hints on
// starts a search from where the lens is; the request asks for phase
// detection, which this image does not run, so its id reaches the host
// focus section as done only once that search has ended, not before.
TEST_F(OneShotSearch, FocusNowIsDoneWhenItsSearchEnds) {
  ASSERT_NO_FATAL_FAILURE(StreamTheInteriorAtHalfAMetre());
  double const umAtZero = Hold(0);
  EXPECT_EQ(Command(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, {1}), 0);
  Next(2);
  uint32_t const id = 0x2A;
  ASSERT_NE(frames.back().focusNowDoneId, id);
  ASSERT_EQ(frames.back().cafEnabled, 0);
  std::vector<uint8_t> request(32, 0);
  request[0] = 1;  // byte 12: phase detection asked for
  // Byte 16: a 60 s timeout, so that only the search's end makes it done.
  uint32_t const timeoutMs = 60000;
  std::memcpy(request.data() + 4, &timeoutMs, 4);
  std::memcpy(request.data() + 28, &id, 4);  // the id word, the command's last
  size_t const from = frames.size();
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, request), 0);
  size_t started = 0, ended = 0, done = 0;
  for (size_t k = 0; k < 80 && done == 0; ++k) {
    Next(1);
    FocusFrame const& f = frames.back();
    size_t const n = frames.size() - from;
    if (started == 0 && f.searching) started = n;
    if (started != 0 && ended == 0 && !f.searching) ended = n;
    if (f.focusNowDoneId == id) done = n;
  }
  Next(2);
  // The focus-now turned continuous focus on; this image runs no phase
  // detection.
  EXPECT_EQ(frames.back().cafEnabled, 1);
  EXPECT_EQ(frames.back().pdafEnabled, 0);
  uint16_t const final = frames.back().lensPosition;
  double const error = final > 0 ? ErrorAtHalfAMetre(umAtZero) : 0;
  std::printf("[ figure ] focus-now 0x%x: search from frame %zu to %zu, done id 0x%x at frame %zu; lens at %u, "
              "error %+.1f AF positions\n",
              id, started, ended, frames.back().focusNowDoneId, done, final, error);
  ASSERT_GT(started, 0u) << "the focus-now started no search";
  ASSERT_GT(done, 0u) << "the request was never done";
  EXPECT_GE(done, ended) << "done before its search ended";
  EXPECT_LE(done, ended + 1);
  EXPECT_GT(final, 0);
  EXPECT_LE(std::fabs(error), 6.0);

  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// A focus-now from the host (0x8415) that leaves nothing to phase
// detection, with the focus hints and continuous focus on: the request is
// done at once, but its search waits on the hint's timer, which on channel
// 0 fires once 1.5 s have passed since the request armed it, for kinds 0
// to 2; a request of another kind starts no search.
TEST_F(OneShotSearch, FocusNowUnderTheHintStartsItsSearchWhenTheTimerFires) {
  ASSERT_NO_FATAL_FAILURE(StreamTheInteriorAtHalfAMetre());
  Hold(200);
  EXPECT_EQ(Command(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, {1}), 0);
  uint32_t const caf[2] = {0x701, 1};
  std::vector<uint8_t> p(8);
  std::memcpy(p.data(), caf, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  Next(30);
  ASSERT_EQ(frames.back().cafEnabled, 1);
  ASSERT_FALSE(frames.back().searching) << "a search on the steady scene";
  struct Case {
    uint32_t kind, id;
    bool starts;
  } const cases[] = {{1, 0x31, true}, {0, 0x32, true}, {3, 0x33, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<uint8_t> request(32, 0);  // byte 12 clear: not for phase detection
    std::memcpy(request.data() + 8, &c.kind, 4);  // byte 20: the kind
    std::memcpy(request.data() + 28, &c.id, 4);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, request), 0);
    board::Time const sent = board::Now();
    size_t done = 0, frame = 0;
    double started = -1;
    for (size_t k = 1; k <= 105 && started < 0; ++k) {
      Next(1);
      if (done == 0 && frames.back().focusNowDoneId == c.id) done = k;
      if (frames.back().searching) started = double(board::Now() - sent) / double(board::kSecond), frame = k;
    }
    std::printf("[ figure ] focus-now kind %u under the hint: done at frame %zu, its search from %.3f s (frame %zu) "
                "after the request\n",
                c.kind, done, started, frame);
    EXPECT_GT(done, 0u);
    EXPECT_LE(done, 2u) << "done with the next frames";
    if (c.starts) {
      EXPECT_GE(started, 1.5) << "before the timer fired";
      EXPECT_LE(started, 1.7);
    } else {
      EXPECT_LT(started, 0) << "a kind that never fires started a search";
    }
    for (size_t k = 0; k < 60 && frames.back().searching; ++k) Next(1);
    ASSERT_FALSE(frames.back().searching) << "the search did not end";
    Hold(200);
  }
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// Continuous focus (property 0x701 = 1) on the textured scene: after the
// subject steps from 1.0 m to 0.3 m the lens is back within 8 AF positions
// of the new best in at most 60 frames, and on the steady scene it then
// sends no lens command for 60 frames.
TEST_F(OneShotSearch, ContinuousFocusFollowsASubjectThatStepsCloser) { FollowSubjectSteppingCloser(false); }

// The same with the focus hint on: the scene change it detects (the
// windows' scores leaving the bands taken after the search, steadily)
// starts the search.
TEST_F(OneShotSearch, FocusHintStartsASearchWhenTheSubjectStepsCloser) { FollowSubjectSteppingCloser(true); }

// Continuous focus on the colour chart: the subject steps from 1.0 m to
// 0.3 m in the frame after the search ends, while the lens's reference
// score is still being taken. The move is noticed: the lens is back within
// 8 AF positions of the new focus in at most 60 frames.
TEST_F(OneShotSearch, ContinuousFocusNoticesAMoveWhileTakingItsReference) {
  Boot(world::Scene{world::SceneKind::kColourChart}, 1.0);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({100, 100, 800, 800});  // the chart's patch edges
  double const at40 = Hold(40), at200 = Hold(200);
  double const umPerPosition = (at200 - at40) / 160.0;
  ASSERT_GT(umPerPosition, 0);
  auto errorAt = [&](double distance) {
    return frames.back().lensPosition - (40 + (world::TravelForDistance(distance) - at40) / umPerPosition);
  };
  uint32_t const caf[2] = {0x701, 1};
  std::vector<uint8_t> p(8);
  std::memcpy(p.data(), caf, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  // Continuous focus stays on after the one-shot only under property 0x719.
  uint32_t const restore[2] = {0x719, 1};
  std::memcpy(p.data(), restore, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 12), 0);
  bool seen = false, ended = false;
  for (size_t k = 0; k < 60 && !ended; ++k) {
    Next(1);
    seen = seen || frames.back().searching;
    ended = seen && !frames.back().searching;
  }
  ASSERT_TRUE(ended) << "the first search did not end";
  // At 1.0 m the chart's peak lies below the scan's second position (31):
  // a best first sample (13) has no neighbour below it and is the final
  // position.
  EXPECT_LE(std::fabs(errorAt(1.0)), 10.0) << "the first search";
  double const kNear = 0.15;
  sensors->SetSubjectDistance(kNear);
  size_t const stepped = frames.size();
  size_t back = 0;
  for (size_t k = 0; k < 70 && back == 0; ++k) {
    Next(1);
    FocusFrame const& f = frames.back();
    if (!f.searching && std::fabs(errorAt(kNear)) <= 8 && frames.size() - stepped > 3) back = frames.size() - stepped;
  }
  std::printf("[ figure ] continuous focus, subject moved while the reference was taken: back in focus after %zu "
              "frames, error %+.1f AF positions\n", back, errorAt(kNear));
  if (getenv("AF_TRACE"))
    for (size_t i = 0; i < frames.size(); ++i)
      std::printf("  %3zu: stats at %3u lens %3u %s score %llu\n", i, frames[i].statsPosition, frames[i].lensPosition,
                  frames[i].searching ? "searching" : "         ", (unsigned long long)frames[i].score);
  EXPECT_GT(back, 0u) << "the move was never noticed";
  EXPECT_LE(back, 60u);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// Phase detection on the streamed board: the phase-detection stand-in posts
// a scripted result on the channel's "ICPDAFToCAF" pipe for every frame, and
// with continuous focus on the focus filter moves the lens by it. From 100,
// status 2 with near step 4 and target 102 goes to 102; with target 110
// (blend weight 0.1) it steps by the
// near step, 104 then 108, and lands on the target once it is within it;
// a confidence of -1.0 holds the lens; the plain blend (no near step,
// target 140) takes a tenth of the way, 100 to 104, and keeps closing in
// without passing the target.
class PhaseDetectionStream : public OneShotFocus {
 protected:
  // Tells the stand-in of every frame the host receives, and starts it.
  void Attach(pdafstandin::PhaseDetectionStandIn& pd) {
    auto const record = session->onFrame;
    session->onFrame = [record, &pd](fwtest::ReceivedFrame const& f) {
      record(f);
      pd.Frame(f.frame);
    };
    ASSERT_TRUE(pd.Start()) << "no phase-detection pipe on channel 0";
  }
  // Stops the stand-in and runs until its records are back.
  void Detach(pdafstandin::PhaseDetectionStandIn& pd) {
    pd.Stop();
    ASSERT_TRUE(RunUntil([&] { return pd.Ended(); }, board::kSecond)) << "the stand-in did not end";
  }
  // Runs until the lens the host sees differs from `from` (0: never within
  // `limit` frames) and returns the frames it took.
  size_t UntilLensLeaves(uint16_t from, size_t limit) {
    for (size_t k = 1; k <= limit; ++k) {
      Next(1);
      if (frames.back().lensPosition != from) return k;
    }
    return 0;
  }
  // The flow's phase-detection filter (null without a flow).
  static CPDAF* PhaseDetectionFilter() {
    auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
    return flow != nullptr ? flow->PDAFGet() : nullptr;
  }
  // The lens positions the host saw from frame `from` on, repeats dropped.
  std::vector<uint16_t> Path(size_t from) const {
    std::vector<uint16_t> p;
    for (size_t i = from; i < frames.size(); ++i)
      if (p.empty() || p.back() != frames[i].lensPosition) p.push_back(frames[i].lensPosition);
    return p;
  }
  static std::string Text(std::vector<uint16_t> const& p) {
    std::string s;
    for (uint16_t v : p) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
  }
};

TEST_F(PhaseDetectionStream, InjectedResultsMoveOrHoldTheLens) {
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  pdafstandin::PhaseDetectionStandIn pd(0);
  ASSERT_NO_FATAL_FAILURE(Attach(pd));
  Hold(100);
  chips::AD5816Chip& chip = *sensors->Actuator(0);

  // Continuous focus on (property 0x701); the host's manual position turns
  // it off.
  auto continuous = [&] {
    uint32_t const caf[2] = {0x701, 1};
    std::vector<uint8_t> p(8);
    std::memcpy(p.data(), caf, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  };

  // Status 2 with a target within the near step goes straight to it.
  pd.script = {2, 0.0f, 102, 100, 4, 0, 0.1f};
  continuous();
  size_t const withinFrom = frames.size();
  size_t const withinMove = UntilLensLeaves(100, 20);
  Next(3);
  std::vector<uint16_t> const withinPath = Path(withinFrom);
  std::printf("[ figure ] phase detection status 2, near step 4, target 102: lens left 100 after %zu frames; path %s\n",
              withinMove, Text(withinPath).c_str());
  EXPECT_EQ(withinPath, (std::vector<uint16_t>{100, 102}));

  // Status 2 steps by the near step towards the target.
  Hold(100);
  pd.script = {2, 0.0f, 110, 100, 4, 0, 0.1f};
  continuous();
  size_t const nearFrom = frames.size();
  size_t const firstMove = UntilLensLeaves(100, 20);
  Next(20);
  std::vector<uint16_t> const nearPath = Path(nearFrom);
  std::printf("[ figure ] phase detection status 2, near step 4, target 110: lens left 100 after %zu frames; "
              "path %s over %zu frames\n", firstMove, Text(nearPath).c_str(), frames.size() - nearFrom);
  EXPECT_GT(firstMove, 0u) << "the lens never moved";
  EXPECT_EQ(nearPath, (std::vector<uint16_t>{100, 104, 108, 110}));

  // No confidence: the lens holds, whatever the target says.
  pd.script = {2, -1.0f, 200, 110, 4, 0, 0.1f};
  size_t const writes = chip.dacWrites.size();
  size_t const holdFrom = frames.size();
  Next(30);
  std::printf("[ figure ] phase detection confidence -1.0, target 200: lens at %u, %zu lens commands in %zu frames\n",
              frames.back().lensPosition, chip.dacWrites.size() - writes, frames.size() - holdFrom);
  EXPECT_EQ(Path(holdFrom), (std::vector<uint16_t>{110}));
  EXPECT_EQ(chip.dacWrites.size(), writes) << "the lens moved without confidence";

  // Back to 100 by the host while nothing is trusted, then the plain blend.
  Hold(100);
  pd.script = {2, 0.0f, 140, 100, 0, 0, 0.1f};
  continuous();
  size_t const blendFrom = frames.size();
  size_t const blendMove = UntilLensLeaves(100, 20);
  uint16_t const firstStop = frames.back().lensPosition;
  Next(40);
  std::vector<uint16_t> const blendPath = Path(blendFrom);
  std::printf("[ figure ] phase detection blend 0.1, target 140: first move after %zu frames to %u; path %s over %zu "
              "frames\n", blendMove, firstStop, Text(blendPath).c_str(), frames.size() - blendFrom);
  ASSERT_GE(blendPath.size(), 3u) << "the blend did not keep moving the lens";
  EXPECT_EQ(blendPath[1], 104) << "a tenth of the way from 100 to 140";
  for (size_t i = 1; i < blendPath.size(); ++i) {
    EXPECT_GT(blendPath[i], blendPath[i - 1]) << "step " << i;
    EXPECT_LE(blendPath[i], 140) << "past the target";
  }

  ASSERT_NO_FATAL_FAILURE(Detach(pd));
  std::printf("[ figure ] phase detection: %zu results posted, %u dropped, over %zu frames\n", pd.posted.size(),
              pd.dropped, frames.size());
  EXPECT_EQ(pd.dropped, 0u);
  EXPECT_GE(pd.posted.size() + 2, frames.size());
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// A focus-now for phase detection (its byte 12 set) that phase detection,
// on and holding (status 1), never answers, with no search started for it,
// is done once its timeout and half a second have passed: the host sees its
// id as done then and not before. Figures: the time to the done, per
// timeout.
TEST_F(PhaseDetectionStream, AnUnansweredFocusNowIsDoneAtItsTimeout) {
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  pdafstandin::PhaseDetectionStandIn pd(0);
  std::vector<board::Time> arrived;  // per frame
  auto const record = session->onFrame;
  session->onFrame = [&](fwtest::ReceivedFrame const& f) {
    record(f);
    arrived.push_back(board::Now());
    pd.Frame(f.frame);
  };
  ASSERT_TRUE(pd.Start()) << "no phase-detection pipe on channel 0";
  Hold(100);
  pd.script = {1, -1.0f, 100, 100, 4, 0, 0.1f};
  Next(6);
  ASSERT_EQ(frames.back().pdafEnabled, 1) << "phase detection is not on";
  uint32_t id = 0x30;
  for (uint32_t const timeoutMs : {1000u, 200u}) {
    SCOPED_TRACE(timeoutMs);
    ++id;
    std::vector<uint8_t> request(32, 0);
    request[0] = 1;  // byte 12: for phase detection
    std::memcpy(request.data() + 4, &timeoutMs, 4);
    std::memcpy(request.data() + 28, &id, 4);
    board::Time const sent = board::Now();
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, request), 0);
    size_t const from = frames.size();
    size_t done = 0;
    for (size_t k = 0; k < 90 && done == 0; ++k) {
      Next(1);
      if (frames.back().focusNowDoneId == id) done = frames.size() - 1;
    }
    ASSERT_GT(done, 0u) << "the request was never done";
    double const seconds = double(arrived[done] - sent) / double(board::kSecond);
    double const before = double(arrived[done - 1] - sent) / double(board::kSecond);
    bool searched = false;
    for (size_t i = from; i <= done; ++i) searched = searched || frames[i].searching;
    std::printf("[ figure ] focus-now 0x%x for phase detection, timeout %u ms, unanswered: done at the host after "
                "%.3f s (%zu frames)\n", id, timeoutMs, seconds, done + 1 - from);
    EXPECT_FALSE(searched);
    EXPECT_LT(before, timeoutMs / 1e3 + 0.5 + 0.1) << "done later than its timeout allows";
    EXPECT_GE(seconds, timeoutMs / 1e3 + 0.5) << "done before its timeout";
  }
  ASSERT_NO_FATAL_FAILURE(Detach(pd));
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// With the focus hint (0x8408) and continuous focus on and phase detection
// holding (status 1): its request for a contrast search starts one within
// a few frames, but not while it sees a defocus; a focus-now for phase
// detection (byte 12) that waits for it (byte 13) starts none, one that
// does not starts a search at once. Figures: the frames to each start.
TEST_F(PhaseDetectionStream, UnderTheHintPhaseDetectionHandsASearchToContrast) {
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  pdafstandin::PhaseDetectionStandIn pd(0);
  ASSERT_NO_FATAL_FAILURE(Attach(pd));
  Hold(100);
  pd.script = {1, -1.0f, 100, 100, 4, 0, 0.1f};
  EXPECT_EQ(Command(CISP_CMD_CH_AF_FOCUSNOWHINTFW_SET, 13, {1}), 0);
  uint32_t const caf[2] = {0x701, 1};
  std::vector<uint8_t> p(8);
  std::memcpy(p.data(), caf, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
  Next(30);
  ASSERT_EQ(frames.back().pdafEnabled, 1) << "phase detection is not on";
  ASSERT_FALSE(frames.back().searching) << "a search on the steady scene";
  // Frames until a search shows (0: none within `limit`).
  auto untilSearching = [&](size_t limit) {
    for (size_t k = 1; k <= limit; ++k) {
      Next(1);
      if (frames.back().searching) return k;
    }
    return size_t(0);
  };
  auto untilIdle = [&] {
    for (size_t k = 0; k < 60 && frames.back().searching; ++k) Next(1);
    ASSERT_FALSE(frames.back().searching) << "the search did not end";
    Hold(100);
  };
  pd.script.requestContrastSearch = 1;
  pd.script.defocus = 1;
  size_t const withDefocus = untilSearching(15);
  pd.script.defocus = 0;
  size_t const asked = untilSearching(10);
  pd.script.requestContrastSearch = 0;
  std::printf("[ figure ] contrast search asked for by phase detection: with a defocus %s; without, searching after %zu "
              "frames\n", withDefocus == 0 ? "none in 15 frames" : "started", asked);
  EXPECT_EQ(withDefocus, 0u) << "a search while phase detection sees a defocus";
  EXPECT_GT(asked, 0u) << "the request started no search";
  EXPECT_LE(asked, 4u);
  ASSERT_NO_FATAL_FAILURE(untilIdle());
  uint32_t id = 0x40;
  for (uint8_t const wait : {1, 0}) {
    SCOPED_TRACE(int(wait));
    std::vector<uint8_t> request(32, 0);
    request[0] = 1;     // byte 12: for phase detection
    request[1] = wait;  // byte 13: waits for it
    uint32_t const timeoutMs = 200;
    std::memcpy(request.data() + 4, &timeoutMs, 4);
    std::memcpy(request.data() + 28, &++id, 4);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, request), 0);
    size_t const started = untilSearching(15);
    std::printf("[ figure ] focus-now for phase detection %s: %s\n", wait ? "waiting for it" : "not waiting for it",
                started == 0 ? "no search in 15 frames" : ("searching after " + std::to_string(started) + " frames").c_str());
    if (wait) {
      EXPECT_EQ(started, 0u) << "a contrast search for a request phase detection takes";
    } else {
      EXPECT_GT(started, 0u) << "the request started no search";
      EXPECT_LE(started, 3u);
    }
    ASSERT_NO_FATAL_FAILURE(untilIdle());
  }
  ASSERT_NO_FATAL_FAILURE(Detach(pd));
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// Without the hint, phase detection at rest asking for a contrast search
// starts one: a one-shot search for scene class 0, peak tracking for scene
// class 2 (the phase-detection result's class picks the kind while the
// continuous-focus variant is 0). Both end near the same lens position.
// Figures: the kind seen, the frames to the end and the final lens.
TEST_F(PhaseDetectionStream, TheSceneClassPicksTheSearchAContrastRequestStarts) {
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  pdafstandin::PhaseDetectionStandIn pd(0);
  ASSERT_NO_FATAL_FAILURE(Attach(pd));
  pd.script = {1, -1.0f, 100, 100, 4, 0, 0.1f};
  CAFNorrow* af = dscfilters::AF(static_cast<CImageFlow*>(CObject::GetByName("Flow")), 0);
  ASSERT_NE(af, nullptr);
  CAFAFE const* core = af->Core(0);
  uint16_t ends[2] = {};
  for (uint32_t const scene : {0u, 2u}) {
    SCOPED_TRACE(scene);
    Hold(40);  // a manual position: continuous focus goes back on after it
    uint32_t const caf[2] = {0x701, 1};
    std::vector<uint8_t> p(8);
    std::memcpy(p.data(), caf, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, p), 0);
    Next(10);
    ASSERT_EQ(frames.back().pdafEnabled, 1) << "phase detection is not on";
    ASSERT_FALSE(frames.back().searching || core->peakTracking != 0) << "a search on the steady scene";
    pd.script.sceneClass = scene;
    pd.script.requestContrastSearch = 1;
    bool oneShot = false, tracking = false;
    size_t k = 0;
    for (; k < 10 && !oneShot && !tracking; ++k) {
      Next(1);
      oneShot = frames.back().searching;
      tracking = core->peakTracking != 0;
    }
    pd.script.requestContrastSearch = 0;
    size_t n = 0;
    for (; n < 90 && (frames.back().searching || core->peakTracking != 0); ++n) Next(1);
    ends[scene != 0] = frames.back().lensPosition;
    std::printf("[ figure ] scene class %u: %s started after %zu frames, ended %zu frames later at lens %u\n", scene,
                oneShot ? "a one-shot search" : tracking ? "peak tracking" : "nothing", k, n,
                unsigned(frames.back().lensPosition));
    EXPECT_EQ(oneShot, scene == 0);
    EXPECT_EQ(tracking, scene == 2);
    EXPECT_EQ(af->StartKindOf(0), scene == 0 ? CAFNorrow::kStartOneShot : CAFNorrow::kStartPeakTracking);
    EXPECT_LT(n, 90u) << "the search did not end";
  }
  EXPECT_NEAR(ends[1], ends[0], 8) << "peak tracking ended away from the one-shot's position";
  ASSERT_NO_FATAL_FAILURE(Detach(pd));
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The configuration a stream starts with gives the phase-detection filter
// the channel's focus-pixel description: a channel left on by an earlier
// configuration with focus pixels is turned off by one whose sensor has
// none, and the stream starts.
TEST_F(PhaseDetectionStream, AConfigurationWithoutFocusPixelsTurnsPhaseDetectionOff) {
  Boot(world::HdrInterior(1, 0), 0.5);
  ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();
  CPDAF* const pd = PhaseDetectionFilter();
  ASSERT_NE(pd, nullptr);
  PDAF::Sensor earlier{};
  earlier.descriptor = 1;
  ASSERT_EQ(pd->configure(0, &earlier), 0);
  ASSERT_TRUE(pd->isEnabled(0));
  ASSERT_TRUE(session->Configure() && session->Lend() && session->Start()) << session->FirstFailure();
  Next(2);
  EXPECT_FALSE(pd->isEnabled(0));
  EXPECT_EQ(pd->SensorGet(0)->descriptor, 0u);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The host's regions reach phase detection on a channel whose
// configuration it was given focus pixels for: the weighted focus window
// (as its user region), the camera-control region 0x0815 (as its visible
// rectangle, waited for at 30 fps) and a focus-now marked for phase
// detection, each placed on the read-out of the channel's description. A
// region the host sends out of the frame or empty is refused with the
// rectangle in force kept; a focus-now not marked for phase detection does
// not reach it.
TEST_F(PhaseDetectionStream, HostRegionsReachPhaseDetectionOnTheReadOut) {
  Boot(world::Scene{world::SceneKind::kGreyCard}, 0.5);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  CPDAF* const pd = PhaseDetectionFilter();
  ASSERT_NE(pd, nullptr);
  PDAF::Sensor description{};
  description.descriptor = 1;
  description.originX = 64, description.originY = 32, description.width = 4096, description.height = 3072;
  ASSERT_EQ(pd->configure(0, &description), 0);
  CPDAF::Regions const& held = *pd->RegionsGet(0);
  auto onSensor = [&](sCIspRectNormalized const& n) {
    CPDAF::PixelRect p{};
    EXPECT_TRUE(pd->SensorRect(0, n, &p));
    return std::vector<int32_t>{p.x, p.y, p.width, p.height};
  };
  auto normalised = [](sCIspRectNormalized const& n) { return std::vector<uint16_t>{n.x, n.y, n.width, n.height}; };

  Window({375, 375, 250, 250});
  EXPECT_EQ(held.userSets, 1u);
  EXPECT_TRUE(held.userActive[0]);
  EXPECT_EQ(held.userEnable[0], 1);
  for (size_t i = 1; i < CPDAF::kUserWindows; ++i) EXPECT_FALSE(held.userActive[i]) << i;
  EXPECT_TRUE(held.userFlag) << "30 fps, one camera";
  std::vector<int32_t> const user = onSensor(held.userWindow[0]);
  std::printf("[ figure ] focus window 375 375 250 250 on the read-out: %d %d %d %d\n", user[0], user[1], user[2],
              user[3]);
  EXPECT_EQ(user, (std::vector<int32_t>{64 + 1536, 32 + 1152, 1024, 768}));

  // The answer's status.
  auto region = [&](std::vector<uint16_t> const& r) {
    session->Send(CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 0, 20, [&](uint8_t* b) { std::memcpy(b + 12, r.data(), 8); });
    EXPECT_TRUE(session->Steps().back().answered);
    return uint32_t(session->Steps().back().status);
  };
  EXPECT_EQ(region({100, 200, 300, 400}), 0);
  EXPECT_EQ(held.visibleSets, 1u);
  EXPECT_TRUE(held.visibleWait);
  std::vector<int32_t> const visible = onSensor(held.visible);
  std::printf("[ figure ] camera-control region 100 200 300 400 on the read-out: %d %d %d %d\n", visible[0],
              visible[1], visible[2], visible[3]);
  EXPECT_EQ(visible, (std::vector<int32_t>{64 + 409, 32 + 614, 1228, 1228}));
  for (auto const& bad : {std::vector<uint16_t>{800, 0, 300, 100}, std::vector<uint16_t>{0, 900, 100, 101},
                          std::vector<uint16_t>{10, 10, 0, 100}}) {
    EXPECT_EQ(region(bad), CISP_CMD_STATUS_INVALID_NOW) << bad[0] << " " << bad[1] << " " << bad[2] << " " << bad[3];
    EXPECT_EQ(held.visibleSets, 1u);
    EXPECT_EQ(normalised(held.visible), (std::vector<uint16_t>{100, 200, 300, 400}));
  }

  std::vector<uint8_t> request(32, 0);
  request[28] = 0x2A;  // the id word, the command's last
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, request), 0) << "not marked for phase detection";
  EXPECT_EQ(held.focusNowRequests, 0u);
  request[0] = 1;
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_NOW, 44, request), 0) << "the focus filter's answer";
  EXPECT_EQ(held.focusNowRequests, 1u);
  EXPECT_EQ(held.focusNowCommand[12], 1);
  EXPECT_EQ(held.focusNowCommand[40], 0x2A);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The sensor's focus pixels on the streamed board: their phase follows the
// lens through the world's defocus, and a phase-detection stand-in that
// turns the newest frame's phase into a target (with the slope it measured
// at two held positions) brings the lens to focus through the focus filter
// under continuous focus, from either side. One run a case: from the far
// and the near side, and with the module's pairs misaligned by 10 AF
// positions' phase (the stand-in trusts it, and the lens ends that far
// short).
struct FocusPixelRun {
  char const* name;
  int from;
  double biasPositions;
};

class FocusPixelPhase : public PhaseDetectionStream, public ::testing::WithParamInterface<FocusPixelRun> {};

TEST_P(FocusPixelPhase, BringsTheLensToFocus) {
  FocusPixelRun const r = GetParam();
  Boot(world::HdrInterior(1, 0), 0.5);
  chips::StreamingSensor& sensor = *sensors->Sensor(0);
  sensor.render.focusPixels.present = true;
  ASSERT_TRUE(Start()) << session->FirstFailure();
  Window({375, 375, 250, 250});
  pdafstandin::PhaseDetectionStandIn pd(0);
  // The phase of the newest frames the sensor ended (a mean of three).
  auto phase = [&] {
    double sum = 0;
    size_t n = 0;
    for (size_t i = sensor.frames.size(); i > 0 && n < 3; --i, ++n) sum += sensor.frames[i - 1].focusPhasePx;
    return n != 0 ? sum / double(n) : 0.0;
  };
  double slope = 0;  // phase pixels per AF position
  double t20 = 0, umPerPosition = 1;
  bool drive = false;
  auto const record = session->onFrame;
  session->onFrame = [&](fwtest::ReceivedFrame const& f) {
    record(f);
    if (drive && !sensor.frames.empty()) {
      // The newest frame's phase, and the AF position its lens was at
      // (the driver's map through the two held positions): the target
      // is where the phase says focus lies from there.
      chips::SensorFrame const& seen = sensor.frames.back();
      double const at = 20 + (seen.focusTravelUm - t20) / umPerPosition;
      pd.script = {2, 0.0f, float(at - seen.focusPhasePx / slope), int16_t(std::lround(at)), 0, 0, 1.0f};
      if (getenv("AF_TRACE"))
        std::printf("  stats %u lens %u, sensor at %.1f phase %+.2f target %.1f\n", frames.back().statsPosition,
                    frames.back().lensPosition, at, seen.focusPhasePx, pd.script.lensTarget);
    }
    pd.Frame(f.frame);
  };
  ASSERT_TRUE(pd.Start()) << "no phase-detection pipe on channel 0";
  t20 = Hold(20);
  double const p20 = phase();
  double const t160 = Hold(160);
  double const p160 = phase();
  ASSERT_TRUE(sensor.frames.back().focusPixels);
  slope = (p160 - p20) / 140;
  umPerPosition = (t160 - t20) / 140;
  double const best = 20 + (world::TravelForDistance(0.5) - t20) / umPerPosition;
  std::printf("[ figure ] focus pixels at 0.5 m: phase %+.2f px at 20, %+.2f px at 160 (%.3f px a position); least "
              "blur at %.1f\n", p20, p160, slope, best);
  // Far of focus the phase is negative, near of it positive, and it
  // crosses 0 at the position of least blur.
  EXPECT_LT(p20, 0);
  EXPECT_GT(p160, 0);
  EXPECT_NEAR(20 - p20 / slope, best, 3);

  uint32_t const caf[2] = {0x701, 1};
  std::vector<uint8_t> cafArgs(8);
  std::memcpy(cafArgs.data(), caf, 8);
  sensor.render.focusPixels.biasPx = r.biasPositions * slope;
  double const want = best - r.biasPositions;
  Hold(r.from);
  drive = true;
  ASSERT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 20, cafArgs), 0);
  size_t const start = frames.size();
  size_t settled = 0;
  for (size_t k = 1; k <= 40 && settled == 0; ++k) {
    Next(1);
    if (std::fabs(frames.back().lensPosition - want) <= 4) settled = k;
  }
  Next(10);
  double const error = frames.back().lensPosition - want;
  std::printf("[ figure ] focus pixels from %d, bias %.0f positions: settled after %zu frames, error %+.1f AF "
              "positions, phase %+.2f px; %zu frames\n", r.from, r.biasPositions, settled, error, phase(),
              frames.size() - start);
  EXPECT_GT(settled, 0u) << "phase detection never brought the lens to focus";
  EXPECT_LE(std::fabs(error), 6.0);
  ASSERT_NO_FATAL_FAILURE(Detach(pd));
  EXPECT_EQ(pd.dropped, 0u);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

INSTANTIATE_TEST_SUITE_P(Runs, FocusPixelPhase,
                         ::testing::Values(FocusPixelRun{"from_the_far_side", 10, 0},
                                           FocusPixelRun{"from_the_near_side", 220, 0},
                                           FocusPixelRun{"from_the_far_side_with_misaligned_pairs", 10, 10}),
                         [](auto const& info) { return std::string(info.param.name); });

// Two cameras of the back pair (channels 0 and 1) on the colour chart at
// 0.5 m, master channel 0. Behaviour 1: the master's search leaves the
// slave alone. Behaviour 0: the slave's search starts after the
// master's has ended, from the estimate a stand-in gives for it (the frame
// metadata does not carry the dual-camera estimate words yet), and ends
// within 8 AF positions of its own best in fewer frames than the master's
// full scan.
namespace twocam {
// The stand-in's estimate, in AF positions (range 0 .. 255).
CAFNorrow::sSlaveEstimate gEstimate{};
int gEstimateCalls = 0;
bool Estimate(unsigned long channel, CAFNorrow::sSlaveEstimate* e) {
  if (channel != 1) return false;
  gEstimateCalls++;
  *e = gEstimate;
  return true;
}
}  // namespace twocam

class TwoCameraFocus : public fwtest::BoardTest {
 protected:
  struct Frame {
    uint16_t lens = 0;
    bool searching = false;
    double target = 0;
    board::Time at = 0;  // when it reached the host
  };
  void Boot() {
    world::Scene chart{world::SceneKind::kColourChart};
    chart.subjectDistance = 0.5;
    world::Illuminant light;
    light.lux = 400;
    sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart, light);
    sensors->AddFocusActuators(0x3);
    BootToReady();
    StreamOptions o;
    o.cameras = 0x3;
    o.configuration = 2;
    o.width = 320;
    o.height = 240;
    // A bracket command is answered once focus has settled (at most 3.9 s).
    o.commandLimit = 5 * board::kSecond;
    session.emplace(*this, o);
    session->onFrame = [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata || f.camera > 1) return;
      host::HostMetadata m(f.metadata, f.metadataSize);
      Frame x;
      x.at = board::Now();
      uint16_t active = 0;
      m.Read(kAFSection, kAFLensPosition, &x.lens);
      m.Read(kAFSection, kAFOneShotActive, &active);
      x.searching = active != 0;
      if (auto* a = sensors->Actuator(f.camera)) x.target = a->lens.Target();
      frames[f.camera].push_back(x);
    };
  }
  void Next(size_t n) {
    size_t const want = frames[0].size() + n;
    RunUntil([&] { return frames[0].size() >= want; }, 10 * board::kSecond);
  }
  uint32_t Command(uint32_t id, int channel, uint32_t length, std::vector<uint8_t> args = {}, uint32_t word = 0) {
    uint16_t status = 0xFFFF;
    session->Send(
        id, word != 0 ? int(word) : channel, length,
        [&](uint8_t* b) {
          if (!args.empty()) std::memcpy(b + 12, args.data(), std::min<size_t>(args.size(), length - 12));
        },
        [&](std::vector<uint8_t> const& a) {
          if (a.size() >= 8) std::memcpy(&status, a.data() + 6, 2);
          return std::string();
        });
    return status;
  }
  // A property write (id, value) on the channel; its status.
  uint32_t Property(int channel, uint32_t id, uint32_t value) {
    std::vector<uint8_t> p(8);
    uint32_t const w[2] = {id, value};
    std::memcpy(p.data(), w, 8);
    return Command(CISP_CMD_CH_PROPERTY_WRITE, channel, 20, p);
  }
  // The camera's best AF position at the scene's distance, from its
  // driver's map through two positions the lens held.
  int BestPosition(int channel, double distance) {
    auto hold = [&](int position) {
      EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, channel, 14, {uint8_t(position), 0}), 0);
      Next(6);
      EXPECT_EQ(frames[channel].back().lens, position);
      return frames[channel].back().target;
    };
    double const at40 = hold(40), at200 = hold(200);
    return int(std::lround(40 + (world::TravelForDistance(distance) - at40) / ((at200 - at40) / 160.0)));
  }
  void Window(int channel) {
    std::vector<uint8_t> w(12, 0);
    uint16_t const rect[4] = {100, 100, 800, 800};
    std::memcpy(w.data() + 4, rect, sizeof rect);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, channel, 24, w), 0);
    std::vector<uint8_t> weights(16, 0);
    weights[0] = 1;
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, channel, 28, weights), 0);
  }
  // Window n over the frame's middle besides window 0, both weighted.
  void SecondWindow(int channel, uint32_t n) {
    std::vector<uint8_t> w(12, 0);
    uint16_t const rect[4] = {300, 300, 400, 400};
    std::memcpy(w.data(), &n, 4);
    std::memcpy(w.data() + 4, rect, sizeof rect);
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, channel, 24, w), 0);
    std::vector<uint8_t> weights(16, 0);
    weights[0] = weights[n] = 1;
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, channel, 28, weights), 0);
  }
  // Both cameras streaming, each with its focus window.
  void StreamWithBothWindows() {
    Boot();
    ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure() && session->Lend() && session->Start())
        << session->FirstFailure();
    Window(0);
    Window(1);
  }
  // From now on channel 1's phase detection holds (state 1), as a slave's
  // must for its master to lead it; it is not asked for (0x703), so it
  // never drives the lens.
  void SlaveHolds() {
    slavePd.emplace(1);
    auto const record = session->onFrame;
    session->onFrame = [this, record](fwtest::ReceivedFrame const& f) {
      record(f);
      if (f.camera == 1) slavePd->Frame(f.frame);
    };
    ASSERT_TRUE(slavePd->Start()) << "no phase-detection pipe on channel 1";
    slavePd->script = {1, 0.0f, 0, 0, 0, 0, 0.0f};
    std::vector<uint8_t> p(8);
    uint32_t const w[2] = {0x703, 0};
    std::memcpy(p.data(), w, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 1, 20, p), 0);
  }
  void SlaveHoldEnds() {
    if (!slavePd) return;
    slavePd->Stop();
    EXPECT_TRUE(RunUntil([&] { return slavePd->Ended(); }, board::kSecond)) << "the stand-in did not end";
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::optional<StreamSession> session;
  std::optional<pdafstandin::PhaseDetectionStandIn> slavePd;
  std::vector<Frame> frames[2];
};

TEST_F(TwoCameraFocus, MasterLeadsTheSlavesSearchFromTheEstimate) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  int const best1 = BestPosition(1, 0.5);
  int const best0 = BestPosition(0, 0.5);
  // Channel 0 the pair's master: its frames are the focus master's.
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
  ASSERT_NO_FATAL_FAILURE(SlaveHolds());
  // The estimate: 10 positions off the slave's best, 20 either side.
  twocam::gEstimate = {500, best1 + 10, best1 + 30, best1 - 10, 255, 0};
  CAFNorrow::slaveEstimateSource = &twocam::Estimate;
  std::vector<uint8_t> p(8);
  // Behaviour 1 (the default): the master's search leaves the slave alone.
  uint32_t const masterFlag[2] = {0x72B, 1};
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 0, 12), 0);
  std::memcpy(p.data(), masterFlag, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  size_t const first = frames[0].size();
  size_t fullScan = 0;
  for (size_t k = 0; k < 40 && fullScan == 0; ++k) {
    Next(1);
    size_t const n = frames[0].size();
    if (n - first > 2 && !frames[0][n - 1].searching && frames[0][n - 2].searching) fullScan = n - first;
  }
  Next(4);
  EXPECT_GT(fullScan, 0u) << "the master's first search did not end";
  for (Frame const& f : frames[1]) EXPECT_FALSE(f.searching) << "the slave searched under behaviour 1";
  EXPECT_EQ(twocam::gEstimateCalls, 0);
  EXPECT_EQ(frames[1].back().lens, 200) << "the slave's lens moved";
  uint32_t const behaviour[2] = {0x732, 0};
  std::memcpy(p.data(), behaviour, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  Next(4);
  // A behaviour-0 search led by channel 0 (the focus master, with
  // two-camera focus on, property 0x72B): the frames to the master's end, to the slave's start after
  // it, the slave's search, and its error.
  struct Led {
    size_t masterEnd = 0, slaveStart = 0, slaveEnd = 0;
    int error = 0;
  };
  auto led = [&] {
    Led r;
    size_t const from0 = frames[0].size(), from1 = frames[1].size();
    EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 0, 12), 0);
    std::memcpy(p.data(), masterFlag, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
    for (size_t k = 0; k < 120 && r.slaveEnd == 0; ++k) {
      Next(1);
      size_t const n0 = frames[0].size() - from0, n1 = frames[1].size() - from1;
      if (r.masterEnd == 0 && n0 > 2 && !frames[0].back().searching && frames[0][frames[0].size() - 2].searching)
        r.masterEnd = n0;
      if (n1 > 0 && r.slaveStart == 0 && frames[1].back().searching) r.slaveStart = n1;
      if (r.slaveStart != 0 && r.slaveEnd == 0 && !frames[1].back().searching) r.slaveEnd = n1 - r.slaveStart;
    }
    Next(2);
    r.error = int(frames[1].back().lens) - best1;
    EXPECT_GT(r.masterEnd, 0u) << "the master's search did not end";
    EXPECT_GE(r.slaveStart, r.masterEnd) << "the slave searched before the master ended";
    EXPECT_GT(r.slaveEnd, 0u) << "the slave's search did not end";
    EXPECT_LE(std::abs(r.error), 8);
    return r;
  };
  Led const fromEstimate = led();
  std::printf("[ figure ] two cameras: full scan %zu frames; behaviour 0: slave search %zu frames from the estimate, "
              "error %+d AF positions\n", fullScan, fromEstimate.slaveEnd, fromEstimate.error);
  EXPECT_EQ(twocam::gEstimateCalls, 1);
  EXPECT_LT(fromEstimate.slaveEnd, fullScan) << "no shorter than a full scan";
  // An estimate whose range is empty is no estimate (its positions are not
  // mapped: no division by the empty range): the slave scans in full.
  twocam::gEstimate.rangeMax = twocam::gEstimate.rangeMin = 100;
  // A led slave's manual move waits until it is led no more: both lenses
  // go back to 200 with two-camera focus off (the run switches it on).
  uint32_t const alone[2] = {0x72B, 0};
  std::memcpy(p.data(), alone, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, c, 14, {uint8_t(200), 0}), 0);
  Next(6);
  EXPECT_EQ(frames[1].back().lens, 200);
  Led const emptyRange = led();
  CAFNorrow::slaveEstimateSource = nullptr;
  std::printf("[ figure ] two cameras, behaviour 0, estimate of an empty range: slave search %zu frames, error %+d AF "
              "positions\n", emptyRange.slaveEnd, emptyRange.error);
  EXPECT_EQ(twocam::gEstimateCalls, 2);
  EXPECT_GT(emptyRange.slaveEnd, fromEstimate.slaveEnd) << "a full scan, not the estimate's short list";
  // Behaviour 1 again: each camera's own one-shot search ends on its own
  // best position, the slave's from a full scan of its own.
  uint32_t const independent[2] = {0x732, 1};
  std::memcpy(p.data(), independent, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, c, 14, {uint8_t(200), 0}), 0);
  Next(6);
  int const calls = twocam::gEstimateCalls;
  CAFNorrow::slaveEstimateSource = &twocam::Estimate;
  size_t const own0 = frames[0].size(), own1 = frames[1].size();
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, c, 12), 0);
  size_t ended[2] = {0, 0};
  for (size_t k = 0; k < 60 && (ended[0] == 0 || ended[1] == 0); ++k) {
    Next(1);
    size_t const from[2] = {own0, own1};
    for (int c : {0, 1}) {
      std::vector<Frame> const& f = frames[c];
      if (ended[c] == 0 && f.size() - from[c] > 2 && !f.back().searching && f[f.size() - 2].searching)
        ended[c] = f.size() - from[c];
    }
  }
  CAFNorrow::slaveEstimateSource = nullptr;
  Next(2);
  int const own[2] = {int(frames[0].back().lens) - best0, int(frames[1].back().lens) - best1};
  std::printf("[ figure ] two cameras, behaviour 1: searches of %zu and %zu frames, errors %+d and %+d AF positions\n",
              ended[0], ended[1], own[0], own[1]);
  for (int c : {0, 1}) {
    EXPECT_GT(ended[c], 0u) << "camera " << c << ": its search did not end";
    EXPECT_LE(std::abs(own[c]), 8) << "camera " << c;
  }
  EXPECT_EQ(twocam::gEstimateCalls, calls) << "an independent slave took the master's estimate";
  SlaveHoldEnds();
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}


// The frames' focus-master mark, not the channel that switched two-camera
// focus on (0x72B), decides who leads: with no master selected each camera
// is its own group's master, so under behaviour 0 the master's search ends
// and channel 1 searches nothing; once channel 0 is selected the same
// search drives channel 1's.
TEST_F(TwoCameraFocus, OnlyTheFramesFocusMasterDrivesTheOtherCamera) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  ASSERT_NO_FATAL_FAILURE(SlaveHolds());
  CAFNorrow::slaveEstimateSource = nullptr;
  std::vector<uint8_t> p(8);
  for (uint32_t const w : {0x732u, 0x72Bu}) {
    uint32_t const words[2] = {w, w == 0x72B ? 1u : 0u};  // behaviour 0, then coordination on
    std::memcpy(p.data(), words, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  }
  // Frames of channel 1 searching while channel 0's search runs and for
  // 10 frames after it ends.
  auto led = [&] {
    size_t const from0 = frames[0].size(), from1 = frames[1].size();
    EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 0, 12), 0);
    std::memcpy(p.data(), std::array<uint32_t, 2>{0x72B, 1}.data(), 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
    size_t ended = 0;
    for (size_t k = 0; k < 60 && ended == 0; ++k) {
      Next(1);
      size_t const n = frames[0].size();
      if (n - from0 > 2 && !frames[0][n - 1].searching && frames[0][n - 2].searching) ended = n - from0;
    }
    EXPECT_GT(ended, 0u) << "channel 0's search did not end";
    Next(10);
    size_t searching = 0;
    for (size_t i = from1; i < frames[1].size(); ++i) searching += frames[1][i].searching ? 1 : 0;
    return searching;
  };
  size_t const alone = led();
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, c, 14, {uint8_t(200), 0}), 0);
  Next(6);
  size_t const selected = led();
  std::printf("[ figure ] behaviour 0, two-camera focus on: channel 1 searching on %zu frames with no master "
              "selected, on %zu with channel 0 selected\n",
              alone, selected);
  EXPECT_EQ(alone, 0u) << "a camera whose frames are its own group's master was driven";
  EXPECT_GT(selected, 0u) << "the selected master did not drive channel 1";
  SlaveHoldEnds();
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The host's two master/slave focus switches (0x8416 and 0x8417) off, with
// behaviour 0, two-camera focus on, channel 0 the selected master and the
// slave's phase detection holding: the master's search drives nothing on
// channel 1 and the estimate is not asked for; each camera's own one-shot
// then ends within 8 AF positions of its own best.
TEST_F(TwoCameraFocus, WithTheMasterSlaveSwitchesOffEachCameraFocusesOnItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  int const best1 = BestPosition(1, 0.5);
  int const best0 = BestPosition(0, 0.5);
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
  ASSERT_NO_FATAL_FAILURE(SlaveHolds());
  twocam::gEstimate = {500, best1 + 10, best1 + 30, best1 - 10, 255, 0};
  int const calls = twocam::gEstimateCalls;
  CAFNorrow::slaveEstimateSource = &twocam::Estimate;
  auto property = [&](int channel, uint32_t id, uint32_t value) { EXPECT_EQ(Property(channel, id, value), 0); };
  property(0, 0x732, 0);
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_APS_FOCUS_ENABLE, 0, 13, {0}), 0);
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_MASTER_SLAVE_CONTRAST_FOCUS_ENABLE, 1, 13, {0}), 0);
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, c, 14, {uint8_t(200), 0}), 0);
  Next(6);
  // The master's search, then 10 frames: channel 1 searches on none.
  size_t const from0 = frames[0].size(), from1 = frames[1].size();
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 0, 12), 0);
  property(0, 0x72B, 1);
  size_t ended = 0;
  for (size_t k = 0; k < 60 && ended == 0; ++k) {
    Next(1);
    size_t const n = frames[0].size();
    if (n - from0 > 2 && !frames[0][n - 1].searching && frames[0][n - 2].searching) ended = n - from0;
  }
  Next(10);
  size_t led = 0;
  for (size_t i = from1; i < frames[1].size(); ++i) led += frames[1][i].searching ? 1 : 0;
  EXPECT_GT(ended, 0u) << "the master's search did not end";
  EXPECT_EQ(led, 0u) << "the master drove channel 1 with both switches off";
  EXPECT_EQ(frames[1].back().lens, 200) << "channel 1's lens moved";
  // Each camera's own one-shot, two-camera focus still on.
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, c, 14, {uint8_t(200), 0}), 0);
  Next(6);
  size_t const own0 = frames[0].size(), own1 = frames[1].size();
  for (int c : {0, 1}) EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, c, 12), 0);
  size_t own[2] = {0, 0};
  for (size_t k = 0; k < 60 && (own[0] == 0 || own[1] == 0); ++k) {
    Next(1);
    size_t const from[2] = {own0, own1};
    for (int c : {0, 1}) {
      std::vector<Frame> const& f = frames[c];
      if (own[c] == 0 && f.size() - from[c] > 2 && !f.back().searching && f[f.size() - 2].searching)
        own[c] = f.size() - from[c];
    }
  }
  Next(2);
  CAFNorrow::slaveEstimateSource = nullptr;
  int const error[2] = {int(frames[0].back().lens) - best0, int(frames[1].back().lens) - best1};
  std::printf("[ figure ] two cameras, behaviour 0 with the master/slave switches off: master search %zu frames, "
              "channel 1 searching on %zu frames after it; own searches of %zu and %zu frames, errors %+d and %+d AF "
              "positions\n",
              ended, led, own[0], own[1], error[0], error[1]);
  for (int c : {0, 1}) {
    EXPECT_GT(own[c], 0u) << "camera " << c << ": its own search did not end";
    EXPECT_LE(std::abs(error[c]), 8) << "camera " << c;
  }
  EXPECT_EQ(twocam::gEstimateCalls, calls) << "the estimate was asked for";
  SlaveHoldEnds();
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// Two cameras led by the master's phase detection under behaviour 0, with
// two-camera focus on (property 0x72B): channel 0 (the selected master,
// whose frames are the focus master's) takes injected results of status 2
// that move its lens to their target; channel 1's own phase detection
// holds (status 1) but is not asked for (property 0x703). Once a result
// marks the master's move complete (its edge byte), the slave's search
// follows, stepping on the statistics window that result names, and ends on
// the slave's own best position; a later completed move to a target within
// 4 positions of that one leaves the slave where it is.
TEST_F(TwoCameraFocus, MasterPhaseDetectionLeadsTheSlavesSearchOnItsWindow) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  int const best1 = BestPosition(1, 0.5);
  int const best0 = BestPosition(0, 0.5);
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* af = static_cast<CAFNorrow*>(flow->AFGet(0));
  ASSERT_NE(af, nullptr);
  ASSERT_EQ(flow->AFGet(1), af) << "one focus filter for the pair";
  pdafstandin::PhaseDetectionStandIn pd0(0), pd1(1);
  // Per slave frame as it arrived: the window the filter holds for its search.
  std::vector<int32_t> slaveWindow(frames[1].size(), -1);
  auto const record = session->onFrame;
  session->onFrame = [&](fwtest::ReceivedFrame const& f) {
    size_t const before = frames[1].size();
    record(f);
    if (f.camera == 0) pd0.Frame(f.frame);
    if (f.camera == 1) pd1.Frame(f.frame);
    if (frames[1].size() > before) slaveWindow.push_back(af->SlaveWindowId(1));
  };
  ASSERT_TRUE(pd0.Start() && pd1.Start()) << "no phase-detection pipe on channel 0 or 1";
  auto property = [&](int channel, uint32_t id, uint32_t value) { EXPECT_EQ(Property(channel, id, value), 0); };
  CAFNorrow::slaveEstimateSource = nullptr;
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);  // channel 0's frames lead
  property(0, 0x72B, 1);
  property(0, 0x732, 0);
  property(1, 0x703, 0);
  constexpr uint32_t kWindow = 5;
  SecondWindow(0, kWindow);
  SecondWindow(1, kWindow);
  pd1.script = {1, 0.0f, 0, 0, 0, 0, 0.0f};
  pd0.script = {2, 0.0f, float(best0), int16_t(frames[0].back().lens), 0, 0, 1.0f, 0, kWindow};
  property(0, 0x701, 1);  // continuous focus: the master's phase detection drives its lens
  size_t const from0 = frames[0].size();
  size_t arrived = 0;
  for (size_t k = 0; k < 40 && arrived == 0; ++k) {
    Next(1);
    if (frames[0].back().lens == best0) arrived = frames[0].size() - from0;
  }
  ASSERT_GT(arrived, 0u) << "the master's lens never reached its phase-detection target " << best0;
  for (Frame const& f : frames[1]) EXPECT_FALSE(f.searching) << "the slave searched before the master's move ended";
  // The move complete: the slave's search starts and ends.
  size_t const from1 = frames[1].size();
  pd0.script.edge = 1;
  size_t start = 0, length = 0;
  for (size_t k = 0; k < 120 && length == 0; ++k) {
    Next(1);
    size_t const n1 = frames[1].size() - from1;
    if (start == 0 && n1 > 0 && frames[1].back().searching) start = n1;
    if (start != 0 && !frames[1].back().searching) length = n1 - start;
  }
  Next(2);
  int const error = int(frames[1].back().lens) - best1;
  int32_t const window = start != 0 ? slaveWindow[from1 + start - 1] : -1;
  std::printf("[ figure ] two cameras, phase detection on the master: its lens at the target %d after %zu frames "
              "(synchronised target %d); slave search on window %d started %zu frames after the move's end, %zu "
              "frames long, slave lens %u against its best %d: error %+d AF positions\n",
              best0, arrived, int(af->PdafSyncTarget(0)), int(window), start, length, frames[1].back().lens, best1,
              error);
  EXPECT_EQ(af->PdafSyncTarget(0), best0);
  ASSERT_GT(start, 0u) << "the slave's search never started";
  EXPECT_GT(length, 0u) << "the slave's search did not end";
  EXPECT_EQ(window, int32_t(kWindow)) << "the slave did not search on the master's window";
  EXPECT_LE(std::abs(error), 8);
  EXPECT_EQ(af->SlaveWindowId(1), -1) << "the window outlived the slave's search";
  // A completed move to a target 2 positions on: the slave stays.
  pd0.script.edge = 0;
  Next(3);
  uint16_t const slaveAt = frames[1].back().lens;
  pd0.script.lensTarget = float(best0 + 2);
  pd0.script.edge = 1;
  size_t const near1 = frames[1].size();
  Next(20);
  size_t searched = 0;
  for (size_t i = near1; i < frames[1].size(); ++i) searched += frames[1][i].searching ? 1 : 0;
  std::printf("[ figure ] two cameras, the master's next move to %d (2 positions on): %zu slave frames searching, "
              "slave lens %u -> %u, synchronised target %d\n",
              best0 + 2, searched, slaveAt, frames[1].back().lens, int(af->PdafSyncTarget(0)));
  EXPECT_EQ(frames[0].back().lens, best0 + 2);
  EXPECT_EQ(searched, 0u) << "the slave searched again for a target within 4 positions";
  EXPECT_EQ(frames[1].back().lens, slaveAt);
  EXPECT_EQ(af->PdafSyncTarget(0), best0) << "the synchronised target moved";
  pd0.Stop();
  pd1.Stop();
  ASSERT_TRUE(RunUntil([&] { return pd0.Ended() && pd1.Ended(); }, board::kSecond)) << "a stand-in did not end";
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The host's master selection (0x013a) is each frame's focus role. With
// channel 0 selected and leading by phase detection under behaviour 1, its
// completed move leaves its window on the slave's record, which the frames
// that follow keep; selecting channel 1 mid-stream is a role change that
// drops it.
TEST_F(TwoCameraFocus, SelectingAnotherMasterDropsTheSlaveWindow) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* af = static_cast<CAFNorrow*>(flow->AFGet(0));
  ASSERT_NE(af, nullptr);
  pdafstandin::PhaseDetectionStandIn pd0(0), pd1(1);
  std::vector<int32_t> window;  // the slave's window, frame by frame
  auto const record = session->onFrame;
  session->onFrame = [&](fwtest::ReceivedFrame const& f) {
    record(f);
    if (f.camera == 0) pd0.Frame(f.frame);
    if (f.camera == 1) pd1.Frame(f.frame), window.push_back(af->SlaveWindowId(1));
  };
  ASSERT_TRUE(pd0.Start() && pd1.Start()) << "no phase-detection pipe on channel 0 or 1";
  auto select = [&](uint32_t master) {
    uint32_t const status = Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {uint8_t(master), 0, 0, 0});
    std::printf("[ figure ] select master %u: status 0x%x\n", master, status);
  };
  select(0);
  std::vector<uint8_t> p(8);
  for (auto [channel, id, value] : {std::array<uint32_t, 3>{0, 0x72B, 1}, {1, 0x703, 0}}) {
    uint32_t const w[2] = {id, value};
    std::memcpy(p.data(), w, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, int(channel), 20, p), 0);
  }
  constexpr uint32_t kWindow = 5;
  SecondWindow(0, kWindow);
  SecondWindow(1, kWindow);
  pd1.script = {1, 0.0f, 0, 0, 0, 0, 0.0f};
  pd0.script = {2, 0.0f, 100.0f, int16_t(frames[0].back().lens), 0, 0, 1.0f, 0, kWindow};
  uint32_t const caf[2] = {0x701, 1};
  std::memcpy(p.data(), caf, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  Next(12);
  pd0.script.edge = 1;
  Next(4);
  size_t const kept = window.size();
  Next(10);
  int held = 0;
  for (size_t i = kept; i < window.size(); ++i) held += window[i] == int32_t(kWindow) ? 1 : 0;
  select(1);
  size_t const changed = window.size();
  Next(6);
  int dropped = 0;
  for (size_t i = changed; i < window.size(); ++i) dropped += window[i] == -1 ? 1 : 0;
  std::printf("[ figure ] slave window %d on %d of %zu frames with the roles kept; -1 on %d of %zu after channel 1 "
              "is selected\n",
              int(kWindow), held, changed - kept, dropped, window.size() - changed);
  EXPECT_EQ(held, int(changed - kept)) << "the window went with no role change";
  EXPECT_GE(dropped, int(window.size() - changed) - 1) << "the role change kept the window";
  EXPECT_EQ(af->SlaveWindowId(1), -1);
  // The new master's one-shot, started just before the host gives it the
  // master flag, runs to its end.
  size_t const from = frames[1].size();
  EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 1, 12), 0);
  uint32_t const flag[2] = {0x72B, 1};
  std::memcpy(p.data(), flag, 8);
  EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 1, 20, p), 0);
  size_t searched = 0, ended = 0;
  for (size_t k = 0; k < 60 && ended == 0; ++k) {
    Next(1);
    if (frames[1].size() > from && frames[1].back().searching) searched++;
    else if (searched > 0) ended = frames[1].size() - from;
  }
  std::printf("[ figure ] the new master's one-shot: %zu frames searching, ended %zu frames after the command\n",
              searched, ended);
  EXPECT_GT(searched, 5u) << "the one-shot was cut short";
  EXPECT_GT(ended, 0u) << "the one-shot did not end";
  pd0.Stop();
  pd1.Stop();
  ASSERT_TRUE(RunUntil([&] { return pd0.Ended() && pd1.Ended(); }, board::kSecond)) << "a stand-in did not end";
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}
// The host's flash (0x021c) on the back pair with the focus hint on: the
// cameras of the flash are the channel word's mask with bit 31; with bit 31
// and no mask, or with a plain word while the pair runs synchronised in a
// multi-camera session, the channel's sync group. A flash whose set holds
// both focusing cameras asks auto-focus for a two-camera flash (its focus
// completes when both cameras' has); a flash of one camera does not, and
// neither does a plain word outside synchronisation. With bit 31 the frame
// history takes the word's mask as its still-capture set. Each flash is
// answered 0 and runs on the addressed camera's capture.
TEST_F(TwoCameraFocus, AFlashAsksForBothCamerasFocusWhenItsSetHoldsThePair) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  auto* fv = static_cast<CFramevaultVodo*>(msc->FrameHistory());
  ASSERT_NE(fv, nullptr);
  CAFNorrow* af = dscfilters::AF(static_cast<CImageFlow*>(CObject::GetByName("Flow")), 0);
  ASSERT_NE(af, nullptr);
  CImageCaptureVano* ic[2] = {static_cast<CImageCaptureVano*>(CObject::GetByName("BackWide")),
                              static_cast<CImageCaptureVano*>(CObject::GetByName("BackTele"))};
  ASSERT_TRUE(ic[0] != nullptr && ic[1] != nullptr);
  std::vector<uint8_t> p(8);
  uint32_t const hint[2] = {0x741, 1};
  std::memcpy(p.data(), hint, 8);
  ASSERT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  // Two-camera focus (behaviour 1): a flash frame starts the partner's
  // search too.
  uint32_t const pair[2] = {0x72B, 1};
  std::memcpy(p.data(), pair, 8);
  ASSERT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  // One flash on channel 0 and its sequence to its end: the two-camera
  // request auto-focus took, the frame history's still set, and which
  // cameras' captures ran a flash.
  struct Seen {
    uint32_t status;
    uint8_t partner;
    uint32_t stillMask, stillBefore;
    bool flashed[2];
    size_t frames;  // to the sequence's end (0: it did not end)
    size_t partnerSearching, partnerSearchEnd;
  };
  auto flash = [&](uint32_t word) {
    Seen x{};
    x.stillBefore = fv->StillCaptureMask();
    // (The channel word is written whole: bit 31 and the mask with it.)
    session->Send(CISP_CMD_CH_AE_STROBE_PARAM_SET, -1, 48, [&](uint8_t* b) {
      std::memcpy(b + 8, &word, 4);
      std::memset(b + 12, 0, 36);
    });
    x.status = session->Steps().back().answered ? session->Steps().back().status : 0xFFFFu;
    x.partner = af->PreFlashPartner();
    x.stillMask = fv->StillCaptureMask();
    size_t const from = frames[1].size();
    for (size_t k = 0; k < 150 && x.frames == 0; ++k) {
      for (int c = 0; c < 2; ++c) x.flashed[c] = x.flashed[c] || ic[c]->FlashState() != CImageCaptureVano::FlashOff;
      if (k > 2 && ic[0]->FlashState() == CImageCaptureVano::FlashOff &&
          ic[1]->FlashState() == CImageCaptureVano::FlashOff)
        x.frames = k;
      Next(1);
      if (getenv("AF_TRACE"))
        std::printf("  %zu: flash %d %d stage %u %u, in flash %u %u, searching %d %d\n", k, ic[0]->FlashState(),
                    ic[1]->FlashState(), ic[0]->FlashRecord()[CImageCaptureVano::kFlashRecStage],
                    ic[1]->FlashRecord()[CImageCaptureVano::kFlashRecStage], af->InFlash(0), af->InFlash(1),
                    int(frames[0].back().searching), int(frames[1].back().searching));
    }
    // Channel 1's search under the flash: its frames searching and the
    // frame it ended.
    for (size_t i = from; i < frames[1].size(); ++i)
      if (frames[1][i].searching) x.partnerSearchEnd = i + 1 - from, x.partnerSearching++;
    Next(4);
    return x;
  };
  struct Case {
    char const* name;
    bool synchronised;
    uint32_t word;  // 0: the plain word of channel 0
    uint8_t partner;
    int stillMask;  // -1: left as it was
    int flashed;    // the camera whose capture runs the flash
  } const cases[] = {
      {"plain word, not synchronised", false, 0, 0, -1, 0},
      {"bit 31, channel 0 alone", false, 0x80000000u | 0x1u << 16, 0, 0x1, 0},
      {"bit 31, both named", false, 0x80000000u | 0x3u << 16, 1, 0x3, 0},
      {"plain word, synchronised session", true, 0, 1, -1, 0},
      {"bit 31 without a mask, synchronised session", true, 0x80000000u, 1, 0, 0},
  };
  bool sessionUp = false;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.synchronised && !sessionUp) {
      // The back pair's session (kind 1, channels 0 and 1), then
      // synchronisation mode 1 on the master.
      std::vector<uint32_t> words(14, 0);
      words[0] = 2 | 0x3u << 16;
      words[7] = 1;
      words[8] = 0x3u << 16;
      words[9] = 1;
      session->Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14,
                    [&](uint8_t* b) { std::memcpy(b + 8, words.data(), 4 * words.size()); });
      ASSERT_EQ(session->Steps().back().status, 0);
      ASSERT_NE(msc->SyncGroupGet(0), 255);
      ASSERT_EQ(msc->SyncGroupGet(0), msc->SyncGroupGet(1));
      EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
      EXPECT_EQ(Command(CISP_CMD_CH_MS_SYNC_SET, 0, 16, {1, 0, 0, 0}), 0);
      ASSERT_TRUE(msc->SyncMode());
      Next(10);
      sessionUp = true;
    }
    Seen const x = flash(c.word);
    std::printf("[ figure ] flash %s (word 0x%08x): status %u, two-camera %u, still mask 0x%x, flashed on %s%s; "
                "over after %zu frames, channel 1 searched %zu frames to frame %zu\n",
                c.name, c.word, x.status, x.partner, x.stillMask, x.flashed[0] ? "0 " : "", x.flashed[1] ? "1" : "",
                x.frames, x.partnerSearching, x.partnerSearchEnd);
    EXPECT_EQ(x.status, 0u);
    EXPECT_GT(x.frames, 0u) << "the sequence did not end";
    // A two-camera flash's focus ends with the later camera's search.
    if (c.partner != 0) {
      EXPECT_GE(x.frames + 1, x.partnerSearchEnd);
    }
    EXPECT_EQ(x.partner, c.partner);
    EXPECT_EQ(x.stillMask, c.stillMask < 0 ? x.stillBefore : uint32_t(c.stillMask));
    EXPECT_TRUE(x.flashed[c.flashed]) << "no flash on the camera it went to";
    EXPECT_FALSE(x.flashed[1 - c.flashed]) << "a flash on the other camera";
  }
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SYNC_SET, 0, 16, {0, 0, 0, 0}), 0);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// A flash whose set holds both focusing cameras (bit 31, both named) is a
// two-camera flash, but its focus can complete on both cameras only when
// the partner searches under it too: coordination on (0x72B) with
// behaviour 1. Otherwise the partner never searches and the flash ends on
// the flashed camera's own search. Each sequence ends within 150 frames
// and channel 0 searched under it.
TEST_F(TwoCameraFocus, APairFlashEndsWhetherOrNotThePartnerSearchesUnderIt) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  CAFNorrow* af = dscfilters::AF(static_cast<CImageFlow*>(CObject::GetByName("Flow")), 0);
  ASSERT_NE(af, nullptr);
  CImageCaptureVano* ic[2] = {static_cast<CImageCaptureVano*>(CObject::GetByName("BackWide")),
                              static_cast<CImageCaptureVano*>(CObject::GetByName("BackTele"))};
  ASSERT_TRUE(ic[0] != nullptr && ic[1] != nullptr);
  auto property = [&](uint32_t id, uint32_t value) {
    std::vector<uint8_t> p(8);
    uint32_t const w[2] = {id, value};
    std::memcpy(p.data(), w, 8);
    return Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p);
  };
  ASSERT_EQ(property(0x741, 1), 0u);
  struct Case {
    char const* name;
    uint32_t coordination, behaviour;
    bool partnerSearches;
  } const cases[] = {
      {"coordination off", 0, 1, false},
      {"coordination on, behaviour 0", 1, 0, false},
      {"coordination on, behaviour 1", 1, 1, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(property(0x732, c.behaviour), 0u);
    ASSERT_EQ(property(0x72B, c.coordination), 0u);
    Next(4);
    uint32_t const word = 0x80000000u | 0x3u << 16;
    session->Send(CISP_CMD_CH_AE_STROBE_PARAM_SET, -1, 48, [&](uint8_t* b) {
      std::memcpy(b + 8, &word, 4);
      std::memset(b + 12, 0, 36);
    });
    ASSERT_TRUE(session->Steps().back().answered);
    EXPECT_EQ(session->Steps().back().status, 0);
    EXPECT_EQ(af->PreFlashPartner(), 1) << "no two-camera flash";
    size_t const from[2] = {frames[0].size(), frames[1].size()};
    size_t over = 0;
    int lastState = -1;
    for (size_t k = 0; k < 150 && over == 0; ++k) {
      Next(1);
      lastState = ic[0]->FlashState();
      if (k > 2 && lastState == CImageCaptureVano::FlashOff) over = k;
    }
    size_t searched[2] = {0, 0}, searchEnd[2] = {0, 0};
    for (int ch = 0; ch < 2; ++ch)
      for (size_t i = from[ch]; i < frames[ch].size(); ++i)
        if (frames[ch][i].searching) searched[ch]++, searchEnd[ch] = i + 1 - from[ch];
    std::printf("[ figure ] pair flash, %s: over after %zu frames (last state %d), channel 0 searched %zu frames "
                "to frame %zu, channel 1 %zu to frame %zu\n",
                c.name, over, lastState, searched[0], searchEnd[0], searched[1], searchEnd[1]);
    EXPECT_GT(over, 0u) << "the sequence did not end";
    EXPECT_GT(searched[0], 0u) << "no search under the flash";
    if (!c.partnerSearches) {
      EXPECT_EQ(searched[1], 0u) << "the partner searched";
    } else {
      EXPECT_GT(searched[1], 0u) << "the partner did not search";
      // Its focus completes with the later camera's search.
      EXPECT_GE(over + 1, std::max(searchEnd[0], searchEnd[1]));
    }
    EXPECT_EQ(af->PreFlashPartner(), 0) << "the two-camera flag outlived its flash";
    EXPECT_EQ(af->InFlash(0) | af->InFlash(1), 0) << "a camera still in the flash";
    Next(4);
  }
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The master flag a focus command gives two-camera focus (0x72B): 1 with
// bit 31 of the channel word; otherwise the multi-camera session's flag,
// but only while frame skipping is controlled (the pair synchronised),
// whatever the channel's own frame-skipping-allowed flag says (1 from the
// channel's set-up). Shown on the one-shot; the focus hint takes the same.
TEST_F(TwoCameraFocus, TheFocusCommandsMasterFlagNeedsTheSessionAndSynchronisation) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  CAFNorrow* af = dscfilters::AF(static_cast<CImageFlow*>(CObject::GetByName("Flow")), 0);
  ASSERT_NE(af, nullptr);
  // The flag the command writes, over the opposite one written before it.
  auto flag = [&](uint32_t id, uint32_t word, unsigned expected) {
    std::vector<uint8_t> p(8);
    uint32_t const before[2] = {0x72B, 1 - expected};
    std::memcpy(p.data(), before, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
    // (The channel word is written whole: bit 31 with it.)
    uint32_t const channelWord = word;
    session->Send(id, -1, 12, [&](uint8_t* b) { std::memcpy(b + 8, &channelWord, 4); });
    EXPECT_TRUE(session->Steps().back().answered);
    EXPECT_EQ(session->Steps().back().status, 0);
    Next(2);
    return unsigned(af->MultiCamFocus());
  };
  struct Step {
    char const* name;
    int stage;  // 0 alone, 1 in a session, 2 synchronised in it, 3 synchronisation ended
    uint32_t word;
    unsigned expected;
  } const steps[] = {
      {"alone, plain word", 0, 0, 0},
      {"alone, bit 31", 0, 0x80000000u, 1},
      {"session, not synchronised", 1, 0, 0},
      {"session, synchronised", 2, 0, 1},
      {"session, synchronisation ended", 3, 0, 0},
  };
  int stage = 0;
  for (Step const& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.stage == 1 && stage == 0) {
      std::vector<uint32_t> words(14, 0);
      words[0] = 2 | 0x3u << 16;
      words[7] = 1;
      words[8] = 0x3u << 16;
      words[9] = 1;
      session->Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14,
                    [&](uint8_t* b) { std::memcpy(b + 8, words.data(), 4 * words.size()); });
      ASSERT_EQ(session->Steps().back().status, 0);
    }
    if (s.stage == 2 && stage == 1) {
      EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
      EXPECT_EQ(Command(CISP_CMD_CH_MS_SYNC_SET, 0, 16, {1, 0, 0, 0}), 0);
      ASSERT_TRUE(msc->SyncMode());
    }
    if (s.stage == 3 && stage == 2) {
      EXPECT_EQ(Command(CISP_CMD_CH_MS_SYNC_SET, 0, 16, {0, 0, 0, 0}), 0);
      ASSERT_FALSE(msc->SyncMode());
    }
    stage = s.stage;
    EXPECT_EQ(flag(CISP_CMD_CH_AF_ONE_SHOT, s.word, s.expected), s.expected);
  }
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The bracket wait across the back pair synchronised (one sync group, the
// controller's master/slave sync on, channel 0 the master): a bracket
// command for the group (bit 31 of its channel word) is answered only once
// both cameras have run no search for the settle time; the same command
// for the master alone is answered on channel 0's focus while channel 1
// still searches.
TEST_F(TwoCameraFocus, ASynchronisedPairsBracketWaitsForBothCameras) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  // The back pair's session (kind 1, channels 0 and 1): the count at byte
  // 36, then the session's channel mask and kind.
  std::vector<uint32_t> words(14, 0);
  words[0] = 2 | 0x3u << 16;
  words[7] = 1;
  words[8] = 0x3u << 16;
  words[9] = 1;
  session->Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14,
                [&](uint8_t* b) { std::memcpy(b + 8, words.data(), 4 * words.size()); });
  ASSERT_EQ(session->Steps().back().status, 0);
  ASSERT_NE(msc->SyncGroupGet(0), 255);
  ASSERT_EQ(msc->SyncGroupGet(0), msc->SyncGroupGet(1));
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
  // No host row of this image sets the controller's master/slave sync flag
  // (0x0138 leaves it as it is): it is set here.
  msc->SyncModeSet(true);
  constexpr uint32_t kSettleMs = 200;
  std::vector<uint8_t> settle(8, 0);
  uint32_t const us = kSettleMs * 1000;
  std::memcpy(settle.data() + 4, &us, 4);
  EXPECT_EQ(Command(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 0, 20, settle), 0);
  Next(15);  // the pair's exposure settles in its session
  std::vector<uint8_t> bracket(kBktCmdLength - 12, 0);
  bracket[kBktCmdCount - 12] = 1;  // one bracket at the AE's exposure
  for (bool group : {false, true}) {
    EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 1, 14, {uint8_t(200), 0}), 0);
    Next(6);
    size_t const from = frames[1].size();
    EXPECT_EQ(Command(CISP_CMD_CH_AF_ONE_SHOT, 1, 12), 0);
    board::Time const sent = board::Now();
    // (The channel word is written whole: bit 31 asks for the group.)
    uint32_t const word = group ? 0x80000000u : 0;
    session->Send(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, -1, kBktCmdLength, [&](uint8_t* b) {
      std::memcpy(b + 8, &word, 4);
      std::memcpy(b + 12, bracket.data(), bracket.size());
    });
    uint32_t const status = session->Steps().back().status;
    board::Time const answered = board::Now();
    // Channel 1's search: its first frame searching and the frame it ended.
    board::Time ended = 0;
    bool seen = false;
    size_t searched = 0;
    for (size_t k = 0; k < 90 && ended == 0; ++k) {
      searched = 0;
      for (size_t i = from; i < frames[1].size() && ended == 0; ++i) {
        seen = seen || frames[1][i].searching;
        searched += frames[1][i].searching ? 1 : 0;
        if (seen && !frames[1][i].searching) ended = frames[1][i].at;
      }
      if (ended == 0) Next(1);
    }
    auto ms = [&](board::Time t) { return double(int64_t(t - sent)) / double(board::kMillisecond); };
    std::printf("[ figure ] bracket %s, settle %u ms: status %u, answered after %.0f ms; channel 1's search of %zu "
                "frames ended after %.0f ms at %u\n",
                group ? "for the synchronised pair" : "for the master alone", kSettleMs, status, ms(answered),
                searched, ms(ended), unsigned(frames[1].back().lens));
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(seen && ended != 0) << "channel 1's search did not run to its end";
    EXPECT_GT(searched, 10u) << "channel 1's search was cut short";
    if (group) {
      EXPECT_GE(ms(answered), ms(ended) + kSettleMs - 40) << "answered before channel 1 had settled";
      EXPECT_LT(ms(answered), ms(ended) + kSettleMs + 200);
    } else {
      EXPECT_LT(ms(answered), ms(ended)) << "the master alone waited for channel 1";
    }
  }
  msc->SyncModeSet(false);
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}

// The synchronised pair's bracket wait while channel 1 is a led slave
// (two-camera focus on, behaviour 0, its phase detection holding) with a
// manual move the host sent it, held until its master drives it: the held
// move sends the lens nothing, and the bracket for the group is answered
// after the settle time, not at the wait's 3.9 s limit.
TEST_F(TwoCameraFocus, ALedSlavesHeldMoveDoesNotHoldThePairsBracketWait) {
  ASSERT_NO_FATAL_FAILURE(StreamWithBothWindows());
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  std::vector<uint32_t> words(14, 0);
  words[0] = 2 | 0x3u << 16;
  words[7] = 1;
  words[8] = 0x3u << 16;
  words[9] = 1;
  session->Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14,
                [&](uint8_t* b) { std::memcpy(b + 8, words.data(), 4 * words.size()); });
  ASSERT_EQ(session->Steps().back().status, 0);
  EXPECT_EQ(Command(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, {0, 0, 0, 0}), 0);
  msc->SyncModeSet(true);
  ASSERT_NO_FATAL_FAILURE(SlaveHolds());
  std::vector<uint8_t> p(8);
  for (auto [id, value] : {std::array<uint32_t, 2>{0x72B, 1}, {0x732, 0}}) {
    uint32_t const w[2] = {id, value};
    std::memcpy(p.data(), w, 8);
    EXPECT_EQ(Command(CISP_CMD_CH_PROPERTY_WRITE, 0, 20, p), 0);
  }
  constexpr uint32_t kSettleMs = 200;
  std::vector<uint8_t> settle(8, 0);
  uint32_t const us = kSettleMs * 1000;
  std::memcpy(settle.data() + 4, &us, 4);
  EXPECT_EQ(Command(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 0, 20, settle), 0);
  Next(15);
  uint16_t const before = frames[1].back().lens;
  uint8_t const to = before == 120 ? 140 : 120;
  EXPECT_EQ(Command(CISP_CMD_NORROW_CH_AF_FOCUS_POS_OVERRIDE_SET, 1, 14, {to, 0}), 0);
  Next(6);
  ASSERT_EQ(frames[1].back().lens, before) << "the led slave's manual move was not held";
  std::vector<uint8_t> bracket(kBktCmdLength - 12, 0);
  bracket[kBktCmdCount - 12] = 1;
  board::Time const sent = board::Now();
  uint32_t const word = 0x80000000u;  // the group
  session->Send(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, -1, kBktCmdLength, [&](uint8_t* b) {
    std::memcpy(b + 8, &word, 4);
    std::memcpy(b + 12, bracket.data(), bracket.size());
  });
  uint32_t const status = session->Steps().back().status;
  double const ms = double(int64_t(board::Now() - sent)) / double(board::kMillisecond);
  std::printf("[ figure ] bracket for the pair, settle %u ms, the led slave's manual move held: status %u, answered "
              "after %.0f ms; slave lens %u\n",
              kSettleMs, status, ms, unsigned(frames[1].back().lens));
  EXPECT_EQ(status, 0u);
  EXPECT_GE(ms, kSettleMs - 40.0);
  EXPECT_LT(ms, kSettleMs + 400.0) << "the wait ran on for the held move";
  EXPECT_EQ(frames[1].back().lens, before);
  msc->SyncModeSet(false);
  ASSERT_NO_FATAL_FAILURE(SlaveHoldEnds());
  EXPECT_TRUE(session->Stop() && session->TearDown() && session->PowerOff()) << session->FirstFailure();
}
}  // namespace
