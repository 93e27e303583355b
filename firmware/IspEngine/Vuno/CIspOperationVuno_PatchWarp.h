// The patch-warp operation: cuts a list of small patches out of an image
// with the warp engine and writes them one below the other into an output
// buffer. The patch positions come with the host primitive (uploaded into
// the warp table when the operation is built) or with each run (the input
// DMA's patch list).
#pragma once

#include "IspEngine/Vuno/CIspOperationVuno.h"

class CIspOperationVuno_PatchWarp : public CIspOperationVuno {
 public:
  enum : u32 {
    kKind = 5,
    kSource = 33,
    kSection = 37,
    kRegisters = 0x199E4,  // nine words: output size, control, patch size, table ports
    kTableAddress = 0x199FC,
    kTableData = 0x19A00,
    kWarpTable = 123,
    kRecordWords = 4,       // warp-table words a patch
    kMaxPatches = 2048,     // records the warp table holds
    kMaxListPatches = 2048, // entries of the patch-list table
    kTableAt = 64,          // the warp table's byte offset in the primitive
    kPatchWords = 64,
    kSuppliedPatchWords = 16,
    kInputDma = 115,
    kOutputDma = 116,
  };
  // Buffer slots of a run: the input image, its patch list (optional: u32
  // count, two u32 parameters, count u32 entries) and the output.
  enum : u32 { kSlotInput = 0, kSlotPatchList = 1, kSlotOutput = 2, kSlots = 3 };

  // From a host primitive of `bytes` bytes; `pioMemory` (optional) is a
  // block of GetPIOMemroySize() bytes the operation uses and never frees.
  // Ready() tells whether it was built whole.
  CIspOperationVuno_PatchWarp(char const* name, CObject* parent, u8 const* primitive, u32 bytes, void* pioMemory,
                              u32 blockBytes);
  ~CIspOperationVuno_PatchWarp() override;
  bool Ready() const { return built; }

  // PIO words (4 x the PIO size of the warp table + 104) and patch words
  // (64); returns their sum.
  static u32 GetPIOMemroySize(u32* pioWords, u32* patchWords);
  // Rebuilds from a (changed) primitive; with bit 0 of `mode` set the
  // operation keeps its memory and only regenerates. Ready() tells.
  void CommonInit(u8 const* primitive, u32 bytes, void* pioMemory, u32 blockBytes, u32 mode);

  // Binds nothing: a patch-warp run takes buffer descriptions; -1, so that
  // such a run is not started.
  int PrepareDMA(CISPLogicalDMAManagerVuno* dma, CBuffer** buffers, u32 count, bool disableFirst) override;
  // Binds the run's slots: 0, or -1 (logged) for an operation that is not
  // ready, a buffer off whole pixels or a patch list that does not fit its
  // buffer, the shared window or the patch-list table.
  int PrepareDMA(CISPLogicalDMAManagerVuno* dma, _sBufferInfo** buffers, u32 count, bool disableFirst) override;
  int RunTimeEstimateGet() override { return -1; }

  u32 Kind() const { return kKind; }
  u32 PatchCount() const { return patches; }
  u32 TableWords() const { return tableWords; }

 private:
  bool GenerateConfig(u8 const* primitive, u32 bytes);
  bool Bind(CISPLogicalDMAManagerVuno* m, u32 id, _sBufferInfo* b);

  bool built;
  u32 patches;
  u32 tableWords;  // warp-table words uploaded (4 x the patch count)
};
