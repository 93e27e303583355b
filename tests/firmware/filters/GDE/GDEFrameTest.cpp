// Structured-light frames through the depth filter as image capture hands
// them over: an infrared frame of projector dots and its metadata on the
// infrared channel's input, the engine (model) matching it against the
// reference of the frame's projector temperature, and the outputs on the
// frame and depth pins with the host metadata's depth section filled.
// Frames the filter must not run are given back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IspEngine/CIspHwResourceServiceVuno.h"
#include "common/framework/CRPCClient.h"
#include "common/Debug/CDebugUtility.h"
#include "depth_engine.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "filters/GDE/CGDEDrvVuno.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/GDE/RegsUpdate.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/board_test.h"
#include "fwtest/depth_calibration.h"
#include "fwtest/depth_check_host.h"
#include "fwtest/framework.h"
#include "host_driver.h"
#include "host_files.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CISRManager.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CEnvironment.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "service/PowerControlService/CPowerControlService.h"
#include "GDEPinRig.h"
#include "rig.h"

namespace {

constexpr uint64_t kHostPMU = 0x2000, kPMU = kHostPMU | 0x400000000ull;
// The engine's preset geometry: a 1120 x 1312 input of 16-bit samples, a
// 560 x 656 output.
constexpr uint32_t kW = 1120, kH = 1312, kStride = 2240, kOw = 560, kOh = 656, kMapStride = 1152;
// The bytes the front colour pass's register set reads of its image at the
// 560 x 656 output: 655 lines at the 2,240-byte stride and one of 1,120.
constexpr long kColourReads = 2240 * 655 + 1120;

// The power unit whose domain 4 switches the depth engine.
isp::PowerUnitModel powerUnit;

// The rig's infrared camera: focal length and principal point in pixels
// of its 1120 x 1312 frames (fwtest::DepthRig's 2.2 mm, 1.57 and 1.84 mm at
// a 2.8 um pitch).
constexpr double kIrFocal = 2.2 / 0.0028, kIrCx = 1.57 / 0.0028, kIrCy = 1.84 / 0.0028;

// Projector dots on a flat scene, 14-bit samples in 16 bits: the dots of a
// fixed pattern moved `shift` pixels to the left and `rows` down (an
// infrared camera turned about its X axis by about rows / focal length).
// With `turnX` each dot's ray is turned that many radians about the
// camera's X axis (the picture of a camera turned the other way), so
// that a positive turn lifts the dots by about kIrFocal x turnX rows.
// With `turnZ` the rays are then turned that many radians about the
// optical axis (a roll, turned as `turnX` turns them): a positive roll
// lowers the dots right of the principal point and lifts those left of
// it, by about turnZ x their columns from it.
std::vector<uint16_t> Dots(double shift, double rows = 0.0, double turnX = 0.0, double turnZ = 0.0) {
  std::vector<double> img(size_t(kW) * kH, 40.0);
  uint32_t seed = 777;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
  double const c = std::cos(turnX), s = std::sin(turnX), cz = std::cos(turnZ), sz = std::sin(turnZ);
  for (int i = 0; i < 70000; ++i) {
    double x = rnd() * (kW / 65536.0) - shift, y = rnd() * (kH / 65536.0) + rows;
    if (turnX != 0.0) {
      double const ry = y - kIrCy, rz = kIrFocal, ty = c * ry - s * rz, tz = s * ry + c * rz;
      x = kIrCx + (x - kIrCx) * kIrFocal / tz, y = kIrCy + ty * kIrFocal / tz;
    }
    if (turnZ != 0.0) {
      double const rx = x - kIrCx, ry = y - kIrCy;
      x = kIrCx + cz * rx - sz * ry, y = kIrCy + sz * rx + cz * ry;
    }
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
        if (px < 0 || py < 0 || px >= int(kW) || py >= int(kH)) continue;
        double r2 = (px + 0.5 - x) * (px + 0.5 - x) + (py + 0.5 - y) * (py + 0.5 - y);
        img[py * size_t(kW) + px] += 170.0 * std::exp(-r2 / (2 * 0.9 * 0.9));
      }
  }
  std::vector<uint16_t> out(img.size());
  for (size_t i = 0; i < img.size(); ++i) out[i] = uint16_t(std::min(255.0, img[i] + rnd() % 5) * 64);
  return out;
}

// Host memory 32 MiB past the room the host sets aside for the firmware's
// extra heap (which is larger under the sanitizer).
using gdetest::Shared;

// Host memory: the calibration, the reference files and the pools' memory.
enum : u64 {
  kCal = 0x100000,
  kRef0 = 0x200000,
  kRef1 = 0x600000,
  kImages = 0xA00000,   // the input image pool
  kHost = 0x1000000,    // host metadata pool
  kMaps = 0x1100000,    // output pools
  kTarget = 0x2000000,  // the host's reprocessing buffer pool
};

struct Rig {
  CGDEProc* gde = nullptr;
  CBufferPoolStatic *images = nullptr, *metas = nullptr, *hosts = nullptr, *targets = nullptr;
  std::vector<CBufferPoolStatic*> outputs;
  CPipe* input = nullptr;
  CPipe *framePipe = nullptr, *depthPipe = nullptr, *safetyPipe = nullptr;
  CObject* sink = nullptr;

  static CBufferPoolStatic* Pool(char const* name, u64 at, unsigned long count, unsigned long size,
                                 unsigned long stride) {
    return gdetest::SharedPool(name, at, count, size, stride);
  }

  void Build() {
    gde = new CGDEProc("GDE", nullptr, 30, 0);
    gde->DbgLevelSet(10);
    gde->Start();
    images = Pool("IRIMG", kImages, 2, kStride * kH, kStride);
    unsigned long metaSize[1] = {sizeof(sMetaData)};
    // Three records: a front infrared frame's two copies and a colour frame
    // at once.
    metas = new CBufferPoolStatic("IRMETA", nullptr, 3, 1, metaSize, nullptr, nullptr);
    hosts = Pool("IRHOST", kHost, 3, 4096, 4096);
    targets = Pool("HOSTOUT", kTarget, 1, kMapStride * kOh, kMapStride);
    // Shift map, vertical map, points, normalised disparity, depth.
    struct Out {
      unsigned long size, stride;
    };
    Out const outs[5] = {{kMapStride * kOh, kMapStride}, {kMapStride * kOh, kMapStride}, {64064, 64064},
                         {kMapStride * kOh, kMapStride}, {kMapStride * kOh, kMapStride}};
    u64 at = kMaps;
    for (u32 k = 0; k < 5; ++k) {
      outputs.push_back(Pool("GDEOUT", at, 2, outs[k].size, outs[k].stride));
      at += 2 * ((outs[k].size + 4095) & ~4095ul) + 4096;
      ASSERT_EQ(gde->BindBufferPool(3, 0, k, outputs.back()), 0);
    }
    sink = new CObject("HOST", nullptr);
    input = new CPipe("IC2GDE", nullptr, 8);
    framePipe = new CPipe("GDE2ISP", nullptr, 8);
    depthPipe = new CPipe("GDE2FD", nullptr, 8);
    safetyPipe = new CPipe("GDE2IC", nullptr, 8);
    for (CPipe* p : {framePipe, depthPipe, safetyPipe}) p->AttachFilter(sink);
    ASSERT_EQ(gde->BindInput(3, 0, 0, input), 0);
    ASSERT_EQ(gde->BindOutput(3, 0, 0, framePipe), 0);
    ASSERT_EQ(gde->BindOutput(3, 0, 1, safetyPipe), 0);
    ASSERT_EQ(gde->BindOutput(3, 0, 2, depthPipe), 0);
    ASSERT_EQ(gde->ChannelStart(3), 0);
  }
  void TearDown() {
    gde->ChannelStop(3, -1);
    for (u32 i = 0; i < 3; ++i) gde->BindOutput(3, 0, i, nullptr);
    gde->BindInput(3, 0, 0, nullptr);
    for (u32 k = 0; k < 5; ++k) gde->BindBufferPool(3, 0, k, nullptr);
    gde->Stop();
    delete gde;
    for (CPipe* p : {input, framePipe, depthPipe, safetyPipe}) delete p;
    for (CBufferPoolStatic* p : outputs) delete p;
    delete images, delete metas, delete hosts, delete targets;
    delete sink;
  }
  long Idle() const {
    long n = images->BufferInPoolGet() + metas->BufferInPoolGet() + hosts->BufferInPoolGet() +
             targets->BufferInPoolGet();
    for (CBufferPoolStatic* p : outputs) n += p->BufferInPoolGet();
    return n;
  }
};

// The host metadata of a frame: section 0 (with the reprocess flag),
// section 1 (a reprocessing request) and the depth section 44.
// A frame asking for a forced calibration check has section 7 with a
// non-zero word at its byte 16.
enum : u32 { kSection0 = 268, kSection1 = 1024, kSection44 = 1536, kSection7 = 2048 };
void HostRecord(u8* r, u32 reprocess, u16 width, u16 height, bool forcedCheck = false) {
  std::memset(r, 0, 4096);
  u32 const offsets[3][2] = {{0, kSection0}, {1, kSection1}, {44, kSection44}};
  for (auto const& o : offsets) std::memcpy(r + 20 + 4 * o[0], &o[1], 4);
  if (forcedCheck) {
    u32 const at = kSection7, on = 1;
    std::memcpy(r + 20 + 4 * 7, &at, 4);
    std::memcpy(r + kSection7 + 16, &on, 4);
  }
  std::memcpy(r + kSection0 + 648, &reprocess, 4);
  u16 const request[4] = {0, 9, width, height};
  std::memcpy(r + kSection1, request, 8);
}

struct Frame {
  u32 subMode = 1, probeMode = 0, depthRequest = 0xFFFFFFFFu;
  float temperature = 30.0f;
  u32 reprocess = 0;
  u16 width = kOw, height = kOh;
  bool target = false;
  u8 captureKind = 0;
  bool forcedCheck = false;
  u32 syncTag = 0;  // the capture status word's sync tag
  u8 pixelFormat = 3;  // the front end's format and pack type (14 bits in 16)
  u32 packWord = 1;
  u8 dumpTriggers[4] = {0, 0, 0, 0};
  u32 hostFrame = 0;  // the host record's frame word (byte 12)
};

