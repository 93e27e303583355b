// The infrared camera (channel 3) streamed through the host with the face
// network's tables installed and the host's raw resize on: each frame goes
// from capture through the vision resize filter (the ISP model's vision
// block) and the frame history to the face network filter, with its
// 216 x 256 network input. The figures printed are the frames resized, the
// sets the network filter saw, the network runs, and the faces in the host's
// face section against the faces in the world.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/VisionProc/CVisionResize.h"
#include "fwtest/board_test.h"
#include "fwtest/face_network.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "isp_face_response.h"
#include "lumo/CObject.h"
#include "vd56.h"
#include "world.h"

namespace {

constexpr int kChannel = 3;

class NetworkFaceStream : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    world::Scene w;
    w.reflectance = 0.3;
    w.infraredFaceCount = 1;
    w.infraredFaces[0] = {0.36, 0.28, 0.64, 0.72, 450, 0.45, false, false};
    sensors.emplace(cameras, host::Config{}.platformId, 1u << kChannel, w);
    ASSERT_NE(sensors->Infrared(), nullptr);
    sensors->Infrared()->render.scene = w;
    BootToReady();
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    sensors.reset();
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_F(NetworkFaceStream, FramesReachTheFaceNetworkThroughTheVisionResizer) {
  fwtest::FaceNetwork network;
  fwtest::StreamOptions o;
  o.cameras = 1u << kChannel;
  o.perCamera[kChannel].configuration = 0;
  // The host's buffers of the raw resize (pool 21): the network input's
  // 216 x 256 16-bit samples at a 448-byte stride.
  o.extraPools.push_back({kChannel, 21, CFDDcnProcVuno::kInputBytes, 3});
  o.metadataSections = {35};  // the face section
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  // The raw resize's output, 216 x 256 in format 3 (its pool laid out by
  // it), then the raw resize on.
  s.Send(0x5009, kChannel, 20, [](uint8_t* b) {
    uint16_t const wh[2] = {216, 256};
    uint32_t const format = 3;
    std::memcpy(b + 12, wh, 4), std::memcpy(b + 16, &format, 4);
  });
  s.Send(0x5007, kChannel, 16, [](uint8_t* b) { b[12] = 1; });
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  uint32_t hostFrames = 0, withSection = 0, skipped = 0, faces = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    ++hostFrames;
    if (f.metadata == nullptr) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint8_t const* s35 = m.Section(35, 9268);
    if (s35 == nullptr) return;
    ++withSection;
    uint32_t count, flags;
    std::memcpy(&count, s35 + 9260, 4);
    std::memcpy(&flags, s35 + 9264, 4);
    faces += count;
    skipped += flags != 0 && count == 0 ? 1 : 0;
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond);
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  CVisionResizeVuno const* vr = flow->ChannelDescrVunoGet(kChannel)->hVisionRes;
  CFDDcnProcVuno const* fd = flow->FDDcnProcGet();
  ASSERT_TRUE(vr != nullptr && fd != nullptr);
  uint64_t const resized = vr->FramesDone();
  uint32_t const sets = fd->Statistics().frames, runs = fd->Statistics().taken;
  std::printf("network faces on the stream: %u host frames, %llu frames resized, %u sets at the face network, %u "
              "network runs, %u frames with a face section (%u skipped), %u faces found against %u in the world a "
              "frame\n",
              hostFrames, (unsigned long long)resized, sets, runs, withSection, skipped, faces, 1u);
  EXPECT_GT(hostFrames, 10u);
  // Every frame the host got was resized and reached the network filter
  // with its network input (a frame or two may be in flight at the end),
  // and each host record carries the face section the filter wrote.
  EXPECT_GE(resized + 2, hostFrames);
  EXPECT_GE(uint64_t(sets) + 2, resized);
  EXPECT_EQ(withSection, hostFrames);
  // Each set came with its records (the filter refuses one without them).
  EXPECT_EQ(TerminalText().find("FD frSkip: meta data without"), std::string::npos);
  // Nothing writes a frame's detection request yet, so every set is passed
  // on skipped and the network does not run: the figures above show it.
  EXPECT_EQ(skipped, withSection);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
