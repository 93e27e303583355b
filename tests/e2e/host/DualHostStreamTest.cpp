// The back pair streamed by the host driver with its two modules on one
// frame-sync line (IMX354 modules, 100 ppm apart). The host creates the
// pair's multi-camera session and starts master/slave synchronisation on
// channel 0 while both stream; from then on the slave's frames start with
// the master's, every frame of the slave (one in three: its sequence)
// shares a sync tag with one of the master's, both marked as a group of 2
// (the master's frames alone as 1), the frame history completes a group for
// each pair, and each pair runs at one exposure x gain, times the pair's
// exposure ratio, through a step of the light.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CamerasTest.h"
#include "DualModuleImage.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "drivers/Distortion/CDistDrv.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CImageCaptureVunoWrapper.h"
#include "filters/IC/DualDistortionFrameMeta.h"
#include "frame_sync_line.h"
#include "fwtest/framework.h"
#include "fwtest/pdaf_standin.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx314.h"
#include "lumo/CBuffer.h"
#include "../../firmware/filters/IC/SensingLens.h"
#include "actuators.h"
#include "vd56.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

struct Seen {
  uint32_t frame;
  uint32_t status;     // section 0's synchronisation word
  double exposure;     // microseconds x gain
  uint32_t gain;       // 8.8
  uint64_t timestamp;  // the frame's own
  board::Time at;
};
struct Still {
  uint32_t camera, frame, status;
  uint8_t type;     // the captured frame type its input section names
  uint64_t timestamp;
  double exposure;  // microseconds x gain
  uint16_t wb[3];   // the white-balance gains of its metadata
  board::Time at;
};
uint32_t Tag(uint32_t status) { return status & 0xFFFFFFu; }
// A locked slave's frame start lies within this of its master's. Locked,
// the offset is the line's latency and jitter (0.5 + 2 us in the line
// model); unlocked, 100 ppm between the clocks moves it 3.3 us a 33.3 ms
// frame, past 50 us within half a second, and a slave that misses a pulse
// starts a whole frame late.
constexpr board::Time kStartBound = 50 * board::kMicrosecond;
uint32_t Group(uint32_t status) { return (status >> 24) & 0xFu; }

class DualHostStream : public e2e::CamerasTest {
 protected:
  // The back pair on one frame-sync line before a chart at 60 lux, the
  // slave's clock 100 ppm off the master's.
  void SetUpPair(double lux = 60) {
    chart.kind = world::SceneKind::kColourChart;
    light.lux = lux;
    sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart, light, 0x3);
    master = sensors->Synced(0);
    slave = sensors->Synced(1);
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    slave->clockErrorPpm = 100;
  }
  // The front pair on its own frame-sync line before a chart at 60 lux:
  // the colour camera (channel 2) as `master`, the infrared camera
  // (channel 3, a VD56G0) in `ir`, its clock `ppm` off.
  void SetUpFrontPair(double ppm, chips::Vd56*& ir) {
    chart.kind = world::SceneKind::kColourChart;
    light.lux = 60;
    sensors.emplace(cameras, host::Config{}.platformId, 0xC, chart, light, 0xC);
    master = sensors->Synced(2);
    ir = sensors->Infrared();
    ASSERT_NE(master, nullptr);
    ASSERT_NE(ir, nullptr);
    ir->clockErrorPpm = ppm;
  }
  static StreamOptions FrontOptions() {
    StreamOptions o;
    o.cameras = 0xC;
    return o;
  }
  // The pair set up and the board booted to ready.
  void BootPair() {
    ASSERT_NO_FATAL_FAILURE(SetUpPair());
    BootToReady();
  }
  // A session streaming both cameras.
  static constexpr uint32_t kStillWidth = 3264, kStillHeight = 1980;
  static StreamOptions PairOptions() {
    StreamOptions o;
    o.cameras = 0x3;
    return o;
  }
  // Keeps each camera's streamed frames (section 0's synchronisation word,
  // the exposure x gain and the frame's time stamp, with the time they
  // arrived) and the stills in the order they came, with their white
  // balance.
  void Record(StreamSession& s) {
    s.onFrame = [this](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata) return;  // a buffer given back unused
      host::HostMetadata m(f.metadata, f.metadataSize);
      uint32_t status = 0;
      m.Read(0, 0x1F8, &status);
      double const exposure = double(f.exposureUs) * f.gain / 256.0;
      if (f.still) {
        uint8_t type = 0xFF;
        m.Read(0, 748, &type);
        Still x{f.camera, f.frame, status, type, f.timestamp, exposure, {}, board::Now()};
        host::HostMetadata::Blocks b{};
        if (m.BlockState(&b)) std::memcpy(x.wb, b.wbGains, sizeof x.wb);
        stills.push_back(x);
        return;
      }
      seen[f.camera].push_back({f.frame, status, exposure, uint32_t(f.gain), f.timestamp, board::Now()});
    };
  }
  // Records the session, starts it and streams its first second.
  void StartStreaming(StreamSession& s) {
    Record(s);
    ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText() << TerminalText();
    s.Stream(board::kSecond);
  }
  // The same, then the pair's session and synchronisation.
  void StartPaired(StreamSession& s) {
    ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
    PairAndSynchronise(s);
  }
  // Where the pair stood a second into paired streaming: the frame history,
  // its count of frames sent on alone and the length of the host's log.
  struct PairedStart {
    CFramevaultVodo* history = nullptr;
    u32 unpairedBefore = 0;
    size_t logged = 0;
  };
  // Starts the pair streaming paired, streams a second and notes `at`.
  void StartPairedSecond(StreamSession& s, PairedStart& at) {
    ASSERT_NO_FATAL_FAILURE(StartPaired(s));
    s.Stream(board::kSecond);
    at.history = History();
    ASSERT_NE(at.history, nullptr);
    at.unpairedBefore = at.history->UnpairedFrames();
    at.logged = host->Terminal().size();
  }
  // Master/slave synchronisation on the pair's first channel.
  static void Synchronise(StreamSession& s) {
    s.Send(CISP_CMD_CH_MS_SYNC_SET, 0, 16, [](uint8_t* b) {
      uint32_t const mode = 1;
      std::memcpy(b + 12, &mode, 4);
    });
  }
  // One multi-camera session of the back pair (channels 0 and 1, kind 1),
  // whose frames the frame history pairs, and its synchronisation.
  static void PairAndSynchronise(StreamSession& s) {
    s.Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14, [](uint8_t* b) {
      uint32_t const words[10] = {2 | 0x3u << 16, 0, 0, 0, 0, 0, 0, 1, 0x3u << 16, 1};
      std::memcpy(b + 8, words, sizeof words);
    });
    Synchronise(s);
  }
  // Writes a channel's property, which must answer 0.
  static void WriteProperty(StreamSession& s, int channel, uint32_t id, uint32_t value) {
    uint32_t const words[2] = {id, value};
    s.Send(CISP_CMD_CH_PROPERTY_WRITE, channel, 20, [&](uint8_t* p) { std::memcpy(p + 12, words, 8); });
    EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
  }
  // A channel's frame history keeps `depth` frames.
  static void KeepFrames(StreamSession& s, int channel, uint16_t depth) {
    s.Send(CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, channel, 16, [&](uint8_t* p) {
      uint16_t const scheme = 1;
      std::memcpy(p + 12, &depth, 2), std::memcpy(p + 14, &scheme, 2);
    });
  }
  // The pair's session with stills of the whole 3856 x 2340 frame, 3264
  // wide (the back-end scaler does not enlarge), four records lent a camera.
  static StreamOptions StillOptions() {
    StreamOptions o = PairOptions();
    o.stillWidth = kStillWidth, o.stillHeight = kStillHeight;
    o.stillBuffers = 4;
    return o;
  }
  // Streaming paired, each camera's history two frames deep; the master's
  // frames alone are kept too (a minimum frame skipping ratio of 1), so a
  // still can pick one that the slave did not share.
  void StartPairedKeepingEveryFrame(StreamSession& s) {
    ASSERT_NO_FATAL_FAILURE(StartPaired(s));
    KeepFrames(s, 0, 2);
    KeepFrames(s, 1, 2);
    s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 1; });
  }
  // A dual still of `count` frames on the master's channel, picked by the
  // time stamp `stamp`: the answer's status.
  static uint32_t RequestStill(StreamSession& s, uint16_t count, uint64_t stamp) {
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 40, [&](uint8_t* p) {
      uint32_t const word = 0x80000000u | 0x3u << 16;  // multi, channels 0 and 1, on channel 0
      uint16_t const retain = 0, byTimeStamp = 1;
      std::memcpy(p + 8, &word, 4);
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
      std::memcpy(p + 20, &stamp, 8);
    });
    return s.Steps().back().status;
  }
  // A dual still of the listed master-queue positions, each with its
  // captured frame type: the answer's status.
  static uint32_t RequestListed(StreamSession& s, std::vector<std::pair<uint8_t, uint8_t>> const& list) {
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 0, 48, [&](uint8_t* p) {
      uint32_t const word = 0x80000000u | 0x3u << 16;
      uint16_t const retain = 0, count = uint16_t(list.size()), listed = 1;
      std::memcpy(p + 8, &word, 4);
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 28, &listed, 2);
      for (size_t i = 0; i < list.size(); ++i) p[30 + 2 * i] = list[i].first, p[31 + 2 * i] = list[i].second;
    });
    return s.Steps().back().status;
  }

  // The front pair (channels 2 and 3) in one session, synchronised, each
  // history four frames deep; after 2 s a dual still on the colour camera
  // of the newest paired frame (its time stamp in `past`), and the stills
  // awaited.
  void FrontPairStill(StreamSession& s, uint64_t* past) {
    s.Send(CISP_CMD_MULTICAM_SESSION_CREATE, -1, 8 + 4 * 14, [](uint8_t* b) {
      uint32_t const words[10] = {2 | 0xCu << 16, 0, 0, 0, 0, 0, 0, 1, 0xCu << 16, 1};
      std::memcpy(b + 8, words, sizeof words);
    });
    s.Send(CISP_CMD_CH_MS_SYNC_SET, 2, 16, [](uint8_t* b) {
      uint32_t const mode = 1;
      std::memcpy(b + 12, &mode, 4);
    });
    WriteProperty(s, 2, 1331, 3);
    KeepFrames(s, 2, 4);
    KeepFrames(s, 3, 4);
    s.Stream(2 * board::kSecond);
    for (Seen const& x : seen[2])
      if (Group(x.status) == 2) *past = x.timestamp;
    std::printf("front: %zu colour frames, %zu infrared; frames kept %llu and %llu\n", seen[2].size(), seen[3].size(),
                (unsigned long long)History()->QueueSize(2), (unsigned long long)History()->QueueSize(3));
    ASSERT_NE(*past, 0u) << TerminalText();
    s.Send(CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 2, 40, [&](uint8_t* p) {
      uint32_t const word = 0x80000000u | 0xCu << 16 | 2;  // multi, channels 2 and 3, on channel 2
      uint16_t const retain = 0, count = 1, byTimeStamp = 1;
      std::memcpy(p + 8, &word, 4);
      std::memcpy(p + 12, &retain, 2), std::memcpy(p + 14, &count, 2), std::memcpy(p + 16, &byTimeStamp, 2);
      std::memcpy(p + 20, past, 8);
    });
    EXPECT_EQ(s.Steps().back().status, 0u) << s.StepsText();
    RunUntil([&] { return stills.size() >= 2; }, board::kSecond);
  }

  // The slave's frame starts in [from, to) against the master's latest
  // before each (both sensors keeping their frames): the worst offset and
  // how many were counted.
  struct StartOffsets {
    board::Time worst = 0;
    size_t counted = 0;
    std::vector<board::Time> each;  // in the slave's frame order
  };
  static StartOffsets FrameStartOffsets(chips::StreamingSensor const& m, chips::StreamingSensor const& sl,
                                        board::Time from, board::Time to) {
    StartOffsets o;
    for (auto const& f : sl.frames) {
      if (f.start < from || f.start >= to) continue;
      board::Time best = ~board::Time(0);
      for (auto const& x : m.frames)
        if (x.start <= f.start) best = f.start - x.start;
      if (best == ~board::Time(0)) continue;
      o.worst = std::max(o.worst, best);
      o.counted++;
      o.each.push_back(best);
    }
    return o;
  }

  // How far the slave's frame-start offsets in [from, to) moved (how many
  // were counted, and the distance), unwrapped over the master's frame of
  // `frameSeconds`: an offset that passes a frame boundary comes round again.
  struct Drift {
    size_t counted;
    double moved;  // ns
  };
  static Drift OffsetDrift(chips::StreamingSensor const& m, chips::StreamingSensor const& sl, board::Time from,
                           board::Time to, double frameSeconds) {
    std::vector<board::Time> const each = FrameStartOffsets(m, sl, from, to).each;
    double const period = frameSeconds * 1e9;
    double drift = 0;
    for (size_t i = 1; i < each.size(); ++i) {
      double d = double(each[i]) - double(each[i - 1]);
      if (d > period / 2) d -= period;
      if (d < -period / 2) d += period;
      drift += d;
    }
    return {each.size(), std::fabs(drift)};
  }
  // The first offset within the bound, counted from 1 (0 when none is);
  // every later one must be within it too.
  static size_t LockedAgainAt(std::vector<board::Time> const& back, char const* what) {
    size_t relock = 0;
    for (size_t i = 0; i < back.size() && relock == 0; ++i)
      if (back[i] <= kStartBound) relock = i + 1;
    for (size_t i = relock; relock != 0 && i < back.size(); ++i) EXPECT_LE(back[i], kStartBound) << what << " frame " << i;
    return relock;
  }
  // The frame-sync line cut for 0.5 s and restored for 0.5 s, then the
  // session stopped: with the line cut the slave starts frames by itself
  // and drifts off the master's frame starts; it locks again within 3
  // frames of the line coming back.
  struct CutFigures {
    uint32_t alone;      // slave frames started without a pulse while cut
    board::Time worst;   // offset from 100 ms into the cut
    size_t relock;       // the slave frame after the restore that locked
  };
  CutFigures CutAndRestore(StreamSession& s, chips::FrameSyncLine& line, chips::StreamingSensor const& m,
                           chips::StreamingSensor const& sl, char const* what) {
    board::Time const tCut = board::Now();
    uint32_t const before = sl.framesWithoutPulse;
    line.Cut(true);
    s.Stream(500 * board::kMillisecond);
    board::Time const tRestore = board::Now();
    CutFigures f{sl.framesWithoutPulse - before, 0, 0};
    line.Cut(false);
    s.Stream(500 * board::kMillisecond);
    board::Time const tEnd = board::Now();
    EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
    EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
    f.worst = FrameStartOffsets(m, sl, tCut + 100 * board::kMillisecond, tRestore).worst;
    f.relock = LockedAgainAt(FrameStartOffsets(m, sl, tRestore, tEnd).each, what);
    std::printf("line cut 0.5 s: %u %s frames without a pulse, worst offset %.1f us; locked again at %s frame %zu "
                "after restoring\n",
                f.alone, what, f.worst / 1e3, what, f.relock);
    EXPECT_GT(f.alone, 3u);
    EXPECT_GT(f.worst, kStartBound);
    EXPECT_GT(f.relock, 0u);
    EXPECT_LE(f.relock, 3u);
    return f;
  }
  // The master IMX354's frame time, in seconds.
  static double FrameSeconds(chips::Imx314 const& m) {
    return m.FrameLengthRegister() * double(m.LineLengthRegister()) / chips::Imx314::kPixelClock;
  }

  // The camera whose streamed frame of the still's tag has its time stamp
  // (-1 when none has): a frame kept for a second pass goes out with a
  // fresh record from the master channel's pool, so the record's lender
  // does not say it.
  int CameraOf(Still const& x) {
    for (auto const& [cam, frames] : seen)
      for (Seen const& f : frames)
        if (Tag(f.status) == Tag(x.status) && f.timestamp == x.timestamp) return int(cam);
    return -1;
  }

  // Frames of a camera from `from` on whose frame id does not rise over the
  // one before.
  size_t IdsNotRising(uint32_t camera, board::Time from) {
    size_t n = 0;
    auto const& v = seen[camera];
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i].at >= from && v[i].frame <= v[i - 1].frame) n++;
    return n;
  }

  world::Scene chart;
  world::Illuminant light;
  chips::Imx314* master = nullptr;
  chips::Imx314* slave = nullptr;
  std::map<uint32_t, std::vector<Seen>> seen;
  std::vector<Still> stills;
  // The controller's frame history, which counts the groups it completes.
  static CFramevaultVodo* History() {
    auto* msc = static_cast<CDSControllerVico*>(CObject::GetByName("MSC"));
    return msc != nullptr ? static_cast<CFramevaultVodo*>(msc->FrameHistory()) : nullptr;
  }
};