// Posts one frame to the filter's input (or `to`), as capture does; a
// non-zero `kind` rides at byte 37 of the message's trailing data.
void Post(Rig& rig, std::vector<uint16_t> const& image, Frame const& f, CPipe* to = nullptr, u8 kind = 0,
          CBufferPoolStatic* images = nullptr) {
  CBuffer* img = (images != nullptr ? images : rig.images)->Get(0);
  CBuffer* meta = rig.metas->Get(0);
  CBuffer* host = rig.hosts->Get(0);
  ASSERT_TRUE(img && meta && host);
  std::memcpy(img->address[0], image.data(), std::min<size_t>(image.size() * 2, img->size[0]));
  auto* m = static_cast<sMetaData*>(meta->address[0]);
  std::memset(m, 0, sizeof(*m));
  m->frameTimestamp = 0x1234567;
  sGDEFrameMeta* d = GDEFrameMeta(m);
  d->depthRequest = f.depthRequest;
  d->projectorSubMode = f.subMode;
  d->probeMode = f.probeMode;
  d->projectorTemperature = f.temperature;
  d->pixelFormat = f.pixelFormat;
  d->packWord = f.packWord;
  d->captureKind = f.captureKind;
  FramevaultFrameMeta(m)->captureStatus = f.syncTag;
  std::memcpy(d->dumpTriggers, f.dumpTriggers, sizeof d->dumpTriggers);
  HostRecord(static_cast<u8*>(host->address[0]), f.reprocess, f.width, f.height, f.forcedCheck);
  std::memcpy(static_cast<u8*>(host->address[0]) + 12, &f.hostFrame, 4);
  lumoMsgBuffRef r{};
  r.count = f.target ? 4 : 3;
  r.buffers[0] = img, r.buffers[1] = meta, r.buffers[2] = host;
  if (f.target) r.buffers[3] = rig.targets->Get(0);
  u32 extra = 0;
  if (kind != 0) {
    extra = 40;
    r.extra[37] = kind;
  }
  r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + extra);
  ASSERT_EQ((to != nullptr ? to : rig.input)->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
  for (u64 i = 0; i < r.count; ++i) r.buffers[i]->Release();
}

using gdetest::Next;
using gdetest::ReleaseList;

// Valid share and median of the shift map away from the borders the search
// cannot reach past: the engine's shift (1/32 pixel, the reference's column
// less the picture's), the negated displacement the map holds above the
// pass's image shift.
void ShiftMap(CBuffer const* b, double* valid, double* median) {
  int const shiftX = isp::DepthEngine().LastImageShiftX();
  std::vector<int> v;
  u32 inner = 0;
  for (u32 y = 16; y < kOh - 16; ++y)
    for (u32 x = 40; x < kOw - 40; ++x) {
      ++inner;
      u16 s;
      std::memcpy(&s, static_cast<u8 const*>(b->address[0]) + y * kMapStride + 2 * x, 2);
      if (s == isp::DepthEngineModel::kInvalidShift) continue;
      v.push_back(int(std::lround(-32.0 * isp::DepthEngineModel::Displacement(s, shiftX))));
    }
  std::sort(v.begin(), v.end());
  *valid = double(v.size()) / inner;
  *median = v.empty() ? 1e9 : v[v.size() / 2];
}

// The front pair's pins on the rig: infrared frames on input 1 of channel 3,
// colour frames on input 1 of channel 2, the second normalized map's pool
// (slot 7, pool 6) on channel 3.
struct FrontPins {
  CPipe ir{"VF2GDE3", nullptr, 8}, colour{"VF2GDE2", nullptr, 8};
  CBufferPoolStatic* second = nullptr;
  explicit FrontPins(Rig& r) : rig(r), gde(*r.gde) {
    second = Rig::Pool("GDEOUT7", 0x2200000, 2, kMapStride * kOh, kMapStride);
    EXPECT_EQ(gde.BindBufferPool(3, 0, 6, second), 0);
    EXPECT_EQ(gde.BindInput(3, 0, 1, &ir), 0);
    EXPECT_EQ(gde.BindInput(2, 0, 1, &colour), 0);
    EXPECT_EQ(gde.ChannelStart(2), 0);
  }
  ~FrontPins() {
    gde.ChannelStop(2, -1);
    gde.BindInput(2, 0, 1, nullptr);
    gde.BindInput(3, 0, 1, nullptr);
    gde.BindBufferPool(3, 0, 6, nullptr);
    delete second;
  }
  // The rig's idle buffers and the second map's.
  long Idle() { return rig.Idle() + second->BufferInPoolGet(); }
  Rig& rig;
  CGDEProc& gde;
};

// The platform environment (interrupt controller, heap, kernel) with the
// engine, a power unit for its domain and the ISP's resource service.
class GDEFrame : public fwtest::BoardTest {
 protected:
  // OnRig for the front pair: the references loaded, output 3 set to the
  // normalized map's size and the pair's pins bound.
  void OnFrontPair(std::function<void(Rig&, FrontPins&)> body);
  void OnRig(std::function<void(Rig&)> body) {
    static std::function<void(Rig&)> run;
    run = std::move(body);
    ASSERT_TRUE(RunInTask(
        [] {
          powerUnit.stuck = 0;
          powerUnit.Map(kPMU);
          isp::DepthEngine().SetPowered(false);
          gdetest::WithDepthServices(kHostPMU, [] {
            Rig rig;
            rig.Build();
            run(rig);
            rig.TearDown();
          });
          powerUnit.Unmap();
        },
        {}, 600 * board::kSecond));
  }
};

// Two references of the same dots, recorded at 30 and 35 degrees with the
// pattern 2 and 5 pixels to the left: a frame's temperature picks the one the
// engine matches against, and its shift map tells which it was. A reference
// frame is the engine's packed form: 4-bit samples, two a byte, the first in
// the low nibble (the top 4 of the 14 bits).
// With `rig`, the references are at the engine's grid for it (`refW` x
// `refH`, the dots brought there as the input scaler brings the picture).
void LoadReferences(CGDEProc& gde, fwtest::DepthRig const* rig = nullptr, u32 refW = kW, u32 refH = kH) {
  struct Ref {
    u64 at;
    double shift, temperature;
    u32 index, id;
  };
  for (Ref r : {Ref{kRef0, 2.0, 30.0, 0, 0x100}, Ref{kRef1, 5.0, 35.0, 1, 0x101}}) {
    std::vector<uint16_t> img = Dots(r.shift);
    if (refW != kW || refH != kH) {
      std::vector<uint8_t> grey(img.size());
      for (size_t i = 0; i < img.size(); ++i) grey[i] = uint8_t(img[i] >> 6);
      std::vector<uint8_t> const scaled = isp::DepthEngineModel::Resample(grey.data(), kW, kH, refW, refH);
      img.resize(scaled.size());
      for (size_t i = 0; i < scaled.size(); ++i) img[i] = uint16_t(scaled[i] << 6);
    }
    u8* f = Shared(r.at);
    for (size_t i = 0; i + 1 < img.size(); i += 2) f[i / 2] = u8((img[i] >> 10) | (img[i + 1] >> 10) << 4);
    u8* t = f + img.size() / 2;
    u32 const set = 1;
    std::memcpy(t, &r.index, 4), std::memcpy(t + 4, &set, 4), std::memcpy(t + 8, &r.temperature, 8);
    std::memset(t + 16, 0, 4);
    ASSERT_EQ(gde.GlentSetRef(r.id, uintptr_t(f), u32(img.size() / 2 + 20)), 0);
  }
  u8* cal = Shared(kCal);
  if (rig != nullptr) {
    fwtest::BuildDepthCalibration(*rig, reinterpret_cast<sCIspCmdChGlentCalibration*>(cal));
  } else {
    std::memset(cal, 0, 13128);
    cal[0] = 3;
  }
  ASSERT_EQ(gde.GlentSetCalib(uintptr_t(cal), 13128), 0);
  ASSERT_NE(gde.Calibration(), nullptr);
}

// The front rig's calibration: the infrared camera's 1120 x 1312 frames
// without margins, its projector 40 mm along the rows, the reference plane
// at 500 mm. Every register build of the front pair succeeds on it.
fwtest::DepthRig FrontRigCalibration() {
  fwtest::DepthRig r;
  r.width = kW, r.height = kH;
  r.marginLeft = r.marginRight = 0;
  return r;
}

void GDEFrame::OnFrontPair(std::function<void(Rig&, FrontPins&)> body) {
  OnRig([&body](Rig& rig) {
    fwtest::DepthRig const cal = FrontRigCalibration();
    LoadReferences(*rig.gde, &cal);
    ASSERT_EQ(rig.gde->OutputConfig(3, {3, u16(kOw), u16(kOh), 0}), 0);
    FrontPins pins(rig);
    body(rig, pins);
  });
  // Every register set the pair ran was built from the calibration.
  EXPECT_EQ(TerminalText().find("not prepared"), std::string::npos) << TerminalText();
}

TEST_F(GDEFrame, ProjectedFrameIsMatchedAgainstTheReferenceOfItsTemperature) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    LoadReferences(gde);
    ASSERT_EQ(gde.OutputConfig(3, {3, u16(kOw), u16(kOh), 0}), 0);
    long const idle = rig.Idle();
    std::vector<uint16_t> picture = Dots(8.0);  // the scene moves the dots 6 or 3 pixels from the references
    struct Case {
      float temperature;
      u32 refIndex, refId;
      double shift;
    };
    bool reportedUnsafe = false;
    for (Case c : {Case{30.0f, 0, 0x100, 6.0}, Case{36.0f, 1, 0x101, 3.0}}) {
      SCOPED_TRACE(c.temperature);
      u64 starts = isp::DepthEngine().Starts();
      Frame f;
      f.temperature = c.temperature;
      Post(rig, picture, f);
      lumoMsgBuffRef out{}, depth{}, safety{};
      ASSERT_TRUE(Next(rig.framePipe, &out));
      EXPECT_EQ(isp::DepthEngine().Starts(), starts + 1);
      EXPECT_TRUE(isp::DepthEngine().Powered());
      ASSERT_EQ(out.count, 6u);
      EXPECT_EQ(out.header & 0xFF, LUMO_MSG_BUFFREF_BASE);
      // The host metadata first, then the shift map, vertical map, points,
      // normalised disparity and depth.
      ASSERT_NE(out.buffers[0], nullptr);
      ASSERT_NE(out.buffers[1], nullptr);
      double valid, median;
      ShiftMap(out.buffers[1], &valid, &median);
      std::printf("reference %u: %.1f %% valid, median shift %.2f px (want %.2f)\n", c.refIndex, 100 * valid,
                  median / 32, c.shift);
      EXPECT_GE(valid, 0.9);
      EXPECT_NEAR(median, c.shift * 32, 8);
      u16 points;
      std::memcpy(&points, out.buffers[3]->address[0], 2);
      EXPECT_EQ(points, u16(isp::DepthEngine().Reg(0x25030 + 4 * 5)));
      // Each output tells the host what its channel wrote: the map's rows at
      // its stride, the points' head and 8 bytes a point.
      EXPECT_EQ(out.buffers[1]->payload[0], kMapStride * kOh);
      EXPECT_EQ(out.buffers[3]->payload[0], 64u + 8u * points);
      // The depth section.
      u8 const* s = static_cast<u8 const*>(out.buffers[0]->address[0]) + kSection44;
      auto u16At = [&](u32 at) { u16 v; std::memcpy(&v, s + at, 2); return v; };
      auto u32At = [&](u32 at) { u32 v; std::memcpy(&v, s + at, 4); return v; };
      EXPECT_EQ(u32At(0), 0x00011007u);
      EXPECT_EQ(u16At(4), c.refIndex);
      EXPECT_EQ(u32At(8), c.refId);
      EXPECT_EQ(u16At(12), gde.RegsType());
      EXPECT_EQ(u16At(14), kOw);
      EXPECT_EQ(u16At(16), kOh);
      u32 const bin = isp::DepthEngine().Reg(0x17070);
      bool const unsafe = bin > 10000;  // a projected frame with many near pixels
      EXPECT_EQ(u32At(24), bin);
      EXPECT_EQ(u16At(76), unsafe ? 1u : 0u);
      EXPECT_EQ(s[448], 1);
      // The depth buffer with the frame's buffers to face detection, the
      // output size at message bytes 140 and 142.
      ASSERT_TRUE(Next(rig.depthPipe, &depth));
      ASSERT_EQ(depth.count, 4u);
      EXPECT_EQ(depth.buffers[3], out.buffers[5]);
      EXPECT_EQ(depth.header & 0xFF, 160u);
      u16 size[2];
      std::memcpy(size, reinterpret_cast<u8 const*>(&depth) + 140, 4);
      EXPECT_EQ(size[0], kOw);
      EXPECT_EQ(size[1], kOh);
      // The safety report to image capture: the sub-mode, with bit 16 when
      // safe; an unsafe report is not repeated.
      bool const sent = rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0) == 0;
      EXPECT_EQ(sent, !(unsafe && reportedUnsafe));
      if (sent) {
        u32 word;
        std::memcpy(&word, reinterpret_cast<lumoMsg const*>(&safety)->payload, 4);
        EXPECT_EQ(word, unsafe ? 1u : 0x10001u);
      }
      reportedUnsafe = unsafe;
      ReleaseList(out);
      ReleaseList(depth);
      KS_delay(0, 2);
      EXPECT_EQ(rig.Idle(), idle);
      EXPECT_FALSE(gde.Busy());
    }
    EXPECT_EQ(gde.FramesSent(), 2u);
    EXPECT_EQ(gde.FramesDone(), 2u);
    rig.gde->ChannelStop(3, -1);
    EXPECT_FALSE(isp::DepthEngine().Powered());  // domain 4 off with the last channel
    rig.gde->ChannelStart(3);
  });
}

