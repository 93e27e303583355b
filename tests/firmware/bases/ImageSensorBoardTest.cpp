// The image-sensor interface as image capture sees it: every default of the
// interface, register lists that reach the chip model in bursts in order,
// and the operations with a body in the base.
#include <gtest/gtest.h>

#include <rtxcapi.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSensor.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "fwtest/board_test.h"
#include "fwtest/capture.h"
#include "i2c.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

using ImageSensor = fwtest::BoardTest;

// 10-bit 4032 x 3024, minimum 319 (Q8) frames per second.
sCImageSensorConfig const kModes[2] = {
    {0x229, 4032, 3024, 0, 0, 256, 7672, 319, 3448, 2717, 280800000, 0, 64, 21, 4, 8, 4, 1, 1},
    {0x229, 2016, 1512, 1, 1, 256, 7680, 256, 3448, 1358, 280800000, 1, 64, 21, 4, 0, 0, 1, 2},
};

// One row of the defaults table. Widening each answer to long long keeps a signed -1 apart from an
// unsigned 0xFFFFFFFF, and both occur as expected values.
struct Default {
  char const* name;
  std::function<long long(CImageSensor&)> call;
  long long expected;
};

TEST_F(ImageSensor, DefaultsAnswerAsTheInterfaceGivesThem) {
  // Mismatches are collected as text inside the task and reported after it, so one run lists every
  // wrong default instead of stopping at the first.
  static std::vector<std::string> wrong;
  std::string log;
  ASSERT_TRUE(RunInTask([] {
    auto* s = new TestSensor(nullptr, 0x1A, kModes, 2);
    // Set before the table runs, because the checks at the end look in the terminal log for
    // messages that some of these calls print.
    s->DbgLevelSet(10);
    u32 out = 0;
    sCIspCmdChSensorFPDCGet fpdc;
    PDAF::Sensor pdaf;
    // The 0xAA fill makes any byte that PDAFInfoGet leaves unwritten show up in the later scan for
    // nonzero bytes.
    memset(static_cast<void*>(&pdaf), 0xAA, sizeof pdaf);
    // Starts as true so that the expected false can only come from GetFixedPinHoleFocalLength
    // writing it.
    bool valid = true;
    // The rows run in order on one sensor, with no configuration selected, so sizes read as 0 and
    // the current configuration as -1. Some getters follow their setter on purpose: after
    // InverseBinningGainFactorSet(512) the factor still reads 256, which shows that the default
    // setter stores nothing.
    std::vector<Default> const table = {
        {"IDGet", [](CImageSensor& c) { return c.IDGet(); }, -1},
        {"ReservedGet", [](CImageSensor& c) { return c.ReservedGet(); }, -1},
        {"Reset", [](CImageSensor& c) { return c.Reset(); }, 0},
        {"Standby", [](CImageSensor& c) { return c.Standby(true); }, 0},
        {"FullLinkTraining", [](CImageSensor& c) { return c.FullLinkTraining(); }, 1},
        {"FastLinkTraining", [](CImageSensor& c) { return c.FastLinkTraining(); }, 1},
        {"LpdpLinkTraining", [](CImageSensor& c) { return c.LpdpLinkTraining(); }, 1},
        {"NumTestPatternsGet", [](CImageSensor& c) { return c.NumTestPatternsGet(); }, 0},
        {"CurrentConfigGet", [](CImageSensor& c) { return c.CurrentConfigGet(); }, -1},
        {"ChargePumpFreqMaxIndexGet", [](CImageSensor& c) { return c.ChargePumpFreqMaxIndexGet(); }, 0},
        {"ChargePumpFreqConfigSet", [](CImageSensor& c) { return c.ChargePumpFreqConfigSet(3); }, 0},
        {"ChargePumpFreqGet", [](CImageSensor& c) { return c.ChargePumpFreqGet(); }, 0},
        {"MipiFreqConfigSet(0)", [](CImageSensor& c) { return c.MipiFreqConfigSet(0); }, 0},
        {"MipiFreqConfigSet(1)", [](CImageSensor& c) { return c.MipiFreqConfigSet(1); }, 1},
        {"PixFreqConfigSet(0)", [](CImageSensor& c) { return c.PixFreqConfigSet(0); }, 1},
        {"MipiFreqGet", [](CImageSensor& c) { return c.MipiFreqGet(0); }, 0},
        {"LpdpFreqGet", [](CImageSensor& c) { return c.LpdpFreqGet(); }, 0},
        {"PixFreqGet", [](CImageSensor& c) { return c.PixFreqGet(); }, 0},
        {"CurrAgileFreqArraySet(1)", [](CImageSensor& c) { return c.CurrAgileFreqArraySet(1, nullptr, 0); }, 1},
        {"MainClockGet", [](CImageSensor& c) { return (long long)c.MainClockGet(); }, 0},
        {"ExposureUpdateDelayGet", [](CImageSensor& c) { return c.ExposureUpdateDelayGet(); }, 1},
        {"GainUpdateDelayGet", [](CImageSensor& c) { return c.GainUpdateDelayGet(); }, 0},
        {"IsUpdateAllowed", [](CImageSensor& c) { return c.IsUpdateAllowed(); }, 1},
        {"FineIntegrationGet", [](CImageSensor& c) { return c.FineIntegrationGet(); }, 0},
        {"coarseIntLinesMinGet", [](CImageSensor& c) { return c.coarseIntLinesMinGet(); }, 1},
        {"StreamingStartSimulate", [](CImageSensor& c) { return c.StreamingStartSimulate(); }, 0},
        {"StreamingStopSimulate", [](CImageSensor& c) { return c.StreamingStopSimulate(); }, 0},
        {"StreamingStart(3)", [](CImageSensor& c) { return c.StreamingStart(1, 2, 3); }, 0},
        {"StreamingStart(4)", [](CImageSensor& c) { return c.StreamingStart(1, 2, 3, 4); }, 0},
        {"ReservedQueryA", [](CImageSensor& c) { return c.ReservedQueryA(); }, 1},
        {"ReservedQueryB", [](CImageSensor& c) { return c.ReservedQueryB(); }, 0},
        {"TotalVSizeGet", [](CImageSensor& c) { return c.TotalVSizeGet(); }, 0},
        {"TotalHSizeGet", [](CImageSensor& c) { return c.TotalHSizeGet(); }, 0},
        {"SplitPDLineLengthGet", [](CImageSensor& c) { return c.SplitPDLineLengthGet(); }, 0},
        {"ExposureMarginLinesGet", [](CImageSensor& c) { return c.ExposureMarginLinesGet(); }, 0},
        {"OffsetForSifrRDHeightGet", [](CImageSensor& c) { return c.OffsetForSifrRDHeightGet(); }, 0},
        {"InverseBinningGainFactorSet", [](CImageSensor& c) { return c.InverseBinningGainFactorSet(512); }, 0},
        {"InverseBinningGainFactorGet", [](CImageSensor& c) { return c.InverseBinningGainFactorGet(); }, 256},
        {"BinningFactorGet", [](CImageSensor& c) { return c.BinningFactorGet(); }, 1},
        {"SensorTemperatureReadGet", [](CImageSensor& c) { return (long long)c.SensorTemperatureReadGet(); }, -1},
        {"SensorTemperatureGet", [](CImageSensor& c) { return (long long)c.SensorTemperatureGet(); }, 0},
        {"ContextSwitchConfigGet", [](CImageSensor& c) { return c.ContextSwitchConfigGet(0); }, 65535},
        {"SifrReadoutOffsetQuery", [](CImageSensor& c) { return c.SifrReadoutOffsetQuery(77); }, 77},
        {"SensorExtraVBGet", [](CImageSensor& c) { return c.SensorExtraVBGet(); }, 0},
        {"PerModuleLSCGet", [](CImageSensor& c) { return c.PerModuleLSCGet(nullptr, 0); }, 0},
        {"IsMonochromeSensor", [](CImageSensor& c) { return c.IsMonochromeSensor(); }, 0},
        {"BLCUpdateSuspend", [](CImageSensor& c) { return c.BLCUpdateSuspend(); }, 0},
        {"BLCUpdateResume", [](CImageSensor& c) { return c.BLCUpdateResume(); }, 0},
        {"BlackLevelClampEnable", [](CImageSensor& c) { return c.BlackLevelClampEnable(true); }, 0},
        {"IsStreaming", [](CImageSensor& c) { return c.IsStreaming(); }, 0},
        {"IsHDRConfiguration", [](CImageSensor& c) { return c.IsHDRConfiguration(0); }, 0},
        {"IsNonQudraConfiguration", [](CImageSensor& c) { return c.IsNonQudraConfiguration(0); }, 0},
        {"IsPhotoConfiguration", [](CImageSensor& c) { return c.IsPhotoConfiguration(0); }, 0},
        {"HDRUpdateDelayGet", [](CImageSensor& c) { return c.HDRUpdateDelayGet(); }, 0},
        {"HdrRatioGet", [](CImageSensor& c) { return c.HdrRatioGet(); }, 256},
        {"SIFRRatioGet", [](CImageSensor& c) { return c.SIFRRatioGet(); }, 256},
        {"IsSifrSupported", [](CImageSensor& c) { return c.IsSifrSupported(); }, 0},
        {"SifrSkipRatioGet", [](CImageSensor& c) { return c.SifrSkipRatioGet(); }, 0},
        {"SplitPDAEGet", [](CImageSensor& c) { return c.SplitPDAEGet(); }, 0},
        {"SetBinningMode", [](CImageSensor& c) { return c.SetBinningMode(1); }, 0},
        {"getSensorSerialNumString",
         [](CImageSensor& c) { return (long long)(c.getSensorSerialNumString() != nullptr); }, 0},
        {"ReservedQueryE", [](CImageSensor& c) { return c.ReservedQueryE(); }, 0},
        {"NonImageDataMaxSizeGet", [](CImageSensor& c) { return c.NonImageDataMaxSizeGet(); }, 0},
        {"StreamInfoGet first byte", [](CImageSensor& c) { return c.StreamInfoGet()->bytes[0]; }, 1},
        {"FocusPixelMaxCountGet", [](CImageSensor& c) { return c.FocusPixelMaxCountGet(); }, 0},
        {"OisCalDataGet", [](CImageSensor& c) { return c.OisCalDataGet(nullptr); }, 1},
        {"ApsCalDataGet", [](CImageSensor& c) { return c.ApsCalDataGet(nullptr); }, 1},
        {"UpdateApsCalData", [](CImageSensor& c) { return c.UpdateApsCalData(nullptr); }, 1},
        {"DistCalDataGet", [](CImageSensor& c) { return c.DistCalDataGet(nullptr); }, 1},
        {"ExtBaseCalDataGet", [](CImageSensor& c) { return c.ExtBaseCalDataGet(nullptr); }, 1},
        {"DacFromPFL", [](CImageSensor& c) { return c.DacFromPFL(0, nullptr); }, 1},
        {"ExtBaseCalDataSet", [](CImageSensor& c) { return c.ExtBaseCalDataSet(nullptr); }, 1},
        {"OisCalFudgeFactorSet", [](CImageSensor& c) { return c.OisCalFudgeFactorSet(1); }, 0},
        {"PDPPresetGet", [](CImageSensor& c) { return c.PDPPresetGet(); }, 0},
        {"GetEmbDataHdrSize", [](CImageSensor& c) { return c.GetEmbDataHdrSize(); }, 0},
        {"ReservedQueryF", [](CImageSensor& c) { return c.ReservedQueryF(); }, 0},
        {"ReservedQueryG", [](CImageSensor& c) { return c.ReservedQueryG(); }, 1},
        {"CreateNewConfig", [](CImageSensor& c) { return c.CreateNewConfig(nullptr); }, 0xFFFFFFFFll},
        {"MultiCameraSyncModeGet", [](CImageSensor& c) { return c.MultiCameraSyncModeGet(); }, 0},
        {"InterfaceType", [](CImageSensor& c) { return c.InterfaceType(); }, 0},
        {"GetLPDPChannelAssignment", [](CImageSensor& c) { return c.GetLPDPChannelAssignment(); }, -1},
        {"GetProjectID", [](CImageSensor& c) { return c.GetProjectID(); }, 0},
        {"GetProjectVer", [](CImageSensor& c) { return c.GetProjectVer(); }, 0},
        {"ReservedQueryH", [](CImageSensor& c) { return c.ReservedQueryH(); }, 0},
        {"ModuleLEDDriverGet", [](CImageSensor& c) { return c.ModuleLEDDriverGet(); }, 0},
        {"AttachSema", [](CImageSensor& c) { return c.AttachSema(0, 0, 0); }, 0},
        {"SensorHsOutputLevelSet", [](CImageSensor& c) { return c.SensorHsOutputLevelSet(1); }, 1},
        {"ValidateConfig", [](CImageSensor& c) { return c.ValidateConfig(0); }, 0},
        {"SecureBootSeqSet", [](CImageSensor& c) { return c.SecureBootSeqSet(nullptr, 0); }, 1},
        {"EmbeddedDataSet", [](CImageSensor& c) { return c.EmbeddedDataSet(true); }, 1},
        {"SensorVersionGet", [](CImageSensor& c) { return c.SensorVersionGet(); }, 0},
        {"IsGlobalShutter", [](CImageSensor& c) { return c.IsGlobalShutter(); }, 0},
        {"PublicKeyGet", [](CImageSensor& c) { return c.PublicKeyGet(nullptr, 0); }, 0},
        {"PublicKeySet", [](CImageSensor& c) { return c.PublicKeySet(nullptr, 0); }, 0},
        {"IsBootRequired", [](CImageSensor& c) { return c.IsBootRequired(); }, 0},
        {"ReservedQueryI", [](CImageSensor& c) { return c.ReservedQueryI(); }, 1},
        {"Boot", [](CImageSensor& c) { return c.Boot(); }, 1},
        {"IsSifrOnGet", [](CImageSensor& c) { return c.IsSifrOnGet(); }, 0},
        {"SifrBinningFactorGet", [](CImageSensor& c) { return c.SifrBinningFactorGet(); }, 1},
        {"GetFrameCount", [](CImageSensor& c) { return c.GetFrameCount(); }, -1},
        {"FrameSizeQuery", [](CImageSensor& c) { return c.FrameSizeQuery(1234); }, 1234},
        {"FPDCGet(null)", [](CImageSensor& c) { return c.FPDCGet(nullptr); }, 1},
        {"SplitPDInfoGet", [](CImageSensor& c) { return (long long)(c.SplitPDInfoGet() != nullptr); }, 0},
        {"SplitPDZoomSet", [](CImageSensor& c) { return c.SplitPDZoomSet(1, 2, 3, 4); }, 0},
        {"SplitPDEnable", [](CImageSensor& c) { return c.SplitPDEnable(true); }, -1},
        {"ReservedQueryM", [](CImageSensor& c) { return c.ReservedQueryM(); }, -1},
        {"ReservedQueryN", [](CImageSensor& c) { return c.ReservedQueryN(); }, 0},
        {"SensorCookieGet", [](CImageSensor& c) { return (long long)c.SensorCookieGet(); }, 0xFFFFFFFFll},
        {"IsReadOutWindowSupported", [](CImageSensor& c) { return c.IsReadOutWindowSupported(); }, 1},
        {"IsTofSensor", [](CImageSensor& c) { return c.IsTofSensor(); }, 0},
        {"NVMDataGet without data", [](CImageSensor& c) { return c.NVMDataGet(0, nullptr, 10, false); }, 0},
        {"PowerStateGet", [](CImageSensor& c) { return c.PowerStateGet(); }, 0},
    };
    for (auto const& d : table) {
      // Rows are called through the CImageSensor interface, so virtual dispatch also reaches
      // whatever TestSensor overrides.
      long long got = d.call(*s);
      if (got != d.expected)
        wrong.push_back(std::string(d.name) + " = " + std::to_string(got) + ", not " + std::to_string(d.expected));
    }
    // The defaults with an output.
    if (s->IsContextSwitchRequired(7, &out) != 65535 || out != 7) wrong.push_back("IsContextSwitchRequired");
    // Filled first, so a zero in words[5] proves that the call cleared it. The null form of the
    // same call is a table row and answers 1.
    memset(&fpdc, 0xAA, sizeof fpdc);
    if (s->FPDCGet(&fpdc) != 0 || fpdc.words[5] != 0) wrong.push_back("FPDCGet");
    s->PDAFInfoGet(2, &pdaf);
    // Scans the whole object as raw bytes, padding included, up to the address just past its end.
    if (std::any_of(reinterpret_cast<u8 const*>(&pdaf), reinterpret_cast<u8 const*>(&pdaf + 1),
                    [](u8 b) { return b != 0; }))
      wrong.push_back("PDAFInfoGet");
    // Two results at once: a length of 0.0 and the flag turned to false, which tells the caller
    // not to use that length.
    if (s->GetFixedPinHoleFocalLength(&valid) != 0.0f || valid) wrong.push_back("GetFixedPinHoleFocalLength");
    // The nines are sentinels: the default must zero all three info words and the count, as a
    // caller would otherwise read an empty table as nine entries.
    u32 info[3] = {9, 9, 9}, count = 9;
    s->StaticDefectTableGet(0, info, &count, nullptr);
    if (info[0] || info[1] || info[2] || count) wrong.push_back("StaticDefectTableGet");
    u32 modes = 9;
    if (s->BinningModeSupportGet(&modes) != 0 || modes != 0) wrong.push_back("BinningModeSupportGet");
    // Checking the first and last of the four levels shows that the default clears up to the count
    // it was given.
    u16 bl[4] = {1, 2, 3, 4};
    s->ReadBlackLevel(bl, 4);
    if (bl[0] || bl[3]) wrong.push_back("ReadBlackLevel");
    // The option byte of a new sensor is 0xFF rather than 0, and here no module-memory store has
    // been read yet.
    if (s->ModuleInfo()->moduleOption != 0xFF) wrong.push_back("module option byte");
  }));
  // Read after the task has ended, so it holds everything the calls printed.
  log = TerminalText();
  for (auto const& w : wrong) ADD_FAILURE() << w;
  EXPECT_NE(log.find("Fast Link Training not supported."), std::string::npos) << log;
  EXPECT_NE(log.find("TestSensor: Custom sensor configuration not supported!"), std::string::npos);
  EXPECT_NE(log.find("TestSensor: context switch not implemented|"), std::string::npos);
}

