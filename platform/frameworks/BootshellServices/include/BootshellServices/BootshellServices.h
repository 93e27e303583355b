// BootshellServices: the diagnostics shell. isBootshellActive() answers the
// described device's "bootshellActive" (false when missing).
#pragma once

class QhbvUtilities {
 public:
  static bool isBootshellActive();
};
