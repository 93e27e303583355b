/*
 * Copies packed query records into zeroed images with naturally aligned fields, and converts
 * coefficients to fixed point. The two field tables drive one shared copy loop, so their order and
 * sizes must match the records' declarations exactly. One wrong entry shifts the fields after it.
 */
#include "common/controller/target/CIspRecordImage.h"

#include <math.h>

namespace {

// One run of `count` elements of `size` bytes of a record, in record order.
struct sField {
  u8 size;
  u8 count;
};

// sCICConfigurationGet, field by field.
const sField kConfiguration[] = {
    {2, 1}, {2, 1}, {4, 1}, {4, 1}, {2, 4}, {1, 2}, {2, 1}, {4, 4}, {4, 1}, {2, 2}, {2, 1}, {2, 1},
    {4, 1}, {2, 1}, {2, 1}, {4, 1}, {4, 1}, {4, 1}, {1, 1}, {1, 1}, {4, 2}, {8, 1}, {8, 2}, {4, 1},
    {1, 1}, {8, 1}, {8, 1}, {4, 4}, {1, 1}, {1, 1}, {2, 1}, {1, 1}, {1, 1}, {4, 5}, {1, 1}, {1, 1},
    {4, 1}, {2, 1}, {4, 1}, {4, 1}, {2, 1},
};

// sCICHwInfo, field by field.
const sField kHwInfo[] = {
    {1, 1}, {2, 6}, {1, 2}, {1, 1},  {1, 1}, {2, 1}, {4, 1}, {4, 2}, {2, 4},  {1, 1}, {2, 3},
    {4, 1}, {2, 1}, {4, 1}, {4, 1},  {4, 1}, {4, 1}, {1, 1}, {4, 2}, {1, 2},  {4, 2}, {1, 1},
    {4, 2}, {1, 1}, {1, 1}, {4, 1},  {1, 18}, {4, 2}, {4, 2}, {4, 1}, {4, 1}, {4, 1}, {1, 8},
    {2, 1}, {1, 18}, {2, 1}, {4, 1}, {2, 1}, {1, 20}, {1, 1}, {4, 2}, {1, 1}, {1, 26},
};

template <size_t N>
CIspRecordImage Spread(void const* record, u32 recordSize, const sField (&fields)[N]) {
  CIspRecordImage image;
  memset(&image, 0, sizeof image);
  u8 const* from = static_cast<u8 const*>(record);
  u32 packed = 0, aligned = 0;
  for (sField const& f : fields)
    for (u32 i = 0; i < f.count; ++i) {
      u32 align = f.size;
      // The field size doubles as its alignment. In kHwInfo the leading u8 ends at 1, so the first
      // u16 is read from record byte 1 and stored at image byte 2.
      aligned = (aligned + align - 1) / align * align;
      // A field outside either buffer is skipped, but both offsets still advance, so later fields
      // keep their positions.
      if (packed + f.size <= recordSize && aligned + f.size <= CIspRecordImage::kSize)
        memcpy(image.bytes + aligned, from + packed, f.size);
      packed += f.size;
      aligned += f.size;
    }
  image.used = aligned;
  return image;
}

}  // namespace

CIspRecordImage CIspConfigurationImage(sCICConfigurationGet const& entry) {
  return Spread(&entry, sizeof entry, kConfiguration);
}

CIspRecordImage CIspHwInfoImage(sCICHwInfo const& info) { return Spread(&info, sizeof info, kHwInfo); }

s64 CIspFixed56(double v) {
  if (isnan(v)) return 0;
  double scaled = ldexp(v, 56);
  // The literal rounds to 2^63 as a double, so 128.0 saturates here instead of overflowing the
  // cast; 1.5 passes and becomes 1.5 * 2^56.
  if (scaled >= 9223372036854775807.0) return INT64_MAX;
  if (scaled <= -9223372036854775808.0) return INT64_MIN;
  return (s64)scaled;
}
