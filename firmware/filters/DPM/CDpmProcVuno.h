// The part-model body detector: per frame a 512-pixel-wide image of 384 or
// 288 lines; a model chosen by the gravity direction and the image height
// runs on the vision engines, its response maps become people's boxes
// (DpmPostProc.h), and up to ten boxes go to region-of-interest history 0.
#pragma once

#include "IspEngine/Vuno/CIspOperationVuno.h"
#include "filters/DPM/DpmModelTables.h"
#include "filters/DPM/DpmPostProc.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CAllocatorLinear;
class CBuffer;
class CISPLogicalDMAManagerVuno;
class CIspEngineClientVuno;
class CIspOperationVuno_Hog_Res_Conv;

// The command front: proxies that post commands on the filter's mailbox.
class CDpmProc : public CMultiFilter {
 public:
  enum : u32 { kCmdModeSet = 1, kCmdPropertyWrite = 12, kCmdPropertyRead = 13, kCmdSlotBytes = 216 };
  CDpmProc(char const* name, CObject* parent, int priority, u32 poolSize, u32 channels, u32 inputs, u32 outputs,
           u32 pools);
  ~CDpmProc() override;
  // Command 12; 0 once the filter took it.
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);
  // Command 13; the value is copied out when the command went through.
  virtual int PropertyRead(unsigned long channel, u32 property, u32* value);
  virtual int enable() = 0;

 protected:
  u32 poolSize;
  u64 sequence;
};

class CDpmProcVuno : public CDpmProc {
 public:
  enum : u32 { kChannels = 4, kROIHistory = 0, kStackBytes = 4096, kDoneSource = 52, kDoneBits = 0x120000 };
  // One stored model made ready for the engine: its operations over their
  // engine memory, copies of its action records, its configuration and
  // kernel table.
  struct ModelContext {
    u32 operationCount;
    u32 actionCount;
    u8* engineMemory;  // dpm::kMaxOperations slices
    CIspOperationVuno_Hog_Res_Conv* operations[dpm::kMaxOperations];
    dpm::sDpmAction actions[dpm::kMaxOperations];
    dpm::DPMPostProcCfgType const* configuration;
    u8* kernel;  // the kernel table, where the engine's DMAs reach it
    u32 kernelBytes;
    u8* descriptors;  // the operations' descriptors, which they write their counts into
  };
  CDpmProcVuno(char const* name, CObject* parent, int priority, u32 poolSize, u32 channels);
  ~CDpmProcVuno() override;

  // Bring-up: the response and scratch buffers and the stored models.
  int enable() override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* payload) override;
  int ChannelStarted(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // Runs model `m` over the image: every action's operation on the engine,
  // one after the other on alternating DMA managers, the last writing the
  // response maps. 0 when every action ran; -1 (logged) when one could not
  // be started (the frame then reports nothing).
  virtual int ModelProcessor(u32 m, u8 const* image, u32 stride, u32 height);
  static int ISRVisProcDone(void* context, u32 status, u32 source, u32 configIndex, u32 userValue);

  // For inspection.
  bool Loaded() const { return loaded != 0; }
  u32 ModelWord(u32 channel) const { return channel < kChannels ? modelWord[channel] : 0; }
  float Override(u32 i) const { return i < 4 ? overrides[i] : 0.0f; }
  u8* Response() const { return response; }
  dpm::DPMPostProcCfgType const& Effective() const { return effective; }
  dpm::DPMPostProcCfgType const& Stored(u32 m) const;
  dpm::DPMStateType const* State(u32 channel) const {
    return states != nullptr && channel < channelCount ? &states[channel] : nullptr;
  }
  bool EngineReady() const { return engineReady != 0; }
  ModelContext const* Model(u32 m) const { return models != nullptr && m < dpm::kModels ? &models[m] : nullptr; }
  u8 const* Scratch() const { return reinterpret_cast<u8 const*>((uintptr_t)scratchAddress); }
  // The last run: how many actions were started, and the DMA manager index
  // (0 or 1) each one used.
  u32 ActionsStarted() const { return started; }
  u32 ActionManager(u32 a) const { return a < dpm::kMaxOperations ? startedManager[a] : 0xFFFFFFFFu; }

 private:
  enum : u32 { kOverrideInner = 0, kOverrideScore = 1, kOverrideSmoothing = 2, kOverrideWeak = 3 };
  void CmdPropertyWrite(u32 channel, u32 property, u32 value);
  void EngineClientCreate();
  void LoadModel();
  int ModelInitialize(ModelContext* context, u32 memorySize, u32 m);
  void UnloadModel();
  void VisionProcess(CBuffer* image, CBuffer* meta, void const* extra, unsigned long extraSize, u32 channel);

  u8 constructed;
  long doneSemaphore, spareSemaphore;
  u32 interruptHandle;
  CIspEngineClientVuno* client;
  CISPLogicalDMAManagerVuno* dma[2];
  u32 dmaIndex[2];
  CIspHWRegConfigVuno* registerAction;
  u32 registerActionIndex;
  CAllocatorLinear* allocator;
  u64 scratchAddress, responseAddress;
  u64 engineAddress[dpm::kModels], kernelAddress[dpm::kModels], descriptorAddress[dpm::kModels];
  ModelContext* models;
  u8 engineReady;
  u32 started;
  u32 startedManager[dpm::kMaxOperations];
  _sBufferInfo bufferInfos[dpm::kActionSlots];
  u8* response;
  u32 modelWord[kChannels];
  u32 lastModel[kChannels];
  dpm::DPMStateType* states;
  float overrides[4];
  u8 roi[1728];
  dpm::DPMPostProcCfgType effective;
  dpm::sCandidate* candidates;
  u16 (*lists)[dpm::kMaxCandidates];
  u8 loaded;
  u32 channelCount;
};