TEST_F(DualHostStream, SynchronisedBackPairLocksAndPairsEachExposureByTag) {
  ASSERT_NO_FATAL_FAILURE(SetUpPair());
  master->keepFrames = slave->keepFrames = true;
  BootToReady();
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  board::Time const tSync = board::Now();
  auto* history = History();
  ASSERT_NE(history, nullptr);
  u32 const groupsBefore = history->GroupsCompleted();
  s.Stream(4 * board::kSecond);
  u32 const groups = history->GroupsCompleted() - groupsBefore;
  board::Time const tEnd = board::Now();
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();

  // Frame starts of the slave against the master's.
  auto const [worst, counted, each] = FrameStartOffsets(*master, *slave, tSync + 200 * board::kMillisecond, tEnd);
  std::printf("synchronised host stream: %zu slave frames, worst frame-start offset %.3f us\n", counted, worst / 1e3);
  EXPECT_GT(counted, 100u);
  EXPECT_LE(worst, kStartBound);

  // Pairs by sync tag, from a second after the start on.
  board::Time const from = tSync + board::kSecond;
  std::map<uint32_t, Seen> masterByTag;
  size_t masterAlone = 0, masterGroups = 0;
  for (Seen const& x : seen[0]) {
    if (x.at < from) continue;
    EXPECT_NE(x.status & 0x80000000u, 0u) << "frame " << x.frame;
    masterByTag[Tag(x.status)] = x;
    (Group(x.status) == 2 ? masterGroups : masterAlone)++;
  }
  size_t paired = 0;
  double worstRatio = 1;
  std::vector<std::pair<board::Time, double>> ratios;
  for (Seen const& x : seen[1]) {
    if (x.at < from) continue;
    EXPECT_EQ(Group(x.status), 2u) << "slave frame " << x.frame;
    auto m = masterByTag.find(Tag(x.status));
    if (m == masterByTag.end()) {
      ADD_FAILURE() << "slave frame " << x.frame << " tag " << Tag(x.status) << " has no master frame";
      continue;
    }
    EXPECT_EQ(Group(m->second.status), 2u) << "tag " << Tag(x.status);
    EXPECT_EQ(x.frame, m->second.frame) << "tag " << Tag(x.status);  // one exposure, one frame id
    paired++;
    double const r = x.exposure / m->second.exposure;
    ratios.push_back({x.at, r});
  }
  std::printf("pairs: %zu slave frames paired, master frames in a group of 2: %zu, alone: %zu; groups the frame "
              "history completed: %u\n",
              paired, masterGroups, masterAlone, groups);
  // The frame history completes a group for every pair (the slave's frames
  // from the start of synchronisation on, less those at the very end).
  EXPECT_GE(groups + 2, paired);
  EXPECT_GT(paired, 25u);
  EXPECT_EQ(IdsNotRising(0, from), 0u);
  EXPECT_EQ(IdsNotRising(1, from), 0u);
  EXPECT_GE(masterGroups + 1, paired);
  EXPECT_LE(masterGroups, paired + 1);
  EXPECT_NEAR(double(masterAlone), 2.0 * double(masterGroups), 3.0);

  // Exposure x gain of each pair, the slave's over the master's.
  for (auto const& [at, r] : ratios) worstRatio = std::max(worstRatio, std::max(r, 1 / r));
  std::printf("worst slave/master exposure x gain ratio of a pair %.4f\n", worstRatio);
  EXPECT_LE(worstRatio, 1.01);
}

// The slave's camera made the lead (property 1334 = 1): it runs every frame
// and the master's camera one in three. Each exposure both cameras capture
// still shares one sync tag and is marked as a group of 2 in both cameras'
// frames, the lead's other frames as groups of 1, and the frame history
// completes a group for each.
TEST_F(DualHostStream, SlaveLeadingStillPairsEachSharedExposureByTag) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  WriteProperty(s, 0, 1334, 1);
  PairAndSynchronise(s);
  board::Time const tSync = board::Now();
  auto* history = History();
  ASSERT_NE(history, nullptr);
  u32 const groupsBefore = history->GroupsCompleted();
  s.Stream(3 * board::kSecond);
  u32 const groups = history->GroupsCompleted() - groupsBefore;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();

  board::Time const from = tSync + board::kSecond;
  std::map<uint32_t, Seen> leadByTag;
  size_t leadFrames = 0, leadGroups = 0;
  for (Seen const& x : seen[1]) {
    if (x.at < from) continue;
    leadFrames++;
    EXPECT_NE(x.status & 0x80000000u, 0u) << "lead frame " << x.frame;
    leadByTag[Tag(x.status)] = x;
    if (Group(x.status) == 2) leadGroups++;
  }
  size_t followerFrames = 0, paired = 0;
  for (Seen const& x : seen[0]) {
    if (x.at < from) continue;
    followerFrames++;
    EXPECT_EQ(Group(x.status), 2u) << "master frame " << x.frame;
    auto m = leadByTag.find(Tag(x.status));
    if (m == leadByTag.end()) {
      ADD_FAILURE() << "master frame " << x.frame << " tag " << Tag(x.status) << " has no lead frame";
      continue;
    }
    EXPECT_EQ(Group(m->second.status), 2u) << "tag " << Tag(x.status);
    EXPECT_EQ(x.frame, m->second.frame) << "tag " << Tag(x.status);  // the lead's frame id
    paired++;
  }
  std::printf("slave leading: lead frames %zu (%zu in a group of 2), master frames %zu, paired %zu; groups the frame "
              "history completed: %u\n",
              leadFrames, leadGroups, followerFrames, paired, groups);
  EXPECT_GT(paired, 15u);
  EXPECT_EQ(IdsNotRising(0, from), 0u);
  EXPECT_EQ(IdsNotRising(1, from), 0u);
  EXPECT_NEAR(double(leadFrames), 3.0 * double(followerFrames), 3.0);
  EXPECT_GE(leadGroups + 1, paired);
  EXPECT_LE(leadGroups, paired + 1);
  EXPECT_GE(groups + 2, paired);
}

// A still with the multi bit on the master's channel. The host asks only
// the master's history to keep frames; the session's follower queues its
// frames of a group beside the master's. The frame history picks the
// master's frame nearest the time stamp and sends the slave's frame of its
// sync tag with it, master first, both with the master's frame number, at
// one exposure x gain and the master's white balance (within 2%: the
// slave's own white-balance loop ends its start-up on the clipped first
// frames like the master's, then walks damped to the scene's white point on
// the one frame in three it gets and stops within its dead band; the pair
// streams two seconds after pairing for it to settle). A picked frame the
// slave did not share (the slave gives one frame to the master's three)
// makes the still wait for the next complete group, and a second request
// meanwhile answers 1; with a slave history of depth 0 the master's frame
// goes alone, with the warning and its group size lowered to 1. A request
// of three frames gives three groups, the picked frame's last, when the
// master's history keeps only the frames of a group (a minimum frame
// skipping ratio of 3: its frames alone are not queued).
struct DualStillCase {
  char const* name;
  uint16_t depth;         // the master channel's history
  uint16_t slaveDepth;    // the slave channel's
  bool pickGroupFrame;    // the time stamp of a master frame the slave shared, else of one it did not
  uint32_t stillBuffers;  // full-size records the host lends each camera
  uint32_t cameras;       // stills expected per group: 2 both, 1 the master's alone
  uint16_t count = 1;     // frames the request asks for: the groups expected
  uint8_t skipRatio = 1;  // the master channel's minimum frame skipping ratio
};
void PrintTo(DualStillCase const& c, std::ostream* os) { *os << c.name; }

class DualHostStill : public DualHostStream, public testing::WithParamInterface<DualStillCase> {};

TEST_P(DualHostStill, TheMastersStillBringsTheSlavesFrameOfItsTag) {
  DualStillCase const c = GetParam();
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamOptions o = PairOptions();
  o.stillWidth = kStillWidth, o.stillHeight = kStillHeight;
  o.stillBuffers = c.stillBuffers;
  StreamSession s(*this, o);
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  KeepFrames(s, 0, c.depth);
  KeepFrames(s, 1, c.slaveDepth);
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [&](uint8_t* p) { p[12] = c.skipRatio; });
  s.Stream(2 * board::kSecond);
  // The newest master frame of the kind the case asks for.
  uint64_t past = 0;
  uint32_t pickedTag = 0;
  for (Seen const& x : seen[0])
    if ((Group(x.status) == 2) == c.pickGroupFrame) past = x.timestamp, pickedTag = Tag(x.status);
  ASSERT_NE(past, 0u);
  board::Time const askedAt = board::Now();
  size_t const logged = host->Terminal().size();
  EXPECT_EQ(RequestStill(s, c.count, past), 0u) << s.StepsText();
  size_t refused = ~size_t(0);  // the step of the second request
  if (!c.pickGroupFrame) {
    // The machine waits for the next group: another request is refused.
    bool const waiting = stills.empty();
    uint32_t const second = RequestStill(s, c.count, past);
    refused = s.Steps().size() - 1;
    std::printf("%s: a second request %.1f ms after the first answers %u\n", c.name,
                double(board::Now() - askedAt) / 1e6, second);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(second, 1u);
  }
  size_t const expected = size_t(c.cameras) * c.count;
  RunUntil([&] { return stills.size() >= expected; }, board::kSecond);
  s.Stream(300 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (size_t i = 0; i < s.Steps().size(); ++i) {
    if (i == refused) continue;
    EXPECT_TRUE(s.Steps()[i].ok) << s.Steps()[i].Text() << TerminalText();
  }
  for (Still const& x : stills)
    std::printf("%s: still of camera %u %.1f ms after the request, frame %u, tag %#x, group %u, exposure x gain %.1f, "
                "white balance %u %u %u\n",
                c.name, x.camera, double(x.at - askedAt) / 1e6, x.frame, Tag(x.status), Group(x.status), x.exposure,
                x.wb[0], x.wb[1], x.wb[2]);
  bool warned = false;
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& t = host->Terminal()[i].text;
    EXPECT_EQ(t.find("unavailable"), std::string::npos) << t;
    warned = warned || t.find("no frame in slave channel 1") != std::string::npos;
  }
  ASSERT_EQ(stills.size(), expected) << TerminalText();
  EXPECT_EQ(stills[0].camera, 0u);  // the master first
  EXPECT_EQ(warned, c.cameras == 1);
  if (c.cameras == 1) {
    EXPECT_EQ(Tag(stills[0].status), pickedTag);
    EXPECT_EQ(Group(stills[0].status), 1u);
    return;
  }
  for (size_t g = 0; g < c.count; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    Still const& m = stills[2 * g];
    Still const& x = stills[2 * g + 1];
    EXPECT_EQ(m.camera, 0u);
    EXPECT_EQ(x.camera, 1u);
    EXPECT_EQ(Tag(m.status), Tag(x.status));
    EXPECT_EQ(m.frame, x.frame);  // one exposure, one frame id
    if (g > 0) {
      EXPECT_GT(Tag(m.status), Tag(stills[2 * g - 2].status));
      EXPECT_GT(m.frame, stills[2 * g - 2].frame);
    }
    for (Still const* y : {&m, &x}) EXPECT_EQ(Group(y->status), 2u) << "camera " << y->camera;
    EXPECT_NEAR(x.exposure / m.exposure, 1.0, 0.01);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GT(m.wb[k], 0u);
      EXPECT_NEAR(x.wb[k], m.wb[k], m.wb[k] * 0.02) << "gain " << k;
    }
  }
  // Picked by tag, the frame asked for (the last of a request's frames);
  // else the next group after it.
  Still const& last = stills[expected - 2];
  if (c.pickGroupFrame) EXPECT_EQ(Tag(last.status), pickedTag);
  else EXPECT_GT(Tag(last.status), pickedTag);
}

DualStillCase const kDualStillCases[] = {
    {"picked by tag", 4, 4, true, 6, 2},
    {"waiting for the next group", 2, 2, false, 4, 2},
    {"picked by tag, the slave's history of depth 0", 4, 0, true, 6, 1},
    {"three frames by tag, the master keeping groups only", 4, 4, true, 8, 2, 3, 3},
};
std::string DualStillName(testing::TestParamInfo<DualStillCase> const& i) {
  static char const* const kNames[] = {"ByTag", "NextGroup", "SlaveHistoryOff", "ThreeGroups"};
  return kNames[i.index];
}
INSTANTIATE_TEST_SUITE_P(Cases, DualHostStill, testing::ValuesIn(kDualStillCases), DualStillName);

// Listed frames on the master's queue bring their groups, one a listed
// entry, in the list's order: positions 0 and 2 of a history that keeps
// groups only (the second entry is position 1 once the first and every
// older frame are out). An entry of frame type 2 (main, then the
// secondary image) sends its group twice: each camera's frame as the main
// frame, kept in its queue, then each as the secondary frame; these
// sensors give no secondary image, so the second pass sends the main frames
// again, with the warning.
struct ListedCase {
  char const* name;
  std::vector<std::pair<uint8_t, uint8_t>> list;  // (position, frame type)
  size_t groups;                                  // still pairs expected
  bool twoPasses;                                 // each group twice, main then secondary
};
void PrintTo(ListedCase const& c, std::ostream* os) { *os << c.name; }
class DualHostListed : public DualHostStream, public testing::WithParamInterface<ListedCase> {};

TEST_P(DualHostListed, ListedFramesBringTheirGroupsMasterFirst) {
  ListedCase const& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamOptions o = StillOptions();
  o.stillBuffers = 8;
  StreamSession s(*this, o);
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  KeepFrames(s, 0, 4);
  KeepFrames(s, 1, 4);
  s.Send(CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 0, 16, [](uint8_t* p) { p[12] = 3; });
  s.Stream(2 * board::kSecond);
  uint32_t const newest = seen[0].empty() ? 0 : Tag(seen[0].back().status);
  size_t const logged = host->Terminal().size();
  EXPECT_EQ(RequestListed(s, c.list), 0u) << s.StepsText();
  size_t const expected = c.groups * 2;
  RunUntil([&] { return stills.size() >= expected; }, board::kSecond);
  s.Stream(300 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  for (Still const& x : stills)
    std::printf("%s: still of camera %d (record lent for camera %u), frame %u, tag %#x, group %u, frame type %u "
                "(newest streamed tag %#x)\n",
                c.name, CameraOf(x), x.camera, x.frame, Tag(x.status), Group(x.status), x.type, newest);
  size_t noSecondary = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& t = host->Terminal()[i].text;
    EXPECT_EQ(t.find("no frame in slave channel"), std::string::npos) << t;
    if (t.find("sifr is off") != std::string::npos) noSecondary++;
  }
  EXPECT_EQ(noSecondary, c.twoPasses ? 2u : 0u);
  ASSERT_EQ(stills.size(), expected) << TerminalText();
  for (size_t k = 0; k < c.groups; ++k) {
    SCOPED_TRACE("still pair " + std::to_string(k));
    Still const& m = stills[2 * k];
    Still const& x = stills[2 * k + 1];
    EXPECT_EQ(CameraOf(m), 0);
    EXPECT_EQ(CameraOf(x), 1);
    EXPECT_EQ(Tag(m.status), Tag(x.status));
    EXPECT_EQ(m.frame, x.frame);
    for (Still const* y : {&m, &x}) {
      EXPECT_EQ(Group(y->status), 2u);
      EXPECT_EQ(y->type, 0u);  // the main frame, also in the second pass
    }
    // The history holds the four newest groups, one in three exposures:
    // position p of 0-3 is the group three times 3 - p tags before the
    // newest streamed.
    uint32_t const position = c.list[c.twoPasses ? k / 2 : k].first;
    EXPECT_EQ(Tag(m.status), newest - 3 * (3 - position));
    if (k == 0) continue;
    Still const& before = stills[2 * k - 2];
    if (c.twoPasses) {
      EXPECT_EQ(Tag(m.status), Tag(before.status));
      EXPECT_EQ(m.frame, before.frame);
    } else {
      EXPECT_GT(Tag(m.status), Tag(before.status));
      EXPECT_GT(m.frame, before.frame);
    }
  }
}

ListedCase const kListedCases[] = {
    {"positions 0 and 2", {{0, 0}, {2, 0}}, 2, false},
    {"position 1 as main and secondary", {{1, 2}}, 2, true},
};
std::string ListedName(testing::TestParamInfo<ListedCase> const& i) {
  static char const* const kNames[] = {"TwoPositions", "MainAndSecondary"};
  return kNames[i.index];
}
INSTANTIATE_TEST_SUITE_P(Cases, DualHostListed, testing::ValuesIn(kListedCases), ListedName);

// A history one frame deep keeps the better of the held and the new frame
// of each group: the new one whenever its exposure is under 10 ms; else
// the one of the higher focus score, the held one's weighed down with its
// age (0.75 at age 7 at 30 fps, 0 from age 8). The slave follows the
// master's choice, so both queues always hold one exposure. Nothing in a
// stream writes a frame's focus values, so every score is 0 and the new
// frame wins; the case gives the held master frame a focus score, as a
// sharp frame would have: under long exposures it is kept through 7 more
// groups (and the slave keeps its partner), under short ones not at all.
struct BestOfCase {
  char const* name;
  double lux;
  u32 keptAges;  // groups the sharp held frame outlives
};
void PrintTo(BestOfCase const& c, std::ostream* os) { *os << c.name; }
class DualHostBestOf : public DualHostStream, public testing::WithParamInterface<BestOfCase> {};

TEST_P(DualHostBestOf, TheSlaveFollowsTheMastersBestOfChoice) {
  BestOfCase const& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetUpPair(c.lux));
  BootToReady();
  StreamSession s(*this, StillOptions());
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  KeepFrames(s, 0, 1);
  KeepFrames(s, 1, 1);
  s.Stream(board::kSecond);
  CFramevaultVodo* fv = History();
  ASSERT_NE(fv, nullptr);
  auto meta = [&](u32 ch) -> sMetaData* {
    sFrameDescriptor const* d = fv->QueuedFrame(ch, 0);
    CBuffer* b = d ? d->entry.buffRef.buffers[1] : nullptr;
    return b && b->address[0] ? static_cast<sMetaData*>(b->address[0]) : nullptr;
  };
  auto tagOf = [&](u32 ch) {
    sMetaData* m = meta(ch);
    return m ? Tag(FramevaultFrameMeta(m)->captureStatus) : ~0u;
  };
  // Both queues holding one group: the master's frame made sharp.
  for (int i = 0; i < 30 && (tagOf(0) == ~0u || tagOf(0) != tagOf(1)); ++i) s.Stream(board::kSecond / 120);
  sMetaData* sharp = meta(0);
  ASSERT_NE(sharp, nullptr);
  ASSERT_EQ(tagOf(0), tagOf(1));
  uint32_t const tag = tagOf(0);
  u32 const exposure = sharp->exposureUs;
  FramevaultFrameMeta(sharp)->focusValues[0] = 1000000;
  FramevaultFrameMeta(sharp)->focusFullSum = 1;
  u32 lastAge = 0;
  size_t apart = 0, samples = 0;
  uint32_t after = tag;
  for (int i = 0; i < 160 && after == tag; ++i) {
    s.Stream(board::kSecond / 120);
    if (tagOf(0) == ~0u) continue;
    samples++;
    if (tagOf(0) != tagOf(1)) apart++;
    after = tagOf(0);
    if (after == tag) lastAge = fv->QueuedFrame(0, 0)->age;
  }
  std::printf("%s: exposure %u us; the sharp frame (tag %#x) kept to age %u, then tag %#x; slave apart in %zu of "
              "%zu looks\n",
              c.name, exposure, tag, lastAge, after, apart, samples);
  EXPECT_EQ(exposure >= 10000, c.keptAges > 0);
  EXPECT_EQ(lastAge, c.keptAges);
  EXPECT_GT(after, tag);
  EXPECT_EQ(apart, 0u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
}

