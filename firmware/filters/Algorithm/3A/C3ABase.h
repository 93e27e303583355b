// The bases of the 3A filters: command proxies that post numbered commands
// to the filter's task and wait for them, and the filter side that runs a
// command at once or keeps it until the next frame trigger.
#pragma once

#include "lumo/CFilter.h"
#include "lumo/CMsgQueue.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

// Commands kept for the next frame trigger: a pool of 16 entries and the
// pending and ready queues drawing on it.
class C3ACmdQueues {
 public:
  enum : u32 { kDepth = 16 };
  // The flag byte a refused command carries back to its proxy.
  enum : u8 { kRefused = 0xFF };
  explicit C3ACmdQueues(void* context);
  ~C3ACmdQueues();
  // Keeps a deferred command for the next trigger; -1 when it is refused
  // (no free entry), in which case the flag byte at
  // flag is set to kRefused so that the waiting proxy returns -1.
  int Serve(unsigned long id, unsigned long size, unsigned long room, void* args, u8* flag,
            lumoMsgQueueCallback handler);
  // A frame trigger: every command that arrived before it runs, in order.
  void Trigger();
  unsigned long Pending() const { return pending != nullptr ? pending->Count() : 0; }
  // The pool and both queues were made (their owner is short of memory
  // otherwise, and is deleted by its maker).
  bool Ready() const { return pool != nullptr && pool->Ready() && ready != nullptr && ready->Ready() && pending != nullptr && pending->Ready(); }

 private:
  CPool* pool;
  CMsgQueue* ready;
  CMsgQueue* pending;
};

// Packs and posts one command of a 3A base. Multi-channel payload: u64
// channel, u8 flag, data from byte 16; single-channel: u8 flag, data from
// dataOffset. Results are copied from byte outOffset of the payload.
int C3ACmdPost(CIOObject* object, u64* sequence, i32 id, bool multi, u64 channel, u8 flag, void const* data,
               unsigned dataOffset, unsigned dataSize, void* out, unsigned outOffset, unsigned outSize, int timeout);

class CAFilterBase : public CFilter {
 public:
  CAFilterBase(char const* name, CObject* parent, int priority, unsigned long inputs, unsigned long outputs,
               unsigned long pools);
  ~CAFilterBase() override;
  using CObject::Info;
  int Info() const override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;

  virtual int Reset(bool immediate);
  virtual int UpdateSuspend(bool immediate);
  virtual int UpdateResume(bool immediate);
  virtual int PropertyWrite(unsigned int property, unsigned int value, int timeout);
  virtual int PropertyRead(unsigned int property, unsigned int* value);
  int ProcessFreqSet(unsigned short interval, bool immediate);

  // The handler of one command, on the filter's task; payload starts with
  // the flag byte. The base has none: -1.
  virtual int CmdHandle(unsigned long id, unsigned long size, u8* payload);
  unsigned long PendingCommands() const { return queues.Pending(); }

 protected:
  int Post(i32 id, u8 flag, void const* data, unsigned offset, unsigned size, void* out = nullptr,
           unsigned outOffset = 0, unsigned outSize = 0, int timeout = -1);
  u64 sequence = 0;
  C3ACmdQueues queues;
  u8 bUpdateSuspended = 0;
  u16 processInterval = 1;

 private:
  static void Run(void* context, unsigned long id, unsigned long size, void const* data);
};

class CAMFBase : public CMultiFilter {
 public:
  CAMFBase(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long inputs,
           unsigned long outputs, unsigned long pools);
  ~CAMFBase() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;

  virtual int Reset(unsigned long channel, bool immediate);
  virtual int UpdateSuspend(unsigned long channel, bool immediate);
  virtual int UpdateResume(unsigned long channel, bool immediate);
  virtual int PropertyWrite(unsigned long channel, unsigned int property, unsigned int value, int timeout);
  virtual int PropertyRead(unsigned long channel, unsigned int property, unsigned int* value);
  virtual int ProcessFreqSet(unsigned long channel, unsigned short interval, bool immediate);
  virtual bool ChannelInMF(unsigned long channel) = 0;

  virtual int CmdHandle(unsigned long id, unsigned long size, u8* payload);
  unsigned long PendingCommands() const { return queues.Pending(); }

 protected:
  int Post(i32 id, unsigned long channel, u8 flag, void const* data = nullptr, unsigned size = 0, void* out = nullptr,
           unsigned outSize = 0, int timeout = -1);
  u64 sequence = 0;
  C3ACmdQueues queues;
  u16 processInterval = 1;

 private:
  static void Run(void* context, unsigned long id, unsigned long size, void const* data);
};

