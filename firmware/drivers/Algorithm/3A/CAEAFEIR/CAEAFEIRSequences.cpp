// Frame plans of the infrared bracket batches and repeat sequences.
#include <string.h>

#include "drivers/Algorithm/3A/CAEAFEIR/CAEAFEIRCore.h"

namespace {

// Plans the frames of infrared bracket, repeat and probe sequences into an array the caller
// supplies. IrPlanBracket checks the frame count, then appends frames through Planner, which has
// no bound check of its own, so each kind must stay within 12 frames. Lists attaches the
// illuminator words and records which of them are valid. The marker belongs to the caller and
// carries on across batches, tying the two frames of a pair together. The first and last flags are
// set on every planned sequence.
enum : u32 {
  kReqDarkTimes = 0xA4,  // u32 µs a frame, the last 48 bytes of the frame table
  kReqOrder = 0x134,     // i16: 1 random pair order, 2 per-pair order words
  kReqLevels = 0x140,    // u16 a frame or pair
  kReqPairOrder = 0x158, // i16 a pair: 1 puts the projector frame first
  kListInfo = 1, kListLevel = 2, kListSecond = 4, kListMarker = 8,
  kPairs = 6,
  kPairsAfterProbe = 5,  // kind 100: the probe frame and five pairs fill the 12
};
static_assert(kReqPairOrder + 2 * kPairs <= sizeof(sAEBracketingParams));
// Twelve 16-bit levels from 0x140 end at 0x158, just where the pair order words begin.
static_assert(kReqLevels + 2 * kAEBktMaxFrames <= sizeof(sAEBracketingParams));

u32 ReqU32(const sAEBracketingParams& r, u32 off) {
  u32 v;
  // Copying bytes avoids alignment and aliasing trouble at raw offsets. The offset is not checked
  // here; the assertions above cover the level and pair-order tables.
  memcpy(&v, reinterpret_cast<const u8*>(&r) + off, sizeof v);
  return v;
}
u16 ReqU16(const sAEBracketingParams& r, u32 off) {
  u16 v;
  memcpy(&v, reinterpret_cast<const u8*>(&r) + off, sizeof v);
  return v;
}
i16 ReqI16(const sAEBracketingParams& r, u32 off) { return i16(ReqU16(r, off)); }

u32 FrameLength(const sIrBktContext& c, u64 ticks) {
  u64 lines = c.timing.lineWidth ? ticks / c.timing.lineWidth : 0;
  // The configured frame length is the floor, and also the result when the line width is 0. With
  // 1000 ticks a line and a floor of 800, 1200000 ticks give 1200 lines.
  if (lines < c.frameLines) lines = c.frameLines;
  return lines > 0xFFFF ? 0xFFFF : u32(lines);
}

struct Planner {
  const sIrBktContext& c;
  sIrBktFrame* out;
  i32 n = 0;

  // Exposure and length are passed separately because a kind-10 frame adds dark time to its length
  // only. The returned reference points into out, so the caller can fill in the lists; until then
  // listsSet is 0.
  sIrBktFrame& Add(u32 ticks, u64 lengthTicks, u16 gain, u8 kind, u16 mask) {
    sIrBktFrame& f = out[n++];
    memset(&f, 0, sizeof f);
    f.exposureTicks = ticks;
    f.lines = FrameLength(c, lengthTicks);
    f.analogGain = gain;
    f.digitalGain = 256;
    f.bracketKind = kind;
    f.updateMask = mask;
    return f;
  }
  u32 ProbeTicks() const { return IrUsToTicks(c.timing.clockHz, kIrAEProbeExposureUs); }
  sIrBktFrame& Probe(u8 kind) { return Add(ProbeTicks(), ProbeTicks(), 256, kind, kIrAEMaskBracket); }
  sIrBktFrame& Plain(u8 kind) {
    return Add(c.plainExposureTicks, c.plainExposureTicks, c.plainGain, kind, kIrAEMaskBracket);
  }
};

void Lists(sIrBktFrame& f, u8 set, u32 info, u32 level, u32 second, u32 marker) {
  // Words outside the set are stored but not flagged; kind 10, for example, passes a second kind
  // of 0 without its bit.
  f.listsSet = set;
  f.info = info, f.level = level, f.secondKind = second, f.marker = marker;
}

// Frames 2p and 2p + 1 of each pair; the pair order as the request asks.
void PlanPairs(const sAEBracketingParams& req, Planner& pl, u32 pairs, u32* marker) {
  const sIrBktContext& c = pl.c;
  u32 rnd = c.randomSeed;
  i16 order = ReqI16(req, kReqOrder);
  for (u32 p = 0; p < pairs; ++p) {
    u32 kind = (p & 1) ? c.kinds.odd : c.kinds.even;
    // Levels are indexed by pair here, but by frame in kind 10.
    u16 level = ReqU16(req, kReqLevels + 2 * p);
    bool projectorFirst = false;
    if (order == 1) {
      rnd = rnd * 1103515245u + 12345u;
      // Bit 16 is used because the low bits of such a generator repeat with very short periods;
      // the lowest simply alternates. The order depends only on the seed: seed 0 steps to 12345,
      // whose bit 16 is 0, so the first pair starts with the plain frame.
      projectorFirst = ((rnd >> 16) & 1) != 0;
    } else if (order == 2) {
      projectorFirst = ReqI16(req, kReqPairOrder + 2 * p) == 1;
    }
    for (u32 k = 0; k < 2; ++k) {
      // True for exactly one k in each pair, so a pair holds one probe and one plain frame in
      // either order.
      if ((k == 0) == projectorFirst) {
        sIrBktFrame& f = pl.Probe(11);
        // A nonzero level switches the probe frame to the levelled kind. The plain frame's
        // second-kind word still names the even or odd kind.
        Lists(f, kListInfo | kListLevel | kListSecond | kListMarker, level ? c.kinds.levelled : kind, level, 0,
              *marker);
      } else {
        sIrBktFrame& f = pl.Plain(11);
        Lists(f, kListInfo | kListLevel | kListSecond | kListMarker, c.plainKind, 0, kind, *marker);
      }
    }
    // Advanced only after both frames, so they share one number.
    ++*marker;
  }
}

}  // namespace

