// The host's tone-curve commands in a host driver's session: adaptation on
// and off, the filter's properties and histogram output, the curve
// parameters read back as set, and the bracketing curves taken without
// effect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "camera_board.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "fwtest/board_test.h"
#include "fwtest/sensors.h"
#include "fwtest/stream.h"
#include "world.h"

namespace {

class ToneCommands : public fwtest::BoardTest {
 protected:
  // Camera 0's sensor model on the default board, for the test's lifetime.
  struct Cameras {
    chips::CameraBoard board{host::Config{}.platformId};
    fwtest::SensorModels sensors{board, host::Config{}.platformId, 0x1, world::Scene{}, world::Illuminant{}};
  };
  // Camera 0 in configuration 2 at 320 x 240.
  static fwtest::StreamOptions Options() {
    fwtest::StreamOptions o;
    o.configuration = 2;
    o.width = 320, o.height = 240;
    return o;
  }
  // The booted board's session with those options.
  std::unique_ptr<fwtest::StreamSession> Session() {
    BootToReady();
    return std::make_unique<fwtest::StreamSession>(*this, Options());
  }
  // Camera 0's sensor model made, and that session powered, set up and
  // configured; null (a failure noted) when a step fails.
  std::unique_ptr<fwtest::StreamSession> ConfiguredSession() {
    cameras.emplace();
    std::unique_ptr<fwtest::StreamSession> s = Session();
    if (s->PowerOn() && s->SetUp() && s->Configure()) return s;
    ADD_FAILURE() << s->FirstFailure();
    return nullptr;
  }
  // The models go first, as they did at the end of a case's body.
  void TearDown() override {
    cameras.reset();
    fwtest::BoardTest::TearDown();
  }
  std::optional<Cameras> cameras;
};

TEST_F(ToneCommands, CurveParametersReadBackAndTheOtherRowsAreTaken) {
  std::unique_ptr<fwtest::StreamSession> session = ConfiguredSession();
  ASSERT_NE(session, nullptr);
  fwtest::StreamSession& s = *session;

  struct Row {
    uint32_t id, length;
  } const rows[] = {
      {CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_START, 12},
      {CISP_CMD_NORROW_CH_TONE_CURVE_ADAPTATION_STOP, 12},
      {CISP_CMD_CH_HISTOGRAM_ENABLE, 13},
      {CISP_CMD_NORROW_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET, 16},
      {CISP_CMD_NORROW_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET, 16},
      {CISP_CMD_NORROW_CH_HDRRATIO_MANUAL_SET, 16},
  };
  for (Row const& r : rows)
    s.Send(r.id, 0, r.length, [&r](uint8_t* p) {
      if (r.length > 12) p[12] = 1;
    });
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();

  int16_t const params[5] = {120, -40, 300, 7, -1};
  auto readBack = [&] {
    std::vector<uint8_t> got = s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_GET, 0, 22);
    int16_t back[5] = {};
    if (got.size() == 22) std::memcpy(back, got.data() + 12, 10);
    return std::vector<int16_t>(back, back + 5);
  };
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_SET, 0, 22, [&](uint8_t* p) { std::memcpy(p + 12, params, 10); });
  EXPECT_EQ(readBack(), std::vector<int16_t>(params, params + 5));
  // The bracketing curves are taken and change nothing.
  s.Send(CISP_CMD_CH_TONE_CURVE_CUSTOM_BRACKETING_SET, 0, 544, [](uint8_t* p) { std::memset(p + 16, 0x5A, 528); });
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  EXPECT_EQ(readBack(), std::vector<int16_t>(params, params + 5));
  // Updates suspended and resumed: the channel's record follows (the tone
  // curve is not locked by the local tone mapping here).
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  ASSERT_NE(msc, nullptr);
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_SUSPEND, 0, 12);
  EXPECT_EQ(msc->ChannelRecord(0)->toneCurveSuspended, 1);
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_UPDATE_RESUME, 0, 12);
  EXPECT_EQ(msc->ChannelRecord(0)->toneCurveSuspended, 0);
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  // Too short for its parameters: refused.
  s.Send(CISP_CMD_NORROW_CH_TONE_CURVE_PARAM_SET, 0, 16);
  EXPECT_FALSE(s.FirstFailure().empty());
}

