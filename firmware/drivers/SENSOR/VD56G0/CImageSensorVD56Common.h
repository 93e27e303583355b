// What the two generations of the VD56 infrared sensor drivers share: the
// product settings of the key exchange, the boot-sequence lists and the
// parser of a host-uploaded boot sequence, the boot lock, the module
// memory (module information, the lens-shading grid and its print), and the
// driver base both generations derive from: frame timing, exposure, gains,
// streaming, module memory and the debug commands, on a register map of
// each generation.
#pragma once

#include "bases/CImageSensor.h"

// Product data supplied with the sensor. The host may replace them
// (`VD56ProductSettingsSet`) before the sensors are probed; the firmware
// holds no key of its own in code.
struct sVD56ProductSettings {
  u8 defaultHostPublicKey[56];  // sent when the host gave no key
  u8 bootValueTemplate[32];     // registers 0x0762..0x0781
  u8 defaultBootValue[32];      // used when the host gave no boot value
  u32 keyPrintSelector;         // debug command 2: print the public keys
  u32 selfPairSelector;         // debug command 2: pair the sensor with itself
  u64 selfPairEpoch;            // the nonce of the self-pairing
};
sVD56ProductSettings const& VD56ProductSettingsGet();
void VD56ProductSettingsSet(sVD56ProductSettings const& settings);

// A register list and its count.
struct sVD56RegList {
  sCImageSensorRegister const* list;
  u16 count;
};

// The four lists of a boot sequence.
struct sVD56BootLists {
  sVD56RegList clock, certificate, patch, final;
};

// A built-in upload list: `bytes` data bytes into consecutive registers from
// `first`, then the command (commandReg := command). The data are the sensor
// maker's; the lists are built once into the framework heap.
sCImageSensorRegister const* VD56UploadListBuild(u16 first, u32 bytes, u16 seed, u16 commandReg, u8 command,
                                                 u16 first2 = 0, u32 bytes2 = 0);

// The host's uploaded boot sequence: a 32-byte header (words 1 to 3 the
// section lengths), then the certificate, patch and final sections of
// 3-byte records. Fills `lists` (certificate, patch, final) into `buffer`
// (room for size x 4 / 3 + 64 bytes), appending the section commands to
// bootReg where a section does not end with one. 0, or 1 when the header
// or its lengths do not fit the blob.
int VD56BootBlobParse(u8 const* blob, u32 size, u16 bootReg, u8 certificateCommand, u8 patchCommand, u8 finalCommand,
                      sCImageSensorRegister* buffer, sVD56BootLists* lists);

// Module memory (1024 bytes).
struct sVD56LscGrid {
  u32 columns, rows, bytes;  // 0 when the module has no grid the driver hands out
};
sVD56LscGrid VD56LscGridGet(u8 const* m);
// The table (columns x rows, copied to four channels), the positions when
// both arrays are given; returns the validity of the check byte.
bool VD56LscGet(u8 const* m, u8* table, float* x, float* y);
u8 VD56LscRevisionGet(u8 const* m);
void VD56ModuleInfoFill(u8 const* m, sCImageSensorModuleInfo* info);
// Prints the module information; returns the bar code (0 for build 0x50).
u32 VD56ModuleInfoPrint(u8 const* m, sCImageSensorModuleInfo const* info);
// False when any of the four phase-detection markers is zero.
bool VD56PdpMarkersValid(u8 const* m);

// The boot lock: a kernel resource from the framework's pool.
class CVD56BootLock {
 public:
  CVD56BootLock();
  ~CVD56BootLock();
  void Lock();
  void Unlock();

 private:
  long resource;
};

// The trace points of the boot and of the module-memory load.
void VD56TracePoint(u64 event);

// Where a generation keeps what the common driver programs and reads.
struct sVD56RegisterMap {
  char const* part;  // the log lines' prefix: "VD56G0", "VD56G2"
  u16 frameLength;   // 16 bits, most significant first
  u16 exposure;      // coarse lines, 16 bits
  u16 analogGain;    // the gain code, 8 bits
  u16 digitalGain;   // 16 bits
  u16 startValue;    // the stream-start value's register
  u16 frameCounter;  // 16 bits
  u16 memoryWindow;  // the module memory, 1024 bytes from here
  u16 memoryReady;   // bit 2 set once the window holds the module memory
  u16 bootReg;       // the boot command register and the section commands of an upload
  u8 certificateCommand, patchCommand, finalCommand;
};

class CImageSensorVD56 : public CImageSensor {
 public:
  using CImageSensor::AnalogGainUpdate;
  using CImageSensor::DigitalGainUpdate;
  using CImageSensor::EmbeddedDataSet;
  using CImageSensor::ExposureUpdate;
  using CImageSensor::ExposureWithTotalVUpdate;
  using CImageSensor::PerModuleLSCGet;
  using CImageSensor::PublicKeyGet;
  using CImageSensor::PublicKeySet;
  using CImageSensor::StreamingStart;
  using CImageSensor::TotalVSizeSet;
  using CObject::Info;
  enum : u32 { kAddress = 0x18, kPartNumber = 0xD56, kConfigs = 3, kModuleMemory = 1024 };

  // `configs`: the generation's kConfigs configurations.
  CImageSensorVD56(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module,
                   sVD56RegisterMap const& map, sCImageSensorConfig const* configs, u16 exposureMarginLines,
                   u32 testPatterns);
  ~CImageSensorVD56() override;

