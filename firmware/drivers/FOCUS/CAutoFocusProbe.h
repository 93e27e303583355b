// Actuator discovery: the probe of every actuator class, the two probe lists
// image capture walks when a channel resets without a focus driver, the
// walk itself, and the bus helpers the probes share.
#pragma once

#include "bases/CAutoFocusDevice.h"
#include "drivers/I2C/CSMBusController.h"

// The sensor description of the module (read by word index only).
struct sCImageSensorInfo;

typedef CAutoFocusDevice* (*AutoFocusProbeFn)(CSMBusController* bus, char const* name, CObject* parent,
                                              sCImageSensorInfo const* info, u32 channel);

enum : u32 {
  kFocusProbeCount = 17,
  kOisProbeCount = 5,
  kProbeTimeout = 0x7FFFFFFF,
  kFocusTimeout = CSMBusController::kDefaultTimeout,
  // Words of the sensor description that discovery reads.
  kInfoWordFocusPresent = 22,
  kInfoWordFocusCode = 23,
  kInfoWordOisPresent = 54,
  kNoActuatorCode = 0xFFFF,
};

extern AutoFocusProbeFn const focusArray[kFocusProbeCount + 1];
extern AutoFocusProbeFn const oisArray[kOisProbeCount + 1];

// 16-bit word `index` of the sensor description (0 past its end or without one).
u16 AutoFocusInfoWord(sCImageSensorInfo const* info, u32 index);
// True when the actuator code of the description is one of `codes`.
bool AutoFocusCodeAccepted(sCImageSensorInfo const* info, u16 const* codes, u32 count);

// A probe's synchronous read: the register byte first when `reg` >= 0, then
// `length` bytes. A failed read takes back the errors it added to the bus's
// count when `takeBack` is set. Returns the bus's result (0 on success).
int AutoFocusProbeRead(CSMBusController* bus, u16 address, int reg, u8* buffer, u64 length, bool takeBack = true);

// Queues one register write (`length` 1 or 2 value bytes, most significant
// first; `reg` < 0 for a plain word) and triggers; returns the trigger's result.
int AutoFocusQueueWrite(CSMBusController* bus, u16 address, int reg, u32 value, u64 length);

// The walk of image capture's discovery: the focus probes from `start`
// circularly, then (with no answer, a bus and the stabilisation word set) the
// stabilisation probes once in order. The driver found (or null) goes to
// `found`; returns the index of the focus probe that answered, else `start`.
u32 AutoFocusDiscover(u32 start, char const* name, AutoFocusProbeFn const* list, u32 channel, CSMBusController* bus,
                      sCImageSensorInfo const* info, CObject* parent, CAutoFocusDevice** found);
