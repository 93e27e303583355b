// The ISP engine's user agent and its neural-network agent (the convolution
// run-time model has its own header). The user agent takes the host's
// general-processing buffer lists per channel (input 0: picture-tile warps,
// input 1: vision lists), hands them to its warp and vision agents through
// pipes, and serves a small set of commands through its proxies. The
// neural-network agent keeps up to four networks of convolution operations
// and runs their actions on the engine.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "common/BTRect.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CPipe;
class CIspEngineAgentBesVuno;
class CIspEngineAgentVisionVuno;

// The record a proxy sends (the command's payload): command id, channel, a
// flag byte 1, the result (0, or all-ones when refused) at byte 12, then
// the arguments from byte 16.
struct sIspEngineAgentCmd {
  u32 id;
  u32 channel;
  u8 flag;
  u8 reserved[3];
  u32 result;
  u8 args[28];
};
static_assert(sizeof(sIspEngineAgentCmd) == 44);

class CIspEngineAgent : public CMultiFilter {
 public:
  enum : u32 { kRecordBytes = 216, kSharedBytes = 128, kLastCmd = 19 };
  static constexpr u32 kRefused = 0xFFFFFFFFu;
  CIspEngineAgent(char const* name, CObject* parent, int priority, u32 records, u32 channels, u32 inputsPerPort,
                  u32 outputsPerPort, u32 pools);
  ~CIspEngineAgent() override;

  // The proxies: each sends its command and waits for it; 0, or all-ones
  // when the agent refuses it.
  u32 OutputSizeSet(u32 channel, u16 width, u16 height, u16 lines, u32 output);
  u32 RegisterBankOpModeSet(u32 channel, u32 mode);
  u32 ScalerCropSet(u32 channel, sBTRect const& crop, u32 output);
  u32 ChromaSampleOffsetSet(u32 channel, u8 x, u8 y, u32 output);
  u32 Zoom1xCropSet(u32 channel, sBTRect const& crop, u8 flag);
  u32 PropertyWrite(u32 channel, u32 property, u32 value);
  u32 VisAlgParamSet(u32 channel, int a, int b, int c, float d);
  u32 ScalerSharpnessKnobSet(u32 channel, u8 knob);
  // The byte is read back from the proxy's own record: nothing writes it.
  u32 ScalerSharpnessKnobGet(u32 channel, u8* knob);
  u32 StripProcessingFrameCntGet(u32* count);
  u32 StripProcessingCompressConfigSet(void const* config);
  // A command of any id (ids above 19 are refused).
  u32 Send(u32 id, u32 channel, void const* args, u32 argBytes, void* back = nullptr);

  // Records of the pool in use (each command takes one while it is handled).
  u32 RecordsFree() const { return recordsFree; }

 protected:
  // A command's handler: what the agent does with a taken record.
  virtual u32 Handle(u32 id, sIspEngineAgentCmd* cmd);
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;

  u8* records;  // the pool of command records
  u32 recordCount, recordsFree;
  u32* freeList;
  u8* current;   // the record being processed
  void* shared;  // 128 bytes of host-shared memory
  u32 sharedHandle;
  u64 sequence;
};

class CIspEngineAgentVuno : public CIspEngineAgent {
 public:
  enum : u32 { kChannels = 4 };
  CIspEngineAgentVuno(char const* name, CObject* parent, int priority, u32 records, u32 channels);
  ~CIspEngineAgentVuno() override;

  u32 stripProcessingFrameCnt() const;
  void SetVisionDualBank(bool on);
  void StatReset();
  void StatInfo() const;
  u32 RequestCount() const { return requests; }
  CIspEngineAgentBesVuno* WarpAgent() const { return warp; }
  CIspEngineAgentVisionVuno* VisionAgent() const { return vision; }

  int Started() override;
  int Stopped() override;
  int ChannelStarted(unsigned long channel) override;
  int ChannelStopped(unsigned long channel) override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  // Binding a channel's output pipe binds both sub-agents' outputs of that
  // channel to it.
  int Consumers(unsigned long pin, CPipe* pipe) override;
  // A vision request dropped on a channel not running gives back the
  // buffers its record names.
  void ListDropped(unsigned long pin, unsigned long count, CBuffer* const* buffers) override;

 protected:
  u32 Handle(u32 id, sIspEngineAgentCmd* cmd) override;

 private:
  SEMA semaphore;
  CIspEngineAgentBesVuno* warp;
  CIspEngineAgentVisionVuno* vision;
  CPipe* besPipe[kChannels];
  CPipe* visionPipe[kChannels];
  u32 channelCount;
  u32 requests;
  u64 firstTime, lastTime;
};

struct sCIspCmdChGeneralProcessDCNAction;

namespace ns_dcn_common {
// The buffer layout of a network: four groups of (byte size, three u16
// values, 0).
struct sDCNActionBufInfo {
  u32 words[12];
};
// A network: the buffer descriptions (16 bytes, then four descriptions of
// 72 bytes: u16 at 0 and 2, the byte size as a u32 at 20, u16 at 24), its
// operations' host primitives and its actions.
struct sDCNConfig {
  u8 const* header;
  u32 operationCount;
  u8* const* operations;
  u32 const* operationBytes;
  u32 actionCount;
  ::sCIspCmdChGeneralProcessDCNAction const* actions;
  u64 externalBuffer;
};
}  // namespace ns_dcn_common

