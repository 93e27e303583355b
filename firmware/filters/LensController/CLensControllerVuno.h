// The lens controller shared by the channels: inputs (channel, 0, 0) capture
// data and (channel, 0, 1) motion. Not part of this image yet: it serves its
// pins (the framework's channel start and stop work on it), and its own
// operations answer -1. Without a set-up lens device no channel has a lens
// driver or a stabilisation filter.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CLensController : public CMultiFilter {
 public:
  enum : u32 { kInputs = 2, kChannels = 4 };
  CLensController(char const* name, CObject* parent, int priority);
  ~CLensController() override;
  // Attaches a channel's focus actuator, stabilisation actuator, sensor and
  // image capture's focus state machine (any but the focus may be null).
  virtual int SetupLensDeviceByChannel(unsigned long channel, void* focus, void* stabilisation, void* sensor,
                                       void* context);
  virtual int NVMDataExchange();
  // The controller's own tear-down of its lens devices (not the framework's).
  int TearDown();
  // Suspends the controller's work for one channel.
  int Suspend(unsigned long channel);
  // Readies a channel's lens loops for the channel's stop.
  virtual int ChannelPrepareToStop(unsigned long channel);
  // Switches the focus loop's and the stabiliser's use of motion data.
  virtual int ApsMotionProcessStart(unsigned long channel, bool on);
  virtual int OisMotionProcessStart(unsigned long channel, bool on);
  // The channel's stabilisation filter and lens driver (null: none).
  virtual CObject* StabilisationFilterGet(unsigned long channel) const;
  virtual CObject* LensDriverGet(unsigned long channel) const;

  // Switches a lens-metadata field of the channel's lens driver on or off.
  int HostMetaDataEnable(unsigned long channel, u32 field, bool on);
  // The host's position-sensing recalibration data for a channel's actuator.
  virtual int ApsReCalSet(unsigned long channel, void const* data, u32 size);
  // The actuators' dynamic supply voltage and its margin (8.8 fixed point).
  virtual int DynamicVoltageEnable(u8 enable);
  virtual int DynamicVoltageMarginSet(i16 margin);

 protected:
  CObject* stabilisationFilter[kChannels];
  CObject* lensDriver[kChannels];
};

class CLensControllerVuno : public CLensController {
 public:
  CLensControllerVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CLensControllerVuno() override;
};
