// The infrared camera (channel 3) streamed through the host with the face
// network's tables installed and the host's raw resize on: each frame goes
// from capture through the vision resize filter (the ISP model's vision
// block) and the frame history to the face network filter, with its
// 216 x 256 network input. Capture asks for the network on each frame while
// the host has the face section on. The figures printed are the frames
// resized, the sets the network filter saw, the network runs, the faces in
// the host's face section against the faces in the world, and the found
// box's error against the world's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/DCN/DcnNetTables.h"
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
constexpr world::InfraredFace kFace = {0.36, 0.28, 0.64, 0.72, 450, 0.45, false, false};

float F32At(uint8_t const* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

class NetworkFaceStream : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    world::Scene w;
    w.reflectance = 0.3;
    w.infraredFaceCount = 1;
    w.infraredFaces[0] = kFace;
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
  // The world's face in the network's source picture, where the section
  // places its boxes.
  double const srcW = _fd2dPostProcConfig->srcWidth, srcH = _fd2dPostProcConfig->srcHeight;
  double const tx = kFace.u0 * srcW, ty = kFace.v0 * srcH, tw = (kFace.u1 - kFace.u0) * srcW,
               th = (kFace.v1 - kFace.v0) * srcH;
  uint32_t hostFrames = 0, withSection = 0, skipped = 0, faces = 0, withOneFace = 0;
  double worstError = 0, errorSum = 0;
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
    if (count != 1) return;
    // Face 0's box: x, y, width, height at 20 of its 44-byte entry; the
    // error is the largest of the four against the true box's size.
    uint8_t const* e = s35 + 8;
    double const err = std::max({std::fabs(F32At(e + 20) - tx) / tw, std::fabs(F32At(e + 24) - ty) / th,
                                 std::fabs(F32At(e + 28) - tw) / tw, std::fabs(F32At(e + 32) - th) / th});
    ++withOneFace;
    errorSum += err;
    worstError = std::max(worstError, err);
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
  std::printf("true box %.0f %.0f %.0f x %.0f: %u frames with one face, box error mean %.2f%%, worst %.2f%% of its "
              "size\n",
              tx, ty, tw, th, withOneFace, withOneFace != 0 ? 100 * errorSum / withOneFace : 0.0, 100 * worstError);
  EXPECT_GT(hostFrames, 10u);
  // Every frame the host got was resized and reached the network filter
  // with its network input (a frame or two may be in flight at the end),
  // and each host record carries the face section the filter wrote.
  EXPECT_GE(resized + 2, hostFrames);
  EXPECT_GE(uint64_t(sets) + 2, resized);
  EXPECT_EQ(withSection, hostFrames);
  // Each set came with its records (the filter refuses one without them).
  EXPECT_EQ(TerminalText().find("FD frSkip: meta data without"), std::string::npos);
  // The network ran on every set and found the world's one face on every
  // frame, within 3% of its true box.
  EXPECT_GE(runs + 2, sets);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(withOneFace, withSection);
  EXPECT_EQ(faces, withSection);
  EXPECT_LE(worstError, 0.03);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
