// The platform configurator: brings up at power-on what depends on the board
// rather than on a camera channel (tunable manager, connectivity table and
// multi-camera groups, the four I2C bus controllers, the camera power supply,
// the board GPIO lines) and then serves bus controllers, ISP timers, clock
// and bandwidth requests, shared GPIO lines, statistics-master settings and
// platform constants. Every operation runs on the caller's task.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CSMBusController;
class CPowerSupply;
class CGPIODriver;
class CStrobeDriver;
class CLPDPVuno;
class TunableManager;
class CDebugUtility;
class CMemoryDump;
struct sSMBSetupRegs;

// A sensor probe list of the image-sensor interface, ended by a null probe.
struct sImageSensorProbeEntry;

// Per channel: buses, receivers, display-link lanes, the sensor probe list and
// the power channel. A bus, port or lane of -1 (0xFFFFFFFF) means none.
struct sConnectivity {
  u32 sensorBus;                            // 0
  u32 focusBus;                             // 1
  u32 strobeABus;                           // 2
  u32 strobeBBus;                           // 3
  u32 sif;                                  // 4
  u32 mipi;                                 // 5
  u32 linkPort;                             // 6
  u32 linkPhy;                              // 7
  u32 sideband;                             // 8
  u32 linkWords[2];                         // 9, 10
  u32 laneMap[6];                           // 11-16
  u32 laneOrder[4];                         // 17-20
  u32 words21[4];                           // 21-24
  u32 aux;                                  // 25
  sImageSensorProbeEntry const* probeList;  // 26-27
  u32 outputLevel;                          // 28 (mV)
  u32 zero29;                               // 29
  u64 linkRate;                             // 30-31 (bits per second)
  u32 linkWords32[4];                       // 32-35
  char text[32];                            // 36-43
  u32 powerChannel;                         // 44
  u32 zero45;                               // 45
};
static_assert(sizeof(sConnectivity) == 46 * 4, "46 words");

struct sChannelEntry {
  u32 channel;
  i32 group;  // multi-camera group index, -1 none
  sConnectivity connectivity;
};

struct sMultiChannel {
  i32 master;
  i32 master3A;
  u64 count;
  i32 members[3];
};

// Where a clock or bandwidth request goes (as the host sends it).
struct sCIspPMPControlDescriptor {
  u64 scratch;
  u64 interrupt;
  u32 bit;
} __attribute__((packed));
static_assert(sizeof(sCIspPMPControlDescriptor) == 20, "20 bytes");

struct sSysConfig {
  u8 valid;
  u32 toneWord;
  u32 syncWord;
  u32 cameraConfig;
  u32 defaultClock;
  u32 defaultClockMHz;
  u32 pmpFrequency;
  u32 ditherMode;
  u32 pmpBandwidth;
  u32 readBandwidth;
  u32 writeBandwidth;
};

// One board GPIO index: the driver that owns it, the pin and a text.
struct sGpioEntry {
  CGPIODriver* (*driver)();
  u16 pin;
  char const* text;
};

class CISPTimer;

class CSystemConfigurator : public CObject {
 public:
  using CObject::Info;
  CSystemConfigurator(char const* name, CObject* parent, bool warmStart);
  ~CSystemConfigurator() override;
  int Info() const override;
  int SpecialFn(unsigned long long code, unsigned long long a, unsigned long long b, unsigned long long) override;