// Checks the values worked out from a mode record. Some calls name a configuration and others use
// the selected one, so the two records differ in size, offset and binning to tell these apart.
TEST_F(ImageSensor, ModeRecordsGiveTimesLimitsAndRegions) {
  static u32 maxIt, minEit, pixMax, bracket;
  static float minFrame, readOut;
  static sSensorRect rect;
  static u16 x, y;
  static sSensorHDRInfo hdr;
  static u32 shutter[3];
  static int binned[2];
  ASSERT_TRUE(RunInTask([] {
    auto* s = new TestSensor(nullptr, 0x1A, kModes, 2);
    // The calls without a configuration argument need a selected mode; before this, TotalHSizeGet
    // would answer 0 and the line arithmetic below would mean nothing.
    s->ConfigSet(0);
    maxIt = s->MaxIntegrationTimeGet(0);
    minEit = s->MinEITGet(0);
    pixMax = s->PixelMaxValueGet(1);
    bracket = s->GetMinVSizeForBracketing();
    minFrame = s->MinFrameTimeGet();
    readOut = s->ReadOutTimeGet();
    // Asks for record 1 while record 0 is selected, so the expected 2016 x 1512 shows that the
    // argument decides.
    s->ImageDataRegionGet(1, &rect);
    // 0xFFFFFFFF stands for the selected configuration: the offsets 8 and 4 are those of record 0,
    // where record 1 has 0 and 0.
    s->ReadOutOffsetGet(&x, &y, 0xFFFFFFFFu);
    // Mode 0 is not an HDR mode, so the requested ratio of 512 is not taken over: the answer stays
    // at 256, which is 1.0 in Q8.
    s->HDRConfigGet(0, 512, &hdr);
    u16 L = s->TotalHSizeGet();
    // Shutter values are in pixel clocks and come back as whole lines, rounded down but not below
    // one line. With L = 3448, 3447 gives 3448, 6901 gives 6896, and 3448 stays as it is.
    shutter[0] = s->SensorShutterValueQuery(L - 1);
    shutter[1] = s->SensorShutterValueQuery(2 * L + 5);
    shutter[2] = s->SensorShutterValueQuery(L);
    binned[0] = s->ConfigBinningModeGet(0);
    binned[1] = s->ConfigBinningModeGet(1);
  }));
  // The longest exposure is one frame at the minimum rate, in microseconds: 1000000 * 256 / 319 =
  // 802507.8, with the fraction dropped.
  EXPECT_EQ(maxIt, 802507u);
  // One line of 3448 clocks, since the default minimum is one integration line.
  EXPECT_EQ(minEit, 3448u);
  EXPECT_EQ(pixMax, 4095u);
  EXPECT_EQ(bracket, 2717u);
  // Lines times clocks per line over the pixel clock: 2717 * 3448 / 280.8 MHz is about 33362.6
  // microseconds. The tolerance leaves room for float rounding.
  EXPECT_NEAR(minFrame, 2717 * 3448 * 1e6 / 280800000.0, 0.1);
  // Uses the 3024 image rows instead of the 2717 total lines, giving about 37132.3 microseconds.
  EXPECT_NEAR(readOut, 3024 * 3448 * 1e6 / 280800000.0, 0.1);
  EXPECT_EQ(rect.width, 2016);
  EXPECT_EQ(rect.height, 1512);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(hdr.kind, 0u);
  EXPECT_EQ(hdr.ratio, 256);
  EXPECT_EQ(hdr.blackLevel, 64);
  // Full scale of 10-bit data, 2^10 - 1.
  EXPECT_EQ(hdr.whiteLong, 1023u);
  EXPECT_EQ(shutter[0], 3448u);
  EXPECT_EQ(shutter[1], 2 * 3448u);
  EXPECT_EQ(shutter[2], 3448u);
  EXPECT_EQ(binned[0], 0);
  EXPECT_EQ(binned[1], 1);
}

