// The time-of-flight channel commands and properties through the host driver
// model. Channel 0's image capture is the firmware's own with a recording
// time-of-flight sensor as its view: the host's frames, offset frames,
// preloads, sequences, compliance and built-in modes land in the frame
// sequence set from the offsets the host wrote them at; commands too short
// for their records are refused before they reach capture; the properties
// set the SPAD bias, the frame sync and the sensor's settings; the
// compliance report comes from a depth-histogram stand-in when one is
// attached.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../firmware/filters/DHP/DepthHistStandIn.h"
#include "../../firmware/filters/IC/CaptureStandIn.h"
#include "TofHostFixture.h"
#include "bases/CStrobeDriver.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "filters/IC/CImageCaptureVuno.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using Seq = CICTofFrameSeq;

// The time-of-flight view: banks taken, frame sync and the sensor-side
// settings noted.
class TofSensor : public ictest::StubSensor {
 public:
  int IsTofSensor() override { return 1; }
  int TofRevisionGet(u32* r) override {
    *r = 2;
    return 0;
  }
  int TofBankFrameSet(sCIspTofBankCommandParams const*, u8 const*, bool* changed, u16*) override {
    *changed = true;
    return 0;
  }
  int TofBankOffsetSet(sCIspTofBankCommandParams const*, bool*, sCIspTofBankXyShiftParams const*, u8 const*, u32, u32,
                       sCIspTofOffsetDurations const*) override {
    return 0;
  }
  int TofGlobalConfigSet(u8 const*, bool*, u32) override { return 0; }
  int TofBankUpdateBegin() override { return 0; }
  int TofBankUpdateEnd() override { return 0; }
  int TofBankCycleSet(u8 const*) override { return 0; }
  int TofSequencerHold(bool) override { return 0; }
  int FrameSyncModeSet(u32 mode) override {
    syncMode = mode;
    return 0;
  }
  u32 FrameSyncModeGet() override { return syncMode; }
  // The PLL value is taken unless `pllAnswer` says otherwise.
  u32 TofPllGet() override { return pll; }
  int TofPllSet(u32 p, bool) override {
    if (pllAnswer == 0) pll = p;
    return pllAnswer;
  }
  u32 syncMode = 0, pll = 800;
  int pllAnswer = 0;
};

// A time-of-flight laser driver: the type that sends the host's agile
// clocking to the frame sequences.
class TofLaser : public CStrobeDriver {
 public:
  TofLaser() : CStrobeDriver("TofLaser", nullptr, nullptr, 0, nullptr) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  int SetStrobe(u32, u32) override { return 0; }
  u32 DurationGet() override { return 0; }
  u32 GetLEDType() override { return 12; }
};

CImageCaptureVuno* gCapture = nullptr;
TofSensor* gSensor = nullptr;
TofLaser* gLaser = nullptr;
// The depth-histogram stand-in, made and attached to channel 0 with the
// flow when asked for.
bool gWithDepthHist = false;
DepthHistStandIn* gDepthHist = nullptr;

// Every step succeeds; channel 0 has the time-of-flight capture.
class TofFlow : public fwtest::WorkingFlow {
 public:
  TofFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* pools, unsigned long n)
      : WorkingFlow(name, parent, priority, pools, n, 0x1, false) {
    gCapture = new CImageCaptureVuno(CEnvironment::instance, "TofIC", 60, 0, false);
    gSensor = new TofSensor;
    gCapture->SensorSet(gSensor);
    gLaser = new TofLaser;
    gCapture->TofFrameSeqInit();
    gCapture->Run();
    capture = (CObject*)static_cast<CICBase*>(gCapture);
    chDescr[0].hIC = gCapture;  // the properties' route
    gDepthHist = nullptr;
    if (gWithDepthHist) {
      gDepthHist = new DepthHistStandIn("TofDHP", nullptr, 60);
      gDepthHist->measured.laserIntensity = 41;
      gDepthHist->measured.dieTemperature = 38.5f;
      gDepthHist->measured.faultStatus[2] = 0x11;
      gDepthHist->measured.laserSupplySetting = 2.25f;
      gDepthHist->Setup();
      gDepthHist->Start();
      DepthHistProcAttach(0, gDepthHist);
    }
  }
};

