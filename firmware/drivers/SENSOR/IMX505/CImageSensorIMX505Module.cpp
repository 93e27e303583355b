// The IMX505's module memory: read as the IMX405's, parsed by the
// block-format parser (with the host's syscfg copy), the module information
// and serial text from its build information, the shading grid with its
// corners extrapolated, and the static defects of the packed groups and the
// parser's tagged lists.
#include <string.h>

#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "drivers/SENSOR/IMX505/CImageSensorIMX505.h"
#include "drivers/SENSOR/IMX505/IMX505ModuleParser.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/lumoMMU.h"

namespace {

constexpr u32 kSyscfgHeader = 36;
constexpr u32 kSyscfgPayloadMax = 0x10000;

u32 BootArg(u64 index) {
  u32 v = 0;
  if (CEnvironment::instance != nullptr) CEnvironment::instance->BootArg(index, &v);
  return v;
}

float const kX19[19] = {0.01f, 0.03f, 0.05f, 0.08f, 0.12f, 0.18f, 0.26f, 0.34f, 0.42f, 0.5f,
                        0.58f, 0.66f, 0.74f, 0.82f, 0.88f, 0.92f, 0.95f, 0.97f, 0.99f};
float const kY15[15] = {0.01f, 0.03f, 0.06f, 0.1f, 0.14f, 0.26f, 0.38f, 0.5f, 0.62f, 0.74f, 0.86f, 0.9f, 0.94f, 0.97f, 0.99f};

// The five outer cells of one corner replaced by planar extrapolation in
// wrapping 8-bit arithmetic; r[0..3] the rows from the corner inwards, k[0..2]
// the columns.
void Corner(u8* g, u32 const r[4], u32 const k[3]) {
  auto T = [g](u32 row, u32 col) -> u8& { return g[row * 19 + col]; };
  T(r[2], k[0]) = u8(T(r[2], k[1]) + T(r[3], k[0]) - T(r[3], k[1]));
  T(r[1], k[1]) = u8(T(r[1], k[2]) + T(r[2], k[1]) - T(r[2], k[2]));
  T(r[1], k[0]) = u8(T(r[2], k[0]) + T(r[1], k[1]) - T(r[2], k[1]));
  T(r[0], k[1]) = u8(T(r[1], k[1]) + T(r[0], k[2]) - T(r[1], k[2]));
  T(r[0], k[0]) = u8(T(r[1], k[0]) + T(r[0], k[1]) - T(r[1], k[1]));
}

}  // namespace

void CImageSensorIMX505::SyscfgTake() {
  u32 const address = BootArg(18);
  if (address == 0 || syscfgCopied) return;
  syscfgCopied = 1;
  if (lumoHostRegionCheck(address, kSyscfgHeader, 4) != LUMO_HOST_REGION_OK) {
    LUMO_ERR("%s: syscfg copy at 0x%x refused: %s\n", name, address,
             lumoHostRegionString(lumoHostRegionCheck(address, kSyscfgHeader, 4)));
    return;
  }
  CMMU* mmu = CMMU::instance;
  if (mmu != nullptr) mmu->WireShared(address, kSyscfgHeader, 0, __LINE__, false);
  u8* header = reinterpret_cast<u8*>(BSP_SHARED_CACHED_VIRTUAL_VP(address));
  u32 length;
  memcpy(&length, header + 32, 4);
  if (mmu != nullptr) mmu->UnwireShared(address, kSyscfgHeader, 0, __LINE__);
  if (length < 3 || length > kSyscfgPayloadMax ||
      lumoHostRegionCheck(address, kSyscfgHeader + length, 4) != LUMO_HOST_REGION_OK) {
    LUMO_ERR("%s: syscfg copy of %u bytes refused\n", name, length);
    return;
  }
  syscfg = static_cast<u8*>(_lumoMalloc(length));
  if (syscfg == nullptr) {
    LUMO_ERR("%s: no room for the syscfg copy of %u bytes\n", name, length);
    return;
  }
  if (mmu != nullptr) mmu->WireShared(address, kSyscfgHeader + length, 0, __LINE__, false);
  memcpy(syscfg, header + kSyscfgHeader, length);
  if (mmu != nullptr) mmu->UnwireShared(address, kSyscfgHeader + length, 0, __LINE__);
  CLogger::Print("Parse syscfg data\n");
  imx505nvm::SyscfgParse(parser, syscfg, length);
}

