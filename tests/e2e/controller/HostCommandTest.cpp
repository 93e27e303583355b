// Host commands through the host driver model: the firmware boots from its
// reset path, the top controller "ISP" powers on and every command the host
// sends on "IO" comes back in its own slot with its status.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "common/controller/target/CDualStreamControllerBase.h"
#include "common/controller/target/CIspCmdRoute.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "lumo/CObject.h"

namespace {

using fwtest::Answer;

class HostCommand : public fwtest::BoardTest {
 protected:
  void SetUp() override {
    BootToReady();
    if (HasFatalFailure()) return;
    isp = static_cast<CDualStreamControllerBase*>(CObject::GetByName("ISP"));
    ASSERT_NE(isp, nullptr);
  }

  CDualStreamControllerBase* isp = nullptr;
};

TEST_F(HostCommand, PowerOnCreatesTheCameraController) {
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);
  EXPECT_NE(CObject::GetByName("MSC"), nullptr);
  CObject* pools = CObject::GetByName("ISPPoolMan");
  ASSERT_NE(pools, nullptr);
  EXPECT_EQ(pools->Parent(), isp);
  EXPECT_NE(CObject::GetByName("MSCSysConfigurator"), nullptr);
}

// Firmware-wide commands: answer length and status, from a table.
TEST_F(HostCommand, GlobalCommandsAnswerInTheirSlot) {
  struct Case {
    uint32_t id, length, answer;
    uint16_t status;
  } cases[] = {
      {CISP_CMD_CONFIG_GET, 28, 28, 0},
      {CISP_CMD_PRINT_ENABLE, 12, 12, 0},
      {CISP_CMD_BUILDINFO, 168, 168, 0},
      {CISP_CMD_TIMEPROFILE_START, 8, 8, 0},
      {CISP_CMD_TIMEPROFILE_STOP, 8, 8, 0},
      {CISP_CMD_CLOCK_SET, 16, 16, 0},
      {CISP_CMD_HESTLE2_CLOCK_SET, 24, 24, 0},
      {CISP_CMD_GET_BES_PARA, 16, 16, 0},
      {CISP_CMD_PLATFORM_INFO, 48, 48, 0},
      {CISP_CMD_CONFIG_GET_EXT, 1056, 1056, 0},
      {CISP_CMD_POWER_DEVICE_ON, 12, 12, 0},
      {CISP_CMD_STATS_MASTER_SET, 16, 16, 0},
      {CISP_CMD_SPMI_READ, 28, 28, 0},
      {CISP_CMD_STOP, 12, 12, 0},           // powered: changes nothing
      {CISP_CMD_RESET, 8, 8, 0},
      {CISP_CMD_CONFIG_GET, 20, 20, 1},     // shorter than its answer fields
      {CISP_CMD_CH_START, 10, 10, 1},       // no channel word
  };
  for (Case const& c : cases) {
    std::optional<Answer> a = Command(c.id, c.length);
    ASSERT_TRUE(a.has_value()) << std::hex << c.id;
    EXPECT_EQ(a->length, c.answer) << std::hex << c.id;
    EXPECT_EQ(a->Status(), c.status) << std::hex << c.id;
  }
  std::optional<Answer> config = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->U32(12), 4u);
  EXPECT_EQ(config->U32(16), 8u);
  EXPECT_EQ(config->U32(24), 1u);
  std::optional<Answer> spmi = Command(CISP_CMD_SPMI_WRITE, 28);
  ASSERT_TRUE(spmi);
  EXPECT_EQ(spmi->U32(24), 1u);
}

TEST_F(HostCommand, NeverAnsweredCommandsLeaveTheChannelServing) {
  EXPECT_FALSE(Command(0x300a, 8).has_value());
  EXPECT_FALSE(Command(CISP_CMD_CH_MC_SNC_ISP_INFO_SET, 8).has_value());
  // The next command is answered in the slot after the unanswered ones.
  std::optional<Answer> a = Command(CISP_CMD_CONFIG_GET, 28);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
}

TEST_F(HostCommand, ChannelCommandsBeforeStartAreInvalidAtThisTime) {
  for (uint32_t id : {(uint32_t)CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 0x7fffu, 0xffffu,
                      (uint32_t)CISP_CMD_CH_SENSOR_NVM_GET}) {
    std::optional<Answer> a = Command(id, 16, {0});
    ASSERT_TRUE(a) << std::hex << id;
    EXPECT_EQ(a->Status(), CISP_CMD_STATUS_INVALID_NOW) << std::hex << id;
  }
  board::RunFor(10 * board::kMillisecond);
  // A terminal entry holds 128 bytes: the line is cut there.
  EXPECT_TRUE(Has("[ISP] CH = 0x0 CMD = 0x7fff [UNKNOWN ID]: INVALID AT THIS TI")) << host->TerminalText();
  // Channel 9 does not exist: refused, not left waiting.
  std::optional<Answer> none = Command(CISP_CMD_CH_BUFFER_RETURN, 16, {9});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Status(), CISP_CMD_STATUS_INVALID_NOW);
}