// Runs the base operations that do real work against TestSensor, which counts reloads, logs gain
// and exposure calls and can be told to fail one kind of call.
TEST_F(ImageSensor, BodiesOfTheBase) {
  static u32 got[4], reloads;
  static u8 copy[16];
  static int agile[4];
  static u16 prev[2];
  static int ae[2];
  static u32 calls[8][2];
  static u8 crc[2];
  static u8 results[4];
  static u32 gx[5], gy[3];
  ASSERT_TRUE(RunInTask([] {
    auto* s = new TestSensor(nullptr, 0x1A, kModes, 2);
    u8* nvm = (u8*)_lumoCalloc(100, 1);
    // Each byte holds its own index, so a copied byte tells which offset it came from.
    for (int i = 0; i < 100; ++i) nvm[i] = u8(i);
    s->SetNvm(nvm, 100);
    // Only 10 bytes remain after offset 90, so the request for 100 is cut to 10. That also keeps
    // the copy inside the 16-byte buffer.
    got[0] = s->NVMDataGet(90, copy, 100, false);
    got[1] = s->NVMDataGet(100, copy, 10, true);
    // With no destination the call still reports the 3 bytes available; the flag makes it reload
    // the memory first.
    got[2] = s->NVMDataGet(5, nullptr, 3, true);
    reloads = s->reloads;
    // Three frequencies make 0 to 2 the valid indices, so the last call below, with 3, is refused
    // with 1.
    s->SetAgileCount(3);
    agile[0] = s->CurrAgileFreqArraySet(0, nullptr, 0);
    agile[1] = s->CurrAgileFreqArraySet(2, nullptr, 0);
    prev[0] = s->PreviousAgileIndexGet();
    // Selecting the index already in use must not shift the history: the previous index stays 0
    // and does not become 2.
    agile[2] = s->CurrAgileFreqArraySet(2, nullptr, 0);
    prev[1] = s->PreviousAgileIndexGet();
    agile[3] = s->CurrAgileFreqArraySet(3, nullptr, 0);
    // The exposure conversion needs the clock: 1000 microseconds at 280.8 MHz are 280800 clocks,
    // the fourth logged call.
    s->MainClockSet(280800000);
    ae[0] = s->AESettingsUpdate(512, 1000, 300);
    s->ExposureTimeUpdate(1000);
    // Makes calls of kind 2, the exposure, fail from here on, so the second update returns 1 after
    // its analog gain and exposure calls.
    s->failKind = 2;
    ae[1] = s->AESettingsUpdate(256, 5, 256);
    // Copies the log out of the sensor; both arrays must keep the same shape, eight rows of kind
    // and value.
    memcpy(calls, s->calls, sizeof calls);
    u8 const digits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // A length of 0 reads no data and yields the starting value, 0.
    crc[0] = CImageSensor::ComputeCRC8(digits, 0, 3);
    // 0xF4 is the well-known check value of this CRC-8 over the digits 1 to 9, with a zero start
    // and no bit reflection.
    crc[1] = CImageSensor::ComputeCRC8(digits, 9, 3);  // polynomial x^8 + x^2 + x + 1
    // Each entry names a register and, last, the default used when that register is missing from
    // the list.
    sRegSearchEntry const search[4] = {{0x10, 0, 0xA1}, {0x11, 0, 0xA2}, {0x12, 0, 0xA3}, {0x13, 0, 0xA4}};
    // Register and value alternate, so four numbers make two pairs. The value 0x1B2 is wider than
    // a byte and is stored as 0xB2.
    u16 const pairs[4] = {0x11, 0x1B2, 0x13, 0x04};
    // 0xEE is neither a listed value nor a default, so a result left untouched can be recognised.
    memset(results, 0xEE, sizeof results);
    // Run once without and once with defaults, each time with one missing register and one
    // present: 0x10 stays 0xEE and 0x11 gives 0xB2, then 0x12 gives its default 0xA3 and 0x13
    // gives 0x04.
    s->RegisterListSearch(search, 2, pairs, 2, results, false);
    s->RegisterListSearch(search + 2, 2, pairs, 2, results + 2, true);
    // Grid positions include both ends, so the step divides by one less than the count: 400 / 4 =
    // 100 across and (30 - 10) / 2 = 10 down.
    s->PerModuleComputeUniformLSCGridPos(5, 3, 0, 400, 10, 30, gx, gy);
  }));
  EXPECT_EQ(got[0], 10u);
  EXPECT_EQ(copy[0], 90);
  EXPECT_EQ(got[1], 0u);
  EXPECT_EQ(got[2], 3u);
  EXPECT_EQ(reloads, 1u);  // only the reload asked for, not the read past the end
  EXPECT_EQ(agile[0], 0);
  EXPECT_EQ(agile[1], 0);
  EXPECT_EQ(prev[0], 0);
  EXPECT_EQ(agile[2], 0);
  EXPECT_EQ(prev[1], 0);
  EXPECT_EQ(agile[3], 1);
  EXPECT_EQ(ae[0], 0);
  EXPECT_EQ(ae[1], 1);
  // Analog gain, exposure, digital gain; microseconds become clocks; a
  // failing exposure stops the update.
  u32 const want[7][2] = {{1, 512}, {2, 1000}, {3, 300}, {2, 280800}, {1, 256}, {2, 5}, {0, 0}};
  // The seventh row must still be zero: it is where a digital gain call would stand if the update
  // had gone on after the failed exposure.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(calls[i][0], want[i][0]) << i;
    EXPECT_EQ(calls[i][1], want[i][1]) << i;
  }
  EXPECT_EQ(crc[0], 0);
  EXPECT_EQ(crc[1], 0xF4);
  EXPECT_EQ(results[0], 0xEE);  // missing, no defaults: unchanged
  EXPECT_EQ(results[1], 0xB2);
  EXPECT_EQ(results[2], 0xA3);  // missing, defaults kept
  EXPECT_EQ(results[3], 0x04);
  EXPECT_EQ(std::vector<u32>(gx, gx + 5), (std::vector<u32>{0, 100, 200, 300, 400}));
  EXPECT_EQ(std::vector<u32>(gy, gy + 3), (std::vector<u32>{10, 20, 30}));
}

