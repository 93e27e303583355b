/*
 * Moves the shared-memory structures to and from bytes one field at a time through Load32 and
 * Store32, which copy in the machine's own byte order and need no alignment. CheckTable compares
 * what ReadDescriptors returns with kChannels. BufferDescriptor's Write and Read use the same
 * offsets, so a change to one needs the same change to the other.
 */
#include "host_layout.h"

#include <cstdio>

namespace host {

std::vector<Descriptor> ReadDescriptors(const uint8_t* table) {
  std::vector<Descriptor> out;
  for (uint32_t i = 0; i < kChannelCount; ++i) {
    const uint8_t* d = table + i * kDescriptorSize;
    Descriptor x;
    // The bound of 64 ends a name that fills its field and has no terminator.
    x.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 64));
    x.type = Load32(d + 64);
    x.manager = Load32(d + 68);
    x.slots = Load32(d + 72);
    x.ring = Load32(d + 76);
    out.push_back(x);
  }
  return out;
}

std::string CheckTable(const uint8_t* table, uint32_t start) {
  std::string why;
  auto ds = ReadDescriptors(table);
  for (uint32_t i = 0; i < kChannelCount; ++i) {
    const ChannelSpec& s = kChannels[i];
    const Descriptor& d = ds[i];
    char line[200];
    // The ring field holds an address, not an offset: with start 0x1000, TERMINAL's must be 0x1000
    // + 1792 = 0x1700.
    if (d.name != s.name || d.type != s.type || d.manager != s.manager || d.slots != s.slots ||
        d.ring != start + s.ringOffset) {
      std::snprintf(line, sizeof line, "descriptor %u: %s type %u manager %u slots %u ring %#x; ", i, d.name.c_str(),
                    d.type, d.manager, d.slots, d.ring);
      why += line;
    }
  }
  return why;
}

void BufferDescriptor::Write(uint8_t* p) const {
  for (int i = 0; i < 4; ++i) Store32(p + 4 * i, plane[i]);
  for (int i = 0; i < 4; ++i) Store32(p + 16 + 4 * i, size[i]);
  Store32(p + 32, planes);
  Store32(p + 36, pool);
  Store32(p + 40, uint32_t(tag));
  Store32(p + 44, uint32_t(tag >> 32));
}

BufferDescriptor BufferDescriptor::Read(const uint8_t* p) {
  BufferDescriptor d;
  for (int i = 0; i < 4; ++i) d.plane[i] = Load32(p + 4 * i);
  for (int i = 0; i < 4; ++i) d.size[i] = Load32(p + 16 + 4 * i);
  d.planes = Load32(p + 32);
  d.pool = Load32(p + 36);
  d.tag = Load32(p + 40) | (uint64_t(Load32(p + 44)) << 32);
  return d;
}

std::string TagText(uint32_t word) {
  std::string s;
  // The top bit marks four 5-bit codes in bits 19 to 0. 0x80000443 holds 0, 1, 2, 3 and gives ABC:
  // a zero code is dropped before the first letter and becomes the digit 0 after it.
  if (word & 0x80000000u) {
    for (int shift = 15; shift >= 0; shift -= 5) {
      uint32_t c = (word >> shift) & 31;
      if (c == 0) {
        if (!s.empty()) s += '0';
        continue;
      }
      s += char('A' + c - 1);  // upper and lower case share codes
    }
    return s;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char((word >> shift) & 0xFF);
    if (c) s += c;
  }
  return s;
}

}  // namespace host