// Several commands sent before the first is answered come back in order,
// each in its own slot with its own status; a buffer too short for a header
// comes back as it was sent.
TEST_F(HostCommand, CommandsSentTogetherAreAnsweredInOrder) {
  std::vector<uint8_t> config(28, 0), bad(16, 0), shortOne(6, 0xEE);
  config[4] = CISP_CMD_CONFIG_GET;
  bad[4] = CISP_CMD_CH_AE_BIAS_EXPOSURE_SET & 0xFF;
  bad[5] = CISP_CMD_CH_AE_BIAS_EXPOSURE_SET >> 8;
  size_t before = host->ioAnswers.size();
  uint32_t a = host->SendCommand(config.data(), 28, 28);
  uint32_t b = host->SendCommand(bad.data(), 16, 16);
  uint32_t c = host->SendCommand(shortOne.data(), 6, 6);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(board::RunUntil([&] { return host->ioAnswers.size() >= before + 3; },
                              board::Now() + 100 * board::kMillisecond));
  EXPECT_EQ(host->ioAnswers[before].address, a);
  EXPECT_EQ(host->ioAnswers[before + 1].address, b);
  EXPECT_EQ(host->ioAnswers[before + 2].address, c);
  auto status = [](uint32_t at) {
    uint8_t const* p = reinterpret_cast<uint8_t const*>((uintptr_t)at);
    return p[6] | p[7] << 8;
  };
  EXPECT_EQ(status(a), 0);
  EXPECT_EQ(status(b), CISP_CMD_STATUS_INVALID_NOW);
  EXPECT_EQ(host->ioAnswers[before + 2].length, 6u);
  EXPECT_EQ(reinterpret_cast<uint8_t const*>((uintptr_t)c)[5], 0xEE);
}

TEST_F(HostCommand, StartWithoutSensorsFails) {
  std::optional<Answer> a = Command(CISP_CMD_START, 12, {0x11});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_POWERED);
  EXPECT_EQ(isp->SetupMask(), 0u);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("sensor not available"));
}

TEST_F(HostCommand, PrintEnableGatesTheControllerLines) {
  Command(CISP_CMD_CONFIG_GET, 28);
  EXPECT_FALSE(Has("[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  std::optional<Answer> on = Command(CISP_CMD_PRINT_ENABLE, 12, {1});
  ASSERT_TRUE(on);
  EXPECT_EQ(on->U32(8), 0u);
  Command(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("[ISP] CMD = 0x03 [CISP_CMD_CONFIG_GET]"));
  std::optional<Answer> off = Command(CISP_CMD_PRINT_ENABLE, 12, {0});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->U32(8), 1u);
}

}  // namespace

namespace {

uint16_t RecordId(host::Slot const& s) {
  uint8_t const* p = reinterpret_cast<uint8_t const*>((uintptr_t)s.address);
  return (uint16_t)(p[4] | p[5] << 8);
}
uint32_t RecordU32(host::Slot const& s, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>((uintptr_t)s.address) + at, 4);
  return v;
}

// Remote calls and trace batches reach the host on "IO_T2H" and the host's
// answer reaches the caller.
class RemoteCalls : public HostCommand {
 protected:
  void SetUp() override {
    HostCommand::SetUp();
    host->onIoT2H = [this](host::Slot const& s) {
      seen.push_back(s);
      records.push_back({RecordId(s), RecordU32(s, 8), RecordU32(s, 12), RecordU32(s, 16), s.length});
      if (RecordId(s) == 0x7000) {
        calls.push_back(RecordU32(s, 12));
        if (!answerCalls) return false;
        uint32_t result = 0x600d;
        std::memcpy(reinterpret_cast<uint8_t*>((uintptr_t)s.address) + 24, &result, 4);
      }
      return true;
    };
  }
  std::vector<host::Slot> seen;
  // Id, the word at 8 and the length of each record, as the host saw it
  // (the firmware reuses its record memory).
  struct Record {
    uint16_t id;
    uint32_t word8, word12, word16, length;
  };
  std::vector<Record> records;
  std::vector<uint32_t> calls;
  bool answerCalls = true;
};

