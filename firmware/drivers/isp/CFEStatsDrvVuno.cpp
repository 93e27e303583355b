#include "drivers/isp/CFEStatsDrvVuno.h"

#include "lumo/CLogger.h"

u32 CFEStatsDrvVuno::instances = 0;

CFEStatsDrvVuno::CFEStatsDrvVuno(char const* name, CObject* parent, u32 instance, bool secondBlock)
    : CISPFEStatsDrvVuno(name, parent, BankBase(instance, secondBlock, 0), BankBase(instance, secondBlock, 1),
                         secondBlock ? 0x7000u : 0x3000u),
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
  resumeFunc = &CFEStatsDrvVuno::Resume;
  ++instances;
  Reset();
  RegisterBankSelect(0);
}

CFEStatsDrvVuno::~CFEStatsDrvVuno() {
  delete rawDma;
  delete outDma;
  if (instances > 0 && --instances == 0 && resumeFunc == &CFEStatsDrvVuno::Resume) resumeFunc = nullptr;
}

void CFEStatsDrvVuno::Resume() {
  for (u32 block = 0; block < 2; ++block)
    for (u32 k = 0; k < 2; ++k)
      DefaultTableLoad(kIspBase + (block != 0 ? 0x7000u : 0x3000u) + k * kBankStride, block != 0);
}

void CFEStatsDrvVuno::DMAInfo() {
  if (regs.Bits(0x28F0, 0, 1) != 0) {
    sBTRect r = {};
    regs.RegionRead(0x8C4, &r);
    u32 const ix = regs.Bits(0x8CC, 0, 12), iy = regs.Bits(0x8CC, 16, 12);
    u32 const columns = ix != 0 ? (r.width + ix - 1) / ix : 0, rows = iy != 0 ? (r.height + iy - 1) / iy : 0;
    CLogger::Print(" TilesX: (#%04d), TilesY: (#%04d) \n", (int)columns, (int)rows);
  }
  if (regs.Bits(0x2950, 0, 1) != 0) CLogger::Print(" Thumbnail enabled. \n");
  if (regs.Bits(0x2968, 0, 1) != 0) CLogger::Print(" LocalHist enabled. \n");
  if (regs.Bits(0x2938, 0, 1) != 0) CLogger::Print(" FPNS enabled. \n");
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
  if (CLSCDrvVuno* l = static_cast<CLSCDrvVuno*>(LSCDrvGet())) l->RegisterBankSelect(k);
}
