// Replay of stored frames requested by the host: the capture object reads
// the stored record and raw image the request names from the host's files
// (numbered, single or explicit names), refuses a replay whose data cannot
// be read, and lets one request wait behind a running replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CamerasTest.h"
#include "PlaneLikeness.h"
#include "common/controller/target/CIspCmd.h"
#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/IC/CICBase.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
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
  void Boot(fwtest::StreamOptions options = {}) {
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
    session.emplace(*this, options);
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

// The motion capture holds its samples back while a replay request is
// served: every file the capture object reads for it is read with posting
// paused, and posting goes on once the request is answered, also when the
// request is refused.
TEST_F(StoredReplay, MotionPostingPausesWhileAReplayIsSetUp) {
  Boot();
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(flow, nullptr);
  auto* motion = static_cast<CMotionCaptureSNC*>(flow->MotionCaptureGet());
  ASSERT_NE(motion, nullptr);
  std::vector<bool> pausedAtRead;
  auto previous = host->onIoT2H;
  host->onIoT2H = [&, previous](host::Slot const& s) {
    if (host::IsHostFileCall(*host, s.address)) pausedAtRead.push_back(motion->PostPaused());
    return previous ? previous(s) : true;
  };
  Write("clip.meta", StoredRecord(8, 64));
  Write("clip.raw", std::vector<uint8_t>(512, 0x5A));
  struct Case {
    char const* what;
    Request request;
    uint16_t status;
  } const cases[] = {
      {"a missing file", {"gone", "", 1, 0, 0}, CISP_CMD_STATUS_FAILED},
      {"a stored frame", {"clip", "", 1, 0, 0}, 0},
  };
  for (Case const& c : cases) {
    pausedAtRead.clear();
    EXPECT_EQ(Send(c.request), c.status) << c.what << "\n" << TerminalText();
    ASSERT_FALSE(pausedAtRead.empty()) << c.what;
    EXPECT_EQ(std::count(pausedAtRead.begin(), pausedAtRead.end(), true), long(pausedAtRead.size())) << c.what;
    EXPECT_FALSE(motion->PostPaused()) << c.what;
  }
  host->onIoT2H = previous;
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

namespace {

using e2e::Compare;
using e2e::Likeness;

// A delivered frame as the host keeps it, with what section 0 of its record
// says of its source (2: a replayed frame).
struct Kept {
  uint32_t frame = 0, source = 0;
  std::vector<uint8_t> raw, meta, luma, chroma;
};

// Streams with the host keeping each frame's raw data; replays stored frames
// while the channel streams and checks what comes back.
class ReplayedFrames : public StoredReplay {
 protected:
  void Start(std::vector<uint16_t> const& sections = {}) {
    fwtest::StreamOptions o;
    o.rawBuffers = 3;
    o.metadataSections = sections;
    Boot(o);
    if (HasFatalFailure()) return;
    session->onFrame = [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata) return;
      Kept k;
      k.frame = f.frame;
      k.meta.assign(f.metadata, f.metadata + f.metadataSize);
      uint32_t s0 = 0;
      if (f.metadataSize >= 24) std::memcpy(&s0, f.metadata + 20, 4);
      if (s0 != 0 && s0 + 0x28C <= f.metadataSize) std::memcpy(&k.source, f.metadata + s0 + 0x288, 4);
      if (f.hasRaw) k.raw.assign(f.raw, f.raw + f.rawSize);
      k.luma.assign(f.luma.get(), f.luma + f.lumaSize), k.chroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
      if (k.source == 2 && replayedAt == 0) replayedAt = board::Now();
      frames.push_back(std::move(k));
    };
    ASSERT_TRUE(session->Lend() && session->Start()) << session->StepsText();
    session->Stream(1100 * board::kMillisecond);
    ASSERT_GT(frames.size(), kKept + 4);
  }
  // A copy: the list grows while the channel streams.
  std::optional<Kept> Frame(uint32_t n) const {
    for (Kept const& k : frames)
      if (k.frame == n && k.source == 0) return k;
    return std::nullopt;
  }
  std::vector<Kept const*> Replayed() const {
    std::vector<Kept const*> v;
    for (Kept const& k : frames)
      if (k.source == 2) v.push_back(&k);
    return v;
  }
  // Host memory holding `bytes`, 64-byte aligned as the raw input reads it.
  uint32_t Copy(std::vector<uint8_t> const& bytes) {
    uint32_t const at = host->Memory().Allocate(uint32_t(bytes.size()), 64);
    if (at != 0) std::memcpy(reinterpret_cast<void*>(uintptr_t(at)), bytes.data(), bytes.size());
    return at;
  }
  // A replayed frame's record against the stored one it came from: every
  // section the stored frame had is the same but for what differs by
  // design: the frame source (section 0 at 0x288, 2 for a replayed frame),
  // the exposure copies a replayed frame carries (section 2 at 0x6C8-0x6D1),
  // the white balance's running white point from the statistics (section 4
  // at 0xC8-0xCF, the estimate the live loop holds now, which moves by a
  // unit from frame to frame), the tone mapping's lag (section 8 at 0x274,
  // frames counted since its last result) and the check table's entries of
  // those sections (section 47). Prints what differs and checks the rest.
  static void ExpectOnlyByDesign(std::vector<uint8_t> const& stored, std::vector<uint8_t> const& replayed,
                                 std::string const& what) {
    std::vector<e2e::SectionDiff> const diffs = e2e::SectionsDiffering(stored, replayed);
    std::printf("%s: sections differing from the stored record: %s\n", what.c_str(), e2e::SectionsText(diffs).c_str());
    EXPECT_EQ(e2e::DifferencesOutside(diffs, {{0, 0x288, 0x28C}, {2, 0x6C8, 0x6D2}, {4, 0xC8, 0xD0}, {8, 0x274, 0x278},
                                              {47, 0x0, 0x4}, {47, 0x8, 0xC}, {47, 0x10, 0x14}, {47, 0x20, 0x24}}),
              "")
        << what;
    // The stored record's sections are all in the replayed one.
    for (uint32_t k = 0; k < 62; ++k) {
      uint32_t a = 0, b = 0;
      std::memcpy(&a, stored.data() + 20 + 4 * k, 4), std::memcpy(&b, replayed.data() + 20 + 4 * k, 4);
      EXPECT_EQ(a, b) << what << ": section " << k << "'s offset";
    }
  }
  static constexpr uint32_t kKept = 24;  // the loops have settled by then
  std::vector<Kept> frames;
  board::Time replayedAt = 0;
};

// A kept raw frame and its record, handed over while the channel streams,
// go through the raw input and the interface as a live frame would: the
// frame that comes back carries the stored raw image, gives the streamed
// picture byte for byte and says it was replayed; then the channel streams
// its sensor's frames again.
TEST_F(ReplayedFrames, AStoredRawFrameGivesTheStreamedPicture) {
  Start();
  if (HasFatalFailure()) return;
  std::optional<Kept> const kept = Frame(kKept);
  ASSERT_TRUE(kept);
  ASSERT_FALSE(kept->raw.empty());
  EXPECT_TRUE(Replayed().empty());
  uint32_t const raw = Copy(kept->raw), meta = Copy(kept->meta);
  ASSERT_TRUE(raw && meta);
  size_t const before = frames.size();
  board::Time const sent = board::Now();
  ASSERT_EQ(Send({"", "", 1, 0, 2}, {raw, uint32_t(kept->raw.size()), meta, uint32_t(kept->meta.size())}), 0)
      << TerminalText();
  session->Stream(400 * board::kMillisecond);
  std::vector<Kept const*> const replayed = Replayed();
  ASSERT_EQ(replayed.size(), 1u) << TerminalText();
  Kept const& r = *replayed[0];
  Likeness const y = Compare(r.luma, kept->luma), c = Compare(r.chroma, kept->chroma);
  std::optional<Kept> const next = Frame(kKept + 1);
  ASSERT_TRUE(next);
  Likeness const n = Compare(next->luma, kept->luma);
  std::printf("replayed frame %u against its streamed picture: luma %.1f%% equal, mean |d| %.2f; chroma %.1f%% "
              "equal, mean |d| %.2f (the next streamed frame: luma %.1f%% equal, mean |d| %.2f)\n",
              kKept, 100 * y.equal, y.meanDiff, 100 * c.equal, c.meanDiff, 100 * n.equal, n.meanDiff);
  std::printf("virtual time from the replay request to the replayed frame: %.1f ms\n",
              double(replayedAt - sent) / double(board::kMillisecond));
  EXPECT_TRUE(r.raw == kept->raw) << "the interface wrote the stored raw image into the frame's raw buffer";
  ExpectOnlyByDesign(kept->meta, r.meta, "the replayed frame");
  // The comparison sees a frame's own values: the next streamed frame's
  // record differs from the kept one beyond what a replay may change.
  std::printf("the next streamed frame: sections differing: %s\n",
              e2e::SectionsText(e2e::SectionsDiffering(kept->meta, next->meta)).c_str());
  EXPECT_FALSE(e2e::SectionsDiffering(kept->meta, next->meta).empty());
  EXPECT_TRUE(r.luma == kept->luma);
  EXPECT_TRUE(r.chroma == kept->chroma);
  // The replayed frame's exposure section copies its exposure, first gain,
  // scaled digital gain and second gain to 0x6C8-0x6D0; a streamed one has
  // zeros there.
  auto section2 = [](std::vector<uint8_t> const& m, uint32_t at, uint32_t bytes) {
    uint32_t s2 = 0, v = 0;
    if (m.size() >= 28) std::memcpy(&s2, m.data() + 28, 4);
    if (s2 != 0 && s2 + at + bytes <= m.size()) std::memcpy(&v, m.data() + s2 + at, bytes);
    return v;
  };
  EXPECT_EQ(section2(r.meta, 0x1484, 4), section2(kept->meta, 0x1484, 4));
  EXPECT_EQ(section2(r.meta, 0x6C8, 4), section2(r.meta, 0, 4));
  EXPECT_EQ(section2(r.meta, 0x6CC, 2), section2(r.meta, 4, 2));
  EXPECT_EQ(section2(r.meta, 0x6CE, 2), section2(r.meta, 0x1484, 2));
  EXPECT_EQ(section2(r.meta, 0x6D0, 2), section2(r.meta, 8, 2));
  EXPECT_NE(section2(r.meta, 0x6C8, 4), 0u);
  EXPECT_EQ(section2(kept->meta, 0x6C8, 4) | section2(kept->meta, 0x6CC, 4) | section2(kept->meta, 0x6D0, 2), 0u);
  size_t live = 0, at = before;
  while (at < frames.size() && frames[at].source != 2) ++at;
  for (size_t i = at + 1; i < frames.size(); ++i) live += frames[i].source == 0;
  EXPECT_GE(live, 3u) << "the sensor's frames after the replay";
  EXPECT_TRUE(session->Stop()) << session->StepsText();
}

// A stored frame's second exposure (section 54) comes back on its replayed
// frame: exposure, gains, merge ratio, and the second digital gain from the
// u32 at 36 (the u16 at 18 is only older records'), scaled again by the
// frame's range gain; a stored record without it replays without one.
TEST_F(ReplayedFrames, AStoredSecondExposureComesBackWithItsDigitalGain) {
  Start({54});
  if (HasFatalFailure()) return;
  std::optional<Kept> const kept = Frame(kKept), plain = Frame(kKept + 3);
  ASSERT_TRUE(kept && plain && !kept->raw.empty() && !plain->raw.empty());
  auto section = [](std::vector<uint8_t> const& m, uint32_t n) -> uint8_t const* {
    uint32_t at = 0;
    if (m.size() >= 24 + 4 * n) std::memcpy(&at, m.data() + 20 + 4 * n, 4);
    return at != 0 && at + 40 <= m.size() ? m.data() + at : nullptr;
  };
  ASSERT_NE(section(kept->meta, 54), nullptr) << "the stream carries section 54";
  uint16_t flag = 0;
  std::memcpy(&flag, section(kept->meta, 54), 2);
  EXPECT_EQ(flag, 0u) << "the sensor makes no second exposure";
  std::vector<uint8_t> meta = kept->meta;
  uint8_t* s54 = const_cast<uint8_t*>(section(meta, 54));
  auto put = [&](uint32_t at, auto v) { std::memcpy(s54 + at, &v, sizeof v); };
  put(0u, uint16_t(1)), put(2u, uint16_t(1));
  put(12u, uint32_t(2500)), put(16u, uint16_t(0x180)), put(18u, uint16_t(0x111)), put(20u, uint16_t(0x120));
  put(22u, uint16_t(0x0800)), put(36u, uint32_t(0x2C0));
  std::vector<uint8_t> none = plain->meta;
  std::memset(const_cast<uint8_t*>(section(none, 54)), 0, 40);
  uint32_t const raw = Copy(kept->raw), m = Copy(meta), raw2 = Copy(plain->raw), m2 = Copy(none);
  ASSERT_TRUE(raw && m && raw2 && m2);
  ASSERT_EQ(Send({"", "", 1, 0, 2}, {raw, uint32_t(kept->raw.size()), m, uint32_t(meta.size())}), 0);
  ASSERT_EQ(Send({"", "", 1, 0, 2}, {raw2, uint32_t(plain->raw.size()), m2, uint32_t(none.size())}), 0);
  session->Stream(400 * board::kMillisecond);
  std::vector<Kept const*> const replayed = Replayed();
  ASSERT_EQ(replayed.size(), 2u) << TerminalText();
  auto get = [&](Kept const& k, uint32_t at, uint32_t bytes) {
    uint32_t v = 0;
    if (uint8_t const* s = section(k.meta, 54)) std::memcpy(&v, s + at, bytes);
    return v;
  };
  Kept const& r = *replayed[0];
  std::printf("replayed second exposure: flag %u, %u us, gains 0x%x 0x%x, merge 0x%x, digital gain 0x%x (u16 0x%x)\n",
              get(r, 0, 2), get(r, 12, 4), get(r, 16, 2), get(r, 20, 2), get(r, 22, 2), get(r, 36, 4),
              get(r, 18, 2));
  EXPECT_EQ(get(r, 0, 2), 1u);
  EXPECT_EQ(get(r, 12, 4), 2500u);
  EXPECT_EQ(get(r, 16, 2), 0x180u);
  EXPECT_EQ(get(r, 20, 2), 0x120u);
  EXPECT_EQ(get(r, 22, 2), 0x0800u);
  EXPECT_EQ(get(r, 36, 4), 0x2C0u);
  EXPECT_EQ(get(r, 18, 2), 0x2C0u);
  EXPECT_EQ(get(*replayed[1], 0, 2), 0u);
  EXPECT_EQ(get(*replayed[1], 22, 2), 0x1000u);
  // The sensor's frames after the replay have no second exposure again.
  EXPECT_EQ(get(frames.back(), 0, 2), 0u);
  EXPECT_EQ(frames.back().source, 0u);
  EXPECT_TRUE(session->Stop()) << session->StepsText();
}

// A request that arrives while a replay runs waits, and takes over at the
// running replay's frame done: the frames replay in the order requested.
TEST_F(ReplayedFrames, AWaitingRequestTakesOverAtTheRunningReplaysFrameDone) {
  Start();
  if (HasFatalFailure()) return;
  std::optional<Kept> const a = Frame(kKept), b = Frame(kKept + 3);
  ASSERT_TRUE(a && b && !a->raw.empty() && !b->raw.empty());
  uint32_t const rawA = Copy(a->raw), metaA = Copy(a->meta), rawB = Copy(b->raw), metaB = Copy(b->meta);
  ASSERT_TRUE(rawA && metaA && rawB && metaB);
  ASSERT_EQ(Send({"", "", 1, 0, 2}, {rawA, uint32_t(a->raw.size()), metaA, uint32_t(a->meta.size())}), 0);
  ASSERT_EQ(Send({"", "", 1, 0, 2}, {rawB, uint32_t(b->raw.size()), metaB, uint32_t(b->meta.size())}), 0);
  session->Stream(400 * board::kMillisecond);
  std::vector<Kept const*> const replayed = Replayed();
  ASSERT_EQ(replayed.size(), 2u) << TerminalText();
  EXPECT_TRUE(replayed[0]->raw == a->raw && replayed[0]->luma == a->luma);
  EXPECT_TRUE(replayed[1]->raw == b->raw && replayed[1]->luma == b->luma);
  EXPECT_TRUE(session->Stop()) << session->StepsText();
}

// Numbered files with the loop flag: the frames replay in turn and the
// index returns to frame 0, whose files are read again, until the host
// stops the channel.
TEST_F(ReplayedFrames, ALoopingReplayFromFilesReturnsToItsFirstFrame) {
  Start();
  if (HasFatalFailure()) return;
  std::optional<Kept> const a = Frame(kKept), b = Frame(kKept + 3);
  ASSERT_TRUE(a && b && !a->raw.empty() && !b->raw.empty());
  Write("take-0.meta", a->meta), Write("take-0.raw", a->raw);
  Write("take-1.meta", b->meta), Write("take-1.raw", b->raw);
  ASSERT_EQ(Send({"take", "", 2, 1, 0}), 0) << TerminalText();
  std::vector<std::string> names;
  auto previous = host->onIoT2H;
  host->onIoT2H = [this, &names, previous](host::Slot const& s) {
    size_t const n = reads.size();
    bool const rc = previous(s);
    if (reads.size() > n) names.push_back(reads.back().name);
    return rc;
  };
  session->Stream(400 * board::kMillisecond);
  ASSERT_TRUE(session->Stop()) << session->StepsText();
  std::vector<Kept const*> const replayed = Replayed();
  ASSERT_GE(replayed.size(), 4u) << TerminalText();
  for (size_t i = 0; i < replayed.size(); ++i) {
    Kept const& want = i % 2 == 0 ? *a : *b;
    EXPECT_TRUE(replayed[i]->luma == want.luma) << "replayed frame " << i;
    EXPECT_TRUE(replayed[i]->raw == want.raw) << "replayed frame " << i;
    ExpectOnlyByDesign(want.meta, replayed[i]->meta, "replayed file frame " + std::to_string(i));
  }
  // Frame 0's files were read with the request; each later frame reads its own.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "take-1.meta");
  EXPECT_EQ(names[1], "take-1.raw");
  EXPECT_EQ(names[2], "take-0.meta");
  EXPECT_EQ(names[3], "take-0.raw");
}

// Stored frames the raw input cannot read end the replay at their frame,
// with the reason logged; the channel goes on with its sensor's frames.
TEST_F(ReplayedFrames, AStoredFrameTheRawInputCannotReadEndsTheReplay) {
  Start();
  if (HasFatalFailure()) return;
  std::optional<Kept> const kept = Frame(kKept);
  ASSERT_TRUE(kept);
  uint32_t s0 = 0;
  std::memcpy(&s0, kept->meta.data() + 20, 4);
  struct Case {
    char const* what;
    uint32_t at;
    uint16_t value;
  } const cases[] = {
      {"a pixel format the raw input does not read", 0x44, 12},
      {"rows not 64-byte aligned", 0x5E, 100},
      {"rows wider than their stride", 0x18, 8000},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> meta = kept->meta;
    std::memcpy(meta.data() + s0 + c.at, &c.value, 2);
    uint32_t const raw = Copy(kept->raw), m = Copy(meta);
    ASSERT_TRUE(raw && m);
    size_t const before = frames.size();
    ASSERT_EQ(Send({"", "", 3, 0, 2}, {raw, uint32_t(kept->raw.size()), m, uint32_t(meta.size())}), 0)
        << c.what << TerminalText();
    session->Stream(200 * board::kMillisecond);
    EXPECT_TRUE(Said("not fit the raw input")) << c.what << "\n" << TerminalText();
    EXPECT_TRUE(Replayed().empty()) << c.what;
    EXPECT_GE(frames.size() - before, 4u) << c.what << ": the sensor's frames go on";
  }
  EXPECT_TRUE(session->Stop()) << session->StepsText();
}

}  // namespace
