// Face metering, next exposure and frame length of the infrared AE core.
#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIRCore.h"

namespace {

// Works out the next infrared exposure from one frame's tile statistics and applied setting.
// Metering averages the tiles under the first face, or falls back to the scene brightness.
// IrCalculateNextSettings scales the applied exposure-gain product by target over metered
// brightness, and IrFitExposure splits the result into time and gain. IrFrameLines then turns that
// time into a frame length. State lives in the arguments: the frame counter, saturation frame,
// secondary setting and probe flags in sIrAEState must be carried from frame to frame.
u64 MinU64(u64 a, u64 b) { return a < b ? a : b; }
i64 MaxI64(i64 a, i64 b) { return a > b ? a : b; }
i64 MinI64(i64 a, i64 b) { return a < b ? a : b; }

// Overlap in 1/4096 window units of [lo, hi) with tile n (256 units each).
i64 TileOverlap(i64 lo, i64 hi, u32 n) {
  // The window axis is 16 tiles x 256 = 4096 units. A span of 100 to 600 covers 156 units of tile
  // 0, 256 of tile 1 and 88 of tile 2.
  i64 t0 = i64(n) * 256, t1 = t0 + 256;
  i64 o = MinI64(hi, t1) - MaxI64(lo, t0);
  return o > 0 ? o : 0;
}

}  // namespace

u32 IrUsToTicks(u32 clockHz, u32 us) {
  if (clockHz == 0) return 0;
  // The 64-bit product cannot overflow, and the added half million rounds to nearest: 2940 µs at
  // 24 MHz gives 70560 ticks.
  u64 t = (u64(clockHz) * us + 500000) / 1000000;
  return t > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(t);
}

u32 IrTicksToUs(u32 clockHz, u32 ticks) {
  if (clockHz == 0) return 0;
  u64 us = (u64(ticks) * 1000000 + clockHz / 2) / clockHz;
  return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(us);
}

u32 IrVsizeToFrameRate(u32 clockHz, u32 lineWidth, u32 arg) {
  u64 d = u64(lineWidth) * (arg ? arg : 1);
  if (d == 0) return 0;
  // Lines and rate are interchangeable because their product is fixed. With 24 MHz and 1000 ticks
  // a line, 800 lines give 7680 (30.0 in 8.8), and 7680 gives 800 back.
  u64 r = (u64(clockHz) << 8) / d;
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(r);
}

i32 IrHistogram90Bin(const u32* hist) {
  if (!hist) return -1;
  u64 total = 0;
  for (u32 i = 0; i < 256; ++i) total += hist[i];
  if (total == 0) return -1;
  u64 need = total * 9 / 10, run = 0;
  for (u32 i = 0; i < 256; ++i) {
    run += hist[i];
    if (run >= need) return i32(i);
  }
  return -1;
}

sCIspFDRect IrScaleFaceRect(const sCIspFDRect& f, u32 hScale, u32 vScale) {
  // The scale is 16.16 fixed point, so 0x8000 halves a coordinate: 640 becomes 320.
  auto scale = [](i32 v, u32 s) { return i32((i64(v) * s) >> 16); };
  sCIspFDRect r;
  r.x = f.x < 0 ? 0 : scale(f.x, hScale);
  r.y = f.y < 0 ? 0 : scale(f.y, vScale);
  r.width = scale(f.width, hScale);
  r.height = scale(f.height, vScale);
  return r;
}

u32 IrCalculateFaceAverage(const u32 tiles[16][32], const sCIspFDRect& face, const sCAEIRGeometry& win) {
  if (win.width == 0 || win.height == 0) return 0;
  i64 dx = i64(face.x) - win.x, dy = i64(face.y) - win.y;
  // Only the near edge is clamped; TileOverlap cuts off whatever lies beyond the far side. For a
  // 1600-pixel window at 0, a face at x 200 and 300 wide spans 512 to 1280, which is exactly tiles
  // 2, 3 and 4.
  i64 left = MaxI64(0, dx) * 4096 / win.width, right = (dx + face.width) * 4096 / win.width;
  i64 top = MaxI64(0, dy) * 4096 / win.height, bottom = (dy + face.height) * 4096 / win.height;
  i64 sum = 0, weights = 0;
  for (u32 r = 0; r < 16; ++r) {
    i64 v = TileOverlap(top, bottom, r);
    if (!v) continue;
    for (u32 c = 0; c < 16; ++c) {
      // A fully covered tile weighs 256. Slivers whose product is under 256 weigh nothing, so a
      // tiny face can end with zero weight, which the return handles.
      i64 w = (v * TileOverlap(left, right, c)) >> 8;
      sum += i64(tiles[r][c]) * w;
      weights += w;
    }
  }
  return weights < 1 ? 0 : u32(sum / weights);
}

