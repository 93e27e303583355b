// The AE core's set-up: defaults, the per-stream reset, the property
// interface, the context records and the exposure-gain tables.
#include "AECoreFixture.h"

namespace aetest {
namespace {

using SetupTest = AECore;

TEST_F(SetupTest, DefaultsAndTheControlReport) {
  sAEControlParam c;
  // Filled with 0xAB first, so a word that GetControlParam leaves unwritten reads back as
  // 0xABABABAB and fails its comparison instead of passing as a zero.
  memset(&c, 0xAB, sizeof c);
  core->GetControlParam(&c);
  // Frequencies are 16.16 fixed point, so 0x3C0000 is 60 Hz. Gains have 8 fraction bits: 1920 is
  // 7.5x and 4096 is 16x.
  u32 const expected[13] = {255, 8, 0, 82, 2348, 1632, 1632, 1920, 4096, 0x3C0000, 0, 472, 5};
  u32 words[13];
  memcpy(words, &c, sizeof words);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;

  // The default period is the rule's 120 Hz light period at the default clock.
  EXPECT_EQ(core->flickerPeriod, CAEAFE::FlickerPeriodOf(core->sensorClockHz, core->flickerFreq));
  // 46,700,000 / 120 is 389,166.67, rounded up to 389,167. Plain truncation would give 389,166 and
  // shift every limit built from the period.
  EXPECT_EQ(core->flickerPeriod, 389167u);
  EXPECT_EQ(core->manualIntegrationTicks, 389167u / 256);
  EXPECT_EQ(core->selectedTableType, 255u);
  EXPECT_EQ(core->photometerStatus, kPhotometerStatusDefault);
  EXPECT_EQ(core->flickerEntryCount, 1);
  EXPECT_EQ(core->flickerEntryFreq[0], 0x3C0000u);
  EXPECT_EQ(core->currentParams.exposure, 300000u);
  EXPECT_EQ(core->currentParams.sifrLines, 816u);
  EXPECT_EQ(core->tileWeights[7][7], 103u);
  EXPECT_EQ(core->tileWeights[0][15], 25u);
  EXPECT_EQ(core->tileWeights[0][16], 0u);
  EXPECT_FLOAT_EQ(core->flashTileCorrection[0][0][0], 1.6138f);
  EXPECT_FLOAT_EQ(core->flashTileCorrection[1][15][15], 1.3753f);

  // The longest integration of one frame, quantised to whole periods, bounds
  // the ranges: 9 periods of the 9.85 that fit.
  EXPECT_EQ(core->maxIntegrationTicks, 9u * 389167);
  // The EIT is integration times gain with the 8 fraction bits shifted out, so the 16x gain cap
  // appears as a plain factor of 16 on the nine periods.
  EXPECT_EQ(core->maxEIT, 9ull * 389167 * 16);
  EXPECT_EQ(core->eitModeRanges.maxShutterEIT, 389167u);
  // The product has to be 64 bits wide before the shift: 9 * 389167 * 1920 is 6,724,805,760, which
  // no longer fits in 32 bits.
  EXPECT_EQ(core->eitModeRanges.maxAGCEIT, (9ull * 389167 * 1920) >> 8);

  sCAEFDExposureParameters fd;
  core->GetFDMeteringParams(&fd);
  u16 const fdExpected[12] = {184, 614, 716, 512, 2048, 20, 51, 225, 768, 10, 665, 972};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(fd.p[i], fdExpected[i]) << "p" << i;
}

// Both tables are filled whatever the current mains frequency is. Their lengths differ because one
// frame holds about 9.85 periods of 389,167 ticks but only about 8.2 periods of 467,000.
TEST_F(SetupTest, FlickerStepTables) {
  struct Case {
    sFlickerStepTable const* table;
    u32 period, count;
  } const cases[] = {{&core->flickerSteps120, 389167, 9}, {&core->flickerSteps100, 467000, 8}};
  for (auto const& c : cases) {
    EXPECT_EQ(c.table->header, 0x8001Cu);
    // The count is asserted, not just expected, because the loop and the last-slope check index
    // the arrays with it.
    ASSERT_EQ(c.table->count, c.count);
    // Steps are multiples of the already rounded period, not separately rounded times. The third
    // step is 3 * 389167 = 1,167,501, while the fixture's Periods(3) gives 1,167,500, so the two
    // must not be mixed in exact comparisons.
    for (u32 i = 0; i < c.count; ++i) EXPECT_EQ(c.table->steps[i], (i + 1) * c.period);
    // One period to two doubles the exposure: a full 1.0 of slope.
    EXPECT_EQ(c.table->slopes[0], 256u * ((1u << 28) / c.period));
    // The last entry has no following step to rise towards, so its slope is zero.
    EXPECT_EQ(c.table->slopes[c.count - 1], 0u);
  }
  EXPECT_EQ(core->flickerStepsCurrent, &core->flickerSteps120);
}

// State is set up in two groups: a context record, a gain table and the saved brightness, which
// must outlive Reset, and stream settings moved off their defaults, so that a field Reset skips is
// noticed.
TEST_F(SetupTest, ResetRestoresStreamStateAndKeepsTablesAndContexts) {
  sEITParams ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.virtFrmWidth = 1234;
  ASSERT_EQ(core->SetEITBoundaries(kCSConfigLowLight, &ctx), 0);
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0), 0);
  // Property 272 goes to savedTargetBrightness, and Reset copies that into inputTargetBrightness.
  // The 90 written directly on the next line is therefore replaced by 150, not by a constructor
  // default.
  ASSERT_EQ(core->PropertyWrite(272, 150), 0);
  core->inputTargetBrightness = 90;
  core->selectedTableType = 3;
  core->contextSwitchRequest = 2;
  core->evMinusRatio = 300;
  core->hdrExposureRatio = 512;
  core->gainConvSpeed[0] = 10;
  core->pendingValid = true;
  core->aeMode = 1;
  core->maxEVStepPerFrame = 100;
  core->aeMetaFloatFactor = 3.0f;
  sCAEFDExposureParameters fd;
  core->GetFDMeteringParams(&fd);
  // Two values of the record are changed and the rest kept as read, so the later checks for 184
  // and 225 can only pass if Reset writes the face targets again.
  fd.p[0] = 1, fd.p[7] = 2;
  core->SetFDMeteringParams(&fd);

