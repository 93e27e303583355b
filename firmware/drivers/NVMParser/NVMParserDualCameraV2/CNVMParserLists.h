// The parser lists: per block kind and header revision, the reader classes
// by block revision. Kinds whose readers this image does not carry have
// empty lists, so their blocks get no reader.
#pragma once

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserBase.h"

struct sNVMParserList {
  sNVMParserListEntry const* entries;
  int count;
};

// Block kinds in the order of the module parser's members.
enum eNVMBlockKind : int {
  kNVMKindBuildInfo,
  kNVMKindColorAFCal,
  kNVMKindOverrideCal,
  kNVMKindColorShading,
  kNVMKindColorReCal,
  kNVMKindAPSComCal,
  kNVMKindSphereCal,
  kNVMKindSphereReCal,
  kNVMKindExtCal,
  kNVMKindDistCal,
  kNVMKindDualBuildInfo,
  kNVMKindMultiBuildInfo,
  kNVMKindFPDC,
  kNVMKindMultiDPCTagging,
  kNVMKindOisZCal,
  kNVMKindCount
};

// List searched for a kind: index 0 header revision 1, 1 revision 2,
// 2 revision 3, 3 revision 4 (by module).
extern sNVMParserList const gNVMParserLists[kNVMKindCount][4];

// Short name of a kind as object names and log lines carry it.
char const* NVMKindShortName(int kind, int headerRevision);
// Block revision encoded in byte 0 of a block of the kind.
u8 NVMKindRevision(int kind, u8 byte0, int headerRevision);
