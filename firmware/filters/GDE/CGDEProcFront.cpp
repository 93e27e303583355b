// The depth filter's front-stereo pairs: the front infrared frame (channel
// 3) gets the structured-light pass and is stored with the outputs it took;
// the colour frame (channel 2) that follows runs the colour pass into the
// filter's 301,056-byte buffer and then the stereo pass of the stored
// infrared image against that buffer. The outputs (the structured-light
// maps, the stereo pass's maps and its second normalized map in slot 7) go
// on after the stereo pass. The register sets of both passes bound what
// they read and write against the image and the colour buffer.
#include <string.h>

#include "common/Debug/CDebugUtility.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspTimeBase.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/GDE/RegsUpdate.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CISRManager.h"
#include "lumo/CLogger.h"
#include "lumo/lumoFwkPort.h"

namespace {

enum : u32 {
  kFront = 2,               // the use case
  kInfrared = 3,            // input channels
  kColour = 2,
  kDepthSection = 44,       // the header word at byte 196
  kGmcSection = 7,          // the header word at byte 48
  kPointsHead = 64,
  kColourPassBytes = 301056,
  kColourBuffer = 4,        // the filter's buffer the colour pass writes
  kRegsColour = 13,
  kRegsStereo = 14,
  kRegsStereoGmc = 15,
  kMergeInvalid = 8191,
  kMapBytes = 797696,
  kMapStride = 1216,
  kRefusedKind = 37,        // byte 173 of the message: its trailing data's byte 37
};

u32 Le32(u8 const* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// A section of a host metadata record that lies whole inside it, or null.
u8* Section(CBuffer const* host, u32 section, u32 bytes) {
  if (host == nullptr || host->address[0] == nullptr) return nullptr;
  u8* record = static_cast<u8*>(host->address[0]);
  u32 const size = host->size[0];
  if (size < kHostMetaFirstSection) return nullptr;
  u32 const offset = Le32(record + kHostMetaHeaderSize + 4 * section);
  if (offset == 0 || offset < kHostMetaFirstSection || offset > size || size - offset < bytes) return nullptr;
  return record + offset;
}

}  // namespace

void CGDEProc::FrontStereoMerge(u16* primary, u16 const* second, u32 stride, u32 width, u32 height) {
  if (primary == nullptr || second == nullptr) return;
  u32 const pitch = stride / 2;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      u16& v = primary[(u64)y * pitch + x];
      if (v == kMergeInvalid) v = second[(u64)y * pitch + x];
    }
}

void CGDEProc::FrontStereoForget() {
  FrontStereoReleaseColour();
  if (frontState == kFrontNone) return;
  frontState = kFrontNone;
  frontColourHost = nullptr;
  ReleaseAdjacentSet();
  FreeOutputRefs(kFront);
}

void CGDEProc::FrontStereoReleaseColour() {
  ReleaseSet(frontColourCount, frontColour);
  memset(frontColour, 0, sizeof frontColour);
  frontColourCount = 0;
}

void CGDEProc::FrontStereoHoldColour(u32 tag) {
  // A stored infrared frame of another tag has no partner now.
  FrontStereoForget();
  MoveInputSet(kFront, frontColour, &frontColourCount);
  if (inputs[kFront].held != 0) --inputs[kFront].held;
  frontColourTag = tag;
  // The outputs go to the pair's infrared frame when it comes.
  FreeOutputRefs(kFront);
  busy = 0;
}

bool CGDEProc::FrontStereoRunHeldColour() {
  if (frontColourCount == 0) return false;
  if (frontState != kFrontIrTaken || frontColourTag != frontIrTag) {
    FrontStereoReleaseColour();
    return false;
  }
  sInputRecord& in = inputs[kFront];
  in.count = frontColourCount;
  memcpy(in.buffers, frontColour, sizeof in.buffers);
  in.channel = kColour;
  ++in.held;
  memset(frontColour, 0, sizeof frontColour);
  frontColourCount = 0;
  CBuffer* image = InputBuffer(kFront, 0);
  CBuffer* host = InputBuffer(kFront, 2);
  frontColourHost = image != nullptr && host != nullptr ? host : nullptr;
  frontState = kFrontColourTaken;
  if (FrontStereoHandleFrameRGB()) return true;
  // The pair cannot run: both frames and the outputs go back.
  frontState = kFrontNone, frontColourHost = nullptr;
  FreeInputRefs(kFront);
  FreeOutputRefs(kFront);
  return false;
}

