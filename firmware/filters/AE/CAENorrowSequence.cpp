// The exposure filter's sequence machine: one per served channel, built from
// m_staAEFSMDefinition. Each statistics frame posts one event chosen from its
// capture type; the machine decides whether the frame converges, runs a
// preflash phase, computes the main flash, issues a bracket burst, converges
// for a save or repeats a projector sequence, and runs the matching action.
#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFEBracketingRecord.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"
#include "filters/AE/CAENorrow.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {

// Result-record places the sequences write.
enum : u32 {
  kOutMask = kAEFlags,             // u16 update mask
  kOutCounter = kAEFrameNumber,    // u16 AE update counter of the update
  kOutPreflashDone = kAEPreflashDone,  // u8: 0 converging, 1 preflash converged, 2 main-flash frame
  kOutContextRequest = kAEContextRequest,
  kOutFlashShare = 0x074,
  kOutFlashPredicted = 0x078,
  kOutFlashTimingGiven = 0x088,
  kOutOneFrame4D0 = 0x4D0,
  kOutOneFrame99B = 0x99B,
  kOutOneFrame9A0 = 0x9A0,
  kFrameWord104 = 104,  // within a bracket frame record
  kHostSectionAE = 2,
  kHostSectionCTM = 60,
  kTraceBracketFrame = 299,
};

// Copies byte by byte, so the offset needs no alignment. There is no bounds check: the caller must
// know that the record holds at least sizeof(T) bytes from that offset.
template <class T>
T Rd(void const* p, unsigned long at) {
  T v;
  memcpy(&v, static_cast<u8 const*>(p) + at, sizeof v);
  return v;
}

sCAESeqContext* Ctx(void* c) { return static_cast<sCAESeqContext*>(c); }

// The host metadata sections of the frame, each only when present.
struct sHost {
  void* record = nullptr;
  sCIspMetaDataSharedAE* ae = nullptr;
  sCIspMetaDataSharedCTMStats* ctm = nullptr;
};
// Uses buffer slot 2, so the frame must carry at least three buffers. When the slot or its address
// is missing, all three pointers stay null, and each user has to cope with that.
sHost HostOf(sCAESeqContext const* x) {
  sHost h;
  if (x->bufferCount > 2 && x->buffers[2] != nullptr && x->buffers[2]->address[0] != nullptr) {
    CBuffer* b = x->buffers[2];
    h.record = b->address[0];
    h.ae = reinterpret_cast<sCIspMetaDataSharedAE*>(
        CHostMetaDirectory::SectionGet(h.record, b->size[0], kHostSectionAE, sizeof(sCIspMetaDataSharedAE)));
    h.ctm = reinterpret_cast<sCIspMetaDataSharedCTMStats*>(
        CHostMetaDirectory::SectionGet(h.record, b->size[0], kHostSectionCTM, 4));
  }
  return h;
}
// Clears the 32-bit lock word in the host's AE section and does nothing when the frame has no such
// section. The bytes are copied in, so the word may sit at any offset.
void HostUnlock(sHost const& h) {
  if (h.ae == nullptr) return;
  u32 zero = 0;
  memcpy(reinterpret_cast<u8*>(h.ae) + kHostAELockedWord, &zero, sizeof zero);
}

// The counter the frame reports as applied. Comparing it with the record's aeUpdateCounter tells
// whether the frame was exposed with the latest update or still with an older one.
u16 FrameAECounter(sMetaData const* meta) { return Rd<u16>(AEFrameMeta(meta)->applied, 4); }

// Adds bits and keeps those already set for this frame, whereas a plain Set of the mask drops
// them. Use this after Process when its own bits must survive.
void MaskOr(sAEMetaData* out, u16 bits) { out->Set<u16>(kOutMask, (u16)(out->Get<u16>(kOutMask) | bits)); }

// Frames of a bracket request: the unified and multi-channel records carry
// their own count.
u32 BracketFrames(sCAERec const* r) {
  if (r->bracketingMode == 15 || r->bracketingMode == 16)
    return reinterpret_cast<sAEUnifiedBracketingParams const*>(r->unified)->frameCount;
  if (r->bracketingMode == kAEBktKindMultiCh) return r->multiCh[6];
  return r->legacyFrameCount;
}

