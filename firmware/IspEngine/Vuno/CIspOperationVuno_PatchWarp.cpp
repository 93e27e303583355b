#include "IspEngine/Vuno/CIspOperationVuno_PatchWarp.h"

#include <string.h>

#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "lumo/CLogger.h"

namespace {
u32 PrimWord(u8 const* p, u32 i) {
  u32 v;
  memcpy(&v, p + 4 * i, 4);
  return v;
}
u32 PioWordsFigure() { return 4 * CIspHWRegConfigVuno::GetTablePIOSize(CIspOperationVuno_PatchWarp::kWarpTable, nullptr, 0) + 104; }
}  // namespace

CIspOperationVuno_PatchWarp::CIspOperationVuno_PatchWarp(char const* name, CObject* parent, u8 const* primitive,
                                                         u32 bytes, void* pioMemory, u32 blockBytes)
    : CIspOperationVuno(name, parent), built(false), patches(0), tableWords(0) {
  CommonInit(primitive, bytes, pioMemory, blockBytes, 0);
}

CIspOperationVuno_PatchWarp::~CIspOperationVuno_PatchWarp() { FreeMemory(); }

u32 CIspOperationVuno_PatchWarp::GetPIOMemroySize(u32* pioWords, u32* patchWords) {
  u32 p = PioWordsFigure();
  if (pioWords != nullptr) *pioWords = p;
  if (patchWords != nullptr) *patchWords = kPatchWords;
  return p + kPatchWords;
}

void CIspOperationVuno_PatchWarp::CommonInit(u8 const* primitive, u32 bytes, void* pioMemory, u32 blockBytes,
                                            u32 mode) {
  built = false;
  patches = tableWords = 0;
  if ((mode & 1) && MemoryReady()) {
    ResetLists();
  } else {
    // A creator's block holds a quarter of the allocated figure in words,
    // then the patch list's 16 words.
    u32 figure = PioWordsFigure();
    bool ok;
    if (pioMemory != nullptr) {
      if (blockBytes < figure + 4 * kSuppliedPatchWords) {
        LUMO_ERR("%s: a %u-byte block cannot hold its PIO and patch lists\n", Name(), blockBytes);
        FreeMemory();
        return;
      }
      ok = TakeMemory(pioMemory, figure / 4, kSuppliedPatchWords, figure);
    } else {
      ok = TakeMemory(nullptr, figure, kPatchWords, 4 * figure);
    }
    if (!ok) return;
  }
  source = kSource;
  AddSection(kSection);
  built = GenerateConfig(primitive, bytes);
}

bool CIspOperationVuno_PatchWarp::GenerateConfig(u8 const* p, u32 bytes) {
  if (p == nullptr || bytes < kTableAt) {
    LUMO_ERR("%s: primitive of %u bytes has no patch-warp record\n", Name(), bytes);
    return false;
  }
  u32 const control = PrimWord(p, 0), width = PrimWord(p, 1), height = PrimWord(p, 2);
  u32 const count = (control >> 16) & 0xFFF;
  bool const upload = !(control & 1);
  // The engine's size fields hold 6 bits: a larger patch would be cut at
  // another size than the output layout gives.
  if (width == 0 || width > 63 || height == 0 || height > 63) {
    LUMO_ERR("%s: patch size %u x %u outside 1..63\n", Name(), width, height);
    return false;
  }
  if (count > kMaxPatches) {
    LUMO_ERR("%s: %u patches are beyond the warp table's %u\n", Name(), count, (u32)kMaxPatches);
    return false;
  }
  if (upload && kTableAt + (u64)kRecordWords * 4 * count > bytes) {
    LUMO_ERR("%s: the warp table of %u patches lies beyond the %u-byte primitive\n", Name(), count, bytes);
    return false;
  }
  patches = count;
  u32 w[9] = {};
  w[0] = (width & 0x3FFF) | ((height * count) << 15);
  w[4] = control & 0x1FFF0171u;
  w[5] = (width & 63) | (height & 63) << 8 | (PrimWord(p, 3) & 63) << 16 | (PrimWord(p, 4) & 63) << 24;
  if (!Write(kRegisters, w, 9)) return false;
  if (!upload) return true;
  // The table address, then its words to the data port, which advances by
  // itself: every packet addresses the port.
  u32 const words = kRecordWords * count;
  u32 const need = 2 + words + (words + CPIODMA::kMaxWords - 1) / CPIODMA::kMaxWords;
  if (pioUsed + need > pioCapacity) {
    LUMO_ERR("%s: no room for the %u-word warp table\n", Name(), words);
    return false;
  }
  pio[pioUsed++] = CPIODMA::GeneratebackPIO(0, 1, kTableAddress, false, 0, nullptr);
  pio[pioUsed++] = 0x10000u;
  for (u32 done = 0; done < words;) {
    u32 n = words - done < CPIODMA::kMaxWords ? words - done : (u32)CPIODMA::kMaxWords;
    pio[pioUsed++] = CPIODMA::GeneratebackPIO(0, n, kTableData, false, 0, nullptr);
    memcpy(pio + pioUsed, p + kTableAt + 4 * done, 4 * n);
    pioUsed += n;
    done += n;
  }
  tableWords = words;
  return true;
}

// A frame buffer carries neither the patch size nor a patch list: the
// buffer form binds nothing, and answers -1 so that no run is started on
// DMAs left from another.
int CIspOperationVuno_PatchWarp::PrepareDMA(CISPLogicalDMAManagerVuno*, CBuffer**, u32, bool) { return -1; }

bool CIspOperationVuno_PatchWarp::Bind(CISPLogicalDMAManagerVuno* m, u32 id, _sBufferInfo* b) {
  CISPLogicalDMAVuno* d = m->GetDma(id);
  if (d == nullptr) return false;
  if (b == nullptr) {
    d->Enable(false);
    return true;
  }
  u64 aligned = b->address & ~63ull;
  d->buffer = aligned;
  d->startOffset = (u32)(b->address - aligned);  // one byte a pixel
  d->width = (u16)b->width;
  d->height = (u16)b->height;
  d->stride = b->stride;
  d->format = 0;
  d->sizeValid = 1;
  d->Enable(true);
  b->alignedAddress = aligned;
  b->dmaId = id;
  return true;
}

int CIspOperationVuno_PatchWarp::PrepareDMA(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count,
                                            bool disableFirst) {
  if (m == nullptr || b == nullptr || !built) return -1;
  if (disableFirst) m->DisableAllDMABySource(source);
  auto slot = [&](u32 i) -> _sBufferInfo* { return i < count ? b[i] : nullptr; };
  for (u32 i = 0; i < count; ++i)
    if (b[i] != nullptr) b[i]->alignedAddress = 0, b[i]->dmaId = kNoDma;
  if (!Bind(m, kInputDma, slot(kSlotInput)) || !Bind(m, kOutputDma, slot(kSlotOutput))) return -1;
  return BindPatchList(m, kInputDma, slot(kSlotPatchList), kMaxListPatches);
}
