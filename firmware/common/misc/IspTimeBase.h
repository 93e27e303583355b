// The ISP time base: the time code of the ISP, its rate, and tick to
// microsecond conversion. The configuration driver that reads the time code is
// not part of this image yet: until then the routines answer failure (all ones).
#pragma once

extern "C" {
unsigned long long IspTimeCodeGet(void);
unsigned int IspTimestampFrequency(void);
unsigned int ClockToMicroSecondConvert(unsigned int ticks);
}
