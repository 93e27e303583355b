// The host's face-detection commands (group 0x0d): live detection through
// the controller's face-detection control and the channel's face-detection
// processor, the detection window in thousandths of the picture, and the
// offline mode over the face-detection engine filter.
#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/FD/CFaceDetection.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHostWindow.h"
#include "lumo/lumoMsg.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CPipe.h"
#include <string.h>

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
// The engine filter's modes.
enum : u32 { kEngineStreaming = CBEFDProcVuno::kModeStreaming, kEngineOffline = CBEFDProcVuno::kModeOffline };
// The face-detection state of the record (disabled, enabled, started).
enum : u32 { kFDDisabled = 0 };
// The first failing result of a chain of calls, else 0.
u32 First(u32 a, int b) { return a != 0 ? a : (u32)b; }
// Thousandths of `extent` that `v` is, rounded.
u32 Thousandths(u64 v, u64 extent) { return extent == 0 ? 0 : (u32)((v * 1000 + extent / 2) / extent); }

// The offline detection request: u16 input width at +12 and height at +14,
// u32 input format at +16 (0 luma and interleaved chroma planes, 1 luma
// only), two input planes {u32 address, u32 size, u32 line stride, u64 tag}
// at +20 and +40, s32 orientation at +60, the output map buffer {u32
// address, u32 size, u64 tag} at +64, the crop of the input {u32 x, y,
// width, height} at +80 and the map size {u16 width, height} at +96. The
// face result of the frame goes to the channel's face-result buffers with
// the output's tag (its low 32 bits) as its frame id.
enum : u32 {
  kOfflineWidth = 12,
  kOfflineHeight = 14,
  kOfflineFormat = 16,
  kOfflinePlanes = 20,
  kOfflinePlaneBytes = 20,
  kOfflineOutput = 64,
  kOfflineCrop = 80,
  kOfflineMapWidth = 96,
  kOfflineMapHeight = 98,
  kOfflineBytes = 100,
};
enum : u32 { kOfflineTwoPlanes = 0, kOfflineOnePlane = 1 };

