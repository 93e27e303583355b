#include "filters/AF/CAFNorrow.h"

int CAFNorrow::PeakTrackingEnable(unsigned long, bool, bool) { return -1; }
int CAFNorrow::PeakTrackingStart(unsigned long, u32, u32, bool) { return -1; }
int CAFNorrow::FocusModeSet(unsigned long, u32, bool) { return -1; }
int CAFNorrow::FocusModeGet(unsigned long, u32*, bool) { return -1; }
int CAFNorrow::MatrixModeConfigSet(unsigned long, void const*, bool) { return -1; }
int CAFNorrow::MatrixModeConfigGet(unsigned long, void*, bool) { return -1; }
int CAFNorrow::MatrixModeDebugGet(unsigned long, void*, bool) { return -1; }
// A lens position from the host: the manual move of command 13 (a position
// above 255 is refused there).
int CAFNorrow::FocusPosOverride(unsigned long ch, u32 position, bool apply) {
  return ManualPositionSet(ch, position, 0, apply);
}
int CAFNorrow::FocusPeakTrackingSpeedTableSet(unsigned long, void const*) { return -1; }
int CAFNorrow::FocusNow(unsigned long, void const*) { return -1; }
int CAFNorrow::ContinuousFocusEnable(unsigned long, void const*) { return -1; }
