#include "common/misc/TunableManager.h"

#include <string.h>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CTaskPool.h"
#include "service/PowerControlService/CPowerControlService.h"

TunableManager* TunableManager::mpInstance;

namespace {
constexpr u64 kPipeBase = 0x212000000ull;
constexpr u32 kWarpDomain = 3;

// Applies one triple: (value & mask) | (current & ~mask).
void Apply(u64 address, u32 mask, u32 value, u32 current) {
  lumoRegWrite32(address, (value & mask) | (current & ~mask));
}
}  // namespace

// ---- base ----

TunableManager::TunableManager(char const* name, CObject* parent, u64 pipeTotal, u32 capacity)
    : CObject(name, parent),
      pipes(nullptr),
      pipeCount(0),
      perfTask(0),
      perfMode(0),
      saveCapacity(capacity),
      perfInterval(0),
      abortFlag(0),
      perfSamples(0) {
  pipes = (sPipe*)_lumoMalloc(pipeTotal * sizeof(sPipe));
  if (pipes == nullptr) return;
  pipeCount = pipeTotal;
  for (u64 p = 0; p < pipeCount; ++p) {
    pipes[p].loadingComplete = 0;
    pipes[p].saveCount = 0;
    pipes[p].saveList = (sSaved*)_lumoMalloc(u64(capacity) * sizeof(sSaved));
  }
}

