// The lens-shading filter of one channel: keeps the channel's calibration and
// readout, and makes a lens-shading record per frame (the strength follows the
// scene's brightness and lux, adaptive correction follows the illuminant) on
// output 0 ("LSCOut", to image capture). Input 0 carries each frame with the
// record applied to it ("ICLSCOut"); input 1 the statistics thumbnail of
// adaptive lens shading 2. Commands run on the filter's task, at once or at
// the next frame.
#pragma once

#include "drivers/Algorithm/LSC/CAdaptiveLS2.h"
#include "drivers/Algorithm/LSC/CLensShadingVano.h"
#include "drivers/Algorithm/LSC/sLSCModulation.h"
#include "drivers/Algorithm/LSC/sLensShadingMeta.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sMetaData;

class CLSC : public CAFilterBase {
 public:
  enum : u32 { kCommands = 34, kStackArgument = 1792, kBrightnessCap = 110 };
  enum : u32 {
    kPropFixedStrength = 768, kPropBrightnessNodes = 769, kPropStrengths = 770, kPropDebug = 771,
    kPropSplit = 772, kPropNormSelect = 773
  };

  CLSC(char const* name, CObject* parent, int priority);
  ~CLSC() override;
  using CObject::Info;
  int Info() const override;
  int Started() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;
  virtual void Initialization();
  virtual int ALS2ProfileSet(void const* profile) { return 0; }

  // Command proxies (apply: run at once, else at the next frame).
  int LSParamsFullImageSet(sCIspCmdNorrowChLSCConfigure const* calibration);
  int LSParamsCroppedImageSet(sLSParamsCropped const* readout, bool apply);
  int LensShadingEnableSet(bool on, bool apply);
  int LensShadingModeSet(u32 mode, bool apply);
  int LensShadingModeGet(u32* mode);
  int ALSEnableSet(bool on, u32 method, bool apply);
  int ALSCOperationModeSet(u32 mode, bool apply);
  int ALSPolynomialTableSet(u8 table, u8 count, u32 cct, i64 const* coefficients, bool apply);
  int ALSPolynomialTableGet(u8 table, u8* count, u32* cct, i64* coefficients);
  int ALSManualCCTSet(u32 enable, u32 cct, bool apply);
  int ALSCCTFilterSet(u32 filter, bool apply);
  int ALSCCTThresholdSet(u32 threshold, bool apply);
  int ALSCCTConvSpeedSet(u32 a, u32 b, bool apply);
  int ALSTestPatternSet(u32 pattern, bool apply);
  int ALSCCTLimitSet(u32 lower, u32 upper, bool apply);
  // These two and LSCModulationSuspendSet return without waiting.
  int ALSSuspend(bool apply);
  int ALSResume(bool apply);
  int LensShadingModulationTableSet(void const* table, void const* luxTable, bool apply);
  int ConfigRawReprocessLSC(void const* frame, CBuffer* hostMeta, void const* record, bool apply);
  int LSCModulationEnableSet(bool on, bool apply);
  int LSCModulationSuspendSet(bool suspend, bool apply);
  int ALSFastmodeEnable(bool on, bool apply);
  int FlashLSCEnable(bool on, bool apply);
  // Stores the modulation mode directly, without a command.
  int LensShadingModulationModeSelect(u32 mode) {
    modulationMode = mode;
    return 0;
  }

  // Strength of a brightness by the modulation table, and of a lux by the lux
  // table (0 = no table: full strength).
  static u32 ComputeModulationWeight(u32 brightness, sLSCModulationTable const* table);
  static float LuxStrength(float lux, sLSCLuxModulationTable const* table);
  // The per-frame inputs of a frame's metadata (the table's defaults for
  // what the frame does not carry).
  static void LsConfigFromFrame(sMetaData const* frame, sLsConfigMeta* out);

  // What the tests and the host's readback look at.
  bool Enabled() const { return enabled != 0; }
  bool ReadoutValid() const { return readoutValid != 0; }
  u32 Mode() const { return mode; }
  u32 SettingsCounter() const { return settingsCounter; }
  sLSCStateBlock const& State() const { return state; }
  u32 FixedStrength() const { return fixedStrength; }
  bool FixedStrengthActive() const { return fixedActive != 0; }
  CLensShading* Generator() const { return generator; }
  CAdaptiveLS* Corrector() const { return corrector; }
  u32 Regenerations() const { return regenerations; }
  // The last frame's inputs (gains, lux, brightness) as the filter read them.
  sLsConfigMeta const& LastInputs() const { return lastInputs; }
  sLSCModulationTable const* ModulationTable() const { return modTable; }
  sLSCLuxModulationTable const* LuxTable() const { return luxTable; }
  bool IsLSC2() const { return lsc2; }
  bool ModulationSuspended() const { return modulationSuspended != 0; }

