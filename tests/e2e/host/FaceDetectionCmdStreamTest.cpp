// The host's face-detection commands on the streamed board: enable, start,
// stop and disable walk the channel's face-detection state (read back with
// the configuration command) and give the image flow its face-detection map
// pool or take it back; the detection window becomes the crop the capture
// hands the face-detection path; the detector's commands and properties
// reach it; bad commands get their answers and change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <board/sim.h>

#include "AEStream.h"
#include "common/controller/target/CDSControllerBase.h"
#include "filters/FD/CFaceDetection.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CImageCaptureVano.h"
#include "lumo/CBufferPoolStatic.h"

namespace {

class FaceDetectionCmdStream : public aee2e::AEStreamTest<aee2e::AEFrame> {
 protected:
  void SetUp() override {
    aee2e::AEStreamTest<aee2e::AEFrame>::SetUp();
    BootScene(aee2e::GreyCard(), 100);
    ASSERT_TRUE(Start()) << session->FirstFailure();
    ASSERT_EQ(Next(4).size(), 4u);
    msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
  }

  struct Answer {
    uint16_t status = 0xFFFF;
    std::vector<uint8_t> bytes;
    uint32_t U32(size_t at) const { return Get<uint32_t>(at); }
    uint16_t U16(size_t at) const { return Get<uint16_t>(at); }
    template <class T>
    T Get(size_t at) const {
      T v{};
      if (at + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof v);
      return v;
    }
  };
  Answer Cmd(uint32_t id, uint32_t length = 12, std::function<void(uint8_t*)> fill = {}, int channel = 0) {
    Answer a;
    a.bytes = session->Send(id, channel, length, fill);
    fwtest::Step const& step = session->Steps().back();
    EXPECT_TRUE(step.answered) << step.Text();
    a.status = step.status;
    return a;
  }
  // The face-detection state as the host reads it (0 off, 1 enabled, 2 started).
  uint32_t State() { return Cmd(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 28).U32(12); }
  uint16_t Window(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int channel = 0) {
    return Cmd(
               CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20,
               [&](uint8_t* p) {
                 uint16_t const v[4] = {x, y, w, h};
                 std::memcpy(p + 12, v, sizeof v);
               },
               channel)
        .status;
  }
  CImageFlowVuno* Flow() const { return static_cast<CImageFlowVuno*>(msc->ImageFlow()); }
  sDSCChannelInfo* Record() const { return msc->ChannelRecord(0); }

  CDSControllerBase* msc = nullptr;
};

// Enable hands the image flow the face-detection map pool (five maps in
// host memory), start and stop move the state the host reads back, disable
// takes the pool back; a disable while started is refused and leaves the
// path running. Streaming goes on throughout.
TEST_F(FaceDetectionCmdStream, EnableStartStopDisableDriveTheFaceDetectionPath) {
  CImageFlowVuno* flow = Flow();
  ASSERT_NE(flow, nullptr);
  // Bytes of one map in the pool: 0 while the pool has no memory.
  auto mapBytes = [] { return CImageFlowVuno::fdMapPool != nullptr ? CImageFlowVuno::fdMapPool->PlaneSize(0) : 0ul; };
  auto enabled = [&] { return flow->ChannelDescrGet(0)->fdEnabled; };
  ASSERT_EQ(State(), 0u);
  ASSERT_EQ(enabled(), 0);
  EXPECT_EQ(CImageFlowVuno::pFDMapMem, nullptr);
  EXPECT_EQ(mapBytes(), 0u);

  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, [](uint8_t* p) { p[12] = 1; }).status, 0);
  std::printf("  enabled: state %u, flow enabled %u, map pool %lu x %lu bytes at %p\n", State(), enabled(),
              CImageFlowVuno::fdMapPool->Carved(), mapBytes(), CImageFlowVuno::pFDMapMem);
  EXPECT_EQ(State(), 1u);
  EXPECT_EQ(Record()->faceDetectionMask, 1u);
  EXPECT_EQ(enabled(), 1);
  EXPECT_EQ(CImageFlowVuno::fdMapPool->Carved(), 5u);
  EXPECT_EQ(mapBytes(), 1054624u);
  EXPECT_NE(CImageFlowVuno::pFDMapMem, nullptr);

  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_START).status, 0);
  uint32_t const started = State();
  std::printf("  started: state %u\n", started);
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_DISABLE).status, 1) << "disable while started";
  EXPECT_EQ(State(), started);
  EXPECT_EQ(mapBytes(), 1054624u);
  ASSERT_EQ(Next(4).size(), 4u);

  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_STOP).status, 0);
  EXPECT_EQ(State(), 1u);
  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_DISABLE).status, 0);
  std::printf("  disabled: state %u, flow enabled %u, map bytes %lu\n", State(), enabled(), mapBytes());
  EXPECT_EQ(State(), 0u);
  EXPECT_EQ(enabled(), 0);
  EXPECT_EQ(mapBytes(), 0u);
  EXPECT_EQ(CImageFlowVuno::pFDMapMem, nullptr);

  // A mask byte of 0 enables both paths (mask 3).
  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, [](uint8_t* p) { p[12] = 0; }).status, 0);
  EXPECT_EQ(Record()->faceDetectionMask, 3u);
  EXPECT_EQ(enabled(), 1);
  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_DISABLE).status, 0);
  EXPECT_EQ(enabled(), 0);
  ASSERT_EQ(Next(4).size(), 4u);
}

