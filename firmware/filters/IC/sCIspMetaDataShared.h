// The host metadata record that travels with every delivered frame: a
// 20-byte header, one u32 offset per section (0 = absent) and the sections
// from byte 268. The capture object keeps the section directory that decides
// which sections a record holds and where; every section is reached through
// an offset checked against the record's size, since records also come back
// from the host (replayed frames) with offsets nobody here wrote.
#pragma once

#include <stddef.h>

#include "lumo/lumoTypes.h"

enum : u32 {
  kHostMetaSections = 62,
  kHostMetaVersion = 0x0A03,
  kHostMetaHeaderSize = 20,
  kHostMetaFirstSection = 268,
};

// Section 34: up to four camera summaries of a multi-camera group, then their
// count (after the fourth, so that a fourth summary does not overwrite it).
enum : u32 {
  kHostMetaGroupEntrySize = 404,
  kHostMetaGroupEntries = 4,
  kHostMetaGroupCountOffset = kHostMetaGroupEntrySize * kHostMetaGroupEntries,
  kHostMetaGroupSectionSize = kHostMetaGroupCountOffset + 4,
};

#pragma pack(push, 1)

struct sCIspMetaDataSharedHeader {
  u16 version;  // high byte major, low byte minor
  u16 chipId;
  u32 timestampLow;
  u32 timestampHigh;
  u32 frameNumber;
  u32 sectionCount;
  u32 offsets[kHostMetaSections];
};

// Section 0: the frame's input description, as far as capture fills it.
struct sCIspMetaDataSharedInput {
  u32 sensorId;      // 0x000
  u32 focusId;       // 0x004
  u32 strobeId;      // 0x008
  u32 zero;          // 0x00C
  u32 firstPixel;    // 0x010
  u32 readoutUs;     // 0x014 line time x image lines
  u16 outputWidth;   // 0x018
  u16 outputHeight;  // 0x01A
  u16 binningH;      // 0x01C
  u16 binningV;      // 0x01E
  u8 pad20[8];       // 0x020
  u16 frameWord;     // 0x028
  u8 flashFired;     // 0x02A
  u8 passThrough;    // 0x02B
  u8 captureMode;    // 0x02C
  u8 bitsPerPixel;   // 0x02D
  u8 sensorMode;     // 0x02E
  u8 captureByte;    // 0x02F
  u32 frameRate;     // 0x030 1/256 fps
  u8 pad34[0x44 - 0x34];
  u16 pixelFormat;  // 0x044 of the capture's mode word
  u16 packing;      // 0x046 first packing field of the mode word (1 unpacked)
  u8 pad48[0x5E - 0x48];
  u16 rawStride;  // 0x05E row stride of the frame's raw image, when it has one
  char fwVersion[32];        // 0x060
  char fwLinkedTime[32];     // 0x080
  char fwToolChain[32];      // 0x0A0
  char fwRepositories[128];  // 0x0C0
  u32 setfileMainVersion;    // 0x140
  u32 setfileSubVersion;     // 0x144
  u8 pad148[0x178 - 0x148];
  u32 blackLevel;  // 0x178 at the raw bit depth
  u8 pad17C[0x188 - 0x17C];
  u32 timestampFrequency;                              // 0x188
  u32 frameKind;                                       // 0x18C
  u16 inputSourceKind;                                 // 0x190 5 for live frames
  u16 frameWord2;                                      // 0x192
  i16 cropX, cropY;                                    // 0x194
  u16 cropWidth, cropHeight, cropWidth2, cropHeight2;  // 0x198
  u8 pad1A0[0x1A8 - 0x1A0];
  // The stabilisation status word, the lens controller's but for bit 3,
  // which capture sets in the frame of a raw stabiliser drive (command 101).
  u32 oisStatus;         // 0x1A8
  u8 pad1AC[0x1CA - 0x1AC];
  u16 channel;           // 0x1CA
  u8 strobeTemperature;  // 0x1CC
  u8 pad1CD[0x1EC - 0x1CD];
  i16 processingX, processingY;         // 0x1EC
  u16 processedWidth, processedHeight;  // 0x1F0
  u8 pad1F4[4];
  u32 syncStatus;  // 0x1F8
  u16 preCrop[4];  // 0x1FC x, y, width, height
  u8 pad204[0x270 - 0x204];
  u16 captureRect[4];  // 0x270 x, y, width, height of the raw frame captured
  u8 pad278[0x288 - 0x278];
  u32 frameSource;  // 0x288 1 modes 5/6, 2 replay, else 0
  u8 pad28C[0x294 - 0x28C];
  u8 compressed;  // 0x294 compression flag of the mode word
  u8 pad295[0x2F5 - 0x295];
  u8 packing2;  // 0x2F5 second packing field of the mode word
  u8 pad2F6[760 - 0x2F6];
};

