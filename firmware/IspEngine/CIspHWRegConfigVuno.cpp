/*
 * Holds whole ISP register configurations and moves them between memory images and the two live
 * banks. An object is either a view of a bank or an image whose words and table buffers come from
 * pools that Init carves out of one shared block. Images share table buffers by reference count,
 * and a write makes a private copy first. Version stamps on parts and tables let an unforced copy
 * skip what already matches. Bank loads put PIO headers into the source's own memory for a moment,
 * so a source must not be used by two tasks during a load.
 */
#include "IspEngine/CIspHWRegConfigVuno.h"

#include <string.h>

#include "drivers/PIODMA/CPIODMAVuno.h"
#include "lumo/CBundle.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CIspHWRegConfig* CIspHWRegConfig::pHWBank[2] = {nullptr, nullptr};
CIspHWRegConfig* CIspHWRegConfig::pDefaultHWRegValue = nullptr;
bool CIspHWRegConfigVuno::staticInit = false;
CPIODMA* CIspHWRegConfigVuno::pPioDma = nullptr;
CIspUUId* CIspHWRegConfigVuno::pUUId = nullptr;
CBundle* CIspHWRegConfigVuno::pDumpBundle = nullptr;

extern "C" uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address);

// The header takes 16 words, 64 bytes, ahead of the table buffer. references counts the table
// records that point to the block; whoever lowers it to zero returns the block to its pool.
struct CIspHWRegConfigVuno::sTableBlock {
  u32 references;
  u32 table;
  u32 reserved[14];  // the buffer follows at 64 bytes
  u8* Buffer() { return reinterpret_cast<u8*>(this) + 64; }
};

namespace {
// The configuration dump: 6 directories, the image and one file per table.
constexpr u32 kDumpDirs = 6, kDumpFiles = 125, kDumpImageBytes = 0x10000;
u32 dumpBundleBytes = 0;
constexpr u64 kBankAddress = 0x212000000ull;
constexpr u32 kTag = 0x434F4E46;  // 'CONF'

// Fixed blocks carved out of the shared block, kept on a free list. A table
// buffer is zero when it is handed out the first time: the buffers below
// `zeroed` were cleared, the others are cleared as they are first taken, so
// that set-up does not write the whole block (most buffers are never used).
struct sBlockPool {
  u8* memory;
  u32 stride, count;
  CFifo* free;
  u32 zeroed;
  bool clearOnFirstUse;
};
sBlockPool gTablePools[kIspTableCount];
sBlockPool gImagePool;
void* gShared;
u32 gSharedHandle;
u64 gSharedSize;

// Four spare words go with each component, in front of its entries, and LoadTableIntoBank builds
// PIO headers there. A table of 2048 bytes in two components needs 2048 + 32 = 2080 bytes, rounded
// up to 2112.
u32 TableBufferBytes(u32 t) { return (gIspTables[t].bytes + 16 * gIspTables[t].components + 63) & ~63u; }

// Gives null when the pool has not been set up; on an empty pool it blocks until a buffer comes
// back. A returned buffer keeps its old contents, so the taker must fill it before relying on
// them.
void* PoolGet(sBlockPool& p) {
  if (p.free == nullptr) return nullptr;
  for (bool told = false;; told = true) {
    void* b = p.free->Get();
    if (b != nullptr) {
      u32 const index = (u32)(((u8*)b - p.memory) / p.stride);
      // A buffer handed out has an index below zeroed, so those from zeroed up to this one are
      // unused and can be cleared together. With zeroed at 2 and index 4, three strides are
      // cleared and zeroed becomes 5.
      if (p.clearOnFirstUse && index >= p.zeroed && index < p.count) {
        memset(p.memory + (u64)p.zeroed * p.stride, 0, (u64)(index + 1 - p.zeroed) * p.stride);
        p.zeroed = index + 1;
      }
      return b;
    }
    // Every buffer is taken: wait for a configuration to give one back, and
    // say so once, since a pool sized too small stalls its caller here.
    if (!told)
      LUMO_WARN(20, "%s pool of %u buffers empty: waiting for one\n", &p == &gImagePool ? "register image" : "table",
                p.count);
    KS_delay(0, 1);
  }
}
void PoolReturn(sBlockPool& p, void* b) {
  // After Destroy or Forget the pool has no free list, and a late return is dropped.
  if (p.free != nullptr && b != nullptr) p.free->Put(b);
}

// The banks lie 0x100000 apart: offset 0x40 in bank 1 is 0x212100040.
u64 Live(u32 bank, u32 offset) { return kBankAddress + (u64)bank * 0x100000 + offset; }

u32 Stamp() { return IspFreshStamp(); }

CIspHWRegConfigVuno* Vuno(CIspHWRegConfig* c) { return static_cast<CIspHWRegConfigVuno*>(c); }
}  // namespace

// ---- base ----

CIspHWRegConfig::CIspHWRegConfig(char const* name, CObject* parent, u32 bank, u32 hw)
    : CObject(name, parent), bankIndex(bank), hardware(hw) {}
CIspHWRegConfig::~CIspHWRegConfig() {}

int CIspHWRegConfig::CheckRegValue(u32 offset, u32 expected) {
  // Registers that IsMemConfigReg picks are set to the expected value first, so for them the check
  // tells whether the write held. For other registers it compares what is already there.
  if (IsMemConfigReg(offset)) WriteRegValue(offset, expected);
  u32 v = 0;
  ReadRegValue(offset, &v);
  if (v == expected) return 1;
  CLogger::Print("offset 0x%x : curValue 0x%x inputValue 0x%x\n", offset, v, expected);
  return 0;
}

// ---- set-up ----

