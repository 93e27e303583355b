// Four sensors on the two MIPI receivers, two virtual channels each: every
// sensor interface takes the frames of the receiver its input word selects
// on its own virtual channel, and only those, even while the other sensor on
// the same receiver is in the middle of a frame. An interface whose input
// names the wrong receiver takes another camera's frames, and its captures
// say where they came from.
#include <gtest/gtest.h>

#include <board/board_devices.h>
#include "isp_model.h"
#include "receivers.h"

namespace {

void Idle() {
  for (;;) board_wait_for_interrupt();
}

class ReceiverRouting : public ::testing::Test {
 protected:
  void SetUp() override { board::CoreBoot(Idle); }
  void TearDown() override { board::Shutdown(); }
  static void Wr(uint64_t a, uint32_t v) { board::HostWrite(a, v, 4); }

  // Both receivers on and out of reset.
  static void ReceiversOn() {
    for (uint64_t r = 0; r < 2; ++r) {
      uint64_t const host = isp::MipiReceiver::kHostBase + isp::MipiReceiver::kHostStride * r;
      for (uint64_t w : {2, 3, 4}) Wr(host + 4 * w, 1);
      Wr(isp::MipiReceiver::kRxBase + isp::MipiReceiver::kRxStride * r, 1);
    }
  }
  // SIF s enabled on input `input`, then armed by a go of its source.
  static void EnableAndArm(unsigned s, uint32_t input) {
    uint64_t const b = isp::kIspBase + isp::SensorInterface::kBlock[s];
    Wr(b + 4 * 0, 0);
    Wr(b + 4 * 18, 1);
    Wr(b + 4 * 19, input);
    Wr(isp::kIspBase + 0x44 + 4 * (14 + s), 1);
  }
};

// The four-camera board: camera c's receiver and virtual channel, and its
// sensor interface's input word.
struct Wire {
  unsigned receiver, vc;
  uint32_t input;
};
constexpr Wire kBoard[4] = {{0, 0, 0}, {1, 0, 2}, {1, 1, 2}, {0, 1, 0}};

// All four frames start before any ends, as four free-running sensors' do.
void StreamOneFrameEach() {
  chips::SensorFrame f[4];
  for (unsigned c = 0; c < 4; ++c) {
    f[c].sequence = 100 * (c + 1);
    f[c].virtualChannel = uint8_t(kBoard[c].vc);
    isp::Mipi(kBoard[c].receiver).FrameStart(f[c]);
  }
  for (unsigned c : {2u, 0u, 3u, 1u}) isp::Mipi(kBoard[c].receiver).FrameEnd(f[c]);
}

TEST_F(ReceiverRouting, EachInterfaceTakesOnlyItsOwnCamerasFrames) {
  ReceiversOn();
  for (unsigned s = 0; s < 4; ++s) EnableAndArm(s, kBoard[s].input);
  StreamOneFrameEach();
  for (unsigned s = 0; s < 4; ++s) {
    SCOPED_TRACE(testing::Message() << "interface " << s);
    auto const& caps = isp::Sif(s).captured;
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].sequence, 100 * (s + 1));
    EXPECT_EQ(caps[0].receiver, int(kBoard[s].receiver));
    EXPECT_EQ(caps[0].virtualChannel, kBoard[s].vc);
    EXPECT_EQ(isp::Sif(s).FramesSeen(), 1u);  // the other three sensors' frames passed it by
  }
}

TEST_F(ReceiverRouting, AnInterfaceOnTheWrongReceiverTakesAnotherCamerasFramesAndSaysSo) {
  struct Case {
    char const* name;
    unsigned sif;
    uint32_t input;
    uint32_t sequence;  // of the frame it takes; 0: none
    int receiver;
  } const cases[] = {
      {"interface 2 on receiver 0 takes camera 3's", 2, 0, 400, 0},
      {"interface 0 on receiver 1 takes camera 1's", 0, 2, 200, 1},
      {"an input that names no receiver takes nothing", 1, 1, 0, -1},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    ReceiversOn();
    EnableAndArm(k.sif, k.input);
    StreamOneFrameEach();
    auto const& caps = isp::Sif(k.sif).captured;
    if (k.sequence == 0) {
      EXPECT_TRUE(caps.empty());
      continue;
    }
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].sequence, k.sequence);
    EXPECT_EQ(caps[0].receiver, k.receiver);
    EXPECT_NE(caps[0].sequence, 100 * (k.sif + 1));  // not its own camera's
  }
}

// A receiver that is off passes neither of its sensors' frames.
TEST_F(ReceiverRouting, AReceiverThatIsOffDropsBothOfItsSensorsFrames) {
  ReceiversOn();
  Wr(isp::MipiReceiver::kRxBase + isp::MipiReceiver::kRxStride, 0);  // receiver 1 off
  for (unsigned s = 0; s < 4; ++s) EnableAndArm(s, kBoard[s].input);
  StreamOneFrameEach();
  EXPECT_EQ(isp::Sif(0).captured.size(), 1u);
  EXPECT_EQ(isp::Sif(3).captured.size(), 1u);
  EXPECT_TRUE(isp::Sif(1).captured.empty());
  EXPECT_TRUE(isp::Sif(2).captured.empty());
  EXPECT_EQ(isp::Mipi(1).Dropped(), 2u);
}

}  // namespace
