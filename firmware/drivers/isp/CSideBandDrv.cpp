#include "drivers/isp/CSideBandDrv.h"

#include "IspEngine/Vuno/CConfigDrvVuno.h"
#include "drivers/isp/CDMADrvVuno.h"
#include "lumo/lumoRegs.h"

int CSideBandInDrv::SpecialFn(unsigned long long, unsigned long long b, unsigned long long, unsigned long long) {
  mode = (u32)b;
  return 0;
}

namespace {
void* Block(u32 channel, u32 const* table) {
  return channel < 4 ? (void*)(uintptr_t)(kIspBlockBase + table[channel]) : nullptr;
}
void MaskSource(u32 source, bool unmask) {
  CConfigDrv* drv = CConfigDrv::Instance(nullptr);
  if (drv == nullptr) return;
  if (unmask)
    drv->Unmask(source);
  else
    drv->Mask(source);
}
}  // namespace

// ---- side-band input ----

CSideBandInDrvVuno::CSideBandInDrvVuno(char const* name, CObject* parent, u32 ch)
    : CSideBandInDrv(name, parent, ch, Block(ch, kControl)) {}

u32 CSideBandInDrvVuno::Control(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CSideBandInDrvVuno::ControlSet(u32 word, u32 value) {
  lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value);
}
u64 CSideBandInDrvVuno::GoRegister() const { return kIspBlockBase + kGo[channel]; }

int CSideBandInDrvVuno::Reset() {
  if (Valid()) ControlSet(1, Control(1) | 0x3000u);
  return 0;
}

void CSideBandInDrvVuno::StreamIDSelect(bool on, u32 slot, u32 streamId, eSBDataDestination destination) {
  // Two slots (the side-band data types) follow control word 2.
  if (!Valid() || slot > 1) return;
  bool routed = destination != kSBDestinationNone;
  u32 v = Control(2 + slot) & ~0x1FFDu;
  v |= (on && routed ? 1u : 0u) | 4u | ((u32)destination & 3u) << 3 | (streamId & 0xFFu) << 5;
  ControlSet(2 + slot, v);
}

void CSideBandInDrvVuno::Destination(eSBDataDestination destination) {
  if (!Valid()) return;
  u32 v = lumoRegRead32(GoRegister()) & ~0xF1u;
  if ((u32)destination < 4) v |= 1u << (4 + (u32)destination);
  lumoRegWrite32(GoRegister(), v);
}

void CSideBandInDrvVuno::Go() {
  if (Valid()) lumoRegWrite32(GoRegister(), lumoRegRead32(GoRegister()) | 1u);
}

void CSideBandInDrvVuno::Enable(bool on) {
  if (!Valid()) return;
  ControlSet(0, Control(0) | 1u);
  MaskSource(kSource[channel], on);
}

// ---- side-band output ----

CSideBandOutDrvVuno::CSideBandOutDrvVuno(char const* name, CObject* parent, u32 ch)
    : CSideBandOutDrv(name, parent, (eSBDataDestination)ch, Block(ch, kControl)), channel(ch) {}

u32 CSideBandOutDrvVuno::Reg(u32 block, u32 word) const {
  return lumoRegRead32(kIspBlockBase + block + 4ull * word);
}
void CSideBandOutDrvVuno::RegSet(u32 block, u32 word, u32 value) {
  lumoRegWrite32(kIspBlockBase + block + 4ull * word, value);
}

int CSideBandOutDrvVuno::Reset() {
  if (Valid()) RegSet(kControl[channel], 0, (Reg(kControl[channel], 0) & ~0xF0u) | 0x10u);
  return 0;
}

void CSideBandOutDrvVuno::StreamSize(u32 bytes) {
  if (Valid()) RegSet(kControl[channel], 7, (Reg(kControl[channel], 7) & ~0xFFFFFFu) | ((bytes / 8) & 0xFFFFFFu));
}

void CSideBandOutDrvVuno::OutputDMAConfig(u64 address, u32 size) {
  if (!Valid()) return;
  u32 b = kDMA[channel];
  RegSet(b, 4, (Reg(b, 4) & 0x3Fu) | CDMADrv::PhysicalAddress(address, 64));
  RegSet(b, 5, (Reg(b, 5) & ~0x3FFFFFFu) | ((size / 8) & 0x3FFFFFFu));
}

void CSideBandOutDrvVuno::OutputDMAEnable(bool on) {
  if (Valid()) RegSet(kDMA[channel], 0, (Reg(kDMA[channel], 0) & ~1u) | (on ? 1u : 0u));
}

void CSideBandOutDrvVuno::Enable(bool on) {
  if (Valid()) MaskSource(kSource[channel], on);
}
