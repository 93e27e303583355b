// The projector's probing pattern detector: from the host's spot database it
// knows where each chip's spots fall in a reference image, finds them in an
// infrared frame through the depth engine's displacement maps, scores each
// chip's brightness and decides whether the frame shows the expected code
// word; a chip that keeps failing is learned as dead and then ignored.
#pragma once

#include "filters/GDE/GlentGeometry.h"
#include "filters/GDE/GlentTypes.h"
#include "lumo/CDbgBase.h"
#include "lumo/lumoTypes.h"

// A 16-bit image as the depth filter hands it over; a row holds stride / 2
// pixels.
struct Image {
  u16 const* data;
  u64 width, height, stride;
};

#pragma pack(push, 1)
struct FaceRoi {
  float x, y, width, height;
  u64 extra0;
  u32 extra1;
  u32 kind;  // 0 no face, 1 a face box, otherwise the record is the region
};
#pragma pack(pop)

enum PatternType : u32 { kPatternType0 = 0, kPatternType1, kPatternType2, kPatternType3, kPatternTypeCount };
enum ProbingType : u32 { kProbingType0 = 0, kProbingType1 = 1 };

enum : i32 {
  kProbingMatched = 0,
  kProbingMismatch = 10,
  kProbingWeak = 11,
  kProbingRefused = -1,
  kProbingBadType = 999,
};

// Spot value codes.
enum : i32 {
  kSpotOutside = -2,
  kSpotNoShift = -4,
  kSpotMissing = -5,
  kSpotBadDepth = -6,
  kSpotOverLimit = -7,
};

enum : u32 {
  kProbingChips = 10,
  kProbingSpots = 108,
  kProbingCodeWords = 32,
  kProbingMaxEntries = 27,
  kProbingHistory = 100,
  kProbingDeadWindow = 50,
  kProbingRing = 32,
};

// Pure pieces of the decision and the measurement.
// Sorted copy of n values (n <= 128): k > 0 the mean of the k-th and
// (k+1)-th smallest (the largest when k >= n), k = 0 the smallest, k < 0
// the median. 0 for no values.
double ComputeMedian(double const* values, u32 n, i32 k);
// A spot's score from its signal-to-background value.
double ProbingSpotScore(double v);
// A spot's signal-to-background value from the sum of its 3 x 3 kernel
// responses and the median of its ring: (signal / 9 - 50) / (background -
// 50). A background at the floor, or any non-finite ratio, gives 0: the
// spot has no value and scores nothing.
double ProbingSpotValue(double signal, double background);
// The vertical map's displacement in 1/32 pixel from its 13-bit field.
i32 DecodeVerticalShift(u16 pixel);

class ProbingPatternDetectionImpl {
 public:
  ProbingPatternDetectionImpl();
  ~ProbingPatternDetectionImpl();
  // On the framework heap; null when it has no room.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  u32 setSpotDB(u8 const* db, u64 size);
  u32 setWceCalib(void const* calibration, u64 size);
  void detect(Image const& ir, Image const& shiftMap, Image const& verticalMap, u32 patternType, u32 refIndex,
              u32 probingType, i32& result, FaceRoi const& face, WCEDepthConfig const* preset);

  // Learned dead chip of a probing type's book (0xFF: none), its history
  // count, and the chip values of its code book.
  u8 DeadChip(u32 t) const { return t < 2 ? history[t].deadChip : 0xFF; }
  u16 HistoryCount(u32 t) const { return t < 2 ? history[t].count : 0; }
  i8 Chip(u32 t, u32 word, u32 chip) const { return books[t & 1][word % kProbingCodeWords][chip % kProbingChips]; }
  u32 SpotsPerRow() const { return spotsPerRow; }
  u32 MismatchCount() const { return mismatchCount; }
  u32 LastResult() const { return lastResult; }
  double ChipScore(u32 i) const { return i < kProbingChips ? chipScores[i] : 0.0; }
  // The value or code of spot k of chip i of the range in the last
  // measurement.
  double SpotValue(u32 i, u32 k) const;

 private:
  struct History {
    u8 deadChip;
    u16 count;
    u16 head;
    float entries[kProbingHistory][kProbingChips];
  };
  struct SpotTable {
    u8 const* records;  // null when absent
    u32 count;
  };

  i32 Measure(Image const& ir, Image const& shiftMap, Image const& verticalMap);
  void Decide(u32 probingType, i32& result);
  bool doesMatchCodeWord(u32 t);
  bool tryDetectDeadEmitter(u32 t);
  void updateCodeBookWithDeadEmitters(u32 t);
  double KernelResponse(Image const& ir, i64 x, i64 y) const;
  u32 WordValue(u32 t, u32 word) const;

  u32 lastResult;
  u32 mismatchCount;
  double scoreScratch[kProbingSpots];
  SpotTable spotTables[kPatternTypeCount][kProbingMaxEntries];
  u64 entryCount;
  u32 codeWordPair;
  u32 expectedCodeWord;
  u32 codeWordIndex[2];
  SpotTable const* currentTable;
  u32 spotLimit;
  double scale;
  u32 firstChip, lastChip;
  MathLibs::MatrixDyn spotKernel;
  double chipScores[kProbingChips];
  MathLibs::MatrixDyn spotValues;
  u32 spotsPerRow;
  u8 const* calibration;
  i32 horizontalOffset;
  i32 shiftOffset, verticalOffset;
  bool databaseLoaded;
  FaceRoi region;
  double correlation[kProbingCodeWords];
  double threshold;
  History history[2];
  i8 books[2][kProbingCodeWords][kProbingChips];
};

// The facade the depth filter owns.
class ProbingPatternDetection : public CDbgBase {
 public:
  ProbingPatternDetection();
  ~ProbingPatternDetection();
  bool Ready() const { return impl != nullptr; }
  u32 setSpotDB(u8 const* db, u64 size);
  u32 setWceCalib(void const* calibration, u64 size);
  void detect(Image const& ir, WCEDepthConfig const* preset, u32 patternType, u32 refIndex, u32 probingType,
              Image const& shiftMap, Image const& verticalMap, FaceRoi const& face, i32& result);
  ProbingPatternDetectionImpl* Impl() { return impl; }

 private:
  ProbingPatternDetectionImpl* impl;
};
