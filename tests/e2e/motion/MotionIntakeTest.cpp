// Motion capture as the host sets it up: the coprocessor model's rings are
// attached with the host's endpoint command, its packets stream every 5 ms,
// and the firmware's records and error counter are read back. Faults are
// injected in the model (bad check values, unknown types, gaps, two packets
// behind one interrupt, silence, stale replies) and the bad inputs of the
// endpoint command are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "fwtest/board_test.h"
#include "fwtest/framework.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "motion_model.h"
#include "service/CMotionService.h"
#include "world.h"

namespace {

using board::kMillisecond;
using board::kSecond;

// A slow turn about all three axes, so that every packet differs.
coproc::Quat Turn(double t) {
  double const a = 0.01 * std::sin(2 * M_PI * 2 * t), h = a / 2;
  double const s = std::sin(h) / std::sqrt(3.0);
  return {std::cos(h), s, s, s};
}

class MotionIntake : public fwtest::BoardTest {
 protected:
  void Boot(coproc::MotionModel::Options o = {}) {
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{});
    BootToReady();
    session.emplace(*this, fwtest::StreamOptions{});
    ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->FirstFailure();
    ASSERT_NE(CMotionCaptureSNC::instance, nullptr);
    model = std::make_unique<coproc::MotionModel>([this](uint32_t n) { return host->Memory().Allocate(n, 0x534E4352u); },
                                                  o);
    model->path = Turn;
  }
  // The host's endpoint command; `edit` changes the words first (bad input).
  void Attach(unsigned e, std::function<void(std::vector<uint32_t>&)> edit = {}) {
    auto const& p = model->EndpointInfo(e);
    std::vector<uint32_t> w = {e, 0, 0, p.reader, p.readerSize, p.writer, p.writerSize, p.doorbell, p.doorbellValue};
    if (edit) edit(w);
    auto a = Command(CISP_CMD_CH_MC_SNC_ISP_ENDPOINT_INFO_SET, 44, w);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status(), 0u);
  }
  void AttachAll() {
    for (unsigned e = 0; e < 3; ++e) Attach(e);
  }
  // Streams for `span` from now.
  void Stream(board::Time span) {
    if (!streaming) model->Start(board::Now() + kMillisecond);
    streaming = true;
    RunFor(span);
  }
  uint64_t Records() const {
    uint64_t i = 0;
    return CMotionService::instance != nullptr && CMotionService::instance->GetLatestIndex(&i) ? i + 1 : 0;
  }
  sMotionDataMeta const* Newest() const {
    uint64_t i = 0;
    if (!CMotionService::instance->GetLatestIndex(&i)) return nullptr;
    return CMotionService::instance->GetRawMotionDataByIndex(i);
  }
  u32 Errors() const { return CMotionCaptureSNC::instance->PacketErrStat(); }

  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  std::optional<fwtest::StreamSession> session;
  std::unique_ptr<coproc::MotionModel> model;
  bool streaming = false;
};

class IntakeFramings : public MotionIntake, public ::testing::WithParamInterface<bool> {};

// A clean stream in either framing: every packet becomes one record with
// the model's attitude, no error is counted, and the sequence numbers wrap
// (at 255 in the short framing, at 65535 in the long one) without a gap.
TEST_P(IntakeFramings, EveryPacketBecomesARecordAndTheSequenceWraps) {
  coproc::MotionModel::Options o;
  o.shortFraming = GetParam();
  Boot(o);
  model->sequence = GetParam() ? 250 : 65530;
  AttachAll();
  Stream(1 * kSecond);
  ASSERT_GE(model->packets, 195u);
  // At most the packet in flight at the end is not read yet.
  EXPECT_GE(Records() + 1, model->packets);
  EXPECT_EQ(Errors(), 0u);
  EXPECT_EQ(CMotionCaptureSNC::instance->FrameSkipped(), 0u);
  sMotionDataMeta const* m = Newest();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->layout, 2u);
  // The record matches the packet of its coprocessor time.
  size_t k = 0;
  while (k < model->sentTimesUs.size() && model->sentTimesUs[k] != m->sncTimestamp) ++k;
  ASSERT_LT(k, model->sentTimesUs.size());
  coproc::MotionBlock want = model->BlockAt((m->sncTimestamp - 1000000) * 1000);
  EXPECT_NEAR(m->attitude.w, want.attitude.w, 1e-7);
  EXPECT_NEAR(m->attitude.x, want.attitude.x, 1e-7);
  EXPECT_NEAR(m->predicted.z, want.predicted.z, 1e-7);
  EXPECT_NEAR(m->gravity.z, want.gravity[2], 1e-5);
  EXPECT_NEAR(m->rotation[0], want.rotation[0], 1e-5);
  EXPECT_EQ(m->blockTag, 1);
  // The host's run-mode command 1 prints the filter's statistics.
  ASSERT_TRUE(Command(CISP_CMD_FW_RUN_MODE, 12, {1}));
  EXPECT_TRUE(Has("packetErrStat is 0"));
  std::printf("%s framing: %llu packets, %llu records, packetErrStat %u\n", GetParam() ? "short" : "long",
              (unsigned long long)model->packets, (unsigned long long)Records(), Errors());
}
INSTANTIATE_TEST_SUITE_P(Motion, IntakeFramings, ::testing::Bool(),
                         [](auto const& i) { return i.param ? std::string("Short") : std::string("Long"); });

