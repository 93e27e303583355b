#include "drivers/isp/CGPIODriverISP.h"

#include "lumo/lumoRegs.h"

CGPIODriverISP* CGPIODriverISP::instance = nullptr;

CGPIODriverISP::CGPIODriverISP(char const* name, CObject* parent) : CGPIODriver(name, parent, 0, kLines) {
  instance = this;
}

CGPIODriverISP::~CGPIODriverISP() {
  if (instance == this) instance = nullptr;
}

int CGPIODriverISP::GpioSet(u32 line, bool level) {
  if (line >= kLines) return -1;
  u64 reg = kBase + kLineOffset[line];
  if (line >= 4)
    lumoRegWrite32(reg, level ? 1u : 0u);
  else
    lumoRegWrite32(reg, (lumoRegRead32(reg) & ~1u) | (level ? 0u : 1u));
  return 1;
}

int CGPIODriverISP::GpioRead(u32 line) {
  if (line >= kLines) return -1;
  u32 bit = lumoRegRead32(kBase + kLineOffset[line]) & 1u;
  return line < 4 ? (int)(bit ^ 1u) : (int)bit;
}
