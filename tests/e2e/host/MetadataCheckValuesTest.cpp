// The check values of the metadata records a streaming host receives: a
// byte changed in a received record is found in the section it belongs to,
// and sections the host switches on after the pools were described grow
// the buffers it lends, with their checks in every record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "camera_board.h"
#include "controller/target/eCIspCmdID.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "host_metadata.h"
#include "world.h"

namespace {

using fwtest::StreamOptions;
using fwtest::StreamSession;

class MetadataChecks : public fwtest::BoardTest {
 protected:
  void Boot() {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0xF, chart);
    BootToReady();
  }
  // Streams camera 0 in its binned configuration for `time`; keeps a copy
  // of the record of frame `keep`.
  void Stream(StreamOptions o, board::Time time, uint32_t keep = 5) {
    o.configuration = 2;
    StreamSession s(*this, o);
    s.onFrame = [&](fwtest::ReceivedFrame const& f) {
      if (!f.hasMetadata) return;
      ++records;
      host::HostMetadata m(f.metadata, f.metadataSize);
      uint32_t present = 0;
      for (uint32_t k = 0; k < host::HostMetadata::kSections; ++k)
        if (k != 47 && m.Section(k, 1) != nullptr) ++present;
      if (f.checks.checked != present) ++partial;
      if (f.frame == keep) kept.assign(f.metadata, f.metadata + f.metadataSize);
    };
    ok = s.Run(time);
    steps = s.StepsText();
    counts = s.Counts().count(0) ? s.Counts().at(0) : StreamSession::CameraCounts{};
    outstanding = s.Outstanding();
  }
  chips::CameraBoard cameras{host::Config{}.platformId};
  std::optional<fwtest::SensorModels> sensors;
  bool ok = false;
  std::string steps;
  StreamSession::CameraCounts counts;
  size_t outstanding = 0;
  uint32_t records = 0, partial = 0;  // records whose table leaves a present section unchecked
  std::vector<uint8_t> kept;
};

uint32_t Offset(std::vector<uint8_t> const& r, uint32_t section) {
  uint32_t v = 0;
  std::memcpy(&v, r.data() + 20 + 4 * section, 4);
  return v;
}

// One byte flipped in a copy of a received record: a byte a check covers is
// found in its section; bytes past the first 512 of a section, and the
// header, are not covered.
TEST_F(MetadataChecks, AFlippedByteIsFoundInItsSection) {
  Boot();
  Stream(StreamOptions{}, 300 * board::kMillisecond);
  ASSERT_TRUE(ok) << steps;
  ASSERT_GT(kept.size(), 268u);
  {
    host::HostMetadata m(kept.data(), uint32_t(kept.size()));
    auto c = m.CheckValues();
    ASSERT_TRUE(c.table);
    EXPECT_GE(c.checked, 12u);
    EXPECT_EQ(c.bad, 0u);
  }
  struct Case {
    char const* what;
    uint32_t section, at;  // the byte at `at` of the section; section 62 = the header
    bool found;
  } const cases[] = {
      {"section 0, first word", 0, 1, true},
      {"exposure time (section 2)", 2, 0, true},
      {"last covered byte of section 2", 2, 511, true},
      {"last byte of section 29", 29, 455, true},
      {"section 0 past its first 512 bytes", 0, 600, false},
      {"frame number in the header", 62, 12, false},
  };
  for (auto const& k : cases) {
    std::vector<uint8_t> r = kept;
    uint32_t const base = k.section == 62 ? 0 : Offset(r, k.section);
    ASSERT_TRUE(k.section == 62 || base != 0) << k.what;
    r[base + k.at] ^= 0x10;
    auto c = host::HostMetadata(r.data(), uint32_t(r.size())).CheckValues();
    EXPECT_EQ(c.bad, k.found ? 1u : 0u) << k.what;
    if (k.found) {
      EXPECT_EQ(c.firstBad, k.section) << k.what;
    }
  }
  // A check value itself changed in the table: that section is reported.
  std::vector<uint8_t> r = kept;
  r[Offset(r, 47) + 4 * 7] ^= 0x01;
  auto c = host::HostMetadata(r.data(), uint32_t(r.size())).CheckValues();
  EXPECT_EQ(c.bad, 1u);
  EXPECT_EQ(c.firstBad, 7u);
}

