// The host drives a camera's devices through channel commands on "IO", as
// a host driver does, and the chip models show what reached them:
//   I2C:       a read sends the sub-address most significant byte first and
//              answers the chip's bytes; a write changes the chip; a chip
//              that does not answer and lengths beyond the command's words
//              fail with the reply untouched
//   memory:    the sensor's module memory and device NVM reads give the
//              OTP's bytes; a reload reads changed bytes; unknown devices
//              are refused
//   sensor:    the frame rate moves the sensor's frame interval on the
//              virtual clock; a rate before a configuration or of 0 changes
//              nothing; a test pattern shows in the frames; standby stops
//              them; power off leaves the sensor unanswering on its bus
//   torch:     the level lights the LED chip with its code, off darkens it
//   registers: the register file load writes consecutive ISP registers
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspCmd.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/AF/CAFNorrow.h"
#include "filters/IC/CICBase.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "fwtest/flows.h"
#include "controller/target/eCIspCmdID.h"
#include "eeprom.h"
#include "flash.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/special.h"
#include "fwtest/stream.h"
#include "i2c.h"
#include "imx229.h"
#include "tulvane.h"
#include "isp_model.h"
#include "world.h"

namespace {

using fwtest::Answer;

uint32_t Get32(std::vector<uint8_t> const& b, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class DeviceCommands : public fwtest::BoardTest {
 protected:
  // Camera 0 powered and set up (its sensor found, its module memory read).
  void Boot(uint32_t mask = 0x1) {
    sensors.emplace(cameras, host::Config{}.platformId, mask, world::Scene{});
    BootToReady();
    ASSERT_FALSE(HasFatalFailure());
    session.emplace(*this, options);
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
  }

  // A channel command of `length` bytes: the channel word at 8, u32 words
  // from 12 (the rest zero); the answer's status and bytes.
  struct Reply {
    uint16_t status = 0xFFFF;
    std::vector<uint8_t> bytes;
    uint32_t U32(uint32_t at) const { return at + 4 <= bytes.size() ? Get32(bytes, at) : 0xDEADDEADu; }
  };
  Reply Channel(uint32_t id, uint32_t channel, uint32_t length, std::vector<uint32_t> const& words = {},
                std::function<void(uint8_t*)> const& fill = {}) {
    std::vector<uint8_t> buffer(length, 0);
    CIspCmdWrite16(buffer.data(), 4, uint16_t(id));
    CIspCmdWrite32(buffer.data(), 8, channel);
    for (size_t i = 0; i < words.size(); ++i) std::memcpy(buffer.data() + 12 + 4 * i, &words[i], 4);
    if (fill) fill(buffer.data());
    std::optional<Answer> a = CommandBytes(buffer, length, 0, 500 * board::kMillisecond);
    Reply r;
    EXPECT_TRUE(a) << "no answer to " << std::hex << id;
    if (!a) return r;
    r.status = a->Status();
    r.bytes = a->bytes;
    return r;
  }

  // Camera 0 streaming, its sensor keeping its frames, and its capture
  // object, whose special function 1 takes exposure control's stream
  // pause word (0x30000000 pauses, 0x30000001 resumes).
  void StreamForPause() {
    Boot();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(session->Configure() && session->Lend() && session->Start()) << session->FirstFailure();
    session->Stream(100 * board::kMillisecond);
    auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    capture = msc->ChannelRecord(0)->imageCapture;
    ASSERT_NE(capture, nullptr);
    sensors->Sensor(0)->keepFrames = true;
  }
  // The frames the sensor sends and the host receives while streaming `span`.
  std::pair<size_t, uint32_t> Sent(board::Time span) {
    auto delivered = [&] {
      auto const c = session->Counts().find(0);
      return c == session->Counts().end() ? 0u : c->second.frames;
    };
    sensors->Sensor(0)->frames.clear();
    uint32_t const from = delivered();
    session->Stream(span);
    return std::make_pair(sensors->Sensor(0)->frames.size(), delivered() - from);
  }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::optional<fwtest::StreamSession> session;
  fwtest::StreamOptions options;
  CObject* capture = nullptr;
};

// The I2C commands on channel 2's bus (its own, by the channel's number)
// against a module EEPROM there: 2-byte sub-addresses, up to 4 data bytes.
class DeviceI2C : public DeviceCommands {
 protected:
  void SetUp() override {
    eeprom.Load({0xC1, 0xC2, 0xC3, 0xC4}, 0x1234);
    chips::Bus(2).Attach(&eeprom);
    Boot();
  }
  void TearDown() override {
    DeviceCommands::TearDown();
    chips::Bus(2).Detach(&eeprom);
  }
  Reply I2C(uint32_t id, uint32_t address, uint32_t sub, uint32_t subLength, uint32_t data, uint32_t dataLength) {
    return Channel(id, 2, 32, {address, sub, subLength, data, dataLength});
  }
  chips::Eeprom eeprom{32768};
};

TEST_F(DeviceI2C, ReadSendsTheSubAddressFirstAndAnswersTheChipsBytes) {
  chips::I2cBus& bus = chips::Bus(2);
  bus.transfers.clear();
  Reply r = I2C(CISP_CMD_CH_I2C_READ, chips::Eeprom::kAddress, 0x1234, 2, 0xA5A5A5A5, 2);
  ASSERT_EQ(r.status, 0) << TerminalText();
  EXPECT_EQ(r.U32(24), 0xC1C20000u);  // the first byte in bits 24-31
  ASSERT_EQ(bus.transfers.size(), 2u);
  EXPECT_FALSE(bus.transfers[0].read);
  EXPECT_EQ(bus.transfers[0].bytes, (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_TRUE(bus.transfers[1].read);
  EXPECT_EQ(bus.transfers[1].bytes, (std::vector<uint8_t>{0xC1, 0xC2}));
}

TEST_F(DeviceI2C, WriteChangesTheChipAndReadsBack) {
  Reply w = I2C(CISP_CMD_CH_I2C_WRITE, chips::Eeprom::kAddress, 0x0100, 2, 0x5A6B, 2);
  ASSERT_EQ(w.status, 0) << TerminalText();
  EXPECT_EQ(eeprom.Content()[0x100], 0x5A);
  EXPECT_EQ(eeprom.Content()[0x101], 0x6B);
  // The part acknowledges again after its write cycle.
  RunFor(2 * chips::Eeprom::kWriteCycle);
  Reply r = I2C(CISP_CMD_CH_I2C_READ, chips::Eeprom::kAddress, 0x0100, 2, 0, 2);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.U32(24), 0x5A6B0000u);
}

// Failures answer status 1 and leave the reply word: a device that does not
// acknowledge (after its address went out), and lengths beyond the command's
// four-byte words, refused before the bus is touched.
TEST_F(DeviceI2C, AbsentDevicesAndLongLengthsFailWithTheReplyUntouched) {
  struct Case {
    char const* what;
    uint32_t id, address, subLength, dataLength;
    size_t transfers;
  } const cases[] = {
      {"read of an absent device", CISP_CMD_CH_I2C_READ, 0x33, 2, 2, 5},  // the controller tries five times
      {"write of an absent device", CISP_CMD_CH_I2C_WRITE, 0x33, 2, 2, 5},
      {"sub-address of 5 bytes", CISP_CMD_CH_I2C_READ, chips::Eeprom::kAddress, 5, 2, 0},
      {"read of 5 bytes", CISP_CMD_CH_I2C_READ, chips::Eeprom::kAddress, 2, 5, 0},
      {"write of 8 bytes", CISP_CMD_CH_I2C_WRITE, chips::Eeprom::kAddress, 2, 8, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    chips::Bus(2).transfers.clear();
    Reply r = I2C(c.id, c.address, 0x1234, c.subLength, 0xA5A5A5A5, c.dataLength);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.U32(24), 0xA5A5A5A5u);
    EXPECT_EQ(chips::Bus(2).transfers.size(), c.transfers);
    for (chips::Transfer const& t : chips::Bus(2).transfers) EXPECT_FALSE(t.acked);
  }
  EXPECT_EQ(eeprom.Content()[0x1234], 0xC1);
}

// Module memory: the sensor's OTP as the driver read it at power-on, by the
// sensor command (size at 12, count at 16, bytes from 20) and the device
// command (device 0; count at 20, bytes from 24); a host size beyond the
// command is held to it; a reload reads the changed OTP.
TEST_F(DeviceCommands, ModuleMemoryReadsGiveTheOtpBytesAndAReloadReadsChangedOnes) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<uint8_t> const otp = sensors->Sensor(0)->otp;
  Reply s = Channel(CISP_CMD_CH_SENSOR_NVM_GET, 0, 20 + 64, {64});
  ASSERT_EQ(s.status, 0) << TerminalText();
  ASSERT_EQ(s.U32(16), 64u);
  EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin() + 20, s.bytes.begin() + 84),
            std::vector<uint8_t>(otp.begin(), otp.begin() + 64));

