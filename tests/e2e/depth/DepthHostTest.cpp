// The front infrared camera streamed through the host with its projector
// firing, as a host driver readies it for depth: the depth calibration and a
// reference frame of the projector's dots on the reference plane go over as
// data files, and each lit frame is marked by capture for the depth filter.
// The figures printed are the host frames and the projector's pulses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DepthHostFiles.h"
#include "camera_board.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "depth_engine.h"
#include "filters/DCN/CDcnGAZNMetaManager.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "fwtest/board_test.h"
#include "fwtest/depth_check_host.h"
#include "fwtest/depth_calibration.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_files.h"
#include "host_metadata.h"
#include "hollin.h"
#include "lumo/CObject.h"
#include "quasso.h"
#include "vd56.h"
#include "world.h"

namespace {

constexpr int kChannel = 3;
using depthhost::Dots;
using depthhost::kBaselineMm;
using depthhost::kFocalPx;
using depthhost::kPmu;
using depthhost::kRefH;
using depthhost::kRefPlane;
using depthhost::kRefW;
using depthhost::kSensorH;
using depthhost::kSensorW;
using depthhost::Put16;
using depthhost::Put32;

class DepthHost : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    projector.Attach(cameras);
    dim.lux = 5;
    sensors.emplace(cameras, host::Config{}.platformId, 1u << kChannel, world::Scene{});
    ASSERT_NE(sensors->Infrared(), nullptr);
    sensors->SetLight(dim);
    projector.Wire(*sensors->Infrared());
    BootToReady();
    pmu.Map(kPmu);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    pmu.Unmap();
    sensors.reset();
    projector.Detach(cameras);
  }
  static fwtest::StreamOptions Options() {
    fwtest::StreamOptions o;
    o.cameras = 1u << kChannel;
    o.perCamera[kChannel].configuration = 0;
    o.rawBuffers = 3;
    return o;
  }
  uint16_t FileLoad(fwtest::StreamSession& s, uint32_t kind, uint32_t address, uint32_t size) {
    return depthhost::FileLoad(s, kChannel, kind, address, size);
  }
  void LoadDepthFiles(fwtest::StreamSession& s) {
    calibrationAt = depthhost::LoadDepthFiles(*host, s, kChannel, refPlane, threeForms);
  }
  static void PmuBase(fwtest::StreamSession& s) { depthhost::PmuBase(s); }
  static void ProjectorOn(fwtest::StreamSession& s, uint32_t pulseUs = 3000) {
    depthhost::ProjectorOn(s, kChannel, pulseUs);
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  depthhost::ProjectorOnBus projector;
  isp::PowerUnitModel pmu;
  world::Illuminant dim;
  uint32_t calibrationAt = 0;  // the calibration file's host memory
  double refPlane = kRefPlane;  // the reference frame's plane, mm
  bool threeForms = false;      // three references a set, one of each form (depthhost::LoadDepthFiles)
};

