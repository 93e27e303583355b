// The named pipes of one camera channel: for each, its name suffix, depth,
// slot in the channel's pipe table and the producer and consumer that the
// channel's binding gives it. Channel set-up creates the pipes from this
// table, binding wires them, tear-down deletes them.
#pragma once

#include "lumo/lumoTypes.h"

class CObject;
class CPipe;

// Filters indexing a channel's pipe and pool tables.
enum eImageFlowFilter : u32 {
  FILTER_IC = 0,
  FILTER_AE = 1,
  FILTER_AF = 2,
  FILTER_AWB = 3,
  FILTER_LSC = 4,
  FILTER_FRAMEVAULT = 5,
  FILTER_TONECURVE = 6,
  FILTER_DPC = 7,
  FILTER_LTM = 8,
  FILTER_PDAF = 9,
  FILTER_DHP = 10,
  FILTER_FESTAT = 11,
  FILTER_GDEPROC = 12,
  FILTER_BEFDPROC_MAP = 13,
  FILTER_BEFDPROC = 14,
  FILTER_VIDEOFLOW = 15,
  FILTER_STILLFLOW = 17,
  FILTER_ALGOCONTROL = 18,
  FILTER_ISPENGINE = 19,
  FILTER_USERAGENT = 20,
  FILTER_FOD = 21,
  FILTER_VISRESIZE = 22,
  FILTER_FDDCN = 23,
  FILTER_ADDCN = 24,
  FILTER_GAZNDCN = 25,
  FILTER_KEY = 26,
  FILTER_COUNT = 27,
};

// The filter at one end of a pipe.
enum eImageFlowEnd : u32 {
  kEndNone,
  kEndIC,
  kEndAE,
  kEndAF,
  kEndAWB,
  kEndLSC,
  kEndFramevault,
  kEndToneCurve,
  kEndDPC,
  kEndLTM,
  kEndPDAF,
  kEndDHP,
  kEndFEStat,
  kEndGDEProc,
  kEndFDMap,
  kEndFDProc,
  kEndVideoFlow,
  kEndStillFlow,
  kEndAlgoControl,
  kEndUserAgent,
  kEndVisionRes,
  kEndFDDcn,
  kEndADDcn,
  kEndGAZNDcn,
  kEndKey,
  kEndSink,
  kEndLensController,
  kEndPartModel,
  kEndVideoFlowCallback,  // the flow posts from its engine-completion callback
  kEndStillFlowCallback,
  kEndFOD,
};

struct sImageFlowEndpoint {
  u32 end;   // eImageFlowEnd
  u32 port;  // port of a multi-channel filter (0 for single-channel ones)
  u32 index;
  bool conditional;  // bound only on a connection, a role or an optional filter
};

struct sImageFlowPipeEntry {
  char const* suffix;
  u32 depth;  // 0: the channel's depth
  u32 filter;
  u32 slot;
  char const* indexName;  // empty: the slot number names it
  sImageFlowEndpoint producer;
  sImageFlowEndpoint consumer;
  bool stillFlow;  // exists only with the still flow
};

enum : u32 { kImageFlowPipesPerChannel = 82, kImageFlowCommonPipes = 20 };

// The flows' engine acknowledgement pipes ("ISPEngeVFlowACK", "ISPEngeSFlowACK")
// are posted from the engine's completion context, which cannot wait and
// would lose a completion on a full pipe: they hold one message for every
// job a channel can have in flight, whatever the channel's depth.
enum : u32 { kImageFlowAckPipeDepth = 8 };

// The table, in creation order (the first 20 are the generation-neutral ones).
sImageFlowPipeEntry const* ImageFlowPipeTable(u32* count);
// Pipe and pool array lengths per filter (0: no array).
u32 ImageFlowPipeArrayLength(u32 filter, bool stillFlow);
u32 ImageFlowPoolArrayLength(u32 filter, bool stillFlow);
char const* ImageFlowFilterName(u32 filter);
// "Flow" + suffix + channel in two digits, at most 31 characters.
void ImageFlowPipeName(char* out, u32 capacity, char const* flowName, char const* suffix, u32 channel);

// A channel's table of pipe arrays, indexed by filter then slot.
typedef CPipe** tImageFlowPipeTable[FILTER_COUNT];
class CBufferPool;
// A channel's table of pool arrays, indexed by filter then slot.
typedef CBufferPool** tImageFlowPoolTable[FILTER_COUNT];

// Creates the arrays and every pipe of the table for channel `ch` (parent
// `parent`, named after `flowName`), in the table's order. Answers the pipes
// created, or 0 when the heap had no room for an array or a pipe (logged,
// naming the slot; what was made stays in the table for the delete).
u32 ImageFlowChannelPipesCreate(tImageFlowPipeTable& table, char const* flowName, CObject* parent, u32 ch, u32 depth,
                                bool stillFlow);
// Deletes every pipe and array of the table, clearing each pointer.
void ImageFlowChannelPipesDelete(tImageFlowPipeTable& table);
// The pipe in slot (filter, index), null when none.
CPipe* ImageFlowPipeGet(tImageFlowPipeTable const& table, u32 filter, u32 index);

// The flow-wide motion pipes: "MotionIn" (the motion capture's input 0) and
// its outputs 0 to 7: "MotionOut0" to "MotionOut3" (capture input (ch, 0, 7)
// of channel k) and "Motion2LensController0" to "3" (lens controller input
// (k, 0, 1)); each of depth 3, named flow name + suffix.
enum : u32 { kImageFlowMotionOutputs = 8, kImageFlowMotionPipeDepth = 3 };
struct sImageFlowMotionPipes {
  CPipe* in;
  CPipe* out[kImageFlowMotionOutputs];
};
// A missing pipe is a fatal assertion naming it. Answers the pipes created (9).
u32 ImageFlowMotionPipesCreate(sImageFlowMotionPipes& pipes, char const* flowName, CObject* parent);
void ImageFlowMotionPipesDelete(sImageFlowMotionPipes& pipes);
