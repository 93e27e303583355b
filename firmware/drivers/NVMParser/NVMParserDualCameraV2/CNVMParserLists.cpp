#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserLists.h"

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserAPSComCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBlockReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDistCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserExtCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereCal.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserSphereReCal.h"

#define NVM_ENTRY(Class, generation, revision) \
  { &Class::Create, 0xFFFF, generation, revision, Class::kBlockLength }

sNVMParserListEntry const CNVMParserBuildInfoList[] = {NVM_ENTRY(CNVMParserBuildInfoV2, 1, 2)};
sNVMParserListEntry const CNVMParserBuildInfoList_H2[] = {
    NVM_ENTRY(CNVMParserBuildInfo_H2V1, 2, 1),
    NVM_ENTRY(CNVMParserBuildInfo_H2V2, 2, 2),
};
sNVMParserListEntry const CNVMParserBuildInfoList_H3[] = {NVM_ENTRY(CNVMParserBuildInfo_H2V1, 2, 1)};
sNVMParserListEntry const CNVMParserBuildInfoListByModule[] = {
    NVM_ENTRY(CNVMParserBuildInfoV2, 1, 2),
    NVM_ENTRY(CNVMParserBuildInfo_H2V1, 2, 1),
    NVM_ENTRY(CNVMParserBuildInfo_H2V2, 2, 2),
};

sNVMParserListEntry const CNVMParserDualBuildInfoList[] = {NVM_ENTRY(CNVMParserDualBuildInfoV1, 1, 1)};
sNVMParserListEntry const CNVMParserDualBuildInfoList_H2[] = {
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V1, 2, 1),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V2, 2, 2),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V3, 2, 3),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V4, 2, 4),
};
sNVMParserListEntry const CNVMParserDualBuildInfoList_H3[] = {
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V1, 2, 1),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V2, 2, 2),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V3, 2, 3),
};
sNVMParserListEntry const CNVMParserMultiBuildInfoListByModule[] = {
    NVM_ENTRY(CNVMParserDualBuildInfoV1, 1, 1),     NVM_ENTRY(CNVMParserMultiBuildInfo_H2V1, 2, 1),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V2, 2, 2), NVM_ENTRY(CNVMParserMultiBuildInfo_H2V3, 2, 3),
    NVM_ENTRY(CNVMParserMultiBuildInfo_H2V4, 2, 4),
};

sNVMParserListEntry const CNVMParserColorReCalList[] = {NVM_ENTRY(CNVMParserColorReCalV3, 1, 3)};
sNVMParserListEntry const CNVMParserColorReCalList_H2[] = {NVM_ENTRY(CNVMParserColorReCal_H2V1, 2, 1)};
sNVMParserListEntry const CNVMParserColorReCalList_H3[] = {NVM_ENTRY(CNVMParserColorReCal_H2V1, 2, 1)};
sNVMParserListEntry const CNVMParserColorReCalListByModule[] = {
    NVM_ENTRY(CNVMParserColorReCalV3, 1, 3),
    NVM_ENTRY(CNVMParserColorReCal_H2V1, 2, 1),
};

sNVMParserListEntry const CNVMParserFPDCList[] = {NVM_ENTRY(CNVMParserFPDCV1, 1, 1)};
sNVMParserListEntry const CNVMParserFPDCList_H3[] = {
    {&CNVMParserFPDC_H3V1::Create, 0xFFFF, 3, 1, CNVMParserFPDCV1::kBlockLength}};
sNVMParserListEntry const CNVMParserFPDCListByModule[] = {
    NVM_ENTRY(CNVMParserFPDCV1, 1, 1),
    {&CNVMParserFPDC_H3V1::Create, 0xFFFF, 2, 1, CNVMParserFPDCV1::kBlockLength},
};

sNVMParserListEntry const CNVMParserMultiDPCTaggingList_H2[] = {NVM_ENTRY(CNVMParserMultiDPCTagging_H2V1, 2, 1)};
sNVMParserListEntry const CNVMParserMultiDPCTaggingListByModule[] = {NVM_ENTRY(CNVMParserMultiDPCTagging_H2V1, 2, 1)};