BestOfCase const kBestOfCases[] = {
    {"dim, long exposures", 3, 7},
    {"bright, short exposures", 3000, 0},
};
std::string BestOfName(testing::TestParamInfo<BestOfCase> const& i) {
  static char const* const kNames[] = {"LongExposure", "ShortExposure"};
  return kNames[i.index];
}
INSTANTIATE_TEST_SUITE_P(Cases, DualHostBestOf, testing::ValuesIn(kBestOfCases), BestOfName);

// The front pair in one session with its colour camera (channel 2) as the
// master: a dual still sends the infrared partner first, the master last,
// one exposure with one frame id. The infrared camera's frames follow the
// colour camera's into the history; before, its queue stayed empty and the
// still gave the master's frame alone with the warning.
TEST_F(DualHostStream, FrontMastersStillComesAfterItsPartner) {
  chart.kind = world::SceneKind::kColourChart;
  light.lux = 60;
  sensors.emplace(cameras, host::Config{}.platformId, 0xC, chart, light, 0xC);
  BootToReady();
  StreamOptions o;
  o.cameras = 0xC;
  o.stillWidth = 1024, o.stillHeight = 768;
  o.stillBuffers = 4;
  StreamSession s(*this, o);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  uint64_t past = 0;
  ASSERT_NO_FATAL_FAILURE(FrontPairStill(s, &past));
  s.Stream(300 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  for (Still const& x : stills)
    std::printf("front: still of camera %d, frame %u, tag %#x, group %u\n", CameraOf(x), x.frame, Tag(x.status),
                Group(x.status));
  ASSERT_EQ(stills.size(), 2u) << TerminalText();
  EXPECT_EQ(CameraOf(stills[0]), 3);
  EXPECT_EQ(CameraOf(stills[1]), 2);
  EXPECT_EQ(Tag(stills[0].status), Tag(stills[1].status));
  EXPECT_EQ(stills[0].frame, stills[1].frame);
  for (Still const& x : stills) EXPECT_EQ(Group(x.status), 2u);
}

// A 640 x 480 still of the front pair. The colour camera's frame is 3856 x
// 2340 and the back-end scaler shrinks at most 4 times, so at full view its
// smallest still is 964 wide; a still crop of 2560 x 1920 (set while the
// still output is at the crop's size) reaches 640 x 480 at exactly 4 times.
// The whole frame as the crop is then refused and the crop stays; the dual
// still gives both cameras' 640 x 480 frames of one tag, the infrared
// first, and the colour still is the crop's part of the picture: against
// the streamed frame of its tag (the whole frame at 640 x 480) it matches
// where the crop lies, not the whole frame.
TEST_F(DualHostStream, FrontStillsAt640x480ComeFromAStillCrop) {
  chart.kind = world::SceneKind::kColourChart;
  light.lux = 60;
  sensors.emplace(cameras, host::Config{}.platformId, 0xC, chart, light, 0xC);
  BootToReady();
  constexpr uint32_t kFrameW = 3856, kFrameH = 2340;
  StreamOptions::Crop const crop{(kFrameW - 2560) / 2, (kFrameH - 1920) / 2, 2560, 1920};
  StreamOptions o = FrontOptions();
  o.stillWidth = 640, o.stillHeight = 480;
  o.stillBuffers = 4;
  o.stillCrops[2] = crop;
  StreamSession s(*this, o);
  Record(s);
  // The luma of the colour camera's streamed frames by tag, and of the stills.
  struct Luma {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> y;
    uint8_t At(double x, double v) const {
      uint32_t const i = std::min(uint32_t(x), width - 1), j = std::min(uint32_t(v), height - 1);
      return y[size_t(j) * width + i];
    }
  };
  std::map<uint32_t, Luma> streamed;
  std::vector<Luma> stillLuma;
  auto const base = s.onFrame;
  s.onFrame = [&, base](fwtest::ReceivedFrame const& f) {
    base(f);
    if (!f.hasMetadata || !f.hasImage || (f.camera != 2 && !f.still)) return;
    Luma l{f.width, f.height, {}};
    l.y.resize(size_t(f.width) * f.height);
    for (uint32_t j = 0; j < f.height; ++j) std::memcpy(&l.y[size_t(j) * f.width], f.luma + size_t(j) * f.lumaStride, f.width);
    if (f.still) return stillLuma.push_back(std::move(l));
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t status = 0;
    m.Read(0, 0x1F8, &status);
    streamed[Tag(status)] = std::move(l);
    if (streamed.size() > 12) streamed.erase(streamed.begin());
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText() << TerminalText();
  // The whole frame cannot be shrunk to 640 x 480: refused, the crop kept.
  s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 2, 28, [&](uint8_t* p) {
    uint32_t const v[4] = {0, 0, kFrameW, kFrameH};
    std::memcpy(p + 12, v, sizeof v);
  });
  EXPECT_EQ(s.Steps().back().status, 1u) << s.Steps().back().Text();
  std::vector<uint8_t> const back = s.Send(CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, 2, 28);
  uint32_t v[4] = {};
  ASSERT_GE(back.size(), 28u);
  std::memcpy(v, back.data() + 12, sizeof v);
  EXPECT_TRUE(v[0] == crop.x && v[1] == crop.y && v[2] == crop.width && v[3] == crop.height)
      << "read back [" << v[0] << ", " << v[1] << "][" << v[2] << ", " << v[3] << "]";
  ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText() << TerminalText();
  s.Stream(board::kSecond);
  uint64_t past = 0;
  ASSERT_NO_FATAL_FAILURE(FrontPairStill(s, &past));
  s.Stream(300 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  // The one failing step is the refused crop.
  size_t failed = 0;
  for (fwtest::Step const& x : s.Steps()) failed += !x.ok && !x.tolerated;
  EXPECT_EQ(failed, 1u) << s.StepsText();
  EXPECT_EQ(s.FirstFailure().rfind("CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET", 0), 0u) << s.FirstFailure();
  for (Still const& x : stills)
    std::printf("front 640 x 480: still of camera %d, frame %u, tag %#x, group %u\n", CameraOf(x), x.frame,
                Tag(x.status), Group(x.status));
  ASSERT_EQ(stills.size(), 2u) << TerminalText();
  ASSERT_EQ(stillLuma.size(), 2u);
  EXPECT_EQ(CameraOf(stills[0]), 3);
  EXPECT_EQ(CameraOf(stills[1]), 2);
  EXPECT_EQ(Tag(stills[0].status), Tag(stills[1].status));
  for (Still const& x : stills) EXPECT_EQ(Group(x.status), 2u);
  Luma const& colour = stillLuma[1];
  EXPECT_EQ(colour.width, 640u);
  EXPECT_EQ(colour.height, 480u);
  auto const frame = streamed.find(Tag(stills[1].status));
  ASSERT_NE(frame, streamed.end()) << "no streamed colour frame of the still's tag";
  Luma const& whole = frame->second;
  // Mean luma difference of the still against the streamed frame sampled
  // where each still pixel lies: in the crop, or (wrongly) in the whole
  // frame; 16 pixels of margin.
  auto error = [&](double x0, double y0, double w, double h) {
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t y = 16; y + 16 < colour.height; ++y)
      for (uint32_t x = 16; x + 16 < colour.width; ++x, ++n) {
        double const fx = x0 + (x + 0.5) * w / colour.width, fy = y0 + (y + 0.5) * h / colour.height;
        sum += std::fabs(double(colour.y[size_t(y) * colour.width + x]) -
                         double(whole.At(fx * whole.width / kFrameW, fy * whole.height / kFrameH)));
      }
    return sum / n;
  };
  double const atCrop = error(crop.x, crop.y, crop.width, crop.height), asWhole = error(0, 0, kFrameW, kFrameH);
  std::printf("front 640 x 480 colour still against its tag's streamed frame (%u x %u): mean luma error %.2f where "
              "the crop lies, %.2f as the whole frame\n",
              whole.width, whole.height, atCrop, asWhole);
  EXPECT_LT(atCrop, 10.0);
  EXPECT_GT(asWhole, 3 * atCrop);
}

// The lead's exposure loop follows a +2 EV step of the light; the other
// camera takes each new exposure x gain of the lead, times the pair's
// exposure ratio (property 1332 / 256, up to the maximum ratio of property
// 1336, or whole under the ratio lock, property 1341), and keeps that ratio
// within 1% from then on. Ratio 0 is the plain follow (AdjustSlaveExposure);
// below 1 the follower's gain never goes below 1.0.
//
// The follow offset, in frames (sync tags) after the lead's, is derived,
// not searched for. The update at the master's frame end splits the lead's
// held record and the follower's matched record together; each split puts
// exposure and gain on the frame max(exposure delay, gain delay) ahead of
// that camera's next frame set-up (the drivers' delays). The lead runs every
// frame and sets up its next one after its read-out, after the update. The
// follower runs one frame in three; its other frames read 8 lines and are
// set up at their frame end: for the sync slave's camera that is just before
// the master's frame end, so its record waits one set-up more; for the
// master's own camera the update comes first. Hence
//   offset = N_follower - N_lead + (1 when the follower is the sync slave):
// 1 with the master's camera leading, 0 with the slave's (property 1334).
int DerivedFollowOffset(int leadSplit, int followerSplit, bool followerIsSyncSlave) {
  return followerSplit - leadSplit + (followerIsSyncSlave ? 1 : 0);
}

struct RatioCase {
  char const* name;
  uint32_t ratioQ8, maxRatioQ8;  // 0: the property is not written
  double ratio;                  // the follower's exposure x gain over the lead's
  bool lock = false;             // the ratio lock (property 1341) on
  uint32_t lead = 0;             // the lead camera (property 1334)
};
void PrintTo(RatioCase const& c, std::ostream* os) { *os << c.name; }

class DualHostStreamRatio : public DualHostStream, public testing::WithParamInterface<RatioCase> {};

TEST_P(DualHostStreamRatio, SlaveFollowsTheMastersExposureThroughATwoEVStep) {
  RatioCase const c = GetParam();
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  if (c.maxRatioQ8 != 0) WriteProperty(s, 0, 1336, c.maxRatioQ8);
  if (c.ratioQ8 != 0) WriteProperty(s, 0, 1332, c.ratioQ8);
  if (c.lock) WriteProperty(s, 0, 1341, 1);
  if (c.lead != 0) WriteProperty(s, 0, 1334, c.lead);
  PairAndSynchronise(s);
  s.Stream(1500 * board::kMillisecond);
  board::Time const tStep = board::Now();
  light.lux *= 4;
  sensors->SetLight(light);
  s.Stream(2 * board::kSecond);
  // Each camera's split, from its driver's delays, and the sync master.
  auto* prime = static_cast<CImageCaptureVunoDualPrime*>(CObject::GetByName("ICWrapperDualPrime"));
  ASSERT_NE(prime, nullptr);
  int split[2] = {0, 0};
  for (u32 k = 0; k < 2; ++k) {
    CImageSensor* d = prime->CameraGet(k) != nullptr ? prime->CameraGet(k)->SensorDeviceGet() : nullptr;
    ASSERT_NE(d, nullptr) << k;
    split[k] = int(std::max(d->ExposureUpdateDelayGet(), d->GainUpdateDelayGet()));
  }
  u32 const syncMaster = prime->MasterCameraGet();
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  u32 const lead = c.lead, follower = 1 - c.lead;
  int const derived = DerivedFollowOffset(split[lead], split[follower], follower != syncMaster);

  // The lead's own loop: 2 EV down once settled.
  auto lastBefore = [&](board::Time t) {
    double e = 0;
    for (Seen const& x : seen[lead])
      if (x.at < t) e = x.exposure;
    return e;
  };
  double const before = lastBefore(tStep), after = seen[lead].empty() ? 0 : seen[lead].back().exposure;
  ASSERT_GT(before, 0);
  std::printf("%s: lead (camera %u) exposure x gain %.1f -> %.1f (%.2f EV)\n", c.name, lead, before, after,
              std::log2(after / before));
  EXPECT_NEAR(std::log2(after / before), -2.0, 0.25);

  // The follower's frames from the lead's first change after the step (the
  // ratio holds from the first update after it is written, and the lead's
  // exposure stood still before the step): every one is the lead's frame
  // `derived` tags before its own, and each offset one off that fails on
  // some frame.
  std::map<uint32_t, double> leadByTag;
  board::Time tChange = 0;
  for (Seen const& x : seen[lead]) {
    if (x.at >= tStep - board::kSecond) leadByTag[Tag(x.status)] = x.exposure;
    if (tChange == 0 && x.at >= tStep && std::fabs(x.exposure / before - 1) > 0.01) tChange = x.at;
  }
  ASSERT_NE(tChange, 0u);
  auto matches = [&](Seen const& x, int k) {
    auto m = leadByTag.find(Tag(x.status) - uint32_t(k));
    return m != leadByTag.end() && std::fabs(x.exposure / (m->second * c.ratio) - 1) <= 0.01;
  };
  double worstSettled = 1;
  size_t settled = 0, followed = 0, earlierFails = 0, laterFails = 0;
  for (Seen const& x : seen[follower]) {
    if (x.at < tChange) continue;
    EXPECT_GE(x.gain, 256u) << "follower frame " << x.frame;
    followed++;
    EXPECT_TRUE(matches(x, derived)) << "follower frame " << x.frame << " tag " << Tag(x.status)
                                     << " is not the lead's of tag " << Tag(x.status) - uint32_t(derived);
    earlierFails += matches(x, derived - 1) ? 0 : 1;
    laterFails += matches(x, derived + 1) ? 0 : 1;
    if (x.at >= tStep + board::kSecond && leadByTag.count(Tag(x.status) - uint32_t(derived)) != 0) {
      double const r = x.exposure / (leadByTag[Tag(x.status) - uint32_t(derived)] * c.ratio);
      worstSettled = std::max(worstSettled, std::max(r, 1 / r));
      settled++;
    }
  }
  std::printf("%s: splits lead %d follower %d frames, the follower %s: follow offset %+d frames; %zu follower "
              "frames from the lead's change, offsets %+d and %+d fail on %zu and %zu of them; after convergence "
              "%zu, worst follower/lead exposure x gain off the ratio %.4f\n",
              c.name, split[lead], split[follower], follower != syncMaster ? "the sync slave" : "the sync master",
              derived, followed, derived - 1, derived + 1, earlierFails, laterFails, settled, worstSettled);
  EXPECT_GT(followed, 10u);
  EXPECT_GT(earlierFails, 0u);
  EXPECT_GT(laterFails, 0u);
  EXPECT_GT(settled, 3u);
  EXPECT_LE(worstSettled, 1.01);
}

RatioCase const kRatioCases[] = {
    {"ratio 0, the plain follow", 0, 0, 1.0},
    {"ratio 1", 256, 0, 1.0},
    {"ratio 2 with the maximum ratio 2", 512, 512, 2.0},
    {"ratio 0.5", 128, 0, 0.5},
    // The maximum ratio stays 1.0: the lock alone holds the pair at 2.
    {"ratio 2 under the ratio lock", 512, 0, 2.0, true},
    {"ratio 1, the slave's camera leading", 256, 0, 1.0, false, 1},
};
std::string RatioName(testing::TestParamInfo<RatioCase> const& i) {
  static char const* const kNames[] = {"Follow", "One", "Two", "Half", "Locked", "SlaveLeading"};
  return kNames[i.index];
}
INSTANTIATE_TEST_SUITE_P(Ratios, DualHostStreamRatio, testing::ValuesIn(kRatioCases), RatioName);


// The slave's sensor stops (its clock halted) while the pair streams
// paired, and the capture restarts it. A master frame of a group whose
// partner does not come goes on alone (a group of 1 in its host record)
// with a warning, so the host gets every master frame, in order; every
// group-2 master frame the host gets has its slave frame, no frame waits in
// the history for a partner that has gone past it, and every buffer comes
// back.
TEST_F(DualHostStream, MasterFramesWhosePartnerNeverComesStillReachTheHost) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  PairedStart at;
  ASSERT_NO_FATAL_FAILURE(StartPairedSecond(s, at));
  auto const [history, unpairedBefore, logged] = at;
  size_t const from = seen[0].size();
  board::Time const tHalt = board::Now();
  slave->Halt();
  // The longest time a frame of the pair waited in the history for its
  // partner (sampled every 5 ms).
  board::Time waiting = 0, longestWait = 0;
  for (int i = 0; i < 400; ++i) {
    s.Stream(5 * board::kMillisecond);
    waiting = history->SyncQueueSize(0) + history->SyncQueueSize(1) != 0 ? waiting + 5 * board::kMillisecond : 0;
    longestWait = std::max(longestWait, waiting);
  }
  u32 const unpaired = history->UnpairedFrames() - unpairedBefore;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();  // every lent buffer back
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();

  size_t missing = 0, outOfOrder = 0, groups = 0;
  std::set<uint32_t> slaveTags;
  for (Seen const& x : seen[1])
    if (x.at >= tHalt) slaveTags.insert(Tag(x.status));
  for (size_t i = from; i < seen[0].size(); ++i) {
    Seen const& x = seen[0][i];
    if (i > 0 && x.frame <= seen[0][i - 1].frame) outOfOrder++;
    if (i > 0 && x.frame > seen[0][i - 1].frame) missing += x.frame - seen[0][i - 1].frame - 1;
    if (Group(x.status) != 2) continue;
    groups++;
    EXPECT_EQ(slaveTags.count(Tag(x.status)), 1u) << "master frame " << x.frame << " of a group has no slave frame";
  }
  bool warned = false;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    warned = warned || host->Terminal()[i].text.find("has no partner frame, sent on alone") != std::string::npos;
  std::printf("slave halted: %zu master frames in 2 s, %zu missing, %zu out of order, %zu in a group of 2 and %u "
              "sent on alone; %zu slave frames; the longest wait for a partner %.0f ms\n",
              seen[0].size() - from, missing, outOfOrder, groups, unpaired, slaveTags.size(), longestWait / 1e6);
  EXPECT_GT(seen[0].size() - from, 50u);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(outOfOrder, 0u);
  EXPECT_EQ(warned, unpaired > 0);
  EXPECT_LT(longestWait, 100 * board::kMillisecond);
}

