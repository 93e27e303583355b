/*
 * Keeps the face-detection register settings either as a 162-word image in shared memory or as a
 * view of one live bank, and copies sections between them. Init makes the two bank views and a
 * default image read from bank 0; images made later start as copies of that default. The hardware
 * flags of the two sides pick the direction of a copy, and between two banks nothing is moved.
 * Images come from a fixed pool and return to it in the destructor, so image objects belong
 * between Init and Destroy.
 */
#include "IspEngine/CIspFDRegConfigVuno.h"

#include <string.h>

#include "IspEngine/CIspUUId.h"
#include "lumo/CFifo.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

CIspFDRegConfig* CIspFDRegConfig::pHWBank[2] = {nullptr, nullptr};
CIspFDRegConfig* CIspFDRegConfig::pDefaultHWRegValue = nullptr;
bool CIspFDRegConfigVuno::staticInit = false;

extern "C" uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address);

namespace {
constexpr u64 kShared = 0x212680000ull, kPerBank = 0x212680300ull, kControl = 0x212617000ull,
              kBankRegister = 0x212617030ull, kExtra = 0x212617034ull;
constexpr u32 kTag = 0x4644434F;  // 'FDCO'
CFifo* gPool;
void* gMemory;
u32 gHandle;

// Address of the register image word w mirrors in bank b.
u64 Register(u32 w, u32 b) {
  // Words 0 to 63 and 128 to 137 reach the same registers whichever bank is given; the others
  // depend on b. Word 70 in bank 1, for example, is 0x212680300 + 0x100 + 4 * 6 = 0x212680418.
  if (w < 64) return kShared + 4ull * w;
  if (w < 128) return kPerBank + 0x100ull * b + 4ull * (w - 64);
  if (w < 137) return kControl + 4ull * (w - 128);
  if (w == 137) return kExtra;
  u64 base = b ? 0x21261F000ull : 0x21261E000ull;
  if (w < 159) return base + 4ull * (w - 138);
  // The last three words sit 0x100 above the bank's base, so word 160 of bank 0 is 0x21261E104.
  return base + 0x100 + 4ull * (w - 159);
}
}  // namespace

CIspFDRegConfig::CIspFDRegConfig(char const* name, CObject* parent, u32 bank, u32 hw)
    : CObject(name, parent), bankIndex(bank), hardware(hw) {}

// The count must include one image for the default configuration, which keeps it until Destroy.
// With a count of 0 the default's constructor would wait for an image without end.
int CIspFDRegConfigVuno::Init(u32 images) {
  if (staticInit) return 0;
  // Each image starts on a 64-byte boundary: 648 bytes round up to a stride of 704. The 64 bytes
  // added to the allocation make room for moving its start up to such a boundary.
  u64 stride = (kImageBytes + 63) & ~63ull;
  gMemory = CSharedMemory::Malloc(stride * images + 64, kTag, 0, &gHandle, 0, "CIspFDRegConfigVuno", 143);
  if (gMemory == nullptr) return -1;
  u8* p = reinterpret_cast<u8*>(BSP_SHARED_CACHED_VIRTUAL_VP(((uintptr_t)gMemory + 63) & ~(uintptr_t)63));
  gPool = new CFifo(images ? images : 1);
  staticInit = true;
  // What the heap had no room for leaves nothing half-made behind.
  if (gPool == nullptr || !gPool->Ready()) {
    CLogger::Print("CIspFDRegConfigVuno: no memory for the image pool\n");
    Destroy();
    return -1;
  }
  for (u32 i = 0; i < images; ++i) gPool->Put(p + i * stride);
  pHWBank[0] = new CIspFDRegConfigVuno("DefaultFDVunoHWBank0", CRoot::Instance(), 0, 1);
  pHWBank[1] = new CIspFDRegConfigVuno("DefaultFDVunoHWBank1", CRoot::Instance(), 1, 1);
  // Bank 0 stands in as the default while the real one is built, so that the constructor on the
  // next line fills the new image from the live registers.
  pDefaultHWRegValue = pHWBank[0];
  pDefaultHWRegValue = new CIspFDRegConfigVuno("DefaultFDVunoHWRegValue", CRoot::Instance(), 0, 0);
  if (pHWBank[0] == nullptr || pHWBank[1] == nullptr || pDefaultHWRegValue == nullptr ||
      !pHWBank[0]->InTree() || !pHWBank[1]->InTree() || !pDefaultHWRegValue->InTree()) {
    CLogger::Print("CIspFDRegConfigVuno: no memory for the default configurations\n");
    Destroy();
    return -1;
  }
  return 0;
}