  core->Reset();
  EXPECT_EQ(core->inputTargetBrightness, 150u);
  EXPECT_EQ(core->selectedTableType, 255u);
  EXPECT_EQ(core->contextSwitchRequest, -1);
  EXPECT_EQ(core->evMinusRatio, 256u);
  EXPECT_EQ(core->hdrExposureRatio, 256);
  EXPECT_EQ(core->gainConvSpeed[0], 255);
  EXPECT_FALSE(core->pendingValid);
  EXPECT_EQ(core->aeMode, 0u);
  EXPECT_EQ(core->maxEVStepPerFrame, ~0u);
  EXPECT_EQ(core->exposureBiasControl, 0xDEADBEEFu);
  EXPECT_FLOAT_EQ(core->aeMetaFloatFactor, 1.0f);
  // The face targets come back as the constructor set them, not as zeros.
  core->GetFDMeteringParams(&fd);
  EXPECT_EQ(fd.p[0], 184);
  EXPECT_EQ(fd.p[7], 225);
  EXPECT_EQ(core->GetEITBoundaries(kCSConfigLowLight)->virtFrmWidth, 1234u);
  // Nine entries is the length of the built-in type 0 table loaded above, so the gain tables need
  // no reload after a Reset.
  EXPECT_EQ(core->expGainTables[0].count, 9);
}

// The rows run in order on one core, so a row can depend on the one before: the second write of 3
// to property 264 raises no change because 3 is already selected. Property 261 has a floor of 256,
// so 100 reads back as 256, and properties 259 and 262 store their value without raising
// paramsChanged.
TEST_F(SetupTest, PropertiesRoundTrip) {
  struct Case {
    u32 id, value, readBack;
    bool changes;
  } const cases[] = {
      {256, 512, 512, true},  {257, 10000, 10000, true}, {258, 1, 1, true},  {259, 300, 300, false},
      {260, 1, 1, true},      {260, 7, 1, false},        {261, 100, 256, true}, {261, 400, 400, true},
      {262, 77, 77, false},   {264, 3, 3, true},         {264, 3, 3, false},   {264, 255, 255, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.id << " = " << c.value);
    // Cleared before each write so that the flag reflects this row alone.
    core->paramsChanged = false;
    ASSERT_EQ(core->PropertyWrite(c.id, c.value), 0);
    EXPECT_EQ(core->paramsChanged, c.changes);
    // The start value matches none of the expected results, so a read that reports success without
    // storing anything is caught.
    u32 v = 0xFFFF;
    ASSERT_EQ(core->PropertyRead(c.id, &v), 0);
    EXPECT_EQ(v, c.readBack);
  }
}

