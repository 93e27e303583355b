#include "IspEngine/Vuno/CConfigDrvVuno.h"

#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "lumo/rtxc/lumoKernel.h"

CConfigDrv* CConfigDrv::instance = nullptr;

namespace {
constexpr u32 kTimerEnable = 0x80000000u;
constexpr u32 kSourceStatus93 = 0x02C, kSourceStatus94 = 0x03C;
constexpr u32 kGoRegisters = 0x44, kGoNone = 0x440, kDestinationsBusy = 0x1BC;
constexpr u64 kBEIF0 = 0x212014674ull, kBEIF1 = 0x212114674ull;

u32 Read(u64 offset) { return lumoRegRead32(kIspBlockBase + offset); }
void Write(u64 offset, u32 value) { lumoRegWrite32(kIspBlockBase + offset, value); }

// The interrupt table: each camera-processor line (32 .. 80) with its
// sources in service order: {source, status register, enable register, bits}.
struct sLineEntry {
  u32 line, count;
  struct {
    u32 source, status, enable, mask;
  } sources[4];
};
constexpr sLineEntry kLines[CConfigDrvVuno::kLineCount] = {
    {32, 2, {{53, 0x02C, 0x02C, 0x700600}, {54, 0x03C, 0x038, 0x60000001}}},
    {33, 1, {{55, 0x1C4, 0x1C0, 0x4F8F}}},
    {34, 1, {{56, 0x204, 0x200, 0x4F8F}}},
    {35, 1, {{57, 0x238, 0x234, 0x4F8F}}},
    {36, 1, {{58, 0x248, 0x244, 0x4F8F}}},
    {37, 2, {{61, 0x024, 0x024, 0xFFF}, {60, 0x03C, 0x038, 0x600000E}}},
    {38, 2, {{63, 0x258, 0x254, 0x1FF}, {64, 0x278, 0x274, 0x1F}}},
    {39, 2, {{66, 0x260, 0x25C, 0x1FF}, {67, 0x280, 0x27C, 0x1F}}},
    {40, 2, {{69, 0x268, 0x264, 0x1FF}, {70, 0x288, 0x284, 0x1F}}},
    {41, 2, {{72, 0x270, 0x26C, 0x1FF}, {73, 0x290, 0x28C, 0x1F}}},
    {42, 1, {{74, 0x1C4, 0x1C0, 0x2010}}},
    {43, 1, {{75, 0x204, 0x200, 0x2010}}},
    {44, 1, {{76, 0x238, 0x234, 0x2010}}},
    {45, 1, {{77, 0x248, 0x244, 0x2010}}},
    {46, 1, {{78, 0x1C4, 0x1C0, 0x60}}},
    {47, 1, {{79, 0x204, 0x200, 0x60}}},
    {48, 1, {{80, 0x238, 0x234, 0x60}}},
    {49, 1, {{81, 0x248, 0x244, 0x60}}},
    {50, 2, {{84, 0x2DC, 0x2D8, 0xFF}, {82, 0x03C, 0x038, 0x7C0000}}},
    {51, 1, {{50, 0x1DC, 0x1D4, 0xC000}}},
    {52, 1, {{51, 0x21C, 0x214, 0xC000}}},
    {53, 1, {{26, 0x1DC, 0x1D4, 0xA0000000}}},
    {54, 1, {{27, 0x21C, 0x214, 0xA0000000}}},
    {55, 1, {{24, 0x1DC, 0x1D4, 0x50000000}}},
    {56, 1, {{25, 0x21C, 0x214, 0x50000000}}},
    {57, 1, {{30, 0x1DC, 0x1D4, 0xF000000}}},
    {58, 1, {{31, 0x21C, 0x214, 0xF000000}}},
    {59, 1, {{32, 0x1D8, 0x1D0, 0xFF0000}}},
    {60, 1, {{33, 0x218, 0x210, 0xFF0000}}},
    {61, 1, {{34, 0x1D8, 0x1D0, 0xFFFF}}},
    {62, 1, {{35, 0x218, 0x210, 0xFFFF}}},
    {63, 1, {{36, 0x1D8, 0x1D0, 0x4000000}}},
    {64, 1, {{37, 0x218, 0x210, 0x4000000}}},
    {65, 1, {{38, 0x1D8, 0x1D0, 0x1000000}}},
    {66, 1, {{39, 0x218, 0x210, 0x1000000}}},
    {67, 1, {{40, 0x1D8, 0x1D0, 0x2000000}}},
    {68, 1, {{41, 0x218, 0x210, 0x2000000}}},
    {69, 1, {{42, 0x1DC, 0x1D4, 0x380000}}},
    {70, 1, {{43, 0x21C, 0x214, 0x380000}}},
    {71, 1, {{44, 0x1DC, 0x1D4, 0x420000}}},
    {72, 1, {{45, 0x21C, 0x214, 0x420000}}},
    {73, 1, {{46, 0x1DC, 0x1D4, 0x840000}}},
    {74, 1, {{47, 0x21C, 0x214, 0x840000}}},
    {75, 2, {{86, 0x1DC, 0x1D4, 0x10000}, {85, 0x02C, 0x028, 0x1}}},
    {76, 2, {{88, 0x21C, 0x214, 0x10000}, {87, 0x02C, 0x028, 0x2}}},
    {77,
     4,
     {{92, 0x044, 0x040, 0x3F}, {91, 0x1F0, 0x1EC, 0xF}, {90, 0x03C, 0x038, 0x1883FC00}, {97, 0x034, 0x030, 0xFFFF}}},
    {78, 2, {{93, 0x02C, 0x028, 0xFF9FC}, {94, 0x03C, 0x038, 0x10003F0}}},
    {79, 1, {{52, 0x04C, 0x048, 0x3FFFFF}}},
    // The face-detection engine's source (22) reads the engine's own status
    // and enable registers (window A 0x18004, 0x18008): its PRE-done (a
    // playback run's), TME-done and NORM-done bits share line 80.
    {80, 2, {{98, 0x364, 0x360, 0xFF}, {22, 0x618004, 0x618008, 0x7000}}},
};

// The timer control word is written only through this driver, so its value
// is kept here after the first read: readers of the rate do not re-read the
// register on every conversion (which would look like a poll to the bus).
struct {
  bool known;
  u32 value;
} gTimerControl;

u32 TimerControlGet() {
  if (!gTimerControl.known) {
    gTimerControl.value = Read(kIspTimerControlReg);
    gTimerControl.known = true;
  }
  return gTimerControl.value;
}
void TimerControlSet(u32 value) {
  Write(kIspTimerControlReg, value);
  gTimerControl.value = value;
  gTimerControl.known = true;
}

bool ValidSource(u32 source) { return source < kIspDataSourceCount; }
}  // namespace

