/*
 * Weak CAENorrow methods tally their calls and flag arguments in one shared Calls record and
 * answer with values preset there or through Meta(); PostEvent instead hands its event to CFSM.
 */
#include "AESequenceStandIn.h"

#include <string.h>

#include "lumo/CFSM.h"

namespace seqstand {

Calls& C() {
  static Calls c;
  return c;
}
void Reset() {
  // Zeroing wipes the presets too, so set skipNext, processMask and postResult after Reset, not
  // before.
  memset(&C(), 0, sizeof(Calls));
  Meta() = nullptr;
}
// Returns a reference to the pointer itself, so callers assign through it; the metadata must
// outlive its use here.
sMetaData*& Meta() {
  static sMetaData* m = nullptr;
  return m;
}

}  // namespace seqstand

using seqstand::C;

__attribute__((weak)) void CAENorrow::Process(unsigned long ch, bool& skipped, bool preflash, bool skip,
                                              bool noContextSwitch) {
  C().process++;
  C().processPreflash += preflash;
  C().processSkip += skip;
  C().processNoContextSwitch += noContextSwitch;
  skipped = C().skipNext;
  // One-shot: a preset skip affects a single Process call.
  C().skipNext = false;
  sCAERec* r = Record(ch);
  // A skipped frame leaves the output's flags as they were.
  if (r != nullptr && r->output != nullptr && !skipped) r->output->Set<u16>(kAEFlags, C().processMask);
}
__attribute__((weak)) void CAENorrow::EstimateSceneBrightness(unsigned long) { C().estimates++; }
__attribute__((weak)) void CAENorrow::Restore(unsigned long ch, bool restoreFlashOff) {
  C().restores++;
  C().restoreFlashOff += restoreFlashOff;
  // One Restore therefore raises both restores and posts; the post result is dropped.
  PostOutput(ch);
}
__attribute__((weak)) void CAENorrow::ProcessMatchingSlave(unsigned long) { C().slave++; }
__attribute__((weak)) void CAENorrow::ProcessMatchingSlaveBracketing(unsigned long, sMetaData*, u32 mode) {
  C().slaveBracketing++;
  C().slaveBracketingMode = mode;
}
__attribute__((weak)) int CAENorrow::PostOutput(unsigned long) {
  C().posts++;
  return C().postResult;
}
__attribute__((weak)) sMetaData* CAENorrow::FrameMeta(unsigned long) const { return seqstand::Meta(); }
__attribute__((weak)) void CAENorrow::PostEvent(unsigned long ch, int event) {
  sCAERec* r = Record(ch);
  if (r != nullptr && r->fsm != nullptr && CFSM::instance != nullptr) CFSM::instance->PostCallback(r->fsm, event, nullptr);
}

