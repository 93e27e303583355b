// Time-sensitive updates: a setting that must reach its device on one frame
// boundary is cut into update units, and each unit goes into the group of the
// boundary on which it must be written. A multi-queue holds the groups in
// frame order: queue i carries the units of kind i, and the i-th units of
// every queue at one position form one group.
#pragma once

#include <stddef.h>

#include "lumo/CFifo.h"
#include "lumo/lumoTypes.h"

// The kind of a unit, and the index of the queue (and group slot) carrying it.
enum eUpdateUnitID : u32 {
  kUpdateUnitHdrRatio = 0,
  kUpdateUnitExposure = 1,
  kUpdateUnitFrameLength = 2,
  kUpdateUnitGain = 3,
  kUpdateUnitFrameMeta = 4,
  kUpdateUnitFlash = 5,
  kUpdateUnitFocus = 6,
  kUpdateUnitProjector = 7,
  kUpdateUnitMarker = 8,
  kUpdateUnitKinds = 9,
  kUpdateUnitEmpty = 0xFFFF,
};

// Payload offsets within a unit, by kind.
enum eUpdateUnitOffset : u32 {
  kUnitPayload = 8,
  // ratio
  kUnitRatio = 8,  // u16
  // exposure
  kUnitExposure = 8,         // u32
  kUnitSecondExposure = 12,  // u32
  kUnitSplitPd = 16,         // u8
  // frame length
  kUnitTotalV = 8,         // u32
  kUnitSecondTotalV = 12,  // u32
  // gain
  kUnitAnalogGain = 8,         // u16
  kUnitSecondAnalogGain = 10,  // u16
  kUnitSifrSkipRatio = 12,     // u32
  // focus
  kUnitLensPosition = 8,  // u16
  // projector
  kUnitProjectorForm = 8,  // u32: 1 pulse (three u32 from +12), 0 a 72-byte block from +12
  kUnitProjectorData = 12,
  // marker
  kUnitMarkerAtFrameStart = 8,  // u8
  kUnitMarkerRepeat = 9,        // u8
  kUnitMarkerEntry = 12,        // u32
  // frame metadata
  kMetaAnalogGain = 8,
  kMetaSecondAnalogGain = 10,
  kMetaThirdGain = 12,
  kMetaSecondExposureGain = 14,
  kMetaGainPair = 16,
  kMetaSecondGainWord = 18,
  kMetaResult20 = 20,
  kMetaResult24 = 24,
  kMetaResult28 = 28,
  kMetaResult32 = 32,
  kMetaBinningGain = 36,
  kMetaRatio = 38,
  kMetaTotalV = 40,
  kMetaSecondTotalV = 44,
  kMetaExposure = 48,
  kMetaSecondExposure = 52,
  kMetaEvMinusRatio = 56,  // u16, the result's EV-minus ratio (8.8)
  kMetaUpdateFlags = 68,  // u16
  kMetaFrameTime = 72,    // u64
  kMetaFrameNumber = 80,  // u16
  kMetaFlashBytes = 82,   // u8 x 6
  kMetaLastBracket = 88,  // u8: the frame is the last of a bracket
  kMetaBracketEntry = 89,  // u8: set when the unit is a bracket entry's
  kMetaBracketKind = 90,   // u8: that entry's bracket kind (0xFF none)
  kMetaBracketIndex = 91,  // u8: the frame's place in its bracket (0xFF: no bracket entry's)
  kMetaProjector = 92,    // four u32, or a 72-byte block
  kMetaProjectorWord = 164,
  // flash
  kFlashMode = 8,
  kFlashByte9 = 9,
  kFlashByte10 = 10,
  kFlashByte11 = 11,
  kFlashByte12 = 12,
  kFlashWord16 = 16,
  kFlashWord20 = 20,
  kFlashHalf24 = 24,
  kFlashByte26 = 26,
  kFlashByte27 = 27,
  kFlashByte28 = 28,
};