  Reply d = Channel(CISP_CMD_CH_DEVICE_NVM_GET, 0, 24 + 32, {0, 4096});  // asks more than the command holds
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.U32(20), 32u);
  EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin() + 24, d.bytes.begin() + 56),
            std::vector<uint8_t>(otp.begin(), otp.begin() + 32));
  std::printf("module memory: %u and %u bytes read, both the OTP's\n", s.U32(16), d.U32(20));

  for (uint32_t i = 48; i < 64; ++i) sensors->Sensor(0)->otp[i] = uint8_t(0xF0 + i);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_NVM_RELOAD, 0, 20, {0, 64}).status, 0) << TerminalText();
  Reply again = Channel(CISP_CMD_CH_SENSOR_NVM_GET, 0, 20 + 64, {64});
  ASSERT_EQ(again.status, 0);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(again.bytes[20 + i], i < 48 ? otp[i] : uint8_t(0xF0 + i)) << i;
}

TEST_F(DeviceCommands, UnknownMemoryDevicesAreRefusedAndLogged) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Channel(CISP_CMD_CH_DEVICE_NVM_GET, 0, 40, {1, 16}).status, 1);
  EXPECT_TRUE(Has("CMD = 0x149: UNKNOWN COMMAND"));
  Reply n = Channel(CISP_CMD_CH_NVSTORAGE_DATA_GET, 0, 40, {6, 16, 0x77});
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(n.U32(20), 0x77u);
  EXPECT_TRUE(Has("Unknown NVStorage device 6."));
  EXPECT_EQ(Channel(CISP_CMD_CH_NVSTORAGE_DATA_SET, 0, 16, {2}).status, 0);
  EXPECT_EQ(Channel(CISP_CMD_CH_NVSTORAGE_DATA_SET, 0, 16, {6}).status, 1);
}

// The sensor's frame rate on the virtual clock: the binned mode at 30 and
// then 15 frames a second (its own 119.9 until then, no AE rate asked); the
// frame interval follows after the sensor's delay. Before a configuration
// the command changes nothing; a rate of 0 is refused. Custom settings are
// written at the stream start; the streaming sensor's temperature follows
// its die's.
TEST_F(DeviceCommands, FrameRateMovesTheSensorsFrameIntervalAndTheTemperatureIsRead) {
  options.configuration = 2;
  options.frameRate = 0;
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  chips::Imx229& sensor = *sensors->Sensor(0);
  EXPECT_EQ(Channel(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 16, {15u << 8}).status, 0);  // no configuration yet
  {
    // What the host's answer does not carry: the controller's extra status
    // says nothing was done (2: no configuration), as a data file's loader
    // sees it.
    CDSControllerBase* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
    ASSERT_NE(msc, nullptr);
    alignas(8) uint8_t body[16] = {};
    CIspCmdWrite16(body, 4, CISP_CMD_CH_SENSOR_FRAME_RATE_SET);
    CIspCmdWrite16(body, 12, 15u << 8);
    u32 reply = 16, extra = 0;
    EXPECT_EQ(msc->ChannelCommand(reinterpret_cast<uCIspCmd*>(body), 16, &reply, &extra, false), 0u);
    EXPECT_EQ(extra, 2u);
  }
  // Two custom register settings, written over the mode's at the stream start.
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 0, 206, {}, [](uint8_t* p) {
              CIspCmdWrite16(p, 12, 2);
              CIspCmdWrite16(p, 14, 0x4540);
              CIspCmdWrite16(p, 16, 0x4750);
              p[142] = 0x5A;
              p[143] = 0x3C;
            }).status, 0) << TerminalText();
  ASSERT_TRUE(session->Configure() && session->Lend() && session->Start()) << session->FirstFailure();
  EXPECT_EQ(sensors->Sensor(0)->Value(0x4540), 0x5A);
  EXPECT_EQ(sensors->Sensor(0)->Value(0x4750), 0x3C);
  session->Stream(200 * board::kMillisecond);
  sensor.keepFrames = true;
  // The mean frame interval (ms) of the frames started over `span`.
  auto interval = [&](board::Time span) {
    sensor.frames.clear();
    session->Stream(span);
    std::vector<chips::SensorFrame> const& f = sensor.frames;
    EXPECT_GE(f.size(), 3u);
    if (f.size() < 3) return 0.0;
    // The last frames: the first of the span may still be the old rate's.
    return double(f.back().start - f[f.size() / 2].start) / double(f.size() - 1 - f.size() / 2) / 1e6;
  };
  double const own = interval(100 * board::kMillisecond);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 16, {30u << 8}).status, 0) << TerminalText();
  double const at30 = interval(500 * board::kMillisecond);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 16, {15u << 8}).status, 0);
  double const at15 = interval(800 * board::kMillisecond);
  EXPECT_EQ(Channel(CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 0, 16, {0}).status, 1);
  double const after0 = interval(400 * board::kMillisecond);
  std::printf("frame interval: mode's own %.4f ms, asked 30 fps %.4f ms, 15 fps %.4f ms, after a refused 0 %.4f ms\n",
              own, at30, at15, after0);
  // Within 0.1 %: the frame length comes from the mode's native rate word
  // (119.9), a little below what its clocks give.
  EXPECT_NEAR(at30, 1000.0 / 30, 1000.0 / 30 * 1e-3);
  EXPECT_NEAR(at15, 1000.0 / 15, 1000.0 / 15 * 1e-3);
  EXPECT_EQ(after0, at15);

  // The die temperature, as the sensor's thermometer converts it while
  // streaming (in whole degrees).
  Reply t = Channel(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 0, 16);
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(int32_t(t.U32(12)), 40);
  sensor.temperatureC = 57.5;
  session->Stream(100 * board::kMillisecond);
  t = Channel(CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 0, 16);
  std::printf("temperature: 40 and then %d degrees read\n", int32_t(t.U32(12)));
  EXPECT_EQ(int32_t(t.U32(12)), 57);

}