sIrBktKinds IrChooseBktKinds(u8 first, u8 second, bool allSix, u32 faceSize, bool noKind4) {
  if (allSix) return {6, 6, 6, 6};
  static const u8 kS[6] = {6, 5, 6, 5, 6, 5}, kE[6] = {6, 5, 7, 4, 7, 4}, kO[6] = {6, 5, 7, 4, 6, 5},
                  kL[4] = {6, 5, 7, 4};
  // Used for a selector outside its table; the single kind falls back to 5 instead. With first 3,
  // second 0 and face size 500, the kinds are single 6, even 7, odd 7 and levelled 4, or levelled
  // 5 when noKind4 is set.
  u8 fallback = faceSize > 400 ? 4 : 5;
  bool firstOk = first >= 1 && first <= 6, secondOk = second >= 1 && second <= 4;
  sIrBktKinds k;
  k.single = firstOk ? kS[first - 1] : 5;
  k.even = firstOk ? kE[first - 1] : fallback;
  k.odd = firstOk ? kO[first - 1] : fallback;
  k.levelled = secondOk ? kL[second - 1] : fallback;
  // The single kind needs no check, since neither its table nor its fallback holds a 4.
  if (noKind4) {
    if (k.even == 4) k.even = 5;
    if (k.odd == 4) k.odd = 5;
    if (k.levelled == 4) k.levelled = 5;
  }
  return k;
}

