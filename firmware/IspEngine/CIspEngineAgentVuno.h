// The ISP engine's user agent and its neural-network agent (the convolution
// run-time model has its own header). The user agent is not built yet: it
// serves its pins (inputs (0, 0..1), output (0, 0) per channel) and does
// nothing else. The neural-network agent keeps up to four networks of
// convolution operations and runs their actions on the engine.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/Vuno/CIspConvPerfModelVuno.h"
#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"

class CIspEngineAgentVuno : public CMultiFilter {
 public:
  enum : u32 { kChannels = 4 };
  CIspEngineAgentVuno(char const* name, CObject* parent, int priority, u32 queue, u32 channels);
  ~CIspEngineAgentVuno() override;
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
  };
  bool Engine();  // the client and DMA managers, made with the first network
  sSlot* SlotOf(u64 handle);
  void FreeSlot(u32 s);
  void Run(_sDCNProcedureCallParam* call);
  void Verify(sSlot const& slot, sCIspCmdChGeneralProcessDCNAction const& a, _sDCNProcedureCallParam const& call);
  u64 Base(sSlot const& slot, _sDCNProcedureCallParam const& call, u32 kind) const;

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
};

