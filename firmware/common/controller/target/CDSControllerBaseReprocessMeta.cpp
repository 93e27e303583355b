// The host metadata record handed back with a raw frame for reprocessing:
// its companion-clock pair, the stabiliser's lens positions and the frame's
// motion samples are replayed to the services that saw them while the frame
// streamed. Every section and sample is read only where it lies inside the
// record the host gave.
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

enum : u32 {
  kFrameSectionAt = 20,
  kOisSectionAt = 72,
  kClockSectionAt = 92,
  kMotionSectionAt = 104,
  kMotionSectionVersion = 294,
  kOisVersion = 4,
  kLensSampleBytes = 80,
  kLensSamplesAt = 8,
  kLensSamplesMax = 511,
  kOisMotionSamplesAt = 40808,
  kMotionSampleBytes = 100,
  kMotionSamplesAt = 8,
  kMotionSamplesMax = 111,
  kMotionKindReplayed = 2,
  kLensIdInFrame = 458,
};

template <typename T>
T At(u8 const* p, u64 off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

struct sRecord {
  u8 const* p;
  u64 size;
  int level;
  // The offset word at `at`, or 0 when absent or when `bytes` from it would
  // leave the record.
  u32 Section(u32 at, u32 bytes, char const* name, char const* what) const {
    if (u64(at) + 4 > size) return 0;
    u32 const off = At<u32>(p, at);
    if (off == 0) return 0;
    if (u64(off) + bytes > size) {
      LUMO_ERROR(level, "%s: reprocess metadata: %s section at %u (%u bytes) outside the %llu-byte record", name, what, off,
               bytes, (unsigned long long)size);
      return 0;
    }
    return off;
  }
  // Of `count` samples of `bytes` from `from`, how many lie inside the
  // record and inside the format's `max`.
  u32 Samples(u64 from, u32 count, u32 bytes, u32 max, char const* name, char const* what) const {
    u32 n = count;
    if (n > max) {
      LUMO_ERROR(level, "%s: reprocess metadata: %u %s samples, the first %u used", name, count, what, max);
      n = max;
    }
    u64 const room = from < size ? (size - from) / bytes : 0;
    if (n > room) {
      LUMO_ERROR(level, "%s: reprocess metadata: %u %s samples run past the %llu-byte record, %llu used", name, n, what,
               (unsigned long long)size, (unsigned long long)room);
      n = u32(room);
    }
    return n;
  }
};

// One motion sample of type 2 as the motion-capture input takes it (the
// record motion capture builds from a coprocessor packet): time stamps,
// layout 2, the sample's two u16, the attitude and predicted quaternions
// (2^-30 units in the sample) and the two vectors (2^-16 units).
void MotionRecordFill(sMotionDataMeta* m, u8 const* s) {
  memset(m, 0, sizeof *m);
  m->timestamp = At<u64>(s, 0), m->sncTimestamp = At<u64>(s, 8);
  m->layout = kMotionKindComplete;
  memcpy(m->reserved0, s + 20, 4);
  auto quad = [&](_sQuaternion* q, u32 from) {
    double* v[4] = {&q->w, &q->x, &q->y, &q->z};
    for (u32 i = 0; i < 4; ++i) *v[i] = double(At<i32>(s, from + 4 * i)) / 1073741824.0;
  };
  auto triple = [&](float* v, u32 from) {
    for (u32 i = 0; i < 3; ++i) v[i] = float(At<i32>(s, from + 4 * i)) / 65536.0f;
  };
  quad(&m->attitude, 24), quad(&m->predicted, 52);
  float g[3];
  triple(g, 40), triple(m->acceleration, 88);
  m->gravity = {g[0], g[1], g[2]};
}

}  // namespace

void CDSControllerBase::ReprocessMotionReplay(u8 const* samples, u32 count) {
  CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(imageFlow);
  for (u32 i = 0; i < count; ++i) {
    u8 const* s = samples + u64(i) * kMotionSampleBytes;
    if (At<u16>(s, 16) != kMotionKindReplayed) continue;
    CBufferPool* pool = nullptr;
    CPipe* pipe = nullptr;
    if (flow != nullptr) flow->MotionCaputreInputInfoGet(&pool, &pipe);
    if (pool == nullptr || pipe == nullptr) continue;
    CBuffer* b = pool->Get(0);
    if (b == nullptr) continue;
    if (b->address[0] != nullptr && b->size[0] >= sizeof(sMotionDataMeta)) {
      MotionRecordFill(static_cast<sMotionDataMeta*>(b->address[0]), s);
      b->PayloadSet(u32(b->size[0]));
      b->WriteBack();
      lumoMsgBuffRef m;
      memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
      m.count = 1;
      m.buffers[0] = b;
      pipe->Post(reinterpret_cast<lumoMsg const*>(&m), -1);
    }
    b->Release();
  }
}

int CDSControllerBase::RawReprocessMetadataProcess(void const* metadata, u64 size) {
  if (metadata == nullptr || size < 2) return 0;
  sRecord const r{static_cast<u8 const*>(metadata), size, DbgLevelGet()};
  char const* const me = Name();
  u32 const version = At<u16>(r.p, 0);
  if (u32 const clock = r.Section(kClockSectionAt, 16, me, "companion-clock"))
    CEnvironment::clockPairs.Store(At<u64>(r.p, clock), At<u64>(r.p, clock + 8));
  if (u32 const ois = r.Section(kOisSectionAt, 6, me, "stabiliser")) {
    u32 const v = At<u16>(r.p, ois);
    if (v != kOisVersion) {
      LUMO_ERROR(DbgLevelGet(), "OIS Metadata not matching, input(%d), current(%d).\n", int(v), int(kOisVersion));
      return 0;
    }
    u32 const frame = r.Section(kFrameSectionAt, kLensIdInFrame + 2, me, "frame");
    u32 const lens = frame != 0 ? At<u16>(r.p, frame + kLensIdInFrame) : 0;
    u32 const lensCount =
        r.Samples(u64(ois) + kLensSamplesAt, At<u16>(r.p, ois + 2), kLensSampleBytes, kLensSamplesMax, me, "lens");
    for (u32 i = 0; i < lensCount && CLensService::instance != nullptr; ++i) {
      u8 const* s = r.p + ois + kLensSamplesAt + u64(i) * kLensSampleBytes;
      _sLenPositionXY xy = LenPositionXY(At<u64>(s, 0), float(At<i32>(s, 24)) / 256.0f, float(At<i32>(s, 28)) / 256.0f);
      CLensService::instance->AddLenXYPos(lens, &xy);
    }
    u32 const motionCount = r.Samples(u64(ois) + kOisMotionSamplesAt, At<u16>(r.p, ois + 4), kMotionSampleBytes,
                                      kMotionSamplesMax, me, "motion");
    ReprocessMotionReplay(r.p + ois + kOisMotionSamplesAt, motionCount);
    return 0;
  }
  if (version < kMotionSectionVersion) return 0;
  if (u32 const motion = r.Section(kMotionSectionAt, 4, me, "motion")) {
    u32 const n = r.Samples(u64(motion) + kMotionSamplesAt, At<u16>(r.p, motion + 2), kMotionSampleBytes,
                            kMotionSamplesMax, me, "motion");
    ReprocessMotionReplay(r.p + motion + kMotionSamplesAt, n);
  }
  return 0;
}
