// The network-processor filters of the infrared face path: the command
// fronts the host command controller and the image flow call, and the base
// that turns one frame into one procedure request to the ISP's network agent
// and takes the agent's completion back on the filter's own task.
#pragma once

#include "IspEngine/CIspEngineAgentVuno.h"
#include "filters/DCN/DcnNetTables.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CPipe;
class CBuffer;
class CIndexPool;

// Command ids of the network filters' mailboxes.
enum : i32 {
  kDcnCmdOnlineCustomizationSet = 0,
  kDcnCmdPropertyWrite = 1,
  kDcnCmdReserved = 2,
};
enum : u32 {
  kDcnOnlineCustomBytes = 128,  // FwDetectorOcStorage
  kDcnCmdArgsOffset = 16,       // data after the channel word and the flag byte
  kDcnPropertyPayload = 28,     // payload of a property write, from the command id
  kDcnOnlineCustomPayload = 148,
  kDcnFrameBuffers = 4,  // raw frame, sMetaData, host metadata, network input
  kDcnSideBytes = 40,    // the frame descriptor that travels with the buffers
};

// Posts command `id` with (channel word, flag 1, `bytes` of data from byte
// 16) to `object` and waits for the acknowledgement: Cmd's result.
int DcnSendCmd(CIOObject* object, u64* sequence, i32 id, u64 channel, void const* data, u32 bytes);

// The front of the attention network filter.
class CDcnProc : public CMultiFilter {
 public:
  CDcnProc(char const* name, CObject* parent, int priority, u32 value, u32 channels, u32 inputs, u32 outputs,
           u32 pools);
  // Property write (command 1) on the filter's task; Cmd's result.
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);

 protected:
  u32 constructionValue;  // kept, not read again
  u64 cmdCounter;
};

// The front of the face-detection network filter.
class CFDDcnProc : public CMultiFilter {
 public:
  CFDDcnProc(char const* name, CObject* parent, int priority, u32 value, u32 channels, u32 inputs, u32 outputs,
             u32 pools);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value);

 protected:
  u32 constructionValue;
  u64 cmdCounter;
};

// The per-network run-time configuration (200 bytes).
struct sDcnRunTimeCfg {
  sDcnRunTimeCfg() { reserved = 0; }
  u64 reserved;
  u64 handle;
  ns_dcn_common::sDCNActionBufInfo layout;
  u8 call[136];  // the procedure-call parameter block, prepared once
};
static_assert(sizeof(sDcnRunTimeCfg) == 200, "run-time configuration is 200 bytes");

// The procedure-call parameter block as the network filters fill it: the
// agent's call record, whose reserved words at 24 and 32 carry the filter
// and the frame-context index back to the completion, and the buffer-layout
// words the agent's descriptions name.
union uDcnCallBlock {
  _sDCNProcedureCallParam call;
  u8 bytes[136];
};
static_assert(sizeof(uDcnCallBlock) == 136, "parameter block is 136 bytes");
enum : u32 {
  kDcnCallObject = 24,
  kDcnCallContext = 32,
  kDcnCallInput = 40,
  kDcnCallLayout0 = 48,
  kDcnCallOutput = 64,
  kDcnCallLayout6 = 72,
  kDcnCallLayout6b = 96,
  kDcnCallLayout3 = 120,
};
// Writes the handle and the layout words of a network into its block.
void DcnCallBlockPrepare(uDcnCallBlock* block, u64 handle, ns_dcn_common::sDCNActionBufInfo const& layout);
// The filter and the context index a block carries.
void* DcnCallObject(_sDCNProcedureCallParam const* call);
u64 DcnCallContext(_sDCNProcedureCallParam const* call);
// Control word: bits 0-1 cleared, bits 2-5 the call mode, bits 6-17 the low
// 12 bits of the frame number, the upper bits kept.
u32 DcnControlWord(u32 word, u32 mode, u32 frame);

