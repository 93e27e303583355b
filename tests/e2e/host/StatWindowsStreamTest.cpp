// The host's statistics windows on the streamed board: the camera looks at a
// grey ramp (dark at the left, bright at the right); the host places an AE,
// AWB or AF window through "IO" mid-stream, and the statistics block of the
// ISP model measures the frames that follow inside that window: its region
// registers, pixel counts and sums move with the window and the sums follow
// the ramp. Bad windows, numbers and channels get their answers and leave the
// measured windows as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <board/sim.h>

#include "AEStream.h"
#include "controller/target/eCIspCmdID.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "service/CROIService.h"
#include "service/CProcWindowService.h"
#include "isp_model.h"

namespace {

// Channel 0's statistics block (block 0) in a register bank.
constexpr uint32_t kStats = 0x3000;

// One AE/AWB window as the statistics block last measured it in a bank.
struct AEWindowSeen {
  bool on = false;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // block pixels, edges exclusive
  uint32_t count = 0;                         // green (Gr) samples counted
  double mean = 0;                            // their mean, 12-bit units
};

AEWindowSeen AEWindowIn(unsigned bank, uint32_t w) {
  isp::Isp& m = isp::Model();
  AEWindowSeen s;
  s.on = (m.BankRead(bank, kStats + 0x860 + 4 * w) & 0x80000000u) != 0;
  uint32_t const a = m.BankRead(bank, kStats + 0x880 + 4 * w), b = m.BankRead(bank, kStats + 0x8A0 + 4 * w);
  s.x0 = a & 0x1FFF, s.y0 = (a >> 16) & 0x1FFF, s.x1 = b & 0x1FFF, s.y1 = (b >> 16) & 0x1FFF;
  s.count = m.BankRead(bank, kStats + 0xE80 + 16 * w + 4);
  uint32_t const sum = m.BankRead(bank, kStats + 0xE00 + 16 * w + 4);
  s.mean = s.count != 0 ? double(sum) / s.count : 0;
  return s;
}

// One AF window: its region in pixels, the Bayer-Y cells and their mean.
struct AFWindowSeen {
  bool on = false;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t cells = 0;
  double meanY = 0;
};

AFWindowSeen AFWindowIn(unsigned bank, uint32_t w) {
  isp::Isp& m = isp::Model();
  AFWindowSeen s;
  s.on = (m.BankRead(bank, kStats + 0x8DC + 4 * w) & 0x80000000u) != 0;
  uint32_t const a = m.BankRead(bank, kStats + 0x91C + 4 * w), b = m.BankRead(bank, kStats + 0x95C + 4 * w);
  s.x0 = a & 0x1FFF, s.y0 = (a >> 16) & 0x1FFF, s.x1 = b & 0x1FFF, s.y1 = (b >> 16) & 0x1FFF;
  // The Bayer-Y cells of 2 x 2 pixels the region covers (the block has no
  // count word of them).
  s.cells = (s.x1 / 2 - s.x0 / 2) * (s.y1 / 2 - s.y0 / 2);
  uint64_t const sum = uint64_t(m.BankRead(bank, kStats + 0x1600 + 32 * w + 24)) << 32 |
                       m.BankRead(bank, kStats + 0x1400 + 32 * w + 24);
  s.meanY = s.cells != 0 ? double(sum) / s.cells : 0;
  return s;
}

class StatWindowsStream : public aee2e::AEStreamTest<aee2e::AEFrame> {
 protected:
  void SetUp() override {
    aee2e::AEStreamTest<aee2e::AEFrame>::SetUp();
    world::Scene ramp;
    ramp.kind = world::SceneKind::kGradient;
    ramp.reflectance = 0.4;
    BootScene(ramp, 100);
    ASSERT_TRUE(Start()) << session->FirstFailure();
    ASSERT_EQ(Next(8).size(), 8u);
  }

