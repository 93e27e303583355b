// The exposure filter's frames: statistics in, the run decision, the
// per-frame exposure through the channel's core, session matching, faces,
// and the result out to image capture.
#include <string.h>

#include "common/controller/target/CIspPlatform.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CFlickerDetection/CFlickerDetection.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/AWB/AWBFaceGeometry.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CFSM.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "service/CROIService.h"

namespace {

// Copies the value out byte by byte, so the offset needs no alignment and the type of the
// underlying buffer does not matter. There is no bounds check here; the caller must know that the
// bytes exist.
template <class T>
T Rd(void const* p, unsigned long at) {
  T v;
  memcpy(&v, static_cast<u8 const*>(p) + at, sizeof v);
  return v;
}
// The writing counterpart of Rd, with the same duty on the caller to stay inside the buffer.
template <class T>
void Wr(void* p, unsigned long at, T v) {
  memcpy(static_cast<u8*>(p) + at, &v, sizeof v);
}

// Statistics record header words.
enum : u32 {
  kStatHeaderBytes = 0x480,
  kStatRowSumEnable = 0x0A8,
  kStatRowSumBytes = 0x0AA,
  kStatColourHist = 0x0AC,
  kStatHist = 0x0AE,
  kStatHist1 = 0x0B4,
  kStatThumbCount = 0x0E4,
  kStatMiscOffset = 0x3E0,
  kStatThumbOffset = 0x400,
  kStatThumbSize = 0x404,
  kStatColSumEnable = 0x444,
  kStatColSumBytes = 0x446,
  kStatComp14 = 0x44A,
  // Distance from the misc offset to the statistics elements before the optional items are added;
  // see LocateStatBlocks for the full sum.
  kStatElementsGap = 4864,
  kStatElementsBytes = 8 * 96,
};

// Host metadata sections read here.
enum : u32 {
  // The first four values are section numbers for CHostMetaDirectory::SectionGet; the last two are
  // byte offsets inside the AE section.
  kHostSectionInput = 0,
  kHostSectionAE = 2,
  kHostSectionStats = 11,
  kHostSectionCTM = 60,
  kHostAEEITBefore = 0x684,
  kHostAEPreBrightness = 0x68C,
};

// A statistics record and the bytes it may be read over.
struct sStats {
  u8 const* p = nullptr;
  unsigned long size = 0;
  // Testing at against size first keeps size - at from wrapping. With size 1152, at 1148 and n 8,
  // four bytes remain and the answer is false.
  bool Has(unsigned long at, unsigned long n) const { return p != nullptr && at <= size && n <= size - at; }
  // A word outside the record reads as 0, which callers take as a switched-off item or an absent
  // block.
  u32 U32(unsigned long at) const { return Has(at, 4) ? Rd<u32>(p, at) : 0; }
  u16 U16(unsigned long at) const { return Has(at, 2) ? Rd<u16>(p, at) : 0; }
};

// Adds up the optional items that the header's enable words switch on. Row and column sums state
// their own size in the record, the histograms have fixed ones: row sums of 4096 bytes plus
// kStatHist give 7168.
u32 MiscItemsBytes(sStats const& s) {
  u32 n = 0;
  if (s.U16(kStatRowSumEnable)) n += s.U16(kStatRowSumBytes);
  if (s.U16(kStatColSumEnable)) n += s.U16(kStatColSumBytes);
  if (s.U16(kStatColourHist)) n += 16384;
  if (s.U16(kStatHist)) n += 3072;
  if (s.U16(kStatComp14)) n += 3072;
  if (s.U16(kStatHist1)) n += 4096;
  return n;
}

// The statistics elements and the motion (thumbnail) block of a record;
// each is absent when it does not fit in the buffer. Without a record the
// outputs are left as they are.
void LocateStatBlocks(sStats const& stats, void const** elements, void const** motion, u32* motionCount) {
  if (stats.p == nullptr) return;
  // The elements follow the optional items, so their place moves with the enable words. A misc
  // offset of 1152 with just kStatHist on gives 1152 + 4864 + 3072 = 9088, and the record must
  // then hold at least 9856 bytes.
  unsigned long const at = (unsigned long)stats.U32(kStatMiscOffset) + kStatElementsGap + MiscItemsBytes(stats);
  if (stats.Has(at, kStatElementsBytes)) *elements = stats.p + at;
  *motionCount = stats.U32(kStatThumbCount);
  u32 const off = stats.U32(kStatThumbOffset), size = stats.U32(kStatThumbSize);
  // When a record is present, a non-zero count comes with a motion pointer: a zero offset or a
  // block that does not fit resets the count.
  if (*motionCount != 0 && off != 0 && stats.Has(off, size)) *motion = stats.p + off;
  else *motionCount = 0;
}

}  // namespace

u32 CAENorrow::PlatformId() { return CIspPlatformIDGet(); }

