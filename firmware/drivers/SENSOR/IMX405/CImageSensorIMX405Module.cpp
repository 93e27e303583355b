// The IMX405 module's memory: the page reads that copy it, the module
// information, the focus-position-sensing (APS) record taken from it, and
// the host's syscfg copy of the module calibration, which supplies the
// colour re-calibration, distortion and extrinsic records and wins over the
// sensor's own APS values where it has them.
#include <math.h>
#include <string.h>

#include "common/math/dMatrix.h"
#include "common/misc/IspUtilities.h"
#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/lumoMMU.h"

namespace {

// The sensor exposes its memory through a buffer of this size at 0x3204, so a read may not run
// across a multiple of 64 without selecting the next page.
constexpr u32 kPage = 64;
// The last word of this header, at byte 32, is the payload length; the payload follows directly.
constexpr u32 kSyscfgHeader = 36;
// The largest payload the driver maps: the blocks it reads lie in the first
// 64 KiB; a longer length is a damaged header.
constexpr u32 kSyscfgPayloadMax = 0x10000;

// Without an environment the argument reads as 0, which both callers take as not set: no forced
// ECC setting and no syscfg copy.
u32 BootArg(u64 index) {
  u32 v = 0;
  if (CEnvironment::instance != nullptr) CEnvironment::instance->BootArg(index, &v);
  return v;
}

float FromBits(u32 bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
// The memory's 16-bit float: half precision, little-endian; exponent 0 is
// +-0 and 31 +-infinity.
float Half(u8 const* p) {
  u32 const v = u32(p[0] | p[1] << 8), s = (v >> 15) << 31, e = (v >> 10) & 0x1F;
  if (e == 0) return FromBits(s);
  if (e == 31) return FromBits(s | 0x7F800000u);
  // Rebiases the exponent from 15 to 127 (+112) and widens the fraction from 10 to 23 bits: 0x3C00
  // has exponent 15, becomes 127 and reads as 1.0.
  return FromBits(s | (e + 112u) << 23 | (v & 0x3FFu) << 13);
}
// The memory's 24-bit float: bytes m0, m1, e; sign bit 7 of e, exponent its
// low 7 bits (bias 63), fraction m1:m0.
float F24At(u8 const* p) {
  u32 const s = u32(p[2] >> 7) << 31, e = p[2] & 0x7Fu, m = u32(p[1]) << 8 | p[0];
  if (e == 0) return FromBits(s);
  if (e == 0x7F) return FromBits(s | 0x7F800000u);
  // Adding 64 moves the bias from 63 to 127, and the 16-bit fraction is shifted up to 23 bits:
  // bytes 00 80 3F give 1.5.
  return FromBits(s | (e + 64u) << 23 | m << 7);
}
// Copied bytewise because the records place floats at odd offsets such as 0x0B.
float Single(u8 const* p) {
  float f;
  memcpy(&f, p, 4);
  return f;
}
u16 Le16(u8 const* p) { return u16(p[0] | p[1] << 8); }
// 16.16 fixed point, truncated towards zero: 4.25 becomes 278528.
i32 Fixed16(float f) { return i32(f * 65536.0f); }

}  // namespace

// This and the two readers below yield 0 for a field that would run past the memory end. They do
// not test nvm, so callers must have done so.
float CImageSensorIMX405::F16(u32 at) const { return at + 2 <= kNvmSize ? Half(nvm + at) : 0.0f; }
float CImageSensorIMX405::F24(u32 at) const { return at + 3 <= kNvmSize ? F24At(nvm + at) : 0.0f; }
float CImageSensorIMX405::F32(u32 at) const { return at + 4 <= kNvmSize ? Single(nvm + at) : 0.0f; }

// Selects page `page` and reads `length` bytes of its buffer from `offset`;
// false (logged) when the memory does not report the page ready.
bool CImageSensorIMX405::ReadPage(u32 page, u8* out, u32 length, u32 offset) {
  // The page number must be in place before 0x3200 starts the transfer, and the status is checked
  // before the buffer is read; otherwise the buffer could still hold another page.
  W8(0x3202, u8(page));
  W8(0x3200, 1);
  u8 status = 0;
  if (R(0x3201, &status, 1) != 0 || (status & 1) == 0) {
    LUMO_ERR("%s: NVM page %u not ready (0x%02x)\n", name, page, status);
    return false;
  }
  // With a null out the page is only selected, which lets NVMDataLoadFromSensor fetch it in small
  // pieces afterwards.
  return out == nullptr || R(u16(0x3204 + offset), out, length) == 0;
}

// Reads page 0 first, because its header decides the value of 0x3300 used for the real copy.
// Returns 0 at once when the memory was supplied externally or is already loaded, and 1 on a bad
// range or a failed read.
int CImageSensorIMX405::NVMDataLoadFromSensor(u32 offset, u32 length) {
  if (IsExternalNVMDataLoaded() || nvmLoaded) return 0;
  // Testing offset first keeps the subtraction from wrapping, and subtracting instead of adding
  // means that a huge length cannot overflow past the check.
  if (nvm == nullptr || offset > kNvmSize || length > kNvmSize - offset) {
    LUMO_ERR("%s: NVM read 0x%x + 0x%x outside the %u-byte memory\n", name, offset, length, kNvmSize);
    return 1;
  }
  u32 const arg0 = BootArg(0);
  W8(0x3300, 0x29);
  u8 header[kPage];
  if (!ReadPage(0, header, kPage, 0)) return 1;
  if (logNvmHeader && header[kNvmBuildInfoRevision] != 3)
    CLogger::Print("This NVM version is not handled yet!!! buildInfoRev: 0x%02X\n", header[kNvmBuildInfoRevision]);
  for (u32 i = 0; i < kPage; i += 16) {
    u8 const* h = header + i;
    CLogger::Print(
        "NVM Header Info:   %02x %02x %02x %02x   %02x %02x %02x %02x  %02x %02x %02x %02x   %02x %02x %02x %02x\n",
        h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
  }
  // Decides between 0x29 and 0x21 for 0x3300. Without logNvmHeader the first two header bytes, FE
  // 00, select 0x29; with it, the project, version, build and configuration bytes do.
  bool const off = !logNvmHeader ? header[0] == 0xFE && header[1] == 0x00 : header[kNvmProject] == 0x22 && header[kNvmProjectVersion] == 0x01 && header[kNvmBuild] == 'Q' &&
                   (header[kNvmConfig] == 0x03 || header[kNvmConfig] == 0x13);
  ecc = off ? 0x29 : 0x21;
  // Bit 0 of boot argument 0 overrides what the header chose.
  if (arg0 & 1) {
    ecc = 0x29;
    CLogger::Print("ECC_OFF camFWArg0 (%x): 0x%x\n", unsigned(IDGet()), arg0);
  }
  if (logNvmHeader)
    CLogger::Print(
      "NVM Header ID %04x  CAMERA_PROJECT: %02x  PROJECT_VERSION: %02x  CAMERA_BUILD: %02x  CONFIG_NUMBER: %02x   eccReg = "
      "0x%02x\n",
      kPartNumber, header[kNvmProject], header[kNvmProjectVersion], header[kNvmBuild], header[kNvmConfig], ecc);
  W8(0x3300, ecc);
  bool ok = true;
  // Whole pages from the start are read in one transfer each; other ranges take the slower path
  // below, in pieces of at most 4 bytes.
  if (offset == 0 && length % kPage == 0) {
    for (u32 p = 0; p < length / kPage && ok; ++p) ok = ReadPage(p, nvm + p * kPage, kPage, 0);
  } else {
    u32 at = offset;
    u32 const end = offset + length;
    ok = ReadPage(at / kPage, nullptr, 0, 0);
    while (ok && at < end) {
      // A new page is selected whenever the position reaches a page boundary. The first page was
      // selected before the loop, hence the test against offset.
      if (at % kPage == 0 && at != offset) ok = ReadPage(at / kPage, nullptr, 0, 0);
      // The piece is limited by what remains, by 4 bytes and by the end of the page. For offset 62
      // and length 6, the first piece is 2 bytes and the second is 4 bytes from page 1.
      u32 n = end - at;
      if (n > 4) n = 4;
      if (n > kPage - at % kPage) n = kPage - at % kPage;
      if (ok) ok = R(u16(0x3204 + at % kPage), nvm + at, n) == 0;
      at += n;
    }
  }
  // Only a whole memory read without a failed page counts as loaded.
  nvmLoaded = ok && length == kNvmSize ? 1 : 0;
  return ok ? 0 : 1;
}

// The lens-shading block in use: the project's 15 x 11 grid at 0x0500, else
// a valid 17 x 13 grid there, else the 15 x 11 grid at 0x00C0.
void CImageSensorIMX405::LscBaseChoose() {
  // Needs the memory loaded. lscBase and lscVersion set here are what PerModuleLSCGet works from,
  // so this must run before the shading table is asked for.
  bool const project = nvm[kNvmProject] == 0x22 && nvm[kNvmProjectVersion] == 0x01 && nvm[kNvmBuild] == 'R' &&
                       (nvm[kNvmConfig] == 0x11 || nvm[kNvmConfig] == 0x12);
  if (project) {
    lscBase = kNvmLsc17x13;
    CLogger::Print("LSC grid 15 x 11 base = 0x%04x\n", lscBase);
  } else if ((nvm[kNvmLsc17x13] & 3) == 3) {
    lscBase = kNvmLsc17x13;
    CLogger::Print("LSC grid 17 x 13 base = 0x%04x\n", lscBase);
  } else {
    lscBase = kNvmLsc15x11;
    CLogger::Print("LSC grid 15 x 11 base = 0x%04x\n", lscBase);
  }
  // The low two bits of the byte are the valid flags and the next five the version: 0x0B is
  // flagged valid with version 2. Versions up to 2 mean the 15 x 11 grid to the readers.
  lscVersion = u8((nvm[lscBase] >> 2) & 0x1F);
  CLogger::Print("lscVersion = %d\n", lscVersion);
}

// True means that the conversion did not return 1, which ModuleFieldsFill treats as a bad serial.
// The text is cleared first so that nothing from an earlier call remains behind it.
bool CImageSensorIMX405::SerialNumberBuild() {
  memset(serialText, 0, sizeof serialText);
  return Base34SNString(nvm + kNvmSerial, serialText, sizeof serialText) != 1;
}

// Expects nvm to be fully loaded and LscBaseChoose to have run, since lscVersion is copied into
// the record.
void CImageSensorIMX405::ModuleFieldsFill(sCImageSensorModuleInfo* m) {
  u8 const* n = nvm;
  m->moduleClass = n[kNvmProject];
  // Build letter in the high byte, configuration in the low one: 'Q' with 0x13 gives 0x5113.
  m->moduleBuild = u16(n[kNvmBuild] << 8 | n[kNvmConfig]);
  m->actuatorPresent = 1;
  m->actuatorId = u16(n[kNvmActuator] >> 5);
  m->lensPresent = 1;
  m->lensId = u16(n[kNvmLens] >> 5);
  m->irFilterPresent = 1;
  m->irFilterId = u16(n[kNvmIrFilter] >> 5);
  m->focusPresent = 1;
  m->focusId = 87;
  m->ledPresent = 1;
  m->ledId = 1;
  m->moduleIntegrator = u16(n[kNvmIntegrator] >> 3);
  m->moduleAuxBytes[0] = n[kNvmIntegrator];
  m->moduleAuxBytes[1] = n[kNvmModuleFlag];
  memcpy(m->moduleIdBytes, n + kNvmSerial, 7);
  m->moduleIdBytes[7] = 0;
  m->configByte0 = lscVersion;
  float const up = F24(kNvmVcmUp), down = F24(kNvmVcmDown);
  float const average = (up + down) / 2.0f;
  m->sensorFloat[0] = average;
  CLogger::Print("%s: VCM sensitivity posture up %f down %f average %f um/mA\n", name, double(up), double(down),
                 double(average));
  u8 const* sfr = n + kNvmSfr;
  float const inf = float(i16(Le16(sfr))), macro = float(i16(Le16(sfr + 2)));
  // The signed distance is kept as its 16-bit pattern, so a reader has to cast it back to signed.
  m->moduleAuxWords[0] = u16(i16(inf));
  m->moduleAuxWords[1] = u16(i16(macro));
  CLogger::Print("%s: SFR chart distance INF %f, MACRO %f\n", name, double(inf), double(macro));
  m->moduleAuxWord = U16(kNvmAuxWord);
  m->sensorFlag = 1;  // the word at 0x0098 is present
  float const resonance = F16(kNvmVcmResonance);
  m->sensorFloat[1] = resonance;
  m->sensorByte = 1;  // the resonant frequency is present
  // Colour: the re-calibration block when its selector says so; four
  // 12-bit values, each a low byte and a byte whose low nibble is the top.
  u8 const* c = n + ((n[kNvmReCalSelector] & 0x0F) != 0 ? kNvmReCal : kNvmColourFocus) + 2;
  // Bytes 34 12 give 0x234 = 564, stored as 4512. The largest value, 4095 * 8 = 32760, still fits
  // the 16-bit field.
  for (u32 i = 0; i < 4; ++i) m->colorCal0[i] = u16((c[2 * i] | (c[2 * i + 1] & 0x0F) << 8) * 8);
  // Skips two leading bytes and four two-byte colour values. The focus limits come from this block
  // even when the colours were taken from the re-calibration block.
  u8 const* f = n + kNvmColourFocus + 2 + 8;
  u16 const infLimit = Le16(f), macroRaw = Le16(f + 2);
  // A macro limit of 0 is replaced by 0x3FF.
  u16 const macroLimit = macroRaw == 0 ? u16(0x3FF) : macroRaw;
  m->colorCal1[0] = infLimit;
  m->colorCal1[1] = macroLimit;
  m->colorCal1[2] = Le16(f + 4);
  m->colorCal1[3] = Le16(f + 6);
  CLogger::Print("%s: VCM inf up %u macro down %u\n", name, infLimit, macroLimit);
  CLogger::Print("%s: VCM inf up peak %u macro down peak %u\n", name, m->colorCal1[2], m->colorCal1[3]);
  bool const serialBad = SerialNumberBuild();
  memcpy(m->moduleSerialNumString, serialText, sizeof serialText);
  if (serialBad) LUMO_WARN(DbgLevelGet(), "%s: serial %s has a wrong check character\n", name, serialText);
  // Date from the serial: character 4 the year digit, 5-6 the week, 7 the day.
  m->moduleYear = u16(serialText[3] & 0x0F);
  // The low nibble of a digit character is its value, so '2' and '7' give week 27.
  m->moduleWorkWeek = u16((serialText[4] & 0x0F) * 10 + (serialText[5] & 0x0F));
  m->moduleDayofWeek = u16(serialText[6] & 0x0F);
  CLogger::Print("VCMResonantFreqInHz = %f \n", double(resonance));
}

// Brings up everything derived from the module, in dependency order: revision, memory, shading
// base, fields, defects, then the syscfg copy and the records it overrides. Returns 1 when the
// registers or the memory cannot be read.
int CImageSensorIMX405::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  u8 es = 0, rev = 0;
  if (R(0x0008, &es, 1) != 0 || R(0x0002, &rev, 1) != 0) {
    LUMO_ERR("%s: module information not read\n", name);
    return 1;
  }
  // Also decides the number of link frequencies below and the black-level register addresses in
  // ReadBlackLevel.
  revision = u8(es & 0x0F);
  // A null info falls back to the sensor's own record; if that is null too, the remaining steps
  // still run.
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  if (m != nullptr) m->sensorVersion = u16(revision << 8 | rev);
  if (nvm == nullptr) return 1;
  // A memory that could not be read is refused: nothing below may come
  // from a partial copy.
  if (NVMDataLoadFromSensor(0, kNvmSize) != 0) {
    LUMO_ERR("%s: module memory not read\n", name);
    return 1;
  }
  LscBaseChoose();
  if (m != nullptr) ModuleFieldsFill(m);
  LoadDefectTable();
  linkFrequencyCount = revision == 1 ? u16(1) : u16(kLinkCodes);
  // An index chosen earlier may lie beyond the count that this revision supports, so it returns to
  // the first entry.
  if (linkFrequencyIndex >= linkFrequencyCount) linkFrequencyIndex = 0;
  SensorHsOutputLevelSet(0xFFFF);
  // Must come before the next two lines: it fills reCal and the syscfg block copies that
  // GetAPSCalData lays over the sensor's values.
  ModuleInfoSyscfgGet();
  if (m != nullptr && reCal != nullptr && reCal->mode != 0) m->reCal = *reCal;
  if (aps != nullptr) GetAPSCalData(aps);
  return 0;
}

// The syscfg copy's camera-intrinsics block: the distortion record.
void CImageSensorIMX405::SyscfgIntrinsics(u8 const* b) {
  // The copy and its flag are kept even when there is no dist record, because ApsFromSyscfg reads
  // them later.
  memcpy(syscfgIntrinsicsCopy, b, sizeof syscfgIntrinsicsCopy);
  syscfgHas |= 1;
  if (dist == nullptr) return;
  // ModuleInfoSyscfgGet stored this byte just before from another block; it is carried across the
  // memset and put back at the end.
  u8 const model = dist->dual_info_CalibrationPosture;
  memset(dist, 0, sizeof *dist);
  dist->version = 0xC306;
  u8* p = dist->raw;  // the C306 layout's doubles, in field order
  u32 k = 0;
  // put and raw share the slot counter k, so the order of the calls is the layout. Adding or
  // moving one shifts every later double.
  auto put = [&](double v) { NVMPutDouble(p, int(k++), v); };
  auto raw = [&](u32 at) {
    memcpy(p + 8 * k, b + at, 8);
    ++k;
  };
  put(Single(b + 0x0B));
  put(F24At(b + 0x0F));
  // Uses extrinsicModel, so the extrinsic block has to be decoded first. Model 1 flips the sign of
  // two of the values below.
  double const sign = extrinsicModel == 1 ? -1.0 : 1.0;
  put(sign * F24At(b + 0x18));
  put(F24At(b + 0x1B));
  put(sign * F24At(b + 0x12));
  put(F24At(b + 0x15));
  // Each set takes eight slots: five floats from the first offset, widened to double, then three
  // doubles copied unchanged from the second.
  static u16 const kSets[4][2] = {{0x76, 0x8A}, {0xA2, 0xB6}, {0x1E, 0x32}, {0x4A, 0x5E}};
  for (auto const& s : kSets) {
    for (u32 i = 0; i < 5; ++i) put(Single(b + s[0] + 4 * i));
    for (u32 i = 0; i < 3; ++i) raw(s[1] + 8 * i);
  }
  memcpy(p + 8 * k, b + 0xCE, 16);
  k += 2;
  for (u32 i = 0; i < 8; ++i) put(Half(b + 0xDE + 2 * i));
  put(Single(b + 0xEE));
  put(Single(b + 0xF2));
  for (u32 i = 0; i < 3; ++i) put(Single(b + 0xF6 + 4 * i));
  // A stored zero stands for no value and is replaced by 0.9.
  put(Le16(b + 0x10F) == 0 ? 0.9 : double(Half(b + 0x10F)));
  // The slots filled are 6, then 4 * 8, then 2, so the half floats start at slot 40 and slot 46 is
  // the seventh, read from b + 0xEA.
  dist->refSensorTemp = NVMGetDouble(p, 46);
  dist->dual_info_CalibrationPosture = model;
  static u16 const kWindows[6] = {672, 1152, 480, 864, 360, 648};
  for (u32 i = 0; i < 6; ++i) dist->defaultWindowSizes[i / 2][i % 2] = kWindows[i];
}

// The syscfg copy's extrinsic block: both sets re-expressed by the model.
void CImageSensorIMX405::SyscfgExtrinsic(u8 const* b) {
  memcpy(syscfgExtrinsicCopy, b, sizeof syscfgExtrinsicCopy);
  syscfgHas |= 2;
  // Set before the null check because SyscfgIntrinsics needs the model even without an ext record.
  extrinsicModel = b[0x0B];
  if (ext == nullptr) return;
  Coordinate3D t[2], a[2];
  for (u32 s = 0; s < 2; ++s) {
    // Each set is six 24-bit floats, 18 bytes: the first starts at 0x0C, the second at 0x1E.
    u32 const o = 0x0C + 0x12 * s;
    t[s] = {F24At(b + o), F24At(b + o + 3), F24At(b + o + 6)};
    a[s] = {F24At(b + o + 9), F24At(b + o + 12), F24At(b + o + 15)};
    CoordinateConvertByModel(extrinsicModel, t[s], a[s]);
  }
  // Saved across the memset, as it was written from another block before this call; if it is 0,
  // model 3 is used.
  u8 const model = ext->v9030.distortionModel;
  memset(ext, 0, sizeof *ext);
  ext->version = 0x9030;
  sExtBaseLayout9030& e = ext->v9030;
  for (u32 s = 0; s < 2; ++s) {
    e.transX[s] = t[s].x;
    e.transY[s] = t[s].y;
    e.transZ[s] = t[s].z;
    e.rotX[s] = a[s].x;
    e.rotY[s] = a[s].y;
    e.rotZ[s] = a[s].z;
  }
  e.teleWideValid = 1;
  e.wideSwideValid = 1;
  e.DEFLdt = F24At(b + 0x33);
  e.tempCorrectedEFL = Single(b + 0x36);
  e.tempCorrectedTemp = Half(b + 0x3A);
  e.refTemp = Half(b + 0x3C);
  e.distortionModel = model != 0 ? model : 3;
}

// Runs once: syscfgTaken is set before any check, so a refused record is not tried again. A boot
// argument of 0 means that the host gave no copy.
void CImageSensorIMX405::ModuleInfoSyscfgGet() {
  u32 const address = BootArg(17);
  if (address == 0 || syscfgTaken) return;
  syscfgTaken = 1;
  // The host names the record: its header, then header and payload, must lie
  // in the host window before anything is read.
  if (lumoHostRegionCheck(address, kSyscfgHeader, 4) != LUMO_HOST_REGION_OK) {
    LUMO_ERR("%s: syscfg copy at 0x%x refused: %s\n", name, address,
             lumoHostRegionString(lumoHostRegionCheck(address, kSyscfgHeader, 4)));
    return;
  }
  CMMU* mmu = CMMU::instance;
  // Only the header is mapped at first, since the length it holds decides how much may be mapped
  // next.
  if (mmu != nullptr) mmu->WireShared(address, kSyscfgHeader, 0, __LINE__, false);
  u8 const* header = reinterpret_cast<u8 const*>(BSP_SHARED_CACHED_VIRTUAL_VP(address));
  u32 length;
  memcpy(&length, header + 32, 4);
  if (mmu != nullptr) mmu->UnwireShared(address, kSyscfgHeader, 0, __LINE__);
  // The minimum of 0x1C covers the last offset field, at 0x1A, so block can read its fields
  // without a further check. The maximum also keeps header plus length from overflowing.
  if (length < 0x1C || length > kSyscfgPayloadMax ||
      lumoHostRegionCheck(address, kSyscfgHeader + length, 4) != LUMO_HOST_REGION_OK) {
    LUMO_ERR("%s: syscfg copy of %u bytes refused\n", name, length);
    return;
  }
  if (mmu != nullptr) mmu->WireShared(address, kSyscfgHeader + length, 0, __LINE__, false);
  u8 const* pl = header + kSyscfgHeader;
  // A block is used only when it lies wholly inside the payload.
  auto block = [&](u32 field, u32 size) -> u8 const* {
    u32 const o = Le16(pl + field);
    // An offset of 0 means that the block is absent. Comparing the size with length - o avoids an
    // overflowing sum: with length 0x100 and o 0xF0, 0x10 bytes remain and a 0x31-byte block is
    // rejected.
    return o != 0 && o <= length && size <= length - o ? pl + o : nullptr;
  };
  if (pl[2] != 3) {
    CLogger::Print("syscfg header revision 0x%x unsupported\n", pl[2]);
  } else {
    if (u8 const* b = block(0x12, 0x0C)) {
      if (reCal != nullptr) {
        *reCal = {};
        // ModuleInfoGet copies the re-calibration into the module record only when mode is
        // non-zero.
        reCal->mode = 1;
        reCal->D50_R_G = u16(Le16(b + 2) * 8);
        reCal->D50_B_G = u16(Le16(b + 4) * 8);
        reCal->D50_AE_ratio = Half(b + 0x0A);
      }
    }
    // The order of these three blocks matters: this byte is preserved by the two decoders that
    // clear their records, and the extrinsic block sets the model whose sign rule the intrinsics
    // apply.
    if (u8 const* b = block(0x14, 0x31)) {
      if (dist != nullptr) dist->dual_info_CalibrationPosture = b[0x30];
      if (ext != nullptr) ext->v9030.distortionModel = b[0x30];
    }
    if (u8 const* b = block(0x16, sizeof syscfgExtrinsicCopy)) SyscfgExtrinsic(b);
    if (u8 const* b = block(0x1A, sizeof syscfgIntrinsicsCopy)) SyscfgIntrinsics(b);
  }
  // Each path after the second mapping ends here; an early return above would leave the region
  // wired.
  if (mmu != nullptr) mmu->UnwireShared(address, kSyscfgHeader + length, 0, __LINE__);
}

// Takes radians and builds Rz * Ry * Rx, so a column vector is turned about x first and z last.
// For {0, 0, pi/2} the upper left 2 x 2 part is 0, -1, 1, 0.
void CImageSensorIMX405::Euler2Rot(Coordinate3D const& e, double out[3][3]) {
  double const ca = double(cosf(float(e.x))), sa = double(sinf(float(e.x)));
  double const cb = double(cosf(float(e.y))), sb = double(sinf(float(e.y)));
  double const cg = double(cosf(float(e.z))), sg = double(sinf(float(e.z)));
  double rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
  double ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
  double rz[9] = {cg, -sg, 0, sg, cg, 0, 0, 0, 1};
  double zy[9], r[9];
  dMatrix mx = {3, 3, rx}, my = {3, 3, ry}, mz = {3, 3, rz}, mzy = {3, 3, zy}, mr = {3, 3, r};
  dMatrixMult(&mz, &my, &mzy);
  dMatrixMult(&mzy, &mx, &mr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = r[3 * i + j];
}

// Angles go in and come out in degrees. Models other than 1 and 2 leave t and a unchanged, and the
// result is 3 in either case, so it does not tell whether anything was converted.
int CImageSensorIMX405::CoordinateConvertByModel(u8 model, Coordinate3D& t, Coordinate3D& a) {
  double const k = 0.017453292519943295;
  Coordinate3D e;
  if (model == 1) {
    e = {-a.x, -a.y, -a.z};
    t.x = -t.x;
  } else if (model == 2) {
    e = {-a.x, a.y, -a.z};
    t.z = -t.z;
  } else {
    return 3;
  }
  e = {e.x * k, e.y * k, e.z * k};
  double r[3][3], m[3][3];
  Euler2Rot(e, r);
  // The transpose of a rotation is its inverse. With model 1 and a = {0, 0, 10}, r turns by -10
  // about z, m by +10, and the negation below returns z as -10.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[j][i];
  a.x = atan2(m[2][1], m[2][2]) / k;
  // The square root is never negative, which confines this angle to -90 to 90 degrees.
  a.y = -atan2(-m[2][0], double(sqrtf(float(m[2][1] * m[2][1] + m[2][2] * m[2][2])))) / k;
  a.z = -atan2(m[1][0], m[0][0]) / k;
  return 3;
}

// The APS values the syscfg blocks supply; they win over the sensor's.
void CImageSensorIMX405::ApsFromSyscfg(sApsCalData* r) const {
  // Each bit stands for one copied block, and the fields of a block that was not taken keep the
  // sensor's values.
  if (syscfgHas & 1) {
    u8 const* b = syscfgIntrinsicsCopy;
    r->APS_Lin_C0 = Single(b + 0xEE);
    memcpy(&r->APS_Lin_C1, b + 0xF2, 4);
    r->EFL = Fixed16(Single(b + 0x0B));
    r->focusRefZ[0] = Half(b + 0xDE);
    r->focusRefZ[1] = Half(b + 0xE0);
    r->focusRefZ[2] = Half(b + 0xE4);
    // The half float at 0xE2 fills all three table entries, which is why focusRefZ skips from 0xE0
    // to 0xE4.
    r->focusRefTable[0] = r->focusRefTable[1] = r->focusRefTable[2] = Half(b + 0xE2);
    r->apsOpticalOffset = Single(b + 0xF6);
  }
  if (syscfgHas & 2) {
    u8 const* b = syscfgExtrinsicCopy;
    float const scale = F24At(b + 0x33) * 1000.0f;
    // If the value at 0x33 is 0, the one at 0x30 is used, both multiplied by 1000.
    r->projectScale = scale != 0.0f ? scale : F24At(b + 0x30) * 1000.0f;
    r->eflTempRef = Half(b + 0x3A);
  }
}

// The APS record from the module memory (fields as the record names them),
// then the syscfg copy's values over it.
void CImageSensorIMX405::GetAPSCalData(sApsCalData* r) {
  if (r == nullptr || nvm == nullptr) return;
  memset(r, 0, sizeof *r);
  u8 const* n = nvm;
  r->cameraModule = n[kNvmProject];
  r->cameraVer = n[kNvmProjectVersion];
  r->cameraBuild = n[kNvmBuild];
  u32 const a = kNvmAps;
  // The pointers stand in memory order: entry i is the 24-bit float at 0x1A + 3 * i of the block,
  // so reordering the list would assign the wrong coefficients.
  float* delta[10] = {&r->APS_Delta_C0, &r->APS_Delta_C1, &r->APS_Delta_C2, &r->APS_Delta_C3, &r->APS_Delta_C4,
                      &r->APS_Delta_C5, &r->APS_Delta_A1, &r->APS_Delta_A2, &r->APS_Delta_A3, &r->APS_Delta_A4};
  for (u32 i = 0; i < 10; ++i) *delta[i] = F24(a + 0x1A + 3 * i);
  float* ois[8] = {&r->ois_inter_c0,      &r->ois_inter_c1,      &r->ois_inter_c2,      &r->ois_inter_c3,
                   &r->tele_ois_inter_c0, &r->tele_ois_inter_c1, &r->tele_ois_inter_c2, &r->tele_ois_inter_c3};
  // Listed one by one because the second group of four starts at 0x5F, not directly after the
  // first.
  static u8 const kOis[8] = {0x50, 0x53, 0x56, 0x59, 0x5F, 0x62, 0x65, 0x68};
  for (u32 i = 0; i < 8; ++i) *ois[i] = F24(a + kOis[i]);
  r->vcmSensitivity = F16(a + 0x0E);
  r->aps_EFL_Model_T = F16(a + 0x18);
  r->EFL_Model_Temp_COE = F16(a + 0x44);
  r->pflZEstimate = F16(a + 0x4E);
  // Stored with 8 fraction bits: 23.5 becomes 6016.
  r->auxTempInt = i16(F16(a + 0x12) * 256.0f);
  r->eflTempInt = i16(F16(a + 0x14) * 256.0f);
  r->apsCurrentBiasReg = U16(a + 2);
  r->afeOffsetReg = U16(a + 4);
  r->afeAuxReg = U16(a + 6);
  r->afeGainReg = U16(a + 8);
  r->Bottom_endStop_DAC = i16(U16(a + 0x3A));
  r->Top_endStop_DAC = i16(U16(a + 0x3C));
  r->afResFrequency = F16(kNvmVcmResonance);
  r->afResFrequencyQ = F16(kNvmApsF16C);
  r->dynamicDistortionFactor_m = F16(kNvmApsF16A);
  r->dynamicDistortionFactor_b = F16(kNvmApsF16B);
  u8 const* f = n + kNvmColourFocus + 2 + 8;
  r->infdPeak = Le16(f + 4);
  r->mcupPeak = Le16(f + 6);
  u8 const* s = n + kNvmSfr;
  r->pflChartDistance = float(i16(Le16(s)));
  r->chartDistance2 = float(i16(Le16(s + 2)));
  r->chartDistanceRef = r->pflChartDistance;
  r->singleModulePFL = Single(s + 4);
  r->pflAuxQ8 = Fixed16(Single(s + 4));
  r->EFL = Fixed16(Single(s + 8));
  r->eflTempRef = r->auxTempRef = Half(s + 12);
  r->bottomEndStopZDAC = i16(Half(s + 12));
  r->topEndStopZDAC = i16(Half(s + 14));
  r->ApsInitialTemp_Delta = r->coilInitTemp_Delta = r->endstopTempA = 23.0f;
  // A default that stands only when no extrinsic block was taken; the call below replaces it
  // otherwise.
  r->projectScale = 0.8f;
  ApsFromSyscfg(r);
}

int CImageSensorIMX405::ApsCalDataGet(void* out) {
  if (out == nullptr || aps == nullptr) {
    LUMO_ERR("ApsCalDataGet() failed %s !!!!\n", name);
    return 1;
  }
  memcpy(out, aps, sizeof *aps);
  return 0;
}

int CImageSensorIMX405::DistCalDataGet(void* out) {
  // The version stays 0 until SyscfgIntrinsics has filled the cleared record, so an empty one is
  // refused. ExtBaseCalDataGet makes no such test and copies its record as it stands.
  if (out == nullptr || dist == nullptr || dist->version == 0) return 1;
  memcpy(out, dist, sizeof *dist);
  return 0;
}

int CImageSensorIMX405::ExtBaseCalDataGet(void* out) {
  if (out == nullptr || ext == nullptr) return 1;
  memcpy(out, ext, sizeof *ext);
  return 0;
}

// Replaces the whole record, so in must point to a complete one, such as ExtBaseCalDataGet
// returns.
int CImageSensorIMX405::ExtBaseCalDataSet(void const* in) {
  if (in == nullptr || ext == nullptr) return 1;
  memcpy(ext, in, sizeof *ext);
  return 0;
}

// The answers are fixed and read nothing from the module, so this can be called before the memory
// is loaded.
void CImageSensorIMX405::GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) {
  if (hasAf != nullptr) *hasAf = true;
  if (hasOis != nullptr) *hasOis = true;
  if (kind != nullptr) *kind = 0;
}
