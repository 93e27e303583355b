// Raw reprocessing switched on and off by the host: the channel's stream
// machine takes its slot's raw state and leaves it again, the channel keeps
// the selector; a channel not set up is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CamerasTest.h"
#include "PlaneLikeness.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/IspUtilities.h"
#include "controller/target/Vico/CDSControllerVicoStreamFSM.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "bases/CAutoFocusDevice.h"
#include "filters/IC/CImageCaptureVano.h"
#include "imx229.h"
#include "fwtest/stream.h"
#include "isp_back_end.h"
#include "isp_model.h"
#include "lumo/CFSM.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"
#include "service/CNoiseModel.h"

namespace {

using fwtest::Answer;

class RawReprocess : public e2e::CamerasTest {
 protected:
  // Boots before a colour chart and opens a stream session with `o`.
  void Boot(fwtest::StreamOptions const& o = {}) {
    world::Scene chart;
    chart.kind = world::SceneKind::kColourChart;
    sensors.emplace(cameras, host::Config{}.platformId, 0x1, chart);
    BootToReady();
    session.emplace(*this, o);
  }
  void TearDown() override {
    if (session) session->TearDown(), session->PowerOff();
    session.reset();
    CamerasTest::TearDown();
  }
  uint16_t Status(uint32_t id) {
    std::optional<Answer> a = Command(id, 12, {0u});
    EXPECT_TRUE(a) << std::hex << id;
    return a ? a->Status() : 0xFFFF;
  }
  // The back end's GOC1 gain (4096 = 1.0) in the latest job that wrote an output.
  static double BackEndGain() {
    isp::Isp::Job const* latest = nullptr;
    for (uint32_t src = 18; src < 36; ++src) {
      isp::Isp::Job const& j = isp::Model().JobOf(src);
      if (j.bytesOut != 0 && (latest == nullptr || j.started > latest->started)) latest = &j;
    }
    if (latest == nullptr || latest->bank >= 2) return 0;
    return (isp::Model().BankRead(latest->bank, isp::be::kGoc1 + 0x0C) & 0xFFFF) / 4096.0;
  }
  // The session started, streamed for `span` and stopped, having kept a raw
  // frame in `raw`; the channel's record into `r`.
  void StreamKeepingARawFrame(board::Time span, std::vector<uint8_t> const& raw, sDSCChannelInfo*& r) {
    ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure() && session->Lend() && session->Start())
        << session->StepsText();
    session->Stream(span);
    ASSERT_TRUE(session->Stop()) << session->StepsText();
    ASSERT_FALSE(raw.empty());
    r = Controller()->ChannelRecord(0);
    ASSERT_NE(r, nullptr);
  }
  // What a stream kept of its first frame from frame 4 on, and the pictures
  // that come back without a record (handed-back frames).
  struct KeptFrame {
    std::vector<uint8_t> raw, meta, luma, chroma, backLuma;
    uint32_t frame = 0;
    std::optional<fwtest::ReceivedFrame> back;
  };
  // Boots with three raw buffers, streams 300 ms keeping that frame into
  // `k`, and switches raw reprocessing on (unless `rawOn` is false); the
  // channel's record into `r`, the raw rows' stride into `stride`.
  void StreamKeepingAnEarlyFrame(KeptFrame& k, sDSCChannelInfo*& r, uint32_t& stride, bool rawOn = true,
                                 uint32_t buffersPerPool = 6) {
    fwtest::StreamOptions o;
    o.rawBuffers = 3;
    o.buffersPerPool = buffersPerPool;
    Boot(o);
    session->onFrame = [&k](const fwtest::ReceivedFrame& f) {
      if (!f.hasMetadata) {
        k.back = f;
        k.backLuma.assign(f.luma.get(), f.luma + f.lumaSize);
      } else if (f.hasRaw && k.raw.empty() && f.frame >= 4) {
        k.raw.assign(f.raw, f.raw + f.rawSize);
        k.meta.assign(f.metadata, f.metadata + f.metadataSize);
        k.luma.assign(f.luma.get(), f.luma + f.lumaSize);
        k.chroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
        k.frame = f.frame;
      }
    };
    ASSERT_NO_FATAL_FAILURE(StreamKeepingARawFrame(300 * board::kMillisecond, k.raw, r));
    stride = uint32_t(r->rawSize[0]) * 2;
    if (!rawOn) return;
    ASSERT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  }
  // The raw frame process command with its words `w` (from +8), accepted;
  // then the picture it makes, awaited into `back`.
  void ProcessAndAwait(std::vector<uint32_t> const& w, std::optional<fwtest::ReceivedFrame> const& back) {
    std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Status(), 0) << TerminalText();
    RunUntil([&] { return back.has_value(); }, 300 * board::kMillisecond);
    ASSERT_TRUE(back) << TerminalText();
  }
  static CDSControllerVuno* Controller() { return static_cast<CDSControllerVuno*>(CObject::GetByName("MSC")); }
  static int State() { return CFSM::instance->Get(Controller()->StreamMachine()); }
  // The back-end registers of the latest job that wrote an output.
  static std::vector<uint32_t> BackEndRegisters() {
    isp::Isp::Job const* latest = nullptr;
    for (uint32_t src = 18; src < 36; ++src) {
      isp::Isp::Job const& j = isp::Model().JobOf(src);
      if (j.bytesOut != 0 && (latest == nullptr || j.started > latest->started)) latest = &j;
    }
    std::vector<uint32_t> v;
    if (latest == nullptr || latest->bank >= 2) return v;
    for (uint32_t at = 0; at < 0x11000; at += 4) v.push_back(isp::Model().BankRead(latest->bank, at));
    return v;
  }
  // The blocks (named by the nearest known register at or below each
  // differing offset) whose registers differ, with their counts.
  static std::map<std::string, uint32_t> DifferingBlocks(std::vector<uint32_t> const& a, std::vector<uint32_t> const& b) {
    namespace be = isp::be;
    struct Block {
      uint32_t at;
      char const* name;
    } const blocks[] = {{0, "input"},        {be::kCrop, "crop"},           {be::kFirstPixel, "raw scaler"},
                        {be::kBlackLevel, "black level"}, {be::kDpcControl, "defect correction"},
                        {be::kFhsControl, "FHS"},        {be::kRnfControl, "RNF"},   {be::kLensShading, "lens shading"},
                        {be::kWhiteBalance, "white balance"}, {be::kDemosaic, "demosaic"},
                        {be::kRawGamma, "raw gamma"},   {be::kRawColourControl, "raw colour"},
                        {be::kFsclControl, "front scaler"}, {be::kNoiseColour[0], "noise colour"},
                        {be::kNfControl, "NF"},          {be::kGoc1, "GOC1"},   {be::kColourMatrix, "colour matrix"},
                        {be::kGoc2, "GOC2"},             {be::kGamma, "gamma"}, {be::kColourSpace, "colour space"},
                        {be::kYshControl, "YSH"},        {be::kWarpSelect, "warp"}};
    std::map<std::string, uint32_t> counts;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      uint32_t const at = uint32_t(i * 4);
      char const* name = "input";
      uint32_t best = 0;
      for (Block const& k : blocks)
        if (k.at <= at && k.at >= best) best = k.at, name = k.name;
      counts[name]++;
    }
    return counts;
  }
  static std::string Text(std::map<std::string, uint32_t> const& counts) {
    std::string out;
    for (auto const& [name, n] : counts) out += " " + name + " " + std::to_string(n);
    return out.empty() ? " none" : out;
  }
  std::optional<fwtest::StreamSession> session;
};

TEST_F(RawReprocess, OnAndOffMoveTheChannelsSlotThroughItsRawState) {
  Boot();
  ASSERT_TRUE(session->PowerOn());
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), CISP_CMD_STATUS_INVALID_NOW);  // not set up
  ASSERT_TRUE(session->SetUp() && session->Configure()) << session->StepsText();
  EXPECT_EQ(State(), DSC_IDLE);
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  EXPECT_EQ(State(), DSC_S0_RAW);
  EXPECT_EQ(Controller()->ChannelRecord(0)->rawReprocessSelector, 1u);
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP), 0) << TerminalText();
  EXPECT_EQ(State(), DSC_IDLE);
  EXPECT_EQ(Controller()->ChannelRecord(0)->rawReprocessSelector, 0u);
  // Off again: the idle machine has no raw state to leave.
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP), CISP_CMD_STATUS_FAILED);
}