// A frame context of the base: one frame set between its acquisition and
// its post-processing.
class CDcnFrameContext {
 public:
  enum : u32 { kCallsMax = 4 };
  CDcnFrameContext();
  virtual ~CDcnFrameContext() {}
  virtual void NetDoneCallback() {}
  void Clear();

  u8 inUse;
  lumoMsg completion;  // kind 0x01, payload: u32 context index, u32 frame number
  CBuffer* buffers[kDcnFrameBuffers];
  u64 input[kCallsMax];
  u64 output[kCallsMax];
  void const* side;
  u32 sideLength;
  u8 sideCopy[kDcnSideBytes];
  u64 channel;
  u32 callCount;
  u32 network[kCallsMax];
  u32 mode[kCallsMax];
  u32 frameNumber;
  u64 startTime, doneTime;
  uDcnCallBlock calls[kCallsMax];
};

class CDcnProcVuno : public CDcnProc {
 public:
  enum : u32 {
    kContexts = 4,
    kPostProcDepth = 8,
    kStackBytes = 4096,
    kPostProcChannel = 3,
    kPostProcIndex = 3,
  };
  struct sStatistics {
    u32 received, postProcessed;
    u64 preTime, postTime, netTime;
    u64 reserved[3];
  };
  static_assert(sizeof(sStatistics) == 56, "statistics are 56 bytes");

  CDcnProcVuno(char const* name, CObject* parent, u32 networks, int priority, u32 value, u32 channels);
  ~CDcnProcVuno() override;

  // The online customisation (command 0) on the filter's task; Cmd's result,
  // printed when it fails.
  virtual int SendCmdOnlineCustomizationSet(unsigned long channel, u8 const* block);

  int Started() override { return 0; }
  int Stopped() override { return 0; }
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;

  virtual CDcnFrameContext* FrameContextGet(u32 index) = 0;
  virtual int PostProcessor(u32 index) = 0;
  virtual int PreProcessor(CDcnFrameContext* context) = 0;
  virtual int CmdPropertyWrite(CDcnProcVuno* object, u32 id, u32 size, void* args) = 0;
  virtual int CmdReserved(CDcnProcVuno* object, u32 id, u32 size, void* args) = 0;
  virtual int CmdOnlineCustomizationSet(CDcnProcVuno*, u32, u32, void*) { return 0; }

  // Registers `count` networks from the group tables: 0, or -1 (logged)
  // when a table is missing or the agent refuses one.
  static int NetInitialize(u32 count, sDcnRunTimeCfg* configs, CIspEngineDCNAgentVuno* agent,
                           sDcnNetGroup const& group, CDbgBase const* owner);
  long PostProcContextAcquire();
  long PostProcContextOutstanding() const;
  // Builds and posts the context's request: -1 (logged) for a bad index, a
  // call count of 0 or above 4, a network index the filter does not hold, or
  // a network that is not registered.
  int NetProcessor(u32 index);
  static void NetProcDone(_sDCNProcedureCallParam* call, u32 ignored);
  // Posts the frame set on output (channel, 0, 0) when it is bound and
  // buffers 0 and 2 are present.
  int SignalOutput(unsigned long channel, u32, CBuffer* const* buffers, u32 sideLength, void const* side);
  // Returns a context's index to the pool.
  void PostProcContextRelease(u32 index);

  sStatistics const& Statistics() const { return statistics; }
  u32 NetworkCount() const { return networkCount; }
  sDcnRunTimeCfg const* Configurations() const { return configs; }

 protected:
  SEMA semaphore;
  bool semaphoreOwned = true;  // until the task takes it
  u32 networkCount;
  sDcnRunTimeCfg* configs;
  CIspEngineDCNAgentVuno* agent;
  CPipe* postProcPipe;
  u64 postProcInput;  // flat input index of "PostProcPipe"
  CIndexPool* contextPool;
  sStatistics statistics;
  u64 messageCounter;
};
