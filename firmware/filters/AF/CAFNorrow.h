// The auto-focus filter shared by the channels: inputs (0, 0) statistics,
// (0, 2) phase-detection results; outputs (0, 0) to the capture object,
// (0, 1) to the lens controller; pool (0, 0). Not part of this image yet: it
// serves its pins and refuses every command.
#pragma once

#include "filters/Algorithm/3A/C3ABase.h"
#include "lumo/lumoTypes.h"

class CAFNorrow : public CAFBase {
 public:
  CAFNorrow(char const* name, CObject* parent, int priority, u32 a, u32 b);
  ~CAFNorrow() override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
};