// The stored frame's geometry, from section 0 of the record 0x0108 hands
// over: kept as the channel's when it matches the channel's sizes (only the
// zoom mode is taken), taken whole when its front-end output differs; a
// section that would leave the record is not read.
TEST_F(RawReprocess, TheStoredFramesGeometryBecomesTheChannels) {
  Boot();
  ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure()) << session->StepsText();
  sDSCChannelInfo* r = Controller()->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  uint32_t const raw = host->Memory().Allocate(4096, 1), meta = host->Memory().Allocate(2048, 1);
  ASSERT_TRUE(raw && meta);
  uint8_t* m = reinterpret_cast<uint8_t*>(uintptr_t(meta));
  auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(m + at, &v, 2); };
  auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(m + at, &v, 4); };
  // A record of the current layout: section 0 at 268.
  auto record = [&](uint32_t section0, uint16_t fesWidth, uint16_t fesHeight) {
    std::memset(m, 0, 2048);
    put16(0, 0x0A03), put32(16, 62), put32(20, section0);
    uint32_t const s = section0;
    if (s + 760 > 2048) return;
    put16(s + 0x18, r->scalerInputSize[0]), put16(s + 0x1A, r->scalerInputSize[1]);
    put16(s + 0x19C, fesWidth), put16(s + 0x19E, fesHeight);
    put16(s + 0x194, 40), put16(s + 0x196, 20), put16(s + 0x198, 800), put16(s + 0x19A, 600);
    put16(s + 0x1EC, 8), put16(s + 0x1EE, 4), put16(s + 0x1F0, 1600), put16(s + 0x1F2, 900);
    put16(s + 0x270, 2), put16(s + 0x272, 6), put16(s + 0x274, 1632), put16(s + 0x276, 924);
    put16(s + 0x1B4, 10), put16(s + 0x1B6, 11), put16(s + 0x1B8, 320), put16(s + 0x1BA, 240);
    m[s + 0x295] = 1;  // zoom mode: BES output 0
    m[s + 0x25D] = r->sbsFlag;  // side by side as the channel has it
  };
  auto process = [&](uint32_t metaSize) {
    std::vector<uint32_t> w(25, 0);  // words from +8
    w[1] = raw, w[2] = 4096, w[3] = 64;
    w[6] = meta, w[7] = metaSize;
    std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status(), 0);
  };
  sCIspRect const crop = r->fesCrop;
  record(268, r->rawSize[0], r->rawSize[1]);
  process(1028);
  EXPECT_EQ(r->zoomMode, 1);
  EXPECT_EQ(r->fesCrop.x, crop.x);
  EXPECT_EQ(r->fesCrop.width, crop.width);
  record(268, uint16_t(r->rawSize[0] / 2), uint16_t(r->rawSize[1] / 2));
  process(1028);
  EXPECT_EQ(r->frontEndOutputSize[0], uint32_t(r->rawSize[0] / 2));
  EXPECT_EQ(r->frontEndOutputSize[1], uint32_t(r->rawSize[1] / 2));
  EXPECT_EQ(r->fesCrop.x, 32u);  // crop origin less the processing offset
  EXPECT_EQ(r->fesCrop.y, 16u);
  EXPECT_EQ(r->fesCrop.width, 800u);
  EXPECT_EQ(r->fesInput.x, 10u);  // capture rectangle plus the processing offset
  EXPECT_EQ(r->fesInput.width, 1600u);
  EXPECT_EQ(r->zoomSensorCrop.width, 1632u);
  EXPECT_EQ(r->regionOfInterest.x, 10u);  // zoom mode 1: the rectangle at 0x1B4
  EXPECT_EQ(r->windowRectangles[1].width, 320u);
  size_t const logged = host->Terminal().size();
  record(600, 100, 100);  // 760 bytes from 600 leave the 1028-byte record
  process(1028);
  EXPECT_EQ(r->frontEndOutputSize[0], uint32_t(r->rawSize[0] / 2));  // unchanged
  bool refused = false;
  for (size_t i = logged; i < host->Terminal().size(); ++i)
    refused = refused || host->Terminal()[i].text.find("the section at 600 (760 bytes) lies ou") != std::string::npos;
  EXPECT_TRUE(refused) << TerminalText();
}

}  // namespace