// A frame: one modulation entry (period 10 ticks, one pulse), TE and TP, and
// a marker byte that shows where the host's record was read from.
std::vector<u8> FrameConfig(u8 marker) {
  std::vector<u8> c(sCIspTofFrameConfig::kBytes, 0);
  u8* g = c.data() + sCIspTofFrameConfig::kGlobal;
  g[2] = 10;
  g[3] = 1;
  u32 const te = 100000, tp = 10000;
  std::memcpy(c.data() + sCIspTofFrameConfig::kTE, &te, 4);
  std::memcpy(c.data() + sCIspTofFrameConfig::kTP, &tp, 4);
  c[sCIspTofFrameConfig::kSpx] = marker;
  return c;
}

class TofHostCommands : public TofHost {
 protected:
  void SetUp() override {
    saved = CDSControllerVuno::imageFlowCreate;
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<TofFlow>;
    HostCommand::SetUp();
    if (HasFatalFailure()) return;
    StartCameras();
    ASSERT_NE(gCapture, nullptr);
    seq = gCapture->TofFrameSeqGet();
    ASSERT_NE(seq, nullptr);
  }
  void TearDown() override {
    HostCommand::TearDown();
    CDSControllerVuno::imageFlowCreate = saved;
  }
  uint16_t Frame(u32 id, u8 bank, u8 marker, u32 length = 2072) { return FrameSend(id, bank, FrameConfig(marker), length); }
  uint16_t Preload(u8 bank, u8 marker, u32 length = 2066) {
    return Send(CISP_CMD_CH_TOF_PRELOAD_FRAME_SET, length, [&](u8* b) {
      b[12] = bank;
      std::vector<u8> c = FrameConfig(marker);
      std::memcpy(b + 18, c.data(), std::min<size_t>(c.size(), length - 18));
    });
  }
  uint16_t Offset(u32 id, u8 bank, i8 x, i8 y, u32 mask, u32 length = 184) {
    return Send(CISP_CMD_CH_TOF_OFFSET_FRAME_SET, length, [&](u8* b) {
      Put32(b, 12, id);
      b[16] = bank;
      b[22] = u8(x);
      b[23] = u8(y);
      b[24] = 0xA1;
      b[25] = 0xA2;
      b[26] = 0;  // one modulation entry
      if (length >= 184) Put32(b, 180, mask);
    });
  }
  std::vector<Seq::sHeader const*> Records(u32 s = 0) const {
    std::vector<Seq::sHeader const*> v;
    if (s < seq->SequenceCount())
      for (Seq::sHeader const* h = seq->Sequence(s).head; h != nullptr; h = h->next) v.push_back(h);
    return v;
  }
  static u32 Count(Seq::sHeader const* h) {
    u32 n = 0;
    for (; h != nullptr; h = h->next) ++n;
    return n;
  }

  CDSControllerVuno::tImageFlowCreate saved = nullptr;
  Seq* seq = nullptr;
};

