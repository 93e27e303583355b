#include "common/misc/CSystemConfiguratorVuno.h"

#include <string.h>

#include "IspEngine/CIspEngineServerVuno.h"
#include "IspEngine/CIspFDRegConfigVuno.h"
#include "IspEngine/CIspHWRegConfigVuno.h"
#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "common/Debug/CDebugUtility.h"
#include "common/framework/CRPCClient.h"
#include "common/misc/IspTimeBase.h"
#include "common/misc/IspUtilities.h"
#include "common/misc/TunableManager.h"
#include "filters/AlgoControl/AlgoMisc.h"
#include "bases/CGPIODriver.h"
#include "bases/CStrobeDriver.h"
#include "drivers/GPIO/CGPIODriverTulvane.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/ISPBES/CISPBESProcDrvVuno.h"
#include "drivers/LPDP/CLPDPVuno.h"
#include "drivers/POWER/CPowerSupply.h"
#include "drivers/isp/CGPIODriverISP.h"
#include "drivers/isp/CISPTimerVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CEnvironment.h"
#include "lumo/rtxc/CRTOSObjectPool.h"
#include "service/PowerControlService/CPowerControlService.h"

CSystemConfigurator* CSystemConfigurator::instance;
u32 CSystemConfigurator::slaveCameraChMask;
u32 CSystemConfigurator::syncChannelMask;
u32 CSystemConfigurator::fodChannelMask;
u32 CSystemConfigurator::ltmVersion;

namespace {
constexpr u64 kSmbBase = 0x21229C000ull, kSmbStride = 0x1000;
constexpr u64 kHostWindowBit = 0x400000000ull;

u32 Platform() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

// Trace events of the configurator's bring-up, posted to the host.
namespace {
CIspHWRegConfigVuno* gSTS[2];
// A run of the host build before this one (same process) left the engine's
// server and register images on a heap that is gone.
bool gEngineLeftOver;
}  // namespace

void KTrace(u32 event) {
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, event, (u32)KS_inqtask(), 0, 0);
}

// A request: the value into the scratch register, then the interrupt bit.
void PMPSignal(sCIspPMPControlDescriptor const& d, u32 value) {
  lumoRegWrite32(d.scratch | kHostWindowBit, value);
  lumoRegWrite32(d.interrupt | kHostWindowBit, 1u << (d.bit & 31));
}
}  // namespace

// ---- construction ----

CSystemConfigurator::CSystemConfigurator(char const* name, CObject* parent, bool warm)
    : CObject(name, parent),
      dsidClearReg{},
      buses{},
      dummyBus(nullptr),
      lpdp(nullptr),
      tunables(nullptr),
      statsMaster(-1),
      irRgb(0),
      portrait(0),
      frontDepthMerge(0),
      statsMasterMode(0),
      pmpEnabled(0),
      pmpFrequency{},
      pmpBandwidth{},
      timers{},
      memoryDump(nullptr),
      powerSupply(nullptr),
      warmStart(warm),
      sysConfig{},
      busMask(0),
      gpioLock(0),
      gpioDrivers{},
      gpioBases{},
      gpioTable(nullptr),
      gpioCount(0),
      gpioShared(nullptr),
      gpioSharedCount(0),
      gpioTotal(0),
      gpioOnCounts(nullptr),
      generationFlag(false),
      mipiUsers{},
      mipiRecovering{} {
#if !LUMO_TARGET
  // On the device the reset code clears these; a cold start of the host build
  // in the same process forgets here what a run before left of the tables and
  // singletons the configurator brings up (the services come after it).
  vcList = nullptr;
  multiChannelList = nullptr;
  totVCs = totMultiChannels = 0;
  TunableManager::mpInstance = nullptr;
  CPowerSupply::instance = nullptr;
  CGPIODriverTulvane::instance = nullptr;
  CPowerControlService::instance = nullptr;
  CISPBESProcDrvVuno::Forget();
  AlgoMisc::mpInstance = nullptr;
  gEngineLeftOver = true;
#endif
  // Finger occlusion is off until the host turns it on.
  fodChannelMask = 0;
  instance = this;
  char n[kNameSize];
  memoryDump = new CMemoryDump(NameAppend(n, "MemDump"), this, 1024);
  // The configuration driver is the ISP engine's: used when it exists, its
  // registers read directly otherwise (IspTimeBase).
  KTrace(380);  // MSC_CONFIGDRV_AVAILABLE
  tunables = TunableManager::Create((u32)ChipIDGet(), 2, this);
  KTrace(381);  // MSC_TUNABLE_DONE
  ChannelMappingInit();
  SmbChannelInit();
  dummyBus = new CSMBusControllerDummy(NameAppend(n, "DummySmb", 0), this, nullptr, 0, 20);
  KTrace(382);  // MSC_SMB_DONE
  KTrace(383);  // MSC_LPDP_DONE
  powerSupply = PowerDiscoverSMB("PowerSupplyDrv", this);
  GeneralGpioInit();
  if (powerSupply != nullptr) {
    powerSupply->WaitTaskReady();
    powerSupply->TurnOnAllRail();
  }
  ResetParams();
  if (warmStart && tunables != nullptr) {
    tunables->RestoreTunables(0);
    tunables->RestoreTunables(1);
  }
  AlgoMisc::CreateInstance();
}

