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
#include <vector>
#include <string>

#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "filters/DCN/CDcnGAZNMetaManager.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/DCN/DcnNetTables.h"
#include "filters/VisionProc/CVisionResize.h"
#include "fwtest/board_test.h"
#include "fwtest/face_network.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "isp_attention_response.h"
#include "isp_face_response.h"
#include "service/CROIService.h"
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
  // Channel 3 alone with the host's buffers of the raw resize (pool 21):
  // the network input's 216 x 256 16-bit samples at a 448-byte stride; the
  // host metadata carries `sections`.
  static fwtest::StreamOptions Options(std::vector<uint16_t> sections) {
    fwtest::StreamOptions o;
    o.cameras = 1u << kChannel;
    o.perCamera[kChannel].configuration = 0;
    o.extraPools.push_back({kChannel, 21, CFDDcnProcVuno::kInputBytes, 3});
    o.metadataSections = std::move(sections);
    return o;
  }
  // Up to lending: the raw resize's output, 216 x 256 in format 3 (its pool
  // laid out by it), then the raw resize on.
  static void OpenWithTheRawResize(fwtest::StreamSession& s) {
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
    s.Send(0x5009, kChannel, 20, [](uint8_t* b) {
      uint16_t const wh[2] = {216, 256};
      uint32_t const format = 3;
      std::memcpy(b + 12, wh, 4), std::memcpy(b + 16, &format, 4);
    });
    s.Send(0x5007, kChannel, 16, [](uint8_t* b) { b[12] = 1; });
    ASSERT_TRUE(s.Lend()) << s.StepsText();
    ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  }
  // Section 40 of a host frame: its attention bits and result flags; false
  // without the section.
  static bool AttentionResult(fwtest::ReceivedFrame const& f, uint32_t* bits, uint64_t* flags) {
    if (f.metadata == nullptr) return false;
    host::HostMetadata const m(f.metadata, f.metadataSize);  // the section points into this copy
    uint8_t const* s40 = m.Section(40, 1788);
    if (s40 == nullptr) return false;
    std::memcpy(bits, s40 + 12, 4), std::memcpy(flags, s40 + 972, 8);
    return true;
  }
  // The host's face-authentication start (no rate, session 0, no retry) or
  // stop.
  static void Gazn(fwtest::StreamSession& s, uint32_t id, uint32_t type = 0) {
    s.Send(id, kChannel, id == uint32_t(CISP_CMD_CH_GAZN_START) ? 28 : 12, [&](uint8_t* b) {
      if (id != uint32_t(CISP_CMD_CH_GAZN_START)) return;
      uint32_t const words[4] = {type, 0, 0, 0};
      std::memcpy(b + 12, words, sizeof words);
    });
    ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
};

