// What an output model of a network's last engine job keeps: bytes a test
// set for its output plane, the subjects (people, faces) a test named in
// place of the captured scene's, those of the latest captured frame, and
// the count of planes written. Shared by the body detector's and the face
// network's models; safe to call from the render threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "isp_vision.h"

namespace isp {

template <class Subject>
class OutputModel {
 public:
  // Bytes copied to the start of every output plane (the rest zeroed);
  // empty: none set.
  void SetBytes(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(m_);
    bytes_ = std::move(bytes);
  }
  // Output planes written since the board's start.
  uint64_t Written() const {
    std::lock_guard<std::mutex> g(m_);
    return written_;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    bytes_.clear();
    set_.reset();
    captured_.clear();
    written_ = 0;
  }

 protected:
  // The subjects a plane shows, in place of the captured scene's; nullopt
  // gives the captured scene back.
  void SetSubjects(std::optional<std::vector<Subject>> subjects) {
    std::lock_guard<std::mutex> g(m_);
    set_ = std::move(subjects);
  }
  void Capture(Subject const* first, unsigned count) {
    std::lock_guard<std::mutex> g(m_);
    captured_.assign(first, first + count);
  }
  // What one plane is written from; counts the plane.
  struct Snapshot {
    std::vector<uint8_t> bytes;
    std::vector<Subject> subjects;
  };
  Snapshot Take() {
    std::lock_guard<std::mutex> g(m_);
    ++written_;
    return {bytes_, set_ ? *set_ : captured_};
  }
  // Zeroes `out` and copies `bytes` to its start (as far as the plane goes).
  static void Fill(vision::Plane const& out, std::vector<uint8_t> const& bytes) {
    for (uint32_t y = 0; y < out.height; ++y) std::memset(out.at + uint64_t(y) * out.stride, 0, out.stride);
    if (!bytes.empty())
      std::memcpy(out.at, bytes.data(), std::min<uint64_t>(bytes.size(), uint64_t(out.stride) * out.height));
  }
  mutable std::mutex m_;

 private:
  std::vector<uint8_t> bytes_;
  std::optional<std::vector<Subject>> set_;
  std::vector<Subject> captured_;
  uint64_t written_ = 0;
};

}  // namespace isp
