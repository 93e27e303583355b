// The video flow's share of the per-frame metadata (sMetaData::owners): the
// words that ask the flow for decimation, for the back end's output in the
// input's buffer, for a kept multi-pass buffer and for a prescaled copy of
// the frame (the depth engine's and the frame history's input).
#pragma once

#include <stddef.h>

#include "filters/IC/sMetaData.h"
#include "lumo/lumoTypes.h"

#pragma pack(push, 1)
struct sFlowFrameMeta {
  u32 decimationMode;   // 3 and 4 decimate the colour and the second back-end output
  u8 reuse;             // the back end's stream 0 is written into the input's buffer 3
  u8 keep;              // bit 0: keep the pass's select-1 output for the last pass
  u8 prescaleForce;     // send the prescaled copy without a trigger
  u8 reserved;
  u32 prescaleRequest;  // 1 asks for a prescaled copy
  i32 prescaleTrigger;  // -1 none
  u32 prescaleEnable;
};
#pragma pack(pop)
static_assert(sizeof(sFlowFrameMeta) == 20, "the flow's share");

enum : u32 { kFlowFrameMetaOffset = 8104 };  // within sMetaData::owners
// After the depth share (8064-8103); CVideoFlowVunoJob.cpp asserts it.
static_assert(kFlowFrameMetaOffset + sizeof(sFlowFrameMeta) <= sizeof(((sMetaData*)nullptr)->owners),
              "inside the record");

inline sFlowFrameMeta* FlowFrameMeta(sMetaData* m) {
  return reinterpret_cast<sFlowFrameMeta*>(m->owners + kFlowFrameMetaOffset);
}
