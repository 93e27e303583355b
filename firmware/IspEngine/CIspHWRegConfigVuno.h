// Shadow register configurations of the ISP's two register banks. A
// configuration holds an image of one bank's 0x20000 bytes with version
// stamps per section, part and table; tables are shared between
// configurations by reference and copied on the first write. The two
// hardware banks are configurations too, so that copying a section from one
// configuration into another decides by their kinds whether to share, copy,
// read the hardware back or write it by PIO DMA.
#pragma once

#include <rtxcapi.h>

#include "IspEngine/CIspUUId.h"
#include "IspEngine/IspRegMap.h"
#include "lumo/CObject.h"

class CBundle;
class CPIODMA;

class CIspHWRegConfig : public CObject {
 public:
  CIspHWRegConfig(char const* name, CObject* parent, u32 bank, u32 hardware);
  ~CIspHWRegConfig() override;
  static CIspHWRegConfig* pHWBank[2];
  static CIspHWRegConfig* pDefaultHWRegValue;

  virtual void SyncTableValueToRegSpace(u32 table) = 0;
  virtual void SyncWholeSectionTableValueToRegSpace(u32 section) = 0;
  virtual u64 GetTableBaseAddress(u32 table) = 0;
  virtual u32 GetSectionIdFromOffset(u32 offset) = 0;
  // 0, or -1 when a write into a bank could not be done (the PIO engine
  // never took it); the section is then not in the bank.
  virtual int CopySectionFrom(CIspHWRegConfig* source, u32 section, bool notifyLast, bool shareAll, bool force) = 0;
  virtual int CopyTableFrom(CIspHWRegConfig* source, u32 table, bool force, bool notifyLast) = 0;
  virtual int AccessTable(u32 table, u32* buffer, u32 count, u32 unused, u32 component, bool write) = 0;
  virtual int AccessTable(u32 table, u16* buffer, u32 count, u32 unused, u32 component, bool write) = 0;
  virtual int AccessTable(u32 table, u8* buffer, u32 count, u32 unused, u32 component, bool write) = 0;
  virtual void WriteRegValue(u32 offset, u32 value) = 0;
  virtual void ReadRegValue(u32 offset, u32* value) = 0;
  virtual bool IsMemConfigReg(u32 offset) = 0;
  virtual int CheckRegValue(u32 offset, u32 expected);
  virtual void UpdatePartVer(u32 section) = 0;
  virtual void LoadRegisterSettings(u32 const* list, u32 bytes) = 0;
  virtual void ResetSection(u32 section) = 0;
  virtual void ResetTableCfg(u32 id) = 0;
  virtual void WritePipeSelToHW(u32 section, u32 bank) = 0;
  virtual void WriteMergeXFDToHW(u32 bank) = 0;
  virtual void DumpSectionRegister(u32 section) = 0;
  virtual void DumpTableRegister(u32 table) = 0;
  virtual int CmpTableFrom(CIspHWRegConfig* other, u32 table) = 0;
  virtual int CmpSegmentFrom(CIspHWRegConfig* other, u32 range) = 0;
  virtual int CmpSectionFrom(CIspHWRegConfig* other, u32 section, bool all) = 0;
  virtual int DumpConfig(CBundle*) { return -1; }
  virtual void CheckTableInfo() {}
  virtual int WriteRegisterFromPIOPackets(u32 const*, u32, u32, u32) { return -1; }
  virtual void ReadAllResultFromHW(u32, void*) {}
  virtual void PowerOffSection(u32 section) = 0;
  virtual void PowerOnSection(u32 section) = 0;
  // The results the hardware wrote into a section of a bank, read back.
  virtual int ReadResultFromHW(u32 section, u32 bank) = 0;
  // Non-zero for memory-to-memory operations that bring their own PIO list.
  virtual bool IsOperation() const { return false; }

  u32 Bank() const { return bankIndex; }
  bool IsHardware() const { return hardware != 0; }

 protected:
  u32 bankIndex;
  u32 hardware;
};

class CIspHWRegConfigVuno : public CIspHWRegConfig {
 public:
  enum : u32 { kMaxSegments = 8, kPioRetryTicks = 50 };
  struct sSegment {
    u64 address;  // the image's (or the bank's) address of the first byte
    u32 size;
    u32 start;  // register offset
  };
  struct sSectionRecord {
    u32 id, version, dirtyLow, dirtyHigh;
    u8 segmentCount, writableCount;
    sSegment segments[kMaxSegments];
    sSegment writable[kMaxSegments];
  };
  struct sTableBlock;  // a reference-counted table buffer of a table pool
  struct sTableRecord {
    u32 id;
    u32* data;
    sTableBlock* buffer;
    u32 index;
    u8 autoIncrement;
    u8 component;
    u32 version;
  };
  struct sPartVersion {
    u32 id, reserved, version;
  };

  CIspHWRegConfigVuno(char const* name, CObject* parent, u32 bank, u32 hardware);
  CIspHWRegConfigVuno(char const* name, CObject* parent, u32 bank, u32 hardware, bool light);
  ~CIspHWRegConfigVuno() override;
  // Whether construction got its section, table and part records: one that
  // did not is deleted by its maker.
  bool Ready() const;

  // Once, before any configuration: PIO driver, version counter, the table
  // and image pools in host shared memory, both banks and the default values.
  static int Init(u32 tableBuffers, u32 images);
  static void Destroy();
  // After a reset of the whole processor (a new board): forgets the set-up
  // without touching the memory it lived in.
  static void Forget();
  static bool staticInit;
  static CPIODMA* pPioDma;
  static CIspUUId* pUUId;
  // The configuration dump of DumpConfig (null): a register image and every
  // table; made afresh for each dump into it.
  static CBundle* pDumpBundle;