CSystemConfigurator::~CSystemConfigurator() {
  if (powerSupply != nullptr) powerSupply->WaitHWReady();
  ChannelMappingFree();
  if (tunables != nullptr) {
    tunables->RestoreTunables(0);
    tunables->RestoreTunables(1);
  }
  GeneralGpioDeinit();
  delete powerSupply;
  powerSupply = nullptr;
  delete lpdp;
  lpdp = nullptr;
  for (auto& b : buses) {
    delete b;
    b = nullptr;
  }
  delete dummyBus;
  delete tunables;
  delete memoryDump;
  delete AlgoMisc::mpInstance;
  AlgoMisc::mpInstance = nullptr;
  if (instance == this) instance = nullptr;
}

void CSystemConfigurator::ResetParams() {
  memset(&sysConfig, 0, sizeof sysConfig);
  sysConfig.valid = 1;
  statsMaster = -1;
  irRgb = 0;
  portrait = 0;
  statsMasterMode = 0;
  generationFlag = false;
}

// Real controllers on the buses some channel names, dummies on the others.
void CSystemConfigurator::SmbChannelInit() {
  SmbDeviceAppend();
  for (u64 c = 0; c < totVCs; ++c) {
    sConnectivity const& k = vcList[c].connectivity;
    u32 const fields[4] = {k.sensorBus, k.focusBus, k.strobeABus, k.strobeBBus};
    for (u32 bus : fields)
      if (bus < kBuses) busMask |= 1u << bus;
  }
  for (u32 bus = 0; bus < kBuses; ++bus) {
    char n[kNameSize];
    if (busMask & (1u << bus)) {
      CSMBusController* c = new CSMBusController(NameAppend(n, "Smb", (int)bus), this,
                                                 (void*)(uintptr_t)(kSmbBase + kSmbStride * bus), bus, 20);
      if (c != nullptr) {
        sSMBSetupRegs map;
        GetDeviceSMBRegisterMap(bus, &map);
        c->SetSMBRegisters(map, Platform() == 174);
      }
      buses[bus] = c;
    } else {
      buses[bus] = new CSMBusControllerDummy(NameAppend(n, "DummySmb1", 0), this, nullptr, 0, 20);
    }
  }
}

CSMBusController* CSystemConfigurator::SMBInstanceGet(u32 bus) { return bus < kBuses ? buses[bus] : nullptr; }

// ---- clocks and tunables ----

int CSystemConfigurator::IspClockInit() {
  IspSensorInputClockInit(0, 18, false);
  IspSensorInputClockInit(1, 18, false);
  return 0;
}
int CSystemConfigurator::IspSensorInputClockInit(u32 channel, u32 frequency, bool) {
  if (CConfigDrv* d = CConfigDrv::Instance(nullptr)) d->SensorClockEnable(channel, true, frequency);
  return 0;
}
void CSystemConfigurator::IspSensorInputClockOff(u32) {}
u32 CSystemConfigurator::SensorInputClockGet(u32) { return 0; }

