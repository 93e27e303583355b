// Replay of stored frames requested by the host: the capture object reads
// the stored record and raw image the request names from the host's files
// (numbered, single or explicit names), refuses a replay whose data cannot
// be read, and lets one request wait behind a running replay.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CamerasTest.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "fwtest/framework.h"
#include "fwtest/stream.h"
#include "host_files.h"

namespace {

using fwtest::Answer;

// A stored record: the current layout with section 0 at 268, whose raw
// image is `height` rows of `stride` bytes.
std::vector<uint8_t> StoredRecord(uint16_t height, uint16_t stride) {
  std::vector<uint8_t> m(2048, 0);
  uint8_t* s0 = m.data() + 268;
  s0[0x44] = 12, s0[0x46] = 0x23, s0[0x294] = 1, s0[0x2F5] = 0x15;  // format, packing, compression, 2nd packing
  uint16_t const version = 0x0A03;
  uint32_t const sections = 62, section0 = 268;
  std::memcpy(m.data(), &version, 2);
  std::memcpy(m.data() + 16, &sections, 4), std::memcpy(m.data() + 20, &section0, 4);
  std::memcpy(m.data() + section0 + 0x1A, &height, 2), std::memcpy(m.data() + section0 + 0x5E, &stride, 2);
  return m;
}

struct Request {
  std::string file, metaFile;
  uint32_t frames = 1, loop = 0, kind = 0;
};

class StoredReplay : public e2e::CamerasTest {
 protected:
  void SetUp() override {
    CamerasTest::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("vunoisp-replay-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string(uintptr_t(this)));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    if (session) session->TearDown(), session->PowerOff();
    session.reset();
    CamerasTest::TearDown();
    std::filesystem::remove_all(folder);
  }
  void Boot() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    auto previous = host->onIoT2H;
    host->onIoT2H = [this, previous](host::Slot const& s) {
      host::HostFileRequest r;
      if (host::IsHostFileCall(*host, s.address) && host::ServeHostFile(*host, folder, s.address, &r)) {
        reads.push_back(r);
        return true;
      }
      return previous ? previous(s) : true;
    };
    session.emplace(*this, fwtest::StreamOptions{});
    ASSERT_TRUE(Command(CISP_CMD_RPC_ENABLE, 12, {1}));
    ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure()) << session->StepsText();
  }
  void Write(std::string const& name, std::vector<uint8_t> const& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.size());
  }
  // Sends the replay request of channel 0; its status. `buffers` (raw
  // address and size, record address and size) replace the files.
  uint16_t Send(Request const& q, std::vector<uint32_t> const& buffers = {}) {
    std::vector<uint32_t> w(141, 0);  // words from +8: the channel, then the request
    uint32_t const at[4] = {536, 540, 556, 560};
    for (size_t i = 0; i < buffers.size() && i < 4; ++i) w[(at[i] - 8) / 4] = buffers[i];
    auto name = [&](uint32_t at, std::string const& s) {
      std::memcpy(reinterpret_cast<uint8_t*>(w.data()) + at - 8, s.data(), std::min<size_t>(s.size(), 255));
    };
    name(12, q.file);
    w[(268 - 8) / 4] = q.frames, w[(272 - 8) / 4] = q.loop, w[(276 - 8) / 4] = q.kind;
    name(280, q.metaFile);
    reads.clear();
    logged = host->Terminal().size();
    std::optional<Answer> a = Command(CISP_CMD_CH_REPLAY, 572, w);
    EXPECT_TRUE(a);
    return a ? a->Status() : 0xFFFF;
  }
  std::string ReadNames() const {
    std::string s;
    for (auto const& r : reads) s += (s.empty() ? "" : " ") + r.name;
    return s;
  }
  // The capture's answer to the replay-format query (command 193) and the
  // four values it gave.
  struct Format {
    int rc = -9;
    u32 format = 0, pack = 0, compand = 0;
    bool compress = false;
  };
  Format FormatGet() {
    Format f;
    bool done = false;
    fwtest::SpawnTask("TESTRPF", 40, [&] {
      CICBase* ic = static_cast<CICBase*>(CObject::GetByName("BackWide"));
      if (ic != nullptr) f.rc = ic->ReplayPixelFormatGet(0, &f.format, &f.pack, &f.compress, &f.compand);
      done = true;
    });
    EXPECT_TRUE(RunUntil([&] { return done; }, 100 * board::kMillisecond));
    return f;
  }
  bool Said(std::string const& text) const {
    for (size_t i = logged; i < host->Terminal().size(); ++i)
      if (host->Terminal()[i].text.find(text) != std::string::npos) return true;
    return false;
  }
  std::filesystem::path folder;
  std::vector<host::HostFileRequest> reads;
  size_t logged = 0;
  std::optional<fwtest::StreamSession> session;
};