// Update flags carried in a frame-metadata unit.
enum : u16 {
  kMetaUpdExposure = 0x0002,
  kMetaUpdGain = 0x0004,
  kMetaUpdFrameLength = 0x0010,
  kMetaUpdDigitalGain = 0x0020,
  kMetaUpdInverseBinning = 0x0040,
  kMetaUpdDigitalGain2 = 0x0080,
  kMetaUpdProjectorBlock = 0x0200,
  kMetaUpdProjectorPulse = 0x0400,
};

struct sUpdateUnit {
  u32 kind;  // eUpdateUnitID
  u32 tag;   // the split that wrote it (0 none): a dropped group takes its splits' other units along
  u8 payload[184];

  template <class T>
  T Get(u32 off) const {
    T v{};
    if (off >= 8 && off - 8 + sizeof(T) <= sizeof payload) __builtin_memcpy(&v, payload + (off - 8), sizeof(T));
    return v;
  }
  template <class T>
  void Set(u32 off, T v) {
    if (off >= 8 && off - 8 + sizeof(T) <= sizeof payload) __builtin_memcpy(payload + (off - 8), &v, sizeof(T));
  }
  u8* At(u32 off) { return off >= 8 && off - 8 < sizeof payload ? payload + (off - 8) : nullptr; }
};
static_assert(sizeof(sUpdateUnit) == 192, "an update unit is 192 bytes");

// The group applied on one boundary: slot i holds the unit of kind i.
typedef sUpdateUnit* sUpdateGroup[kUpdateUnitKinds];

// The focus update record: frames still to wait, then a copy of the first
// 1,144 bytes of the focus result.
struct sTimeSensitiveUpdate {
  u16 framesToWait;
  u8 reserved[6];
  u8 result[1144];
  u8 tail[8];
  u16 Tag() const { return u16(result[6] | result[7] << 8); }
  u16 Target() const { return u16(result[8] | result[9] << 8); }
  u8 Split() const { return result[15]; }
  u32 MoveType() const {
    return u32(result[16]) | u32(result[17]) << 8 | u32(result[18]) << 16 | u32(result[19]) << 24;
  }
};
static_assert(sizeof(sTimeSensitiveUpdate) == 1160, "the focus update record is 1,160 bytes");

class CImageCaptureMultiQ {
 public:
  CImageCaptureMultiQ(int queues, int depth);
  virtual ~CImageCaptureMultiQ();
  // Its pool and every ring were made.
  bool Ready() const;
  // On the framework heap, like every object of the image.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Fills every slot with a unit from the pool (kind empty) and sets the
  // marker slot. Returns 1, or 0 when the pool ran dry (nothing is taken).
  int UpdateFetchFromPool(sUpdateGroup group, bool atFrameStart);
  void UpdateReturn(sUpdateGroup group);
  // Appends the group as the last queued frame. Returns 1, or 0 when the
  // rings are full (nothing is appended).
  int UpdatePut(sUpdateGroup group);
  int UpdateGet(sUpdateGroup group);
  int UpdatePeek(sUpdateGroup group);
  void UpdateFlush();
  u32 UpdateQueueSize() const;
  u32 Depth() const { return depth; }
  u32 PoolFree() const;
  // The unit of `kind` in the queued group at `frame` (0 = oldest), or null.
  sUpdateUnit* UnitAt(eUpdateUnitID kind, int frame) const;
  // Writes a unit into the already queued group at `frame` (0 = oldest).
  // 1 written, 0 refused.
  virtual int UpdateUnitInsert(void const* value, void const* extra, void const* flag, int frame, eUpdateUnitID kind);

 protected:
  CPool* pool;
  CFifo** rings;
  int queues;
  u32 depth;
};

class CImageCaptureAEMultiQ : public CImageCaptureMultiQ {
 public:
  CImageCaptureAEMultiQ(int queues, int depth) : CImageCaptureMultiQ(queues, depth) {}
  int UpdateUnitInsert(void const* value, void const* extra, void const* flag, int frame, eUpdateUnitID kind) override;

 private:
  void Fill(sUpdateUnit* u, sUpdateUnit* marker, void const* value, void const* extra, void const* flag,
            eUpdateUnitID kind);
};
