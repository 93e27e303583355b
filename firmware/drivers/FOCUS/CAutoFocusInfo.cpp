// The words of the sensor description that actuator discovery reads.
#include <string.h>

#include "bases/CImageSensor.h"
#include "drivers/FOCUS/CAutoFocusProbe.h"

// Reads the sensor description as 16-bit words, copying bytes so that alignment does not matter,
// and matches its actuator code against the codes a probe accepts.
u16 AutoFocusInfoWord(sCImageSensorInfo const* info, u32 index) {
  if (info == nullptr || (index + 1) * sizeof(u16) > sizeof *info) return 0;
  u16 w;
  memcpy(&w, reinterpret_cast<u8 const*>(info) + index * sizeof(u16), sizeof w);
  return w;
}

bool AutoFocusCodeAccepted(sCImageSensorInfo const* info, u16 const* codes, u32 count) {
  // Without this check the code would read as 0 and could match a list holding 0.
  if (info == nullptr) return false;
  u16 code = AutoFocusInfoWord(info, kInfoWordFocusCode);
  for (u32 i = 0; i < count; ++i)
    if (codes[i] == code) return true;
  return false;
}