int CSystemConfigurator::IspHPerfBlockInit(u32 channel, bool, u32 streamingMode, bool) {
  u32 mode;
  u32 const cfg = sysConfig.cameraConfig;
  if (cfg == 7 || cfg == 11 || cfg == 13 || cfg == 14 || cfg == 15) {
    mode = cfg == 15 ? 5 : 4;
  } else {
    bool const back = channel == 0 || channel == 1 || channel == 4;
    if (streamingMode == 1)
      mode = back ? 0 : 2;
    else if (streamingMode == 3)
      mode = back ? 1 : 3;
    else
      mode = 0;
  }
  if (tunables == nullptr) return -1;
  tunables->LoadTunables(0, mode);
  tunables->LoadTunables(1, mode);
  return 0;
}
int CSystemConfigurator::IspHPerfBlockInitDual(u32 channel, bool flag, u32 streamingMode, bool flag2) {
  return IspHPerfBlockInit(channel, flag, streamingMode, flag2);
}
int CSystemConfigurator::IspHPerfBlockInit(u32, bool a, bool b, bool) {
  u32 const mode = a ? (b ? 0 : 8) : (b ? 7 : 1);
  if (tunables == nullptr) return -1;
  tunables->LoadTunables(0, mode);
  tunables->LoadTunables(1, mode);
  return 0;
}
void CSystemConfigurator::IspHPerfBlockReset() {
  if (tunables != nullptr) tunables->ReLoadAllTunables();
}
void CSystemConfigurator::LoadRawReprocessingTunables(u32) {
  if (tunables == nullptr) return;
  tunables->RestoreTunables(0);
  tunables->RestoreTunables(1);
}
void CSystemConfigurator::StreamBandwidthSet(u32 channel, u32 a, u32 b, u32 c, float time) {
  if (tunables == nullptr) return;
  if (!(time > 0.0f)) {
    LUMO_ERR("%s: stream bandwidth of channel %u over a time of 0 refused\n", name, (unsigned)channel);
    return;
  }
  u32 const figure = (u32)((float)((u64(c) * b) >> 3) / time + 0.99f);
  tunables->StreamBandwidthSet(channel, 1, a, figure);
}

// ---- PMP requests ----

int CSystemConfigurator::PMPControlSetup(void const* frequency, void const* bandwidth) {
  if (frequency == nullptr || bandwidth == nullptr) return -1;
  memcpy(&pmpFrequency, frequency, sizeof pmpFrequency);
  memcpy(&pmpBandwidth, bandwidth, sizeof pmpBandwidth);
  pmpEnabled = 1;
  return PMPFrequencyRequest(0);
}
int CSystemConfigurator::PMPBandWidthRequest(int) { return 0; }
int CSystemConfigurator::PMPBandWidthRequest(u32, u32) {
  LUMO_ERR("%s: %s not implemented!", name, "PMPBandWidthRequest");
  return 0;
}
int CSystemConfigurator::PMPFrequencyRequest(u32) {
  LUMO_ERR("%s: %s not implemented!", name, "PMPFrequencyRequest");
  return 0;
}
int CSystemConfigurator::PMPFrequencyRequestDefault() {
  if (sysConfig.defaultClockMHz == 0) return PMPFrequencyRequest(sysConfig.defaultClock);
  return PMPFrequencyRequestMHz(sysConfig.defaultClockMHz);
}
int CSystemConfigurator::DefaultISPClkControlSet(unsigned char clock, int mhz) {
  sysConfig.defaultClock = clock;
  sysConfig.defaultClockMHz = (u32)mhz;
  return PMPFrequencyRequestDefault();
}

int CSystemConfiguratorVuno::PMPFrequencyRequest(u32 selector) {
  if (!pmpEnabled) return 0;
  u32 const value = selector != 0 ? 533 : 411;
  if (value != sysConfig.pmpFrequency) {
    PMPSignal(pmpFrequency, value);
    sysConfig.pmpFrequency = value;
  }
  return 0;
}
int CSystemConfiguratorVuno::PMPBandWidthRequest(int megabytes) {
  u32 const figure = (u32)megabytes;
  i64 const delta = (i64)figure - (i64)sysConfig.pmpBandwidth;
  if (delta < 11 && delta > -11) return 0;
  if (pmpEnabled) PMPSignal(pmpBandwidth, figure | figure << 16);
  sysConfig.pmpBandwidth = figure;
  return 0;
}

// The engine's register images and its server, once; the two save copies
// of the hardware banks for suspend.