// Frames the engine must not run go back whole, and the frame without
// projection only writes its depth section.
TEST_F(GDEFrame, FramesThatCannotRunAreGivenBack) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    std::vector<uint16_t> picture = Dots(8.0);
    ASSERT_EQ(gde.OutputConfig(3, {3, u16(kOw), u16(kOh), 0}), 0);
    long const idle = rig.Idle();
    struct Case {
      char const* what;
      Frame frame;
      bool calibrated;
    };
    Frame subMode5, unlit, noCal, reprocessTooBig;
    subMode5.subMode = 5;
    unlit.subMode = 0x1000;
    reprocessTooBig.reprocess = 1, reprocessTooBig.target = true, reprocessTooBig.height = kOh + 1;
    Case const cases[] = {
        {"no calibration", noCal, false},
        {"sub-mode 5", subMode5, true},
        {"without projection", unlit, true},
        {"reprocessing past the host's buffer", reprocessTooBig, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.calibrated && gde.Calibration() == nullptr) LoadReferences(gde);
      u64 starts = isp::DepthEngine().Starts();
      Post(rig, picture, c.frame);
      KS_delay(0, 20);
      EXPECT_EQ(isp::DepthEngine().Starts(), starts);
      EXPECT_EQ(rig.Idle(), idle);
      EXPECT_FALSE(gde.Busy());
    }
    lumoMsgBuffRef m{};
    EXPECT_NE(rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0), 0);
  });
  EXPECT_NE(TerminalText().find("projector sub-mode 0x5 names no reference set"), std::string::npos);
  EXPECT_NE(TerminalText().find("reprocessing 560 x 657 does not fit the host's buffer"), std::string::npos);
}

// An engine whose power domain does not come up would never complete: the
// frame is refused and given back, and once the domain answers the next
// frame is programmed and matched.
TEST_F(GDEFrame, AnEngineThatDoesNotPowerUpRefusesTheFrame) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    LoadReferences(gde);
    ASSERT_EQ(gde.OutputConfig(3, {3, u16(kOw), u16(kOh), 0}), 0);
    long const idle = rig.Idle();
    std::vector<uint16_t> picture = Dots(8.0);
    powerUnit.stuck = 1u << isp::PowerUnitModel::kDepthDomain;
    u64 const starts = isp::DepthEngine().Starts();
    Post(rig, picture, Frame{});
    KS_delay(0, 400);
    EXPECT_EQ(isp::DepthEngine().Starts(), starts);
    EXPECT_FALSE(isp::DepthEngine().Powered());
    EXPECT_EQ(rig.Idle(), idle);
    EXPECT_FALSE(gde.Busy());
    powerUnit.stuck = 0;
    Post(rig, picture, Frame{});
    lumoMsgBuffRef out{};
    ASSERT_TRUE(Next(rig.framePipe, &out));
    EXPECT_EQ(isp::DepthEngine().Starts(), starts + 1);
    double valid, median;
    ShiftMap(out.buffers[1], &valid, &median);
    EXPECT_GE(valid, 0.9);
    lumoMsgBuffRef depth{}, safety{};
    ASSERT_TRUE(Next(rig.depthPipe, &depth));
    rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0);
    ReleaseList(out);
    ReleaseList(depth);
    KS_delay(0, 2);
    EXPECT_EQ(rig.Idle(), idle);
  });
  EXPECT_NE(TerminalText().find("the depth engine is not powered; frame not processed"), std::string::npos);
}

// While the engine holds the filter (a stalled pass), each further set
// waits in the channel's ring; once 14 wait, a set that finds the ring full
// is refused with "Busy. Queue is full!" and its references given back at
// once (the refused sets' image keeps only the waiting sets' references).
// A stop gives back every waiting set; the stalled pass, ended by a power
// cycle of the engine, gives back its own.
TEST_F(GDEFrame, ASetRefusedByAFullRingIsGivenBack) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    LoadReferences(gde);
    ASSERT_EQ(gde.OutputConfig(3, {3, u16(kOw), u16(kOh), 0}), 0);
    long const idle = rig.Idle();
    std::vector<uint16_t> const picture = Dots(8.0);
    isp::DepthEngine().stall = true;
    u64 const starts = isp::DepthEngine().Starts();
    Post(rig, picture, Frame{});
    for (int i = 0; i < 100 && isp::DepthEngine().Starts() == starts; ++i) KS_delay(0, 2);
    ASSERT_EQ(isp::DepthEngine().Starts(), starts + 1);
    ASSERT_TRUE(gde.Busy());
    // One set of buffers posted again and again: each waiting set holds a
    // reference to it.
    CBuffer* img = rig.images->Get(0);
    CBuffer* meta = rig.metas->Get(0);
    CBuffer* host = rig.hosts->Get(0);
    ASSERT_TRUE(img && meta && host);
    std::memset(meta->address[0], 0, sizeof(sMetaData));
    sGDEFrameMeta* d = GDEFrameMeta(static_cast<sMetaData*>(meta->address[0]));
    d->depthRequest = 0xFFFFFFFFu, d->projectorSubMode = 1, d->projectorTemperature = 30.0f, d->pixelFormat = 3,
    d->packWord = 1;
    HostRecord(static_cast<u8*>(host->address[0]), 0, kOw, kOh);
    std::vector<int32_t> retain;
    for (int i = 0; i < 16; ++i) {
      lumoMsgBuffRef r{};
      r.count = 3;
      r.buffers[0] = img, r.buffers[1] = meta, r.buffers[2] = host;
      r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
      ASSERT_EQ(rig.input->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
      KS_delay(0, 2);
      retain.push_back(img->GetRetain());
    }
    std::printf("a full ring: %u sets waiting; the image's references after each post:", unsigned(gde.Queued(3)));
    for (int32_t n : retain) std::printf(" %d", int(n));
    std::printf("\n");
    EXPECT_EQ(gde.Queued(3), 14u);
    EXPECT_EQ(retain[13], 15) << "this test's and the 14 waiting sets'";
    EXPECT_EQ(retain[14], 15) << "the 15th set was given back";
    EXPECT_EQ(retain[15], 15);
    gde.ChannelStop(3, -1);
    KS_delay(0, 5);
    EXPECT_EQ(gde.Queued(3), 0u);
    EXPECT_EQ(img->GetRetain(), 1) << "the waiting sets given back at the stop";
    img->Release(), meta->Release(), host->Release();
    // The stalled pass: the engine powered off and on, then started again
    // on its reset registers, ends it.
    isp::DepthEngine().stall = false;
    isp::DepthEngine().SetPowered(false);
    isp::DepthEngine().SetPowered(true);
    isp::DepthEngine().Write(0x24010, 1, 4);
    isp::DepthEngine().Write(0x24018, 1, 4);
    for (int i = 0; i < 200 && gde.Busy(); ++i) KS_delay(0, 2);
    lumoMsgBuffRef out{}, depth{}, safety{};
    while (rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&out), 0) == 0) ReleaseList(out);
    while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&depth), 0) == 0) ReleaseList(depth);
    while (rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0) == 0) {
    }
    KS_delay(0, 5);
    EXPECT_FALSE(gde.Busy());
    EXPECT_EQ(rig.Idle(), idle);
    gde.ChannelStart(3);
  });
  EXPECT_NE(TerminalText().find("Busy. Queue is full!"), std::string::npos);
}

// Reprocessing a stored frame into the host's buffer: one pass, the host's
// buffer on the depth pin, and the buffer given back with the set.
TEST_F(GDEFrame, ReprocessingFillsTheHostsBuffer) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    LoadReferences(gde);
    long const idle = rig.Idle();
    Frame f;
    f.reprocess = 1, f.target = true;
    u64 starts = isp::DepthEngine().Starts();
    Post(rig, Dots(8.0), f);
    lumoMsgBuffRef depth{};
    ASSERT_TRUE(Next(rig.depthPipe, &depth));
    EXPECT_EQ(isp::DepthEngine().Starts(), starts + 1);
    ASSERT_EQ(depth.count, 4u);
    EXPECT_GE(uintptr_t(depth.buffers[3]->address[0]), uintptr_t(Shared(kTarget)));
    u16 size[2];
    std::memcpy(size, reinterpret_cast<u8 const*>(&depth) + 140, 4);
    EXPECT_EQ(size[0], kOw);
    EXPECT_EQ(size[1], kOh);
    ReleaseList(depth);
    KS_delay(0, 2);
    EXPECT_EQ(rig.Idle(), idle);
    EXPECT_EQ(gde.GmcState(), 1u);
  });
  EXPECT_NE(TerminalText().find("GlentHandleReprocessFrame 800 w 560 h 656, size 755712"), std::string::npos);
  EXPECT_NE(TerminalText().find("GlentHandleReprocessFrameDone"), std::string::npos);
}

