#include "filters/BE/NhipNormTable.h"

#include <string.h>

namespace nhipnorm {

void Init(_NHIP_NORM_REQ* table, u32 count, u64 results) {
  if (table == nullptr) return;
  u64 const base = (results + 63) & ~u64(63);
  for (u32 i = 0; i < count; ++i) {
    _NHIP_NORM_REQ& e = table[i];
    memset(&e, 0, sizeof e);
    e.state = kFree;
    e.owner = kNoOwner;
    e.result = base + u64(i) * kResultBytes;
  }
}

int CheckRequest(sNhipFrame const* frame, sNhipBatch const* batch) {
  if (frame == nullptr || batch == nullptr) return -2;
  if (frame->address == 0 || frame->address % 16 != 0) return -2;
  if (frame->stride > kMaxStride || frame->stride % 16 != 0 || frame->width > frame->stride) return -2;
  // More regions than a request carries would be cut to 20 or written past
  // the entry's descriptor area.
  if (batch->count == 0 || batch->count > kMaxRegions || batch->rois == 0) return -2;
  return 0;
}

int FindFree(_NHIP_NORM_REQ const* table, u32 count) {
  if (table == nullptr) return -1;
  for (u32 i = 0; i < count; ++i)
    if (table[i].state == kFree) return int(i);
  return -1;
}

void Claim(_NHIP_NORM_REQ* e, u32 owner, sNhipFrame const& frame) {
  e->frame[0] = frame.width;
  e->frame[1] = frame.height;
  e->frame[2] = frame.stride;
  e->frame[3] = frame.reserved;
  e->frameAddress = frame.address;
  e->owner = owner;
  e->state = kSubmitted;
}

int ResultState(_NHIP_NORM_REQ const* e) {
  if (e->state == kDone) return 0;
  return e->state == kSubmitted ? 1 : -1;
}

void Free(_NHIP_NORM_REQ* e) {
  if (e->state == kDone || e->state == kDropped)
    e->state = kFree;
  else if (e->state == kSubmitted)
    e->state = kGivenUp;
}

void EndOfStep(_NHIP_NORM_REQ* table, u32 count, u32 owner) {
  if (table == nullptr) return;
  for (u32 i = 0; i < count; ++i) {
    _NHIP_NORM_REQ& e = table[i];
    if (e.owner != owner) continue;
    if (e.state == kSubmitted)
      e.state = kGivenUp;
    else if (e.state == kDone || e.state == kDropped)
      e.state = kFree;
  }
}

void Complete(_NHIP_NORM_REQ* e) {
  if (e->state == kSubmitted)
    e->state = kDone;
  else if (e->state == kGivenUp)
    e->state = kFree;
}

void Drop(_NHIP_NORM_REQ* e) {
  if (e->state == kSubmitted)
    e->state = kDropped;
  else if (e->state == kGivenUp)
    e->state = kFree;
}

void ReleaseOwner(_NHIP_NORM_REQ* table, u32 count, u32 owner) {
  if (table == nullptr) return;
  for (u32 i = 0; i < count; ++i) {
    if (table[i].owner != owner) continue;
    u32 const s = table[i].state;
    table[i].state = s == kSubmitted || s == kGivenUp ? kGivenUp : kFree;
  }
}

}  // namespace nhipnorm