  int IDGet() override { return kPartNumber; }
  int ConfigSet(u32 index) override;
  void ConfigUpdate(u32 index) override;
  sCImageSensorConfig const* ConfigGet(u32 index) override;
  int FrameRateSet(u16 rateQ8) override;
  int TotalVSizeSet(u32 lines) override;
  int ExposureTimeUpdate(u32 microseconds) override;
  int ExposureUpdate(u32 clocks) override;
  int ExposureWithTotalVUpdate(u32 frameLines, u32 clocks) override;
  u32 SensorShutterValueQuery(u32 clocks) override;
  u16 SensorAnalogGainQuery(u16 gain) override;
  int AnalogGainUpdate(u16 gain) override;
  int DigitalGainUpdate(u16 gain) override;
  u32 MinEITGet(u32 config) override;
  int StreamingStart() override;
  int StreamingStart(u32 frameLines, u32 clocks, u32 gain) override;
  int StreamingStop() override;
  void OutputSizeSet(u16, u16) override {}
  void StartPositionSet(u16, u16) override {}
  float FrameTimeGet() override { return frameTime; }
  int InfoGet(sCImageSensorInfo* info) override;
  int ImageDataRegionGet(u32 config, sSensorRect* rect) override;
  int ValidateConfig(u32) override;
  int GetFrameCount() override;
  void GetBasicModuleInfo(bool* a, bool* b, u32* kind) override;
  virtual int EmbeddedDataSet(u32 kind, void const* data, u32 size);
  int IsMonochromeSensor() override { return 1; }
  int IsGlobalShutter() override { return 1; }
  u32 NVMDataGet(u32 offset, u8* destination, u32 length, bool reload) override;
  int NVMDataLoadFromSensor(u32 offset, u32 length) override;
  int ModuleInfoGet(sCImageSensorModuleInfo* info) override;
  int PerModuleLSCInfoGet(u32* nx, u32* ny, u32* bytes) override;
  virtual int PerModuleLSCGet(bool* valid, u8* table, float* x, float* y);
  // Takes a host-uploaded boot sequence (the generation's boot register and
  // section commands); 1 when one is already taken or the blob is refused.
  int SecureBootSeqSet(void const* blob, u32 size) override;
  virtual int PublicKeySet(u8 const* key, u32 keyLength, u64 nonce, u8 const* bootValue, u32 bootLength);
  virtual int PublicKeyGet(u8* key, u32 keyLength, u8* status, u32 statusLength) = 0;
  // What PublicKeyGet starts with: false (logged) for room of less than the
  // 56-byte key, a sensor not provisioned, or a boot that failed to fetch a
  // key not read yet.
  bool PublicKeyBoot(u32 keyLength);
  int SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long value,
                unsigned long long) override;

  // ---- what each generation does its own way ----
  virtual void UpdateTimeStamp(char const*) {}
  virtual u16 Preboot() = 0;
  virtual int BootSequence(u32 flags) = 0;
  virtual u32 BusClockGet() = 0;
  virtual void BootSeqLoad() {}
  virtual void SensorConfigUpdate(sCImageSensorRegister const* list, u32 count);
  // The start itself, once the start value is written.
  virtual int StartStep() = 0;

  void StatusRegistersDump();

  // The power-up's lines in order (8, 3, 2, 0, then 9 a millisecond later
  // when the board has it; the millisecond on the kernel's clock when
  // `kernelClock`), and the power-down's (9, 2, 0, then 3 and 8), `pause`
  // ms after each of the first three that the board has.
  static void RailsOn(sPowerRailInfo const& r, bool kernelClock);
  static void RailsOff(sPowerRailInfo const& r, u32 pause);

  // For tests and the debug agent.
  u32 ChipStatusGet() const { return chipStatus; }
  u8 BootedGet() const { return booted; }
  u16 ExposureLinesGet() const { return exposureLines; }
  u8 SecureStreamingGet() const { return secureStreaming; }
  u8 StreamStartValueGet() const { return streamStartValue; }
  u8 SyncValueGet() const { return syncValue; }
  u16 DebugFlagsGet() const { return debugFlags; }
  u8 const* SensorPublicKeyGet() const { return sensorKeyRead ? sensorKey : nullptr; }
  u8 const* ModuleMemoryGet() const { return memory; }
  u8 NvmLoadedGet() const { return nvmLoaded; }
  sVD56BootLists const& BootListsGet() const { return boot; }

 protected:
  u16 LinesFromClocks(u32 clocks, u32 frameLines) const;
  // What the pre-boot reports once the sensor is up: its chip code (0x0026)
  // above its system status (0x00A7).
  u16 PrebootStatus();
  // Takes frame length f once the bus took it (rc 0); logs a refusal.
  int FrameLengthTaken(int rc, u32 f);
  // The debug commands a generation answers its own way (command 1, sub 2
  // and above; commands above 2).
  virtual int SpecialFnMore(unsigned long long, unsigned long long) { return 0; }
  void Log(char const* format, ...) __attribute__((format(printf, 2, 3)));

  sVD56RegisterMap const& map;
  sCImageSensorConfig const* configs;
  u32 pendingExposure;
  u16 exposureLines;
  float frameTime;
  u32 chipStatus;
  u8 sensorKey[56];
  u8 sensorKeyRead;
  u8 hostKey[56];
  u8 hostKeyPresent;
  u64 nonce;
  u8 bootValue[32];
  u32 bootValueLength;
  u8 secureStreaming;
  sVD56BootLists boot;
  sCImageSensorRegister* uploaded;
  u32 uploadedTotal;
  u8 streamStartValue;
  u8 syncValue;
  u16 debugFlags;
  u8 booted;
  u8* memory;
};