// The plain request as the core reads it, from the channel's legacy set.
void LegacyRequest(sCAERec const* r, sAEBracketingParams* p) {
  // Clearing first makes every field that is not copied below read as zero in the core.
  memset(p, 0, sizeof *p);
  p->bracketKind = r->bracketingMode;
  // One word packs two bytes: the low one is the bracket flag and the next one manual exposure. A
  // word of 0x0102 gives bracketFlag 2 and manualExposure 1.
  p->bracketFlag = (u8)(r->legacyWord & 0xFF);
  p->manualExposure = (u8)(r->legacyWord >> 8);
  p->rgbIr = r->thirdTableFlag;
  p->frameCount = r->legacyFrameCount;
  memcpy(p->frames.bytes, r->legacyTables, sizeof p->frames.bytes);
  // This copy and the next each fill two neighbouring members in one go. They depend on those
  // members staying adjacent and in this order in sAEBracketingParams, and on the source tables
  // having the same layout.
  memcpy(p->focusPositions, r->legacyTable2, sizeof p->focusPositions + sizeof p->focusPositionsSecond);
  memcpy(p->irFrameInfo, r->legacyTable3, sizeof p->irFrameInfo + sizeof p->irFrameUnused);
}

}  // namespace

// In table order; an event without a row for the current state is ignored.
sCFSMElem const CAENorrow::m_staAEFSMDefinition[] = {
    FSMHeader("AEFSM"),
    FSMState(AESeqStopped, "AESeqStopped", nullptr),
    FSMTransition(AEEvStart, "AEEvStart", AESeqIdle, "AESeqIdle", nullptr),
    FSMTransition(AEEvStop, "AEEvStop", AESeqStopped, "AESeqStopped", nullptr),
    FSMState(AESeqIdle, "AESeqIdle", nullptr),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMProcess),
    FSMTransition(AEEvPreflash1Frame, "AEEvPreflash1Frame", AESeqPreflash1, "AESeqPreflash1", FSMInitForPreflash1),
    FSMTransition(AEEvBracketingStart, "AEEvBracketingStart", AESeqBracketing, "AESeqBracketing", FSMBracketingInit),
    FSMTransition(AEEvConverge, "AEEvConverge", AESeqForceStable, "AESeqForceStable", nullptr),
    FSMTransition(AEEvRepeatStart, "AEEvRepeatStart", AESeqRepeat, "AESeqRepeat", nullptr),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqRepeat, "AESeqRepeat", nullptr),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqRepeat, "AESeqRepeat", FSMRepeatSequenceProcess),
    FSMTransition(AEEvRepeatEnd, "AEEvRepeatEnd", AESeqIdle, "AESeqIdle", nullptr),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqBracketing, "AESeqBracketing", nullptr),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqBracketing, "AESeqBracketing", FSMBracketingProcess),
    FSMTransition(AEEvBracketingDone, "AEEvBracketingDone", AESeqBracketingEnd, "AESeqBracketingEnd",
                  FSMBracketingRestore),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqBracketingEnd, "AESeqBracketingEnd", nullptr),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqBracketingSettle, "AESeqBracketingSettle", FSMSkipFrame),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqBracketingSettle, "AESeqBracketingSettle", nullptr),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMSkipFrame),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqForceStable, "AESeqForceStable", nullptr),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqForceStable, "AESeqForceStable", FSMForceToStable),
    FSMTransition(AEEvConverged, "AEEvConverged", AESeqIdle, "AESeqIdle", nullptr),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqPreflash1, "AESeqPreflash1", FSMCheckAEDone1),
    FSMTransition(AEEvPreflash1Frame, "AEEvPreflash1Frame", AESeqPreflash1, "AESeqPreflash1", FSMProcessPreflash),
    FSMTransition(AEEvPreflash1Done, "AEEvPreflash1Done", AESeqPreflash1Done, "AESeqPreflash1Done", nullptr),
    FSMTransition(AEEvMainFlashFrame, "AEEvMainFlashFrame", AESeqMainFlash, "AESeqMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMFlashRestore),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqPreflash1Done, "AESeqPreflash1Done", nullptr),
    FSMTransition(AEEvPreflash1Frame, "AEEvPreflash1Frame", AESeqPreflash1Done, "AESeqPreflash1Done", FSMSkipFrame),
    FSMTransition(AEEvPreflash1Done, "AEEvPreflash1Done", AESeqPreflash1Done, "AESeqPreflash1Done", FSMSkipFrame),
    FSMTransition(AEEvPreflash2Frame, "AEEvPreflash2Frame", AESeqPreflash2, "AESeqPreflash2", FSMInitForPreflash2),
    FSMTransition(AEEvMainFlashFrame, "AEEvMainFlashFrame", AESeqMainFlash, "AESeqMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMFlashRestore),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqPreflash2, "AESeqPreflash2", FSMCheckAEDone2),
    FSMTransition(AEEvPreflash2Frame, "AEEvPreflash2Frame", AESeqPreflash2, "AESeqPreflash2", FSMProcessPreflash),
    FSMTransition(AEEvPreflash2Done, "AEEvPreflash2Done", AESeqPreflash2Done, "AESeqPreflash2Done", nullptr),
    FSMTransition(AEEvMainFlashFrame, "AEEvMainFlashFrame", AESeqMainFlash, "AESeqMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMFlashRestore),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqPreflash2Done, "AESeqPreflash2Done", nullptr),
    FSMTransition(AEEvPreflash2Frame, "AEEvPreflash2Frame", AESeqPreflash2Done, "AESeqPreflash2Done", FSMSkipFrame),
    FSMTransition(AEEvPreflash2Done, "AEEvPreflash2Done", AESeqPreflash2Done, "AESeqPreflash2Done", FSMSkipFrame),
    FSMTransition(AEEvMainFlashFrame, "AEEvMainFlashFrame", AESeqMainFlash, "AESeqMainFlash", FSMCalcParamsMainFlash),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMFlashRestore),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMState(AESeqMainFlash, "AESeqMainFlash", nullptr),
    FSMTransition(AEEvMainFlashFrame, "AEEvMainFlashFrame", AESeqMainFlash, "AESeqMainFlash",
                  FSMSkipFrameUnderMainFlash),
    FSMTransition(AEEvFrame, "AEEvFrame", AESeqIdle, "AESeqIdle", FSMFlashRestore),
    FSMTransition(AEEvStop, "AEEvStop", AESeqIdle, "AESeqIdle", nullptr),
    FSMEnd(),
};

sCFSMElem const* CAENorrow::SequenceTable() { return m_staAEFSMDefinition; }

// Finds the first other channel of the same session whose sensor clock is nonzero. Session 255
// means no session. Without a match the result is channel 0's record, which can be the caller's
// own record or null, so callers must check it.
sCAERec* CAENorrow::SessionPartner(unsigned long ch) const {
  sCAERec const* own = Record(ch);
  if (own == nullptr) return nullptr;
  if (own->session != 255) {
    for (unsigned long c = 0; c < kAEMaxChannels; c++) {
      sCAERec* r = Record(c);
      if (c != ch && r != nullptr && r->session == own->session && r->sensor.sensorClock != 0) return r;
    }
  }
  return Record(0);
}

// Ordinary frame in the idle state. Process fills the output first; a frame with context
// configuration 2 then has its update mask wiped, so the result is still posted but with no update
// bits. The wipe has to stay between Process and PostOutput.
int CAENorrow::FSMProcess(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  sCAERec* r = self->Record(x->channel);
  sMetaData* meta = self->FrameMeta(x->channel);
  if (r == nullptr || meta == nullptr) return -1;
  bool skipped = false;
  self->Process(x->channel, skipped, false, false, false);
  if (r->output != nullptr && AEFrameMeta(meta)->contextConfiguration == 2) r->output->Set<u16>(kOutMask, 0);
  return self->PostOutput(x->channel);
}

// Runs one converging frame of either preflash phase. counterA is the least number of frames to
// spend and counterB the most, both counted down here. With A = 2 and B = 5, a scene that is
// stable at once ends on frame 2, and one that never settles ends on frame 5. If A is larger than
// B, A decides.
int CAENorrow::ProcessPreflash(unsigned long ch) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  if (x == nullptr || r == nullptr || r->core == nullptr) return -1;
  bool skipped = false;
  Process(ch, skipped, true, false, false);
  // A skipped frame uses up neither counter and posts nothing, so the limits count processed
  // frames only.
  if (skipped || r->output == nullptr) return 0;
  if (x->counterB != 0) x->counterB--;
  if (x->counterA != 0) x->counterA--;
  bool stable = false, over = false, under = false;
  r->core->GetStability(&stable, &over, &under);
  u8 done = 0;
  // With a manual flash exposure there is nothing to measure: the phase is done on its first
  // processed frame, and no flash prediction is stored or written.
  if (r->manualFlashExposure[0] != 0) {
    done = 1;
  } else if ((stable || over || under || x->counterB == 0) && x->counterA == 0) {
    r->core->StoreAEParamsWithPreflash();
    // The two levels are those latched when the phase began, not values of this frame. The phase
    // flag is true in the first preflash and false in the second.
    r->core->GetBrightnessDiff(x->preFlashLevel, x->secondPreFlashLevel, x->preflashPhase != 0, (u8)ch, 0,
                               x->configurationValue);
    u32 predicted = 0, share = 0;
    r->core->GetMainFlashBrightnessInfo(predicted, share);
    r->output->Set<u32>(kOutFlashPredicted, predicted);
    r->output->Set<u32>(kOutFlashShare, share);
    done = 1;
  }
  // The entry callback of the preflash states reads this byte to decide whether to post the done
  // event, so it must be written on every processed frame, as 0 while still converging.
  r->output->Set<u8>(kOutPreflashDone, done);
  MaskOr(r->output, 1);
  return PostOutput(ch);
}

