#include "IspEngine/Vuno/CIspOperationVuno_VisPipes_Key.h"

#include <string.h>

#include "IspEngine/IspRegMap.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "drivers/PIODMA/CPIODMAVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoRegs.h"

namespace {
constexpr u64 kLiveBank0 = 0x212000000ull;
constexpr u32 kInputDmaFormat[8] = {20, 16, 21, 17, 4, 3, 2, 1};
constexpr u32 kImageBytes = 1920;
u32 Bits(u32 v, u32 n) { return v & ((1u << n) - 1); }
// A float truncated to an unsigned integer, negative values (and NaN) 0.
u32 Unsigned(float v) { return v > 0.0f ? (v < 4294967040.0f ? u32(v) : 0xFFFFFF00u) : 0u; }
}  // namespace

u32 sCIspGeneralProcessParamVisPipeCfg::C(u32 i) const {
  u32 v = 0;
  if (4 * i + 4 <= kBytes) memcpy(&v, bytes + 4 * i, 4);
  return v;
}
void sCIspGeneralProcessParamVisPipeCfg::SetC(u32 i, u32 v) {
  if (4 * i + 4 <= kBytes) memcpy(bytes + 4 * i, &v, 4);
}

CIspOperationVuno_VisPipes_Key::CIspOperationVuno_VisPipes_Key(char const* name, CObject* parent,
                                                               _sResizeParam const& r, void* pioMemory, u32 bytes)
    : CIspOperationVuno(name, parent),
      image(static_cast<u32*>(_lumoCalloc(1, kImageBytes))),
      config(static_cast<sCIspGeneralProcessGCPrimConf_VisPipesKey*>(
          _lumoCalloc(1, sizeof(sCIspGeneralProcessGCPrimConf_VisPipesKey)))),
      inW{0, 0},
      inH{0, 0},
      scaledW{0, 0},
      scaledH{0, 0},
      resW{0, 0},
      resH{0, 0},
      pipe0(false),
      pipe1(false),
      keys(false),
      second(false),
      built(false) {
  if (image == nullptr || config == nullptr) {
    LUMO_ERR("%s: no memory for its register image\n", Name());
    return;
  }
  config->flags |= 2;
  config->inputWidth = r.inputWidth;
  config->inputHeight = r.inputHeight;
  sCIspGeneralProcessParamVisPipeCfg& p = config->pipes[1];
  p.SetC(0, (p.C(0) & ~0xFu) | 8);
  p.SetC(2, 0), p.SetC(3, 0), p.SetC(4, 0);
  p.SetC(5, r.outputWidth), p.SetC(6, r.outputHeight);
  p.SetC(7, Unsigned(r.x * 8.0f)), p.SetC(8, Unsigned(r.y * 8.0f));
  float const dw = float(r.outputWidth), dh = float(r.outputHeight);
  p.SetC(9, Unsigned(r.width / dw * 65536.0f));
  p.SetC(10, Unsigned(r.height / dh * 65536.0f));
  p.SetC(11, Unsigned(dw / r.width * 65536.0f));
  p.SetC(12, Unsigned(dh / r.height * 65536.0f));
  built = CommonInit(config, pioMemory, bytes, 0);
}

CIspOperationVuno_VisPipes_Key::~CIspOperationVuno_VisPipes_Key() {
  FreeMemory();
  _lumoFree(image);
  _lumoFree(config);
}

u32 CIspOperationVuno_VisPipes_Key::PioWords() {
  static constexpr u32 kTables[5] = {111, 112, 111, 112, 115};
  u32 sum = 0;
  for (u32 t : kTables) sum += GetTablePIOSize(t, nullptr, 0);
  return 4 * sum + 2784;
}

int CIspOperationVuno_VisPipes_Key::setConfig(sCIspGeneralProcessGCPrimConf_VisPipesKey const* c) {
  if (c == nullptr || config == nullptr) return -1;
  if (c != config) memcpy(config, c, sizeof *config);
  built = CommonInit(config, nullptr, 0, 1);
  return built ? 0 : -1;
}

