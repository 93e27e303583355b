// The lux-adaptive controller of a channel: tables that turn the scene lux
// into block knobs. Only the object and its per-table modes exist here; its
// operations are not built and answer failure.
#pragma once

#include "lumo/CObject.h"

class CLuxAdaptiveController : public CObject {
 public:
  enum : u32 { kTables = 5 };
  CLuxAdaptiveController(char const* name, CObject* parent) : CObject(name, parent) {}
  ~CLuxAdaptiveController() override;

  virtual int SetLuxLevel(u16 lux);
  virtual int GetLuxLevel(u16* lux) const;
  virtual int GetLuxScale(u16* scale) const;
  virtual int CalculateKnobFromCurrentLux(u32 table);

  // Per table: 1 = knob from the current lux, else the fixed knob.
  u32 mode[kTables] = {0, 0, 0, 0, 0};
  u32 fixedKnob[kTables] = {0, 0, 0, 0, 0};
};