// The host switches sections 48 and 54 on after the pools were described:
// the answer's size and the pools' new description agree, the buffers it
// lends take the longer record, and every record checks out with the two
// sections in its table.
TEST_F(MetadataChecks, SectionsSwitchedOnBeforeLendingGrowTheRecord) {
  Boot();
  StreamOptions o;
  o.metadataSections = {48, 54};
  Stream(o, 500 * board::kMillisecond);
  ASSERT_TRUE(ok) << steps;
  std::printf("%u records of %zu bytes\n", records, kept.size());
  EXPECT_GE(counts.frames, 10u);
  EXPECT_EQ(counts.noChecks + counts.badChecks, 0u);
  EXPECT_EQ(partial, 0u);
  EXPECT_EQ(outstanding, 0u);
  ASSERT_FALSE(kept.empty());
  host::HostMetadata m(kept.data(), uint32_t(kept.size()));
  for (uint32_t section : {48u, 54u}) {
    ASSERT_NE(m.Section(section, 24), nullptr) << section;
    uint16_t length = 0;
    std::memcpy(&length, kept.data() + Offset(kept, 47) + 4 * section + 2, 2);
    EXPECT_GE(length, 24u) << section;
  }
}

// Section 23 switched on by the host: every record names the frame's raw
// DMA once, as its driver configured it for the streamed mode (RAW10,
// unpacked, the configuration's output size), however often its buffer was
// lent before.
TEST_F(MetadataChecks, TheDmaSectionNamesTheFramesRawDmaOnce) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  o.metadataSections = {23};
  StreamSession s(*this, o);
  uint32_t withSection = 0, frames = 0;
  std::vector<std::string> bad;
  host::HostMetadata::DmaEntry first{};
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) return;
    ++frames;
    host::HostMetadata m(f.metadata, f.metadataSize);
    if (m.Section(23, 644) == nullptr) return;
    ++withSection;
    std::vector<host::HostMetadata::DmaEntry> d = m.DmaConfigs();
    if (d.size() != 1) return bad.push_back("frame " + std::to_string(f.frame) + ": " + std::to_string(d.size()) + " entries");
    if (withSection == 1) first = d[0];
    if (std::strcmp(d[0].name, first.name) != 0 || d[0].width != first.width || d[0].height != first.height)
      bad.push_back("frame " + std::to_string(f.frame) + ": another entry");
  };
  ASSERT_TRUE(s.Run(500 * board::kMillisecond)) << s.StepsText();
  std::printf("%u of %u records with section 23; raw DMA \"%s\": valid %u, format %u, %u bits, packing %u, %u x %u\n",
              withSection, frames, first.name, first.valid, first.format, first.bitsPerPixel, first.packing,
              first.width, first.height);
  EXPECT_GE(frames, 10u);
  EXPECT_EQ(withSection, frames);
  EXPECT_TRUE(bad.empty()) << bad.front();
  EXPECT_NE(std::string(first.name).find("DMA"), std::string::npos) << first.name;
  EXPECT_EQ(first.valid, 1u);
  EXPECT_EQ(first.format, 1u);  // RAW10
  EXPECT_EQ(first.bitsPerPixel, 10u);
  EXPECT_EQ(first.packing, 1u);
  EXPECT_EQ(first.width, 1632u);
  EXPECT_EQ(first.height, 924u);
}

// The host hears one metadata size wherever it asks: the pool description,
// the channel information and the metadata-enable answer agree, and every
// record it receives fills the buffer of that size it lent.
TEST_F(MetadataChecks, OneMetadataSizeEverywhere) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  StreamSession s(*this, o);
  std::vector<uint32_t> sizes;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (f.hasMetadata) sizes.push_back(f.metadataSize);
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure()) << s.StepsText();
  uint32_t const described = s.MetadataSize(0);
  std::vector<uint8_t> info = s.Send(CISP_CMD_CH_INFO_GET, 0, 248);
  // Section 47 is on already: the answer only tells the size.
  std::vector<uint8_t> enable = s.Send(CISP_CMD_CH_META_DATA_ENABLE, 0, 20, [](uint8_t* p) {
    p[12] = 47;
    p[14] = 1;
  });
  ASSERT_GE(info.size(), 108u);
  ASSERT_GE(enable.size(), 20u);
  uint32_t fromInfo = 0, fromEnable = 0;
  std::memcpy(&fromInfo, info.data() + 104, 4);
  std::memcpy(&fromEnable, enable.data() + 16, 4);
  std::printf("metadata buffers: described %u, channel information %u, metadata enable %u bytes\n", described,
              fromInfo, fromEnable);
  EXPECT_EQ(described % 64, 0u);
  EXPECT_EQ(fromInfo, described);
  EXPECT_EQ(fromEnable, described);
  ASSERT_TRUE(s.Lend() && s.Start()) << s.StepsText();
  s.Stream(300 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  ASSERT_FALSE(sizes.empty());
  for (uint32_t n : sizes) EXPECT_EQ(n, described);
  EXPECT_EQ(s.Counts().at(0).noChecks + s.Counts().at(0).badChecks, 0u);
}

}  // namespace