// The exposure's tile weights: a grid within the 32 x 16 tiles and the
// command is taken; one beyond the tiles or running past the command's end
// is refused.
TEST_F(ToneCommands, TileWeightsWithinTheTilesAndTheCommandAreTaken) {
  std::unique_ptr<fwtest::StreamSession> session = ConfiguredSession();
  ASSERT_NE(session, nullptr);
  struct Case {
    uint32_t columns, rows, length;
    bool taken;
  } const cases[] = {{4, 2, 32, true}, {32, 16, 24 + 512, true}, {33, 1, 24 + 33, false}, {4, 17, 24 + 68, false},
                     {8, 8, 24 + 63, false}, {0, 4, 24, false}};
  for (Case const& c : cases) {
    fwtest::StreamSession t(*this, Options());  // a step list of its own for each case
    t.Send(CISP_CMD_NORROW_CH_TILE_WEIGHT_SET, 0, c.length, [&](uint8_t* p) {
      std::memcpy(p + 16, &c.columns, 4);
      std::memcpy(p + 20, &c.rows, 4);
      std::memset(p + 24, 9, c.length - 24);
    });
    EXPECT_EQ(t.FirstFailure().empty(), c.taken) << c.columns << " x " << c.rows << " in " << c.length;
  }
}

}  // namespace

namespace {

// The noise knobs of a use case read back as the host set them, through the
// base layer's raw-filter strength and multi-band rows and the generation's
// sharpness and noise-reduction rows; a use case beyond the three is
// refused and changes nothing.
TEST_F(ToneCommands, NoiseKnobsReadBackPerUseCase) {
  std::unique_ptr<fwtest::StreamSession> session = ConfiguredSession();
  ASSERT_NE(session, nullptr);
  fwtest::StreamSession& s = *session;
  auto knobOf = [&](uint32_t set, uint32_t get, uint32_t useCase, int value) {
    if (value >= 0)
      s.Send(set, 0, 20, [&](uint8_t* p) {
        std::memcpy(p + 12, &useCase, 4);
        p[16] = uint8_t(value);
      });
    std::vector<uint8_t> got = s.Send(get, 0, 20, [&](uint8_t* p) { std::memcpy(p + 12, &useCase, 4); });
    return got.size() == 20 ? int(got[16]) : -1;
  };
  struct Row {
    char const* name;
    uint32_t set, get;
  } const rows[] = {{"raw filter strength", CISP_CMD_CH_RNF_STRENGTH_SET, CISP_CMD_CH_RNF_STRENGTH_GET},
                    {"sharpness", CISP_CMD_CH_SHARPNESS_SET, CISP_CMD_CH_SHARPNESS_GET}};
  for (Row const& r : rows) {
    EXPECT_EQ(knobOf(r.set, r.get, 1, 77), 77) << r.name;
    EXPECT_EQ(knobOf(r.set, r.get, 2, 200), 200) << r.name;
    EXPECT_EQ(knobOf(r.set, r.get, 1, -1), 77) << r.name << ": use case 2 left use case 1 alone";
  }
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  // The raw filter's strength of use case 3: refused.
  s.Send(CISP_CMD_CH_RNF_STRENGTH_SET, 0, 20, [](uint8_t* p) { p[12] = 3, p[16] = 9; });
  EXPECT_NE(s.FirstFailure(), "");

  // The spatial filter's knob (no use case).
  s.Send(CISP_CMD_CH_NOISE_REDUCTION_SET, 0, 16, [](uint8_t* p) { p[12] = 140; });
  std::vector<uint8_t> nr = s.Send(CISP_CMD_CH_NOISE_REDUCTION_GET, 0, 16);
  ASSERT_EQ(nr.size(), 16u);
  EXPECT_EQ(nr[12], 140);

  // Multi-band levels 1 and 3 of use case 2 (a record: u32 mode, the
  // chroma flag, then a byte pair a level); the three use cases' records
  // come back at +12, +28 and +44, the others as they were.
  std::vector<uint8_t> const before = s.Send(CISP_CMD_CH_MBNR_CONFIG_GET, 0, 60);
  s.Send(CISP_CMD_CH_MBNR_CONFIG, 0, 32, [](uint8_t* p) {
    uint32_t const useCase = 2;
    std::memcpy(p + 12, &useCase, 4);
    p[16 + 2] = 11, p[17 + 2] = 12, p[27] = 1;
    p[16 + 6] = 31, p[17 + 6] = 32, p[29] = 1;
  });
  std::vector<uint8_t> const after = s.Send(CISP_CMD_CH_MBNR_CONFIG_GET, 0, 60);
  ASSERT_EQ(before.size(), 60u);
  ASSERT_EQ(after.size(), 60u);
  std::vector<uint8_t> expected = before;
  expected[44 + 7] = 11, expected[44 + 8] = 12, expected[44 + 11] = 31, expected[44 + 12] = 32;
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 12, after.end()),
            std::vector<uint8_t>(expected.begin() + 12, expected.end()));
}

}  // namespace