void CConfigDrvVuno::TimerControlForget() { gTimerControl.known = false; }

CConfigDrv* CConfigDrv::Instance(CObject* parent) {
  if (instance == nullptr && !lumoInInterrupt()) {
    instance = new CConfigDrvVuno("VunoConfigDrv", parent != nullptr ? parent : CRoot::Instance());
  }
  return instance;
}

CConfigDrv::CConfigDrv(char const* name, CObject* parent)
    : CDeviceDriver(name, parent, reinterpret_cast<void*>((uintptr_t)kIspBlockBase)) {
  lock = CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0;
  for (u32 s = 0; s < kIspIrqSourceCount; ++s) {
    sSourceCallbacks& c = callbacks[s];
    c.freeList = nullptr;
    c.used = nullptr;
    c.count = 0;
    for (u32 k = kCallbacksPerSource; k >= 1; --k) {
      sCallbackNode& n = c.nodes[k - 1];
      n.handle = s << 8 | k;
      n.callback = nullptr;
      n.context = nullptr;
      n.next = c.freeList;
      c.freeList = &n;
    }
    unmaskCount[s] = 0;
  }
  for (u32& r : route) r = 0;
}

CConfigDrv::~CConfigDrv() {
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
  if (instance == this) instance = nullptr;
}

u32 CConfigDrv::InterruptRegister(u32 source, IspInterruptCallback callback, void* context) {
  if (source >= kIspIrqSourceCount || callback == nullptr) return 0;
  if (lock) KS_lockw(lock);
  sSourceCallbacks& c = callbacks[source];
  sCallbackNode* n = c.freeList;
  u32 handle = 0;
  if (n != nullptr) {
    c.freeList = n->next;
    n->callback = callback;
    n->context = context;
    n->next = c.used;  // the newest runs first
    c.used = n;
    c.count++;
    handle = n->handle;
  }
  if (lock) KS_unlock(lock);
  return handle;
}