TEST_F(NetworkFaceStream, FramesReachTheFaceNetworkThroughTheVisionResizer) {
  fwtest::FaceNetwork network;
  fwtest::StreamSession s(*this, Options({35}));  // the face section
  OpenWithTheRawResize(s);
  if (HasFatalFailure()) return;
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

// Without the face network's tables in the image the filter runs no network:
// every frame the host gets carries its face section marked skipped (flags
// 2) with no face, and the attention filter adds nothing to ROI history 2.
TEST_F(NetworkFaceStream, WithoutTheNetworkEveryFaceSectionIsMarkedSkipped) {
  fwtest::StreamSession s(*this, Options({35, 40}));
  OpenWithTheRawResize(s);
  if (HasFatalFailure()) return;
  uint32_t hostFrames = 0, skipped = 0, other = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    ++hostFrames;
    if (f.metadata == nullptr) return;
    host::HostMetadata const m(f.metadata, f.metadataSize);  // the section points into this copy
    uint8_t const* s35 = m.Section(35, 9268);
    if (s35 == nullptr) return;
    uint32_t count, flags;
    std::memcpy(&count, s35 + 9260, 4);
    std::memcpy(&flags, s35 + 9264, 4);
    (flags == kDcnFaceSkipped && count == 0 ? skipped : other) += 1;
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  _sROIInfoNode node;
  bool const roi = CROIService::instance != nullptr &&
                   CROIService::instance->GetByIndex(kDcnRoiFaceHistory, 0, &node, kChannel, true) == 0u;
  std::printf("without the face network: %u host frames, %u face sections marked skipped, %u others, ROI history 2 "
              "%s\n",
              hostFrames, skipped, other, roi ? "has a node" : "empty");
  EXPECT_GT(hostFrames, 5u);
  EXPECT_EQ(skipped, hostFrames);
  EXPECT_EQ(other, 0u);
  EXPECT_FALSE(roi);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// With both the face network and the attention networks: the attention
// filter takes the face section's primary face, runs its two networks on
// the face's crop and writes section 40 (written, "ran" with a context, the
// attention probability the engine's scores head gives for the world's
// face) and the face into ROI history 2 within 3% of the true box. Outside
// a flow the attention network runs on every frame (only a matching flow
// skips it once the user is engaged, below). A hand over the face turns
// the attention away: from a new channel start every frame is inattentive.
TEST_F(NetworkFaceStream, AttentionReachesSection40AndTheFaceRegionHistory) {
  fwtest::FaceNetwork network;
  fwtest::AttentionNetworks attention;
  fwtest::StreamSession s(*this, Options({35, 40}));
  OpenWithTheRawResize(s);
  if (HasFatalFailure()) return;
  struct Counts {
    uint32_t frames = 0, written = 0, ran = 0, attnSkipped = 0, attentive = 0, away = 0;
    double attentionMin = 2, attentionMax = -2;
  } counts;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    ++counts.frames;
    if (f.metadata == nullptr) return;
    host::HostMetadata const m(f.metadata, f.metadataSize);  // the section points into this copy
    uint8_t const* s40 = m.Section(40, 1788);
    if (s40 == nullptr) return;
    uint32_t header, bits;
    uint64_t flags;
    std::memcpy(&header, s40, 4), std::memcpy(&bits, s40 + 12, 4), std::memcpy(&flags, s40 + 972, 8);
    if ((header & 0xFFFFu) != 20 || (header & 1u << 16) == 0) return;
    ++counts.written;
    if ((flags & CDcnAttnVuno::kResultRan) == 0) return;
    // Once the user is engaged only the lo network runs.
    if ((flags & CDcnAttnVuno::kResultAttnSkipped) != 0) {
      ++counts.attnSkipped;
      return;
    }
    ++counts.ran;
    double const a = F32At(s40 + 16);
    counts.attentionMin = std::min(counts.attentionMin, a), counts.attentionMax = std::max(counts.attentionMax, a);
    ((bits & 1u) != 0 ? counts.attentive : counts.away) += 1;
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  Counts const looking = counts;
  // The ROI service's newest network face of channel 3.
  _sROIInfoNode node;
  ASSERT_NE(CROIService::instance, nullptr);
  ASSERT_EQ(CROIService::instance->GetByIndex(kDcnRoiFaceHistory, 0, &node, kChannel, true), 0u);
  uint32_t nodeChannel, nodeFaces;
  std::memcpy(&nodeChannel, node.bytes + 4, 4), std::memcpy(&nodeFaces, node.bytes + 20, 4);
  double const truth[4] = {kFace.u0, kFace.v0, kFace.u1 - kFace.u0, kFace.v1 - kFace.v0};
  double roiError = 0;
  for (int k = 0; k < 4; ++k)
    roiError = std::max(roiError, std::fabs(F32At(node.bytes + 72 + 4 * k) - truth[k]) / truth[2 + k % 2]);
  // The same face with a hand over it, from a new channel start (which
  // ends the engagement).
  ASSERT_TRUE(s.Stop()) << s.StepsText();
  world::InfraredFace covered = kFace;
  covered.hand = true;
  sensors->Infrared()->render.scene.infraredFaces[0] = covered;
  counts = Counts{};
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  Counts const away = counts;
  std::printf("attention on the stream, looking: %u host frames, %u sections 40 written, %u with both networks, %u "
              "with the lo network alone (engaged), %u attentive, %u not, attention %.4f .. %.4f\n",
              looking.frames, looking.written, looking.ran, looking.attnSkipped, looking.attentive, looking.away,
              looking.attentionMin, looking.attentionMax);
  std::printf("attention on the stream, a hand over the face: %u host frames, %u written, %u with both networks, %u "
              "with the lo network alone, %u attentive, %u not, attention %.4f .. %.4f\n",
              away.frames, away.written, away.ran, away.attnSkipped, away.attentive, away.away, away.attentionMin,
              away.attentionMax);
  std::printf("ROI history 2: channel %u, %u face, box %.3f %.3f %.3f x %.3f (true %.3f %.3f %.3f x %.3f), error "
              "%.2f%% of its size\n",
              nodeChannel, nodeFaces, F32At(node.bytes + 72), F32At(node.bytes + 76), F32At(node.bytes + 80),
              F32At(node.bytes + 84), truth[0], truth[1], truth[2], truth[3], 100 * roiError);
  EXPECT_GT(looking.frames, 5u);
  EXPECT_EQ(looking.written, looking.frames);
  EXPECT_GT(looking.ran, 0u);
  EXPECT_EQ(looking.attnSkipped, 0u);  // no flow: engagement skips nothing
  EXPECT_EQ(looking.away, 0u);
  EXPECT_GT(looking.attentionMin, 0.99);
  EXPECT_EQ(nodeChannel, uint32_t(kChannel));
  EXPECT_EQ(nodeFaces, 1u);
  EXPECT_LE(roiError, 0.03);
  EXPECT_EQ(away.written, away.frames);
  EXPECT_GT(away.ran, 0u);
  EXPECT_EQ(away.attnSkipped, 0u);  // never engaged
  EXPECT_EQ(away.attentive, 0u);
  EXPECT_LT(away.attentionMax, 0.01);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The flow type reaches the attention filter from the exposure filter's
// capture start: with the host's attention flow (type 2) started before the
// channel starts, an attentive face does not engage the user into the lo
// network alone (that is for the matching flows, 0 and 3): every frame runs
// both networks.
TEST_F(NetworkFaceStream, TheAttentionFlowsTypeReachesTheAttentionFilter) {
  fwtest::FaceNetwork network;
  fwtest::AttentionNetworks attention;
  fwtest::StreamSession s(*this, Options({35, 40}));
  OpenWithTheRawResize(s);
  if (HasFatalFailure()) return;
  uint32_t frames = 0, ran = 0, attnSkipped = 0, attentive = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    ++frames;
    uint32_t bits;
    uint64_t flags;
    if (!AttentionResult(f, &bits, &flags) || (flags & CDcnAttnVuno::kResultRan) == 0) return;
    ((flags & CDcnAttnVuno::kResultAttnSkipped) != 0 ? attnSkipped : ran) += 1;
    attentive += (bits & 1u) != 0 ? 1 : 0;
  };
  Gazn(s, CISP_CMD_CH_GAZN_START, 2);  // the attention flow
  if (HasFatalFailure()) return;
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  std::printf("attention flow on the stream: %u host frames, %u with both networks, %u with the lo network alone, %u "
              "attentive\n",
              frames, ran, attnSkipped, attentive);
  EXPECT_GT(ran, 5u);
  EXPECT_GT(attentive, 0u);  // the user passed and is engaged
  EXPECT_EQ(attnSkipped, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// Flows started and stopped mid-stream reach the attention filter from the
// next frames capture starts: outside a flow both networks run on every
// frame; once the host starts a matching flow (type 0) the engaged user's
// frames run the lo network alone; the host's stop brings both networks
// back. The figures are the host frames of each span and how many frames
// after the command the first one marked with the new flow arrived (the
// frames already on their way keep the old one).
TEST_F(NetworkFaceStream, FlowsStartedAndStoppedMidStreamReachTheAttentionFilter) {
  fwtest::FaceNetwork network;
  fwtest::AttentionNetworks attention;
  fwtest::StreamSession s(*this, Options({35, 40}));
  OpenWithTheRawResize(s);
  if (HasFatalFailure()) return;
  std::string marks;  // one per host frame with a result: B both networks, L the lo network alone
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    uint32_t bits;
    uint64_t flags;
    if (!AttentionResult(f, &bits, &flags) || (flags & CDcnAttnVuno::kResultRan) == 0) return;
    marks += (flags & CDcnAttnVuno::kResultAttnSkipped) != 0 ? 'L' : 'B';
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 3);
  std::string const before = marks;
  Gazn(s, CISP_CMD_CH_GAZN_START, 0);  // matching
  if (HasFatalFailure()) return;
  size_t const started = marks.size();
  s.Stream(board::kSecond / 2);
  std::string const during = marks.substr(started);
  Gazn(s, CISP_CMD_CH_GAZN_STOP);
  if (HasFatalFailure()) return;
  size_t const stopped = marks.size();
  s.Stream(board::kSecond / 3);
  std::string const after = marks.substr(stopped);
  size_t const toLo = during.find('L'), toBoth = after.find('B');
  std::printf("flows mid-stream at the attention filter: before %s; matching flow %s (first lo-alone frame %zu after "
              "the start); stopped %s (both again %zu after the stop)\n",
              before.c_str(), during.c_str(), toLo, after.c_str(), toBoth);
  EXPECT_GT(before.size(), 5u);
  EXPECT_EQ(before.find('L'), std::string::npos);
  ASSERT_NE(toLo, std::string::npos);
  EXPECT_LE(toLo, 3u);
  EXPECT_EQ(during.find('B', toLo), std::string::npos) << during;
  ASSERT_NE(toBoth, std::string::npos);
  EXPECT_LE(toBoth, 3u);
  EXPECT_EQ(after.find('L', toBoth), std::string::npos) << after;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace
