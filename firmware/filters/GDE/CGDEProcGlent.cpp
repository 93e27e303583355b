// The depth filter's structured-light frames: an infrared frame lit by the
// projector goes through the engine against the reference of its projector
// set and temperature; at the engine's completion the depth section of the
// host metadata is filled and the outputs go on. Reprocessing runs a frame
// the host stored into the host's own buffer.
#include <string.h>

#include "common/Debug/CDebugUtility.h"
#include "common/misc/IspTimeBase.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

// The depth share follows the back end's in the record.
static_assert(kGDEFrameMetaOffset >= kAlgoBESFrameMetaOffset + sizeof(sAlgoBESFrameMeta), "after the back end's share");

namespace {

enum : u32 {
  kDepthSection = 44,        // the header word at byte 196
  kReprocessFlagAt = 648,    // in section 0
  kReprocessSection = 1,     // the host's reprocessing request
  kPointsOffset = 64,        // the points follow a 64-byte header
  kMapBytes = 797696,
  kMapStride = 1216,
};

u32 Le32(u8 const* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
u16 Le16(u8 const* p) {
  u16 v;
  memcpy(&v, p, 2);
  return v;
}

// A section of the host metadata that lies whole inside its buffer, or null.
u8* HostSection(int level, u8* record, u32 size, u32 section, u32 bytes) {
  if (record == nullptr || size < kHostMetaFirstSection) return nullptr;
  u32 const offset = Le32(record + kHostMetaHeaderSize + 4 * section);
  if (offset == 0) return nullptr;
  if (offset < kHostMetaFirstSection || offset > size || size - offset < bytes) {
    LUMO_ERROR(level, "GDE: host metadata section %u at %u (%u bytes) outside its %u-byte record; ignored", (unsigned)section,
             (unsigned)offset, (unsigned)bytes, (unsigned)size);
    return nullptr;
  }
  return record + offset;
}

}  // namespace

CBuffer* CGDEProc::InputBuffer(u32 useCase, u32 index) const {
  if (useCase >= 5 || index >= kSetBuffers || index >= inputs[useCase].count) return nullptr;
  return inputs[useCase].buffers[index];
}

void CGDEProc::SaveOutputBuffers(u32 useCase, u64 extraSize, void const* extra) {
  if (useCase >= 5) return;
  sOutputRecord& out = outputs[useCase];
  u64 const c = inputs[useCase].channel;
  if (useCase != kGDEUseCaseSplitPD) {
    bool left = false;
    for (u32 s = 0; s < 8; ++s) {
      if (out.slots[s] == nullptr) continue;
      // A buffer still here would be lost by clearing its slot: give it back.
      if (s != 5) out.slots[s]->Release(), left = true;
      out.slots[s] = nullptr;
    }
    if (out.slots[10] != nullptr) out.slots[10]->Release(), out.slots[10] = nullptr, left = true;
    if (left) {
      LUMO_WRN("one of the output buffers was not released!!!");
      if (out.held != 0) --out.held;
    }
  }
  // The extra bytes of the input's message travel with the outputs.
  outExtraSize = extraSize < sizeof(outExtra) ? (u32)extraSize : (u32)sizeof(outExtra);
  if (extra == nullptr) outExtraSize = 0;
  if (outExtraSize != 0) memcpy(outExtra, extra, outExtraSize);
  out.channel = outExtraSize;
  out.framePin = (u32)(c * kOutputs);
  out.depthPin = (u32)(c * kOutputs + 2);
  out.normalizedPin = (u32)(c * kOutputs + 3);
  out.exposurePin = (u32)(c * kOutputs + 4);
  auto take = [&](u32 pool, u32 slot) {
    CBufferPool* p = Pool(PoolIndexCompose(c, 0, pool));
    if (p != nullptr && out.slots[slot] == nullptr) out.slots[slot] = p->Get(0);
  };
  if (useCase == kGDEUseCaseSplitPD) {
    out.splitPin = (u32)(c * kOutputs + 5);
    take(7, 8), take(8, 9);
  } else {
    take(5, 6);
    for (u32 k = 0; k < 5; ++k) take(k, k);
    take(6, 7), take(9, 10);
  }
  for (u32 s = 0; s < 10; ++s)
    if (out.slots[s] != nullptr && s != 5) {
      ++out.held;
      break;
    }
}

bool CGDEProc::GlentEntry(u32 useCase) {
  CBuffer* meta = InputBuffer(useCase, 1);
  CBuffer* host = InputBuffer(useCase, 2);
  if (meta == nullptr || host == nullptr || meta->address[0] == nullptr || host->address[0] == nullptr ||
      meta->size[0] < sizeof(sMetaData)) {
    LUMO_ERR("No Metadata(%p) or HostMetaData(%p)! Skiping!", (void*)meta, (void*)host);
    return false;
  }
  curMeta = static_cast<sMetaData*>(meta->address[0]);
  curHost = static_cast<u8*>(host->address[0]);
  curHostSize = host->size[0];
  curDepth = HostSection(DbgLevelGet(), curHost, curHostSize, kDepthSection, kDepthSectionBytes);
  u8 const* input = HostSection(DbgLevelGet(), curHost, curHostSize, 0, kReprocessFlagAt + 4);
  curReprocess = input != nullptr ? Le32(input + kReprocessFlagAt) : 0;
  sGDEFrameMeta const* m = GDEFrameMeta(curMeta);
  // A calibration-check capture is kept for the re-runs of a scan (not a
  // set run at once while the check holds the filter: that one goes back).
  if ((m->captureKind == 18 || m->captureKind == 13) && gmcState != 3 && curImmediate == 0 &&
      !IsHeldSet(inputs[useCase].count, inputs[useCase].buffers)) {
    ForgetHeldSet(useCase);
    sInputRecord const& in = inputs[useCase];
    held.pin = curPin, held.count = in.count;
    held.Keep(curExtraSize, curExtra);
    memcpy(held.buffers, in.buffers, sizeof held.buffers);
    heldValid = 1;
  }
  if (forcedUseCase != 0xFFFFFFFFu) {
    slUseCase = forcedUseCase;
  } else if (m->depthRequest != 0xFFFFFFFFu) {
    slUseCase = 1;
    if (gmcState == 0) gmcState = 2;
  } else {
    slUseCase = 0;
  }
  return curReprocess == 1 ? GlentHandleReprocessFrame(useCase) : GlentHandleFrame(useCase);
}

void CGDEProc::GlentSelectFrameReference() {
  sGDEFrameMeta const* m = GDEFrameMeta(curMeta);
  i32 const set = GlentRefSetOfFrame(curSubMode, m->projectorSetSelector);
  if (set < 0) return;
  if (refIndexMode == 1 && refIndex != 255) return;
  u32 const index = GlentRefIndexForTemperature(refs[set], refCount[set], curTemperature);
  SelectReference(static_cast<u32>(set), refCount[set] != 0 ? index : 255);
}

bool CGDEProc::GlentHandleFrame(u32 useCase) {
  if (curMeta == nullptr || drv == nullptr || useCase >= 5) return false;
  sGDEFrameMeta const* m = GDEFrameMeta(curMeta);
  sOutputRecord& out = outputs[useCase];
  curSubMode = m->projectorSubMode;
  curProbeMode = m->probeMode;
  curTemperature = m->projectorTemperature;
  frameStart = IspTimeCodeGet();
  bool const unlit = curSubMode == 0 || curSubMode == 0x1000;
  // A projected frame must name one of the projector's reference sets.
  if (GlentRefSetOfFrame(curSubMode, m->projectorSetSelector) < 0) {
    LUMO_ERR("GDE: projector sub-mode 0x%x names no reference set; frame not processed", (unsigned)curSubMode);
    return false;
  }
  if (unlit) {
    GlentSelectFrameReference();
    GlentHandleFrameDoneMetaData(curDepth, true, 0, false);
    // A set run at once while the check holds the filter has no outputs.
    if (runPassThrough == 0 || curImmediate != 0) return false;
  }
  CBuffer* image = InputBuffer(useCase, 0);
  bool formatOk = image != nullptr && drv->SetInputFormat(m->pixelFormat, m->packWord & 0xF, image->stride[0]);
  bool anyOutput = false;
  for (u32 s = 0; s < 5; ++s) anyOutput = anyOutput || out.slots[s] != nullptr;
  if (!out.enabled || calibration == nullptr || image == nullptr || image->address[0] == nullptr || !formatOk ||
      !anyOutput)
    return false;
  if ((m->captureKind == 18 || m->captureKind == 13) && gmcState != 3) gmcState = 0;
  bool const passThrough = (m->depthRequest == 0 && m->captureKind != 13) || (m->depthRequest == 3 && m->captureKind == 11);
  if (passThrough && runBeforePass == 0) {
    GlentSelectFrameReference();
    GlentFPDNotifySafety(true, curSubMode, Le32(reinterpret_cast<u8 const*>(curMeta) + 4), curMeta->frameTimestamp);
    GlentHandleFrameDoneMetaData(curDepth, true, 0, false);
    KS_delay(0, 1);
    GlentSendToFD(useCase);
    if (runPassThrough == 0) return false;
  }
  // The re-read set-up changed words of the register image (read channel
  // 0, its pack code, the scaler, the selection): they are made again.
  if (tiledReread != 0) {
    tiledReread = 0;
    regsType = kRegsNone;
  }
  GlentReconfigureGDE(useCase, curSubMode, curProbeMode);
  // A dark engine would never complete the frame and hold its buffers: the
  // frame is refused, and the registers are made again once it powers up.
  if (!powered) {
    LUMO_ERR("GDE: the depth engine is not powered; frame not processed");
    regsType = kRegsNone;
    return false;
  }
  GlentGMCColorRun();
  {
    i32 r = drv->SetDepthScaleCrop(calibration, regsType, out.width, out.height, 0, 0, 0,
                                   static_cast<i16>(m->regionValue), static_cast<i16>(m->regionWord & 0xFFFF));
    if (r != 0) LUMO_WRN("GDE: depth scale and crop not updated (%d)", (int)r);
  }
  GlentSelectFrameReference();
  // Infrared dump: the image and a line of its time stamp and sub-mode, as
  // host files numbered by the host metadata's frame word.
  if (irDump != 0 && (m->dumpTriggers[0] | m->dumpTriggers[1] | m->dumpTriggers[2] | m->dumpTriggers[3]) != 0 &&
      CDebugUtility::instance != nullptr) {
    u32 const number = curHost != nullptr && curHostSize >= 16 ? Le32(curHost + 12) : 0;
    CDebugUtility::instance->fileWrite(image->address[0], image->size[0], "GDE-IR-%08x.raw", (unsigned)number);
    int const n = dumpText == nullptr ? 0
                                      : lumo_snprintf(dumpText, kDumpTextBytes, "TS=%llu, Submodule=%d\n",
                                                      (unsigned long long)curMeta->frameTimestamp, (int)curSubMode);
    if (n > 0)
      CDebugUtility::instance->fileWrite(dumpText, (unsigned long)(n < (int)kDumpTextBytes ? n : (int)kDumpTextBytes - 1),
                                         "GDE-IR-%08x-Meta.txt", (unsigned)number);
  }
  out.slots[5] = InputBuffer(useCase, 2);
  drv->ResetWMAChannels();
  tiledPending = 0;
  drv->SetWMAChannel(kGDEWMACh1, out.slots[4], 0);
  drv->SetWMAChannel(kGDEWMACh0, out.slots[3], 0);
  drv->SetWMAChannel(kGDEWMACh8, out.slots[0], 0);
  drv->SetWMAChannel(kGDEWMACh9, out.slots[1], 0);
  drv->SetWMAChannel(kGDEWMACh5, out.slots[2], kPointsOffset);
  // A check that found no face waits for one (30 frames at most) before it
  // is tried again.
  if (m->depthRequest == 0xFFFFFFFFu && gmcFaceWait != 0) {
    sCGDEFace face;
    GlentGetLastFace(&face, false);
    if (face.valid == 1 && gmcFaceWait <= 24) {
      gmcFaceWait = 0;
      gmcState = 0;
    } else {
      --gmcFaceWait;
    }
  }
  // A frame the check will send: the channels the outputs leave empty
  // write into the filter's own buffers.
  if ((gmcState == 0 || gmcState == 3) && GlentGMCRunPossible()) {
    auto own = [&](u32 channel, u32 buffer, u32 stride, u32 size, u32 offset) {
      if (driverBuffers[buffer] != nullptr)
        drv->SetWMAChannelBuffer(channel, reinterpret_cast<uintptr_t>(driverBuffers[buffer]), stride, size, offset);
    };
    if (out.slots[2] == nullptr) own(kGDEWMACh5, 5, 64064, 64064, kPointsOffset);
    if (out.slots[0] == nullptr) own(kGDEWMACh8, 0, kMapStride, kMapBytes, 0);
    if (out.slots[1] == nullptr) own(kGDEWMACh9, 1, kMapStride, kMapBytes, 0);
    own(kGDEWMACh10, 2, 448, 236544, 0);
    // The picture the check is sent for is kept, tiled, for the steps of a
    // scan it may start.
    if (gmcState != 3 && driverBuffers[3] != nullptr) {
      tiledValid = 0;
      tiledPending = drv->SetWMAChannelBufferTiled(kGDEWMACh3, reinterpret_cast<uintptr_t>(driverBuffers[3]), 896,
                                                   kTiledBytes, 0)
                         ? 1
                         : 0;
    }
    CLogger::Print("GMC Frame Processing Start! SM: %d G: %d\n", (int)curSubMode, (int)gmcState);
  }
  sCGDEProcGlentSingleRef const* ref = refIndex != 255 ? Reference(static_cast<u32>(refSet), refIndex) : nullptr;
  if (ref == nullptr || ref->loaded == 0) {
    LUMO_ERR("GDE: no reference loaded for set %u; frame not processed", (unsigned)refSet);
    return false;
  }
  u64 const picture = reinterpret_cast<uintptr_t>(image->address[0]);
  if (GlentPPDRunPossible(curProbeMode)) {
    if (out.slots[0] == nullptr && driverBuffers[0] != nullptr)
      drv->SetWMAChannelBuffer(kGDEWMACh8, reinterpret_cast<uintptr_t>(driverBuffers[0]), kMapStride, kMapBytes, 0);
    if (out.slots[1] == nullptr && driverBuffers[1] != nullptr)
      drv->SetWMAChannelBuffer(kGDEWMACh9, reinterpret_cast<uintptr_t>(driverBuffers[1]), kMapStride, kMapBytes, 0);
    if (GlentSetSmartRef(0, ref) < 0) return false;
    drv->SetRMAChannel(1, picture, image->size[0]);
  } else {
    // A scan step of streaming frames matches the picture the check was
    // sent for again, with the step's rotation: read channel 0 re-reads the
    // tiled output kept then.
    bool const reread = gmcState == 3 && slUseCase != 1 && GlentGMCReread();
    if (!reread) drv->SetRMAChannel(0, picture, image->size[0]);
    if (GlentSetSmartRef(1, ref) < 0) return false;
  }
  if (curDepth != nullptr) {
    u16 const v = static_cast<u16>(regsType + 1000u * presetVariant);
    memcpy(curDepth + 12, &v, 2);
  }
  frameType = 0;
  return StartPass();
}

void CGDEProc::GlentHandleFrameDone(u32 useCase) {
  if (useCase >= 5 || drv == nullptr) return;
  sOutputRecord& out = outputs[useCase];
  if (tiledPending != 0) {
    u32 w = 0, h = 0;
    drv->GetRGSize(&w, &h);
    tiledValid = drv->GetWMADataCounter(kGDEWMACh3) != 0 ? 1 : 0;
    tiledRg = w << 16 | h;
    tiledPending = 0;
  }
  if (CBuffer* points = out.slots[2]) {
    if (points->address[0] != nullptr && points->size[0] >= 2) {
      u16 const n = static_cast<u16>(drv->GetWMADataCounter(kGDEWMACh5));
      memcpy(points->address[0], &n, 2);
      lumoCacheClean(points->address[0], points->size[0] < 64 ? points->size[0] : 64);
    }
  }
  // Each output holds what its channel wrote (nothing when it was not
  // enabled): the bytes the host is told the buffer holds.
  static u32 const kSlotChannel[5] = {kGDEWMACh8, kGDEWMACh9, kGDEWMACh5, kGDEWMACh0, kGDEWMACh1};
  for (u32 s = 0; s < 5; ++s)
    if (CBuffer* b = out.slots[s]) {
      u32 const n = drv->WMAChannelBytes(kSlotChannel[s]);
      b->PayloadSet(n < b->size[0] ? n : static_cast<u32>(b->size[0]));
    }
  // The calibration check: sent after a frame of an idle or scanning check,
  // else made due again by a change of temperature.
  if (gmcState == 0 || gmcState == 3)
    GlentGMCRun(useCase);
  else if (gmcState != 4)
    GlentGMCCheckReRun();
  u32 const bin = drv->GetPSBDepthBin0();
  bool const unsafe = GlentFPDRun(curSubMode, bin);
  if (curMeta != nullptr)
    GlentFPDNotifySafety(unsafe, curSubMode, Le32(reinterpret_cast<u8 const*>(curMeta) + 4), curMeta->frameTimestamp);
  GlentHandleFrameDoneMetaData(curDepth, false, bin, unsafe);
  if (curDepth != nullptr) {
    auto put16 = [&](u32 at, u32 v) {
      u16 w = static_cast<u16>(v);
      memcpy(curDepth + at, &w, 2);
    };
    if (GlentPPDRunPossible(curProbeMode)) {
      u32 rw = 0, rh = 0, gw = 0, gh = 0;
      drv->GetRMASize(1, &rw, &rh);
      drv->GetRGSize(&gw, &gh);
      CBuffer* image = InputBuffer(useCase, 0);
      auto map = [&](u32 slot, u32 internal, u32* stride) -> u16 const* {
        CBuffer* b = out.slots[slot];
        u8 const* at = b != nullptr ? static_cast<u8 const*>(b->address[0]) : static_cast<u8 const*>(driverBuffers[internal]);
        u32 bytes = b != nullptr ? b->size[0] : kMapBytes;
        *stride = b != nullptr ? b->stride[0] : kMapStride;
        // The map must hold the generator's rows at its stride.
        if (at == nullptr || *stride < 2 * gw || (u64)*stride * gh > bytes) return nullptr;
        lumoCacheInvalidate(at, bytes);
        return reinterpret_cast<u16 const*>(at);
      };
      sPPDFrame f;
      memset(&f, 0, sizeof f);
      f.shiftMap = map(0, 0, &f.shiftStride);
      f.verticalMap = map(1, 1, &f.verticalStride);
      f.rgWidth = gw, f.rgHeight = gh;
      if (image != nullptr && image->address[0] != nullptr && image->stride[0] >= 2 * rw &&
          (u64)image->stride[0] * rh <= image->size[0]) {
        f.image = static_cast<u16 const*>(image->address[0]);
        f.width = rw, f.height = rh, f.stride = image->stride[0];
      }
      put16(78, 1);
      u16 pass = 0;
      i32 const status = GlentPPDRun(f, static_cast<u32>(refSet), refIndex, curProbeMode, &pass);
      put16(80, pass);
      put16(82, static_cast<u32>(status));
    }
    sCGDEFace face;
    GlentGetLastFace(&face, false);
    put16(84, face.valid);
    if (face.valid == 1) {
      u32 const rect[4] = {face.x, face.y, face.width, face.height};
      memcpy(curDepth + 88, rect, 16);
      u32 const score = face.fromColour ? 1000000000u : face.score;
      memcpy(curDepth + 104, &score, 4);
    }
  }
  if ((gmcState == 100 || gmcState == 3) && slUseCase == 1) return;
  // A front pair's infrared pass keeps its outputs: they go on with the
  // stereo pass's maps after the colour frame.
  if (useCase == kGDEUseCaseFrontStereo) return;
  CBuffer* const list[6] = {out.slots[5], out.slots[0], out.slots[1], out.slots[2], out.slots[3], out.slots[4]};
  PostList(out.framePin, list, 6, false, useCase);
  GlentSendToFD(useCase);
}

bool CGDEProc::PostList(u32 pin, CBuffer* const* list, u32 n, bool withSize, u32 useCase) {
  CPipe* pipe = OutputPipe(pin);
  if (pipe == nullptr) return false;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.count = n;
  for (u32 i = 0; i < n && i < LUMO_MSG_BUFFREF_MAX; ++i) m.buffers[i] = list[i];
  u32 extra = outExtraSize;
  if (withSize) {
    // The output size rides in the extra bytes' last four (message bytes 140-143).
    sOutputRecord const& out = Output(useCase);
    memcpy(m.extra + 4, &out.width, 2);
    memcpy(m.extra + 6, &out.height, 2);
    extra = LUMO_MSG_BUFFREF_EXTRA_MAX;
  } else if (extra != 0) {
    memcpy(m.extra, outExtra, extra);
  }
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, postSequence++, LUMO_MSG_BUFFREF_BASE + extra);
  return pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0) == 0;
}