// The sensor's own switches while it streams: a test pattern on (colour
// bars) and off again, in the frames the model sends; standby stops the
// frames for as long as the host keeps it, and its resume brings them back.
// Then, in standby, the camera's power off (the sensor no longer
// acknowledges on its bus, read as the host reads it) and on again (its
// chip id answers); the stop in standby ends.
TEST_F(DeviceCommands, TestPatternStandbyAndPowerReachTheSensor) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  chips::Imx229& sensor = *sensors->Sensor(0);
  ASSERT_TRUE(session->Configure() && session->Lend() && session->Start()) << session->FirstFailure();
  session->Stream(100 * board::kMillisecond);
  sensor.keepFrames = true;
  auto patterns = [&](board::Time span) {
    sensor.frames.clear();
    session->Stream(span);
    std::vector<uint16_t> p;
    for (chips::SensorFrame const& f : sensor.frames) p.push_back(f.patternMode);
    return p;
  };
  // The word at +12 switches the pattern on (not 0) or off; the one at +14
  // names the sensor's pattern.
  auto pattern = [&](uint16_t which, uint16_t enable) {
    return Channel(CISP_CMD_CH_SENSOR_TEST_PATTERN_CONFIG, 0, 16, {}, [&](uint8_t* p) {
             CIspCmdWrite16(p, 12, enable);
             CIspCmdWrite16(p, 14, which);
           }).status;
  };
  ASSERT_EQ(pattern(0, 1), 0) << TerminalText();  // the sensor's first pattern: colour bars
  std::vector<uint16_t> on = patterns(300 * board::kMillisecond);
  ASSERT_EQ(pattern(0, 0), 0);
  std::vector<uint16_t> off = patterns(300 * board::kMillisecond);
  ASSERT_GE(on.size(), 4u);
  ASSERT_GE(off.size(), 4u);
  // The frame in flight when each command came may still be the old one's.
  for (size_t i = 2; i < on.size(); ++i) EXPECT_EQ(on[i], 2) << i;
  for (size_t i = 2; i < off.size(); ++i) EXPECT_EQ(off[i], 0) << i;

  // Standby holds for longer than the frame-done time-out (4 frame times):
  // no frame reaches the sensor interface or the host, nothing is
  // recovered; the resume brings the frames back.
  auto delivered = [&] {
    auto const c = session->Counts().find(0);
    return c == session->Counts().end() ? 0u : c->second.frames;
  };
  size_t const logged = host->Terminal().size();
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_STREAM_STANDBY, 0, 16, {1}).status, 0) << TerminalText();
  session->Stream(50 * board::kMillisecond);
  EXPECT_FALSE(sensor.Streaming());
  uint32_t const before = delivered();
  std::vector<uint16_t> const standby = patterns(300 * board::kMillisecond);
  uint32_t const receivedInStandby = delivered() - before;
  EXPECT_TRUE(standby.empty()) << standby.size() << " frames in standby";
  EXPECT_EQ(receivedInStandby, 0u);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_STREAM_STANDBY, 0, 16, {0}).status, 0) << TerminalText();
  EXPECT_TRUE(sensor.Streaming());
  uint32_t const resumedFrom = delivered();
  std::vector<uint16_t> const resumed = patterns(300 * board::kMillisecond);
  uint32_t const received = delivered() - resumedFrom;
  EXPECT_GE(resumed.size(), 7u);
  EXPECT_GE(received, 5u);
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& line = host->Terminal()[i].text;
    EXPECT_EQ(line.find("Frame done timeout"), std::string::npos) << line;
    EXPECT_EQ(line.find("error recovery"), std::string::npos) << line;
  }
  std::printf("test pattern: %zu frames with bars, %zu without; standby: %zu frames in 300 ms (%u at the host), "
              "after the resume %zu in 300 ms (%u at the host)\n",
              on.size(), off.size(), standby.size(), receivedInStandby, resumed.size(), received);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_STREAM_STANDBY, 0, 16, {1}).status, 0);
  session->Stream(200 * board::kMillisecond);

  // The sensor's chip id (0x0000, two bytes) through the host's I2C read on
  // the sensor's bus.
  auto chipId = [&] {
    return Channel(CISP_CMD_CH_I2C_READ, 1, 32, {chips::Imx229::kAddress, 0, 2, 0x5A5A5A5A, 2});
  };
  Reply id = chipId();
  ASSERT_EQ(id.status, 0) << TerminalText();
  EXPECT_EQ(id.U32(24), 0x02290000u);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_POWER_OFF, 0, 12).status, 0) << TerminalText();
  EXPECT_FALSE(sensor.Powered());
  Reply dark = chipId();
  EXPECT_EQ(dark.status, 1);
  EXPECT_EQ(dark.U32(24), 0x5A5A5A5Au);
  ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_POWER_ON, 0, 12).status, 0);
  EXPECT_TRUE(sensor.Powered());
  EXPECT_EQ(chipId().U32(24), 0x02290000u);
  // A stop in standby ends without a frame (the stop's own time-out).
  size_t const stopFrom = host->Terminal().size();
  EXPECT_TRUE(session->Stop()) << session->FirstFailure();
  bool held = false;
  for (size_t i = stopFrom; i < host->Terminal().size(); ++i)
    held = held || host->Terminal()[i].text.find("sensor in host standby at the stop") != std::string::npos;
  EXPECT_TRUE(held) << TerminalText();
}

