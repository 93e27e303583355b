// Memory for the pools that are created empty: given when a channel starts
// or a feature is switched on, given back once every buffer has come home.
// A pool's memory is never freed while a job still holds one of its
// buffers: reconfiguring a pool takes every buffer back first, waiting for
// those still out, and the memory is freed only after that.
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "filters/FESTAT/CFEStatVuno.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/IC/CICBase.h"
#include "lumo/CBufferPoolDiscrete.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFwkPort.h"
#include "lumo/lumoHeap.h"

namespace {

// The returned block carries the address together with the handle that HostGive needs to free it.
// A failed allocation shows as a null address, which is what the callers test; the handle alone
// tells nothing.
sImageFlowHostBlock HostTake(u64 bytes, u32 tag, u32 mode) {
  sImageFlowHostBlock b{nullptr, 0};
  b.address = CSharedMemory::Malloc(bytes, tag, 0, &b.handle, mode, LUMO_FILE, __LINE__);
  return b;
}

// Clearing the block after the free lets the same slot be given again without a second free, and
// makes an untouched or failed slot a no-op.
void HostGive(sImageFlowHostBlock& b) {
  if (b.address != nullptr) CSharedMemory::Free(b.address, b.handle);
  b = {nullptr, 0};
}

// Zero buffers over no memory: the pool lets go of its backing memory, which the caller may free
// once this returns. The call must therefore come before the free, as in each of the release
// methods below.
int ConfigureEmpty(CBufferPoolStatic* pool, unsigned long alignment) {
  unsigned long sz[1] = {0}, al[1] = {alignment}, st[1] = {0};
  return pool->Configure(nullptr, 0, 0, 1, sz, al, st);
}

constexpr u32 kTagSRAW = 0x53524157;  // "SRAW"
constexpr u32 kTagLRAW = 0x4C524157;  // "LRAW"

}  // namespace

// The size comes from the channel's statistics algorithm control, so a channel without one answers
// -1. Size and alignment are filled in on failure too (0 and 64), because StatsBufferFree ignores
// the result and still passes the alignment on to the pool.
int CImageFlowVuno::StatsNeedGet(unsigned long ch, sBufferNeed* need) {
  sCFEStatConfig cfg{};
  CAlgoControlFEStat* link = chDescrVuno[ch].hAlgoCtrlFEStat;
  int rc = link != nullptr ? link->ConfigGet(&cfg) : -1;
  need->size = rc == 0 ? cfg.bufferSize : 0;
  need->alignment = rc == 0 && cfg.alignment != 0 ? cfg.alignment : 64;
  return rc;
}

// The need does not depend on the channel: the noise/colour adapter is shared by the flow. Without
// that adapter the answer is -1 with size 0, and HITHBufferMalloc then stops before it allocates.
int CImageFlowVuno::HITHNeedGet(unsigned long, sBufferNeed* need) {
  need->size = 0;
  need->alignment = 64;
  return hNoiClrProc != nullptr ? hNoiClrProc->HITHBufferSizeGet(0, &need->size) : -1;
}

// The capture configuration record does not describe focus-pixel and
// auto-focus-engine buffers in this image: the common pools stay empty.
int CImageFlowVuno::FPCBufferMalloc(unsigned long ch) {
  if (!ChannelValid(ch, "FPCBufferMalloc") || icFPCBufferMem.address != nullptr) return 0;
  u32 current = 0;
  if (chDescr[ch].hIC == nullptr || chDescr[ch].hIC->ConfigurationCurrentGet(ch, &current) != 0) return 0;
  return 0;
}

int CImageFlowVuno::AFEBufferMalloc(unsigned long ch) {
  if (!ChannelValid(ch, "AFEBufferMalloc") || icAFEBufferMem.address != nullptr) return 0;
  u32 current = 0;
  if (chDescr[ch].hIC == nullptr || chDescr[ch].hIC->ConfigurationCurrentGet(ch, &current) != 0) return 0;
  return 0;
}

int CImageFlowVuno::FPCBufferFree(unsigned long ch) {
  if (icFPCBufferMem.address == nullptr || icFPCBufferPool == nullptr) return 0;
  // This memory is common to the channels, so it stays while another one streams. The channel
  // being stopped is left out of the test, whatever its own streaming flag says at this moment.
  for (unsigned long c = 0; c < channelCount && c < 4; c++)
    if (c != ch && chDescr[c].streaming) return 0;
  ConfigureEmpty(icFPCBufferPool, rawAlignment);
  HostGive(icFPCBufferMem);
  return 0;
}