TEST_F(SetupTest, ShutterLimitPropertiesRecomputeTheRanges) {
  ASSERT_EQ(core->PropertyWrite(256, 512), 0);
  ASSERT_EQ(core->PropertyWrite(257, 10000), 0);  // 10 ms: 467,000 ticks
  EXPECT_EQ(core->shutterLimitTime, 467000u);
  // Property 256 is a gain with 8 fraction bits and property 257 a time in microseconds. 10,000 us
  // at 46.7 ticks per us is 467,000 ticks, and at 512 / 256 = 2x the EIT is 934,000.
  EXPECT_EQ(core->eitModeRanges.shortExposureEIT, 934000u);
  // Rounded to whole periods: 1.2 periods -> 1.
  EXPECT_EQ(core->ShutterLimitTicksRounded(), 389167u);
  u32 v = 0;
  ASSERT_EQ(core->PropertyRead(257, &v), 0);
  EXPECT_EQ(v, 10000u);  // microseconds, not ticks
}

TEST_F(SetupTest, WriteOnlyAndRefusedProperties) {
  EXPECT_EQ(core->PropertyWrite(267, 0x10005), 0);
  EXPECT_EQ(core->flashTimingWord, 0x10005u);
  // A value other than 1 shows that the property is stored as a flag, not as a number.
  EXPECT_EQ(core->PropertyWrite(268, 9), 0);
  EXPECT_TRUE(core->slowSyncFlash);
  // The value has 8 fraction bits: 384 / 256 = 1.5.
  EXPECT_EQ(core->PropertyWrite(271, 384), 0);
  EXPECT_FLOAT_EQ(core->slowSyncPropertyFactor, 1.5f);
  EXPECT_EQ(core->PropertyWrite(272, 120), 0);
  EXPECT_EQ(core->savedTargetBrightness, 120u);
  EXPECT_EQ(core->PropertyWrite(275, 1024), 0);
  EXPECT_EQ(core->hdrExposureRatio, 1024);
  EXPECT_EQ(core->PropertyWrite(276, 55), 0);
  EXPECT_EQ(core->forcedLux, 55u);
  EXPECT_EQ(core->PropertyWrite(274, 1), 0);

  // A table type beyond the tables is not selected.
  EXPECT_EQ(core->PropertyWrite(264, 20), -1);
  EXPECT_EQ(core->selectedTableType, 255u);

  for (u32 id : {263u, 265u, 278u, 12u}) {
    LogText().clear();
    EXPECT_EQ(core->PropertyWrite(id, 1), -1);
    EXPECT_NE(LogText().find("AECORE00:PropertyWrite " + std::to_string(id) + " not handled!"), std::string::npos) << LogText();
    // A refused read must leave the caller's variable alone, so it starts with a recognisable
    // value that is checked afterwards.
    u32 v = 0x5A5A;
    EXPECT_EQ(core->PropertyRead(id, &v), -1);
    EXPECT_EQ(v, 0x5A5Au);
  }
}

// The property depends on the bound metadata: without it, or with cameraId 3, the write still
// returns 0 but no table is loaded. A zero return therefore does not prove that table 4 changed.
TEST_F(SetupTest, Property277LoadsTheType4PairOfTheChannel) {
  EXPECT_EQ(core->PropertyWrite(277, 3), 0);  // no metadata bound: nothing
  EXPECT_EQ(core->expGainTables[4].count, 0);
  meta.cameraId = 3;
  // The core works on the fixture's own record through this pointer, so changing meta.cameraId
  // below takes effect without binding it again. TearDown deletes the core while meta still
  // exists.
  core->metaData = &meta;
  EXPECT_EQ(core->PropertyWrite(277, 3), 0);
  EXPECT_EQ(core->expGainTables[4].count, 0);

  meta.cameraId = 1;
  EXPECT_EQ(core->PropertyWrite(277, 3), 0);
  EXPECT_EQ(core->expGainTables[4].tableSource, 3);
  EXPECT_EQ(core->expGainTables[4].count, 4);
  EXPECT_EQ(core->expGainTables[4].entries[0].gain, 10240u);
  // Any other value: the built-in pair of the channel's variant.
  EXPECT_EQ(core->PropertyWrite(277, 1), 0);
  EXPECT_EQ(core->expGainTables[4].tableSource, 0);
  // Five entries, with two in the short table, is the variant 1 pair. Variant 0 would give six and
  // four, as the rows of BuiltInTables show.
  EXPECT_EQ(core->expGainTables[4].count, 5);
  EXPECT_EQ(core->shortExpGainTable.count, 2);
}