// The detection window in thousandths becomes the crop of the processed
// picture the capture gives the face-detection path (its region of
// interest), and reads back as the window; a refused window leaves both.
TEST_F(FaceDetectionCmdStream, TheWindowIsTheCropTheFaceDetectionPathGets) {
  sDSCChannelInfo const* r = Record();
  sBTRect const w = r->previewWindow != nullptr ? *r->previewWindow : r->windowRectangles[0];
  auto* ic = static_cast<CImageCaptureVano*>(msc->ImageCapture(r));
  ASSERT_NE(ic, nullptr);

  ASSERT_EQ(Window(250, 100, 500, 400), 0);
  ASSERT_EQ(Next(2).size(), 2u);
  sBTRect const crop = r->regionOfInterest;
  sCICRect const roi = ic->CmdState().zoomMerged.roi;
  Answer const back = Cmd(CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20);
  std::printf("  window 250,100 500x400 of %ux%u: crop %u,%u %ux%u; capture ROI %u,%u %ux%u; read back %u,%u %ux%u\n",
              w.width, w.height, crop.x, crop.y, crop.width, crop.height, roi.x, roi.y, roi.width, roi.height,
              back.U16(12), back.U16(14), back.U16(16), back.U16(18));
  EXPECT_NEAR(crop.x, w.x + 0.25 * w.width, 4);
  EXPECT_NEAR(crop.y, w.y + 0.10 * w.height, 4);
  EXPECT_NEAR(crop.width, 0.5 * w.width, 4);
  EXPECT_NEAR(crop.height, 0.4 * w.height, 4);
  EXPECT_EQ(roi.x, crop.x);
  EXPECT_EQ(roi.y, crop.y);
  EXPECT_GE(roi.width, crop.width);  // at least the detector's input size
  EXPECT_EQ(back.status, 0);
  EXPECT_NEAR(back.U16(12), 250, 2);
  EXPECT_NEAR(back.U16(14), 100, 2);
  EXPECT_NEAR(back.U16(16), 500, 2);
  EXPECT_NEAR(back.U16(18), 400, 2);

  // x 500 wide 600 runs past the right edge: refused (host status 2).
  EXPECT_EQ(Window(500, 0, 600, 1000), 2);
  EXPECT_EQ(r->faceDetectionRegion.x, 250u);
  EXPECT_EQ(r->regionOfInterest.x, crop.x);
  EXPECT_EQ(r->regionOfInterest.width, crop.width);
  ASSERT_EQ(Next(2).size(), 2u);
}

// Each command's answer, for good and bad requests. The detector's own
// operations are not built in this image: the commands that need them
// answer failure (status 1) rather than report work not done.
TEST_F(FaceDetectionCmdStream, AnswersOfEachCommand) {
  auto u32At = [](size_t at, uint32_t v) { return [=](uint8_t* p) { std::memcpy(p + at, &v, 4); }; };
  struct Case {
    char const* what;
    uint32_t id;
    uint32_t length;
    std::function<void(uint8_t*)> fill;
    int channel;
    uint16_t status;
  } const cases[] = {
      {"start while disabled: nothing to start", CISP_CMD_CH_FACE_DETECTION_START, 12, {}, 0, 0},
      {"stop while disabled", CISP_CMD_CH_FACE_DETECTION_STOP, 12, {}, 0, 0},
      {"configuration, 3 faces, no flags", CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 19, u32At(12, 3), 0, 0},
      {"configuration with a detector flag", CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 19,
       [](uint8_t* p) { p[12] = 2, p[17] = 1; }, 0, 0},
      {"configuration 3 bytes short", CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 16, u32At(12, 3), 0, 1},
      {"configuration read 4 bytes short", CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 24, {}, 0, 1},
      {"input size 320 x 240", CISP_CMD_CH_FACE_DETECTION_INPUT_SET, 20,
       [](uint8_t* p) { uint32_t const v[2] = {320, 240}; std::memcpy(p + 12, v, 8); }, 0, 0},
      {"input size 0 x 240", CISP_CMD_CH_FACE_DETECTION_INPUT_SET, 20, u32At(16, 240), 0, 1},
      {"input size 40000 x 240 (twice it past 16 bits)", CISP_CMD_CH_FACE_DETECTION_INPUT_SET, 20,
       [](uint8_t* p) { uint32_t const v[2] = {40000, 240}; std::memcpy(p + 12, v, 8); }, 0, 1},
      {"orientation 90", CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET, 16, u32At(12, 90), 0, 0},
      {"detection mode", CISP_CMD_CH_FACE_DETECTION_MODE_SET, 13, {}, 0, 0},
      {"offline detection: not served", CISP_CMD_CH_FACE_DETECTION_OFFLINE, 96, {}, 0, 1},
      {"offline start: engine not built", CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, {}, 0, 1},
      {"offline stop: engine not built", CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, {}, 0, 1},
      {"enable 1 byte short", CISP_CMD_CH_FACE_DETECTION_ENABLE, 12, {}, 0, 1},
      {"window with zero width", CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20,
       [](uint8_t* p) { uint16_t const v[4] = {0, 0, 0, 100}; std::memcpy(p + 12, v, 8); }, 0, 2},
      {"window read 8 bytes short", CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 12, {}, 0, 1},
      {"enable on channel 3, never set up", CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, [](uint8_t* p) { p[12] = 1; }, 3,
       1},
      {"window on channel 3, never set up", CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20,
       [](uint8_t* p) { uint16_t const v[4] = {0, 0, 500, 500}; std::memcpy(p + 12, v, 8); }, 3, 1},
      {"start on channel 7, none such", CISP_CMD_CH_FACE_DETECTION_START, 12, {}, 7, 2},
  };
  for (Case const& c : cases) {
    Answer const a = Cmd(c.id, c.length, c.fill, c.channel);
    std::printf("  %-48s status %u\n", c.what, a.status);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(State(), 0u) << c.what << ": face detection stays off";
  }
  // The face count: at least 1, at most the channel's maximum (10).
  for (uint32_t const asked : {0u, 4u, 99u}) {
    Answer const a = Cmd(CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 19, u32At(12, asked));
    Answer const g = Cmd(CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, 28);
    std::printf("  %u faces asked: answered %u, kept %u (maximum %u)\n", asked, a.U32(12), g.U32(20), g.U32(16));
    EXPECT_EQ(a.U32(12), asked == 0 ? 1u : asked == 4 ? 4u : 10u);
    EXPECT_EQ(g.U32(20), a.U32(12));
  }
  // The size the detector took is kept (the next window uses it), the
  // sizes refused here are not.
  EXPECT_EQ(Record()->faceDetectionSize[0], 320u);
  EXPECT_EQ(Record()->faceDetectionSize[1], 240u);
  ASSERT_EQ(Next(2).size(), 2u);
}

