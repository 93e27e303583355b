// A dim room with a bright window, exposed through the streamed board: an
// 18% grey card at 50 lux with a window 50 times its level over a tenth of
// the frame (world::WithWindow), the binned configuration at its own rate.
//
// The AE meters the weighted mean of its tiles. Where the room is exposed
// well the window saturates the sensor, so its tiles hold at their clipped
// level whatever the exposure: they keep a large share of the mean, the
// room ends darker than it would without the window, and each step of the
// exposure moves only the room's share of the mean, so the loop takes many
// more frames than on a scene without clipping. The host's AE clip count
// (tiles left out of the mean, brightest first) takes the window out.
//
// Figures: frames to within 10% of the target and to the AE's stable flag,
// and the room's exposure against the same room without the window, for the
// window as it comes, the host's clip count, and a window of 3 times the
// room's level (not clipped) as the control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AEFrames.h"
#include "AEStream.h"
#include "controller/target/eCIspCmdID.h"
#include "host_metadata.h"

namespace {

struct Frame : aee2e::AEFrame {
  bool stable = false;  // AE section: the AE's stable flag
};

class AEBrightWindow : public aee2e::AEStreamTest<Frame> {
 protected:
  bool ReadFrame(fwtest::ReceivedFrame const& f, Frame* l) override {
    if (!aee2e::ReadAEFrame(f, l)) return false;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t stable = 0;
    m.Read(2, 0x10, &stable);
    l->stable = stable != 0;
    return true;
  }

  void TraceFrame(Frame const& l) const override {
    std::printf("  sensor %7.1f us x %.2f  AE %u/%u%s\n", l.sensorUs, l.sensorGain, l.current, l.target,
                l.stable ? " stable" : "");
  }

  // The host's AE clip count: the brightest tiles left out of the mean.
  void Clip(uint32_t tiles) {
    EXPECT_EQ(SendCommand(CISP_CMD_CH_AE_CLIP_SET, 16, [tiles](uint8_t* p) { std::memcpy(p + 12, &tiles, 4); }), 0);
  }
};

// How a stretch of frames settled: the frames until every later one is
// within 10% of the target, until every later one is stable (the stretch's
// length when either never holds), and the exposure it ends with.
struct Settled {
  size_t within = 0, stable = 0;
  double eit = 0;
  bool monotonic = true;  // the exposure never turned back on the way
};

Settled Settle(std::vector<Frame> const& f) {
  Settled s;
  s.within = s.stable = f.size();
  while (s.within > 0 && f[s.within - 1].Error() <= 0.10) --s.within;
  while (s.stable > 0 && f[s.stable - 1].stable) --s.stable;
  s.eit = f.empty() ? 0 : f.back().Eit();
  int direction = 0;
  for (size_t i = 1; i < f.size(); ++i) {
    double const a = f[i - 1].Eit(), b = f[i].Eit();
    if (a <= 0 || b <= 0 || std::fabs(b / a - 1) < 0.005) continue;
    int const d = b > a ? 1 : -1;
    if (direction != 0 && d != direction) s.monotonic = false;
    direction = d;
  }
  return s;
}

// From start-up with the window in view; then the host's clip count; then
// the room without the window (the reference); then a window that does not
// clip (3 times the room's level).
TEST_F(AEBrightWindow, ClippedWindowHoldsItsShareOfTheMean) {
  world::Scene const room = aee2e::GreyCard();
  world::Scene const window = world::WithWindow(room);
  BootScene(window, 50);
  ASSERT_TRUE(Start()) << session->FirstFailure();
  std::vector<Frame> const opened = Next(90);
  Clip(48);  // the window covers up to 8 x 5 of the 16 x 16 tiles
  std::vector<Frame> const clipped = Next(30);
  Clip(0);
  sensors->SetScene(room);
  std::vector<Frame> const plain = Next(30);
  sensors->SetScene(world::WithWindow(room, 3));
  std::vector<Frame> const dim = Next(30);
  ASSERT_EQ(opened.size(), 90u);
  ASSERT_EQ(clipped.size(), 30u);
  ASSERT_EQ(plain.size(), 30u);
  ASSERT_EQ(dim.size(), 30u);

  Settled const w = Settle(opened), c = Settle(clipped), p = Settle(plain), d = Settle(dim);
  ASSERT_GT(p.eit, 0);
  double const roomEv = std::log2(w.eit / p.eit), clipEv = std::log2(c.eit / p.eit), dimEv = std::log2(d.eit / p.eit);
  std::printf("window 50x over a tenth: within 10%% after %zu frames, stable after %zu; the room %+.2f EV against no "
              "window (%.0f us x %.2f against %.0f us x %.2f), AE %u/%u\n",
              w.within, w.stable, roomEv, opened.back().sensorUs, opened.back().sensorGain, plain.back().sensorUs,
              plain.back().sensorGain, opened.back().current, opened.back().target);
  std::printf("host's clip count 48: within 10%% after %zu frames, stable after %zu; the room %+.2f EV\n", c.within,
              c.stable, clipEv);
  std::printf("no window: stable after %zu frames; window 3x (not clipped): within 10%% after %zu frames, stable "
              "after %zu; the room %+.2f EV\n",
              p.stable, d.within, d.stable, dimEv);

  // The window as it comes: the loop settles and stays (no hunting), the
  // exposure going one way, with the room well darker than without it.
  EXPECT_LT(w.stable, 80u) << "never settled for good";
  EXPECT_TRUE(w.monotonic) << "the exposure turned back on its way";
  EXPECT_LT(roomEv, -1.0) << "the clipped window no longer holds its share of the mean";
  // Its tiles left out: the room as without the window, at once.
  EXPECT_LE(c.within, 10u);
  EXPECT_NEAR(clipEv, 0, 0.15);
  // No clipping, no slow loop: the control settles as a plain scene does,
  // the room darker by what the window's level adds to the mean.
  EXPECT_LE(p.within, 10u);
  EXPECT_LE(d.within, 10u);
  EXPECT_LT(dimEv, -0.05);
  EXPECT_GT(dimEv, -0.5);
}

}  // namespace
