// Channel commands of the camera controller's base layer for host buffers,
// raw reprocessing, replay, the frame history and still capture. Every host
// buffer a command names is checked against the shared host window before it
// is linked or read.
#include <stddef.h>
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "common/controller/target/CDSControllerBaseLimits.h"
#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/Framevault/CFramevaultVodo.h"
#include "filters/IC/CICBase.h"
#include "filters/LSC/CLSC2.h"
#include "filters/MotionCapture/CMotionCaptureSNC.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CBufferPoolDynamicManager.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CEnvironment.h"
#include "rtxcapi.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

using namespace dscfilters;

namespace {

constexpr u32 kFailed = 0xFFFFFFFFu;

char const* Suffix(int rc) { return rc != 0 ? "--- FAILED!!!" : ""; }

struct sCtx {
  CDSControllerBase* self;
  uCIspCmd* cmd;
  u32 length;
  unsigned long ch;
  sDSCChannelInfo* record;
  u32 U32(u32 at) const { return CIspCmdRead32(cmd, at); }
  u16 U16(u32 at) const { return CIspCmdRead16(cmd, at); }
  u8 U8(u32 at) const { return reinterpret_cast<u8 const*>(cmd)[at]; }
  u64 U64(u32 at) const { return (u64)U32(at) | (u64)U32(at + 4) << 32; }
};

sCtx Ctx(CDSControllerBase* self, sDSCChannelInfo* record, uCIspCmd* cmd, u32 length) {
  sCtx c;
  c.self = self;
  c.cmd = cmd;
  c.length = length;
  c.ch = record->channel;
  c.record = record;
  return c;
}

CICBase* ICOf(sCtx const& c) { return IC(c.self->ImageFlow(), c.ch); }
// The controller's frame history when the generation controller gave it
// one, else the image flow's.
CFramevault* FramevaultOf(sCtx const& c, CFramevault* own) {
  if (own != nullptr) return own;
  return c.self->ImageFlow() != nullptr ? c.self->ImageFlow()->FramevaultGet() : nullptr;
}

// A host buffer reference of a command: address, size, optional third word
// and tag. Linked into the controller's dummy pool only when the whole range
// lies in the host's shared window; null otherwise (logged).
CBuffer* HostBufferLink(sCtx const& c, char const* what, u32 address, u32 size, u32 third, u64 tag) {
  CBufferPoolDynamicDummy* pool = c.self->DummyPool();
  if (address == 0 || size == 0) return nullptr;
  eLumoHostRegion where = lumoHostMemoryCheck(address, size, 0);
  if (where != LUMO_HOST_REGION_OK) {
    LUMO_ERROR(c.self->DbgLevelGet(), "[%s] CH = 0x%zx %s %#x [%u bytes] refused: %s\n", c.self->Name(), (size_t)c.ch, what, address, size,
             lumoHostRegionString(where));
    return nullptr;
  }
  if (pool == nullptr) return nullptr;
  void* addresses[1] = {(void*)(uintptr_t)address};
  unsigned long sizes[1] = {size};
  unsigned long strides[1] = {third};
  unsigned long payloads[1] = {size};
  CBuffer* b = pool->BufferLink(tag, 1, addresses, sizes, strides, payloads);
  if (b == nullptr) LUMO_ERROR(c.self->DbgLevelGet(), "[%s] CH = 0x%zx %s %#x not linked\n", c.self->Name(), (size_t)c.ch, what, address);
  return b;
}

}  // namespace

// ---- host buffers ----

u32 CDSControllerBase::CmdBufferReturn(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  c.self->BufferReturn(c.record);
  if (c.record->dualFlow)
    if (sDSCChannelInfo* other = c.self->ChannelRecord(c.ch == 0 ? 1 : 0)) c.self->BufferReturn(other);
  return 0;
}

