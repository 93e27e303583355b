// The capture object's query records as the host reads their fields: each
// field at its naturally aligned position (u16 on 2 bytes, u32 on 4, u64 on
// 8), whatever the packing of the firmware's own record. The reply tables of
// the configuration and hardware queries name fields by these positions.
#pragma once

#include <string.h>

#include "filters/IC/CICQueryRecords.h"
#include "lumo/lumoTypes.h"

struct CIspRecordImage {
  enum : u32 { kSize = 264 };
  u8 bytes[kSize];
  u8 U8(u32 at) const { return at < kSize ? bytes[at] : 0; }
  u16 U16(u32 at) const {
    u16 v = 0;
    if (at + 2 <= kSize) memcpy(&v, bytes + at, 2);
    return v;
  }
  u32 U32(u32 at) const {
    u32 v = 0;
    if (at + 4 <= kSize) memcpy(&v, bytes + at, 4);
    return v;
  }
  void CopyOut(u8* to, u32 at, u32 n) const {
    if (at + n <= kSize) memcpy(to, bytes + at, n);
  }
  u32 used;  // bytes the aligned layout spans
};

CIspRecordImage CIspConfigurationImage(sCICConfigurationGet const& entry);
CIspRecordImage CIspHwInfoImage(sCICHwInfo const& info);

// A coefficient as a signed 8.56 fixed-point number, saturated at the ends of
// the 64-bit range (and 0 for a value that is not a number).
s64 CIspFixed56(double v);
