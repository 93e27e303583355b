// The exposure sequences on the streamed board, read from the frames the
// host receives and from what the sensor model really did for each frame:
//   bracketing:  the host asks for a burst (EV steps around the AE exposure,
//                or times and gains given), and each bracket frame comes
//                with the exposure it asked for, within the burst's own
//                limits; afterwards the AE goes on from where it was.
//   flash:       the host's flash request runs capture's flash sequence; an
//                LED flash chip lights the scene on the pre-flash frames, the
//                AE measures them and the main-flash frames carry the
//                exposure it computed; with the strobe held over the main
//                frames, the sensor's strobe pin fires the flash on them.
//   slow sync:   the host's setting against this sensor's tuning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "AEFrames.h"
#include "AEStream.h"
#include "camera_board.h"
#include "flash.h"
#include "i2c.h"
#include "controller/target/eCIspCmdID.h"
#include "controller/target/sCIspCmdAEBracketing.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "common/controller/target/CIspCmd.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CObject.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx229.h"
#include "strobe_line.h"
#include "world.h"

namespace {

using Frame = aee2e::AEFrame;

constexpr double kLineUs = 13;  // one line of the binned mode, rounded up

class AESequences : public aee2e::AEStreamTest<Frame> {
 protected:
  // A bracket command is answered once auto-focus has settled and holds
  // the lens for the burst (by its settle time, 0x0242; at most 3.9 s).
  AESequences() { commandLimit = 5 * board::kSecond; }

  // The plain bracket command with the EV offsets `ev` (1/256 EV); its
  // answer's status.
  uint16_t SendEVBracket(std::vector<int16_t> const& ev) {
    return SendCommand(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, [&](uint8_t* p) {
      uint16_t const n = uint16_t(ev.size());
      std::memcpy(p + kBktCmdCount, &n, 2);
      for (size_t i = 0; i < ev.size(); ++i) std::memcpy(p + kBktCmdEvBias + 2 * i, &ev[i], 2);
    });
  }

  // The flash chip by the camera, its light on the scene: `luxPerMilliamp`
  // of the LEDs' current while they are lit.
  void WithFlash(double luxPerMilliamp) {
    flashChip.emplace();
    chips::Bus(1).Attach(&*flashChip);
    flashLuxPerMilliamp = luxPerMilliamp;
  }
  double FlashLux(double start, double seconds) const {
    return flashChip ? chips::FlashLux(*flashChip, flashLuxPerMilliamp, start, seconds) : 0;
  }

  void Boot(double lux) { BootScene(aee2e::GreyCard(), lux); }

  void BeforeBoot() override {
    if (!flashChip) return;
    // The chip's strobe input follows the sensor's strobe pin; its light
    // falls on the scene.
    sensors->Sensor(0)->render.extraLux = chips::FlashLight(&*flashChip, flashLuxPerMilliamp);
    sensors->Sensor(0)->strobe.Follow(&*flashChip);
  }

  // Camera 0's frames, each with capture's flash state as it arrived; the
  // other cameras' frames go to otherFrames.
  bool ReadFrame(fwtest::ReceivedFrame const& f, Frame* l) override {
    if (!aee2e::ReadAEFrame(f, l)) return false;
    if (f.camera != 0) {
      if (f.camera < 4) otherFrames[f.camera].push_back(*l);
      return false;
    }
    if (auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("BackWide"))) {
      uint32_t stage = 0;
      std::memcpy(&stage, ic->FlashRecord() + CImageCaptureVano::kFlashRecStage, 4);
      flashStates.push_back(ic->FlashState() * 100 + int(stage));
      // The main flash's light against the pre-flash's that capture hands
      // the AE with the pre-flash (8.8 current ratio x 8.8 unity word).
      uint32_t current = 0;
      uint16_t unity = 0;
      std::memcpy(&current, ic->FlashRecord() + CImageCaptureVano::kFlashRecCurrent, 4);
      std::memcpy(&unity, ic->FlashRecord() + CImageCaptureVano::kFlashRecUnity, 2);
      if (current != 0 && unity != 0) mainToPre = current / 256.0 * (unity / 256.0);
    } else {
      flashStates.push_back(-1);
    }
    return true;
  }

  void TearDown() override {
    if (getenv("AE_LOG") != nullptr) std::fputs(host->TerminalText().c_str(), stderr);
    aee2e::AEStreamTest<Frame>::TearDown();
    if (flashChip) {
      if (sensors) sensors->Sensor(0)->strobe.Unfollow(&*flashChip);
      chips::Bus(1).Detach(&*flashChip);
    }
  }

  std::vector<int> flashStates;  // per frame as it arrived: capture's flash state x 100 + the record's stage
  std::optional<chips::Lm3566Chip> flashChip;
  double flashLuxPerMilliamp = 0;
  double mainToPre = 0;  // the main flash's light over the pre-flash's, from capture's flash record
  std::vector<Frame> otherFrames[4];
};

// What one bracket frame asked for: an integration time and a total gain
// (manual brackets), or an exposure product relative to the AE's (EV steps).
struct Asked {
  double us = 0, gain = 0;  // manual
  double ratio = 0;         // EV steps: frame EIT / AE EIT
};

// The first run of consecutive frames from `from` on whose sensor exposure
// is what each bracket asked; its start, or -1.
long FindBurst(std::vector<Frame> const& f, std::vector<Asked> const& asked, double eit, size_t from = 0) {
  auto fits = [&](Frame const& l, Asked const& a) {
    if (l.sensorUs <= 0) return false;
    if (a.ratio > 0) return std::fabs(l.Eit() / (eit * a.ratio) - 1) <= 0.05;
    return std::fabs(l.sensorUs - a.us) <= kLineUs && std::fabs(l.sensorGain / a.gain - 1) <= 0.03;
  };
  for (size_t s = from; s + asked.size() <= f.size(); ++s) {
    bool all = true;
    for (size_t i = 0; i < asked.size() && all; ++i) all = fits(f[s + i], asked[i]);
    if (all) return long(s);
  }
  return -1;
}

