// What the body detector's last engine job writes: its response maps. A job
// of the convolution engines whose coefficients begin with a body model's
// map layout (magic 'DPMR'; the layout is described with the engines in
// README.md, "Body response maps") writes, over its whole output plane,
// either the bytes a test set, or the maps a trained model gives for the
// true people of a scene: for each person the level whose root box is
// nearest its size, and there the filter and cell whose box is nearest its
// box, get a strong root response (200) and a neutral part response (80);
// everything else is 0. The scene is the one a test named, else the scene
// of the latest frame a sensor interface captured.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "isp_output_model.h"
#include "isp_vision.h"
#include "world.h"

namespace isp {

class BodyResponse : public OutputModel<world::Person> {
 public:
  // The people the maps show (boxes in fractions of the frame), in place of
  // the captured scene's; nullopt gives the captured scene back.
  void SetPeople(std::optional<std::vector<world::Person>> people) { SetSubjects(std::move(people)); }
  // Called with every captured frame's scene.
  void Captured(world::Scene const& scene);
  // Writes the response plane when `coefficients` begin with a body model's
  // layout: false (nothing written) otherwise.
  bool Write(vision::Plane const& coefficients, vision::Plane const& out);
};

BodyResponse& BodyResponseModel();

}  // namespace isp
