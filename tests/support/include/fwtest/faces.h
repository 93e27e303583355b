// A face-detection result as the detector writes it into the region
// service: the channel at bytes 4 and 32, the time stamp at 8, the frame at
// 16 and the face count at 20; each face's record from byte 52, one every
// kROIRecordSize bytes (at most kROIRecordsMax of them): its id at 0, the
// rectangle (x, y, width, height as fractions) at 20, the second-rectangle
// flag at 54, the score at 56 and the valid byte at 96.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "service/CROIService.h"

namespace fwtest {

struct FaceRecordEntry {
  float x, y, w, h;
  uint8_t valid;
  uint32_t id;
  float score;
};

// The record for `faces` (the count tells them all, the records past the
// last one a node holds are left out); `secondRect` sets every face's flag.
inline _sROIInfoNode FaceRecord(uint32_t channel, uint64_t stamp, uint32_t frame,
                                std::vector<FaceRecordEntry> const& faces, bool secondRect) {
  _sROIInfoNode n{};
  uint32_t const count = uint32_t(faces.size());
  std::memcpy(n.bytes + 4, &channel, 4);
  std::memcpy(n.bytes + 8, &stamp, 8);
  std::memcpy(n.bytes + 16, &frame, 4);
  std::memcpy(n.bytes + 20, &count, 4);
  std::memcpy(n.bytes + 32, &channel, 4);
  for (size_t k = 0; k < faces.size() && k < kROIRecordsMax; ++k) {
    uint8_t* e = n.bytes + 52 + kROIRecordSize * k;
    FaceRecordEntry const& f = faces[k];
    float const rect[4] = {f.x, f.y, f.w, f.h};
    std::memcpy(e, &f.id, 4);
    std::memcpy(e + 20, rect, 16);
    if (secondRect) e[54] = 1;
    std::memcpy(e + 56, &f.score, 4);
    e[96] = f.valid;
  }
  return n;
}

}  // namespace fwtest
