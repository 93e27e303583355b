// The depth filter's task through its command proxies: output
// configuration, properties (the register poke checked against the engine's
// window), the calibration copy in and out, the out-of-bound switches, the
// started channels and the use case of each pin.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "depth_engine.h"
#include "filters/GDE/CGDEProc.h"
#include "fwtest/framework.h"

namespace {

void OnFilter(std::function<void(CGDEProc&)> body) {
  fwtest::FrameworkStart start;
  start.stack = 65536;
  ASSERT_TRUE(fwtest::RunFramework(
      start,
      [&] {
        isp::InstallDepthEngine();
        isp::DepthEngine().SetPowered(true);
        auto* gde = new CGDEProc("GDE", nullptr, 30, 0);
        ASSERT_NE(gde, nullptr);
        ASSERT_NE(gde->Driver(), nullptr);
        gde->DbgLevelSet(10);
        gde->Start();
        body(*gde);
        gde->Stop();
        delete gde;
      },
      60 * board::kSecond));
}

TEST(GDEProc, OutputConfigurationSelectsTheUseCaseRecords) {
  OnFilter([](CGDEProc& gde) {
    struct Case {
      u32 channel;
      sGDEOutputConfig config;
      u32 useCase;
      bool sized;
    };
    Case const cases[] = {
        {3, {3, 640, 480, 1}, 0, true},   {3, {0, 320, 240, 0}, 0, false}, {3, {1, 320, 240, 4}, 0, true},
        {0, {4, 552, 656, 0}, 1, true},   {4, {2, 100, 100, 0}, 1, false}, {1, {5, 100, 100, 4}, 1, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.channel * 10 + c.config.mode);
      CGDEProc::sOutputRecord before = gde.Output(c.useCase);
      ASSERT_EQ(gde.OutputConfig(c.channel, c.config), 0);
      CGDEProc::sOutputRecord const& o = gde.Output(c.useCase);
      EXPECT_EQ(o.enabled, 1);
      EXPECT_EQ(o.width, c.sized ? c.config.width : before.width);
      EXPECT_EQ(o.height, c.sized ? c.config.height : before.height);
      EXPECT_EQ(o.flags, c.sized ? c.config.flags : before.flags);
      if (c.channel == 3) {  // front stereo follows the infrared camera's record
        EXPECT_EQ(gde.Output(2).enabled, 1);
        EXPECT_EQ(gde.Output(2).width, o.width);
        EXPECT_EQ(gde.Output(2).flags, o.flags);
      }
    }
    CGDEProc::sOutputRecord r0 = gde.Output(0), r1 = gde.Output(1), r2 = gde.Output(2);
    gde.OutputConfig(2, {3, 1, 1, 1});
    EXPECT_EQ(0, std::memcmp(&r0, &gde.Output(0), sizeof r0));
    EXPECT_EQ(0, std::memcmp(&r1, &gde.Output(1), sizeof r1));
    EXPECT_EQ(0, std::memcmp(&r2, &gde.Output(2), sizeof r2));
  });
}

TEST(GDEProc, RegisterPokeOnlyInsideTheEngineWindow) {
  OnFilter([](CGDEProc& gde) {
    gde.PropertyWrite(0, 0x400A, 0x080B8);
    gde.PropertyWrite(0, 0x400B, 0x12345);
    EXPECT_EQ(isp::DepthEngine().Reg(0x080B8), 0x12345u);
    gde.PropertyWrite(0, 0x400B, 0x777);  // the offset was used up
    EXPECT_EQ(isp::DepthEngine().Reg(0x080B8), 0x12345u);
    for (u32 off : {0x2F228u, 0x2F226u, 0x80000u, 0xFFFFFFF0u, 0x080B9u}) {
      SCOPED_TRACE(off);
      size_t log = fwtest::LogText().size();
      gde.PropertyWrite(0, 0x400A, off);
      gde.PropertyWrite(0, 0x400B, 0xBAD);
      EXPECT_NE(fwtest::LogText().find("outside the depth engine", log), std::string::npos);
    }
    gde.PropertyWrite(0, 0x400A, 0x2F224);  // the last word
    gde.PropertyWrite(0, 0x400B, 0x5A5A);
    EXPECT_EQ(isp::DepthEngine().Reg(0x2F224), 0x5A5Au);
    // Preset variant: the register type is reprogrammed on the next frame.
    gde.PropertyWrite(0, 0x400E, 2);
    EXPECT_EQ(gde.PresetVariant(), 2u);
    EXPECT_EQ(gde.RegsType(), u32(CGDEProc::kRegsNone));
    u32 powered = 7;
    gde.PropertyRead(0, 0x4008, &powered);
    EXPECT_EQ(powered, 0u);  // no power service: never powered
    for (u32 ch : {0u, 1u, 2u}) gde.EnableOutOfBoundDepth(ch, 1);
    EXPECT_EQ(gde.OutOfBound(0), 1);
    EXPECT_EQ(gde.OutOfBound(1), 1);
    EXPECT_EQ(gde.OutOfBound(2), 0);
  });
}

TEST(GDEProc, CalibrationCopiesInAndOutOnlyOnceLoaded) {
  OnFilter([](CGDEProc& gde) {
    std::vector<u8> cmd(13176 + 380, 0xEE);
    for (size_t i = 0; i < 13128; ++i) cmd[12 + i] = u8(i * 7);
    gde.CalDataSet(0, cmd.data());  // none loaded: nothing to overwrite
    std::vector<u8> got(13176 + 380, 0xEE);
    gde.CalDataGet(0, got.data());
    EXPECT_EQ(got[12], 0);
    auto cal = std::make_unique<sCIspCmdChGlentCalibration>();
    std::memset(cal.get(), 0, sizeof(*cal));
    gde.SetCalibration(cal.get());
    gde.CalDataSet(0, cmd.data());
    EXPECT_EQ(0, std::memcmp(cal.get(), cmd.data() + 12, 13128));
    EXPECT_EQ(gde.RegsType(), u32(CGDEProc::kRegsNone));
    gde.CalDataGet(0, got.data());
    EXPECT_EQ(got[12], 1);
    EXPECT_EQ(0, std::memcmp(got.data() + 20, cal.get(), 13128));
    WCEDepthConfig const& cfg = gde.Driver()->DepthConfig();
    EXPECT_EQ(0, std::memcmp(got.data() + 13176, &cfg, 380));
    i16 shiftX;
    std::memcpy(&shiftX, got.data() + 14, 2);
    EXPECT_EQ(shiftX, cfg.imageShiftX);
    gde.SetCalibration(nullptr);
  });
}

TEST(GDEProc, PinsGiveTheirUseCasesAndChannelsTheirMask) {
  OnFilter([](CGDEProc& gde) {
    struct Case {
      unsigned long pin;
      eCGDEUseCase useCase;
    };
    Case const cases[] = {{0, kGDEUseCaseStructuredLight},  {3 * 6 + 3, kGDEUseCaseStructuredLight},
                          {0 * 6 + 1, kGDEUseCaseRearPortrait}, {1 * 6 + 1, kGDEUseCaseRearPortrait},
                          {2 * 6 + 1, kGDEUseCaseFrontStereo},  {3 * 6 + 1, kGDEUseCaseFrontStereo},
                          {2 * 6 + 4, kGDEUseCaseSplitPD},      {1 * 6 + 2, kGDEUseCaseUnknown},
                          {4 * 6, kGDEUseCaseUnknown}};
    for (Case const& c : cases) {
      size_t log = fwtest::LogText().size();
      EXPECT_EQ(gde.GetUseCaseFromPin(c.pin), c.useCase) << c.pin;
      EXPECT_EQ(fwtest::LogText().find("unknown pin", log) != std::string::npos, c.useCase == kGDEUseCaseUnknown);
    }
    gde.ChannelStart(3);
    gde.ChannelStart(0);
    EXPECT_EQ(gde.StartedMask(), 0x9u);
    gde.ChannelStop(3, -1);
    EXPECT_EQ(gde.StartedMask(), 0x1u);
    EXPECT_NE(fwtest::LogText().find("WCE ChannelStopped ch 3."), std::string::npos);
    gde.ChannelStop(0, -1);
    EXPECT_EQ(gde.StartedMask(), 0u);
  });
}

}  // namespace
