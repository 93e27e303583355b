// Tuning parameters by sensor id, decimation patterns, DMA slots of the host
// metadata and the scene-classifier confidences.
#include <cstring>
#include <vector>

#include "ServiceTestSupport.h"
#include "common/misc/CIspMetaDataCrc.h"
#include "service/CCameraServices.h"

namespace {

class Tuning : public CSensorTuningParam {
 public:
  explicit Tuning(uint32_t id) : id(id) {}
  uint32_t IDGet() const override { return id; }
  uint32_t id;
};

TEST_F(ServiceTest, TuningParametersBySensorId) {
  auto* s = new CTuningParamService("Servicestuning", nullptr);
  Tuning five(5), seven(7), fallback(1);
  EXPECT_EQ(s->TuningParamsByID(5), nullptr);
  s->TuningParamRegister(0, &five);
  s->TuningParamRegister(2, &seven);
  s->TuningParamRegister(4, &fallback);  // no such channel
  EXPECT_EQ(s->TuningParamsByID(9), nullptr);
  s->DefaultTuningParamRegister(&fallback);
  EXPECT_EQ(s->TuningParamsByID(7), &seven);
  EXPECT_EQ(s->TuningParamsByID(5), &five);
  EXPECT_EQ(s->TuningParamsByID(9), &fallback);
  s->TuningParamUnregister(2);
  EXPECT_EQ(s->TuningParamsByID(7), &fallback);
  delete s;
}

class Decimation : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    d = new CPipelineDecimationService("ServicesDecimation", nullptr, 7, 26);
  }
  void TearDown() override { delete d; }
  // Decisions for frames, each with the given step.
  std::vector<int> Run(uint16_t id, std::vector<uint32_t> const& frames, float step) {
    std::vector<int> out;
    for (uint32_t f : frames) {
      s32 index = -1, set = -1;
      float interval = 0;
      out.push_back(d->IsSlotReadyToRun(id, 0, f, &interval, &index, step, &set) ? 1 : 0);
    }
    return out;
  }
  CPipelineDecimationService* d = nullptr;
};

