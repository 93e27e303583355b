// The back pair's distortion queries as a host driver sends them: the
// information (0x7001) and the data (0x7002) of a channel's lens reach the
// pair's capture, which answers from the module's calibration and the
// distortion driver. On the display-link board the IMX405 on channel 0 takes
// its calibration from the host's syscfg copy; on the default board the
// IMX229 modules carry none and both queries fail with a zeroed reply. A
// command too short for its reply is refused with the buffer untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "i2c.h"
#include "imx405.h"
#include "nvmimage.h"
#include "receivers.h"
#include "world.h"

namespace {

constexpr uint32_t kDisplayLinkBoard = 0xC3A5;
constexpr uint32_t kInfoBytes = 12 + 204, kDataBytes = 12 + 2304;
constexpr uint32_t kParametersAt = 12 + 1764, kPoseAt = kParametersAt + 60, kExtrinsicAt = kPoseAt + 96;

uint32_t Get32(std::vector<uint8_t> const& b, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double GetDouble(std::vector<uint8_t> const& b, uint32_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// A syscfg record in host memory: 36-byte header (payload length at 32),
// payload revision 3 with the extrinsic block (model 1, set 1 translated
// by (10, 0, -2) mm and turned 1 degree about x) and the intrinsics block
// (focal length 4.5 mm, optical centre x 0.25 mm before model 1 turns it).
constexpr uint32_t kSyscfg = 0x0FC00000;

void PutF24(uint8_t* p, double v) {
  uint32_t const e = nvmgen::EncodeFloat24(float(v));
  p[0] = uint8_t(e), p[1] = uint8_t(e >> 8), p[2] = uint8_t(e >> 16);
}

void WriteSyscfg() {
  uint8_t* h = reinterpret_cast<uint8_t*>(uintptr_t(kSyscfg));
  uint32_t const length = 0x400;
  std::memset(h, 0, 36 + length);
  std::memcpy(h + 32, &length, 4);
  uint8_t* p = h + 36;
  p[2] = 3;
  p[0x16] = 0xA0;  // extrinsic at 0xA0
  p[0x1B] = 0x01;  // intrinsics at 0x100
  uint8_t* e = p + 0xA0;
  e[0x0B] = 1;
  PutF24(e + 0x0C, 10.0);
  PutF24(e + 0x12, -2.0);
  PutF24(e + 0x15, 1.0);
  uint8_t* b = p + 0x100;
  float const efl = 4.5f;
  std::memcpy(b + 0x0B, &efl, 4);
  PutF24(b + 0x18, 0.25);
}

class DistortionCommands : public fwtest::BoardTest {
 protected:
  // A channel command of `length` bytes, the channel word at 8, the rest
  // `fill`; the answer's status and bytes.
  struct Reply {
    uint16_t status = 0xFFFF;
    std::vector<uint8_t> bytes;
  };
  Reply Channel(uint32_t id, uint32_t channel, uint32_t length, uint8_t fill = 0) {
    std::vector<uint8_t> buffer(length, fill);
    CIspCmdWrite16(buffer.data(), 4, uint16_t(id));
    CIspCmdWrite16(buffer.data(), 6, 0);
    CIspCmdWrite32(buffer.data(), 8, channel);
    std::optional<fwtest::Answer> a = CommandBytes(buffer, length, 0, 500 * board::kMillisecond);
    Reply r;
    EXPECT_TRUE(a) << "no answer to " << std::hex << id;
    if (!a) return r;
    r.status = a->Status();
    r.bytes = a->bytes;
    return r;
  }
  void PowerOnAndSetUp(uint32_t mask) {
    fwtest::StreamOptions o;
    o.cameras = mask;
    session.emplace(*this, o);
    ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();
  }
  void TearDown() override {
    if (session) {
      session->Stop();
      session->TearDown();
      session->PowerOff();
      session.reset();
    }
    fwtest::BoardTest::TearDown();
    if (plugged) {
      plugged->Halt();
      chips::Bus(bus).Detach(plugged.get());
      chips::Bus(bus).Attach(&cameras->Module(0));
    }
  }

  std::unique_ptr<chips::CameraBoard> cameras;
  std::unique_ptr<chips::Imx405> plugged;
  int bus = -1;
  std::optional<fwtest::SensorModels> sensors;
  std::optional<fwtest::StreamSession> session;
};

// The IMX405's calibration from the syscfg copy answers both queries of
// channel 0 (the pair's destination lens): the information in millionths
// from the record's first doubles, the data with the record itself, the
// driver's working record (version 261 first), the lens pose the pair's
// extrinsic gives once both cameras are set up (the IMX229 on channel 1
// beside it) and the extrinsic; the working record's sensor size follows
// the configuration. Channel 1's module has no calibration: refused.
TEST_F(DistortionCommands, ACalibratedModuleAnswersInformationAndData) {
  cameras = std::make_unique<chips::CameraBoard>(kDisplayLinkBoard);
  world::Scene chart;
  chart.kind = world::SceneKind::kColourChart;
  sensors.emplace(*cameras, kDisplayLinkBoard, 0x2, chart);
  plugged = std::make_unique<chips::Imx405>();
  plugged->render.scene = chart;
  plugged->Connect(&isp::DisplayLink().FrontEnd(0));
  plugged->dpcd = [](uint32_t address) { return isp::DisplayLink().Dpcd(0, address); };
  bus = chips::CameraBoard::SensorBus(kDisplayLinkBoard, 0);
  chips::Bus(bus).Detach(&cameras->Module(0));
  chips::Bus(bus).Attach(plugged.get());
  host::Config c;
  c.platformId = kDisplayLinkBoard;
  c.bootArgs = std::vector<uint32_t>(18, 0);
  c.bootArgs[17] = kSyscfg;
  c.hostMemorySize = 0x04000000;
  BootToReady(c);
  ASSERT_FALSE(HasFatalFailure());
  WriteSyscfg();
  fwtest::StreamOptions o;
  o.cameras = 0x3;
  o.configuration = 2;
  o.perCamera[0] = {6, 16};  // the IMX405 binned, at its pedestal
  session.emplace(*this, o);
  ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();
  ASSERT_TRUE(Command(CISP_CMD_PRINT_ENABLE, 12, {1}));

  Reply info = Channel(CISP_CMD_CH_DISTORTION_INFO_GET, 0, kInfoBytes, 0x5A);
  ASSERT_EQ(info.status, 0) << TerminalText();
  ASSERT_EQ(info.bytes.size(), kInfoBytes);
  // Record byte 0x14 onwards: the optical centre (turned by model 1) first.
  EXPECT_EQ((int32_t)Get32(info.bytes, 12), -250000);
  EXPECT_TRUE(Has("Distortion Info:"));

  Reply data = Channel(CISP_CMD_CH_DISTORTION_DATA_GET, 0, kDataBytes, 0x5A);
  ASSERT_EQ(data.status, 0) << TerminalText();
  ASSERT_EQ(data.bytes.size(), kDataBytes);
  EXPECT_EQ(Get32(data.bytes, 12), 0xC306u) << "the module's record";
  EXPECT_DOUBLE_EQ(GetDouble(data.bytes, 16), 4.5);
  EXPECT_EQ(Get32(data.bytes, kParametersAt), 261u) << "the driver's working record";
  EXPECT_EQ(Get32(data.bytes, kExtrinsicAt), 0x9030u);
  // Lens 1's pose seen with x and y turned: the module's x translation of
  // 10 mm (turned by model 1) comes back as 10, z stays nearly -2 turned
  // by the 1 degree about x.
  EXPECT_NEAR(GetDouble(data.bytes, kPoseAt + 8 * 0), 1.0, 1e-6);
  EXPECT_NEAR(GetDouble(data.bytes, kPoseAt + 8 * 3), 10.0, 1e-3);
  EXPECT_NEAR(GetDouble(data.bytes, kPoseAt + 8 * 11), -2.0, 0.01);
  // Both camera pairs of the interleaved extrinsic printed by name.
  EXPECT_TRUE(Has("TELE_WIDE: trans (10.000"));
  EXPECT_TRUE(Has("WIDE_SWIDE: trans ("));

  EXPECT_NE(Channel(CISP_CMD_CH_DISTORTION_INFO_GET, 1, kInfoBytes).status, 0);
  EXPECT_NE(Channel(CISP_CMD_CH_DISTORTION_DATA_GET, 1, kDataBytes).status, 0);

  // The configuration gives the driver the lens's sensor size.
  EXPECT_EQ(Get32(data.bytes, kParametersAt + 4), 0u);
  ASSERT_TRUE(session->Configure()) << session->StepsText();
  data = Channel(CISP_CMD_CH_DISTORTION_DATA_GET, 0, kDataBytes);
  ASSERT_EQ(data.status, 0) << TerminalText();
  EXPECT_NE(Get32(data.bytes, kParametersAt + 4), 0u);
}

// Modules without a calibration fail both queries with a zeroed reply; a
// buffer one byte short of the reply is refused before anything is written.
TEST_F(DistortionCommands, NoCalibrationOrAShortBufferIsRefused) {
  cameras = std::make_unique<chips::CameraBoard>(host::Config{}.platformId);
  sensors.emplace(*cameras, host::Config{}.platformId, 0x3, world::Scene{});
  BootToReady();
  ASSERT_FALSE(HasFatalFailure());
  PowerOnAndSetUp(0x3);
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    uint32_t id, length;
    bool zeroed;  // the reply cleared, else untouched
  } const cases[] = {
      {CISP_CMD_CH_DISTORTION_INFO_GET, kInfoBytes, true},
      {CISP_CMD_CH_DISTORTION_DATA_GET, kDataBytes, true},
      {CISP_CMD_CH_DISTORTION_INFO_GET, kInfoBytes - 1, false},
      {CISP_CMD_CH_DISTORTION_DATA_GET, kDataBytes - 1, false},
  };
  for (Case const& k : cases) {
    for (uint32_t channel : {0u, 1u}) {
      Reply r = Channel(k.id, channel, k.length, 0x5A);
      EXPECT_NE(r.status, 0) << std::hex << k.id << std::dec << " " << k.length << " ch " << channel;
      ASSERT_EQ(r.bytes.size(), k.length);
      for (uint32_t i = 12; i < k.length; ++i)
        ASSERT_EQ(r.bytes[i], k.zeroed ? 0 : 0x5A) << std::hex << k.id << std::dec << " at " << i;
    }
  }
}

}  // namespace
