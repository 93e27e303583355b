// General processing as the host drives it: sessions handed out by the
// frame history, and requests whose buffers lie in the host's memory,
// checked and posted to the channel's general-processing pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CamerasTest.h"
#include "IspEngine/CIspEngineAgentVisionVuno.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/stream.h"
#include "lumo/CBuffer.h"
#include "lumo/CFilter.h"
#include "lumo/CObject.h"
#include "lumo/CPipe.h"

namespace {

using fwtest::Answer;

class GeneralProcessing : public e2e::CamerasTest {
 protected:
  // The channel set up (not streaming) on a booted board.
  void SetUpCameras() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    session.emplace(*this, fwtest::StreamOptions{});
    ASSERT_TRUE(session->PowerOn() && session->SetUp()) << session->StepsText();
  }
  void TearDown() override {
    if (session) session->TearDown(), session->PowerOff();
    session.reset();
    CamerasTest::TearDown();
  }
  // Channel 0's command of `length` bytes, words from +12.
  Answer Ch(uint32_t id, uint32_t length, std::vector<uint32_t> words = {}) {
    words.insert(words.begin(), 0u);
    std::optional<Answer> a = Command(id, length, words);
    EXPECT_TRUE(a) << std::hex << id;
    return a ? *a : Answer{};
  }
  static CDSControllerVuno* Controller() { return static_cast<CDSControllerVuno*>(CObject::GetByName("MSC")); }
  static uint16_t U16(Answer const& a, uint32_t at) { return uint16_t(a.bytes[at] | a.bytes[at + 1] << 8); }
  std::optional<fwtest::StreamSession> session;
};

// General-processing sessions: ten at most, handed out lowest first; a type
// above 2 or an id outside the table is refused, and a freed id comes back.
TEST_F(GeneralProcessing, SessionsAreTenAtMost) {
  SetUpCameras();
  EXPECT_EQ(Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {3}).Status(), CISP_CMD_STATUS_FAILED);
  for (u32 i = 0; i < 10; ++i) {
    Answer a = Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {i % 3});
    ASSERT_EQ(a.Status(), 0) << i << TerminalText();
    EXPECT_EQ(U16(a, 14), i);
  }
  Answer eleventh = Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {0});
  EXPECT_EQ(eleventh.Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(U16(eleventh, 14), 0xFFFF);
  EXPECT_EQ(Ch(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, {10}).Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(Ch(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, {3}).Status(), 0);
  EXPECT_EQ(Controller()->GeneralProcessSession(3).active, 0);
  Answer again = Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {1});
  EXPECT_EQ(again.Status(), 0);
  EXPECT_EQ(U16(again, 14), 3);
  EXPECT_EQ(Controller()->GeneralProcessSession(3).type, 1u);
}