int CImageFlowVuno::AFEBufferFree(unsigned long ch) {
  if (icAFEBufferMem.address == nullptr || icAFEBufferPool == nullptr) return 0;
  // Same rule as for the focus-pixel memory: the last streaming channel to leave releases it, and
  // earlier ones return 0 with the memory still in place.
  for (unsigned long c = 0; c < channelCount && c < 4; c++)
    if (c != ch && chDescr[c].streaming) return 0;
  ConfigureEmpty(icAFEBufferPool, rawAlignment);
  HostGive(icAFEBufferMem);
  return 0;
}

// A larger buffer replaces the old one only once the pool has every old
// buffer back (the reconfiguration waits for them): the old memory is freed
// after that, never while a job writes into it.
int CImageFlowVuno::StatsBufferMalloc(unsigned long ch) {
  if (!ChannelValid(ch, "StatsBufferMalloc")) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  auto* pool = static_cast<CBufferPoolStatic*>(Pool(ch, FILTER_FESTAT, 0));
  sBufferNeed need{};
  int rc = StatsNeedGet(ch, &need);
  // A missing pool or a need of zero bytes returns 0 here, so success does not prove that the
  // channel has statistics buffers.
  if (rc != 0 || pool == nullptr || need.size == 0) return rc;
  unsigned long sz[1] = {need.size}, al[1] = {need.alignment}, st[1] = {0};
  // Room for ten buffers, each of the needed size and alignment; the same count, size and
  // alignment must go to Configure below.
  u64 bytes = CBufferPoolStatic::PoolSizeGet(10, 1, sz, al);
  // The memory grows but does not shrink. A repeated start with the same or a smaller need returns
  // here, without making the pool wait for its buffers.
  if (bytes <= v.statsOutputBufferSize) return 0;
  // Taken while the old block still exists, so a failure leaves the pool and its old memory
  // working. The price is that both blocks are on the heap for a moment.
  void* fresh = _lumoMalloc(bytes);
  if (fresh == nullptr) {
    LUMO_ERR("%s: channel %lu: no memory for %llu bytes of statistics buffers", name, ch, (unsigned long long)bytes);
    return -1;
  }
  rc = pool->Configure(fresh, bytes, 10, 1, sz, al, st);
  if (v.statsOutputBuffer != nullptr) _lumoFree(v.statsOutputBuffer);
  v.statsOutputBuffer = fresh;
  v.statsOutputBufferSize = bytes;
  return rc;
}

int CImageFlowVuno::StatsBufferFree(unsigned long ch) {
  if (ch >= channelCount) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  auto* pool = static_cast<CBufferPoolStatic*>(Pool(ch, FILTER_FESTAT, 0));
  if (v.statsOutputBuffer == nullptr) return 0;
  // With the pool already deleted there is nothing to take back, and the memory is freed directly.
  if (pool != nullptr) {
    sBufferNeed need{};
    StatsNeedGet(ch, &need);
    ConfigureEmpty(pool, need.alignment);
  }
  _lumoFree(v.statsOutputBuffer);
  v.statsOutputBuffer = nullptr;
  v.statsOutputBufferSize = 0;
  return 0;
}

int CImageFlowVuno::HITHBufferMalloc(unsigned long ch) {
  if (!ChannelValid(ch, "HITHBufferMalloc")) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  sBufferNeed need{};
  int rc = HITHNeedGet(ch, &need);
  if (rc != 0 || need.size == 0) return rc;
  unsigned long sz[1] = {need.size}, al[1] = {64}, st[1] = {0};
  u64 bytes = CBufferPoolStatic::PoolSizeGet(10, 1, sz, al);
  // The video size stands for both flows, since the two blocks are replaced together with the same
  // byte count.
  if (bytes <= v.hithOutputBufferSize) return rc;
  auto* video = static_cast<CBufferPoolStatic*>(Pool(ch, FILTER_VIDEOFLOW, 8));
  void* fresh = _lumoMalloc(bytes);
  // Without a still flow this stays null and the video flow is provisioned alone.
  void* freshStill = mpStillFlow != nullptr ? _lumoMalloc(bytes) : nullptr;
  // Both blocks or neither: nothing has been reconfigured yet, so on failure the pools keep their
  // old memory and the recorded sizes stay true.
  if (fresh == nullptr || (mpStillFlow != nullptr && freshStill == nullptr)) {
    LUMO_ERR("%s: channel %lu: no memory for %llu bytes of histogram buffers", name, ch, (unsigned long long)bytes);
    _lumoFree(fresh);
    _lumoFree(freshStill);
    return -1;
  }
  if (video != nullptr) video->Configure(fresh, bytes, 10, 1, sz, al, st);
  if (v.hithOutputBuffer != nullptr) _lumoFree(v.hithOutputBuffer);
  v.hithOutputBuffer = fresh;
  v.hithOutputBufferSize = bytes;
  if (mpStillFlow != nullptr) {
    auto* still = static_cast<CBufferPoolStatic*>(Pool(ch, FILTER_STILLFLOW, 8));
    if (still != nullptr) still->Configure(freshStill, bytes, 10, 1, sz, al, st);
    if (v.hithOutputBufferStill != nullptr) _lumoFree(v.hithOutputBufferStill);
    v.hithOutputBufferStill = freshStill;
    v.hithOutputBufferStillSize = bytes;
  }
  return rc;
}