// Records the exposure commands carry (filled by the host controller).
struct sEITParams;
struct sAEControlParam;
struct sAEMainFlashParams;
struct sCAEExpGainEntry;
struct sAEBracketingParams;
struct sAEUnifiedBracketingParams;
struct sAEMultiChUnifiedBracketingParams;
struct sAEFlashManualExposure;

class CAEBase : public CAMFBase {
 public:
  enum : u32 { kInputs = 4, kOutputs = 1, kPools = 1 };
  CAEBase(char const* name, CObject* parent, int priority, unsigned long channels);
  ~CAEBase() override;
  bool ChannelInMF(unsigned long channel) override { return channel < channelCount; }

  virtual int ConvergenceSpeedSet(unsigned long ch, u8 a, u8 b, bool immediate);
  virtual int ConvergenceSpeedGet(unsigned long ch, u8* a, u8* b);
  virtual int StabilityToUnstableSet(unsigned long ch, u32 v, bool immediate);
  virtual int StabilityToUnstableGet(unsigned long ch, u32* v);
  virtual int StabilityToStableSet(unsigned long ch, u32 v, bool immediate);
  virtual int StabilityToStableGet(unsigned long ch, u32* v);
  virtual int OutlierClipCountSet(unsigned long ch, u32 v, bool immediate);
  virtual int OutlierClipCountGet(unsigned long ch, u32* v);
  virtual int ExposureBiasSet(unsigned long ch, u16 bias, u32 v, bool immediate);
  virtual int ExposureBiasGet(unsigned long ch, u16* bias);
  virtual int PreFrameSet(unsigned long ch, u32 v, bool immediate);
  virtual int PreFrameGet(unsigned long ch, u32* v);
  virtual int MaxIntegrationTimeSet(unsigned long ch, u32 v, bool immediate);
  virtual int MaxIntegrationTimeGet(unsigned long ch, u32* v);
  virtual int GainCapSet(unsigned long ch, u32 v, bool immediate);
  virtual int GainCapGet(unsigned long ch, u32* v);
  virtual int AGCSet(unsigned long ch, u32 v, bool immediate);
  virtual int AGCGet(unsigned long ch, u32* v);
  virtual int InitialEITSet(unsigned long ch, u32 v, bool immediate);
  virtual int TargetBrightnessSet(unsigned long ch, u32 v, bool immediate);
  virtual int TargetBrightnessGet(unsigned long ch, u32* v);
  virtual int MinimumEITSet(unsigned long ch, u32 v, bool immediate);
  virtual int Configure(unsigned long ch, bool immediate);
  virtual int suspendMaskGet(unsigned long ch, u8* mask);
  virtual int CaptureStartInit(unsigned long, unsigned int) { return 0; }
  int StableGet(unsigned long ch, u8* a, u8* b, u8* c);
  int StageDetectEnableSet(unsigned long ch, u8 on);
  int StageDetectEnableGet(unsigned long ch, u8* on);
  int MultiCamSessionSet(unsigned long ch, u8 count, u8 const* list);

