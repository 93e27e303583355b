#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "lumo/CBundle.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoException.h"
#include "lumo/lumoRegs.h"

extern "C" uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address);

namespace {
constexpr u32 kTag = 0x50444D41;  // 'PDMA'
struct sPatchSlot {
  u32 dma, reg, table, entries;
};
constexpr sPatchSlot kPatch[3] = {{99, 0x14568, 116, 128}, {105, 0x146B8, 117, 2048}, {115, 0x199D4, 122, 2048}};

// A DMA's buffer, height x stride bytes read in place, as a tagged bundle file.
int DumpBuffer(CBundle* bundle, u32 directory, u32 id, u64 buffer, u32 height, u32 stride, u32 infoOffset,
               u32 infoFlag) {
  if (bundle == nullptr) return -1;
  u64 const bytes = (u64)height * stride;
  if (bytes > 0xFFFFFFFFull || (bytes != 0 && !board_in_shared_window(buffer, bytes))) {
    CLogger::Print("DMA %u: buffer %#llx [%llu bytes] cannot be dumped: outside the shared window\n", id,
                   (unsigned long long)buffer, (unsigned long long)bytes);
    return -1;
  }
  char name[16];
  lumo_snprintf(name, sizeof(name), "dma_%d", (int)id);
  u32 f = bundle->CreateFile(name, sizeof(name), (u32)bytes, directory, 0);
  if (f == CBundle::kFree) {
    CLogger::Print("DMA %u: no room in the bundle for its %llu bytes\n", id, (unsigned long long)bytes);
    return -1;
  }
  bundle->SetTag(f, 0, id);
  bundle->SetTag(f, 1, stride);
  bundle->SetTag(f, 2, height);
  bundle->SetTag(f, 3, infoOffset);
  bundle->SetTag(f, 4, infoFlag);
  return bytes ? bundle->WriteFile(f, (u32)bytes, reinterpret_cast<void const*>((uintptr_t)buffer), 0, false) : 0;
}

u32 Physical(u64 address) { return (u32)(bsp_physical_base_get() + (address & 0x7FFFFFFFu)); }
// Input blocks by size: 0x24 type 0, 0x18 type 1, 0x2C type 2, 0x20 type 3;
// output blocks: 0x30 type 4, 0x18 type 5, 0x40 type 6, 0x20 type 7.
u32 TypeOf(u32 id) {
  for (u32 r = 0; r < kIspRangeCount; ++r) {
    sIspRange const& g = gIspRanges[r];
    if (!g.dma || g.start != gIspDmaBlocks[id].offset) continue;
    switch (g.size) {
      case 0x24: return g.direction ? 0 : 255;
      case 0x18: return g.direction ? 1 : 5;
      case 0x2C: return g.direction ? 2 : 255;
      case 0x20: return g.direction ? 3 : 7;
      case 0x30: return g.direction ? 255 : 4;
      case 0x40: return g.direction ? 255 : 6;
      default: return 255;
    }
  }
  return 255;
}
}  // namespace

CISPLogicalDMA::CISPLogicalDMA(char const* name, CObject* parent) : CObject(name, parent), offset(0) {}

CISPLogicalDMAVuno::CISPLogicalDMAVuno(char const* name, CObject* parent, u32 dmaId)
    : CISPLogicalDMA(name, parent), id(dmaId < kIspDmaCount ? dmaId : 0) {
  offset = gIspDmaBlocks[id].offset;
  type = TypeOf(id);
  sizeShift = (id == 25 || id == 26 || id == 33 || id == 34 || id == 39 || id == 40 || id == 47 || id == 48) ? 2
              : (id == 43 || id == 51)                                                                       ? 1
                                                                                                             : 0;
  hasPatch = false;
  patchSlot = 0;
  for (u32 s = 0; s < 3; ++s)
    if (kPatch[s].dma == id) hasPatch = true, patchSlot = s;
  CIspHWRegConfig* d = CIspHWRegConfig::pDefaultHWRegValue;
  if (d != nullptr) {
    u32 w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    d->ReadRegValue(offset, &w0);
    d->ReadRegValue(offset + 4, &w1);
    d->ReadRegValue(offset + 8, &w2);
    d->ReadRegValue(offset + 12, &w3);
    defaultFirstWord = w0;
    defaultFourthWord = w3;
    allocLow1 = w1 & 0x1FF;
    allocHigh1 = (w1 >> 16) & 0x1FF;
    allocLow2 = w2 & 0xFF;
    allocHigh2 = (w2 >> 16) & 0x1FF;
  }
}

