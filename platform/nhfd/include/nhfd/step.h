// One detection step of the face-detection kit: the TME record read into
// candidates, each candidate's normalised patch asked for through the
// caller's patch source and verified on it, and only the verified
// candidates handed to the tracker, so a TME candidate alone never makes a
// face. Each patch spans twice its candidate's box, and the face is fitted
// in it at its own size and place (FitPatch), so a TME box at a neighbouring
// scale or shifted on the face still gives the face's box: as wide as its
// features, as tall as its outline. A verified box lying mostly inside a
// larger or better verified one is dropped.
#pragma once

#include <nhfd_abi.h>
#include <stdint.h>

#include "nhfd/candidates.h"
#include "nhfd/track.h"

namespace nhfd {

enum : uint32_t {
  kMaxCandidates = 20,  // one NORM request's regions at most
  kPatchSide = 32,
};

// The patches of one step: `ask` is given the regions to cut (each
// candidate's box widened to twice its side around its centre) in
// work-image 1/256 pixel and the side of the patch wanted, and fills `patches[i]` with
// the upright patch of candidate i (side x side samples, stride side) or
// null where none came; it returns 0, or non-zero when no patch came at all.
// `release` lets go of what `ask` handed out (null when nothing needs it).
struct PatchSource {
  void* context;
  int (*ask)(void* context, Candidate const* candidates, uint32_t count, uint32_t side,
             uint8_t const** patches);
  void (*release)(void* context);
};

struct StepCounts {
  uint32_t candidates;  // read from the TME record
  uint32_t patches;     // patches that came
  uint32_t verified;    // candidates verified on their patch and tracked
};

// One step; the tracker is updated with the verified candidates (and ages
// its faces when there are none). Returns 0, or -1 when the patch source
// failed (the tracker then ages its faces as on a step without faces).
int Step(Tracker* tracker, uint8_t const* tmeRecord, uint32_t tmeBytes, Scale const& scale,
         PatchSource const& source, StepCounts* counts);

// A track as the face entry the detectors read (sNhfdFace, nhfd_abi.h):
// its box in rectangles 1-3 (no separate head box), its angle, confidence
// and identity, its sightings at 84 and its steps unseen at 88.
void FaceEntryFill(Track const& track, sNhfdFace* entry);

}  // namespace nhfd
