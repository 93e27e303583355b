// An auto-exposure core on the framework heap with a statistics record and
// frame metadata built by the test: tiles of chosen brightness (a tile of
// per-pixel value v meters 4 v with unit gains), the grid, the AE window and
// the firmware's log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "filters/FESTAT/FEStatFrameMeta.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"

namespace aetest {

using fwtest::LogText;

enum : u32 {
  kTileOffset = kFEStatHeaderSize,
  kMiscOffset = kTileOffset + kAEMaxTiles * 64,
  kRecordSize = kMiscOffset + 0x1300 + 0x400,
};

class AEMeterCore : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::HeapOnTestMemory(4 << 20);
    logger = fwtest::NewLogCapture();
    core = new CAEAFE("AECORE0", nullptr);
    ASSERT_NE(core, nullptr);
    memset(record, 0, sizeof record);
    memset(&meta, 0, sizeof meta);
    sFEStatFrameMeta fm{};
    fm.statsPreGain = 256;
    fm.digitalGainMultiplier = 256;
    fm.statsGainR = fm.statsGainB = 0x4000;
    fm.digitalGain = 0x2000;
    memcpy(meta.owners + kFEStatFrameMetaOffset, &fm, sizeof fm);
    Grid(16, 16, 1024, 768);
    Hdr32(kFEStatTileOffset, kTileOffset);
    Hdr32(kFEStatMiscOffset, kMiscOffset);
    Hdr32(kFEStatScaleX, 0x10000);
    Hdr32(kFEStatScaleY, 0x10000);
    core->currentEIT = 467000;  // 10 ms at the default clock
  }
  void TearDown() override {
    delete core;
    delete logger;
  }

  void Hdr16(u32 at, u16 v) { memcpy(record + at, &v, 2); }
  void Hdr32(u32 at, u32 v) { memcpy(record + at, &v, 4); }
  _FE_3A_Stats_Vuno const* Stats() const { return reinterpret_cast<_FE_3A_Stats_Vuno const*>(record); }
  void Grid(u16 cols, u16 rows, u16 width, u16 height) {
    Hdr16(kFEStatTileCols, cols);
    Hdr16(kFEStatTileRows, rows);
    Hdr16(kFEStatTileRegionW, width);
    Hdr16(kFEStatTileRegionH, height);
    cols_ = cols;
  }
  // A tile of n pixels of per-pixel value v in every channel.
  void Tile(u32 r, u32 c, u32 v, u32 n = 100) {
    _TILE_Stat_Elem e{};
    e.r[0] = e.g[0] = e.b[0] = v * n;
    e.n[0] = n;
    memcpy(record + kTileOffset + 64 * (r * cols_ + c), &e, sizeof e);
  }
  void Fill(u32 v, u32 n = 100) {
    for (u32 r = 0; r < 16; ++r)
      for (u32 c = 0; c < cols_; ++c) Tile(r, c, v, n);
  }
  // One frame through the per-frame estimate.
  u32 Frame(bool first = true) {
    core->SetStats(&meta, Stats(), nullptr, nullptr, 0);
    core->firstFrame = first;
    core->EstimateCurrentBrightness();
    return core->curSceneBrightnessEstimate;
  }

  CLogger* logger = nullptr;
  CAEAFE* core = nullptr;
  u32 cols_ = 16;
  alignas(64) static inline u8 record[kRecordSize];
  static inline sMetaData meta;
};

}  // namespace aetest
