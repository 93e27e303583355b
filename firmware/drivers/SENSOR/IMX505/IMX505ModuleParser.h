// The IMX505 driver's access to the block-format module parser. The parser
// fills a module-information record of its own layout, not the driver's, so
// the driver never hands it its record: what the driver needs goes through
// these calls, in plain values, from a unit that sees only the parser.
#pragma once

#include <stddef.h>

#include "drivers/NVMParser/NVMCalData.h"
#include "lumo/lumoTypes.h"

class CObject;
class CNVMParserDualCamera;

struct sIMX505BuildInfo {
  u32 project, projectVersion, integrator, cameraBuild, configNumber;
  u32 actuator, lens, ircf;
  u32 pppyww, dssss, eeeerx;
};

namespace imx505nvm {

// A parser over `nvm` (`size` bytes), or null when the memory is not of the
// block format the parser serves.
CNVMParserDualCamera* Create(char const* name, CObject* parent, u8* nvm, size_t size, u16 sensorId);
void Destroy(CNVMParserDualCamera* p);
void SyscfgParse(CNVMParserDualCamera* p, u8* copy, size_t size);
void BuildInfoGet(CNVMParserDualCamera* p, sIMX505BuildInfo* out);
u8 LscRevisionGet(CNVMParserDualCamera* p);
// The shading grid (at most `size` bytes copied); 1 when it is valid.
u8 LscGet(CNVMParserDualCamera* p, u8* table, u32 size);
int ApsGet(CNVMParserDualCamera* p, sApsCalData* out);
int ColourGet(CNVMParserDualCamera* p, u16 values[4]);
int ReCalGet(CNVMParserDualCamera* p, sDualColorReCalData* out);
int DistortionGet(CNVMParserDualCamera* p, sDistortionCalData* out);
int ExtBaseGet(CNVMParserDualCamera* p, sExtBaseCalData* out);
int AfLimitsGet(CNVMParserDualCamera* p, u16* infinity, u16* macro);
// Tagged defects: group 11 the D50 list, 12 the dark list; the list is
// copied into `buffer`, which must hold the parser's whole list.
enum : u32 { kTagListBytes = 19 };
u32 TagCountGet(CNVMParserDualCamera* p, u32 group);
void TagListGet(CNVMParserDualCamera* p, u32 group, u8* buffer);

}  // namespace imx505nvm