struct MotionFault {
  char const* name;
  bool shortFraming;
  int coproc::MotionModel::*counter;
  bool delivered;  // the faulty packet still makes a record
};

class IntakeFaults : public MotionIntake, public ::testing::WithParamInterface<MotionFault> {};

// Each fault adds one to the error counter. A bad packet reaches no record
// and leaves a 10 ms interval to the next good one, which counts too; a
// gap's packet and a doubled batch's second packet are delivered.
TEST_P(IntakeFaults, EachFaultCountsOnceAndBadPacketsMakeNoRecord) {
  MotionFault const f = GetParam();
  coproc::MotionModel::Options o;
  o.shortFraming = f.shortFraming;
  Boot(o);
  AttachAll();
  Stream(200 * kMillisecond);
  ASSERT_EQ(Errors(), 0u);
  uint64_t const records = Records(), packets = model->packets;
  (*model).*(f.counter) = 1;
  Stream(100 * kMillisecond);
  uint64_t const newPackets = model->packets - packets, newRecords = Records() - records;
  EXPECT_EQ(Errors(), f.delivered ? 1u : 2u) << f.name;
  // A bad packet is written but never reaches a record.
  EXPECT_EQ(newRecords, f.delivered ? newPackets : newPackets - 1) << f.name;
}
INSTANTIATE_TEST_SUITE_P(Motion, IntakeFaults,
                         ::testing::Values(MotionFault{"BadCheckShort", true, &coproc::MotionModel::badCheck, false},
                                           MotionFault{"BadTypeLong", false, &coproc::MotionModel::badCheck, false},
                                           MotionFault{"UnknownType", false, &coproc::MotionModel::unknownType, false},
                                           MotionFault{"Gap", false, &coproc::MotionModel::skip, true},
                                           MotionFault{"GapShort", true, &coproc::MotionModel::skip, true},
                                           MotionFault{"TwoInOneBatch", false, &coproc::MotionModel::doubled, true}),
                         [](auto const& i) { return std::string(i.param.name); });

// Three seconds of silence count and warn, the watchdog re-arms (a second
// count three seconds later), and the stream resumes with one more count for
// its long interval.
TEST_F(MotionIntake, SilenceCountsEveryThreeSecondsAndTheStreamResumes) {
  Boot();
  AttachAll();
  Stream(100 * kMillisecond);
  ASSERT_EQ(Errors(), 0u);
  model->SilenceFor(6500 * kMillisecond);
  RunFor(3050 * kMillisecond);
  EXPECT_EQ(Errors(), 1u);
  RunFor(3050 * kMillisecond);
  EXPECT_EQ(Errors(), 2u);
  EXPECT_TRUE(Has("MC: No Motion for 3 seconds"));
  uint64_t const before = Records();
  RunFor(1000 * kMillisecond);
  EXPECT_GT(Records(), before + 100);
  EXPECT_EQ(Errors(), 3u);  // the interval across the silence
}

