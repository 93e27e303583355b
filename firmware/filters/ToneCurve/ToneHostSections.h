// The sections of a host metadata record that the tone-curve filter reads
// and fills, reached through the record's own offsets and checked against
// the record's size.
#pragma once

#include "lumo/lumoTypes.h"

// `need` bytes of section `section` of a record of `recordSize` bytes, or
// null when the record does not hold them.
u8* ToneHostSectionGet(void* record, u32 recordSize, u32 section, u32 need);
// The record's version (its first u16), 0 when the record is shorter.
u16 ToneHostVersionGet(void const* record, u32 recordSize);