// Exposure control's stream pause on a sensor whose Standby(false) stops
// it: the pause takes the sensor to standby after two more frames and no
// frame comes while it holds (longer than the frame-done time-out); the
// resume brings the frames back within a few frame times, with no time-out
// or recovery on the way.
TEST_F(DeviceCommands, StreamPauseAndResumeBringTheFramesBack) {
  ASSERT_NO_FATAL_FAILURE(StreamForPause());
  chips::Imx229& sensor = *sensors->Sensor(0);
  CObject* const ic = capture;
  size_t const logged = host->Terminal().size();
  // Exposure control's word: 0x30000000 pauses, 0x30000001 resumes.
  ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 1, 0, 0));
  session->Stream(200 * board::kMillisecond);
  EXPECT_FALSE(sensor.Streaming());
  auto const paused = Sent(300 * board::kMillisecond);
  EXPECT_EQ(paused.first, 0u);
  EXPECT_EQ(paused.second, 0u);
  ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 1, 0, 1));
  auto const resumed = Sent(200 * board::kMillisecond);
  EXPECT_TRUE(sensor.Streaming());
  EXPECT_GE(resumed.first, 4u);
  EXPECT_GE(resumed.second, 2u);
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& line = host->Terminal()[i].text;
    EXPECT_EQ(line.find("Frame done timeout"), std::string::npos) << line;
    EXPECT_EQ(line.find("error recovery"), std::string::npos) << line;
  }
  std::printf("stream pause: %zu frames in 300 ms (%u at the host); after the resume %zu in 200 ms (%u at the host)\n",
              paused.first, paused.second, resumed.first, resumed.second);
}

// A restart of the channel ends a stream pause (the sensor leaves the
// pause's standby, and a pause still counting down is dropped): after a
// stalled sensor recovered while the pause counts down, and after the host's
// standby and resume while paused, the frames come back without a resume
// word, and the resume word sent later finds no pause and changes nothing.
TEST_F(DeviceCommands, ARestartDuringAStreamPauseEndsThePause) {
  ASSERT_NO_FATAL_FAILURE(StreamForPause());
  chips::Imx229& sensor = *sensors->Sensor(0);
  CObject* const ic = capture;
  struct Case {
    char const* what;
    std::function<void()> restart;
    int recoveries;  // the error recoveries it takes
  } const cases[] = {
      {"a sensor stall recovered while the pause counts down",
       [&] {
         ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 1, 0, 0));
         sensor.Halt();
       },
       1},
      {"the host's standby and resume while paused",
       [&] {
         ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 1, 0, 0));
         session->Stream(200 * board::kMillisecond);
         EXPECT_FALSE(sensor.Streaming()) << "not paused";
         ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_STREAM_STANDBY, 0, 16, {1}).status, 0) << TerminalText();
         ASSERT_EQ(Channel(CISP_CMD_CH_SENSOR_STREAM_STANDBY, 0, 16, {0}).status, 0) << TerminalText();
       },
       0},
  };
  for (Case const& c : cases) {
    size_t const logged = host->Terminal().size();
    c.restart();
    ASSERT_FALSE(HasFatalFailure()) << c.what;
    auto const after = Sent(400 * board::kMillisecond);  // the stall's time-out included
    EXPECT_TRUE(sensor.Streaming()) << c.what;
    EXPECT_GE(after.first, 6u) << c.what;
    EXPECT_GE(after.second, 4u) << c.what;
    ASSERT_TRUE(fwtest::RunSpecial(*this, ic, 1, 0, 1));
    auto const resumed = Sent(200 * board::kMillisecond);
    EXPECT_TRUE(sensor.Streaming()) << c.what;
    EXPECT_GE(resumed.first, 5u) << c.what;
    EXPECT_GE(resumed.second, 3u) << c.what;
    int recoveries = 0;
    for (size_t i = logged; i < host->Terminal().size(); ++i) {
      std::string const& line = host->Terminal()[i].text;
      recoveries += line.find("Perform error recovery") != std::string::npos;
      EXPECT_EQ(line.find("stream pause too short"), std::string::npos) << c.what << ": " << line;
    }
    EXPECT_EQ(recoveries, c.recoveries) << c.what;
    std::printf("%s: %zu sensor frames in 400 ms (%u at the host) without a resume; after the resume word %zu in "
                "200 ms (%u at the host)\n",
                c.what, after.first, after.second, resumed.first, resumed.second);
  }
}

// The focus filter's property writes, as a recording stand-in sees them (the
// focus loop is not built): channel, property, value.
struct FocusWrite {
  unsigned long channel;
  unsigned property, value;
  bool operator==(FocusWrite const& o) const {
    return channel == o.channel && property == o.property && value == o.value;
  }
};
std::vector<FocusWrite> gFocusWrites;

class RecordingFocus : public CAFNorrow {
 public:
  RecordingFocus(char const* name, CObject* parent, int priority) : CAFNorrow(name, parent, priority, 0, 4) {}
  int PropertyWrite(unsigned long channel, unsigned int property, unsigned int value, int timeout) override {
    gFocusWrites.push_back({channel, property, value});
    return CAFNorrow::PropertyWrite(channel, property, value, timeout);
  }
};

// The pipeline assembly's flow with the recording focus filter in place of
// its own (the flow makes one only when it has none).
class FocusRecordingFlow : public CImageFlowVuno {
 public:
  FocusRecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                     unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n) {
    hAF = new RecordingFocus("RecordingFocus", this, priority + 3);
  }
};

// The torch on the LED chip of camera 0: a level lights it at that share of
// the torch's maximum current, which bounds later levels; off darkens it;
// colour mode 4 is answered without a call; an NTC fault reads back. The
// focus filter hears the torch's state (property 0x749).
class DeviceTorch : public DeviceCommands {
 protected:
  void SetUp() override {
    chips::Bus(1).Attach(&chip);
    gFocusWrites.clear();
    CDSControllerVuno::tImageFlowCreate const saved = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<FocusRecordingFlow>;
    Boot();
    CDSControllerVuno::imageFlowCreate = saved;
  }
  void TearDown() override {
    DeviceCommands::TearDown();
    chips::Bus(1).Detach(&chip);
  }
  unsigned Code() const { return chip.Value(0x05); }
  chips::Lm3566Chip chip;
};