// The result applied to the frame, from the frame's copy of its head; a
// frame that does not say its EV-minus ratio was exposed with the core's.
void CAENorrow::AppliedFromFrame(sAEFrameMeta const* fm, CAEAFE const* core) {
  // Cleared in full first, because the frame supplies just the head of the record and the rest
  // would otherwise keep values from an earlier frame.
  memset(applied, 0, sizeof(sAEMetaData));
  memcpy(applied->bytes, fm->applied, kAEFrameMetaAppliedBytes);
  u16 ev = fm->appliedEvMinusRatio;
  // The ratio is taken from the frame, then from the core, and is 256 when neither has one.
  if (ev == 0) ev = core != nullptr && core->evMinusRatio != 0 ? u16(core->evMinusRatio) : u16(256);
  applied->evMinusRatio = ev;
  applied->sifrOn = fm->appliedSifrOn;
}

// Readies a cleared output record for the channel and returns 1, or 0 when there is none. With a
// pool a buffer is taken for each call and FrameIn gives it back; without one the buffer already
// held is used again.
int CAENorrow::RequestOutputBuffer(unsigned long ch) {
  sCAERec* r = Record(ch);
  if (r == nullptr) return 0;
  CBufferPool* pool = Pool(PoolIndexCompose(ch, 0, 0));
  if (pool != nullptr) {
    CBuffer* b = pool->Get(0);
    if (b == nullptr) return 0;
    r->heldOutput = b;
  } else if (r->heldOutput == nullptr) {
    return 0;
  }
  CBuffer* b = r->heldOutput;
  if (b->address[0] == nullptr || b->size[0] < kOutputRecordBytes) {
    LUMO_ERR("%s: ch %lu, output buffer of %u bytes is too short", name, ch, (unsigned)b->size[0]);
    // Only a buffer taken from the pool is given back; without a pool the record just forgets it.
    if (pool != nullptr) b->Release();
    r->heldOutput = nullptr;
    return 0;
  }
  b->PayloadSet(kOutputRecordBytes);
  // Fields that later steps do not write must read as zero, whatever the buffer held before. The
  // clear stops at the buffer's end if that comes before the end of sAEMetaData.
  memset(b->address[0], 0, b->size[0] < sizeof(sAEMetaData) ? b->size[0] : sizeof(sAEMetaData));
  r->output = static_cast<sAEMetaData*>(b->address[0]);
  return 1;
}

// Wraps the held output buffer in a one-buffer message and posts it on the channel's output pipe.
// The message goes out by the address of outputMessage, a member shared by all channels. Returns
// -1 when the record, the buffer or the pipe is missing.
int CAENorrow::PostOutput(unsigned long ch) {
  sCAERec* r = Record(ch);
  CPipe* pipe = OutputPipe(OutputIndexCompose(ch, 0, 0));
  if (r == nullptr || r->heldOutput == nullptr || pipe == nullptr) return -1;
  lumoMsgBuffRef m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outputSequence++, LUMO_MSG_BUFFREF_BASE);
  m.count = 1;
  m.buffers[0] = r->heldOutput;
  memcpy(&outputMessage, &m, sizeof outputMessage);
  return pipe->Post(&outputMessage, 0);
}

// Shared by all channels. With no clock set, BufferProcessor measures nothing.
CAENorrow::sFrameCost CAENorrow::frameCost = {nullptr, 0, 0, 0};

int CAENorrow::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                               void* extra) {
  // Only input 0, the statistics input, is timed. The pointer is read once, so both readings come
  // from the same clock even if the member changes meanwhile.
  u64 (*const clock)() = (pin & 3) == 0 ? frameCost.clock : nullptr;
  u64 const began = clock != nullptr ? clock() : 0;
  int const rc = FrameIn(pin, count, buffers, extraSize, extra);
  if (clock != nullptr) {
    u64 const ns = clock() - began;
    frameCost.frames++;
    frameCost.totalNs += ns;
    if (ns > frameCost.maxNs) frameCost.maxNs = ns;
  }
  return rc;
}

