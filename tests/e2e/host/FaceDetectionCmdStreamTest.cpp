// The host's face-detection commands on the streamed board: enable, start,
// stop and disable walk the channel's face-detection state (read back with
// the configuration command) and give the image flow its face-detection map
// pool or take it back; the detection window becomes the crop the capture
// hands the face-detection path; the detector's commands and properties
// reach it; bad commands get their answers and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "AEStream.h"
#include "common/controller/target/CDSControllerBase.h"
#include "filters/FD/CFaceDetection.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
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

// Without any detection window from the host, the stream's first crop
// set-up sizes face detection from the whole preview window: the record
// holds the crop, processing control has the sized crop and its source,
// the capture hands that crop and the input size to the face-detection
// path, and the stored map sizes are the ones processing control answered.
TEST_F(FaceDetectionCmdStream, TheStreamStartSizesFaceDetectionWithoutAWindowCommand) {
  sDSCChannelInfo const* r = Record();
  sBTRect const w = r->previewWindow != nullptr ? *r->previewWindow : r->windowRectangles[0];
  sBTRect const crop = r->regionOfInterest;
  ASSERT_NE(Flow()->AlgoControlGet(), nullptr);
  sAlgoControlChDescr const* d = Flow()->AlgoControlGet()->Descriptor(0);
  auto* ic = static_cast<CImageCaptureVano*>(msc->ImageCapture(r));
  ASSERT_NE(ic, nullptr);
  sZoomParam const& z = ic->CmdState().zoomMerged;
  std::printf("  preview window %u,%u %ux%u: crop %u,%u %ux%u; processing control crop %u,%u %ux%u of %ux%u; "
              "capture ROI %u,%u %ux%u at %ux%u; map sizes %u %u %u %u\n",
              w.x, w.y, w.width, w.height, crop.x, crop.y, crop.width, crop.height, d->fdCropRect.x, d->fdCropRect.y,
              d->fdCropRect.width, d->fdCropRect.height, d->fdSrcWidth, d->fdSrcHeight, z.roi.x, z.roi.y,
              z.roi.width, z.roi.height, z.roiSize[0], z.roiSize[1], r->faceDetectionMapSizes[0],
              r->faceDetectionMapSizes[1], r->faceDetectionMapSizes[2], r->faceDetectionMapSizes[3]);
  EXPECT_EQ(r->windowReset, 0) << "the first crop set-up consumed the reset";
  EXPECT_EQ(crop.x, w.x & ~1u);
  EXPECT_EQ(crop.width, w.width & ~1u);
  EXPECT_EQ(crop.height, w.height & ~1u);
  EXPECT_EQ(d->fdSrcWidth, r->processingSize[0]);
  EXPECT_EQ(d->fdSrcHeight, r->processingSize[1]);
  EXPECT_EQ(d->fdCropRect.x, crop.x);
  EXPECT_GE(d->fdCropRect.width, 128u);
  EXPECT_LE(d->fdCropRect.x + d->fdCropRect.width, r->processingSize[0]);
  EXPECT_EQ(z.roi.x, d->fdCropRect.x);
  EXPECT_EQ(z.roi.width, d->fdCropRect.width);
  EXPECT_EQ(z.roiSize[0], r->faceDetectionMapSizes[0]);
  EXPECT_EQ(z.roiSize[1], r->faceDetectionMapSizes[1]);
  EXPECT_NE(z.roiSize[0], 0u);
  EXPECT_NE(z.roiSize[1], 0u);
}

// Each command's answer, for good and bad requests.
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
      {"offline detection 4 bytes short", CISP_CMD_CH_FACE_DETECTION_OFFLINE, 96, {}, 0, 1},
      {"offline stop while off", CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, {}, 0, 0},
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
  // The offline start enables and starts face detection, the stop stops and
  // disables it.
  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_OFFLINE_START).status, 0);
  EXPECT_EQ(State(), 2u);
  EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP).status, 0);
  EXPECT_EQ(State(), 0u);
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

