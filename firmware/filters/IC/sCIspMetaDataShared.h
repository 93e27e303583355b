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
  u8 pad34[0x60 - 0x34];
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
  u8 pad1A0[0x1CA - 0x1A0];
  u16 channel;           // 0x1CA
  u8 strobeTemperature;  // 0x1CC
  u8 pad1CD[0x1EC - 0x1CD];
  i16 processingX, processingY;         // 0x1EC
  u16 processedWidth, processedHeight;  // 0x1F0
  u8 pad1F4[4];
  u32 syncStatus;  // 0x1F8
  u16 preCrop[4];  // 0x1FC x, y, width, height
  u8 pad204[0x288 - 0x204];
  u32 frameSource;  // 0x288 1 modes 5/6, 2 replay, else 0
  u8 pad28C[760 - 0x28C];
};

// Section 2, the exposure section: the leading fields capture writes.
struct sCIspMetaDataSharedAE {
  u32 exposureUs;    // 0
  u16 gain0;         // 4, 8.8
  u16 pedestalGain;  // 6 (pedestal gain x digital gain) >> 8
  u16 gain1;         // 8
  u8 rest[5260 - 10];
};

#pragma pack(pop)

static_assert(sizeof(sCIspMetaDataSharedHeader) == kHostMetaFirstSection, "header and offsets are 268 bytes");
static_assert(offsetof(sCIspMetaDataSharedHeader, frameNumber) == 12);
static_assert(offsetof(sCIspMetaDataSharedHeader, sectionCount) == 16);
static_assert(offsetof(sCIspMetaDataSharedHeader, offsets) == kHostMetaHeaderSize);
static_assert(sizeof(sCIspMetaDataSharedInput) == 760, "section 0 is 760 bytes");
static_assert(offsetof(sCIspMetaDataSharedInput, frameWord) == 0x28);
static_assert(offsetof(sCIspMetaDataSharedInput, frameRate) == 0x30);
static_assert(offsetof(sCIspMetaDataSharedInput, fwVersion) == 0x60);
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
static_assert(offsetof(sCIspMetaDataSharedInput, frameSource) == 0x288);
static_assert(sizeof(sCIspMetaDataSharedAE) == 5260, "section 2 is 5260 bytes");
static_assert(offsetof(sCIspMetaDataSharedAE, gain1) == 8);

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
