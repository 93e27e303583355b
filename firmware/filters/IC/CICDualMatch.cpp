#include "filters/IC/CICDualMatch.h"

#include <math.h>

namespace {

// Line counts of a time: a product of line times that should be whole stays
// whole despite rounding.
double Lines(double seconds, double lineTime) { return lineTime > 0 ? seconds / lineTime : 0; }
u32 Floor(double v) { return v > 0 ? (u32)floor(v + 1e-6) : 0; }
u32 Ceil(double v) { return v > 0 ? (u32)ceil(v - 1e-6) : 0; }
u16 Gain(double g) { return g >= 65535.0 ? (u16)65535 : g <= 0 ? (u16)0 : (u16)(g + 0.5); }

// A sensor's minimum frame time in its lines. The driver answers it in
// float microseconds: a few parts in 10^8 off the whole lines it is made
// of, which must not round to one line more or less.
u32 MinLines(sDualMatchSensor const& s, bool up) {
  double const v = Lines(s.minFrameTime, s.lineTime);
  double const whole = floor(v + 0.5);
  if (fabs(v - whole) < 1e-3) return (u32)whole;
  return up ? Ceil(v) : Floor(v);
}

}  // namespace

u32 DualMatchFrameLength(sDualMatchSensor const& self, sDualMatchSensor const& other, u32 frameLength,
                         bool thisIsMaster) {
  double const t = self.lineTime * frameLength;
  if (other.lineTime <= 0) return frameLength;
  double const n = Lines(t, other.lineTime);
  if (thisIsMaster) {
    // The slave stays short of the master's frame even when that is below
    // the slave's minimum frame time (a master asked for a rate a little
    // above its mode's runs so): a longer slave frame misses every other
    // pulse.
    u32 const f = Floor(n);
    return f > 4 ? f - 3 : 1;
  }
  if (t < other.minFrameTime) return MinLines(other, true);
  return Ceil(n) + 3;
}

u32 DualInfraredFrameLength(sDualMatchSensor const& colour, sDualMatchSensor const& infrared, u32 colourLines) {
  if (infrared.lineTime <= 0) return 0;
  double const t = colour.lineTime * (colourLines > 3 ? colourLines - 3 : 0);
  if (t < infrared.minFrameTime) return MinLines(infrared, false);
  return Floor(Lines(t, infrared.lineTime));
}

sDualMatchResult DualExposureMatch(sDualMatchSensor const& self, sDualMatchSensor const& other,
                                   sDualMatchExposure const& in, sDualMatchControl const& c) {
  sDualMatchResult out = {};
  out.frameLength = DualMatchFrameLength(self, other, in.frameLength, c.thisIsMaster);
  double const cap = (double)out.frameLength * other.totalH;
  double const exposure = in.exposure, gain = in.gain, r = c.ratio;
  double const clk = (double)other.clock;
  double e, g;
  if (r < 1) {
    // Below 1.0 the gain cannot go: the exposure gives up the rest.
    g = gain * r;
    if (g < 256) {
      g = 256;
      e = (double)(in.exposure >> 8) * gain * r;
    } else {
      e = exposure;
    }
  } else if (!c.otherIsLead && !c.ratioLock) {
    e = fmin((r < c.maxRatio ? r : c.maxRatio) * exposure, cap);
    g = gain;
  } else {
    if (exposure > clk * 8200 / 1e6)
      e = fmin(exposure, cap);
    else if (exposure <= clk * 3100 / 1e6 || r <= 2.3)
      e = fmin(r * exposure, cap);
    else
      e = fmin(r * (clk * 3100 / 1e6), cap);
    g = e > 0 ? r * exposure / e * gain : gain;
  }
  if (other.exposureLimitUs != 0) {
    double const before = e;
    e = fmin(e, clk * other.exposureLimitUs / 1e6);
    // A result without a flicker value has no flicker step.
    if (c.flicker != 0) {
      double const step = clk * 32768.0 / c.flicker;
      if (step < e) e = floor(e / step + 0.025) * step;
    }
    if (e > 0) g *= before / e;
  }
  out.exposure = e > 4294967295.0 ? 0xFFFFFFFFu : (u32)e;
  out.exposureUs = clk > 0 ? (u32)((double)out.exposure * 1e6 / clk) : 0;
  if (other.gainLimit != 0 && g > other.gainLimit) g = other.gainLimit;
  out.gain = Gain(g);
  return out;
}

sDualMatchResult DualExposureFollow(sDualMatchSensor const& self, sDualMatchSensor const& other,
                                    sDualMatchExposure const& in, bool lockStep, bool thisIsMaster) {
  sDualMatchResult out = {};
  if (lockStep) {
    out.frameLength = DualMatchFrameLength(self, other, in.frameLength, thisIsMaster);
  } else {
    double const t = self.lineTime * in.frameLength;
    out.frameLength = t < other.minFrameTime ? MinLines(other, true) : Ceil(Lines(t, other.lineTime));
  }
  double const cap = (double)out.frameLength * other.totalH;
  double const e = fmin((double)in.exposure, cap);
  out.exposure = (u32)e;
  out.exposureUs = other.clock != 0 ? (u32)((double)out.exposure * 1e6 / (double)other.clock) : 0;
  out.gain = Gain(e > 0 ? in.gain * (double)in.exposure / e : in.gain);
  return out;
}

bool DualBridgingGain(u32 currentExposure, u16 const currentGains[3], u32 newExposure, u16 const newGains[3],
                      u16 gainLimit, u16* gain) {
  if (currentExposure == 0 || gain == nullptr) return false;
  // A gain stage below 1.0 (0: not set) runs at 1.0.
  auto stage = [](u16 g) { return g < 0x100 ? 256.0 : (double)g; };
  auto product = [&](u32 e, u16 const g[3]) { return (double)e * stage(g[0]) * stage(g[1]) * stage(g[2]) / 16777216.0; };
  double const mean = (product(currentExposure, currentGains) + product(newExposure, newGains)) / 2;
  if (mean <= (double)currentExposure) return false;
  double g = mean * 256.0 / (double)currentExposure;
  if (gainLimit != 0 && g > gainLimit) g = gainLimit;
  *gain = Gain(g);
  return true;
}

void DualAWBGainsMatch(u16 const lead[3], bool normalise, u16 out[4]) {
  u32 lo = lead[0], hi = lead[0];
  for (int i = 1; i < 3; i++) {
    if (lead[i] < lo) lo = lead[i];
    if (lead[i] > hi) hi = lead[i];
  }
  u32 const spread = lo != 0 ? (hi << 12) / lo : 0;
  u16 g[3];
  for (int i = 0; i < 3; i++)
    // Without a spread (a zero gain) the raw gains stand.
    g[i] = normalise && spread != 0 ? (u16)(((u32)lead[i] << 12) / spread) : lead[i];
  out[0] = g[0];
  out[1] = g[1];
  out[2] = g[1];
  out[3] = g[2];
}
