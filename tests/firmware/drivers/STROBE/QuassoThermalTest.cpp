// The projector's faults and thermal hold on a booted board: the chip's
// status registers read and latched, the emitters out within the pulse, and
// the hold at a 70 C NTC mean that ends below 60 C once the module's
// temperature sensor (behind the coprocessor) agrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/CAPACITY/CHollin.h"
#include "drivers/STROBE/CStrobeQuasso.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "hollin.h"
#include "lumo/rtxc/CEnvironment.h"
#include "motion_model.h"
#include "pemba.h"
#include "quasso.h"
#include "world.h"

namespace {

using board::kMillisecond;

// A module map whose NTC block is the nominal thermistor (10 kOhm at 25 C,
// B = 3435 K): a = 6.727e-4, b = 2.911e-4, c = 0.
// Without `calibrated` the block is blank and the driver falls back to its
// fixed formula.
std::vector<uint8_t> ModuleMap(bool calibrated = true) {
  std::vector<uint8_t> m(216, 0);
  m[0] = 6;
  m[0x0B] = 0x42;
  for (int i = 0; i < 11; ++i) m[0x2E + i] = uint8_t(0x21 + i);
  uint8_t const ntc[8] = {0xB4, 0x8E, 0x96, 0xBE, 0x00, 0x00, 0x44, 0x00};
  for (int i = 0; i < 8 && calibrated; ++i) m[0x40 + i] = ntc[i];
  return m;
}

class QuassoBoard : public fwtest::BoardTest {
 protected:
  void Boot(bool calibrated = true) {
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
    model->chips[chips::PembaChip::kAddress] = &sensor;
    monitor.SetOtp(ModuleMap(calibrated));
    chips::Bus(0).Attach(&chip);
    // The module monitor sits on the bus the platform gives channel 3's
    // second strobe word (the projector's own bus when it gives none).
    sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(3);
    monitorBus = c != nullptr && c->strobeBBus < 4 ? int(c->strobeBBus) : 0;
    chips::Bus(monitorBus).Attach(&monitor);
  }
  void TearDown() override {
    fwtest::BoardTest::TearDown();
    chips::Bus(0).Detach(&chip);
    chips::Bus(monitorBus).Detach(&monitor);
  }
  int monitorBus = 0;
  // Runs body on a task with a driver probed on the firmware's bus 0.
  void WithDriver(std::function<void(CStrobeQuasso*)> body) {
    bool done = false;
    fwtest::SpawnTask("TESTPROJ", 40, [&] {
      CSMBusController* bus = CSystemConfigurator::instance->SMBInstanceGet(0);
      auto* q = static_cast<CStrobeQuasso*>(CStrobeQuasso::IsAttached(bus, "Proj", CEnvironment::instance, 3));
      EXPECT_NE(q, nullptr);
      if (q != nullptr) {
        EXPECT_NE(q->MonitorGet(), nullptr);
        q->DbgLevelSet(10);
        body(q);
        delete q;
      }
      done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done; }, 5000 * kMillisecond));
    RunFor(5 * kMillisecond);
  }
  static void Wait(u32 ms) { KS_delay(0, ms); }
  static void Arm(CStrobeQuasso* q) {
    q->AllowOn();
    q->ProjectorModeControl(5, 0, 255, 0, nullptr);
    q->LEDTorchControl(u32(2));
    Wait(5);  // the context's writes are out and the chip is ready
  }
  static sProjectorTemperature Read(CStrobeQuasso* q) {
    sProjectorTemperature t = {};
    t.readSensor = 1;
    q->ProjectorTemperatureReadGet(&t);
    return t;
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::optional<fwtest::StreamSession> session;
  std::unique_ptr<coproc::MotionModel> model;
  chips::QuassoChip chip;
  chips::HollinChip monitor;
  chips::PembaChip sensor{0x10};
};

// Masked bits are no fault; a fault names its register, disarms and puts the
// emitters out within the pulse; two faults latch both, the first reported.
TEST_F(QuassoBoard, FaultsAreReadLatchedAndDarkenTheEmitters) {
  Boot();
  static u16 masked, first, both;
  static bool firingAfter;
  static double litDuring, litAfter;
  static ProjectorError errors;
  static u32 valid, afterFault;
  WithDriver([this](CStrobeQuasso* q) {
    chip.Set(0x7C, 0x40);
    masked = q->InterruptCheck(q);
    Arm(q);
    chip.StrobeSignal(true);
    litDuring = chip.Current(1);
    valid = q->ValidateConfig(0);
    chip.Inject(chips::QuassoChip::Fault::kShortEmitter);
    litAfter = chip.Current(1);
    chip.StrobeSignal(false);
    first = q->InterruptCheck(q);
    firingAfter = q->ProjectorIsFiring(30 * 256, nullptr, nullptr);
    chip.Inject(chips::QuassoChip::Fault::kOverCurrent);
    both = q->InterruptCheck(q);
    q->GetProjectorErrors(&errors);
    afterFault = q->ValidateConfig(0);
  });
  EXPECT_EQ(masked, 0u);
  EXPECT_NEAR(litDuring, 1529.0, 9.86);
  EXPECT_EQ(valid, 0u);
  EXPECT_EQ(litAfter, 0.0);
  EXPECT_EQ(first, 0x8010u);  // the short: a drive fault in 0x80
  EXPECT_FALSE(firingAfter);
  EXPECT_EQ(both, 0x7C01u);  // the over-current comes first in table order
  EXPECT_EQ(errors.faults[0], 0x01);
  EXPECT_EQ(errors.faults[2], 0x10);
  EXPECT_EQ(errors.state[2], chips::QuassoChip::kFaulted);
  EXPECT_EQ(afterFault & 0x8000u, 0x8000u);
  EXPECT_TRUE(Has("Failed Fault State!"));
}

// The driver's module queries: the temperature sensor's temperature (read
// synchronously) and status, until the sensor is forgotten; the monitor's
// status and a capacitance mode it does not know.
TEST_F(QuassoBoard, ModuleSensorAndMonitorQueries) {
  Boot();
  sensor.temperatureC = 47.0;
  monitor.SetStatus(0x15);
  static int temperature, sensorStatus, afterForget, monitorStatus, unknownMode;
  static bool forgotten;
  WithDriver([](CStrobeQuasso* q) {
    temperature = q->SpecialFn(8, 5, 0, 0);
    sensorStatus = q->SpecialFn(8, 4, 0, 0);
    q->SpecialFn(8, 0xBEEFDAED, 0, 0);
    forgotten = q->TempSensorGet() == nullptr;
    afterForget = q->SpecialFn(8, 5, 0, 0);
    monitorStatus = q->SpecialFn(9, 4, 0, 0);
    unknownMode = q->SpecialFn(9, 3, 3, 0);
  });
  EXPECT_NEAR(temperature, 47.0, 2.58);
  EXPECT_EQ(sensorStatus, 0);
  EXPECT_TRUE(forgotten);
  EXPECT_EQ(afterForget, 0);
  EXPECT_TRUE(Has("Pemba not available."));
  EXPECT_EQ(monitorStatus, 0x15);
  EXPECT_EQ(unknownMode, 0);
  EXPECT_TRUE(Has("unknown parameter! 3"));
}

// The module's NTC read through the monitor's calibration, and through the
// driver's fixed formula when the module carries none, follows the module's
// temperature over the whole working range.
class QuassoNtc : public QuassoBoard, public ::testing::WithParamInterface<bool> {};

TEST_P(QuassoNtc, ReadingsFollowTheModule) {
  bool const calibrated = GetParam();
  Boot(calibrated);
  static std::vector<std::pair<double, float>> readings;
  readings.clear();
  WithDriver([this](CStrobeQuasso* q) {
    for (double c : {20.0, 30.0, 45.0, 60.0, 70.0, 80.0}) {
      chip.ambientC = c;
      sProjectorTemperature t = {};
      q->ProjectorTemperatureReadGet(&t);
      readings.push_back({c, t.ntcIdle});
    }
  });
  ASSERT_EQ(readings.size(), 6u);
  double worst = 0;
  for (auto [c, r] : readings) worst = std::max(worst, std::fabs(double(r) - c));
  std::printf("NTC %s: %.2f C at 30 C, %.2f C at 60 C, worst error %.2f C over 20-80 C\n",
              calibrated ? "through the calibration" : "by the fixed formula", double(readings[1].second),
              double(readings[3].second), worst);
  EXPECT_LE(worst, calibrated ? 0.5 : 1.0);
}

INSTANTIATE_TEST_SUITE_P(Module, QuassoNtc, ::testing::Bool());

// Hot module: held off at a 70 C NTC mean (no light while held), still held
// at 55 C without a module sensor reading, and back on below 60 C when the
// sensor reads cool too; the overheat event stays for validation.
TEST_F(QuassoBoard, ThermalHoldOffAtSeventyOnBelowSixty) {
  Boot();
  static float hotMean, coolMean;
  static u8 heldHot, heldWithoutSensor, heldCool;
  static double litWhileHeld, litAfterHold;
  static u32 validation;
  WithDriver([this](CStrobeQuasso* q) {
    Arm(q);
    chip.ambientC = 75.0;
    sensor.temperatureC = 50.0;
    Read(q);  // the sensor's first asynchronous reading
    sProjectorTemperature t = Read(q);
    hotMean = t.ntcActive;
    heldHot = q->ThermalOffGet();
    q->ProjectorModeControl(5, 0, 255, 0, nullptr);
    q->LEDTorchControl(u32(2));
    Wait(5);
    chip.StrobeSignal(true);
    litWhileHeld = chip.Current(1);
    chip.StrobeSignal(false);
    chip.ambientC = 55.0;
    sensor.faults.nackAddress = true;  // no sensor reading: -999
    for (int i = 0; i < 3; ++i) Read(q);
    heldWithoutSensor = q->ThermalOffGet();
    sensor.faults.nackAddress = false;
    sensor.temperatureC = 45.0;
    Read(q);
    Wait(2);
    t = Read(q);
    coolMean = t.ntcActive;
    heldCool = q->ThermalOffGet();
    q->ProjectorModeControl(5, 0, 255, 0, nullptr);
    q->LEDTorchControl(u32(2));
    Wait(5);
    chip.StrobeSignal(true);
    litAfterHold = chip.Current(1);
    chip.StrobeSignal(false);
    validation = q->ValidateConfig(0);
  });
  EXPECT_NEAR(hotMean, 75.0f, 1.0f);
  EXPECT_EQ(heldHot, 1);
  EXPECT_TRUE(Has("NTC overheated"));
  EXPECT_EQ(litWhileHeld, 0.0);
  EXPECT_EQ(heldWithoutSensor, 1);
  EXPECT_LT(coolMean, 60.0f);
  EXPECT_EQ(heldCool, 0);
  EXPECT_TRUE(Has("Projector back ON."));
  EXPECT_GT(litAfterHold, 0.0);
  EXPECT_EQ(validation & 0x40000u, 0x40000u);
  std::printf("thermal hold: NTC mean %.1f C off, %.1f C back on\n", double(hotMean), double(coolMean));
}

}  // namespace
