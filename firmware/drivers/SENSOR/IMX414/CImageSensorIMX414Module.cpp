// The IMX414 module memory: the paged read behind 0xE000, the offset map,
// the module information, the serial text and the static defects decoded
// from their bit-packed area and projected into each mode.
#include <string.h>

#include "common/misc/IspUtilities.h"
#include "drivers/SENSOR/IMX414/CImageSensorIMX414.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {

constexpr u32 kPage = 64;
u16 const kMap[32] = {0x000, 0x201, 0x203, 0x202, 0x204, 0x205, 0x20A, 0x206, 0x207, 0x208, 0x209,
                      0x20B, 0x20E, 0x20F, 0x211, 0x213, 0x21E, 0x228, 0x239, 0x23A, 0x23C, 0x23E,
                      0x240, 0x244, 0x246, 0x247, 0x250, 0x251, 0x260, 0x4F7, 0x500, 0x640};

// Reads the packed defect area most significant bit first; never past the
// memory's end.
struct sBitReader {
  u8 const* data;
  u32 end;  // bytes
  u32 bit;  // position in bits
  bool Read(u32 bits, u32* out) {
    if (bit + bits > end * 8) return false;
    u32 v = 0;
    for (u32 i = 0; i < bits; ++i, ++bit) v = v << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    *out = v;
    return true;
  }
  void Align() { bit = (bit + 7) & ~7u; }
};

// Extra bits and pixels of each defect type.
u32 ExtraBits(u32 type) { return type == 1 || type == 2 ? 2 : type == 3 ? 1 : 0; }
u32 Pixels(u32 type) { return type == 0 ? 8 : type <= 3 ? 2 : 1; }

void Derived(u32 type, u32 j, u32 extra, i32 x0, i32 y0, i32* x, i32* y) {
  *x = x0;
  *y = y0;
  if (type == 0) {
    *x = x0 + i32(j & 1);
    *y = y0 + i32(j / 2);
  } else if (j == 1 && (type == 1 || type == 2)) {
    i32 const d = type == 1 ? 2 : 4;
    static i32 const kDx[4] = {1, 1, 0, -1}, kDy[4] = {0, 1, 1, 1};
    *x = x0 + d * kDx[extra & 3];
    *y = y0 + d * kDy[extra & 3];
  } else if (j == 1 && type == 3) {
    if (extra == 1)
      *x = x0 + 4;
    else
      *y = y0 + 4;
  }
}

}  // namespace

CImageSensorIMX414::sModuleLayout const CImageSensorIMX414::kModule414 = {
    0x29, 20, 0, 0, 0, 1, 2, -1, 4, 5, 6, 7, 10, 26, 25, 27, 15, 28, 29, 0x0E00, 1, 0, 3, 0, 60, 80};

int CImageSensorIMX414::NVMDataLoadFromSensor(u32 offset, u32 length) {
  if (IsExternalNVMDataLoaded() || nvmLoaded || streaming) return 0;
  if (nvm == nullptr || offset >= kNvmBytes) return 1;
  u32 arg0 = 0;
  if (CEnvironment::instance != nullptr) CEnvironment::instance->BootArg(0, &arg0);
  sModuleLayout const& L = *tables.module;
  if (L.powerCycle) {
    PowerOff();
    KS_delay(0, 8);
    PowerOn();
    KS_delay(0, 60);
  }
  BootSequence(0);
  W8(0x0510, 0);
  W8(0x0500, 0);
  W8(0x0101, 0);
  if (L.linkOffWait != 0) KS_delay(0, L.linkOffWait);
  W8(0xE100, L.ecc);
  W8(0xE002, 0);
  W8(0xE000, 1);
  bool ready = false;
  for (u32 i = 0; i < L.readyPolls && !ready; ++i) {
    u8 st = 0;
    R(0xE001, &st, 1);
    ready = (st & 1) != 0;
    if (!ready) {
      CLogger::Print("%s Error NVM Read: StatByte: 0x%x, i=%d\n", tables.part, st, int(i));
      if (L.pollPause != 0) KS_delay(0, L.pollPause);
    }
  }
  u8 h[4] = {};
  R(0xE004, h, 4);
  if (!L.powerCycle)
    CLogger::Print("NVM Header %02x %02x %02x %02x eccReg = 0x%02x\n", h[0], h[1], h[2], h[3], 0x21);
  if (arg0 & 4) CLogger::Print("ECC_OFF camFWArg2 (%s): 0x%x\n", tables.part + 3, arg0);
  W8(0xE000, 1);
  KS_delay(0, 2);
  // A memory that never got ready is not taken for the module's: nothing is
  // copied from a window that holds no page.
  if (!ready) {
    LUMO_ERR("%s: module memory never ready\n", name);
    return 1;
  }
  u32 const n = offset + length > kNvmBytes ? kNvmBytes - offset : length;
  if (offset == 0 && n % kPage == 0) {
    for (u32 p = 0; p < n / kPage; ++p) {
      W8(0xE002, u8(p));
      R(0xE004, nvm + p * kPage, kPage);
    }
  } else {
    W8(0xE002, u8(offset / kPage));
    for (u32 at = offset; at < offset + n; at += 4) {
      if (at % kPage == 0 && at != offset) W8(0xE002, u8(at / kPage));
      u32 k = offset + n - at;
      if (k > 4) k = 4;
      if (k > kPage - at % kPage) k = kPage - at % kPage;
      R(u16(0xE004 + at % kPage), nvm + at, k);
    }
  }
  nvmLoaded = n == kNvmBytes ? 1 : 0;
  return 0;
}

