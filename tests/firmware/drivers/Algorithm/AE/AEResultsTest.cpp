// The published AE result: the exposure record at the offsets capture reads,
// the host AE section, the intermediate gain, and when a publication arms the
// pending update.
#include <vector>

#include "AEProcessFixture.h"

namespace aetest {
namespace {

// Loads the core with recognisable values, publishes once through GetMetaData and reads the record
// back as raw bytes. Checking by byte offset rather than by member name means a shifted field in
// the struct fails here, even though code using the member names would still agree with itself.
TEST_F(AECore, ResultFillsTheRecordAtCapturesOffsets) {
  core->currentParams.updateMask = 0x5e;
  core->currentParams.exposure = 123456;
  core->currentParams.analogGain = 640;
  core->currentParams.digitalGain = 300;
  core->currentParams.vFrameSize = 1111;
  core->currentParams.sifrExposure = 777;
  core->currentParams.sifrAnalogGain = 333;
  core->currentParams.sifrOn = 1;
  core->currentParams.requestWords[0] = 9;
  core->currentEIT = 0x123456789ull;
  core->contextSwitchRequest = 1;
  core->curSceneBrightnessEstimate = 187;
  core->targetSceneBrightness = 200;
  core->averageBrightness = 99.6f;
  core->sceneLux = 70000;  // low 16 bits go out
  core->evMinusRatio = 300;
  core->hostExposureBias = 384;
  core->isStable = true;
  core->numTilesX = 2, core->numTilesY = 2;
  core->tileBrightness[1][1] = 4242;
  core->flickerEntryCount = 5;  // at most two are reported
  core->flickerEntryFreq[0] = 50, core->flickerEntryFreq[1] = 60;
  core->flashOffParams.sceneLux = 1234;
  core->mainFlashTarget = 77;
  // The core's mask is ORed into what the record already holds: 0x100 | 0x5e gives the 0x15e
  // expected in the first row.
  out->updateMask = 0x100;  // a bit another writer set stays
  core->GetMetaData(meta, out, nullptr, nullptr, nullptr);

  // Offset and width are in bytes, and width may not exceed the 8 bytes of want. The tile row
  // shows that the record keeps a fixed stride of 16 entries although the grid is 2 wide: tile
  // (1,1) lies 4 * 17 = 68 bytes into the histogram. 0x3F800000 is the bit pattern of 1.0f.
  struct Field {
    char const* name;
    u32 at, width;
    u64 want;
  } const fields[] = {
      {"mask ORed", kAEFlags, 2, 0x15e},
      {"exposure", kAEExposure, 4, 123456},
      {"analogue gain", kAEAnalogGain, 2, 640},
      {"digital gain", kAEDigitalGain, 2, 300},
      {"frame length", kAETotalVSize, 4, 1111},
      {"flicker", 0x34, 4, 60u << 16},
      {"average brightness rounded", 0x38, 4, 100},
      {"lux low 16 bits", 0x40, 2, 70000 & 0xFFFF},
      {"flash-off lux", 0x46, 2, 1234},
      {"main-flash target", 0x80, 4, 77},
      {"context request", kAEContextRequest, 4, 1},
      {"brightness", 0x7C, 4, 187},
      {"stable", 0x9C, 1, 1},
      {"brightness again", 0xA0, 4, 187},
      {"target in use", 0xA4, 4, 200},
      {"tiles x", 0xA8, 2, 2},
      {"tile (1,1) at row stride 16", kAEHistogram + 4 * (16 + 1), 4, 4242},
      {"current EIT", 0x4B0, 8, 0x123456789ull},
      {"EV-minus ratio", 0x4BA, 2, 300},
      {"host bias", 0x4BC, 2, 384},
      {"bias control after reset", 0x4C8, 4, 0xDEADBEEF},
      {"flicker entries", 0x50C, 2, 2},
      {"second flicker entry", 0x514, 4, 60},
      {"window ratio with aeMode 0", 0x532, 2, 0},
      {"LTM factor without flash", 0x550, 4, 0x3F800000},
      {"SIFR exposure", kAESecondExposure, 4, 777},
      {"SIFR analogue gain", kAESecondAnalogGain, 2, 333},
      {"SIFR on", kAESifrSkipRatio, 4, 1},
      {"EV-minus settled", 0x999, 1, 1},
  };
  for (auto const& f : fields) {
    // Zeroed for each field because the copy fills just the low bytes; leftovers from a wider
    // field would otherwise spoil a narrow comparison. This relies on little-endian byte order.
    u64 v = 0;
    std::memcpy(&v, out->bytes + f.at, f.width);
    EXPECT_EQ(v, f.want) << f.name;
  }
  // Publishing consumes the mask and the request words, so the same change is not sent again with
  // the next result. The values survive in pendingParams, tagged with the update counter plus one.
  EXPECT_EQ(core->currentParams.updateMask, 0) << "published once";
  EXPECT_EQ(core->currentParams.requestWords[0], 0u);
  EXPECT_TRUE(core->pendingValid);
  EXPECT_EQ(core->pendingCounter, core->aeUpdateCounter + 1);
  EXPECT_EQ(core->pendingParams.exposure, 123456u);
}

// The first row arms the update; each later row changes a single condition from it, so a failure
// names the condition that stopped blocking.
TEST_F(AECore, PublicationArmsThePendingUpdateOnlyForPlainResults) {
  struct Case {
    char const* name;
    u16 mask;
    bool bracket, manual, mainFlash;
    bool armed;
  } const cases[] = {
      {"plain update", 0x5e, false, false, false, true},
      {"nothing to apply", 0, false, false, false, false},
      {"bracket frame", 0x5e, true, false, false, false},
      {"manual exposure", 0x5e, false, true, false, false},
      {"main flash exposure", 0x5e, false, false, true, false},
  };
  for (auto const& c : cases) {
    // Both the flag and the mask must be set again for each case: the flag may be left over from
    // the previous call, and publication clears the mask.
    core->pendingValid = false;
    core->currentParams.updateMask = c.mask;
    core->mainFlashExposureSet = c.mainFlash;
    // GetMetaData ORs into the mask and reads the bracket flag and result kind from this same
    // record, so leftovers from one case would change the next.
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->bracketValid = c.bracket;
    // The result kind is an input here: it is placed in the record before the call and marks the
    // frame as manually exposed.
    out->resultKind = c.manual ? u32(kAEResultNoGainAdjust) : 0u;
    core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
    EXPECT_EQ(core->pendingValid, c.armed) << c.name;
  }
}

TEST_F(AECore, ResultReportsTheFlashTargetAndTheEVWindow) {
  core->targetSceneBrightness = 200;
  core->mainFlashTarget = 321;
  u8 flash[16] = {};
  // Byte 6 of the flash data chooses the reported target: nonzero gives the main-flash target 321,
  // zero gives the normal scene target 200.
  flash[6] = 1;
  core->GetMetaData(meta, out, nullptr, reinterpret_cast<sFlashMetaData*>(flash), nullptr);
  EXPECT_EQ(out->targetBrightness, 321u);
  flash[6] = 0;
  core->GetMetaData(meta, out, nullptr, reinterpret_cast<sFlashMetaData*>(flash), nullptr);
  EXPECT_EQ(out->targetBrightness, 200u);
  // With aeMode 1 the window ratio is the base EIT over the previous EIT with 8 fractional bits:
  // 1000 * 256 / 2000 = 128, meaning one half. With aeMode 0 the first test expects 0 in this
  // field.
  core->aeMode = 1;
  core->evWindowBaseEIT = 1000;
  core->previousEIT = 2000;
  core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
  EXPECT_EQ(out->evWindowRatio, 128);
}

TEST_F(AECore, WideTileGridsAreRefusedForTheRecord) {
  // One column more than the record's row stride of 16. Tile (0,0) would still fit, so its staying
  // zero shows that the grid is dropped as a whole instead of being cut off at column 16.
  core->numTilesX = 17, core->numTilesY = 4;
  core->tileBrightness[0][0] = 5;
  core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
  EXPECT_EQ(out->tileBrightness[0][0], 0u);
  EXPECT_NE(LogText().find("wider than the result"), std::string::npos);
}

// Tiles are packed without row padding into 512 16-bit entries, and the rest must be written as
// zeros. A grid of more than 32 columns is refused and reported as not present, like a disabled
// matrix.
TEST_F(AECore, HostSectionCarriesTilesThenZeros) {
  struct Case {
    char const* name;
    u32 cols, rows;
    bool enabled;
    u16 present;
    u32 tiles;
  } const cases[] = {
      {"16 x 16 grid leaves 256 entries", 16, 16, true, 1, 256},
      {"32 x 16 grid fills the area", 32, 16, true, 1, 512},
      {"tile matrix off", 16, 16, false, 0, 0},
      {"33 columns refused", 33, 4, true, 0, 0},
  };
  std::vector<u8> area(sizeof(sCIspMetaDataSharedAE));
  auto* h = reinterpret_cast<sCIspMetaDataSharedAE*>(area.data());
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // A nonzero fill separates a zero that was written from an entry that was never touched; the
    // isStable check below depends on it as well.
    std::fill(area.begin(), area.end(), 0xAA);
    core->numTilesX = c.cols, core->numTilesY = c.rows;
    // Gives each tile its own value, from 1000 to 1511, so a wrong stride or swapped indices
    // cannot go unnoticed. All of them fit the 16-bit host entries.
    for (u32 r = 0; r < 16; ++r)
      for (u32 k = 0; k < 32; ++k) core->tileBrightness[r][k] = 1000 + r * 32 + k;
    core->EnableTilesMatrixMetaData(c.enabled);
    core->isStable = true;
    AEFrameMeta(meta)->aeActive = 0;
    core->GetHostMetaData(meta, h);
    EXPECT_EQ(h->filled, 1);
    EXPECT_EQ(h->isStable, 0xAAAAAAAAu) << "written only while AE is active";
    EXPECT_EQ(h->tileDataPresent, c.present);
    for (u32 i = 0; i < 512; ++i) {
      // Entry i comes from row i / cols and column i % cols. With 16 columns, entry 17 is tile
      // (1,1), which holds 1000 + 32 + 1 = 1033.
      u16 const want = i < c.tiles ? u16(1000 + (i / c.cols) * 32 + i % c.cols) : 0;
      ASSERT_EQ(h->tileData[i], want) << i;
    }
    // 512 entries of 2 bytes starting at 0x254 end at 0x654. That byte held 0xAA before the call,
    // so zero here means the call wrote it too.
    EXPECT_EQ(area[0x254 + 1024], 0x00) << "area ends at 0x654";
  }
  // The area still holds the last case's 0xAA pattern in isStable, so reading 1 proves that the
  // active flag enables the write.
  AEFrameMeta(meta)->aeActive = 1;
  core->GetHostMetaData(meta, h);
  EXPECT_EQ(h->isStable, 1u);
}

// A 16 x 16 grid uses entries 0 to 255, and the 256 histogram bins follow, bin b at entry 256 + b.
// If the largest bin exceeds 16 bits, bins are scaled so that it becomes 1024: 2^19 * 1024 / 2^20
// = 512.
TEST_F(AECore, HostTileAreaEndsWithTheFaceHistogram) {
  struct Case {
    char const* name;
    u32 peak;  // largest bin
    u32 bin5;  // the bin checked
    u16 want5;
  } const cases[] = {
      {"bins that fit 16 bits are copied", 60000, 300, 300},
      {"larger bins are scaled to 1024", 1u << 20, 1u << 19, 512},
      {"an empty histogram leaves zeros", 0, 0, 0},
  };
  std::vector<u8> area(sizeof(sCIspMetaDataSharedAE));
  auto* h = reinterpret_cast<sCIspMetaDataSharedAE*>(area.data());
  // Asserted rather than expected, because the loop dereferences this pointer.
  ASSERT_NE(core->fdExposureState, nullptr);
  core->numTilesX = core->numTilesY = 16;
  core->EnableTilesMatrixMetaData(1);
  for (auto const& c : cases) {
    std::memset(core->fdExposureState->histogram, 0, sizeof core->fdExposureState->histogram);
    core->fdExposureState->histogram[0] = c.peak;
    core->fdExposureState->histogram[5] = c.bin5;
    // The host area is not cleared between cases. The empty histogram therefore has to overwrite
    // the 1024 and 512 left by the scaled case, not merely skip its entries.
    core->GetHostMetaData(meta, h);
    EXPECT_EQ(h->tileData[256 + 5], c.want5) << c.name;
    EXPECT_EQ(h->tileData[256], c.peak == 0 ? 0 : c.peak < 65536 ? c.peak : 1024) << c.name;
    EXPECT_EQ(h->tileData[511], 0) << c.name;
  }
}

// The intermediate gain is the mean of the old gain and the new exposure expressed at the old
// integration time. For 1000 to 3000 clocks at gain 256 that is (256 + 768) / 2 = 512. For 3000 to
// 1000 the mean falls below 256, so none is issued. The last row keeps the longer exposure but
// lacks mask bit 0x02, which is enough to suppress it.
TEST_F(AECore, IntermediateGainOnlyForABrighterFrameBetween) {
  struct Case {
    char const* name;
    u16 mask;
    u32 t0, exposure;
    u16 gain, newGain;
    u16 wantGain;  // 0: none
  } const cases[] = {
      {"longer integration: mean above the old", 0x5e, 1000, 3000, 256, 256, 512},
      {"shorter integration: no intermediate gain", 0x5e, 3000, 1000, 256, 256, 0},
      {"capped at the highest gain", 0x5e, 1000, 200000, 256, 256, 4096},
      {"no integration change", 0x5c, 1000, 3000, 256, 256, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    UnalignedStore(&meta->exposureClocks, c.t0);
    for (u32 i = 0; i < 3; ++i) UnalignedStore(&meta->gains[i], u16(256));
    out->updateMask = c.mask;
    out->exposure = c.exposure;
    out->analogGain = c.newGain;
    core->GetIntermediateGain(meta, out);
    // Bit 0x8000 of the mask announces the gain, so flag and value must appear or be absent
    // together.
    EXPECT_EQ((out->updateMask & 0x8000) != 0, c.wantGain != 0);
    EXPECT_EQ(out->intermediateGain, c.wantGain);
    if (c.wantGain) {
      // Old integration time times intermediate gain, then times the EV-minus ratio, each with 8
      // fractional bits. For the first row the inner product is 512 * 1000 >> 8 = 2000.
      EXPECT_EQ(out->intermediateEIT, ((u64(c.wantGain) * c.t0) >> 8) * core->evMinusRatio >> 8);
    }
  }
}

TEST_F(AECore, ResultCarriesTheStreamFactorUntilReset) {
  float got = 0;
  core->aeMetaFloatFactor = 2.5f;
  core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
  std::memcpy(&got, out->bytes + 0x558, 4);
  EXPECT_FLOAT_EQ(got, 2.5f);
  // Reset returns the factor to 1.0, but the record shows this after the next GetMetaData, hence
  // the second publication.
  core->Reset();
  core->GetMetaData(meta, out, nullptr, nullptr, nullptr);
  std::memcpy(&got, out->bytes + 0x558, 4);
  EXPECT_FLOAT_EQ(got, 1.0f);
}

TEST_F(AECore, HostSectionCarriesTheFlashValues) {
  std::vector<u8> area(sizeof(sCIspMetaDataSharedAE));
  auto* h = reinterpret_cast<sCIspMetaDataSharedAE*>(area.data());
  // Copies the word out by byte offset, which avoids alignment and aliasing trouble. The area is
  // captured by reference, so each call sees its current contents.
  auto word = [&](u32 at) {
    u32 v;
    std::memcpy(&v, area.data() + at, 4);
    return v;
  };
  core->faceCountDuringFlash = 2;
  core->flashOffParams.sceneBrightness = 321;
  core->preflashParams.sceneBrightness = 654;
  core->mainFlashBiasedTarget = 99;
  core->preflashTag = 0xABCD;
  core->slowSyncActive = 1;
  for (u8 capture : {0, 1}) {
    SCOPED_TRACE(capture ? "flash capture" : "no flash capture");
    // The pattern makes a skipped write visible: during a flash capture the slow-sync word must
    // still read 0xEEEEEEEE, while the other five words are written in both cases.
    std::fill(area.begin(), area.end(), 0xEE);
    AECoreFrameMeta(meta)->flashCapture = capture;
    core->GetHostMetaData(meta, h);
    EXPECT_EQ(word(0x7C8), 2u);
    EXPECT_EQ(word(0x7CC), 321u);
    EXPECT_EQ(word(0x7D4), 654u);
    EXPECT_EQ(word(0x7E0), 99u);
    EXPECT_EQ(word(0x1450), 0xABCDu);
    EXPECT_EQ(word(0xBF8), capture ? 0xEEEEEEEEu : 1u) << "slow-sync flag only outside a flash capture";
  }
}

}  // namespace
}  // namespace aetest
