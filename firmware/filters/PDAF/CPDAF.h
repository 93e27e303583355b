// The phase-detection auto-focus filter: input (0, 0) focus-pixel data,
// outputs (0, 0) and (0, 1), pool (0, 0). It keeps each channel's
// focus-pixel description from the configuration and says whether the
// channel's phase detection is on; the per-frame phase measurement and its
// commands are not built yet (their operations answer -1).
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "pdaf/PDAFISPPDP.h"

class CPDAF : public CMultiFilter {
 public:
  enum : u32 { kInputs = 3, kOutputs = 2, kPools = 1, kChannels = 4 };
  CPDAF(char const* name, CObject* parent, int priority, u32 channels);
  ~CPDAF() override;
  static int rpcSetupChanged();
  // Posts the filter's debug command (10) for a channel.
  int setDebug(unsigned long channel, u32 kind, bool on);
  // Takes the channel's focus-pixel description (a `PDAF::Sensor`, copied):
  // one with a layout turns the channel's phase detection on, one without
  // turns it off; 0. A channel beyond the filter's or a null description is
  // logged and refused (-1), the channel unchanged.
  virtual int configure(unsigned long channel, void const* sensor);
  // The description the channel was configured with (null beyond the
  // filter's channels).
  PDAF::Sensor const* SensorGet(unsigned long channel) const;
  // The host's focus-pixel control, focus hint and property writes, and
  // whether the channel's phase detection runs; not built: -1 (false).
  virtual int control(unsigned long channel, u32 control, void const* data);
  virtual int focusHint(unsigned long channel);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value, int timeout);
  virtual bool isEnabled(unsigned long channel);

 private:
  struct Channel {
    PDAF::Sensor sensor;
    bool enabled = false;
  };
  Channel channel[kChannels];
};
