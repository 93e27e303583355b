#include "lumo/CBundle.h"

#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoArm.h"

namespace {
void Fill(void* dst, u8 v, u64 n) {
  u8* d = static_cast<u8*>(dst);
  for (u64 i = 0; i < n; ++i) d[i] = v;
}
void CopyName(char* dst, char const* src, u32 length) {
  u32 i = 0;
  for (; i < length && src != nullptr && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i < CBundle::kNameMax; ++i) dst[i] = '\0';
}
u32 NameLength(char const* src, u32 length) {
  u32 n = length < CBundle::kNameMax ? length : CBundle::kNameMax;
  u32 i = 0;
  while (i < n && src != nullptr && src[i] != '\0') ++i;
  return i;
}
}  // namespace

u32 CBundle::SizeFor(u32 directories, u32 files, u32 dataSize) {
  u64 size = (u64)kHeaderSize + (u64)kDirEntrySize * directories + (u64)kFileEntrySize * files + dataSize;
  size = (size + 63) & ~63ull;
  return size > 0xFFFFFFFFull ? 0 : (u32)size;
}

CBundle::CBundle(u32 directories, u32 files, u32 dataSize, char const* bundleName, u32 nameLength)
    : CObject(bundleName, nullptr),
      header(nullptr),
      dirTable(nullptr),
      fileTable(nullptr),
      dirCapacity(0),
      fileCapacity(0),
      blockSize(SizeFor(directories, files, dataSize)),
      block(nullptr),
      dataCursor(0),
      dataEnd(0) {
  if (blockSize != 0)
    block = static_cast<u8*>(CSharedMemory::Malloc(blockSize, kTag, 0, nullptr, 0, LUMO_FILE, __LINE__));
  if (block == nullptr) {
    LUMO_ERR("no host memory for a bundle of %u bytes\n", blockSize);
    blockSize = 0;
    return;
  }
  dirCapacity = directories;
  fileCapacity = files;
  header = reinterpret_cast<sHeader*>(block);
  Fill(header, 0, kHeaderSize);
  u32 const len = NameLength(bundleName, nameLength);
  CopyName(header->name, bundleName, len);
  header->nameLength = len;
  header->blockSize = blockSize;
  header->dirTableOffset = kHeaderSize;
  header->fileTableOffset = kHeaderSize + kDirEntrySize * directories;
  dirTable = reinterpret_cast<sDirEntry*>(block + header->dirTableOffset);
  fileTable = reinterpret_cast<sFileEntry*>(block + header->fileTableOffset);
  for (u32 i = 0; i < dirCapacity; ++i) dirTable[i].self = kFree;
  for (u32 i = 0; i < fileCapacity; ++i) fileTable[i].self = kFree;
  dataCursor = header->fileTableOffset + kFileEntrySize * files;
  dataEnd = dataCursor + dataSize;
}

CBundle::~CBundle() {
  if (block != nullptr) CSharedMemory::Free(block, 0);
}

u32 CBundle::CreateDir(char const* dirName, u32 nameLength, u32 value) {
  for (u32 i = 0; i < dirCapacity; ++i) {
    sDirEntry& e = dirTable[i];
    if (e.self != kFree) continue;
    u32 const len = NameLength(dirName, nameLength);
    CopyName(e.name, dirName, len);
    e.nameLength = len;
    e.value = value;
    e.self = i;
    header->dirsInUse += 1;
    return i;
  }
  return kFree;
}

u32 CBundle::CreateFile(char const* fileName, u32 nameLength, u32 size, u32 directory, u32 value) {
  for (u32 i = 0; i < fileCapacity; ++i) {
    sFileEntry& e = fileTable[i];
    if (e.self != kFree) continue;
    // The file's data must fit in what is left of the data area.
    if (size > dataEnd - dataCursor) {
      LUMO_ERR("bundle %s: no room for %u more data bytes (%u left)\n", header->name, size, dataEnd - dataCursor);
      return kFree;
    }
    u32 const len = NameLength(fileName, nameLength);
    CopyName(e.name, fileName, len);
    e.nameLength = len;
    e.reserved = size;
    e.written = 0;
    e.dataOffset = dataCursor;
    e.directory = directory;
    e.self = i;
    e.value = value;
    e.zero = 0;
    e.cleaned = 0;
    for (u32 t = 0; t < kTags; ++t) e.tags[t] = 0;
    dataCursor += size;
    header->filesInUse += 1;
    return i;
  }
  return kFree;
}

int CBundle::WriteFile(u32 file, u32 size, void const* data, u32 offset, bool clean) {
  if (file >= fileCapacity || fileTable[file].self == kFree) return -1;
  sFileEntry& e = fileTable[file];
  if (offset > e.reserved) {
    LUMO_ERR("bundle %s: write at %u beyond the %u bytes of file %u\n", header->name, offset, e.reserved, file);
    return -1;
  }
  u64 const want = (u64)offset + size;
  u32 const end = want < e.reserved ? (u32)want : e.reserved;
  u8* dst = block + e.dataOffset + offset;
  u8 const* src = static_cast<u8 const*>(data);
  for (u32 i = 0; i < end - offset; ++i) dst[i] = src[i];
  e.written = end;
  if (clean) WriteBackDataCacheRange(dst, end - offset);
  e.cleaned = clean ? 1 : 0;
  return 0;
}

int CBundle::SetTag(u32 file, u32 tagIndex, u32 value) {
  if (file >= fileCapacity || tagIndex >= kTags || fileTable[file].self == kFree) return -1;
  fileTable[file].tags[tagIndex] = value;
  return 0;
}

int CBundle::FlushAll() {
  if (block != nullptr) WriteBackDataCacheRange(block, blockSize);
  return 0;
}