int CAENorrow::FSMInitForPreflash1(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  sCAERec* r = self->Record(x->channel);
  sMetaData* meta = self->FrameMeta(x->channel);
  if (r == nullptr || r->core == nullptr || r->output == nullptr || meta == nullptr) return -1;
  // Entries 0 and 1 are the least and most frames of the first preflash; entries 2 and 3 serve the
  // second.
  x->counterA = x->preflashFrameCounts[0];
  x->counterB = x->preflashFrameCounts[1];
  x->preFlashLevel = Rd<u32>(AEFrameMeta(meta)->flash, 0);
  x->secondPreFlashLevel = Rd<u16>(AEFrameMeta(meta)->flash, 4);
  x->preflashPhase = 1;
  // Must be cleared before processing: if ProcessPreflash returns early on a skipped frame, the
  // entry callback still reads this byte, and a 1 left by an earlier phase would end this one at
  // once.
  r->output->Set<u8>(kOutPreflashDone, 0);
  // Stays set over the frames of the phase until CheckAEDone clears it together with the done
  // event.
  r->core->convergeImmediately = true;
  self->ProcessPreflash(x->channel);
  return 0;
}

// Same steps as the first phase, with its own pair of frame limits and freshly latched levels. The
// first preflash frame is processed right here, so a phase can finish on the frame that starts it.
int CAENorrow::FSMInitForPreflash2(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  sCAERec* r = self->Record(x->channel);
  sMetaData* meta = self->FrameMeta(x->channel);
  if (r == nullptr || r->core == nullptr || r->output == nullptr || meta == nullptr) return -1;
  x->counterA = x->preflashFrameCounts[2];
  x->counterB = x->preflashFrameCounts[3];
  x->preFlashLevel = Rd<u32>(AEFrameMeta(meta)->flash, 0);
  x->secondPreFlashLevel = Rd<u16>(AEFrameMeta(meta)->flash, 4);
  x->preflashPhase = 0;
  r->output->Set<u8>(kOutPreflashDone, 0);
  r->core->convergeImmediately = true;
  return self->ProcessPreflash(x->channel);
}