int CImageSensorIMX414::SerialNumberBuild() {
  memset(serialText, 0, sizeof serialText);
  u32 const at = MapAt(tables.module->serial);
  if (nvm == nullptr || at + 11 > kNvmBytes) return 1;
  return Base34SNString(nvm + at, serialText, sizeof serialText) == 1 ? 0 : 1;
}

void CImageSensorIMX414::MapSet() {
  u8 const* n = nvm;
  if (n[0x200] == 0xF2 || n[0x200] == 0xF3)
    memcpy(nvmMap, kMap, sizeof kMap);
  else
    CLogger::Print("IMX414 NVM: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", n[0x200], n[0x201], n[0x202], n[0x203],
                   n[0x204]);
}

int CImageSensorIMX414::ModuleInfoGet(sCImageSensorModuleInfo* info) {
  if (nvm == nullptr) return 1;
  if (NVMDataLoadFromSensor(0, kNvmSize) != 0) return 1;
  MapSet();
  sModuleLayout const& L = *tables.module;
  sCImageSensorModuleInfo* m = info != nullptr ? info : moduleInfo;
  int const serialBad = SerialNumberBuild();
  if (m != nullptr) {
    u8 const integrator = Byte(MapAt(L.integrator));
    m->moduleIntegrator = u16(integrator >> 3);
    m->lensPresent = 1;
    m->lensId = u16(Byte(MapAt(L.lens)) >> 5);
    m->irFilterPresent = 1;
    m->irFilterId = u16(Byte(MapAt(L.irFilter)) >> 5);
    m->ledPresent = 1;
    m->ledId = 1;
    bool const af = L.typeByte >= 0 && Byte(MapAt(L.typeByte)) == 0x12;
    m->actuatorPresent = af ? 1 : 0;
    m->actuatorId = af ? u16(Byte(MapAt(L.actuator)) >> 5) : 0;
    m->focusPresent = af ? 1 : 0;
    m->focusId = af ? 0x57AF : 0;
    m->moduleBuild = u16(Byte(MapAt(L.buildHigh)) << 8 | Byte(MapAt(L.buildLow)));
    u32 const c = (Byte(MapAt(L.colourSelect)) & 0x0F) != 0 ? MapAt(L.colourB) : MapAt(L.colourA);
    for (u32 i = 0; i < 4; ++i)
      m->colorCal0[i] = u16(((Byte(c + 2 * i) & 0x0F) << 8 | Byte(c + 2 * i + 1)) << 3);
    m->moduleAuxBytes[0] = integrator;
    u32 const sn = MapAt(L.serial);
    if (sn + 7 <= kNvmBytes) memcpy(m->moduleIdBytes, nvm + sn, 7);
    memcpy(m->moduleSerialNumString, serialText, sizeof serialText);
    m->moduleYear = u16(serialText[3] & 0x0F);
    m->moduleWorkWeek = u16((serialText[4] & 0x0F) * 10 + (serialText[5] & 0x0F));
    m->moduleDayofWeek = u16(serialText[6] & 0x0F);
  }
  if (serialBad) LUMO_WARN(DbgLevelGet(), "%s: serial %s has a wrong check character\n", name, serialText);
  flag0658 = L.flag0658 >= 0 && Byte(MapAt(L.flag0658)) != 0 ? 1 : 0;
  LoadDefectTable();
  u32 const filter = (Byte(0x13C9) >> 3) & 7;
  u32 const process = filter >= 3 ? 5 : 4;
  u8 const header = Byte(MapAt(L.lsc));
  u8 const lsc = u8(header >> 2);
  if (m != nullptr) m->configByte0 = lsc;
  if (tables.modes == kTableA && header < 0x18) modeTable = kTableB;
  CLogger::Print("%s:colorFilterType = %d process = %d lsc %x\n", tables.part, int(filter), int(process), lsc);
  return 0;
}

