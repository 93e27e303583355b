// The reader factories: every reader class's Create constructs the reader
// and logs its creation the way its levels do, base level first. One row a
// reader: the class, the block's name in the log, where the block revision
// lies in byte 0, how many levels log before the reader is constructed,
// and the levels: class name and, for a level built on another, what it
// does with that level's revision. Readers whose Create does more (a
// revision mended from the module's build, a check against the build
// information) keep their own.
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserExtCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereReCal.h"
#include "lumo/CLogger.h"

namespace {

// The block revision a creation line shows, from byte 0.
enum eNVMRevisionField : u8 { kNVMRevByte0, kNVMRevLow7, kNVMRevHigh6, kNVMRevBits2To6, kNVMRevHigh4 };

// What a level says of the level it is built on.
enum eNVMNote : u8 { kNVMNoNote, kNVMExtends, kNVMBasedOn, kNVMRenamedTo, kNVMRenamedFrom };

struct sNVMCreationLevel {
  char const* className;  // null: no further level
  u8 note;
  u8 baseRevision;
};

struct sNVMCreationLog {
  char const* blockName;  // null: the reader logs nothing
  u8 revision;            // eNVMRevisionField
  u8 before;              // levels logged before the reader is constructed
  sNVMCreationLevel levels[6];
};

u32 NVMCreationRevision(u8 field, u8 const* block) {
  switch (field) {
    case kNVMRevLow7: return block[0] & 0x7F;
    case kNVMRevHigh6: return block[0] >> 2;
    case kNVMRevBits2To6: return (block[0] >> 2) & 0x1F;
    case kNVMRevHigh4: return block[0] >> 4;
    default: return block[0];
  }
}

// Levels [from, to) of a creation log.
void NVMLogCreation(sNVMCreationLog const& log, u8 const* block, int from, int to) {
  static char const* const kNotes[] = {"", "extends on", "based on", "only name change to", "only name change from"};
  if (log.blockName == nullptr) return;
  u32 const revision = NVMCreationRevision(log.revision, block);
  for (int i = from; i < to && i < 6 && log.levels[i].className != nullptr; ++i) {
    sNVMCreationLevel const& l = log.levels[i];
    if (l.note == kNVMNoNote)
      CLogger::Print("%s %s = %p version = 0x%x\n", l.className, log.blockName, (void const*)block, revision);
    else
      CLogger::Print("%s %s = %p version = 0x%x, NOTE %s version 0x%x\n", l.className, log.blockName,
                     (void const*)block, revision, kNotes[l.note], l.baseRevision);
  }
}

template <class Reader>
CObject* NVMCreateLogged(char const* name, CObject* parent, u8 const* block, sNVMCreationLog const& log) {
  NVMLogCreation(log, block, 0, log.before);
  Reader* p = new Reader(name, parent, block);
  NVMLogCreation(log, block, log.before, 6);
  return p;
}

}  // namespace

#define NVM_READER(Class, BlockName, Revision, Before, ...)                           \
  CObject* Class::Create(char const* name, CObject* parent, u8 const* block) {        \
    static sNVMCreationLog const kLog = {BlockName, Revision, Before, {__VA_ARGS__}}; \
    return NVMCreateLogged<Class>(name, parent, block, kLog);                         \
  }
#define NVM_SILENT \
  { nullptr, kNVMNoNote, 0 }