sIrMeterResult IrMeterFrame(const u32 tiles[16][32], const u32* hist, const sCIspFDRect* faces, i32 faceCount,
                            const sCAEIRGeometry& window, u32 sceneBrightness) {
  sIrMeterResult r;
  r.histogram90Bin = IrHistogram90Bin(hist);
  if (faces && faceCount > 0) {
    u32 avg = IrCalculateFaceAverage(tiles, faces[0], window);
    // Capped so that a large average cannot turn negative and be read as the no-face value -1. A
    // face that averages 0 still counts as a face.
    r.faceBrightness = avg > 0x7FFFFFFFu ? 0x7FFFFFFF : i32(avg);
    r.meteredBrightness = avg;
  } else {
    r.faceBrightness = -1;
    r.meteredBrightness = sceneBrightness;
  }
  return r;
}

u64 IrExposureProduct(u32 exposureUs, u16 gain) { return u64(exposureUs) * gain; }

sIrExposureSetting IrFitExposure(u64 q, u32 limit, const sIrExposureLimits& lim) {
  sIrExposureSetting s;
  // The product is µs x 256, so the shift gives the time at unity gain. For 20000 µs at unity and
  // a limit of 10000, the time is 10000 and the gain 512, if maxGain allows it.
  s.exposure = u32(MinU64(limit, q >> 8));
  s.analogGain = s.digitalGain = 256;
  if (s.exposure == limit) {
    if (s.exposure) {
      u64 g = MinU64(q / s.exposure, lim.maxGain);
      // Unity is the floor even if maxGain is lower, and the upper cap keeps the value within 16
      // bits.
      s.analogGain = u16(MinU64(g < 256 ? 256 : g, 0xFFFF));
    }
  } else if (s.exposure < lim.minExposure) {
    // The minimum gives way to the limit: no exposure is longer than L.
    s.exposure = lim.minExposure < limit ? lim.minExposure : limit;
  }
  return s;
}

void IrCalculateNextSettings(sIrAEState& st, const sIrExposureLimits& lim) {
  u32 l1 = lim.maxExposureL0 < lim.baseLimit ? lim.maxExposureL0 : lim.baseLimit;
  u32 l2 = l1 < lim.sensorMaxExposure ? l1 : lim.sensorMaxExposure;
  u64 p = IrExposureProduct(st.currentExposure, st.currentGain);
  // A brightness of 0 counts as 1 to avoid dividing by zero. With target 48 and metered 96, 4000
  // µs at unity gain becomes 2000 µs.
  u64 pStar = p * st.target / (st.meteredBrightness ? st.meteredBrightness : 1);
  bool lit = st.illuminatorKind == 3;
  u16 projector = u16(MinU64(st.projectorLevel, 0xFFFF)), flood = u16(MinU64(st.floodLevel, 0xFFFF));
  switch (st.aeMode) {
    case 2:
      // A lit frame keeps the applied product p, so only unlit frames steer this mode; modes 3, 6,
      // 7 and 8 do the reverse.
      st.next = lit ? IrFitExposure(p, l2, lim) : IrFitExposure(pStar, l1, lim);
      st.illuminatorLevel = 0;
      break;
    case 3:
    case 6:
    case 7:
    case 8:
      if (lit) {
        st.next = IrFitExposure(pStar, l2, lim);
      } else {
        st.next = IrFitExposure(p, l2, lim);
        // The probe flags are only ever set in this step, never cleared, so the caller must clear
        // them once used.
        if (st.aeMode == 6 || st.aeMode == 7) st.probePending = true;
        if (st.aeMode == 7) st.probeByte = true;
      }
      st.illuminatorLevel = projector;
      break;
    case 4:
      if (lit) {
        // The lit result goes to the secondary setting while next keeps p, so metering a lit frame
        // does not disturb the main exposure.
        st.secondary = IrFitExposure(pStar, l2, lim);
        st.secondaryValid = true;
      }
      st.next = IrFitExposure(p, l2, lim);
      st.illuminatorLevel = 0;
      break;
    case 5:
      st.next = IrFitExposure(pStar, l2, lim);
      st.illuminatorLevel = lit ? projector : 0;
      break;
    default:
      if (lit) {
        // The flood stays on while the wanted product needs at least the minimum exposure at unity
        // gain, 1800 x 256 = 460800 for a minimum of 1800 µs.
        if (pStar >= u64(lim.minExposure) * 256 || st.frameCounter <= st.saturationFrame) {
          st.next = IrFitExposure(pStar, l2, lim);
          st.illuminatorLevel = flood;
        } else {
          st.next = IrFitExposure(p, l1, lim);
          st.illuminatorLevel = 0;
        }
      } else if (pStar < u64(lim.maxGain) * l1) {
        st.next = IrFitExposure(pStar, l1, lim);
        st.illuminatorLevel = 0;
      } else {
        st.next.exposure = l2;
        st.next.analogGain = st.next.digitalGain = 256;
        st.saturationFrame = st.frameCounter;
        st.illuminatorLevel = flood;
      }
      break;
  }
  if (st.aeMode != 4) st.secondaryValid = false;
  ++st.frameCounter;
}