TEST_F(RemoteCalls, TheRemoteCallCheckReachesTheHostAfterItsAnswer) {
  ASSERT_NE(CObject::GetByName("RPCDaemon"), nullptr);
  std::optional<Answer> a = Command(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, {0x42});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
  board::RunUntil([this] { return !calls.empty(); }, board::Now() + 100 * board::kMillisecond);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], 0x42u);
  // Procedure 1 is answered without a call.
  Command(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, {1});
  board::RunFor(10 * board::kMillisecond);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(RemoteCalls, AnUnansweredCallTimesOutAndServingGoesOn) {
  answerCalls = false;
  std::optional<Answer> a = Command(CISP_CMD_SET_ISP_RPC_CHECK_CMD, 12, {0x43});
  ASSERT_TRUE(a);
  // The controller waits for the client, which gives the host 500 s.
  board::Time before = board::Now();
  size_t answers = host->ioAnswers.size();
  std::vector<uint8_t> config(28, 0);
  config[4] = CISP_CMD_CONFIG_GET;
  host->SendCommand(config.data(), 28, 28);
  ASSERT_TRUE(board::RunUntil([&] { return host->ioAnswers.size() > answers; }, board::Now() + 600 * board::kSecond));
  EXPECT_GE(board::Now() - before, 499 * board::kSecond);
}

TEST_F(RemoteCalls, ABurstOfSixtyFiveTraceRecordsGoesOutAsSixtyFourAndOne) {
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_TRACE_ENABLE, 12, {1u << 9});
  board::RunFor(50 * board::kMillisecond);  // the trace enable's own record goes out
  records.clear();
  board::Time start = board::Now();
  for (int i = 0; i < 65; ++i) Command(CISP_CMD_CONFIG_GET, 28);
  EXPECT_LT(board::Now() - start, 10 * board::kMillisecond);
  board::RunFor(50 * board::kMillisecond);
  std::vector<uint32_t> batches;
  for (Record const& r : records)
    if (r.id == 0x0e05) batches.push_back(r.word12);
  EXPECT_EQ(batches, (std::vector<uint32_t>{64, 1}));
}

TEST_F(RemoteCalls, SuspendFlushesTheTraceBufferBeforeItsAnswer) {
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_TRACE_ENABLE, 12, {1u << 9});
  board::RunFor(50 * board::kMillisecond);
  records.clear();
  size_t answers = host->ioAnswers.size();
  std::vector<uint8_t> config(28, 0), suspend(8, 0);
  config[4] = CISP_CMD_CONFIG_GET;
  suspend[4] = CISP_CMD_SUSPEND;
  host->SendCommand(config.data(), 28, 28);
  host->SendCommand(suspend.data(), 8, 8);
  // Both are served before the flush period ends: the batch goes out with
  // the suspend, ahead of its answer.
  ASSERT_TRUE(board::RunUntil([&] { return host->ioAnswers.size() >= answers + 2; },
                              board::Now() + 5 * board::kMillisecond));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].id, 0x0e05);
  EXPECT_EQ(records[0].word12, 2u);  // the records of both commands
}

TEST_F(RemoteCalls, TraceRecordsGoOutInBatchesOnceEnabled) {
  Command(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(50 * board::kMillisecond);
  EXPECT_TRUE(seen.empty());  // not enabled: nothing is sent
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_TRACE_ENABLE, 12, {1u << 9});
  for (int i = 0; i < 3; ++i) Command(CISP_CMD_CONFIG_GET, 28);
  board::RunFor(50 * board::kMillisecond);  // one flush period and more
  ASSERT_FALSE(seen.empty());
  host::Slot g = seen.back();
  EXPECT_EQ(RecordId(g), 0x0e05);
  EXPECT_EQ(g.length, 3088u);
  uint32_t count = RecordU32(g, 12);
  ASSERT_GE(count, 3u);
  // Each record: group 8, class 9, the command id.
  uint8_t const* r = reinterpret_cast<uint8_t const*>((uintptr_t)g.address) + 16 + 48 * (count - 1);
  EXPECT_EQ(r[4] | r[5] << 8, 0x0e04);
  EXPECT_EQ(r[12] | r[13] << 8, (8 << 8) | 9);
  uint32_t id;
  std::memcpy(&id, r + 16, 4);
  EXPECT_EQ(id, (uint32_t)CISP_CMD_CONFIG_GET);
}

}  // namespace

// Host file access: a stand-in image flow reads a calibration file from the
// host and writes one back through the debug utility when the host starts
// channel 0; the host serves the files from a folder of its own.
#include <filesystem>
#include <fstream>