int CAENorrow::FSMProcessPreflash(void* c) {
  sCAESeqContext* x = Ctx(c);
  return x->owner->ProcessPreflash(x->channel);
}

// After every entry into a preflash state: a converged phase ends with its
// done event, queued to run right after the current one.
static int CheckAEDone(sCAESeqContext* x, int event) {
  CAENorrow* self = x->owner;
  sCAERec* r = self->Record(x->channel);
  // Zero means still converging, so the machine stays in the preflash state and waits for the next
  // frame.
  if (r == nullptr || r->output == nullptr || r->output->Get<u8>(kOutPreflashDone) == 0) return 0;
  int rc = CFSM::instance != nullptr && r->fsm != nullptr ? CFSM::instance->PostCallback(r->fsm, event, nullptr) : -1;
  if (r->core != nullptr) r->core->convergeImmediately = false;
  return rc;
}
int CAENorrow::FSMCheckAEDone1(void* c, long) { return CheckAEDone(Ctx(c), AEEvPreflash1Done); }
int CAENorrow::FSMCheckAEDone2(void* c, long) { return CheckAEDone(Ctx(c), AEEvPreflash2Done); }

// Still runs Process and posts an output, so the frame gets a result although the sequence does
// not act on it. Under main flash it also releases the host's AE lock word.
int CAENorrow::SkipFrame(unsigned long ch, bool underMainFlash) {
  sCAESeqContext* x = SeqContext(ch);
  if (x == nullptr) return 0;
  bool skipped = false;
  Process(ch, skipped, false, true, false);
  if (underMainFlash) HostUnlock(HostOf(x));
  PostOutput(ch);
  return 0;
}
// Used for frames that arrive after a preflash phase is done, and for the two frames after a
// bracket: the first leads from BracketingEnd to BracketingSettle, the second back to idle.
int CAENorrow::FSMSkipFrame(void* c) { return Ctx(c)->owner->SkipFrame(Ctx(c)->channel, false); }
int CAENorrow::FSMSkipFrameUnderMainFlash(void* c) { return Ctx(c)->owner->SkipFrame(Ctx(c)->channel, true); }