// Each record is read where the host put it: the frame id behind the frame,
// the offset frame's id, bank, shift, bytes and field mask, the preload's
// bank, the sequences; the compliance and built-in modes take their words.
TEST_F(TofHostCommands, RecordsLandInTheSequenceSetFromTheirOffsets) {
  EXPECT_EQ(Frame(7, 1, 0x71), 0);
  EXPECT_EQ(Frame(8, 2, 0x81), 0);
  EXPECT_EQ(Offset(9, 1, -3, 4, 0x3), 0);
  EXPECT_EQ(Preload(3, 0x31), 0);
  EXPECT_EQ(Count(seq->NewFrames()), 3u);
  EXPECT_EQ(seq->PreloadMask(), 1u << 3);

  EXPECT_EQ(Sequences({{7, 9, 2}}, 3), 0);
  ASSERT_EQ(seq->SequenceCount(), 1u);
  EXPECT_EQ(seq->Sequence(0).desc.repeat, 2);
  std::vector<Seq::sHeader const*> r = Records();
  ASSERT_EQ(r.size(), 3u);
  auto const* f7 = reinterpret_cast<Seq::sFrame const*>(r[0]);
  auto const* f8 = reinterpret_cast<Seq::sFrame const*>(r[1]);
  auto const* o9 = reinterpret_cast<Seq::sOffsetFrame const*>(r[2]);
  EXPECT_EQ(f7->h.id, 7u);
  EXPECT_EQ(f7->params.bank, 1);
  EXPECT_EQ(f7->host.b[sCIspTofFrameConfig::kSpx], 0x71);
  EXPECT_EQ(f8->h.id, 8u);
  EXPECT_EQ(f8->params.bank, 2);
  EXPECT_EQ(f8->host.b[sCIspTofFrameConfig::kSpx], 0x81);
  EXPECT_EQ(o9->h.kind, u32(Seq::kKindOffset));
  EXPECT_EQ(o9->h.id, 9u);
  EXPECT_EQ(o9->params.bank, 1);
  EXPECT_EQ(o9->shift.x, -3);
  EXPECT_EQ(o9->shift.y, 4);
  EXPECT_EQ(o9->twoBytes[0], 0xA1);
  EXPECT_EQ(o9->twoBytes[1], 0xA2);
  EXPECT_EQ(o9->fieldMask, 0x3u);

  EXPECT_EQ(Words(CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, 17, {37, 1}), 0);
  EXPECT_EQ(seq->ComplianceMode(), 37u);
  u8 const base = seq->IdBaseToggle();
  EXPECT_EQ(Words(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 32, {101, 0, 0, 0, 0}), 0);
  EXPECT_NE(seq->IdBaseToggle(), base);
  EXPECT_EQ(seq->SequenceCount(), 1u);
}