// The metadata of a frame tells the exposure the sensor used.
bool MetadataMatches(Frame const& l) {
  return std::fabs(double(l.exposureUs) - l.sensorUs) <= kLineUs &&
         std::fabs(l.gain / 256.0 / l.sensorGain - 1) <= 0.03;
}

double MeanEit(std::vector<Frame> const& f, size_t from) {
  double s = 0;
  for (size_t i = from; i < f.size(); ++i) s += f[i].Eit();
  return f.size() > from ? s / double(f.size() - from) : 0;
}

// Manual brackets: three frames with given times and gains arrive one after
// the other, each as asked at the sensor and in its metadata; the AE then
// comes back to its own exposure.
TEST_F(AESequences, ManualBracketFramesCarryTheirExposures) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  std::vector<Asked> const asked = {{2000, 1.0, 0}, {4000, 2.0, 0}, {8000, 1.5, 0}};
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_BRACKETING_MANUAL_SET, kBktManLength,
                    [&](uint8_t* p) {
                      uint16_t const n = uint16_t(asked.size());
                      std::memcpy(p + kBktManCount, &n, 2);
                      for (size_t i = 0; i < asked.size(); ++i) {
                        uint32_t const us = uint32_t(asked[i].us);
                        uint16_t const g = uint16_t(asked[i].gain * 256);
                        std::memcpy(p + kBktManExposure + 4 * i, &us, 4);
                        std::memcpy(p + kBktManGain + 2 * i, &g, 2);
                      }
                    }),
            0);
  std::vector<Frame> const after = Next(30);
  ASSERT_EQ(after.size(), 30u);
  long const at = FindBurst(after, asked, eit);
  ASSERT_GE(at, 0) << "no run of frames with the asked exposures";
  size_t metaOff = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    Frame const& l = after[size_t(at) + i];
    if (!MetadataMatches(l)) ++metaOff;
    std::printf("manual bracket %zu: asked %.0f us x %.2f, sensor %.1f us x %.3f, metadata %u us x %.3f\n", i,
                asked[i].us, asked[i].gain, l.sensorUs, l.sensorGain, l.exposureUs, l.gain / 256.0);
  }
  double const back = std::log2(MeanEit(after, 25) / eit);
  std::printf("manual bracket: first bracket frame %ld frames after the command; AE after it %.2f EV from before\n",
              at, back);
  EXPECT_EQ(metaOff, 0u) << "bracket frames whose metadata differs from the sensor";
  EXPECT_LE(at, 8) << "the burst came late";
  EXPECT_NEAR(back, 0, 0.15);
}

// EV steps around the AE's exposure: -1, 0, +1 and +2 EV; each frame's
// exposure product is the AE's times 2^EV.
TEST_F(AESequences, EVBracketFramesStepAroundTheAEExposure) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  std::vector<int16_t> const ev = {-256, 0, 256, 512};
  std::vector<Asked> asked;
  for (int16_t e : ev) asked.push_back({0, 0, std::exp2(e / 256.0)});
  ASSERT_EQ(SendEVBracket(ev), 0);
  std::vector<Frame> const after = Next(30);
  ASSERT_EQ(after.size(), 30u);
  long const at = FindBurst(after, asked, eit);
  for (size_t i = 0; at >= 0 && i < asked.size(); ++i) {
    Frame const& l = after[size_t(at) + i];
    std::printf("EV bracket %+.0f EV: exposure x%.3f of the AE's (%.1f us x %.3f), metadata %s\n", ev[i] / 256.0,
                l.Eit() / eit, l.sensorUs, l.sensorGain, MetadataMatches(l) ? "matches" : "differs");
    EXPECT_TRUE(MetadataMatches(l)) << "bracket " << i;
  }
  ASSERT_GE(at, 0) << "no run of frames stepping by the asked EV";
  double const back = std::log2(MeanEit(after, 25) / eit);
  std::printf("EV bracket: first frame %ld frames after the command; AE after it %.2f EV from before\n", at, back);
  EXPECT_LE(at, 8);
  EXPECT_NEAR(back, 0, 0.15);
}

// Auto-focus settles and holds the lens before the burst is set up: a
// bracket command of any form is answered only once the focus filter has
// run no search for the settle time, and the burst follows. The plain form
// takes the time the host gave by 0x0242 (us); the unified and multi-channel
// forms carry their own (ms) in their focus block.
TEST_F(AESequences, BracketCommandWaitsForFocusToSettle) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Next(15).size(), 15u);
  std::vector<int16_t> const ev = {-256, 256};
  std::vector<Asked> asked;
  for (int16_t e : ev) asked.push_back({0, 0, std::exp2(e / 256.0)});
  auto unified = [&](uint32_t ms) {
    return [&ev, ms](uint8_t* p) {
      sAEUnifiedBracketingParams ub;
      std::memset(&ub, 0, sizeof ub);
      ub.frameCount = uint8_t(ev.size());
      for (size_t i = 0; i < ev.size(); ++i) ub.ev[i] = ev[i];
      std::memcpy(p + kUBCmdParams, &ub, sizeof ub);
      std::memcpy(p + kUBCmdFocus + kUBFocusTimeout, &ms, 4);
    };
  };
  auto multi = [&](uint32_t ms) {
    return [&ev, ms](uint8_t* p) {
      sAEMultiChUnifiedBracketingParams mc;
      std::memset(&mc, 0, sizeof mc);
      mc.channelCount = 1;
      mc.frameCount = uint16_t(ev.size());
      for (size_t i = 0; i < ev.size(); ++i) mc.channels[0].frames[i].ev = ev[i];
      std::memcpy(p + kMUBCmdParams, &mc, sizeof mc);
      std::memcpy(p + kMUBCmdFocus + kUBFocusTimeout, &ms, 4);
    };
  };
  struct Case {
    char const* what;
    uint32_t settleMs;
    uint32_t id, length;
    std::function<void(uint8_t*)> fill;  // null: the plain EV bracket after 0x0242
  } const cases[] = {
      {"plain, 0x0242", 150, CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, {}},
      {"plain, 0x0242", 1000, CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, {}},
      {"unified", 300, CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength, unified(300)},
      {"multi-channel", 600, CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength, multi(600)},
  };
  for (Case const& c : cases) {
    if (!c.fill) {
      ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20,
                            [&](uint8_t* p) {
                              uint32_t const us = c.settleMs * 1000;
                              std::memcpy(p + 16, &us, 4);
                            }),
                0);
    }
    double const eit = MeanEit(Next(10), 5);
    board::Time const sent = board::Now();
    ASSERT_EQ(c.fill ? SendCommand(c.id, c.length, c.fill) : SendEVBracket(ev), 0) << c.what;
    double const waitedMs = double(board::Now() - sent) / double(board::kMillisecond);
    std::vector<Frame> const after = Next(20);
    long const at = FindBurst(after, asked, eit);
    std::printf("%s, settle %u ms: the bracket command answered after %.0f ms, the burst %ld frames later\n", c.what,
                c.settleMs, waitedMs, at);
    EXPECT_GE(waitedMs, c.settleMs) << c.what << ": answered before focus had settled";
    EXPECT_LT(waitedMs, c.settleMs + 200.0) << c.what;
    EXPECT_GE(at, 0) << c.what << ": no burst after the answer";
    EXPECT_LE(at, 8) << c.what;
  }
}

