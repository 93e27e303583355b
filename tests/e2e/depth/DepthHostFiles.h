// What a host driver sends the front infrared camera's channel before it
// streams for depth, shared by the depth scenarios: the rig the world
// models (the dots' projector beside the infrared camera), the depth
// calibration and the reference frames of the dots on the reference plane as
// data files, the power-management unit's base and the projector's mode.
#pragma once

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "camera_board.h"
#include "depth_engine.h"
#include "fwtest/depth_calibration.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "host_driver.h"
#include "quasso.h"
#include "vd56.h"
#include "world.h"

namespace depthhost {

constexpr uint32_t kSensorW = 1104, kSensorH = 1312, kRawStride = 2240;
constexpr double kRefPlane = 550.0, kBaselineMm = 25.0, kFocalPx = 1100.0;
// The reference frame's size: the frame at the engine's scale in the
// register type of a projected frame before any calibration check (the
// sensor's 1104 x 1312 without margins, scaled to 888 x 1056).
constexpr uint32_t kRefW = 888, kRefH = 1056;
constexpr uint32_t kFileLoad = 0x0118, kPmuBaseSet = 0x0011;
// The power-management unit, as the host names it and as the firmware
// reaches it through the host window.
constexpr uint64_t kHostPmu = 0x2000, kPmu = kHostPmu | 0x400000000ull;

inline void Put16(uint8_t* b, uint32_t at, uint16_t v) { std::memcpy(b + at, &v, 2); }
inline void Put32(uint8_t* b, uint32_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }

// The projector's dots on a plane at `planeMm`.
inline world::ProjectedDots Dots(double planeMm) {
  world::ProjectedDots d;
  d.planeMm = planeMm;
  d.baselineMm = kBaselineMm, d.focalPx = kFocalPx, d.widthPx = kSensorW;
  d.luxAt1m = 8, d.sigmaPx = 1.2, d.count = 20000, d.seed = 11;
  return d;
}

// The projector's chip and the module's monitor on bus 3, the chip on the
// board's auxiliary supply; the infrared camera's strobe drives the chip,
// whose firing lights the world's dots.
struct ProjectorOnBus {
  chips::QuassoChip chip;
  chips::HollinChip monitor;
  void Attach(chips::CameraBoard& cameras) {
    chip.heatPerJoule = 0.0;
    chips::Bus(3).Attach(&chip);
    cameras.FeedProjector(&chip);
    chips::Bus(3).Attach(&monitor);
  }
  void Wire(chips::Vd56& infrared) {
    infrared.strobeOut = [this](bool high) { chip.StrobeSignal(high); };
    infrared.render.dotsLit = chips::ProjectorDotsLit(&chip, 0x7);
  }
  void Detach(chips::CameraBoard& cameras) {
    chips::Bus(3).Detach(&chip);
    cameras.UnfeedProjector(&chip);
    chips::Bus(3).Detach(&monitor);
  }
};

// Host memory holding `bytes`, written by `fill` (0 when there is none).
inline uint32_t HostBytes(host::HostDriver& h, uint32_t bytes, std::function<void(uint8_t*)> const& fill) {
  uint32_t a = h.Memory().Allocate(bytes, 0x44455054u);
  if (a != 0) fill(reinterpret_cast<uint8_t*>(uintptr_t(a)));
  return a;
}

// One data file loaded on `channel`: the answer's status.
inline uint16_t FileLoad(fwtest::StreamSession& s, int channel, uint32_t kind, uint32_t address, uint32_t size) {
  s.Send(kFileLoad, channel, 24, [&](uint8_t* b) {
    Put32(b, 12, kind);
    Put32(b, 16, address);
    Put32(b, 20, size);
  });
  return s.Steps().empty() ? 0xFFFF : s.Steps().back().status;
}

// The calibration of the rig the world models, and the reference frame:
// the dots on the reference plane (`refPlane` mm) as the sensor renders
// them, 4-bit samples two a byte, with the trailer naming set 1-4, index 0,
// 30 C; each file must load. With `threeForms`, each set has three
// references of those dots: index 0 raw at 30 C, index 1 in the "IrZv"
// container behind a "RefFrame" header at 40 C, index 2 in the bare
// container at 50 C. Gives the calibration file's host memory.
inline uint32_t LoadDepthFiles(host::HostDriver& h, fwtest::StreamSession& s, int channel,
                               double refPlane = kRefPlane, bool threeForms = false) {
  fwtest::DepthRig rig;
  rig.width = kSensorW, rig.height = kSensorH;
  rig.baseline = kBaselineMm, rig.plane = refPlane;
  rig.marginLeft = rig.marginRight = 0;
  rig.irFocal = rig.projFocal = kFocalPx * rig.irPitch;  // the world's focal length
  uint32_t const cal = HostBytes(h, sizeof(sCIspCmdChGlentCalibration), [&](uint8_t* p) {
    fwtest::BuildDepthCalibration(rig, reinterpret_cast<sCIspCmdChGlentCalibration*>(p));
  });
  EXPECT_NE(cal, 0u);
  if (cal == 0) return 0;
  EXPECT_EQ(FileLoad(s, channel, 0xFF, cal, sizeof(sCIspCmdChGlentCalibration)), 0) << s.StepsText();
  world::Scene scene;
  scene.dots = Dots(refPlane);
  scene.dots.lit = true;
  world::Illuminant dim;
  dim.lux = 5;
  world::RawRequest rq;
  rq.width = kSensorW, rq.height = kSensorH, rq.exposureSeconds = 3000e-6, rq.bitDepth = 10;
  rq.blackLevel = 16, rq.monochrome = true, rq.seed = 99;
  std::vector<uint8_t> raw(size_t(kRawStride) * kSensorH);
  world::RenderRaw(scene, dim, rq, raw.data(), kRawStride);
  // At the engine's 8 bits, brought to the reference's size by the input
  // scaler's filter, then 4 bits.
  std::vector<uint8_t> full(size_t(kSensorW) * kSensorH);
  for (uint32_t y = 0; y < kSensorH; ++y)
    for (uint32_t x = 0; x < kSensorW; ++x) {
      uint16_t v;
      std::memcpy(&v, raw.data() + size_t(y) * kRawStride + 2 * x, 2);
      full[size_t(y) * kSensorW + x] = uint8_t(std::min<uint32_t>(v >> 2, 255));
    }
  std::vector<uint8_t> const scaled = isp::DepthEngineModel::Resample(full.data(), kSensorW, kSensorH, kRefW, kRefH);
  uint32_t const row = (kRefW + 1) / 2, packed = row * kRefH;
  std::vector<uint8_t> frame(packed, 0);
  for (uint32_t y = 0; y < kRefH; ++y)
    for (uint32_t x = 0; x < kRefW; ++x) {
      uint8_t const n = uint8_t(scaled[size_t(y) * kRefW + x] >> 4);
      frame[y * row + x / 2] |= (x & 1) ? uint8_t(n << 4) : n;
    }
  // The file's body in a form: 0 raw, 1 the container behind "RefFrame", 2
  // the bare container (one LZ4 block).
  auto body = [&frame](int form) {
    if (form == 0) return frame;
    std::vector<uint8_t> block(size_t(LZ4_compressBound(int(frame.size()))));
    int const n = LZ4_compress_default(reinterpret_cast<char const*>(frame.data()), reinterpret_cast<char*>(block.data()),
                                       int(frame.size()), int(block.size()));
    EXPECT_GT(n, 0);
    std::vector<uint8_t> c(64 + size_t(std::max(n, 0)), 0);
    std::memcpy(c.data(), "IrZv", 4);
    uint32_t const words[3] = {1, uint32_t(frame.size()), uint32_t(std::max(n, 0))};
    std::memcpy(c.data() + 4, words, 12);
    std::memcpy(c.data() + 64, block.data(), size_t(std::max(n, 0)));
    if (form == 2) return c;
    std::vector<uint8_t> r(512, 0);
    std::memcpy(r.data(), "RefFrame", 8);
    r.insert(r.end(), c.begin(), c.end());
    return r;
  };
  for (uint32_t set = 1; set <= 4; ++set)
    for (uint32_t index = 0; index < (threeForms ? 3u : 1u); ++index) {
      std::vector<uint8_t> const b = body(int(index));
      uint32_t const bytes = uint32_t(b.size()) + 20;
      uint32_t const ref = HostBytes(h, bytes, [&](uint8_t* f) {
        std::memcpy(f, b.data(), b.size());
        uint8_t* t = f + b.size();
        double const temperature = 30.0 + 10.0 * index;
        Put32(t, 0, index), Put32(t, 4, set), std::memcpy(t + 8, &temperature, 8);
        Put32(t, 16, 0);
      });
      EXPECT_NE(ref, 0u);
      if (ref == 0) continue;
      // A file type of its own for each (the reference's id, which the
      // decoded-reference cache goes by).
      EXPECT_EQ(FileLoad(s, channel, 0x100 + set + 0x10 * index, ref, bytes), 0) << s.StepsText();
    }
  return cal;
}

// The host names its power-management unit, which powers the depth engine.
inline void PmuBase(fwtest::StreamSession& s) {
  s.Send(kPmuBaseSet, -1, 16, [](uint8_t* b) {
    Put32(b, 8, uint32_t(kHostPmu));
    Put32(b, 12, uint32_t(kHostPmu >> 32));
  });
}

// Projector mode 0 (the pattern emitter) at 800 mA for `pulseUs`, played
// for ever, powered on.
inline void ProjectorOn(fwtest::StreamSession& s, int channel, uint32_t pulseUs = 3000) {
  s.Send(0x061b, channel, 84, [=](uint8_t* b) {
    Put16(b, 16, 0);
    Put32(b, 24, 800);
    Put32(b, 64, pulseUs);
  });
  s.Send(0x0624, channel, 268, [](uint8_t* b) {
    for (uint32_t i = 0; i < 64; ++i) Put16(b, 12 + 2 * i, i == 0 ? 0 : 64);
    Put16(b, 140, 1);
  });
  s.Send(0x060b, channel, 16, [](uint8_t* b) { Put32(b, 12, 1); });
}

}  // namespace depthhost
