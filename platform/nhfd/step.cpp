#include "nhfd/step.h"

#include "nhfd/verify.h"

namespace nhfd {

namespace {
// Whether b lies for at least half its area inside a (1/16 pixel units keep
// the products within 64 bits).
bool MostlyInside(Rect const& b, Rect const& a) {
  int64_t const ix = (int64_t(a.x) + a.w < int64_t(b.x) + b.w ? int64_t(a.x) + a.w : int64_t(b.x) + b.w) -
                     (a.x > b.x ? a.x : b.x);
  int64_t const iy = (int64_t(a.y) + a.h < int64_t(b.y) + b.h ? int64_t(a.y) + a.h : int64_t(b.y) + b.h) -
                     (a.y > b.y ? a.y : b.y);
  if (ix <= 0 || iy <= 0) return false;
  return (ix >> 4) * (iy >> 4) * 2 >= (int64_t(b.w) >> 4) * (int64_t(b.h) >> 4);
}
}  // namespace

int Step(Tracker* t, uint8_t const* record, uint32_t bytes, Scale const& scale, PatchSource const& source,
         StepCounts* counts) {
  StepCounts k = {0, 0, 0};
  Candidate c[kMaxCandidates];
  k.candidates = ReadTmeCandidates(record, bytes, scale, c, kMaxCandidates);
  Candidate verified[kMaxCandidates];
  int status = 0;
  if (k.candidates != 0) {
    // Each patch spans twice its candidate's box around the box's centre,
    // so that the face, its forehead and chin included, can be fitted in it
    // at its own size and place when TME took it at a smaller scale.
    Candidate asked[kMaxCandidates];
    for (uint32_t i = 0; i < k.candidates; ++i) {
      asked[i] = c[i];
      asked[i].r = {c[i].r.x - c[i].r.w / 2, c[i].r.y - c[i].r.h / 2, 2 * c[i].r.w, 2 * c[i].r.h};
    }
    uint8_t const* patches[kMaxCandidates] = {};
    if (source.ask == nullptr || source.ask(source.context, asked, k.candidates, kPatchSide, patches) != 0) {
      status = -1;
    } else {
      for (uint32_t i = 0; i < k.candidates; ++i) {
        if (patches[i] == nullptr) continue;
        ++k.patches;
        PatchFit fit;
        if (FitPatch(patches[i], kPatchSide, &fit) == 0) continue;
        Rect const& a = asked[i].r;
        Candidate& v = verified[k.verified++];
        v = c[i];
        // The features' width and place across, the outline's rows down.
        v.r = {a.x + int32_t(int64_t(a.w) * fit.x / kPatchSide), a.y + int32_t(int64_t(a.h) * fit.top / kPatchSide),
               int32_t(int64_t(a.w) * fit.side / kPatchSide), int32_t(int64_t(a.h) * fit.height / kPatchSide)};
        v.score = fit.score;
      }
    }
    if (source.release != nullptr) source.release(source.context);
  }
  // Of two verified boxes, one mostly inside the other, only the better
  // verified is a face (the larger, then the first, on a tie): the smaller
  // is a part of the face (a mouth and chin taken for eyes and mouth), or
  // the larger a loose box around a smaller face; two candidates fitted to
  // the same face give the same box.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < k.verified; ++i) {
    bool lost = false;
    int64_t const area = int64_t(verified[i].r.w) * verified[i].r.h;
    for (uint32_t j = 0; j < k.verified && !lost; ++j) {
      if (j == i) continue;
      int64_t const other = int64_t(verified[j].r.w) * verified[j].r.h;
      bool const nested = other >= area ? MostlyInside(verified[i].r, verified[j].r)
                                        : MostlyInside(verified[j].r, verified[i].r);
      bool const better = verified[j].score != verified[i].score ? verified[j].score > verified[i].score
                          : other != area                        ? other > area
                                                                 : j < i;
      lost = nested && better;
    }
    if (!lost) verified[kept++] = verified[i];
  }
  for (uint32_t i = kept; i < k.verified; ++i) verified[i] = Candidate{};
  k.verified = kept;
  TrackerUpdate(t, verified, k.verified);
  if (counts != nullptr) *counts = k;
  return status;
}

void FaceEntryFill(Track const& k, sNhfdFace* e) {
  *e = sNhfdFace{};
  e->rect1 = GT_RECT{k.r.x, k.r.y, k.r.w, k.r.h};
  e->rect2 = e->rect3 = e->rect1;
  e->angle1 = k.angle;
  e->angle2 = 0;
  e->confidence = k.score;
  e->trackId = k.id;
  e->valueA = int32_t(k.hits > 0x7FFFFFFF ? 0x7FFFFFFF : k.hits);
  e->valueB = int32_t(k.missed);
}

}  // namespace nhfd