// An offline detection request names a lent frame and a map buffer in host
// memory: every size and buffer is checked before the engine would read or
// write them, and each refusal answers failure with a log line saying what
// was wrong. A sound request before the offline start answers failure
// too (the engine takes lent frames only in the offline mode); an unknown
// input format does nothing and answers 0.
TEST_F(FaceDetectionCmdStream, OfflineDetectionChecksTheLentFrameAndMapBuffer) {
  struct Request {
    uint16_t width = 640, height = 480;
    uint32_t format = 1;
    struct Plane {
      uint32_t address, size, stride;
    } planes[2] = {};
    uint32_t output = 0, outputSize = 1u << 20;
    uint32_t crop[4] = {0, 0, 640, 480};
    uint16_t map[2] = {320, 240};
    void Put(uint8_t* p) const {
      std::memcpy(p + 12, &width, 2);
      std::memcpy(p + 14, &height, 2);
      std::memcpy(p + 16, &format, 4);
      for (int i = 0; i < 2; ++i) std::memcpy(p + 20 + 20 * i, &planes[i], sizeof planes[i]);
      std::memcpy(p + 64, &output, 4);
      std::memcpy(p + 68, &outputSize, 4);
      std::memcpy(p + 80, crop, sizeof crop);
      std::memcpy(p + 96, map, sizeof map);
    }
  };
  uint32_t const luma = host->Memory().Allocate(640 * 480, 0x46444F00u);
  uint32_t const chroma = host->Memory().Allocate(640 * 240, 0x46444F01u);
  uint32_t const maps = host->Memory().Allocate(1u << 20, 0x46444F02u);
  ASSERT_TRUE(luma != 0 && chroma != 0 && maps != 0);
  board_region const window = board_shared_window();
  uint32_t const windowEnd = uint32_t(window.base + window.size);
  Request good;
  good.planes[0] = {luma, 640 * 480, 640};
  good.planes[1] = {chroma, 640 * 240, 640};
  good.output = maps;

  struct Case {
    char const* what;
    std::function<void(Request&)> spoil;
    uint16_t status;
    char const* logged;
  } const cases[] = {
      {"sound one-plane request before the offline start", [](Request&) {}, 1, "offline detection not started"},
      {"sound two-plane request before the offline start", [](Request& r) { r.format = 0; }, 1, "offline detection not started"},
      {"input format 2", [](Request& r) { r.format = 2; }, 0, "input format 2, nothing done"},
      {"input width 0", [](Request& r) { r.width = 0; }, 1, "refused: input 0 x 480 --- FAILED"},
      {"input width above 15 bits", [](Request& r) { r.width = 40000; }, 1, "refused: input 40000 x 480 --- FAILED"},
      {"crop past the right edge", [](Request& r) { r.crop[0] = 100, r.crop[2] = 600; }, 1, "crop 100,0 600 x 480"},
      {"crop of height 0", [](Request& r) { r.crop[3] = 0; }, 1, "crop 0,0 640 x 0"},
      {"crop origin wrapping 32 bits", [](Request& r) { r.crop[1] = 0xFFFFFF00u, r.crop[3] = 0x200; }, 1, "crop 0,"},
      {"luma stride below the width", [](Request& r) { r.planes[0].stride = 320; }, 1, "plane 0 stride 320"},
      {"luma stride above 16 bits", [](Request& r) { r.planes[0].stride = 0x10000; }, 1, "plane 0 stride 65536"},
      {"luma plane a line short", [](Request& r) { r.planes[0].size = 640 * 479; }, 1, "plane 0 of 306560 bytes"},
      {"luma plane in the cached alias",
       [](Request& r) { r.planes[0].address |= uint32_t(BOARD_SHARED_CACHED_ALIAS); }, 1, "in the cached alias"},
      {"two planes, the chroma plane missing", [](Request& r) { r.format = 0, r.planes[1] = {0, 0, 640}; }, 1, "plane 1 of 0 bytes"},
      {"chroma plane past the window's end",
       [&](Request& r) { r.format = 0, r.planes[1].address = windowEnd - 0x1000; }, 1, "outside the shared window"},
      {"map of width 0", [](Request& r) { r.map[0] = 0; }, 1, "map 0 x 240 for crop"},
      {"map wider than the crop", [](Request& r) { r.map[0] = 800; }, 1, "map 800 x 240 for crop"},
      {"map too small for a PRE map", [](Request& r) { r.map[0] = 4, r.map[1] = 4; }, 1, "gives no PRE map"},
      {"output too small for the maps", [](Request& r) { r.outputSize = 65536; }, 1, "output of 65536 bytes"},
      {"output in firmware RAM", [](Request& r) { r.output = 0x8000; }, 1, "inside firmware RAM"},
      {"no output", [](Request& r) { r.output = 0; }, 1, "null"},
  };
  for (Case const& c : cases) {
    Request r = good;
    c.spoil(r);
    size_t const logged = host->TerminalText().size();
    Answer const a = Cmd(CISP_CMD_CH_FACE_DETECTION_OFFLINE, 100, [&](uint8_t* p) { r.Put(p); });
    // The lines of the answer that speak of the offline detection.
    std::string said, line;
    std::string const text = host->TerminalText().substr(logged);
    for (size_t at = 0; at < text.size(); at += line.size()) {
      size_t const end = text.find('\n', at);
      line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
      if (line.find("Offline FD") != std::string::npos) said += line;
    }
    std::printf("  %-40s status %u: %s", c.what, a.status, said.empty() ? "(nothing logged)\n" : said.c_str());
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_NE(said.find(c.logged), std::string::npos) << c.what << ": " << said;
    // One line: a refused request is not also reported as not started.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
    EXPECT_EQ(State(), 0u) << c.what << ": face detection stays off";
  }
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

// The orientation the host sends reaches the detector held to -179..180
// (200 is kept as 180), and the detector takes one map in as many as the
// whole multiples of 30 frames a second in the configuration's rate: 3 for
// the stream's configuration of 119.88 frames a second.
TEST_F(FaceDetectionCmdStream, OrientationIsHeldTo180AndTheDetectionFrequencyFollowsTheRate) {
  sDSCChannelInfo* r = Record();
  CBEFDProcessorVuno* fd = r->faceDetection;
  ASSERT_NE(fd, nullptr);
  auto orientation = [&](int32_t degrees) {
    uint16_t const status =
        Cmd(CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET, 16, [=](uint8_t* p) { std::memcpy(p + 12, &degrees, 4); })
            .status;
    // The detector takes it on its own task: a command that waits for its answer follows it.
    EXPECT_EQ(Cmd(CISP_CMD_CH_FACE_DETECTION_MODE_SET, 13).status, 0);
    return std::pair<uint16_t, int32_t>(status, fd->ImageOrientation());
  };
  struct Case {
    int32_t sent, kept;
  } const cases[] = {{200, 180}, {90, 90}, {-500, -179}, {180, 180}, {-90, -90}};
  for (Case const& c : cases) {
    auto const [status, kept] = orientation(c.sent);
    std::printf("  orientation %d: status %u, the detector keeps %d\n", c.sent, status, kept);
    EXPECT_EQ(status, 0) << c.sent;
    EXPECT_EQ(kept, c.kept) << c.sent;
  }

  u16 const rate = r->frameRate[0];
  std::printf("  frame rate %.2f fps: detection frequency %u\n", rate / 256.0, fd->DetectionFreq());
  EXPECT_EQ(fd->DetectionFreq(), 3u);
  EXPECT_EQ(fd->DetectionFreq(), rate / 7680u) << "one map in each whole multiple of 30 frames a second";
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
