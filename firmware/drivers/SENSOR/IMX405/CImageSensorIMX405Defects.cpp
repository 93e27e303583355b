// The IMX405's lens-shading table with its CRC-8, and its static defects:
// decoded from the module memory's packed groups, projected into a mode.
#include <string.h>

#include "drivers/SENSOR/IMX405/CImageSensorIMX405.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"

namespace {

float const kX15[15] = {0.01f, 0.04f, 0.12f, 0.2f, 0.28f, 0.36f, 0.43f, 0.5f, 0.57f, 0.64f, 0.72f, 0.8f, 0.88f, 0.96f, 0.99f};
float const kY11[11] = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f, 0.6f, 0.72f, 0.83f, 0.95f, 0.99f};
float const kX17[17] = {0.01f, 0.03f, 0.05f, 0.1f,  0.18f, 0.26f, 0.34f, 0.42f, 0.5f,
                        0.58f, 0.66f, 0.74f, 0.82f, 0.9f,  0.95f, 0.97f, 0.99f};
float const kY13[13] = {0.01f, 0.04f, 0.07f, 0.14f, 0.26f, 0.38f, 0.5f, 0.62f, 0.74f, 0.86f, 0.93f, 0.96f, 0.99f};

}  // namespace

// The packed groups most significant bit first; never past `end`.
bool CImageSensorIMX405::sBits::Read(u32 bits, u32* out) {
  if (bit + bits > end * 8) return false;
  u32 v = 0;
  for (u32 i = 0; i < bits; ++i, ++bit) v = v << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
  *out = v;
  return true;
}

int CImageSensorIMX405::PerModuleLSCInfoGet(u32* nx, u32* ny, u32* size) {
  bool const small = lscVersion <= 2;
  if (nx != nullptr) *nx = small ? 15 : 17;
  if (ny != nullptr) *ny = small ? 11 : 13;
  if (size != nullptr) *size = small ? 660 : 884;
  return 0;
}