int CAENorrow::FSMCalcParamsMainFlash(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  unsigned long ch = x->channel;
  sCAERec* r = self->Record(ch);
  sMetaData* meta = self->FrameMeta(ch);
  if (r == nullptr || r->core == nullptr || r->output == nullptr || meta == nullptr) return -1;
  sHost h = HostOf(x);
  // Released before the checks below, so the host is unlocked even when the frame gets no
  // main-flash calculation.
  HostUnlock(h);
  u8 const* applied = AEFrameMeta(meta)->applied;
  // A frame without the current update, or whose applied record has a bit
  // set in both its first words, gets no main-flash calculation.
  if ((Rd<u16>(applied, 0) & Rd<u16>(applied, 2)) != 0 || FrameAECounter(meta) != r->aeUpdateCounter) return 0;
  sAEMetaData* out = r->output;
  r->core->AdjustParamsForMainFlash(out);
  r->core->GetMetaData(meta, out, h.ae, nullptr, nullptr);
  r->core->ManualFlashExposureOverride(out);
  out->Set<u8>(kOutPreflashDone, 2);
  // Replaces the whole mask, unlike the preflash frames, which only add bit 0 to what Process
  // left.
  out->Set<u16>(kOutMask, 0x5F);
  // With flash timing given, the restore parameters travel in the same output and the counter
  // skips ahead. From 10, the output carries 11 and the record moves to 13, so only a frame
  // reporting 13 counts as current again. Otherwise both become 11 and restoreUpdateNeeded records
  // that a restore is still owed.
  if (out->Get<u8>(kOutFlashTimingGiven) != 0) {
    // The saved parameters are passed only while the channel is locked; null stands for the
    // unlocked case.
    r->core->AddRestoreParamsForMainFlash(reinterpret_cast<sAEMetaDataExt*>(out),
                                          r->locked ? reinterpret_cast<sFlashAEParams const*>(r->savedParams)
                                                    : nullptr);
    out->Set<u16>(kOutCounter, (u16)(r->aeUpdateCounter + 1));
    r->aeUpdateCounter = (u16)(r->aeUpdateCounter + 3);
    self->ProcessMatchingSlaveBracketing(ch, meta, out->Get<u8>(kAEBktKind));
  } else {
    r->aeUpdateCounter = (u16)(r->aeUpdateCounter + 1);
    out->Set<u16>(kOutCounter, r->aeUpdateCounter);
    x->restoreUpdateNeeded = 1;
    self->ProcessMatchingSlave(ch);
  }
  return self->PostOutput(ch);
}

// Taken when an ordinary frame arrives in any of the flash states, whether or not the main flash
// ever fired. It sets the exposure bias again from the core's own value, the manual bias and the
// lock state, then runs Restore for the channel.
int CAENorrow::FSMFlashRestore(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  sCAERec* r = self->Record(x->channel);
  if (r == nullptr || r->core == nullptr) return 0;
  u16 bias = 0;
  r->core->GetExposureBias(&bias);
  r->core->SetExposureBiasInternal(bias, x->manualExposureBias, r->locked != 0);
  self->Restore(x->channel, true);
  return 0;
}