// Register lists go to the chip in bursts of consecutive registers, at most
// 59 bytes each, in list order; the queued form fires them in one trigger.
TEST_F(ImageSensor, RegisterListsReachTheChipInBurstsInOrder) {
  // Static, so the pointer handed to the bus model stays valid after the test body returns. The
  // chip answers at 0x10 and takes two-byte register addresses.
  static chips::RegisterChip chip(0x10, 2);
  // The range has to cover every register written below, from 0x0100 up to 0x037B.
  chip.DefineRange(0x0100, 0x300);
  chips::Bus(0).Attach(&chip);
  static u32 events[3][3];
  static u32 eventCount;
  static int queued, custom;
  ASSERT_TRUE(RunInTask([] {
    auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
    KS_delay(0, 2);
    auto* s = new TestSensor(bus, 0x10, kModes, 2);
    // Three neighbouring registers and a distant one make two bursts. The value 0x122 goes out as
    // 0x22, as each register takes one byte.
    sCImageSensorRegister const list[4] = {{0x0100, 0x11}, {0x0101, 0x122}, {0x0102, 0x33}, {0x0200, 0x44}};
    s->sendSensorConfig(4, list);
    static sCImageSensorRegister sixty[60];
    // One register more than a burst holds, so the list splits into 59 and 1. The values 0x100 to
    // 0x13B arrive as their low bytes, 0 to 59.
    for (int i = 0; i < 60; ++i) sixty[i] = {u16(0x0300 + i), u16(0x100 + i)};
    s->sendSensorConfig(60, sixty);
    // Reuses the array for other registers and values, so the queued writes can be told from the
    // direct ones in the chip.
    for (int i = 0; i < 60; ++i) sixty[i] = {u16(0x0340 + i), u16(0x80 + i)};
    queued = s->sendSensorConfigQueued(60, sixty);
    // The queued transfers may finish after the call returns; the wait lets them reach the chip
    // before the events are read.
    KS_delay(0, 10);
    // Read before the custom settings are sent, so it covers the three lists only, at two bursts
    // each.
    eventCount = s->EventCountGet();
    for (int i = 0; i < 3; ++i) {
      sSensorEvent const& e = s->EventLogGet()[i];
      events[i][0] = e.type;
      events[i][1] = e.pair.first;
      events[i][2] = e.pair.second;
    }
    u16 regs[2] = {0x0250, 0x0251};
    u8 values[2] = {0x5A, 0xA5};
    // This call only stores the pairs; CustomSettingsProgram below sends them.
    s->CustomSettingsSet(2, regs, values);
    custom = s->CustomSettingsProgram();
  }));
  auto const& t = chips::Bus(0).transfers;
  // An assertion, because the checks below index into the transfers and would read past the end of
  // a shorter list.
  ASSERT_EQ(t.size(), 8u);
  std::vector<size_t> sizes;
  for (auto const& x : t) sizes.push_back(x.bytes.size());
  // Each size is two address bytes plus the data. The two custom registers are neighbours, yet
  // they go out as separate three-byte transfers instead of one burst.
  EXPECT_EQ(sizes, (std::vector<size_t>{2 + 3, 2 + 1, 2 + 59, 2 + 1, 2 + 59, 2 + 1, 3, 3}));
  EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0x01, 0x00, 0x11, 0x22, 0x33}));
  EXPECT_EQ(t[1].bytes, (std::vector<uint8_t>{0x02, 0x00, 0x44}));
  // The split falls at 0x0300 + 59 = 0x033B, whose low address byte is checked here.
  EXPECT_EQ(t[3].bytes[1], 0x3B);  // the sixtieth register starts its own burst
  EXPECT_EQ(queued, 0);
  for (int i = 0; i < 60; ++i) {
    // Reads the chip's registers and not the transfers, so a burst sent to the wrong address would
    // fail here even if its length were right.
    EXPECT_EQ(chip.Value(uint16_t(0x0300 + i)), uint8_t(i)) << i;
    EXPECT_EQ(chip.Value(uint16_t(0x0340 + i)), uint8_t(0x80 + i)) << i;
  }
  // Two events for each of the three lists: one per burst, not one per register.
  EXPECT_EQ(eventCount, 6u);
  EXPECT_EQ(events[0][0], 5u);
  EXPECT_EQ(events[0][1], 0x0001u);  // 0x0100 in the byte order it was sent
  EXPECT_EQ(events[0][2], 0x2211u);  // the first two data bytes, first low
  // The second burst starts at 0x0200, shown in the same byte order as the first.
  EXPECT_EQ(events[1][1], 0x0002u);
  EXPECT_EQ(custom, 0);
  EXPECT_EQ(chip.Value(0x0250), 0x5A);
  EXPECT_EQ(chip.Value(0x0251), 0xA5);
}