bool CGDEProc::FrontStereoEntry(u32 channel) {
  CBuffer* image = InputBuffer(kFront, 0);
  CBuffer* meta = InputBuffer(kFront, 1);
  CBuffer* host = InputBuffer(kFront, 2);
  bool const whole = image != nullptr && meta != nullptr && host != nullptr && image->address[0] != nullptr &&
                     meta->address[0] != nullptr && host->address[0] != nullptr && meta->size[0] >= sizeof(sMetaData);
  if (channel == kInfrared) {
    if (!whole) {
      LUMO_ERR("Front stereo: infrared frame without image (%p), metadata (%p) or host metadata (%p); refused",
               (void*)image, (void*)meta, (void*)host);
      return false;
    }
    curMeta = static_cast<sMetaData*>(meta->address[0]);
    curHost = static_cast<u8*>(host->address[0]);
    curHostSize = host->size[0];
    curDepth = Section(host, kDepthSection, kDepthSectionBytes);
    curReprocess = 0;
    if (curDepth != nullptr) {
      u32 const version = 0x00011007u;
      memcpy(curDepth, &version, 4);
    }
    frontState = kFrontIrTaken;
    frontColourHost = nullptr;
    frontIrStride = image->stride[0];
    // The stereo pass reads this image again, in the format its own
    // structured-light pass reads it in: the front end's, from capture.
    frontIrFormat = GDEFrameMeta(curMeta)->pixelFormat;
    frontIrPack = GDEFrameMeta(curMeta)->packWord & 0xF;
    frontIrTag = FvSyncTag(FramevaultFrameMeta(curMeta)->captureStatus);
    // A held colour frame of another tag will find no partner.
    if (frontColourCount != 0 && frontColourTag != frontIrTag) FrontStereoReleaseColour();
    return GlentHandleFrame(kFront);
  }
  if (channel == kColour) {
    u8 const* extra = static_cast<u8 const*>(curExtra);
    if (extra != nullptr && curExtraSize > kRefusedKind && extra[kRefusedKind] == 2) {
      LUMO_ERR("Front stereo: colour frame of kind 2 refused");
      return false;
    }
    // The stereo pass matches the stored infrared image of the colour
    // frame's exposure (its sync tag). A colour frame that comes first waits
    // for it; one with neither partner nor tag to wait for is refused.
    sMetaData* cm = meta != nullptr && meta->address[0] != nullptr && meta->size[0] >= sizeof(sMetaData)
                              ? static_cast<sMetaData*>(meta->address[0])
                              : nullptr;
    u32 const tag = cm != nullptr ? FvSyncTag(FramevaultFrameMeta(cm)->captureStatus) : 0;
    bool const partner = frontState == kFrontIrTaken && adjCount != 0 && adjBuffers[0] != nullptr;
    if (!partner || tag != frontIrTag) {
      if (cm == nullptr || tag == 0) {
        LUMO_ERR("Front stereo: colour frame without a stored infrared frame; refused");
        return false;
      }
      FrontStereoHoldColour(tag);
      return true;
    }
    if (image != nullptr && host != nullptr) frontColourHost = host;
    frontState = kFrontColourTaken;
    return FrontStereoHandleFrameRGB();
  }
  LUMO_ERR("unknown input channel for front portrait %zu", (size_t)channel);
  return false;
}

bool CGDEProc::FrontReconfigure(u32 type) {
  if (drv == nullptr) return false;
  if (type != regsType) {
    GDEPowerUp(static_cast<u32>(inputs[kFront].channel));
    // An output the front sets cannot lay out leaves no set to run.
    if (PrepareRegs(type, outputs[kFront]) == kFrontStereoSizeRefused) {
      regsType = kRegsNone;
      return false;
    }
  }
  if (!powered) {
    LUMO_ERR("GDE: the depth engine is not powered; front-stereo pass not run");
    regsType = kRegsNone;
    return false;
  }
  return true;
}

