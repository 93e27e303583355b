// General-processing sessions and their requests: the host describes a job
// of buffers in its own memory; the controller links them, packs a session
// descriptor and posts both to the channel's general-processing pipe, where
// the frame history takes them. Every host buffer is checked against the
// shared window, every table against the buffer that holds it, and every
// output entry against the command's length.
#include <string.h>

#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/IspTimeBase.h"
#include "IspEngine/CIspEngineAgentVisionVuno.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoMsg.h"

namespace {

constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kPipeGeneral = 2;
// Error bits of the reply word at +122.
constexpr u16 kErrLink = 1, kErrMalformed = 2;
// The command's layout.
constexpr u32 kAtSession = 12, kAtJob = 16, kAtInputKind = 36, kAtWord38 = 38, kAtWord40 = 40, kAtInput = 48,
              kAtParam = 88, kAtMeta = 104, kAtOutputCount = 120, kAtErrors = 122, kAtOutputs = 124,
              kOutputEntry = 72, kOutputImageAt = 32;
// The parameter table: its offset at +16 of the parameter buffer, a count
// byte, then 20-byte entries from +20.
constexpr u32 kParamTableAt = 16, kTableEntries = 20, kTableEntry = 20, kTableMax = 32, kEntryFirstMax = 48;
// Strip-processing requests that may wait for the back end.
constexpr u32 kStripOutstandingMax = 7;
constexpr u32 kDescriptorBytes = 256;

u8* Bytes(uCIspCmd* cmd) { return reinterpret_cast<u8*>(cmd); }
u32 Read32(void const* p, u32 at) {
  u32 v;
  memcpy(&v, static_cast<u8 const*>(p) + at, 4);
  return v;
}
u16 Read16(void const* p, u32 at) {
  u16 v;
  memcpy(&v, static_cast<u8 const*>(p) + at, 2);
  return v;
}

// Planes of an image by input kind (0: not a kind this request takes).
u32 InputPlanes(u32 kind) { return kind == 0 || kind == 2 ? 2 : kind <= 8 ? 1 : 0; }
u32 OutputPlanes(u32 kind) {
  if (kind == 0 || kind == 18) return 2;
  return kind == 1 || kind == 3 || kind == 16 || kind == 25 ? 1 : 0;
}

}  // namespace

// A host buffer: the descriptor's planes (address, size, and for image
// buffers a stride), linked only when every plane lies in the shared window.
static CBuffer* GPLink(CDSControllerVuno* self, u8 const* d, u32 planes, bool image,
                       CBufferPoolDynamicDummy* pool = nullptr) {
  if (pool == nullptr) pool = self->DummyPool();
  if (pool == nullptr || planes == 0 || planes > 2) return nullptr;
  void* addresses[2] = {};
  unsigned long sizes[2] = {}, strides[2] = {1, 1}, payloads[2] = {};
  // Image: address, size, stride, tag, then plane 1's address, size, stride.
  // Data: address, size, tag.
  u32 const tagAt = image ? 12 : 8;
  for (u32 i = 0; i < planes; ++i) {
    u32 const at = i == 0 ? 0 : 20;
    u32 const address = Read32(d, at), size = Read32(d, at + 4);
    eLumoHostRegion const where = lumoHostMemoryCheck(address, size, 0);
    if (address == 0 || size == 0 || where != LUMO_HOST_REGION_OK) {
      LUMO_ERROR(10, "%s: general processing buffer %#x [%u bytes] refused: %s\n", self->Name(), address, size,
                 address == 0 || size == 0 ? "empty" : lumoHostRegionString(where));
      return nullptr;
    }
    addresses[i] = (void*)(uintptr_t)address;
    sizes[i] = payloads[i] = size;
    if (image) strides[i] = Read32(d, at + 8);
  }
  u64 const tag = (u64)Read32(d, tagAt) | (u64)Read32(d, tagAt + 4) << 32;
  return pool->BufferLink(tag, planes, addresses, sizes, strides, payloads);
}