// A general-processing request: its buffers in the host's window, its
// outputs inside the command, its parameter table inside its buffer and
// well formed; a bad one answers status 1 with the error bits at +122 (1: a
// buffer not linked, 2: malformed). A good one is posted, its table gets the
// input and first output kinds, and strip-processing requests (type 1, not
// streaming) stop at seven outstanding.
TEST_F(GeneralProcessing, RequestsAreCheckedAndPosted) {
  SetUpCameras();
  Answer strip = Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {1});
  ASSERT_EQ(strip.Status(), 0);
  u16 const session = U16(strip, 14);
  uint32_t const image = host->Memory().Allocate(64 * 64 * 2, 1), param = host->Memory().Allocate(256, 1),
                 meta = host->Memory().Allocate(1024, 1), out = host->Memory().Allocate(64 * 64 * 2, 1);
  ASSERT_TRUE(image && param && meta && out);
  uint8_t* p = reinterpret_cast<uint8_t*>(uintptr_t(param));
  auto put32 = [](std::vector<uint8_t>& b, u32 at, u32 v) { std::memcpy(&b[at], &v, 4); };
  auto put16 = [](std::vector<uint8_t>& b, u32 at, u16 v) { std::memcpy(&b[at], &v, 2); };
  // The parameter table at 64: two entries (48, 16) and (0, 128).
  auto table = [&](u32 at, u8 count, u16 second) {
    std::memset(p, 0, 256);
    std::memcpy(p + 16, &at, 4);
    if (at == 0 || at + 20 > 256) return;
    p[at] = count;
    u16 const e[4] = {48, 16, 0, second};
    std::memcpy(p + at + 20, e, 4), std::memcpy(p + at + 40, e + 2, 4);
  };
  struct Request {
    u16 id = 0, inputKind = 0, outputs = 1, outputKind = 0;
    u32 imageAddress = 0, length = 0;
  };
  auto send = [&](Request r) {
    u32 const length = r.length != 0 ? r.length : 124 + 72 * r.outputs;
    std::vector<uint8_t> b(std::max<u32>(length, 124 + 72 * 6), 0);
    put16(b, 12, r.id);
    put32(b, 16, 7);  // the first job word
    put16(b, 36, r.inputKind);
    put32(b, 48, r.imageAddress != 0 ? r.imageAddress : image), put32(b, 52, 64 * 64);
    put32(b, 56, 64);
    put32(b, 68, image + 64 * 64), put32(b, 72, 64 * 64), put32(b, 76, 64);
    put32(b, 88, param), put32(b, 92, 256);
    put32(b, 104, meta), put32(b, 108, 1024);
    put16(b, 120, r.outputs);
    for (u32 i = 0; i < r.outputs && i < 6; ++i) {
      u32 const e = 124 + 72 * i;
      put16(b, e + 20, r.outputKind);
      put32(b, e + 32, out), put32(b, e + 36, 64 * 64), put32(b, e + 40, 64);
      put32(b, e + 52, out + 64 * 64), put32(b, e + 56, 64 * 64), put32(b, e + 60, 64);
    }
    std::vector<uint32_t> w((b.size() - 12) / 4, 0);
    std::memcpy(w.data(), b.data() + 12, w.size() * 4);
    return Ch(CISP_CMD_CH_GENERAL_PROCESS, length, w);
  };
  struct Case {
    char const* what;
    Request r;
    u32 tableAt;
    u16 second;
    u16 errors;
  } const bad[] = {
      {"a session id outside the table", {12, 0, 1, 0, 0, 0}, 64, 128, 2},
      {"six outputs", {session, 0, 6, 0, 0, 0}, 64, 128, 2},
      {"outputs past the command", {session, 0, 2, 0, 0, 124 + 72}, 64, 128, 2},
      {"input kind 9", {session, 9, 1, 0, 0, 0}, 64, 128, 3},
      {"output kind 2", {session, 0, 1, 2, 0, 0}, 64, 128, 3},
      {"a table entry of size 48", {session, 0, 1, 0, 0, 0}, 64, 48, 2},
      {"a table past its buffer", {session, 0, 1, 0, 0, 0}, 250, 128, 2},
      {"an image outside the window", {session, 0, 1, 0, 0x100, 0}, 64, 128, 1},
  };
  for (Case const& c : bad) {
    table(c.tableAt, 2, c.second);
    Answer a = send(c.r);
    EXPECT_EQ(a.Status(), CISP_CMD_STATUS_FAILED) << c.what;
    EXPECT_EQ(U16(a, 122), c.errors) << c.what;
  }
  EXPECT_EQ(Controller()->StripRequests(), 0u);
  // A well-formed request naming a session never started is posted; the
  // frame history, at the pipe's other end, turns it away.
  table(64, 2, 128);
  EXPECT_EQ(send({5, 0, 1, 0, 0, 0}).Status(), 0);
  RunUntil([&] { return Has("Session not started!"); }, 10 * board::kMillisecond);
  EXPECT_TRUE(Has("Session not started!"));
  // Good requests: each is posted and counted, up to seven outstanding (the
  // back end has processed none).
  for (u32 i = 0; i < 7; ++i) {
    table(64, 2, 128);
    Answer a = send({session, 2, 1, 16, 0, 0});
    EXPECT_EQ(a.Status(), 0) << i << TerminalText();
    EXPECT_EQ(U16(a, 122), 0) << i;
    EXPECT_EQ(p[64 + 2], 2);   // the input kind
    EXPECT_EQ(p[64 + 3], 16);  // the first output's kind
  }
  EXPECT_EQ(Controller()->StripRequests(), 7u);
  Answer full = send({session, 2, 1, 16, 0, 0});
  EXPECT_EQ(full.Status(), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(U16(full, 122), 1);
  // The last session's stop releases the channel's buffers.
  EXPECT_EQ(Ch(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, {session}).Status(), 0);
}