int CIspHWRegConfigVuno::Init(u32 tableBuffers, u32 images) {
  // A repeated call changes nothing, even with other counts, until Destroy or Forget has run. Both
  // counts must include the default configuration, which takes one image and a buffer of each
  // table; with a count of 0 its constructor would wait forever.
  if (staticInit) return 0;
  // What the heap had no room for leaves no half-made engine behind: what
  // was made goes again, and the caller fails.
  auto fail = [](char const* what) {
    CLogger::Print("CIspHWRegConfigVuno: no memory for %s\n", what);
    // Destroy returns at once unless this flag is set, so it is raised even though the set-up did
    // not finish.
    staticInit = true;
    Destroy();
    return -1;
  };
  // An existing driver or version counter is taken over instead of making a second one. From then
  // on this class owns it, and Destroy deletes it.
  pPioDma =
      CPIODMA::pInstance != nullptr ? CPIODMA::pInstance : new CPIODMA("myPIODMA", CRoot::Instance(), CPIODMA::kBase);
  pUUId = CIspUUId::instance != nullptr ? CIspUUId::instance : new CIspUUId("IspVunoUUId", CRoot::Instance());
  if (pPioDma == nullptr || !pPioDma->InTree()) return fail("the PIO DMA driver");
  if (pUUId == nullptr || !pUUId->InTree()) return fail("the version counter");
  u64 size = 0;
  // One block serves all pools: for each table tableBuffers blocks with their 64-byte headers,
  // then the images. The extra 64 bytes requested below allow the start to be moved up to a
  // 64-byte boundary.
  for (u32 t = 0; t < kIspTableCount; ++t) size += (u64)tableBuffers * (64 + TableBufferBytes(t));
  size += (u64)images * kIspBankSize;
  gShared = CSharedMemory::Malloc(size + 64, kTag, 0, &gSharedHandle, 0, "CIspHWRegConfigVuno", 143);
  if (gShared == nullptr) {
    CLogger::Print("CIspHWRegConfigVuno: no shared memory for %llu bytes of register configurations\n",
                   (unsigned long long)size);
    staticInit = true;
    Destroy();
    return -1;
  }
  gSharedSize = size;
  u8* p = reinterpret_cast<u8*>(BSP_SHARED_CACHED_VIRTUAL_VP(((uintptr_t)gShared + 63) & ~(uintptr_t)63));
  for (u32 t = 0; t < kIspTableCount; ++t) {
    sBlockPool& pool = gTablePools[t];
    pool.memory = p;
    pool.stride = 64 + TableBufferBytes(t);
    pool.count = tableBuffers;
    pool.zeroed = 0;
    pool.clearOnFirstUse = true;
    pool.free = new CFifo(tableBuffers ? tableBuffers : 1);
    if (pool.free == nullptr || !pool.free->Ready()) return fail("a table pool");
    // Putting the buffers in writes to the free list alone; the table memory itself stays
    // untouched until PoolGet first hands a buffer out.
    for (u32 i = 0; i < tableBuffers; ++i) pool.free->Put(p + (u64)i * pool.stride);
    p += (u64)tableBuffers * pool.stride;
  }
  gImagePool.memory = p;
  gImagePool.stride = kIspBankSize;
  gImagePool.count = images;
  gImagePool.zeroed = 0;
  gImagePool.clearOnFirstUse = false;  // an image is cleared whenever it is taken
  gImagePool.free = new CFifo(images ? images : 1);
  if (gImagePool.free == nullptr || !gImagePool.free->Ready()) return fail("the register image pool");
  for (u32 i = 0; i < images; ++i) gImagePool.free->Put(p + (u64)i * kIspBankSize);
  {
    // Room for one bank image and the plain entries of each table. DumpConfig uses the same total
    // when it makes the bundle again.
    u64 dumpBytes = kIspBankSize;
    for (u32 t = 0; t < kIspTableCount; ++t) dumpBytes += gIspTables[t].bytes;
    dumpBundleBytes = (u32)dumpBytes;
    pDumpBundle = new CBundle(kDumpDirs, kDumpFiles, dumpBundleBytes, "Config", 6);
  }
  if (pDumpBundle == nullptr || !pDumpBundle->InTree()) return fail("the dump bundle");
  staticInit = true;
  pHWBank[0] = lumoReadyOrNull(new CIspHWRegConfigVuno("DefaultVunoHWBank0", CRoot::Instance(), 0, 1));
  pHWBank[1] = lumoReadyOrNull(new CIspHWRegConfigVuno("DefaultVunoHWBank1", CRoot::Instance(), 1, 1));
  if (pHWBank[0] == nullptr || pHWBank[1] == nullptr) return fail("the hardware banks");
  // While bank 0 is the default, the constructor below copies the live registers and tables into
  // the new image. The order matters: once an image is the default, later objects copy from memory
  // and no longer read the hardware.
  pDefaultHWRegValue = pHWBank[0];
  CIspHWRegConfig* defaults =
      lumoReadyOrNull(new CIspHWRegConfigVuno("DefaultVunoHWRegValue", CRoot::Instance(), 0, 0));
  if (defaults == nullptr) {
    // (Destroy deletes the default configuration, which is bank 0 now.)
    pDefaultHWRegValue = nullptr;
    return fail("the default register values");
  }
  pDefaultHWRegValue = defaults;
  for (u32 i = 0; i < kIspTunableDefaultEntries; ++i) {
    sIspTunableEntry const& e = mTunableTableDefault[i];
    if (e.mask == 0) continue;
    u32 old = 0;
    defaults->ReadRegValue(e.offset, &old);
    // Bits outside the mask keep the value read from the hardware: value 0x12 with mask 0x0F over
    // 0xA5 gives 0x02 | 0xA0 = 0xA2. The change goes into the default image, from which
    // configurations built later are copied; the bank is not written.
    defaults->WriteRegValue(e.offset, (e.value & e.mask) | (old & ~e.mask));
  }
  return 0;
}

// The configurations go before the pools, because their destructors return images and table
// buffers, and the shared block goes after both. Other configurations must be deleted before this
// call, since their destructors still touch reference counts inside that block.
void CIspHWRegConfigVuno::Destroy() {
  if (!staticInit) return;
  delete pDefaultHWRegValue;
  pDefaultHWRegValue = nullptr;
  delete pHWBank[0];
  delete pHWBank[1];
  pHWBank[0] = pHWBank[1] = nullptr;
  staticInit = false;
  delete pPioDma;
  pPioDma = nullptr;
  for (auto& pool : gTablePools) {
    delete pool.free;
    // The emptied record has no free list, so PoolGet gives null and PoolReturn does nothing until
    // the next Init.
    pool = sBlockPool{};
  }
  delete gImagePool.free;
  gImagePool = sBlockPool{};
  if (gShared) CSharedMemory::Free(gShared, gSharedHandle);
  gShared = nullptr;
  delete pUUId;
  pUUId = nullptr;
  delete pDumpBundle;
  pDumpBundle = nullptr;
}

// Nothing is deleted or freed. The driver and version counter instances are cleared too, because
// Init would otherwise take over objects from before the reset.
void CIspHWRegConfigVuno::Forget() {
  staticInit = false;
  pHWBank[0] = pHWBank[1] = pDefaultHWRegValue = nullptr;
  pPioDma = nullptr;
  pUUId = nullptr;
  pDumpBundle = nullptr;
  CPIODMA::pInstance = nullptr;
  CIspUUId::instance = nullptr;
  for (auto& pool : gTablePools) pool = sBlockPool{};
  gImagePool = sBlockPool{};
  gShared = nullptr;
}

// ---- construction ----

CIspHWRegConfigVuno::CIspHWRegConfigVuno(char const* name, CObject* parent, u32 bank, u32 hw)
    : CIspHWRegConfig(name, parent, bank, hw) {
  CommonInitialization(bank, false);
}

CIspHWRegConfigVuno::CIspHWRegConfigVuno(char const* name, CObject* parent, u32 bank, u32 hw, bool lightFlag)
    : CIspHWRegConfig(name, parent, bank, hw) {
  CommonInitialization(bank, lightFlag);
}

