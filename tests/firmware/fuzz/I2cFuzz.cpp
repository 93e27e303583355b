// Replies of the I2C chips under bad input: the sensor (an IMX229 model on
// camera 0), a focus actuator on its bus, the power chip and the other
// cameras' modules answer the firmware's reads with bytes the input spoils,
// while the firmware probes them and then powers camera 0 on, sets it up and
// starts it streaming as a host driver would. The firmware must refuse what
// it cannot use, stay inside its buffers and still answer a command.
//
// Input: a first byte: bit 0 set starts from the firmware's first I2C
// transfer (the probes of the bring-up see the spoiled replies, and the rest
// of the boot runs per input), clear from "CTRL READY" (set-up and streaming
// only); bits 1-2 how a reply byte is spoiled (0 XOR-ed with an input byte, 1
// replaced by it, 2 replaced while the input lasts, then 0xFF, 3 every other
// reply byte XOR-ed). Then the bytes the replies are spoiled with, one per
// byte a chip puts on the bus, in bus order; past the input's end replies are
// left as they are.
#include <cstdlib>
#include <memory>
#include <optional>

#include "FuzzBoard.h"
#include "actuators.h"
#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "i2c.h"
#include "imx229.h"

namespace {

// The chips of the board the inputs start from (made once, before it boots).
struct Chips {
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  chips::AD5823Chip actuator;
  Chips() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    chips::Bus(chips::CameraBoard::SensorBus(host::Config{}.platformId, 0)).Attach(&actuator);
  }
};
Chips* gChips = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t const first = data[0];
  auto in = std::make_shared<fuzz::Input>(data + 1, size - 1);
  fuzz::BoardOptions options;
  options.start = (first & 1) ? fuzz::BoardOptions::Start::kFirstI2c : fuzz::BoardOptions::Start::kReady;
  options.beforeBoot = [] {
    if (gChips == nullptr) gChips = new Chips;
  };
  options.prepare = [in, mode = (first >> 1) & 3](host::HostDriver&) {
    auto count = std::make_shared<uint64_t>(0);
    auto spoil = [in, mode, count](uint8_t byte) -> uint8_t {
      uint64_t const n = (*count)++;
      if (!in->More()) return mode == 2 ? 0xFF : byte;
      switch (mode) {
        case 1:
        case 2: return in->U8();
        case 3: return (n & 1) ? byte : uint8_t(byte ^ in->U8());
        default: return uint8_t(byte ^ in->U8());
      }
    };
    chips::Chip* const all[] = {gChips->sensors->Sensor(0), &gChips->actuator, &gChips->cameras.Power(),
                                &gChips->cameras.Module(1), &gChips->cameras.Module(2), &gChips->cameras.Module(3)};
    for (chips::Chip* c : all)
      if (c != nullptr) c->faults.spoilRead = spoil;
  };
  return fuzz::Run(data, size, options, [&](fuzz::Board& board) {
    if (!board.Ready()) return;  // a bring-up refused its chips may stop short of "CTRL READY"
    fwtest::StreamOptions o;
    o.cameras = 0x1;
    o.buffersPerPool = 2;
    o.commandLimit = 100 * board::kMillisecond;
    o.returnLimit = 100 * board::kMillisecond;
    fwtest::StreamSession s(board.Raw(), o);
    if (s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) s.Stream(40 * board::kMillisecond);
    s.Stop();
    s.TearDown();
    // Whatever the chips said, the controller still serves.
    uint8_t cmd[28] = {};
    cmd[4] = uint8_t(CISP_CMD_CONFIG_GET);
    cmd[5] = uint8_t(CISP_CMD_CONFIG_GET >> 8);
    board.Finish(0);
    if (!board.PoweredDown() && !board.Command(cmd, sizeof cmd) && board.Left() != 0)
      fuzz::Fail("CONFIG_GET unanswered after the session");
  });
}