// The host's data files reach the depth filter: the calibration and a
// reference of each projector set load, a file outside the host's window is
// refused. Then the projector fires and every lit frame asks the video flow
// for its copy to the depth filter, which (with no depth output lent) gives
// it back: the frames keep coming to the host.
TEST_F(DepthHost, DepthFilesLoadAndLitFramesStreamOn) {
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamSession s(*this, Options());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  LoadDepthFiles(s);
  EXPECT_NE(FileLoad(s, 0x101, 0x10, 4096), 0) << "below the host window";
  EXPECT_NE(FileLoad(s, 0xFF, 0xFFFFF000u, sizeof(sCIspCmdChGlentCalibration)), 0) << "past the host window";
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const&) { ++frames; };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Stream(board::kSecond / 2);
  size_t const pulses = projector.chip.pulses.size();
  std::printf(
      "depth files: calibration and 4 references loaded; %u host frames in 0.5 s with %zu projector "
      "pulses\n",
      frames, pulses);
  EXPECT_GE(frames, 12u);
  EXPECT_GE(pulses, 10u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

// The depth engine's maps the host lends for: the shift map (kind 1, pool
// 12) and the depth map (the default kind, pool 17), 16-bit samples at the
// stride the host lays out, as many rows as the binned frame has at most.
constexpr uint32_t kMapW = kSensorW / 2, kMapH = kSensorH / 2, kMapStride = 1216;
constexpr uint32_t kShiftSlot = 12, kDisparitySlot = 15, kDepthSlot = 17, kDepthSection = 44;

// A stream of depth maps: the depth section on, the shift and depth pools
// lent. `Ready` powers on, sets up and configures the channel, loads the
// depth files and asks for both outputs.
class DepthMaps : public DepthHost {
 protected:
  // With `disparity`, the normalised disparity map's pool (pool 15) too.
  static fwtest::StreamOptions DepthOptions(bool disparity = false) {
    fwtest::StreamOptions o = Options();
    o.metadataSections = {uint16_t(kDepthSection)};
    for (uint32_t slot : {kShiftSlot, kDepthSlot}) o.extraPools.push_back({kChannel, slot, kMapStride * kMapH, 3});
    if (disparity) o.extraPools.push_back({kChannel, kDisparitySlot, kMapStride * kMapH, 3});
    return o;
  }
  // With `disparity`, the normalised disparity map (kind 4) is laid out too.
  ::testing::AssertionResult Ready(fwtest::StreamSession& s, bool disparity = false) {
    if (!s.PowerOn()) return ::testing::AssertionFailure() << s.StepsText();
    PmuBase(s);
    if (!s.SetUp() || !s.Configure()) return ::testing::AssertionFailure() << s.StepsText();
    LoadDepthFiles(s);
    for (uint16_t kind : {uint16_t(4), uint16_t(1), uint16_t(0)})
      if (kind != 4 || disparity)
        s.Send(0x6002, kChannel, 24, [&](uint8_t* b) {
          Put16(b, 12, kind), Put16(b, 14, kMapW), Put16(b, 16, kMapH), Put16(b, 18, kMapStride);
          Put32(b, 20, 4);  // the size stands for every kind
        });
    return ::testing::AssertionSuccess();
  }
  // The calibration check on the world's camera turned as a case says, the
  // host judging by its rule (fwtest::DepthCheckHost), its calls failing
  // from the case's `failFrom` on; the check is made due once the first lit
  // frames have passed.
  static constexpr size_t kNever = ~size_t(0);
  struct ScanCase {
    char const* what;
    double turnX, turnZ;  // the world camera's turns about X and Z
    size_t failFrom;      // the first of the host's calls that fails
    size_t requests;
    uint16_t resultState;
    bool centreTurned;  // the last answer turned camera 1's centre
  };
  void RunScanCases(std::vector<ScanCase> const& cases);
};

// The depth figures of one plane's maps, from the depth maps the host
// receives (millimetres, 0 invalid) and from the shift maps beside them
// (each valid shift, 1/32 pixel at the engine's scale against the reference
// plane, gives a distance by the rig's focal length and baseline). The valid
// share and the errors count the pixels away from the borders, where the
// engine's window and search stay inside the frame. The map's size is the
// one the depth section names (the reference generator's).
struct DepthFigures {
  uint32_t maps = 0, width = 0, height = 0;
  size_t counted = 0;
  std::vector<double> err;  // millimetres
  void Add(uint8_t const* map, uint32_t size, uint32_t w, uint32_t h, double z, bool shifts) {
    if (w < 80 || h < 32 || size < kMapStride * (h - 1) + 2 * w) return;
    ++maps, width = w, height = h;
    double const fb = kFocalPx * kRefW / kSensorW * kBaselineMm;
    for (uint32_t y = 8; y + 8 < h; ++y)
      for (uint32_t x = 32; x + 32 < w; ++x) {
        ++counted;
        uint16_t c;
        std::memcpy(&c, map + size_t(y) * kMapStride + 2 * x, 2);
        if (!shifts) {
          if (c != 0) err.push_back(std::fabs(c - z));
          continue;
        }
        if (c == isp::DepthEngineModel::kInvalidShift) continue;
        int32_t const shift = int32_t(std::lround(-32.0 * isp::DepthEngineModel::Displacement(c, isp::DepthEngine().LastImageShiftX())));
        err.push_back(std::fabs(fb / (fb / kRefPlane - shift / 32.0) - z));
      }
  }
  // Valid share, median and 95th-percentile error (mm).
  std::array<double, 3> Figures() {
    if (err.empty() || counted == 0) return {0, 1e9, 1e9};
    std::sort(err.begin(), err.end());
    return {double(err.size()) / double(counted), err[err.size() / 2], err[err.size() * 95 / 100]};
  }
};

// Each frame's shift map into the figures of the phase under way (fields z, shift, maps); a phase's
// first two maps are skipped, while its window words take hold.
template <class Phase>
auto ShiftMapsInto(Phase* phases, size_t const& phase) {
  return [phases, &phase](fwtest::ReceivedFrame const& f) {
    if (f.extra.empty() || !f.hasMetadata) return;
    host::HostMetadata const meta(f.metadata, f.metadataSize);
    uint8_t const* d = meta.Section(kDepthSection, 452);
    if (d == nullptr) return;
    uint16_t w, h;
    std::memcpy(&w, d + 14, 2), std::memcpy(&h, d + 16, 2);
    Phase& p = phases[phase];
    if (p.maps++ < 2) return;
    for (auto const& x : f.extra)
      if (x.slot == kShiftSlot) p.shift.Add(x.data, x.size, w, h, p.z, true);
  };
}

// Lit frames become depth maps at the host: the host lays out and lends
// the depth outputs and switches on the depth section; every map that comes
// back with a frame gives the plane's distance.
TEST_F(DepthMaps, LitFramesGiveThePlanesDepthAtTheHost) {
  for (double z : {400.0, 700.0}) {
    SCOPED_TRACE(z);
    sensors->Infrared()->render.scene.dots = Dots(z);
    fwtest::StreamSession s(*this, DepthOptions(true));
    ASSERT_TRUE(Ready(s, true));
    ASSERT_TRUE(s.Lend()) << s.StepsText();
    ProjectorOn(s);
    DepthFigures depth, shift;
    uint32_t sections = 0;
    // The normalised disparity maps beside the depth maps: through the
    // depth section's two coefficients each valid value gives the inverse
    // depth (1/m) of the depth map's pixel.
    uint32_t disparityMaps = 0;
    size_t disparityChecked = 0, disparityOff = 0;
    double a = 0, b = 0;  // inverse depth (1/m) = a + b x value
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (f.extra.empty() || !f.hasMetadata) return;
      host::HostMetadata const meta(f.metadata, f.metadataSize);  // owns the bytes the section points into
      uint8_t const* d = meta.Section(kDepthSection, 452);
      if (d == nullptr) return;
      uint16_t w, h;
      std::memcpy(&w, d + 14, 2), std::memcpy(&h, d + 16, 2);
      // The stream's first frame marked lit gives a map without a match
      // (no dots in it): the figures start with the second.
      if (sections++ == 0) return;
      uint8_t const *depthMap = nullptr, *disparityMap = nullptr;
      for (auto const& x : f.extra) {
        if (x.slot == kShiftSlot) shift.Add(x.data, x.size, w, h, z, true);
        if (x.slot == kDepthSlot) depth.Add(x.data, x.size, w, h, z, false), depthMap = x.data;
        if (x.slot == kDisparitySlot) disparityMap = x.data;
      }
      if (depthMap == nullptr || disparityMap == nullptr || w > kMapW || h > kMapH) return;
      ++disparityMaps;
      std::memcpy(&a, d + 348, 8), std::memcpy(&b, d + 356, 8);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          uint16_t mm, n;
          std::memcpy(&mm, depthMap + size_t(y) * kMapStride + 2 * x, 2);
          std::memcpy(&n, disparityMap + size_t(y) * kMapStride + 2 * x, 2);
          // (65535 is the depth's limit: a stray match near infinity.)
          if (mm == 0 || mm == 65535) continue;
          ++disparityChecked;
          double const inverse = a + b * int16_t(n);  // 1/m
          // Within a unit of the value (1/32 pixel) and the depth's rounding
          // to the millimetre.
          double const bound = std::fabs(b) + 500.0 / (double(mm) * mm);
          if (n == isp::DepthEngineModel::kInvalidDisparity || std::fabs(inverse - 1000.0 / mm) > bound) ++disparityOff;
        }
    };
    ASSERT_TRUE(s.Start()) << s.StepsText();
    // The dots are exposed as the projector's mode sets: the channel's
    // exposure loop is stopped.
    s.Send(0x0201, kChannel, 12);
    ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
    s.Stream(board::kSecond / 4);
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    ASSERT_GE(depth.maps, 2u);
    auto const [valid, median, p95] = depth.Figures();
    auto const [sValid, sMedian, sP95] = shift.Figures();
    std::printf(
        "plane %.0f mm, depth at the host: %u frames with the depth section, %u depth maps of %u x %u "
        "after the first, %.1f %% valid, median error %.1f mm (%.2f %%), 95th percentile %.1f mm "
        "(%.2f %%); from the %u shift maps: %.1f %% valid, median %.1f mm, 95th percentile %.1f mm\n",
        z, sections, depth.maps, depth.width, depth.height, 100 * valid, median, 100 * median / z, p95, 100 * p95 / z,
        shift.maps, 100 * sValid, sMedian, sP95);
    std::printf("plane %.0f mm: %u normalised disparity maps, coefficients %.6g + %.6g x value; %zu depth pixels, "
                "%zu off their depth\n",
                z, disparityMaps, a, b, disparityChecked, disparityOff);
    EXPECT_EQ(shift.maps, depth.maps);
    EXPECT_EQ(sections, depth.maps + 1);
    EXPECT_EQ(disparityMaps, depth.maps);
    EXPECT_GT(disparityChecked, 0u);
    EXPECT_EQ(disparityOff, 0u);
    EXPECT_GE(valid, 0.95);
    EXPECT_LT(median, 0.015 * z);
    EXPECT_LT(p95, 0.04 * z);
    EXPECT_GE(sValid, 0.95);
    EXPECT_LT(sP95, 0.04 * z);
  }
}