// Takes one delivery of buffers and gives its references back before returning. For input 0 it
// readies an output record, stores the buffers in the sequence context and posts the event that
// the frame calls for. Process, EstimateSceneBrightness and Restore find the frame through that
// context, so it is filled before the event and emptied afterwards.
int CAENorrow::FrameIn(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                       void* extra) {
  unsigned long const ch = IndexChannel(pin), input = pin & 3;
  if (count > LUMO_MSG_BUFFREF_MAX) count = LUMO_MSG_BUFFREF_MAX;
  auto releaseAll = [&] {
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i] != nullptr) buffers[i]->Release();
  };
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  if (x == nullptr || r == nullptr || input != 0) {
    // Input 1 has no statistics to process: its extra data sets the core's exposure ratio. The
    // last field ends at byte 10, hence the size test.
    if (x != nullptr && r != nullptr && input == 1 && extra != nullptr && extraSize >= 10 && r->core != nullptr) {
      // Enable word, mode, ratio.
      if (Rd<u32>(extra, 0) != 0) r->core->SetExposureRatio((HDRexposureAdjustmentMode)Rd<u32>(extra, 4), Rd<u16>(extra, 8));
    }
    releaseAll();
    return 0;
  }
  // The pipe and pool are tested first, so no output buffer is taken for a result that could not
  // be sent.
  if (OutputPipe(OutputIndexCompose(ch, 0, 0)) != nullptr && Pool(PoolIndexCompose(ch, 0, 0)) != nullptr &&
      RequestOutputBuffer(ch)) {
    memset(x->buffers, 0, sizeof x->buffers);
    memcpy(x->buffers, buffers, count * sizeof(CBuffer*));
    x->bufferCount = count;
    // Cleared first so that a short extra block leaves zeros; Process takes the capture type from
    // byte 37.
    memset(x->frameExtra, 0, sizeof x->frameExtra);
    if (extra != nullptr) memcpy(x->frameExtra, extra, extraSize < sizeof x->frameExtra ? extraSize : sizeof x->frameExtra);
    r->framesReceived++;
    sMetaData* meta = FrameMeta(ch);
    if (meta != nullptr) {
      sAEFrameMeta const* fm = AEFrameMeta(meta);
      int const state = FsmState(ch);
      if (state >= 0 && state <= 4) ProcessFDInput(ch, meta);
      // The extra reference keeps the host record alive past the releaseAll below for these two
      // capture kinds.
      if ((fm->captureKind == 5 || fm->captureKind == 6) && count > 2 && buffers[2] != nullptr) buffers[2]->Retain();
      r->output->Set<u8>(kAEPreflashDone, 0);
      u16 const counter = Rd<u16>(fm->applied, 4);
      int event = -1;
      u8 const type = fm->imageCaptureType;
      // Capture type 1 or inactive AE gives event 7, and type 6 with the flash byte set gives 6,
      // both whatever the counter says. Other types count only when the frame carries the current
      // update counter: type 4 posts 5 if both counters are 12, and nothing if the frame still
      // says 11.
      if (type == 1 || !fm->aeActive) event = 7;
      else if (type == 6 && fm->flash[8] == 1) event = 6;
      else if (counter == r->aeUpdateCounter) {
        static int const kEvents[7] = {-1, -1, 3, 2, 5, 4, 6};
        event = type < 7 ? kEvents[type] : -1;
      }
      if (event >= 0) PostEvent(ch, event);
    } else {
      LUMO_ERR("%s: ch %lu, statistics frame without frame metadata dropped", name, ch);
    }
  }
  if (r->heldOutput != nullptr && Pool(PoolIndexCompose(ch, 0, 0)) != nullptr) {
    r->heldOutput->Release();
    r->heldOutput = nullptr;
  }
  releaseAll();
  // Cleared along with the count, so no later call reads buffers whose references have been given
  // back.
  memset(x->buffers, 0, sizeof x->buffers);
  x->bufferCount = 0;
  return 0;
}

// Decides whether the frame gets a full exposure run. The first frame passes the waits, as does a
// frame carrying the current update counter; otherwise a bracket, update or lock still waiting
// holds it back. Skip, capture type 2, inactive AE or a frame number off the interval then rules
// it out.
bool CAENorrow::RunProcess(unsigned long ch, sMetaData* meta, bool preflash, bool skip, u32 captureType) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  u16 const counter = Rd<u16>(fm->applied, 4);
  FrameSuspendTrack(fm);
  bool run = r->firstFrame || (!x->bracketWait && !x->updatePending && !x->lockWaiting);
  if (!run) run = counter == r->aeUpdateCounter;
  if (FrameNumberTracked(ch)) {
    u32 const frame = fm->frameNumber24 & 0xFFFFFF;
    // Only the low 24 bits hold the frame number, so the top byte is preserved. With 100 as the
    // newest, frame 98 is refused, while 100 or 101 is recorded and may run.
    if ((newestFrameNumber & 0xFFFFFF) <= frame) newestFrameNumber = (newestFrameNumber & 0xFF000000u) | frame;
    run = run && (newestFrameNumber & 0xFFFFFF) <= frame;
  }
  if (!run || skip || captureType == 2) {
    run = false;
  } else {
    // An interval of 0 counts as 1, which avoids a division by zero. An interval of 3 runs frames
    // 0, 3, 6 and so on.
    u16 const interval = processInterval != 0 ? processInterval : 1;
    run = meta->frameNumber % interval == 0 && fm->aeActive;
  }
  // Updated after the decision, so a wait that ends on this frame still holds this frame back
  // unless its counter matches.
  FrameWaitTrack(x, r, fm);
  (void)preflash;
  return run;
}