// The slave's sensor streams on, locked to the master, but its frames no
// longer reach the receiver (its pixel link is cut for good, so the
// capture's recoveries of the slave never bring it back). The master's
// frames keep reaching the host, every one and in order, marked as frames of their own
// (a group of 1) from the cut on; no frame waits in the frame history for
// the partner (a frame of a group that did would go on alone with a
// warning), and every buffer comes back.
TEST_F(DualHostStream, MasterFramesGoOnWhileTheSlavesFramesNeverArrive) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  PairedStart at;
  ASSERT_NO_FATAL_FAILURE(StartPairedSecond(s, at));
  auto const [history, unpairedBefore, logged] = at;
  size_t const from = seen[0].size(), slaveFrom = seen[1].size();
  slave->Connect(nullptr);
  board::Time waiting = 0, longestWait = 0;
  u64 mostWaiting = 0;
  for (int i = 0; i < 400; ++i) {
    s.Stream(5 * board::kMillisecond);
    u64 const n = history->SyncQueueSize(0) + history->SyncQueueSize(1);
    waiting = n != 0 ? waiting + 5 * board::kMillisecond : 0;
    longestWait = std::max(longestWait, waiting);
    mostWaiting = std::max(mostWaiting, n);
  }
  u32 const unpaired = history->UnpairedFrames() - unpairedBefore;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();  // every lent buffer back
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();

  size_t missing = 0, outOfOrder = 0, alone = 0;
  for (size_t i = from; i < seen[0].size(); ++i) {
    Seen const& x = seen[0][i];
    if (i > 0 && x.frame <= seen[0][i - 1].frame) outOfOrder++;
    if (i > 0 && x.frame > seen[0][i - 1].frame) missing += x.frame - seen[0][i - 1].frame - 1;
    alone += Group(x.status) == 1;
  }
  bool warned = false;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    warned = warned || host->Terminal()[i].text.find("has no partner frame, sent on alone") != std::string::npos;
  std::printf("slave's link cut: %zu master frames in 2 s, %zu missing, %zu out of order, %zu marked alone, %u sent "
              "on alone by the history; %zu slave frames; the longest wait for a partner %.0f ms\n",
              seen[0].size() - from, missing, outOfOrder, alone, unpaired, seen[1].size() - slaveFrom,
              longestWait / 1e6);
  EXPECT_GT(seen[0].size() - from, 50u);
  // The slave's recoveries (one every frame-done time-out) run on the task
  // the master's frames are handled on: none may cost the master a frame.
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(outOfOrder, 0u);
  EXPECT_GE(alone + 2, seen[0].size() - from);  // all but the frames in flight at the cut
  EXPECT_EQ(warned, unpaired > 0);
  EXPECT_LE(seen[1].size() - slaveFrom, 2u);
  EXPECT_LT(longestWait, 100 * board::kMillisecond);
  EXPECT_LE(mostWaiting, 1u) << "only the master's newest frame waits";
}

// The master's channel stopped while the pair streams synchronised: no
// pulse comes any more, and the slave streams on by itself (no Part ends
// the synchronisation there: its sensor, still a slave, starts each frame
// itself a frame time after the pulse it missed, at half its rate, and the
// camera still captures one frame in three); its frames keep reaching the
// host, none held in the frame history for a partner that cannot come. The master's channel started again and synchronisation sent
// again, the pair locks and pairs its frames by tag as before.
TEST_F(DualHostStream, MasterStoppedWhileSynchronisedLeavesTheSlaveStreamingAndThePairComesBack) {
  ASSERT_NO_FATAL_FAILURE(SetUpPair());
  master->keepFrames = slave->keepFrames = true;
  BootToReady();
  StreamSession s(*this, PairOptions());
  PairedStart at;
  ASSERT_NO_FATAL_FAILURE(StartPairedSecond(s, at));
  auto const history = at.history;
  board::Time const tStop = board::Now();
  s.Send(CISP_CMD_CH_STOP, 0, 12);
  uint32_t const alone = slave->framesWithoutPulse;
  board::Time waiting = 0, longestWait = 0;
  for (int i = 0; i < 400; ++i) {
    s.Stream(5 * board::kMillisecond);
    waiting = history->SyncQueueSize(1) != 0 ? waiting + 5 * board::kMillisecond : 0;
    longestWait = std::max(longestWait, waiting);
  }
  uint32_t const withoutPulse = slave->framesWithoutPulse - alone;
  board::Time const tRestart = board::Now();
  s.Send(CISP_CMD_CH_START, 0, 12);
  Synchronise(s);
  s.Stream(2 * board::kSecond);
  board::Time const tEnd = board::Now();
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (auto const& step : s.Steps()) EXPECT_TRUE(step.ok) << step.Text() << TerminalText();

  auto count = [&](uint32_t camera, board::Time from, board::Time to) {
    size_t n = 0;
    for (Seen const& x : seen[camera]) n += x.at >= from && x.at < to;
    return n;
  };
  size_t const slaveAlone = count(1, tStop + 200 * board::kMillisecond, tRestart);
  size_t const masterStopped = count(0, tStop + 200 * board::kMillisecond, tRestart);
  // Back together: the slave's frame starts and its frames' tags.
  auto const back = FrameStartOffsets(*master, *slave, tRestart + 500 * board::kMillisecond, tEnd);
  std::map<uint32_t, uint32_t> masterTags;
  for (Seen const& x : seen[0])
    if (x.at >= tRestart + board::kSecond) masterTags[Tag(x.status)] = x.frame;
  size_t paired = 0;
  for (Seen const& x : seen[1])
    if (x.at >= tRestart + board::kSecond && Group(x.status) == 2 && masterTags.count(Tag(x.status)) != 0) paired++;
  std::printf("master stopped 2 s: master frames %zu, slave frames %zu, %u slave frames without a pulse, the "
              "longest wait for a partner %.0f ms; started again: %zu slave frames, worst frame-start offset %.3f "
              "us, %zu slave frames paired in its last second\n",
              masterStopped, slaveAlone, withoutPulse, longestWait / 1e6, back.counted, back.worst / 1e3, paired);
  EXPECT_EQ(masterStopped, 0u);
  EXPECT_GT(slaveAlone, 5u);
  EXPECT_GT(withoutPulse, 20u);
  EXPECT_LT(longestWait, 100 * board::kMillisecond);
  EXPECT_GT(back.counted, 40u);
  EXPECT_LE(back.worst, kStartBound);
  EXPECT_GT(paired, 5u);
}

// The slave's clock error against the master's, in ppm.
class DualHostStreamClock : public DualHostStream, public testing::WithParamInterface<double> {
 protected:
  // The slave's frame starts from `from` to now against the master's,
  // printed and checked against the bound.
  void ExpectLocked(chips::StreamingSensor const& m, chips::StreamingSensor const& sl, board::Time from) {
    board::Time const to = board::Now();
    auto const [worst, counted, each] = FrameStartOffsets(m, sl, from, to);
    std::printf("slave clock %+.0f ppm: %zu slave frames in %.1f s, worst frame-start offset %.3f us (bound %.0f us)\n",
                GetParam(), counted, double(to - from) / 1e9, worst / 1e3, kStartBound / 1e3);
    EXPECT_GT(double(counted), 0.9 * double(to - from) / 33.4e6);
    EXPECT_LE(worst, kStartBound);
  }
};
std::string ClockName(testing::TestParamInfo<double> const& i) { return i.param < 0 ? "SlaveSlow" : "SlaveFast"; }
INSTANTIATE_TEST_SUITE_P(Clocks, DualHostStreamClock, testing::Values(-100.0, 100.0), ClockName);

// A pair of unequal line times: the back master's IMX354 (4,616 clocks at
// 349.7 MHz, 13.2 us a line) and a VD56G0 as its slave on channel 1 (1,368
// clocks at 162 MHz, 8.4 us a line), on one frame-sync line, its clock
// 100 ppm slow or fast. Alone the slave runs 30 fps in its own lines
// (3,947, longer than the master's 2,525-line frame); synchronisation
// matches it to the master at once. Through a +2 EV step of the light
// (ratio 1), each match of the master's exposure gives the slave a frame
// length that follows the master's frame time, not its line count: the
// slave's frame ends a few of its own lines before the master's, so from
// the start of synchronisation it takes every pulse and starts each frame
// on one, within the bound of the master's.
TEST_P(DualHostStreamClock, SlaveOfAnotherLineTimeTakesTheMastersFrameTime) {
  chart.kind = world::SceneKind::kColourChart;
  light.lux = 60;
  sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart, light, 0x3, 0x2);
  master = sensors->Synced(0);
  chips::Vd56* other = sensors->SyncedInfrared(1);
  ASSERT_NE(master, nullptr);
  ASSERT_NE(other, nullptr);
  other->clockErrorPpm = GetParam();
  master->keepFrames = other->keepFrames = true;
  BootToReady();
  StreamOptions o = PairOptions();
  o.perCamera[1].configuration = 0;
  o.perCamera[1].tuning = nullptr;  // a camera without colour
  StreamSession s(*this, o);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  WriteProperty(s, 0, 1332, 256);
  PairAndSynchronise(s);
  // The slave's start on the line: it may miss the pulses of the frame it
  // is in when it becomes the slave.
  s.Stream(200 * board::kMillisecond);
  board::Time const tLocked = board::Now();
  uint32_t const missedLocked = other->pulsesMissed, aloneLocked = other->framesWithoutPulse;
  uint32_t const startedLocked = other->FramesStarted(), masterLocked = master->FramesStarted();
  s.Stream(300 * board::kMillisecond);
  uint32_t const missed = other->pulsesMissed, alone = other->framesWithoutPulse;
  uint32_t const started = other->FramesStarted(), masterStarted = master->FramesStarted();
  uint16_t const masterCoarse = master->CoarseRegister();
  light.lux *= 4;
  sensors->SetLight(light);
  std::vector<std::pair<uint16_t, uint16_t>> lengths;
  for (int i = 0; i < 25; ++i) {
    s.Stream(100 * board::kMillisecond);
    std::pair<uint16_t, uint16_t> const l = {master->FrameLengthRegister(), other->FrameLengthRegister()};
    if (lengths.empty() || lengths.back() != l) lengths.push_back(l);
  }
  uint16_t const masterCoarseAfter = master->CoarseRegister();
  double const masterLine = double(master->LineLengthRegister()) / chips::Imx314::kPixelClock;
  uint32_t const slaveFrames = other->FramesStarted() - started, masterFrames = master->FramesStarted() - masterStarted;
  uint32_t const pulsesMissed = other->pulsesMissed - missed, withoutPulse = other->framesWithoutPulse - alone;
  uint32_t const missedFromLock = other->pulsesMissed - missedLocked;
  uint32_t const aloneFromLock = other->framesWithoutPulse - aloneLocked;
  uint32_t const slaveFromLock = other->FramesStarted() - startedLocked;
  uint32_t const masterFromLock = master->FramesStarted() - masterLocked;
  ExpectLocked(*master, *other, tLocked);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();

  double const slaveLine = other->LineSeconds();
  std::string text;
  for (auto const& l : lengths) text += " " + std::to_string(l.first) + "/" + std::to_string(l.second);
  std::printf("unequal line times (master %.3f us, slave %.3f us a line): frame lengths master/slave, each change:%s\n",
              masterLine * 1e6, slaveLine * 1e6, text.c_str());
  std::printf("master exposure lines %u -> %u; in 2.5 s sensor frames master %u slave %u, %u pulses missed, %u slave "
              "frames without a pulse\n",
              masterCoarse, masterCoarseAfter, masterFrames, slaveFrames, pulsesMissed, withoutPulse);
  std::printf("from 200 ms after the start of synchronisation: sensor frames master %u slave %u, %u pulses missed, "
              "%u slave frames without a pulse\n",
              masterFromLock, slaveFromLock, missedFromLock, aloneFromLock);
  EXPECT_LT(double(masterCoarseAfter), 0.5 * masterCoarse) << "the master's exposure did not follow the light";
  EXPECT_EQ(missedFromLock, 0u);
  EXPECT_EQ(aloneFromLock, 0u);
  EXPECT_NEAR(double(slaveFromLock), double(masterFromLock), 2.0);
  ASSERT_FALSE(lengths.empty());
  for (auto const& l : lengths) {
    double const masterFrame = l.first * masterLine, slaveFrame = l.second * slaveLine / (1 + GetParam() * 1e-6);
    EXPECT_LT(slaveFrame, masterFrame) << l.first << "/" << l.second;
    EXPECT_GT(slaveFrame, masterFrame - 8 * slaveLine) << l.first << "/" << l.second;
  }
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_EQ(withoutPulse, 0u);
  EXPECT_NEAR(double(slaveFrames), double(masterFrames), 2.0);
}

// The infrared slave of the unequal pair above halts once while the pair
// streams synchronised, and the capture recovers it after its frame-done
// time-out. Its driver's stop clears its frame-sync mode; the restart gives
// it the slave's mode again, so from 200 ms after its first frame back it
// starts every frame on one of the master's pulses (none missed, none
// started alone) within the bound of the master's frame start.
TEST_P(DualHostStreamClock, RecoveredInfraredSlaveStartsOnTheMastersPulsesAgain) {
  chart.kind = world::SceneKind::kColourChart;
  light.lux = 60;
  sensors.emplace(cameras, host::Config{}.platformId, 0x3, chart, light, 0x3, 0x2);
  master = sensors->Synced(0);
  chips::Vd56* other = sensors->SyncedInfrared(1);
  ASSERT_NE(master, nullptr);
  ASSERT_NE(other, nullptr);
  other->clockErrorPpm = GetParam();
  master->keepFrames = other->keepFrames = true;
  BootToReady();
  StreamOptions o = PairOptions();
  o.perCamera[1].configuration = 0;
  o.perCamera[1].tuning = nullptr;
  StreamSession s(*this, o);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  WriteProperty(s, 0, 1332, 256);
  PairAndSynchronise(s);
  s.Stream(board::kSecond);
  size_t const logged = host->Terminal().size();
  uint32_t const startedAtHalt = other->FramesStarted();
  board::Time const tHalt = board::Now();
  other->Halt();
  // The frame-done time-out, the restart and the slave's first frame back.
  ASSERT_TRUE(RunUntil([&] { return other->FramesStarted() > startedAtHalt; }, 2 * board::kSecond)) << TerminalText();
  board::Time const tBack = board::Now();
  s.Stream(200 * board::kMillisecond);
  board::Time const tLocked = board::Now();
  uint32_t const missed = other->pulsesMissed, alone = other->framesWithoutPulse;
  uint32_t const started = other->FramesStarted(), masterStarted = master->FramesStarted();
  s.Stream(2 * board::kSecond);
  uint32_t const pulsesMissed = other->pulsesMissed - missed, withoutPulse = other->framesWithoutPulse - alone;
  uint32_t const slaveFrames = other->FramesStarted() - started, masterFrames = master->FramesStarted() - masterStarted;
  // The recovered driver holds the slave's mode: its next settings write
  // sets the slave bit from it.
  auto* pair = static_cast<CImageCaptureWrapper*>(CObject::GetByName("ICWrapperDualPrime"));
  CImageSensor* driver = pair != nullptr && pair->CameraGet(1) != nullptr ? pair->CameraGet(1)->SensorDeviceGet()
                                                                          : nullptr;
  ASSERT_NE(driver, nullptr);
  u32 const modeBack = driver->MultiCameraSyncModeGet();
  size_t recoveries = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    recoveries += host->Terminal()[i].text.find("Perform error recovery") != std::string::npos;
  std::printf("infrared slave recovered %.0f ms after the halt (%zu recoveries); in 2 s from 200 ms after: sensor "
              "frames master %u slave %u, %u pulses missed, %u slave frames without a pulse\n",
              double(tBack - tHalt) / 1e6, recoveries, masterFrames, slaveFrames,
              pulsesMissed, withoutPulse);
  ExpectLocked(*master, *other, tLocked);
  EXPECT_TRUE(s.Stop()) << s.StepsText();
  // Stopped, the infrared driver takes the slave's mode and answers -1 to
  // the master's, which its sensor cannot drive.
  int answers[3];
  for (u32 mode = 0; mode < 3; ++mode) {
    driver->MultiCameraSyncModeSet(mode);
    answers[mode] = driver->MultiCameraSyncApply();
  }
  driver->MultiCameraSyncModeSet(0);
  EXPECT_TRUE(s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[1], -1);
  EXPECT_EQ(answers[2], 0);
  EXPECT_EQ(recoveries, 1u) << TerminalText();
  EXPECT_EQ(modeBack, 2u);
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_EQ(withoutPulse, 0u);
  EXPECT_NEAR(double(slaveFrames), double(masterFrames), 2.0);
}