namespace {

// A stored frame handed back (0x0108) reaches processing control as a frame
// of its own, which holds it until the host's "go" (0x0113); a "go" with no
// frame held is refused.
TEST_F(RawReprocess, AStoredFrameWaitsForItsGo) {
  Boot();
  ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure()) << session->StepsText();
  sDSCChannelInfo* r = Controller()->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_GO), CISP_CMD_STATUS_FAILED);
  uint32_t const rawBytes = uint32_t(r->rawSize[0]) * r->rawSize[1] * 2;
  uint32_t const raw = host->Memory().Allocate(rawBytes, 1), meta = host->Memory().Allocate(2048, 1);
  ASSERT_TRUE(raw && meta);
  uint8_t* m = reinterpret_cast<uint8_t*>(uintptr_t(meta));
  std::memset(m, 0, 2048);
  uint16_t const version = 0x0A03;
  uint32_t const sections = 62, section0 = 268, exposure = 8000;
  uint64_t const stamp = 0x123456789ull;
  std::memcpy(m, &version, 2), std::memcpy(m + 4, &stamp, 8);
  std::memcpy(m + 16, &sections, 4), std::memcpy(m + 20, &section0, 4);
  std::memcpy(m + section0 + 0x14, &exposure, 4);
  std::memcpy(m + section0 + 0x18, &r->scalerInputSize[0], 2), std::memcpy(m + section0 + 0x1A, &r->scalerInputSize[1], 2);
  std::memcpy(m + section0 + 0x19C, &r->rawSize[0], 2), std::memcpy(m + section0 + 0x19E, &r->rawSize[1], 2);
  m[section0 + 0x25D] = r->sbsFlag;
  std::vector<uint32_t> w(25, 0);  // words from +8
  w[1] = raw, w[2] = rawBytes, w[3] = uint32_t(r->rawSize[0]) * 2;
  w[6] = meta, w[7] = 2048;
  std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Status(), 0) << TerminalText();
  RunFor(20 * board::kMillisecond);
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_GO), 0) << TerminalText();
  EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_GO), CISP_CMD_STATUS_FAILED) << "the frame went on";
}

}  // namespace
namespace {

using e2e::Compare;
using e2e::Likeness;

// The host keeps the raw frames the front end wrote into its buffers, each
// with the record of its frame, and hands one back after streaming: the
// back end processes the host's copy with the colour the record gives, and
// the picture that comes back on "BUF_T2H" (in a preview buffer) is the
// streamed one byte for byte.
TEST_F(RawReprocess, AKeptRawFrameGivesTheStreamedPictureByteForByte) {
  fwtest::StreamOptions o;
  o.rawBuffers = 3;
  o.metadataSections = {54};  // the second exposure's section
  Boot(o);
  constexpr uint32_t kKept = 24;  // the loops have settled by then
  std::vector<uint8_t> raw, meta, luma, chroma, nextLuma;
  std::set<const uint8_t*> rawBuffers;
  uint32_t frames = 0, withRaw = 0;
  std::optional<fwtest::ReceivedFrame> back;
  std::vector<uint8_t> backLuma, backChroma;
  session->onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.hasMetadata) {  // the handed-back frame
      back = f;
      backLuma.assign(f.luma.get(), f.luma + f.lumaSize), backChroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
      return;
    }
    ++frames;
    if (!f.hasRaw) return;
    ++withRaw;
    rawBuffers.insert(f.raw);
    if (f.frame == kKept) {
      raw.assign(f.raw, f.raw + f.rawSize);
      meta.assign(f.metadata, f.metadata + f.metadataSize);
      luma.assign(f.luma.get(), f.luma + f.lumaSize), chroma.assign(f.chroma.get(), f.chroma + f.chromaSize);
    }
    if (f.frame == kKept + 1) nextLuma.assign(f.luma.get(), f.luma + f.lumaSize);
  };
  ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure() && session->Lend() && session->Start())
      << session->StepsText();
  session->Stream(900 * board::kMillisecond);
  ASSERT_TRUE(session->Stop()) << session->StepsText();
  // Every frame came with its raw data, in the host's three buffers in turn.
  EXPECT_GT(frames, kKept + 1);
  EXPECT_EQ(withRaw, frames);
  EXPECT_EQ(rawBuffers.size(), 3u);
  sDSCChannelInfo* r = Controller()->ChannelRecord(0);
  ASSERT_NE(r, nullptr);
  uint32_t const stride = uint32_t(r->rawSize[0]) * 2;
  ASSERT_EQ(raw.size(), size_t(stride) * r->rawSize[1]);
  ASSERT_FALSE(back) << "a frame came back before the host handed one over";

  ASSERT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  uint32_t const rb = host->Memory().Allocate(uint32_t(raw.size()), 1);
  uint32_t const mb = host->Memory().Allocate(uint32_t(meta.size()), 1);
  ASSERT_TRUE(rb && mb);
  // Hands the raw data over with the kept record and runs until the picture
  // is back.
  auto handBack = [&](std::vector<uint8_t> const& bytes) {
    back.reset();
    std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), bytes.data(), bytes.size());
    std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), meta.data(), meta.size());
    std::vector<uint32_t> w(25, 0);  // words from +8
    w[1] = rb, w[2] = uint32_t(bytes.size()), w[3] = stride, w[4] = 0x5241;  // raw and its tag
    w[6] = mb, w[7] = uint32_t(meta.size()), w[8] = 0x4D45;                  // record and its tag
    w[21] = 1;                                                               // go at once
    ASSERT_NO_FATAL_FAILURE(ProcessAndAwait(w, back));
    ASSERT_EQ(backLuma.size(), luma.size());
    ASSERT_EQ(backChroma.size(), chroma.size());
  };
  // The picture is made from the bytes handed over: with the frame's upper
  // half cleared, only the lower half of the picture is the streamed one.
  std::vector<uint8_t> cleared = raw;
  std::fill(cleared.begin(), cleared.begin() + cleared.size() / 2, 0);
  handBack(cleared);
  if (HasFatalFailure()) return;
  size_t const half = luma.size() / 2, rows = 8 * back->lumaStride;  // (the scalers' taps cross the middle)
  EXPECT_NE(Compare(backLuma.data(), luma.data(), half - rows).equal, 1.0);
  EXPECT_EQ(Compare(backLuma.data() + half + rows, luma.data() + half + rows, half - rows).equal, 1.0);
  // The frame itself gives the streamed picture byte for byte.
  board::Time const handedOver = board::Now();
  handBack(raw);
  if (HasFatalFailure()) return;
  double const latencyMs = double(board::Now() - handedOver) / double(board::kMillisecond);
  Likeness const y = Compare(backLuma.data(), luma.data(), luma.size());
  Likeness const c = Compare(backChroma.data(), chroma.data(), chroma.size());
  Likeness const n = Compare(nextLuma.data(), luma.data(), luma.size());
  std::printf("handed-back frame %u against its streamed picture: luma %.1f%% equal, mean |d| %.2f; chroma %.1f%% "
              "equal, mean |d| %.2f (the next streamed frame: luma %.1f%% equal, mean |d| %.2f)\n",
              kKept, 100 * y.equal, y.meanDiff, 100 * c.equal, c.meanDiff, 100 * n.equal, n.meanDiff);
  std::printf("virtual time from the hand-over to the picture: %.1f ms\n", latencyMs);
  EXPECT_TRUE(backLuma == luma);
  EXPECT_TRUE(backChroma == chroma);
  // The record comes back filled for the frame: the sections of its input,
  // exposure, focus, white balance, colour and noise blocks and section 9
  // as the streamed frame had them.
  uint8_t const* out = reinterpret_cast<uint8_t const*>(uintptr_t(mb));
  uint32_t sections = 0;
  std::memcpy(&sections, meta.data() + 16, 4);
  std::vector<uint32_t> offsets;  // the directory's, in order, with the record's end
  for (uint32_t k = 0; k < sections && 24 + 4 * k <= meta.size(); ++k) {
    uint32_t at = 0;
    std::memcpy(&at, meta.data() + 20 + 4 * k, 4);
    offsets.push_back(at);
  }
  // Section 2's copies of the exposure and gains (0x6C8-0x6D1), zeros on
  // the streamed frame, are the stored frame's own.
  constexpr uint32_t kCopiesAt = 0x6C8, kCopiesEnd = 0x6D2;
  auto sectionEqual = [&](uint32_t k) {
    if (k >= offsets.size() || offsets[k] == 0) return false;
    uint32_t end = uint32_t(meta.size());
    for (uint32_t at : offsets)
      if (at > offsets[k] && at < end) end = at;
    uint32_t const from = offsets[k];
    if (k != 2 || end - from < kCopiesEnd) return std::memcmp(out + from, meta.data() + from, end - from) == 0;
    return std::memcmp(out + from, meta.data() + from, kCopiesAt) == 0 &&
           std::memcmp(out + from + kCopiesEnd, meta.data() + from + kCopiesEnd, end - from - kCopiesEnd) == 0;
  };
  std::string differing;
  for (uint32_t k = 0; k < offsets.size(); ++k)
    if (offsets[k] != 0 && !sectionEqual(k)) differing += " " + std::to_string(k);
  // Beyond those, only what differs by design: the tone curve's hold flag
  // (section 5 at 12: a handed-back frame's curve is held, not adapted) and
  // the tone mapping's lag (section 8 at 0x274, frames since its last result).
  std::vector<uint8_t> const returned(out, out + meta.size());
  std::printf("sections of the returned record that differ from the streamed one:%s (%s)\n", differing.c_str(),
              e2e::SectionsText(e2e::SectionsDiffering(meta, returned)).c_str());
  EXPECT_EQ(e2e::DifferencesOutside(e2e::SectionsDiffering(meta, returned),
                                    {{2, kCopiesAt, kCopiesEnd}, {5, 12, 16}, {8, 0x274, 0x278}}),
            "");
  for (uint32_t k : {0u, 2u, 3u, 4u, 7u, 9u, 54u}) EXPECT_TRUE(sectionEqual(k)) << "section " << k;
  if (offsets.size() > 2 && offsets[2] != 0 && offsets[2] + 0x148C <= meta.size()) {
    auto word = [&](uint8_t const* m, uint32_t at, uint32_t bytes) {
      uint32_t v = 0;
      std::memcpy(&v, m + offsets[2] + at, bytes);
      return v;
    };
    EXPECT_EQ(word(meta.data(), kCopiesAt, 4) | word(meta.data(), 0x6CC, 4) | word(meta.data(), 0x6D0, 2), 0u);
    EXPECT_NE(word(out, 0, 4), 0u);
    EXPECT_EQ(word(out, 0x6C8, 4), word(out, 0, 4));
    EXPECT_EQ(word(out, 0x6CC, 2), word(out, 4, 2));
    EXPECT_EQ(word(out, 0x6CE, 2), word(out, 0x1484, 2));
    EXPECT_EQ(word(out, 0x6D0, 2), word(out, 8, 2));
  }
  // The record's digital gain is the one the frame is processed with: the
  // kept record with its section-2 gain doubled doubles the back end's gain.
  if (offsets.size() > 2 && offsets[2] != 0 && offsets[2] + 0x148C <= meta.size()) {
    double const streamed = BackEndGain();
    uint32_t scaled = 0;
    std::memcpy(&scaled, meta.data() + offsets[2] + 0x1484, 4);
    std::vector<uint8_t> const keptMeta = meta;
    uint32_t const doubled = scaled * 2;
    std::memcpy(meta.data() + offsets[2] + 0x1484, &doubled, 4);
    handBack(raw);
    if (HasFatalFailure()) return;
    std::printf("back end gain: streamed %.3f (section 2 %u), handed back with %u: %.3f\n", streamed, scaled, doubled,
                BackEndGain());
    EXPECT_EQ(scaled, 256u);
    EXPECT_NEAR(BackEndGain(), 2 * streamed, 0.01 * streamed);
    meta = keptMeta;
  } else {
    ADD_FAILURE() << "the record has no whole exposure section";
  }
  // A stored second exposure (section 54) comes back with the frame: the
  // handed-back record is the frame's own outgoing record, so its section
  // 54 is not refilled from the channel's live second exposure (none here).
  if (offsets.size() > 54 && offsets[54] != 0 && offsets[54] + 40 <= meta.size()) {
    std::vector<uint8_t> const keptMeta = meta;
    uint8_t* s54 = meta.data() + offsets[54];
    auto put = [&](uint32_t at, auto v) { std::memcpy(s54 + at, &v, sizeof v); };
    EXPECT_EQ(s54[0] | s54[1], 0) << "the sensor makes no second exposure";
    put(0u, uint16_t(1)), put(2u, uint16_t(1)), put(12u, uint32_t(2500)), put(16u, uint16_t(0x180));
    put(18u, uint16_t(0x2C0)), put(20u, uint16_t(0x120)), put(22u, uint16_t(0x0800)), put(36u, uint32_t(0x2C0));
    handBack(raw);
    if (HasFatalFailure()) return;
    auto got = [&](uint32_t at, uint32_t bytes) {
      uint32_t v = 0;
      std::memcpy(&v, out + offsets[54] + at, bytes);
      return v;
    };
    std::printf("handed-back second exposure: flag %u, %u us, gains 0x%x 0x%x, merge 0x%x, digital gain 0x%x\n",
                got(0, 2), got(12, 4), got(16, 2), got(20, 2), got(22, 2), got(36, 4));
    EXPECT_EQ(std::memcmp(out + offsets[54], s54, 40), 0);
    meta = keptMeta;
  } else {
    ADD_FAILURE() << "the record has no second-exposure section";
  }
  // A record whose colour gains hold a 0 (a colour plane would go black)
  // is processed with the colour the channel has, and says so.
  if (offsets.size() > 7 && offsets[7] != 0 && offsets[7] + 0x5E <= meta.size()) {
    std::memset(meta.data() + offsets[7] + 0x58, 0, 6);
    size_t const logged = host->Terminal().size();
    handBack(raw);
    if (HasFatalFailure()) return;
    bool said = false;
    for (size_t i = logged; i < host->Terminal().size(); ++i)
      said = said || host->Terminal()[i].text.find("colour gains hold a 0") != std::string::npos;
    EXPECT_TRUE(said) << TerminalText();
    EXPECT_GT(Compare(backChroma.data(), chroma.data(), chroma.size()).meanDiff, 0.0);
  } else {
    ADD_FAILURE() << "the record has no colour section";
  }
}