// The bracket command's AF windows (an id and a rectangle in thousandths of
// the zoom window each) become the burst's on the channel's statistics:
// each mapped into statistics coordinates under its own id, and the set
// marked configured. A window of size 0, an id past the 16 bracket windows,
// a rectangle past the frame, or more windows than the command holds is
// refused with a logged line, and none of that command's windows is taken.
TEST_F(AESequences, BracketAFWindowsReachTheStatisticsAndBadOnesAreRefused) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  ASSERT_EQ(Next(10).size(), 10u);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET, 20,
                        [](uint8_t* p) {
                          uint32_t const us = 50000;
                          std::memcpy(p + 16, &us, 4);
                        }),
            0);
  auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  auto* pc = static_cast<CAlgoControlVuno*>(msc->ProcessingControl());
  ASSERT_NE(pc, nullptr);
  sAlgoControlStatsStream const* st = pc->StatStream(0, 0);
  ASSERT_NE(st, nullptr);
  sCIspRect const zoom = msc->StatZoomWindow(msc->ChannelRecord(0));
  struct Window {
    uint32_t id;
    uint16_t r[4];
  };
  auto send = [&](std::vector<Window> const& w, uint16_t count) {
    return SendCommand(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength, [&](uint8_t* p) {
      uint16_t const n = 1;
      std::memcpy(p + kBktCmdCount, &n, 2);
      std::memcpy(p + kBktCmdAFCount, &count, 2);
      for (size_t i = 0; i < w.size() && i < kBktCmdMaxAFWindows; ++i) {
        std::memcpy(p + kBktCmdAFRects + kBktCmdAFRectSize * i, &w[i].id, 4);
        std::memcpy(p + kBktCmdAFRects + kBktCmdAFRectSize * i + 4, w[i].r, 8);
      }
    });
  };
  ASSERT_EQ(send({{0, {250, 250, 500, 500}}, {7, {0, 0, 100, 1000}}}, 2), 0);
  Next(3);
  sAlgoRect const& w0 = st->bracketAfWin[0];
  sAlgoRect const& w7 = st->bracketAfWin[7];
  std::printf("bracket AF windows in the %u x %u zoom window at (%u, %u): #0 (%u, %u, %u, %u), #7 (%u, %u, %u, %u), "
              "configured %u\n",
              zoom.width, zoom.height, zoom.x, zoom.y, w0.x, w0.y, w0.w, w0.h, w7.x, w7.y, w7.w, w7.h,
              st->bracketAfApplied);
  auto near = [](uint32_t got, double want) { return std::fabs(double(got) - want) <= 4; };
  EXPECT_TRUE(near(w0.x, zoom.x + zoom.width / 4.0) && near(w0.y, zoom.y + zoom.height / 4.0));
  EXPECT_TRUE(near(w0.w, zoom.width / 2.0) && near(w0.h, zoom.height / 2.0));
  EXPECT_TRUE(near(w7.x, zoom.x) && near(w7.w, zoom.width / 10.0) && near(w7.h, zoom.height));
  EXPECT_EQ(st->bracketAfWin[1].w, 0u) << "a window the command did not name";
  EXPECT_EQ(st->bracketAfApplied, 1u);
  struct Bad {
    char const* what;
    std::vector<Window> windows;
    uint16_t count;
    char const* logged;
  } const bad[] = {
      {"size 0", {{3, {100, 100, 200, 200}}, {4, {100, 100, 0, 200}}}, 2, "bracket AF window #4 [100, 100, 0, 200] refused"},
      {"id 16", {{3, {100, 100, 200, 200}}, {16, {100, 100, 200, 200}}}, 2, "bracket AF window #16 [100, 100, 200, 200]"},
      {"past the frame", {{3, {100, 100, 200, 200}}, {5, {900, 100, 200, 200}}}, 2,
       "bracket AF window #5 [900, 100, 200, 200] refused"},
      {"17 windows", {{3, {100, 100, 200, 200}}}, 17, "17 AF windows (max 16)"},
  };
  for (Bad const& b : bad) {
    uint16_t const status = send(b.windows, b.count);
    Next(2);
    std::printf("bracket AF windows, %s: status %u, window #3 width %u\n", b.what, status, st->bracketAfWin[3].w);
    EXPECT_NE(status, 0) << b.what;
    EXPECT_NE(host->TerminalText().find(b.logged), std::string::npos) << b.what;
    EXPECT_EQ(st->bracketAfWin[3].w, 0u) << b.what << ": a window of a refused command was taken";
  }
}