// The host's engine-agent properties: 0x52xx reach the ISP engine agent (the
// dual-bank switch 0x5201, the statistics print 0x5202, which switches the
// vision agent too), 0x54xx and 0x55xx the network agent (0x5501 loads the
// network's files from the host, which has not enabled its file calls here).
// Every such write answers 0, whatever the agent made of it.
TEST_F(GeneralProcessing, EngineAgentPropertiesReachTheirAgents) {
  SetUpCameras();
  auto* flow = static_cast<CImageFlowVuno*>(Controller()->ImageFlow());
  ASSERT_NE(flow, nullptr);
  CIspEngineAgentVuno* agent = flow->UserAgentGet();
  ASSERT_NE(agent, nullptr);
  ASSERT_NE(agent->VisionAgent(), nullptr);
  ASSERT_NE(flow->DcnAgentGet(), nullptr);
  auto write = [&](u32 property, u32 value) {
    return Ch(CISP_CMD_CH_PROPERTY_WRITE, 20, {property, value}).Status();
  };
  ASSERT_TRUE(agent->VisionAgent()->DualBank());
  EXPECT_EQ(write(0x5201, 0), 0);
  EXPECT_FALSE(agent->VisionAgent()->DualBank());
  size_t from = TerminalText().size();
  EXPECT_EQ(write(0x5202, 1), 0);
  EXPECT_TRUE(agent->VisionAgent()->DualBank());
  EXPECT_NE(TerminalText().find("Tot request", from), std::string::npos) << TerminalText().substr(from);
  from = TerminalText().size();
  EXPECT_EQ(write(0x5400, 1), 0);  // the network agent ignores it
  EXPECT_EQ(write(0x5501, 0), 0);
  RunFor(5 * board::kMillisecond);
  std::string const said = TerminalText().substr(from);
  EXPECT_NE(said.find("network file actionNbr_3.bin not loaded"), std::string::npos) << said;
  EXPECT_EQ(said.find("not loaded"), said.rfind("not loaded")) << "one file asked for, the rest skipped";
  EXPECT_EQ(flow->DcnAgentGet()->PioFilesSaved(), 0u);
}

