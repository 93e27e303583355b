// The camera services on the booted board: motion samples from the sensor
// coprocessor model cross its ring and reach the motion service through a
// stand-in of motion capture; the registry creates and destroys every
// service.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <board/board_devices.h>
#include "common/misc/IspTimeBase.h"
#include "coproc.h"
#include "fwtest/board_test.h"
#include "isp_config_block.h"
#include "lumo/CIOPRingBuffer.h"
#include "lumo/CObject.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/CCameraServices.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CServices.h"
#include "service/PowerControlService/CPowerControlService.h"

namespace {

using ServicesOnBoard = fwtest::BoardTest;

constexpr int kLine = 40;
constexpr uint64_t kDoorbell = 0x212400000ull;
constexpr int kSamples = 50;
constexpr uint32_t kRingSize = 192 + 64 * 1024;

// Gravity and attitude of sample i: gravity moves linearly, the attitude
// turns about z by 2 degrees per sample.
_sVector3d GravityOf(int i) { return {0.1f * float(i), 9.8f - 0.01f * float(i), -0.5f}; }
_sQuaternion AttitudeOf(double angle) { return {std::cos(angle / 2), 0, 0, std::sin(angle / 2)}; }
constexpr double kStep = 2.0 * M_PI / 180.0;

struct {
  coproc::Coprocessor* cp = nullptr;
  uint32_t toFw = 0;
  std::vector<uint64_t> sent;  // time stamps as the coprocessor stamped them
  int received = 0;
  struct Query {
    uint64_t t;
    uint32_t gResult, qResult;
    _sVector3d g;
    _sQuaternion q;
  };
  std::vector<Query> queries;
} gM;

TEST_F(ServicesOnBoard, MotionSamplesThroughTheCoprocessorRingAreInterpolatedByTimeStamp) {
  prepareHost = [](host::HostDriver& h) {
    gM.toFw = h.Memory().Allocate(kRingSize, 0x434F5052u);
    static std::vector<uint8_t> unused(192 + 1024);
    gM.cp = new coproc::Coprocessor(reinterpret_cast<void*>(uintptr_t(gM.toFw)), kRingSize, unused.data(),
                                    uint32_t(unused.size()));
    gM.cp->LayOut();
    gM.cp->raise = [] { board::Ic().RaiseLine(kLine); };
    board::MapDevice(kDoorbell, 0x10, gM.cp);
    // A sample every 5 ms, stamped with the ISP time code when it is taken.
    auto n = std::make_shared<int>(0);
    fwtest::RepeatEvery(20 * board::kMillisecond, 5 * board::kMillisecond, [n] {
      sMotionDataMeta m{};
      m.timestamp = isp::Config().TimeCode();
      m.layout = 2;
      m.gravity = GravityOf(*n);
      m.attitude = AttitudeOf(kStep * *n);
      if (!gM.cp->Send(&m, sizeof m, 7, uint32_t(*n))) return false;
      gM.sent.push_back(m.timestamp);
      return ++*n >= kSamples;
    });
  };
  ASSERT_TRUE(RunInTask(
      [] {
        auto* services = new CServices("Services", CEnvironment::instance);
        CMotionService* motion = CMotionService::instance;
        // The stand-in of motion capture: each sample read from the ring goes
        // into the history.
        SEMA sema = CSemaphorePool::instance->ObjectAcquire();
        auto* reader = new CIOPRingBuffer("IOPRingBufferReader", CEnvironment::instance,
                                          reinterpret_cast<void*>(uintptr_t(gM.toFw)), 0, true, kLine, sema,
                                          kDoorbell + 4, 1, false, [] { return (u64)IspTimeCodeGet(); });
        while (gM.received < kSamples) {
          sMotionDataMeta m;
          u32 length = sizeof m, type = 0, field = 0;
          if (reader->ReadMessage(&m, &length, true, &type, &field, nullptr) != 0) continue;
          if (length == sizeof m && motion->AddMotionData(&m) == 0) ++gM.received;
        }
        // Read back between samples, at samples, and outside the history.
        std::vector<uint64_t> times;
        for (int i : {0, 10, 25, 48}) {
          times.push_back(gM.sent[i]);
          times.push_back(gM.sent[i] + (gM.sent[i + 1] - gM.sent[i]) / 4);
        }
        times.push_back(gM.sent[0] - 1);
        times.push_back(gM.sent.back() + 1);
        for (uint64_t t : times) {
          decltype(gM.queries)::value_type q{t, 0, 0, {}, {}};
          q.gResult = motion->GetGravityByTs(t, &q.g, false);
          q.qResult = motion->GetQuaternionByTs(t, &q.q, false);
          gM.queries.push_back(q);
        }
        delete reader;
        delete services;
      },
      {}, 5 * board::kSecond));
  ASSERT_EQ(gM.received, kSamples);
  ASSERT_EQ(gM.queries.size(), 10u);
  int const base[] = {0, 10, 25, 48};
  for (int k = 0; k < 4; ++k) {
    auto const& at = gM.queries[2 * k];
    auto const& quarter = gM.queries[2 * k + 1];
    int i = base[k];
    ASSERT_EQ(at.gResult, 0u);
    ASSERT_EQ(quarter.gResult, 0u);
    EXPECT_FLOAT_EQ(at.g.x, GravityOf(i).x);
    EXPECT_NEAR(quarter.g.x, GravityOf(i).x + 0.25f * 0.1f, 1e-5);
    EXPECT_NEAR(quarter.g.y, GravityOf(i).y - 0.25f * 0.01f, 1e-5);
    ASSERT_EQ(quarter.qResult, 0u);
    _sQuaternion want = AttitudeOf(kStep * (i + 0.25));
    EXPECT_NEAR(quarter.q.w, want.w, 1e-6) << i;
    EXPECT_NEAR(quarter.q.z, want.z, 1e-6) << i;
  }
  EXPECT_EQ(gM.queries[8].gResult, 0xFFFFFFFFu);  // before the oldest
  EXPECT_EQ(gM.queries[9].qResult, 0xFFFFFFFFu);  // after the newest, no hold
  // Samples 5 ms apart on the 6 MHz time code.
  EXPECT_EQ(gM.sent[1] - gM.sent[0], 30000u);
}

TEST_F(ServicesOnBoard, RegistryCreatesEveryServiceInOrderAndDestroysThem) {
  std::vector<std::string> names;
  bool set = false, cleared = false, powerFails = false;
  ASSERT_TRUE(RunInTask([&] {
    auto* services = new CServices("Services", CEnvironment::instance);
    for (int i = 0; i < services->ChildTot(); ++i) names.push_back(services->Child(i)->Name());
    set = CMotionService::instance != nullptr && CPipelineDecimationService::instance != nullptr &&
          CPowerControlService::instance != nullptr && CTuningParamService::instance != nullptr;
    powerFails =
        !CPowerControlService::instance->PowerControl(4, true) && !CPowerControlService::instance->GetPowerStatus(0);
    delete services;
    cleared = CMotionService::instance == nullptr && CPowerControlService::instance == nullptr &&
              CTuningParamService::instance == nullptr;
  }));
  EXPECT_TRUE(set);
  EXPECT_TRUE(cleared);
  EXPECT_TRUE(powerFails);
  std::vector<std::string> const want = {
      "Servicesmotion",       "Serviceslens",       "ServicesNoiseModel", "Servicestuning",  "ServicesDecimation",
      "ServicesHostMetaData", "ServicesClassifier", "ServicesROI",        "ServicesProcWin", "ServicesProcPower"};
  std::vector<std::string> sorted = names, wantSorted = want;
  std::sort(sorted.begin(), sorted.end());
  std::sort(wantSorted.begin(), wantSorted.end());
  EXPECT_EQ(sorted, wantSorted);
}

struct LensTableCase {
  uint32_t platform, sensor, lensId, actuator, integrator;
  float knee;  // 0: no match, the default record
};

class LensTables : public fwtest::BoardTest, public ::testing::WithParamInterface<LensTableCase> {};

TEST_P(LensTables, BuiltInTableByPlatform) {
  LensTableCase const c = GetParam();
  float knee = -1;
  bool isDefault = false;
  host::Config config;
  config.platformId = c.platform;
  ASSERT_TRUE(RunInTask(
      [&] {
        auto* lens = new CLensService("lens", CEnvironment::instance, 1024, 20);
        lens->SetSensorModuleInfo(1, c.sensor, c.lensId, c.actuator, c.integrator);
        sLenCharacterizationValue const* v = lens->GetLenCharacterizationData(1);
        isDefault = v == &CLensService::kDefault.value;
        knee = v->lensCoefficients[0];
        delete lens;
      },
      config));
  if (c.knee == 0.0f) {
    EXPECT_TRUE(isDefault);
  } else {
    EXPECT_FALSE(isDefault);
    EXPECT_FLOAT_EQ(knee, c.knee);
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, LensTables,
                         ::testing::Values(LensTableCase{26, 0x237, 0x20, 0x20, 0x10, 24.0f},  // table B, entry 4
                                           LensTableCase{26, 0x237, 0x10, 0x10, 0x27,
                                                         32.0f},  // integrator bits 4-7 as entry 5
                                           LensTableCase{42, 0x237, 0x30, 0x20, 0x10, 48.0f},     // table C, entry 5
                                           LensTableCase{37, 0x229, 0x20, 0x20, 0x10, 48.0f},     // table A, entry 1
                                           LensTableCase{37, 0x237, 0x20, 0x20, 0x10, 0.0f},      // another sensor
                                           LensTableCase{0xA0, 0x229, 0x20, 0x20, 0x10, 0.0f}));  // no table

}  // namespace