int CSystemConfigurator::CreateISPEngine(int pipes) {
  KTrace(379);
  if (gEngineLeftOver) {
    gEngineLeftOver = false;
    CIspEngineServer::pGlobalInstance = nullptr;
    gSTS[0] = gSTS[1] = nullptr;
    CIspHWRegConfigVuno::Forget();
    CIspFDRegConfigVuno::Forget();
  }
  u32 const n = pipes > 0 ? (u32)pipes : 1u;
  int rc = CIspHWRegConfigVuno::Init(n, n);
  if (rc == 0 && CIspFDRegConfigVuno::Init(n) != 0) {
    CIspHWRegConfigVuno::Destroy();
    rc = -1;
  }
  // Nothing is built on register images that are not there.
  if (rc != 0) {
    LUMO_ERR("%s: ISP engine register images not created\n", name);
    return rc;
  }
  if (CIspEngineServer::pGlobalInstance == nullptr) {
    CIspEngineServerVuno* server =
        lumoReadyOrNull(new CIspEngineServerVuno("IspEngServerVuno", CRoot::Instance(), 46, 20, 2, 4, 10));
    if (server == nullptr) {
      LUMO_ERR("%s: no memory for the ISP engine server\n", name);
      CIspFDRegConfigVuno::Destroy();
      CIspHWRegConfigVuno::Destroy();
      return -1;
    }
    CIspEngineServer::pGlobalInstance = server;
  }
  KTrace(378);
  for (u32 b = 0; b < 2; ++b)
    if (gSTS[b] == nullptr) gSTS[b] = new CIspHWRegConfigVuno(b == 0 ? "STS0" : "STS1", nullptr, b, 0);
  return 0;
}

// Sections 0-39 of each hardware bank, registers and tables, into its save
// copy before the camera block loses power, and back after it returns.
namespace {
constexpr u32 kSavedSections = 40;
}
void CSystemConfiguratorVuno::SaveHWRegConfigs() {
  for (u32 b = 0; b < 2; ++b) {
    CIspHWRegConfig* hw = CIspHWRegConfig::pHWBank[b];
    if (gSTS[b] == nullptr || hw == nullptr) continue;
    for (u32 s = 0; s < kSavedSections; ++s) {
      gSTS[b]->CopySectionFrom(hw, s, true, true, true);
      // What the load writes back beyond the section's parts (the DMA
      // blocks' allocation words among them) is saved as well.
      gSTS[b]->ReadWritableFromBank(b, s);
    }
  }
}
void CSystemConfiguratorVuno::LoadHWRegConfigs() {
  for (u32 b = 0; b < 2; ++b) {
    CIspHWRegConfig* hw = CIspHWRegConfig::pHWBank[b];
    if (gSTS[b] == nullptr || hw == nullptr) continue;
    for (u32 s = 0; s < kSavedSections; ++s) hw->CopySectionFrom(gSTS[b], s, true, true, true);
  }
}

int CSystemConfigurator::DeleteISPEngine() {
  delete CIspEngineServer::pGlobalInstance;
  CIspEngineServer::pGlobalInstance = nullptr;
  CIspFDRegConfigVuno::Destroy();
  for (CIspHWRegConfigVuno*& s : gSTS) {
    delete s;
    s = nullptr;
  }
  CIspHWRegConfigVuno::Destroy();
  return 0;
}

// ---- statistics master and small settings ----

int CSystemConfigurator::StatsMasterModeSet(unsigned int mode) {
  statsMasterMode = mode;
  return 0;
}
int CSystemConfigurator::StatsMasterSet(unsigned int channel) {
  statsMaster = (i32)channel;
  return 0;
}
long CSystemConfigurator::MasterChannelGet(unsigned long channel) const {
  return channel < totVCs ? MasterChannelOf((u32)channel) : (long)channel;
}
int CSystemConfigurator::StereoDepthEnable(unsigned int) { return -1; }
int CSystemConfigurator::IsPortraitModeSet(bool on) {
  portrait = on;
  return 0;
}
void* CSystemConfigurator::SPMIInstanceGet(unsigned int) { return nullptr; }

// ---- ISP timers ----

CISPTimer* CSystemConfigurator::ISPTimerGet() {
  for (auto& t : timers)
    if (t.timer != nullptr && t.free) {
      t.free = 0;
      return t.timer;
    }
  LUMO_ERR("ISPTimerGet: NULL\n");
  return nullptr;
}
void CSystemConfigurator::ISPTimerReturn(CISPTimer* timer) {
  for (auto& t : timers)
    if (timer != nullptr && t.timer == timer) t.free = 1;
}

// ---- GPIO ----

