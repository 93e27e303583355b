// Every sensor driver's probe, on the booted board against its chip model,
// through one table of faults: the chip answering with another id, not
// acknowledging its address, not acknowledging the register address of the
// id read, and a chip without power. Each is refused; only another id gets a
// line naming what the chip answered; the probe's own miss is taken off the
// bus's error count; no probe leaves the chip streaming, and a refused chip
// is left as it was found.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <memory>
#include <string>

#include "SensorBus.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/SENSOR/IMX229/CImageSensorIMX229.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX314.h"
#include "drivers/SENSOR/IMX314/CImageSensorIMX354.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "drivers/SENSOR/OV7739/CImageSensorOV7739.h"
#include "drivers/SENSOR/OV9762/CImageSensorOV9762.h"
#include "drivers/SENSOR/VD56G0/CImageSensorVD56G0.h"
#include "fwtest/board_test.h"
#include "i2c.h"
#include "imx229.h"
#include "imx314.h"
#include "imx405.h"
#include "lumo/rtxc/CEnvironment.h"
#include "ov77xx.h"
#include "ov9762.h"
#include "vd56.h"

namespace {

enum class Fault { kNone, kWrongId, kNackAddress, kNackData, kNoPower };

struct FaultCase {
  char const* name;
  Fault fault;
};

FaultCase const kFaults[] = {
    {"no fault", Fault::kNone},
    {"wrong chip id", Fault::kWrongId},
    {"NACK on address", Fault::kNackAddress},
    {"NACK on data", Fault::kNackData},
    {"no power", Fault::kNoPower},
};

// What a driver's probe is tried on. Each sensor says: its model, how the
// model answers with another id, the probe list entry that finds it, the id
// the driver reports, the line a refused id gets, and what a found sensor
// leaves on the chip that a refused one must not.
struct Imx229Sensor {
  using Model = chips::Imx229;
  static constexpr char const* kName = "IMX229";
  static constexpr int kPart = 0x229;
  static constexpr char const* kRefusal = "IMX229: chip id 0x0230 is not the IMX229's, probe refused";
  static std::unique_ptr<Model> Make() { return std::make_unique<Model>(); }
  static void WrongId(Model& m) { m.Set(0x0001, 0x30); }
  static sImageSensorProbeEntry const* List() { return _sensorArray; }
  static ImageSensorProbe Probe() { return &CImageSensorIMX229::IsAttached; }
  static void Check(Model const&, bool) {}
};

struct Imx314Sensor {
  using Model = chips::Imx314;
  static constexpr char const* kName = "IMX314";
  static constexpr int kPart = 0x314;
  static constexpr char const* kRefusal = "IMX314: chip id 0x0315 is not the IMX314's, probe refused";
  static std::unique_ptr<Model> Make() { return std::make_unique<Model>(); }
  static void WrongId(Model& m) { m.Set(0x0001, 0x15); }
  static sImageSensorProbeEntry const* List() { return _sensorArrayZorvu_CH2; }
  static ImageSensorProbe Probe() { return &CImageSensorIMX314::IsAttached; }
  // The die register is unlocked only on the way to a sensor found.
  static void Check(Model const& m, bool found) { EXPECT_EQ(m.Unlocked(), found); }
};

struct Imx354Sensor {
  using Model = chips::Imx314;
  static constexpr char const* kName = "IMX354";
  static constexpr int kPart = 0x354;
  static constexpr char const* kRefusal = "IMX354: chip id 0x0315 is not the IMX354's, probe refused";
  static std::unique_ptr<Model> Make() { return std::make_unique<Model>(chips::Imx314::Die::kImx354); }
  static void WrongId(Model& m) { m.Set(0x0001, 0x15); }
  static sImageSensorProbeEntry const* List() { return _sensorArrayZorvu_CH2; }
  static ImageSensorProbe Probe() { return &CImageSensorIMX354::IsAttached; }
  static void Check(Model const& m, bool found) { EXPECT_EQ(m.Unlocked(), found); }
};

struct Imx405Sensor {
  using Model = chips::Imx405;
  static constexpr char const* kName = "IMX405";
  static constexpr int kPart = 0x405;
  static constexpr char const* kRefusal = "IMX405:IsAttached ID: 0x0415";
  static std::unique_ptr<Model> Make() { return std::make_unique<Model>(); }
  static void WrongId(Model& m) { m.Set(0x0001, 0x15); }
  static sImageSensorProbeEntry const* List() { return _sensorArrayDisplayLink; }
  static ImageSensorProbe Probe() { return &CImageSensorIMX405::IsAttached; }
  // The module memory is opened only for the sensor's own id.
  static void Check(Model const& m, bool found) { EXPECT_EQ(m.Value(0x3200), found ? 1 : 0); }
};

struct Ov7739Sensor {
  using Model = chips::Ov77xx;
  static constexpr char const* kName = "OV7739";
  static constexpr int kPart = 0x7739;
  static constexpr char const* kRefusal = "OV7739: chip id 0x7740 is not the OV7739's, probe refused";
  static std::unique_ptr<Model> Make() { return std::make_unique<Model>(0x39, false); }
  static void WrongId(Model& m) { m.Set(0x300B, 0x40); }
  static sImageSensorProbeEntry const* List() { return _sensorArray; }
  static ImageSensorProbe Probe() { return &CImageSensorOV7739::IsAttached; }
  static void Check(Model const& m, bool) { EXPECT_EQ(m.softResets, 0u); }
};

struct Ov9762Sensor {
  using Model = chips::Ov9762;
  static constexpr char const* kName = "OV9762";
  static constexpr int kPart = 0x9762;
  static constexpr char const* kRefusal = "OV9762: chip id 0x9760 is not the OV9762's, probe refused";
  static std::unique_ptr<Model> Make() { return std::make_unique<Model>(); }
  static void WrongId(Model& m) { m.Set(0x0001, 0x60); }
  static sImageSensorProbeEntry const* List() { return _sensorArray; }
  static ImageSensorProbe Probe() { return &CImageSensorOV9762::IsAttached; }
  // A found sensor had its module memory read at creation, bank by bank out
  // of standby.
  static void Check(Model const& m, bool found) { EXPECT_EQ(m.otpBankLoads, found ? 64u : 0u); }
};

template <uint16_t kDevice, uint8_t kMinor>
struct Vd56Sensor {
  using Model = chips::Vd56;
  static constexpr char const* kName = kDevice == 0x5062 ? "VD56G2" : "VD56G0";
  static constexpr int kPart = 0xD56;
  static constexpr char const* kRefusal = "VD56G0: UNRECOGNIZED DID 5063";
  static std::unique_ptr<Model> Make() {
    chips::Vd56::Options o;
    o.deviceId = kDevice;
    o.major = 0x0B;
    o.minor = kMinor;
    return std::make_unique<Model>(o);
  }
  static void WrongId(Model& m) { m.Set(0x0001, 0x63); }
  static sImageSensorProbeEntry const* List() { return _sensorArrayZorvu_CH3; }
  static ImageSensorProbe Probe() { return &CImageSensorVD56G0::IsAttached; }
  // A refused chip is not booted: it stays where it came up.
  static void Check(Model const& m, bool found) {
    if (!found) {
      EXPECT_EQ(m.StateValue(), chips::Vd56::kSystemUp);
    }
  }
};

template <class S>
class SensorProbeFaults : public fwtest::BoardTest {};

using Sensors = ::testing::Types<Imx229Sensor, Imx314Sensor, Imx354Sensor, Imx405Sensor, Ov7739Sensor, Ov9762Sensor,
                                 Vd56Sensor<0x5060, 0x05>, Vd56Sensor<0x5062, 0x01>>;
struct SensorName {
  template <class S>
  static std::string GetName(int) {
    return S::kName;
  }
};
TYPED_TEST_SUITE(SensorProbeFaults, Sensors, SensorName);

// The entry of the sensor's probe list for its driver (the list image
// capture walks for the channel it sits on).
CImageSensor* ProbeThroughList(sImageSensorProbeEntry const* list, ImageSensorProbe probe, CSMBusController* bus,
                               char const* name) {
  for (sImageSensorProbeEntry const* e = list; e->probe != nullptr; ++e)
    if (e->probe == probe) return e->probe(bus, name, CEnvironment::instance, nullptr, 0, 0);
  ADD_FAILURE() << name << ": no entry in its probe list";
  return nullptr;
}

TYPED_TEST(SensorProbeFaults, EachFaultIsRefusedAndOnlyAnotherIdIsNamed) {
  using S = TypeParam;
  for (FaultCase const& c : kFaults) {
    std::unique_ptr<typename S::Model> model = S::Make();
    switch (c.fault) {
      case Fault::kNone: break;
      case Fault::kWrongId: S::WrongId(*model); break;
      case Fault::kNackAddress: model->faults.nackAddress = true; break;
      case Fault::kNackData: model->faults.nackDataAfter = 0; break;
      case Fault::kNoPower: model->rail = false; break;
    }
    chips::Bus(0).Attach(model.get());
    uint8_t const address = model->Address();
    int part = -1;
    bool streamingAfter = true;
    u32 errorsBefore = 0, errorsAfter = 0;
    ASSERT_TRUE(this->RunInTask(
        [&] {
          CSMBusController* bus = sensortest::NewBus();
          // What one failing read of the chip costs the bus's error count:
          // the probe takes one miss of it off again.
          u8 reg[2] = {0, 0}, id[2];
          u32 const e0 = bus->ErrorCountGet();
          bus->Read(address, reg, 2, id, 2, CSMBusController::kForever);
          u32 const readCost = bus->ErrorCountGet() - e0;
          errorsBefore = bus->ErrorCountGet() + readCost - (readCost != 0 ? 1 : 0);
          CImageSensor* s = ProbeThroughList(S::List(), S::Probe(), bus, S::kName);
          errorsAfter = bus->ErrorCountGet();
          part = s != nullptr ? s->IDGet() : -1;
          streamingAfter = model->Streaming();
          delete s;
        },
        {}, 2 * board::kSecond))
        << S::kName << ", " << c.name;
    bool const named = this->Has(S::kRefusal);
    bool const anyRefusal = this->Has("probe refused");
    this->Shutdown();
    chips::Bus(0).Detach(model.get());
    bool const found = c.fault == Fault::kNone;
    bool const wrongId = c.fault == Fault::kWrongId;
    EXPECT_EQ(part, found ? S::kPart : -1) << S::kName << ", " << c.name;
    EXPECT_EQ(named, wrongId) << S::kName << ", " << c.name;
    if (!wrongId) {
      EXPECT_FALSE(anyRefusal) << S::kName << ", " << c.name;
    }
    EXPECT_EQ(errorsAfter, errorsBefore) << S::kName << ", " << c.name;
    EXPECT_FALSE(streamingAfter) << S::kName << ", " << c.name;
    {
      SCOPED_TRACE(std::string(S::kName) + ", " + c.name);
      S::Check(*model, found);
    }
  }
}

}  // namespace