sNVMParserListEntry const CNVMParserExtCalList[] = {NVM_ENTRY(CNVMParserExtCalV2, 1, 2)};
sNVMParserListEntry const CNVMParserExtCalList_H2[] = {
    NVM_ENTRY(CNVMParserExtCal_H2V2, 2, 2), NVM_ENTRY(CNVMParserExtCal_H2V3, 2, 3),
    NVM_ENTRY(CNVMParserExtCal_H2V4, 2, 4), NVM_ENTRY(CNVMParserExtCal_H2V5, 2, 5),
    NVM_ENTRY(CNVMParserExtCal_H2V6, 2, 6), NVM_ENTRY(CNVMParserExtCal_H2V7, 2, 7),
};
sNVMParserListEntry const CNVMParserExtCalList_H3[] = {
    NVM_ENTRY(CNVMParserExtCal_H2V2, 2, 2),
    NVM_ENTRY(CNVMParserExtCal_H2V3, 2, 3),
    NVM_ENTRY(CNVMParserExtCal_H2V4, 2, 4),
    NVM_ENTRY(CNVMParserExtCal_H2V5, 2, 5),
};
sNVMParserListEntry const CNVMParserExtCalListByModule[] = {
    NVM_ENTRY(CNVMParserExtCalV2, 1, 2),    NVM_ENTRY(CNVMParserExtCal_H2V2, 2, 2),
    NVM_ENTRY(CNVMParserExtCal_H2V3, 2, 3), NVM_ENTRY(CNVMParserExtCal_H2V4, 2, 4),
    NVM_ENTRY(CNVMParserExtCal_H2V5, 2, 5), NVM_ENTRY(CNVMParserExtCal_H2V6, 2, 6),
    NVM_ENTRY(CNVMParserExtCal_H2V7, 2, 7),
};

#define NVM_DIST_ENTRY(Class, generation, revision, Length) \
  { &Class::Create, 0xFFFF, generation, revision, Length }
#define NVM_DIST_H2                                                                                         \
  NVM_DIST_ENTRY(CNVMParserDistCal_H2V1, 2, 1, 439), NVM_DIST_ENTRY(CNVMParserDistCal_H2V2, 2, 2, 439),     \
      NVM_DIST_ENTRY(CNVMParserDistCal_H2V3, 2, 3, 439), NVM_DIST_ENTRY(CNVMParserDistCal_H2V4, 2, 4, 288), \
      NVM_DIST_ENTRY(CNVMParserDistCal_H2V6, 2, 6, 447), NVM_DIST_ENTRY(CNVMParserDistCal_H2V9, 2, 9, 288)
sNVMParserListEntry const CNVMParserDistCalList[] = {NVM_ENTRY(CNVMParserDistCalV5, 1, 5)};
sNVMParserListEntry const CNVMParserDistCalList_H2[] = {NVM_DIST_H2,
                                                        NVM_DIST_ENTRY(CNVMParserDistCal_H2V10, 2, 10, 288)};
sNVMParserListEntry const CNVMParserDistCalList_H3[] = {NVM_DIST_H2};
sNVMParserListEntry const CNVMParserDistCalListByModule[] = {NVM_ENTRY(CNVMParserDistCalV5, 1, 5), NVM_DIST_H2,
                                                             NVM_DIST_ENTRY(CNVMParserDistCal_H2V10, 2, 10, 288)};
#undef NVM_DIST_H2
#undef NVM_DIST_ENTRY

#define NVM_APS_G1                                                                    \
  NVM_ENTRY(CNVMParserAPSComCalV6, 1, 6), NVM_ENTRY(CNVMParserAPSComCalV7, 1, 7),     \
      NVM_ENTRY(CNVMParserAPSComCalV8, 1, 8), NVM_ENTRY(CNVMParserAPSComCalV9, 1, 9), \
      NVM_ENTRY(CNVMParserAPSComCalV16, 1, 16)
#define NVM_APS_G2                                                                              \
  NVM_ENTRY(CNVMParserAPSComCal_H2V1, 2, 1), NVM_ENTRY(CNVMParserAPSComCal_H2V2, 2, 2),         \
      NVM_ENTRY(CNVMParserAPSComCal_H2V3, 2, 3), NVM_ENTRY(CNVMParserAPSComCal_H2V7, 2, 7),     \
      NVM_ENTRY(CNVMParserAPSComCal_H2V16, 2, 16), NVM_ENTRY(CNVMParserAPSComCal_H2V17, 2, 17), \
      NVM_ENTRY(CNVMParserAPSComCal_H2V18, 2, 18)
