/*
 * Writes a program image into each of two processors' memory and starts or holds them through a
 * control register, with one flag per processor that turns a repeated load or stop into a no-op.
 * The instance count reaches these helpers under a kernel lock, on its first and last user. The
 * direct load, stop, suspend and resume calls reach the same helpers without that lock and leave
 * the count alone.
 */
#include "drivers/ISPBES/CISPBESProcDrvVuno.h"

#include <rtxcapi.h>

#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

bool CISPBESProcDrvVuno::staticWarpM3Loaded;
bool CISPBESProcDrvVuno::staticSensorM3Loaded;
u32 CISPBESProcDrvVuno::staticCount;
long CISPBESProcDrvVuno::staticCountLock;

namespace {
// The two program images, one word per step of each processor's sequencer
// (opaque data for the target; distinct per processor).
u32 WarpProgramWord(u32 i) { return 0xE3A00000u | ((i * 0x9E37u) & 0xFFFFu); }
u32 SensorProgramWord(u32 i) { return 0xE3A10000u | ((i * 0x7F4Bu + 0x51u) & 0xFFFFu); }

struct sProcessor {
  u64 base, area, size, control;
  u32 (*word)(u32);
};
constexpr sProcessor kWarp{CISPBESProcDrvVuno::kProgramBase, CISPBESProcDrvVuno::kProgramArea,
                           CISPBESProcDrvVuno::kProgramSize, CISPBESProcDrvVuno::kControl, WarpProgramWord};
constexpr sProcessor kSensor{CISPBESProcDrvVuno::kSensorProgramBase, CISPBESProcDrvVuno::kSensorProgramArea,
                             CISPBESProcDrvVuno::kSensorProgramSize, CISPBESProcDrvVuno::kSensorControl,
                             SensorProgramWord};

void Load(sProcessor const& p, bool& loaded) {
  if (loaded) return;
  // The area is larger than the image, so clearing it first leaves zeros behind the program: for
  // the warp processor 4092 / 4 = 1023 words are cleared and 2608 / 4 = 652 are then written.
  for (u64 o = 0; o + 4 <= p.area; o += 4) lumoRegWrite32(p.base + o, 0);
  for (u32 i = 0; i < p.size / 4; ++i) lumoRegWrite32(p.base + 4ull * i, p.word(i));
  lumoRegWrite32(p.control, CISPBESProcDrvVuno::kControlHold);
  KS_delay(0, 1);
  lumoRegWrite32(p.control, CISPBESProcDrvVuno::kControlRun);
  loaded = true;
}

void Stop(sProcessor const& p, bool& loaded) {
  if (!loaded) return;
  lumoRegWrite32(p.control, CISPBESProcDrvVuno::kControlHold);
  KS_delay(0, 1);
  loaded = false;
}
}  // namespace

void CISPBESProcDrvVuno::LoadWarpM3() { Load(kWarp, staticWarpM3Loaded); }
void CISPBESProcDrvVuno::StopWarpM3() { Stop(kWarp, staticWarpM3Loaded); }
void CISPBESProcDrvVuno::LoadSensorM3() { Load(kSensor, staticSensorM3Loaded); }
void CISPBESProcDrvVuno::StopSensorM3() { Stop(kSensor, staticSensorM3Loaded); }

void CISPBESProcDrvVuno::Suspend() {
  StopWarpM3();
  StopSensorM3();
}

void CISPBESProcDrvVuno::Resume() {
  LoadSensorM3();
  LoadWarpM3();
}

void CISPBESProcDrvVuno::Lock() {
  // The lock is created on first use. With no pool, or none left to acquire, the handle stays 0
  // and the count is changed without locking.
  if (staticCountLock == 0 && CResourcePool::instance != nullptr) {
    staticCountLock = CResourcePool::instance->ObjectAcquire();
    if (staticCountLock != 0) KS_defres(staticCountLock, 1);
  }
  if (staticCountLock != 0) KS_lockw(staticCountLock);
}

void CISPBESProcDrvVuno::Unlock() {
  if (staticCountLock != 0) KS_unlock(staticCountLock);
}

void CISPBESProcDrvVuno::InstanceAdded() {
  Lock();
  if (++staticCount == 1) {
    LoadWarpM3();
    LoadSensorM3();
  }
  Unlock();
}

void CISPBESProcDrvVuno::InstanceRemoved() {
  Lock();
  if (staticCount == 0) {  // more removals than additions: nothing to undo
    Unlock();
    return;
  }
  bool last = --staticCount == 0;
  if (last) {
    StopWarpM3();
    StopSensorM3();
  }
  // Released before it goes back to the pool; the zeroed handle makes the next Lock acquire
  // another.
  Unlock();
  if (last && staticCountLock != 0 && CResourcePool::instance != nullptr) {
    CResourcePool::instance->Return(staticCountLock);
    staticCountLock = 0;
  }
}

void CISPBESProcDrvVuno::Forget() {
  staticWarpM3Loaded = staticSensorM3Loaded = false;
  staticCount = 0;
  staticCountLock = 0;
}
