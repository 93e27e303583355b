// Memory-to-memory ISP jobs. An operation is a register configuration that
// keeps no register image: it carries a ready list of PIO packets that
// program the blocks it uses, the data source that starts it, the data
// destinations it writes and the register sections it occupies. The engine
// server pushes the list into the granted bank, the job's logical DMAs are
// converted per section, the source is started, and on its completion the
// execution loop reads the operation's results back.
#pragma once

#include "IspEngine/CIspHWRegConfigVuno.h"

class CBuffer;
class CISPLogicalDMAManagerVuno;

// One buffer handed to an operation's PrepareDMA (48 bytes).
struct _sBufferInfo {
  u32 stride;  // line stride in bytes
  u32 reserved0;
  u64 address;
  u32 format, width, height;
  u32 reserved1;
  u64 alignedAddress;  // filled by PrepareDMA: the 64-byte aligned address given to the DMA
  u32 dmaId;           // filled by PrepareDMA: the logical DMA serving the buffer, 117 = none
  u8 set;              // the slot was set up by its filler
  u8 reserved2[3];
  void Info() const {}
};
static_assert(sizeof(_sBufferInfo) == 48);

// Where ReadAllResultFromHW puts results: up to four buffers, each with the
// part of it to fill (a negative signed offset: the whole buffer).
struct _sIspOperationResultAction {
  i32 signedOffset;
  u32 offset;  // bytes into the buffer
  u16 width, height;
  u8 reserved[72];
};
static_assert(sizeof(_sIspOperationResultAction) == 84);

struct _sIspOperationResultContext {
  u32 reserved;
  u32 count;
  u64 buffers[4];
  u32 sizes[4];  // bytes of each buffer
  _sIspOperationResultAction actions[4];
};

class CIspOperationVuno : public CIspHWRegConfigVuno {
 public:
  enum : u32 {
    kMaxDestinations = 25,
    kMaxSections = 40,
    kPacketWords = 4096,
    kNoSource = 255,
    kNoDma = 117,
    kRegisterBase = 0x12000000u,
  };
  CIspOperationVuno(char const* name, CObject* parent);
  ~CIspOperationVuno() override;

  bool IsOperation() const override { return true; }
  using CObject::Info;
  int Info() const override;

  // An operation is never edited register by register.
  u64 GetTableBaseAddress(u32) override { return 0; }
  int CmpTableFrom(CIspHWRegConfig*, u32) override { return 0; }
  int CmpSegmentFrom(CIspHWRegConfig*, u32) override { return 0; }
  int CmpSectionFrom(CIspHWRegConfig*, u32, bool) override { return 0; }
  void ResetSection(u32) override {}
  int CopyTableFrom(CIspHWRegConfig*, u32, bool, bool) override { return 0; }
  int CopySectionFrom(CIspHWRegConfig*, u32, bool, bool, bool) override { return 0; }
  void LoadRegisterSettings(u32 const*, u32) override {}
  void WriteRegValue(u32, u32) override {}
  void ReadRegValue(u32, u32* value) override {
    if (value != nullptr) *value = 0;
  }
  int AccessTable(u32, u32*, u32, u32, u32, bool) override { return 0; }
  int AccessTable(u32, u16*, u32, u32, u32, bool) override { return 0; }
  int AccessTable(u32, u8*, u32, u32, u32, bool) override { return 0; }
  void DumpSectionRegister(u32) override {}
  void DumpTableRegister(u32) override {}
  void ResetTableCfg(u32) override {}
  void UpdatePartVer(u32) override {}
  int DumpConfig(CBundle*) override { return 0; }
  void ReadAllResultFromHW(u32, void*) override {}
  int ReadResultFromHW(u32, u32) override { return 0; }

  // Binds a run's buffers to the engine's logical DMAs (disabling the DMAs
  // of the source and destinations first when asked): 0, or -1 when a buffer
  // cannot be bound (the operation must then not be run).
  virtual int PrepareDMA(CISPLogicalDMAManagerVuno* dma, CBuffer** buffers, u32 count, bool disableFirst) = 0;
  virtual int PrepareDMA(CISPLogicalDMAManagerVuno* dma, _sBufferInfo** buffers, u32 count, bool disableFirst) = 0;
  // The run-time estimate in ISP clocks, or -1 where none is kept.
  virtual int RunTimeEstimateGet() = 0;

  // Appends a write of `count` words to consecutive registers from the ISP
  // register address (0x1200_0000 + offset), in packets of at most 4,096
  // words: count + ceil(count / 4096) words, 0 for none or when `room` cannot
  // hold them (logged).
  static u32 GenPIOOneWrite(u32* destination, u32 room, u32 const* source, u32 count, u32 address);
  // Pushes the PIO list into a bank and waits for it: 0, or -1 when the PIO
  // engine did not take it. The list stays a bank-0 list.
  int WriteRegisterFromPIO(u32 bank);
  // Reads `count` words of a table of a bank from entry `start`: 0, or -1
  // for a table id or a destination that cannot be read into.
  int ReadTableRegisterFromPIO(u32 bank, u32 table, u32 start, u32 count, u32* destination);

  u32 DataSource() const { return source; }
  u32 DestinationCount() const { return destinationCount; }
  u32 Destination(u32 i) const { return i < destinationCount ? destinations[i] : 0; }
  u32 SectionCount() const { return sectionCount; }
  u32 SectionAt(u32 i) const { return i < sectionCount ? sectionList[i] : 0; }
  u32 const* PioList() const { return pio; }
  u32 PioUsed() const { return pioUsed; }
  bool MemoryReady() const { return pio != nullptr; }

 protected:
  // The PIO and patch lists: from the creator's block (PIO words first, the
  // patch list `patchAt` bytes in), else allocated in shared memory.
  bool TakeMemory(void* block, u32 pioWords, u32 patchWords, u32 patchAt);
  void FreeMemory();
  void ResetLists();
  void AddDestination(u32 d);
  void AddSection(u32 s);
  // Appends a register block to the PIO list; false (logged) when the list
  // is full.
  bool Write(u32 offset, u32 const* words, u32 count);
  // Sets every packet's bank.
  void SetListBank(u32 bank);
  // Gives DMA `dma` the run's patch list `list` (host memory: u32 count, two
  // u32 parameters, count u32 entries), or none for a null list: 0, or -1
  // (logged; the DMA then has no list and is disabled) for a list that is
  // empty, holds more than `maxEntries` entries or does not lie in the
  // shared window and in its buffer (stride x height bytes, when given).
  int BindPatchList(CISPLogicalDMAManagerVuno* dma, u32 id, _sBufferInfo const* list, u32 maxEntries);

  u32 source;
  u32 destinationCount;
  u32 destinations[kMaxDestinations];
  u32 sectionCount;
  u32 sectionList[kMaxSections];
  u32* pio;
  u32 pioCapacity, pioUsed;
  u32* patch;
  u32 patchCapacity, patchUsed;
  bool supplied;
  u32 handle;
  bool overflow;
};