sNVMParserListEntry const CNVMParserAPSComCalList[] = {NVM_APS_G1};
sNVMParserListEntry const CNVMParserAPSComCalList_H2[] = {NVM_APS_G2, NVM_ENTRY(CNVMParserAPSComCal_H2V19, 2, 19)};
sNVMParserListEntry const CNVMParserAPSComCalList_H3[] = {NVM_APS_G2};
sNVMParserListEntry const CNVMParserAPSComCalListByModule[] = {NVM_APS_G1, NVM_APS_G2,
                                                               NVM_ENTRY(CNVMParserAPSComCal_H2V19, 2, 19)};
#undef NVM_APS_G1
#undef NVM_APS_G2

sNVMParserListEntry const CNVMParserColorAFCalList[] = {NVM_ENTRY(CNVMParserColorAFCalV3, 1, 3),
                                                        {&CNVMParserColorAFCalV4::Create, 0xFFFF, 1, 4, 62},
                                                        {&CNVMParserColorAFCalV5::Create, 0xFFFF, 1, 5, 62}};
sNVMParserListEntry const CNVMParserColorAFCalList_H2[] = {NVM_ENTRY(CNVMParserColorAFCal_H2V1, 2, 1),
                                                           {&CNVMParserColorAFCal_H2V2::Create, 0xFFFF, 2, 2, 66}};
sNVMParserListEntry const CNVMParserColorAFCalList_H3[] = {NVM_ENTRY(CNVMParserColorAFCal_H2V1, 2, 1),
                                                           {&CNVMParserColorAFCal_H2V2::Create, 0xFFFF, 2, 2, 66}};
sNVMParserListEntry const CNVMParserColorAFCalListByModule[] = {NVM_ENTRY(CNVMParserColorAFCalV3, 1, 3),
                                                                {&CNVMParserColorAFCalV4::Create, 0xFFFF, 1, 4, 62},
                                                                {&CNVMParserColorAFCalV5::Create, 0xFFFF, 1, 5, 62},
                                                                NVM_ENTRY(CNVMParserColorAFCal_H2V1, 2, 1),
                                                                {&CNVMParserColorAFCal_H2V2::Create, 0xFFFF, 2, 2, 66}};

sNVMParserListEntry const CNVMParserOverrideCalList[] = {NVM_ENTRY(CNVMParserOverrideCalV2, 1, 2)};
sNVMParserListEntry const CNVMParserOverrideCalList_H2[] = {
    {&CNVMParserOverrideCal_H2V1::Create, 0xFFFF, 2, 1, CNVMParserOverrideCalV2::kBlockLength}};
sNVMParserListEntry const CNVMParserOverrideCalList_H3[] = {
    {&CNVMParserOverrideCal_H2V1::Create, 0xFFFF, 2, 1, CNVMParserOverrideCalV2::kBlockLength}};
sNVMParserListEntry const CNVMParserOverrideCalListByModule[] = {
    NVM_ENTRY(CNVMParserOverrideCalV2, 1, 2),
    {&CNVMParserOverrideCal_H2V1::Create, 0xFFFF, 2, 1, CNVMParserOverrideCalV2::kBlockLength}};

#define NVM_SHADING_H2                                                                        \
  NVM_ENTRY(CNVMParserColorShading_H2V1, 2, 1), NVM_ENTRY(CNVMParserColorShading_H2V2, 2, 2), \
      NVM_ENTRY(CNVMParserColorShading_H2V3, 2, 3)
sNVMParserListEntry const CNVMParserColorShadingList[] = {NVM_ENTRY(CNVMParserColorShadingV1, 1, 33),
                                                          NVM_ENTRY(CNVMParserColorShadingV2, 1, 34)};
sNVMParserListEntry const CNVMParserColorShadingList_H2[] = {NVM_SHADING_H2};
sNVMParserListEntry const CNVMParserColorShadingList_H3[] = {NVM_SHADING_H2};
sNVMParserListEntry const CNVMParserColorShadingListByModule[] = {
    NVM_ENTRY(CNVMParserColorShadingV1, 1, 33), NVM_ENTRY(CNVMParserColorShadingV2, 1, 34), NVM_SHADING_H2};
#undef NVM_SHADING_H2