// Section 2, the exposure section: the leading fields capture writes, then
// the auto-exposure core's report of the frame.
struct sCIspMetaDataSharedAE {
  u32 exposureUs;    // 0
  u16 gain0;         // 4, 8.8
  u16 pedestalGain;  // 6 (pedestal gain x digital gain) >> 8
  u16 gain1;         // 8
  u16 filled;        // 0x00A: 1 once the AE core wrote the section
  u8 reserved00C[4];
  u32 isStable;  // 0x010
  u32 flickerFreq;
  u32 flickerChanged;
  u32 curSceneBrightnessEstimate;  // 0x01C
  u32 targetSceneBrightness;
  u32 sceneLux;
  u32 centreMean;  // 0x028
  u32 brightRegionMask;
  u32 frameMean;
  u32 meteringP1;
  u32 meteringWord;     // 0x038
  u8 sceneWeights[512];  // 0x03C
  u32 exposureMode;      // 0x23C
  u32 integrationAtFrameMax;
  u32 frameAtMax;
  u32 gainAtCap;
  u16 hostExposureBias;  // 0x24C
  u16 meteringMode;
  u8 numTilesX;  // 0x250
  u8 numTilesY;
  u16 tileDataPresent;  // 0x252
  u16 tileData[512];    // 0x254
  u32 faceDebug[12];    // 0x654
  u32 previousEIT[2];   // 0x684: low, high
  u32 previousBrightness;
  u32 reserved690;
  u16 aeMode;  // 0x694
  u16 evWindowRatio;
  u32 evWindowBaseEIT[2];  // 0x698
  i32 averageBrightness;   // 0x6A0
  u32 reserved6A4;
  u32 maxTileChange;  // 0x6A8
  u8 reserved6AC[12];
  u32 sceneLuxLow;  // 0x6B8
  u32 sceneLuxHigh;
  u8 reserved6C0[0x6C8 - 0x6C0];
  u32 replayExposureUs;  // 0x6C8: replayed frames' copies of 0, 4, 0x1484 (low half) and 8
  u16 replayGain0;
  u16 replayDigitalGain;
  u16 replayGain1;       // 0x6D0
  u16 reserved6D2;
  u8 bodyDebug[220];  // 0x6D4
  u32 flickerFrequencies[2];  // 0x7B0
  u16 flickerFirst[2];
  u16 flickerSecond[2];
  u16 photometerStatus;  // 0x7C0
  u16 reserved7C2;
  u8 flashWords[0x7EC - 0x7C4];  // 0x7C4: face and flash metering values
  i32 motionValues[2];           // 0x7EC
  u16 faceWeights[512];          // 0x7F4
  u8 rest[0x1484 - 0xBF4];       // 0xBF4: slow-sync, face and flash records
  u32 digitalGainScaled;         // 0x1484 (range gain x digital gain) >> 8
  u32 digitalGainDivisor;        // 0x1488 the digital gain's unit (0x100: 8.8)
};


// Section 3, the focus section: the lens-position fields capture writes.
struct sCIspMetaDataSharedAF {
  u8 pad0[0x1A];
  u16 lensPosition;  // 0x01A reported position
  u8 pad1C[0x1A8 - 0x1C];
  u16 lensPosition2;  // 0x1A8
  u8 pad1AA[0xA9C - 0x1AA];
  u8 focusState;  // 0xA9C
  u8 padA9D[0xAA4 - 0xA9D];
  u32 focusFlags;  // 0xAA4
  u8 padAA8[0xD3E - 0xAA8];
  u16 logicalPosition;  // 0xD3E
  u8 padD40[3652 - 0xD40];
};

