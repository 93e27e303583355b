// The per-channel auto-exposure core: from a frame's statistics it measures
// the scene brightness, decides the next exposure index (EIT) and splits it
// into integration time, gains and frame length for the sensor. Also carries
// the flash, bracketing, slow-sync and face-metering state of its channel.
// Pure computation on the auto-exposure filter's task.
//
// Units: times and EITs in sensor-clock ticks; gains 8.8 (256 = 1.0);
// EIT = integration ticks x analogue gain x digital gain / 65536.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CAEAFE : public CObject {
 public:
  // Each group below begins with its own access specifier.
  // ---- set-up, properties, tables, split ----
  // ---- end set-up ----

  // ---- metering, face metering ----
  // ---- end metering ----

  // ---- per-frame process, results, controls ----
  // ---- end process ----

  // ---- flash exposure, slow sync ----
  // ---- end flash ----

  // ---- bracketing ----
  // ---- end bracketing ----
};
