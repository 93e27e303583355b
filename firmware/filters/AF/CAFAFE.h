// The contrast auto-focus core of one channel: a one-shot search that scans
// the lens over its range on each frame's focus score and ends on the
// sharpest position. Pure code: the filter task hands it one score a frame
// for the lens position the frame was exposed at, and moves the lens where
// it asks.
#pragma once

#include "lumo/lumoTypes.h"

struct sAFScanTuning {
  u16 low = 0, high = 255;  // the scan range, AF positions
  u16 coarseStep = 24;      // the scan's step
  u16 fineStep = 10;        // the steps around the predicted peak
  u8 dropPercent = 97;      // past the peak: a score below this share of the best ...
  u8 dropCount = 2;         // ... this many samples in a row ends the scan
  u8 flatPercent = 4;       // a curve whose range is below this share of its top has no peak
  u16 fallback = 24;        // where the lens goes without a peak (near the hyperfocal distance)
};

class CAFAFE {
 public:
  // oneShot: 0 idle, 1 coarse scan, 5 fine steps, 2 moving to the final
  // position, 3 done (reported once, then 0).
  enum : u8 { kIdle = 0, kScan = 1, kEnded = 2, kDone = 3, kFine = 5 };
  // Room for a scan over every host position, its fine steps and the
  // final frame.
  enum : u32 { kMaxPositions = 256, kMaxSamples = kMaxPositions + 8 };

  // A tuning whose range, steps or percentages make no sense is refused
  // (false) and the one in force is kept.
  bool Tune(sAFScanTuning const& t);
  sAFScanTuning const& Tuning() const { return tuning; }

  // The host's search positions: a scan visits them in their order, or in
  // reverse when the lens is nearer the last one. Without them (and after
  // Reset) it steps over the tuning's range, while the list reports the
  // nine defaults 0, 32, ..., 224, 255. A count of 0 or above 256 is
  // refused (false) and the list in force is kept.
  bool SetSearchPosition(u8 const* positions, u32 count);
  // The count, whole, in *count; the first `room` positions in `positions`.
  void GetSearchPosition(u8* positions, u32 room, u16* count) const;
  // A new list may be set while no scan runs.
  bool CanSetOneShotSearchPositions() const { return oneShot == kIdle || oneShot == kDone; }
  void ResetSearchPositions();
  bool HostPositions() const { return hostPositions; }

  // The host's early-out bytes: enable, force, count, ratio. Once set they
  // decide when a scan stops before its last position: with enable, after
  // `count` samples in a row below ratio/64 of the best score, and only
  // once the best is not the scan's first sample unless force is set;
  // without enable, never. Until then (and after Reset) the tuning's drop
  // test stops it. With enable, a count or ratio of 0 (a scan that stops
  // at once, or never) or a ratio above 64 is refused (false) and the
  // bytes in force stay.
  bool SetEarlyOutParam(u8 const bytes[4]);
  void GetEarlyOutParam(u8 bytes[4]) const;
  void ResetEarlyOutParam();

  // Starts a scan from the lens at `current`: from the nearer end of the
  // range (or of the host's list) towards the other. Returns the first
  // position to take.
  u16 OneShotStart(u16 current);
  void Abort();
  // The score of a frame exposed with the lens at `position`. Returns true
  // with the next position in *target while the search wants the lens
  // moved; false when it waits or has ended.
  bool Step(u64 score, u16 position, u16* target);

  u8 oneShot = kIdle;
  bool peakFound = false;
  u16 lensPosition = 0;  // the position last asked for
  u16 bestScanPos = 0;
  u64 bestScore = 0;
  u32 scanCount = 0;
  u16 scanPos[kMaxSamples] = {};
  u64 scanScore[kMaxSamples] = {};

  // The peak of the samples: the vertex of the least-squares parabola
  // through the samples within `span` positions of the best one, kept
  // between the outermost of them; the best sample itself when the samples
  // are not a cap or lie on one side only. False when there are none.
  static bool PeakOf(u16 const* pos, u64 const* score, u32 n, u16 span, u16* peak);
  // Whether the samples' range is below `percent` of their top.
  static bool Flat(u64 const* score, u32 n, u8 percent);

 private:
  void Record(u64 score, u16 position);
  u16 Clamp(int p) const;
  // The span of the peak fit: twice the coarse step, or with a host list
  // the distance from the best position to its farther list neighbour.
  u16 ScanSpan() const;
  void Finish(u16 target);
  sAFScanTuning tuning;
  int direction = 1;
  u32 belowCount = 0;
  u16 fine[3] = {};
  u32 fineNext = 0;
  u16 fineOffset = 0;  // the fine steps' distance from the predicted peak
  u8 searchPos[kMaxPositions] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  u16 numSearchPositions = 9;
  bool hostPositions = false;
  u8 earlyOut[4] = {};  // enable, force, count, ratio
  bool earlyOutSet = false;
  u32 listNext = 0;  // the list's entries taken so far in this scan
};
