// The per-platform connectivity tables, multi-camera groups and device maps
// of the platform configurator, and the discovery of the power supply and
// the strobe drivers. Tables are selected by the platform id of the boot block.
#include <string.h>

#include "bases/CImageSensor.h"
#include "common/misc/IspTimeBase.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/POWER/CPowerSupplyAlt.h"
#include "drivers/POWER/Tulvane/CPowerSupplyTulvane.h"
#include "drivers/STROBE/CStrobeDriver.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/rtxc/CEnvironment.h"

sChannelEntry* CSystemConfigurator::vcList;
u64 CSystemConfigurator::totVCs;
sMultiChannel* CSystemConfigurator::multiChannelList;
u64 CSystemConfigurator::totMultiChannels;

namespace {
constexpr u32 N = 0xFFFFFFFFu;
constexpr u64 kLinkRate = 5400000000ull;

u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }
bool In(u32 p, u32 lo, u32 hi) { return p >= lo && p <= hi; }

struct Row {
  u32 sensor, focus, strobeA, strobeB, sif, mipi;
  u32 w6[5];
  u32 lanes[6];
  u32 order[4];
  u32 w21[4];
  u32 aux;
  sImageSensorProbeEntry const* probes;
  u32 level;
  u64 rate;
};

#define LINK kLinkRate
// clang-format off
const Row k160[4] = {
  {0, 0, 3, 3, 0, 0, {0, 0, 0, 0, 1}, {0, 1, 2, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArray, 325, LINK},
  {N, N, N, N, 1, 0, {3, 1, 1, 2, 3}, {4, 5, 3, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 3, _sensorArray, 0, 0},
  {2, 2, 2, 2, 2, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArrayZorvu_CH2, 0, 0},
  {2, 2, 3, 3, 3, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 1}, N, _sensorArrayZorvu_CH3, 0, 0},
};
const Row k161[4] = {
  {0, 0, 3, 3, 0, 0, {0, 0, 0, 0, 1}, {0, 1, 2, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArray, 400, LINK},
  {1, 1, 3, 3, 1, 0, {3, 1, 1, 2, 3}, {4, 5, 3, N, N, N}, {1, 2, 0, 3}, {0, 0, 0, 0}, 3, _sensorArray, 400, LINK},
  {2, 2, N, N, 2, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArrayZorvu_CH2, 0, LINK},
  {2, 2, 3, 3, 3, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 1}, N, _sensorArrayZorvu_CH3, 0, LINK},
};
const Row k162[4] = {
  {0, 0, 3, 3, 0, 0, {0, 0, 0, 0, 1}, {0, 1, 2, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArray, 400, LINK},
  {1, 1, 3, 3, 1, 1, {3, 1, 1, 2, 3}, {3, 4, 5, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 3, _sensorArray, 400, LINK},
  {2, 2, N, N, 2, 1, {N, 1, 1, N, N}, {N, N, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 3, 0}, N, _sensorArrayZorvu_CH2, 0, LINK},
  {2, 2, 3, 3, 3, 0, {N, 1, 1, N, N}, {N, N, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 1}, N, _sensorArrayZorvu_CH3, 0, LINK},
};
const Row k164[4] = {
  {0, 0, 3, 3, 0, 0, {0, 0, 0, 0, 1}, {0, 1, 2, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArray, 400, LINK},
  {1, 1, 3, 3, 1, 1, {3, 1, 1, 2, 3}, {3, N, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 3, _sensorArray, 400, LINK},
  {2, 2, N, N, 2, 1, {3, 2, 1, N, N}, {4, 5, N, N, N, N}, {1, 2, 0, 0}, {0, 0, 0, 0}, 4, _sensorArray, 400, LINK},
  {2, 2, 3, 3, 3, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 1}, N, _sensorArrayZorvu_CH3, 0, LINK},
};
const Row kOther[4] = {
  {1, 1, 1, 1, 0, 0, {0, 0, 0, 0, 1}, {2, 3, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArray, 400, 0},
  {0, 0, 0, 0, 0, 0, {2, 1, 1, 2, 3}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 2, _sensorArray, 400, 0},
  {2, 2, 2, 2, 0, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArray, 0, 0},
  {3, 3, 3, 3, 0, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArray, 0, 0},
};
// clang-format on
#undef LINK

// The host model's board (id 0xC3A1): the rows of the other platforms, but
// four cameras at once on their own sensor interfaces, two on each MIPI
// receiver (virtual channel 0 into interfaces 0 and 1, 1 into 2 and 3), the
// pairing of the four-camera boards 162 and 164.
constexpr u32 kFourCameraBoard = 0xC3A1;
const Row kFourCamera[4] = {
  {1, 1, 1, 1, 0, 0, {0, 0, 0, 0, 1}, {2, 3, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArray, 400, 0},
  {0, 0, 0, 0, 1, 1, {2, 1, 1, 2, 3}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 2, _sensorArray, 400, 0},
  {2, 2, 2, 2, 2, 1, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArray, 0, 0},
  {3, 3, 3, 3, 3, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArray, 0, 0},
};
// The host model's display-link board (id 0xC3A5): the four-camera board
// with the camera of channel 0 on the display link (link kind 1): front end
// 0 into back-end port 0, PHY lanes 0 and 1 (logical lanes 0 and 1, lane 0
// the reference), side band 0 to outputs 0 and 1, 400 mV swing, 5.4 Gbit/s.
constexpr u32 kDisplayLinkBoard = 0xC3A5;
const Row kDisplayLink[4] = {
  {1, 1, 1, 1, 0, 1, {0, 0, 0, 0, 1}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 0, _sensorArrayDisplayLink, 400, kLinkRate},
  {0, 0, 0, 0, 1, 1, {2, 1, 1, 2, 3}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, 2, _sensorArray, 400, 0},
  {2, 2, 2, 2, 2, 1, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArray, 0, 0},
  {3, 3, 3, 3, 3, 0, {N, 1, 1, N, N}, {0, 1, N, N, N, N}, {0, 1, 2, 3}, {0, 0, 0, 0}, N, _sensorArray, 0, 0},
};
const sMultiChannel kGroups[2] = {{-1, -1, 2, {0, 1, -1}}, {-1, -1, 2, {2, 3, -1}}};

Row const* TableOf(u32 p) {
  switch (p) {
    case 160: return k160;
    case 161: return k161;
    case 162: return k162;
    case 164: return k164;
    case kFourCameraBoard: return kFourCamera;
    case kDisplayLinkBoard: return kDisplayLink;
    default: return kOther;
  }
}

void Fill(u32 channel, Row const& r, sChannelEntry* e) {
  memset(e, 0, sizeof *e);
  e->channel = channel;
  e->group = -1;
  sConnectivity& k = e->connectivity;
  k.sensorBus = r.sensor;
  k.focusBus = r.focus;
  k.strobeABus = r.strobeA;
  k.strobeBBus = r.strobeB;
  k.sif = r.sif;
  k.mipi = r.mipi;
  k.linkPort = r.w6[0];
  k.linkPhy = r.w6[1];
  k.sideband = r.w6[2];
  k.linkWords[0] = r.w6[3];
  k.linkWords[1] = r.w6[4];
  memcpy(k.laneMap, r.lanes, sizeof k.laneMap);
  memcpy(k.laneOrder, r.order, sizeof k.laneOrder);
  memcpy(k.words21, r.w21, sizeof k.words21);
  k.aux = r.aux;
  k.probeList = r.probes;
  k.outputLevel = r.level;
  k.linkRate = r.rate;
  if (r.rate != 0) {
    k.linkWords32[0] = 1;
    k.linkWords32[1] = 14;
    k.linkWords32[2] = 9;
    k.linkWords32[3] = 7;
  }
}

// Bus speed and timing words: {speed, word 0x38, word 0x30, word 0x2C}.
constexpr sSMBSetupRegs kFast = {1000000, 0x333323A9, 0x51040020, 0x51006020};
constexpr sSMBSetupRegs kSlow2 = {400000, 0x444433A9, 0x46240020, 0x46336020};
constexpr sSMBSetupRegs kSlow3 = {400000, 0x433343A9, 0x46240020, 0x46336020};
constexpr sSMBSetupRegs kBusA[4] = {kFast, kFast, kSlow2, kSlow3};
constexpr sSMBSetupRegs kBusB[4] = {kFast, kFast, kFast, kFast};
constexpr sSMBSetupRegs kBusC[4] = {kSlow2, kFast, kSlow2, kSlow2};
constexpr sSMBSetupRegs kD0 = {1000000, 0x333323A9, 0x51040000, 0x46336020};
constexpr sSMBSetupRegs kBusD[4] = {
    kD0, {1000000, 0x333323A9, 0x51040000, 0x51006020}, kD0, {100000, 0x333323A9, 0x51040000, 0x46336020}};

bool BoardB(u32 p) { return In(p, 80, 83) || p == 162 || p == 164 || In(p, 167, 170) || In(p, 194, 196); }
}  // namespace

void CSystemConfigurator::ChannelMappingInit() {
  ChannelMappingFree();
  u32 const p = Platform();
  Row const* table = TableOf(p);
  vcList = (sChannelEntry*)_lumoMalloc(4 * sizeof(sChannelEntry));
  if (vcList == nullptr) return;
  for (u32 c = 0; c < 4; ++c) Fill(c, table[c], &vcList[c]);
  totVCs = 4;
  u64 const groups = p == 162 ? 2 : 1;
  multiChannelList = (sMultiChannel*)_lumoMalloc(groups * sizeof(sMultiChannel));
  if (multiChannelList == nullptr) return;
  memcpy(multiChannelList, kGroups, groups * sizeof(sMultiChannel));
  totMultiChannels = groups;
  for (u64 g = 0; g < totMultiChannels; ++g)
    for (u64 i = 0; i < multiChannelList[g].count && i < 3; ++i) {
      i32 const m = multiChannelList[g].members[i];
      if (m >= 0 && (u64)m < totVCs) vcList[m].group = (i32)g;
    }
}

void CSystemConfigurator::ChannelMappingFree() {
  if (vcList != nullptr) _lumoFree(vcList);
  if (multiChannelList != nullptr) _lumoFree(multiChannelList);
  vcList = nullptr;
  multiChannelList = nullptr;
  totVCs = 0;
  totMultiChannels = 0;
}

// Callers keep to channels 0-3; an index outside the table gets null.
sConnectivity* CSystemConfigurator::ConnectivitiesGet(i32 channel) {
  if (vcList == nullptr || channel < 0 || (u64)channel >= totVCs) return nullptr;
  return &vcList[channel].connectivity;
}

void CSystemConfigurator::SifInterfaceUpdate(u32 channel, u32 sif) {
  if (sConnectivity* k = ConnectivitiesGet((i32)channel)) k->sif = sif;
}

void CSystemConfigurator::MasterChannelSet(u32 channel, i32 master) {
  if (vcList == nullptr || channel >= totVCs) return;
  i32 const g = vcList[channel].group;
  if (g >= 0 && (u64)g < totMultiChannels) multiChannelList[g].master = master;
}

void CSystemConfigurator::Master3AChannelSet(u32 channel, i32 master) {
  if (vcList == nullptr || channel >= totVCs) return;
  i32 const g = vcList[channel].group;
  if (g >= 0 && (u64)g < totMultiChannels) multiChannelList[g].master3A = master;
}

i32 CSystemConfigurator::Master3AChannelOf(u32 channel) {
  if (vcList == nullptr || channel >= totVCs) return (i32)channel;
  i32 const g = vcList[channel].group;
  if (g < 0 || (u64)g >= totMultiChannels || multiChannelList[g].master3A == -1) return (i32)channel;
  return multiChannelList[g].master3A;
}

i32 CSystemConfigurator::MasterChannelOf(u32 channel) {
  if (vcList == nullptr || channel >= totVCs) return (i32)channel;
  i32 const g = vcList[channel].group;
  if (g < 0 || (u64)g >= totMultiChannels || multiChannelList[g].master == -1) return (i32)channel;
  return multiChannelList[g].master;
}

void CSystemConfigurator::GetDeviceSMBRegisterMap(u32 bus, sSMBSetupRegs* out) {
  if (out == nullptr || bus > 3) return;
  u32 const p = Platform();
  sSMBSetupRegs const* t = kBusA;
  if (BoardB(p))
    t = kBusB;
  else if (In(p, 180, 183))
    t = kBusC;
  else if (p == 44 || p == 45)
    t = kBusD;
  *out = t[bus];
}

u32 CSystemConfigurator::GetDeviceSensorResetMap(u32 channel) {
  static constexpr u32 kA[4] = {0x4004, 0x4000, 0x4000, 0x4000}, kB[4] = {0x400C, 0x4000, 0x4000, 0x4004},
                       kZ[4] = {0x244, 0x224, 0x248, 0x204}, kH[4] = {0x4000, 0x4004, 0x4014, 0x4018},
                       kT[4] = {0x4000, 0x4014, 0x4014, 0x4018}, kO[4] = {0x204, 0x224, 0x244, 0x264};
  u32 const p = Platform();
  u32 const c = channel & 3;
  if (p == 44 || p == 45 || In(p, 180, 183)) return kA[c];
  if (In(p, 80, 83) || In(p, 167, 170)) return kB[c];
  if (p == 160 || p == 161 || p == 162 || p == 164) return kZ[c];
  if (p == 194 || p == 195) return kH[c];
  if (p == 196) return kT[c];
  return kO[c];
}

u32 CSystemConfigurator::GetDeviceSensorClockMap(u32 channel) {
  static constexpr u32 kA[4] = {0x200, 0x220, 0x220, 0x240}, kB[4] = {0x200, 0x260, 0x220, 0x240},
                       kH[4] = {0x200, 0x220, 0x240, 0x260}, kO[4] = {0x214, 0x234, 0x254, 0x254};
  u32 const p = Platform();
  u32 const c = channel & 3;
  if (p == 44 || p == 45 || In(p, 180, 183)) return kA[c];
  if (In(p, 80, 83) || In(p, 167, 170)) return kB[c];
  if (In(p, 194, 196)) return kH[c];
  return kO[c];
}

u32 CSystemConfigurator::GetDeviceStrobeNTCVoltageMap() {
  u32 const p = Platform();
  if (In(p, 80, 83)) return 800;
  if (p == 162 || p == 164 || In(p, 167, 170) || In(p, 194, 196)) return 500;
  return 400;
}

u32 CSystemConfigurator::GetDeviceStrobeIVFMVoltageMap() { return In(Platform(), 80, 83) ? 2600 : 3100; }

CStrobeDriver* CSystemConfigurator::StrobeConfiguratorGet(CSMBusController* bus, char const* name_, u16 sensorId,
                                                          u32 channel) {
  tStrobeProbe probe = nullptr;
  u32 type = 0;
  bool setType = true;
  u32 const p = Platform();
  switch (sensorId) {
    case 0x229:
      // The host model's board carries an LED flash chip by the camera on
      // channel 0 (its strobe bus); the other boards have none for it.
      if (p != kFourCameraBoard || channel != 0) return nullptr;
      probe = CStrobeLM3566::IsAttached;
      type = 10;
      break;
    case 0x337:
    case 0x343:
    case 0x353:
    case 0x356:
    case 0x372:
    case 0x403:
    case 0x405:
    case 0x505:
      probe = CStrobeLM3566::IsAttached;
      type = 10;
      break;
    case 0x190:
    case 0x314:
    case 0x354:
    case 0x414:
      if (p == 160 || p == 161 || p == 196)
        probe = CStrobePilvo::IsAttached;
      else if (p == 44 || p == 45 || In(p, 80, 83) || p == 162 || p == 164 || In(p, 167, 170) || In(p, 180, 183) ||
               p == 194 || p == 195)
        probe = CStrobeDisplay::IsAttached;
      else {
        LUMO_ERR("Unknown Sensor: 0x%x\n", sensorId);
        return nullptr;
      }
      type = 11;
      break;
    case 0xD56:
      probe = CStrobeQuasso::IsAttached;
      type = 4;
      break;
    case 0x590:
      probe = CStrobeMorvat::IsAttached;
      setType = false;
      break;
    default: CLogger::Print("Unknown Strobe combination, 0x%x\n", sensorId); return nullptr;
  }
  CStrobeDriver* d = probe(bus, name_, this, channel);
  if (d != nullptr && setType) d->SetLEDType(type);
  return d;
}

// The power-supply probes, in the order they are tried on each bus.
namespace {
typedef CPowerSupply* (*tPowerProbe)(CSMBusController* bus, char const* name, CObject* parent);
tPowerProbe const _powerSupplyArray[] = {CPowerSupplyTulvane::IsAttached, CPowerSupplyAlt::IsAttached, nullptr};
}  // namespace

CPowerSupply* CSystemConfigurator::PowerDiscoverSMB(char const* name_, CObject* parent) {
  CPowerSupply* found = nullptr;
  for (u32 bus = 0; bus < kBuses && found == nullptr; ++bus) {
    if (bus == 1 && Platform() == 160) continue;
    CSMBusController* c = SMBInstanceGet(bus);
    if (c == nullptr) continue;
    for (u32 i = 0; _powerSupplyArray[i] != nullptr && found == nullptr; ++i)
      found = _powerSupplyArray[i](c, name_, parent);
  }
  u32 const f = IspTimestampFrequency();
  CLogger::Print("%s: %p, TS: %f \n", "PowerDiscoverSMB", (void*)found,
                 f != 0 ? double(IspTimeCodeGet()) / double(f) : 0.0);
  if (found == nullptr) CLogger::Print("ERROR: Power Supply Driver not found!\n");
  return found;
}
