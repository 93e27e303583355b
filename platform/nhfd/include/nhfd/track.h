// The face-detection kit's tracker: verified face candidates of each
// detection step are matched to the faces tracked so far by overlap; a
// matched face keeps its identity and moves towards the candidate by the
// smoothing weight; an unmatched candidate starts a new face, which is
// reported from its second sighting on; a face unseen for more than
// kMaxMissed steps is dropped. Integer arithmetic only; rectangles are in
// 1/256 pixel of the work image.
#pragma once

#include <stdint.h>

namespace nhfd {

enum : uint32_t {
  kMaxTracks = 32,
  kMaxMissed = 3,
  kConfirmHits = 2,
  kMinOverlapPercent = 30,  // intersection over union, to match
};

struct Rect {
  int32_t x, y, w, h;
};

struct Candidate {
  Rect r;
  uint32_t score;  // 0..1000
  int32_t angle;   // degrees
};

struct Track {
  uint32_t id;  // never 0; kept while the face is tracked
  Rect r;
  uint32_t score;
  int32_t angle;
  uint32_t hits;    // sightings
  uint32_t missed;  // steps unseen since the last sighting
};

struct Tracker {
  Track tracks[kMaxTracks];
  uint32_t count;
  uint32_t nextId;
  uint32_t smoothing;  // 0..100: weight of the old position, in percent
  uint32_t maxFaces;   // tracks kept at most (at most kMaxTracks)
};

void TrackerInit(Tracker* t, uint32_t smoothing, uint32_t maxFaces);
// One step's candidates (any order, at most kMaxTracks used).
void TrackerUpdate(Tracker* t, Candidate const* candidates, uint32_t count);
// The reported faces: confirmed tracks in order of identity; `index` from 0,
// null past the last.
Track const* TrackerReported(Tracker const* t, uint32_t index);
// Overlap of two rectangles, intersection over union in percent.
uint32_t OverlapPercent(Rect const& a, Rect const& b);

}  // namespace nhfd
