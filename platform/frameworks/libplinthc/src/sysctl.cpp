/*
 * Answers the boot-time query from a set value, the virtual clock's start or the host's uptime, as
 * mode and the clock decide; m guards mode and boot.
 */
#include "plinthc/sysctl.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "Virtclock/Clock.h"

namespace {
std::mutex m;
int mode = 0;  // 0 host, 1 set, 2 unavailable
pc_timeval boot{0, 0};
}  // namespace

pc_timeval pc_gettimeofday() {
  int64_t ns = vclock::wallNs();
  // For example, 1500000000 ns becomes 1 s and 500000 us.
  return {ns / 1000000000LL, (ns % 1000000000LL) / 1000};
}

int pc_sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void*, size_t) {
  if (!name || namelen != 2 || name[0] != PC_CTL_KERN || name[1] != PC_KERN_BOOTTIME || !oldlenp) {
    errno = EINVAL;
    return -1;
  }
  pc_timeval tv;
  {
    std::lock_guard<std::mutex> g(m);
    if (mode == 2) {
      errno = ENOENT;
      return -1;
    }
    if (mode == 1) {
      tv = boot;
    } else if (vclock::isVirtual()) {
      // On virtual time the device booted when the clock started.
      int64_t ns = vclock::wallEpochNs();
      tv = {ns / 1000000000LL, (ns % 1000000000LL) / 1000};
    } else {
      struct sysinfo si;
      ::sysinfo(&si);
      tv = pc_gettimeofday();
      // Uptime comes in whole seconds, so the derived boot time is accurate to about a second.
      tv.tv_sec -= si.uptime;
    }
  }
  // A null oldp asks for the size and succeeds; a short buffer also gets the size, but fails with
  // ENOMEM and receives no data.
  if (!oldp || *oldlenp < sizeof tv) {
    *oldlenp = sizeof tv;
    if (oldp) {
      errno = ENOMEM;
      return -1;
    }
    return 0;
  }
  std::memcpy(oldp, &tv, sizeof tv);
  *oldlenp = sizeof tv;
  return 0;
}

void pc_sysctl_set_boottime(int64_t sec, int64_t usec) {
  std::lock_guard<std::mutex> g(m);
  mode = 1;
  boot = {sec, usec};
}

void pc_sysctl_set_boottime_unavailable() {
  std::lock_guard<std::mutex> g(m);
  mode = 2;
}
