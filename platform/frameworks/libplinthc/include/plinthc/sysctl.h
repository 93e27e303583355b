// libplinthc system information: pc_sysctl() answers the two-level name
// {PC_CTL_KERN, PC_KERN_BOOTTIME} with a pc_timeval (seconds, microseconds).
// The boot time is the host's (on virtual time: the calendar time at which the
// clock started) unless set with pc_sysctl_set_boottime();
// pc_sysctl_set_boottime_unavailable() makes the query fail.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PC_CTL_KERN = 1;
constexpr int PC_KERN_BOOTTIME = 21;

struct pc_timeval {
  int64_t tv_sec;
  int64_t tv_usec;
};

int pc_sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);
void pc_sysctl_set_boottime(int64_t sec, int64_t usec);
void pc_sysctl_set_boottime_unavailable();
// The current time of day on the process clock (virtual or the host's).
pc_timeval pc_gettimeofday();