// Drops the channels that the frame reports as done from the suspend mask, and unlocks the owner
// when the last one goes. A mask of 5 with done bit 1 becomes 4 and keeps waiting; done bit 4 then
// empties it. The early return makes the unlock happen once per suspend.
void CAENorrow::FrameSuspendTrack(sAEFrameMeta const* fm) {
  if (autoSuspendMask == 0) return;
  autoSuspendMask &= (u8)~fm->channelDoneMask;
  if (autoSuspendMask == 0) {
    sCAERec* o = Record(autoSuspendOwner);
    // The owner's parameters are stored before the unlock, while its core still has the state it
    // held under the lock.
    if (o != nullptr && o->core != nullptr) o->core->StoreAEParams(reinterpret_cast<sFlashAEParams*>(o->savedParams));
    Unlock(autoSuspendOwner, true);
  }
}

void CAENorrow::FrameWaitTrack(sCAESeqContext* x, sCAERec* r, sAEFrameMeta const* fm) {
  if (x->bracketWait) {
    if (fm->lastBracketingCapture) x->bracketWait = 0;
    else if (x->bracketWaitCounter != 0) x->bracketWaitCounter--;
    else {
      x->bracketWait = 0;
      LUMO_WRN("Waited and never saw bracketingCaptureLast!");
    }
  }
  // The pending update has arrived once a frame carries the current counter.
  if (Rd<u16>(fm->applied, 4) == r->aeUpdateCounter) x->updatePending = 0;
}

bool CAENorrow::FrameNumberTracked(unsigned long) const { return false; }

