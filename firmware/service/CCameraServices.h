// Four small camera services: sensor tuning parameters by sensor id, the
// per-frame decimation of pipeline stages, slots of the host metadata's
// DMA-configuration section, and the scene-classifier confidences.
#pragma once

#include "bases/CSensorTuningParam.h"
#include "lumo/CObject.h"
#include "service/CServiceLock.h"

enum { kServiceChannels = 4 };

class CTuningParamService : public CObject {
 public:
  CTuningParamService(char const* name, CObject* parent);
  ~CTuningParamService() override;
  void TuningParamRegister(u32 channel, CSensorTuningParam* parameters);
  void TuningParamUnregister(u32 channel);
  void DefaultTuningParamRegister(CSensorTuningParam* parameters);
  CSensorTuningParam* TuningParamsByID(u32 id) const;
  // The tuning registered for a channel (0..3), else the default.
  CSensorTuningParam* TuningParamsByChannel(u32 channel) const;
  static CTuningParamService* instance;

 private:
  CSensorTuningParam* slots[kServiceChannels];
  CSensorTuningParam* defaultParam;
};

struct sPipelineDecimationEntry {
  u16 id;
  u8 sub;
  u8 used;
  u32 period;
  u32 mask;
  float interval;
  u8 restart;
  u8 enabled;  // the entry's class is the one a channel's flow type chose
  double elapsed;
  double phase;
  u32 cursor;
  s32 credits;
  u32 lastFrame;
  u32 history;
};
static_assert(sizeof(sPipelineDecimationEntry) == 56);

class CPipelineDecimationService : public CObject {
 public:
  CPipelineDecimationService(char const* name, CObject* parent, u32 sets, u32 entriesPerSet);
  ~CPipelineDecimationService() override;
  int Info() const override { return 0; }
  using CObject::Info;

  int AddOrModifyOneConfig(u16 id, u32 unused, u32 mask, u32 period, s32* index, s32* set);
  int GetConfigSetting(u16 id, s32* index, s32* set, u32* mask, u32* period);
  bool IsSlotReadyToRun(u16 id, u8 sub, u32 frame, float* interval, s32* index, float step, s32* set);
  // The step a frame asks with: the nominal pipeline frames its record says
  // it stands for, or one frame when the record carries no ratio (0, negative
  // or not a number): a step of 0 would never move a stage's pattern on. A
  // ratio is at most the fastest pipeline rate over one frame a second.
  static float FrameStep(float ratio) {
    if (!(ratio > 0.0f)) return 1.0f;
    return ratio < kMaxFrameStep ? ratio : kMaxFrameStep;
  }
  static constexpr float kMaxFrameStep = 240.0f;
  sPipelineDecimationEntry* EntryGet(s32 set, s32 index);
  // The pipeline rate (frames per second) of the current set: 0 until a
  // set is selected.
  float CurrentRateGet() const { return rates != nullptr && currentSet < setCount ? rates[currentSet] : 0.0f; }
  u32 CurrentSetGet() const { return currentSet; }
  // Makes `set` the current set at a pipeline rate (frames per second) and
  // marks its entries enabled; false, changing nothing, for a set the
  // service does not have.
  bool CurrentSetSelect(u32 set, float rate);
  static CPipelineDecimationService* instance;

 private:
  // Null for a set out of range; a negative set is the current one.
  sPipelineDecimationEntry* Set(s32* set);
  s32 Find(sPipelineDecimationEntry* s, u16 id, u8 sub, s32 hint) const;

  u32 setCount;
  u32 perSet;
  sPipelineDecimationEntry* table;
  float* rates;  // per set
  u32 currentSet;
};

class CHostMetaDataService : public CObject {
 public:
  CHostMetaDataService(char const* name, CObject* parent);
  ~CHostMetaDataService() override;
  // The next free DMA-configuration record of the metadata record, or null.
  void* DMAConfigOneSectionGet(u32 channel, void* record);
  static CHostMetaDataService* instance;

 private:
  CServiceLock locks[kServiceChannels];
};

enum { kClassifierConfidences = 13, kClassifierWords = 4 };

struct sClassifierRecord {
  float confidence[kClassifierConfidences];
  u32 value[kClassifierWords];
};

class CClassifierService : public CObject {
 public:
  CClassifierService(char const* name, CObject* parent);
  ~CClassifierService() override;
  // The host command's payload: u32 words 3-15 confidences, 16-19 values.
  void CClassifiersSet(u32 channel, void const* payload);
  u32 GetSceneClassConfidenceforAE(u32 channel, float* minimum, float* maximum, float* confidence, u8* fresh);
  u32 GetSceneClassConfidenceforAWB(u32 channel, float* minimum, float* maximum, float* a, float* b, u8* fresh);
  void EnableSet(bool ae, bool awb) {
    aeEnabled = ae;
    awbEnabled = awb;
  }
  static CClassifierService* instance;

 private:
  sClassifierRecord records[kServiceChannels];
  float maximum;
  float minimum;
  u8 aeEnabled;
  u8 awbEnabled;
  u8 aeNew;
  u8 awbNew;
  CServiceLock locks[kServiceChannels];
};
