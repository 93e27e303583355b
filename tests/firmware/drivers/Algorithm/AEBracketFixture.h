// The recording AE core of the bracket tests on the framework heap, with the
// firmware's log captured, the extended AE result and the frame metadata a
// bracket writes, and the host exposure tables it splits by.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "AECoreStandIn.h"
#include "drivers/Algorithm/3A/CAEAFE/AECoreFrameMeta.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace aetest {

using fwtest::LogText;

class AEBracketCore : public ::testing::Test {
 protected:
  // A 100 MHz sensor (100 ticks per microsecond), lines of 1000 ticks, frames
  // of 3000 lines, 50 Hz mains (flicker period 10 ms = 1,000,000 ticks), EIT
  // from 100 to `maxEIT`.
  void StartCore(u64 maxEIT) {
    fwtest::HeapOnTestMemory(1 << 20);
    aestand::Reset();
    logger = fwtest::NewLogCapture();
    core = new RecordingCore("AEDev00", nullptr);
    core->DbgLevelSet(10);
    core->sensorClockHz = 100000000;
    core->virtFrmWidth = 1000;
    core->virtFrmHeight = 3000;
    core->maxVirtFrmHeight = 12000;
    core->sensorBlankingH = 8;
    core->sensorBlankingV = 20;
    core->minEIT = 100;
    core->maxEIT = maxEIT;
    core->maxHighAGC = 4096;
    core->flickerFreq = 50 * 65536;
    core->flickerPeriod = 1000000;
  }
  // The current settings marked, the result and metadata zeroed, the frame
  // the primary camera's with 30-line frames.
  void ClearFrame() {
    core->currentEIT = kEITMark;
    std::memset(ext, 0, sizeof ext);
    std::memset(&meta, 0, sizeof meta);
    AEFrameMeta(&meta)->primaryCamera = 1;
    meta.frameLengthLines = 30;
  }
  void TearDown() override {
    delete core;
    delete logger;
  }

  // Host tables of types 0..8 (but 5 unless asked), one entry each: type k
  // integrates at most 300,000 + 1000 k ticks, so that a target beyond one
  // flicker period shows by its integration time which table split it.
  void LoadTables(bool withType5 = false) {
    for (u32 k = 0; k <= 8; k++) {
      if (k == 5 && !withType5) continue;
      sCAEExpGainEntry e{(300000ull + 1000 * k) * 10, 4096, 0};
      ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(k), 1, &e, 1), 0);
    }
  }
  static u32 TableTicks(u32 k) { return 300000 + 1000 * k; }

  sAEMetaDataExt* Ext() { return reinterpret_cast<sAEMetaDataExt*>(ext); }
  // The AE result of the current settings went out with the bracket.
  static constexpr u64 kEITMark = 0x5A5A5A5A5ull;
  bool Published() { return aebkt::BktGet<u64>(Ext(), 0x4B0) == kEITMark; }
  EITUpdateParams Frame(u32 j) { return aebkt::BktFrameGet(Ext(), kAEBktFrames, j); }
  EITUpdateParams Second(u32 j) { return aebkt::BktFrameGet(Ext(), kAEBktFramesSecond, j); }

  CLogger* logger = nullptr;
  RecordingCore* core = nullptr;
  alignas(8) u8 ext[kAEMetaDataExtSize];
  sMetaData meta;
};

}  // namespace aetest
