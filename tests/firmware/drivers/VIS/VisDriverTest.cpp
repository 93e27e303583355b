// The video stabilisation driver frame by frame, on the camera services as
// pure objects: motion records in the motion service, stabiliser samples in
// the lens service, a host record with the input, debug and band-transform
// sections, and a back-end scaler that records what it is asked to program.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../../service/ServiceTestSupport.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "drivers/VIS/CVisCtrlDrv.h"
#include "filters/IC/sMetaData.h"
#include "isp_warp.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

constexpr double kTick = 6e6;  // the ISP time code's rate in the fixture
constexpr u32 kSection0 = 0x1000, kDebug = 0x2000, kBands = 0x10000, kRecord = 0x11000;

// The scaler's warp words and configuration calls.
class RecordingScaler : public CISPBESScalerDrvVuno {
 public:
  RecordingScaler() : CISPBESScalerDrvVuno("BESRec", nullptr) {}
  struct Config {
    u32 a[12];
  };
  std::vector<Config> configs;
  u32 sizeCalls = 0, sizeArgs[4] = {};
  void SetupWarpConfig(u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7, u32 a8, u32 a9, u32 a10,
                       u32 a11) override {
    configs.push_back({{a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11}});
  }
  void SetOutputPictureSizeFormat(u32 cw, u32 ch, u32 ow, u32 oh, u16, u32, u8, u8, u32, bool, u8, u32,
                                  bool) override {
    ++sizeCalls, sizeArgs[0] = cw, sizeArgs[1] = ch, sizeArgs[2] = ow, sizeArgs[3] = oh;
  }
};

class VisDriver : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    motion = new CMotionService("Servicesmotion", nullptr, 1024, 20);
    lens = new CLensService("Serviceslens", nullptr, 1024, 20);
    host.assign(kRecord, 0);
    u32 const offsets[][2] = {{0, kSection0}, {CVisCtrlDrv::kSectionDebug, kDebug}, {CVisCtrlDrv::kSectionBands, kBands}};
    for (auto const& o : offsets) std::memcpy(&host[20 + 4 * o[0]], &o[1], 4);
    meta = std::make_unique<sMetaData>();
    std::memset(meta.get(), 0, sizeof *meta);
    meta->readoutSpanUs = 8000, meta->exposureUs = 10000, meta->imageLineCount = 1188;
    meta->imageRegion[2] = 2112, meta->imageRegion[3] = 1188;
    Rate(30);
    info = {2112, 1188, 1920, 1080, 1920, 1080, 0, 1080, 4, 0, 0, 0, 0, 0};
  }
  void TearDown() override {
    delete drv;
    delete lens;
    delete motion;
  }
  CVisCtrlDrv* Driver(u32 channel = 0, u32 enable = 3) {
    drv = new CVisCtrlDrv("Vis", nullptr, channel);
    drv->EnableSet(enable);
    return drv;
  }
  void Rate(double fps) { meta->frameRate = u16(fps * 256); }
  // Motion records every 5 ms from `from` to `to` seconds, a small turn.
  void Records(double from, double to) {
    for (double t = from; t <= to + 1e-9; t += 0.005) {
      sMotionDataMeta m{};
      m.timestamp = u64(t * kTick);
      double const h = 0.004 * std::sin(2 * M_PI * 2 * t) / 2;
      m.attitude = {std::cos(h), std::sin(h), 0, 0};
      m.gravity = {0, 0, 1};
      m.layout = kMotionKindComplete;
      motion->AddMotionData(&m);
    }
  }
  void Lens(double from, double to) {
    for (double t = from; t <= to + 1e-9; t += 0.001) {
      _sLenPositionXY s = LenPositionXY(u64(t * kTick), 0.5f, -0.25f);
      lens->AddLenXYPos(0, &s);
    }
  }
  u32 Mode(u32 m) {
    std::memcpy(&host[kSection0 + CVisCtrlDrv::kInputStabModeOffset], &m, 4);
    return m;
  }
  template <class T>
  T At(u32 offset) const {
    T v;
    std::memcpy(&v, &host[offset], sizeof v);
    return v;
  }
  // One frame at `t` seconds; the warp words the scaler wrote.
  u32 Frame(double t, bool withHost = true) {
    meta->frameTimestamp = u64(t * kTick);
    u32 words = 0xdead;
    drv->Process(withHost ? host.data() : nullptr, meta.get(), &scaler, &info, warp, sizeof warp, &words, nullptr,
                 nullptr, nullptr);
    return words;
  }

  CMotionService* motion = nullptr;
  CLensService* lens = nullptr;
  CVisCtrlDrv* drv = nullptr;
  std::vector<u8> host;
  std::unique_ptr<sMetaData> meta;
  CVisCtrlDrv::_sVisProcessFrameInfo info{};
  RecordingScaler scaler;
  alignas(64) int warp[1728 / 4] = {};
};