#define NVM_PLAIN(Class) \
  { #Class, kNVMNoNote, 0 }
#define NVM_EXTENDS(Class, base) \
  { #Class, kNVMExtends, base }
#define NVM_BASED_ON(Class, base) \
  { #Class, kNVMBasedOn, base }
#define NVM_RENAMED_TO(Class, base) \
  { #Class, kNVMRenamedTo, base }
#define NVM_RENAMED_FROM(Class, base) \
  { #Class, kNVMRenamedFrom, base }

NVM_READER(CNVMParserBuildInfoV2, "pBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserBuildInfoV2))
NVM_READER(CNVMParserBuildInfo_H2V1, "pBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserBuildInfo_H2V1))
NVM_READER(CNVMParserBuildInfo_H2V2, "pBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserBuildInfo_H2V2))

NVM_READER(CNVMParserDualBuildInfoV1, "pDualBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDualBuildInfoV1))

NVM_READER(CNVMParserMultiBuildInfo_H2V1, "pMultiBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserMultiBuildInfo_H2V1))
NVM_READER(CNVMParserMultiBuildInfo_H2V2, "pMultiBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserMultiBuildInfo_H2V2))
NVM_READER(CNVMParserMultiBuildInfo_H2V3, "pMultiBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserMultiBuildInfo_H2V3))
NVM_READER(CNVMParserMultiBuildInfo_H2V4, "pMultiBuildInfo", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserMultiBuildInfo_H2V4))

NVM_READER(CNVMParserColorAFCalV3, "pColorAFCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserColorAFCalV3))
NVM_READER(CNVMParserColorAFCalV5, "pColorAFCal", kNVMRevByte0, 2, NVM_PLAIN(CNVMParserColorAFCalV3),
           NVM_RENAMED_TO(CNVMParserColorAFCalV4, 3), NVM_RENAMED_TO(CNVMParserColorAFCalV5, 4))
NVM_READER(CNVMParserColorAFCal_H2V1, "pColorAFCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserColorAFCal_H2V1))
NVM_READER(CNVMParserColorAFCal_H2V2, "pColorAFCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserColorAFCal_H2V1),
           NVM_BASED_ON(CNVMParserColorAFCal_H2V2, 1))

NVM_READER(CNVMParserOverrideCalV2, "pOverrideCal", kNVMRevHigh6, 0, NVM_PLAIN(CNVMParserOverrideCalV2))
NVM_READER(CNVMParserOverrideCal_H2V1, "pOverrideCal", kNVMRevHigh6, 0, NVM_PLAIN(CNVMParserOverrideCal_H2V1))

NVM_READER(CNVMParserColorShadingV1, "pColorShading", kNVMRevHigh6, 0, NVM_PLAIN(CNVMParserColorShadingV1))
// The second shading revision's line names its class twice, "Class::Class".
NVM_READER(CNVMParserColorShadingV2, "pColorShading", kNVMRevHigh6, 0,
           {"CNVMParserColorShadingV2::CNVMParserColorShadingV2", kNVMNoNote, 0})
NVM_READER(CNVMParserColorShading_H2V1, "pColorShading", kNVMRevBits2To6, 0, NVM_PLAIN(CNVMParserColorShading_H2V1))
NVM_READER(CNVMParserColorShading_H2V2, "pColorShading", kNVMRevBits2To6, 0, NVM_PLAIN(CNVMParserColorShading_H2V2))
NVM_READER(CNVMParserColorShading_H2V3, "pColorShading", kNVMRevBits2To6, 0, NVM_PLAIN(CNVMParserColorShading_H2V3))

NVM_READER(CNVMParserColorReCalV3, "pDualColorReCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserColorReCalV3))
NVM_READER(CNVMParserColorReCal_H2V1, "pDualColorReCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserColorReCal_H2V1))

NVM_READER(CNVMParserAPSComCalV6, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCalV6))
NVM_READER(CNVMParserAPSComCalV7, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCalV7))
NVM_READER(CNVMParserAPSComCalV8, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCalV7),
           NVM_EXTENDS(CNVMParserAPSComCalV8, 7))
NVM_READER(CNVMParserAPSComCalV9, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCalV7),
           NVM_EXTENDS(CNVMParserAPSComCalV8, 7), NVM_RENAMED_TO(CNVMParserAPSComCalV9, 8))
NVM_READER(CNVMParserAPSComCalV16, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCalV7),
           NVM_EXTENDS(CNVMParserAPSComCalV8, 7), NVM_RENAMED_TO(CNVMParserAPSComCalV9, 8),
           NVM_EXTENDS(CNVMParserAPSComCalV16, 9))
NVM_READER(CNVMParserAPSComCal_H2V1, nullptr, kNVMRevByte0, 0, NVM_SILENT)
NVM_READER(CNVMParserAPSComCal_H2V2, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V2))
NVM_READER(CNVMParserAPSComCal_H2V3, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V3))
NVM_READER(CNVMParserAPSComCal_H2V7, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V2),
           NVM_EXTENDS(CNVMParserAPSComCal_H2V7, 2))
NVM_READER(CNVMParserAPSComCal_H2V16, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V3),
           NVM_EXTENDS(CNVMParserAPSComCal_H2V16, 3))
NVM_READER(CNVMParserAPSComCal_H2V17, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V3),
           NVM_EXTENDS(CNVMParserAPSComCal_H2V17, 3))
NVM_READER(CNVMParserAPSComCal_H2V18, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V3),
           NVM_EXTENDS(CNVMParserAPSComCal_H2V18, 3))
NVM_READER(CNVMParserAPSComCal_H2V19, "pAPSCommonCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserAPSComCal_H2V19))

NVM_READER(CNVMParserSphereCalV4, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCalV4))
NVM_READER(CNVMParserSphereCalV5, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCalV4),
           NVM_EXTENDS(CNVMParserSphereCalV5, 4))
NVM_READER(CNVMParserSphereCalV6, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCalV4),
           NVM_EXTENDS(CNVMParserSphereCalV5, 4), NVM_RENAMED_FROM(CNVMParserSphereCalV6, 5))
NVM_READER(CNVMParserSphereCal_H2V5, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5))
NVM_READER(CNVMParserSphereCal_H2V6, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5))
NVM_READER(CNVMParserSphereCal_H2V7, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5), NVM_EXTENDS(CNVMParserSphereCal_H2V7, 6))
NVM_READER(CNVMParserSphereCal_H2V8, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5), NVM_EXTENDS(CNVMParserSphereCal_H2V7, 6),
           NVM_EXTENDS(CNVMParserSphereCal_H2V8, 7))