u32 IrFrameLines(const sIrFrameTiming& t, u32 nextExposureUs, bool keepDark) {
  if (t.lineWidth == 0) return 0;
  u64 ticks = IrUsToTicks(t.clockHz, nextExposureUs);
  u64 lines = ticks / t.lineWidth;
  if (lines < t.minLines) lines = t.minLines;
  if (lines > t.maxLines) lines = t.maxLines;
  if (keepDark) {
    u64 frameTicks = MinU64(lines * t.lineWidth, 0xFFFFFFFFu);
    i64 dark = i64(IrTicksToUs(t.clockHz, u32(frameTicks))) - nextExposureUs;
    // The extra line makes up for the truncating division. At 24 MHz, 1000 ticks a line and 800
    // lines, a 20000 µs exposure leaves 13333 µs dark; adding 77 lines raises that to 16542. This
    // comes after the maxLines clamp, so the result may exceed maxLines.
    if (dark < kIrAEDarkTimeUs)
      lines += IrUsToTicks(t.clockHz, u32(MinI64(i64(kIrAEDarkTimeUs) - dark, 0xFFFFFFFFu))) / t.lineWidth + 1;
  }
  return u32(MinU64(lines, 0xFFFF));
}

sIrExposureRanges IrExposureRanges(const sIrFrameTiming& t, u32 maxIntegrationTicks, u64 maxHighAGCEIT, u64 minEIT,
                                   u32 minExposureProperty) {
  sIrExposureRanges r;
  r.maxExposureL0 = IrTicksToUs(t.clockHz, maxIntegrationTicks);
  // Dividing µs by ticks turns the EIT from ticks into µs; double keeps precision until the final
  // narrowing.
  r.sensitivityProduct = maxIntegrationTicks ? float(double(maxHighAGCEIT) * r.maxExposureL0 / maxIntegrationTicks) : 0.0f;
  r.minExposure = minExposureProperty ? minExposureProperty
                                      : IrTicksToUs(t.clockHz, u32(MinU64(minEIT, 0xFFFFFFFFu)));
  r.minFrameRate = IrVsizeToFrameRate(t.clockHz, t.lineWidth, t.maxLines);
  r.frameRate = IrVsizeToFrameRate(t.clockHz, t.lineWidth, t.minLines);
  r.probeTicks = IrUsToTicks(t.clockHz, kIrAEProbeExposureUs);
  return r;
}

float IrSensitivityProduct(u64 maxIntegrationEIT, u32 currentExposure, u32 exposureTicks) {
  return exposureTicks ? float(double(maxIntegrationEIT) * currentExposure / exposureTicks) : 0.0f;
}