// The burst's limits: a longest integration of 4 ms and a gain cap of x2
// hold for the bracket frames (+2 EV needs 4x the AE's exposure: the time
// stops at the limit, the gain makes up what it can) and are lifted after
// it, so a later light that wants a longer exposure gets it.
TEST_F(AESequences, BracketLimitsHoldForTheBurstOnly) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  ASSERT_GT(settled.back().sensorUs, 2500) << "the light asks too short an exposure for the limit";
  std::vector<int16_t> const ev = {0, 512};
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, kBktCmdLength,
                    [&](uint8_t* p) {
                      uint16_t const n = uint16_t(ev.size()), gainCap = 0x200;
                      uint32_t const ms = 4;
                      std::memcpy(p + kBktCmdCount, &n, 2);
                      for (size_t i = 0; i < ev.size(); ++i) std::memcpy(p + kBktCmdEvBias + 2 * i, &ev[i], 2);
                      std::memcpy(p + kBktCmdMaxIntegration, &ms, 4);
                      std::memcpy(p + kBktCmdMaxGain, &gainCap, 2);
                    }),
            0);
  std::vector<Frame> const after = Next(12);
  ASSERT_EQ(after.size(), 12u);
  // The burst: the +2 EV frame is the one after the AE's own exposure whose
  // product is above it.
  long at = -1;
  for (size_t i = 0; i + 1 < after.size() && at < 0; ++i)
    if (after[i + 1].Eit() > eit * 1.5) at = long(i);
  ASSERT_GE(at, 0) << "no +2 EV frame";
  Frame const& up = after[size_t(at) + 1];
  std::printf("bracket limits 4 ms, x2: +2 EV frame %.1f us x %.3f = x%.2f of the AE's exposure (asked x4, "
              "at most x%.2f)\n",
              up.sensorUs, up.sensorGain, up.Eit() / eit, 4000 * 2 / settled.back().sensorUs);
  EXPECT_LE(up.sensorUs, 4000 + kLineUs) << "an integration past the bracket's limit";
  EXPECT_LE(up.sensorGain, 2 * 1.03) << "a gain past the bracket's cap";
  EXPECT_NEAR(up.Eit(), 4000 * 2, 4000 * 2 * 0.05) << "the limits were not used to the full";
  // Lifted: 2 EV less light wants the AE's exposure x4, past both limits.
  light.stepAtSeconds = double(board::Now()) * 1e-9;
  light.stepEv = -2;
  sensors->SetLight(light);
  std::vector<Frame> const dark = Next(25);
  ASSERT_EQ(dark.size(), 25u);
  double const moved = std::log2(MeanEit(dark, 20) / eit);
  std::printf("after the burst, 2 EV less light: exposure %.1f us x %.3f, %.2f EV from before\n", dark.back().sensorUs,
              dark.back().sensorGain, moved);
  EXPECT_NEAR(moved, 2, 0.15) << "the bracket's limits still hold";
}

// Flash exposure: the host's flash request runs capture's flash sequence.
// The pre-flash lights the card (the LED chip's torch current, 1 lux a mA on
// the scene) and the AE converges on it: its exposure comes down by the
// share the pre-flash adds. The main-flash frames carry the exposure the AE
// computed from that measurement: the ambient light plus the pre-flash's
// share scaled by the main flash's power over the pre-flash's (the ratio
// capture hands the AE), and after the sequence the AE goes back to the
// ambient exposure. (With the default flash-frame count of 2 the
// main flash is a pulse the sensor's pulse trigger would fire, which this
// sensor's driver does not have: the main flash itself stays dark.)
TEST_F(AESequences, PreflashMeasurementLeadsToTheMainFlashExposure) {
  WithFlash(1.0);
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const ambient = MeanEit(settled, 10);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, [](uint8_t*) {}), 0);
  std::vector<Frame> const after = Next(40);
  ASSERT_EQ(after.size(), 40u);
  auto stateOf = [&](size_t i) { return flashStates[settled.size() + i] / 100; };
  double preLux = 0, preEit = 0, mainEit = 0;
  size_t preFrames = 0, mainFrames = 0, metaOff = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    Frame const& l = after[i];
    double const lux = FlashLux(double(l.timestamp) / 6e6, l.sensorUs * 1e-6);
    int const st = stateOf(i);
    if (!MetadataMatches(l)) ++metaOff;
    if (st == CImageCaptureVano::FlashPre1 && lux > 0) preLux = lux, preEit = l.Eit(), ++preFrames;
    if (st >= CImageCaptureVano::FlashMainAE && st <= CImageCaptureVano::FlashMain2) mainEit = l.Eit(), ++mainFrames;
  }
  double const expected = ambient * 100 / (100 + preLux);
  double const mainExpected = ambient * 100 / (100 + mainToPre * preLux);
  double const back = std::log2(MeanEit(after, 35) / ambient);
  std::printf("flash: pre-flash %.1f lux on the card for %zu frames, AE converged to x%.3f of the ambient exposure "
              "(light x%.3f); main flash x%.2f the pre-flash's light: main-flash frames %zu at x%.3f (x%.3f); after "
              "it %.2f EV from the ambient\n",
              preLux, preFrames, preEit / ambient, expected / ambient, mainToPre, mainFrames, mainEit / ambient,
              mainExpected / ambient, back);
  EXPECT_GT(preLux, 10) << "the pre-flash did not light the card";
  EXPECT_NEAR(preEit / expected, 1, 0.05) << "the AE did not converge on the pre-flash";
  EXPECT_GE(mainFrames, 1u) << "no main-flash frame";
  EXPECT_GT(mainToPre, 1) << "no main-to-pre-flash ratio in the flash record";
  EXPECT_NEAR(mainEit / mainExpected, 1, 0.05) << "the main-flash frame is not the measured exposure";
  EXPECT_EQ(metaOff, 0u);
  EXPECT_EQ(flashStates.back() / 100, int(CImageCaptureVano::FlashOff)) << "the sequence did not end";
  EXPECT_NEAR(back, 0, 0.15);
}