#include "common/Debug/CDebugUtility.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/Flow/CImageFlowVuno.h"
#include "host_files.h"
#include "lumo/CSharedMemory.h"

namespace {

struct FileResults {
  int loaded = -1, saved = -1, missing = -1, dumped = -1;
  std::string content;
} gFiles;

class FileFlow : public CImageFlowVuno {
 public:
  using CImageFlowVuno::CImageFlowVuno;
  int SetupHardware(unsigned long) override {
    CDebugUtility* d = CDebugUtility::instance;
    if (d == nullptr) return -1;
    char* buffer = static_cast<char*>(CSharedMemory::MallocSynchronous(64, 0x54455354u));
    memset(buffer, 0, 64);
    gFiles.loaded = d->loadDataFile("cal.bin", 64, buffer, 16);
    gFiles.content.assign(buffer, strnlen(buffer, 16));
    buffer[0] = 'W';
    gFiles.saved = d->saveDataFile("out.bin", 64, buffer, 16);
    gFiles.missing = d->loadDataFile("none.bin", 64, buffer, 16);
    gFiles.dumped = d->fileWrite(buffer, 16, "dump_%d.bin", 3);
    CSharedMemory::FreeSynchronous(buffer);
    return 0;
  }
};

CImageFlowVuno* CreateFileFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                               unsigned long n) {
  return new FileFlow(name, parent, priority, pools, n);
}

class HostFiles : public RemoteCalls {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("vunoisp-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string((uintptr_t)this));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cal.bin", std::ios::binary) << "calibration-0123";
    CDSControllerVuno::imageFlowCreate = CreateFileFlow;
    RemoteCalls::SetUp();
    auto previous = host->onIoT2H;
    host->onIoT2H = [this, previous](host::Slot const& s) {
      if (host::IsHostFileCall(*host, s.address) && host::ServeHostFile(*host, folder, s.address)) return true;
      return previous(s);
    };
  }
  void TearDown() override {
    RemoteCalls::TearDown();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

TEST_F(HostFiles, AHostFileIsReadAndWritten) {
  gFiles = FileResults();
  // Before the host enables the client, nothing is read.
  Command(CISP_CMD_START, 12, {0x11});
  EXPECT_EQ(gFiles.loaded, 0);
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_STOP, 12, {0});
  gFiles = FileResults();
  Command(CISP_CMD_START, 12, {0x11});
  board::RunFor(10 * board::kMillisecond);
  EXPECT_EQ(gFiles.loaded, 1);
  EXPECT_EQ(gFiles.content, "calibration-0123");
  EXPECT_EQ(gFiles.saved, 1);
  EXPECT_EQ(gFiles.missing, 0);
  std::ifstream out(folder / "out.bin", std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "Walibration-0123");
  EXPECT_EQ(gFiles.dumped, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "dump_3.bin"));
  CDSControllerVuno::imageFlowCreate = nullptr;
}

}  // namespace

// Notifications: a stand-in flow posts on the channel's "NotifCh" pipe
// when the controller installs it; the controller passes the frame-done
// timeout and the focus-driver failure on to the host through the client.
#include "common/framework/CRPCClient.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

class NotifyingFlow : public CImageFlowVuno {
 public:
  using CImageFlowVuno::CImageFlowVuno;
  bool SensorAvailable(unsigned long ch) const override { return ch == 0; }
  int SetupHardware(unsigned long ch) override {
    // Image capture reports its errors through the client.
    if (CRPCClient::instance != nullptr) CRPCClient::instance->ErrorNotification(7, 9, (u32)ch);
    return 0;
  }
  int Setup() override { return 0; }
  int SetupAE() override { return 0; }
  int SetupAWB() override { return 0; }
  int Start() override { return 0; }
  int ChannelSetup(unsigned long, int) override { return 0; }
  int BindNotificationChannel(unsigned long, CPipe* pipe) override {
    if (pipe == nullptr) return 0;
    for (uint32_t kind : {0u, 2u}) {
      lumoMsg m;
      std::memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_DATA, 0, 8);
      std::memcpy(m.payload, &kind, 4);
      pipe->Post(&m, 0);
    }
    return 0;
  }
};

CImageFlowVuno* CreateNotifyingFlow(char const* name, CObject* parent, int priority,
                                    CBufferPoolDynamicManager* pools, unsigned long n) {
  return new NotifyingFlow(name, parent, priority, pools, n);
}

class Notifications : public RemoteCalls {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = CreateNotifyingFlow;
    RemoteCalls::SetUp();
  }
};