int CImageSensorIMX505::ModuleInfoGet(sCImageSensorModuleInfo* out) {
  KS_delay(0, 40);
  u8 es = 0, rev = 0;
  if (R(0x0008, &es, 1) != 0 || R(0x0002, &rev, 1) != 0) {
    LUMO_ERR("%s: module information not read\n", name);
    return 1;
  }
  revision = u8(es & 0x0F);
  info = out != nullptr ? out : moduleInfo;
  if (info != nullptr) info->sensorVersion = u16(revision << 8 | rev);
  if (nvm == nullptr) return 1;
  // A memory that could not be read is refused: nothing below may come
  // from a partial copy.
  if (NVMDataLoadFromSensor(0, kNvmSize) != 0) {
    LUMO_ERR("%s: module memory not read\n", name);
    return 1;
  }
  linkFrequencyCount = kLinkCodes;
  if (parser == nullptr) {
    char parserName[CObject::kNameSize];
    size_t n = 0;
    while (n < sizeof parserName - 6 && name[n] != '\0') ++n;
    memcpy(parserName, name, n);
    memcpy(parserName + n, "NVMV2", 6);
    parser = imx505nvm::Create(parserName, this, nvm, kNvmSize, 0x0505);
    if (parser != nullptr) SyscfgTake();
  }
  if (parser == nullptr) LUMO_ERR("%s: module memory not of a format the parser serves\n", name);
  ModuleInfoGet_New();
  sConnectivity const* k =
      CSystemConfigurator::instance != nullptr ? CSystemConfigurator::ConnectivitiesGet(i32(channel)) : nullptr;
  hsOutputLevel = u16(k != nullptr ? k->outputLevel : 0);
  lscVersion = u8(imx505nvm::LscRevisionGet(parser) & 0x1F);
  if (info != nullptr) info->configByte0 = lscVersion;
  LoadDefectTable();
  return 0;
}

void CImageSensorIMX505::SerialFromParser() {
  memset(serialText, 0, sizeof serialText);
  sIMX505BuildInfo b;
  imx505nvm::BuildInfoGet(parser, &b);
  Base34Digits(b.pppyww, 6, serialText);
  Base34Digits(b.dssss, 5, serialText + 6);
  Base34Digits(b.eeeerx, 6, serialText + 11);
  char check = 0;
  serialValid = Base34CheckCharacter(serialText, 16, &check) && check == serialText[16];
  if (!serialValid) LUMO_WARN(DbgLevelGet(), "%s: serial %s has a wrong check character\n", name, serialText);
}

void CImageSensorIMX505::ModuleInfoGet_New() {
  sIMX505BuildInfo b;
  imx505nvm::BuildInfoGet(parser, &b);
  sCImageSensorModuleInfo* m = info;
  if (m != nullptr) {
    m->moduleIntegrator = u16(b.integrator);
    m->actuatorId = u16(b.actuator);
    m->lensId = u16(b.lens);
    m->irFilterId = u16(b.ircf);
    m->moduleClass = b.project;
    m->actuatorPresent = 0;
    m->lensPresent = 1;
    m->irFilterPresent = 1;
    m->focusPresent = 0;
    m->ledPresent = 1;
    m->ledId = 1;
  }
  if (aps != nullptr && imx505nvm::ApsGet(parser, aps) != 0) memset(aps, 0, sizeof *aps);
  if (m != nullptr) {
    m->moduleAuxBytes[0] = nvm[0x0FCC];
    static u16 const kModuleBytes[7] = {0x0FCD, 0x0FCF, 0x0FD0, 0x0FD1, 0x0FD2, 0x0FD3, 0x0FD4};
    for (u32 i = 0; i < 7; ++i) m->moduleIdBytes[i] = nvm[kModuleBytes[i]];
    m->moduleIdBytes[7] = 0;
    u16 colour[4] = {0, 0, 0, 0};
    if (imx505nvm::ColourGet(parser, colour) != 0) memset(colour, 0, sizeof colour);
    memcpy(m->colorCal0, colour, sizeof colour);
  }
  if (reCal != nullptr) {
    if (imx505nvm::ReCalGet(parser, reCal) != 0) memset(reCal, 0, sizeof *reCal);
    if (m != nullptr) m->reCal = *reCal;
  }
  SerialFromParser();
  u16 const build = u16((b.cameraBuild & 0xFF) << 8 | (b.configNumber & 0xFF));
  if (m != nullptr) {
    m->moduleBuild = build;
    memcpy(m->moduleSerialNumString, serialText, sizeof serialText);
    // Date from the serial: character 4 the year digit, 5-6 the week, 7 the day.
    m->moduleYear = u16(serialText[3] & 0x0F);
    m->moduleWorkWeek = u16((serialText[4] & 0x0F) * 10 + (serialText[5] & 0x0F));
    m->moduleDayofWeek = u16(serialText[6] & 0x0F);
  }
}

int CImageSensorIMX505::DistCalDataGet(void* out) {
  return out != nullptr ? imx505nvm::DistortionGet(parser, static_cast<sDistortionCalData*>(out)) : 1;
}

int CImageSensorIMX505::ExtBaseCalDataGet(void* out) {
  return out != nullptr ? imx505nvm::ExtBaseGet(parser, static_cast<sExtBaseCalData*>(out)) : 1;
}

u32 CImageSensorIMX505::GetProjectID() {
  sIMX505BuildInfo b;
  imx505nvm::BuildInfoGet(parser, &b);
  return u32(i32(i8(b.project)));
}

