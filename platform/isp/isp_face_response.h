// What the face network's last engine job writes: its output grid. A job of
// the convolution engines whose coefficients begin with the face network's
// output layout (magic 'FDNR', version 1, then the network's input width
// and height and the source frame's width and height, in pixels; described
// with the engines in README.md, "Face network output") writes its whole
// output plane: the bytes a test set, or what the network's encoder gives
// for the infrared faces of a scene. The scene is the one a test named,
// else the scene of the latest frame a sensor interface captured. Each face
// goes to the 32-pixel cell of the network's input that holds its centre,
// with its box in network pixels (the source frame scaled by the smaller of
// the two ratios, as the frame was resized) and its distance. The encoder
// belongs to the network's tables (it knows their weights): without one,
// the plane is written with zeros.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "isp_output_model.h"
#include "isp_vision.h"
#include "world.h"

namespace isp {

// One face as the network places it: the cell (row-major over the grid of
// 32-pixel cells), the box centre's offset from the cell's centre, the box
// size (network pixels) and the distance (mm).
struct FaceCell {
  uint32_t cell = 0;
  float dx = 0, dy = 0, w = 0, h = 0, z = 0;
};

class FaceResponse : public OutputModel<world::InfraredFace> {
 public:
  static constexpr uint32_t kMagic = 0x524E4446;  // 'FDNR'
  static constexpr uint32_t kLayoutBytes = 24, kCell = 32;
  using Encoder = std::function<std::vector<uint8_t>(std::vector<FaceCell> const& faces, uint32_t columns,
                                                     uint32_t rows)>;
  // The network's encoder of faces into output bytes; kept over a reset
  // (it comes with the tables, not the board).
  void SetEncoder(Encoder encoder);
  // The faces the output shows, in place of the captured scene's; nullopt
  // gives the captured scene back.
  void SetFaces(std::optional<std::vector<world::InfraredFace>> faces) { SetSubjects(std::move(faces)); }
  // Called with every captured frame's scene.
  void Captured(world::Scene const& scene);
  // Writes the output plane when `coefficients` begin with the face
  // network's layout: false (nothing written) otherwise.
  bool Write(vision::Plane const& coefficients, vision::Plane const& out);
  // The cells of `faces` for a network input `netW` x `netH` resized from a
  // `srcW` x `srcH` frame (faces outside the grid are left out).
  static std::vector<FaceCell> Cells(std::vector<world::InfraredFace> const& faces, uint32_t netW, uint32_t netH,
                                     uint32_t srcW, uint32_t srcH);

 private:
  Encoder encoder_;
};

FaceResponse& FaceResponseModel();

}  // namespace isp