  // The rest of the exposure commands the host controller sends.
  virtual int ManualExposureGainSet(unsigned long ch, u32 exposure, u16 analogGain, u16 ispGain, u16 digitalGain,
                                    u32 frameRate, u32 tag, bool immediate);
  virtual int GainCapMinSet(unsigned long ch, u32 v, bool immediate);
  virtual int GainCapMinGet(unsigned long ch, u32* v);
  virtual int GainCapInIntegrationSet(unsigned long ch, u32 v, bool immediate);
  virtual int GainCapInIntegrationGet(unsigned long ch, u32* v);
  virtual int GainCapMinOffExpTimeSet(unsigned long ch, u32 v, bool immediate);
  virtual int GainCapMinOffExpTimeGet(unsigned long ch, u32* v);
  virtual int EVMinusMinMaxSet(unsigned long ch, u16 low, u16 high, bool immediate);
  virtual int EVMinusMinMaxGet(unsigned long ch, u16* low, u16* high);
  virtual int ExpGainTableSet(unsigned long ch, u32 type, u16 count, sCAEExpGainEntry const* entries, u8 flag,
                              bool immediate);
  virtual int ExpGainTableGet(unsigned long ch, u32 type, u16* count, sCAEExpGainEntry* entries, u8* flag);
  virtual int ConvSpeedSet(unsigned long ch, u32 a, u32 b, u32 c, u32 d, bool immediate);
  virtual int VirtualFrameSizeSet(unsigned long ch, u32 width, u32 height, u32 maxHeight, u32 clock, bool immediate);
  virtual int AGCsSet(unsigned long ch, u32 a, u32 b, bool immediate);
  virtual int VirtualFrameOffsetsSet(unsigned long ch, u32 x, u32 y, bool immediate);
  virtual int FlickerDetectionDataSet(unsigned long ch, u32 frequency, u32 clock, bool immediate);
  virtual int EITBoundariesSet(unsigned long ch, u32 configuration, sEITParams const* params, bool immediate);
  virtual int EITBoundariesUpdate(unsigned long ch, u32 configuration, bool immediate);
  virtual int ControlParamGet(unsigned long ch, sAEControlParam* params);
  virtual int MainFlashParamsSet(unsigned long ch, sAEMainFlashParams const* params, bool immediate);
  virtual int MainFlashParamsGet(unsigned long ch, sAEMainFlashParams* params);
  virtual int LuxCalcParamsSet(unsigned long ch, void const* params, bool immediate);
  // The plain bracket request: its leading values travel in the command,
  // its three tables by address (they must stay valid until it runs).
  virtual int BracketingParamsSet(unsigned long ch, sAEBracketingParams const* params, bool immediate);
  virtual int UnifiedBracketingParamsSet(unsigned long ch, sAEUnifiedBracketingParams* params, bool immediate);
  virtual int MultiChUnifiedBracketingParamsSet(unsigned long ch, sAEMultiChUnifiedBracketingParams* params,
                                                bool immediate);
  virtual int ProjectorRepeatParamsSet(unsigned long ch, void const* params, bool immediate);
  // The period of the channel's projector, for exposures that follow its
  // pulses. Not built yet in this AE: answers -1.
  virtual int ProjectorPeriodSet(unsigned long ch, u32 period, bool immediate);
  virtual int ManualFlashExposureSet(unsigned long ch, sAEFlashManualExposure const* exposure, bool immediate);
  virtual int ContextSwitchConfig(unsigned long ch, u32 mode, bool immediate);
  virtual int UpdateSuspendAutoResume(unsigned long ch, u64 owner, u64 awaited, bool immediate);
  virtual int ConvergeAndSaveAEParams(unsigned long ch, bool x, bool immediate);
  virtual int IntegrationTimeSet(unsigned long ch, u32 us, bool immediate);
  virtual int GainSet(unsigned long ch, u16 gain, bool immediate);
  virtual int ManualModeSet(unsigned long ch, u32 mode, bool immediate);
  virtual int OperationModeSet(unsigned long ch, u32 mode, bool immediate);
  virtual int OperationModeGet(unsigned long ch, u32* mode);
  virtual int PanoAELimitSet(unsigned long ch, i16 up, i16 down, bool immediate);
  virtual int ConfigurationInfoSet(unsigned long ch, u16 value, bool flag, bool immediate);
  int SlowSyncFlashSet(unsigned long ch, bool on, bool immediate);
  int SlowSyncFlashGet(unsigned long ch, bool* on);
  int FdaeWeightMultiplierSet(unsigned long ch, i32 v, bool immediate);

 protected:
  int Set32(i32 id, unsigned long ch, u32 v, bool immediate) { return Post(id, ch, immediate, &v, 4); }
  int Get32(i32 id, unsigned long ch, u32* v) { return Post(id, ch, 1, nullptr, 0, v, 4); }
  u64 channelCount;
};

// The white-balance records of the host's manual settings, as the proxies
// below carry them.
struct sCAWBManualCCT {
  u32 cct;
  u32 tag;
};
struct sCAWBManualWBGain {
  u32 r, g, b, tag;  // 4.12
};
struct sCAWBManualColorCalGain {
  u32 rg, bg;  // 2.14
};
struct sCAWBManual2ndGain {
  u32 enable, r, g, b;
};
struct sBTRGB16 {
  u16 r, g, b;
};
// First word: frames to bracket; then up to eight values.
struct sAWBBracketingParams {
  u32 framesLeft;
  u32 words[8];
};
static_assert(sizeof(sAWBBracketingParams) == 36);

class CAWBBase : public CAMFBase {
 public:
  enum : u32 { kInputs = 2, kOutputs = 2, kPools = 2 };
  CAWBBase(char const* name, CObject* parent, int priority, unsigned long channels);
  ~CAWBBase() override;
  bool ChannelInMF(unsigned long channel) override { return channel < channelCount; }