static void Drop(CBuffer*& b) {
  if (b != nullptr) b->Release();
  b = nullptr;
}

void CDSControllerVuno::ReleaseGeneralProcessBuffers(unsigned long ch) {
  if (ch >= kGPChannels) return;
  sGPBuffers& g = gpBuffers[ch];
  Drop(g.input), Drop(g.param), Drop(g.meta);
  for (CBuffer*& b : g.outputs) Drop(b);
}

u32 CDSControllerVuno::GeneralProcessStartCmd(uCIspCmd* cmd, u32 length) {
  unsigned long const ch = CIspChWordChannel(cmd->hdrCh.channel);
  if (length < 16 || ChannelRecord(ch) == nullptr) return kFailed;
  u16 const type = CIspCmdRead16(cmd, 12);
  if (type > 2) {
    LUMO_ERR("[%s] CH = 0x%zx general processing session type %u refused (0 to 2)\n", name, (size_t)ch, type);
    return kFailed;
  }
  CFramevault* fv = FrameHistory();
  if (fv == nullptr) return kFailed;
  u16 id = 0xFFFF;
  int const rc = fv->GeneralProcessSessionStart(type, &id);
  CIspCmdWrite16(cmd, 14, id);
  if (rc != 0) return (u32)rc;
  if (id >= kGPSessions) return kFailed;
  gpSessions[id].active = 1, gpSessions[id].type = type;
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  return flow != nullptr && flow->GeneralProcessStart(ch) == 0 ? 0 : kFailed;
}

u32 CDSControllerVuno::GeneralProcessStopCmd(uCIspCmd* cmd, u32 length) {
  unsigned long const ch = CIspChWordChannel(cmd->hdrCh.channel);
  if (length < 14 || ChannelRecord(ch) == nullptr) return kFailed;
  u16 const id = CIspCmdRead16(cmd, 12);
  if (id >= kGPSessions) {
    LUMO_ERR("[%s] CH = 0x%zx general processing session %u is outside the session table\n", name, (size_t)ch, id);
    return kFailed;
  }
  CFramevault* fv = FrameHistory();
  if (fv == nullptr) return kFailed;
  u16 open = 0;
  int const rc = fv->GeneralProcessSessionStop(id, &open);
  if (rc != 0) return (u32)rc;
  gpSessions[id].active = 0;
  if (open != 0) return 0;
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  if (flow == nullptr) return kFailed;
  flow->GeneralProcessStop(0);
  int const last = flow->GeneralProcessStop(1);
  ReleaseGeneralProcessBuffers(ch);
  return last == 0 ? 0 : kFailed;
}

