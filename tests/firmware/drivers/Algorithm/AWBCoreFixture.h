// A white-balance core on the framework heap, with the firmware's log
// captured, and the tuning a host loads for the world's sensor.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "AWBStats.h"
#include "drivers/Algorithm/3A/CAWBAFE/CAWBAFE.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace awbtest {

using fwtest::LogText;

// Each test gets its own heap, log capture and core from SetUp, so no core state carries over
// between tests. LoadWorldTuning is optional; tests that skip it run on the core's defaults.
class AWBCore : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
    core = new CAWBAFE("AWBCORE00", nullptr);
    ASSERT_NE(core, nullptr);
    core->InitialReset(true);
  }
  void TearDown() override {
    // Torn down in reverse order of creation, so the logger outlives the core.
    delete core;
    delete logger;
  }

  // The sensor's tuning: the x-to-CCT table of its grey locus, a polygon
  // around that locus and weight maps over a band along it.
  void LoadWorldTuning() {
    static uint32_t const kCCT[8] = {2500, 2800, 3200, 3700, 4300, 5000, 5700, 6500};
    sAWBXToCCTEntry rows[8];
    float xs[8], ys[8];
    for (int i = 0; i < 8; ++i) {
      world::Linear b = world::IlluminantBalance({double(kCCT[i]), 400});
      core->GetBinIndices(&xs[i], &ys[i], float(100 * b.r), float(100 * b.g), float(100 * b.b), kAWBStateRGB);
      // Table coordinates are in 1/256 bin, rounded to nearest: x = 12.5 is stored as 3200.
      rows[i] = {uint16_t(xs[i] * 256 + 0.5f), uint16_t(ys[i] * 256 + 0.5f), uint16_t(kCCT[i])};
    }
    ASSERT_EQ(core->SetHistogramXToCCTLut(8, rows), 0);
    // x falls as temperature rises, so the 6500 K row gives the smallest x and the 2500 K row the
    // largest. y is searched instead.
    float xmin = xs[7], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (float y : ys) ymin = std::fmin(ymin, y), ymax = std::fmax(ymax, y);
    auto q = [](float v) { return int16_t(v * 256); };
    sAWBPoint poly[30];
    // One five-corner polygon per lux row, all six alike, a bin wider than the locus on every
    // side.
    for (int r = 0; r < 6; ++r) {
      poly[r * 5 + 0] = {q(xmin - 1), q(ymax + 1)};
      poly[r * 5 + 1] = {q(xmax + 1), q(ymax + 1)};
      poly[r * 5 + 2] = {q(xmax + 1), q(ymin - 1)};
      poly[r * 5 + 3] = {q((xmin + xmax) / 2), q(ymin - 1)};
      poly[r * 5 + 4] = {q(xmin - 1), q(ymin - 1)};
    }
    ASSERT_EQ(core->SetProjectionPoint(30, poly), 0);
    static uint8_t maps[6][1024];
    for (int row = 0; row < 32; ++row)
      for (int col = 0; col < 32; ++col) {
        // Distance of the bin centre from the locus polyline, in bins.
        float best = 1e9f, px = col + 0.5f, py = row + 0.5f;
        for (int i = 0; i + 1 < 8; ++i) {
          float ax = xs[i], ay = ys[i], bx = xs[i + 1], by = ys[i + 1];
          float dx = bx - ax, dy = by - ay, t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
          // Clamping to the segment's ends makes this the distance to the segment, not to its
          // endless line.
          t = std::fmax(0.0f, std::fmin(1.0f, t));
          best = std::fmin(best, std::hypot(px - (ax + t * dx), py - (ay + t * dy)));
        }
        // A bin centre 0.8 bins from the locus weighs 8, one at 1.5 weighs 2, one at 2.5 nothing,
        // whatever the lux.
        for (auto& m : maps) m[row * 32 + col] = best <= 1.0f ? 8 : best <= 2.0f ? 2 : 0;
      }
    uint16_t const luxNodes[6] = {1, 60, 400, 1500, 6400, 20000};
    ASSERT_EQ(core->SetHistogramWeight(6, luxNodes, maps), 0);
  }

  static sAWBFrameInput Frame(uint16_t lux = 400) {
    sAWBFrameInput f{};
    f.lux[0] = f.lux[1] = f.lux[2] = lux;
    // 256 is a gain of 1x. Fields not set here stay 0, including the exposure limit.
    f.gain[0] = f.gain[1] = f.gain[2] = 256;
    f.exposureTime = 10000;
    f.exposureIndex = 100;
    return f;
  }

  void RunFrames(StatsBuffer const& stats, int n, uint16_t lux = 400) {
    sAWBFrameInput f = Frame(lux);
    for (int i = 0; i < n; ++i) {
      // The statistics and lux are handed over again before each Process call, as for a new frame.
      core->SetStats(stats.Record(), nullptr);
      core->SetFlashStateForHistAWB(0, lux, lux, lux);
      core->SetFrameRateForHistAWB(7680);
      core->Process(&f);
    }
  }

  CLogger* logger = nullptr;
  CAWBAFE* core = nullptr;
};

}  // namespace awbtest