// The host's side of the calibration check: each remote request of kind 13
// is answered with the status `decide` gives for its scan step, and camera
// 1's rotation in the calibration copy is kept per request.
struct CheckHost {
  struct Request {
    u32 step = 0, points = 0;
    double rotation[9] = {};
  };
  std::vector<Request> requests;
  std::function<double(u32 step)> decide;
  bool Serve(host::HostDriver& h, u32 call) {
    if (!fwtest::IsCalibrationCheck(h, call)) return false;
    auto word = fwtest::HostWord;
    u32 const points = word(call, 68), cal = word(call, 84), block = word(call, 100);
    u32 result = 1;
    if (word(call, 64) >= 3 && h.InWindow(points, 64) && h.InWindow(cal, 13128) && h.InWindow(block, 1036)) {
      Request r;
      u16 n;
      std::memcpy(&n, reinterpret_cast<u8 const*>(uintptr_t(points)), 2);
      r.points = n;
      r.step = word(block, 412);
      std::memcpy(r.rotation, reinterpret_cast<u8 const*>(uintptr_t(cal)) + 13008, sizeof r.rotation);
      double const status = decide(r.step);
      std::memcpy(reinterpret_cast<u8*>(uintptr_t(block)) + 820, &status, 8);
      requests.push_back(r);
      result = 0;
    }
    std::memcpy(reinterpret_cast<u8*>(uintptr_t(call)) + 24, &result, 4);
    return true;
  }
};

// What the scan cases share: the host answers the check through `check`, a
// client stands for the remote-call daemon, and the filter has its
// references, output 3 and its stand-in face. `ready` says all of it took.
struct ScanHost {
  ScanHost(Rig& rig, fwtest::Board& board, CheckHost& check)
      : ScanHost(rig, board, [&check](host::HostDriver& h, u32 call) { return check.Serve(h, call); }) {}
  ScanHost(Rig& rig, fwtest::Board& board, std::function<bool(host::HostDriver&, u32)> serve,
           fwtest::DepthRig const* calibration = nullptr, u32 refW = kW, u32 refH = kH)
      : driver(board.host.get()) {
    CEnvironment* env = CEnvironment::instance;
    if (env == nullptr) return;
    host::HostDriver* h = driver;
    h->onIoT2H = [h, serve](host::Slot const& slot) { return serve(*h, slot.address); };
    rpc = new CRPCClient("RPCDaemon", nullptr, 20, env->ChannelManagerGet("IO_T2H"),
                         (unsigned long)env->ChannelIndexGet("IO_T2H"), 20);
    LoadReferences(*rig.gde, calibration, refW, refH);
    ready = rig.gde->OutputConfig(3, {3, u16(kOw), u16(kOh), 0}) == 0 &&
            rig.gde->PropertyWrite(3, 0x4010, 0xDEAD) == 0;
  }
  ~ScanHost() {
    delete rpc;
    driver->onIoT2H = nullptr;
  }
  host::HostDriver* driver;
  CRPCClient* rpc = nullptr;
  bool ready = false;
};

// A calibration-check capture that asked for depth holds the filter while
// the host checks it: the host's rotation fault starts the scan and each
// step runs the same frame again through the engine with camera 1 turned,
// until the host is satisfied or the fifteen steps are spent. Meanwhile a
// frame that only passes through is dropped and an ordinary one waits; the
// held frame's outputs are not sent, and every buffer comes back once.
TEST_F(GDEFrame, HeldCaptureIsRunAgainAtEachScanStep) {
  struct Case {
    char const* what;
    u32 passAt;  // the request's step the host accepts (none past 14)
    size_t requests;
    u32 state;
    int rotationStep;  // the step whose turn stands at the end (-1: the saved rotation)
  };
  static Case const cases[] = {
      {"the fourth turn passes", 4, 5, 1, 3},
      {"no turn passes", 99, 16, 2, -1},
  };
  static CheckHost check;
  static fwtest::Board* board = this;
  OnRig([](Rig& rig) {
    ScanHost scan(rig, *board, check);
    ASSERT_TRUE(scan.ready);
    CGDEProc& gde = *rig.gde;
    std::vector<uint16_t> const picture = Dots(8.0);
    double const x[15] = {0, -0.016, 0.016, -0.008, 0.008, 0, 0, -0.016, -0.016, 0.016, 0.016, -0.008, -0.008,
                          0.008, 0.008};
    double const z[15] = {0, 0, 0, 0, 0, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015, -0.015, 0.015};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      check = CheckHost();
      u32 const passAt = c.passAt;
      check.decide = [passAt](u32 step) { return step == passAt ? 0.0 : -1.0; };
      // Camera 1 upright, and a check due.
      double* rotation = reinterpret_cast<sCIspCmdChGlentCalibration*>(Shared(kCal))->camera1Rotation;
      for (u32 i = 0; i < 9; ++i) rotation[i] = i % 4 == 0 ? 1.0 : 0.0;
      ASSERT_EQ(gde.PropertyWrite(3, 0x400F, 0), 0);
      long const idle = rig.Idle();
      u64 const starts = isp::DepthEngine().Starts();
      Frame capture;
      capture.captureKind = 13, capture.depthRequest = 1;
      Post(rig, picture, capture);
      for (int i = 0; i < 500 && check.requests.empty(); ++i) KS_delay(0, 2);
      ASSERT_FALSE(check.requests.empty());
      EXPECT_TRUE(gde.HeldSetKept());
      // A frame that only passes through is dropped, an ordinary one waits.
      u64 const dropped = gde.Dropped();
      Frame passThrough, ordinary;
      passThrough.depthRequest = 3;
      Post(rig, picture, passThrough);
      KS_delay(0, 2);
      EXPECT_EQ(gde.Dropped(), dropped + 1);
      Post(rig, picture, ordinary);
      KS_delay(0, 2);
      EXPECT_EQ(gde.Queued(3), 1u);
      // The ordinary frame's outputs are the first the filter sends.
      lumoMsgBuffRef out{}, depth{}, safety{};
      ASSERT_TRUE(Next(rig.framePipe, &out));
      std::printf("held capture, %s: %zu requests, %llu engine starts, state %u\n", c.what, check.requests.size(),
                  (unsigned long long)(isp::DepthEngine().Starts() - starts), (unsigned)gde.GmcState());
      EXPECT_EQ(check.requests.size(), c.requests);
      EXPECT_EQ(isp::DepthEngine().Starts(), starts + c.requests + 1);
      EXPECT_EQ(gde.GmcState(), c.state);
      EXPECT_FALSE(gde.HeldSetKept());
      ReleaseList(out);
      if (Next(rig.depthPipe, &depth)) ReleaseList(depth);
      while (rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0) == 0) {
      }
      KS_delay(0, 4);
      EXPECT_EQ(rig.Idle(), idle);
      EXPECT_FALSE(gde.Busy());
      // Every step ran the held frame, camera 1 turned by the step before
      // the request's.
      for (size_t k = 0; k < check.requests.size(); ++k) {
        SCOPED_TRACE(k);
        CheckHost::Request const& r = check.requests[k];
        EXPECT_EQ(r.step, u32(k));
        EXPECT_GT(r.points, 0u);
        double const turnX = k == 0 ? 0.0 : x[k - 1], turnZ = k == 0 ? 0.0 : z[k - 1];
        EXPECT_NEAR(r.rotation[0], std::cos(turnZ), 1e-12);
        EXPECT_NEAR(r.rotation[3], std::sin(turnZ), 1e-12);
        EXPECT_NEAR(r.rotation[8], std::cos(turnX), 1e-12);
      }
      double const endX = c.rotationStep < 0 ? 0.0 : x[c.rotationStep];
      double const endZ = c.rotationStep < 0 ? 0.0 : z[c.rotationStep];
      EXPECT_NEAR(rotation[3], std::sin(endZ), 1e-12);
      EXPECT_NEAR(rotation[8], std::cos(endX), 1e-12);
    }
  });
}

}  // namespace

namespace {

// A streaming check (frames that did not ask for depth): the frame the
// check is sent for keeps its picture, tiled, in the filter's buffer, and
// each scan step re-reads that picture on read channel 0 instead of taking
// the step's own frame; once the scan is over a frame is its own again.
// The steps' frames here are blank, so only the re-read finds the dots.
TEST_F(GDEFrame, StreamingScanStepsReReadTheKeptPicture) {
  static CheckHost check;
  static fwtest::Board* board = this;
  OnRig([](Rig& rig) {
    ScanHost scan(rig, *board, check);
    ASSERT_TRUE(scan.ready);
    CGDEProc& gde = *rig.gde;
    long const idle = rig.Idle();
    check.decide = [](u32 step) { return step == 3 ? 0.0 : -1.0; };
    std::vector<uint16_t> const dots = Dots(8.0), blank(size_t(kW) * kH, 40 * 64);
    // Runs one frame and returns its shift map's valid share and median.
    auto run = [&](std::vector<uint16_t> const& picture, double* valid, double* median) {
      Post(rig, picture, Frame{});
      lumoMsgBuffRef out{}, depth{}, safety{};
      ASSERT_TRUE(Next(rig.framePipe, &out));
      ShiftMap(out.buffers[1], valid, median);
      ReleaseList(out);
      if (Next(rig.depthPipe, &depth)) ReleaseList(depth);
      while (rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0) == 0) {
      }
      for (int i = 0; i < 500 && gde.GmcOutstanding(); ++i) KS_delay(0, 2);
      EXPECT_FALSE(gde.GmcOutstanding());
    };
    double valid = 0, median = 0;
    run(dots, &valid, &median);
    ASSERT_EQ(check.requests.size(), 1u);
    EXPECT_TRUE(gde.TiledCaptureKept());
    EXPECT_EQ(gde.GmcState(), 3u);  // the host's rotation fault starts the scan
    EXPECT_EQ(isp::DepthEngine().Reg(0x25030 + 4 * 3), 560u * 2 * kOh);  // the tiled lines written
    for (u32 step = 1; step <= 3; ++step) {
      SCOPED_TRACE(step);
      run(blank, &valid, &median);
      std::printf("scan step %u on a blank frame: %.1f %% valid, median shift %.2f px, %u points\n",
                  (unsigned)step, 100 * valid, median / 32, (unsigned)check.requests.back().points);
      EXPECT_GE(valid, 0.9);
      EXPECT_NEAR(median, 6.0 * 32, 8);  // the kept dots against reference 0
      ASSERT_EQ(check.requests.size(), size_t(step) + 1);
      EXPECT_EQ(check.requests[step].step, step);
      EXPECT_GT(check.requests[step].points, check.requests[0].points / 2);
    }
    EXPECT_EQ(gde.GmcState(), 1u);  // step 3 passed
    // The re-read's register words are made again: a blank frame is matched
    // as itself and finds nothing.
    run(blank, &valid, &median);
    EXPECT_LT(valid, 0.05);
    EXPECT_EQ(check.requests.size(), 4u);
    KS_delay(0, 4);
    EXPECT_EQ(rig.Idle(), idle);
    EXPECT_FALSE(gde.Busy());
  });
}

// One streaming frame through the filter, its outputs given back, and the
// calibration check it sent (if any) answered.
void RunStreamingFrame(Rig& rig, std::vector<uint16_t> const& picture) {
  Post(rig, picture, Frame{});
  lumoMsgBuffRef out{}, depth{}, safety{};
  ASSERT_TRUE(Next(rig.framePipe, &out));
  ReleaseList(out);
  if (Next(rig.depthPipe, &depth)) ReleaseList(depth);
  while (rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0) == 0) {
  }
  for (int i = 0; i < 500 && rig.gde->GmcOutstanding(); ++i) KS_delay(0, 2);
}

