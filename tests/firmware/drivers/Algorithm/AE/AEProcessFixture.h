// An AE core on the framework heap with the firmware's log captured, a
// sensor of 46.7 MHz with 1000-line frames of 1556 ticks, and a small scene
// model: the frame's brightness is the scene's luminance times the EIT the
// frame was exposed with, capped at the sensor's saturation. Updates reach
// the sensor a fixed number of frames after they are posted, and the frames
// echo the counter of the update they were exposed with, as capture does.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace aetest {

using fwtest::LogText;

// The core with its brightness, split and ranges given by the test: the
// brightness is set per frame, the split fills one frame's integration time
// first and the gain after it, like the sensor's exposure programme.
class TestCore : public CAEAFE {
 public:
  TestCore() : CAEAFE("AEDEV0", nullptr) {}
  void EstimateCurrentBrightness() override {
    curSceneBrightnessEstimate = frameBrightness;
    ++brightnessCalls;
  }
  void InitExposureModeRanges(EITModeRanges* r) override {
    if (coreSplit) return CAEAFE::InitExposureModeRanges(r);
    maxEIT = (maxIntegrationEIT * maxHighAGC) >> 8;
    r->maxHighAGCEIT = maxEIT;
    ++rangeCalls;
  }
  void SetParamsToMeetTargetEIT(u64 target, EITUpdateParams* out, u32 hint) override {
    if (coreSplit) return CAEAFE::SetParamsToMeetTargetEIT(target, out, hint);
    u64 exposure = target < maxEITOfOneFrame ? target : maxEITOfOneFrame;
    if (exposure == 0) exposure = 1;
    u64 gain = target * 256 / exposure;
    if (gain > maxHighAGC) gain = maxHighAGC;
    if (gain < 256) gain = 256;
    bool const sameExposure = out->exposure == exposure;
    out->exposure = u32(exposure);
    out->analogGain = u16(gain);
    out->digitalGain = 256;
    out->vFrameSize = virtFrmHeight;
    out->updateMask = sameExposure ? 0x5c : 0x5e;
    lastSplitExposure = out->exposure, lastSplitAnalogGain = out->analogGain, lastSplitDigitalGain = 256;
    ++splits;
  }
  u32 frameBrightness = 200;
  bool coreSplit = false;  // the core's own exposure programme and ranges
  int brightnessCalls = 0, rangeCalls = 0, splits = 0;
};

class AECore : public ::testing::Test {
 public:
  static constexpr u32 kClock = 46700000, kLine = 1556, kLines = 1000, kMaxLines = 4000;

  void SetUp() override {
    fwtest::HeapOnTestMemory(2 << 20);
    logger = fwtest::NewLogCapture();
    core = new TestCore();
    ASSERT_NE(core, nullptr);
    core->Reset();
    Configure(*core);
    meta = new sMetaData();
    std::memset(meta, 0, sizeof *meta);
    AEFrameMeta(meta)->aeActive = 1;
    UnalignedStore(&AECoreFrameMeta(meta)->binningFactor, u16(256));
    out = new sAEMetaData();
  }
  void TearDown() override {
    delete out;
    delete meta;
    delete core;
    delete logger;
  }

  void Fresh() {
    TearDown();
    SetUp();
  }

  // The sensor as the filter would describe it: one-frame integration up to
  // 1000 lines, gains up to 4x analogue and 16x in total.
  static void Configure(TestCore& c) {
    c.minEIT = 4 * kLine;
    c.maxAGC = 1024;
    c.maxHighAGC = 4096;
    c.minAG = 256;
    c.maxEITFactor = c.nominalMaxEITFactor = 256;
    c.keepLimits = false;
    c.SetVirtualFrameSize(kLine, kLines, kMaxLines, kClock);
    c.maxIntegrationEIT = c.maxEITOfOneFrame;  // frames are not lengthened here
    c.InitExposureModeRanges(&c.eitModeRanges);
    c.flickerFreq = 60u << 16;
    c.oneFrameAEEnable = true;
    c.SetTargetBrightness(200);
    c.SetInitialEIT(u32(c.maxEITOfOneFrame / 8));
    c.currentContext = kCSConfigNormal;
    c.firstFrame = false;  // a stream already running; frame 0 sets it again
  }

  // One frame through the core as the filter runs it; returns the record.
  sAEMetaData const& Frame(u32 brightness, bool hold = false) {
    UnalignedStore(&meta->frameNumber, frame);
    core->frameBrightness = brightness;
    core->Process(60u << 16, meta, nullptr, 0, hold, false);
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
    if (out->updateMask != 0) {
      core->aeUpdateCounter = u16(core->aeUpdateCounter + 1);
      out->aeCounter = core->aeUpdateCounter;
    }
    ++frame;
    return *out;
  }

  TestCore* core = nullptr;
  CLogger* logger = nullptr;
  sMetaData* meta = nullptr;
  sAEMetaData* out = nullptr;
  u32 frame = 0;
};

// The closed loop: posted updates reach the sensor `latency` frames later;
// each frame carries the EIT and the update counter it was exposed with.
struct Loop {
  AECore* t;
  double luminance;  // brightness per EIT tick
  u32 latency = 2;
  bool echo = true;
  struct Posted {
    u32 at;
    u64 eit;
    u16 counter;
  };
  Posted queue[64]{};
  u32 queued = 0;
  u64 appliedEIT = 0;
  u16 appliedCounter = 0;
  u32 saturation = 1023;

  u32 Brightness() const {
    double b = luminance * double(appliedEIT);
    return b > saturation ? saturation : u32(b < 0 ? 0 : b);
  }
  // Runs one frame; returns the brightness the frame had.
  u32 Step(TestCore* core, sMetaData* meta, u32 frame) {
    for (u32 i = 0; i < queued;) {
      if (queue[i].at <= frame) {
        appliedEIT = queue[i].eit;
        if (echo) appliedCounter = queue[i].counter;
        queue[i] = queue[--queued];
      } else {
        ++i;
      }
    }
    AEMetaSetAECounter(meta, appliedCounter);
    UnalignedStore(&AECoreFrameMeta(meta)->frameEIT, appliedEIT);
    u32 const b = Brightness();
    sAEMetaData const& r = t->Frame(b);
    if (r.updateMask != 0 && queued < 64) {
      u64 const eit = ((u64(r.analogGain) * r.exposure >> 8) * r.digitalGain) >> 8;
      queue[queued++] = {frame + latency, eit, r.aeCounter};
    }
    (void)core;
    return b;
  }
};

}  // namespace aetest