// The record handed back with a raw frame replays its companion-clock pair
// and the stabiliser's lens positions, reading only what lies inside the
// record: a lens count beyond the format gives the first 511 samples, a
// section running past the record's end is skipped, and a stabiliser section
// of another version replays no lens position.
TEST_F(RawReprocess, AHandedBackRecordReplaysItsClockPairAndLensPositions) {
  KeptFrame k;
  sDSCChannelInfo* r = nullptr;
  uint32_t stride = 0;
  ASSERT_NO_FATAL_FAILURE(StreamKeepingAnEarlyFrame(k, r, stride));
  std::vector<uint8_t> const& raw = k.raw;
  std::vector<uint8_t>& meta = k.meta;
  CLensService* lens = CLensService::instance;
  CMotionService* motion = CMotionService::instance;
  ASSERT_NE(motion, nullptr);
  CEnvironment::sClockPairs const* env = &CEnvironment::clockPairs;
  ASSERT_NE(lens, nullptr);
  // The lens the frame section names (the positions go to its history).
  uint32_t frameAt = 0;
  std::memcpy(&frameAt, meta.data() + 20, 4);
  uint16_t lensId = 0;
  if (frameAt != 0 && frameAt + 460 <= meta.size()) std::memcpy(&lensId, meta.data() + frameAt + 458, 2);
  ASSERT_LT(lensId, 4u);

  uint32_t const rb = host->Memory().Allocate(uint32_t(raw.size()), 1);
  uint32_t const mb = host->Memory().Allocate(uint32_t(meta.size()) + 41200, 1);
  ASSERT_TRUE(rb && mb);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), raw.data(), raw.size());
  // The streamed record with a companion-clock section and a stabiliser
  // section (two lens samples) behind it; no motion section.
  struct Tail {
    uint32_t clockAt, oisAt, size;
    uint16_t version, lensCount;
  };
  uint64_t motionAt = uint64_t(1) << 60;  // each round's samples come later
  auto handBack = [&](Tail t, uint64_t clockA, uint64_t clockB) {
    std::vector<uint8_t> m = meta;
    m.resize(t.size, 0);
    auto put = [&](uint32_t at, auto v) {
      if (at + sizeof v <= m.size()) std::memcpy(m.data() + at, &v, sizeof v);
    };
    put(72u, t.oisAt), put(92u, t.clockAt), put(104u, 0u);
    put(t.clockAt, clockA), put(t.clockAt + 8, clockB);
    put(t.oisAt, t.version), put(t.oisAt + 2, t.lensCount), put(t.oisAt + 4, uint16_t(3));
    for (uint32_t i = 0; i < 2; ++i) {
      uint32_t const s = t.oisAt + 8 + 80 * i;
      put(s, uint64_t(1000 + 1000 * i)), put(s + 24, int32_t(512 * (i + 1))), put(s + 28, int32_t(-256));
    }
    // Motion samples of types 2, 1 and 2, later than any live one.
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t const s = t.oisAt + 40808 + 100 * i;
      put(s, motionAt + i), put(s + 16, uint16_t(i == 1 ? 1 : 2));
      put(s + 24, int32_t(1 << 29)), put(s + 40, int32_t(3 << 16)), put(s + 88, int32_t(-(1 << 15)));
    }
    motionAt += 10;
    std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), m.data(), m.size());
    std::vector<uint32_t> w(25, 0);
    w[1] = rb, w[2] = uint32_t(raw.size()), w[3] = stride, w[4] = 0x5241;
    w[6] = mb, w[7] = uint32_t(m.size()), w[8] = 0x4D45;
    w[21] = 1;
    std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Status(), 0) << TerminalText();
    RunFor(100 * board::kMillisecond);
  };
  uint32_t const M = uint32_t(meta.size()), clockAt = M, oisAt = M + 16, whole = oisAt + 40808 + 3 * 100;
  int const lastBefore = env->last;
  handBack({clockAt, oisAt, whole, 4, 600}, 0x1111, 0x2222);
  if (HasFatalFailure()) return;
  int const slot = lastBefore < 0 ? 0 : 1 - lastBefore;
  EXPECT_EQ(env->last, slot);
  EXPECT_EQ(env->pairs[slot].value[0], 0x1111u);
  EXPECT_EQ(env->pairs[slot].value[1], 0x2222u);
  // The record's two lens samples open the history (the motion replayed after
  // them may move the lens controller to add its own).
  uint64_t const lensSamples = lens->LenXYCount(lensId);
  ASSERT_GE(lensSamples, 2u) << TerminalText();
  for (uint32_t i = 0; i < 2; ++i) {
    _sLenPositionXY p{};
    ASSERT_EQ(lens->GetLenXYByIndex(lensId, i, &p), 0u);
    EXPECT_EQ(p.timeStamp, 1000u + 1000u * i);
    EXPECT_FLOAT_EQ(p.x, 2.0f * float(i + 1));
    EXPECT_FLOAT_EQ(p.y, -1.0f);
  }
  EXPECT_TRUE(Has("600 lens samples")) << TerminalText();
  // The two motion samples of type 2 reach the motion service through
  // motion capture's input with the channel stopped too (its outputs take
  // them only while a channel streams).
  EXPECT_EQ(motion->History().written, 2u);

  // A clock section whose second value would lie past the record's end, and
  // a stabiliser section of version 3: neither replays anything.
  handBack({whole - 8, oisAt, whole, 3, 2}, 0x3333, 0x4444);
  if (HasFatalFailure()) return;
  EXPECT_EQ(env->last, slot);
  EXPECT_EQ(env->pairs[slot].value[0], 0x1111u);
  EXPECT_EQ(lens->LenXYCount(lensId), lensSamples);

  // Lens counts at and past the format's 511, samples running past the
  // record's end and a stabiliser section leaving the record: the lens
  // history takes the samples that are inside both, each later than the last.
  struct LensCase {
    char const* what;
    uint16_t count;  // the section's lens count
    uint32_t held;   // samples the record holds (0: the record ends inside the section's head)
    uint64_t added;
    char const* said;
  } const lensCases[] = {
      {"511 lens samples", 511, 511, 511, nullptr},
      {"512 lens samples", 512, 512, 511, "512 lens samples"},
      {"5 lens samples, the record holding 3", 5, 3, 3, "5 lens samples run"},
      {"the section's head past the record's end", 2, 0, 0, "stabiliser section at"},
  };
  uint64_t at = uint64_t(1) << 62;  // later than every sample so far, the motion samples too
  for (LensCase const& c : lensCases) {
    std::vector<uint8_t> m = meta;
    uint32_t const ois = uint32_t(meta.size());
    m.resize(c.held != 0 ? ois + 8 + 80 * c.held : ois + 4, 0);
    auto put = [&](uint32_t where, auto v) {
      if (where + sizeof v <= m.size()) std::memcpy(m.data() + where, &v, sizeof v);
    };
    put(72u, ois), put(92u, 0u), put(104u, 0u);
    put(ois, uint16_t(4)), put(ois + 2, c.count), put(ois + 4, uint16_t(0));
    for (uint32_t i = 0; i < c.held; ++i) put(ois + 8 + 80 * i, at + 10 * i), put(ois + 8 + 80 * i + 24, int32_t(256));
    at += 100000;
    std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), m.data(), m.size());
    std::vector<uint32_t> w(25, 0);  // words from +8: the record alone
    w[6] = mb, w[7] = uint32_t(m.size());
    uint64_t const before = lens->LenXYCount(lensId);
    size_t const logged = host->Terminal().size();
    std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->Status(), 0) << c.what;
    RunFor(20 * board::kMillisecond);
    bool said = c.said == nullptr;
    for (size_t i = logged; i < host->Terminal().size() && !said; ++i)
      said = host->Terminal()[i].text.find(c.said) != std::string::npos;
    std::printf("%s: %llu lens samples replayed\n", c.what, (unsigned long long)(lens->LenXYCount(lensId) - before));
    EXPECT_EQ(lens->LenXYCount(lensId) - before, c.added) << c.what << "\n" << TerminalText();
    EXPECT_TRUE(said) << c.what << "\n" << TerminalText();
  }
}

}  // namespace