TEST_F(VisDriver, AFrameIsStabilisedAndItsBandsProgrammedIntoTheWarp) {
  Driver();
  Records(0.5, 1.05);
  u32 const words = Frame(1.0);
  EXPECT_TRUE(drv->Initialised());
  // The first frame reads from the newest record older than the frame by
  // more than the exposure and 6 ms: 1.0 - 0.016 lies between records at
  // 0.980 and 0.985, so the first is 0.980's (index 96) up to the newest.
  EXPECT_EQ(drv->RawInput().attitudeCount, 110u - 96u + 1u);
  EXPECT_EQ(drv->MotionReadPosition(), 111u);
  EXPECT_EQ(drv->Options().slices, 6u);
  EXPECT_EQ(drv->Options().rowsPerBand, 32u);
  EXPECT_EQ(drv->Options().applyLensShift, 0);  // no stabiliser samples
  // Sizes and flags in the debug section, the bands in the band section.
  EXPECT_EQ(At<u32>(kDebug), 4u);
  EXPECT_EQ(At<u32>(kDebug + 4), 3u);
  EXPECT_EQ(At<u32>(kDebug + 8 + 40), 2112u);
  u32 const bands = At<u32>(kBands + 4);
  EXPECT_EQ(bands, u32(drv->Core().bandCount));
  EXPECT_GE(bands, 30u);
  EXPECT_EQ(std::memcmp(&host[kBands + 8], drv->Bands(), 36 * 48), 0);
  // The warp words and the enabled warp configuration (128 rows: code 4 is
  // not chosen, 32 rows give 2).
  EXPECT_EQ(words, 2 + 6 * bands + 6);
  ASSERT_EQ(scaler.configs.size(), 1u);
  u32 const want[12] = {2, 1, 1, 7, 0, 0, 0, 0, 1, 0, 3, 1};
  EXPECT_EQ(std::memcmp(scaler.configs[0].a, want, sizeof want), 0);
  EXPECT_EQ(scaler.sizeCalls, 1u);
  // The next frame hands over only the records since.
  Records(1.055, 1.085);
  Frame(1.0333);
  EXPECT_EQ(drv->RawInput().attitudeCount, 7u);
  // Channel start sets the library up again from the newest records.
  drv->ChannelStart();
  EXPECT_FALSE(drv->Initialised());
  EXPECT_EQ(drv->MotionReadPosition(), 0u);
}

// The warp takes crop-relative output pixels and yields input pixels in the
// unscaled input: the mesh's left edge of each band is the core's transform
// at the crop's corner, its first row divided by the aspect factor.
TEST_F(VisDriver, TheWarpsTransformsAreTheCoresMovedToTheCropAndTheUnscaledInput) {
  for (double aspect : {1.0, 4.0 / 3.0}) {
    SCOPED_TRACE(aspect);
    delete drv;
    motion->Reset();
    Driver();
    info.outputWidth = u16(1920 / aspect);
    Records(0.5, 1.05);
    u32 const words = Frame(1.0);
    ASSERT_GT(words, 0u);
    EXPECT_EQ(info.inputWidth, 2112) << "restored";
    EXPECT_EQ(info.outputWidth, u16(1920 / aspect)) << "restored";
    isp::warp::Mesh mesh;
    ASSERT_TRUE(isp::warp::ParseMesh(reinterpret_cast<u8 const*>(warp), words, &mesh));
    ASSERT_EQ(mesh.Bands(), u32(drv->Core().bandCount));
    double const cx = drv->Core().context.cropX, cy = drv->Core().context.cropY;
    for (u32 b = 0; b < mesh.Bands(); ++b) {
      float const* t = drv->Bands()[b];
      double const y = 32.0 * b;
      double const X = t[0] * cx + t[1] * (y + cy) + t[2], Y = t[3] * cx + t[4] * (y + cy) + t[5],
                   W = t[6] * cx + t[7] * (y + cy) + t[8];
      auto const& p = mesh.points[2 * b];
      EXPECT_NEAR(p.X / p.W, X / W / aspect, 0.07) << b;
      EXPECT_NEAR(p.Y / p.W, Y / W, 0.07) << b;
    }
  }
}

