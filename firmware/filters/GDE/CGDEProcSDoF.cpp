// The depth filter's rear-portrait pairs: a wide frame (channel 0) and a
// tele frame (channel 1) of one sync tag, whichever comes first, run through
// the engine together (tele on read channel 0, wide on read channel 1), in
// two passes on platform 161 and one on 162. The pair's points then feed the
// line-fit loop that corrects the tele camera's vertical principal point and
// focal length; its result goes to image capture.
#include <math.h>
#include <string.h>

#include "common/Debug/CDebugUtility.h"
#include "common/misc/IspTimeBase.h"
#include "filters/Flow/FlowFrameMeta.h"
#include "filters/Framevault/FramevaultFrameMeta.h"
#include "filters/GDE/CGDEProc.h"
#include "filters/GDE/GDEFrameMeta.h"
#include "filters/GDE/GMSLineFitting.h"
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
#include "lumo/rtxc/CEnvironment.h"

// Matches a wide and a tele frame by sync tag, runs the pair through the depth engine and steers a
// correction loop from the matched points. SDoFPairing judges a frame by its tag; the two handlers
// either park it in the adjacent set or call SDoFProduceTeleWideDepth, which sets up the channels
// and starts a pass. With two passes, SDoFHandleFramesFistPassDone has to run before
// SDoFHandleFramesDone, which posts the results and then runs the line fit. The adjacent set, the
// rear records, pairPoints and regsType carry state between these calls.
static_assert(kGDEPortraitMetaOffset >= kFlowFrameMetaOffset + sizeof(sFlowFrameMeta), "after the flow's share");