// The three forms of a reference reach the engine alike, and the
// projector's temperature picks among them: each set holds the same dots
// raw at 30 C, in the container behind "RefFrame" at 40 C and in the bare
// container at 50 C, each under a file type of its own. As the module warms
// from 30 to 40 and 50 C, the depth section names reference 0, 1, then 2
// (and the id of its file), and the maps of each give the plane's depth.
TEST_F(DepthMaps, ThreeReferenceFormsDecodeAlikeAndTheTemperaturePicksOne) {
  threeForms = true;
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamSession s(*this, DepthOptions());
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  struct Phase {
    double celsius;
    uint16_t want;
    std::vector<uint16_t> picked;
    std::vector<uint32_t> ids;
    DepthFigures depth;
  };
  Phase phases[] = {{30.0, 0, {}, {}, {}}, {40.0, 1, {}, {}, {}}, {50.0, 2, {}, {}, {}}};
  size_t phase = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.extra.empty() || !f.hasMetadata) return;
    host::HostMetadata const meta(f.metadata, f.metadataSize);
    uint8_t const* d = meta.Section(kDepthSection, 452);
    if (d == nullptr) return;
    uint16_t w, h, index;
    uint32_t id;
    std::memcpy(&w, d + 14, 2), std::memcpy(&h, d + 16, 2), std::memcpy(&index, d + 4, 2);
    std::memcpy(&id, d + 8, 4);
    Phase& p = phases[phase];
    p.picked.push_back(index);
    if (index == p.want) p.ids.push_back(id);
    // The phase's first maps may be of frames before the change.
    if (p.picked.size() <= 3) return;
    for (auto const& x : f.extra)
      if (x.slot == kDepthSlot && index == p.want) p.depth.Add(x.data, x.size, w, h, 400.0, false);
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  for (size_t i = 0; i < std::size(phases); ++i) {
    phase = i;
    projector.chip.ambientC = phases[i].celsius;
    s.Stream(board::kSecond * 2 / 5);
  }
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (Phase& p : phases) {
    std::string seq;
    size_t tail = 0;  // the phase's last maps that name its reference
    for (uint16_t x : p.picked) seq += std::to_string(x) + " ";
    for (size_t k = p.picked.size(); k > 0 && p.picked[k - 1] == p.want; --k) ++tail;
    auto const [valid, median, p95] = p.depth.Figures();
    std::printf("module at %.0f C: references named %s; %u maps of reference %u: %.1f %% valid, median error %.1f mm, "
                "95th percentile %.1f mm\n",
                p.celsius, seq.c_str(), p.depth.maps, unsigned(p.want), 100 * valid, median, p95);
    EXPECT_GE(tail, 5u) << "the module at " << p.celsius << " C: " << seq;
    ASSERT_FALSE(p.ids.empty());
    std::printf("  its file's id %#x\n", unsigned(p.ids.back()));
    EXPECT_EQ(p.ids.back() & 0xF0, 0x10u * p.want);
    EXPECT_EQ(p.ids.back() & 0xF00, 0x100u);
    EXPECT_GE(p.depth.maps, 3u);
    EXPECT_GE(valid, 0.95);
    EXPECT_LT(median, 0.015 * 400.0);
    EXPECT_LT(p95, 0.04 * 400.0);
  }
}

// The structured-light frames' depth sets reach the face network filter
// (its depth input) from the depth filter once the host's face-detection
// enable asks for the depth input. The filter takes a depth set only with
// the record's valid-depth flag set, and nothing in the stream sets it: each
// depth set is refused at intake with its line ("invalid depth input prj
// mode 3 validPDE 0") before the depth skip is looked at, and the frame's
// face section stays cleared (no face, no skipped flag). So the host's
// property 0x180E (depth skipping off, then on again) changes nothing: no
// set reaches the depth skip or the refusal for want of a depth network,
// and the network never runs.
TEST_F(DepthMaps, DepthSetsReachTheFaceFilterAndAreRefusedWithoutTheValidDepthFlag) {
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamOptions o = DepthOptions();
  o.metadataSections.push_back(35);
  fwtest::StreamSession s(*this, o);
  ASSERT_TRUE(Ready(s));
  // The face detection's depth input (mask bit 1) joins the depth filter's
  // depth output to the face network filter.
  s.Send(CISP_CMD_CH_FACE_DETECTION_ENABLE, kChannel, 16, [](uint8_t* b) { b[12] = 2; });
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  uint32_t sections = 0, skipped = 0, faces = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata || f.metadata == nullptr) return;
    host::HostMetadata const meta(f.metadata, f.metadataSize);
    uint8_t const* s35 = meta.Section(35, 9268);
    if (s35 == nullptr || meta.Section(kDepthSection, 452) == nullptr) return;  // lit frames with depth
    uint32_t count, flags;
    std::memcpy(&count, s35 + 9260, 4), std::memcpy(&flags, s35 + 9264, 4);
    ++sections, faces += count, skipped += flags == kDcnFaceSkipped ? 1 : 0;
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  CFDDcnProcVuno const* fd = flow->FDDcnProcGet();
  ASSERT_NE(fd, nullptr);
  auto count = [&](char const* line) {
    std::string const t = TerminalText();
    uint32_t n = 0;
    for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
  };
  char const* const invalid = "FD: invalid depth input prj mode 3 validPDE 0";
  char const* const noNetwork = "depth input has no network configuration";
  struct Phase {
    char const* what;
    int property;  // -1: none sent
    uint32_t invalid = 0, depthSets = 0, refused = 0, sections = 0, skipped = 0, faces = 0;
  };
  Phase phases[] = {{"default", -1}, {"0x180E = 0", 0}, {"0x180E = 1", 1}};
  for (Phase& p : phases) {
    if (p.property >= 0)
      s.Send(CISP_CMD_CH_PROPERTY_WRITE, kChannel, 20, [&](uint8_t* b) { Put32(b, 12, 0x180E), Put32(b, 16, p.property); });
    ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
    s.Stream(board::kSecond / 30);  // the property reaches the filter between frames
    uint32_t const from = fd->FrameLogIndex(), invalidBefore = count(invalid), refusedBefore = count(noNetwork),
                   sectionsBefore = sections,
                   skippedBefore = skipped, facesBefore = faces;
    s.Stream(board::kSecond / 4);
    uint32_t const to = fd->FrameLogIndex();
    ASSERT_LT(to, uint32_t(CFDDcnProcVuno::kLogEntries) - 1) << "the frame log filled";
    for (uint32_t i = from + 1; i <= to; ++i)
      if (fd->FrameLog(i).flags & CFDDcnProcVuno::kLogDepth) ++p.depthSets;
    p.invalid = count(invalid) - invalidBefore, p.refused = count(noNetwork) - refusedBefore;
    p.sections = sections - sectionsBefore, p.skipped = skipped - skippedBefore, p.faces = faces - facesBefore;
    std::printf("depth sets at the face filter, %s: %u refused without the valid-depth flag, %u taken as depth, %u "
                "refused for want of a depth network; %u lit host frames with the face section, %u marked skipped, "
                "%u faces\n",
                p.what, p.invalid, p.depthSets, p.refused, p.sections, p.skipped, p.faces);
  }
  EXPECT_EQ(fd->Statistics().taken, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (Phase const& p : phases) {
    SCOPED_TRACE(p.what);
    EXPECT_GE(p.invalid, 5u);
    EXPECT_GE(p.sections + 1, p.invalid);
    EXPECT_EQ(p.depthSets, 0u);
    EXPECT_EQ(p.refused, 0u);
    EXPECT_EQ(p.skipped, 0u);
    EXPECT_EQ(p.faces, 0u);
  }
}

