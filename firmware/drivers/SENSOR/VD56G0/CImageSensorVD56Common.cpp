#include "drivers/SENSOR/VD56G0/CImageSensorVD56Common.h"

#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspUtilities.h"
#include "drivers/SENSOR/IMX303/CImageSensorIMX303.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {

// The values supplied with the sensor; replaceable as a whole.
sVD56ProductSettings gSettings = {
    {0xe6, 0xda, 0x3d, 0xef, 0xde, 0xfd, 0xfa, 0x49, 0x2c, 0xc4, 0x78, 0xdb, 0x08, 0xa1, 0x79, 0xb7, 0x8f, 0xc4, 0x97,
     0xfb, 0x68, 0x33, 0xa5, 0xdd, 0x9a, 0x85, 0x42, 0xb1, 0x9a, 0x9d, 0x94, 0xbe, 0xc1, 0x7d, 0x65, 0x15, 0xfa, 0x4a,
     0x60, 0xd6, 0x9f, 0x61, 0x4c, 0x6d, 0x8e, 0x06, 0xbe, 0x39, 0xb2, 0x64, 0x43, 0x50, 0x47, 0x08, 0x15, 0x60},
    {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
     0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a},
    {0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78, 0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78,
     0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78, 0x3c, 0x1e, 0x0f, 0x87, 0xc3, 0xe1, 0xf0, 0x78},
    0x4B455953u,  // key print
    0x50414952u,  // self-pairing
    0x00000000E90C0001ull,
};

u32 Le32(u8 const* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// One section of 3-byte records into list entries; the command is appended
// when the section does not end with a write to the boot register (always
// when `always` and the section is empty).
u16 Section(u8 const* p, u32 length, u16 bootReg, u8 command, bool appendWhenEmpty, sCImageSensorRegister* out) {
  u32 records = length / 3;
  u16 n = 0;
  for (u32 i = 0; i < records; ++i, p += 3) out[n++] = {u16(p[0] << 8 | p[1]), p[2]};
  if ((n == 0 && appendWhenEmpty) || (n != 0 && out[n - 1].address != bootReg)) out[n++] = {bootReg, command};
  return n;
}

struct sBuilt {
  u16 first, seed;
  u32 bytes;
  sCImageSensorRegister* list;
};
sBuilt gBuilt[12];

}  // namespace

sVD56ProductSettings const& VD56ProductSettingsGet() { return gSettings; }
void VD56ProductSettingsSet(sVD56ProductSettings const& s) { gSettings = s; }

sCImageSensorRegister const* VD56UploadListBuild(u16 first, u32 bytes, u16 seed, u16 commandReg, u8 command, u16 first2,
                                                 u32 bytes2) {
  for (sBuilt const& b : gBuilt)
    if (b.list != nullptr && b.first == first && b.bytes == bytes && b.seed == seed) return b.list;
  auto* list = (sCImageSensorRegister*)_lumoCalloc(bytes + bytes2 + 1, sizeof(sCImageSensorRegister));
  if (list == nullptr) return nullptr;
  // The maker's data are not part of this tree: a fixed stand-in of the
  // same size and place.
  u32 x = 0x9E3779B9u ^ seed;
  u32 n = 0;
  for (u32 i = 0; i < bytes; ++i, x = x * 1664525u + 1013904223u) list[n++] = {u16(first + i), u16(x >> 24)};
  for (u32 i = 0; i < bytes2; ++i, x = x * 1664525u + 1013904223u) list[n++] = {u16(first2 + i), u16(x >> 24)};
  list[n] = {commandReg, command};
  for (sBuilt& b : gBuilt)
    if (b.list == nullptr) {
      b = {first, seed, bytes, list};
      break;
    }
  return list;
}

int VD56BootBlobParse(u8 const* blob, u32 size, u16 bootReg, u8 certificateCommand, u8 patchCommand, u8 finalCommand,
                      sCImageSensorRegister* buffer, sVD56BootLists* lists) {
  if (blob == nullptr || buffer == nullptr || lists == nullptr || size < 32) return 1;
  u32 len[3] = {Le32(blob + 4), Le32(blob + 8), Le32(blob + 12)};
  // The sections must fit the blob; summed in 64 bits so that no length
  // can wrap the check.
  if (u64(len[0]) + len[1] + len[2] > u64(size) - 32) return 1;
  u8 const* p = blob + 32;
  sCImageSensorRegister* out = buffer;
  lists->certificate.list = out;
  lists->certificate.count = Section(p, len[0], bootReg, certificateCommand, true, out);
  out += lists->certificate.count;
  p += len[0] / 3 * 3;
  lists->patch.list = out;
  lists->patch.count = Section(p, len[1], bootReg, patchCommand, true, out);
  out += lists->patch.count;
  p += len[1] / 3 * 3;
  lists->final.list = out;
  lists->final.count = Section(p, len[2], bootReg, finalCommand, false, out);
  if (lists->final.count == 0) lists->final.list = nullptr;
  return 0;
}

