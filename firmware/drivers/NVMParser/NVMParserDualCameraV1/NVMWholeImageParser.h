// Creates the whole-image module-memory parser of a layout version (1 to
// 7) over an image of `size` bytes; null for any other version.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV1/CNVMParserV1.h"

CNVMParserV1* NVMCreateWholeImageParser(u32 version, char const* name, CObject* parent, u8* image, size_t size);
