#include "drivers/isp/CFEStatsDrvVuno.h"

CFEStatsDrvVuno::CFEStatsDrvVuno(char const* name, CObject* parent, u32 instance, bool secondBlock)
    : CISPFEStatsDrvVuno(name, parent, kIspBase + (secondBlock ? 0x7000u : 0x3000u), secondBlock ? 0x7000u : 0x3000u),
      swapped(instance == 1 || instance == 2) {
  u64 a = kIspBase + regs.base, b = a + kBankStride;
  bankAddress[0] = swapped ? b : a;
  bankAddress[1] = swapped ? a : b;
  u64 raw = kIspBase + (secondBlock ? 0xB78u : 0x878u), out = kIspBase + (secondBlock ? 0x9908u : 0x5908u);
  u64 rawOther = raw + kBankStride, outOther = out + kBankStride;
  char label[kNameSize];
  rawDma = new CDMADrvVunoSrc(NameAppend(label, "RawDMA", (int)instance), this, Address(swapped ? rawOther : raw),
                              Address(swapped ? raw : rawOther));
  outDma = new CDMADrvVunoDst(NameAppend(label, "OutDMA", (int)instance), this, Address(swapped ? outOther : out),
                              Address(swapped ? out : outOther));
  Reset();
  RegisterBankSelect(0);
}

CFEStatsDrvVuno::~CFEStatsDrvVuno() {
  delete rawDma;
  delete outDma;
}

int CFEStatsDrvVuno::Reset() {
  u32 inUse = bank;
  for (u32 k = 0; k < 2; ++k) {
    RegisterBankSelect(k);
    LoadDefaults();
    (void)regs.Rd(0xC54);
    if (rawDma != nullptr) rawDma->PixelScaleOffsetConfig(0, 0, true);
  }
  RegisterBankSelect(inUse);
  return 0;
}

void CFEStatsDrvVuno::RegisterBankSelect(u32 k) {
  if (k >= 2) return;
  bank = k;
  regs.live = bankAddress[k];
  auto sel = k == 0 ? kRegisterBank0 : kRegisterBank1;
  if (rawDma != nullptr) rawDma->RegisterBankSelect(sel);
  if (outDma != nullptr) outDma->RegisterBankSelect(sel);
}