void CIspOperationVuno_VisPipes_Key::configReset(sCIspGeneralProcessGCPrimConf_VisPipesKey* c) {
  if (c == nullptr) return;
  memset(c, 0, sizeof *c);
  for (auto& p : c->pipes) {
    p.SetC(0, (p.C(0) & ~0xFu) | 8);
    p.SetC(2, 1);
    p.SetC(16, p.C(16) & ~1u);
    p.SetC(13, p.C(13) & ~1u);
  }
}

void CIspOperationVuno_VisPipes_Key::configRes(sCIspGeneralProcessGCPrimConf_VisPipesKey* c, ResizeConfig const& r,
                                               u32 pipe) {
  if (c == nullptr || pipe > 1) return;
  c->flags = (c->flags & ~3u) | (pipe == 0 ? 1u : 2u);
  c->inputWidth = r.inputWidth;
  c->inputHeight = r.inputHeight;
  sCIspGeneralProcessParamVisPipeCfg& p = c->pipes[pipe];
  p.SetC(0, (p.C(0) & ~0xFu) | 8);
  p.SetC(2, 0);
  p.SetC(3, r.options[0]), p.SetC(4, r.options[1]);
  p.SetC(5, r.outputWidth), p.SetC(6, r.outputHeight);
  for (u32 i = 0; i < 6; ++i) p.SetC(7 + i, r.coefficients[i]);
}

void CIspOperationVuno_VisPipes_Key::configMms(sCIspGeneralProcessGCPrimConf_VisPipesKey* c,
                                               sCIspGeneralProcessParamVisPipeMMS const& m, u32 pipe) {
  if (c == nullptr || pipe > 1) return;
  sCIspGeneralProcessParamVisPipeCfg& p = c->pipes[pipe];
  p.SetC(13, m.words[0]);
  p.SetC(1, m.words[1]);  // the word of bytes 4 to 6
  p.SetC(15, m.words[2]);
}

bool CIspOperationVuno_VisPipes_Key::CommonInit(sCIspGeneralProcessGCPrimConf_VisPipesKey const* c, void* memory,
                                                u32 bytes, u32 mode) {
  if (c == nullptr || image == nullptr) return false;
  if ((mode & 1) != 0 && pio != nullptr) {
    ResetLists();
  } else {
    u32 const words = PioWords();
    bool ok;
    if (memory != nullptr) {
      u32 const quarter = words / 4;
      if (bytes != 0 && u64(quarter) * 4 + kSuppliedPatchWords * 4 > bytes) {
        LUMO_ERR("%s: PIO memory of %u bytes, %u needed\n", Name(), bytes, quarter * 4 + kSuppliedPatchWords * 4);
        return false;
      }
      ok = TakeMemory(memory, quarter, kSuppliedPatchWords, quarter * 4);
    } else {
      ok = TakeMemory(nullptr, words, kPatchWords, words * 4);
    }
    if (!ok) return false;
  }
  overflow = false;
  pipe0 = c->flags & 1;
  pipe1 = (c->flags >> 1) & 1;
  keys = (c->flags >> 2) & 1;
  sectionCount = 0;
  destinationCount = 0;
  if (pipe0) {
    source = 28;
    AddSection(27);
    SetPipeSelect(17, 29);
  } else if (pipe1) {
    source = 29;
    SetPipeSelect(18, 30);
  } else if (keys) {
    source = 30;
    SetPipeSelect(19, 31);
  } else {
    source = kNoSource;
    LUMO_ERR("%s: neither pipe nor key points enabled\n", Name());
    return false;
  }
  if (pipe1) AddSection(28);
  if (keys) AddSection(29);
  memset(image, 0, kImageBytes);
  for (u32 p = 0; p < 2; ++p) {
    inW[p] = u16(c->inputWidth);
    inH[p] = u16(c->inputHeight);
    image[2 * p] = c->inputWidth, image[2 * p + 1] = c->inputHeight;
  }
  second = false;
  bool ok = true;
  if (pipe0) ok = GenerateOneVisPipe(c->pipes[0], 0) && ok;
  if (pipe1) ok = GenerateOneVisPipe(c->pipes[1], 1) && ok;
  return ok && !overflow;
}