TEST_F(DeviceTorch, LevelsLightTheChipWithinItsMaximumAndOffDarkensIt) {
  ASSERT_TRUE(session->Configure() && session->Lend() && session->Start()) << session->FirstFailure();
  session->Stream(100 * board::kMillisecond);
  // The torch's maximum (mA, 8.8) for both LEDs together, then a level.
  auto maximum = [&](double mA) {
    return Channel(CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 0, 16, {}, [&](uint8_t* p) {
             CIspCmdWrite16(p, 12, 0);
             CIspCmdWrite16(p, 14, uint16_t(mA * 256));
           }).status;
  };
  auto torch = [&](uint32_t level) {
    EXPECT_EQ(Channel(CISP_CMD_CH_LED_TORCH_ON, 0, 16, {level}).status, 0) << TerminalText();
    session->Stream(100 * board::kMillisecond);  // the driver's writes go out on the bus
    return chip.Led1() + chip.Led2();
  };
  // Within a code step of each LED.
  double const step = 2 * 1.4;
  ASSERT_EQ(maximum(100), 0);
  double const full = torch(255);
  unsigned const fullCode = Code();
  // The driver's torch currents, as it programmed them (answered now that
  // the query reaches the driver).
  Reply currents = Channel(CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 0, 16);
  ASSERT_EQ(currents.status, 0);
  uint32_t const led1 = CIspCmdRead16(currents.bytes.data(), 12), led2 = CIspCmdRead16(currents.bytes.data(), 14);
  std::printf("torch currents the driver reports: %u and %u mA\n", led1, led2);
  EXPECT_GT(led1 + led2, 0u);
  double const half = torch(128);
  unsigned const halfCode = Code();
  ASSERT_EQ(Channel(CISP_CMD_CH_LED_TORCH_OFF, 0, 12).status, 0);
  session->Stream(100 * board::kMillisecond);
  EXPECT_FALSE(chip.Lit());
  // The focus filter heard each torch on and the off.
  EXPECT_EQ(gFocusWrites, (std::vector<FocusWrite>{{0, 0x749, 1}, {0, 0x749, 1}, {0, 0x749, 0}}));
  ASSERT_EQ(maximum(25), 0);
  double const bound = torch(255);
  ASSERT_EQ(Channel(CISP_CMD_CH_LED_TORCH_OFF, 0, 12).status, 0);
  session->Stream(100 * board::kMillisecond);
  std::printf("torch, maximum 100 mA: level 255 %.1f mA (code %u), level 128 %.1f mA (code %u); "
              "maximum 25 mA: level 255 %.1f mA\n",
              full, fullCode, half, halfCode, bound);
  EXPECT_NEAR(full, 100, step);
  EXPECT_NEAR(half, 100 * 128.0 / 255, step);
  EXPECT_NEAR(bound, 25, step);
  EXPECT_FALSE(chip.Lit());
  EXPECT_EQ(Channel(CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 0, 16, {4}).status, 0);

  // The chip's temperature sensor: clear, then an open NTC injected reads
  // back in the flags byte (bits 3-4), which the chip clears on the read.
  Reply clear = Channel(CISP_CMD_CH_LED_NTC_STATUS_GET, 0, 16);
  ASSERT_EQ(clear.status, 0);
  EXPECT_EQ(clear.bytes[12], 0);
  chip.Inject(chips::FlashChip::Fault::kNtcOpen);
  Reply open = Channel(CISP_CMD_CH_LED_NTC_STATUS_GET, 0, 16);
  ASSERT_EQ(open.status, 0);
  std::printf("NTC status: %#x clear, %#x with the NTC open\n", clear.bytes[12], open.bytes[12]);
  EXPECT_NE(open.bytes[12] & 0x18, 0);
  EXPECT_EQ(Channel(CISP_CMD_CH_LED_NTC_STATUS_GET, 0, 16).bytes[12], 0);
}

// What the board has no device for is answered as capture answers it: the
// status light (no driver: refused, the brightness word left as sent); the
// platform information of a kind other than 0 and 1 leaves the buffer.
TEST_F(DeviceCommands, StatusLightAndOtherPlatformInformationKinds) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  // Capture refuses each with its status 1, which the handler answers.
  EXPECT_EQ(Channel(CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET, 0, 16, {200}).status, 2) << TerminalText();
  EXPECT_TRUE(Has("capture command 156 not supported"));
  Reply g = Channel(CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET, 0, 16, {0x1234});
  EXPECT_EQ(g.status, 2);
  EXPECT_EQ(g.U32(12), 0x1234u);
  EXPECT_EQ(Channel(CISP_CMD_CH_STATUS_LED_DEBUG_SET, 0, 20, {1, 2}).status, 2);
  std::vector<uint32_t> words(11, 0x5A5A5A5A);
  words[0] = 2;
  Reply p = Channel(CISP_CMD_CH_PLATFORM_INFO_GET, 0, 56, words);
  EXPECT_EQ(p.status, 0);
  for (uint32_t at = 16; at + 4 <= 56; at += 4) EXPECT_EQ(p.U32(at), 0x5A5A5A5Au) << at;
}

// The register file load: values into consecutive registers of the ISP
// (the model's register trace), none for a count of 0; a count beyond the
// command and registers outside the banks are refused, nothing written.
TEST_F(DeviceCommands, RegisterFileLoadWritesConsecutiveRegisters) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  isp::Isp& model = isp::Model();
  uint32_t const offset = 0x11F000;  // bank 1
  uint64_t const first = isp::kIspBase + offset;
  auto writesTo = [&](uint64_t from, uint64_t to) {
    std::vector<isp::TraceEntry> w;
    for (isp::TraceEntry const& e : model.Trace())
      if (e.address >= from && e.address < to) w.push_back(e);
    return w;
  };
  model.TraceClear();
  model.TraceEnable(true);
  ASSERT_EQ(Channel(CISP_CMD_REG_FILE_LOAD, 0, 32, {offset, 3, 0x11, 0x22, 0x33}).status, 0) << TerminalText();
  std::vector<isp::TraceEntry> w = writesTo(first, first + 0x100);
  ASSERT_EQ(w.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w[i].address, first + 4 * i);
    EXPECT_EQ(w[i].value, 0x11u * (i + 1));
  }
  model.TraceClear();
  EXPECT_EQ(Channel(CISP_CMD_REG_FILE_LOAD, 0, 20, {offset, 0}).status, 0);
  EXPECT_EQ(Channel(CISP_CMD_REG_FILE_LOAD, 0, 28, {offset, 3, 1, 2}).status, 1);           // 3 values, room for 2
  EXPECT_EQ(Channel(CISP_CMD_REG_FILE_LOAD, 0, 28, {0x1FFFC, 2, 1, 2}).status, 1);          // past bank 0's end
  EXPECT_EQ(Channel(CISP_CMD_REG_FILE_LOAD, 0, 24, {0x200000, 1, 1}).status, 1);            // beyond the banks
  EXPECT_TRUE(writesTo(first, first + 0x100).empty());
  EXPECT_TRUE(writesTo(isp::kIspBase + 0x1FFFC, isp::kIspBase + 0x20004).empty());
  model.TraceEnable(false);
}

// Host sizes and counts beyond the command and unknown kinds: refused with a
// logged reason, nothing passed on.
TEST_F(DeviceCommands, HostCountsBeyondTheCommandAndUnknownKindsAreRefused) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  auto u16at = [](uint32_t at, uint16_t v) { return [=](uint8_t* p) { CIspCmdWrite16(p, at, v); }; };
  struct Case {
    char const* what;
    uint32_t id, length;
    std::vector<uint32_t> words;
    std::function<void(uint8_t*)> fill;
    uint16_t status;
    char const* logged;
  } const cases[] = {
      {"65 custom settings", CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206, {}, u16at(12, 65), 1,
       "setting count 65 refused (at most 64)"},
      {"custom settings past the command", CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 150, {}, u16at(12, 9), 1,
       "setting count 9 refused (at most 8)"},
      {"receiver tuning values past the command", CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, 24, {3}, {}, 1,
       "tuning value count 3 refused (at most 2)"},
      {"a key of 129 bytes", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {1, 129}, {}, 1, "key length 129 refused"},
      {"key operation 5", CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, {5, 16}, {}, 0, nullptr},
      {"a configuration key past the command", CISP_CMD_CH_SYSCFG_KEY_SET, 40, {1u << 16, 21}, {}, 1,
       "key size 21 refused (at most 20)"},
      {"an unknown configuration key", CISP_CMD_CH_SYSCFG_KEY_SET, 40, {7u << 16, 4}, {}, 1, "UNKNOWN SysCfgKey 7"},
      {"alignment data past the command", CISP_CMD_CH_CAMERA_ALIGNMENT_CAL_SET, 40, {25}, {}, 1,
       "data size 25 refused (at most 24)"},
      {"a colour table past the command", CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, 60, {}, u16at(16, 61), 1,
       "colour entry count 61 refused (at most 3)"},
      {"torch colour mode 4", CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, {4}, {}, 0, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Channel(c.id, 0, c.length, c.words, c.fill).status, c.status);
    if (c.logged != nullptr) {
      EXPECT_TRUE(Has(c.logged)) << c.logged;
    }
  }
}