void CConfigDrv::InterruptUnregister(u32 handle) {
  u32 source = (handle >> 8) & 0xFF;
  if (source >= kIspIrqSourceCount || handle == 0) return;
  if (lock) KS_lockw(lock);
  sSourceCallbacks& c = callbacks[source];
  bool emptied = false;
  for (sCallbackNode** p = &c.used; *p != nullptr; p = &(*p)->next) {
    if ((*p)->handle != handle) continue;
    sCallbackNode* n = *p;
    *p = n->next;
    n->callback = nullptr;
    n->context = nullptr;
    n->next = c.freeList;
    c.freeList = n;
    c.count--;
    emptied = c.used == nullptr;
    break;
  }
  if (lock) KS_unlock(lock);
  if (emptied) {
    CConfigDrvVuno* v = static_cast<CConfigDrvVuno*>(this);
    IRQDisable(source, v->Descriptor(source)->mask);
  }
}

CConfigDrvVuno::CConfigDrvVuno(char const* name, CObject* parent) : CConfigDrv(name, parent) {
  unmapped = {kUnmappedLine, 0, 0, 0};
  for (auto& d : descriptor) d = &unmapped;
  u32 total = 0;
  for (auto const& l : kLines) total += l.count;
  storage = static_cast<sSourceDescriptor*>(_lumoCalloc(total, sizeof(sSourceDescriptor)));
  u32 k = 0;
  for (auto const& l : kLines) {
    for (u32 i = 0; i < l.count && storage != nullptr; ++i, ++k) {
      storage[k] = {l.line, l.sources[i].status, l.sources[i].enable, l.sources[i].mask};
      descriptor[l.sources[i].source] = &storage[k];
    }
  }
  for (u32 i = 0; i < kLineCount; ++i) {
    lineHandle[i] = 0;
    if (CISRManager::instance != nullptr)
      lineHandle[i] = CISRManager::instance->Register(int(kFirstLine + i), &CConfigDrvVuno::Service, this);
  }
  TimerControlForget();
  Reset();
}

CConfigDrvVuno::~CConfigDrvVuno() {
  for (u32 i = 0; i < kLineCount; ++i)
    if (lineHandle[i] != 0 && CISRManager::instance != nullptr) CISRManager::instance->Unregister(lineHandle[i]);
  TimerConfig(false, 1);
  _lumoFree(storage);
}

int CConfigDrvVuno::Service(void* driver, int line) {
  return static_cast<CConfigDrvVuno*>(driver)->ServiceRoutine(line);
}

// Every source of the line in table order: the callbacks see the status bits
// that were set, then those bits (and only those) are written back to clear.
int CConfigDrvVuno::ServiceRoutine(int line) {
  if (line < (int)kFirstLine || line >= (int)(kFirstLine + kLineCount)) return 0;
  sLineEntry const& l = kLines[line - kFirstLine];
  int handled = 0;
  for (u32 i = 0; i < l.count; ++i) {
    u32 source = l.sources[i].source;
    u32 status = Read(l.sources[i].status) & l.sources[i].mask;
    if (status == 0) continue;
    for (sCallbackNode* n = callbacks[source].used; n != nullptr; n = n->next) n->callback(n->context, status, source);
    Write(l.sources[i].status, status);
    handled = 1;
  }
  return handled;
}

int CConfigDrvVuno::Reset() {
  TimerConfig(true, 2);
  Write(0x0008, Read(0x0008) | 1u);
  Write(0x19A60, Read(0x19A60) | 1u);
  Write(kSourceStatus93, 0xFFFFFFFFu);
  Write(kSourceStatus94, 0xFFFFFFFFu);
  Write(0x108, 0);
  Write(0x10C, 1);
  Write(0x188, 0x1A);
  return 0;
}

void CConfigDrvVuno::IRQSet(u32 source) {
  sSourceDescriptor const* d = Descriptor(source);
  if (d->line == kUnmappedLine) return;
  Write(d->status, d->mask);
}

void CConfigDrvVuno::IRQEnable(u32 source, u32 bits) {
  sSourceDescriptor const* d = Descriptor(source);
  if (d->line == kUnmappedLine) return;
  Write(d->enable, Read(d->enable) | (d->mask & bits));
}

