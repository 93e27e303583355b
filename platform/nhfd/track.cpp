/*
 * Keeps the list of tracked faces from step to step: TrackerUpdate matches candidates to tracks,
 * ages the rest and starts new tracks, and TrackerReported reads out the confirmed ones.
 * TrackerInit must come first, since it sets the count and limits the others use. Tracks are
 * appended, and dropping one closes the gap without reordering, so the array stays in order of
 * creation.
 */
#include "nhfd/track.h"

namespace nhfd {

namespace {
int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
// `keep` must be 0..100. With 75, old 1000 and now 2000 give 1250.
int32_t Blend(int32_t old, int32_t now, uint32_t keep) {
  return int32_t((int64_t(old) * keep + int64_t(now) * (100 - keep)) / 100);
}
}  // namespace

uint32_t OverlapPercent(Rect const& a, Rect const& b) {
  if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return 0;
  int64_t const ix = Min(int64_t(a.x) + a.w, int64_t(b.x) + b.w) - Max(a.x, b.x);
  int64_t const iy = Min(int64_t(a.y) + a.h, int64_t(b.y) + b.h) - Max(a.y, b.y);
  if (ix <= 0 || iy <= 0) return 0;
  // In 1/16 pixel, so that the products stay well within 64 bits.
  int64_t const inter = (ix >> 4) * (iy >> 4);
  // Two boxes 160 wide and high, 80 apart across, share 50 of 150 units: 33 percent, enough to
  // match.
  int64_t const uni = (int64_t(a.w) >> 4) * (a.h >> 4) + (int64_t(b.w) >> 4) * (b.h >> 4) - inter;
  return uni > 0 ? uint32_t(inter * 100 / uni) : 0;
}

void TrackerInit(Tracker* t, uint32_t smoothing, uint32_t maxFaces) {
  t->count = 0;
  t->nextId = 1;
  t->smoothing = smoothing > 100 ? 100 : smoothing;
  t->maxFaces = maxFaces == 0 || maxFaces > kMaxTracks ? kMaxTracks : maxFaces;
}

void TrackerUpdate(Tracker* t, Candidate const* c, uint32_t n) {
  if (n > kMaxTracks) n = kMaxTracks;
  bool used[kMaxTracks] = {};
  bool seen[kMaxTracks] = {};
  // Greedy matching: the best-overlapping free pair first.
  for (;;) {
    uint32_t best = 0, bi = 0, bj = 0;
    for (uint32_t i = 0; i < t->count; ++i) {
      if (seen[i]) continue;
      for (uint32_t j = 0; j < n; ++j) {
        if (used[j]) continue;
        uint32_t const o = OverlapPercent(t->tracks[i].r, c[j].r);
        if (o > best) best = o, bi = i, bj = j;
      }
    }
    // Each pass that gets by here marks one track and one candidate, so the loop ends.
    if (best < kMinOverlapPercent) break;
    Track& k = t->tracks[bi];
    Candidate const& m = c[bj];
    uint32_t const keep = t->smoothing;
    k.r = {Blend(k.r.x, m.r.x, keep), Blend(k.r.y, m.r.y, keep), Blend(k.r.w, m.r.w, keep),
           Blend(k.r.h, m.r.h, keep)};
    k.score = m.score;
    k.angle = m.angle;
    k.hits += 1;
    k.missed = 0;
    seen[bi] = used[bj] = true;
  }
  // Unseen faces age; those gone too long are dropped.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < t->count; ++i) {
    Track k = t->tracks[i];
    // A face survives three unseen steps in a row and goes on the fourth.
    if (!seen[i] && ++k.missed > kMaxMissed) continue;
    t->tracks[kept++] = k;
  }
  t->count = kept;
  // New faces from the candidates left, the highest scores first, while
  // there is room.
  for (;;) {
    uint32_t bj = n;
    for (uint32_t j = 0; j < n; ++j)
      if (!used[j] && (bj == n || c[j].score > c[bj].score)) bj = j;
    // Candidates left over when the list is full are discarded.
    if (bj == n || t->count >= t->maxFaces) break;
    used[bj] = true;
    Track& k = t->tracks[t->count++];
    k.id = t->nextId;
    // Wraps to 1, since 0 is no identity.
    t->nextId = t->nextId == 0xFFFFFFFFu ? 1 : t->nextId + 1;
    k.r = c[bj].r;
    k.score = c[bj].score;
    k.angle = c[bj].angle;
    k.hits = 1;
    k.missed = 0;
  }
}

Track const* TrackerReported(Tracker const* t, uint32_t index) {
  for (uint32_t i = 0; i < t->count; ++i) {
    Track const& k = t->tracks[i];
    if (k.hits < kConfirmHits) continue;
    // Unconfirmed tracks are skipped without using up an index.
    if (index-- == 0) return &k;
  }
  return nullptr;
}

}  // namespace nhfd
