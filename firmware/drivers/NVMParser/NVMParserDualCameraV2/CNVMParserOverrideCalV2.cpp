#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "lumo/CLogger.h"

CNVMParserOverrideCalV2::CNVMParserOverrideCalV2(char const* name, CObject* parent, u8 const* block)
    : CNVMParserOverrideCalBase(name, parent, block), pOverrideCal(block), pParent(parent) {}

// Bit 0 of byte 0 set: the block holds no override.
int CNVMParserOverrideCalV2::GetColorCalOverride(u16* a, u16* b, u16* c, u16* d) {
  if (pOverrideCal == nullptr || (pOverrideCal[0] & 1) != 0) return 0;
  *a = (u16)(NVMReadU16(pOverrideCal + 4) << 3);
  *b = (u16)(NVMReadU16(pOverrideCal + 8) << 3);
  *c = (u16)(NVMReadU16(pOverrideCal + 2) << 3);
  *d = (u16)(NVMReadU16(pOverrideCal + 6) << 3);
  CLogger::Print("%s line %d Overriding color cal\n", "GetColorCalOverride", 59);
  return 1;
}

int CNVMParserOverrideCalV2::Info() const {
  infoOutputter("\n");
  infoOutputter("  pOverrideCal         %p / %3d\n", (void const*)pOverrideCal,
                pOverrideCal != nullptr ? pOverrideCal[0] : -1);
  return 0;
}