 protected:
  int PostNoWait(i32 id, bool apply, u8 value);
  typedef int (CLSC::*Handler)(u8* a);
  static Handler const commandTable[kCommands + 1];
  static u8 const commandSize[kCommands + 1];

  int CmdNothing(u8* a);
  int CmdUpdateSuspend(u8* a);
  int CmdUpdateResume(u8* a);
  int CmdPropertyWrite(u8* a);
  int CmdPropertyRead(u8* a);
  int CmdLSParamsFullImageSet(u8* a);
  int CmdLSParamsCroppedImageSet(u8* a);
  int CmdLensShadingEnableSet(u8* a);
  int CmdLensShadingEnableGet(u8* a);
  int CmdLensShadingModeSet(u8* a);
  int CmdLensShadingModeGet(u8* a);
  int CmdALSEnableSet(u8* a);
  int CmdALSEnableGet(u8* a);
  int CmdALSCCTTableSet(u8* a);
  int CmdALSCOperationModeSet(u8* a);
  int CmdALSPolynomialTableSet(u8* a);
  int CmdALSManualCCTSet(u8* a);
  int CmdALSCCTFilterSet(u8* a);
  int CmdALSCCTThresholdSet(u8* a);
  int CmdALSCCTConvSpeedSet(u8* a);
  int CmdALSPolynomialTableGet(u8* a);
  int CmdALSTestPatternSet(u8* a);
  int CmdALSCCTLimitSet(u8* a);
  int CmdALSSuspendUpdates(u8* a);
  int CmdLensShadingModulationTableSet(u8* a);
  int CmdLSCRawReprocessConfigure(u8* a);
  int CmdLSCModulationEnable(u8* a);
  int CmdLSCTaskPrioritySet(u8* a);
  int CmdLSCModulationSuspendSet(u8* a);
  int CmdLSCSplittingEnableSet(u8* a);
  int CmdLSNormSelectSet(u8* a);
  int CmdALSFastmodeEnable(u8* a);
  int CmdFlashLSCEnable(u8* a);
  int CmdALS2ProfileSet(u8* a);

  // The per-frame step; `previous` the record applied to the frame.
  void ProcessLSC(sLsConfigMeta const& in, sLensShadingMeta const* previous, u32 const* flagWord, bool reprocess);
  void GenerateLS4CroppedImage();
  void ConfigLSC(CBuffer* frame, CBuffer* hostMeta, CBuffer* record, u32 const* flagWord);
  void StatisticsInput(unsigned long count, CBuffer** buffers);
  void ResetStateBlock();
  CBuffer* TakeRecord(sLensShadingMeta** record);
  void PostRecord(CBuffer* b);
  void Regenerate(sLensShadingMeta* m, u32 strength, bool active);

  CLensShadingVano* generator = nullptr;
  CAdaptiveLS2* corrector = nullptr;
  sCIspCmdNorrowChLSCConfigure const* calibration = nullptr;
  sLSParamsCropped readout;
  u8 readoutValid = 0;
  u32 mode = 0;
  u8 modeIs1 = 0;
  u8 enabled = 0;
  u8 modulationEnabled = 1, modulationSuspended = 0;
  u32 modulationMode = 0;
  u8 lowLightCountdown = 0;
  sLSCModulationTable const* modTable = nullptr;
  sLsConfigMeta lastInputs{};
  sLSCLuxModulationTable const* luxTable = nullptr;
  u32 firstNode = kBrightnessCap, lastNode = 0, firstStrength = 256, lastStrength = 256;
  u32 fixedStrength = 256;
  u8 fixedActive = 0;
  u32 debugFlags = 0;
  sLSCStateBlock state;
  u32 settingsCounter = 0;
  u8 split = 0, splitChanged = 0;
  u32 normSelect = 0;
  u8 normSelectChanged = 0;
  u8 regenerateRequest = 1;
  float redRatio[768], blueRatio[768];
  float invRed[768], invBlue[768];  // the smoothed maps at the thumbnail cells
  u8 redMask[768], blueMask[768];
  float redMean = 1.0f, blueMean = 1.0f;
  u32 regenerations = 0;
  u64 outSequence = 0;
  bool lsc2 = false;
};

class CLSC2 : public CLSC {
 public:
  CLSC2(char const* name, CObject* parent, int priority);
  ~CLSC2() override;
  int ALS2ProfileSet(void const* profile) override;
};