// The infrared dump: with property 0x4015 set, a frame whose metadata has
// any of its four dump triggers set goes to the host as two files named by
// the host record's frame word, the image as it came and a line of its time
// stamp and projector sub-mode; without the property, or without a trigger,
// nothing is written.
TEST_F(GDEFrame, InfraredDumpSavesTheFrameAndItsLineAsHostFiles) {
  static fwtest::Board* board = this;
  static std::filesystem::path folder;
  folder = std::filesystem::temp_directory_path() /
           ("vunoisp-irdump-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(uintptr_t(this)));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  OnRig([](Rig& rig) {
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    ScanHost files(rig, *board, [](host::HostDriver& h, u32 call) {
      return host::IsHostFileCall(h, call) && host::ServeHostFile(h, folder, call);
    });
    ASSERT_TRUE(files.ready);
    files.rpc->EnableSet(1);  // the host's file calls on, as its remote-call set-up turns them on
    CGDEProc& gde = *rig.gde;
    ASSERT_EQ(gde.PropertyWrite(3, 0x4016, 0), 0);  // no calibration check
    std::vector<uint16_t> const picture = Dots(8.0);
    struct Case {
      char const* what;
      u32 dump;     // property 0x4015
      int trigger;  // the trigger set, -1 none
      u32 frame;
      bool saved;
    };
    Case const cases[] = {
        {"a trigger without the property", 0, 0, 0x10, false},
        {"the property without a trigger", 1, -1, 0x11, false},
        {"trigger 0", 1, 0, 0x12, true},
        {"trigger 1", 1, 1, 0x13, true},
        {"trigger 2", 1, 2, 0x14, true},
        {"trigger 3", 1, 3, 0xABCD0015, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(gde.PropertyWrite(3, 0x4015, c.dump), 0);
      Frame f;
      if (c.trigger >= 0) f.dumpTriggers[c.trigger] = 1;
      f.hostFrame = c.frame;
      Post(rig, picture, f);
      lumoMsgBuffRef out{}, depth{}, safety{};
      ASSERT_TRUE(Next(rig.framePipe, &out));
      ReleaseList(out);
      if (Next(rig.depthPipe, &depth)) ReleaseList(depth);
      while (rig.safetyPipe->Pend(reinterpret_cast<lumoMsg*>(&safety), 0) == 0) {
      }
      char name[40];
      std::snprintf(name, sizeof name, "GDE-IR-%08x", (unsigned)c.frame);
      std::filesystem::path const raw = folder / (std::string(name) + ".raw"),
                                  text = folder / (std::string(name) + "-Meta.txt");
      EXPECT_EQ(std::filesystem::exists(raw), c.saved);
      EXPECT_EQ(std::filesystem::exists(text), c.saved);
      if (!c.saved || !std::filesystem::exists(raw) || !std::filesystem::exists(text)) continue;
      std::ifstream in(raw, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_EQ(bytes.size(), size_t(kStride) * kH);
      EXPECT_EQ(std::memcmp(bytes.data(), picture.data(), bytes.size()), 0);
      std::ifstream line(text);
      std::string const words((std::istreambuf_iterator<char>(line)), std::istreambuf_iterator<char>());
      EXPECT_EQ(words, "TS=19088743, Submodule=1\n");  // the time stamp 0x1234567
      std::printf("%s: %s.raw (%zu bytes) and its line \"%.*s\"\n", c.what, name, bytes.size(),
                  int(words.size() > 0 ? words.size() - 1 : 0), words.c_str());
    }
    size_t count = 0;
    for (auto const& e : std::filesystem::directory_iterator(folder)) count += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, 8u) << "two files for each dumped frame, none for the others";
    delete conf;
  });
  std::filesystem::remove_all(folder);
}

// The host's rule against the engine's own points: a streaming check sent
// for a picture of the dots on their rows is answered "holds" (state 1); a
// picture a row down (the infrared camera turned about 1.3 mrad about X at
// the rig's 786-pixel focal length) moves the points' median vertical
// disparity past the rule's half pixel, is answered "does not hold" and
// starts the scan, whose steps re-read that picture. This rig's empty
// calibration is refused, so every pass runs on the preset's registers: the
// scan's turns of the calibration do not reach the engine's prediction, no
// step brings the picture back and the scan ends in state 2 with the saved
// rotation.
TEST_F(GDEFrame, HostRuleJudgesTheInfraredCameraByItsPointsRows) {
  static fwtest::DepthCheckHost check;
  static fwtest::Board* board = this;
  OnRig([](Rig& rig) {
    ScanHost scan(rig, *board, [](host::HostDriver& h, u32 call) { return check.Serve(h, call); });
    ASSERT_TRUE(scan.ready);
    CGDEProc& gde = *rig.gde;
    long const idle = rig.Idle();
    struct Case {
      char const* what;
      double rows;  // the picture's dots moved down
      double answer;
      size_t requests;  // the check and the scan's steps
      u32 state;
    };
    Case const cases[] = {
        {"aligned", 0.0, 0.0, 1, 1},
        {"turned", 1.0, -1.0, 16, 2},
    };
    double const* rotation = reinterpret_cast<sCIspCmdChGlentCalibration*>(Shared(kCal))->camera1Rotation;
    std::vector<double> const upright(rotation, rotation + 9);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      check = fwtest::DepthCheckHost();
      ASSERT_EQ(gde.PropertyWrite(3, 0x400F, 0), 0);  // a check due
      std::vector<uint16_t> const picture = Dots(8.0, c.rows);
      for (size_t frame = 0; frame < c.requests + 1; ++frame) RunStreamingFrame(rig, picture);
      ASSERT_FALSE(check.answers.empty());
      fwtest::DepthCheckHost::Answer const& first = check.answers.front();
      std::printf("host rule, %s picture: %u points, median vertical disparity %.2f px, answer %.0f; %zu requests, "
                  "state %u\n",
                  c.what, first.points, first.medianPx, first.status, check.answers.size(), (unsigned)gde.GmcState());
      EXPECT_EQ(first.status, c.answer);
      // The points' vertical disparity is the picture's row less the
      // reference's: the turned camera's dots sit lower.
      EXPECT_NEAR(first.medianPx, c.rows, 0.2);
      EXPECT_EQ(check.answers.size(), c.requests);
      for (auto const& a : check.answers) EXPECT_EQ(a.status, c.answer);
      EXPECT_EQ(gde.GmcState(), c.state);
      EXPECT_EQ(std::vector<double>(rotation, rotation + 9), upright) << "the saved rotation stands";
    }
    KS_delay(0, 4);
    EXPECT_EQ(rig.Idle(), idle);
    EXPECT_FALSE(gde.Busy());
  });
}

}  // namespace


// Waits (up to a virtual second) until the engine has completed `n` passes
// and the filter is free.
bool PassesDone(CGDEProc& gde, u32 n) {
  for (int i = 0; i < 500; ++i) {
    if (gde.FramesDone() >= n && !gde.Busy()) return true;
    KS_delay(0, 2);
  }
  return false;
}

// The front colour image as the image flow writes it while the depth output
// runs: 8-bit luma rows at a 1,152-byte stride (carried in 16-bit words for
// Post).
constexpr u32 kColourStride = 1152;
std::vector<uint16_t> LumaRows(std::vector<uint8_t> const& grey, u32 width, u32 height) {
  std::vector<uint16_t> out(size_t(kColourStride / 2) * height, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  for (u32 y = 0; y < height; ++y) std::memcpy(bytes + size_t(y) * kColourStride, &grey[size_t(y) * width], width);
  return out;
}

// 560 x 656 samples, each the mean of a 2 x 2 cell of Dots(shift) (the
// infrared picture's field at the output's size) at 8 bits.
std::vector<uint16_t> ColourDots(double shift) {
  std::vector<uint16_t> const dots = Dots(shift);
  std::vector<uint8_t> grey(size_t(kOw) * kOh);
  for (u32 y = 0; y < kOh; ++y)
    for (u32 x = 0; x < kOw; ++x) {
      u32 const sum = dots[2 * y * size_t(kW) + 2 * x] + dots[2 * y * size_t(kW) + 2 * x + 1] +
                      dots[(2 * y + 1) * size_t(kW) + 2 * x] + dots[(2 * y + 1) * size_t(kW) + 2 * x + 1];
      grey[y * size_t(kOw) + x] = uint8_t(sum / 4 >> 6);
    }
  return LumaRows(grey, kOw, kOh);
}

// A front pair: the infrared frame's structured-light pass holds its outputs
// and posts nothing; the colour frame then runs the colour pass (its image
// packed into the colour buffer, 82 lines of 2,240 bytes) and the stereo
// pass of the infrared image against it, and the list goes on with the
// front-stereo fields in the depth section: seven buffers (slot 7 last), or
// six in merge mode. The infrared dots lie 8 pixels left, the colour
// image's 2, so at the output's half scale the stereo shift map holds 3
// pixels. Every buffer comes back.
class GDEFrontPair : public GDEFrame, public testing::WithParamInterface<u32> {};

TEST_P(GDEFrontPair, InfraredThenColourRunThreePassesAndPostOnce) {
  static u32 merge;
  merge = GetParam();
  OnFrontPair([](Rig& rig, FrontPins& pins) {
    CGDEProc& gde = *rig.gde;
    auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
    KS_delay(0, 2);
    conf->FrontDepthMergeModeSet(merge);
    CBufferPoolStatic* colour = Rig::Pool("RGBIMG", 0x2400000, 1, kColourStride * kOh, kColourStride);
    long const idle = pins.Idle();
    u64 const starts = isp::DepthEngine().Starts();
    Post(rig, Dots(8.0), Frame{}, &pins.ir);
    ASSERT_TRUE(PassesDone(gde, 1));
    EXPECT_EQ(gde.FrontState(), u32(CGDEProc::kFrontIrTaken));
    lumoMsgBuffRef out{};
    EXPECT_NE(rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&out), 0), 0) << "posted before the colour frame";
    EXPECT_LT(pins.Idle(), idle);
    Post(rig, ColourDots(2.0), Frame{}, &pins.colour, 0, colour);
    ASSERT_TRUE(Next(rig.framePipe, &out));
    EXPECT_EQ(isp::DepthEngine().Starts(), starts + 3);
    EXPECT_EQ(gde.RegsType(), 14u);
    EXPECT_EQ(gde.Driver()->RMAReadBytes(1), 183680u);
    ASSERT_EQ(out.count, merge == 2 ? 6u : 7u);
    for (u64 i = 0; i < out.count; ++i) EXPECT_NE(out.buffers[i], nullptr) << i;
    double valid = 0, median = 0;
    ShiftMap(out.buffers[1], &valid, &median);
    std::printf("front pair (merge mode %u): %u buffers, stereo shift %.2f px over %.1f %% of the inner map\n",
                (unsigned)merge, (unsigned)out.count, median / 32.0, 100 * valid);
    EXPECT_GE(valid, 0.5);
    EXPECT_NEAR(median / 32.0, 3.0, 0.25);
    u8 const* sec = static_cast<u8 const*>(out.buffers[0]->address[0]) + kSection44;
    auto u32At = [&](u32 at) { u32 v; std::memcpy(&v, sec + at, 4); return v; };
    auto f64At = [&](u32 at) { double v; std::memcpy(&v, sec + at, 8); return v; };
    sGlentShiftParams const sp = gde.Driver()->GetShiftParams();
    EXPECT_EQ(u32At(0), 0x00011007u);
    EXPECT_EQ(u32At(364), 1u);
    EXPECT_EQ(u32At(368), isp::DepthEngine().Reg(0x17070));
    EXPECT_EQ(u32At(418), sp.shift);
    EXPECT_EQ(u32At(424), sp.shiftParam1);
    EXPECT_EQ(f64At(432), sp.s2dOffset);
    EXPECT_EQ(f64At(440), sp.negS2dSlope);
    ReleaseList(out);
    lumoMsgBuffRef depth{};
    while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&depth), 0) == 0) ReleaseList(depth);
    KS_delay(0, 2);
    EXPECT_EQ(pins.Idle(), idle);
    EXPECT_EQ(colour->BufferInPoolGet(), 1);
    EXPECT_FALSE(gde.Busy());
    delete colour;
    delete conf;
  });
}
INSTANTIATE_TEST_SUITE_P(MergeMode, GDEFrontPair, testing::Values(0u, 2u));

