// The phase-detection auto-focus filter: input (0, 0) focus-pixel data,
// outputs (0, 0) and (0, 1), pool (0, 0). Not part of this image yet: it
// serves its pins, and its own operations answer -1.
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CPDAF : public CMultiFilter {
 public:
  enum : u32 { kInputs = 3, kOutputs = 2, kPools = 1, kChannels = 4 };
  CPDAF(char const* name, CObject* parent, int priority, u32 channels);
  ~CPDAF() override;
  static int rpcSetupChanged();
  // Posts the filter's debug command (10) for a channel.
  int setDebug(unsigned long channel, u32 kind, bool on);
  // The phase-detection layout of a channel's sensor; not built: -1.
  virtual int configure(unsigned long channel, void const* sensor);
  // The host's focus-pixel control, focus hint and property writes, and
  // whether the channel's phase detection runs; not built: -1 (false).
  virtual int control(unsigned long channel, u32 control, void const* data);
  virtual int focusHint(unsigned long channel);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value, int timeout);
  virtual bool isEnabled(unsigned long channel);
};
