/*
 * Passes section lookups on to CHostMetaDirectory and copies the version out bytewise, giving 0
 * for a null record as well.
 */
#include "filters/ToneCurve/ToneHostSections.h"

#include <string.h>

#include "filters/IC/sCIspMetaDataShared.h"

u8* ToneHostSectionGet(void* record, u32 recordSize, u32 section, u32 need) {
  return CHostMetaDirectory::SectionGet(record, recordSize, section, need);
}

u16 ToneHostVersionGet(void const* record, u32 recordSize) {
  u16 v = 0;
  if (record != nullptr && recordSize >= sizeof v) memcpy(&v, record, sizeof v);
  return v;
}