  void SyncTableValueToRegSpace(u32 table) override;
  void SyncWholeSectionTableValueToRegSpace(u32 section) override;
  u64 GetTableBaseAddress(u32 table) override;
  u32 GetSectionIdFromOffset(u32 offset) override { return IspSectionOfOffset(offset); }
  int CopySectionFrom(CIspHWRegConfig* source, u32 section, bool notifyLast, bool shareAll, bool force) override;
  // The registers a copy of this section into a hardware bank writes (its
  // writable runs), read from hardware bank `bank` into this image: a save
  // copy then puts back exactly what it read.
  void ReadWritableFromBank(u32 bank, u32 section);
  int CopyTableFrom(CIspHWRegConfig* source, u32 table, bool force, bool notifyLast) override;
  int AccessTable(u32 table, u32* buffer, u32 count, u32 unused, u32 component, bool write) override;
  int AccessTable(u32 table, u16* buffer, u32 count, u32 unused, u32 component, bool write) override;
  int AccessTable(u32 table, u8* buffer, u32 count, u32 unused, u32 component, bool write) override;
  void WriteRegValue(u32 offset, u32 value) override;
  void ReadRegValue(u32 offset, u32* value) override;
  bool IsMemConfigReg(u32 offset) override { return IspTableOfPort(offset, false) >= 0; }
  void UpdatePartVer(u32 section) override;
  void LoadRegisterSettings(u32 const* list, u32 bytes) override;
  void ResetSection(u32 section) override;
  void ResetTableCfg(u32 id) override;
  void WritePipeSelToHW(u32 section, u32 bank) override;
  void WriteMergeXFDToHW(u32 bank) override;
  void DumpSectionRegister(u32 section) override;
  void DumpTableRegister(u32 table) override;
  int CmpTableFrom(CIspHWRegConfig* other, u32 table) override;
  int CmpSegmentFrom(CIspHWRegConfig* other, u32 range) override;
  int CmpSectionFrom(CIspHWRegConfig* other, u32 section, bool all) override;
  // "VunoConfig": the file "Bank" (the image's first 64 KiB) and a tagged
  // file "Table_<id>" per table; 0, or -1 when the bundle lacked room.
  int DumpConfig(CBundle* bundle) override;
  // On a hardware bank: writes a pattern into every non-result table through
  // its ports, reads it back, then writes one word past the end and reports
  // where it lands. The tables' contents are lost (their stamps renewed).
  void CheckTableInfo() override;
  u32 checkMismatches = 0, checkExtras = 0;  // of the last CheckTableInfo
  int WriteRegisterFromPIOPackets(u32 const* packets, u32 words, u32, u32) override;
  void PowerOffSection(u32 section) override;
  void PowerOnSection(u32 section) override;
  int ReadResultFromHW(u32 section, u32 bank) override;

  // PIO lists of a section or table (for operations with their own lists):
  // bytes written, or -1 when the room cannot hold them.
  int GenSectionPIOCfg(u32 section, u32* packets, u32* buffer, u32 roomBytes);
  int GenTablePIOCfg(u32 table, u32* packets, u32* buffer, u32 roomBytes);
  static u32 GetTablePIOSize(u32 table, u32* packets, u32 entries);

  static void PIOCompleteNotify(void* config);
  static void PIOCompleteNotify2(void* config);

  // Writers that change the image directly widen the section's dirty range.
  void MarkDirty(u32 offset, u32 bytes);

  u32* Image() const { return image; }
  bool IsLight() const { return light != 0; }
  sSectionRecord const& Section(u32 s) const { return sections[s]; }
  sTableRecord const& Table(u32 t) const { return tables[t]; }
  u32 PartVersion(u32 p) const { return parts[p].version; }
  u32 PipeSelect(u32 k) const { return k < kIspPipeSelectCount ? pipeSelect[k] : 0; }
  void SetPipeSelect(u32 k, u32 value) {
    if (k < kIspPipeSelectCount) pipeSelect[k] = value;
  }
  u32 MergeWord() const { return merge; }
  void SetMergeWord(u32 w) { merge = w; }
  u32 TableReferences(u32 table) const;
  u32 PerTableWord(u32 t) const { return perTable[t]; }

 protected:
  // A PIO write of a packet list (waiting for it when asked) and a read-back:
  // 0, or -1 when the engine took neither.
  int PioWrite(u32* list, u32 words, bool wait);
  int PioRead(u32* list, u32 words, u32* destination, u32 destinationWords);

 private:
  void CommonInitialization(u32 bank, bool lightFlag);
  u32 Word(u32 offset) const;           // image or live register
  void SetWord(u32 offset, u32 value);  // image or live register
  bool MakePrivate(u32 table, bool keep);
  void TableWrite(u32 table, u32 value);
  u32 TableRead(u32 table);
  template <typename T>
  int Access(u32 table, T* buffer, u32 count, u32 component, bool write);
  int CopyRegistersToBank(CIspHWRegConfigVuno* src, u32 section);
  int LoadTableIntoBank(CIspHWRegConfigVuno* src, u32 table, bool force, bool notifyLast);
  int ReadTableFromBank(CIspHWRegConfigVuno* bank, u32 table);

  u32* image;
  u32 imageSize;
  sSectionRecord* sections;
  sTableRecord* tables;
  sPartVersion* parts;
  u32 sectionCount, sectionIdCount, tableCount;
  SEMA writeDone, readDone;
  u8 light;
  void* imageBlock;
  u32 pipeSelect[kIspPipeSelectCount];
  u32 merge;
  u32 perTable[kIspTableCount];
};