bool CIspOperationVuno_VisPipes_Key::GenerateOneVisPipe(sCIspGeneralProcessParamVisPipeCfg const& pc, u32 p) {
  u32* w = image + 4 + kImageWords * p;
  u32 const base = p == 0 ? kPipe0 : kPipe1;
  w[0] |= 1, w[72] |= 1, w[76] |= 1;
  u32 const size[2] = {Bits(inW[p], 14) | Bits(inH[p], 13) << 16, 0};
  Write(base, size, 2);
  u32 const c0 = pc.C(0);
  w[68] = Bits(c0, 2) | Bits(c0 >> 2, 2) << 2 | Bits(c0 >> 4, 1) << 4 | Bits(c0 >> 5, 2) << 8 | Bits(c0 >> 7, 2) << 10;
  w[69] = Bits(c0 >> 9, 3) | Bits(c0 >> 12, 3) << 4;
  w[70] = u32(pc.bytes[4]) | u32(pc.bytes[5]) << 8 | u32(pc.bytes[6]) << 16;
  w[178] = (pc.C(2) & 1) | (pc.C(3) & 1) << 4 | (pc.C(4) & 1) << 5;
  u32 const shiftX = Bits(c0 >> 5, 2) + Bits(c0 >> 4, 1), shiftY = Bits(c0 >> 7, 2);
  scaledW[p] = u16(inW[p] >> shiftX);
  scaledH[p] = u16(inH[p] >> shiftY);
  w[179] = Bits(scaledW[p], 13) | Bits(scaledH[p], 13) << 16;
  resW[p] = u16(Bits(pc.C(5), 13));
  resH[p] = u16(Bits(pc.C(6), 13));
  w[180] = resW[p] | u32(resH[p]) << 16;
  w[181] = Bits(pc.C(7), 17);
  w[182] = Bits(pc.C(8), 17);
  for (u32 i = 0; i < 4; ++i) w[183 + i] = Bits(pc.C(9 + i), 19);
  u32 const c13 = pc.C(13), c14 = pc.C(14);
  w[188] = c13 & 1;
  if (c13 & 1) second = true;
  w[189] = Bits(pc.C(5), 12);
  w[190] = Bits(c13 >> 1, 12) | Bits(c13 >> 13, 13) << 16;
  w[191] = Bits(c14, 12) | Bits(c14 >> 12, 13) << 16;
  u16 high;
  memcpy(&high, pc.bytes + 62, 2);
  w[192] = Bits(pc.C(15), 16) | u32(high) << 16;
  if (pc.C(16) & 1) {
    memcpy(w, pc.bytes + sCIspGeneralProcessParamVisPipeCfg::kRawAt, 4 * sCIspGeneralProcessParamVisPipeCfg::kRawWords);
    u32 const table = p == 0 ? 111 : 113;
    u32 const n = pc.C(18);
    u32 const entries = gIspTables[table].entries * gIspTables[table].components;
    if (n > sCIspGeneralProcessParamVisPipeCfg::kTableWords || n > entries) {
      LUMO_ERR("%s: raw table of %u words beyond the configuration (%u) or table %u (%u): not uploaded\n", Name(), n,
               u32(sCIspGeneralProcessParamVisPipeCfg::kTableWords), table, entries);
    } else if (n != 0 && pio != nullptr) {
      alignas(4) u32 words[sCIspGeneralProcessParamVisPipeCfg::kTableWords];
      memcpy(words, pc.bytes + sCIspGeneralProcessParamVisPipeCfg::kTableAt, 4 * n);
      u32 const k = GenPIOTableWrite(pio + pioUsed, pioCapacity - pioUsed, words, n, 0, table);
      if (k == 0) overflow = true;
      pioUsed += k;
    }
  }
  return Write(base + kImageAt, w, kImageWords);
}

u32 CIspOperationVuno_VisPipes_Key::GenPIOTableWrite(u32* destination, u32 room, u32 const* words, u32 count,
                                                     u32 start, u32 table) {
  if (destination == nullptr || table >= kIspTableCount || count == 0) return 0;
  sIspTable const& t = gIspTables[table];
  u32 const address = t.components == 1 ? 0x10000u : 0x10000u + (start << 24);
  u32 const need = count + (count + kPacketWords - 1) / kPacketWords + 2;
  if (need > room) {
    LUMO_ERROR(10, "PIO list: no room for table %u's %u words (%u left)\n", table, count, room);
    return 0;
  }
  u32 n = GenPIOOneWrite(destination, room, &address, 1, kRegisterBase + t.access);
  n += GenPIOOneWrite(destination + n, room - n, words, count, kRegisterBase + t.access + 4);
  return n;
}

