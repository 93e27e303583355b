// The flash marks and the focus role of a frame that auto-focus reads (the
// focus echo's share of sMetaData::owners): flash active, pre-flash active
// and flash sequence running, and whether the frame's camera is its
// group's focus master. Image capture writes them into every frame; the
// flash sequence sets flash active (and clears pre-flash active) on the
// one frame after the focus-assist pre-flash starts, and the flash sequence
// byte on every frame from the first pre-flash to the end of the main
// flash; nothing in capture sets pre-flash active. The focus master is
// the group's master as the system configurator holds it (a channel in no
// group, or in one without a master, is its own).
#pragma once

#include "filters/IC/DualFocusFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sFocusFlashFrameMeta {
  u8 flashActive;
  u8 preFlashActive;
  u8 flashSequence;  // a flash sequence runs: auto-focus starts no search
};
struct sFocusRoleFrameMeta {
  u8 focusMaster;
};
#pragma pack(pop)

// Within sMetaData::owners: after the back pair's focus estimate, before
// the set-ups' share at 1536.
enum : u32 { kFocusFlashFrameMetaOffset = 1504, kFocusRoleFrameMetaOffset = 1508 };
static_assert(kFocusFlashFrameMetaOffset >= kDualFocusFrameMetaOffset + sizeof(sDualFocusFrameMeta) &&
                  kFocusFlashFrameMetaOffset + sizeof(sFocusFlashFrameMeta) <= kFocusRoleFrameMetaOffset &&
                  kFocusRoleFrameMetaOffset + sizeof(sFocusRoleFrameMeta) <= 1536,
              "between the focus estimate's and the set-ups' shares");

inline sFocusFlashFrameMeta* FocusFlashFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFocusFlashFrameMeta*>(m->owners + kFocusFlashFrameMetaOffset);
}
inline sFocusFlashFrameMeta const* FocusFlashFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sFocusFlashFrameMeta const*>(m->owners + kFocusFlashFrameMetaOffset);
}
inline sFocusRoleFrameMeta* FocusRoleFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFocusRoleFrameMeta*>(m->owners + kFocusRoleFrameMetaOffset);
}
inline sFocusRoleFrameMeta const* FocusRoleFrameMeta(sMetaData const* m) {
  return reinterpret_cast<sFocusRoleFrameMeta const*>(m->owners + kFocusRoleFrameMetaOffset);
}