u32 CDSControllerBase::CmdBufferRecycleModeSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  if (!c.record->recyclingOn) c.record->recycleEmptyOnly = c.U32(12) != 0;
  c.self->Print("[%s] CH = 0x%x   Dynamic Buffers Recycling Mode Set [%s] %s\n", c.self->Name(), cmd->hdrCh.channel,
                c.record->recycleEmptyOnly ? "EMPTY ONLY" : "ALL", "");
  return 0;
}

u32 CDSControllerBase::CmdBufferRecycleStart(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  c.self->BufferRecycleStart(c.record);
  return 0;
}

u32 CDSControllerBase::CmdBufferRecycleStop(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  c.self->BufferRecycleStop(c.record);
  return 0;
}

u32 CDSControllerBase::CmdBufferPoolConfigGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  // The descriptions are made in a whole-size copy and only the entries
  // that fit the host's buffer go back: the host's count does not size it.
  sCIspCmdChBufferPoolInfoGet info;
  memset(&info, 0, sizeof info);
  memcpy(&info, cmd, length < sizeof info ? length : sizeof info);
  u32 const written = c.self->BufferPoolInfoGet(c.record, &info);
  u32 const room = (length - (u32)offsetof(sCIspCmdChBufferPoolInfoGet, entry)) / (u32)sizeof info.entry[0];
  u32 const back = written < room ? written : room;
  memcpy(reinterpret_cast<u8*>(cmd) + offsetof(sCIspCmdChBufferPoolInfoGet, entry), info.entry,
         back * sizeof info.entry[0]);
  return 0;
}

u32 CDSControllerBase::CmdBufferPoolConfigSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  // Worked on a copy: the layout rules write the compression type back.
  sCIspCmdChBufferPoolInfoSet info;
  memcpy(&info, cmd, sizeof info);
  c.self->BufferPoolConfig(c.record, &info);
  return 0;
}

u32 CDSControllerBase::CmdBufferPoolReturn(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 number = c.U32(12);
  u32 slot = number % 31;
  c.self->Print("[%s] CH = 0x%x   Return pool %d\n", c.self->Name(), cmd->hdrCh.channel, (int)slot);
  // Slots 29 and 30 of the modulus lie past the pool table: no pool there.
  CBufferPool* pool = c.record->pools != nullptr && slot < kPoolSlots ? (CBufferPool*)c.record->pools[slot] : nullptr;
  CBufferPoolDynamicManager* manager = c.self->PoolManager();
  if (pool != nullptr && manager != nullptr) {
    manager->Recycle(number, CBufferPoolDynamicManager::kRecycleOff);
    for (long n = pool->BufferInPoolGet(); n > 0; --n) {
      CBuffer* b = pool->Get(0);
      if (b == nullptr) break;
      b->Release();
    }
    manager->Recycle(number, c.record->recycleEmptyOnly ? CBufferPoolDynamicManager::kRecycleEmpty
                                                        : CBufferPoolDynamicManager::kRecycleAll);
  }
  // The lens controller's recovery after the last output's pool came back
  // is not part of this image's lens controller.
  return 0;
}

u32 CDSControllerBase::CmdSetFileLoad(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 address = c.U32(12), size = c.U32(16);
  eLumoHostRegion where = lumoHostMemoryCheck(address, size, 4);
  if (where != LUMO_HOST_REGION_OK || size < dsclimits::kSetFileHeaderSize) {
    LUMO_ERROR(c.self->DbgLevelGet(), "[%s] CH = 0x%x set file %#x [%u bytes] refused: %s\n", c.self->Name(), cmd->hdrCh.channel, address,
             size, where != LUMO_HOST_REGION_OK ? lumoHostRegionString(where) : "shorter than its header");
    return kFailed;
  }
  if (CMMU::instance != nullptr) CMMU::instance->WireShared(address, size, 0, __LINE__, false);
  int rc = c.self->SetFileLoad(c.record, (void const*)(uintptr_t)address, size);
  if (CMMU::instance != nullptr) CMMU::instance->UnwireShared(address, size, 0, __LINE__);
  return rc == 0 ? 0 : kFailed;
}

// ---- raw reprocessing ----