// A stop of the colour channel gives back whatever still waits: every
// buffer idle again (`idle` of the pins, the one colour image) and the
// filter free.
void StopGivesBackWhatWaits(FrontPins& pins, long idle, CBufferPoolStatic* colour) {
  pins.gde.ChannelStop(2, -1);
  KS_delay(0, 5);
  pins.gde.ChannelStart(2);
  EXPECT_EQ(pins.Idle(), idle);
  EXPECT_EQ(colour->BufferInPoolGet(), 1);
  EXPECT_FALSE(pins.gde.Busy());
}

// The front pair's frames pair by their sync tag, whichever comes first (the
// host's stream hands the colour frame of an exposure over before its
// infrared frame): a colour frame before its infrared partner waits for it
// and runs once the partner's structured-light pass is done; a colour frame
// never runs against an infrared frame of another exposure; a waiting colour
// frame goes back when an infrared frame of another tag comes, or when the
// channel stops.
TEST_F(GDEFrame, FrontFramesPairByTheirSyncTag) {
  OnFrontPair([](Rig& rig, FrontPins& pins) {
    CGDEProc& gde = *rig.gde;
    CBufferPoolStatic* colour = Rig::Pool("RGBIMG", 0x2400000, 1, kColourStride * kOh, kColourStride);
    long const idle = pins.Idle();
    auto frame = [](u32 tag) {
      Frame f;
      f.syncTag = tag;
      return f;
    };
    auto post = [&](bool infrared, u32 tag) {
      if (infrared) Post(rig, Dots(8.0), frame(tag), &pins.ir);
      else Post(rig, ColourDots(2.0), frame(tag), &pins.colour, 0, colour);
    };
    // Posts the frames in order, then counts the engine's starts and the
    // results posted.
    auto run = [&](std::vector<std::pair<bool, u32>> const& frames, u64* starts, u32* posted) {
      u64 const before = isp::DepthEngine().Starts();
      for (auto const& [infrared, tag] : frames) {
        post(infrared, tag);
        KS_delay(0, 20);
        ASSERT_TRUE(PassesDone(gde, gde.FramesDone()));
      }
      KS_delay(0, 20);
      *starts = isp::DepthEngine().Starts() - before;
      *posted = 0;
      lumoMsgBuffRef out{};
      while (rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&out), 0) == 0) {
        ++*posted;
        EXPECT_EQ(out.count, 7u);
        if (*posted == 1) {
          double valid = 0, median = 0;
          ShiftMap(out.buffers[1], &valid, &median);
          EXPECT_NEAR(median / 32.0, 3.0, 0.25);
        }
        ReleaseList(out);
      }
      while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&out), 0) == 0) ReleaseList(out);
    };
    struct Case {
      char const* what;
      std::vector<std::pair<bool, u32>> frames;  // (infrared, tag) in order
      u64 starts;
      u32 posted;
      bool colourWaits;  // the colour frame is still held at the end
    };
    Case const cases[] = {
        {"colour first", {{false, 7}, {true, 7}}, 3, 1, false},
        {"infrared first", {{true, 8}, {false, 8}}, 3, 1, false},
        {"colour of the next exposure", {{true, 9}, {false, 10}}, 1, 0, true},
        {"its partner after it", {{true, 11}, {false, 12}, {true, 12}}, 4, 1, false},
        {"infrared of another exposure", {{false, 13}, {true, 14}}, 1, 0, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      u64 starts = 0;
      u32 posted = 0;
      run(c.frames, &starts, &posted);
      if (HasFatalFailure()) return;
      EXPECT_EQ(starts, c.starts);
      EXPECT_EQ(posted, c.posted);
      EXPECT_EQ(colour->BufferInPoolGet(), c.colourWaits ? 0 : 1);
      StopGivesBackWhatWaits(pins, idle, colour);
    }
    delete colour;
  });
}

// A synchronised front infrared frame comes twice, as the image flow sends
// it: its captured copy on the structured-light input (the captured image)
// and then its pair set on the pair's input, whose image here is blank (the
// flow's depth-side image is not the frame in the front end's format). The
// frame gets one structured-light pass, the pair's, on the captured image,
// and one result list of 7 after the stereo pass; a copy whose pair set
// never comes runs as a frame of its own when the next copy comes; an
// unsynchronised copy runs at once; a stop gives back a kept copy.
TEST_F(GDEFrame, SynchronisedInfraredFrameRunsOnePassOnItsCapturedImage) {
  OnFrontPair([](Rig& rig, FrontPins& pins) {
    CGDEProc& gde = *rig.gde;
    CBufferPoolStatic* colour = Rig::Pool("RGBIMG", 0x2400000, 1, kColourStride * kOh, kColourStride);
    long const idle = pins.Idle();
    std::vector<uint16_t> const blank(size_t(kW) * kH, 0);
    enum Input { kCopy, kPair, kColour };
    auto post = [&](Input to, u32 tag, u32 group) {
      Frame f;
      f.syncTag = tag | group << 24;
      if (to == kColour) Post(rig, ColourDots(2.0), f, &pins.colour, 0, colour);
      else Post(rig, to == kCopy ? Dots(8.0) : blank, f, to == kCopy ? rig.input : &pins.ir);
    };
    struct Case {
      char const* what;
      std::vector<std::pair<Input, u32>> frames;  // (input, tag) in order
      u32 group;                                  // the frames' group size
      u64 starts;
      std::vector<u32> lists;  // the result lists' counts on the frame pin, in order
      bool kept;               // a copy still waits for its pair set
    };
    Case const cases[] = {
        {"copy, pair set, colour", {{kCopy, 5}, {kPair, 5}, {kColour, 5}}, 2, 3, {7}, false},
        {"colour first", {{kColour, 6}, {kCopy, 6}, {kPair, 6}}, 2, 3, {7}, false},
        {"a pair set lost", {{kCopy, 7}, {kCopy, 8}, {kPair, 8}, {kColour, 8}}, 2, 4, {6, 7}, false},
        {"not synchronised", {{kCopy, 9}}, 1, 1, {6}, false},
        {"stopped while kept", {{kCopy, 10}}, 2, 0, {}, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      u64 const before = isp::DepthEngine().Starts();
      lumoMsgBuffRef out{};
      for (auto const& [to, tag] : c.frames) {
        post(to, tag, c.group);
        KS_delay(0, 20);
        ASSERT_TRUE(PassesDone(gde, gde.FramesDone()));
        // (Face detection's copy holds the frame's image.)
        while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&out), 0) == 0) ReleaseList(out);
      }
      KS_delay(0, 20);
      EXPECT_EQ(isp::DepthEngine().Starts() - before, c.starts);
      std::vector<u32> lists;
      while (rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&out), 0) == 0) {
        lists.push_back(u32(out.count));
        // The pair's maps come from the captured image: the stereo pass's
        // shift of the dots, the structured-light pass's depth map.
        if (out.count == 7) {
          double valid = 0, median = 0;
          ShiftMap(out.buffers[1], &valid, &median);
          EXPECT_GT(valid, 0.9);
          EXPECT_NEAR(median / 32.0, 3.0, 0.25);
        }
        ReleaseList(out);
      }
      EXPECT_EQ(lists, c.lists);
      EXPECT_EQ(pins.Idle() < idle, c.kept);
      StopGivesBackWhatWaits(pins, idle, colour);
    }
    delete colour;
  });
}

