// The host driver's side of the depth filter's calibration check (remote
// call kind 13): it judges the engine's points by their vertical disparity.
// A rig whose cameras are aligned matches each dot on its own row, so the
// points' median vertical disparity stays within a fraction of a pixel
// (single points scatter by a row or so); a turned or shifted camera moves
// the whole set one way. A camera turned so far that the dots leave their
// rows gives points matched by chance: their rows still read about 0 (each
// chance match is the least cost on its own row), but their shifts jump
// from point to point over the whole search where a surface's change
// slowly. Shifts drawn at random over the engine's 97 agree within two
// pixels about one time in twenty; when under a fifth of the points agree
// so with the point before them, the set cannot be judged (as too few
// points). The answer goes into the call's
// parameter block (a double at byte 820: 0 the calibration holds, -1 it
// does not, -2 too few points to tell) and the call's result word.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/GDE/GMSLineFitting.h"
#include "host_driver.h"
#include "host_files.h"

namespace fwtest {

// The u32 at byte `at` of host memory at `address`.
inline uint32_t HostWord(uint32_t address, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>(uintptr_t(address)) + at, 4);
  return v;
}

// The "IO_T2H" record at `call` is the depth filter's calibration check (a
// remote call of kind 13).
inline bool IsCalibrationCheck(host::HostDriver& h, uint32_t call) {
  return h.InWindow(call, 196) && (HostWord(call, 4) & 0xFFFF) == host::kRemoteCallId && HostWord(call, 12) == 13;
}

struct DepthCheckHost {
  double boundPx = 0.5;     // |median vertical disparity| that still passes
  uint32_t minPoints = 64;  // fewer cannot be judged
  double nearPx = 2.0;      // a shift this close to the point before's agrees with it
  double minAgree = 0.2;    // the share of agreeing points a set needs to be judged
  struct Answer {
    uint32_t points = 0;
    double medianPx = 0, status = 0;  // the signed median (pixels) and the answer
    double agree = 0;                 // the share of points whose shift agrees with the one before
  };
  std::vector<Answer> answers;

  // Serves the "IO_T2H" record at `call` when it is a calibration check;
  // any other record is left to the caller.
  bool Serve(host::HostDriver& h, uint32_t call) {
    if (!IsCalibrationCheck(h, call)) return false;
    auto word = HostWord;
    uint32_t const points = word(call, 68), pointBytes = word(call, 76);
    uint32_t const block = word(call, 100), blockBytes = word(call, 108);
    uint32_t result = 1;
    if (word(call, 64) >= 3 && pointBytes >= 64 && blockBytes >= 828 && h.InWindow(points, pointBytes) &&
        h.InWindow(block, blockBytes)) {
      uint8_t const* p = reinterpret_cast<uint8_t const*>(uintptr_t(points));
      uint16_t n;
      std::memcpy(&n, p, 2);
      uint32_t const count = std::min<uint32_t>(n, (pointBytes - 64) / 8);
      std::vector<double> dy;
      dy.reserve(count);
      uint32_t agree = 0;
      double before = 0;
      for (uint32_t i = 0; i < count; ++i) {
        sCIspGMSPoint q;
        std::memcpy(&q, p + 64 + 8 * i, 8);
        auto const u = GMSUnpack(q);
        dy.push_back(u.B);
        agree += i > 0 && std::fabs(u.A - before) <= nearPx;
        before = u.A;
      }
      Answer a;
      a.points = count;
      a.agree = count > 1 ? double(agree) / double(count - 1) : 0.0;
      if (!dy.empty()) {
        std::nth_element(dy.begin(), dy.begin() + dy.size() / 2, dy.end());
        a.medianPx = dy[dy.size() / 2];
      }
      if (count < minPoints || a.agree < minAgree)
        a.status = -2.0;
      else
        a.status = std::fabs(a.medianPx) <= boundPx ? 0.0 : -1.0;
      std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(block)) + 820, &a.status, 8);
      answers.push_back(a);
      result = 0;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(call)) + 24, &result, 4);
    return true;
  }
};

}  // namespace fwtest
