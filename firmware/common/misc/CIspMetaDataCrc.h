// Check values of the host metadata record: per section the XOR of the
// first (at most 512) bytes' 32-bit words folded to 16 bits, kept in the
// record's check table, which is itself section 47 of the record.
#pragma once

#include "lumo/lumoTypes.h"

enum {
  kMetaDataSectionCount = 62,
  kMetaDataCrcSection = 47,
  kMetaDataDmaSection = 23,
  kMetaDataCrcMaxLength = 512,
  kMetaDataHeaderSize = 20,
};

struct sCIspMetaDataSharedCRCEntry {
  u16 check;
  u16 length;
};
struct sCIspMetaDataSharedCRC {
  sCIspMetaDataSharedCRCEntry entry[kMetaDataSectionCount];
};

// Offset of section s counted from the record's start, 0 when absent.
u32 MetaDataSectionOffset(void const* record, u32 section);
u16 CRC16Truncated(u32 const* words, u32 length, u32 maxLength);
// Records the check of section s (below 62) and returns it; an absent
// section or a section number out of range changes nothing and returns 0.
u16 UpdateCrcNode(void* record, sCIspMetaDataSharedCRC* table, u32 section, u32 length);