TunableManager::~TunableManager() {
  if (perfTask != 0 && CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(perfTask);
  for (u64 p = 0; p < pipeCount; ++p)
    if (pipes[p].saveList != nullptr) _lumoFree(pipes[p].saveList);
  if (pipes != nullptr) _lumoFree(pipes);
  if (mpInstance == this) mpInstance = nullptr;
}

TunableManager* TunableManager::Create(u32 chipId, u64 pipeTotal, CObject* parent) {
  if (mpInstance == nullptr && (chipId == 6 || (chipId >= 9 && chipId <= 12)))
    mpInstance = VexoTunableManager(parent, pipeTotal);
  return mpInstance;
}

// Records the value found while the pipe's first load is in progress.
u32 TunableManager::TunableRegisterRead(u32 pipe, u64 base, u64 offset) {
  u64 const address = base + offset;
  u32 const value = lumoRegRead32(address);
  if (pipe < pipeCount && !pipes[pipe].loadingComplete && pipes[pipe].saveList != nullptr &&
      pipes[pipe].saveCount < saveCapacity) {
    pipes[pipe].saveList[pipes[pipe].saveCount++] = {address, value};
  }
  return value;
}

void TunableManager::LoadStaticTunables(u64 base, u32 const* table, u32 words) {
  for (u32 i = 0; i + 2 < words; i += 3) {
    u64 const address = base + table[i];
    Apply(address, table[i + 1], table[i + 2], lumoRegRead32(address));
  }
}

void TunableManager::CompleteLoading(u32 pipe) {
  if (pipe < pipeCount) pipes[pipe].loadingComplete = 1;
}

void TunableManager::RestoreTunables(u32 pipe) {
  if (pipe >= pipeCount || pipes[pipe].saveList == nullptr) return;
  for (u32 i = 0; i < pipes[pipe].saveCount; ++i)
    lumoRegWrite32(pipes[pipe].saveList[i].address, pipes[pipe].saveList[i].value);
}

void TunableManager::ReadSifQStat(u32) { LUMO_ERR("This function should be override in child class"); }
void TunableManager::SelectDma(u32) { LUMO_ERR("This function should be override in child class"); }
void TunableManager::ReadDmaStallCnt() { LUMO_ERR("This function should be override in child class"); }
void TunableManager::DumpDmaInfo(bool) { LUMO_ERR("This function should be override in child class"); }
u32 const* TunableManager::GetTunableTable(u32*, eTunableMode) { return nullptr; }
void TunableManager::EnablePerfMonitorCounters(u32) { LUMO_ERR("This function should be override in child class"); }
void TunableManager::DisablePerfMonitorCounters(u32) { LUMO_ERR("This function should be override in child class"); }

int TunableManager::Info() const {
  CObject::Info();
  TunableManager* self = const_cast<TunableManager*>(this);
  infoOutputter("tunableMode =%d, BWR=%d\n", (int)ModeGet(), (int)self->TotalBandwidthGet());
  for (long c = 0; c < 4; ++c) {
    u32 r = 0, w = 0;
    u32 const bw = self->ChannelBandwidthGet((u32)c, &r, &w);
    infoOutputter("  ch=%ld, BWR=%d, rBWR=%d, wBWR=%d\n", c, (int)bw, (int)r, (int)w);
  }
  return 0;
}

// ---- performance monitor ----

void TunableManager::Spawn(u32 argument) {
  perfMode = argument & 0xFF;
  perfInterval = argument >> 16;
  if (perfTask != 0) {
    LUMO_ERR("trying to spawn a perf monitor task where there is one alrea!!.");
    return;
  }
  if (CTaskPool::instance == nullptr) return;
  EnablePerfMonitorCounters(perfMode);
  abortFlag = 0;
  perfTask = CTaskPool::instance->Spawn("PerfMonitor", 64, 1024, &TunableManager::PerfMonitorTask, this, false);
}

void TunableManager::Abort() {
  if (perfTask != 0) abortFlag = 1;
}

void TunableManager::PerfMonitorTask() {
  TunableManager* self = static_cast<TunableManager*>(KS_inqtask_arg(0));
  while (!self->abortFlag) {
    self->ReadSifQStat(self->perfMode);
    self->ReadDmaStallCnt();
    ++self->perfSamples;
    KS_delay(0, self->perfInterval);
  }
  self->abortFlag = 0;
  self->perfTask = 0;
  self->DisablePerfMonitorCounters(self->perfMode);
  if (CTaskPool::instance != nullptr) CTaskPool::instance->Terminate(0);
}

// ---- this generation ----

TunableManager* VexoTunableManager(CObject* parent, u64 pipeTotal) {
  VunoTunableManager* m = new VunoTunableManager("VunoTunableMgr", parent, pipeTotal, 368);
  if (m != nullptr) m->ReLoadAllTunables();
  return m;
}

VunoTunableManager::VunoTunableManager(char const* name, CObject* parent, u64 pipeTotal, u32 capacity)
    : TunableManager(name, parent, pipeTotal, capacity), currentMode(0), loaded{} {}
VunoTunableManager::~VunoTunableManager() {}

u32 const* VunoTunableManager::GetTunableTable(u32* count, eTunableMode mode) {
  u32 const* table = nullptr;
  switch (mode) {
    case 0: table = mTunableTableDefault; break;
    case 1: table = mTunableTableM2M; break;
    case 2: table = mTunableTableDefaultFrontCam; break;
    case 3: table = mTunableTableM2MFrontCam; break;
    case 4:
    case 5: table = mTunableTableDefault4Cams; break;
    default: LUMO_ERR("unsupported tunableMode=%d", (int)mode); return nullptr;
  }
  if (count != nullptr) *count = mTunableTableDefaultSize / 4;
  return table;
}

void VunoTunableManager::LoadTunables(u32 pipe, eTunableMode mode) {
  if (pipe >= pipeCount || pipe >= 2) {
    LUMO_ERR("LoadTunables: pipe %u refused\n", (unsigned)pipe);
    return;
  }
  if (loaded[pipe] && mode == currentMode) return;
  if (mode != currentMode) {
    loaded[0] = loaded[1] = 0;
    // The ISP register configuration's default image follows the mode.
    u32 words = 0;
    u32 const* t = GetTunableTable(&words, mode);
    CIspHWRegConfig* image = CIspHWRegConfig::pDefaultHWRegValue;
    for (u32 i = 0; t != nullptr && image != nullptr && i + 2 < words; i += 3) {
      u32 old = 0;
      image->ReadRegValue(t[i], &old);
      image->WriteRegValue(t[i], (t[i + 2] & t[i + 1]) | (old & ~t[i + 1]));
    }
  }
  u32 const* table = nullptr;
  u32 words = 0;
  if (mode <= 5)
    table = GetTunableTable(&words, mode);
  else if (mode == currentMode)
    LUMO_ERR("unsupported tunableMode=%d", (int)mode);
  currentMode = mode;
  CPowerControlService* power = CPowerControlService::instance;
  bool powered = false;
  if (table != nullptr && power != nullptr && !power->GetPowerStatus(kWarpDomain))
    powered = power->PowerControl(kWarpDomain, true);
  u64 const base = kPipeBase + (u64(pipe) << 20);
  for (u32 i = 0; table != nullptr && i + 2 < words; i += 3) {
    u32 const old = TunableRegisterRead(pipe, base, table[i]);
    Apply(base + table[i], table[i + 1], table[i + 2], old);
  }
  if (powered) power->PowerControl(kWarpDomain, false);
  loaded[pipe] = 1;
  CompleteLoading(pipe);
}

void VunoTunableManager::ReLoadAllTunables() {
  LoadStaticTunables(0x212000000ull, mTunableTableStatic, mTunableTableStaticSize / 4);
  LoadStaticTunables(0x212100000ull, mTunableTableStatic, mTunableTableStaticSize / 4);
  LoadStaticTunables(0x212200000ull, mTunableTableGlent, mTunableTableGlentSize / 4);
  LoadStaticTunables(0x212210000ull, mTunableTableGlent, mTunableTableGlentSize / 4);
  LoadStaticTunables(0x2122A8000ull, mTunableTableISPCtrlR1U, mTunableTableISPCtrlR1USize / 4);
  LoadStaticTunables(0x20F000000ull, mTunableTableAfcAiu, mTunableTableAfcAiuSize / 4);
  LoadStaticTunables(0x211100000ull, mTunableTableAfcAiuDovek, mTunableTableAfcAiuDovekSize / 4);
  LoadStaticTunables(0x211000000ull, mTunableTableASCWrap, mTunableTableASCWrapSize / 4);
  loaded[0] = loaded[1] = 0;
  currentMode = 0;
  LoadTunables(0, 0);
  LoadTunables(1, 0);
  SetMiscTunables();
}

void VunoTunableManager::ReLoadStaticTunables(eStaticTunables which) {
  if (which == 0) {
    LoadStaticTunables(0x212000000ull, mTunableTableStatic, mTunableTableStaticSize / 4);
    LoadStaticTunables(0x212100000ull, mTunableTableStatic, mTunableTableStaticSize / 4);
  } else if (which == 1) {
    LoadStaticTunables(0x212200000ull, mTunableTableGlent, mTunableTableGlentSize / 4);
    LoadStaticTunables(0x212210000ull, mTunableTableGlent, mTunableTableGlentSize / 4);
  } else {
    LUMO_ERR("unsupported staticTunable=%d", (int)which);
  }
}

void VunoTunableManager::SetMiscTunables() {
  for (u64 n = 0; n < 4; ++n) {
    u64 const a = 0x21229C000ull + 0x1000 * n + 0x38;
    lumoRegWrite32(a, (lumoRegRead32(a) & 0xF000FFFFu) | 0x044403A0u);
  }
  lumoRegRead32(0x2122A4054ull);
  lumoRegWrite32(0x2122A4054ull, 0x0C000800u);
  lumoRegRead32(0x2122A6054ull);
  lumoRegWrite32(0x2122A6054ull, 0x0C000800u);
}

// Prints the DMA-configuration words of both pipes from the default table.
void VunoTunableManager::DumpDmaInfo(bool all) {
  if (currentMode != 0) LUMO_ERR("unsupported tunableMode=%d", (int)currentMode);
  u32 const* t = mTunableTableDefault;
  u32 const words = mTunableTableDefaultSize / 4;
  int count = 0;
  for (u32 i = 0; i + 2 < words; i += 3) {
    u32 const v0 = lumoRegRead32(kPipeBase + t[i]), v1 = lumoRegRead32(kPipeBase + (1ull << 20) + t[i]);
    bool const dma = t[i + 1] == 0x0F0000F0 && ((v0 | v1) & 1) != 0;
    if (all)
      CLogger::Print("%#x: %#x, %#x\n", t[i], v0, v1);
    else if (dma)
      CLogger::Print("DMACfg=%#x:\t(%#x,%#x)\n", t[i], v0, v1);
    count += dma;
  }
  CLogger::Print("%d DMA Chanels Enabled\n", count);
}