int CAENorrow::FSMBracketingInit(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  sCAERec* r = self->Record(x->channel);
  if (r == nullptr || r->core == nullptr) return -1;
  u32 n = BracketFrames(r);
  // Every form's request tables end at 12 frames: a burst that asks for
  // none or for more is refused, and the channel stays idle.
  if (n == 0 || n > kAEBktMaxFrames) {
    LUMO_ERROR(self->DbgLevelGet(), "%s: ch %lu, bracket of %u frames refused\n", self->Name(),
               (unsigned long)x->channel, n);
    return -1;
  }
  x->bracketFramesIssued = 0;
  // Two frames per bracket frame plus two: 3 frames give 8, and the maximum of 12 gives 26, well
  // within a byte.
  x->bracketWaitCounter = (u8)(2 * n + 2);
  x->bracketBatchLimit = (u8)(n < kAEBktMaxFrames ? n : kAEBktMaxFrames);
  // Latched once, so every frame of the burst is computed from the exposure at its start, even if
  // currentEIT changes meanwhile.
  x->bracketBaseEIT = r->core->currentEIT;
  x->bracketWait = 1;
  u32 mode = r->bracketingMode;
  // Unified and multi-channel requests run with zero constraints; the other kinds use the
  // channel's own. FSMBracketingRestore undoes either setting when the done event is handled.
  if (mode == 15 || mode == 16 || mode == kAEBktKindMultiCh)
    r->core->SetBracketingConstraints(0, 0);
  else
    r->core->SetBracketingConstraints(r->constraint, (s16)r->constraint2);
  return 0;
}

