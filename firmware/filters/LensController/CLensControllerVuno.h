// The lens controller shared by the channels: inputs (channel, 0, 0) capture
// data and (channel, 0, 1) motion. Not part of this image yet: it serves its
// pins, and its own operations answer -1.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CLensController : public CMultiFilter {
 public:
  enum : u32 { kInputs = 2, kChannels = 4 };
  CLensController(char const* name, CObject* parent, int priority);
  ~CLensController() override;
  int SetupLensDeviceByChannel(unsigned long channel, void* focus, void* stabilisation, void* sensor, void* context);
  int NVMDataExchange();
  // The controller's own tear-down of its lens devices (not the framework's).
  int TearDown();
  // Suspends the controller's work for one channel.
  int Suspend(unsigned long channel);

  // Switches a lens-metadata field of the channel's lens driver on or off.
  int HostMetaDataEnable(unsigned long channel, u32 field, bool on);
};

class CLensControllerVuno : public CLensController {
 public:
  CLensControllerVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CLensControllerVuno() override;
};
