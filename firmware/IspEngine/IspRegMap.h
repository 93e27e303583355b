// The fixed map of the ISP register space: 0x20000 bytes per bank, divided
// into 40 sections, 257 ranges, 41 parts and 124 tables reached through an
// access-register / data-register port pair; the routing identifiers the
// engine shares (interrupt sources, data sources, data destinations).
#pragma once

#include "lumo/lumoTypes.h"

enum : u32 {
  kIspBankSize = 0x20000,
  kIspRangeCount = 257,
  kIspSectionCount = 40,
  kIspSectionIdCount = 41,  // id 40 names the second part of section 15
  kIspPartCount = 41,
  kIspTableCount = 124,
  kIspPipeSelectCount = 26,
  kIspPipeSelectBase = 0x150,
  kIspMergeRegister = 0x37C,
  kIspDmaCount = 117,
  kIspFDDmaCount = 10,
  kIspExcludedRunCount = 5,
  kIspTunableDefaultEntries = 313,
  kIspMaxPacketWords = 4096,
};

struct sIspRange {
  u32 section, start, size, last, dma, direction;  // direction 1 = input DMA
};
struct sIspSection {
  u32 rangeCount, partCount, tableCount;
  u32 ranges[25];
  u32 parts[2];
  u32 tables[21];
};
static_assert(sizeof(sIspSection) == 204);
struct sIspSegment {
  u32 start, size, last;
};
struct sIspPart {
  u32 section, segmentCount;
  sIspSegment segments[7];
};
static_assert(sizeof(sIspPart) == 92);
struct sIspTable {
  u32 section, range, access, entries, components, words, bytes, result;
};
static_assert(sizeof(sIspTable) == 32);
struct sIspPipeSelect {
  u32 count;
  u32 registers[2];
};
struct sIspRun {
  u32 start, size;
};
struct sIspResultGroup {
  u32 count;
  sIspRun runs[16];
};
struct sIspExcludedRun {
  u32 start, last;
};
struct sIspTunableEntry {
  u32 offset, mask, value;
};
struct sIspDmaBlock {
  u32 section, offset, type;
};
struct sIspSectionDmas {
  u32 count;
  u32 ids[10];
};

extern const sIspRange gIspRanges[kIspRangeCount];
extern const sIspSection gIspSections[kIspSectionCount];
extern const sIspPart gIspParts[kIspPartCount];
extern const sIspTable gIspTables[kIspTableCount];
extern const sIspPipeSelect gIspPipeSelects[kIspSectionCount];
extern const u32 gIspSectionDestination[kIspSectionCount];
extern const sIspResultGroup gIspResultGroups[kIspSectionIdCount];
extern const sIspExcludedRun gIspExcludedRuns[kIspExcludedRunCount];
extern const sIspTunableEntry mTunableTableDefault[kIspTunableDefaultEntries];
extern const u32 mTunableTableDefaultSize;  // bytes
extern const sIspDmaBlock gIspDmaBlocks[kIspDmaCount];
extern const sIspSectionDmas gIspSectionDmas[kIspSectionIdCount];

// Interrupt sources, data sources and destinations.
enum eZispInterruptSource : u32 {
  kIspIrqSourceCount = 99,
  kIspIrqPio = 16,  // the camera processor's line of PIO completion
  kIspIrqSourceDone = 52,
  kIspIrqJobEndedA = 89,
  kIspIrqJobEndedB = 90,
};
enum eDataSource : u32 {
  kIspDataSourceCount = 36,
  kIspFirstProcessingSource = 14,
  kIspProcessingSourceCount = 22,
  kIspNoSource = 255,
};
enum eDataDestination : u32 {
  kIspNoDestination = 0,
  kIspFirstDestination = 535,
  kIspLastDestination = 559,
};
enum eRegisterBank : u32 { kIspBank0 = 0, kIspBank1 = 1 };

// Route word: bit 0 go, bit 1 bank, bits 4-28 destinations 535-559; bit 24
// (destination 555) marks a job that uses the face-detection configuration.
enum : u32 { kRouteGo = 1u, kRouteBank = 2u, kRouteFaceDetection = 1u << 24, kRouteDestinationBits = 0x1FFFFFF0u };

// Route bits of a destination, short aliases included; 0 for none.
u32 IspDestinationRouteBits(u32 destination);
// The section a destination feeds (aliases have none); -1 for none.
int IspDestinationSection(u32 destination);
// The one or two input sections of a processing source; returns the count.
u32 IspSourceInputSections(u32 source, u32 out[2]);
// Section of an offset: up to 0x380 section 0, else the owner of the range
// holding it, 0xFFFFFFFF in a gap.
u32 IspSectionOfOffset(u32 offset);
// Table whose access register (or, with data, data register) is at offset; -1.
int IspTableOfPort(u32 offset, bool data);