// The generic request: its lists, metadata and outputs linked from the
// host's memory and posted as one descriptor on the channel's generic pipe,
// where the engine agent takes it; a bad request answers 0 with its error
// bits at +14 (2: more than 16 outputs, an unknown kind or outputs past the
// command; 1: a buffer outside the window) and posts nothing.
//
// The firmware gives every linked buffer back once it is done with it, the
// host returns nothing: on a channel neither streaming nor in a session the
// engine agent drops the request unserved and gives its buffers back (return
// records); in a session the vision agent serves it and the sink delivers its
// lists and outputs to the host. A hundred requests in a row are answered
// either way (the 64 links of the data pool ran out at the 29th when a
// dropped request kept them, and a link object delivered a second time
// crashed the delivery on its stale entry).
TEST_F(GeneralProcessing, GenericRequestsPostOneDescriptorOrSayWhyNot) {
  SetUpCameras();
  auto* flow = static_cast<CImageFlowVuno*>(Controller()->ImageFlow());
  ASSERT_NE(flow, nullptr);
  CIspEngineAgentVisionVuno* vision = flow->UserAgentGet()->VisionAgent();
  ASSERT_NE(vision, nullptr);
  CPipe* pipe = Controller()->ChannelRecord(0)->pipes[3];
  ASSERT_NE(pipe, nullptr);
  uint32_t const ops = host->Memory().Allocate(256, 1), acts = host->Memory().Allocate(256, 1),
                 meta = host->Memory().Allocate(512, 1), out = host->Memory().Allocate(64 * 64 * 2, 1);
  ASSERT_TRUE(ops && acts && meta && out);
  auto put32 = [](std::vector<uint8_t>& b, u32 at, u32 v) { std::memcpy(&b[at], &v, 4); };
  auto put16 = [](std::vector<uint8_t>& b, u32 at, u16 v) { std::memcpy(&b[at], &v, 2); };
  struct Request {
    std::vector<u16> kinds;
    u32 opsAddress = 0, metaAddress = 0, length = 0;
    u16 count = 0xFFFF;  // the kinds' number unless given
    u32 tag = 0;         // the operation list's; the action list's + 1, the outputs' + 2
  };
  auto send = [&](Request const& r) {
    u16 const count = r.count != 0xFFFF ? r.count : u16(r.kinds.size());
    u32 const length = r.length != 0 ? r.length : 88 + 72 * u32(r.kinds.size());
    std::vector<uint8_t> b(std::max<u32>(length, 88 + 72 * u32(r.kinds.size())), 0);
    put16(b, 16, count);
    put32(b, 20, r.opsAddress != 0 ? r.opsAddress : ops), put32(b, 24, 256), put32(b, 28, r.tag);
    put32(b, 36, acts), put32(b, 40, 256), put32(b, 44, r.tag + 1);
    put32(b, 52, r.metaAddress), put32(b, 56, r.metaAddress != 0 ? 512 : 0);
    for (u32 i = 0; i < r.kinds.size(); ++i) {
      u32 const e = 88 + 72 * i;
      put16(b, e, r.kinds[i]);
      put32(b, e + 12, out), put32(b, e + 16, 64 * 64), put32(b, e + 20, 64), put32(b, e + 24, r.tag + 2);
      put32(b, e + 32, out + 64 * 64), put32(b, e + 36, 64 * 64), put32(b, e + 40, 64);
    }
    std::vector<uint32_t> w((b.size() - 12) / 4, 0);
    std::memcpy(w.data(), b.data() + 12, w.size() * 4);
    return Ch(CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST, length, w);
  };
  struct Case {
    char const* what;
    Request r;
    u16 status, errors;
    u64 posted;  // messages the request put on the generic pipe
  } const cases[] = {
      {"a two-plane and two one-plane outputs, metadata", {{0, 1, 16}, 0, meta, 0}, 0, 0, 1},
      {"no metadata, no outputs", {{}, 0, 0, 0}, 0, 0, 1},
      {"17 outputs", {{}, 0, 0, 88, 17}, 0, 2, 0},
      {"outputs past the command", {{0, 0}, 0, 0, 88 + 72}, 0, 2, 0},
      {"output kind 2", {{1, 2}, 0, 0, 0}, 0, 3, 0},
      {"an operation list outside the window", {{1}, 0x100, 0, 0}, 0, 1, 0},
      {"metadata outside the window", {{1}, 0, 0x100, 0}, 0, 1, 0},
  };
  for (Case const& c : cases) {
    u64 const before = pipe->Posted();
    Answer a = send(c.r);
    EXPECT_EQ(a.Status(), c.status) << c.what;
    EXPECT_EQ(U16(a, 14), c.errors) << c.what;
    EXPECT_EQ(pipe->Posted() - before, c.posted) << c.what;
    RunFor(2 * board::kMillisecond);
  }
  // What the host gets back of each run's requests, by record type (1 the
  // buffer unused, 2 a delivery), counting each tag once.
  std::map<uint64_t, uint32_t> back;
  uint32_t twice = 0;
  session->onOtherBuffer = [&](host::BufferDescriptor const& d, uint32_t type) {
    if (d.tag < 0x10000) return;
    twice += back.count(d.tag) != 0;
    back[d.tag] = type;
  };
  auto run = [&](u32 base, char const* what) {
    back.clear(), twice = 0;
    u32 answered = 0;
    for (u32 i = 0; i < 100; ++i) {
      Answer a = send({{1}, 0, 0, 0, 0xFFFF, base + 4 * i});
      if (a.Status() != 0 || U16(a, 14) != 0) {
        ADD_FAILURE() << what << ": request " << i << " answered " << a.Status() << ", errors " << U16(a, 14);
        break;
      }
      answered++;
      RunFor(2 * board::kMillisecond);
    }
    RunFor(10 * board::kMillisecond);
    std::map<uint32_t, uint32_t> types;
    for (auto const& [tag, type] : back) types[type]++;
    std::printf("%s: %u of 100 answered; back to the host: %u unused, %u delivered, %u twice\n", what, answered,
                types[1], types[2], twice);
    EXPECT_EQ(answered, 100u) << what;
    EXPECT_EQ(back.size(), 300u) << what << ": both lists and the output of every request";
    EXPECT_EQ(twice, 0u) << what;
    return types;
  };
  // Dropped unserved: every buffer comes back unused.
  std::map<uint32_t, uint32_t> dropped = run(0x10000, "no session");
  EXPECT_EQ(dropped[1], 300u);
  EXPECT_EQ(vision->ServedCount(), 0u);
  EXPECT_TRUE(Has("dropped unserved: 3 buffers given back"));
  // Served in a session: the lists and the output are delivered.
  ASSERT_EQ(Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {0}).Status(), 0);
  std::map<uint32_t, uint32_t> served = run(0x20000, "in a session");
  EXPECT_EQ(served[2], 300u);
  EXPECT_EQ(vision->ServedCount(), 100u);
  std::printf("generic requests: %llu posted, %llu taken by the engine agent, %llu buffers\n",
              (unsigned long long)pipe->Posted(), (unsigned long long)pipe->Exchanged(),
              (unsigned long long)pipe->BuffersPosted());
  EXPECT_EQ(pipe->Posted(), 202u);
  EXPECT_EQ(pipe->Exchanged(), 202u);
  EXPECT_EQ(pipe->BuffersPosted(), 202u) << "one descriptor a request";
  EXPECT_FALSE(Has("pIODescrBuffer == 0"));
  session->onOtherBuffer = nullptr;
}

}  // namespace

