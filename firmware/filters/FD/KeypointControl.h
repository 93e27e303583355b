// The keypoint detector's control loop as pure functions: from one frame's
// keypoint output record (key list, 5 x 5 region counts and the thresholds
// used, shifts) the thresholds and shifts of the next configuration, and
// the frame's keypoint section with the list unpacked. Every count and
// offset of the record is checked against its limits and the record's size.
#pragma once

#include "lumo/lumoTypes.h"

namespace keypoint {

enum : u32 {
  kRegions = 25,
  kMaxKeys = 4096,
  kMaxKeyListOffset = 16448,
  kKeyListAt = 132,
  kConfigBytes = 108,
  kSectionBytes = 244 + 8 * kMaxKeys,
  kNoOverride = 0xFFFFFFFFu,
};

// The per-channel control record.
struct sControl {
  u32 configurationId;
  u32 debugPrint;
  u8 resetRequest;
  u32 lowMagnitude, highMagnitude;  // 200, 450
  u32 responseShiftOverride, keyOutShiftOverride;  // kNoOverride = none
  u32 manualThreshold;  // 1000
  u8 manualOn, overlayOn, adaptiveOn, adaptiveKeyOutShiftOn;
};
void ControlDefaults(sControl* c);

// The fields of an output record, read from `bytes` bytes: false when the
// record is shorter than its header. The key count is clamped to 4096 and
// to the keys the record holds behind its key-list offset (an offset above
// 16,448 or beyond the record gives no keys).
struct sOutput {
  u32 clipCount, keyCount;
  u16 regionCounts[kRegions], thresholds[kRegions];
  u8 responseShift, keyOutShift, keyCellShift;
  u32 configurationId;
  u32 const* keys;  // keyCount words, or null
  bool offsetValid;
};
bool ReadOutput(u8 const* record, u32 bytes, sOutput* out);

struct sConfig {
  u32 configurationId;
  u16 next[kRegions], reported[kRegions];
  u8 responseShift, keyOutShift, previousResponseShift, previousKeyOutShift;
};

// Steps of one accepted output: the next thresholds and shifts (adaptive or
// fixed, manual, reset, overrides); the control record's reset request is
// consumed. The configuration id is left to the caller.
void NextConfig(sControl* control, sOutput const& out, sConfig* config);
// The 108-byte configuration payload.
void PackConfig(sConfig const& c, u8* payload);
// The keypoint section (kSectionBytes at `section`): counts, clip and key
// counts and the unpacked list, the rest of the 4096 entries zeroed.
void WriteSection(sOutput const& out, u8* section);

// The largest magnitude of the list (bits 23-31), 0 for none.
u32 MaxMagnitude(sOutput const& out);

}  // namespace keypoint
