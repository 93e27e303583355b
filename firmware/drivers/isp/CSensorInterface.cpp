#include "drivers/isp/CSensorInterface.h"

#include "drivers/isp/CDMADrvVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/lumoRegs.h"

sConnectivity const* CSensorInterface::GetConnectivityMapping(u32 channel) {
  return CSystemConfigurator::ConnectivitiesGet((i32)channel);
}

namespace {
void* Offset(void* base, u32 bytes) { return (void*)((uintptr_t)base + bytes); }
}  // namespace

u32 CSensorInterfaceVuno::InputDMAOffsetOf(void const* block) {
  // The banks are 0x10_0000 apart: the block's place within its bank names the SIF.
  u32 const within = (u32)((uintptr_t)block & 0xFFFFFu);
  for (u32 i = 0; i < 4; i++)
    if (within == kBlockOffset[i]) return kInputDMABlock[i] - kBlockOffset[i];
  return kInputDMAOffset;
}

CSensorInterfaceVuno::CSensorInterfaceVuno(char const* name, CObject* parent, void* bank0, void* bank1)
    : CSensorInterface(name, parent, bank0, bank1),
      inputDMA(new CDMADrvVunoSrc("SIFDMAIn", this, Offset(bank0, InputDMAOffsetOf(bank0)),
                                  Offset(bank1, InputDMAOffsetOf(bank1)))),
      outputDMA(
          new CDMADrvVunoDst("SIFDMAOut", this, Offset(bank0, kOutputDMAOffset), Offset(bank1, kOutputDMAOffset))) {}

CSensorInterfaceVuno::~CSensorInterfaceVuno() {
  delete inputDMA;
  delete outputDMA;
}

void CSensorInterfaceVuno::RegisterBankSelect(eRegisterBankSelection selection) {
  CDeviceDriver::RegisterBankSelect(selection);
  if (inputDMA != nullptr) inputDMA->RegisterBankSelect(selection);
  if (outputDMA != nullptr) outputDMA->RegisterBankSelect(selection);
}

u32 CSensorInterfaceVuno::Word(u32 word) const { return lumoRegRead32((uintptr_t)registerBase + 4ull * word); }
void CSensorInterfaceVuno::WordSet(u32 word, u32 value) {
  lumoRegWrite32((uintptr_t)registerBase + 4ull * word, value);
}

void CSensorInterfaceVuno::Enable(bool on, bool flag) {
  Field(18, 0x11u, (on ? 1u : 0u) | (flag ? 0x10u : 0u));
  Field(0, 0x101u, (on ? 0u : 1u) | 0x100u);
}

void CSensorInterfaceVuno::Config(u32 width, u32 height, eFEPixelFormat format) {
  u32 size = (width & 0x3FFFu) | (height & 0x3FFFu) << 16;
  Field(1, 0x3FFF3FFFu, size);
  Field(27, 0x3FFF3FFFu, size);
  Field(26, 0xF00u, (u32)format << 8);
}

void CSensorInterfaceVuno::Crop(u32 x, u32 y, u32 width, u32 height) {
  Field(2, 0x3FFF3FFFu, (x & 0x3FFFu) | (y & 0x3FFFu) << 16);
  Field(3, 0x3FFF3FFFu, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CSensorInterfaceVuno::PixelScaleOffsetConfig(u32 scale, u32 offset) {
  Field(8, 0xFFFFFu, (offset & 0xFFFFu) | (scale & 0xFu) << 16);
}

void CSensorInterfaceVuno::TimeCodeGet(u32* low, u32* high) {
  u32 l = Word(29), h = Word(30);
  if (low != nullptr) *low = l;
  if (high != nullptr) *high = h;
}

void CSensorInterfaceVuno::BinConfig(bool on, u32 width, u32 height) {
  Field(4, 0x37u, (on ? 1u : 0u) | 6u);
  Field(0, 1u, on ? 0u : 1u);
  Field(12, 0x3FFFFu, 0x8000u);
  Field(14, 0x3FFFFu, 0x8000u);
  Field(13, 0x7FFFFu, 0x20000u);
  Field(15, 0x7FFFFu, 0x20000u);
  WordSet(11, (width & 0x3FFFu) | (height & 0x3FFFu) << 16);
}

void CSensorInterfaceVuno::InputSet(eImageSensorInterface input, u32 channel) {
  u32 v = (u32)input & 3u;
  if (v == 0) {
    // The receiver input: the display link's (2) when the channel's record
    // says its link is of kind 1, the MIPI receiver's (0) otherwise.
    sConnectivity const* k = GetConnectivityMapping(channel);
    if (k != nullptr && reinterpret_cast<u32 const*>(k)[5] == 1) v = 2;
  }
  WordSet(19, v);
}

CDMADrv* CSensorInterfaceVuno::InputDMAGet() { return inputDMA; }
CDMADrv* CSensorInterfaceVuno::OutputDMAGet() { return outputDMA; }