// A front pair before a plane: the infrared camera and the colour camera
// side by side along the rows, 20 mm apart, the infrared frame at twice the
// output's size (the engine's scaler brings it to 560 x 656) and the colour
// frame at the output's size, each rendered from its pose. The stereo
// pass's shift map gives each pixel's disparity, and f b / disparity the
// plane's distance: at 400 and 700 mm at least 95 % of the inner pixels
// are valid, the median error is under 1.5 % and the 95th percentile
// under 4 %, with the infrared frame's samples of 14 bits and of 10 bits.
// The figures are printed.
TEST_F(GDEFrame, FrontPairOfAPlaneGivesItsDistanceFromTheStereoShift) {
  OnFrontPair([](Rig& rig, FrontPins& pins) {
    CGDEProc& gde = *rig.gde;
    world::RigCamera view;  // the pair's common view at the output's size
    view.width = kOw, view.height = kOh, view.pitchMm = 0.002, view.focalMm = 1.0;
    view.cx = (kOw - 1) / 2.0, view.cy = (kOh - 1) / 2.0;
    constexpr double kBaselineMm = 20.0;
    world::RigCamera const ir = world::Window(view, 0, 0, kOw, kOh, kW, kH);
    world::RigCamera colourCam = view;
    colourCam.centreMm[0] = -kBaselineMm;
    CBufferPoolStatic* colour = Rig::Pool("RGBIMG", 0x2400000, 1, kColourStride * kOh, kColourStride);
    // The infrared frame's samples as the front end writes them, 14 or 10
    // bits in 16: the stereo pass reads the stored image as its own
    // structured-light pass did, in the format capture named.
    struct Case {
      double planeMm;
      u8 pixelFormat;
      int bits;
    };
    for (Case c : {Case{400.0, 3, 14}, Case{700.0, 3, 14}, Case{400.0, 1, 10}}) {
      double const planeMm = c.planeMm;
      SCOPED_TRACE(planeMm);
      SCOPED_TRACE(c.bits);
      world::DepthLayout layout;
      layout.planeMm = planeMm, layout.featureMm = 0.004 * planeMm, layout.seed = 3;
      std::vector<uint8_t> irGrey(size_t(kW) * kH), colourGrey(size_t(kOw) * kOh);
      world::RenderView(ir, layout, irGrey.data(), kW);
      world::RenderView(colourCam, layout, colourGrey.data(), kOw);
      std::vector<uint16_t> irImage(irGrey.size());
      for (size_t i = 0; i < irGrey.size(); ++i) irImage[i] = uint16_t(irGrey[i] << (c.bits - 8));
      std::vector<uint16_t> const colourImage = LumaRows(colourGrey, kOw, kOh);
      u32 const done = gde.FramesDone();
      Frame irFrame;
      irFrame.pixelFormat = c.pixelFormat;
      Post(rig, irImage, irFrame, &pins.ir);
      ASSERT_TRUE(PassesDone(gde, done + 1));
      Post(rig, colourImage, Frame{}, &pins.colour, 0, colour);
      lumoMsgBuffRef out{};
      ASSERT_TRUE(Next(rig.framePipe, &out));
      ASSERT_EQ(out.count, 7u);
      u8 const* map = static_cast<u8 const*>(out.buffers[1]->address[0]);
      double const f = view.FocalPx();
      std::vector<double> err;
      size_t counted = 0;
      u32 const mx = isp::DepthEngineModel::kSearch + isp::DepthEngineModel::kHalf + 2, my = 8;
      for (u32 y = my; y + my < kOh; ++y)
        for (u32 x = mx; x + mx < kOw; ++x) {
          ++counted;
          u16 code;
          std::memcpy(&code, map + y * size_t(kMapStride) + 2 * x, 2);
          if (code == isp::DepthEngineModel::kInvalidShift) continue;
          int const shift = int(std::lround(-32.0 * isp::DepthEngineModel::Displacement(code, isp::DepthEngine().LastImageShiftX())));
          double const z = shift > 0 ? f * kBaselineMm / (shift / 32.0) : 0.0;
          err.push_back(std::fabs(z - planeMm) / planeMm);
        }
      ReleaseList(out);
      // The input format the stereo pass, the last one, was set up with.
      EXPECT_EQ(gde.Driver()->Generator()->Impl()->inputBits, c.bits);
      lumoMsgBuffRef m{};
      while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0) ReleaseList(m);
      ASSERT_FALSE(err.empty());
      std::sort(err.begin(), err.end());
      double const valid = double(err.size()) / counted, median = err[err.size() / 2],
                   p95 = err[err.size() * 95 / 100];
      std::printf("front pair, plane %.0f mm, infrared samples of %d bits: %.1f %% valid, median error %.2f %%, 95th "
                  "percentile %.2f %%\n",
                  planeMm, c.bits, 100 * valid, 100 * median, 100 * p95);
      EXPECT_GE(valid, 0.95);
      EXPECT_LT(median, 0.015);
      EXPECT_LT(p95, 0.04);
    }
    KS_delay(0, 2);
    delete colour;
  });
}

// The colour pass reads the host's colour image as its register set lays
// out read channel 1 (656 lines of 560 16-bit units at the image's
// 2,240-byte stride): an image buffer at least that long runs both front
// passes, one byte shorter is refused before the engine starts, and the
// image, its stored infrared partner and their outputs all come back.
TEST_F(GDEFrame, FrontColourPassReadingPastTheColourImageIsRefused) {
  OnFrontPair([](Rig& rig, FrontPins& pins) {
    CGDEProc& gde = *rig.gde;
    std::vector<uint16_t> picture = Dots(8.0);
    struct Case {
      long shortBy;  // bytes short of the colour set's read
      u32 passes;    // engine starts the pair makes
    };
    for (Case c : {Case{-4096, 3}, Case{0, 3}, Case{1, 1}, Case{2240, 1}}) {
      SCOPED_TRACE(c.shortBy);
      long const idle = pins.Idle();
      u64 const starts = isp::DepthEngine().Starts();
      u32 const done = gde.FramesDone();
      Post(rig, picture, Frame{}, &pins.ir);
      ASSERT_TRUE(PassesDone(gde, done + 1));
      CBufferPoolStatic* colour =
          Rig::Pool("RGBIMG", 0x2400000, 1, static_cast<unsigned long>(kColourReads - c.shortBy), kStride);
      Post(rig, picture, Frame{}, &pins.colour, 0, colour);
      ASSERT_TRUE(PassesDone(gde, done + c.passes));
      KS_delay(0, 20);
      EXPECT_EQ(isp::DepthEngine().Starts(), starts + c.passes);
      EXPECT_EQ(gde.FrontState(), u32(c.passes == 3 ? CGDEProc::kFrontColourTaken : CGDEProc::kFrontNone));
      lumoMsgBuffRef m{};
      bool const posted = rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0;
      EXPECT_EQ(posted, c.passes == 3);
      if (posted) ReleaseList(m);
      while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0) ReleaseList(m);
      KS_delay(0, 2);
      EXPECT_EQ(pins.Idle(), idle);
      EXPECT_EQ(colour->BufferInPoolGet(), 1);
      EXPECT_FALSE(gde.Busy());
      delete colour;
    }
  });
  EXPECT_NE(TerminalText().find("set 13 reads 1468320 bytes of the 1468319-byte colour image; refused"),
            std::string::npos);
}

// Front frames that cannot pair go back whole: a colour frame with no stored
// infrared frame, a colour frame of kind 2 (its infrared partner with it), and
// a stored infrared frame whose channel stops.
TEST_F(GDEFrame, FrontFramesThatCannotPairAreGivenBack) {
  OnFrontPair([](Rig& rig, FrontPins& pins) {
    CGDEProc& gde = *rig.gde;
    long const idle = pins.Idle();
    std::vector<uint16_t> picture = Dots(8.0);
    auto settle = [&] {
      KS_delay(0, 20);
      EXPECT_EQ(pins.Idle(), idle);
      EXPECT_FALSE(gde.Busy());
      EXPECT_EQ(gde.FrontState(), u32(CGDEProc::kFrontNone));
    };
    u64 const starts = isp::DepthEngine().Starts();
    Post(rig, picture, Frame{}, &pins.colour);
    settle();
    EXPECT_EQ(isp::DepthEngine().Starts(), starts);

    Post(rig, picture, Frame{}, &pins.ir);
    ASSERT_TRUE(PassesDone(gde, 1));
    Post(rig, picture, Frame{}, &pins.colour, 2);
    settle();
    EXPECT_EQ(isp::DepthEngine().Starts(), starts + 1);

    Post(rig, picture, Frame{}, &pins.ir);
    ASSERT_TRUE(PassesDone(gde, 2));
    gde.ChannelStop(2, -1);
    settle();
    gde.ChannelStart(2);
    lumoMsgBuffRef m{};
    EXPECT_NE(rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0), 0);
    while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0) ReleaseList(m);
  });
  EXPECT_NE(TerminalText().find("colour frame without a stored infrared frame"), std::string::npos);
  EXPECT_NE(TerminalText().find("colour frame of kind 2 refused"), std::string::npos);
}

// Merge mode: only the structured-light map's invalid code (8,191) takes the
// stereo map's value, within the output's width (the stride's padding stays).
TEST(GDEFrontMerge, OnlyInvalidValuesTakeTheSecondMap) {
  u16 a[2 * 4] = {8191, 5, 8191, 8191, 8191, 0, 8190, 8191};
  u16 const b[2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8};
  CGDEProc::FrontStereoMerge(a, b, 8, 3, 2);
  u16 const want[2 * 4] = {1, 5, 3, 8191, 5, 0, 8190, 8191};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], want[i]) << i;
}

// The front passes take the outputs their sets can lay out in the colour
// buffer: 1,024 x 588 (602,112 pixels, 301,056 packed bytes) runs all three
// passes; one pixel more refuses the colour frame (and its stored infrared
// partner); 1,000 x 602 is under the limit but its packed lines (38 of
// 8,000 bytes) run past the buffer, and 500 x 1,100 is taller than the
// sets' 1,024 lines: both are refused before the colour pass starts.
TEST_F(GDEFrame, FrontColourPassTakesOutputsUpTo602112Pixels) {
  OnRig([](Rig& rig) {
    CGDEProc& gde = *rig.gde;
    LoadReferences(gde);
    FrontPins pins(rig);
    std::vector<uint16_t> picture = Dots(8.0);
    struct Case {
      u16 width, height;
      u32 passes;
    };
    for (Case c : {Case{1024, 588, 3}, Case{1024, 589, 1}, Case{1000, 602, 1}, Case{500, 1100, 1}}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
      ASSERT_EQ(gde.OutputConfig(3, {3, c.width, c.height, 0}), 0);
      long const idle = pins.Idle();
      u64 const starts = isp::DepthEngine().Starts();
      u32 const done = gde.FramesDone();
      Post(rig, picture, Frame{}, &pins.ir);
      ASSERT_TRUE(PassesDone(gde, done + 1));
      Post(rig, picture, Frame{}, &pins.colour);
      ASSERT_TRUE(PassesDone(gde, done + c.passes));
      KS_delay(0, 20);
      EXPECT_EQ(isp::DepthEngine().Starts(), starts + c.passes);
      lumoMsgBuffRef m{};
      bool const posted = rig.framePipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0;
      EXPECT_EQ(posted, c.passes == 3);
      if (posted) ReleaseList(m);
      while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0) ReleaseList(m);
      KS_delay(0, 2);
      EXPECT_EQ(pins.Idle(), idle);
      EXPECT_FALSE(gde.Busy());
    }
  });
  EXPECT_NE(TerminalText().find("colour pass refused (output 1, 1024 x 589"), std::string::npos);
  EXPECT_NE(TerminalText().find("set 13 writes 304000 bytes of the 301056-byte colour buffer; refused"),
            std::string::npos);
  EXPECT_NE(TerminalText().find("output 500 x 1100 outside 1..1024; no register set"), std::string::npos);
}

// A forced calibration check (property 0x4016) on a front pair: the colour
// frame that asks for it makes the stereo pass register type 15, and the
// host gets the check after that pass; its answer (status -3) becomes the
// front-stereo check state 2 and status the next pair's depth section
// carries, whose stereo pass is type 14 again.
TEST_F(GDEFrame, ForcedCheckOfAFrontPairGoesToTheHostAfterTheStereoPass) {
  static CheckHost check;
  static fwtest::Board* board = this;
  OnRig([](Rig& rig) {
    ScanHost host(rig, *board, check);
    ASSERT_TRUE(host.ready);
    CGDEProc& gde = *rig.gde;
    check = CheckHost();
    check.decide = [](u32) { return -3.0; };
    FrontPins pins(rig);
    long const idle = pins.Idle();
    std::vector<uint16_t> picture = Dots(8.0);
    ASSERT_EQ(gde.PropertyWrite(3, 0x4016, 0), 0);
    ASSERT_EQ(gde.GmcState(), 4u);
    auto pair = [&](bool forced, lumoMsgBuffRef* out) {
      u32 const done = gde.FramesDone();
      Post(rig, picture, Frame{}, &pins.ir);
      ASSERT_TRUE(PassesDone(gde, done + 1));
      Frame colour;
      colour.forcedCheck = forced;
      Post(rig, picture, colour, &pins.colour);
      ASSERT_TRUE(Next(rig.framePipe, out));
      lumoMsgBuffRef m{};
      while (rig.depthPipe->Pend(reinterpret_cast<lumoMsg*>(&m), 0) == 0) ReleaseList(m);
    };
    lumoMsgBuffRef out{};
    pair(true, &out);
    EXPECT_EQ(gde.RegsType(), 15u);
    for (int i = 0; i < 500 && (check.requests.empty() || gde.GmcOutstanding()); ++i) KS_delay(0, 2);
    EXPECT_EQ(check.requests.size(), 1u);
    EXPECT_EQ(gde.GmcState(), 2u);
    EXPECT_EQ(gde.GmcFrontStereoState(), 2u);
    ReleaseList(out);
    pair(false, &out);
    EXPECT_EQ(gde.RegsType(), 14u);
    EXPECT_EQ(check.requests.size(), 1u);
    u8 const* s = static_cast<u8 const*>(out.buffers[0]->address[0]) + kSection44;
    auto u16At = [&](u32 at) { u16 v; std::memcpy(&v, s + at, 2); return v; };
    EXPECT_EQ(u16At(372), 2u);
    EXPECT_EQ(u16At(416), u16(-3));
    ReleaseList(out);
    KS_delay(0, 2);
    EXPECT_EQ(pins.Idle(), idle);
  });
}

