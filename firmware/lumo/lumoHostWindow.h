// Addresses the host hands over. Every message, record, plane and block
// address that comes from the host is checked here, with the number of bytes
// the firmware will read or write behind it, before the first access: the
// range must lie wholly in the uncached view of the shared host window, clear
// of the window areas the firmware owns (channel table and rings, log area,
// extra heap). Memory the host names as its own (command slots, buffers it
// lends, records it sends) must also be clear of the blocks the firmware took
// from the host for itself.
#pragma once

#include "lumo/lumoTypes.h"

extern "C" {

enum eLumoHostRegion : u32 {
  LUMO_HOST_REGION_OK = 0,
  LUMO_HOST_REGION_NULL,           // address 0
  LUMO_HOST_REGION_UNALIGNED,      // not a multiple of the alignment asked for
  LUMO_HOST_REGION_FIRMWARE_RAM,   // the firmware's own RAM
  LUMO_HOST_REGION_CACHED_ALIAS,   // the cached alias of the window, not a host address
  LUMO_HOST_REGION_OUTSIDE,        // outside the window, or running past its end
  LUMO_HOST_REGION_FIRMWARE_AREA,  // a window area the firmware owns
  LUMO_HOST_REGION_FIRMWARE_BLOCK, // a block the firmware took from the host
};

// Checks [address, address + length) (length 0 counts as 1 byte).
// alignment: 0 or 1 for none, else a power of two.
eLumoHostRegion lumoHostRegionCheck(u64 address, u64 length, u64 alignment);
// Printable reason of a check result.
char const* lumoHostRegionString(eLumoHostRegion result);

// Window areas the firmware owns, recorded by the boot handshake; requests
// that name them are refused. Reset forgets them all, and the blocks below
// (a new handshake: the firmware holds nothing of the host's yet).
enum : u32 { kLumoHostAreasMax = 8 };
int lumoHostRegionReserve(u64 base, u64 size);
void lumoHostRegionReset(void);

// Memory the host names as its own: lumoHostRegionCheck, and clear of every
// block the firmware holds.
eLumoHostRegion lumoHostMemoryCheck(u64 address, u64 length, u64 alignment);
// The blocks the firmware took from the host (its allocations in the
// window), recorded from the allocation until the block is given back. Own
// answers -1 when the table is full; the caller must not keep the block then.
enum : u32 { kLumoHostBlocksMax = 256 };
int lumoHostBlockOwn(u64 base, u64 size);
void lumoHostBlockRelease(u64 base);
// Whether [address, address + length) (length 0 counts as 1 byte) overlaps
// a block the firmware holds.
bool lumoHostBlockOwned(u64 address, u64 length);
u32 lumoHostBlocksHeld(void);
}
