/*
 * Turns a scene's faces into the bytes a face-network job leaves in its output plane. Captured
 * hands the faces to the base class; Write checks the job's layout, takes a snapshot from that
 * class, and uses its bytes or else runs Cells and the encoder. The encoder is replaced and read
 * under m_.
 */
#include "isp_face_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isp {

void FaceResponse::SetEncoder(Encoder encoder) {
  std::lock_guard<std::mutex> g(m_);
  encoder_ = std::move(encoder);
}

void FaceResponse::Captured(world::Scene const& scene) {
  Capture(scene.infraredFaces.data(), std::min(scene.infraredFaceCount, world::kMaxInfraredFaces));
}

std::vector<FaceCell> FaceResponse::Cells(std::vector<world::InfraredFace> const& faces, uint32_t netW, uint32_t netH,
                                          uint32_t srcW, uint32_t srcH) {
  std::vector<FaceCell> out;
  if (netW == 0 || netH == 0 || srcW == 0 || srcH == 0) return out;
  // Box corners are fractions of the source. A 1280 x 720 source into 640 x 480 has ratios 0.5 and
  // 0.667, so the scale is 0.5 and the picture fills 640 x 360.
  double const scale = std::min(double(netW) / srcW, double(netH) / srcH);
  uint32_t const columns = (netW + kCell - 1) / kCell, rows = (netH + kCell - 1) / kCell;
  for (world::InfraredFace const& f : faces) {
    // The negated comparisons drop a NaN corner along with an empty or reversed box.
    if (!(f.u0 < f.u1) || !(f.v0 < f.v1)) continue;
    double const w = (f.u1 - f.u0) * srcW * scale, h = (f.v1 - f.v0) * srcH * scale;
    double const cx = 0.5 * (f.u0 + f.u1) * srcW * scale, cy = 0.5 * (f.v0 + f.v1) * srcH * scale;
    if (cx < 0 || cy < 0) continue;
    uint32_t const c = uint32_t(cx / kCell), r = uint32_t(cy / kCell);
    if (c >= columns || r >= rows) continue;
    FaceCell cell;
    cell.cell = r * columns + c;
    // For cx = 100 the column is 3, whose centre is 112, so dx = -12.
    cell.dx = float(cx - (c * kCell + kCell / 2.0));
    cell.dy = float(cy - (r * kCell + kCell / 2.0));
    cell.w = float(w), cell.h = float(h), cell.z = float(f.distanceMm);
    out.push_back(cell);
  }
  return out;
}

bool FaceResponse::Write(vision::Plane const& coefficients, vision::Plane const& out) {
  if (coefficients.at == nullptr || coefficients.width < kLayoutBytes) return false;
  uint32_t l[kLayoutBytes / 4];
  std::memcpy(l, coefficients.at, kLayoutBytes);
  if (l[0] != kMagic || l[1] != 1) return false;
  // Works on a copy, so the encoder runs without this lock held.
  Encoder encoder;
  {
    std::lock_guard<std::mutex> g(m_);
    encoder = encoder_;
  }
  Snapshot t = Take();
  if (out.at == nullptr || out.stride == 0) return true;
  if (t.bytes.empty() && encoder) {
    uint32_t const columns = (l[2] + kCell - 1) / kCell, rows = (l[3] + kCell - 1) / kCell;
    t.bytes = encoder(Cells(t.subjects, l[2], l[3], l[4], l[5]), columns, rows);
  }
  Fill(out, t.bytes);
  return true;
}

FaceResponse& FaceResponseModel() {
  static FaceResponse* model = new FaceResponse;
  return *model;
}

}  // namespace isp