  virtual int HRUpdateSuspend(unsigned long ch, bool immediate);
  virtual int HRUpdateResume(unsigned long ch, bool immediate);
  virtual int HRParamSet(unsigned long ch, void* params, bool immediate);
  virtual int Current2ndGainGet(unsigned long ch, u32* a, u32* b, u32* c);
  int CurrentCCTGet(unsigned long ch, u32* cct);
  int ManualCCTRangeGet(unsigned long ch, u32* low, u32* high);
  int PreflashRunCntSet(unsigned long ch, u8 a, u8 b, bool immediate);
  int MultiCamSessionSet(unsigned long ch, u8 count, u8 const* list);
  int ManualCCTSet(unsigned long ch, sCAWBManualCCT const* cct, bool immediate);
  int ManualWBGainSet(unsigned long ch, sCAWBManualWBGain const* gains, bool immediate);
  int ManualColorCalGainSet(unsigned long ch, sCAWBManualColorCalGain const* gains, bool immediate);
  int GainsUnderFlashSet(unsigned long ch, sBTRGB16 const* gains, bool immediate);
  virtual int BracketingParamsSet(unsigned long ch, sAWBBracketingParams const* params, bool immediate);
  virtual int Manual2ndGainSet(unsigned long ch, sCAWBManual2ndGain const* gains, bool immediate);

 protected:
  u64 channelCount;
};

// A list of lens positions (0 .. 255) for a one-shot search: the caller's
// array and its count. The setter copies the positions before it returns;
// the getter fills at most `count` of them (the room of the array) and
// answers the list's whole count.
struct sAFSearchPos {
  u8* positions;
  u16 count;
};

class CAFBase : public CMultiFilter {
 public:
  enum : u32 { kInputs = 4, kOutputs = 2, kPools = 1, kChannels = 4 };
  CAFBase(char const* name, CObject* parent, int priority, unsigned long channels = kChannels);
  ~CAFBase() override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  virtual int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  virtual int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool);
  virtual int ChannelStart(unsigned long channel);
  virtual int ChannelStop(unsigned long channel, int timeout);

  virtual int Reset(unsigned long channel, bool immediate);
  virtual int UpdateSuspend(unsigned long channel, bool immediate);
  virtual int UpdateResume(unsigned long channel, bool immediate);
  virtual int PropertyWrite(unsigned long channel, unsigned int property, unsigned int value, int timeout);
  virtual int PropertyRead(unsigned long channel, unsigned int property, unsigned int* value);
  int WindowWeightSet(unsigned long ch, u8 const* weights, bool immediate);
  int WindowWeightGet(unsigned long ch, u8* weights);
  // The positions are the caller's: the command is always applied at once,
  // while they are still there.
  int SearchPositionSet(unsigned long ch, sAFSearchPos const* positions, bool immediate);
  int SearchPositionGet(unsigned long ch, sAFSearchPos* positions);
  // The four early-out bytes: enable, force, count, ratio (in 64ths).
  int EarlyOutParamSet(unsigned long ch, u8 const* bytes, bool immediate);
  int EarlyOutParamGet(unsigned long ch, u8* bytes);
  int OneShot(unsigned long ch, bool immediate);
  int PeakPredictEnable(unsigned long ch, bool on, bool immediate);
  int ManualPositionSet(unsigned long ch, u32 position, u16 mode, bool immediate);
  // The filter-wide focus switches, one byte each (the search options
  // five: A, adaptive step, C, focus hint version 2, AF tiles).
  int FocusNowHintFWParamsSet(unsigned long ch, u8 const* value, bool immediate);
  int FocusNowHintFWParamsGet(unsigned long ch, u8* value);
  int NewCBAFStatsParamsSet(unsigned long ch, u8 const* value, bool immediate);
  int NewCBAFStatsParamsGet(unsigned long ch, u8* value);
  int NewCBAFSearchParamsSet(unsigned long ch, u8 const* options, bool immediate);
  int NewCBAFSearchParamsGet(unsigned long ch, u8* options);
  int CubrixParamsSet(unsigned long ch, u8 const* value, bool immediate);
  int CubrixParamsGet(unsigned long ch, u8* value);
  int FocusRangeRestrictionModeSet(unsigned long ch, u8 const* mode, bool immediate);
  int FocusRangeRestrictionModeGet(unsigned long ch, u8* mode);
  // Whether a pre-flash may run without waiting for focus (1) or not (0);
  // `partner` asks for the partner camera's search to count as well.
  int FocusNowHintPreFlashFWGet(unsigned long ch, bool partner, u8* answer);
  int AllocateAFHistoryBuffers(unsigned long ch, u32 count, bool immediate);

  virtual int CmdHandle(unsigned long id, unsigned long size, u8* payload);
  unsigned long PendingCommands() const { return queues.Pending(); }

 protected:
  int Post(i32 id, unsigned long channel, u8 flag, void const* data = nullptr, unsigned size = 0, void* out = nullptr,
           unsigned outSize = 0, int timeout = -1);
  u64 sequence = 0;
  C3ACmdQueues queues;

 private:
  static void Run(void* context, unsigned long id, unsigned long size, void const* data);
};