bool CGDEProc::FrontStereoHandleFrameIr() {
  // The stored infrared frame waits for its colour frame in the adjacent set.
  StoreAdjacentInputBuffers(kFront);
  return true;
}

bool CGDEProc::FrontStereoHandleFrameRGB() {
  sOutputRecord& out = outputs[kFront];
  CBuffer* image = InputBuffer(kFront, 0);
  u64 const pixels = (u64)out.width * out.height;
  if (out.enabled == 0 || out.slots[7] == nullptr || pixels > kFrontMaxPixels || calibration == nullptr ||
      drv == nullptr || image == nullptr || image->address[0] == nullptr || driverBuffers[kColourBuffer] == nullptr) {
    LUMO_ERR("Front stereo: colour pass refused (output %u, %u x %u, slot 7 %p, calibration %p)", (unsigned)out.enabled,
             (unsigned)out.width, (unsigned)out.height, (void*)out.slots[7], (void*)calibration);
    return false;
  }
  if (!drv->SetInputFormat(1, 0, image->stride[0])) return false;
  frameStart = IspTimeCodeGet();
  if (!FrontReconfigure(kRegsColour)) return false;
  // The colour pass writes only its own output: the maps the structured-
  // light pass left in the outputs stay as they are.
  drv->ResetWMAChannels();
  drv->setMemForOutputTileWma(4, reinterpret_cast<uintptr_t>(driverBuffers[kColourBuffer]));
  // The packed colour image goes into the colour buffer: a set that writes
  // nothing there, or past its end, is not started.
  u64 const writes = drv->WMATiledBytes(4);
  if (writes == 0 || writes > kColourPassBytes) {
    LUMO_ERR("Front stereo: set %u writes %llu bytes of the %u-byte colour buffer; refused", (unsigned)regsType,
             (unsigned long long)writes, (unsigned)kColourPassBytes);
    return false;
  }
  frameType = 4;
  drv->SetRMAChannel(1, reinterpret_cast<uintptr_t>(image->address[0]), image->size[0]);
  drv->SetRMAStride(1, image->stride[0]);
  // Read channel 1 reads the host's colour image as the colour set lays it
  // out: a set whose lines run past the image's buffer is not started.
  u64 const reads = drv->RMAReadBytes(1);
  if (reads > image->size[0]) {
    LUMO_ERR("Front stereo: set %u reads %llu bytes of the %lu-byte colour image; refused", (unsigned)regsType,
             (unsigned long long)reads, (unsigned long)image->size[0]);
    return false;
  }
  SDoFCopyPayload(image, frontColourHost);
  // The colour pass is started as every other pass is, with both start
  // registers: a claim alone (trigger 1) would never complete.
  return StartPass();
}

bool CGDEProc::FrontStereoHandleFrameFirstPassDone() {
  if (drv == nullptr || adjCount == 0 || adjBuffers[0] == nullptr || adjBuffers[0]->address[0] == nullptr) return false;
  sOutputRecord& out = outputs[kFront];
  CBuffer* ir = adjBuffers[0];
  drv->ResetWMAChannels();
  if (!drv->SetInputFormat(frontIrFormat, frontIrPack, frontIrStride)) return false;
  u8 const* gmc = Section(frontColourHost, kGmcSection, 20);
  bool const forced = gmc != nullptr && Le32(gmc + 16) != 0 && gmcState == 4;
  if (!FrontReconfigure(forced ? kRegsStereoGmc : kRegsStereo)) return false;
  drv->SetShiftParams();
  frameStart = IspTimeCodeGet();
  drv->SetRMAChannel(0, reinterpret_cast<uintptr_t>(ir->address[0]), ir->size[0]);
  drv->SetRMAStride(0, ir->stride[0]);
  drv->SetRMAChannel(1, reinterpret_cast<uintptr_t>(driverBuffers[kColourBuffer]), kColourPassBytes);
  // Read channel 1 reads the colour buffer as the register set in force
  // lays it out: a set whose lines run past the buffer is not started.
  u64 const reads = drv->RMAReadBytes(1);
  if (reads > kColourPassBytes) {
    LUMO_ERR("Front stereo: set %u reads %llu bytes of the %u-byte colour buffer; refused", (unsigned)regsType,
             (unsigned long long)reads, (unsigned)kColourPassBytes);
    return false;
  }
  drv->SetWMAChannel(kGDEWMACh5, out.slots[2], kPointsHead);
  drv->SetWMAChannel(kGDEWMACh8, out.slots[0], 0);
  drv->SetWMAChannel(kGDEWMACh9, out.slots[1], 0);
  if (gmcState == 4 && GlentGMCRunPossible()) {
    auto own = [&](u32 channel, u32 buffer, u32 stride, u32 size, u32 offset) {
      if (driverBuffers[buffer] != nullptr)
        drv->SetWMAChannelBuffer(channel, reinterpret_cast<uintptr_t>(driverBuffers[buffer]), stride, size, offset);
    };
    if (out.slots[2] == nullptr) own(kGDEWMACh5, 5, 64064, 64064, kPointsHead);
    if (out.slots[0] == nullptr) own(kGDEWMACh8, 0, kMapStride, kMapBytes, 0);
    if (out.slots[1] == nullptr) own(kGDEWMACh9, 1, kMapStride, kMapBytes, 0);
    own(kGDEWMACh10, 2, 448, 236544, 0);
  }
  drv->SetWMAChannel(kGDEWMACh0, out.slots[7], 0);
  frameType = 5;
  return StartPass();
}