TEST_F(Decimation, PatternsDecideFrameByFrame) {
  s32 index = -1, set = -1;
  ASSERT_EQ(d->AddOrModifyOneConfig(5, 0, 0b0101, 4, &index, &set), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(set, 0);  // the current set, written back
  EXPECT_EQ(Run(5, {41, 42, 43, 44, 45, 46, 47, 48}, 1.0f), (std::vector<int>{1, 1, 0, 1, 0, 1, 0, 1}));
  // Asked again for a frame already decided: the history answers.
  EXPECT_EQ(Run(5, {43, 44, 48}, 1.0f), (std::vector<int>{0, 1, 1}));
  // A step of 2.0 covers the interval: every frame runs.
  index = -1;
  ASSERT_EQ(d->AddOrModifyOneConfig(6, 0, 0b0101, 4, &index, &set), 0);
  EXPECT_EQ(Run(6, {1, 2, 3, 4, 5}, 2.0f), (std::vector<int>{1, 1, 1, 1, 1}));
  // Stage 10 decides anew even for a frame it has seen.
  index = -1;
  ASSERT_EQ(d->AddOrModifyOneConfig(10, 0, 0b0101, 4, &index, &set), 0);
  EXPECT_EQ(Run(10, {1, 2, 3, 4, 3}, 1.0f), (std::vector<int>{1, 1, 0, 1, 0}));
}

TEST_F(Decimation, FreshEntriesUnknownStagesAndBadPatterns) {
  s32 index = -1, set = -1;
  ASSERT_EQ(d->AddOrModifyOneConfig(7, 0, 0b1, 2, &index, &set), 0);
  // A fresh entry decides its first frame, frame 0 as any other; from then
  // on a frame asked again is answered from the history, the early frames
  // too: frame 0 counts positions 0-1, frame 1 wraps to position 0, frame 2
  // counts position 1 and does not run, however often each is asked.
  EXPECT_EQ(Run(7, {0, 0, 1, 1, 2, 2, 3}, 1.0f), (std::vector<int>{1, 1, 1, 1, 0, 0, 1}));
  float interval = 0;
  s32 i = 3, st = -1;
  EXPECT_TRUE(d->IsSlotReadyToRun(99, 0, 1, &interval, &i, 1.0f, &st));  // no entry: run
  EXPECT_EQ(i, -1);
  EXPECT_FLOAT_EQ(interval, -1.0f);
  // A mask of 0 never runs; a period of 0 does not divide by zero.
  index = -1;
  ASSERT_EQ(d->AddOrModifyOneConfig(8, 0, 0, 4, &index, &set), 0);
  EXPECT_EQ(Run(8, {1, 2, 3, 4, 5, 6}, 1.0f), (std::vector<int>{0, 0, 0, 0, 0, 0}));
  index = -1;
  ASSERT_EQ(d->AddOrModifyOneConfig(11, 0, 0, 0, &index, &set), 0);
  EXPECT_EQ(Run(11, {1, 2}, 1.0f), (std::vector<int>{0, 0}));
  // A set out of range is refused.
  s32 badSet = 7;
  index = -1;
  EXPECT_EQ(d->AddOrModifyOneConfig(12, 0, 1, 1, &index, &badSet), -1);
  EXPECT_EQ(index, -1);
}

// Selecting a set makes it the one a set of -1 means, at its pipeline rate,
// with its entries enabled; a set the service does not have changes nothing.
TEST_F(Decimation, CurrentSetFollowsTheSelection) {
  EXPECT_EQ(d->CurrentRateGet(), 0.0f);  // nothing selected yet
  s32 index = -1, set = 2;
  ASSERT_EQ(d->AddOrModifyOneConfig(5, 0, 0b1, 2, &index, &set), 0);  // one frame in 2, in set 2 only
  EXPECT_EQ(Run(5, {1, 2, 3, 4}, 1.0f), (std::vector<int>{1, 1, 1, 1}));  // set 0: no entry, runs
  ASSERT_TRUE(d->CurrentSetSelect(2, 60.0f));
  EXPECT_EQ(d->CurrentSetGet(), 2u);
  EXPECT_EQ(d->CurrentRateGet(), 60.0f);
  EXPECT_EQ(Run(5, {5, 6, 7, 8, 9}, 1.0f), (std::vector<int>{1, 1, 0, 1, 0}));
  s32 current = -1;
  index = -1;
  uint32_t mask = 0, period = 0;
  EXPECT_EQ(d->GetConfigSetting(5, &index, &current, &mask, &period), 0);
  EXPECT_EQ(current, 2);
  EXPECT_EQ(period, 2u);
  for (s32 i : {0, 25}) EXPECT_EQ(d->EntryGet(2, i)->enabled, 1) << i;
  EXPECT_EQ(d->EntryGet(1, 0)->enabled, 0);
  EXPECT_FALSE(d->CurrentSetSelect(7, 30.0f));
  EXPECT_EQ(d->CurrentSetGet(), 2u);
  EXPECT_EQ(d->CurrentRateGet(), 60.0f);
}

TEST_F(Decimation, ConfigurationsByIdAndAFullSet) {
  s32 set = 2;
  for (uint16_t id = 0; id < 26; ++id) {
    s32 index = -1;
    ASSERT_EQ(d->AddOrModifyOneConfig(id, 0, 3, 8, &index, &set), 0);
    EXPECT_EQ(index, id);
  }
  s32 index = -1;
  EXPECT_EQ(d->AddOrModifyOneConfig(40, 0, 1, 1, &index, &set), -1);  // full
  EXPECT_EQ(index, -1);
  index = -1;
  EXPECT_EQ(d->AddOrModifyOneConfig(25, 0, 0xF, 16, &index, &set), 0);  // modify in place
  EXPECT_EQ(index, 25);
  uint32_t mask = 0, period = 0;
  index = 3;  // a wrong hint is searched past
  ASSERT_EQ(d->GetConfigSetting(25, &index, &set, &mask, &period), 0);
  EXPECT_EQ(index, 25);
  EXPECT_EQ(mask, 0xFu);
  EXPECT_EQ(period, 16u);
  EXPECT_FLOAT_EQ(d->EntryGet(2, 25)->interval, 4.0f);
  index = -1;
  EXPECT_EQ(d->GetConfigSetting(41, &index, &set, &mask, &period), -1);
  EXPECT_EQ(index, -1);
}

TEST_F(ServiceTest, HostMetadataDmaSlots) {
  auto* s = new CHostMetaDataService("ServicesHostMetaData", nullptr);
  std::vector<uint8_t> record(4096, 0);
  EXPECT_EQ(s->DMAConfigOneSectionGet(0, record.data()), nullptr);  // no section 23
  uint32_t offset = 1024;
  std::memcpy(&record[20 + 4 * kMetaDataDmaSection], &offset, 4);
  uint8_t* section = &record[offset];
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(s->DMAConfigOneSectionGet(1, record.data()), section + 4 + 40 * i) << i;
  EXPECT_EQ(s->DMAConfigOneSectionGet(1, record.data()), nullptr);  // the 17th
  uint32_t count;
  std::memcpy(&count, section, 4);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(s->DMAConfigOneSectionGet(4, record.data()), nullptr);
  delete s;
}

TEST_F(ServiceTest, ClassifierConfidencesForExposureAndWhiteBalance) {
  auto* s = new CClassifierService("ServicesClassifier", nullptr);
  std::vector<uint32_t> p(20, 0);
  auto set = [&](uint32_t ch, std::vector<float> const& c) {
    for (size_t k = 0; k < 13; ++k) std::memcpy(&p[3 + k], &c[k], 4);
    s->CClassifiersSet(ch, p.data());
  };
  set(1, std::vector<float>(13, 0.3f));
  float mn = 0, mx = 0, c = 0, a = 0, b = 0;
  uint8_t fresh = 9;
  EXPECT_EQ(s->GetSceneClassConfidenceforAE(1, &mn, &mx, &c, &fresh), 1u);
  EXPECT_FLOAT_EQ(mn, 0.3f);
  EXPECT_FLOAT_EQ(mx, 0.3f);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(s->GetSceneClassConfidenceforAE(1, &mn, &mx, &c, &fresh), 1u);
  EXPECT_EQ(fresh, 0);  // read once
  std::vector<float> v(13, 1.5f);
  v[1] = 0.7f;  // word 4
  v[9] = 0.9f;  // word 12
  v[4] = 0.2f;  // word 7
  set(2, v);
  EXPECT_EQ(s->GetSceneClassConfidenceforAE(2, &mn, &mx, &c, &fresh), 1u);
  EXPECT_FLOAT_EQ(c, 0.7f);
  EXPECT_FLOAT_EQ(mx, 1.5f);
  EXPECT_FLOAT_EQ(mn, 0.2f);
  EXPECT_EQ(s->GetSceneClassConfidenceforAWB(2, &mn, &mx, &a, &b, &fresh), 1u);
  EXPECT_EQ(fresh, 1);
  EXPECT_FLOAT_EQ(a, 0.9f);
  EXPECT_FLOAT_EQ(b, 0.2f);
  a = -1;
  EXPECT_EQ(s->GetSceneClassConfidenceforAWB(2, &mn, &mx, &a, &b, &fresh), 1u);
  EXPECT_EQ(fresh, 0);
  EXPECT_FLOAT_EQ(a, -1.0f);  // nothing new: nothing written
  set(3, std::vector<float>(13, 1.5f));
  s->GetSceneClassConfidenceforAE(3, &mn, &mx, &c, &fresh);
  EXPECT_FLOAT_EQ(mx, 1.5f);
  EXPECT_FLOAT_EQ(mn, 1.0f);
  s->EnableSet(false, false);
  c = -2;
  EXPECT_EQ(s->GetSceneClassConfidenceforAE(3, &mn, &mx, &c, &fresh), 0u);
  EXPECT_FLOAT_EQ(c, -2.0f);
  EXPECT_EQ(s->GetSceneClassConfidenceforAWB(3, &mn, &mx, &a, &b, &fresh), 0u);
  s->EnableSet(true, true);
  EXPECT_EQ(s->GetSceneClassConfidenceforAE(7, &mn, &mx, &c, &fresh), 0u);  // no such channel
  delete s;
}

}  // namespace