// The static defects: types 0-10 counted at 0x0E00-0x0E0A (type 5 a
// big-endian u16 over bytes 5 and 6) with their entries from 0x0E0B, each
// type from the byte after the last; type 11 counted at 0x07E0 with its
// entries from 0x07E1. An entry holds the column field (12 bits), the row
// field (12 bits) and then the type's extra bits.
void CImageSensorIMX414::LoadDefectTable() {
  if (defects == nullptr) defects = static_cast<u16*>(_lumoCalloc(kDefectCapacity, 4));
  defectCount = 0;
  if (defects == nullptr || nvm == nullptr) return;
  u8 const* n = nvm;
  sModuleLayout const& L = *tables.module;
  bool full = false;
  auto decode = [&](u32 type, u32 count, sBitReader& r) {
    u32 const e = ExtraBits(type);
    for (u32 k = 0; k < count && !full; ++k) {
      u32 v;
      if (!r.Read(24 + e, &v)) {
        LUMO_ERR("%s: defect type %u past the memory end (%u of %u)\n", name, type, k, count);
        return;
      }
      i32 const x0 = i32((v >> (12 + e)) & 0xFFF) - 8, y0 = i32((v >> e) & 0xFFF) - 16;
      u32 const extra = v & ((1u << e) - 1u);
      for (u32 j = 0; j < Pixels(type); ++j) {
        i32 x, y;
        Derived(type, j, extra, x0, y0, &x, &y);
        if (L.rotated) {
          x = 4031 - x;
          y = 3023 - y;
          if (x > 4030 || y > 3022) continue;
        }
        if (x < 0 || y < 0) continue;
        if (!DefectAdd(defects, &defectCount, kDefectCapacity, u16(y), u16(x))) {
          LUMO_ERR("%s: more than %u defect pixels, the rest dropped\n", name, kDefectCapacity);
          full = true;
          return;
        }
      }
    }
  };
  u32 const hd = L.defectHeader;
  sBitReader r = {n, kNvmBytes, (hd + 11) * 8};
  static u8 const kTypes[10] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
  for (u8 t : kTypes) {
    u32 const count = t == 5 ? u32(n[hd + 5] << 8 | n[hd + 6]) : n[hd + t];
    if (count == 0) continue;
    decode(t, count, r);
    r.Align();
  }
  if (L.type11) {
    sBitReader late = {n, 0x0E00, 0x07E1 * 8};  // type 11 ends where the header starts
    decode(11, n[0x07E0], late);
  }
  if (defectCount == 0) return;
  DefectsSort(defects, defectCount);
  defectWords = DefectBufferCreate(&defectRaw, defectCount + 1);  // and the marker word
}