// The front pair on its own frame-sync line: the colour camera (channel 2)
// drives it, the infrared camera (channel 3, a VD56G0) follows it. The
// infrared camera halts once while the pair streams synchronised; after its
// recovery its driver holds the slave's mode again and its frame is
// re-timed to the colour frame as before the halt (the restart runs it at
// its own 30 fps length first): from 200 ms after its first frame back it
// takes every colour pulse (none missed, none started alone) within the
// bound, its frame a few of its own lines shorter than the colour frame.
TEST_P(DualHostStreamClock, RecoveredFrontInfraredSlaveTakesTheSlavesModeAgain) {
  chart.kind = world::SceneKind::kColourChart;
  light.lux = 60;
  sensors.emplace(cameras, host::Config{}.platformId, 0xC, chart, light, 0xC, 0x8);
  master = sensors->Synced(2);
  chips::Vd56* other = sensors->Infrared();
  ASSERT_NE(master, nullptr);
  ASSERT_NE(other, nullptr);
  other->clockErrorPpm = GetParam();
  master->keepFrames = other->keepFrames = true;
  BootToReady();
  StreamOptions o;
  o.cameras = 0xC;
  StreamSession s(*this, o);
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  WriteProperty(s, 2, 1331, 3);
  s.Stream(board::kSecond);
  unsigned const lengthBefore = other->FrameLengthRegister();
  auto* pair = static_cast<CImageCaptureWrapper*>(CObject::GetByName("ICWrapperDualFront"));
  CImageSensor* driver = pair != nullptr && pair->CameraGet(1) != nullptr ? pair->CameraGet(1)->SensorDeviceGet()
                                                                          : nullptr;
  ASSERT_NE(driver, nullptr);
  u32 const modeBefore = driver->MultiCameraSyncModeGet();
  size_t const logged = host->Terminal().size();
  uint32_t const startedAtHalt = other->FramesStarted();
  other->Halt();
  ASSERT_TRUE(RunUntil([&] { return other->FramesStarted() > startedAtHalt; }, 2 * board::kSecond)) << TerminalText();
  s.Stream(200 * board::kMillisecond);
  board::Time const tLocked = board::Now();
  uint32_t const missed = other->pulsesMissed, alone = other->framesWithoutPulse;
  uint32_t const started = other->FramesStarted(), masterStarted = master->FramesStarted();
  s.Stream(board::kSecond);
  uint32_t const pulsesMissed = other->pulsesMissed - missed, withoutPulse = other->framesWithoutPulse - alone;
  uint32_t const irFrames = other->FramesStarted() - started, colourFrames = master->FramesStarted() - masterStarted;
  double const colourFrame = FrameSeconds(*master);
  double const irLine = other->LineSeconds() / (1 + GetParam() * 1e-6);
  double const irFrame = other->FrameLengthRegister() * irLine;
  u32 const modeBack = driver->MultiCameraSyncModeGet();
  size_t recoveries = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    recoveries += host->Terminal()[i].text.find("Perform error recovery") != std::string::npos;
  std::printf("front infrared slave: mode %u before the halt, %u after its recovery (%zu recoveries); frame length "
              "%u lines before, %u after (%.3f ms against the colour frame's %.3f ms); in 1 s from 200 ms after: "
              "frames colour %u infrared %u, %u pulses missed, %u frames without a pulse\n",
              modeBefore, modeBack, recoveries, lengthBefore, unsigned(other->FrameLengthRegister()), irFrame * 1e3,
              colourFrame * 1e3, colourFrames, irFrames, pulsesMissed, withoutPulse);
  ExpectLocked(*master, *other, tLocked);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(recoveries, 1u) << TerminalText();
  EXPECT_EQ(modeBefore, 2u);
  EXPECT_EQ(modeBack, 2u);
  EXPECT_EQ(other->FrameLengthRegister(), lengthBefore) << "the re-timed frame length is lost";
  EXPECT_LT(irFrame, colourFrame);
  EXPECT_GT(irFrame, colourFrame - 8 * irLine);
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_EQ(withoutPulse, 0u);
  EXPECT_NEAR(double(irFrames), double(colourFrames), 2.0);
}

// The front pair through the host on its own frame-sync line: the colour
// camera (channel 2, an IMX354) drives it, the board's infrared camera
// (channel 3, a VD56G0 of another line time) follows it, its clock off by
// the case's error. Free-running, the infrared frame starts move against
// the colour camera's past the bound. Synchronised (property 1331 = 3),
// from 200 ms on every infrared frame starts on a colour pulse within the
// bound, none missed and none started alone, its frame a few of its own
// lines shorter than the colour frame. With the line cut the infrared
// camera starts frames by itself and drifts off; it locks again within 3
// frames of the line coming back.
TEST_P(DualHostStreamClock, FrontPairLocksToTheColourCamerasFrameStarts) {
  chips::Vd56* ir = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetUpFrontPair(GetParam(), ir));
  chips::FrameSyncLine* line = sensors->SyncLine();
  ASSERT_NE(line, nullptr);
  master->keepFrames = ir->keepFrames = true;
  BootToReady();
  StreamSession s(*this, FrontOptions());
  board::Time const tStart = board::Now();
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  board::Time const tFree = board::Now();
  WriteProperty(s, 2, 1331, 3);
  s.Stream(200 * board::kMillisecond);
  board::Time const tLocked = board::Now();
  uint32_t const missed = ir->pulsesMissed, alone = ir->framesWithoutPulse;
  uint32_t const started = ir->FramesStarted(), masterStarted = master->FramesStarted();
  s.Stream(2 * board::kSecond);
  uint32_t const pulsesMissed = ir->pulsesMissed - missed, withoutPulse = ir->framesWithoutPulse - alone;
  uint32_t const irFrames = ir->FramesStarted() - started, colourFrames = master->FramesStarted() - masterStarted;
  double const colourFrame = FrameSeconds(*master);
  double const irLine = ir->LineSeconds() / (1 + GetParam() * 1e-6);
  double const irFrame = ir->FrameLengthRegister() * irLine;
  ExpectLocked(*master, *ir, tLocked);
  CutAndRestore(s, *line, *master, *ir, "infrared");

  // Free-running (from 200 ms after the start): the offset unwrapped over
  // the colour frame.
  auto const [freeFrames, drift] = OffsetDrift(*master, *ir, tStart + 200 * board::kMillisecond, tFree, colourFrame);
  ASSERT_GT(freeFrames, 10u);
  std::printf("front pair, infrared clock %+.0f ppm: free-running %zu frames, offset moved %.1f us; synchronised "
              "2 s: frames colour %u infrared %u, %u pulses missed, %u frames without a pulse; frame times colour "
              "%.3f ms infrared %.3f ms (%u lines of %.3f us)\n",
              GetParam(), freeFrames, drift / 1e3, colourFrames, irFrames, pulsesMissed, withoutPulse,
              colourFrame * 1e3, irFrame * 1e3, ir->FrameLengthRegister(), irLine * 1e6);
  EXPECT_GT(drift, double(kStartBound));
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_EQ(withoutPulse, 0u);
  EXPECT_NEAR(double(irFrames), double(colourFrames), 2.0);
  EXPECT_LT(irFrame, colourFrame);
  EXPECT_GT(irFrame, colourFrame - 8 * irLine);
}

// The back pair through the host, its two IMX354 modules on one frame-sync
// line, the slave's clock off by the case's error: free-running, the slave's
// frame starts move against the master's past the bound; synchronised, for
// 10 s every slave frame starts on a master pulse within the bound, none
// missed and none started alone; with the line cut the slave starts frames
// by itself (nothing logs it) and it locks again within 3 frames of the line
// coming back. The bound: a locked slave starts on the pulse after the
// line's latency and jitter (0.5 + 2.0 us in the line model); it is ready for
// every pulse because the pair runs it a few lines short of the master's
// 33.4 ms frame (3 lines are 39.6 us), more than the 3.3 us a frame that
// 100 ppm moves it; 50 us holds the 2.5 us with room and is passed within
// half a second by an unlocked slave, and at once by a slave that misses a
// pulse.
TEST_P(DualHostStreamClock, BackPairHoldsItsLockForTenSecondsAndLocksAgainAfterACut) {
  ASSERT_NO_FATAL_FAILURE(SetUpPair());
  slave->clockErrorPpm = GetParam();
  master->keepFrames = slave->keepFrames = true;
  chips::FrameSyncLine* line = sensors->SyncLine();
  ASSERT_NE(line, nullptr);
  BootToReady();
  StreamSession s(*this, PairOptions());
  board::Time const tStart = board::Now();
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  s.Stream(board::kSecond);
  board::Time const tFree = board::Now();
  PairAndSynchronise(s);
  s.Stream(200 * board::kMillisecond);
  board::Time const tLocked = board::Now();
  uint32_t const missed = slave->pulsesMissed, alone = slave->framesWithoutPulse;
  uint32_t const started = slave->FramesStarted(), masterStarted = master->FramesStarted();
  auto const wall0 = std::chrono::steady_clock::now();
  s.Stream(10 * board::kSecond);
  double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  board::Time const tCut = board::Now();
  uint32_t const pulsesMissed = slave->pulsesMissed - missed, withoutPulse = slave->framesWithoutPulse - alone;
  uint32_t const slaveFrames = slave->FramesStarted() - started, masterFrames = master->FramesStarted() - masterStarted;
  ExpectLocked(*master, *slave, tLocked);
  auto const locked = FrameStartOffsets(*master, *slave, tLocked, tCut);
  double const frame = FrameSeconds(*master);
  // The slave's frame against the master's (one line time on both).
  int const linesShort = int(master->FrameLengthRegister()) - int(slave->FrameLengthRegister());
  double const shortBy = linesShort * double(master->LineLengthRegister()) / chips::Imx314::kPixelClock;
  CutAndRestore(s, *line, *master, *slave, "slave");

  auto const [freeFrames, drift] = OffsetDrift(*master, *slave, tStart + 200 * board::kMillisecond, tFree, frame);
  ASSERT_GT(freeFrames, 30u);
  std::printf("back pair, slave clock %+.0f ppm: free-running %zu frames, offset moved %.1f us; synchronised 10 s "
              "(%.1f s wall): frames master %u slave %u, %u pulses missed, %u frames without a pulse, worst "
              "frame-start offset %.3f us against the bound %.0f us (line latency %.1f us + jitter %.1f us locked; "
              "slave frame %d lines short, %.1f us; 100 ppm of the frame %.1f us)\n",
              GetParam(), freeFrames, drift / 1e3, wall, masterFrames, slaveFrames, pulsesMissed, withoutPulse,
              locked.worst / 1e3, kStartBound / 1e3, line->latency / 1e3, line->jitter / 1e3,
              linesShort, shortBy * 1e6, frame * 100);
  EXPECT_GT(drift, double(kStartBound));
  EXPECT_GT(shortBy, frame * 100e-6 + double(line->latency + line->jitter) / 1e9);
  EXPECT_EQ(linesShort, 3);  // matched to the frame the master runs
  EXPECT_GT(locked.counted, 295u);
  EXPECT_LE(locked.worst, line->latency + line->jitter);
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_EQ(withoutPulse, 0u);
  EXPECT_NEAR(double(slaveFrames), double(masterFrames), 2.0);
}

// The slave's sensor holds the I2C clock line low for ever once addressed
// while the pair streams paired: each transfer to it ends in the master's
// bus time-out, and the master's frames keep their rate (at least 90 % of
// those of the second before).
TEST_F(DualHostStream, SlaveHoldingItsClockLineLowDoesNotSlowTheMaster) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  size_t const before = seen[0].size();
  s.Stream(board::kSecond);
  size_t const healthy = seen[0].size() - before;
  size_t const logged = host->Terminal().size();
  slave->faults.neverAnswers = true;
  size_t const from = seen[0].size();
  s.Stream(2 * board::kSecond);
  size_t const stuck = seen[0].size() - from;
  size_t timeOuts = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    timeOuts += host->Terminal()[i].text.find("bus time-out") != std::string::npos;
  std::printf("slave bus stuck: master frames %zu in 1 s before, %zu in 2 s stuck; %zu transfers ended by the bus "
              "time-out\n",
              healthy, stuck, timeOuts);
  EXPECT_GE(double(stuck), 0.9 * 2.0 * double(healthy));
  EXPECT_GT(timeOuts, 0u) << TerminalText();
  slave->faults.neverAnswers = false;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
}

}  // namespace

// A dual still asked while the slave's sensor is halted picks a master
// frame that went on alone (a group of 1): the frame history drops it and
// waits for the next complete group, and a second request meanwhile answers
// 1. The host then stops the slave's channel: no group can complete, so the
// waiting still is dropped (no still comes for it, before or after the slave
// is back) and, with the slave started again, synchronised and its history
// set again, the next dual still gives the master's and the slave's frame of
// one tag.
TEST_F(DualHostStream, StillWaitingForAStoppedSlaveIsDroppedAndTheNextStillWorks) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, StillOptions());
  ASSERT_NO_FATAL_FAILURE(StartPairedKeepingEveryFrame(s));
  s.Stream(2 * board::kSecond);
  auto* history = History();
  ASSERT_NE(history, nullptr);
  // The newest master frame since `from` in a group of `size`.
  auto newest = [&](board::Time from, uint32_t size, uint32_t* tag) {
    uint64_t t = 0;
    for (Seen const& x : seen[0])
      if (x.at >= from && Group(x.status) == size) t = x.timestamp, *tag = Tag(x.status);
    return t;
  };

  board::Time const tHalt = board::Now();
  slave->Halt();
  // Past the slave's frames in flight, before the capture restarts its
  // sensor (about 400 ms after the halt).
  s.Stream(200 * board::kMillisecond);
  uint32_t aloneTag = 0;
  uint64_t const alone = newest(tHalt + 100 * board::kMillisecond, 1, &aloneTag);
  ASSERT_NE(alone, 0u);
  EXPECT_EQ(RequestStill(s, 1, alone), 0u) << s.StepsText();
  EXPECT_EQ(history->MultiCapStateGet(), 2u);  // waiting for the next group
  EXPECT_EQ(RequestStill(s, 1, alone), 1u);
  size_t const refused = s.Steps().size() - 1;
  s.Send(CISP_CMD_CH_STOP, 1, 12);
  u8 const afterStop = history->MultiCapStateGet();
  s.Stream(200 * board::kMillisecond);
  s.Send(CISP_CMD_CH_START, 1, 12);
  KeepFrames(s, 1, 2);
  Synchronise(s);
  board::Time const tBack = board::Now();
  s.Stream(2 * board::kSecond);
  size_t const stillsBefore = stills.size();
  uint32_t pairedTag = 0;
  uint64_t const paired = newest(tBack, 2, &pairedTag);
  uint32_t const second = paired != 0 ? RequestStill(s, 1, paired) : ~0u;
  RunUntil([&] { return stills.size() >= stillsBefore + 2; }, board::kSecond);
  s.Stream(300 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (size_t i = 0; i < s.Steps().size(); ++i) {
    if (i == refused) continue;
    EXPECT_TRUE(s.Steps()[i].ok) << s.Steps()[i].Text() << TerminalText();
  }

  std::printf("slave stopped while a still waited: machine state %u after the stop; %zu stills before the next "
              "request, %zu after it\n",
              (unsigned)afterStop, stillsBefore, stills.size() - stillsBefore);
  for (Still const& x : stills)
    std::printf("still of camera %u, frame %u, tag %#x, group %u\n", x.camera, x.frame, Tag(x.status), Group(x.status));
  EXPECT_EQ(afterStop, 0u);
  EXPECT_EQ(stillsBefore, 0u);  // nothing for the dropped still
  ASSERT_NE(paired, 0u) << "no group after the slave came back";
  EXPECT_EQ(second, 0u);
  ASSERT_EQ(stills.size(), stillsBefore + 2) << TerminalText();
  Still const& m = stills[stillsBefore];
  Still const& x = stills[stillsBefore + 1];
  EXPECT_EQ(m.camera, 0u);
  EXPECT_EQ(x.camera, 1u);
  // The picked group, or the next one when the history no longer holds it.
  EXPECT_GE(Tag(m.status), pairedTag);
  EXPECT_EQ(Tag(x.status), Tag(m.status));
  EXPECT_EQ(m.frame, x.frame);
  for (Still const* y : {&m, &x}) EXPECT_EQ(Group(y->status), 2u) << "camera " << y->camera;
}

