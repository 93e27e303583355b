// What the attention networks' last engine jobs write. A job of the
// convolution engines whose coefficients begin with the attention output
// layout (magic 'ADNR', version 1, then the head: 0 the landmark and
// occlusion maps, 1 the attention and glasses scores; described with the
// engines in README.md, "Attention network output") writes its whole output
// plane: the bytes a test set for that head, or by default what the head
// shows of the first infrared face of a scene (the one a test named, else
// the latest frame's a sensor interface captured). The scores head places
// the attention logit pair at bytes 0-1 (a face with a hand over it looks
// away: 255, 0; any other looks at the camera: 0, 255) and, where the plane
// holds it, the glasses pair at 64-65 (on: 0, 255; off: 255, 0). The maps
// head and a scene without a face give a zeroed plane.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "isp_output_model.h"
#include "isp_vision.h"
#include "world.h"

namespace isp {

class AttentionResponse : public OutputModel<world::InfraredFace> {
 public:
  static constexpr uint32_t kMagic = 0x524E4441;  // 'ADNR'
  static constexpr uint32_t kLayoutBytes = 12, kHeads = 2;
  enum Head : uint32_t { kMaps = 0, kScores = 1 };
  explicit AttentionResponse(uint32_t head) : head_(head) {}
  void SetFaces(std::optional<std::vector<world::InfraredFace>> faces) { SetSubjects(std::move(faces)); }
  void Captured(world::Scene const& scene);
  // Writes the output plane when `coefficients` begin with the attention
  // layout of this model's head: false (nothing written) otherwise.
  bool Write(vision::Plane const& coefficients, vision::Plane const& out);
  // The head a layout names, or kHeads when `coefficients` carry none.
  static uint32_t HeadOf(vision::Plane const& coefficients);

 private:
  uint32_t head_;
};

// The model of one head (kMaps or kScores; any other gives kScores').
AttentionResponse& AttentionResponseModel(uint32_t head);
// Every head's model: the first whose layout the coefficients carry writes.
bool AttentionResponseWrite(vision::Plane const& coefficients, vision::Plane const& out);

}  // namespace isp