void CSystemConfigurator::GeneralGpioInit() {
  if (CResourcePool::instance != nullptr) gpioLock = CResourcePool::instance->ObjectAcquire();
  if (gpioLock != 0) KS_defres(gpioLock, 1);
  u32 const p = Platform();
  // The ISP's own GPIO lines, except on the platforms without them.
  if (p == 194 || p == 195) {
    if (powerSupply == nullptr) LUMO_ERR("Missing hPowerSupplyDrv!\n");
  } else if (p != 44 && p != 45 && !(p >= 80 && p <= 83) && gpioDrivers[0] == nullptr) {
    CGPIODriverISP* d = new CGPIODriverISP("GPIODrvISP", this);
    if (d != nullptr) {
      u16 const lines = d->GpioLineCountGet();
      CLogger::Print("%s %d\n", d->Name(), (int)lines);
      gpioDrivers[0] = d;
      gpioBases[0] = gpioTotal;
      gpioTotal = (u16)(gpioTotal + lines);
    } else {
      LUMO_ERR("%s: no memory for the ISP GPIO driver\n", name);
    }
  }
  if (gpioCount != 0 && gpioOnCounts == nullptr) {
    gpioOnCounts = (u8*)_lumoMalloc(gpioCount);
    if (gpioOnCounts != nullptr) memset(gpioOnCounts, 0, gpioCount);
  }
}

void CSystemConfigurator::GpioTableSet(sGpioEntry const* table, u16 count, u32 const* shared, u16 sharedCount) {
  if (gpioOnCounts != nullptr) _lumoFree(gpioOnCounts);
  gpioOnCounts = nullptr;
  gpioTable = table;
  gpioCount = table != nullptr ? count : 0;
  gpioShared = shared;
  gpioSharedCount = shared != nullptr ? sharedCount : 0;
  if (gpioCount != 0) {
    gpioOnCounts = (u8*)_lumoMalloc(gpioCount);
    if (gpioOnCounts == nullptr)
      gpioCount = 0;
    else
      memset(gpioOnCounts, 0, gpioCount);
  }
}

bool CSystemConfigurator::GpioValid(i32 index, CGPIODriver** driver, u16* pin) {
  if (index < 0 || index >= (i32)gpioCount || gpioTable == nullptr) {
    LUMO_ERR("gpio %d not exist!\n", index);
    return false;
  }
  CGPIODriver* d = gpioTable[index].driver != nullptr ? gpioTable[index].driver() : nullptr;
  if (d == nullptr) {
    LUMO_ERR("gpio %d not exist!\n", index);
    return false;
  }
  if (!d->IsGpioLineValid(gpioTable[index].pin)) {
    LUMO_ERR("%s invalid gpio index %d\n", d->Name(), index);
    return false;
  }
  *driver = d;
  *pin = gpioTable[index].pin;
  return true;
}

bool CSystemConfigurator::GpioShared(i32 index) const {
  for (u16 i = 0; i < gpioSharedCount; ++i)
    if (gpioShared[i] == (u32)index) return true;
  return false;
}

int CSystemConfigurator::GpioSet(i32 index, bool on) {
  CGPIODriver* d;
  u16 pin;
  if (!GpioValid(index, &d, &pin)) {
    LUMO_ERR("gpio %d not exist!", index);
    return 0;
  }
  if (!GpioShared(index)) return d->GpioSet(pin, on);
  int rc = 0;
  if (gpioLock != 0) KS_lockw(gpioLock);
  u8& count = gpioOnCounts[index];
  if (on) {
    if (count == 0) rc = d->GpioSet(pin, true);
    if (count != 0xFF) ++count;
  } else if (count == 0) {
    LUMO_WRN("gpio %d unbalanced ON/OFF", index);
  } else if (--count == 0) {
    rc = d->GpioSet(pin, false);
  }
  if (gpioLock != 0) KS_unlock(gpioLock);
  return rc;
}

u32 CSystemConfigurator::GpioRead(i32 index) {
  CGPIODriver* d;
  u16 pin;
  if (!GpioValid(index, &d, &pin)) return 0;
  bool const shared = GpioShared(index);
  if (shared && gpioLock != 0) KS_lockw(gpioLock);
  u32 const level = d->GpioRead(pin);
  if (shared && gpioLock != 0) KS_unlock(gpioLock);
  return level;
}