// Shared by both constructors. It takes the buffers, builds the segment lists from the section
// tables, then copies the default. The order matters, as the copy needs the image, the records and
// the table buffers in place.
void CIspHWRegConfigVuno::CommonInitialization(u32 bank, bool lightFlag) {
  imageSize = kIspBankSize;
  sectionCount = kIspSectionCount;
  sectionIdCount = kIspSectionIdCount;
  tableCount = kIspTableCount;
  // A bank view is not made light even if the flag is set. A light object has neither an image nor
  // table buffers, so its register words read as 0.
  light = lightFlag && !hardware ? 1 : 0;
  imageBlock = nullptr;
  image = nullptr;
  writeDone = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  readDone = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  for (u32& w : perTable) w = 0;
  if (!hardware && !light) {
    imageBlock = PoolGet(gImagePool);
    image = static_cast<u32*>(imageBlock);
    if (image) memset(image, 0, kIspBankSize);
  }
  sections = static_cast<sSectionRecord*>(_lumoCalloc(kIspSectionCount, sizeof(sSectionRecord)));
  tables = static_cast<sTableRecord*>(_lumoCalloc(kIspTableCount, sizeof(sTableRecord)));
  parts = static_cast<sPartVersion*>(_lumoCalloc(kIspPartCount, sizeof(sPartVersion)));
  // The constructor cannot report a failure, so the records are left null and Ready() gives false.
  // Such an object may be deleted but not used: WriteRegValue and the copies index these arrays
  // without a test.
  if (sections == nullptr || tables == nullptr || parts == nullptr) {
    LUMO_ERR("%s: no memory for the section, table and part records\n", name);
    _lumoFree(sections);
    _lumoFree(tables);
    _lumoFree(parts);
    sections = nullptr;
    tables = nullptr;
    parts = nullptr;
    return;
  }
  for (u32 s = 0; s < kIspSectionCount; ++s) {
    sSectionRecord& r = sections[s];
    sIspSection const& m = gIspSections[s];
    r.id = s;
    r.version = Stamp();
    // The lowest address above the highest marks an empty dirty range.
    r.dirtyLow = 0xFFFFFFFFu;
    r.dirtyHigh = 0;
    // Ranges that follow each other in the table merge into one segment.
    for (u32 i = 0; i < m.rangeCount; ++i) {
      sIspRange const& g = gIspRanges[m.ranges[i]];
      if (i > 0 && m.ranges[i] == m.ranges[i - 1] + 1 && r.segmentCount > 0) {
        sSegment& last = r.segments[r.segmentCount - 1];
        // last is the offset of the final word, hence the 4. Ranges 0x100 to 0x1FC and 0x200 to
        // 0x2FC become one segment of 0x2FC + 4 - 0x100 = 0x200 bytes, and words lying between two
        // merged ranges would be covered too.
        last.size = g.last + 4 - last.start;
        continue;
      }
      if (r.segmentCount == kMaxSegments) break;
      r.segments[r.segmentCount++] = {0, g.size, g.start};
    }
    // The writable list: the excluded runs cut out, one after the other.
    sSegment cut[kMaxSegments * 2];
    u32 n = r.segmentCount;
    for (u32 i = 0; i < n; ++i) cut[i] = r.segments[i];
    for (auto const& x : gIspExcludedRuns) {
      sSegment next[kMaxSegments * 2];
      u32 m2 = 0;
      for (u32 i = 0; i < n; ++i) {
        // A segment that overlaps an excluded run leaves up to two pieces. Cutting 0x140 to 0x14C
        // out of 0x100 to 0x1FC leaves 0x40 bytes at 0x100 and 0x1FC - 0x14C = 0xB0 bytes at
        // 0x150. A run that covers the whole segment leaves none.
        u32 a = cut[i].start, last = cut[i].start + cut[i].size - 4;
        if (x.last < a || x.start > last) {
          next[m2++] = cut[i];
          continue;
        }
        if (x.start > a && m2 < kMaxSegments * 2) next[m2++] = {0, x.start - a, a};
        if (x.last < last && m2 < kMaxSegments * 2) next[m2++] = {0, last - x.last, x.last + 4};
      }
      n = m2;
      for (u32 i = 0; i < n; ++i) cut[i] = next[i];
    }
    r.writableCount = (u8)(n < kMaxSegments ? n : kMaxSegments);
    for (u32 i = 0; i < r.writableCount; ++i) r.writable[i] = cut[i];
    // The same offset turns into a register address for a bank view, a memory address for an
    // image, and 0 for a light object.
    for (u32 i = 0; i < r.segmentCount; ++i)
      r.segments[i].address = hardware ? Live(bank, r.segments[i].start)
                              : image  ? (u64)(uintptr_t)(image + r.segments[i].start / 4)
                                       : 0;
    for (u32 i = 0; i < r.writableCount; ++i)
      r.writable[i].address = hardware ? Live(bank, r.writable[i].start)
                              : image  ? (u64)(uintptr_t)(image + r.writable[i].start / 4)
                                       : 0;
  }
  for (u32 t = 0; t < kIspTableCount; ++t) {
    sTableRecord& r = tables[t];
    r.id = t;
    r.version = Stamp();
    // Each table needs a free buffer at this point, although the copy from the default further
    // down soon swaps it for the shared one. The pools therefore need one buffer per table to
    // spare while a configuration is being made.
    if (!hardware && !light) {
      r.buffer = static_cast<sTableBlock*>(PoolGet(gTablePools[t]));
      if (r.buffer) {
        r.buffer->references = 1;
        r.buffer->table = t;
        // The entries start 16 bytes into the buffer, which leaves the four words that hold the
        // first component's PIO headers.
        r.data = reinterpret_cast<u32*>(r.buffer->Buffer() + 16);
      }
    }
  }
  for (u32 p = 0; p < kIspPartCount; ++p) {
    parts[p].id = p;
    parts[p].version = Stamp();
  }
  for (u32& w : pipeSelect) w = 0;
  if (light) {
    // Bit 31 is clear in this value, so WriteMergeXFDToHW writes nothing for a light object as
    // long as it stands.
    merge = 51;
    return;
  }
  // Forced and with result tables included, so the new image takes over the default's registers
  // and shares its table buffers. The default itself gets here while bank 0 holds its place, and
  // so reads the hardware.
  if (!hardware && pDefaultHWRegValue != nullptr && pDefaultHWRegValue != this)
    for (u32 s = 0; s < kIspSectionCount; ++s) CopySectionFrom(pDefaultHWRegValue, s, true, true, true);
  for (u32 s = 0; s < kIspSectionCount; ++s)
    for (u32 i = 0; i < gIspPipeSelects[s].count; ++i) {
      u32 k = gIspPipeSelects[s].registers[i];
      // Word reads the live register for a bank view and the image otherwise, so the copy in
      // pipeSelect starts equal to the register space.
      pipeSelect[k] = Word(kIspPipeSelectBase + 4 * k);
    }
  merge = Word(kIspMergeRegister);
}

CIspHWRegConfigVuno::~CIspHWRegConfigVuno() {
  if (tables != nullptr)
    for (u32 t = 0; t < kIspTableCount; ++t) {
      sTableBlock* b = tables[t].buffer;
      // Dropping a shared buffer lowers the count; the last holder sends it back. tables is null
      // after a failed construction, which is why it is tested above.
      if (b != nullptr && --b->references == 0) PoolReturn(gTablePools[t], b);
    }
  if (imageBlock) PoolReturn(gImagePool, imageBlock);
  _lumoFree(sections);
  _lumoFree(tables);
  _lumoFree(parts);
  if (CSemaphorePool::instance) {
    if (writeDone) CSemaphorePool::instance->Return(writeDone);
    if (readDone) CSemaphorePool::instance->Return(readDone);
  }
}

// Must be asked after construction, since a failed allocation shows up nowhere else.
bool CIspHWRegConfigVuno::Ready() const {
  return sections != nullptr && tables != nullptr && parts != nullptr && InTree();
}

u32 CIspHWRegConfigVuno::TableReferences(u32 t) const {
  return tables != nullptr && t < kIspTableCount && tables[t].buffer ? tables[t].buffer->references : 0;
}

// ---- words ----

u32 CIspHWRegConfigVuno::Word(u32 offset) const {
  // Offsets past the bank read as 0, and so does any offset of a light object.
  if (offset >= kIspBankSize) return 0;
  if (hardware) return lumoRegRead32(Live(bankIndex, offset));
  return image ? image[offset / 4] : 0;
}

void CIspHWRegConfigVuno::SetWord(u32 offset, u32 value) {
  if (offset >= kIspBankSize) return;
  if (hardware)
    lumoRegWrite32(Live(bankIndex, offset), value);
  else if (image)
    image[offset / 4] = value;
}

// Widens the section's single dirty range to take in the write, counted in bytes. Words written at
// 0x108 and 0x120 give the range 0x108 to 0x123, with everything between them. Offsets outside any
// section are ignored.
void CIspHWRegConfigVuno::MarkDirty(u32 offset, u32 bytes) {
  u32 s = IspSectionOfOffset(offset);
  if (s >= kIspSectionCount || bytes == 0) return;
  sSectionRecord& r = sections[s];
  if (offset < r.dirtyLow) r.dirtyLow = offset;
  if (offset + bytes - 1 > r.dirtyHigh) r.dirtyHigh = offset + bytes - 1;
}

// Copy on write: a buffer with one holder is used as it is, a shared one is replaced. Without keep
// the new entries hold whatever the pool buffer held, so the caller must write them all. The call
// can block while the pool is empty.
bool CIspHWRegConfigVuno::MakePrivate(u32 t, bool keep) {
  sTableRecord& r = tables[t];
  if (r.buffer == nullptr) return false;
  if (r.buffer->references == 1) return true;
  sTableBlock* b = static_cast<sTableBlock*>(PoolGet(gTablePools[t]));
  if (b == nullptr) return false;
  b->references = 1;
  b->table = t;
  u32* data = reinterpret_cast<u32*>(b->Buffer() + 16);
  // Runs from the first entry of the first component to the last entry of the last one, gaps
  // between components included; the 16 bytes taken off are the header area in front of r.data.
  if (keep) memcpy(data, r.data, gIspTables[t].bytes + 16 * gIspTables[t].components - 16);
  // The other holders keep the old buffer, so it is not returned to the pool. The fresh version
  // below marks this table as different from theirs.
  r.buffer->references--;
  r.buffer = b;
  r.data = data;
  r.version = Stamp();
  return true;
}