void CISPLogicalDMAVuno::Enable(bool on) {
  enable = on ? 1 : 0;
  if (!on) patchEnable = false;
}

void CISPLogicalDMAVuno::SetupPatchDma(bool on, u32 a, u32 b, u32 c, u32 const* table, u32 bytes) {
  patchEnable = on;
  patchA = a;
  patchB = b;
  patchC = c;
  patchTable = table;
  patchBytes = bytes;
}

u32 CISPLogicalDMAVuno::BlockWords(u32* w) const {
  u32 control = (defaultFirstWord & ~1u) | enable;
  if (!enable) {
    w[0] = type == 3 ? 0x80000000u : control;
    return type == 255 ? 0 : 1;
  }
  u32 a1 = (allocLow1 & 0x1FF) | (allocHigh1 & 0x1FF) << 16;
  u32 a2 = (allocLow2 & 0xFF) | (allocHigh2 & 0x1FF) << 16;
  u32 fmt = (formatBit & 1) << 16 | (format & 0xFF) << 8 | (u32)flag1 << 18 | (u32)flag2 << 19 | (u32)flag3 << 17 | 2;
  u32 addr = Physical(buffer) & ~63u;
  u32 str = stride & 0xFFC0;
  u32 size = (width & 0x3FFFu) | (height & 0x3FFFu) << 16;
  u32 modeWord = field16 | (u32)mode << 20 | (field4 & 0xFu) << 16;
  u32 off13 = (startOffset & 0x1FFF) | (secondOffset & 0x1FFF) << 16;
  switch (type) {
    case 0: {
      u32 v[10] = {control, a1, a2, fmt, addr, str, off13, size, modeWord, 0};
      for (u32 i = 0; i < 10; ++i) w[i] = v[i];
      return 10;
    }
    case 1:
    case 5: {
      u32 v[6] = {control, a1, a2, 0, addr, (planeOffset >> sizeShift) & 0x3FFFFFF};
      for (u32 i = 0; i < 6; ++i) w[i] = v[i];
      return 6;
    }
    case 2: {
      u32 v[12] = {control, a1,     a2,       fmt, addr, str, startOffset & 0xFFFFF, secondOffset & 0xFFFFF,
                   width,   height, modeWord, 0};
      for (u32 i = 0; i < 12; ++i) w[i] = v[i];
      return 12;
    }
    case 3:
    case 7: {
      u32 a = Physical(buffer + (u64)height * 256) & ~127u;
      for (u32 i = 0; i < 16; ++i) w[i] = 0;
      if (type == 3) {
        w[0] = a;
        w[1] = a + planeOffset;
        w[2] = w[0];
        w[3] = (defaultFourthWord & ~1u) | enable;
      } else {
        w[0] = control;
        w[1] = a;
        w[2] = a + planeOffset;
        w[3] = w[1];
      }
      return 16;
    }
    case 4: {
      u32 v[12] = {control,
                   a1,
                   a2,
                   (u32)(type4Flags[0] & 1) | (u32)(type4Flags[1] & 1) << 1,
                   fmt,
                   addr,
                   str,
                   off13,
                   size,
                   modeWord,
                   (window[0] & 0x1FFFu) | (window[1] & 0x1FFFu) << 16,
                   (window[2] & 0x3FFFu) | (window[3] & 0x3FFFu) << 16};
      for (u32 i = 0; i < 12; ++i) w[i] = v[i];
      return 12;
    }
    case 6: {
      u32 v[16] = {control,
                   a1,
                   a2,
                   0,
                   fmt,
                   addr,
                   str,
                   startOffset & 0xFFFFF,
                   secondOffset & 0xFFFFF,
                   width,
                   height,
                   modeWord,
                   window[0],
                   window[1],
                   window[2],
                   window[3]};
      for (u32 i = 0; i < 16; ++i) w[i] = i >= 12 ? v[i] & 0xFFFFF : v[i];
      return 16;
    }
    default: return 0;
  }
}