namespace {

enum : u32 {
  kRear = 1,                // the use case
  kWide = 0,                // input channels
  kTele = 1,
  kPointsPool = 11,         // CGDEPROC_POOL_GMS_INTERNAL
  kPointsHead = 64,         // the points follow a 64-byte header
  kPayloadSection = 32,     // the header word at byte 148
  kDepthSection = 44,       // the header word at byte 196
  kSection0Bytes = 760,
  kOutOfBoundTable = 45,    // sections an out-of-bound record's table must name (up to the depth section)
  kPlatformTwoPass = 161,
  kPlatformOnePass = 162,
  kRegsRearSingle = 7,
  kRegsRearFirst = 8,
  kRegsRearSecond = 9,
  kFirstPassBytes = 797696,
};

// Copies the bytes, so the word may lie at an unaligned address.
u32 Le32(u8 const* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// A section of a host metadata record that lies whole inside it, or null.
u8* Section(u8* record, u32 size, u32 section, u32 bytes) {
  if (record == nullptr || size < kHostMetaFirstSection) return nullptr;
  u32 const offset = Le32(record + kHostMetaHeaderSize + 4 * section);
  // An offset of 0 means the section is absent. The test offset > size has to come before the
  // subtraction, which is unsigned and would wrap. With a size of 5000, an offset of 4900 and 200
  // bytes wanted, only 100 remain and the result is null.
  if (offset == 0 || offset < kHostMetaFirstSection || offset > size || size - offset < bytes) return nullptr;
  return record + offset;
}

// Missing metadata gives tag 0, the same value as a real tag of 0, so callers check the metadata
// pointer first where it matters.
u32 SyncTag(sMetaData* m) { return m != nullptr ? FvSyncTag(FramevaultFrameMeta(m)->captureStatus) : 0; }

// Without an environment the result is 0, which matches neither rear platform, so
// SDoFProduceTeleWideDepth refuses the pair.
u32 PlatformID() { return CEnvironment::instance != nullptr ? CEnvironment::instance->platformID : 0; }

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- pairing ----

void CGDEProc::ReleaseAdjacentSet() {
  ReleaseSet(adjCount, adjBuffers);
  // Pointers and count are cleared along with the release, so a second call finds nothing to give
  // back. lastTag and storedChannel keep their values: SDoFPairing still needs lastTag to drop
  // late frames.
  memset(adjBuffers, 0, sizeof adjBuffers);
  adjCount = 0;
  adjacentFlag = 0;
  teleHeld = 0;
}

void CGDEProc::StoreAdjacentInputBuffers(u32 useCase) {
  if (useCase >= 5) return;
  // The old set has to go first, because MoveInputSet overwrites the pointers and their references
  // would be lost.
  ReleaseAdjacentSet();
  MoveInputSet(useCase, adjBuffers, &adjCount);
}

// Hands over the references without taking new ones: the input record ends up empty, and whoever
// owns the target array must release them.
void CGDEProc::MoveInputSet(u32 useCase, CBuffer** to, u64* count) {
  sInputRecord& in = inputs[useCase];
  *count = in.count;
  memcpy(to, in.buffers, sizeof in.buffers);
  memset(in.buffers, 0, sizeof in.buffers);
  in.count = 0;
}

// Example with a wide frame of tag 7 stored: tele 7 is taken and completes the pair, tele 6 is
// dropped, wide 8 is queued until the stored frame is settled, and tele 8 releases the stored
// frame and is taken in its place.
CGDEProc::eSDoFPairing CGDEProc::SDoFPairing(u32 channel, u32 tag) {
  if (adjacentFlag != 0 && tag > lastTag) {
    if (channel == storedChannel) return kSDoFQueue;
    // The partner of the stored frame never came: a newer frame of the
    // other camera takes its place.
    ReleaseAdjacentSet();
    FreeOutputRefs(kRear);
  }
  return tag < lastTag ? kSDoFDrop : kSDoFTake;
}

// Copies the first plane of the image into section 32 of the host's metadata record. A record
// without that section is skipped silently; one whose section is too small is logged, and the
// frame goes on in both cases.
void CGDEProc::SDoFCopyPayload(CBuffer const* image, CBuffer const* host) {
  if (image == nullptr || host == nullptr || image->address[0] == nullptr || host->address[0] == nullptr) return;
  u8* record = static_cast<u8*>(host->address[0]);
  if (host->size[0] < kHostMetaFirstSection) return;
  u32 const offset = Le32(record + kHostMetaHeaderSize + 4 * kPayloadSection);
  if (offset == 0) return;
  // The smaller of the two sizes, so a payload count larger than the buffer cannot make the copy
  // read past its end.
  u32 const bytes = image->payload[0] < image->size[0] ? image->payload[0] : image->size[0];
  // The section is the host's: what does not fit its record is not copied.
  if (offset < kHostMetaFirstSection || offset > host->size[0] || (u64)host->size[0] - offset < 4ull + bytes) {
    LUMO_ERR("SDoF: image payload of %u bytes does not fit section %u at %u of a %u-byte record; not copied",
             (unsigned)bytes, (unsigned)kPayloadSection, (unsigned)offset, (unsigned)host->size[0]);
    return;
  }
  // The first 4 bytes of the section are left as the host wrote them; the image data follows them.
  memcpy(record + offset + 4, image->address[0], bytes);
}

// Writes a dump when its bit is set in the mask and the pair counter falls on the period. Bits 0
// and 1, the raw inputs, have a period of their own. With mask 0x20 and a period of 4, bit 5 is
// written at counts 0, 4 and 8.
void CGDEProc::SDoFDump(u32 bit, void const* data, u32 bytes, u32 tag, char const* name) {
  if ((portraitDumpMask & (1u << bit)) == 0 || data == nullptr || CDebugUtility::instance == nullptr) return;
  u32 const period = bit <= 1 ? rawDumpPeriod : portraitDumpPeriod;
  // A period of 0 turns the dump off, and testing it first also avoids a division by zero.
  if (period == 0 || dumpCounter % period != 0) return;
  CDebugUtility::instance->fileWrite(data, bytes, name, (unsigned)tag);
}

// In a portrait pass this builds a small metadata record in output slot 10 and makes it the
// current one; in either kind of pass it then returns input buffers 2 and 3 early. When not
// enabled it changes nothing and the host buffer stays with the input record. False means the
// frame has to be refused.
bool CGDEProc::SDoFCheckAndUseOutOfBoundMetaData(bool enable, bool portraitPass) {
  if (!enable) return true;
  sOutputRecord& out = outputs[kRear];
  if (portraitPass) {
    CBuffer* b = out.slots[10];
    if (b == nullptr || b->address[0] == nullptr) {
      LUMO_ERROR(10, "No output Depth Meta Buffer");
      return false;
    }
    u32 const n = curHost != nullptr && curHostSize >= kHostMetaHeaderSize ? Le32(curHost + 16) : 0;
    u8 const* section0 = Section(curHost, curHostSize, 0, kSection0Bytes);
    // The record is laid out from the host's section count: a count that
    // cannot name the depth section, or a layout past the buffer, is refused.
    u64 const needed = 780ull + 4ull * n + kDepthSectionBytes;
    if (section0 == nullptr || n < kOutOfBoundTable || n > kHostMetaSections || needed > b->size[0]) {
      LUMO_ERR("SDoF: out-of-bound depth metadata for %u sections (%llu bytes) in a %u-byte buffer; refused",
               (unsigned)n, (unsigned long long)needed, (unsigned)b->size[0]);
      return false;
    }
    u8* d = static_cast<u8*>(b->address[0]);
    // Zeroed table entries read as absent sections, so only sections 0 and 44, filled in below,
    // can be found in the new record.
    memset(d, 0, 20 + 4 * n);
    memcpy(d, curHost, 20);
    // Layout: 20 header bytes, n table words, the 760 bytes of section 0, then the depth section.
    // For n = 45 section 0 starts at 20 + 180 = 200 and the depth section at 780 + 180 = 960,
    // which is 200 + 760.
    u32 const first = 20 + 4 * n, depth = 780 + 4 * n;
    memcpy(d + kHostMetaHeaderSize, &first, 4);
    memcpy(d + kHostMetaHeaderSize + 4 * kDepthSection, &depth, 4);
    memcpy(d + first, section0, kSection0Bytes);
    // From here on depth results go into the new record, which is why the host's own buffer can be
    // released below.
    curHost = d;
    curHostSize = b->size[0];
    out.slots[5] = b;
  }
  // The frame's own host metadata and buffer 3 go back now.
  sInputRecord& in = inputs[kRear];
  for (u32 i = 2; i < 4 && i < in.count; ++i) {
    if (in.buffers[i] == nullptr) continue;
    // Outside a portrait pass slot 5 still points at the buffer about to be released. Clearing it
    // and curHost keeps later steps off that memory; they find no depth section and skip their
    // writes.
    if (out.slots[5] == in.buffers[i]) {
      out.slots[5] = nullptr;
      curHost = nullptr, curHostSize = 0;
    }
    in.buffers[i]->Release();
    in.buffers[i] = nullptr;
  }
  return true;
}

// ---- the two handlers ----

bool CGDEProc::SDoFHandleFrameTele() {
  CBuffer* image = InputBuffer(kRear, 0);
  CBuffer* host = InputBuffer(kRear, 2);
  sMetaData* m = SetMetadata(inputs[kRear].count, inputs[kRear].buffers);
  if (image == nullptr || m == nullptr || host == nullptr || host->address[0] == nullptr) {
    LUMO_ERR("SDoF Tele frame without image (%p), metadata or host metadata (%p); refused", (void*)image,
             (void*)host);
    return false;
  }
  u32 const tag = SyncTag(m);
  u8 const mp = GDEPortraitMeta(m)->portraitPass;
  SDoFDump(1, image->address[0], image->size[0], tag, "GDE-SDOF-%08x-Tele.raw");
  // The copy has to precede the out-of-bound check, which may release the host buffer.
  SDoFCopyPayload(image, host);
  sOutputRecord& out = outputs[kRear];
  // Slot 5 is set before the check because the check compares it with the buffers it releases, and
  // may replace it.
  out.slots[5] = host;
  curHost = static_cast<u8*>(host->address[0]);
  curHostSize = host->size[0];
  if (!SDoFCheckAndUseOutOfBoundMetaData(outOfBound[1] != 0, mp != 0)) return false;
  if (adjacentFlag != 0) {
    // The argument 1 says the second frame is the tele one, so the stored set is the wide one.
    if (tag == lastTag && storedChannel == kWide) return SDoFProduceTeleWideDepth(1);
    if (storedChannel != kTele) {
      LUMO_WARN(20, "SDoF Tele frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d", (int)mp, (int)tag, (int)lastTag,
                (int)storedChannel, (int)adjacentFlag);
      return false;
    }
  }
  // Reached with nothing stored or with an older tele frame stored; in the second case the new
  // frame replaces it.
  StoreAdjacentInputBuffers(kRear);
  adjacentFlag = 1, teleHeld = 1;
  lastTag = tag, storedChannel = kTele;
  // The frame only waits for its partner and no pass was started, so the filter is free for the
  // next frame.
  busy = 0;
  return true;
}

bool CGDEProc::SDoFHandleFrameWide() {
  CBuffer* image = InputBuffer(kRear, 0);
  CBuffer* host = InputBuffer(kRear, 2);
  sMetaData* m = SetMetadata(inputs[kRear].count, inputs[kRear].buffers);
  if (image == nullptr || m == nullptr || host == nullptr || host->address[0] == nullptr) {
    LUMO_ERR("SDoF Wide frame without image (%p), metadata or host metadata (%p); refused", (void*)image,
             (void*)host);
    return false;
  }
  u32 const tag = SyncTag(m);
  u8 const mp = GDEPortraitMeta(m)->portraitPass;
  SDoFDump(0, image->address[0], image->size[0], tag, "GDE-SDOF-%08x-Wide.raw");
  SDoFCopyPayload(image, host);
  sInputRecord& in = inputs[kRear];
  auto releaseHostBuffers = [&] {
    for (u32 i = 2; i < 4 && i < in.count; ++i)
      if (in.buffers[i] != nullptr) in.buffers[i]->Release(), in.buffers[i] = nullptr;
  };
  if (mp == 0 && adjacentFlag == 0) {
    // The payload is already in the host record, so buffers 2 and 3 can go back before the rest
    // moves into the adjacent set.
    if (outOfBound[1] != 0) releaseHostBuffers();
    StoreAdjacentInputBuffers(kRear);
    adjacentFlag = 1;
    lastTag = tag, storedChannel = kWide;
    busy = 0;
    FreeOutputRefs(kRear);
    return true;
  }
  // With mp at 0 a frame must be stored by now, since the branch above took the other case;
  // storedChannel and lastTag therefore describe a real frame.
  if (mp == 0 && storedChannel == kTele && tag == lastTag) {
    if (outOfBound[1] != 0) releaseHostBuffers();
    // This handler never sets slot 5 itself: when the wide frame comes second, the pair uses what
    // the tele handler left there.
    return SDoFProduceTeleWideDepth(0);
  }
  if (mp != 0 && adjacentFlag == 0) {
    LUMO_WARN(20, "SDoF Wide frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d", (int)mp, (int)tag, (int)lastTag,
              (int)storedChannel, 0);
    return false;
  }
  // A stored wide frame is replaced by this one, and lastTag moves on with it, so the tele frame
  // must now match the new tag.
  if (storedChannel == kWide) {
    if (!SDoFCheckAndUseOutOfBoundMetaData(outOfBound[1] != 0, mp != 0)) return false;
    StoreAdjacentInputBuffers(kRear);
    adjacentFlag = 1;
    lastTag = tag;
    busy = 0;
    return true;
  }
  // What remains is a stored tele frame that this wide frame cannot complete, because the tags
  // differ or because it belongs to a portrait pass.
  LUMO_WARN(20, "SDoF Wide frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d", (int)mp, (int)tag, (int)lastTag,
            (int)storedChannel, 1);
  return false;
}

// ---- the engine passes ----

bool CGDEProc::SDoFReconfigure(u32 type) {
  if (drv == nullptr) return false;
  // Power-up and register preparation run only when the type changes. Code that needs them
  // repeated sets regsType to kRegsNone, which makes the next call differ.
  if (type != regsType) {
    GDEPowerUp(static_cast<u32>(inputs[kRear].channel));
    sOutputRecord const& out = outputs[kRear];
    drv->SetOutputFormatFP16((out.flags & 2) != 0);
    drv->SetBitExact(bitExact != 0);
    regsType = type;
    // Held to the end of the block, so the calibration cannot change under the same lock while the
    // registers are computed from it.
    CalLock l(calLock);
    i32 const r = drv->PrepareCfg(static_cast<sCIspCmdChGlentCalibration const*>(driverBuffers[7]), type,
                                  presetVariant, out.width, out.height, 0, 0, 0, 0, 0);
    if (r != 0) LUMO_ERR("GDE: register type %u not prepared (%d)", (unsigned)type, (int)r);
  }
  // A dark engine would never complete the pair and hold its buffers.
  if (!powered) {
    LUMO_ERR("GDE: the depth engine is not powered; rear pair not processed");
    // Without this the next pair would find its type already in regsType and skip the power-up.
    regsType = kRegsNone;
    return false;
  }
  return true;
}

bool CGDEProc::SDoFProduceTeleWideDepth(u32 secondIsTele) {
  // Cleared before any check, so a refused pair does not leave its stored frame marked as waiting.
  // The buffers themselves stay in the adjacent set.
  adjacentFlag = 0, teleHeld = 0;
  sInputRecord& in = inputs[kRear];
  CBuffer* const* current = in.buffers;
  u64 const currentCount = in.count;
  // These are views of the two sets and take no references: the input record and the adjacent set
  // still own the buffers during the pass. Whichever frame came second, the roles end up in tele
  // and wide.
  CBuffer* const* tele = secondIsTele ? current : adjBuffers;
  CBuffer* const* wide = secondIsTele ? adjBuffers : current;
  u64 const teleCount = secondIsTele ? currentCount : adjCount, wideCount = secondIsTele ? adjCount : currentCount;
  sMetaData* teleMeta = SetMetadata(teleCount, tele);
  sMetaData* wideMeta = SetMetadata(wideCount, wide);
  if (adjCount < 2 || adjBuffers[0] == nullptr || teleMeta == nullptr || wideMeta == nullptr || tele[0] == nullptr ||
      wide[0] == nullptr) {
    LUMO_ERR("SDoF: the stored frame has no image or metadata; pair refused");
    return false;
  }
  pairMeta[0] = wideMeta, pairMeta[1] = teleMeta;
  sGDEPortraitMeta const* pt = GDEPortraitMeta(teleMeta);
  sGDEPortraitMeta const* pw = GDEPortraitMeta(wideMeta);
  u32 const tagTele = SyncTag(teleMeta), tagWide = SyncTag(wideMeta);
  // Two separate triggers: mask bit 2 on its period, or irDump together with any of the tele
  // frame's four dump triggers.
  bool const metaDump = (portraitDumpPeriod != 0 && dumpCounter % portraitDumpPeriod == 0 && (portraitDumpMask & 4) != 0) ||
                        (irDump != 0 && (GDEFrameMeta(teleMeta)->dumpTriggers[0] | GDEFrameMeta(teleMeta)->dumpTriggers[1] |
                                         GDEFrameMeta(teleMeta)->dumpTriggers[2] |
                                         GDEFrameMeta(teleMeta)->dumpTriggers[3]) != 0);
  if (metaDump && CDebugUtility::instance != nullptr && dumpText != nullptr) {
    char* const text = dumpText;
    u32 const size = kDumpTextBytes;
    int const n = lumo_snprintf(
        text, size,
        "TS=%llu,%llu CID=%d PPX=%f PPY=%f EFL=%f CROP=%d,%d,%d,%d FOCUS=%d,%d, SyncTagWide=%d, SyncTagTele=%d\n",
        (unsigned long long)teleMeta->frameTimestamp, (unsigned long long)wideMeta->frameTimestamp, (int)loop.id,
        loop.x, loop.y, loop.factor, (int)wideMeta->crop[0], (int)wideMeta->crop[1], (int)wideMeta->crop[2],
        (int)wideMeta->crop[3], (int)pw->focusWord, (int)pt->focusWord, (int)tagWide, (int)tagTele);
    // A length of size or more means the text was cut, so size - 1 characters are written: 300
    // characters for a 256-byte buffer give 255. A negative length writes nothing.
    if (n > 0)
      CDebugUtility::instance->fileWrite(text, (unsigned long)(n < (int)size ? n : (int)size - 1),
                                         "GDE-SDOF-%08x-Meta.txt", (unsigned)tagTele);
  }
  // The points buffer outlives its pair, because the line fit reads it after the results are
  // posted; it is given back only when the next pair starts.
  if (pairPoints != nullptr) pairPoints->Release(), pairPoints = nullptr;
  CBufferPool* pool = Pool(PoolIndexCompose(secondIsTele, 0, kPointsPool));
  if (pool == nullptr) {
    // Missing points do not stop the pair: the maps are still produced, and only the copy of the
    // points and the line fit are skipped.
    LUMO_ERROR(10, "no GDE output buffer pool for CGDEPROC_POOL_GMS_INTERNAL, shifts=%d", (int)kPointsPool);
  } else if ((pairPoints = pool->Get(0)) == nullptr) {
    LUMO_ERROR(10, "buffer unavailable for SDoF GMS Loop");
  }
  sOutputRecord& out = outputs[kRear];
  if (out.enabled == 0 || (out.slots[0] == nullptr && out.slots[1] == nullptr && out.slots[3] == nullptr)) {
    LUMO_ERR("SDoF: rear output not configured or no output buffer; pair refused");
    return false;
  }
  CBuffer* hostBuffer = out.slots[5];
  u8* depth = hostBuffer != nullptr ? Section(static_cast<u8*>(hostBuffer->address[0]), hostBuffer->size[0],
                                              kDepthSection, kDepthSectionBytes)
                                    : nullptr;
  frameStart = IspTimeCodeGet();
  if (depth != nullptr) memset(depth + 348, 0, 16);
  u32 const platform = PlatformID();
  if (platform == kPlatformTwoPass) {
    if (!SDoFReconfigure(kRegsRearFirst)) return false;
    // The first pass writes its two outputs to driver buffers 0 and 1, which the second pass reads
    // as its input.
    drv->setMemForOutputTileWma(3, reinterpret_cast<uintptr_t>(driverBuffers[0]));
    drv->setMemForOutputTileWma(4, reinterpret_cast<uintptr_t>(driverBuffers[1]));
    // frameType is 2 for a first pass and 1 for the pass that produces the final outputs.
    frameType = 2;
  } else if (platform == kPlatformOnePass) {
    if (!SDoFReconfigure(kRegsRearSingle)) return false;
    drv->ResetWMAChannels();
    drv->SetWMAChannel(kGDEWMACh8, out.slots[0], 0);
    drv->SetWMAChannel(kGDEWMACh0, out.slots[3], 0);
    // The engine writes the points after the 64-byte head, which SDoFHandleFramesDone fills with
    // the count.
    drv->SetWMAChannel(kGDEWMACh5, pairPoints, kPointsHead);
    frameType = 1;
  } else {
    // No rear register set exists for this platform: starting the engine
    // on whatever set-up is in force would give meaningless maps.
    LUMO_ERR("SDoF: no rear-portrait set-up on platform %u; pair refused", (unsigned)platform);
    return false;
  }
  drv->SetRMAChannel(0, reinterpret_cast<uintptr_t>(tele[0]->address[0]), tele[0]->size[0]);
  drv->SetRMAStride(0, tele[0]->stride[0]);
  drv->SetRMAChannel(1, reinterpret_cast<uintptr_t>(wide[0]->address[0]), wide[0]->size[0]);
  drv->SetRMAStride(1, wide[0]->stride[0]);
  // The tag is kept because SDoFHandleFramesDone names its dump files by it once the engine has
  // finished.
  lastProcessedTag = SyncTag(SetMetadata(currentCount, current));
  return StartPass();
}

bool CGDEProc::SDoFHandleFramesFistPassDone() {
  // The second register type differs from the first, so the engine is set up anew here. The
  // channels are assigned after that, as in the first pass.
  if (drv == nullptr || !SDoFReconfigure(kRegsRearSecond)) return false;
  sOutputRecord& out = outputs[kRear];
  drv->SetRMAChannel(0, reinterpret_cast<uintptr_t>(driverBuffers[0]), kFirstPassBytes);
  drv->SetRMAChannel(1, reinterpret_cast<uintptr_t>(driverBuffers[1]), kFirstPassBytes);
  // The write channels are reset before the final outputs are assigned, so none of the first
  // pass's targets stays in force.
  drv->ResetWMAChannels();
  drv->SetWMAChannel(kGDEWMACh8, out.slots[0], 0);
  drv->SetWMAChannel(kGDEWMACh0, out.slots[3], 0);
  drv->SetWMAChannel(kGDEWMACh5, pairPoints, kPointsHead);
  frameType = 1;
  return StartPass();
}

void CGDEProc::SDoFHandleFramesDone() {
  sOutputRecord& out = outputs[kRear];
  u32 const tag = lastProcessedTag;
  if (pairPoints != nullptr && pairPoints->address[0] != nullptr && pairPoints->size[0] >= kPointsHead && drv != nullptr) {
    u8* p = static_cast<u8*>(pairPoints->address[0]);
    u32 n = drv->GetWMADataCounter(kGDEWMACh5);
    u32 const room = (pairPoints->size[0] - kPointsHead) / 8;
    if (n > room) n = room;  // the engine wrote no further than its channel's size
    // The head holds the count in 16 bits, so it is capped at 65535, while loopPoints keeps the
    // full number for the fit.
    u16 const n16 = static_cast<u16>(n > 0xFFFF ? 0xFFFF : n);
    memcpy(p, &n16, 2);
    // The head has to be written back before the invalidate below, which covers the same bytes and
    // could discard the count. The invalidate then makes the processor see the points the engine
    // wrote. For 100 points it spans 100 * 8 + 64 = 864 bytes.
    lumoCacheClean(p, kPointsHead);
    u32 const bytes = n * 8 + kPointsHead;
    lumoCacheInvalidate(p, bytes);
    CBuffer* copy = out.slots[2];
    if (copy != nullptr && copy->address[0] != nullptr)
      memcpy(copy->address[0], p, bytes < copy->size[0] ? bytes : copy->size[0]);
    loopPoints = n;
  }
  CBuffer* hostBuffer = out.slots[5];
  u8* depth = hostBuffer != nullptr ? Section(static_cast<u8*>(hostBuffer->address[0]), hostBuffer->size[0],
                                              kDepthSection, kDepthSectionBytes)
                                    : nullptr;
  if (depth != nullptr) {
    i16 const shiftX = -56;
    memcpy(depth + 418, &shiftX, 2);
  }
  auto dumpSlot = [&](u32 bit, u32 slot, char const* name) {
    CBuffer* b = slot < 11 ? out.slots[slot] : nullptr;
    if (b != nullptr) SDoFDump(bit, b->address[0], b->size[0], tag, name);
  };
  dumpSlot(3, 3, "GDE-SDOF-%08x-NormDX.raw");
  dumpSlot(5, 0, "GDE-SDOF-%08x-DX.raw");
  dumpSlot(6, 1, "GDE-SDOF-%08x-DY.raw");
  if (pairPoints != nullptr) SDoFDump(4, pairPoints->address[0], kPointsHead + 8 * loopPoints, tag, "GDE-SDOF-%08x-GMC.raw");
  SDoFDump(11, driverBuffers[7], kCalibrationBytes, tag, "GDE-SDOF-%08x-WCECalib.raw");
  if (drv != nullptr && dumpText != nullptr) {
    // Through host memory: the host cannot read this task's stack.
    sGlentShiftParams const sp = drv->GetShiftParams();
    static_assert(sizeof sp <= kDumpTextBytes, "the shift parameters fit the dump buffer");
    memcpy(dumpText, &sp, sizeof sp);
    SDoFDump(14, dumpText, sizeof sp, tag, "GDE-SDOF-%08x-ShiftParams.raw");
  }
  CBuffer* const list[7] = {out.slots[5], out.slots[0], out.slots[1], out.slots[2],
                            out.slots[3], out.slots[4], out.slots[10]};
  if (!PostList(out.framePin, list, 7, false, kRear)) LUMO_ERR("SDoF: rear results not posted (pin %u)", (unsigned)out.framePin);
  // The fit reads metadata from both the input record and the adjacent set, so neither may be
  // released before this call.
  SDoFGMSLoopFitLine();
  // Raised after the last dump, so all dumps of one pair are judged by the same count.
  ++dumpCounter;
}

// ---- the line-fit loop ----

bool CGDEProc::GMSLoopStep(sGMSLoop* l, bool coarseValid, bool offsetValid, double offset, bool factorValid,
                           double factor) {
  // Without a valid measurement the id stays as it is and the caller posts nothing. A valid coarse
  // value alone advances the id but leaves y and factor unchanged.
  if (l == nullptr || (!coarseValid && !offsetValid && !factorValid)) return false;
  // The id runs from 1 to 65535 and wraps to 1, so stepping never yields 0.
  l->id = l->id >= 65535 ? 1 : static_cast<u16>(l->id + 1);
  // Only 60 percent of the measured error is applied per step, which damps the loop. From y = 10
  // an offset of 5 gives 13; from 27 it would give 30 and is held at 28. The factor works alike:
  // 1.0 with a measured 1.05 becomes 1.03.
  if (offsetValid) l->y = Clamp(l->y + 0.6 * offset, -28.0, 28.0);
  if (factorValid)
    l->factor = Clamp(l->factor * ((factor - 1.0) * 0.6 + 1.0), static_cast<double>(0.9f), static_cast<double>(1.1f));
  return true;
}

void CGDEProc::SDoFGMSLoopFitLine() {
  sMetaData* current = SetMetadata(inputs[kRear].count, inputs[kRear].buffers);
  if (pairPoints == nullptr || pairPoints->address[0] == nullptr || current == nullptr || pairMeta[0] == nullptr ||
      pairMeta[1] == nullptr || drv == nullptr)
    return;
  // Only a frame that carries the current loop id is fitted. After a step from 7 to 8, frames
  // still echoing 7 are skipped, so an error that has already been corrected is not applied a
  // second time.
  if (GDEPortraitMeta(current)->loopIdEcho != loop.id) return;
  if (GDEPortraitMeta(pairMeta[0])->focusWord != 0 || GDEPortraitMeta(pairMeta[1])->focusWord != 0) return;
  u32 first = 0, second = 0;
  drv->GetRgROI0(&first, &second);
  float const w = static_cast<float>(first >> 16), h = static_cast<float>(second >> 16);
  // The stored frame is the one that came first: the adjacent set's.
  sMetaData* stored = SetMetadata(adjCount, adjBuffers);
  // The scale is the crop width over 640: a width of 1920 gives 3. If the stored set has no
  // metadata, the current frame's crop is used.
  double const s = (stored != nullptr ? stored->crop[2] : current->crop[2]) / 640.0;
  double coarse = 0.0, factor = 1.0, offset = 0.0;
  bool coarseValid = false, factorValid = false, offsetValid = false;
  u32 const n = loopPoints;
  // The multiplication is done in 64 bits, so a large count cannot wrap and pass the size test.
  if (pairPoints->size[0] < kPointsHead + 8ull * n) return;
  GMSLineFittingCalcScaleOffset(n, reinterpret_cast<sCIspGMSPoint const*>(static_cast<u8 const*>(pairPoints->address[0]) + kPointsHead),
                                s, w, h, &coarse, &factor, &offset, &coarseValid, &factorValid, &offsetValid);
  if (!GMSLoopStep(&loop, coarseValid, offsetValid, offset, factorValid, factor)) return;
  CPipe* pipe = OutputPipe(OutputIndexCompose(0, 0, 1));
  if (pipe == nullptr) return;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.count = 1;
  bool const swapped = PlatformID() == kPlatformTwoPass;
  // On the two-pass platform the axes are exchanged and both signs turned: x = 2 and y = 3 are
  // sent as -3 and -2. The loop's own state keeps its orientation.
  double const a = swapped ? -loop.y : loop.x, b = swapped ? -loop.x : loop.y;
  memcpy(m.extra, &a, 8);
  memcpy(m.extra + 8, &b, 8);
  memcpy(m.extra + 16, &loop.factor, 8);
  memcpy(m.extra + 24, &loop.id, 2);
  // The header length includes the 32 extra bytes: three doubles at 0, 8 and 16, and the id at 24.
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, postSequence++, LUMO_MSG_BUFFREF_BASE + 32);
  if (pipe->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0) LUMO_ERR("GDE2IC full: rear line-fit result dropped");
}

void CGDEProc::SDoFUpdateGMSLoopResults(sGDE_GMSOutputConfig const& r) {
  // A result with the current id adds nothing and is ignored; any other id replaces the whole loop
  // state.
  if (static_cast<u16>(r.id) == loop.id) return;
  // A divisor of 0 (or values that are not numbers) would put infinity
  // into the focal factor the next fit multiplies.
  if (!(r.divisor != 0.0) || !isfinite(r.divisor) || !isfinite(r.x) || !isfinite(r.y) || !isfinite(1.0 / r.divisor)) {
    LUMO_ERR("SDoF: loop result %d with divisor %f refused", (int)r.id, r.divisor);
    return;
  }
  loop.x = r.x, loop.y = r.y;
  // The result carries the inverse of the factor: a divisor of 1.25 gives 0.8. No limits are
  // applied here; the next GMSLoopStep clamps the factor when it has a valid measurement for it.
  loop.factor = 1.0 / r.divisor;
  loop.id = static_cast<u16>(r.id);
}