// Waits for a frame exposed with the latest update, then writes the bracket plan into the output,
// advances the counter past the planned frames and posts the done event. Frames that arrive before
// that get a neutral output.
int CAENorrow::ProcessBracketing(unsigned long ch, u32 mode) {
  sCAESeqContext* x = SeqContext(ch);
  sCAERec* r = Record(ch);
  sMetaData* meta = FrameMeta(ch);
  if (x == nullptr || r == nullptr || r->core == nullptr || r->output == nullptr || meta == nullptr) return -1;
  CAEAFE* core = r->core;
  sAEMetaData* out = r->output;
  sAEMetaDataExt* ext = reinterpret_cast<sAEMetaDataExt*>(out);
  sHost h = HostOf(x);
  // Runs ahead of the check below, so brightness is kept up to date on waiting frames too.
  EstimateSceneBrightness(ch);
  PostExposureControlProcess(ch, meta, h.record, true);
  sAEFrameMeta const* fm = AEFrameMeta(meta);
  bool expected =
      FrameAECounter(meta) == r->aeUpdateCounter && (fm->bracketingPhase == 0 || fm->bracketingPhase == 3);
  if (!expected) {
    // The output is filled as usual and then neutralised: a zero mask, no context request and
    // cleared bracket fields, so no plan or one-frame setting left in the record goes out again.
    // These writes must follow GetMetaData, which is handed the same record. The counter is
    // reported but not advanced.
    out->Set<u32>(kAEFlickerOffset, x->flickerFrequency);
    core->GetMetaData(meta, out, h.ae, nullptr, h.ctm);
    out->Set<u8>(kOutPreflashDone, 0);
    out->Set<u16>(kOutCounter, r->aeUpdateCounter);
    out->Set<u16>(kOutMask, 0);
    out->Set<s32>(kOutContextRequest, -1);
    out->Set<u8>(kAEBktValid, 0);
    out->Set<u8>(kAEBktFlag63, 0);
    out->Set<u16>(kAEBktWord64, 0);
    out->Set<u8>(kAEBktFlag, 0);
    out->Set<u16>(kOutOneFrame4D0, 0);
    out->Set<u8>(kOutOneFrame99B, 0);
    out->Set<u64>(kOutOneFrame9A0, 0);
    out->Set<u8>(kAEBktFrameCount, 0);
    return PostOutput(ch);
  }
  ImageFlowTracePoint(kTraceBracketFrame);
  HostUnlock(h);
  // One step for the update that carries the plan; the frames of the plan are added at the end.
  // From 20 with 3 frames, the output carries 21 and the record ends at 24, or at 25 for mode 100.
  // The 16-bit counter may wrap, since it is only compared for equality.
  r->aeUpdateCounter = (u16)(r->aeUpdateCounter + 1);
  out->Set<u16>(kOutCounter, r->aeUpdateCounter);
  u32 n = BracketFrames(r);
  if (x->bracketFramesIssued >= x->bracketBatchLimit) {
    PostEvent(ch, AEEvBracketingDone);
    return PostOutput(ch);
  }
  u8 issued = x->bracketFramesIssued, limit = x->bracketBatchLimit;
  // Stays negative unless BracketingOwn forms the plan; then it holds the number of frames
  // planned.
  i32 own = -1;
  u64 base = x->bracketBaseEIT;
  sCAERec* partner = SessionPartner(ch);
  SensorConfigParams const* other = partner != nullptr ? &partner->sensor : &r->sensor;
  if (mode == 15 || mode == 16) {
    core->GetMetaDataUnifiedBracketing(base, issued, limit,
                                       reinterpret_cast<sAEUnifiedBracketingParams const*>(r->unified), ext, h.ae,
                                       h.ctm, meta, &r->sensor, other);
  } else if (mode == kAEBktKindMultiCh) {
    // Worked out anew for each multi-channel request, because the flag also decides below whether
    // matching slaves are updated.
    r->thirdTableFlag = 0;
    sAEMultiChUnifiedBracketingParams const* mc = reinterpret_cast<sAEMultiChUnifiedBracketingParams const*>(r->multiCh);
    u32 entries = mc->channelCount < kAEBktMaxChannels ? (u32)mc->channelCount : (u32)kAEBktMaxChannels;
    u32 frames = mc->frameCount & 0xFF;
    bool named[kAEMaxChannels] = {};
    for (u32 i = 0; i < entries; i++) {
      u32 kind = mc->channels[i].channelKind;
      sCAERec const* er = kind < kAEMaxChannels ? Record(kind) : nullptr;
      // Converts the base exposure to the entry's sensor. With scales of 2.0 here and 3.0 there, a
      // base of 10000 becomes 15000. An entry whose channel is not running keeps the base as it
      // is, and a zero scale on this channel gives 0 instead of a division by zero.
      float scale = 1.0f;
      if (er != nullptr && er->sensor.sensorClock != 0)
        scale = r->sensor.exposureScale != 0.0f ? er->sensor.exposureScale / r->sensor.exposureScale : 0.0f;
      if (kind < kAEMaxChannels) named[kind] = true;
      core->GetMetaDataMultiChUnifiedBracketing(mc->channelCount, i, aebkt::SatU64((double)base * scale), frames,
                                                &mc->channels[i], ext, h.ae, h.ctm, meta, mc->bracketFlag != 0,
                                                &r->sensor);
    }
    u32 slots = entries;
    // Exactly the pair of kinds 2 and 3, in either order. Each frame of kind 3 takes the tag of
    // the same frame of kind 2, so both carry equal tags. With kinds {3, 2}, from is 1 and to is
    // 0.
    if (entries == 2 && ((mc->channels[0].channelKind == 2 && mc->channels[1].channelKind == 3) ||
                         (mc->channels[0].channelKind == 3 && mc->channels[1].channelKind == 2))) {
      r->thirdTableFlag = 1;
      u32 from = mc->channels[0].channelKind == 2 ? 0 : 1, to = 1 - from;
      for (u32 f = 0; f < frames && f < kAEBktMaxFrames; f++) {
        EITUpdateParams a = aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(from), f);
        EITUpdateParams b = aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(to), f);
        b.frameTag = a.frameTag;
        aebkt::BktFramePut(ext, aebkt::BktSlotFrames(to), f, b);
      }
    }
    // Running channels of the session that the request did not name fill the slots up to three.
    // Each gets a copy of slot 0's frames with the word at 104 zeroed. With one entry and two such
    // channels, all three slots end up used.
    if (r->session != 255 && entries < 3) {
      for (unsigned long c = 0; c < kAEMaxChannels && slots < 3; c++) {
        sCAERec const* o = Record(c);
        if (c == ch || o == nullptr || o->session != r->session || o->sensor.sensorClock == 0 || named[c]) continue;
        aebkt::BktPut<u32>(ext, aebkt::BktSlotOffset(slots), (u32)c);
        for (u32 f = 0; f < kAEBktMaxFrames; f++) {
          EITUpdateParams rec = aebkt::BktFrameGet(ext, aebkt::BktSlotFrames(0), f);
          u16 zero = 0;
          memcpy(reinterpret_cast<u8*>(&rec) + kFrameWord104, &zero, sizeof zero);
          aebkt::BktFramePut(ext, aebkt::BktSlotFrames(slots), f, rec);
        }
        slots++;
      }
    }
    // Counts the slots added for session partners too, so it can exceed the number of entries
    // requested.
    aebkt::BktPut<u32>(ext, kAEBktChannelCount, slots);
    core->MultiChBracketingSetFrameTime(ext);
  } else {
    sAEBracketingParams legacy;
    LegacyRequest(r, &legacy);
    // The filter's own planner is asked first. Only when it returns a negative value does the core
    // build the plan, with the RGB-IR form if the third table is flagged. The focus adjustment
    // below applies in all three cases.
    own = BracketingOwn(ch, &legacy, base, ext, h.ae, h.ctm, meta);
    if (own >= 0) {
      // formed by the filter's core
    } else if (r->thirdTableFlag)
      core->GetMetaDataRGBIRBracketing(base, issued, limit, &legacy, ext, h.ae, h.ctm, meta);
    else
      core->GetMetaDataBracketing(base, issued, limit, &legacy, ext, h.ae, h.ctm, meta, &r->sensor, other);
    core->AdjustBracketingVsizeForFocus(issued, limit, &legacy, ext, meta);
  }
  if (ch != 2 && !r->thirdTableFlag) ProcessMatchingSlaveBracketing(ch, meta, mode);
  if (own >= 0) {
    // The infrared core plans a whole bracket at once, with frame counts of
    // its own (kinds 11 and 100 plan their pairs whatever the request's
    // count): the counter advances by the frames it planned and this batch
    // ends the burst, whatever batch limit the start set.
    r->aeUpdateCounter = (u16)(r->aeUpdateCounter + own);
    limit = (u8)n;
  } else {
    r->aeUpdateCounter = (u16)(r->aeUpdateCounter + (limit - issued) + (mode == 100 ? 1 : 0));
  }
  x->bracketFramesIssued = limit;
  // The next batch would reach at most 12 frames further, capped at the request. As the start
  // accepts no more than 12, the first batch already covers the whole burst: for n = 12 the limit
  // stays 12 and the done event follows at once.
  u32 next = (u32)limit + kAEBktMaxFrames;
  x->bracketBatchLimit = (u8)(n < next ? n : next);
  if (limit >= n) PostEvent(ch, AEEvBracketingDone);
  return PostOutput(ch);
}