// Requests in a row, each served by the frame history: every buffer a request
// links goes back to the controller's link pool (30 entries, four taken per
// request), the outputs the request's descriptor carries included, so the
// fortieth request is linked as the first was.
TEST_F(GeneralProcessing, ManyRequestsInARowKeepTheirBuffersFlowing) {
  SetUpCameras();
  Answer start = Ch(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {0});
  ASSERT_EQ(start.Status(), 0);
  u16 const session = U16(start, 14);
  uint32_t const image = host->Memory().Allocate(64 * 64 * 2, 1), param = host->Memory().Allocate(256, 1),
                 out = host->Memory().Allocate(64 * 64, 1);
  ASSERT_TRUE(image && param && out);
  std::vector<uint8_t> b((124 + 72), 0);
  auto put32 = [&](u32 at, u32 v) { std::memcpy(&b[at], &v, 4); };
  auto put16 = [&](u32 at, u16 v) { std::memcpy(&b[at], &v, 2); };
  put16(12, session);
  put16(36, 2);  // input kind 2: two planes
  put32(48, image), put32(52, 64 * 64), put32(56, 64);
  put32(68, image + 64 * 64), put32(72, 64 * 64), put32(76, 64);
  put32(88, param), put32(92, 256);  // no parameter table
  put16(120, 1);
  put16(124 + 20, 16);  // one single-plane output
  put32(124 + 32, out), put32(124 + 36, 64 * 64), put32(124 + 40, 64);
  std::vector<uint32_t> w((b.size() - 12) / 4, 0);
  std::memcpy(w.data(), b.data() + 12, w.size() * 4);
  for (u32 i = 0; i < 40; ++i) {
    w.insert(w.begin(), 0u);
    std::optional<Answer> a = Command(CISP_CMD_CH_GENERAL_PROCESS, uint32_t(b.size()), w);
    w.erase(w.begin());
    ASSERT_TRUE(a) << i;
    ASSERT_EQ(a->Status(), 0) << "request " << i << ": errors " << U16(*a, 122) << TerminalText();
    RunFor(2 * board::kMillisecond);
  }
  EXPECT_FALSE(Has("pGenProcessOutputBuffer")) << TerminalText();
}