// The projector's calibrated current key (type 0): a 16-byte record, version
// 0x200 at +20, closed by the negated sum of its first 15 bytes at +35.
TEST_F(DeviceCommands, ProjectorCurrentKeyNeedsItsCheckByteAndVersion) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  auto key = [&](uint16_t version, int spoil) {
    return Channel(CISP_CMD_CH_SYSCFG_KEY_SET, 0, 36, {0, 16}, [&](uint8_t* p) {
             CIspCmdWrite16(p, 20, version);
             CIspCmdWrite16(p, 22, 321);
             uint8_t sum = 0;
             for (uint32_t i = 20; i < 35; ++i) sum = uint8_t(sum + p[i]);
             p[35] = uint8_t(0u - sum + unsigned(spoil));
           }).status;
  };
  EXPECT_EQ(key(0x200, 1), 1);
  EXPECT_TRUE(Has("SysCfgKey corrupted."));
  EXPECT_EQ(key(0x201, 0), 1);
  // Accepted: the capture has no projector to give it to.
  EXPECT_NE(key(0x200, 0), 1) << TerminalText();
}

// The position-sensing recalibration reaches the lens controller (a
// recording stand-in: its loops are not built) with the command's data, by
// its own command and by configuration key 2; a size beyond the command
// does not.
struct ApsCall {
  unsigned long channel = ~0ul;
  uint32_t size = 0;
  std::vector<uint8_t> data;
};
std::vector<ApsCall> gApsCalls;

class RecordingLens : public CLensControllerVuno {
 public:
  RecordingLens(char const* name, CObject* parent, int priority) : CLensControllerVuno(name, parent, priority, 96, 4) {}
  int ApsReCalSet(unsigned long channel, void const* data, u32 size) override {
    ApsCall c;
    c.channel = channel;
    c.size = size;
    c.data.assign(static_cast<uint8_t const*>(data), static_cast<uint8_t const*>(data) + size);
    gApsCalls.push_back(c);
    return 0;
  }
};

class LensRecordingFlow : public CImageFlowVuno {
 public:
  LensRecordingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                    unsigned long n)
      : CImageFlowVuno(name, parent, priority, pools, n) {
    if (hLensController != nullptr) {
      hLensController->Stop();
      delete hLensController;
    }
    hLensController = new RecordingLens("RecordingLens", this, priority - 14);
  }
};

TEST_F(DeviceCommands, ApsRecalibrationReachesTheLensController) {
  gApsCalls.clear();
  CDSControllerVuno::tImageFlowCreate const saved = CDSControllerVuno::imageFlowCreate;
  CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<LensRecordingFlow>;
  Boot();
  CDSControllerVuno::imageFlowCreate = saved;
  ASSERT_FALSE(HasFatalFailure());
  auto data = [](uint32_t at) {
    return [=](uint8_t* p) {
      for (uint32_t i = 0; i < 6; ++i) p[at + i] = uint8_t(0x30 + i);
    };
  };
  EXPECT_EQ(Channel(CISP_CMD_CH_CAMERA_APS_RECAL_SET, 0, 24, {6}, data(16)).status, 0) << TerminalText();
  EXPECT_EQ(Channel(CISP_CMD_CH_SYSCFG_KEY_SET, 0, 28, {2u << 16, 6}, data(20)).status, 0);
  EXPECT_EQ(Channel(CISP_CMD_CH_CAMERA_APS_RECAL_SET, 0, 24, {9}).status, 1);
  ASSERT_EQ(gApsCalls.size(), 2u);
  for (ApsCall const& c : gApsCalls) {
    EXPECT_EQ(c.channel, 0u);
    EXPECT_EQ(c.data, (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33, 0x34, 0x35}));
  }
}

// Platform information kind 1: the power chip's measurements. This board's
// power chip answers the full request (selector 0) by reading its LDO
// channels' ADC (printed, from the model's counts) and reports no record:
// the reply carries zeros and the failure bit. Another request code it does
// not serve leaves the record as sent: the unread marks (-1000) come back
// in hundredths of a degree and ten-thousandths of a volt.
TEST_F(DeviceCommands, PlatformInformationReadsThePowerChip) {
  cameras.Power().SetAdc(0x12, 2000);  // LDO 4's voltage channel
  cameras.Power().SetAdc(0x13, 100);   // its current channel, 178 uA a count
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  Reply all = Channel(CISP_CMD_CH_PLATFORM_INFO_GET, 0, 56, {1, 0});
  ASSERT_EQ(all.status, 0) << TerminalText();
  EXPECT_TRUE(Has("TULVANE MEASUREMENTS"));
  // 2000 / 4095 / 0.705 x 5 V and 100 x 178 uA.
  EXPECT_TRUE(Has("LDO_04:  \t3.464 V,  \t17.800 mA")) << TerminalText();
  for (uint32_t at = 16; at < 48; at += 4) EXPECT_EQ(all.U32(at), 0u) << at;
  EXPECT_EQ(all.bytes[52], 1);
  Reply other = Channel(CISP_CMD_CH_PLATFORM_INFO_GET, 0, 56, {1, 5});
  ASSERT_EQ(other.status, 0);
  EXPECT_EQ(int32_t(other.U32(16)), -100000);
  EXPECT_EQ(int32_t(other.U32(32)), -10000000);
  EXPECT_EQ(other.bytes[52], 0);
}

}  // namespace