  // A channel command with a window number at +12 and a normalised
  // rectangle at +16; the answer's status and bytes.
  struct Answer {
    uint16_t status = 0xFFFF;
    std::vector<uint8_t> bytes;
    uint16_t U16(size_t at) const {
      uint16_t v = 0;
      if (at + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 2);
      return v;
    }
  };
  Answer Window(uint32_t id, int32_t n, std::vector<uint16_t> rect = {}, int channel = 0, uint32_t length = 24) {
    Answer a;
    // A short command gets only the fields that fit in it.
    a.bytes = session->Send(id, channel, length, [&](uint8_t* p) {
      if (length >= 16) std::memcpy(p + 12, &n, 4);
      for (size_t i = 0; i < rect.size() && 16 + 2 * i + 2 <= length; ++i) std::memcpy(p + 16 + 2 * i, &rect[i], 2);
    });
    fwtest::Step const& step = session->Steps().back();
    EXPECT_TRUE(step.answered) << step.Text();
    a.status = step.status;
    return a;
  }
  // The AF weights (one byte a window after the 12-byte header).
  uint16_t Weights(std::vector<uint8_t> w) {
    session->Send(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, 0, 28,
                  [&](uint8_t* p) { std::memcpy(p + 12, w.data(), std::min<size_t>(w.size(), 16)); });
    return session->Steps().back().status;
  }
  // Both banks have measured frames with the newest registers.
  void Settle() { ASSERT_EQ(Next(4).size(), 4u); }
  // The bank of the newest statistics job of the channel: the one whose
  // window measured a frame; both carry the window once settled.
  static unsigned Bank() { return isp::Model().BankRead(0, kStats + 0xE80 + 4) != 0 ? 0 : 1; }
};

// An AE window the host moves from the left quarter to the right quarter of
// the picture: the statistics block counts the same number of samples in
// both, in the quarter's columns, and the right one reads brighter by about
// the ramp's ratio (7 for the quarter means 1/8 and 7/8, less with the
// sensor's pedestal). The host reads the window back in thousandths.
TEST_F(StatWindowsStream, AnAEWindowTheHostPlacesIsWhatTheStatisticsMeasure) {
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {0, 0, 250, 1000}).status, 0);
  Settle();
  AEWindowSeen const left = AEWindowIn(Bank(), 4);
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {750, 0, 250, 1000}).status, 0);
  Settle();
  AEWindowSeen const right = AEWindowIn(Bank(), 4);
  AEWindowSeen const whole = AEWindowIn(Bank(), 0);  // the firmware's own window: the zoom window
  Answer const back = Window(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET, 0);
  std::printf("  AE window 4 left  [%u..%u) x [%u..%u) count %u mean %.1f\n", left.x0, left.x1, left.y0, left.y1,
              left.count, left.mean);
  std::printf("  AE window 4 right [%u..%u) x [%u..%u) count %u mean %.1f (ratio %.2f)\n", right.x0, right.x1,
              right.y0, right.y1, right.count, right.mean, left.mean > 0 ? right.mean / left.mean : 0.0);
  std::printf("  AE window 0 (zoom window) [%u..%u) x [%u..%u) mean %.1f\n", whole.x0, whole.x1, whole.y0, whole.y1,
              whole.mean);
  std::printf("  read back: %u, %u, %u, %u thousandths\n", back.U16(16), back.U16(18), back.U16(20), back.U16(22));
  ASSERT_TRUE(left.on && right.on);
  uint32_t const frameW = whole.x1 - whole.x0;
  ASSERT_GT(frameW, 0u);
  // A quarter of the frame's columns each, at its two ends, the whole height.
  EXPECT_NEAR(double(left.x1 - left.x0), frameW / 4.0, 8.0);
  EXPECT_NEAR(double(right.x1 - right.x0), frameW / 4.0, 8.0);
  EXPECT_LE(left.x0, whole.x0 + 4);
  EXPECT_GE(right.x1 + 8, whole.x1);
  EXPECT_EQ(left.y1 - left.y0, right.y1 - right.y0);
  EXPECT_EQ(left.count, right.count);
  EXPECT_EQ(left.count, (left.x1 - left.x0) / 2 * ((left.y1 - left.y0) / 2));
  // The ramp: the right quarter well above the left, the whole frame between.
  EXPECT_GT(right.mean, 3 * left.mean);
  EXPECT_GT(whole.mean, left.mean);
  EXPECT_LT(whole.mean, right.mean);
  EXPECT_NEAR(back.U16(16), 750, 10);
  EXPECT_NEAR(back.U16(20), 250, 10);
  EXPECT_NEAR(back.U16(22), 1000, 10);
}