sNVMParserListEntry const CNVMParserSphereCalList[] = {NVM_ENTRY(CNVMParserSphereCalV4, 1, 4),
                                                       NVM_ENTRY(CNVMParserSphereCalV5, 1, 5),
                                                       NVM_ENTRY(CNVMParserSphereCalV6, 1, 6)};
#define NVM_SPHERE_H3                                                                       \
  NVM_ENTRY(CNVMParserSphereCal_H2V5, 2, 5), NVM_ENTRY(CNVMParserSphereCal_H2V6, 2, 6),     \
      NVM_ENTRY(CNVMParserSphereCal_H2V7, 2, 7), NVM_ENTRY(CNVMParserSphereCal_H2V8, 2, 8), \
      NVM_ENTRY(CNVMParserSphereCal_H2V9, 2, 9)
sNVMParserListEntry const CNVMParserSphereCalList_H2[] = {NVM_SPHERE_H3, NVM_ENTRY(CNVMParserSphereCal_H2V16, 2, 16),
                                                          NVM_ENTRY(CNVMParserSphereCal_H2V10, 2, 10),
                                                          NVM_ENTRY(CNVMParserSphereCal_H2V17, 2, 17)};
sNVMParserListEntry const CNVMParserSphereCalList_H3[] = {NVM_SPHERE_H3, NVM_ENTRY(CNVMParserSphereCal_H2V16, 2, 16)};
sNVMParserListEntry const CNVMParserSphereCalListByModule[] = {
    NVM_ENTRY(CNVMParserSphereCalV4, 1, 4),      NVM_ENTRY(CNVMParserSphereCalV5, 1, 5),
    NVM_ENTRY(CNVMParserSphereCalV6, 1, 6),      NVM_SPHERE_H3,
    NVM_ENTRY(CNVMParserSphereCal_H2V10, 2, 10), NVM_ENTRY(CNVMParserSphereCal_H2V16, 2, 16),
    NVM_ENTRY(CNVMParserSphereCal_H2V17, 2, 17)};
#undef NVM_SPHERE_H3

sNVMParserListEntry const CNVMParserSphereReCalList[] = {NVM_ENTRY(CNVMParserSphereReCalV4, 1, 4)};
sNVMParserListEntry const CNVMParserSphereReCalList_H2[] = {
    {&CNVMParserSphereReCal_H2V4::Create, 0xFFFF, 2, 4, CNVMParserSphereReCalV4::kBlockLength}};
sNVMParserListEntry const CNVMParserSphereReCalList_H3[] = {
    {&CNVMParserSphereReCal_H2V4::Create, 0xFFFF, 2, 4, CNVMParserSphereReCalV4::kBlockLength}};
sNVMParserListEntry const CNVMParserSphereReCalListByModule[] = {
    NVM_ENTRY(CNVMParserSphereReCalV4, 1, 4),
    {&CNVMParserSphereReCal_H2V4::Create, 0xFFFF, 2, 4, CNVMParserSphereReCalV4::kBlockLength}};

#undef NVM_ENTRY

#define NVM_LIST(list) \
  { list, (int)(sizeof list / sizeof list[0]) }
#define NVM_NONE \
  { nullptr, 0 }

