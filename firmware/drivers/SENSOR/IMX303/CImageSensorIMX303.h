// The display-link sensor driver's module serial text, which the infrared
// drivers use for their own module memory. The driver itself is not part of
// this image.
#pragma once

#include "lumo/lumoTypes.h"

class CImageSensorIMX303 {
 public:
  // Clears `size` bytes of text and writes the 17-character serial of the
  // 11 module bytes: the 32-bit value of bytes 0-3 as six base-34 digits,
  // the 24-bit value of bytes 4-6 as five and the 32-bit value of bytes
  // 7-10 as six, most significant first. 0; 1 when the text has no room.
  static int getSensorSerialNumStringUT(char* text, u32 size, u8 const* bytes);
};