// A plane nearer than the depth histogram's first bin (200 mm) filling the
// view: the depth engine's too-close report reaches capture's projector
// control, which lets the pattern emitter (the chip's channel 1, 2940 us
// pulses at the stream's 30 frames a second) fire its budget of 73 pulses
// from the report on; then the driver's protection darkens ten frames and
// fires one reduced pulse, over and over while the report stays. The
// host's safety query reads the state (1 while counting, 3 once off, with
// the off count and the reports counted), and once the plane moves away the
// next reduced pulse's depth clears the report: full pulses again, state 0.
// (The reference plane is at 250 mm here: the engine's search reaches 180 mm
// from it, not from 550 mm.)
TEST_F(DepthMaps, TooCloseReportLimitsThePulsesAtTheHost) {
  refPlane = 250.0;
  sensors->Infrared()->keepFrames = true;
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamSession s(*this, DepthOptions());
  ASSERT_TRUE(Ready(s));
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s, 2940);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);  // the exposure as the projector's mode sets it
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  // The host's safety query (0x0622, kind 3, sub-kind 4): the state, the off
  // count and the reports counted.
  auto query = [&s] {
    std::vector<uint8_t> q = s.Send(0x0622, kChannel, 32, [](uint8_t* b) {
      Put32(b, 12, 3);
      Put32(b, 16, 4);
    });
    std::array<uint32_t, 3> a{~0u, ~0u, ~0u};
    EXPECT_FALSE(s.Steps().empty());
    if (!s.Steps().empty()) {
      EXPECT_EQ(s.Steps().back().status, 0);
    }
    if (q.size() >= 32) std::memcpy(a.data(), q.data() + 20, sizeof a);
    return a;
  };
  s.Stream(board::kSecond / 5);
  EXPECT_FALSE(Has("Object too close"));
  std::array<uint32_t, 3> const far = query();
  // The plane comes near; the report is awaited a few milliseconds at a time.
  sensors->Infrared()->render.scene.dots = Dots(180.0);
  board::Time const near = board::Now();
  while (!Has("Object too close (no depth) detected") && board::Now() < near + board::kSecond / 2)
    s.Stream(2 * board::kMillisecond);
  ASSERT_TRUE(Has("Object too close (no depth) detected")) << TerminalText().substr(TerminalText().size() - 4000);
  board::Time const detected = board::Now();
  s.Stream(board::kSecond / 5);
  std::array<uint32_t, 3> const counting = query();
  s.Stream(board::kSecond * 3);
  std::array<uint32_t, 3> const off = query();
  board::Time const away = board::Now();
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  s.Stream(board::kSecond * 3 / 5);
  std::array<uint32_t, 3> const cleared = query();
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();

  // Each frame's pulses on the pattern emitter: 2 full, 1 reduced, 0 dark.
  auto const& frames = sensors->Infrared()->frames;
  std::vector<int> kind;
  std::vector<board::Time> startOf;
  double reduced = 0;
  // A frame's pulse is programmed at the previous frame's start: the frames
  // whose pulse was programmed after the report.
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i - 1].start <= detected) continue;
    int k = 0;
    for (auto const& p : projector.chip.pulses)
      if (p.start >= frames[i - 1].start && p.start < frames[i].start && p.mA[1] > 0.0) {
        k = std::max(k, p.mA[1] > 600.0 ? 2 : 1);
        if (p.mA[1] <= 600.0) reduced = p.mA[1];
      }
    kind.push_back(k);
    startOf.push_back(frames[i].start);
  }
  ASSERT_GT(kind.size(), 95u);
  size_t full = 0;
  while (full < kind.size() && kind[full] == 2) ++full;
  // The protection's cycles while the plane stays near: ten dark, one reduced.
  size_t cycles = 0, at = full;
  std::string pattern;
  while (at + 11 <= kind.size() && startOf[at + 10] < away) {
    bool ok = kind[at + 10] == 1;
    for (size_t j = 0; j < 10; ++j) ok = ok && kind[at + j] == 0;
    if (!ok) break;
    ++cycles, at += 11;
  }
  for (size_t j = full; j < std::min(kind.size(), full + 24); ++j) pattern += char('0' + kind[j]);
  // Full pulses again once the plane is away: frames from the move to the
  // first full one.
  size_t firstAway = 0;
  while (firstAway < kind.size() && startOf[firstAway] < away) ++firstAway;
  size_t resumedAfter = firstAway;
  while (resumedAfter < kind.size() && kind[resumedAfter] != 2) ++resumedAfter;
  size_t fullAtEnd = 0;
  for (size_t j = resumedAfter; j < kind.size(); ++j) fullAtEnd += kind[j] == 2 ? 1 : 0;
  double const period = double(frames.back().start - frames[1].start) / double(frames.size() - 2) / board::kMillisecond;
  std::printf("too close at the host: %.2f ms frames; %zu full pulses after the report, then %zu cycles of 10 dark "
              "frames and one reduced pulse (%.1f mA): %s...; full again %zu frames after the plane moved away "
              "(%zu full frames to the end)\n",
              period, full, cycles, reduced, pattern.c_str(), resumedAfter - firstAway, fullAtEnd);
  std::printf("safety query: far %u/%u/%u, counting %u/%u/%u, off %u/%u/%u, cleared %u/%u/%u\n", far[0], far[1],
              far[2], counting[0], counting[1], counting[2], off[0], off[1], off[2], cleared[0], cleared[1],
              cleared[2]);
  EXPECT_NEAR(period, 1000.0 / 30, 0.5);
  EXPECT_EQ(full, 73u);
  EXPECT_GE(cycles, 2u);
  EXPECT_GT(reduced, 0.0);
  EXPECT_LE(resumedAfter - firstAway, 12u);
  EXPECT_GT(fullAtEnd, 3u);
  EXPECT_EQ(far, (std::array<uint32_t, 3>{0, 0, 0}));
  EXPECT_EQ(counting[0], 1u);
  EXPECT_EQ(counting[1], 0u);
  EXPECT_GT(counting[2], 0u);
  EXPECT_EQ(off[0], 3u);
  EXPECT_EQ(off[1], 1u);
  EXPECT_GT(off[2], counting[2]);
  EXPECT_EQ(cleared[0], 0u);
  EXPECT_EQ(cleared[1], 1u);
  EXPECT_GT(cleared[2], off[2]);  // reports go on counting until one clears
}

