// A dump bundle: a small file system laid out in one block of host memory, so
// that the host can save a set of named files the firmware produced (register
// configurations, DMA descriptions, pipe contents) by reading the block in place.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoTypes.h"

class CBundle : public CObject {
 public:
  enum : u32 {
    kTag = 0x44554D50u,  // "DUMP"
    kHeaderSize = 124,
    kDirEntrySize = 48,
    kFileEntrySize = 132,
    kNameMax = 32,
    kTags = 16,
    kFree = 0xFFFFFFFFu,
  };

  struct sHeader {
    char name[32];
    u32 nameLength;
    u32 blockSize;
    u32 zero0;
    u32 dirsInUse;
    u32 filesInUse;
    u32 zero1[16];
    u32 dirTableOffset;
    u32 fileTableOffset;
  };
  struct sDirEntry {
    char name[32];
    u32 nameLength;
    u32 notWritten;
    u32 value;
    u32 self;
  };
  struct sFileEntry {
    char name[32];
    u32 nameLength;
    u32 reserved;
    u32 written;
    u32 dataOffset;
    u32 directory;
    u32 self;
    u32 value;
    u32 zero;
    u32 cleaned;
    u32 tags[16];
  };

  CBundle(u32 directories, u32 files, u32 dataSize, char const* name, u32 nameLength);
  ~CBundle() override;
  using CObject::Info;
  int Info() const override { return 0; }

  u32 CreateDir(char const* name, u32 nameLength, u32 value);
  u32 CreateFile(char const* name, u32 nameLength, u32 size, u32 directory, u32 value);
  int WriteFile(u32 file, u32 size, void const* data, u32 offset, bool clean);
  int SetTag(u32 file, u32 tagIndex, u32 value);
  int FlushAll();

  void* Block() const { return block; }
  u32 BlockSize() const { return blockSize; }
  static u32 SizeFor(u32 directories, u32 files, u32 dataSize);

 private:
  sHeader* header;
  sDirEntry* dirTable;
  sFileEntry* fileTable;
  u32 dirCapacity;
  u32 fileCapacity;
  u32 blockSize;
  u8* block;
  u32 dataCursor;
  u32 dataEnd;  // end of the data area (offset from the block)
};
static_assert(sizeof(CBundle::sHeader) == 124, "bundle header is 124 bytes");
static_assert(sizeof(CBundle::sDirEntry) == 48, "directory entry is 48 bytes");
static_assert(sizeof(CBundle::sFileEntry) == 132, "file entry is 132 bytes");