namespace {

// Zoom mode 1 through a raw reprocess (the mode's other setter is the
// record's own byte): a handed-back record whose section 0 says zoom mode 1
// puts the channel in that mode, and the back end takes the frame's output
// crop from the record's rectangle at 0x1B4 in place of the one at 0x034.
// With 0x1B4 the middle half of 0x034 (a 2.0x zoom), mode 1 gives the
// streamed picture's middle twice enlarged; the same record in mode 0 gives
// the streamed picture byte for byte.
TEST_F(RawReprocess, ZoomModeOneInTheHandedBackRecordZoomsTheFrame) {
  fwtest::StreamOptions o;
  o.rawBuffers = 3;
  Boot(o);
  constexpr uint32_t kKept = 24;
  std::vector<uint8_t> raw, meta, luma, backLuma;
  std::optional<fwtest::ReceivedFrame> back;
  session->onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.hasMetadata) {
      back = f;
      backLuma.assign(f.luma.get(), f.luma + f.lumaSize);
    } else if (f.hasRaw && f.frame == kKept) {
      raw.assign(f.raw, f.raw + f.rawSize);
      meta.assign(f.metadata, f.metadata + f.metadataSize);
      luma.assign(f.luma.get(), f.luma + f.lumaSize);
    }
  };
  sDSCChannelInfo* r = nullptr;
  ASSERT_NO_FATAL_FAILURE(StreamKeepingARawFrame(900 * board::kMillisecond, raw, r));
  uint32_t s0 = 0;
  std::memcpy(&s0, meta.data() + 20, 4);
  ASSERT_TRUE(s0 != 0 && s0 + 0x296 <= meta.size());
  uint16_t crop[4], middle[4];
  std::memcpy(crop, meta.data() + s0 + 0x34, sizeof crop);
  middle[0] = uint16_t(crop[0] + crop[2] / 4), middle[1] = uint16_t(crop[1] + crop[3] / 4);
  middle[2] = uint16_t(crop[2] / 2), middle[3] = uint16_t(crop[3] / 2);
  ASSERT_EQ(meta[s0 + 0x295], 0) << "streamed in zoom mode 0";
  ASSERT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  uint32_t const rb = host->Memory().Allocate(uint32_t(raw.size()), 1);
  uint32_t const mb = host->Memory().Allocate(uint32_t(meta.size()), 1);
  ASSERT_TRUE(rb && mb);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), raw.data(), raw.size());
  auto handBack = [&](uint8_t mode) {
    back.reset();
    std::vector<uint8_t> m = meta;
    m[s0 + 0x295] = mode;
    std::memcpy(m.data() + s0 + 0x1B4, middle, sizeof middle);
    std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), m.data(), m.size());
    std::vector<uint32_t> w(25, 0);  // words from +8: the raw frame, its record, go at once
    w[1] = rb, w[2] = uint32_t(raw.size()), w[3] = uint32_t(r->rawSize[0]) * 2;
    w[6] = mb, w[7] = uint32_t(m.size()), w[21] = 1;
    ASSERT_NO_FATAL_FAILURE(ProcessAndAwait(w, back));
    ASSERT_EQ(backLuma.size(), luma.size());
  };
  // Mean luma difference of the picture that came back against the streamed
  // one, as it stands and with its middle half twice enlarged.
  auto differences = [&] {
    uint32_t const W = back->width, H = back->height, S = back->lumaStride;
    double plain = 0, zoomed = 0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        double const v = backLuma[size_t(y) * S + x];
        plain += std::abs(v - luma[size_t(y) * S + x]);
        zoomed += std::abs(v - luma[size_t(H / 4 + y / 2) * S + W / 4 + x / 2]);
      }
    return std::make_pair(plain / (double(W) * H), zoomed / (double(W) * H));
  };
  handBack(1);
  if (HasFatalFailure()) return;
  auto const one = differences();
  EXPECT_EQ(r->zoomMode, 1);
  handBack(0);
  if (HasFatalFailure()) return;
  auto const zero = differences();
  EXPECT_EQ(r->zoomMode, 0);
  std::printf("crop %ux%u at (%u, %u), 0x1B4 %ux%u at (%u, %u); mean |d| against the streamed picture as it is and "
              "with its middle enlarged 2x: zoom mode 1 %.2f and %.2f, zoom mode 0 %.2f and %.2f\n",
              crop[2], crop[3], crop[0], crop[1], middle[2], middle[3], middle[0], middle[1], one.first, one.second,
              zero.first, zero.second);
  EXPECT_LT(one.second, 0.25 * one.first) << "mode 1: the middle, enlarged";
  EXPECT_TRUE(backLuma == luma) << "mode 0: the streamed picture";
}

}  // namespace

namespace {

// A raw frame larger than the buffer the host names for it: its rows run
// past the declared size (the bytes beyond hold a pattern, as another of
// the host's allocations would). The frame is refused with a log line and
// no picture, a later "go" finds no frame; the same frame with its whole
// size comes back as the streamed picture. The host's bytes are not written.
// While the host hands stored frames back the stream is stopped and the
// camera's chips are powered down: from the first stored frame the capture
// object's sensor and focus drivers are on the configurator's dummy bus, so
// the frame's exposure and focus updates reach no chip and no bus write is
// refused and retried. The next stream talks to its sensor on its own bus
// again, and its frames arrive.
// Raw reprocessing runs the channel on flow type 0 in streaming mode 0, so
// the raw start gives the capture its stored-frame mode (5): the sensor is
// neither started nor written (its rail is off after the stream: its
// stream-on write would be refused and retried on the bus), the first "go"
// is served as promptly as a later one, and the stored frames' devices sit
// on the dummy bus. The raw stop gives
// the channel back its flow type and streaming mode, and the next stream
// starts its sensor on its own bus as before.
TEST_F(RawReprocess, StoredFramesReachNoChipAndTheNextStreamTalksToItsSensor) {
  KeptFrame k;
  sDSCChannelInfo* r = nullptr;
  uint32_t stride = 0;
  ASSERT_NO_FATAL_FAILURE(StreamKeepingAnEarlyFrame(k, r, stride, false));
  auto* ic = static_cast<CImageCaptureVano*>(CObject::GetByName("BackWide"));
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  ASSERT_NE(ic, nullptr);
  ASSERT_NE(flow, nullptr);
  sImageFlowChannelDescr const* d = flow->ChannelDescrGet(0);
  ASSERT_NE(d, nullptr);
  CImageSensor* const sensor = ic->SensorDeviceGet();
  ASSERT_NE(sensor, nullptr);
  chips::Imx229* const chip = sensors->Sensor(0);
  ASSERT_NE(chip, nullptr);
  CSMBusController* const own = sensor->BusControllerGet();
  CSMBusController* const dummy = static_cast<CSystemConfiguratorVuno*>(CSystemConfigurator::instance)->DummyInstanceGet();
  ASSERT_NE(dummy, nullptr);
  ASSERT_NE(own, dummy);
  EXPECT_FALSE(ic->DevicesOnDummyBus());
  std::string refused;  // the lines counted
  auto busFailures = [&](size_t from) {
    size_t n = 0;
    refused.clear();
    for (size_t i = from; i < host->Terminal().size(); ++i) {
      std::string const& t = host->Terminal()[i].text;
      bool const bad = t.find("NACK") != std::string::npos ||
                       (t.find("I2C write") != std::string::npos && t.find("failed") != std::string::npos);
      n += bad;
      if (bad) refused += t;
    }
    return n;
  };
  uint32_t const streamedFlowType = r->flowType, streamedMode = d->streamingMode;
  uint8_t const streamedDual = d->dual;

  // From the raw start on, nothing reaches the chip.
  size_t const logged = host->Terminal().size(), written = chip->writes.size();
  board::Time const rawStart = board::Now();
  ASSERT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_START), 0) << TerminalText();
  double const startMs = double(board::Now() - rawStart) / double(board::kMillisecond);
  EXPECT_EQ(r->flowType, 0u);
  EXPECT_EQ(d->streamingMode, 0u);
  EXPECT_EQ(ic->StreamingModeGet(), 5) << "the capture's stored-frame mode";
  uint32_t const rb = host->Memory().Allocate(uint32_t(k.raw.size()), 1);
  uint32_t const mb = host->Memory().Allocate(uint32_t(k.meta.size()), 1);
  ASSERT_TRUE(rb && mb);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), k.raw.data(), k.raw.size());
  std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), k.meta.data(), k.meta.size());
  std::vector<uint32_t> w(25, 0);  // words from +8
  w[1] = rb, w[2] = uint32_t(k.raw.size()), w[3] = stride, w[4] = 0x5241;
  w[6] = mb, w[7] = uint32_t(k.meta.size()), w[8] = 0x4D45;
  // The first stored frame right after the raw start, its go sent on its
  // own; then a second one with its go in the hand-over. The go's latency:
  // from the go to the picture.
  double latencyMs[2] = {}, goMs = 0;
  for (int round = 0; round < 2; ++round) {
    k.back.reset();
    w[21] = round;  // the second goes at once
    board::Time const handedOver = board::Now();
    if (round == 0) {
      std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
      ASSERT_TRUE(a);
      ASSERT_EQ(a->Status(), 0) << TerminalText();
      board::Time const go = board::Now();
      EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_GO), 0) << TerminalText();
      RunUntil([&] { return k.back.has_value(); }, 300 * board::kMillisecond);
      ASSERT_TRUE(k.back) << TerminalText();
      goMs = double(board::Now() - go) / double(board::kMillisecond);
    } else {
      ASSERT_NO_FATAL_FAILURE(ProcessAndAwait(w, k.back)) << "round " << round;
    }
    latencyMs[round] = double(board::Now() - handedOver) / double(board::kMillisecond);
    RunFor(50 * board::kMillisecond);
  }
  size_t const failed = busFailures(logged);
  std::printf("raw start answered in %.1f ms; first stored frame: go to picture %.1f ms, hand-over to picture "
              "%.1f ms; second (go at once): hand-over to picture %.1f ms; %zu bus lines of refused writes, %zu bytes "
              "written to the sensor, sensor streaming %d, devices on the dummy bus: %d\n",
              startMs, goMs, latencyMs[0], latencyMs[1], failed, chip->writes.size() - written, int(chip->Streaming()),
              int(ic->DevicesOnDummyBus()));
  EXPECT_EQ(failed, 0u) << refused;
  EXPECT_EQ(chip->writes.size(), written) << "the sensor was written during the reprocess";
  EXPECT_FALSE(chip->Streaming());
  EXPECT_LT(latencyMs[0], latencyMs[1] + 10) << "the first go waited";
  EXPECT_TRUE(ic->DevicesOnDummyBus());
  EXPECT_EQ(sensor->BusControllerGet(), dummy);
  if (CAutoFocusDevice* focus = ic->FocusDeviceGet()) {
    EXPECT_EQ(focus->BusControllerGet(), dummy);
  }
  ASSERT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP), 0) << TerminalText();
  EXPECT_EQ(r->flowType, streamedFlowType);
  EXPECT_EQ(d->streamingMode, streamedMode);
  EXPECT_EQ(d->dual, streamedDual);

  uint32_t frames = 0;
  session->onFrame = [&frames](const fwtest::ReceivedFrame& f) { frames += f.hasMetadata; };
  size_t const restarted = host->Terminal().size();
  ASSERT_TRUE(session->Start()) << session->StepsText();
  session->Stream(300 * board::kMillisecond);
  std::printf("the next stream: %u frames in 300 ms, %zu bus lines of refused writes, capture mode %u\n", frames,
              busFailures(restarted), unsigned(ic->StreamingModeGet()));
  EXPECT_FALSE(ic->DevicesOnDummyBus());
  EXPECT_EQ(sensor->BusControllerGet(), own);
  EXPECT_TRUE(chip->Streaming());
  EXPECT_GE(frames, 5u) << TerminalText();
  EXPECT_EQ(busFailures(restarted), 0u) << refused;
  EXPECT_TRUE(session->Stop()) << session->StepsText();
}