int CImageSensorIMX414::StaticDefectTableGet(u32 cfg, u32* info, u32* count, void* dpc) {
  sCImageSensorConfig const* c = ConfigGet(cfg);
  if (c == nullptr) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, cfg);
    if (count != nullptr) *count = 0;
    return 1;
  }
  u16 const* w = tables.window[cfg];
  u32 kept = 0;
  u16* pairs = defectCount != 0 ? static_cast<u16*>(_lumoMalloc(defectCount * 4)) : nullptr;
  for (u32 i = 0; i < defectCount && pairs != nullptr; ++i) {
    i32 dy = i32(defects[2 * i]) - i32(w[2]) + tables.module->rowShift;
    i32 dx = i32(defects[2 * i + 1]) - i32(w[0]) + tables.module->columnShift;
    if (dy < 0 || dx < 0) continue;
    if (c->binH) dy = ((dy / 2) & ~1) | (dy & 1);
    if (c->binW) dx = ((dx / 2) & ~1) | (dx & 1);
    dy -= w[5];
    dx -= w[4];
    if (dy < 0 || dx < 0 || dy >= c->height || dx >= c->width) continue;
    DefectAdd(pairs, &kept, defectCount, u16(dy), u16(dx));
  }
  DefectsSort(pairs, kept);
  CDefectTableWriter out(info != nullptr ? defectWords : nullptr, info, count, dpc);
  for (u32 i = 0; i < kept; ++i) out.Add(pairs[2 * i], pairs[2 * i + 1]);
  out.Finish();
  if (pairs != nullptr) _lumoFree(pairs);
  return 0;
}

void CImageSensorIMX414::GetBasicModuleInfo(bool* hasAf, bool* hasOis, u32* kind) {
  if (hasAf != nullptr) *hasAf = false;
  if (hasOis != nullptr) *hasOis = true;
  if (kind != nullptr) *kind = 0;
}

int CImageSensorIMX414::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* size) {
  if (nx != nullptr) *nx = 15;
  if (ny != nullptr) *ny = 11;
  if (size != nullptr) *size = 660;
  return 0;
}

void CImageSensorIMX414::PerModuleLSCGet(u8* valid, u8* table, float* x, float* y) {
  static float const kX[15] = {0.01f,  0.04f,  0.092f, 0.173f, 0.255f, 0.337f, 0.418f, 0.5f,
                               0.582f, 0.663f, 0.745f, 0.827f, 0.908f, 0.96f,  0.99f};
  static float const kY[11] = {0.01f, 0.05f, 0.133f, 0.255f, 0.378f, 0.5f, 0.623f, 0.745f, 0.868f, 0.95f, 0.99f};
  sModuleLayout const& L = *tables.module;
  u32 const at = MapAt(L.lsc), data = at + L.lscData;
  bool ok = nvm != nullptr && data + 660 <= kNvmBytes && (!L.lscCrc || at + 2 + 662 <= kNvmBytes);
  if (ok && table != nullptr) memcpy(table, nvm + data, 660);
  if (x != nullptr && y != nullptr) {
    memcpy(x, kX, sizeof kX);
    memcpy(y, kY, sizeof kY);
  }
  if (ok) ok = (nvm[at] & 3) == 3;
  if (ok && L.lscCrc) {
    ok = ComputeCRC8(nvm + at + 2, 662, 234) == Byte(MapAt(L.lscCheck));
  } else if (ok) {
    u32 sum = nvm[at] + nvm[at + 1] + nvm[at + 2] + Byte(MapAt(L.lscCheck));
    for (u32 i = 0; i < 660; ++i) sum += nvm[data + i];
    ok = (sum & 0xFF) == 0;
  }
  // Revision 1 grids of the focus modules: the corner cells extrapolated
  // from their inner neighbours.
  if (ok && table != nullptr && L.typeByte >= 0 && (nvm[at] & 0xFC) == 4 && Byte(MapAt(L.typeByte)) == 0x12) {
    for (u32 ch = 0; ch < 4; ++ch) {
      u8* g = table + 165 * ch;
      auto cell = [g](u32 r, u32 c) -> u8& { return g[r * 15 + c]; };
      auto from = [&](u32 r, u32 c, u32 ir, u32 ic) { cell(r, c) = u8(2 * cell(r, c) - cell(ir, ic)); };
      from(0, 0, 1, 1);
      from(0, 1, 1, 1);
      from(0, 13, 1, 13);
      from(0, 14, 1, 13);
      from(1, 0, 1, 1);
      from(1, 14, 1, 13);
      from(9, 0, 9, 1);
      from(9, 14, 9, 13);
      from(10, 0, 9, 1);
      from(10, 1, 9, 1);
      from(10, 13, 9, 13);
      from(10, 14, 9, 13);
    }
  }
  if (valid != nullptr) *valid = ok ? 1 : 0;
}