int CISPLogicalDMAVuno::Convert2HWAction(CISPRegAction* action) {
  if (action == nullptr) return -1;
  u32 w[16];
  u32 n = BlockWords(w);
  if (n == 0) return 0;
  // An enabled DMA must point into the shared window with its whole buffer.
  u64 bytes = (type == 1 || type == 5) ? ((planeOffset >> sizeShift) & 0x3FFFFFF) : (u64)height * stride;
  if (enable && type != 3 && type != 7 &&
      (buffer == 0x80000000ull || !board_in_shared_window(buffer & 0x7FFFFFFFull, bytes ? bytes : 1))) {
    LUMO_ERR("DMA %u: buffer %#llx [%llu bytes] is outside the shared window\n", id, (unsigned long long)buffer,
             (unsigned long long)bytes);
    return -1;
  }
  // Room for everything first: the block, the patch words and the patch table.
  bool patch = hasPatch;
  sPatchSlot const& slot = kPatch[patchSlot];
  u32 patchEntries = patchEnable && patchTable ? patchBytes / 4 : 0;
  if (patchEntries > gIspTables[slot.table].entries) patchEntries = gIspTables[slot.table].entries;
  u32 pairs = action->UsesPio() ? 0 : n + (patch ? (patchEnable ? 2 : 1) : 0);
  u32 pio = action->UsesPio() ? n + 1 + (patch ? (patchEnable ? 3 : 2) : 0) : 0;
  if (patch && patchEntries) pio += patchEntries + (patchEntries + 4095) / 4096 + 2;
  if (action->actionCount + pairs > action->capacity || action->pioUsed + pio > action->pioCapacity) return -1;
  if (action->UsesPio())
    action->AddContentsUisngPio(offset, w, n);
  else
    for (u32 i = 0; i < n; ++i) action->AddAction(offset + 4 * i, w[i]);
  if (!patch) return 0;
  if (patchEnable) {
    CLogger::Print("Here we setup the PatchDma for id %d\n", id);
    u32 p[2] = {((patchA & 0x7FF) << 1) | ((patchB & 0x7FF) << 12) | 1, patchC & 0xFFF};
    if (action->UsesPio())
      action->AddContentsUisngPio(slot.reg, p, 2);
    else
      action->AddAction(slot.reg, p[0]), action->AddAction(slot.reg + 4, p[1]);
    if (patchEntries) action->AddPioPacketForATable(patchTable, patchEntries, 1, slot.table);
  } else {
    u32 v = 0x8010;
    if (action->UsesPio())
      action->AddContentsUisngPio(slot.reg, &v, 1);
    else
      action->AddAction(slot.reg, v);
  }
  return 0;
}

void CISPLogicalDMAVuno::GetDmaInfo(u32* addressOffset, u32* flag) const {
  u32 o = offset, f = 1;
  switch (type) {
    case 0:
    case 1:
    case 2: o = offset + 16; break;
    case 4:
    case 6: o = offset + 20, f = 0; break;
    case 5: o = offset + 16, f = 0; break;
    default: break;
  }
  if (addressOffset) *addressOffset = o;
  if (flag) *flag = f;
}

void CISPLogicalDMAVuno::Dump2(bool bank1) const {
  if (!enable || type == 3 || type == 7) return;
  u32 w[16];
  u32 n = BlockWords(w);
  for (u32 i = 0; i < n; ++i)
    CLogger::Print("mem -32 $ISP_BANK_%d_ADDR+0x%x  0x%x ;\n", bank1 ? 1 : 0, offset + 4 * i, w[i]);
}

int CISPLogicalDMAVuno::Dump(CBundle* bundle, u32 directory) const {
  if (!enable) return 0;
  u32 o = 0, f = 0;
  GetDmaInfo(&o, &f);
  return DumpBuffer(bundle, directory, id, buffer, height, stride, o, f);
}