// An AF window the host sets and then weighs: the statistics block measures
// its Bayer-Y cells in the place the window names, and a window weighed 0
// is measured no more. Moving the window to the bright end raises its mean.
TEST_F(StatWindowsStream, AnAFWindowTheHostSetsAndWeighsIsMeasuredThere) {
  // The board's camera modules have no focus actuator, so the AF commands
  // would be answered "not valid for this channel": the channel is told it
  // has one.
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  msc->ChannelRecord(0)->afCapable = 1;
  std::printf("  AF filter of channel 0: %s\n", msc->ChannelRecord(0)->autoFocus != nullptr ? "yes" : "none");
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, 0, {100, 300, 200, 400}).status, 0);
  std::printf("  weights status %u\n", Weights({1}));
  Settle();
  AFWindowSeen const dark = AFWindowIn(Bank(), 0);
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, 0, {700, 300, 200, 400}).status, 0);
  Weights({1});
  Settle();
  AFWindowSeen const bright = AFWindowIn(Bank(), 0);
  Answer const back = Window(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_GET, 0);
  // Drawing on: the weights draw the windows on the region-of-interest
  // display, window 0 enabled (its own tag 4), the others not enabled (3).
  static_cast<CDSControllerVico*>(msc)->DrawAFWindowsSet(true);
  Weights({1});
  sROIDisplayNode node = {};
  ASSERT_NE(CROIService::instance, nullptr);
  ASSERT_TRUE(CROIService::instance->DisplayNodeGet(0, 0, &node));
  uint32_t count = 0, tag0 = 0, tag1 = 0;
  float drawn[4] = {};
  std::memcpy(&count, node.bytes + 16, 4);
  std::memcpy(drawn, node.bytes + 24, sizeof drawn);
  std::memcpy(&tag0, node.bytes + 24 + 16, 4);
  std::memcpy(&tag1, node.bytes + 24 + 20 + 16, 4);
  std::printf("  drawn: %u entries, window 0 (%.3f, %.3f, %.3f, %.3f) tag %u, window 1 tag %u\n", count, drawn[0],
              drawn[1], drawn[2], drawn[3], tag0, tag1);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(tag0, 4u);
  EXPECT_EQ(tag1, 3u);
  // The rectangle is the window in the preview's fractions: capture gives
  // the processing-window service each frame's scaler output sizes.
  sProcWindowSize const* preview = CProcWindowService::instance->ProcWindowOutputSizeGet(0, 2, 0xFFFFFFFFu);
  ASSERT_NE(preview, nullptr);
  std::printf("  scaler 0 output known to the window service: %u x %u\n", preview->width, preview->height);
  EXPECT_NE(preview->width, 0u);
  EXPECT_NE(preview->height, 0u);
  EXPECT_NEAR(drawn[0], 0.7, 0.02);
  EXPECT_NEAR(drawn[1], 0.3, 0.02);
  EXPECT_NEAR(drawn[2], 0.2, 0.02);
  EXPECT_NEAR(drawn[3], 0.4, 0.02);
  static_cast<CDSControllerVico*>(msc)->DrawAFWindowsSet(false);
  Weights({0});
  Settle();
  AFWindowSeen const off = AFWindowIn(Bank(), 0);
  std::printf("  AF window 0 dark   [%u..%u) x [%u..%u) cells %u mean Y %.1f\n", dark.x0, dark.x1, dark.y0, dark.y1,
              dark.cells, dark.meanY);
  std::printf("  AF window 0 bright [%u..%u) x [%u..%u) cells %u mean Y %.1f\n", bright.x0, bright.x1, bright.y0,
              bright.y1, bright.cells, bright.meanY);
  std::printf("  read back: %u, %u, %u, %u thousandths of the zoom window; weighed 0: %s\n", back.U16(16),
              back.U16(18), back.U16(20), back.U16(22), off.on ? "on" : "off");
  ASSERT_TRUE(dark.on && bright.on) << host->TerminalText();
  EXPECT_EQ(dark.x1 - dark.x0, bright.x1 - bright.x0);
  EXPECT_EQ(dark.cells, bright.cells);
  EXPECT_GT(bright.x0, dark.x0);
  EXPECT_GT(bright.meanY, 2 * dark.meanY);
  EXPECT_FALSE(off.on);
  // An AF window number past 15 is refused and stores nothing; the face
  // window's scale 0 is answered as 0x1000 (1.0).
  EXPECT_EQ(Window(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, 16, {0, 0, 100, 100}).status, 1);
  std::vector<uint8_t> const fd = session->Send(CISP_CMD_NORROW_CH_AF_WINDOW_FD_CONFIG, 0, 16, [](uint8_t* p) {
    int16_t const window = 2;
    std::memcpy(p + 12, &window, 2);
  });
  uint16_t scale = 0;
  if (fd.size() >= 16) std::memcpy(&scale, fd.data() + 14, 2);
  std::printf("  face window 2 with scale 0: status %u, scale answered %#x\n", session->Steps().back().status, scale);
  EXPECT_EQ(session->Steps().back().status, 0);
  EXPECT_EQ(scale, 0x1000);
}

