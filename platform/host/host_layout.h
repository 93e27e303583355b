// What the host camera driver and the camera firmware agree on in shared
// memory: the boot block, the channel table with its descriptors and rings
// of 64-byte slots, the records on the buffer channels and the ready code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace host {

// The firmware's ready code; the host answers with its complement.
constexpr uint32_t kReadyCode = 0x4C554D4Fu;

// Mailbox registers of the handshake.
enum Mailbox : unsigned {
  kMbCount = 0,
  kMbTableSize = 1,
  kMbDescriptorSize = 2,
  kMbExtraHeap = 3,
  kMbFlag = 4,
  kMbProgress = 6,
  kMbReady = 7
};

// The boot block (u32 fields).
namespace boot {
constexpr uint32_t kPhysicalBase = 0x00, kTableAddress = 0x04, kSharedBase = 0x08, kSharedSize = 0x0C,
                   kExtraHeapBase = 0x10, kExtraHeapSize = 0x14, kPlatformId = 0x18, kLogArea = 0x1C, kLogSize = 0x20,
                   kLogEntrySize = 0x24, kTableAreaSize = 0x28, kArgCount = 0x3C, kArgs = 0x40;
constexpr uint32_t kMaxArgs = 64;
constexpr uint32_t kSize = kArgs + 4 * kMaxArgs;
}  // namespace boot

// The channel table.
constexpr uint32_t kTableSize = 44864;
constexpr uint32_t kDescriptorSize = 256;
constexpr uint32_t kSlotSize = 64;
constexpr uint32_t kChannelCount = 7;
constexpr uint32_t kTableUsed = 44800;

enum ChannelType : uint32_t { kHostRequest = 0, kFirmwareRequest = 1, kOneWay = 2 };

struct ChannelSpec {
  const char* name;
  uint32_t descriptorOffset;
  ChannelType type;
  uint32_t manager;
  uint32_t slots;
  uint32_t ringOffset;
};

// The table as the firmware lays it out from its 64-aligned start.
inline constexpr ChannelSpec kChannels[kChannelCount] = {
    {"TERMINAL", 0, kOneWay, 0, 512, 1792},
    {"IO", 256, kHostRequest, 1, 8, 34560},
    {"DEBUG", 512, kHostRequest, 1, 8, 35072},
    {"BUF_H2T", 768, kHostRequest, 2, 64, 35584},
    {"BUF_T2H", 1024, kFirmwareRequest, 3, 64, 39680},
    {"SHAREDMALLOC", 1280, kFirmwareRequest, 3, 8, 43776},
    {"IO_T2H", 1536, kFirmwareRequest, 3, 8, 44288},
};

// A descriptor as read back from the table.
struct Descriptor {
  std::string name;
  uint32_t type = 0, manager = 0, slots = 0, ring = 0;
};

inline uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Reads the seven descriptors at `table` (a 64-aligned start).
std::vector<Descriptor> ReadDescriptors(const uint8_t* table);
// Empty when the descriptors are exactly the agreed ones for this start;
// otherwise what differs.
std::string CheckTable(const uint8_t* table, uint32_t start);

// Buffer exchange.
constexpr uint32_t kRecordSize = 448;
constexpr uint32_t kBufferDescriptorSize = 48;
constexpr uint32_t kRecordReturn = 1, kRecordDelivery = 2;
constexpr uint32_t kH2TRecordFlag = 1u << 28;
constexpr uint32_t kH2TAnswer = 0x80000000u;
constexpr uint32_t kT2HReturnArgument = 0x30000000u;
constexpr uint32_t kPlaneWrittenBack = 1u << 30;

struct BufferDescriptor {
  uint32_t plane[4] = {};
  uint32_t size[4] = {};
  uint32_t planes = 0;
  uint32_t pool = 0;
  uint64_t tag = 0;
  void Write(uint8_t* p) const;
  static BufferDescriptor Read(const uint8_t* p);
};

// The terminal entry kinds.
enum TerminalKind : uint32_t { kPrint = 0, kDebug = 1, kError = 2, kAssert = 3, kLog = 4 };
constexpr uint32_t kTerminalEntry = 128;

// Host memory tags: packed (mode 1) tag words back to their text.
std::string TagText(uint32_t word);

}  // namespace host