void CImageSensorIMX405::PerModuleLSCGet(u8* valid, u8* table, float* x, float* y) {
  bool const small = lscVersion <= 2;
  u32 const size = small ? 660 : 884, covered = small ? 670 : 886;
  u8 const* b = nvm != nullptr ? nvm + lscBase : nullptr;
  bool const fits = b != nullptr && u32(lscBase) + 2 + covered <= kNvmSize;
  if (fits && table != nullptr) memcpy(table, b + 4, size);
  if (x != nullptr && y != nullptr) {
    memcpy(x, small ? kX15 : kX17, (small ? 15 : 17) * sizeof(float));
    memcpy(y, small ? kY11 : kY13, (small ? 11 : 13) * sizeof(float));
  }
  bool const flagged = fits && (b[0] & 3) == 3;
  bool ok = false;
  if (flagged) {
    u8 const crc = ComputeCRC8(b + 2, covered, 0xEA);
    CLogger::Print("lsNvmBase %08x CRC = %08x, expected %08x\n", lscBase, crc, b[1]);
    CLogger::Print("info = %02x version %d\n", b[0], lscVersion);
    ok = crc == b[1];
  }
  // Version 2 grids: each border cell extrapolated from its inner neighbour.
  if (flagged && lscVersion == 2 && table != nullptr) {
    for (u32 ch = 0; ch < 4; ++ch) {
      u8* g = table + 165 * ch;
      u8 in[165];
      memcpy(in, g, sizeof in);
      for (u32 r = 0; r < 11; ++r)
        for (u32 c = 0; c < 15; ++c) {
          if (r != 0 && r != 10 && c != 0 && c != 14) continue;
          u32 const ir = r == 0 ? 1 : r == 10 ? 9 : r, ic = c == 0 ? 1 : c == 14 ? 13 : c;
          i32 const old = in[r * 15 + c], inner = in[ir * 15 + ic];
          i32 v = old + (old - inner) / 2;
          g[r * 15 + c] = u8(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
  }
  CLogger::Print("valid = %d\n", ok ? 1 : 0);
  if (valid != nullptr) *valid = ok ? 1 : 0;
}

// Groups 0-10 counted at 0x0E00-0x0E0A (group 5 a big-endian u16 at 0x0E05,
// no group 6) with entries from 0x0E0B, each group from the byte after the
// last; groups 11 and 12 counted at 0x084C and 0x0862, entries from bit 5 of
// the next byte. An entry's last 25 bits: column field (13), row field (12).
bool CImageSensorIMX405::DefectGroupDecode(u32 g, u32 count, sBits& r, i32 rowBias, i32 columnBias) {
  u32 const bits = g == 1 || g == 2 ? 27 : g == 3 ? 26 : 25;
  for (u32 k = 0; k < count; ++k) {
    u32 v;
    if (!r.Read(bits, &v)) {
      LUMO_ERR("%s: defect group %u past the memory end (%u of %u)\n", name, g, k, count);
      return true;
    }
    i32 const col = i32((v >> 12) & 0x1FFF) - columnBias, row = i32(v & 0xFFF) - rowBias;
    u32 const rows = g == 0 ? 4 : 1, cols = g == 0 ? 2 : 1;
    for (u32 dr = 0; dr < rows; ++dr)
      for (u32 dc = 0; dc < cols; ++dc) {
        i32 const y = row + i32(dr), x = col + i32(dc);
        if (y < 0 || x < 0) continue;
        if (!DefectAdd(defects, &defectCount, kDefectCapacity, u16(y), u16(x))) {
          LUMO_ERR("%s: more than %u defect pixels, the rest dropped\n", name, kDefectCapacity);
          return false;
        }
      }
  }
  return true;
}

bool CImageSensorIMX405::DefectGroupsFromMemory(i32 rowBias, i32 columnBias) {
  u8 const* n = nvm;
  sBits r = {n, kNvmSize, 0x0E0B * 8};
  static u8 const kGroups[10] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
  for (u8 g : kGroups) {
    u32 const count = g == 5 ? u32(n[0x0E05] << 8 | n[0x0E06]) : n[0x0E00 + g];
    if (count == 0) continue;
    if (!DefectGroupDecode(g, count, r, rowBias, columnBias)) return false;
    r.bit = (r.bit + 7) & ~7u;
  }
  return true;
}

// Groups 0-10 counted at 0x0E00-0x0E0A (group 5 a big-endian u16 at 0x0E05,
// no group 6) with entries from 0x0E0B, each group from the byte after the
// last; groups 11 and 12 counted at 0x084C and 0x0862, entries from bit 5 of
// the next byte. An entry's last 25 bits: column field (13), row field (12).
void CImageSensorIMX405::LoadDefectTable() {
  if (defects == nullptr) defects = static_cast<u16*>(_lumoCalloc(kDefectCapacity, 4));
  defectCount = 0;
  if (defects == nullptr || nvm == nullptr) return;
  u8 const* n = nvm;
  if (DefectGroupsFromMemory(44, 8)) {
    // Groups 11 and 12 each within their own span, up to the next count.
    sBits g11 = {n, 0x0862, 0x084D * 8 + 2}, g12 = {n, 0x0878, 0x0863 * 8 + 2};
    if (DefectGroupDecode(11, n[0x084C], g11, 44, 8)) DefectGroupDecode(12, n[0x0862], g12, 44, 8);
  }
  if (defectCount == 0) return;
  DefectsSort(defects, defectCount);
  defectWords = DefectBufferCreate(&defectRaw, defectCount + 1);
}

int CImageSensorIMX405::StaticDefectTableGet(u32 m, u32* info, u32* count, void* dpc) {
  if (m >= tables.configs) {
    LUMO_ERR("%s: configuration %u outside the table\n", name, m);
    if (count != nullptr) *count = 0;
    return 1;
  }
  sCImageSensorConfig const& c = tables.modes[m];
  i16 const* w = tables.rows[m];
  bool const binned = (tables.binnedModes >> m & 1u) != 0;
  u16* pairs = defectCount != 0 ? static_cast<u16*>(_lumoMalloc(defectCount * 4)) : nullptr;
  u32 kept = 0;
  for (u32 i = 0; i < defectCount && pairs != nullptr; ++i) {
    i32 dy = i32(defects[2 * i]) - w[2] + tables.defectRowShift;
    i32 dx = i32(defects[2 * i + 1]) - w[0] + tables.defectColumnShift;
    if (dy < 0 || dx < 0) continue;
    if (binned) {
      dy = 2 * (dy / 4) + (dy & 1);
      dx = 2 * (dx / 4) + (dx & 1);
    }
    dy -= w[5];
    dx -= w[4];
    if (dy < 0 || dx < 0 || dy >= c.height || dx >= c.width) continue;
    DefectAdd(pairs, &kept, defectCount, u16(dy), u16(dx));
  }
  DefectsSort(pairs, kept);
  CDefectTableWriter out(info != nullptr ? defectWords : nullptr, info, count, dpc);
  for (u32 i = 0; i < kept; ++i) out.Add(pairs[2 * i], pairs[2 * i + 1]);
  out.Finish();
  if (pairs != nullptr) _lumoFree(pairs);
  return 0;
}
