/*
 * Routes a finished job by the head number in its coefficients to one of two long-lived models,
 * which fills the output plane. Each model keeps its own subjects and bytes, so a captured scene
 * must reach both.
 */
#include "isp_attention_response.h"

#include <algorithm>
#include <cstring>

namespace isp {

void AttentionResponse::Captured(world::Scene const& scene) {
  Capture(scene.infraredFaces.data(), std::min(scene.infraredFaceCount, world::kMaxInfraredFaces));
}

// Any failed check gives kHeads, which equals no model's head, so callers need no separate error
// value.
uint32_t AttentionResponse::HeadOf(vision::Plane const& coefficients) {
  if (coefficients.at == nullptr || coefficients.width < kLayoutBytes) return kHeads;
  uint32_t l[kLayoutBytes / 4];
  std::memcpy(l, coefficients.at, kLayoutBytes);
  return l[0] == kMagic && l[1] == 1 && l[2] < kHeads ? l[2] : kHeads;
}

bool AttentionResponse::Write(vision::Plane const& coefficients, vision::Plane const& out) {
  if (HeadOf(coefficients) != head_) return false;
  Snapshot t = Take();
  // An unusable plane still counts as handled: the layout matched, so the result is true with
  // nothing written.
  if (out.at == nullptr || out.stride == 0 || out.height == 0) return true;
  if (t.bytes.empty() && head_ == kScores && !t.subjects.empty()) {
    world::InfraredFace const& f = t.subjects.front();
    uint64_t const extent = uint64_t(out.stride) * out.height;
    t.bytes.assign(std::min<uint64_t>(extent, 66), 0);
    auto pair = [&](uint32_t at, bool on) {
      // A pair is written whole or not at all: in a 65-byte plane 64 + 2 > 65, so the glasses pair
      // is skipped.
      if (at + 2 > t.bytes.size()) return;
      t.bytes[at] = on ? 0 : 255;
      t.bytes[at + 1] = on ? 255 : 0;
    };
    pair(0, !f.hand);
    pair(64, f.glasses);
  }
  Fill(out, t.bytes);
  return true;
}

AttentionResponse& AttentionResponseModel(uint32_t head) {
  static AttentionResponse* models[AttentionResponse::kHeads] = {new AttentionResponse(AttentionResponse::kMaps),
                                                                new AttentionResponse(AttentionResponse::kScores)};
  return *models[head == AttentionResponse::kMaps ? 0 : 1];
}

bool AttentionResponseWrite(vision::Plane const& coefficients, vision::Plane const& out) {
  uint32_t const head = AttentionResponse::HeadOf(coefficients);
  return head < AttentionResponse::kHeads && AttentionResponseModel(head).Write(coefficients, out);
}

}  // namespace isp