bool CIspOperationVuno_VisPipes_Key::BindDma(CISPLogicalDMAManagerVuno* m, u32 id, _sBufferInfo* b, u32 width,
                                             u32 height, u32 format, u32 pixelBytes) {
  CISPLogicalDMAVuno* d = m->GetDma(id);
  if (d == nullptr || b == nullptr) return false;
  u64 const aligned = b->address & ~63ull;
  u32 const rest = u32(b->address - aligned);
  if (rest % pixelBytes != 0) {
    LUMO_ERR("%s: buffer of DMA %u lies %u bytes past its 64-byte boundary, not whole pixels\n", Name(), id, rest);
    d->Enable(false);
    return false;
  }
  d->buffer = aligned;
  d->startOffset = rest / pixelBytes;
  d->width = u16(width), d->height = u16(height), d->stride = b->stride, d->format = format;
  d->sizeValid = 1;
  d->Enable(true);
  b->alignedAddress = aligned;
  b->dmaId = id;
  return true;
}

int CIspOperationVuno_VisPipes_Key::PrepareDMA(CISPLogicalDMAManagerVuno* m, _sBufferInfo** b, u32 count,
                                               bool disableFirst) {
  if (m == nullptr || b == nullptr || !built) return -1;
  if (disableFirst) {
    m->DisableAllDMABySource(source);
    for (u32 i = 0; i < sectionCount; ++i) m->DisableAllDMABySection(sectionList[i]);
  }
  auto slot = [&](u32 i) -> _sBufferInfo* { return i < count ? b[i] : nullptr; };
  _sBufferInfo* in = slot(0);
  if (in == nullptr || in->format > 7) {
    LUMO_ERR("%s: run without an input of a known format\n", Name());
    return -1;
  }
  u32 const inFormat = kInputDmaFormat[in->format], inPixel = in->format >= 4 ? 2 : 1;
  if (pipe0 || (keys && !pipe1)) {
    if (!BindDma(m, 95, in, inW[0], inH[0], inFormat, inPixel)) return -1;
  }
  if (pipe0) {
    if (slot(1) == nullptr || !BindDma(m, 96, slot(1), resW[0], resH[0], 0, 1)) {
      LUMO_ERR("%s: pipe 0 without its output\n", Name());
      return -1;
    }
  }
  if (pipe1) {
    // With both pipes, pipe 1 is fed inside the hardware.
    if (!pipe0 && !BindDma(m, 97, in, inW[1], inH[1], inFormat, inPixel)) return -1;
    if (slot(2) == nullptr || !BindDma(m, 98, slot(2), resW[1], resH[1], 0, 1)) {
      LUMO_ERR("%s: pipe 1 without its output\n", Name());
      return -1;
    }
  }
  return 0;
}

void CIspOperationVuno_VisPipes_Key::ReadAllResultFromHW(u32 bank, void* results) {
  if (results == nullptr || bank > 1) return;
  u64 const at = kLiveBank0 + u64(bank) * 0x100000 + (pipe1 ? kPipe1 : kPipe0) + kResultAt;
  auto* r = static_cast<sVisPipeKeyResult*>(results);
  r->count = lumoRegRead32(at);
  u32 const h = lumoRegRead32(at + 4);
  r->half[0] = u16(h), r->half[1] = u16(h >> 16);
  r->first = lumoRegRead32(at + 8) | u64(lumoRegRead32(at + 12)) << 32;
  r->second = lumoRegRead32(at + 16) | u64(lumoRegRead32(at + 20)) << 32;
}

int CIspOperationVuno_VisPipes_Key::ISRVisProcDone(void*, u32 status, u32, u32, u32 semaphore) {
  if (status & 0x128000u) KS_signal((SEMA)semaphore);
  return 1;
}
