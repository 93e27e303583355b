// The auto-white-balance filter task: one task serves the channels of its
// use case; per served channel it owns a white-balance core and a state
// machine that follows the capture's flash sequence. Per channel: inputs
// (ch, 0, 0) statistics with frame and host metadata, (ch, 0, 1) optional
// second statistics; outputs (ch, 0, 0) to image capture, (ch, 0, 1) to the
// processing controller; pool (ch, 0, 0) of 912-byte result buffers. The
// per-channel records are in CAWBNorrowState.h.
#pragma once

#include "filters/Algorithm/3A/C3ABase.h"
#include "lumo/CFSM.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sMetaData;

enum eAWBMultiChUseCase : u32 { kAWBUseCases = 5 };
enum eCAWBOutput : u32 { CAWB_OUTPUT_IC = 0, CAWB_OUTPUT_ALGO = 1 };

enum eAWBState : int {
  AWBIdle = 0, AWBRunning, AWBPreflash1, AWBPreflash1Done, AWBPreflash2, AWBPreflash2Done, AWBMainFlash,
  AWBBracketing,
};
enum eAWBEvent : int {
  AWBEvStart = 0, AWBEvStop, AWBEvPreflash1End, AWBEvPreflash1Frame, AWBEvPreflash2End, AWBEvPreflash2Frame,
  AWBEvMainFlashFrame, AWBEvFrame, AWBEvBracketingStart, AWBEvBracketingDone,
};

class CAWBAFEVodo;
enum eAWBScheme : u32;
enum eAWBColorspace : u32;
enum eAWBFlickerDetectionStatus : u32 { kAWBFlickerNone = 0 };
struct sFEStatCSCConfig;
struct sFEStatCSC2Config;
struct sFEStatColorHistConfig;
struct sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry;
struct sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry;
struct sSlaveCameraColorConfig;
using sCIspCmdNorrowChAWBSlaveCameraColorConfigSetEntry = sSlaveCameraColorConfig;
struct sCIspCmdNorrowChAWBSlaveCameraListColorMatchingModelSetEntry;

// The host's white-balance tables as the commands carry them.
struct sCIspCmdNorrowChAWBHistogramWeightEntry {
  u16 lux;
  u8 weights[1024];  // 32 x 32 chroma bins
};
static_assert(sizeof(sCIspCmdNorrowChAWBHistogramWeightEntry) == 1026);
struct sCIspCmdNorrowChAWBProjectionPointEntry {
  i16 x, y;  // 8.8 bins
};
struct sCIspCmdNorrowChAWBHistogramXToCCTLutEntry {
  u16 x, y, cct;
};
struct sCIspCmdNorrowChAWBPostTintParamEntry {
  i16 v[4];
};
struct sCIspCmdNorrowChAWBSkinToWhiteLUTEntry {
  u16 v[4];
};
enum : u32 { kAWBSkinToWhiteRows = 106 };  // the core's table: 848 bytes

struct sAWBChannelState;
struct sAWBOutputSlot;
struct sAWBFilterFields;
struct sAWBMetaData;
struct _FE_3A_Stats_Vuno;

// One command being served (the handlers' own).
struct sAWBNorrowCall;

// A row of the command table.
struct sAWBNorrowCmd {
  u16 id;
  u16 argBytes;  // bytes of the command's own data (from byte 16) the handler reads
  int (*handler)(sAWBNorrowCall& call);
};