// Runs one statistics frame through the core and fills the output record. It first loads
// statistics and applied settings, then either runs the exposure or reports the current state
// unchanged. skipped is true on an early return as well as on a frame that RunProcess turns down.
void CAENorrow::Process(unsigned long ch, bool& skipped, bool preflash, bool skip, bool noContextSwitch) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  sMetaData* meta = FrameMeta(ch);
  skipped = true;
  if (x == nullptr || r == nullptr || meta == nullptr || r->output == nullptr || r->core == nullptr) return;
  CAEAFE* core = r->core;
  sAEMetaData* out = r->output;
  sAEFrameMeta* fm = AEFrameMeta(meta);

  // 1. Statistics and host sections.
  sStats stats;
  if (x->bufferCount > 0 && x->buffers[0] != nullptr && x->buffers[0]->address[0] != nullptr) {
    x->buffers[0]->Invalidate();
    stats.p = static_cast<u8 const*>(x->buffers[0]->address[0]);
    stats.size = x->buffers[0]->size[0];
  }
  sCIspMetaDataSharedInput* hostInput = nullptr;
  sCIspMetaDataSharedAE* hostAE = nullptr;
  sCIspMetaDataSharedCTMStats* ctm = nullptr;
  void* hostRecord = nullptr;
  if (x->bufferCount > 2 && x->buffers[2] != nullptr && x->buffers[2]->address[0] != nullptr) {
    CBuffer* h = x->buffers[2];
    hostRecord = h->address[0];
    u32 const size = h->size[0];
    hostInput = reinterpret_cast<sCIspMetaDataSharedInput*>(
        CHostMetaDirectory::SectionGet(hostRecord, size, kHostSectionInput, sizeof(sCIspMetaDataSharedInput)));
    hostAE = reinterpret_cast<sCIspMetaDataSharedAE*>(
        CHostMetaDirectory::SectionGet(hostRecord, size, kHostSectionAE, sizeof(sCIspMetaDataSharedAE)));
    ctm = reinterpret_cast<sCIspMetaDataSharedCTMStats*>(CHostMetaDirectory::SectionGet(hostRecord, size, kHostSectionCTM, 4));
    // Statistics inside the host record replace those of the first buffer. Their size is counted
    // from the section start to the end of the record: a 0x8000 byte record with the section at
    // 0x1000 leaves 0x7000.
    if (u8* s = CHostMetaDirectory::SectionGet(hostRecord, size, kHostSectionStats, kStatHeaderBytes)) {
      stats.p = s;
      stats.size = size - (unsigned long)(s - static_cast<u8*>(hostRecord));
    }
  }
  // The host sees the lock only outside a preflash, the same rule as hold further down.
  if (hostAE != nullptr) Wr<u32>(hostAE, kHostAELockedWord, r->locked && !preflash ? 1 : 0);
  // A record too short for its header is dropped whole, so the core gets null pointers instead of
  // part of a header.
  if (stats.p != nullptr && !stats.Has(0, kStatHeaderBytes)) stats = sStats();

  // 2. Elements and motion data. The record's thumbnail pointer word is
  // not part of its layout: the block is found by its offset only.
  void const* elements = nullptr;
  void const* motion = nullptr;
  // Stands only when there is no record; otherwise LocateStatBlocks replaces it.
  u32 motionCount = 3;
  LocateStatBlocks(stats, &elements, &motion, &motionCount);
  core->SetStats(meta, reinterpret_cast<_FE_3A_Stats_Vuno const*>(stats.p),
                reinterpret_cast<_AEAWB_Stat_Elem const*>(elements), motion, motionCount);

  // 3.
  x->incomingCounter = Rd<u16>(fm->applied, 0);
  x->status = Rd<u16>(fm->applied, 2);
  x->request = Rd<u16>(fm->applied, 4);
  out->Set<u16>(kAEFlags, 0);

  // 4. The applied settings, from the frame or from the host's replay.
  if (hostAE == nullptr || fm->captureKind != 5) {
    if (applied != nullptr) {
      AppliedFromFrame(fm, core);
      core->SetCurrentEITUpdateParam(applied);
    }
  } else {
    core->currentEIT = Rd<u64>(hostAE, kHostAEEITBefore);
    core->SetPreSceneBrightness(Rd<u32>(hostAE, kHostAEPreBrightness));
  }
  // 5. AE starts on this frame.
  if (!x->aeActivePrevious && fm->aeActive) {
    r->firstFrame = 1;
    core->paramsChanged = true;
    core->pendingValid = false;
    r->aeUpdateCounter = x->request;
  }
  // 6.
  core->aeUpdateCounter = r->aeUpdateCounter;
  x->aeActivePrevious = fm->aeActive;

  // 7.
  if (!RunProcess(ch, meta, preflash, skip, x->frameExtra[37])) {
    // 8.
    if (x->lockWaiting && !fm->aeActive) LockTakesEffect(ch);
    PostExposureControlProcess(ch, meta, hostRecord, true);
    core->EstimateCurrentBrightness();
    if (fm->flash[8] == 1) core->CalculateFlashLTMAdjustment();
    out->Set<u32>(kAEFlickerOffset, x->flickerFrequency);
    core->GetMetaData(meta, out, hostAE, reinterpret_cast<sFlashMetaData*>(fm->flash), ctm);
    // Cleared again because GetMetaData writes to the same record; a skipped frame must not
    // announce an update, and its frame number stays at the current counter.
    out->Set<u16>(kAEFlags, 0);
    out->Set<u16>(kAEFrameNumber, r->aeUpdateCounter);
    out->Set<u8>(kAEPreflashDone, 0);
    out->Set<i32>(kAEContextRequest, -1);
    if (!fm->aeActive) {
      // An inactive channel reports the stability of the first other active channel in its
      // session. Session 255 means that it has none.
      for (unsigned long n = 0; n < kAEMaxChannels; ++n) {
        sCAERec* o = Record(n);
        sCAESeqContext* ox = SeqContext(n);
        if (n == ch || o == nullptr || o->session != r->session || r->session == 255 || o->sensor.sensorClock == 0 ||
            !ox->aeActivePrevious || o->output == nullptr)
          continue;
        out->Set<u8>(kAEIsStableOffset, o->output->Get<u8>(kAEIsStableOffset));
        break;
      }
    }
    skipped = true;
    x->framesSkipped++;
  } else {
    // 9a. Flicker from the row sums.
    u32 flicker = x->flickerFrequency;
    if (stats.p != nullptr && stats.U16(kStatRowSumEnable) != 0) {
      u32 const v = stats.U16(kStatRowSumBytes);
      unsigned long const at = stats.U32(kStatMiscOffset);
      // The row sums are 32 groups of n words, so each n takes 32 * 4 = 128 bytes. A size of 4096
      // gives 32 groups averaging 32 words each, and bytes beyond a multiple of 128 are ignored.
      u32 const n = v / 128;
      u32 bins[32] = {};
      if (n != 0 && stats.Has(at, (unsigned long)n * 32 * 4)) {
        for (u32 b = 0; b < 32; ++b) {
          // 64 bits wide, since the 32-bit words of a group can add up to more than 32 bits hold.
          u64 sum = 0;
          for (u32 k = 0; k < n; ++k) sum += stats.U32(at + 4ul * (b * n + k));
          bins[b] = (u32)(sum / n);
        }
      }
      if (x->forcedFlickerFrequency == 0 && x->flicker != nullptr && applied != nullptr) {
        u32 const f = x->flicker->Process(bins, 32, v & ~127u, applied, x->hostFlickerHint >> 16);
        // The host's hint serves one detection and is then used up.
        x->hostFlickerHint = 0;
        // The frequency is kept with 16 fraction bits: 50 becomes 3276800.
        flicker = f * 65536u;
      }
    }
    // 9b.
    if (x->forcedFlickerFrequency != 0) flicker = x->forcedFlickerFrequency;
    if (hostInput != nullptr && hostInput->frameSource == 2) flicker = fm->flickerFrequency;
    x->flickerFrequency = flicker;
    // 9c.
    PostExposureControlProcess(ch, meta, hostRecord, false);
    // Done before hold is worked out, so a lock that arrives now already governs this frame.
    if (x->lockWaiting) LockTakesEffect(ch);
    bool const hold = r->locked && !preflash;
    // While locked, a manual request is served only when no bias change waits, so with both
    // pending the bias goes first. Clearing word0 makes the request count once.
    if (r->locked && !x->biasChanged && r->manual.word0) {
      // 9e. Manual exposure while locked.
      core->EstimateCurrentBrightness();
      out->Set<i32>(kAEContextRequest, (i32)fm->contextConfiguration);
      core->GetMetaDataExpManual(meta, static_cast<sAEMetaDataExt*>(out), &r->manual, hostAE, ctm, &r->sensor);
      r->manual.word0 = 0;
    } else if (r->locked && x->biasChanged && autoSuspendMask == 0) {
      // 9f. A bias change while locked.
      core->EstimateCurrentBrightness();
      out->Set<i32>(kAEContextRequest, (i32)fm->contextConfiguration);
      // The bias is applied to the exposure saved when the lock took effect, so repeated changes
      // do not build on one another. The result is then stored as the locked parameters that
      // Restore hands back.
      core->GetMetaDataExpBias(meta, x->lockedEIT, static_cast<sAEMetaDataExt*>(out), hostAE, ctm, true);
      core->StoreAEParams(reinterpret_cast<sFlashAEParams*>(r->savedParams));
      x->biasChanged = 0;
    } else {
      // 9d. The normal path (with hold while locked).
      if (r->firstFrame) {
        core->pendingValid = false;
        core->paramsChanged = true;
      }
      core->Process(flicker, meta, motion, motionCount, hold, noContextSwitch);
      x->biasChanged = 0;
      out->Set<u32>(kAEFlickerOffset, flicker);
      core->GetMetaData(meta, out, hostAE, reinterpret_cast<sFlashMetaData*>(fm->flash), ctm);
      if (!r->firstFrame && x->intermediateGainRequest) core->GetIntermediateGain(meta, out);
      PreExposureControlProcess(ch, out);
      // The core still ran, but while locked its result must not be announced as an update.
      if (hold) out->Set<u16>(kAEFlags, 0);
    }
    // 9g.
    if (x->restoreRequested) {
      x->restoreRequested = 0;
      if (!r->locked) out->Set<u16>(kAEFlags, (u16)(out->Get<u16>(kAEFlags) | 0x5E));
    }
    x->lastRequest = out->Get<u16>(kAEFlags);
    // 9h.
    if (out->Get<u16>(kAEFlags) == 0) {
      out->Set<u16>(kAEFrameNumber, r->aeUpdateCounter);
    } else {
      u16 const next = (u16)(r->aeUpdateCounter + 1);
      out->Set<u16>(kAEFrameNumber, next);
      r->aeUpdateCounter = out->Get<u32>(kAEManualWord) == 256
                               ? (u16)(r->aeUpdateCounter + out->Get<u8>(kAEFrameCountOffset))
                               : next;
    }
    // Cleared only after a run, so a skipped first frame leaves the next one to be treated as
    // first.
    r->firstFrame = 0;
    skipped = false;
    x->framesSkipped = 0;
  }
  // 10. Without the lens's focal lengths the base scale holds.
  r->sensor.exposureScale = r->sensor.baseExposureScale;
  // 11.
  ProcessMatchingSlave(ch);
  // 12. One-frame fields.
  x->updateOutstanding = x->request < r->aeUpdateCounter;
  out->Set<u8>(0x062, 0);
  out->Set<u8>(0x063, 0);
  out->Set<u16>(0x064, 0);
  out->Set<u8>(0x09F, 0);
  out->Set<u16>(0x4D0, 0);
  out->Set<u8>(0x992, 0);
  out->Set<u8>(0x99B, 0);
  out->Set<u64>(0x9A0, 0);
  // The count was needed above to advance the counter; it stays in the result only for the manual
  // word that uses it.
  if (out->Get<u32>(kAEManualWord) != 256) out->Set<u8>(kAEFrameCountOffset, 0);
}