// Why an offline request cannot be run on the buffers it names (written to
// `why`), or null when every size and buffer holds what the engine reads
// and writes.
char const* OfflineRequestRefusal(u8 const* b, CBEFDProcVuno* engine, unsigned long ch, char* why, u32 whySize) {
  u32 const w = UnalignedLoad<u16>(b + kOfflineWidth), h = UnalignedLoad<u16>(b + kOfflineHeight);
  u32 const planes = UnalignedLoad<u32>(b + kOfflineFormat) == kOfflineTwoPlanes ? 2 : 1;
  // The processor takes the input size and twice it as 16-bit values.
  if (w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF) {
    lumo_snprintf(why, whySize, "input %u x %u", w, h);
    return why;
  }
  u32 const cx = UnalignedLoad<u32>(b + kOfflineCrop), cy = UnalignedLoad<u32>(b + kOfflineCrop + 4),
            cw = UnalignedLoad<u32>(b + kOfflineCrop + 8), chh = UnalignedLoad<u32>(b + kOfflineCrop + 12);
  if (cw == 0 || chh == 0 || (u64)cx + cw > w || (u64)cy + chh > h) {
    lumo_snprintf(why, whySize, "crop %u,%u %u x %u of %u x %u", cx, cy, cw, chh, w, h);
    return why;
  }
  for (u32 p = 0; p < planes; ++p) {
    u8 const* r = b + kOfflinePlanes + p * kOfflinePlaneBytes;
    u32 const address = UnalignedLoad<u32>(r), size = UnalignedLoad<u32>(r + 4), stride = UnalignedLoad<u32>(r + 8);
    // The engine reads each plane's lines at a 16-bit stride: the luma plane
    // has h lines, the chroma plane half as many, each w bytes.
    u32 const lines = p == 0 ? h : (h + 1) / 2;
    u64 const need = (u64)stride * (lines - 1) + w;
    if (stride < w || stride > 0xFFFF) {
      lumo_snprintf(why, whySize, "plane %u stride %u for width %u", p, stride, w);
      return why;
    }
    if (size < need) {
      lumo_snprintf(why, whySize, "plane %u of %u bytes (%llu needed)", p, size, (unsigned long long)need);
      return why;
    }
    eLumoHostRegion const where = lumoHostMemoryCheck(address, size, 0);
    if (where != LUMO_HOST_REGION_OK) {
      lumo_snprintf(why, whySize, "plane %u %#x [%u bytes]: %s", p, address, size, lumoHostRegionString(where));
      return why;
    }
  }
  // PRE only scales down: the map is at most the crop.
  u32 const mw = UnalignedLoad<u16>(b + kOfflineMapWidth), mh = UnalignedLoad<u16>(b + kOfflineMapHeight);
  if (mw == 0 || mh == 0 || mw > cw || mh > chh) {
    lumo_snprintf(why, whySize, "map %u x %u for crop %u x %u", mw, mh, cw, chh);
    return why;
  }
  u16 m[4] = {};
  sBTRect const crop = {cx, cy, cw, chh};
  if (engine->QueryMapSize(ch, (u16)w, (u16)h, crop, (u16)mw, (u16)mh, &m[0], &m[1], &m[2], &m[3]) != 0 || m[0] == 0 ||
      m[1] == 0) {
    lumo_snprintf(why, whySize, "map %u x %u gives no PRE map", mw, mh);
    return why;
  }
  // The output holds the map header, the PRE maps from the first 64-byte
  // boundary after it and the TME result behind them.
  u32 const address = UnalignedLoad<u32>(b + kOfflineOutput), size = UnalignedLoad<u32>(b + kOfflineOutput + 4);
  u64 const need = (u64)CBEFDProcVuno::kMapHeaderBytes + 63 + CNHFD1p4Drv::PREMapBytes(m[0], m[1], m[2], m[3]) +
                   CNHFD1p4Drv::kTMEMapBytes;
  if (size < need) {
    lumo_snprintf(why, whySize, "output of %u bytes, %llu needed", size, (unsigned long long)need);
    return why;
  }
  eLumoHostRegion const where = lumoHostMemoryCheck(address, size, 0);
  if (where != LUMO_HOST_REGION_OK) {
    lumo_snprintf(why, whySize, "output %#x [%u bytes]: %s", address, size, lumoHostRegionString(where));
    return why;
  }
  return nullptr;
}
// The detector's mapping region of an offline request: map pixels are
// scaled by the crop over the map size and placed at the crop's offset, so
// the rectangles the host gets are in the lent frame's pixels and
// thousandths. The request has been checked: the sizes fit 15 bits.
sCBEFDProcMappingRegion OfflineMappingRegion(u8 const* b) {
  sCBEFDProcMappingRegion r;
  memset(&r, 0, sizeof r);
  u16 const w = UnalignedLoad<u16>(b + kOfflineWidth), h = UnalignedLoad<u16>(b + kOfflineHeight);
  r.firstOffset[0] = (i16)UnalignedLoad<u32>(b + kOfflineCrop);
  r.firstOffset[1] = (i16)UnalignedLoad<u32>(b + kOfflineCrop + 4);
  r.firstNumerator[0] = (u16)UnalignedLoad<u32>(b + kOfflineCrop + 8);
  r.firstNumerator[1] = (u16)UnalignedLoad<u32>(b + kOfflineCrop + 12);
  r.firstDenominator[0] = UnalignedLoad<u16>(b + kOfflineMapWidth);
  r.firstDenominator[1] = UnalignedLoad<u16>(b + kOfflineMapHeight);
  r.width = w, r.height = h;
  r.normalisedWidth = w, r.normalisedHeight = h;
  return r;
}
// Links the lent planes and map buffer, gives the engine filter the crop and
// map size and the detector the orientation, mapping region and map size,
// and posts the frame to the channel's offline face-detection pipe. The
// request has been checked (OfflineRequestRefusal).
int OfflineDetectionPost(CDSControllerBase* self, sDSCChannelInfo* record, u8 const* b, CBEFDProcVuno* engine) {
  char const* const name = self->Name();
  u32 const word = record->channel;
  unsigned long const ch = (unsigned long)record->channel;
  CBufferPoolDynamicDummy* pool = self->DummyPool();
  CPipe* pipe = record->pipes[1];
  if (pool == nullptr || pipe == nullptr) {
    CLogger::Print("[%s] CH = 0x%x   Offline FD: no buffer pool or pipe --- FAILED!!!\n", name, word);
    return -1;
  }
  u32 const format = UnalignedLoad<u32>(b + kOfflineFormat);
  u32 const planes = format == kOfflineTwoPlanes ? 2 : 1;
  auto link = [&](u32 at, u32 stride) -> CBuffer* {
    void* address[1] = {(void*)(uintptr_t)UnalignedLoad<u32>(b + at)};
    unsigned long size[1] = {UnalignedLoad<u32>(b + at + 4)}, strides[1] = {stride}, payload[1] = {size[0]};
    return pool->BufferLink(UnalignedLoad<u64>(b + at + (at == kOfflineOutput ? 8 : 12)), 1, address, size, strides,
                            payload);
  };
  CBuffer* linked[3] = {};
  for (u32 p = 0; p < planes; ++p) {
    u32 const at = kOfflinePlanes + p * kOfflinePlaneBytes;
    linked[p] = link(at, UnalignedLoad<u32>(b + at + 8));
  }
  linked[2] = link(kOfflineOutput, 0);
  auto releaseAll = [&]() {
    for (CBuffer* l : linked)
      if (l != nullptr) l->Release();
  };
  if (linked[0] == nullptr || (planes == 2 && linked[1] == nullptr) || linked[2] == nullptr) {
    CLogger::Print("[%s] CH = 0x%x   Offline FD: host buffers not linked --- FAILED!!!\n", name, word);
    releaseAll();
    return -1;
  }
  u16 const w = UnalignedLoad<u16>(b + kOfflineWidth), h = UnalignedLoad<u16>(b + kOfflineHeight);
  sBTRect const crop = {UnalignedLoad<u32>(b + kOfflineCrop), UnalignedLoad<u32>(b + kOfflineCrop + 4),
                        UnalignedLoad<u32>(b + kOfflineCrop + 8), UnalignedLoad<u32>(b + kOfflineCrop + 12)};
  u16 m[4] = {};
  int rc = engine->SetCropRegion(ch, w, h, crop, w, false, true);
  if (rc == 0) rc = engine->SetOutputImage(ch, UnalignedLoad<u16>(b + kOfflineMapWidth),
                                           UnalignedLoad<u16>(b + kOfflineMapHeight), true);
  if (rc == 0) rc = engine->GetMapSize(ch, &m[0], &m[1], &m[2], &m[3]);
  if (CBEFDProcessorVuno* fd = record->faceDetection) {
    if (rc == 0) rc = fd->SetImageOrientation(UnalignedLoad<i32>(b + 60), true);
    if (rc == 0) rc = fd->SetRectMappingRegion(OfflineMappingRegion(b), true);
    if (rc == 0) rc = fd->SetInputImageSize(m[0], m[1], m[2], m[3], true);
  }
  if (rc != 0) {
    CLogger::Print("[%s] CH = 0x%x   Offline FD: the engine or detector refused the sizes --- FAILED!!!\n", name, word);
    releaseAll();
    return -1;
  }
  CBEFDProcVuno::sOfflineFrame frame = {};
  frame.frameId = UnalignedLoad<u32>(b + kOfflineOutput + 8);
  frame.format = format;
  frame.stride[0] = (u16)UnalignedLoad<u32>(b + kOfflinePlanes + 8);
  frame.stride[1] = planes == 2 ? (u16)UnalignedLoad<u32>(b + kOfflinePlanes + kOfflinePlaneBytes + 8) : 0;
  lumoMsgBuffRef msg;
  memset(&msg, 0, sizeof msg);
  msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE + sizeof frame);
  msg.count = 3;
  for (u32 i = 0; i < 3; ++i) msg.buffers[i] = linked[i];
  memcpy(msg.extra, &frame, sizeof frame);
  rc = pipe->Post(reinterpret_cast<lumoMsg const*>(&msg), -1);
  releaseAll();
  if (rc != 0) {
    CLogger::Print("[%s] CH = 0x%x   Offline FD: the offline pipe refused the frame --- FAILED!!!\n", name, word);
    return -1;
  }
  CLogger::Print("[%s] CH = 0x%x   Offline FD %u x %u, map %u x %u posted\n", name, word, w, h, m[0], m[1]);
  return 0;
}
}  // namespace

