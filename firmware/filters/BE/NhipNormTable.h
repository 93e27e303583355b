// The NORM request table shared by the face detectors and the engine filter:
// 72 entries, each with its own result area, moving between the states
// below. A detector writes only its own entries; the engine filter writes an
// entry's state when NORM completes or when it drops the request.
//
//   free -> submitted (submit) -> done (NORM completed) -> free (freed, or
//   the end of the detection step); submitted -> given up (freed, or the
//   end of the step) -> free (NORM completed or the request dropped);
//   submitted -> dropped (the engine filter dropped it) -> free (freed, or
//   the end of the step); when the owner stops, submitted and given up ->
//   given up (NORM may still be writing its maps), every other state -> free.
//
// A dropped entry is never answered with maps: NORM did not write them.
#pragma once

#include "filters/BE/CNHFDDrv.h"
#include "lumo/lumoTypes.h"

namespace nhipnorm {
enum : u32 { kMaxRegionsInRequest = 20 };
}

// A NORM request buffer, from a detector to the engine filter (552 bytes of
// plane 0): the frame and batch of the request, its regions, and the table
// entry the engine writes.
struct sNhipNormRequest {
  u32 channel;
  u32 entry;
  sNhipFrame frame;
  sNhipBatch batch;
  sNhipRoi rois[nhipnorm::kMaxRegionsInRequest];
  u64 entryAddress;
};
static_assert(sizeof(sNhipNormRequest) == 552);
static_assert(__builtin_offsetof(sNhipNormRequest, rois) == 64);
static_assert(__builtin_offsetof(sNhipNormRequest, entryAddress) == 544);

namespace nhipnorm {

enum : u32 {
  kEntries = 72,
  kResultBytes = 144640,
  kMemoryBytes = kEntries * kResultBytes + 64,  // the result areas, 64-byte aligned
  kMaxRegions = kMaxRegionsInRequest,  // what a request buffer and an entry's descriptor area hold
  kMaxStride = 10240,
  kNoOwner = 0xFFFFFFFFu,
};
static_assert(kMemoryBytes == 10414144);

enum eState : u32 {
  kSubmitted = 0,
  kDone = 1,
  kFree = 2,
  kGivenUp = 3,
  kDropped = 4,
};

// All entries free and unowned, their result areas kResultBytes apart from
// `results` (64-byte aligned).
void Init(_NHIP_NORM_REQ* table, u32 count, u64 results);
// 0 for a request the engine can take; -2 for a null argument, a frame
// address 0 or not a multiple of 16, a stride above 10240 or not a multiple
// of 16, a width above the stride, or a batch of no region or more than 20.
int CheckRequest(sNhipFrame const* frame, sNhipBatch const* batch);
// The first free entry, -1 when none.
int FindFree(_NHIP_NORM_REQ const* table, u32 count);
// The entry submitted by `owner` for `frame`.
void Claim(_NHIP_NORM_REQ* e, u32 owner, sNhipFrame const& frame);
// The entry's maps once NORM has written them: 0 done, 1 still in NORM,
// -1 when they will never come (dropped, given up or free).
int ResultState(_NHIP_NORM_REQ const* e);
// The owner lets the entry go: done and dropped become free, submitted
// becomes given up (NORM completion frees it).
void Free(_NHIP_NORM_REQ* e);
// End of `owner`'s detection step: its submitted entries are given up,
// done and dropped ones free.
void EndOfStep(_NHIP_NORM_REQ* table, u32 count, u32 owner);
// NORM wrote the entry's maps: submitted becomes done, given up free.
void Complete(_NHIP_NORM_REQ* e);
// The engine filter dropped the request without NORM: submitted becomes
// dropped, given up free.
void Drop(_NHIP_NORM_REQ* e);
// The owner stopped: its entries free, but those still in NORM given up,
// so that an entry NORM is still writing is not handed out again before
// the engine filter completes or drops it.
void ReleaseOwner(_NHIP_NORM_REQ* table, u32 count, u32 owner);

}  // namespace nhipnorm