// The host's side of the online calibration check, as a host driver serves
// it: each remote request of kind 13 names the engine's points, the
// calibration copy and the parameter block (and, with few points, the maps);
// the host answers with the status its `decide` gives, writes a corrected
// calibration back when asked to, and keeps what it was sent.
struct CalibrationCheckHost {
  struct Request {
    uint32_t buffers = 0, points = 0, pointBytes = 0, calibrationFlag = 0, mode = 0, step = 0, set = 0;
    uint8_t faceValid = 0;
    double rotation[9] = {};  // camera 1's, as the copy holds it
  };
  std::vector<Request> requests;
  std::function<double(Request const&)> decide = [](Request const&) { return 0.0; };
  uint32_t callResult = 0;      // non-zero: the call itself fails
  double correctedFocal = 0.0;  // non-zero: written into camera 2 of the copy on success
  uint64_t unreadable = 0;      // requests naming memory the host cannot reach

  // Serves the "IO_T2H" record at `call` when it is a calibration check.
  bool Serve(host::HostDriver& h, uint32_t call) {
    if (!fwtest::IsCalibrationCheck(h, call)) return false;
    auto word = fwtest::HostWord;
    Request r;
    r.buffers = word(call, 64);
    uint32_t const at[3] = {word(call, 68), word(call, 84), word(call, 100)};
    uint32_t const size[3] = {word(call, 76), word(call, 92), word(call, 108)};
    r.pointBytes = size[0];
    r.calibrationFlag = word(call, 96);
    uint32_t result = callResult;
    if (r.buffers < 3 || size[1] != sizeof(sCIspCmdChGlentCalibration) || size[2] != 1036 ||
        !h.InWindow(at[0], size[0]) || !h.InWindow(at[1], size[1]) || !h.InWindow(at[2], size[2])) {
      ++unreadable;
      result = 1;
    } else {
      uint8_t* points = reinterpret_cast<uint8_t*>(uintptr_t(at[0]));
      uint8_t* cal = reinterpret_cast<uint8_t*>(uintptr_t(at[1]));
      uint8_t* block = reinterpret_cast<uint8_t*>(uintptr_t(at[2]));
      uint16_t n;
      std::memcpy(&n, points, 2);
      r.points = n;
      r.set = word(at[2], 4);
      r.faceValid = block[388];
      r.mode = word(at[2], 408);
      r.step = word(at[2], 412);
      std::memcpy(r.rotation, cal + 13008, sizeof r.rotation);
      double const status = decide(r);
      std::memcpy(block + 820, &status, 8);
      if (status == 0.0 && correctedFocal != 0.0) std::memcpy(cal + 4296, &correctedFocal, 8);
    }
    requests.push_back(r);
    std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(call)) + 24, &result, 4);
    return true;
  }
};

// The calibration check through the host: the first lit frame of a stream
// sends the engine's points with the calibration; the host's answer decides
// what the filter does next, and the frames' depth sections report it.
struct CalibrationCase {
  char const* name;
  char const* what;
  double (*decide)(CalibrationCheckHost::Request const&);
  uint32_t callResult;
  bool fakeFace;
  uint16_t resultState, reportState;  // the last frame's fields 28 and 74
  size_t minRequests, maxRequests;
  board::Time stream;
  int adoptedStep;  // the scan step whose rotation stands at the end (-1: none, 0: the first)
  bool adopted;     // the host's corrected calibration in force
};
CalibrationCase const kCalibrationCases[] = {
    // Success: the host's calibration is adopted and no further check runs.
    {"Success", "success", [](CalibrationCheckHost::Request const&) { return 0.0; }, 0, false, 1, 1, 1, 1,
     board::kSecond / 5, 0, true},
    // A rotation fault with a face in view: the fifteen rotations of the
    // scan, then the saved rotation is restored and the check given up.
    {"ScanFails", "scan fails", [](CalibrationCheckHost::Request const&) { return -1.0; }, 0, true, 2, 1, 16, 16,
     board::kSecond * 7 / 10, 0, false},
    // The same fault found at the sixth rotation.
    {"ScanFinds", "scan finds", [](CalibrationCheckHost::Request const& r) { return r.step == 6 ? 0.0 : -1.0; }, 0,
     true, 1, 1, 7, 7, board::kSecond * 4 / 10, 6, true},
    // Without a face the check waits for one.
    {"NoFace", "no face", [](CalibrationCheckHost::Request const&) { return -2.0; }, 0, false, 2, 0, 1, 1,
     board::kSecond / 5, 0, false},
    // Calls that fail: tried again until the fourth failure.
    {"CallFails", "call fails", [](CalibrationCheckHost::Request const&) { return 0.0; }, 1, false, 0, 0, 4, 4,
     board::kSecond / 4, 0, false},
};