int CSystemConfigurator::GpioIsrRegister(i32 index, void* handler) {
  CGPIODriver* d;
  u16 pin;
  return GpioValid(index, &d, &pin) ? d->LineIsrRegister(pin, (GpioLineIsr)handler, this) : 1;
}
int CSystemConfigurator::GpioIsrUnregister(i32 index, void* handler) {
  CGPIODriver* d;
  u16 pin;
  return GpioValid(index, &d, &pin) ? d->LineIsrUnregister(pin, (GpioLineIsr)handler) : 1;
}
int CSystemConfigurator::GpioIsrClear(i32 index) {
  CGPIODriver* d;
  u16 pin;
  return GpioValid(index, &d, &pin) ? d->LineIsrClear(pin) : 1;
}

void CSystemConfigurator::MipiReceiverUserSet(u32 receiver, u32 channel, bool streaming) {
  if (receiver >= kMipiReceivers || channel >= 32) return;
  if (streaming)
    mipiUsers[receiver] |= 1u << channel;
  else
    mipiUsers[receiver] &= ~(1u << channel);
}

u32 CSystemConfigurator::MipiReceiverUsersGet(u32 receiver) const {
  return receiver < kMipiReceivers ? mipiUsers[receiver] : 0;
}

void CSystemConfigurator::MipiReceiverRecoverySet(u32 receiver, u32 channel, bool recovering) {
  if (receiver >= kMipiReceivers || channel >= 32) return;
  if (recovering)
    mipiRecovering[receiver] |= 1u << channel;
  else
    mipiRecovering[receiver] &= ~(1u << channel);
}

u32 CSystemConfigurator::MipiReceiverRecoveringGet(u32 receiver) const {
  return receiver < kMipiReceivers ? mipiRecovering[receiver] : 0;
}

void CSystemConfigurator::GpioInfo() {
  for (u16 i = 0; i < gpioCount; ++i) {
    CGPIODriver* d = gpioTable[i].driver != nullptr ? gpioTable[i].driver() : nullptr;
    if (d == nullptr) continue;
    u16 const pin = gpioTable[i].pin;
    char const* kind = GpioShared(i) ? "shared" : "alone";
    u32 const level = (u32)d->GpioRead(pin);
    // A pin with measurements names its voltage channel (low half) and its
    // current channel (high half, 0xFFFF none).
    u32 const adc = (u32)d->GetAdcChannel(pin);
    i32 const v = adc != 0 ? (i32)(adc & 0xFFFF) : -1;
    i32 const c = adc != 0 && (adc >> 16) != 0xFFFF ? (i32)(adc >> 16) : -1;
    if (v >= 0)
      CLogger::Print("%02d: {%s.%02d %s}, %42s   %d    <%d mV, %d uA>\n", i, d->Name(), pin, kind, gpioTable[i].text,
                     level, (int)d->GetOutputs((u32)v), c >= 0 ? (int)d->GetOutputs((u32)c) : 0);
    else
      CLogger::Print("%02d: {%s.%02d %s}, %42s   %d\n", i, d->Name(), pin, kind, gpioTable[i].text, level);
  }
}

void CSystemConfigurator::GpioSuspend() {
  for (int i = kGpioDrivers - 1; i >= 0; --i)
    if (gpioDrivers[i] != nullptr && gpioDrivers[i]->GpioReservedQueryB(0) != 0)
      LUMO_ERR("%s: %s GPIO %lu deinit failed!\n", name, "GpioSuspend", (unsigned long)i);
  if (gpioOnCounts != nullptr) memset(gpioOnCounts, 0, gpioCount);
}

void CSystemConfigurator::GpioReset() {
  for (int i = 0; i < kGpioDrivers; ++i)
    if (gpioDrivers[i] != nullptr && gpioDrivers[i]->GpioResetAll() != 0)
      LUMO_ERR("%s: %s GPIO %lu reset failed!\n", name, "GpioReset", (unsigned long)i);
  if (gpioOnCounts != nullptr) memset(gpioOnCounts, 0, gpioCount);
}