// Rate set and get through the host's ids reach the coprocessor and come
// back; a reply with an old sequence number is ignored and the get fails
// after its 1000 ms limit. A ping is answered in place.
TEST_F(MotionIntake, RateRepliesPingsAndStaleReplies) {
  Boot();
  AttachAll();
  Stream(20 * kMillisecond);
  auto set = Command(CISP_CMD_CH_MC_DATARATE_SET, 12, {3});
  ASSERT_TRUE(set);
  EXPECT_EQ(model->rate, 3u);
  auto get = Command(CISP_CMD_CH_MC_DATARATE_GET, 12, {0});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->U32(8), 3u);
  ASSERT_GE(model->requests.size(), 2u);
  auto const& r = model->requests[model->requests.size() - 2];
  EXPECT_EQ(r.type, 4);
  EXPECT_EQ(r.bytes.size(), 52u);
  // Ping on the control endpoint: type 128, reply kind 2, microseconds at 26.
  size_t const n = model->requests.size();
  ASSERT_TRUE(model->SendPing(1));
  RunFor(2 * kMillisecond);
  ASSERT_EQ(model->requests.size(), n + 1);
  auto const& ping = model->requests.back();
  EXPECT_EQ(ping.type, 128);
  EXPECT_EQ(ping.kind, 2);
  uint64_t us = 0;
  std::memcpy(&us, &ping.bytes[26], 8);
  EXPECT_GT(us, 0u);
  // A ping too short for its reply is dropped, nothing written back.
  ASSERT_TRUE(model->SendPing(1, 20));
  RunFor(2 * kMillisecond);
  EXPECT_EQ(model->requests.size(), n + 1);
  // Stale replies: the get waits its full second and fails.
  model->staleRateReplies = true;
  model->rate = 9;
  board::Time const t0 = board::Now();
  auto stale = Command(CISP_CMD_CH_MC_DATARATE_GET, 12, {0}, 0, 3 * kSecond);
  ASSERT_TRUE(stale);
  board::Time const waited = board::Now() - t0;
  EXPECT_GE(waited, 995 * kMillisecond);  // 1000 kernel ticks, the first one partial
  EXPECT_LT(waited, 1100 * kMillisecond);
  EXPECT_NE(stale->U32(8), 9u);
  EXPECT_TRUE(Has("Timeout waiting for SNC response"));
  std::printf("stale rate reply: refused after %.1f ms\n", double(waited) / double(kMillisecond));
}

// The I2C proxy on the control endpoint reaches the coprocessor's bus.
TEST_F(MotionIntake, TheI2CProxyReadsAndWritesTheCoprocessorsBus) {
  Boot();
  AttachAll();
  model->i2c[{0x33, 0x10}] = 0x5A;
  model->i2c[{0x33, 0x11}] = 0xA5;
  int readStatus = -9, writeStatus = -9;
  u8 got[2] = {};
  bool done = false;
  fwtest::SpawnTask("TESTI2C", 40, [&] {
    readStatus = CMotionCaptureSNC::instance->SendI2CReadMsgToSNC(0, 0, 0x33, 0x10, 2, got);
    u8 const data[1] = {0x42};
    writeStatus = CMotionCaptureSNC::instance->SendI2CWriteMsgToSNC(0, 0, 0x33, 0x20, 1, data);
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }, 100 * kMillisecond));
  EXPECT_EQ(readStatus, 0);
  EXPECT_EQ(got[0], 0x5A);
  EXPECT_EQ(got[1], 0xA5);
  EXPECT_EQ(writeStatus, 0);
  EXPECT_EQ((model->i2c[{0x33, 0x20}]), 0x42);
}

