// The phase-detection pixel stage record of the phase-detection library:
// what a PDP stage of the ISP is programmed with. The generator that fills
// it from a sensor description is not part of this firmware yet and
// reports failure.
#pragma once

#include "lumo/lumoTypes.h"

namespace PDAF {

// Where the module focuses at a lens position: a thin lens whose image
// distance is its focal length plus the travel from the position that
// focuses at infinity, the barrel sagging under gravity along the optical
// axis. The figures are the module's calibration; a focal length of 0 (or
// any figure that is not a finite number) means the module has none.
struct FocusDistanceModel {
  enum : u16 { kNone = 0, kInfinity = 0xFFFF };
  float focalMm = 0;           // effective focal length
  float infinityPosition = 0;  // lens position (0-255) in focus at infinity, lens axis level
  float umPerPosition = 0;     // lens travel per lens position, toward macro
  float sagUm = 0;             // travel added with gravity along the optical axis (z angle 0)

  // The focus distance in millimetres with the optical axis at `angle`
  // degrees from gravity and the lens at `position`: kInfinity at or beyond
  // infinity (or farther than 65,534 mm), kNone without a model.
  u16 PositionToDistance(i16 angle, i16 position) const;
};

// The module's decoded focus-pixel calibration; of it this firmware reads
// only where its lens focuses.
struct SensorUnit {
  FocusDistanceModel focusDistance;
};

// The phase-detection description of a sensor in a configuration, as the
// sensor driver's `PDAFInfoGet` fills it and capture, the controller, the
// statistics and the phase-detection filter pass it on (48 bytes, copied
// whole): the layout descriptor (null: no focus pixels), the module's unit,
// the read-out origin and size on the pixel array, the binning and whether
// the configuration is a photo one.
struct Sensor {
  u64 descriptor = 0;  // null: no phase-detection layout
  u64 unit = 0;        // SensorUnit const*; null: no calibration
  i32 originX = 0, originY = 0;
  i32 width = 0, height = 0;
  i32 binH = 0, binV = 0;
  i32 photo = 0;
  u32 reserved = 0;

  SensorUnit const* Unit() const { return reinterpret_cast<SensorUnit const*>(uintptr_t(unit)); }
  // The unit's focus-distance model; one that answers kNone without a unit.
  FocusDistanceModel const& FocusDistance() const {
    static FocusDistanceModel const kNoModel{};
    return Unit() != nullptr ? Unit()->focusDistance : kNoModel;
  }
};
static_assert(sizeof(Sensor) == 48);

namespace ISP {

struct PDP {
  enum : u32 { kTableEntries = 1156 };
  u32 control;         // byte 0
  u32 params[4];       // bytes 4, 8, 12, 16
  u32 table[kTableEntries];  // byte 20
  u32 params2[2];      // bytes 4644, 4648
  i32 s0[16];          // byte 4652
  i32 s1[16];          // byte 4716: x in the low half, y in the high half
  i32 s2[16];          // byte 4780
  u32 params3[3];      // bytes 4844, 4848, 4852

  struct Input {
    u32 width = 0, height = 0, x = 0, y = 0;
    u32 scaleX = 0, scaleY = 0;
    u16 zero = 0;
    i16 blackLevel = 0;
    i16 lensX = 0, lensY = 0;  // 1/128 pixel
    u16 focusDistance = 0;
    u8 flags[4] = {};
    u32 word0 = 0, word1 = 0;
  };
  // Fills the record for a sensor and input geometry: 0, or -1 when it
  // cannot (no generator yet).
  static int Gen(PDP*, Sensor const&, Input const&) { return -1; }
};
static_assert(__builtin_offsetof(PDP, table) == 20);
static_assert(__builtin_offsetof(PDP, params2) == 4644);
static_assert(__builtin_offsetof(PDP, s0) == 4652);
static_assert(__builtin_offsetof(PDP, s1) == 4716);
static_assert(__builtin_offsetof(PDP, s2) == 4780);
static_assert(__builtin_offsetof(PDP, params3) == 4844);

}  // namespace ISP
}  // namespace PDAF