// The lens commands of group 0x07 on a camera whose focus actuator has no
// position sensing (this board's cameras): the position-sensing commands
// are refused, an out-of-range run mode too; the commands without a
// presence check reach the lens controller, which acknowledges them. The
// actuator has no temperature sensor: its lens driver reports 25.00 degC.
TEST_F(DeviceCommands, LensCommandsWithoutPositionSensingAreRefused) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  struct {
    uint32_t id, length;
    std::vector<uint32_t> words;
  } const refused[] = {
      {CISP_CMD_CH_APS_RUN_MODE_SET, 16, {1}},
      {CISP_CMD_CH_APS_RUN_MODE_SET, 16, {10}},
      {CISP_CMD_CH_APS_POSITION_SET, 16, {25600}},
      {CISP_CMD_CH_APS_POSITION_GET, 48, {}},
      {CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, {}},
      {CISP_CMD_CH_APS_ACTUATOR_GET, 16, {}},
      {CISP_CMD_CH_APS_GET_EFL, 16, {}},
      {CISP_CMD_CH_APS_AFE_ON, 16, {1}},
      {CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, 20, {1, 2}},
      {CISP_CMD_CH_APS_DISTANCE_SET, 16, {1000}},
      {CISP_CMD_CH_APS_RAW_OFFSET, 32, {}},
      {CISP_CMD_CH_APS_DISTANCE_GET, 20, {}},
      {CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, 20, {256, 1}},
  };
  for (auto const& c : refused) EXPECT_NE(Channel(c.id, 0, c.length, c.words).status, 0) << std::hex << c.id;
  // The focus plant identification needs position sensing, the
  // stabiliser's identification, interaction and end-stop calibrations a
  // stabiliser too: each is refused, its record empty; each load row takes
  // any record and changes nothing.
  struct {
    uint32_t run, load, recordBytes;
  } const calibrations[] = {
      {CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, 64},
      {CISP_CMD_CH_CAMERA_SPH_IDENT_CALIBRATION, CISP_CMD_CH_CAMERA_SPH_IDENT_CALIBRATION_SET, 68},
      {CISP_CMD_CH_CAMERA_APS_SPH_INTR_CALIBRATION, CISP_CMD_CH_CAMERA_APS_SPH_INTR_CALIBRATION_SET, 84},
      {CISP_CMD_CH_CAMERA_SPH_ENDSTOP_CALIBRATION, CISP_CMD_CH_CAMERA_SPH_ENDSTOP_CALIBRATION_SET, 60},
  };
  for (auto const& c : calibrations) {
    Reply run = Channel(c.run, 0, 12 + c.recordBytes, {0xFFFFFFFF, 0xFFFFFFFF});
    EXPECT_NE(run.status, 0) << std::hex << c.run;
    EXPECT_EQ(run.U32(12), 0u) << std::hex << c.run;
    EXPECT_EQ(run.U32(16), 0u) << std::hex << c.run;
    EXPECT_EQ(Channel(c.load, 0, 12 + c.recordBytes, {1, 2, 3}).status, 0u) << std::hex << c.load;
  }
  // The clamping rows have no presence check: the lens controller refuses a
  // mode for an actuator without position sensing (a mode beyond 2 logged
  // first, as mode 0) and answers its mode, 0.
  EXPECT_NE(Channel(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 0, 16, {5}).status, 0);
  EXPECT_TRUE(Has("Invalid APS clamping mode  0x00000005"));
  EXPECT_NE(Channel(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 0, 16, {1}).status, 0);
  Reply clamping = Channel(CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 0, 16, {7});
  EXPECT_EQ(clamping.status, 0);
  EXPECT_EQ(clamping.U32(12), 0u);
  // The field calibration of an actuator without position sensing is refused
  // by the lens controller, and the host sees the refusal, with an empty
  // record (version 0).
  Reply field = Channel(CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 0, 12 + 120, {0xFFFFFFFF});
  EXPECT_NE(field.status, 0);
  EXPECT_EQ(field.U32(12), 0u);
  // An offset-correction scheme beyond 4 is logged and taken as scheme 0,
  // which the lens controller refuses for an actuator without position
  // sensing; so are the offset records and the start-up statistics, whose
  // records come back empty.
  EXPECT_NE(Channel(CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 0, 16, {7}).status, 0);
  EXPECT_TRUE(Has("Invalid Offset correctins scheme  0x00000007"));
  for (uint32_t id : {CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET}) {
    Reply rec = Channel(id, 0, 12 + 60, {0xFFFFFFFF});
    EXPECT_NE(rec.status, 0) << std::hex << id;
    EXPECT_EQ(rec.U32(12), 0u) << std::hex << id;
  }
  EXPECT_NE(Channel(CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 0, 12 + 44, {}).status, 0);
  Reply t = Channel(CISP_CMD_CH_LENS_TEMPERATURE_GET, 0, 16, {0x77});
  EXPECT_EQ(t.status, 0) << TerminalText();
  EXPECT_EQ(t.U32(12), 2500u);
  // The actuator has no ringing control: the lens controller's refusal
  // (result 1) answers the host as "not valid now".
  EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, 0, 16, {1}).status, 2);
  // Shifts of the native focus limits (minimum's at +12, maximum's at +13):
  // each limit is the channel's native one shifted and cut to 16 bits, so a
  // shift of 16 to 31 leaves 0; 32 or more is refused before anything, the
  // limits left as the last accepted row set them.
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  uint16_t const* native = msc->ChannelRecord(0)->nativeFocusRange;
  uint32_t const nearest = native[0], farthest = native[1];
  ASSERT_LT(nearest, farthest);
  struct {
    uint32_t shifts;
    bool refused;
    uint32_t low, high;
  } const shifted[] = {
      {0, false, nearest, farthest},
      {1u << 8 | 2u, false, (nearest << 2) & 0xFFFF, (farthest << 1) & 0xFFFF},
      {16u << 8, false, nearest, 0},
      {31u << 8 | 16u, false, 0, 0},
      {15u << 8 | 31u, false, 0, (farthest << 15) & 0xFFFF},
      {32u, true, 0, (farthest << 15) & 0xFFFF},
      {2u << 8 | 40u, true, 0, (farthest << 15) & 0xFFFF},
      {255u, true, 0, (farthest << 15) & 0xFFFF},
  };
  for (auto const& c : shifted) {
    size_t const from = TerminalText().size();
    EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 0, 16, {c.shifts}).status != 0, c.refused) << c.shifts;
    EXPECT_EQ(TerminalSince(from).find("Focus Cal Bitshift") != std::string::npos, c.refused) << c.shifts;
    EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 0, 20, {}).U32(12), c.low | c.high << 16) << c.shifts;
  }
  // The offset switches go on to the lens controller and image capture.
  for (uint32_t id : {CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET,
                      CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, CISP_CMD_CH_DAC_CLAMP_ENABLE_SET,
                      CISP_CMD_CH_APS_OFFSET_MANUAL_SET})
    EXPECT_EQ(Channel(id, 0, 16, {1}).status, 0) << std::hex << id;
}

