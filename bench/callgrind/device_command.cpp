// One device channel command measured under callgrind (bench/device-command.sh):
// with camera 0 powered and set up (its sensor found), the sensor temperature
// query CISP_CMD_CH_SENSOR_TEMPERATURE_GET on channel 0 goes from the host
// model to the base layer's handler, through the capture object to the sensor
// driver's register read on the camera's bus, and back: "getter". A query
// before the measured one warms the path up. Run alone it prints what the
// query answered and its virtual time.
#include <cstdio>
#include <cstring>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

std::optional<hostdrv::Answer> Temperature(fwtest::Board& b) {
  std::vector<uint8_t> buffer(16, 0);
  CIspCmdWrite16(buffer.data(), 4, CISP_CMD_CH_SENSOR_TEMPERATURE_GET);
  CIspCmdWrite32(buffer.data(), 8, 0);
  return b.CommandBytes(buffer, 16, 0, 500 * board::kMillisecond);
}

}  // namespace

int main() {
  host::Config config;
  chips::CameraBoard cameras(config.platformId);
  fwtest::SensorModels sensors(cameras, config.platformId, 0x1, world::Scene{});
  fwtest::Board b;
  b.BootFromReset(config);
  if (!b.RunToReady()) {
    std::printf("getter: the firmware did not reach CTRL READY\n");
    return 1;
  }
  fwtest::StreamOptions opt;
  fwtest::StreamSession s(b, opt);
  if (!(s.PowerOn() && s.SetUp())) {
    std::printf("getter: the session stopped at %s\n", s.FirstFailure().c_str());
    return 1;
  }
  bool const warm = Temperature(b).has_value();
  board::Time const start = board::Now();
  CALLGRIND_TOGGLE_COLLECT;
  std::optional<hostdrv::Answer> a = Temperature(b);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT("getter");
  bool const ok = warm && a && a->Status() == 0 && a->bytes.size() >= 16;
  int32_t t = 0;
  if (ok) std::memcpy(&t, a->bytes.data() + 12, 4);
  std::printf("getter: CISP_CMD_CH_SENSOR_TEMPERATURE_GET %s (%d degrees) in %llu ns of virtual time\n",
              ok ? "answered" : "not answered", t, static_cast<unsigned long long>(board::Now() - start));
  s.TearDown();
  s.PowerOff();
  return ok ? 0 : 1;
}
