#include "nhfd/step.h"

#include "nhfd/verify.h"

namespace nhfd {

int Step(Tracker* t, uint8_t const* record, uint32_t bytes, Scale const& scale, PatchSource const& source,
         StepCounts* counts) {
  StepCounts k = {0, 0, 0};
  Candidate c[kMaxCandidates];
  k.candidates = ReadTmeCandidates(record, bytes, scale, c, kMaxCandidates);
  Candidate verified[kMaxCandidates];
  int status = 0;
  if (k.candidates != 0) {
    uint8_t const* patches[kMaxCandidates] = {};
    if (source.ask == nullptr || source.ask(source.context, c, k.candidates, kPatchSide, patches) != 0) {
      status = -1;
    } else {
      for (uint32_t i = 0; i < k.candidates; ++i) {
        if (patches[i] == nullptr) continue;
        ++k.patches;
        uint32_t const score = VerifyPatch(patches[i], kPatchSide, kPatchSide);
        if (score == 0) continue;
        verified[k.verified] = c[i];
        verified[k.verified].score = score;
        ++k.verified;
      }
    }
    if (source.release != nullptr) source.release(source.context);
  }
  TrackerUpdate(t, verified, k.verified);
  if (counts != nullptr) *counts = k;
  return status;
}

void FaceEntryFill(Track const& k, FaceEntry* e) {
  *e = FaceEntry{};
  e->rect1 = e->rect2 = e->rect3 = k.r;
  e->angle1 = k.angle;
  e->angle2 = 0;
  e->confidence = k.score;
  e->trackId = k.id;
  e->valueA = int32_t(k.hits > 0x7FFFFFFF ? 0x7FFFFFFF : k.hits);
  e->valueB = int32_t(k.missed);
}

}  // namespace nhfd