TEST_F(SetupTest, BuiltInTables) {
  struct Case {
    u32 type;
    unsigned long variant;
    u8 source;
    u16 count;
    u64 firstNs, lastNs;
    u32 firstGain, lastGain;
    u16 shortCount;  // 0: the type is its own short table
  } const cases[] = {
      {0, 0, 0, 9, 8333333, 256666666, 512, 24576, 0}, {1, 0, 0, 6, 8333333, 71666666, 2048, 24576, 0},
      {2, 0, 0, 6, 8333333, 128333333, 256, 4367, 0},  {3, 0, 0, 6, 833333, 36666666, 512, 16384, 0},
      {4, 0, 0, 6, 4900000, 66666666, 256, 24576, 4},  {4, 1, 0, 5, 4900000, 33333333, 256, 24576, 2},
      {4, 7, 2, 6, 4900000, 66666666, 256, 24576, 4},  {4, 0, 3, 4, 16566666, 41666666, 10240, 32256, 2},
      {5, 1, 0, 5, 4900000, 33333333, 256, 24576, 2},  {6, 0, 0, 6, 29900000, 250000000, 256, 24576, 0},
      {7, 0, 0, 5, 21566666, 125000000, 256, 24576, 0}, {8, 0, 0, 3, 16566666, 66666666, 256, 24576, 0},
      {11, 0, 0, 2, 8333333, 33333333, 1024, 256, 0},  {14, 0, 0, 5, 833333, 18333333, 256, 24576, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " variant " << c.variant << " source " << int(c.source));
    // Each load has to raise rangesDirty again. UpdateSifrTurnoffEIT clears the flag when it
    // recomputes, so a load that left it down could leave a turn-off EIT from the previous table
    // in use.
    core->rangesDirty = false;
    ASSERT_EQ(core->ExposureGainTableSet(c.variant, eCAETableType(c.type), 0, nullptr, c.source), 0);
    EXPECT_TRUE(core->rangesDirty);
    u16 n = 0;
    u8 source = 99;
    sCAEExpGainEntry e[16];
    ASSERT_EQ(core->ExposureGainTableGet(eCAETableType(c.type), &n, e, &source), 0);
    // Asserted because e[n - 1] is read below; a count of zero would index before the array.
    ASSERT_EQ(n, c.count);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(e[0].exposure, c.firstNs);
    EXPECT_EQ(e[n - 1].exposure, c.lastNs);
    EXPECT_EQ(e[0].gain, c.firstGain);
    EXPECT_EQ(e[n - 1].gain, c.lastGain);
    if (c.shortCount != 0) {
      // Types 4 and 5 point at the same shortExpGainTable, so its count is that of the latest load
      // of either type. Types without a separate short table point back at their own entry.
      EXPECT_EQ(core->shortTableOf[c.type], &core->shortExpGainTable);
      EXPECT_EQ(core->shortExpGainTable.count, c.shortCount);
    } else {
      EXPECT_EQ(core->shortTableOf[c.type], &core->expGainTables[c.type]);
    }
  }
  // Platform 161 has its own tables 2 and 3.
  core->builtInPlatformFlag = false;
  // The flag is consulted when a table is loaded, so type 3 is loaded again after changing it. The
  // entry count tells the two apart, four here against six before; the last gain is 16,384 in
  // both.
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(3), 0, nullptr, 0), 0);
  EXPECT_EQ(core->expGainTables[3].count, 4);
  EXPECT_EQ(core->expGainTables[3].entries[3].gain, 16384u);
}