sNVMParserList const gNVMParserLists[kNVMKindCount][4] = {
    /* build information */
    {NVM_LIST(CNVMParserBuildInfoList), NVM_LIST(CNVMParserBuildInfoList_H2), NVM_LIST(CNVMParserBuildInfoList_H3),
     NVM_LIST(CNVMParserBuildInfoListByModule)},
    /* colour and focus */
    {NVM_LIST(CNVMParserColorAFCalList), NVM_LIST(CNVMParserColorAFCalList_H2), NVM_LIST(CNVMParserColorAFCalList_H3),
     NVM_LIST(CNVMParserColorAFCalListByModule)},
    /* colour override */
    {NVM_LIST(CNVMParserOverrideCalList), NVM_LIST(CNVMParserOverrideCalList_H2),
     NVM_LIST(CNVMParserOverrideCalList_H3), NVM_LIST(CNVMParserOverrideCalListByModule)},
    /* lens shading */
    {NVM_LIST(CNVMParserColorShadingList), NVM_LIST(CNVMParserColorShadingList_H2),
     NVM_LIST(CNVMParserColorShadingList_H3), NVM_LIST(CNVMParserColorShadingListByModule)},
    /* dual colour re-calibration */
    {NVM_LIST(CNVMParserColorReCalList), NVM_LIST(CNVMParserColorReCalList_H2), NVM_LIST(CNVMParserColorReCalList_H3),
     NVM_LIST(CNVMParserColorReCalListByModule)},
    /* APS common */
    {NVM_LIST(CNVMParserAPSComCalList), NVM_LIST(CNVMParserAPSComCalList_H2), NVM_LIST(CNVMParserAPSComCalList_H3),
     NVM_LIST(CNVMParserAPSComCalListByModule)},
    /* stabiliser */
    {NVM_LIST(CNVMParserSphereCalList), NVM_LIST(CNVMParserSphereCalList_H2), NVM_LIST(CNVMParserSphereCalList_H3),
     NVM_LIST(CNVMParserSphereCalListByModule)},
    /* stabiliser re-calibration */
    {NVM_LIST(CNVMParserSphereReCalList), NVM_LIST(CNVMParserSphereReCalList_H2),
     NVM_LIST(CNVMParserSphereReCalList_H3), NVM_LIST(CNVMParserSphereReCalListByModule)},
    /* extrinsic */
    {NVM_LIST(CNVMParserExtCalList), NVM_LIST(CNVMParserExtCalList_H2), NVM_LIST(CNVMParserExtCalList_H3),
     NVM_LIST(CNVMParserExtCalListByModule)},
    /* distortion */
    {NVM_LIST(CNVMParserDistCalList), NVM_LIST(CNVMParserDistCalList_H2), NVM_LIST(CNVMParserDistCalList_H3),
     NVM_LIST(CNVMParserDistCalListByModule)},
    /* dual build information (header revision 1) */
    {NVM_LIST(CNVMParserDualBuildInfoList), NVM_NONE, NVM_NONE, NVM_NONE},
    /* multi-camera build information */
    {NVM_NONE, NVM_LIST(CNVMParserDualBuildInfoList_H2), NVM_LIST(CNVMParserDualBuildInfoList_H3),
     NVM_LIST(CNVMParserMultiBuildInfoListByModule)},
    /* FPDC */
    {NVM_LIST(CNVMParserFPDCList), NVM_NONE, NVM_LIST(CNVMParserFPDCList_H3), NVM_LIST(CNVMParserFPDCListByModule)},
    /* multi defect-pixel tagging (the revision-2 list serves revision 3 too) */
    {NVM_NONE, NVM_LIST(CNVMParserMultiDPCTaggingList_H2), NVM_LIST(CNVMParserMultiDPCTaggingList_H2),
     NVM_LIST(CNVMParserMultiDPCTaggingListByModule)},
    /* focus-axis stabiliser: no reader exists */ {NVM_NONE, NVM_NONE, NVM_NONE, NVM_NONE},
};

#undef NVM_LIST
#undef NVM_NONE

char const* NVMKindShortName(int kind, int headerRevision) {
  switch (kind) {
    case kNVMKindBuildInfo: return "BldInfo";
    case kNVMKindColorAFCal: return "ClrAFCal";
    case kNVMKindOverrideCal: return "OvrdCal";
    case kNVMKindColorShading: return "ClrShade";
    case kNVMKindColorReCal: return "ClrReCal";
    case kNVMKindAPSComCal: return headerRevision == 4 ? "AFCal" : "APSCal";
    case kNVMKindSphereCal: return "SphCal";
    case kNVMKindSphereReCal: return "SphReCal";
    case kNVMKindExtCal: return "Ext";
    case kNVMKindDistCal: return "DistCal";
    case kNVMKindDualBuildInfo: return "DualBld";
    case kNVMKindMultiBuildInfo: return "MultiBld";
    case kNVMKindFPDC: return "FPDCInfo";
    case kNVMKindMultiDPCTagging: return "MultiDPCTag";
    case kNVMKindOisZCal: return "SphZCal";
    default: return "";
  }
}

u8 NVMKindRevision(int kind, u8 byte0, int headerRevision) {
  switch (kind) {
    case kNVMKindOverrideCal: return (u8)(byte0 >> 2);
    case kNVMKindColorShading: return headerRevision == 1 ? (u8)(byte0 >> 2) : (u8)((byte0 >> 2) & 0x1F);
    case kNVMKindSphereCal: return (u8)(byte0 & 0x7F);
    case kNVMKindSphereReCal: return (u8)(byte0 >> 4);
    default: return byte0;
  }
}