void CGDEProc::FrontStereoHandleFrameSecondPassDone() {
  sOutputRecord& out = outputs[kFront];
  if (CBuffer* points = out.slots[2]) {
    if (points->address[0] != nullptr && points->size[0] >= kPointsHead && drv != nullptr) {
      u16 const n = static_cast<u16>(drv->GetWMADataCounter(kGDEWMACh5));
      memcpy(points->address[0], &n, 2);
      lumoCacheClean(points->address[0], kPointsHead);
    }
  }
  if (gmcState == 4 && GlentGMCRunPossible()) GlentGMCRun(kFront);
  FrontStereoHandleFrameDoneMetaData(drv != nullptr ? drv->GetPSBDepthBin0() : 0);
  u32 const tag = curMeta != nullptr ? FvSyncTag(FramevaultFrameMeta(curMeta)->captureStatus) : 0;
  CSystemConfigurator* config = CSystemConfigurator::instance;
  bool const merge = config != nullptr && config->FrontDepthMergeModeGet() == 2;
  if (!merge) {
    CBuffer* const list[7] = {out.slots[5], out.slots[0], out.slots[1], out.slots[2],
                              out.slots[3], out.slots[4], out.slots[7]};
    if (!PostList(out.framePin, list, 7, false, kFront)) LUMO_ERR("Front stereo: results not posted (pin %u)", (unsigned)out.framePin);
  } else {
    CBuffer* a = out.slots[3];
    CBuffer* b = out.slots[7];
    // Both maps must hold the output's rows at one stride.
    u32 const stride = a != nullptr ? a->stride[0] : 0;
    bool const fits = a != nullptr && b != nullptr && a->address[0] != nullptr && b->address[0] != nullptr &&
                      b->stride[0] == stride && stride >= 2u * out.width &&
                      (u64)stride * out.height <= a->size[0] && (u64)stride * out.height <= b->size[0];
    if (fits) {
      lumoCacheInvalidate(a->address[0], a->size[0]);
      lumoCacheInvalidate(b->address[0], b->size[0]);
      FrontStereoMerge(static_cast<u16*>(a->address[0]), static_cast<u16 const*>(b->address[0]), stride, out.width,
                       out.height);
      lumoCacheClean(a->address[0], a->size[0]);
    } else if (a != nullptr || b != nullptr) {
      LUMO_ERR("Front stereo: normalized maps do not hold the %u x %u output at one stride; not merged",
               (unsigned)out.width, (unsigned)out.height);
    }
    CBuffer* const list[6] = {out.slots[5], out.slots[0], out.slots[1], out.slots[2], out.slots[3], out.slots[4]};
    if (!PostList(out.framePin, list, 6, false, kFront)) LUMO_ERR("Front stereo: results not posted (pin %u)", (unsigned)out.framePin);
  }
  auto dumpSlot = [&](u32 bit, u32 slot, char const* name) {
    CBuffer* buf = out.slots[slot];
    if (buf != nullptr) SDoFDump(bit, buf->address[0], buf->size[0], tag, name);
  };
  dumpSlot(3, 3, "GDE-SDOF-%08x-NormDx.raw");
  dumpSlot(13, 7, "GDE-SDOF-%08x-NormDx2.raw");
}