// Plays the part of the hardware data port on an image: the entry and component come from the last
// write to the access port.
void CIspHWRegConfigVuno::TableWrite(u32 t, u32 value) {
  sTableRecord& r = tables[t];
  sIspTable const& m = gIspTables[t];
  if (!MakePrivate(t, true)) return;
  // Components lie entries + 4 words apart. With 256 entries, component 2 and index 5 address word
  // 1 * 260 + 5 = 265. Component numbers start at 1, and 0 writes the value to every component.
  u32 stride = m.entries + 4;
  if (m.components == 1)
    r.data[r.index] = value;
  else if (r.component != 0 && r.component <= m.components)
    r.data[(r.component - 1) * stride + r.index] = value;
  else if (r.component == 0)
    for (u32 c = 0; c < m.components; ++c) r.data[c * stride + r.index] = value;
  // The index wraps to 0 after the last entry, and it moves on even if the component number was
  // too high and nothing was stored.
  if (r.autoIncrement) r.index = (r.index + 1) % m.entries;
  SyncTableValueToRegSpace(t);
}

u32 CIspHWRegConfigVuno::TableRead(u32 t) {
  sTableRecord& r = tables[t];
  sIspTable const& m = gIspTables[t];
  if (r.data == nullptr) return 0;
  // Component 0 and numbers that are too high both read the first component; a read has no
  // counterpart to writing all of them.
  u32 c = r.component == 0 || m.components == 1 ? 0 : (r.component <= m.components ? r.component - 1u : 0u);
  u32 v = r.data[c * (m.entries + 4) + r.index];
  if (r.autoIncrement) r.index = (r.index + 1) % m.entries;
  return v;
}

void CIspHWRegConfigVuno::WriteRegValue(u32 offset, u32 value) {
  offset &= ~3u;
  if (offset >= kIspBankSize) {
    LUMO_ERR("register 0x%x is outside the bank\n", offset);
    return;
  }
  // On a bank view the registers and table ports do their own work, so nothing is emulated and no
  // dirty range is kept.
  if (hardware) {
    SetWord(offset, value);
    return;
  }
  // Pipe selects are held in pipeSelect as well as in the image and are not marked dirty. They
  // reach a bank through WritePipeSelToHW.
  if (offset >= kIspPipeSelectBase && offset < kIspPipeSelectBase + 4 * kIspPipeSelectCount) {
    pipeSelect[(offset - kIspPipeSelectBase) / 4] = value;
    SetWord(offset, value);
    return;
  }
  int t = IspTableOfPort(offset, false);
  if (t >= 0) {
    // The access port packs the index into bits 0 to 15, auto-increment into bit 16 and the
    // component into the top byte: 0x02010005 selects entry 5 of component 2 and steps on. An
    // index past the table wraps by the modulo.
    tables[t].index = (value & 0xFFFF) % gIspTables[t].entries;
    tables[t].autoIncrement = (value >> 16) & 1;
    tables[t].component = (u8)(value >> 24);
    return;
  }
  t = IspTableOfPort(offset, true);
  if (t >= 0) {
    TableWrite((u32)t, value);
    return;
  }
  SetWord(offset, value);
  // The write does not touch the part's version. UpdatePartVer has to run on the section before an
  // unforced copy between images can notice the change.
  MarkDirty(offset, 4);
}

// Reading a data port is not free of effects: with auto-increment set, the table's index steps on.
// An offset outside the bank gives 0, and a null pointer ends the call.
void CIspHWRegConfigVuno::ReadRegValue(u32 offset, u32* value) {
  offset &= ~3u;
  if (value == nullptr) return;
  if (offset >= kIspBankSize) {
    *value = 0;
    return;
  }
  if (hardware) {
    *value = Word(offset);
    return;
  }
  int t = IspTableOfPort(offset, false);
  if (t >= 0) {
    sTableRecord const& r = tables[t];
    *value = r.index | (u32)r.autoIncrement << 16 | (u32)r.component << 24;
    return;
  }
  t = IspTableOfPort(offset, true);
  if (t >= 0) {
    *value = TableRead((u32)t);
    return;
  }
  *value = Word(offset);
}

void CIspHWRegConfigVuno::LoadRegisterSettings(u32 const* list, u32 bytes) {
  if (list == nullptr || bytes < 8) return;
  // The list holds pairs of offset and value, and an odd last word is ignored: 20 bytes make two
  // pairs. The order counts, since an access port must be set before the data that follows it.
  for (u32 i = 0; i + 1 < bytes / 4; i += 2) WriteRegValue(list[i], list[i + 1]);
}

// The two kinds of object give different things: a bank view returns the address of the access
// port, an image the memory address of the first entry.
u64 CIspHWRegConfigVuno::GetTableBaseAddress(u32 t) {
  if (t >= kIspTableCount) return 0;
  if (hardware) return Live(bankIndex, gIspTables[t].access);
  return (u64)(uintptr_t)tables[t].data;
}

void CIspHWRegConfigVuno::SyncTableValueToRegSpace(u32 t) {
  if (hardware || image == nullptr || t >= kIspTableCount) return;
  sIspTable const& m = gIspTables[t];
  // Sets the access port word to entry 0 with auto-increment, in component 1 if there are several,
  // and the data port word to that entry's value. A register copy that passes over both ports then
  // stores a value the table holds anyway.
  image[m.access / 4] = m.components == 1 ? 0x10000u : 0x1010000u;
  image[m.access / 4 + 1] = tables[t].data ? tables[t].data[0] : 0;
}

void CIspHWRegConfigVuno::SyncWholeSectionTableValueToRegSpace(u32 section) {
  if (section >= kIspSectionCount) return;
  sIspSection const& s = gIspSections[section];
  for (u32 i = 0; i < s.tableCount; ++i) SyncTableValueToRegSpace(s.tables[i]);
}

void CIspHWRegConfigVuno::ResetTableCfg(u32 id) {
  // A number in the table range stands for the section that owns the table; any other is taken as
  // a section number.
  u32 s = id < kIspTableCount ? gIspTables[id].section : id;
  SyncWholeSectionTableValueToRegSpace(s);
}

// Serves the three AccessTable overloads, which differ in the width of the caller's entries.
// Writes widen to 32 bits and reads cut down to T. A count below the table's size leaves the
// remaining entries alone, and a larger one is refused.
template <typename T>
int CIspHWRegConfigVuno::Access(u32 t, T* buffer, u32 count, u32 component, bool write) {
  if (t >= kIspTableCount || buffer == nullptr) return -1;
  sIspTable const& m = gIspTables[t];
  if (count > m.entries) {
    LUMO_ERR("table %u holds %u entries, not %u\n", t, m.entries, count);
    return -1;
  }
  if (component > m.components) return -1;
  if (hardware) {
    u64 acc = Live(bankIndex, m.access);
    // Selects entry 0 with auto-increment, so the loop can use the one data port address for every
    // entry.
    lumoRegWrite32(acc, 0x10000u + (m.components > 1 ? component << 24 : 0u));
    if (write) {
      for (u32 i = 0; i < count; ++i) lumoRegWrite32(acc + 4, (u32)buffer[i]);
      tables[t].version = Stamp();
    } else {
      for (u32 i = 0; i < count; ++i) buffer[i] = (T)lumoRegRead32(acc + 4);
    }
    return 0;
  }
  sTableRecord& r = tables[t];
  if (r.buffer == nullptr) return -1;
  u32 stride = m.entries + 4;
  if (write) {
    // Callers write whole tables: a private copy starts from the shared contents.
    if (!MakePrivate(t, true)) return -1;
    r.version = Stamp();
    for (u32 c = 0; c < m.components; ++c) {
      // Component 0 stands for all components on a write; on a read, further down, it means the
      // first.
      if (m.components > 1 && component != 0 && c != component - 1) continue;
      for (u32 i = 0; i < count; ++i) r.data[c * stride + i] = (u32)buffer[i];
    }
  } else {
    u32 c = component == 0 ? 0 : component - 1;
    for (u32 i = 0; i < count; ++i) buffer[i] = (T)r.data[c * stride + i];
  }
  SyncTableValueToRegSpace(t);
  return 0;
}