u8 VD56LscRevisionGet(u8 const* m) { return (m[0x19C] & 0x0E) < 0x0A ? m[0x1C3] : m[0x1C0]; }

sVD56LscGrid VD56LscGridGet(u8 const* m) {
  u8 r = VD56LscRevisionGet(m);
  if (r >= 2) return {9, 9, 324};
  if (m[0x1A0] <= 0x4F) return {9, 11, 396};
  return {0, 0, 0};
}

bool VD56LscGet(u8 const* m, u8* t, float* x, float* y) {
  static float const kPos9[9] = {0.005f, 0.12875f, 0.2525f, 0.37625f, 0.5f, 0.62375f, 0.7475f, 0.87125f, 0.995f};
  static float const kX11[9] = {0.005f, 0.1288f, 0.2525f, 0.3763f, 0.5f, 0.6238f, 0.7475f, 0.8713f, 0.995f};
  static float const kY11[11] = {0.005f, 0.104f, 0.203f, 0.302f, 0.401f, 0.5f, 0.599f, 0.698f, 0.797f, 0.896f, 0.995f};
  u8 r = VD56LscRevisionGet(m);
  if (r >= 2) {
    if (x != nullptr && y != nullptr)
      for (u32 i = 0; i < 9; ++i) x[i] = y[i] = kPos9[i];
    u32 sum = m[0x236];
    for (u32 i = 0; i < 81; ++i) sum += m[0x1E5 + i];
    if (t != nullptr) {
      for (u32 i = 0; i < 81; ++i) t[i] = m[0x1E5 + i];
      struct {
        u32 at;
        u16 a, b;
      } const kCorners[4] = {{0, 0x1E5, 0x1EF}, {8, 0x1ED, 0x1F5}, {72, 0x22D, 0x225}, {80, 0x235, 0x22B}};
      for (auto const& c : kCorners) {
        double a = m[c.a], b = m[c.b];
        t[c.at] = u8(i32((a - b) * 0.1238 / 0.104 + b + 0.5));
      }
      for (u32 k = 1; k < 4; ++k) memcpy(t + 81 * k, t, 81);
    }
    return (sum & 0xFF) == 0;
  }
  if (m[0x1A0] > 0x4F) return false;
  if (x != nullptr && y != nullptr) {
    for (u32 i = 0; i < 9; ++i) x[i] = kX11[i];
    for (u32 i = 0; i < 11; ++i) y[i] = kY11[i];
  }
  u32 sum = m[0x236];
  for (u32 i = 0; i < 99; ++i) sum += m[0x1D3 + i];
  if (t != nullptr) {
    for (u32 r9 = 0; r9 < 11; ++r9) memcpy(t + 9 * r9, m + 0x1D3 + 9 * r9, 9);
    static u32 const kEndRows[2] = {0, 10};
    for (u32 row : kEndRows) {
      u8 const* p = m + (row == 0 ? 0x1DC : 0x224);
      float e0 = float(p[1] + (double(p[0]) - p[1]) * 0.0248 / 0.1238);
      float e8 = float(p[7] + (double(p[8]) - p[7]) * 0.0248 / 0.1238);
      float d0 = float(t[9 * row]) - e0, d8 = float(t[9 * row + 8]) - e8;
      t[9 * row] = u8(i32(double(d0) * 0.099 / 0.0792 + e0 + 0.5));
      t[9 * row + 8] = u8(i32(double(d8) * 0.099 / 0.0792 + e8 + 0.5));
    }
    for (u32 k = 1; k < 4; ++k) memcpy(t + 99 * k, t, 99);
  }
  return (sum & 0xFF) == 0;
}