void CSystemConfigurator::GeneralGpioDeinit() {
  for (int i = kGpioDrivers - 1; i >= 0; --i)
    if (gpioDrivers[i] != nullptr && gpioDrivers[i]->GpioReservedQueryB(0) != 0)
      LUMO_ERR("%s: %s GPIO %lu deinit failed!\n", name, "GeneralGpioDeinit", (unsigned long)i);
  for (auto& d : gpioDrivers) {
    delete d;
    d = nullptr;
  }
  if (gpioOnCounts != nullptr) _lumoFree(gpioOnCounts);
  gpioOnCounts = nullptr;
  gpioTable = nullptr;
  gpioCount = 0;
  gpioShared = nullptr;
  gpioSharedCount = 0;
  gpioTotal = 0;
  if (gpioLock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(gpioLock);
  gpioLock = 0;
}

// ---- debug ----

int CSystemConfigurator::SpecialFn(unsigned long long code, unsigned long long a, unsigned long long b,
                                   unsigned long long) {
  switch (code) {
    case 1010:
      CLogger::Print("vcList[%d].connectivity.AUX = %d\n", (int)a, (int)b);
      if (a < totVCs && vcList != nullptr) vcList[a].connectivity.aux = (u32)b;
      break;
    case 9910: GpioSet((i32)a, b != 0); break;
    case 9911: CLogger::Print("gpio(%d) = %d\n", (int)a, (int)GpioRead((i32)a)); break;
    case 9918:
      if (a == 0x20180323)
        GpioInfo();
      else if (a == 0x20180322)
        for (u16 i = 0; i < gpioCount; ++i) CLogger::Print("gpio(%02d) = %d\n", i, (int)GpioRead(i));
      break;
    default: break;
  }
  return 0;
}

int CSystemConfigurator::Info() const {
  CObject::Info();
  infoOutputter("statsMS=%d,IR-RGB=%d,rBWR=%d,wBWR=%d MBs,PMPCtrlEn=%d\n", statsMaster, (int)irRgb,
                (int)sysConfig.readBandwidth, (int)sysConfig.writeBandwidth, (int)pmpEnabled);
  for (u64 c = 0; c < totVCs && vcList != nullptr; ++c) {
    sConnectivity const& k = vcList[c].connectivity;
    infoOutputter("   VC (%d) %-12sI2C(sensor %2d focus %2d strobeA %2d strobeB %2d), MultiC %2d, SIF %2d, MIPI %2d\n",
                  (int)vcList[c].channel, k.text, (int)k.sensorBus, (int)k.focusBus, (int)k.strobeABus,
                  (int)k.strobeBBus, vcList[c].group, (int)k.sif, (int)k.mipi);
  }
  for (u64 g = 0; g < totMultiChannels && multiChannelList != nullptr; ++g) {
    sMultiChannel const& m = multiChannelList[g];
    char line[128];
    int n = lumo_snprintf(line, sizeof line, "MultiC (#%zu): tot %zu, Master %d Master3A %d ( ", (size_t)g,
                          (size_t)m.count, m.master, m.master3A);
    for (u64 i = 0; i < m.count && i < 3 && n > 0 && n < (int)sizeof line; ++i)
      n += lumo_snprintf(line + n, sizeof line - (size_t)n, "%d ", m.members[i]);
    if (n > 0 && n < (int)sizeof line) lumo_snprintf(line + n, sizeof line - (size_t)n, ")\n");
    infoOutputter("   %s", line);
  }
  return 0;
}

// ---- the generation form ----

// The four ISP timers (32 bytes apart from the pin-control block's base,
// interrupt lines 8-11), all free, then the debug utility.
CSystemConfiguratorVuno::CSystemConfiguratorVuno(char const* name, CObject* parent, bool warm)
    : CSystemConfigurator(name, parent, warm), debugUtility(nullptr) {
  char l[kNameSize];
  lpdp = new CLPDPVuno(NameAppend(l, "LPDP", 0), this, (void*)(uintptr_t)CLPDPVuno::kBase, 0);
  CConfigDrv* drv = CConfigDrv::instance;
  u32 const clock = drv != nullptr ? drv->IspTimerFrequency() : 24000000u;
  for (u32 i = 0; i < kTimers; ++i) {
    char n[kNameSize];
    lumo_snprintf(n, sizeof n, "ISPTimer%u", (unsigned)i);
    timers[i].timer = new CISPTimerVuno(n, this, 0x2122A8000ull + 32ull * i, 8 + i, clock);
    timers[i].free = timers[i].timer != nullptr;
  }
  debugUtility = new CDebugUtility("DebugUtil", this);
}
CSystemConfiguratorVuno::~CSystemConfiguratorVuno() {
  if (powerSupply != nullptr) powerSupply->WaitHWReady();
  delete debugUtility;
  debugUtility = nullptr;
  if (powerSupply != nullptr) powerSupply->WaitHWReady();
  for (auto& t : timers) {
    delete t.timer;
    t.timer = nullptr;
    t.free = 0;
  }
}
