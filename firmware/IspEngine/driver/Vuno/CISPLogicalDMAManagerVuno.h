// Logical DMAs: the firmware's record of each memory port of the ISP blocks
// (size, stride, buffer, format, enable), converted into the register words
// of the port's DMA register block when a job is prepared; the manager
// holds the 117 ISP DMAs and the 10 face-detection DMAs of one engine client.
#pragma once

#include "IspEngine/IspRegMap.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "lumo/CObject.h"

class CBundle;

class CISPLogicalDMA : public CObject {
 public:
  CISPLogicalDMA(char const* name, CObject* parent);
  virtual void Enable(bool on) { enable = on ? 1 : 0; }

  u32 offset;
  u8 mode = 1, enable = 0;
  u32 unused = 0xFFFFFFFFu;
  u8 flag1 = 0, flag2 = 0, flag3 = 0;  // control bits 18, 19, 17
  u16 width = 640, height = 480;
  u8 sizeValid = 0;  // width, height and format set by a block driver
  u32 stride = 640;
  u32 startOffset = 0, secondOffset = 0;
  u16 field4 = 0, field16 = 0, window[4] = {0, 0, 0, 0};
  u32 planeOffset = 0;
  u8 type4Flags[2] = {0, 0};
  u32 format = 0, formatBit = 0;
  u32 allocHigh2 = 0, allocLow2 = 0, allocHigh1 = 0, allocLow1 = 0;
  u32 defaultFirstWord = 0, defaultFourthWord = 0;
  u64 buffer = 0x80000000ull;  // none
};

class CISPLogicalDMAVuno : public CISPLogicalDMA {
 public:
  CISPLogicalDMAVuno(char const* name, CObject* parent, u32 id);
  void Enable(bool on) override;
  // Appends the block's words (and its patch table) to the action; -1 with
  // nothing appended when they do not fit whole or an enabled DMA points
  // outside the shared window.
  int Convert2HWAction(CISPRegAction* action);
  // The words Convert2HWAction writes at the block: returns the count.
  u32 BlockWords(u32* words) const;
  void GetDmaInfo(u32* addressOffset, u32* flag) const;
  void SetupPatchDma(bool on, u32 a, u32 b, u32 c, u32 const* table, u32 bytes);
  void Dump2(bool bank1) const;
  // An enabled DMA's buffer (height x stride bytes) as the bundle file
  // "dma_<id>" with its settings in the tags; -1 when it cannot be written.
  int Dump(CBundle* bundle, u32 directory) const;
  u64 Bytes() const { return (u64)height * stride; }

  u32 id, type, sizeShift;
  bool hasPatch;
  u32 patchSlot;
  bool patchEnable = false;
  u32 patchA = 0, patchB = 0, patchC = 0;
  u32 const* patchTable = nullptr;
  u32 patchBytes = 0;
};

class CISPLogicalFDDMAVuno : public CISPLogicalDMA {
 public:
  CISPLogicalFDDMAVuno(char const* name, CObject* parent, u32 index);
  void WriteToHW(u32 bank);
  void GetDmaInfo(u32* addressOffset, u32* flag) const;
  int Dump(CBundle* bundle, u32 directory) const;
  u32 index;
};

class CISPLogicalDMAManagerVuno : public CObject {
 public:
  enum : u32 { kActions = 7488 };
  CISPLogicalDMAManagerVuno(char const* name, CObject* parent);
  ~CISPLogicalDMAManagerVuno() override;
  CISPLogicalDMAVuno* GetDma(u32 id);
  CISPLogicalFDDMAVuno* GetFDDma(u32 index);
  void DisableAllDMABySection(u32 section);
  void DisableAllDMABySource(u32 source);
  void DisableAllDMAByDestination(u32 destination);
  // The section's DMAs into the register action, whole or (-1) not at all.
  int Convert2HWActionForSection(u32 section);
  u64 GetWholeDMASizeBySection(u32 section);
  void WriteFDDmasToHW(u32 bank);
  // The register action's array, and the buffers of a section's DMAs, into a
  // bundle directory; -1 when some of it did not fit.
  int DumpAction(CBundle* bundle, u32 directory);
  int DumpDMABySection(u32 section, CBundle* bundle, u32 directory);
  CISPRegAction* Action() { return action; }

 private:
  CISPLogicalDMAVuno* dmas[kIspDmaCount];
  CISPLogicalFDDMAVuno* fdDmas[kIspFDDmaCount];
  CISPRegAction* action;
  u32* patchMemory;
  u32 patchHandle;
  u32 patchBytes;
};