class DepthHostCheck : public DepthMaps, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(DepthHostCheck, CalibrationCheckRunsThroughTheHost) {
  CalibrationCase const& c = GetParam();
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  SCOPED_TRACE(c.what);
  CalibrationCheckHost check;
  check.decide = c.decide;
  check.callResult = c.callResult;
  check.correctedFocal = 1234.5;
  host->onIoT2H = [&](host::Slot const& slot) { return check.Serve(*host, slot.address); };
  fwtest::StreamSession s(*this, DepthOptions());
  ASSERT_TRUE(Ready(s));
  if (c.fakeFace)
    s.Send(0x0122, kChannel, 20, [](uint8_t* b) {
      Put32(b, 12, 0x4010);
      Put32(b, 16, 0xDEAD);  // the filter's stand-in face
    });
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  uint16_t resultState = 0xFFFF, reportState = 0xFFFF;
  uint32_t frames = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) return;
    host::HostMetadata const meta(f.metadata, f.metadataSize);
    uint8_t const* d = meta.Section(kDepthSection, 452);
    if (d == nullptr || d[448] != 1) return;
    ++frames;
    std::memcpy(&resultState, d + 28, 2), std::memcpy(&reportState, d + 74, 2);
  };
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);
  s.Stream(c.stream + board::kSecond / 6);  // and the frames that report the last answer
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  host->onIoT2H = nullptr;
  std::printf(
      "calibration check, %s: %zu requests in %u depth frames (unreadable %llu), last result state %u, "
      "report state %u\n",
      c.what, check.requests.size(), frames, (unsigned long long)check.unreadable, resultState, reportState);
  ASSERT_FALSE(check.requests.empty());
  EXPECT_EQ(check.unreadable, 0u);
  EXPECT_GE(check.requests.size(), c.minRequests);
  EXPECT_LE(check.requests.size(), c.maxRequests);
  EXPECT_EQ(resultState, c.resultState);
  EXPECT_EQ(reportState, c.reportState);
  // Few points (the stream's first lit frame has no match): the maps go
  // too. Many: the points, the calibration and the block only. A scan's
  // steps re-read the picture the check was sent for, not their own
  // frames: they carry its points (here the first lit frame's, none).
  size_t many = 0;
  for (auto const& r : check.requests) {
    std::printf("  request step %u: %u points\n", r.step, r.points);
    EXPECT_EQ(r.buffers, r.points < 701 ? 6u : 3u) << r.points;
    EXPECT_EQ(r.pointBytes, 64u + 8u * r.points);
    EXPECT_EQ(r.mode, 0u);
    EXPECT_EQ(r.faceValid, c.fakeFace ? 1 : 0);
    EXPECT_TRUE(r.step == 0 || r.points == check.requests.front().points) << r.step;
    many += r.points >= 701 ? 1 : 0;
  }
  // Checks tried again take fresh frames.
  if (check.requests.size() > 2 && !c.fakeFace) {
    EXPECT_GE(many, check.requests.size() - 1);
  }
  // The scan's steps in order, each a turn of camera 1 from the saved
  // rotation; the step-0 request holds the rotation in force.
  for (size_t k = 1; k < check.requests.size() && c.fakeFace; ++k) {
    EXPECT_EQ(check.requests[k].step, uint32_t(k)) << k;
    double const x[15] = {0,      -0.016, 0.016, -0.008, 0.008,  0,     0,    -0.016,
                          -0.016, 0.016,  0.016, -0.008, -0.008, 0.008, 0.008};
    double const z[15] = {0, 0, 0, 0, 0, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015};
    double const turnX = x[k - 1], turnZ = z[k - 1];
    // With the world's rig the saved rotation is the identity: the copy
    // holds Rz * Rx itself.
    EXPECT_NEAR(check.requests[k].rotation[0], std::cos(turnZ), 1e-12) << k;
    EXPECT_NEAR(check.requests[k].rotation[3], std::sin(turnZ), 1e-12) << k;
    EXPECT_NEAR(check.requests[k].rotation[8], std::cos(turnX), 1e-12) << k;
  }
  // What the filter holds at the end: the host's focal length once a
  // check succeeded, and camera 1 turned by the scan's step that passed
  // (restored when none did).
  auto const* cal = reinterpret_cast<sCIspCmdChGlentCalibration const*>(uintptr_t(calibrationAt));
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(cal->camera2.focalLength == 1234.5, c.adopted);
  double const z[15] = {0, 0, 0, 0, 0, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015};
  double const turn = c.adoptedStep > 0 ? z[c.adoptedStep - 1] : 0.0;
  EXPECT_NEAR(cal->camera1Rotation[3], std::sin(turn), 1e-12);
  EXPECT_NEAR(cal->camera1Rotation[0], std::cos(turn), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Answers, DepthHostCheck, ::testing::ValuesIn(kCalibrationCases),
                         [](::testing::TestParamInfo<CalibrationCase> const& i) { return std::string(i.param.name); });

// A property of the depth channel written by the host.
void Property(fwtest::StreamSession& s, uint32_t id, uint32_t value) {
  s.Send(0x0122, kChannel, 20, [id, value](uint8_t* b) {
    Put32(b, 12, id);
    Put32(b, 16, value);
  });
}

