// The defect-pixel-correction control of a channel: a filter on its own
// task (input 0 the defect statistics, output 0 "dpcSettingsOut", pool 0
// "DpcPool") that turns each frame's gains, light level and white balance
// into the settings of the raw scalers' defect correction: the static defect
// list, thresholds by intensity from the sensor's noise model, and 5 x 5
// replacement kernels. The processing controller also calls the settings
// operations directly (CDPCNorrowVico::inst) for frames outside the task.
#pragma once

#include "filters/dpc/DPCSettings.h"
#include "lumo/CFilter.h"

class CBuffer;

// The earlier, smaller settings record (never computed in this system).
struct sRawProcDPCSettings {
  u32 controlWord;
};

class CDPCNorrow : public CFilter {
 public:
  enum : u32 {
    kChannels = 4, kCommands = 25, kStaticStorage = 600, kPropertyDisable = 1152, kSettingsPayload = 4136,
    kStackBytes = 5120
  };
  CDPCNorrow(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCNorrow() override;

  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;
  int Started() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  virtual int DpcBufferProcessor(CBuffer const* buffer);
  virtual void Gain2Thresholds(sRawProcDPCSettings*) {}
  virtual void SetCorrectionCoefficients(sRawProcDPCSettings*) {}
  virtual void SetConfiguration(sRawProcDPCSettings*) {}

  // Command proxies: each posts its command and waits for it to be handled.
  // The static table is refused (-1) above 513 entries.
  int StaticDefectsTableSet(void const* table, u32 count);
  int CtrlValueOverride(int value, bool enable);
  int MaxDynCountOverride(u32 count, bool enable);
  int DynThreshold0Override(u16 const v[4], u8 enable);
  int DynThreshold1Override(u16 const v[4], u8 enable);
  int DespThreshold0Override(u16 const v[4], u8 enable);
  int DespThreshold1Override(u16 const v[4], u8 enable);
  int MaxCornerOverride(u8 const v[4], u8 enable);
  int MaxEdgeOverride(u8 const v[4], u8 enable);
  int MaxCenterOverride(u8 const v[4], u8 enable);
  int CorrectionModeSet(u8 mode);
  int LowLightLuxSet(u16 lux, bool flag);
  int PropertyWrite(u32 id, u32 value);
  int PropertyRead(u32 id, u32* value);
  // Posts any command id with its payload; results come back in `payload`.
  int Post(u32 id, void* payload, u32 size);

  static CDPCNorrow* instances[kChannels];

  // State (read by the tests and by the processing controller).
  u64 channel;
  u8 firstFrame = 1;
  u32 staticTable[kStaticStorage];
  u32 staticCount = 0;
  u8* lux2Knob;
  u8* knob2Settings;
  u32 captureInfo[2] = {0, 0};
  struct {
    u32 control;
    u16 lux, value0;
    u32 value1;
    u32 value2;
    u16 gainA, gainB, gainC;
  } frame{};
  u8 correctionMode = 1;
  u32 frameTag = 0xFFFFFFFFu;
  struct sOverrides {
    i32 ctrlValue;
    u8 ctrlEnable;
    u32 maxDynCount;
    u8 maxDynEnable;
    u16 dynThreshold[2][4];
    u8 dynEnable[2];
    u16 despThreshold[2][4];
    u8 despEnable[2];
    u8 maxCorner[4], maxCornerEnable;
    u8 maxEdge[4], maxEdgeEnable;
    u8 maxCenter[4], maxCenterEnable;
  } overrides{};
  u8 noiseModelParams[16] = {};
  u16 noiseThresholds[4][5] = {};
  u16 gainPoints[4] = {256, 512, 1024, 2048};
  u16 intensityPoints[5] = {0, 256, 512, 768, 1023};
  s16 table32[32] = {};
  s16 coeffSets[2][3][32] = {};  // type 1, then type 0
  s16 coeffType2[32] = {};
  u16 gainCap[2] = {2048, 512};
  u16 lowLightLux = 5;
  u8 lowLightFlag = 0;
  u8 correctionDisable = 0;

 protected:
  typedef int (CDPCNorrow::*Handler)(u8* args, unsigned long size);
  static Handler const handlers[kCommands];
  int CmdCaptureInfoSet(u8*, unsigned long);
  int CmdCaptureInfoGet(u8*, unsigned long);
  int CmdStaticDefectsTableSet(u8*, unsigned long);
  int CmdLux2KnobTableSet(u8*, unsigned long);
  int CmdKnob2SettingsTableSet(u8*, unsigned long);
  int CmdPerFrameParamsGet(u8*, unsigned long);
  int CmdRefused(u8*, unsigned long);
  int CmdCtrlValueOverride(u8*, unsigned long);
  int CmdMaxDynCountOverride(u8*, unsigned long);
  int CmdDynThreshold0Override(u8*, unsigned long);
  int CmdDynThreshold1Override(u8*, unsigned long);
  int CmdDespThreshold0Override(u8*, unsigned long);
  int CmdDespThreshold1Override(u8*, unsigned long);
  int CmdMaxCornerOverride(u8*, unsigned long);
  int CmdMaxEdgeOverride(u8*, unsigned long);
  int CmdMaxCenterOverride(u8*, unsigned long);
  int CmdSensorNoiseModelParamSet(u8*, unsigned long);
  int CmdCorrectionModeSet(u8*, unsigned long);
  int CmdCoeffParamSet(u8*, unsigned long);
  int CmdGainCapSet(u8*, unsigned long);
  int CmdLowLightLuxSet(u8*, unsigned long);
  int CmdPropertyWrite(u8*, unsigned long);
  int CmdPropertyRead(u8*, unsigned long);

  u64 outSequence = 0;
  u64 cmdSequence = 0;
  u8 lux2KnobStore[36] = {};
  u8 knob2SettingsStore[36] = {};
};

class CDPCNorrowVico : public CDPCNorrow {
 public:
  CDPCNorrowVico(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCNorrowVico() override;
  using CObject::Info;
  int Info() const override;
  int DpcBufferProcessor(CBuffer const* buffer) override;
  virtual void Gain2ThresholdsVico(u32 sensorId, bool second, u16 gainA, u16 gainB, u32 gainC, u16 noiseParamA,
                                   u32 exposureTime, u16 lux, bool altPattern, bool noiseFlagA, bool noiseFlagB,
                                   u16 noiseParamB, u16 noiseParamC, sRawProcDPCVicoSettings* out);
  virtual void SetCorrectionCoefficientsVico(u32 sensorId, u16 gainA, u16 gainB, u32 gainC, u32 exposureTime, u16 lux,
                                             sBTRGGB16 const* wbGains, bool altPattern, u32 firstPixelType,
                                             sRawProcDPCVicoSettings* out);
  virtual void SetConfigurationVico(sRawProcDPCVicoSettings* out);

  // 1 normal light, 2 low light: the sensor's tuning, else the default rule.
  static u8 LightMode(u32 sensorId, u16 gainA, u16 gainB, u32 gainC, u16 lux, u32 exposureTime);
  // The output tag of an input tag.
  static u32 NextTag(u32 tag) { return tag >= 0xFFFFFFFEu ? 0 : tag + 1; }

  static CDPCNorrowVico* inst[kChannels];
};

class CDPCNorrowVodo : public CDPCNorrowVico {
 public:
  CDPCNorrowVodo(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCNorrowVodo() override;
  static CDPCNorrowVodo* instVodo[kChannels];
};
