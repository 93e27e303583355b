#include "isp_face_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace isp {

void FaceResponse::SetEncoder(Encoder encoder) {
  std::lock_guard<std::mutex> g(m_);
  encoder_ = std::move(encoder);
}

void FaceResponse::SetBytes(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(m_);
  bytes_ = std::move(bytes);
}

void FaceResponse::SetFaces(std::optional<std::vector<world::InfraredFace>> faces) {
  std::lock_guard<std::mutex> g(m_);
  set_ = std::move(faces);
}

void FaceResponse::Captured(world::Scene const& scene) {
  std::lock_guard<std::mutex> g(m_);
  captured_.assign(scene.infraredFaces.begin(),
                   scene.infraredFaces.begin() + std::min(scene.infraredFaceCount, world::kMaxInfraredFaces));
}

std::vector<FaceCell> FaceResponse::Cells(std::vector<world::InfraredFace> const& faces, uint32_t netW, uint32_t netH,
                                          uint32_t srcW, uint32_t srcH) {
  std::vector<FaceCell> out;
  if (netW == 0 || netH == 0 || srcW == 0 || srcH == 0) return out;
  double const scale = std::min(double(netW) / srcW, double(netH) / srcH);
  uint32_t const columns = (netW + kCell - 1) / kCell, rows = (netH + kCell - 1) / kCell;
  for (world::InfraredFace const& f : faces) {
    if (!(f.u0 < f.u1) || !(f.v0 < f.v1)) continue;
    double const w = (f.u1 - f.u0) * srcW * scale, h = (f.v1 - f.v0) * srcH * scale;
    double const cx = 0.5 * (f.u0 + f.u1) * srcW * scale, cy = 0.5 * (f.v0 + f.v1) * srcH * scale;
    if (cx < 0 || cy < 0) continue;
    uint32_t const c = uint32_t(cx / kCell), r = uint32_t(cy / kCell);
    if (c >= columns || r >= rows) continue;
    FaceCell cell;
    cell.cell = r * columns + c;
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
  std::vector<uint8_t> bytes;
  std::vector<world::InfraredFace> faces;
  Encoder encoder;
  {
    std::lock_guard<std::mutex> g(m_);
    bytes = bytes_;
    faces = set_ ? *set_ : captured_;
    encoder = encoder_;
    ++written_;
  }
  if (out.at == nullptr || out.stride == 0) return true;
  for (uint32_t y = 0; y < out.height; ++y) std::memset(out.at + uint64_t(y) * out.stride, 0, out.stride);
  uint64_t const bytesOut = uint64_t(out.stride) * out.height;
  if (bytes.empty() && encoder) {
    uint32_t const columns = (l[2] + kCell - 1) / kCell, rows = (l[3] + kCell - 1) / kCell;
    bytes = encoder(Cells(faces, l[2], l[3], l[4], l[5]), columns, rows);
  }
  std::memcpy(out.at, bytes.data(), std::min<uint64_t>(bytes.size(), bytesOut));
  return true;
}

uint64_t FaceResponse::Written() const {
  std::lock_guard<std::mutex> g(m_);
  return written_;
}

void FaceResponse::Reset() {
  std::lock_guard<std::mutex> g(m_);
  bytes_.clear();
  set_.reset();
  captured_.clear();
  written_ = 0;
}

FaceResponse& FaceResponseModel() {
  static FaceResponse* model = new FaceResponse;
  return *model;
}

}  // namespace isp