// The engine searches each pixel between the shifts that the set-up's plane
// mappings give for the near and far limits of the depth range (-97.5 and
// +35.8 px here, 160 and 5000 mm against the 550 mm reference plane, by the
// calibration's geometry), widened by the first-stage windows (5 px). The
// host narrows the windows through the register writes of properties 0x400A
// and 0x400B: every cell's upper bound 30 px below the greatest shift, so
// the search ends at about 6 px. The world's plane at 700 mm (+8.6 px) then
// has no match, the one at 400 mm (-15.1 px) keeps its own; with the words as
// the set-up wrote them both have theirs. (The check is held off by 0x4016,
// so no reconfiguration rewrites the words.)
TEST_F(DepthMaps, HostsWindowWordsBoundTheEnginesSearch) {
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamSession s(*this, DepthOptions());
  ASSERT_TRUE(Ready(s));
  Property(s, 0x4016, 0);
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  // Shift maps by phase; a phase's first two maps may come from frames
  // taken before its change.
  struct Phase {
    char const* what;
    double z;
    DepthFigures shift;
    uint32_t maps = 0;
  };
  Phase phases[] = {{"the set-up's windows, 400 mm", 400.0, {}}, {"narrowed, 700 mm", 700.0, {}},
                    {"narrowed, 400 mm", 400.0, {}}, {"restored, 700 mm", 700.0, {}}};
  size_t phase = 0;
  s.onFrame = ShiftMapsInto(phases, phase);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  // The set-up's window words: bytes 0 and 1 the first stage's 5 and 5.
  uint32_t const setUp = 0x55660505u, narrowed = (setUp & ~0xFF00u) | uint32_t(uint8_t(int8_t(-30))) << 8;
  auto windows = [&](uint32_t word) {
    for (uint32_t k = 0; k < 9; ++k) {
      Property(s, 0x400A, 0x1D004 + 4 * k);
      Property(s, 0x400B, word);
    }
  };
  s.Stream(board::kSecond / 4);
  windows(narrowed);
  sensors->Infrared()->render.scene.dots = Dots(700.0);
  phase = 1;
  s.Stream(board::kSecond / 4);
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  phase = 2;
  s.Stream(board::kSecond / 4);
  sensors->Infrared()->render.scene.dots = Dots(700.0);
  windows(setUp);
  phase = 3;
  s.Stream(board::kSecond / 4);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  // The share of the counted pixels whose shift gives the plane's distance
  // within 4 %.
  double share[4];
  for (size_t i = 0; i < 4; ++i) {
    Phase& p = phases[i];
    size_t near = 0;
    for (double e : p.shift.err) near += e < 0.04 * p.z ? 1 : 0;
    share[i] = p.shift.counted ? double(near) / double(p.shift.counted) : 0.0;
    std::printf("%s: %u shift maps, %.1f %% of the pixels at the plane's distance\n", p.what, p.shift.maps,
                100 * share[i]);
    EXPECT_GE(p.shift.maps, 3u) << p.what;
  }
  EXPECT_GE(share[0], 0.95);
  EXPECT_LE(share[1], 0.02);
  EXPECT_GE(share[2], 0.95);
  EXPECT_GE(share[3], 0.95);
}

// The windows narrowed to the planes' own shifts: every cell's first-stage
// window pulls the set-up's near and far limits (160 and 5000 mm) in to the
// shifts the calibration's geometry gives the planes at 400 and 700 mm, with
// one shift to spare at each end (a least cost at a window's end is no
// match). Both planes keep at least 95 % valid pixels at their distance:
// the world's dots lie where the calibration predicts them.
TEST_F(DepthMaps, TightWindowsAboutThePlanesShiftsKeepTheirPixels) {
  // Shifts on the engine's grid against the reference plane: nearer planes
  // lie at lesser shifts.
  double const fb = kFocalPx * kRefW / kSensorW * kBaselineMm;
  auto shiftAt = [&](double z) { return fb * (1.0 / kRefPlane - 1.0 / z); };
  int const lo = int(std::floor(shiftAt(400.0))) - 2, hi = int(std::ceil(shiftAt(700.0))) + 2;
  int const below = int(std::floor(shiftAt(160.0))) - lo, above = hi - int(std::ceil(shiftAt(5000.0)));
  ASSERT_TRUE(below >= -128 && below < 0 && above >= -128 && above < 0) << below << " " << above;
  uint32_t const tight = (0x55660505u & ~0xFFFFu) | uint32_t(uint8_t(int8_t(below))) | uint32_t(uint8_t(int8_t(above))) << 8;
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  fwtest::StreamSession s(*this, DepthOptions());
  ASSERT_TRUE(Ready(s));
  Property(s, 0x4016, 0);
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  struct Phase {
    double z;
    DepthFigures shift;
    uint32_t maps = 0;
  } phases[] = {{400.0, {}}, {700.0, {}}};
  size_t phase = 0;
  s.onFrame = ShiftMapsInto(phases, phase);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.StepsText();
  for (uint32_t k = 0; k < 9; ++k) {
    Property(s, 0x400A, 0x1D004 + 4 * k);
    Property(s, 0x400B, tight);
  }
  s.Stream(board::kSecond / 4);
  sensors->Infrared()->render.scene.dots = Dots(700.0);
  phase = 1;
  s.Stream(board::kSecond / 4);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (Phase& p : phases) {
    size_t near = 0;
    for (double e : p.shift.err) near += e < 0.04 * p.z ? 1 : 0;
    double const share = p.shift.counted ? double(near) / double(p.shift.counted) : 0.0;
    std::printf("tight windows %d..%d px (bytes %d, %d), %.0f mm (%.1f px): %u shift maps, %.1f %% of the pixels at "
                "the plane's distance\n",
                lo, hi, below, above, p.z, shiftAt(p.z), p.shift.maps, 100 * share);
    EXPECT_GE(p.shift.maps, 3u) << p.z;
    EXPECT_GE(share, 0.95) << p.z;
  }
}

// The check held off (0x4016) while the stream's first lit frames pass, then
// made due (0x400F): it goes with a matched frame, and the rotation scan the
// host's fault starts re-reads that frame at each step, so every step sends
// the engine's real points (as many as the check's own frame had).
TEST_F(DepthMaps, ScanStepsSendTheMatchedFramesPoints) {
  sensors->Infrared()->render.scene.dots = Dots(400.0);
  CalibrationCheckHost check;
  check.decide = [](CalibrationCheckHost::Request const& r) { return r.step == 4 ? 0.0 : -1.0; };
  host->onIoT2H = [&](host::Slot const& slot) { return check.Serve(*host, slot.address); };
  fwtest::StreamSession s(*this, DepthOptions());
  ASSERT_TRUE(Ready(s));
  Property(s, 0x4010, 0xDEAD);  // the filter's stand-in face
  Property(s, 0x4016, 0);       // no check for now
  ASSERT_TRUE(s.Lend()) << s.StepsText();
  ProjectorOn(s);
  ASSERT_TRUE(s.Start()) << s.StepsText();
  s.Send(0x0201, kChannel, 12);
  s.Stream(board::kSecond / 5);
  EXPECT_TRUE(check.requests.empty());
  Property(s, 0x400F, 0);
  s.Stream(board::kSecond / 2);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  host->onIoT2H = nullptr;
  std::printf("check on a matched frame: %zu requests\n", check.requests.size());
  ASSERT_EQ(check.requests.size(), 5u);
  EXPECT_EQ(check.unreadable, 0u);
  for (size_t k = 0; k < check.requests.size(); ++k) {
    auto const& r = check.requests[k];
    std::printf("  request step %u: %u points\n", r.step, r.points);
    EXPECT_EQ(r.step, uint32_t(k));
    EXPECT_GE(r.points, 701u);  // a matched frame: the points alone go
    EXPECT_EQ(r.buffers, 3u);
    EXPECT_EQ(r.points, check.requests.front().points);
  }
}

}  // namespace

