#include "common/misc/IspTimeBase.h"

#include <rtxcapi.h>

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "lumo/CLogger.h"

// The time code, its rate and conversions are register reads of the ISP
// configuration block: the configuration driver's when it exists, the same
// registers read directly otherwise (from any task or interrupt handler, and
// before the driver is brought up). The timer runs at 6 MHz from reset; the
// driver's reset and resume set the same.
namespace {
CConfigDrv* Driver() { return CConfigDrv::instance; }
}  // namespace

extern "C" {

unsigned long long IspTimeCodeGet(void) {
  CConfigDrv* d = Driver();
  if (d == nullptr) return CConfigDrvVuno::TimeCodeRead();
  u32 low = 0, high = 0;
  d->TimeCodeGet(&low, &high);
  return (u64)high << 32 | low;
}

unsigned int IspTimestampFrequency(void) {
  CConfigDrv* d = Driver();
  return d != nullptr ? d->IspTimestampFrequency()
                      : CConfigDrvVuno::FrequencyForDivider(CConfigDrvVuno::TimerDivider());
}

unsigned int ClockToMicroSecondConvert(unsigned int ticks) {
  CConfigDrv* d = Driver();
  return d != nullptr ? d->ClockToMicroSecondConvert(ticks)
                      : CConfigDrvVuno::TicksToMicroseconds(ticks, CConfigDrvVuno::TimerDivider());
}
}

u64 IspTimeStampGet(u32) { return IspTimeCodeGet(); }

float ClockToSecondConvert(u32 ticks) { return (float)ClockToMicroSecondConvert(ticks) / 1000000.0f; }

void IspClockOff() {
  if (CConfigDrv* d = Driver())
    d->IspClockOff();
  else
    CConfigDrvVuno::TimerOff();
}

int IspSensorInputClockInit(u32 sensorInterface, u32 divider, bool) {
  if (CConfigDrv* d = CConfigDrv::Instance(nullptr)) d->SensorClockEnable(sensorInterface, true, divider);
  return 0;
}

void IspSensorInputClockOff(u32) {}

u32 SensorInputClockGet(u32) { return 0; }

void ISP_delay(u32, u32 milliseconds) {
  u32 t0 = (u32)IspTimeCodeGet();
  if (milliseconds != 0) KS_delay(0, (TICKS)milliseconds);
  s32 target = (s32)(milliseconds * 6000u) - 600;
  // The top-up covers the kernel delay's shortfall. A time code that has
  // stopped (timer off, block not clocked) would keep the task here for
  // ever: after as many extra ticks again as were asked (and at least ten)
  // the wait ends, with an error.
  u32 const extra = milliseconds < 10 ? 10 : milliseconds;
  for (u32 n = 0; (s32)((u32)IspTimeCodeGet() - t0) < target; ++n) {
    if (n >= extra) {
      CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "ISP_delay: time code not running (%u ms asked)\n", milliseconds);
      return;
    }
    KS_delay(0, 1);
  }
}