// Saves the current exposure as the base for later bias changes and marks the channel locked. The
// command is acknowledged last, so its sender learns of the lock only once it is in force.
void CAENorrow::LockTakesEffect(unsigned long ch) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  x->lockWaiting = 0;
  x->lockedEIT = r->core != nullptr ? r->core->currentEIT : 0;
  r->locked = 1;
  CmdAcknowledge();
}

// Lists up to three other channels of the same session that have a sensor clock, one per 56-byte
// entry; channel 5 is left out. If 0, 2 and 3 share a session, channel 2 lists 0 and 3 with a
// count of 2. Inactive AE or session 255 gives a count of 0.
void CAENorrow::ProcessMatchingSlave(unsigned long ch) {
  sCAERec* r = Record(ch);
  sMetaData* meta = FrameMeta(ch);
  if (r == nullptr || r->output == nullptr) return;
  sAEMetaData* out = r->output;
  if (meta == nullptr || !AEFrameMeta(meta)->aeActive || r->session == 255) {
    out->Set<u32>(kAESlaveCount, 0);
    return;
  }
  u32 n = 0;
  for (unsigned long c = 0; c < kAEMaxChannels && n < 3; ++c) {
    sCAERec* o = Record(c);
    if (c == ch || c == 5 || o == nullptr || o->sensor.sensorClock == 0 || o->session != r->session) continue;
    out->Set<u64>(kAESlaveEntries + 56ul * n, c);
    ++n;
  }
  out->Set<u32>(kAESlaveCount, n);
}