// The main flash lights its frames: with the strobe held over the main-flash
// frames (the flash-frame-count property 4), the sensor's strobe pin fires
// the chip's armed flash and each frame it reaches is brighter than its
// exposure alone gives, by the share of light the flash adds over its rows'
// exposure windows (the AE's brightness estimate per unit of exposure,
// against the ambient frames'). The strobe fires once and ends with the
// sequence.
TEST_F(AESequences, MainFlashFramesAreLitByTheStrobe) {
  WithFlash(0.1);
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_PROPERTY_WRITE, 20,
                        [](uint8_t* p) {
                          uint32_t const prop = 0xC, frames = 4;
                          std::memcpy(p + 12, &prop, 4);
                          std::memcpy(p + 16, &frames, 4);
                        }),
            0);
  auto perEit = [](Frame const& l) { return l.Eit() > 0 ? l.current / l.Eit() : 0; };
  double ambient = 0;
  for (size_t i = 10; i < settled.size(); ++i) ambient += perEit(settled[i]) / 5;
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, [](uint8_t*) {}), 0);
  // The sequence ends on the flash's timer, some 30 frames after the
  // main flash (which waits a frame more when its exposure is not the
  // pre-flash's).
  std::vector<Frame> const after = Next(50);
  ASSERT_EQ(after.size(), 50u);
  // The main flash's light on a frame: the mean over its rows, each read
  // out evenly from the frame's start to its end after its exposure.
  std::vector<chips::FlashPulse> strobed;
  for (chips::FlashPulse const& p : flashChip->pulses)
    if (p.flash) strobed.push_back(p);
  chips::Lm3566Chip mainOnly;
  mainOnly.pulses = strobed;
  auto mainLux = [&](Frame const& l) {
    for (chips::SensorFrame const& f : sensors->Sensor(0)->frames) {
      if (std::fabs(double(f.start) * 6e-3 - double(l.timestamp)) > 600) continue;
      double const exposure = f.exposureLines * f.lineTimeSeconds, span = double(f.end - f.start) * 1e-9;
      double sum = 0;
      for (int r = 0; r < 64; ++r) {
        double const readout = double(f.start) * 1e-9 + span * (r + 0.5) / 64;
        sum += chips::FlashLux(mainOnly, flashLuxPerMilliamp, readout - exposure, exposure) / 64;
      }
      return sum;
    }
    return 0.0;
  };
  size_t lit = 0;
  double worst = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    double const flash = mainLux(after[i]);
    if (flash < 10) continue;
    double const want = (100 + flash) / 100, got = perEit(after[i]) / ambient;
    std::printf(
        "main flash frame %zu: flash %.0f lux over its rows' exposures, brightness per exposure x%.3f "
        "(light x%.3f)\n",
        i, flash, got, want);
    worst = std::max(worst, std::fabs(got / want - 1));
    ++lit;
  }
  std::printf("main flash: %zu lit frames from %zu flash pulses, worst brightness error %.1f %%\n", lit, strobed.size(),
              100 * worst);
  EXPECT_GE(lit, 1u) << "no frame was lit by the main flash";
  EXPECT_LE(worst, 0.1);
  EXPECT_EQ(strobed.size(), 1u) << "the strobe fired more than once";
  EXPECT_FALSE(sensors->Sensor(0)->strobe.High()) << "the strobe stayed high after the sequence";
  EXPECT_EQ(flashStates.back() / 100, int(CImageCaptureVano::FlashOff)) << "the sequence did not end";
}

// Slow sync: the host's slow-sync flash setting is taken, but this camera's
// sensor tuning does not allow slow sync (only some sensor projects do), so
// the main-flash frames keep the ordinary flash exposure measured on the
// pre-flash in a dim room: the ambient light plus the pre-flash's share
// (what the AE's pre-flash exposure tells) scaled by the main flash's power
// over the pre-flash's.
TEST_F(AESequences, SlowSyncIsOffByThisSensorsTuning) {
  WithFlash(1.0);
  Boot(25);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const ambient = MeanEit(settled, 10);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, 13, [](uint8_t* p) { p[12] = 1; }), 0);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, [](uint8_t*) {}), 0);
  std::vector<Frame> const after = Next(40);
  ASSERT_EQ(after.size(), 40u);
  double preEit = 0, mainUs = 0, mainGain = 0;
  size_t mainFrames = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    int const st = flashStates[settled.size() + i] / 100;
    if (st == CImageCaptureVano::FlashPre1) preEit = after[i].Eit();
    if (st >= CImageCaptureVano::FlashMainAE && st <= CImageCaptureVano::FlashMain2)
      mainUs = after[i].sensorUs, mainGain = after[i].sensorGain, ++mainFrames;
  }
  std::printf("slow sync: ambient %.1f us x %.3f, pre-flash x%.3f, main-flash frames %zu at %.1f us x %.3f (x%.3f)\n",
              settled.back().sensorUs, settled.back().sensorGain, preEit / ambient, mainFrames, mainUs, mainGain,
              mainUs * mainGain / ambient);
  ASSERT_GE(mainFrames, 1u);
  ASSERT_GT(preEit, 0);
  ASSERT_GT(mainToPre, 1) << "no main-to-pre-flash ratio in the flash record";
  double const preShare = ambient / preEit - 1;  // the pre-flash's light over the ambient
  double const mainExpected = ambient / (1 + mainToPre * preShare);
  std::printf("slow sync: main flash x%.2f the pre-flash's light, main-flash exposure x%.3f expected\n", mainToPre,
              mainExpected / ambient);
  EXPECT_NEAR(mainUs * mainGain / mainExpected, 1, 0.05) << "the main flash left the measured exposure";
}

// A bracket of no frames, or one on a stopped channel, is answered and
// starts nothing; the stream goes on with the AE's exposure.
TEST_F(AESequences, ABracketOfNoFramesStartsNothing) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  EXPECT_EQ(SendCommand(CISP_CMD_CH_AE_BRACKETING_MANUAL_SET, kBktManLength, [](uint8_t*) {}), 0);
  std::vector<Frame> const after = Next(15);
  ASSERT_EQ(after.size(), 15u);
  double drift = 0;
  for (Frame const& l : after) drift = std::max(drift, std::fabs(std::log2(l.Eit() / eit)));
  std::printf("bracket of 0 frames: exposure within %.3f EV of the AE's for 15 frames\n", drift);
  EXPECT_LE(drift, 0.1);
}