// A list longer than the blank allows (or the FIFO) is refused as a whole.
TEST_F(ImageSensor, AQueuedListThatDoesNotFitIsRefused) {
  static chips::RegisterChip chip(0x10, 2);
  chip.DefineRange(0x0100, 0x200);
  chips::Bus(0).Attach(&chip);
  static int rc, customRc;
  static u16 kept;
  ASSERT_TRUE(RunInTask([] {
    auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
    KS_delay(0, 2);
    auto* s = new TestSensor(bus, 0x10, kModes, 2);
    static sCImageSensorRegister many[130];
    // Steps of two leave a gap after each register, so no two can share a burst and the list needs
    // as many bursts as it has entries.
    for (int i = 0; i < 130; ++i) many[i] = {u16(0x0100 + 2 * i), u16(i)};  // 130 bursts of one byte
    rc = s->sendSensorConfigQueued(130, many);
    static u16 regs[70];
    static u8 values[70];
    // 70 settings are more than the store holds: the first 64 are kept and the call still answers
    // 0, so a caller has to read the count to notice the cut.
    customRc = s->CustomSettingsSet(70, regs, values);
    kept = s->CustomSettingsCount();
  }));
  EXPECT_EQ(rc, 3);
  // Nothing at all went out: the queued list is checked before its first burst, and storing custom
  // settings does not touch the bus.
  EXPECT_EQ(chips::Bus(0).transfers.size(), 0u);
  EXPECT_EQ(customRc, 0);
  EXPECT_EQ(kept, 64);
}