  virtual int IspClockInit();
  virtual int IspSensorInputClockInit(u32 channel, u32 frequency, bool flag);
  virtual void IspSensorInputClockOff(u32 channel);
  virtual u32 SensorInputClockGet(u32 channel);
  virtual void GeneralGpioInit();
  virtual int IspHPerfBlockInit(u32 channel, bool flag, u32 streamingMode, bool flag2);
  virtual int IspHPerfBlockInit(u32 channel, bool a, bool b, bool flag2);
  virtual int IspHPerfBlockInitDual(u32 channel, bool flag, u32 streamingMode, bool flag2);
  virtual void IspHPerfBlockReset();
  virtual void LoadRawReprocessingTunables(u32 channel);
  // Raw reprocessing keeps the tunables it loaded: nothing to undo.
  virtual void UnloadRawReprocessingTunables(u32) {}
  virtual CSMBusController* SMBInstanceGet(u32 bus);
  virtual void SaveHWRegConfigs() {}
  virtual void LoadHWRegConfigs() {}
  virtual int PMPControlSetup(void const* frequencyDescriptor, void const* bandwidthDescriptor);
  virtual int PMPBandWidthRequest(int megabytesPerSecond);
  virtual int PMPBandWidthRequest(u32 read, u32 write);
  virtual u32 PMPBandWidthGet() const { return sysConfig.pmpBandwidth; }
  virtual int PMPFrequencyRequest(u32 selector);
  virtual int PMPFrequencyRequestDefault();
  virtual int PMPFrequencyRequestMHz(u32) { return 0; }
  virtual int CreateISPEngine(int pipes);
  virtual int DeleteISPEngine();
  virtual void StreamBandwidthSet(u32 channel, u32 a, u32 b, u32 c, float time);
  virtual CDebugUtility* GetDebugUtility() { return nullptr; }
  virtual u32 MaxFESOutputWidthGet() const { return 4224; }
  virtual u32 MaxFESOutputHeightGet() const { return 3176; }
  virtual u32 MaxSinglePipeFESOutputWidthGet() const { return 4224; }
  virtual u32 MaxSinglePipeFESOutputHeightGet() const { return 3024; }
  virtual u32 ChannelInfoConstantGet() const { return 2304; }
  virtual void SmbChannelInit();
  virtual void SmbDeviceAppend() {}
  virtual int GpioIsrRegister(i32 index, void* handler);
  virtual int GpioIsrUnregister(i32 index, void* handler);
  virtual int GpioIsrClear(i32 index);

  // What the camera controller calls.
  virtual int StatsMasterModeSet(unsigned int mode);
  virtual int StatsMasterSet(unsigned int channel);
  virtual long StatsMasterModeGet() const { return statsMasterMode; }
  virtual long StatsMasterGet() const { return statsMaster; }
  virtual long MasterChannelGet(unsigned long channel) const;
  virtual int StereoDepthEnable(unsigned int enable);
  virtual int DefaultISPClkControlSet(unsigned char clock, int mhz);
  virtual int IsPortraitModeSet(bool on);
  // No SPMI bus on this board.
  virtual void* SPMIInstanceGet(unsigned int bus);
  u32 dsidClearReg[4];

  void ResetParams();
  sSysConfig* SysConfigGet() { return &sysConfig; }
  // Lends the first free timer (0 to 3), null when all are lent.
  CISPTimer* ISPTimerGet();
  void ISPTimerReturn(CISPTimer* timer);
  CSMBusController* DummyInstanceGet() const { return dummyBus; }
  // The display-link receiver, null until the generation form creates it.
  CLPDPVuno* LPDPInstanceGet() const { return lpdp; }
  u32 DefaultISPClkControlGet() const { return sysConfig.defaultClock; }
  u32 DefaultISPClkInMHzGet() const { return sysConfig.defaultClockMHz; }
  void FreqDitherModeSet(u16 mode) { sysConfig.ditherMode = mode; }
  u16 FreqDitherModeGet() const { return (u16)sysConfig.ditherMode; }
  bool IsPortraitModeGet() const { return portrait != 0; }
  // The front pair's depth-merge mode: 2 merges the stereo pass into the
  // structured-light map (the depth filter then posts one list of six).
  u32 FrontDepthMergeModeGet() const { return frontDepthMerge; }
  void FrontDepthMergeModeSet(u32 mode) { frontDepthMerge = mode; }
  u32 BusMaskGet() const { return busMask; }
  CPowerSupply* PowerSupplyGet() const { return powerSupply; }
  TunableManager* TunableManagerGet() const { return tunables; }
  // Puts another tunable manager in its place (a stand-in); the old one back.
  TunableManager* TunableManagerSet(TunableManager* t) {
    TunableManager* const old = tunables;
    tunables = t;
    return old;
  }
  void GpioInfo();
  u32 GpioRead(i32 index);
  int GpioSet(i32 index, bool on);
  void GpioSuspend();
  // Puts the board GPIO lines back to their reset state (after a resume).
  void GpioReset();
  void GeneralGpioDeinit();
  // The channels streaming through each MIPI receiver, one bit per channel:
  // a receiver carries two sensors, each on its own virtual channel, and a
  // start sets it up only while no other channel streams through it.
  enum { kMipiReceivers = 2 };
  void MipiReceiverUserSet(u32 receiver, u32 channel, bool streaming);
  u32 MipiReceiverUsersGet(u32 receiver) const;
  // The channels of a receiver that are recovering from an error.
  void MipiReceiverRecoverySet(u32 receiver, u32 channel, bool recovering);
  u32 MipiReceiverRecoveringGet(u32 receiver) const;
  // Installs a board GPIO table (none on this generation's boards).
  void GpioTableSet(sGpioEntry const* table, u16 count, u32 const* shared, u16 sharedCount);