class CAWBNorrow : public CAWBBase {
 public:
  // The command table, in id order; null for an id it does not serve.
  static sAWBNorrowCmd const* CmdGet(unsigned long id);
  enum : u32 { kChannels = 4, kSlotsMax = 6 };
  // The command set, ids 0 to 77; 5, 11-18 and 23 are not served (the
  // table holds no row for them).
  enum : u32 {
    kCmdReset = 0, kCmdUpdateSuspend = 1, kCmdUpdateResume = 2, kCmdPropertyWrite = 3, kCmdPropertyRead = 4,
    kCmdProcessFreqSet = 5, kCmdManualCCTSet = 6, kCmdCurrentCCTGet = 7, kCmdManualCCTRangeGet = 8,
    kCmdManualWBGainSet = 9, kCmdManualColorCalGainSet = 10, kCmdPreflashRunsSet = 19, kCmdGainsUnderFlashSet = 20,
    kCmdGainBiasSet = 21, kCmdBracketingParamsSet = 22, kCmdManual2ndGainSet = 24, kCmdCurrent2ndGainGet = 25,
    kCmdHRUpdateSuspend = 26, kCmdHRUpdateResume = 27, kCmdHRParamSet = 28, kCmdMultiCamSessionSet = 29,
    kCmdSensorCalBiasSet = 30, kCmdSchemeSet = 31, kCmdSchemeGet = 32, kCmdHistogramWeightSet = 33,
    kCmdCSCConfigUpdate = 34, kCmdCSC2ConfigUpdate = 35, kCmdColorHistConfigUpdate = 36,
    kCmdProjectionPointSet = 37, kCmdDaylightProjectionPointSet = 38, kCmdHistogramXToCCTLutSet = 39,
    kCmdCCM2DCoefficientSet = 40, kCmdPreCCMGainGet = 41, kCmdCCMGet = 42, kCmdTemporalCoherenceFilterSet = 43,
    kCmdPostTintParamSet = 44, kCmdMixLightingXLocSet = 45, kCmdMixLightingCCMSet = 46,
    kCmdTileStatsYThresholdSet = 47, kCmdRatioSpace2ndGainThresholdSet = 48, kCmdHistogramTrimFilterVSet = 49,
    kCmdHistogramTrimFilterHSet = 50, kCmdHistogramTrimScaleProfileSet = 51, kCmdSensorClockFreqSet = 52,
    kCmdCCMLuxClipSet = 53, kCmdCCMDesatThresholdSet = 54, kCmdPFMixThresholdSet = 55, kCmdFDAWBEnableSet = 56,
    kCmdSkinToWhiteLutSet = 57, kCmdCalibrationMatrixGet = 58, kCmdLowLightWPBlendingSet = 59,
    kCmdUnlockWPEnableSet = 60, kCmdFlashProjectionConfigSet = 61, kCmdRgbColorspaceSet = 62,
    kCmdRgbColorspaceGet = 63, kCmdSlaveCameraColorMatchingModelSet = 64,
    kCmdSlaveCameraListColorMatchingModelSet = 65, kCmdSlaveCameraColorConfigSet = 66,
    kCmdSensorCalBiasChannelSet = 67, kCmdFlickerDetectionResultSet = 68, kCmdSetFileVersionUpdate = 69,
    kCmdSpatialCCMEnableSet = 70, kCmdFlickerAWBEnableSet = 71, kCmdSnowSceneProjectionPointSet = 72,
    kCmdMultiSensorColorCalAbsSet = 73, kCmdStableGet = 74, kCmdSensorCalIdealChannelSet = 75,
    kCmdCCMStrengthTuningTableSet = 76, kCmdCCMDesatForSkinEnableSet = 77, kCmdCount = 78,
  };
  // The room of the channel configuration's copies.
  enum : u32 { kConfigProjectionPoints = 30, kConfigXToCCTRows = 8 };

  CAWBNorrow(char const* name, CObject* parent, int priority, u32 useCase);