// A command one byte short of its last record is refused by the controller
// with a line and nothing reaches capture; a record capture refuses (a bank
// above 3, an unknown built-in number, an overlap-free set of 17 sequences)
// fails the command. Either way the host sees status 1 (failed): capture's
// own failure 1, passed through, would read as not valid now (status 2).
TEST_F(TofHostCommands, ShortCommandsAndRefusedRecordsChangeNothing) {
  struct Case {
    char const* what;
    std::function<uint16_t()> send;
    char const* line;
  } const cases[] = {
      {"preload", [&] { return Preload(0, 1, 2065); }, "2065 bytes, 2066 needed"},
      {"frame", [&] { return Frame(1, 0, 1, 2071); }, "2071 bytes, 2072 needed"},
      {"offset", [&] { return Offset(1, 0, 0, 0, 0, 183); }, "183 bytes, 184 needed"},
      {"sequences", [&] { return Sequences({{1, 1, 1}}, 1, 109); }, "109 bytes, 110 needed"},
      {"compliance", [&] { return Words(CISP_CMD_CH_TOF_COMPLIANCE_MODE_SET, 16, {3}); }, "16 bytes, 17 needed"},
      {"built-in", [&] { return Words(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 31, {101}); }, "31 bytes, 32 needed"},
      {"frame bank 4", [&] { return Frame(1, 4, 1); }, nullptr},
      {"offset bank 200", [&] { return Offset(1, 200, 0, 0, 0); }, nullptr},
      {"preload bank 4", [&] { return Preload(4, 1); }, nullptr},
      {"sequence of a missing id", [&] { return Sequences({{1, 1, 1}}, 1); }, nullptr},
      {"built-in 5", [&] { return Words(CISP_CMD_CH_TOF_BUILTIN_SEQUENCE_SET, 32, {5, 0, 0, 0, 0}); }, nullptr},
  };
  u8 const base = seq->IdBaseToggle();
  for (Case const& c : cases) {
    size_t const from = TerminalText().size();
    EXPECT_EQ(c.send(), CISP_CMD_STATUS_FAILED) << c.what;
    if (c.line != nullptr) {
      EXPECT_NE(TerminalSince(from).find(c.line), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(seq->NewFrames(), nullptr);
  EXPECT_EQ(seq->PreloadMask(), 0u);
  EXPECT_EQ(seq->SequenceCount(), 0u);
  EXPECT_EQ(seq->ComplianceMode(), u32(Seq::kComplianceNone));
  EXPECT_EQ(seq->IdBaseToggle(), base);
  // Seventeen sequences: refused by capture.
  for (u32 id = 1; id <= 17; ++id) ASSERT_EQ(Frame(id, u8(id % 4), 1), 0);
  EXPECT_EQ(Send(CISP_CMD_CH_TOF_FRAME_SEQUENCE_SET, 110,
                 [](u8* b) {
                   b[12] = 17;
                   b[13] = 1;
                 }),
            CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(seq->SequenceCount(), 0u);
}

// The host's agile clocking answers what handled it: with the laser, the
// frame sequences' refusal of a count other than 9, a PLL value of 0 or a
// PLL value the sensor does not take; without it, the sensor's own index
// check (one array: index 0 only).
TEST_F(TofHostCommands, AgileClockingRefusalsReachTheHost) {
  std::vector<u32> const good = {400, 20, 30, 40, 60, 20, 30, 20, 30};
  auto agile = [&](u32 mode, u32 count, std::vector<u32> words) {
    words.insert(words.begin(), {mode, count});
    return Words(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 20 + 8 * 9, words);
  };
  std::vector<u32> noPll = good;
  noPll[0] = 0x10000;
  struct Case {
    char const* what;
    bool laser;
    u32 mode, count;
    std::vector<u32> words;
    uint16_t status;
    bool pending;
    int pllAnswer = 0;
  } const cases[] = {
      {"sensor, array 0", false, 0, 2, good, 0, false},
      {"sensor, array 1", false, 1, 2, good, CISP_CMD_STATUS_FAILED, false},
      {"laser, eight words", true, 0, 8, good, CISP_CMD_STATUS_FAILED, false},
      {"laser, PLL value 0", true, 0, 9, noPll, CISP_CMD_STATUS_FAILED, false},
      {"laser, PLL not taken", true, 0, 9, good, CISP_CMD_STATUS_FAILED, false, 1},
      {"laser, nine words", true, 0, 9, good, 0, true},
  };
  for (Case const& c : cases) {
    gSensor->pllAnswer = c.pllAnswer;
    gCapture->StrobeSet(c.laser ? gLaser : nullptr);
    EXPECT_EQ(agile(c.mode, c.count, c.words), c.status) << c.what;
    EXPECT_EQ(gCapture->TofAgileUpdatePending(), c.pending) << c.what;
  }
  EXPECT_EQ(gSensor->pll, 400u);
  EXPECT_EQ(gSensor->AgileIndexGet(), 0);
}

// The compliance report from the depth-histogram stand-in attached to the
// channel: the whole record from byte 12, the channel sent with it.
class TofComplianceReport : public TofHostCommands {
 protected:
  void SetUp() override {
    gWithDepthHist = true;
    TofHostCommands::SetUp();
  }
  void TearDown() override {
    TofHostCommands::TearDown();
    gWithDepthHist = false;
  }
};

TEST_F(TofComplianceReport, ComesFromTheAttachedDepthHistogramFilter) {
  ASSERT_NE(gDepthHist, nullptr);
  EXPECT_EQ(Words(CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 12 + 76, {0xFFFFFFFF}), 0);
  sCIspTofProjectorCompliance r;
  ASSERT_GE(last.bytes.size(), 12u + sizeof r);
  std::memcpy(&r, last.bytes.data() + 12, sizeof r);
  EXPECT_EQ(r.laserIntensity, 41);
  EXPECT_FLOAT_EQ(r.dieTemperature, 38.5f);
  EXPECT_EQ(r.faultStatus[2], 0x11);
  EXPECT_FLOAT_EQ(r.laserSupplySetting, 2.25f);
  EXPECT_EQ(r.headroomChannel, 0);  // the stand-in's whole record, not the host's bytes
  EXPECT_EQ(gDepthHist->calls, 1u);
  EXPECT_EQ(gDepthHist->channel, 0u);
}

// A command too short for the whole report fails (status 1, not "not valid
// now") and the filter is not asked: it would write the report past the
// command.
TEST_F(TofComplianceReport, ACommandShortOfTheReportFails) {
  ASSERT_NE(gDepthHist, nullptr);
  EXPECT_EQ(Words(CISP_CMD_CH_TOF_PROJECTOR_COMPLIANCE_GET, 12 + 75, {0xFFFFFFFF}), CISP_CMD_STATUS_FAILED);
  EXPECT_EQ(gDepthHist->calls, 0u);
}

}  // namespace