// The first section of host metadata (offset at byte 20): its u16 raw pixel
// format, the reprocess kind written into its second u16.
static void ReprocessKindWrite(sDSCChannelInfo* r, CBuffer* metadata, u32 address, u32 size) {
  if (metadata == nullptr || size < 24) return;
  u8* m = reinterpret_cast<u8*>((uintptr_t)address);
  u32 section;
  memcpy(&section, m + 20, 4);
  if (section == 0 || section > size || size - section < 4) return;
  u16 format, kind;
  memcpy(&format, m + section, 2);
  r->rawPixelFormat = format;
  if (dsclimits::ReprocessKind(format, &kind)) memcpy(m + section + 2, &kind, 2);
}

u32 CDSControllerBase::CmdRawFrameProcess(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 metaAddress = c.U32(32), metaSize = c.U32(36);
  if (metaAddress != 0 && lumoHostMemoryCheck(metaAddress, metaSize, 0) == LUMO_HOST_REGION_OK) {
    if (CMMU::instance != nullptr) CMMU::instance->WireShared(metaAddress, metaSize, 0, __LINE__, false);
    c.self->RawReprocessMetadataProcess((void const*)(uintptr_t)metaAddress, metaSize);
    if (CMMU::instance != nullptr) CMMU::instance->UnwireShared(metaAddress, metaSize, 0, __LINE__);
  }
  if (length >= 112 && c.U32(96) != 0 && c.U32(100) != 0) {
    CBuffer* second = HostBufferLink(c, "second metadata", c.U32(96), c.U32(100), 0, c.U64(104));
    if (second != nullptr) {
      c.self->RawReprocessMetadataProcess((void const*)(uintptr_t)c.U32(96), c.U32(100));
      second->Release();
    }
  }
  CBuffer* raw = HostBufferLink(c, "raw input", c.U32(12), c.U32(16), c.U32(20), c.U64(24));
  CBuffer* meta = HostBufferLink(c, "metadata", metaAddress, metaSize, 0, c.U64(40));
  CBuffer* out = c.U32(48) != 0 ? HostBufferLink(c, "output", c.U32(52), c.U32(56), c.U32(48), c.U64(60)) : nullptr;
  ReprocessKindWrite(c.record, meta, metaAddress, metaSize);
  c.self->RawReprocessConfigurationUpdate(c.record, meta, false);
  if (CLSC2* lsc = LSC(c.self->ImageFlow(), c.ch)) lsc->ConfigRawReprocessLSC(nullptr, meta, nullptr, true);
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  m.count = 3;
  m.buffers[0] = raw;
  m.buffers[1] = meta;
  m.buffers[2] = out;
  CPipe* pipe = c.record->pipes[0];
  if (pipe == nullptr || pipe->Post(reinterpret_cast<lumoMsg const*>(&m), -1) != 0)
    LUMO_ERROR(c.self->DbgLevelGet(), "[%s] CH = 0x%x reprocess pipe refused the frame\n", c.self->Name(), cmd->hdrCh.channel);
  CBuffer* const linked[3] = {raw, meta, out};
  for (CBuffer* b : linked)
    if (b != nullptr) b->Release();
  KS_delay(0, 10);
  if (c.U16(92) != 0)
    if (CAlgoControl* ac = AlgoControlOf(c.self->ImageFlow())) ac->ReProcessingGo(c.ch);
  c.self->Print("[%s] CH = 0x%x   Raw processing, pRaw = %p, meta = %p, output = %p\n", c.self->Name(),
                cmd->hdrCh.channel, (void*)raw, (void*)meta, (void*)out);
  return 0;
}