TEST_F(Notifications, FrameDoneTimeoutAndFocusFailureReachTheHost) {
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  std::optional<Answer> a = Command(CISP_CMD_START, 12, {0x11});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status(), 0);
  EXPECT_EQ(isp->SetupMask(), 1u);
  board::RunFor(10 * board::kMillisecond);
  std::vector<uint16_t> ids;
  for (Record const& r : records)
    if (r.id == 0x0e00 || r.id == 0x0e01) {
      ids.push_back(r.id);
      EXPECT_EQ(r.length, 12u);
      EXPECT_EQ(r.word8, 0u);  // channel 0
    }
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x0e00, 0x0e01}));
  bool error = false;
  for (Record const& r : records)
    if (r.id == 0x0e02) {
      error = true;
      EXPECT_EQ(r.length, 20u);
      EXPECT_EQ(r.word8, 0u);
      EXPECT_EQ(r.word12, 7u);
      EXPECT_EQ(r.word16, 9u);
    }
  EXPECT_TRUE(error);
  EXPECT_TRUE(Has("ISP: Notification (0) sent back to the host."));
}

}  // namespace

// The firmware-wide and channel state machines through the host: with a
// stand-in flow whose every step succeeds, start, channel start, standby,
// stop and a second start move the machines; each command completes in
// its own slot.
namespace {

class WorkingFlow : public NotifyingFlow {
 public:
  using NotifyingFlow::NotifyingFlow;
  int BindNotificationChannel(unsigned long, CPipe*) override { return 0; }
  int ChannelStart(unsigned long, int) override { return 0; }
  int ChannelStop(unsigned long) override { return 0; }
  int ChannelTearDown(unsigned long) override { return 0; }
  int Stop() override { return 0; }
  int TearDown() override { return 0; }
};

CImageFlowVuno* CreateWorkingFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools,
                                  unsigned long n) {
  return new WorkingFlow(name, parent, priority, pools, n);
}

class StateMachines : public HostCommand {
 protected:
  void SetUp() override {
    CDSControllerVuno::imageFlowCreate = CreateWorkingFlow;
    HostCommand::SetUp();
  }
  uint16_t Status(uint32_t id, uint32_t length, std::vector<uint32_t> words) {
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
};

TEST_F(StateMachines, StartStopAndChannelStatesThroughTheHost) {
  EXPECT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_SETUP);
  EXPECT_EQ(Status(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, {0, 0}), CISP_CMD_STATUS_FAILED);  // no handler yet
  EXPECT_EQ(Status(CISP_CMD_CH_START, 12, {0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  EXPECT_EQ(Status(CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, {1, 0}), CISP_CMD_STATUS_INVALID_NOW);  // channel 1 idle
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 1}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STANDBY);
  EXPECT_EQ(Status(CISP_CMD_RESET, 8, {}), CISP_CMD_STATUS_INVALID_NOW);
  // A stop for a channel in standby tears it down without a channel stop:
  // the channel stays in standby, its bit leaves the set-up mask.
  EXPECT_EQ(Status(CISP_CMD_STOP, 12, {0x11}), 0);
  EXPECT_EQ(isp->SetupMask(), 0u);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STANDBY);
  EXPECT_EQ(isp->MainState(), (int)CISP_MAIN_STATE_STARTED);
  EXPECT_EQ(Status(CISP_CMD_CH_STANDBY, 16, {0, 0}), 0);
  EXPECT_EQ(isp->ChannelState(0), (int)CISP_CH_STATE_STREAMING);
  EXPECT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);  // sets up again: first start after a stop
  EXPECT_EQ(isp->SetupMask(), 1u);
}

TEST_F(StateMachines, ChannelLinesFollowPrintEnableAndMarkFailures) {
  EXPECT_EQ(Status(CISP_CMD_START, 12, {0x11}), 0);
  EXPECT_EQ(Status(CISP_CMD_CH_KEYPOINT_CONFIG_GET, 20, {0}), CISP_CMD_STATUS_FAILED);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_FALSE(Has("FAILED!!!"));
  EXPECT_FALSE(Has("CMD = 0x500c"));
  Command(CISP_CMD_PRINT_ENABLE, 12, {1});
  EXPECT_EQ(Status(CISP_CMD_CH_KEYPOINT_CONFIG_GET, 20, {0}), CISP_CMD_STATUS_FAILED);
  board::RunFor(10 * board::kMillisecond);
  EXPECT_TRUE(Has("CH = 0 CMD = 0x500c [CISP_CMD_CH_KEYPOINT_CONFIG_GET]"));
  EXPECT_TRUE(Has("Keypoint Config Get 0, 0, 0, 0 --- FAILED!!!")) << host->TerminalText();
}

}  // namespace