// An AWB window is placed in the zoom window: the host's window 1 (not one
// the firmware places itself) measures the right half, then the left third.
TEST_F(StatWindowsStream, AnAWBWindowTheHostPlacesIsWhatTheStatisticsMeasure) {
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, 1, {500, 250, 500, 500}).status, 0);
  Settle();
  AEWindowSeen const right = AEWindowIn(Bank(), 1);
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, 1, {0, 250, 333, 500}).status, 0);
  Settle();
  AEWindowSeen const left = AEWindowIn(Bank(), 1);
  AEWindowSeen const whole = AEWindowIn(Bank(), 0);
  Answer const back = Window(CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_GET, 1);
  std::printf("  AWB window 1 right half [%u..%u) x [%u..%u) count %u mean %.1f\n", right.x0, right.x1, right.y0,
              right.y1, right.count, right.mean);
  std::printf("  AWB window 1 left third [%u..%u) x [%u..%u) count %u mean %.1f\n", left.x0, left.x1, left.y0,
              left.y1, left.count, left.mean);
  std::printf("  read back: %u, %u, %u, %u thousandths\n", back.U16(16), back.U16(18), back.U16(20), back.U16(22));
  ASSERT_TRUE(right.on && left.on);
  double const w = whole.x1 - whole.x0, h = whole.y1 - whole.y0;
  EXPECT_NEAR(right.x0, w / 2, 8);
  EXPECT_NEAR(right.x1 - right.x0, w / 2, 8);
  EXPECT_NEAR(right.y0, h / 4, 8);
  EXPECT_NEAR(right.y1 - right.y0, h / 2, 8);
  EXPECT_NEAR(left.x1 - left.x0, w / 3, 8);
  // The ramp's means: 3/4 of the top for the right half, 1/6 for the left third.
  EXPECT_NEAR(right.mean / left.mean, 4.5, 1.2);
  EXPECT_NEAR(back.U16(16), 0, 10);
  EXPECT_NEAR(back.U16(18), 250, 10);
  EXPECT_NEAR(back.U16(20), 333, 10);
  EXPECT_NEAR(back.U16(22), 500, 10);
}