void CGDEProc::GlentSendToFD(u32 useCase) {
  if (useCase >= 5) return;
  sOutputRecord const& out = outputs[useCase];
  if (OutputPipe(out.depthPin) == nullptr || out.slots[4] == nullptr || curSubMode == 0x1000) return;
  CBuffer* const list[4] = {InputBuffer(useCase, 0), InputBuffer(useCase, 1), InputBuffer(useCase, 2), out.slots[4]};
  if (!PostList(out.depthPin, list, 4, true, useCase)) {
    u64 const now = IspTimeCodeGet();
    u64 const stamp = curMeta != nullptr ? curMeta->frameTimestamp : 0;
    LUMO_ERR("GDE2FDDcn full, ic %llx now %llx %.3fms!", (unsigned long long)stamp, (unsigned long long)now,
             (double)(now - stamp) / 1000.0);
  }
}

bool CGDEProc::GlentHandleReprocessFrame(u32 useCase) {
  if (curMeta == nullptr || drv == nullptr || useCase >= 5) return false;
  sOutputRecord& out = outputs[useCase];
  u8 const* request = HostSection(DbgLevelGet(), curHost, curHostSize, kReprocessSection, 8);
  if (request == nullptr || Le16(request + 2) != 9) return false;
  CLogger::Print("pDepthCBuf ??? %p\n", (void*)out.slots[4]);
  u16 const width = Le16(request + 4), height = Le16(request + 6);
  CBuffer* target = InputBuffer(useCase, 3);
  // The host's buffer must hold the depth map it asks for (two bytes a
  // pixel); its size is not taken on trust.
  if (target == nullptr || target->address[0] == nullptr || width == 0 || height == 0 ||
      (u64)width * height * 2 > target->size[0] || (u64)target->stride[0] * (height - 1) + 2u * width > target->size[0] ||
      target->stride[0] < 2u * width) {
    LUMO_ERR("GDE: reprocessing %u x %u does not fit the host's buffer (%u bytes); refused", (unsigned)width,
             (unsigned)height, target != nullptr ? (unsigned)target->size[0] : 0u);
    return false;
  }
  out.enabled = 1;
  out.width = width, out.height = height;
  if (out.slots[4] != nullptr) out.slots[4]->Release();
  out.slots[4] = target;  // the input's: cleared at done without a release
  target->Retain();
  gmcState = 1;
  sGDEFrameMeta const* m = GDEFrameMeta(curMeta);
  curProbeMode = m->probeMode;
  curSubMode = m->projectorSubMode;
  curTemperature = m->projectorTemperature;
  regsType = kRegsNone;
  CLogger::Print("%s %d w %d h %d, size %zu\n", "GlentHandleReprocessFrame", 800, (int)width, (int)height,
                 (size_t)target->size[0]);
  CLogger::Print("submode %d probe mode %d\n", (int)curSubMode, (int)curProbeMode);
  if (GlentRefSetOfFrame(curSubMode, m->projectorSetSelector) < 0) {
    LUMO_ERR("GDE: projector sub-mode 0x%x names no reference set; frame not processed", (unsigned)curSubMode);
    return false;
  }
  CBuffer* image = InputBuffer(useCase, 0);
  if (image == nullptr || image->address[0] == nullptr || calibration == nullptr) return false;
  drv->SetInputFormat(m->pixelFormat, m->packWord & 0xF, image->stride[0]);
  GlentReconfigureGDE(useCase, curSubMode, curProbeMode);
  // A dark engine would never complete the frame and hold its buffers: the
  // frame is refused, and the registers are made again once it powers up.
  if (!powered) {
    LUMO_ERR("GDE: the depth engine is not powered; frame not processed");
    regsType = kRegsNone;
    return false;
  }
  drv->SetDepthScaleCrop(calibration, regsType, out.width, out.height, 0, 0, 0, 0, 0);
  GlentSelectFrameReference();
  out.slots[5] = InputBuffer(useCase, 2);
  drv->ResetWMAChannels();
  drv->SetWMAChannel(kGDEWMACh1, out.slots[4], 0);
  drv->SetWMAChannel(kGDEWMACh0, out.slots[3], 0);
  drv->SetWMAChannel(kGDEWMACh8, out.slots[0], 0);
  drv->SetWMAChannel(kGDEWMACh9, out.slots[1], 0);
  drv->SetWMAChannel(kGDEWMACh5, out.slots[2], kPointsOffset);
  sCGDEProcGlentSingleRef const* ref = refIndex != 255 ? Reference(static_cast<u32>(refSet), refIndex) : nullptr;
  if (ref == nullptr || ref->loaded == 0) {
    LUMO_ERR("GDE: no reference loaded for set %u; frame not processed", (unsigned)refSet);
    return false;
  }
  u64 const picture = reinterpret_cast<uintptr_t>(image->address[0]);
  if (GlentPPDRunPossible(curProbeMode)) {
    if (GlentSetSmartRef(0, ref) < 0) return false;
    drv->SetRMAChannel(1, picture, image->size[0]);
  } else {
    drv->SetRMAChannel(0, picture, image->size[0]);
    if (GlentSetSmartRef(1, ref) < 0) return false;
  }
  if (curDepth != nullptr) {
    u16 const v = static_cast<u16>(regsType + 1000u * presetVariant);
    memcpy(curDepth + 12, &v, 2);
  }
  frameType = 3;
  return StartPass();
}

void CGDEProc::GlentHandleReprocessFrameDone(u32 useCase) {
  if (useCase >= 5) return;
  sOutputRecord& out = outputs[useCase];
  CLogger::Print("GlentHandleReprocessFrameDone\n");
  CBuffer* const list[4] = {InputBuffer(useCase, 0), InputBuffer(useCase, 1), InputBuffer(useCase, 2), out.slots[4]};
  if (OutputPipe(out.depthPin) == nullptr) {
    LUMO_ERR("No output pipe! skipping post!");
  } else if (!PostList(out.depthPin, list, 4, true, useCase)) {
    LUMO_ERR("GDE2FDDcn full: reprocessed depth dropped");
  }
  // The depth buffer is the input's: give back the reference taken for it.
  if (out.slots[4] != nullptr) out.slots[4]->Release();
  out.slots[4] = nullptr;
}