u32 CDSControllerVuno::GeneralProcessCmd(uCIspCmd* cmd, u32 length) {
  unsigned long const ch = CIspChWordChannel(cmd->hdrCh.channel);
  sDSCChannelInfo* record = ChannelRecord(ch);
  if (length < kAtOutputs || record == nullptr || ch >= kGPChannels) return kFailed;
  u8* const c = Bytes(cmd);
  ReleaseGeneralProcessBuffers(ch);
  sGPBuffers& g = gpBuffers[ch];
  u16 err = 0;
  CIspCmdWrite16(cmd, kAtErrors, 0);
  u16 const id = CIspCmdRead16(cmd, kAtSession);
  u16 const count = CIspCmdRead16(cmd, kAtOutputCount);
  u16 const inputKind = CIspCmdRead16(cmd, kAtInputKind);
  // An id outside the session table names no session: refused before any
  // buffer is linked or any entry read.
  if (id >= kGPSessions) {
    LUMO_ERROR(10, "%s: general processing session %u is outside the session table\n", name, id);
    CIspCmdWrite16(cmd, kAtErrors, kErrMalformed);
    return kFailed;
  }
  if (count > kGPOutputs) err |= kErrMalformed;
  // The output entries the request names must lie in the command.
  if (!err && (u64)kAtOutputs + (u64)count * kOutputEntry > length) {
    LUMO_ERROR(10, "%s: general processing: %u outputs, the %u-byte command holds %u\n", name, count, length,
               (length - kAtOutputs) / kOutputEntry);
    err |= kErrMalformed;
  }
  bool const counted = record->startedFlag == 0 && gpSessions[id].type == 1;
  if (!err && counted) {
    u32 done = 0;
    if (processingControl != nullptr) processingControl->StripProcessingFrameCntGet(ch, &done);
    if (stripRequests - done >= kStripOutstandingMax) err |= kErrLink;
  }
  auto outputKind = [&](u32 i) { return (u32)Read16(c, kAtOutputs + kOutputEntry * i + 20); };
  if (!err) {
    g.param = GPLink(this, c + kAtParam, 1, false);
    if (g.param == nullptr) {
      LUMO_ERROR(10, "%s: pGenProcessInputParamBuffer == 0\n", name);
      err |= kErrLink;
    } else {
      // The parameter table, when the buffer names one, must lie in it.
      u8* p = static_cast<u8*>(g.param->address[0]);
      u64 const size = g.param->size[0];
      u32 const table = size >= kParamTableAt + 4 ? Read32(p, kParamTableAt) : 0;
      if (size < kParamTableAt + 4) {
        LUMO_ERROR(10, "%s: general processing parameters of %u bytes hold no table offset\n", name, (u32)size);
        err |= kErrMalformed;
      } else if (table != 0) {
        u32 const n = (u64)table + kTableEntries <= size ? p[table] : 0;
        if ((u64)table + kTableEntries > size || (u64)table + kTableEntries + (u64)n * kTableEntry > size) {
          LUMO_ERROR(10, "%s: general processing parameter table at %u lies outside the %u-byte buffer\n", name, table,
                     (u32)size);
          err |= kErrMalformed;
        } else if (n > kTableMax) {
          err |= kErrMalformed;
        } else {
          p[table + 2] = (u8)inputKind;
          if (count > 0) p[table + 3] = (u8)outputKind(0);
          for (u32 i = 0; i < n; ++i) {
            u8 const* e = p + table + kTableEntries + kTableEntry * i;
            u16 const first = Read16(e, 0), second = Read16(e, 2);
            if (first > kEntryFirstMax || (second != 16 && second != 32 && second != 64 && second != 128))
              err |= kErrMalformed;
          }
        }
      }
    }
  }
  if (!err && Read32(c, kAtMeta) != 0) {
    g.meta = GPLink(this, c + kAtMeta, 1, false);
    if (g.meta == nullptr) {
      LUMO_ERROR(10, "%s: pGenProcessOutputMetaDataBuffer == 0\n", name);
      err |= kErrLink;
    }
  }
  if (!err) {
    u32 const planes = InputPlanes(inputKind);
    if (planes == 0) err |= kErrMalformed;
    g.input = planes != 0 ? GPLink(this, c + kAtInput, planes, true) : nullptr;
    if (g.input == nullptr) {
      LUMO_ERROR(10, "%s: pGenProcessInputBuffer == 0\n", name);
      err |= kErrLink;
    }
  }
  for (u32 i = 0; i < count && err == 0; ++i) {
    u32 const planes = OutputPlanes(outputKind(i));
    if (planes == 0) err |= kErrMalformed;
    g.outputs[i] = planes != 0 ? GPLink(this, c + kAtOutputs + kOutputEntry * i + kOutputImageAt, planes, true) : nullptr;
    if (g.outputs[i] == nullptr) {
      LUMO_ERROR(10, "%s: pGenProcessOutputBuffer[%d] == 0\n", name, (int)i);
      err |= kErrLink;
    }
  }
  if (err != 0) {
    CIspCmdWrite16(cmd, kAtErrors, err);
    return kFailed;  // the linked buffers stay with the channel until the next request
  }
  CBufferPoolStatic* pool = static_cast<CBufferPoolStatic*>(genProIODescrPool);
  CBuffer* descr = pool != nullptr ? pool->Get(0) : nullptr;
  if (descr == nullptr || descr->address[0] == nullptr || descr->size[0] < kDescriptorBytes) {
    LUMO_ERROR(10, "%s: pIODescrBuffer == 0\n", name);
    Drop(descr);
    CIspCmdWrite16(cmd, kAtErrors, kErrLink);
    return kFailed;
  }
  u8* d = static_cast<u8*>(descr->address[0]);
  memset(d, 0, kDescriptorBytes);
  memcpy(d + 0, &id, 2);
  memcpy(d + 4, &stripRequests, 4);
  memcpy(d + 8, c + kAtJob, 20);
  memcpy(d + 28, c + kAtInputKind, 2);
  memcpy(d + 30, c + kAtWord38, 2);
  memcpy(d + 32, c + kAtWord40, 4);
  u32 const outputs = count;
  memcpy(d + 48, &outputs, 4);
  for (u32 i = 0; i < count; ++i) {
    memcpy(d + 56 + 40 * i, c + kAtOutputs + kOutputEntry * i, 32);
    u64 const b = (u64)(uintptr_t)g.outputs[i];
    memcpy(d + 56 + 40 * i + 32, &b, 8);
  }
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  m.count = 4;
  m.buffers[0] = g.input, m.buffers[1] = g.param, m.buffers[2] = g.meta, m.buffers[3] = descr;
  CPipe* pipe = record->pipes[kPipeGeneral];
  if (pipe == nullptr || pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0) {
    LUMO_ERROR(10, "%s: hGeneralProcessPipe full\n", name);
    descr->Release();
    CIspCmdWrite16(cmd, kAtErrors, kErrLink);
    return kFailed;
  }
  if (counted) ++stripRequests;
  // The pipe holds the input, parameters and metadata; the descriptor owns
  // the outputs.
  Drop(g.input), Drop(g.param), Drop(g.meta);
  for (CBuffer*& b : g.outputs) b = nullptr;
  descr->Release();
  return 0;
}

