// The module-memory parsers on module images of any content: every layout
// (the whole-image layouts 1 to 7, the I65 module's, the block format of
// every header revision with every sensor it serves, the EEPROM's protected
// sections), each getter, Info() of the parser and of every block reader it
// made, and the debug dumps. No board: the framework heap and the log are the
// test library's, and each input runs in the fuzzer's process.
//
// Input: a layout byte (modulo 11: 0-6 whole-image layout 1-7, 7 I65, 8-9
// block format with a sensor id by the next byte, 10 EEPROM sections), a
// byte of options, then the image. The image lies in a heap block of exactly
// its size, so that the sanitizer sees a read past its end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/NVMParser/CNVMParserI65V1.h"
#include "drivers/NVMParser/CNVStorage.h"
#include "drivers/NVMParser/NVMParserDualCameraV1/NVMWholeImageParser.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "fwtest/capture.h"
#include "lumo/CLogger.h"
#include "lumo/CObject.h"

namespace {

// The debug dumps' keys (SpecialFn's raw byte maps).
constexpr unsigned long long kDualDump = 0x4E564D44554D5021ull, kI65Dump = 0x4E564D49363544ull;

// Room for whatever a getter copies out (the largest shading grid and more).
u8* Out() {
  static std::vector<u8> out(4 * 255 * 255 + 4096);
  return out.data();
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  fwtest::HeapOnTestMemory(64 << 20);
  static CLogger* logger = fwtest::NewLogCapture();
  (void)logger;
  CObject::infoOutputterDefault = fwtest::LogPrint;
}

void Whole(CNVMParserV1* p) {
  if (p == nullptr) return;
  p->GetRevision();
  p->GetBuildInfoCameraProject();
  p->GetBuildInfoProjectVersion();
  p->GetBuildInfoIntegratorPlantCode();
  p->GetBuildInfoCameraBuild();
  p->GetBuildInfoConfigNumber();
  p->GetBuildInfoIRCF();
  p->GetBuildInfoSubstrate();
  p->GetBuildInfoSensor();
  p->GetBuildInfoActuator();
  p->GetBuildInfoLens();
  p->GetBuildInfoDriver();
  p->GetBuildInfoSphereSensor();
  p->GetBuildInfoAPS();
  p->GetBuildInfoFlex();
  p->GetBuildInfoStiffener();
  p->GetBuildInfoPPPYWW();
  p->GetBuildInfoDSSSS();
  p->GetBuildInfoEEEERX();
  sCImageSensorModuleInfo info{};
  p->UpdateModuleBuildInfo(&info);
  u16 a = 0, b = 0, c = 0, d = 0;
  p->GetABSColorCal(&a, &b, &c, &d);
  p->GetAFLimits(&a, &b);
  p->GetAFPeakLimits(&a, &b);
  sDualColorReCalData recal{};
  p->GetDualColorReCalData(&recal);
  p->GetLSC(Out());
  p->GetFocusPixelGainMap();
  p->GetFocusPixelXtalk();
  p->GetFocusPixelXtalkAddress();
  sOisCalData ois{};
  p->GetOISCalData(&ois);
  sApsCalData aps{};
  p->GetAPSCalData(&aps);
  sDistortionCalData dist{};
  p->GetDistortionCalData(&dist);
  sExtBaseCalData ext{};
  p->GetExtBaseCalData(&ext);
  u32 revision = 0, valid = 0;
  uCIspFPDCCoeff coeffs{};
  p->GetFPDCCoeffs(&revision, &coeffs, &valid);
  p->Info();
  for (unsigned long long what = 0; what <= 2; ++what) {
    p->SpecialFn(0, what, 0, 0);
    p->SpecialFn(0, what, kI65Dump, CNVMParserV1::kDumpKey);
  }
}

void Block(CNVMParserDualCamera* p, u8* copy, size_t size) {
  if (p == nullptr) return;
  p->GetBuildInfoCameraProject();
  p->GetBuildInfoProjectVersion();
  p->GetBuildInfoIntegratorPlantCode();
  p->GetBuildInfoCameraBuild();
  p->GetBuildInfoConfigNumber();
  p->GetBuildInfoIRCF();
  p->GetBuildInfoSubstrate();
  p->GetBuildInfoSensor();
  p->GetBuildInfoActuator();
  p->GetBuildInfoLens();
  p->GetBuildInfoDriver();
  p->GetBuildInfoFlex();
  p->GetBuildInfoStiffener();
  p->GetBuildInfoPPPYWW();
  p->GetBuildInfoDSSSS();
  p->GetBuildInfoEEEERX();
  p->GetBuildInfoSphereSensor();
  p->GetBuildInfoAPS();
  sCImageSensorModuleInfo info{};
  p->UpdateModuleBuildInfo(&info);
  u16 a = 0, b = 0, c = 0, d = 0;
  p->GetABSColorCal(&a, &b, &c, &d);
  p->GetAFLimits(&a, &b);
  p->GetAFPeakLimits(&a, &b, &c);
  p->GetLSC(Out());
  p->GetLSCRevision(Out());
  p->GetFocusPixelGainMap();
  p->GetFocusPixelXtalk();
  p->GetFocusPixelXtalkAddress();
  p->GetColorCalOverride(&a, &b, &c, &d);
  sDualColorReCalData recal{};
  p->GetDualColorReCalData(&recal);
  sOisCalData ois{};
  p->GetOISCalData(&ois);
  sApsCalData aps{};
  p->GetAPSCalData(&aps, kLensApsCalibrationSourceAuto);
  p->GetAPSCalData(&aps, kLensApsCalibrationSourceBracket);
  sDistortionCalData dist{};
  p->GetDistortionCalData(&dist);
  sExtBaseCalData ext{};
  p->GetExtBaseCalData(&ext);
  u32 revision = 0, valid = 0;
  uCIspFPDCCoeff coeffs{};
  p->GetFPDCCoeffs(&revision, &coeffs, &valid);
  p->GetD50HermitDefectCount();
  p->GetDarkHermitDefectCount();
  p->GetD50HermitDefecList(Out());
  p->GetDarkHermitDefecList(Out());
  p->Info();
  for (unsigned long long what = 0; what <= 2; ++what) {
    p->SpecialFn(0, what, 0, 0);
    p->SpecialFn(0, what, kDualDump, 0);
  }
  CObject* const readers[] = {p->pNVMParserBuildInfo,    p->pNVMParserColorAFCal,      p->pNVMParserColorShading,
                              p->pNVMParserColorReCal,   p->pNVMParserAPSComCal,       p->pNVMParserAPSSingleCal,
                              p->pNVMParserOisZCal,      p->pNVMParserSphereCal,       p->pNVMParserDualBuildInfo,
                              p->pNVMParserMultiBuildInfo, p->pNVMParserSphereReCal,   p->pNVMParserDistCal,
                              p->pNVMParserExtCal,       p->pNVMParserOverrideCal,     p->pNVMParserFPDC,
                              p->pNVMParserMultiDPCTagging};
  for (CObject* r : readers)
    if (r != nullptr) {
      r->Info();
      r->SpecialFn(0, 0, 0, 0);
      r->SpecialFn(0, 0, 0, 1);
    }
  // The copies the firmware also parses: the system configuration's and
  // the factory record's.
  p->ParseSyscfgData(copy, size);
  p->ParseFdrData(copy, size);
}

// What image capture does with a module EEPROM: the format from the first
// 64 bytes, four sections filled bank by bank until each passes its check.
void Sections(u8 const* image, size_t size, u8 options) {
  auto read = [&](size_t at, u8* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = at + i < size ? image[at + i] : 0xFF;
  };
  std::vector<u8> bank(1024);
  read(0, bank.data(), 64);
  u32 const format = DetermineNVMFormat(image, u32(size));
  DetermineNVMFormat(bank.data(), 64);
  if (format == 0 || format == 255) return;
  u32 const banks = 1 + options % 4;
  std::unique_ptr<CNVStorageSerialNumber> serial(new CNVStorageSerialNumber("Serial", nullptr, nullptr, 0, banks));
  std::unique_ptr<CNVStorageColorCal> colour(new CNVStorageColorCal("Colour", nullptr, nullptr, 0, banks));
  std::unique_ptr<CNVStorageLscCal> lsc(new CNVStorageLscCal("Lsc", nullptr, nullptr, 0, banks));
  std::unique_ptr<CNVStorageDpc> dpc(new CNVStorageDpc("Dpc", nullptr, nullptr, 0, banks));
  CNVStorageSection* const all[4] = {serial.get(), colour.get(), lsc.get(), dpc.get()};
  u32 const sizes[4] = {30, 18, 477, format == 4 ? 369u : 465u};
  u32 const offsets[4] = {0, 31, 49, format == 4 ? 654u : 558u};
  for (int i = 0; i < 4; ++i) all[i]->Init(sizes[i]);
  bool valid[4] = {};
  for (u32 b = 0; b < banks; ++b) {
    read(size_t(b) * 1024, bank.data(), 1024);
    for (int i = 0; i < 4; ++i) {
      if (valid[i]) continue;
      all[i]->SetBank(b);
      all[i]->Write(0, bank.data() + offsets[i], sizes[i]);
      valid[i] = all[i]->Validate();
    }
  }
  if (options & 0x10)
    for (CNVStorageSection* s : all) s->SetProtection(CNVStorageSection::eProtectionType((options >> 5) & 3));
  sNVStorageDate date{};
  serial->GetDate(&date);
  serial->GetModuleConfig(Out());
  serial->GetModuleID();
  serial->GetNVMRevision();
  serial->GetSerialNumString();
  serial->DetermineFormat();
  colour->GetMode();
  colour->GetScaleFactor();
  colour->GetRgA();
  colour->GetBgA();
  colour->GetRgD50();
  colour->GetBgD50();
  colour->GetIndicatorLEDCorrectionFactor();
  dpc->DetermineFormat();
  dpc->GetCount();
  dpc->GetPixelArray();
  for (CNVStorageSection* s : all) {
    s->Validate();
    s->Read(0, Out(), s->GetSize());
    s->Read(int(options & 0x3F), Out(), s->GetSize());
    s->GetDataPointer();
    s->Info();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Setup();
  fwtest::LogText().clear();
  int const layout = data[0] % 11;
  u8 const options = data[1];
  size_t const length = size - 2;
  // An empty image still has an address, which nothing may read.
  std::unique_ptr<u8[]> image(new u8[length ? length : 1]);
  if (length) std::memcpy(image.get(), data + 2, length);
  if (layout < 7) {
    std::unique_ptr<CNVMParserV1> p(
        NVMCreateWholeImageParser(u32(layout + 1), "SensorNVM", nullptr, image.get(), length));
    Whole(p.get());
  } else if (layout == 7) {
    std::unique_ptr<CNVMParserI65V1> p(new CNVMParserI65V1("SensorNVM", nullptr, image.get(), length));
    Whole(p.get());
  } else if (layout < 10) {
    static u16 const kSensors[] = {0x0505, 0x0337, 0x0403, 0x0503, 0x0353, 0x0356, 0x0372, 0x0000};
    u16 const sensor = kSensors[options % (sizeof kSensors / sizeof kSensors[0])];
    std::unique_ptr<CNVMParserDualCamera> p(
        CNVMParserDualCamera::IsSupported(layout == 8 ? "RearSensorNVMV2" : "WideSensorNVMV2", nullptr, image.get(),
                                          length, sensor));
    std::unique_ptr<u8[]> copy(new u8[length ? length : 1]);
    if (length) std::memcpy(copy.get(), image.get(), length);
    Block(p.get(), copy.get(), length);
  } else {
    Sections(image.get(), length, options);
  }
  return 0;
}