void CAENorrow::ProcessMatchingSlaveBracketing(unsigned long ch, sMetaData* meta, u32 mode) {
  sCAERec* r = Record(ch);
  if (r == nullptr || r->output == nullptr) return;
  sAEMetaData* out = r->output;
  bool const works = meta != nullptr && AEFrameMeta(meta)->aeActive && out->Get<u16>(kAEFlags) != 0 && r->session != 255;
  u32 frames = out->Get<u8>(kAEFrameCountOffset);
  if (frames > 13) frames = 13;
  // Mode 17 takes its partners from the channel list in multiCh; other modes search for channels
  // of the same session.
  if (mode == 17) {
    if (!works) return;
    u16 const channels = Rd<u16>(r->multiCh, 4);
    u32 partner = 0;
    for (u32 slot = 0; slot < channels && slot < kAEMaxChannels && partner < 2; ++slot) {
      u32 const c = r->multiCh[8 + slot];
      if (c == ch) continue;
      for (u32 f = 0; f < frames; ++f) out->Set<u64>(kAEBracketPartners + 672ul * partner + 56ul * f, c);
      ++partner;
    }
    out->Set<u32>(kAESlaveCount, channels != 0 ? channels - 1u : 0u);
    return;
  }
  if (!works) {
    out->Set<u32>(kAESlaveCount, 0);
    return;
  }
  u32 partner = 0;
  for (unsigned long c = 0; c < kAEMaxChannels && partner < 2; ++c) {
    sCAERec* o = Record(c);
    if (c == ch || o == nullptr || o->sensor.sensorClock == 0 || o->session != r->session) continue;
    // Writes the partner's channel once per bracket frame, with 672 bytes between partners and 56
    // between frames: partner 1, frame 2 lies 784 bytes in.
    for (u32 f = 0; f < frames; ++f) out->Set<u64>(kAEBracketPartners + 672ul * partner + 56ul * f, c);
    ++partner;
  }
  out->Set<u32>(kAESlaveCount, partner);
}

// Fetches the face results for the frame's sensor, turns their fractions of the image size into
// pixels relative to the crop, and gives them to the core. When a lookup fails it returns early
// and the core keeps the faces it had.
void CAENorrow::ProcessFDInput(unsigned long ch, sMetaData* meta) {
  sCAERec* r = Record(ch);
  CROIService* roi = CROIService::instance;
  if (r == nullptr || r->core == nullptr || roi == nullptr || meta == nullptr) return;
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  u64 lo = 0, hi = 0;
  u8 exact = 0;
  static _sROIInfoNode node;  // on the filter's task only
  if (roi->GetIndexByTs(1, 0, &lo, &hi, &exact, fm->sensorIndex) != 0) return;
  if (roi->GetByIndex(1, lo, &node, fm->sensorIndex, false) != 0) return;
  sAWBFaceGeometry g;
  AWBFaceGeometryGet(ch, meta->frameNumber, &g);
  sCIspFDProcDescr& h = r->faceDescr;
  memset(&h, 0, sizeof h);
  h.width = g.width;
  h.height = g.height;
  h.frameId = Rd<u32>(node.bytes, 16);
  h.timeStamp = Rd<u64>(node.bytes, 8);
  u32 count = Rd<u32>(node.bytes, 20);
  // Bounds the loop that reads the node and fills r->faces, whatever count the node claims.
  if (count > 10) count = 10;
  h.faceCount = count;
  float const W = (float)g.width, H = (float)g.height;
  // The second crop offset is added only when the crop flag is zero: offsets 64 and 32 then give
  // 96.
  i32 const cx = g.crop0x + (fm->cropFlag == 0 ? g.crop1x : 0);
  i32 const cy = g.crop0y + (fm->cropFlag == 0 ? g.crop1y : 0);
  // Converting a float outside the integer range is undefined in C++, so such values become 0. NaN
  // fails both comparisons and becomes 0 too.
  auto toInt = [](float v) { return v > -2147483520.0f && v < 2147483520.0f ? (i32)v : 0; };
  for (u32 k = 0; k < count; ++k) {
    u8 const* e = node.bytes + 52 + kROIRecordSize * k;
    sCIspFDProcFaceDescr& f = r->faces[k];
    memset(&f, 0, sizeof f);
    // With a width of 1920 and a crop of 256, a face at 0.125 lands at 240 - 256 = -16. It is
    // stored at 0, and its width of 0.25, or 480, shrinks to 464, the same right edge as before.
    i32 const x = toInt(Rd<float>(e, 20) * W) - cx, y = toInt(Rd<float>(e, 24) * H) - cy;
    f.x = (u32)(x < 0 ? 0 : x);
    f.y = (u32)(y < 0 ? 0 : y);
    // A face running off the left or top keeps only its part in the
    // output: floored at 0, its far edge stays where it was.
    i64 const w = i64(toInt(Rd<float>(e, 28) * W)) + (x < 0 ? x : 0);
    i64 const hh = i64(toInt(Rd<float>(e, 32) * H)) + (y < 0 ? y : 0);
    // A face wholly left of or above the output would come out negative; it gets size 0 instead.
    f.w = (u32)(w < 0 ? 0 : w);
    f.h = (u32)(hh < 0 ? 0 : hh);
    f.valid = e[96];
    f.value = (u32)toInt(Rd<float>(e, 56));
    f.faceId = Rd<u32>(e, 0);
  }
  r->core->SetFaceData(&h, r->faces, nullptr);
}