namespace {

// The generic request's layout: the error word (reply), the output count,
// the operation list, action list and output metadata descriptors, then
// the output entries (kind at 0, image descriptor at 12).
constexpr u32 kGenErrors = 14, kGenOutputCount = 16, kGenOperations = 20, kGenActions = 36, kGenMeta = 52,
              kGenOutputs = 88, kGenOutputEntry = 72, kGenOutputImageAt = 12, kGenOutputsMax = 16;
// Its descriptor is the request record the vision agent at the pipe's far
// end reads (sCIspGeneralProcessRequest): the time code, the operation
// list, action list and metadata buffers, the output count and the outputs.
constexpr u32 kGenDescriptorBytes = 176;
static_assert(sizeof(sCIspGeneralProcessRequest) <= kGenDescriptorBytes, "the request fits the descriptor");
static_assert(sCIspGeneralProcessRequest::kMaxData >= kGenOutputsMax, "every output has its place");
constexpr u32 kPipeGeneric = 3;

u32 GenericOutputPlanes(u32 kind) { return kind == 0 ? 2 : kind == 1 || kind == 3 || kind == 16 ? 1 : 0; }

}  // namespace

u32 CDSControllerVuno::GeneralProcessGenericCmd(uCIspCmd* cmd, u32 length) {
  unsigned long const ch = CIspChWordChannel(cmd->hdrCh.channel);
  sDSCChannelInfo* record = ChannelRecord(ch);
  if (length < kGenOutputs || record == nullptr) return kFailed;
  u8* const c = Bytes(cmd);
  u16 err = 0;
  CIspCmdWrite16(cmd, kGenErrors, 0);
  u16 const count = CIspCmdRead16(cmd, kGenOutputCount);
  auto refuse = [&](u16 bits) {
    CIspCmdWrite16(cmd, kGenErrors, bits);
    return 0u;  // the host reads the failure from the error word
  };
  if (count > kGenOutputsMax) return refuse(kErrMalformed);
  // The output entries the request names must lie in the command.
  if ((u64)kGenOutputs + (u64)count * kGenOutputEntry > length) {
    LUMO_ERROR(10, "%s: generic request: %u outputs, the %u-byte command holds %u\n", name, count, length,
               (length - kGenOutputs) / kGenOutputEntry);
    return refuse(kErrMalformed);
  }
  CBuffer* operations = nullptr;
  CBuffer* actions = nullptr;
  CBuffer* meta = nullptr;
  CBuffer* outputs[kGenOutputsMax] = {};
  auto releaseAll = [&] {
    Drop(operations), Drop(actions), Drop(meta);
    for (CBuffer*& b : outputs) Drop(b);
  };
  operations = GPLink(this, c + kGenOperations, 1, false);
  if (operations == nullptr) {
    LUMO_ERROR(10, "%s: operationList == 0\n", name);
    err |= kErrLink;
  }
  if (err == 0) {
    actions = GPLink(this, c + kGenActions, 1, false);
    if (actions == nullptr) {
      LUMO_ERROR(10, "%s: actionList == 0\n", name);
      err |= kErrLink;
    }
  }
  if (err == 0 && Read32(c, kGenMeta) != 0) {
    meta = GPLink(this, c + kGenMeta, 1, false);
    if (meta == nullptr) {
      LUMO_ERROR(10, "%s: outputMetaData == 0\n", name);
      err |= kErrLink;
    }
  }
  auto* video = static_cast<CBufferPoolDynamicDummy*>(videoDummyPool);
  for (u32 i = 0; i < count && err == 0; ++i) {
    u8 const* e = c + kGenOutputs + kGenOutputEntry * i;
    u32 const planes = GenericOutputPlanes(Read16(e, 0));
    if (planes == 0) err |= kErrMalformed;
    outputs[i] = planes != 0 && video != nullptr ? GPLink(this, e + kGenOutputImageAt, planes, true, video) : nullptr;
    if (outputs[i] == nullptr) {
      LUMO_ERROR(10, "%s: pOutputBuffer[%d] == 0\n", name, (int)i);
      err |= kErrLink;
    }
  }
  CBuffer* descr = nullptr;
  if (err == 0) {
    descr = genProcInfoPool != nullptr ? static_cast<CBufferPoolStatic*>(genProcInfoPool)->Get(0) : nullptr;
    if (descr == nullptr || descr->address[0] == nullptr || descr->size[0] < kGenDescriptorBytes) {
      LUMO_ERROR(10, "%s: pIODescrBuffer == 0\n", name);
      Drop(descr);
      err |= kErrLink;
    }
  }
  if (err != 0) {
    releaseAll();
    return refuse(err);
  }
  sCIspGeneralProcessRequest q;
  memset(&q, 0, sizeof q);
  q.time = IspTimeCodeGet();
  q.processList = operations, q.operationList = actions, q.third = meta;
  q.dataCount = count;
  for (u32 i = 0; i < count; ++i) q.data[i] = outputs[i];
  memset(descr->address[0], 0, kGenDescriptorBytes);
  memcpy(descr->address[0], &q, sizeof q);
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = descr;
  CPipe* pipe = record->pipes[kPipeGeneric];
  int const posted = pipe != nullptr ? pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0) : -1;
  // The message holds its own reference to the descriptor, which owns the
  // request's buffers.
  descr->Release();
  if (posted != 0) {
    LUMO_ERROR(10, "%s: hGeneralProcessPipe full\n", name);
    releaseAll();
    CIspCmdWrite16(cmd, kGenErrors, kErrLink);
    return kFailed;
  }
  return 0;
}
