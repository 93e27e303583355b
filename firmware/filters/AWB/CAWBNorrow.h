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
struct sAWBChannelState;
struct sAWBOutputSlot;
struct sAWBFilterFields;
struct sAWBMetaData;
struct _FE_3A_Stats_Vuno;

class CAWBNorrow : public CAWBBase {
 public:
  enum : u32 { kChannels = 4, kSlotsMax = 6 };
  // Command ids this filter serves; the rest of the set answers -1.
  enum : u32 {
    kCmdUpdateSuspend = 1, kCmdUpdateResume = 2, kCmdPreflashRunsSet = 19, kCmdManual2ndGainSet = 20,
    kCmdBracketingParamsSet = 22, kCmdHRUpdateSuspend = 26, kCmdHRUpdateResume = 27, kCmdMultiCamSessionSet = 29,
  };

  CAWBNorrow(char const* name, CObject* parent, int priority, u32 useCase);

  // Sensor calibration and tuning set by the camera controller. Not served
  // by this image's AWB: each answers -1.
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
  // The host's flicker result for white balance; not served: -1.
  virtual int FlickerDetectionResultSet(unsigned long ch, u8 status, void const* values, u32 word, u16 a, u16 b, u16 c);
  ~CAWBNorrow() override;

  using CObject::Info;
  int Info() const override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  // Payload: channel (u64), run-now byte, the command's own data from byte 16.
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;

  bool ChannelInMF(unsigned long channel) override { return Served(channel); }
  bool Served(unsigned long channel) const { return channel < slots && state && state[channel] != nullptr; }
  bool RequestOutputBuffer(unsigned long channel);
  void SuspendUponAEStableSet(unsigned long channel, u8 on);
  void SuspendUponAEStableGet(unsigned long channel, u8* on) const;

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