TEST_F(VisDriver, SliceAndBandChoicesFollowTheFrameRate) {
  struct {
    double fps;
    u16 warpHeight;
    u32 slices, rows, heightCode;
  } const cases[] = {{30, 1080, 6, 32, 2}, {60, 1080, 6, 32, 2}, {60, 1600, 6, 64, 3}, {120, 1080, 2, 128, 4},
                     {240, 1080, 1, 128, 4}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.fps);
    delete drv;
    motion->Reset();
    scaler.configs.clear();
    Driver();
    Rate(c.fps);
    info.warpOutputHeight = c.warpHeight, info.inputHeight = u16(c.warpHeight * 1.1);
    info.outputHeight = c.warpHeight;
    Records(0.5, 1.1);  // well past the frame: no wait for late samples
    ASSERT_GT(Frame(1.0), 0u);
    EXPECT_EQ(drv->Options().slices, c.slices);
    EXPECT_EQ(drv->Options().rowsPerBand, c.rows);
    ASSERT_EQ(scaler.configs.size(), 1u);
    EXPECT_EQ(scaler.configs[0].a[0], c.heightCode);
    EXPECT_EQ(drv->LongestWaitMs(), 0.0f);
  }
}

// The lens-shift scale: the input's lines over the sensor lines they cover
// (all the sensor's output lines unless the caller says fewer).
TEST_F(VisDriver, LensShiftScaleIsTheInputsLinesOverTheLinesTheyCover) {
  struct {
    u32 covered;
    float scale;
  } const cases[] = {{0, 1.0f}, {1188, 1.0f}, {950, 1188.0f / 950}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.covered);
    delete drv;
    motion->Reset();
    Driver();
    info.inputLinesCovered = c.covered;
    Records(0.5, 1.05);
    ASSERT_GT(Frame(1.0), 0u);
    EXPECT_FLOAT_EQ(drv->Options().pixelScale, c.scale);
    EXPECT_FLOAT_EQ(drv->Core().camera.scale, c.scale);
  }
}

// 48 bands of 32 rows: the band section reports 48, the warp takes 47.
TEST_F(VisDriver, FortyEightBandsReachTheWarpAsFortySeven) {
  info = {2112, 1690, 1920, 1536, 1920, 1536, 0, 1536, 4, 0, 0, 0, 0, 0};
  meta->imageLineCount = meta->imageRegion[3] = 1690;
  Driver();
  Records(0.5, 1.05);
  u32 const words = Frame(1.0);
  ASSERT_EQ(drv->Core().bandCount, 48);
  EXPECT_EQ(At<u32>(kBands + 4), 48u);
  EXPECT_EQ(words, 2 + 6 * 47 + 6u);
}

TEST_F(VisDriver, LensShiftByModeAndCamera) {
  struct {
    u32 channel, mode;
    i32 choice;
    u8 applied;
  } const cases[] = {
      {0, 1, -1, 1},  // rear camera, automatic: on
      {0, 4, -1, 0},  // off mode before the first frame: off for the cycle
      {1, 1, -1, 0},  // the front camera, automatic: off
      {1, 1, 1, 1},   // the front camera, asked: on
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " mode " << c.mode << " choice " << c.choice);
    delete drv;
    motion->Reset();
    lens->ResetLenXY();
    Driver(c.channel);
    drv->lensShiftChoice = c.choice;
    Mode(c.mode);
    Records(0.5, 1.05);
    for (u32 ch : {0u, 1u})
      for (double t = 0.8; t <= 1.05; t += 0.001) {
        _sLenPositionXY s = LenPositionXY(u64(t * kTick), 0.5f, -0.25f);
        lens->AddLenXYPos(ch, &s);
      }
    Frame(1.0);
    EXPECT_EQ(drv->Options().applyLensShift, c.applied);
    // Only the newest 128 samples are read.
    EXPECT_EQ(drv->RawInput().hallCount, c.applied ? 128u : 0u);
    bool const front = c.channel == 1;
    EXPECT_EQ(drv->Core().camera.mirror, front ? 1u : 0u);
    EXPECT_EQ(drv->RawInput().camera.c0Below, front ? 2860.0f : 2742.1f);
    EXPECT_EQ(drv->RawInput().camera.c1Above, front ? 0.0f : 0.7917f);
  }
}