  // Command proxies (run at once on the filter's task; the caller waits).
  // Each answers the dispatcher's result: 0, or -1 for a channel the
  // filter does not serve, an id it does not serve, or a refusal.
  virtual int SensorCalBiasSet(unsigned long ch, u16 const gains[4]);
  virtual int SensorCalBiasChannelSet(unsigned long ch, u16 const gains[4]);
  virtual int SensorCalIdealChannelSet(unsigned long ch, u16 const ideal[4]);
  virtual int MultiSensorColorCalAbsSet(unsigned long ch, u16 const pair[2], u16 const pair2[2]);
  virtual int SensorClockFreqSet(unsigned long ch, u32 clock);
  virtual int GainsUnderFlashSet(unsigned long ch, u16 const gains[3], bool apply);
  virtual int CCMDesatThresholdSet(unsigned long ch, u16 a, u16 b, u16 c);
  virtual int PFMixThresholdSet(unsigned long ch, u16 threshold, u16 mix);
  virtual int FDAWBEnableSet(unsigned long ch, bool on);
  virtual int SpatialCCMEnableSet(unsigned long ch, bool on);
  virtual int FlickerAWBEnableSet(unsigned long ch, bool on);
  virtual int UnlockWPEnableSet(unsigned long ch, bool on);
  virtual int LowLightWPBlendingSet(unsigned long ch, u32 count, u32 const* keys, u32 const* values);
  virtual int CCMStrengthTuningTableSet(unsigned long ch, u32 count, u32 const* keys, u32 const* values);
  virtual int CCMDesatForSkinEnableSet(unsigned long ch, bool enable, u16 level);
  using CAWBBase::GainsUnderFlashSet;
  int SchemeSet(unsigned long ch, eAWBScheme scheme);
  int SchemeGet(unsigned long ch, eAWBScheme* scheme);
  int RgbColorspaceSet(unsigned long ch, eAWBColorspace cs);
  int RgbColorspaceGet(unsigned long ch, eAWBColorspace* cs);
  int FlickerDetectionResultSet(unsigned long ch, eAWBFlickerDetectionStatus status, i32 const* chroma, i32 value,
                                u32 a, u32 b, u32 c);
  int HistogramWeightSet(unsigned long ch, u8 count, sCIspCmdNorrowChAWBHistogramWeightEntry const* entries);
  int CSCConfigUpdate(unsigned long ch, sFEStatCSCConfig const* config);
  int CSC2ConfigUpdate(unsigned long ch, sFEStatCSC2Config const* config);
  int ColorHistConfigUpdate(unsigned long ch, sFEStatColorHistConfig const* config);
  int ProjectionPointSet(unsigned long ch, u32 count, sCIspCmdNorrowChAWBProjectionPointEntry const* points);
  int DaylightProjectionPointSet(unsigned long ch, u32 count, sCIspCmdNorrowChAWBProjectionPointEntry const* points);
  int SnowSceneProjectionPointSet(unsigned long ch, u32 count,
                                  sCIspCmdNorrowChAWBProjectionPointEntry const* points);
  int HistogramXToCCTLutSet(unsigned long ch, u32 count, sCIspCmdNorrowChAWBHistogramXToCCTLutEntry const* rows);
  int CCM2DCoefficientSet(unsigned long ch, i16 const* t0, i16 const* t1, i16 const* t2, i16 const* t3,
                          i16 const* t4, i16 const* t5);
  int PreCCMGainGet(unsigned long ch, u32* r, u32* g, u32* b);
  int CCMGet(unsigned long ch, i32* ccm);
  int TemporalCoherenceFilterSet(unsigned long ch, bool on);
  int PostTintParamSet(unsigned long ch, u32 count, sCIspCmdNorrowChAWBPostTintParamEntry const* entries);
  int MixLightingXLocSet(unsigned long ch, u16 const* table);
  int MixLightingCCMSet(unsigned long ch, i16 const* matrix);
  int TileStatsYThresholdSet(unsigned long ch, u16 const* table);
  int RatioSpace2ndGainThresholdSet(unsigned long ch, u16 const* table);
  int HistogramTrimFilterVSet(unsigned long ch, u16 const* table);
  int HistogramTrimFilterHSet(unsigned long ch, u16 const* table);
  int HistogramTrimScaleProfileSet(unsigned long ch, u16 const* table);
  int SkinToWhiteLutSet(unsigned long ch, u32 count, sCIspCmdNorrowChAWBSkinToWhiteLUTEntry const* rows);
  int CCMLuxClipSet(unsigned long ch, u16 clip);
  int CalibrationMatrixGet(unsigned long ch, u32* cct1, u32* cct2, i32* m1, i32* m2);
  int FlashProjectionConfigSet(unsigned long ch, sCIspCmdNorrowChAWBFlashProjectionConfigSetEntry const* config);
  int SlaveCameraColorMatchingModelSet(unsigned long ch,
                                       sCIspCmdNorrowChAWBSlaveCameraColorMatchingModelSetEntry const* model);
  int SlaveCameraListColorMatchingModelSet(unsigned long ch, u32 count,
                                           sCIspCmdNorrowChAWBSlaveCameraListColorMatchingModelSetEntry const* list);
  int SlaveCameraColorConfigSet(unsigned long ch, sCIspCmdNorrowChAWBSlaveCameraColorConfigSetEntry const* config);
  int SetFileVersionUpdate(unsigned long ch, u32 a, u32 b);
  int StableGet(unsigned long ch, u8* stable);
  // The exposure command's form: status byte, two s32 chroma values, the
  // s32 value, three words.
  virtual int FlickerDetectionResultSet(unsigned long ch, u8 status, void const* values, u32 word, u16 a, u16 b, u16 c);
  // The filter's dispatch: the channel word clamped to the slots, then the
  // handler at once (run-now word not 0) or at the next frame trigger.
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  ~CAWBNorrow() override;