// ---- face-detection DMAs ----

CISPLogicalFDDMAVuno::CISPLogicalFDDMAVuno(char const* name, CObject* parent, u32 i)
    : CISPLogicalDMA(name, parent), index(i) {}

void CISPLogicalFDDMAVuno::WriteToHW(u32 bank) {
  constexpr u64 kControl = 0x212617000ull;
  u64 block = 0x212680300ull + (bank ? 0x100 : 0);
  u32 addr = Physical(buffer);
  switch (index) {
    case 0:
      lumoRegWrite32(kControl + 0x14, addr);
      lumoRegWrite32(kControl + 0x08, stride);
      lumoRegWrite32(kControl + 0x04, format);
      break;
    case 1:
    case 2: {
      u32 v = lumoRegRead32(kControl + 0x0C);
      v = index == 1 ? (v & 0xFFFF0000u) | (stride & 0xFFFF) : (v & 0xFFFFu) | (stride & 0xFFFF) << 16;
      lumoRegWrite32(kControl + 0x0C, v);
      lumoRegWrite32(kControl + (index == 1 ? 0x18 : 0x1C), addr);
      break;
    }
    case 3:
    case 4:
    case 5:
      lumoRegWrite32(block + 4ull * (index - 3), addr);
      lumoRegWrite32(block + 0x0C + 4ull * (index - 3), stride);
      break;
    default:
      if (index <= 9) lumoRegWrite32(block + 0x18 + 4ull * (index - 6), addr);
      break;
  }
}

void CISPLogicalFDDMAVuno::GetDmaInfo(u32* addressOffset, u32* flag) const {
  if (addressOffset) *addressOffset = offset;
  if (flag) *flag = index >= 3 ? 0 : 1;
}

int CISPLogicalFDDMAVuno::Dump(CBundle* bundle, u32 directory) const {
  if (!enable) return 0;
  u32 o = 0, f = 0;
  GetDmaInfo(&o, &f);
  return DumpBuffer(bundle, directory, index, buffer, height, stride, o, f);
}

// ---- manager ----

CISPLogicalDMAManagerVuno::CISPLogicalDMAManagerVuno(char const* name, CObject* parent)
    : CObject(name, parent), action(nullptr), patchMemory(nullptr), patchHandle(0), patchBytes(0) {
  for (auto& d : dmas) d = nullptr;
  for (auto& d : fdDmas) d = nullptr;
  patchBytes = CPIODMA::GenPIOTableWriteMaximumSize(116) + CPIODMA::GenPIOTableWriteMaximumSize(117) +
               CPIODMA::GenPIOTableWriteMaximumSize(122) + 64;
  void* m = CSharedMemory::Malloc(patchBytes, kTag, 0, &patchHandle, 0, "CISPLogicalDMAManagerVuno", 40);
  if (m == nullptr) {
    LUMO_ERR("ASSERT: NULL != pPatchDmaSettingSharedMemory (IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno:40)\n");
    patchBytes = 0;
  } else {
    patchMemory = reinterpret_cast<u32*>(BSP_SHARED_CACHED_VIRTUAL_VP((uintptr_t)m));
  }
  action = lumoReadyOrNull(new CISPRegAction(name, this, kActions, 0, patchMemory, patchBytes, 0));
  if (action == nullptr) LUMO_ERR("%s: no memory for its register action\n", name);
}

CISPLogicalDMAManagerVuno::~CISPLogicalDMAManagerVuno() {
  for (auto& d : dmas) delete d;
  for (auto& d : fdDmas) delete d;
  delete action;
  if (patchMemory)
    CSharedMemory::Free(reinterpret_cast<void*>((uintptr_t)patchMemory & ~(uintptr_t)BOARD_SHARED_CACHED_ALIAS),
                        patchHandle);
}