static u32 RawProcessOnOff(CDSControllerBase* self, sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, bool on) {
  sCtx c = Ctx(self, record, cmd, length);
  int rc = c.self->RawReprocessEnable(c.ch, on);
  if (CEnvironment::instance != nullptr) {
    CEnvironment::instance->reprocessFlag = on ? 1 : 0;
    if (on) CEnvironment::instance->reprocessFrameNumber = 0xFFFF;
  }
  // Lens positions and motion samples of the live stream do not belong to
  // the frames processed again, nor those of a reprocessing to the stream.
  if (CLensService::instance != nullptr) CLensService::instance->ResetLenXY();
  if (CMotionService::instance != nullptr) CMotionService::instance->Reset();
  return rc == 0 ? 0 : kFailed;
}
u32 CDSControllerBase::CmdRawFrameProcessStart(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  return RawProcessOnOff(this, record, cmd, length, true);
}
u32 CDSControllerBase::CmdRawFrameProcessStop(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  return RawProcessOnOff(this, record, cmd, length, false);
}

u32 CDSControllerBase::CmdRawFrameProcessGo(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CAlgoControl* ac = AlgoControlOf(c.self->ImageFlow());
  return ac != nullptr && ac->ReProcessingGo(c.ch) == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdRawFrameProcessStillFlow(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  if (CAlgoControl* ac = AlgoControlOf(c.self->ImageFlow())) ac->PropertyWrite(c.ch, 0x1417, c.U32(12));
  return 0;
}

// ---- replay ----

u32 CDSControllerBase::CmdReplay(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  char file[257], second[257];
  memcpy(file, reinterpret_cast<u8 const*>(cmd) + 12, 256);
  memcpy(second, reinterpret_cast<u8 const*>(cmd) + 280, 256);
  file[256] = second[256] = 0;
  u32 frames = c.U32(268), loopback = c.U32(272), option = c.U32(276);
  if (option != 1 && option != 2) option = 0;
  visionResizeOn = 0;
  c.record->inputMode = 2;
  CBuffer* raw = nullptr;
  CBuffer* meta = nullptr;
  int rc;
  if (file[0] == 0) {
    // Replay from host buffers: both must be given and lie in the window.
    raw = HostBufferLink(c, "replay raw", c.U32(536), c.U32(540), c.U32(544), c.U64(548));
    meta = HostBufferLink(c, "replay metadata", c.U32(556), c.U32(560), 0, c.U64(564));
  }
  CICBase* ic = ICOf(c);
  if (file[0] == 0 && (raw == nullptr || meta == nullptr)) {
    LUMO_ERROR(c.self->DbgLevelGet(), "[%s] CH = 0x%x replay without its raw and metadata buffers\n", c.self->Name(), cmd->hdrCh.channel);
    rc = -1;
  } else {
    // Motion samples stop reaching the capture objects while the replay is
    // set up, so none lands between the live frames and the stored ones.
    CImageFlow* const flow = c.self->ImageFlow();
    CMotionCaptureBase* const motion =
        flow != nullptr ? static_cast<CMotionCaptureBase*>(flow->MotionCaptureGet()) : nullptr;
    if (motion != nullptr) motion->MotionDataPostPause();
    rc = ic != nullptr ? ic->Replay(c.ch, file, frames, loopback != 0, option, second, raw, meta) : -1;
    if (motion != nullptr) motion->MotionDataPostUnpause();
  }
  // The capture object replays from the linked buffers and gives them back
  // when the replay ends; a replay that did not start gives them back now.
  if (rc != 0) {
    if (raw != nullptr) raw->Release();
    if (meta != nullptr) meta->Release();
  }
  c.self->Print("[%s] CH = 0x%x   Replay [%s, %d, loopback %d] %s\n", c.self->Name(), cmd->hdrCh.channel, file,
                (int)frames, (int)loopback, Suffix(rc));
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdYUVReplayEnable(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u8 enable = c.U8(12);
  if (CAlgoControl* ac = AlgoControlOf(c.self->ImageFlow())) ac->YUVReplayEnable(c.ch, enable != 0);
  c.self->Print("[%s] CH = 0x%zx YUV replay enable=%d\n", c.self->Name(), (size_t)cmd->hdrCh.channel, enable);
  return 0;
}

// The visual-inertial odometry switch. The image flow's own suspend and
// resume of it have nothing to do in this generation.
u32 CDSControllerBase::CmdVIOSuspendResume(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 const suspend = c.U32(12);
  if (CAlgoControl* ac = AlgoControlOf(c.self->ImageFlow())) ac->VIOEnable(c.ch, suspend == 0);
  c.self->Print("[%s] CH = 0x%zx VIO set suspend: %d\n", c.self->Name(), (size_t)cmd->hdrCh.channel, (int)suspend);
  return 0;
}

u32 CDSControllerBase::CmdReplaySifDMAEnable(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CICBase* ic = ICOf(c);
  return ic != nullptr && ic->ReplaySifDMAEn(c.ch, c.U32(12) != 0) == 0 ? 0 : kFailed;
}

// ---- frame history ----

u32 CDSControllerBase::CmdFramevaultDepthSet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CFramevault* fv = FramevaultOf(c, frameHistory);
  u16 depth = c.U16(12), scheme = c.U16(14);
  int rc = fv != nullptr ? fv->DepthSet(c.ch, depth, scheme) : -1;
  c.self->Print("[%s] CH = 0x%x   Framevault Depth Set [%u %u] %s\n", c.self->Name(), cmd->hdrCh.channel, depth, scheme,
                Suffix(rc));
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdFramevaultCaptureNow(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u16 retain = c.U16(12), count = c.U16(14), mode = c.U16(16), type = c.U16(28);
  if (count > 8 || length < 30u + 2u * count) {
    LUMO_ERROR(c.self->DbgLevelGet(), "[%s] CH = 0x%x capture request of %u entries refused\n", c.self->Name(), cmd->hdrCh.channel, count);
    return kFailed;
  }
  sFramevaultSnapShot r;
  memset(&r, 0, sizeof r);
  r.channelWord = cmd->hdrCh.channel;
  r.retain = retain;
  r.frameCount = count;
  r.selectionType = mode;
  r.timestamp = c.U64(20);
  // The pending request id is the AE bracketing mode the host set last.
  u32 const pending = (u32)c.record->aeBracketingMode;
  r.bracketingMode = pending;
  r.captureFlags = pending != 0xFFFFFFFFu ? 1u << 17 : 0;
  r.explicitList = type;
  for (u16 i = 0; i < count; ++i) {
    r.frameIndex[i] = c.U8(30 + 2 * i);
    r.frameType[i] = c.U8(31 + 2 * i);
  }
  CFramevault* fv = FramevaultOf(c, frameHistory);
  int rc = fv != nullptr ? fv->SnapShot(c.ch, r) : -1;
  c.record->aeBracketingMode = -1;
  c.self->Print("[%s] CH = 0x%x Framevault retain %u Frames %u mode %u type %u %s\n", c.self->Name(),
                cmd->hdrCh.channel, retain, count, mode, type, Suffix(rc));
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdFramevaultAttachOldFrame(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CFramevault* fv = FramevaultOf(c, frameHistory);
  u16 v = c.U16(12);
  int rc = fv != nullptr ? fv->PropertyWrite(c.ch, 0xD00, v) : -1;
  c.self->Print("[%s] CH = 0x%x   Framevault Attach Raw/Meta  [%u] %s\n", c.self->Name(), cmd->hdrCh.channel, v,
                Suffix(rc));
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdFramevaultSuspendQueue(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CFramevault* fv = FramevaultOf(c, frameHistory);
  u16 v = c.U16(12);
  int rc = fv != nullptr ? fv->SuspendQueue(c.ch, v) : -1;
  c.self->Print("[%s] CH = 0x%x   Framevault Suspend Queue [%u] %s\n", c.self->Name(), cmd->hdrCh.channel, v,
                Suffix(rc));
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdFramevaultPTSRangeGet(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CFramevault* fv = FramevaultOf(c, frameHistory);
  u64 oldest = 0, newest = 0;
  int rc = fv != nullptr ? fv->PTSRangeGet(c.ch, &oldest, &newest) : -1;
  CIspCmdWrite32(cmd, 12, (u32)oldest);
  CIspCmdWrite32(cmd, 16, (u32)(oldest >> 32));
  CIspCmdWrite32(cmd, 20, (u32)newest);
  CIspCmdWrite32(cmd, 24, (u32)(newest >> 32));
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdMinFrameSkippingRatio(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 ratio = c.U32(12);
  c.record->minimumFrameSkippingRatio = ratio;
  CFramevault* fv = FramevaultOf(c, frameHistory);
  int rc = fv != nullptr ? fv->EnqueueFrameEnable(c.ch, ratio < 2, CIspChWordIsMulti(cmd->hdrCh.channel)) : -1;
  c.self->Print("[%s] CH = 0x%x Min Frame Skipping Ratio Master [%u] %s\n", c.self->Name(), cmd->hdrCh.channel, ratio,
                Suffix(rc));
  return 0;
}

// ---- capture ----

u32 CDSControllerBase::CmdCaptureNow(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 options = c.U32(12);
  CICBase* ic = ICOf(c);
  return ic != nullptr && ic->CaptureNow(c.ch, &options) == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdCapturePrepare(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u32 prepare = c.U32(12);
  int rc = 0;
  if (c.record->startedFlag && prepare == 1) {
    CAENorrow* ae = AE(c.self->ImageFlow(), c.ch);
    CICBase* ic = ICOf(c);
    rc = ae != nullptr ? ae->ConvergeAndSaveAEParams(c.ch, false, true) : -1;
    rc |= ic != nullptr ? ic->CapturePrepare(c.ch, 0, true) : -1;
    c.record->capturePrepared = 1;
  } else {
    *extraStatus = 1;
  }
  c.self->Print("[%s] CH = 0x%x   Command Prepare [%u] %d\n", c.self->Name(), cmd->hdrCh.channel, prepare,
                (int)*extraStatus);
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdQudraFullResCaptureEnable(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  u16 mode = c.U16(12);
  if (mode <= 2) c.record->quadraCaptureMode = mode;
  CICBase* ic = ICOf(c);
  if (ic == nullptr) return kFailed;
  int rc = ic->QudraFullResCaptureEnable(c.ch, mode);
  if (c.record->quadraCaptureMode != 1) return rc == 0 ? 0 : kFailed;
  CAENorrow* ae = AE(c.self->ImageFlow(), c.ch);
  rc |= ae != nullptr ? ae->ContextSwitchConfig(c.ch, 0, true) : -1;
  sCICHwInfo hw;
  memset(&hw, 0, sizeof hw);
  rc |= ic->HwInfoGet(c.ch, &hw, false);
  u8 const* hwBytes = reinterpret_cast<u8 const*>(&hw);
  if (hwBytes[84] == 0) return rc == 0 ? 0 : kFailed;
  sCICConfigurationGet entry;
  memset(&entry, 0, sizeof entry);
  rc |= ic->ConfigurationGet(c.ch, c.record->currentConfiguration, 4, &entry);
  sAEMainFlashParams p;
  memset(&p, 0, sizeof p);
  if (ae != nullptr) rc |= ae->MainFlashParamsGet(c.ch, &p);
  u32 hw144;
  memcpy(&hw144, hwBytes + 144, 4);
  u32 x = hw144 / 2;
  u64 divisor = x != 0 ? (u64)((x + 999) / x) * entry.lineLength : 0;
  p.words[2] = (divisor != 0 ? (u32)(entry.pixelClock / divisor) : 0) + 1;
  p.words[4] = (u32)((u64)entry.pixelClock * 8 / 125);
  if (ae != nullptr) rc |= ae->MainFlashParamsSet(c.ch, &p, true);
  return rc == 0 ? 0 : kFailed;
}

u32 CDSControllerBase::CmdQuadraFullResCaptureConfig(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32* extraStatus) {
  sCtx c = Ctx(this, record, cmd, length);
  CICBase* ic = ICOf(c);
  return ic != nullptr && ic->QuadraFullResCaptureConfig(c.ch, c.U8(12) != 0) == 0 ? 0 : kFailed;
}

// The handlers and the bytes of the command each reads or writes (a
// shorter command is refused before its handler runs).
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsBuffers[] = {
    {CISP_CMD_CH_BUFFER_RETURN, 12, &CDSControllerBase::CmdBufferReturn},
    {CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET, 16, &CDSControllerBase::CmdBufferRecycleModeSet},
    {CISP_CMD_CH_BUFFER_RECYCLE_START, 12, &CDSControllerBase::CmdBufferRecycleStart},
    {CISP_CMD_CH_BUFFER_RECYCLE_STOP, 12, &CDSControllerBase::CmdBufferRecycleStop},
    {CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 16, &CDSControllerBase::CmdBufferPoolConfigGet},
    {CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, sizeof(sCIspCmdChBufferPoolInfoSet), &CDSControllerBase::CmdBufferPoolConfigSet},
    {CISP_CMD_CH_BUFFER_POOL_RETURN, 16, &CDSControllerBase::CmdBufferPoolReturn},
    {CISP_CMD_CH_SET_FILE_LOAD, 20, &CDSControllerBase::CmdSetFileLoad},
    {CISP_CMD_CH_RAW_FRAME_PROCESS, 94, &CDSControllerBase::CmdRawFrameProcess},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_START, 12, &CDSControllerBase::CmdRawFrameProcessStart},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, &CDSControllerBase::CmdRawFrameProcessStop},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_GO, 12, &CDSControllerBase::CmdRawFrameProcessGo},
    {CISP_CMD_CH_RAW_FRAME_PROCESS_STILL_FLOW, 16, &CDSControllerBase::CmdRawFrameProcessStillFlow},
    {CISP_CMD_CH_REPLAY, 572, &CDSControllerBase::CmdReplay},
    {CISP_CMD_CH_YUV_REPLAY_ENABLE, 13, &CDSControllerBase::CmdYUVReplayEnable},
    {CISP_CMD_CH_REPLAY_SIFDMA_ENABLE, 16, &CDSControllerBase::CmdReplaySifDMAEnable},
    {CISP_CMD_CH_FRAMEVAULT_DEPTH_SET, 16, &CDSControllerBase::CmdFramevaultDepthSet},
    {CISP_CMD_CH_FRAMEVAULT_CAPTURE_NOW, 30, &CDSControllerBase::CmdFramevaultCaptureNow},
    {CISP_CMD_CH_FRAMEVAULT_ATTACH_OLD_FRAME, 14, &CDSControllerBase::CmdFramevaultAttachOldFrame},
    {CISP_CMD_CH_FRAMEVAULT_SUSPEND_QUEUE, 14, &CDSControllerBase::CmdFramevaultSuspendQueue},
    {CISP_CMD_CH_FRAMEVAULT_PTS_RANGE_GET, 28, &CDSControllerBase::CmdFramevaultPTSRangeGet},
    {CISP_CMD_CH_MIN_FRAME_SKIPPING_RATIO, 16, &CDSControllerBase::CmdMinFrameSkippingRatio},
    {CISP_CMD_CH_CAPTURE_NOW, 16, &CDSControllerBase::CmdCaptureNow},
    {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 16, &CDSControllerBase::CmdCapturePrepare},
    {CISP_CMD_CH_QUDRA_FULL_RES_CAPTURE_ENABLE, 14, &CDSControllerBase::CmdQudraFullResCaptureEnable},
    {CISP_CMD_CH_QUADRA_FULL_RES_CAPTURE_CONFIG, 13, &CDSControllerBase::CmdQuadraFullResCaptureConfig},
    {CISP_CMD_CH_VIO_SET_SUSPEND_RESUME, 16, &CDSControllerBase::CmdVIOSuspendResume},
};
const u32 CDSControllerBase::channelCmdsBuffersCount = sizeof channelCmdsBuffers / sizeof channelCmdsBuffers[0];