NVM_READER(CNVMParserSphereCal_H2V9, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5), NVM_EXTENDS(CNVMParserSphereCal_H2V7, 6),
           NVM_EXTENDS(CNVMParserSphereCal_H2V8, 7), NVM_EXTENDS(CNVMParserSphereCal_H2V9, 8))
NVM_READER(CNVMParserSphereCal_H2V10, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5), NVM_EXTENDS(CNVMParserSphereCal_H2V7, 6),
           NVM_EXTENDS(CNVMParserSphereCal_H2V8, 7), NVM_EXTENDS(CNVMParserSphereCal_H2V9, 8),
           NVM_EXTENDS(CNVMParserSphereCal_H2V10, 9))
NVM_READER(CNVMParserSphereCal_H2V16, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5), NVM_EXTENDS(CNVMParserSphereCal_H2V7, 6),
           NVM_EXTENDS(CNVMParserSphereCal_H2V16, 7))
NVM_READER(CNVMParserSphereCal_H2V17, "pSphereCal", kNVMRevLow7, 0, NVM_PLAIN(CNVMParserSphereCal_H2V5),
           NVM_BASED_ON(CNVMParserSphereCal_H2V6, 5), NVM_EXTENDS(CNVMParserSphereCal_H2V7, 6),
           NVM_EXTENDS(CNVMParserSphereCal_H2V8, 7), NVM_EXTENDS(CNVMParserSphereCal_H2V9, 8),
           NVM_EXTENDS(CNVMParserSphereCal_H2V17, 9))

NVM_READER(CNVMParserSphereReCalV4, "pSphereReCal", kNVMRevHigh4, 0, NVM_PLAIN(CNVMParserSphereReCalV4))

NVM_READER(CNVMParserExtCalV2, "pExtCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserExtCalV2))
NVM_READER(CNVMParserExtCal_H2V2, "pExtCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserExtCal_H2V2))
NVM_READER(CNVMParserExtCal_H2V3, "pExtCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserExtCal_H2V3))
NVM_READER(CNVMParserExtCal_H2V4, "pExtCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserExtCal_H2V4))
NVM_READER(CNVMParserExtCal_H2V5, "pExtCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserExtCal_H2V5))
NVM_READER(CNVMParserExtCal_H2V6, "pExtCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserExtCal_H2V6))

NVM_READER(CNVMParserDistCalV5, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCalV5))
NVM_READER(CNVMParserDistCal_H2V1, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V1))
NVM_READER(CNVMParserDistCal_H2V2, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V1),
           NVM_EXTENDS(CNVMParserDistCal_H2V2, 1))
NVM_READER(CNVMParserDistCal_H2V3, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V1),
           NVM_EXTENDS(CNVMParserDistCal_H2V2, 1), NVM_EXTENDS(CNVMParserDistCal_H2V3, 2))
NVM_READER(CNVMParserDistCal_H2V4, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V4))
NVM_READER(CNVMParserDistCal_H2V6, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V6))
NVM_READER(CNVMParserDistCal_H2V9, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V4),
           NVM_EXTENDS(CNVMParserDistCal_H2V9, 4))
NVM_READER(CNVMParserDistCal_H2V10, "pDistCal", kNVMRevByte0, 0, NVM_PLAIN(CNVMParserDistCal_H2V4),
           NVM_EXTENDS(CNVMParserDistCal_H2V9, 4), NVM_EXTENDS(CNVMParserDistCal_H2V10, 9))

NVM_READER(CNVMParserFPDCV1, nullptr, kNVMRevByte0, 0, NVM_SILENT)
NVM_READER(CNVMParserFPDC_H3V1, nullptr, kNVMRevByte0, 0, NVM_SILENT)

NVM_READER(CNVMParserMultiDPCTagging_H2V1, "pMultiDPCTagging", kNVMRevByte0, 0,
           NVM_PLAIN(CNVMParserMultiDPCTagging_H2V1))

#undef NVM_RENAMED_FROM
#undef NVM_RENAMED_TO
#undef NVM_BASED_ON
#undef NVM_EXTENDS
#undef NVM_PLAIN
#undef NVM_SILENT
#undef NVM_READER