CISPLogicalDMAVuno* CISPLogicalDMAManagerVuno::GetDma(u32 id) {
  if (id >= kIspDmaCount) return nullptr;
  if (dmas[id] == nullptr) {
    CISPLogicalDMAVuno* d = new CISPLogicalDMAVuno("dma", this, id);
    if (d != nullptr && !d->InTree()) {
      delete d;
      d = nullptr;
    }
    // Asked again next time; the callers go without it meanwhile.
    if (d == nullptr) LUMO_ERR("%s: no memory for logical DMA %u\n", name, id);
    dmas[id] = d;
  }
  return dmas[id];
}

CISPLogicalFDDMAVuno* CISPLogicalDMAManagerVuno::GetFDDma(u32 index) {
  if (index >= kIspFDDmaCount) return nullptr;
  if (fdDmas[index] == nullptr) {
    CISPLogicalFDDMAVuno* d = new CISPLogicalFDDMAVuno("fddma", this, index);
    if (d != nullptr && !d->InTree()) {
      delete d;
      d = nullptr;
    }
    if (d == nullptr) LUMO_ERR("%s: no memory for logical FD DMA %u\n", name, index);
    fdDmas[index] = d;
  }
  return fdDmas[index];
}

void CISPLogicalDMAManagerVuno::DisableAllDMABySection(u32 section) {
  if (section >= kIspSectionIdCount) return;
  sIspSectionDmas const& l = gIspSectionDmas[section];
  for (u32 i = 0; i < l.count; ++i)
    if (CISPLogicalDMAVuno* d = GetDma(l.ids[i])) d->Enable(false);
}

void CISPLogicalDMAManagerVuno::DisableAllDMABySource(u32 source) {
  u32 s[2];
  u32 n = IspSourceInputSections(source, s);
  for (u32 i = 0; i < n; ++i) DisableAllDMABySection(s[i]);
}

void CISPLogicalDMAManagerVuno::DisableAllDMAByDestination(u32 destination) {
  int s = IspDestinationSection(destination);
  if (s >= 0) DisableAllDMABySection((u32)s);
}

int CISPLogicalDMAManagerVuno::Convert2HWActionForSection(u32 section) {
  if (section >= kIspSectionIdCount || action == nullptr) return -1;
  u32 actions = action->actionCount, used = action->pioUsed, packets = action->pioPackets;
  sIspSectionDmas const& l = gIspSectionDmas[section];
  for (u32 i = 0; i < l.count; ++i) {
    CISPLogicalDMAVuno* d = GetDma(l.ids[i]);
    if (d == nullptr || d->Convert2HWAction(action) != 0) {
      // The section goes whole or not at all.
      action->actionCount = actions;
      action->pioUsed = used;
      action->pioPackets = packets;
      LUMO_ERR("section %u: DMA %u does not fit the register action (%u of %u actions)\n", section, l.ids[i], actions,
               action->capacity);
      return -1;
    }
  }
  return 0;
}

u64 CISPLogicalDMAManagerVuno::GetWholeDMASizeBySection(u32 section) {
  if (section >= kIspSectionIdCount) return 0;
  u64 total = 0;
  sIspSectionDmas const& l = gIspSectionDmas[section];
  for (u32 i = 0; i < l.count; ++i) {
    CISPLogicalDMAVuno* d = GetDma(l.ids[i]);
    if (d != nullptr && d->enable) total += d->Bytes();
  }
  return total;
}

void CISPLogicalDMAManagerVuno::WriteFDDmasToHW(u32 bank) {
  for (u32 i = 0; i < kIspFDDmaCount; ++i)
    if (fdDmas[i] != nullptr) fdDmas[i]->WriteToHW(bank);
}

int CISPLogicalDMAManagerVuno::DumpAction(CBundle* bundle, u32 directory) {
  return action != nullptr ? action->DumpAction(bundle, directory) : -1;
}

int CISPLogicalDMAManagerVuno::DumpDMABySection(u32 section, CBundle* bundle, u32 directory) {
  if (section >= kIspSectionIdCount) return -1;
  int result = 0;
  sIspSectionDmas const& l = gIspSectionDmas[section];
  for (u32 i = 0; i < l.count; ++i)
    if (CISPLogicalDMAVuno* d = GetDma(l.ids[i]); d == nullptr || d->Dump(bundle, directory) != 0) result = -1;
  return result;
}