// Section 4: values of the frame's auxiliary buffer at their own offsets,
// and the frame's white-point block while it is not marked valid.
struct sCIspMetaDataSharedWhitePoint {
  u16 reserved0;            // 0x00
  u16 wbGains[4];           // 0x02 R, Gr, Gb, B in 4.12
  u16 appliedGains[4];      // 0x0A
  u16 gains2[4];            // 0x12
  u16 colourTemperature;    // 0x1A
  i16 ccm[9];               // 0x1C 3x3 in 4.12
  u16 ccmScale[2];          // 0x2E
  u8 pad32[0x3C - 0x32];
  u32 auxWords[8];          // 0x3C-0x58 from the auxiliary buffer
  u32 sensorGains[2];       // 0x5C analogue and digital sensor gain << 8
  u8 pad64[0x92 - 0x64];
  u16 blockWritten;         // 0x92 1 when the frame's block was written
  u8 pad94[0xB2 - 0x94];
  u8 auxByte;               // 0xB2 from the auxiliary buffer
  u8 padB3[0xD0 - 0xB3];
  u8 auxBlocks[2][32];      // 0xD0, 0xF0 from the auxiliary buffer
  u32 auxWord110;           // 0x110
  u8 pad114[0x158 - 0x114];
  u32 auxWord158;           // 0x158
  u8 pad15C[876 - 0x15C];
};

// Section 18: the platform's two words for its stabilisation index and the
// sensor's stabilisation calibration.
struct sCIspMetaDataSharedOisCal {
  u64 platformWords[2];  // 0x00
  u16 hall[4];           // 0x10 to microns and coupling (integers when flag bit 2)
  u16 neutral[4];        // 0x18 neutral hall position and microns to B
  u16 hallOffsetTrim[2]; // 0x20
  i32 angles[5];         // 0x24 x 2^24: x to H (2), x to B (2), VCM sensitivity
  u16 vcmStartStep;      // 0x38
  u8 vcmStartStepValid;  // 0x3A
  u8 autofocusDamping;   // 0x3B
  u8 sphereDamping;      // 0x3C
  u8 pad3D[3];
};

// Section 33: the power chip's measurements of the frame.
struct sCIspMetaDataSharedPower {
  u32 marker;      // 0x11000; u16 at 2 is 0 when the read failed
  u32 timestampLow;
  u32 timestampHigh;
  i32 current[4];  // x 32
  i32 voltage[4];  // x 10000
};

// Section 43: the dual-camera synchronisation log, oldest entry first.
struct sCIspMetaDataSharedSyncLog {
  u16 reserved;
  u16 valid;
  u32 count;  // at most 64
  u8 entries[64][60];
};

// Section 48: the camera intrinsics in the current mode's pixels.
struct sCIspMetaDataSharedIntrinsics {
  u64 focalLength;
  u64 centreX;
  u64 centreY;
};

// Section 54: the frame's second exposure.
struct sCIspMetaDataSharedSecondExposure {
  u16 flag;           // 0
  u16 secondFlag;     // 2
  u32 startLow;       // 4 i64 frame start + line offset x line time
  u32 startHigh;
  u32 exposureUs;     // 12
  u16 gain;           // 16
  u16 pedestalGain;   // 18 (pedestal gain x second digital gain) >> 8
  u16 gain2;          // 20
  u16 mergeRatio;     // 22 0x1000 unless both flags
  u16 ratio;          // 24 (e2 x g2 / e1 / g1) in 1/1024, 0xFFFF when e1 or g1 is 0
  u16 altGainFlag;    // 26 the processing controller's alternative-gain flag
  u8 pad28[36 - 28];
  u32 pedestalGain32; // 36
};

// Section 59: the split phase-detection description.
struct sCIspMetaDataSharedSplitPD {
  u32 reserved0;
  u32 reserved4;
  u32 one;           // 8
  u32 window[3];     // 0x0C start x, start y, size
  u32 offsets[2];    // 0x18
  u16 stride;        // 0x20
  u16 dataType;      // 0x22
  u8 status;         // 0x24
  u8 flag;           // 0x25
  u8 enabled;        // 0x26
  u8 pad27[64 - 0x27];
};