TEST_F(RawReprocess, ARawFrameLargerThanItsBufferIsRefused) {
  KeptFrame k;
  sDSCChannelInfo* r = nullptr;
  uint32_t stride = 0;
  ASSERT_NO_FATAL_FAILURE(StreamKeepingAnEarlyFrame(k, r, stride));
  std::vector<uint8_t> const &raw = k.raw, &meta = k.meta, &luma = k.luma, &backLuma = k.backLuma;
  std::optional<fwtest::ReceivedFrame>& back = k.back;
  uint32_t const rb = host->Memory().Allocate(uint32_t(raw.size()), 1);
  uint32_t const mb = host->Memory().Allocate(uint32_t(meta.size()), 1);
  ASSERT_TRUE(rb && mb);
  uint8_t* const hostRaw = reinterpret_cast<uint8_t*>(uintptr_t(rb));
  std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), meta.data(), meta.size());
  struct Case {
    char const* what;
    uint32_t declared;  // the raw size the command names
    bool pictured;
  } const cases[] = {
      {"half the frame's rows", uint32_t(raw.size() / 2), false},
      {"a row short", uint32_t(raw.size()) - stride, false},
      {"a byte short", uint32_t(raw.size()) - 1, false},
      {"the whole frame", uint32_t(raw.size()), true},
  };
  for (Case const& k : cases) {
    std::memcpy(hostRaw, raw.data(), k.declared);
    std::memset(hostRaw + k.declared, 0xA5, raw.size() - k.declared);
    std::vector<uint8_t> const handed(hostRaw, hostRaw + raw.size());
    std::vector<uint32_t> w(25, 0);  // words from +8
    w[1] = rb, w[2] = k.declared, w[3] = stride, w[4] = 0x5241;
    w[6] = mb, w[7] = uint32_t(meta.size()), w[8] = 0x4D45;
    back.reset();
    size_t const logged = host->Terminal().size();
    std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
    ASSERT_TRUE(a) << k.what;
    EXPECT_EQ(a->Status(), 0) << k.what;
    RunFor(20 * board::kMillisecond);
    EXPECT_EQ(Status(CISP_CMD_CH_RAW_FRAME_PROCESS_GO), k.pictured ? 0 : CISP_CMD_STATUS_FAILED) << k.what;
    RunFor(200 * board::kMillisecond);
    bool refused = false;
    for (size_t i = logged; i < host->Terminal().size(); ++i)
      refused = refused || host->Terminal()[i].text.find("stored frame refused:") != std::string::npos;
    EXPECT_EQ(refused, !k.pictured) << k.what << "\n" << TerminalText();
    EXPECT_EQ(back.has_value(), k.pictured) << k.what;
    EXPECT_TRUE(std::memcmp(hostRaw, handed.data(), handed.size()) == 0) << k.what << ": the raw buffer was written";
    if (k.pictured && back) {
      Likeness const y = Compare(backLuma.data(), luma.data(), luma.size());
      std::printf("%s: handed-back picture luma %.1f%% equal to the streamed one\n", k.what, 100 * y.equal);
      EXPECT_TRUE(backLuma == luma) << k.what;
    }
  }
}

}  // namespace