// The rear camera takes the lens service's characterisation of its module
// (focal length in pixels below and above the knee, the lens sag) as its
// camera model once a record matched; the front camera keeps 2860 pixels.
TEST_F(VisDriver, CameraModelIsTheLensServicesRecordOfTheModule) {
  auto const fixed = [](double v) { return u32(i32(std::lround(v * 65536))); };
  u32 payload[16] = {};
  payload[3] = 0x10, payload[4] = 0x10, payload[5] = 0x999, payload[6] = 0x10;
  double const coefficients[5] = {40, 3000.5, 0.5, 2990.25, 0.25};
  for (u32 k = 0; k < 5; ++k) payload[7 + k] = fixed(coefficients[k]);
  payload[12] = fixed(20);
  for (u32 ch : {0u, 1u}) {
    lens->SetSensorModuleInfo(ch, 0x999, 0x10, 0x10, 0x10);
    lens->SetLensCalibrationInfo(ch, payload);
  }
  for (u32 ch : {0u, 1u}) {
    SCOPED_TRACE(ch);
    delete drv;
    motion->Reset();
    Driver(ch);
    Records(0.5, 1.05);
    Frame(1.0);
    _sCameraCharacterizationData const& c = drv->RawInput().camera;
    bool const front = ch == 1;
    EXPECT_EQ(c.threshold, 40.0f);
    EXPECT_EQ(c.c0Below, front ? 2860.0f : 3000.5f);
    EXPECT_EQ(c.c1Below, front ? 0.0f : 0.5f);
    EXPECT_EQ(c.c0Above, front ? 2860.0f : 2990.25f);
    EXPECT_EQ(c.c1Above, front ? 0.0f : 0.25f);
    EXPECT_EQ(c.sag, 20.0f);
  }
}

TEST_F(VisDriver, WithoutMotionServiceDisabledOrZeroSizedAFrameProgramsNothing) {
  // Stabilisation off: the records are still read, nothing else happens.
  Driver(0, 2);
  Records(0.5, 1.05);
  EXPECT_EQ(Frame(1.0), 0u);
  EXPECT_EQ(drv->MotionReadPosition(), 111u);
  EXPECT_FALSE(drv->Initialised());
  EXPECT_EQ(At<u32>(kDebug + 4), 2u);
  EXPECT_TRUE(scaler.configs.empty());
  // A zero output size: skipped after the samples.
  drv->EnableSet(3);
  info.outputHeight = 0;
  EXPECT_EQ(Frame(1.033), 0u);
  EXPECT_FALSE(drv->Initialised());
  info.outputHeight = 1080;
  // Warp disabled: the frame step runs, the warp is configured off.
  drv->EnableSet(1);
  EXPECT_EQ(Frame(1.066), 0u);
  EXPECT_TRUE(drv->Initialised());
  ASSERT_EQ(scaler.configs.size(), 1u);
  EXPECT_EQ(scaler.configs[0].a[1], 0u);
  EXPECT_EQ(scaler.sizeCalls, 0u);
  EXPECT_GT(At<u32>(kBands + 4), 0u);
  // No motion service: the sections say only that nothing ran.
  delete motion;
  motion = nullptr;
  drv->EnableSet(3);
  host.assign(host.size(), 0);
  for (auto const& o : std::vector<std::pair<u32, u32>>{{0, kSection0}, {16, kDebug}, {20, kBands}})
    std::memcpy(&host[20 + 4 * o.first], &o.second, 4);
  EXPECT_EQ(Frame(1.1), 0u);
  EXPECT_EQ(At<u32>(kDebug), 4u);
  EXPECT_EQ(At<u32>(kBands + 4), 0u);
  EXPECT_EQ(scaler.configs.size(), 1u);
  // Without a host record the frame is still stabilised.
  motion = new CMotionService("Servicesmotion", nullptr, 1024, 20);
  Records(1.0, 1.2);
  EXPECT_GT(Frame(1.15, false), 0u);
}

}  // namespace