// A dual still asked while the slave streams on, locked, but its frames no
// longer reach the receiver (its pixel link cut for good): the picked
// master frame went alone, so the still waits for a complete group that
// never comes. After 30 of the master's frames it takes the master's newest
// kept frame alone (group size 1, with the missing-partner warning) instead
// of waiting for ever, and the next request is accepted.
TEST_F(DualHostStream, DualStillWhileTheSlavesFramesNeverArriveTakesTheMastersFrameAlone) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, StillOptions());
  ASSERT_NO_FATAL_FAILURE(StartPairedKeepingEveryFrame(s));
  s.Stream(board::kSecond);
  auto* history = History();
  ASSERT_NE(history, nullptr);
  slave->Connect(nullptr);
  s.Stream(300 * board::kMillisecond);
  ASSERT_FALSE(seen[0].empty());
  Seen const picked = seen[0].back();
  size_t const logged = host->Terminal().size();
  board::Time const askedAt = board::Now();
  EXPECT_EQ(RequestStill(s, 1, picked.timestamp), 0u) << s.StepsText();
  u8 const waiting = history->MultiCapStateGet();
  RunUntil([&] { return !stills.empty(); }, 2 * board::kSecond);
  board::Time const servedAt = board::Now();
  u8 const afterServed = history->MultiCapStateGet();
  uint32_t const next = RequestStill(s, 1, picked.timestamp);
  s.Stream(200 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  for (auto const& step : s.Steps()) EXPECT_TRUE(step.ok) << step.Text() << TerminalText();
  bool warned = false, timedOut = false;
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& t = host->Terminal()[i].text;
    warned = warned || t.find("no frame in slave channel 1") != std::string::npos;
    timedOut = timedOut || t.find("the multi-camera still takes frame") != std::string::npos;
  }
  ASSERT_FALSE(stills.empty()) << TerminalText();
  Still const& x = stills[0];
  std::printf("slave's link cut: a dual still waited %.0f ms (state %u), then camera %u's frame %u alone (group %u, "
              "picked frame %u); machine state %u after, next request answers %u\n",
              double(servedAt - askedAt) / 1e6, (unsigned)waiting, x.camera, x.frame, Group(x.status), picked.frame,
              (unsigned)afterServed, next);
  EXPECT_EQ(waiting, 2u);
  EXPECT_EQ(x.camera, 0u);
  EXPECT_EQ(Group(x.status), 1u);
  EXPECT_GT(x.frame, picked.frame);
  EXPECT_GT(servedAt - askedAt, 900 * board::kMillisecond);
  EXPECT_LT(servedAt - askedAt, 1200 * board::kMillisecond);
  EXPECT_TRUE(warned);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(afterServed, 0u);
  EXPECT_EQ(next, 0u);
}

// The slave's sensor halts and the capture restarts it: it comes back as
// the slave it was, starting on the master's pulses, so the pair again
// shares one of the master's frames in three (the slave's sequence), the
// slave's sensor takes every pulse and runs at the master's exposure.
TEST_F(DualHostStream, HaltedSlaveComesBackAtItsSequence) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  s.Stream(board::kSecond);
  slave->Halt();
  uint16_t const haltedMaster = master->CoarseRegister(), haltedSlave = slave->CoarseRegister();
  s.Stream(board::kSecond);  // the restart and its first frames
  board::Time const from = board::Now();
  uint16_t const backMaster = master->CoarseRegister(), backSlave = slave->CoarseRegister();
  uint32_t const missed = slave->pulsesMissed, started = slave->FramesStarted();
  uint32_t const masterStarted = master->FramesStarted();
  s.Stream(2 * board::kSecond);
  uint16_t const endMaster = master->CoarseRegister(), endSlave = slave->CoarseRegister();
  uint32_t const slaveFrames = slave->FramesStarted() - started, masterFrames = master->FramesStarted() - masterStarted;
  uint32_t const pulsesMissed = slave->pulsesMissed - missed;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  size_t hostMaster = 0, hostSlave = 0, groups = 0;
  for (Seen const& x : seen[0])
    if (x.at >= from) hostMaster++, groups += Group(x.status) == 2;
  for (Seen const& x : seen[1])
    if (x.at >= from) hostSlave++;
  std::printf("after the slave's restart, in 2 s: sensor frames master %u slave %u (%u pulses missed); host frames "
              "master %zu slave %zu, master frames in a group of 2 %zu\n",
              masterFrames, slaveFrames, pulsesMissed, hostMaster, hostSlave, groups);
  std::printf("exposure lines master/slave: at the halt %u/%u, 1 s after it %u/%u, 2 s later %u/%u\n",
              haltedMaster, haltedSlave, backMaster, backSlave, endMaster, endSlave);
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_NEAR(double(slaveFrames), double(masterFrames), 2.0);
  EXPECT_NEAR(double(hostSlave) * 3.0, double(hostMaster), 4.0);
  EXPECT_NEAR(double(groups), double(hostSlave), 2.0);
  // The restarted slave takes the master's exposure again, though the
  // master's own holds still (the light does not change).
  EXPECT_NEAR(double(backSlave), double(backMaster), 1.0);
  EXPECT_NEAR(double(endSlave), double(endMaster), 1.0);
}

// The master's exposure follows a +2 EV step of the light, matched to the
// slave at ratio 1: an ordinary exposure change, no restart. The master runs
// its 30 fps frame (2525 lines), three lines under its mode's nominal frame
// (2528), which the slave's driver answers as its minimum frame time; each
// match still gives the slave a frame three lines short of the master's, so
// the slave's sensor takes every pulse through the change. Alone both run
// 2525 lines, which a slow slave clock makes longer than the master's
// frame: synchronisation matches the slave three lines short at once, so
// it takes every pulse from the start of synchronisation on, its frame
// starts within the bound of the master's, whichever clock is the faster.
TEST_P(DualHostStreamClock, MasterExposureChangeKeepsBothFrameLengthsInStep) {
  ASSERT_NO_FATAL_FAILURE(SetUpPair());
  slave->clockErrorPpm = GetParam();
  master->keepFrames = slave->keepFrames = true;
  BootToReady();
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  WriteProperty(s, 0, 1332, 256);
  PairAndSynchronise(s);
  s.Stream(200 * board::kMillisecond);  // the slave's start on the line
  board::Time const tLocked = board::Now();
  uint32_t const missedLocked = slave->pulsesMissed, startedLocked = slave->FramesStarted();
  uint32_t const masterLocked = master->FramesStarted();
  s.Stream(300 * board::kMillisecond);
  uint32_t const missed = slave->pulsesMissed, started = slave->FramesStarted();
  uint32_t const masterStarted = master->FramesStarted();
  uint16_t const masterCoarse = master->CoarseRegister();
  light.lux *= 4;
  sensors->SetLight(light);
  // Both frame lengths every 100 ms, each change of them printed.
  std::vector<std::pair<uint16_t, uint16_t>> lengths;
  bool slaveEverLonger = false;
  for (int i = 0; i < 25; ++i) {
    s.Stream(100 * board::kMillisecond);
    std::pair<uint16_t, uint16_t> const l = {master->FrameLengthRegister(), slave->FrameLengthRegister()};
    if (lengths.empty() || lengths.back() != l) lengths.push_back(l);
    slaveEverLonger |= l.second > l.first;
  }
  uint16_t const masterCoarseAfter = master->CoarseRegister();
  uint32_t const slaveFrames = slave->FramesStarted() - started, masterFrames = master->FramesStarted() - masterStarted;
  uint32_t const pulsesMissed = slave->pulsesMissed - missed;
  uint32_t const missedFromLock = slave->pulsesMissed - missedLocked;
  uint32_t const slaveFromLock = slave->FramesStarted() - startedLocked;
  uint32_t const masterFromLock = master->FramesStarted() - masterLocked;
  ExpectLocked(*master, *slave, tLocked);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  std::string text;
  for (auto const& l : lengths) text += " " + std::to_string(l.first) + "/" + std::to_string(l.second);
  std::printf("frame lengths master/slave, each change:%s\n", text.c_str());
  std::printf("from 200 ms after the start of synchronisation: sensor frames master %u slave %u, %u pulses missed\n",
              masterFromLock, slaveFromLock, missedFromLock);
  EXPECT_EQ(missedFromLock, 0u);
  EXPECT_NEAR(double(slaveFromLock), double(masterFromLock), 2.0);
  std::printf("master exposure lines %u -> %u; in 2.5 s sensor frames master %u slave %u, %u pulses missed\n",
              masterCoarse, masterCoarseAfter, masterFrames, slaveFrames, pulsesMissed);
  EXPECT_LT(double(masterCoarseAfter), 0.5 * masterCoarse) << "the master's exposure did not follow the light";
  EXPECT_FALSE(slaveEverLonger);
  EXPECT_EQ(pulsesMissed, 0u);
  EXPECT_NEAR(double(slaveFrames), double(masterFrames), 2.0);
  // After the matches the slave runs three lines short of the master.
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(lengths.back().second + 3, lengths.back().first);
}

// The two-camera focus estimator's log through the host. The back modules
// carry no focus actuator, so each camera gets a stand-in that senses its
// lens position before the stream starts; the lenses then stand on a line
// 0.05 mm above the estimator's default one (slope 2.72, offset -4.2) at a
// new pair of positions every 0.6 s, each with a 2 EV light step. Synchronisation starts the
// estimator and its first log entry; each new pair at rest feeds it and
// logs again. Each camera's frames carry the log, oldest entry first, in
// section 43: the pairs' positions, seconds since the start and the offset
// moving to the lenses' line. Each master frame end refreshes the
// distortion: each camera's focus distance is its lens's image distance.
TEST_F(DualHostStream, EstimatorLogFillsSection43AndTheLensesGiveTheirFocusDistances) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  auto* prime = static_cast<CImageCaptureVunoDualPrime*>(CObject::GetByName("ICWrapperDualPrime"));
  ASSERT_NE(prime, nullptr);
  ASSERT_NE(prime->CameraGet(0), nullptr);
  ASSERT_NE(prime->CameraGet(1), nullptr);
  ictest::SensingLens lens[2] = {{3.95, 0.0005}, {6.51, 0.001}};
  auto place = [&](int master) {
    int const slave = int(std::lround(((2.72 * lens[0].Mm(master) - 4.15) - lens[1].base) / lens[1].perCode));
    lens[0].openLoop = master << 8, lens[1].openLoop = slave << 8;
  };
  place(40);
  for (unsigned k = 0; k < 2; k++) prime->CameraGet(k)->FocusDeviceSet(&lens[k]);
  StreamOptions options = PairOptions();
  options.metadataSections = {43};  // off in the start layout
  StreamSession s(*this, options);
  struct Log {
    uint16_t valid = 0;
    uint32_t count = 0;
    std::vector<std::array<uint8_t, 60>> entries;
  };
  std::map<uint32_t, Log> last;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata || f.still) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    Log l;
    if (!m.Read(43, 2, &l.valid) || !m.Read(43, 4, &l.count)) return;
    for (uint32_t i = 0; i < l.count && i < 64; ++i) {
      std::array<uint8_t, 60> e{};
      for (uint32_t b = 0; b < 60; ++b) m.Read(43, 8 + 60 * i + b, &e[b]);
      l.entries.push_back(e);
    }
    last[f.camera] = l;
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText() << TerminalText();
  s.Stream(board::kSecond);
  EXPECT_EQ(last[0].count, 0u) << "no log before synchronisation";
  PairAndSynchronise(s);
  // Each new pair comes with a light change, so that the lead holds new
  // exposures (an update takes the lenses only then).
  int const masters[] = {40, 120, 200, 80, 160};
  for (size_t i = 0; i < std::size(masters); ++i) {
    place(masters[i]);
    light.lux = i % 2 == 0 ? 120 : 30;
    sensors->SetLight(light);
    s.Stream(600 * board::kMillisecond);
  }
  // The distortion refresh of each master frame: each camera's p and q are
  // its lens's image distance (1/65536 mm) over 1, its focus distance that
  // in 1/256,000 mm.
  for (unsigned k = 0; k < 2; k++) {
    auto* cam = prime->CameraGet(k);
    i32 const mapped = lens[k].APSGetOpticalFocusPosition(lens[k].openLoop);
    std::printf("camera %u: p %u q %u, focus distance %d (%.4f mm); %u refreshes\n", k, cam->DistortionFocusP(),
                cam->DistortionFocusQ(), prime->FocusDistanceGet(k), prime->FocusDistanceGet(k) / 256000.0,
                prime->DistortionRefreshesGet());
    EXPECT_EQ(cam->DistortionFocusP(), u32(mapped));
    EXPECT_EQ(cam->DistortionFocusQ(), 1u);
    EXPECT_EQ(prime->FocusDistanceGet(k), i32(mapped * 3.90625));
  }
  EXPECT_EQ(prime->PairFocusDistanceGet(), prime->FocusDistanceGet(0));
  EXPECT_GT(prime->DistortionRefreshesGet(), 60u);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  for (unsigned k = 0; k < 2; k++) prime->CameraGet(k)->FocusDeviceSet(nullptr);
  auto F = [](std::array<uint8_t, 60> const& e, uint32_t at) {
    float v;
    std::memcpy(&v, e.data() + at, 4);
    return v;
  };
  for (uint32_t c = 0; c < 2; ++c) {
    Log const& l = last[c];
    SCOPED_TRACE(testing::Message() << "camera " << c);
    // The start's entry and one for each new pair an update took (an
    // update takes the lenses only with a new exposure held).
    ASSERT_GE(l.count, 4u);
    EXPECT_EQ(l.valid, 1u);
    std::printf("camera %u: section 43 valid %u, %u entries:", c, l.valid, l.count);
    for (auto const& e : l.entries) std::printf(" [%.2f s %.4f/%.4f mm offset %.4f]", F(e, 0), F(e, 20), F(e, 36), F(e, 48));
    std::printf("\n");
    EXPECT_FLOAT_EQ(F(l.entries[0], 0), 0.0f);
    EXPECT_NEAR(F(l.entries[0], 44), 2.72f, 1e-5);
    EXPECT_NEAR(F(l.entries[0], 48), -4.2f, 1e-5);
    for (size_t i = 1; i < l.entries.size(); ++i) {
      EXPECT_GE(F(l.entries[i], 0), F(l.entries[i - 1], 0)) << "entry " << i;
      // A pair of the lenses: the master at one of its places, the slave on
      // the lenses' line.
      float const m = F(l.entries[i], 20);
      EXPECT_TRUE(std::any_of(std::begin(masters), std::end(masters),
                              [&](int code) { return std::fabs(m - lens[0].Mm(code)) < 1e-4; }))
          << "entry " << i << " master " << m;
      EXPECT_NEAR(F(l.entries[i], 36), 2.72 * m - 4.15, 1e-3) << "entry " << i;
    }
    EXPECT_GT(F(l.entries.back(), 0), 1.0f);
    EXPECT_NEAR(F(l.entries.back(), 48), -4.15f, 0.005f);
  }
}

namespace {
// A sensing stand-in whose moves also drive a world lens, through which
// its camera's frames are blurred: a logical position p (0-255) drives the
// coil at the lift-off fraction plus p / 255 of the rest, and the lens
// senses where it was sent. Its drive codes are the logical positions.
class MovingSensingLens : public ictest::SensingLens {
 public:
  MovingSensingLens(double base, double perCode, chips::Lens& lens) : SensingLens(base, perCode), lens(lens) {
    FocusLimitsSet(0, 255);
  }
  int MoveToPosition(u16 p) override {
    CurrentPositionSet(p);
    openLoop = closedLoop = i32(p) << 8;
    lens.Drive(lens.liftOff + (1.0 - lens.liftOff) * p / 255.0);
    return 0;
  }
  using SensingLens::MoveToPosition;
  // The logical position that focuses a subject at `metres`.
  double BestFor(double metres) const { return world::TravelForDistance(metres) / lens.strokeUm * 255.0; }
  chips::Lens& lens;
};
}  // namespace

