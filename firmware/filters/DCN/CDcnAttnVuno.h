// The attention network filter of the infrared camera (channel 3): per
// infrared frame set it takes the primary face the face network wrote into
// the host metadata, cuts a normalised 128 x 128 face image out of the
// frame, runs the lo and attn networks on it through the base's request
// scheme, and writes the attention result into the host metadata, the
// refined box into the face section and the face into the region of
// interest; the host metadata buffer then goes on toward auto-exposure on
// output 1. Depth sets only refresh the depth cache the distance is read
// from.
#pragma once

#include "common/misc/CAllocatorLinear.h"
#include "filters/DCN/CDcnGAZNMetaManager.h"
#include "filters/DCN/CDcnProcVuno.h"
#include "filters/DCN/modules/fd/FwDetectorAdPostProc.h"
#include "filters/DCN/modules/fd/FwDetectorAdPreProc.h"
#include "filters/DCN/modules/fd/FwDetectorUxFeedbackProc.h"

class CBuffer;

class CDcnAttnVuno : public CDcnProcVuno {
 public:
  enum : u32 {
    kChannel = 3,
    kNetworks = 2,
    kSide = 128,  // the networks' input is kSide x kSide bytes
    kNetInputBytes = kSide * kSide,
    kCropBytes = kSide * kSide * 2,
    kLoRows = 16,
    kLoColumns = 128,
    kLoBytes = kLoRows * kLoColumns,
    kAttnColumns = 4,
    kAttnStride = 64,
    kAttnBytes = 64,
    kDepthWidth = 216,
    kDepthHeight = 256,
    kDepthStride = 448,
    kDepthBytes = kDepthStride * kDepthHeight,  // 114,688
    kRawWidth = 1104,
    kRawHeight = 1312,
    kStopWaitTicks = 1000,
    kPlatform = 1,
  };
  // Result flags handed to the attention section writer.
  enum : u64 {
    kResultRan = 0x1,
    kResultAttnSkipped = 0x2,
    kResultNoContext = 0x4,
    kResultContext = 0x8,
    kResultPreFailed = 0x400,
    kResultPostFailed = 0x800,
    kResultNoFace = 0x1000,
  };
  // Depth cache status.
  enum : u32 { kDepthNone = 0, kDepthPass = 1, kDepthFail = 2 };

  class FrameContext : public CDcnFrameContext {
   public:
    void NetDoneCallback() override {}
    u8* netInput = nullptr;  // 128 x 128 bytes
    u8* attnOutput = nullptr;
    u8* crop = nullptr;     // 128 x 128 16-bit
    u8* upright = nullptr;  // 128 x 128 16-bit
    u8* loOutput = nullptr;
    CDcnGAZNMetaManager* meta = nullptr;
    sCIspFwDetectorFace face{};
    u32 faceIndex = 0xFFFF;
    sCIspFwDetectorADResults results{};
    u8 bracketed = 0;
    u8 skipAttn = 0;
    u64 flags = 8;
  };

  CDcnAttnVuno(char const* name, CObject* parent, u32 networks, int priority, u32 value, u32 channels);
  ~CDcnAttnVuno() override;

  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;

  CDcnFrameContext* FrameContextGet(u32 index) override;
  int PostProcessor(u32 index) override;
  int PreProcessor(CDcnFrameContext* context) override;
  int CmdPropertyWrite(CDcnProcVuno* object, u32 id, u32 size, void* args) override;
  int CmdReserved(CDcnProcVuno* object, u32 id, u32 size, void* args) override;
  int CmdOnlineCustomizationSet(CDcnProcVuno* object, u32 id, u32 size, void* args) override;

  // The common end of every infrared frame that carried its four buffers.
  void FrameDone(unsigned long channel, u32, CBuffer** buffers, u32 count, u32 sideLength, void const* side,
                 u32 index, u64 flags);

  // What a host or a test reads back.
  bool Usable() const { return ready; }
  bool NetworksRegistered() const;
  bool Engaged() const { return engaged != 0; }
  bool SkipAttn() const { return skipAttnNet != 0; }
  bool SkipOnceEngaged() const { return skipOnceEngaged != 0; }
  bool DepthCheck() const { return depthCheck != 0; }
  bool PerfTest() const { return perfTest != 0; }
  bool FakeAttn() const { return fakeAttn != 0; }
  bool SaveOutputs() const { return saveOutputs != 0; }
  bool PdpDisabled() const { return disablePdp != 0; }
  bool CropFromDebug() const { return cropFromDebug != 0; }
  u32 RetryType() const { return retryType; }
  u64 DepthStamp() const { return depthStamp; }
  u32 DepthFrame() const { return depthFrame; }
  u32 DepthStatus() const { return depthStatus; }
  u16 DepthPixel(u32 i) const;
  FrameContext const& Context(u32 i) const { return contexts[i < kContexts ? i : 0]; }
  FwDetectorOcStorage const& OnlineCustomization() const { return ocStorage; }
  void AllowOnlineCustomization(bool on) { allowOnlineCustom = on ? 1 : 0; }

 private:
  void Release(CBuffer** buffers, u32 count);
  void DepthEmpty();
  bool Crop(FrameContext& c, FwDetectorCropResizeCfg const& crop, bool fullResolution);
  void PropertyApply(u32 property, u32 value);

  bool ready;
  FwDetectorAdPreProc pre;
  FwDetectorAdPostProc post;
  FwDetectorAdPostProcState postState;
  FwDetectorUxFeedbackProc ux;
  FrameContext contexts[kContexts];
  // One per context and a fifth for frames that do not reach the networks.
  CDcnGAZNMetaManager managers[kContexts + 1];
  CAllocatorLinear arena;
  u64 addresses[kContexts][5];
  u64 depthAddress;
  u8* depthCache;
  u64 depthStamp;
  u32 depthFrame;
  u32 depthStatus;
  u8 engaged;
  u8 skipOnceEngaged, skipAttnNet, saveOutputs, disablePdp, perfTest, fakeAttn, depthCheck, cropFromDebug,
      allowOnlineCustom;
  u32 retryType;
  u32 value1900;
  u64 channelStartUs;
  u8 netWarned;
  FwDetectorOcStorage ocStorage;
  sCIspFwDetectorADResults spare;  // the results of frames without a context
};