// Every bracket command of the common set-up, after a focus-delta block of
// three pairs: the AE filter holds the request as the form gives it (type,
// manual flag, count, the first camera's list, the second's only for the
// dual forms, focus deltas only for the depth-of-field forms, both sets for
// the dual ones), and the burst runs: the dual manual's frames on camera 0
// carry the first list's exposures.
TEST_F(AESequences, EachBracketFormReachesTheAEWithItsTypeListsAndFocusDeltas) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* ae = static_cast<CAENorrow*>(flow->AEGet(0));
  ASSERT_NE(ae, nullptr);
  ASSERT_EQ(SendCommand(CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET, 64,
                        [](uint8_t* p) {
                          uint32_t const n = 3;
                          std::memcpy(p + 12, &n, 4);
                          for (int16_t k = 0; k < 3; ++k) {
                            int16_t const pair[2] = {int16_t(10 * (k + 1)), int16_t(-10 * (k + 1))};
                            std::memcpy(p + 16 + 4 * k, pair, 4);
                          }
                        }),
            0);
  struct Case {
    char const* what;
    uint32_t id, length;
    bool manual;
    uint32_t type;  // 1: the channel's sequence id, none set
    bool dual;
    int deltas;  // 0 none, 1 the first set, 2 both
  } const cases[] = {
      {"SDOF plain", CISP_CMD_CH_AE_BRACKETING_SDOF_PARAMS_SET, kBktCmdLength, false, 1, false, 1},
      {"OIS", CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET, kBktCmdLength, false, 3, false, 0},
      {"SDOF OIS", CISP_CMD_CH_AE_BRACKETING_SDOF_OISPARAMS_SET, kBktCmdLength, false, 3, false, 1},
      {"SDOF manual", CISP_CMD_CH_AE_BRACKETING_SDOF_MANUAL_SET, kBktManLength, true, 1, false, 1},
      {"dual OIS", CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET, kBktDualLength, false, 8, true, 0},
      {"SDOF dual OIS", CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_OISPARAMS_SET, kBktDualLength, false, 8, true, 2},
      {"SDOF dual plain", CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET, kBktDualLength, false, 1, true, 2},
      {"SDOF dual manual", CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_MANUAL_SET, kBktDualManLength, true, 9, true, 2},
      {"dual manual", CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET, kBktDualManLength, true, 9, true, 0},
      {"dual plain", CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET, kBktDualLength, false, 1, false, 0},
  };
  constexpr uint16_t kCount = 4;
  std::vector<Asked> const asked = {{2000, 1.0, 0}, {4000, 2.0, 0}, {8000, 1.5, 0}, {3000, 1.25, 0}};
  auto us = [](size_t i, bool second) { return uint32_t(second ? 5000 + 100 * i : 1000 * (1u << i)); };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A short command is refused before anything reaches the filter.
    EXPECT_EQ(SendCommand(c.id, c.length - 1, [](uint8_t*) {}), CISP_CMD_STATUS_FAILED);
    ASSERT_EQ(SendCommand(c.id, c.length,
                          [&](uint8_t* p) {
                            std::memcpy(p + (c.manual ? kBktManCount : kBktCmdCount), &kCount, 2);
                            for (size_t i = 0; i < kCount; ++i) {
                              if (c.manual) {
                                uint32_t const t = uint32_t(asked[i].us), t2 = us(i, true);
                                uint16_t const g = uint16_t(asked[i].gain * 256), g2 = uint16_t(0x100 + i);
                                std::memcpy(p + kBktManExposure + 4 * i, &t, 4);
                                std::memcpy(p + kBktManGain + 2 * i, &g, 2);
                                if (!c.dual) continue;  // the buffer ends before the second list
                                std::memcpy(p + kBktManExposureSecond + 4 * i, &t2, 4);
                                std::memcpy(p + kBktManGainSecond + 2 * i, &g2, 2);
                              } else {
                                int16_t const e = int16_t(i % 3), e2 = int16_t(2 - i % 3);
                                std::memcpy(p + kBktCmdEvBias + 2 * i, &e, 2);
                                if (c.dual) std::memcpy(p + kBktCmdEvBiasSecond + 2 * i, &e2, 2);
                              }
                            }
                          }),
              0);
    sCAERec const* r = ae->Record(0);
    ASSERT_NE(r, nullptr);
    sAEBracketingParams q;
    std::memcpy(q.frames.bytes, r->legacyTables, sizeof q.frames.bytes);
    std::memcpy(q.focusPositions, r->legacyTable2, sizeof r->legacyTable2);
    EXPECT_EQ(r->bracketingMode, c.type);
    EXPECT_EQ(r->legacyWord >> 8, c.manual ? 1u : 0u);
    EXPECT_EQ(r->legacyFrameCount, kCount);
    for (size_t i = 0; i < kCount; ++i) {
      if (c.manual) {
        EXPECT_EQ(q.frames.manual.timesUs[i], uint32_t(asked[i].us)) << i;
        EXPECT_EQ(q.frames.manual.timesUsSecond[i], c.dual ? us(i, true) : 0u) << i;
        EXPECT_EQ(q.frames.manual.gainsSecond[i], c.dual ? 0x100 + i : 0u) << i;
      } else {
        EXPECT_EQ(q.frames.ev.evOffsets[i], int16_t(i % 3)) << i;
        EXPECT_EQ(q.frames.ev.evOffsetsSecond[i], c.dual ? int16_t(2 - i % 3) : 0) << i;
      }
      int16_t const first = c.deltas != 0 && i < 3 ? int16_t(10 * (i + 1)) : 0;
      EXPECT_EQ(q.focusPositions[i], first) << i;
      EXPECT_EQ(q.focusPositionsSecond[i], c.deltas == 2 ? int16_t(-first) : 0) << i;
    }
    std::printf("%s: type %u, manual %u, %u brackets, focus deltas %d %d %d %d / %d %d %d %d\n", c.what,
                unsigned(r->bracketingMode), unsigned(r->legacyWord >> 8), unsigned(r->legacyFrameCount),
                q.focusPositions[0], q.focusPositions[1], q.focusPositions[2], q.focusPositions[3],
                q.focusPositionsSecond[0], q.focusPositionsSecond[1], q.focusPositionsSecond[2],
                q.focusPositionsSecond[3]);
    // The burst runs out and the AE is idle again before the next form.
    std::vector<Frame> const after = Next(20);
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(ae->SequenceStateGet(0), 1);
    if (c.id == CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET) {
      long const at = FindBurst(after, asked, eit);
      std::printf("dual manual: camera 0's burst %ld frames after the command\n", at);
      EXPECT_GE(at, 0) << "no run of frames with the first list's exposures";
    }
  }
}