void CConfigDrvVuno::IRQDisable(u32 source, u32 bits) {
  sSourceDescriptor const* d = Descriptor(source);
  if (d->line == kUnmappedLine) return;
  Write(d->enable, Read(d->enable) & ~(d->mask & bits));
}

int CConfigDrvVuno::Unmask(u32 source) {
  if (source >= kIspIrqSourceCount) return -1;
  sSourceDescriptor const* d = Descriptor(source);
  if (unmaskCount[source] == 0) {
    IRQEnable(source, d->mask);
    if (d->line != kUnmappedLine && CISRManager::instance != nullptr) CISRManager::instance->Unmask(int(d->line));
  }
  unmaskCount[source]++;
  return 0;
}

int CConfigDrvVuno::Mask(u32 source) {
  if (source >= kIspIrqSourceCount || unmaskCount[source] == 0) return -1;
  sSourceDescriptor const* d = Descriptor(source);
  if (--unmaskCount[source] == 0) {
    // Another source of the same line may still want it.
    bool shared = false;
    for (u32 s = 0; s < kIspIrqSourceCount; ++s)
      if (s != source && descriptor[s]->line == d->line && unmaskCount[s] != 0) shared = true;
    if (d->line != kUnmappedLine && !shared && CISRManager::instance != nullptr)
      CISRManager::instance->Mask(int(d->line));
    IRQDisable(source, d->mask);
  }
  return 0;
}

int CConfigDrvVuno::SourceGo(u32 source, u32 bank, u32) {
  if (source == kIspNoSource) {
    Write(kGoNone, 0);
    return (int)(Read(kGoNone) & 1u);
  }
  if (!ValidSource(source)) return -1;
  u32 value = (route[source] & ~3u) | (bank & 1u) << 1 | 1u;
  if (route[source] & kRouteFaceDetection) lumoRegWrite32(kIspFDBankRegister, (bank & 1u) << 1);
  u64 go = kGoRegisters + 4ull * source;
  Write(go, value);
  return (int)(Read(go) & 1u);
}

int CConfigDrvVuno::DataDestinationConfig(u32 source, u32 destination, u32 bank) {
  if (!ValidSource(source)) return -1;
  u32& r = route[source];
  if (destination == kIspNoDestination) {
    r = (r & (0xCu | 0xE0000000u)) | (bank & 1u) << 1;
    return 0;
  }
  u32 bits = IspDestinationRouteBits(destination);
  if (bits == 0) return -1;
  r = ((r | bits) & ~3u) | (bank & 1u) << 1;
  u32 v = 0;
  switch (destination) {
    case 539:
    case 540:
      v = source >= 18 && source <= 22 ? source - 14 : 0;
      Write(destination == 539 ? 0x168 : 0x16C, v);
      break;
    case 546:
    case 256: {
      static constexpr u8 kSel[10] = {0x1A, 0x1A, 0x1A, 0x1A, 0, 0, 0x1A, 0, 0x1B, 0x1C};
      v = source >= 18 && source <= 27 ? kSel[source - 18] : 0;
      Write(0x188, v);
      break;
    }
    case 547:
    case 4:
      v = source >= 17 && source <= 21 ? source - 14 : 0;
      Write(0x18C, v);
      break;
    case 548:
    case 8: {
      static constexpr u8 kSel[7] = {1, 2, 0, 4, 5, 6, 7};
      v = source >= 15 && source <= 21 ? kSel[source - 15] : 0;
      Write(0x190, v);
      break;
    }
    default: break;
  }
  return 0;
}

void CConfigDrvVuno::InSel(u32 select, u32 destination) {
  if (destination >= 535 && destination <= 538)
    Write(0x158 + 4ull * (destination - 535), select >= 4 && select <= 9 ? select : 0);
  else if (destination == 547 || destination == 4)
    Write(0x18C, select < 16 ? select : 0);
  else if (destination == 548 || destination == 8)
    Write(0x190, select < 16 ? select : 0);
}

int CConfigDrvVuno::CheckProcessingDestinations(u32 polls) {
  for (u32 i = 0; i < polls; ++i) {
    if ((Read(kDestinationsBusy) & 0x1F0u) == 0) return 0;
    KS_delay(0, 1);
  }
  return 1;
}

void CConfigDrvVuno::TimerConfig(bool enable, u32 divider) {
  u32 v = TimerControlGet() & 0x7FFFFFF0u;
  TimerControlSet(v | (divider & 15u) | (enable ? kTimerEnable : 0u));
}

