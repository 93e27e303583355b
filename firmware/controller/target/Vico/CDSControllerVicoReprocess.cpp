// Raw reprocessing: the geometry of a stored frame, as its host metadata
// record gives it, becomes the channel's crops and sizes. Every section is
// read only where the record holds it whole.
#include <string.h>

#include "controller/target/Vico/CDSControllerVico.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kInputSectionBytes = 760;

u16 U16(u8 const* s, u32 at) {
  u16 v;
  memcpy(&v, s + at, 2);
  return v;
}
i16 I16(u8 const* s, u32 at) { return (i16)U16(s, at); }
void Put16(u8* s, u32 at, u16 v) { memcpy(s + at, &v, 2); }
void Put32(u8* s, u32 at, u32 v) { memcpy(s + at, &v, 4); }
// A difference of origins that would lie left of the frame is its edge.
u32 Origin(i32 v) { return v < 0 ? 0u : (u32)v; }
sBTRect RectAt(u8 const* s, u32 at) { return {U16(s, at), U16(s, at + 2), U16(s, at + 4), U16(s, at + 6)}; }

}  // namespace

u8* CDSControllerVico::ReprocessSection(CBuffer* metadata, u32 offsetAt, u32 need) {
  if (metadata == nullptr || metadata->address[0] == nullptr) return nullptr;
  u8* m = static_cast<u8*>(metadata->address[0]);
  u64 const size = metadata->size[0];
  if (size < offsetAt + 4) return nullptr;
  u32 off;
  memcpy(&off, m + offsetAt, 4);
  if (off == 0) return nullptr;
  if ((u64)off + need > size) {
    LUMO_ERR("[%s] raw reprocessing: the section at %u (%u bytes) lies outside the %llu-byte record\n", name, off,
             need, (unsigned long long)size);
    return nullptr;
  }
  return m + off;
}

int CDSControllerVico::RawReprocessConfigurationUpdate(sDSCChannelInfo* r, CBuffer* metadata, bool changed) {
  if (r == nullptr) return -1;
  u8* s = ReprocessSection(metadata, 20, kInputSectionBytes);
  if (s == nullptr) {
    LUMO_ERR("[%s] CH = 0x%zx raw reprocessing without the frame's input section\n", name, (size_t)r->channel);
    return -1;
  }
  u16 const version = U16(static_cast<u8 const*>(metadata->address[0]), 0);
  // Older layouts kept the crop origin before the pre-crop, or no zoom.
  bool const old = version < 0x417 || (version == 0x417 && (memcmp(s + 0x60, "VodoISP-14.64.00", 17) == 0 ||
                                                             memcmp(s + 0x60, "VodoISP-14.63.03", 17) == 0));
  if (old) {
    if (s[0x2B] == 0) {
      Put16(s, 0x194, u16(U16(s, 0x194) - U16(s, 0x1FC)));
      Put16(s, 0x196, u16(U16(s, 0x196) - U16(s, 0x1FE)));
    } else {
      u16 const w = U16(s, 0x200), h = U16(s, 0x202);
      static u32 const kOrigins[] = {0x194, 0x1EC, 0x34}, kSizes[] = {0x198, 0x19C, 0x1F0, 0x38};
      for (u32 at : kOrigins) Put32(s, at, 0);
      for (u32 at : kSizes) Put16(s, at, w), Put16(s, at + 2, h);
    }
  }
  if (U16(s, 0x18) != r->scalerInputSize[0] || U16(s, 0x1A) != r->scalerInputSize[1] ||
      U16(s, 0x19C) != r->rawSize[0] || U16(s, 0x19E) != r->rawSize[1])
    changed = true;
  r->zoomMode = version < 0x73C ? 0 : s[0x295];
  if (!changed) return 0;
  if (U16(s, 0x190) > 3) {
    r->sensorCrop = {0, 0, U16(s, 0x274), U16(s, 0x276)};
    r->scalerInputSize[0] = U16(s, 0x274), r->scalerInputSize[1] = U16(s, 0x276);
  }
  r->regionOfInterest = RectAt(s, r->zoomMode == 0 ? 0x34 : 0x1B4);
  r->windowRectangles[0] = RectAt(s, 0x34);
  r->windowRectangles[1] = RectAt(s, 0x1B4);
  r->fesCrop = {Origin(I16(s, 0x194) - I16(s, 0x1EC)), Origin(I16(s, 0x196) - I16(s, 0x1EE)), U16(s, 0x198),
                U16(s, 0x19A)};
  r->frontEndOutputSize[0] = U16(s, 0x19C), r->frontEndOutputSize[1] = U16(s, 0x19E);
  r->zoomSensorCrop = {0, 0, U16(s, 0x274), U16(s, 0x276)};
  r->fesInput = {Origin(I16(s, 0x270) + I16(s, 0x1EC)), Origin(I16(s, 0x272) + I16(s, 0x1EE)), U16(s, 0x1F0),
                 U16(s, 0x1F2)};
  // The stored frame's zoom-mode rectangle stays the region of interest:
  // the first crop set-up after a reset sizes face detection and derives
  // the crop again from the preview window over it.
  sBTRect const zoomRegion = r->regionOfInterest;
  int const result = CropRegionSet(r);
  r->regionOfInterest = zoomRegion;
  return result;
}
