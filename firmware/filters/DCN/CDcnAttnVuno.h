// The attention network filter of the infrared camera. Not built yet: it
// serves the pins the image flow wires (four inputs and two outputs per
// channel) and releases what arrives; its own operations answer -1.
#pragma once

#include "filters/DCN/CDcnProcVuno.h"

class CDcnAttnVuno : public CDcnProc {
 public:
  CDcnAttnVuno(char const* name, CObject* parent, u32 networks, int priority, u32 value, u32 channels);
  // Not built: -1, nothing sent.
  int PropertyWrite(unsigned long channel, u32 property, u32 value) override;
  virtual int SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block);
};