// Bad windows, window numbers, channels and commands: each gets its answer
// and AE window 4 keeps measuring where the host last put it well (or is
// switched off by a window of zero size).
TEST_F(StatWindowsStream, BadWindowsAreAnsweredAndLeaveTheMeasuredWindows) {
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {250, 250, 500, 500}).status, 0);
  Settle();
  AEWindowSeen const good = AEWindowIn(Bank(), 4);
  ASSERT_TRUE(good.on);
  struct Case {
    char const* what;
    uint32_t id;
    int32_t n;
    std::vector<uint16_t> rect;
    int channel;
    uint32_t length;
    uint16_t status;  // the host's
    bool window4On;   // AE window 4 measured after it, where it was
  } const cases[] = {
      {"AE window past the right edge", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {900, 0, 200, 1000}, 0, 24, 2, true},
      {"AE window past the bottom", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {0, 1000, 10, 10}, 0, 24, 2, true},
      {"AE window wider than the picture", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {0, 0, 1001, 10}, 0, 24, 2,
       true},
      {"AE window 4 (only 0-3 are the host's)", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 4, {0, 0, 100, 100}, 0, 24, 1,
       true},
      {"AE window -1", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, -1, {0, 0, 100, 100}, 0, 24, 1, true},
      {"AE window read 9", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_GET, 9, {}, 0, 24, 1, true},
      {"AWB window 8", CISP_CMD_NORROW_CH_AWB_WINDOW_PARAM_SET, 8, {0, 0, 100, 100}, 0, 24, 1, true},
      {"tile region past the right edge", CISP_CMD_NORROW_CH_TILE_REGION_SET, 0, {}, 0, 24, 2, true},
      {"AE window set 8 bytes short", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {0, 0, 100, 100}, 0, 16, 1, true},
      {"AE window on channel 3, never set up", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {0, 0, 100, 100}, 3, 24, 1,
       true},
      {"AE window on channel 7, none such", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {0, 0, 100, 100}, 7, 24, 2,
       true},
      {"statistics pixel source 0", CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_SOURCE_SET, 0, {}, 0, 16, 1, true},
      {"statistics pixel source 10", CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_SOURCE_SET, 10, {}, 0, 16, 1, true},
      {"statistics pixel info of source 99", CISP_CMD_NORROW_CH_STATPIXELDMAOUTPUT_INFO_GET, 99, {}, 0, 36, 1, true},
      {"AE window of zero width: switched off", CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 0, {100, 100, 0, 500}, 0, 24,
       0, false},
  };
  for (Case const& c : cases) {
    uint16_t status = 0;
    if (c.id == CISP_CMD_NORROW_CH_TILE_REGION_SET) {
      session->Send(c.id, c.channel, c.length, [&](uint8_t* p) {
        uint16_t const v[6] = {500, 0, 600, 1000, 8, 8};
        if (c.length > 12) std::memcpy(p + 12, v, std::min<size_t>(sizeof v, c.length - 12));
      });
      status = session->Steps().back().status;
    } else {
      status = Window(c.id, c.n, c.rect, c.channel, c.length).status;
    }
    Settle();
    AEWindowSeen const now = AEWindowIn(Bank(), 4);
    std::printf("  %-40s status %u, window 4 %s [%u..%u) x [%u..%u)\n", c.what, status, now.on ? "on " : "off",
                now.x0, now.x1, now.y0, now.y1);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(now.on, c.window4On) << c.what;
    if (c.window4On) {
      EXPECT_EQ(now.x0, good.x0) << c.what;
      EXPECT_EQ(now.x1, good.x1) << c.what;
      EXPECT_EQ(now.count, good.count) << c.what;
    }
  }
  EXPECT_TRUE(session->Counts().at(0).frames > 40);
}

// A window set while the channel is stopped is kept and measured from the
// next start on.
TEST_F(StatWindowsStream, AWindowSetWhileStoppedIsMeasuredAfterTheStart) {
  fwtest::StreamSession& s = *session;
  ASSERT_TRUE(s.Stop()) << s.FirstFailure();
  ASSERT_EQ(Window(CISP_CMD_NORROW_CH_AE_WINDOW_PARAM_SET, 1, {600, 100, 300, 300}).status, 0);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.FirstFailure();
  ASSERT_EQ(Next(6).size(), 6u);
  AEWindowSeen const w = AEWindowIn(Bank(), 5);
  AEWindowSeen const whole = AEWindowIn(Bank(), 0);
  std::printf("  AE window 5 after the start [%u..%u) x [%u..%u) count %u mean %.1f (whole %.1f)\n", w.x0, w.x1,
              w.y0, w.y1, w.count, w.mean, whole.mean);
  ASSERT_TRUE(w.on);
  double const fw = whole.x1 - whole.x0, fh = whole.y1 - whole.y0;
  EXPECT_NEAR(w.x0, 0.6 * fw, 8);
  EXPECT_NEAR(w.x1 - w.x0, 0.3 * fw, 8);
  EXPECT_NEAR(w.y0, 0.1 * fh, 8);
  EXPECT_GT(w.mean, whole.mean);
}

}  // namespace