int CImageFlowVuno::HITHBufferFree(unsigned long ch) {
  if (ch >= channelCount) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  // The members are references into the channel descriptor, so clearing an entry in the loop
  // clears the descriptor's own pointer and size. A later HITHBufferMalloc then sees size 0 and
  // allocates again.
  struct {
    u32 filter;
    void*& memory;
    u64& size;
  } parts[2] = {{FILTER_VIDEOFLOW, v.hithOutputBuffer, v.hithOutputBufferSize},
                {FILTER_STILLFLOW, v.hithOutputBufferStill, v.hithOutputBufferStillSize}};
  for (auto& p : parts) {
    if (p.memory == nullptr) continue;
    auto* pool = static_cast<CBufferPoolStatic*>(Pool(ch, p.filter, 8));
    if (pool != nullptr) {
      ConfigureEmpty(pool, 64);
    }
    _lumoFree(p.memory);
    p.memory = nullptr;
    p.size = 0;
  }
  return 0;
}

// A new, larger size takes effect on the channel's own pool only once every
// raw buffer of the old size is back in it; the shared pool keeps the size
// it was first filled with and refuses a larger one.
int CImageFlowVuno::ImageCaptureLocalRawOutEnable(unsigned long ch, u32 stride, u32, u32 lines, u32 count,
                                                  bool extended, bool) {
  if (!ChannelValid(ch, "ImageCaptureLocalRawOutEnable")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  if (d.pool == nullptr) {
    LUMO_ERR("%s: ImageCaptureLocalRawOutEnable: channel %lu is not set up", name, ch);
    return -1;
  }
  // The cast makes the product unsigned long instead of u32. For example, 3000 lines with a stride
  // of 4096 need 12,288,000 bytes; the extended form adds 256 bytes per line, 768,000 more, for
  // 13,056,000 in total, aligned to 128 instead of 64.
  unsigned long size = (unsigned long)lines * stride;
  unsigned long align = 64;
  if (extended) {
    size += (unsigned long)lines * 256;
    align = 128;
  }
  // Remembered for ImageCaptureLocalRawOutDisable, which picks its alignment from this flag.
  v.extendedRaw = extended ? 1 : 0;
  unsigned long sz[1] = {size}, al[1] = {align}, st[1] = {stride};
  u64 const bytes = CBufferPoolDiscrete::BufferSizeGet(1, sz, al);
  if (v.localRawPool == RAW_POOL_COMMON_DUAL_PRIME) {
    CBufferPoolDiscrete* pool = commonRawPool[RAW_POOL_COMMON_DUAL_PRIME];
    u64& n = commonRawCount[RAW_POOL_COMMON_DUAL_PRIME];
    // The count indexes the fixed array commonRawBuffer, so it must be checked before the loop
    // fills that array.
    if (count > kCommonRawBuffersMax) {
      LUMO_ERR("%s: channel %lu: %u shared raw buffers asked, at most %u", name, ch, count,
               (unsigned)kCommonRawBuffersMax);
      return -1;
    }
    // A count of zero means that the shared pool holds no memory. The first channel to get here
    // fills it; later ones use what is there if their size fits.
    if (n == 0) {
      for (u32 i = 0; i < count; i++) {
        sImageFlowHostBlock& b = commonRawBuffer[RAW_POOL_COMMON_DUAL_PRIME][i];
        b = HostTake(bytes, kTagSRAW, 1);
        if (b.address == nullptr) {
          LUMO_ERR("%s: channel %lu: no host memory for shared raw buffer %u", name, ch, i);
          // Gives back blocks 0 to i-1. The count is still 0, so the next call starts from the
          // beginning.
          for (u32 k = 0; k < i; k++) HostGive(commonRawBuffer[RAW_POOL_COMMON_DUAL_PRIME][k]);
          return -1;
        }
      }
      n = count;
      commonRawBufSize[RAW_POOL_COMMON_DUAL_PRIME] = bytes;
      // The size must be set before the blocks are added, since Configure takes the pool's buffers
      // back.
      pool->Configure(1, sz, al, st);
      for (u32 i = 0; i < count; i++) pool->Add(commonRawBuffer[RAW_POOL_COMMON_DUAL_PRIME][i].address, i);
    } else if (bytes > commonRawBufSize[RAW_POOL_COMMON_DUAL_PRIME]) {
      LUMO_ERR("%s: channel %lu: raw buffers of %llu bytes, the shared pool's are %llu", name, ch,
               (unsigned long long)bytes, (unsigned long long)commonRawBufSize[RAW_POOL_COMMON_DUAL_PRIME]);
      return -1;
    }
    // Done on every successful call, not just the filling one, because each channel's capture
    // object has to be pointed at the shared pool.
    return d.hIC != nullptr ? d.hIC->BindBufferPool(ch, 0, 1, pool) : 0;
  }
  auto* pool = static_cast<CBufferPoolDiscrete*>(Pool(ch, FILTER_IC, 1));
  if (pool == nullptr) return -1;
  if (count > kLocalRawBuffersMax) {
    LUMO_ERR("%s: channel %lu: %u raw buffers asked, at most %u", name, ch, count, (unsigned)kLocalRawBuffersMax);
    return -1;
  }
  // Reconfiguring takes every block back first, waiting for those a job
  // still holds; only then is any freed or added again.
  pool->Configure(1, sz, al, st);
  // The channel's blocks all have the size rawSize. With four blocks of 8 MB, asking for six of 10
  // MB frees the four and takes six new ones; asking for six of 6 MB keeps the four and takes two
  // more, again of 8 MB.
  if (v.rawSize < bytes) {
    for (u64 i = 0; i < v.rawCount; i++) HostGive(v.icRawBufferOut[i]);
    v.rawCount = 0;
    v.rawSize = bytes;
  }
  bool missing = false;
  for (u64 i = v.rawCount; i < count; i++) {
    v.icRawBufferOut[i] = HostTake(v.rawSize, kTagLRAW, 0);
    if (v.icRawBufferOut[i].address == nullptr) {
      // The buffers taken so far stay the pool's.
      LUMO_ERR("%s: channel %lu: no host memory for raw buffer %llu", name, ch, (unsigned long long)i);
      // Lowering the count to the blocks actually obtained keeps the null slot out of rawCount and
      // out of the pool.
      count = (u32)i;
      missing = true;
      break;
    }
  }
  // Asking for fewer blocks than are held does not release the surplus: with five held and two
  // asked, rawCount stays 5 and all five are added below.
  if (count > v.rawCount) v.rawCount = count;
  for (u64 i = 0; i < v.rawCount; i++) pool->Add(v.icRawBufferOut[i].address, i);
  int const rc = d.hIC != nullptr ? d.hIC->BindBufferPool(ch, 0, 1, pool) : 0;
  // When blocks are missing the pool is bound with those it has, yet the answer is -1. They remain
  // recorded in the descriptor, where ImageCaptureLocalRawOutDisable finds them.
  return missing ? -1 : rc;
}

int CImageFlowVuno::ImageCaptureLocalRawOutDisable(unsigned long ch) {
  if (!ChannelValid(ch, "ImageCaptureLocalRawOutDisable")) return -1;
  sImageFlowChannelDescrVuno& v = chDescrVuno[ch];
  // Size zero empties the pool, while the alignment matches the one used when the output was
  // enabled.
  unsigned long sz[1] = {0}, al[1] = {v.extendedRaw ? rawCompAlignment : rawAlignment}, st[1] = {0};
  // The choice is read again here, so it must still be the one the output was enabled with;
  // otherwise the other pool's memory is looked at.
  if (v.localRawPool == RAW_POOL_COMMON_DUAL_PRIME) {
    // Shared blocks stay while another streaming channel has the common pool selected; the last
    // such channel goes on to free them.
    for (unsigned long c = 0; c < channelCount; c++)
      if (c != ch && chDescr[c].streaming && chDescrVuno[c].localRawPool == RAW_POOL_COMMON_DUAL_PRIME) return 0;
    CBufferPoolDiscrete* pool = commonRawPool[RAW_POOL_COMMON_DUAL_PRIME];
    u64& n = commonRawCount[RAW_POOL_COMMON_DUAL_PRIME];
    if (n == 0) return 0;
    pool->Configure(1, sz, al, st);
    for (u64 i = 0; i < n; i++) HostGive(commonRawBuffer[RAW_POOL_COMMON_DUAL_PRIME][i]);
    // Through the reference this resets the flow's own count, so the next enable fills the pool
    // anew and may choose a larger size.
    n = 0;
    commonRawBufSize[RAW_POOL_COMMON_DUAL_PRIME] = 0;
    return 0;
  }
  auto* pool = static_cast<CBufferPoolDiscrete*>(Pool(ch, FILTER_IC, 1));
  if (pool == nullptr || v.rawCount == 0) return 0;
  // Takes the blocks back from the jobs before the loop frees them; swapping the two would free
  // memory still being written.
  pool->Configure(1, sz, al, st);
  for (u64 i = 0; i < v.rawCount; i++) HostGive(v.icRawBufferOut[i]);
  v.rawCount = 0;
  v.rawSize = 0;
  return 0;
}
