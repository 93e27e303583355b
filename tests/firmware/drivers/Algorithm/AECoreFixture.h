// An auto-exposure core on the framework heap with the firmware's log
// captured, and a zeroed frame metadata record it can be bound to.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/IC/sMetaData.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace aetest {

using fwtest::LogText;

class AECore : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(2 << 20);
    logger = fwtest::NewLogCapture();
    core = new CAEAFE("AECORE00", nullptr);
    ASSERT_NE(core, nullptr);
    core->DbgLevelSet(10);
    memset(&meta, 0, sizeof meta);
  }
  void TearDown() override {
    delete core;
    delete logger;
  }

  // EIT of an integration time and gain (digital gain 1.0).
  static u64 Eit(u64 integration, u64 gain) { return integration * gain >> 8; }

  // k light periods of the default 60 Hz mains by the core's rounding rule.
  static u64 Periods(u64 k, u32 hz = 60) {
    u64 f = u64(hz) << 16;
    return (k * 32768 * 46700000ull + f / 2) / f;
  }
  // Distance of t from the nearest whole number of light periods, in ticks.
  static double OffPeriods(u64 t, u32 hz = 60) {
    double period = 46700000.0 / (2.0 * hz);
    double k = double(u64(double(t) / period + 0.5));
    return std::fabs(double(t) - k * period);
  }

  CLogger* logger = nullptr;
  CAEAFE* core = nullptr;
  sMetaData meta;
};

}  // namespace aetest
