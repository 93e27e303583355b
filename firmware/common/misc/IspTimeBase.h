// The ISP time base: the free-running 64-bit time code of the ISP timer, its
// rate and conversions, a delay measured on it and the sensor input clocks.
// Every time stamp of the camera services is this time code.
#pragma once

#include "lumo/lumoTypes.h"

extern "C" {
unsigned long long IspTimeCodeGet(void);
unsigned int IspTimestampFrequency(void);
unsigned int ClockToMicroSecondConvert(unsigned int ticks);
}

u64 IspTimeStampGet(u32 channel);
float ClockToSecondConvert(u32 ticks);
void IspClockOff();
int IspSensorInputClockInit(u32 sensorInterface, u32 divider, bool flag);
void IspSensorInputClockOff(u32 sensorInterface);
u32 SensorInputClockGet(u32 sensorInterface);
// Waits at least `milliseconds`, measured on the time code (task context only).
void ISP_delay(u32 channel, u32 milliseconds);