void CGDEProc::FrontStereoHandleFrameDoneMetaData(u32 bin) {
  u8* s = Section(outputs[kFront].slots[5], kDepthSection, kDepthSectionBytes);
  if (s == nullptr) return;
  auto put32 = [&](u32 at, u32 v) { memcpy(s + at, &v, 4); };
  put32(364, 1);
  put32(368, bin);
  PutCheckResults(s + 372, gmcFrontStereoState, gmcFrontStereoResults);
  sGlentShiftParams const sp = drv != nullptr ? drv->GetShiftParams() : sGlentShiftParams{};
  memcpy(s + 418, &sp.shift, 4);  // imageShiftX at 418, imageShiftY at 420
  put32(424, sp.shiftParam1);
  put32(428, sp.shiftParam2);
  memcpy(s + 432, &sp.s2dOffset, 8);
  memcpy(s + 440, &sp.negS2dSlope, 8);
}

bool CGDEProc::FrontKeepCapturedCopy(unsigned long pin, unsigned long count, CBuffer** buffers,
                                     unsigned long extraSize, void* extra, bool ownCopy) {
  if (ownCopy || pin != u32(kInfrared) * u32(kInputs) || buffers == nullptr || count == 0 || buffers[0] == nullptr ||
      IsHeldSet(count, buffers))
    return false;
  sMetaData* meta = SetMetadata(count, buffers);
  u32 const status = meta != nullptr ? FramevaultFrameMeta(meta)->captureStatus : 0;
  u32 const tag = FvSyncTag(status);
  if (tag == 0 || FvGroupSize(status) < 2) return false;
  bool const late = frontCapturedValid != 0;
  if (late) {
    // Its pair set never came (the flow dropped the sync record): the frame
    // still gets its structured-light pass, as a frame of its own.
    LUMO_WRN("Front stereo: no pair set for the infrared frame of tag %u; run as a structured-light frame",
             (unsigned)frontCapturedTag);
    frontCapturedValid = 0;
    PushToFilterQueue(frontCaptured.pin, frontCaptured.count, frontCaptured.buffers, frontCaptured.extraSize,
                      frontCaptured.Extra(), true);
  }
  memset(&frontCaptured, 0, sizeof frontCaptured);
  frontCaptured.pin = pin, frontCaptured.count = count;
  frontCaptured.Keep(extraSize, extra);
  for (unsigned long i = 0; i < count; ++i) frontCaptured.buffers[i] = buffers[i];
  frontCapturedTag = tag;
  frontCapturedValid = 1;
  if (late && !busy) PopAndHandleFromFilterQueue();
  return true;
}

CBuffer** CGDEProc::FrontWithCapturedImage(unsigned long pin, unsigned long count, CBuffer** buffers, CBuffer** to) {
  if (frontCapturedValid == 0 || pin != u32(kInfrared) * u32(kInputs) + 1 || buffers == nullptr || count == 0) return buffers;
  sMetaData* meta = SetMetadata(count, buffers);
  if (meta == nullptr || FvSyncTag(FramevaultFrameMeta(meta)->captureStatus) != frontCapturedTag) return buffers;
  memset(to, 0, kSetBuffers * sizeof *to);
  for (unsigned long i = 0; i < count; ++i) to[i] = buffers[i];
  if (to[0] != nullptr) to[0]->Release();
  to[0] = frontCaptured.buffers[0];
  // The copy's other buffers are the pair set's own (metadata, host record)
  // or not read by the pair's passes.
  for (u64 i = 1; i < frontCaptured.count; ++i)
    if (frontCaptured.buffers[i] != nullptr) frontCaptured.buffers[i]->Release();
  memset(&frontCaptured, 0, sizeof frontCaptured);
  frontCapturedValid = 0;
  return to;
}

void CGDEProc::FrontReleaseCapturedCopy() {
  if (frontCapturedValid == 0) return;
  ReleaseSet(frontCaptured.count, frontCaptured.buffers);
  memset(&frontCaptured, 0, sizeof frontCaptured);
  frontCapturedValid = 0;
}