void CConfigDrvVuno::TimeCodeGet(u32* low, u32* high) {
  u32 lo = Read(kIspTimeCodeLowReg);
  u32 hi = Read(kIspTimeCodeHighReg);
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
}

u32 CConfigDrvVuno::AxiError(u32 offset) {
  u32 v = Read(offset);
  Write(offset, v);
  return v;
}
u32 CConfigDrvVuno::AXIRFEError() { return AxiError(0x0C); }
u32 CConfigDrvVuno::AXIRBEError() { return AxiError(0x10); }
u32 CConfigDrvVuno::AXIWFEError() { return AxiError(0x14); }
u32 CConfigDrvVuno::AXIWFEError2() { return AxiError(0x18); }
u32 CConfigDrvVuno::AXIWBEError() { return AxiError(0x1C); }

u64 CConfigDrvVuno::TimeCodeRead() {
  u32 lo = Read(kIspTimeCodeLowReg);
  u32 hi = Read(kIspTimeCodeHighReg);
  return (u64)hi << 32 | lo;
}

u32 CConfigDrvVuno::TimerDivider() { return TimerControlGet() & 15u; }

// Single precision, as the hardware's users have always converted.
u32 CConfigDrvVuno::TicksToMicroseconds(u32 ticks, u32 divider) {
  float nsPerTick = 1.0e9f / (float)(24000000u >> (divider & 15u));
  float us = nsPerTick * (float)ticks / 1000.0f;
  if (!(us < 18446744073709551616.0f)) return 0xFFFFFFFFu;
  u64 r = (u64)us;
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)r;
}

void CConfigDrvVuno::SensorReset(u32 port, u32 level) {
  if (port <= 3) lumoRegWrite32(kIspSensorLinesBase + 32ull * port + 4, level);
}
void CConfigDrvVuno::SensorShutdown(u32 port, u32 level) {
  if (port <= 3) lumoRegWrite32(kIspSensorLinesBase + 32ull * port + 8, level);
}
void CConfigDrvVuno::SensorMIPICSIClockGating(u32 port, u32 value) {
  if (port <= 3) lumoRegWrite32(kIspSensorLinesBase + 32ull * port + 0x0C, value);
}

void CConfigDrvVuno::SensorClockEnable(u32 port, bool enable, u32 divider) {
  if (port > 3) return;
  u64 base = kIspSensorLinesBase + 32ull * port;
  u32 clock = (enable ? 1u : 0u) | (divider & 0x7Fu) << 8;
  u32 gate = enable ? 0u : 1u;
  bool changed = false;
  if (lumoRegRead32(base) != clock) {
    lumoRegWrite32(base, clock);
    changed = true;
  }
  if (lumoRegRead32(base + 0x14) != gate) {
    lumoRegWrite32(base + 0x14, gate);
    changed = true;
  }
  if (changed) KS_delay(0, 2);
}

void CConfigDrvVuno::BEIFConfig(u32 which, u32 alignment, u32 pixelFormat, u32, u32) {
  u64 reg = which == 0 || which == 3 ? kBEIF0 : kBEIF1;
  u32 v = lumoRegRead32(reg) & ~(3u << 9 | 1u << 4);
  lumoRegWrite32(reg, v | (alignment & 3u) << 9 | (pixelFormat != 0 ? 1u << 4 : 0u));
}

int CConfigDrvVuno::SensorInterfaceQChainSet(u32 port, u32 value) {
  static constexpr u32 kReg[4] = {0x750, 0xA50, 0xD50, 0x1050};
  if (port > 3) return -1;
  Write(kReg[port], value);
  return 0;
}

u32 CConfigDrvVuno::IspTimestampFrequency() { return FrequencyForDivider(TimerDivider()); }
void CConfigDrvVuno::TimerOff() { TimerControlSet(TimerControlGet() & ~kTimerEnable); }
void CConfigDrvVuno::IspClockOff() { TimerOff(); }
u32 CConfigDrvVuno::ClockToMicroSecondConvert(u32 ticks) { return TicksToMicroseconds(ticks, TimerDivider()); }
u32 CConfigDrvVuno::IspTimerFrequency() { return 24000000u; }
u32 CConfigDrvVuno::IspSMBFrequency() { return 24000000u; }
