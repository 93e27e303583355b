#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserExtCal.h"
#include "lumo/CLogger.h"

// Revision 3's layout with the serial of the module it was measured with.
CObject* CNVMParserExtCal_H2V7::Create(char const* name, CObject* parent, u8 const* block) {
  CNVMParserExtCal_H2V7* p = new CNVMParserExtCal_H2V7(name, parent, block);
  CLogger::Print("%s pExtCal = %p version = 0x%x, NOTE same as version 0x%x with moudle serial\n",
                 "CNVMParserExtCal_H2V7", (void const*)block, block[0], 3);
  if (p != nullptr && p->Valid() == 0 && p->DbgLevelGet() >= 10) {
    CNVMParserBase* parent_ = static_cast<CNVMParserBase*>(parent);
    CLogger::Error("ERR: ", LUMO_FILE, __LINE__, "%s: inval %#08x%06x%08x != %#08x%06x%08x (BldInf)", p->Name(),
                   NVMReadBE32(block + 0x3E), NVMReadBE24(block + 0x42), NVMReadBE32(block + 0x45),
                   parent_->GetBuildInfoPPPYWW(), parent_->GetBuildInfoDSSSS(), parent_->GetBuildInfoEEEERX());
  }
  return p;
}