// A unified bracket of one camera (kind 15): per frame an EV step around the
// AE's exposure and a tag; each frame is exposed as its entry asked, at the
// sensor and in its metadata, and the AE goes on from where it was.
TEST_F(AESequences, UnifiedBracketFramesCarryTheirExposures) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  std::vector<int16_t> const ev = {-256, 128, 384};
  std::vector<Asked> asked;
  for (int16_t e : ev) asked.push_back({0, 0, std::exp2(e / 256.0)});
  ASSERT_EQ(SendCommand(CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength,
                    [&](uint8_t* p) {
                      sAEUnifiedBracketingParams ub;
                      std::memset(&ub, 0, sizeof ub);
                      ub.frameCount = uint8_t(ev.size());
                      for (size_t i = 0; i < ev.size(); ++i) ub.ev[i] = ev[i], ub.frameTag[i] = uint8_t(i + 1);
                      std::memcpy(p + kUBCmdParams, &ub, sizeof ub);
                    }),
            0);
  std::vector<Frame> const after = Next(30);
  ASSERT_EQ(after.size(), 30u);
  long const at = FindBurst(after, asked, eit);
  for (size_t i = 0; at >= 0 && i < asked.size(); ++i) {
    Frame const& l = after[size_t(at) + i];
    std::printf("unified bracket %+.2f EV: exposure x%.3f of the AE's (asked x%.3f; %.1f us x %.3f), metadata %u us "
                "x %.3f\n",
                ev[i] / 256.0, l.Eit() / eit, asked[i].ratio, l.sensorUs, l.sensorGain, l.exposureUs, l.gain / 256.0);
    EXPECT_TRUE(MetadataMatches(l)) << "bracket " << i;
  }
  ASSERT_GE(at, 0) << "no run of frames with the asked exposures";
  double const back = std::log2(MeanEit(after, 25) / eit);
  std::printf("unified bracket: first frame %ld frames after the command; AE after it %.2f EV from before\n", at,
              back);
  EXPECT_LE(at, 8);
  EXPECT_NEAR(back, 0, 0.15);
}

// A multi-channel bracket (kind 17) over two cameras streaming at once: each
// camera has its own list of frames with times and gains given, and each
// camera's frames come with its own list, at the sensor and in the metadata.
TEST_F(AESequences, MultiChannelBracketGivesEachCameraItsList) {
  cameraMask = 0x3;
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  std::vector<Asked> const lists[2] = {{{3000, 1.0, 0}, {6000, 1.5, 0}, {2000, 2.0, 0}},
                                       {{5000, 1.0, 0}, {2500, 2.0, 0}, {7000, 1.25, 0}}};
  size_t const otherFrom = otherFrames[1].size();
  ASSERT_EQ(SendCommand(CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength,
                    [&](uint8_t* p) {
                      sAEMultiChUnifiedBracketingParams mc;
                      std::memset(&mc, 0, sizeof mc);
                      mc.channelCount = 2;
                      mc.frameCount = 3;
                      for (uint32_t c = 0; c < 2; ++c) {
                        mc.channels[c].channelKind = c;
                        for (size_t i = 0; i < lists[c].size(); ++i) {
                          sCIspCmdChChannelBracketingEntry& e = mc.channels[c].frames[i];
                          e.mode = 2;
                          e.frameTag = uint8_t(10 * c + i + 1);
                          e.gain = float(lists[c][i].gain);
                          e.timeUs = uint32_t(lists[c][i].us);
                        }
                      }
                      std::memcpy(p + kMUBCmdParams, &mc, sizeof mc);
                    }),
            0);
  std::vector<Frame> const after = Next(30);
  ASSERT_EQ(after.size(), 30u);
  std::vector<Frame> other(otherFrames[1].begin() + long(otherFrom), otherFrames[1].end());
  aee2e::MatchSensorFrames(other, sensors->Sensor(1)->frames);
  std::vector<Frame> const* got[2] = {&after, &other};
  for (uint32_t c = 0; c < 2; ++c) {
    long const at = FindBurst(*got[c], lists[c], 0);
    for (size_t i = 0; at >= 0 && i < lists[c].size(); ++i) {
      Frame const& l = (*got[c])[size_t(at) + i];
      std::printf("multi-channel bracket camera %u frame %zu: asked %.0f us x %.2f, sensor %.1f us x %.3f, metadata "
                  "%u us x %.3f\n",
                  c, i, lists[c][i].us, lists[c][i].gain, l.sensorUs, l.sensorGain, l.exposureUs, l.gain / 256.0);
      EXPECT_TRUE(MetadataMatches(l)) << "camera " << c << " bracket " << i;
    }
    std::printf("multi-channel bracket camera %u: first frame %ld frames after the command (of %zu)\n", c, at,
                got[c]->size());
    EXPECT_GE(at, 0) << "camera " << c << ": no run of frames with its list";
    EXPECT_LE(at, 8) << "camera " << c;
  }
}