TEST_F(SetupTest, TableTicksAndHostTables) {
  // Ticks rounded to the nearest: 8,333,333 ns at 46.7 MHz is 389,166.65.
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(0), 0, nullptr, 0), 0);
  EXPECT_EQ(core->expGainTables[0].entries[0].ticks, 389167u);
  EXPECT_EQ(core->expGainTables[0].entries[1].ticks, 778333u);  // 16,666,666 ns -> 778,333.3

  sCAEExpGainEntry host[16];
  // Sixteen entries is the largest table accepted. Exposures run from 1 ms to 16 ms in nanoseconds
  // and gains from 256 to 1756, so no two rows are alike and a swapped or dropped row shows.
  for (u16 i = 0; i < 16; ++i) host[i] = {1000000ull * (i + 1), 256u + 100u * i, 0};
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(5), 16, host, 1), 0);
  u16 n = 0;
  u8 source = 0;
  sCAEExpGainEntry back[16];
  ASSERT_EQ(core->ExposureGainTableGet(eCAETableType(5), &n, back, &source), 0);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(source, 1);
  for (u16 i = 0; i < 16; ++i) EXPECT_TRUE(back[i].exposure == host[i].exposure && back[i].gain == host[i].gain);
  // A host table brings no short table with it, so the type serves as its own.
  EXPECT_EQ(core->shortTableOf[5], &core->expGainTables[5]);

  // Refused: too many entries, none, a type beyond the tables; the stored
  // table stays as it was.
  sCAEExpGainEntry many[17] = {};
  EXPECT_EQ(core->ExposureGainTableSet(0, eCAETableType(5), 17, many, 1), -1);
  EXPECT_EQ(core->ExposureGainTableSet(0, eCAETableType(5), 0, host, 1), -1);
  EXPECT_EQ(core->ExposureGainTableSet(0, eCAETableType(5), 3, nullptr, 1), -1);
  EXPECT_EQ(core->ExposureGainTableSet(0, eCAETableType(15), 2, host, 1), -1);
  EXPECT_EQ(core->ExposureGainTableGet(eCAETableType(15), &n, back, &source), -1);
  EXPECT_EQ(core->expGainTables[5].count, 16);
  // Types 9 and 13 have no built-in table: nothing changes.
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(9), 4, host, 1), 0);
  ASSERT_EQ(core->ExposureGainTableSet(0, eCAETableType(9), 0, nullptr, 0), 0);
  EXPECT_EQ(core->expGainTables[9].count, 4);
  EXPECT_EQ(core->expGainTables[9].tableSource, 1);
}

TEST_F(SetupTest, ContextRecordsFlickerMetadataAndStubs) {
  sEITParams p;
  // Counting bytes give neighbouring fields different contents, so a field that is missed or
  // misplaced shows up in the memcmp, which covers the whole record including any padding.
  for (u32 i = 0; i < sizeof p; ++i) reinterpret_cast<u8*>(&p)[i] = u8(i);
  for (u32 c = 0; c < 5; ++c) {
    ASSERT_EQ(core->SetEITBoundaries(eContextSwitchConfiguration(c), &p), 0);
    EXPECT_EQ(memcmp(core->GetEITBoundaries(eContextSwitchConfiguration(c)), &p, sizeof p), 0);
  }
  EXPECT_EQ(core->SetEITBoundaries(eContextSwitchConfiguration(5), &p), -1);
  EXPECT_EQ(core->SetEITBoundaries(kCSConfigNormal, nullptr), -1);
  EXPECT_EQ(core->GetEITBoundaries(eContextSwitchConfiguration(5)), nullptr);

  core->paramsChanged = false;
  core->ConfigureContextSwitch(kCSModeAuto);
  EXPECT_EQ(core->contextSwitchMode, kCSModeAuto);
  EXPECT_TRUE(core->paramsChanged);

  // Frequencies are 16.16 fixed point. The third entry is only there for the call that passes
  // three.
  u32 f[3] = {50u << 16, 60u << 16, 1};
  u16 a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  EXPECT_EQ(core->StoreFlickerMetaData(kPhotometerStatusValid, 2, f, a, b), 0);
  EXPECT_EQ(core->flickerEntryCount, 2);
  EXPECT_EQ(core->flickerEntryFreq[1], 60u << 16);
  // The value 5 comes from b, the last argument; a holds 2 at that index, so exchanged arrays
  // would fail here.
  EXPECT_EQ(core->flickerEntrySecond[1], 5);
  // More than two entries: two are kept and the call says so.
  EXPECT_EQ(core->StoreFlickerMetaData(kPhotometerStatusValid, 3, f, a, b), -1);
  EXPECT_EQ(core->flickerEntryCount, 2);

  LogText().clear();
  u32 v = 0;
  core->SetPreFrame(&v);
  core->GetPreFrame(&v);
  EXPECT_NE(LogText().find("SetPreFrame: TO BE IMPLEMENTED!"), std::string::npos);
  EXPECT_NE(LogText().find("GetPreFrame: TO BE IMPLEMENTED!"), std::string::npos);
}

}  // namespace
}  // namespace aetest
