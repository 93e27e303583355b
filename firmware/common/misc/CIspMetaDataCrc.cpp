#include "common/misc/CIspMetaDataCrc.h"

#include <string.h>

u32 MetaDataSectionOffset(void const* record, u32 section) {
  if (record == nullptr || section >= kMetaDataSectionCount) return 0;
  u32 offset;
  memcpy(&offset, static_cast<u8 const*>(record) + kMetaDataHeaderSize + 4 * section, 4);
  return offset;
}

u16 CRC16Truncated(u32 const* words, u32 length, u32 maxLength) {
  u32 covered = length < maxLength ? length : maxLength;
  if (words == nullptr || covered < 4) return 0;
  u32 x = 0;
  u8 const* p = reinterpret_cast<u8 const*>(words);
  for (u32 i = 0; i + 4 <= covered; i += 4) {
    u32 w = (u32)p[i] | (u32)p[i + 1] << 8 | (u32)p[i + 2] << 16 | (u32)p[i + 3] << 24;
    x ^= w;
  }
  return (u16)((x ^ (x >> 16)) & 0xFFFFu);
}

u16 UpdateCrcNode(void* record, sCIspMetaDataSharedCRC* table, u32 section, u32 length) {
  if (table == nullptr || section >= kMetaDataSectionCount) return 0;
  u32 offset = MetaDataSectionOffset(record, section);
  if (offset == 0) return 0;
  u32 const* words = reinterpret_cast<u32 const*>(static_cast<u8 const*>(record) + offset);
  u16 check = CRC16Truncated(words, length, kMetaDataCrcMaxLength);
  table->entry[section].check = check;
  table->entry[section].length = (u16)(length < (u32)kMetaDataCrcMaxLength ? length : (u32)kMetaDataCrcMaxLength);
  return check;
}

int MetaDataChecksFill(void* record, u32 size) {
  if (record == nullptr || size < (u32)kMetaDataFirstSection) return -1;
  u8* r = static_cast<u8*>(record);
  u32 count;
  memcpy(&count, r + 16, 4);
  if (count > (u32)kMetaDataSectionCount) count = kMetaDataSectionCount;
  // The offsets that lie in the record; the others count as absent.
  u32 at[kMetaDataSectionCount];
  for (u32 s = 0; s < (u32)kMetaDataSectionCount; ++s) {
    u32 off = s < count ? MetaDataSectionOffset(r, s) : 0;
    at[s] = (off >= (u32)kMetaDataFirstSection && off < size) ? off : 0;
  }
  u32 const table = at[kMetaDataCrcSection];
  if (table == 0 || size - table < sizeof(sCIspMetaDataSharedCRC)) return -1;
  sCIspMetaDataSharedCRCEntry entries[kMetaDataSectionCount];
  memset(entries, 0, sizeof entries);
  int checked = 0;
  for (u32 s = 0; s < (u32)kMetaDataSectionCount; ++s) {
    if (at[s] == 0 || s == (u32)kMetaDataCrcSection) continue;
    u32 end = size;
    for (u32 m = 0; m < (u32)kMetaDataSectionCount; ++m)
      if (at[m] > at[s] && at[m] < end) end = at[m];
    u32 length = end - at[s];
    if (length > (u32)kMetaDataCrcMaxLength) length = kMetaDataCrcMaxLength;
    entries[s].check = CRC16Truncated(reinterpret_cast<u32 const*>(r + at[s]), length, kMetaDataCrcMaxLength);
    entries[s].length = (u16)length;
    ++checked;
  }
  memcpy(r + table, entries, sizeof entries);
  return checked;
}