// The configurations go first because the default's destructor puts its image back into the pool,
// and the pool goes before the shared memory its entries point into.
void CIspFDRegConfigVuno::Destroy() {
  if (!staticInit) return;
  delete pDefaultHWRegValue;
  delete pHWBank[0];
  delete pHWBank[1];
  pDefaultHWRegValue = pHWBank[0] = pHWBank[1] = nullptr;
  staticInit = false;
  delete gPool;
  gPool = nullptr;
  if (gMemory) CSharedMemory::Free(gMemory, gHandle);
  gMemory = nullptr;
}

// Drops the pointers without deleting or freeing anything, so that the next Init starts from
// nothing.
void CIspFDRegConfigVuno::Forget() {
  staticInit = false;
  pDefaultHWRegValue = pHWBank[0] = pHWBank[1] = nullptr;
  gPool = nullptr;
  gMemory = nullptr;
}

CIspFDRegConfigVuno::CIspFDRegConfigVuno(char const* name, CObject* parent, u32 bank, u32 hw)
    : CIspFDRegConfig(name, parent, bank, hw), image(nullptr) {
  sema = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  // A bank view needs no image. An image object waits here, one tick at a time, until the pool has
  // one free, so the constructor can block its task.
  if (!hw && gPool != nullptr) {
    while ((image = static_cast<u32*>(gPool->Get())) == nullptr) KS_delay(0, 1);
    memset(image, 0, kImageBytes);
  }
  for (u32 s = 0; s < 4; ++s) versions[s] = IspFreshStamp();
  if (!hw && pDefaultHWRegValue != nullptr && pDefaultHWRegValue != this)
    for (u32 s = 0; s < 4; ++s) CopySectionFrom(pDefaultHWRegValue, s, true, true, false);
}

CIspFDRegConfigVuno::~CIspFDRegConfigVuno() {
  if (image && gPool) gPool->Put(image);
  if (sema && CSemaphorePool::instance) CSemaphorePool::instance->Return(sema);
}

u32 CIspFDRegConfigVuno::Read(u32 w) const { return lumoRegRead32(Register(w, bankIndex)); }
void CIspFDRegConfigVuno::Write(u32 w, u32 v) { lumoRegWrite32(Register(w, bankIndex), v); }

// A null source, a section above 1 or a copy from bank to bank returns 0 with nothing done; -1
// means that an image is missing. The two unnamed flags have no effect.
int CIspFDRegConfigVuno::CopySectionFrom(CIspFDRegConfig* s, u32 section, bool, bool, bool control) {
  if (s == nullptr || section > 1) return 0;
  CIspFDRegConfigVuno* src = static_cast<CIspFDRegConfigVuno*>(s);
  if (hardware && src->hardware) return 0;
  if (!hardware && !src->hardware) {
    if (image == nullptr || src->image == nullptr) return -1;
    if (section == 0)
      memcpy(image, src->image, 256);
    else
      memcpy(image + 64, src->image + 64, kImageBytes - 256);
  } else if (!hardware) {
    if (image == nullptr) return -1;
    if (section == 0) {
      for (u32 w = 0; w < 64; ++w) image[w] = src->Read(w);
    } else {
      // The control block is read into the image on request only; without the flag words 128 to
      // 137 keep their old values.
      if (control)
        for (u32 w = 128; w <= 137; ++w) image[w] = src->Read(w);
      for (u32 w = 138; w < 162; ++w) image[w] = src->Read(w);
      for (u32 w = 64; w < 128; ++w) image[w] = src->Read(w);
    }
  } else {
    if (src->image == nullptr) return -1;
    if (section == 0) {
      for (u32 w = 0; w < 64; ++w) Write(w, src->image[w]);
    } else if (control) {
      // Towards a bank the flag chooses one half of section 1: with it the control block is
      // written, without it the per-bank registers. Loading the whole section takes two calls.
      for (u32 w = 128; w < 136; ++w) Write(w, src->image[w]);  // the ninth word is read only
      Write(137, src->image[137]);
      lumoRegWrite32(kBankRegister, bankIndex ? 2u : 0u);
    } else {
      for (u32 w = 138; w < 162; ++w) Write(w, src->image[w]);
      for (u32 w = 64; w < 128; ++w) Write(w, src->image[w]);
    }
  }
  return 0;
}

void CIspFDRegConfigVuno::ResetSection(u32 section) {
  if (pDefaultHWRegValue != nullptr && pDefaultHWRegValue != this)
    CopySectionFrom(pDefaultHWRegValue, section, true, true, false);
}

void CIspFDRegConfigVuno::ReadResultFromHW(u32, u32) {
  if (image == nullptr) return;
  // Words 128 to 137 map to the same registers for both banks, so the object's bank makes no
  // difference here.
  for (u32 w = 128; w <= 137; ++w) image[w] = lumoRegRead32(Register(w, bankIndex));
}