// The slave's lens follows the master's through the pair's estimate. Both
// back cameras look at the chart at 0.5 m through lenses that move with
// their focus; the slave's lens stands on the estimator's default line
// (slope 2.72, offset -4.2) at the master's code, as two modules of one
// optics would. With master/slave focus under behaviour 0, a one-shot
// search on the master ends on its best position; the slave's frames carry
// the prediction from the master's lens where the search left it, and the
// slave's own short search starts there and ends on its best position.
TEST_F(DualHostStream, SlavesLensFollowsThePredictionFromTheMastersLens) {
  chart.subjectDistance = 0.5;
  ASSERT_NO_FATAL_FAILURE(SetUpPair());
  chips::Lens optics[2];
  for (chips::Lens& l : optics) l.liftOff = 0.09, l.strokeUm = 120;
  master->render.focusLens = &optics[0];
  slave->render.focusLens = &optics[1];
  BootToReady();
  auto* prime = static_cast<CImageCaptureVunoDualPrime*>(CObject::GetByName("ICWrapperDualPrime"));
  ASSERT_NE(prime, nullptr);
  MovingSensingLens lens[2] = {{3.95, 0.0005, optics[0]}, {2.72 * 3.95 - 4.2, 2.72 * 0.0005, optics[1]}};
  for (unsigned k = 0; k < 2; k++) {
    lens[k].MoveToPosition(200);
    prime->CameraGet(k)->FocusDeviceSet(&lens[k]);
  }
  struct Frame {
    uint16_t lens = 0;
    bool searching = false;
  };
  std::vector<Frame> frames[2];
  // The slave's phase detection holds (state 1, no move asked for): a led
  // slave takes its master's lead only then.
  pdafstandin::PhaseDetectionStandIn slavePd(1);
  slavePd.script = {1, 0.0f, 0, 0, 0, 0, 0.0f};
  StreamSession s(*this, PairOptions());
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata || f.still || f.camera > 1) return;
    if (f.camera == 1) slavePd.Frame(f.frame);
    host::HostMetadata m(f.metadata, f.metadataSize);
    Frame x;
    uint16_t active = 0;
    m.Read(3, 0x01A, &x.lens);
    m.Read(3, 0x016, &active);
    x.searching = active != 0;
    frames[f.camera].push_back(x);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText() << TerminalText();
  ASSERT_TRUE(slavePd.Start()) << "no phase-detection pipe on channel 1";
  WriteProperty(s, 1, 0x703, 0);  // the slave's phase detection asks for nothing
  s.Stream(board::kSecond);
  PairAndSynchronise(s);
  s.Stream(board::kSecond);
  // Each camera's focus window: the chart's middle, one window weighed.
  for (int c : {0, 1}) {
    s.Send(CISP_CMD_NORROW_CH_AF_WINDOW_PARAM_SET, c, 24, [](uint8_t* b) {
      uint16_t const rect[4] = {100, 100, 800, 800};
      std::memcpy(b + 12 + 4, rect, sizeof rect);
    });
    s.Send(CISP_CMD_NORROW_CH_AF_WINDOW_WEIGHT_SET, c, 28, [](uint8_t* b) { b[12] = 1; });
  }
  // Channel 0 the pair's master: its frames are the focus master's.
  s.Send(CISP_CMD_CH_MS_SELECT_MASTER, 0, 16, [](uint8_t* b) { std::memset(b + 12, 0, 4); });
  EXPECT_TRUE(s.Steps().back().answered && s.Steps().back().status == 0) << s.Steps().back().Text();
  WriteProperty(s, 0, 0x732, 0);  // behaviour 0: the master drives the slave
  s.Send(CISP_CMD_CH_AF_ONE_SHOT, 0, 12, [](uint8_t*) {});
  WriteProperty(s, 0, 0x72B, 1);  // two-camera focus on
  size_t const from[2] = {frames[0].size(), frames[1].size()};
  // Master frames to the master's end and to the slave's start and end;
  // the slave's own frames its search took (it delivers one frame in three).
  size_t masterEnd = 0, slaveStart = 0, slaveEnd = 0, slaveFrames = 0;
  double predicted = 0;
  for (int k = 0; k < 400 && slaveEnd == 0; ++k) {
    s.Stream(33 * board::kMillisecond);
    size_t const n0 = frames[0].size() - from[0], n1 = frames[1].size() - from[1];
    if (masterEnd == 0 && n0 > 2 && !frames[0].back().searching && frames[0][frames[0].size() - 2].searching)
      masterEnd = n0;
    if (slaveStart == 0 && n1 > 0 && frames[1].back().searching) {
      slaveStart = n0;
      predicted = prime->FocusGet(1)->target[0] / 256.0;
    }
    if (slaveStart != 0 && slaveEnd == 0 && !frames[1].back().searching) slaveEnd = n0;
  }
  // The first position the slave's search moved to (its first searching
  // frame still shows the lens where it stood).
  int slaveFirst = -1;
  for (size_t i = from[1]; i < frames[1].size(); ++i) {
    if (frames[1][i].searching && slaveFrames == 1) slaveFirst = frames[1][i].lens;
    slaveFrames += frames[1][i].searching ? 1 : 0;
  }
  s.Stream(200 * board::kMillisecond);
  double const best = lens[1].BestFor(0.5);
  int const masterAt = frames[0].back().lens, slaveAt = frames[1].back().lens;
  std::printf("[ figure ] master search %zu frames, ends at %d (best %.1f); prediction for the slave %.1f codes "
              "(error %+.1f codes from its best %.1f); slave search %zu of its frames (master frames %zu to %zu), "
              "ends at %d (error %+.1f codes)\n",
              masterEnd, masterAt, lens[0].BestFor(0.5), predicted, predicted - best, best, slaveFrames, slaveStart,
              slaveEnd, slaveAt, slaveAt - best);
  EXPECT_GT(masterEnd, 0u) << "the master's search did not end";
  EXPECT_GE(slaveStart, masterEnd) << "the slave searched before the master ended";
  EXPECT_GT(slaveEnd, slaveStart) << "the slave's search did not end";
  // The prediction is the master's lens code (the slave's lens stands on
  // the estimator's line) give or take the estimator's learning.
  EXPECT_NEAR(predicted, masterAt, 2.0);
  EXPECT_LE(std::fabs(predicted - best), 8.0);
  EXPECT_LE(std::fabs(slaveAt - best), 8.0);
  EXPECT_GT(slaveFrames, 0u);
  // The slave's list runs in 16-code steps through the predicted centre,
  // from at most six steps below it (a search of its own would start from
  // the set-up's first position, 13).
  EXPECT_GE(slaveFirst, 0);
  EXPECT_LE(int(std::lround(predicted)) - slaveFirst, 6 * 16);
  EXPECT_EQ((int(std::lround(predicted)) - slaveFirst) % 16, 0) << "first position " << slaveFirst;
  slavePd.Stop();
  for (int k = 0; k < 30 && !slavePd.Ended(); ++k) s.Stream(33 * board::kMillisecond);
  EXPECT_TRUE(slavePd.Ended()) << "the stand-in did not end";
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  for (unsigned k = 0; k < 2; k++) prime->CameraGet(k)->FocusDeviceSet(nullptr);
  master->render.focusLens = slave->render.focusLens = nullptr;
}

// The crop window of the host-streamed back pair. The IMX354 modules'
// memory carries no distortion record (its item map has none and their
// driver reads none), so once the cameras stream the test hands the pair's
// distortion driver the records the module parser gives of a module image
// of the modelled optics, as the modules' reads would; each camera gets a
// focus stand-in sensing its lens. Synchronised, with no zoom from the
// host, each master frame end gives both lenses their frames' output size
// (the static tables come) and maps the crop window on the wide camera: the
// place where it sees the tele's frame at 1 m. The check is the world's own
// projection: the tele's centre ray and the ends of its fitted window at
// 1,000 mm, seen by the wide camera. Without the frames' output size the
// tables never come and the windows take the 4:3 words (2079 x 1560). Both
// cameras' frames carry what the refresh gave as their distortion fields,
// and a host zoom on the wide camera changes its image scale, not the crop.
TEST_F(DualHostStream, TheCropWindowOfTheStreamedPairIsWhereTheWideCameraSeesTheTelesFrame) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  auto* prime = static_cast<CImageCaptureVunoDualPrime*>(CObject::GetByName("ICWrapperDualPrime"));
  ASSERT_NE(prime, nullptr);
  CDistDrv* d = prime->DistortionDriverGet();
  ASSERT_NE(d, nullptr);
  ictest::SensingLens lens[2] = {{3.95, 0.0005}, {6.51, 0.001}};
  lens[0].openLoop = 40 << 8, lens[1].openLoop = 150 << 8;
  for (unsigned k = 0; k < 2; k++) prime->CameraGet(k)->FocusDeviceSet(&lens[k]);
  StreamSession s(*this, PairOptions());
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText() << TerminalText();
  s.Stream(board::kSecond);
  for (unsigned k = 0; k < 2; k++) {
    ASSERT_EQ(prime->CameraGet(k)->SensorWidthGet(), e2e::kDualModuleWidth) << k;
    ASSERT_EQ(prime->CameraGet(k)->SensorHeightGet(), e2e::kDualModuleHeight) << k;
  }
  EXPECT_EQ(d->Flags() & (CDistDrv::kLens0Cal | CDistDrv::kLens1Cal), 0) << "a module record where none was modelled";
  struct Records {
    sDistortionCalData cal;
    sExtBaseCalData ext;
    bool ok = false;
  };
  auto records = std::make_unique<Records[]>(2);
  bool handed = false;
  fwtest::SpawnTask("TESTDIST", 40, [&] {
    for (unsigned k = 0; k < 2; k++) {
      Records& r = records[k];
      r.ok = e2e::DualModuleRecords(k, &r.cal, &r.ext);
      if (r.ok) d->SetCalibrationData(k == 0 ? 1 : 0, &r.cal, &r.ext);
    }
    handed = true;
  });
  RunUntil([&] { return handed; }, 100 * board::kMillisecond);
  ASSERT_TRUE(handed);
  ASSERT_TRUE(records[0].ok && records[1].ok);
  ASSERT_EQ(records[0].cal.version, 0xC306u);
  ASSERT_EQ(records[0].ext.version, 0x9030u);
  PairAndSynchronise(s);
  s.Stream(board::kSecond);
  u32 const crops = prime->CropWindowsGet();
  sDistortion const dst = *prime->DistortionParamsGet(0);  // the wide camera, lens 1
  // Both cameras' frames carry both lenses' parameters as their distortion
  // fields: the wide frame's own record is lens 1's with the crop, the tele
  // frame's partner the same.
  sDualDistortionFrameMeta fields[2] = {};
  for (unsigned k = 0; k < 2; k++) {
    sMetaData const* r = prime->CameraGet(k)->CurrentRecord();
    EXPECT_NE(r, nullptr) << k;
    if (r != nullptr) fields[k] = *DualDistortionFrameMeta(r);
  }
  // A 2x zoom from the host on the wide camera: the front scaler takes half
  // the frame to a new output size, which becomes lens 1's image size (its
  // image scale follows), and the pair's crop is the same: the pair maps
  // lens 0's output window whole, with no requested rectangle.
  uint16_t const zoom = 0x800;
  s.Send(CISP_CMD_CH_ZOOM_FACTOR_SET, 0, 16, [&](uint8_t* p) { std::memcpy(p + 12, &zoom, 2); });
  s.Stream(board::kSecond / 2);
  sMetaData const* zoomed = prime->CameraGet(0)->CurrentRecord();
  EXPECT_NE(zoomed, nullptr);
  u32 fes[4] = {};
  u16 out[2] = {1, 1};
  if (zoomed != nullptr) {
    for (unsigned i = 0; i < 4; i++) fes[i] = zoomed->fesCrop[i];
    out[0] = zoomed->sensorFrameWidth, out[1] = zoomed->sensorFrameHeight;
  }
  sDistortion const zoomedDst = *prime->DistortionParamsGet(0);
  u32 const zoomedCrops = prime->CropWindowsGet();
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  EXPECT_EQ(s.FirstFailure(), "") << TerminalText();
  for (unsigned k = 0; k < 2; k++) prime->CameraGet(k)->FocusDeviceSet(nullptr);
  EXPECT_GT(crops, 20u);
  EXPECT_TRUE(d->NewStaticGDCTable(0) && d->NewStaticGDCTable(1)) << std::hex << d->Flags();

  // The world's answer (pixel centres at whole numbers; the driver counts
  // from 1). The tele's window is its record's wide output window fitted to
  // its frame: the whole width at the window's aspect, centred.
  world::RigCamera const wide = e2e::DualModuleOptics(0), tele = e2e::DualModuleOptics(1);
  auto seen = [&](double u, double v, double out[2]) {
    double const z = 1000;
    double const p[3] = {tele.centreMm[0] + (u - tele.cx) * z / tele.FocalPx(),
                         tele.centreMm[1] + (v - tele.cy) * z / tele.FocalPx(), z};
    ASSERT_TRUE(world::Project(wide, p, &out[0], &out[1]));
    out[0] += 1, out[1] += 1;
  };
  u16 const(&windows)[3][2] = records[1].cal.defaultWindowSizes;
  double const fitted = e2e::kDualModuleWidth * windows[2][0] / windows[0][0];
  double centre[2], left[2], right[2], top[2], bottom[2];
  seen(tele.cx, tele.cy, centre);
  seen(0, tele.cy, left), seen(e2e::kDualModuleWidth - 1, tele.cy, right);
  seen(tele.cx, tele.cy - (fitted - 1) / 2, top), seen(tele.cx, tele.cy + (fitted - 1) / 2, bottom);
  double const got[2] = {dst.window[0] + (dst.window[2] - 1) / 2.0, dst.window[1] + (dst.window[3] - 1) / 2.0};
  double const size[2] = {right[0] - left[0], bottom[1] - top[1]};
  std::printf("%u crop windows; lens 1's image %ux%u (scale %.3f); crop {%u, %u, %u, %u}: centre (%.2f, %.2f), "
              "world (%.2f, %.2f); size %u x %u, world %.1f x %.1f\n",
              crops, unsigned(dst.sensorSize[0] / dst.imageScale + 0.5f),
              unsigned(dst.sensorSize[1] / dst.imageScale + 0.5f), dst.imageScale, dst.window[0], dst.window[1],
              dst.window[2], dst.window[3], got[0], got[1], centre[0], centre[1], dst.window[2], dst.window[3],
              size[0], size[1]);
  sDistortion const& wideOwn = fields[0].own;
  std::printf("frame fields: wide own \"%s\" crop {%u, %u, %u, %u}, tele own \"%s\" window {%u, %u, %u, %u}\n",
              wideOwn.name, wideOwn.window[0], wideOwn.window[1], wideOwn.window[2], wideOwn.window[3],
              fields[1].own.name, fields[1].own.window[0], fields[1].own.window[1], fields[1].own.window[2],
              fields[1].own.window[3]);
  for (unsigned k = 0; k < 2; k++) EXPECT_EQ(fields[k].written, kDistortionAll) << k;
  EXPECT_STREQ(wideOwn.name, "dst");
  EXPECT_STREQ(fields[1].partner.name, "dst");
  EXPECT_EQ(0, std::memcmp(wideOwn.window, dst.window, sizeof dst.window));
  EXPECT_EQ(0, std::memcmp(fields[1].partner.window, dst.window, sizeof dst.window));
  EXPECT_EQ(0, std::memcmp(&fields[0].partner, &fields[1].own, sizeof fields[1].own));
  EXPECT_FLOAT_EQ(wideOwn.imageScale, dst.imageScale);
  std::printf("2x zoom: wide FES crop {%u, %u, %u, %u}, output %ux%u (image scale %.3f); crop {%u, %u, %u, %u} in %u "
              "more refreshes\n",
              fes[0], fes[1], fes[2], fes[3], unsigned(out[0]), unsigned(out[1]), zoomedDst.imageScale,
              zoomedDst.window[0], zoomedDst.window[1], zoomedDst.window[2], zoomedDst.window[3],
              zoomedCrops - crops);
  EXPECT_GT(zoomedCrops, crops + 5);
  EXPECT_EQ(fes[2], e2e::kDualModuleWidth / 2);
  EXPECT_NEAR(zoomedDst.imageScale, float(e2e::kDualModuleWidth) / out[0], 1e-3);
  EXPECT_EQ(0, std::memcmp(zoomedDst.window, dst.window, sizeof dst.window));
  // The window lies on whole pixels (its origin cut down: up to 1 px) and
  // the driver puts a frame's centre at (size + 1) / 2 in whole pixels (half
  // a pixel off for an even size).
  for (unsigned a = 0; a < 2; a++) {
    EXPECT_NEAR(got[a], centre[a], 1.5) << a;
    EXPECT_NEAR(dst.window[2 + a], size[a], 2.0) << a;
  }
}

