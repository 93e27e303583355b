// Host memory: blocks asked from the host camera driver over "SHAREDMALLOC",
// one request at a time, each answered in the request's own slot; and the
// MMU manager that checks host regions and keeps a history of wiring requests.
#pragma once

#include "lumo/CObject.h"
#include "lumo/lumoIOProcessor.h"
#include "lumo/lumoTypes.h"
#include "rtxcapi.h"

class CChannelManager;

enum eCacheMode : u32 { kCacheModeLegacy = 0, kCacheModePacked = 1 };

class CMMULogger {
 public:
  struct sRecord {
    u32 operation;  // 0 wire, 1 unwire
    u32 line;
    u64 virt;
    u64 phys;
    u64 length;
    u64 reserved[4];
  };
  enum { kRecords = 2048, kMask = 2047 };

  CMMULogger(bool tracking, u64 pageSize);
  virtual ~CMMULogger();
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  void Record(u32 operation, u64 address, u64 length, u32 line, bool ok);
  int MmuLog(bool all, lumoPrintFn printer) const;
  u64 Total() const { return next; }
  sRecord const* At(u64 i) const { return records != nullptr ? &records[i & kMask] : nullptr; }

 private:
  sRecord* records;
  u64 mask;
  u64 next;
  u64 counts[2][2];  // [operation][failed]
  // Kept as the logger was set up; nothing reads them yet.
  [[maybe_unused]] u64 pageSize;
  [[maybe_unused]] bool tracking;
};

class CMMU : public CObject {
 public:
  CMMU(char const* name, CObject* parent, bool pageWiring, bool logger);
  ~CMMU() override;
  using CObject::Info;
  int Info() const override;

  void InitLogger();
  int WireShared(u64 address, u64 size, int owner, u32 line, bool force);
  int UnwireShared(u64 address, u64 size, int owner, u32 line);
  u64 BaseRegionLength(u64 /*address*/) const { return 0; }
  CMMULogger* GetLoggerInstance() const { return logger; }
  bool IfDMASanityCheckEnabled() const { return dmaCheck; }

  static CMMU* instance;
  static u64 cacheLineSize;
  static u64 wiringPageSize;
  static u64 wiringPageMask;

 private:
  int Operation(u32 op, u64 address, u64 size, u32 line);
  CMMULogger* logger;
  bool pageWiring;
  bool loggerFlag;
  RESOURCE lock;
  bool dmaCheck;
};

class CSharedMemory : public CObject {
 public:
  CSharedMemory(char const* name, CObject* parent, CChannelManager* manager, int index);
  ~CSharedMemory() override;
  using CObject::Info;
  int Info() const override;

  static void* Malloc(u64 size, u32 tag, int owner, u32* handle, u32 mode, char const* file, u32 line);
  static void Free(void* address, u32 handle);
  static void* MallocSynchronous(u64 size, u32 tag);
  static void FreeSynchronous(void* address);

  static int EncodeLegacy(u32 tag, u32* word, u32 mode);
  static int Encode5bPacking(u32 tag, u32* word, u32 mode);
  static int (*const encode_handler[2])(u32, u32*, u32);

  static void Signal(void* semaphore);

  static CSharedMemory* instance;
  u64 Allocations() const { return allocations; }
  u64 Outstanding() const { return outstanding; }

 private:
  // One exchange: sends the request and waits (sleeping or polling) for the answer.
  bool Exchange(u32 address, u32 length, u32 argument, bool poll, u32* answer, u32* handle);
  int SynchronousLock();

  CMMU* mmu;
  CChannelManager* manager;
  int index;
  sIOProcessorChannel* channel;
  SEMA sema;
  RESOURCE lock;
  u64 allocations;
  u64 outstanding;
};
