// The projector module's temperature sensor through the coprocessor's I2C
// proxy: probe, synchronous and pipelined reads, a sensor stuck busy, a
// wrong identifier that is retried at every access, and a silent sensor.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <board/sim.h>

#include "camera_board.h"
#include "common/misc/IspTimeBase.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/CAPACITY/CPemba.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "lumo/rtxc/CEnvironment.h"
#include "motion_model.h"
#include "pemba.h"
#include "world.h"

namespace {

using board::kMillisecond;

class Pemba : public fwtest::BoardTest {
 protected:
  // The firmware up with the motion filter's endpoints attached and the
  // sensor on the coprocessor's bus.
  void Boot() {
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
    BootToReady();
    session.emplace(*this, fwtest::StreamOptions{});
    ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();
    model = std::make_unique<coproc::MotionModel>(
        [this](uint32_t n) { return host->Memory().Allocate(n, 0x534E4352u); }, coproc::MotionModel::Options{});
    for (unsigned e = 0; e < 3; ++e) {
      auto const& p = model->EndpointInfo(e);
      auto a = Command(CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, 44,
                       {e, 0, 0, p.reader, p.readerSize, p.writer, p.writerSize, p.doorbell, p.doorbellValue});
      ASSERT_TRUE(a && a->Status() == 0);
    }
    model->chips[chips::PembaChip::kAddress] = &chip;
  }
  void InTask(std::function<void()> body) {
    bool done = false;
    fwtest::SpawnTask("TESTPEMBA", 40, [&] {
      body();
      done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done; }, 2000 * kMillisecond));
    RunFor(5 * kMillisecond);  // the log's lines reach the terminal
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::optional<fwtest::StreamSession> session;
  std::unique_ptr<coproc::MotionModel> model;
  chips::PembaChip chip{0x10};
};

TEST(PembaConversion, ControlByteToDegrees) {
  struct {
    u8 control, offset;
    i32 degrees;
  } const cases[] = {{0x30, 0x10, 112}, {0xB0, 0x10, 112}, {0x00, 0x3F, -132}, {0x10, 0x10, 30}, {0x11, 0x10, 32}};
  for (auto const& c : cases) EXPECT_EQ(CPemba::Temperature(c.control, c.offset), c.degrees) << int(c.control);
}

// The probe reads the offset and starts a conversion; a synchronous read
// waits for its own; an asynchronous one returns the conversion the call
// before it started and starts the next.
TEST_F(Pemba, ProbeAndReadsFollowTheSensor) {
  Boot();
  chip.temperatureC = 35.0;
  static i32 sync35, async1, async2;
  static u8 offset;
  static bool present;
  InTask([this] {
    CPemba* p = CPemba::IsAttached(nullptr, "Pemba", CEnvironment::instance);
    ASSERT_NE(p, nullptr);
    present = p->Present();
    offset = p->Offset();
    sync35 = p->GetTemperature(false);
    chip.temperatureC = 60.0;
    async1 = p->GetTemperature(true);  // the conversion started at 35 degrees
    ISP_delay(0, 2);
    async2 = p->GetTemperature(true);  // the one started by the call before
    delete p;
  });
  EXPECT_TRUE(present);
  EXPECT_EQ(offset, 0x10);
  EXPECT_NEAR(sync35, 35, 2);
  EXPECT_NEAR(async1, 35, 2);
  EXPECT_NEAR(async2, 60, 2);
  EXPECT_EQ(chip.conversions, 4u);  // probe, sync, two async
}

// Stuck busy: 20 polls, then no temperature with the time-out error. A
// silent sensor: no temperature, "Cannot access". A wrong identifier gives
// an object that fails every access until the identifier is right.
TEST_F(Pemba, FaultsGiveNoTemperature) {
  Boot();
  static i32 stuck, silent, recovered;
  static u32 wrongStatus, rightStatus;
  static board::Time stuckFor;
  InTask([this] {
    CPemba* p = CPemba::IsAttached(nullptr, "Pemba", CEnvironment::instance);
    ASSERT_NE(p, nullptr);
    p->DbgLevelSet(10);
    chip.stuckBusy = true;
    board::Time const t0 = board::Now();
    stuck = p->GetTemperature(false);
    stuckFor = board::Now() - t0;
    chip.stuckBusy = false;
    chip.faults.nackAddress = true;
    silent = p->GetTemperature(true);
    chip.faults.nackAddress = false;
    delete p;

    chip.Define(0x01, 0x75, chips::Access::kReadOnly);
    p = CPemba::IsAttached(nullptr, "Pemba", CEnvironment::instance);
    ASSERT_NE(p, nullptr);
    wrongStatus = p->Status();
    chip.Define(0x01, 0x74, chips::Access::kReadOnly);
    rightStatus = p->Status();
    recovered = p->GetTemperature(false);
    delete p;
  });
  EXPECT_EQ(stuck, CPemba::kNoTemperature);
  EXPECT_GE(stuckFor, 18 * kMillisecond);
  EXPECT_TRUE(Has("PEMBA temperature read timeout"));
  EXPECT_EQ(silent, CPemba::kNoTemperature);
  EXPECT_TRUE(Has("Cannot access pemba"));
  EXPECT_EQ(wrongStatus, 0xFFFFFFFFu);
  EXPECT_EQ(rightStatus, 0x00u);
  EXPECT_NEAR(recovered, 35, 2);
}

// Without the coprocessor link the probe makes nothing.
TEST_F(Pemba, NoCoprocessorNoSensor) {
  Boot();
  static bool made = true;
  InTask([] {
    CMotionCaptureBase* const keep = CMotionCaptureBase::pInstance;
    CMotionCaptureBase::pInstance = nullptr;
    CPemba* p = CPemba::IsAttached(nullptr, "Pemba", CEnvironment::instance);
    made = p != nullptr;
    delete p;
    CMotionCaptureBase::pInstance = keep;
  });
  EXPECT_FALSE(made);
  EXPECT_TRUE(Has("PEMBA: not detected"));
}

}  // namespace