// Module-memory stores as the parsers will fill them (stand-ins here): the
// module information takes what they hold, and only from stores that pass
// their check.
class Serial : public CNVStorageSerialNumber {
 public:
  // Cleared by the test to make Validate fail while the getters would still deliver data, so
  // ignoring the check would show in the module information.
  bool ok = true;
  bool Validate() override { return ok; }
  bool GetDate(sNVStorageDate* d) override {
    *d = {2026, 51, 5};
    return true;
  }
  // Writes seven bytes, so the caller's buffer must hold at least that many. The values all
  // differ, which shows where each one ends up.
  bool GetModuleConfig(u8* c) override {
    u8 const v[7] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
    memcpy(c, v, 7);
    return true;
  }
  s32 GetModuleID() override { return 77; }
  s32 GetNVMRevision() override { return 3; }
  // Twenty characters, three more than the module information keeps, so that the cut is exercised.
  char const* GetSerialNumString() override { return "ABCDEFGHJKLMNPQRSTUV"; }
};

// Gives ratios for two light sources with one of them missing, so scaling and the absent case are
// covered in one pass.
class Colour : public CNVStorageColorCal {
 public:
  bool Validate() override { return true; }
  s32 GetMode() override { return 1; }
  // With this factor the ratios come out four times as large: 100, 200 and 300 become 400, 800 and
  // 1200.
  u32 GetScaleFactor() override { return 2; }
  s32 GetRgA() override { return 100; }
  s32 GetBgA() override { return 0; }  // absent
  s32 GetRgD50() override { return 200; }
  s32 GetBgD50() override { return 300; }
};

