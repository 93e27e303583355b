// The records a finger-occlusion filter reads, as processing control hands
// them: a buffer over owned memory, the metadata fields the filter reads,
// and a frame (statistics and metadata buffers) posted on its input.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/Algorithm/FingerOcclusionDetection/FODFrameMeta.h"
#include "lumo/CBuffer.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

namespace fodtest {

struct Buf {
  std::vector<u8> mem;
  CBuffer b{nullptr, false};
  explicit Buf(u32 bytes) : mem(bytes) {
    void* a[1] = {mem.data()};
    unsigned long s[1] = {bytes}, st[1] = {bytes}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
  template <typename T>
  void Put(u32 at, T v) {
    std::memcpy(&mem[at], &v, sizeof v);
  }
};

// Camera index, pairing byte, synchronisation kind 2 with `counter`, the
// exposure (one term; factor 1) and the same field of view as the other,
// in the filter's share of the record.
inline void Meta(Buf& m, u8 camera, u8 pair, u32 counter, u16 exposure) {
  std::fill(m.mem.begin(), m.mem.end(), 0);
  m.mem[kFODMetaCameraIndex] = camera, m.mem[kFODMetaPairByte] = pair;
  m.Put<u32>(kFODMetaExposureFactor, 1);
  m.Put<u16>(kFODMetaExposureTerms, exposure), m.Put<u16>(kFODMetaExposureTerms + 2, 1);
  m.Put<u16>(kFODMetaExposureTerms + 4, 1);
  m.Put<u32>(kFODMetaSyncWord, 2u << 24 | counter);
  m.Put<float>(kFODMetaFovRatio, 1.0f);
}

// The frame on the filter's input, then time for the filter to take it.
inline void Post(CPipe& in, Buf& stat, Buf& meta) {
  lumoMsgBuffRef m{};
  m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
  m.count = 2;
  m.buffers[0] = &stat.b, m.buffers[1] = &meta.b;
  stat.b.Retain(), meta.b.Retain();
  in.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
  KS_delay(0, 2);
}

}  // namespace fodtest