// Section 61, the blur-AF debug section: the focus hint's three
// blur-metric series per statistics window (16 entries each) up to 0x13F0,
// then the contrast core's blur dump. Doubles and 64-bit sums sit where
// the host expects them, some on 4-byte boundaries only.
enum : u32 { kBlurDebugWindows = 16, kBlurDebugHistory = 7, kBlurDebugSeries = 3 };
struct sCIspMetaDataSharedBlurAFDebugSeries {
  double history[kBlurDebugWindows][kBlurDebugHistory];  // newest first
  double mean[kBlurDebugWindows];                        // this frame's seven-entry mean
  double meanPrevious[kBlurDebugWindows];                // the previous frame's
};
struct sCIspMetaDataSharedBlurAFDebug {
  u32 written;     // 0x000: 1 once the focus hint wrote the section
  u32 blurMInUse;  // 0x004
  double blurBandLow, blurBandHigh, blurBandLow2, blurBandHigh2, blurBandFallback;  // 0x008
  sCIspMetaDataSharedBlurAFDebugSeries series[kBlurDebugSeries];                    // 0x030
  struct {
    double mean[kBlurDebugWindows], deviation[kBlurDebugWindows];
  } capture[kBlurDebugSeries];  // 0xDB0: at the last band capture
  struct {
    double lower[kBlurDebugWindows], upper[kBlurDebugWindows];
  } band[kBlurDebugSeries];            // 0x10B0
  u32 stableCount[kBlurDebugSeries];   // 0x13B0: consecutive stable frames
  u64 outOfBand[kBlurDebugSeries];     // 0x13BC: this frame's out-of-band weight
  u64 stableWeight[kBlurDebugSeries];  // 0x13D4: this frame's stable weight
  u32 moving;                          // 0x13EC
  u8 coreDump[48268 - 0x13F0];         // 0x13F0: the contrast core's
};

#pragma pack(pop)