int CIspHWRegConfigVuno::AccessTable(u32 t, u32* b, u32 n, u32, u32 c, bool w) { return Access(t, b, n, c, w); }
int CIspHWRegConfigVuno::AccessTable(u32 t, u16* b, u32 n, u32, u32 c, bool w) { return Access(t, b, n, c, w); }
int CIspHWRegConfigVuno::AccessTable(u32 t, u8* b, u32 n, u32, u32 c, bool w) { return Access(t, b, n, c, w); }

// ---- versions and comparison ----

void CIspHWRegConfigVuno::UpdatePartVer(u32 section) {
  if (section >= kIspSectionCount) return;
  sSectionRecord& r = sections[section];
  // An empty dirty range leaves the versions as they are, so a call without writes before it does
  // not cause needless copies.
  if (r.dirtyHigh < r.dirtyLow) return;
  sIspSection const& s = gIspSections[section];
  for (u32 i = 0; i < s.partCount; ++i) {
    sIspPart const& p = gIspParts[s.parts[i]];
    for (u32 k = 0; k < p.segmentCount; ++k)
      if (p.segments[k].start <= r.dirtyHigh && p.segments[k].last >= r.dirtyLow) {
        // Any overlap with the dirty range counts. Since that range spans from the lowest to the
        // highest write, a part between two writes gets a new version even if it was not changed;
        // this costs an extra copy but misses nothing.
        parts[s.parts[i]].version = Stamp();
        break;
      }
  }
  r.dirtyLow = 0xFFFFFFFFu;
  r.dirtyHigh = 0;
}

// Gives 1 for equal contents, the reverse of memcmp. Entries are compared per component because
// the gaps between them may hold old PIO headers. A table without memory, as on a bank view,
// counts as different.
int CIspHWRegConfigVuno::CmpTableFrom(CIspHWRegConfig* o, u32 t) {
  CIspHWRegConfigVuno* other = Vuno(o);
  if (t >= kIspTableCount || tables[t].data == nullptr || other->tables[t].data == nullptr) return 0;
  sIspTable const& m = gIspTables[t];
  for (u32 c = 0; c < m.components; ++c)
    if (memcmp(tables[t].data + c * (m.entries + 4), other->tables[t].data + c * (m.entries + 4), m.entries * 4) != 0)
      return 0;
  return 1;
}

int CIspHWRegConfigVuno::CmpSegmentFrom(CIspHWRegConfig* o, u32 range) {
  CIspHWRegConfigVuno* other = Vuno(o);
  // A bank view on either side counts as equal without a read. CmpSectionFrom turns such pairs
  // away before it gets here.
  if (hardware || other->hardware) return 1;
  if (range >= kIspRangeCount || image == nullptr || other->image == nullptr) return 0;
  sIspRange const& g = gIspRanges[range];
  return memcmp(image + g.start / 4, other->image + g.start / 4, g.size) == 0 ? 1 : 0;
}

int CIspHWRegConfigVuno::CmpSectionFrom(CIspHWRegConfig* o, u32 section, bool all) {
  CIspHWRegConfigVuno* other = Vuno(o);
  if (hardware || other->hardware || section >= kIspSectionCount) return 0;
  sIspSection const& s = gIspSections[section];
  for (u32 i = 0; i < s.rangeCount; ++i) {
    // Ranges marked dma are left out unless all is set, so two configurations that differ in those
    // alone compare as equal.
    if (!all && gIspRanges[s.ranges[i]].dma) continue;
    if (!CmpSegmentFrom(o, s.ranges[i])) return 0;
  }
  for (u32 i = 0; i < s.tableCount; ++i)
    if (!CmpTableFrom(o, s.tables[i])) return 0;
  return 1;
}

// ---- PIO ----

void CIspHWRegConfigVuno::PIOCompleteNotify(void* c) {
  CIspHWRegConfigVuno* self = static_cast<CIspHWRegConfigVuno*>(c);
  // Runs as the engine's completion callback and so uses the interrupt form of the signal;
  // PioWrite waits on this semaphore.
  if (self->writeDone) KS_ISRsignal(self->writeDone);
}

void CIspHWRegConfigVuno::PIOCompleteNotify2(void* c) {
  CIspHWRegConfigVuno* self = static_cast<CIspHWRegConfigVuno*>(c);
  if (self->readDone) KS_ISRsignal(self->readDone);
}

// A transfer the engine did not take (no free command slot) is given again
// once per tick for a while; a write that never gets a slot fails with a
// logged error instead of leaving the bank unwritten unnoticed.
int CIspHWRegConfigVuno::PioWrite(u32* list, u32 words, bool wait) {
  if (pPioDma == nullptr) return -1;
  for (u32 tries = 0;; ++tries) {
    // The callback is passed only if the caller waits. A signal from an unawaited transfer would
    // stay in the semaphore and let a later wait return before its own transfer was done.
    if (pPioDma->UpdatePIO(list, words, this, wait ? &PIOCompleteNotify : nullptr, true) == 0) break;
    if (tries >= kPioRetryTicks) {
      LUMO_ERR("PIO engine took no transfer for %u ticks: %u words not written\n", tries, words);
      return -1;
    }
    KS_delay(0, 1);
  }
  // Without wait the call returns once the transfer is accepted, and the list must stay unchanged
  // until the engine has read it.
  if (wait && writeDone) KS_wait(writeDone);
  return 0;
}

int CIspHWRegConfigVuno::PioRead(u32* list, u32 words, u32* destination, u32 destinationWords) {
  if (pPioDma == nullptr) return -1;
  for (u32 tries = 0;; ++tries) {
    if (pPioDma->ReadbackPIO(list, words, destination, destinationWords, this, &PIOCompleteNotify2, true, true) == 0)
      break;
    if (tries >= kPioRetryTicks) {
      LUMO_ERR("PIO engine took no read-back for %u ticks\n", tries);
      return -1;
    }
    KS_delay(0, 1);
  }
  // A read-back is waited for in every case, as the callers use the destination straight after.
  if (readDone) KS_wait(readDone);
  return 0;
}

int CIspHWRegConfigVuno::WriteRegisterFromPIOPackets(u32 const* packets, u32 words, u32, u32) {
  // Packets go to a bank view only and are sent as given, with their headers already in them. Zero
  // words count as success on any object.
  if (!hardware || words == 0 || packets == nullptr) return words == 0 ? 0 : -1;
  return PioWrite(const_cast<u32*>(packets), words, true);
}

// Each writable segment: the first word by the processor, the rest by one PIO
// write whose header stands in place of the first word (restored after).
void CIspHWRegConfigVuno::ReadWritableFromBank(u32 bank, u32 section) {
  if (hardware || image == nullptr || section >= kIspSectionCount || bank > 1) return;
  sSectionRecord const& r = sections[section];
  for (u32 i = 0; i < r.writableCount; ++i) {
    sSegment const& g = r.writable[i];
    // Read word by word by the processor, without PIO. Neither the versions nor the dirty range
    // change, so a later unforced copy takes no notice of these words.
    for (u32 w = 0; w < g.size / 4; ++w) image[g.start / 4 + w] = lumoRegRead32(Live(bank, g.start + 4 * w));
  }
}

int CIspHWRegConfigVuno::CopyRegistersToBank(CIspHWRegConfigVuno* src, u32 section) {
  // Brings the port words of the image up to date first, since the segments below may include
  // them.
  src->SyncWholeSectionTableValueToRegSpace(section);
  sSectionRecord const& r = src->sections[section];
  for (u32 i = 0; i < r.writableCount; ++i) {
    sSegment const& g = r.writable[i];
    u32 words = g.size / 4;
    if (words == 0 || src->image == nullptr) continue;
    u32* first = src->image + g.start / 4;
    lumoRegWrite32(Live(bankIndex, g.start), first[0]);
    u32 done = 1;
    while (done < words) {
      u32 n = words - done < CPIODMA::kMaxWords ? words - done : CPIODMA::kMaxWords;
      u32* at = first + done - 1;
      u32 saved = *at;
      // The header replaces the word just before the chunk, which has already been sent. For a
      // 10-word segment at 0x200 that fits one transfer, the processor writes 0x200, then the
      // header sits in word 0 and covers 9 words from 0x204.
      u32 header = CPIODMA::GeneratebackPIO(0, n, g.start + 4 * done + bankIndex * 0x100000, true, 0, nullptr);
      *at = header;
      int r2 = PioWrite(at, n + 1, true);
      if (*at != header) CLogger::Print("temp 0x%x srcReg 0x%x at addr %p\n", header, *at, (void*)at);
      *at = saved;
      if (r2 != 0) return -1;
      done += n;
    }
  }
  return 0;
}

