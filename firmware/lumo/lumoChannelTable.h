// The host channel table and the boot handshake: the firmware announces its
// table over the mailbox registers, takes the host's boot block, lays out the
// seven channel descriptors and their rings, creates one channel manager per
// manager index and publishes the table.
#pragma once

#include "lumo/CChannelManager.h"
#include "lumo/lumoTypes.h"

struct lumoIOPChannelDescriptor {
  char name[64];
  u32 type;
  u32 manager;
  u32 slots;
  u32 ring;
  u8 unused[176];
};
static_assert(sizeof(lumoIOPChannelDescriptor) == 256, "a descriptor is 256 bytes");

struct lumoBootBlock {
  u32 physicalBase;
  u32 tableAddress;
  u32 sharedBase;
  u32 sharedSize;
  u32 extraHeapBase;
  u32 extraHeapSize;
  u32 platformID;
  u32 logArea;
  u32 logSize;
  u32 logEntrySize;
  u32 tableAreaSize;
  u32 unused[4];
  u32 bootArgCount;
  u32 bootArgs[1];
};

enum : u32 {
  kChannelTableSize = 44864,
  kChannelTableCount = 7,
  kChannelDescriptorSize = 256,
  kChannelManagerPriority = 30,
};

extern "C" {
u64 ChannelTableSizeGet(u32* count);
u64 ChannelTableCreate(u64 address);
int RealChannelCreateTarget(CObject* parent, int priority, u64 extraHeapRequest, u64* sharedBase, u64* sharedSize,
                            u64* extraHeapBase, u64* extraHeapSize, u32* platformID, u64* logArea, u64* logSize,
                            u64* logEntrySize, u32* bootArgs, u64* bootArgCount, u32 flag);
int RealChannelCreate(CObject* parent, u32 count, u64 table, bool hostSide, int priority);
int RealChannelGet(char const* name, CChannelManager** manager, int* index);
CChannelManager* RealChannelManagerTargetGet(char const* name);
int RealChannelIndexTargetGet(char const* name);
u32 TypeAdjust(bool hostSide, u32 type);
}