namespace {

// A general-processing session of kind 0 takes a raw frame the host kept
// and sends it on as a camera frame would, and gives the streamed picture
// byte for byte (the temporal filter is off). The frame history cached the
// stream's setting (its first frame's record) as the stream started; the
// request's parameter record names the sensor (its tuning id, the black
// level and white level the host set for the stream, the bit depth of the
// kept record's format, the sensor's noise model) and gives the frame's
// colour (AWB mode 2: the gains and matrix of section 7). Each request's
// picture is made from its own bytes; the back end's registers for it are
// compared with those of the same frame handed back with its record
// (0x0108), which gives the streamed picture byte for byte: they differ
// only where a general-processing frame is set up otherwise on purpose or
// where the two frames' buffers lie. A record naming another sensor (no
// cached setting) gets neither the stream's colour, tone and noise set-ups
// nor its picture.
TEST_F(RawReprocess, AKindZeroSessionTakesTheStreamsCachedSetting) {
  KeptFrame k;
  sDSCChannelInfo* r = nullptr;
  uint32_t stride = 0;
  ASSERT_NO_FATAL_FAILURE(StreamKeepingAnEarlyFrame(k, r, stride, true, 8));  // a buffer for each of six pictures
  ASSERT_FALSE(k.back) << "a frame came back before the host handed one over";
  CFramevault* fv = Controller()->FrameHistory();
  u32 cachedAt = ~0u;
  ASSERT_TRUE(fv != nullptr && fv->CachedSettingFrame(0, &cachedAt)) << "the stream's setting is cached";
  std::optional<Answer> start = Command(CISP_CMD_CH_GENERAL_PROCESS_START, 16, {0u, 0u});
  ASSERT_TRUE(start && start->Status() == 0) << TerminalText();
  uint16_t const id = uint16_t(start->bytes[14] | start->bytes[15] << 8);
  constexpr uint32_t kParamBytes = 1024, kSensorAt = 64, k3AAt = 128;
  uint32_t const rb = host->Memory().Allocate(uint32_t(k.raw.size()), 1), param = host->Memory().Allocate(kParamBytes, 1);
  ASSERT_TRUE(rb && param);
  // The parameter record from the kept record: sections 0 and 7.
  auto section = [&](uint32_t n, uint32_t need) -> uint8_t const* {
    uint32_t at = 0;
    if (20 + 4 * n + 4 > k.meta.size()) return nullptr;
    std::memcpy(&at, k.meta.data() + 20 + 4 * n, 4);
    return at != 0 && at + need <= k.meta.size() ? k.meta.data() + at : nullptr;
  };
  uint8_t const* s0 = section(0, 0x17C);
  uint8_t const* s7 = section(7, 0x5E + 18);
  ASSERT_TRUE(s0 && s7);
  uint32_t firstPixel = 0;
  std::memcpy(&firstPixel, s0 + 0x10, 4);
  // The sensor's black and white levels as the host set them for the
  // stream (the record's black level at 0x178 reads 0: capture leaves it).
  uint16_t const black = r->sensorBlackLevel, white = r->sensorWhiteLevel;
  uint16_t pixelFormat = 0;
  std::memcpy(&pixelFormat, s0 + 0x44, 2);
  uint16_t const bits = uint16_t(RawPixelCountGet(pixelFormat));  // the sensor's bit depth
  ASSERT_TRUE(bits > 0 && bits <= 16) << pixelFormat;
  uint8_t* p = reinterpret_cast<uint8_t*>(uintptr_t(param));
  ASSERT_TRUE(CNoiseModel::instance != nullptr && CNoiseModel::instance->SensorNoiseModelGet(0) != nullptr);
  sSensorNoiseModel const noise = *CNoiseModel::instance->SensorNoiseModelGet(0);
  auto put = [&](uint32_t at, auto v) { std::memcpy(p + at, &v, sizeof v); };
  auto record = [&](uint32_t tuningId, uint16_t exposure) {
    std::memset(p, 0, kParamBytes);
    put(8u, kSensorAt), put(12u, k3AAt);  // no parameter table at 16
    put(kSensorAt, tuningId);
    std::memcpy(p + kSensorAt + 4, &noise, sizeof noise);  // the sensor's noise model
    put(kSensorAt + 20, uint16_t(firstPixel)), put(kSensorAt + 22, black), put(kSensorAt + 24, bits);
    put(kSensorAt + 26, white);
    p[k3AAt + 0] = 2, p[k3AAt + 1] = 2;  // exposure and colour given
    put(k3AAt + 4, k.frame), put(k3AAt + 8, exposure);
    std::memcpy(p + k3AAt + 10, s7 + 0x58, 6);   // red, green, blue
    std::memcpy(p + k3AAt + 16, s7 + 0x5E, 18);  // the matrix, row by row
  };
  std::vector<uint8_t> b(124, 0);
  auto put32 = [&](u32 at, u32 v) { std::memcpy(&b[at], &v, 4); };
  auto put16 = [&](u32 at, u16 v) { std::memcpy(&b[at], &v, 2); };
  put16(12, id);
  put16(32, uint16_t(r->rawSize[0])), put16(34, uint16_t(r->rawSize[1]));
  put16(36, 1);  // one plane of raw
  put32(48, rb), put32(52, uint32_t(k.raw.size())), put32(56, stride);
  put32(88, param), put32(92, kParamBytes);
  std::vector<uint32_t> w((b.size() - 12) / 4, 0);
  std::memcpy(w.data(), b.data() + 12, w.size() * 4);
  w.insert(w.begin(), 0u);
  struct Picture {
    std::vector<uint8_t> luma, chroma;
  };
  std::vector<Picture> pictures;
  std::vector<std::vector<uint32_t>> registers;
  session->onFrame = [&](const fwtest::ReceivedFrame& f) {
    if (!f.hasMetadata) pictures.push_back({{f.luma.get(), f.luma + f.lumaSize}, {f.chroma.get(), f.chroma + f.chromaSize}});
    registers.push_back(BackEndRegisters());
  };
  // Five requests: the kept frame, the same with its upper half cleared,
  // the kept frame again, the kept frame naming another sensor, and the
  // kept frame at twice the exposure; each picture awaited before the next
  // request.
  std::vector<uint8_t> cleared = k.raw;
  std::fill(cleared.begin(), cleared.begin() + cleared.size() / 2, 0);
  struct Request {
    std::vector<uint8_t> const* raw;
    uint32_t tuningId;
    uint16_t exposure;
  } const requests[] = {{&k.raw, 0, 256}, {&cleared, 0, 256}, {&k.raw, 0, 256}, {&k.raw, 7, 256}, {&k.raw, 0, 512}};
  for (Request const& q : requests) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), q.raw->data(), q.raw->size());
    record(q.tuningId, q.exposure);
    size_t const before = pictures.size();
    std::optional<Answer> a = Command(CISP_CMD_CH_GENERAL_PROCESS, uint32_t(b.size()), w);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->Status(), 0) << TerminalText();
    RunUntil([&] { return pictures.size() > before; }, 300 * board::kMillisecond);
    ASSERT_EQ(pictures.size(), before + 1) << "request " << before << TerminalText();
  }
  RunFor(50 * board::kMillisecond);
  ASSERT_EQ(pictures.size(), 5u) << "one picture a request";
  // The kept frame handed back with its record (0x0108, go at once) gives
  // the streamed picture byte for byte: its back-end registers are the
  // streamed frame's, to compare the session's with.
  uint32_t const hm = host->Memory().Allocate(uint32_t(k.meta.size()), 1);
  ASSERT_TRUE(hm);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(rb)), k.raw.data(), k.raw.size());
  std::memcpy(reinterpret_cast<void*>(uintptr_t(hm)), k.meta.data(), k.meta.size());
  std::vector<uint32_t> hw(25, 0);
  hw[1] = rb, hw[2] = uint32_t(k.raw.size()), hw[3] = stride, hw[6] = hm, hw[7] = uint32_t(k.meta.size()), hw[21] = 1;
  std::optional<Answer> handed = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, hw);
  ASSERT_TRUE(handed && handed->Status() == 0) << TerminalText();
  RunUntil([&] { return pictures.size() > 5; }, 300 * board::kMillisecond);
  ASSERT_EQ(pictures.size(), 6u) << TerminalText();
  bool const handedBackStreamed = pictures[5].luma == k.luma;
  std::vector<uint32_t> const& streamedRegisters = registers[5];
  for (Picture const& q : pictures) ASSERT_EQ(q.luma.size(), k.luma.size());
  // The halves are compared some twenty output rows away from the cleared
  // edge, out of the filters' reach.
  size_t const n = k.luma.size(), half = n / 2, rows = 48 * n / r->rawSize[1];
  e2e::Likeness const y = e2e::Compare(pictures[0].luma.data(), k.luma.data(), n);
  e2e::Likeness const c = e2e::Compare(pictures[0].chroma.data(), k.chroma.data(), k.chroma.size());
  e2e::Likeness const upper = e2e::Compare(pictures[1].luma.data(), k.luma.data(), half - rows);
  e2e::Likeness const lower =
      e2e::Compare(pictures[1].luma.data() + half + rows, k.luma.data() + half + rows, half - rows);
  e2e::Likeness const other = e2e::Compare(pictures[3].luma.data(), k.luma.data(), n);
  std::map<std::string, uint32_t> const session0 = DifferingBlocks(streamedRegisters, registers[0]);
  std::map<std::string, uint32_t> const other0 = DifferingBlocks(streamedRegisters, registers[3]);
  std::printf("handed-back frame (0x0108): %s the streamed picture; back-end blocks whose registers differ from "
              "it: kind-0 session%s; another sensor's record%s\n",
              handedBackStreamed ? "byte for byte" : "not", Text(session0).c_str(), Text(other0).c_str());
  std::printf("kind-0 session on frame %u (setting cached at frame %u): against the streamed picture luma %.1f%% "
              "equal, mean |d| %.2f; chroma %.1f%% equal, mean |d| %.2f; the half-cleared frame's picture: upper half "
              "%.1f%% equal, lower half %.1f%% equal; another sensor's record: luma %.1f%% equal, mean |d| %.2f\n",
              k.frame, cachedAt, 100 * y.equal, y.meanDiff, 100 * c.equal, c.meanDiff, 100 * upper.equal,
              100 * lower.equal, 100 * other.equal, other.meanDiff);
  EXPECT_TRUE(handedBackStreamed);
  EXPECT_TRUE(pictures[0].luma == k.luma) << "the session's picture is the streamed one";
  EXPECT_TRUE(pictures[0].chroma == k.chroma) << "the session's picture is the streamed one";
  EXPECT_EQ(lower.equal, 1.0) << "the half-cleared frame's lower half is streamed";
  // The register words that may differ from the handed-back frame's, and
  // why; any other differing word fails.
  struct Span {
    uint32_t from, to;  // byte offsets, inclusive
    char const* why;
  } const spans[] = {
      {0x0074, 0x0074, "the raw input's address: the host's buffer, not the one capture filled"},
      {0x22C0, 0x2A24, "defect correction: a general-processing frame computes its settings from its record, "
                       "a streamed one takes those the defect control posted"},
      {0x2A40, 0x2A54, "the defect statistics' write block: not written for a general-processing frame"},
      {0x58D8, 0x5998, "the raw block's write blocks: the frames' own buffers"},
      {0x6000, 0x9FFF, "raw scaler 1's table ports: the second raw scaler is not used"},
      {0xBDC0, 0xBF38, "the multi-band noise reduction: bypassed on both (SBS off)"},
      {0xD28C, 0xD294, "the temporal filter's ratios: its set-up stops at the bypass on a general-processing "
                       "frame"},
      {0xD734, 0xD738, "the chroma filter's scalars: a general-processing frame takes its stored chroma knob"},
      {0xE200, 0xE214, "the colour block's thumbnails: no LTM statistics of a general-processing frame"},
      {0xE2A4, 0xE2D0, "the colour block's statistics write blocks: no LTM statistics either"},
      {0x105F4, 0x105F4, "output 0's luma address: the frames' own buffers"},
      {0x10664, 0x10664, "output 0's chroma address: the frames' own buffers"},
  };
  std::string unexplained;
  for (size_t i = 0; i < streamedRegisters.size() && i < registers[0].size(); ++i) {
    if (streamedRegisters[i] == registers[0][i]) continue;
    uint32_t const at = uint32_t(i * 4);
    bool explained = false;
    for (Span const& sp : spans) explained = explained || (at >= sp.from && at <= sp.to);
    if (!explained) {
      char line[96];
      std::snprintf(line, sizeof line, " 0x%05X (%08X, session %08X)", at, streamedRegisters[i], registers[0][i]);
      unexplained += line;
    }
  }
  EXPECT_TRUE(unexplained.empty()) << "register words differing for no stated reason:" << unexplained;
  EXPECT_NE(streamedRegisters[0xBDC0 / 4] & 1, 0u) << "multi-band noise reduction bypassed";
  EXPECT_NE(registers[0][0xBDC0 / 4] & 1, 0u) << "multi-band noise reduction bypassed";
  // The cached setting gives the session the stream's colour, tone and
  // noise set-ups: without it (another sensor's record) these blocks differ.
  // The record's own exposure gives the ISP gain (GOC1) either way.
  EXPECT_EQ(other0.count("GOC1"), 0u) << "the ISP gain is the record's exposure, not the cached frame's";
  for (char const* block : {"RNF", "YSH", "gamma", "crop"}) {
    EXPECT_EQ(session0.count(block), 0u) << block << " as streamed with the cached setting";
    EXPECT_EQ(other0.count(block), 1u) << block << " differs without it";
  }
  EXPECT_LT(other.equal, 0.5) << "another sensor's record does not give the streamed picture";
  EXPECT_LT(upper.equal, 0.5) << "the second picture is made from the cleared frame";
  EXPECT_TRUE(pictures[2].luma == pictures[0].luma) << "the third picture is the first frame's again";
  // The kept frame at twice the exposure: the ISP's gain stage (GOC1,
  // 4.12) takes the record's exposure value (8.8) as the live path takes
  // the frame's digital gain, and the picture is brighter.
  constexpr uint32_t kGoc1Gain = isp::be::kGoc1 + 0x0C;
  auto mean = [](std::vector<uint8_t> const& v) {
    double sum = 0;
    for (uint8_t x : v) sum += x;
    return v.empty() ? 0.0 : sum / double(v.size());
  };
  std::printf("exposure 256 and 512: GOC1 gains %u and %u (the streamed frame's %u), mean luma %.1f and %.1f; "
              "blocks differing:%s\n",
              registers[0][kGoc1Gain / 4] & 0xFFFF, registers[4][kGoc1Gain / 4] & 0xFFFF,
              streamedRegisters[kGoc1Gain / 4] & 0xFFFF, mean(pictures[0].luma), mean(pictures[4].luma),
              Text(DifferingBlocks(registers[0], registers[4])).c_str());
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(registers[0][kGoc1Gain / 4 + c] & 0xFFFF, 4096u) << "component " << c;
    EXPECT_EQ(registers[4][kGoc1Gain / 4 + c] & 0xFFFF, 8192u) << "component " << c;
  }
  EXPECT_GT(mean(pictures[4].luma), mean(pictures[0].luma) + 10);
  EXPECT_EQ(Command(CISP_CMD_CH_GENERAL_PROCESS_STOP, 16, {0u, id})->Status(), 0);
}

}  // namespace