int CIspHWRegConfigVuno::LoadTableIntoBank(CIspHWRegConfigVuno* src, u32 t, bool force, bool notifyLast) {
  sIspTable const& m = gIspTables[t];
  sTableRecord& mine = tables[t];
  sTableRecord const& theirs = src->tables[t];
  // Equal versions mean the bank already holds this table. Table versions of a bank view start out
  // fresh, so the first load goes through.
  if (!force && mine.version == theirs.version) return 0;
  if (theirs.data == nullptr) return -1;
  u32 bankBit = bankIndex * 0x100000;
  for (u32 c = 0; c < m.components; ++c) {
    u32* data = theirs.data + c * (m.entries + 4);
    u32 first = m.entries < CPIODMA::kMaxWords ? m.entries : CPIODMA::kMaxWords;
    // Three words in the gap before the entries make one list with them: a header for the access
    // port, the component select and a header for the data port. A table of 4 entries is sent as 3
    // + 4 = 7 words, and no entry has to be replaced.
    data[-3] = CPIODMA::GeneratebackPIO(0, 1, m.access + bankBit, false, 0, nullptr);
    data[-2] = 0x10000u + (m.components > 1 ? (c + 1) << 24 : 0u);
    data[-1] = CPIODMA::GeneratebackPIO(0, first, m.access + 4 + bankBit, false, 0, nullptr);
    bool last = c + 1 == m.components;
    // A table longer than one transfer must wait, because the next header overwrites the last word
    // of the chunk just sent. Otherwise the wait happens for the last component if notifyLast asks
    // for it, with tables 97 and 123 excepted.
    bool wait = first < m.entries || (notifyLast && last && t != 97 && t != 123);
    if (PioWrite(data - 3, first + 3, wait) != 0) return -1;
    for (u32 done = first; done < m.entries;) {
      u32 n = m.entries - done < CPIODMA::kMaxWords ? m.entries - done : CPIODMA::kMaxWords;
      // No new select is needed: the port's auto-increment carries on where the previous chunk
      // ended.
      u32* at = data + done - 1;
      u32 saved = *at;
      *at = CPIODMA::GeneratebackPIO(0, n, m.access + 4 + bankBit, false, 0, nullptr);
      int r = PioWrite(at, n + 1, true);
      *at = saved;
      if (r != 0) return -1;
      done += n;
    }
  }
  // Recorded after the last component, so a load that failed part way is tried again by the next
  // unforced call.
  mine.version = theirs.version;
  return 0;
}

int CIspHWRegConfigVuno::ReadTableFromBank(CIspHWRegConfigVuno* bank, u32 t) {
  sIspTable const& m = gIspTables[t];
  // The old entries need not be kept, as the loop below replaces all of them.
  if (!MakePrivate(t, false)) return -1;
  sTableRecord& r = tables[t];
  r.version = Stamp();
  u64 acc = Live(bank->bankIndex, m.access);
  u32 bankBit = bank->bankIndex * 0x100000;
  for (u32 c = 0; c < m.components; ++c) {
    u32* data = r.data + c * (m.entries + 4);
    lumoRegWrite32(acc, 0x10000u + (m.components > 1 ? (c + 1) << 24 : 0u));
    // The processor reads the first entry, which moves the port on to entry 1; the read-backs then
    // continue from there.
    data[0] = lumoRegRead32(acc + 4);
    for (u32 done = 1; done < m.entries;) {
      u32 n = m.entries - done < CPIODMA::kMaxWords ? m.entries - done : CPIODMA::kMaxWords;
      u32 header = CPIODMA::GeneratebackPIO(0, n, m.access + 4 + bankBit, false, 0, nullptr);
      u32* at = data + done - 1;
      u32 saved = *at;
      // The destination begins one word before the first wanted entry. That word belongs to an
      // entry read earlier, so it is saved and put back.
      int rr = PioRead(&header, 1, at, n);
      *at = saved;
      if (rr != 0) return -1;
      done += n;
    }
  }
  return 0;
}

// Between images the buffer is shared, from a bank it is read into a private one, and towards a
// bank it is sent by PIO. Between two banks nothing is done and 0 is returned.
int CIspHWRegConfigVuno::CopyTableFrom(CIspHWRegConfig* s, u32 t, bool force, bool notifyLast) {
  if (t >= kIspTableCount || s == nullptr) return -1;
  CIspHWRegConfigVuno* src = Vuno(s);
  int result = 0;
  if (!hardware && !src->hardware) {
    sTableRecord& mine = tables[t];
    sTableRecord const& theirs = src->tables[t];
    if (force || mine.version != theirs.version) {
      if (mine.buffer != theirs.buffer) {
        // Sharing replaces copying: this image becomes one more holder of the source's buffer and
        // gives up its own, which goes back to the pool if no one else holds it.
        if (theirs.buffer) theirs.buffer->references++;
        if (mine.buffer && --mine.buffer->references == 0) PoolReturn(gTablePools[t], mine.buffer);
      }
      // Takes over the data pointer and version together with the port's index, auto-increment and
      // component. Equal versions from here on mean the same contents.
      mine = theirs;
      u32 a = gIspTables[t].access;
      if (image && src->image) {
        image[a / 4] = src->image[a / 4];
        image[a / 4 + 1] = src->image[a / 4 + 1];
      }
    }
  } else if (!hardware && src->hardware) {
    result = ReadTableFromBank(src, t);
  } else if (hardware && !src->hardware) {
    result = LoadTableIntoBank(src, t, force, notifyLast);
  }
  SyncTableValueToRegSpace(t);
  return result;
}

// Between images shareAll decides whether result tables come along, and force overrides the
// version tests. Towards a bank, result tables are left out whatever the flags say.
int CIspHWRegConfigVuno::CopySectionFrom(CIspHWRegConfig* s, u32 section, bool notifyLast, bool shareAll, bool force) {
  if (section >= kIspSectionCount || s == nullptr) return -1;
  CIspHWRegConfigVuno* src = Vuno(s);
  if (hardware && src->hardware) return 0;
  sIspSection const& m = gIspSections[section];
  int result = 0;
  if (!hardware && !src->hardware) {
    if (image && src->image)
      for (u32 i = 0; i < m.partCount; ++i) {
        u32 p = m.parts[i];
        // Parts with the same version are skipped, which makes repeated copies cheap but relies on
        // UpdatePartVer having run after the writes.
        if (!force && parts[p].version == src->parts[p].version) continue;
        for (u32 k = 0; k < gIspParts[p].segmentCount; ++k) {
          sIspSegment const& g = gIspParts[p].segments[k];
          memcpy(image + g.start / 4, src->image + g.start / 4, g.size);
        }
        parts[p].version = src->parts[p].version;
      }
    for (u32 i = 0; i < m.tableCount; ++i) {
      u32 t = m.tables[i];
      if (gIspTables[t].result && !shareAll) continue;
      // A table that already shares the source's buffer needs no work. Once the buffers differ the
      // copy is forced, since the versions need not be compared any more.
      if (tables[t].buffer != src->tables[t].buffer || force) CopyTableFrom(src, t, true, false);
    }
    sections[section].dirtyLow = 0xFFFFFFFFu;
    sections[section].dirtyHigh = 0;
  } else if (!hardware && src->hardware) {
    if (image)
      for (u32 i = 0; i < m.partCount; ++i) {
        u32 p = m.parts[i];
        if (!force && parts[p].version == src->parts[p].version) continue;
        for (u32 k = 0; k < gIspParts[p].segmentCount; ++k) {
          sIspSegment const& g = gIspParts[p].segments[k];
          if (g.size < 4) continue;
          for (u32 w = 0; w < g.size / 4; ++w)
            image[g.start / 4 + w] = lumoRegRead32(Live(src->bankIndex, g.start + 4 * w));
        }
      }
    for (u32 i = 0; i < m.tableCount; ++i) {
      bool lastOne = i + 1 == m.tableCount;
      if (CopyTableFrom(src, m.tables[i], force, notifyLast && lastOne) != 0) result = -1;
    }
  } else {
    // The writable registers go out in full without a version test; the tables after them are
    // skipped one by one if their versions match.
    if (CopyRegistersToBank(src, section) != 0) return -1;
    int lastLoad = -1;
    // Looks for the last table that is not a result table, so that the completion wait falls on
    // one that can be sent. If the third of three tables is a result table, index 1 gets the wait.
    for (u32 i = 0; i < m.tableCount; ++i)
      if (!gIspTables[m.tables[i]].result) lastLoad = (int)i;
    for (u32 i = 0; i < m.tableCount; ++i) {
      u32 t = m.tables[i];
      if (gIspTables[t].result) continue;
      if (CopyTableFrom(src, t, force, notifyLast && (int)i == lastLoad) != 0) return -1;
    }
  }
  // Pipe selects are taken over by images but not written to a bank here; WritePipeSelToHW does
  // that as a separate step.
  if (!hardware)
    for (u32 i = 0; i < gIspPipeSelects[section].count; ++i) {
      u32 k = gIspPipeSelects[section].registers[i];
      pipeSelect[k] = src->pipeSelect[k];
    }
  return result;
}