// One buffer of an action: kind 0 the call's input base, 1 the network's
// internal buffer, 2 the call's output base, 3 the network's external
// buffer, 0x7FFFFFFF none (bit 31 of the kind ignored otherwise).
struct sCIspCmdChGeneralProcessDCNBufRef {
  u32 kind, offset;
  u16 stride, lines, width, format;
  u8 reserved[68];
};
static_assert(sizeof(sCIspCmdChGeneralProcessDCNBufRef) == 84);
struct sCIspCmdChGeneralProcessDCNAction {
  u32 reserved0;
  u32 operation;  // bit 31 ignored
  u8 reserved1[136];
  u32 referenceCount;
  u8 reserved2[4];
  sCIspCmdChGeneralProcessDCNBufRef references[15];
};
static_assert(sizeof(sCIspCmdChGeneralProcessDCNAction) == 1412);

struct _sDCNProcedureCallParam;
typedef void (*DCNCompletion)(_sDCNProcedureCallParam* call, u32 status);
struct _sDCNProcedureCallParam {
  u8 verify;  // bits 0-1
  u8 reserved0[7];
  u64 handle;
  DCNCompletion completion;
  u8 reserved1[16];
  u64 inputBase;
  u8 reserved2[16];
  u64 outputBase;
  u8 reserved3[16];
  u64 outputReference;  // reference data of kind-2 outputs
  u8 reserved4[16];
  u64 bufferReference;  // reference data of kind-1 buffers
};
static_assert(sizeof(_sDCNProcedureCallParam) == 120);
struct _sDcnProdcedureReq {
  u32 count;  // at most 4
  u32 reserved;
  _sDCNProcedureCallParam* calls[4];
};

class CIspEngineClientVuno;
class CPipe;
class CIspOperationVuno_Hog_Res_Conv;

class CIspEngineDCNAgentVuno : public CMultiFilter {
 public:
  enum : u32 { kSlots = 4, kMaxOperations = 128, kMaxActions = 128, kMaxReferences = 15 };
  static constexpr u64 kNoHandle = ~0ull;
  CIspEngineDCNAgentVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CIspEngineDCNAgentVuno() override;
  static CIspEngineDCNAgentVuno* pInstance;

  // Registers a network in a free slot: its handle (slot | unit id << 32),
  // or kNoHandle (logged) with no configuration, no free slot, or no memory.
  u64 AddDCN(ns_dcn_common::sDCNConfig const* config);
  // 0, or -1 (logged) for a handle that names no network it holds.
  int DeleteDCN(u64 handle);
  void CallDCNProcedure(_sDcnProdcedureReq const* request);
  void CallDCNProcedure(u64 handle, _sDCNProcedureCallParam* call);
  bool GetDCNBufInfo(u64 handle, ns_dcn_common::sDCNActionBufInfo* layout);
  void SetDualBank(bool on) { dualBank = on; }
  // The proxy of command 1: sends the property write and waits for it.
  int PropertyWrite(u32 channel, u32 property, u32 value);
  // Actions whose PIO lists the last property 0x5501 saved.
  u32 PioFilesSaved() const { return pioSaved; }
  // The semaphores the last call's actions waited on, in order (a test's
  // view of the pipelining): up to 16.
  u32 WaitCount() const { return waits; }
  u32 WaitedOn(u32 i) const { return i < waits && i < 16 ? waited[i] : 0xFFFFFFFFu; }
  // Bytes that differed in the last verification.
  u32 Mismatches() const { return mismatches; }

  int DataProcessor(unsigned long pin, unsigned long size, void* data) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;
  static int ISRVisProcDoneIspEngine(void* context, u32 status, u32 source, u32 configIndex, u32 userValue);

 private:
  struct sSlot {
    u32 state;  // 0 free, 1 being built, 2 ready
    u32 unitId;
    u32 operationCount, actionCount;
    CIspOperationVuno_Hog_Res_Conv* operations[kMaxOperations];
    sCIspCmdChGeneralProcessDCNAction actions[kMaxActions];
    ns_dcn_common::sDCNActionBufInfo layout;
    u8* block;
    u32 blockHandle;
    u64 internal, external;
    u64 internalBytes;  // from the internal buffer to the end of the block
  };
  bool Engine();  // the client and DMA managers, made with the first network
  sSlot* SlotOf(u64 handle);
  void FreeSlot(u32 s);
  void Run(_sDCNProcedureCallParam* call);
  void Verify(sSlot const& slot, sCIspCmdChGeneralProcessDCNAction const& a, _sDCNProcedureCallParam const& call);
  u64 Base(sSlot const& slot, _sDCNProcedureCallParam const& call, u32 kind) const;
  bool FitsInternal(sSlot const& slot, sCIspCmdChGeneralProcessDCNBufRef const& b) const;

  RESOURCE lock;
  CIspEngineClientVuno* client;
  long dmaIndex[2];
  SEMA semaphores[2];
  CPipe* pipe;
  u32 tokens[kSlots];  // free slots + 1, a queue
  u32 tokenCount;
  bool dualBank;
  sSlot* slots;
  u64 sequence;
  u32 waits, waited[16], mismatches;
  u32 pioSaved;
  void SavePioLists();
};