// Bad unified and multi-channel requests: no frames is answered and starts
// nothing; more frames than a bracket holds, more channels than a capture
// has, or a channel that does not stream are refused with a logged line.
// None of them moves the stream's exposure.
TEST_F(AESequences, BadUnifiedAndMultiChannelRequestsStartNothing) {
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  double const eit = MeanEit(settled, 10);
  auto unified = [](uint8_t frames) {
    return [frames](uint8_t* p) {
      sAEUnifiedBracketingParams ub;
      std::memset(&ub, 0, sizeof ub);
      ub.frameCount = frames;
      for (auto& e : ub.ev) e = 512;
      std::memcpy(p + kUBCmdParams, &ub, sizeof ub);
    };
  };
  auto multi = [](uint16_t channels, uint16_t frames, uint32_t secondChannel) {
    return [=](uint8_t* p) {
      sAEMultiChUnifiedBracketingParams mc;
      std::memset(&mc, 0, sizeof mc);
      mc.channelCount = channels;
      mc.frameCount = frames;
      mc.channels[1].channelKind = secondChannel;
      for (auto& c : mc.channels)
        for (auto& e : c.frames) e.ev = 512;
      std::memcpy(p + kMUBCmdParams, &mc, sizeof mc);
    };
  };
  struct Case {
    char const* what;
    uint32_t id, length;
    std::function<void(uint8_t*)> fill;
    bool refused;
    char const* logged;
  } const cases[] = {
      {"unified, 0 frames", CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength, unified(0), false, nullptr},
      {"unified, 13 frames", CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength, unified(13), true,
       "UB: 13 frames (max 12)"},
      {"dual unified, 200 frames", CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength, unified(200), true,
       "UB: 200 frames (max 12)"},
      {"unified, short command", CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength - 1, unified(3), true,
       "435 bytes, 436 needed"},
      {"multi, 0 frames", CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength, multi(1, 0, 0), false,
       nullptr},
      {"multi, 13 frames", CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength, multi(1, 13, 0), true,
       "MUB: 13 frames (max 12)"},
      {"multi, 4 channels", CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength, multi(4, 3, 0), true,
       "MUB: 3 frames (max 12), 4 ch (max 3)"},
      {"multi, channel 1 not streaming", CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength,
       multi(2, 3, 1), true, "MUB: channel 1 not streaming"},
      {"multi, channel 9", CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET, kMUBCmdLength, multi(2, 3, 9), true,
       "MUB: channel 9 not streaming"},
  };
  for (Case const& c : cases) {
    // The records are written whole into a scratch copy; the command takes
    // only its own length of it (a short command stays short).
    uint16_t const status = SendCommand(c.id, c.length, [&c](uint8_t* p) {
      std::vector<uint8_t> whole(std::max(kUBCmdLength, kMUBCmdLength), 0);
      std::memcpy(whole.data(), p, 12);
      c.fill(whole.data());
      std::memcpy(p, whole.data(), c.length);
    });
    std::printf("%s: status %u\n", c.what, status);
    EXPECT_EQ(status != 0, c.refused) << c.what;
    if (c.logged != nullptr) {
      EXPECT_NE(host->TerminalText().find(c.logged), std::string::npos) << c.what;
    }
  }
  std::vector<Frame> const after = Next(15);
  ASSERT_EQ(after.size(), 15u);
  double drift = 0;
  for (Frame const& l : after) drift = std::max(drift, std::fabs(std::log2(l.Eit() / eit)));
  std::printf("bad unified and multi-channel requests: exposure within %.3f EV of the AE's for 15 frames\n", drift);
  EXPECT_LE(drift, 0.1);
}

// A unified bracket of two cameras in step (kind 16) while two cameras
// stream: the channel's own camera steps by the first list. (The second
// list is for a camera grouped under this one as master; this board's host
// groups none, so the second camera keeps its AE's exposure: printed only.)
TEST_F(AESequences, DualUnifiedBracketStepsItsOwnCameraByTheFirstList) {
  cameraMask = 0x3;
  Boot(100);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const settled = Next(15);
  ASSERT_EQ(settled.size(), 15u);
  size_t const otherFrom = otherFrames[1].size();
  std::vector<Frame> otherSettled(otherFrames[1].begin() + long(otherFrom > 5 ? otherFrom - 5 : 0),
                                  otherFrames[1].end());
  aee2e::MatchSensorFrames(otherSettled, sensors->Sensor(1)->frames);
  double const eits[2] = {MeanEit(settled, 10), MeanEit(otherSettled, 0)};
  std::vector<int16_t> const ev[2] = {{-256, 256}, {256, -512}};
  ASSERT_EQ(SendCommand(CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET, kUBCmdLength,
                    [&](uint8_t* p) {
                      sAEUnifiedBracketingParams ub;
                      std::memset(&ub, 0, sizeof ub);
                      ub.frameCount = 2;
                      for (size_t i = 0; i < 2; ++i) ub.ev[i] = ev[0][i], ub.evSecond[i] = ev[1][i];
                      std::memcpy(p + kUBCmdParams, &ub, sizeof ub);
                    }),
            0);
  std::vector<Frame> const after = Next(30);
  ASSERT_EQ(after.size(), 30u);
  std::vector<Frame> other(otherFrames[1].begin() + long(otherFrom), otherFrames[1].end());
  aee2e::MatchSensorFrames(other, sensors->Sensor(1)->frames);
  std::vector<Frame> const* got[2] = {&after, &other};
  for (uint32_t c = 0; c < 2; ++c) {
    std::vector<Asked> asked;
    for (int16_t e : ev[c]) asked.push_back({0, 0, std::exp2(e / 256.0)});
    long const at = FindBurst(*got[c], asked, eits[c]);
    for (size_t i = 0; at >= 0 && i < asked.size(); ++i) {
      Frame const& l = (*got[c])[size_t(at) + i];
      std::printf("dual unified camera %u %+.0f EV: x%.3f of its AE's (%.1f us x %.3f), metadata %u us x %.3f\n", c,
                  ev[c][i] / 256.0, l.Eit() / eits[c], l.sensorUs, l.sensorGain, l.exposureUs, l.gain / 256.0);
      EXPECT_TRUE(MetadataMatches(l)) << "camera " << c << " bracket " << i;
    }
    std::printf("dual unified camera %u: first frame %ld frames after the command\n", c, at);
    if (c == 0) {
      EXPECT_GE(at, 0) << "camera 0: no run of frames with its list";
    }
  }
}

}  // namespace
