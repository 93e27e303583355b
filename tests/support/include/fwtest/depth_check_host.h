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
// points). A camera rolled about its optical axis moves the points one
// way on one side of the picture and the other way on the other, which
// the whole set's median does not see, and far from the middle past the
// engine's vertical measure, where the points are chance matches: the rule
// also judges the picture's outer quarters (the points left of their first
// quartile column, and right of their third) on their own. Each quarter
// needs a fifth of its points agreeing to be judged, and the median
// vertical disparity of its agreeing points must pass.
// A roll of the infrared camera (camera 3, whose frame the calibration's
// camera 1 is placed in) turns camera 1's rotation and also its centre
// about camera 3's: the baseline leaves the rows by the roll. The scan's
// turns about Z turn camera 1 about its own centre only, so after the
// step that takes the roll out (both quarters judged, reading the same
// within the bound) the engine's epipolar lines slope by the turn while
// the dots' rows do not, and the whole set stays off its rows by an amount
// that depends on the dots' depth. When the set is off by more than the bound but
// no more than `tiltPx`, with the quarters level, and the calibration copy
// has camera 1 turned about Z with its centre still on the rows, the host
// writes the centre turned with it into the copy and answers that the
// (corrected) calibration holds; the filter adopts the copy.
// The answer goes into the call's
// parameter block (a double at byte 820: 0 the calibration holds, -1 it
// does not, -2 too few points to tell) and the call's result word.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/GDE/GMSLineFitting.h"
#include "filters/GDE/GlentTypes.h"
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

// The upper median of `v` (0 for none); reorders `v`.
inline double Median(std::vector<double>& v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

struct DepthCheckHost {
  double boundPx = 0.5;     // |median vertical disparity| that still passes
  uint32_t minPoints = 64;  // fewer cannot be judged
  double nearPx = 2.0;      // a shift this close to the point before's agrees with it
  double minAgree = 0.2;    // the share of agreeing points a set needs to be judged
  double tiltPx = 2.0;      // the greatest level offset taken for the baseline's tilt
  struct Answer {
    uint32_t points = 0;
    double medianPx = 0, status = 0;  // the signed median (pixels) and the answer
    double agree = 0;                 // the share of points whose shift agrees with the one before
    double leftPx = 0, rightPx = 0;       // the agreeing points' medians in the outer quarters
    double leftAgree = 0, rightAgree = 0;  // the outer quarters' shares of agreeing points
    bool centreTurned = false;             // camera 1's centre turned in the copy
  };
  std::vector<Answer> answers;

  // Serves the "IO_T2H" record at `call` when it is a calibration check;
  // any other record is left to the caller.
  bool Serve(host::HostDriver& h, uint32_t call) {
    if (!IsCalibrationCheck(h, call)) return false;
    auto word = HostWord;
    uint32_t const points = word(call, 68), pointBytes = word(call, 76);
    uint32_t const calibration = word(call, 84), calibrationBytes = word(call, 92);
    uint32_t const block = word(call, 100), blockBytes = word(call, 108);
    uint32_t result = 1;
    if (word(call, 64) >= 3 && pointBytes >= 64 && blockBytes >= 828 && h.InWindow(points, pointBytes) &&
        h.InWindow(block, blockBytes)) {
      uint8_t const* p = reinterpret_cast<uint8_t const*>(uintptr_t(points));
      uint16_t n;
      std::memcpy(&n, p, 2);
      uint32_t const count = std::min<uint32_t>(n, (pointBytes - 64) / 8);
      std::vector<double> dy, xs;
      std::vector<bool> agrees;
      dy.reserve(count);
      xs.reserve(count);
      uint32_t agree = 0;
      double before = 0;
      for (uint32_t i = 0; i < count; ++i) {
        sCIspGMSPoint q;
        std::memcpy(&q, p + 64 + 8 * i, 8);
        auto const u = GMSUnpack(q);
        dy.push_back(u.B);
        xs.push_back(u.x);
        agrees.push_back(i > 0 && std::fabs(u.A - before) <= nearPx);
        agree += agrees.back();
        before = u.A;
      }
      Answer a;
      a.points = count;
      a.agree = count > 1 ? double(agree) / double(count - 1) : 0.0;
      if (!dy.empty()) {
        std::vector<double> column = xs, left, right;
        std::sort(column.begin(), column.end());
        double const q1 = column[column.size() / 4], q3 = column[column.size() * 3 / 4];
        uint32_t leftCount = 0, rightCount = 0;
        for (uint32_t i = 0; i < count; ++i) {
          leftCount += xs[i] < q1;
          rightCount += xs[i] > q3;
          if (!agrees[i]) continue;
          if (xs[i] < q1) left.push_back(dy[i]);
          if (xs[i] > q3) right.push_back(dy[i]);
        }
        a.leftAgree = leftCount != 0 ? double(left.size()) / leftCount : 0.0;
        a.rightAgree = rightCount != 0 ? double(right.size()) / rightCount : 0.0;
        a.medianPx = Median(dy);
        a.leftPx = Median(left);
        a.rightPx = Median(right);
      }
      bool const holds = std::fabs(a.medianPx) <= boundPx && std::fabs(a.leftPx) <= boundPx &&
                         std::fabs(a.rightPx) <= boundPx;
      if (count < minPoints || a.agree < minAgree || a.leftAgree < minAgree || a.rightAgree < minAgree)
        a.status = -2.0;
      else if (holds)
        a.status = 0.0;
      else
        a.status = TurnCentreWithCamera1(h, calibration, calibrationBytes, a) ? 0.0 : -1.0;
      std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(block)) + 820, &a.status, 8);
      answers.push_back(a);
      result = 0;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(uintptr_t(call)) + 24, &result, 4);
    return true;
  }

  // The baseline's tilt left by a turn of camera 1 about Z: a judged set
  // off its rows by more than the bound and at most `tiltPx`, its quarters
  // level within the bound; the copy at `address` with camera 1 turned
  // about Z and its centre on the rows gets the centre turned by the same
  // angle about camera 3's centre.
  bool TurnCentreWithCamera1(host::HostDriver& h, uint32_t address, uint32_t bytes, Answer& a) const {
    if (std::fabs(a.medianPx) > tiltPx || std::fabs(a.leftPx - a.rightPx) > boundPx ||
        std::fabs(a.leftPx - a.medianPx) > boundPx || std::fabs(a.rightPx - a.medianPx) > boundPx)
      return false;
    if (bytes < sizeof(sCIspCmdChGlentCalibration) || !h.InWindow(address, bytes)) return false;
    auto* c = reinterpret_cast<sCIspCmdChGlentCalibration*>(uintptr_t(address));
    double* r = c->camera1Rotation;
    double* t = c->camera1Centre;
    double const z = std::atan2(r[3], r[0]);
    if (!std::isfinite(z) || std::fabs(z) < 1e-6 || !(std::fabs(t[1]) < 1e-9)) return false;
    double const x = t[0];
    t[0] = std::cos(z) * x, t[1] = std::sin(z) * x;
    a.centreTurned = true;
    return true;
  }
};

}  // namespace fwtest
