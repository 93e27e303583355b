#include "drivers/POWER/CPowerSupplyAlt.h"

#include "common/framework/CRPCClient.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/rtxc/CEnvironment.h"

namespace {
constexpr i32 kRailTable[4][5] = {
    {0x01, 0x01, -1, 0x20, 0}, {0x02, 0x02, -1, 0x20, 0}, {0x04, 0x04, -1, -1, 0}, {0x08, 0x08, -1, 0x10, 0}};
}  // namespace

u32 PowerRailBits(i32 const (*table)[5], u64 channel, ePowerRail rail) {
  if (channel >= 4) return 0;
  u32 all = 0;
  for (u32 r = 0; r < 5; ++r)
    if (table[channel][r] != -1) all |= (u32)table[channel][r];
  if (rail <= 3) return table[channel][rail] != -1 ? (u32)table[channel][rail] : all;
  if (rail == 4) return 0x40;
  if (rail == 5) return all;
  return 0;
}

CPowerSupplyAlt::CPowerSupplyAlt(char const* name, CObject* parent) : CPowerSupply(name, parent) { Run(); }
CPowerSupplyAlt::~CPowerSupplyAlt() {}

CPowerSupply* CPowerSupplyAlt::IsAttached(CSMBusController*, char const* name, CObject* parent) {
  u32 const p = CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0;
  if ((p >= 167 && p <= 170) || (p >= 180 && p <= 183)) return new CPowerSupplyAlt(name, parent);
  return nullptr;
}

u32 CPowerSupplyAlt::ConvertPowerRailBitfields(u64 channel, ePowerRail rail) {
  return PowerRailBits(kRailTable, channel, rail);
}

void CPowerSupplyAlt::CmdInit(bool full) {
  if (full) CmdTurnOnDevicePower(0x1C);
}

u32 CPowerSupplyAlt::CmdTurnOnDevicePower(u32 bits) {
  if (bits == 0x40) return 1;
  if (CSystemConfigurator::instance != nullptr) {
    if (bits & 1) {
      ClockPinSet(0, 0);
      ResetPinSet(0, 0x41);
      CLogger::Print("%s: TS: %f Enable CAM0_SHUTDOWN(RCAM)=%x\n", name, Seconds(), ResetPinGet(0));
    }
    if (bits & 4) {
      ClockPinSet(2, 0);
      ResetPinSet(2, 0x41);
      CLogger::Print("%s: TS: %f Enable CAM2_SHUTDOWN(FCAM)=%x\n", name, Seconds(), ResetPinGet(2));
    }
    if (bits & 8) {
      ClockPinSet(3, 0);
      ResetPinSet(3, 0x41);
      CLogger::Print("%s: TS: %f Enable CAM3_SHUTDOWN(FENWA)=%x\n", name, Seconds(), ResetPinGet(3));
    }
  }
  cameraPowerBitEnable |= bits & 0x7F;
  if (bits != 0x20) Delay(6);
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, 353, (u32)KS_inqtask(), 0, 0);
  TimeCodesSet(bits, IspTimeCodeGet());
  return 1;
}

u32 CPowerSupplyAlt::CmdTurnOffDevicePower(u32 bits) {
  if (bits == 0x40) return 1;
  bool const pins = CSystemConfigurator::instance != nullptr;
  if (bits & 1) {
    if (pins) {
      ResetPinSet(0, 0);
      CLogger::Print("%s: TS: %f Disable CAM0_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(0));
      CLogger::Print("Addr: %p\n", (void*)(uintptr_t)kPinBlock);
      ClockPinSet(0, 1);
    }
    cameraPowerBitEnable &= ~1u;
  }
  if (bits & 4) {
    if (pins) {
      ResetPinSet(2, 0);
      CLogger::Print("%s: TS: %f Disable FCAM CAM2_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(2));
      ClockPinSet(2, 1);
    }
    cameraPowerBitEnable &= ~4u;
  }
  if (bits & 8) {
    if (pins) {
      ResetPinSet(3, 0);
      CLogger::Print("%s: TS: %f Disable FENWA_SHUTDOWN=%x\n", name, Seconds(), ResetPinGet(3));
      ClockPinSet(3, 1);
    }
    cameraPowerBitEnable &= ~8u;
  }
  Delay(1);
  TimeCodesSet(bits, ~0ull);
  return 1;
}

int CPowerSupplyAlt::Info() const {
  CPowerSupply::Info();
  infoOutputter("  Class: CPowerSupplyAlt\n");
  infoOutputter("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
  return 0;
}