static_assert(sizeof(sCIspMetaDataSharedHeader) == kHostMetaFirstSection, "header and offsets are 268 bytes");
static_assert(offsetof(sCIspMetaDataSharedHeader, frameNumber) == 12);
static_assert(offsetof(sCIspMetaDataSharedHeader, sectionCount) == 16);
static_assert(offsetof(sCIspMetaDataSharedHeader, offsets) == kHostMetaHeaderSize);
static_assert(sizeof(sCIspMetaDataSharedInput) == 760, "section 0 is 760 bytes");
static_assert(offsetof(sCIspMetaDataSharedInput, frameWord) == 0x28);
static_assert(offsetof(sCIspMetaDataSharedInput, frameRate) == 0x30);
static_assert(offsetof(sCIspMetaDataSharedInput, pixelFormat) == 0x44);
static_assert(offsetof(sCIspMetaDataSharedInput, oisStatus) == 0x1A8);
static_assert(offsetof(sCIspMetaDataSharedInput, rawStride) == 0x5E);
static_assert(offsetof(sCIspMetaDataSharedInput, fwVersion) == 0x60);
static_assert(offsetof(sCIspMetaDataSharedInput, compressed) == 0x294);
static_assert(offsetof(sCIspMetaDataSharedInput, packing2) == 0x2F5);
static_assert(offsetof(sCIspMetaDataSharedInput, fwRepositories) == 0xC0);
static_assert(offsetof(sCIspMetaDataSharedInput, setfileMainVersion) == 0x140);
static_assert(offsetof(sCIspMetaDataSharedInput, blackLevel) == 0x178);
static_assert(offsetof(sCIspMetaDataSharedInput, timestampFrequency) == 0x188);
static_assert(offsetof(sCIspMetaDataSharedInput, inputSourceKind) == 0x190);
static_assert(offsetof(sCIspMetaDataSharedInput, cropX) == 0x194);
static_assert(offsetof(sCIspMetaDataSharedInput, cropWidth) == 0x198);
static_assert(offsetof(sCIspMetaDataSharedInput, channel) == 0x1CA);
static_assert(offsetof(sCIspMetaDataSharedInput, processingX) == 0x1EC);
static_assert(offsetof(sCIspMetaDataSharedInput, syncStatus) == 0x1F8);
static_assert(offsetof(sCIspMetaDataSharedInput, preCrop) == 0x1FC);
static_assert(offsetof(sCIspMetaDataSharedInput, captureRect) == 0x270);
static_assert(offsetof(sCIspMetaDataSharedInput, frameSource) == 0x288);
static_assert(sizeof(sCIspMetaDataSharedAE) == 5260, "section 2 is 5260 bytes");
static_assert(offsetof(sCIspMetaDataSharedAE, gain1) == 8);
static_assert(offsetof(sCIspMetaDataSharedAE, isStable) == 0x10 && offsetof(sCIspMetaDataSharedAE, sceneWeights) == 0x3C);
static_assert(offsetof(sCIspMetaDataSharedAE, exposureMode) == 0x23C && offsetof(sCIspMetaDataSharedAE, tileData) == 0x254);
static_assert(offsetof(sCIspMetaDataSharedAE, faceDebug) == 0x654 && offsetof(sCIspMetaDataSharedAE, aeMode) == 0x694);
static_assert(offsetof(sCIspMetaDataSharedAE, averageBrightness) == 0x6A0 && offsetof(sCIspMetaDataSharedAE, sceneLuxLow) == 0x6B8);
static_assert(offsetof(sCIspMetaDataSharedAE, bodyDebug) == 0x6D4 && offsetof(sCIspMetaDataSharedAE, flickerFrequencies) == 0x7B0);
static_assert(offsetof(sCIspMetaDataSharedAE, photometerStatus) == 0x7C0 && offsetof(sCIspMetaDataSharedAE, motionValues) == 0x7EC);
static_assert(offsetof(sCIspMetaDataSharedAE, faceWeights) == 0x7F4 && offsetof(sCIspMetaDataSharedAE, rest) == 0xBF4);
static_assert(offsetof(sCIspMetaDataSharedAE, replayExposureUs) == 0x6C8 && offsetof(sCIspMetaDataSharedAE, replayGain1) == 0x6D0);
static_assert(offsetof(sCIspMetaDataSharedAE, digitalGainScaled) == 0x1484 &&
              offsetof(sCIspMetaDataSharedAE, digitalGainDivisor) == 0x1488);
static_assert(sizeof(sCIspMetaDataSharedAF) == 3652, "section 3 is 3652 bytes");
static_assert(offsetof(sCIspMetaDataSharedAF, lensPosition) == 0x1A);
static_assert(offsetof(sCIspMetaDataSharedAF, lensPosition2) == 0x1A8);
static_assert(offsetof(sCIspMetaDataSharedAF, focusState) == 0xA9C);
static_assert(offsetof(sCIspMetaDataSharedAF, focusFlags) == 0xAA4);
static_assert(offsetof(sCIspMetaDataSharedAF, logicalPosition) == 0xD3E);
static_assert(sizeof(sCIspMetaDataSharedWhitePoint) == 876, "section 4 is 876 bytes");
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxWords) == 0x3C);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, blockWritten) == 0x92);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxByte) == 0xB2);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxBlocks) == 0xD0);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxWord110) == 0x110);
static_assert(offsetof(sCIspMetaDataSharedWhitePoint, auxWord158) == 0x158);
static_assert(sizeof(sCIspMetaDataSharedOisCal) == 64, "section 18 is 64 bytes");
static_assert(offsetof(sCIspMetaDataSharedOisCal, hall) == 0x10);
static_assert(offsetof(sCIspMetaDataSharedOisCal, angles) == 0x24);
static_assert(offsetof(sCIspMetaDataSharedOisCal, vcmStartStep) == 0x38);
static_assert(offsetof(sCIspMetaDataSharedOisCal, sphereDamping) == 0x3C);
static_assert(sizeof(sCIspMetaDataSharedPower) == 44, "section 33 is 44 bytes");
static_assert(sizeof(sCIspMetaDataSharedSyncLog) == 3848, "section 43 is 3848 bytes");
static_assert(sizeof(sCIspMetaDataSharedIntrinsics) == 24, "section 48 is 24 bytes");
static_assert(sizeof(sCIspMetaDataSharedSecondExposure) == 40, "section 54 is 40 bytes");
static_assert(offsetof(sCIspMetaDataSharedSecondExposure, exposureUs) == 12);
static_assert(offsetof(sCIspMetaDataSharedSecondExposure, ratio) == 24);
static_assert(offsetof(sCIspMetaDataSharedSecondExposure, pedestalGain32) == 36);
static_assert(sizeof(sCIspMetaDataSharedSplitPD) == 64, "section 59 is 64 bytes");
static_assert(offsetof(sCIspMetaDataSharedSplitPD, window) == 0x0C);
static_assert(offsetof(sCIspMetaDataSharedSplitPD, status) == 0x24);
static_assert(offsetof(sCIspMetaDataSharedSplitPD, enabled) == 0x26);
static_assert(sizeof(sCIspMetaDataSharedBlurAFDebug) == 48268, "section 61 is 48268 bytes");
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, blurBandLow) == 0x008);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, blurBandFallback) == 0x028);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, series) == 0x030);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, series[0].mean) == 0x3B0);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, series[0].meanPrevious) == 0x430);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, series[1]) == 0x4B0);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, series[2].meanPrevious) == 0xD30);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, capture) == 0xDB0);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, capture[2].deviation) == 0x1030);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, band) == 0x10B0);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, band[2].upper) == 0x1330);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, stableCount) == 0x13B0);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, outOfBand) == 0x13BC);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, stableWeight) == 0x13D4);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, moving) == 0x13EC);
static_assert(offsetof(sCIspMetaDataSharedBlurAFDebug, coreDump) == 0x13F0);

