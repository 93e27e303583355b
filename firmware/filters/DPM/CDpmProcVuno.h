// The part-model body detector: per frame a 512-pixel-wide image of 384 or
// 288 lines; a model chosen by the gravity direction and the image height
// runs on the vision engines, its response maps become people's boxes
// (DpmPostProc.h), and up to ten boxes go to region-of-interest history 0.
#pragma once

#include "filters/DPM/DpmPostProc.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CAllocatorLinear;
class CBuffer;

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
  enum : u32 { kChannels = 4, kROIHistory = 0, kStackBytes = 4096 };
  CDpmProcVuno(char const* name, CObject* parent, int priority, u32 poolSize, u32 channels);
  ~CDpmProcVuno() override;

  // Bring-up: the response and scratch buffers and the stored models.
  int enable() override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* payload) override;
  int ChannelStarted(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  // Runs model `m` over the image into the response buffer: 0 when the
  // response maps were written. The list of engine operations of a model
  // is not built yet: this answers -1 and the frame reports nothing.
  virtual int ModelProcessor(u32 m, u8 const* image, u32 stride, u32 height);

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

 private:
  enum : u32 { kOverrideInner = 0, kOverrideScore = 1, kOverrideSmoothing = 2, kOverrideWeak = 3 };
  void CmdPropertyWrite(u32 channel, u32 property, u32 value);
  void LoadModel();
  void VisionProcess(CBuffer* image, CBuffer* meta, void const* extra, unsigned long extraSize, u32 channel);

  u8 constructed;
  CAllocatorLinear* allocator;
  u64 scratchAddress, responseAddress;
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
  bool engineWarned;
};