u32 CImageSensorIMX505::GetProjectVer() {
  sIMX505BuildInfo b;
  imx505nvm::BuildInfoGet(parser, &b);
  return u32(i32(i8(b.projectVersion)));
}

int CImageSensorIMX505::DbgLevelSet(int value) {
  if (value != 104) return CImageSensorIMX405::DbgLevelSet(value);
  // The focus DAC limits of the module's calibration, named by the camera
  // project (the wide and tele modules of the two projects), then the APS
  // record's peaks, calibration temperatures, chart distances and sag.
  sIMX505BuildInfo b;
  imx505nvm::BuildInfoGet(parser, &b);
  char const* prefix = b.project == 0x17 || b.project == 0x19   ? "Wide"
                       : b.project == 0x18 || b.project == 0x1A ? "Tele"
                                                                : "?";
  u16 infd = 0, mcup = 0;
  if (imx505nvm::AfLimitsGet(parser, &infd, &mcup) != 0) infd = mcup = 0;
  CLogger::Print("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", prefix, int(infd));
  CLogger::Print("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", prefix, int(mcup));
  if (aps != nullptr) {
    CLogger::Print("%s AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        %8d\n", prefix, int(aps->infdPeak));
    CLogger::Print("%s AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             %8d\n", prefix, int(aps->mcupPeak));
    CLogger::Print("%s APS_sensor_infinity_temp:                                 %8.8f\n", prefix,
                   double(aps->eflTempRef));
    CLogger::Print("%s APS_sensor_macro_temp:                                    %8.8f\n", prefix,
                   double(aps->auxTempRef));
    CLogger::Print("%s APS_infinity_ChartDistance:                               %8.8f\n", prefix,
                   double(aps->chartDistanceRef));
    CLogger::Print("%s APS_macro_ChartDistance:                                  %8.8f\n", prefix,
                   double(aps->chartDistance2));
    CLogger::Print("%s vcm sag                                                   %8.8f\n", prefix,
                   double(aps->vcmSag));
  }
  return DbgLevelGet();
}

float CImageSensorIMX505::GetFixedPinHoleFocalLength(bool* valid) {
  if (aps == nullptr) return 0.0f;
  if (valid != nullptr) *valid = true;
  return aps->singleModulePFL;
}

int CImageSensorIMX505::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* size) {
  if (nx != nullptr) *nx = 19;
  if (ny != nullptr) *ny = 15;
  if (size != nullptr) *size = 1140;
  return 0;
}

void CImageSensorIMX505::PerModuleLSCGet(u8* valid, u8* table, float* x, float* y) {
  if (x != nullptr && y != nullptr) {
    memcpy(x, kX19, sizeof kX19);
    memcpy(y, kY15, sizeof kY15);
  }
  u8 const ok = imx505nvm::LscGet(parser, table, 1140);
  if (valid != nullptr) *valid = ok;
  if (table == nullptr || parser == nullptr) return;
  static u32 const kTop[4] = {0, 1, 2, 3}, kBottom[4] = {14, 13, 12, 11};
  static u32 const kLeft[3] = {0, 1, 2}, kRight[3] = {18, 17, 16};
  for (u32 ch = 0; ch < 4; ++ch) {
    u8* g = table + 285 * ch;
    Corner(g, kTop, kLeft);
    Corner(g, kTop, kRight);
    Corner(g, kBottom, kLeft);
    Corner(g, kBottom, kRight);
  }
}

// `count` 25-bit entries of a tagged list from bit 5 of its first byte; the
// list is copied into a buffer of kTagBuffer bytes, which holds
// kTagEntries entries: a longer count stops there.
bool CImageSensorIMX505::TaggedDefects(u32 group, u32 count, u8 const* list) {
  if (count > kTagEntries) {
    LUMO_ERR("%s: tagged defect group %u lists %u entries, %u fit its buffer; the rest dropped\n", name, group,
             count, u32(kTagEntries));
    count = kTagEntries;
  }
  sBits r = {list, kTagBuffer, 5};
  return DefectGroupDecode(group, count, r, 228, 40);
}

void CImageSensorIMX505::LoadDefectTable() {
  if (defects == nullptr) defects = static_cast<u16*>(_lumoCalloc(kDefectCapacity, 4));
  defectCount = 0;
  if (defects == nullptr || nvm == nullptr) return;
  if (DefectGroupsFromMemory(228, 40)) {
    static_assert(u32(kTagBuffer) >= u32(imx505nvm::kTagListBytes), "the tag buffer holds the parser's list");
    u8 list[kTagBuffer];
    bool more = true;
    for (u32 g = 11; g <= 12 && more; ++g) {
      memset(list, 0, sizeof list);
      u32 const count = imx505nvm::TagCountGet(parser, g);
      if (count == 0) continue;
      imx505nvm::TagListGet(parser, g, list);
      more = TaggedDefects(g, count, list);
    }
  }
  if (defectCount == 0) return;
  DefectsSort(defects, defectCount);
  defectWords = DefectBufferCreate(&defectRaw, defectCount + 1);
}