// A replay whose data cannot be read does not start: refused, the reason
// logged, and the next request is taken as the first.
TEST_F(StoredReplay, AReplayWithoutItsDataIsRefused) {
  Boot();
  Write("seq-0.meta", StoredRecord(8, 64));
  Write("flat.meta", StoredRecord(8, 0));
  struct Case {
    char const* what;
    Request request;
    char const* names;  // the files the host was asked for
    char const* said;
  } const cases[] = {
      {"no metadata file", {"gone", "", 1, 0, 0}, "gone.meta", "Read gone.meta"},
      {"numbered, no raw file", {"seq", "", 3, 0, 0}, "seq-0.meta seq-0.raw", "Read seq-0.raw"},
      {"record without a raw size", {"flat", "", 1, 0, 0}, "flat.meta", "without a usable raw size"},
      {"no frames", {"seq", "", 0, 0, 0}, "", "replay of no frames"},
      {"explicit names, no metadata name", {"a.raw", "", 1, 0, 1}, "", "without the names of its files"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(Send(c.request), CISP_CMD_STATUS_FAILED) << c.what;
    EXPECT_EQ(ReadNames(), c.names) << c.what;
    EXPECT_TRUE(Said(c.said)) << c.what << "\n" << TerminalText();
  }
  EXPECT_NE(FormatGet().rc, 0) << "no stored record was loaded";
}

// A single stored frame is read as "<name>.meta" and "<name>.raw", the raw
// image as many bytes as the record gives; a second request waits behind the
// running replay (nothing read yet) and a third is refused.
TEST_F(StoredReplay, OneRequestWaitsBehindARunningReplay) {
  Boot();
  Write("clip.meta", StoredRecord(8, 64));
  Write("clip.raw", std::vector<uint8_t>(512, 0x5A));
  Write("next.meta", StoredRecord(8, 64));
  ASSERT_EQ(Send({"clip", "", 1, 0, 0}), 0) << TerminalText();
  EXPECT_EQ(ReadNames(), "clip.meta clip.raw");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].size, 8u * 64u);
  EXPECT_EQ(reads[1].result, 0u);
  Format const f = FormatGet();  // the stored record's format, for a stream started on it
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.format, 12u);
  EXPECT_EQ(f.pack, 3u);
  EXPECT_TRUE(f.compress);
  EXPECT_EQ(f.compand, 5u);
  EXPECT_EQ(Send({"next", "", 3, 0, 0}), 0) << TerminalText();
  EXPECT_EQ(ReadNames(), "");
  EXPECT_EQ(Send({"clip", "", 1, 0, 0}), CISP_CMD_STATUS_FAILED);
  EXPECT_TRUE(Said("One replay in progress and one replay in pending, discard new replay request")) << TerminalText();
}

// Explicit names read the named files; while a looping replay runs, no
// request is taken.
TEST_F(StoredReplay, ALoopingReplayTakesNoOtherRequest) {
  Boot();
  Write("take.bin", std::vector<uint8_t>(4 * 128, 1));
  Write("take-record.bin", StoredRecord(4, 128));
  ASSERT_EQ(Send({"take.bin", "take-record.bin", 5, 1, 1}), 0) << TerminalText();
  EXPECT_EQ(ReadNames(), "take-record.bin take.bin");
  EXPECT_EQ(Send({"take.bin", "take-record.bin", 1, 0, 1}), CISP_CMD_STATUS_FAILED);
  EXPECT_TRUE(Said("Replay loopback in progress, discard new replay request")) << TerminalText();
  EXPECT_EQ(ReadNames(), "");
}

// Stored frames in buffers the host hands over: taken without a file read
// when the record's raw image fits the raw buffer, refused when it does not.
TEST_F(StoredReplay, HostBuffersMustHoldTheRecordsRawImage) {
  Boot();
  std::vector<uint8_t> const record = StoredRecord(8, 64);
  uint32_t const raw = host->Memory().Allocate(512, 64), meta = host->Memory().Allocate(2048, 64);
  ASSERT_TRUE(raw && meta);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(meta)), record.data(), record.size());
  EXPECT_EQ(Send({"", "", 1, 0, 2}, {raw, 256, meta, 2048}), CISP_CMD_STATUS_FAILED);  // half the image
  EXPECT_TRUE(Said("replay buffers do not hold a stored frame")) << TerminalText();
  ASSERT_EQ(Send({"", "", 1, 0, 2}, {raw, 512, meta, 2048}), 0) << TerminalText();
  EXPECT_EQ(ReadNames(), "");
}

}  // namespace