namespace {

// The motion samples of a record handed back with a raw frame go to motion
// capture's input one by one, each as the coprocessor's record would come:
// while the channel streams they reach the motion service's history
// converted to the record's units. Only samples of type 2 are replayed; a
// count past the format's 111 gives the first 111 and a log line; a section
// or samples leaving the record replay nothing past its end; a record older
// than the motion section's layout without a stabiliser section replays
// nothing. The stabiliser section's motion samples replay the same way.
TEST_F(RawReprocess, AHandedBackRecordsMotionSamplesReachTheMotionService) {
  Boot();
  std::vector<uint8_t> meta;
  session->onFrame = [&meta](const fwtest::ReceivedFrame& f) {
    if (f.hasMetadata && meta.empty() && f.frame >= 4) meta.assign(f.metadata, f.metadata + f.metadataSize);
  };
  ASSERT_TRUE(session->PowerOn() && session->SetUp() && session->Configure() && session->Lend() && session->Start())
      << session->StepsText();
  session->Stream(300 * board::kMillisecond);
  ASSERT_FALSE(meta.empty());
  CMotionService* motion = CMotionService::instance;
  ASSERT_NE(motion, nullptr);
  constexpr uint32_t kOisMotionAt = 40808;
  uint32_t const M = uint32_t(meta.size()), tail = kOisMotionAt + 8 + 120 * 100;
  uint32_t const mb = host->Memory().Allocate(M + tail, 1);
  ASSERT_NE(mb, 0u);
  uint64_t stamp = uint64_t(1) << 60;  // later than any live sample
  struct Case {
    char const* what;
    bool ois;          // in the stabiliser section, else in the motion section
    uint16_t version;  // the record's layout version
    uint32_t count;    // the sample count the section gives
    uint32_t held;     // samples the record holds
    uint32_t head;     // bytes of the section's head the record holds (0: all)
    uint32_t replayed;
    char const* said;
  } const cases[] = {
      {"motion section, types 2, 1, 2", false, 0x0A03, 3, 3, 0, 2, nullptr},
      {"111 samples", false, 0x0A03, 111, 111, 0, 74, nullptr},
      {"112 samples", false, 0x0A03, 112, 112, 0, 74, "112 motion samples"},
      {"5 samples, the record holding 3", false, 0x0A03, 5, 3, 0, 2, "5 motion samples run"},
      {"the section's head past the record's end", false, 0x0A03, 3, 0, 2, 0, "motion section at"},
      {"layout 293", false, 293, 3, 3, 0, 0, nullptr},
      {"stabiliser section, types 2, 1, 2", true, 0x0A03, 3, 3, 0, 2, nullptr},
      {"stabiliser section, 112 samples", true, 0x0A03, 112, 112, 0, 74, "112 motion samples"},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> m = meta;
    auto put = [&](uint32_t at, auto v) {
      if (at + sizeof v <= m.size()) std::memcpy(m.data() + at, &v, sizeof v);
    };
    uint32_t const samplesAt = c.ois ? M + kOisMotionAt : M + 8;
    m.resize(samplesAt + 100 * c.held, 0);
    put(0u, c.version);
    put(72u, c.ois ? M : 0u), put(92u, 0u), put(104u, c.ois ? 0u : M);
    if (c.ois)
      put(M, uint16_t(4)), put(M + 2, uint16_t(0)), put(M + 4, uint16_t(c.count));
    else
      put(M + 2, uint16_t(c.count));
    uint64_t const first = stamp;
    for (uint32_t i = 0; i < c.held; ++i) {
      uint32_t const s = samplesAt + 100 * i;
      put(s, stamp + i), put(s + 8, uint64_t(7000 + i)), put(s + 16, uint16_t(i % 3 == 1 ? 1 : 2));
      put(s + 20, uint16_t(0x1234)), put(s + 22, uint16_t(0x5678));
      put(s + 24, int32_t(1 << 29)), put(s + 52, int32_t(1 << 28)), put(s + 64, int32_t(-(1 << 30)));
      put(s + 40, int32_t(3 << 16)), put(s + 88, int32_t(-(1 << 15))), put(s + 96, int32_t(5 << 16));
    }
    stamp += 1000;
    if (c.head != 0) m.resize(M + c.head);
    std::memcpy(reinterpret_cast<void*>(uintptr_t(mb)), m.data(), m.size());
    std::vector<uint32_t> w(25, 0);  // words from +8: no raw frame, the record
    w[6] = mb, w[7] = uint32_t(m.size());
    uint64_t const before = motion->History().written;
    size_t const logged = host->Terminal().size();
    std::optional<Answer> a = Command(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, w);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->Status(), 0) << c.what;
    RunFor(30 * board::kMillisecond);
    std::vector<sMotionDataMeta> got;
    for (uint64_t i = before; i < motion->History().written; ++i)
      if (sMotionDataMeta const* e = motion->GetRawMotionDataByIndex(i); e != nullptr && e->timestamp >= first)
        got.push_back(*e);
    bool said = c.said == nullptr;
    for (size_t i = logged; i < host->Terminal().size() && !said; ++i)
      said = host->Terminal()[i].text.find(c.said) != std::string::npos;
    std::printf("%s: %zu samples reached the motion service\n", c.what, got.size());
    EXPECT_EQ(got.size(), c.replayed) << c.what << "\n" << TerminalText();
    EXPECT_TRUE(said) << c.what << "\n" << TerminalText();
    for (sMotionDataMeta const& e : got) {
      EXPECT_NE((e.timestamp - first) % 3, 1u) << c.what << ": a sample of type 1";
      EXPECT_EQ(e.sncTimestamp, 7000 + (e.timestamp - first)) << c.what;
      EXPECT_EQ(e.layout, 2u);
      EXPECT_DOUBLE_EQ(e.attitude.w, 0.5);
      EXPECT_DOUBLE_EQ(e.predicted.w, 0.25);
      EXPECT_DOUBLE_EQ(e.predicted.z, -1.0);
      EXPECT_FLOAT_EQ(e.gravity.x, 3.0f);
      EXPECT_FLOAT_EQ(e.acceleration[0], -0.5f);
      EXPECT_FLOAT_EQ(e.acceleration[2], 5.0f);
    }
  }
  EXPECT_TRUE(session->Stop()) << session->StepsText();
}

}  // namespace
