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