namespace {

// The host switches section 48 on while camera 0 streams. Buffers it lent
// before are shorter than the new layout: each still comes back with the
// frame's record (the sections that fit, 48 absent) and good checks, and the
// host lends it again at the new size; records in those carry section 48.
TEST_F(MetadataChecks, ASectionSwitchedOnMidStreamLeavesNoBufferWithoutARecord) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  StreamSession s(*this, o);
  bool switched = false;
  uint32_t before = 0, shortAfter = 0, fullAfter = 0, zeroFrames = 0;
  uint32_t oldSize = 0;
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    if (m.FrameNumber() == 0 && f.timestamp == 0) ++zeroFrames;
    if (!switched) {
      ++before;
      return;
    }
    if (m.Section(48, 24) != nullptr)
      ++fullAfter;
    else if (f.metadataSize <= oldSize)
      ++shortAfter;
  };
  ASSERT_TRUE(s.PowerOn() && s.SetUp() && s.Configure() && s.Lend() && s.Start()) << s.StepsText();
  oldSize = s.MetadataSize(0);
  s.Stream(200 * board::kMillisecond);
  ASSERT_TRUE(s.MetadataSectionOnNow(0, 48)) << s.StepsText();
  switched = true;
  EXPECT_GT(s.MetadataSize(0), oldSize);
  s.Stream(400 * board::kMillisecond);
  EXPECT_TRUE(s.Stop() && s.TearDown() && s.PowerOff()) << s.StepsText();
  StreamSession::CameraCounts const n = s.Counts().count(0) ? s.Counts().at(0) : StreamSession::CameraCounts{};
  std::printf("%u frames before, after: %u in buffers lent before, %u with section 48; %u buffers re-sized\n", before,
              shortAfter, fullAfter, s.MetadataResized());
  EXPECT_GE(before, 5u);
  EXPECT_GT(shortAfter, 0u);
  EXPECT_GE(fullAfter, 4u);
  EXPECT_GT(s.MetadataResized(), 0u);
  EXPECT_EQ(n.noChecks + n.badChecks, 0u);
  EXPECT_EQ(n.repeated + n.outOfOrder, 0u);
  EXPECT_EQ(zeroFrames, 0u);
  EXPECT_EQ(s.Outstanding(), 0u);
}

}  // namespace

namespace {

struct LensWords {
  uint32_t records = 0, marked = 0, newFrame = 0, runModeZero = 0, apsSectionEmpty = 0;
};

}  // namespace

// The lens controller writes its words into every frame's record on the way
// to the host: streamed with the focus sample and statistics sections on,
// the records of camera 0 (a focus actuator without position sensing) carry
// the lens marker, the new-frame bit of the motion status and run mode 0,
// and the focus sample section stays empty (no position sensing, no
// samples); the check values still hold, so the words are in before the
// table is made.
TEST_F(MetadataChecks, EveryRecordOfAFocusCameraCarriesTheLensWords) {
  Boot();
  StreamOptions o;
  o.configuration = 2;
  o.metadataSections = {25, 50};
  static LensWords w;
  w = LensWords{};
  StreamSession s(*this, o);
  s.onFrame = [&](fwtest::ReceivedFrame const& f) {
    if (!f.hasMetadata) return;
    host::HostMetadata m(f.metadata, f.metadataSize);
    uint8_t const* s0 = m.Section(0, 760);
    uint8_t const* s25 = m.Section(25, 61208);
    if (s0 == nullptr || s25 == nullptr) return;
    ++w.records;
    uint32_t motion = 0, mode = 9;
    std::memcpy(&motion, s0 + 420, 4);
    std::memcpy(&mode, s0 + 636, 4);
    w.marked += s0[756] == 1;
    w.newFrame += (motion & 1) != 0;
    w.runModeZero += mode == 0;
    uint16_t count = 1;
    std::memcpy(&count, s25 + 2, 2);
    w.apsSectionEmpty += count == 0;
  };
  ASSERT_TRUE(s.Run(400 * board::kMillisecond)) << s.StepsText();
  StreamSession::CameraCounts const c = s.Counts().count(0) ? s.Counts().at(0) : StreamSession::CameraCounts{};
  std::printf("%u records with the lens sections: %u marked, %u with the new-frame bit, %u in run mode 0\n",
              w.records, w.marked, w.newFrame, w.runModeZero);
  EXPECT_GE(w.records, 5u);
  EXPECT_EQ(w.marked, w.records);
  EXPECT_EQ(w.newFrame, w.records);
  EXPECT_EQ(w.runModeZero, w.records);
  EXPECT_EQ(w.apsSectionEmpty, w.records);
  EXPECT_EQ(c.noChecks + c.badChecks, 0u);
}
