// The arithmetic of the camera controller's configuration select and 3A
// limits, as pure functions: frame times from frame rates, colour
// calibration biases, duty-cycle factors, face-detection frequencies, the
// window rescaling of a context switch, the raw reprocess kind and the walk
// over a host set file.
#pragma once

#include "common/BTRect.h"
#include "lumo/lumoTypes.h"

namespace dsclimits {

// Lines per second in u24.8 of a configuration: (frame-time word << 8) /
// rate base (0 for a zero base), halved for sensor models 0x303 and 0x313 in
// configuration 7.
u32 LineRate(u32 frameTimeWord, u32 rateBase, u32 sensorModel, u32 configuration);

// Frame time for a u8.8 frame rate: lineRate / rate (0 for rate 0), clamped
// to [lineRate / maxRate, lineRate / minRate] (a zero bound is left open).
u32 FrameTimeForRate(u32 lineRate, u16 rate, u16 maxRate, u16 minRate);

// The u8.8 frame rate that a frame time gives: (T x rate) / time (0 for 0).
u32 FrameRateForTime(u32 frameTime, u16 rate, u32 time);

// One colour calibration bias in 1/16384: (value << 14) / ideal; 16384 when
// value is 0 (defaulted set true) and 0 when ideal is 0.
u16 ColorCalBias(u16 value, u16 ideal, bool* defaulted);

// The preview decimation factor of the duty-cycle control for a mode and a
// u8.8 preview rate: {240, 60, 120}[mode - 1] / (rate >> 8) for modes 1-3 (0
// for a rate of 255 or less), else 1.
u32 DutyCycleFactor(s32 mode, u16 previewRate);

// Face-detection detection and processing frequencies at a u8.8 rate.
u32 FaceDetectionFrequency(u16 rate);
u32 FaceDetectionProcessFrequency(u16 rate);

// The reprocess kind written for a raw pixel format; false when none is.
bool ReprocessKind(u16 format, u16* kind);

// Strobe frames of the main flash parameters.
u32 StrobeFrames(bool strobePresent, u32 strobePeriod, u32 hiPeriodFrames, u32 firstWord, u32 frameTimeWord);

// Scales the windows for a context switch: ratio = (newWidth << 8) /
// oldWidth (0 for oldWidth 0), each word x ratio >> 8.
void WindowsRescale(sBTRect* windows, u32 count, u64 newWidth, u64 oldWidth);

// Whether a rectangle in 1/1000 (x, y, width, height) is invalid.
bool WindowInvalid(u16 x, u16 y, u16 width, u16 height);

// A host set file: header of five u32 (set-file id, version id, two words,
// command count), then count records {u32 length, command}.
struct sSetFileHeader {
  u32 setFileId;
  u32 versionId;
  u32 reserved[2];
  u32 count;
};
enum : u32 { kSetFileHeaderSize = 20, kSetFileCommandMin = 12 };

// Walks the records of a set file held in [file, file + length): each call
// gives the next command and its length, false at the end or at a record
// that does not fit (bad set true then).
class SetFileWalk {
 public:
  SetFileWalk(void const* file, u64 length);
  bool HeaderValid() const { return headerValid; }
  sSetFileHeader const& Header() const { return header; }
  bool Next(u8 const** command, u32* commandLength);
  bool Bad() const { return bad; }

 private:
  u8 const* base;
  u64 length;
  u64 offset;
  u32 index;
  bool headerValid;
  bool bad;
  sSetFileHeader header;
};

}  // namespace dsclimits