i32 IrPlanBracket(const sAEBracketingParams& req, const sIrBktContext& c, u32* marker, sIrBktFrame out[12]) {
  // The frame count is a host byte; the request and result tables end at 12.
  if (req.frameCount > kIrAEMaxFrames) return -1;
  Planner pl{c, out};
  u32 probeTicks = pl.ProbeTicks();
  switch (req.bracketKind) {
    case 10:
      for (u32 i = 0; i < req.frameCount; ++i) {
        u32 k = req.irFrameInfo[i];
        u32 dark = IrUsToTicks(c.timing.clockHz, ReqU32(req, kReqDarkTimes + 4 * i));
        u16 level = ReqU16(req, kReqLevels + 2 * i);
        if (k == 0 || k == 3) {
          u32 t = req.frames.manual.timesUs[i];
          // A requested time of 0 means the batch's own exposure. Only a requested time is capped
          // here: 12000 µs under a sensor maximum of 10000 becomes 10000.
          u32 us = t ? (t < c.sensorMaxExposureUs ? t : c.sensorMaxExposureUs) : c.batchExposureUs;
          u32 ticks = IrUsToTicks(c.timing.clockHz, us);
          u16 g = req.frames.manual.gains[i] ? req.frames.manual.gains[i] : c.batchGain;
          // The sum is 64-bit so that a long dark time cannot wrap; it lengthens the frame and
          // leaves the exposure alone.
          Lists(pl.Add(ticks, u64(ticks) + dark, g, 10, kIrAEMaskBracket), kListInfo | kListLevel | kListMarker, k, 0,
                0, kIrAEMarkerNone);
        } else {
          Lists(pl.Add(probeTicks, u64(probeTicks) + dark, 256, 10, kIrAEMaskBracket),
                kListInfo | kListLevel | kListMarker, k, level, 0, kIrAEMarkerNone);
        }
      }
      break;
    case 11:
      // Past the limit check, the requested count is not used: this kind always plans 12 frames.
      PlanPairs(req, pl, kPairs, marker);
      break;
    case 100:
      Lists(pl.Probe(13), kListInfo | kListLevel | kListSecond | kListMarker, c.kinds.single, 0, 0, kIrAEMarkerNone);
      // One probe and five pairs make 11 frames; a sixth pair would make 13 and run past the
      // array.
      PlanPairs(req, pl, kPairsAfterProbe, marker);
      break;
    case 12:
      // A count of 2 puts the plain frame before the probe, and a count of 1 gives the probe
      // alone. Both frames carry the same marker, which advances afterwards.
      if (req.frameCount == 2)
        Lists(pl.Plain(12), kListInfo | kListLevel | kListSecond | kListMarker, c.plainKind, 0, c.kinds.even, *marker);
      if (req.frameCount == 1 || req.frameCount == 2)
        Lists(pl.Probe(12), kListInfo | kListLevel | kListSecond | kListMarker, c.kinds.even, ReqU16(req, kReqLevels),
              0, *marker);
      ++*marker;
      break;
    case 13:
      Lists(pl.Probe(13), kListInfo | kListLevel | kListSecond | kListMarker, c.kinds.single, 0, 0, kIrAEMarkerNone);
      break;
    case 14:
      for (u32 i = 0; i < req.frameCount; ++i) {
        // Truncates where IrUsToTicks rounds, then raises the result to the minimum integration.
        u64 t = u64(c.timing.clockHz) * req.frames.manual.timesUs[i] / 1000000;
        u32 ticks = t > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(t);
        if (ticks < c.minIntegrationTicks) ticks = c.minIntegrationTicks;
        // The gain is used as requested, with no batch fallback for 0. The mask 606 is 0x25E and
        // includes bit 0x200, the one that goes with the descriptor.
        pl.Add(ticks, ticks, req.frames.manual.gains[i], 14, kIrAEMaskDescriptor);
      }
      break;
    default:
      return -1;
  }
  // Runs after the switch because the last frame is known only once the count is final. A single
  // frame is both first and last.
  for (i32 i = 0; i < pl.n; ++i) {
    out[i].isFirstFrame = i == 0;
    out[i].isLastFrame = i == pl.n - 1;
  }
  return pl.n;
}

i32 IrPlanRepeat(u8 count, const u32 kinds[12], u32 currentExposureUs, u16 analogGain, u16 digitalGain,
                 u32 frameLines, u32 clockHz, sIrBktFrame out[12]) {
  if (count > kIrAEMaxFrames) return -1;
  // Plain frames are held to 9000 µs, so a current exposure of 12000 is shortened while 6000 is
  // kept. Unlike bracket probes, probe frames here keep the given gains.
  u32 plainUs = currentExposureUs < kIrAERepeatPlainMaxUs ? currentExposureUs : kIrAERepeatPlainMaxUs;
  for (u32 i = 0; i < count; ++i) {
    sIrBktFrame& f = out[i];
    memset(&f, 0, sizeof f);
    bool plain = kinds[i] == 0 || kinds[i] == 3;
    f.exposureTicks = IrUsToTicks(clockHz, plain ? plainUs : kIrAEProbeExposureUs);
    f.lines = frameLines;
    f.analogGain = analogGain;
    f.digitalGain = digitalGain;
    f.updateMask = kIrAEMaskBracket;
    f.isFirstFrame = i == 0;
    f.isLastFrame = i + 1 == count;
    Lists(f, kListInfo | kListLevel | kListMarker, kinds[i], 0, 0, kIrAEMarkerNone);
  }
  return count;
}

void IrPlanProbeSequence(bool probeByte, u16 updateMask, u32 lines, u32 resultExposureTicks, u32 probeTicks,
                         sIrBktFrame out[2]) {
  for (u32 i = 0; i < 2; ++i) {
    sIrBktFrame& f = out[i];
    memset(&f, 0, sizeof f);
    f.exposureTicks = i == 0 ? probeTicks : resultExposureTicks;
    f.lines = lines;
    f.analogGain = f.digitalGain = 256;
    f.updateMask = updateMask;
    // Only the first frame can be marked 18, and only when the probe byte is set.
    f.bracketKind = (i == 0 && probeByte) ? 18 : 255;
    f.isFirstFrame = i == 0;
    f.isLastFrame = i == 1;
    Lists(f, kListInfo | kListLevel | kListSecond | kListMarker, i == 0 ? 6 : 3, 0, 0, kIrAEMarkerNone);
  }
}

u16 IrSplitUpdateMask(u32 aeMode, u32 appliedExposureTicks, u32 newExposureTicks, bool paramsChanged) {
  // Mode 8 returns before any comparison, so even a changed exposure leaves the integration time
  // out. The two masks differ only in bit 0x2.
  if (aeMode == 8) return 0x45c;
  return (appliedExposureTicks == newExposureTicks && !paramsChanged) ? 0x45c : 0x45e;
}