  // Connectivity and platform tables.
  static void ChannelMappingInit();
  static void ChannelMappingFree();
  static sConnectivity* ConnectivitiesGet(i32 channel);
  static void SifInterfaceUpdate(u32 channel, u32 sif);
  static void MasterChannelSet(u32 channel, i32 master);
  static void Master3AChannelSet(u32 channel, i32 master);
  static i32 MasterChannelOf(u32 channel);
  // The 3A master of the channel's group; the channel itself when none is set.
  static i32 Master3AChannelOf(u32 channel);
  static void GetDeviceSMBRegisterMap(u32 bus, sSMBSetupRegs* out);
  static u32 GetDeviceSensorResetMap(u32 channel);
  static u32 GetDeviceSensorClockMap(u32 channel);
  static u32 GetDeviceStrobeNTCVoltageMap();
  static u32 GetDeviceStrobeIVFMVoltageMap();
  CStrobeDriver* StrobeConfiguratorGet(CSMBusController* bus, char const* name, u16 sensorId, u32 channel);
  CPowerSupply* PowerDiscoverSMB(char const* name, CObject* parent);

  static CSystemConfigurator* instance;
  static sChannelEntry* vcList;
  static u64 totVCs;
  static sMultiChannel* multiChannelList;
  static u64 totMultiChannels;
  // Channels that report their white balance in the matched (slave) form,
  // one bit per channel.
  static u32 slaveCameraChMask;
  // Channels whose sensors run on a frame-sync line, one bit per channel.
  static u32 syncChannelMask;
  // Channels whose statistics go to the finger-occlusion filter, one bit
  // per channel (the host's finger-occlusion switch sets them).
  static u32 fodChannelMask;
  // The LTM version the channels' LTM filters run (set by the filter).
  static u32 ltmVersion;

  enum { kBuses = 4, kTimers = 4, kGpioDrivers = 8 };

 protected:
  bool GpioValid(i32 index, CGPIODriver** driver, u16* pin);
  bool GpioShared(i32 index) const;

  CSMBusController* buses[kBuses];
  CSMBusController* dummyBus;
  CLPDPVuno* lpdp;
  TunableManager* tunables;
  i32 statsMaster;
  u32 irRgb;
  u8 portrait;
  u32 frontDepthMerge;
  u32 statsMasterMode;
  u8 pmpEnabled;
  sCIspPMPControlDescriptor pmpFrequency;
  sCIspPMPControlDescriptor pmpBandwidth;
  struct {
    CISPTimer* timer;
    u8 free;
  } timers[kTimers];
  CMemoryDump* memoryDump;
  CPowerSupply* powerSupply;
  u8 warmStart;
  sSysConfig sysConfig;
  u32 busMask;
  RESOURCE gpioLock;
  CGPIODriver* gpioDrivers[kGpioDrivers];
  u16 gpioBases[kGpioDrivers];
  sGpioEntry const* gpioTable;
  u16 gpioCount;
  u32 const* gpioShared;
  u16 gpioSharedCount;
  u16 gpioTotal;
  u8* gpioOnCounts;
  bool generationFlag;
  u32 mipiUsers[kMipiReceivers];
  u32 mipiRecovering[kMipiReceivers];
};

class CSystemConfiguratorVuno : public CSystemConfigurator {
 public:
  CSystemConfiguratorVuno(char const* name, CObject* parent, bool warmStart);
  ~CSystemConfiguratorVuno() override;
  CDebugUtility* GetDebugUtility() override { return debugUtility; }
  int PMPBandWidthRequest(int megabytesPerSecond) override;
  int PMPBandWidthRequest(u32, u32) override { return 0; }
  int PMPFrequencyRequest(u32 selector) override;
  // Both hardware banks into their save copies (STS0, STS1) and back, section by section.
  void SaveHWRegConfigs() override;
  void LoadHWRegConfigs() override;

 protected:
  CDebugUtility* debugUtility;
};