namespace {

// The full-resolution lens-shading table description lands in the channel's
// record in the controller's order with its flag set; the square-root tone
// curve switch reaches the processing control's channel descriptor, on and
// off; a description too short for its four words is refused.
TEST_F(ToneCommands, FullResolutionTableAndSquareRootCurveReachTheirRecords) {
  std::unique_ptr<fwtest::StreamSession> session = ConfiguredSession();
  ASSERT_NE(session, nullptr);
  fwtest::StreamSession& s = *session;
  auto* msc = static_cast<CDSControllerBase*>(CObject::GetByName("MSC"));
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_TRUE(msc != nullptr && pc != nullptr);
  EXPECT_EQ(msc->ChannelRecord(0)->fullResolutionLSCTable.set, 0);
  s.Send(CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET, 0, 20, [](uint8_t* p) {
    uint16_t const w[4] = {4032, 3024, 17, 13};
    std::memcpy(p + 12, w, 8);
  });
  EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  auto const& t = msc->ChannelRecord(0)->fullResolutionLSCTable;
  EXPECT_EQ(t.set, 1);
  EXPECT_EQ(std::vector<uint16_t>(t.description, t.description + 4), (std::vector<uint16_t>{17, 13, 4032, 3024}));

  for (uint8_t on : {uint8_t(5), uint8_t(0)}) {
    s.Send(CISP_CMD_CH_SQRT_TONECURVE_ENABLE, 0, 13, [on](uint8_t* p) { p[12] = on; });
    EXPECT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
    EXPECT_EQ(pc->Descriptor(0)->sqrtToneCurveEn, on != 0 ? 1 : 0);
  }

  fwtest::StreamSession shortOne(*this, Options());
  shortOne.Send(CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET, 0, 16);
  EXPECT_FALSE(shortOne.FirstFailure().empty());
}

// The multi-band filter's switch of a use case reaches its record (mode and
// chroma flag at the record's start); mode 1 for the preview (use case 0)
// falls back to 0 and the host reads the 0 back.
TEST_F(ToneCommands, MultiBandFilterSwitchReachesItsUseCasesRecord) {
  std::unique_ptr<fwtest::StreamSession> session = ConfiguredSession();
  ASSERT_NE(session, nullptr);
  fwtest::StreamSession& s = *session;
  auto enable = [&](uint32_t useCase, uint32_t mode, uint8_t chroma) {
    return s.Send(CISP_CMD_CH_MBNR_ENABLE, 0, 24, [&](uint8_t* p) {
      std::memcpy(p + 12, &useCase, 4), std::memcpy(p + 16, &mode, 4);
      p[20] = chroma;
    });
  };
  auto record = [&](uint32_t useCase) {
    std::vector<uint8_t> const got = s.Send(CISP_CMD_CH_MBNR_CONFIG_GET, 0, 60);
    uint32_t mode = 0xFFFFFFFFu;
    if (got.size() == 60) std::memcpy(&mode, got.data() + 12 + 16 * useCase, 4);
    return std::pair<uint32_t, int>(mode, got.size() == 60 ? got[12 + 16 * useCase + 4] : -1);
  };
  struct Case {
    char const* what;
    uint32_t useCase, mode;
    uint8_t chroma;
    uint32_t modeUsed;
  } const cases[] = {
      {"still, mode 1 with chroma", 2, 1, 1, 1},
      {"video, mode 0", 1, 0, 0, 0},
      {"preview, mode 1 falls back", 0, 1, 1, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> const reply = enable(c.useCase, c.mode, c.chroma);
    ASSERT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
    ASSERT_EQ(reply.size(), 24u);
    uint32_t back = 0;
    std::memcpy(&back, reply.data() + 16, 4);
    EXPECT_EQ(back, c.modeUsed) << "the mode the reply carries";
    std::pair<uint32_t, int> const r = record(c.useCase);
    EXPECT_EQ(r.first, c.modeUsed);
    EXPECT_EQ(r.second, c.chroma != 0 ? 1 : 0);
  }
  fwtest::StreamSession shortOne(*this, Options());
  shortOne.Send(CISP_CMD_CH_MBNR_ENABLE, 0, 20);
  EXPECT_FALSE(shortOne.FirstFailure().empty()) << "a command without its chroma byte";
}

// The bracket frames' tuning entries reach the frame history and processing
// control byte for byte; more than 21 entries are refused and leave both.
TEST_F(ToneCommands, BracketTuningReachesTheFrameHistoryAndProcessingControl) {
  std::unique_ptr<fwtest::StreamSession> session = ConfiguredSession();
  ASSERT_NE(session, nullptr);
  fwtest::StreamSession& s = *session;
  auto* pc = static_cast<CAlgoControl*>(CObject::GetByName("AlgoCtrl"));
  ASSERT_NE(pc, nullptr);
  CFramevaultVodo* fv = nullptr;
  for (char const* n : {"FlowFramevault", "Framevault"})
    if (fv == nullptr) fv = static_cast<CFramevaultVodo*>(CObject::GetByName(n));
  ASSERT_NE(fv, nullptr);
  auto send = [&](uint8_t count, uint8_t seed) {
    s.Send(CISP_CMD_CH_BRACKETING_TUNING_SET, 0, 1112, [&](uint8_t* p) {
      p[12] = count;
      for (uint32_t i = 0; i < 21 * 52; ++i) p[16 + i] = uint8_t(seed + i * 7);
      uint32_t const pool = 3;
      std::memcpy(p + 1108, &pool, 4);
    });
  };
  send(5, 1);
  ASSERT_TRUE(s.FirstFailure().empty()) << s.FirstFailure();
  sCIspBracketingTuningInfo const& held = pc->Descriptor(0)->bracketing;
  EXPECT_EQ(held.present, 1);
  EXPECT_EQ(held.count, 5);
  uint8_t const* e = reinterpret_cast<uint8_t const*>(held.entry);
  for (uint32_t i = 0; i < 21 * 52; ++i) ASSERT_EQ(e[i], uint8_t(1 + i * 7)) << "entry byte " << i;
  EXPECT_EQ(std::memcmp(fv->Descr(0)->bracketingTuning, &held, sizeof held), 0) << "the frame history's copy";

  send(22, 9);
  EXPECT_FALSE(s.FirstFailure().empty());
  EXPECT_EQ(held.count, 5);
  EXPECT_EQ(reinterpret_cast<uint8_t const*>(held.entry)[0], 1);
  EXPECT_EQ(fv->Descr(0)->bracketingTuning[0], 5);  // the count, where the frame history reads it
}

}  // namespace