// The per-channel section directory: which sections a record holds, their
// offsets and sizes, and the record length they add up to.
struct sHostMetaSection {
  u8 enabled;
  u32 offset;
  u32 size;
};

class CHostMetaDirectory {
 public:
  // What decides the sections enabled at start beside the fixed defaults.
  struct sOptions {
    u32 statSize;  // section 11's size; 0 leaves it disabled
    bool projector;
    bool powerChip;
  };
  // The start table, laid out.
  void Init(sOptions const& options);
  // Offsets from 268 in section order over the enabled sections (sizes
  // rounded up to 4 first); `carried`, when given, are the offsets of a
  // record whose sections also count as enabled. Returns the record length.
  u32 Layout(u32 const* carried = nullptr);
  // Flips a section's enable and lays out again; sections above 61 ignored.
  void Toggle(u32 section);
  bool Enabled(u32 section) const { return section < kHostMetaSections && entries[section].enabled != 0; }
  u32 Offset(u32 section) const { return section < kHostMetaSections ? entries[section].offset : 0; }
  u32 Size(u32 section) const { return section < kHostMetaSections ? entries[section].size : 0; }
  u32 Length() const { return length; }
  // Writes the directory's section count and offsets into a record header.
  void OffsetsWrite(sCIspMetaDataSharedHeader* header) const;
  // The same for a record of `recordSize` bytes: a section that would run
  // past its end is written as absent (a buffer lent before the layout grew).
  void OffsetsWrite(sCIspMetaDataSharedHeader* header, u32 recordSize) const;

  // A section of a record of `recordSize` bytes, `need` bytes of it, or null
  // when the record does not hold it: absent, inside the header, or running
  // past the end of the record. The record's own offsets are used.
  static u8* SectionGet(void* record, u32 recordSize, u32 section, u32 need);

  // Moves the sections of a record of another layout to this directory's
  // offsets (`scratch` holds `recordSize` bytes). Sections whose old place
  // does not lie inside the record are dropped. 0, or -1 when the record is
  // too short for a header or the new layout does not fit.
  int OffsetAdjust(u8* record, u32 recordSize, u8* scratch);

  // Brings an older record's content up to the current layout version.
  static void Migrate(u8* record, u32 recordSize);

  static u32 const kStartSize[kHostMetaSections];

 private:
  sHostMetaSection entries[kHostMetaSections];
  u32 length = 0;
  sOptions options = {};
};
