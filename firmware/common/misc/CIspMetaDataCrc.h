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
  kMetaDataFirstSection = kMetaDataHeaderSize + 4 * kMetaDataSectionCount,
};

struct sCIspMetaDataSharedCRCEntry {
  u16 check;
  u16 length;
};
struct sCIspMetaDataSharedCRC {
  sCIspMetaDataSharedCRCEntry entry[kMetaDataSectionCount];
};
static_assert(sizeof(sCIspMetaDataSharedCRC) == 248, "the check table is 248 bytes");

// Offset of section s counted from the record's start, 0 when absent.
u32 MetaDataSectionOffset(void const* record, u32 section);
u16 CRC16Truncated(u32 const* words, u32 length, u32 maxLength);
// Records the check of section s (below 62) and returns it; an absent
// section or a section number out of range changes nothing and returns 0.
u16 UpdateCrcNode(void* record, sCIspMetaDataSharedCRC* table, u32 section, u32 length);

// Fills the whole check table of a finished record of `size` bytes, once
// its last section is written: every present section but the table itself
// gets the check of its first min(length, 512) bytes, its length being the
// distance to the next section of the record or to the record's end. The
// table's own entry, absent sections and sections whose offset does not lie
// past the header inside the record get {0, 0}. Returns the number of
// sections checked, or -1 (nothing written) when the record has no check
// table lying inside it.
int MetaDataChecksFill(void* record, u32 size);