void VD56ModuleInfoFill(u8 const* m, sCImageSensorModuleInfo* info) {
  if (info == nullptr) return;
  char* s = info->moduleSerialNumString;
  CImageSensorIMX303::getSensorSerialNumStringUT(s, 18, m + 0x1AF);
  info->actuatorPresent = 1;
  info->actuatorId = 0;
  info->focusPresent = 0;
  info->focusId = 0;
  info->ledPresent = 1;
  info->ledId = 1;
  for (u16& c : info->colorCal1) c = 0;
  info->colorCalMode = 0;
  info->moduleAuxWords[0] = info->moduleAuxWords[1] = 0;
  info->moduleAuxBytes[0] = info->moduleAuxBytes[1] = 0;
  info->moduleAuxWord = 0;
  info->sensorFlag = 0;
  memcpy(info->moduleIdBytes, m + 0x0D4, 8);
  info->moduleYear = u16(s[3] + 1962);
  info->moduleWorkWeek = u16(s[4] * 10 + s[5] - 528);
  info->moduleDayofWeek = u16(s[6] - 48);
  info->moduleIntegrator = m[0x19F] >> 2;
  info->lensId = m[0x1A6] >> 5;
  info->lensPresent = info->lensId != 0;
  info->irFilterId = m[0x1A2] >> 5;
  info->irFilterPresent = info->irFilterId != 0;
  info->sensorVersion = (m[0x1A4] >> 2) & 7;
  info->moduleBuild = m[0x1A0];
}

u32 VD56ModuleInfoPrint(u8 const* m, sCImageSensorModuleInfo const* i) {
  CLogger::Print("nvm version: %x\n", m[0x19C]);
  CLogger::Print("moduleSerialNumString: %17s\n", i->moduleSerialNumString);
  CLogger::Print("moduleYear: %d\n", i->moduleYear);
  CLogger::Print("moduleWorkWeek: %02d\n", i->moduleWorkWeek);
  CLogger::Print("moduleDayofWeek: %d\n", i->moduleDayofWeek);
  CLogger::Print("moduleIRFilterID: 0x%04x\n", i->irFilterId);
  CLogger::Print("moduleIntegrator: 0x%04x\n", i->moduleIntegrator);
  CLogger::Print("moduleLensID: 0x%04x\n", i->lensId);
  CLogger::Print("moduleBuild: 0x%04x\n", i->moduleBuild);
  CLogger::Print("sensor ver: 0x%04x\n", i->sensorVersion);
  CLogger::Print("sensor SN: %02x%02x%02x%02x%02x%02x%02x%02x\n", m[0xD4], m[0xD5], m[0xD6], m[0xD7], m[0xD8], m[0xD9],
                 m[0xDA], m[0xDB]);
  if (m[0x1A0] == 0x40) {
    CLogger::Print("optical center: %d, %d\n", m[0x1CE] * 16 + (m[0x1CF] >> 4), (m[0x1CF] & 0x0F) * 256 + m[0x1D0]);
    CLogger::Print("EFL: %d\n", m[0x1D1] * 4 + (m[0x1D2] >> 7) * 2 + (m[0x1D3] >> 7));
    CLogger::Print("sensor cal temp: %d\n", m[0x1D2] & 0x7F);
    CLogger::Print("lens cal temp: %d\n", m[0x1D3] & 0x7F);
  } else if (m[0x1A0] == 0x50) {
    return 0;
  }
  CLogger::Print("bar code: %02x%02x%02x%02x\n", m[0x1C4], m[0x1C5], m[0x1C6], m[0x1C7]);
  return u32(m[0x1C4]) << 24 | u32(m[0x1C5]) << 16 | u32(m[0x1C6]) << 8 | m[0x1C7];
}

bool VD56PdpMarkersValid(u8 const* m) { return m[0x3F7] != 0 && m[0x3F8] != 0 && m[0x3F9] != 0 && m[0x3FA] != 0; }

CVD56BootLock::CVD56BootLock() : resource(0) {
  if (CResourcePool::instance != nullptr) resource = CResourcePool::instance->ObjectAcquire();
  if (resource != 0) KS_defres(RESOURCE(resource), 0);
}

CVD56BootLock::~CVD56BootLock() {
  if (resource != 0) CResourcePool::instance->Return(resource);
}

void CVD56BootLock::Lock() {
  if (resource != 0) KS_lockw(RESOURCE(resource));
}

void CVD56BootLock::Unlock() {
  if (resource != 0) KS_unlock(RESOURCE(resource));
}

void VD56TracePoint(u64 event) { ImageFlowTracePoint(u32(event)); }
