// The network tables the network filters hand to the network agent: per
// network its buffer description, operation list, action list and kernel
// (weights) table, listed per filter in group tables. The tables are data
// the image links in; an entry that is null names a network this image does
// not carry, and the filter that needs it registers nothing and says so.
#pragma once

#include "lumo/lumoTypes.h"

struct sCIspCmdChGeneralProcessDCNAction;
struct FwDetectorFdPostProcConfig;

// A network's operations: the host primitives of its convolution operations.
struct sDcnOperationList {
  u32 count;
  u8* const* operations;
  u32 const* bytes;
};
// A network's actions.
struct sDcnActionList {
  u32 count;
  sCIspCmdChGeneralProcessDCNAction const* actions;
};

// The group tables of one filter: entry i describes network i.
struct sDcnNetGroup {
  u32 count;
  u8 const* const* bufdesc;  // 16 bytes, then four 72-byte buffer descriptions
  sDcnOperationList const* const* operations;
  sDcnActionList const* const* actions;
  u8 const* const* kernels;  // the weights, the network's external buffer
};

// The face-detection network ("FDNet") and its stored test input.
extern u8 const* _fd2dBufdescGroup[1];
extern sDcnOperationList const* _fd2dOperationGroup[1];
extern sDcnActionList const* _fd2dActionGroup[1];
extern u8 const* _fd2dKernelGroup[1];
extern u8 const* _fd2dInputGroup[1];  // 216 x 256 16-bit pixels, stride 448
// What the face network gives for the stored test input (14,336 bytes).
extern u8 const* _fd2dOutput;
// The face network's decoder weights (1,352,888 bytes).
extern FwDetectorFdPostProcConfig const* _fd2dPostProcConfig;

// The attention filter's networks: lo (0) and attn (1).
extern u8 const* _mtBufdescGroup[2];
extern sDcnOperationList const* _mtOperationGroup[2];
extern sDcnActionList const* _mtActionGroup[2];
extern u8 const* _mtKernelGroup[2];

sDcnNetGroup DcnFd2dGroup();
sDcnNetGroup DcnMtGroup();