int CAENorrow::FSMBracketingProcess(void* c) {
  sCAESeqContext* x = Ctx(c);
  sCAERec* r = x->owner->Record(x->channel);
  if (r == nullptr) return -1;
  return x->owner->ProcessBracketing(x->channel, r->bracketingMode);
}

int CAENorrow::FSMBracketingRestore(void* c) {
  sCAESeqContext* x = Ctx(c);
  sCAERec* r = x->owner->Record(x->channel);
  if (r != nullptr && r->core != nullptr) r->core->RestoreBracketingConstraints();
  return 0;
}

// The brightness estimate is refreshed before the repeat step runs. The state holds until the
// repeat-end or stop event, whatever the step returns.
int CAENorrow::FSMRepeatSequenceProcess(void* c) {
  sCAESeqContext* x = Ctx(c);
  x->owner->EstimateSceneBrightness(x->channel);
  x->owner->ProcessRepeatSequence(x->channel);
  return 0;
}

// Converges for a save with the same two counters as a preflash phase: at least counterA processed
// frames and, once that is met, no more than counterB. The state has no entry callback, so this
// action posts the converged event itself.
int CAENorrow::FSMForceToStable(void* c) {
  sCAESeqContext* x = Ctx(c);
  CAENorrow* self = x->owner;
  unsigned long ch = x->channel;
  sCAERec* r = self->Record(ch);
  if (r == nullptr || r->core == nullptr) return -1;
  bool skipped = false;
  self->Process(ch, skipped, true, false, true);
  if (skipped || r->output == nullptr) return 0;
  if (x->counterB != 0) x->counterB--;
  if (x->counterA != 0) x->counterA--;
  bool stable = false, over = false, under = false;
  r->core->GetStability(&stable, &over, &under);
  if ((stable || over || under || x->counterB == 0) && x->counterA == 0) {
    // Ends the convergence: the settled parameters are stored as the flash-off set, the machine is
    // sent back to idle, immediate convergence is switched off and the command is acknowledged.
    // The acknowledgement comes last, after the result has been stored.
    r->core->StoreAEParamsWithFlashOff();
    self->PostEvent(ch, AEEvConverged);
    r->core->convergeImmediately = false;
    self->CmdAcknowledge();
  }
  // True on the frame that brings counterB to one below preflashFrameCounts[1]. With a count of 10
  // that is when counterB becomes 9, the first processed frame if it started at 10. The zero test
  // keeps the subtraction from going below zero.
  if (x->preflashFrameCounts[1] != 0 && x->counterB == x->preflashFrameCounts[1] - 1) MaskOr(r->output, 0x5E);
  return self->PostOutput(ch);
}
