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
  // Focus requests the camera controller forwards; not built: -1.
  virtual int PeakTrackingEnable(unsigned long ch, bool on, bool apply);
  virtual int PeakTrackingStart(unsigned long ch, u32 a, u32 b, bool apply);
  virtual int FocusModeSet(unsigned long ch, u32 mode, bool apply);
  virtual int FocusModeGet(unsigned long ch, u32* mode, bool apply);
  virtual int MatrixModeConfigSet(unsigned long ch, void const* config, bool apply);
  virtual int MatrixModeConfigGet(unsigned long ch, void* config, bool apply);
  virtual int MatrixModeDebugGet(unsigned long ch, void* debug, bool apply);
  virtual int FocusPosOverride(unsigned long ch, u32 position, bool apply);
  virtual int FocusPeakTrackingSpeedTableSet(unsigned long ch, void const* table);
  // The host's focus-now (its 44-byte command) and the continuous-focus
  // switch (a 16-byte record: enable, mode); not built: -1.
  virtual int FocusNow(unsigned long ch, void const* command);
  virtual int ContinuousFocusEnable(unsigned long ch, void const* record);
};
