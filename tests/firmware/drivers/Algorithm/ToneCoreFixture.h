// The tone-curve and HDR exposure-ratio cores on the framework heap, with the
// firmware's log captured, and the histograms their tests feed them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "drivers/Algorithm/3A/sToneCurveMetaData.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace tonetest {

using fwtest::LogText;

class ToneCore : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(1 << 20);
    logger = fwtest::NewLogCapture();
  }
  void TearDown() override { delete logger; }
  CLogger* logger = nullptr;
};

// A histogram whose bin i holds count(i) pixels in each of R, G and B (Y the
// same count).
inline std::unique_ptr<sRGBHistStats> Hist(std::function<uint32_t(int)> count) {
  auto h = std::make_unique<sRGBHistStats>();
  for (int i = 0; i < 256; i++) h->r[i] = h->g[i] = h->b[i] = h->y[i] = count(i);
  return h;
}

inline std::unique_ptr<sRGBHistStats> Flat(uint32_t n = 1000) {
  return Hist([n](int) { return n; });
}
inline std::unique_ptr<sRGBHistStats> Empty() {
  return Hist([](int) { return 0u; });
}
// All pixels in bins [from, to].
inline std::unique_ptr<sRGBHistStats> Band(int from, int to, uint32_t n = 1000) {
  return Hist([=](int i) { return i >= from && i <= to ? n : 0u; });
}

}  // namespace tonetest