  using CObject::Info;
  int Info() const override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  // Payload: channel (u64, clamped by the dispatcher), run-now word, the
  // command's own data from byte 16; a getter's results go back there.
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;

  bool ChannelInMF(unsigned long channel) override { return Served(channel); }
  bool Served(unsigned long channel) const { return channel < slots && state && state[channel] != nullptr; }
  bool RequestOutputBuffer(unsigned long channel);
  int SuspendUponAEStableSet(unsigned long channel, u8 on);
  int SuspendUponAEStableGet(unsigned long channel, u8* on) const;

  u32 UseCase() const { return useCase; }
  u32 Slots() const { return slots; }
  CAWBAFEVodo* Core(unsigned long channel) const;
  int StateGet(unsigned long channel) const;
  sAWBChannelState const* ChannelState(unsigned long channel) const {
    return Served(channel) ? state[channel] : nullptr;
  }

  // On the processing controller's task: copies the entry that the master's
  // result `master` matched to the channel of the slave frame `slave` into
  // that frame; false (the frame's flag cleared) when the entry is not valid.
  static bool SetStatsSlaveCameraAWBSetting(sMetaData* slave, sAWBMetaData const* master);

  static sCFSMElem const m_staAWBFSMDefinition[];
  static u8 const channelTable[kAWBUseCases][kSlotsMax];

 protected:
  friend struct sAWBNorrowCall;
  static sAWBNorrowCmd const cmds[];
  void Post(sAWBChannelState* s, int event);
  void CleanUp(unsigned long channel);
  void InputsRelease(sAWBChannelState* s);
  void Process(sAWBChannelState* s);
  void ProcessPreflash(sAWBChannelState* s);
  void OutputData(unsigned long channel, eCAWBOutput out, CBuffer* buffer);
  sAWBFilterFields* Fields(unsigned long channel) const;
  sAWBMetaData* Payload(unsigned long channel) const;
  _FE_3A_Stats_Vuno const* Stats(sAWBChannelState* s, _FE_3A_Stats_Vuno const** stats2);
  void HoldWordSet(sAWBChannelState* s, u32 v);
  void FaceStep(sAWBChannelState* s);
  void SceneStep(sAWBChannelState* s);
  void ResultMetaData(sAWBChannelState* s, u8* hostAWB);
  void ProcessMatchingSlaveCameraAWBParam(sAWBChannelState* s, u8* hostAWB);
  bool InputBound(unsigned long channel, u32 input);
  // A proxy of this filter: run-now 1, `size` bytes of data, `outSize`
  // bytes of results copied back when the result is 0 or `copyAlways`.
  static void RunDeferred(void* context, unsigned long id, unsigned long size, void const* data);
  int Send(i32 id, unsigned long ch, void const* data, unsigned size, void* out = nullptr, unsigned outSize = 0,
           bool copyAlways = false);

  static int FSMStart(void* c);
  static int FSMProcess(void* c);
  static int FSMInitForPreflash1(void* c);
  static int FSMInitForPreflash2(void* c);
  static int FSMProcessPreflash(void* c);
  static int FSMFlashInTransition(void* c);
  static int FSMCalcParamsMainFlash(void* c);
  static int FSMReturnToNormal(void* c);
  static int FSMBracketingInit(void* c);
  static int FSMBracketingProcess(void* c);
  static int FSMCheckAWBDone1(void* c, long repeat);
  static int FSMCheckAWBDone2(void* c, long repeat);

  u32 useCase;
  u32 slots;
  sAWBChannelState** state;
  sAWBOutputSlot** output;
};
