// The flash marks of a frame that auto-focus reads (the focus echo's share
// of sMetaData::owners): a main-flash frame and a pre-flash frame. Image
// capture's flash sequence does not write them yet, so they read 0.
#pragma once

#include "filters/IC/DualFocusFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sFocusFlashFrameMeta {
  u8 flashActive;
  u8 preFlashActive;
};
#pragma pack(pop)

// Within sMetaData::owners: after the back pair's focus estimate, before
// the set-ups' share at 1536.
enum : u32 { kFocusFlashFrameMetaOffset = 1504 };
static_assert(kFocusFlashFrameMetaOffset >= kDualFocusFrameMetaOffset + sizeof(sDualFocusFrameMeta) &&
                  kFocusFlashFrameMetaOffset + sizeof(sFocusFlashFrameMeta) <= 1536,
              "between the focus estimate's and the set-ups' shares");

inline sFocusFlashFrameMeta* FocusFlashFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFocusFlashFrameMeta*>(m->owners + kFocusFlashFrameMetaOffset);
}
inline sFocusFlashFrameMeta const* FocusFlashFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sFocusFlashFrameMeta const*>(m->owners + kFocusFlashFrameMetaOffset);
}
