// The host metadata section directory: start table, layout pass, checked
// section access, the re-layout of records of another layout and the
// migration of older records' content.
#include <string.h>

#include "filters/IC/sCIspMetaDataShared.h"

u32 const CHostMetaDirectory::kStartSize[kHostMetaSections] = {
    760,    4280,  5260,   3652,    876,   24,   24,      396,      772,   188,   4,    0,    2048,
    54888,  32840, 6156,   65540,   16388, 64,   35900,   1736,     11008, 4144,  644,  9236, 61208,
    786600, 33012, 116,    456,     96,    1024, 1453212, 44,       1216,  10032, 4212, 1036, 148024,
    695440, 1788,  246036, 2945604, 3848,  452,  129236,  10033888, 248,   24,    32,   40,   100,
    16,     16,    40,     204,     6124,  2064, 8232,    64,       1028,  48268,
};

void CHostMetaDirectory::Init(sOptions const& o) {
  options = o;
  // Section 47, the check table, is in every record: the sink fills it
  // once the record's last section is written.
  for (u32 n = 0; n < kHostMetaSections; ++n) {
    entries[n].size = kStartSize[n];
    entries[n].offset = 0;
    entries[n].enabled = (n <= 10 || n == 29 || n == 47) ? 1 : 0;
  }
  entries[11].size = o.statSize;
  entries[11].enabled = o.statSize != 0;
  entries[28].enabled = o.projector;
  entries[33].enabled = o.powerChip;
  Layout();
}

u32 CHostMetaDirectory::Layout(u32 const* carried) {
  u32 at = kHostMetaFirstSection;
  for (u32 n = 0; n < kHostMetaSections; ++n) {
    sHostMetaSection& e = entries[n];
    if (carried != nullptr && carried[n] != 0) e.enabled = 1;
    if (!e.enabled) {
      e.offset = 0;
      continue;
    }
    e.size = (e.size + 3u) & ~3u;
    e.offset = at;
    at += e.size;
  }
  length = at;
  return at;
}

void CHostMetaDirectory::Toggle(u32 section) {
  if (section >= kHostMetaSections) return;
  entries[section].enabled ^= 1;
  Layout();
}

void CHostMetaDirectory::OffsetsWrite(sCIspMetaDataSharedHeader* h) const { OffsetsWrite(h, length); }

void CHostMetaDirectory::OffsetsWrite(sCIspMetaDataSharedHeader* h, u32 recordSize) const {
  h->sectionCount = kHostMetaSections;
  for (u32 n = 0; n < kHostMetaSections; ++n) {
    sHostMetaSection const& e = entries[n];
    bool const fits = e.offset != 0 && e.offset <= recordSize && e.size <= recordSize - e.offset;
    h->offsets[n] = fits ? e.offset : 0;
  }
}

u8* CHostMetaDirectory::SectionGet(void* record, u32 recordSize, u32 section, u32 need) {
  if (record == nullptr || recordSize < kHostMetaFirstSection || section >= kHostMetaSections) return nullptr;
  sCIspMetaDataSharedHeader const* h = (sCIspMetaDataSharedHeader const*)record;
  if (section >= h->sectionCount) return nullptr;
  u32 off = h->offsets[section];
  if (off < kHostMetaFirstSection || off >= recordSize || need > recordSize - off) return nullptr;
  return (u8*)record + off;
}

int CHostMetaDirectory::OffsetAdjust(u8* record, u32 recordSize, u8* scratch) {
  if (record == nullptr || scratch == nullptr || recordSize < kHostMetaFirstSection) return -1;
  memcpy(scratch, record, recordSize);
  sCIspMetaDataSharedHeader const* old = (sCIspMetaDataSharedHeader const*)scratch;
  // The old record's offsets as far as they point into it; others are absent.
  u32 carried[kHostMetaSections];
  u32 count = old->sectionCount < kHostMetaSections ? old->sectionCount : kHostMetaSections;
  for (u32 n = 0; n < kHostMetaSections; ++n) {
    u32 off = n < count ? old->offsets[n] : 0;
    carried[n] = (off >= kHostMetaFirstSection && off < recordSize) ? off : 0;
  }
  sHostMetaSection saved[kHostMetaSections];
  memcpy(saved, entries, sizeof saved);
  u32 savedLength = length;
  if (Layout(carried) > recordSize) {
    memcpy(entries, saved, sizeof saved);
    length = savedLength;
    return -1;
  }
  for (u32 n = 0; n < kHostMetaSections; ++n) {
    u32 from = carried[n], to = entries[n].offset;
    if (from == 0 || from == to) continue;
    u32 end = recordSize;  // the old record's next section, or its end
    for (u32 m = 0; m < kHostMetaSections; ++m)
      if (carried[m] > from && carried[m] < end) end = carried[m];
    u32 bytes = end - from;
    if (bytes > entries[n].size) bytes = entries[n].size;
    memcpy(record + to, scratch + from, bytes);
  }
  OffsetsWrite((sCIspMetaDataSharedHeader*)record);
  return 0;
}

