/*
 * Finds which actuator a module carries by trying probe functions until one returns a driver.
 * AutoFocusDiscover walks the caller's focus list in a circle and falls back to oisArray; the
 * probes themselves use AutoFocusProbeRead for synchronous reads and AutoFocusQueueWrite for
 * queued writes.
 */
#include "drivers/FOCUS/CAutoFocusProbe.h"

#include "drivers/FOCUS/CAutoFocusAD5816.h"
#include "drivers/FOCUS/CAutoFocusAD5820.h"
#include "drivers/FOCUS/CAutoFocusAD5823.h"
#include "drivers/FOCUS/CAutoFocusAD5840.h"
#include "drivers/FOCUS/CAutoFocusAD5842.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "drivers/FOCUS/CAutoFocusAD5844.h"
#include "drivers/FOCUS/CAutoFocusDW97xx.h"
#include "drivers/FOCUS/CAutoFocusROHM642xx.h"
#include "drivers/FOCUS/CAutoFocusROHM64293.h"
#include "drivers/FOCUS/CAutoFocusROHM64303.h"
#include "drivers/FOCUS/CAutoFocusROHM64305.h"
#include "drivers/FOCUS/CAutoFocusSTAMFI.h"
#include "drivers/FOCUS/CAutoFocusSX8750.h"

// Order matters: several probes can accept the same module, and the first to answer wins. The walk
// counts entries up to the null, so the null must stay last and kFocusProbeCount must match.
AutoFocusProbeFn const focusArray[kFocusProbeCount + 1] = {
    CAutoFocusROHM64305::IsAttached, CAutoFocusROHM64303::IsAttached,       CAutoFocusROHM64241::IsAttached,
    CAutoFocusROHM64742::IsAttached, CAutoFocusROHM64290IMX149::IsAttached, CAutoFocusROHM64290OV5690::IsAttached,
    CAutoFocusROHM64293::IsAttached, CAutoFocusDW9712::IsAttached,          CAutoFocusAD5823::IsAttached,
    CAutoFocusAD5816::IsAttached,    CAutoFocusAD5816IMX149::IsAttached,    CAutoFocusAD5816OV5690::IsAttached,
    CAutoFocusAD5820::IsAttached,    CAutoFocusDW9717A::IsAttached,         CAutoFocusDW9718::IsAttached,
    CAutoFocusSTAMFI::IsAttached,    CAutoFocusSX8750::IsAttached,          nullptr,
};

AutoFocusProbeFn const oisArray[kOisProbeCount + 1] = {
    CAutoFocusAD5844::IsAttached, CAutoFocusAD5843::IsAttached, CAutoFocusAD5842::IsAttached,
    CAutoFocusAD5841::IsAttached, CAutoFocusAD5840::IsAttached, nullptr,
};

int AutoFocusProbeRead(CSMBusController* bus, u16 address, int reg, u8* buffer, u64 length, bool takeBack) {
  if (bus == nullptr) return 1;
  u8 sub = u8(reg);
  u32 before = bus->ErrorCountGet();
  int rc = bus->Read(address, reg >= 0 ? &sub : nullptr, reg >= 0 ? 1 : 0, buffer, length, kProbeTimeout);
  // The controller retries a refused read and counts every attempt's error:
  // all of them are taken back, so probing an empty address leaves the count
  // as it was.
  if (rc != 0 && takeBack) {
    u32 added = bus->ErrorCountGet() - before;
    // Adding the negated count subtracts it by unsigned wrap-around: a count that went from 5 to 8
    // gets 0xFFFFFFFD added and is 5 again.
    bus->ErrorCountAdd(added != 0 ? u32(0) - added : u32(-1));
  }
  return rc;
}

int AutoFocusQueueWrite(CSMBusController* bus, u16 address, int reg, u32 value, u64 length) {
  if (bus == nullptr) return 1;
  if (reg >= 0)
    bus->EnqueueQuickWrite(address, u32(reg), 1, value, length, kFocusTimeout);
  else
    bus->EnqueueQuickWrite(address, 0, 0, value, length, kFocusTimeout);
  return bus->Trigger(false, kDeviceI2CUpdateSensor, 0);
}

u32 AutoFocusDiscover(u32 start, char const* name, AutoFocusProbeFn const* list, u32 channel, CSMBusController* bus,
                      sCImageSensorInfo const* info, CObject* parent, CAutoFocusDevice** found) {
  // Cleared first, so the early returns also leave the caller with null.
  if (found != nullptr) *found = nullptr;
  if (AutoFocusInfoWord(info, kInfoWordFocusPresent) == 0 || bus == nullptr || list == nullptr) return start;
  u32 count = 0;
  while (list[count] != nullptr) ++count;
  if (count == 0) return start;
  // A start past the end, perhaps kept from a longer list, begins at the first probe.
  if (start >= count) start = 0;
  CAutoFocusDevice* driver = nullptr;
  u32 index = start;
  // Each probe runs at most once: with 17 entries and a start of 7 the order is 7 to 16, then 0 to
  // 6.
  do {
    driver = list[index](bus, name, parent, info, channel);
    if (driver != nullptr) break;
    index = index + 1 < count ? index + 1 : 0;
  } while (index != start);
  // A stabilisation driver has no index in the focus list, so finding one still returns the start.
  u32 answered = driver != nullptr ? index : start;
  if (driver == nullptr && AutoFocusInfoWord(info, kInfoWordOisPresent) != 0)
    for (u32 i = 0; oisArray[i] != nullptr && driver == nullptr; ++i)
      driver = oisArray[i](bus, name, parent, info, channel);
  if (found != nullptr) *found = driver;
  return answered;
}
