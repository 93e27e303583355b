/*
 * Splits the eleven bytes 4-3-4, high byte first, into numbers whose digits start at text offsets
 * 0, 6 and 11; the eighteenth byte stays zero as terminator.
 */
#include "drivers/SENSOR/IMX303/CImageSensorIMX303.h"

#include "common/misc/IspUtilities.h"

int CImageSensorIMX303::getSensorSerialNumStringUT(char* text, u32 size, u8 const* b) {
  if (text == nullptr || b == nullptr) return 1;
  for (u32 i = 0; i < size; ++i) text[i] = 0;
  if (size < 18) return 1;
  Base34Digits(u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3], 6, text);
  Base34Digits(u32(b[4]) << 16 | u32(b[5]) << 8 | b[6], 5, text + 6);
  Base34Digits(u32(b[7]) << 24 | u32(b[8]) << 16 | u32(b[9]) << 8 | b[10], 6, text + 11);
  return 0;
}