// The focus rows of group 0x07 reach image capture's focus control: the
// limits (minimum at +14, maximum at +16), step size and native limits set
// read back through their getters.
TEST_F(DeviceCommands, FocusCommandsReachImageCapture) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Command(CISP_CMD_PRINT_ENABLE, 12, {1}));
  EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 0, 16, {100u | 900u << 16}).status, 0) << TerminalText();
  Reply native = Channel(CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 0, 20, {});
  EXPECT_EQ(native.status, 0);
  EXPECT_EQ(native.U32(12), 100u | 900u << 16);
  EXPECT_TRUE(Has("Native Focus Limit Get [100, 900"));
  EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_LIMITS_SET, 0, 20, {20u << 16, 200}).status, 0);
  Reply limits = Channel(CISP_CMD_CH_FOCUS_LIMITS_GET, 0, 16, {});
  EXPECT_EQ(limits.status, 0);
  EXPECT_EQ(limits.U32(12), 20u | 200u << 16);
  EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_STEP_SIZE_SET, 0, 16, {7}).status, 0);
  Reply step = Channel(CISP_CMD_CH_FOCUS_STEP_SIZE_GET, 0, 16, {});
  EXPECT_EQ(step.status, 0);
  EXPECT_EQ(step.bytes[12], 7);
  EXPECT_EQ(Channel(CISP_CMD_CH_FOCUS_POSITION_GET, 0, 16, {}).status, 0);
  EXPECT_TRUE(Has("AF Focus Position Get"));
}

// A focus test script as the host's data file of type 16 reaches channel 0's
// lens driver, which keeps one entry per script line; a command without the
// file's size, an empty file and a file beyond the host's window are refused
// (status 1) and leave the loaded script as it was; a file without a single
// script line leaves the driver none.
TEST_F(DeviceCommands, FocusTestScriptFileReachesTheLensDriver) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  auto* driver = static_cast<CLensCtrlDrv*>(msc->LensControllerObject()->LensDriverGet(0));
  ASSERT_NE(driver, nullptr);
  uint32_t const file = host->Memory().Allocate(4096, 0x53435254u);
  ASSERT_NE(file, 0u);
  char const text[] = "1 0 0 120\r\n# comment\n3 0 0 2 0 0 130\n";
  std::memcpy(reinterpret_cast<void*>(uintptr_t(file)), text, sizeof text - 1);
  uint32_t const size = sizeof text - 1;
  EXPECT_EQ(Channel(CISP_CMD_CH_DATA_FILE_LOAD, 0, 24, {16, file, size}).status, 0) << TerminalText();
  ASSERT_EQ(driver->ScriptCountGet(), 2u);
  EXPECT_EQ(driver->ScriptEntryGet(0)[0], 1);
  EXPECT_EQ(driver->ScriptEntryGet(0)[3], 120 * 256);
  EXPECT_EQ(driver->ScriptEntryGet(1)[3], 2 * 256);
  EXPECT_EQ(driver->ScriptEntryGet(1)[6], 130);
  board_region const window = board_shared_window();
  uint32_t const windowEnd = uint32_t(window.base + window.size);
  struct {
    char const* what;
    uint32_t length;
    std::vector<uint32_t> words;
  } const refused[] = {
      {"no size", 20, {16, file}},
      {"empty", 24, {16, file, 0}},
      {"beyond the window", 24, {16, windowEnd - 16, 64}},
  };
  for (auto const& c : refused) {
    EXPECT_EQ(Channel(CISP_CMD_CH_DATA_FILE_LOAD, 0, c.length, c.words).status, CISP_CMD_STATUS_FAILED) << c.what;
    EXPECT_EQ(driver->ScriptCountGet(), 2u) << c.what;
  }
  std::memcpy(reinterpret_cast<void*>(uintptr_t(file)), "# none\n1\n", 9);
  EXPECT_EQ(Channel(CISP_CMD_CH_DATA_FILE_LOAD, 0, 24, {16, file, 9}).status, 0);
  EXPECT_EQ(driver->ScriptCountGet(), 0u);
  EXPECT_TRUE(host->Memory().Free(file));
}

// The stabilisation commands on cameras without a stabilisation actuator
// (this board's): each is refused before it reaches the lens controller,
// whatever its arguments (a run mode of 10 or a boost mode of 2 too). The
// configuration answer names the coprocessor's interrupt.
TEST_F(DeviceCommands, StabilisationCommandsWithoutAStabiliserAreRefused) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  struct {
    uint32_t id, length;
    std::vector<uint32_t> words;
  } const refused[] = {
      {CISP_CMD_CH_OIS_POSITION_SET, 20, {256, 512}},   {CISP_CMD_CH_OIS_POSITION_GET, 24, {}},
      {CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {1}},          {CISP_CMD_CH_OIS_RUN_MODE_SET, 16, {10}},
      {CISP_CMD_CH_OIS_TEMPERATURE_GET, 16, {}},        {CISP_CMD_CH_OIS_STATUS_GET, 16, {}},
      {CISP_CMD_CH_OIS_RUN_MODE_GET, 16, {}},           {CISP_CMD_CH_OIS_ABWC_PARAM_SET, 36, {1, 2, 3, 4, 5, 6}},
      {CISP_CMD_CH_OIS_ABWC_PARAM_GET, 36, {}},         {CISP_CMD_CH_OIS_ACTUATOR_SET, 16, {0x00100010}},
      {CISP_CMD_CH_OIS_BOOST_MODE, 16, {2}},            {CISP_CMD_CH_OIS_BOOST_MODE_GET, 16, {}},
      {CISP_CMD_CH_OIS_ENDSTOP_GET, 28, {}},            {CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, 16, {5}},
      {CISP_CMD_CH_OIS_ACTUATOR_GET, 16, {}},           {CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, 16, {1}},
      {CISP_CMD_CH_OIS_AFE_ON, 16, {1}},
  };
  size_t const from = TerminalText().size();
  for (auto const& c : refused) EXPECT_NE(Channel(c.id, 0, c.length, c.words).status, 0) << std::hex << c.id;
  std::string const said = TerminalSince(from);
  EXPECT_EQ(said.find("OIS run mode"), std::string::npos);
  EXPECT_EQ(said.find("OIS POS SET"), std::string::npos);
  EXPECT_EQ(said.find("not available"), std::string::npos) << said;
  auto a = Command(CISP_CMD_CONFIG_GET_EXT, 1056);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->U32(28), 103u);
  // The visual-inertial odometry switch answers both ways.
  ASSERT_TRUE(Command(CISP_CMD_PRINT_ENABLE, 12, {1}));
  EXPECT_EQ(Channel(CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 0, 16, {1}).status, 0);
  EXPECT_TRUE(Has("VIO set suspend: 1"));
  EXPECT_EQ(Channel(CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 0, 16, {0}).status, 0);
  EXPECT_TRUE(Has("VIO set suspend: 0"));
}

namespace {

// The laser's compliance report needs the channel's depth histogram
// processor: without one it is refused with a line, the reply untouched.
TEST_F(DeviceCommands, TofComplianceWithoutADepthHistogramProcessorIsRefused) {
  Boot();
  ASSERT_FALSE(HasFatalFailure());
  size_t const from = TerminalText().size();
  Reply r = Channel(CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 0, 12 + 76, {0x5A5A5A5A});
  // A refusal the handler finds itself is a failure (-1), not "not valid now".
  EXPECT_EQ(r.status, 1) << TerminalSince(from);
  EXPECT_EQ(r.U32(12), 0x5A5A5A5Au);
  EXPECT_TRUE(Has("TOF compliance: no depth histogram filter"));
}

}  // namespace