// The detector's two properties through the host's property commands:
// read back as written, the defaults before; the detector's configuration
// record holds them.
TEST_F(FaceDetectionCmdStream, DetectorPropertiesAreWrittenAndReadBack) {
  auto write = [&](uint32_t n, uint32_t v) {
    return Cmd(CISP_CMD_CH_PROPERTY_WRITE, 20, [=](uint8_t* p) {
             std::memcpy(p + 12, &n, 4);
             std::memcpy(p + 16, &v, 4);
           }).status;
  };
  auto read = [&](uint32_t n) {
    return Cmd(CISP_CMD_CH_PROPERTY_READ, 20, [=](uint8_t* p) { std::memcpy(p + 12, &n, 4); }).U32(16);
  };
  EXPECT_EQ(read(0xB00), 5u);
  EXPECT_EQ(read(0xB01), 50u);
  EXPECT_EQ(write(0xB00, 9), 0);
  EXPECT_EQ(write(0xB01, 70), 0);
  EXPECT_EQ(read(0xB00), 9u);
  EXPECT_EQ(read(0xB01), 70u);
  ASSERT_NE(Record()->faceDetection, nullptr);
  EXPECT_EQ(Record()->faceDetection->KitConfiguration().smoothing, 70u);
  EXPECT_EQ(Record()->faceDetection->KitConfiguration().boostFDvsFP, 9u);
}

// The output buffer layout of a host pixel format at the sensor crop:
// always answered (the generation layer refused it before).
TEST_F(FaceDetectionCmdStream, BufferInfoAnswersThePlaneLayout) {
  sBTRect const crop = Record()->sensorCrop;
  struct Case {
    uint32_t format;
    uint16_t subsampling, unit, width, height;
  } const cases[] = {
      {3, 1, 2, (uint16_t)crop.width, (uint16_t)crop.height},
      {4, 4, 4, (uint16_t)(crop.width / 4), (uint16_t)(crop.height / 4)},
      {0, 1, 2, 0, 0},
  };
  for (Case const& c : cases) {
    Answer const a = Cmd(CISP_CMD_NORROW_BUFFER_INFO_SET_GET, 32, [&](uint8_t* p) { std::memcpy(p + 12, &c.format, 4); });
    std::printf("  format %u: status %u, %u/%u subsampled, unit %u, %u x %u\n", c.format, a.status, a.U16(20),
                a.U16(22), a.U16(24), a.U16(26), a.U16(28));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.U32(16), 64u);
    EXPECT_EQ(a.U16(20), c.subsampling);
    EXPECT_EQ(a.U16(24), c.unit);
    EXPECT_EQ(a.U16(26), c.width);
    EXPECT_EQ(a.U16(28), c.height);
  }
  EXPECT_EQ(Cmd(CISP_CMD_NORROW_BUFFER_INFO_SET_GET, 20).status, 1) << "12 bytes short";
}

}  // namespace