namespace {

void DepthMaps::RunScanCases(std::vector<ScanCase> const& cases) {
  for (ScanCase const& c : cases) {
    SCOPED_TRACE(c.what);
    world::ProjectedDots dots = Dots(400.0);
    dots.turnXRad = c.turnX;
    dots.turnZRad = c.turnZ;
    sensors->Infrared()->render.scene.dots = dots;
    fwtest::DepthCheckHost check;
    uint32_t block = 0;  // the parameter block of the last call
    host->onIoT2H = [&](host::Slot const& slot) {
      size_t const call = check.answers.size();
      if (!check.Serve(*host, slot.address)) return false;
      block = fwtest::HostWord(slot.address, 100);
      uint32_t const failed = 1;
      if (call >= c.failFrom) std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(slot.address)) + 24, &failed, 4);
      return true;
    };
    fwtest::StreamSession s(*this, DepthOptions());
    ASSERT_TRUE(Ready(s));
    Property(s, 0x4010, 0xDEAD);  // the filter's stand-in face
    Property(s, 0x4016, 0);       // no check while the first lit frames pass
    ASSERT_TRUE(s.Lend()) << s.StepsText();
    ProjectorOn(s);
    uint16_t resultState = 0xFFFF;
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata) return;
      host::HostMetadata const meta(f.metadata, f.metadataSize);
      uint8_t const* d = meta.Section(kDepthSection, 452);
      if (d != nullptr && d[448] == 1) std::memcpy(&resultState, d + 28, 2);
    };
    ASSERT_TRUE(s.Start()) << s.StepsText();
    s.Send(0x0201, kChannel, 12);
    s.Stream(board::kSecond / 5);
    Property(s, 0x400F, 0);
    s.Stream(board::kSecond * 2 / 3);
    size_t const answered = check.answers.size();
    double blockStatus = 0.0;
    if (block != 0) std::memcpy(&blockStatus, reinterpret_cast<uint8_t const*>(uintptr_t(block)) + 820, 8);
    // Asked for again: a host whose calls fail gets one more call.
    bool const again = c.failFrom == 0;
    if (again) {
      Property(s, 0x400F, 0);
      s.Stream(board::kSecond / 4);
    }
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    host->onIoT2H = nullptr;
    for (size_t k = 0; k < check.answers.size(); ++k) {
      auto const& a = check.answers[k];
      bool const failed = k >= c.failFrom;
      char const* label = k == 0 ? "check" : failed ? "call" : "scan step";
      std::printf(
          "turned infrared camera, %s, %s %zu: %u points, median vertical disparity %.2f px (outer quarters "
          "%.2f, %.2f), shifts %.0f %% agreeing (outer quarters %.0f %%, %.0f %%), answer %.0f%s%s\n",
          c.what, label, k == 0 || failed ? k : k - 1, a.points, a.medianPx, a.leftPx, a.rightPx, 100 * a.agree,
          100 * a.leftAgree, 100 * a.rightAgree, a.status, failed ? ", the call failed" : "",
          a.centreTurned ? ", camera 1's centre turned" : "");
    }
    auto const* cal = reinterpret_cast<sCIspCmdChGlentCalibration const*>(uintptr_t(calibrationAt));
    ASSERT_NE(cal, nullptr);
    double const rotX = std::atan2(cal->camera1Rotation[7], cal->camera1Rotation[8]);
    double const rotZ = std::atan2(cal->camera1Rotation[3], cal->camera1Rotation[0]);
    std::printf(
        "turned infrared camera, %s: %zu requests%s, result state %u, the block's status %.0f, camera 1 "
        "turned %.3f rad about X, %.3f rad about Z\n",
        c.what, answered,
        again ? (", " + std::to_string(check.answers.size()) + " after the check was asked for again").c_str() : "",
        resultState, blockStatus, rotX, rotZ);
    ASSERT_EQ(answered, c.requests);
    EXPECT_EQ(check.answers.size(), answered + (again ? 1 : 0));
    EXPECT_EQ(resultState, c.resultState);
    if (c.failFrom != kNever) {
      // The check given up: the host's calibration keeps the rotation it
      // had before the scan.
      EXPECT_EQ(blockStatus, -100.0);
      EXPECT_NEAR(rotX, 0.0, 1e-12);
      EXPECT_NEAR(rotZ, 0.0, 1e-12);
      continue;
    }
    EXPECT_NE(check.answers.front().status, 0.0);
    EXPECT_EQ(check.answers.back().status, 0.0);
    EXPECT_EQ(check.answers.back().centreTurned, c.centreTurned);
    EXPECT_NEAR(rotX, c.turnX, 1e-9);
    EXPECT_NEAR(rotZ, c.turnZ, 1e-9);
    if (!c.centreTurned) {
      EXPECT_LE(std::fabs(check.answers.back().medianPx), check.boundPx);
    }
  }
}

// The check against an infrared camera turned 0.016 rad about X, through the
// host: the turn lifts the dots about 18 rows of the frame (14 of the
// engine's 1,056-row grid), far past the engine's vertical measure of 4, so
// the check's points are chance matches and cannot be judged; the scan
// turns camera 1 step by step, the engine's prediction moves the rows it
// matches on with each turn, and step 2's (0.016 rad) brings the dots back
// onto their rows: the host answers "holds" and the depth section reports
// the check passed. A camera rolled 0.015 rad about its optical axis is
// brought back by step 6's turn about Z: the dots at 400 mm are left about
// 0.9 px off their predicted rows, level across the frame (the baseline's
// tilt the roll leaves: 0.015 rad of the dots' 55 px of f b / Z on the
// engine's grid), past the host's bound and within its 2 px, so the host
// turns camera 1's centre with it and answers "holds".
TEST_F(DepthMaps, TurnedInfraredCameraIsFoundByTheScan) {
  RunScanCases({{"host rule", 0.016, 0.0, kNever, 4, 1, false}, {"rolled", 0.0, 0.015, kNever, 8, 1, true}});
}

// A host whose calls fail is asked four times and the check gives up
// (state 2): no further request comes while the stream goes on, the depth
// section's result state is left as it was, the parameter block the host
// reads holds the failed call's -100, and a check asked for again fails
// at its first failed call (the failures count until the filter's
// variables are reset). Calls that fail in the middle of the scan, after
// the check and step 0 were answered, give the scan up: camera 1's rotation
// in the host's calibration is restored and the result state reads 2.
TEST_F(DepthMaps, CheckGivesUpAfterFourFailedCallsThroughTheHost) {
  RunScanCases(
      {{"calls failing", 0.016, 0.0, 0, 4, 0, false}, {"calls failing during the scan", 0.016, 0.0, 2, 6, 2, false}});
}

}  // namespace