// ---- reset, power, pipe selects ----

void CIspHWRegConfigVuno::ResetSection(u32 section) {
  // Works on images, and quietly does nothing while the default is missing or is still the bank 0
  // view.
  if (hardware || section >= kIspSectionCount || pDefaultHWRegValue == nullptr) return;
  CIspHWRegConfigVuno* d = Vuno(pDefaultHWRegValue);
  if (d->hardware || d == this || image == nullptr || d->image == nullptr) return;
  sIspSection const& m = gIspSections[section];
  for (u32 i = 0; i < m.rangeCount; ++i) {
    sIspRange const& g = gIspRanges[m.ranges[i]];
    // Ranges marked dma keep their present contents through a reset.
    if (g.dma) continue;
    memcpy(image + g.start / 4, d->image + g.start / 4, g.size);
  }
  for (u32 i = 0; i < m.tableCount; ++i) {
    u32 t = m.tables[i];
    sIspTable const& tt = gIspTables[t];
    // The reset copies the default's entries into a private buffer instead of sharing it. Only the
    // entries are copied, not the gaps that hold PIO headers.
    if (!MakePrivate(t, false) || d->tables[t].data == nullptr) continue;
    tables[t].version = Stamp();
    for (u32 c = 0; c < tt.components; ++c)
      memcpy(tables[t].data + c * (tt.entries + 4), d->tables[t].data + c * (tt.entries + 4), tt.entries * 4);
    SyncTableValueToRegSpace(t);
  }
}

void CIspHWRegConfigVuno::PowerOffSection(u32 section) {
  if (section >= kIspSectionCount) return;
  // Fresh stamps on a bank view make its tables differ from any configuration, so the next load
  // sends them again and does not trust contents from before the power-off.
  sections[section].version = Stamp();
  sIspSection const& m = gIspSections[section];
  for (u32 i = 0; i < m.tableCount; ++i) tables[m.tables[i]].version = Stamp();
}

void CIspHWRegConfigVuno::PowerOnSection(u32 section) { CLogger::Print("Section %d is Powered On now\n", section); }

void CIspHWRegConfigVuno::WritePipeSelToHW(u32 section, u32 bank) {
  if (bank >= 2 || section >= kIspSectionIdCount || section >= kIspSectionCount || pHWBank[bank] == nullptr) return;
  for (u32 i = 0; i < gIspPipeSelects[section].count; ++i) {
    u32 k = gIspPipeSelects[section].registers[i];
    // Goes through the bank view, whose WriteRegValue stores straight into the register. The
    // values come from pipeSelect, not from the image.
    pHWBank[bank]->WriteRegValue(kIspPipeSelectBase + 4 * k, pipeSelect[k]);
  }
}

void CIspHWRegConfigVuno::WriteMergeXFDToHW(u32 bank) {
  // Bit 31 is a request flag kept in memory and is stripped from the value written: 0x80000033
  // puts 0x33 into the register, while 0x33 alone writes nothing.
  if (bank >= 2 || !(merge & 0x80000000u)) return;
  lumoRegWrite32(Live(bank, kIspMergeRegister), merge & 0x7FFFFFFFu);
}

int CIspHWRegConfigVuno::ReadResultFromHW(u32 section, u32 bank) {
  // Result registers exist for section numbers up to kIspSectionIdCount, tables for those below
  // kIspSectionCount, hence the second test further down. A bank view cannot take results and
  // gives -1.
  if (hardware || image == nullptr || bank >= 2 || section >= kIspSectionIdCount) return -1;
  sIspResultGroup const& g = gIspResultGroups[section];
  for (u32 i = 0; i < g.count; ++i) {
    if (g.runs[i].size < 4) continue;
    for (u32 w = 0; w < g.runs[i].size / 4; ++w)
      image[g.runs[i].start / 4 + w] = lumoRegRead32(Live(bank, g.runs[i].start + 4 * w));
  }
  if (section >= kIspSectionCount || pHWBank[bank] == nullptr) return 0;
  sIspSection const& m = gIspSections[section];
  int result = 0;
  // Forced, as the hardware fills these tables itself and a version could not show it. One failed
  // table makes the result -1, but the rest are still read.
  for (u32 i = 0; i < m.tableCount; ++i)
    if (gIspTables[m.tables[i]].result && CopyTableFrom(pHWBank[bank], m.tables[i], true, true) != 0) result = -1;
  return result;
}

int CIspHWRegConfigVuno::DumpConfig(CBundle* bundle) {
  if (bundle == nullptr) {
    // The bundle never frees a file: a second dump into the same one would
    // find it full, so the default bundle is made afresh for each dump.
    delete pDumpBundle;
    pDumpBundle = new CBundle(kDumpDirs, kDumpFiles, dumpBundleBytes, "Config", 6);
    bundle = pDumpBundle;
  }
  if (bundle->Block() == nullptr || (!hardware && image == nullptr)) {
    LUMO_ERR("%s: no register image or no bundle to dump into\n", Name());
    return -1;
  }
  u32 dir = bundle->CreateDir("VunoConfig", 10, 0);
  u32 f = dir == CBundle::kFree ? CBundle::kFree : bundle->CreateFile("Bank", 4, kDumpImageBytes, dir, 0);
  if (f == CBundle::kFree) {
    LUMO_ERR("%s: no room in bundle %s for the register image\n", Name(), bundle->Name());
    return -1;
  }
  int result = 0;
  if (hardware) {
    u32 chunk[64];
    for (u32 o = 0; o < kDumpImageBytes; o += sizeof(chunk)) {
      // A bank is read in pieces of 64 words, 256 bytes, so that no buffer for the whole 64 KB is
      // needed.
      for (u32 i = 0; i < 64; ++i) chunk[i] = Word(o + 4 * i);
      bundle->WriteFile(f, sizeof(chunk), chunk, o, false);
    }
  } else {
    bundle->WriteFile(f, kDumpImageBytes, image, 0, false);
  }
  for (u32 t = 0; t < kIspTableCount; ++t) {
    sIspTable const& m = gIspTables[t];
    char name[16];
    lumo_snprintf(name, sizeof(name), "Table_%d", (int)t);
    u32 tf = bundle->CreateFile(name, sizeof(name), m.bytes, dir, 0);
    if (tf == CBundle::kFree) {
      LUMO_ERR("%s: no room in bundle %s for table %u\n", Name(), bundle->Name(), t);
      result = -1;
      // Leaves the loop but not the function, so the files written so far are still flushed and
      // the caller gets -1.
      break;
    }
    bundle->SetTag(tf, 0, t);
    bundle->SetTag(tf, 1, m.components);
    bundle->SetTag(tf, 2, m.entries);
    bundle->SetTag(tf, 3, m.access);
    bundle->SetTag(tf, 4, m.result);
    // Each component's entries, the header areas in front of them left out.
    // A hardware bank keeps no table contents: its files stay unwritten.
    if (tables[t].data == nullptr) continue;
    // The file packs the components without gaps: with 256 entries, component 1 starts at word 260
    // in memory but at byte 1024 in the file.
    for (u32 c = 0; c < m.components; ++c)
      bundle->WriteFile(tf, m.entries * 4, tables[t].data + c * (m.entries + 4), c * m.entries * 4, false);
  }
  bundle->FlushAll();
  return result;
}

