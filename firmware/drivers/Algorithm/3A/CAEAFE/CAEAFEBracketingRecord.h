// Byte access to the bracketing area of the extended AE result: fields at
// their fixed offsets and the 112-byte frame records, copied in and out so
// that no member is reached through a misaligned pointer.
#pragma once

#include <string.h>

#include "drivers/Algorithm/3A/CAEAFE/EITUpdateParams.h"
#include "drivers/Algorithm/3A/CAEAFE/sAEBracketingParams.h"
#include "lumo/lumoTypes.h"

struct sAEMetaDataExt;

namespace aebkt {

inline u8* Bytes(sAEMetaDataExt* e) { return reinterpret_cast<u8*>(e); }
inline u8 const* Bytes(sAEMetaDataExt const* e) { return reinterpret_cast<u8 const*>(e); }

template <typename T>
void BktPut(sAEMetaDataExt* e, u32 off, T v) {
  if (off + sizeof(T) <= kAEBktRecordEnd) memcpy(Bytes(e) + off, &v, sizeof v);
}
template <typename T>
T BktGet(sAEMetaDataExt const* e, u32 off) {
  T v{};
  if (off + sizeof(T) <= kAEBktRecordEnd) memcpy(&v, Bytes(e) + off, sizeof v);
  return v;
}

// Frame j of the list at `list` (kAEBktFrames, kAEBktFramesSecond or a slot's
// frames); frames beyond the 12 of a list read as zero and are not written.
inline EITUpdateParams BktFrameGet(sAEMetaDataExt const* e, u32 list, u32 j) {
  EITUpdateParams r{};
  if (j < kAEBktMaxFrames) memcpy(&r, Bytes(e) + list + j * kAEBktFrameSize, sizeof r);
  return r;
}
inline void BktFramePut(sAEMetaDataExt* e, u32 list, u32 j, EITUpdateParams const& r) {
  if (j < kAEBktMaxFrames) memcpy(Bytes(e) + list + j * kAEBktFrameSize, &r, sizeof r);
}
inline u32 BktSlotOffset(u32 slot) { return kAEBktSlotBase + kAEBktSlotStride * slot; }
inline u32 BktSlotFrames(u32 slot) { return BktSlotOffset(slot) + kAEBktSlotFrames; }

u32 PlatformId();
// ((exposure x analogue >> 8) x digital >> 8) x ratio >> 8.
u64 Eit4(u32 exposure, u32 analogGain, u32 digitalGain, u32 ratio);
// base x 256 / eit, truncated; 0 when eit is 0.
u32 RatioOf(u64 base, u64 eit);
// log2(eit / base) x 256 truncated toward zero; 0 when either is 0.
s16 LogOffset(u64 eit, u64 base);
u32 CeilDiv(u64 a, u64 b);
// Float to integer, saturating at the type's range (NaN and negatives give 0).
u64 SatU64(double v);
u32 SatU32(double v);

}  // namespace aebkt