namespace {

// The check against a turned infrared camera, on a calibration the register
// builds take (the rig's numbers): the engine brings the picture onto the
// reference's rows by the prediction's mappings, which follow camera 1's
// rotation, so each scan step moves the rows the engine matches on. A
// camera turned 0.016 rad lifts the dots about 10 rows of the engine's
// 1,056-row grid, far past its +-4-row vertical measure: the check's points
// are too few or their rows too far, the scan turns camera 1 step by step,
// and the step whose turn matches the camera's brings the rows back: its
// points' median vertical disparity is under the host rule's half pixel,
// the host answers "holds" and the filter adopts that turn (state 1). The
// other way round the scan stops at the opposite step. A host whose calls
// fail is asked four times, and the check gives up (state 2).
// A camera rolled 0.015 rad about its optical axis moves the dots up on
// one side of the picture and down on the other, past the engine's
// vertical measure in the grid's outer quarters, whose points are chance
// matches; the host rule takes the quarters apart. Only the scan's step
// about Z of the roll's own sign (step 6 for +0.015, 5 for -0.015, after
// the five about X) matches the dots on both sides, and it takes the roll
// out (both sides read the same vertical disparity). The step turns camera
// 1 about its own centre, but the roll of camera 3, in whose frame camera 1
// is placed, also turns camera 1's centre out of the rows: the predicted
// epipolar lines slope where the dots' rows do not, and the picture's dots
// stay about 0.78 px off their predicted rows. The host takes that
// level offset for the baseline's tilt, writes camera 1's centre turned
// with it and answers that the calibration holds; the filter adopts it
// (state 1), and a check run again on the adopted calibration finds the
// picture on its rows.
// The engine's grid for the rig's calibration: the camera set-up's 0.8
// scale of the 1120 x 1312 frames.
constexpr u32 kGridW = 896, kGridH = 1056;

struct ScanCase {
  char const* what;
  double turnX, turnZ;  // the camera's turns about X and Z
  bool fail;            // the host's calls fail
  size_t requests;
  u32 state;
  double rotX, rotZ;  // camera 1's turns about X and Z at the end
  int match;          // the one scan step whose points agree in both outer quarters (-1 none)
};

// Runs each case on a fresh check: camera 1 unturned, a check due, the
// world's picture turned as the case says, until the host has answered the
// case's requests, on the rig `onRig` runs.
void RunScanCases(fwtest::Board* board, std::vector<ScanCase> const& cases,
                  std::function<void(std::function<void(Rig&)>)> const& onRig) {
  static fwtest::DepthCheckHost check;
  static bool failCalls;
  static fwtest::Board* theBoard;
  static std::vector<ScanCase> const* theCases;
  theBoard = board, theCases = &cases;
  onRig([](Rig& rig) {
    fwtest::DepthRig const cal = FrontRigCalibration();
    ScanHost scan(
        rig, *theBoard,
        [](host::HostDriver& h, u32 call) {
          if (!check.Serve(h, call)) return false;
          u32 const failed = 1;
          if (failCalls) std::memcpy(reinterpret_cast<u8*>(uintptr_t(call)) + 24, &failed, 4);
          return true;
        },
        &cal, kGridW, kGridH);
    ASSERT_TRUE(scan.ready);
    CGDEProc& gde = *rig.gde;
    long const idle = rig.Idle();
    auto* calibration = reinterpret_cast<sCIspCmdChGlentCalibration*>(Shared(kCal));
    double const* rotation = calibration->camera1Rotation;
    for (ScanCase const& c : *theCases) {
      SCOPED_TRACE(c.what);
      check = fwtest::DepthCheckHost();
      failCalls = c.fail;
      for (u32 i = 0; i < 9; ++i) calibration->camera1Rotation[i] = i % 4 == 0 ? 1.0 : 0.0;
      calibration->camera1Centre[0] = cal.baseline, calibration->camera1Centre[1] = 0.0;
      ASSERT_EQ(gde.GlentSetCalib(uintptr_t(calibration), 13128), 0);
      ASSERT_EQ(gde.PropertyWrite(3, 0x400F, 0), 0);  // a check due
      std::vector<uint16_t> const picture = Dots(8.0, 0.0, c.turnX, c.turnZ);
      for (size_t frame = 0; frame < c.requests + 1; ++frame) RunStreamingFrame(rig, picture);
      ASSERT_FALSE(check.answers.empty());
      // The first answer is the check itself, each later one a scan step's
      // (step k turned camera 1 by the table's k-th turn) or, with the calls
      // failing, the check sent again.
      for (size_t k = 0; k < check.answers.size(); ++k) {
        fwtest::DepthCheckHost::Answer const& a = check.answers[k];
        std::printf(
            "%s: %s: %u points, median vertical disparity %.2f px (outer quarters %.2f, %.2f), shifts %.0f %% "
            "agreeing (outer quarters %.0f %%, %.0f %%), answer %.0f\n",
            c.what, k == 0 ? "check" : ((c.fail ? "call " : "scan step ") + std::to_string(k - 1)).c_str(), a.points,
            a.medianPx, a.leftPx, a.rightPx, 100 * a.agree, 100 * a.leftAgree, 100 * a.rightAgree, a.status);
      }
      double const rotX = std::atan2(rotation[7], rotation[8]), rotZ = std::atan2(rotation[3], rotation[0]);
      double const* centre = calibration->camera1Centre;
      std::printf("%s: %zu requests, state %u, camera 1 turned %.3f rad about X, %.3f rad about Z, its centre at "
                  "(%.3f, %.3f) mm\n",
                  c.what, check.answers.size(), (unsigned)gde.GmcState(), rotX, rotZ, centre[0], centre[1]);
      EXPECT_EQ(check.answers.size(), c.requests);
      EXPECT_EQ(gde.GmcState(), c.state);
      EXPECT_NEAR(rotX, c.rotX, 1e-9);
      EXPECT_NEAR(rotZ, c.rotZ, 1e-9);
      if (c.fail) continue;
      EXPECT_NE(check.answers.front().status, 0.0) << "the turned camera fails the check";
      // Only the step that undoes the camera's turn matches the dots on
      // both sides of the picture, and it leaves no roll: both sides read
      // the same vertical disparity.
      for (size_t k = 1; k < check.answers.size(); ++k) {
        fwtest::DepthCheckHost::Answer const& a = check.answers[k];
        bool const bothSides = a.leftAgree >= 0.4 && a.rightAgree >= 0.4;
        EXPECT_EQ(bothSides, int(k) - 1 == c.match) << "scan step " << k - 1;
        if (int(k) - 1 == c.match) {
          EXPECT_NEAR(a.leftPx, a.rightPx, 0.1) << "scan step " << k - 1;
        }
      }
      if (c.state != 1) continue;
      fwtest::DepthCheckHost::Answer const last = check.answers.back();
      EXPECT_EQ(last.status, 0.0);
      EXPECT_GE(last.points, 1000u);
      // A turn about X leaves the baseline on the rows; a roll's level
      // offset is the baseline's tilt, taken out by camera 1's centre
      // turned about camera 3's.
      EXPECT_EQ(last.centreTurned, c.turnZ != 0.0);
      if (!last.centreTurned) {
        EXPECT_LE(std::fabs(last.medianPx), check.boundPx);
      }
      EXPECT_NEAR(centre[0], cal.baseline * std::cos(rotZ), 1e-9);
      EXPECT_NEAR(centre[1], cal.baseline * std::sin(rotZ), 1e-9);
      // The check run again on the adopted calibration holds as it stands.
      ASSERT_EQ(gde.PropertyWrite(3, 0x400F, 0), 0);
      size_t const before = check.answers.size();
      for (int frame = 0; frame < 2 && check.answers.size() == before; ++frame) RunStreamingFrame(rig, picture);
      ASSERT_EQ(check.answers.size(), before + 1);
      fwtest::DepthCheckHost::Answer const& again = check.answers.back();
      std::printf("%s: checked again: median vertical disparity %.2f px (outer quarters %.2f, %.2f), outer quarters "
                  "%.0f %%, %.0f %% agreeing, answer %.0f, state %u\n",
                  c.what, again.medianPx, again.leftPx, again.rightPx, 100 * again.leftAgree, 100 * again.rightAgree,
                  again.status, (unsigned)gde.GmcState());
      EXPECT_EQ(again.status, 0.0);
      EXPECT_FALSE(again.centreTurned);
      EXPECT_LE(std::fabs(again.medianPx), check.boundPx);
      EXPECT_EQ(gde.GmcState(), 1u);
    }
    KS_delay(0, 4);
    EXPECT_EQ(rig.Idle(), idle);
    EXPECT_FALSE(gde.Busy());
  });
}

TEST_F(GDEFrame, TurnedInfraredCameraIsBroughtBackByTheScan) {
  RunScanCases(this, {
                         {"turned 0.016 rad", 0.016, 0.0, false, 4, 1, 0.016, 0.0, 2},
                         {"turned -0.016 rad", -0.016, 0.0, false, 3, 1, -0.016, 0.0, 1},
                         {"calls failing", 0.016, 0.0, true, 4, 2, 0.0, 0.0, -1},
                     },
               [this](std::function<void(Rig&)> body) { OnRig(std::move(body)); });
}

TEST_F(GDEFrame, ScansTurnAboutZTakesOutTheRollOfARolledInfraredCamera) {
  RunScanCases(this, {
                         {"rolled 0.015 rad", 0.0, 0.015, false, 8, 1, 0.0, 0.015, 6},
                         {"rolled -0.015 rad", 0.0, -0.015, false, 7, 1, 0.0, -0.015, 5},
                         {"rolled, calls failing", 0.0, 0.015, true, 4, 2, 0.0, 0.0, -1},
                     },
               [this](std::function<void(Rig&)> body) { OnRig(std::move(body)); });
}

}  // namespace