// The slave's colour through a host stream of the back pair: at each of the
// master's frame ends the slave's current frame takes its module's entry of
// the master's white-balance result. The test marks every other slave frame
// as asking for normalised gains (nothing in the tree sets the flag yet):
// each matched frame's ratio is (max << 12) / min of its calibrated gains,
// its normalised gains each calibrated gain << 12 over that ratio, and its
// output gains the normalised ones exactly when it asked, else the
// calibrated ones.
TEST_F(DualHostStream, SlavesMatchedColourIsNormalisedOnlyWhenItsFrameAsks) {
  ASSERT_NO_FATAL_FAILURE(BootPair());
  StreamSession s(*this, PairOptions());
  ASSERT_NO_FATAL_FAILURE(StartPaired(s));
  s.Stream(500 * board::kMillisecond);
  auto* pair = static_cast<CImageCaptureWrapper*>(CObject::GetByName("ICWrapperDualPrime"));
  CImageCaptureVunoStub* cam = pair != nullptr ? pair->CameraGet(1) : nullptr;
  ASSERT_NE(cam, nullptr);
  struct Matched {
    bool asked;
    sAWBMatchedFrameMeta m;
  };
  std::vector<Matched> got;
  sMetaData* current = nullptr;
  bool pending = false, ask = false;
  RunUntil(
      [&] {
        sMetaData* r = cam->CurrentRecord();
        if (r == nullptr) return false;
        sAWBFrameMeta* f = AWBFrameMeta(r);
        if (r != current) {
          current = r, ask = !ask, pending = true;
          f->normalise = ask ? 1 : 0;
          f->slaveAWBValid = 0;
          std::memset(&f->matched, 0, sizeof f->matched);
        } else if (pending && f->slaveAWBValid != 0) {
          got.push_back({ask, f->matched});
          pending = false;
        }
        return false;
      },
      1500 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  size_t asked = 0, raw = 0, spread = 0;
  for (Matched const& x : got) {
    SCOPED_TRACE(testing::Message() << "frame " << (&x - got.data()) << (x.asked ? " asking" : " not asking"));
    u16 const* cal = x.m.calGains;
    u32 const hi = std::max({cal[0], cal[1], cal[3]}), lo = std::min({cal[0], cal[1], cal[3]});
    ASSERT_GT(lo, 0u);
    EXPECT_EQ(x.m.ratio, (hi << 12) / lo);
    for (unsigned i = 0; i < 4; i++) {
      EXPECT_EQ(x.m.normGains[i], u16((u32(cal[i]) << 12) / x.m.ratio16)) << i;
      EXPECT_EQ(x.m.outGains[i], x.asked ? x.m.normGains[i] : cal[i]) << i;
    }
    EXPECT_GT(x.m.cct, 0u);
    (x.asked ? asked : raw)++;
    spread += x.m.ratio > 0x1000;
  }
  Matched const* first = got.empty() ? nullptr : &got[0];
  std::printf("slave frames matched to the master's colour in 1.5 s: %zu asking for normalisation, %zu not, %zu with "
              "a spread above 1.0; first: cct %u, calibrated %04x %04x %04x, ratio %04x, normalised %04x %04x %04x, "
              "output %04x %04x %04x (%s)\n",
              asked, raw, spread, first ? first->m.cct : 0, first ? first->m.calGains[0] : 0,
              first ? first->m.calGains[1] : 0, first ? first->m.calGains[3] : 0, first ? first->m.ratio16 : 0,
              first ? first->m.normGains[0] : 0, first ? first->m.normGains[1] : 0, first ? first->m.normGains[3] : 0,
              first ? first->m.outGains[0] : 0, first ? first->m.outGains[1] : 0, first ? first->m.outGains[3] : 0,
              first && first->asked ? "asked" : "not asked");
  EXPECT_GT(asked, 5u);
  EXPECT_GT(raw, 5u);
  // A spread of 1.0 would make the normalised gains the calibrated ones.
  EXPECT_EQ(spread, got.size());
}

// The front pair's infrared slave through a host stream (the colour camera
// on channel 2 drives the frame-sync line, the VD56G0 on channel 3 follows,
// 100 ppm fast). Locked, each infrared frame ends a few lines before the
// colour frame, so its machine goes ahead (7) every frame and back to step
// (4) when the colour raw frame is written; it is never out of step (9).
// The colour camera stops sending: the infrared camera starts frames by
// itself and its machine goes out of step and waits, its frame ends not
// processed; three infrared frame times after the frame end that went ahead
// the watchdog lets it run free (machine idle, sensor not a slave) until the
// colour camera's recovery writes a colour raw frame, which synchronises it
// again. The infrared camera stops sending: the watchdog expires once,
// three infrared frame times after its last frame end, and leaves the
// machines where they are; after the infrared camera's recovery the pair is
// in step again. The colour camera stops for good (its frame clock dead, so
// its recoveries start no frame): the infrared camera streams alone at its
// rate, its frames processed; once the colour clock runs again its next
// recovery brings it back and the pair is in step again.
TEST_F(DualHostStream, FrontInfraredSlaveWaitsForTheColourRawFrameAndRunsFreeWithoutIt) {
  chips::Vd56* ir = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetUpFrontPair(100, ir));
  BootToReady();
  StreamSession s(*this, FrontOptions());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  WriteProperty(s, 2, 1331, 3);
  s.Stream(500 * board::kMillisecond);
  auto* pair = static_cast<CImageCaptureVunoDualFront*>(CObject::GetByName("ICWrapperDualFront"));
  ASSERT_NE(pair, nullptr);
  // The slave machine's states entered while `until` does not hold (at most
  // `limit`), the infrared frames the host received and the watchdog's
  // expiries over that span, and when the first expiry came.
  struct Span {
    std::map<int, unsigned> entered;
    size_t irFrames;
    u32 expiries;
    board::Time firstExpiry;
    int last;
    board::Time took = 0;
    u32 irEnds = 0;          // infrared frame ends the pair processed
    uint32_t irStarted = 0;  // and frames its sensor started
    unsigned In(int state) const {
      auto const i = entered.find(state);
      return i == entered.end() ? 0 : i->second;
    }
  };
  auto watch = [&](board::Time limit, std::function<bool()> until) {
    Span v{{}, seen[3].size(), pair->WatchdogExpiriesGet(), 0, pair->SlaveStateGet(1)};
    u32 const expiries = v.expiries, ends = pair->FrameEndsProcessed(1);
    uint32_t const started = ir->FramesStarted();
    board::Time const from = board::Now();
    RunUntil(
        [&] {
          int const st = pair->SlaveStateGet(1);
          if (st != v.last) v.entered[st]++, v.last = st;
          if (v.firstExpiry == 0 && pair->WatchdogExpiriesGet() != expiries) v.firstExpiry = board::Now() - from;
          return until && until();
        },
        limit);
    v.took = board::Now() - from;
    v.irEnds = pair->FrameEndsProcessed(1) - ends;
    v.irStarted = ir->FramesStarted() - started;
    v.irFrames = seen[3].size() - v.irFrames;
    v.expiries = pair->WatchdogExpiriesGet() - expiries;
    return v;
  };
  auto text = [](Span const& v) {
    std::string t;
    for (auto [st, n] : v.entered) t += " " + std::to_string(st) + ":" + std::to_string(n);
    return t;
  };
  Span const locked = watch(board::kSecond, {});
  // The colour camera silent until its recovery starts a frame.
  uint32_t const colourAtHalt = master->FramesStarted();
  master->Halt();
  Span const colourSilent = watch(2 * board::kSecond, [&] { return master->FramesStarted() > colourAtHalt; });
  int const stateAtColourBack = pair->SlaveStateGet(1);
  Span const colourBack = watch(board::kSecond, {});
  // The infrared camera silent until its recovery starts a frame.
  uint32_t const irAtHalt = ir->FramesStarted();
  u32 const watchdogMs = pair->WatchdogMsGet();
  ir->Halt();
  Span const irSilent = watch(2 * board::kSecond, [&] { return ir->FramesStarted() > irAtHalt; });
  Span const irBack = watch(board::kSecond, {});
  u32 const releasesBeforeGone = pair->InfraredReleasesGet();
  // The colour camera gone for good, then its clock running again.
  size_t const logged = host->Terminal().size();
  uint32_t const colourAtGone = master->FramesStarted();
  master->clockDead = true;
  master->Halt();
  Span const colourGone = watch(2 * board::kSecond, {});
  bool const gone = master->FramesStarted() == colourAtGone;
  int const stateColourGone = pair->SlaveStateGet(1);
  auto const roleColourGone = ir->SyncRoleGet();
  size_t lines[2] = {0, 0};  // the release and the resynchronisation logged
  for (size_t i = logged; i < host->Terminal().size(); ++i) {
    std::string const& t = host->Terminal()[i].text;
    lines[0] += t.find("infrared runs free") != std::string::npos;
    lines[1] += t.find("infrared in sync again") != std::string::npos;
  }
  master->clockDead = false;
  Span const colourReturns = watch(3 * board::kSecond, [&] { return master->FramesStarted() > colourAtGone; });
  Span const colourReturned = watch(board::kSecond, {});
  auto const roleReturned = ir->SyncRoleGet();
  size_t resyncs = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    resyncs += host->Terminal()[i].text.find("infrared in sync again") != std::string::npos;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  std::printf("front infrared slave, states entered (state:times) and infrared frames at the host: locked 1 s%s, "
              "%zu frames; colour silent %.0f ms%s, %zu frames (of %u started, %u frame ends processed), %u watchdog expiries, state %d when the colour camera "
              "started again; 1 s after%s, %zu frames; infrared silent%s, %u expiries, the first %.1f ms after the "
              "halt (watchdog %u ms); 1 s after its recovery%s, %zu frames\n",
              text(locked).c_str(), locked.irFrames, colourSilent.took / 1e6, text(colourSilent).c_str(),
              colourSilent.irFrames, colourSilent.irStarted, colourSilent.irEnds,
              colourSilent.expiries, stateAtColourBack, text(colourBack).c_str(), colourBack.irFrames,
              text(irSilent).c_str(), irSilent.expiries, irSilent.firstExpiry / 1e6, watchdogMs,
              text(irBack).c_str(), irBack.irFrames);
  std::printf("colour camera gone 2 s: states%s, %u expiries (the first %.1f ms after the halt), %zu infrared frames "
              "at the host (%u started, %u frame ends processed), state %d; %zu release and %zu resynchronisation "
              "lines; its clock running again: back after %.0f ms%s; 1 s on%s, %zu infrared frames, %zu "
              "resynchronisation lines\n",
              text(colourGone).c_str(), colourGone.expiries, colourGone.firstExpiry / 1e6, colourGone.irFrames,
              colourGone.irStarted, colourGone.irEnds, stateColourGone, lines[0], lines[1], colourReturns.took / 1e6,
              text(colourReturns).c_str(), text(colourReturned).c_str(), colourReturned.irFrames, resyncs);
  // Locked: ahead every frame, back in step, never out of step.
  EXPECT_GT(locked.In(7), 25u);
  EXPECT_EQ(locked.In(9), 0u);
  EXPECT_EQ(locked.In(7), locked.In(4));
  EXPECT_GT(locked.irFrames, 25u);
  EXPECT_EQ(locked.expiries, 0u);
  // Colour silent: the infrared camera starts a frame by itself; out of
  // step, waiting, its frame ends not processed; its frame ends out of step
  // do not put the watchdog off: one expiry lets it go.
  EXPECT_GT(master->FramesStarted(), colourAtHalt) << "the colour camera did not come back";
  EXPECT_GE(colourSilent.In(9), 1u);
  EXPECT_GE(colourSilent.irStarted, 1u);
  EXPECT_EQ(colourSilent.expiries, 1u);
  EXPECT_EQ(colourSilent.In(0), 1u);
  EXPECT_EQ(stateAtColourBack, 0);
  // The colour raw frame synchronises it again: it waits for its first
  // frame and is in step from then on.
  EXPECT_EQ(colourBack.In(6), 1u);
  EXPECT_GT(colourBack.In(4), 25u);
  EXPECT_EQ(colourBack.In(9), 0u);
  EXPECT_GT(colourBack.irFrames, 25u);
  EXPECT_EQ(releasesBeforeGone, 1u);
  // Infrared silent: one expiry, three infrared frame times after its last
  // frame end (the halt drops the frame in flight: up to one frame before).
  EXPECT_GT(ir->FramesStarted(), irAtHalt) << "the infrared camera did not come back";
  EXPECT_GE(irSilent.expiries, 1u);
  EXPECT_GT(irSilent.firstExpiry, board::Time(watchdogMs - 40) * board::kMillisecond);
  EXPECT_LE(irSilent.firstExpiry, board::Time(watchdogMs + 5) * board::kMillisecond);
  EXPECT_GT(irBack.In(7), 25u);
  EXPECT_EQ(irBack.In(9), 0u);
  EXPECT_GT(irBack.irFrames, 25u);
  // The colour camera gone: let go once, the infrared camera free-running,
  // every frame it starts processed and at the host, at about 30 a second.
  ASSERT_TRUE(gone) << "the colour camera came back by itself";
  EXPECT_EQ(colourGone.expiries, 1u);
  EXPECT_GT(colourGone.firstExpiry, board::Time(0));
  EXPECT_LE(colourGone.firstExpiry, board::Time(watchdogMs + 5) * board::kMillisecond);
  EXPECT_EQ(pair->InfraredReleasesGet(), releasesBeforeGone + 1);
  EXPECT_EQ(stateColourGone, 0);
  EXPECT_EQ(roleColourGone, chips::StreamingSensor::SyncRole::kNone);
  EXPECT_EQ(lines[0], 1u);
  EXPECT_EQ(lines[1], 0u);
  EXPECT_GT(colourGone.irFrames, 50u);
  EXPECT_NEAR(double(colourGone.irEnds), double(colourGone.irStarted), 2.0);
  // Its clock running again, it comes back and the pair is in step again.
  ASSERT_GT(master->FramesStarted(), colourAtGone) << "the colour camera did not come back";
  EXPECT_EQ(roleReturned, chips::StreamingSensor::SyncRole::kSlave);
  EXPECT_EQ(resyncs, 1u);
  EXPECT_EQ(colourReturns.In(6) + colourReturned.In(6), 1u);
  EXPECT_GT(colourReturned.In(7), 20u);
  EXPECT_EQ(colourReturned.In(9), 0u);
  EXPECT_GT(colourReturned.irFrames, 25u);
}

// The infrared camera of the synchronised front pair replaying one of its
// own stored frames in a loop (buffers handed over, CISP_CMD_CH_REPLAY):
// with a replay input its frame ends do not restart the watchdog, and an
// expiry then says nothing of the colour frames, so it lets nothing go.
// Locked and live, no expiry; once the replay runs, the watchdog the last
// live frame end started expires once and never again, the infrared
// camera is not let go and its replayed frames reach the host. (When the
// expiry is served is printed, not checked: with the replay running it
// comes about 0.9 s after its time.)
TEST_F(DualHostStream, FrontInfraredReplayingStoredFramesKeepsTheWatchdogOff) {
  chips::Vd56* ir = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetUpFrontPair(100, ir));
  BootToReady();
  StreamOptions o = FrontOptions();
  o.rawBuffers = 3;
  StreamSession s(*this, o);
  Record(s);
  // The infrared camera's live frames' raw data and records, the newest
  // kept; and how many replayed frames came.
  std::vector<uint8_t> raw, meta;
  size_t replayed = 0, live = 0;
  auto const base = s.onFrame;
  s.onFrame = [&, base](fwtest::ReceivedFrame const& f) {
    base(f);
    if (f.camera != 3 || !f.hasMetadata) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint32_t source = 0;
    m.Read(0, 0x288, &source);
    if (source == 2) return void(replayed++);
    live++;
    if (f.hasRaw) raw.assign(f.raw, f.raw + f.rawSize), meta.assign(f.metadata, f.metadata + f.metadataSize);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText() << TerminalText();
  s.Stream(board::kSecond);
  WriteProperty(s, 2, 1331, 3);
  s.Stream(board::kSecond);
  auto* pair = static_cast<CImageCaptureVunoDualFront*>(CObject::GetByName("ICWrapperDualFront"));
  ASSERT_NE(pair, nullptr);
  u32 const expiriesLocked = pair->WatchdogExpiriesGet(), releasesLocked = pair->InfraredReleasesGet();
  int const stateLocked = pair->SlaveStateGet(1);
  ASSERT_FALSE(raw.empty()) << "no infrared raw frame kept";
  auto copy = [&](std::vector<uint8_t> const& bytes) {
    uint32_t const at = host->Memory().Allocate(uint32_t(bytes.size()), 64);
    if (at != 0) std::memcpy(reinterpret_cast<void*>(uintptr_t(at)), bytes.data(), bytes.size());
    return at;
  };
  uint32_t const rawAt = copy(raw), metaAt = copy(meta);
  ASSERT_TRUE(rawAt && metaAt);
  size_t const logged = host->Terminal().size();
  size_t const liveBefore = live;
  s.Send(CISP_CMD_CH_REPLAY, 3, 572, [&](uint8_t* p) {
    uint32_t const words[][2] = {{268, 1}, {272, 1}, {276, 2},  // one frame, looping, from buffers
                                 {536, rawAt}, {540, uint32_t(raw.size())}, {556, metaAt}, {560, uint32_t(meta.size())}};
    for (auto const& w : words) std::memcpy(p + w[0], &w[1], 4);
  });
  EXPECT_EQ(s.Steps().back().status, 0u) << s.Steps().back().Text() << TerminalText();
  board::Time const sent = board::Now();
  board::Time firstExpiry = 0;
  RunUntil(
      [&] {
        if (firstExpiry == 0 && pair->WatchdogExpiriesGet() != expiriesLocked) firstExpiry = board::Now() - sent;
        return false;
      },
      board::kSecond);
  u32 const expiries = pair->WatchdogExpiriesGet() - expiriesLocked;
  u32 const releases = pair->InfraredReleasesGet() - releasesLocked;
  size_t const liveDuring = live - liveBefore;
  size_t freed = 0;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    freed += host->Terminal()[i].text.find("infrared runs free") != std::string::npos;
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  std::printf("front infrared replaying its stored frame 1 s: %zu replayed and %zu live frames at the host, %u "
              "watchdog expiries (the first %.1f ms after the request, watchdog %u ms), %u releases, %zu "
              "run-free lines; locked before: state %d, %u expiries\n",
              replayed, liveDuring, expiries, firstExpiry / 1e6, pair->WatchdogMsGet(), releases, freed, stateLocked,
              expiriesLocked);
  EXPECT_EQ(expiriesLocked, 0u);
  EXPECT_EQ(releasesLocked, 0u);
  EXPECT_GT(replayed, 20u);
  EXPECT_EQ(expiries, 1u);
  EXPECT_EQ(releases, 0u);
  EXPECT_EQ(freed, 0u);
}

// The synchronised front pair's colour frames carry the colour sensor's
// optical centre (the module memory's bytes 0x61 and 0x62, from the middle
// of the sensor less the mode's read-out offset) in the three centres of
// their own distortion record, written at each synchronous update; the
// infrared frames get none.
TEST_F(DualHostStream, FrontColourFramesCarryTheModulesOpticalCentre) {
  chips::Vd56* ir = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetUpFrontPair(100, ir));
  chips::Imx314Module module;
  module.opticalCentre[0] = 20, module.opticalCentre[1] = 200;
  master->otp = module.Build();
  BootToReady();
  StreamSession s(*this, FrontOptions());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s));
  auto* pair = static_cast<CImageCaptureVunoDualFront*>(CObject::GetByName("ICWrapperDualFront"));
  ASSERT_NE(pair, nullptr);
  auto fields = [&](unsigned k) {
    sMetaData const* r = pair->CameraGet(k)->CurrentRecord();
    EXPECT_NE(r, nullptr) << k;
    return r != nullptr ? *DualDistortionFrameMeta(r) : sDualDistortionFrameMeta{};
  };
  sDualDistortionFrameMeta const before = fields(0);
  WriteProperty(s, 2, 1331, 3);
  s.Stream(board::kSecond);
  sDualDistortionFrameMeta const colour = fields(0), infrared = fields(1);
  CImageSensor* sensor = pair->CameraGet(0)->SensorDeviceGet();
  ASSERT_NE(sensor, nullptr);
  sCImageSensorConfig const* mode = sensor->ConfigGet(u32(sensor->CurrentConfigGet()));
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  float const x = float(u16(20 - mode->xOffset + 1928)), y = float(u16(200 - mode->yOffset + 1170));
  std::printf("front colour frame's centres (mode offset %u, %u): centre 1 (%.0f, %.0f), centre 2 (%.0f, %.0f), "
              "principal point (%.0f, %.0f); before synchronisation written %#x\n",
              mode->xOffset, mode->yOffset, colour.own.centre1[0], colour.own.centre1[1], colour.own.centre2[0],
              colour.own.centre2[1], colour.own.principal[0], colour.own.principal[1], before.written);
  EXPECT_EQ(before.written & kDistortionCentre, 0u);
  EXPECT_EQ(colour.written & kDistortionCentre, kDistortionCentre);
  for (float const* c : {colour.own.centre1, colour.own.centre2, colour.own.principal}) {
    EXPECT_EQ(c[0], x);
    EXPECT_EQ(c[1], y);
  }
  EXPECT_EQ(infrared.written & kDistortionCentre, 0u);
}
