#include "common/misc/IspTimeBase.h"

extern "C" {
unsigned long long IspTimeCodeGet(void) { return ~0ull; }
unsigned int IspTimestampFrequency(void) { return ~0u; }
unsigned int ClockToMicroSecondConvert(unsigned int) { return ~0u; }
}