u32 CDSControllerBase::FaceDetectionCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32* extraStatus) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID, word = cmd->hdrCh.channel;
  unsigned long const ch = (unsigned long)record->channel;
  CBEFDProcessorVuno* const fd = record->faceDetection;
  auto noProcessor = [&]() {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: the channel has no face-detection processor\n", name, word, id);
    return kFailed;
  };
  switch (id) {
    case CISP_CMD_CH_FACE_DETECTION_START: return (u32)FDStart(record);
    case CISP_CMD_CH_FACE_DETECTION_STOP: return (u32)FDStop(record);
    case CISP_CMD_CH_FACE_DETECTION_DISABLE: return (u32)FDDisable(record);
    case CISP_CMD_CH_FACE_DETECTION_CONFIG_GET: return (u32)FDConfigGet(record, cmd);
    case CISP_CMD_CH_FACE_DETECTION_ENABLE: {
      u8 const v = b[12];
      u32 mask = (v & 1u) + ((v & 2u) ? 2u : 0u);
      if (mask == 0) mask = 3;
      record->faceDetectionMask = mask;
      Print("[%s] CH = 0x%x   FDEnableMask 0x%x\n", name, word, mask);
      return (u32)FDEnable(record);
    }
    case CISP_CMD_CH_FACE_DETECTION_CONFIG_SET: {
      // The host's face count, at least 1 and at most the record's maximum.
      u32 const maximum = record->faceDetectionParameters[0];
      u32 count = UnalignedLoad<u32>(b + 12);
      if (count > maximum) count = maximum;
      if (count < 1) count = 1;
      UnalignedStore<u32>(b + 12, count);
      u32 rc = (u32)FDConfigSet(record, cmd);
      bool const flagged = b[16] != 0 || b[17] != 0 || b[18] != 0;
      rc = First(rc, PropertyWrite(ch, 0x1B14, flagged ? 1 : 0));
      if (flagged) rc = First(rc, fd != nullptr ? fd->SetConfigurationFlags(b[18] != 0, b[17] != 0, b[16] != 0, count,
                                                                            true)
                                                : (int)noProcessor());
      return rc;
    }
    case CISP_CMD_CH_FACE_DETECTION_INPUT_SET: {
      u32 const w = UnalignedLoad<u32>(b + 12), h = UnalignedLoad<u32>(b + 16);
      // The processor takes the size and twice it as 16-bit values.
      if (w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF) {
        LUMO_ERR("[%s] CH = 0x%x FD input %u x %u refused\n", name, word, w, h);
        return kFailed;
      }
      record->faceDetectionSize[0] = w;
      record->faceDetectionSize[1] = h;
      u32 const rc = fd != nullptr ? (u32)fd->SetInputImageSize((u16)w, (u16)h, (u16)(2 * w), (u16)(2 * h), true)
                                   : noProcessor();
      Print("[%s] CH = 0x%x   FD Input Set %s\n", name, word, FailSuffix(rc));
      return rc;
    }
    case CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET: {
      i32 const orientation = UnalignedLoad<i32>(b + 12);
      if (CICBase* ic = ImageCapture(record)) ic->SetImageOrientation(ch, (u32)orientation);
      return fd != nullptr ? (u32)fd->SetImageOrientation(orientation, true) : noProcessor();
    }
    case CISP_CMD_CH_FACE_DETECTION_MODE_SET:
      return fd != nullptr ? (u32)fd->SetDetectionMode(b[12] == 0, true) : noProcessor();
    case CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET: {
      u16 const v[4] = {UnalignedLoad<u16>(b + 12), UnalignedLoad<u16>(b + 14), UnalignedLoad<u16>(b + 16),
                        UnalignedLoad<u16>(b + 18)};
      if (WindowParamsValidate(v)) {
        LUMO_ERR("[%s] CH = 0x%x FD window [%u, %u, %u, %u] refused\n", name, word, v[0], v[1], v[2], v[3]);
        *extraStatus = 2;
        return 1;
      }
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      record->faceDetectionRegion = {v[0], v[1], v[2], v[3]};
      record->faceDetectionWindow = record->faceDetectionRegion;
      return (u32)FDInputSizeConfig(record);
    }
    case CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET: {
      if (!ChannelCmdHasConfiguration(record, extraStatus)) return 0;
      // Back from the crop to thousandths of the window it was taken in,
      // kept a valid window whatever the rounding.
      sBTRect const w = record->previewWindow != nullptr ? *record->previewWindow : record->windowRectangles[0];
      sBTRect const& c = record->regionOfInterest;
      u32 x = Thousandths(c.x > w.x ? c.x - w.x : 0, w.width), y = Thousandths(c.y > w.y ? c.y - w.y : 0, w.height);
      u32 cw = Thousandths(c.width, w.width), chh = Thousandths(c.height, w.height);
      if (x > 999) x = 999;
      if (y > 999) y = 999;
      if (cw < 1) cw = 1;
      if (chh < 1) chh = 1;
      if (x + cw > 1000) cw = 1000 - x;
      if (y + chh > 1000) chh = 1000 - y;
      UnalignedStore<u16>(b + 12, (u16)x);
      UnalignedStore<u16>(b + 14, (u16)y);
      UnalignedStore<u16>(b + 16, (u16)cw);
      UnalignedStore<u16>(b + 18, (u16)chh);
      return 0;
    }
    case CISP_CMD_CH_FACE_DETECTION_OFFLINE: {
      u32 const format = UnalignedLoad<u32>(b + kOfflineFormat);
      // One line for each request whatever the controller's verbosity, short
      // enough for one log entry (an error line's file prefix leaves too
      // little room for the reason).
      if (format != kOfflineTwoPlanes && format != kOfflineOnePlane) {
        CLogger::Print("[%s] CH = 0x%x   Offline FD input format %u, nothing done\n", name, word, format);
        return 0;
      }
      CBEFDProcVuno* engine = FlowVuno() != nullptr ? FlowVuno()->FDProcMapGet() : nullptr;
      if (engine == nullptr) {
        CLogger::Print("[%s] CH = 0x%x   Offline FD: no face-detection engine --- FAILED!!!\n", name, word);
        return kFailed;
      }
      char why[80];
      if (OfflineRequestRefusal(b, engine, ch, why, sizeof why) != nullptr) {
        CLogger::Print("[%s] CH = 0x%x   Offline FD refused: %s --- FAILED!!!\n", name, word, why);
        return kFailed;
      }
      // The engine runs PRE on lent frames only between the offline start
      // and stop.
      if (!engine->PREControl() || !engine->Offline()) {
        CLogger::Print("[%s] CH = 0x%x   Offline FD: offline detection not started --- FAILED!!!\n", name, word);
        return kFailed;
      }
      return OfflineDetectionPost(this, record, b, engine) == 0 ? 0 : kFailed;
    }
    case CISP_CMD_CH_FACE_DETECTION_OFFLINE_START: {
      CBEFDProcVuno* engine = FlowVuno() != nullptr ? FlowVuno()->FDProcMapGet() : nullptr;
      bool const wasOff = record->faceDetectionState == kFDDisabled;
      FDEnable(record);
      FDStart(record);
      int rc = engine != nullptr ? engine->PREControlEnable(true) : -1;
      if (rc == 0) rc = engine->ModeSet(kEngineOffline, true);
      if (rc != 0) {
        // The engine cannot take offline frames: live detection stays as it was.
        LUMO_ERR("[%s] CH = 0x%x offline face detection start: the engine refused (%d)\n", name, word, rc);
        if (wasOff) {
          FDStop(record);
          FDDisable(record);
        }
        return kFailed;
      }
      return 0;
    }
    case CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP:
    default: {
      CBEFDProcVuno* engine = FlowVuno() != nullptr ? FlowVuno()->FDProcMapGet() : nullptr;
      int const rc = engine != nullptr ? engine->ModeSet(kEngineStreaming, true) : -1;
      FDStop(record);
      FDDisable(record);
      // The detector back to live input: the live maps' size (lent frames set
      // their own) and no mapping region, so that live results report no
      // lent frame's size or offset.
      u16 const* m = record->faceDetectionMapSizes;
      if (fd != nullptr && m[0] != 0 && m[1] != 0) fd->SetInputImageSize(m[0], m[1], m[2], m[3], true);
      if (fd != nullptr) {
        sCBEFDProcMappingRegion none;
        memset(&none, 0, sizeof none);
        fd->SetRectMappingRegion(none, true);
      }
      if (rc != 0) {
        LUMO_ERR("[%s] CH = 0x%x offline face detection stop: the engine refused (%d)\n", name, word, rc);
        return kFailed;
      }
      return 0;
    }
  }
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsFaceDetection[] = {
    {CISP_CMD_CH_FACE_DETECTION_START, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_STOP, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_CONFIG_GET, sizeof(sCIspCmdChFaceDetectionConfigGet),
     &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_CONFIG_SET, 19, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_DISABLE, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_INPUT_SET, 20, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_IMAGE_ORIENTATION_SET, 16, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE, kOfflineBytes, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE_START, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_OFFLINE_STOP, 12, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_MODE_SET, 13, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_SET, 20, &CDSControllerBase::FaceDetectionCommand},
    {CISP_CMD_CH_FACE_DETECTION_WINDOW_PARAM_GET, 20, &CDSControllerBase::FaceDetectionCommand},
};
const u32 CDSControllerBase::channelCmdsFaceDetectionCount =
    sizeof channelCmdsFaceDetection / sizeof channelCmdsFaceDetection[0];
