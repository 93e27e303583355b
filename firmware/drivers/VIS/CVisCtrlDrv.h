// The video-stabilisation driver of a channel: once a frame it gathers the
// motion sensor's attitude samples and the stabiliser lens's shifts,
// describes the frame to the stabilisation library, runs its frame step and
// programs the band transforms into the back-end scaler's warp processor.
// It also writes the host's stabilisation debug and band-transform sections.
#pragma once

#include "drivers/VIS/GVSCore.h"
#include "lumo/CObject.h"

class CISPBESScalerDrvVuno;
struct sMetaData;

class CVisCtrlDrv : public CObject {
 public:
  CVisCtrlDrv(char const* name, CObject* parent, u32 channel);
  ~CVisCtrlDrv() override;

  // The frame as the processing control describes it.
  struct _sVisProcessFrameInfo {
    u16 inputWidth, inputHeight;  // the image the warp reads
    u16 warpOutputWidth, warpOutputHeight;
    u16 outputWidth, outputHeight;  // the output picture
    u32 outputScaler;
    u32 outputSizeWord;  // passed on, shifted right by the vertical shift
    u32 outputFormat;    // eBESProcOutputFormat
    u8 outputOption1;
    u32 outputOption2, outputOption3;  // passed on as their low bytes
    u8 verticalShift;                  // applied to the output line counts
    // The sensor lines the input's lines cover (0: all the sensor's output
    // lines); the lens-shift scale is the input's lines over them.
    u32 inputLinesCovered;
  };

  // Host record sections (offsets of the header words).
  enum : u32 {
    kSectionInput = 0,   // header byte 0x14
    kSectionDebug = 16,  // header byte 0x54
    kSectionBands = 20,  // header byte 0x64
    kInputStabModeOffset = 428,
    kDebugBytes = 0xc018 + sizeof(_sGVSPicInData),
    kBandSectionBands = 48,
    kBandSectionBytes = 8 + kBandSectionBands * 36,
    kRing = 128,
    kWarpBands = 47,  // the most the warp processor takes
  };

  // One frame (see the file comment). `host`, the warp buffer and the three
  // distortion records may be null; `warpBufferBytes` is the warp buffer's
  // size. *warpWords is the count of 32-bit words the back-end scaler wrote
  // into the warp buffer (0 when nothing was programmed). The frame info's
  // input width and output width are scaled during the call and restored.
  void Process(void* host, sMetaData const* meta, CISPBESScalerDrvVuno* bes, _sVisProcessFrameInfo* info,
               int* warpBuffer, unsigned warpBufferBytes, unsigned* warpWords, void const* gdcHeader,
               void const* gdcTable, u32 const* gdcValidSize);

  // Channel property 2050: bit 0 stabilisation, bit 1 the warp.
  void EnableSet(u32 value) {
    stabEnabled = value & 1;
    warpEnabled = (value >> 1) & 1;
  }
  // At channel start: the next frame sets the library up again.
  void ChannelStart();

  // At channel start: per statistics stream two counters and a flag to 0,
  // the frame index to -1.
  void StreamCountersReset();

  // The slices and the rows per band of a stream at a frame rate (8.8 fixed
  // point): 6 slices of 32-row bands below 115 frames per second, 2 up to
  // 120 and 1 above, of 128-row bands; a positive slice override replaces
  // the count and a positive exponent override e gives 2^e rows; rows too
  // few for the warp output in 48 bands are doubled once. -1 when the
  // choice is outside what the stabilisation library takes (1 to 6 slices,
  // 1 to 1200 rows), else 0.
  static int SliceAndBandChoice(u16 rateQ8, i32 sliceOverride, i32 exponentOverride, u32 warpOutputHeight,
                                u32* slices, u32* rowsPerBand);
  // The wait for motion samples still to come when the frame needs `deficitMs`
  // more of them than the newest gives: the milliseconds to wait (at most
  // 10) and the samples expected.
  static u32 LateSampleWait(double deficitMs, u32* expected);
  // The capture end a frame needs, in ms (the late-sample wait's aim).
  static double NeededCaptureEndMs(sMetaData const* meta, _sVisProcessFrameInfo const* info, float margin);

  struct sStream {
    u32 count[2];
    u8 flag;
    i32 frameIndex;
  };
  u32 channel;
  sStream stream[2] = {{{0, 0}, 0, -1}, {{0, 0}, 0, -1}};
  u8 debugSwitch[2] = {0, 0};

  // For the tests and the host's reads.
  _sGVSStorageCore const& Core() const { return core; }
  _sGVSOptionIn const& Options() const { return options; }
  _sGVSPicInRaw const& RawInput() const { return raw; }
  float const (*Bands() const)[9] { return bands; }
  bool Initialised() const { return initialised != 0; }
  i32 LensShiftChoice() const { return lensShiftChoice; }
  float LongestWaitMs() const { return longestWaitMs; }
  u64 MotionReadPosition() const { return motionReadPos; }
  i32 LastWarpResult() const { return lastWarpResult; }

  // Settings (the processing control's; tests set them directly).
  u8 warpEnabled = 0;
  u8 stabEnabled = 0;
  i32 captureTimeOffsetMs = 0;
  i32 lensShiftChoice = -1;  // -1 automatic, 0 off, else on
  u32 lastStabMode = 0;
  i32 sliceOverride = -1;
  i32 exponentOverride = -1;
  float cropMargin = -1.0f;

 private:
  void GatherMotion(sMetaData const* meta, _sVisProcessFrameInfo const* info);
  void AppendRecord(void const* record);
  void FillRaw(sMetaData const* meta, _sVisProcessFrameInfo const* info, float zoom);

  // The driver's attitude ring.
  u32 ringWrite = 0, ringOldest = 0, ringHandOver = 0;
  _sGVSAttitudeSample ring[kRing];
  _sVector3d gravity[kRing];
  _sGVSStorageCore core;
  u8 coreSetUp = 0, initialised = 0;
  float bands[kGVSMaxBands][9];
  float warpBands[kWarpBands][9];  // as the warp takes them
  _sGVSPicInRaw raw;
  u32 cameraLoaded = 0;
  _sGVSPicInData picIn;
  _sGVSOptionIn options;
  u64 lensReadPos = 0;
  u32 reservedWord = 0;
  u8 reserved80[2][80];
  u8 reserved3840[3840];
  u8 reserved3456[3456];
  u64 motionReadPos = 0;
  float longestWaitMs = 0;
  i32 lastWarpResult = 0;
};
