/*
 * Maps a layout version number to the matching parser class and constructs it over the given
 * image.
 */
#include "drivers/NVMParser/NVMParserDualCameraV1/NVMWholeImageParser.h"

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV7.h"
#include "lumo/CLogger.h"

CNVMParserV1* NVMCreateWholeImageParser(u32 version, char const* name, CObject* parent, u8* image, size_t size) {
  // Checked before the version, so a null image returns null without a message, while an unknown
  // version is logged.
  if (image == nullptr) return nullptr;
  switch (version) {
    case 1: return new CNVMParserV1(name, parent, image, size);
    case 2: return new CNVMParserV2(name, parent, image, size);
    case 3: return new CNVMParserV3(name, parent, image, size);
    case 4: return new CNVMParserV4(name, parent, image, size);
    case 5: return new CNVMParserV5(name, parent, image, size);
    case 6: return new CNVMParserV6(name, parent, image, size);
    case 7: return new CNVMParserV7(name, parent, image, size);
    default:
      // A null name is replaced because %s needs a real string.
      CLogger::Print("%s: NVM layout version %u is not supported\n", name != nullptr ? name : "NVM", (unsigned)version);
      return nullptr;
  }
}