TEST_F(ImageSensor, ModuleMemoryStoresFillTheModuleInformation) {
  static sCImageSensorModuleInfo before, after;
  static std::string info;
  ASSERT_TRUE(RunInTask([] {
    auto* s = new TestSensor(nullptr, 0x1A, kModes, 2);
    Serial bad;
    bad.ok = false;
    // The failing store goes first, on the same sensor, so the later fill also shows that a
    // refused store does not block a good one. Absent stores are passed as null.
    s->NVStorageInit(&bad, nullptr, nullptr, nullptr);
    // A copy by value, because the second initialisation changes the same structure.
    before = *s->ModuleInfo();
    Serial serial;
    Colour colour;
    s->NVStorageInit(&serial, &colour, nullptr, nullptr);
    after = *s->ModuleInfo();
    // Info prints line and frame totals of the selected mode, so a mode has to be chosen before
    // the capture.
    s->ConfigSet(0);
    fwtest::Printed().clear();
    s->Info(fwtest::CapturePrint);
    info = fwtest::Printed();
  }));
  // Identifier and year are still 0 although the store would have answered 77 and 2026.
  EXPECT_EQ(before.moduleIdentifier, 0u);
  EXPECT_EQ(before.moduleYear, 0);
  EXPECT_EQ(after.moduleIdentifier, 77u);
  // The string is cut and still terminated; STREQ would run on past the field if the terminator
  // were missing.
  EXPECT_STREQ(after.moduleSerialNumString, "ABCDEFGHJKLMNPQRS");  // 17 characters
  EXPECT_EQ(after.moduleYear, 2026);
  EXPECT_EQ(after.moduleWorkWeek, 51);
  EXPECT_EQ(after.moduleDayofWeek, 5);
  EXPECT_EQ(after.configByte0, 0xC0);
  EXPECT_EQ(after.moduleIntegrator, 0xC1);
  EXPECT_EQ(after.lensId, 0xC2);
  // The two presence fields hold 1 or 0, unlike the fields around them, which take a configuration
  // byte whole.
  EXPECT_EQ(after.lensPresent, 1);
  EXPECT_EQ(after.irFilterId, 0xC4);
  EXPECT_EQ(after.irFilterPresent, 0);
  EXPECT_EQ(after.moduleBuild, 0xC6);
  EXPECT_EQ(after.moduleMemoryRevision, 3u);
  EXPECT_EQ(after.colorCalMode, 1);
  EXPECT_EQ(after.colorCal1[0], 400);
  // A ratio of 0 means absent and stays 0 while its neighbours are scaled.
  EXPECT_EQ(after.colorCal1[1], 0);
  EXPECT_EQ(after.colorCal1[2], 800);
  EXPECT_EQ(after.colorCal1[3], 1200);
  // Mode 1 puts its results in colorCal1; the first entry of the other array stays at zero.
  EXPECT_EQ(after.colorCal0[0], 0);
  EXPECT_NE(info.find("  TotalH: 3448, microsecondPerHLine (us) "), std::string::npos) << info;
  EXPECT_NE(info.find("  TotalV: 2717, OneFrameTime (us) "), std::string::npos);
  // The identifier is printed in decimal: 0xC2 is 194.
  EXPECT_NE(info.find("  Lens Id: 194\n"), std::string::npos);
  // No focus line is expected here, even though the serial store was accepted and the lens line is
  // printed.
  EXPECT_EQ(info.find("  Focus Id: "), std::string::npos);
}

}  // namespace