// Bad endpoint commands are refused with a log and leave the rings as
// they were; a short block makes a counted error, one of 81 bytes a record
// without its extended fields.
TEST_F(MotionIntake, BadEndpointsAndShortBlocksAreRefused) {
  Boot();
  struct {
    char const* name;
    unsigned endpoint;
    std::function<void(std::vector<uint32_t>&)> edit;
  } const bad[] = {
      {"endpoint 3", 0, [](auto& w) { w[0] = 3; }},
      {"reader outside the window", 0, [](auto& w) { w[3] = 0x1000; }},
      {"ring larger than given", 0, [](auto& w) { w[4] = 256; }},
      {"doorbell outside the window", 0, [](auto& w) { w[7] = 0x10; }},
      {"writer past the window", 0, [](auto& w) { w[5] = 0xFFFFFF00u; }},
      {"writer too small for a message", 0, [](auto& w) { w[6] = 200; }},
  };
  for (auto const& b : bad) {
    Attach(b.endpoint, b.edit);
    EXPECT_FALSE(CMotionCaptureSNC::instance->EndpointAttached(b.endpoint)) << b.name;
  }
  Attach(0);
  ASSERT_TRUE(CMotionCaptureSNC::instance->EndpointAttached(0));
  Attach(0);  // again: refused, the first rings stay
  EXPECT_TRUE(Has("already attached"));
  Attach(1);
  Stream(50 * kMillisecond);
  EXPECT_GT(Records(), 5u);
  EXPECT_EQ(Errors(), 0u);

  // Blocks of 81 bytes: a record, extended fields zero. 40 bytes: refused.
  std::vector<uint8_t> p(40 + 94, 0);
  p[0] = 2;
  p[22] = 200;
  coproc::MotionBlock blk = model->BlockAt(board::Now());
  blk.length = 81;
  blk.bias = 7;
  blk.accelerationFlag = 3;
  auto bytes = blk.Bytes();
  std::memcpy(&p[40], bytes.data(), 94);
  model->Stop();
  uint16_t seq = model->sequence;
  std::memcpy(&p[24], &seq, 2);
  RunFor(5 * kMillisecond);
  ASSERT_TRUE(model->SendRaw(0, p));
  RunFor(5 * kMillisecond);
  sMotionDataMeta const* m = Newest();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->bias, 0.0f);
  EXPECT_EQ(m->accelerationFlag, 0);
  EXPECT_NE(m->attitude.w, 0.0);
  u32 const before = Errors();
  uint64_t const records = Records();
  p.resize(40 + 40);
  ++seq;
  std::memcpy(&p[24], &seq, 2);
  p[41] = 40;
  ASSERT_TRUE(model->SendRaw(0, p));
  RunFor(5 * kMillisecond);
  EXPECT_EQ(Errors(), before + 1);
  EXPECT_EQ(Records(), records);
}

}  // namespace

namespace {

// The proximity endpoint: subscriptions are answered, a detection-mode
// reply and a proximity state reach the motion service, a projector signal
// goes out one-way.
TEST_F(MotionIntake, ProximityCommandsAndStatesReachTheMotionService) {
  Boot();
  AttachAll();
  int report = -9, detection = -9, signal = -9;
  bool done = false;
  fwtest::SpawnTask("TESTGLNT", 40, [&] {
    report = CMotionCaptureSNC::instance->GlentSubscribeReport();
    detection = CMotionCaptureSNC::instance->GlentSubscribeDetection();
    signal = CMotionCaptureSNC::instance->SendGlentSignalToRundel(0x103, 0x201, 7);
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }, 100 * kMillisecond));
  EXPECT_EQ(report, 0);
  EXPECT_EQ(detection, 0);
  EXPECT_EQ(signal, 0);
  ASSERT_GE(model->requests.size(), 3u);
  auto const& s = model->requests.back();
  EXPECT_EQ(s.type, 196);
  EXPECT_EQ(s.kind, 0);
  ASSERT_EQ(s.bytes.size(), 56u);
  EXPECT_EQ(s.bytes[50], 0x03);  // mode and state cut to 8 bits
  EXPECT_EQ(s.bytes[51], 0x01);
  sRundelState got{};
  EXPECT_EQ(CMotionService::instance->GetLatestRundelState(&got, 1), 0u);  // the detection-mode reply's
  // A proximity report (type 234) with its time stamp.
  std::vector<uint8_t> p(40 + 24, 0);
  p[0] = 2;
  p[22] = 234;
  uint64_t const t = 5000;
  std::memcpy(&p[40], &t, 8);
  ASSERT_TRUE(model->SendRaw(2, p));
  RunFor(2 * kMillisecond);
  ASSERT_EQ(CMotionService::instance->GetLatestRundelState(&got, 0), 0u);
  uint64_t stamp = 0;
  std::memcpy(&stamp, got.bytes, 8);
  EXPECT_EQ(stamp, t);
}

}  // namespace