void CIspHWRegConfigVuno::CheckTableInfo() {
  // Overwrites the entries of the tables it tests, so the bank's tables must be loaded again
  // before the next job. Mismatches and wrapped words are counted and logged; the call itself
  // returns nothing.
  checkMismatches = checkExtras = 0;
  if (!hardware) {
    LUMO_ERR("%s: the table check runs on a hardware bank only\n", Name());
    return;
  }
  for (u32 t = 0; t < kIspTableCount; ++t) {
    sIspTable const& m = gIspTables[t];
    // Result tables are left out, so their entries survive the check.
    if (m.result) continue;
    u64 const access = Live(bankIndex, m.access), data = access + 4;
    for (u32 c = 0; c < m.components; ++c) {
      u32 const select = 0x10000u | (m.components > 1 ? (c + 1) << 24 : 0u);
      lumoRegWrite32(access, select);
      // Entry i gets the low byte of its square, so entry 20 holds 400 & 0xFF = 0x90. The select
      // is written again before reading, to bring the port back to entry 0.
      for (u32 i = 0; i < m.entries; ++i) lumoRegWrite32(data, (i * i) & 0xFF);
      lumoRegWrite32(access, select);
      for (u32 i = 0; i < m.entries; ++i) {
        u32 v = lumoRegRead32(data);
        if (v == ((i * i) & 0xFF)) continue;
        ++checkMismatches;
        CLogger::Print("table %d comp %d item %d (0x%x 0x%x)\n", (int)t, (int)c, (int)i, v, (i * i) & 0xFF);
        KS_delay(0, 2);
      }
      // One word past the end: the pattern never holds 0xA5 (no square is 5
      // modulo 8), so wherever it shows up is where the port wrapped to.
      lumoRegWrite32(access, select);
      for (u32 i = 0; i < m.entries; ++i) lumoRegWrite32(data, (i * i) & 0xFF);
      lumoRegWrite32(data, 0xA5);
      lumoRegWrite32(access, select);
      for (u32 i = 0; i < m.entries; ++i) {
        u32 v = lumoRegRead32(data);
        if (v != 0xA5) continue;
        ++checkExtras;
        CLogger::Print("Extra : table %d Comp %d item %d (0x%x 0x%x)\n", (int)t, (int)c, (int)i, v, (i * i) & 0xFF);
      }
    }
    // The bank no longer holds what any configuration last loaded into it.
    tables[t].version = Stamp();
  }
}

void CIspHWRegConfigVuno::DumpSectionRegister(u32 section) {
  if (section >= kIspSectionCount) return;
  sIspSection const& m = gIspSections[section];
  u32 reads = 0, v = 0;
  // The limit of 20 words applies to all ranges of the section together, not to each. A two-tick
  // pause follows every read.
  for (u32 i = 0; i < m.rangeCount && reads < 20; ++i)
    for (u32 o = gIspRanges[m.ranges[i]].start; o <= gIspRanges[m.ranges[i]].last && reads < 20; o += 4, ++reads) {
      ReadRegValue(o, &v);
      KS_delay(0, 2);
    }
  for (u32 i = 0; i < m.tableCount; ++i) DumpTableRegister(m.tables[i]);
}

void CIspHWRegConfigVuno::DumpTableRegister(u32 t) {
  if (t >= kIspTableCount) return;
  u32 v = 0;
  // Selects entry 0 with auto-increment. On an image this moves the table's own port state, so a
  // position set earlier by the caller is lost.
  WriteRegValue(gIspTables[t].access, 0x10000);
  for (u32 i = 0; i < gIspTables[t].entries; ++i) {
    ReadRegValue(gIspTables[t].access + 4, &v);
    KS_delay(0, 2);
  }
}

// ---- PIO lists ----

u32 CIspHWRegConfigVuno::GetTablePIOSize(u32 t, u32* packets, u32 entries) {
  if (t >= kIspTableCount) return 0;
  sIspTable const& m = gIspTables[t];
  // Zero entries stand for the whole table. Each component needs two words for the select packet,
  // one header per chunk and its entries: 10 entries that fit one chunk take 2 + 1 + 10 = 13 words
  // in 2 packets.
  u32 e = entries ? entries : m.entries;
  u32 chunks = (e + CPIODMA::kMaxWords - 1) / CPIODMA::kMaxWords;
  if (packets) *packets = m.components * (chunks + 1);
  return m.components * (e + chunks + 2);
}

int CIspHWRegConfigVuno::GenTablePIOCfg(u32 t, u32* packets, u32* buffer, u32 roomBytes) {
  if (t >= kIspTableCount || buffer == nullptr || tables[t].data == nullptr) return -1;
  sIspTable const& m = gIspTables[t];
  // The room is checked for the whole table before the first word is written, so a refusal leaves
  // the buffer untouched.
  if (GetTablePIOSize(t, nullptr, 0) * 4 > roomBytes) return -1;
  u32 at = 0;
  for (u32 c = 0; c < m.components; ++c) {
    buffer[at++] = CPIODMA::GeneratebackPIO(0, 1, m.access, false, 0, nullptr);
    // Component numbers start at 1 in the top byte: c = 0 gives 0x1010000 and c = 1 gives
    // 0x2010000. The register offsets carry no bank bit, so the list addresses bank 0.
    buffer[at++] = m.components == 1 ? 0x10000u : 0x1010000u + (c << 24);
    u32* data = tables[t].data + c * (m.entries + 4);
    for (u32 done = 0; done < m.entries;) {
      u32 n = m.entries - done < CPIODMA::kMaxWords ? m.entries - done : CPIODMA::kMaxWords;
      buffer[at++] = CPIODMA::GeneratebackPIO(0, n, m.access + 4, false, 0, nullptr);
      memcpy(buffer + at, data + done, n * 4);
      at += n;
      done += n;
      // Added to the caller's count, not set, so that GenSectionPIOCfg can sum over several
      // tables. The caller must start it at 0.
      if (packets) (*packets)++;
    }
    if (packets) (*packets)++;
  }
  return (int)(at * 4);
}

// Returns the length of the list in bytes, registers first and tables after them. On -1 the buffer
// and the packet count may already hold part of the section and should be thrown away.
int CIspHWRegConfigVuno::GenSectionPIOCfg(u32 section, u32* packets, u32* buffer, u32 roomBytes) {
  if (section >= kIspSectionCount || buffer == nullptr || image == nullptr) return -1;
  sIspSection const& m = gIspSections[section];
  u32 at = 0, room = roomBytes / 4;
  for (u32 i = 0; i < m.partCount; ++i) {
    sIspPart const& p = gIspParts[m.parts[i]];
    for (u32 k = 0; k < p.segmentCount; ++k) {
      int n = CPIODMA::GenPIOOneWrite(buffer + at, room - at, image + p.segments[k].start / 4, p.segments[k].size / 4,
                                      p.segments[k].start);
      if (n < 0) return -1;
      // A segment needs one packet per started chunk, so the division rounds up.
      if (packets) *packets += (p.segments[k].size / 4 + CPIODMA::kMaxWords - 1) / CPIODMA::kMaxWords;
      at += (u32)n;
    }
  }
  for (u32 i = 0; i < m.tableCount; ++i) {
    // at and room count words while the table function takes and returns bytes, hence the factor
    // of 4 in both directions.
    int n = GenTablePIOCfg(m.tables[i], packets, buffer + at, (room - at) * 4);
    if (n < 0) return -1;
    at += (u32)n / 4;
  }
  return (int)(at * 4);
}