namespace {

// Checked reads and writes of a record's section fields: a field outside
// the record reads 0 and is not written.
struct Fields {
  u8* record;
  u32 size;
  u8* At(u32 s, u32 off, u32 width) const {
    u8* p = CHostMetaDirectory::SectionGet(record, size, s, off + width);
    return p != nullptr ? p + off : nullptr;
  }
  template <class T>
  T Get(u32 s, u32 off) const {
    T v = 0;
    if (u8* p = At(s, off, sizeof(T))) memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  void Set(u32 s, u32 off, T v) const {
    if (u8* p = At(s, off, sizeof(T))) memcpy(p, &v, sizeof v);
  }
  bool Has(u32 s) const { return CHostMetaDirectory::SectionGet(record, size, s, 1) != nullptr; }
};

}  // namespace

void CHostMetaDirectory::Migrate(u8* record, u32 recordSize) {
  if (record == nullptr || recordSize < kHostMetaFirstSection) return;
  Fields f{record, recordSize};
  u32 v = ((sCIspMetaDataSharedHeader const*)record)->version;
  if (v <= 0x100) {
    f.Set<u16>(0, 0x190, 5);
    if (v <= 29) f.Set<u32>(2, 0x6A4, 0x100);
    if (v <= 23)
      for (u32 i = 0; i < 3; ++i) f.Set<u16>(7, 0x86 + 2 * i, f.Get<u16>(7, 0x58 + 2 * i));
    if (v <= 29) {
      f.Set<u32>(7, 0x8C, 0x100);
      f.Set<u32>(7, 0x90, 0);
    }
    if (v == 30) f.Set<u32>(7, 0x90, 0);
  }
  if (v <= 0x102) {
    u16 w = f.Get<u16>(0, 0x18), h = f.Get<u16>(0, 0x1A);
    f.Set<u32>(0, 0x194, 0);
    f.Set<u16>(0, 0x198, w);
    f.Set<u16>(0, 0x19A, h);
    f.Set<u16>(0, 0x19C, w);
    f.Set<u16>(0, 0x19E, h);
  }
  if (v <= 0x103) f.Set<u32>(7, 0x94, 0x100);
  if (v <= 0x107) {
    f.Set<u16>(7, 0x98, f.Get<u16>(2, 4));
    f.Set<u16>(7, 0x9A, f.Get<u16>(2, 8));
  }
  if (v <= 0x11A) f.Set<u16>(9, 0xA0, 0x100);
  if (v <= 0x122) f.Set<u16>(7, 0x50, 0);
  if (v <= 0x126) {
    f.Set<u16>(1, 0x1022, 0);
    f.Set<u16>(1, 0x1024, 0);
    f.Set<u16>(1, 0x1026, f.Get<u16>(1, 4));
    f.Set<u16>(1, 0x1028, f.Get<u16>(1, 6));
  }
  if (v <= 0x201) f.Set<u16>(1, 0x102A, 0x101);
  if (v <= 0x305) {
    f.Set<u32>(9, 0xB0, f.Get<u32>(2, 0x1C));
    f.Set<u32>(9, 0xB4, f.Get<u32>(2, 0x20));
  }
  if (v <= 0x30E) {
    u32 bits = f.Get<u8>(0, 0x2D);
    i64 black = bits <= 16 ? (i64)f.Get<u32>(0, 0x178) << (16 - bits) : 0;
    i64 divisor = 0xFFFF - black;
    f.Set<u16>(7, 0xD8, divisor > 0 ? (u16)(0xDEFF00 / divisor) : 0);
  }
  if (f.Has(19) && v <= 0x325) {
    u32 w = f.Get<u16>(19, 2), h = f.Get<u16>(19, 4);
    f.Set<u16>(19, 0x8A06, 0);
    f.Set<u16>(19, 0x8A08, (u16)(w + 3));
    f.Set<u16>(19, 0x8A0A, (u16)(h + 3));
    f.Set<u16>(19, 0x8A0C, (u16)((w * 66 + 261) & 0xFFC0));
  }
  u32 sensorId = f.Get<u32>(0, 0);
  if (sensorId == 583 || sensorId == 567) f.Set<u8>(7, 0xA0, 0);
  bool repair = v < 0x417;
  if (v == 0x417) {
    char text[33] = {};
    if (u8* p = f.At(0, 0x60, 32)) memcpy(text, p, 32);
    repair = strcmp(text, "VodoISP-14.64.00") == 0 || strcmp(text, "VodoISP-14.63.03") == 0;
  }
  if (repair) {
    if (f.Get<u8>(0, 0x2B) != 0) {
      u16 w = f.Get<u16>(0, 0x200), h = f.Get<u16>(0, 0x202);
      static u32 const kOrigins[4] = {0x194, 0x196, 0x1EC, 0x1EE};
      static u32 const kSizes[4] = {0x198, 0x19C, 0x1F0, 0x38};
      for (u32 off : kOrigins) f.Set<u16>(0, off, 0);
      for (u32 off : kSizes) {
        f.Set<u16>(0, off, w);
        f.Set<u16>(0, off + 2, h);
      }
      f.Set<u32>(0, 0x34, 0);
    } else {
      f.Set<i16>(0, 0x194, (i16)(f.Get<i16>(0, 0x194) - f.Get<i16>(0, 0x1FC)));
      f.Set<i16>(0, 0x196, (i16)(f.Get<i16>(0, 0x196) - f.Get<i16>(0, 0x1FE)));
    }
  }
  if (v <= 0x81C)
    if (u8* p = f.At(7, 0x138, 16)) memset(p, 0, 16);
}