// Gives the core the frame's statistics and applied settings and has it estimate the brightness,
// without running the exposure. Unlike Process it looks only at the first buffer, not at
// statistics in the host record.
void CAENorrow::EstimateSceneBrightness(unsigned long ch) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  sMetaData* meta = FrameMeta(ch);
  if (x == nullptr || r == nullptr || r->core == nullptr || meta == nullptr) return;
  sStats stats;
  if (x->buffers[0] != nullptr && x->buffers[0]->address[0] != nullptr && x->buffers[0]->size[0] >= kStatHeaderBytes) {
    stats.p = static_cast<u8 const*>(x->buffers[0]->address[0]);
    stats.size = x->buffers[0]->size[0];
  }
  void const* elements = nullptr;
  void const* motion = nullptr;
  u32 motionCount = 3;
  LocateStatBlocks(stats, &elements, &motion, &motionCount);
  if (applied != nullptr) {
    AppliedFromFrame(AEFrameMeta(meta), r->core);
    r->core->SetCurrentEITUpdateParam(applied);
  }
  r->core->SetStats(meta, reinterpret_cast<_FE_3A_Stats_Vuno const*>(stats.p),
                reinterpret_cast<_AEAWB_Stat_Elem const*>(elements), motion, motionCount);
  r->core->EstimateCurrentBrightness();
}

// Publishes a result without an exposure run, optionally bringing back the parameters from before
// the flash. The brightness estimate comes first so that the core knows this frame, and the output
// is posted last, once complete.
void CAENorrow::Restore(unsigned long ch, bool restoreFlashOff) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  sMetaData* meta = FrameMeta(ch);
  if (x == nullptr || r == nullptr || r->core == nullptr || r->output == nullptr || meta == nullptr) return;
  EstimateSceneBrightness(ch);
  sCIspMetaDataSharedAE* hostAE = nullptr;
  if (x->bufferCount > 2 && x->buffers[2] != nullptr && x->buffers[2]->address[0] != nullptr)
    hostAE = reinterpret_cast<sCIspMetaDataSharedAE*>(CHostMetaDirectory::SectionGet(
        x->buffers[2]->address[0], x->buffers[2]->size[0], kHostSectionAE, sizeof(sCIspMetaDataSharedAE)));
  if (hostAE != nullptr) Wr<u32>(hostAE, kHostAELockedWord, 0);
  if (restoreFlashOff) {
    // A locked channel restores the parameters stored with its lock; otherwise null is passed.
    r->core->RestoreFlashOffAEParams(meta, static_cast<sAEMetaDataExt*>(r->output), hostAE,
                                     r->locked ? reinterpret_cast<sFlashAEParams const*>(r->savedParams) : nullptr,
                                     reinterpret_cast<sFlashMetaData*>(AEFrameMeta(meta)->flash));
    // Makes RunProcess hold frames back until one carries the current counter, when FrameWaitTrack
    // clears it.
    x->updatePending = 1;
  }
  // Without a needed update the result announces nothing and the ratio is 256. With one, the flags
  // are raised and the counter moves on, so from 20 the result is numbered 21.
  if (!x->restoreUpdateNeeded) {
    r->output->Set<u16>(kAEFlags, 0);
    r->output->Set<u16>(kAEEVMinusRatio, 256);
  } else {
    r->output->Set<u16>(kAEFlags, (u16)(r->output->Get<u16>(kAEFlags) | 0x5E));
    r->aeUpdateCounter++;
    x->restoreUpdateNeeded = 0;
  }
  // Read after the increment above, so the result carries the counter that later frames are
  // compared with.
  r->output->Set<u16>(kAEFrameNumber, r->aeUpdateCounter);
  ProcessMatchingSlave(ch);
  PostOutput(ch);
}
